// An in-memory TStream for tests: the one stream fake of the test programs.
//
// TInMemoryStream keeps its bytes in Data and its position in Pos, both
// public so that a test sets them up and inspects them directly.  It reads,
// writes (growing Data), seeks and resizes like a memory-backed stream.
// MaxRead, when given, caps the bytes one Read hands out, as a pipe or a
// socket may, so that code under test must cope with short reads.  One
// thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/KxStreams.h"
#include "core/KxTypes.h"

namespace kx::test {

class TInMemoryStream : public TStream {
 public:
  static constexpr int32_t kNoReadLimit = std::numeric_limits<int32_t>::max();

  explicit TInMemoryStream(std::string_view data = {}, int32_t maxRead = kNoReadLimit)
      : Data(data), MaxRead(maxRead) {}
  explicit TInMemoryStream(const TBytes& data, int32_t maxRead = kNoReadLimit)
      : Data(data.begin(), data.end()), MaxRead(maxRead) {}

  // The stream's bytes as a byte array.
  TBytes Bytes() const { return TBytes(Data.begin(), Data.end()); }

  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n = std::min<int64_t>({count, MaxRead, static_cast<int64_t>(Data.size()) - Pos});
    if (n <= 0) return 0;
    std::memcpy(buffer, Data.data() + Pos, static_cast<size_t>(n));
    Pos += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (static_cast<int64_t>(Data.size()) < Pos + count) Data.resize(static_cast<size_t>(Pos + count));
    std::memcpy(Data.data() + Pos, buffer, static_cast<size_t>(count));
    Pos += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? Pos : static_cast<int64_t>(Data.size());
    Pos = base + offset;
    return Pos;
  }
  void SetSize(int64_t size) override {
    Data.resize(static_cast<size_t>(size));
    Pos = std::min(Pos, size);
  }

  std::string Data;
  int64_t Pos = 0;
  int32_t MaxRead;
};

}  // namespace kx::test

// Fuzz target: the TTC readers over a server's byte stream.
//
// Input: two configuration bytes (representation stage, length byte of
// short strings, short transport reads, whether the stream is framed into
// DATA packets and how small they are; the TTC version), a count of
// operations, the
// operations (one byte each: which reader, and a parameter for its count or
// limit), then the stream.  The operations run until one raises, as a
// connection would be dropped; invariants of the read position are checked
// after each.
#include <cstring>
#include <vector>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetMarshal.h"

namespace kx::fuzz::marshal {

constexpr std::array<uint8_t, 4> kReps[] = {{0, 0, 0, 0}, {0, 2, 1, 1}, {0, 1, 1, 1}, {0, 0, 1, 1}};
constexpr uint8_t kTtcVersions[] = {6, 9, 10, 13};
constexpr size_t kChunks[] = {1, 7, 255, 8000};
constexpr int32_t kCounts[] = {0, 1, 2, 3, 13, 252, 253, 4096};
constexpr int32_t kLimits[] = {0, 1, 3, 255, 256, 1000, 65536, kNetDefaultValueLimit};

void RunOperation(TNetMarshaller& m, uint8_t op) {
  const int32_t count = kCounts[op >> 5];
  const int32_t limit = kLimits[op >> 5];
  switch (op & 31) {
    case 0: m.ReadUB1(); break;
    case 1: m.ReadSB1(); break;
    case 2: m.PeekUB1(); break;
    case 3: m.ReadUB2(); break;
    case 4: m.ReadUB4(); break;
    case 5: m.ReadInt(op >> 5); break;
    case 6: m.ReadVarInt(); break;
    case 7: {
      std::vector<uint8_t> into(static_cast<size_t>(count));
      m.ReadRaw(into.data(), count);
      break;
    }
    case 8: m.Skip(count); break;
    case 9: KX_FUZZ_CHECK(m.ReadBytes(count).size() == static_cast<size_t>(count)); break;
    case 10: KX_FUZZ_CHECK(m.ReadBytesRep(count).size() <= static_cast<size_t>(count < 255 ? 255 : count)); break;
    case 11: m.ReadText(count); break;
    case 12: KX_FUZZ_CHECK(m.ReadCLR(limit).size() <= static_cast<size_t>(limit)); break;
    case 13: {
      // Exactly the capacity, so that a write past it is an overflow.
      std::vector<uint8_t> into(static_cast<size_t>(count));
      const int32_t stored = m.ReadCLRInto(into.data(), count);
      KX_FUZZ_CHECK(stored >= 0 && stored <= count);
      break;
    }
    case 14: KX_FUZZ_CHECK(m.ReadLengthAndBytes(limit).size() <= static_cast<size_t>(limit)); break;
    case 15: {
      int32_t stored = -1;
      const TBytes bytes = m.ReadBytesUB4CLR(stored, limit);
      KX_FUZZ_CHECK(stored == static_cast<int32_t>(bytes.size()) && stored <= limit);
      break;
    }
    case 16: m.ReadTextWithEncoding(Encoding::UTF8()); break;
    case 17: m.ReadTextWithEncoding(Encoding::BigEndianUnicode()); break;
    case 18: m.ReadNullTerminated(count); break;
    case 19: {
      TNetRowid record{};
      m.ReadRowid(record);
      break;
    }
    case 20: {
      TNetRowid record{};
      TBytes bytes;
      m.ReadUrowid(record, bytes);
      KX_FUZZ_CHECK(bytes.empty() || bytes.back() == 0);
      break;
    }
    case 21: m.WriteUB1(op); break;  // an assertion failure while reply bytes remain
    default: m.ReadUB1(); break;
  }
}

}  // namespace kx::fuzz::marshal

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::marshal;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const uint8_t version = input.Byte();
  const size_t opCount = input.Byte();
  const std::span<const uint8_t> ops = input.Take(opCount);
  const std::span<const uint8_t> stream = input.Rest();

  test::TNetMemoryVio vio;
  vio.Input = (config & 0x10) ? TBytes(stream.begin(), stream.end())
                              : test::NetDataPackets(stream, kChunks[(config >> 5) & 3]);
  vio.MaxRead = (config & 0x08) ? 3 : 0;
  TNetMarshaller m;
  m.SetTransport(&vio);
  m.IntRep = kReps[config & 3];
  m.ClrRep = (config & 4) ? 2 : 0;
  m.TtcVersion = kTtcVersions[version & 3];
  for (uint8_t op : ops) {
    try {
      RunOperation(m, op);
    } catch (const Exception&) {
      break;
    }
    KX_FUZZ_CHECK(m.ReadPos >= 0 && m.ReadPos <= m.ReadSize &&
                  m.ReadSize <= static_cast<int32_t>(m.ReadBuffer.size()));
  }
  return 0;
}

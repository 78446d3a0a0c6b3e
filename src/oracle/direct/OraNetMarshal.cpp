#include "oracle/direct/OraNetMarshal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxUtf.h"
#include "net/KxVio.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetIdentity.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

constexpr int32_t kOraEndOfFile = 3113;
constexpr const char* SOraEndOfFile = "ORA-03113: end-of-file on communication channel\n";
constexpr const char* SValueTooLong = "Value received from the server is longer than %d bytes";

// Growth of the arrays the CLR readers fill: doubled up to this size, then by
// this size at a time.
constexpr size_t kClrGrowthStep = 32 * 1024 * 1024;
// Bytes an array read with a length from the caller reserves before the
// bytes arrive.
constexpr size_t kReserveAhead = 65536;

// A variable-length integer's length byte: bit 0x80 marks a negative value,
// the other bits count the bytes.
constexpr uint8_t kIntNegative = 0x80;
constexpr uint8_t kRepVariable = 0x01;
constexpr uint8_t kRepLittleEndian = 0x02;
// The most bytes a variable-length integer may have: ReadInt returns 32
// bits, ReadUB8 64.
constexpr int32_t kMaxIntBytes = 4;
constexpr int32_t kMaxLongIntBytes = 8;

void PutBigEndian16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

uint64_t AssembleInt(const uint8_t* p, int32_t count, bool littleEndian) {
  uint64_t value = 0;
  if (littleEndian) {
    for (int32_t i = count - 1; i >= 0; --i) value = value << 8 | p[i];
  } else {
    for (int32_t i = 0; i < count; ++i) value = value << 8 | p[i];
  }
  return value;
}

std::atomic<int32_t> GMarshalValueLimit{kNetDefaultValueLimit};

// Collects a value into a new array: at most keep bytes are stored, growing
// as they arrive; bytes past the limit mark the value as too long.
struct TGrowingSink {
  TBytes& Out;
  uint64_t Keep;
  size_t Limit;
  bool TooLong = false;

  void operator()(const uint8_t* p, int32_t n) {
    const size_t room = static_cast<size_t>(std::min<uint64_t>(Keep, Limit)) - Out.size();
    size_t take = static_cast<size_t>(n);
    if (take > room) {
      // Past keep the bytes are dropped as asked; past the limit the caller
      // wanted them but cannot hold them.
      if (Keep > Limit) TooLong = true;
      take = room;
    }
    if (take == 0) return;
    const size_t need = Out.size() + take;
    if (need > Out.capacity()) {
      size_t grown = Out.capacity() < kNetClrInitialCapacity ? kNetClrInitialCapacity
                     : Out.capacity() < kClrGrowthStep    ? Out.capacity() * 2
                                                          : Out.capacity() + kClrGrowthStep;
      Out.reserve(std::min(std::max(grown, need), Limit));
    }
    Out.insert(Out.end(), p, p + take);
  }
};

[[noreturn]] void RaiseEndOfFile() { RaiseDBError(kOraEndOfFile, SOraEndOfFile); }

}  // namespace

TNetMarshaller::TNetMarshaller(uint32_t sduRequested)
    : SduRequested(sduRequested),
      Sdu(sduRequested >= 1 && sduRequested <= static_cast<uint32_t>(kNetMaximumSdu)
              ? static_cast<int32_t>(sduRequested)
              : kNetMaximumSdu),
      Tdu(kNetDefaultTdu),
      WriteLimit(Sdu),
      ReadBuffer(std::max<size_t>(sduRequested, static_cast<size_t>(Tdu))),
      WriteBuffer(std::max<size_t>(sduRequested, static_cast<size_t>(Sdu))),
      Identity(std::make_unique<TNetClientIdentity>()),
      Ano(std::make_unique<TNetAnoNegotiator>(*this)),
      FInitialSdu(Sdu) {}

TNetMarshaller::~TNetMarshaller() {
  // Another process's transport is left open (Disconnect).
  if (!OpenedHere()) (void)Adapter.release();
  // The transport goes first: nothing may reach the negotiator after it.
  Adapter.reset();
}

// ---- Writers

void TNetMarshaller::WriteBytes(const uint8_t* data, int32_t count) {
  CheckReplyRead();
  while (count > 0) {
    const int32_t n = std::min(count, WriteLimit - WritePos);
    std::memcpy(WriteBuffer.data() + WritePos, data, static_cast<size_t>(n));
    WritePos += n;
    data += n;
    count -= n;
    if (count > 0) FlushData(0);
  }
}

void TNetMarshaller::WriteUB1(uint8_t value) {
  CheckReplyRead();
  if (WritePos >= WriteLimit) FlushData(0);
  WriteBuffer[static_cast<size_t>(WritePos++)] = value;
}

void TNetMarshaller::WriteZeros(int32_t count) {
  static constexpr uint8_t kZeros[256] = {};
  while (count > 0) {
    const int32_t n = std::min<int32_t>(count, sizeof kZeros);
    WriteBytes(kZeros, n);
    count -= n;
  }
}

void TNetMarshaller::WriteUB2(uint16_t value) {
  const uint8_t rep = IntRep[1];
  if (rep & kRepVariable) {
    WriteVariableInt(value);
    return;
  }
  uint8_t staged[2];
  if (rep & kRepLittleEndian) {
    staged[0] = static_cast<uint8_t>(value);
    staged[1] = static_cast<uint8_t>(value >> 8);
  } else {
    PutBigEndian16(staged, value);
  }
  WriteBytes(staged, 2);
}

void TNetMarshaller::WriteVariableInt(uint32_t value) {
  // The bytes the value needs, none for 0.
  const auto count = static_cast<int32_t>((std::bit_width(value) + 7) / 8);
  CheckReplyRead();
  if (WriteLimit - WritePos > count) {
    // Room in the packet: straight in, as WriteBytes would put it.
    uint8_t* out = WriteBuffer.data() + WritePos;
    out[0] = static_cast<uint8_t>(count);
    for (int32_t i = 0; i < count; ++i) out[1 + i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    WritePos += 1 + count;
    return;
  }
  uint8_t staged[1 + 4];
  staged[0] = static_cast<uint8_t>(count);
  for (int32_t i = 0; i < count; ++i) staged[1 + i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
  WriteBytes(staged, 1 + count);
}

void TNetMarshaller::WriteUB4(uint32_t value) {
  // The 2-byte kind decides for 4-byte integers too: during the data-type
  // message of TTC version 13 and later they go out fixed while the replies
  // already carry variable ones.
  if (IntRep[1] != 0) {
    WriteVariableInt(value);
    return;
  }
  uint8_t staged[4];
  for (int i = 0; i < 4; ++i) staged[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  WriteBytes(staged, 4);
}

void TNetMarshaller::WriteUB4Array(std::span<const uint32_t> values) {
  for (uint32_t v : values) WriteUB4(v);
}

void TNetMarshaller::WriteCLR(const uint8_t* data, int32_t count) {
  if (count > kClrMaxShort) {
    WriteUB1(kClrLongForm);
    while (count > 0) {
      const int32_t n = std::min(count, kClrMaxChunk);
      if (WriteLimit - WritePos > n) {
        // The length byte and the chunk fit the packet: straight in, as
        // the two writers below would put them.
        uint8_t* out = WriteBuffer.data() + WritePos;
        *out = static_cast<uint8_t>(n);
        std::memcpy(out + 1, data, static_cast<size_t>(n));
        WritePos += 1 + n;
      } else {
        WriteUB1(static_cast<uint8_t>(n));
        WriteBytes(data, n);
      }
      data += n;
      count -= n;
    }
    WriteUB1(0);
    return;
  }
  if (ClrRep == 2 && FRequestOpen && WriteLimit - WritePos > count) {
    // A short value and its length byte fit the packet (a bind value's
    // common case): straight in, as the two writers below would put them.
    uint8_t* out = WriteBuffer.data() + WritePos;
    *out = static_cast<uint8_t>(count);
    if (count > 0) std::memcpy(out + 1, data, static_cast<size_t>(count));
    WritePos += 1 + count;
    return;
  }
  if (ClrRep == 2) WriteUB1(static_cast<uint8_t>(count));
  WriteBytes(data, count);
}

void TNetMarshaller::WriteBytesCLR(std::span<const uint8_t> bytes) {
  if (!bytes.empty()) WriteCLR(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TNetMarshaller::WriteStringCLR(std::u16string_view text) {
  const AnsiString utf8 = EncodeUtf8(text);
  WriteBytesCLR({reinterpret_cast<const uint8_t*>(utf8.Data.data()), utf8.Data.size()});
}

void TNetMarshaller::WriteAnsiCLR(std::string_view text) {
  WriteCLR(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

void TNetMarshaller::WriteRawString(std::string_view text) {
  WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()));
}

void TNetMarshaller::WriteLengthAndBytes(std::span<const uint8_t> bytes) {
  WriteUB4(static_cast<uint32_t>(bytes.size()));
  WriteBytesCLR(bytes);
}

void TNetMarshaller::WriteLengthAndText(std::u16string_view text) {
  if (text.empty()) return;
  const AnsiString utf8 = EncodeUtf8(text);
  WriteLengthAndBytes({reinterpret_cast<const uint8_t*>(utf8.Data.data()), utf8.Data.size()});
}

void TNetMarshaller::WriteLengthAndBytesOrZero(std::span<const uint8_t> bytes) {
  if (bytes.empty())
    WriteUB1(0);
  else
    WriteLengthAndBytes(bytes);
}

// ---- Readers

void TNetMarshaller::FillReadBuffer() {
  ReadNextPacket();
  ++PacketsRead;
  if (ReadPos >= ReadSize) RaiseEndOfFile();
}

template <class Sink>
void TNetMarshaller::Consume(int32_t count, Sink&& sink) {
  while (count > 0) {
    if (ReadPos >= ReadSize) FillReadBuffer();
    const int32_t n = std::min(count, ReadSize - ReadPos);
    sink(ReadBuffer.data() + ReadPos, n);
    ReadPos += n;
    count -= n;
  }
}

uint8_t TNetMarshaller::PeekUB1() {
  if (ReadPos >= ReadSize) {
    try {
      FillReadBuffer();
    } catch (const EDBError& e) {
      if (e.Code != kOraEndOfFile) throw;
      return 0;
    }
  }
  return ReadBuffer[static_cast<size_t>(ReadPos)];
}

int32_t TNetMarshaller::ReadInt(int32_t kind) {
  if (kind != 1 && kind != 2) return 0;
  const uint8_t rep = IntRep[static_cast<size_t>(kind)];
  if (rep == kRepVariable && ReadSize - ReadPos > kMaxIntBytes &&
      ReadBuffer.size() - static_cast<size_t>(ReadPos) > kMaxIntBytes) {
    // The usual case: the length byte and the bytes it counts in the
    // packet, read with one load of four bytes as below.
    const uint8_t* p = ReadBuffer.data() + ReadPos;
    const int32_t count = p[0] & ~kIntNegative;
    if (count <= kMaxIntBytes) {
      const uint32_t word = static_cast<uint32_t>(p[1]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                            static_cast<uint32_t>(p[3]) << 8 | p[4];
      const uint32_t value = count == 0 ? 0 : word >> (8 * (kMaxIntBytes - count));
      ReadPos += 1 + count;
      return static_cast<int32_t>((p[0] & kIntNegative) != 0 ? 0u - value : value);
    }
  }
  bool negative = false;
  int32_t count = kind == 1 ? 2 : 4;
  if (rep & kRepVariable) {
    const uint8_t prefix = ReadUB1();
    negative = (prefix & kIntNegative) != 0;
    count = prefix & ~kIntNegative;
    if (count > kMaxIntBytes) RaiseProtocolError();
    if (count == 0) return 0;
  }
  uint32_t value;
  const bool littleEndian = (rep & kRepLittleEndian) != 0;
  if (ReadSize - ReadPos >= count && !littleEndian &&
      ReadBuffer.size() - static_cast<size_t>(ReadPos) >= kMaxIntBytes) {
    // One load of four bytes, the ones past the integer shifted out (they
    // lie inside the buffer, whatever they hold).
    const uint8_t* p = ReadBuffer.data() + ReadPos;
    const uint32_t word = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                          static_cast<uint32_t>(p[2]) << 8 | p[3];
    value = word >> (8 * (kMaxIntBytes - count));
    ReadPos += count;
  } else {
    uint8_t staged[kMaxIntBytes];
    ReadRaw(staged, count);
    value = static_cast<uint32_t>(AssembleInt(staged, count, littleEndian));
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

uint32_t TNetMarshaller::ReadCount(int32_t kind) {
  const bool variable = (IntRep[static_cast<size_t>(kind)] & kRepVariable) != 0;
  if (variable && (PeekUB1() & kIntNegative) != 0) RaiseProtocolError();
  const int32_t value = ReadInt(kind);
  return kind == 1 ? static_cast<uint16_t>(value) : static_cast<uint32_t>(value);
}

uint64_t TNetMarshaller::ReadUB8() {
  const uint8_t rep = IntRep[3];
  bool negative = false;
  int32_t count = kMaxLongIntBytes;
  if (rep & kRepVariable) {
    const uint8_t prefix = ReadUB1();
    negative = (prefix & kIntNegative) != 0;
    count = prefix & ~kIntNegative;
    if (count > kMaxLongIntBytes) RaiseProtocolError();
  }
  uint8_t staged[kMaxLongIntBytes];
  ReadRaw(staged, count);
  const uint64_t value = AssembleInt(staged, count, (rep & kRepLittleEndian) != 0);
  return negative ? 0 - value : value;
}

int64_t TNetMarshaller::ReadVarInt() {
  const uint8_t first = ReadUB1();
  if (first == 0) return 0;
  const bool negative = first > 128;
  const int32_t count = negative ? first - 128 : first;
  if (count < 1 || count > 4) RaiseProtocolError();
  uint8_t staged[4];
  ReadRaw(staged, count);
  const int64_t value = static_cast<int64_t>(AssembleInt(staged, count, false));
  return negative ? -value : value;
}

void TNetMarshaller::ReadRaw(uint8_t* destination, int32_t count) {
  Consume(count, [&](const uint8_t* p, int32_t n) {
    std::memcpy(destination, p, static_cast<size_t>(n));
    destination += n;
  });
}

void TNetMarshaller::Skip(int32_t count) {
  Consume(count, [](const uint8_t*, int32_t) {});
}

TBytes TNetMarshaller::ReadBytes(int32_t count) {
  if (count < 0) RaiseProtocolError();
  TBytes out;
  // The array grows with the bytes that arrive, not with the count asked for.
  out.reserve(std::min<size_t>(static_cast<size_t>(count), kReserveAhead));
  Consume(count, [&](const uint8_t* p, int32_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

TBytes TNetMarshaller::ReadBytesRep(int32_t count) {
  if (ClrRep == 2) count = ReadUB1();
  return ReadBytes(count);
}

WideString TNetMarshaller::ReadText(int32_t count) {
  const TBytes bytes = ReadBytesRep(count);
  return DecodeUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

template <class Sink>
void TNetMarshaller::ReadClrBytes(Sink&& sink) {
  const uint8_t first = ReadUB1();
  if (first == 0 || first == 255) return;
  if (first <= kClrMaxShort) {
    Consume(first, sink);
    return;
  }
  if (first != kClrLongForm) RaiseProtocolError();
  uint8_t length = ReadUB1();
  // Servers of TTC version 9 and older may put one byte 254 before a chunk
  // length; the byte after it is the length even when it is 254 as well.
  const bool markers = TtcVersion <= 9 && length <= kClrMaxShort;
  while (length != 0) {
    if (ReadSize - ReadPos > length) {
      // The common chunk: it and the next length byte lie in the packet
      // read (a long value comes in chunks of up to 252 bytes).
      sink(ReadBuffer.data() + ReadPos, static_cast<int32_t>(length));
      ReadPos += length;
      length = ReadBuffer[static_cast<size_t>(ReadPos++)];
    } else {
      Consume(length, sink);
      length = ReadUB1();
    }
    if (markers && length == kClrLongForm) length = ReadUB1();
  }
}

int32_t NetDefaultValueLimit() { return GMarshalValueLimit.load(std::memory_order_relaxed); }

void SetNetDefaultValueLimit(int32_t limit) {
  GMarshalValueLimit.store(limit > 0 ? limit : kNetDefaultValueLimit, std::memory_order_relaxed);
}

void TNetMarshaller::ReadCountedClr(TBytes& out, uint64_t keep, int32_t limit) {
  out.clear();
  // Most cells: one short piece wholly inside the packet and within keep
  // and limit, taken in one copy.
  if (ReadPos < ReadSize) {
    const int32_t first = ReadBuffer[static_cast<size_t>(ReadPos)];
    if (first > 0 && first <= kClrMaxShort && first < ReadSize - ReadPos && static_cast<uint64_t>(first) <= keep &&
        first <= limit) {
      const uint8_t* p = ReadBuffer.data() + ReadPos + 1;
      if (out.capacity() < static_cast<size_t>(first))
        out.reserve(std::min(std::max(static_cast<size_t>(first), kNetClrInitialCapacity), static_cast<size_t>(limit)));
      out.assign(p, p + first);
      ReadPos += first + 1;
      return;
    }
  }
  TGrowingSink sink{out, keep, static_cast<size_t>(std::max(limit, 0))};
  try {
    ReadClrBytes(sink);
  } catch (...) {
    out.clear();
    throw;
  }
  if (sink.TooLong) {
    out.clear();
    EDBError failure(kNetValueTooLongCode, Format(SValueTooLong, {limit}));
    if (DeferValueErrors) {
      if (!DeferredValueError) DeferredValueError = std::make_exception_ptr(std::move(failure));
      return;
    }
    // The rest of the reply stays unread: nothing after it can be trusted.
    MarkBroken();
    throw failure;
  }
}

TBytes TNetMarshaller::ReadCLR(int32_t limit) {
  TBytes out;
  ReadCountedClr(out, UINT64_MAX, limit);
  return out;
}

void TNetMarshaller::ReadCLR(TBytes& out, int32_t limit) { ReadCountedClr(out, UINT64_MAX, limit); }

int32_t TNetMarshaller::ReadCLRInto(uint8_t* destination, int32_t capacity) {
  int32_t stored = 0;
  ReadClrBytes([&](const uint8_t* p, int32_t n) {
    const int32_t take = std::min(n, capacity - stored);
    if (take <= 0) return;
    std::memcpy(destination + stored, p, static_cast<size_t>(take));
    stored += take;
  });
  return stored;
}

void TNetMarshaller::SkipServerPiggyback() {
  // The key/value entries of a session return or a sync.
  const auto skipEntries = [this](uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
      if (ReadUB2() != 0) SkipCLR();
      if (ReadUB2() != 0) SkipCLR();
      ReadUB2();
    }
  };
  // The count of data types and their length that open the longer bodies.
  const auto skipTypeHeader = [this] {
    ReadUB2();
    ReadUB1();
  };
  switch (ReadUB1()) {
    case spQueryCacheInvalidation:
    case spTraceEvent:
      return;
    case spOsPidMts:
      ReadUB2();
      SkipCLR();
      return;
    case spSessionReturn: {
      skipTypeHeader();
      const uint16_t count = ReadUB2();
      if (count > 0) {
        ReadUB1();
        skipEntries(count);
      }
      ReadUB4();
      ReadUB4();
      ReadUB2();
      return;
    }
    case spSync: {
      skipTypeHeader();
      const uint16_t count = ReadUB2();
      ReadUB1();
      skipEntries(count);
      ReadUB4();
      return;
    }
    case spLtxid:
      if (ReadUB4() != 0) SkipCLR();
      return;
    case spReplayContext:
      skipTypeHeader();
      ReadUB4();
      ReadUB4();
      ReadUB1();
      if (ReadUB4() != 0) SkipCLR();
      return;
    case spExtendedSync:
      skipTypeHeader();
      return;
    case spSessionSignature:
      skipTypeHeader();
      ReadUB8();
      ReadUB8();
      ReadUB8();
      return;
    default:
      RaiseProtocolError();
  }
}

TBytes TNetMarshaller::ReadLengthAndBytes(int32_t limit) {
  int32_t count = 0;
  return ReadBytesUB4CLR(count, limit);
}

TBytes TNetMarshaller::ReadBytesUB4CLR(int32_t& count, int32_t limit) {
  TBytes out;
  ReadLengthAndBytesInto(out, limit);
  count = static_cast<int32_t>(out.size());
  return out;
}

void TNetMarshaller::ReadLengthAndBytesInto(TBytes& out, int32_t limit) {
  const uint32_t length = ReadCount(2);
  out.clear();
  if (length > 0) ReadCountedClr(out, length, limit);
}

WideString TNetMarshaller::ReadTextWithEncoding(const Encoding* encoding) {
  int32_t count = 0;
  const TBytes bytes = ReadBytesUB4CLR(count);
  if (count <= 0) return {};
  return encoding->GetStringRange(bytes, 0, count);
}

WideString TNetMarshaller::ReadNullTerminated(int32_t maxCount) {
  std::string text;
  for (int32_t i = 0; i < maxCount; ++i) {
    const uint8_t b = ReadUB1();
    if (b == 0) break;
    text += static_cast<char>(b);
  }
  return DecodeUtf8(text);
}

void TNetMarshaller::ReadRowid(TNetRowid& record) {
  auto put = [&](size_t at, uint32_t value, int32_t width) {
    for (int32_t i = 0; i < width; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  };
  put(1, ReadUB4(), 4);
  put(5, ReadUB2(), 2);
  record[0] = ReadUB1();
  put(7, ReadUB4(), 4);
  put(11, ReadUB2(), 2);
}

void TNetMarshaller::ReadUrowid(TNetRowid& record, TBytes& bytes) {
  int32_t count = 0;
  const TBytes value = ReadBytesUB4CLR(count);
  if (count <= 0) return;
  if (value[0] == 2) {
    bytes.assign(value.begin() + 1, value.begin() + count);
    bytes.push_back(0);
  } else if (value[0] == 1 && count == kNetRowidSize) {
    record[0] = 0;
    std::copy(value.begin() + 1, value.begin() + count, record.begin() + 1);
  }
}

}  // namespace kx

// One TNS connection's DATA stream and the TTC values carried on it.
//
// TNetMarshaller frames outgoing TTC messages into TNS DATA packets and takes
// incoming ones apart again.  The writers append to WriteBuffer and send a
// packet whenever WriteLimit is reached; the readers consume ReadBuffer and
// fetch the next DATA packet when it runs dry, sending any request still
// pending first, so that neither side ever sees a packet boundary.  How
// 2- and 4-byte integers and short byte strings look on the wire is the
// representation state (IntRep, ClrRep) that session establishment moves
// through its stages.
//
// Every reader trusts nothing it reads: a malformed prefix raises EDBError 1
// ("Unknown error 1"), a stream that ends raises EDBError 3113, and no length
// read from the wire makes the marshaller allocate more than the bytes that
// actually arrived, nor more than the limit the caller gives (the growing
// readers' default is kNetDefaultValueLimit).  A value longer than its limit
// is read to its end and discarded, then reported, so the stream stays in
// step.
//
// The transport is borrowed: whoever hands it over keeps it alive while the
// marshaller uses it.  One thread drives a marshaller at a time.  Connecting,
// break and reset markers and packet protection belong to the packet layer
// above this unit; a MARKER packet met here is reported like any other
// unexpected packet type.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/KxObject.h"
#include "core/KxTypes.h"

namespace kx {

class Encoding;
class TKxVio;

// TNS packet header (every packet), all fields big-endian:
//
//   0  2  packet length, header included
//   2  2  packet checksum (0)
//   4  1  packet type (TNetPacketType)
//   5  1  packet flags (0)
//   6  2  header checksum (0)
//
// A DATA packet adds its data flags at 8-9 (0, or 0x0040 at end of file);
// its payload starts at offset 10.  The sizes are fixed by the protocol.
inline constexpr int32_t kNetPacketHeaderSize = 2 + 2 + 1 + 1 + 2;
inline constexpr int32_t kNetDataHeaderSize = kNetPacketHeaderSize + 2;
inline constexpr uint16_t kNetDataFlagEof = 0x0040;

enum TNetPacketType : uint8_t {
  ptConnect = 1,
  ptAccept = 2,
  ptRefuse = 4,
  ptRedirect = 5,
  ptData = 6,
  ptResend = 11,
  ptMarker = 12,
};

// Packet sizes of a new marshaller.
inline constexpr int32_t kNetMaximumSdu = 8192;
inline constexpr int32_t kNetDefaultTdu = 32767;

// The longest value the growing readers (ReadCLR and the UB4-length forms)
// keep unless the caller allows more.
inline constexpr int32_t kNetDefaultValueLimit = 64 * 1024 * 1024;

// A chunked byte string (CLR) on the wire, by its first byte:
//   0, 255      empty
//   1 .. 252    that many bytes follow
//   253         malformed
//   254         chunks follow, each a length byte and its bytes, ended by a
//               length byte 0; up to TTC version 9, when the first chunk is
//               at most 252 bytes, a byte 254 may stand before any later
//               length byte
inline constexpr uint8_t kClrLongForm = 254;
inline constexpr int32_t kClrMaxShort = 252;
inline constexpr int32_t kClrMaxChunk = 255;

// ROWID record of the call status: byte 0 a UB1, bytes 1-4 a UB4, 5-6 a UB2,
// 7-10 a UB4, 11-12 a UB2, each stored most significant byte first.  On the
// wire the fields come in the order 1-4, 5-6, 0, 7-10, 11-12.
inline constexpr int32_t kNetRowidSize = 1 + 4 + 2 + 4 + 2;
using TNetRowid = std::array<uint8_t, kNetRowidSize>;

class TNetMarshaller : public TKxObject {
  KX_DECLARE_CLASS(TNetMarshaller, TKxObject)

 public:
  // sduRequested: the session data unit asked for (0: the maximum).
  explicit TNetMarshaller(uint32_t sduRequested = 0);

  // The transport packets go through; null: none (reads and writes fail
  // with EDBError 3113).
  void SetTransport(TKxVio* transport) { FTransport = transport; }
  TKxVio* GetTransport() const { return FTransport; }

  // ---- Packets

  // Sends the first length bytes of WriteBuffer as one packet of that type.
  void WriteHeader(int32_t length, uint8_t type, uint8_t flags);
  // Reads one packet into ReadBuffer and returns its length.  A type of 20
  // or more is ENetError 204, a length past ReadBuffer 203, one below the
  // header 207; a short read EDBError 3113.
  int32_t ReadPacket(uint8_t& type, uint8_t& flags);
  // Sends the pending payload as a DATA packet and starts the next one.
  void FlushData(uint16_t dataFlags);
  // Flushes a pending request, then reads packets until a DATA packet with
  // payload arrives; ReadPos is then at its first payload byte.  Any other
  // packet type is ENetError 205.
  void ReadNextPacket();

  // ---- Writers (valid only once the last reply is read to its end:
  // ReadPos = ReadSize; otherwise an assertion failure)

  void WriteBytes(const uint8_t* data, int32_t count);
  void WriteBytes(std::span<const uint8_t> data) { WriteBytes(data.data(), static_cast<int32_t>(data.size())); }
  void WriteUB1(uint8_t value);
  void WriteBool(bool flag) { WriteUB1(flag ? 1 : 0); }
  void WritePointer() { WriteUB1(1); }
  void WriteNullPointer() { WriteUB1(0); }
  void WriteZeros(int32_t count);
  // In the representation of IntRep[1], as ReadUB2 reads it.
  void WriteUB2(uint16_t value);
  // Under IntRep[1] = 0: 4 bytes big-endian; otherwise a count byte and the
  // significant bytes big-endian (0 is the byte 0).
  void WriteUB4(uint32_t value);
  void WriteUB4Array(std::span<const uint32_t> values);
  // A CLR: the long form from 253 bytes on; below, the bytes behind a length
  // byte when ClrRep is 2, else the bare bytes.
  void WriteCLR(const uint8_t* data, int32_t count);
  // WriteCLR of the bytes; nothing at all for none.
  void WriteBytesCLR(std::span<const uint8_t> bytes);
  // The text's UTF-8 bytes as WriteBytesCLR.
  void WriteStringCLR(std::u16string_view text);
  // WriteCLR of the bytes, empty included.
  void WriteAnsiCLR(std::string_view text);
  // The bytes, raw.
  void WriteRawString(std::string_view text);
  // UB4 length, then the CLR when there are bytes.
  void WriteLengthAndBytes(std::span<const uint8_t> bytes);
  // WriteLengthAndBytes of the text's UTF-8 bytes; nothing for empty text.
  void WriteLengthAndText(std::u16string_view text);
  // The byte 0 for no bytes; otherwise WriteLengthAndBytes.
  void WriteLengthAndBytesOrZero(std::span<const uint8_t> bytes);

  // ---- Readers

  uint8_t ReadUB1();
  int8_t ReadSB1() { return static_cast<int8_t>(ReadUB1()); }
  // The next byte without consuming it; 0 when the stream has ended.
  uint8_t PeekUB1();
  uint16_t ReadUB2() { return static_cast<uint16_t>(ReadInt(1)); }
  uint32_t ReadUB4() { return static_cast<uint32_t>(ReadInt(2)); }
  // An integer of kind 1 (2 bytes) or 2 (4 bytes) in its representation;
  // another kind gives 0.  A variable-length form longer than 4 bytes is
  // EDBError 1.
  int32_t ReadInt(int32_t kind);
  // A first byte 0 (zero) or 1-4 / 129-132 (that many bytes minus 128 for a
  // negative value) and the bytes big-endian; any other first byte is
  // EDBError 1.
  int64_t ReadVarInt();
  void ReadRaw(uint8_t* destination, int32_t count);
  void Skip(int32_t count);
  // count raw bytes (a negative count is EDBError 1).
  TBytes ReadBytes(int32_t count);
  // With ClrRep 2 a length byte replaces count; then as ReadBytes.
  TBytes ReadBytesRep(int32_t count);
  // ReadBytesRep decoded as UTF-8.
  WideString ReadText(int32_t count);
  // A CLR into a new array of at most limit bytes; a longer value is read
  // to its end and raises EDBError 1.
  TBytes ReadCLR(int32_t limit = kNetDefaultValueLimit);
  // A CLR into destination: bytes beyond capacity are read and dropped.
  // Returns the number stored.
  int32_t ReadCLRInto(uint8_t* destination, int32_t capacity);
  // UB4 length n, then (when n > 0) a CLR of which the first n bytes are
  // kept; more than limit of them raise as ReadCLR does.
  TBytes ReadLengthAndBytes(int32_t limit = kNetDefaultValueLimit);
  // ReadLengthAndBytes, with the number of bytes stored beside.
  TBytes ReadBytesUB4CLR(int32_t& count, int32_t limit = kNetDefaultValueLimit);
  // ReadBytesUB4CLR decoded with encoding; empty for no bytes.
  WideString ReadTextWithEncoding(const Encoding* encoding);
  // Up to maxCount bytes ending at a 0 byte (consumed, not stored), read as
  // UTF-8.
  WideString ReadNullTerminated(int32_t maxCount);
  void ReadRowid(TNetRowid& record);
  // A universal ROWID: kind 2 gives its bytes (behind the kind byte, with a
  // 0 added); kind 1 with 13 bytes fills record (byte 0 set to 0); anything
  // else leaves both as they were.
  void ReadUrowid(TNetRowid& record, TBytes& bytes);

  // ---- State

  uint32_t SduRequested;
  int32_t Sdu;
  int32_t Tdu;
  // Bytes of a DATA packet that may be filled before it is sent; never past
  // WriteBuffer.
  int32_t WriteLimit;
  TBytes ReadBuffer;   // exactly one received packet, header included
  TBytes WriteBuffer;  // the packet being built, header included
  int32_t WritePos = kNetDataHeaderSize;
  int32_t ReadSize = 0;
  int32_t ReadPos = 0;
  // Per integer kind 0-3: bit 0x01 variable length (a length byte first),
  // bit 0x02 little-endian; neither: fixed length, big-endian.
  std::array<uint8_t, 4> IntRep{};
  // 2 once a length byte precedes short byte strings.
  uint8_t ClrRep = 0;
  uint8_t TtcVersion = 0;

 private:
  void CheckReplyRead() const;
  // A count byte and the significant bytes big-endian (0 is the byte 0).
  void WriteVariableInt(uint32_t value);
  // Makes at least one unread byte available.
  void FillReadBuffer();
  // Hands the next count bytes of the stream to sink(pointer, n) piece by
  // piece, straight out of ReadBuffer.
  template <class Sink>
  void Consume(int32_t count, Sink&& sink);
  // Reads one CLR, handing its bytes to sink(pointer, n).
  template <class Sink>
  void ReadClrBytes(Sink&& sink);
  TBytes ReadCountedClr(uint64_t keep, int32_t limit);
  void TransportReadFully(uint8_t* buffer, int32_t count);

  TKxVio* FTransport = nullptr;
};

// ---- Inline definitions -----------------------------------------------------

inline uint8_t TNetMarshaller::ReadUB1() {
  if (ReadPos >= ReadSize) FillReadBuffer();
  return ReadBuffer[static_cast<size_t>(ReadPos++)];
}

}  // namespace kx

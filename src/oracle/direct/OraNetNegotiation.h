// The TTC protocol negotiation (message 1) and data-type negotiation
// (message 2) that follow the TNS ACCEPT and fix how the rest of a
// connection is encoded.
//
// NegotiateSession runs both exchanges on a connected service context and
// leaves in it the TTC version, the release number it stands for, the
// server's character sets and capability vectors, the session character
// set and the string limits; in its marshaller TtcVersion, IntRep (0,1,1,1:
// variable-length integers) and ClrRep (2: length bytes before short byte
// strings).  The request of each exchange leaves with the first read of its
// reply.  A reply out of step, and a TTC version the client does not
// speak, are protocol errors (ORA-03106, the connection broken); a reply cut
// short EDBError 3113 from the packet layer.
//
// The tables and builders below are pure and thread-safe; the representation
// images are built once on first use.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/KxTypes.h"

namespace kx {

class TNetMarshaller;
class TNetServiceContext;

// ---- TTC versions

// The server speaks TTC version 4, 5 or 6; from 6 on, byte 7 of its
// compile-time capabilities (the field version h, capped at 15) refines it:
//
//   server  h        TtcVersion   VersionNumber
//   4       -        4            7230
//   5       -        5            8030
//   6       0        6            8100
//   6       1        7            8200
//   6       2        8            9020
//   6       3        9            10100
//   6       4        10           10200
//   6       5        11           11100
//   6       6        12           11200
//   6       7        13           12000
//   6       8        14           12100
//   6       9, 10    15, 16       12200
//   6       11       17           18000
//   6       12-14    18-20        19000
//   6       15       21           20000
struct TNetTtcVersion {
  uint8_t TtcVersion;
  uint16_t VersionNumber;
};

inline constexpr uint8_t kNetMaxFieldVersion = 15;
// Byte 7 of the compile-time capabilities: the field version.
inline constexpr size_t kNetCapsFieldVersion = 7;

// The row for a server TTC version and field version (above 15 counts as
// 15; ignored below 6); ORA-03106 (EDBError 3106) for a server version
// other than 4-6.
TNetTtcVersion NetTtcVersionOf(uint8_t serverTtc, uint8_t fieldVersion);

// ---- Message 1

// "NET_TTC-8.1.0" and its 0: the client's banner.
inline constexpr int32_t kNetProtocolBannerSize = 14;
// The server banner of the reply is read up to its 0, at most this long.
inline constexpr int32_t kNetServerBannerMax = 50;

// Writes message 1: UB1 1, the versions offered 06 05 04 03 02 01 00, the
// banner with its 0; 1 + 7 + 14 = 22 bytes.
void SendProtocolRequest(TNetMarshaller& marshaller);

// Reads the reply, its integers little-endian (IntRep kind 1 = 2):
//   UB1 1, UB1 server TTC version, UB1 -, the server banner up to a 0,
//   UB2 server character set, UB1 -, UB2 n and n x 5 bytes;
//   version 5 on: UB1 high, UB1 low byte of a length L and L bytes, whose
//     bytes a + b + 9 and a + b + 10 (a, b its bytes 5 and 6) are the
//     national character set, big-endian;
//   version 6 on: UB1 length and the compile-time capabilities, UB1 length
//     and the runtime capabilities.
// Sets the context's TtcVersion, VersionNumber, ServerCharsetId,
// ServerNcharsetId, ServerCompileCaps, ServerRuntimeCaps and the
// marshaller's TtcVersion.  A block too short for the national character
// set is ORA-03106.
void ReadProtocolReply(TNetServiceContext& context);

// ---- Message 2

// Capability vectors the client sends from TTC version 6: 38 compile-time
// and 7 runtime bytes from TTC version 13, the first 24 and one byte below.
inline constexpr size_t kNetCompileCapsSize = 38;
inline constexpr size_t kNetCompileCapsSizeBefore13 = 24;
inline constexpr size_t kNetRuntimeCapsSize = 7;
// Compile-time capability bytes the client adjusts.
inline constexpr size_t kNetCapsLogon = 4;
inline constexpr size_t kNetCapsByte15 = 15;
inline constexpr size_t kNetCapsFeatures = 23;

// The client's compile-time capabilities for the negotiated TTC version:
// byte 23 gains 0x02 from version 9 and 0x40 from 11; when the server sent
// 5 bytes or more, byte 4 becomes 47 (version 13 on, unless legacy), else 5
// for a password change and 15 otherwise, masked with the server's byte 4;
// byte 15 is 0x29 when setCaps15, else 0x01 (the end-of-call status bit).
// Empty below version 6.
TBytes NetClientCompileCaps(uint8_t ttcVersion, std::span<const uint8_t> serverCompileCaps, bool passwordChange,
                            bool setCaps15, bool legacy);
TBytes NetClientRuntimeCaps(uint8_t ttcVersion);

// The time-zone block of message 2 and its reply (TTC version 13 on), 15
// bytes:
//   0      0x80
//   1-3    0
//   4      60 + the hours of (UTC - local time)
//   5      60 + the remaining minutes, with the sign of the whole
//   6      0
//   7      0x80
//   8-13   0
//   14     the time-zone byte
// followed in message 2 by the two bytes D0 07 (2000, little-endian).
inline constexpr size_t kNetTimeZoneBlockSize = 15;
inline constexpr size_t kNetTimeZoneByteAt = 14;
using TNetTimeZoneBlock = std::array<uint8_t, kNetTimeZoneBlockSize>;
// utcOffsetMinutes: local time minus UTC (east positive).
TNetTimeZoneBlock NetTimeZoneBlock(int32_t utcOffsetMinutes, uint8_t timeZoneByte);
// 0 below TTC version 13; then 18 when the server's compile-time
// capabilities are 41 bytes or fewer, else 32 for version 18, 31 for 17 and
// 26 for the others.
uint8_t NetTimeZoneByte(uint8_t ttcVersion, size_t serverCompileCapsLength);

// The type representation lists.  An entry is a data type and a conversion
// type, then, when the conversion is not 0, a representation and a 0; the
// list ends with a data type 0.
//   below TTC 5: a stored image of 693 single bytes (187 entries, the 0)
//   TTC 5 to 12: 1133 single bytes: the first 296 entries of the list of
//     version 13 with every value cut to its low byte, and the 0
//   TTC 13 on: 1249 big-endian words (325 entries, 1248 words, the 0)
inline constexpr size_t kNetTypeImageSizeTtc4 = 693;
inline constexpr size_t kNetTypeImageSizeTtc5 = 1133;
inline constexpr size_t kNetTypeWordCountTtc13 = 1249;
// The image sent at a TTC version: bytes below 13, the words' big-endian
// bytes from 13.
std::span<const uint8_t> NetTypeRepresentationImage(uint8_t ttcVersion);

// Writes message 2: UB1 2, the session character set as UB2 twice, ClrRep
// set to 2 and written as UB1, the capability vectors (TTC version 6 on,
// each a UB1 length and the bytes), the time-zone block and D0 07 (version
// 13 on), the representation image (from version 13 with IntRep 0,0,1,1).
// Sets the marshaller's CallStatusFields from the vector sent and the
// server's (NetCallStatusFields).
void SendDataTypeRequest(TNetServiceContext& context, uint8_t timeZoneByte, bool passwordChange);
// Reads the reply: UB1 2; from TTC version 13 the 15-byte block, whose byte
// 14 differing from timeZoneByte sets TzMismatch; then values (UB2 from
// version 13, UB1 below) up to two zeros in a row.  IntRep becomes
// 0,1,1,1.  More values than kNetDataTypeReplyMax is ORA-03106.
void ReadDataTypeReply(TNetServiceContext& context, uint8_t timeZoneByte);
// The server echoes the client's list; a reply far longer is not one.
inline constexpr int32_t kNetDataTypeReplyMax = 16 * static_cast<int32_t>(kNetTypeWordCountTtc13);

// ---- Both

// Runs on a connected context whose marshaller holds IntRep 0,0,0,1: IntRep
// kinds 1 and 2 become 2 and 1; message 1 and its reply; the session
// character set (0: the UTF-8 id of the server's release; a UTF-8 id: the
// server's own when it is 871 or 873, else that default); the identifier
// and string limits; the time-zone byte; message 2 and its reply.
void NegotiateSession(TNetServiceContext& context, bool passwordChange);

}  // namespace kx

// The TNS packets of the connect exchange and the markers, as the packet
// layer (TNetMarshaller, OraNetPacket.cpp) writes and reads them, and the
// mapping of every failure of a direct-mode operation to an OCI status and
// error-handle text.
//
// The layouts below are fixed by the listener's protocol; all multi-byte
// fields are big-endian.  MapException and the socket-error texts are pure
// functions of their arguments (MapException writes the error handle it is
// given and reads the break's error block through the caller's reader).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "core/KxTypes.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

struct SocketException;
class TNetErrorHandle;

// ---- CONNECT (type 1): the 58-byte header block, then the connect data
// when it travels inline.
//
//   0  8  packet header
//   8  2  version                          kNetConnectVersion
//  10  2  lowest compatible version        kNetLowestVersion
//  12  2  service options                  0
//  14  2  SDU
//  16  2  TDU
//  18  2  protocol characteristics         kNetProtocolCharacteristics
//  20  2  line turnaround                  0
//  22  2  value of one in hardware         1
//  24  2  connect-data length
//  26  2  connect-data offset              kNetConnectHeaderSize
//  28  4  maximum receivable connect data  0
//  32  1  connect flags 0                  1 with network services, else 4
//  33  1  connect flags 1                  as flags 0
//  34 24  reserved                         0
//  58  n  connect data, when n < kNetConnectInlineLimit
//
// Longer connect data follows at once in a DATA packet of its own (data
// flags 0), which must fit WriteBuffer.
inline constexpr int32_t kNetConnectHeaderSize = 8 + 2 * 10 + 4 + 1 + 1 + 24;
inline constexpr int32_t kNetConnectInlineLimit = 231;
inline constexpr uint16_t kNetConnectVersion = 314;
inline constexpr uint16_t kNetLowestVersion = 300;
inline constexpr uint16_t kNetProtocolCharacteristics = 0x4F98;
inline constexpr uint8_t kNetConnectFlagsServices = 1;
inline constexpr uint8_t kNetConnectFlagsNoServices = 4;

// ---- ACCEPT (type 2), the fields read:
//
//   8  2  version
//  10  2  service options
//  12  2  SDU
//  14  2  TDU
//  16  2  value of one in hardware
//  22  1  connect flags 0
//  23  1  connect flags 1
//
// From version 315 on the data units are 4 bytes wide further on (the
// 2-byte ones then say no more than 65535), and every later packet carries
// its length in header bytes 0-3:
//
//  32  4  SDU
//  36  4  TDU
inline constexpr int32_t kNetAcceptMinSize = 8 + 2 * 5 + 4 + 1 + 1;
inline constexpr uint16_t kNetLargeSduVersion = 315;
inline constexpr int32_t kNetAcceptLargeSduOffset = 32;
inline constexpr int32_t kNetAcceptLargeSize = kNetAcceptLargeSduOffset + 4 + 4;
// The smallest session data unit an ACCEPT may grant: smaller ones leave
// too little room for a request after header and protection.
inline constexpr int32_t kNetMinimumSdu = 512;

// ---- REFUSE (type 4):
//
//   8  1  user reason
//   9  1  system reason
//  10  2  text length
//  12  n  text (UTF-8), a descriptor-style "(DESCRIPTION=(ERR=n)...)"
inline constexpr int32_t kNetRefuseTextOffset = 8 + 1 + 1 + 2;

// ---- REDIRECT (type 5):
//
//   8  2  redirect data length
//  10  n  the new address text, a zero byte, then new connect data (the
//         zero byte and the connect data may be absent)
//
// A REDIRECT of 10 bytes with a length above 0 carries no data: the data
// is then the payload of the DATA packet right after it, the form
// python-oracledb reads (it takes the data from there only).
inline constexpr int32_t kNetRedirectDataOffset = 8 + 2;

// ---- MARKER (type 12), 11 bytes:
//
//   8  1  marker type   1 (data marker)
//   9  1  reserved      0
//  10  1  value         kNetMarkerBreak or kNetMarkerReset
//
// A marker received counts as a break when its type is 0, or 1 with any
// value but reset.
inline constexpr int32_t kNetMarkerSize = 8 + 1 + 1 + 1;
inline constexpr uint8_t kNetMarkerTypeData = 1;
inline constexpr uint8_t kNetMarkerBreak = 1;
inline constexpr uint8_t kNetMarkerReset = 2;

// The TTC byte that answers an interrupt after a reset, and the error
// message's first byte (OraNetCalls).
inline constexpr uint8_t kNetMessageInterrupt = 19;
inline constexpr uint8_t kNetMessageError = 4;
// The call status "no data found", which a break does not turn into an
// error.
inline constexpr int32_t kNetNoDataFound = 1403;

// ---- texts

inline constexpr const char* SNetInvalidRedirect = "Invalid redirect adress";
// Its code: ORA-12533, "TNS:illegal ADDRESS parameters" in the published
// error reference (the redirect names no address to go to).
inline constexpr int32_t kNetInvalidRedirect = 12533;
inline constexpr const char* SNetInvalidPort = "Invalid port: ";
inline constexpr const char* SNetNoDescriptorAddress =
    "The connect descriptor names no address of a protocol direct mode dials (TCP, TCPS or SSH)%s";
// A short server text whose separators put a part in the wrong place: the
// host holds the parts before the last two, or the port a "/service" part.
inline constexpr const char* SNetInvalidHostPart =
    "Invalid host: %s (a server text is host[:port][:SID or /service name]; the parts before the last two are "
    "taken as the host)";
inline constexpr const char* SNetInvalidPortPart =
    "Invalid port: %s (a server text is host[:port][:SID or /service name]; a \"/\" part stands where the port "
    "goes)";
inline constexpr const char* SNetTooManyHops =
    "The listener redirected or asked to resend more than %d times";
inline constexpr const char* SNetConnectDataTooLong = "Connect descriptor of %d bytes is too long (at most %d)";
inline constexpr const char* SNetInvalidAccept = "Invalid ACCEPT packet from the listener";
inline constexpr const char* SNetSduTooSmall = "Session data unit of %d bytes from the listener is below %d";
inline constexpr const char* SNetInvalidMarker = "Invalid MARKER packet from the server";
inline constexpr const char* SNetReceiveTimedOut = "Timed out waiting for the server";
inline constexpr const char* SNetNotConnected = "ORA-03114: not connected to ORACLE\n";
inline constexpr int32_t kNetNotConnected = 3114;
// After "Net error <code>" when the first reply to a connect has a header
// that no TNS packet has (codes 203, 204, 207 of the packet reader).
inline constexpr const char* SNetNotAListener = " (the peer did not answer as a TNS listener)";
inline constexpr const char* SNetUnknownError = "TNS:unknown error\n";
inline constexpr int32_t kNetUnknownPacket = 12561;
inline constexpr const char* SNetConnectionRefused = "TNS:connection refused\n";
inline constexpr int32_t kNetConnectionRefused = 12564;
inline constexpr const char* SNetPacketWriterFailure = "ORA-12571: TNS:packet writer failure\n";
inline constexpr int32_t kNetPacketWriterFailure = 12571;
// The codes of the network failures whose texts are the "NET: " ones: a
// caller that tests the code tells a lost connection from a server error
// by them (the texts stay as they are).
inline constexpr int32_t kNetNoListener = 12541;       // connection refused
inline constexpr int32_t kNetHostNotFound = 12545;     // unknown host
inline constexpr int32_t kNetConnectTimedOut = 12170;  // a wait on the server ran out
inline constexpr int32_t kNetAdapterError = 12560;     // any other transport failure
inline constexpr int32_t kNetCallCancelled = 1013;     // a break ended the call
// The server's text for a call its break ended; a call the host's
// interrupt ended before any of it went out reports the same.
inline constexpr const char* SNetCallCancelled = "ORA-01013: user requested cancel of current operation\n";
// The stream left step with the calls (a reply twice, bytes after a call's
// end): the connection is closed, since nothing read later can be trusted.
inline constexpr const char* SNetProtocolError = "ORA-03106: fatal two-task communication protocol error\n";

// The OCI statuses MapException returns.
inline constexpr int32_t kNetStatusNoData = 100;
inline constexpr int32_t kNetStatusError = -1;

// The code and text of a REFUSE whose descriptor text is text.
struct TNetRefusal {
  int32_t Code;
  std::string Message;
};
TNetRefusal RefusalOf(std::string_view text);

// What MapException writes for a SocketException: the "NET: " text chosen
// by the errno it carries with its network code (refused 12541, unknown
// host 12545, time-out 12170, any other 12560), or ORA-03113 for a
// connection reset (code 3113); for a refused connection, an unknown host
// and the other errors without a text of their own, the system's words for
// the error in parentheses; then a line break (unless the text ends one)
// and "<Host = " addressText "> ".
TNetRefusal SocketFailureOf(const SocketException& e, std::string_view addressText);
// Ends text with the line "<Host = " addressText "> " (after a line break
// unless text ends one): every network text names the address tried.  An
// empty addressText (no address tried yet), or a text that has the line
// already (mapped once and raised again), stays as it is.
void AppendHostLine(std::string& text, std::string_view addressText);
// Whether an EDBError's text is the network layer's own ("NET: ...",
// "TNS:..."), not a server's ("ORA-...").
bool IsNetworkText(std::string_view text);

// Reads the call status of a break's error block (OraNetCalls) into the
// error handle, when there is one, and returns the status and the error
// code.
using TNetCallStatusReader = std::function<int32_t(TNetErrorHandle* errorHandle, int32_t& errorCode)>;

// The OCI status of a failed direct-mode operation, its code and text put
// into errorHandle (when given): an ORA code, a network code (socket
// failures as SocketFailureOf, ENetError 3106), or -1 for any other
// exception.  Every network text (the socket failures, ENetError,
// ENetRefused, an EDBError of IsNetworkText, "NET: " and the text of any
// other exception) ends with AppendHostLine's line.  ENetBreak reads the
// error block with readCallStatus (none: the break counts as an error) and
// gives 100 when it says "no data found".  An exception raised by
// readCallStatus passes on.
int32_t MapException(std::exception_ptr failure, TNetErrorHandle* errorHandle, std::string_view addressText,
                     const TNetCallStatusReader& readCallStatus = {});

}  // namespace kx

// Support routines of direct mode: text between caller buffers, internal
// 8-bit strings and the wire; copies into caller buffers; object names; the
// three exception classes of direct mode and the routines that raise them;
// the UTF-8 character-set ids.
//
// Inside direct mode texts are 8-bit strings: UTF-8 when the environment
// was created in UTF-16 mode, otherwise the caller's bytes unchanged (the
// module's own text is UTF-8 in both).  Texts cross the function table
// either as UTF-16LE with byte lengths (a UTF-16 environment) or as 8-bit
// bytes; the flags passed below say which.  Conversions never fail on
// content, except a character the session character set lacks on its way
// to the wire; a null pointer reads as empty text.
// The raisers are the only way direct-mode code reports failures: the
// routines behind the function table turn what they raise into statuses
// where they catch, and let it through to the engine elsewhere.
//
// Everything here is reentrant: the routines use their arguments and the
// read-only Encoding singletons only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/KxExceptions.h"
#include "core/KxTypes.h"

namespace kx {

class Encoding;

// ---- exceptions ----

// A network or packet-level failure with a direct-mode error number.  The
// status mapping reports code 0 as ORA-12571 and any other as "NET: " and
// the message.
struct ENetError : TExceptionClass<ENetError, Exception, "ENetError"> {
  ENetError(int32_t code, std::string msg) : TExceptionClass(std::move(msg)), Code(code) {}

  int32_t Code;
};

// A server error or protocol failure with an ORA number; the status mapping
// keeps code and message.
struct EDBError : TExceptionClass<EDBError, Exception, "EDBError"> {
  EDBError(int32_t code, std::string msg) : TExceptionClass(std::move(msg)), Code(code) {}

  int32_t Code;
};

// The listener refused the connection (REFUSE): its code and text, which
// the status mapping ends with the address tried, as the transport's
// failures.
struct ENetRefused : TExceptionClass<ENetRefused, EDBError, "ENetRefused"> {
  using TExceptionClass::TExceptionClass;
};

// A break and reset exchange ended with a call status other than "no data";
// raised without a message, the status mapping reads that call status.
struct ENetBreak : TExceptionClass<ENetBreak, Exception, "ENetBreak"> {
  using TExceptionClass::TExceptionClass;
};

inline constexpr const char* SNetFunctionNotSupported = "Function is not supported";
// ORA-03106, fatal two-task communication protocol error: the peer broke
// the protocol.
inline constexpr int32_t kNetProtocolError = 3106;

// The base exception class with the message.
[[noreturn]] void RaiseNetErrorText(const std::string& message);
// A network or logon failure of the client's own with an ORA code of its
// kind: EDBError with the code and "NET: " and the message, so that the
// text reads as the other network texts do.
[[noreturn]] void RaiseNetErrorText(int32_t code, const std::string& message);
// Bytes of the server's that break the protocol (a packet or a negotiation
// reply that cannot be read): RaiseNetErrorText with ORA-03106's code, never
// the plain text's -1, which the call layer reports as 1 (ORA-00001).
[[noreturn]] void RaiseNetProtocolText(const std::string& message);
[[noreturn]] void RaiseDBError(int32_t code, std::string message);
// ENetError with the code and "Net error <code>", and ": " and the reason
// (what failed) when one is given.
[[noreturn]] void RaiseNetError(int32_t code, std::string_view reason = {});
// RaiseNetErrorText("Function is not supported").
[[noreturn]] void RaiseNotSupported();
// Nothing for status 0; otherwise the engine's status check with
// DirectOCIErrorGet as its reader: raises EOraError with the code and
// message of the error handle, except for status 1 (success with info).
void RaiseErrorHandleError(int32_t status, bool utf16, void* errorHandle);

// ---- text ----

// A text argument of the function table as an internal string: UTF-16: the
// first length / 2 units (an odd last byte is ignored) as UTF-8; otherwise
// the length bytes as they are.
std::string ReadCallerText(bool utf16, const void* text, size_t length);
// Texts that cross the wire without a character-set label of their own
// (SQL texts, names and type names, the logon's identity fields; column
// names, describe names and error texts coming back) are in the session
// character set; inside they are UTF-8.  `wire` is that set's encoding
// (UTF8 for a UTF-8 session, or one whose set no code page stands for).
// Bytes read from the wire as UTF-8 text: UTF-8 bytes are kept unchanged,
// other bytes are read from `wire` (one it does not define reads as U+FFFD).
std::string WireBytesToText(const Encoding* wire, const void* bytes, size_t length);
// The same on bytes[offset..]; an offset at or past the end gives "".
std::string WireBytesToTextAt(const Encoding* wire, std::span<const uint8_t> bytes, size_t offset);
// Which set a refusal below names ("session" or "database") and, for a
// value's text, which value it is (empty for statement text and names).
struct TCharacterSetRole {
  std::string_view Kind = "session";
  std::string_view Where;
};
// UTF-8 text as the bytes sent to the server: unchanged for UTF8, else in
// `wire`'s code page.  A character `wire` lacks is refused before anything
// is sent: EDBError ORA-12713 naming the character, `setName` and the role.
TBytes TextToWireBytes(const Encoding* wire, std::string_view setName, std::string_view text,
                       const TCharacterSetRole& role = {});
// UTF-8 text to the set `setName` that no code page here stands for: sent
// unchanged while it is ASCII, which such sets read alike; its first other
// character (U+FFFD for bytes that are no UTF-8), or first of the ASCII
// characters `refused` (positions where the set has letters of its own), is
// refused with ORA-12713.
TBytes AsciiTextToWireBytes(std::string_view setName, std::string_view text, std::string_view refused = {},
                            const TCharacterSetRole& role = {});

// Copies bytes into a caller's buffer of `size` bytes and terminates them
// (two zero bytes when utf16, else one).  The bytes are cut, never refused:
// at most size - 2 (rounded down to even) or size - 1 are copied.  Returns
// the bytes copied, terminator not counted.  A buffer too small for the
// terminator receives nothing and gives 0.
size_t CopyBytesOut(std::span<const uint8_t> bytes, void* buffer, size_t size, bool utf16);
// An internal string encoded for the caller (UTF-16LE when utf16, else its
// bytes), then CopyBytesOut.
size_t CopyTextOut(std::string_view text, void* buffer, size_t size, bool utf16);

// ---- names ----

struct TDescribeName {
  std::string Schema;
  std::string Name;
  std::string Link;
};

// schema.name@link: only the last two dotted parts count (A.B.C gives
// schema B and name C); "." and "@" inside double quotes do not split, and
// the quotes stay in the parts.
TDescribeName SplitDescribeName(std::string_view text);
// A name in double quotes without them, case kept; any other name (and one
// shorter than 2 characters) upper-cased (ASCII letters only).
std::string UnquoteName(std::string_view name);
// The value after `key` and "=" in a connect-descriptor text, up to the next
// ")" or zero character, trimmed of characters 0-32; "" when there is none.
// `key` is upper case; the text is searched upper-cased.
std::string ExtractDescriptorValue(std::string_view text, std::string_view key);

// ---- character-set ids ----

// 870, 871, 872 and 873: Oracle's UTF-8 character sets (AL24UTFFSS, UTF8,
// UTFE, AL32UTF8).
constexpr bool IsUtf8CharsetId(uint16_t id) { return id >= 870 && id <= 873; }
// The UTF-8 id a server of that version number knows: 873 above 9999, 870
// below 8000, 871 between.
uint16_t Utf8CharsetIdForVersion(uint16_t serverVersion);

}  // namespace kx

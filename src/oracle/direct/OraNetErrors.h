// The exceptions of direct mode and the routines that raise them.
//
// EDBError carries an ORA number (a server error, or a protocol failure that
// the client reports under an ORA number); ENetError a network or packet
// number.  Code that reads the wire raises through the routines below only,
// so that the routine reporting a failure to the function table finds one of
// these classes (or the root class with a fixed text) and nothing else.
// The texts that more than one unit raises are the constants here.
// Exception objects are plain values; nothing here keeps state.
#pragma once

#include <cstdint>
#include <string>

#include "core/KxExceptions.h"

namespace kx {

inline constexpr int32_t kOraEndOfFile = 3113;
inline constexpr const char* SOraEndOfFile = "ORA-03113: end-of-file on communication channel\n";

// A network or packet-level failure; its message is "Net error <code>".
struct ENetError : TExceptionClass<ENetError, Exception, "ENetError"> {
  ENetError(int32_t code, std::string msg) : TExceptionClass(std::move(msg)), Code(code) {}

  int32_t Code;
};

// A server error or a protocol failure under an ORA number.
struct EDBError : TExceptionClass<EDBError, Exception, "EDBError"> {
  EDBError(int32_t code, std::string msg) : TExceptionClass(std::move(msg)), Code(code) {}

  int32_t Code;
};

[[noreturn]] void RaiseDBError(int32_t code, std::string message);
// ENetError with the message "Net error <code>".
[[noreturn]] void RaiseNetError(int32_t code);
// EDBError with the message "Unknown error <code>": a reply out of step with
// the protocol.
[[noreturn]] void RaiseUnknownError(int32_t code);
// EDBError 3113, the end of the connection.
[[noreturn]] void RaiseEndOfFile();

}  // namespace kx

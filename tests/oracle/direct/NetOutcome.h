// What a direct-mode action gave, or the class, code and text of what it
// raised: one line that a test compares with its expectation.
#pragma once

#include <functional>
#include <string>

#include "core/KxExceptions.h"
#include "net/KxVio.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx::test {

// The outcome of a protocol fault: ORA-03106, the connection broken.
inline constexpr const char* kNetProtocolFaultOutcome =
    "EDBError 3106: ORA-03106: fatal two-task communication protocol error\n";

inline std::string NetOutcome(const std::function<std::string()>& action) {
  try {
    return action();
  } catch (const EDBError& e) {
    return "EDBError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const ENetError& e) {
    return "ENetError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const SocketException& e) {
    return "SocketException " + std::to_string(e.ErrorCode) + ": " + e.Message();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

}  // namespace kx::test

/*
 * Turns error codes into exceptions, building the message from the number where the caller gives
 * no text.
 */
#include "oracle/direct/OraNetErrors.h"

#include <charconv>

namespace kx {

namespace {

std::string WithNumber(const char* prefix, int32_t code) {
  // The longest int32_t, -2147483648, takes 11 characters, so to_chars cannot run out of room.
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
  // to_chars writes no terminator, so end must bound the digits.
  return std::string(prefix) + std::string(digits, end);
}

}  // namespace

void RaiseDBError(int32_t code, std::string message) { throw EDBError(code, std::move(message)); }

void RaiseNetError(int32_t code) { throw ENetError(code, WithNumber("Net error ", code)); }

void RaiseUnknownError(int32_t code) { throw EDBError(code, WithNumber("Unknown error ", code)); }

void RaiseEndOfFile() { throw EDBError(kOraEndOfFile, SOraEndOfFile); }

}  // namespace kx

/*
 * Both helpers end in a throw: a code is turned into decimal digits, and the text gets the unit
 * name appended in parentheses.
 */
#include "engine/KxProps.h"

#include <charconv>
#include <string>

#include "core/KxExceptions.h"

namespace kx {

void AccessAssertionFailure(std::string_view text) {
  if (text.empty()) AssertionFailure(kAccessUnit);
  throw EAssertionFailed(std::string(text) + " (" + std::string(kAccessUnit) + ")");
}

void UnknownPropCode(int32_t code) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, code).ptr;
  AccessAssertionFailure(std::string_view(digits, static_cast<size_t>(end - digits)));
}

}  // namespace kx

// The text of a call through an entry that a table lacks ("OCI function
// is not linked: <entry> (<places>)"), checked by the tests of every home.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace oracall_test {

// Whether `message` is the placeholder's text for the entry `entry`: "OCI
// function is not linked: <entry>", then, when `place` is given, the
// places that lack it in parentheses ("; " between them), `place` one of
// them.  Other tables of the test program may lack the entry too.
inline ::testing::AssertionResult IsNotLinkedText(const std::string& message, const std::string& entry,
                                                  const std::string& place = {}) {
  const std::string head = "OCI function is not linked: " + entry;
  if (message.rfind(head, 0) != 0) return ::testing::AssertionFailure() << "not the text for " << entry << ": " << message;
  const std::string rest = message.substr(head.size());
  if (place.empty()) {
    if (rest.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "places named where none was expected: " << message;
  }
  if (rest.size() < 3 || rest.rfind(" (", 0) != 0 || rest.back() != ')')
    return ::testing::AssertionFailure() << "no places in parentheses: " << message;
  const std::string list = rest.substr(2, rest.size() - 3);
  for (size_t at = 0; at <= list.size();) {
    size_t end = list.find("; ", at);
    if (end == std::string::npos) end = list.size();
    if (list.compare(at, end - at, place) == 0) return ::testing::AssertionSuccess();
    at = end + 2;
  }
  return ::testing::AssertionFailure() << "\"" << place << "\" is not among the places: " << message;
}

}  // namespace oracall_test

/*
 * Builds the messages of array and aggregate errors, copies exceptions and turns negative result
 * codes into throws. SafeArrayCheck hands such a code to SafeArrayRaise, which picks the class. An
 * aggregate copies its members through their virtual Clone, while CloneException picks a class by
 * name.
 */
#include "core/KxExceptions.h"

#include <cstring>

#include "core/KxFormat.h"

namespace kx {

namespace {

// The cast makes both codes negative, so SafeArrayCheck raises for them.
constexpr int32_t kBadIndex = static_cast<int32_t>(0x8002000B);
constexpr int32_t kArrayLocked = static_cast<int32_t>(0x8002000D);

std::string JoinMessages(const std::vector<std::unique_ptr<Exception>>& inner) {
  std::string msg;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (i) msg += "\r\n";
    // A null entry adds no text but keeps its separator: "a", null, "b" gives a and b with two CR
    // LF pairs between.
    if (inner[i]) msg += inner[i]->Message();
  }
  return msg;
}

}  // namespace

ESafeArrayError::ESafeArrayError(int32_t errorCode, std::string msg)
    : TExceptionClass(msg.empty()
                    ? Format("Unexpected variant or safe array error: %s%.8x",
                             {"", static_cast<uint32_t>(errorCode)})
                    : std::move(msg)),
      ErrorCode(errorCode) {}

// The base is built before InnerExceptions, so the messages are read before the vector is moved
// from.
AggregateException::AggregateException(std::vector<std::unique_ptr<Exception>> inner)
    : TExceptionClass(JoinMessages(inner)), InnerExceptions(std::move(inner)) {}

AggregateException::AggregateException(const AggregateException& other) : TExceptionClass(other) {
  // Nulls are kept, so positions match the source.
  for (const auto& e : other.InnerExceptions) InnerExceptions.push_back(e ? e->Clone() : nullptr);
}

std::unique_ptr<Exception> CloneException(const Exception* e) {
  if (!e) return nullptr;
  const char* name = e->ClassName();
  const std::string& msg = e->Message();
  if (!std::strcmp(name, "ArgumentException")) return std::make_unique<ArgumentException>(msg);
  if (!std::strcmp(name, "InvalidDataException")) return std::make_unique<InvalidDataException>(msg);
  if (!std::strcmp(name, "InvalidOperationException"))
    return std::make_unique<InvalidOperationException>(msg);
  if (!std::strcmp(name, "JSONException")) return std::make_unique<JSONException>(msg);
  if (!std::strcmp(name, "OperationCanceledException"))
    return std::make_unique<OperationCanceledException>(msg);
  // Other classes, EKxError included, end here and lose fields such as ErrorCode.
  return std::make_unique<Exception>(msg);
}

void AssertionFailure(std::string_view unit) {
  throw EAssertionFailed("Assertion failure (" + std::string(unit) + ")");
}

int32_t SafeArrayCheck(int32_t code) {
  if (code < 0) SafeArrayRaise(code);
  return code;
}

void SafeArrayRaise(int32_t code) {
  if (code == kBadIndex) throw ESafeArrayBoundsError(code, SVarArrayBounds);
  if (code == kArrayLocked) throw ESafeArrayLockedError(code, "Variant array locked");
  // Reached for every other code, even a non-negative one passed directly.
  throw ESafeArrayError(code, "");
}

}  // namespace kx

// Exception classes of the library.
//
// Exception is the base of every error the engine raises: a TKxObject (so
// class tests and CloneException see its class name) and a std::exception
// whose what() is the UTF-8 message.  EKxError adds the integer error code
// that the Python layer reports.  Every class below Exception is declared in
// one form, as a TExceptionClass<Self, Parent> descendant naming itself in
// kClassName, which gives it its class info, its parent's constructors, a
// virtual Clone() and a virtual Raise() that throws a copy of the object's
// own class, so an exception collected in one place can be raised again
// elsewhere.  Texts raised from more than one unit are the S... constants
// below.  Exception objects are not shared between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxObject.h"

namespace kx {

inline constexpr const char* SOutOfMemory = "Out of memory";
inline constexpr const char* SVarArrayBounds = "Variant array bounds error";
// The unit a broken precondition of the function library's routines (text,
// time and UTF-8 helpers) names in its assertion failure.
inline constexpr std::string_view kFunctionLibraryUnit = "KxFunctions";

class Exception : public TKxObject, public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string msg) : FMessage(std::move(msg)) {}

  static const TClassInfo* StaticClass() {
    static const TClassInfo info{"Exception", TKxObject::StaticClass()};
    return &info;
  }
  const TClassInfo* ClassType() const override { return StaticClass(); }
  virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }
  [[noreturn]] virtual void Raise() const { throw Exception(*this); }

  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string msg) { FMessage = std::move(msg); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// What every exception class has alike.  Self is the class being declared,
// Parent the class it refines; Self::kClassName is Self's own identifier
// (class tests and CloneException compare it).  A class that adds nothing is
//   class EFoo : public TExceptionClass<EFoo, Exception> {
//    public:
//     static constexpr const char* kClassName = "EFoo";
//     using TExceptionClass::TExceptionClass;
//   };
template <class Self, class Parent>
class TExceptionClass : public Parent {
 public:
  using Parent::Parent;

  static const TClassInfo* StaticClass() {
    static const TClassInfo info{Self::kClassName, Parent::StaticClass()};
    return &info;
  }
  const TClassInfo* ClassType() const override { return StaticClass(); }
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<Self>(AsSelf()); }
  [[noreturn]] void Raise() const override { throw AsSelf(); }

 private:
  const Self& AsSelf() const { return static_cast<const Self&>(*this); }
};

// Exceptions of the runtime facilities (conversions, variants, assertions,
// lists, streams), raised with fixed texts.
class EConvertError : public TExceptionClass<EConvertError, Exception> {
 public:
  static constexpr const char* kClassName = "EConvertError";
  using TExceptionClass::TExceptionClass;
};
class EVariantError : public TExceptionClass<EVariantError, Exception> {
 public:
  static constexpr const char* kClassName = "EVariantError";
  using TExceptionClass::TExceptionClass;
};
class EAssertionFailed : public TExceptionClass<EAssertionFailed, Exception> {
 public:
  static constexpr const char* kClassName = "EAssertionFailed";
  using TExceptionClass::TExceptionClass;
};
class EListError : public TExceptionClass<EListError, Exception> {
 public:
  static constexpr const char* kClassName = "EListError";
  using TExceptionClass::TExceptionClass;
};
class EStringListError : public TExceptionClass<EStringListError, Exception> {
 public:
  static constexpr const char* kClassName = "EStringListError";
  using TExceptionClass::TExceptionClass;
};
class EOutOfMemory : public TExceptionClass<EOutOfMemory, Exception> {
 public:
  static constexpr const char* kClassName = "EOutOfMemory";
  using TExceptionClass::TExceptionClass;
};
class EIntOverflow : public TExceptionClass<EIntOverflow, Exception> {
 public:
  static constexpr const char* kClassName = "EIntOverflow";
  using TExceptionClass::TExceptionClass;
};
class EStreamError : public TExceptionClass<EStreamError, Exception> {
 public:
  static constexpr const char* kClassName = "EStreamError";
  using TExceptionClass::TExceptionClass;
};

// The engine's base error: a message and an integer code.
class EKxError : public TExceptionClass<EKxError, Exception> {
 public:
  static constexpr const char* kClassName = "EKxError";
  EKxError(int32_t errorCode, std::string msg) : TExceptionClass(std::move(msg)), ErrorCode(errorCode) {}

  int32_t ErrorCode;
};

class ESafeArrayError : public TExceptionClass<ESafeArrayError, Exception> {
 public:
  static constexpr const char* kClassName = "ESafeArrayError";
  // An empty message gives the default text naming the result code.
  ESafeArrayError(int32_t errorCode, std::string msg);

  int32_t ErrorCode;
};
class ESafeArrayCreateError
    : public TExceptionClass<ESafeArrayCreateError, ESafeArrayError> {
 public:
  static constexpr const char* kClassName = "ESafeArrayCreateError";
  using TExceptionClass::TExceptionClass;
};
class ESafeArrayBoundsError
    : public TExceptionClass<ESafeArrayBoundsError, ESafeArrayError> {
 public:
  static constexpr const char* kClassName = "ESafeArrayBoundsError";
  using TExceptionClass::TExceptionClass;
};
class ESafeArrayLockedError
    : public TExceptionClass<ESafeArrayLockedError, ESafeArrayError> {
 public:
  static constexpr const char* kClassName = "ESafeArrayLockedError";
  using TExceptionClass::TExceptionClass;
};

class ArgumentException : public TExceptionClass<ArgumentException, Exception> {
 public:
  static constexpr const char* kClassName = "ArgumentException";
  using TExceptionClass::TExceptionClass;
};
class NotSupportedException
    : public TExceptionClass<NotSupportedException, Exception> {
 public:
  static constexpr const char* kClassName = "NotSupportedException";
  using TExceptionClass::TExceptionClass;
};
class InvalidDataException
    : public TExceptionClass<InvalidDataException, Exception> {
 public:
  static constexpr const char* kClassName = "InvalidDataException";
  using TExceptionClass::TExceptionClass;
};
class InvalidOperationException
    : public TExceptionClass<InvalidOperationException, Exception> {
 public:
  static constexpr const char* kClassName = "InvalidOperationException";
  using TExceptionClass::TExceptionClass;
};
class JSONException : public TExceptionClass<JSONException, Exception> {
 public:
  static constexpr const char* kClassName = "JSONException";
  using TExceptionClass::TExceptionClass;
};
class OperationCanceledException
    : public TExceptionClass<OperationCanceledException, Exception> {
 public:
  static constexpr const char* kClassName = "OperationCanceledException";
  using TExceptionClass::TExceptionClass;
};
class EArgumentException : public TExceptionClass<EArgumentException, Exception> {
 public:
  static constexpr const char* kClassName = "EArgumentException";
  using TExceptionClass::TExceptionClass;
};
class EArgumentOutOfRangeException
    : public TExceptionClass<EArgumentOutOfRangeException, EArgumentException> {
 public:
  static constexpr const char* kClassName = "EArgumentOutOfRangeException";
  using TExceptionClass::TExceptionClass;
};

// Collects several exceptions; owns them.  The message is theirs, joined by
// CR LF in order.
class AggregateException : public TExceptionClass<AggregateException, Exception> {
 public:
  static constexpr const char* kClassName = "AggregateException";
  explicit AggregateException(std::vector<std::unique_ptr<Exception>> inner);
  AggregateException(const AggregateException& other);
  AggregateException(AggregateException&&) = default;

  std::vector<std::unique_ptr<Exception>> InnerExceptions;
};

// A new exception carrying E's message, of E's class when that is one of the
// classes the transport re-raises, else of the base class.  Null for null.
std::unique_ptr<Exception> CloneException(const Exception* e);

// A broken internal precondition: raises EAssertionFailed
// "Assertion failure (<unit>)", naming the unit whose check failed.
[[noreturn]] void AssertionFailure(std::string_view unit);

// Result codes of the variant-array facility: a negative code raises.
int32_t SafeArrayCheck(int32_t code);
[[noreturn]] void SafeArrayRaise(int32_t code);

}  // namespace kx

// Exception classes of the library.
//
// Exception is the base of every error the engine raises: a TKxObject (so
// class tests and CloneException see its class name) and a std::exception
// whose what() is the UTF-8 message.  EKxError adds the integer error code
// that the Python layer reports.  Every class below Exception is declared in
// one form, as a TExceptionClass<Self, Parent, "Self"> descendant, which
// gives it its class info, its parent's constructors, a virtual Clone() and
// a virtual Raise() that throws a copy of the object's own class, so an
// exception collected in one place can be raised again elsewhere.  Texts
// raised from more than one unit are the S... constants below.  Exception
// objects are not shared between threads.
#pragma once

#include <algorithm>
#include <cstddef>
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
inline constexpr const char* SInvalidVariantType = "Invalid variant type";
// The names of the variant's type and of the type asked for.
inline constexpr const char* SCouldNotConvertVariant = "Could not convert variant of type (%s) into type (%s)";
// The text that was read.
inline constexpr const char* SInvalidIntegerValue = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidFloatValue = "'%s' is not a valid floating point value";
inline constexpr const char* SBcdOverflow = "BCD overflow";
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";
// Year, month, day; hour, minute, second, millisecond.
inline constexpr const char* SInvalidDateSpec = "%d-%d-%d is not a valid date specification";
inline constexpr const char* SInvalidTimeSpec = "%d:%d:%d.%d is not a valid time specification";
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

// An exception class's name as a template argument: a string literal.
template <size_t N>
struct TExceptionName {
  constexpr TExceptionName(const char (&text)[N]) { std::copy_n(text, N, Text); }
  char Text[N];
};

// What every exception class has alike.  Self is the class being declared,
// Parent the class it refines and Name Self's own identifier (class tests
// and CloneException compare it).  A class that adds nothing is
//   struct EFoo : TExceptionClass<EFoo, Exception, "EFoo"> {
//     using TExceptionClass::TExceptionClass;
//   };
template <class Self, class Parent, TExceptionName Name>
class TExceptionClass : public Parent {
 public:
  using Parent::Parent;

  static const TClassInfo* StaticClass() {
    static const TClassInfo info{Name.Text, Parent::StaticClass()};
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
struct EConvertError : TExceptionClass<EConvertError, Exception, "EConvertError"> {
  using TExceptionClass::TExceptionClass;
};
struct EVariantError : TExceptionClass<EVariantError, Exception, "EVariantError"> {
  using TExceptionClass::TExceptionClass;
};
struct EAssertionFailed : TExceptionClass<EAssertionFailed, Exception, "EAssertionFailed"> {
  using TExceptionClass::TExceptionClass;
};
struct EListError : TExceptionClass<EListError, Exception, "EListError"> {
  using TExceptionClass::TExceptionClass;
};
struct EStringListError : TExceptionClass<EStringListError, Exception, "EStringListError"> {
  using TExceptionClass::TExceptionClass;
};
struct EOutOfMemory : TExceptionClass<EOutOfMemory, Exception, "EOutOfMemory"> {
  using TExceptionClass::TExceptionClass;
};
struct EIntOverflow : TExceptionClass<EIntOverflow, Exception, "EIntOverflow"> {
  using TExceptionClass::TExceptionClass;
};
struct EStreamError : TExceptionClass<EStreamError, Exception, "EStreamError"> {
  using TExceptionClass::TExceptionClass;
};

// The engine's base error: a message and an integer code.
struct EKxError : TExceptionClass<EKxError, Exception, "EKxError"> {
  EKxError(int32_t errorCode, std::string msg) : TExceptionClass(std::move(msg)), ErrorCode(errorCode) {}

  int32_t ErrorCode;
};

struct ESafeArrayError : TExceptionClass<ESafeArrayError, Exception, "ESafeArrayError"> {
  // An empty message gives the default text naming the result code.
  ESafeArrayError(int32_t errorCode, std::string msg);

  int32_t ErrorCode;
};
struct ESafeArrayCreateError
    : TExceptionClass<ESafeArrayCreateError, ESafeArrayError, "ESafeArrayCreateError"> {
  using TExceptionClass::TExceptionClass;
};
struct ESafeArrayBoundsError
    : TExceptionClass<ESafeArrayBoundsError, ESafeArrayError, "ESafeArrayBoundsError"> {
  using TExceptionClass::TExceptionClass;
};
struct ESafeArrayLockedError
    : TExceptionClass<ESafeArrayLockedError, ESafeArrayError, "ESafeArrayLockedError"> {
  using TExceptionClass::TExceptionClass;
};

struct ArgumentException : TExceptionClass<ArgumentException, Exception, "ArgumentException"> {
  using TExceptionClass::TExceptionClass;
};
struct NotSupportedException : TExceptionClass<NotSupportedException, Exception, "NotSupportedException"> {
  using TExceptionClass::TExceptionClass;
};
struct InvalidDataException : TExceptionClass<InvalidDataException, Exception, "InvalidDataException"> {
  using TExceptionClass::TExceptionClass;
};
struct InvalidOperationException
    : TExceptionClass<InvalidOperationException, Exception, "InvalidOperationException"> {
  using TExceptionClass::TExceptionClass;
};
struct JSONException : TExceptionClass<JSONException, Exception, "JSONException"> {
  using TExceptionClass::TExceptionClass;
};
struct OperationCanceledException
    : TExceptionClass<OperationCanceledException, Exception, "OperationCanceledException"> {
  using TExceptionClass::TExceptionClass;
};
struct EArgumentException : TExceptionClass<EArgumentException, Exception, "EArgumentException"> {
  using TExceptionClass::TExceptionClass;
};
struct EArgumentOutOfRangeException
    : TExceptionClass<EArgumentOutOfRangeException, EArgumentException, "EArgumentOutOfRangeException"> {
  using TExceptionClass::TExceptionClass;
};

// Collects several exceptions; owns them.  The message is theirs, joined by
// CR LF in order.
struct AggregateException : TExceptionClass<AggregateException, Exception, "AggregateException"> {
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

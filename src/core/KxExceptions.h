// Exception classes of the library.
//
// Exception is the base of every error the engine raises: a TKxObject (so
// class tests and CloneException see its class name) and a std::exception
// whose what() is the UTF-8 message.  EKxError adds the integer error code
// that the Python layer reports.  Each class is declared with
// KX_DECLARE_EXCEPTION, which gives it its class info, a virtual Clone() and
// a virtual Raise() that throws a copy of the object's own class, so an
// exception collected in one place can be raised again elsewhere.
// Exception objects are not shared between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxObject.h"

#define KX_DECLARE_EXCEPTION(Name, ParentClass)                                  \
  KX_DECLARE_CLASS(Name, ParentClass)                                            \
  std::unique_ptr<::kx::Exception> Clone() const override {                      \
    return std::make_unique<Name>(*this);                                        \
  }                                                                              \
  [[noreturn]] void Raise() const override { throw Name(*this); }

namespace kx {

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

// Exceptions of the runtime facilities (conversions, variants, assertions,
// lists) that several Parts raise with fixed texts.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EConvertError, Exception)
};
class EVariantError : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EVariantError, Exception)
};
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EAssertionFailed, Exception)
};
class EListError : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EListError, Exception)
};
class EStringListError : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EStringListError, Exception)
};
class EOutOfMemory : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EOutOfMemory, Exception)
};
class EIntOverflow : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EIntOverflow, Exception)
};
class EStreamError : public Exception {
 public:
  using Exception::Exception;
  KX_DECLARE_EXCEPTION(EStreamError, Exception)
};

// The engine's base error: a message and an integer code.
class EKxError : public Exception {
 public:
  EKxError(int32_t errorCode, std::string msg) : Exception(std::move(msg)), ErrorCode(errorCode) {}
  KX_DECLARE_EXCEPTION(EKxError, Exception)

  int32_t ErrorCode;
};

class ESafeArrayError : public Exception {
 public:
  // An empty message gives the default text naming the result code.
  ESafeArrayError(int32_t errorCode, std::string msg);
  KX_DECLARE_EXCEPTION(ESafeArrayError, Exception)

  int32_t ErrorCode;
};
class ESafeArrayCreateError : public ESafeArrayError {
 public:
  using ESafeArrayError::ESafeArrayError;
  KX_DECLARE_EXCEPTION(ESafeArrayCreateError, ESafeArrayError)
};
class ESafeArrayBoundsError : public ESafeArrayError {
 public:
  using ESafeArrayError::ESafeArrayError;
  KX_DECLARE_EXCEPTION(ESafeArrayBoundsError, ESafeArrayError)
};
class ESafeArrayLockedError : public ESafeArrayError {
 public:
  using ESafeArrayError::ESafeArrayError;
  KX_DECLARE_EXCEPTION(ESafeArrayLockedError, ESafeArrayError)
};

#define KX_SIMPLE_EXCEPTION(Name, ParentClass)   \
  class Name : public ParentClass {              \
   public:                                       \
    using ParentClass::ParentClass;              \
    KX_DECLARE_EXCEPTION(Name, ParentClass)      \
  };

KX_SIMPLE_EXCEPTION(ArgumentException, Exception)
KX_SIMPLE_EXCEPTION(NotSupportedException, Exception)
KX_SIMPLE_EXCEPTION(InvalidDataException, Exception)
KX_SIMPLE_EXCEPTION(InvalidOperationException, Exception)
KX_SIMPLE_EXCEPTION(JSONException, Exception)
KX_SIMPLE_EXCEPTION(OperationCanceledException, Exception)
KX_SIMPLE_EXCEPTION(EArgumentException, Exception)
KX_SIMPLE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)

// Collects several exceptions; owns them.  The message is theirs, joined by
// CR LF in order.
class AggregateException : public Exception {
 public:
  explicit AggregateException(std::vector<std::unique_ptr<Exception>> inner);
  AggregateException(const AggregateException& other);
  AggregateException(AggregateException&&) = default;
  KX_DECLARE_EXCEPTION(AggregateException, Exception)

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

/*
 * Checks how exception objects carry a message, a numeric code and a class, and how these survive
 * copying and throwing through a base Exception pointer. Three routes make a second object:
 * Raise() throws one, Clone() returns one, and CloneException() builds one with a narrower choice
 * of class. The safe-array helpers turn a failing result code into an exception class and message.
 * The last test takes a table of classes through all the virtual behaviour at once, and no test
 * depends on another.
 */
#include "core/KxExceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>
#include <vector>

#include "core/KxStreams.h"

namespace kx {
namespace {

TEST(Exceptions, KxErrorCarriesCodeAndMessage) {
  EKxError e(1017, "invalid username/password");
  EXPECT_EQ(e.ErrorCode, 1017);
  EXPECT_EQ(e.Message(), "invalid username/password");
  EXPECT_STREQ(e.what(), "invalid username/password");
  EXPECT_STREQ(e.ClassName(), "EKxError");
}

TEST(Exceptions, RaiseKeepsDynamicClass) {
  // Held through the base type on purpose. A plain throw of *stored would copy only the Exception
  // part, and the EKxError handler below would not match.
  std::unique_ptr<Exception> stored = std::make_unique<EKxError>(5, "x");
  try {
    stored->Raise();
  } catch (const EKxError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    return;
  }
  // Reached only if Raise() returns, since the handler leaves the test.
  FAIL();
}

TEST(Exceptions, AggregateJoinsAndOwns) {
  std::vector<std::unique_ptr<Exception>> inner;
  inner.push_back(std::make_unique<Exception>("a"));
  inner.push_back(std::make_unique<OperationCanceledException>("b"));
  // The vector is moved in, so the aggregate now owns the inner exceptions and inner must not be
  // read again. Messages are joined with CR LF between them and none at the end; an empty list
  // gives an empty message.
  AggregateException agg(std::move(inner));
  EXPECT_EQ(agg.Message(), "a\r\nb");
  ASSERT_EQ(agg.InnerExceptions.size(), 2u);
  // A vector of unique_ptr cannot be copied member by member, so the copy needs inner objects of
  // its own. The check below shows that they keep their derived class.
  AggregateException copy(agg);
  EXPECT_STREQ(copy.InnerExceptions[1]->ClassName(), "OperationCanceledException");
  EXPECT_EQ(AggregateException({}).Message(), "");
}

TEST(Exceptions, CloneByClassName) {
  OperationCanceledException canceled("stop");
  auto c = CloneException(&canceled);
  EXPECT_STREQ(c->ClassName(), "OperationCanceledException");
  EXPECT_EQ(c->Message(), "stop");
  // CloneException() does not keep this class: the result is a plain Exception with the message
  // but without the code 3. The Clone() method, tested at the end, keeps both.
  EKxError other(3, "other");
  auto b = CloneException(&other);
  EXPECT_STREQ(b->ClassName(), "Exception");
  EXPECT_EQ(b->Message(), "other");
  EXPECT_EQ(CloneException(nullptr), nullptr);
}

TEST(Exceptions, SafeArray) {
  // Codes of 0 and above are handed back unchanged. A failure code has its top bit set, so it is
  // negative as int32_t and raises.
  EXPECT_EQ(SafeArrayCheck(0), 0);
  EXPECT_EQ(SafeArrayCheck(1), 1);
  try {
    SafeArrayCheck(static_cast<int32_t>(0x8002000B));
    FAIL();
  } catch (const ESafeArrayBoundsError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode), 0x8002000Bu);
    EXPECT_EQ(e.Message(), "Variant array bounds error");
  }
  EXPECT_THROW(SafeArrayRaise(static_cast<int32_t>(0x8002000D)), ESafeArrayLockedError);
  try {
    SafeArrayRaise(static_cast<int32_t>(0x80004005));
    FAIL() << "SafeArrayRaise returned";
  } catch (const ESafeArrayError& e) {
    // The handler also accepts derived classes, so the name is compared to prove that a code with
    // no class of its own gives exactly the base class. Its message ends with the code as eight
    // hex digits.
    EXPECT_STREQ(e.ClassName(), "ESafeArrayError");
    EXPECT_EQ(e.Message(), "Unexpected variant or safe array error: 80004005");
  }
}

// Every class: its own name and its parent's in the class chain, and
// Clone() and Raise() keep its C++ class, its message and its code.
TEST(Exceptions, EveryClassKeepsItsClassThroughCloneAndRaise) {
  struct Row {
    std::unique_ptr<Exception> e;
    const char* name;
    const char* parent;
  };
  std::vector<std::unique_ptr<Exception>> none;
  // A plain array builds each Row in place. A std::vector<Row> filled from the same list would
  // have to copy the rows, which unique_ptr forbids.
  Row rows[] = {
      {std::make_unique<Exception>("m"), "Exception", "TObject"},
      {std::make_unique<EConvertError>("m"), "EConvertError", "Exception"},
      {std::make_unique<EVariantError>("m"), "EVariantError", "Exception"},
      {std::make_unique<EAssertionFailed>("m"), "EAssertionFailed", "Exception"},
      {std::make_unique<EListError>("m"), "EListError", "Exception"},
      {std::make_unique<EStringListError>("m"), "EStringListError", "Exception"},
      {std::make_unique<EOutOfMemory>("m"), "EOutOfMemory", "Exception"},
      {std::make_unique<EIntOverflow>("m"), "EIntOverflow", "Exception"},
      {std::make_unique<EStreamError>("m"), "EStreamError", "Exception"},
      {std::make_unique<EReadError>("m"), "EReadError", "EStreamError"},
      {std::make_unique<EWriteError>("m"), "EWriteError", "EStreamError"},
      {std::make_unique<EFOpenError>("m"), "EFOpenError", "EStreamError"},
      {std::make_unique<EFCreateError>("m"), "EFCreateError", "EStreamError"},
      {std::make_unique<EKxError>(7, "m"), "EKxError", "Exception"},
      {std::make_unique<ESafeArrayError>(7, "m"), "ESafeArrayError", "Exception"},
      {std::make_unique<ESafeArrayCreateError>(7, "m"), "ESafeArrayCreateError", "ESafeArrayError"},
      {std::make_unique<ESafeArrayBoundsError>(7, "m"), "ESafeArrayBoundsError", "ESafeArrayError"},
      {std::make_unique<ESafeArrayLockedError>(7, "m"), "ESafeArrayLockedError", "ESafeArrayError"},
      {std::make_unique<ArgumentException>("m"), "ArgumentException", "Exception"},
      {std::make_unique<NotSupportedException>("m"), "NotSupportedException", "Exception"},
      {std::make_unique<InvalidDataException>("m"), "InvalidDataException", "Exception"},
      {std::make_unique<InvalidOperationException>("m"), "InvalidOperationException", "Exception"},
      {std::make_unique<JSONException>("m"), "JSONException", "Exception"},
      {std::make_unique<OperationCanceledException>("m"), "OperationCanceledException", "Exception"},
      {std::make_unique<EArgumentException>("m"), "EArgumentException", "Exception"},
      {std::make_unique<EArgumentOutOfRangeException>("m"), "EArgumentOutOfRangeException",
       "EArgumentException"},
      {std::make_unique<AggregateException>(std::move(none)), "AggregateException", "Exception"},
  };
  // Gives -1 for classes that carry no code, so one comparison serves every row. The second cast
  // also matches the three classes derived from ESafeArrayError.
  auto code = [](const Exception& e) {
    if (auto* k = dynamic_cast<const EKxError*>(&e)) return k->ErrorCode;
    if (auto* a = dynamic_cast<const ESafeArrayError*>(&e)) return a->ErrorCode;
    return -1;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Exception& e = *row.e;
    EXPECT_STREQ(e.ClassName(), row.name);
    // Stops the test here, because the next line dereferences Parent.
    ASSERT_NE(e.ClassType()->Parent, nullptr);
    EXPECT_STREQ(e.ClassType()->Parent->Name, row.parent);
    const std::unique_ptr<Exception> clone = e.Clone();
    const Exception& copy = *clone;
    // Compares the C++ types, which ClassName() alone would not prove. typeid on a reference to a
    // polymorphic class gives the type of the object itself.
    EXPECT_EQ(typeid(copy), typeid(e));
    EXPECT_EQ(clone->Message(), e.Message());
    EXPECT_EQ(code(*clone), code(e));
    try {
      e.Raise();
      FAIL() << "Raise returned";
    } catch (const Exception& raised) {
      EXPECT_EQ(typeid(raised), typeid(e));
      EXPECT_EQ(raised.Message(), e.Message());
      EXPECT_EQ(code(raised), code(e));
    }
  }
  // Inherited constructors: a default-constructed class has no message.
  EXPECT_EQ(EConvertError().Message(), "");
  EXPECT_EQ(EReadError().Message(), "");
}

}  // namespace
}  // namespace kx

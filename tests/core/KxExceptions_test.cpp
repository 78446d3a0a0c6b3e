#include "core/KxExceptions.h"

#include <gtest/gtest.h>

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
  std::unique_ptr<Exception> stored = std::make_unique<EKxError>(5, "x");
  try {
    stored->Raise();
  } catch (const EKxError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    return;
  }
  FAIL();
}

TEST(Exceptions, AggregateJoinsAndOwns) {
  std::vector<std::unique_ptr<Exception>> inner;
  inner.push_back(std::make_unique<Exception>("a"));
  inner.push_back(std::make_unique<OperationCanceledException>("b"));
  AggregateException agg(std::move(inner));
  EXPECT_EQ(agg.Message(), "a\r\nb");
  ASSERT_EQ(agg.InnerExceptions.size(), 2u);
  AggregateException copy(agg);
  EXPECT_STREQ(copy.InnerExceptions[1]->ClassName(), "OperationCanceledException");
  EXPECT_EQ(AggregateException({}).Message(), "");
}

TEST(Exceptions, CloneByClassName) {
  OperationCanceledException canceled("stop");
  auto c = CloneException(&canceled);
  EXPECT_STREQ(c->ClassName(), "OperationCanceledException");
  EXPECT_EQ(c->Message(), "stop");
  EKxError other(3, "other");
  auto b = CloneException(&other);
  EXPECT_STREQ(b->ClassName(), "Exception");
  EXPECT_EQ(b->Message(), "other");
  EXPECT_EQ(CloneException(nullptr), nullptr);
}

TEST(Exceptions, SafeArray) {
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
  } catch (const ESafeArrayError& e) {
    EXPECT_EQ(e.Message(), "Unexpected variant or safe array error: 80004005");
  }
}

}  // namespace
}  // namespace kx

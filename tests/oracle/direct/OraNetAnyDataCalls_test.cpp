// The ANYDATA routines of the function table against the small schema of
// NetObjectTypes.h: what each gives back, what the value keeps of the
// caller's, and the statuses of what they refuse.  NUMBER 123 is C2 02 18
// (exponent byte 0xC1 + 1, base-100 digits 1 and 23, each plus one).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "NetObjectCallsFixture.h"
#include "NetObjectTypes.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx {
namespace {

using test::ToHex;

constexpr uint16_t kTcNumber = 2;
constexpr uint16_t kTcVarchar2 = 9;
constexpr uint16_t kTcObject = 108;

struct TAnyCallsFixture : test::TObjectCallsFixture {
  TAnyCallsFixture() : TObjectCallsFixture(new test::TOpaqueTypeSource) {}
  ~TAnyCallsFixture() {
    for (void* made : Made) DirectOCIObjectFree(Env, Err, made, 0);
  }
  // A new ANYDATA value (freed with the fixture), or into an existing one.
  int32_t Convert(void*& any, uint16_t typeCode, void* type, void* value, uint32_t length, int16_t indicator = 0) {
    const bool fresh = any == nullptr;
    const int32_t status =
        DirectOCIAnyDataConvert(Context, Err, typeCode, type, 10, &indicator, value, length, &any);
    if (fresh && any) Made.push_back(any);
    return status;
  }
  std::vector<void*> Made;
};

TEST(NetAnyDataCallsTest, NumberContentsAreCopiedAndHandedBackAsTheirBytes) {
  TAnyCallsFixture f;
  uint8_t number[22] = {3, 0xC2, 0x02, 0x18};
  void* any = nullptr;
  ASSERT_EQ(f.Convert(any, kTcNumber, nullptr, number, 22), OCI_SUCCESS) << f.Error.Message;
  ASSERT_NE(any, nullptr);
  std::memset(number, 0, sizeof number);
  EXPECT_EQ(TNetHandle::HandleAs<TNetObjectValue>(any)->GetOwnIndicator(), 0);

  uint16_t code = 0;
  void* type = reinterpret_cast<void*>(1);
  ASSERT_EQ(DirectOCIAnyDataGetType(f.Context, f.Err, any, &code, &type), OCI_SUCCESS);
  EXPECT_EQ(code, kTcNumber);
  EXPECT_EQ(type, nullptr);

  int16_t own = 5;
  int16_t* indicator = &own;
  void* value = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(DirectOCIAnyDataAccess(f.Context, f.Err, any, kTcNumber, nullptr, &indicator, &value, &length),
            OCI_SUCCESS);
  EXPECT_EQ(length, 22u);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(static_cast<uint8_t*>(value), 4)), "03c20218");
  // A scalar has no indicator of its own: the caller's stays.
  EXPECT_EQ(indicator, &own);

  // Refilled in place with other contents.
  void* same = any;
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e";
  void* string = nullptr;
  ASSERT_EQ(DirectOCIStringAssignText(f.Env, f.Err, text.data(), static_cast<uint32_t>(text.size()), &string),
            OCI_SUCCESS);
  ASSERT_EQ(f.Convert(any, kTcVarchar2, nullptr, string, static_cast<uint32_t>(text.size())), OCI_SUCCESS);
  EXPECT_EQ(any, same);
  // The caller's string is its own still: the value holds a copy.
  DirectOCIObjectFree(f.Env, f.Err, string, 0);
  ASSERT_EQ(DirectOCIAnyDataAccess(f.Context, f.Err, any, kTcVarchar2, nullptr, &indicator, &value, &length),
            OCI_SUCCESS);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(DirectOCIStringPtr(f.Env, value)), DirectOCIStringSize(f.Env, value)),
            text);
}

TEST(NetAnyDataCallsTest, ObjectContentsAreACopyWithTheirOwnIndicator) {
  TAnyCallsFixture f;
  void* pointType = f.Type("HR", "POINT");
  void* point = nullptr;
  ASSERT_EQ(DirectOCIObjectNew(f.Env, f.Err, f.Context, kTcObject, pointType, nullptr, 10, 0, &point), OCI_SUCCESS);
  auto* source = TNetHandle::HandleAs<TNetObjectInstance>(point);
  uint8_t number[22] = {3, 0xC2, 0x02, 0x18};
  std::memcpy(source->GetAttrValue(0), number, sizeof number);
  source->SetAttrIndicatorValue(0, 0);
  source->SetOwnIndicator(0);

  // Without a type the value brings its own.
  void* any = nullptr;
  ASSERT_EQ(f.Convert(any, kTcObject, nullptr, point, 0), OCI_SUCCESS) << f.Error.Message;
  DirectOCIObjectFree(f.Env, f.Err, point, 0);

  uint16_t code = 0;
  void* type = nullptr;
  ASSERT_EQ(DirectOCIAnyDataGetType(f.Context, f.Err, any, &code, &type), OCI_SUCCESS);
  EXPECT_EQ(code, kTcObject);
  EXPECT_EQ(type, pointType);
  int16_t* indicator = nullptr;
  void* value = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(DirectOCIAnyDataAccess(f.Context, f.Err, any, kTcObject, type, &indicator, &value, &length),
            OCI_SUCCESS);
  auto* contents = TNetHandle::HandleAs<TNetObjectInstance>(value);
  ASSERT_NE(contents, nullptr);
  EXPECT_EQ(indicator, contents->OwnIndicatorPtr());
  EXPECT_EQ(*indicator, 0);
  EXPECT_EQ(contents->GetAttrIndicatorValue(0), 0);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(contents->GetAttrValue(0), 4)), "03c20218");
  EXPECT_EQ(contents->GetAttrIndicatorValue(1), -1);
}

// A REF's contents are its bytes: kept through an image, and read back as
// a REF value of the contents' type.
TEST(NetAnyDataCallsTest, RefContentsAreTheirBytes) {
  TAnyCallsFixture f;
  auto* pointType = TNetHandle::HandleAs<TNetTypeDescriptor>(f.Type("HR", "POINT"));
  TNetRefValue given(&f.Session.Environment, pointType, 10);
  given.Init();
  given.SetRefBytes(TBytes{0x00, 0x22, 0x02, 0x08, 0xAB, 0xCD});
  given.SetOwnIndicator(0);
  void* any = nullptr;
  ASSERT_EQ(f.Convert(any, 110, pointType->AsHandle(), given.AsHandle(), 0), OCI_SUCCESS) << f.Error.Message;
  auto* anyType = f.Session.Context.LoadTypeByName("SYS", "ANYDATA");
  const TBytes image = anyType->Pickle(*TNetHandle::HandleAs<TNetObjectValue>(any));
  std::unique_ptr<TNetObjectValue> back = anyType->CreateValue(&f.Session.Environment, 10);
  anyType->Unpickle(image, *back);
  for (void* value : {any, back->AsHandle()}) {
    uint16_t code = 0;
    void* type = nullptr;
    ASSERT_EQ(DirectOCIAnyDataGetType(f.Context, f.Err, value, &code, &type), OCI_SUCCESS) << f.Error.Message;
    EXPECT_EQ(code, 110);
    EXPECT_EQ(type, pointType->AsHandle());
    int16_t* indicator = nullptr;
    void* contents = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(DirectOCIAnyDataAccess(f.Context, f.Err, value, code, type, &indicator, &contents, &length),
              OCI_SUCCESS);
    auto* ref = dynamic_cast<TNetRefValue*>(TNetHandle::FromHandle(contents));
    ASSERT_NE(ref, nullptr);
    EXPECT_NE(ref, &given);
    EXPECT_EQ(ToHex(ref->RefBytes), "00220208abcd");
    EXPECT_EQ(ref->Type(), pointType);
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(*indicator, 0);
  }
}

TEST(NetAnyDataCallsTest, NullContentsKeepTheirKindAndHaveNoValue) {
  TAnyCallsFixture f;
  void* any = nullptr;
  ASSERT_EQ(f.Convert(any, kTcNumber, nullptr, nullptr, 22, -1), OCI_SUCCESS);
  uint16_t code = 0;
  void* type = nullptr;
  ASSERT_EQ(DirectOCIAnyDataGetType(f.Context, f.Err, any, &code, &type), OCI_SUCCESS);
  EXPECT_EQ(code, kTcNumber);
  void* value = reinterpret_cast<void*>(1);
  int16_t own = 0;
  int16_t* indicator = &own;
  uint32_t length = 0;
  ASSERT_EQ(DirectOCIAnyDataAccess(f.Context, f.Err, any, kTcNumber, nullptr, &indicator, &value, &length),
            OCI_SUCCESS);
  EXPECT_EQ(value, nullptr);
  EXPECT_TRUE(TNetHandle::HandleAs<TNetAnyDataValue>(any)->Stored.empty());
}

TEST(NetAnyDataCallsTest, WhatTheRoutinesRefuse) {
  TAnyCallsFixture f;
  uint8_t number[22] = {3, 0xC2, 0x02, 0x18};
  void* any = nullptr;
  ASSERT_EQ(f.Convert(any, kTcNumber, nullptr, number, 22), OCI_SUCCESS);
  // Contents read as another type: the server's ORA-22626.
  void* value = nullptr;
  int16_t* indicator = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(DirectOCIAnyDataAccess(f.Context, f.Err, any, kTcVarchar2, nullptr, &indicator, &value, &length),
            OCI_ERROR);
  EXPECT_EQ(f.Error.Code, 22626);
  EXPECT_EQ(value, nullptr);
  // Object contents with neither a type nor a value that has one.
  void* other = nullptr;
  EXPECT_EQ(f.Convert(other, kTcObject, nullptr, nullptr, 0), OCI_ERROR);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(f.Error.Code, 22626);
  // A handle that is no ANYDATA value.
  void* pointType = f.Type("HR", "POINT");
  void* point = nullptr;
  ASSERT_EQ(DirectOCIObjectNew(f.Env, f.Err, f.Context, kTcObject, pointType, nullptr, 10, 0, &point), OCI_SUCCESS);
  uint16_t code = 7;
  void* type = nullptr;
  EXPECT_EQ(DirectOCIAnyDataGetType(f.Context, f.Err, point, &code, &type), OCI_INVALID_HANDLE);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(DirectOCIAnyDataAccess(f.Context, f.Err, point, kTcNumber, nullptr, &indicator, &value, &length),
            OCI_INVALID_HANDLE);
  void* notAny = point;
  EXPECT_EQ(f.Convert(notAny, kTcNumber, nullptr, number, 22), OCI_ERROR);
  DirectOCIObjectFree(f.Env, f.Err, point, 0);
  // An ANYDATA value without contents: type code 0 and no type.
  auto* anyType = f.Session.Context.LoadTypeByName("SYS", "ANYDATA");
  std::unique_ptr<TNetObjectValue> empty = anyType->CreateValue(&f.Session.Environment, 10);
  type = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectOCIAnyDataGetType(f.Context, f.Err, empty->AsHandle(), &code, &type), OCI_SUCCESS);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(type, nullptr);
}

}  // namespace
}  // namespace kx

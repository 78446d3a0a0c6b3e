// The object, collection, type and string routines of the function table:
// what each returns and leaves in the values, against the small schema of
// NetObjectTypes.h.  Expected images are written by hand from the image
// layout as in OraNetObjects_test.cpp (NUMBER 123 is C2 02 18).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "NetObjectCallsFixture.h"
#include "NetObjectTypes.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx {
namespace {

using test::FromHex;
using test::ToHex;
namespace sh = test::shape;

struct TCallsFixture : test::TObjectCallsFixture {
  TCallsFixture() : TObjectCallsFixture(new test::TFakeTypeSource) {
    // A flat type of its own: N NUMBER, S VARCHAR2(30); final, so that its
    // image carries the OID 60 61 .. 6F.
    Source->Types["HR.FLAT"] = {test::TypeOid(0x60),
                                test::TypeShape({sh::kNumber, 0, 0, sh::kVarchar2, 0, 30, 1, 0x03, 0x69, sh::kEnd},
                                                false),
                                {{"N", "", "", "", ""}, {"S", "", "", "", ""}},
                                {}};
    Source->Types["HR.NUMS"] = {test::TypeOid(0x70),
                                test::TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 3, 3, sh::kEnd, sh::kNumber,
                                                 0, 0}),
                                {},
                                {}};
    Source->Types["HR.NAMES"] = {test::TypeOid(0x80),
                                 test::TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 0, 2, sh::kEnd, sh::kVarchar2,
                                                  0, 20, 1, 0x03, 0x69}),
                                 {},
                                 {}};
  }

  void* New(void* type, uint16_t typeCode = 108) {
    void* instance = nullptr;
    EXPECT_EQ(DirectOCIObjectNew(Env, Err, Context, typeCode, type, nullptr, 10, 0, &instance), OCI_SUCCESS);
    return instance;
  }
  void* Text(const std::string& text) {
    void* string = nullptr;
    EXPECT_EQ(DirectOCIStringAssignText(Env, Err, text.data(), static_cast<uint32_t>(text.size()), &string),
              OCI_SUCCESS);
    return string;
  }
};

int32_t SetAttr(TCallsFixture& f, void* instance, const char* name, int16_t isNull, const void* value) {
  const void* names[] = {name};
  const uint32_t lengths[] = {static_cast<uint32_t>(std::strlen(name))};
  return DirectOCIObjectSetAttr(f.Env, f.Err, instance, nullptr, nullptr, names, lengths, 1, nullptr, 0, isNull,
                                nullptr, value);
}

int32_t GetAttr(TCallsFixture& f, void* instance, const char* name, int16_t& isNull, void*& value) {
  const void* names[] = {name};
  const uint32_t lengths[] = {static_cast<uint32_t>(std::strlen(name))};
  void* nullStruct = nullptr;
  void* type = nullptr;
  return DirectOCIObjectGetAttr(f.Env, f.Err, instance, nullptr, nullptr, names, lengths, 1, nullptr, 0, &isNull,
                                &nullStruct, &value, &type);
}

TEST(NetObjectCallsTest, AttributesAreSetAndReadByName) {
  TCallsFixture f;
  void* type = f.Type("HR", "FLAT");
  void* instance = f.New(type);
  ASSERT_NE(instance, nullptr);
  uint8_t number[22] = {3, 0xC2, 0x02, 0x18};
  EXPECT_EQ(SetAttr(f, instance, "N", 0, number), OCI_SUCCESS);
  void* text = f.Text("abc");
  EXPECT_EQ(SetAttr(f, instance, "S", 0, text), OCI_SUCCESS);
  // The attribute holds a copy of the caller's string.
  void* other = text;
  EXPECT_EQ(DirectOCIStringAssignText(f.Env, f.Err, "zz", 2, &other), OCI_SUCCESS);
  EXPECT_EQ(other, text);

  int16_t isNull = -5;
  void* value = nullptr;
  EXPECT_EQ(GetAttr(f, instance, "N", isNull, value), OCI_SUCCESS);
  EXPECT_EQ(isNull, 0);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(static_cast<uint8_t*>(value), 4)), "03c20218");
  EXPECT_EQ(GetAttr(f, instance, "S", isNull, value), OCI_SUCCESS);
  void* held = nullptr;
  std::memcpy(&held, value, sizeof held);
  EXPECT_NE(held, text);
  EXPECT_EQ(std::string(static_cast<char*>(DirectOCIStringPtr(f.Env, held)), DirectOCIStringSize(f.Env, held)),
            "abc");

  // A name the type lacks: OCI_ERROR, nothing recorded.
  f.Error.SetError(0, "");
  EXPECT_EQ(GetAttr(f, instance, "n", isNull, value), OCI_ERROR);
  EXPECT_EQ(SetAttr(f, instance, "Q", 0, number), OCI_ERROR);
  EXPECT_EQ(f.Error.Code, 0);

  // The instance's image: prefix with the OID, then the two entries.
  auto* descriptor = TNetHandle::HandleAs<TNetTypeDescriptor>(type);
  EXPECT_EQ(ToHex(descriptor->Pickle(*TNetHandle::HandleAs<TNetObjectValue>(instance))),
            "8001fe00000021" "1105606162636465666768696a6b6c6d6e6f" "03c20218" "03616263");
  // Null again, the attribute writes FF.
  EXPECT_EQ(SetAttr(f, instance, "N", -1, nullptr), OCI_SUCCESS);
  EXPECT_EQ(ToHex(descriptor->Pickle(*TNetHandle::HandleAs<TNetObjectValue>(instance))).substr(50), "ff03616263");

  void* indicators = nullptr;
  EXPECT_EQ(DirectOCIObjectGetInd(f.Env, f.Err, instance, &indicators), OCI_SUCCESS);
  EXPECT_EQ(static_cast<int16_t*>(indicators)[1], -1);
  EXPECT_EQ(static_cast<int16_t*>(indicators)[2], 0);
  EXPECT_EQ(DirectOCIObjectGetValueDirect(f.Env, f.Err, instance),
            TNetHandle::HandleAs<TNetObjectInstance>(instance)->Storage.data());
  EXPECT_EQ(DirectOCIObjectFree(f.Env, f.Err, instance, 0), OCI_SUCCESS);
  EXPECT_EQ(DirectOCIObjectFree(f.Env, f.Err, text, 0), OCI_SUCCESS);
}

TEST(NetObjectCallsTest, ObjectNewMakesStringsValuesAndNoAnyData) {
  TCallsFixture f;
  void* string = f.New(nullptr, 1);
  ASSERT_NE(dynamic_cast<TNetStringValue*>(TNetHandle::FromHandle(string)), nullptr);
  DirectOCIObjectFree(f.Env, f.Err, string, 0);
  test::TObjectSession s;
  auto anydata = test::MakeType(&s.Context, "SYS", "ANYDATA",
                                test::TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedOpaque, sh::kEnd}, true, 1, true));
  EXPECT_EQ(f.New(anydata->AsHandle(), 58), nullptr);
  void* nums = f.New(f.Type("HR", "NUMS"), 122);
  EXPECT_EQ(DirectOCIObjectGetValueDirect(f.Env, f.Err, nums), nums);
  DirectOCIObjectFree(f.Env, f.Err, nums, 0);
}

TEST(NetObjectCallsTest, CollectionRoutinesKeepToTheirBounds) {
  TCallsFixture f;
  void* nums = f.New(f.Type("HR", "NUMS"), 122);
  uint8_t one[22] = {2, 0xC1, 0x02};
  int16_t present = 0;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(DirectOCICollAppend(f.Env, f.Err, one, &present, nums), OCI_SUCCESS);
  EXPECT_EQ(DirectOCICollAppend(f.Env, f.Err, one, &present, nums), OCI_ERROR);
  int32_t size = 0;
  EXPECT_EQ(DirectOCICollSize(f.Env, f.Err, nums, &size), OCI_SUCCESS);
  EXPECT_EQ(size, 3);
  int32_t exists = 0;
  void* element = nullptr;
  void* indicator = nullptr;
  EXPECT_EQ(DirectOCICollGetElem(f.Env, f.Err, nums, 2, &exists, &element, &indicator), OCI_SUCCESS);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(*static_cast<int16_t*>(indicator), 0);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(static_cast<uint8_t*>(element), 3)), "02c102");
  EXPECT_EQ(DirectOCICollGetElem(f.Env, f.Err, nums, 3, &exists, &element, &indicator), OCI_SUCCESS);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(element, nullptr);
  EXPECT_EQ(indicator, nullptr);
  uint8_t two[22] = {2, 0xC1, 0x03};
  int16_t absent = -1;
  EXPECT_EQ(DirectOCICollAssignElem(f.Env, f.Err, 1, two, &absent, nums), OCI_SUCCESS);
  EXPECT_EQ(DirectOCICollAssignElem(f.Env, f.Err, 3, two, &present, nums), OCI_ERROR);
  // 7 + 3 + 1 + 3 + 1 + 3 = 18.
  auto* descriptor = TNetHandle::HandleAs<TNetObjectValue>(nums)->Type();
  EXPECT_EQ(ToHex(descriptor->Pickle(*TNetHandle::HandleAs<TNetObjectValue>(nums))),
            "8801fe00000012" "010100" "03" "02c102" "ff" "02c102");
  EXPECT_EQ(DirectOCICollTrim(f.Env, f.Err, 4, nums), OCI_ERROR);
  DirectOCICollSize(f.Env, f.Err, nums, &size);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(DirectOCICollTrim(f.Env, f.Err, 1, nums), OCI_SUCCESS);
  DirectOCICollSize(f.Env, f.Err, nums, &size);
  EXPECT_EQ(size, 2);
  void* copy = f.New(f.Type("HR", "NUMS"), 122);
  EXPECT_EQ(DirectOCICollAssign(f.Env, f.Err, nums, copy), OCI_SUCCESS);
  EXPECT_EQ(DirectOCITableSize(f.Env, f.Err, copy, &size), OCI_SUCCESS);
  EXPECT_EQ(size, 2);
  DirectOCIObjectFree(f.Env, f.Err, copy, 0);
  DirectOCIObjectFree(f.Env, f.Err, nums, 0);
}

TEST(NetObjectCallsTest, TableNextAndDeleteWalkANestedTable) {
  TCallsFixture f;
  void* names = f.New(f.Type("HR", "NAMES"), 122);
  int32_t next = -7, exists = -7;
  EXPECT_EQ(DirectOCITableNext(f.Env, f.Err, 4, names, &next, &exists), OCI_SUCCESS);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(next, 4);
  int16_t present = 0;
  for (const char* text : {"a", "b", "c"}) {
    void* string = f.Text(text);
    EXPECT_EQ(DirectOCICollAppend(f.Env, f.Err, string, &present, names), OCI_SUCCESS);
    DirectOCIObjectFree(f.Env, f.Err, string, 0);
  }
  struct TCase {
    int32_t Index, Next, Exists;
  } const cases[] = {{0, 1, 1}, {1, 2, 1}, {2, 2, 0}};
  for (const TCase& c : cases) {
    EXPECT_EQ(DirectOCITableNext(f.Env, f.Err, c.Index, names, &next, &exists), OCI_SUCCESS);
    EXPECT_EQ(next, c.Next) << c.Index;
    EXPECT_EQ(exists, c.Exists) << c.Index;
  }
  EXPECT_EQ(DirectOCITableDelete(f.Env, f.Err, 0, names), OCI_SUCCESS);
  void* element = nullptr;
  void* indicator = nullptr;
  EXPECT_EQ(DirectOCICollGetElem(f.Env, f.Err, names, 0, &exists, &element, &indicator), OCI_SUCCESS);
  void* string = nullptr;
  std::memcpy(&string, element, sizeof string);
  EXPECT_EQ(std::string(static_cast<char*>(DirectOCIStringPtr(f.Env, string)), DirectOCIStringSize(f.Env, string)),
            "b");
  DirectOCIObjectFree(f.Env, f.Err, names, 0);
}

TEST(NetObjectCallsTest, TypeByNameReportsAMissingTypeAsAStatus) {
  TCallsFixture f;
  void* type = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectOCITypeByName(f.Env, f.Err, f.Context, "HR", 2, "GONE", 4, nullptr, 0, 10, 0, &type), OCI_ERROR);
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(f.Error.Code, 4043);
  EXPECT_NE(f.Error.Message.find("HR.GONE"), std::string::npos) << f.Error.Message;
  void* point = f.Type("HR", "POINT");
  uint32_t size = 0;
  int32_t count = 0;
  EXPECT_EQ(TNetHandle::FromHandle(point)->GetAttr(&count, &size, 228, nullptr), OCI_SUCCESS);
  EXPECT_EQ(count, 2);
}

TEST(NetObjectCallsTest, RefsWithoutBytesAreNull) {
  TCallsFixture f;
  void* node = f.New(f.Type("HR", "NODE"));
  int16_t isNull = 0;
  void* slot = nullptr;
  ASSERT_EQ(GetAttr(f, node, "NEXT", isNull, slot), OCI_SUCCESS);
  void* ref = nullptr;
  std::memcpy(&ref, slot, sizeof ref);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(DirectOCIRefIsNull(f.Env, ref), 1);
  void* target = reinterpret_cast<void*>(1);
  EXPECT_EQ(DirectOCIObjectGetRefDirect(f.Env, f.Context, f.Err, ref, nullptr, 0, 10, 0, &target), OCI_SUCCESS);
  EXPECT_EQ(target, nullptr);
  // The REF's null state is the node's indicator for the attribute.
  TNetHandle::HandleAs<TNetObjectValue>(ref)->SetOwnIndicator(0);
  EXPECT_EQ(DirectOCIRefIsNull(f.Env, ref), 0);
  ASSERT_EQ(GetAttr(f, node, "NEXT", isNull, slot), OCI_SUCCESS);
  EXPECT_EQ(isNull, 0);
  DirectOCIObjectFree(f.Env, f.Err, node, 0);
}

TEST(NetObjectCallsTest, ColumnTypeNamesComeFromTheTypeCache) {
  TCallsFixture f;
  TNetStatement statement(&f.Session.Environment);
  statement.ServiceContext = &f.Session.Context;
  TNetColumnDescriptor column(&statement);
  column.TypeOid = test::TypeOid(0x30);
  const char* text = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(column.GetAttr(&text, &size, kNetAttrTypeName, nullptr), OCI_SUCCESS);
  EXPECT_EQ(std::string(text, size), "POINT");
  EXPECT_EQ(column.GetAttr(&text, &size, kNetAttrSchemaName, nullptr), OCI_SUCCESS);
  EXPECT_EQ(std::string(text, size), "HR");
  TNetColumnDescriptor unknown(&statement);
  unknown.TypeOid = test::TypeOid(0x99);
  EXPECT_EQ(unknown.GetAttr(&text, &size, kNetAttrTypeName, nullptr), OCI_ERROR);
  // The load's error reaches the error handle: a type the dictionary names
  // for the OID but does not find is named.
  f.Source->Types["HR.GONE"] = f.Source->Types["HR.POINT"];
  f.Source->Types["HR.GONE"].Oid = test::TypeOid(0x98);
  f.Source->Unshaped.insert("HR.GONE");
  TNetColumnDescriptor gone(&statement);
  gone.TypeOid = test::TypeOid(0x98);
  EXPECT_EQ(gone.GetAttr(&text, &size, kNetAttrTypeName, &f.Error), OCI_ERROR);
  EXPECT_EQ(f.Error.Code, 4043);
  EXPECT_EQ(f.Error.Message, "Type HR.GONE not found");
}

}  // namespace
}  // namespace kx

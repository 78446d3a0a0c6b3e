#include "memdata/ObjectType.h"

#include <gtest/gtest.h>

#include "memdata/FieldDesc.h"

namespace kx {
namespace {

TAttribute* Add(TObjectType* type, const char* name, uint16_t dataType, TObjectType* sub = nullptr) {
  auto a = std::make_unique<TAttribute>();
  a->Name = name;
  a->DataType = dataType;
  a->AttributeNo = static_cast<uint16_t>(type->AttributeCount() + 1);
  a->SetObjectType(sub);
  return type->AddAttribute(std::move(a));
}

// PERSON(NAME text, ADDRESS ADDR_T(CITY text, LINES LINES_T(ELEMENT LINE_T(TEXT text))))
class ObjectTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* line = new TObjectType;
    Add(line, "TEXT", dtString);
    auto* lines = new TObjectType;
    lines->DataType = dtArray;
    Add(lines, "ELEMENT", dtObject, line);
    auto* addr = new TObjectType;
    Add(addr, "CITY", dtString);
    Add(addr, "LINES", dtArray, lines);
    person = new TObjectType;
    Add(person, "NAME", dtString);
    Add(person, "ADDRESS", dtObject, addr);
    line->Release();
    lines->Release();
    addr->Release();
    linesType = lines;
  }
  void TearDown() override { person->Release(); }

  TObjectType* person = nullptr;
  TObjectType* linesType = nullptr;  // kept alive by the attributes
};

// FindAttributeChain answers the first link; the path ends at the last.
TEST_F(ObjectTypeTest, PathLookups) {
  struct Row {
    const char* path;
    const char* attribute;  // of the last link; null: not found
    int32_t index;          // of the last link
    const char* text;       // AsString of the chain
  } rows[] = {
      {"address.city", "CITY", -1, "ADDRESS.CITY"},
      {"ADDRESS.LINES[2].TEXT", "TEXT", -1, "ADDRESS.LINES[2].TEXT"},
      {"ADDRESS.LINES[2]", "ELEMENT", 2, "ADDRESS.LINES[2]"},
      {" NAME", "NAME", -1, "NAME"},
      {"NAME ", nullptr, 0, nullptr},
      {"NAME.X", nullptr, 0, nullptr},
      {"ADDRESS.LINES[+2]", "ELEMENT", 2, "ADDRESS.LINES[2]"},
      {"ADDRESS.LINES[x]", nullptr, 0, nullptr},
      {"ADDRESS.LINES[99999999999]", nullptr, 0, nullptr},
      {"ADDRESS.LINES[2", nullptr, 0, nullptr},
      {"ADDRESS.LINES[0]", "ELEMENT", 0, "ADDRESS.LINES[0]"},
      // -1 marks a link without an index, and elements count from 0.
      {"ADDRESS.LINES[-1]", nullptr, 0, nullptr},
      {"ADDRESS.LINES[-1].TEXT", nullptr, 0, nullptr},
      {"ADDRESS.LINES[-2]", nullptr, 0, nullptr},
      {"MISSING", nullptr, 0, nullptr},
  };
  for (const Row& r : rows) {
    auto chain = person->FindAttributeChain(r.path);
    if (!r.attribute) {
      EXPECT_EQ(chain, nullptr) << r.path;
      EXPECT_EQ(person->FindAttribute(r.path), nullptr) << r.path;
      continue;
    }
    ASSERT_NE(chain, nullptr) << r.path;
    EXPECT_EQ(chain->Prev, nullptr) << r.path;
    EXPECT_EQ(chain->Last()->Attribute->Name, r.attribute) << r.path;
    EXPECT_EQ(chain->Last()->Index, r.index) << r.path;
    EXPECT_EQ(chain->AsString(), r.text) << r.path;
    EXPECT_EQ(person->FindAttribute(r.path)->Name, r.attribute) << r.path;
  }
}

TEST_F(ObjectTypeTest, CollectionPaths) {
  auto chain = linesType->FindAttributeChain("[1].TEXT");
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->Attribute->Name, "ELEMENT");
  EXPECT_EQ(chain->Index, 1);
  ASSERT_NE(chain->Next, nullptr);
  EXPECT_EQ(chain->Next->Attribute->Name, "TEXT");
  EXPECT_EQ(chain->Next->Next, nullptr);
  EXPECT_EQ(linesType->FindAttributeChain("[-1].TEXT"), nullptr);
}

TEST_F(ObjectTypeTest, GetAttributeOutOfRangeIsNull) {
  struct Row {
    int32_t index;
    const char* name;  // null: none
  } rows[] = {{-1, nullptr}, {0, "NAME"}, {1, "ADDRESS"}, {2, nullptr}, {INT32_MAX, nullptr}};
  for (const Row& r : rows) {
    TAttribute* a = person->GetAttribute(r.index);
    if (!r.name)
      EXPECT_EQ(a, nullptr) << r.index;
    else
      EXPECT_EQ(a ? a->Name : "", r.name) << r.index;
  }
}

TEST_F(ObjectTypeTest, ByNameRaises) {
  try {
    person->AttributeByName("NAME.CITY");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Attribute NAME.CITY not found");
  }
  EXPECT_THROW(person->AttributeChainByName("x"), Exception);
  auto first = person->AttributeChainByName("ADDRESS.LINES[3].TEXT");
  EXPECT_EQ(first->Attribute->Name, "ADDRESS");
  EXPECT_EQ(first->Last()->Attribute->Name, "TEXT");
}

int gLinks = 0;
class TCountedChain : public TAttributeChain {
 public:
  using TAttributeChain::TAttributeChain;
  ~TCountedChain() override { --gLinks; }
};

TEST(AttributeChain, FreeingAnyLinkFreesAll) {
  TAttribute a;
  gLinks = 3;
  auto* first = new TCountedChain(&a, nullptr, -1);
  auto* middle = new TCountedChain(&a, first, -1);
  new TCountedChain(&a, middle, -1);
  delete middle;
  EXPECT_EQ(gLinks, 0);
}

class TTestObject : public TDBObject {
 public:
  bool GetIsNull() override { return false; }
};

TEST(DBObject, BaseReportsNoValue) {
  auto* type = new TObjectType;
  auto obj = TSharedRef<TTestObject>::Adopt(new TTestObject);
  obj->SetObjectType(type);
  EXPECT_EQ(type->RefCount(), 2);
  void* buf = &obj;
  uint16_t len = 7;
  bool isNull = false, noValue = false;
  obj->GetAttributeInfo("X", buf, len, isNull, noValue);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 7);
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(noValue);
  EXPECT_TRUE(obj->GetAttrIsNull("X"));
  obj->SetObjectType(nullptr);
  EXPECT_EQ(type->RefCount(), 1);
  type->Release();
}

// A database object answers the null test per attribute path; the data
// layer reaches it through the base class.
class TPathObject : public TDBObject {
 public:
  bool GetIsNull() override { return false; }
  bool GetAttrIsNull(const std::string& path) override { return path != "ADDRESS.CITY"; }
};

TEST(DBObject, NullTestByPathIsVirtual) {
  auto obj = TSharedRef<TPathObject>::Adopt(new TPathObject);
  TDBObject* base = obj.Get();
  EXPECT_FALSE(base->GetIsNull());
  EXPECT_FALSE(base->GetAttrIsNull("ADDRESS.CITY"));
  EXPECT_TRUE(base->GetAttrIsNull("NAME"));
}

}  // namespace
}  // namespace kx

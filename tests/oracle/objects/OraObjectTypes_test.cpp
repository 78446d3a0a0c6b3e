// Type descriptors and the cache, described from the test server in every
// home; instances and attributes written and read back through the call
// interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "OraObjectsTestSupport.h"
#include "core/KxDateTime.h"
#include "memdata/FieldDesc.h"

namespace kx::oraobjectstest {
namespace {

// Types are created on the server with SQL, described into descriptors by TOraType::Create, and
// then either the descriptor is checked or a value is built on it, allocated, written and read
// back. A value needs its descriptor first and AllocObject before an attribute is touched, so the
// tests hold the descriptor's reference while they use the value. The first fixture covers object
// types and the descriptor cache, the second covers varrays and nested tables. Type names pass
// through Name, so that the homes do not replace each other's types in the shared database.
class TOraObjectTypesTest : public TOraObjectsServerTest {
 protected:
  // Starts from a clean slate even after a broken run: TryExec swallows the error for a type that
  // does not exist, and FORCE drops a type others still depend on. ADDR_T and PHONES_T are made
  // before PERSON_T because its attributes name them.
  void MakeTypes() {
    TryExec("DROP TYPE " + Name("PERSON_T") + " FORCE");
    TryExec("DROP TYPE " + Name("PHONES_T") + " FORCE");
    TryExec("DROP TYPE " + Name("ADDR_T") + " FORCE");
    TryExec("DROP TYPE " + Name("NODE_T") + " FORCE");
    Exec("CREATE TYPE " + Name("ADDR_T") + " AS OBJECT (STREET VARCHAR2(30), ZIP NUMBER(5))");
    Exec("CREATE TYPE " + Name("PHONES_T") + " AS VARRAY(10) OF NUMBER(5)");
    Exec("CREATE TYPE " + Name("PERSON_T") + " AS OBJECT (AMOUNT NUMBER, NAME VARCHAR2(10), BORN DATE, ADDR " +
         Name("ADDR_T") + ", PHONES " + Name("PHONES_T") + ", RATIO NUMBER(5,2))");
    // A type that refers to itself exists before its REF attribute names it.
    Exec("CREATE TYPE " + Name("NODE_T") + " AS OBJECT (ID NUMBER(9))");
    Exec("CREATE OR REPLACE TYPE " + Name("NODE_T") + " AS OBJECT (ID NUMBER(9), NEXT REF " + Name("NODE_T") + ")");
  }
};

// The name goes in without a schema and partly in lower case, as Name raises only the home's
// label: in direct mode person_t_DIRECT must come back as SCOTT.PERSON_T_DIRECT.
TEST_P(TOraObjectTypesTest, DescribesAttributesAndCollections) {
  MakeTypes();
  TSharedRef<TOraType> person = TOraType::Create(SvcCtx(), Name("person_t"));
  EXPECT_EQ(person->Name, "SCOTT." + Name("PERSON_T"));
  EXPECT_EQ(person->DataType, dtObject);
  EXPECT_EQ(person->State, TTypeState::tsInit);
  // Stops the test here on a wrong count, since the loop below indexes six attributes.
  ASSERT_EQ(person->AttributeCount(), 6);
  struct TRow {
    const char* Name;
    uint16_t DataType;
    uint16_t Length;
    uint16_t Scale;
  };
  // From the declared types by the mapping rule: NUMBER without precision
  // (scale -127 on the wire) is a float of scale 127, NUMBER(5) an
  // integer, NUMBER(5,2) a float of scale 2.
  const TRow rows[] = {{"AMOUNT", dtFloat, 0, 127}, {"NAME", dtString, 0, 0}, {"BORN", dtDateTime, 0, 0},
                       {"ADDR", dtObject, 0, 0},  {"PHONES", dtArray, 0, 0}, {"RATIO", dtFloat, 5, 2}};
  for (int i = 0; i < 6; ++i) {
    const TAttribute* attr = person->GetAttribute(i);
    SCOPED_TRACE(rows[i].Name);
    EXPECT_EQ(attr->Name, rows[i].Name);
    EXPECT_EQ(attr->DataType, rows[i].DataType);
    // Attribute numbers count from 1 while GetAttribute counts from 0.
    EXPECT_EQ(attr->AttributeNo, i + 1);
    // A zero length in the table means not compared: NAME is declared with 10 but its length is
    // left unchecked, while RATIO must report its precision of 5.
    if (rows[i].Length) {
      EXPECT_EQ(attr->Length, rows[i].Length);
    }
    EXPECT_EQ(attr->Scale, rows[i].Scale);
  }
  auto* phones = static_cast<TOraType*>(person->GetAttribute(4)->ObjectType());
  ASSERT_NE(phones, nullptr);
  EXPECT_EQ(phones->DataType, dtArray);
  // For a collection type Size is the declared limit of elements; for the element below, Length is
  // the precision and Size the 22 bytes of a NUMBER.
  EXPECT_EQ(phones->Size, 10);
  ASSERT_EQ(phones->AttributeCount(), 1);
  EXPECT_EQ(phones->Element()->Name, "ELEMENT");
  EXPECT_EQ(phones->Element()->DataType, dtInt32);
  EXPECT_EQ(phones->Element()->Length, 5);
  EXPECT_EQ(phones->Element()->Size, 22);
  // The cache answers either spelling in the same context.
  EXPECT_EQ(ObjectTypes()->FindType(SvcCtx(), "scott." + Name("person_t")), person.Get());
  EXPECT_EQ(ObjectTypes()->FindType(SvcCtx(), "SCOTT." + Name("PERSON_T")), person.Get());
  // Descriptors belong to a context, so the same name without one finds nothing.
  EXPECT_EQ(ObjectTypes()->FindType(nullptr, "SCOTT." + Name("PERSON_T")), nullptr);
}

// The REF's target must be the very descriptor being built. Describing the target afresh would
// meet the same REF again and never end.
TEST_P(TOraObjectTypesTest, SelfReferenceDescribesWithoutRecursion) {
  MakeTypes();
  TSharedRef<TOraType> node = TOraType::Create(SvcCtx(), Name("NODE_T"));
  ASSERT_EQ(node->AttributeCount(), 2);
  EXPECT_EQ(node->GetAttribute(1)->DataType, dtReference);
  EXPECT_EQ(node->GetAttribute(1)->ObjectType(), node.Get());
}

TEST_P(TOraObjectTypesTest, ClientImageLayout) {
  MakeTypes();
  TryExec("DROP TYPE " + Name("ABC_T") + " FORCE");
  Exec("CREATE TYPE " + Name("ABC_T") + " AS OBJECT (A NUMBER, B VARCHAR2(10), C DATE)");
  TSharedRef<TOraType> abc = TOraType::Create(SvcCtx(), Name("ABC_T"));
  // Client images align text slots (pointers) to 8 bytes; direct mode's
  // slots follow each other.  Offsets by hand: 22-byte NUMBER, 8-byte
  // pointer, 8-byte DATE.
  const int32_t expected[] = {0, IsDirectHome() ? 22 : 24, IsDirectHome() ? 30 : 32};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(abc->GetAttribute(i)->Offset, expected[i]) << i;
    // Indicators take two bytes each and the first pair belongs to the object itself, so the
    // attributes' lie at 2, 4 and 6 and the whole structure is 8 bytes.
    EXPECT_EQ(abc->GetAttribute(i)->IndicatorOffset, 2 + 2 * i) << i;
  }
  EXPECT_EQ(abc->DataSize, IsDirectHome() ? 38 : 40);
  EXPECT_EQ(abc->IndicatorSize, 8);
}

TEST_P(TOraObjectTypesTest, UnknownTypeFailsAndLeavesNoDescriptor) {
  Session();
  // The cache may not exist before a first type is described, which counts as zero descriptors.
  const int32_t before = ObjectTypes() ? ObjectTypes()->Count() : 0;
  const TOutcome outcome = OutcomeOf([&] { TOraType::Create(SvcCtx(), "NO_SUCH_TYPE_X"); });
  EXPECT_NE(outcome.Code, -1) << outcome.Message;
  EXPECT_EQ(ObjectTypes()->Count(), before);
}

// Clearing treats descriptors by who holds them: one still referenced survives as an empty shell
// in state tsUnknown, and Init describes it again in place, so pointers to it stay good.
TEST_P(TOraObjectTypesTest, ClearTypesDropsUnheldKeepsHeld) {
  MakeTypes();
  TSharedRef<TOraType> addr = TOraType::Create(SvcCtx(), Name("ADDR_T"));
  TSharedRef<TOraType> phones = TOraType::Create(SvcCtx(), Name("PHONES_T"));
  TOraType* held = addr.Get();
  // Gives up the test's reference, so that PHONES_T is unheld when the cache is cleared while
  // ADDR_T is still held through addr.
  phones = {};
  ObjectTypes()->ClearTypes(SvcCtx(), false);
  EXPECT_EQ(ObjectTypes()->FindType(nullptr, "SCOTT." + Name("PHONES_T")), nullptr);
  EXPECT_EQ(held->State, TTypeState::tsUnknown);
  EXPECT_EQ(held->AttributeCount(), 0);
  held->Init(SvcCtx());
  EXPECT_EQ(held->State, TTypeState::tsInit);
  EXPECT_EQ(held->AttributeCount(), 2);
}

// A type dropped and made again under its name is another type once the
// session meets it (here a column described): the old one stays with what
// holds it, attributes and TDO unchanged, found by its TDO only, and a
// value read as it still reads as it.
TEST_P(TOraObjectTypesTest, ATypeMadeAgainIsANewTypeOnceTheSessionMeetsIt) {
  const std::string type = Name("REMADE_T");
  const std::string table = Name("REMADE_TAB");
  TryExec("DROP TABLE " + table);
  TryExec("DROP TYPE " + type + " FORCE");
  Exec("CREATE TYPE " + type + " AS OBJECT (A NUMBER, B VARCHAR2(10))");
  Exec("CREATE TABLE " + table + " (O " + type + ")");
  Exec("INSERT INTO " + table + " VALUES (" + type + "(42, 'hello'))");
  // This record set stays open to the end of the test, and its field and fetched value keep the
  // old descriptor in use across the drop.
  TOCIRecordSet& before = Open("SELECT O FROM " + table);
  auto* old = static_cast<TOraType*>(before.FieldByName("O")->ObjectType());
  ASSERT_NE(old, nullptr);
  void* const oldTDO = old->TDO;
  Exec("DROP TABLE " + table);
  // Without FORCE the server refuses to drop a type that a table still uses, so the table has to
  // go first.
  Exec("DROP TYPE " + type);
  // The new attributes differ in count, order and data type, so reading a value by the wrong
  // descriptor would show: the text moves from second place to first.
  Exec("CREATE TYPE " + type + " AS OBJECT (X VARCHAR2(10), Y NUMBER, Z NUMBER)");
  Exec("CREATE TABLE " + table + " (O " + type + ")");
  Exec("INSERT INTO " + table + " VALUES (" + type + "('hello', 42, 7))");
  TOCIRecordSet& after = Open("SELECT O FROM " + table);
  auto* remade = static_cast<TOraType*>(after.FieldByName("O")->ObjectType());
  ASSERT_NE(remade, nullptr);
  ASSERT_NE(remade, old);
  EXPECT_TRUE(old->Replaced);
  EXPECT_FALSE(remade->Replaced);
  EXPECT_NE(remade->TDO, oldTDO);
  EXPECT_EQ(old->TDO, oldTDO);
  ASSERT_EQ(old->AttributeCount(), 2);
  EXPECT_EQ(old->GetAttribute(0)->Name, "A");
  ASSERT_EQ(remade->AttributeCount(), 3);
  EXPECT_EQ(remade->GetAttribute(0)->Name, "X");
  // The name now leads to the new descriptor, while the old TDO still leads to the old one.
  EXPECT_EQ(ObjectTypes()->FindType(SvcCtx(), "SCOTT." + type), remade);
  EXPECT_EQ(ObjectTypes()->FindTypeByTDO(SvcCtx(), oldTDO), old);
  EXPECT_EQ(TOraType::FindOrCreate(SvcCtx(), "SCOTT." + type).Get(), remade);
  auto* now = ValueAt<TOraObject>(after, Records(after)[0], "O");
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->GetAttrAsString("X"), "hello");
  // Read after the type was remade, yet through the older set, so it must still answer to B, a
  // name the new type lacks.
  auto* then = ValueAt<TOraObject>(before, Records(before)[0], "O");
  ASSERT_NE(then, nullptr);
  EXPECT_EQ(then->OraType(), old);
  EXPECT_EQ(then->GetAttrAsString("B"), "hello");
  Exec("DROP TABLE " + table);
}

// ---- instances and attributes ----

TEST_P(TOraObjectTypesTest, NewObjectIsNullUntilWritten) {
  MakeTypes();
  TSharedRef<TOraType> person = TOraType::Create(SvcCtx(), Name("PERSON_T"));
  auto value = TOraObject::Create(person.Get());
  value->AllocObject();
  EXPECT_TRUE(value->GetIsNull());
  EXPECT_TRUE(value->GetAttrIsNull("NAME"));
  value->SetAttrAsString("name", "Ada");
  EXPECT_FALSE(value->GetIsNull());
  EXPECT_FALSE(value->GetAttrIsNull("NAME"));
  EXPECT_TRUE(value->GetAttrIsNull("AMOUNT"));
  EXPECT_EQ(value->GetAttrAsString("NAME"), "Ada");
}

TEST_P(TOraObjectTypesTest, AttributesRoundTrip) {
  MakeTypes();
  TSharedRef<TOraType> person = TOraType::Create(SvcCtx(), Name("PERSON_T"));
  auto value = TOraObject::Create(person.Get());
  value->AllocObject();
  value->SetAttrAsFloat("AMOUNT", -2.75);
  // A dotted path reaches into the embedded object, and writing there also makes ADDR itself not
  // null, as checked further down; PHONES, never written, stays null.
  value->SetAttrAsLargeInt("ADDR.ZIP", 12345);
  value->SetAttrAsString("ADDR.STREET", "Main St");
  // 1969-07-20 20:17:40: the day count from 1899-12-30 by hand is 25404.
  const double born = 25404 + (20 * 3600 + 17 * 60 + 40) / 86400.0;
  // The time of day is 73060 seconds, a day fraction of about 0.8456.
  value->SetAttrAsDateTime("BORN", born);
  EXPECT_DOUBLE_EQ(value->GetAttrAsFloat("AMOUNT"), -2.75);
  // Conversion to an integer cuts towards zero; rounding or flooring would give -3.
  EXPECT_EQ(value->GetAttrAsInteger("AMOUNT"), -2);
  EXPECT_EQ(value->GetAttrAsLargeInt("ADDR.ZIP"), 12345);
  EXPECT_EQ(value->GetAttrAsString("addr.street"), "Main St");
  EXPECT_NEAR(value->GetAttrAsDateTime("BORN"), born, 1e-9);
  EXPECT_FALSE(value->GetAttrIsNull("ADDR"));
  EXPECT_TRUE(value->GetAttrIsNull("PHONES"));

  // The engine-buffer forms the data layer's child fields use.
  void* buffer = nullptr;
  uint16_t length = 0;
  // Both flags start as true, so a false afterwards proves that the call wrote it.
  bool isNull = true, noValue = true;
  value->GetAttributeInfo("ADDR.STREET", buffer, length, isNull, noValue);
  ASSERT_NE(buffer, nullptr);
  EXPECT_FALSE(isNull);
  // The text is taken by its returned length, without relying on a terminator.
  EXPECT_EQ(std::string(static_cast<const char*>(buffer), length), "Main St");
  // The buffer passes to the caller, who must release it with free.
  std::free(buffer);
  // The variable still holds the freed address here, so the null pointer expected below shows that
  // the call resets it for a null attribute.
  value->GetAttributeInfo("NAME", buffer, length, isNull, noValue);
  EXPECT_TRUE(isNull);
  EXPECT_TRUE(noValue);
  EXPECT_EQ(buffer, nullptr);
  // A date-time buffer holds milliseconds since 0001-01-01: 693594 days
  // lie between that day and 1899-12-30.
  const double msecs = (693594.0 + 25404.0) * 86400000.0 + 3600000.0;
  // The value is 718998 whole days plus 3600000 ms, one hour, hence the 1/24 expected after the
  // day count.
  value->SetAttributeValue("BORN", &msecs, sizeof msecs);
  EXPECT_NEAR(value->GetAttrAsDateTime("BORN"), 25404 + 1 / 24.0, 1e-9);
  // A null source pointer sets the attribute to null.
  value->SetAttributeValue("ADDR.STREET", nullptr, 0);
  EXPECT_TRUE(value->GetAttrIsNull("ADDR.STREET"));
}

// A path fails both when it steps into a scalar and when its name is unknown, and the message
// quotes the full path.
TEST_P(TOraObjectTypesTest, PathErrors) {
  MakeTypes();
  TSharedRef<TOraType> person = TOraType::Create(SvcCtx(), Name("PERSON_T"));
  auto value = TOraObject::Create(person.Get());
  value->AllocObject();
  struct TRow {
    const char* Path;
    const char* Message;
  } rows[] = {
      {"AMOUNT.X", "Attribute AMOUNT.X not found"},
      {"NOPE", "Attribute NOPE not found"},
  };
  for (const TRow& row : rows) {
    const TOutcome outcome = OutcomeOf([&] { value->GetAttrAsString(row.Path); });
    EXPECT_EQ(outcome.Message, row.Message) << row.Path;
  }
  EXPECT_EQ(OutcomeOf([&] { value->SetAttrAsString("AMOUNT", "1"); }).Message, "Cannot convert type to OCIString");
  // Nothing was marked by the refused write.
  EXPECT_TRUE(value->GetIsNull());
}

TEST_P(TOraObjectTypesTest, TextLongerThanSixteenBitsIsRefused) {
  TryExec("DROP TYPE " + Name("LONGTEXT_T") + " FORCE");
  Exec("CREATE TYPE " + Name("LONGTEXT_T") + " AS OBJECT (T VARCHAR2(4000))");
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("LONGTEXT_T"));
  auto value = TOraObject::Create(type.Get());
  value->AllocObject();
  // The declared 4000 bytes do not limit a value in memory; the 16-bit length does, so 65535 is
  // the longest text accepted.
  value->SetAttrAsString("T", std::string(65535, 'x'));
  EXPECT_EQ(value->GetAttrAsString("T").size(), 65535u);
  // 65536 bytes would wrap the 16-bit length to 0.
  const TOutcome outcome = OutcomeOf([&] { value->SetAttrAsString("T", std::string(65536, 'y')); });
  EXPECT_EQ(outcome.Message, "Text of 65536 bytes is longer than an object attribute holds (65535)");
  // The refused write leaves the earlier text in place.
  EXPECT_EQ(value->GetAttrAsString("T").size(), 65535u);
}

INSTANTIATE_TEST_SUITE_P(Homes, TOraObjectTypesTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), HomeName);

}  // namespace
}  // namespace kx::oraobjectstest

namespace kx::oraobjectstest {
namespace {

// Fixture for collection values, which keeps the descriptors its arrays were built on alive until
// the test ends.
class TOraCollectionsTest : public TOraObjectsServerTest {
 protected:
  void MakeTypes() {
    for (const char* stem : {"CL_NUMS_T", "CL_WORDS_T", "CL_ITEMS_T", "CL_ITEM_T"})
      TryExec("DROP TYPE " + Name(stem) + " FORCE");
    Exec("CREATE TYPE " + Name("CL_NUMS_T") + " AS VARRAY(10) OF NUMBER");
    Exec("CREATE TYPE " + Name("CL_WORDS_T") + " AS TABLE OF VARCHAR2(10)");
    Exec("CREATE TYPE " + Name("CL_ITEM_T") + " AS OBJECT (N NUMBER(9))");
    Exec("CREATE TYPE " + Name("CL_ITEMS_T") + " AS TABLE OF " + Name("CL_ITEM_T"));
  }
  // Describes the type and lets its DataType choose the class of value to create. The stem must
  // name a collection, because the cast to TOraArray is unchecked. The returned array is
  // allocated, so it is empty rather than null.
  TSharedRef<TOraArray> New(const std::string& stem) {
    types.push_back(TOraType::Create(SvcCtx(), Name(stem)));
    TSharedRef<TOraObject> value = CreateOraObjectValue(SvcCtx(), types.back()->DataType, types.back().Get());
    auto array = TSharedRef<TOraArray>::Share(static_cast<TOraArray*>(value.Get()));
    array->AllocObject();
    return array;
  }
  void TearDown() override {
    // These references go before the base class clears the type cache, as a descriptor still held
    // would survive the clearing.
    types.clear();
    TOraObjectsServerTest::TearDown();
  }
  std::vector<TSharedRef<TOraType>> types;
};

INSTANTIATE_TEST_SUITE_P(Homes, TOraCollectionsTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), HomeName);

TEST_P(TOraCollectionsTest, WritingPastTheEndGrowsWithNulls) {
  MakeTypes();
  TSharedRef<TOraArray> nums = New("CL_NUMS_T");
  EXPECT_FALSE(nums->GetIsNull());
  EXPECT_EQ(nums->GetSize(), 0);
  // An index past the end is reported as not null, so this answer does not prove that the element
  // exists.
  EXPECT_FALSE(nums->GetItemIsNull(3));
  // Index 5 of an empty array makes six elements: 0 to 4 are null and the last holds 2.5.
  nums->SetItemAsFloat(5, 2.5);
  ASSERT_EQ(nums->GetSize(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(nums->GetItemIsNull(i)) << i;
  EXPECT_FALSE(nums->GetItemIsNull(5));
  EXPECT_DOUBLE_EQ(nums->GetItemAsFloat(5), 2.5);
  // A null number reads as 0, so only GetItemIsNull tells the two apart.
  EXPECT_EQ(nums->GetItemAsInteger(0), 0);
  nums->SetSize(6);
  EXPECT_EQ(nums->GetSize(), 6);
  nums->SetSize(2);
  EXPECT_EQ(nums->GetSize(), 2);
  nums->SetSize(0);
  EXPECT_EQ(nums->GetSize(), 0);
  // Ten elements is the declared limit: the eleventh is refused.
  EXPECT_NE(OutcomeOf([&] { nums->SetItemAsInteger(10, 1); }).Code, -1);
}

TEST_P(TOraCollectionsTest, ElementTypesAreChecked) {
  MakeTypes();
  TSharedRef<TOraArray> words = New("CL_WORDS_T");
  words->SetItemAsString(0, "alpha");
  // With one element present, writing index 2 also appends a null element at index 1, which reads
  // as empty text below.
  words->SetItemAsString(2, "");
  EXPECT_EQ(words->GetItemAsString(0), "alpha");
  EXPECT_EQ(words->GetItemAsString(1), "");
  EXPECT_TRUE(words->GetItemIsNull(1));
  struct TRow {
    const char* Label;
    std::function<void()> Action;
    const char* Message;
  } rows[] = {
      {"integer", [&] { words->GetItemAsInteger(0); }, "Cannot convert type to Int64"},
      {"date", [&] { words->SetItemAsDateTime(0, 1); }, "Cannot convert type to DateTime"},
      {"object", [&] { words->GetItemAsObject(0); }, "Cannot convert type to Object"},
  };
  for (const TRow& row : rows) EXPECT_EQ(OutcomeOf(row.Action).Message, row.Message) << row.Label;
  // The refused conversions neither added nor removed an element.
  EXPECT_EQ(words->GetSize(), 3);
}

TEST_P(TOraCollectionsTest, ObjectElementsAndDeletedMembers) {
  MakeTypes();
  TSharedRef<TOraArray> items = New("CL_ITEMS_T");
  // Asking for the object just past the end appends it, and what is returned is the element
  // itself, so setting N changes the collection without writing the item back.
  items->GetItemAsObject(0)->SetAttrAsInteger("N", 10);
  items->GetItemAsObject(1)->SetAttrAsInteger("N", 11);
  // Asking for index 3 of two elements appends two null ones.
  TOraObject* fourth = items->GetItemAsObject(3);
  EXPECT_EQ(items->GetSize(), 4);
  // Asking again for the same index gives the same object.
  EXPECT_EQ(fourth, items->GetItemAsObject(3));
  EXPECT_TRUE(items->GetItemIsNull(2));
  EXPECT_EQ(items->GetItemAsObject(1)->GetAttrAsInteger("N"), 11);
  auto* table = dynamic_cast<TOraNestTable*>(items.Get());
  ASSERT_NE(table, nullptr);
  // The size counts the members left, so it falls from four to three.
  table->DeleteItem(2);
  EXPECT_EQ(table->GetSize(), 3);
}

}  // namespace
}  // namespace kx::oraobjectstest

// Object, collection, REF, XMLType and ANYDATA values in the record set
// and as parameters of the command, against the test server in every home.
//
// Expected values are the literals the server was given (its constructors
// and SQL), or hand-computed day counts; a value bound by one statement is
// read back by SQL of the server's own (attribute access, CARDINALITY) as
// well as by the record set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OraObjectsTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "memdata/FieldDesc.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx::oraobjectstest {
namespace {

// Fixture for the tests below. MakeTypes builds the object schema that several of them share,
// while the others create their own types and tables under the same server-side names. A test
// therefore starts by dropping what it is about to create, and none may count on rows or types
// left by the one before.
class TOraObjectColumnsTest : public TOraObjectsServerTest {
 protected:
  // Rebuilds the shared schema in dependency order: tables are dropped before types, then the
  // address type is made before the person that embeds it, the person before the table of people,
  // and OC_ROWS last because its columns use the collection types. Rows inserted earlier are lost,
  // so call it before the first insert.
  void MakeTypes() {
    // OC_NODES, OC_DOCS, OC_HOLD and OC_SHAPES belong to other tests and are not created again
    // here. They are dropped so that no leftover table still has columns of the types dropped
    // next.
    for (const char* stem : {"OC_ROWS", "OC_NODES", "OC_DOCS", "OC_HOLD", "OC_SHAPES"}) TryExec("DROP TABLE " + Name(stem));
    // FORCE lets Oracle drop a type that others still depend on, so this list needs no careful
    // order: OC_PERSON_T goes before OC_PEOPLE_T, which is built from it.
    for (const char* stem : {"OC_PERSON_T", "OC_NUMS_T", "OC_WORDS_T", "OC_DATES_T", "OC_PEOPLE_T", "OC_ADDR_T",
                             "OC_NODE_T"})
      TryExec("DROP TYPE " + Name(stem) + " FORCE");
    Exec("CREATE TYPE " + Name("OC_ADDR_T") + " AS OBJECT (STREET VARCHAR2(30), ZIP NUMBER(5))");
    Exec("CREATE TYPE " + Name("OC_PERSON_T") + " AS OBJECT (ID NUMBER(9), NAME VARCHAR2(20), BORN DATE, ADDR " +
         Name("OC_ADDR_T") + ")");
    // The limit of 20000 leaves room for the 10000 elements that CollectionsOfEachShape stores; a
    // limit below that count would make the server refuse the insert.
    Exec("CREATE TYPE " + Name("OC_NUMS_T") + " AS VARRAY(20000) OF NUMBER");
    Exec("CREATE TYPE " + Name("OC_WORDS_T") + " AS TABLE OF VARCHAR2(40)");
    // Only five dates fit, which is why the collection test caps its dates at three even when its
    // number array has 10000 elements.
    Exec("CREATE TYPE " + Name("OC_DATES_T") + " AS VARRAY(5) OF DATE");
    Exec("CREATE TYPE " + Name("OC_PEOPLE_T") + " AS TABLE OF " + Name("OC_PERSON_T"));
    // Oracle wants a named storage table for a nested table column, hence the clauses for W and G.
    // The varrays N and D need none. Dropping OC_ROWS removes the storage tables with it.
    Exec("CREATE TABLE " + Name("OC_ROWS") + " (ID NUMBER, P " + Name("OC_PERSON_T") + ", N " + Name("OC_NUMS_T") +
         ", W " + Name("OC_WORDS_T") + ", D " + Name("OC_DATES_T") + ", G " + Name("OC_PEOPLE_T") +
         ") NESTED TABLE W STORE AS " + Name("OC_ROWS_W") + " NESTED TABLE G STORE AS " + Name("OC_ROWS_G"));
  }
  std::unique_ptr<TOCICommand> Prepared(const std::string& sql) {
    auto command = Command(Session(), sql);
    return command;
  }
};

// Every TEST_P of this fixture runs once in each of the three homes. Where the homes differ in
// what they support, the test branches on IsDirectHome().
INSTANTIATE_TEST_SUITE_P(Homes, TOraObjectColumnsTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), HomeName);

// 1969-07-20 by hand: 25404 days after 1899-12-30.
constexpr double kMoonDay = 25404;

// The four rows cover the ways an object can be null: a full object, a NULL object, an object
// whose attributes are all NULL, and an object with a NULL inside its embedded address. Each must
// stay distinguishable after the fetch.
TEST_P(TOraObjectColumnsTest, ObjectShapesComeBackFromTheRecordSet) {
  MakeTypes();
  const std::string rows = Name("OC_ROWS");
  const std::string person = Name("OC_PERSON_T");
  const std::string addr = Name("OC_ADDR_T");
  Exec("INSERT INTO " + rows + " (ID, P) VALUES (1, " + person + "(7, 'Ada', TO_DATE('1969-07-20', 'YYYY-MM-DD'), " +
       addr + "('Main St', 12345)))");
  // The object itself is NULL here. Row 3 differs: its object exists and only the attributes are
  // NULL, so GetIsNull must answer true for row 2 and false for row 3.
  Exec("INSERT INTO " + rows + " (ID, P) VALUES (2, NULL)");
  Exec("INSERT INTO " + rows + " (ID, P) VALUES (3, " + person + "(NULL, NULL, NULL, NULL))");
  // ADDR exists but its STREET is NULL, so the embedded object's null state has to be kept apart
  // from that of its attributes.
  Exec("INSERT INTO " + rows + " (ID, P) VALUES (4, " + person + "(9, NULL, NULL, " + addr + "(NULL, 1)))");
  TOCIRecordSet& set = Open("SELECT ID, P FROM " + rows + " ORDER BY ID");
  EXPECT_EQ(set.FieldByName("P")->DataType, dtObject);
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 4u);

  auto* p1 = ValueAt<TOraObject>(set, records[0], "P");
  ASSERT_NE(p1, nullptr);
  EXPECT_FALSE(set.GetNull(set.FieldByName("P"), records[0]));
  EXPECT_FALSE(p1->GetIsNull());
  EXPECT_EQ(p1->GetAttrAsInteger("ID"), 7);
  EXPECT_EQ(p1->GetAttrAsString("NAME"), "Ada");
  EXPECT_DOUBLE_EQ(p1->GetAttrAsDateTime("BORN"), kMoonDay);
  EXPECT_EQ(p1->GetAttrAsString("ADDR.STREET"), "Main St");
  EXPECT_EQ(p1->GetAttrAsInteger("ADDR.ZIP"), 12345);

  auto* p2 = ValueAt<TOraObject>(set, records[1], "P");
  // A NULL column still yields a value object; nullness is asked of that object or of the record
  // set, and both have to agree.
  ASSERT_NE(p2, nullptr);
  EXPECT_TRUE(p2->GetIsNull());
  EXPECT_TRUE(set.GetNull(set.FieldByName("P"), records[1]));

  auto* p3 = ValueAt<TOraObject>(set, records[2], "P");
  ASSERT_NE(p3, nullptr);
  EXPECT_FALSE(p3->GetIsNull());
  // The path ADDR.ZIP runs through an embedded object that is itself NULL. It must read as null as
  // well, not raise an error.
  for (const char* path : {"ID", "NAME", "BORN", "ADDR", "ADDR.ZIP"}) EXPECT_TRUE(p3->GetAttrIsNull(path)) << path;
  // A NULL string attribute reads as empty text, so a caller who needs to tell NULL from empty has
  // to ask GetAttrIsNull.
  EXPECT_EQ(p3->GetAttrAsString("NAME"), "");

  auto* p4 = ValueAt<TOraObject>(set, records[3], "P");
  ASSERT_NE(p4, nullptr);
  EXPECT_FALSE(p4->GetAttrIsNull("ADDR"));
  EXPECT_TRUE(p4->GetAttrIsNull("ADDR.STREET"));
  EXPECT_EQ(p4->GetAttrAsInteger("ADDR.ZIP"), 1);
  // The embedded object as a child value reads the same slots.
  TOraObject* child = p4->GetAttrAsObject("ADDR");
  // Asking twice gives the same pointer, so the parent hands out one child per embedded object
  // instead of a new one for each call.
  EXPECT_EQ(child, p4->GetAttrAsObject("ADDR"));
  EXPECT_EQ(child->GetAttrAsInteger("ZIP"), 1);
  EXPECT_FALSE(child->GetIsNull());
}

// Sends client-built objects to the server, one filled and one NULL, then receives one from a
// PL/SQL block. The inserted values are checked by SQL on the server as well as by fetching them,
// so matching mistakes in writing and reading can't hide each other.
TEST_P(TOraObjectColumnsTest, ObjectBindsInAndOut) {
  MakeTypes();
  const std::string rows = Name("OC_ROWS");
  TSharedRef<TOraType> personType = TOraType::Create(SvcCtx(), Name("OC_PERSON_T"));
  auto person = TOraObject::Create(personType.Get());
  // Creating the value does not yet make it an instance; AllocObject does, and it comes before the
  // attributes are set. nullPerson below skips this step and is therefore bound as NULL.
  person->AllocObject();
  person->SetAttrAsInteger("ID", 41);
  person->SetAttrAsString("NAME", "Grace");
  person->SetAttrAsDateTime("BORN", kMoonDay);
  // This path is the only thing set inside ADDR. Writing it must also make the embedded object
  // non-null, or the street would be lost on the way; ZIP is left alone and has to come back as
  // null.
  person->SetAttrAsString("ADDR.STREET", "Elm");
  auto nullPerson = TOraObject::Create(personType.Get());
  {
    auto insert = Command(Session(), "INSERT INTO " + rows + " (ID, P) VALUES (:ID, :P)");
    Param(*insert, "ID", dtInt32, pdInput, nullptr).SetValue(TVariant(int32_t{1}));
    Param(*insert, "P", dtObject, pdInput, person.Get());
    insert->Execute();
    // The same command runs a second time with both parameters set again. Row 2 must take the NULL
    // object, with nothing left over from the person bound for row 1.
    Param(*insert, "ID", dtInt32, pdInput, nullptr).SetValue(TVariant(int32_t{2}));
    Param(*insert, "P", dtObject, pdInput, nullPerson.Get());
    insert->Execute();
  }
  // Oracle resolves an attribute of an object column only through a table alias, hence the r in
  // r.P.ID.
  EXPECT_EQ(Integers(Session(), "SELECT r.P.ID FROM " + rows + " r WHERE r.ID = 1"), std::vector<int32_t>{41});
  {
    TOCIRecordSet& set = Open("SELECT ID, P FROM " + rows + " ORDER BY ID");
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 2u);
    auto* first = ValueAt<TOraObject>(set, records[0], "P");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetAttrAsString("NAME"), "Grace");
    EXPECT_DOUBLE_EQ(first->GetAttrAsDateTime("BORN"), kMoonDay);
    EXPECT_EQ(first->GetAttrAsString("ADDR.STREET"), "Elm");
    EXPECT_TRUE(first->GetAttrIsNull("ADDR.ZIP"));
    EXPECT_TRUE(set.GetNull(set.FieldByName("P"), records[1]));
  }

  // The out value gets no AllocObject call: the execution itself has to turn it into a non-null
  // instance and fill it.
  auto out = TOraObject::Create(personType.Get());
  auto block = Command(Session(), "BEGIN :P := " + Name("OC_PERSON_T") + "(5, 'Out', NULL, NULL); END;");
  Param(*block, "P", dtObject, pdOutput, out.Get());
  block->Execute();
  EXPECT_FALSE(out->GetIsNull());
  EXPECT_EQ(out->GetAttrAsInteger("ID"), 5);
  EXPECT_EQ(out->GetAttrAsString("NAME"), "Out");
  EXPECT_TRUE(out->GetAttrIsNull("BORN"));
}

// Writes and reads back varrays and nested tables of numbers, strings, dates and objects with no,
// one and many elements. Only the number array reaches 10000; the other three stop at three
// elements.
TEST_P(TOraObjectColumnsTest, CollectionsOfEachShape) {
  MakeTypes();
  const std::string rows = Name("OC_ROWS");
  TSharedRef<TOraType> numsType = TOraType::Create(SvcCtx(), Name("OC_NUMS_T"));
  TSharedRef<TOraType> wordsType = TOraType::Create(SvcCtx(), Name("OC_WORDS_T"));
  TSharedRef<TOraType> datesType = TOraType::Create(SvcCtx(), Name("OC_DATES_T"));
  TSharedRef<TOraType> peopleType = TOraType::Create(SvcCtx(), Name("OC_PEOPLE_T"));
  // Id is the row's key and Count the number of elements. The ids ascend and the query orders by
  // ID, so record k of the result belongs to cases[k].
  struct TCase {
    int Id;
    int32_t Count;
  } cases[] = {{1, 0}, {2, 1}, {3, 10000}};
  for (const TCase& c : cases) {
    auto nums = TOraArray::Create(numsType.Get());
    auto words = TOraNestTable::Create(wordsType.Get());
    auto dates = TOraArray::Create(datesType.Get());
    auto people = TOraNestTable::Create(peopleType.Get());
    // An allocated collection without elements is empty, not NULL. That is what makes CARDINALITY
    // return 0 for the first case, where a NULL collection would give NULL.
    nums->AllocObject();
    words->AllocObject();
    dates->AllocObject();
    people->AllocObject();
    // The values start at -7, -4, -1, 2 and end at 29990 for index 9999. They mix signs and differ
    // from their index, so a shifted or repeated element shows up in the comparison.
    for (int32_t i = 0; i < c.Count; ++i) nums->SetItemAsInteger(i, i * 3 - 7);
    // With 10000 elements asked for, min(10000, 3) gives 3, which stays inside the VARRAY(5) of
    // dates.
    for (int32_t i = 0; i < std::min(c.Count, 3); ++i) {
      words->SetItemAsString(i, "w" + std::to_string(i));
      dates->SetItemAsDateTime(i, kMoonDay + i);
      // The table is still empty at the first pass and nothing else appends to it, so asking for
      // the item at index i, one past the last, has to add a new member. Its NAME is never set and
      // is expected to be null after the fetch.
      TOraObject* member = people->GetItemAsObject(i);
      member->SetAttrAsInteger("ID", 100 + i);
      member->SetAttrAsString("ADDR.STREET", "S" + std::to_string(i));
    }
    auto insert = Command(Session(), "INSERT INTO " + rows + " (ID, N, W, D, G) VALUES (:ID, :N, :W, :D, :G)");
    Param(*insert, "ID", dtInt32, pdInput, nullptr).SetValue(TVariant(int32_t{c.Id}));
    Param(*insert, "N", dtArray, pdInput, nums.Get());
    Param(*insert, "W", dtTable, pdInput, words.Get());
    Param(*insert, "D", dtArray, pdInput, dates.Get());
    Param(*insert, "G", dtTable, pdInput, people.Get());
    insert->Execute();
  }
  // The server counts the elements itself, so a wrong length is caught even if the client would
  // read back the same wrong length it had written.
  EXPECT_EQ(Integers(Session(), "SELECT CARDINALITY(r.N) FROM " + rows + " r ORDER BY r.ID"),
            (std::vector<int32_t>{0, 1, 10000}));

  TOCIRecordSet& set = Open("SELECT ID, N, W, D, G FROM " + rows + " ORDER BY ID");
  EXPECT_EQ(set.FieldByName("N")->DataType, dtArray);
  EXPECT_EQ(set.FieldByName("W")->DataType, dtTable);
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    const TCase& c = cases[k];
    SCOPED_TRACE(c.Count);
    auto* nums = ValueAt<TOraArray>(set, records[k], "N");
    // The nested tables are read through TOraArray, the same interface as the varrays, although
    // their field type is dtTable and not dtArray.
    auto* words = ValueAt<TOraArray>(set, records[k], "W");
    auto* dates = ValueAt<TOraArray>(set, records[k], "D");
    auto* people = ValueAt<TOraArray>(set, records[k], "G");
    // A null pointer ends the test here, before the values are used below.
    ASSERT_TRUE(nums && words && dates && people);
    ASSERT_EQ(nums->GetSize(), c.Count);
    for (int32_t i = 0; i < c.Count; ++i) {
      // Reports the first wrong element and stops, because one shift in the large case would
      // otherwise print thousands of failures.
      if (nums->GetItemAsInteger(i) != i * 3 - 7) {
        ADD_FAILURE() << "element " << i;
        break;
      }
    }
    const int32_t small = std::min(c.Count, 3);
    ASSERT_EQ(words->GetSize(), small);
    ASSERT_EQ(people->GetSize(), small);
    for (int32_t i = 0; i < small; ++i) {
      EXPECT_EQ(words->GetItemAsString(i), "w" + std::to_string(i));
      EXPECT_DOUBLE_EQ(dates->GetItemAsDateTime(i), kMoonDay + i);
      TOraObject* member = people->GetItemAsObject(i);
      EXPECT_EQ(member->GetAttrAsInteger("ID"), 100 + i);
      EXPECT_EQ(member->GetAttrAsString("ADDR.STREET"), "S" + std::to_string(i));
      EXPECT_TRUE(member->GetAttrIsNull("NAME"));
    }
  }
}

// Follows REFs to rows of an object table, stores one of them in a second table, then deletes the
// row it points at. The attributes read through a REF are those of the row it refers to.
TEST_P(TOraObjectColumnsTest, RefsPinDerefAndDangle) {
  // The table holding REFs goes first, then the object table, then the type both of them use.
  TryExec("DROP TABLE " + Name("OC_HOLD"));
  TryExec("DROP TABLE " + Name("OC_NODES"));
  TryExec("DROP TYPE " + Name("OC_NODE_T") + " FORCE");
  Exec("CREATE TYPE " + Name("OC_NODE_T") + " AS OBJECT (ID NUMBER(9), LABEL VARCHAR2(10))");
  // Rows of an object table are objects with an identity of their own, which is what REF(n) needs
  // in the query below.
  Exec("CREATE TABLE " + Name("OC_NODES") + " OF " + Name("OC_NODE_T"));
  Exec("INSERT INTO " + Name("OC_NODES") + " VALUES (" + Name("OC_NODE_T") + "(1, 'one'))");
  Exec("INSERT INTO " + Name("OC_NODES") + " VALUES (" + Name("OC_NODE_T") + "(2, 'two'))");
  TOCIRecordSet& set = Open("SELECT REF(n) R, n.ID FROM " + Name("OC_NODES") + " n ORDER BY n.ID");
  EXPECT_EQ(set.FieldByName("R")->DataType, dtReference);
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 2u);
  auto* one = ValueAt<TOraRef>(set, records[0], "R");
  auto* two = ValueAt<TOraRef>(set, records[1], "R");
  ASSERT_TRUE(one && two);
  EXPECT_FALSE(set.GetNull(set.FieldByName("R"), records[0]));
  EXPECT_FALSE(one->GetIsNull());
  // No Pin call comes before this: reading an attribute through the REF is enough to reach the
  // object behind it.
  EXPECT_EQ(one->GetAttrAsInteger("ID"), 1);
  EXPECT_EQ(one->GetAttrAsString("LABEL"), "one");
  EXPECT_EQ(two->GetAttrAsString("LABEL"), "two");

  // A REF kept in a table of its own, bound from the fetched value; once
  // its row is gone it reads as null after the pin, without an error, and
  // pinning it again says it is not assigned.
  TryExec("DROP TABLE " + Name("OC_HOLD"));
  Exec("CREATE TABLE " + Name("OC_HOLD") + " (ID NUMBER, R REF " + Name("OC_NODE_T") + ")");
  {
    auto insert = Command(Session(), "INSERT INTO " + Name("OC_HOLD") + " (ID, R) VALUES (2, :R)");
    Param(*insert, "R", dtReference, pdInput, two);
    insert->Execute();
  }
  {
    TOCIRecordSet& kept = Open("SELECT ID, R FROM " + Name("OC_HOLD"));
    const std::vector<uint8_t*> keptRecords = Records(kept);
    ASSERT_EQ(keptRecords.size(), 1u);
    auto* live = ValueAt<TOraRef>(kept, keptRecords[0], "R");
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(live->GetIsNull());
    EXPECT_EQ(live->GetAttrAsString("LABEL"), "two");
  }
  // The server lets a row go while REFs to it exist, so the REF kept in OC_HOLD now points at
  // nothing.
  Exec("DELETE FROM " + Name("OC_NODES") + " n WHERE n.ID = 2");
  // The REF is fetched anew after the delete. The value read before it had already reached the
  // living row and would not show what a fresh fetch finds.
  TOCIRecordSet& held = Open("SELECT ID, R FROM " + Name("OC_HOLD"));
  const std::vector<uint8_t*> heldRecords = Records(held);
  ASSERT_EQ(heldRecords.size(), 1u);
  auto* dangling = ValueAt<TOraRef>(held, heldRecords[0], "R");
  ASSERT_NE(dangling, nullptr);
  EXPECT_TRUE(dangling->InvalidRef());
  EXPECT_TRUE(dangling->GetIsNull());
  // The stored column value is still a REF and not NULL. The record set reports null only because
  // the row it points at is gone.
  EXPECT_TRUE(held.GetNull(held.FieldByName("R"), heldRecords[0]));
  // OutcomeOf runs the call and hands back the error it raised, so the message can be compared; a
  // call that raises nothing gives "(no error)", as other tests here expect.
  EXPECT_EQ(OutcomeOf([&] { dangling->Pin(); }).Message, "OCIRef is not assigned");
}

// Covers turning a REF into hexadecimal text, assigning one REF to another and clearing one.
// Direct mode must refuse all three with an error naming the routine, while the client homes must
// carry them out without losing or sharing handles.
TEST_P(TOraObjectColumnsTest, RefOperationsWithoutAClientRoutine) {
  TryExec("DROP TABLE " + Name("OC_HOLD"));
  TryExec("DROP TABLE " + Name("OC_NODES"));
  TryExec("DROP TYPE " + Name("OC_NODE_T") + " FORCE");
  Exec("CREATE TYPE " + Name("OC_NODE_T") + " AS OBJECT (ID NUMBER(9), LABEL VARCHAR2(10))");
  Exec("CREATE TABLE " + Name("OC_NODES") + " OF " + Name("OC_NODE_T"));
  Exec("INSERT INTO " + Name("OC_NODES") + " VALUES (" + Name("OC_NODE_T") + "(1, 'one'))");
  TOCIRecordSet& set = Open("SELECT REF(n) R FROM " + Name("OC_NODES") + " n");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  auto* ref = ValueAt<TOraRef>(set, records[0], "R");
  ASSERT_NE(ref, nullptr);
  auto copy = TOraRef::Create(static_cast<TOraType*>(set.FieldByName("R")->ObjectType()));
  // This value was created by hand from the field's type and not by a fetch, so it is given its
  // service context here, before it is assigned or pinned.
  copy->SetOCISvcCtx(SvcCtx());
  if (IsDirectHome()) {
    // Direct mode has no routine of its own for these three.
    EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { ref->GetAsHex(); }).Message, "OCIRefToHex"));
    EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { copy->AssignObject(ref); }).Message, "OCIRefAssign"));
    EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { ref->Clear(); }).Message, "OCIRefClear"));
    // The refused Clear must leave the REF as it was, not half cleared.
    EXPECT_FALSE(ref->GetIsNull());
  } else {
    // The REF's bytes: 0x01, table object number, row number, type OID
    // (1 + 4 + 4 + 16 bytes), as hexadecimal text.
    EXPECT_EQ(ref->GetAsHex().size(), 2u * 25u);
    // Each assignment makes the target a REF of its own; the one it held
    // before is freed (the stand-in library counts its handles).
    const int64_t before = LiveHandles();
    copy->AssignObject(ref);
    // The copy held no REF before, so the first assignment adds exactly one handle.
    EXPECT_EQ(LiveHandles(), before + 1);
    copy->AssignObject(ref);
    // The second assignment makes one handle and frees the one from the first, so the count stays
    // at before + 1. A count of before + 2 would mean the old REF leaked.
    EXPECT_EQ(LiveHandles(), before + 1);
    EXPECT_FALSE(copy->GetIsNull());
    copy->Pin();
    // Reading the label through the copy shows that it points at the same row as the source, not
    // merely that it is non-null.
    EXPECT_EQ(copy->GetAttrAsString("LABEL"), "one");
    const int64_t beforeClear = LiveHandles();
    ref->Clear();
    EXPECT_TRUE(ref->GetIsNull());
    // Only a drop in the count is required, not a particular number of handles.
    EXPECT_LT(LiveHandles(), beforeClear);
    // Clearing the source must not touch the copy, which proves that the assignment gave it a REF
    // of its own.
    EXPECT_FALSE(copy->GetIsNull());
  }
}

// Sends XML documents of very different sizes through a parameter and compares the text that comes
// back. The sizes include both sides of the limit at which the way of sending changes.
TEST_P(TOraObjectColumnsTest, XMLTypeSmallAndLarge) {
  TryExec("DROP TABLE " + Name("OC_DOCS"));
  Exec("CREATE TABLE " + Name("OC_DOCS") + " (ID NUMBER, X SYS.XMLTYPE)");
  const std::string small = "<a>1</a>";
  // 5 MB of elements: "<r>" + n x "<i>0123456789</i>" + "</r>".
  std::string large = "<r>";
  while (large.size() < 5u * 1024 * 1024) large += "<i>0123456789</i>";
  // One element is 17 bytes and the text starts with 3, so the loop ends after 308405 elements at
  // 5242888 bytes, the first size not below 5 MB (5242880). The closing tag brings the document to
  // 5242892 bytes.
  large += "</r>";
  // 4000 bytes go to the server as text, 4001 as a temporary CLOB:
  // "<b>" + filler + "</b>" is 7 bytes of markup.
  const std::string edge = "<b>" + std::string(3993, 'e') + "</b>";
  const std::string past = "<b>" + std::string(3994, 'p') + "</b>";
  int id = 0;
  // The list holds pointers because a list of strings would copy each document, the 5 MB one
  // included. The order decides the ids: small gets 1, large 2, edge 3 and past 4.
  for (const std::string* text : std::initializer_list<const std::string*>{&small, &large, &edge, &past}) {
    auto xml = TOraXML::Create(SvcCtx(), nullptr);
    xml->SetAsString(*text);
    auto insert = Command(Session(), "INSERT INTO " + Name("OC_DOCS") + " (ID, X) VALUES (:ID, :X)");
    Param(*insert, "ID", dtInt32, pdInput, nullptr).SetValue(TVariant(int32_t{++id}));
    Param(*insert, "X", dtXML, pdInput, xml.Get());
    insert->Execute();
  }
  // Inserted last, but with ID 0 it sorts first, so records[0] is the NULL document and records[1]
  // to records[4] are those from the loop.
  Exec("INSERT INTO " + Name("OC_DOCS") + " (ID, X) VALUES (0, NULL)");
  TOCIRecordSet& set = Open("SELECT ID, X FROM " + Name("OC_DOCS") + " ORDER BY ID");
  EXPECT_EQ(set.FieldByName("X")->DataType, dtXML);
  std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 5u);
  // Makes sure the edge document really has the 4000 bytes the case depends on, so a change to its
  // markup or filler can't move it off the limit unnoticed.
  ASSERT_EQ(edge.size(), 4000u);
  auto* edgeValue = ValueAt<TOraXML>(set, records[3], "X");
  auto* pastValue = ValueAt<TOraXML>(set, records[4], "X");
  ASSERT_TRUE(edgeValue && pastValue);
  EXPECT_EQ(edgeValue->GetAsString(), edge);
  EXPECT_EQ(pastValue->GetAsString(), past);
  // From here on the indexes mean something else: 0 is the small document, 1 the large one and 2
  // the NULL. The edge and past documents drop out of the list, so they have to be picked up above
  // this line.
  records = {records[1], records[2], records[0]};
  auto* first = ValueAt<TOraXML>(set, records[0], "X");
  auto* second = ValueAt<TOraXML>(set, records[1], "X");
  auto* third = ValueAt<TOraXML>(set, records[2], "X");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->GetAsString(), small);
  EXPECT_FALSE(set.GetNull(set.FieldByName("X"), records[0]));
  EXPECT_TRUE(set.GetNull(set.FieldByName("X"), records[2]));
  EXPECT_EQ(second->GetAsString().size(), large.size());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 5 MB texts on a mismatch. The
  // size check above already gives a readable hint.
  EXPECT_TRUE(second->GetAsString() == large);
  EXPECT_TRUE(third->GetIsNull());
}

// A rule asking for an XMLType column as text: the field is text and reads
// as the document.
TEST_P(TOraObjectColumnsTest, XMLTypeMappedToTextByARule) {
  // The fields point at the connection's rule while the set is open.
  struct TRules {
    TKxMapRules* Rules;
    // Runs when the test function is left, also after a failed ASSERT, so the rule doesn't stay
    // behind in the session.
    ~TRules() { Rules->Clear(); }
  } rules{Session().GetMapRules()};
  // The rule has to be in place before Open, since the field's type is settled when the query is
  // described.
  rules.Rules->AddRule("", oraXML, -1, -1, -1, -1, dtString, 64, -1, false, "");
  TOCIRecordSet& set = Open("SELECT XMLTYPE('<a>1</a>') X FROM SYS.DUAL");
  TFieldDesc* x = set.FieldByName("X");
  EXPECT_EQ(x->GetDataType(), dtString);
  std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  // One byte more than the 64 given in the rule, and zeroed, so a full-length text would still end
  // in a terminator.
  char text[65] = {};
  uint16_t length = 0;
  // The field's data is addressed as the start of the record plus the field's offset. The length
  // comes back through its own argument, and the comparison below uses it instead of searching for
  // a terminator.
  ASSERT_EQ(OutcomeOf([&] { set.GetFieldData(x, records[0] + x->DataOffset, length, text, true); }).Message,
            "(no error)");
  EXPECT_EQ(std::string(text, length), "<a>1</a>");
  // Sets belongs to the fixture and would outlive the local rules object. Closing the sets here
  // makes sure no field still points at the rule when the destructor clears it.
  Sets.clear();
}

// Looks only at whether an ANYDATA value is null, not at its content. One row carries both cases:
// column A wraps a number and column B is a typed NULL, which still yields a value object.
TEST_P(TOraObjectColumnsTest, AnyDataColumnsAreNullOrNot) {
  TOCIRecordSet& set =
      Open("SELECT SYS.ANYDATA.ConvertNumber(42) A, CAST(NULL AS SYS.ANYDATA) B FROM SYS.DUAL");
  EXPECT_EQ(set.FieldByName("A")->DataType, dtAnyData);
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  auto* a = ValueAt<TOraAnyData>(set, records[0], "A");
  auto* b = ValueAt<TOraAnyData>(set, records[0], "B");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->GetIsNull());
  EXPECT_TRUE(b->GetIsNull());
}

}  // namespace
}  // namespace kx::oraobjectstest

namespace kx::oraobjectstest {
namespace {

// Checks which error the object cache operations give for a fetched object and for one made on the
// client. The two differ: a fetched object refuses Flush and Exists with a message of its own,
// before a client routine is asked for.
TEST_P(TOraObjectColumnsTest, ObjectCacheOperationsNeedAClientCache) {
  MakeTypes();
  Exec("INSERT INTO " + Name("OC_ROWS") + " (ID, P) VALUES (1, " + Name("OC_PERSON_T") + "(1, 'x', NULL, NULL))");
  TOCIRecordSet& set = Open("SELECT P FROM " + Name("OC_ROWS"));
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  auto* fetched = ValueAt<TOraObject>(set, records[0], "P");
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(OutcomeOf([&] { fetched->Flush(); }).Message, "Object is cached");
  EXPECT_EQ(OutcomeOf([&] { fetched->Exists(); }).Message, "Object is cached");
  // Neither home here has a client library's object cache: the entries
  // are placeholders, except that the stand-in library marks and flushes
  // objects pinned through a REF (an object made here has no row: marking
  // it does nothing).
  EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { fetched->IsDirty(); }).Message, "OCIObjectIsDirty"));
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("OC_PERSON_T"));
  // This object never came from a table, so marking and flushing it has no row to write to. In the
  // client homes both calls must simply pass without an error.
  auto made = TOraObject::Create(type.Get());
  made->AllocObject();
  EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { made->Lock(); }).Message, "OCIObjectLock"));
  if (IsDirectHome()) {
    EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { made->MarkUpdate(); }).Message, "OCIObjectMarkUpdate"));
    EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { made->Flush(); }).Message, "OCIObjectFlush"));
  } else {
    EXPECT_EQ(OutcomeOf([&] { made->MarkUpdate(); }).Message, "(no error)");
    EXPECT_EQ(OutcomeOf([&] { made->Flush(); }).Message, "(no error)");
  }
}

}  // namespace
}  // namespace kx::oraobjectstest

namespace kx::oraobjectstest {
namespace {

// Has the command describe a stored procedure and build its parameters from that description. The
// procedure is never executed, so its body can be empty.
TEST_P(TOraObjectColumnsTest, ProcedureArgumentsOfObjectTypes) {
  MakeTypes();
  Exec("CREATE OR REPLACE PROCEDURE " + Name("OC_PROC") + " (P IN " + Name("OC_PERSON_T") + ", N OUT " +
       Name("OC_NUMS_T") + ", W IN OUT " + Name("OC_WORDS_T") + ") AS BEGIN NULL; END;");
  auto command = Command(Session(), "");
  // CreateProcCall does two things: it returns the text of the calling block, with carriage
  // returns between the lines, and it fills the command's parameters, which the loop below
  // inspects.
  EXPECT_EQ(command->CreateProcCall(Name("OC_PROC"), true), "begin\r  " + Name("OC_PROC") + "(:P, :N, :W);\rend;");
  const struct {
    const char* Name;
    uint16_t DataType;
    const char* Type;
  } rows[] = {{"P", dtObject, "OC_PERSON_T"}, {"N", dtArray, "OC_NUMS_T"}, {"W", dtTable, "OC_WORDS_T"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto* param = static_cast<TOraParamDesc*>(command->Params().ParamByName(row.Name));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->GetDataType(), row.DataType);
    // The parameter must already hold a value of the described type, although the test never
    // assigned one. That applies to the IN, OUT and IN OUT arguments alike.
    auto* value = dynamic_cast<TOraObject*>(param->GetObject());
    ASSERT_NE(value, nullptr);
    // The type was created under its bare name, but its description carries the owning schema in
    // front, so the expected name needs the SCOTT prefix.
    EXPECT_EQ(value->OraType()->Name, "SCOTT." + Name(row.Type));
  }
}

// An index-by table of an object type: the parameter is a table of the
// element's object type (the table type itself is no object type).
TEST_P(TOraObjectColumnsTest, IndexByTableOfAnObjectTypeTakesTheElementsType) {
  MakeTypes();
  const std::string package = Name("OC_IBPKG");
  Exec("CREATE OR REPLACE PACKAGE " + package + " AS TYPE OTAB IS TABLE OF " + Name("OC_PERSON_T") +
       " INDEX BY BINARY_INTEGER; PROCEDURE P(T IN OTAB); END;");
  auto command = Command(Session(), "");
  // The call is wrapped so that an error while describing the package type shows up as a readable
  // message and ends the test before the parameter is looked up.
  ASSERT_EQ(OutcomeOf([&] { command->CreateProcCall(package + ".P", true); }).Message, "(no error)");
  auto* param = static_cast<TOraParamDesc*>(command->Params().ParamByName("T"));
  ASSERT_NE(param, nullptr);
  // The table nature is a flag on the parameter while its data type stays that of the element. A
  // nested table type of the schema is described differently, as dtTable.
  EXPECT_TRUE(param->GetIsTable());
  EXPECT_EQ(param->GetDataType(), dtObject);
  auto* value = dynamic_cast<TOraObject*>(param->GetObject());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->OraType()->Name, "SCOTT." + Name("OC_PERSON_T"));
  // MakeTypes drops no packages, so the test removes its own, which depends on the person type.
  TryExec("DROP PACKAGE " + package);
}

}  // namespace
}  // namespace kx::oraobjectstest

namespace kx::oraobjectstest {
namespace {

// A nested table of REFs: its element is a REF (not the object type the
// REFs point at), each element pinned to its own row, a NULL element null;
// the fetched collection binds back as it came.  Expected labels are the
// rows the statements made.
TEST_P(TOraObjectColumnsTest, CollectionsOfRefsHoldRefsToTheirObjects) {
  const std::string nodes = Name("OC_RNODES");
  const std::string node = Name("OC_RNODE_T");
  const std::string refs = Name("OC_RNODE_REFS_T");
  const std::string rows = Name("OC_RROWS");
  TryExec("DROP TABLE " + rows);
  TryExec("DROP TABLE " + nodes);
  TryExec("DROP TYPE " + refs + " FORCE");
  TryExec("DROP TYPE " + node + " FORCE");
  Exec("CREATE TYPE " + node + " AS OBJECT (ID NUMBER(9), LABEL VARCHAR2(10))");
  Exec("CREATE TABLE " + nodes + " OF " + node);
  Exec("INSERT INTO " + nodes + " VALUES (" + node + "(1, 'one'))");
  Exec("INSERT INTO " + nodes + " VALUES (" + node + "(2, 'two'))");
  Exec("CREATE TYPE " + refs + " AS TABLE OF REF " + node);
  Exec("CREATE TABLE " + rows + " (ID NUMBER, RS " + refs + ") NESTED TABLE RS STORE AS " + Name("OC_RROWS_RS"));
  // The join yields one row, with a fixed to node 2 and b to node 1. The list is therefore 'two',
  // NULL, 'one', the reverse of the order the nodes were inserted in, so elements taken in table
  // order would be noticed.
  Exec("INSERT INTO " + rows + " SELECT 1, " + refs + "(REF(a), NULL, REF(b)) FROM " + nodes + " a, " + nodes +
       " b WHERE a.ID = 2 AND b.ID = 1");

  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), refs);
  EXPECT_EQ(type->DataType, dtTable);
  // A collection type describes its element as its single attribute, at index 0. The REF's target
  // type hangs from that attribute.
  ASSERT_EQ(type->AttributeCount(), 1);
  EXPECT_EQ(type->GetAttribute(0)->DataType, dtReference);
  ASSERT_NE(type->GetAttribute(0)->ObjectType(), nullptr);
  EXPECT_EQ(type->GetAttribute(0)->ObjectType()->Name, "SCOTT." + node);

  // An empty string stands for the NULL element; the check below derives the expected null state
  // from it.
  const std::vector<std::string> expected = {"two", "", "one"};
  // Used for the fetched list and again for the one bound and read back. A failed ASSERT inside
  // leaves only this lambda, so the test itself goes on with the next step.
  auto check = [&](TOraArray& list) {
    EXPECT_EQ(list.GetItemType(), dtReference);
    ASSERT_EQ(list.GetSize(), 3);
    for (int32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list.GetItemIsNull(i), expected[static_cast<size_t>(i)].empty());
      // A NULL element still gives a REF object, which is null itself. Its label is therefore read
      // only for the other elements.
      TOraRef* ref = list.GetItemAsRef(i);
      ASSERT_NE(ref, nullptr);
      EXPECT_EQ(ref->GetIsNull(), expected[static_cast<size_t>(i)].empty());
      if (!expected[static_cast<size_t>(i)].empty()) {
        EXPECT_EQ(ref->GetAttrAsString("LABEL"), expected[static_cast<size_t>(i)]);
      }
    }
  };
  TOCIRecordSet& set = Open("SELECT ID, RS FROM " + rows);
  EXPECT_EQ(set.FieldByName("RS")->DataType, dtTable);
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  auto* fetched = ValueAt<TOraArray>(set, records[0], "RS");
  ASSERT_NE(fetched, nullptr);
  {
    SCOPED_TRACE("fetched");
    check(*fetched);
  }

  auto insert = Command(Session(), "INSERT INTO " + rows + " (ID, RS) VALUES (2, :RS)");
  // The fetched list is bound directly, without building a new one, so its REFs and its NULL
  // element have to survive the return trip unchanged.
  Param(*insert, "RS", dtTable, pdInput, fetched);
  insert->Execute();
  // CARDINALITY counts NULL elements too, so both rows must report 3 and not 2.
  EXPECT_EQ(Integers(Session(), "SELECT CARDINALITY(r.RS) FROM " + rows + " r ORDER BY r.ID"),
            (std::vector<int32_t>{3, 3}));
  TOCIRecordSet& again = Open("SELECT ID, RS FROM " + rows + " WHERE ID = 2");
  const std::vector<uint8_t*> bound = Records(again);
  ASSERT_EQ(bound.size(), 1u);
  auto* back = ValueAt<TOraArray>(again, bound[0], "RS");
  ASSERT_NE(back, nullptr);
  SCOPED_TRACE("bound and fetched again");
  check(*back);
}

// A type made UNDER another must be described with the inherited attributes in front of its own,
// and a column of that type must read both kinds.
TEST_P(TOraObjectColumnsTest, SubtypesCarryTheirSupertypesAttributes) {
  TryExec("DROP TABLE " + Name("OC_SHAPES"));
  // The subtype is dropped before the supertype it was made under.
  TryExec("DROP TYPE " + Name("OC_CIRCLE_T") + " FORCE");
  TryExec("DROP TYPE " + Name("OC_SHAPE_T") + " FORCE");
  Exec("CREATE TYPE " + Name("OC_SHAPE_T") + " AS OBJECT (NAME VARCHAR2(10)) NOT FINAL");
  Exec("CREATE TYPE " + Name("OC_CIRCLE_T") + " UNDER " + Name("OC_SHAPE_T") + " (RADIUS NUMBER)");
  TSharedRef<TOraType> shape = TOraType::Create(SvcCtx(), Name("OC_SHAPE_T"));
  TSharedRef<TOraType> circle = TOraType::Create(SvcCtx(), Name("OC_CIRCLE_T"));
  EXPECT_FALSE(shape->Final);
  // The subtype is created without a FINAL clause, and Oracle's default for object types is FINAL.
  EXPECT_TRUE(circle->Final);
  ASSERT_EQ(circle->AttributeCount(), 2);
  EXPECT_EQ(circle->GetAttribute(0)->Name, "NAME");
  EXPECT_EQ(circle->GetAttribute(1)->Name, "RADIUS");
  Exec("CREATE TABLE " + Name("OC_SHAPES") + " (ID NUMBER, C " + Name("OC_CIRCLE_T") + ")");
  // The constructor takes the inherited NAME first and then RADIUS, the same order as the
  // attributes checked above.
  Exec("INSERT INTO " + Name("OC_SHAPES") + " VALUES (1, " + Name("OC_CIRCLE_T") + "('c', 2.5))");
  TOCIRecordSet& set = Open("SELECT C FROM " + Name("OC_SHAPES"));
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  auto* value = ValueAt<TOraObject>(set, records[0], "C");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->GetAttrAsString("NAME"), "c");
  EXPECT_DOUBLE_EQ(value->GetAttrAsFloat("RADIUS"), 2.5);
}

// A NOT FINAL column holds instances of the declared type and of its
// subtypes: each value takes its instance's own type, the subtype's own
// attribute kept.  A subtype instance bound into the supertype column
// stays one and comes back so.  The values are the constructors' literals
// and the bound ones.
TEST_P(TOraObjectColumnsTest, SubtypeRowsOfANotFinalColumnTakeTheirOwnType) {
  const std::string shapes = Name("OC_SHAPE_ROWS");
  const std::string shapeName = Name("OC_SHAPE_T");
  const std::string circleName = Name("OC_CIRCLE_T");
  TryExec("DROP TABLE " + shapes);
  // This table belongs to the test above and has a column of the circle type, so it goes before
  // the types do.
  TryExec("DROP TABLE " + Name("OC_SHAPES"));
  TryExec("DROP TYPE " + circleName + " FORCE");
  TryExec("DROP TYPE " + shapeName + " FORCE");
  Exec("CREATE TYPE " + shapeName + " AS OBJECT (NAME VARCHAR2(10)) NOT FINAL");
  Exec("CREATE TYPE " + circleName + " UNDER " + shapeName + " (RADIUS NUMBER)");
  Exec("CREATE TABLE " + shapes + " (ID NUMBER, S " + shapeName + ")");
  Exec("INSERT INTO " + shapes + " VALUES (1, " + circleName + "('cc', 3))");
  Exec("INSERT INTO " + shapes + " VALUES (2, " + shapeName + "('sq'))");
  {
    // The inner block ends the life of the bound object and its command before the rows are read,
    // so row 3 can only come from the server.
    TSharedRef<TOraType> circle = TOraType::Create(SvcCtx(), circleName);
    auto bound = TOraObject::Create(circle.Get());
    bound->AllocObject();
    bound->SetAttrAsString("NAME", "bb");
    bound->SetAttrAsFloat("RADIUS", 4.5);
    auto insert = Command(Session(), "INSERT INTO " + shapes + " (ID, S) VALUES (3, :S)");
    // The parameter is built from the circle type although the column is declared as the shape
    // type. The extra RADIUS has to travel with it.
    Param(*insert, "S", dtObject, pdInput, bound.Get());
    insert->Execute();
  }
  TOCIRecordSet& set = Open("SELECT ID, S FROM " + shapes + " ORDER BY ID");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 3u);
  // A Radius of 0 marks a plain shape, which has no such attribute: for 'sq' the loop expects one
  // attribute and reads no radius. The two circles expect two attributes and their values, 3 and
  // 4.5.
  const struct {
    const char* Type;
    const char* Name;
    double Radius;
  } rows[] = {{"OC_CIRCLE_T", "cc", 3}, {"OC_SHAPE_T", "sq", 0}, {"OC_CIRCLE_T", "bb", 4.5}};
  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    auto* value = ValueAt<TOraObject>(set, records[k], "S");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(value->OraType(), nullptr);
    EXPECT_EQ(value->OraType()->Name, "SCOTT." + Name(rows[k].Type));
    EXPECT_EQ(value->GetAttrAsString("NAME"), rows[k].Name);
    if (rows[k].Radius != 0) {
      EXPECT_EQ(value->OraType()->AttributeCount(), 2);
      EXPECT_DOUBLE_EQ(value->GetAttrAsFloat("RADIUS"), rows[k].Radius);
    } else {
      EXPECT_EQ(value->OraType()->AttributeCount(), 1);
    }
  }

  // An out value of the supertype given a subtype instance by the block:
  // direct mode lays the value out anew as the subtype, and the out bind's
  // indicators follow it (the value reads as the declared type here: the
  // engine takes an out value's own type only when the server reports the
  // block's row).
  TSharedRef<TOraType> shape = TOraType::Create(SvcCtx(), shapeName);
  // Created as the supertype on purpose, while the block assigns a circle. Only NAME is read
  // afterwards, since the shape type has no RADIUS.
  auto out = TOraObject::Create(shape.Get());
  auto block = Command(Session(), "BEGIN :S := " + circleName + "('oo', 7); END;");
  Param(*block, "S", dtObject, pdOutput, out.Get());
  block->Execute();
  EXPECT_FALSE(out->GetIsNull());
  EXPECT_EQ(out->GetAttrAsString("NAME"), "oo");
}

// A collection of a NOT FINAL type holds instances of the declared type and
// of its subtypes: each element takes its instance's own type, as a
// column's value does, the subtype's own attribute kept, and a NULL element
// stays NULL.  The values are the constructors' literals.
TEST_P(TOraObjectColumnsTest, ElementsOfANotFinalCollectionTakeTheirOwnType) {
  const std::string rows = Name("OC_DRAWINGS");
  const std::string listName = Name("OC_SHAPE_LIST");
  const std::string shapeName = Name("OC_SHAPE_T");
  const std::string circleName = Name("OC_CIRCLE_T");
  TryExec("DROP TABLE " + rows);
  TryExec("DROP TYPE " + listName + " FORCE");
  TryExec("DROP TYPE " + circleName + " FORCE");
  TryExec("DROP TYPE " + shapeName + " FORCE");
  Exec("CREATE TYPE " + shapeName + " AS OBJECT (NAME VARCHAR2(10)) NOT FINAL");
  Exec("CREATE TYPE " + circleName + " UNDER " + shapeName + " (RADIUS NUMBER)");
  Exec("CREATE TYPE " + listName + " AS TABLE OF " + shapeName);
  Exec("CREATE TABLE " + rows + " (ID NUMBER, L " + listName + ") NESTED TABLE L STORE AS " + rows + "_L");
  // The first list goes circle, shape, NULL, and the second starts with a shape followed by a
  // circle. With both orders present, a type carried over from one element to the next would be
  // noticed.
  Exec("INSERT INTO " + rows + " VALUES (1, " + listName + "(" + circleName + "('cc', 3), " + shapeName +
       "('sq'), NULL))");
  Exec("INSERT INTO " + rows + " VALUES (2, " + listName + "(" + shapeName + "('tt'), " + circleName + "('dd', 4)))");
  TOCIRecordSet& set = Open("SELECT L FROM " + rows + " ORDER BY ID");
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 2u);
  // Row and Index locate an element. A null Type marks the NULL element, and a Radius of 0 marks a
  // plain shape without that attribute.
  const struct {
    size_t Row;
    int32_t Index;
    const char* Type;
    const char* Name;
    double Radius;
  } elements[] = {{0, 0, "OC_CIRCLE_T", "cc", 3}, {0, 1, "OC_SHAPE_T", "sq", 0}, {0, 2, nullptr, nullptr, 0},
                  {1, 0, "OC_SHAPE_T", "tt", 0}, {1, 1, "OC_CIRCLE_T", "dd", 4}};
  for (const auto& e : elements) {
    // Labels a failure with the row's ID and the element's index: Row 0 with Index 2 gives "1[2]".
    SCOPED_TRACE(std::to_string(e.Row + 1) + "[" + std::to_string(e.Index) + "]");
    auto* list = ValueAt<TOraArray>(set, records[e.Row], "L");
    ASSERT_NE(list, nullptr);
    // The NULL element has no type or attributes to compare, so only its null state is checked
    // before moving on.
    if (!e.Type) {
      EXPECT_TRUE(list->GetItemIsNull(e.Index));
      continue;
    }
    ASSERT_FALSE(list->GetItemIsNull(e.Index));
    TOraObject* element = list->GetItemAsObject(e.Index);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->OraType(), nullptr);
    EXPECT_EQ(element->OraType()->Name, "SCOTT." + Name(e.Type));
    EXPECT_EQ(element->GetAttrAsString("NAME"), e.Name);
    EXPECT_EQ(element->OraType()->AttributeCount(), e.Radius != 0 ? 2 : 1);
    if (e.Radius != 0) {
      EXPECT_DOUBLE_EQ(element->GetAttrAsFloat("RADIUS"), e.Radius);
    }
  }
}

}  // namespace
}  // namespace kx::oraobjectstest

namespace kx::oraobjectstest {
namespace {

TEST_P(TOraObjectColumnsTest, ObjectCacheSizesAreTheEnvironmentsInAClientHomeOnly) {
  // The client library's environment answers both sizes (unset: its
  // documented 8 MiB and 10 percent) and keeps what is set; direct mode's
  // environment answers neither, and each call raises OCI_INVALID_HANDLE.
  TOCISvcCtx* svcCtx = SvcCtx();
  // One entry per cache size, pairing its getter and setter with the expected default and a
  // different value to set, so both sizes go through the same steps.
  const struct {
    const char* Name;
    int32_t (*Get)(TOCISvcCtx*);
    void (*Set)(TOCISvcCtx*, int32_t);
    int32_t Default;
    int32_t Next;
  } sizes[] = {
      {"max", GetObjectCacheMaxSize, SetObjectCacheMaxSize, 10, 25},
      {"opt", GetObjectCacheOptSize, SetObjectCacheOptSize, 8 * 1024 * 1024, 1024 * 1024},
  };
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.Name);
    if (IsDirectHome()) {
      // The read and the write are tried separately, so one of them succeeding can't hide behind
      // the other's error.
      for (const TOutcome& outcome :
           {OutcomeOf([&] { size.Get(svcCtx); }), OutcomeOf([&] { size.Set(svcCtx, size.Next); })}) {
        EXPECT_EQ(outcome.Code, 2);
        EXPECT_EQ(outcome.Message, "OCI_INVALID_HANDLE");
      }
      continue;
    }
    // The environment is the home's, shared by the other tests: what is
    // set here is put back.
    const int32_t before = size.Get(svcCtx);
    // Besides the default, this shows that nothing run earlier left the shared environment
    // changed.
    EXPECT_EQ(before, size.Default);
    size.Set(svcCtx, size.Next);
    // Next differs from the default, so a setter that did nothing would fail here.
    EXPECT_EQ(size.Get(svcCtx), size.Next);
    size.Set(svcCtx, before);
    EXPECT_EQ(size.Get(svcCtx), before);
  }
  // The two sizes are apart.
  if (!IsDirectHome()) {
    // Writes only the optimal size and then reads the maximum, which must still be 10. If both
    // went to one setting, 4096 would come back instead.
    SetObjectCacheOptSize(svcCtx, 4096);
    EXPECT_EQ(GetObjectCacheMaxSize(svcCtx), 10);
    // Puts back the 8 MiB default that the loop above expects, since the environment is shared
    // with other tests.
    SetObjectCacheOptSize(svcCtx, 8 * 1024 * 1024);
  }
}

}  // namespace
}  // namespace kx::oraobjectstest

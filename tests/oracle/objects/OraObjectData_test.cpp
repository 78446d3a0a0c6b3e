// REF and collection data sets against the test server in every home: the
// object a REF points to as one record, the elements of a collection as
// records read lazily, edited, appended, deleted and written back.
//
// Expected values are the literals the server was given, a plain list
// model of the collection (what a nested table holds after an element is
// deleted or appended), and hand-applied rules (the longest prefix of
// whole characters that fits the declared length).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OraObjectsTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "memdata/FieldDesc.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/objects/OraObjectData.h"

namespace kx::oraobjectstest {
namespace {

// 1969-07-20 by hand: 25404 days after 1899-12-30.
constexpr double kDataMoonDay = 25404;

// A record buffer of a data set, zeroed, freed with it.
class TDataRecord {
 public:
  // The size comes from RecordSize at this moment, so build a buffer after the data set is opened,
  // as the tests here do; a field added later would lie outside the zeroed bytes.
  explicit TDataRecord(TData& data) : FBuf(data.AllocRecBuf()) {
    std::memset(FBuf, 0, static_cast<size_t>(data.RecordSize));
  }
  // The call is static and is given just the block, so destruction does not go through the data
  // set. Objects that a test wants released from the record must be released by the test itself.
  ~TDataRecord() { TData::FreeRecBuf(FBuf); }
  // The buffer has one owner; a copy would free the same block twice.
  TDataRecord(const TDataRecord&) = delete;
  TDataRecord& operator=(const TDataRecord&) = delete;
  void* Get() const { return FBuf; }

 private:
  void* FBuf;
};

// Fixture that rebuilds the server types and tables a test needs, fetches REF or collection values
// from them, and reads or writes record fields as text. The values returned by FirstValue and
// Collection belong to the fetched row, so a test must not release them. MakeNodes or
// MakeCollections has to run before the names they create are used.
class TOraObjectDataTest : public TOraObjectsServerTest {
 protected:
  void MakeNodes() {
    // Tables go before the type, because OD_NODES is made of it and OD_HOLD has a column of REFs
    // to it. TryExec is used since on a first run there is nothing to drop.
    for (const char* stem : {"OD_HOLD", "OD_NODES"}) TryExec("DROP TABLE " + Name(stem));
    // FORCE is needed because another type, such as the table of REFs that
    // RefElementsReadAsRecordsOfRefs creates, may still depend on this one, and Oracle refuses a
    // plain drop then.
    TryExec("DROP TYPE " + Name("OD_NODE_T") + " FORCE");
    Exec("CREATE TYPE " + Name("OD_NODE_T") + " AS OBJECT (ID NUMBER(9), LABEL VARCHAR2(10))");
    Exec("CREATE TABLE " + Name("OD_NODES") + " OF " + Name("OD_NODE_T"));
    // The labels "one" and "two" are the values the REF tests expect for IDs 1 and 2.
    Exec("INSERT INTO " + Name("OD_NODES") + " VALUES (" + Name("OD_NODE_T") + "(1, 'one'))");
    Exec("INSERT INTO " + Name("OD_NODES") + " VALUES (" + Name("OD_NODE_T") + "(2, 'two'))");
  }
  void MakeCollections() {
    // OD_ROWS has columns of three of the types below, so it is dropped first; its nested storage
    // tables go with it.
    TryExec("DROP TABLE " + Name("OD_ROWS"));
    for (const char* stem : {"OD_NUMS_T", "OD_WORDS_T", "OD_SHORT_T", "OD_DATES_T", "OD_PEOPLE_T", "OD_PERSON_T",
                             "OD_STAMPS_T"})
      TryExec("DROP TYPE " + Name(stem) + " FORCE");
    // The element type must exist before OD_PEOPLE_T, which is declared as a table of it.
    Exec("CREATE TYPE " + Name("OD_PERSON_T") + " AS OBJECT (ID NUMBER(9), NAME VARCHAR2(20))");
    // The limit of 20000 leaves room for the 10000 elements of the lazy reading test.
    Exec("CREATE TYPE " + Name("OD_NUMS_T") + " AS VARRAY(20000) OF NUMBER");
    Exec("CREATE TYPE " + Name("OD_WORDS_T") + " AS TABLE OF VARCHAR2(40)");
    Exec("CREATE TYPE " + Name("OD_SHORT_T") + " AS TABLE OF VARCHAR2(4)");
    Exec("CREATE TYPE " + Name("OD_DATES_T") + " AS VARRAY(5) OF DATE");
    Exec("CREATE TYPE " + Name("OD_PEOPLE_T") + " AS TABLE OF " + Name("OD_PERSON_T"));
    Exec("CREATE TYPE " + Name("OD_STAMPS_T") + " AS TABLE OF TIMESTAMP");
    // Oracle requires a named storage table for each nested table column, here W and G. The VARRAY
    // column N needs none.
    Exec("CREATE TABLE " + Name("OD_ROWS") + " (ID NUMBER, N " + Name("OD_NUMS_T") + ", W " + Name("OD_WORDS_T") +
         ", G " + Name("OD_PEOPLE_T") + ") NESTED TABLE W STORE AS " + Name("OD_ROWS_W") +
         " NESTED TABLE G STORE AS " + Name("OD_ROWS_G"));
  }
  // The value object of the first row's column.
  template <class T>
  T* FirstValue(const std::string& sql, const std::string& column) {
    TOCIRecordSet& set = Open(sql);
    // No row gives nullptr, and so does a value of another class through the cast below. That is
    // why callers check the pointer before they use it.
    if (!set.FirstItem) return nullptr;
    return dynamic_cast<T*>(set.GetFieldObject(set.FieldByName(column), TBlockManager::GetRecordBuffer(set.FirstItem)));
  }
  TOraArray* Collection(const std::string& column, int id) {
    // The column name is both the select item and the name the field is looked up by, so it must
    // be a plain column and not an expression.
    return FirstValue<TOraArray>("SELECT " + column + " FROM " + Name("OD_ROWS") + " WHERE ID = " + std::to_string(id),
                                 column);
  }
  // Every element of a collection column, read by a fresh query.
  std::vector<std::string> StoredWords(int id) {
    std::vector<std::string> words;
    TOraArray* table = Collection("W", id);
    // A missing row gives an empty list, the same as an empty collection, so a comparison proves
    // something only when elements are expected.
    if (!table) return words;
    // A NULL element comes back from GetItemAsString as an empty string, not as the "<null>" that
    // Text gives; the model in NestedTableEditedAndBoundToAnUpdate relies on this.
    for (int32_t i = 0; i < table->GetSize(); ++i) words.push_back(table->GetItemAsString(i));
    return words;
  }
  void Insert(int id, const std::string& column, uint16_t dataType, TOraObject* value) {
    // The table and column names are joined into the statement because they cannot be bound; the
    // ID and the object value are passed as parameters.
    auto insert = Command(Session(), "INSERT INTO " + Name("OD_ROWS") + " (ID, " + column + ") VALUES (:ID, :V)");
    Param(*insert, "ID", dtInt32, nullptr).SetValue(TVariant(int32_t{id}));
    Param(*insert, "V", dataType, value);
    insert->Execute();
  }
  void Update(int id, const std::string& column, uint16_t dataType, TOraObject* value) {
    // The same scheme as Insert, with :V ahead of :ID here; the parameters are added in the order
    // in which the statement names them.
    auto update = Command(Session(), "UPDATE " + Name("OD_ROWS") + " SET " + column + " = :V WHERE ID = :ID");
    Param(*update, "V", dataType, value);
    Param(*update, "ID", dtInt32, nullptr).SetValue(TVariant(int32_t{id}));
    update->Execute();
  }
  // Text of each record's field from the current position to the end.
  static std::vector<std::string> ReadTexts(TTableData& data, void* buf, const std::string& field) {
    std::vector<std::string> texts;
    // The loop steps before it reads, so the record the data set already stands on is not
    // included. From a fresh Open or SetToBegin it gives the whole collection; standing on the
    // third of five it gives the last two. It ends at Eof, so another pass needs SetToBegin first.
    for (data.GetNextRecord(buf); !data.GetEof(); data.GetNextRecord(buf)) texts.push_back(Text(data, buf, field));
    return texts;
  }
  // A child field is written through its object in field-data form.
  static void PutText(TData& data, void* buf, const std::string& field, const std::string& text) {
    // The bytes go in without a terminator and the length is narrowed to 16 bits, so texts must
    // stay below 65536 bytes.
    data.PutField(data.FieldByName(field), buf, text.data(), static_cast<uint16_t>(text.size()));
  }
  static std::string Text(TData& data, void* buf, const std::string& field) {
    TVariant value;
    data.GetFieldAsVariant(data.FieldByName(field), buf, value);
    // The marker keeps a NULL apart from an empty text in the expected lists.
    return value.IsNull() ? "<null>" : value.AsString();
  }
};

// Each TEST_P in this file runs once per home listed here, so a test has to recreate its own
// server objects and cannot count on what an earlier run left.
INSTANTIATE_TEST_SUITE_P(Homes, TOraObjectDataTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92), HomeName);

// ---- REF ----

TEST_P(TOraObjectDataTest, RefReadsAsOneRecordOfTheObject) {
  MakeNodes();
  // The second row is chosen so that a REF that wrongly led to the first object would show as
  // "one".
  auto* ref = FirstValue<TOraRef>("SELECT REF(n) R FROM " + Name("OD_NODES") + " n WHERE n.ID = 2", "R");
  ASSERT_NE(ref, nullptr);
  TRefData data;
  data.SetRef(ref);
  data.Prepare();
  data.Open();
  // Three fields: the object itself under the name REF, then its attributes ID and LABEL as
  // children. Children carry the path in ActualName ("REF.ID"), yet FieldByName finds them by the
  // short name.
  ASSERT_EQ(data.Fields->Count(), 3);
  EXPECT_EQ(data.Fields->Items(0)->Name, "REF");
  EXPECT_EQ(data.Fields->Items(0)->DataType, dtObject);
  EXPECT_EQ(data.Fields->Items(1)->ActualName, "REF.ID");
  EXPECT_TRUE(data.Fields->Items(2)->HasParent);
  TDataRecord buf(data);
  // Open leaves the position before the first record, so one step forward reaches the single
  // record and a second step reaches Eof.
  EXPECT_TRUE(data.GetBof());
  data.GetNextRecord(buf.Get());
  ASSERT_FALSE(data.GetEof());
  // The record stores the pointer to the very REF that was set, not a copy of it.
  EXPECT_EQ(TData::GetObjectAt(buf.Get()), ref);
  EXPECT_FALSE(data.GetNull(data.FieldByName("REF"), buf.Get()));
  EXPECT_EQ(Text(data, buf.Get(), "ID"), "2");
  EXPECT_EQ(Text(data, buf.Get(), "LABEL"), "two");
  data.GetNextRecord(buf.Get());
  EXPECT_TRUE(data.GetEof());
  // Stepping back from Eof lands on the record again, and one more step reaches Bof, the mirror of
  // the way forward.
  data.GetPriorRecord(buf.Get());
  EXPECT_FALSE(data.GetEof());
  EXPECT_EQ(Text(data, buf.Get(), "LABEL"), "two");
  data.GetPriorRecord(buf.Get());
  EXPECT_TRUE(data.GetBof());
  data.Close();
}

TEST_P(TOraObjectDataTest, FreeingARefRecordKeepsTheRef) {
  MakeNodes();
  auto* ref = FirstValue<TOraRef>("SELECT REF(n) R FROM " + Name("OD_NODES") + " n WHERE n.ID = 1", "R");
  ASSERT_NE(ref, nullptr);
  TRefData data;
  data.SetRef(ref);
  data.Open();
  // The row holds one reference and the data set another.
  EXPECT_EQ(ref->RefCount(), 2);
  {
    // The inner scope ends the buffer's life before the data set is closed and gives up its REF.
    TDataRecord buf(data);
    data.GetNextRecord(buf.Get());
    // A record borrows the REF: freeing the record's values (as posting and
    // cancelling do) gives nothing back.
    data.FreeComplexFields(buf.Get(), true);
    EXPECT_EQ(ref->RefCount(), 2);
  }
  data.Close();
  // Clearing the REF gives back the data set's own reference, which takes the count from 2 to 1.
  // The row still holds the last one, so the attribute can be read below.
  data.SetRef(nullptr);
  EXPECT_EQ(ref->RefCount(), 1);
  EXPECT_EQ(ref->GetAttrAsString("LABEL"), "one");
}

TEST_P(TOraObjectDataTest, NullRefHasNoRecordAndNoRefIsAnError) {
  MakeNodes();
  // This table depends on OD_NODE_T, which is why MakeNodes drops it before the type.
  Exec("CREATE TABLE " + Name("OD_HOLD") + " (ID NUMBER, R REF " + Name("OD_NODE_T") + ")");
  Exec("INSERT INTO " + Name("OD_HOLD") + " (ID, R) VALUES (1, NULL)");
  auto* ref = FirstValue<TOraRef>("SELECT R FROM " + Name("OD_HOLD"), "R");
  // A NULL in the column still yields a TOraRef object; that it is null shows in the data set as
  // no record, in either direction.
  ASSERT_NE(ref, nullptr);
  TRefData data;
  data.SetRef(ref);
  data.Open();
  TDataRecord buf(data);
  data.GetNextRecord(buf.Get());
  EXPECT_TRUE(data.GetEof());
  data.GetPriorRecord(buf.Get());
  EXPECT_TRUE(data.GetBof());
  data.Close();

  TRefData none;
  EXPECT_EQ(OutcomeOf([&] { none.Prepare(); }).Message, "Reference is not defined");
  EXPECT_EQ(OutcomeOf([&] { none.Open(); }).Message, "Reference is not defined");
  // A null buffer is passed on purpose: the missing reference must be reported before the buffer
  // is looked at.
  EXPECT_EQ(OutcomeOf([&] { none.UpdateRecord(nullptr); }).Message, "Reference is not defined");
  // The failed Open must not leave the data set marked as open.
  EXPECT_FALSE(none.Active);
}

TEST_P(TOraObjectDataTest, RefRecordIsPostedThroughTheObjectCache) {
  MakeNodes();
  auto* ref = FirstValue<TOraRef>("SELECT REF(n) R FROM " + Name("OD_NODES") + " n WHERE n.ID = 2", "R");
  ASSERT_NE(ref, nullptr);
  TRefData data;
  data.SetRef(ref);
  data.Open();
  TDataRecord buf(data);
  data.GetNextRecord(buf.Get());
  ASSERT_FALSE(data.GetEof());
  // Posting has two stages. PutText and PutRecord change the object in the client, which the REF
  // shows at once; UpdateRecord then sends it to the server.
  PutText(data, buf.Get(), "LABEL", "deux");
  data.PutRecord(buf.Get());
  EXPECT_EQ(ref->GetAttrAsString("LABEL"), "deux");
  // Searching by label tells which row carries a text, so an empty result and the result 2
  // separate the states before and after the post.
  const std::string byLabel = "SELECT n.ID FROM " + Name("OD_NODES") + " n WHERE n.LABEL = ";
  if (IsDirectHome()) {
    // Direct mode has no object cache to mark and flush: the row stays.
    EXPECT_TRUE(IsNotLinked(OutcomeOf([&] { data.UpdateRecord(buf.Get()); }).Message, "OCIObjectMarkUpdate"));
    EXPECT_EQ(Integers(Session(), byLabel + "'two'"), std::vector<int32_t>{2});
    return;
  }
  // Before UpdateRecord the server must not know the new label; otherwise the check after it would
  // prove nothing.
  EXPECT_EQ(Integers(Session(), byLabel + "'deux'"), std::vector<int32_t>{});
  data.UpdateRecord(buf.Get());
  EXPECT_EQ(Integers(Session(), byLabel + "'deux'"), std::vector<int32_t>{2});
  EXPECT_EQ(Integers(Session(), byLabel + "'two'"), std::vector<int32_t>{});
  // Both IDs are still there and no third one, so the post changed a row and did not insert one.
  EXPECT_EQ(Integers(Session(), "SELECT n.ID FROM " + Name("OD_NODES") + " n ORDER BY n.ID"),
            (std::vector<int32_t>{1, 2}));
  // Posted once, the object is clean: posting again writes the same.
  data.UpdateRecord(buf.Get());
  EXPECT_EQ(Integers(Session(), byLabel + "'deux'"), std::vector<int32_t>{2});
}

TEST_P(TOraObjectDataTest, RefWhoseObjectIsGoneHasNoRecord) {
  // Only a client library makes a REF that is not pinned yet (by
  // assignment); direct mode pins every REF it reads.
  if (IsDirectHome()) GTEST_SKIP() << "REF assignment is a client library's";
  MakeNodes();
  auto* ref = FirstValue<TOraRef>("SELECT REF(n) R FROM " + Name("OD_NODES") + " n WHERE n.ID = 2", "R");
  ASSERT_NE(ref, nullptr);
  auto copy = TOraRef::Create(ref->OraType());
  // The copy gets its service context here because it must be able to fetch its object later, when
  // the data set reads it.
  copy->SetOCISvcCtx(SvcCtx());
  copy->AssignObject(ref);
  // The delete has to come after the assignment and before the first read. Had the copy been
  // resolved earlier, it could go on showing the object it had already loaded.
  Exec("DELETE FROM " + Name("OD_NODES") + " n WHERE n.ID = 2");
  TRefData data;
  data.SetRef(copy.Get());
  data.Open();
  TDataRecord buf(data);
  data.GetNextRecord(buf.Get());
  // The missing object shows as Eof and not as an error; InvalidRef is what tells this case from a
  // NULL REF.
  EXPECT_TRUE(data.GetEof());
  EXPECT_TRUE(copy->InvalidRef());
}

// ---- collections ----

TEST_P(TOraObjectDataTest, CollectionsReadAsRecordsByElementType) {
  MakeCollections();
  // Each case is a collection type, constructor arguments for it, and the texts its records must
  // give. The last case, "()", is an empty collection, which is not the same as a NULL one.
  struct TCase {
    const char* Type;
    std::string Constructor;
    std::vector<std::string> Expected;
  } cases[] = {
      {"OD_NUMS_T", "(1.5, NULL, -7)", {"1.5", "<null>", "-7"}},
      {"OD_WORDS_T", "('a', NULL, 'three words here')", {"a", "<null>", "three words here"}},
      {"OD_WORDS_T", "('x')", {"x"}},
      {"OD_WORDS_T", "()", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Type) + c.Constructor);
    auto* table = FirstValue<TOraArray>("SELECT " + Name(c.Type) + c.Constructor + " C FROM SYS.DUAL", "C");
    ASSERT_NE(table, nullptr);
    TTableData data;
    data.SetTable(table);
    data.Open();
    ASSERT_EQ(data.Fields->Count(), 1);
    EXPECT_EQ(data.Fields->Items(0)->Name, "ELEMENT");
    TDataRecord buf(data);
    EXPECT_EQ(ReadTexts(data, buf.Get(), "ELEMENT"), c.Expected);
    // GetRecordCount counts the records read so far, so it equals the size of the collection only
    // after ReadTexts has run to the end.
    EXPECT_EQ(data.GetRecordCount(), static_cast<int32_t>(c.Expected.size()));
    data.Close();
  }
}

// A nested table of REFs: one record per element, its field a REF (not the
// object it points at) that reads its own row's object; a NULL element's
// REF is null.  The labels are the rows MakeNodes made.
TEST_P(TOraObjectDataTest, RefElementsReadAsRecordsOfRefs) {
  MakeNodes();
  const std::string refs = Name("OD_NODE_REFS_T");
  // The type is made here and not in MakeNodes because no other test uses it. It must follow
  // MakeNodes, which replaces the object type it refers to.
  TryExec("DROP TYPE " + refs + " FORCE");
  Exec("CREATE TYPE " + refs + " AS TABLE OF REF " + Name("OD_NODE_T"));
  // The table is joined with itself so that one row can hold REFs to two objects. The WHERE clause
  // leaves one of the four pairs, and with ID 2 first the expected order is the reverse of the
  // insert order, so elements that got mixed up would show.
  auto* table = FirstValue<TOraArray>("SELECT " + refs + "(REF(a), NULL, REF(b)) C FROM " + Name("OD_NODES") +
                                          " a, " + Name("OD_NODES") + " b WHERE a.ID = 2 AND b.ID = 1",
                                      "C");
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  ASSERT_EQ(data.Fields->Count(), 1);
  TFieldDesc* field = data.Fields->Items(0);
  // Elements that are REFs give one field of type dtReference, whereas elements that are objects
  // give a field for the object and one for each attribute.
  EXPECT_EQ(field->DataType, dtReference);
  TDataRecord buf(data);
  std::vector<std::string> labels;
  for (data.GetNextRecord(buf.Get()); !data.GetEof(); data.GetNextRecord(buf.Get())) {
    auto* ref = dynamic_cast<TOraRef*>(data.GetFieldObject(field, buf.Get()));
    ASSERT_NE(ref, nullptr);
    labels.push_back(ref->GetIsNull() ? "<null>" : ref->GetAttrAsString("LABEL"));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"two", "<null>", "one"}));
  data.Close();
}

TEST_P(TOraObjectDataTest, NullCollectionHasNoRecordsAndReopenReadsAgain) {
  MakeCollections();
  Exec("INSERT INTO " + Name("OD_ROWS") + " (ID, W) VALUES (1, NULL)");
  Exec("INSERT INTO " + Name("OD_ROWS") + " (ID, W) VALUES (2, " + Name("OD_WORDS_T") + "('p', 'q'))");
  TOraArray* none = Collection("W", 1);
  // A NULL collection is still returned as an object, so the data set opens on it and simply has
  // no records.
  ASSERT_NE(none, nullptr);
  TTableData empty;
  empty.SetTable(none);
  empty.Open();
  TDataRecord emptyBuf(empty);
  EXPECT_EQ(ReadTexts(empty, emptyBuf.Get(), "ELEMENT"), std::vector<std::string>{});
  EXPECT_EQ(empty.GetRecordCount(), 0);

  TOraArray* two = Collection("W", 2);
  ASSERT_NE(two, nullptr);
  TTableData data;
  data.SetTable(two);
  data.Open();
  TDataRecord buf(data);
  EXPECT_EQ(ReadTexts(data, buf.Get(), "ELEMENT"), (std::vector<std::string>{"p", "q"}));
  // Reopen goes back to before the first element: the index is -1 again and the same texts can be
  // read a second time, without SetTable being called again.
  data.Reopen();
  EXPECT_EQ(data.CurrentIndex(), -1);
  EXPECT_EQ(ReadTexts(data, buf.Get(), "ELEMENT"), (std::vector<std::string>{"p", "q"}));
}

TEST_P(TOraObjectDataTest, DateElementsReadAsDayCounts) {
  MakeCollections();
  auto* table = FirstValue<TOraArray>("SELECT " + Name("OD_DATES_T") +
                                          "(TO_DATE('1969-07-20', 'YYYY-MM-DD'), NULL) C FROM SYS.DUAL",
                                      "C");
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  TDataRecord buf(data);
  TFieldDesc* field = data.Fields->Items(0);
  EXPECT_EQ(field->DataType, dtDateTime);
  data.GetNextRecord(buf.Get());
  TVariant value;
  data.GetFieldAsVariant(field, buf.Get(), value);
  EXPECT_DOUBLE_EQ(value.AsDateTime(), kDataMoonDay);
  data.GetNextRecord(buf.Get());
  EXPECT_TRUE(data.GetNull(field, buf.Get()));
  // Written back through the record: the day after.
  data.PutRecordFieldAsVariant(field, buf.Get(), TVariant::FromDate(kDataMoonDay + 1));
  data.PutRecord(buf.Get());
  EXPECT_DOUBLE_EQ(table->GetItemAsDateTime(1), kDataMoonDay + 1);
}

TEST_P(TOraObjectDataTest, TextLongerThanTheElementIsCutAtACharacter) {
  MakeCollections();
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("OD_SHORT_T"));
  // The sessions here are 8-bit (UTF-8).
  ASSERT_EQ(type->Element()->DataType, dtString);
  // VARCHAR2(4 BYTE): the describe gives 4, which the record takes as
  // characters of the widest form (16 bytes), so nothing the server can
  // hold is cut; a longer value built in the client is cut to the longest
  // prefix of whole UTF-8 characters within those 16 bytes.
  const std::string a13(13, 'a'), a15(15, 'a'), a16(16, 'a');
  const std::string euro = "\xE2\x82\xAC";
  // The lengths are 2, 16, 17, 17, 17 and 18 bytes. With a limit of 16, the umlaut row (15 + 2)
  // keeps 15 bytes, the U+1F600 row (13 + 4) keeps 13, and of six euro signs of 3 bytes five fit,
  // which makes 15.
  const struct {
    std::string Text;
    std::string Cut;
  } rows[] = {
      {"ab", "ab"},
      {a16, a16},
      {a16 + "a", a16},
      {a15 + "\xC3\xA4", a15},                     // a-umlaut across byte 16
      {a13 + "\xF0\x9F\x98\x80", a13},              // U+1F600 across byte 16
      {euro + euro + euro + euro + euro + euro, euro + euro + euro + euro + euro},  // 18 bytes
  };
  auto table = TOraNestTable::Create(type.Get());
  table->AllocObject();
  // The table starts out empty and the index rises by one, so each call sets the element just past
  // the end and the table grows by one.
  for (size_t i = 0; i < std::size(rows); ++i) table->SetItemAsString(static_cast<int32_t>(i), rows[i].Text);
  TTableData data;
  data.SetTable(table.Get());
  data.Open();
  TDataRecord buf(data);
  std::vector<std::string> expected;
  for (const auto& row : rows) expected.push_back(row.Cut);
  EXPECT_EQ(ReadTexts(data, buf.Get(), "ELEMENT"), expected);
}

TEST_P(TOraObjectDataTest, TenThousandElementsAreReadLazily) {
  MakeCollections();
  TSharedRef<TOraType> numsType = TOraType::Create(SvcCtx(), Name("OD_NUMS_T"));
  auto nums = TOraArray::Create(numsType.Get());
  nums->AllocObject();
  constexpr int32_t kCount = 10000;
  // The values run from -7 to 9999 * 3 - 7 = 29990 and are all different, so a skipped or repeated
  // element cannot pass as its neighbour.
  for (int32_t i = 0; i < kCount; ++i) nums->SetItemAsInteger(i, i * 3 - 7);
  Insert(1, "N", dtArray, nums.Get());
  TOraArray* table = Collection("N", 1);
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  // Opening reads nothing: there is no current element and no record yet.
  EXPECT_EQ(data.CurrentIndex(), -1);
  EXPECT_EQ(data.GetRecordCount(), 0);
  TDataRecord buf(data);
  TFieldDesc* field = data.Fields->Items(0);
  int32_t read = 0;
  // Results are gathered in two flags, so that a fault is reported once and not for up to ten
  // thousand elements.
  bool lazy = true;
  bool values = true;
  for (data.GetNextRecord(buf.Get()); !data.GetEof(); data.GetNextRecord(buf.Get())) {
    // After the first step the index is 0 and the count 1, after the second 1 and 2. A data set
    // that read ahead would show a higher count.
    lazy = lazy && data.CurrentIndex() == read && data.GetRecordCount() == read + 1;
    TVariant value;
    data.GetFieldAsVariant(field, buf.Get(), value);
    values = values && value.AsInt64() == int64_t{read} * 3 - 7 && data.GetElementIndex(buf.Get()) == read;
    ++read;
  }
  EXPECT_TRUE(lazy);
  EXPECT_TRUE(values);
  EXPECT_EQ(read, kCount);
  // Running into Eof leaves the index on the last element and does not move it past the end.
  EXPECT_EQ(data.CurrentIndex(), kCount - 1);
}

TEST_P(TOraObjectDataTest, NestedTableEditedAndBoundToAnUpdate) {
  MakeCollections();
  const std::vector<std::string> start = {"a", "b", "c", "d", "e"};
  TSharedRef<TOraType> wordsType = TOraType::Create(SvcCtx(), Name("OD_WORDS_T"));
  auto words = TOraNestTable::Create(wordsType.Get());
  words->AllocObject();
  for (size_t i = 0; i < start.size(); ++i) words->SetItemAsString(static_cast<int32_t>(i), start[i]);
  Insert(1, "W", dtTable, words.Get());
  TOraArray* table = Collection("W", 1);
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  TFieldDesc* field = data.FieldByName("ELEMENT");
  TDataRecord buf(data);
  // The list model: read a, b, c; delete b; rename c; the rest follows.
  std::vector<std::string> model = start;
  data.GetNextRecord(buf.Get());
  data.GetNextRecord(buf.Get());
  ASSERT_EQ(Text(data, buf.Get(), "ELEMENT"), "b");
  // After the delete the data set stands on the element that followed, "c", while the buffer still
  // holds "b". GetRecord below refreshes the buffer without moving.
  data.DeleteRecord();
  model.erase(model.begin() + 1);
  ASSERT_FALSE(data.GetEof());
  data.GetRecord(buf.Get());
  EXPECT_EQ(Text(data, buf.Get(), "ELEMENT"), "c");
  data.PutRecordFieldAsVariant(field, buf.Get(), TVariant::FromUtf8("C"));
  data.PutRecord(buf.Get());
  model[1] = "C";
  // Reading goes on after the renamed element, so "C" does not appear a second time.
  EXPECT_EQ(ReadTexts(data, buf.Get(), "ELEMENT"), (std::vector<std::string>{"d", "e"}));
  // A null element, and one appended.
  data.SetToBegin();
  // Three steps lead to index 2 of a, C, d, e, so it is "d" that becomes null.
  data.GetNextRecord(buf.Get());
  data.GetNextRecord(buf.Get());
  data.GetNextRecord(buf.Get());
  data.SetNull(field, buf.Get(), true);
  data.PutRecord(buf.Get());
  model[2] = "";
  // A second buffer is used for the new element so that the record just posted stays untouched;
  // InitRecord must prepare it before a value is put in.
  TDataRecord fresh(data);
  data.InitRecord(fresh.Get());
  data.PutRecordFieldAsVariant(field, fresh.Get(), TVariant::FromUtf8("f"));
  data.AppendRecord(fresh.Get());
  model.push_back("f");
  // Four elements were left after the delete, so the appended one takes index 4 and becomes the
  // current one.
  EXPECT_EQ(data.CurrentIndex(), 4);
  EXPECT_EQ(data.GetElementIndex(fresh.Get()), 4);
  ASSERT_EQ(table->GetSize(), 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(table->GetItemAsString(i), model[static_cast<size_t>(i)]) << i;

  // The edits so far are in the client's collection alone. Binding that collection writes it back
  // whole, and StoredWords then checks it with a new query.
  Update(1, "W", dtTable, table);
  EXPECT_EQ(StoredWords(1), model);
  // CARDINALITY counts the NULL element as well, so the five are a, C, NULL, e and f.
  EXPECT_EQ(Integers(Session(), "SELECT CARDINALITY(r.W) FROM " + Name("OD_ROWS") + " r WHERE r.ID = 1"),
            std::vector<int32_t>{5});
}

TEST_P(TOraObjectDataTest, AppendAfterAPartialReadKeepsTheUnreadElements) {
  MakeCollections();
  auto* table = FirstValue<TOraArray>("SELECT " + Name("OD_WORDS_T") + "('a', 'b', 'c', 'd') C FROM SYS.DUAL", "C");
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  TFieldDesc* field = data.FieldByName("ELEMENT");
  TDataRecord buf(data);
  // One element is read and three are still unread, so the append must put "e" after "d" and not
  // at index 1, right behind the last record read.
  data.GetNextRecord(buf.Get());
  EXPECT_EQ(data.CurrentIndex(), 0);
  TDataRecord fresh(data);
  data.InitRecord(fresh.Get());
  data.PutRecordFieldAsVariant(field, fresh.Get(), TVariant::FromUtf8("e"));
  data.AppendRecord(fresh.Get());
  data.SetToBegin();
  EXPECT_EQ(ReadTexts(data, buf.Get(), "ELEMENT"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(table->GetSize(), 5);
}

TEST_P(TOraObjectDataTest, ObjectElementsAreEditedInPlace) {
  MakeCollections();
  const std::string person = Name("OD_PERSON_T");
  Exec("INSERT INTO " + Name("OD_ROWS") + " (ID, G) VALUES (1, " + Name("OD_PEOPLE_T") + "(" + person +
       "(1, 'Ada'), " + person + "(2, 'Grace'), " + person + "(3, 'Edsger')))");
  TOraArray* table = Collection("G", 1);
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  ASSERT_EQ(data.Fields->Count(), 3);
  EXPECT_EQ(data.Fields->Items(0)->Name, "ELEMENT");
  EXPECT_EQ(data.Fields->Items(0)->DataType, dtObject);
  EXPECT_EQ(data.Fields->Items(2)->ActualName, "ELEMENT.NAME");
  TDataRecord buf(data);
  EXPECT_EQ(ReadTexts(data, buf.Get(), "NAME"), (std::vector<std::string>{"Ada", "Grace", "Edsger"}));

  // Rename Grace, delete Ada, append Barbara.
  data.SetToBegin();
  data.GetNextRecord(buf.Get());
  data.GetNextRecord(buf.Get());
  PutText(data, buf.Get(), "NAME", "Hopper");
  data.PutRecord(buf.Get());
  data.SetToBegin();
  data.GetNextRecord(buf.Get());
  data.DeleteRecord();
  TDataRecord fresh(data);
  data.InitRecord(fresh.Get());
  // A new record has no person object yet. It must be created before ID and NAME are written,
  // because child fields are stored through that object.
  data.CreateComplexFields(fresh.Get(), true);
  const int32_t id = 4;
  // The value is handed over in field-data form, the four bytes of an int32_t, just as PutText
  // hands over raw characters.
  data.PutField(data.FieldByName("ID"), fresh.Get(), &id, sizeof id);
  PutText(data, fresh.Get(), "NAME", "Barbara");
  data.AppendRecord(fresh.Get());
  data.SetToBegin();
  EXPECT_EQ(ReadTexts(data, buf.Get(), "NAME"), (std::vector<std::string>{"Hopper", "Edsger", "Barbara"}));

  Update(1, "G", dtTable, table);
  // Ada's ID 1 is gone and Barbara's 4 has been added. The sort is needed because the rows of an
  // unnested table come in no guaranteed order.
  EXPECT_EQ(Integers(Session(), "SELECT p.ID FROM " + Name("OD_ROWS") + " r, TABLE(r.G) p ORDER BY 1"),
            (std::vector<int32_t>{2, 3, 4}));
  TOraArray* stored = Collection("G", 1);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->GetSize(), 3);
  EXPECT_EQ(stored->GetItemAsObject(0)->GetAttrAsString("NAME"), "Hopper");
  EXPECT_EQ(stored->GetItemAsObject(2)->GetAttrAsString("NAME"), "Barbara");
}

TEST_P(TOraObjectDataTest, DeletingAnObjectElementBeforeReadingOn) {
  MakeCollections();
  const std::string person = Name("OD_PERSON_T");
  auto* table = FirstValue<TOraArray>("SELECT " + Name("OD_PEOPLE_T") + "(" + person + "(1, 'Ada'), " + person +
                                          "(2, 'Grace'), " + person + "(3, 'Edsger')) C FROM SYS.DUAL",
                                      "C");
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  TDataRecord buf(data);
  data.GetNextRecord(buf.Get());
  ASSERT_EQ(Text(data, buf.Get(), "NAME"), "Ada");
  // Grace and Edsger have not been read yet, and the delete moves them from indexes 1 and 2 to 0
  // and 1. Reading on by the old indexes would skip Grace.
  data.DeleteRecord();
  // The list model: Grace and Edsger are left, read once each.
  data.SetToBegin();
  EXPECT_EQ(ReadTexts(data, buf.Get(), "NAME"), (std::vector<std::string>{"Grace", "Edsger"}));
  ASSERT_EQ(table->GetSize(), 2);
  EXPECT_EQ(table->GetItemAsObject(0)->GetAttrAsString("NAME"), "Grace");
  EXPECT_EQ(table->GetItemAsObject(1)->GetAttrAsString("NAME"), "Edsger");
}

TEST_P(TOraObjectDataTest, CancellingAnObjectRecordKeepsTheElement) {
  MakeCollections();
  const std::string person = Name("OD_PERSON_T");
  auto* table = FirstValue<TOraArray>(
      "SELECT " + Name("OD_PEOPLE_T") + "(" + person + "(1, 'Ada'), " + person + "(2, 'Grace')) C FROM SYS.DUAL", "C");
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  TDataRecord buf(data);
  data.GetNextRecord(buf.Get());
  data.GetNextRecord(buf.Get());
  // An edit buffer holds references of its own; cancelling gives them back.
  data.AddRefComplexFields(buf.Get(), false);
  data.CancelRecord(buf.Get());
  EXPECT_EQ(table->GetItemAsObject(1)->GetAttrAsString("NAME"), "Grace");
  EXPECT_EQ(table->GetItemAsObject(1)->GetAttrAsInteger("ID"), 2);
  data.SetToBegin();
  EXPECT_EQ(ReadTexts(data, buf.Get(), "NAME"), (std::vector<std::string>{"Ada", "Grace"}));
}

TEST_P(TOraObjectDataTest, ElementTypeWithoutARecordFormIsRefused) {
  MakeCollections();
  TSharedRef<TOraType> type = TOraType::Create(SvcCtx(), Name("OD_STAMPS_T"));
  auto stamps = TOraNestTable::Create(type.Get());
  stamps->AllocObject();
  TTableData data;
  data.SetTable(stamps.Get());
  // Opening on such a type works; the refusal comes when a record is appended.
  data.Open();
  TDataRecord fresh(data);
  data.InitRecord(fresh.Get());
  EXPECT_EQ(OutcomeOf([&] { data.AppendRecord(fresh.Get()); }).Message, "Unknown data type");
  // The refusal must come before the table grows, so no half-made element is left behind.
  EXPECT_EQ(stamps->GetSize(), 0);
}

TEST_P(TOraObjectDataTest, VarrayRecordsCannotBeDeleted) {
  MakeCollections();
  auto* table = FirstValue<TOraArray>("SELECT " + Name("OD_NUMS_T") + "(1, 2) C FROM SYS.DUAL", "C");
  ASSERT_NE(table, nullptr);
  TTableData data;
  data.SetTable(table);
  data.Open();
  TDataRecord buf(data);
  data.GetNextRecord(buf.Get());
  // A VARRAY has no gaps, so Oracle has no way to delete a single element from it; the error is
  // raised and both elements stay.
  EXPECT_EQ(OutcomeOf([&] { data.DeleteRecord(); }).Message, "Type of object must be Table");
  EXPECT_EQ(table->GetSize(), 2);
}

}  // namespace
}  // namespace kx::oraobjectstest

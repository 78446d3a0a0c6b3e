// Direct-mode objects against the TNS test server: type descriptors loaded
// through the pickler package's type-shape call and the dictionary views,
// object, collection and REF values fetched and bound through the direct
// routines, in SQL and PL/SQL.
//
// Expected values come from the DDL each case runs (attribute names and
// order, the call interface's published type codes, VARRAY limits) and from
// NUMBER and DATE bytes computed by hand with the documented rules (the
// values are in the comments).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OraNetSqlFixture.h"
#include "TestHex.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx::netsql {
namespace {

using test::ToHex;

constexpr uint16_t kSqltNty = 108;
constexpr uint16_t kSqltRef = 110;

class NetObjectsServerTest : public TSqlServerTest {
 protected:
  static void SetUpTestSuite() { StartServer(); }
  static void TearDownTestSuite() { StopServer(); }

  static TNetServiceContext& ContextOf(TSqlSession& session) {
    return *TNetHandle::HandleAs<TNetServiceContext>(session.Context);
  }
  static void Run(TSqlSession& session, const std::string& sql) {
    TSqlStatement st(session, sql);
    ASSERT_EQ(st.Execute(), OCI_SUCCESS) << sql << ": " << st.LastError();
  }
  // The type through the call interface's type lookup, as the engine asks.
  static TNetTypeDescriptor* TypeByName(TSqlSession& session, const std::string& name,
                                        const std::string& schema = "") {
    void* type = nullptr;
    const int32_t status = DirectOCITypeByName(session.Environment, session.Error, session.Context, schema.data(),
                                               static_cast<uint32_t>(schema.size()), name.data(), static_cast<uint32_t>(name.size()), nullptr, 0, 10, 0,
                                               &type);
    EXPECT_EQ(status, OCI_SUCCESS) << name << ": " << session.LastError();
    return type ? TNetHandle::HandleAs<TNetTypeDescriptor>(type) : nullptr;
  }
  static std::vector<std::string> Names(const std::vector<TNetAttributeDescriptor*>& attrs) {
    std::vector<std::string> names;
    for (const auto* attr : attrs) names.push_back(attr->Name);
    return names;
  }
  static std::vector<uint16_t> Codes(const std::vector<TNetAttributeDescriptor*>& attrs) {
    std::vector<uint16_t> codes;
    for (const auto* attr : attrs) codes.push_back(attr->TypeCode);
    return codes;
  }

  // Slot readers: a NUMBER attribute's bytes in hex, a text attribute's
  // text, a DATE attribute as "YYYY-MM-DD HH:MI:SS".
  static std::string NumberAt(TNetObjectValue& value, int32_t index) {
    const uint8_t* slot = value.GetAttrValue(index);
    if (!slot) return "none";
    return ToHex(std::span<const uint8_t>(slot + 1, slot[0]));
  }
  static std::string TextAt(TNetObjectValue& value, int32_t index) {
    const uint8_t* slot = value.GetAttrValue(index);
    void* handle = nullptr;
    if (slot) std::memcpy(&handle, slot, sizeof handle);
    return handle ? TNetHandle::HandleAs<TNetStringValue>(handle)->AsText() : "none";
  }
  static std::string DateAt(TNetObjectValue& value, int32_t index) {
    const uint8_t* slot = value.GetAttrValue(index);
    int16_t year = 0;
    std::memcpy(&year, slot, sizeof year);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, slot[2], slot[3], slot[4], slot[5],
                  slot[6]);
    return text;
  }
  static std::vector<int16_t> Indicators(TNetObjectValue& value) { return value.GetIndicators(); }

  // A new value of type (object or collection), freed by the caller.
  static void* NewValue(TSqlSession& session, TNetTypeDescriptor* type) {
    void* value = nullptr;
    EXPECT_EQ(DirectOCIObjectNew(session.Environment, session.Error, session.Context, kSqltNty, type->AsHandle(),
                                 nullptr, 10, 0, &value),
              OCI_SUCCESS);
    return value;
  }
  // Appends a NUMBER element given by its bytes (hex), or a null one.
  static void AppendNumber(TSqlSession& session, void* collection, const std::string& hex) {
    uint8_t slot[22] = {};
    int16_t indicator = hex.empty() ? -1 : 0;
    const TBytes bytes = test::FromHex(hex);
    slot[0] = static_cast<uint8_t>(bytes.size());
    std::memcpy(slot + 1, bytes.data(), bytes.size());
    ASSERT_EQ(DirectOCICollAppend(session.Environment, session.Error, slot, &indicator, collection), OCI_SUCCESS);
  }
  static void AppendText(TSqlSession& session, void* collection, const std::string& text) {
    void* string = nullptr;
    ASSERT_EQ(DirectOCIStringAssignText(session.Environment, session.Error, text.data(),
                                        static_cast<uint32_t>(text.size()), &string),
              OCI_SUCCESS);
    int16_t indicator = 0;
    ASSERT_EQ(DirectOCICollAppend(session.Environment, session.Error, string, &indicator, collection), OCI_SUCCESS);
    DirectOCIObjectFree(session.Environment, session.Error, string, 0);
  }
  // Binds :name to value (of type); indicators: the value's, or a null one.
  static void BindValue(TSqlStatement& statement, TSqlSession& session, const std::string& name,
                        TNetTypeDescriptor* type, void** value, void** indicators, uint16_t dataType = kSqltNty) {
    void* bind = nullptr;
    ASSERT_EQ(DirectOCIBindByName(statement.Handle, &bind, session.Error, name.data(),
                                  static_cast<int32_t>(name.size()), nullptr, 0, dataType, nullptr, nullptr, nullptr,
                                  0, nullptr, 0),
              OCI_SUCCESS);
    ASSERT_EQ(DirectOCIBindObject(bind, session.Error, type->AsHandle(), value, nullptr, indicators, nullptr),
              OCI_SUCCESS);
  }
  // A REF value to the objects of type (the function table makes REFs
  // only by fetching them).
  static void* NewRef(TSqlSession& session, TNetTypeDescriptor* type) {
    auto* ref = new TNetRefValue(TNetHandle::FromHandle(session.Environment), type, 10);
    ref->Init();
    return ref->AsHandle();
  }
  static int32_t CountOf(TNetObjectValue& value) {
    auto* collection = dynamic_cast<TNetCollectionValue*>(&value);
    return collection ? collection->GetCount() : -1;
  }

  // A query whose first column is an object (or REF, with refType) of
  // `type`, fetched row by row into one value.
  struct TObjectQuery {
    TObjectQuery(TSqlSession& session, const std::string& sql, TNetTypeDescriptor* type, uint16_t dataType = kSqltNty)
        : Statement(session, sql), Session(session) {
      void* define = nullptr;
      EXPECT_EQ(DirectOCIDefineByPos(Statement.Handle, &define, session.Error, 1, nullptr, 0, dataType, nullptr,
                                     nullptr, nullptr, 0),
                OCI_SUCCESS);
      EXPECT_EQ(DirectOCIDefineObject(define, session.Error, type->AsHandle(), &Value, nullptr, &Indicator, nullptr),
                OCI_SUCCESS);
      Status = Statement.Execute(0);
      EXPECT_EQ(Status, OCI_SUCCESS) << sql << ": " << Statement.LastError();
    }
    ~TObjectQuery() {
      if (Value) DirectOCIObjectFree(Session.Environment, Session.Error, Value, 0);
    }
    // The next row's value, or null at the end.
    TNetObjectValue* Next() {
      Status = Statement.Fetch();
      if (Status != OCI_SUCCESS) return nullptr;
      return Value ? TNetHandle::HandleAs<TNetObjectValue>(Value) : nullptr;
    }
    TSqlStatement Statement;
    TSqlSession& Session;
    void* Value = nullptr;
    void* Indicator = nullptr;
    int32_t Status = OCI_SUCCESS;
  };
};

// ---- type descriptors

TEST_F(NetObjectsServerTest, TypeDescriptorsOfObjectCollectionAndNestedTypes) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE DT_POINT AS OBJECT (X NUMBER, Y NUMBER(5,2), LABEL VARCHAR2(20))");
  Run(session, "CREATE TYPE DT_NUMS AS VARRAY(10) OF NUMBER");
  Run(session, "CREATE TYPE DT_WORDS AS TABLE OF VARCHAR2(40)");
  Run(session, "CREATE TYPE DT_POINTS AS TABLE OF DT_POINT");
  Run(session,
      "CREATE TYPE DT_SHAPE AS OBJECT (NAME VARCHAR2(30), ORIGIN DT_POINT, CORNERS DT_POINTS, TAGS DT_NUMS, "
      "MADE DATE, NEXT_ONE REF DT_POINT)");

  // Loaded through the object type, which loads the others.
  TNetTypeDescriptor* shape = TypeByName(session, "DT_SHAPE");
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->Kind, kNetKindObject);
  EXPECT_EQ(shape->Schema, "SCOTT");
  EXPECT_EQ(shape->Name, "DT_SHAPE");
  EXPECT_EQ(shape->Oid.size(), 16u);
  EXPECT_EQ(Names(shape->TopLevel()), (std::vector<std::string>{"NAME", "ORIGIN", "CORNERS", "TAGS", "MADE",
                                                                 "NEXT_ONE"}));
  // VARCHAR2 9, object 108, collection 122, DATE 12, REF 110.
  EXPECT_EQ(Codes(shape->TopLevel()), (std::vector<uint16_t>{9, 108, 122, 122, 12, 110}));
  const auto& top = shape->TopLevel();
  TNetTypeDescriptor* points = top[2]->NamedType();
  TNetTypeDescriptor* nums = top[3]->NamedType();
  ASSERT_NE(points, nullptr);
  ASSERT_NE(nums, nullptr);
  ASSERT_NE(top[5]->NamedType(), nullptr);
  // A REF's named type is the referenced object type.
  EXPECT_EQ(top[5]->NamedType()->Name, "DT_POINT");

  struct TCollection {
    const char* Name;
    TNetTypeDescriptor* Type;
    uint16_t ElementCode;
    uint16_t ElementDataType;  // 247 VARRAY, 248 nested table
    int32_t Limit;
    const char* ElementType;  // named element type, or ""
  } const collections[] = {
      {"DT_NUMS", nums, 2, 247, 10, ""},
      {"DT_POINTS", points, 108, 248, 0, "DT_POINT"},
      {"DT_WORDS", TypeByName(session, "DT_WORDS"), 9, 248, 0, ""},
  };
  for (const TCollection& c : collections) {
    SCOPED_TRACE(c.Name);
    ASSERT_NE(c.Type, nullptr);
    EXPECT_EQ(c.Type->Name, c.Name);
    EXPECT_EQ(c.Type->Kind, kNetKindCollection);
    EXPECT_TRUE(c.Type->TopLevel().empty());
    EXPECT_EQ(c.Type->InstanceSize, 0);
    ASSERT_NE(c.Type->Element(), nullptr);
    EXPECT_EQ(c.Type->Element()->TypeCode, c.ElementCode);
    EXPECT_EQ(c.Type->Element()->DataType, c.ElementDataType);
    if (c.Limit) {
      EXPECT_EQ(c.Type->Element()->ElementMaxCount, c.Limit);
    }
    const TNetTypeDescriptor* named = c.Type->Element()->NamedType();
    EXPECT_EQ(named ? named->Name : std::string(), c.ElementType);
  }
  // The by-value object sits inline: its three attributes follow it in the
  // flattened list.
  const auto& all = shape->AllAttributes();
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[1]->EmbeddedCount, 3);
  EXPECT_EQ((std::vector<uint16_t>{all[2]->TypeCode, all[3]->TypeCode, all[4]->TypeCode}),
            (std::vector<uint16_t>{2, 2, 9}));

  // Once loaded, a lookup by OID or by name is the same descriptor.
  EXPECT_EQ(ContextOf(session).LoadTypeByOid(shape->Oid), shape);
  EXPECT_EQ(TypeByName(session, "DT_NUMS"), nums);

  // A type that does not exist: ORA-04043 with the schema and name.
  void* missing = nullptr;
  EXPECT_EQ(DirectOCITypeByName(session.Environment, session.Error, session.Context, "SCOTT", 5, "NO_SUCH", 7,
                                nullptr, 0, 10, 0, &missing),
            OCI_ERROR);
  EXPECT_EQ(session.LastError(), "4043 Object SCOTT.NO_SUCH does not exist.");
}

// ---- fetch

TEST_F(NetObjectsServerTest, ObjectColumnsFetchWithNullObjectsAndAttributes) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE FO_ADDR AS OBJECT (STREET VARCHAR2(30), ZIP NUMBER(5))");
  Run(session, "CREATE TYPE FO_PERSON AS OBJECT (ID NUMBER, NAME VARCHAR2(20), BORN DATE, ADDR FO_ADDR)");
  Run(session, "CREATE TABLE FO_ROWS (K NUMBER, P FO_PERSON)");
  Run(session,
      "INSERT INTO FO_ROWS VALUES (1, FO_PERSON(-7, 'Ann', TO_DATE('2024-05-17 13:45:30', 'YYYY-MM-DD HH24:MI:SS'), "
      "FO_ADDR('Main St', 12345)))");
  Run(session, "INSERT INTO FO_ROWS VALUES (2, FO_PERSON(2, NULL, NULL, NULL))");
  Run(session, "INSERT INTO FO_ROWS VALUES (3, NULL)");
  Run(session, "INSERT INTO FO_ROWS VALUES (4, FO_PERSON(NULL, 'Bo', NULL, FO_ADDR(NULL, 0)))");
  TNetTypeDescriptor* person = TypeByName(session, "FO_PERSON");
  ASSERT_NE(person, nullptr);

  TObjectQuery query(session, "SELECT P FROM FO_ROWS ORDER BY K", person);
  // Indicators: the object's own, then ID, NAME, BORN, ADDR, STREET, ZIP.
  TNetObjectValue* value = query.Next();
  ASSERT_NE(value, nullptr) << query.Statement.LastError();
  EXPECT_EQ(query.Indicator, value->GetIndicators().data());
  EXPECT_EQ(Indicators(*value), (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 0}));
  // -7: 62 - 0 = 3E, 101 - 7 = 5E, 102 closing; 12345: C3 02 18 2E.
  EXPECT_EQ(NumberAt(*value, 0), "3e5e66");
  EXPECT_EQ(TextAt(*value, 1), "Ann");
  EXPECT_EQ(DateAt(*value, 2), "2024-05-17 13:45:30");
  EXPECT_EQ(TextAt(*value, 4), "Main St");
  EXPECT_EQ(NumberAt(*value, 5), "c302182e");

  value = query.Next();
  ASSERT_NE(value, nullptr) << query.Statement.LastError();
  // A null embedded object: its own indicator is null, and so are its
  // attributes'.
  EXPECT_EQ(Indicators(*value), (std::vector<int16_t>{0, 0, -1, -1, -1, -1, -1}));
  EXPECT_EQ(NumberAt(*value, 0), "c103");

  value = query.Next();
  ASSERT_NE(value, nullptr) << query.Statement.LastError();
  EXPECT_EQ(value->GetOwnIndicator(), -1);

  value = query.Next();
  ASSERT_NE(value, nullptr) << query.Statement.LastError();
  EXPECT_EQ(Indicators(*value), (std::vector<int16_t>{0, -1, 0, -1, 0, -1, 0}));
  EXPECT_EQ(TextAt(*value, 1), "Bo");
  EXPECT_EQ(NumberAt(*value, 5), "80");
  EXPECT_EQ(query.Next(), nullptr);
  EXPECT_EQ(query.Status, OCI_NO_DATA) << query.Statement.LastError();
}

// A NOT FINAL column holding a subtype instance: the value takes the
// instance's own type (its image names it), keeping the subtype's own
// attribute, and the next row of the declared type takes that type again.
// The values are the constructors' literals: 3 is C1 04, 'sq' and 'cc'.
TEST_F(NetObjectsServerTest, SubtypeRowsOfANotFinalColumnTakeTheirOwnType) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE FO_SHAPE AS OBJECT (NAME VARCHAR2(10)) NOT FINAL");
  Run(session, "CREATE TYPE FO_CIRCLE UNDER FO_SHAPE (RADIUS NUMBER)");
  Run(session, "CREATE TABLE FO_SHAPES (K NUMBER, S FO_SHAPE)");
  Run(session, "INSERT INTO FO_SHAPES VALUES (1, FO_CIRCLE('cc', 3))");
  Run(session, "INSERT INTO FO_SHAPES VALUES (2, FO_SHAPE('sq'))");
  TNetTypeDescriptor* shape = TypeByName(session, "FO_SHAPE");
  ASSERT_NE(shape, nullptr);

  TObjectQuery query(session, "SELECT S FROM FO_SHAPES ORDER BY K", shape);
  TNetObjectValue* value = query.Next();
  ASSERT_NE(value, nullptr) << query.Status << " " << query.Statement.LastError();
  ASSERT_NE(value->Type(), nullptr);
  EXPECT_EQ(value->Type()->Name, "FO_CIRCLE");
  EXPECT_EQ(query.Indicator, value->GetIndicators().data());
  EXPECT_EQ(Indicators(*value), (std::vector<int16_t>{0, 0, 0}));
  EXPECT_EQ(TextAt(*value, 0), "cc");
  EXPECT_EQ(NumberAt(*value, 1), "c104");

  value = query.Next();
  ASSERT_NE(value, nullptr) << query.Statement.LastError();
  EXPECT_EQ(value->Type(), shape);
  EXPECT_EQ(Indicators(*value), (std::vector<int16_t>{0, 0}));
  EXPECT_EQ(TextAt(*value, 0), "sq");
  EXPECT_EQ(query.Next(), nullptr);
}

// ---- collections

TEST_F(NetObjectsServerTest, CollectionsRoundTripThroughBindsAndColumns) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE CO_NUMS AS VARRAY(20000) OF NUMBER");
  Run(session, "CREATE TYPE CO_WORDS AS TABLE OF VARCHAR2(40)");
  Run(session, "CREATE TABLE CO_ROWS (K NUMBER, N CO_NUMS, W CO_WORDS) NESTED TABLE W STORE AS CO_ROWS_W");
  TNetTypeDescriptor* nums = TypeByName(session, "CO_NUMS");
  TNetTypeDescriptor* words = TypeByName(session, "CO_WORDS");
  ASSERT_TRUE(nums && words);

  // Element k of the big one is k: NUMBER bytes by the base-100 rule
  // (0: 80; 1..99: C1 k+1; 100..9999: C2 then the two digit pairs + 1,
  // trailing zero pairs dropped).
  auto numberHex = [](int k) {
    if (k == 0) return std::string("80");
    char text[16];
    if (k < 100) {
      std::snprintf(text, sizeof text, "c1%02x", k + 1);
    } else if (k % 100 == 0) {
      std::snprintf(text, sizeof text, "c2%02x", k / 100 + 1);
    } else {
      std::snprintf(text, sizeof text, "c2%02x%02x", k / 100 + 1, k % 100 + 1);
    }
    return std::string(text);
  };
  struct TCase {
    int Key;
    int NumCount;  // -1: a null collection
    std::vector<std::string> Words;
    bool NullWords;
  } const cases[] = {
      {1, 0, {}, false},
      {2, 1, {"one"}, false},
      {3, 10000, {"a", "", "ccc"}, false},
      {4, -1, {}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    TSqlStatement insert(session, "INSERT INTO CO_ROWS VALUES (:k, :n, :w)");
    int32_t key = c.Key;
    insert.BindByName("k", &key, sizeof key, kSqltInt);
    void* n = NewValue(session, nums);
    void* w = NewValue(session, words);
    for (int k = 0; k < std::max(c.NumCount, 0); ++k) AppendNumber(session, n, numberHex(k));
    for (const std::string& word : c.Words) AppendText(session, w, word);
    int16_t nullIndicator = -1;
    void* nInd = c.NumCount < 0 ? static_cast<void*>(&nullIndicator)
                                : TNetHandle::HandleAs<TNetObjectValue>(n)->GetIndicators().data();
    void* wInd = c.NullWords ? static_cast<void*>(&nullIndicator)
                             : TNetHandle::HandleAs<TNetObjectValue>(w)->GetIndicators().data();
    if (c.NumCount >= 0) TNetHandle::HandleAs<TNetObjectValue>(n)->SetOwnIndicator(0);
    if (!c.NullWords) TNetHandle::HandleAs<TNetObjectValue>(w)->SetOwnIndicator(0);
    BindValue(insert, session, "n", nums, &n, &nInd);
    BindValue(insert, session, "w", words, &w, &wInd);
    EXPECT_EQ(insert.Execute(), OCI_SUCCESS) << insert.LastError();
    DirectOCIObjectFree(session.Environment, session.Error, n, 0);
    DirectOCIObjectFree(session.Environment, session.Error, w, 0);
  }

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    const std::string where = " FROM CO_ROWS WHERE K = " + std::to_string(c.Key);
    TObjectQuery n(session, "SELECT N" + where, nums);
    TNetObjectValue* value = n.Next();
    ASSERT_EQ(n.Status, OCI_SUCCESS) << n.Statement.LastError();
    // A null cell into a define that holds no value yet leaves it without
    // one.
    if (c.NumCount < 0) {
      EXPECT_TRUE(value == nullptr || value->GetOwnIndicator() == -1);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->GetOwnIndicator(), 0);
      ASSERT_EQ(CountOf(*value), c.NumCount);
      int wrong = 0;
      for (int k = 0; k < c.NumCount; ++k)
        if (NumberAt(*value, k) != numberHex(k) && ++wrong < 5) ADD_FAILURE() << k << ": " << NumberAt(*value, k);
      EXPECT_EQ(wrong, 0);
    }
    TObjectQuery w(session, "SELECT W" + where, words);
    value = w.Next();
    ASSERT_EQ(w.Status, OCI_SUCCESS) << w.Statement.LastError();
    if (c.NullWords) {
      EXPECT_TRUE(value == nullptr || value->GetOwnIndicator() == -1);
      continue;
    }
    ASSERT_NE(value, nullptr);
    ASSERT_EQ(CountOf(*value), static_cast<int32_t>(c.Words.size()));
    for (size_t k = 0; k < c.Words.size(); ++k) {
      // The empty text is Oracle's null.
      if (c.Words[k].empty()) {
        EXPECT_EQ(*value->GetAttrIndicator(static_cast<int32_t>(k)), -1);
      } else {
        EXPECT_EQ(TextAt(*value, static_cast<int32_t>(k)), c.Words[k]);
      }
    }
  }
}

// ---- REFs and PL/SQL

TEST_F(NetObjectsServerTest, RefColumnsDereferenceAndDangle) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE RF_PART AS OBJECT (ID NUMBER, NAME VARCHAR2(20))");
  Run(session, "CREATE TABLE RF_PARTS OF RF_PART");
  Run(session, "INSERT INTO RF_PARTS VALUES (RF_PART(1, 'bolt'))");
  Run(session, "INSERT INTO RF_PARTS VALUES (RF_PART(2, 'nut'))");
  TNetTypeDescriptor* part = TypeByName(session, "RF_PART");
  ASSERT_NE(part, nullptr);

  TObjectQuery refs(session, "SELECT REF(P) FROM RF_PARTS P ORDER BY P.ID", part, kSqltRef);
  std::vector<std::string> names;
  for (TNetObjectValue* ref = refs.Next(); ref; ref = refs.Next()) {
    ASSERT_EQ(DirectOCIRefIsNull(session.Environment, ref->AsHandle()), 0);
    void* object = nullptr;
    ASSERT_EQ(DirectOCIObjectGetRefDirect(session.Environment, session.Context, session.Error, ref->AsHandle(),
                                          nullptr, 0, 10, 0, &object),
              OCI_SUCCESS)
        << session.LastError();
    ASSERT_NE(object, nullptr);
    names.push_back(TextAt(*TNetHandle::HandleAs<TNetObjectValue>(object), 1));
  }
  EXPECT_EQ(refs.Status, OCI_NO_DATA) << refs.Statement.LastError();
  EXPECT_EQ(names, (std::vector<std::string>{"bolt", "nut"}));

  TObjectQuery dangling(session, "SELECT REF(P) FROM RF_PARTS P", part, kSqltRef);
  TNetObjectValue* kept = dangling.Next();
  ASSERT_NE(kept, nullptr) << dangling.Statement.LastError();
  Run(session, "DELETE FROM RF_PARTS");
  auto* copy = TNetHandle::HandleAs<TNetRefValue>(NewRef(session, part));
  copy->Assign(*kept);
  copy->SetOwnIndicator(0);
  void* object = nullptr;
  // A REF whose object is gone: Oracle's ORA-21700, no object.
  EXPECT_EQ(DirectOCIObjectGetRefDirect(session.Environment, session.Context, session.Error, copy->AsHandle(),
                                        nullptr, 0, 10, 0, &object),
            OCI_ERROR);
  EXPECT_EQ(session.LastError(), "21700 ORA-21700: object does not exist or is marked for delete");
  EXPECT_EQ(object, nullptr);
  DirectOCIObjectFree(session.Environment, session.Error, copy->AsHandle(), 0);
}

TEST_F(NetObjectsServerTest, ObjectBindsInAndOutOfPlsqlBlocks) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE PB_ITEM AS OBJECT (N NUMBER, S VARCHAR2(20))");
  TNetTypeDescriptor* item = TypeByName(session, "PB_ITEM");
  ASSERT_NE(item, nullptr);

  // OUT: a constructed object, and a null one.
  for (const bool null : {false, true}) {
    SCOPED_TRACE(null);
    TSqlStatement block(session, null ? "BEGIN :o := NULL; END;" : "BEGIN :o := PB_ITEM(42, 'out'); END;");
    void* out = NewValue(session, item);
    void* indicators = TNetHandle::HandleAs<TNetObjectValue>(out)->GetIndicators().data();
    BindValue(block, session, "o", item, &out, &indicators);
    ASSERT_EQ(block.Execute(), OCI_SUCCESS) << block.LastError();
    auto* value = TNetHandle::HandleAs<TNetObjectValue>(out);
    if (null) {
      EXPECT_EQ(value->GetOwnIndicator(), -1);
    } else {
      EXPECT_EQ(Indicators(*value), (std::vector<int16_t>{0, 0, 0}));
      EXPECT_EQ(NumberAt(*value, 0), "c12b");  // 42: C1, 42 + 1
      EXPECT_EQ(TextAt(*value, 1), "out");
    }
    DirectOCIObjectFree(session.Environment, session.Error, out, 0);
  }

  // IN and OUT in one block: the value goes in and comes back.
  TSqlStatement block(session, "BEGIN :o := :i; END;");
  void* in = NewValue(session, item);
  auto* input = TNetHandle::HandleAs<TNetObjectValue>(in);
  input->SetOwnIndicator(0);
  uint8_t* n = input->GetAttrValue(0);
  n[0] = 3;
  n[1] = 0xC2;  // 123.45: C2, 1 + 1, 23 + 1, 45 + 1
  n[2] = 0x02;
  n[3] = 0x18;
  *input->GetAttrIndicator(0) = 0;
  void* inIndicators = input->GetIndicators().data();
  // 123: C2 02 18
  void* out = NewValue(session, item);
  void* outIndicators = TNetHandle::HandleAs<TNetObjectValue>(out)->GetIndicators().data();
  BindValue(block, session, "o", item, &out, &outIndicators);
  BindValue(block, session, "i", item, &in, &inIndicators);
  ASSERT_EQ(block.Execute(), OCI_SUCCESS) << block.LastError();
  auto* output = TNetHandle::HandleAs<TNetObjectValue>(out);
  EXPECT_EQ(Indicators(*output), (std::vector<int16_t>{0, 0, -1}));
  EXPECT_EQ(NumberAt(*output, 0), "c20218");
  DirectOCIObjectFree(session.Environment, session.Error, in, 0);
  DirectOCIObjectFree(session.Environment, session.Error, out, 0);
}

// The type description comes back whole whatever its size: a type of 5000
// VARCHAR2 attributes (6 bytes each: code, UB2 length, form, UB2 character
// set) has a description of 18 + 5000 x 6 + 1 + 2 + 2 x 5000 + 2 bytes,
// over 40000, beyond any fixed buffer of 32 KB.
TEST_F(NetObjectsServerTest, LargeTypeDescriptionsArriveWhole) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  constexpr int kAttributes = 5000;
  std::string ddl = "CREATE TYPE LG_WIDE AS OBJECT (";
  for (int k = 0; k < kAttributes; ++k) ddl += (k ? ", A" : "A") + std::to_string(k) + " VARCHAR2(10)";
  Run(session, ddl + ")");
  std::unique_ptr<TNetTypeSource> source = CreateDictionaryTypeSource(ContextOf(session));
  TNetTypeShape shape;
  ASSERT_NO_THROW(shape = source->GetTypeShape("", "LG_WIDE"));
  EXPECT_EQ(shape.Description.size(), 18u + kAttributes * 6 + 1 + 2 + 2 * kAttributes + 2);
  TNetTypeDescriptor* wide = TypeByName(session, "LG_WIDE");
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(wide->TopLevel().size(), static_cast<size_t>(kAttributes));
  EXPECT_EQ(wide->TopLevel().back()->Name, "A4999");
}

// ---- ANYDATA and XMLType

TEST_F(NetObjectsServerTest, AnyDataOfScalarAndObjectContents) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE AD_ITEM AS OBJECT (N NUMBER, S VARCHAR2(20))");
  TNetTypeDescriptor* anydata = TypeByName(session, "ANYDATA", "SYS");
  ASSERT_NE(anydata, nullptr);
  EXPECT_TRUE(anydata->IsAnyData());
  TNetServiceContext& context = ContextOf(session);

  // Fetched: the contained kind and its value, decoded on access.
  struct TCase {
    const char* Expression;
    uint16_t Code;
    const char* Value;  // NUMBER bytes in hex, text, "YYYY-MM-DD HH:MI:SS", or "N|S" of the object
  } const cases[] = {
      {"SYS.ANYDATA.ConvertNumber(-7)", 2, "3e5e66"},
      {"SYS.ANYDATA.ConvertVarchar2('anything')", 9, "anything"},
      {"SYS.ANYDATA.ConvertDate(TO_DATE('2024-05-17 13:45:30', 'YYYY-MM-DD HH24:MI:SS'))", 12,
       "2024-05-17 13:45:30"},
      {"SYS.ANYDATA.ConvertObject(AD_ITEM(42, 'in'))", 108, "c12b|in"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expression);
    TObjectQuery query(session, std::string("SELECT ") + c.Expression + " FROM DUAL", anydata);
    TNetObjectValue* value = query.Next();
    ASSERT_NE(value, nullptr) << query.Statement.LastError();
    auto* any = dynamic_cast<TNetAnyDataValue*>(value);
    ASSERT_NE(any, nullptr);
    ASSERT_NE(any->Contained, nullptr);
    EXPECT_EQ(any->Contained->TypeCode, c.Code);
    void* contained = nullptr;
    ASSERT_NO_THROW(contained = any->GetValue(context));
    ASSERT_NE(contained, nullptr);
    std::string got;
    if (c.Code == 2) {
      const auto* slot = static_cast<const uint8_t*>(contained);
      got = ToHex(std::span<const uint8_t>(slot + 1, slot[0]));
    } else if (c.Code == 9) {
      got = TNetHandle::HandleAs<TNetStringValue>(contained)->AsText();
    } else if (c.Code == 12) {
      const auto* slot = static_cast<const uint8_t*>(contained);
      int16_t year = 0;
      std::memcpy(&year, slot, sizeof year);
      char text[32];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, slot[2], slot[3], slot[4], slot[5],
                    slot[6]);
      got = text;
    } else {
      auto* object = TNetHandle::HandleAs<TNetObjectValue>(contained);
      ASSERT_NE(any->GetValueType(context), nullptr);
      EXPECT_EQ(any->GetValueType(context)->Name, "AD_ITEM");
      got = NumberAt(*object, 0) + "|" + TextAt(*object, 1);
      EXPECT_EQ(any->ContainedIndicator(), object->OwnIndicatorPtr());
    }
    EXPECT_EQ(got, c.Value);
    // Asked again, the same value.
    EXPECT_EQ(any->GetValue(context), contained);
  }

  // Bound: contents set by the caller reach the server, which reads them.
  struct TBound {
    const char* Query;
    uint16_t Code;
    const char* Expected;
  } const bound[] = {
      {"SELECT SYS.ANYDATA.AccessNumber(:a) FROM DUAL", 2, "123.45"},
      {"SELECT SYS.ANYDATA.AccessVarchar2(:a) FROM DUAL", 9, "bound text"},
      {"SELECT SYS.ANYDATA.GetTypeName(:a) FROM DUAL", 108, "SCOTT.AD_ITEM"},
  };
  for (const TBound& b : bound) {
    SCOPED_TRACE(b.Query);
    TSqlStatement query(session, b.Query);
    void* value = nullptr;
    void* indicators = nullptr;
    BindValue(query, session, "a", anydata, &value, &indicators);
    ASSERT_NE(value, nullptr);
    auto* any = TNetHandle::HandleAs<TNetAnyDataValue>(value);
    if (b.Code == 2) {
      // 123.45: C2 02 18 2E
      const uint8_t number[22] = {4, 0xC2, 0x02, 0x18, 0x2E};
      any->SetValueType(kNetTcNumber, nullptr, 22);
      any->SetValue(const_cast<uint8_t*>(number), 22);
    } else if (b.Code == 9) {
      void* text = nullptr;
      ASSERT_EQ(DirectOCIStringAssignText(session.Environment, session.Error, "bound text", 10, &text), OCI_SUCCESS);
      any->SetValueType(kNetTcVarchar2, nullptr, 10);
      any->SetValue(text, 10);
    } else {
      TNetTypeDescriptor* item = TypeByName(session, "AD_ITEM");
      void* object = NewValue(session, item);
      auto* instance = TNetHandle::HandleAs<TNetObjectValue>(object);
      instance->SetOwnIndicator(0);
      any->SetValueType(kNetTcObject, item, 0);
      any->SetValue(object, 0);
    }
    any->SetOwnIndicator(0);
    indicators = any->GetIndicators().data();
    BindValue(query, session, "a", anydata, &value, &indicators);
    char text[64] = {};
    int16_t indicator = -1;
    uint16_t length = 0;
    query.Define(1, text, sizeof text, kSqltChr, &indicator, &length);
    ASSERT_EQ(query.Execute(0), OCI_SUCCESS) << query.LastError();
    ASSERT_EQ(query.Fetch(), OCI_SUCCESS) << query.LastError();
    EXPECT_EQ(std::string(text, length), b.Expected);
    DirectOCIObjectFree(session.Environment, session.Error, value, 0);
  }
}

TEST_F(NetObjectsServerTest, XmlTypeFetchedAndMadeFromText) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  TNetServiceContext& context = ContextOf(session);
  Run(session, "CREATE TABLE XT_DOCS (K NUMBER, D SYS.XMLTYPE)");
  Run(session, "INSERT INTO XT_DOCS VALUES (1, XMLTYPE('<a>caf\xc3\xa9</a>'))");
  TNetTypeDescriptor* xml = TypeByName(session, "XMLTYPE", "SYS");
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->Kind, kNetKindOpaque);

  // Fetched: the image body is version 1, the UB4 flags 4 (text follows)
  // and the UTF-8 text; a server from TTC version 15 on marks 34 more
  // bytes after the flags with bit 0x1000, which the value does not keep.
  TObjectQuery query(session, "SELECT D FROM XT_DOCS WHERE K = 1", xml);
  ASSERT_GE(context.TtcVersion, 15);
  auto* fetched = dynamic_cast<TNetXmlTypeValue*>(query.Next());
  ASSERT_NE(fetched, nullptr) << query.Statement.LastError();
  EXPECT_EQ(ToHex(fetched->Stored), "01" "00000004" + ToHex(std::string("<a>caf\xc3\xa9</a>")));

  // Made from text on the server, bound back into a table.
  void* made = NewValue(session, xml);
  auto* value = TNetHandle::HandleAs<TNetXmlTypeValue>(made);
  ASSERT_EQ(XmlTypeFromText(context, "<b n=\"2\"/>", *value, nullptr), OCI_SUCCESS) << session.LastError();
  EXPECT_EQ(value->GetOwnIndicator(), 0);
  EXPECT_EQ(ToHex(value->Stored), "01" "00000004" + ToHex(std::string("<b n=\"2\"/>")));
  {
    TSqlStatement insert(session, "INSERT INTO XT_DOCS VALUES (2, :d)");
    void* indicators = value->GetIndicators().data();
    BindValue(insert, session, "d", xml, &made, &indicators);
    ASSERT_EQ(insert.Execute(), OCI_SUCCESS) << insert.LastError();
    TSqlStatement back(session, "SELECT X.D.GetStringVal() FROM XT_DOCS X WHERE X.K = 2");
    char got[64] = {};
    uint16_t length = 0;
    back.Define(1, got, sizeof got, kSqltChr, nullptr, &length);
    ASSERT_EQ(back.Execute(0), OCI_SUCCESS) << back.LastError();
    ASSERT_EQ(back.Fetch(), OCI_SUCCESS) << back.LastError();
    EXPECT_EQ(std::string(got, length), "<b n=\"2\"/>");
  }

  // An empty text is a null XMLType.
  EXPECT_EQ(XmlTypeFromText(context, "", *value, nullptr), OCI_SUCCESS) << session.LastError();
  EXPECT_EQ(value->GetOwnIndicator(), -1);
  DirectOCIObjectFree(session.Environment, session.Error, made, 0);
}

// The text and CLOB forms of a fetched XMLType: the document inserted
// comes back byte for byte (UTF-8 "caf\xc3\xa9": 12 bytes, 11 characters);
// a null result is "no data" with no text and no locator.
TEST_F(NetObjectsServerTest, XmlTypeTurnedIntoTextAndClob) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  TNetServiceContext& context = ContextOf(session);
  Run(session, "CREATE TABLE XT_FORMS (K NUMBER, D SYS.XMLTYPE)");
  Run(session, "INSERT INTO XT_FORMS VALUES (1, XMLTYPE('<a>caf\xc3\xa9</a>'))");
  TNetTypeDescriptor* xml = TypeByName(session, "XMLTYPE", "SYS");
  ASSERT_NE(xml, nullptr);
  TObjectQuery query(session, "SELECT D FROM XT_FORMS WHERE K = 1", xml);
  auto* fetched = dynamic_cast<TNetXmlTypeValue*>(query.Next());
  ASSERT_NE(fetched, nullptr) << query.Statement.LastError();

  std::string text = "left over";
  EXPECT_EQ(XmlTypeToText(context, *fetched, nullptr, text), OCI_SUCCESS) << session.LastError();
  EXPECT_EQ(text, "<a>caf\xc3\xa9</a>");

  std::unique_ptr<TNetLobLocator> clob;
  ASSERT_EQ(XmlTypeToClob(context, *fetched, nullptr, clob), OCI_SUCCESS) << session.LastError();
  ASSERT_NE(clob, nullptr);
  uint32_t length = 0;
  ASSERT_EQ(clob->GetLength(&context, nullptr, length), OCI_SUCCESS) << session.LastError();
  EXPECT_EQ(length, 11u);
  uint8_t buffer[64] = {};
  uint32_t amount = length;
  ASSERT_EQ(clob->Read(&context, nullptr, amount, 1, buffer, sizeof buffer, 0, 1), OCI_SUCCESS)
      << session.LastError();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), std::strlen(reinterpret_cast<char*>(buffer))),
            "<a>caf\xc3\xa9</a>");

  // A value the server holds as null.
  void* made = NewValue(session, xml);
  auto* empty = TNetHandle::HandleAs<TNetXmlTypeValue>(made);
  EXPECT_EQ(XmlTypeToText(context, *empty, nullptr, text), OCI_NO_DATA) << session.LastError();
  EXPECT_EQ(text, "");
  EXPECT_EQ(XmlTypeToClob(context, *empty, nullptr, clob), OCI_NO_DATA) << session.LastError();
  EXPECT_EQ(clob, nullptr);
  DirectOCIObjectFree(session.Environment, session.Error, made, 0);
}

// XMLType values made by the function-table routines and read through the
// XML text stream.  The document: "<d>" + 3000 x "<e>caf\xc3\xa9</e>" +
// "</d>", 36007 bytes (each element 12 bytes: 7 of markup, "caf", and the
// two bytes of U+00E9), read in pieces of at most 1000 bytes.
TEST_F(NetObjectsServerTest, XmlTypeRoutinesAndTextStream) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  std::string document = "<d>";
  for (int i = 0; i < 3000; ++i) document += "<e>caf\xc3\xa9</e>";
  document += "</d>";
  ASSERT_EQ(document.size(), 36007u);
  const std::string small = "<s a=\"1\">x</s>";

  // Every piece of the stream opened on value.
  auto readAll = [&](void* value, std::vector<uint64_t>* pieces) {
    void* stream = nullptr;
    EXPECT_EQ(DirectOCIDescriptorAlloc(session.Environment, &stream, kNetDescriptorXmlStream, 0, nullptr),
              OCI_SUCCESS);
    EXPECT_EQ(DirectOCIPStreamFromXMLType(session.Error, stream, value, 0), OCI_SUCCESS) << session.LastError();
    std::string text;
    char buffer[1000];
    for (int guard = 0; guard < 10000; ++guard) {
      uint64_t amount = sizeof buffer;
      EXPECT_EQ(DirectOCIPStreamRead(session.Error, stream, buffer, &amount, 0), OCI_SUCCESS) << session.LastError();
      if (amount == 0) break;
      EXPECT_LE(amount, sizeof buffer);
      if (pieces) pieces->push_back(amount);
      text.append(buffer, static_cast<size_t>(amount));
    }
    // Read to its end, a stream gives nothing more.
    uint64_t amount = sizeof buffer;
    EXPECT_EQ(DirectOCIPStreamRead(session.Error, stream, buffer, &amount, 0), OCI_SUCCESS);
    EXPECT_EQ(amount, 0u);
    EXPECT_EQ(DirectOCIPStreamClose(session.Error, stream), OCI_SUCCESS);
    EXPECT_EQ(DirectOCIDescriptorFree(stream, kNetDescriptorXmlStream), OCI_SUCCESS);
    return text;
  };

  // From a string value: the server makes the document.
  void* text = nullptr;
  ASSERT_EQ(DirectOCIStringAssignText(session.Environment, session.Error, small.data(),
                                      static_cast<uint32_t>(small.size()), &text),
            OCI_SUCCESS);
  void* fromText = nullptr;
  ASSERT_EQ(DirectOCIXMLTypeCreateFromSrc(session.Context, session.Error, 10, 1, text, 0, &fromText), OCI_SUCCESS)
      << session.LastError();
  DirectOCIObjectFree(session.Environment, session.Error, text, 0);
  ASSERT_NE(fromText, nullptr);
  EXPECT_EQ(TNetHandle::HandleAs<TNetXmlTypeValue>(fromText)->GetOwnIndicator(), 0);
  EXPECT_EQ(readAll(fromText, nullptr), small);

  // From a temporary CLOB.
  void* lob = nullptr;
  ASSERT_EQ(DirectOCIDescriptorAlloc(session.Environment, &lob, kNetDescriptorLob, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(DirectOCILobCreateTemporary(session.Context, session.Error, lob, 0, 1, 2, 0, 10), OCI_SUCCESS)
      << session.LastError();
  uint32_t amount = static_cast<uint32_t>(document.size());
  ASSERT_EQ(DirectOCILobWrite(session.Context, session.Error, lob, &amount, 1, document.data(),
                              static_cast<uint32_t>(document.size()), 0, nullptr, nullptr, 0, 0),
            OCI_SUCCESS)
      << session.LastError();
  void* fromClob = nullptr;
  ASSERT_EQ(DirectOCIXMLTypeCreateFromSrc(session.Context, session.Error, 10, 2, lob, 0, &fromClob), OCI_SUCCESS)
      << session.LastError();
  DirectOCIDescriptorFree(lob, kNetDescriptorLob);
  std::vector<uint64_t> pieces;
  const std::string read = readAll(fromClob, &pieces);
  EXPECT_TRUE(read == document) << read.size() << " bytes";
  EXPECT_GE(pieces.size(), 37u);

  // A source kind that is neither text nor CLOB makes nothing.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_NE(DirectOCIXMLTypeCreateFromSrc(session.Context, session.Error, 10, 3, nullptr, 0, &none), OCI_SUCCESS);
  EXPECT_EQ(none, nullptr);

  // A new value holds no document: its stream is empty.
  void* fresh = nullptr;
  ASSERT_EQ(DirectOCIXMLTypeNew(session.Context, session.Error, 10, "", 0, "", 0, &fresh), OCI_SUCCESS)
      << session.LastError();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(dynamic_cast<TNetXmlTypeValue*>(TNetHandle::FromHandle(fresh)), nullptr);
  EXPECT_EQ(readAll(fresh, nullptr), "");

  for (void* value : {fromText, fromClob, fresh}) DirectOCIObjectFree(session.Environment, session.Error, value, 0);
}

// A WITH LOCAL TIME ZONE attribute travels in the database's zone (UTC on
// the test server) and shows the session's clock: the session's zone is
// the process's (set at the logon), in which the literal's 10:00 is read,
// so the attribute shows 10:00 whatever that zone is.
std::string ShownText(const void* handle) {
  const TOCIDateTime& value = TNetHandle::HandleAs<TNetTimestampDescriptor>(const_cast<void*>(handle))->Value;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  value.GetDate(year, month, day);
  value.GetTime(hour, minute, second, nanoseconds);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09u", year, month, day, hour, minute, second,
                nanoseconds);
  return text;
}

TEST_F(NetObjectsServerTest, LocalTimeZoneAttributesKeepTheirInstant) {
  TSqlSession session(Text());
  ASSERT_TRUE(session.LoggedOn()) << session.LastError();
  Run(session, "CREATE TYPE TZ_STAMP AS OBJECT (T TIMESTAMP WITH LOCAL TIME ZONE)");
  TNetTypeDescriptor* stamp = TypeByName(session, "TZ_STAMP");
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(ContextOf(session).DbTimeZoneMinutes, 0);
  TObjectQuery query(session, "SELECT TZ_STAMP(TIMESTAMP '2024-05-17 10:00:00') FROM DUAL", stamp);
  TNetObjectValue* value = query.Next();
  ASSERT_NE(value, nullptr) << query.Statement.LastError();
  const uint8_t* slot = value->GetAttrValue(0);
  void* handle = nullptr;
  std::memcpy(&handle, slot, sizeof handle);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ShownText(handle), "2024-05-17 10:00:00.000000000");

  // Bound back, the server reads the same instant.
  TSqlStatement block(session, "BEGIN :o := :i; END;");
  void* in = value->AsHandle();
  void* inIndicators = value->GetIndicators().data();
  void* out = NewValue(session, stamp);
  void* outIndicators = TNetHandle::HandleAs<TNetObjectValue>(out)->GetIndicators().data();
  BindValue(block, session, "o", stamp, &out, &outIndicators);
  BindValue(block, session, "i", stamp, &in, &inIndicators);
  ASSERT_EQ(block.Execute(), OCI_SUCCESS) << block.LastError();
  std::memcpy(&handle, TNetHandle::HandleAs<TNetObjectValue>(out)->GetAttrValue(0), sizeof handle);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ShownText(handle), "2024-05-17 10:00:00.000000000");
  DirectOCIObjectFree(session.Environment, session.Error, out, 0);
}

}  // namespace
}  // namespace kx::netsql

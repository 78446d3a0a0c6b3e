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

#include <cstring>
#include <string>
#include <vector>

#include "OraNetSqlFixture.h"
#include "TestHex.h"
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
  static TNetTypeDescriptor* TypeByName(TSqlSession& session, const std::string& name) {
    void* type = nullptr;
    const int32_t status = DirectOCITypeByName(session.Environment, session.Error, session.Context, "", 0,
                                               name.data(), static_cast<uint32_t>(name.size()), nullptr, 0, 10, 0,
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
    if (c.Limit) EXPECT_EQ(c.Type->Element()->ElementMaxCount, c.Limit);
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

}  // namespace
}  // namespace kx::netsql

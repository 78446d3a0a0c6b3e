// Objects through statements: an object define filled from a fetched row,
// an object bind described with its type and sent as its image.  Row and
// description bytes are written by hand from the cell and description
// layouts (an object cell: three UB4-length byte strings, UB2, UB4 image
// length, UB2, the image as a length-prefixed string; variable-length UB4s
// are a count byte and the significant bytes), images as in
// OraNetObjects_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "NetObjectTypes.h"
#include "NetStatementWire.h"
#include "NetTtcStream.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx {
namespace {

using test::FromHex;
using test::ToHex;
using test::TTtcStream;
namespace sh = test::shape;

// A statement on a memory transport with one described object column, and
// a type N NUMBER, S VARCHAR2(30), not final (no prefix).
struct TObjectStatement : test::TNetStatementWire {
  TObjectStatement() {
    Statement.CallMode = 1;
    Type = test::MakeType(&Wire.Context, "HR", "FLAT",
                          test::TypeShape({sh::kNumber, 0, 0, sh::kVarchar2, 0, 30, 1, 0x03, 0x69, sh::kEnd}),
                          {"N", "S"}, 0x40);
  }

  TTtcStream Cell(const std::string& imageHex) {
    const TBytes image = FromHex(imageHex);
    TTtcStream s;
    s.LengthAndClr("").LengthAndClr("").LengthAndClr("").Var(0).Var(image.size()).Var(0);
    if (!image.empty()) s.Clr(std::string(image.begin(), image.end()));
    return s;
  }
  void ReadRow(const TTtcStream& row) {
    Wire.Vio.InputPos = 0;
    Wire.Serve(row.Bytes);
    Statement.RowsRequested = 1;
    Statement.DefineRow = 0;
    Statement.RowCache.Prepare(&Statement.Defines);
    Statement.ReadRow(nullptr);
  }

  TNetErrorHandle Error{&Wire.Environment};
  std::unique_ptr<TNetTypeDescriptor> Type;
};

TEST(NetObjectStatementTest, ObjectDefineReceivesTheFetchedImage) {
  TObjectStatement t;
  auto column = std::make_unique<TNetColumnDescriptor>(&t.Statement);
  column->DataType = 108;
  t.Statement.Columns.push_back(std::move(column));
  TNetDefine* define = nullptr;
  ASSERT_EQ(t.Statement.DefineByPos(&define, 1, nullptr, 0, 108, nullptr, nullptr), OCI_SUCCESS);
  void* object = nullptr;
  void* indicators = nullptr;
  ASSERT_EQ(DirectOCIDefineObject(define->AsHandle(), t.Error.AsHandle(), t.Type->AsHandle(), &object, nullptr,
                                  &indicators, nullptr),
            OCI_SUCCESS);

  // N = 123, S = "ab": 7 + 4 + 3 = 14.
  t.ReadRow(t.Cell("8401fe0000000e" "03c20218" "026162"));
  ASSERT_NE(object, nullptr);
  auto* value = TNetHandle::HandleAs<TNetObjectInstance>(object);
  EXPECT_EQ(indicators, value->GetIndicators().data());
  EXPECT_EQ(value->GetIndicators(), (std::vector<int16_t>{0, 0, 0}));
  EXPECT_EQ(ToHex(std::span<const uint8_t>(value->GetAttrValue(0), 4)), "03c20218");

  // A null object keeps the value, marked null.
  t.ReadRow(t.Cell(""));
  EXPECT_EQ(TNetHandle::HandleAs<TNetObjectInstance>(object), value);
  EXPECT_EQ(value->GetOwnIndicator(), -1);

  // A broken image fails the fetch with the image reader's error.
  try {
    t.ReadRow(t.Cell("8401fe0000000e" "16c20218" "026162"));
    ADD_FAILURE() << "read";
  } catch (const ENetError& e) {
    EXPECT_EQ(e.Code, kNetImageBytesShort);
  }
  DirectOCIObjectFree(nullptr, nullptr, object, 0);
}

TEST(NetObjectStatementTest, ObjectBindIsDescribedWithItsTypeAndSentAsItsImage) {
  TObjectStatement t;
  t.Statement.StatementKind = skInsert;
  auto bind = std::make_unique<TNetBind>(&t.Statement);
  bind->Name = "V";
  bind->DataType = 108;
  TNetBind& b = *bind;
  t.Statement.Binds.push_back(std::move(bind));
  void* object = nullptr;
  ASSERT_EQ(DirectOCIBindObject(b.AsHandle(), t.Error.AsHandle(), t.Type->AsHandle(), &object, nullptr, nullptr,
                                nullptr),
            OCI_SUCCESS);
  // No object given: one of the type is made and handed back.
  ASSERT_NE(object, nullptr);
  auto* value = TNetHandle::HandleAs<TNetObjectInstance>(object);
  void* indicators = value->GetIndicators().data();
  ASSERT_EQ(DirectOCIBindObject(b.AsHandle(), t.Error.AsHandle(), t.Type->AsHandle(), &object, nullptr, &indicators,
                                nullptr),
            OCI_SUCCESS);
  value->SetOwnIndicator(0);
  uint8_t* n = value->GetAttrValue(0);
  n[0] = 2;
  n[1] = 0xC1;
  n[2] = 0x02;
  *value->GetAttrIndicator(0) = 0;

  t.Statement.WriteParamMetadata(b);
  // 109, flags, precision, scale, maximum 7FFFFFFF, no array, no flags2,
  // the OID (UB4 16, then 16 bytes behind their length), version 1,
  // character set 0 and form 1, CharSize 0.
  const std::string oid = "404142434445464748494a4b4c4d4e4f";
  EXPECT_EQ(ToHex(t.Wire.Sent()), "6d010000047fffffff0000" "0110" "10" + oid + "0101" "0001" "00");
  const size_t described = t.Wire.Sent().size();
  TNetBindRefs refs = t.Statement.BindRefs();
  t.Statement.WriteBindRow(refs);
  // N = 1, S null: 7 + 3 + 1 = 11 (0x0b); then 00 00 00, UB2 0, UB4 11,
  // UB4 1, the image behind its length.
  const std::string row = ToHex(std::span<const uint8_t>(t.Wire.Sent()).subspan(described));
  EXPECT_NE(row.find("000000" "00" "010b" "0101" "0b" "8401fe0000000b02c102ff"), std::string::npos) << row;
  DirectOCIObjectFree(nullptr, nullptr, object, 0);
}

// The pickler package's block names the schema by a bind, except for a
// type without schema on a server of release 9999 or below, where the
// current schema is asked of the session and :2 is not bound.
TEST(NetObjectStatementTest, TypeShapeBlockNamesTheSchemaAsTheServerAllows) {
  struct TCase {
    const char* Schema;
    int32_t ServerVersion;
    bool CurrentSchema;
  } const cases[] = {{"HR", 9200, false}, {"", 9200, true}, {"", 10200, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Schema) + " " + std::to_string(c.ServerVersion));
    TObjectStatement t;
    t.Wire.Context.ServerVersion = c.ServerVersion;
    std::unique_ptr<TNetTypeSource> source = CreateDictionaryTypeSource(t.Wire.Context);
    // The memory transport has no reply: the call fails after sending.
    EXPECT_THROW(source->GetTypeShape(c.Schema, "POINT"), Exception);
    const TBytes sent = t.Wire.Sent();
    const std::string text(sent.begin(), sent.end());
    const bool asksSession = text.find("get_type_shape(SYS_CONTEXT('USERENV','CURRENT_SCHEMA'),:3,:4,:5,:6,:7)") !=
                             std::string::npos;
    const bool bindsSchema = text.find("get_type_shape(:2,:3,:4,:5,:6,:7)") != std::string::npos;
    EXPECT_EQ(asksSession, c.CurrentSchema);
    EXPECT_EQ(bindsSchema, !c.CurrentSchema);
  }
}

// The test server's replies to our client's lookups of SCOTT.R_PT (X
// NUMBER, Y VARCHAR2(20), D DATE) and R_PTS (VARRAY(10) OF R_PT), recorded
// on the wire, and the same with dictionary rows cut out (the fuzz seeds of
// tests/fuzz/make_seed_corpus.py; their first byte is the fuzz target's
// configuration).  A fetch that reports success without the rows a lookup
// needs raises ORA-01403 and leaves nothing in the cache.
TEST(NetObjectStatementTest, DictionaryRepliesWithoutTheirRowsRaise) {
  const struct {
    const char* Seed;
    const char* Name;
    bool ByOid;
    const char* Error;  // "" when the lookup succeeds
  } cases[] = {
      {"seed-recorded-object", "R_PT", false, ""},
      {"seed-recorded-object-by-oid", "R_PT", true, ""},
      {"seed-recorded-varray", "R_PTS", false, ""},
      {"seed-names-no-row", "R_PT", false, "ORA-01403: no data found"},
      {"seed-names-no-row-by-oid", "R_PT", true, "ORA-01403: no data found"},
      {"seed-attributes-none", "R_PT", false, "ORA-01403: no data found"},
      {"seed-attributes-short", "R_PT", false, "ORA-01403: no data found (2 of 3 rows of the type dictionary)"},
      {"seed-element-no-row", "R_PTS", false, "ORA-01403: no data found"},
  };
  const std::filesystem::path corpus =
      std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/net_type_dictionary";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seed);
    std::ifstream in(corpus / c.Seed, std::ios::binary);
    const TBytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(seed.size(), 1u);
    // The session the replies were recorded in: TTC 18, release 19.3.
    test::TNetContextWire wire(18);
    wire.Context.ServerVersion = 19300;
    wire.Context.VersionNumber = 19000;
    // Packets of one byte: each reply ends on a packet boundary, as the
    // server sent it, so the next call may go out.
    wire.Serve(TBytes(seed.begin() + 1, seed.end()), 1);
    const TBytes oid(16, 0x10);
    std::string error;
    TNetTypeDescriptor* type = nullptr;
    try {
      type = c.ByOid ? wire.Context.LoadTypeByOid(oid) : wire.Context.LoadTypeByName("SCOTT", c.Name);
    } catch (const Exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error.substr(0, error.find('\n')), c.Error);
    if (!*c.Error) {
      ASSERT_NE(type, nullptr);
      EXPECT_EQ(type->Name, c.Name);
      if (type->Kind == 108) {
        std::vector<std::string> names;
        for (const auto* attr : type->TopLevel()) names.push_back(attr->Name);
        EXPECT_EQ(names, (std::vector<std::string>{"X", "Y", "D"}));
      }
      EXPECT_TRUE(wire.ReplyConsumed());
    }
  }
}

}  // namespace
}  // namespace kx

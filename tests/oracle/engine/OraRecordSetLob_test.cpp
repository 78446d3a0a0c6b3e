// LOB and BFILE columns of the Oracle record set against the test server,
// in each home: every record's own TOraLob / TOraFile defined by its
// locator, CLOB / NCLOB / BLOB bodies byte for byte, NULL LOBs, rows of
// several fetch blocks, a BFILE of a directory the test makes, and bodies
// left on the server until the value is asked for (DeferredLobRead or
// CacheLobs off: no LOB read, operation 0x2 of call 96, in the server's
// log before then).
//
// The expected values are the inputs themselves, built by the rules below
// (character and byte counts worked by hand from UTF-8's and UTF-16's
// encoding lengths).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "OraSessionTestSupport.h"
#include "core/KxTypes.h"
#include "core/KxWaitHook.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraLob.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraRecordSetServerTest;
using tnsserver::TTempFolder;

// `chars` characters of "a", U+00E9, U+20AC, U+4E2D in turn: 1, 2, 3 and 3
// bytes in UTF-8, one UTF-16 unit each.
std::string RsLobText(size_t chars) {
  static const char* const kChars[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xE4\xB8\xAD"};
  std::string text;
  for (size_t i = 0; i < chars; ++i) text += kChars[i % 4];
  return text;
}

// Bytes of RsLobText(chars): 9 per group of four, then 1, 3, 6 for a
// partial group of 1, 2, 3.
size_t RsLobTextBytes(size_t chars) {
  static const size_t kPartial[] = {0, 1, 3, 6};
  return chars / 4 * 9 + kPartial[chars % 4];
}

// Every byte value 0..255 in turn.
TBytes RsByteRamp(size_t size) {
  TBytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 256);
  return bytes;
}

// LOB operation 0x2 of call 96 (read) in the server's log.
int LobReads(const std::string& log) {
  int count = 0;
  size_t at = 0;
  while ((at = log.find(" event=lob operation=0x2 ", at)) != std::string::npos) {
    ++count;
    ++at;
  }
  return count;
}

// The call table's descriptor allocation with a budget of LOB locators:
// once it is spent, a LOB locator is refused as a client library refuses
// one it cannot make.  Installed on a service context's table for the life
// of the guard.
constexpr uint32_t kLobLocatorDescriptor = 50;
int gLocatorBudget = 0;
TOCIDescriptorAlloc gPlainDescriptorAlloc = nullptr;

int32_t BudgetedDescriptorAlloc(const void* parent, void** descriptor, uint32_t type, size_t extra,
                                void** userMemory) {
  if (type == kLobLocatorDescriptor && gLocatorBudget-- <= 0) return OCI_INVALID_HANDLE;
  return gPlainDescriptorAlloc(parent, descriptor, type, extra, userMemory);
}

class TLocatorBudget {
 public:
  TLocatorBudget(TOCI8API& api, int locators) : FApi(api) {
    gLocatorBudget = locators;
    gPlainDescriptorAlloc = api.OCIDescriptorAlloc;
    api.OCIDescriptorAlloc = &BudgetedDescriptorAlloc;
  }
  ~TLocatorBudget() { FApi.OCIDescriptorAlloc = gPlainDescriptorAlloc; }
  TLocatorBudget(const TLocatorBudget&) = delete;
  TLocatorBudget& operator=(const TLocatorBudget&) = delete;

 private:
  TOCI8API& FApi;
};

class OraRecordSetLobTest : public TOraRecordSetServerTest {
 protected:
  void SetUp() override {
    TOraRecordSetServerTest::SetUp();
    Recreate(Table(), "id number(9), c clob, n nclob, b blob");
  }
  void TearDown() override {
    Sets.clear();
    if (Connection && Connection->GetConnected()) Run("drop table " + Table());
    TOraRecordSetServerTest::TearDown();
  }
  // The table of this home's cases.
  std::string Table() const { return TOraRecordSetServerTest::Table("rslob"); }
  // One row through LOB parameters written as temporary LOBs; an empty
  // optional column is left NULL.
  void Insert(int id, const std::string* clob, const std::string* nclob, const TBytes* blob) {
    TOCICommand command;
    command.SetConnection(Connection.get());
    command.SetSQL("insert into " + Table() + " (id, c, n, b) values (" + std::to_string(id) + ", :c, :n, :b)");
    command.SetProp(prpTemporaryLobUpdate, TVariant(true));
    const auto lobOf = [&](const char* name, uint16_t dataType, bool national) -> TOraLob& {
      auto& param = *static_cast<TOraParamDesc*>(command.Params().ParamByName(name));
      param.SetDataType(dataType);
      param.SetParamType(pdInput);
      param.SetNational(national);
      param.AllocBuffer();
      return *dynamic_cast<TOraLob*>(param.GetObject());
    };
    TOraLob& c = lobOf("c", dtOraClob, false);
    TOraLob& n = lobOf("n", dtOraClob, true);
    TOraLob& b = lobOf("b", dtOraBlob, false);
    if (clob) c.SetAsString(*clob);
    if (nclob) n.SetAsString(*nclob);
    if (blob) b.SetAsBytes(*blob);
    command.Execute();
  }
  static TOraLob* LobAt(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    return dynamic_cast<TOraLob*>(set.GetBlob(set.FieldByName(name), record));
  }
  static bool IsNull(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    return set.GetNull(set.FieldByName(name), record);
  }
  static std::string Text(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    const TVariant value = Value(set, record, name);
    return value.IsNull() ? std::string() : value.AsString();
  }
  int ServerLobReads() const { return LobReads(Server->Log()); }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetLobTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

// Rules asking for a CLOB as a memo and a BLOB as a blob: the fields take
// those types, and a value is the record's own LOB, shared.
TEST_P(OraRecordSetLobTest, MapRulesTakeLobsAsMemoAndBlob) {
  const std::string text = "memo text";
  const TBytes bytes = RsByteRamp(300);
  Insert(1, &text, &text, &bytes);
  TOCIRecordSet& set = NewSet("select c, n, b from " + Table());
  set.GetMapRules()->AddRule("", oraClob, -1, -1, -1, -1, dtMemo, -1, -1, false, "");
  set.GetMapRules()->AddRule("", oraNClob, -1, -1, -1, -1, dtMemo, -1, -1, false, "");
  set.GetMapRules()->AddRule("", oraBlob, -1, -1, -1, -1, dtBlob, -1, -1, false, "");
  set.Open();
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  const struct {
    const char* Column;
    uint16_t DataType;
  } cases[] = {{"C", dtMemo}, {"N", dtMemo}, {"B", dtBlob}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Column);
    TFieldDesc* field = set.FieldByName(c.Column);
    EXPECT_EQ(field->GetDataType(), c.DataType);
    TBlob* shared = nullptr;
    uint16_t length = 0;
    set.GetFieldData(field, records[0] + field->DataOffset, length, &shared, true);
    EXPECT_EQ(shared, LobAt(set, records[0], c.Column));
    ReleaseRef(shared);
  }
  EXPECT_EQ(Text(set, records[0], "C"), text);
}

TEST_P(OraRecordSetLobTest, LobColumnsComeBackByteForByte) {
  // CLOB and NCLOB of 0, 1 and 70000 characters of 1- to 3-byte UTF-8, a
  // BLOB of every byte value, and a row of NULLs.
  const struct {
    int Id;
    size_t Chars;
    size_t Bytes;
  } cases[] = {{1, 0, 0}, {2, 1, 1}, {3, 70000, 70000}, {4, 70001, 256}};
  for (const auto& c : cases) {
    const std::string text = RsLobText(c.Chars);
    const TBytes bytes = RsByteRamp(c.Bytes);
    Insert(c.Id, &text, &text, &bytes);
  }
  Insert(5, nullptr, nullptr, nullptr);

  TOCIRecordSet& set = NewSet("select id, c, n, b from " + Table() + " order by id");
  set.Open();
  EXPECT_EQ(set.FieldByName("C")->DataType, dtOraClob);
  EXPECT_EQ(set.FieldByName("N")->SubDataType, dtNClob);
  EXPECT_EQ(set.FieldByName("B")->DataType, dtOraBlob);
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Id);
    uint8_t* record = records[i];
    const std::string text = RsLobText(c.Chars);
    ASSERT_EQ(text.size(), RsLobTextBytes(c.Chars));
    for (const char* column : {"C", "N"}) {
      SCOPED_TRACE(column);
      TOraLob* lob = LobAt(set, record, column);
      ASSERT_NE(lob, nullptr);
      // The test server stores an empty LOB as NULL.
      if (c.Chars == 0) {
        EXPECT_EQ(Text(set, record, column), "");
        continue;
      }
      EXPECT_FALSE(IsNull(set, record, column));
      EXPECT_EQ(lob->GetLength(), c.Chars);
      const std::string got = Text(set, record, column);
      EXPECT_EQ(got.size(), text.size());
      EXPECT_TRUE(got == text);
    }
    EXPECT_EQ(static_cast<TOraLob*>(LobAt(set, record, "N"))->CharsetForm, 2);
    TOraLob* blob = LobAt(set, record, "B");
    ASSERT_NE(blob, nullptr);
    if (c.Bytes == 0) continue;
    EXPECT_FALSE(IsNull(set, record, "B"));
    EXPECT_TRUE(blob->GetAsBytes() == RsByteRamp(c.Bytes));
  }
  uint8_t* nulls = records.back();
  for (const char* column : {"C", "N", "B"}) {
    EXPECT_TRUE(IsNull(set, nulls, column)) << column;
    EXPECT_EQ(LobAt(set, nulls, column)->GetSize(), 0u) << column;
  }
  set.Close();
}

TEST_P(OraRecordSetLobTest, UnicodeClobsAreHeldAsUtf16) {
  // With UseUnicode the CLOB and NCLOB columns are dtWideOraClob and their
  // bodies UTF-16: the same characters, one unit each.
  const std::string text = RsLobText(70000);
  Insert(1, &text, &text, nullptr);
  std::u16string wide;
  static const char16_t kUnits[] = {u'a', u'\u00E9', u'\u20AC', u'\u4E2D'};
  for (size_t i = 0; i < 70000; ++i) wide += kUnits[i % 4];
  Connection->SetProp(prpUseUnicode, TVariant(true));
  TOCIRecordSet& set = NewSet("select id, c, n from " + Table());
  set.Open();
  const std::vector<uint8_t*> records = Records(set);
  ASSERT_EQ(records.size(), 1u);
  for (const char* column : {"C", "N"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(set.FieldByName(column)->DataType, dtWideOraClob);
    TOraLob* lob = LobAt(set, records[0], column);
    ASSERT_NE(lob, nullptr);
    EXPECT_TRUE(lob->IsUnicode());
    EXPECT_EQ(lob->GetSize(), 2u * 70000u);
    EXPECT_TRUE(lob->GetAsWideString() == wide);
  }
  set.Close();
  Connection->SetProp(prpUseUnicode, TVariant(false));
}

TEST_P(OraRecordSetLobTest, EveryRowKeepsItsOwnLobAcrossFetchBlocks) {
  // Blocks of 3 rows over 10: each record's LOBs name their own row.
  constexpr int kRows = 10;
  const auto textOf = [](int id) { return "row " + std::to_string(id) + " " + RsLobText(static_cast<size_t>(id) * 37); };
  const auto bytesOf = [](int id) {
    TBytes bytes = RsByteRamp(static_cast<size_t>(id) * 11 + 1);
    bytes[0] = static_cast<uint8_t>(id);
    return bytes;
  };
  for (int id = 1; id <= kRows; ++id) {
    const std::string text = textOf(id);
    const TBytes bytes = bytesOf(id);
    Insert(id, &text, &text, &bytes);
  }
  for (bool fetchAll : {false, true}) {
    SCOPED_TRACE(fetchAll);
    TOCIRecordSet& set = NewSet("select id, c, n, b from " + Table() + " order by id");
    set.SetProp(prpFetchRows, TVariant(int32_t{3}));
    set.SetProp(prpFetchAll, TVariant(fetchAll));
    set.Open();
    if (!fetchAll) set.FetchAll();
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), static_cast<size_t>(kRows));
    for (int id = 1; id <= kRows; ++id) {
      uint8_t* record = records[static_cast<size_t>(id - 1)];
      EXPECT_TRUE(Text(set, record, "C") == textOf(id)) << id;
      EXPECT_TRUE(Text(set, record, "N") == textOf(id)) << id;
      EXPECT_TRUE(LobAt(set, record, "B")->GetAsBytes() == bytesOf(id)) << id;
    }
    set.Close();
  }
}

TEST_P(OraRecordSetLobTest, BodiesStayOnTheServerUntilAsked) {
  // With DeferredLobRead on, or CacheLobs off, the fetch reads no body: the
  // first read of the value is the first LOB read the server sees.  With
  // both at their defaults the fetch reads the bodies.
  const std::string text = RsLobText(5000);
  const TBytes bytes = RsByteRamp(3000);
  Insert(1, &text, &text, &bytes);
  Insert(2, &text, &text, &bytes);
  const struct {
    const char* Label;
    bool Deferred, CacheLobs, ReadAtFetch;
  } cases[] = {
      {"defaults", false, true, true},
      {"deferred", true, true, false},
      {"not cached", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TOCIRecordSet& set = NewSet("select id, c, n, b from " + Table() + " order by id");
    set.SetProp(prpDeferredLobRead, TVariant(c.Deferred));
    set.GetCommand()->SetProp(prpCacheLobs, TVariant(c.CacheLobs));
    const int before = ServerLobReads();
    set.Open();
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 2u);
    const int afterFetch = ServerLobReads();
    if (c.ReadAtFetch) {
      EXPECT_GT(afterFetch, before);
    } else {
      EXPECT_EQ(afterFetch, before);
      EXPECT_TRUE(LobAt(set, records[0], "C")->NeedRead);
    }
    // An unread value is present, not NULL.
    EXPECT_FALSE(IsNull(set, records[0], "C"));
    EXPECT_TRUE(Text(set, records[0], "C") == text);
    if (!c.ReadAtFetch) {
      EXPECT_GT(ServerLobReads(), afterFetch);
    }
    EXPECT_TRUE(Text(set, records[1], "N") == text);
    EXPECT_TRUE(LobAt(set, records[1], "B")->GetAsBytes() == bytes);
    set.Close();
  }
}

TEST_P(OraRecordSetLobTest, ARecordSetOpenedAgainReadsLargeBodiesWhole) {
  // BLOBs large enough to be read into one piece of their size, through one
  // record set opened again: each body whole, whether it went into memory
  // the last result left or into new memory; the same rows cost the same
  // reads again; a value still held from a closed result keeps its body.
  const auto body = [](size_t size, uint8_t mark) {
    TBytes bytes = RsByteRamp(size);
    bytes[0] = mark;
    return bytes;
  };
  const TBytes small = body(1150000, 1), middle = body(1400000, 2), large = body(1600000, 3);
  Insert(1, nullptr, nullptr, &large);
  Insert(2, nullptr, nullptr, &middle);
  TOCIRecordSet& set = NewSet("select id, b from " + Table() + " order by id");
  TSharedRef<TOraLob> held;
  int firstReads = 0;
  const struct {
    const char* Label;
    std::vector<const TBytes*> Bodies;
  } runs[] = {
      {"new memory", {&large, &middle}},
      {"the same rows again", {&large, &middle}},
      {"a smaller body first", {&small, &large}},
  };
  for (size_t run = 0; run < std::size(runs); ++run) {
    SCOPED_TRACE(runs[run].Label);
    if (run == 2) {
      Run("delete from " + Table());
      Insert(1, nullptr, nullptr, &small);
      Insert(2, nullptr, nullptr, &large);
    }
    const int before = ServerLobReads();
    set.Open();
    const int reads = ServerLobReads() - before;
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), runs[run].Bodies.size());
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_TRUE(LobAt(set, records[i], "B")->GetAsBytes() == *runs[run].Bodies[i]) << i;
    if (run == 0) {
      firstReads = reads;
      held = TSharedRef<TOraLob>::Share(LobAt(set, records[0], "B"));
    } else if (run == 1) {
      EXPECT_EQ(reads, firstReads);
    }
    set.Close();
    EXPECT_TRUE(held->GetAsBytes() == large);
  }
}

TEST_P(OraRecordSetLobTest, BfileColumnsReadTheirFiles) {
  // A BFILE naming a file of the test's directory, one naming a missing
  // file, and a NULL BFILE.
  TTempFolder folder("kxrslobfile");
  const TBytes content = RsByteRamp(70000);
  std::ofstream(folder.Path() + "/data.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  // BFILENAME takes the alias as stored: in upper case.
  std::string dir = std::string("RSLOB_DIR_") + Case().Label;
  for (char& ch : dir) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Run("create or replace directory " + dir + " as '" + folder.Path() + "'");
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred);
    TOCIRecordSet& set = NewSet("select 1 id, bfilename('" + dir + "', 'data.bin') f from dual union all " +
                                "select 2, bfilename('" + dir + "', 'missing.bin') from dual union all " +
                                "select 3, cast(null as bfile) from dual");
    set.SetProp(prpDeferredLobRead, TVariant(deferred));
    set.Open();
    EXPECT_EQ(set.FieldByName("F")->DataType, dtBFile);
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 3u);
    auto* file = dynamic_cast<TOraFile*>(LobAt(set, records[0], "F"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetFileName(), "data.bin");
    EXPECT_FALSE(IsNull(set, records[0], "F"));
    EXPECT_TRUE(file->GetAsBytes() == content);
    EXPECT_FALSE(file->IsOpen());
    auto* missing = dynamic_cast<TOraFile*>(LobAt(set, records[1], "F"));
    ASSERT_NE(missing, nullptr);
    // The fetch leaves a missing file's value unread; reading it is the
    // server's error, not a crash or an empty body taken for the file's.
    EXPECT_FALSE(missing->Exists());
    EXPECT_THROW(missing->GetAsBytes(), EOraError);
    EXPECT_TRUE(IsNull(set, records[2], "F"));
    set.Close();
  }
  Run("drop directory " + dir);
}

TEST_P(OraRecordSetLobTest, NumbersBesideLobsKeepTheirValues) {
  // Plain NUMBER, DATE and LOB columns side by side, in either order, with
  // the LOB's prefetch asking for no body and for a body (the 9.2 client
  // home asks for none at all), over rows of several fetch blocks.  Where a
  // home defines NUMBER otherwise than the column (the 19.3 client home: a
  // binary double), the server sends the cells in the define's type
  // whenever the defines go with the fetch, as they do for a LOB prefetch.
  //
  // The expected numbers are the inserted literals as the compiler reads
  // them; the dates are days since 1899-12-30: 2024-03-01 is day 45352
  // (Python's datetime).
  const std::string table = TOraRecordSetServerTest::Table("rsnumlob");
  Recreate(table, "id number(9), n number, c clob, b blob, d date");
  const struct {
    const char* Literal;
    double Value;
  } numbers[] = {{"1.5", 1.5}, {"-123.456", -123.456}, {"0", 0.0}, {"12345678901234567890", 12345678901234567890.0},
                 {"0.1", 0.1}, {"NULL", 0.0},          {"7", 7.0}, {"-0.000123", -0.000123}};
  constexpr int kRows = static_cast<int>(std::size(numbers));
  const auto textOf = [](int id) {
    return "row " + std::to_string(id) + " " + RsLobText(static_cast<size_t>(id) * 13);
  };
  const auto bytesOf = [](int id) {
    TBytes bytes = RsByteRamp(static_cast<size_t>(id) * 7 + 1);
    bytes[0] = static_cast<uint8_t>(id);
    return bytes;
  };
  for (int id = 1; id <= kRows; ++id) {
    const TBytes bytes = bytesOf(id);
    std::string hex;
    static const char kHex[] = "0123456789ABCDEF";
    for (uint8_t byte : bytes) {
      hex += kHex[byte >> 4];
      hex += kHex[byte & 15];
    }
    Run("insert into " + table + " values (" + std::to_string(id) + ", " + numbers[id - 1].Literal + ", '" +
        textOf(id) + "', hextoraw('" + hex + "'), date '2024-03-0" + std::to_string(id) + "')");
  }
  const struct {
    const char* Select;
    int32_t PrefetchSize;
    int32_t FetchRows;
  } shapes[] = {
      {"n, c", 0, 25},    {"n, c", 4000, 25},    {"c, n", 0, 25},  {"c, n", 4000, 25},
      {"n, b, d", 0, 25}, {"n, b, d", 4000, 25}, {"n, c", 0, 3},   {"n, c", 4000, 3},
      {"id, c, n, b, d", 4000, 3},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::string(shape.Select) + " prefetch " + std::to_string(shape.PrefetchSize) + " block " +
                 std::to_string(shape.FetchRows));
    TOCIRecordSet& set = NewSet(std::string("select ") + shape.Select + " from " + table + " order by id");
    set.GetCommand()->SetProp(prpLobPrefetchSize, TVariant(shape.PrefetchSize));
    set.SetProp(prpFetchRows, TVariant(shape.FetchRows));
    // The second run executes the prepared statement again.
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      try {
        set.Open();
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
        break;
      }
      const std::vector<uint8_t*> records = Records(set);
      ASSERT_EQ(records.size(), static_cast<size_t>(kRows));
      for (int id = 1; id <= kRows; ++id) {
        SCOPED_TRACE(id);
        uint8_t* record = records[static_cast<size_t>(id - 1)];
        const TVariant number = Value(set, record, "N");
        if (std::string(numbers[id - 1].Literal) == "NULL") {
          EXPECT_TRUE(number.IsNull());
        } else {
          EXPECT_EQ(number.AsDouble(), numbers[id - 1].Value);
        }
        if (set.FindField("C")) {
          EXPECT_TRUE(Text(set, record, "C") == textOf(id));
        }
        if (set.FindField("B")) {
          EXPECT_TRUE(LobAt(set, record, "B")->GetAsBytes() == bytesOf(id));
        }
        if (set.FindField("D")) {
          EXPECT_EQ(Value(set, record, "D").AsDateTime(), 45351.0 + id);
        }
      }
      set.Close();
    }
  }
}

TEST_P(OraRecordSetLobTest, ARefusedLocatorPartWayThroughABlockLeavesNoStaleValues) {
  // The values of a block's records are made before its rows arrive; a
  // locator refused part-way leaves the later records without values, and
  // the failed fetch frees the block without touching what they held
  // before.  Blocks of 4 over 6 rows.
  for (int id = 1; id <= 6; ++id) {
    const std::string text = "row " + std::to_string(id);
    Insert(id, &text, nullptr, nullptr);
  }
  TOCI8API& api = *Connection->GetSvcCtx()->OCI8API;
  for (bool uniDirectional : {true, false}) {
    SCOPED_TRACE(uniDirectional);
    TOCIRecordSet& set = NewSet("select id, c from " + Table() + " order by id");
    set.SetProp(prpFetchRows, TVariant(int32_t{4}));
    set.SetProp(prpFetchAll, TVariant(false));
    set.SetProp(prpUniDirectional, TVariant(uniDirectional));
    set.Open();
    TSharedRef<TOraLob> kept;
    if (uniDirectional) {
      // A block read whole; its last record's LOB is kept beyond the
      // record, so the next block reuses these items.
      ASSERT_TRUE(set.Fetch(false));
      const std::vector<uint8_t*> records = Records(set);
      ASSERT_EQ(records.size(), 4u);
      kept = TSharedRef<TOraLob>::Share(LobAt(set, records[3], "C"));
      EXPECT_EQ(kept->RefCount(), 2);
    }
    {
      TLocatorBudget budget(api, 1);
      EXPECT_THROW(set.Fetch(false), Exception);
    }
    if (kept) {
      EXPECT_EQ(kept->RefCount(), 1);
      EXPECT_EQ(kept->GetAsString(), "row 4");
    }
    set.Close();
    // Nothing was lost: the set opens and reads every row again (held
    // together this time).
    set.SetProp(prpUniDirectional, TVariant(false));
    set.Open();
    set.FetchAll();
    const std::vector<uint8_t*> records = Records(set);
    ASSERT_EQ(records.size(), 6u);
    for (int id = 1; id <= 6; ++id)
      EXPECT_EQ(Text(set, records[static_cast<size_t>(id - 1)], "C"), "row " + std::to_string(id)) << id;
    set.Close();
  }
}

// The host of the interrupt case: the user interrupts when the host is
// asked for the gInterruptAt-th time (the record set asks before each
// fetch, and once a slice before each LOB read; a direct-mode wait between
// its slices), and the interrupt is kept from then on.
int gInterruptAsks = 0;
int gInterruptAt = 0;

bool AnswerInterrupt() { return ++gInterruptAsks == gInterruptAt; }
bool KeepInterrupt() { return gInterruptAt > 0 && gInterruptAsks >= gInterruptAt; }

const TKxWaitHooks kInterruptHooks{nullptr, nullptr, AnswerInterrupt, nullptr, nullptr, KeepInterrupt};

class TInterruptingHost {
 public:
  explicit TInterruptingHost(int at) {
    gInterruptAsks = 0;
    gInterruptAt = at;
    SetWaitHooks(&kInterruptHooks);
  }
  ~TInterruptingHost() {
    SetWaitHooks(nullptr);
    gInterruptAt = 0;
  }
  TInterruptingHost(const TInterruptingHost&) = delete;
  TInterruptingHost& operator=(const TInterruptingHost&) = delete;
};

TEST_P(OraRecordSetLobTest, AnInterruptEndsAQuerysReadsAndClosesItsCursor) {
  // Blocks of 4 over 12 rows of a CLOB: the interrupt, heard the second
  // time the host is asked (between the first block's LOB reads, or at the
  // latest before the next block), ends the read with ORA-01013 after at
  // most the first block's reads.  The query's cursor is closed (the next
  // call carries its close), and the session goes on.
  constexpr int kRows = 12;
  const std::string text = RsLobText(70000);
  for (int id = 1; id <= kRows; ++id) Insert(id, &text, nullptr, nullptr);
  const std::string sql = "select id, c from " + Table() + " order by id";
  size_t logged = Server->Log().size();
  TOCIRecordSet& whole = NewSet(sql);
  whole.SetProp(prpFetchRows, TVariant(int32_t{4}));
  whole.Open();
  ASSERT_EQ(Records(whole).size(), static_cast<size_t>(kRows));
  whole.Close();
  const int allReads = LobReads(Server->Log().substr(logged));
  ASSERT_GE(allReads, kRows);

  logged = Server->Log().size();
  TOCIRecordSet& set = NewSet(sql);
  set.SetProp(prpFetchRows, TVariant(int32_t{4}));
  int32_t code = 0;
  {
    const TInterruptingHost host(2);
    try {
      set.Open();
    } catch (const EOraError& e) {
      code = e.ErrorCode;
    }
  }
  EXPECT_EQ(code, 1013);
  EXPECT_LE(LobReads(Server->Log().substr(logged)), allReads / 3);
  logged = Server->Log().size();
  TOCIRecordSet& next = NewSet("select id from " + Table() + " where id = 5");
  next.Open();
  const std::vector<uint8_t*> records = Records(next);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Value(next, records[0], "ID").AsInt32(), 5);
  EXPECT_NE(Server->Log().find(" closed=1", logged), std::string::npos);
}

}  // namespace
}  // namespace kx

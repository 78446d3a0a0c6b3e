// LOB parameters of the Oracle command against the test server, in each
// home: bodies written through temporary LOBs (TemporaryLobUpdate on) or
// into LOBs the caller made temporary (off), output LOBs of PL/SQL and
// RETURNING INTO, BFILE reads, NULL LOBs and the direction rule; 8-bit CLOB
// bodies and text under a connection's named character set.  Values are
// read back through the LOB routines of the function table: a LOB column
// defined into a TOraLob's locator and read lazily.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "OraCommandTestSupport.h"
#include "OraEngineTestServer.h"
#include "TestHex.h"
#include "core/KxTypes.h"
#include "core/KxUtf.h"
#include "oracle/call/OraLob.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::FetchIntegers;
using oraenginetest::OutcomeOf;
using oraenginetest::TOraEngineServerTest;
using tnsserver::TTempFolder;

// "a" then U+20AC (3 bytes in UTF-8) to `bytes` bytes: every body longer
// than one 61440-byte write piece has a piece that ends inside a character
// (61440 - 1 is not a multiple of 3).
std::string LobEuroText(size_t bytes) {
  std::string text = bytes > 0 ? "a" : "";
  while (text.size() + 3 <= bytes) text += "\xE2\x82\xAC";
  return text;
}

// Characters of LobEuroText(bytes): the "a" and one per euro sign.
uint32_t LobEuroChars(size_t bytes) { return bytes == 0 ? 0 : 1 + static_cast<uint32_t>((bytes - 1) / 3); }

// Bytes 0, 1, ... 255, 0, 1 ...: every byte value, so a lost or changed
// byte shows at its place.
TBytes LobByteRamp(size_t size) {
  TBytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

std::u16string LobWideRamp(size_t chars) {
  // Greek, CJK and a letter outside the BMP (a surrogate pair) in turn.
  static const std::u16string kUnits = u"\u03B1\u4E2D\U0001D11Ex";
  std::u16string text;
  while (text.size() < chars) text += kUnits;
  text.resize(chars);
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'y';
  return text;
}

class OraCommandLobTest : public TOraEngineServerTest {
 protected:
  void SetUp() override {
    TOraEngineServerTest::SetUp();
    Connection = MakeConnection(ServerText());
    Connection->Connect("");
    Run("create table " + Table() + " (id number, c clob, n nclob, b blob)");
  }
  void TearDown() override {
    if (Connection && Connection->GetConnected()) {
      Run("drop table " + Table());
      Connection->Disconnect();
    }
    Connection.reset();
    TOraEngineServerTest::TearDown();
  }
  // A table name of this home: the homes share the server's one database.
  std::string Table() const { return std::string("lobv_") + Case().Label; }
  std::unique_ptr<TOCICommand> Command(const std::string& sql) {
    auto command = std::make_unique<TOCICommand>();
    command->SetConnection(Connection.get());
    command->SetSQL(sql);
    return command;
  }
  void Run(const std::string& sql) { Command(sql)->Execute(); }
  static TOraParamDesc& Param(TOCICommand& command, const std::string& name, uint16_t dataType,
                              TParamDirection direction) {
    auto& param = *static_cast<TOraParamDesc*>(command.Params().ParamByName(name));
    param.SetDataType(dataType);
    param.SetParamType(direction);
    return param;
  }
  static TOraLob& LobOf(TOraParamDesc& param) {
    param.AllocBuffer();
    auto* lob = dynamic_cast<TOraLob*>(param.GetObject());
    if (!lob) throw Exception("no LOB value");
    return *lob;
  }

  // The LOB column `column` of row `id`, defined into a new LOB's locator
  // and left unread (NeedRead), as the record set leaves a fetched LOB.
  // Null when the column is NULL.
  TSharedRef<TOraLob> FetchLob(const std::string& column, int id, uint16_t dataType, bool unicode) {
    auto command = Command("select " + column + " from " + Table() + " where id = " + std::to_string(id));
    command->Prepare();
    TSharedRef<TOraLob> lob = TOraLob::Create(command->GetSvcCtx());
    lob->SetIsUnicode(unicode);
    lob->LobType = dataType == dtOraBlob ? ltBlob : ltClob;
    lob->CharsetId = IsDirectHome() ? Connection->CharsetId() : 0;
    TOCIFieldDesc field(TDataTypeTraits::Base());
    field.DataType = dataType;
    field.ActualFieldNo = 1;
    int16_t indicator = 0;
    command->DefineData(field, lob->GetOCILobLocatorPtr(), &indicator, nullptr, 0, 0, 0);
    EXPECT_EQ(command->Fetch(1), 1);
    command->Unprepare();
    if (indicator < 0) return {};
    lob->NeedRead = true;
    return lob;
  }

  std::unique_ptr<TOCIConnection> Connection;
};

INSTANTIATE_TEST_SUITE_P(Homes, OraCommandLobTest, ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

// One LOB parameter value: how it is set, which column takes it, and the
// bytes and server length (characters for CLOB/NCLOB) it must come back as.
struct TLobCase {
  const char* Label;
  const char* Column;
  uint16_t DataType;
  bool National;
  size_t Size;
};

const TLobCase kLobCases[] = {
    {"clob 0", "c", dtOraClob, false, 0},           {"clob 1", "c", dtOraClob, false, 1},
    {"clob 70000", "c", dtOraClob, false, 70000},   {"nclob 0", "n", dtWideOraClob, true, 0},
    {"nclob 1", "n", dtWideOraClob, true, 1},       {"nclob 70000", "n", dtWideOraClob, true, 70000},
    {"wide clob 70000", "c", dtWideOraClob, false, 70000}, {"blob 0", "b", dtOraBlob, false, 0},
    {"blob 1", "b", dtOraBlob, false, 1},           {"blob 70000", "b", dtOraBlob, false, 70000},
};

// Puts the case's value into `lob`; returns the server length it must have.
uint32_t SetLobCaseValue(const TLobCase& c, TOraLob& lob) {
  if (c.DataType == dtOraBlob) {
    lob.SetAsBytes(LobByteRamp(c.Size));
    return static_cast<uint32_t>(c.Size);
  }
  if (c.DataType == dtWideOraClob) {
    lob.SetAsWideString(LobWideRamp(c.Size));
    return static_cast<uint32_t>(c.Size);
  }
  lob.SetAsString(LobEuroText(c.Size));
  return LobEuroChars(c.Size);
}

void ExpectLobCaseValue(const TLobCase& c, TOraLob& lob, uint32_t length) {
  EXPECT_TRUE(lob.NeedRead) << c.Label;
  EXPECT_EQ(lob.GetLength(), length) << c.Label;
  if (c.DataType == dtOraBlob) {
    EXPECT_TRUE(lob.GetAsBytes() == LobByteRamp(c.Size)) << c.Label;
  } else if (c.DataType == dtWideOraClob) {
    EXPECT_TRUE(lob.GetAsWideString() == LobWideRamp(c.Size)) << c.Label;
  } else {
    const std::string text = lob.GetAsString();
    EXPECT_EQ(text.size(), c.Size) << c.Label;
    EXPECT_TRUE(text == LobEuroText(c.Size)) << c.Label;
  }
  EXPECT_FALSE(lob.NeedRead) << c.Label;
  EXPECT_FALSE(lob.IsNull()) << c.Label;
}

TEST_P(OraCommandLobTest, InsertedLobsComeBackByteForByteThroughTemporaryLobs) {
  int id = 0;
  for (const TLobCase& c : kLobCases) {
    ++id;
    auto command = Command("insert into " + Table() + " (id, " + c.Column + ") values (" + std::to_string(id) +
                           ", :v)");
    command->SetProp(prpTemporaryLobUpdate, TVariant(true));
    TOraParamDesc& param = Param(*command, "v", c.DataType, pdInput);
    param.SetNational(c.National);
    const uint32_t length = SetLobCaseValue(c, LobOf(param));
    ASSERT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "(no error)") << c.Label;
    TOraLob& sent = LobOf(param);
    EXPECT_TRUE(sent.IsTemporary()) << c.Label;
    EXPECT_EQ(sent.GetLength(), length) << c.Label;
    TSharedRef<TOraLob> back = FetchLob(c.Column, id, c.DataType, c.DataType == dtWideOraClob);
    // The test server's SQL engine stores an empty LOB as NULL.
    if (c.Size == 0 && !back) continue;
    ASSERT_TRUE(back) << c.Label;
    ExpectLobCaseValue(c, *back, length);
  }
}

TEST_P(OraCommandLobTest, LobsMadeTemporaryByTheCallerAreWrittenWithTemporaryLobUpdateOff) {
  int id = 100;
  for (const TLobCase& c : kLobCases) {
    ++id;
    auto command = Command("insert into " + Table() + " (id, " + c.Column + ") values (" + std::to_string(id) +
                           ", :v)");
    command->SetProp(prpTemporaryLobUpdate, TVariant(false));
    TOraParamDesc& param = Param(*command, "v", c.DataType, pdInput);
    param.SetNational(c.National);
    TOraLob& lob = LobOf(param);
    lob.SetOCISvcCtx(Connection->GetSvcCtx());
    lob.CreateTemporary(c.DataType == dtOraBlob ? ltBlob : c.National ? ltNClob : ltClob);
    const uint32_t length = SetLobCaseValue(c, lob);
    ASSERT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "(no error)") << c.Label;
    EXPECT_EQ(lob.GetLength(), length) << c.Label;
    TSharedRef<TOraLob> back = FetchLob(c.Column, id, c.DataType, c.DataType == dtWideOraClob);
    if (c.Size == 0 && !back) continue;
    ASSERT_TRUE(back) << c.Label;
    ExpectLobCaseValue(c, *back, length);
  }
}

TEST_P(OraCommandLobTest, ANullLobGoesAsNullAndComesBackNull) {
  for (bool temporaryLobUpdate : {true, false}) {
    const int id = temporaryLobUpdate ? 201 : 202;
    auto command = Command("insert into " + Table() + " (id, c) values (" + std::to_string(id) + ", :v)");
    command->SetProp(prpTemporaryLobUpdate, TVariant(temporaryLobUpdate));
    TOraParamDesc& param = Param(*command, "v", dtOraClob, pdInput);
    LobOf(param).Clear();
    command->Execute();
    EXPECT_FALSE(FetchLob("c", id, dtOraClob, false)) << temporaryLobUpdate;
  }
}

// Output LOBs: a PL/SQL OUT bind and RETURNING INTO, read whole after the
// call.
TEST_P(OraCommandLobTest, OutputLobsOfPlSqlAndReturningAreReadAfterTheCall) {
  const std::string text = LobEuroText(70000);
  {
    auto insert = Command("insert into " + Table() + " (id, c, b) values (300, :c, :b)");
    insert->SetProp(prpTemporaryLobUpdate, TVariant(true));
    LobOf(Param(*insert, "c", dtOraClob, pdInput)).SetAsString(text);
    LobOf(Param(*insert, "b", dtOraBlob, pdInput)).SetAsBytes(LobByteRamp(70000));
    insert->Execute();
  }
  {
    auto block = Command("begin select c, b into :c, :b from " + Table() + " where id = 300; end;");
    TOraParamDesc& c = Param(*block, "c", dtOraClob, pdOutput);
    TOraParamDesc& b = Param(*block, "b", dtOraBlob, pdOutput);
    block->Execute();
    EXPECT_TRUE(LobOf(c).GetAsString() == text);
    EXPECT_TRUE(LobOf(b).GetAsBytes() == LobByteRamp(70000));
    EXPECT_EQ(LobOf(c).GetLength(), LobEuroChars(70000));
  }
  {
    auto returning =
        Command("update " + Table() + " set id = 301 where id = 300 returning c, b into :c, :b");
    TOraParamDesc& c = Param(*returning, "c", dtOraClob, pdOutput);
    TOraParamDesc& b = Param(*returning, "b", dtOraBlob, pdOutput);
    returning->Execute();
    EXPECT_TRUE(LobOf(c).GetAsString() == text);
    EXPECT_TRUE(LobOf(b).GetAsBytes() == LobByteRamp(70000));
  }
  {
    // A NULL output LOB.
    auto block = Command("begin :c := null; end;");
    TOraParamDesc& c = Param(*block, "c", dtOraClob, pdOutput);
    block->Execute();
    EXPECT_TRUE(c.GetNull());
    EXPECT_TRUE(LobOf(c).IsNull());
  }
}

// TemporaryLobUpdate off: an input LOB of RETURNING INTO receives the
// statement's locator and its body is written into it after the call.
TEST_P(OraCommandLobTest, WithTemporaryLobUpdateOffTheBodyGoesIntoTheReturnedLocator) {
  Run("insert into " + Table() + " (id, c) values (600, 'old')");
  const std::string text = LobEuroText(70000);
  auto command = Command("update " + Table() + " set id = 601 where id = 600 returning c into :c");
  command->SetProp(prpTemporaryLobUpdate, TVariant(false));
  TOraParamDesc& param = Param(*command, "c", dtOraClob, pdInput);
  TOraLob& lob = LobOf(param);
  lob.SetAsString(text);
  ASSERT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "(no error)");
  ASSERT_TRUE(lob.Locator());
  EXPECT_FALSE(lob.IsTemporary());
  // The server's LOB behind the returned locator holds the whole body.
  EXPECT_EQ(lob.GetLength(), LobEuroChars(70000));
  lob.NeedRead = true;
  EXPECT_TRUE(lob.GetAsString() == text);
}

TEST_P(OraCommandLobTest, ALobParameterWithoutDirectionIsRefused) {
  for (bool temporaryLobUpdate : {true, false}) {
    auto command = Command("insert into " + Table() + " (id, c) values (400, :v)");
    command->SetProp(prpTemporaryLobUpdate, TVariant(temporaryLobUpdate));
    TOraParamDesc& param = Param(*command, "v", dtOraClob, pdUnknown);
    LobOf(param).SetAsString("x");
    EXPECT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "Lob parameter should be Input or Output")
        << temporaryLobUpdate;
  }
  // In and out without temporary LOBs: the body would have nowhere to go.
  auto command = Command("begin :v := :v; end;");
  command->SetProp(prpTemporaryLobUpdate, TVariant(false));
  LobOf(Param(*command, "v", dtOraClob, pdInputOutput)).SetAsString("x");
  EXPECT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "Lob parameter should be Input or Output");
}

TEST_P(OraCommandLobTest, ABfileIsReadFromItsDirectory) {
  TTempFolder folder("kxlobvfile");
  const TBytes content = LobByteRamp(70000);
  std::ofstream(folder.Path() + "/data.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  Run("create or replace directory lobv_dir as '" + folder.Path() + "'");
  TSharedRef<TOraFile> file = TOraFile::Create(Connection->GetSvcCtx());
  file->AllocLob();
  // The alias is sent in upper case.
  file->SetFileLocation("LOBV_DIR", "data.bin");
  file->SetFileDir("lobv_dir");
  EXPECT_EQ(file->GetFileDir(), "LOBV_DIR");
  EXPECT_EQ(file->GetFileName(), "data.bin");
  EXPECT_TRUE(file->Exists());
  file->NeedRead = true;
  EXPECT_TRUE(file->GetAsBytes() == content);
  EXPECT_FALSE(file->IsOpen());

  file->SetFileName("missing.bin");
  EXPECT_FALSE(file->Exists());
  file->NeedRead = true;
  EXPECT_TRUE(file->IsNull());
  Run("drop directory lobv_dir");
}

TEST_P(OraCommandLobTest, AnUnreadLobReadsOnlyWhatItIsAskedWithCachingOff) {
  {
    auto insert = Command("insert into " + Table() + " (id, b) values (500, :b)");
    insert->SetProp(prpTemporaryLobUpdate, TVariant(true));
    LobOf(Param(*insert, "b", dtOraBlob, pdInput)).SetAsBytes(LobByteRamp(10000));
    insert->Execute();
  }
  TSharedRef<TOraLob> lob = FetchLob("b", 500, dtOraBlob, false);
  ASSERT_TRUE(lob);
  lob->SetCached(false);
  // The size comes from the server's length, without reading the body.
  EXPECT_EQ(lob->GetSize(), 10000u);
  EXPECT_TRUE(lob->NeedRead);
  uint8_t part[16] = {};
  EXPECT_EQ(lob->Read(5000, sizeof part, part), sizeof part);
  const TBytes ramp = LobByteRamp(10000);
  EXPECT_TRUE(TBytes(part, part + sizeof part) == TBytes(ramp.begin() + 5000, ramp.begin() + 5016));
  EXPECT_TRUE(lob->GetData()->IsEmpty());
}

// ---- a body written again ----

// One kind of LOB a body is written into twice: the longer body, then the
// shorter one, as the value holds them and as the server holds them.
struct TRewriteCase {
  const char* Label;
  const char* Column;
  uint16_t DataType;
  TLobType Kind;
};

const TRewriteCase kRewriteCases[] = {
    {"clob", "c", dtOraClob, ltClob},
    {"wide clob", "c", dtWideOraClob, ltClob},
    {"nclob", "n", dtWideOraClob, ltNClob},
    {"blob", "b", dtOraBlob, ltBlob},
};

void SetRewriteBody(const TRewriteCase& c, TOraLob& lob, const std::string& ascii) {
  if (c.DataType == dtOraBlob)
    lob.SetAsBytes(TBytes(ascii.begin(), ascii.end()));
  else if (c.DataType == dtWideOraClob)
    lob.SetAsWideString(std::u16string(ascii.begin(), ascii.end()));
  else
    lob.SetAsString(ascii);
}

std::string RewriteBodyOf(const TRewriteCase& c, TOraLob& lob) {
  if (c.DataType == dtOraBlob) {
    const TBytes bytes = lob.GetAsBytes();
    return std::string(bytes.begin(), bytes.end());
  }
  if (c.DataType == dtWideOraClob) {
    const std::u16string wide = lob.GetAsWideString();
    return std::string(wide.begin(), wide.end());
  }
  return lob.GetAsString();
}

TEST_P(OraCommandLobTest, ATemporaryLobWrittenAgainHoldsOnlyTheNewBody) {
  for (const TRewriteCase& c : kRewriteCases) {
    SCOPED_TRACE(c.Label);
    TSharedRef<TOraLob> lob = TOraLob::Create(Connection->GetSvcCtx());
    lob->SetIsUnicode(c.DataType == dtWideOraClob);
    lob->CreateTemporary(c.Kind);
    for (const std::string body : {"abcdefgh", "abc", "", "xy"}) {
      SetRewriteBody(c, *lob, body);
      lob->WriteLob();
      EXPECT_EQ(lob->GetLength(), body.size()) << body;
      lob->NeedRead = true;
      EXPECT_EQ(RewriteBodyOf(c, *lob), body);
    }
  }
}

// TemporaryLobUpdate off: the caller's temporary LOB, bound once and
// executed twice, takes each execution's body whole.
TEST_P(OraCommandLobTest, TheCallersTemporaryLobExecutedTwiceStoresEachBody) {
  int id = 700;
  for (const TRewriteCase& c : kRewriteCases) {
    SCOPED_TRACE(c.Label);
    auto command = Command("insert into " + Table() + " (id, " + c.Column + ") values (:i, :v)");
    command->SetProp(prpTemporaryLobUpdate, TVariant(false));
    TOraParamDesc& ids = Param(*command, "i", dtInt32, pdInput);
    TOraParamDesc& param = Param(*command, "v", c.DataType, pdInput);
    param.SetNational(c.Kind == ltNClob);
    TOraLob& lob = LobOf(param);
    lob.SetOCISvcCtx(Connection->GetSvcCtx());
    lob.CreateTemporary(c.Kind);
    const std::string bodies[] = {"abcdefgh", "xyz"};
    for (const std::string& body : bodies) {
      ids.SetItemAsLargeInt(0, ++id);
      SetRewriteBody(c, lob, body);
      ASSERT_EQ(OutcomeOf([&] { command->Execute(); }).Message, "(no error)");
    }
    for (int row = 0; row < 2; ++row) {
      TSharedRef<TOraLob> back = FetchLob(c.Column, id - 1 + row, c.DataType, c.DataType == dtWideOraClob);
      ASSERT_TRUE(back);
      EXPECT_EQ(RewriteBodyOf(c, *back), bodies[row]);
    }
  }
}

// ---- reads with caching off ----

// Reads with caching off give the bytes the same reads give from the
// pieces: position and count are bytes of the body in its form, which the
// server does not count (it counts UTF-16 units), for every position and
// count over a value of characters of one to four UTF-8 bytes (a pair in
// UTF-16), and around the ends of a value longer than one read's units.
TEST_P(OraCommandLobTest, ReadsWithCachingOffGiveWhatTheCachedReadsGive) {
  // "A", U+00E9, U+4E2D, U+1F600, "b".
  const std::string shortText = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80" "b";
  const std::u16string longWide = LobWideRamp(140000);
  const std::string longText = EncodeUtf8(longWide).Data;
  struct TValue {
    int Id;
    const std::string& Text;
    bool EveryRange;
  } values[] = {{801, shortText, true}, {802, longText, false}};
  for (const TValue& v : values) {
    auto insert = Command("insert into " + Table() + " (id, c, b) values (" + std::to_string(v.Id) + ", :c, :b)");
    insert->SetProp(prpTemporaryLobUpdate, TVariant(true));
    LobOf(Param(*insert, "c", dtOraClob, pdInput)).SetAsString(v.Text);
    LobOf(Param(*insert, "b", dtOraBlob, pdInput)).SetAsBytes(TBytes(v.Text.begin(), v.Text.end()));
    insert->Execute();
  }
  const struct {
    const char* Label;
    const char* Column;
    uint16_t DataType;
  } forms[] = {{"UTF-8", "c", dtOraClob}, {"UTF-16", "c", dtWideOraClob}, {"BLOB", "b", dtOraBlob}};
  for (const TValue& v : values) {
    for (const auto& form : forms) {
      const bool wide = form.DataType == dtWideOraClob;
      TSharedRef<TOraLob> cached = FetchLob(form.Column, v.Id, form.DataType, wide);
      ASSERT_TRUE(cached);
      const uint32_t size = cached->GetSize();
      ASSERT_EQ(size, wide ? DecodeUtf8(v.Text).size() * 2 : v.Text.size()) << form.Label;
      std::vector<std::pair<uint32_t, uint32_t>> ranges;
      if (v.EveryRange) {
        for (uint32_t position = 0; position <= size + 1; ++position)
          for (uint32_t count = 0; position + count <= size + 2; ++count) ranges.emplace_back(position, count);
      } else {
        // Around one read's 65536 units, the middle and the end.
        for (const uint32_t position : {0u, 65535u, 65536u, 131071u, 131073u, 200001u, size - 7, size - 1, size})
          for (const uint32_t count : {0u, 1u, 2u, 5u, 9u, 70000u}) ranges.emplace_back(position, count);
      }
      TSharedRef<TOraLob> uncached = FetchLob(form.Column, v.Id, form.DataType, wide);
      uncached->SetCached(false);
      for (const auto& [position, count] : ranges) {
        const std::string label = std::string(form.Label) + " " + std::to_string(v.Id) + " at " +
                                  std::to_string(position) + ", " + std::to_string(count);
        // A read to the end of 8-bit text learns its size from the body,
        // which the value then holds: each such read on a value of its own.
        TSharedRef<TOraLob> reader = uncached;
        if (count == 0 && form.DataType == dtOraClob) {
          reader = FetchLob(form.Column, v.Id, form.DataType, wide);
          reader->SetCached(false);
        }
        const size_t room = count != 0 ? count : size;
        std::string expected(room, '\0');
        std::string got(room, '\0');
        expected.resize(cached->Read(position, count, expected.data()));
        got.resize(reader->Read(position, count, got.data()));
        EXPECT_EQ(test::ToHex(got.data(), got.size()), test::ToHex(expected.data(), expected.size())) << label;
      }
      EXPECT_TRUE(uncached->GetData()->IsEmpty()) << form.Label;
      EXPECT_FALSE(uncached->Cached()) << form.Label;
    }
  }
}

// ---- 8-bit text under a connection's character set ----

// This program's 8-bit text is UTF-8 whatever character set a connection
// names.  Under "Use Unicode" the direct session speaks UTF-8, and the
// client-library home's environment always does: an 8-bit CLOB body or text
// bind labelled with a named 8-bit set's id had its UTF-8 bytes stored as
// that set's characters (21 for the 11 of kMixedText), and a read through
// the same label brought them back whole.  So the server's own LENGTH and a
// UTF-16 read on another connection judge what the server holds.
struct TCharsetCase {
  const char* Label;
  bool UseUnicode;
  const char* Charset;
};

const TCharsetCase kCharsetCases[] = {
    {"Use Unicode, WE8ISO8859P1", true, "WE8ISO8859P1"},
    {"WE8ISO8859P1", false, "WE8ISO8859P1"},
    {"Use Unicode, EE8MSWIN1250", true, "EE8MSWIN1250"},
    {"Use Unicode, AL32UTF8", true, "AL32UTF8"},
};

// 11 characters: Latin-1, the euro sign, two CJK ideographs and one past
// the BMP; 21 bytes of UTF-8.
constexpr char kMixedText[] = "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
constexpr char16_t kMixedWide[] = u"caf\u00E9 \u20AC \u4E2D\u6587 \U0001F600";
constexpr int32_t kMixedChars = 11;
// The 8-bit text bind takes the mixed text, the "a" and 999 euro signs.
constexpr size_t kTextBytes = 21 + 1 + 3 * 999;
constexpr int32_t kTextChars = kMixedChars + 1000;
// The character past the BMP takes two.
constexpr size_t kTextUnits = kTextChars + 1;

// One way an 8-bit CLOB body or 8-bit text reaches the server; each writes
// `text` into row `id` of the column its case names.
struct TCharsetPath {
  const char* Label;
  const char* Column;
  std::function<void(TOCIConnection&, int, const std::string&)> Write;
};

TEST_P(OraCommandLobTest, EightBitTextKeepsItsCharactersUnderANamedCharacterSet) {
  // The mixed text, then euro signs past one 61440-byte write piece.
  const std::string text = kMixedText + LobEuroText(70000);
  std::u16string wide = kMixedWide;
  wide += u"a" + std::u16string(LobEuroChars(70000) - 1, u'\u20AC');
  const int32_t chars = kMixedChars + static_cast<int32_t>(LobEuroChars(70000));
  const auto command = [](TOCIConnection& connection, const std::string& sql) {
    auto made = std::make_unique<TOCICommand>();
    made->SetConnection(&connection);
    made->SetSQL(sql);
    return made;
  };
  const auto insert = [&](TOCIConnection& connection, int id, const std::string& column, bool temporaryLobUpdate) {
    auto made = command(connection, "insert into " + Table() + " (id, " + column + ") values (" +
                                        std::to_string(id) + ", :v)");
    made->SetProp(prpTemporaryLobUpdate, TVariant(temporaryLobUpdate));
    return made;
  };
  const TCharsetPath paths[] = {
      {"temporary LOB", "c",
       [&](TOCIConnection& connection, int id, const std::string& value) {
         auto made = insert(connection, id, "c", true);
         LobOf(Param(*made, "v", dtOraClob, pdInput)).SetAsString(value);
         made->Execute();
       }},
      {"the caller's temporary LOB", "c",
       [&](TOCIConnection& connection, int id, const std::string& value) {
         auto made = insert(connection, id, "c", false);
         TOraLob& lob = LobOf(Param(*made, "v", dtOraClob, pdInput));
         lob.SetOCISvcCtx(connection.GetSvcCtx());
         lob.CreateTemporary(ltClob);
         lob.SetAsString(value);
         made->Execute();
       }},
      {"NCLOB", "n",
       [&](TOCIConnection& connection, int id, const std::string& value) {
         auto made = insert(connection, id, "n", true);
         TOraParamDesc& param = Param(*made, "v", dtOraClob, pdInput);
         param.SetNational(true);
         LobOf(param).SetAsString(value);
         made->Execute();
       }},
      {"array", "c",
       [&](TOCIConnection& connection, int id, const std::string& value) {
         // Two rows: the row asked for and a short one after it.
         auto made = command(connection, "insert into " + Table() + " (id, c) values (:i, :v)");
         made->SetProp(prpTemporaryLobUpdate, TVariant(true));
         TOraParamDesc& ids = Param(*made, "i", dtInt32, pdInput);
         TOraParamDesc& lobs = Param(*made, "v", dtOraClob, pdInput);
         ids.SetArraySize(2);
         lobs.SetArraySize(2);
         lobs.AllocBuffer();
         for (int32_t row = 0; row < 2; ++row) {
           ids.SetItemAsLargeInt(row, id + row * 1000);
           auto* lob = dynamic_cast<TOraLob*>(lobs.GetItemObject(row));
           ASSERT_TRUE(lob);
           lob->SetAsString(row == 0 ? value : std::string(kMixedText));
         }
         made->SetProp(prpBatchIters, TVariant(int32_t{2}));
         made->Execute();
       }},
      {"text", "c",
       [&](TOCIConnection& connection, int id, const std::string& value) {
         auto made = insert(connection, id, "c", true);
         Param(*made, "v", dtString, pdInput).SetItemAsString(0, value);
         made->Execute();
       }},
  };
  int id = 1000;
  for (const TCharsetCase& c : kCharsetCases) {
    auto connection = MakeConnection(ServerText());
    connection->SetProp(prpUseUnicode, TVariant(c.UseUnicode));
    connection->SetProp(prpCharset, TVariant::FromUtf8(c.Charset));
    connection->Connect("");
    for (const TCharsetPath& path : paths) {
      SCOPED_TRACE(std::string(c.Label) + ", " + path.Label);
      ++id;
      const bool isText = std::string(path.Label) == "text";
      const std::string sent = isText ? text.substr(0, kTextBytes) : text;
      ASSERT_EQ(OutcomeOf([&] { path.Write(*connection, id, sent); }).Message, "(no error)");
      const std::string where = " from " + Table() + " where id = " + std::to_string(id);
      auto length = Command("select length(" + std::string(path.Column) + ")" + where);
      length->Prepare();
      EXPECT_EQ(FetchIntegers(*length), std::vector<int32_t>{isText ? kTextChars : chars});
      length->Unprepare();
      // What the server holds, read as UTF-16 on a connection without a
      // character set.
      TSharedRef<TOraLob> held = FetchLob(path.Column, id, dtWideOraClob, true);
      ASSERT_TRUE(held);
      EXPECT_TRUE(held->GetAsWideString() == wide.substr(0, isText ? kTextUnits : std::u16string::npos));
      // And as 8-bit text on the connection that wrote it, through an
      // output LOB.
      auto block = command(*connection, "begin select " + std::string(path.Column) + " into :v" + where + "; end;");
      TOraParamDesc& out = Param(*block, "v", dtOraClob, pdOutput);
      out.SetNational(std::string(path.Column) == "n");
      block->Execute();
      EXPECT_TRUE(LobOf(out).GetAsString() == sent);
    }
    {
      // A locator RETURNING INTO gave: the test server's is a copy of the
      // row's value, so the locator itself is read, as UTF-16.
      SCOPED_TRACE(std::string(c.Label) + ", returned locator");
      ++id;
      command(*connection, "insert into " + Table() + " (id, c) values (" + std::to_string(id) + ", 'old')")
          ->Execute();
      auto update = command(*connection, "update " + Table() + " set id = id where id = " + std::to_string(id) +
                                             " returning c into :v");
      update->SetProp(prpTemporaryLobUpdate, TVariant(false));
      TOraLob& lob = LobOf(Param(*update, "v", dtOraClob, pdInput));
      lob.SetAsString(text);
      ASSERT_EQ(OutcomeOf([&] { update->Execute(); }).Message, "(no error)");
      TSharedRef<TOraLob> held = TOraLob::Create(connection->GetSvcCtx());
      held->SetIsUnicode(true);
      held->AttachLocator(lob.Locator());
      held->NeedRead = true;
      EXPECT_TRUE(held->GetAsWideString() == wide);
      held->AttachLocator(nullptr);
    }
    connection->Disconnect();
  }
}

}  // namespace
}  // namespace kx

// Encrypted field and parameter values through the field encryptor: values
// stored as the encryptor writes them come back plain from a record set of
// the SQLite test dialect, with their flags; parameters hand out what the
// encryptor decrypts back to their values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SQLiteGeneratorDialect.h"
#include "TestHex.h"
#include "core/KxFormat.h"
#include "crypto/KxEncryptor.h"
#include "engine/KxRecordSet.h"
#include "memdata/Blob.h"

namespace kx {
namespace {

using namespace gen_test;

using TNames = std::vector<std::string>;

// The encryptor's value of `text` in the form of a data type, as SQL.
std::string EncryptedLiteral(TKxEncryptor& encryptor, const std::string& text, uint16_t dataType) {
  // The literal takes the shape the encryptor gives the type: dtBytes and dtMemo values are read
  // as byte arrays, the others as strings. Bytes become a hex blob literal, and the memo's bytes
  // go between quotes as they are.
  auto length = static_cast<uint32_t>(text.size());
  const TVariant value = encryptor.EncryptValue(reinterpret_cast<const uint8_t*>(text.data()), dataType, length);
  if (dataType == dtBytes) return "X'" + test::ToHex(value.ByteData(), value.ByteCount(), test::THexCase::Upper) + "'";
  if (dataType == dtMemo) return "'" + std::string(reinterpret_cast<const char*>(value.ByteData()), value.ByteCount()) + "'";
  return "'" + value.AsString() + "'";
}

// EncryptedFlag packs two numbers: the bits above the low eight give the byte within the record's
// flag area, the low eight the mask in that byte. 257 is 0x101, so byte 1, mask 1.
bool EncryptedFlagOf(TKxRecordSet& rs, const char* field, PItemHeader item) {
  const auto* f = static_cast<TKxFieldDesc*>(rs.FieldByName(field));
  // A field without a flag has to leave here: -1 shifted by 8 stays -1, and the code below would
  // test a byte in front of the flag area.
  if (f->EncryptedFlag < 0) return false;
  const uint8_t byte = TBlockManager::GetRecordBuffer(item)[rs.EncryptedFlagsOffset + (f->EncryptedFlag >> 8)];
  return (byte & (f->EncryptedFlag & 0xFF)) != 0;
}

// Null is spelled out as NULL so that the tables of expected values can tell it from an empty
// string, and arrays are shown as upper case hex.
std::string EncryptedText(TKxRecordSet& rs, const char* field, PItemHeader item) {
  TVariant v;
  rs.GetFieldAsVariant(rs.FieldByName(field), TBlockManager::GetRecordBuffer(item), v);
  if (v.IsNull()) return "NULL";
  if (v.IsArray()) return test::ToHex(v.ByteData(), v.ByteCount(), test::THexCase::Upper);
  return v.AsString();
}

// One encryptor both writes the literals and reads the fields, so the keys match. Record sets from
// Open hold a bare pointer to it, so the fixture must outlive them; a record set declared after
// the fixture is destroyed first.
struct TEncrypted {
  TEncrypted() {
    encryptor.SetPassword("field key");
    s.Database.Exec("CREATE TABLE e(id INTEGER, s VARCHAR(200), b BLOB(200), m TEXT, p VARCHAR(20))");
  }
  std::unique_ptr<TGeneratorRecordSet> Open(const std::string& fields, const std::string& sql = "SELECT * FROM e ORDER BY id") {
    auto rs = s.NewRecordSet(sql);
    // The encryptor and the field names are set before Open, because it is Open that checks the
    // named fields and refuses a type that can't be encrypted.
    rs->Encryptor = &encryptor;
    rs->SetProp(prpEncryptedFields, TVariant::FromUtf8(fields));
    rs->Open();
    return rs;
  }

  TGeneratorSetup s;
  TKxEncryptor encryptor;
};

TEST(KxEncryptedValues, FieldsComeBackPlainWithTheirFlags) {
  TEncrypted e;
  // The length is given because the third byte is zero: without it the string would end after two
  // bytes.
  const std::string bytes("\x01\x02\x00\xFF", 4);
  e.s.Database.Exec("INSERT INTO e VALUES (1, " + EncryptedLiteral(e.encryptor, "hello", dtString) + ", " +
                    EncryptedLiteral(e.encryptor, bytes, dtBytes) + ", " +
                    EncryptedLiteral(e.encryptor, "a memo text", dtMemo) + ", 'x')");
  e.s.Database.Exec("INSERT INTO e VALUES (2, NULL, NULL, NULL, NULL)");
  // Row 3 puts plain values into the encrypted columns. They are expected back unchanged with
  // their flags clear, so a flag tells what was really decrypted from what was stored plain.
  e.s.Database.Exec("INSERT INTO e VALUES (3, 'not encrypted', X'0102', 'plain memo', 'y')");
  e.s.Database.Exec("INSERT INTO e VALUES (4, '', NULL, '', '')");
  // The list mixes both separators and a blank after the comma; all three names must still be
  // found.
  auto rs = e.Open("s, b;m");
  struct Row {
    const char* S;
    const char* B;
    const char* M;
    // One value serves for s, b and m, since each row has these fields either all encrypted or all
    // not.
    bool Flags;
  };
  const Row rows[] = {
      {"hello", "010200FF", "a memo text", true},
      {"NULL", "NULL", "NULL", false},
      {"not encrypted", "0102", "plain memo", false},
      // An empty memo reads as null.
      {"", "NULL", "NULL", false},
  };
  // Items are linked in fetch order, and the query sorts by id, so the list can be walked in step
  // with the expected rows.
  PItemHeader item = rs->GetFirstItem();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.S);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(EncryptedText(*rs, "s", item), r.S);
    EXPECT_EQ(EncryptedText(*rs, "b", item), r.B);
    EXPECT_EQ(EncryptedText(*rs, "m", item), r.M);
    for (const char* field : {"s", "b", "m"}) EXPECT_EQ(EncryptedFlagOf(*rs, field, item), r.Flags) << field;
    item = item->Next;
  }
  // A field that is not named is left alone.
  EXPECT_EQ(static_cast<TKxFieldDesc*>(rs->FieldByName("p"))->EncryptedFlag, -1);
  EXPECT_FALSE(static_cast<TKxFieldDesc*>(rs->FieldByName("p"))->DecryptionMethod);
}

// Nine encrypted fields are the smallest number that needs a second flag byte, which lets the test
// check where one byte ends and the next begins.
TEST(KxEncryptedValues, FlagsAndTheirBytes) {
  TGeneratorSetup s;
  std::string columns = "id INTEGER";
  std::string names;
  for (int i = 1; i <= 9; ++i) {
    columns += ", c" + IntToStr(i) + " VARCHAR(10)";
    names += (i > 1 ? ";" : "") + std::string("c") + IntToStr(i);
  }
  s.Database.Exec("CREATE TABLE n(" + columns + ")");
  // Only id and c1 get values, so c9 starts as null, with its flag clear, for the writing part
  // below.
  s.Database.Exec("INSERT INTO n(id, c1) VALUES (1, 'v')");
  TKxEncryptor encryptor;
  encryptor.SetPassword("p");

  // Opened with the names but no encryptor, this record set also gives the record size without
  // flag bytes, against which the encrypted one is measured.
  auto plain = s.NewRecordSet("SELECT * FROM n");
  plain->SetProp(prpEncryptedFields, TVariant::FromUtf8(names));
  plain->Open();
  // Without an encryptor the names change nothing.
  for (int32_t i = 0; i < plain->Fields->Count(); ++i)
    EXPECT_EQ(static_cast<TKxFieldDesc*>(plain->Fields->Items(i))->EncryptedFlag, -1);

  auto rs = s.NewRecordSet("SELECT * FROM n");
  rs->Encryptor = &encryptor;
  rs->SetProp(prpEncryptedFields, TVariant::FromUtf8(names));
  rs->Open();
  // Each encrypted field takes one bit: c1 to c8 fill the first byte and c9 opens the second, so
  // the record grows by 2.
  EXPECT_EQ(rs->EncryptedFlagsSize(), 2);
  EXPECT_EQ(rs->RecordSize, plain->RecordSize + 2);
  // The flag is the byte number times 256 plus the mask. c8 has the top bit of byte 0, giving 128;
  // c9 has the lowest bit of byte 1, giving 256 + 1 = 257. The id is not in the list and keeps -1.
  const std::pair<const char*, int32_t> flags[] = {{"id", -1}, {"c1", 1}, {"c2", 2}, {"c8", 128}, {"c9", 257}};
  for (const auto& [name, flag] : flags) EXPECT_EQ(static_cast<TKxFieldDesc*>(rs->FieldByName(name))->EncryptedFlag, flag) << name;

  // Writing a value sets the flag, null clears it.
  uint8_t* record = TBlockManager::GetRecordBuffer(rs->GetFirstItem());
  TFieldDesc* c9 = rs->FieldByName("c9");
  EXPECT_FALSE(EncryptedFlagOf(*rs, "c9", rs->GetFirstItem()));
  rs->PutRecordFieldAsVariant(c9, record, TVariant::FromUtf8("w"));
  EXPECT_TRUE(EncryptedFlagOf(*rs, "c9", rs->GetFirstItem()));
  // The whole second byte is compared, as c9 is the one field with a bit in it.
  EXPECT_EQ(record[rs->EncryptedFlagsOffset + 1], 1);
  rs->SetNull(c9, record, true);
  EXPECT_FALSE(EncryptedFlagOf(*rs, "c9", rs->GetFirstItem()));
}

TEST(KxEncryptedValues, TypesThatCannotBeEncrypted) {
  TEncrypted e;
  auto rs = e.s.NewRecordSet("SELECT * FROM e");
  rs->Encryptor = &e.encryptor;
  // The string column s is acceptable, so the error comes from id alone, and it stops the whole
  // open.
  rs->SetProp(prpEncryptedFields, TVariant::FromUtf8("s,id"));
  EXPECT_EQ(rs_test::ErrorText([&] { rs->Open(); }), "Data type can't be encrypted: Integer");
  EXPECT_TRUE(rs->IsVarLengthDataType(dtVarBytes));
  EXPECT_FALSE(rs->IsVarLengthDataType(dtBytes));
  for (uint16_t type : {dtString, dtExtString, dtWideString, dtExtWideString, dtExtVarBytes, dtBlob, dtMemo, dtWideMemo})
    EXPECT_TRUE(rs->IsVarLengthDataType(type)) << type;
}

TEST(KxEncryptedValues, EncryptedColumnsAreFetchedAsStored) {
  TEncrypted e;
  auto rs = e.s.NewRecordSet("SELECT * FROM e");
  rs->GetMapRules()->AddRule("s", 0, -1, -1, -1, -1, dtMemo, -1, -1, false, "");
  // This is the control: without encryption the rule for s does yield a converter, so the null at
  // the end comes from the encryption and not from a rule that fails to match. The record set is
  // never opened here.
  EXPECT_NE(rs->GetFetchConverter("s", sqlite_test::sqlText, 200, -1), nullptr);
  rs->Encryptor = &e.encryptor;
  rs->SetProp(prpEncryptedFields, TVariant::FromUtf8("s"));
  // The column was named in lower case, so the match ignores case.
  EXPECT_TRUE(rs->IsEncryptedField("S"));
  EXPECT_EQ(rs->GetFetchConverter("s", sqlite_test::sqlText, 200, -1), nullptr);
}

TEST(KxEncryptedValues, DigestFailures) {
  struct Case {
    TKxInvalidHashAction Action;
    const char* Value;  // null: the open fails
    bool Flag;
  };
  // A dropped value (ddtError, no data) becomes null; a value taken anyway
  // counts as decrypted.
  const Case cases[] = {{ihSkipData, "NULL", false}, {ihIgnoreError, "hello", true}, {ihFail, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Action);
    // Each case gets its own database and encryptor, so the table holds just the one spoiled row
    // and the action set for it.
    TEncrypted e;
    e.encryptor.SetInvalidHashAction(c.Action);
    std::string value = EncryptedLiteral(e.encryptor, "hello", dtString);
    // The digest is the record's last 20 bytes (SHA-1): spoil its last one.
    char& last = value[value.size() - 2];
    // The literal ends in a quote, so the character picked is the one before it. Swapping '0' for
    // '1' and anything else for '0' changes it whatever it was, and the reference puts the change
    // straight into the SQL text.
    last = last == '0' ? '1' : '0';
    e.s.Database.Exec("INSERT INTO e(id, s) VALUES (1, " + value + ")");
    // Without an expected value the open itself must raise an error. Any text other than the
    // helper's marker for no exception will do, and there is no record left to read.
    if (!c.Value) {
      EXPECT_NE(rs_test::ErrorText([&] { e.Open("s"); }), "(no exception)");
      continue;
    }
    auto rs = e.Open("s");
    EXPECT_EQ(EncryptedText(*rs, "s", rs->GetFirstItem()), c.Value);
    EXPECT_EQ(EncryptedFlagOf(*rs, "s", rs->GetFirstItem()), c.Flag);
  }
}

TEST(KxEncryptedValues, SmartFetchAsksForEncryptedKeys) {
  TGeneratorSetup s;
  TKxEncryptor encryptor;
  encryptor.SetDataHeader(ehNone);  // the same value encrypts alike: keys can be asked for
  encryptor.SetPassword("keys");
  s.Database.Exec("CREATE TABLE k(code VARCHAR(100), v VARCHAR(10))");
  for (const char* code : {"A1", "B2", "C3"})
    s.Database.Exec("INSERT INTO k VALUES (" + EncryptedLiteral(encryptor, code, dtString) + ", 'of " + code + "')");
  auto rs = s.NewRecordSet("SELECT code, v FROM k");
  TNamedGenerator generator;
  // Generator and record set are linked both ways: the generator is told its record set here, and
  // the record set gets the generator on the next line.
  generator.SetRecordSet(rs.get());
  rs->SQLGenerator = &generator;
  rs->SmartFetchState = sfMetaInfo;
  rs->Encryptor = &encryptor;
  rs->SetProp(prpEncryptedFields, TVariant::FromUtf8("code"));
  // The key field is the encrypted field itself, so the rows are looked up by values that the
  // table holds only in encrypted form.
  rs->SetProp(prpKeyFields, TVariant::FromUtf8("code"));
  rs->Open();
  TNames rows;
  for (PItemHeader item = rs->GetFirstItem(); item; item = item->Next)
    rows.push_back(EncryptedText(*rs, "code", item) + ":" + EncryptedText(*rs, "v", item));
  EXPECT_EQ(rows, (TNames{"A1:of A1", "B2:of B2", "C3:of C3"}));
  // A plain A1 would not equal the stored code. The key parameter must therefore carry an
  // encryption method of its own, besides the rows coming out right.
  TParamDesc* key = rs->GetCommand()->Params().FindParam("P_0_code");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(static_cast<bool>(key->EncryptionMethod));
}

// What the encryptor makes of a parameter's value, decrypted again.
std::string Decrypted(TKxEncryptor& encryptor, const TVariant& value, uint16_t kind) {
  // The buffer is decrypted in place, and length is handed back by the call. Strings go in with a
  // closing zero and length 0, other kinds with their byte count.
  TBytes buf;
  uint32_t length;
  if (kind == dtWideString) {
    std::u16string wide = value.AsWideString();
    wide.push_back(0);
    // The size counts the added zero unit too, two bytes for each unit.
    buf.resize(wide.size() * 2);
    std::memcpy(buf.data(), wide.data(), buf.size());
  } else if (kind == dtString) {
    const std::string text = value.AsString() + '\0';
    buf.assign(text.begin(), text.end());
  } else {
    buf.assign(value.ByteData(), value.ByteData() + value.ByteCount());
  }
  length = static_cast<uint32_t>(kind == dtString || kind == dtWideString ? 0 : buf.size());
  TKxDecryptedDataType result;
  encryptor.DecryptValue(buf.data(), kind, length, result);
  EXPECT_EQ(result, ddtDecrypted);
  // Only the decrypted length is taken, which leaves out the terminator and what is left of the
  // longer encrypted form. Wide text is returned as its raw bytes, not converted.
  return std::string(reinterpret_cast<const char*>(buf.data()), length);
}

TEST(KxEncryptedValues, ParametersEncryptTheirValues) {
  TKxEncryptor encryptor;
  encryptor.SetPassword("params");
  const std::u16string wide = u"h\u00e9!";
  const std::string wideBytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  // DataType is what the parameter is declared as, Kind the form in which its encrypted value is
  // read back. They differ where a type shares another's form, as dtExtString does with dtString.
  struct Case {
    uint16_t DataType;
    TVariant Value;
    uint16_t Kind;
    std::string Plain;
  };
  const Case cases[] = {
      {dtString, TVariant::FromUtf8("hello"), dtString, "hello"},
      {dtExtString, TVariant(int32_t{42}), dtString, "42"},
      {dtWideString, TVariant(wide), dtWideString, wideBytes},
      {dtVarBytes, TVariant::FromBytes(TBytes{1, 0, 2}), dtBytes, std::string("\x01\x00\x02", 3)},
      {dtBlob, TVariant::FromUtf8("as text"), dtBytes, "as text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Plain);
    TParamDesc param;
    param.SetDataType(c.DataType);
    // The encryptor has to be in place before the value, since SetValue does the encrypting; the
    // integer parameter below fails in that very call.
    param.SetEncryptor(TKxEncryptorUtils::GetEncryptionMethod(&encryptor));
    param.SetValue(c.Value);
    EXPECT_FALSE(param.GetNull());
    EXPECT_EQ(Decrypted(encryptor, param.GetValue(), c.Kind), c.Plain);
  }

  TParamDesc param;
  param.SetDataType(dtString);
  param.SetEncryptor(TKxEncryptorUtils::GetEncryptionMethod(&encryptor));
  // Null is passed through and not encrypted, so the parameter still reads as null.
  param.SetValue(TVariant::Null());
  EXPECT_TRUE(param.GetNull());
  EXPECT_TRUE(param.GetValue().IsNull());
  // Rows of an array are each encrypted.
  param.SetArraySize(2);
  param.SetItemValue(1, TVariant::FromUtf8("row"));
  EXPECT_EQ(Decrypted(encryptor, param.GetItemValue(1), dtString), "row");

  TParamDesc number;
  number.SetDataType(dtInt32);
  number.SetEncryptor(TKxEncryptorUtils::GetEncryptionMethod(&encryptor));
  // The refused value must not stay behind: the parameter is still null afterwards. The message
  // gives the type by its number here, not by name as the record set does.
  EXPECT_EQ(rs_test::ErrorText([&] { number.SetValue(TVariant(int32_t{5})); }), "Data type can't be encrypted: 9");
  EXPECT_TRUE(number.GetNull());
}

TEST(KxEncryptedValues, ParameterBlobsAreEncryptedCopies) {
  TKxEncryptor encryptor;
  encryptor.SetPassword("blobs");
  struct Case {
    uint16_t DataType;
    bool Unicode;
    uint16_t Kind;
  };
  const Case cases[] = {{dtMemo, false, dtMemo}, {dtWideMemo, true, dtWideMemo}, {dtBlob, false, dtBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DataType);
    TSharedRef<TBlob> blob = TBlob::Create(c.Unicode);
    blob->SetAsBytes(std::string_view("blob body!").data(), 10);
    // A copy of the content from before, to show that encrypting leaves the caller's blob as it
    // was.
    const TBytes plain = blob->GetAsBytes();
    TParamDesc param;
    param.SetDataType(c.DataType);
    param.SetEncryptor(TKxEncryptorUtils::GetEncryptionMethod(&encryptor));
    param.SetObject(blob.Get());
    auto* held = static_cast<TBlob*>(param.GetObject());
    ASSERT_NE(held, nullptr);
    // The parameter holds a blob of its own with a count of 1, so nobody else shares the encrypted
    // copy and the caller's blob is not kept in its place.
    EXPECT_NE(held, blob.Get());
    EXPECT_EQ(held->RefCount(), 1);
    EXPECT_EQ(blob->GetAsBytes(), plain);
    EXPECT_EQ(Decrypted(encryptor, TVariant::FromBytes(held->GetAsBytes()), c.Kind),
              std::string(plain.begin(), plain.end()));
  }
  TParamDesc text;
  text.SetDataType(dtString);
  text.SetEncryptor(TKxEncryptorUtils::GetEncryptionMethod(&encryptor));
  TSharedRef<TBlob> blob = TBlob::Create();
  EXPECT_EQ(rs_test::ErrorText([&] { text.SetObject(blob.Get()); }), "Data type can't be encrypted: 1");
  // A null object is accepted even for a type that refuses a blob, as there is nothing to encrypt.
  text.SetObject(nullptr);
  EXPECT_EQ(text.GetObject(), nullptr);
}

}  // namespace
}  // namespace kx

// Object types, values and images of direct mode.  Type descriptions are
// written byte by byte from their layout (NetObjectTypes.h); expected
// images are written by hand from the image layout (header 84/80 01 FE
// and a UB4 total, prefix, one entry per attribute) with values in the
// server's formats worked out from their documented rules: NUMBER as an
// exponent byte 193 + the base-100 exponent and base-100 digits plus one
// (123 is C2 02 18, 1 is C1 02, 2 is C1 03); DATE as century + 100, year +
// 100, month, day, hour + 1, minute + 1, second + 1; BINARY_DOUBLE as the
// IEEE bits with the sign bit set for a positive number (1.5 is
// BF F8 00 .. 00); national text as UTF-16BE.
#include "oracle/direct/OraNetObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NetObjectTypes.h"
#include "NetZoneRows.h"
#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraTimeZone.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

using test::FromHex;
using test::MakeType;
using test::ToHex;
using test::TypeShape;
namespace sh = test::shape;

// ---- value helpers

void PutNumber(TNetObjectValue& value, int32_t index, const std::string& hex) {
  const TBytes bytes = FromHex(hex);
  uint8_t* slot = value.GetAttrValue(index);
  ASSERT_NE(slot, nullptr);
  std::memset(slot, 0, kNetNumberSlotSize);
  slot[0] = static_cast<uint8_t>(bytes.size());
  std::memcpy(slot + 1, bytes.data(), bytes.size());
  *value.GetAttrIndicator(index) = 0;
}

std::string NumberOf(TNetObjectValue& value, int32_t index) {
  const uint8_t* slot = value.GetAttrValue(index);
  return ToHex(std::span<const uint8_t>(slot + 1, slot[0]));
}

void PutDate(TNetObjectValue& value, int32_t index, int16_t year, uint8_t month, uint8_t day, uint8_t hour,
             uint8_t minute, uint8_t second) {
  uint8_t* slot = value.GetAttrValue(index);
  std::memcpy(slot, &year, sizeof year);
  slot[2] = month;
  slot[3] = day;
  slot[4] = hour;
  slot[5] = minute;
  slot[6] = second;
  *value.GetAttrIndicator(index) = 0;
}

// A string value made for the slot (replacing the one there); the value
// frees it.
void PutText(TNetObjectValue& value, int32_t index, const std::string& text) {
  void* old = nullptr;
  std::memcpy(&old, value.GetAttrValue(index), sizeof old);
  delete TNetHandle::FromHandle(old);
  auto* string = new TNetStringValue(value.Environment());
  string->SetText(text.data(), static_cast<uint32_t>(text.size()));
  void* handle = string->AsHandle();
  std::memcpy(value.GetAttrValue(index), &handle, sizeof handle);
  *value.GetAttrIndicator(index) = 0;
}

template <class T>
T* HandleIn(TNetObjectValue& value, int32_t index) {
  void* handle = nullptr;
  std::memcpy(&handle, value.GetAttrValue(index), sizeof handle);
  return TNetHandle::HandleAs<T>(handle);
}

std::string TextOf(TNetObjectValue& value, int32_t index) {
  auto* string = HandleIn<TNetStringValue>(value, index);
  return string ? string->AsText() : std::string("<none>");
}

int32_t NetErrorCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ENetError& e) {
    return e.Code;
  } catch (const EDBError& e) {
    return -e.Code;
  }
  return 0;
}

// ---- type descriptions

// N NUMBER(5,2), S VARCHAR2(30), D DATE, X NUMBER.
TBytes FlatShape(bool notFinal = true, uint8_t prefixByte = 1) {
  return TypeShape({sh::kNumber, 5, 2, sh::kVarchar2, 0, 30, 1, 0x03, 0x69, sh::kDate, sh::kNumber, 0, 0, sh::kEnd},
                   notFinal, prefixByte);
}

TEST(NetTypeDescriptorTest, FlatObjectShapeGivesAttributesAndLayout) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "HR", "FLAT", FlatShape(), {"N", "S", "D", "X"});
  EXPECT_EQ(type->Kind, kNetKindObject);
  EXPECT_EQ(type->Flags, kNetTypeNotFinal);
  ASSERT_EQ(type->TopLevel().size(), 4u);
  ASSERT_EQ(type->AllAttributes().size(), 4u);
  struct TRow {
    uint16_t DataType, TypeCode;
    uint32_t DataSize;
    int32_t Offset, Storage;
  };
  // Storage: NUMBER 22, text handle 8, DATE 8 (its data size); offsets
  // add up without alignment.
  const TRow rows[] = {{2, 2, 22, 0, 22}, {9, 9, 30, 22, 8}, {12, 12, 8, 30, 8}, {2, 2, 22, 38, 22}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TNetAttributeDescriptor& a = *type->AllAttributes()[i];
    EXPECT_EQ(a.DataType, rows[i].DataType);
    EXPECT_EQ(a.TypeCode, rows[i].TypeCode);
    EXPECT_EQ(a.DataSize, rows[i].DataSize);
    EXPECT_EQ(a.StorageOffset, rows[i].Offset);
    EXPECT_EQ(a.StorageSize, rows[i].Storage);
  }
  EXPECT_EQ(type->AllAttributes()[0]->Precision, 5);
  EXPECT_EQ(type->AllAttributes()[0]->Scale, 2);
  // 30 bytes of AL32UTF8 (id 873, 4 bytes a character) hold 7 characters.
  EXPECT_EQ(type->AllAttributes()[1]->CharSize, 7);
  EXPECT_EQ(type->InstanceSize, 60);
  EXPECT_EQ(type->IndexOfAttribute("D"), 2);
  EXPECT_EQ(type->IndexOfAttribute("d"), -1);
}

TEST(NetTypeDescriptorTest, FinalAndPrefixBytesSetFlags) {
  test::TObjectSession s;
  EXPECT_EQ(MakeType(&s.Context, "", "T", FlatShape(false, 1))->Flags, 0u);
  EXPECT_EQ(MakeType(&s.Context, "", "T", FlatShape(true, 0))->Flags, kNetTypeNotFinal | kNetTypeNeedsPrefix);
}

TEST(NetTypeDescriptorTest, CollectionShapesGiveElementDescriptors) {
  test::TObjectSession s;
  // VARRAY(3) OF NUMBER(10): code 28, UB4 0, UB4 limit, kind 3; end; the
  // element.
  auto varray = MakeType(&s.Context, "HR", "NUMS",
                         TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 3, 3, sh::kEnd, sh::kNumber, 10, 0}));
  EXPECT_EQ(varray->Kind, kNetKindCollection);
  EXPECT_TRUE(varray->AllAttributes().empty());
  EXPECT_TRUE(varray->TopLevel().empty());
  EXPECT_EQ(varray->InstanceSize, 0);
  ASSERT_NE(varray->Element(), nullptr);
  EXPECT_EQ(varray->Element()->DataType, kNetTcVarray);
  EXPECT_EQ(varray->Element()->TypeCode, kNetTcNumber);
  EXPECT_EQ(varray->Element()->ElementMaxCount, 3);
  auto table = MakeType(&s.Context, "HR", "NAMES",
                        TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 0, 2, sh::kEnd, sh::kVarchar2, 0, 20, 1,
                                   0x03, 0x69}));
  EXPECT_EQ(table->Element()->DataType, kNetTcNestedTable);
  EXPECT_EQ(table->Element()->TypeCode, kNetTcVarchar2);
  uint32_t size = 0;
  int32_t kind = 0, collection = 0;
  EXPECT_EQ(table->GetAttr(&kind, &size, 216, nullptr), OCI_SUCCESS);
  EXPECT_EQ(table->GetAttr(&collection, &size, 217, nullptr), OCI_SUCCESS);
  EXPECT_EQ(kind, 122);
  EXPECT_EQ(collection, 248);
}

// A, E (embedded: N, D), B BINARY_DOUBLE.
TBytes EmbeddedShape() {
  return TypeShape({sh::kNumber, 0, 0, sh::kEmbedded, sh::kNumber, 0, 0, sh::kDate, sh::kEnd, sh::kBinaryDouble,
                    sh::kEnd});
}

TEST(NetTypeDescriptorTest, EmbeddedObjectIsListedOnceWithItsAttributesAfterIt) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "T", EmbeddedShape());
  ASSERT_EQ(type->TopLevel().size(), 3u);
  ASSERT_EQ(type->AllAttributes().size(), 5u);
  const auto& all = type->AllAttributes();
  EXPECT_TRUE(all[1]->IsEmbeddedObject());
  EXPECT_EQ(all[1]->StorageSize, 0);
  EXPECT_EQ(all[1]->EmbeddedCount, 2);
  EXPECT_EQ(type->TopLevel()[2], all[4].get());
  // 22 + 0 + 22 + 8 + 8.
  EXPECT_EQ(all[4]->StorageOffset, 52);
  EXPECT_EQ(type->InstanceSize, 60);
}

TEST(NetTypeDescriptorTest, BadDescriptionsFailCleanly) {
  test::TObjectSession s;
  struct TCase {
    const char* Name;
    TBytes Bytes;
    int32_t Code;  // ENetError code, or minus the EDBError code
  };
  TBytes truncated = FlatShape();
  truncated.resize(21);
  TBytes unended = TypeShape({sh::kNumber, 0, 0});
  unended.resize(unended.size() - 2);
  const TCase cases[] = {
      {"shorter than its head", TBytes(17, 0), kNetImageShort},
      {"ends inside an attribute", truncated, kNetImageShort},
      {"unknown attribute code", TypeShape({77, sh::kEnd}), -3115},
      {"no end code", unended, kNetImageShort},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TNetTypeDescriptor type(&s.Context, "", "T");
    EXPECT_EQ(NetErrorCode([&] { type.ParseShape(c.Bytes); }), c.Code);
  }
  TNetTypeDescriptor type(&s.Context, "", "T");
  EXPECT_EQ(NetErrorCode([&] { type.ParseLayout(TBytes(7, 0)); }), kNetImageShort);
}

// ---- lengths

TEST(NetImageTest, LengthsUseOneByteUpTo245) {
  struct TCase {
    uint32_t Length;
    const char* Hex;
  } const cases[] = {{0, "00"}, {245, "f5"}, {246, "fe000000f6"}, {70000, "fe00011170"}};
  for (const TCase& c : cases) {
    TNetImageWriter w;
    WriteImageLength(w, c.Length);
    EXPECT_EQ(ToHex(w.GetBytes()), c.Hex) << c.Length;
    const TBytes bytes = w.GetBytes();
    TNetImageReader r(bytes);
    EXPECT_EQ(ReadImageLength(r), c.Length);
  }
  const TBytes null = FromHex("ff");
  TNetImageReader r(null);
  EXPECT_EQ(ReadImageLength(r), -1);
}

// ---- object images

struct TFlatFixture {
  test::TObjectSession Session;
  std::unique_ptr<TNetTypeDescriptor> Type;
  std::unique_ptr<TNetObjectValue> Value;

  explicit TFlatFixture(bool notFinal = true, uint8_t prefixByte = 1, int32_t version = 1) {
    Type = MakeType(&Session.Context, "HR", "FLAT", FlatShape(notFinal, prefixByte), {"N", "S", "D", "X"}, 0x10,
                    version);
    Value = Type->CreateValue(&Session.Environment, kNetDurationSession);
  }
  void Fill() {
    PutNumber(*Value, 0, "c20218");
    PutText(*Value, 1, "abc");
    PutDate(*Value, 2, 2024, 5, 17, 13, 45, 30);
  }
};

TEST(NetImageTest, NotFinalObjectImageHasNoPrefix) {
  TFlatFixture f;
  f.Fill();
  // 7 header bytes + 4 + 4 + 8 + 1 = 24 (0x18).
  EXPECT_EQ(ToHex(f.Type->Pickle(*f.Value)), "8401fe00000018" "03c20218" "03616263" "07787c05110e2e1f" "ff");
}

TEST(NetImageTest, FinalOrVersionedObjectImageCarriesTheTypeOid) {
  const std::string oid = "101112131415161718191a1b1c1d1e1f";
  struct TCase {
    bool NotFinal;
    uint8_t PrefixByte;
    int32_t Version;
    std::string Prefix;
  } const cases[] = {
      {false, 1, 1, "11" "05" + oid},
      {true, 0, 1, "11" "05" + oid},
      {true, 1, 2, "12" "15" + oid + "02"},
      {true, 1, 300, "16" "15" + oid + "fe0000012c"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Prefix);
    TFlatFixture f(c.NotFinal, c.PrefixByte, c.Version);
    f.Fill();
    const std::string entries = "03c20218" "03616263" "07787c05110e2e1f" "ff";
    const size_t total = 7 + c.Prefix.size() / 2 + entries.size() / 2;
    const uint8_t totalBytes[] = {0, 0, 0, static_cast<uint8_t>(total)};
    EXPECT_EQ(ToHex(f.Type->Pickle(*f.Value)), "8001fe" + ToHex(totalBytes) + c.Prefix + entries);
  }
}

TEST(NetImageTest, ObjectImageReadsBack) {
  TFlatFixture f;
  // Short total form and a prefix the reader passes over.
  const TBytes image = FromHex("800126" "110510111213141516171819" "1a1b1c1d1e1f" "03c20218" "03616263"
                               "07787c05110e2e1f" "00");
  f.Type->Unpickle(image, *f.Value);
  const std::vector<int16_t>& ind = f.Value->GetIndicators();
  EXPECT_EQ(ind, (std::vector<int16_t>{-1, 0, 0, 0, -1}));
  EXPECT_EQ(NumberOf(*f.Value, 0), "c20218");
  EXPECT_EQ(TextOf(*f.Value, 1), "abc");
  int16_t year = 0;
  const uint8_t* date = f.Value->GetAttrValue(2);
  std::memcpy(&year, date, 2);
  EXPECT_EQ(year, 2024);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(date + 2, 5)), "05110d2d1e");
}

TEST(NetImageTest, DatesBeforeTheCommonEraKeepTheirSign) {
  TFlatFixture f;
  PutDate(*f.Value, 2, -45, 3, 15, 0, 0, 0);
  // -45: century -0 + 100 = 100, year -45 + 100 = 55.
  const TBytes image = f.Type->Pickle(*f.Value);
  EXPECT_EQ(ToHex(image), "8401fe00000012" "ff" "ff" "076437030f010101" "ff");
  TFlatFixture g;
  g.Type->Unpickle(image, *g.Value);
  int16_t year = 0;
  std::memcpy(&year, g.Value->GetAttrValue(2), 2);
  EXPECT_EQ(year, -45);
  // Years outside 4712 BC .. 9999 have no DATE form.
  for (const int16_t outside : {int16_t{-4713}, int16_t{10000}}) {
    PutDate(*f.Value, 2, outside, 1, 1, 0, 0, 0);
    EXPECT_EQ(NetErrorCode([&] { f.Type->Pickle(*f.Value); }), kNetImageBadEntry) << outside;
  }
}

TEST(NetImageTest, EmbeddedObjectsAreFlattenedOrMarkedNull) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "T", EmbeddedShape(), {"A", "E", "N", "D", "B"});
  struct TCase {
    const char* Name;
    bool EmbeddedNull;
    std::string Image;
  } const cases[] = {
      // A = 1, E null, B null: 3 + 1 + 1 entries, total 12.
      {"null embedded", true, "8401fe0000000c" "02c102" "fd" "ff"},
      // A = 1, E.N = 2, E.D null, B = 1.5: 3 + 3 + 1 + 9, total 23.
      {"present embedded", false, "8401fe00000017" "02c102" "02c103" "ff" "08bff8000000000000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    PutNumber(*value, 0, "c102");
    if (!c.EmbeddedNull) {
      *value->GetAttrIndicator(1) = 0;
      PutNumber(*value, 2, "c103");
      const double b = 1.5;
      std::memcpy(value->GetAttrValue(4), &b, sizeof b);
      *value->GetAttrIndicator(4) = 0;
    }
    EXPECT_EQ(ToHex(type->Pickle(*value)), c.Image);
    auto back = type->CreateValue(&s.Environment, kNetDurationSession);
    type->Unpickle(FromHex(c.Image), *back);
    EXPECT_EQ(back->GetIndicators(), value->GetIndicators());
  }
  // The optional FC marker before a present embedded object.
  auto marked = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(FromHex("8401fe00000018" "02c102" "fc" "02c103" "ff" "08bff8000000000000"), *marked);
  EXPECT_EQ(marked->GetIndicators(), (std::vector<int16_t>{-1, 0, 0, 0, -1, 0}));
  double b = 0;
  std::memcpy(&b, marked->GetAttrValue(4), sizeof b);
  EXPECT_EQ(b, 1.5);
}

TEST(NetImageTest, NullObjectInsideAnEmbeddedObjectSkipsOnlyItsOwnAttributes) {
  test::TObjectSession s;
  // E1 (a, E2 (b), c), t: all flattened as E1 a E2 b c t.
  auto type = MakeType(&s.Context, "", "T",
                       TypeShape({sh::kEmbedded, sh::kNumber, 0, 0, sh::kEmbedded, sh::kNumber, 0, 0, sh::kEnd,
                                  sh::kNumber, 0, 0, sh::kEnd, sh::kNumber, 0, 0, sh::kEnd}));
  ASSERT_EQ(type->AllAttributes().size(), 6u);
  ASSERT_EQ(type->TopLevel().size(), 2u);
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  *value->GetAttrIndicator(0) = 0;
  PutNumber(*value, 1, "c102");
  PutNumber(*value, 4, "c103");
  PutNumber(*value, 5, "c104");
  // a, FD for E2, c, t: 3 + 1 + 3 + 3 entries, total 17.
  const std::string image = "8401fe00000011" "02c102" "fd" "02c103" "02c104";
  EXPECT_EQ(ToHex(type->Pickle(*value)), image);
  auto back = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(FromHex(image), *back);
  EXPECT_EQ(back->GetIndicators(), (std::vector<int16_t>{-1, 0, 0, -1, -1, 0, 0}));
  EXPECT_EQ(NumberOf(*back, 5), "c104");
}

// M3 (A NUMBER), M2 (Y M3), M1 (X M2), M1C (X M2, Z NUMBER), M0 (W M1), each
// held inline in the next: a present object whose attributes would start
// with a NULL object's FD gets the FC mark before it (each present one in
// that chain), so it does not read as NULL itself; every other image is as
// unmarked as before.
TEST(NetImageTest, APresentEmbeddedObjectLeadingWithANullOneIsMarked) {
  test::TObjectSession s;
  struct TShape {
    const char* Name;
    std::initializer_list<uint8_t> Codes;
  } const shapes[] = {
      {"M1", {sh::kEmbedded, sh::kEmbedded, sh::kNumber, 0, 0, sh::kEnd, sh::kEnd, sh::kEnd}},
      {"M1C", {sh::kEmbedded, sh::kEmbedded, sh::kNumber, 0, 0, sh::kEnd, sh::kEnd, sh::kNumber, 0, 0, sh::kEnd}},
      {"M0", {sh::kEmbedded, sh::kEmbedded, sh::kEmbedded, sh::kNumber, 0, 0, sh::kEnd, sh::kEnd, sh::kEnd, sh::kEnd}},
  };
  // Present attributes by flattened index (the rest NULL), NUMBER entries
  // by index, and the body after the 7-byte header.
  struct TCase {
    const char* Type;
    std::vector<int32_t> Present;
    std::map<int32_t, std::string> Numbers;
    std::string Body;
  } const cases[] = {
      {"M1", {}, {}, "fd"},
      {"M1", {0}, {}, "fc" "fd"},
      {"M1", {0, 1}, {}, "ff"},
      {"M1", {0, 1}, {{2, "c106"}}, "02c106"},
      {"M1C", {}, {{3, "c106"}}, "fd" "02c106"},
      {"M1C", {0}, {{3, "c106"}}, "fc" "fd" "02c106"},
      {"M1C", {0, 1}, {{2, "c102"}, {3, "c106"}}, "02c102" "02c106"},
      {"M0", {}, {}, "fd"},
      {"M0", {0}, {}, "fc" "fd"},
      {"M0", {0, 1}, {}, "fc" "fc" "fd"},
      {"M0", {0, 1, 2}, {}, "ff"},
      {"M0", {0, 1, 2}, {{3, "c106"}}, "02c106"},
  };
  for (const TCase& c : cases) {
    const auto shape = std::find_if(std::begin(shapes), std::end(shapes),
                                    [&](const TShape& t) { return std::string(t.Name) == c.Type; });
    SCOPED_TRACE(std::string(c.Type) + " " + c.Body);
    auto type = MakeType(&s.Context, "", c.Type, TypeShape(shape->Codes));
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    for (const int32_t k : c.Present) *value->GetAttrIndicator(k) = 0;
    for (const auto& [k, hex] : c.Numbers) PutNumber(*value, k, hex);
    const auto total = static_cast<uint8_t>(7 + c.Body.size() / 2);
    const std::string image = "8401fe000000" + ToHex(TBytes{total}) + c.Body;
    EXPECT_EQ(ToHex(type->Pickle(*value)), image);
    auto back = type->CreateValue(&s.Environment, kNetDurationSession);
    type->Unpickle(FromHex(image), *back);
    EXPECT_EQ(back->GetIndicators(), value->GetIndicators());
    for (const auto& [k, hex] : c.Numbers) EXPECT_EQ(NumberOf(*back, k), hex);
  }
}

TEST(NetImageTest, NationalTextTravelsAsUtf16BigEndian) {
  test::TObjectSession s;
  // NVARCHAR2(20): code 7, size 20, form 2, AL16UTF16.
  auto type = MakeType(&s.Context, "", "T", TypeShape({sh::kVarchar2, 0, 20, 2, 0x07, 0xD0, sh::kEnd}));
  EXPECT_EQ(type->AllAttributes()[0]->TypeCode, kNetTcNVarchar2);
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  PutText(*value, 0, "a\xC3\xA9");  // "aé"
  const std::string image = "8401fe0000000c" "04" "006100e9";
  EXPECT_EQ(ToHex(type->Pickle(*value)), image);
  auto back = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(FromHex(image), *back);
  EXPECT_EQ(TextOf(*back, 0), "a\xC3\xA9");
}

// Image text is in the database character set, also where the session
// names that set (whose encoding then stands for the program's own UTF-8
// text): 'é' is E9 on a WE8ISO8859P1 (31) database, and on a UTF-8 one
// its two UTF-8 bytes.
TEST(NetImageTest, TextTravelsInTheDatabaseCharacterSet) {
  struct TCase {
    uint16_t Server, Session;
    std::string Image;
  } const cases[] = {
      {31, 31, "8401fe0000000a" "02" "61e9"},
      {31, 873, "8401fe0000000a" "02" "61e9"},
      {873, 873, "8401fe0000000b" "03" "61c3a9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Server) + " " + std::to_string(c.Session));
    test::TObjectSession s;
    s.Context.Charsets.SetServerCharsetId(c.Server);
    s.Context.Charsets.SetSessionCharsetId(c.Session);
    // VARCHAR2(20): code 1, size 20, form 1.
    auto type = MakeType(&s.Context, "", "T", TypeShape({sh::kVarchar2, 0, 20, 1, 0x03, 0x69, sh::kEnd}));
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    PutText(*value, 0, "a\xC3\xA9");  // "aé"
    EXPECT_EQ(ToHex(type->Pickle(*value)), c.Image);
    auto back = type->CreateValue(&s.Environment, kNetDurationSession);
    type->Unpickle(FromHex(c.Image), *back);
    EXPECT_EQ(TextOf(*back, 0), "a\xC3\xA9");
  }
}

// Each database set by its own table: a character the set lacks is refused
// before the image is made (ORA-12713, naming it, the set and the
// attribute), where a code page's stand-in would be stored in its place;
// JA16SJIS has U+301C at 8160, where code page 932 has U+FF5E, and lacks
// U+2225, which code page 932 has.  An empty refusal text: the image.
TEST(NetImageTest, TextTheDatabaseSetLacksIsRefusedNamingTheAttribute) {
  struct TCase {
    uint16_t Server;
    std::string Text;
    std::string ImageOrRefusal;
  } const cases[] = {
      {31, "a\xE2\x82\xAC",
       "NET: The character \"\xE2\x82\xAC\" (U+20AC) is not in the database character set WE8ISO8859P1 "
       "(attribute V of HR.T)"},
      {1, "caf\xC3\xA9",
       "NET: The character \"\xC3\xA9\" (U+00E9) is not in the database character set US7ASCII (attribute V of HR.T)"},
      {852, "\xE2\x82\xAC",
       "NET: The character \"\xE2\x82\xAC\" (U+20AC) is not in the database character set ZHS16GBK "
       "(attribute V of HR.T)"},
      {832, "\xE2\x88\xA5",
       "NET: The character \"\xE2\x88\xA5\" (U+2225) is not in the database character set JA16SJIS "
       "(attribute V of HR.T)"},
      {832, "\xE3\x80\x9C", "8401fe0000000a" "02" "8160"},
      {31, "a\xC3\xA9", "8401fe0000000a" "02" "61e9"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Server) + " " + c.ImageOrRefusal);
    test::TObjectSession s;
    s.Context.Charsets.SetServerCharsetId(c.Server);
    s.Context.Charsets.SetSessionCharsetId(873);
    auto type = MakeType(&s.Context, "HR", "T", TypeShape({sh::kVarchar2, 0, 20, 1, 0x03, 0x69, sh::kEnd}), {"V"});
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    PutText(*value, 0, c.Text);
    if (c.ImageOrRefusal.rfind("NET: ", 0) != 0) {
      EXPECT_EQ(ToHex(type->Pickle(*value)), c.ImageOrRefusal);
      auto back = type->CreateValue(&s.Environment, kNetDurationSession);
      type->Unpickle(FromHex(c.ImageOrRefusal), *back);
      EXPECT_EQ(TextOf(*back, 0), c.Text);
      continue;
    }
    try {
      type->Pickle(*value);
      ADD_FAILURE() << "pickled";
    } catch (const EDBError& e) {
      EXPECT_EQ(e.Code, 12713);
      EXPECT_EQ(std::string(e.what()), c.ImageOrRefusal);
    }
  }
}

TEST(NetImageTest, TextsWithoutCharactersReadAsNull) {
  // Half a UTF-16 unit leaves an empty text: null, as such a text is
  // written back.
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "T", TypeShape({sh::kVarchar2, 0, 20, 2, 0x07, 0xD0, sh::kEnd}));
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(FromHex("8401fe00000009" "0161"), *value);
  EXPECT_EQ(value->GetIndicators()[1], -1);
  EXPECT_EQ(ToHex(type->Pickle(*value)), "8401fe00000008ff");
}

TEST(NetImageTest, ZeroCharactersAreText) {
  // A text carries its length: zero characters anywhere in it are kept, in
  // both directions, and a text of one zero character is not null.
  test::TObjectSession s;
  struct TCase {
    const char* Name;
    const char* Image;
    std::string Text;
  } const cases[] = {
      {"leading zero", "8401fe0000000a" "020061", std::string("\0a", 2)},
      {"zero inside", "8401fe0000000b" "03610062", std::string("a\0b", 3)},
      {"trailing zeros", "8401fe0000000b" "03780000", std::string("x\0\0", 3)},
      {"zero alone", "8401fe00000009" "0100", std::string(1, '\0')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto type = MakeType(&s.Context, "", "T", TypeShape({sh::kVarchar2, 0, 20, 1, 0x03, 0x69, sh::kEnd}));
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    type->Unpickle(FromHex(c.Image), *value);
    EXPECT_EQ(value->GetIndicators()[1], 0);
    EXPECT_EQ(TextOf(*value, 0), c.Text);
    EXPECT_EQ(ToHex(type->Pickle(*value)), c.Image);
    auto written = type->CreateValue(&s.Environment, kNetDurationSession);
    PutText(*written, 0, c.Text);
    EXPECT_EQ(ToHex(type->Pickle(*written)), c.Image);
  }
}

TEST(NetImageTest, TextLongerThan65535BytesIsRefused) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "T", TypeShape({sh::kVarchar2, 0x7F, 0xFF, 1, 0x03, 0x69, sh::kEnd}));
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  PutText(*value, 0, std::string(65535, 'x'));
  const TBytes fits = type->Pickle(*value);
  // 7 + 5 + 65535 bytes.
  EXPECT_EQ(fits.size(), 65547u);
  PutText(*value, 0, std::string(65536, 'x'));
  try {
    type->Pickle(*value);
    ADD_FAILURE() << "a 65536-byte text was written";
  } catch (const EDBError& e) {
    EXPECT_EQ(e.Code, 22814);
    EXPECT_NE(std::string(e.what()).find("65536 bytes"), std::string::npos) << e.what();
  }
}

// A WITH LOCAL TIME ZONE attribute shows the session's clock and travels in
// the database's zone, here UTC+2: 2024-01-01 10:00 on the session's clock
// is written on the database's and read back as 10:00, whatever the
// process's zone (Python's zoneinfo: America/New_York is -05:00 in
// January).
TEST(NetImageTest, LocalTimeZoneTimestampsMoveBetweenTheSessionAndDatabaseZones) {
  const int32_t newYork = test::ZoneRowNamed("America/New_York");
  ASSERT_GE(newYork, 0);
  struct TCase {
    int32_t SessionMinutes;
    int32_t SessionRow;
    const char* Entry;  // the image's entry: length 7 and the DATE-form bytes
  };
  const TCase cases[] = {
      {0, -1, "07787c01010d0101"},       // 10:00 UTC, 12:00 there
      {300, -1, "07787c0101080101"},     // 05:00 UTC, 07:00 there
      {0, newYork, "07787c0101120101"},  // 15:00 UTC, 17:00 there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entry);
    test::TObjectSession s(11, 120);
    s.Context.UtcOffsetMinutes = c.SessionMinutes;
    s.Context.StatementDefault = c.SessionRow;
    auto type = MakeType(&s.Context, "", "T", TypeShape({sh::kTimestampLTZ, 6, sh::kEnd}));
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    auto* ts = HandleIn<TNetTimestampDescriptor>(*value, 0);
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->Value.DescriptorType(), 70);
    ts->Value.Construct(2024, 1, 1, 10, 0, 0, 0, {});
    *value->GetAttrIndicator(0) = 0;
    EXPECT_EQ(ToHex(type->Pickle(*value)), std::string("8401fe0000000f") + c.Entry);
    auto back = type->CreateValue(&s.Environment, kNetDurationSession);
    type->Unpickle(FromHex(std::string("8401fe0000000f") + c.Entry), *back);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint32_t nanoseconds = 1;
    const TOCIDateTime& read = HandleIn<TNetTimestampDescriptor>(*back, 0)->Value;
    read.GetDate(year, month, day);
    read.GetTime(hour, minute, second, nanoseconds);
    EXPECT_EQ(std::vector<int>({year, month, day, hour, minute, second, static_cast<int>(nanoseconds)}),
              std::vector<int>({2024, 1, 1, 10, 0, 0, 0}));
  }
}

TEST(NetImageTest, ScalarFormsReadBack) {
  test::TObjectSession s;
  // RAW(10), BINARY_FLOAT, BINARY_DOUBLE, INTERVAL DAY TO SECOND, BLOB,
  // INTEGER.
  auto type = MakeType(&s.Context, "", "T",
                       TypeShape({sh::kRaw, 0, 10, sh::kBinaryFloat, sh::kBinaryDouble, sh::kInterval, 10, 2, 6,
                                  sh::kBlob, sh::kInteger, sh::kEnd}));
  // 1.0f is 3F800000, stored BF800000; -2.0 is C000.., stored 3FFF..;
  // an interval of 11 bytes; a locator of 4 bytes; INTEGER's entry is
  // passed over, leaving the attribute null.
  const std::string image = "8401fe0000002c" "03aabbcc" "04bf800000" "083fffffffffffffff"
                            "0b8000000180000000800000" "0401020304" "0199";
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(FromHex(image), *value);
  EXPECT_EQ(value->GetIndicators(), (std::vector<int16_t>{-1, 0, 0, 0, 0, 0, -1}));
  EXPECT_EQ(ToHex(HandleIn<TNetStringValue>(*value, 0)->GetBytes()), "aabbcc");
  float f = 0;
  double d = 0;
  std::memcpy(&f, value->GetAttrValue(1), 4);
  std::memcpy(&d, value->GetAttrValue(2), 8);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(d, -2.0);
  EXPECT_EQ(ToHex(HandleIn<TNetIntervalDescriptor>(*value, 3)->Value->Data()), "8000000180000000800000");
  EXPECT_EQ(ToHex(HandleIn<TNetLobLocator>(*value, 4)->Locator), "01020304");
  EXPECT_EQ(ToHex(type->Pickle(*value)), "8401fe0000002b" "03aabbcc" "04bf800000" "083fffffffffffffff"
                                         "0b8000000180000000800000" "0401020304" "ff");
  // A present INTEGER has no image form: an empty entry.
  *value->GetAttrIndicator(5) = 0;
  EXPECT_EQ(ToHex(type->Pickle(*value)).substr(84), "00");
}

TEST(NetImageTest, NestedObjectImagesArePrecededByTheirSize) {
  test::TObjectSession s;
  auto inner = MakeType(&s.Context, "", "INNER", TypeShape({sh::kNumber, 0, 0, sh::kEnd}), {"N"});
  auto outer = MakeType(&s.Context, "", "OUTER",
                        TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedObject, sh::kEnd}), {"I"});
  test::LinkNamed(*outer, 0, *inner);
  auto value = outer->CreateValue(&s.Environment, kNetDurationSession);
  auto* child = HandleIn<TNetObjectInstance>(*value, 0);
  ASSERT_NE(child, nullptr);
  // The child's null state is the parent's indicator for the attribute.
  EXPECT_EQ(child->OwnIndicatorPtr(), value->GetAttrIndicator(0));
  child->SetOwnIndicator(0);
  EXPECT_EQ(value->GetIndicators()[1], 0);
  PutNumber(*child, 0, "c102");
  // Inner image 10 bytes; outer 7 + 5 + 10 = 22.
  const std::string image = "8401fe00000016" "fe0000000a" "8401fe0000000a02c102";
  EXPECT_EQ(ToHex(outer->Pickle(*value)), image);
  auto back = outer->CreateValue(&s.Environment, kNetDurationSession);
  outer->Unpickle(FromHex(image), *back);
  EXPECT_EQ(back->GetIndicators()[1], 0);
  EXPECT_EQ(NumberOf(*HandleIn<TNetObjectInstance>(*back, 0), 0), "c102");
  auto nulled = outer->CreateValue(&s.Environment, kNetDurationSession);
  outer->Unpickle(FromHex("8401fe00000008ff"), *nulled);
  EXPECT_EQ(nulled->GetIndicators()[1], -1);
}

// ---- collections

struct TVarrayFixture {
  test::TObjectSession Session;
  std::unique_ptr<TNetTypeDescriptor> Type;

  explicit TVarrayFixture(uint8_t limit = 3)
      : Type(MakeType(&Session.Context, "HR", "NUMS",
                      TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, limit, 3, sh::kEnd, sh::kNumber, 0, 0}))) {}
  std::unique_ptr<TNetObjectValue> NewValue() { return Type->CreateValue(&Session.Environment, kNetDurationSession); }
};

TEST(NetImageTest, CollectionImagesCountTheirElements) {
  TVarrayFixture f;
  auto value = f.NewValue();
  auto* varray = dynamic_cast<TNetVarrayValue*>(value.get());
  ASSERT_NE(varray, nullptr);
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(varray->Append());
  PutNumber(*varray, 0, "c102");
  PutNumber(*varray, 2, "c103");
  // 7 header + 3 prefix and 00 + 1 count + 3 + 1 + 3 = 18.
  const std::string image = "8801fe00000012" "010100" "03" "02c102" "ff" "02c103";
  EXPECT_EQ(ToHex(f.Type->Pickle(*value)), image);
  auto back = f.NewValue();
  f.Type->Unpickle(FromHex(image), *back);
  auto* read = dynamic_cast<TNetCollectionValue*>(back.get());
  ASSERT_EQ(read->GetCount(), 3);
  EXPECT_EQ(*read->GetAttrIndicator(1), -1);
  EXPECT_EQ(NumberOf(*read, 2), "c103");
  // No elements: the collection is left as it is.
  f.Type->Unpickle(FromHex("9001050101"), *back);
  EXPECT_EQ(read->GetCount(), 3);
}

TEST(NetImageTest, NestedTableOfTextReadsTenThousandElements) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "NAMES",
                       TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 0, 2, sh::kEnd, sh::kVarchar2, 0, 20, 1,
                                  0x03, 0x69}));
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  auto* table = dynamic_cast<TNetNestedTableValue*>(value.get());
  ASSERT_NE(table, nullptr);
  for (int k = 0; k < 10000; ++k) {
    ASSERT_TRUE(table->Append());
    PutText(*table, k, std::to_string(k));
  }
  const TBytes image = type->Pickle(*value);
  // 7 + 3 + 5 (count 10000 in long form) + entries of 1 + digits each:
  // 10 x 2 + 90 x 3 + 900 x 4 + 9000 x 5.
  EXPECT_EQ(image.size(), 7u + 3 + 5 + 20 + 270 + 3600 + 45000);
  auto back = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(image, *back);
  auto* read = dynamic_cast<TNetCollectionValue*>(back.get());
  ASSERT_EQ(read->GetCount(), 10000);
  EXPECT_EQ(TextOf(*read, 9999), "9999");
  EXPECT_EQ(TextOf(*read, 0), "0");
}

// ---- malformed images

TEST(NetImageTest, MalformedObjectImagesFailCleanly) {
  // Attributes: N NUMBER, D DATE, F BINARY_DOUBLE, T TIMESTAMP, S RAW(10).
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "T",
                       TypeShape({sh::kNumber, 0, 0, sh::kDate, sh::kBinaryDouble, sh::kTimestamp, 9, sh::kRaw, 0,
                                  10, sh::kEnd}));
  struct TCase {
    const char* Name;
    std::string Hex;
    int32_t Code;
  } const cases[] = {
      {"NUMBER entry of 22 bytes", "84011a" "16" + std::string(44, '1'), kNetImageBadEntry},
      {"DATE entry of 3 bytes", "84010b" "ff" "03787c05" "ff" "ff" "ff", kNetImageBadEntry},
      {"DATE entry of 9 bytes", "840111" "ff" "09787c05110e2e1f0101" "ff" "ff" "ff", kNetImageBadEntry},
      {"DATE with month 13", "84010f" "ff" "07787c0d110e2e1f" "ff" "ff" "ff", kNetImageBadEntry},
      {"DATE of year 15655", "84010f" "ff" "07ffff0511010101" "ff" "ff" "ff", kNetImageBadEntry},
      {"DATE with hour byte 0", "84010f" "ff" "07787c0511002e1f" "ff" "ff" "ff", kNetImageBadEntry},
      {"BINARY_DOUBLE entry of 3 bytes", "84010b" "ff" "ff" "03010203" "ff" "ff", kNetImageBadEntry},
      {"TIMESTAMP entry of 20 bytes", "84011c" "ff" "ff" "ff" "14" + std::string(40, '7') + "ff", kNetImageBadEntry},
      {"TIMESTAMP with minute byte 0", "84010f" "ff" "ff" "ff" "07787c05110e001f" "ff", kNetImageBadEntry},
      {"entry longer than the image", "84010b" "fefffffff0" "ff" "ff" "ff", kNetImageBytesShort},
      {"total past the end", "8401fe0000ffff" "ff" "ff" "ff" "ff" "ff", kNetImageBytesShort},
      {"image ends after one entry", "840104" "ff", kNetImageShort},
      {"empty image", "", kNetImageShort},
      {"prefix longer than the image", "800109" "fe00ffffff" "05", kNetImageBytesShort},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    const TBytes image = FromHex(c.Hex);
    EXPECT_EQ(NetErrorCode([&] { type->Unpickle(image, *value); }), c.Code);
  }
}

TEST(NetImageTest, MalformedCollectionImagesFailCleanly) {
  TVarrayFixture f;
  struct TCase {
    const char* Name;
    std::string Hex;
    int32_t Code;
  } const cases[] = {
      {"neither collection flag", "80010e010100" "01" "02c102", kNetImageNotCollection},
      {"more elements than the VARRAY holds", "880113010100" "04" "02c102" "02c102" "02c102" "02c102",
       kNetImageTooManyElements},
      {"count beyond the bytes left", "88010e010100" "fe7fffffff" "02c102", kNetImageBytesShort},
      {"empty prefix", "880109000101" "02c102", kNetImageBadEntry},
      {"prefix past the end", "8801060a0100", kNetImageBytesShort},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto value = f.NewValue();
    const TBytes image = FromHex(c.Hex);
    EXPECT_EQ(NetErrorCode([&] { f.Type->Unpickle(image, *value); }), c.Code);
  }
}

TEST(NetImageTest, EveryCutOfAGoodImageFailsCleanly) {
  test::TObjectSession s;
  auto inner = MakeType(&s.Context, "", "INNER", TypeShape({sh::kNumber, 0, 0, sh::kVarchar2, 0, 9, 1, 3, 0x69,
                                                            sh::kEnd}));
  auto outer = MakeType(&s.Context, "", "OUTER",
                        TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedObject, sh::kDate, sh::kEmbedded, sh::kNumber, 0,
                                   0, sh::kEnd, sh::kEnd}), {}, 0x20, 1);
  test::LinkNamed(*outer, 0, *inner);
  const TBytes image = FromHex("8401fe00000027" "fe0000000f" "8401fe0000000f" "02c103" "0461626364"
                               "07787c05110e2e1f" "fc" "02c102");
  {
    auto value = outer->CreateValue(&s.Environment, kNetDurationSession);
    outer->Unpickle(image, *value);
    EXPECT_EQ(value->GetIndicators(), (std::vector<int16_t>{-1, 0, 0, 0, 0}));
    EXPECT_EQ(TextOf(*HandleIn<TNetObjectInstance>(*value, 0), 1), "abcd");
  }
  for (size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto value = outer->CreateValue(&s.Environment, kNetDurationSession);
    const TBytes part(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(NetErrorCode([&] { outer->Unpickle(part, *value); }), 0);
  }
}

// ---- opaque images

TEST(NetImageTest, XmlTypeBodiesLoseTheMarkedPartFromTtc15) {
  struct TCase {
    uint8_t Ttc;
    size_t BodySize;
    size_t Expected;  // 0: refused
  } const cases[] = {{14, 40, 40}, {15, 40, 6}, {15, 39, 5}, {15, 38, 0}, {15, 4, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.BodySize);
    test::TObjectSession s(c.Ttc);
    auto type = MakeType(&s.Context, "SYS", "XMLTYPE",
                         TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedOpaque, sh::kEnd}, true, 1, true));
    ASSERT_EQ(type->Kind, kNetKindOpaque);
    TBytes body(c.BodySize);
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<uint8_t>(k + 1);
    body[3] = 0x10;
    TBytes image{0x85, 0x01, static_cast<uint8_t>(c.BodySize + 3)};
    image.insert(image.end(), body.begin(), body.end());
    auto value = type->CreateValue(&s.Environment, kNetDurationSession);
    auto* xml = dynamic_cast<TNetXmlTypeValue*>(value.get());
    ASSERT_NE(xml, nullptr);
    const int32_t code = NetErrorCode([&] { type->Unpickle(image, *value); });
    if (c.Expected == 0) {
      EXPECT_EQ(code, kNetImageBadEntry);
      continue;
    }
    ASSERT_EQ(code, 0);
    ASSERT_EQ(xml->Stored.size(), c.Expected);
    if (c.Expected < c.BodySize) {
      // Bytes 1..5 stay (byte 3 cleared), then body byte 39 on.
      EXPECT_EQ(xml->Stored[3], 0);
      EXPECT_EQ(xml->Stored[4], 5);
      if (c.Expected > 5) {
        EXPECT_EQ(xml->Stored[5], 40);
      }
    }
  }
}

TEST(NetImageTest, AnyDataCarriesItsContainedKindAndBytes) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "SYS", "ANYDATA",
                       TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedOpaque, sh::kEnd}, true, 1, true));
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  auto* any = dynamic_cast<TNetAnyDataValue*>(value.get());
  ASSERT_NE(any, nullptr);
  any->SetValueType(kNetTcNumber, nullptr, 3);
  any->Stored = FromHex("c20218");
  // Body: 01 01, flags 0202, code 0002, 00, UB4 3, the bytes: 14 bytes;
  // total 17.
  const std::string image = "850111" "0101" "0202" "0002" "00" "00000003" "c20218";
  EXPECT_EQ(ToHex(type->Pickle(*value)), image);
  auto back = type->CreateValue(&s.Environment, kNetDurationSession);
  auto* read = dynamic_cast<TNetAnyDataValue*>(back.get());
  type->Unpickle(FromHex(image), *back);
  ASSERT_NE(read->Contained, nullptr);
  EXPECT_EQ(read->Contained->TypeCode, kNetTcNumber);
  EXPECT_EQ(read->Contained->DataSize, 22u);
  EXPECT_EQ(ToHex(read->Stored), "c20218");
  // Contents of a named opaque type (an XMLType): flags 0206, code 003A,
  // the OID and 0001, then the bytes: 2 + 2 + 2 + 16 + 2 + 1 + 4 + 2 = 31,
  // total 34.
  auto xml = MakeType(&s.Context, "SYS", "XMLTYPE",
                      TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedOpaque, sh::kEnd}, true, 1, true), {}, 0x90);
  auto holder = type->CreateValue(&s.Environment, kNetDurationSession);
  auto* outer = dynamic_cast<TNetAnyDataValue*>(holder.get());
  outer->SetValueType(kNetTcOpaque, xml.get(), 2);
  outer->Stored = FromHex("abcd");
  const std::string named = "850122" "0101" "0206" "003a" "909192939495969798999a9b9c9d9e9f" "0001" "00" "00000002"
                            "abcd";
  EXPECT_EQ(ToHex(type->Pickle(*holder)), named);
  auto namedBack = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(FromHex(named), *namedBack);
  auto* namedRead = dynamic_cast<TNetAnyDataValue*>(namedBack.get());
  ASSERT_NE(namedRead->Contained, nullptr);
  EXPECT_EQ(namedRead->Contained->TypeCode, kNetTcOpaque);
  EXPECT_EQ(namedRead->Contained->TypeOid, xml->Oid);
  EXPECT_EQ(ToHex(namedRead->Stored), "abcd");
  auto empty = type->CreateValue(&s.Environment, kNetDurationSession);
  type->Unpickle(FromHex("85010a" "0101" "0202" "0002" "ff"), *empty);
  EXPECT_EQ(dynamic_cast<TNetAnyDataValue*>(empty.get())->Contained, nullptr);
  // Contents of no bytes read as none, as FF does, so they write back as FF.
  type->Unpickle(FromHex("85010e" "0101" "0202" "0002" "00" "00000000"), *empty);
  EXPECT_EQ(dynamic_cast<TNetAnyDataValue*>(empty.get())->Contained, nullptr);
  EXPECT_EQ(ToHex(type->Pickle(*empty)), "85010a" "0101" "0202" "0000" "ff");
  EXPECT_EQ(NetErrorCode([&] { type->Unpickle(FromHex("85010a" "0101" "0220" "0002" "ff"), *empty); }), -3115);
  EXPECT_EQ(NetErrorCode([&] { type->Unpickle(FromHex("85010e" "0101" "0202" "0002" "00" "7fffffff"), *empty); }),
            kNetImageBytesShort);
  // Object (108) and collection (122) contents are only known by their
  // type: flag 0002 says no OID follows, so such contents are refused
  // rather than kept as a value that has no type (and would be written
  // back without the OID its flags then promise).
  for (const char* code : {"006c", "007a"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(NetErrorCode([&] {
                type->Unpickle(FromHex(std::string("850111" "0101" "0202") + code + "00" "00000003" "c20218"), *empty);
              }),
              kNetImageBadEntry);
  }
}

// Contents set by the caller are stored as their image entry without its
// length (one byte up to 245, else FE and a UB4), and read back from it.
TEST(NetImageTest, AnyDataContentsAreStoredAsTheirEntryAndDecodedOnAccess) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "SYS", "ANYDATA",
                       TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedOpaque, sh::kEnd}, true, 1, true));
  // A NUMBER slot whose length byte says 3: exactly those 3 bytes.
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  auto* any = dynamic_cast<TNetAnyDataValue*>(value.get());
  uint8_t number[22] = {3, 0xC2, 0x02, 0x18, 0x77, 0x77};
  any->SetValueType(kNetTcNumber, nullptr, 22);
  any->SetValue(number, 22);
  EXPECT_EQ(ToHex(any->Stored), "c20218");
  // Body 01 01, flags 0202, code 0002, 00, UB4 3, bytes: 14; total 17.
  EXPECT_EQ(ToHex(type->Pickle(*value)), "850111" "0101" "0202" "0002" "00" "00000003" "c20218");
  // A VARCHAR2 of 300 bytes: the text bytes alone.
  const std::string text(300, 'x');
  void* string = nullptr;
  ASSERT_EQ(DirectOCIStringAssignText(&s.Environment, nullptr, text.data(), 300, &string), OCI_SUCCESS);
  any->SetValueType(kNetTcVarchar2, nullptr, 300);
  any->SetValue(string, 300);
  EXPECT_EQ(any->Stored, TBytes(text.begin(), text.end()));
  // Read back from an image: decoded once, on access.
  auto back = type->CreateValue(&s.Environment, kNetDurationSession);
  auto* read = dynamic_cast<TNetAnyDataValue*>(back.get());
  type->Unpickle(FromHex("850111" "0101" "0202" "0002" "00" "00000003" "c20218"), *back);
  auto* slot = static_cast<uint8_t*>(read->GetValue(s.Context));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(slot, 4)), "03c20218");
  EXPECT_EQ(read->GetValue(s.Context), slot);
  // Contents FF: no contained kind, no value.
  type->Unpickle(FromHex("85010a" "0101" "0202" "0002" "ff"), *back);
  EXPECT_EQ(read->Contained, nullptr);
  EXPECT_EQ(read->GetValue(s.Context), nullptr);
}

// ---- values

TEST(NetObjectValueTest, NewInstanceHasAnIndicatorPerAttributeAndZeroStorage) {
  TFlatFixture f;
  auto* instance = dynamic_cast<TNetObjectInstance*>(f.Value.get());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetIndicators(), (std::vector<int16_t>(5, -1)));
  EXPECT_EQ(instance->Storage, TBytes(60, 0));
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(instance->GetAttrIndicator(i), &instance->GetIndicators()[i + 1]);
  EXPECT_EQ(instance->GetAttrIndicator(4), nullptr);
  EXPECT_EQ(NetErrorCode([&] { instance->GetAttrIndicatorValue(4); }), 17003);
}

TEST(NetObjectValueTest, VarrayGrowsToItsLimitAndTrims) {
  TVarrayFixture f;
  auto value = f.NewValue();
  auto* varray = dynamic_cast<TNetVarrayValue*>(value.get());
  EXPECT_TRUE(varray->Append());
  EXPECT_TRUE(varray->Append());
  EXPECT_TRUE(varray->Append());
  EXPECT_FALSE(varray->Append());
  EXPECT_EQ(varray->GetCount(), 3);
  EXPECT_EQ(varray->Capacity(), 3);
  varray->Trim(10);
  EXPECT_EQ(varray->GetCount(), 0);
}

TEST(NetObjectValueTest, AssigningACollectionLeavesExactlyTheSourceElements) {
  TVarrayFixture f(5);
  auto source = f.NewValue();
  auto target = f.NewValue();
  auto* from = dynamic_cast<TNetCollectionValue*>(source.get());
  auto* to = dynamic_cast<TNetCollectionValue*>(target.get());
  for (int k = 0; k < 2; ++k) from->Append();
  PutNumber(*from, 1, "c103");
  for (int k = 0; k < 5; ++k) to->Append();
  to->Assign(*from);
  ASSERT_EQ(to->GetCount(), 2);
  EXPECT_EQ(*to->GetAttrIndicator(0), -1);
  EXPECT_EQ(NumberOf(*to, 1), "c103");
}

TEST(NetObjectValueTest, AssigningAnObjectKeepsTheNullStateOfItsEmbeddedObjects) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "T", EmbeddedShape(), {"A", "E", "N", "D", "B"});
  // Indicators: the value's own, then A, E, E.N, E.D, B.
  struct TCase {
    const char* Name;
    std::vector<int16_t> Indicators;
  } const cases[] = {
      {"present embedded, its first attribute null", {0, -1, 0, -1, 0, -1}},
      {"present embedded, both attributes set", {0, 0, 0, 0, 0, 0}},
      {"null embedded", {0, 0, -1, -1, -1, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = type->CreateValue(&s.Environment, kNetDurationSession);
    source->GetIndicators() = c.Indicators;
    if (c.Indicators[1] == 0) PutNumber(*source, 0, "c102");
    if (c.Indicators[3] == 0) PutNumber(*source, 2, "c103");
    auto target = type->CreateValue(&s.Environment, kNetDurationSession);
    target->Assign(*source);
    target->SetOwnIndicator(source->GetOwnIndicator());
    EXPECT_EQ(target->GetIndicators(), c.Indicators);
    EXPECT_EQ(ToHex(type->Pickle(*target)), ToHex(type->Pickle(*source)));
  }
}

TEST(NetObjectValueTest, DeletingFromANestedTableMovesLaterElementsDown) {
  test::TObjectSession s;
  auto type = MakeType(&s.Context, "", "NAMES",
                       TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 0, 2, sh::kEnd, sh::kVarchar2, 0, 20, 1,
                                  0x03, 0x69}));
  auto value = type->CreateValue(&s.Environment, kNetDurationSession);
  auto* table = dynamic_cast<TNetNestedTableValue*>(value.get());
  for (int k = 0; k < 3; ++k) {
    table->Append();
    PutText(*table, k, std::string(1, static_cast<char>('a' + k)));
  }
  table->Delete(1);
  ASSERT_EQ(table->GetCount(), 2);
  EXPECT_EQ(TextOf(*table, 1), "c");
  table->Delete(5);
  table->Delete(-1);
  EXPECT_EQ(table->GetCount(), 2);
  // A copy has strings of its own.
  auto copy = type->CreateValue(&s.Environment, kNetDurationSession);
  dynamic_cast<TNetCollectionValue*>(copy.get())->Assign(*table);
  table->Trim(2);
  EXPECT_EQ(TextOf(*copy, 0), "a");
  EXPECT_EQ(TextOf(*copy, 1), "c");
}

TEST(NetObjectValueTest, InstancesOfAnotherTypeAreNotAssigned) {
  TFlatFixture a;
  TVarrayFixture b;
  auto other = b.NewValue();
  EXPECT_THROW(a.Value->Assign(*other), EInvalidCast);
  EXPECT_THROW(b.Type->Pickle(*a.Value), EInvalidCast);
}

// ---- the type cache

struct TCacheFixture {
  test::TObjectSession Session;
  test::TFakeTypeSource* Source;
  TNetTypeCache& Cache;

  TCacheFixture() : Source(new test::TFakeTypeSource), Cache(Session.Context.TypeCache()) {
    Cache.SetSource(std::unique_ptr<TNetTypeSource>(Source));
  }
};

TEST(NetTypeCacheTest, NamesAndOidsFindOneDescriptor) {
  TCacheFixture f;
  TNetTypeDescriptor* point = f.Session.Context.LoadTypeByName("HR", "POINT");
  EXPECT_EQ(point->Name, "POINT");
  EXPECT_EQ(point->AllAttributes()[1]->Name, "Y");
  EXPECT_EQ(f.Session.Context.LoadTypeByOid(test::TypeOid(0x30)), point);
  EXPECT_EQ(f.Source->ShapeCalls, 1);
  // Without schema: a key of its own, loaded once, same descriptor.
  EXPECT_EQ(f.Session.Context.LoadTypeByName("", "POINT"), point);
  EXPECT_EQ(f.Source->ShapeCalls, 2);
  EXPECT_EQ(f.Session.Context.LoadTypeByName("", "POINT"), point);
  EXPECT_EQ(f.Source->ShapeCalls, 2);
  EXPECT_EQ(f.Cache.Count(), 1u);
}

TEST(NetTypeCacheTest, AttributeAndElementTypesAreLinked) {
  TCacheFixture f;
  TNetTypeDescriptor* node = f.Session.Context.LoadTypeByName("HR", "NODE");
  // The REF attribute names its own type.
  EXPECT_EQ(node->AllAttributes()[1]->NamedType(), node);
  TNetTypeDescriptor* points = f.Session.Context.LoadTypeByName("HR", "POINTS");
  ASSERT_NE(points->Element()->NamedType(), nullptr);
  EXPECT_EQ(points->Element()->NamedType()->Name, "POINT");
  EXPECT_EQ(points->Element()->TypeCode, kNetTcObject);
  // A collection of objects round-trips through its image.
  auto value = points->CreateValue(&f.Session.Environment, kNetDurationSession);
  auto* varray = dynamic_cast<TNetCollectionValue*>(value.get());
  ASSERT_TRUE(varray->Append());
  auto* element = HandleIn<TNetObjectInstance>(*varray, 0);
  ASSERT_NE(element, nullptr);
  element->SetOwnIndicator(0);
  PutNumber(*element, 0, "c102");
  const std::string image = "8801fe0000001b" "010100" "01" "fe0000000b" "8401fe0000000b" "02c102" "ff";
  EXPECT_EQ(ToHex(points->Pickle(*value)), image);
  auto back = points->CreateValue(&f.Session.Environment, kNetDurationSession);
  points->Unpickle(FromHex(image), *back);
  auto* readElement = HandleIn<TNetObjectInstance>(*back, 0);
  EXPECT_EQ(readElement->GetOwnIndicator(), 0);
  EXPECT_EQ(NumberOf(*readElement, 0), "c102");
}

// An element's image whose prefix names a type: the declared one reads as
// it; one the session has not described, or one that is no subtype of the
// declared type, is refused by its OID and the declared type's name (read
// as the declared type, it would lose its own attributes).
TEST(NetTypeCacheTest, AnElementOfAnUndescribedOrForeignTypeIsRefused) {
  TCacheFixture f;
  TNetTypeDescriptor* points = f.Session.Context.LoadTypeByName("HR", "POINTS");
  f.Session.Context.LoadTypeByName("HR", "NODE");
  // The collection's header and one element of 29 bytes: flags 80, version,
  // total, prefix length 17, flag 05, the OID, X = 1, Y NULL.
  auto image = [](uint8_t oidSeed) {
    return FromHex("8801fe0000002d" "010100" "01" "fe0000001d" "8001fe0000001d" "1105" +
                   ToHex(test::TypeOid(oidSeed)) + "02c102" "ff");
  };
  const struct {
    uint8_t Seed;
    const char* Message;
  } cases[] = {
      {0x30, nullptr},
      {0x60, "Object image: an instance of type OID 606162636465666768696A6B6C6D6E6F, not described in this "
             "session, where HR.POINT is declared"},
      {0x40, "Object image: an image of a type that is not the declared type or one of its subtypes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Seed);
    auto back = points->CreateValue(&f.Session.Environment, kNetDurationSession);
    if (!c.Message) {
      points->Unpickle(image(c.Seed), *back);
      auto* element = HandleIn<TNetObjectInstance>(*back, 0);
      ASSERT_NE(element, nullptr);
      EXPECT_EQ(element->Type()->Name, "POINT");
      EXPECT_EQ(NumberOf(*element, 0), "c102");
      EXPECT_EQ(*element->GetAttrIndicator(1), -1);
      continue;
    }
    try {
      points->Unpickle(image(c.Seed), *back);
      ADD_FAILURE() << "read";
    } catch (const ENetError& e) {
      EXPECT_EQ(e.Code, kNetImageBadEntry);
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// HR.NUMS VARRAY(10) OF NUMBER, HR.IN (TAG NUMBER, NUMS HR.NUMS) and
// HR.OUT (LABEL NUMBER, INNER HR.IN), whose INNER the image holds inline.
void AddNestedTypes(test::TFakeTypeSource& source) {
  source.Types["HR.NUMS"] = {test::TypeOid(0x70),
                             TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 10, 3, sh::kEnd, sh::kNumber, 0, 0}),
                             {}, {}};
  source.Types["HR.IN"] = {test::TypeOid(0x80),
                           TypeShape({sh::kNumber, 0, 0, sh::kNamed, 0, 0, 0, 0, sh::kNamedCollection, sh::kEnd}),
                           {{"TAG", "", "", "", ""}, {"NUMS", "HR", "NUMS", "", ""}}, {}};
  source.Types["HR.OUT"] = {test::TypeOid(0x90),
                            TypeShape({sh::kNumber, 0, 0, sh::kEmbedded, sh::kNumber, 0, 0, sh::kNamed, 0, 0, 0, 0,
                                       sh::kNamedCollection, sh::kEnd, sh::kEnd}),
                            {{"LABEL", "", "", "", ""}, {"INNER", "HR", "IN", "", ""}}, {}};
}

TEST(NetTypeCacheTest, ACollectionInsideAnEmbeddedObjectHasItsTypeAndKeepsEmptyApartFromNull) {
  TCacheFixture f;
  AddNestedTypes(*f.Source);
  TNetTypeDescriptor* out = f.Session.Context.LoadTypeByName("HR", "OUT");
  const auto& all = out->AllAttributes();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[1]->IsEmbeddedObject());
  EXPECT_EQ(all[2]->Name, "TAG");
  EXPECT_EQ(all[3]->Name, "NUMS");
  ASSERT_NE(all[3]->NamedType(), nullptr);
  EXPECT_EQ(all[3]->NamedType()->Name, "NUMS");
  // LABEL 1 and TAG 2, then NUMS as a nested image after its long length:
  // header 7 + prefix 3 + count 1 + elements; the object's total is 7 +
  // 3 + 3 + the entry.  A NULL INNER is the one byte 0xFD.
  struct TCase {
    const char* Label;
    bool InnerNull;
    int32_t Elements;  // -1: NUMS is NULL
    std::string Image;
  };
  const TCase cases[] = {
      {"one element", false, 1, "8401fe00000020" "02c102" "02c103" "fe0000000e" "8801fe0000000e" "010100" "01" "02c102"},
      {"empty", false, 0, "8401fe0000001d" "02c102" "02c103" "fe0000000b" "8801fe0000000b" "010100" "00"},
      {"null", false, -1, "8401fe0000000e" "02c102" "02c103" "ff"},
      {"inner null", true, -1, "8401fe0000000b" "02c102" "fd"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    auto value = out->CreateValue(&f.Session.Environment, kNetDurationSession);
    value->SetOwnIndicator(0);
    PutNumber(*value, 0, "c102");
    auto* nums = HandleIn<TNetCollectionValue>(*value, 3);
    ASSERT_NE(nums, nullptr);
    if (!c.InnerNull) {
      *value->GetAttrIndicator(1) = 0;
      PutNumber(*value, 2, "c103");
      if (c.Elements >= 0) nums->SetOwnIndicator(0);
      for (int32_t k = 0; k < c.Elements; ++k) {
        ASSERT_TRUE(nums->Append());
        PutNumber(*nums, k, "c102");
      }
    }
    EXPECT_EQ(ToHex(out->Pickle(*value)), c.Image);
    auto back = out->CreateValue(&f.Session.Environment, kNetDurationSession);
    auto* readNums = HandleIn<TNetCollectionValue>(*back, 3);
    ASSERT_NE(readNums, nullptr);
    out->Unpickle(FromHex(c.Image), *back);
    EXPECT_EQ(*back->GetAttrIndicator(1), c.InnerNull ? -1 : 0);
    EXPECT_EQ(*back->GetAttrIndicator(3), c.Elements < 0 ? -1 : 0);
    EXPECT_EQ(readNums->GetOwnIndicator(), c.Elements < 0 ? -1 : 0);
    if (c.Elements >= 0) {
      EXPECT_EQ(readNums->GetCount(), c.Elements);
    }
    if (c.Elements > 0) {
      EXPECT_EQ(NumberOf(*readNums, 0), "c102");
    }
  }
  // A NULL collection written as 0xFD, the NULL embedded object's byte,
  // reads as 0xFF does, and what follows it is read in its place.
  auto peer = out->CreateValue(&f.Session.Environment, kNetDurationSession);
  out->Unpickle(FromHex("8401fe0000000e" "02c102" "02c103" "fd"), *peer);
  EXPECT_EQ(*peer->GetAttrIndicator(1), 0);
  EXPECT_EQ(NumberOf(*peer, 2), "c103");
  EXPECT_EQ(*peer->GetAttrIndicator(3), -1);
}

TEST(NetTypeCacheTest, ATypeLoadedByOidFindsItselfThroughItsRef) {
  TCacheFixture f;
  TNetTypeDescriptor* node = f.Session.Context.LoadTypeByOid(test::TypeOid(0x40));
  EXPECT_EQ(node->Name, "NODE");
  EXPECT_EQ(node->AllAttributes()[1]->NamedType(), node);
  EXPECT_EQ(f.Cache.Count(), 1u);
  EXPECT_EQ(f.Source->ShapeCalls, 1);
}

// A type dropped and made again has a new OID.  Its name gives the old
// descriptor until the new OID is met (a column's or an image's), then every
// name of the old one gives the new one; the old one stays, found by its OID.
TEST(NetTypeCacheTest, ATypeMadeAgainIsFoundByEveryNameOnceItsNewOidIsMet) {
  TCacheFixture f;
  TNetTypeDescriptor* point = f.Session.Context.LoadTypeByName("HR", "POINT");
  ASSERT_EQ(f.Session.Context.LoadTypeByName("", "POINT"), point);
  f.Source->Types["HR.POINT"] = {
      test::TypeOid(0x31), TypeShape({sh::kVarchar2, 0, 10, 1, 0x03, 0x69, sh::kNumber, 0, 0, sh::kNumber, 0, 0, sh::kEnd}),
      {{"A", "", "", "", ""}, {"B", "", "", "", ""}, {"C", "", "", "", ""}}, {}};
  EXPECT_EQ(f.Session.Context.LoadTypeByName("HR", "POINT"), point);
  TNetTypeDescriptor* remade = f.Session.Context.LoadTypeByOid(test::TypeOid(0x31));
  ASSERT_NE(remade, point);
  ASSERT_EQ(remade->AllAttributes().size(), 3u);
  EXPECT_EQ(remade->AllAttributes()[0]->Name, "A");
  EXPECT_EQ(f.Session.Context.LoadTypeByName("HR", "POINT"), remade);
  EXPECT_EQ(f.Session.Context.LoadTypeByName("", "POINT"), remade);
  // The old descriptor as it was read.
  EXPECT_EQ(f.Session.Context.LoadTypeByOid(test::TypeOid(0x30)), point);
  ASSERT_EQ(point->AllAttributes().size(), 2u);
  EXPECT_EQ(point->AllAttributes()[1]->Name, "Y");
  EXPECT_EQ(f.Cache.Count(), 2u);
}

// A type loaded here that names a cached type (an element's, an
// attribute's) asks the server once for that name's OID: a type dropped and
// made again with the one naming it is loaded anew, and its names follow.
TEST(NetTypeCacheTest, ACachedTypeThatANewTypeNamesIsCheckedOnce) {
  TCacheFixture f;
  TNetTypeDescriptor* point = f.Session.Context.LoadTypeByName("HR", "POINT");
  ASSERT_EQ(f.Source->ShapeCalls, 1);
  TNetTypeDescriptor* points = f.Session.Context.LoadTypeByName("HR", "POINTS");
  EXPECT_EQ(points->Element()->NamedType(), point);
  // The collection's own shape and the check of POINT.
  EXPECT_EQ(f.Source->ShapeCalls, 3);
  // A type that refers to itself is not asked about again.
  f.Session.Context.LoadTypeByName("HR", "NODE");
  EXPECT_EQ(f.Source->ShapeCalls, 4);

  f.Source->Types["HR.POINT"].Oid = test::TypeOid(0x33);
  f.Source->Types["HR.POINT"].Attrs = {{"P", "", "", "", ""}, {"Q", "", "", "", ""}};
  f.Source->Types["HR.POINTS"].Oid = test::TypeOid(0x51);
  TNetTypeDescriptor* remade = f.Session.Context.LoadTypeByOid(test::TypeOid(0x51));
  ASSERT_NE(remade, points);
  TNetTypeDescriptor* element = remade->Element()->NamedType();
  ASSERT_NE(element, nullptr);
  EXPECT_NE(element, point);
  EXPECT_EQ(element->AllAttributes()[0]->Name, "P");
  EXPECT_EQ(f.Session.Context.LoadTypeByName("HR", "POINT"), element);
  EXPECT_EQ(f.Session.Context.LoadTypeByName("HR", "POINTS"), remade);
  // The old ones as they were read.
  EXPECT_EQ(points->Element()->NamedType(), point);
  EXPECT_EQ(point->AllAttributes()[0]->Name, "X");
}

// A new OID whose load fails leaves the names as they were.
TEST(NetTypeCacheTest, ATypeMadeAgainThatFailsToLoadLeavesTheNamesAlone) {
  TCacheFixture f;
  TNetTypeDescriptor* point = f.Session.Context.LoadTypeByName("HR", "POINT");
  ASSERT_EQ(f.Session.Context.LoadTypeByName("", "POINT"), point);
  f.Source->Types["HR.POINT"] = {test::TypeOid(0x32), TypeShape({sh::kNumber, 0, 0, sh::kRef, sh::kEnd}),
                                 {{"V", "", "", "", ""}, {"R", "HR", "NOPE", "", ""}}, {}};
  EXPECT_NE(NetErrorCode([&] { f.Session.Context.LoadTypeByOid(test::TypeOid(0x32)); }), 0);
  EXPECT_EQ(f.Session.Context.LoadTypeByName("HR", "POINT"), point);
  EXPECT_EQ(f.Session.Context.LoadTypeByName("", "POINT"), point);
  EXPECT_EQ(f.Cache.Count(), 1u);
}

TEST(NetTypeCacheTest, MissingTypeFailsWithItsNameAndLoadsAgainLater) {
  TCacheFixture f;
  try {
    f.Session.Context.LoadTypeByName("HR", "NOPE");
    ADD_FAILURE() << "loaded";
  } catch (const EDBError& e) {
    EXPECT_EQ(e.Code, 4043);
    EXPECT_STREQ(e.what(), "Object HR.NOPE does not exist.");
  }
  EXPECT_EQ(f.Cache.Count(), 0u);
  f.Source->Types["HR.NOPE"] = f.Source->Types["HR.POINT"];
  f.Source->Types["HR.NOPE"].Oid = test::TypeOid(0x60);
  EXPECT_EQ(f.Session.Context.LoadTypeByName("HR", "NOPE")->Name, "NOPE");
}

TEST(NetTypeCacheTest, ATypeTheDictionaryNamesButDoesNotFindIsNamedInTheError) {
  TCacheFixture f;
  f.Source->Types["HR.GONE"] = f.Source->Types["HR.POINT"];
  f.Source->Types["HR.GONE"].Oid = test::TypeOid(0x70);
  f.Source->Unshaped.insert("HR.GONE");
  try {
    f.Session.Context.LoadTypeByOid(test::TypeOid(0x70));
    ADD_FAILURE() << "loaded";
  } catch (const EDBError& e) {
    EXPECT_EQ(e.Code, 4043);
    EXPECT_STREQ(e.what(), "Type HR.GONE not found");
  }
  EXPECT_EQ(f.Cache.Count(), 0u);
}

TEST(NetTypeCacheTest, DescribeAttributesAnswerTheCallInterface) {
  TCacheFixture f;
  TNetTypeDescriptor* point = f.Session.Context.LoadTypeByName("HR", "POINT");
  int32_t count = 0, final = 0;
  uint32_t size = 0;
  EXPECT_EQ(point->GetAttr(&count, &size, 228, nullptr), OCI_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(point->GetAttr(&final, &size, 279, nullptr), OCI_SUCCESS);
  EXPECT_EQ(final, 0);
  void* param = nullptr;
  EXPECT_EQ(point->GetParam(nullptr, &param, 2), OCI_SUCCESS);
  EXPECT_EQ(param, point->AllAttributes()[1]->AsHandle());
  EXPECT_EQ(point->GetParam(nullptr, &param, 3), OCI_NO_DATA);
  const char* text = nullptr;
  EXPECT_EQ(point->GetAttr(&text, &size, 4, nullptr), OCI_SUCCESS);
  EXPECT_EQ(std::string(text, size), "POINT");
}

}  // namespace
}  // namespace kx

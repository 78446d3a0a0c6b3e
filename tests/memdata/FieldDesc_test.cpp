/*
 * Checks how a type code determines a field's buffer size and flags, and how field lists are
 * searched and compared. The flags come from a traits object chosen by the record-set class, so a
 * subclass of the traits can change them without touching the field. Object types are held by
 * reference count, and a list owns the fields added to it, while the tests keep raw pointers for
 * comparing results.
 */
#include "memdata/FieldDesc.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Sizes for a declared length of 20 and traits of the base data object, for
// every code of the type table (and two codes outside it).
TEST(FieldDesc, BufferSizesAndTraitsOfEveryCode) {
  // The length matters only for some types: dtString needs 20 + 3 = 23 bytes and dtBytes 20 + 2 =
  // 22, while dtExtString takes 10 and dtInt32 4. A code without a size of its own gets 8 bytes,
  // as dtUnknown does, and is not an error.
  struct Row {
    uint16_t code;
    int32_t bytes;
    bool len, complex, blob;
  } rows[] = {
      {dtUnknown, 8, false, false, false},     {dtString, 23, true, false, false},
      {dtExtString, 10, true, true, false},    {dtWideString, 44, true, false, false},
      {dtExtWideString, 10, true, true, false}, {dtFixedChar, 8, true, false, false},
      {dtFixedWideChar, 8, true, false, false}, {dtInt8, 2, false, false, false},
      {dtInt16, 2, false, false, false},       {dtInt32, 4, false, false, false},
      {dtInt64, 8, false, false, false},       {dtUInt8, 2, false, false, false},
      {dtUInt16, 2, false, false, false},      {dtUInt32, 4, false, false, false},
      {dtUInt64, 8, false, false, false},      {dtSingle, 4, false, false, false},
      {dtFloat, 8, false, false, false},       {dtExtended, 10, false, false, false},
      {dtCurrency, 8, false, false, false},    {dtBCD, 8, false, false, false},
      {dtFMTBCD, 34, false, false, false},     {dtDate, 8, false, false, false},
      {dtTime, 8, false, false, false},        {dtDateTime, 8, false, false, false},
      {dtSQLTimeStamp, 16, false, false, false}, {dtSQLTimeStampOffset, 20, false, false, false},
      {dtBoolean, 2, false, false, false},     {dtBytes, 22, true, false, false},
      {dtVarBytes, 22, true, false, false},    {dtExtBytes, 8, false, true, false},
      {dtExtVarBytes, 10, true, true, false},  {dtBlob, 8, false, true, true},
      {dtMemo, 8, false, true, true},          {dtWideMemo, 8, false, true, true},
      {dtVariant, 8, false, true, false},      {dtObject, 8, false, false, false},
      {dtReference, 8, false, false, false},   {dtArray, 8, false, false, false},
      {dtTable, 8, false, false, false},       {dtGuid, 41, true, false, false},
      {dtCursor, 8, false, false, false},      {dtXML, 8, false, false, false},
      {dtSQLTime, 12, false, false, false},    {dtSQLTimeStampTime, 16, false, false, false},
      {dtOraBlob, 8, false, false, false},     {dtNumber, 8, false, false, false},
      {77, 8, false, false, false},            {999, 8, false, false, false},
  };
  const TDataTypeTraits* t = TDataTypeTraits::Base();
  for (const Row& r : rows) {
    EXPECT_EQ(t->GetBufferSize(r.code, 20), r.bytes) << "code " << r.code;
    EXPECT_EQ(t->HasValueLenDataType(r.code), r.len) << "code " << r.code;
    EXPECT_EQ(t->IsComplexDataType(r.code), r.complex) << "code " << r.code;
    EXPECT_EQ(t->IsBlobDataType(r.code), r.blob) << "code " << r.code;
    // The base traits treat no code as an object, not even dtObject, so the combined check below
    // equals the blob column.
    EXPECT_FALSE(t->IsObjectDataType(r.code)) << "code " << r.code;
    EXPECT_EQ(t->IsBlobOrObjectDataType(r.code), r.blob) << "code " << r.code;
  }
}

// A record-set class that widens the traits.
class TObjectTraits : public TDataTypeTraits {
 public:
  // The only override. The test expects IsBlobOrObject and IsComplex to follow from it, although
  // the base traits answer false to both for dtObject.
  bool IsObjectDataType(uint16_t dataType) const override {
    return dataType == dtObject || dataType == dtOraBlob;
  }
};

TEST(FieldDesc, TraitsComeFromTheRecordSetClass) {
  // Declared first so that it outlives the field that is given its address.
  TObjectTraits traits;
  TFieldDesc wide(&traits);
  wide.SetDataType(dtObject);
  EXPECT_TRUE(wide.IsObject);
  EXPECT_TRUE(wide.IsBlobOrObject);
  EXPECT_TRUE(wide.IsComplex);

  // A null class means the base traits apply.
  TFieldDesc base(nullptr);
  EXPECT_EQ(base.ActualFieldNo, -1);
  base.Name = "X";
  base.ActualFieldNo = 5;
  base.Assign(wide);  // takes the source's traits, not its own class's
  EXPECT_EQ(base.DataType, dtObject);
  EXPECT_TRUE(base.IsObject);
  EXPECT_TRUE(base.IsComplex);
  // Assign keeps the target's own ActualFieldNo but overwrites its name, here with the source's
  // empty one.
  EXPECT_EQ(base.ActualFieldNo, 5);
  EXPECT_EQ(base.Name, "");
  base.SetDataType(dtObject);  // its own class answers again
  EXPECT_FALSE(base.IsObject);
}

TEST(FieldDesc, ObjectTypeIsCounted) {
  // The test holds the first reference itself, so the count can still be read after the field is
  // gone.
  auto* type = new TObjectType;
  {
    TFieldDesc f(nullptr);
    f.SetObjectType(type);
    EXPECT_EQ(type->RefCount(), 2);
    // Setting the same type again must not add a second reference, or the type would never be
    // freed.
    f.SetObjectType(type);
    EXPECT_EQ(type->RefCount(), 2);
  }
  EXPECT_EQ(type->RefCount(), 1);
  // Gives up the last reference, the test's own.
  type->Release();
}

// Numbers fields by their place in the list: FieldNo starts at 1 and ActualFieldNo at 10, so the
// fourth field gets 4 and 13. The list takes ownership, and the returned pointer is only for
// comparing.
TFieldDesc* AddField(TFieldDescs& list, const char* name, const char* actual,
                     TFieldDesc* parent = nullptr) {
  auto f = std::make_unique<TFieldDesc>(nullptr);
  f->Name = name;
  f->ActualName = actual;
  f->FieldNo = static_cast<uint16_t>(list.Count() + 1);
  f->ActualFieldNo = list.Count() + 10;
  f->SetParentField(parent);
  // Taken before the move, which leaves f empty.
  TFieldDesc* raw = f.get();
  list.Add(std::move(f));
  return raw;
}

TEST(FieldDesc, FindField) {
  TFieldDescs list;
  TFieldDesc* addr = AddField(list, "ADDR", "ADDR");
  // Placed ahead of the top-level CITY on purpose: a search that took the first matching name
  // would return this child.
  TFieldDesc* childCity = AddField(list, "CITY", "ADDR.CITY", addr);
  TFieldDesc* city = AddField(list, "CITY", "CITY");
  TFieldDesc* id = AddField(list, "ID", "ID");
  EXPECT_EQ(list.FindField("city"), city);        // the top-level field wins
  EXPECT_EQ(list.FindField("addr.city"), childCity);  // the child by its full name
  EXPECT_EQ(list.FindField("id"), id);
  EXPECT_EQ(list.FindField("nope"), nullptr);
  // ID is the fourth field, so its actual number is 3 + 10 = 13.
  EXPECT_EQ(list.FindFieldByActualNo(13), id);
  try {
    list.FieldByName("nope");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field nope not found");
  }
}

TEST(FieldDesc, CompareByNameMarksDuplicates) {
  TFieldDescs list;
  TFieldDesc* a = AddField(list, "Name", "");
  TFieldDesc* b = AddField(list, "NAME", "");
  TFieldDesc* c = AddField(list, "Other", "");
  // A field compared with itself is equal but must not be marked as its own duplicate.
  EXPECT_EQ(TFieldDescs::CompareByName(a, a), 0);
  EXPECT_FALSE(a->HasDuplicateName);
  EXPECT_LT(TFieldDescs::CompareByName(a, c), 0);
  EXPECT_FALSE(c->HasDuplicateName);
  // Equal names, ignoring case, fall back to the difference in field numbers, so duplicates sort
  // in list order. The same call marks both fields as a side effect.
  EXPECT_EQ(TFieldDescs::CompareByName(b, a), 1);  // FieldNo 2 - 1
  EXPECT_TRUE(a->HasDuplicateName);
  EXPECT_TRUE(b->HasDuplicateName);
}

}  // namespace
}  // namespace kx

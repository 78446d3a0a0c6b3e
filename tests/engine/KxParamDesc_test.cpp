// Parameter descriptions: value forms, row access and its range check,
// object values and their references, and the parameter list.
#include "engine/KxParamDesc.h"

#include <gtest/gtest.h>

#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"

namespace kx {
namespace {

TEST(KxParamDesc, NewParameter) {
  TParamDesc p;
  EXPECT_TRUE(p.GetNull());
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_EQ(p.GetDataType(), 0);
  EXPECT_EQ(p.GetSubDataType(), 0);
  EXPECT_EQ(p.GetParamType(), pdUnknown);
  EXPECT_TRUE(p.GetOptionFlag());
  EXPECT_FALSE(p.GetNational());
  EXPECT_EQ(p.GetSize(), 0);
  EXPECT_TRUE(p.GetValue().IsNull());
  EXPECT_EQ(p.GetMaxStringSize(nullptr), 0);
}

TEST(KxParamDesc, ItemIndexRange) {
  TParamDesc single;
  single.SetValue(TVariant(int32_t{7}));
  EXPECT_EQ(single.GetItemPtr(0).AsInt32(), 7);
  single.GetItemPtr(0) = TVariant(int32_t{8});  // the value field itself
  EXPECT_EQ(single.GetValue().AsInt32(), 8);

  TParamDesc rows;
  rows.SetArraySize(3);
  rows.SetItemValue(2, TVariant(int32_t{42}));
  EXPECT_EQ(rows.GetItemPtr(2).AsInt32(), 42);
  EXPECT_TRUE(rows.GetItemNull(0));
  EXPECT_FALSE(rows.GetItemNull(2));

  struct Row {
    TParamDesc* Param;
    int32_t Index;
  };
  for (const Row& r : {Row{&rows, 3}, Row{&rows, -1}, Row{&single, 1}, Row{&single, -1}}) {
    SCOPED_TRACE(r.Index);
    try {
      r.Param->GetItemPtr(r.Index);
      FAIL() << "no error";
    } catch (const ERangeError& e) {
      EXPECT_STREQ(e.what(), "Array index out of range");
    }
    EXPECT_THROW(r.Param->SetItemValue(r.Index, TVariant(int32_t{1})), ERangeError);
    EXPECT_THROW(r.Param->GetItemNull(r.Index), ERangeError);
  }
}

TEST(KxParamDesc, ArraySizeChangeDropsTheRows) {
  TParamDesc p;
  p.SetArraySize(2);
  p.SetItemValue(1, TVariant::FromUtf8("x"));
  p.SetArraySize(2);
  EXPECT_EQ(p.GetItemValue(1).AsString(), "x");
  p.SetArraySize(3);
  EXPECT_TRUE(p.GetItemNull(1));
  p.SetDataType(dtString);
  p.SetItemValue(2, TVariant::FromUtf8("y"));
  p.SetDataType(dtInt32);  // a new type drops the values too
  EXPECT_TRUE(p.GetItemNull(2));
  EXPECT_EQ(p.GetArraySize(), 3);
}

TEST(KxParamDesc, VariantArrayValues) {
  TParamDesc p;
  TVariant values = TVariant::CreateArray({{0, 2}}, varVariant);
  values.SetElement(0, TVariant(int32_t{1}));
  values.SetElement(1, TVariant::Null());
  values.SetElement(2, TVariant::FromUtf8("three"));
  p.SetValue(values);
  EXPECT_EQ(p.GetArraySize(), 3);
  EXPECT_EQ(p.GetItemValue(0).AsInt32(), 1);
  EXPECT_TRUE(p.GetItemNull(1));
  EXPECT_EQ(p.GetItemValue(2).AsString(), "three");
  const TVariant back = p.GetValue();
  ASSERT_TRUE(back.IsArray());
  EXPECT_EQ(back.Bound(1).Count(), 3);
  EXPECT_EQ(back.GetElement(2).AsString(), "three");
  // A plain value makes it single again.
  p.SetValue(TVariant(int32_t{5}));
  EXPECT_EQ(p.GetArraySize(), 1);
  EXPECT_EQ(p.GetValue().AsInt32(), 5);
  p.SetNull(true);
  EXPECT_TRUE(p.GetValue().IsNull());
}

TEST(KxParamDesc, RowsByReferenceAreTheCallers) {
  std::vector<TVariant> rows{TVariant(int32_t{1}), TVariant(int32_t{2})};
  TParamDesc p;
  p.SetValueArrayRef(rows);
  EXPECT_EQ(p.GetArraySize(), 2);
  rows[1] = TVariant(int32_t{20});
  EXPECT_EQ(p.GetItemValue(1).AsInt32(), 20);
  p.SetItemValue(0, TVariant(int32_t{10}));
  EXPECT_EQ(rows[0].AsInt32(), 10);
  p.SetArraySize(1);
  EXPECT_EQ(rows.size(), 2u);  // the caller's rows stay
}

TEST(KxParamDesc, ClearAndAssign) {
  TParamDesc p;
  p.SetArraySize(4);
  p.Clear();
  EXPECT_EQ(p.GetArraySize(), 1);

  TParamDesc source;
  source.SetName("src");
  source.SetDataType(dtInt32);
  source.SetSubDataType(3);
  source.SetParamType(pdInputOutput);
  source.SetSize(20);
  source.SetOptionFlag(false);
  source.SetNational(true);
  source.SetValue(TVariant(int32_t{1}));
  TParamDesc target;
  target.SetArraySize(2);
  target.SetItemValue(1, TVariant(int32_t{99}));
  target.Assign(source);
  EXPECT_EQ(target.GetName(), "src");
  EXPECT_EQ(target.GetDataType(), dtInt32);
  EXPECT_EQ(target.GetSubDataType(), 3);
  EXPECT_EQ(target.GetParamType(), pdInputOutput);
  EXPECT_EQ(target.GetSize(), 20);
  EXPECT_FALSE(target.GetOptionFlag());
  EXPECT_TRUE(target.GetNational());
  EXPECT_EQ(target.GetArraySize(), 2);
  EXPECT_EQ(target.GetItemValue(1).AsInt32(), 99);
}

TEST(KxParamDesc, ObjectValuesHoldOneReferenceEach) {
  TSharedRef<TBlob> outside = TBlob::Create();
  outside->SetAsBytes({1, 2, 3});
  {
    TParamDesc p;
    p.SetDataType(dtBlob);
    EXPECT_TRUE(p.IsObjectDataType());
    p.SetObject(outside.Get());
    EXPECT_EQ(outside->RefCount(), 2);
    EXPECT_EQ(p.GetObject(), outside.Get());
    EXPECT_FALSE(p.GetNull());
    // Clear keeps the object but empties it.
    p.Clear();
    EXPECT_EQ(outside->GetSize(), 0u);
    p.ReleaseObjects();
    EXPECT_EQ(outside->RefCount(), 1);
    EXPECT_EQ(p.GetObject(), nullptr);

    p.SetArraySize(3);
    p.AllocObjects();
    for (int32_t i = 0; i < 3; ++i) {
      ASSERT_NE(p.GetItemObject(i), nullptr);
      EXPECT_EQ(p.GetItemObject(i)->RefCount(), 1);
    }
    p.SetItemObject(1, outside.Get());
    EXPECT_EQ(outside->RefCount(), 2);
    p.SetItemObject(1, outside.Get());  // the same object again
    EXPECT_EQ(outside->RefCount(), 2);
    p.SetArraySize(2);  // every row's object goes
    EXPECT_EQ(outside->RefCount(), 1);
    p.SetItemObject(0, outside.Get());
    EXPECT_EQ(outside->RefCount(), 2);
  }
  EXPECT_EQ(outside->RefCount(), 1);  // the destroyed parameter let go
}

TEST(KxParamDesc, ReleaseObjectsLeavesPlainValues) {
  TParamDesc p;
  p.SetDataType(dtInt32);
  EXPECT_FALSE(p.IsObjectDataType());
  p.SetValue(TVariant(int32_t{3}));
  p.ReleaseObjects();
  EXPECT_EQ(p.GetValue().AsInt32(), 3);
  p.AllocObjects();
  EXPECT_EQ(p.GetObject(), nullptr);
}

TEST(KxParamDescs, FindByNameIgnoresAsciiCase) {
  TParamDescs list;
  auto add = [&](const char* name) {
    auto p = std::make_unique<TParamDesc>();
    p->SetName(name);
    TParamDesc* raw = p.get();
    list.Add(std::unique_ptr<TKxObject>(p.release()));
    return raw;
  };
  list.Add(nullptr);
  TParamDesc* abc = add("abc");
  add("ABC");
  EXPECT_EQ(list.FindParam("ABC"), abc);
  EXPECT_EQ(list.IndexOf("aBc"), 1);
  EXPECT_EQ(list.ParamByName("abc"), abc);
  EXPECT_EQ(list.FindParam("abd"), nullptr);
  EXPECT_EQ(list.IndexOf("abd"), -1);
  try {
    list.ParamByName("missing");
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (KxAccess)");
  }
}

TEST(KxWvParamsInfo, AssignCopiesEveryField) {
  TWvParamsInfo list;
  TWvParamInfo* a = list.Add();
  TParamDesc param;
  a->OldValue = true;
  a->ParamName = "p";
  a->ParamType = pdOutput;
  a->ParamRef = &param;
  a->StartPosition = 3;
  a->EndPosition = 6;
  TWvParamInfo* b = list.Add();
  b->Assign(*a);
  EXPECT_TRUE(b->OldValue);
  EXPECT_EQ(b->ParamName, "p");
  EXPECT_EQ(b->ParamType, pdOutput);
  EXPECT_EQ(b->ParamRef, &param);
  EXPECT_EQ(b->StartPosition, 3);
  EXPECT_EQ(b->EndPosition, 6);
  EXPECT_EQ(list.Count(), 2);
}

}  // namespace
}  // namespace kx

#include "memdata/Data.h"

#include <gtest/gtest.h>

#include "DataTestUtil.h"

namespace kx {
namespace {

using testing::AddField;
using testing::LayOut;
using testing::TOneRowData;
using testing::TRecBuf;

TEST(DataLayout, MixedFieldsTakeTheirOffsetsIndicatorsAndEvenRecordSize) {
  TOneRowData data;
  TFieldDesc* i = AddField(data, "I", dtInt32);
  TFieldDesc* w = AddField(data, "W", dtWideString, 3);
  TFieldDesc* s = AddField(data, "S", dtString, 5);
  LayOut(data);
  EXPECT_EQ(i->Offset, 0);
  EXPECT_EQ(w->Offset, 4);
  EXPECT_EQ(w->DataOffset, 6);
  EXPECT_EQ(s->Offset, 14);
  EXPECT_EQ(s->DataOffset, 16);
  EXPECT_EQ(data.DataSize, 22);
  EXPECT_EQ(data.RecordSize, 26);
}

}  // namespace
}  // namespace kx

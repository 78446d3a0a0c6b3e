// Bind and define descriptors and the prefetch row cache of direct mode:
// the attributes a descriptor answers and takes (each at its own width), and
// the cache's bookkeeping of rows received ahead of the caller's requests.
// Expected counts are worked out by hand from the cache's rules (rows to ask
// for = the caller's rows + the prefetch rows - the rows still buffered).
#include "oracle/direct/OraNetParams.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "TestHex.h"
#include "oracle/call/OraCallProto.h"

using namespace kx;
using kx::test::ToHex;

namespace oranet_params_test {

// The bytes an attribute read wrote into a buffer of 0xAA bytes.
std::string WrittenHex(const uint8_t (&buffer)[8]) {
  size_t used = sizeof(buffer);
  while (used > 0 && buffer[used - 1] == 0xAA) --used;
  return ToHex(buffer, used);
}

// A define list of the given types (0: a position never defined).
TNetDefineList DefinesOf(TNetHandle* owner, std::initializer_list<uint16_t> types) {
  TNetDefineList defines;
  for (const uint16_t type : types) {
    defines.push_back(type ? std::make_unique<TNetDefine>(owner) : nullptr);
    if (type) defines.back()->DataType = type;
  }
  return defines;
}

TNetColumnList ColumnsOf(TNetHandle* owner, std::initializer_list<uint16_t> types) {
  TNetColumnList columns;
  for (const uint16_t type : types) {
    columns.push_back(std::make_unique<TNetColumnDescriptor>(owner));
    columns.back()->DataType = type;
  }
  return columns;
}

// A cache with a working row for `columns` defines and `buffered` rows
// received ahead, each cell holding one value byte.
void Buffer(TNetCursorList& cache, const TNetDefineList& defines, int32_t buffered) {
  cache.Prepare(&defines);
  for (int32_t i = 0; i < buffered; ++i)
    for (TNetCell& cell : cache.AppendRow()) {
      cell.Value = {static_cast<uint8_t>(i)};
      cell.Prefetch = std::make_unique<TNetLobPrefetch>();
    }
}

}  // namespace oranet_params_test

using namespace oranet_params_test;

TEST(OraNetParams, AttributesAreReadAtTheirWidths) {
  TNetEnvironmentHandle environment(0);
  TNetBind bind(&environment);
  bind.DataSize = 0x01020304;
  bind.DataType = 0x0160;
  bind.Precision = 0x0026;
  bind.Scale = -127;
  bind.IsNull = 1;
  bind.FsPrecision = 9;
  bind.CharsetForm = 2;
  bind.CharUsed = 1;
  bind.CharSize = 0x1FFF;
  bind.DescribedCharsetId = 873;
  bind.CharsetId = 1000;
  struct TCase {
    uint32_t Attribute;
    const char* Written;  // little-endian bytes
  };
  const TCase cases[] = {
      {kNetAttrDataSize, "04030201"}, {kNetAttrDataType, "6001"}, {kNetAttrPrecision, "2600"},
      {kNetAttrScale, "81"},          {kNetAttrIsNull, "01"},     {kNetAttrFsPrecision, "0900"},
      {kNetAttrCharsetForm, "02"},    {kNetAttrCharUsed, "0100"}, {kNetAttrCharSize, "ff1f"},
      // The described column's own set, not the one its values are asked in.
      {kNetAttrCharsetId, "6903"},
  };
  for (const TCase& c : cases) {
    uint8_t buffer[8];
    std::memset(buffer, 0xAA, sizeof(buffer));
    uint32_t size = 99;
    ASSERT_EQ(bind.GetAttr(buffer, &size, c.Attribute, nullptr), OCI_SUCCESS) << c.Attribute;
    EXPECT_EQ(WrittenHex(buffer), c.Written) << c.Attribute;
    EXPECT_EQ(size, std::strlen(c.Written) / 2) << c.Attribute;
  }

  // Without an object type, 8 and 9 fail and write nothing; others are
  // not descriptor attributes.
  for (const uint32_t attribute : {kNetAttrTypeName, kNetAttrSchemaName}) {
    void* text = reinterpret_cast<void*>(1);
    uint32_t size = 99;
    EXPECT_EQ(bind.GetAttr(&text, &size, attribute, nullptr), OCI_ERROR) << attribute;
    EXPECT_EQ(text, reinterpret_cast<void*>(1)) << attribute;
    EXPECT_EQ(size, 99u) << attribute;
  }
  uint8_t buffer[8] = {};
  EXPECT_EQ(bind.GetAttr(buffer, nullptr, kNetAttrLobPrefetchSize, nullptr), OCI_INVALID_HANDLE);
  EXPECT_EQ(bind.SetAttr(buffer, 0, kNetAttrDataType, nullptr), OCI_INVALID_HANDLE);
}

TEST(OraNetParams, NameIsTextOfTheEnvironment) {
  TNetEnvironmentHandle plain(0);
  TNetEnvironmentHandle wide(OCI_UTF16);
  struct TCase {
    TNetEnvironmentHandle* Environment;
    const char* Name;
    const char* Hex;
  };
  const TCase cases[] = {
      {&plain, "EMPNO", "454d504e4f"},
      {&wide, "caf\xC3\xA9", "630061006600e900"},
  };
  for (const TCase& c : cases) {
    TNetColumnDescriptor column(c.Environment);
    column.Name = c.Name;
    void* text = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(column.GetAttr(&text, &size, kNetAttrName, nullptr), OCI_SUCCESS) << c.Name;
    EXPECT_EQ(ToHex(static_cast<const uint8_t*>(text), size), c.Hex) << c.Name;
  }
}

TEST(OraNetParams, SettableAttributes) {
  TNetEnvironmentHandle environment(0);
  TNetDefine define(&environment);
  // The engine passes a 32-bit int with size 0; each attribute takes its
  // own width from it.
  int32_t charsetId = 1000;
  ASSERT_EQ(define.SetAttr(&charsetId, 0, kNetAttrCharsetId, nullptr), OCI_SUCCESS);
  EXPECT_EQ(define.CharsetId, 1000);
  int32_t form = 2;
  ASSERT_EQ(define.SetAttr(&form, 0, kNetAttrCharsetForm, nullptr), OCI_SUCCESS);
  EXPECT_EQ(define.CharsetForm, 2);

  // Size 0 leaves LOB prefetch as it was; a size turns it on.
  uint32_t prefetchSize = 0;
  ASSERT_EQ(define.SetAttr(&prefetchSize, 0, kNetAttrLobPrefetchSize, nullptr), OCI_SUCCESS);
  EXPECT_EQ(define.LobPrefetch, 0);
  EXPECT_EQ(define.LobPrefetchSize, 0u);
  prefetchSize = 4000;
  ASSERT_EQ(define.SetAttr(&prefetchSize, 0, kNetAttrLobPrefetchSize, nullptr), OCI_SUCCESS);
  EXPECT_EQ(define.LobPrefetch, 1);
  EXPECT_EQ(define.LobPrefetchSize, 4000u);
  prefetchSize = 0;
  ASSERT_EQ(define.SetAttr(&prefetchSize, 0, kNetAttrLobPrefetchSize, nullptr), OCI_SUCCESS);
  EXPECT_EQ(define.LobPrefetch, 1);
  uint16_t lobLength = 0;
  ASSERT_EQ(define.SetAttr(&lobLength, 0, kNetAttrLobPrefetchLength, nullptr), OCI_SUCCESS);
  EXPECT_EQ(define.LobPrefetch, 0);
  // CharsetForm reads back what was set.
  uint8_t read = 0;
  ASSERT_EQ(define.GetAttr(&read, nullptr, kNetAttrCharsetForm, nullptr), OCI_SUCCESS);
  EXPECT_EQ(read, 2);
}

TEST(OraNetParams, SkipsAndCallbacks) {
  TNetEnvironmentHandle environment(0);
  TNetBind bind(&environment);
  TNetDefine define(&environment);
  bind.SetArrayOfStruct(12, 2, 4, 14);
  define.SetArrayOfStruct(8, 6, 10, 16);
  EXPECT_EQ(bind.ValueSkip, 12u);
  EXPECT_EQ(bind.IndicatorSkip, 2u);
  EXPECT_EQ(bind.LengthSkip, 4u);
  EXPECT_EQ(bind.ReturnCodeSkip, 14u);
  EXPECT_EQ(define.ValueSkip, 8u);
  EXPECT_EQ(define.IndicatorSkip, 6u);
  EXPECT_EQ(define.LengthSkip, 10u);
  EXPECT_EQ(define.ReturnCodeSkip, 16u);
  int a = 0, b = 0, c = 0, d = 0;
  bind.SetDynamic(&a, &b, &c, &d);
  EXPECT_EQ(bind.InContext, &a);
  EXPECT_EQ(bind.InCallback, &b);
  EXPECT_EQ(bind.OutContext, &c);
  EXPECT_EQ(bind.OutCallback, &d);
  define.SetDynamic(&a, &b);
  EXPECT_EQ(define.OutContext, &a);
  EXPECT_EQ(define.OutCallback, &b);
  EXPECT_EQ(define.InCallback, nullptr);
}

TEST(OraNetParams, CacheStartsEmpty) {
  TNetEnvironmentHandle environment(0);
  TNetCursorList cache;
  EXPECT_EQ(cache.RowCount(), 0);
  EXPECT_EQ(cache.PrefetchRows, 0);
  EXPECT_EQ(cache.FirstRow, 1);
  EXPECT_EQ(cache.LastRow, 0);
  EXPECT_EQ(cache.LastStatus, 0);
  EXPECT_FALSE(cache.PrefetchAllowed);
  EXPECT_TRUE(cache.DefineTypesDiffer);
  EXPECT_FALSE(cache.HasBufferedRows());

  // Prepare makes the working row once, with a cell per define.
  const TNetDefineList defines = DefinesOf(&environment, {2, 1, 0});
  cache.PrefetchRows = 3;
  cache.Prepare(&defines);
  ASSERT_EQ(cache.RowCount(), 1);
  EXPECT_EQ(cache.ColumnCount, 3);
  EXPECT_EQ(cache.WorkingRow().size(), 3u);
  EXPECT_TRUE(cache.PrefetchAllowed);
  const TNetDefineList more = DefinesOf(&environment, {2, 1, 2, 2});
  cache.Prepare(&more);
  EXPECT_EQ(cache.ColumnCount, 3);
  EXPECT_EQ(cache.WorkingRow().size(), 3u);
  cache.Prepare(nullptr);
  EXPECT_EQ(cache.RowCount(), 1);

  // Without defines there is nothing to fetch ahead into.
  TNetCursorList bare;
  bare.PrefetchRows = 3;
  bare.Prepare(nullptr);
  EXPECT_EQ(bare.ColumnCount, 0);
  EXPECT_FALSE(bare.PrefetchAllowed);
}

TEST(OraNetParams, DefineTypesAgainstColumns) {
  TNetEnvironmentHandle e(0);
  struct TCase {
    const char* Label;
    TNetDefineList Defines;
    TNetColumnList Columns;
    bool Differ;
  };
  TCase cases[] = {
      {"3 defines, 4 columns", DefinesOf(&e, {1, 2, 2}), ColumnsOf(&e, {1, 2, 2, 2}), true},
      {"CHAR over ROWID", DefinesOf(&e, {96}), ColumnsOf(&e, {11}), false},
      {"CHAR over NUMBER", DefinesOf(&e, {96}), ColumnsOf(&e, {2}), true},
      {"VARCHAR2 over CHAR", DefinesOf(&e, {1, 5, 97}), ColumnsOf(&e, {96, 1, 5}), false},
      {"STRING over DATE", DefinesOf(&e, {2, 5}), ColumnsOf(&e, {2, 12}), true},
      // A number or date buffer over text: only the server converts into it.
      {"NUMBER over VARCHAR2", DefinesOf(&e, {2}), ColumnsOf(&e, {1}), true},
      {"INTEGER over CHAR", DefinesOf(&e, {1, 3}), ColumnsOf(&e, {1, 96}), true},
      {"BINARY_DOUBLE over VARCHAR2", DefinesOf(&e, {22}), ColumnsOf(&e, {1}), true},
      {"DATE over VARCHAR2", DefinesOf(&e, {12}), ColumnsOf(&e, {1}), true},
      {"TIMESTAMP over CHAR", DefinesOf(&e, {187}), ColumnsOf(&e, {96}), true},
      {"NUMBER and DATE over their own types", DefinesOf(&e, {3, 12}), ColumnsOf(&e, {2, 12}), false},
      {"RAW over VARCHAR2", DefinesOf(&e, {23}), ColumnsOf(&e, {1}), false},
      {"an undefined position", DefinesOf(&e, {0, 1}), ColumnsOf(&e, {2, 1}), false},
      {"no defines, no columns", DefinesOf(&e, {}), ColumnsOf(&e, {}), false},
  };
  for (TCase& c : cases) {
    TNetCursorList cache;
    EXPECT_EQ(cache.CheckDefineTypes(&c.Defines, &c.Columns), c.Differ) << c.Label;
    EXPECT_EQ(cache.DefineTypesDiffer, c.Differ) << c.Label;
  }
  TNetCursorList cache;
  const TNetDefineList defines = DefinesOf(&e, {96});
  const TNetColumnList rowid = ColumnsOf(&e, {11});
  const TNetColumnList number = ColumnsOf(&e, {2});
  EXPECT_TRUE(cache.CheckDefineTypes(nullptr, &rowid));
  EXPECT_TRUE(cache.CheckDefineTypes(&defines, nullptr));
  // Once the working row exists the answer is kept.
  EXPECT_FALSE(cache.DefineTypesDifferNow(&defines, &rowid));
  cache.Prepare(&defines);
  EXPECT_FALSE(cache.DefineTypesDifferNow(&defines, &number));
  cache.Reset();
  EXPECT_TRUE(cache.DefineTypesDiffer);
  EXPECT_TRUE(cache.DefineTypesDifferNow(&defines, &number));
}

TEST(OraNetParams, RowsToRequest) {
  TNetEnvironmentHandle e(0);
  const TNetDefineList plain = DefinesOf(&e, {2, 1});
  const TNetDefineList withLong = DefinesOf(&e, {2, 8});
  const TNetDefineList withLongRaw = DefinesOf(&e, {24});
  const TNetColumnList columns2 = ColumnsOf(&e, {2, 1});
  const TNetColumnList columns1 = ColumnsOf(&e, {24});
  struct TCase {
    const char* Label;
    const TNetDefineList* Defines;
    const TNetColumnList* Columns;
    int32_t PrefetchRows;
    int32_t Buffered;
    int32_t Count;
    int32_t Expected;
  };
  const TCase cases[] = {
      {"no prefetch", &plain, &columns2, 0, 0, 7, 7},
      {"LONG define", &withLong, &columns2, 10, 0, 7, 7},
      {"LONG RAW define", &withLongRaw, &columns1, 10, 0, 7, 7},
      {"empty cache", &plain, &columns2, 10, 0, 1, 11},
      {"4 rows buffered", &plain, &columns2, 10, 4, 1, 7},
      {"10 rows buffered", &plain, &columns2, 10, 10, 20, 20},
      // The rows asked for never pass what the count holds.
      {"largest prefetch", &plain, &columns2, INT32_MAX, 0, 1, INT32_MAX},
      {"largest count and prefetch", &plain, &columns2, INT32_MAX, 0, INT32_MAX, INT32_MAX},
      // A prefetch count above INT32_MAX as the caller's unsigned value
      // arrives negative: no prefetch, rather than a negative request.
      {"negative prefetch", &plain, &columns2, -1, 0, 5, 5},
      {"most negative prefetch", &plain, &columns2, INT32_MIN, 0, 5, 5},
  };
  for (const TCase& c : cases) {
    TNetCursorList cache;
    cache.PrefetchRows = c.PrefetchRows;
    cache.CheckDefineTypes(c.Defines, c.Columns);
    Buffer(cache, *c.Defines, c.Buffered);
    EXPECT_EQ(cache.RowsToRequest(c.Count), c.Expected) << c.Label;
  }
  // Defines that differ from the columns forbid fetching ahead.
  TNetCursorList cache;
  cache.PrefetchRows = 10;
  const TNetDefineList chars = DefinesOf(&e, {96, 96});
  cache.CheckDefineTypes(&chars, &columns2);
  cache.Prepare(&chars);
  EXPECT_TRUE(cache.PrefetchAllowed);
  EXPECT_EQ(cache.RowsToRequest(3), 3);
}

TEST(OraNetParams, BufferedRowsAreHandedOutAndReused) {
  TNetEnvironmentHandle e(0);
  const TNetDefineList defines = DefinesOf(&e, {2, 1});
  TNetCursorList cache;
  cache.PrefetchRows = 2;
  Buffer(cache, defines, 5);
  EXPECT_EQ(cache.RowCount(), 6);
  EXPECT_EQ(cache.LastRow, 5);
  EXPECT_TRUE(cache.HasBufferedRows());
  EXPECT_TRUE(cache.HasRows(5));
  EXPECT_FALSE(cache.HasRows(6));
  // The server's count of 105 rows holds the 5 not yet handed out.
  EXPECT_EQ(cache.AdjustRowCount(105), 100);

  cache.Consume(2);
  EXPECT_EQ(cache.FirstRow, 3);
  EXPECT_EQ(cache.LastRow, 5);
  for (int32_t row = 1; row <= 2; ++row)
    for (const TNetCell& cell : cache.Row(row)) {
      EXPECT_TRUE(cell.Value.empty()) << row;
      EXPECT_EQ(cell.Prefetch, nullptr) << row;
    }
  EXPECT_EQ(cache.Row(3)[0].Value, TBytes{2});
  EXPECT_NE(cache.Row(3)[0].Prefetch, nullptr);
  EXPECT_TRUE(cache.HasRows(3));
  EXPECT_FALSE(cache.HasRows(4));
  EXPECT_EQ(cache.AdjustRowCount(105), 102);
  cache.LastStatus = 100;
  EXPECT_TRUE(cache.HasRows(4));

  // Draining returns the cache to its working row and keeps one buffer per
  // prefetched row.
  cache.Consume(5);
  EXPECT_EQ(cache.FirstRow, 1);
  EXPECT_EQ(cache.LastRow, 0);
  EXPECT_FALSE(cache.HasBufferedRows());
  EXPECT_EQ(cache.RowCount(), 3);
  for (int32_t row = 1; row < cache.RowCount(); ++row)
    for (const TNetCell& cell : cache.Row(row)) EXPECT_TRUE(cell.Value.empty()) << row;
  // The kept buffers are used again.
  EXPECT_EQ(&cache.AppendRow(), &cache.Row(1));
  EXPECT_EQ(cache.RowCount(), 3);

  // Consuming past what was buffered, or with nothing buffered, is safe.
  cache.Consume(50);
  EXPECT_EQ(cache.LastRow, 0);
  TNetCursorList empty;
  empty.Consume(3);
  EXPECT_EQ(empty.RowCount(), 0);

  cache.Clear();
  EXPECT_EQ(cache.RowCount(), 0);
  EXPECT_EQ(cache.LastStatus, 0);
  EXPECT_TRUE(cache.PrefetchAllowed);
  cache.Reset();
  EXPECT_FALSE(cache.PrefetchAllowed);
}

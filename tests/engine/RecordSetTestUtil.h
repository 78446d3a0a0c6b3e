// Helpers of the record-set tests: error texts, a numbered test table,
// field values as text and a check of the row list's links and numbers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SQLiteRecordSet.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxRecordSet.h"

namespace kx::rs_test {

using sqlite_test::TRecordSetSetup;

inline std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

// t(id INTEGER, v VARCHAR(10)) with rows 1 .. n: (i, 'r' || i).
inline void MakeRows(TRecordSetSetup& s, int32_t n) {
  s.Database.Exec("CREATE TABLE t(id INTEGER, v VARCHAR(10))");
  if (n > 0)
    s.Database.Exec("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + IntToStr(n) +
                    ") INSERT INTO t SELECT i, 'r' || i FROM c");
}

inline std::string FieldText(TKxRecordSet& rs, const std::string& name, PItemHeader item) {
  TVariant v;
  rs.GetFieldAsVariant(rs.FieldByName(name), TBlockManager::GetRecordBuffer(item), v);
  return v.IsNull() ? "NULL" : v.AsString();
}

// Walks the list: links both ways, used tags, Order 1, 2, ... and the
// count; answers "id:v" of every row.
inline std::vector<std::string> CheckedRows(TKxRecordSet& rs) {
  std::vector<std::string> rows;
  PItemHeader prev = nullptr;
  int32_t order = rs.GetFirstItem() ? rs.GetFirstItem()->Order : 1;
  for (PItemHeader i = rs.GetFirstItem(); i; i = i->Next) {
    EXPECT_EQ(i->Prev, prev) << "row " << rows.size();
    EXPECT_EQ(i->Flag, ItemFlagUsed) << "row " << rows.size();
    EXPECT_EQ(i->Order, order++) << "row " << rows.size();
    rows.push_back(FieldText(rs, "id", i) + ":" + FieldText(rs, "v", i));
    prev = i;
  }
  EXPECT_EQ(rs.GetLastItem(), prev);
  return rows;
}

inline std::vector<std::string> ExpectedRows(int32_t from, int32_t to) {
  std::vector<std::string> rows;
  for (int32_t i = from; i <= to; ++i) rows.push_back(IntToStr(i) + ":r" + IntToStr(i));
  return rows;
}

inline int32_t BlockCount(TKxRecordSet& rs) {
  int32_t n = 0;
  for (PBlockHeader b = rs.BlockManager->FirstBlock; b; b = b->Next) ++n;
  return n;
}

// Reads forward to the end; the id of every row reached.
inline std::vector<std::string> WalkIds(TKxRecordSet& rs) {
  std::vector<std::string> ids;
  for (rs.GetNextRecord(nullptr); !rs.GetEof(); rs.GetNextRecord(nullptr))
    ids.push_back(FieldText(rs, "id", rs.GetCurrentItem()));
  return ids;
}

}  // namespace kx::rs_test

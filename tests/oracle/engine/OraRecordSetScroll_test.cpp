// Scrollable cursors and the row-by-row fetch of the Oracle record set,
// against the test server in each home: one-row fetches of the command in
// every orientation (and the error of a scroll on a cursor that does not
// scroll), the record set's window moved first, next, prior, last, to a
// bookmarked row and by relative steps, a window that never holds more
// than FetchRows rows, fetch-all of a scrollable cursor, reopen and close
// with rows pending, and LONG and LONG RAW values of 1 MiB read in pieces
// by the block fetch and row by row.
//
// Expected rows are worked by hand from the documented meaning of each
// move over "select level" rows 1..n (row k holds k); piece sizes from
// the blob's piece size 65502: 1 MiB = 16 x 65502 + 544.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OraCommandTestSupport.h"
#include "OraSessionTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {
namespace {

using oraenginetest::THome;
using oraenginetest::TOraRecordSetServerTest;

// Fetch orientations of the call interface.
constexpr uint16_t kCurrent = 1;
constexpr uint16_t kNext = 2;
constexpr uint16_t kFirst = 4;
constexpr uint16_t kLast = 8;
constexpr uint16_t kPrior = 16;
constexpr uint16_t kAbsolute = 32;
constexpr uint16_t kRelative = 64;
constexpr int32_t kNoData = 100;

class OraRecordSetScrollTest : public TOraRecordSetServerTest {
 protected:
  // A record set over sql, its cursor scrollable, FetchAll off unless asked.
  TOCIRecordSet& NewSet(const std::string& sql, int32_t fetchRows, bool fetchAll = false) {
    TOCIRecordSet& set = TOraRecordSetServerTest::NewSet(sql, fetchAll);
    set.SetProp(prpFetchRows, TVariant(fetchRows));
    set.GetCommand()->SetProp(prpScrollable, TVariant(true));
    return set;
  }
  // Column 1 of the current record; 0 at Bof or Eof.
  static int32_t Current(TOCIRecordSet& set) {
    if (!set.CurrentItem) return 0;
    TVariant value;
    set.GetFieldAsVariant(set.Fields->Items(0), TBlockManager::GetRecordBuffer(set.CurrentItem), value);
    return value.AsInt32();
  }
  // The row numbers the window holds, first to last.
  static std::vector<int32_t> Window(TOCIRecordSet& set) {
    std::vector<int32_t> rows;
    for (PItemHeader item = set.FirstItem; item; item = item->Next) rows.push_back(item->Order);
    return rows;
  }
  int ScrollFetches(const std::string& orientation) const {
    int count = 0;
    std::istringstream lines(Server->Log());
    for (std::string line; std::getline(lines, line);)
      if (tnsserver::IsEventLine(line, "scroll") && line.find(" orientation=" + orientation + " ") != std::string::npos)
        ++count;
    return count;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraRecordSetScrollTest,
                         ::testing::Values(THome::Direct, THome::Client19, THome::Client92),
                         oraenginetest::HomeName);

TEST_P(OraRecordSetScrollTest, CommandFetchesOneRowInEveryOrientation) {
  // Ten rows; each move from the current row c: next c + 1, prior c - 1,
  // current c, first 1, last 10, absolute k, relative c + k.  A move off
  // either end brings no row and leaves the cursor before the first or
  // after the last row, where next and prior read on.
  TOCICommand command;
  command.SetConnection(Connection.get());
  command.SetSQL("select level from dual connect by level <= 10");
  command.SetProp(prpScrollable, TVariant(true));
  command.Prepare();
  command.Execute();
  oraenginetest::TIntegerDefine column;
  const struct {
    uint16_t Orientation;
    int32_t Offset;
    int32_t Row;  // 0: no row
  } moves[] = {
      {kNext, 0, 1},       {kNext, 0, 2},     {kLast, 0, 10},     {kPrior, 0, 9},     {kAbsolute, 4, 4},
      {kRelative, 5, 9},   {kRelative, -7, 2}, {kCurrent, 0, 2},  {kFirst, 0, 1},     {kPrior, 0, 0},
      {kNext, 0, 1},       {kAbsolute, 11, 0}, {kPrior, 0, 10},   {kRelative, 1, 0},  {kAbsolute, 0, 0},
      {kAbsolute, 10, 10}, {kNext, 0, 0},
  };
  int step = 0;
  for (const auto& move : moves) {
    SCOPED_TRACE(++step);
    column.On(command);
    column.Value = -1;
    const int32_t status = command.FetchPiece(move.Orientation, move.Offset);
    if (move.Row == 0) {
      EXPECT_EQ(status, kNoData);
      continue;
    }
    ASSERT_EQ(status, 0);
    EXPECT_EQ(column.Value, move.Row);
    EXPECT_EQ(command.FetchedRows(), move.Row);
  }
  // Still open for more: the cursor does not end at either end.
  EXPECT_EQ(command.GetCursorState(), csFetching);
  command.Unprepare();

  // A cursor that does not scroll takes next only.
  TOCICommand plain;
  plain.SetConnection(Connection.get());
  plain.SetSQL("select level from dual connect by level <= 3");
  plain.Prepare();
  plain.Execute();
  column.On(plain);
  try {
    plain.FetchPiece(kLast, 0);
    ADD_FAILURE() << "fetched";
  } catch (const EOraError& e) {
    EXPECT_EQ(e.ErrorCode, 24391);
  }
  plain.Unprepare();
}

TEST_P(OraRecordSetScrollTest, WindowMovesBothWays) {
  // Ten rows through a window of FetchRows 3.
  TOCIRecordSet& set = NewSet("select level n from dual connect by level <= 10", 3);
  set.Open();
  EXPECT_TRUE(set.RowByRowFetch);
  const auto next = [&] { set.GetNextRecord(nullptr); };
  const auto prior = [&] { set.GetPriorRecord(nullptr); };
  const auto first = [&] {
    set.SetToBegin();
    next();
  };
  const auto last = [&] {
    set.SetToEnd();
    prior();
  };
  const auto absolute = [&](int32_t row) {
    TRecBookmark mark;
    mark.Order = row;
    set.SetToBookmark(&mark);
  };
  const auto relative = [&](int32_t rows) {
    for (int32_t i = 0; i < rows; ++i) next();
    for (int32_t i = 0; i > rows; --i) prior();
  };
  const struct {
    const char* Label;
    std::function<void()> Move;
    int32_t Row;
    std::vector<int32_t> Window;
  } moves[] = {
      {"first", first, 1, {1}},
      {"next", next, 2, {1, 2}},
      {"relative 3", [&] { relative(3); }, 5, {3, 4, 5}},
      {"prior", prior, 4, {3, 4, 5}},
      {"relative -2", [&] { relative(-2); }, 2, {2, 3, 4}},
      {"last", last, 10, {10}},
      {"prior after last", prior, 9, {9, 10}},
      {"absolute 6", [&] { absolute(6); }, 6, {6}},
      {"relative 2", [&] { relative(2); }, 8, {6, 7, 8}},
      {"absolute 7, held", [&] { absolute(7); }, 7, {6, 7, 8}},
      {"first again", first, 1, {1}},
      {"prior of the first", prior, 0, {1}},
      {"relative 5", [&] { relative(5); }, 5, {3, 4, 5}},
      {"begin, end, prior", [&] {
         set.SetToBegin();
         set.SetToEnd();
         prior();
       }, 10, {10}},
  };
  // Past the end before the end is known: no row, and no row count made
  // up from the row asked for.
  absolute(15);
  EXPECT_TRUE(set.GetEof());
  EXPECT_EQ(set.GetRecordCount(), 0);
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Label);
    move.Move();
    EXPECT_EQ(Current(set), move.Row);
    if (move.Row > 0) {
      EXPECT_EQ(set.CurrentItem->Order, move.Row);
    }
    EXPECT_EQ(Window(set), move.Window);
  }
  // The last row was asked for once: the rows of the result are known.
  EXPECT_EQ(set.GetRecordCount(), 10);
  set.SetToEnd();
  next();
  EXPECT_TRUE(set.GetEof());
  // The rows before the window came from the server by their numbers.
  EXPECT_GE(ScrollFetches("0x20"), 3);
  EXPECT_GE(ScrollFetches("0x8"), 1);
  set.Close();
}

TEST_P(OraRecordSetScrollTest, TheWindowHoldsAtMostFetchRowsItems) {
  // Forward to the end and back to the start: never more than FetchRows
  // items (one when UniDirectional), every row seen once each way.
  for (bool uniDirectional : {false, true}) {
    SCOPED_TRACE(uniDirectional);
    TOCIRecordSet& set = NewSet("select level n from dual connect by level <= 25", 4);
    set.SetProp(prpUniDirectional, TVariant(uniDirectional));
    set.Open();
    const size_t limit = uniDirectional ? 1 : 4;
    std::vector<int32_t> forward;
    for (set.GetNextRecord(nullptr); !set.GetEof(); set.GetNextRecord(nullptr)) {
      forward.push_back(Current(set));
      EXPECT_LE(Window(set).size(), limit);
    }
    std::vector<int32_t> expected;
    for (int32_t i = 1; i <= 25; ++i) expected.push_back(i);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(set.GetRecordCount(), 25);
    if (!uniDirectional) {
      std::vector<int32_t> backward;
      for (set.GetPriorRecord(nullptr); !set.GetBof(); set.GetPriorRecord(nullptr)) {
        backward.insert(backward.begin(), Current(set));
        EXPECT_LE(Window(set).size(), limit);
      }
      EXPECT_EQ(backward, expected);
    }
    set.Close();
  }
}

TEST_P(OraRecordSetScrollTest, ACursorMadeScrollableAfterExecuteIsReadByBlocks) {
  // A command executes a scrollable query of ten rows; a record set with
  // FetchRows 4 reads that cursor, executed (for it) as a plain one, and
  // the cursor is made scrollable afterwards: rows then come by blocks of
  // four, the window holds two blocks at most and moves a block at a time.
  // Each window worked by hand: forward reads continue after the window
  // (row after its last), backward reads take the up to four rows before
  // it, the block at the far end goes when a third would come.
  std::vector<std::unique_ptr<TOCICommand>> sources;
  const auto openOverScrollable = [&](bool switchOn = true) -> TOCIRecordSet& {
    auto& source = *sources.emplace_back(std::make_unique<TOCICommand>());
    source.SetConnection(Connection.get());
    source.SetSQL("select level n from dual connect by level <= 10");
    source.SetProp(prpScrollable, TVariant(true));
    source.Prepare();
    source.Execute();
    source.OwnCursor()->Scrollable = false;
    TOCIRecordSet& made = TOraRecordSetServerTest::NewSet("", false);
    made.SetProp(prpFetchRows, TVariant(int32_t{4}));
    made.GetCommand()->SetCursor(source.OwnCursor());
    made.Open();
    if (switchOn) made.GetCommand()->SetProp(prpScrollable, TVariant(true));
    EXPECT_FALSE(made.RowByRowFetch);
    return made;
  };
  TOCIRecordSet& set = openOverScrollable();
  const auto next = [&] { set.GetNextRecord(nullptr); };
  const auto prior = [&] { set.GetPriorRecord(nullptr); };
  const auto relative = [&](int32_t rows) {
    for (int32_t i = 0; i < rows; ++i) next();
    for (int32_t i = 0; i > rows; --i) prior();
  };
  const auto absolute = [&](int32_t row) {
    TRecBookmark mark;
    mark.Order = row;
    set.SetToBookmark(&mark);
  };
  const auto blocks = [&] {
    int32_t count = 0;
    for (PBlockHeader block = set.BlockManager->FirstBlock; block; block = block->Next) ++count;
    return count;
  };
  using TRows = std::vector<int32_t>;
  const struct {
    const char* Label;
    std::function<void()> Move;
    int32_t Row;  // 0: Bof or Eof
    TRows Window;
    int32_t Count;  // RecordCount after the move
  } moves[] = {
      {"first", [&] { set.SetToBegin(); next(); }, 1, {1, 2, 3, 4}, 4},
      {"relative 4", [&] { relative(4); }, 5, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
      {"relative 4 to the end", [&] { relative(4); }, 9, {5, 6, 7, 8, 9, 10}, 10},
      {"prior", prior, 8, {5, 6, 7, 8, 9, 10}, 10},
      {"relative -4", [&] { relative(-4); }, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 10},
      {"last", [&] { set.SetToEnd(); prior(); }, 10, {7, 8, 9, 10}, 10},
      {"prior after last", prior, 9, {7, 8, 9, 10}, 10},
      {"absolute 2", [&] { absolute(2); }, 2, {2, 3, 4, 5}, 10},
      {"prior reads one row", prior, 1, {1, 2, 3, 4, 5}, 10},
      {"prior of the first", prior, 0, {1, 2, 3, 4, 5}, 10},
      {"first again", [&] { set.SetToBegin(); next(); }, 1, {1, 2, 3, 4, 5}, 10},
      {"relative 5", [&] { relative(5); }, 6, {2, 3, 4, 5, 6, 7, 8, 9}, 10},
      {"relative 4", [&] { relative(4); }, 10, {6, 7, 8, 9, 10}, 10},
      {"next off the end", next, 0, {6, 7, 8, 9, 10}, 10},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Label);
    move.Move();
    EXPECT_EQ(Current(set), move.Row);
    if (move.Row > 0) {
      EXPECT_EQ(set.CurrentItem->Order, move.Row);
    }
    EXPECT_EQ(Window(set), move.Window);
    EXPECT_LE(blocks(), 2);
    EXPECT_EQ(set.GetRecordCount(), move.Count);
  }
  EXPECT_TRUE(set.GetEof());
  // Reads before the window and after a backward read name their rows;
  // the end was asked for once.
  EXPECT_GE(ScrollFetches("0x20"), 4);
  EXPECT_GE(ScrollFetches("0x8"), 1);

  set.Close();

  // Fetch-all reads the last row and the block before it.
  TOCIRecordSet& all = openOverScrollable();
  all.FetchAll();
  EXPECT_EQ(Window(all), TRows({7, 8, 9, 10}));
  EXPECT_EQ(all.GetRecordCount(), 10);
  all.Close();

  // Made scrollable after a plain read of the first block: the window goes
  // on from the rows held.
  TOCIRecordSet& late = openOverScrollable(false);
  late.GetNextRecord(nullptr);
  EXPECT_EQ(Window(late), TRows({1, 2, 3, 4}));
  late.GetCommand()->SetProp(prpScrollable, TVariant(true));
  for (int32_t i = 0; i < 8; ++i) late.GetNextRecord(nullptr);
  EXPECT_EQ(Current(late), 9);
  EXPECT_EQ(Window(late), TRows({5, 6, 7, 8, 9, 10}));
  for (int32_t i = 0; i < 5; ++i) late.GetPriorRecord(nullptr);
  EXPECT_EQ(Current(late), 4);
  EXPECT_EQ(Window(late), TRows({1, 2, 3, 4, 5, 6, 7, 8}));
  late.Close();
}

TEST_P(OraRecordSetScrollTest, ACursorTheServerDoesNotScrollRefusesReadsBeforeTheWindow) {
  // Executed as a plain cursor and marked scrollable afterwards: reads
  // after the window go on, a read before it names a row and the server
  // refuses it (ORA-24391).  The window keeps the rows it has and no link
  // into the block it let go.
  TOCICommand source;
  source.SetConnection(Connection.get());
  source.SetSQL("select level n from dual connect by level <= 10");
  source.Prepare();
  source.Execute();
  TOCIRecordSet& set = TOraRecordSetServerTest::NewSet("", false);
  set.SetProp(prpFetchRows, TVariant(int32_t{4}));
  set.GetCommand()->SetCursor(source.OwnCursor());
  set.Open();
  set.GetCommand()->SetProp(prpScrollable, TVariant(true));
  for (int32_t i = 0; i < 9; ++i) set.GetNextRecord(nullptr);
  EXPECT_EQ(Current(set), 9);
  EXPECT_EQ(Window(set), std::vector<int32_t>({5, 6, 7, 8, 9, 10}));
  for (int32_t i = 0; i < 4; ++i) set.GetPriorRecord(nullptr);
  EXPECT_EQ(Current(set), 5);
  const oraenginetest::TOutcome outcome = oraenginetest::OutcomeOf([&] { set.GetPriorRecord(nullptr); });
  EXPECT_EQ(outcome.Code, 24391) << outcome.Message;
  // The far block went before the read; the failed call ended the cursor:
  // the current row stays, the rows held after it are read, no more come.
  EXPECT_EQ(Window(set), std::vector<int32_t>({5, 6, 7, 8}));
  EXPECT_EQ(Current(set), 5);
  std::vector<int32_t> rest;
  for (set.GetNextRecord(nullptr); !set.GetEof(); set.GetNextRecord(nullptr)) rest.push_back(Current(set));
  EXPECT_EQ(rest, std::vector<int32_t>({6, 7, 8}));
  set.Close();
}

TEST_P(OraRecordSetScrollTest, FetchAllAndEmptyResults) {
  // Fetch-all of a scrollable cursor reads the last row only; an empty
  // result has no last row and no rows either way.
  TOCIRecordSet& set = NewSet("select level n from dual connect by level <= 7", 5, true);
  set.Open();
  EXPECT_EQ(Window(set), std::vector<int32_t>({7}));
  EXPECT_EQ(set.GetRecordCount(), 7);
  // The window already ends at the last row: the end keeps it.
  set.SetToEnd();
  EXPECT_EQ(Window(set), std::vector<int32_t>({7}));
  set.GetPriorRecord(nullptr);
  EXPECT_EQ(Current(set), 7);
  set.GetPriorRecord(nullptr);
  EXPECT_EQ(Current(set), 6);
  set.Close();

  // Every column as text: the server sends text for the number column
  // when asked to.
  TOCIRecordSet& text = NewSet("select level n from dual connect by level <= 7", 5, true);
  text.SetProp(prpFieldsAsString, TVariant(true));
  text.Open();
  EXPECT_EQ(text.Fields->Items(0)->DataType, dtString);
  text.SetToEnd();
  text.GetPriorRecord(nullptr);
  text.GetPriorRecord(nullptr);
  EXPECT_EQ(Current(text), 6);
  text.Close();

  TOCIRecordSet& empty = NewSet("select 1 n from dual where 1 = 0", 5);
  empty.Open();
  empty.SetToEnd();
  EXPECT_EQ(empty.GetRecordCount(), 0);
  empty.GetPriorRecord(nullptr);
  EXPECT_TRUE(empty.GetBof());
  empty.SetToBegin();
  empty.GetNextRecord(nullptr);
  EXPECT_TRUE(empty.GetEof());
  empty.Close();
}

TEST_P(OraRecordSetScrollTest, CloseWithRowsPendingThenReopen) {
  TOCIRecordSet& set = NewSet("select level n from dual connect by level <= 50", 3);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    set.Open();
    set.GetNextRecord(nullptr);
    set.GetNextRecord(nullptr);
    EXPECT_EQ(Current(set), 2);
    set.SetToEnd();
    set.GetPriorRecord(nullptr);
    EXPECT_EQ(Current(set), 50);
    set.Close();
    EXPECT_FALSE(set.Active);
    EXPECT_EQ(set.FirstItem, nullptr);
  }
  set.Open();
  set.GetNextRecord(nullptr);
  EXPECT_EQ(Current(set), 1);
  EXPECT_EQ(Window(set), std::vector<int32_t>({1}));
  set.Close();
}

TEST_P(OraRecordSetScrollTest, LongAndLongRawOfOneMebibyteArriveInPieces) {
  // 1 MiB of LONG text and of LONG RAW bytes in each of two rows, read by
  // the block fetch and row by row from a scrollable cursor, backward too:
  // every byte back, in pieces of 65502 with the last shrunk to 544.
  constexpr size_t kSize = 1 << 20;
  std::string text(kSize, ' ');
  for (size_t i = 0; i < kSize; ++i) text[i] = static_cast<char>('a' + i % 26);
  std::string bytes(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  const std::string t = Table("rs_scroll_long");
  const std::string tr = Table("rs_scroll_lraw");
  Recreate(t, "id number(9), l long");
  Recreate(tr, "id number(9), r long raw");
  for (int id : {1, 2}) {
    const struct {
      const std::string* Table;
      uint16_t DataType;
      const std::string* Value;
    } inserts[] = {{&t, dtMemo, &text}, {&tr, dtBlob, &bytes}};
    for (const auto& insert : inserts) {
      TOCICommand command;
      command.SetConnection(Connection.get());
      command.SetSQL("insert into " + *insert.Table + " values (" + std::to_string(id) + ", :v)");
      auto& v = static_cast<TOraParamDesc&>(*command.Params().GetItem(0));
      v.SetDataType(insert.DataType);
      v.SetParamType(pdInput);
      v.AllocBuffer();
      v.GetAsBlob()->SetAsString(*insert.Value);
      command.Execute();
    }
  }
  std::vector<int32_t> pieces(16, 65502);
  pieces.push_back(544);
  const struct {
    std::string Sql;
    const std::string* Value;
  } columns[] = {{"select l, id from " + t + " order by id", &text},
                 {"select r, id from " + tr + " order by id", &bytes}};
  for (const auto& column : columns) {
    for (bool scrollable : {false, true}) {
      SCOPED_TRACE(column.Sql + (scrollable ? " scrolled" : " in blocks"));
      TOCIRecordSet& set = NewSet(column.Sql, 25, !scrollable);
      set.GetCommand()->SetProp(prpScrollable, TVariant(scrollable));
      set.Open();
      std::vector<PItemHeader> seen;
      if (scrollable) {
        // Second row, then back to the first, which comes again.
        set.GetNextRecord(nullptr);
        set.GetNextRecord(nullptr);
        seen.push_back(set.CurrentItem);
        set.SetToBegin();
        set.GetNextRecord(nullptr);
        seen.push_back(set.CurrentItem);
      } else {
        for (PItemHeader item = set.FirstItem; item; item = item->Next) seen.push_back(item);
      }
      ASSERT_EQ(seen.size(), 2u);
      for (PItemHeader item : seen) {
        TBlob* blob = set.GetBlob(set.Fields->Items(0), TBlockManager::GetRecordBuffer(item));
        EXPECT_TRUE(blob->GetAsString() == *column.Value);
        std::vector<int32_t> sizes;
        for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next) sizes.push_back(piece->Size);
        EXPECT_EQ(sizes, pieces);
      }
      set.Close();
    }
  }
  Run("drop table " + t);
  Run("drop table " + tr);
}

TEST_P(OraRecordSetScrollTest, LobColumnsScrollWithTheirRows) {
  // A CLOB and a BLOB column read row by row, backward from the end: each
  // record's LOBs hold its own row's values.
  const std::string t = Table("rs_scroll_lob");
  Recreate(t, "id number(9), c clob, b blob");
  for (int id = 1; id <= 4; ++id)
    Run("insert into " + t + " values (" + std::to_string(id) + ", 'text " + std::to_string(id) +
        "', hextoraw('0" + std::to_string(id) + "FF'))");
  TOCIRecordSet& set = NewSet("select id, c, b from " + t + " order by id", 2);
  set.Open();
  set.SetToEnd();
  for (int id = 4; id >= 1; --id) {
    SCOPED_TRACE(id);
    set.GetPriorRecord(nullptr);
    ASSERT_EQ(Current(set), id);
    uint8_t* record = TBlockManager::GetRecordBuffer(set.CurrentItem);
    EXPECT_EQ(set.GetBlob(set.FieldByName("C"), record)->GetAsString(), "text " + std::to_string(id));
    const std::string bytes = set.GetBlob(set.FieldByName("B"), record)->GetAsString();
    EXPECT_EQ(bytes, std::string({static_cast<char>(id), '\xFF'}));
  }
  set.Close();
  Run("drop table " + t);
}

}  // namespace
}  // namespace kx

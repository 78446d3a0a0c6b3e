// Fetching: the rows of the open result (read whole when the statement
// ran) become tuples; scrolling moves the reading position; row counts.
//
// The rows are the record set's items in list order, FRecordCount of
// them; FRowNumber is the index of the next row handed out and FRowItem
// its item (null past the last row).  The cursor keeps no index of its
// own beside the items: a million rows would add a pointer each.  A value
// that cannot become a Python object raises and leaves the position where
// the failed call found it: no row is skipped.
#include "oracle/engine/OraRecordSet.h"
#include "python/Python_Cursor.h"
#include "python/Python_Error.h"

namespace kx::python {

void TPythonCursor::ResetFetch() {
  FRowItem = nullptr;
  FRecordCount = 0;
  FFields.clear();
  FColumns.clear();
  DetachCells();
}

void TPythonCursor::CollectRecords() {
  FFields.clear();
  FRecordCount = 0;
  for (PItemHeader item = FRecordSet->GetFirstItem(); item; item = item->Next) ++FRecordCount;
  FRowItem = FRecordSet->GetFirstItem();
  TFieldDescs& fields = *FRecordSet->Fields;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    if (!field->HasParent && field->FieldDescKind == fdkData) FFields.push_back(field);
  }
  FColumns.reserve(FFields.size());
  size_t room = 0;
  for (TFieldDesc* field : FFields) {
    FColumns.push_back(PlanColumn(field));
    room = std::max(room, FColumns.back().BufferSize);
  }
  ValueBuffer(room);
}

PyObject* TPythonCursor::FetchOne() {
  if (static_cast<size_t>(FRowNumber) >= FRecordCount || !FRowItem) {
    FState = csFetchedAll;
    Py_RETURN_NONE;
  }
  PyObject* row = MakeRow(TBlockManager::GetRecordBuffer(FRowItem), false);
  FRowItem = FRowItem->Next;
  ++FRowNumber;
  FState = csFetching;
  return row;
}

namespace {

// Holds the cyclic garbage collector off while it lives, when it was on.
class TCollectorPause {
 public:
  explicit TCollectorPause(bool wanted) : FPaused(wanted && PyGC_Disable()) {}
  ~TCollectorPause() {
    if (FPaused) PyGC_Enable();
  }
  TCollectorPause(const TCollectorPause&) = delete;
  TCollectorPause& operator=(const TCollectorPause&) = delete;

 private:
  bool FPaused;
};

}  // namespace

PyObject* TPythonCursor::FetchMany(int32_t count) {
  const size_t available = FRecordCount - std::min(FRecordCount, static_cast<size_t>(FRowNumber));
  const size_t wanted = count < 0 ? available : std::min(available, static_cast<size_t>(count));
  TPyRef list(CheckPy(RunCallerCode(PyList_New, static_cast<Py_ssize_t>(wanted))));
  // Rows of plain values (numbers, text, dates) run no Python code and
  // can make no garbage cycle, yet every row tuple counts toward the next
  // collection: one every few hundred rows, each finding nothing of
  // theirs.  The collector waits for the end of the rows; the count it
  // kept starts a collection at the next allocation after.
  bool plainRows = wanted > 1;
  for (const TFetchColumn& column : FColumns) plainRows = plainRows && column.Kind != TColumnKind::General;
  TCollectorPause pause(plainRows);
  PItemHeader item = FRowItem;
  for (size_t i = 0; i < wanted; ++i, item = item->Next) {
    PyObject* row = MakeRow(TBlockManager::GetRecordBuffer(item), true);
    PyList_SET_ITEM(list.Get(), static_cast<Py_ssize_t>(i), row);
  }
  FRowItem = item;
  FRowNumber += static_cast<int32_t>(wanted);
  FState = count < 0 || wanted < static_cast<size_t>(count) ? csFetchedAll : csFetching;
  return list.Release();
}

int32_t TPythonCursor::GetRowCount() {
  if (!FRowCountKnown && !FExecuteFailed && HasResultSet()) {
    // The whole result is in memory: its count is the row count.
    FRowCount = static_cast<int32_t>(FRecordCount);
    FRowCountKnown = true;
  }
  return FRowCount;
}

bool TPythonCursor::Scroll(int32_t value, bool absolute) {
  const int64_t target = absolute ? value : static_cast<int64_t>(FRowNumber) + value;
  if (target < 0) return false;
  if (target > 0 && target >= GetRowCount()) return false;
  FRowItem = ItemOfRow(static_cast<size_t>(target));
  FRowNumber = static_cast<int32_t>(target);
  return true;
}

PItemHeader TPythonCursor::ItemOfRow(size_t target) const {
  if (target >= FRecordCount) return nullptr;
  // From the nearest of the first row, the current one and the last.
  const size_t current = std::min(static_cast<size_t>(FRowNumber), FRecordCount);
  const size_t fromCurrent = target > current ? target - current : current - target;
  const size_t fromLast = FRecordCount - 1 - target;
  PItemHeader item;
  if (target <= fromCurrent && target <= fromLast) {
    item = FRecordSet->GetFirstItem();
    for (size_t i = 0; i < target; ++i) item = item->Next;
  } else if (fromLast <= fromCurrent) {
    item = FRecordSet->GetLastItem();
    for (size_t i = 0; i < fromLast; ++i) item = item->Prev;
  } else if (target > current) {
    item = FRowItem;
    for (size_t i = 0; i < fromCurrent; ++i) item = item->Next;
  } else {
    // Past the last row (no item) the last row is always nearer.
    item = FRowItem;
    for (size_t i = 0; i < fromCurrent; ++i) item = item->Prev;
  }
  return item;
}

}  // namespace kx::python

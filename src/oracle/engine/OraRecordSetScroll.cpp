// The row-by-row fetch of the Oracle record set and the window it keeps of
// a scrollable cursor.
//
// The window is the record list FirstItem .. LastItem; FWindowFirstRow is
// the number of the row before its first item and FWindowLastRow its last
// item's row, so an empty window has both equal.  Rows are numbered from 1
// as the server numbers them, and each item's Order is its row's number.
#include <algorithm>

#include "oracle/call/OraCall.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {

namespace {

// One-row fetch answers of the OCI 8 call style: a piece is waiting, no
// row.
constexpr int32_t kRowFetchNeedData = 99;
constexpr int32_t kRowFetchNoData = 100;

}  // namespace

int32_t TOCIRecordSet::WindowLimit() const { return UniDirectional ? 1 : std::max(FetchRows, 2); }

void TOCIRecordSet::ResetWindow() {
  FWindowFirstRow = 0;
  FWindowLastRow = 0;
  FFetchedBackward = false;
  FScrollAtEnd = false;
  FScrollRowCount = 0;
}

void TOCIRecordSet::FreeRowItem(PItemHeader item) {
  FreeComplexFields(TBlockManager::GetRecordBuffer(item), true);
  BlockManager->FreeItem(item);
}

void TOCIRecordSet::DropWindow() {
  if (ScrollsByBlocks()) {
    DropWindowBlocks();
    return;
  }
  PItemHeader item = FirstItem;
  FirstItem = LastItem = CurrentItem = nullptr;
  while (item) {
    PItemHeader next = item->Next;
    FreeRowItem(item);
    item = next;
  }
  if (RecordNoCache) RecordNoCache->clear();
}

PItemHeader TOCIRecordSet::FetchRowItem(uint16_t orientation, int32_t offset) {
  PItemHeader item = BlockManager->AllocItem();
  uint8_t* record = TBlockManager::GetRecordBuffer(item);
  uint8_t* fetchRow = nullptr;
  try {
    if (HasComplexFields || NeedsConversion) {
      if (!FetchBuffer) AllocFetchBuffer();
      fetchRow = FetchBuffer ? FetchRowOf(0) : nullptr;
      // Clear first: a value refused part-way leaves the rest freeable.
      for (int32_t i = 0; i < Fields->Count(); ++i) {
        const TFieldDesc* field = Fields->Items(i);
        if (field->IsComplex && !field->HasParent && field->FieldDescKind != fdkCalculated)
          WriteSlot(record + field->DataOffset, nullptr);
      }
      PrepareRecordValues(record, fetchRow);
    }
    DefineRecords(record);
    FFetchingRecord = record;
    int32_t status;
    try {
      status = FOraCommand->FetchPiece(orientation, offset);
    } catch (...) {
      FFetchingRecord = nullptr;
      throw;
    }
    FFetchingRecord = nullptr;
    // LONG and LONG RAW columns are defined dynamically: their pieces come
    // through the callback, and no piece is left waiting for the caller.
    if (status == kRowFetchNeedData) AccessAssertionFailure();
    if (status == kRowFetchNoData) {
      FreeRowItem(item);
      return nullptr;
    }
    TSharedRef<TOraNumber> number;
    ConvertFetchedRecord(record, fetchRow, number);
    InitItem(item);
    return item;
  } catch (...) {
    DropFetchedObjects(record, fetchRow);
    try {
      FreeRowItem(item);
    } catch (...) {
      // The fetch's failure is the one to report.
    }
    throw;
  }
}

bool TOCIRecordSet::FetchRow(bool backward) {
  if (FOraCommand->GetCursorState() < csBound) return false;
  uint16_t orientation = TOCICommand::kFetchNext;
  int32_t row;
  if (backward) {
    if (FWindowFirstRow < 1) return false;
    row = FWindowFirstRow;
    orientation = TOCICommand::kFetchAbsolute;
  } else {
    if (FScrollAtEnd && FWindowLastRow >= FScrollRowCount) return false;
    row = FWindowLastRow + 1;
    // The server's current row is the window's last only after a forward
    // read; otherwise the row is named.
    if (FFetchedBackward) orientation = TOCICommand::kFetchAbsolute;
  }
  PItemHeader item = FetchRowItem(orientation, orientation == TOCICommand::kFetchAbsolute ? row : 0);
  FFetchedBackward = backward;
  if (!item) {
    // Nothing after the window's last row: that is the result's last, when
    // the window holds it (or starts the result); a window emptied at a
    // bookmark past the end says nothing of the count.
    if (!backward && (LastItem || FWindowLastRow == 0)) {
      FScrollAtEnd = true;
      FScrollRowCount = FWindowLastRow;
      RecordCount = FScrollRowCount;
    }
    return false;
  }
  if (RecordNoCache) RecordNoCache->clear();
  item->Order = row;
  const int32_t limit = WindowLimit();
  if (backward) {
    item->Prev = nullptr;
    item->Next = FirstItem;
    if (FirstItem)
      FirstItem->Prev = item;
    else
      LastItem = item;
    FirstItem = item;
    --FWindowFirstRow;
    if (FWindowLastRow - FWindowFirstRow > limit) {
      PItemHeader far = LastItem;
      LastItem = far->Prev;
      LastItem->Next = nullptr;
      if (CurrentItem == far) CurrentItem = nullptr;
      FreeRowItem(far);
      --FWindowLastRow;
    }
  } else {
    item->Next = nullptr;
    item->Prev = LastItem;
    if (LastItem)
      LastItem->Next = item;
    else
      FirstItem = item;
    LastItem = item;
    ++FWindowLastRow;
    if (FWindowLastRow - FWindowFirstRow > limit) {
      PItemHeader far = FirstItem;
      FirstItem = far->Next;
      FirstItem->Prev = nullptr;
      if (CurrentItem == far) CurrentItem = nullptr;
      FreeRowItem(far);
      ++FWindowFirstRow;
    }
    if (!FScrollAtEnd) RecordCount = std::max(RecordCount, row);
  }
  CalcFieldsOfItems(item, item);
  return true;
}

void TOCIRecordSet::SetToBegin() {
  if (KeepsWindow() && FWindowFirstRow != 0) {
    DropWindow();
    FWindowFirstRow = FWindowLastRow = 0;
    FFetchedBackward = true;
  }
  TKxRecordSet::SetToBegin();
  // An empty window says nothing of the rows unless the result has none.
  if (KeepsWindow() && !(FScrollAtEnd && FScrollRowCount == 0)) Eof = false;
}

void TOCIRecordSet::GetPriorRecord(void* recBuf) {
  if (!KeepsWindow() || UniDirectional) {
    TKxRecordSet::GetPriorRecord(recBuf);
    return;
  }
  if (GetBof()) return;
  PItemHeader item = GetEof() || !CurrentItem ? LastItem : CurrentItem->Prev;
  for (;;) {
    if (!item) {
      const PItemHeader oldFirst = FirstItem;
      if (!Fetch(true)) {
        CurrentItem = nullptr;
        Bof = true;
        return;
      }
      // The rows read come before the window's old first item; a block
      // read into an empty window ends at the row wanted.
      if (RowByRowFetch)
        item = FirstItem;
      else
        item = oldFirst ? oldFirst->Prev : LastItem;
      continue;
    }
    if (!OmitRecord(item)) break;
    item = item->Prev;
  }
  CurrentItem = item;
  Bof = Eof = false;
  if (recBuf) GetRecord(recBuf);
}

void TOCIRecordSet::SetToBookmark(const TRecBookmark* bookmark) {
  if (!KeepsWindow() || !bookmark || bookmark->Order < 1) {
    TKxRecordSet::SetToBookmark(bookmark);
    return;
  }
  const int32_t row = bookmark->Order - RecordNoOffset;
  for (PItemHeader item = FirstItem; item; item = item->Next) {
    if (item->Order == row) {
      CurrentItem = item;
      Bof = Eof = false;
      return;
    }
  }
  // The row left the window: the window starts again at it.
  DropWindow();
  FWindowFirstRow = FWindowLastRow = row - 1;
  FFetchedBackward = true;
  Bof = Eof = false;
  if (Fetch(false)) {
    CurrentItem = FirstItem;
  } else {
    CurrentItem = nullptr;
    Eof = true;
  }
}

}  // namespace kx

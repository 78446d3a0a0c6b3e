/*
 * Runs a command and brings its rows, a block at a time, into the linked item list that navigation
 * walks. Opening executes the command and then fetches one block or all of them. Fetch takes the
 * clones lock and checks the command's cursor state; InternalFetch gets a block, has it filled and
 * links its rows in. Navigation calls Fetch again when the list runs out. A set that is
 * unidirectional, or that reuses its fetch block, overwrites its one block, so item pointers kept
 * across a fetch then refer to other rows.
 */
#include "engine/KxRecordSet.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"

namespace kx {

namespace {

uint8_t* RecordOf(PItemHeader item) { return TBlockManager::GetRecordBuffer(item); }

// Holds a data object's clones lock, when LockClones entered one.
class TClonesLockHold {
 public:
  // LockClones hands back a mutex it has already entered, or null, so nothing is locked here and
  // the destructor has only the unlock to do.
  explicit TClonesLockHold(TData& data) : FLock(data.LockClones()) {}
  ~TClonesLockHold() {
    if (FLock) FLock->unlock();
  }
  // A copy would unlock the same mutex a second time.
  TClonesLockHold(const TClonesLockHold&) = delete;
  TClonesLockHold& operator=(const TClonesLockHold&) = delete;

 private:
  std::recursive_mutex* FLock;
};

}  // namespace

// The command is created first because it names the classes of the tables info and the map rules.
TKxRecordSet::TKxRecordSet(const TKxCommandClass& commandClass) {
  SetCommand(commandClass.Create());
  FTablesInfo = std::make_unique<TKxTablesInfo>(FCommand->GetTableInfoClass());
  FMapRules = FCommand->GetMapRulesClass()();
  SmartFetchFields = std::make_unique<TFieldDescs>();
}

// Close needs the command, so the command is released after it. Virtual calls made from here reach
// this class's versions, no longer those of a subclass.
TKxRecordSet::~TKxRecordSet() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the data is closed regardless.
  }
  FreeFetchBuffer();
  FCommand.reset();
  FTablesInfo.reset();
}

// ---- statement and command ----

void TKxRecordSet::SetCommand(std::unique_ptr<TKxCommand> command) { FCommand = std::move(command); }

void TKxRecordSet::SetConnection(TKxConnection* connection) { FCommand->SetConnection(connection); }

void TKxRecordSet::SetTransaction(TKxTransaction* transaction) { FCommand->SetTransaction(transaction); }

void TKxRecordSet::SetSQL(const std::string& text) { FCommand->SetSQL(text); }

bool TKxRecordSet::IsSelectCommand() { return FCommand->CommandType == ctCursor; }

bool TKxRecordSet::HasCursorResult() { return FCommand->CommandType == ctCursor; }

namespace {

// Tells a batch from a single execution. Iterations and offset decide first; with 1 and 0 the
// first parameter decides, so an array of 3 values there still makes a batch. The other parameters
// are not looked at.
bool IsArrayExecution(TKxCommand& command, int32_t iterations, int32_t offset) {
  if (iterations != 1 || offset != 0) return true;
  TParamDescs& params = command.Params();
  return params.Count() > 0 && params.GetItem(0) && params.GetItem(0)->GetArraySize() > 1;
}

}  // namespace

void TKxRecordSet::ExecCommand(int32_t iterations, int32_t offset) {
  if (IsArrayExecution(*FCommand, iterations, offset)) {
    FCommand->ExecuteBatch(iterations, offset);
  } else {
    // A single execution puts the batch settings back to 1 and 0, so that values left from an
    // earlier batch do not count.
    FCommand->SetProp(prpBatchIters, TVariant(int32_t{1}));
    FCommand->SetProp(prpBatchOffset, TVariant(int32_t{0}));
    FCommand->Execute();
  }
  FetchCanceled = false;
}

void TKxRecordSet::ExecuteCommand(bool keepFields) {
  const int32_t iterations = FCommand->BatchIters();
  const int32_t offset = FCommand->BatchOffset();
  if (IsArrayExecution(*FCommand, iterations, offset))
    ExecCommand(iterations, offset);
  else
    ExecCommand(1, 0);
  // Runs between execution and the first fetch, since the branch below depends on SmartFetchState.
  // A reopen that keeps its fields skips it unless ForceInitFields asks for it.
  if ((!keepFields || ForceInitFields()) && (!Prepared || IsFetchFinishedOrEmpty())) ProcessSmartFetch();
  if (FetchAllFlag || SmartFetchState != sfNone)
    FetchAll();
  else
    Fetch(false);
}

// ---- life cycle ----

void TKxRecordSet::SetTrimFixedChar(bool value) {
  // The setting lives in both the data object and the command, and the two must agree.
  TMemData::SetTrimFixedChar(value);
  FCommand->TrimFixedChar = value;
}

void TKxRecordSet::InternalPrepare() { FCommand->Prepare(); }

void TKxRecordSet::InternalUnPrepare() { FCommand->Unprepare(); }

void TKxRecordSet::Prepare() {
  if (Prepared) return;
  TMemData::Prepare();
  // Statements without a cursor have no fields to describe, so for them the work ends here.
  if (!IsSelectCommand()) return;
  try {
    InitFields();
  } catch (...) {
    // Cleared before the unprepare, so that the set counts as unprepared even if that call throws
    // too.
    Prepared = false;
    try {
      InternalUnPrepare();
    } catch (...) {
      // The describe's failure is the one to report.
    }
    throw;
  }
}

// The tables info is cleared whether or not the base class succeeds, so no table of the old
// statement is left for the next one.
void TKxRecordSet::UnPrepare() {
  ExtFieldsInfoReady = false;
  try {
    TMemData::UnPrepare();
  } catch (...) {
    FTablesInfo->Clear();
    throw;
  }
  FTablesInfo->Clear();
}

void TKxRecordSet::InternalOpen(bool keepFields) {
  BeginInternalOpen();
  FetchCanceled = false;
  AllRowsCounted = false;
  Eof = false;
  try {
    if (SmartFetchState != sfNone)
      SmartFetchOpen();
    else
      ExecuteCommand(keepFields);
  } catch (...) {
    // A fetch that failed keeps its fetch buffer, laid out for these
    // fields: the next open describes its own and must lay out its own.
    FreeFetchBuffer();
    // Takes the command back to where the open found it: a prepared set stays prepared and can be
    // opened again, any other is unprepared and its cursor made inactive.
    try {
      if (!Prepared) InternalUnPrepare();
      if (FCommand->GetCursorState() >= csExecuted)
        FCommand->SetCursorState(Prepared ? csPrepared : csInactive);
    } catch (...) {
      // The open's failure is the one to report.
    }
    throw;
  }
}

void TKxRecordSet::InternalClose() {
  AllRowsCounted = false;
  // Unprepared, the next open describes the fields again.
  if (!Prepared) ExtFieldsInfoReady = false;
  FreeFetchBuffer();
  if (SmartFetchState != sfNone) SmartFetchClose();
}

// Runs the same statement again without describing its fields anew, unless IsFullReopen asks for
// the base class's way. A set on shared storage does nothing here, as the rows belong to its
// source.
void TKxRecordSet::Reopen() {
  if (IsSharedStorage()) return;
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  // Steps the cursor back and never forward: an inactive one stays inactive.
  if (FCommand->GetCursorState() > csPrepared) FCommand->SetCursorState(csPrepared);
  FreeData();
  InternalOpen(true);
  if (IsFiltered()) FilterUpdated();
}

bool TKxRecordSet::NeedConvertEOL() {
  TKxConnection* connection = FCommand->GetConnection();
  return connection && connection->ConvertEOL;
}

// One prototype serves all record sets and lives until the program ends, so callers do not own it.
const TFieldDesc* TKxRecordSet::GetFieldDescClass() const {
  static const TKxFieldDesc prototype(TDataTypeTraits::Base());
  return &prototype;
}

void TKxRecordSet::InitFields() {
  ExtFieldsInfoReady = false;
  TMemData::InitFields();
}

void TKxRecordSet::ClearFields() {
  ExtFieldsInfoReady = false;
  TMemData::ClearFields();
}

// Lays out the parts behind the field data: indicators, one changed bit per field, encrypted
// flags, then for smart fetch a status byte, a 4-byte index and a pointer, packed without padding.
// With 100 data bytes, 3 indicator bytes and 10 fields tracked for changes, the changed flags
// start at 103 and take 2 bytes, and the encrypted flags start at 105.
void TKxRecordSet::InitRecordSize() {
  TMemData::InitRecordSize();
  int64_t size = int64_t{DataSize} + GetIndicatorSize();
  if (ChangedFieldFlags && Fields->Count() > 0) {
    ChangedFlagsOffset = static_cast<int32_t>(size);
    size += (Fields->Count() - 1) / 8 + 1;
  }
  EncryptedFlagsOffset = static_cast<int32_t>(size);
  size += EncryptedFlagsSize();
  if (SmartFetchState != sfNone) {
    FetchedStatusOffset = static_cast<int32_t>(size);
    RefIndexOffset = FetchedStatusOffset + 1;
    ItemRefOffset = RefIndexOffset + 4;
    size = ItemRefOffset + int64_t{sizeof(void*)};
  }
  // Rounds an odd size up to even, 105 to 106. The sum is kept in 64 bits so that the check below
  // sees a size too large for 32.
  size += size & 1;
  if (size > INT32_MAX) throw EIntOverflow("Record size is too large");
  RecordSize = static_cast<int32_t>(size);
}

void TKxRecordSet::InitRecord(void* recBuf) {
  TMemData::InitRecord(recBuf);
  if (ChangedFieldFlags && Fields->Count() > 0)
    std::memset(static_cast<uint8_t*>(recBuf) + ChangedFlagsOffset, 0,
                static_cast<size_t>((Fields->Count() - 1) / 8 + 1));
  // A new record is complete.
  SetFetchedStatus(recBuf, fsFetched);
  SetRefIndex(recBuf, -1);
}

// FieldNo counts from 1, so field 10 is bit 9: byte 1, bit 1. The offset is valid only if
// ChangedFieldFlags was already on when InitRecordSize laid out the record.
bool TKxRecordSet::GetChanged(TFieldDesc* field, void* recBuf) {
  if (!ChangedFieldFlags) return false;
  const int32_t bit = field->FieldNo - 1;
  const uint8_t flags = static_cast<uint8_t*>(recBuf)[ChangedFlagsOffset + bit / 8];
  return (flags >> (bit % 8)) & 1;
}

void TKxRecordSet::SetChanged(TFieldDesc* field, void* recBuf, bool value) {
  if (!ChangedFieldFlags) return;
  const int32_t bit = field->FieldNo - 1;
  uint8_t& flags = static_cast<uint8_t*>(recBuf)[ChangedFlagsOffset + bit / 8];
  const auto mask = static_cast<uint8_t>(1u << (bit % 8));
  flags = value ? static_cast<uint8_t>(flags | mask) : static_cast<uint8_t>(flags & ~mask);
}

// ---- fetching ----

bool TKxRecordSet::Fetch(bool fetchBack) {
  // The lock covers the whole fetch, as the item list and the counters change during it.
  TClonesLockHold hold(*this);
  // A set on shared storage has no rows of its own to fetch; it locks itself first, then the
  // source, and lets the source do the work.
  if (IsSharedStorage()) {
    TClonesLockHold sourceHold(*Source);
    return static_cast<TMemData*>(Source)->Fetch(fetchBack);
  }
  bool result = false;
  const TCursorState state = FCommand->GetCursorState();
  if (state != csInactive && state != csFetched) {
    bool cancel = false;
    // Stands outside the try: when it throws or cancels, no fetch has begun, so DoAfterFetch is
    // not called.
    DoBeforeFetch(cancel);
    if (cancel) return false;
    try {
      result = InternalFetch(fetchBack);
    } catch (...) {
      // Marks the end on the side that failed.
      if (fetchBack)
        Bof = true;
      else
        Eof = true;
      try {
        DoAfterFetch();
      } catch (...) {
        // The fetch's failure is the one to report.
      }
      throw;
    }
    DoAfterFetch();
  }
  // Once the cursor is read to its end the statement may be let go. The command type is put back
  // afterwards because IsSelectCommand and HasCursorResult still answer from it while the rows are
  // in use.
  if (FCommand->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    const TCommandType commandType = FCommand->CommandType;
    InternalUnPrepare();
    FCommand->CommandType = commandType;
    Prepared = false;
  }
  return result;
}

void TKxRecordSet::FetchAll() {
  while (Fetch(false)) {
  }
}

void TKxRecordSet::DoBeforeFetch(bool& cancel) {
  if (FetchCanceled) throw Exception(SOpeningWasCanceled);
  cancel = false;
}

void TKxRecordSet::FreeFetchBuffer() {
  // The buffer must come from the malloc family. Freeing null does nothing, so this may be called
  // any number of times.
  std::free(FetchBuffer);
  FetchBuffer = nullptr;
  FetchBufferSize = 0;
}

// Returns true when rows were linked in, false at the end of the cursor or when HandleFetchError
// accepts a failure. Until the block is linked or given back, this method owns it and must release
// it on each way out.
bool TKxRecordSet::InternalFetch(bool fetchBack) {
  if (FCommand->GetCursorState() < csFetching) FCommand->SetCursorState(csFetching);
  if (!CanFetch(fetchBack)) return false;
  if (SmartFetchState == sfDataByKey) return InternalFetchDataByKey();
  // A block's item count is 16 bits; SetProp refuses more, and a dialect
  // that never set FetchRows would read nothing and report the end.
  if (FetchRows < 1 || FetchRows > MaxFetchRows) AccessAssertionFailure();

  // A single block is kept and overwritten in these modes; otherwise each fetch adds a block and
  // the earlier rows stay.
  const bool reused = BlockManager->FirstBlock && (UniDirectional || ReuseFetchBlock());
  PBlockHeader block;
  if (reused) {
    block = BlockManager->FirstBlock;
    // Spare items of the last, short fetch are still on the manager's free list and must leave it
    // before their memory is filled again.
    TakeFreeItemsBack(block);
    FreeFetchedComplexFields(block);
  } else {
    block = BlockManager->AllocBlock(static_cast<uint16_t>(FetchRows), false);
    // Valid tags from the start, so that a failure can tell free items.
    for (int32_t i = 0; i < block->ItemCount; ++i) BlockManager->BlockItem(block, i)->Flag = ItemFlagUsed;
  }

  // The list ends and the counters are saved so that a failure after InitFetchedItems has changed
  // them can be undone.
  const PItemHeader firstItem = FirstItem;
  const PItemHeader lastItem = LastItem;
  const int32_t recordCount = RecordCount;
  const int32_t fetchedRows = FetchedRows;
  const bool allRowsCounted = AllRowsCounted;
  try {
    if (!reused && !FetchBuffer) AllocFetchBuffer();
    ProcessFetchedBlock(block);
    RowsObtained = 0;
    InBlockFetch = true;
    FetchRowsIntoBlock(block, fetchBack, RowsObtained);
    InBlockFetch = false;
    // The count comes from FetchRowsIntoBlock; one beyond the block would make the loops that
    // follow run past its items.
    if (RowsObtained < 0 || RowsObtained > block->ItemCount) AccessAssertionFailure();
    if (RowsObtained > 0) {
      InitFetchedItems(block, RowsObtained, fetchBack);
      FetchBlock(block, fetchBack);
      const TCursorState state = FCommand->GetCursorState();
      // The cursor has no more rows to give, so the buffer goes now rather than at close.
      if (state == csInactive || state == csFetched) FreeFetchBuffer();
      return true;
    }
    FreeFetchedComplexFields(block);
    if (reused)
      DropFetchBlock(block);
    else
      BlockManager->FreeBlock(block, false);
    // The block is gone; with null here, an exception from DoFetchEnd does not make the handler
    // free it again.
    block = nullptr;
    FreeFetchBuffer();
    DoFetchEnd(fetchBack);
    if (!BlockManager->FirstBlock) InitData();
    return false;
  } catch (...) {
    InBlockFetch = false;
    std::exception_ptr error = std::current_exception();
    if (block) {
      try {
        FreeFetchedComplexFields(block);
      } catch (...) {
      }
      // A reused block held the rows read before: they went with it.
      if (reused) {
        DropFetchBlock(block);
      } else {
        // InitFetchedItems may have put the spare items on the free list already, and links there
        // must not lead into freed memory.
        TakeFreeItemsBack(block);
        BlockManager->FreeBlock(block, false);
        FirstItem = firstItem;
        LastItem = lastItem;
        // The old end items may have been linked to the new block, so those links are cut too.
        if (FirstItem) FirstItem->Prev = nullptr;
        if (LastItem) LastItem->Next = nullptr;
      }
      RecordCount = recordCount;
      FetchedRows = fetchedRows;
      AllRowsCounted = allRowsCounted;
    }
    if (HandleFetchError(error)) return false;
    std::rethrow_exception(error);
  }
}

// Writes null into each complex field's slot before the fetch, so that cleanup after a failure
// does not take leftover bytes for values. Child fields and calculated fields are passed over.
void TKxRecordSet::ProcessFetchedBlock(PBlockHeader block) {
  if (!HasComplexFields) return;
  std::vector<int32_t> slots;
  for (int32_t j = 0; j < Fields->Count(); ++j) {
    const TFieldDesc* field = Fields->Items(j);
    if (field->IsComplex && !field->HasParent && field->FieldDescKind != fdkCalculated)
      slots.push_back(field->DataOffset);
  }
  // A slot at a time down the block: the records lie ItemSize apart.
  const size_t itemSize = BlockManager->ItemSize();
  // With items 64 bytes apart and a field at offset 8, the slots lie at 8, 72, 136 and so on from
  // the first record.
  uint8_t* const first = RecordOf(BlockManager->BlockItem(block, 0));
  for (const int32_t offset : slots) {
    uint8_t* slot = first + offset;
    for (int32_t i = 0; i < block->ItemCount; ++i, slot += itemSize) WriteSlot(slot, nullptr);
  }
}

void TKxRecordSet::InitFetchedItems(PBlockHeader block, int32_t count, bool fetchBack) {
  // Read before the loop below, which in a reused block resets the very items the numbering goes
  // on from.
  const int32_t firstOrder = FirstItem ? FirstItem->Order : 0;
  const int32_t lastOrder = LastItem ? LastItem->Order : 0;
  const size_t itemSize = BlockManager->ItemSize();
  auto* bytes = reinterpret_cast<uint8_t*>(BlockManager->BlockItem(block, 0));
  for (int32_t i = 0; i < count; ++i, bytes += itemSize) {
    auto* item = reinterpret_cast<PItemHeader>(bytes);
    item->Block = block;
    item->Flag = ItemFlagUsed;
    InitItem(item);
  }
  // Items the fetch did not fill become spare ones. With 3 rows in a block of 5, items 3 and 4 go
  // on the free list, item 4 at its head.
  for (int32_t i = count; i < block->ItemCount; ++i) {
    PItemHeader item = BlockManager->BlockItem(block, i);
    item->Block = block;
    item->Flag = ItemFlagFree;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->Prev = nullptr;
    item->Next = BlockManager->FirstFreeItem;
    if (item->Next) item->Next->Prev = item;
    BlockManager->FirstFreeItem = item;
    if (HasComplexFields) FreeComplexFields(RecordOf(item), true);
  }
  block->UsedItems = static_cast<uint16_t>(count);
  // The items of a reused block were reset above, the old ends among them.
  if (FirstItem) FirstItem->Order = firstOrder;
  if (LastItem) LastItem->Order = lastOrder;

  const PItemHeader first = BlockManager->BlockItem(block, 0);
  const PItemHeader last = BlockManager->BlockItem(block, count - 1);
  // Numbering goes on from the old last row: after rows 1 to 25 the next block starts at 26, even
  // when it overwrites that row, because its order is read before it is replaced.
  if (!fetchBack) {
    PItemHeader prev = LastItem;
    if (UniDirectional || !FirstItem) FirstItem = first;
    for (int32_t i = 0; i < count; ++i) {
      PItemHeader item = BlockManager->BlockItem(block, i);
      item->Prev = prev;
      // In a reused block the old last item may now be a spare one, whose Next belongs to the free
      // list and must be left alone.
      if (prev && prev->Flag != ItemFlagFree) prev->Next = item;
      item->Order = prev ? prev->Order + 1 : 1;
      prev = item;
    }
    LastItem = last;
  } else {
    PItemHeader next = FirstItem;
    if (!LastItem) LastItem = last;
    // Goes from the last row to the first, counting down from the row that follows: before row 26,
    // a block of 25 gets 25 down to 1. With an empty list, the last row takes RecordCount.
    for (int32_t i = count - 1; i >= 0; --i) {
      PItemHeader item = BlockManager->BlockItem(block, i);
      item->Next = next;
      if (next && next->Flag != ItemFlagFree) next->Prev = item;
      item->Order = next ? next->Order - 1 : RecordCount;
      next = item;
    }
    FirstItem = first;
  }
  // In a reused block the first row was just linked to the old end, which lies in the same block;
  // cutting both ends prevents a cycle.
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;

  // Decryption comes before the calculated fields, and both before the rows are counted, so that
  // later steps work on finished records.
  DecryptFetchedItems(first, count);
  CalcFieldsOfItems(first, last);
  AddFetchedBlock(block, count, fetchBack);
  // Forward rows count until a short block shows the end; later passes over them add nothing. With
  // 60 rows in blocks of 25, the third brings 10 and is still counted, as the flag is set after
  // AddFetchedBlock.
  if (!fetchBack && !AllRowsCounted) {
    FetchedRows += count;
    if (count < block->ItemCount) AllRowsCounted = true;
  }
}

void TKxRecordSet::AddFetchedBlock(PBlockHeader block, int32_t count, bool fetchBack) {
  // With a filter the rows cannot simply be added up, so they are renumbered from the end of the
  // block that borders on the older rows: its last row when fetching back, its first otherwise.
  if (IsFiltered() && !FetchAllFlag) {
    PItemHeader from = BlockManager->BlockItem(block, fetchBack ? count - 1 : 0);
    RenumberItems(from, fetchBack || AllRowsCounted, fetchBack);
  } else if (!fetchBack && !AllRowsCounted) {
    RecordCount += count;
  }
}

// Goes over the spare items too, so their slots must hold null or a real value, as the filled ones
// do.
void TKxRecordSet::FreeFetchedComplexFields(PBlockHeader block) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < block->ItemCount; ++i)
    FreeComplexFields(RecordOf(BlockManager->BlockItem(block, i)), true);
}

void TKxRecordSet::TakeFreeItemsBack(PBlockHeader block) {
  for (int32_t i = 0; i < block->ItemCount; ++i) {
    PItemHeader item = BlockManager->BlockItem(block, i);
    if (item->Flag != ItemFlagFree) continue;
    // An item without a predecessor is either the head of the free list or not linked at all; the
    // head moves only in the first case.
    if (item->Prev)
      item->Prev->Next = item->Next;
    else if (BlockManager->FirstFreeItem == item)
      BlockManager->FirstFreeItem = item->Next;
    if (item->Next) item->Next->Prev = item->Prev;
    item->Prev = item->Next = nullptr;
    // Marked used so that a second pass leaves it alone.
    item->Flag = ItemFlagUsed;
  }
}

// Removes the block's rows from the list and frees it. From A1, B1, B2, A2, dropping block B
// leaves A1 and A2 linked to each other.
void TKxRecordSet::DropFetchBlock(PBlockHeader block) {
  TakeFreeItemsBack(block);
  const auto inBlock = [block](PItemHeader item) { return item && item->Block == block; };
  // The list is linked again over the items that stay, so that no link
  // (a run of the block's items included) leads into the freed block.
  PItemHeader kept = nullptr;
  PItemHeader item = FirstItem;
  FirstItem = nullptr;
  while (item) {
    PItemHeader next = item->Next;
    if (!inBlock(item)) {
      item->Prev = kept;
      if (kept)
        kept->Next = item;
      else
        FirstItem = item;
      kept = item;
    }
    item = next;
  }
  if (kept) kept->Next = nullptr;
  LastItem = kept;
  if (inBlock(CurrentItem)) CurrentItem = nullptr;
  BlockManager->FreeBlock(block, false);
  // Its entries were made for the list as it was before the block went.
  if (RecordNoCache) RecordNoCache->clear();
}

// ---- navigation ----

void TKxRecordSet::GetNextRecord(void* recBuf) {
  if (GetEof()) return;
  PItemHeader item;
  if (GetBof() || !CurrentItem) {
    if (!FirstItem && !Fetch(false)) {
      CurrentItem = nullptr;
      Eof = true;
      return;
    }
    item = FirstItem;
  } else {
    item = CurrentItem->Next;
  }
  for (;;) {
    if (!item) {
      // Fetch moves LastItem, so the old end is kept to find the first new row behind it.
      const PItemHeader oldLast = LastItem;
      if (!Fetch(false)) {
        CurrentItem = nullptr;
        Eof = true;
        return;
      }
      // A reused block starts the list afresh.
      if (UniDirectional || ReuseFetchBlock()) {
        FirstItem->Prev = nullptr;
        LastItem->Next = nullptr;
        item = FirstItem;
      } else {
        item = oldLast ? oldLast->Next : FirstItem;
      }
      continue;
    }
    if (!OmitRecord(item)) break;
    item = item->Next;
  }
  CurrentItem = item;
  Bof = Eof = false;
  if (recBuf) GetRecord(recBuf);
}

// A unidirectional set cannot go back and ends up before the first row. When blocks are kept, the
// base class walks the list; with a reused block the earlier rows were overwritten and must be
// fetched again backwards.
void TKxRecordSet::GetPriorRecord(void* recBuf) {
  if (UniDirectional) {
    Bof = true;
    CurrentItem = nullptr;
    return;
  }
  if (!ReuseFetchBlock()) {
    TMemData::GetPriorRecord(recBuf);
    return;
  }
  if (GetBof()) return;
  PItemHeader item;
  if (GetEof() || !CurrentItem) {
    if (!LastItem && !Fetch(true)) {
      CurrentItem = nullptr;
      Bof = true;
      return;
    }
    item = LastItem;
  } else {
    item = CurrentItem->Prev;
  }
  for (;;) {
    if (!item) {
      if (!Fetch(true)) {
        CurrentItem = nullptr;
        Bof = true;
        return;
      }
      FirstItem->Prev = nullptr;
      LastItem->Next = nullptr;
      item = LastItem;
      continue;
    }
    if (!OmitRecord(item)) break;
    item = item->Prev;
  }
  CurrentItem = item;
  Bof = Eof = false;
  if (recBuf) GetRecord(recBuf);
}

void TKxRecordSet::DeleteRecord() {
  if (!UniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  if (!CurrentItem) AssertionFailure("MemData");
  InternalDelete();
  if (CurrentItem->Next) {
    const int32_t order = CurrentItem->Order;
    RemoveRecord();
    // A single row left takes the deleted row's number: of rows 26 and 27, deleting 26 makes the
    // other one 26.
    if (FirstItem && FirstItem == LastItem) FirstItem->Order = order;
    return;
  }
  // The last row of the block: the next block takes its place, numbered on
  // from the row before it.
  if (!OmitRecord(CurrentItem)) --RecordCount;
  // The next block is numbered from this item's order: deleting row 25 lowers it to 24, so the
  // next row fetched becomes 25.
  --CurrentItem->Order;
  Fetch(false);
  CurrentItem = FirstItem;
  if (CurrentItem)
    Bof = Eof = false;
  else
    Eof = true;
}

void TKxRecordSet::CheckIndexFieldNames() {
  if (UniDirectional) throw Exception(SIndexFieldNamesWithUniDirectional);
}

void TKxRecordSet::InitSortColumn(TSortColumn* column) {
  TMemData::InitSortColumn(column);
  // Without a connection the column keeps the sort type the base class gave it.
  if (TKxConnection* connection = FCommand->GetConnection())
    column->SortType = static_cast<TSortType>(connection->DefaultSortType());
}

void TKxRecordSet::SortItems() {
  if (GetSortColumnCount() == 0 && !SortOrderSaved) return;
  // Later blocks are appended at the end of the list, so a sort over part of the rows would not
  // hold.
  FetchAll();
  TMemData::SortItems();
}

void TKxRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  const TCursorState state = FCommand->GetCursorState();
  // Rows not yet fetched may pass the new filter, so the end is not reached while the cursor can
  // give more.
  if (state != csInactive && state != csFetched) Eof = false;
}

// ---- property codes ----

bool TKxRecordSet::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpUniDirectional:
      UniDirectional = value.AsBoolean();
      // Fetching all into one block would leave just the last rows. prpFetchAll below refuses true
      // for the same reason, and clearing this setting does not bring FetchAllFlag back.
      if (UniDirectional) FetchAllFlag = false;
      return true;
    case prpFetchRows: {
      const int64_t rows = value.AsInt64();
      // Checked in 64 bits before the cast, which would otherwise turn 4294967297 into 1.
      if (rows < 1 || rows > MaxFetchRows) throw Exception(Format(SInvalidFetchRows, {MaxFetchRows}));
      if (rows != FetchRows) {
        // The fetch buffer was made for the old number of rows; the next fetch that needs one
        // allocates it anew.
        FreeFetchBuffer();
        FetchRows = static_cast<int32_t>(rows);
      }
      return true;
    }
    case prpFetchAll:
      // While locked, the value is ignored and the call still returns true.
      if (!LockFetchAll) FetchAllFlag = value.AsBoolean() && !UniDirectional;
      return true;
    case prpLongStrings: LongStrings = value.AsBoolean(); return true;
    case prpFlatBuffers: FlatBuffers = value.AsBoolean(); return true;
    case prpIndexFieldNames: SetIndexFieldNames(value.AsString()); return true;
    case prpReadOnlyData: ReadOnlyData = value.AsBoolean(); return true;
    case prpLockFetchAll: LockFetchAll = value.AsBoolean(); return true;
    // The origins settings take effect at the next open.
    case prpFieldOrigins:
      FieldOrigins = value.AsBoolean();
      ExtFieldsInfoReady = false;
      return true;
    case prpExtendedFieldsInfo:
      ExtendedFieldsInfo = value.AsBoolean();
      ExtFieldsInfoReady = false;
      return true;
    case prpAllTablesFieldsInfo:
      AllTablesFieldsInfo = static_cast<uint8_t>(value.AsInt64());
      ExtFieldsInfoReady = false;
      return true;
    case prpRefreshBySQL: RefreshBySQL = value.AsBoolean(); return true;
    case prpKeyFields:
      KeyFields = value.AsString();
      ClearKeyFieldsCache();
      return true;
    case prpUpdatingTable:
      UpdatingTable = value.AsString();
      ClearFieldsCaches();
      // An open set works out its updating table and identity field again at once; for a closed
      // one just the name is stored.
      if (Active) {
        DetectUpdatingTable();
        DetectIdentityField();
      }
      return true;
    case prpChangedFieldFlags: ChangedFieldFlags = value.AsBoolean(); return true;
    // Accepted without effect, so that it does not end in UnknownPropCode.
    case 41: return true;
    case prpMarkReadOnlyFields: MarkReadOnlyFields = value.AsBoolean(); return true;
    case prpSmartFetchDataFields: SmartFetchDataFields = value.AsString(); return true;
    case prpLiveBlock: LiveBlock = value.AsBoolean(); return true;
    case prpEncryptedFields: EncryptedFields = value.AsString(); return true;
    default: UnknownPropCode(prop);
  }
}

// Fewer codes can be read than set: prpFetchRows, for one, throws here. The value is untouched in
// that case.
bool TKxRecordSet::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case prpFetchAll: value = TVariant(FetchAllFlag); return true;
    case prpReadOnlyData: value = TVariant(ReadOnlyData); return true;
    case prpFieldOrigins: value = TVariant(FieldOrigins); return true;
    case prpExtendedFieldsInfo: value = TVariant(ExtendedFieldsInfo); return true;
    case prpAllTablesFieldsInfo: value = TVariant(int64_t{AllTablesFieldsInfo}); return true;
    case prpRefreshBySQL: value = TVariant(RefreshBySQL); return true;
    case prpMarkReadOnlyFields: value = TVariant(MarkReadOnlyFields); return true;
    case prpKeyFields: value = TVariant::FromUtf8(KeyFields); return true;
    case prpChangedFieldFlags: value = TVariant(ChangedFieldFlags); return true;
    default: UnknownPropCode(prop);
  }
}

}  // namespace kx

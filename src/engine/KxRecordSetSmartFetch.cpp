// The record set's smart fetch: the stages of an open, the fetch of rows by
// their keys and the values that a record shares with its copies.
#include <cstring>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "engine/KxConnection.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSQLGenerator.h"
#include "engine/KxSQLInfo.h"

namespace kx {

namespace {

uint8_t* RecordOfItem(PItemHeader item) { return TBlockManager::GetRecordBuffer(item); }

// Switches a command's parameter check off for its life and on again at
// its end, whatever happens meanwhile.
class TParamCheckOff {
 public:
  // The check is switched on at the end whatever it was before, so two of these objects alive at
  // once for one command would switch it on too early, when the inner one ends.
  explicit TParamCheckOff(TKxCommand& command) : FCommand(command) {
    FCommand.SetProp(prpParamCheck, TVariant(false));
  }
  ~TParamCheckOff() {
    try {
      FCommand.SetProp(prpParamCheck, TVariant(true));
    } catch (...) {
      // A destructor cannot report; the command accepts this code.
    }
  }
  TParamCheckOff(const TParamCheckOff&) = delete;
  TParamCheckOff& operator=(const TParamCheckOff&) = delete;

 private:
  TKxCommand& FCommand;
};

// Both the parameter and the name must agree. RemoveDataByKeyParams uses this to tell the user's
// own occurrences from those added for the keys.
bool SameParamOccurrence(const TWvParamInfo& a, const TWvParamInfo& b) {
  return a.ParamRef == b.ParamRef && a.ParamName == b.ParamName;
}

}  // namespace

// ---- field descriptions ----

void TKxFieldDesc::SetKeyFlags(bool flag, const TKxTableInfo* table) {
  if (FieldDescKind != fdkData) return;
  const bool otherTable = !TableInfo || TableInfo != table;
  if (flag) {
    if (otherTable) ReadOnly = true;
    return;
  }
  ReadOnly = false;
  if (otherTable) Required = false;
}

// ---- per-record areas ----

TFetchedStatus TKxRecordSet::GetFetchedStatus(const void* recBuf) const {
  // Without smart fetch the status byte is not used, and every record counts as having its data.
  if (SmartFetchState == sfNone) return fsFetched;
  return static_cast<TFetchedStatus>(static_cast<const uint8_t*>(recBuf)[FetchedStatusOffset]);
}

void TKxRecordSet::SetFetchedStatus(void* recBuf, TFetchedStatus value) {
  if (SmartFetchState != sfNone) static_cast<uint8_t*>(recBuf)[FetchedStatusOffset] = value;
}

int32_t TKxRecordSet::GetRefIndex(const void* recBuf) const {
  // A negative index means that the record has no entry in ItemRefCounts. The same answer serves
  // when smart fetch is off.
  if (SmartFetchState == sfNone) return -1;
  int32_t value;
  // The copy through memcpy puts no demand on the alignment of RefIndexOffset within the record.
  std::memcpy(&value, static_cast<const uint8_t*>(recBuf) + RefIndexOffset, sizeof value);
  return value;
}

void TKxRecordSet::SetRefIndex(void* recBuf, int32_t value) {
  if (SmartFetchState != sfNone) std::memcpy(static_cast<uint8_t*>(recBuf) + RefIndexOffset, &value, sizeof value);
}

PItemHeader TKxRecordSet::GetItemRef(const void* recBuf) const {
  if (SmartFetchState == sfNone) return nullptr;
  return static_cast<PItemHeader>(ReadSlot(static_cast<const uint8_t*>(recBuf) + ItemRefOffset));
}

void TKxRecordSet::SetItemRef(void* recBuf, PItemHeader value) {
  if (SmartFetchState != sfNone) WriteSlot(static_cast<uint8_t*>(recBuf) + ItemRefOffset, value);
}

// Hands out the lowest free entry, with its Count still to be set by the caller. With entries 0 to
// 2 in use, releasing 0 sets FirstFreeRefCount to 0; the next call returns 0, and the one after it
// skips 1 and 2 and returns 3. Growing the vector may move the entries, so no reference to one may
// be held across this call.
int32_t TKxRecordSet::AllocRefCount() {
  auto index = static_cast<size_t>(FirstFreeRefCount);
  while (index < ItemRefCounts.size() && ItemRefCounts[index].InUse) ++index;
  if (index >= ItemRefCounts.size()) ItemRefCounts.resize(ItemRefCounts.size() + kRefCountGrowth);
  ItemRefCounts[index].InUse = 1;
  FirstFreeRefCount = static_cast<int32_t>(index) + 1;
  return static_cast<int32_t>(index);
}

void TKxRecordSet::ReleaseRefCount(int32_t index) {
  ItemRefCounts[static_cast<size_t>(index)] = TItemRefCount{};
  // The search starts at the lowest entry known to be free.
  if (index < FirstFreeRefCount) FirstFreeRefCount = index;
}

// ---- stages ----

bool TKxRecordSet::IsFullReopen() { return SmartFetchState != sfNone; }

bool TKxRecordSet::IsKeyOnlyField(TKxFieldDesc* field) const {
  // Tells whether the field can be read before the record's data is fetched. No field given means
  // that the data is needed.
  return field && (field->FieldDescKind != fdkData || field->ReadableWithoutData);
}

// Runs the stages in order: the first statement describes the fields, the second brings the keys
// of the records, and from then on the state is sfDataByKey. No data is read by key here;
// EnsureRecordData does that when a field is first needed. SavedSQL keeps the user's text until
// SmartFetchClose puts it back.
void TKxRecordSet::SmartFetchOpen() {
  if (Prepared) AccessAssertionFailure();
  TKxCommand& command = *GetCommand();
  SavedSQL = command.GetUserSQL();
  try {
    SmartFetchState = sfMetaInfo;
    SetSmartFetchSQL(nullptr, 0);
    ProcessSmartFetch();
    SmartFetchState = sfKeyOnly;
    SetSmartFetchSQL(nullptr, 0);
    ExecuteCommand(false);
    SmartFetchState = sfDataByKey;
  } catch (...) {
    try {
      TParamCheckOff checkOff(command);
      command.SetSQL(SavedSQL);
      // An empty SavedSQL makes a later SmartFetchClose return at once, as the user's text is
      // already back.
      SavedSQL.clear();
    } catch (...) {
      // The open's failure is the one to report.
    }
    throw;
  }
}

void TKxRecordSet::SmartFetchClose() {
  // Nothing was replaced, or it has been put back before: a second call does no harm to the
  // command's text.
  if (SavedSQL.empty()) return;
  SmartFetchState = sfMetaInfo;
  TParamCheckOff checkOff(*GetCommand());
  // The key parameters go while the list of occurrences still belongs to the data-by-key
  // statement. The parameter check comes on again only when checkOff ends, with the user's text
  // already in place.
  RemoveDataByKeyParams();
  GetCommand()->SetSQL(SavedSQL);
  SavedSQL.clear();
}

// Puts the statement of the current stage into the command. Only sfDataByKey uses firstItem and
// count, which name the run of records whose keys go into the statement.
void TKxRecordSet::SetSmartFetchSQL(PItemHeader firstItem, int32_t count) {
  if (!SQLGenerator) AccessAssertionFailure();
  TKxCommand& command = *GetCommand();
  TParamCheckOff checkOff(command);
  if (!SmartFetchInfo) SmartFetchInfo = std::make_unique<TSmartFetchInfo>(*SQLGenerator);
  TSmartFetchInfo& info = *SmartFetchInfo;
  TSQLGenerator& generator = *info.Generator;
  std::string text;
  switch (SmartFetchState) {
    case sfMetaInfo:
      generator.GenerateSmartFetchMetaInfoSQL(text);
      command.SetSQL(text);
      break;
    case sfKeyOnly: {
      // A handler may supply the key-only statement itself; one is generated from
      // SmartFetchDataFields only if the text is still empty afterwards.
      if (OnGetKeyOnlySQL) OnGetKeyOnlySQL(text);
      if (text.empty()) {
        std::vector<TKxFieldDesc*> dataFields;
        ParseFieldNames(SmartFetchDataFields, dataFields, true);
        generator.GenerateSmartFetchKeyOnlySQL(text, dataFields);
      }
      command.SetSQL(text);
      break;
    }
    case sfDataByKey:
      // The key parameters of the last statement go first, also when its
      // fields were never checked (a failed fetch by key): the statement is
      // read again below only from the user's text.
      RemoveDataByKeyParams();
      if (!DataFieldsChecked) {
        // The key fields and the user's text are prepared once per open. After DataFieldsChecked
        // is set, later blocks reuse KeyFieldList and the prepared info and only generate the text
        // for their own records.
        GetKeyFields(info.KeyFieldList, false);
        if (info.KeyFieldList.empty()) throw ESmartFetchError(SNoKeyFields);
        command.SetSQL(SavedSQL);
      }
      // Switching the check on reads the user's statement anew: it goes on
      // before the data-by-key statement is put in, not after.
      command.SetProp(prpParamCheck, TVariant(true));
      if (!DataFieldsChecked) {
        // The user's occurrences are copied before the generator gets to add any for the keys. The
        // copy is what RemoveDataByKeyParams later compares with.
        info.ParamsInfo.Clear();
        TWvParamsInfo& occurrences = command.ParamsInfo();
        for (int32_t i = 0; i < occurrences.Count(); ++i) info.ParamsInfo.Add()->Assign(*occurrences.GetItem(i));
        generator.PrepareSmartFetchSQL(command.GetSQL(), info);
      }
      if (!firstItem || count == 0) throw ESmartFetchError(SNoDataToFetch);
      generator.GenerateSmartFetchDataByKeySQL(text, info, command.ParamsInfo(), firstItem, count);
      // The generated text goes in as the processed statement, not through SetSQL, so the command
      // keeps the user's statement for the next block to start from.
      command.SetProcessedSQL(text);
      // From here on the list of occurrences may hold key parameters; RemoveDataByKeyParams does
      // nothing unless this is set.
      info.DataByKeySQLReady = true;
      break;
    default:
      AccessAssertionFailure(SUnknownSmartFetchMode);
  }
  if (command.GetSQL().empty()) throw ESmartFetchError(SOnlySelectAllowed);
}

// Takes the key parameters out again by walking the current occurrences along the saved copy of
// the user's. With a, b saved and a, k1, b, k2 present, a matches, k1 differs from b and goes, b
// moves into its place and matches, and k2 goes because the saved list has ended.
void TKxRecordSet::RemoveDataByKeyParams() {
  if (!SmartFetchInfo || !SmartFetchInfo->DataByKeySQLReady) return;
  TKxCommand& command = *GetCommand();
  TWvParamsInfo& occurrences = command.ParamsInfo();
  const TWvParamsInfo& user = SmartFetchInfo->ParamsInfo;
  int32_t i = 0;
  while (i < occurrences.Count()) {
    TWvParamInfo& occurrence = *occurrences.GetItem(i);
    if (i < user.Count() && SameParamOccurrence(occurrence, *user.GetItem(i))) {
      ++i;
      continue;
    }
    // The parameter is removed first, since the occurrence that refers to it is gone after Delete;
    // i stays, because the next occurrence moves into this position.
    if (occurrence.ParamRef) command.Params().Remove(occurrence.ParamRef);
    occurrences.Delete(i);
  }
  SmartFetchInfo->DataByKeySQLReady = false;
}

// Describes the result of the current stage. The first stage builds the fields themselves; the
// later ones only check their result against those fields and take over its column numbers.
void TKxRecordSet::ProcessSmartFetch() {
  // A stage's result is described into SmartFetchFields and compared with
  // the fields.  A dialect may rebuild the table list on every describe:
  // the fields keep their tables by position.
  const auto describeStage = [this](bool dataFields) {
    TFieldDescs* fields = Fields;
    std::vector<int32_t> tableIndexes(static_cast<size_t>(fields->Count()), -1);
    for (int32_t i = 0; i < fields->Count(); ++i)
      if (auto* field = static_cast<TKxFieldDesc*>(fields->Items(i)); field->TableInfo)
        tableIndexes[static_cast<size_t>(i)] = field->TableInfo->Index;
    // Runs after success and failure alike, and only after the comparison, because it empties
    // SmartFetchFields. A field whose table had index 1 gets item 1 of the list as it is now; a
    // field without a table, or with an index past the end, gets none.
    const auto restore = [&] {
      Fields = fields;
      SmartFetchFields->Clear();
      TKxTablesInfo& tables = *GetTablesInfo();
      for (int32_t i = 0; i < fields->Count(); ++i) {
        const int32_t index = tableIndexes[static_cast<size_t>(i)];
        static_cast<TKxFieldDesc*>(fields->Items(i))->TableInfo =
            index >= 0 && index < tables.Count() ? tables.GetItem(index) : nullptr;
      }
    };
    try {
      SmartFetchFields->Clear();
      Fields = SmartFetchFields.get();
      InternalInitFieldDescs();
      GetExtFieldsInfo([](TSQLObjectsInfo&, TKxColumnsInfo&) {});
      Fields = fields;
      if (dataFields)
        CheckSmartFetchDataFields(*SmartFetchFields, *fields);
      else
        CheckSmartFetchFields(*SmartFetchFields, *fields);
    } catch (...) {
      restore();
      throw;
    }
    restore();
  };

  switch (SmartFetchState) {
    case sfNone:
      InitFields();
      break;
    case sfMetaInfo:
      // A new open may have another statement, so its data-by-key result has to be compared
      // afresh.
      DataFieldsChecked = false;
      InitFields();
      if (OnGetExtFieldsInfo)
        OnGetExtFieldsInfo();
      else
        GetExtFieldsInfo([](TSQLObjectsInfo&, TKxColumnsInfo&) {});
      break;
    case sfKeyOnly:
      describeStage(false);
      break;
    case sfDataByKey:
      // Only the first block is compared. The flag is set after describeStage returns, so a
      // comparison that failed is made again with the next fetch.
      if (DataFieldsChecked) return;
      describeStage(true);
      DataFieldsChecked = true;
      break;
    default:
      AccessAssertionFailure(SUnknownSmartFetchMode);
  }
}

namespace {

// The type, length and scale at the server and the type in the record must all agree, since the
// values of a later stage go into the same place in the record.
bool SameColumn(const TKxFieldDesc& a, const TKxFieldDesc& b, bool caseSensitive) {
  return a.DBType == b.DBType && a.DBLength == b.DBLength && a.DBScale == b.DBScale && a.DataType == b.DataType &&
         (caseSensitive ? a.ActualName == b.ActualName : SameTextAscii(a.ActualName, b.ActualName));
}

}  // namespace

// Matches the key-only columns to the fields by name, so they may be fewer than the fields and
// come in another order. A column that has no field, or differs from it, fails the open.
void TKxRecordSet::CheckSmartFetchFields(TFieldDescs& newFields, TFieldDescs& fields) {
  if (newFields.Count() == 0) throw ESmartFetchError(SNoKeyFields);
  for (int32_t i = 0; i < fields.Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(fields.Items(i));
    field->ReadableWithoutData = false;
    field->InKeyOnlyResult = false;
    // Fields absent from the key-only result keep -1 as their column number, until
    // CheckSmartFetchDataFields gives them the number from the full result.
    if (field->FieldDescKind != fdkCalculated) field->ActualFieldNo = -1;
  }
  const bool caseSensitive = ActualNamesCaseSensitive();
  for (int32_t i = 0; i < newFields.Count(); ++i) {
    auto* column = static_cast<TKxFieldDesc*>(newFields.Items(i));
    auto* field = static_cast<TKxFieldDesc*>(fields.FindField(column->Name));
    if (!field) throw ESmartFetchError(SNoKeyFields);
    if (!SameColumn(*field, *column, caseSensitive)) throw ESmartFetchError(SFieldsNotCorresponding);
    // Without a list of data fields even a key counts as needing the record's data, so reading it
    // starts a fetch. InKeyOnlyResult is set either way: it keeps the key values in place when
    // FetchDataByKeys releases a block.
    field->ReadableWithoutData = !SmartFetchDataFields.empty();
    field->InKeyOnlyResult = true;
    field->ActualFieldNo = column->ActualFieldNo;
  }
}

// Compares by position, unlike the key-only check: column i must be field i. With 3 columns and 5
// fields, fields 3 and 4 must not be data fields, or the results do not correspond.
void TKxRecordSet::CheckSmartFetchDataFields(TFieldDescs& newFields, TFieldDescs& fields) {
  if (newFields.Count() > fields.Count()) throw ESmartFetchError(SFieldsNotCorresponding);
  const bool caseSensitive = ActualNamesCaseSensitive();
  for (int32_t i = 0; i < newFields.Count(); ++i) {
    auto* column = static_cast<TKxFieldDesc*>(newFields.Items(i));
    auto* field = static_cast<TKxFieldDesc*>(fields.Items(i));
    if (!SameColumn(*field, *column, caseSensitive)) throw ESmartFetchError(SFieldsNotCorresponding);
    field->ActualFieldNo = column->ActualFieldNo;
  }
  for (int32_t i = newFields.Count(); i < fields.Count(); ++i)
    if (fields.Items(i)->FieldDescKind == fdkData) throw ESmartFetchError(SFieldsNotCorresponding);
}

// ---- fetch by key ----

void TKxRecordSet::EnsureRecordData(void* recBuf, TFieldDesc* field) {
  // FetchingByKey stops a read made during the fetch from starting another one.
  if (SmartFetchState != sfDataByKey || FetchingByKey) return;
  if (IsKeyOnlyField(static_cast<TKxFieldDesc*>(field))) return;
  if (GetFetchedStatus(recBuf) != fsNotFetched) return;
  const PItemHeader wanted = GetItemRef(recBuf);
  if (!wanted) return;
  bool removed = false;
  PItemHeader item = wanted;
  // A record read in place goes with its item when its row vanished.
  const bool inPlace = recBuf == RecordOfItem(wanted);
  FetchDataByKeys(item, removed);
  // Either no record is left to stand in, or recBuf belonged to an item that has been deleted and
  // must not be touched any more. The change is announced before the error, as the records have
  // already gone.
  if (!item || (inPlace && item != wanted)) {
    if (removed && OnDataChanged) OnDataChanged();
    throw ESmartFetchError(SRecordNotFound);
  }
  uint8_t* itemRecord = RecordOfItem(item);
  if (recBuf != itemRecord) {
    // A copy: it gives up what it held and shares the item's values.
    const int32_t index = GetRefIndex(recBuf);
    if (index >= 0) {
      TItemRefCount& entry = ItemRefCounts.at(static_cast<size_t>(index));
      if (entry.Count < kOneRefCount) AccessAssertionFailure();
      // The last holder frees the values; with other holders left, only the count goes down.
      if (entry.Count == kOneRefCount) {
        FreeComplexFields(recBuf, true);
        ReleaseRefCount(index);
      } else {
        --entry.Count;
      }
    }
    // The hold is counted before the copy: this call may give the item's record its index, and
    // GetRecord then carries that index into recBuf.
    AddRefItemComplexFields(itemRecord);
    BlockManager->GetRecord(item, recBuf);
    SetItemRef(recBuf, item);
  }
  if (removed && OnDataChanged) OnDataChanged();
  // The copy now holds the neighbour's values. With a list of data fields, key values of the
  // vanished row may have been read from this buffer before, so the exchange is reported.
  if (item != wanted && !SmartFetchDataFields.empty()) throw ESmartFetchError(SRecordNotFound);
}

// Fetches the data of item and of up to FetchRows - 1 records around it. On return, item is the
// record that took its place if its row vanished, or null if none was left; removed is set when
// any record went.
void TKxRecordSet::FetchDataByKeys(PItemHeader& item, bool& removed) {
  if (!item || GetFetchedStatus(RecordOfItem(item)) != fsNotFetched) return;

  // The rows fetched last give their values back.
  if (LiveBlock) {
    for (int32_t n = 0; LiveBlockFirst && n < FetchRows; ++n) {
      const PItemHeader released = LiveBlockFirst;
      uint8_t* record = RecordOfItem(released);
      if (GetFetchedStatus(record) != fsFetched) break;
      const int32_t index = GetRefIndex(record);
      if (index < 0) {
        SetFetchedStatus(record, fsNotFetched);
      } else if (ItemRefCounts[static_cast<size_t>(index)].Count == kOneRefCount) {
        if (HasComplexFields) {
          for (int32_t i = 0; i < Fields->Count(); ++i) {
            auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
            // Key values stay, because the next fetch of this record needs them.
            if (field->IsComplex && !field->HasParent && field->FieldDescKind != fdkCalculated &&
                !field->InKeyOnlyResult)
              FreeComplexField(record, field);
          }
        }
        ReleaseRefCount(index);
        SetRefIndex(record, -1);
        SetFetchedStatus(record, fsNotFetched);
      } else {
        // A copy still holds the values, so the item only gives up its own hold. As fsFree its
        // record stays readable without a fetch; FreeItemComplexFields turns it into fsNotFetched
        // when the last holder leaves.
        --ItemRefCounts[static_cast<size_t>(index)].Count;
        SetFetchedStatus(record, fsFree);
      }
      LiveBlockFirst = released->Next;
    }
  }

  // FetchRows key-only neighbours, those after the item first.
  int32_t count = 1;
  // With FetchRows 5 and the item at row 7, if rows 8 and 9 have only keys and row 10 has data,
  // the walk forward gives a count of 3. The walk back adds rows 6 and 5, so the run starts at row
  // 5 with a count of 5.
  PItemHeader start = item;
  for (PItemHeader next = item->Next;
       count < FetchRows && next && GetFetchedStatus(RecordOfItem(next)) == fsNotFetched; next = next->Next)
    ++count;
  for (PItemHeader prev = item->Prev;
       count < FetchRows && prev && GetFetchedStatus(RecordOfItem(prev)) == fsNotFetched; prev = prev->Prev) {
    start = prev;
    ++count;
  }
  // Set before the fetch, so that DeleteItem can move it on when the first record of the run is
  // removed below.
  LiveBlockFirst = start;
  FetchByKey(start, count);

  // Records whose rows vanished leave; a neighbour stands in for the item.
  bool repeat = false;
  PItemHeader walk = LiveBlockFirst;
  for (int32_t i = 0; i < count && walk; ++i) {
    if (walk->Status != isDeleted || walk->UpdateResult != urApplied) {
      walk = walk->Next;
      continue;
    }
    // The neighbour is read before DeleteItem unlinks the record. At the end of the list the
    // previous record is taken, and null means that the list is now empty.
    const PItemHeader replacement = walk->Next ? walk->Next : walk->Prev;
    if (walk == item) {
      item = replacement;
      repeat = true;
    }
    DeleteItem(walk);
    --RecordCount;
    if (replacement) ReorderItems(replacement, roDelete);
    removed = true;
    walk = replacement;
  }
  // The neighbour may have only its keys as well. The recursion ends, since each round has removed
  // at least one record and a null or fetched item returns at once.
  if (repeat) FetchDataByKeys(item, removed);
}

// The same command runs the statements of all stages, so it must let go of the last one before
// SetSmartFetchSQL puts in the next.
void TKxRecordSet::ResetCursorForFetchByKey() {
  TKxCommand& command = *GetCommand();
  command.Close();
  command.SetCursorState(csInactive);
  command.CommandType = ctUnknown;
}

// Runs the statement for count records from firstItem and moves the rows from DataByKeyBlock into
// them. The block is emptied beforehand because InternalFetchDataByKey takes no rows into a block
// that has some. FetchingByKey is off again before OnAfterFetchByKey is called, after a failure
// too.
void TKxRecordSet::FetchByKey(PItemHeader firstItem, int32_t count) {
  FetchingByKey = true;
  try {
    if (OnBeforeFetchByKey) OnBeforeFetchByKey();
    ResetCursorForFetchByKey();
    ClearDataByKeyBlock();
    SetSmartFetchSQL(firstItem, count);
    ExecuteCommand(false);
    MergeFetchedByKey(firstItem, count);
  } catch (...) {
    FetchingByKey = false;
    try {
      ClearDataByKeyBlock();
      if (OnAfterFetchByKey) OnAfterFetchByKey();
    } catch (...) {
      // The fetch's failure is the one to report.
    }
    throw;
  }
  FetchingByKey = false;
  if (OnAfterFetchByKey) OnAfterFetchByKey();
}

// Fills DataByKeyBlock, which is kept apart from the records and reused between fetches. True
// means that rows were stored; false means that there were none, that the block was already
// filled, or that HandleFetchError dealt with the failure.
bool TKxRecordSet::InternalFetchDataByKey() {
  // The statement asks for at most one block of records: once the block
  // holds rows, the cursor has nothing more that a record takes.
  if (DataByKeyBlock && DataByKeyBlock->UsedItems > 0) return false;
  // Checked ahead of the casts to uint16_t below, which would cut off a larger number.
  if (FetchRows < 1 || FetchRows > MaxFetchRows) AccessAssertionFailure();
  if (!DataByKeyBlock) {
    DataByKeyBlock = BlockManager->AllocBlock(static_cast<uint16_t>(FetchRows), true);
    DataByKeyBlock->UsedItems = 0;
    for (int32_t i = 0; i < DataByKeyBlock->ItemCount; ++i) BlockManager->BlockItem(DataByKeyBlock, i)->Flag = ItemFlagFree;
    // New items have no values yet; the block is put into the state of one whose values are
    // forgotten before anything is fetched into it.
    ProcessFetchedBlock(DataByKeyBlock);
  } else if (DataByKeyBlock->ItemCount < FetchRows) {
    const uint16_t oldCount = DataByKeyBlock->ItemCount;
    BlockManager->ReAllocBlock(DataByKeyBlock, static_cast<uint16_t>(FetchRows));
    for (int32_t i = oldCount; i < DataByKeyBlock->ItemCount; ++i)
      BlockManager->BlockItem(DataByKeyBlock, i)->Flag = ItemFlagFree;
    ProcessFetchedBlock(DataByKeyBlock);
  }
  PBlockHeader block = DataByKeyBlock;
  try {
    if (!FetchBuffer) AllocFetchBuffer();
    RowsObtained = 0;
    // While this is set, GetNull reads the rows in the block as they are and does not try to fetch
    // their data by key.
    InBlockFetch = true;
    FetchRowsIntoBlock(block, false, RowsObtained);
    InBlockFetch = false;
    if (RowsObtained < 0 || RowsObtained > block->ItemCount) AccessAssertionFailure();
    if (RowsObtained > 0) {
      InitDataByKeyItems(block, RowsObtained);
      FetchBlock(block, false);
      return true;
    }
    DoFetchEnd(false);
    if (!BlockManager->FirstBlock) InitData();
    return false;
  } catch (...) {
    InBlockFetch = false;
    std::exception_ptr error = std::current_exception();
    try {
      FreeFetchedComplexFields(block);
      ProcessFetchedBlock(block);
      // With no used items the next call fetches again, where a filled block would return false at
      // once.
      block->UsedItems = 0;
    } catch (...) {
    }
    if (HandleFetchError(error)) return false;
    std::rethrow_exception(error);
  }
}

// Links the first count items into a list of their own and marks the rest free. The count must be
// at least 1, as the decryption and the calculated fields start from item 0; the caller sees to
// that.
void TKxRecordSet::InitDataByKeyItems(PBlockHeader block, int32_t count) {
  PItemHeader prev = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    PItemHeader item = BlockManager->BlockItem(block, i);
    item->Block = block;
    item->Flag = ItemFlagUsed;
    InitItem(item);
    item->Prev = prev;
    item->Next = nullptr;
    if (prev) prev->Next = item;
    prev = item;
  }
  for (int32_t i = count; i < block->ItemCount; ++i) {
    PItemHeader item = BlockManager->BlockItem(block, i);
    item->Block = block;
    item->Flag = ItemFlagFree;
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->Prev = item->Next = nullptr;
  }
  block->UsedItems = static_cast<uint16_t>(count);
  const PItemHeader first = BlockManager->BlockItem(block, 0);
  DecryptFetchedItems(first, count);
  CalcFieldsOfItems(first, prev);
}

void TKxRecordSet::ClearDataByKeyBlock() {
  if (!DataByKeyBlock) return;
  if (DataByKeyBlock->UsedItems > 0) {
    FreeFetchedComplexFields(DataByKeyBlock);
    // Values the records took stay with them: the block forgets them.
    ProcessFetchedBlock(DataByKeyBlock);
  }
  DataByKeyBlock->UsedItems = 0;
}

// Gives each record the row with the same keys, whatever order the server sent them in. Both the
// records and the rows of the block are left consistent: taken rows are copied with a hold on
// their values, and then the block gives up its own.
void TKxRecordSet::MergeFetchedByKey(PItemHeader firstItem, int32_t count) {
  PBlockHeader block = DataByKeyBlock;
  const int32_t used = block ? block->UsedItems : 0;
  // A row serves one record only. Two records with key 7 and two such rows take one each; with a
  // single row, the second record counts as vanished.
  std::vector<bool> taken(static_cast<size_t>(used), false);
  std::vector<TKxFieldDesc*> keyFields;
  if (block) GetKeyFields(keyFields, false);

  const auto sameKeys = [&](void* record, void* row) {
    for (TKxFieldDesc* field : keyFields) {
      void* value;
      uint16_t length = 0;
      bool isNull;
      // If GetChildFieldValue clears this, the value is in a buffer of its own, which has to be
      // freed on every way out, an exception included.
      bool nativeBuffer = true;
      if (field->HasParent) {
        GetChildFieldValue(field, record, value, length, isNull, nativeBuffer);
      } else {
        isNull = TMemData::GetNull(field, record);
        value = static_cast<uint8_t*>(record) + field->DataOffset;
        if (field->HasValueLen) length = ReadLengthWord(static_cast<uint8_t*>(record) + field->Offset);
      }
      bool equal;
      try {
        const bool rowIsNull = TMemData::GetNull(field, row);
        // A null key matches only another null; the values are compared when neither side is null.
        equal = isNull || rowIsNull ? isNull == rowIsNull
                                    : CompareFields(value, length, field->DataType, field, row, 0, false) == 0;
      } catch (...) {
        if (!nativeBuffer) std::free(value);
        throw;
      }
      if (!nativeBuffer) std::free(value);
      if (!equal) return false;
    }
    return true;
  };

  PItemHeader item = firstItem;
  for (int32_t i = 0; i < count && item; ++i, item = item->Next) {
    uint8_t* record = RecordOfItem(item);
    if (item->Flag != ItemFlagUsed || GetFetchedStatus(record) != fsNotFetched) continue;
    int32_t match = -1;
    for (int32_t j = 0; j < used && match < 0; ++j)
      if (!taken[static_cast<size_t>(j)] && sameKeys(record, RecordOfItem(BlockManager->BlockItem(block, j))))
        match = j;
    if (match < 0) {
      // Vanished at the server: hidden until FetchDataByKeys removes it.
      item->Status = isDeleted;
      item->UpdateResult = urApplied;
      item->FilterResult = fsOmitted;
      continue;
    }
    taken[static_cast<size_t>(match)] = true;
    // The record's old values are freed after the key comparison has read them and before the copy
    // overwrites the slots that hold them.
    FreeComplexFields(record, true);
    BlockManager->CopyRecord(BlockManager->BlockItem(block, match), item);
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    item->FilterResult = fsNotChecked;
    // InitItem marked the row as unfetched and made it refer to its own item in the block, so the
    // status and the reference are set anew after the copy.
    SetFetchedStatus(record, fsFetched);
    SetItemRef(record, item);
    AddRefItemComplexFields(record);
  }
  if (used > 0) ClearDataByKeyBlock();
}

// ---- shared values ----

void TKxRecordSet::AddRefItemComplexFields(void* recBuf) {
  if (SmartFetchState != sfDataByKey) {
    AddRefComplexFields(recBuf, false);
    return;
  }
  int32_t index = GetRefIndex(recBuf);
  if (index < 0) {
    index = AllocRefCount();
    SetRefIndex(recBuf, index);
    AddRefComplexFields(recBuf, false);
    ItemRefCounts[static_cast<size_t>(index)].Count = kOneRefCount;
    return;
  }
  TItemRefCount& entry = ItemRefCounts.at(static_cast<size_t>(index));
  // The count is one byte: 100 + up to 155 holders.
  if (entry.Count == UINT8_MAX) throw EIntOverflow("Too many copies of a record share its values");
  ++entry.Count;
}

// The counterpart of AddRefItemComplexFields: recBuf gives up its hold on the values, and the last
// holder frees them.
void TKxRecordSet::FreeItemComplexFields(void* recBuf, bool keep, bool withBlobs) {
  if (SmartFetchState != sfDataByKey) {
    FreeComplexFields(recBuf, withBlobs);
    return;
  }
  const PItemHeader item = GetItemRef(recBuf);
  const int32_t index = GetRefIndex(recBuf);
  if (!item || index < 0 || static_cast<size_t>(index) >= ItemRefCounts.size()) AccessAssertionFailure();
  TItemRefCount& entry = ItemRefCounts[static_cast<size_t>(index)];
  if (entry.Count < kOneRefCount) AccessAssertionFailure();
  uint8_t* itemRecord = RecordOfItem(item);
  // The item has since released these values or fetched others, so they belong only to the copies.
  // The item's record must stay untouched here.
  if (GetRefIndex(itemRecord) != index) {
    if (entry.Count == kOneRefCount) {
      FreeComplexFields(recBuf, withBlobs);
      ReleaseRefCount(index);
      SetRefIndex(recBuf, -1);
    } else {
      --entry.Count;
    }
    return;
  }
  if (entry.Count == kOneRefCount && !keep) {
    ReleaseItemValues(itemRecord, recBuf, withBlobs);
    ReleaseRefCount(index);
    SetRefIndex(itemRecord, -1);
    SetRefIndex(recBuf, -1);
    // The item gave up its data while a copy still used it. With that copy gone the data is gone
    // too, and the next read has to fetch it.
    if (GetFetchedStatus(itemRecord) == fsFree) {
      SetFetchedStatus(recBuf, fsNotFetched);
      SetFetchedStatus(itemRecord, fsNotFetched);
    }
    return;
  }
  --entry.Count;
}

// Frees the values that the item and recBuf share, once. recBuf's slot then takes over what the
// freeing left in the item's slot, so that it does not go on pointing at a released value.
void TKxRecordSet::ReleaseItemValues(void* itemRec, void* recBuf, bool withBlobs) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
    if (!field->IsComplex || field->HasParent || field->FieldDescKind == fdkCalculated) continue;
    if (field->IsBlob && !withBlobs) continue;
    uint8_t* itemSlot = static_cast<uint8_t*>(itemRec) + field->DataOffset;
    FreeComplexField(itemRec, field);
    WriteSlot(static_cast<uint8_t*>(recBuf) + field->DataOffset, ReadSlot(itemSlot));
    if (field->IsBlob && !field->InKeyOnlyResult) WriteSlot(itemSlot, nullptr);
  }
}

// ---- record-set overrides ----

void TKxRecordSet::InitItem(PItemHeader item) {
  TMemData::InitItem(item);
  if (SmartFetchState == sfNone) return;
  uint8_t* record = RecordOfItem(item);
  // A new record starts with its keys at most, with no shared values, and refers to itself.
  SetFetchedStatus(record, fsNotFetched);
  SetRefIndex(record, -1);
  SetItemRef(record, item);
}

void TKxRecordSet::DeleteItem(PItemHeader item) {
  // LiveBlockFirst must not point at a deleted item, so it moves on while the item's Next can
  // still be read.
  if (item && item == LiveBlockFirst) LiveBlockFirst = item->Next;
  TMemData::DeleteItem(item);
}

void TKxRecordSet::PutRecord(void* recBuf) {
  // The buffer may come from another record or from none; the reference is set before the base
  // class stores the buffer in the current item.
  if (CurrentItem) SetItemRef(recBuf, CurrentItem);
  TMemData::PutRecord(recBuf);
}

bool TKxRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
  // The null flags of a record that has only its keys say nothing about its other fields, so the
  // data is fetched before they are read.
  if (!InBlockFetch) EnsureRecordData(recBuf, field);
  return TMemData::GetNull(field, recBuf);
}

void TKxRecordSet::SyncWithParent() {
  if (OnDataChanged)
    OnDataChanged();
  else
    TMemData::SyncWithParent();
}

void TKxRecordSet::FreeData() {
  // The item pointer and the counts refer to records that are about to be freed, so they are
  // dropped first. The data-by-key block is freed here on its own, and the base class clears the
  // rest last.
  LiveBlockFirst = nullptr;
  ItemRefCounts.clear();
  FirstFreeRefCount = 0;
  if (DataByKeyBlock) {
    ClearDataByKeyBlock();
    if (BlockManager) BlockManager->FreeBlock(DataByKeyBlock, true);
    DataByKeyBlock = nullptr;
  }
  TMemData::FreeData();
}

void TKxRecordSet::UnprepareData() {
  InternalUnPrepare();
  // SmartFetchOpen refuses to run while this is set.
  Prepared = false;
}

// Only the first name in KeyFields is looked up, after it has been normalized in the way the
// server's names are.
void TKxRecordSet::DetectKeyFields() {
  FirstKeyField = nullptr;
  if (KeyFields.empty()) return;
  int32_t pos = 1;
  const std::string name = GetCommand()->GetSQLInfo()->NormalizeName(ExtractFieldName(KeyFields, pos), false, true);
  FirstKeyField = static_cast<TKxFieldDesc*>(FindField(name));
}

bool TKxRecordSet::IsFetchFinished() {
  if (!GetCommand()) AccessAssertionFailure();
  const TCursorState state = GetCommand()->GetCursorState();
  // An inactive cursor counts as finished too, and that is the state in which
  // ResetCursorForFetchByKey leaves the command.
  return state == csInactive || state == csFetched;
}

}  // namespace kx

// Field values of the Oracle record set: the value objects of complex
// fields, the 16-bit null indicators, the 7-byte Oracle DATE of dtDateTime
// fields, and Oracle values as variants.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/CoreUtils.h"
#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "oracle/call/OraDateRecords.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraTypeCodes.h"
#include "oracle/engine/OraObjectLayer.h"

namespace kx {

namespace {

// The Oracle DATE is 7 bytes (century, year, month, day, hour, minute,
// second).
constexpr size_t kRecordDateSize = 7;
// Substitutes for a stored DATE that is no valid date, by date form: the
// milliseconds of day 1, day 0 and 0 ms, and the day number of
// 1899-12-30 (day 1 = 0001-01-01).
constexpr double kBadDateMSecs = 86400000.0;
constexpr int32_t kBadDateDay = 693594;
constexpr const char* SValuesCannotConvertType = "Cannot convert type";

// The test is a range over the type codes, so the time stamp, interval and number codes must stay
// contiguous. A new code placed between them would be cast to TOraValueObject by GetNull and
// SetNull.
bool IsValueObjectType(uint16_t dataType) { return dataType >= dtTimeStamp && dataType <= dtNumber; }

bool IsObjectKindType(uint16_t dataType) {
  return (dataType >= dtObject && dataType <= dtTable) || dataType == dtXML || dataType == dtAnyData;
}

bool IsLobKindType(uint16_t dataType) { return dataType >= dtOraBlob && dataType <= dtCFile; }

// The types whose slot holds a counted value object of this layer.
bool HoldsOraObject(uint16_t dataType) {
  return IsObjectKindType(dataType) || dataType == dtCursor || IsLobKindType(dataType) ||
         IsValueObjectType(dataType);
}

// Goes through memcpy because an indicator may start at an odd address within the record, where a
// direct int16_t read would not be valid.
int16_t LoadIndicator(const void* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void StoreIndicator(void* p, int16_t v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// ---- null indicators ----

bool TOCIRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
  // Outside a block fetch the record's data is made present before anything in it is read. During
  // a block fetch the record is read as it stands.
  if (!InBlockFetch) EnsureRecordData(recBuf, field);
  bool isNull;
  if (field->HasParent) {
    isNull = GetChildFieldIsNull(field, recBuf);
  } else if (IsValueObjectType(field->DataType)) {
    // An empty slot counts as null. Otherwise the value object answers for itself and the record's
    // indicator is not consulted, which is why SetNull has to update both.
    auto* value = static_cast<TOraValueObject*>(GetObjectAt(static_cast<uint8_t*>(recBuf) + field->DataOffset));
    isNull = !value || value->GetIsNull();
  } else if (IsObjectKindType(field->DataType)) {
    // The value knows: a REF whose pin failed, an XMLType without text.
    auto* value = dynamic_cast<TDBObject*>(GetObjectAt(static_cast<uint8_t*>(recBuf) + field->DataOffset));
    isNull = !value || value->GetIsNull();
  } else {
    // Any negative indicator means null, not just the -1 that SetNull stores; zero and positive
    // numbers mean a value is there.
    isNull = LoadIndicator(IndicatorOf(field, recBuf)) < 0;
  }
  // The blob check runs only when the result so far is null, so it can turn null into not null but
  // never the reverse.
  if (isNull && field->IsBlob) isNull = CheckBlobNull(field, recBuf);
  return isNull;
}

// Gives the offset in the record of a field's indicator when that indicator alone decides
// nullness, and -1 when GetNull has to be asked: child, non-data, blob, value object and object
// fields, or any field while smart fetch is on. A special case added to GetNull for another kind
// of field must be excluded here too.
int32_t TOCIRecordSet::PlainNullOffset(const TFieldDesc* field) const {
  if (field->HasParent || field->FieldDescKind != fdkData || field->IsBlob || IsValueObjectType(field->DataType) ||
      IsObjectKindType(field->DataType) || SmartFetchState != sfNone)
    return -1;
  // The 2-byte indicators follow the DataSize bytes of field data, in order of FieldNo, which
  // counts from 1. With DataSize 40, field 3 has its indicator at 40 + 2 * 2 = 44.
  return DataSize + 2 * (field->FieldNo - 1);
}

// Keeps the places that record nullness in step: the indicator, the state inside a value object,
// and the field flag, which is set to the opposite of null.
void TOCIRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  if (field->HasParent) {
    // A child field has no indicator of its own here. Null is written as an empty value through
    // the parent, and a call with value false changes nothing.
    if (value) PutChildField(field, recBuf, nullptr, 0);
    return;
  }
  StoreIndicator(IndicatorOf(field, recBuf), value ? -1 : 0);
  void* slot = static_cast<uint8_t*>(recBuf) + field->DataOffset;
  // A plain blob loses its contents when it becomes null; LOB kinds are left out and keep their
  // value object untouched.
  if (value && field->IsBlob && !IsLobKindType(field->DataType)) {
    if (auto* blob = static_cast<TBlob*>(GetObjectAt(slot))) blob->Clear();
  }
  if (IsValueObjectType(field->DataType)) {
    if (auto* object = static_cast<TOraValueObject*>(GetObjectAt(slot))) object->SetIsNull(value);
  }
  SetFieldFlag(static_cast<TKxFieldDesc*>(field), recBuf, !value);
}

// ---- value objects ----

TSharedRef<TOraInterval> TOCIRecordSet::CreateIntervalValue(const TFieldDesc& field, bool clientSide) const {
  TSharedRef<TOraInterval> value = clientSide ? TOraInterval::CreateLocal(field.DataType)
                                              : TOraInterval::Create(FSvcCtx, field.DataType);
  // The field description carries both precisions: Length is that of the leading part and Scale
  // that of the fractional seconds. A field with Length 2 and Scale 6 gives a day-to-second
  // interval of DAY(2) TO SECOND(6).
  value->SetLeadPrecision(static_cast<uint8_t>(field.Length));
  value->SetFractionPrecision(static_cast<uint8_t>(field.Scale));
  return value;
}

// Puts a new value object into the field's slot. Each Detach passes the counted reference on to
// the slot without releasing it, and FreeComplexField later gives it up. Time stamps, intervals
// and numbers fall back to client-side objects when there is no service context, whereas object
// kinds need a live connection.
void TOCIRecordSet::CreateComplexField(void* recBuf, TFieldDesc* field) {
  void* slot = static_cast<uint8_t*>(recBuf) + field->DataOffset;
  const uint16_t type = field->DataType;
  if (IsObjectKindType(type)) {
    if (!FOraConnection || !FOraConnection->GetConnected()) throw Exception(SUnsupportedDisconnectedType);
    TOraObjectLayer* layer = OraObjectLayer();
    if (!layer) throw Exception(SDataTypeNotSupported);
    PutObjectAt(slot, layer->CreateValue(FSvcCtx, type, field->ObjectType()).Detach());
    return;
  }
  if (IsLobKindType(type)) {
    PutObjectAt(slot, CreateLobValue(*field).Detach());
    return;
  }
  switch (type) {
    case dtCursor: {
      auto cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
      // The cursor takes its call style from the command, so FOraCommand must exist before a
      // cursor field is created.
      cursor->Init(FSvcCtx, FOraCommand->GetCallStyle());
      PutObjectAt(slot, cursor.Detach());
      break;
    }
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ: {
      TSharedRef<TOraTimeStamp> value =
          FSvcCtx ? TOraTimeStamp::Create(FSvcCtx, type) : TOraTimeStamp::CreateLocal(type);
      value->SetPrecision(static_cast<uint8_t>(field->Scale));
      PutObjectAt(slot, value.Detach());
      break;
    }
    case dtIntervalYM:
    case dtIntervalDS: PutObjectAt(slot, CreateIntervalValue(*field, !FSvcCtx).Detach()); break;
    case dtNumber: {
      TSharedRef<TOraNumber> value = FSvcCtx ? TOraNumber::Create(FSvcCtx) : TOraNumber::CreateLocal();
      PutObjectAt(slot, value.Detach());
      break;
    }
    default: TKxRecordSet::CreateComplexField(recBuf, field);
  }
}

TSharedRef<TOraLob> TOCIRecordSet::CreateLobValue(const TFieldDesc& field) {
  const uint16_t type = field.DataType;
  // Caching is on unless the command's property says otherwise, so a record set without a command
  // creates cached LOBs.
  TVariant cacheLobs(true);
  if (FOraCommand) FOraCommand->GetProp(prpCacheLobs, cacheLobs);
  if (type == dtBFile || type == dtCFile) {
    TSharedRef<TOraFile> file = TOraFile::Create(FSvcCtx);
    file->AllocLob();
    file->SetCached(cacheLobs.AsBoolean());
    file->SetPendingFlag();
    // Detach followed by Adopt moves the same reference to the base type, so the count stays as it
    // was.
    return TSharedRef<TOraLob>::Adopt(file.Detach());
  }
  TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
  if (type == dtOraBlob) {
    lob->LobType = ltBlob;
    lob->CharsetForm = 0;
  } else {
    const bool national = field.SubDataType == dtNClob;
    lob->LobType = national ? ltNClob : ltClob;
    // These are Oracle's character set forms: 2 for the national character set, 1 for the
    // database's own.
    lob->CharsetForm = national ? 2 : 1;
    lob->SetIsUnicode(type == dtWideOraClob || Utf16LobText);
    if (FOraConnection) lob->CharsetId = FOraConnection->CharsetId();
    // The size is held in one byte, so it is capped before the cast: 300 becomes 255, where the
    // bare cast would leave 44. A length of zero or less leaves the LOB's own setting in place.
    if (FCachedCharLength > 0) lob->MaxCharSize = static_cast<uint8_t>(std::min(FCachedCharLength, 255));
  }
  lob->AllocLob();
  lob->SetCached(cacheLobs.AsBoolean());
  // The rollback mode of the blob, which TOraLob::SetCached hides.
  lob->TBlob::SetCached(true);
  return lob;
}

void TOCIRecordSet::FreeComplexField(void* recBuf, TFieldDesc* field) {
  if (!HoldsOraObject(field->DataType)) {
    TKxRecordSet::FreeComplexField(recBuf, field);
    return;
  }
  void* slot = static_cast<uint8_t*>(recBuf) + field->DataOffset;
  TSharedObject* value = GetObjectAt(slot);
  if (!value) return;
  // The count has to be read before Release, since the object may no longer exist afterwards. For
  // the same reason a LOB's piece is salvaged before the release and not after it.
  const bool lastHolder = value->RefCount() == 1;
  if (lastHolder && IsLobKindType(field->DataType)) KeepLobPiece(*static_cast<TOraLob*>(value));
  value->Release();
  if (lastHolder) WriteSlot(slot, nullptr);
}

// Saves the largest piece of a LOB about to be destroyed, holding at most one piece at a time in
// FKeptLobPiece. Nothing is taken when the data has another holder or the LOB has rollback data or
// is showing it, because the piece would then still be needed.
void TOCIRecordSet::KeepLobPiece(TOraLob& lob) noexcept {
  TKxBlobData* data = lob.GetData();
  if (!data || data->RefCount() != 1 || lob.HasRollback() || lob.IsShowingRollback()) return;
  PPieceHeader largest = nullptr;
  for (PPieceHeader p = data->FirstPiece(); p; p = p->Next)
    if (!largest || p->Size > largest->Size) largest = p;
  // Smaller pieces come and go through the allocator's own free lists.
  if (!largest || largest->Size <= DefaultLargePieceSize) return;
  // Only a strictly larger piece replaces the kept one; otherwise the new piece stays in the LOB
  // and goes with it.
  if (FKeptLobPiece && FKeptLobPiece->Size >= largest->Size) return;
  // The piece has to leave the LOB's chain before it is kept, or it would have two owners. The old
  // kept piece is freed before the pointer is overwritten, which would otherwise leak it.
  data->DeletePiece(largest);
  FreeKeptLobPiece();
  FKeptLobPiece = largest;
}

void TOCIRecordSet::FreeKeptLobPiece() noexcept {
  // A loose piece is one malloc block.
  std::free(std::exchange(FKeptLobPiece, nullptr));
}

// Value objects are copied by content, so each record can change its own. Cursors are shared
// between the two records, and other types are left to the base class.
void TOCIRecordSet::CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field) {
  const uint16_t type = field->DataType;
  TSharedObject* source = GetObjectAt(static_cast<uint8_t*>(sourceBuf) + field->DataOffset);
  void* destSlot = static_cast<uint8_t*>(destBuf) + field->DataOffset;
  if (IsValueObjectType(type)) {
    // The destination gets its object even when the source slot is empty, so later code such as
    // PutDataAsVariant finds one there.
    CreateComplexField(destBuf, field);
    TSharedObject* dest = GetObjectAt(destSlot);
    if (!source) return;
    if (type == dtNumber)
      static_cast<TOraNumber*>(source)->AssignTo(*static_cast<TOraNumber*>(dest));
    else if (type == dtIntervalYM || type == dtIntervalDS)
      static_cast<TOraInterval*>(source)->AssignTo(*static_cast<TOraInterval*>(dest));
    else
      static_cast<TOraTimeStamp*>(source)->AssignTo(*static_cast<TOraTimeStamp*>(dest));
    return;
  }
  if (type == dtCursor) {
    // Both records will release the cursor through FreeComplexField, so the second slot needs a
    // reference of its own.
    if (source) source->AddRef();
    PutObjectAt(destSlot, source);
    return;
  }
  TKxRecordSet::CopyComplexField(sourceBuf, destBuf, field);
}

// ---- the Oracle DATE of dtDateTime fields ----

void TOCIRecordSet::DateTimeToBuffer(const void* dateTime, void* buffer, bool hasParent, TDateFormat format) const {
  if (hasParent) {
    TKxRecordSet::DateTimeToBuffer(dateTime, buffer, hasParent, format);
    return;
  }
  const std::span<const uint8_t> date(static_cast<const uint8_t*>(dateTime), kRecordDateSize);
  switch (format) {
    case dfMSecs: {
      double msecs;
      // A stored date that cannot be converted yields the substitute for its form, so one bad
      // value does not stop the whole read. The other forms below do the same.
      try {
        msecs = OraDateToMSecs(date);
      } catch (const Exception&) {
        msecs = kBadDateMSecs;
      }
      std::memcpy(buffer, &msecs, sizeof msecs);
      break;
    }
    case dfDateTime: {
      double value;
      try {
        value = OraDateToDateTime(date);
      } catch (const Exception&) {
        value = 0;
      }
      std::memcpy(buffer, &value, sizeof value);
      break;
    }
    case dfTime:
    case dfDate: {
      int32_t value;
      try {
        const TTimeStamp stamp = OraDateToTimeStamp(date);
        value = format == dfTime ? stamp.Time : stamp.Date;
      } catch (const Exception&) {
        value = format == dfTime ? 0 : kBadDateDay;
      }
      std::memcpy(buffer, &value, sizeof value);
      break;
    }
  }
}

// The reverse of DateTimeToBuffer, but without substitutes: an exception from a conversion reaches
// the caller.
void TOCIRecordSet::BufferToDateTime(void* dateTime, const void* buffer, bool hasParent, TDateFormat format) const {
  if (hasParent) {
    TKxRecordSet::BufferToDateTime(dateTime, buffer, hasParent, format);
    return;
  }
  const std::span<uint8_t> date(static_cast<uint8_t*>(dateTime), kRecordDateSize);
  switch (format) {
    case dfMSecs: {
      double msecs;
      std::memcpy(&msecs, buffer, sizeof msecs);
      MSecsToOraDate(date, msecs);
      break;
    }
    case dfDateTime: {
      double value;
      std::memcpy(&value, buffer, sizeof value);
      DateTimeToOraDate(date, value);
      break;
    }
    case dfTime: {
      int32_t msecs;
      std::memcpy(&msecs, buffer, sizeof msecs);
      // A time alone still needs a day in the 7-byte DATE, so 1899-12-30 is used: 3600000 ms is
      // stored as 1899-12-30 01:00:00.
      DateTimeToOraDate(date, TimeStampToDateTime(TTimeStamp{msecs, kBadDateDay}));
      break;
    }
    case dfDate: {
      int32_t day;
      std::memcpy(&day, buffer, sizeof day);
      // A date alone is stored at midnight: day 693595 becomes 1899-12-31 00:00:00.
      DateTimeToOraDate(date, TimeStampToDateTime(TTimeStamp{0, day}));
      break;
    }
  }
}

// ---- variants ----

void TOCIRecordSet::GetDataAsVariant(void* dataBuf, uint16_t dataLen, uint16_t dataType, uint16_t subDataType,
                                     bool hasParent, bool isFixed, TVariant& value, bool useRollback) {
  if (dataType == dtDateTime && !hasParent) {
    // The base step turns the milliseconds back through BufferToDateTime,
    // which here writes the stored DATE: the plain conversion of the base
    // class is the one meant.
    double msecs;
    // Nullness is not tested on this path, so the caller must have checked it. An invalid stored
    // date arrives as 86400000 ms, which is day 1, and not as a null variant.
    DateTimeToBuffer(dataBuf, &msecs, hasParent, dfMSecs);
    msecs = std::trunc(msecs);
    double dateTime;
    TKxRecordSet::BufferToDateTime(&dateTime, &msecs, hasParent, dfMSecs);
    value = TVariant::FromDate(dateTime);
    return;
  }
  if (dataType >= dtOraBlob && dataType <= dtWideOraClob) {
    // The LOB value is a blob: read as the base's blob of the same kind.
    TKxRecordSet::GetDataAsVariant(dataBuf, dataLen, MapToBaseDataType(dataType), subDataType, hasParent, isFixed,
                                   value, useRollback);
    return;
  }
  if (dataType == dtAnyData) {
    TSharedObject* object = GetObjectAt(dataBuf);
    TOraObjectLayer* layer = OraObjectLayer();
    value = object && layer ? layer->AnyDataAsVariant(object) : TVariant::Null();
    return;
  }
  if (!IsValueObjectType(dataType)) {
    TKxRecordSet::GetDataAsVariant(dataBuf, dataLen, dataType, subDataType, hasParent, isFixed, value, useRollback);
    return;
  }
  TSharedObject* object = GetObjectAt(dataBuf);
  // The method receives only the slot and not the record's indicator, so nullness comes from the
  // value object itself.
  if (!object || static_cast<TOraValueObject*>(object)->GetIsNull()) {
    value = TVariant::Null();
    return;
  }
  switch (dataType) {
    case dtIntervalYM:
    case dtIntervalDS: value = TVariant::FromUtf8(static_cast<TOraInterval*>(object)->GetAsString()); break;
    // The number passes through floating point, so digits beyond that precision are rounded off.
    case dtNumber: value = TVariant(static_cast<TOraNumber*>(object)->GetAsFloat()); break;
    default: value = TVariant::FromDate(static_cast<TOraTimeStamp*>(object)->GetAsDateTime());
  }
}

// Only dtNumber is handled here, and its slot must already hold a number object. The value is
// written into that object, and lenPtr, length and scale are not used for it.
void TOCIRecordSet::PutDataAsVariant(void* dataBuf, void* lenPtr, uint16_t dataType, uint16_t length, uint16_t scale,
                                     bool hasParent, const TVariant& value, bool exactFloat) {
  if (dataType != dtNumber) {
    TKxRecordSet::PutDataAsVariant(dataBuf, lenPtr, dataType, length, scale, hasParent, value, exactFloat);
    return;
  }
  auto* number = static_cast<TOraNumber*>(GetObjectAt(dataBuf));
  if (!number) AccessAssertionFailure();
  switch (value.VarType()) {
    case varSmallint:
    case varInteger:
    case varByte: number->SetAsInteger(value.AsInt32()); break;
    // Floating-point and currency values take the same route as strings: they are turned into
    // text, which the number object then parses.
    case varSingle:
    case varDouble:
    case varCurrency:
    case varOleStr:
    case varUString:
    case varString: number->SetAsString(value.AsString()); break;
    // Every other variant kind ends here, a null variant included.
    default: throw EConvertError(SValuesCannotConvertType);
  }
}

}  // namespace kx

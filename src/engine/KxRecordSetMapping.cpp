// The record set's field mapping: which rule and converter each field gets,
// and the conversion of mapped values on every read and write.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxTimeStamp.h"
#include "engine/KxConnection.h"
#include "engine/KxRecordSet.h"
#include "typemap/ConverterDictionary.h"
#include "typemap/ConverterManager.h"

namespace kx {

namespace {

bool IsDateTimeType(uint16_t dataType) { return dataType == dtDate || dataType == dtTime || dataType == dtDateTime; }

TDateFormat ConverterDateForm(uint16_t dataType) {
  return dataType == dtDate ? dfDate : dataType == dtTime ? dfTime : dfMSecs;
}

bool IsTextOrBytesType(uint16_t dataType) {
  return (dataType >= dtString && dataType <= dtExtWideString) || dataType == dtBytes || dataType == dtVarBytes ||
         dataType == dtExtVarBytes;
}

// The text a variant shows in a message: dates as the date-time form "c"
// shows them (the time left out at midnight), everything else as AsString.
std::string VariantText(const TVariant& value) {
  if (value.VarType() == varDate) {
    try {
      return FormatSQLTimeStamp("", SQLTimeStampFromDateTime(value.AsDouble()));
    } catch (const Exception&) {
      // A day outside the calendar still shows as its number.
    }
  }
  return value.AsString();
}

// A converter-form date or time as its number (int32 day or milliseconds,
// double milliseconds).
std::string ConverterFormText(const void* value, uint16_t dataType) {
  if (dataType == dtDateTime) {
    double ms;
    std::memcpy(&ms, value, sizeof ms);
    return FloatToStr(ms);
  }
  int32_t n;
  std::memcpy(&n, value, sizeof n);
  return IntToStr(n);
}

}  // namespace

// ---- rules of the fields ----

void TKxRecordSet::InitFieldDescs() {
  // The key, data and identity fields point at the descriptions about to go.
  ClearFieldsCaches();
  TMemData::InitFieldDescs();
  TKxConnection* connection = GetCommand()->GetConnection();
  const TKxMapRules* connectionRules = connection ? connection->GetMapRules() : nullptr;
  if (!FMapRules->Enabled || (FMapRules->Count() == 0 && (!connectionRules || connectionRules->Count() == 0))) {
    InitEncryptedFields();
    return;
  }
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
    field->DescribedRule.reset();
    field->RuleMapsType = false;
    field->MapConverter = nullptr;
    const TKxMapRule* found = FindMapRule(field->Name, field->DBType, field->DBLength, field->DBScale);
    if (!found) continue;
    const TFieldMapRule& rule = field->DescribedRule.emplace(*found);
    if (RuleAsksOwnType(rule, field->DataType, field->DBLength, field->DBScale) || RuleKeepsFieldType(field, rule))
      continue;
    field->RuleMapsType = true;
    const TOnDemandConverter* converter = MapConverterOf(rule, field->DataType, field->DBLength, field->DBScale);
    if (!converter) continue;
    field->MapHasLength = HasValueLenDataType(converter->DestDataType);
    int32_t length;
    if (rule.FieldLength >= 0)
      length = rule.FieldLength;
    else if (converter->CalcLength)
      length = converter->CalcLength(field->Length);
    else
      length = field->MapHasLength ? 32 : field->Length;
    // Lengths are 16-bit wherever a value is held; the destination's
    // capacity and its buffer are both sized from the clamped value.
    field->MapLength = std::clamp<int32_t>(length, 0, 65535);
    if (rule.FieldScale >= 0)
      field->MapScale = rule.FieldScale;
    else if (converter->CalcScale)
      field->MapScale = converter->CalcScale(field->Scale);
    else
      field->MapScale = field->Scale;
    field->MapConverter = converter;
  }
  InitEncryptedFields();
}

const TOnDemandConverter* TKxRecordSet::FindFieldMapRuleFor(TKxFieldDesc* field, TKxMapRule*& rule) {
  return FindFieldMapRule(field->Name, field->DataType, field->DBType, field->DBLength, field->DBScale, rule);
}

const TOnDemandConverter* TKxRecordSet::FindFieldMapRule(const std::string& name, uint16_t dataType,
                                                         uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                                         TKxMapRule*& rule) {
  rule = FindMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  const TFieldMapRule copy(*rule);
  if (RuleAsksOwnType(copy, dataType, dbLength, dbScale)) {
    rule = nullptr;
    return nullptr;
  }
  return MapConverterOf(copy, dataType, dbLength, dbScale);
}

bool TKxRecordSet::RuleAsksOwnType(const TFieldMapRule& rule, uint16_t dataType, int32_t dbLength,
                                   int32_t dbScale) {
  const uint16_t fieldType = rule.FieldType;
  const bool sameType = fieldType == dataType || (fieldType == dtString && dataType == dtExtString) ||
                        (fieldType == dtWideString && dataType == dtExtWideString);
  return sameType && (rule.FieldLength == -1 || rule.FieldLength == dbLength) &&
         (rule.FieldScale == -1 || rule.FieldScale == dbScale);
}

const TOnDemandConverter* TKxRecordSet::MapConverterOf(const TFieldMapRule& rule, uint16_t dataType,
                                                       int32_t dbLength, int32_t dbScale) {
  if (RuleAsksOwnType(rule, dataType, dbLength, dbScale)) return nullptr;
  // A dtVarBytes value is read at its data offset, without the length word
  // that the converters' dtVarBytes form starts with.  A dtExtVarBytes
  // slot holds the converters' own form (length word in the heap buffer).
  const uint16_t source = dataType == dtVarBytes ? dtBytes : dataType;
  return FMapRules->GetConverterManager()->FindOnDemandConverter(source, rule.FieldType);
}

TKxMapRule* TKxRecordSet::FindMapRule(const std::string& name, uint16_t dbType, int32_t dbLength, int32_t dbScale) {
  TKxConnection* connection = GetCommand()->GetConnection();
  return static_cast<TKxMapRule*>(
      ::kx::FindMapRule(*FMapRules, connection ? connection->GetMapRules() : nullptr, name, dbType, dbLength, dbScale));
}

const TFetchConverter* TKxRecordSet::GetFetchConverter(const std::string& name, uint16_t dbType, int32_t dbLength,
                                                       int32_t dbScale) {
  // Switched-off rules decide nothing, the fetched type included; an
  // encrypted column is fetched as it is stored and decrypted as such.
  if (!FMapRules->Enabled || IsEncryptedField(name)) return nullptr;
  const TKxMapRule* rule = FindMapRule(name, dbType, dbLength, dbScale);
  if (!rule) return nullptr;
  return FetchConverterOf(TFieldMapRule(*rule), dbType, dbLength, dbScale);
}

const TFetchConverter* TKxRecordSet::FetchConverterOf(const TFieldMapRule& rule, uint16_t dbType, int32_t dbLength,
                                                      int32_t dbScale) {
  return FMapRules->GetConverterManager()->FindFetchConverter(dbType, dbLength, dbScale, rule.FieldType);
}

bool TKxRecordSet::RuleKeepsFieldType(const TKxFieldDesc* field, const TFieldMapRule& rule) const {
  if (rule.FieldType != field->DataType) return false;
  const bool sameLength = rule.FieldLength == -1 || rule.FieldLength == field->Length;
  if (IsTextOrBytesType(field->DataType)) return sameLength;
  if (field->DataType == dtBCD || field->DataType == dtFMTBCD)
    return sameLength && (rule.FieldScale == -1 || rule.FieldScale == field->Scale);
  return true;
}

// ---- values ----

void TKxRecordSet::FillConvertInfo(TKxFieldDesc* field) {
  const TFieldMapRule* rule = field->MapRule();
  ConvertInfo.StringHeap = StringHeap;
  ConvertInfo.SourceOffset = 0;
  ConvertInfo.DestOffset = 0;
  ConvertInfo.IgnoreConvertErrors = rule->IgnoreErrors;
  ConvertInfo.Format = rule->Format;
  ConvertInfo.FormatSettings = &FormatSettings();
}

void TKxRecordSet::GetFieldData(TFieldDesc* field, void* src, uint16_t& dataLen, void* dest, bool mapValue) {
  auto* desc = static_cast<TKxFieldDesc*>(field);
  if (!mapValue || !desc->MapConverter) {
    TMemData::GetFieldData(field, src, dataLen, dest, mapValue);
    return;
  }
  TDateTimeScratch scratch;
  FillConvertInfo(desc);
  ConvertInfo.Source = PutDateTimeValue(*this, src, field->DataType, true, scratch);
  ConvertInfo.SourceLen = field->HasValueLen ? dataLen : field->Length;
  ConvertInfo.SourceScale = field->Scale;
  ConvertInfo.Dest = dest;
  ConvertInfo.DestLen = desc->GetLength();
  ConvertInfo.DestScale = desc->MapScale;
  // A fixed bytes value is the mapped length long, and a number's or a
  // date's converter writes only the value's own bytes at its start (its
  // length stays the mapped one): what follows reads as zeros, as the
  // bytes after a shorter value do.
  if (desc->GetDataType() == dtBytes && ConvertInfo.DestLen > 0)
    std::memset(dest, 0, static_cast<size_t>(ConvertInfo.DestLen));
  const int32_t sourceLen = ConvertInfo.SourceLen;
  const TConvertStatus status = desc->MapConverter->Converter(ConvertInfo);
  if (status != csSuccess && !desc->MapRule()->IgnoreErrors) {
    dataLen = 0;
    RaiseMappingError(desc, status, src, field->DataType, sourceLen, false);
  }
  dataLen = desc->MapHasLength ? static_cast<uint16_t>(std::clamp<int32_t>(ConvertInfo.DestLen, 0, 65535)) : 0;
}

void TKxRecordSet::PutFieldData(TFieldDesc* field, void* dest, void* destLen, const void* source,
                                uint16_t sourceLen, bool mapValue, bool exactFloat) {
  auto* desc = static_cast<TKxFieldDesc*>(field);
  if (!mapValue || !desc->MapConverter) {
    TMemData::PutFieldData(field, dest, destLen, source, sourceLen, mapValue, exactFloat);
    return;
  }
  TDateTimeScratch scratch;
  void* destBuf = PutDateTimeValue(*this, dest, field->DataType, false, scratch);
  FillConvertInfo(desc);
  ConvertInfo.Source = source;
  ConvertInfo.SourceLen = desc->MapHasLength ? sourceLen : desc->GetLength();
  ConvertInfo.SourceScale = desc->MapScale;
  ConvertInfo.Dest = destBuf;
  ConvertInfo.DestLen = field->Length;
  ConvertInfo.DestScale = field->Scale;
  const int32_t givenLen = ConvertInfo.SourceLen;
  const TConvertStatus status = desc->MapConverter->ReverseConverter(ConvertInfo);
  const bool hasLength = field->HasValueLen && destLen;
  if (status != csSuccess && !desc->MapRule()->IgnoreErrors) {
    if (hasLength) WriteLengthWord(destLen, 0);
    RaiseMappingError(desc, status, source, desc->GetDataType(), givenLen, true);
  }
  if (hasLength) WriteLengthWord(destLen, static_cast<uint16_t>(std::clamp<int32_t>(ConvertInfo.DestLen, 0, 65535)));
  if (destBuf != dest) GetDateTimeValue(*this, destBuf, dest, field->DataType);
}

void* TKxRecordSet::DecryptFieldBuf(TFieldDesc* field, void* valueBuf, uint16_t& dataLen, uint16_t& dataType,
                                    bool& hasParent, bool& isFixed, bool& nativeBuffer) {
  auto* desc = static_cast<TKxFieldDesc*>(field);
  if (!desc->MapConverter) return valueBuf;
  dataType = desc->GetDataType();
  const size_t size = static_cast<size_t>(std::max(GetBufferSize(dataType, desc->GetLength()), 8));
  void* buf = std::calloc(1, size);
  if (!buf) throw EOutOfMemory(SOutOfMemory);
  try {
    GetFieldData(field, valueBuf, dataLen, buf, true);
    if (IsDateTimeType(dataType)) {
      TDateTimeScratch scratch;
      std::memcpy(scratch.Bytes, buf, sizeof scratch.Bytes);
      GetDateTimeValue(*this, scratch.Bytes, buf, dataType);
    }
  } catch (...) {
    std::free(buf);
    throw;
  }
  hasParent = false;
  isFixed = false;
  nativeBuffer = false;
  return buf;
}

void TKxRecordSet::RaiseMappingError(TKxFieldDesc* field, TConvertStatus status, const void* value,
                                     uint16_t dataType, int32_t length, bool converterForm) {
  std::string text;
  if (dataType == dtSQLTimeStamp) {
    TSQLTimeStamp ts;
    std::memcpy(&ts, value, sizeof ts);
    text = FormatSQLTimeStamp(field->MapRule()->Format, ts, FormatSettings());
  } else {
    // A date or time being written is in the converters' form; the
    // rendering reads the record form.
    alignas(8) uint8_t recordForm[8];
    const void* shown = value;
    if (converterForm && IsDateTimeType(dataType)) {
      try {
        BufferToDateTime(recordForm, value, false, ConverterDateForm(dataType));
        shown = recordForm;
      } catch (const EConvertError&) {
        // No calendar day: the number itself is shown.
        shown = nullptr;
        text = ConverterFormText(value, dataType);
      }
    }
    if (shown) {
      TVariant v;
      const uint16_t shownLen = static_cast<uint16_t>(std::clamp<int32_t>(length, 0, 65535));
      GetDataAsVariant(const_cast<void*>(shown), shownLen, dataType, field->SubDataType, false, field->Fixed, v,
                       false);
      text = VariantText(v);
    }
  }
  RaiseFieldMappingError(field->Name, status, text);
}

void RaiseFieldMappingError(const std::string& fieldName, TConvertStatus status, const std::string& shown) {
  const std::string message = Format(std::string(ConvertStatusMessage(status)), {shown});
  throw EDataMappingError(Format(SFieldMappingError, {fieldName, message}));
}

void* PutDateTimeValue(const TData& data, void* value, uint16_t dataType, bool convert, TDateTimeScratch& scratch) {
  if (!IsDateTimeType(dataType)) return value;
  if (convert) data.DateTimeToBuffer(value, scratch.Bytes, false, ConverterDateForm(dataType));
  return scratch.Bytes;
}

void GetDateTimeValue(const TData& data, const void* source, void* dest, uint16_t dataType) {
  if (IsDateTimeType(dataType)) data.BufferToDateTime(dest, source, false, ConverterDateForm(dataType));
}

}  // namespace kx

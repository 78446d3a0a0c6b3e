// Encrypted field and parameter values: the record set decrypts the values
// of its encrypted fields in place as their rows arrive and keeps one flag
// per encrypted field and record; a parameter with an encryption method
// encrypts every value and blob it is given.
#include <cstring>
#include <vector>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "crypto/KxCryptoMessages.h"
#include "engine/KxCommand.h"
#include "engine/KxParamDesc.h"
#include "engine/KxProps.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSQLInfo.h"
#include "memdata/Blob.h"
#include "typemap/DBTypes.h"

namespace kx {

namespace {

[[noreturn]] void RaiseCannotEncrypt(const std::string& typeText) {
  throw Exception(Format(SEncryptionNotSupported, {typeText}));
}

// Compares by SameTextAscii, one item after another. An empty list matches nothing.
bool InNameList(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& item : names)
    if (SameTextAscii(item, name)) return true;
  return false;
}

// Runs a change of a blob with its cached mode off, so that the change
// takes no rollback copy; the mode is back on afterwards, also on failure.
template <typename F>
void WithoutRollback(TBlob& blob, F&& change) {
  blob.SetCached(false);
  try {
    change();
  } catch (...) {
    blob.SetCached(true);
    throw;
  }
  // The mode is switched on whatever it was before, so this suits blobs whose cached mode was on
  // at the start.
  blob.SetCached(true);
}

}  // namespace

// ---- parameters ----

void TParamDesc::SetValueFromVariant(TVariant& result, uint16_t dataType, const TVariant& value) {
  // Calling this without an encryption method is an assertion failure, not a plain copy, so the
  // caller must test for one first.
  if (!EncryptionMethod) AccessAssertionFailure();
  // Empty and null values go through unencrypted, so a null parameter is still sent as null.
  if (value.IsEmptyOrNull()) {
    result = value;
    return;
  }
  // Both buffers are declared outside the lambdas and the switch because data points into them
  // until the encryption call has read it.
  std::string text;
  std::u16string wide;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint16_t kind = dtUnknown;
  // 8-bit text up to its first zero byte (UTF-16 up to its first zero unit):
  // what a zero-terminated buffer of the value holds.
  const auto asText = [&] {
    text = value.VarType() == varString ? value.StrRef() : value.AsAnsiString().Data;
    // Text holding "ab", a zero byte and "cd" is cut to "ab", giving length 2.
    text.resize(std::strlen(text.c_str()));
    data = reinterpret_cast<const uint8_t*>(text.data());
    length = static_cast<uint32_t>(text.size());
  };
  const auto asBytesOrText = [&] {
    // A byte array is taken whole, zero bytes included. Other variants given for a binary or memo
    // type go through asText and end at their first zero byte.
    if (value.IsArray() && value.ElementType() == varByte) {
      data = value.ByteData();
      length = static_cast<uint32_t>(value.ByteCount());
    } else {
      asText();
    }
  };
  switch (dataType) {
    case dtString:
    case dtExtString:
      asText();
      kind = dtString;
      break;
    case dtWideString:
    case dtExtWideString:
      wide = value.VarType() == varOleStr || value.VarType() == varUString ? value.WideRef() : value.AsWideString();
      wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
      data = reinterpret_cast<const uint8_t*>(wide.data());
      // The length is counted in bytes: three UTF-16 units give 6.
      length = static_cast<uint32_t>(2 * wide.size());
      kind = dtWideString;
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      asBytesOrText();
      kind = dtBytes;
      break;
    default:
      RaiseCannotEncrypt(IntToStr(dataType));
  }
  result = EncryptionMethod(data, kind, length);
  // With a length of 0 the result of the call is dropped and the parameter takes the value as it
  // was given.
  if (length == 0) result = value;
}

// Returns a new blob and leaves the caller's own blob unchanged, so the plain contents stay usable
// on the caller's side. A null blob gives an empty reference.
TSharedRef<TSharedObject> TParamDesc::SetBlobItem(uint16_t dataType, TSharedObject* blob) {
  if (!EncryptionMethod) AccessAssertionFailure();
  if (!blob) return {};
  auto* source = dynamic_cast<TBlob*>(blob);
  if (!source || (dataType != dtBlob && dataType != dtMemo && dataType != dtWideMemo))
    RaiseCannotEncrypt(IntToStr(dataType));
  TSharedRef<TBlob> kept = source->CreateOfSameKind();
  // The copy starts with the source's contents, so an empty blob comes back as an empty copy
  // without SetAsBytes being called.
  kept->CopyFromBlob(*source);
  const TBytes bytes = source->GetAsBytes();
  // For a memo the kind follows the blob's own Unicode state, not dataType: a dtMemo parameter
  // with a Unicode blob is encrypted as dtWideMemo.
  const uint16_t kind = dataType == dtBlob ? dtBytes : source->IsUnicode() ? dtWideMemo : dtMemo;
  auto length = static_cast<uint32_t>(bytes.size());
  const TVariant encrypted = EncryptionMethod(bytes.data(), kind, length);
  if (length != 0) kept->SetAsBytes(encrypted.AsBytes());
  return TSharedRef<TSharedObject>::Adopt(kept.Detach());
}

// ---- record set ----

bool TKxRecordSet::IsVarLengthDataType(uint16_t dataType) const {
  // Both ranges rest on the numeric order of the type codes, so a code inserted between their ends
  // would count as variable length. InitEncryptedFields refuses fields for which this is false.
  return (dataType >= dtString && dataType <= dtExtWideString) || dataType == dtVarBytes ||
         (dataType >= dtExtVarBytes && dataType <= dtWideMemo);
}

// Counts the fields that have a decryption method, so the result is right only after
// InitEncryptedFields has run.
int32_t TKxRecordSet::EncryptedFlagsSize() const {
  int32_t n = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i)
    if (static_cast<TKxFieldDesc*>(Fields->Items(i))->DecryptionMethod) ++n;
  // Rounds up to whole bytes: 8 fields need 1 byte, 9 need (9 - 1) / 8 + 1 = 2. Zero needs its own
  // case because -1 / 8 truncates to 0 and the formula would give 1.
  return n == 0 ? 0 : (n - 1) / 8 + 1;
}

void TKxRecordSet::SetFieldFlag(TKxFieldDesc* field, void* recBuf, bool flag) {
  if (field->EncryptedFlag < 0) return;
  // EncryptedFlag packs a byte index above its low 8 bits and a one-bit mask within them;
  // InitEncryptedFields builds it.
  uint8_t& byte = static_cast<uint8_t*>(recBuf)[EncryptedFlagsOffset + (field->EncryptedFlag >> 8)];
  const auto mask = static_cast<uint8_t>(field->EncryptedFlag & 0xFF);
  byte = flag ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

bool TKxRecordSet::IsEncryptedField(const std::string& name) {
  if (!Encryptor || EncryptedFields.empty()) return false;
  std::vector<std::string> names;
  GetCommand()->GetSQLInfo()->SplitAndNormalizeName(EncryptedFields, names, true);
  return InNameList(names, name);
}

// Gives the text for the error message: the database type's name if the type is registered,
// otherwise the number of the data type.
std::string TKxRecordSet::EncryptionTypeName(TKxFieldDesc* field) {
  if (const TDBTypeInfo* info = DBTypeInfos()->FindTypeInfo(field->DBType)) return info->Name;
  return IntToStr(field->DataType);
}

// Works in two passes. The first strips every field of its encryption state, so a field dropped
// from EncryptedFields, or a record set that lost its encryptor, keeps no old methods. The second
// sets up the listed fields and numbers them in field order.
void TKxRecordSet::InitEncryptedFields() {
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
    field->EncryptionMethod = nullptr;
    field->DecryptionMethod = nullptr;
    // -1 marks a field without a flag, which SetFieldFlag ignores.
    field->EncryptedFlag = -1;
  }
  if (!Encryptor || EncryptedFields.empty()) return;
  std::vector<std::string> names;
  GetCommand()->GetSQLInfo()->SplitAndNormalizeName(EncryptedFields, names, true);
  int32_t k = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
    if (!InNameList(names, field->Name) && !InNameList(names, field->ActualName)) continue;
    // Decryption rewrites the value in place with a new length, so a listed field must have a type
    // of variable length. A listed field that does not qualify raises instead of being passed
    // over.
    if (field->FieldDescKind == fdkCalculated || field->HasParent || !IsVarLengthDataType(field->DataType))
      RaiseCannotEncrypt(EncryptionTypeName(field));
    field->EncryptionMethod = TKxEncryptorUtils::GetEncryptionMethod(Encryptor);
    field->DecryptionMethod = TKxEncryptorUtils::GetDecryptionMethod(Encryptor);
    // For the tenth encrypted field k is 9, which gives 1 * 256 + 2 = 258: byte 1, mask 2. The
    // mask is at most 128, so it never reaches the byte index.
    field->EncryptedFlag = (k / 8) * 256 + (1 << (k % 8));
    ++k;
  }
}

void TKxRecordSet::DecryptFetchedItems(PItemHeader first, int32_t count) {
  if (!Encryptor) return;
  PItemHeader item = first;
  // Stops after count items or at the end of the list, whichever comes first.
  for (int32_t i = 0; i < count && item; ++i, item = item->Next) DecryptRecord(TBlockManager::GetRecordBuffer(item));
}

// For each encrypted field, finds the data and its length by base type, has the decryption method
// change them, then stores the new length where that type keeps it and sets the field's flag.
void TKxRecordSet::DecryptRecord(void* recBuf) {
  if (!Encryptor) AccessAssertionFailure();
  auto* record = static_cast<uint8_t*>(recBuf);
  // Clearing the flags first leaves 0 for the fields skipped below: null, empty or absent from a
  // key-only record.
  std::memset(record + EncryptedFlagsOffset, 0, static_cast<size_t>(EncryptedFlagsSize()));
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    auto* field = static_cast<TKxFieldDesc*>(Fields->Items(i));
    if (!field->DecryptionMethod) continue;
    // A key-only record holds the columns of the key-only result only; its
    // keys are decrypted too, so that rows are asked for by their plain keys.
    if (SmartFetchState == sfKeyOnly && !IsKeyOnlyField(field) && !field->InKeyOnlyResult) continue;
    // The record is being built: its null flags are read as they stand.
    if (TMemData::GetNull(field, recBuf)) continue;
    const uint16_t base = MapToBaseDataType(field->DataType);
    // The value, or the pointer to it, sits at DataOffset, while the length word sits apart from
    // it at Offset.
    uint8_t* value = record + field->DataOffset;
    uint8_t* lengthWord = record + field->Offset;
    void* data = nullptr;
    uint32_t length = 0;
    uint16_t kind = dtUnknown;
    TBlob* blob = nullptr;
    // Holds the bytes of a memo, to which data points, until they are written back to the blob.
    TBytes copy;
    switch (base) {
      case dtString:
      case dtExtString:
        data = base == dtString ? value : ReadSlot(value);
        length = ReadLengthWord(lengthWord);
        kind = dtString;
        break;
      case dtWideString:
      case dtExtWideString:
        data = base == dtWideString ? value : ReadSlot(value);
        length = ReadLengthWord(lengthWord);
        kind = dtWideString;
        break;
      case dtBytes:
      case dtVarBytes:
        data = value;
        // A dtBytes value takes its length from the field, and the switch after decryption has no
        // length to store for it.
        length = base == dtBytes ? static_cast<uint32_t>(field->Length) : ReadLengthWord(lengthWord);
        kind = dtBytes;
        break;
      case dtExtVarBytes:
        // The heap buffer holds its own length word before the bytes.
        if (void* buf = ReadSlot(value)) data = static_cast<uint8_t*>(buf) + 2;
        // A null heap pointer gives length 0, and the field is then skipped.
        length = data ? ReadLengthWord(lengthWord) : 0;
        kind = dtBytes;
        break;
      case dtBlob:
        blob = GetBlob(field, recBuf);
        // For dtBlob the method is handed the blob object itself, not its bytes; a memo is passed
        // as a copied buffer instead.
        data = blob;
        length = GetBlobSize(field, recBuf);
        kind = dtBlob;
        break;
      case dtMemo:
      case dtWideMemo:
        blob = GetBlob(field, recBuf);
        copy = blob->GetAsBytes();
        data = copy.empty() ? nullptr : copy.data();
        // The encryptor counts a UTF-16 memo in bytes too.
        length = static_cast<uint32_t>(copy.size());
        kind = blob->IsUnicode() ? dtWideMemo : dtMemo;
        break;
      default:
        RaiseCannotEncrypt(EncryptionTypeName(field));
    }
    if (length == 0 || !data) continue;

    TKxDecryptedDataType result = ddtNonEncrypted;
    field->DecryptionMethod(data, kind, length, result);
    // Also entered for ddtError, so the length the method reported is stored after a failure too.
    if (result != ddtNonEncrypted) {
      switch (base) {
        case dtString:
        case dtExtString:
          WriteLengthWord(lengthWord, static_cast<uint16_t>(length));
          // The terminator goes just past the value, so the buffer needs room for length + 1
          // bytes.
          static_cast<char*>(data)[length] = 0;
          break;
        case dtWideString:
        case dtExtWideString: {
          // The decrypted length is in bytes and the word counts UTF-16 units: 10 bytes store 5,
          // with the zero unit at byte 10.
          WriteLengthWord(lengthWord, static_cast<uint16_t>(length / 2));
          const char16_t zero = 0;
          std::memcpy(static_cast<uint8_t*>(data) + (length / 2) * 2, &zero, sizeof zero);
          break;
        }
        case dtVarBytes:
          WriteLengthWord(lengthWord, static_cast<uint16_t>(length));
          break;
        case dtExtVarBytes:
          WriteLengthWord(lengthWord, static_cast<uint16_t>(length));
          // The length is kept twice, in the record and in front of the heap bytes, and both must
          // agree.
          WriteLengthWord(static_cast<uint8_t*>(data) - 2, static_cast<uint16_t>(length));
          break;
        case dtBlob:
          // A non-empty result needs no step here, as the method worked on the blob itself.
          if (length == 0) WithoutRollback(*blob, [&] { blob->Clear(); });
          break;
        case dtMemo:
        case dtWideMemo:
          WithoutRollback(*blob, [&] {
            // Without the clear, the tail of a longer encrypted text would remain behind the
            // shorter plain one.
            blob->Clear();
            if (length != 0) blob->Write(0, length, copy.data());
          });
          break;
        default:
          break;
      }
    }
    // A failure that leaves no data makes the field null. One that leaves data keeps it with the
    // flag off; the flag is on only for ddtDecrypted.
    if (result == ddtError && length == 0)
      SetNull(field, recBuf, true);
    else
      SetFieldFlag(field, recBuf, result == ddtDecrypted);
  }
}

// Keeps the flag in step with the null state: setting null clears it, removing null sets it.
// Fields that are not encrypted have no flag and are unaffected.
void TKxRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  TMemData::SetNull(field, recBuf, value);
  SetFieldFlag(static_cast<TKxFieldDesc*>(field), recBuf, !value);
}

}  // namespace kx

/*
 * Lays the fields of a record out in one flat buffer and moves values between that buffer and the
 * form callers read and write. The buffer holds the stored values, then their null indicators,
 * then the calculated values with indicators of their own. InitRecordSize has to run before
 * InitCalcDataSize, and both before any value is touched, because every address comes from the
 * offsets and sizes they set. Reads go from GetField through GetNull to GetFieldData; writes go
 * from PutField through PutFieldData to SetNull and SetChanged. Heap-held values leave only a
 * string-heap reference in the buffer, and child fields are reached by path through the object in
 * their top-level ancestor's slot.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/CoreUtils.h"
#include "core/KxDateTime.h"
#include "memdata/Blob.h"
#include "memdata/Data.h"
#include "memdata/DataInternal.h"
#include "memdata/ObjectType.h"

namespace kx {

namespace {

using data_internal::At;
using data_internal::HeapTextUnits;
using data_internal::HeapVarBytesCount;
using data_internal::IsHeapDataType;
using data_internal::Load;
using data_internal::Store;
using data_internal::StoredLength;

// Places one field at the end of an area that starts at `base`: a
// dtWideString never starts at an odd position (the skipped byte counts).
// Sizes come from field descriptions the server may have described, so an
// area that would pass 2^31 - 1 bytes is refused.
void PlaceField(TFieldDesc* field, int32_t base, int32_t& areaSize) {
  // The sums are made in 64 bits so that the limit test sees the true value instead of a wrapped
  // one. Example: base 0, areaSize 5, a dtWideString of Size 24 with a length word gives offset 5
  // and extra 1, so Offset is 6, DataOffset 8 and the new areaSize 30.
  const int64_t offset = int64_t{base} + areaSize;
  const int32_t extra = field->DataType == dtWideString && (offset & 1) ? 1 : 0;
  // A negative Size counts as 0, so the area never shrinks and fields cannot overlap.
  const int64_t end = int64_t{areaSize} + std::max(field->Size, 0) + extra;
  // The first test keeps DataOffset, which may lie 2 past Offset, within 32 bits even for a field
  // of Size 0. Nothing is written to the field or to areaSize before both tests pass.
  if (offset + extra + 2 > INT32_MAX || int64_t{base} + end > INT32_MAX)
    throw EIntOverflow(data_internal::kRecordTooLarge);
  field->Offset = static_cast<int32_t>(offset + extra);
  field->DataOffset = field->Offset + (field->HasValueLen ? 2 : 0);
  areaSize = static_cast<int32_t>(end);
}

// The bytes of a value copied as it stands: the field's Size less the
// length word of the types that have one (dtFixedChar and dtFixedWideChar
// keep 8 bytes in all).
size_t ValueBytes(const TFieldDesc* field) {
  // The clamp matters because a negative difference would turn into a huge size_t and a copy far
  // past the field.
  return static_cast<size_t>(std::max(field->Size - (field->HasValueLen ? 2 : 0), 0));
}

// Copies n units of text and a zero unit.
template <typename Char>
void CopyText(void* dest, const void* src, size_t n) {
  // With n 0 just the zero unit is written, so dest needs room for n + 1 units.
  if (n && src) std::memcpy(dest, src, n * sizeof(Char));
  Store<Char>(static_cast<Char*>(dest) + n, Char(0));
}

// A text value (inline or through a heap reference) into field-data form:
// dataLen units and a zero unit; line feeds become CR LF when asked.
template <typename Char, int32_t (*AddCRFn)(const Char*, int32_t, Char*, int32_t)>
void GetTextData(TFieldDesc* field, const void* text, uint16_t& dataLen, void* dest,
                 bool convertEOL) {
  // A heap slot without a buffer gives a null text; length 0 keeps both branches from reading
  // through it.
  if (!text) dataLen = 0;
  if (convertEOL) {
    // Added carriage returns can make the text longer than it is stored, so the result is cut to
    // Length units. Example: "a", LF, "b" with Length 3 becomes "a", CR, LF, and dataLen is 3.
    dataLen = static_cast<uint16_t>(AddCRFn(static_cast<const Char*>(text), dataLen,
                                          static_cast<Char*>(dest), field->Length));
  } else {
    CopyText<Char>(dest, text, dataLen);
  }
}

// Stores text of sourceLen units, cut to the field's Length, inline or in a
// new heap buffer (the old one is released after the copy).
template <typename Char>
void PutTextData(TStringHeap& heap, TFieldDesc* field, void* dest, void* destLen,
                 const void* source, uint16_t sourceLen, bool inHeap) {
  // The length word written below gets the cut count, so 12 units put into a field of Length 10
  // are stored and reported as 10.
  const uint16_t n = std::min(sourceLen, field->Length);
  if (inHeap) {
    void* old = ReadSlot(dest);
    // The new buffer is filled and linked before the old one goes. The source may therefore lie in
    // the old buffer, and if NewBuf throws, the slot still refers to the value it had.
    void* buf = heap.NewBuf(static_cast<int32_t>((n + 1) * sizeof(Char)));
    CopyText<Char>(buf, source, n);
    WriteSlot(dest, buf);
    heap.DisposeBuf(old);
  } else {
    CopyText<Char>(dest, source, n);
  }
  // destLen is null for a field without a length word.
  if (destLen) WriteLengthWord(destLen, n);
}

// The units of the line-break routines; the big-endian forms see each unit
// byte-swapped.
template <typename Char, bool Swapped>
constexpr Char Unit(Char c) {
  // Example: a carriage return, 0x000D, becomes 0x0D00, so the loops below compare raw units and
  // never have to swap the text itself.
  if constexpr (Swapped)
    return static_cast<Char>(((c & 0xFF) << 8) | ((c >> 8) & 0xFF));
  else
    return c;
}

// Turns each lone line feed into CR LF and copies an existing CR LF as one pair, so text that
// already has both does not grow. A CR without a line feed after it is copied as it is. Conversion
// ends at srcLen, at a zero unit or when destLen units are written, and dest must have room for
// destLen + 1 units.
template <typename Char, bool Swapped = false>
int32_t AddCR(const Char* src, int32_t srcLen, Char* dest, int32_t destLen) {
  constexpr Char cr = Unit<Char, Swapped>(13), lf = Unit<Char, Swapped>(10);
  int32_t i = 0, n = 0;
  while (i < srcLen && n < destLen) {
    const Char c = src[i];
    if (c == 0) break;
    if ((c == cr && i + 1 < srcLen && src[i + 1] == lf) || c == lf) {
      // dest holds destLen + 1 units, so the pair always fits; a unit past
      // destLen is overwritten by the terminator below.
      dest[n++] = cr;
      dest[n++] = lf;
      i += c == cr ? 2 : 1;
    } else {
      dest[n++] = c;
      ++i;
    }
  }
  // A pair that begins on the last free unit leaves n one too high. Example: "ab" and LF with
  // destLen 3 writes CR at 2 and LF at 3; n falls from 4 to 3 and the zero unit replaces the LF,
  // so the result ends in CR.
  n = std::min(n, destLen);
  dest[n] = 0;
  return n;
}

// Turns each CR LF into a line feed and copies the rest. Unlike AddCR it does not stop at a zero
// unit, so srcLen has to be the real length. n never passes i, so src and dest may be the same
// buffer if it has room for the zero unit after the text.
template <typename Char, bool Swapped = false>
int32_t RemoveCR(const Char* src, int32_t srcLen, Char* dest, int32_t destLen) {
  constexpr Char cr = Unit<Char, Swapped>(13), lf = Unit<Char, Swapped>(10);
  int32_t i = 0, n = 0;
  while (i < srcLen && n < destLen) {
    if (src[i] == cr && i + 1 < srcLen && src[i + 1] == lf) {
      dest[n++] = lf;
      i += 2;
    } else {
      dest[n++] = src[i++];
    }
  }
  dest[n] = 0;
  return n;
}

}  // namespace

// ---- layout ----

int32_t TData::AlignedIndicatorStart(int32_t size) {
  // Rounds up to the next multiple of the indicator width. Example: size 30 and width 4 give 30 +
  // 4 - 2 = 32, while 32 stays 32. The limit test comes before the addition because the sum itself
  // could overflow.
  const int32_t width = GetIndicatorItemSize();
  if (width <= 1 || size % width == 0) return size;
  if (size > INT32_MAX - width) throw EIntOverflow(data_internal::kRecordTooLarge);
  return size + width - size % width;
}

// Places the stored fields in list order and derives DataSize, where the indicators begin, and
// RecordSize. Offsets change with the field list, so a record buffer filled under an earlier
// layout cannot be read after this call.
void TData::InitRecordSize() {
  if (Fields->Count() > data_internal::kMaxFieldCount) throw EIntOverflow(data_internal::kTooManyFields);
  DataSize = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* field = Fields->Items(i);
    // Calculated fields are placed by InitCalcDataSize behind the record. Child fields get no
    // offset at all, as their values live in an object, so their Offset and DataOffset must not be
    // used for addressing.
    if (field->FieldDescKind == fdkCalculated || field->HasParent) continue;
    PlaceField(field, 0, DataSize);
  }
  // Indicators wider than a byte start at a multiple of their width: a
  // client library writes them through a pointer of their type.
  DataSize = AlignedIndicatorStart(DataSize);
  const int64_t recordSize = int64_t{GetIndicatorSize()} + DataSize;
  // The extra 1 leaves room for the rounding to an even size below. Example: 30 bytes of data and
  // 5 of indicators make 35, rounded to 36.
  if (recordSize + 1 > INT32_MAX) throw EIntOverflow(data_internal::kRecordTooLarge);
  RecordSize = static_cast<int32_t>(recordSize);
  if (RecordSize & 1) ++RecordSize;
}

// Places the calculated fields from RecordSize on. Their offsets count from the start of the
// record, whereas CalcDataSize counts only their own area. Example: with RecordSize 36, a first
// field of Size 8 that needs no length word gets offset 36 and CalcDataSize becomes 8; if nothing
// else follows, its indicator is at 36 + 8 + 1 - 1 = 44.
void TData::InitCalcDataSize() {
  CalcDataSize = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* field = Fields->Items(i);
    if (field->FieldDescKind != fdkCalculated) continue;
    PlaceField(field, RecordSize, CalcDataSize);
    // Calculated fields are numbered from 1 among themselves; IndicatorOf uses this number instead
    // of FieldNo.
    field->ActualFieldNo = ++n;
  }
  CalcDataSize = AlignedIndicatorStart(CalcDataSize);
  const int64_t calcRecordSize = int64_t{n} * GetIndicatorItemSize() + CalcDataSize;
  if (calcRecordSize + 1 > INT32_MAX) throw EIntOverflow(data_internal::kRecordTooLarge);
  CalcRecordSize = static_cast<int32_t>(calcRecordSize);
  // Without calculated fields the size stays 0.
  if (CalcRecordSize > 0 && (CalcRecordSize & 1)) ++CalcRecordSize;
}

// Allocates RecordSize bytes, which covers the stored fields and their indicators but not the
// calculated area behind them. The contents are undefined until InitRecord has run. The minimum of
// 1 is there because malloc(0) may return null, which would be taken for a lack of memory.
void* TData::AllocRecBuf(void*& buf) const {
  buf = std::malloc(static_cast<size_t>(std::max(RecordSize, 1)));
  if (!buf) throw std::bad_alloc();
  return buf;
}

// Frees the buffer alone: string-heap buffers and objects that its slots refer to have to be
// released first, since their references are lost here.
void TData::FreeRecBuf(void* buf) { std::free(buf); }

// Makes every stored field null. The slots are zeroed first because SetNull follows object
// references, and leftover bytes would be taken for an object. Zeroing releases nothing, so the
// buffer must not hold live references. Without complex fields the value bytes keep whatever they
// had, and only the indicators tell that they mean nothing.
void TData::InitRecord(void* recBuf) {
  if (HasComplexFields) std::memset(recBuf, 0, static_cast<size_t>(RecordSize));
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* field = Fields->Items(i);
    if (!field->HasParent && field->FieldDescKind != fdkCalculated) SetNull(field, recBuf, true);
  }
}

// ---- null flags ----

namespace {

// FieldNo and ActualFieldNo count from 1, hence the - 1. Example: with DataSize 32 the field
// numbered 3 has its indicator at byte 34.
uint8_t* IndicatorOf(const TData& data, TFieldDesc* field, void* recBuf) {
  if (field->FieldDescKind == fdkCalculated)
    return At(recBuf, data.RecordSize + data.CalcDataSize + field->ActualFieldNo - 1);
  return At(recBuf, data.DataSize + field->FieldNo - 1);
}

}  // namespace

// An indicator means null only when it is exactly 1. For a blob that is not final: the object may
// have been filled without the indicator being told, so its size decides. This read can therefore
// write to the record.
bool TData::GetNull(TFieldDesc* field, void* recBuf) {
  bool isNull = field->HasParent ? GetChildFieldIsNull(field, recBuf)
                                 : *IndicatorOf(*this, field, recBuf) == 1;
  if (isNull && field->IsBlob) isNull = CheckBlobNull(field, recBuf);
  return isNull;
}

// Returns true when there is no blob or it is empty. If the blob has content, the indicator is
// corrected, so the next GetNull answers without coming here; for a child field that SetNull call
// does nothing.
bool TData::CheckBlobNull(TFieldDesc* field, void* recBuf) {
  TSharedObject* obj;
  if (field->HasParent) {
    void* valuePtr;
    uint16_t dataLen;
    bool isBlank, nativeBuffer;
    GetChildFieldValue(field, recBuf, valuePtr, dataLen, isBlank, nativeBuffer);
    obj = valuePtr ? GetObjectAt(valuePtr) : nullptr;
    // nativeBuffer false means that the value was allocated for this call and is the caller's to
    // free. The object reference has been read out of it by now.
    if (!nativeBuffer) std::free(valuePtr);
  } else {
    obj = GetObjectAt(At(recBuf, field->DataOffset));
  }
  auto* blob = static_cast<TBlob*>(obj);
  if (blob && blob->GetSize() != 0) {
    SetNull(field, recBuf, false);
    return false;
  }
  return true;
}

// Setting a blob to null keeps the object and empties it. With content left in it, CheckBlobNull
// would turn the field back to not null at the next read. For other stored types only the
// indicator changes: the value bytes, length word and heap reference stay.
void TData::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  if (field->HasParent) {
    // The attribute's null state follows its value: only a null is written.
    if (value) PutChildField(field, recBuf, nullptr, 0);
    return;
  }
  *IndicatorOf(*this, field, recBuf) = value ? 1 : 0;
  if (value && field->IsBlob) {
    if (auto* blob = static_cast<TBlob*>(GetObjectAt(At(recBuf, field->DataOffset)))) blob->Clear();
  }
}

// ---- reads ----

void TData::GetField(TFieldDesc* field, void* recBuf, void* dest, uint16_t& dataLen, bool mapValue,
                     bool& isBlank) {
  // With a null dest the call is just a null test: isBlank is set and dataLen stays 0.
  dataLen = 0;
  isBlank = GetNull(field, recBuf);
  if (!dest) return;
  // Blob and object references are delivered even for a null value.
  if (isBlank && !(field->IsComplex && !IsHeapDataType(field->DataType) &&
                   field->DataType != dtVariant))
    return;

  if (!field->HasParent) {
    dataLen = StoredLength(field, recBuf);
    GetFieldData(field, At(recBuf, field->DataOffset), dataLen, dest, mapValue);
  } else {
    void* valuePtr;
    bool nativeBuffer;
    // This replaces the isBlank found above with the one the object reports along with the value.
    GetChildFieldValue(field, recBuf, valuePtr, dataLen, isBlank, nativeBuffer);
    if (valuePtr) {
      // An allocated value would leak if the conversion threw, so it is freed on both ways out.
      try {
        GetFieldData(field, valuePtr, dataLen, dest, mapValue);
      } catch (...) {
        if (!nativeBuffer) std::free(valuePtr);
        throw;
      }
    }
    if (!nativeBuffer) std::free(valuePtr);
  }

  if (isBlank || dataLen == 0) return;
  // The value was converted by its stored DataType; the finishing step goes by GetDataType(),
  // which can differ. Trimming comes after line-break conversion and shortens dataLen, with Fixed
  // choosing which of the two trim options applies.
  switch (field->GetDataType()) {
    case dtString:
    case dtExtString:
      if (field->Fixed ? TrimFixedChar : TrimVarChar)
        dataLen = static_cast<uint16_t>(TrimRightBufferA(static_cast<char*>(dest), dataLen));
      break;
    case dtWideString:
    case dtExtWideString:
      if (field->Fixed ? TrimFixedChar : TrimVarChar)
        dataLen = static_cast<uint16_t>(TrimRightBufferW(static_cast<WideChar*>(dest), dataLen));
      break;
    // The rest of the field is zeroed so that dest has no stale bytes. Example: Length 10 with 4
    // bytes stored clears bytes 4 to 9.
    case dtBytes:
      if (field->GetLength() > dataLen)
        std::memset(static_cast<uint8_t*>(dest) + dataLen, 0, field->GetLength() - dataLen);
      break;
    default:
      break;
  }
}

// True when GetField would deliver the stored characters unchanged, with no trimming, line-break
// conversion or other type in play. It does not look at the null state.
bool TData::IsStoredTextPlain(const TFieldDesc* field) {
  return !field->HasParent && (field->DataType == dtString || field->DataType == dtExtString) &&
         field->GetDataType() == field->DataType && !(field->Fixed ? TrimFixedChar : TrimVarChar) &&
         !NeedConvertEOL();
}

// Gives the text in place, without a copy. The pointer leads into the record or into its heap
// buffer, so it holds only until the field is written or the record is freed. It is null, with
// length 0, when a heap slot has no buffer. GetNull has to be asked separately.
const char* TData::StoredText(const TFieldDesc* field, const void* recBuf, uint16_t& length) {
  length = StoredLength(field, recBuf);
  const void* slot = static_cast<const uint8_t*>(recBuf) + field->DataOffset;
  if (field->DataType != dtExtString) return static_cast<const char*>(slot);
  const void* text = ReadSlot(slot);
  length = HeapTextUnits(text, length, 1);
  return static_cast<const char*>(text);
}

// Converts one value from its stored form. On entry dataLen is the stored length; text and the
// byte types use it, and the heap-held ones correct it by what their buffer really holds. The
// caller makes dest large enough for the converted form, which can be wider than the stored one.
void TData::GetFieldData(TFieldDesc* field, void* src, uint16_t& dataLen, void* dest, bool) {
  switch (field->DataType) {
    case dtString:
      GetTextData<char, AddCRString>(field, src, dataLen, dest, NeedConvertEOL());
      break;
    case dtExtString: {
      const void* text = ReadSlot(src);
      dataLen = HeapTextUnits(text, dataLen, 1);
      GetTextData<char, AddCRString>(field, text, dataLen, dest, NeedConvertEOL());
      break;
    }
    case dtWideString:
      GetTextData<char16_t, AddCRWideString>(field, src, dataLen, dest, NeedConvertEOL());
      break;
    case dtExtWideString: {
      const void* text = ReadSlot(src);
      dataLen = HeapTextUnits(text, dataLen, 2);
      GetTextData<char16_t, AddCRWideString>(field, text, dataLen, dest, NeedConvertEOL());
      break;
    }
    // The value is widened, so dest takes 8 bytes although the record holds 4.
    case dtUInt32:
      Store<uint64_t>(dest, Load<uint32_t>(src));
      break;
    case dtSingle:
      Store<double>(dest, Load<float>(src));
      break;
    case dtFloat:
      std::memcpy(dest, src, 8);
      break;
    case dtFMTBCD:
      std::memcpy(dest, src, 34);
      break;
    case dtDate:
      DateTimeToBuffer(src, dest, field->HasParent, dfDate);
      break;
    case dtTime:
      DateTimeToBuffer(src, dest, field->HasParent, dfTime);
      break;
    case dtDateTime:
      DateTimeToBuffer(src, dest, field->HasParent, dfMSecs);
      break;
    case dtBytes:
      std::memcpy(dest, src, dataLen);
      break;
    // The delivered form begins with its own length word, so dest needs dataLen + 2 bytes.
    case dtVarBytes:
      WriteLengthWord(dest, dataLen);
      std::memcpy(static_cast<uint8_t*>(dest) + 2, src, dataLen);
      break;
    case dtExtVarBytes: {
      // The heap buffer carries its own length word.
      const void* buf = ReadSlot(src);
      dataLen = HeapVarBytesCount(buf);
      WriteLengthWord(dest, dataLen);
      if (dataLen) std::memcpy(static_cast<uint8_t*>(dest) + 2, static_cast<const uint8_t*>(buf) + 2, dataLen);
      break;
    }
    case dtGuid:
      CopyText<char>(dest, src, dataLen);
      break;
    // This is an assignment, so dest must already be a constructed TVariant. A slot without a
    // holder yields a default one.
    case dtVariant: {
      auto* holder = static_cast<TVariantObject*>(GetObjectAt(src));
      *static_cast<TVariant*>(dest) = holder ? holder->Value : TVariant();
      break;
    }
    default:
      std::memcpy(dest, src, ValueBytes(field));
      break;
  }
}

// Hands the value back in place and leaves all reference arguments as they came. GetFieldValuePtr
// sends each stored value it delivers through here.
void* TData::DecryptFieldBuf(TFieldDesc*, void* valueBuf, uint16_t&, uint16_t&, bool&, bool&,
                             bool&) {
  return valueBuf;
}

// ---- writes ----

void TData::PutField(TFieldDesc* field, void* recBuf, const void* source, uint16_t len,
                     bool mapValue, bool exactFloat) {
  // A null source means a null value, not an empty one.
  if (!source) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field->HasParent) {
    PutChildField(field, recBuf, source, len);
    return;
  }
  if (field->HasValueLen) {
    PutFieldData(field, At(recBuf, field->DataOffset), At(recBuf, field->Offset), source, len,
                 mapValue, exactFloat);
    // The length word is read back after the write, so the test sees the length that was stored,
    // after any cut. The range test relies on the text types lying together in the enumeration.
    // With ServerEmptyStrIsNull an empty string becomes null; otherwise it stays a value of length
    // 0.
    const bool emptyText = field->DataType >= dtString && field->DataType <= dtExtWideString &&
                           ReadLengthWord(At(recBuf, field->Offset)) == 0;
    SetNull(field, recBuf, emptyText && ServerEmptyStrIsNull);
  } else {
    PutFieldData(field, At(recBuf, field->DataOffset), nullptr, source, len, mapValue,
                 exactFloat);
    SetNull(field, recBuf, false);
  }
  // Marking comes last: if the write throws, the field is not reported as changed.
  SetChanged(field, recBuf, true);
}

// The counterpart of GetFieldData, for a source in the form that method delivers. Variable-length
// values are cut to the field's Length. destLen is null when the field has no length word.
void TData::PutFieldData(TFieldDesc* field, void* dest, void* destLen, const void* source,
                         uint16_t sourceLen, bool, bool exactFloat) {
  switch (field->DataType) {
    case dtString:
    case dtExtString:
      PutTextData<char>(*StringHeap, field, dest, destLen, source, sourceLen,
                        field->DataType == dtExtString);
      break;
    case dtWideString:
    case dtExtWideString:
      PutTextData<char16_t>(*StringHeap, field, dest, destLen, source, sourceLen,
                            field->DataType == dtExtWideString);
      break;
    case dtUInt32:
      std::memcpy(dest, source, 4);
      break;
    case dtSingle:
      Store<float>(dest, static_cast<float>(Load<double>(source)));
      break;
    // exactFloat keeps the bits as given; otherwise the value is rounded to the field's Scale
    // first.
    case dtFloat:
      if (exactFloat)
        std::memcpy(dest, source, 8);
      else
        Store<double>(dest, RoundToScale(field->Scale, Load<double>(source)));
      break;
    case dtFMTBCD:
      std::memcpy(dest, source, static_cast<size_t>(field->Size));
      break;
    case dtDate:
      BufferToDateTime(dest, source, field->HasParent, dfDate);
      break;
    case dtTime:
      BufferToDateTime(dest, source, field->HasParent, dfTime);
      break;
    case dtDateTime:
      BufferToDateTime(dest, source, field->HasParent, dfMSecs);
      break;
    case dtBytes: {
      const uint16_t n = std::min(sourceLen, field->Length);
      if (n) std::memcpy(dest, source, n);
      if (destLen) WriteLengthWord(destLen, n);
      break;
    }
    // The count comes from the head of the source, not from sourceLen. Example: a count of 15 for
    // a field of Length 10 stores 10 bytes and the length word 10.
    case dtVarBytes: {
      const uint16_t n = source ? std::min(ReadLengthWord(source), field->Length) : 0;
      if (n) std::memcpy(dest, static_cast<const uint8_t*>(source) + 2, n);
      if (destLen) WriteLengthWord(destLen, n);
      break;
    }
    case dtExtVarBytes: {
      // The heap buffer holds the length word and the bytes; an empty value
      // has no buffer.
      const uint16_t n = source ? std::min(ReadLengthWord(source), field->Length) : 0;
      void* old = ReadSlot(dest);
      void* buf = nullptr;
      if (n) {
        buf = StringHeap->NewBuf(n + 2);
        WriteLengthWord(buf, n);
        std::memcpy(static_cast<uint8_t*>(buf) + 2, static_cast<const uint8_t*>(source) + 2, n);
      }
      WriteSlot(dest, buf);
      StringHeap->DisposeBuf(old);
      // The record's word repeats the count; GetFieldData takes the count from the heap buffer
      // instead.
      if (destLen) WriteLengthWord(destLen, n);
      break;
    }
    case dtExtBytes: {
      // The slot takes over the caller's buffer; the one it held is released.
      void* old = ReadSlot(dest);
      void* buf = ReadSlot(source);
      WriteSlot(dest, buf);
      // Storing the buffer the slot already holds must not release it.
      if (old != buf) StringHeap->DisposeBuf(old);
      break;
    }
    case dtGuid: {
      const uint16_t n = std::min(sourceLen, field->Length);
      CopyText<char>(dest, source, n);
      if (destLen) WriteLengthWord(destLen, n);
      break;
    }
    case dtVariant: {
      auto* holder = static_cast<TVariantObject*>(GetObjectAt(dest));
      // The holder is made on the first write and reused afterwards. The local reference releases
      // it if PutObjectAt throws; Detach then leaves it to the slot.
      if (!holder) {
        auto made = TSharedRef<TVariantObject>::Adopt(new TVariantObject);
        PutObjectAt(dest, made.Get());
        holder = made.Detach();
      }
      holder->Value = *static_cast<const TVariant*>(source);
      break;
    }
    default:
      // The copy takes the field's full value size whatever sourceLen says, so the source must
      // have that many bytes; only the length word follows sourceLen.
      std::memcpy(dest, source, ValueBytes(field));
      if (destLen)
        WriteLengthWord(destLen, static_cast<uint16_t>(std::min<size_t>(sourceLen, ValueBytes(field))));
      break;
  }
}

// ---- date-time forms ----

void TData::DateTimeToBuffer(const void* dateTime, void* buffer, bool, TDateFormat format) const {
  // The formats differ in width: dfTime and dfDate write 4 bytes, the other two 8. In dfMSecs the
  // day and the time of day become one number, so day 2 at one second past midnight gives 2 *
  // 86400000 + 1000 = 172801000.
  const double value = Load<double>(dateTime);
  switch (format) {
    case dfMSecs: {
      const TTimeStamp ts = DateTimeToTimeStamp(value);
      Store<double>(buffer, static_cast<double>(ts.Date) * MSecsPerDay + ts.Time);
      break;
    }
    case dfDateTime:
      Store<double>(buffer, value);
      break;
    case dfTime:
      Store<int32_t>(buffer, DateTimeToTimeStamp(value).Time);
      break;
    case dfDate:
      Store<int32_t>(buffer, DateTimeToTimeStamp(value).Date);
      break;
  }
}

void TData::BufferToDateTime(void* dateTime, const void* buffer, bool, TDateFormat format) const {
  double value = 0;
  switch (format) {
    case dfMSecs: {
      const double ms = Load<double>(buffer);
      TTimeStamp ts{0, 0};
      // Out of the 32-bit day range (or not a number): reported as day 0.
      if (std::isfinite(ms) && std::fabs(ms) < 2147483647.0 * MSecsPerDay) {
        // The range test makes this cast valid. It drops fractions of a millisecond, and the total
        // splits back into day and time: 172801000 gives Date 2 and Time 1000.
        const auto total = static_cast<int64_t>(ms);
        ts.Date = static_cast<int32_t>(total / MSecsPerDay);
        ts.Time = static_cast<int32_t>(total % MSecsPerDay);
      }
      value = TimeStampToDateTime(ts);
      break;
    }
    case dfDateTime:
      value = Load<double>(buffer);
      break;
    case dfTime:
      // A time stamp needs a day, so a bare time is placed on DateDelta; a bare date below gets
      // time 0.
      value = TimeStampToDateTime({Load<int32_t>(buffer), DateDelta});
      break;
    case dfDate:
      value = TimeStampToDateTime({0, Load<int32_t>(buffer)});
      break;
  }
  Store<double>(dateTime, value);
}

// ---- child fields ----

std::string TData::BuildChildFieldPath(TFieldDesc* field, TFieldDesc*& topField) {
  // Walks up to the top-level ancestor, whose own name is left out because its object is where the
  // path starts. Example: CITY in LOC in the top field ADDR gives "LOC.CITY" and topField ADDR.
  // Below an array no dot is added, so an element named "[1]" of PHONES gives "PHONES[1]".
  std::string path = field->Name;
  TFieldDesc* parent = field->ParentField();
  while (parent && parent->HasParent) {
    if (parent->DataType == dtArray)
      path = parent->Name + path;
    else
      path = parent->Name + "." + path;
    parent = parent->ParentField();
  }
  // A field without a parent is its own top field.
  topField = parent ? parent : field;
  return path;
}

namespace {

// The object of a child field's top-level ancestor, and the field's path.
TDBObject* ParentObject(TFieldDesc* field, void* recBuf, std::string& path) {
  // The cast is valid only if the top field's slot holds a TDBObject. An empty slot gives null,
  // which the callers below check.
  TFieldDesc* top;
  path = TData::BuildChildFieldPath(field, top);
  return static_cast<TDBObject*>(TData::GetObjectAt(At(recBuf, top->DataOffset)));
}

}  // namespace

// The defaults describe a missing object: blank, no value and nothing to free. Callers must free
// valuePtr when nativeBuffer comes back false.
void TData::GetChildFieldValue(TFieldDesc* field, void* recBuf, void*& valuePtr,
                               uint16_t& dataLen, bool& isBlank, bool& nativeBuffer) {
  std::string path;
  valuePtr = nullptr;
  dataLen = 0;
  isBlank = true;
  nativeBuffer = true;
  if (TDBObject* obj = ParentObject(field, recBuf, path))
    obj->GetAttributeInfo(path, valuePtr, dataLen, isBlank, nativeBuffer);
}

bool TData::GetChildFieldIsNull(TFieldDesc* field, void* recBuf) {
  std::string path;
  TDBObject* obj = ParentObject(field, recBuf, path);
  return !obj || obj->GetAttrIsNull(path);
}

// If the top field has no object yet, nothing is stored; none is created here.
void TData::PutChildField(TFieldDesc* field, void* recBuf, const void* value, uint16_t len) {
  std::string path;
  if (TDBObject* obj = ParentObject(field, recBuf, path))
    obj->SetAttributeValue(path, value, len);
}

// ---- value locations ----

void* TData::GetFieldValuePtr(TFieldDesc* field, void* recBuf, uint16_t& dataLen,
                              uint16_t& dataType, bool& hasParent, bool& isFixed, bool& isBlank,
                              bool& nativeBuffer) {
  // Locates a value without converting it, and tells its stored type along with it. A null value
  // gives a null pointer, except for complex types held outside the string heap, whose reference
  // is still delivered. A child value with nativeBuffer false belongs to the caller.
  dataType = field->DataType;
  hasParent = field->HasParent;
  isFixed = field->Fixed;
  if (hasParent) {
    void* valuePtr;
    GetChildFieldValue(field, recBuf, valuePtr, dataLen, isBlank, nativeBuffer);
    return valuePtr;
  }
  dataLen = 0;
  nativeBuffer = true;
  isBlank = GetNull(field, recBuf);
  if (isBlank && !(field->IsComplex && !IsHeapDataType(dataType))) return nullptr;
  dataLen = StoredLength(field, recBuf);
  return DecryptFieldBuf(field, At(recBuf, field->DataOffset), dataLen, dataType, hasParent,
                         isFixed, nativeBuffer);
}

// dtBytes fields must also agree in Length, and a blob in a is always refused.
bool TData::FieldsHaveSameLayout(TFieldDesc* a, TFieldDesc* b) const {
  return a->DataType == b->DataType && (a->DataType != dtBytes || a->Length == b->Length) &&
         !a->IsBlob;
}

// Pure addressing, with no look at the null state. Child fields must not be passed, since the
// layout gives them no offset.
void* TData::GetFieldBufPtrs(void* recBuf, TFieldDesc* field, void*& lenPtr) {
  lenPtr = field->HasValueLen ? At(recBuf, field->Offset) : nullptr;
  return At(recBuf, field->DataOffset);
}

// Unlike GetFieldValuePtr, this returns the slot address even for a null stored value, so isBlank
// has to be checked before the bytes are used.
void* TData::GetFieldBuf(void* recBuf, TFieldDesc* field, uint16_t& dataLen, bool& isBlank,
                         bool& nativeBuffer) {
  if (field->HasParent) {
    void* valuePtr;
    GetChildFieldValue(field, recBuf, valuePtr, dataLen, isBlank, nativeBuffer);
    return valuePtr;
  }
  isBlank = GetNull(field, recBuf);
  dataLen = StoredLength(field, recBuf);
  nativeBuffer = true;
  return At(recBuf, field->DataOffset);
}

// ---- line breaks and rounding ----

int32_t AddCRString(const char* src, int32_t srcLen, char* dest, int32_t destLen) {
  return AddCR(src, srcLen, dest, destLen);
}
int32_t AddCRWideString(const char16_t* src, int32_t srcLen, char16_t* dest, int32_t destLen) {
  return AddCR(src, srcLen, dest, destLen);
}
// For text whose byte order is the reverse of the machine's: only the line-break units are swapped
// for comparison, and the text is copied as it stands.
int32_t AddCRBigEndianWideString(const char16_t* src, int32_t srcLen, char16_t* dest,
                                 int32_t destLen) {
  return AddCR<char16_t, true>(src, srcLen, dest, destLen);
}
int32_t RemoveCRString(const char* src, int32_t srcLen, char* dest, int32_t destLen) {
  return RemoveCR(src, srcLen, dest, destLen);
}
int32_t RemoveCRWideString(const char16_t* src, int32_t srcLen, char16_t* dest, int32_t destLen) {
  return RemoveCR(src, srcLen, dest, destLen);
}
int32_t RemoveCRBigEndianWideString(const char16_t* src, int32_t srcLen, char16_t* dest,
                                    int32_t destLen) {
  return RemoveCR<char16_t, true>(src, srcLen, dest, destLen);
}

// Rounds halves away from zero. Example: 1.25 with scale 1 becomes 12.5, then 13, then 1.3, and
// -1.25 becomes -1.3. Zero, subnormal, infinite and not-a-number values come back unchanged, as
// does everything when scale is 0 or less.
double RoundToScale(int32_t scale, double x) {
  // 2^50: above it a double has no fraction digits left to round.
  if (scale <= 0 || !std::isnormal(x) || std::fabs(x) >= 1125899906842624.0) return x;
  const double p = std::pow(10.0, scale);
  double y = x * p;
  // A value that already fits the scale is returned itself, because multiplying and dividing back
  // could change its last bits.
  if (y == std::trunc(y)) return x;
  y = std::trunc(y + (y > 0 ? 0.5 : -0.5));
  return y / p;
}

}  // namespace kx

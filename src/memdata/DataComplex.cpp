#include <algorithm>
#include <cstring>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "memdata/Blob.h"
#include "memdata/Data.h"
#include "memdata/DataInternal.h"

namespace kx {

namespace {

using data_internal::At;
using data_internal::HeapTextUnits;
using data_internal::HeapVarBytesCount;
using data_internal::IsHeapDataType;

const char kNeedBlobType[] = "Field is not BLOB";

bool IsHeldObjectType(uint16_t dataType) {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo ||
         dataType == dtVariant;
}

// The fields a walk over complex values visits.
template <typename F>
void ForEachComplexField(TFieldDescs& fields, bool withBlobs, F&& action) {
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TFieldDesc* field = fields.Items(i);
    if (!field->IsComplex || field->HasParent || field->FieldDescKind == fdkCalculated) continue;
    if (field->IsBlob && !withBlobs) continue;
    action(field);
  }
}

// A new heap buffer holding the first n bytes at src; null for n <= 0.
void* CopyToHeap(TStringHeap& heap, const void* src, int32_t n) {
  void* buf = heap.NewBuf(n);
  if (buf) std::memcpy(buf, src, static_cast<size_t>(n));
  return buf;
}

}  // namespace

// ---- per-field operations ----

void TData::CreateComplexField(void* recBuf, TFieldDesc* field) {
  void* slot = At(recBuf, field->DataOffset);
  switch (field->DataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
    case dtExtBytes:
      WriteSlot(slot, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TSharedRef<TCompressedBlob> blob = TCompressedBlob::Create(false);
      if (field->DataType == dtWideMemo) blob->SetIsUnicode(true);
      blob->SetCached();
      SetBlob(field, recBuf, blob.Get());
      blob.Detach();  // the record is the holder now
      break;
    }
    case dtVariant: {
      auto holder = TSharedRef<TVariantObject>::Adopt(new TVariantObject);
      PutObjectAt(slot, holder.Get());
      holder.Detach();
      break;
    }
    default:
      break;
  }
}

void TData::FreeComplexField(void* recBuf, TFieldDesc* field) {
  void* slot = At(recBuf, field->DataOffset);
  if (IsHeapDataType(field->DataType)) {
    // A heap cleared as a whole left every reference stale.
    if (StringHeap->Empty()) return;
    void* buf = ReadSlot(slot);
    if (!buf) return;
    const bool lastUser = TStringHeap::BufUseCount(buf) == TStringHeap::kOneUser;
    StringHeap->DisposeBuf(buf);
    if (lastUser) WriteSlot(slot, nullptr);
  } else if (IsHeldObjectType(field->DataType)) {
    TSharedObject* obj = GetObjectAt(slot);
    if (!obj) return;
    const bool lastHolder = obj->RefCount() == 1;
    obj->Release();
    if (lastHolder) WriteSlot(slot, nullptr);
  }
}

void TData::CopyComplexField(void* sourceBuf, void* destBuf, TFieldDesc* field) {
  void* sourceSlot = At(sourceBuf, field->DataOffset);
  void* destSlot = At(destBuf, field->DataOffset);
  switch (field->DataType) {
    case dtExtString:
    case dtExtWideString: {
      const void* src = ReadSlot(sourceSlot);
      const int32_t unit = field->DataType == dtExtWideString ? 2 : 1;
      // The text and its zero unit, never more than the buffer holds.
      const uint16_t len =
          HeapTextUnits(src, ReadLengthWord(At(sourceBuf, field->Offset)), unit);
      void* copy =
          src ? CopyToHeap(*StringHeap, src, std::min((len + 1) * unit, TStringHeap::BufSize(src)))
              : nullptr;
      WriteLengthWord(At(destBuf, field->Offset), len);
      WriteSlot(destSlot, copy);
      break;
    }
    case dtExtVarBytes: {
      // The buffer's own length word says how much it holds; an empty value
      // gets no buffer.
      const void* src = ReadSlot(sourceSlot);
      const uint16_t held = HeapVarBytesCount(src);
      void* copy = nullptr;
      if (held > 0) {
        copy = CopyToHeap(*StringHeap, src, held + 2);
        WriteLengthWord(copy, held);
      }
      WriteLengthWord(At(destBuf, field->Offset), held);
      WriteSlot(destSlot, copy);
      break;
    }
    case dtExtBytes: {
      // No length is kept for these: the whole buffer is copied.
      const void* src = ReadSlot(sourceSlot);
      WriteSlot(destSlot, src ? CopyToHeap(*StringHeap, src, TStringHeap::BufSize(src)) : nullptr);
      break;
    }
    case dtVariant: {
      auto* source = static_cast<TVariantObject*>(GetObjectAt(sourceSlot));
      if (!GetObjectAt(destSlot)) CreateComplexField(destBuf, field);
      auto* dest = static_cast<TVariantObject*>(GetObjectAt(destSlot));
      dest->Value = source ? source->Value : TVariant();
      break;
    }
    default:
      break;
  }
}

// ---- walks ----

void TData::CreateComplexFields(void* recBuf, bool withBlobs) {
  if (!HasComplexFields || Source) return;
  ForEachComplexField(*Fields, withBlobs,
                      [&](TFieldDesc* field) { CreateComplexField(recBuf, field); });
}

void TData::AddRefComplexFields(void* recBuf, bool createMissing) {
  if (!HasComplexFields || Source) return;
  for (int32_t i = 0; i < Fields->Count(); ++i) {
    TFieldDesc* field = Fields->Items(i);
    if (field->HasParent || field->FieldDescKind == fdkCalculated) continue;
    void* slot = At(recBuf, field->DataOffset);
    if (IsHeapDataType(field->DataType)) {
      StringHeap->AddRefStr(ReadSlot(slot));
    } else if (field->IsComplex) {
      if (TSharedObject* obj = GetObjectAt(slot))
        obj->AddRef();
      else if (createMissing)
        CreateComplexField(recBuf, field);
    }
  }
}

void TData::FreeComplexFields(void* recBuf, bool withBlobs) {
  if (!HasComplexFields || Source) return;
  ForEachComplexField(*Fields, withBlobs,
                      [&](TFieldDesc* field) { FreeComplexField(recBuf, field); });
}

void TData::CopyComplexFields(void* sourceBuf, void* destBuf, bool withBlobs) {
  if (!HasComplexFields) return;
  ForEachComplexField(*Fields, withBlobs,
                      [&](TFieldDesc* field) { CopyComplexField(sourceBuf, destBuf, field); });
}

// ---- objects in slots ----

TBlob* TData::GetBlob(TFieldDesc* field, void* recBuf) {
  if (!field->IsBlob) throw Exception(kNeedBlobType);
  // A top-level field's slot holds its blob, null or not: read it alone,
  // since the record's null flag may not be written yet (a piecewise fetch
  // asks for the blob before it fetches the row).
  void* handle = nullptr;
  if (field->HasParent) {
    bool isBlank;
    GetField(field, recBuf, &handle, isBlank);
  } else {
    handle = GetObjectAt(At(recBuf, field->DataOffset));
  }
  if (!handle)
    throw EAssertionFailed(Format("Object for field %s (%d) = nil",
                                  {field->Name, static_cast<int32_t>(field->FieldNo) - 1}));
  return static_cast<TBlob*>(static_cast<TSharedObject*>(handle));
}

void TData::SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob) {
  if (!field->IsBlob) throw Exception(kNeedBlobType);
  PutObjectAt(At(recBuf, field->DataOffset), blob);
}

TSharedObject* TData::GetFieldObject(TFieldDesc* field, void* recBuf) {
  // A variant field's value form is the variant, not its holder: read the
  // slot itself.
  if (field->DataType == dtVariant && !field->HasParent)
    return GetObjectAt(At(recBuf, field->DataOffset));
  void* handle = nullptr;
  bool isBlank;
  GetField(field, recBuf, &handle, isBlank);
  return static_cast<TSharedObject*>(handle);
}

TSharedObject* TData::GetObjectAt(const void* address) {
  return static_cast<TSharedObject*>(ReadSlot(address));
}

void TData::PutObjectAt(void* address, TSharedObject* obj) {
  WriteSlot(address, obj ? obj->GetHandle() : nullptr);
}

}  // namespace kx

// Helpers shared by the units of the data object (Data*.cpp) and of the
// record list (MemData.cpp), and by nothing else: addressing inside a
// record buffer, loads and stores of its values, and the groups of data
// types whose values live outside it.  Not part of the data model's public
// surface; stateless, so callable from any thread.
#pragma once

#include <cstdint>
#include <cstring>

#include "memdata/Blob.h"
#include "memdata/Data.h"
#include "memdata/FieldDesc.h"

namespace kx::data_internal {

// The byte `offset` bytes into a record buffer.
inline uint8_t* At(void* recBuf, int32_t offset) { return static_cast<uint8_t*>(recBuf) + offset; }

// A value at a position of no particular alignment, in native byte order.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Heap-held values: the slot holds a string-heap buffer reference.
inline bool IsHeapDataType(uint16_t dataType) {
  return dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes ||
         dataType == dtExtBytes;
}

// Each blob that the record's own blob fields hold (child and calculated
// fields left out).
template <typename F>
void ForEachRecordBlob(TData& data, void* recBuf, F&& action) {
  for (int32_t i = 0; i < data.Fields->Count(); ++i) {
    TFieldDesc* field = data.Fields->Items(i);
    if (!field->IsBlob || field->HasParent || field->FieldDescKind == fdkCalculated) continue;
    if (auto* blob = static_cast<TBlob*>(TData::GetObjectAt(At(recBuf, field->DataOffset))))
      action(*blob);
  }
}

}  // namespace kx::data_internal

// Helpers shared by the units of the data object (Data*.cpp) and of the
// record list (MemData.cpp), and by nothing else: addressing inside a
// record buffer, loads and stores of its values, and the groups of data
// types whose values live outside it.  Not part of the data model's public
// surface; stateless, so callable from any thread.
#pragma once

#include <algorithm>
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

// The length word of a field that has one (0 for the others), cut to the
// room the record gives an inline value: the fetch paths write the word,
// and no read may run past the field.  Units for UTF-16 text, else bytes.
// Heap-held values are bounded by their buffer where it is read.
inline uint16_t StoredLength(const TFieldDesc* field, const void* recBuf) {
  if (!field->HasValueLen) return 0;
  const uint16_t word = ReadLengthWord(static_cast<const uint8_t*>(recBuf) + field->Offset);
  int32_t room;
  switch (field->DataType) {
    case dtExtString:
    case dtExtWideString:
    case dtExtVarBytes:
      return word;
    case dtString:
    case dtGuid:
      room = field->Size - 3;  // the length word and a zero byte
      break;
    case dtWideString:
      room = (field->Size - 4) / 2;  // the length word and a zero unit
      break;
    case dtFixedWideChar:
      room = (field->Size - 2) / 2;
      break;
    default:
      room = field->Size - 2;
      break;
  }
  return room <= 0 ? 0 : static_cast<uint16_t>(std::min<int32_t>(word, room));
}

// Units of a heap buffer's text (unitSize 1 or 2) when its length word says
// `len`: len itself when the buffer holds that many units and a zero unit;
// else the word is wrong and the text ends at its zero unit, or at the end
// of the buffer.  0 for no buffer.
inline uint16_t HeapTextUnits(const void* buf, uint16_t len, int32_t unitSize) {
  if (!buf) return 0;
  const int32_t held = TStringHeap::BufSize(buf) / unitSize - 1;
  if (len <= held) return len;
  const auto* p = static_cast<const uint8_t*>(buf);
  int32_t n = 0;
  while (n < held && (p[n * unitSize] != 0 || (unitSize == 2 && p[n * 2 + 1] != 0))) ++n;
  return static_cast<uint16_t>(n);
}

// The byte count at the head of a dtExtVarBytes heap buffer, at most what
// the buffer holds after it.  0 for no buffer.
inline uint16_t HeapVarBytesCount(const void* buf) {
  if (!buf) return 0;
  const int32_t held = TStringHeap::BufSize(buf) - 2;
  return held <= 0 ? 0 : static_cast<uint16_t>(std::min<int32_t>(ReadLengthWord(buf), held));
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

// Field numbers are 16-bit (FieldNo) and pick the null indicator of a field;
// a larger field list, which nested object types described by the server
// could produce, would make fields share indicators.
inline constexpr int32_t kMaxFieldCount = 65535;
inline constexpr char kTooManyFields[] = "A record cannot hold more than 65535 fields";
inline constexpr char kRecordTooLarge[] = "Record size exceeds 2147483647 bytes";
// A value of a type the conversion or comparison has no form for.
inline constexpr char kCannotConvertType[] = "Cannot convert type";

}  // namespace kx::data_internal

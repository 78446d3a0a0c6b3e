// Helpers shared by the units of the data object (Data*.cpp) and of the
// record list (MemData.cpp), and by nothing else: addressing inside a
// record buffer and the groups of data types whose values live outside it.
// Not part of the data model's public surface; stateless, so callable from
// any thread.
#pragma once

#include <cstdint>

#include "memdata/FieldDesc.h"

namespace kx::data_internal {

// The byte `offset` bytes into a record buffer.
inline uint8_t* At(void* recBuf, int32_t offset) { return static_cast<uint8_t*>(recBuf) + offset; }

// Heap-held values: the slot holds a string-heap buffer reference.
inline bool IsHeapDataType(uint16_t dataType) {
  return dataType == dtExtString || dataType == dtExtWideString || dataType == dtExtVarBytes ||
         dataType == dtExtBytes;
}

}  // namespace kx::data_internal

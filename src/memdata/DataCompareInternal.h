// Helpers shared by the value comparison (DataCompare.cpp) and the list
// sort (MemDataSort.cpp), and by nothing else: where a stored text value's
// characters are, the collation of 8-bit text, which is in the process's
// default code page, and the order of floats.  The sort builds its keys
// with the same helpers the comparison reads values with, so that both
// order rows alike.
// Stateless; callable from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/KxVariant.h"
#include "memdata/Data.h"
#include "memdata/DataInternal.h"

namespace kx::data_compare {

// The characters of a text value of one of the four text types (dtGuid
// reads as dtString).  `value` is the value itself, or for dtExtString and
// dtExtWideString the slot holding its heap buffer (null buffer: empty).
// stopAtZero false: len characters (none for len <= 0).  stopAtZero true:
// up to the first zero unit, looking at no more than len characters when
// len > 0.  A heap value never reads past its buffer.
template <typename Char>
std::basic_string_view<Char> TextAt(const void* value, int32_t len, uint16_t dataType,
                                    bool stopAtZero) {
  const Char* p = static_cast<const Char*>(value);
  size_t limit = len > 0 ? static_cast<size_t>(len) : (stopAtZero ? SIZE_MAX : 0);
  if (dataType == dtExtString || dataType == dtExtWideString) {
    const void* buf = ReadSlot(value);
    if (!buf) return {};
    p = static_cast<const Char*>(buf);
    const size_t held = static_cast<size_t>(TStringHeap::BufSize(buf)) / sizeof(Char);
    if (limit > held) limit = held;
  }
  if (!stopAtZero) return {p, limit};
  size_t n = 0;
  while (n < limit && p[n] != Char(0)) ++n;
  return {p, n};
}

// The order of floats is the core's (NaN after +infinity, equal to NaN).
using kx::CompareFloats;

// Collation of two texts (-1, 0, 1).
int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase);
int CollateWide(std::u16string_view a, std::u16string_view b, bool ignoreCase);
// The sort key of 8-bit text (AnsiSortKey in the default code page): false
// when the text is its own key.
bool AnsiCollationKey(std::string_view s, bool ignoreCase, std::string& key);

}  // namespace kx::data_compare

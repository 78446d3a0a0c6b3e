/*
 * Routes assignment through the source's AssignTo, which raises EConvertError unless overridden,
 * and passes named property values through an object's callbacks. The reader removes values as
 * they are claimed. The writer appends to its own list.
 */
#include "core/KxPersistent.h"

#include <algorithm>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

void TPersistent::Assign(const TPersistent* source) {
  if (source)
    source->AssignTo(this);
  else
    AssignError(nullptr);
}

// Called on dest so that ClassName() in the message names the destination.
void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  const char* sourceName = source ? source->ClassName() : "nil";
  throw EConvertError(Format("Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

namespace {

bool SamePropertyName(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Sizes are compared first because std::equal reads a.size() characters from b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

}  // namespace

void TPropertyReader::DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc&, bool) {
  if (!read) return;
  for (auto it = FValues.begin(); it != FValues.end();) {
    if (!SamePropertyName(it->first, name)) {
      ++it;
      continue;
    }
    // Taken out before the reader runs: a reader that raises leaves the
    // rest as they were.
    const TVariant value = std::move(it->second);
    // The read callback must not declare properties on this filer: a nested erase would invalidate
    // the iterator.
    it = FValues.erase(it);
    read(value);
  }
}

void TPropertyWriter::DefineProperty(const std::string& name, const TReadProc&, const TWriteProc& write,
                                     bool hasData) {
  // A name declared twice with data is stored twice.
  if (write && hasData) FValues.emplace_back(name, write());
}

}  // namespace kx

#include "core/KxLists.h"

#include <algorithm>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

// Valid indexes are 0..limit-1 (limit is Count, or Count + 1 for inserts).
void CheckListIndex(int32_t index, size_t limit) {
  if (index < 0 || static_cast<size_t>(index) >= limit)
    throw EListError(Format(SListIndexError, {index}));
}

// Linear search when unsorted; in a sorted list a binary search that ends
// on the match or on the insertion point.
template <class Item>
bool FindName(const std::vector<Item>& items, bool sorted, std::string_view name, int32_t& index) {
  index = -1;
  const int32_t count = static_cast<int32_t>(items.size());
  if (!sorted) {
    for (int32_t i = 0; i < count; ++i)
      if (CompareValueNames(items[i].Name, name) == 0) {
        index = i;
        return true;
      }
    return false;
  }
  bool found = false;
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int c = CompareValueNames(items[mid].Name, name);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

// The index at which Add puts name: the end of an unsorted list, the
// insertion point of a sorted one; a sorted list refuses a present name.
template <class Item>
int32_t AddPosition(const std::vector<Item>& items, bool sorted, std::string_view name) {
  if (!sorted) return static_cast<int32_t>(items.size());
  int32_t index;
  if (FindName(items, true, name, index))
    throw Exception(Format("String \"%s\" is already in the list", {name}));
  return index;
}

template <class Item>
void SortByName(std::vector<Item>& items) {
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return CompareValueNames(a.Name, b.Name) < 0;
  });
}

}  // namespace

int CompareValueNames(std::string_view a, std::string_view b) { return CompareTextAscii(a, b); }

// ---- TKxObjectList

TKxObjectList::~TKxObjectList() { Clear(); }

TKxObject* TKxObjectList::GetItem(int32_t index) const {
  CheckListIndex(index, FItems.size());
  return FItems[index];
}

void TKxObjectList::SetItem(int32_t index, std::unique_ptr<TKxObject> obj) {
  CheckListIndex(index, FItems.size());
  TKxObject* old = FItems[index];
  FItems[index] = obj.release();
  if (old) Notify(old, lnDeleted);
  if (FItems[index]) Notify(FItems[index], lnAdded);
}

int32_t TKxObjectList::Add(std::unique_ptr<TKxObject> obj) {
  const int32_t index = Count();
  Insert(index, std::move(obj));
  return index;
}

void TKxObjectList::Insert(int32_t index, std::unique_ptr<TKxObject> obj) {
  CheckListIndex(index, FItems.size() + 1);
  FItems.insert(FItems.begin() + index, obj.get());
  TKxObject* added = obj.release();
  if (added) Notify(added, lnAdded);
}

void TKxObjectList::Delete(int32_t index) {
  CheckListIndex(index, FItems.size());
  TKxObject* old = FItems[index];
  FItems.erase(FItems.begin() + index);
  if (old) Notify(old, lnDeleted);
}

int32_t TKxObjectList::Remove(const TKxObject* obj) {
  const int32_t index = IndexOf(obj);
  if (index >= 0) Delete(index);
  return index;
}

std::unique_ptr<TKxObject> TKxObjectList::Extract(const TKxObject* obj) {
  const int32_t index = IndexOf(obj);
  if (index < 0) return nullptr;
  TKxObject* taken = FItems[index];
  FItems.erase(FItems.begin() + index);
  std::unique_ptr<TKxObject> result(taken);
  if (taken) Notify(taken, lnExtracted);
  return result;
}

void TKxObjectList::Clear() {
  while (!FItems.empty()) Delete(Count() - 1);
  FItems.shrink_to_fit();
}

int32_t TKxObjectList::IndexOf(const TKxObject* obj) const {
  auto it = std::find(FItems.begin(), FItems.end(), obj);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TKxObjectList::Notify(TKxObject* obj, TListNotification action) {
  if (action == lnDeleted) delete obj;
}

// ---- TIntValueStringList

const std::string& TIntValueStringList::GetName(int32_t index) const {
  CheckListIndex(index, FItems.size());
  return FItems[index].Name;
}

int32_t TIntValueStringList::GetValue(int32_t index) const {
  CheckListIndex(index, FItems.size());
  return FItems[index].Value;
}

void TIntValueStringList::SetValue(int32_t index, int32_t value) {
  CheckListIndex(index, FItems.size());
  FItems[index].Value = value;
}

bool TIntValueStringList::Find(std::string_view name, int32_t& index) const {
  return FindName(FItems, FSorted, name, index);
}

int32_t TIntValueStringList::IndexOf(std::string_view name) const {
  int32_t index;
  return Find(name, index) ? index : -1;
}

bool TIntValueStringList::TryGetValue(std::string_view name, int32_t& value) const {
  int32_t index;
  const bool found = Find(name, index);
  value = found ? FItems[index].Value : 0;
  return found;
}

int32_t TIntValueStringList::Add(std::string_view name, int32_t value) {
  const int32_t index = AddPosition(FItems, FSorted, name);
  Insert(index, name, value);
  return index;
}

void TIntValueStringList::Insert(int32_t index, std::string_view name, int32_t value) {
  CheckListIndex(index, FItems.size() + 1);
  // The item is built before the vector may move, since name may point into it.
  TIntValueItem item{std::string(name), value};
  FItems.insert(FItems.begin() + index, std::move(item));
  Changed();
}

void TIntValueStringList::Delete(int32_t index) {
  CheckListIndex(index, FItems.size());
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TIntValueStringList::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
  Changed();
}

void TIntValueStringList::Sort() {
  SortByName(FItems);
  FSorted = true;
  Changed();
}

void TIntValueStringList::Assign(const TIntValueStringList& source) {
  if (&source == this) return;  // clearing first would lose every item
  Clear();
  for (const TIntValueItem& item : source.FItems) Add(item.Name, item.Value);
}

// ---- TStrValueStringList

void TStrValueStringList::EndUpdate() {
  --FUpdateCount;
  Announce();
}

const std::string& TStrValueStringList::GetName(int32_t index) const {
  CheckListIndex(index, FItems.size());
  return FItems[index].Name;
}

const std::string& TStrValueStringList::GetValue(int32_t index) const {
  CheckListIndex(index, FItems.size());
  return FItems[index].Value;
}

void TStrValueStringList::SetValue(int32_t index, std::string_view value) {
  CheckListIndex(index, FItems.size());
  FItems[index].Value = value;
  Announce();
}

bool TStrValueStringList::Find(std::string_view name, int32_t& index) const {
  return FindName(FItems, FSorted, name, index);
}

int32_t TStrValueStringList::IndexOf(std::string_view name) const {
  int32_t index;
  return Find(name, index) ? index : -1;
}

bool TStrValueStringList::TryGetValue(std::string_view name, std::string& value) const {
  int32_t index;
  const bool found = Find(name, index);
  if (found)
    value = FItems[index].Value;
  else
    value.clear();
  return found;
}

std::string TStrValueStringList::GetValueOf(std::string_view name) const {
  int32_t index;
  return Find(name, index) ? FItems[index].Value : std::string();
}

void TStrValueStringList::SetValueOf(std::string_view name, std::string_view value) {
  int32_t index;
  if (Find(name, index)) {
    FItems[index].Value = value;
    Announce();
  } else {
    Add(name, value);
  }
}

int32_t TStrValueStringList::Add(std::string_view name, std::string_view value) {
  const int32_t index = AddPosition(FItems, FSorted, name);
  Insert(index, name, value);
  return index;
}

void TStrValueStringList::Insert(int32_t index, std::string_view name, std::string_view value) {
  CheckName(name, value);
  CheckListIndex(index, FItems.size() + 1);
  // Built before the vector may move, since name and value may point into it.
  TStrValueItem item{std::string(name), std::string(value)};
  FItems.insert(FItems.begin() + index, std::move(item));
  Announce();
}

void TStrValueStringList::Delete(int32_t index) {
  CheckListIndex(index, FItems.size());
  FItems.erase(FItems.begin() + index);
  Announce();
}

void TStrValueStringList::Remove(std::string_view name) {
  int32_t index;
  if (Find(name, index)) Delete(index);
}

void TStrValueStringList::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
  Announce();
}

void TStrValueStringList::Sort() {
  SortByName(FItems);
  FSorted = true;
}

void TStrValueStringList::AssignTo(TPersistent* dest) const {
  auto* target = dynamic_cast<TStrValueStringList*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  if (target == this) return;  // clearing first would lose every item
  target->BeginUpdate();
  try {
    target->Clear();
    for (const TStrValueItem& item : FItems) target->Add(item.Name, item.Value);
  } catch (...) {
    target->EndUpdate();
    throw;
  }
  target->EndUpdate();
}

void TStrValueStringList::AddStrings(const TStrValueStringList& source) {
  BeginUpdate();
  try {
    // By index over the count at the start: source may be this list.
    const int32_t count = source.Count();
    for (int32_t i = 0; i < count; ++i) Add(source.FItems[i].Name, source.FItems[i].Value);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrValueStringList::AssignStrings(const std::vector<std::string>& lines,
                                        char nameValueSeparator) {
  BeginUpdate();
  try {
    for (const std::string& line : lines) {
      const size_t sep = line.find(nameValueSeparator);
      const size_t eq = line.find('=');
      std::string_view text(line);
      Add(sep == std::string::npos ? std::string_view() : text.substr(0, sep),
          eq == std::string::npos ? std::string_view() : text.substr(eq + 1));
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrValueStringList::CheckName(std::string_view, std::string_view) {}

void TStrValueStringList::Changed() {
  if (OnChange) OnChange(this);
}

void TStrValueStringList::Announce() {
  if (FUpdateCount == 0) Changed();
}

}  // namespace kx

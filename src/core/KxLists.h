// Owned object lists and value-keyed string lists.
//
// TKxObjectList holds objects and owns them: an object leaves through
// Delete, Remove, Clear, replacement by index or the list's destruction and
// is freed then; Extract hands it back to the caller.  Null entries are
// allowed.
//
// TIntValueStringList maps names to 32-bit integers and TStrValueStringList
// maps names to strings.  Names are 8-bit text compared byte by byte with
// only the ASCII letters a-z folded to A-Z (CompareValueNames).  Either list
// may be sorted once (Sort); while sorted, Find is a binary search and Add
// keeps the order and refuses a name that is already present with the plain
// Exception `String "<name>" is already in the list`.  Unsorted lists append
// and accept duplicates.  TIntValueStringList calls Changed after every
// insert, delete, clear and sort; TStrValueStringList announces changes
// through Changed/OnChange unless an update (BeginUpdate) is open.
//
// Indexes are 0-based; an index out of range raises EListError
// "List index out of bounds (<index>)".  No list takes a lock: callers that
// share one between threads guard it themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxObject.h"
#include "core/KxPersistent.h"

namespace kx {

// <0, 0 or >0 as a sorts before, equal to or after b: byte by byte with only
// a-z folded to A-Z; a proper prefix sorts first.
int CompareValueNames(std::string_view a, std::string_view b);

enum TListNotification { lnAdded, lnExtracted, lnDeleted };

class TKxObjectList : public TKxObject {
  KX_DECLARE_CLASS(TKxObjectList, TKxObject)

 public:
  TKxObjectList() = default;
  TKxObjectList(const TKxObjectList&) = delete;
  TKxObjectList& operator=(const TKxObjectList&) = delete;
  // Frees every object.  Notify overrides of descendants are not called
  // from here: a descendant that needs them clears the list in its own
  // destructor.
  ~TKxObjectList() override;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TKxObject* GetItem(int32_t index) const;
  template <class T>
  T* ItemAs(int32_t index) const { return static_cast<T*>(GetItem(index)); }
  // Puts obj at index; the object it replaces is freed.
  void SetItem(int32_t index, std::unique_ptr<TKxObject> obj);
  // Appends obj and returns its index.
  int32_t Add(std::unique_ptr<TKxObject> obj);
  // Inserts obj before index (0..Count).
  void Insert(int32_t index, std::unique_ptr<TKxObject> obj);
  // Removes the item at index and frees its object.
  void Delete(int32_t index);
  // Deletes the first occurrence of obj; its former index, or -1.
  int32_t Remove(const TKxObject* obj);
  // Takes the first occurrence of obj out of the list without freeing it;
  // null when obj is not in the list.
  std::unique_ptr<TKxObject> Extract(const TKxObject* obj);
  // Deletes every item, last first.
  void Clear();
  int32_t IndexOf(const TKxObject* obj) const;

 protected:
  // Called with each non-null object that was added, extracted or deleted,
  // after the list itself has changed.  The base frees deleted objects.
  virtual void Notify(TKxObject* obj, TListNotification action);

 private:
  std::vector<TKxObject*> FItems;  // owned
};

struct TIntValueItem {
  std::string Name;
  int32_t Value = 0;
};

class TIntValueStringList : public TKxObject {
  KX_DECLARE_CLASS(TIntValueStringList, TKxObject)

 public:
  TIntValueStringList() = default;
  TIntValueStringList(const TIntValueStringList&) = delete;
  TIntValueStringList& operator=(const TIntValueStringList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Sorted() const { return FSorted; }
  const std::string& GetName(int32_t index) const;
  int32_t GetValue(int32_t index) const;
  // Replaces the value of item index; calls no Changed.
  void SetValue(int32_t index, int32_t value);

  // True with the item's index when name is present.  When it is not, index
  // is -1 for an unsorted list and the insertion point for a sorted one.
  bool Find(std::string_view name, int32_t& index) const;
  int32_t IndexOf(std::string_view name) const;
  // True with the item's value, or false with 0.
  bool TryGetValue(std::string_view name, int32_t& value) const;

  // Appends (unsorted) or inserts in order (sorted; a duplicate raises and
  // leaves the list unchanged); returns the new item's index.
  int32_t Add(std::string_view name, int32_t value);
  // Inserts before index (0..Count) whether or not the list is sorted.
  void Insert(int32_t index, std::string_view name, int32_t value);
  void Delete(int32_t index);
  // Empties the list; Sorted stays as it was.
  void Clear();
  // Sorts by name (equal names in no defined order) and marks the list sorted.
  void Sort();
  // Clear, then Add of every item of source in its order: a sorted list
  // raises on source's duplicates and keeps the items added before.
  void Assign(const TIntValueStringList& source);

 protected:
  virtual void Changed() {}

 private:
  std::vector<TIntValueItem> FItems;
  bool FSorted = false;
};

struct TStrValueItem {
  std::string Name;
  std::string Value;
};

class TStrValueStringList : public TPersistent {
  KX_DECLARE_CLASS(TStrValueStringList, TPersistent)

 public:
  using TChangeEvent = std::function<void(TStrValueStringList* sender)>;

  TStrValueStringList() = default;
  TStrValueStringList(const TStrValueStringList&) = delete;
  TStrValueStringList& operator=(const TStrValueStringList&) = delete;
  // Announces nothing.
  ~TStrValueStringList() override = default;

  void BeginUpdate() { ++FUpdateCount; }
  // Closes one update and announces a change once none is open.
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  bool Sorted() const { return FSorted; }
  const std::string& GetName(int32_t index) const;
  const std::string& GetValue(int32_t index) const;
  // Replaces the value of item index and announces a change.
  void SetValue(int32_t index, std::string_view value);

  bool Find(std::string_view name, int32_t& index) const;
  int32_t IndexOf(std::string_view name) const;
  // True with the item's value, or false with the empty string.
  bool TryGetValue(std::string_view name, std::string& value) const;
  // The value of the named item; empty when there is none.
  virtual std::string GetValueOf(std::string_view name) const;
  // Replaces the named item's value (announcing a change) or adds the pair.
  virtual void SetValueOf(std::string_view name, std::string_view value);

  // As TIntValueStringList::Add; the item is made through Insert.
  int32_t Add(std::string_view name, std::string_view value);
  // CheckName first (which may raise and so refuse the pair), then inserts
  // before index (0..Count) and announces a change.
  void Insert(int32_t index, std::string_view name, std::string_view value);
  void Delete(int32_t index);
  // Deletes the named item when present.
  void Remove(std::string_view name);
  void Clear();
  // Sorts by name and marks the list sorted; announces nothing.
  void Sort();

  // Into another TStrValueStringList: Clear and Add of every item inside
  // one update of dest.  Any other destination raises the assignment error.
  void AssignTo(TPersistent* dest) const override;
  // Adds every item of source, in order, inside one update.
  void AddStrings(const TStrValueStringList& source);
  // Adds one pair per line inside one update: the name is the text before
  // the first nameValueSeparator (empty when the line has none), the value
  // the text after the first "=" (empty when there is none).
  void AssignStrings(const std::vector<std::string>& lines, char nameValueSeparator = '=');

  TChangeEvent OnChange;

 protected:
  // Called by Insert before a new pair goes in; raise to refuse it.
  virtual void CheckName(std::string_view name, std::string_view value);
  // Called for each announced change; the base calls OnChange.
  virtual void Changed();

 private:
  void Announce();

  std::vector<TStrValueItem> FItems;
  bool FSorted = false;
  int32_t FUpdateCount = 0;
};

}  // namespace kx

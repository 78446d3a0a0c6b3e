#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/CoreUtils.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "memdata/Condition.h"
#include "memdata/DataCompareInternal.h"
#include "memdata/DataInternal.h"
#include "memdata/MemData.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

using data_compare::TextAt;
using data_internal::At;
using data_internal::Load;
using data_internal::StoredLength;

const char kInvalidIndexFieldNames[] = "Invalid IndexFieldNames format!";

uint8_t* SortRec(PItemHeader item) { return TBlockManager::GetRecordBuffer(item); }

template <typename T>
int SortThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// ---- parsing ----

// The data object names the lexer and its lexeme while the text is parsed.
class TIndexParserScope {
 public:
  TIndexParserScope(TData& data, TParser& parser) : FData(data) { FData.IndexParser = &parser; }
  ~TIndexParserScope() {
    FData.IndexParser = nullptr;
    FData.IndexLexemCode = 0;
  }
  TIndexParserScope(const TIndexParserScope&) = delete;
  TIndexParserScope& operator=(const TIndexParserScope&) = delete;

 private:
  TData& FData;
};

bool IsIndexSeparator(int32_t code, const std::string& text) {
  return code == lkSymbol && (text == ";" || text == ",");
}

[[noreturn]] void InvalidIndexFieldNames() { throw Exception(kInvalidIndexFieldNames); }

// ---- comparing records column by column ----

int NullsFirst(bool firstNull, bool secondNull) {
  return firstNull == secondNull ? 0 : (firstNull ? -1 : 1);
}

// Frees a value buffer handed out with nativeBuffer false.
struct TSortBlockFree {
  void operator()(void* p) const { std::free(p); }
};

// CompareItems from sort column `first` on.
int CompareColumnsFrom(TMemData& data, void* recBuf1, void* recBuf2, int32_t first) {
  bool calcFilled = false;
  for (int32_t c = first; c < data.GetSortColumnCount(); ++c) {
    const TSortColumn* column = data.GetSortColumn(c);
    TFieldDesc* field = column->FieldDesc;
    void* buf1 = recBuf1;
    void* buf2 = recBuf2;
    if (field->FieldDescKind == fdkCalculated) {
      if (!calcFilled) {
        const size_t size = static_cast<size_t>(data.RecordSize) + static_cast<size_t>(data.CalcRecordSize);
        if (data.CalcCompareBuf1.size() < size) data.CalcCompareBuf1.resize(size);
        if (data.CalcCompareBuf2.size() < size) data.CalcCompareBuf2.resize(size);
        if (data.OnGetCachedBuffer) {
          data.OnGetCachedBuffer(data.CalcCompareBuf1.data(), recBuf1);
          data.OnGetCachedBuffer(data.CalcCompareBuf2.data(), recBuf2);
        } else {
          std::memcpy(data.CalcCompareBuf1.data(), recBuf1, static_cast<size_t>(data.RecordSize));
          std::memcpy(data.CalcCompareBuf2.data(), recBuf2, static_cast<size_t>(data.RecordSize));
        }
        calcFilled = true;
      }
      buf1 = data.CalcCompareBuf1.data();
      buf2 = data.CalcCompareBuf2.data();
    }
    const TCompareOptions options = data.GetCompareOptions(column);
    void* value = nullptr;
    uint16_t len = 0;
    bool isNull, nativeBuffer = true;
    if (field->HasParent) {
      data.GetChildFieldValue(field, buf1, value, len, isNull, nativeBuffer);
    } else {
      isNull = data.GetNull(field, buf1);
      value = At(buf1, field->DataOffset);
      len = StoredLength(field, buf1);
    }
    std::unique_ptr<void, TSortBlockFree> owned(nativeBuffer ? nullptr : value);
    const bool secondIsNull = data.GetNull(field, buf2);
    int r = NullsFirst(isNull, secondIsNull);
    if (options & coInvertNullOrder) r = -r;
    if (!isNull && !secondIsNull)
      r = data.CompareFields(value, len, field->DataType, field, buf2, options, false);
    if (r != 0) return column->DescendingOrder ? -r : r;
  }
  return 0;
}

// ---- the list sort ----
//
// Each row gets an entry holding the keys of the first kInlineKeys sort
// columns, read once: integers, floats, text positions in the record (or
// in its heap buffer) and collation keys, a text's first 8 bytes also in
// the entry itself, so that most comparisons never reach the records.  The
// entries are sorted and the items relinked and numbered in their order.  A column whose values the keys cannot
// stand for (child, calculated and blob fields, the other types, partial
// options of an overridden GetCompareOptions) and every column after it
// compare through the records, as CompareItems does.

constexpr int32_t kInlineKeys = 2;

enum class TKeyKind : uint8_t { kSigned, kUnsigned, kFloat, kBytes, kUnits16, kRecords };

// Text keys: Prefix holds the first 8 bytes (kBytes) or 4 units (kUnits16)
// big-endian and zero-padded, so that its order is the text's; Text and
// Length give the whole.
struct TSortKey {
  union {
    int64_t Signed;
    uint64_t Unsigned;
    double Float;
    uint64_t Prefix;
  };
  union {
    const void* Text;
    size_t ArenaOffset;
  };
  uint32_t Length;
  bool IsNull;
  bool InArena;
};

template <typename Char>
uint64_t TextPrefix(const Char* text, uint32_t length) {
  constexpr uint32_t kUnits = 8 / sizeof(Char);
  uint64_t prefix = 0;
  for (uint32_t i = 0; i < kUnits; ++i)
    prefix = (prefix << (8 * sizeof(Char))) |
             (i < length ? static_cast<std::make_unsigned_t<Char>>(text[i]) : 0u);
  return prefix;
}

template <typename Char>
void SetTextKey(TSortKey& key, const Char* text, size_t length) {
  key.Text = text;
  key.Length = static_cast<uint32_t>(length);
  key.Prefix = TextPrefix(text, key.Length);
}

struct TSortEntry {
  TSortKey Keys[kInlineKeys];
  PItemHeader Item;
};

struct TKeyPlan {
  TKeyKind Kind = TKeyKind::kRecords;
  TFieldDesc* Field = nullptr;
  int Direction = 1;
  int NullOrder = -1;  // a null against a value
  bool Trim = false;
  bool Collate = false;
  bool IgnoreCase = false;
};

TKeyPlan PlanColumn(TMemData& data, const TSortColumn* column) {
  TKeyPlan plan;
  TFieldDesc* field = column->FieldDesc;
  const TCompareOptions options = data.GetCompareOptions(column);
  plan.Field = field;
  plan.Direction = column->DescendingOrder ? -1 : 1;
  plan.NullOrder = (options & coInvertNullOrder) ? 1 : -1;
  if (field->HasParent || field->FieldDescKind == fdkCalculated || field->IsBlob ||
      (options & (coPartialKey | coPartialCompare)))
    return plan;
  plan.Trim = field->Fixed ? data.TrimFixedChar : data.TrimVarChar;
  plan.Collate = !(options & coOrdinalCompare);
  plan.IgnoreCase = options & coCaseInsensitive;
  switch (field->DataType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
      plan.Kind = TKeyKind::kSigned;
      break;
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64: case dtBoolean:
      plan.Kind = TKeyKind::kUnsigned;
      break;
    case dtSingle: case dtFloat: case dtCurrency: case dtBCD:
      plan.Kind = TKeyKind::kFloat;
      break;
    case dtString: case dtExtString:
      plan.Kind = TKeyKind::kBytes;
      break;
    case dtWideString: case dtExtWideString:
      plan.Kind = plan.Collate ? TKeyKind::kBytes : TKeyKind::kUnits16;
      break;
    default:
      break;
  }
  return plan;
}

// The values as the comparison reads them (dtInt8 and dtUInt8 by their
// first byte, dtBoolean as zero or not, dtBCD by its rounded currency value).
void ReadKey(TMemData& data, const TKeyPlan& plan, uint8_t* rec, TSortKey& key,
             std::string& arena, std::string& scratch) {
  TFieldDesc* field = plan.Field;
  key.IsNull = data.GetNull(field, rec);
  key.InArena = false;
  key.Length = 0;
  key.Unsigned = 0;
  if (key.IsNull) return;
  const uint8_t* p = At(rec, field->DataOffset);
  const int32_t len = StoredLength(field, rec);
  switch (field->DataType) {
    case dtInt8: key.Signed = static_cast<int8_t>(p[0]); return;
    case dtInt16: key.Signed = Load<int16_t>(p); return;
    case dtInt32: key.Signed = Load<int32_t>(p); return;
    case dtInt64: key.Signed = Load<int64_t>(p); return;
    case dtBCD: key.Float = std::round(static_cast<double>(Load<int64_t>(p)) / 10000 * 10000); return;
    case dtUInt8: key.Unsigned = p[0]; return;
    case dtUInt16: key.Unsigned = Load<uint16_t>(p); return;
    case dtUInt32: key.Unsigned = Load<uint32_t>(p); return;
    case dtUInt64: key.Unsigned = Load<uint64_t>(p); return;
    case dtBoolean: key.Unsigned = Load<uint16_t>(p) != 0; return;
    case dtSingle: key.Float = Load<float>(p); return;
    case dtFloat: case dtCurrency: key.Float = Load<double>(p); return;
    default: break;
  }
  std::string_view bytes;
  if (field->DataType == dtString || field->DataType == dtExtString) {
    // Untrimmed 8-bit text compares up to its zero byte.
    std::string_view s = TextAt<char>(p, len, field->DataType, !plan.Trim);
    if (plan.Trim) s = s.substr(0, static_cast<size_t>(TrimmedLength(s.data(), static_cast<int32_t>(s.size()))));
    if (!plan.Collate || !data_compare::AnsiCollationKey(s, plan.IgnoreCase, scratch)) {
      SetTextKey(key, s.data(), s.size());
      return;
    }
    bytes = scratch;
  } else {
    std::u16string_view s = TextAt<char16_t>(p, len, field->DataType, false);
    if (plan.Trim) s = s.substr(0, static_cast<size_t>(TrimmedLength(s.data(), static_cast<int32_t>(s.size()))));
    if (!plan.Collate) {
      SetTextKey(key, s.data(), s.size());
      return;
    }
    WideSortKey(s, plan.IgnoreCase, scratch);
    bytes = scratch;
  }
  key.InArena = true;
  key.ArenaOffset = arena.size();
  key.Length = static_cast<uint32_t>(bytes.size());
  key.Prefix = TextPrefix(bytes.data(), key.Length);
  arena.append(bytes);
}

int CompareKeys(const TSortKey& a, const TSortKey& b, const TKeyPlan& plan) {
  if (a.IsNull || b.IsNull) return a.IsNull == b.IsNull ? 0 : (a.IsNull ? plan.NullOrder : -plan.NullOrder);
  switch (plan.Kind) {
    case TKeyKind::kSigned:
      return SortThreeWay(a.Signed, b.Signed);
    case TKeyKind::kUnsigned:
      return SortThreeWay(a.Unsigned, b.Unsigned);
    case TKeyKind::kFloat:
      return data_compare::CompareFloats(a.Float, b.Float);
    case TKeyKind::kBytes: {
      // Equal prefixes: the texts agree on their first 8 bytes, or the
      // shorter one ends there.
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix ? -1 : 1;
      const uint32_t n = std::min(a.Length, b.Length);
      const int r = n > 8 ? std::memcmp(static_cast<const char*>(a.Text) + 8,
                                        static_cast<const char*>(b.Text) + 8, n - 8)
                          : 0;
      return r != 0 ? (r < 0 ? -1 : 1) : SortThreeWay(a.Length, b.Length);
    }
    case TKeyKind::kUnits16: {
      if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix ? -1 : 1;
      const auto* x = static_cast<const char16_t*>(a.Text);
      const auto* y = static_cast<const char16_t*>(b.Text);
      const uint32_t n = std::min(a.Length, b.Length);
      for (uint32_t i = 4; i < n; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
      return SortThreeWay(a.Length, b.Length);
    }
    default:
      return 0;
  }
}

// Links the items in the given order as the whole list and numbers the
// visible ones from 1, as a full renumbering would (walking the relinked
// list would visit the items in no order of memory).
template <typename Items, typename ItemOf>
void RelinkList(TMemData& data, const Items& items, ItemOf itemOf) {
  PItemHeader previous = nullptr;
  int32_t no = 0;
  for (const auto& e : items) {
    PItemHeader item = itemOf(e);
    item->Prev = previous;
    if (previous)
      previous->Next = item;
    else
      data.FirstItem = item;
    item->Order = data.OmitRecord(item) ? 0 : ++no;
    previous = item;
  }
  previous->Next = nullptr;
  data.LastItem = previous;
  data.RecordNoOffset = 0;
  data.RecordCount = no;
}

void SortByColumns(TMemData& data) {
  const int32_t columns = data.GetSortColumnCount();
  TKeyPlan plans[kInlineKeys];
  int32_t inlineKeys = 0;
  while (inlineKeys < std::min(columns, kInlineKeys)) {
    plans[inlineKeys] = PlanColumn(data, data.GetSortColumn(inlineKeys));
    if (plans[inlineKeys].Kind == TKeyKind::kRecords) break;
    ++inlineKeys;
  }

  std::vector<TSortEntry> entries;
  std::string arena, scratch;
  for (PItemHeader item = data.FirstItem; item; item = item->Next) {
    TSortEntry& e = entries.emplace_back();
    e.Item = item;
    for (int32_t k = 0; k < inlineKeys; ++k) ReadKey(data, plans[k], SortRec(item), e.Keys[k], arena, scratch);
  }
  // The arena is complete: its keys get their addresses.
  for (TSortEntry& e : entries)
    for (int32_t k = 0; k < inlineKeys; ++k)
      if (e.Keys[k].InArena) e.Keys[k].Text = arena.data() + e.Keys[k].ArenaOffset;

  std::stable_sort(entries.begin(), entries.end(), [&](const TSortEntry& a, const TSortEntry& b) {
    for (int32_t k = 0; k < inlineKeys; ++k) {
      const int r = CompareKeys(a.Keys[k], b.Keys[k], plans[k]);
      if (r != 0) return r * plans[k].Direction < 0;
    }
    return inlineKeys < columns &&
           CompareColumnsFrom(data, SortRec(a.Item), SortRec(b.Item), inlineKeys) < 0;
  });
  RelinkList(data, entries, [](const TSortEntry& e) { return e.Item; });
}

// Back to the list positions saved before the first sort; items made since
// then (SortOrder 0) follow, in their present order.
void SortByOriginalOrder(TMemData& data) {
  std::vector<std::pair<int64_t, PItemHeader>> entries;
  for (PItemHeader item = data.FirstItem; item; item = item->Next)
    entries.emplace_back(item->SortOrder > 0 ? item->SortOrder : std::numeric_limits<int64_t>::max(), item);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  RelinkList(data, entries, [](const auto& e) { return e.second; });
}

}  // namespace

void TMemData::SetIndexFieldNames(const std::string& text) {
  if (text == IndexFieldNames) return;
  IndexFieldNames = text;
  if (Active) {
    ParseIndexFieldNames();
    SortItems();
  } else if (Prepared) {
    ParseIndexFieldNames();
  }
}

void TMemData::ParseIndexFieldNames() {
  ClearSortColumns();
  if (!SortColumns) SortColumns = std::make_shared<TKxObjectList>();
  if (TrimText(IndexFieldNames).empty()) return;
  CheckIndexFieldNames();
  TBoolParser parser(IndexFieldNames);
  parser.KeepQuotes = true;
  TIndexParserScope scope(*this, parser);
  std::string text;
  const auto next = [&] { return IndexLexemCode = parser.GetNext(text); };
  int32_t code = next();
  while (code != lkEnd) {
    if (IsIndexSeparator(code, text)) {
      code = next();
      continue;
    }
    std::string name;
    if (code == lkIdent || code == lkNumber || code == lkString) {
      name = text;
    } else if (code == bxLeftSquare) {
      // Everything up to "]" names the field as written, blanks, quotes and
      // words of the filter language included.
      parser.SkipBlanks = false;
      parser.NoStringQuotes = true;
      parser.UpperKeywords = false;
      while ((code = next()) != lkEnd && code != bxRightSquare) name += text;
      parser.SkipBlanks = true;
      parser.NoStringQuotes = false;
      parser.UpperKeywords = true;
    } else {
      InvalidIndexFieldNames();
    }
    TFieldDesc* field = FindField(name);
    if (!field && name.size() > 2 && (name.front() == '\'' || name.front() == '"') &&
        name.back() == name.front())
      field = FindField(name.substr(1, name.size() - 2));
    if (!field) throw Exception(Format(SFieldNotFound, {name}));
    auto owned = std::make_unique<TSortColumn>();
    TSortColumn* column = owned.get();
    column->FieldDesc = field;
    InitSortColumn(column);
    SortColumns->Add(std::move(owned));

    bool directionGiven = false, typeGiven = false;
    for (code = next(); code != lkEnd && !IsIndexSeparator(code, text); code = next()) {
      if (code != lkIdent) InvalidIndexFieldNames();
      const std::string word = UpperCaseAscii(text);
      bool& given = word == "ASC" || word == "DESC" ? directionGiven : typeGiven;
      if (given) InvalidIndexFieldNames();
      given = true;
      if (word == "ASC" || word == "DESC")
        column->DescendingOrder = word == "DESC";
      else if (word == "CS")
        column->SortType = stCaseSensitive;
      else if (word == "CIS")
        column->SortType = stCaseInsensitive;
      else if (word == "BIN")
        column->SortType = stBinary;
      else
        InvalidIndexFieldNames();
    }
  }
}

void TMemData::InitSortColumn(TSortColumn* column) {
  column->DescendingOrder = false;
  column->SortType = stCaseSensitive;
}

void TMemData::SortItems() {
  const int32_t columns = GetSortColumnCount();
  if ((columns == 0 && !SortOrderSaved) || !FirstItem) return;
  ClearRecordNoCache();
  if (columns > 0) {
    if (!SortOrderSaved) SaveSortOrder();
    SortByColumns(*this);
  } else {
    SortByOriginalOrder(*this);
    SortOrderSaved = false;
  }
  SyncClones();
  ShareListState();
}

int TMemData::CompareItems(void* recBuf1, void* recBuf2) {
  return CompareColumnsFrom(*this, recBuf1, recBuf2, 0);
}

void TMemData::RepositionCurrentItem(int direction) {
  if (direction == 0 || !CurrentItem) return;
  uint8_t* rec = SortRec(CurrentItem);
  if (direction > 0) {
    while (CurrentItem->Next && CompareItems(rec, SortRec(CurrentItem->Next)) > 0)
      ExchangeItems(CurrentItem, CurrentItem->Next);
  } else {
    while (CurrentItem->Prev && CompareItems(rec, SortRec(CurrentItem->Prev)) < 0)
      ExchangeItems(CurrentItem->Prev, CurrentItem);
  }
}

void TMemData::ExchangeItems(PItemHeader a, PItemHeader b) {
  ClearRecordNoCache();
  PItemHeader aPrev = a->Prev, bNext = b->Next;
  if (a->Next == b) {
    b->Prev = aPrev;
    b->Next = a;
    a->Prev = b;
    a->Next = bNext;
  } else {
    PItemHeader aNext = a->Next, bPrev = b->Prev;
    b->Prev = aPrev;
    b->Next = aNext;
    aNext->Prev = b;
    a->Prev = bPrev;
    a->Next = bNext;
    bPrev->Next = a;
  }
  if (aPrev)
    aPrev->Next = b;
  else
    FirstItem = b;
  if (bNext)
    bNext->Prev = a;
  else
    LastItem = a;
  if (!aPrev || !bNext) ShareListState();
}

void TMemData::ClearSortColumns() {
  CalcCompareBuf1 = {};
  CalcCompareBuf2 = {};
  if (SortColumns) SortColumns->Clear();
}

void TMemData::SaveSortOrder() {
  int32_t position = 0;
  for (PItemHeader i = FirstItem; i; i = i->Next) i->SortOrder = ++position;
  SortOrderSaved = true;
}

}  // namespace kx

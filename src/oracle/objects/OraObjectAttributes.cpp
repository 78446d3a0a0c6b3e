// Object attributes by path: locating slots and indicators, reading and
// writing them in the call interface's representations, child values.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/CoreUtils.h"
#include "core/KxDateTime.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxUnicode.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/objects/OraObjects.h"

namespace kx {

namespace {

// NUMBER conversions of the call interface: signed integers.
constexpr uint32_t kAttrNumberSigned = 2;
// A DATE slot: signed 16-bit year (host order), month, day, hour, minute,
// second: 2 + 5 = 7 bytes.
constexpr size_t kAttrDateSize = 7;
// ORA-01406: a value longer than its attribute's buffer.
constexpr int32_t kAttrValueCut = 1406;

bool IsNumberAttr(uint16_t t) { return t == dtInt32 || t == dtInt64 || t == dtFloat; }
bool IsTextAttr(uint16_t t) { return t == dtString || t == dtWideString; }
bool IsCollectionType(uint16_t t) { return t == dtArray || t == dtTable; }
// LOBs and BFILEs (dtOraBlob to dtCFile) and the element LOB kinds.
bool IsLobAttr(uint16_t t) { return (t >= dtOraBlob && t <= dtCFile) || t == dtBlob || t == dtNClob; }
// A range test: it relies on the timestamp and interval constants being consecutive, from
// dtTimeStamp to dtIntervalDS.
bool IsDateTimeValueAttr(uint16_t t) { return t >= dtTimeStamp && t <= dtIntervalDS; }

// Reads a handle stored in a slot. The copy avoids an aligned load, since slots need not be
// aligned.
void* SlotPointer(const void* slot) {
  void* p = nullptr;
  if (slot) std::memcpy(&p, slot, sizeof p);
  return p;
}

}  // namespace

// Does not return: callers rely on the throw to stop before they touch a slot of the wrong type.
void ObjCannotConvert(const char* to) { throw EConvertError(std::string("Cannot convert type to ") + to); }

// ---- locating ----

// Direct mode hands out the address of an object or collection element's
// handle; a client library the element instance itself.
void* TOraObject::ElementInstance(void* element) const { return IsDirect() ? SlotPointer(element) : element; }

// An embedded object has no instance of its own; it is reached by name from the outermost owner.
// Recursing before inserting puts the outer names first: an object with prefix B inside one with
// prefix A yields A, B. An element object has an owner but no prefix, so it answers with its own
// instance.
void* TOraObject::BaseInstance(std::vector<std::string>& names) {
  if (FOwner && !FPrefix.empty()) {
    void* base = FOwner->BaseInstance(names);
    names.insert(names.end(), FPrefix.begin(), FPrefix.end());
    return base;
  }
  CheckAllocated(true);
  return FInstance;
}

// Follows the same condition as BaseInstance, so the instance found there and the indicator and
// type taken from this root belong together.
TOraObject* TOraObject::ChainRoot() {
  TOraObject* root = this;
  while (root->FOwner && !root->FPrefix.empty()) root = root->FOwner;
  return root;
}

void TOraObject::OCINamePath(const std::vector<std::string>& names, std::vector<TOCIText>& texts,
                             std::vector<const void*>& ptrs, std::vector<uint32_t>& lengths) const {
  const bool unicode = FSvcCtx->Unicode;
  // Reserving keeps the texts from moving while pointers into them are collected, which requires
  // an empty vector on entry. The texts must outlive the call that uses the pointers.
  texts.reserve(names.size());
  for (const std::string& name : names) {
    texts.push_back(StringToOCIText(name, unicode));
    ptrs.push_back(texts.back().Ptr());
    lengths.push_back(texts.back().Size());
  }
}

// Resolves the whole name path in one call. The names start at the root, so the root's indicator
// and type descriptor go with them, not those of this object. IndValue is left for LocateChain,
// which also has to weigh the parents.
void TOraObject::GetAttrSlot(void* instance, const std::vector<std::string>& names, TObjLocation& where) {
  TOraObject* root = ChainRoot();
  std::vector<TOCIText> texts;
  std::vector<const void*> ptrs;
  std::vector<uint32_t> lengths;
  OCINamePath(names, texts, ptrs, lengths);
  int16_t attrNull = -1;
  void* nullStruct = nullptr;
  void* value = nullptr;
  void* attrType = nullptr;
  Check(Api().OCIObjectGetAttr(EnvHandle(), ErrorHandle(), instance, root->FIndicator, root->OraType()->TDO,
                               ptrs.data(), lengths.data(), static_cast<uint32_t>(names.size()), nullptr, 0,
                               &attrNull, &nullStruct, &value, &attrType));
  where.Value = value;
  where.Indicator = static_cast<int16_t*>(nullStruct);
}

// Appends null elements until the collection holds count of them, and does nothing if it already
// does. The value passed along is only a placeholder of the element's type, as the indicator marks
// it null.
void TOraObject::GrowCollection(void* collection, const TAttribute& element, int32_t count) {
  const TObjectConstants& constants = ObjectConstants();
  int32_t size = 0;
  Check(Api().OCICollSize(EnvHandle(), ErrorHandle(), collection, &size));
  const void* value = nullptr;
  switch (element.DataType) {
    case dtInt32: case dtInt64: case dtFloat:
      if (element.SubDataType != dtBinaryFloat && element.SubDataType != dtBinaryDouble)
        value = constants.EmptyNumberValue;
      else
        value = constants.EmptyNumberValue;  // zero bytes read as 0.0 either width
      break;
    case dtDateTime: value = constants.EmptyDateValue; break;
    case dtString: case dtWideString: case dtObject: case dtReference: case dtArray: case dtTable: break;
    // Other types are refused before anything is appended.
    default:
      // LOB, timestamp and interval elements start without a value.
      if (!IsLobAttr(element.DataType) && !IsDateTimeValueAttr(element.DataType))
        throw EAssertionFailed(SObjUnknownDataType);
  }
  // One append per missing element: from size 2 to count 5 takes three. If one fails, those
  // already appended stay.
  for (; size < count; ++size)
    Check(Api().OCICollAppend(EnvHandle(), ErrorHandle(), value, constants.NullIndicatorBlock, collection));
}

// Walks the path link by link, keeping either a base instance with the names gathered so far or a
// collection waiting for an index. A null anywhere on the way makes everything below it null,
// whatever its own indicator says. autoCreate lets element links grow collections; forWrite clears
// the null state of each level passed.
TObjLocation TOraObject::LocateChain(TAttributeChain* chain, bool autoCreate, bool forWrite) {
  TObjLocation where;
  std::vector<std::string> names;
  void* base = BaseInstance(names);
  bool parentNotNull;
  if (forWrite) {
    // The value that holds the path must itself be not null, or the written attribute would stay
    // hidden.
    SetIndicatorValue(0);
    parentNotNull = true;
  } else {
    parentNotNull = GetIndicatorValue() == 0;
  }
  // The instance a path of element links starts on (a collection value).
  void* collection = IsCollectionType(OraType()->DataType) && names.empty() ? base : nullptr;
  TOraObject* self = this;
  for (TAttributeChain* link = chain; link; link = link->Next) {
    TAttribute* attr = link->Attribute;
    where.Attribute = attr;
    // A negative index marks a named attribute; other links pick a collection element.
    if (link->Index < 0) {
      if (!base) break;
      // Names pile up across embedded objects, since each lookup starts again from base: for A.B
      // the first call asks for A and the second for A, B.
      names.push_back(attr->Name);
      self->GetAttrSlot(base, names, where);
      int16_t value = where.Indicator ? *where.Indicator : -1;
      // For the last link, an existing value object has the say over null, because its state may
      // have changed since the slot was last written.
      TOraValueObject* valueChild = link->Next ? nullptr : ValueChildOf(chain);
      if (valueChild) value = valueChild->GetIsNull() ? -1 : 0;
      if (parentNotNull) {
        // Parents are opened on the way down, so the null state of an embedded object does not
        // mask the attribute being written.
        if (value != 0 && forWrite && where.Indicator) {
          *where.Indicator = 0;
          value = 0;
          if (valueChild) valueChild->SetIsNull(false);
        }
        // Carried to the next link: if A is null, B in A.B is reported as -1 even when its own
        // indicator is 0.
        parentNotNull = value == 0;
        where.IndValue = value;
      } else {
        where.IndValue = -1;
      }
      // A collection attribute's slot holds a handle, which an element link that follows needs.
      // Other types clear it, so an index after them finds nothing.
      collection = IsCollectionType(attr->DataType) ? SlotPointer(where.Value) : nullptr;
      continue;
    }
    // An index without a collection ends the walk with an empty, null location. The attribute is
    // still filled in for callers that check its type.
    if (!collection) {
      where = TObjLocation{attr, nullptr, nullptr, -1};
      break;
    }
    // Index 3 needs a size of 4.
    if (autoCreate) GrowCollection(collection, *attr, link->Index + 1);
    int32_t exists = 0;
    void* element = nullptr;
    void* indicator = nullptr;
    Check(Api().OCICollGetElem(EnvHandle(), ErrorHandle(), collection, link->Index, &exists, &element, &indicator));
    // Reached for a deleted element, or for an index past the end when growing was not allowed.
    if (!exists) {
      where = TObjLocation{attr, nullptr, nullptr, -1};
      break;
    }
    where.Value = element;
    where.Indicator = static_cast<int16_t*>(indicator);
    if (forWrite && where.Indicator) *where.Indicator = 0;
    where.IndValue = parentNotNull && where.Indicator ? *where.Indicator : -1;
    // A null element hides the attributes inside it, just as a null embedded object does.
    parentNotNull = where.IndValue == 0;
    collection = nullptr;
    if (attr->DataType == dtObject) {
      // Element objects are instances of their own: the walk goes on in
      // the element's instance.
      base = ElementInstance(element);
      // Names gathered so far led to the collection; from here on they count from the element's
      // instance.
      names.clear();
    } else if (IsCollectionType(attr->DataType)) {
      // Lets an element link follow directly, as in a collection of collections.
      collection = ElementInstance(element);
    }
  }
  return where;
}

// The chain is freed on return, which is fine for the result: it holds the attribute pointer
// itself, not the link.
TObjLocation TOraObject::LocateAttribute(const std::string& path, bool autoCreate, bool forWrite) {
  CheckType();
  std::unique_ptr<TAttributeChain> chain = OraType()->AttributeChainByName(path);
  return LocateChain(chain.get(), autoCreate, forWrite);
}

// ---- engine values ----

bool TOraObject::GetAttrIsNull(const std::string& path) {
  const TObjLocation where = LocateAttribute(path, false, false);
  return where.IndValue != 0;
}

// Making an attribute null neither grows collections nor opens null parents; clearing the state
// does both. An existing value object is kept in step, because LocateChain asks it before the
// indicator.
void TOraObject::SetAttrIsNull(const std::string& path, bool isNull) {
  CheckType();
  std::unique_ptr<TAttributeChain> chain = OraType()->AttributeChainByName(path);
  const TObjLocation where = LocateChain(chain.get(), !isNull, !isNull);
  if (where.Indicator) *where.Indicator = isNull ? -1 : 0;
  if (TOraValueObject* child = ValueChildOf(chain.get())) child->SetIsNull(isNull);
}

// Hands out the value in a freshly allocated buffer that the caller must release with std::free. A
// null scalar gets no buffer and noValue set. Types represented by a child get one even when null,
// holding the child's handle. length is set for strings only.
void TOraObject::GetAttributeInfo(const std::string& path, void*& buffer, uint16_t& length, bool& isNull,
                                  bool& noValue) {
  CheckType();
  std::unique_ptr<TAttributeChain> chain = OraType()->AttributeChainByName(path);
  const TObjLocation where = LocateChain(chain.get(), false, false);
  const TAttribute& attr = *where.Attribute;
  isNull = where.IndValue != 0;
  const uint16_t type = attr.DataType;
  const bool holdsObject = type == dtObject || type == dtReference || IsCollectionType(type) || IsLobAttr(type);
  buffer = nullptr;
  noValue = true;
  if (isNull && !holdsObject) return;
  // At least 8 bytes, enough for a 64-bit integer, a double or a handle even if the declared size
  // is smaller.
  const size_t size = static_cast<size_t>(std::max<int32_t>(attr.DataSize, 8));
  buffer = std::calloc(size, 1);
  if (!buffer) throw EOutOfMemory();
  noValue = false;
  try {
    switch (type) {
      case dtString: {
        // The buffer is the attribute's field's: a value longer than its
        // type gives room for (a server may send one) is refused, not cut.
        const std::string text = ReadString(attr, where.Value, where.IndValue);
        const size_t n = text.size();
        // One byte is kept for the terminator: with a size of 21, a text of 20 bytes fits and one
        // of 21 is refused.
        if (n > size - 1)
          throw EOraError(kAttrValueCut, "ORA-01406: fetched column value was truncated: attribute " + attr.Name +
                                             " (length " + std::to_string(n) + ", room for " +
                                             std::to_string(size - 1) + ")");
        // No terminator is written, as calloc has already zeroed the rest.
        std::memcpy(buffer, text.data(), n);
        length = static_cast<uint16_t>(n);
        break;
      }
      case dtInt32: {
        const auto v = static_cast<int32_t>(ReadLargeInt(attr, where.Value, where.IndValue));
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case dtInt64: {
        const int64_t v = ReadLargeInt(attr, where.Value, where.IndValue);
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case dtFloat: {
        const double v = ReadFloat(attr, where.Value, where.IndValue);
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case dtDateTime: {
        const double v = ReadDateTime(attr, where.Value, where.IndValue);
        std::memcpy(buffer, &v, sizeof v);
        break;
      }
      case dtObject: case dtReference: case dtArray: case dtTable: case dtOraBlob: case dtOraClob:
      case dtWideOraClob: case dtBFile: case dtCFile: case dtTimeStamp: case dtTimeStampTZ: case dtTimeStampLTZ:
      case dtIntervalYM: case dtIntervalDS: {
        // Only the child's handle is copied, not its contents; the child stays in this object's
        // child list.
        TSharedObject* child = GetChildByChain(chain.get());
        void* handle = child ? child->GetHandle() : nullptr;
        std::memcpy(buffer, &handle, sizeof handle);
        break;
      }
      default: throw EAssertionFailed(SObjUnknownDataType);
    }
  } catch (...) {
    std::free(buffer);
    buffer = nullptr;
    throw;
  }
}

// A null value pointer means set to null; otherwise the buffer is read according to the
// attribute's type. len matters only for strings, the other types having fixed sizes. For plain
// values LocateChain has already cleared the indicators along the path.
void TOraObject::SetAttributeValue(const std::string& path, const void* value, uint16_t len) {
  CheckType();
  std::unique_ptr<TAttributeChain> chain = OraType()->AttributeChainByName(path);
  TObjLocation where = LocateChain(chain.get(), value != nullptr, value != nullptr);
  const TAttribute& attr = *where.Attribute;
  // In this branch the path was located without growing or opening anything, so the indicator may
  // be missing.
  if (!value) {
    bool isNull = true;
    // A LOB attribute is null as its child is; a BFILE also when its child
    // names no file.
    if (IsLobAttr(attr.DataType)) {
      if (auto* lob = dynamic_cast<TOraLob*>(FindChildByChain(chain.get()))) {
        isNull = lob->IsNull();
        if (auto* file = dynamic_cast<TOraFile*>(lob); file && !isNull)
          isNull = file->GetFileDir().empty() && file->GetFileName().empty();
      }
    } else if (TOraValueObject* child = ValueChildOf(chain.get())) {
      child->SetIsNull(true);
    }
    if (where.Indicator) *where.Indicator = isNull ? -1 : 0;
    return;
  }
  switch (attr.DataType) {
    case dtString: WriteString(attr, where.Value, std::string(static_cast<const char*>(value), len)); break;
    case dtInt32: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      WriteLargeInt(attr, where.Value, v);
      break;
    }
    case dtInt64: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      WriteLargeInt(attr, where.Value, v);
      break;
    }
    case dtFloat: {
      double v;
      std::memcpy(&v, value, sizeof v);
      WriteFloat(attr, where.Value, v);
      break;
    }
    case dtDateTime: {
      // The engine's date-time buffer: milliseconds since 0001-01-01.
      double msecs;
      // Whole days and the remainder are split apart: 90000000 ms gives Date 1 and Time 3600000,
      // one hour into the day. Fractions of a millisecond are dropped first.
      std::memcpy(&msecs, value, sizeof msecs);
      const auto whole = static_cast<int64_t>(std::trunc(msecs));
      TTimeStamp ts;
      ts.Date = static_cast<int32_t>(whole / 86400000);
      ts.Time = static_cast<int32_t>(whole % 86400000);
      WriteDateTime(attr, where.Value, TimeStampToDateTime(ts));
      break;
    }
    case dtOraBlob: case dtOraClob: case dtWideOraClob:
      // The body travels with WriteLobs.
      break;
    // The buffer is not read here. The child decides: the attribute counts as not null only if its
    // size is above 0.
    case dtBFile: case dtCFile: {
      auto* file = dynamic_cast<TOraLob*>(GetChildByChain(chain.get()));
      if (where.Indicator) *where.Indicator = file && file->GetSize() > 0 ? 0 : -1;
      break;
    }
    case dtTimeStamp: case dtTimeStampTZ: case dtTimeStampLTZ: case dtIntervalYM: case dtIntervalDS: {
      // The engine's buffer holds the value object.
      TSharedObject* source = nullptr;
      std::memcpy(&source, value, sizeof source);
      auto* from = dynamic_cast<TOraValueObject*>(source);
      auto* child = dynamic_cast<TOraValueObject*>(GetChildByChain(chain.get()));
      // Either the buffer or the attribute's child is not a value object, so there is nothing to
      // copy between.
      if (!from || !child) throw Exception(SObjUnknownDataType);
      AssignSlotValue(*child, *from);
      // LocateChain marked the attribute not null, but the copied value may itself be null, so the
      // child's state is written back.
      if (where.Indicator) *where.Indicator = child->GetIsNull() ? -1 : 0;
      break;
    }
    default: throw Exception(SObjUnknownDataType);
  }
}

// ---- read and write forms ----

int64_t TOraObject::ReadLargeInt(const TAttribute& attr, const void* value, int16_t indValue) {
  if (!IsNumberAttr(attr.DataType)) ObjCannotConvert("OCINumber");
  if (indValue != 0 || !value) return 0;
  // Binary floats and doubles are not stored as NUMBER, so they are read as such and cut towards
  // zero: 2.9 gives 2 and -2.9 gives -2.
  if (attr.SubDataType == dtBinaryFloat || attr.SubDataType == dtBinaryDouble)
    return static_cast<int64_t>(std::trunc(ReadFloat(attr, value, indValue)));
  int64_t result = 0;
  Check(Api().OCINumberToInt(ErrorHandle(), value, sizeof result, kAttrNumberSigned, &result));
  return result;
}

// A slot is required, since there is nowhere to put the value otherwise. Setting the indicator is
// left to the caller.
void TOraObject::WriteLargeInt(const TAttribute& attr, void* value, int64_t v) {
  if (!IsNumberAttr(attr.DataType)) ObjCannotConvert("OCINumber");
  if (!value) throw EAssertionFailed("No attribute slot");
  // Goes through a double, which holds whole numbers exactly only up to 2 to the power of 53:
  // 9007199254740993 is stored as 9007199254740992.
  if (attr.SubDataType == dtBinaryFloat || attr.SubDataType == dtBinaryDouble) {
    WriteFloat(attr, value, static_cast<double>(v));
    return;
  }
  Check(Api().OCINumberFromInt(ErrorHandle(), &v, sizeof v, kAttrNumberSigned, value));
}

// Three stored forms lead to one double: a 4-byte float, an 8-byte double, or a NUMBER converted
// by the call interface. Null and missing values read as 0.
double TOraObject::ReadFloat(const TAttribute& attr, const void* value, int16_t indValue) {
  if (!IsNumberAttr(attr.DataType)) ObjCannotConvert("OCINumber");
  if (indValue != 0 || !value) return 0;
  if (attr.SubDataType == dtBinaryFloat) {
    float f;
    std::memcpy(&f, value, sizeof f);
    return f;
  }
  double d = 0;
  if (attr.SubDataType == dtBinaryDouble) {
    std::memcpy(&d, value, sizeof d);
    return d;
  }
  Check(Api().OCINumberToReal(ErrorHandle(), value, sizeof d, &d));
  return d;
}

void TOraObject::WriteFloat(const TAttribute& attr, void* value, double v) {
  if (!IsNumberAttr(attr.DataType)) ObjCannotConvert("OCINumber");
  if (!value) throw EAssertionFailed("No attribute slot");
  // Narrowed to a float first, because the slot has only 4 bytes; copying a double would run into
  // what follows it.
  if (attr.SubDataType == dtBinaryFloat) {
    const auto f = static_cast<float>(v);
    std::memcpy(value, &f, sizeof f);
  } else if (attr.SubDataType == dtBinaryDouble) {
    std::memcpy(value, &v, sizeof v);
  } else {
    Check(Api().OCINumberFromReal(ErrorHandle(), &v, sizeof v, value));
  }
}

// The slot holds a string handle, not the characters. A null value, a missing slot, an unset
// handle and a string without text all give an empty result.
std::string TOraObject::ReadString(const TAttribute& attr, const void* value, int16_t indValue) {
  if (!IsTextAttr(attr.DataType)) ObjCannotConvert("OCIString");
  if (indValue != 0 || !value) return {};
  void* string = SlotPointer(value);
  if (!string) return {};
  const auto* text = static_cast<const char*>(Api().OCIStringPtr(EnvHandle(), string));
  uint32_t size = Api().OCIStringSize(EnvHandle(), string);
  if (!text) return {};
  if (attr.DataType == dtWideString) {
    // The value whole: a server may send more than the declared length.
    const size_t chars = size / 2;
    std::u16string wide(chars, u'\0');
    std::memcpy(wide.data(), text, chars * 2);
    return Utf16ToUtf8(wide);
  }
  // A RAW attribute is text of twice its byte size; others are cut to
  // their declared characters only where a character is one byte.
  return std::string(text, size);
}

// Replaces the text behind the slot's string handle, after converting it to UTF-16 for wide
// attributes. The length limit applies to the converted bytes: abc counts as 3 for a plain string
// and 6 for a wide one.
void TOraObject::WriteString(const TAttribute& attr, void* value, const std::string& text) {
  if (!IsTextAttr(attr.DataType)) ObjCannotConvert("OCIString");
  if (!value) throw EAssertionFailed("No attribute slot");
  std::string bytes = text;
  if (attr.DataType == dtWideString) {
    const std::u16string wide = Utf8ToUtf16(text);
    bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  }
  // The call interface's string routines count in 16 bits: a longer text
  // would wrap, so it is refused before anything is written.
  if (bytes.size() > kObjMaxAttrText)
    throw Exception(Format(SObjTextTooLong, {static_cast<int64_t>(bytes.size())}));
  const auto length = static_cast<uint32_t>(bytes.size());
  // Direct mode's image slots follow each other unaligned: the string
  // handle goes through an aligned cell and back.
  void* string = SlotPointer(value);
  // The calls below may replace the handle, and this puts the current one back into the slot on
  // every way out, including exceptions. It refers to the local variable, so it must be declared
  // after it to be destroyed first.
  struct TStoreBack {
    void* Slot;
    void*& String;
    ~TStoreBack() { std::memcpy(Slot, &String, sizeof String); }
  } storeBack{value, string};
  if (!IsDirect() && attr.DataType == dtString) {
    const int32_t status = Api().OCIStringResize(EnvHandle(), ErrorHandle(), length + 1, &string);
    // A status that Check lets pass still ends the write here, before any text is assigned.
    if (status != OCI_SUCCESS) {
      Check(status);
      return;
    }
  }
  Check(Api().OCIStringAssignText(EnvHandle(), ErrorHandle(), bytes.data(), length, &string));
}

// Takes the 7 bytes apart and rebuilds the date. Values that form no valid date or time raise an
// error, while null and missing ones read as 0.
double TOraObject::ReadDateTime(const TAttribute& attr, const void* value, int16_t indValue) {
  if (attr.DataType != dtDateTime) ObjCannotConvert("OCIDate");
  if (indValue != 0 || !value) return 0;
  uint8_t b[kAttrDateSize];
  std::memcpy(b, value, sizeof b);
  int16_t year;
  std::memcpy(&year, b, sizeof year);
  double date = 0;
  double time = 0;
  if (!TryEncodeDate(year, b[2], b[3], date) || !TryEncodeTime(b[4], b[5], b[6], 0, time))
    throw EConvertError("Invalid date in an object attribute");
  return ComposeDateTime(date, time);
}

// The counterpart of ReadDateTime: 2024-03-15 14:30:05 becomes the year 2024 in two bytes, then 3,
// 15, 14, 30, 5. Milliseconds have no place in the slot and are dropped.
void TOraObject::WriteDateTime(const TAttribute& attr, void* value, double v) {
  if (attr.DataType != dtDateTime) ObjCannotConvert("OCIDate");
  if (!value) throw EAssertionFailed("No attribute slot");
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(v, year, month, day, hour, minute, second, msec);
  uint8_t b[kAttrDateSize];
  const auto y = static_cast<int16_t>(year);
  std::memcpy(b, &y, sizeof y);
  b[2] = static_cast<uint8_t>(month);
  b[3] = static_cast<uint8_t>(day);
  b[4] = static_cast<uint8_t>(hour);
  b[5] = static_cast<uint8_t>(minute);
  b[6] = static_cast<uint8_t>(second);
  std::memcpy(value, b, sizeof b);
}

// ---- typed accessors ----

int32_t TOraObject::GetAttrAsInteger(const std::string& path) {
  return static_cast<int32_t>(GetAttrAsLargeInt(path));
}

void TOraObject::SetAttrAsInteger(const std::string& path, int32_t value) { SetAttrAsLargeInt(path, value); }

// Reading neither grows a collection nor changes a null state, so a path through a missing element
// gives 0.
int64_t TOraObject::GetAttrAsLargeInt(const std::string& path) {
  const TObjLocation w = LocateAttribute(path, false, false);
  return ReadLargeInt(*w.Attribute, w.Value, w.IndValue);
}

// LocateAttribute clears the indicators along the path, which is why none is set after the write.
void TOraObject::SetAttrAsLargeInt(const std::string& path, int64_t value) {
  const TObjLocation w = LocateAttribute(path, true, true);
  WriteLargeInt(*w.Attribute, w.Value, value);
}

double TOraObject::GetAttrAsFloat(const std::string& path) {
  const TObjLocation w = LocateAttribute(path, false, false);
  return ReadFloat(*w.Attribute, w.Value, w.IndValue);
}

void TOraObject::SetAttrAsFloat(const std::string& path, double value) {
  const TObjLocation w = LocateAttribute(path, true, true);
  WriteFloat(*w.Attribute, w.Value, value);
}

std::string TOraObject::GetAttrAsString(const std::string& path) {
  const TObjLocation w = LocateAttribute(path, false, false);
  return ReadString(*w.Attribute, w.Value, w.IndValue);
}

// Takes the chain apart itself instead of calling LocateAttribute, so that type and length can be
// checked on the last link before anything changes.
void TOraObject::SetAttrAsString(const std::string& path, const std::string& value) {
  CheckType();
  std::unique_ptr<TAttributeChain> chain = OraType()->AttributeChainByName(path);
  const TAttribute& attr = *chain->Last()->Attribute;
  // Refused before the path is marked not null.
  if (!IsTextAttr(attr.DataType)) ObjCannotConvert("OCIString");
  // This tests the UTF-8 length; WriteString tests again after conversion, when a wide text may
  // have grown.
  if (value.size() > kObjMaxAttrText) throw Exception(Format(SObjTextTooLong, {static_cast<int64_t>(value.size())}));
  const TObjLocation w = LocateChain(chain.get(), true, true);
  WriteString(*w.Attribute, w.Value, value);
}

// The wide accessors go through UTF-8 and the plain string accessors, so both pairs serve either
// text type.
std::u16string TOraObject::GetAttrAsWideString(const std::string& path) {
  return Utf8ToUtf16(GetAttrAsString(path));
}

void TOraObject::SetAttrAsWideString(const std::string& path, const std::u16string& value) {
  SetAttrAsString(path, Utf16ToUtf8(value));
}

double TOraObject::GetAttrAsDateTime(const std::string& path) {
  const TObjLocation w = LocateAttribute(path, false, false);
  return ReadDateTime(*w.Attribute, w.Value, w.IndValue);
}

// As with the other setters, missing elements are added and null parents opened before the value
// is written.
void TOraObject::SetAttrAsDateTime(const std::string& path, double value) {
  const TObjLocation w = LocateAttribute(path, true, true);
  WriteDateTime(*w.Attribute, w.Value, value);
}

// ---- child values ----

TSharedObject* TOraObject::CreateChild(TAttribute* attr, const TObjLocation& where) {
  auto* type = static_cast<TOraType*>(attr->ObjectType());
  switch (attr->DataType) {
    case dtObject: {
      auto child = TOraObject::Create(type);
      child->SetOCISvcCtx(FSvcCtx);
      // No instance is attached: an embedded object works through its owner's, using the prefix
      // that GetOrCreateChild sets.
      child->FOwner = this;
      return child.Detach();
    }
    case dtReference: {
      auto child = TOraRef::Create(type);
      child->SetOCISvcCtx(FSvcCtx);
      child->SetOCIRef(SlotPointer(where.Value), false);
      // Pinning needs a target, so a null reference is left unpinned.
      if (!child->RefIsNull()) child->Pin();
      return child.Detach();
    }
    case dtArray:
    case dtTable: {
      TSharedRef<TOraObject> child = CreateOraObjectValue(FSvcCtx, attr->DataType, type);
      child->FOwner = this;
      // The slot of a collection attribute holds the handle of the collection, so that is what
      // gets attached.
      child->AttachInstance(SlotPointer(where.Value), where.Indicator);
      return child.Detach();
    }
    default: return CreateValueChild(*attr, where);
  }
}

// Returns the same child for the same position until the list is cleared, so pointers handed out
// earlier keep matching. For a new child it adds what depends on where it sits: a name prefix for
// an embedded object, an instance of its own for an element.
TSharedObject* TOraObject::GetOrCreateChild(TAttribute* attr, int32_t index, const TObjLocation& where) {
  // Elements are kept under their index, attributes under their number less one: attribute 1 sits
  // at position 0.
  const int32_t position = index >= 0 ? index : attr->AttributeNo - 1;
  if (TSharedObject* existing = GetChildAt(position)) return existing;
  TSharedObject* child = CreateChild(attr, where);
  if (auto* object = dynamic_cast<TOraObject*>(child)) {
    if (index < 0 && attr->DataType == dtObject) object->FPrefix = {attr->Name};
    if (index >= 0 && attr->DataType == dtObject) {
      object->FOwner = this;
      object->AttachInstance(ElementInstance(where.Value), where.Indicator);
      // An element of a NOT FINAL type may be an instance of a subtype,
      // with attributes of its own: it is read as its own type, as a
      // column's object is.
      if (object->FInstance && where.IndValue == 0) object->TakeInstanceType();
    }
  }
  if (child) SetChildAt(position, child);
  return child;
}

// Resolves one link at a time, each child handling the rest of the path itself. This way every
// level gets its own cached value object.
TSharedObject* TOraObject::GetChildByChain(TAttributeChain* chain) {
  TAttributeChain* next = chain->Next;
  // Cut off for the moment so that LocateChain stops at this link. It is put back on both ways
  // out, since the caller still owns the whole chain.
  chain->Next = nullptr;
  TObjLocation where;
  try {
    where = LocateChain(chain, chain->Index >= 0, false);
  } catch (...) {
    chain->Next = next;
    throw;
  }
  chain->Next = next;
  TSharedObject* child = GetOrCreateChild(chain->Attribute, chain->Index, where);
  if (!next) return child;
  auto* object = dynamic_cast<TOraObject*>(child);
  // Only an object or collection can take the rest of a path; a LOB or timestamp in the middle
  // makes the name invalid.
  if (!object) throw Exception(SObjInvalidAttrName);
  return object->GetChildByChain(next);
}

// The pointer returned is borrowed: the reference belongs to the child list of the object that
// holds it.
TSharedObject* TOraObject::GetChildByPath(const std::string& path) {
  CheckType();
  std::unique_ptr<TAttributeChain> chain = OraType()->AttributeChainByName(path);
  return GetChildByChain(chain.get());
}

TOraObject* TOraObject::GetAttrAsObject(const std::string& path) { return GetChildAs<TOraObject>(path, "Object"); }

TOraRef* TOraObject::GetAttrAsRef(const std::string& path) { return GetChildAs<TOraRef>(path, "Reference"); }

TOraArray* TOraObject::GetAttrAsArray(const std::string& path) { return GetChildAs<TOraArray>(path, "Array"); }

}  // namespace kx

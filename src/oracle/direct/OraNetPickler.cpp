// Object images: the reader and writer and the picklers of objects,
// collections, XMLType and ANYDATA values.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "core/CLREncoding.h"
#include "core/CoreUtils.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/call/OraTimeZone.h"
#include "oracle/direct/OraNetBinaryFloat.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// Marker bytes.
constexpr uint8_t kImgNull = 0xFF;
constexpr uint8_t kImgLongLength = 0xFE;
constexpr uint8_t kImgNullEmbedded = 0xFD;
constexpr uint8_t kImgEmbedded = 0xFC;
constexpr uint8_t kImgMaxShortLength = 245;
constexpr uint8_t kImgFlag = 0x80;
constexpr uint8_t kImgNoElements = 0x10;
constexpr uint8_t kImgCollection = 0x08;
constexpr uint8_t kImgNoPrefix = 0x04;
constexpr uint8_t kImgOpaque = 0x01;
constexpr uint8_t kImgVersion = 0x01;

// Object and collection images have a header of 1 + 1 + 5 bytes: flags,
// version, and 0xFE with a UB4 total that is patched in at offset 2 once
// the body is written.
constexpr size_t kImgTotalAt = 2;
// Images nested deeper than this are refused: no type nests so far, and
// the readers recurse once per level.
constexpr int32_t kImgMaxDepth = 64;

// Body byte 3 of an XMLType image with this bit carries 34 bytes at offsets
// 5 .. 38 that servers of TTC version 15 on add and clients drop.
constexpr uint8_t kXmlExtraBit = 0x10;
constexpr size_t kXmlExtraAt = 5;
constexpr size_t kXmlExtraSize = 34;
constexpr uint8_t kXmlExtraTtc = 15;

// ANYDATA type flags.
constexpr uint16_t kAnyBase = 0x0200;
constexpr uint16_t kAnyNoOid = 0x0002;
constexpr uint16_t kAnyNamed = 0x0004;
constexpr uint16_t kAnyUnsupported1 = 0x0001;
constexpr uint16_t kAnyUnsupported2 = 0x0020;
constexpr size_t kOidSize = 16;

// The years a DATE holds: 4712 BC to 9999.
constexpr int32_t kDateFirstYear = -4712;
constexpr int32_t kDateLastYear = 9999;

constexpr int32_t kUnsupportedTypeCode = 3115;
constexpr const char* SUnsupportedType = "Unsupported data type";
constexpr int32_t kTextTooLongCode = 22814;

[[noreturn]] void RaiseBadEntry(const std::string& what) {
  throw ENetError(kNetImageBadEntry, "Object image: " + what);
}

// An instance whose own type the session has not described: the OID its
// image names, and the type declared where it stands.
[[noreturn]] void RaiseUndescribedType(std::span<const uint8_t> oid, const TNetTypeDescriptor& declared) {
  std::string digits(oid.size() * 2, '0');
  BytesToHexA(oid.data(), digits.data(), static_cast<int32_t>(oid.size()));
  const std::string name = declared.Schema.empty() ? declared.Name : declared.Schema + "." + declared.Name;
  RaiseBadEntry("an instance of type OID " + digits + ", not described in this session, where " + name +
                " is declared");
}

[[noreturn]] void RaiseUnsupportedImage() { RaiseDBError(kUnsupportedTypeCode, SUnsupportedType); }

// A reader over the next `length` bytes of reader, one level deeper; reader
// continues behind them.
TNetImageReader SubReader(TNetImageReader& reader, uint64_t length) {
  if (length > reader.Remaining())
    throw ENetError(kNetImageBytesShort, "Object image: a nested image runs past the end of the image");
  TNetImageReader sub(reader.Image().subspan(reader.Position(), static_cast<size_t>(length)));
  sub.Depth = reader.Depth + 1;
  if (sub.Depth > kImgMaxDepth) RaiseBadEntry("images nested too deeply");
  reader.Skip(static_cast<int64_t>(length));
  return sub;
}

TNetServiceContext* ContextOf(const TNetTypeDescriptor& type) { return type.Context(); }

bool IsTextCode(uint16_t code) {
  return code == kNetTcVarchar || code == kNetTcVarchar2 || code == kNetTcChar || code == kNetTcNChar ||
         code == kNetTcNVarchar2;
}

bool IsNumberCode(uint16_t code) {
  return code == kNetTcNumber || code == kNetTcFloat || code == kNetTcDecimal || code == 22;
}

bool IsLobCode(uint16_t code) { return (code >= kNetTcClob && code <= kNetTcCfile) || code == kNetTcNClob; }

// The encodings text attributes move between: the caller's form of the
// value's environment and the image's (UTF-16BE for national text, else
// the database character set's).  Null when there is no session to ask.
struct TImageEncodings {
  const Encoding* Client = nullptr;
  const Encoding* Image = nullptr;
};

// A database keeps image text in its own character set, read by that
// set's own table (the session's encoding stands for the program's text).
TImageEncodings EncodingsFor(const TNetAttributeDescriptor& attr, const TNetObjectValue& value,
                             TNetServiceContext* context) {
  TImageEncodings result;
  if (!context) return result;
  result.Client = value.Utf16() ? Encoding::Unicode() : context->Charsets.GetEncoding();
  result.Image = attr.IsNational() ? Encoding::BigEndianUnicode() : context->Charsets.GetDatabaseTextEncoding();
  return result;
}

// The attribute or element a text entry is, for a refusal.
std::string ImageValueName(const TNetTypeDescriptor& type, const TNetAttributeDescriptor& attr) {
  const std::string typeName = type.Schema.empty() ? type.Name : type.Schema + "." + type.Name;
  if (&attr == type.Element()) return "an element of " + typeName;
  return "attribute " + attr.Name + " of " + typeName;
}

// The zones a WITH LOCAL TIME ZONE entry moves between: the session's (as
// the last reply that named it left it) and the database's.  UTC for both
// when there is no session to ask.
TOCIZoneValue SessionZoneOf(const TNetServiceContext* context) {
  if (!context) return {0, -1};
  return {context->UtcOffsetMinutes, context->StatementDefault};
}

int32_t DbZoneOf(const TNetServiceContext* context) { return context ? context->DbTimeZoneMinutes : 0; }

TBytes ConvertText(const Encoding* from, const Encoding* to, std::span<const uint8_t> bytes) {
  if (!from || !to || from == to) return TBytes(bytes.begin(), bytes.end());
  return Encoding::Convert(from, to, bytes);
}

template <class T>
T* SlotAs(const uint8_t* slot) {
  void* handle = nullptr;
  if (slot) std::memcpy(&handle, slot, sizeof handle);
  return static_cast<T*>(TNetHandle::FromHandle(handle));
}

void StoreHandle(uint8_t* slot, TNetHandle* handle) {
  void* value = handle ? handle->AsHandle() : nullptr;
  std::memcpy(slot, &value, sizeof value);
}

// The slot of attr must hold `size` bytes.
void NeedSlot(const TNetAttributeDescriptor& attr, const uint8_t* slot, int32_t size) {
  if (!slot || attr.StorageSize < size) RaiseBadEntry("attribute " + attr.Name + " has no room for its value");
}

TNetHandle* ValueParent(TNetObjectValue& value) {
  if (TNetHandle* environment = value.Environment()) return environment;
  return &value;
}

// ---- scalar entries

int32_t TimestampKind(uint16_t code) {
  switch (code) {
    case kNetTcTimestampTZ: return 69;
    case kNetTcTimestampLTZ: return 70;
    default: return 68;
  }
}

void WriteScalar(TNetImageWriter& w, const TNetTypeDescriptor& type, TNetObjectValue& value,
                 const TNetAttributeDescriptor& attr, uint8_t* slot) {
  TNetServiceContext* context = ContextOf(type);
  const uint16_t code = attr.TypeCode;
  TBytes entry;
  if (IsTextCode(code) || code == kNetTcRaw) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    if (auto* text = SlotAs<TNetStringValue>(slot)) {
      if (code == kNetTcRaw) {
        entry = text->GetBytes();
      } else {
        const TBytes stored = text->GetBytes();
        const auto size = static_cast<size_t>(text->Size());
        const TImageEncodings enc = EncodingsFor(attr, value, context);
        const std::span<const uint8_t> given = std::span<const uint8_t>(stored).first(size);
        if (!context || attr.IsNational()) {
          entry = ConvertText(enc.Client, enc.Image, given);
        } else {
          // A character the database set lacks is refused, as a database
          // would keep its replacement character in its place.
          const TBytes utf8 = ConvertText(enc.Client, Encoding::UTF8(), given);
          entry = context->Charsets.TextToDatabase(
              std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()), ImageValueName(type, attr));
        }
      }
    }
    // The string routines of the call interface count in 16 bits: a longer
    // value would come back cut short.
    if (entry.size() > kNetMaxImageText)
      RaiseDBError(kTextTooLongCode, "ORA-22814: attribute or element value is larger than specified in type: " +
                                         attr.Name + " holds " + std::to_string(entry.size()) + " bytes, at most " +
                                         std::to_string(kNetMaxImageText) + " fit an object image\n");
  } else if (IsNumberCode(code)) {
    NeedSlot(attr, slot, kNetNumberSlotSize);
    if (slot[0] > kNetNumberMaxBytes) RaiseBadEntry("a NUMBER value of " + std::to_string(slot[0]) + " bytes");
    entry.assign(slot + 1, slot + 1 + slot[0]);
  } else if (code == kNetTcDate) {
    NeedSlot(attr, slot, kNetDateSlotSize);
    int16_t year = 0;
    std::memcpy(&year, slot, sizeof year);
    if (year < kDateFirstYear || year > kDateLastYear) RaiseBadEntry("a DATE of year " + std::to_string(year));
    // Truncating division: the remainder keeps the year's sign, so years
    // BC have both bytes below 100.
    entry = {static_cast<uint8_t>(year / 100 + 100), static_cast<uint8_t>(year % 100 + 100), slot[2], slot[3],
             static_cast<uint8_t>(slot[4] + 1), static_cast<uint8_t>(slot[5] + 1), static_cast<uint8_t>(slot[6] + 1)};
  } else if (code == kNetTcBinaryFloat) {
    NeedSlot(attr, slot, 4);
    float f = 0;
    std::memcpy(&f, slot, sizeof f);
    const auto wire = TNetBinaryFloat::ToBytes(f);
    entry.assign(wire.begin(), wire.end());
  } else if (code == kNetTcBinaryDouble) {
    NeedSlot(attr, slot, 8);
    double d = 0;
    std::memcpy(&d, slot, sizeof d);
    const auto wire = TNetBinaryDouble::ToBytes(d);
    entry.assign(wire.begin(), wire.end());
  } else if (IsLobCode(code)) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    if (auto* lob = SlotAs<TNetLobLocator>(slot)) entry = lob->Locator;
  } else if (code == kNetTcTimestamp || code == kNetTcTimestampTZ || code == kNetTcTimestampLTZ) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    if (auto* ts = SlotAs<TNetTimestampDescriptor>(slot); ts && !ts->Value.IsEmpty()) {
      TOCIDateTimeBytes moved;
      if (code == kNetTcTimestampTZ) {
        TimeStampTZToUTC(moved, ts->Value.Bytes(), context && context->TzMismatch);
      } else if (code == kNetTcTimestampLTZ) {
        // A reading of the session's clock, as a WITH LOCAL TIME ZONE
        // column's value is read; the server reads the image in the
        // database's zone.
        TOCIDateTimeBytes clock;
        ShownClock(clock, ts->Value);
        SessionToLocalTimeZone(moved, clock.Bytes(), SessionZoneOf(context), DbZoneOf(context));
      } else {
        moved.Assign(ts->Value.Bytes());
      }
      entry.assign(moved.Bytes().begin(), moved.Bytes().end());
    }
  } else if (code == kNetTcIntervalYM || code == kNetTcIntervalDS) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    if (auto* interval = SlotAs<TNetIntervalDescriptor>(slot); interval && interval->Value)
      entry.assign(interval->Value->Data().begin(), interval->Value->Data().end());
  }
  WriteImageLength(w, static_cast<uint32_t>(entry.size()));
  w.WriteBytes(entry);
}

uint8_t DateField(uint8_t stored, uint8_t low, uint8_t high, const char* name) {
  if (stored < low || stored > high) RaiseBadEntry(std::string("a DATE with ") + name + " byte " + std::to_string(stored));
  return stored;
}

// Byte k of the 7-byte date form: century and year bytes as they come,
// month 1-12, day 1-31, hour + 1, minute + 1, second + 1.
void CheckDateByte(std::span<const uint8_t> bytes, size_t k) {
  struct TRange {
    uint8_t Low, High;
    const char* Name;
  };
  static constexpr TRange kRanges[7] = {{0, 255, "century"}, {0, 255, "year"},   {1, 12, "month"}, {1, 31, "day"},
                                        {1, 24, "hour"},     {1, 60, "minute"}, {1, 60, "second"}};
  DateField(bytes[k], kRanges[k].Low, kRanges[k].High, kRanges[k].Name);
}

// False for a type code without an image form: nothing was stored.
bool ReadScalar(const TNetTypeDescriptor& type, TNetObjectValue& value, const TNetAttributeDescriptor& attr,
                uint8_t* slot, std::span<const uint8_t> bytes) {
  TNetServiceContext* context = ContextOf(type);
  const uint16_t code = attr.TypeCode;
  if (IsTextCode(code) || code == kNetTcRaw) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    auto* text = SlotAs<TNetStringValue>(slot);
    if (!text) {
      text = new TNetStringValue(ValueParent(value));
      StoreHandle(slot, text);
    }
    if (code == kNetTcRaw) {
      text->SetBytes(bytes);
    } else {
      const TImageEncodings enc = EncodingsFor(attr, value, context);
      text->SetBytes(ConvertText(enc.Image, enc.Client, bytes));
      // Bytes that make no character (half a UTF-16 unit) are an empty
      // text: null, as it is written back.
      if (text->Size() == 0) return false;
    }
  } else if (IsNumberCode(code)) {
    NeedSlot(attr, slot, kNetNumberSlotSize);
    if (bytes.size() > static_cast<size_t>(kNetNumberMaxBytes))
      RaiseBadEntry("a NUMBER entry of " + std::to_string(bytes.size()) + " bytes");
    std::memset(slot, 0, kNetNumberSlotSize);
    slot[0] = static_cast<uint8_t>(bytes.size());
    std::memcpy(slot + 1, bytes.data(), bytes.size());
  } else if (code == kNetTcDate) {
    NeedSlot(attr, slot, kNetDateSlotSize);
    if (bytes.size() != static_cast<size_t>(kNetDateSlotSize))
      RaiseBadEntry("a DATE entry of " + std::to_string(bytes.size()) + " bytes");
    const int32_t wide = (bytes[0] - 100) * 100 + (bytes[1] - 100);
    if (wide < kDateFirstYear || wide > kDateLastYear) RaiseBadEntry("a DATE of year " + std::to_string(wide));
    const auto year = static_cast<int16_t>(wide);
    std::memcpy(slot, &year, sizeof year);
    slot[2] = DateField(bytes[2], 1, 12, "month");
    slot[3] = DateField(bytes[3], 1, 31, "day");
    slot[4] = static_cast<uint8_t>(DateField(bytes[4], 1, 24, "hour") - 1);
    slot[5] = static_cast<uint8_t>(DateField(bytes[5], 1, 60, "minute") - 1);
    slot[6] = static_cast<uint8_t>(DateField(bytes[6], 1, 60, "second") - 1);
  } else if (code == kNetTcBinaryFloat) {
    NeedSlot(attr, slot, 4);
    if (bytes.size() != TNetBinaryFloat::Size) RaiseBadEntry("a BINARY_FLOAT entry of " + std::to_string(bytes.size()) + " bytes");
    const float f = TNetBinaryFloat::FromBytes(bytes.first<TNetBinaryFloat::Size>());
    std::memcpy(slot, &f, sizeof f);
  } else if (code == kNetTcBinaryDouble) {
    NeedSlot(attr, slot, 8);
    if (bytes.size() != TNetBinaryDouble::Size) RaiseBadEntry("a BINARY_DOUBLE entry of " + std::to_string(bytes.size()) + " bytes");
    const double d = TNetBinaryDouble::FromBytes(bytes.first<TNetBinaryDouble::Size>());
    std::memcpy(slot, &d, sizeof d);
  } else if (IsLobCode(code)) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    auto* lob = SlotAs<TNetLobLocator>(slot);
    if (!lob) {
      const uint16_t lobType = code == kNetTcNClob ? kNetLobClob : code;
      lob = new TNetLobLocator(ValueParent(value), lobType, attr.IsNational() || code == kNetTcNClob ? 2 : 1);
      value.AdoptLocator(lob);
      StoreHandle(slot, lob);
    }
    lob->Locator.assign(bytes.begin(), bytes.end());
  } else if (code == kNetTcTimestamp || code == kNetTcTimestampTZ || code == kNetTcTimestampLTZ) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    if (bytes.size() < 7 || bytes.size() > OraTimeStampTZSize)
      RaiseBadEntry("a timestamp entry of " + std::to_string(bytes.size()) + " bytes");
    auto* ts = SlotAs<TNetTimestampDescriptor>(slot);
    if (!ts) {
      ts = new TNetTimestampDescriptor(ValueParent(value), TimestampKind(code));
      StoreHandle(slot, ts);
    }
    // The date part is checked as a DATE's; the zone conversions check
    // the rest and their complaints become the image's.
    for (size_t k = 0; k < 7; ++k) CheckDateByte(bytes, k);
    TOCIDateTimeBytes moved;
    try {
      if (code == kNetTcTimestampTZ) {
        TimeStampTZRegionToOffset(moved, bytes);
      } else if (code == kNetTcTimestampLTZ) {
        LocalTimeZoneToSession(moved, bytes, SessionZoneOf(context), DbZoneOf(context));
      } else {
        moved.Assign(bytes);
      }
      if (code == kNetTcTimestampLTZ)
        SetShownClock(ts->Value, moved.Bytes());
      else
        ts->Value.SetBytes(moved.Bytes());
    } catch (const Exception& e) {
      RaiseBadEntry(std::string("a timestamp entry: ") + e.what());
    }
  } else if (code == kNetTcIntervalYM || code == kNetTcIntervalDS) {
    NeedSlot(attr, slot, kNetHandleSlotSize);
    const size_t expected = code == kNetTcIntervalYM ? 5 : 11;
    if (bytes.size() != expected) RaiseBadEntry("an interval entry of " + std::to_string(bytes.size()) + " bytes");
    auto* interval = SlotAs<TNetIntervalDescriptor>(slot);
    if (!interval) {
      interval = new TNetIntervalDescriptor(ValueParent(value), code == kNetTcIntervalYM ? 62 : 63);
      StoreHandle(slot, interval);
    }
    try {
      interval->Value->SetData(bytes);
    } catch (const Exception& e) {
      RaiseBadEntry(std::string("an interval entry: ") + e.what());
    }
  } else {
    // Other codes (INTEGER among them) have no image form: the entry is
    // passed over and the attribute reads as null rather than as a value
    // that was never stored.
    return false;
  }
  return true;
}

// ---- attribute entries

bool HasNestedImage(const TNetAttributeDescriptor& attr) {
  return attr.NamedTypeFlag && attr.TypeCode != kNetTcRef;
}

void WriteAttribute(TNetImageWriter& w, const TNetTypeDescriptor& type, TNetObjectValue& value,
                    const TNetAttributeDescriptor& attr, uint8_t* slot) {
  if (attr.TypeCode == kNetTcRef) {
    // A REF attribute carries the REF's bytes as one entry.
    const auto* ref = SlotAs<TNetRefValue>(slot);
    const TBytes bytes = ref ? ref->RefBytes : TBytes();
    WriteImageLength(w, static_cast<uint32_t>(bytes.size()));
    w.WriteBytes(bytes);
    return;
  }
  if (!HasNestedImage(attr)) {
    WriteScalar(w, type, value, attr, slot);
    return;
  }
  auto* nested = SlotAs<TNetObjectValue>(slot);
  if (!nested || !attr.NamedType()) RaiseUnsupportedImage();
  w.WriteUB1(kImgLongLength);
  w.WriteUB4(0);
  const size_t start = w.Position();
  ++w.Depth;
  PickleValue(w, *attr.NamedType(), *nested);
  --w.Depth;
  PatchImageLength(w, start - 5, static_cast<uint32_t>(w.Position() - start));
}

void ReadAttribute(TNetImageReader& r, const TNetTypeDescriptor& type, TNetObjectValue& value,
                   const TNetAttributeDescriptor& attr, uint8_t* slot, int16_t* indicator) {
  if (attr.TypeCode == kNetTcRef) {
    TBytes bytes = ReadImageLengthBytes(r);
    auto* ref = SlotAs<TNetRefValue>(slot);
    if (!ref) {
      if (!bytes.empty()) RaiseUnsupportedImage();
      if (indicator) *indicator = -1;
      return;
    }
    ref->SetOwnIndicator(bytes.empty() ? -1 : 0);
    ref->SetRefBytes(std::move(bytes));
    return;
  }
  if (HasNestedImage(attr)) {
    // A NULL value with an image of its own is 0xFF, or 0xFD as a NULL
    // embedded object is (peers write a NULL element or opaque attribute
    // so); neither byte starts a length.
    const bool atomicNull = r.PeekUB1() == kImgNullEmbedded;
    if (atomicNull) r.ReadUB1();
    const int64_t length = atomicNull ? -1 : ReadImageLength(r);
    auto* nested = SlotAs<TNetObjectValue>(slot);
    if (length < 0) {
      if (nested)
        nested->SetOwnIndicator(-1);
      else if (indicator)
        *indicator = -1;
      return;
    }
    if (!nested || !attr.NamedType()) RaiseUnsupportedImage();
    TNetImageReader sub = SubReader(r, static_cast<uint64_t>(length));
    UnpickleValue(sub, *attr.NamedType(), *nested);
    nested->SetOwnIndicator(0);
    return;
  }
  const TBytes bytes = ReadImageLengthBytes(r);
  if (bytes.empty()) {
    if (indicator) *indicator = -1;
    return;
  }
  const bool stored = ReadScalar(type, value, attr, slot, bytes);
  if (indicator) *indicator = stored ? 0 : -1;
}

// ---- objects

// The index after attribute i and, for an inline embedded object, after
// every attribute it holds, however deeply.
size_t NextSibling(const TNetTypeDescriptor& type, size_t i) {
  const auto& all = type.AllAttributes();
  return std::min(all.size(), i + 1 + static_cast<size_t>(std::max(all[i]->EmbeddedCount, 0)));
}

// Whether the first byte written for the attributes of the present inline
// embedded object at i is 0xFD: its first attribute is an embedded object
// that is null, or one that is present and leads so itself.  A reader takes
// a 0xFD there for the object at i being null, so such an object (and each
// present one in that chain) gets the 0xFC mark before it; no other image
// carries the mark, as readers that know no mark take it for a length.
bool LeadsWithNullEmbedded(const TNetTypeDescriptor& type, TNetObjectValue& value, size_t i) {
  const auto& all = type.AllAttributes();
  for (size_t at = i; all[at]->EmbeddedCount > 0 && at + 1 < all.size();) {
    const size_t first = at + 1;
    if (!all[first]->IsEmbeddedObject()) return false;
    const int16_t* indicator = value.GetAttrIndicator(static_cast<int32_t>(first));
    if (!indicator || *indicator == -1) return true;
    at = first;
  }
  return false;
}

bool NeedsPrefix(const TNetTypeDescriptor& type) {
  return (type.Flags & kNetTypeNeedsPrefix) || !(type.Flags & kNetTypeNotFinal) || type.Version > 1;
}

void PickleObject(TNetImageWriter& w, const TNetTypeDescriptor& type, TNetObjectValue& value) {
  if (!dynamic_cast<TNetObjectInstance*>(&value)) throw EInvalidCast("Invalid class typecast");
  const size_t start = w.Position();
  const bool prefix = NeedsPrefix(type);
  w.WriteUB1(prefix ? kImgFlag : kImgFlag | kImgNoPrefix);
  w.WriteUB1(kImgVersion);
  WriteImageLength(w, kImgMaxShortLength + 1);
  if (prefix) {
    const uint32_t versionSize = type.Version <= 1 ? 0 : type.Version <= kImgMaxShortLength ? 1 : 5;
    WriteImageLength(w, static_cast<uint32_t>(type.Oid.size()) + 1 + versionSize);
    w.WriteUB1(type.Version > 1 ? 0x15 : 0x05);
    w.WriteBytes(type.Oid);
    if (type.Version > 1) WriteImageLength(w, static_cast<uint32_t>(type.Version));
  }
  const auto& all = type.AllAttributes();
  for (size_t i = 0; i < all.size();) {
    const TNetAttributeDescriptor& attr = *all[i];
    const int16_t* indicator = value.GetAttrIndicator(static_cast<int32_t>(i));
    const bool isNull = !indicator || *indicator == -1;
    if (attr.IsEmbeddedObject()) {
      if (isNull) {
        w.WriteUB1(kImgNullEmbedded);
        i = NextSibling(type, i);
      } else {
        if (LeadsWithNullEmbedded(type, value, i)) w.WriteUB1(kImgEmbedded);
        ++i;
      }
      continue;
    }
    if (isNull)
      w.WriteUB1(kImgNull);
    else
      WriteAttribute(w, type, value, attr, value.GetAttrValue(static_cast<int32_t>(i)));
    ++i;
  }
  PatchImageLength(w, start + kImgTotalAt, static_cast<uint32_t>(w.Position() - start));
}

// Reads the header's total and checks it against the bytes there; the
// reader ends up after the total.  Returns the total.
uint64_t ReadTotal(TNetImageReader& r, size_t start) {
  const int64_t total = ReadImageLength(r);
  if (total < 0 || static_cast<uint64_t>(total) > r.Image().size() - start)
    throw ENetError(kNetImageBytesShort, "Object image: its length runs past the end of the image");
  return static_cast<uint64_t>(total);
}

// Whether sub is type or one of its subtypes, walking sub's supertypes
// through the dictionary of type's service context.
bool DescendsFrom(const TNetTypeDescriptor& sub, const TNetTypeDescriptor& type) {
  const TNetTypeDescriptor* at = &sub;
  // A chain of supertypes is short; the bound guards against a cycle in
  // what the server reports.
  for (int32_t depth = 0; at && depth < 64; ++depth) {
    if (at == &type || (!type.Oid.empty() && at->Oid == type.Oid)) return true;
    if (at->SuperName.empty() || !type.Context()) return false;
    at = type.Context()->TypeCache().FindTypeByName(at->SuperSchema, at->SuperName);
  }
  return false;
}

void UnpickleObject(TNetImageReader& r, const TNetTypeDescriptor& declared, TNetObjectValue& value) {
  auto* instance = dynamic_cast<TNetObjectInstance*>(&value);
  if (!instance) throw EInvalidCast("Invalid class typecast");
  // A value filled again (the next row of a define) may hold a subtype of
  // the declared type from the last image: it is read as the declared
  // type unless this image names another.
  const TNetTypeDescriptor* actual = &declared;
  const size_t start = r.Position();
  const uint8_t flags = r.ReadUB1();
  r.ReadUB1();
  ReadTotal(r, start);
  if (!(flags & kImgNoPrefix)) {
    const int64_t length = ReadImageLength(r);
    if (length < 1) RaiseBadEntry("an empty prefix");
    const size_t end = r.Position() + static_cast<size_t>(std::min<uint64_t>(length, r.Remaining() + 1));
    const uint8_t prefixFlags = r.ReadUB1();
    // The OID only when the prefix holds one: a prefix is read within its
    // own length.
    if ((prefixFlags & 0x0C) == 0x04 && static_cast<uint64_t>(length) >= 1 + kOidSize) {
      const TBytes oid = r.ReadBytes(kOidSize);
      // The instance's own type, a subtype of the declared one in a NOT
      // FINAL slot: its attributes are the declared type's and then its
      // own.  It is taken from the cache (loading the declared type loaded
      // its subtypes): no request may go out while a reply is read.  One
      // the cache lacks (made after the declared type was loaded, or no
      // service context) is refused by its OID: read as the declared type
      // it would lose its own attributes.
      if (!declared.Oid.empty() && oid != declared.Oid) {
        TNetServiceContext* context = declared.Context();
        const TNetTypeDescriptor* own = context ? context->TypeCache().FindTypeByOid(oid) : nullptr;
        if (!own) RaiseUndescribedType(oid, declared);
        if (own->Kind != kNetKindObject || !DescendsFrom(*own, declared))
          RaiseBadEntry("an image of a type that is not the declared type or one of its subtypes");
        actual = own;
      }
    }
    r.Seek(end);
  }
  instance->Retype(actual);
  const TNetTypeDescriptor& type = *actual;
  const auto& all = type.AllAttributes();
  for (size_t i = 0; i < all.size();) {
    const TNetAttributeDescriptor& attr = *all[i];
    const auto index = static_cast<int32_t>(i);
    if (attr.IsEmbeddedObject()) {
      const uint8_t mark = r.ReadUB1();
      int16_t* indicator = value.GetAttrIndicator(index);
      if (mark == kImgNullEmbedded) {
        // Its attributes are null with it: a value filled again (the next
        // row of a define) keeps nothing of the last image there.
        const size_t next = NextSibling(type, i);
        for (size_t k = i; k < next; ++k)
          if (int16_t* inner = value.GetAttrIndicator(static_cast<int32_t>(k))) *inner = -1;
        i = next;
        continue;
      }
      if (indicator) *indicator = 0;
      if (mark != kImgEmbedded) r.Skip(-1);
      ++i;
      continue;
    }
    ReadAttribute(r, type, value, attr, value.GetAttrValue(index), value.GetAttrIndicator(index));
    ++i;
  }
}

// ---- collections

void PickleCollection(TNetImageWriter& w, const TNetTypeDescriptor& type, TNetObjectValue& value) {
  auto* collection = dynamic_cast<TNetCollectionValue*>(&value);
  if (!collection || !type.Element()) throw EInvalidCast("Invalid class typecast");
  const TNetAttributeDescriptor& element = *type.Element();
  const int32_t count = collection->GetCount();
  const size_t start = w.Position();
  w.WriteUB1(kImgFlag | kImgCollection);
  w.WriteUB1(kImgVersion);
  WriteImageLength(w, kImgMaxShortLength + 1);
  w.WriteUB1(1);  // prefix length and its one byte
  w.WriteUB1(1);
  w.WriteUB1(0);
  WriteImageLength(w, static_cast<uint32_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    const int16_t* indicator = collection->GetAttrIndicator(k);
    if (!indicator || *indicator == -1)
      w.WriteUB1(kImgNull);
    else
      WriteAttribute(w, type, value, element, collection->GetAttrValue(k));
  }
  PatchImageLength(w, start + kImgTotalAt, static_cast<uint32_t>(w.Position() - start));
}

void UnpickleCollection(TNetImageReader& r, const TNetTypeDescriptor& type, TNetObjectValue& value) {
  auto* collection = dynamic_cast<TNetCollectionValue*>(&value);
  if (!collection || !type.Element()) throw EInvalidCast("Invalid class typecast");
  const size_t start = r.Position();
  const uint8_t flags = r.ReadUB1();
  const bool hasElements = (flags & kImgCollection) != 0;
  if (!hasElements && !(flags & kImgNoElements)) RaiseNetError(kNetImageNotCollection);
  r.ReadUB1();
  ReadTotal(r, start);
  const int64_t prefix = ReadImageLength(r);
  if (prefix < 1) RaiseBadEntry("a collection prefix of length " + std::to_string(prefix));
  r.ReadUB1();
  r.Skip(prefix - 1);
  if (!hasElements) return;
  r.ReadUB1();
  const int64_t count = ReadImageLength(r);
  // Every element takes at least one byte: a count beyond the bytes left is
  // refused before anything is sized by it.
  if (count < 0 || static_cast<uint64_t>(count) > r.Remaining())
    throw ENetError(kNetImageBytesShort, "Object image: " + std::to_string(count) +
                                             " elements announced, the image holds fewer");
  const TNetAttributeDescriptor& element = *type.Element();
  collection->Reserve(static_cast<int32_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    if (k >= collection->GetCount() && !collection->Append()) RaiseNetError(kNetImageTooManyElements);
    ReadAttribute(r, type, value, element, collection->GetAttrValue(k), collection->GetAttrIndicator(k));
  }
}

// ---- opaque values

void WriteOpaqueHeader(TNetImageWriter& w, size_t bodyLength) {
  w.WriteUB1(kImgFlag | kImgNoPrefix | kImgOpaque);
  w.WriteUB1(kImgVersion);
  const uint64_t shortTotal = bodyLength + 3;
  WriteImageLength(w, static_cast<uint32_t>(shortTotal <= kImgMaxShortLength ? shortTotal : bodyLength + 7));
}

// The header; returns a reader over the body the total announces.
TNetImageReader ReadOpaqueBody(TNetImageReader& r) {
  const size_t start = r.Position();
  r.ReadUB1();
  r.ReadUB1();
  const uint64_t total = ReadTotal(r, start);
  const size_t headerSize = r.Position() - start;
  if (total < headerSize) RaiseBadEntry("an opaque image shorter than its header");
  return SubReader(r, total - headerSize);
}

void PickleXmlType(TNetImageWriter& w, TNetObjectValue& value) {
  auto* opaque = dynamic_cast<TNetOpaqueValue*>(&value);
  if (!opaque) throw EInvalidCast("Invalid class typecast");
  WriteOpaqueHeader(w, opaque->Stored.size());
  w.WriteBytes(opaque->Stored);
}

void UnpickleXmlType(TNetImageReader& r, const TNetTypeDescriptor& type, TNetObjectValue& value) {
  auto* opaque = dynamic_cast<TNetOpaqueValue*>(&value);
  if (!opaque) throw EInvalidCast("Invalid class typecast");
  TNetImageReader body = ReadOpaqueBody(r);
  opaque->Stored = body.ReadBytes(static_cast<uint32_t>(body.Remaining()));
  TBytes& stored = opaque->Stored;
  const TNetServiceContext* context = ContextOf(type);
  if (context && context->TtcVersion >= kXmlExtraTtc && stored.size() > 3 && (stored[3] & kXmlExtraBit)) {
    if (stored.size() < kXmlExtraAt + kXmlExtraSize) RaiseBadEntry("an XMLType body too short for its marked part");
    stored[3] = 0;
    stored.erase(stored.begin() + kXmlExtraAt, stored.begin() + kXmlExtraAt + kXmlExtraSize);
  }
}

void PickleAnyData(TNetImageWriter& w, TNetObjectValue& value) {
  auto* any = dynamic_cast<TNetAnyDataValue*>(&value);
  if (!any) throw EInvalidCast("Invalid class typecast");
  TNetImageWriter body;
  body.WriteUB1(1);
  body.WriteUB1(1);
  const TNetAttributeDescriptor* contained = any->Contained.get();
  const uint16_t code = contained ? contained->TypeCode : 0;
  const bool named = contained && (contained->NamedType() || !contained->TypeOid.empty());
  uint16_t flags = kAnyBase;
  if (code != kNetTcObject && code != kNetTcCollection) flags |= kAnyNoOid;
  if (named && code != kNetTcRef) flags |= kAnyNamed;
  body.WriteUB2(flags);
  body.WriteUB2(code);
  if (named) {
    TBytes oid = contained->NamedType() ? contained->NamedType()->Oid : contained->TypeOid;
    oid.resize(kOidSize);
    body.WriteBytes(oid);
    body.WriteUB2(1);
  }
  if (any->Stored.empty()) {
    body.WriteUB1(kImgNull);
  } else {
    body.WriteUB1(0);
    body.WriteUB4(static_cast<uint32_t>(any->Stored.size()));
    body.WriteBytes(any->Stored);
  }
  WriteOpaqueHeader(w, body.Length());
  w.WriteBytes(body.GetBytes());
}

void UnpickleAnyData(TNetImageReader& r, TNetObjectValue& value) {
  auto* any = dynamic_cast<TNetAnyDataValue*>(&value);
  if (!any) throw EInvalidCast("Invalid class typecast");
  // The image is the whole value: nothing of earlier contents stays.
  any->ReleaseValues();
  TNetImageReader body = ReadOpaqueBody(r);
  if (body.ReadUB1() == 2) body.Skip(4);
  body.ReadUB1();
  const uint16_t flags = body.ReadUB2();
  const uint16_t code = body.ReadUB2();
  if (flags & (kAnyUnsupported1 | kAnyUnsupported2)) RaiseUnsupportedImage();
  TBytes oid;
  // A named contents type (flag 0x0004) carries its OID whatever its type
  // code, as it is written: an XMLType inside an ANYDATA has both flags.
  if ((flags & kAnyNamed) || !((flags & kAnyNoOid) && code != kNetTcRef)) {
    oid = body.ReadBytes(kOidSize);
    body.ReadUB2();
  }
  // Objects and collections are known only by their type.
  if (oid.empty() && (code == kNetTcObject || code == kNetTcCollection))
    RaiseBadEntry("ANYDATA contents of type code " + std::to_string(code) + " without their type's OID");
  if (body.ReadUB1() != 0) return;
  const uint32_t length = body.ReadUB4();
  // Contents of no bytes are no contents, as the null byte says: written
  // back, such a value gives that byte.
  if (length == 0) return;
  any->Stored = body.ReadBytes(length);
  any->SetValueKind(code, oid, length);
}

}  // namespace

bool ReadImageScalar(const TNetTypeDescriptor& type, TNetObjectValue& value, const TNetAttributeDescriptor& attr,
                     uint8_t* slot, std::span<const uint8_t> bytes) {
  return ReadScalar(type, value, attr, slot, bytes);
}

TBytes WriteImageScalar(const TNetTypeDescriptor& type, TNetObjectValue& value, const TNetAttributeDescriptor& attr,
                        uint8_t* slot) {
  TNetImageWriter w;
  WriteScalar(w, type, value, attr, slot);
  const TBytes image = w.GetBytes();
  TNetImageReader entry(image);
  return ReadImageLengthBytes(entry);
}

// ---- TNetImageReader

void TNetImageReader::Need(size_t count, int32_t code) const {
  if (count > Remaining()) RaiseNetError(code);
}

uint8_t TNetImageReader::ReadUB1() {
  Need(1, kNetImageShort);
  return FImage[FPos++];
}

uint8_t TNetImageReader::PeekUB1() const {
  Need(1, kNetImageShort);
  return FImage[FPos];
}

uint16_t TNetImageReader::ReadUB2() {
  Need(2, kNetImageShort);
  const auto value = static_cast<uint16_t>(FImage[FPos] << 8 | FImage[FPos + 1]);
  FPos += 2;
  return value;
}

uint32_t TNetImageReader::ReadUB4() {
  Need(4, kNetImageShort);
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value = value << 8 | FImage[FPos++];
  return value;
}

TBytes TNetImageReader::ReadBytes(uint32_t count) {
  Need(count, kNetImageBytesShort);
  TBytes result(FImage.begin() + static_cast<ptrdiff_t>(FPos), FImage.begin() + static_cast<ptrdiff_t>(FPos + count));
  FPos += count;
  return result;
}

void TNetImageReader::ReadInto(uint8_t* target, size_t capacity, uint32_t count) {
  if (count > capacity) RaiseBadEntry(std::to_string(count) + " bytes for a place of " + std::to_string(capacity));
  Need(count, kNetImageBytesShort);
  if (count) std::memcpy(target, FImage.data() + FPos, count);
  FPos += count;
}

void TNetImageReader::Skip(int64_t count) {
  const int64_t target = static_cast<int64_t>(FPos) + count;
  if (target < 0 || target > static_cast<int64_t>(FImage.size())) RaiseNetError(kNetImageBytesShort);
  FPos = static_cast<size_t>(target);
}

void TNetImageReader::Seek(size_t position) {
  if (position > FImage.size()) RaiseNetError(kNetImageBytesShort);
  FPos = position;
}

// ---- TNetImageWriter

void TNetImageWriter::Ensure(size_t count) {
  const size_t needed = FPos + count;
  if (needed <= FBuffer.size()) return;
  size_t size = std::max<size_t>(FBuffer.size(), 1024);
  while (size < needed) size *= 2;
  FBuffer.resize(size);
}

void TNetImageWriter::WriteUB1(uint8_t value) {
  Ensure(1);
  FBuffer[FPos++] = value;
  FLength = std::max(FLength, FPos);
}

void TNetImageWriter::WriteUB2(uint16_t value) {
  WriteUB1(static_cast<uint8_t>(value >> 8));
  WriteUB1(static_cast<uint8_t>(value));
}

void TNetImageWriter::WriteUB4(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) WriteUB1(static_cast<uint8_t>(value >> shift));
}

void TNetImageWriter::WriteBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  Ensure(bytes.size());
  std::memcpy(FBuffer.data() + FPos, bytes.data(), bytes.size());
  FPos += bytes.size();
  FLength = std::max(FLength, FPos);
}

TBytes TNetImageWriter::CopyRange(size_t start, size_t count) const {
  start = std::min(start, FLength);
  count = std::min(count, FLength - start);
  return TBytes(FBuffer.begin() + static_cast<ptrdiff_t>(start),
                FBuffer.begin() + static_cast<ptrdiff_t>(start + count));
}

// ---- lengths

void WriteImageLength(TNetImageWriter& writer, uint32_t length) {
  if (length <= kImgMaxShortLength) {
    writer.WriteUB1(static_cast<uint8_t>(length));
    return;
  }
  writer.WriteUB1(kImgLongLength);
  writer.WriteUB4(length);
}

int64_t ReadImageLength(TNetImageReader& reader) {
  const uint8_t first = reader.ReadUB1();
  if (first <= kImgMaxShortLength) return first;
  if (first == kImgNull) return -1;
  return reader.ReadUB4();
}

void PatchImageLength(TNetImageWriter& writer, size_t at, uint32_t length) {
  const size_t position = writer.Position();
  writer.SetPosition(at);
  writer.WriteUB1(kImgLongLength);
  writer.WriteUB4(length);
  writer.SetPosition(position);
}

TBytes ReadImageLengthBytes(TNetImageReader& reader) {
  const uint8_t first = reader.ReadUB1();
  if (first == kImgNull) return {};
  const uint32_t length = first <= kImgMaxShortLength ? first : reader.ReadUB4();
  return reader.ReadBytes(length);
}

// ---- picklers

void PickleValue(TNetImageWriter& writer, const TNetTypeDescriptor& type, TNetObjectValue& value) {
  if (writer.Depth > kImgMaxDepth) RaiseBadEntry("values nested too deeply");
  switch (type.Kind) {
    case kNetKindObject: PickleObject(writer, type, value); return;
    case kNetKindCollection: PickleCollection(writer, type, value); return;
    case kNetKindOpaque:
      if (type.IsAnyData())
        PickleAnyData(writer, value);
      else
        PickleXmlType(writer, value);
      return;
    default: RaiseUnsupportedImage();
  }
}

void UnpickleValue(TNetImageReader& reader, const TNetTypeDescriptor& type, TNetObjectValue& value) {
  switch (type.Kind) {
    case kNetKindObject: UnpickleObject(reader, type, value); return;
    case kNetKindCollection: UnpickleCollection(reader, type, value); return;
    case kNetKindOpaque:
      if (type.IsAnyData())
        UnpickleAnyData(reader, value);
      else
        UnpickleXmlType(reader, type, value);
      return;
    default: RaiseUnsupportedImage();
  }
}

TBytes TNetTypeDescriptor::Pickle(TNetObjectValue& value) const {
  TNetImageWriter writer;
  PickleValue(writer, *this, value);
  return writer.GetBytes();
}

void TNetTypeDescriptor::Unpickle(std::span<const uint8_t> image, TNetObjectValue& value) const {
  TNetImageReader reader(image);
  UnpickleValue(reader, *this, value);
}

}  // namespace kx

// Values in the source and destination forms of the converters, for the
// tests of the text, byte, blob and variant families: each holds its
// storage, fills a TConvertInfo and reads the result back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "TestHex.h"
#include "core/KxUnicode.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"
#include "memdata/SharedObject.h"
#include "memdata/StringHeap.h"
#include "typemap/ConverterSettings.h"
#include "typemap/ConverterTable.h"

namespace kx {

// Statuses print as their numbers in test failures.
inline void PrintTo(TConvertStatus status, std::ostream* os) { *os << static_cast<int>(status); }

}  // namespace kx

namespace kx::testing {

// The formatted date parsers rewrite the converters' settings and leave
// them so; a test that parses with a format puts them back.
class TConverterSettingsGuard {
 public:
  TConverterSettingsGuard() : FSaved(ConverterFormatSettings()) {}
  ~TConverterSettingsGuard() { ConverterFormatSettings() = FSaved; }
  TConverterSettingsGuard(const TConverterSettingsGuard&) = delete;
  TConverterSettingsGuard& operator=(const TConverterSettingsGuard&) = delete;

 private:
  TFormatSettings FSaved;
};

inline bool IsWideTextType(uint16_t type) { return type == dtWideString || type == dtExtWideString; }
inline bool IsExtType(uint16_t type) {
  return type == dtExtString || type == dtExtWideString || type == dtExtBytes || type == dtExtVarBytes;
}

// The registered routine keyed (from, to); the test fails without one.
inline TConvertStatus Convert(uint16_t from, uint16_t to, TConvertInfo& info) {
  const TConvertProcedure routine = GenericRoutine(from, to);
  if (!routine || IsPendingRoutine(routine)) {
    ADD_FAILURE() << "no routine " << DataTypeName(from) << " -> " << DataTypeName(to);
    return csInvalidDataMapping;
  }
  return routine(info);
}

// A text value in one of the four text forms.  8-bit text holds the bytes
// as given; UTF-16 text holds one unit per byte given (Latin-1), or the
// units given.
class TTextValue {
 public:
  TTextValue(uint16_t type, std::string_view bytes) : FType(type) {
    if (IsWideTextType(type))
      for (char c : bytes) FWide += static_cast<char16_t>(static_cast<unsigned char>(c));
    else
      FAnsi.assign(bytes);
    Place();
  }
  TTextValue(uint16_t type, std::u16string_view units) : FType(type) {
    if (IsWideTextType(type))
      FWide.assign(units);
    else
      FAnsi = Utf16ToUtf8(units);
    Place();
  }
  ~TTextValue() {
    if (FBuffer) FHeap.DisposeBuf(FBuffer);
  }
  TTextValue(const TTextValue&) = delete;
  TTextValue& operator=(const TTextValue&) = delete;

  uint16_t Type() const { return FType; }
  int32_t Length() const { return static_cast<int32_t>(IsWideTextType(FType) ? FWide.size() : FAnsi.size()); }
  // Source and SourceLen (the whole value).
  void Fill(TConvertInfo& info) {
    info.Source = IsExtType(FType) ? static_cast<const void*>(&FBuffer) : Chars();
    info.SourceLen = Length();
  }

 private:
  const void* Chars() const {
    return IsWideTextType(FType) ? static_cast<const void*>(FWide.c_str()) : FAnsi.c_str();
  }
  void Place() {
    if (FType == dtExtString) FBuffer = FHeap.AllocStr(FAnsi.data(), static_cast<int32_t>(FAnsi.size()));
    if (FType == dtExtWideString) FBuffer = FHeap.AllocWideStr(FWide.data(), static_cast<int32_t>(FWide.size()));
  }

  uint16_t FType;
  std::string FAnsi;
  std::u16string FWide;
  TStringHeap FHeap;
  void* FBuffer = nullptr;
};

// A text or byte destination of any of the eight inline and heap forms,
// with `capacity` units of room (inline: plus the zero after text), first
// filled with the unit 'x' (heap forms: no buffer).
class TTextDest {
 public:
  TTextDest(uint16_t type, int32_t capacity) : FType(type), FStorage(static_cast<size_t>(capacity) * 2 + 8, 'x') {}
  ~TTextDest() {
    if (FSlot) FHeap.DisposeBuf(FSlot);
  }
  TTextDest(const TTextDest&) = delete;
  TTextDest& operator=(const TTextDest&) = delete;

  void Fill(TConvertInfo& info) {
    info.StringHeap = &FHeap;
    info.Dest = IsExtType(FType) ? static_cast<void*>(&FSlot) : FStorage.data();
  }
  // What the value's storage holds: `units` units of text (or bytes), from
  // the buffer a heap slot holds.
  std::string Bytes(int32_t units) const {
    const bool wide = IsWideTextType(FType);
    const size_t n = static_cast<size_t>(units) * (wide ? 2 : 1);
    if (IsExtType(FType)) {
      if (!FSlot) return {};
      const char* p = static_cast<const char*>(FSlot) + (FType == dtExtVarBytes ? 2 : 0);
      return std::string(p, n);
    }
    return FStorage.substr(FType == dtVarBytes ? 2 : 0, n);
  }
  // The 16-bit length of a dtVarBytes or dtExtVarBytes value.
  int32_t VarLength() const {
    int16_t n = 0;
    if (FType == dtVarBytes) std::memcpy(&n, FStorage.data(), 2);
    if (FType == dtExtVarBytes && FSlot) std::memcpy(&n, FSlot, 2);
    return n;
  }
  // The unit after `units` units: the terminating zero of text.
  int32_t UnitAfter(int32_t units) const {
    const std::string all = Bytes(units + 1);
    if (IsWideTextType(FType)) return static_cast<int32_t>(static_cast<unsigned char>(all[all.size() - 2]) |
                                                          static_cast<unsigned char>(all.back()) << 8);
    return static_cast<unsigned char>(all.back());
  }
  bool Untouched() const {
    if (IsExtType(FType)) return FSlot == nullptr;
    return FStorage.find_first_not_of('x') == std::string::npos;
  }
  void* Slot() const { return FSlot; }

 private:
  uint16_t FType;
  std::string FStorage;
  TStringHeap FHeap;
  void* FSlot = nullptr;
};

// A blob slot holding a new blob.
class TBlobSlot {
 public:
  explicit TBlobSlot(bool isUnicode = false) : FBlob(TBlob::Create(isUnicode)) { FSlot = FBlob.Get(); }
  TBlob& Blob() { return *FBlob; }
  void* Slot() { return &FSlot; }
  std::string Content() {
    const TBytes bytes = FBlob->GetAsBytes();
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  TSharedRef<TBlob> FBlob;
  TBlob* FSlot;
};

// A variant slot holding a new variant object.
class TVariantSlot {
 public:
  TVariantSlot() : FObject(TSharedRef<TVariantObject>::Adopt(new TVariantObject)) { FSlot = FObject.Get(); }
  TVariant& Value() { return FObject->Value; }
  void* Slot() { return &FSlot; }

 private:
  TSharedRef<TVariantObject> FObject;
  TVariantObject* FSlot;
};

inline std::string HexText(std::string_view bytes) { return test::ToHex(bytes, test::THexCase::Upper); }

inline constexpr uint16_t kTextTypes[] = {dtString, dtExtString, dtWideString, dtExtWideString};

}  // namespace kx::testing

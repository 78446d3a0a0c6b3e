// TVariant: the tagged value that travels through properties, field reads,
// parameters and converters.
//
// The type tags follow the classic variant codes (varEmpty = 0, varNull = 1,
// varInteger = 3, varDouble = 5, varDate = 7, varOleStr = 8, varBoolean = 11,
// varByte = 17, varInt64 = 20, varString = 0x100, varArray = 0x2000,
// varByRef = 0x4000), because peers such as the shared-object carriage test
// them by number.  Text is held as UTF-16 (varOleStr, varUString) or as 8-bit
// text with its code page (varString).  A variant array (varArray | element
// type) is a value: copying the variant copies the array; a byte array keeps
// its elements as one contiguous data area.  varByRef carries a raw pointer
// that the variant neither owns nor counts.
//
// Custom kinds: a TCustomVariantType registers itself at start-up and
// receives a tag from 0x010F upward; a variant of that tag holds a payload
// pointer that the type creates, copies and frees.  Registration happens
// during start-up only; afterwards the registry is read-only and variants may
// be used from any thread (a single variant is not synchronised).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/KxTypes.h"
#include "core/KxUnicode.h"

namespace kx {

enum : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varFirstCustom = 0x010F,
  varString = 0x0100,
  varUString = 0x0102,
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
  varByRef = 0x4000,
};

class TVariant;

// Base of the custom variant kinds.  The constructor registers the kind and
// assigns its tag; the destructor unregisters it.
class TCustomVariantType {
 public:
  TCustomVariantType();
  virtual ~TCustomVariantType();
  TCustomVariantType(const TCustomVariantType&) = delete;
  TCustomVariantType& operator=(const TCustomVariantType&) = delete;

  uint16_t VarType() const { return FVarType; }

  // Frees V's payload; V is left empty by the caller.
  virtual void Clear(TVariant& v) const = 0;
  // Makes Dest (already empty) a copy of Source.  `indirect` is true when
  // Source is a by-reference variant whose referent is to be copied.
  virtual void Copy(TVariant& dest, const TVariant& source, bool indirect) const = 0;
  // Three-way comparison of two variants of which at least one is of this
  // kind; the default raises EVariantError.
  virtual int Compare(const TVariant& left, const TVariant& right) const;
  // Text form used by AsString(); the default raises EVariantError.
  virtual std::string ToText(const TVariant& v) const;

  // The registered type for a tag, or null.
  static const TCustomVariantType* Find(uint16_t varType);

 private:
  uint16_t FVarType;
};

// Variant kinds by what they hold: the integers of 8 to 64 bits and the
// boolean; the binary floats and currency (a date apart).
bool IsIntegerVarType(uint16_t vt);
bool IsFloatVarType(uint16_t vt);

// Floats in order (-1, 0, 1), every NaN after +infinity and equal to every
// other NaN, as the server orders BINARY_DOUBLE values: a plain "<" would
// make NaN equal to every number, which no sort can order by.
template <typename Float>
int CompareFloats(Float a, Float b) {
  const bool aNaN = std::isnan(a), bNaN = std::isnan(b);
  if (aNaN || bNaN) return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

struct TVarArrayBound {
  int32_t LowBound;
  int32_t HighBound;
  int32_t Count() const { return HighBound - LowBound + 1; }
};

class TVariant {
 public:
  TVariant() : FInt(0) {}
  TVariant(const TVariant& other);
  TVariant(TVariant&& other) noexcept;
  TVariant& operator=(const TVariant& other);
  TVariant& operator=(TVariant&& other) noexcept;
  // Text and arrays go with their members; only a custom kind's payload
  // needs its type's Clear.
  ~TVariant() {
    if (MayBeCustom()) Clear();
  }

  // Typed constructors.  The exact number and text types below convert
  // implicitly; a boolean and a text pointer must be asked for by name.
  explicit TVariant(bool v) : FType(varBoolean), FInt(v) {}
  TVariant(int8_t v) : FType(varShortInt), FInt(v) {}
  TVariant(uint8_t v) : FType(varByte), FInt(v) {}
  TVariant(int16_t v) : FType(varSmallint), FInt(v) {}
  TVariant(uint16_t v) : FType(varWord), FInt(v) {}
  TVariant(int32_t v) : FType(varInteger), FInt(v) {}
  TVariant(uint32_t v) : FType(varLongWord), FInt(v) {}
  TVariant(int64_t v) : FType(varInt64), FInt(v) {}
  TVariant(long long v) : FType(varInt64), FInt(static_cast<int64_t>(v)) {}
  TVariant(uint64_t v) : FType(varUInt64), FUInt(v) {}
  TVariant(float v) : FType(varSingle), FDouble(v) {}
  TVariant(double v) : FType(varDouble), FDouble(v) {}
  explicit TVariant(const char* v) : FType(varUString), FInt(0), FWide(Utf8ToUtf16(v ? v : "")) {}
  explicit TVariant(const char16_t* v) : FType(varUString), FInt(0), FWide(v ? v : u"") {}
  TVariant(const std::u16string& v) : FType(varUString), FInt(0), FWide(v) {}
  TVariant(const AnsiString& v) : FType(varString), FCodePage(v.CodePage), FInt(0), FStr(v.Data) {}
  // Any other argument (and a bool or text pointer where the constructor is
  // not named) is refused rather than converted on the way: a pointer would
  // become a boolean, a bool, a character or an enumeration an integer.  A
  // pointer travels through FromByRef; a writable text buffer goes to the
  // text-pointer constructor.
  template <typename T>
    requires(!std::is_same_v<T, char*> && !std::is_same_v<T, char16_t*>)
  TVariant(T) = delete;

  static TVariant Null() {
    TVariant v;
    v.FType = varNull;
    return v;
  }
  static TVariant FromDate(double dateTime) {
    TVariant v;
    v.FType = varDate;
    v.FDouble = dateTime;
    return v;
  }
  static TVariant FromCurrency(int64_t scaledBy10000) {
    TVariant v;
    v.FType = varCurrency;
    v.FInt = scaledBy10000;
    return v;
  }
  static TVariant FromUtf8(std::string_view text) { return TVariant(Utf8ToUtf16(text)); }
  static TVariant FromOleStr(const std::u16string& text) {
    TVariant v(text);
    v.FType = varOleStr;
    return v;
  }
  // A by-reference variant: tag varByRef | `elemType` (0 for a plain
  // pointer) and the pointer as payload; nothing is owned or counted.
  static TVariant FromByRef(void* p, uint16_t elemType = 0) {
    TVariant v;
    v.FType = static_cast<uint16_t>(varByRef | elemType);
    v.FPtr = p;
    return v;
  }
  // A variant array with the given bounds per dimension; elements are the
  // zero value of `elemType` (empty for varVariant).
  static TVariant CreateArray(const std::vector<TVarArrayBound>& bounds, uint16_t elemType);
  // A one-dimensional byte array [0 .. size-1] with the given data.
  static TVariant FromBytes(const TBytes& data);

  void Clear();
  uint16_t VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmptyOrNull() const { return FType <= varNull; }
  bool IsArray() const { return (FType & varArray) != 0; }
  bool IsByRef() const { return (FType & varByRef) != 0; }
  bool IsNumeric() const;
  bool IsText() const { return FType == varOleStr || FType == varUString || FType == varString; }
  bool IsCustom() const { return TCustomVariantType::Find(FType) != nullptr; }

  // Conversions; an impossible one raises EVariantError.  Number text is
  // read and written with a "." whatever the process's locale; text is read
  // in the grammar of the "C" library (white space before, a sign, "inf",
  // "nan", an exponent).  AsInt64 rounds to the nearest, ties to even.
  int64_t AsInt64() const;
  int32_t AsInt32() const { return static_cast<int32_t>(AsInt64()); }
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;  // UTF-8
  std::u16string AsWideString() const;
  AnsiString AsAnsiString() const;
  double AsDateTime() const { return AsDouble(); }

  // Raw payload access for the owner of a kind (custom types, by-reference
  // carriage).
  void* Pointer() const { return FPtr; }
  void SetRaw(uint16_t varType, void* payload) {
    if (MayBeCustom() || !FStr.empty() || !FWide.empty() || FArray) Clear();
    FType = varType;
    FCodePage = CP_ACP;
    FPtr = payload;
  }
  const std::u16string& WideRef() const { return FWide; }
  const std::string& StrRef() const { return FStr; }
  uint16_t CodePage() const { return FCodePage; }

  // Variant arrays.
  int DimCount() const;
  TVarArrayBound Bound(int dim) const;  // dim is 1-based
  uint16_t ElementType() const { return static_cast<uint16_t>(FType & varTypeMask); }
  TVariant GetElement(const std::vector<int32_t>& indices) const;
  void SetElement(const std::vector<int32_t>& indices, const TVariant& value);
  TVariant GetElement(int32_t index) const { return GetElement(std::vector<int32_t>{index}); }
  void SetElement(int32_t index, const TVariant& value) {
    SetElement(std::vector<int32_t>{index}, value);
  }
  // The contiguous data area of a byte array (null for other variants).
  uint8_t* ByteData();
  const uint8_t* ByteData() const;
  size_t ByteCount() const;
  TBytes AsBytes() const;  // copy of a byte array's data

  // The variant system's comparison: numbers numerically, text as text,
  // text against a number by the number's text, null equal only to null.
  bool Equals(const TVariant& other) const;
  int Compare(const TVariant& other) const;
  friend bool operator==(const TVariant& a, const TVariant& b) { return a.Equals(b); }

 private:
  struct TArrayData;
  // Defined beside TArrayData, so that the inline constructors need not see it.
  struct TArrayDelete {
    void operator()(TArrayData* array) const noexcept;
  };

  // Every tag a custom kind may have (TCustomVariantType::Find answers
  // exactly; the range below varArray holds them all).
  bool MayBeCustom() const { return FType >= varFirstCustom && FType < varArray; }
  void CopyFrom(const TVariant& other);
  void MoveFrom(TVariant& other) noexcept;
  [[noreturn]] void CastError(uint16_t target) const;
  // d rounded to the nearest integer; beyond the 64-bit range a cast error.
  int64_t RoundToInt64(double d) const;
  TArrayData* Array() const;
  size_t FlatIndex(const std::vector<int32_t>& indices) const;

  uint16_t FType = varEmpty;
  uint16_t FCodePage = CP_ACP;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FDouble;
    void* FPtr;
  };
  std::string FStr;
  std::u16string FWide;
  std::unique_ptr<TArrayData, TArrayDelete> FArray;  // copies deep-copy it
};

// Name of a variant type for messages ("Integer", "String", "Null" ...).
std::string VarTypeName(uint16_t varType);

// Raises the EVariantError of an operation the variants' kinds do not
// define (comparing arrays, a custom kind without its own comparison).
[[noreturn]] void RaiseInvalidVariantOperation();

}  // namespace kx

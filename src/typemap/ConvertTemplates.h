// The converter framework: every generic converter is ConvertValue<R, To>,
// a source reader R paired with the writer of the destination class To.
//
// A reader knows one source family.  It gives the source value in the
// canonical form a destination class asks for, with the status of the
// steps that made it (the form's Status):
//
//   destination class            reader member                 form
//   dtInt8 .. dtUInt64           Whole<D>(info)                TWholeValue<int64_t or uint64_t>
//   dtSingle, dtFloat/dtCurrency, Float<F>(info)               TFloatValue<F>
//     dtExtended
//   dtBCD                        Scaled(info)                  TScaledValue (ConvertHelpers.h)
//   dtFMTBCD                     Packed(info)                  TPackedValue
//   dtBoolean                    Truth(info)                   TTruthValue
//   dtVariant                    Variant(info, value)          the status; the value in `value`
//   text and memo types          Text(info, scratch, limit)    TTextValue, rendered into scratch
//   byte types and dtBlob        Image(info)                   TByteImage (the value's own bytes)
//   dtDate, dtTime, dtDateTime   DateValue(info)               TDateParts
//   the two time-stamp types     Record(info, record)          the status; the record
//
// A writer applies the rule of its destination class to that form: a
// failing form without IgnoreConvertErrors returns its status and writes
// nothing; otherwise the destination's own check (range, scale, precision,
// capacity) runs and the form's status, when there is one, wins over it.
// Readers implement only the members their pairs use.  A family publishes
// its routines with FamilyRoutines over a TCodes list of destinations; a
// dtCurrency destination takes the dtFloat routine, as the registration
// table requires.
//
// Everything here is stateless and reentrant.  Values are read and written
// with memcpy: record buffers do not align them.  Numeric forms never
// allocate; text forms render numbers on the stack and dates into a string.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/KxCodePage.h"
#include "core/KxVariant.h"
#include "memdata/FieldDesc.h"
#include "memdata/SharedObject.h"
#include "typemap/ConvertHelpers.h"
#include "typemap/ConverterTable.h"

namespace kx {

// ---- canonical forms ----

template <typename V>
struct TWholeValue {
  V Value = 0;
  TConvertStatus Status = csSuccess;
};

template <typename F>
struct TFloatValue {
  F Value = 0;
  TConvertStatus Status = csSuccess;
};

struct TPackedValue {
  TBcd Value{};
  TConvertStatus Status = csSuccess;
};

struct TTruthValue {
  bool Value = false;
  TConvertStatus Status = csSuccess;
};

// A day number and milliseconds of the day (repaired where Status says the
// value was invalid), and the microseconds below the millisecond that the
// date and time types cannot hold.
struct TDateParts {
  TTimeStamp Parts{0, 0};
  uint32_t SubMilliseconds = 0;
  TConvertStatus Status = csSuccess;
};

// How a text destination treats a rendered text.  Number: the number-text
// check against DestLen (memos: only a positive DestLen) decides, and a
// copy that still truncates reports csStringTruncated.  Rendered: a copy
// that truncates reports csValueOverflow (memos: csStringTruncated).
enum class TTextRule : uint8_t { Number, Rendered };

struct TTextValue {
  std::string_view Text;
  TConvertStatus Status = csSuccess;
  TTextRule Rule = TTextRule::Rendered;
};

// Where Text renders: numbers into Short, dates into Long.
struct TTextScratch {
  TShortText Short;
  std::string Long;
};

// A value's bytes as it lies in memory; a packed decimal's 34 are the most.
struct TByteImage {
  uint8_t Bytes[sizeof(TBcd)];
  int32_t Size = 0;
};

// Text renderers given no capacity to fit a date format to.
inline constexpr int32_t kNoFormatLimit = INT32_MAX;

// ---- unaligned access ----

template <typename T>
T LoadValue(const void* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void StoreValue(void* p, const T& value) {
  std::memcpy(p, &value, sizeof value);
}

// dtExtended: the 10 bytes of the x87 extended value.
inline constexpr size_t kExtendedSize = 10;
static_assert(std::numeric_limits<long double>::digits == 64, "dtExtended needs the x87 extended type");

inline long double LoadExtended(const void* p) {
  long double value = 0;
  std::memcpy(&value, p, kExtendedSize);
  return value;
}

inline void StoreExtended(void* p, long double value) { std::memcpy(p, &value, kExtendedSize); }

template <typename F>
void StoreFloat(void* p, F value) {
  if constexpr (std::is_same_v<F, long double>)
    StoreExtended(p, value);
  else
    StoreValue(p, value);
}

template <typename T>
TByteImage ImageOf(const T& value, int32_t size = sizeof(T)) {
  TByteImage image;
  std::memcpy(image.Bytes, &value, static_cast<size_t>(size));
  image.Size = size;
  return image;
}

// Narrows a floating value without an out-of-range cast: beyond G's range
// an infinity, not-a-number stays not-a-number.
template <typename G, typename F>
G NarrowFloat(F value) {
  if constexpr (sizeof(G) >= sizeof(F)) {
    return static_cast<G>(value);
  } else {
    if (value != value) return std::numeric_limits<G>::quiet_NaN();
    if (value > std::numeric_limits<G>::max()) return std::numeric_limits<G>::infinity();
    if (value < std::numeric_limits<G>::lowest()) return -std::numeric_limits<G>::infinity();
    return static_cast<G>(value);
  }
}

// ---- writers, one per destination class ----

template <typename D>
struct TIntegerWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const auto whole = R::template Whole<D>(info);
    if (whole.Status != csSuccess && !info.IgnoreConvertErrors) return whole.Status;
    D value{};
    const TConvertStatus range = TDataConverters::Narrow(whole.Value, value, info.IgnoreConvertErrors);
    if (range == csSuccess || info.IgnoreConvertErrors) StoreValue(info.Dest, value);
    return whole.Status != csSuccess ? whole.Status : range;
  }
};

template <typename F>
struct TFloatWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const TFloatValue<F> value = R::template Float<F>(info);
    if (value.Status != csSuccess && !info.IgnoreConvertErrors) return value.Status;
    StoreFloat(info.Dest, value.Value);
    return value.Status;
  }
};

struct TBCDWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    int64_t value = LoadValue<int64_t>(info.Dest);
    const TConvertStatus status = TDataConverters::StoreScaled(R::Scaled(info), value, info.DestLen, info.DestScale,
                                                               info.IgnoreConvertErrors);
    StoreValue(info.Dest, value);
    return status;
  }
};

struct TFMTBCDWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const TPackedValue packed = R::Packed(info);
    if (packed.Status != csSuccess && !info.IgnoreConvertErrors) return packed.Status;
    TBcd value = LoadValue<TBcd>(info.Dest);
    const TConvertStatus status =
        TDataConverters::FMTBCDToFMTBCD(value, info.DestLen, info.DestScale, info.IgnoreConvertErrors, packed.Value);
    StoreValue(info.Dest, value);
    return packed.Status != csSuccess ? packed.Status : status;
  }
};

struct TBooleanWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const TTruthValue truth = R::Truth(info);
    if (truth.Status != csSuccess && !info.IgnoreConvertErrors) return truth.Status;
    StoreValue<int16_t>(info.Dest, truth.Value ? -1 : 0);
    return truth.Status;
  }
};

struct TVariantWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    TVariant value;
    const TConvertStatus status = R::Variant(info, value);
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    TVariantObject* object = LoadValue<TVariantObject*>(info.Dest);
    if (!object) AssertionFailure(kDataTypeMapUnit);
    object->Value = std::move(value);
    return status;
  }
};

// 8-bit text widened for the UTF-16 destinations: ASCII on the stack, the
// rest through the process's default code page.
class TWideText {
 public:
  explicit TWideText(std::string_view text) {
    const bool ascii = text.size() <= kStackUnits &&
                       std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
      std::copy(text.begin(), text.end(), FStack);
      FView = std::u16string_view(FStack, text.size());
    } else {
      CodePageConverter(CP_ACP).Decode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), FHeap);
      FView = FHeap;
    }
  }
  std::u16string_view View() const { return FView; }

 private:
  static constexpr size_t kStackUnits = TShortText::kCapacity;
  char16_t FStack[kStackUnits];
  std::u16string FHeap;
  std::u16string_view FView;
};

// Copies a rendered text from its first character to DestOffset; SourceLen
// becomes its length in the destination's units.
template <uint16_t Code>
TConvertStatus CopyRenderedText(std::string_view text, TConvertInfo& info) {
  constexpr bool wide = Code == dtWideString || Code == dtExtWideString;
  constexpr bool heap = Code == dtExtString || Code == dtExtWideString;
  if constexpr (wide) {
    const TWideText units(text);
    info.SourceLen = static_cast<int32_t>(units.View().size());
    if constexpr (heap)
      return TDataConverters::CopyWideTextToHeap(info.StringHeap, units.View().data(), 0, info.SourceLen, info.Dest,
                                                 info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
    else
      return TDataConverters::CopyWideText(units.View().data(), 0, info.SourceLen, static_cast<char16_t*>(info.Dest),
                                           info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
  } else {
    info.SourceLen = static_cast<int32_t>(text.size());
    if constexpr (heap)
      return TDataConverters::CopyAnsiTextToHeap(info.StringHeap, text.data(), 0, info.SourceLen, info.Dest,
                                                 info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
    else
      return TDataConverters::CopyAnsiText(text.data(), 0, info.SourceLen, static_cast<char*>(info.Dest),
                                           info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
  }
}

// A source whose text (at most R::kTextMax characters, always rendered in
// full) can be written straight into an inline text destination.
template <class R>
concept TDirectTextSource = requires(const TConvertInfo& info, char* to) {
  { R::kTextMax } -> std::convertible_to<int32_t>;
  { R::TextInto(info, to) } -> std::same_as<int32_t>;
};

// dtString, dtExtString, dtWideString, dtExtWideString.
template <uint16_t Code>
struct TTextWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    if constexpr (Code == dtString && TDirectTextSource<R>) {
      // With room for the longest text the copy below cannot truncate: the
      // same text, zero and lengths, without the scratch (and without the
      // scratch's stack frame, which the call below keeps to itself).
      if (int64_t{info.DestLen} - info.DestOffset >= R::kTextMax) [[likely]] {
        char* to = static_cast<char*>(info.Dest) + info.DestOffset;
        const int32_t n = R::TextInto(info, to);
        to[n] = 0;
        info.SourceLen = n;
        info.DestLen = info.DestOffset + n;
        return csSuccess;
      }
      return WriteRenderedApart<R>(info);
    } else {
      return WriteRendered<R>(info);
    }
  }

 private:
  template <class R>
  [[gnu::noinline]] static TConvertStatus WriteRenderedApart(TConvertInfo& info) {
    return WriteRendered<R>(info);
  }
  // The text rendered into a scratch and copied with the copy's rules.
  template <class R>
  static TConvertStatus WriteRendered(TConvertInfo& info) {
    TTextScratch scratch;
    const TTextValue value = R::Text(info, scratch, info.DestLen);
    TConvertStatus first = value.Status;
    if (value.Rule == TTextRule::Number && first == csSuccess)
      first = TDataConverters::CheckNumberText(value.Text, info.DestLen);
    TConvertStatus copy = CopyRenderedText<Code>(value.Text, info);
    if (value.Rule == TTextRule::Rendered && copy == csStringTruncated) copy = csValueOverflow;
    return first != csSuccess ? first : copy;
  }
};

// dtMemo, dtWideMemo: the text from SourceOffset on written into the blob;
// a DestLen of 0 or less sets no limit.
template <uint16_t Code>
struct TMemoWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    TTextScratch scratch;
    const TTextValue value = R::Text(info, scratch, info.DestLen > 0 ? info.DestLen : kNoFormatLimit);
    TConvertStatus first = value.Status;
    if (value.Rule == TTextRule::Number && first == csSuccess && info.DestLen > 0)
      first = TDataConverters::CheckNumberText(value.Text, info.DestLen);
    if (value.Rule == TTextRule::Number && first != csSuccess && !info.IgnoreConvertErrors) {
      info.SourceLen = static_cast<int32_t>(value.Text.size()) - info.SourceOffset;
      return first;
    }
    TConvertStatus copy;
    if constexpr (Code == dtWideMemo) {
      const TWideText units(value.Text);
      copy = TDataConverters::CopyWideTextToBlob(units.View(), info.SourceOffset, info.SourceLen, info.Dest,
                                                 info.DestOffset, info.DestLen, info.IgnoreConvertErrors, true);
    } else {
      copy = TDataConverters::CopyAnsiTextToBlob(value.Text, info.SourceOffset, info.SourceLen, info.Dest,
                                                 info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
    }
    return first != csSuccess ? first : copy;
  }
};

// The byte types and dtBlob: the value's own bytes from the start of the
// destination; SourceLen becomes their count.  Only dtExtBytes reports its
// length in DestLen.
template <uint16_t Code>
struct TByteWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const TByteImage image = R::Image(info);
    info.SourceLen = image.Size;
    const bool ignore = info.IgnoreConvertErrors;
    if constexpr (Code == dtBytes || Code == dtVarBytes) {
      constexpr int32_t lead = Code == dtVarBytes ? 2 : 0;
      int32_t n = image.Size;
      TConvertStatus status = csSuccess;
      if (info.DestLen < image.Size) {
        status = csBinaryTruncated;
        if (!ignore) return status;
        n = std::max(info.DestLen, 0);
      }
      if constexpr (Code == dtVarBytes) StoreValue<int16_t>(info.Dest, static_cast<int16_t>(n));
      std::memcpy(static_cast<uint8_t*>(info.Dest) + lead, image.Bytes, static_cast<size_t>(n));
      return status;
    } else if constexpr (Code == dtExtBytes) {
      return TDataConverters::CopyBytesToHeap(info.StringHeap, image.Bytes, 0, info.SourceLen, info.Dest, 0,
                                              info.DestLen, ignore);
    } else if constexpr (Code == dtExtVarBytes) {
      int32_t destLen = info.DestLen;
      return TDataConverters::CopyVarBytesToHeap(info.StringHeap, image.Bytes, 0, info.SourceLen, info.Dest, 0,
                                                 destLen, ignore);
    } else {
      static_assert(Code == dtBlob);
      int32_t destLen = info.DestLen;
      return TDataConverters::CopyBytesToBlob(image.Bytes, 0, info.SourceLen, info.Dest, 0, destLen, ignore);
    }
  }
};

// dtDate: the day; a time part (to the microsecond) is lost data.
struct TDateWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const TDateParts value = R::DateValue(info);
    TConvertStatus status = value.Status;
    if (status == csSuccess && (value.Parts.Time != 0 || value.SubMilliseconds != 0)) status = csDataTruncated;
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    StoreValue<int32_t>(info.Dest, value.Parts.Date);
    return status;
  }
};

// dtTime: the time of day; a date other than 0 and 1899-12-30 is lost
// data, microseconds below the millisecond a lost fraction.
struct TTimeWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const TDateParts value = R::DateValue(info);
    TConvertStatus status = value.Status;
    if (status == csSuccess && value.Parts.Date != 0 && value.Parts.Date != DateDelta) status = csDataTruncated;
    if (status == csSuccess && value.SubMilliseconds != 0) status = csFractionTruncated;
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    StoreValue<int32_t>(info.Dest, value.Parts.Time);
    return status;
  }
};

// dtDateTime: day * 86400000 + milliseconds.
struct TDateTimeWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    const TDateParts value = R::DateValue(info);
    TConvertStatus status = value.Status;
    if (status == csSuccess && value.SubMilliseconds != 0) status = csFractionTruncated;
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    StoreValue<double>(info.Dest, static_cast<double>(value.Parts.Date) * MSecsPerDay + value.Parts.Time);
    return status;
  }
};

// dtSQLTimeStamp, and dtSQLTimeStampOffset with the local offset added.
template <uint16_t Code>
struct TTimeStampWriter {
  template <class R>
  static TConvertStatus Write(TConvertInfo& info) {
    TSQLTimeStamp record{};
    const TConvertStatus status = R::Record(info, record);
    if (status != csSuccess && !info.IgnoreConvertErrors) return status;
    if constexpr (Code == dtSQLTimeStampOffset) {
      TSQLTimeStampOffset withOffset;
      TDataConverters::SQLTimeStampToOffset(record, withOffset);
      StoreValue(info.Dest, withOffset);
    } else {
      StoreValue(info.Dest, record);
    }
    return status;
  }
};

// The writer of each destination code.
template <uint16_t Code>
struct TWriterOf;
template <> struct TWriterOf<dtInt8> : TIntegerWriter<int8_t> {};
template <> struct TWriterOf<dtUInt8> : TIntegerWriter<uint8_t> {};
template <> struct TWriterOf<dtInt16> : TIntegerWriter<int16_t> {};
template <> struct TWriterOf<dtUInt16> : TIntegerWriter<uint16_t> {};
template <> struct TWriterOf<dtInt32> : TIntegerWriter<int32_t> {};
template <> struct TWriterOf<dtUInt32> : TIntegerWriter<uint32_t> {};
template <> struct TWriterOf<dtInt64> : TIntegerWriter<int64_t> {};
template <> struct TWriterOf<dtUInt64> : TIntegerWriter<uint64_t> {};
template <> struct TWriterOf<dtSingle> : TFloatWriter<float> {};
template <> struct TWriterOf<dtFloat> : TFloatWriter<double> {};
template <> struct TWriterOf<dtExtended> : TFloatWriter<long double> {};
template <> struct TWriterOf<dtBCD> : TBCDWriter {};
template <> struct TWriterOf<dtFMTBCD> : TFMTBCDWriter {};
template <> struct TWriterOf<dtBoolean> : TBooleanWriter {};
template <> struct TWriterOf<dtVariant> : TVariantWriter {};
template <> struct TWriterOf<dtString> : TTextWriter<dtString> {};
template <> struct TWriterOf<dtExtString> : TTextWriter<dtExtString> {};
template <> struct TWriterOf<dtWideString> : TTextWriter<dtWideString> {};
template <> struct TWriterOf<dtExtWideString> : TTextWriter<dtExtWideString> {};
template <> struct TWriterOf<dtMemo> : TMemoWriter<dtMemo> {};
template <> struct TWriterOf<dtWideMemo> : TMemoWriter<dtWideMemo> {};
template <> struct TWriterOf<dtBytes> : TByteWriter<dtBytes> {};
template <> struct TWriterOf<dtVarBytes> : TByteWriter<dtVarBytes> {};
template <> struct TWriterOf<dtExtBytes> : TByteWriter<dtExtBytes> {};
template <> struct TWriterOf<dtExtVarBytes> : TByteWriter<dtExtVarBytes> {};
template <> struct TWriterOf<dtBlob> : TByteWriter<dtBlob> {};
template <> struct TWriterOf<dtDate> : TDateWriter {};
template <> struct TWriterOf<dtTime> : TTimeWriter {};
template <> struct TWriterOf<dtDateTime> : TDateTimeWriter {};
template <> struct TWriterOf<dtSQLTimeStamp> : TTimeStampWriter<dtSQLTimeStamp> {};
template <> struct TWriterOf<dtSQLTimeStampOffset> : TTimeStampWriter<dtSQLTimeStampOffset> {};

// The converter of reader R into destination code To.
template <class R, uint16_t To>
TConvertStatus ConvertValue(TConvertInfo& info) {
  return TWriterOf<To>::template Write<R>(info);
}

// ---- routine tables ----

template <uint16_t... Codes>
struct TCodes {};

namespace convert_detail {

template <uint16_t X, class List>
struct TWithout;
template <uint16_t X>
struct TWithout<X, TCodes<>> {
  using Type = TCodes<>;
};
template <uint16_t X, uint16_t Head, uint16_t... Tail>
struct TWithout<X, TCodes<Head, Tail...>> {
  template <uint16_t... Rest>
  static TCodes<Head, Rest...> Prepend(TCodes<Rest...>);
  using Rest = typename TWithout<X, TCodes<Tail...>>::Type;
  using Type = std::conditional_t<X == Head, Rest, decltype(Prepend(Rest{}))>;
};

}  // namespace convert_detail

// List without the codes X...
template <class List, uint16_t... X>
struct TCodesWithout {
  using Type = List;
};
template <class List, uint16_t X, uint16_t... More>
struct TCodesWithout<List, X, More...> {
  using Type = typename TCodesWithout<typename convert_detail::TWithout<X, List>::Type, More...>::Type;
};
template <class List, uint16_t... X>
using TWithoutCodes = typename TCodesWithout<List, X...>::Type;

// dtFloat and dtCurrency destinations share one routine.
constexpr uint16_t RoutineDestOf(uint16_t to) { return to == dtCurrency ? dtFloat : to; }

// The entries (From, To) for every To of the list, read by R.
template <class R, uint16_t From, uint16_t... To>
constexpr std::array<TConverterRoutine, sizeof...(To)> FamilyRoutines(TCodes<To...>) {
  return {TConverterRoutine{From, To, &ConvertValue<R, RoutineDestOf(To)>}...};
}

template <size_t... N>
constexpr std::array<TConverterRoutine, (N + ... + 0)> JoinRoutines(const std::array<TConverterRoutine, N>&... parts) {
  std::array<TConverterRoutine, (N + ... + 0)> all{};
  size_t k = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + k), k += N), ...);
  return all;
}

// Every destination of the numeric sources: the forward pairs, then the
// four types they are written into only in reverse.
using TNumberDestinations =
    TCodes<dtBoolean, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64, dtSingle, dtFloat,
           dtCurrency, dtExtended, dtBCD, dtFMTBCD, dtString, dtExtString, dtWideString, dtExtWideString, dtBytes,
           dtVarBytes, dtExtVarBytes, dtVariant, dtExtBytes, dtBlob, dtMemo, dtWideMemo>;

// The text, memo and byte destinations every source family has.
using TTextAndByteDestinations = TCodes<dtString, dtExtString, dtWideString, dtExtWideString, dtBytes, dtVarBytes,
                                        dtExtVarBytes, dtExtBytes, dtBlob, dtMemo, dtWideMemo>;

}  // namespace kx

// The converters of the two decimal sources, dtBCD and dtFMTBCD.
#include "typemap/ConvertFamilies.h"
#include "typemap/ConvertTemplates.h"

namespace kx {

namespace {

// Supplies the source side of the conversions from the two decimal types. Each source struct loads
// its value from info.Source and hands it on in an intermediate form (whole number, float, scaled
// or packed decimal, truth value, text, raw bytes), paired with a status where the step can lose
// something. FamilyRoutines combines these steps with the number destinations, and the joined
// table is handed out as a span. The structs hold no state; text is built in the caller's scratch.
TByteImage DecimalImage(const TConvertInfo& info, int32_t size) {
  TByteImage image;
  std::memcpy(image.Bytes, info.Source, static_cast<size_t>(size));
  image.Size = size;
  return image;
}

// dtBCD: the value times 10000 in 64 bits.  A lost fraction is reported
// before the whole part's range.
struct TBCDSource {
  static int64_t Value(const TConvertInfo& info) { return LoadValue<int64_t>(info.Source); }
  // The remainder keeps the value's sign, so the test is against 0: -2500 (-0.25) leaves -2500 and
  // counts as a lost fraction.
  static TConvertStatus FractionStatus(int64_t value) { return value % 10000 != 0 ? csFractionTruncated : csSuccess; }

  template <typename D>
  static TWholeValue<int64_t> Whole(const TConvertInfo& info) {
    const int64_t value = Value(info);
    // Division cuts toward zero: -15000 gives -1 with csFractionTruncated.
    return {value / 10000, FractionStatus(value)};
  }
  // Divided in double precision, then narrowed or widened.
  template <typename F>
  static TFloatValue<F> Float(const TConvertInfo& info) {
    return {static_cast<F>(static_cast<double>(Value(info)) / 10000.0)};
  }
  static TScaledValue Scaled(const TConvertInfo& info) { return {Value(info)}; }
  static TPackedValue Packed(const TConvertInfo& info) { return {TDataConverters::ScaledToBcd(Value(info))}; }
  static TTruthValue Truth(const TConvertInfo& info) {
    const int64_t value = Value(info);
    // Only the whole part decides: 5000 (0.5) is false with csFractionTruncated.
    return {value / 10000 != 0, FractionStatus(value)};
  }
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    // A scaled value beyond 2^53 may be rounded in the double, still with csSuccess.
    value = TVariant(static_cast<double>(Value(info)) / 10000.0);
    return csSuccess;
  }
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t) {
    TDataConverters::FormatBCD(Value(info), scratch.Short);
    // The view points into scratch, which must outlive the returned value.
    return {scratch.Short.View(), csSuccess, TTextRule::Number};
  }
  static TByteImage Image(const TConvertInfo& info) { return DecimalImage(info, sizeof(int64_t)); }
};

// dtFMTBCD: the packed decimal record as it is held.
struct TFMTBCDSource {
  static TBcd Value(const TConvertInfo& info) { return LoadValue<TBcd>(info.Source); }

  template <typename D>
  static auto Whole(const TConvertInfo& info) {
    // Unsigned 64-bit needs its own reader: the signed one would clamp whole parts above
    // INT64_MAX.
    if constexpr (std::is_same_v<D, uint64_t>) {
      TWholeValue<uint64_t> whole;
      whole.Status = TDataConverters::FMTBCDToUInt64(Value(info), whole.Value);
      return whole;
    } else {
      TWholeValue<int64_t> whole;
      whole.Status = TDataConverters::FMTBCDToInt64(Value(info), whole.Value);
      return whole;
    }
  }
  template <typename F>
  static TFloatValue<F> Float(const TConvertInfo& info) {
    return {PackedDecimalToFloat<F>(Value(info))};
  }
  static TScaledValue Scaled(const TConvertInfo& info) {
    return TDataConverters::FMTBCDToScaled(Value(info), info.IgnoreConvertErrors);
  }
  static TPackedValue Packed(const TConvertInfo& info) { return {Value(info)}; }
  // Any whole part, however long, other than 0 is true.
  static TTruthValue Truth(const TConvertInfo& info) {
    const TBcd value = Value(info);
    // The cap keeps the loop within the digits a record can hold. 12.50 held as four digits with
    // scale 2 leaves two whole digits; 0.25 held as two leaves none, so the loop is skipped and
    // the result is false.
    const int n = std::min<int>(value.DigitCount, TBcd::kMaxDigits), wholeDigits = n - value.Scale();
    bool nonZero = false;
    for (int i = 0; i < wholeDigits && !nonZero; ++i) nonZero = value.Digit(i) != 0;
    return {nonZero, BcdIsWhole(value) ? csSuccess : csFractionTruncated};
  }
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    value = TVariant(PackedDecimalToFloat<double>(Value(info)));
    return csSuccess;
  }
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t) {
    TDataConverters::FormatFMTBCD(Value(info), scratch.Short);
    return {scratch.Short.View(), csSuccess, TTextRule::Number};
  }
  // The image covers the full record, not just the digits in use.
  static TByteImage Image(const TConvertInfo& info) { return DecimalImage(info, sizeof(TBcd)); }
};

constexpr auto kDecimalSourceRoutines = JoinRoutines(FamilyRoutines<TBCDSource, dtBCD>(TNumberDestinations{}),
                                                     FamilyRoutines<TFMTBCDSource, dtFMTBCD>(TNumberDestinations{}));

}  // namespace

// The table is a compile-time constant with static storage, so the span stays valid for the whole
// run.
std::span<const TConverterRoutine> DecimalSourceRoutines() { return kDecimalSourceRoutines; }

}  // namespace kx

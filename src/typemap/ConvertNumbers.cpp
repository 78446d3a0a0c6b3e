// The converters of the integer, floating, currency and boolean sources.
#include <utility>

#include "typemap/ConvertFamilies.h"
#include "typemap/ConvertTemplates.h"

namespace kx {

namespace {

// The largest whole number a dtBCD value holds.
constexpr int64_t kMaxBCDWholePart = 922337203685477;

// The caller keeps size within the 34 bytes of TByteImage; the callers here pass at most 10. Bytes
// past Size stay uninitialised, so a consumer may read only the first Size of them.
TByteImage SourceImage(const TConvertInfo& info, int32_t size) {
  TByteImage image;
  std::memcpy(image.Bytes, info.Source, static_cast<size_t>(size));
  image.Size = size;
  return image;
}

// dtInt8 .. dtUInt64: every value converts exactly except into narrower
// integers, dtSingle (nearest), and dtBCD beyond +-922337203685477.
template <typename T>
struct TIntegerSource {
  using TWide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;

  static T Value(const TConvertInfo& info) { return LoadValue<T>(info.Source); }

  // D plays no part: the value is widened within its own signedness, and the writer's Narrow
  // checks it against D. An unsigned 2^64 - 1 therefore reaches that check as itself, not as -1.
  template <typename D>
  static TWholeValue<TWide> Whole(const TConvertInfo& info) {
    return {Value(info)};
  }
  template <typename F>
  static TFloatValue<F> Float(const TConvertInfo& info) {
    // Rounding is not reported: an integer of 16777217 read for dtSingle gives 16777216 with
    // csSuccess.
    return {static_cast<F>(Value(info))};
  }
  static TScaledValue Scaled(const TConvertInfo& info) {
    const T value = Value(info);
    TScaledValue scaled;
    // The cmp_ functions compare by mathematical value. With T = uint64_t a plain < would turn the
    // negative bound into a huge unsigned number, and a value of 5 would count as below it.
    if (std::cmp_greater(value, kMaxBCDWholePart)) {
      scaled.Status = csValueOutOfRange;
      scaled.Value = kMaxBCDWholePart * 10000;
    } else if (std::cmp_less(value, -kMaxBCDWholePart)) {
      scaled.Status = csValueOutOfRange;
      scaled.Value = -kMaxBCDWholePart * 10000;
    } else {
      // Scaled values count ten-thousandths, so 12 becomes 120000. The bounds above keep the
      // product inside int64_t: 922337203685477 gives 9223372036854770000, while one more would
      // overflow.
      scaled.Value = static_cast<int64_t>(value) * 10000;
    }
    return scaled;
  }
  static TPackedValue Packed(const TConvertInfo& info) { return {TDataConverters::IntegerToBcd(Value(info))}; }
  static TTruthValue Truth(const TConvertInfo& info) { return {Value(info) != 0}; }
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    value = TVariant(Value(info));
    return csSuccess;
  }
  // The limit is ignored and the number is rendered in full. Under the Rendered rule a string
  // destination too short for 12345 reports csValueOverflow, not csStringTruncated.
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t) {
    TDataConverters::IntegerToText(Value(info), scratch.Short);
    return {scratch.Short.View(), csSuccess, TTextRule::Rendered};
  }
  // The same text written at `to` (room for kTextMax characters); its
  // length.  "-9223372036854775808" and 2^64 - 1 take 20.
  static constexpr int32_t kTextMax = TDataConverters::kIntegerTextRoom;
  // With kTextMax this satisfies TDirectTextSource, so a dtString destination with enough room is
  // written without a scratch. The writer adds the closing zero at the returned length.
  static int32_t TextInto(const TConvertInfo& info, char* to) { return TDataConverters::IntegerTextInto(Value(info), to); }
  static TByteImage Image(const TConvertInfo& info) { return SourceImage(info, sizeof(T)); }
};

// dtSingle, dtFloat (dtCurrency but for dtBCD) and dtExtended.
template <typename F>
struct TFloatSource {
  // An extended value occupies 10 bytes in the record, fewer than sizeof(long double), so a plain
  // LoadValue would read past it.
  static F Value(const TConvertInfo& info) {
    if constexpr (std::is_same_v<F, long double>)
      return LoadExtended(info.Source);
    else
      return LoadValue<F>(info.Source);
  }

  // Only dtUInt64 needs its own form, because values from 2^63 up do not fit int64_t. Every other
  // D goes through int64_t and is narrowed by the writer, where a failed status from here wins
  // over the range status.
  template <typename D>
  static auto Whole(const TConvertInfo& info) {
    if constexpr (std::is_same_v<D, uint64_t>) {
      TWholeValue<uint64_t> whole;
      whole.Status = TDataConverters::FloatToUInt64(Value(info), whole.Value);
      return whole;
    } else {
      TWholeValue<int64_t> whole;
      whole.Status = TDataConverters::FloatToInt64(Value(info), whole.Value);
      return whole;
    }
  }
  template <typename G>
  static TFloatValue<G> Float(const TConvertInfo& info) {
    const F value = Value(info);
    if constexpr (std::is_same_v<G, float> && !std::is_same_v<F, float>) {
      // The bounds are 3.4e38 itself, not the largest single.
      constexpr F kBound = std::is_same_v<F, long double> ? F(3.4e38L) : F(3.4e38);
      // Infinities are caught here and become +-3.4e38 with csValueOutOfRange. Not-a-number fails
      // both comparisons and goes on to NarrowFloat, which keeps it.
      if (value < -kBound || value > kBound)
        return {static_cast<float>(value < 0 ? -3.4e38 : 3.4e38), csValueOutOfRange};
    }
    // An extended value beyond the range of double becomes an infinity with csSuccess, as only
    // single destinations have a bound check.
    return {NarrowFloat<G>(value)};
  }
  static TScaledValue Scaled(const TConvertInfo& info) { return TDataConverters::FloatToScaled(Value(info), false); }
  static TPackedValue Packed(const TConvertInfo& info) {
    TPackedValue packed;
    if (!FloatToPackedDecimal(Value(info), packed.Value)) {
      // With errors ignored the writer still stores this value, so a failed conversion leaves zero
      // in the destination along with its status.
      packed.Value = TDataConverters::ZeroBcd();
      packed.Status = csValueOutOfRange;
    }
    return packed;
  }
  // Not-a-number compares unequal to zero: true.
  static TTruthValue Truth(const TConvertInfo& info) { return {Value(info) != 0}; }
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    value = TVariant(NarrowFloat<double>(Value(info)));
    return csSuccess;
  }
  // Rendering gets no length limit; the Number rule makes the writer check the finished text
  // against DestLen instead.
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t) {
    if constexpr (std::is_same_v<F, float>)
      TDataConverters::SingleToText(Value(info), scratch.Short, INT32_MAX);
    else if constexpr (std::is_same_v<F, double>)
      TDataConverters::DoubleToText(Value(info), scratch.Short, INT32_MAX);
    else
      TDataConverters::ExtendedToText(Value(info), scratch.Short, INT32_MAX);
    return {scratch.Short.View(), csSuccess, TTextRule::Number};
  }
  static TByteImage Image(const TConvertInfo& info) {
    // The image is the 10 stored bytes, without the padding that sizeof(long double) would
    // include.
    return SourceImage(info, std::is_same_v<F, long double> ? static_cast<int32_t>(kExtendedSize) : sizeof(F));
  }
};

// dtCurrency into dtBCD: binary noise below the fourth decimal passes.
struct TCurrencySource : TFloatSource<double> {
  // This hides the base's Scaled by name. ConvertValue calls R::Scaled statically, so the reader
  // named in the routine table decides which one runs.
  static TScaledValue Scaled(const TConvertInfo& info) { return TDataConverters::FloatToScaled(Value(info), true); }
};

// dtBoolean: 1 or 0 for numbers and bytes, "True" or "False" for text.
struct TBooleanSource {
  static bool Value(const TConvertInfo& info) { return LoadValue<int16_t>(info.Source) != 0; }

  template <typename D>
  static TWholeValue<int64_t> Whole(const TConvertInfo& info) {
    // One int64_t form serves every D, since 0 and 1 fit each integer type and the writer's range
    // check cannot fail.
    return {Value(info) ? 1 : 0};
  }
  template <typename F>
  static TFloatValue<F> Float(const TConvertInfo& info) {
    return {Value(info) ? F(1) : F(0)};
  }
  // 10000 is 1.0000 in ten-thousandths.
  static TScaledValue Scaled(const TConvertInfo& info) { return {Value(info) ? 10000 : 0}; }
  static TPackedValue Packed(const TConvertInfo& info) { return {TDataConverters::IntegerToBcd(Value(info) ? 1 : 0)}; }
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    value = TVariant(Value(info));
    return csSuccess;
  }
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t) {
    TDataConverters::BooleanToText(Value(info) ? -1 : 0, scratch.Short);
    return {scratch.Short.View(), csSuccess, TTextRule::Rendered};
  }
  // The image is built from the truth value, not copied from the source: a stored -1 (FF FF) gives
  // the bytes 01 00.
  static TByteImage Image(const TConvertInfo& info) { return ImageOf<int16_t>(Value(info) ? 1 : 0); }
};

// dtFloat to dtCurrency and back: the same 8 bytes.
TConvertStatus CopyEightBytes(TConvertInfo& info) {
  // The bits move unchanged, with no range or scale check, and memcpy copes with unaligned record
  // buffers.
  std::memcpy(info.Dest, info.Source, 8);
  return csSuccess;
}

// Drops the source's own code from the list, so a family has no routine from a type to itself.
template <class R, uint16_t From>
constexpr auto NumberSourceFamily() {
  return FamilyRoutines<R, From>(TWithoutCodes<TNumberDestinations, From>{});
}

// Each pair must appear once. The dtFloat and dtCurrency families leave out the pairs between
// them, and dtCurrency also dtBCD, because the three entries at the end supply those. A code put
// back into a list needs its entry there removed.
constexpr auto kNumberSourceRoutines = JoinRoutines(
    NumberSourceFamily<TIntegerSource<int8_t>, dtInt8>(), NumberSourceFamily<TIntegerSource<uint8_t>, dtUInt8>(),
    NumberSourceFamily<TIntegerSource<int16_t>, dtInt16>(), NumberSourceFamily<TIntegerSource<uint16_t>, dtUInt16>(),
    NumberSourceFamily<TIntegerSource<int32_t>, dtInt32>(), NumberSourceFamily<TIntegerSource<uint32_t>, dtUInt32>(),
    NumberSourceFamily<TIntegerSource<int64_t>, dtInt64>(), NumberSourceFamily<TIntegerSource<uint64_t>, dtUInt64>(),
    NumberSourceFamily<TBooleanSource, dtBoolean>(), NumberSourceFamily<TFloatSource<float>, dtSingle>(),
    NumberSourceFamily<TFloatSource<long double>, dtExtended>(),
    FamilyRoutines<TFloatSource<double>, dtFloat>(TWithoutCodes<TNumberDestinations, dtFloat, dtCurrency>{}),
    FamilyRoutines<TFloatSource<double>, dtCurrency>(TWithoutCodes<TNumberDestinations, dtFloat, dtCurrency, dtBCD>{}),
    std::array<TConverterRoutine, 3>{{{dtFloat, dtCurrency, &CopyEightBytes},
                                      {dtCurrency, dtFloat, &CopyEightBytes},
                                      {dtCurrency, dtBCD, &ConvertValue<TCurrencySource, dtBCD>}}});

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const TConverterRoutine> NumberSourceRoutines() { return kNumberSourceRoutines; }

}  // namespace kx

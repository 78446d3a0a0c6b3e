// The converters of the date, time, date-time and time-stamp sources.
#include "core/CoreUtils.h"
#include "typemap/ConvertFamilies.h"
#include "typemap/ConvertTemplates.h"

namespace kx {

namespace {

// Copies the stored bytes without any check, so an invalid date reaches a byte destination
// unchanged. The size must fit image.Bytes.
TByteImage DateImage(const TConvertInfo& info, int32_t size) {
  TByteImage image;
  std::memcpy(image.Bytes, info.Source, static_cast<size_t>(size));
  image.Size = size;
  return image;
}

// Format of a text form: a rule's format longer than the destination is
// fitted to it first.
class TFittedFormat {
 public:
  // The view points either at the caller's format or at FTrimmed, so the caller's text and this
  // object must both outlive its use.
  TFittedFormat(std::string_view format, int32_t limit) : FView(format) {
    if (static_cast<int64_t>(format.size()) > limit) {
      FTrimmed = TDataConverters::TrimTimeFormat(format, limit);
      FView = FTrimmed;
    }
  }
  std::string_view View() const { return FView; }

 private:
  // Owns the shortened text; stays empty when the format fits.
  std::string FTrimmed;
  std::string_view FView;
};

// Fills the record even when the status is an error: the sources put a valid day into the parts by
// then, so a caller that ignores errors has a value to store.
TConvertStatus RecordOfParts(const TDateParts& parts, TSQLTimeStamp& record) {
  TDataConverters::DateToSQLTimeStamp(parts.Parts, record);
  return parts.Status;
}

// dtDate: a day number, valid above 0.
struct TDateSource {
  static int32_t Value(const TConvertInfo& info) { return LoadValue<int32_t>(info.Source); }

  // The day is replaced by DateDelta on failure, which keeps Record from raising where Variant,
  // working on the raw day, does raise.
  static TDateParts DateValue(const TConvertInfo& info) {
    const int32_t day = Value(info);
    if (day > 0) return {{0, day}};
    return {{0, DateDelta}, 0, csInvalidDateTimeValue};
  }
  static TConvertStatus Record(const TConvertInfo& info, TSQLTimeStamp& record) {
    return RecordOfParts(DateValue(info), record);
  }
  // A day of 0 or less raises EConvertError.
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    value = TVariant::FromDate(TimeStampToDateTime({0, Value(info)}));
    return csSuccess;
  }
  // The format is fitted to limit before rendering. For an invalid day DateToText leaves the text
  // empty, and its status is passed on.
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t limit) {
    const TFittedFormat format(info.Format, limit);
    const TConvertStatus status = TDataConverters::DateToText(Value(info), scratch.Long, format.View());
    return {scratch.Long, status, TTextRule::Rendered};
  }
  static TByteImage Image(const TConvertInfo& info) { return DateImage(info, sizeof(int32_t)); }
};

// dtTime: milliseconds since midnight, valid from 0, on 1899-12-30.
struct TTimeSource {
  static int32_t Value(const TConvertInfo& info) { return LoadValue<int32_t>(info.Source); }

  static TDateParts DateValue(const TConvertInfo& info) {
    const int32_t time = Value(info);
    // Midnight, 0, is a valid time, whereas day 0 is not a valid date.
    if (time >= 0) return {{time, DateDelta}};
    return {{0, DateDelta}, 0, csInvalidDateTimeValue};
  }
  static TConvertStatus Record(const TConvertInfo& info, TSQLTimeStamp& record) {
    return RecordOfParts(DateValue(info), record);
  }
  // A negative time raises EConvertError.
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    // DateDelta is day 0 of a date-time, so the variant holds just the fraction of the day:
    // 43200000 gives 0.5.
    value = TVariant::FromDate(TimeStampToDateTime({Value(info), DateDelta}));
    return csSuccess;
  }
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t limit) {
    const TFittedFormat format(info.Format, limit);
    const TConvertStatus status = TDataConverters::TimeToText(Value(info), scratch.Long, format.View());
    return {scratch.Long, status, TTextRule::Rendered};
  }
  static TByteImage Image(const TConvertInfo& info) { return DateImage(info, sizeof(int32_t)); }
};

// dtDateTime: milliseconds since the start of day 1, split and repaired.
// A day part of 0 makes the record, the variant and the text raise
// EConvertError.
struct TDateTimeSource {
  static double Value(const TConvertInfo& info) { return LoadValue<double>(info.Source); }

  static TDateParts DateValue(const TConvertInfo& info) {
    TDateParts parts;
    // CheckDateTime fills the parts on every path, so they can be used whatever the status.
    parts.Status = TDataConverters::CheckDateTime(Value(info), parts.Parts);
    return parts;
  }
  static TConvertStatus Record(const TConvertInfo& info, TSQLTimeStamp& record) {
    return RecordOfParts(DateValue(info), record);
  }
  // Works on the repaired parts and returns their status, unlike the variants of dtDate and
  // dtTime: a not-a-number value becomes 1899-12-30 with csInvalidDateTimeValue.
  static TConvertStatus Variant(const TConvertInfo& info, TVariant& value) {
    const TDateParts parts = DateValue(info);
    value = TVariant::FromDate(TimeStampToDateTime(parts.Parts));
    return parts.Status;
  }
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t limit) {
    const TFittedFormat format(info.Format, limit);
    // Takes the raw value, not the repaired parts, because DateTimeToText makes the same check and
    // empties the text when it fails.
    const TConvertStatus status = TDataConverters::DateTimeToText(Value(info), scratch.Long, format.View());
    return {scratch.Long, status, TTextRule::Rendered};
  }
  static TByteImage Image(const TConvertInfo& info) { return DateImage(info, sizeof(double)); }
};

// dtSQLTimeStamp: rendered as it is; validated for everything else.
struct TTimeStampSource {
  static TSQLTimeStamp Value(const TConvertInfo& info) { return LoadValue<TSQLTimeStamp>(info.Source); }

  static TDateParts DateValue(const TConvertInfo& info) {
    const TSQLTimeStamp value = Value(info);
    TDateParts parts;
    parts.Status = TDataConverters::SQLTimeStampToTimeStamp(value, parts.Parts);
    // The parts hold whole milliseconds; what they cannot hold is handed on separately: Fractions
    // 123456 leaves 456. After an error the parts are a substitute, so no remainder goes with
    // them.
    if (parts.Status == csSuccess) parts.SubMilliseconds = value.Fractions % 1000;
    return parts;
  }
  // The validated copy (for dtSQLTimeStampOffset).
  static TConvertStatus Record(const TConvertInfo& info, TSQLTimeStamp& record) {
    // A refused value leaves 1899-12-30 00:00:00 in record along with the error status.
    return TDataConverters::ValidateSQLTimeStamp(Value(info), record);
  }
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t limit) {
    const TFittedFormat format(info.Format, limit);
    // SourceScale sets how many fraction digits are shown. The settings come from the conversion
    // itself, so info.FormatSettings must point to some; the status is success because nothing is
    // validated here.
    TDataConverters::SQLTimeStampToText(Value(info), info.SourceScale, scratch.Long, format.View(),
                                        *info.FormatSettings);
    return {scratch.Long, csSuccess, TTextRule::Rendered};
  }
  static TByteImage Image(const TConvertInfo& info) { return DateImage(info, sizeof(TSQLTimeStamp)); }
};

// dtSQLTimeStampOffset: rendered with its own offset; moved to the local
// zone for everything else.
struct TTimeStampOffsetSource {
  static TSQLTimeStampOffset Value(const TConvertInfo& info) { return LoadValue<TSQLTimeStampOffset>(info.Source); }

  static TDateParts DateValue(const TConvertInfo& info) {
    const TSQLTimeStampOffset value = Value(info);
    TDateParts parts;
    parts.Status = TDataConverters::SQLTimeStampOffsetToTimeStamp(value, parts.Parts);
    // Taken from the value before its move to the local zone, which shifts by whole minutes and so
    // leaves the fraction alone.
    if (parts.Status == csSuccess) parts.SubMilliseconds = value.Fractions % 1000;
    return parts;
  }
  // The local record of the repaired copy (for dtSQLTimeStamp).
  static TConvertStatus Record(const TConvertInfo& info, TSQLTimeStamp& record) {
    TSQLTimeStampOffset copy;
    const TConvertStatus status = TDataConverters::ValidateSQLTimeStampOffset(Value(info), copy);
    // Runs after a failed check too: the copy is repaired by then, so the move gets valid fields
    // and the status still reports the error.
    TDataConverters::SQLTimeStampOffsetToLocal(copy, record);
    return status;
  }
  static TTextValue Text(const TConvertInfo& info, TTextScratch& scratch, int32_t limit) {
    const TFittedFormat format(info.Format, limit);
    // The offset is printed beside the unshifted wall clock, so the text names the same moment
    // without a move to the local zone.
    TDataConverters::SQLTimeStampOffsetToText(Value(info), info.SourceScale, scratch.Long, format.View());
    return {scratch.Long, csSuccess, TTextRule::Rendered};
  }
  static TByteImage Image(const TConvertInfo& info) { return DateImage(info, sizeof(TSQLTimeStampOffset)); }
};

// Joins two groups for one source type: the date-like destinations given by the caller and the
// text and byte destinations shared by the sources here.
template <class R, uint16_t From, class Dates>
constexpr auto DateSourceFamily(Dates dates) {
  return JoinRoutines(FamilyRoutines<R, From>(dates), FamilyRoutines<R, From>(TTextAndByteDestinations{}));
}

// The lists decide which methods a source needs: the two time-stamp sources have no dtVariant
// entry and therefore no Variant. No list names its own source type, and dtDate and dtTime do not
// convert into each other here.
constexpr auto kDateSourceRoutines = JoinRoutines(
    DateSourceFamily<TDateSource, dtDate>(TCodes<dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset, dtVariant>{}),
    DateSourceFamily<TTimeSource, dtTime>(TCodes<dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset, dtVariant>{}),
    DateSourceFamily<TDateTimeSource, dtDateTime>(
        TCodes<dtDate, dtTime, dtSQLTimeStamp, dtSQLTimeStampOffset, dtVariant>{}),
    DateSourceFamily<TTimeStampSource, dtSQLTimeStamp>(TCodes<dtDate, dtTime, dtDateTime, dtSQLTimeStampOffset>{}),
    DateSourceFamily<TTimeStampOffsetSource, dtSQLTimeStampOffset>(TCodes<dtDate, dtTime, dtDateTime, dtSQLTimeStamp>{}));

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run.
std::span<const TConverterRoutine> DateSourceRoutines() { return kDateSourceRoutines; }

}  // namespace kx

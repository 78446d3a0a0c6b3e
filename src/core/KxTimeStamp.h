// SQL time-stamp records and the two variant kinds that carry them.
//
// TSQLTimeStamp is a wall-clock date and time with the second's fraction in
// milliseconds; TSQLTimeStampOffset adds the offset from UTC at which that
// wall clock is read (10:00 at +02:00 is 08:00 UTC).  The all-zero record is
// the blank value (a database NULL); routines that fail set their output to
// it.  Record buffers of the data model store both records by value, so
// their layouts are fixed (below).
//
// The offset is kept as an hour that carries the sign of the whole offset
// and a minute of 0-59; an offset of less than one hour therefore has hour 0
// and is read as negative (-00:30) by the UTC conversions.
//
// The variant kinds register during start-up (RegisterSQLTimeStampVariant-
// Types) and are read-only afterwards; each variant of them owns one holder.
// All routines are reentrant.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxFormat.h"
#include "core/KxPersistent.h"
#include "core/KxVariant.h"

namespace kx {

// Layout, 16 bytes: six unsigned 16-bit fields (6 x 2 = 12) then Fractions,
// unsigned 32-bit at offset 12.
struct TSQLTimeStamp {
  uint16_t Year;
  uint16_t Month;   // 1-12
  uint16_t Day;     // 1-31
  uint16_t Hour;    // 0-23
  uint16_t Minute;  // 0-59
  uint16_t Second;  // 0-59
  uint32_t Fractions;  // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// Layout, 20 bytes: the 16 bytes of TSQLTimeStamp, then the signed 16-bit
// zone hour (offset 16) and zone minute (offset 18).
struct TSQLTimeStampOffset {
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Minute;
  uint16_t Second;
  uint32_t Fractions;
  int16_t TimeZoneHour;    // carries the sign of the offset
  int16_t TimeZoneMinute;  // 0-59
};
static_assert(sizeof(TSQLTimeStampOffset) == 20);

inline constexpr TSQLTimeStamp NullSQLTimeStamp{};
inline constexpr TSQLTimeStampOffset NullSQLTimeStampOffset{};

// ---- tests and comparison ----

bool IsSQLTimeStampBlank(const TSQLTimeStamp& ts);
bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& ts);
// -1, 0 or 1, field by field from Year to Fractions.
int CompareSQLTimeStamps(const TSQLTimeStamp& a, const TSQLTimeStamp& b);
// Both moved to UTC, then compared field by field; the sign of the first
// difference counts (a - b).
int64_t CompareSQLTimeStampOffsets(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b);

// ---- conversions ----

// The UTC date and time of the record (unchanged when the offset is 0).
TSQLTimeStamp SQLTimeStampOffsetToUTC(const TSQLTimeStampOffset& ts);
// Reads the record's date and time as UTC; the wall clock at its offset.
TSQLTimeStamp SQLTimeStampOffsetFromUTC(const TSQLTimeStampOffset& ts);
// The decoded date and time, milliseconds in Fractions.
TSQLTimeStamp SQLTimeStampFromDateTime(double dateTime);
// 0 for a blank record; an impossible date or time raises the date
// library's EConvertError.  Only the low 16 bits of Fractions count.
double SQLTimeStampAsDateTime(const TSQLTimeStamp& ts);
// The same for the wall clock of the record; the offset is ignored.
double SQLTimeStampOffsetAsDateTime(const TSQLTimeStampOffset& ts);
// The decoded value at the process's local offset.
TSQLTimeStampOffset SQLTimeStampOffsetFromDateTime(double dateTime);
TSQLTimeStampOffset SQLTimeStampOffsetFromDateTimeAndZone(double dateTime, int16_t zoneHour,
                                                          int16_t zoneMinute);

// ---- validity ----

// For decoded records: the month, day, hour, minute and second in range
// (Fractions not tested); the offset from -12:00 to +14:00.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts);
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
// The checks of the variant holders: a blank date or a blank time passes;
// anything out of range raises EConvertError "Invalid SQL date/time values".
void CheckSQLTimeStamp(const TSQLTimeStamp& ts);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// ---- text ----

// Parses a date-time text with the process's settings; the fraction of the
// second is read from the text with at least `digits` digits (".5" with 3
// digits is 500; longer runs keep all their digits).  An empty text gives
// false and leaves ts alone; other failures give false and the blank record.
// A fraction run too long for 32 bits raises EConvertError.
bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts, int digits = 3);
// The same with the given settings (an empty text is a plain failure).
bool TryStrToSQLTimeStampFmt(std::string_view text, TSQLTimeStamp& ts,
                             const TFormatSettings& settings, int digits = 3);
// TryStrToSQLTimeStamp; failure raises EConvertError
// "Could not parse SQL TimeStamp string".
TSQLTimeStamp ParseSQLTimeStamp(std::string_view text, int digits = 3);
// The digits after the seconds of a date-time text, padded on the right to
// `digits`; 0 when the text has none.  The settings supply only the time
// separator.
uint32_t ParseSQLTimeStampFractions(std::string_view text, const TFormatSettings& settings,
                                    int digits);
// "date time [blank] sign hh:mm": the zone after the first blank that
// follows the time; without it the offset is 0.  A zone that is no time of
// day raises EConvertError.  Failures as TryStrToSQLTimeStamp.
bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts, int digits = 3);
// TryStrToSQLTimeStampOffset; failure raises EConvertError
// "Could not parse SQL TimeStamp Offset string".
TSQLTimeStampOffset ParseSQLTimeStampOffset(std::string_view text, int digits = 3);
// Formats the record with a date-time format text (y, m, d, h, n, s, z,
// t, c, am/pm, a/p, ampm, aaa, aaaa, quoted text, / and :); an empty format
// is "c".
std::string FormatSQLTimeStamp(std::string_view format, const TSQLTimeStamp& ts,
                               const TFormatSettings& settings = FormatSettings());

// ---- variants ----

// Holds the record of one time-stamp variant; the value is checked.
class TSQLTimeStampData : public TPersistent {
 public:
  explicit TSQLTimeStampData(const TSQLTimeStamp& value);
  TSQLTimeStampData(const TSQLTimeStampData& other);
  KX_DECLARE_CLASS(TSQLTimeStampData, TPersistent)

  const TSQLTimeStamp& DateTime() const { return FDateTime; }

 private:
  TSQLTimeStamp FDateTime;
};

class TSQLTimeStampOffsetData : public TPersistent {
 public:
  // Parsed with 3 fraction digits; failure raises EConvertError.
  explicit TSQLTimeStampOffsetData(std::string_view text);
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value);
  TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& other);
  KX_DECLARE_CLASS(TSQLTimeStampOffsetData, TPersistent)

  const TSQLTimeStampOffset& DateTime() const { return FDateTime; }

 private:
  TSQLTimeStampOffset FDateTime;
};

// The variant kinds.  Copies make new holders through the checking
// constructors; Compare orders two variants of the same kind and raises
// EVariantError for any other pair.  No text form and no casts are defined.
class TSQLTimeStampVariantType final : public TCustomVariantType {
 public:
  void Clear(TVariant& v) const override;
  void Copy(TVariant& dest, const TVariant& source, bool indirect) const override;
  int Compare(const TVariant& left, const TVariant& right) const override;
  static const TSQLTimeStampData& GetInstance(const TVariant& v);
};

class TSQLTimeStampOffsetVariantType final : public TCustomVariantType {
 public:
  void Clear(TVariant& v) const override;
  void Copy(TVariant& dest, const TVariant& source, bool indirect) const override;
  int Compare(const TVariant& left, const TVariant& right) const override;
  static const TSQLTimeStampOffsetData& GetInstance(const TVariant& v);
};

// Start-up and shut-down steps: register / free both kinds, time stamp first.
void RegisterSQLTimeStampVariantTypes();
void UnregisterSQLTimeStampVariantTypes();

// The registered codes (varEmpty before start-up).
uint16_t SQLTimeStampVariantCode();
uint16_t SQLTimeStampOffsetVariantCode();

// v becomes a variant holding ts; a record that fails CheckSQLTimeStamp
// raises and leaves v empty.
void SetSQLTimeStampVariant(TVariant& v, const TSQLTimeStamp& ts);
TVariant MakeSQLTimeStampVariant(const TSQLTimeStamp& ts);
TVariant MakeNullSQLTimeStampVariant();
bool IsSQLTimeStampVariant(const TVariant& v);
// Empty or null: the blank record; double or date: its decoded value; a
// time-stamp variant: its record; anything else raises EVariantError
// "Invalid variant type cast".
TSQLTimeStamp VariantToSQLTimeStamp(const TVariant& v);

void SetSQLTimeStampOffsetVariant(TVariant& v, const TSQLTimeStampOffset& ts);
TVariant MakeSQLTimeStampOffsetVariant(const TSQLTimeStampOffset& ts);
TVariant MakeNullSQLTimeStampOffsetVariant();
bool IsSQLTimeStampOffsetVariant(const TVariant& v);
// As VariantToSQLTimeStamp, and text variants are parsed.
TSQLTimeStampOffset VariantToSQLTimeStampOffset(const TVariant& v);
// The variant's text parsed by ParseSQLTimeStampOffset with 3 digits.
TSQLTimeStampOffset TextVariantToSQLTimeStampOffset(const TVariant& v);

}  // namespace kx

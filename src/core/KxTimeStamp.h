// SQL time-stamp records and the two variant kinds that carry them.
//
// TSQLTimeStamp is a wall-clock date and time with the second's fraction in
// microseconds (0-999,999: what the database and Python carry; a record with
// more is invalid); TSQLTimeStampOffset adds the offset from UTC at which that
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
// All routines are reentrant.  Number text is written and read by our own
// code, whatever the C library's locale.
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
  uint32_t Fractions;  // microseconds, 0-999,999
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

// Fractions holds this many decimal digits of the second (microseconds).
inline constexpr int SQLTimeStampFractionDigits = 6;
inline constexpr uint32_t SQLTimeStampMaxFractions = 999999;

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
// The decoded date and time; the value's milliseconds x 1000 in Fractions.
TSQLTimeStamp SQLTimeStampFromDateTime(double dateTime);
// 0 for a blank record.  Fractions counts as its whole milliseconds
// (Fractions / 1000: 999,999 us stays in its second).  An impossible date or
// time, Fractions above 999,999 included, raises the date library's
// EConvertError.
double SQLTimeStampAsDateTime(const TSQLTimeStamp& ts);
// The same for the wall clock of the record; the offset is ignored.
double SQLTimeStampOffsetAsDateTime(const TSQLTimeStampOffset& ts);
// The decoded value at the process's local offset.
TSQLTimeStampOffset SQLTimeStampOffsetFromDateTime(double dateTime);
TSQLTimeStampOffset SQLTimeStampOffsetFromDateTimeAndZone(double dateTime, int16_t zoneHour,
                                                          int16_t zoneMinute);

// ---- validity ----

// For decoded records: the month, day, hour, minute, second and Fractions
// in range; the offset from -12:00 to +14:00.
bool IsValidSQLTimeStamp(const TSQLTimeStamp& ts);
bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& ts);
// The checks of the variant holders: a blank date or a blank time passes;
// anything out of range (Fractions above 999,999 always) raises
// EConvertError "Invalid SQL date/time values".
void CheckSQLTimeStamp(const TSQLTimeStamp& ts);
void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& ts);

// ---- text ----

// Parses a date-time text with the process's settings; the fraction of the
// second is read from the text as six digits (".5" is 500,000 us, ".1234567"
// is 123,456: padded with zeros, cut after the sixth).  An empty text gives
// false and leaves ts alone; other failures give false and the blank record.
bool TryStrToSQLTimeStamp(std::string_view text, TSQLTimeStamp& ts);
// The same with the given settings (an empty text is a plain failure).
bool TryStrToSQLTimeStampFmt(std::string_view text, TSQLTimeStamp& ts,
                             const TFormatSettings& settings);
// TryStrToSQLTimeStamp; failure raises EConvertError
// "Could not parse SQL TimeStamp string".
TSQLTimeStamp ParseSQLTimeStamp(std::string_view text);
// The digits after the seconds of a date-time text read as `digits` digits
// (1-9; padded with zeros on the right, cut after the last); 0 when the text
// has none.  The settings supply only the time separator.
uint32_t ParseSQLTimeStampFractions(std::string_view text, const TFormatSettings& settings,
                                    int digits = SQLTimeStampFractionDigits);
// "date time [blank] sign hh:mm": the zone after the first blank that
// follows the time; without it the offset is 0.  A zone that is no time of
// day raises EConvertError.  Fractions and failures as TryStrToSQLTimeStamp.
bool TryStrToSQLTimeStampOffset(std::string_view text, TSQLTimeStampOffset& ts);
// TryStrToSQLTimeStampOffset; failure raises EConvertError
// "Could not parse SQL TimeStamp Offset string".
TSQLTimeStampOffset ParseSQLTimeStampOffset(std::string_view text);
// Formats the record with a date-time format text (y, m, d, h, n, s, z,
// t, c, am/pm, a/p, ampm, aaa, aaaa, quoted text, / and :); an empty format
// is "c".  A run of n z (at most 7 count) prints the first n digits of the
// six-digit Fractions ("zzz" of 5,000 us is "005"), zeros after the sixth.
// Multi-byte characters of the default code page are copied whole.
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
  // ParseSQLTimeStampOffset; failure raises EConvertError.
  explicit TSQLTimeStampOffsetData(std::string_view text);
  explicit TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value);
  TSQLTimeStampOffsetData(const TSQLTimeStampOffsetData& other);
  KX_DECLARE_CLASS(TSQLTimeStampOffsetData, TPersistent)

  const TSQLTimeStampOffset& DateTime() const { return FDateTime; }

 private:
  TSQLTimeStampOffset FDateTime;
};

// The variant kinds.  Copies make new holders through the checking
// constructors, except that an indirect copy of a by-reference source
// (varByRef | the kind's code, pointing at a holder it does not own) copies
// the reference unchanged, as for the built-in kinds.  Compare orders two
// variants of the same kind and raises EVariantError for any other pair.
// No text form and no casts are defined.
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
// The variant's text parsed by ParseSQLTimeStampOffset.
TSQLTimeStampOffset TextVariantToSQLTimeStampOffset(const TVariant& v);

// ---- multi-byte text indexes ----
//
// Characters of 8-bit text in the process's default code page: a lead byte
// of that code page (KxCodePage's IsLeadByte: 932, 936, 949, 950, GB18030,
// EUC and UTF-8 have them) starts a character of as many bytes as its valid
// sequence takes (two to four); any other byte, or a lead byte
// whose sequence is invalid or cut by the end of the text, is one
// character.  Indexes are 1-based, counts signed 32-bit.

// Walks s from its start over at most maxChars characters; charCount is the
// number passed (fewer when s ends first), byteCount the bytes they take.
void MbcsCountChars(std::string_view s, int32_t maxChars, int32_t& charCount,
                    int32_t& byteCount);
// The byte index at which character charIndex starts; 0 when s has no such
// character.
int32_t MbcsCharToByteIndex(std::string_view s, int32_t charIndex);
// The index of the character that byte byteIndex belongs to (characters up to
// and including it); 0 when byteIndex is outside s.
int32_t MbcsByteToCharIndex(std::string_view s, int32_t byteIndex);
// The characters that start in the first maxBytes bytes (cut to the length
// of s); 0 for maxBytes <= 0.
int32_t MbcsByteToCharLength(std::string_view s, int32_t maxBytes);
// The bytes taken by the first maxChars characters (all of s when it has
// fewer); 0 for maxChars <= 0.
int32_t MbcsCharToByteLength(std::string_view s, int32_t maxChars);

}  // namespace kx

/*
 * Turns date-time values into text and text into date-time values under an Oracle format model
 * such as "DD-MON-YYYY HH24:MI". Both directions walk the model from left to right and take, at
 * each position, a quoted literal, a separator or the longest element found in one shared table.
 * TPrinter appends to its output as it goes. TReader only collects fields during the walk and
 * settles defaults, conflicts and the time zone at the end, so a day of year may stand before its
 * year. Day names, month names and the decimal mark come from FormatSettings, and failures are
 * thrown as exceptions.
 */
#include "oracle/call/OraDateFormat.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

// What an element means, apart from how it is spelled. Spellings that differ only in dots or digit
// count share a kind and are told apart by Param.
enum class TElement : uint8_t {
  Era,           // AD, BC; Param 1: A.D., B.C.
  Meridian,      // AM, PM; Param 1: A.M., P.M.
  Century,       // CC
  DayOfYear,     // DDD
  Day,           // DD
  ShortDayName,  // DY
  DayName,       // DAY
  DayOfWeek,     // D
  FillMode,      // FM
  FormatExact,   // FX
  Fraction,      // FF, FF1 .. FF9 (Param: the digit, 0 for none)
  Hour24,        // HH24
  Hour12,        // HH12, HH
  IsoYear,       // IYYY .. I (Param: digits)
  IsoWeek,       // IW
  Week,          // WW
  JulianDay,     // J
  Minute,        // MI
  Month,         // MM
  MonthName,     // MONTH
  ShortMonthName,  // MON
  Quarter,       // Q
  RomanMonth,    // RM
  RoundYear,     // RRRR, RR (Param: digits printed)
  SignedYear,    // SYYYY
  SecondOfDay,   // SSSSS
  Second,        // SS
  ZoneHour,      // TZH
  ZoneMinute,    // TZM
  ZoneRegion,    // TZR
  ZoneAbbreviation,  // TZD
  WeekOfMonth,   // W
  DecimalMark,   // X
  YearComma,     // Y,YYY
  Year,          // YYYY .. Y (Param: digits)
  InvalidElement,  // any other run of these letters: ORA-01821
};

// One spelling of an element. Text must be upper case, since it is compared with an upper-cased
// copy of the model.
struct TElementDef {
  std::string_view Text;
  TElement Kind;
  int8_t Param;
  bool Parsed;  // recognised when reading text
};

// The order of the entries carries no meaning, because MatchElement takes the longest match and no
// two entries have the same text. With SSSSS left out of reading, a model holding it splits into
// SS, SS and a lone S, and that S is an InvalidElement.
constexpr TElementDef kElements[] = {
    {"AD", TElement::Era, 0, true},
    {"BC", TElement::Era, 0, true},
    {"A.D.", TElement::Era, 1, true},
    {"B.C.", TElement::Era, 1, true},
    {"AM", TElement::Meridian, 0, true},
    {"PM", TElement::Meridian, 0, true},
    {"A.M.", TElement::Meridian, 1, true},
    {"P.M.", TElement::Meridian, 1, true},
    {"CC", TElement::Century, 0, true},
    {"DDD", TElement::DayOfYear, 0, true},
    {"DD", TElement::Day, 0, true},
    {"DY", TElement::ShortDayName, 0, true},
    {"DAY", TElement::DayName, 0, true},
    {"D", TElement::DayOfWeek, 0, true},
    {"FM", TElement::FillMode, 0, true},
    {"FX", TElement::FormatExact, 0, true},
    {"FF", TElement::Fraction, 0, true},
    {"FF1", TElement::Fraction, 1, true},
    {"FF2", TElement::Fraction, 2, true},
    {"FF3", TElement::Fraction, 3, true},
    {"FF4", TElement::Fraction, 4, true},
    {"FF5", TElement::Fraction, 5, true},
    {"FF6", TElement::Fraction, 6, true},
    {"FF7", TElement::Fraction, 7, true},
    {"FF8", TElement::Fraction, 8, true},
    {"FF9", TElement::Fraction, 9, true},
    {"HH24", TElement::Hour24, 0, true},
    {"HH12", TElement::Hour12, 0, true},
    {"HH", TElement::Hour12, 0, true},
    {"IYYY", TElement::IsoYear, 4, true},
    {"IYY", TElement::IsoYear, 3, true},
    {"IY", TElement::IsoYear, 2, true},
    {"I", TElement::IsoYear, 1, true},
    {"IW", TElement::IsoWeek, 0, true},
    {"WW", TElement::Week, 0, true},
    {"J", TElement::JulianDay, 0, true},
    {"MI", TElement::Minute, 0, true},
    {"MM", TElement::Month, 0, true},
    {"MONTH", TElement::MonthName, 0, true},
    {"MON", TElement::ShortMonthName, 0, true},
    {"Q", TElement::Quarter, 0, true},
    {"RM", TElement::RomanMonth, 0, true},
    {"RRRR", TElement::RoundYear, 4, true},
    {"RR", TElement::RoundYear, 2, true},
    {"SYYYY", TElement::SignedYear, 0, true},
    {"SSSSS", TElement::SecondOfDay, 0, false},
    {"SS", TElement::Second, 0, true},
    {"TZH", TElement::ZoneHour, 0, true},
    {"TZM", TElement::ZoneMinute, 0, true},
    {"TZR", TElement::ZoneRegion, 0, true},
    {"TZD", TElement::ZoneAbbreviation, 0, true},
    {"W", TElement::WeekOfMonth, 0, true},
    {"X", TElement::DecimalMark, 0, true},
    {"Y,YYY", TElement::YearComma, 0, false},
    {"YYYY", TElement::Year, 4, true},
    {"YYY", TElement::Year, 3, true},
    {"YY", TElement::Year, 2, true},
    {"Y", TElement::Year, 1, true},
    // Letters that start elements but make none here.
    {"A", TElement::InvalidElement, 0, true},
    {"B", TElement::InvalidElement, 0, true},
    {"C", TElement::InvalidElement, 0, true},
    {"F", TElement::InvalidElement, 0, true},
    {"H", TElement::InvalidElement, 0, true},
    {"M", TElement::InvalidElement, 0, true},
    {"P", TElement::InvalidElement, 0, true},
    {"R", TElement::InvalidElement, 0, true},
    {"S", TElement::InvalidElement, 0, true},
    {"T", TElement::InvalidElement, 0, true},
};

// One set serves the model and the text. Printing copies the model's separator, while reading lets
// any separator stand for any other, so "YYYY-MM-DD" also reads "2024/05/06". Other punctuation
// has to stand inside double quotes.
constexpr std::string_view kSeparators = " -+/,.;:'";
// Indexed by month - 1. The longest entry, "VIII", has four letters, which is the limit the reader
// passes to NameWord for RM.
constexpr std::array<std::string_view, 12> kRomanMonths = {"I", "II",  "III", "IV", "V",  "VI",
                                                           "VII", "VIII", "IX", "X", "XI", "XII"};

constexpr const char* SOra01818 = "ORA-01818 'HH24' precludes use of meridian indicator";
constexpr const char* SOra01819 = "ORA-01819 signed year precludes use of BC/AD";
constexpr const char* SOra01833 = "ORA-01833 month conflicts with Julian date";
constexpr const char* SOra01834 = "ORA-01834 day of month conflicts with Julian date";
constexpr const char* SOra01835 = "ORA-01835 day of week conflicts with Julian date";
constexpr const char* SOra01839 = "ORA-01839 date not valid for month specified";
constexpr const char* SOra01840 = "ORA-01840 input value not long enough for date format";
constexpr const char* SOra01843 = "ORA-01843 not a valid month";
constexpr const char* SOra01846 = "ORA-01846 not a valid day of the week";
constexpr const char* SOra01847 = "ORA-01847 day of month must be between 1 and last day of month";
constexpr const char* SOra01848 =
    "ORA-01848 day of year must be between 1 and 365 (366 for leap year)";
constexpr const char* SOra01849 = "ORA-01849 hour must be between 1 and 12";
constexpr const char* SOra01855 = "ORA-01855 AM/A.M. or PM/P.M. required";
constexpr const char* SOra01856 = "ORA-01856 BC/B.C. or AD/A.D. required";
constexpr const char* SOra01861 = "ORA-01861 literal does not match format string";

// These helpers fold ASCII letters only and ignore the C locale, so the bytes of multi-byte UTF-8
// characters pass through unchanged.
bool IsSeparator(char c) { return kSeparators.find(c) != std::string_view::npos; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The copy has the same length as the source, which lets one position index both the original
// model and its upper-cased copy.
std::string UpperCopy(std::string_view s) {
  std::string result(s);
  for (char& c : result) c = ToUpper(c);
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  return true;
}

// The longest element at `pos` of the upper-cased model; null when none
// starts there.  `reading` leaves out the elements that only print.
const TElementDef* MatchElement(std::string_view upper, size_t pos, bool reading) {
  const TElementDef* best = nullptr;
  std::string_view rest = upper.substr(pos);
  // Length decides, so "DDD" wins over "DD" and "MONTH" over "MON". A run is cut greedily from the
  // left: "DDDD" is DDD followed by D.
  for (const TElementDef& e : kElements)
    if ((e.Parsed || !reading) && rest.starts_with(e.Text) &&
        (!best || e.Text.size() > best->Text.size()))
      best = &e;
  return best;
}

// The end of a double-quoted literal starting at `pos` (the index of its
// closing quote, or the model's end when there is none).
size_t LiteralEnd(std::string_view format, size_t pos) {
  // Callers continue at the result + 1, which is one past the end of the model when the closing
  // quote is absent; their loops therefore test with "<".
  size_t end = format.find('"', pos + 1);
  return end == std::string_view::npos ? format.size() : end;
}

// ---- printing ----

class TPrinter {
 public:
  // A printer serves one value and one Print call, since Print moves the output away. The parts go
  // through CheckDateTimeParts before anything is derived from them: the month later indexes the
  // name tables as Month - 1 and so has to lie in 1 to 12.
  TPrinter(const TOCIDateTime& value, int fractionDigits)
      : FValue(value), FParts(value.GetLocalParts()), FFractionDigits(fractionDigits) {
    CheckDateTimeParts(FParts);
    FDayNumber = DayNumberOf(FParts.Year, FParts.Month, FParts.Day);
  }

  std::string Print(std::string_view format) {
    // Elements are matched in the upper-cased copy, but literals and the `written` text come from
    // the original, whose letter case decides the case of the printed words.
    std::string upper = UpperCopy(format);
    size_t pos = 0;
    while (pos < format.size()) {
      char c = format[pos];
      if (c == '"') {
        size_t end = LiteralEnd(format, pos);
        FOut.append(format.substr(pos + 1, end - pos - 1));
        pos = end + 1;
        continue;
      }
      if (IsSeparator(c)) {
        FOut += c;
        ++pos;
        continue;
      }
      const TElementDef* e = MatchElement(upper, pos, false);
      if (!e || e->Kind == TElement::InvalidElement) throw Exception(SOra01821);
      PrintElement(*e, format.substr(pos, e->Text.size()));
      pos += e->Text.size();
    }
    return std::move(FOut);
  }

 private:
  // Zero-padded to `width`; without the padding in fill mode when `fm`.
  void Number(int64_t value, int width, bool fm = true) {
    // The sign is written ahead of the padding and does not count towards `width`. Digits are
    // gathered from the last to the first and then appended in reverse; the do-while makes zero
    // give one digit.
    if (value < 0) {
      FOut += '-';
      value = -value;
    }
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (!(fm && FFillMode))
      for (int i = n; i < width; ++i) FOut += '0';
    while (n > 0) FOut += digits[--n];
  }

  // AD/BC, AM/PM: lower case when the element starts with a lower letter.
  void Word(std::string_view word, std::string_view written) {
    // The word follows the value, not the model's spelling, so only the letter case is taken from
    // `written`: at 15:00 "am" prints "pm".
    bool lower = IsLower(written[0]);
    for (char c : word) FOut += lower ? ToLower(c) : c;
  }

  // Names: the first letter follows the element's first letter, the others
  // are lower case when either of its first two letters is.
  void Name(std::string_view name, std::string_view written, bool pad) {
    // For Monday, "DAY" gives MONDAY, "Day" gives Monday and "day" gives monday. Padding fills to
    // nine bytes, the length of "September" and "Wednesday", unless fill mode is on.
    bool lowerFirst = IsLower(written[0]);
    bool lowerRest = lowerFirst || (written.size() > 1 && IsLower(written[1]));
    for (size_t i = 0; i < name.size(); ++i) {
      bool lower = i == 0 ? lowerFirst : lowerRest;
      FOut += lower ? ToLower(name[i]) : ToUpper(name[i]);
    }
    if (pad && !FFillMode)
      for (size_t i = name.size(); i < 9; ++i) FOut += ' ';
  }

  int ZoneMinutes() {
    // The offset is looked up only when a zone element asks for it, and then kept for the other
    // zone elements of the same model.
    if (!FZoneKnown) {
      FZoneMinutes = FValue.GetTimeZoneOrLocalMinutes();
      FZoneKnown = true;
    }
    return FZoneMinutes;
  }

  void ZoneSign() {
    // The sign comes from the whole offset and not from its hour part, because an offset of -30
    // minutes has the hour 0 and must still print as "-00:30".
    int m = ZoneMinutes();
    FOut += m < 0 ? '-' : '+';
  }

  void PrintElement(const TElementDef& e, std::string_view written) {
    const TOCIDateTimeParts& p = FParts;
    const TFormatSettings& settings = FormatSettings();
    // Years before the era are negative. Apart from SYYYY, the calendar-year elements print the
    // absolute value and leave it to AD or BC to show the era.
    int absYear = std::abs(p.Year);
    switch (e.Kind) {
      case TElement::Era:
        Word(p.Year < 0 ? (e.Param ? "B.C." : "BC") : (e.Param ? "A.D." : "AD"), written);
        break;
      case TElement::Meridian:
        Word(p.Hour < 12 ? (e.Param ? "A.M." : "AM") : (e.Param ? "P.M." : "PM"), written);
        break;
      case TElement::Century:
        // A century ends with its hundredth year: 2000 gives 20 and 2001 gives 21.
        Number((absYear - 1) / 100 + 1, 2);
        break;
      case TElement::DayOfYear:
        // Counted from 1 January as day 1, so 1 February gives 032.
        Number(FDayNumber - DayNumberOf(p.Year, 1, 1) + 1, 3);
        break;
      case TElement::Day:
        Number(p.Day, 2);
        break;
      case TElement::ShortDayName:
        Name(settings.ShortDayNames[DayOfWeekOf(FDayNumber) - 1], written, false);
        break;
      case TElement::DayName:
        Name(settings.LongDayNames[DayOfWeekOf(FDayNumber) - 1], written, true);
        break;
      case TElement::DayOfWeek:
        Number(DayOfWeekOf(FDayNumber), 1, false);
        break;
      case TElement::FillMode:
        // Each FM flips the mode for the elements after it, so a second FM brings the padding
        // back.
        FFillMode = !FFillMode;
        break;
      case TElement::FormatExact:
      case TElement::ZoneAbbreviation:
        break;
      case TElement::Fraction: {
        // FF without a digit takes the caller's count, limited to 0 to 9. The nanoseconds are
        // spread over nine digits and cut, not rounded: 129999999 with FF2 prints "12".
        int digits = e.Param ? e.Param : FFractionDigits;
        digits = digits < 0 ? 0 : digits > 9 ? 9 : digits;
        char nine[9];
        uint32_t ns = p.Nanoseconds;
        for (int i = 8; i >= 0; --i, ns /= 10) nine[i] = static_cast<char>('0' + ns % 10);
        FOut.append(nine, static_cast<size_t>(digits));
        break;
      }
      case TElement::Hour24:
        Number(p.Hour, 2);
        break;
      case TElement::Hour12:
        // Maps 0 to 12, 12 to 12 and 13 to 1, so midnight and noon both print as 12.
        Number((p.Hour + 11) % 12 + 1, 2);
        break;
      case TElement::IsoYear:
      case TElement::IsoWeek: {
        // The ISO year can differ from the calendar year near New Year: 30 December 2024 lies in
        // week 1 of 2025. IYYY should therefore be paired with IW and not with MM or DD.
        int isoYear;
        int week = IsoWeekOf(FDayNumber, isoYear);
        if (e.Kind == TElement::IsoWeek)
          Number(week, 2);
        else
          YearDigits(std::abs(isoYear), e.Param);
        break;
      }
      case TElement::Week:
        // Weeks are counted in sevens from 1 January whatever its weekday: days 1 to 7 are week 1
        // and day 8 starts week 2.
        Number((FDayNumber - DayNumberOf(p.Year, 1, 1)) / 7 + 1, 2);
        break;
      case TElement::JulianDay:
        Number(JulianDayOf(FDayNumber), 7);
        break;
      case TElement::Minute:
        Number(p.Minute, 2);
        break;
      case TElement::Month:
        Number(p.Month, 2);
        break;
      case TElement::MonthName:
        Name(settings.LongMonthNames[static_cast<size_t>(p.Month - 1)], written, true);
        break;
      case TElement::ShortMonthName:
        Name(settings.ShortMonthNames[static_cast<size_t>(p.Month - 1)], written, false);
        break;
      case TElement::Quarter:
        Number((p.Month - 1) / 3 + 1, 1, false);
        break;
      case TElement::RomanMonth:
        Name(kRomanMonths[static_cast<size_t>(p.Month - 1)], written, false);
        break;
      case TElement::RoundYear:
        YearDigits(absYear, e.Param);
        break;
      case TElement::SignedYear:
        // The blank holds the place of the sign and stays in fill mode too. When reading, SYYYY
        // accepts that blank as a sign position.
        FOut += p.Year < 0 ? '-' : ' ';
        Number(absYear, 4);
        break;
      case TElement::SecondOfDay:
        Number(p.Hour * 3600 + p.Minute * 60 + p.Second, 5);
        break;
      case TElement::Second:
        Number(p.Second, 2);
        break;
      case TElement::ZoneHour:
        ZoneSign();
        // Division and remainder both truncate towards zero, so -330 minutes splits into -5 and
        // -30; ZoneSign has written the sign already, and the absolute values give "-05" here and
        // "30" for TZM.
        Number(std::abs(ZoneMinutes() / 60), 2);
        break;
      case TElement::ZoneMinute:
        Number(std::abs(ZoneMinutes() % 60), 2);
        break;
      case TElement::ZoneRegion:
        ZoneSign();
        // TZR prints the numeric offset, such as "+05:30", and keeps both digits of each part even
        // in fill mode.
        Number(std::abs(ZoneMinutes() / 60), 2, false);
        FOut += ':';
        Number(std::abs(ZoneMinutes() % 60), 2, false);
        break;
      case TElement::WeekOfMonth:
        Number((p.Day - 1) / 7 + 1, 1, false);
        break;
      case TElement::DecimalMark:
        FOut += settings.DecimalSeparator;
        break;
      case TElement::YearComma:
        // The group after the comma needs its three digits in fill mode as well, or 2005 would
        // print as "2,5" instead of "2,005".
        Number(absYear / 1000, 1, false);
        FOut += ',';
        Number(absYear % 1000, 3, false);
        break;
      case TElement::Year:
        YearDigits(absYear, e.Param);
        break;
      case TElement::InvalidElement:
        throw Exception(SOra01821);
    }
  }

  // The last `digits` digits of a year; one digit ignores fill mode alike.
  void YearDigits(int year, int digits) {
    // For 2005, four digits give 2005, three give 005 and two give 05. Fill mode drops the leading
    // zeros, so YY then prints "5".
    static constexpr int kModulus[] = {1, 10, 100, 1000};
    Number(digits >= 4 ? year : year % kModulus[digits], digits);
  }

  // Held by reference: the value must outlive the printer, because the zone is asked for during
  // Print.
  const TOCIDateTime& FValue;
  TOCIDateTimeParts FParts;
  int FFractionDigits;
  int64_t FDayNumber = 0;
  bool FFillMode = false;
  bool FZoneKnown = false;
  int FZoneMinutes = 0;
  std::string FOut;
};

// ---- reading ----

enum class THourMode : uint8_t { None, Hour12, Hour24 };
// None means that no indicator was read. An hour read with HH12 is then kept as it stands.
enum class TMeridian : uint8_t { None, AM, PM };
enum class TEra : uint8_t { None, AD, BC };
// NotAsked means that the model had no X so far, and FF reads its digits directly. Missing means
// that X found no mark, and FF then reads nothing.
enum class TDecimalMark : uint8_t { NotAsked, Found, Missing };

// Reads one text under one model. `value` supplies only the descriptor type and the precision and
// is not changed. Text and model are both upper-cased, so names, indicators and quoted literals
// match without regard to ASCII case.
class TReader {
 public:
  TReader(const TOCIDateTime& value, std::string_view text, int currentYear, int currentMonth)
      : FValue(value), FText(UpperCopy(text)), FCurrentYear(currentYear), FCurrentMonth(currentMonth) {}

  // The value read, as a new TOCIDateTime of the same type.
  TOCIDateTime Read(std::string_view format) {
    std::string upper = UpperCopy(format);
    size_t pos = 0;
    while (pos < upper.size()) {
      char c = upper[pos];
      if (c == '"') {
        size_t end = LiteralEnd(upper, pos);
        Literal(std::string_view(upper).substr(pos + 1, end - pos - 1));
        pos = end + 1;
        continue;
      }
      if (IsSeparator(c)) {
        // One call skips a whole run in the text but only one character of the model. A text
        // without separators passes too: "20240506" reads under "YYYY-MM-DD".
        SkipSeparators();
        ++pos;
        continue;
      }
      const TElementDef* e = MatchElement(upper, pos, true);
      if (!e || e->Kind == TElement::InvalidElement) throw Exception(SOra01821);
      size_t next = pos + e->Text.size();
      // Has to be set before ReadElement, as NameWord uses it to decide whether a separator ends a
      // name.
      FStopAtSeparator = next >= upper.size() || IsSeparator(upper[next]);
      ReadElement(*e);
      pos = next;
    }
    // Once the model is used up, only blanks may remain in the text; other separators count as
    // surplus input as well.
    for (size_t i = FPos; i < FText.size(); ++i)
      if (FText[i] != ' ') throw Exception(SOra01830);
    return Finish();
  }

 private:
  // Past the end this gives a blank, so a test for ' ' also covers text that has run out. Code
  // that must tell the two apart compares the position with the size.
  char At(size_t i) const { return i < FText.size() ? FText[i] : ' '; }

  void Literal(std::string_view literal) {
    for (char c : literal) {
      // A text that ends early satisfies the rest of the literal.
      if (FPos >= FText.size()) return;
      if (FText[FPos] != c) throw Exception(SOra01861);
      ++FPos;
    }
  }

  // A model's run of separators reads as several SkipSeparators, the first
  // skipping the text's whole run; the sign stays with the text position
  // where that run ended, so the separators that skip nothing keep it and an
  // element that reads text drops it.
  void SkipSeparators() {
    size_t start = FPos;
    bool minus = false;
    while (FPos < FText.size() && IsSeparator(FText[FPos])) minus = FText[FPos++] == '-';
    // Recorded only when something was skipped. An unconditional store would let the second
    // separator of a model's run erase the sign found by the first.
    if (FPos != start) {
      FSeparatorMinus = minus;
      FSeparatorEnd = FPos;
    }
  }

  // Whether the separators skipped right before the current position ended
  // with "-".
  bool SeparatorMinus() const { return FSeparatorMinus && FSeparatorEnd == FPos; }

  int Number(int digits, int minimum = 0, int maximum = 0, const char* message = nullptr) {
    return ReadNumber(FText, FPos, digits, minimum, maximum, message);
  }

  // A word of exactly `length` characters (era and meridian indicators).
  std::string_view FixedWord(size_t length) {
    // The position is capped at the size before subtracting, as the unsigned difference would
    // otherwise wrap to a huge count.
    if (FText.size() - std::min(FPos, FText.size()) < length) throw Exception(SOra01840);
    std::string_view word = std::string_view(FText).substr(FPos, length);
    FPos += length;
    return word;
  }

  // A name of up to `length` characters: it stops at the text's end, and at
  // a separator when the model has one after the element.  Fewer than `need`
  // characters left: SOra01840.
  std::string_view NameWord(size_t length, size_t need) {
    if (FText.size() - std::min(FPos, FText.size()) < need) throw Exception(SOra01840);
    size_t start = FPos;
    // A name shorter than `length` needs a separator after its element in the model, or the end of
    // the text. Otherwise the characters that follow are taken as part of the name and the match
    // fails.
    while (FPos < FText.size() && FPos - start < length &&
           !(FStopAtSeparator && IsSeparator(FText[FPos])))
      ++FPos;
    return std::string_view(FText).substr(start, FPos - start);
  }

  // The 1-based index of the name among `names`; `message` when none.
  template <class TNames>
  int MatchName(std::string_view word, const TNames& names, const char* message) {
    // The whole word has to equal the name; an abbreviation of a long name does not match. The
    // first match wins.
    for (size_t i = 0; i < names.size(); ++i)
      if (SameText(word, names[i])) return static_cast<int>(i) + 1;
    throw Exception(message);
  }

  void RequireZoneType() const {
    // Zone elements are accepted only for the type that carries a zone of its own. A
    // local-time-zone value is refused here, although Finish also gives it an offset.
    if (FValue.DescriptorType() != OCI_DTYPE_TIMESTAMP_TZ) throw Exception(SOra01821);
  }

  // TZH: a sign, a blank (no zone), or the hour.  True when an hour was read.
  bool ZoneHour() {
    RequireZoneType();
    // SkipSeparators may have swallowed the sign: with "SS TZH" and "10 -05" the run " -" is gone
    // by now and only its last character tells that the zone is -5. A sign still in the text takes
    // precedence.
    bool negative = SeparatorMinus();
    if (At(FPos) == '-' || At(FPos) == '+') negative = FText[FPos++] == '-';
    if (At(FPos) == ' ') {
      FZoneHour = 0;
      return false;
    }
    int hour = Number(2, 0, 14, SOra01874);
    FZoneHour = negative ? -hour : hour;
    // The range is not symmetric: +14 is accepted, while -13 passes the digit check and is refused
    // here.
    if (FZoneHour < -12) throw Exception(SOra01874);
    // Kept apart from the hour because "-00:30" gives hour 0, which cannot hold a sign; Finish
    // uses the flag to make the minutes negative.
    FZoneNegative = negative;
    FZoneRead = true;
    return true;
  }

  void ZoneMinute() {
    RequireZoneType();
    if (At(FPos) == '-' || At(FPos) == '+') ++FPos;
    // A blank or the end of the text is accepted as zero minutes only if no zone hour was read.
    if (At(FPos) == ' ' && !FZoneRead) {
      FZoneMinute = 0;
      return;
    }
    FZoneMinute = Number(2, 0, 59, SOra01875);
  }

  void ReadElement(const TElementDef& e) {
    const TFormatSettings& settings = FormatSettings();
    switch (e.Kind) {
      case TElement::Era: {
        // A signed year and an era indicator exclude each other in either order; SYYYY makes the
        // opposite check.
        if (FSignedYear) throw Exception(SOra01819);
        std::string_view word = FixedWord(e.Param ? 4 : 2);
        if (word == (e.Param ? "B.C." : "BC"))
          FEra = TEra::BC;
        else if (word == (e.Param ? "A.D." : "AD"))
          FEra = TEra::AD;
        else
          throw Exception(SOra01856);
        break;
      }
      case TElement::Meridian: {
        // HH24 makes the matching check on FMeridian, so the pair is refused whichever comes
        // first. Either indicator is accepted whatever the model spells: "AM" in the model also
        // reads "PM".
        if (FHourMode == THourMode::Hour24) throw Exception(SOra01818);
        std::string_view word = FixedWord(e.Param ? 4 : 2);
        if (word == (e.Param ? "A.M." : "AM"))
          FMeridian = TMeridian::AM;
        else if (word == (e.Param ? "P.M." : "PM"))
          FMeridian = TMeridian::PM;
        else
          throw Exception(SOra01855);
        FHourMode = THourMode::Hour12;
        break;
      }
      // These read nothing, so the text position stays where it is.
      case TElement::Century:
      case TElement::FillMode:
      case TElement::FormatExact:
        break;
      case TElement::DayOfYear:
        FDayOfYear = Number(3, 1, 366, SOra01848);
        break;
      case TElement::Day:
        FDay = Number(2, 1, 31, SOra01847);
        break;
      case TElement::ShortDayName:
        FDayOfWeek = MatchName(NameWord(3, 3), settings.ShortDayNames, SOra01846);
        break;
      case TElement::DayName:
        FDayOfWeek = MatchName(NameWord(9, 1), settings.LongDayNames, SOra01846);
        break;
      case TElement::DayOfWeek:
        FDayOfWeek = Number(1, 1, 7, SOra01846);
        break;
      case TElement::Fraction: {
        if (FDecimalMark == TDecimalMark::Missing) {
          // Without the decimal mark FF reads nothing, and the digit of
          // FFn is left to stand alone in the model.
          if (e.Param) throw Exception(SOra01821);
          break;
        }
        if (FPos >= FText.size()) {
          FNanoseconds = 0;
          break;
        }
        size_t start = FPos;
        uint32_t value = static_cast<uint32_t>(Number(e.Param ? e.Param : 9));
        // Scales what was read to nanoseconds by the number of digits consumed: "12" becomes
        // 120000000, and "012" becomes 12000000.
        for (size_t digits = FPos - start; digits < 9; ++digits) value *= 10;
        FNanoseconds = value;
        break;
      }
      case TElement::Hour24:
        if (FMeridian != TMeridian::None) throw Exception(SOra01818);
        FHour = Number(2, 0, 23, SOra01850);
        FHourMode = THourMode::Hour24;
        break;
      case TElement::Hour12:
        FHour = Number(2, 1, 12, SOra01849);
        FHourMode = THourMode::Hour12;
        break;
      case TElement::IsoYear:
      case TElement::IsoWeek:
      case TElement::Week:
      case TElement::JulianDay:
      case TElement::Quarter:
      case TElement::WeekOfMonth:
      case TElement::SecondOfDay:
      case TElement::YearComma:
      case TElement::InvalidElement:
        throw Exception(SOra01821);
      case TElement::Minute:
        FMinute = Number(2, 0, 59, SOra01851);
        break;
      case TElement::Month:
        FMonth = Number(2, 1, 12, SOra01843);
        break;
      case TElement::MonthName:
        FMonth = MatchName(NameWord(9, 1), settings.LongMonthNames, SOra01843);
        break;
      case TElement::ShortMonthName:
        FMonth = MatchName(NameWord(3, 3), settings.ShortMonthNames, SOra01843);
        break;
      case TElement::RomanMonth:
        FMonth = MatchName(NameWord(4, 1), kRomanMonths, SOra01843);
        break;
      case TElement::RoundYear: {
        // Up to four digits are taken for RR as well as for RRRR, so a full year is accepted by
        // both, and only values below 100 are rounded to a century.
        int v = Number(4);
        FYear = v < 100 ? RoundYear(v) : v;
        break;
      }
      case TElement::SignedYear: {
        if (FEra != TEra::None) throw Exception(SOra01819);
        bool negative = SeparatorMinus();
        // The size test matters because At also reports a blank past the end, and the position
        // must not move beyond the text.
        if (At(FPos) == '-' || At(FPos) == '+' || (At(FPos) == ' ' && FPos < FText.size()))
          negative = FText[FPos++] == '-';
        int v = Number(4);
        FYear = negative ? -v : v;
        if (FYear < -4713) throw Exception(SOra01841);
        FSignedYear = true;
        break;
      }
      case TElement::Second:
        FSecond = Number(2, 0, 59, SOra01852);
        break;
      case TElement::ZoneHour:
        ZoneHour();
        break;
      case TElement::ZoneMinute:
        ZoneMinute();
        break;
      case TElement::ZoneRegion:
        if (!ZoneHour()) {
          FZoneMinute = 0;
          break;
        }
        if (At(FPos) != ':') throw Exception(SOra01821);
        ++FPos;
        ZoneMinute();
        break;
      case TElement::ZoneAbbreviation:
        RequireZoneType();
        break;
      case TElement::DecimalMark: {
        // Skips separators up to the mark, then the mark, then the separators after it. If the
        // mark is absent the run is still used up, and FF learns of it through FDecimalMark.
        char mark = settings.DecimalSeparator;
        while (FPos < FText.size() && IsSeparator(FText[FPos]) && FText[FPos] != mark) ++FPos;
        FDecimalMark = At(FPos) == mark && FPos < FText.size() ? TDecimalMark::Found : TDecimalMark::Missing;
        if (FDecimalMark == TDecimalMark::Found) ++FPos;
        while (FPos < FText.size() && IsSeparator(FText[FPos])) ++FPos;
        break;
      }
      case TElement::Year:
        switch (e.Param) {
          case 4:
            FYear = Number(4);
            break;
          case 3:
            // The missing leading digits come from the current year: in 2024, YYY reads "999" as
            // 2999 and Y reads "5" as 2025.
            FYear = FCurrentYear - FCurrentYear % 1000 + Number(3);
            break;
          case 2: {
            // YY accepts a four-digit year unchanged. Values below 100 stay in the current
            // century, without the rounding that RR does.
            int v = Number(4);
            FYear = v < 100 ? FCurrentYear - FCurrentYear % 100 + v : v;
            break;
          }
          default:
            FYear = FCurrentYear - FCurrentYear % 10 + Number(1);
            break;
        }
        break;
    }
  }

  // A two-digit year in the century that puts it nearest the current
  // year: 00-49 and 50-99 switch centuries at the half.
  int RoundYear(int v) const {
    // In 2024, 49 gives 2049 and 50 gives 1950; in 2050, 49 gives 2149 and 50 gives 2050.
    int century = FCurrentYear / 100;
    bool currentLate = FCurrentYear % 100 >= 50;
    if (v < 50 && currentLate) return (century + 1) * 100 + v;
    if (v >= 50 && !currentLate) return (century - 1) * 100 + v;
    return century * 100 + v;
  }

  // Combines the collected fields. This waits for the end of the model because BC may stand before
  // the year, and the length of a year or month is known only once the year is.
  TOCIDateTime Finish() {
    // An era without a year has no effect: the current year is used as it is.
    int year = FYear.value_or(FCurrentYear);
    if (FYear && FEra == TEra::BC) {
      year = -year;
      // The bound SYYYY has.
      if (year < -4713) throw Exception(SOra01841);
    }
    int month = FMonth.value_or(0), day = FDay.value_or(0);
    if (FDayOfYear) {
      // The element accepted up to 366; only here is the year known. Day 60 is 29 February in 2024
      // and 1 March in 2023, and a month or day that was also read must agree with the result.
      if (*FDayOfYear > DaysInYear(year)) throw Exception(SOra01848);
      int m, d, y;
      DateOfDayNumber(DayNumberOf(year, 1, 1) + *FDayOfYear - 1, y, m, d);
      if (FMonth && *FMonth != m) throw Exception(SOra01833);
      if (FDay && *FDay != d) throw Exception(SOra01834);
      month = m;
      day = d;
    }
    // A missing month is the current one, but a missing day is the first and not today, so "YYYY"
    // alone gives the first day of the current month in that year.
    if (month == 0) month = FCurrentMonth;
    if (day == 0) day = 1;
    if (day > DaysInMonth(year, month)) throw Exception(SOra01839);
    TOCIDateTimeParts local{year, month, day, FHour, FMinute, FSecond, FNanoseconds};
    CheckDateTimeParts(local);
    // The weekday is only checked against the date and never used to find one.
    if (FDayOfWeek && *FDayOfWeek != DayOfWeekOf(DayNumberOf(year, month, day)))
      throw Exception(SOra01835);
    // "12 AM" becomes 0, "12 PM" stays 12 and "1 PM" becomes 13.
    if (FHourMode == THourMode::Hour12) {
      if (FMeridian == TMeridian::PM && local.Hour < 12) local.Hour += 12;
      if (FMeridian == TMeridian::AM && local.Hour == 12) local.Hour = 0;
    }

    TOCIDateTime result(FValue.DescriptorType());
    result.SetPrecision(FValue.Precision());
    // `local` keeps the time as written, while `stored` is shifted below for the two types that
    // take a zone.
    TOCIDateTimeParts stored = local;
    int32_t type = FValue.DescriptorType();
    if (type == OCI_DTYPE_TIMESTAMP_TZ || type == OCI_DTYPE_TIMESTAMP_LTZ) {
      int zoneHour, zoneMinute;
      if (type == OCI_DTYPE_TIMESTAMP_TZ && FZoneRead) {
        zoneHour = FZoneHour;
        // The hour already has its sign, so the minutes must get the same one: "-05:30" gives -5
        // and -30, together -330.
        zoneMinute = FZoneNegative ? -FZoneMinute : FZoneMinute;
      } else {
        // Without a zone in the text, the offset is the one local time has at the date read, not
        // the one in force now.
        int32_t offset = LocalOffsetAtLocal(InstantOf(local));
        zoneHour = offset / 60;
        zoneMinute = offset % 60;
      }
      int32_t offset = zoneHour * 60 + zoneMinute;
      if (offset != 0)
        ShiftDateTime(stored.Year, stored.Month, stored.Day, stored.Hour, stored.Minute, offset,
                      false);
      result.SetTimeZone(zoneHour, zoneMinute);
    }
    result.SetStoredParts(stored);
    return result;
  }

  const TOCIDateTime& FValue;
  std::string FText;
  int FCurrentYear;
  int FCurrentMonth;
  size_t FPos = 0;
  // Valid only while FPos equals FSeparatorEnd; moving on through the text cancels the sign
  // without a reset.
  bool FSeparatorMinus = false;
  size_t FSeparatorEnd = 0;
  bool FStopAtSeparator = false;

  // Empty means not read, which Finish needs to tell defaults from values and to know which fields
  // can conflict.
  std::optional<int> FYear, FMonth, FDay, FDayOfYear, FDayOfWeek;
  int FHour = 0, FMinute = 0, FSecond = 0;
  uint32_t FNanoseconds = 0;
  THourMode FHourMode = THourMode::None;
  TMeridian FMeridian = TMeridian::None;
  TEra FEra = TEra::None;
  bool FSignedYear = false;
  TDecimalMark FDecimalMark = TDecimalMark::NotAsked;
  bool FZoneRead = false;
  bool FZoneNegative = false;
  int FZoneHour = 0, FZoneMinute = 0;
};

}  // namespace

std::string DateTimeToText(const TOCIDateTime& value, std::string_view format, int fractionDigits) {
  return TPrinter(value, fractionDigits).Print(format);
}

void DateTimeFromText(TOCIDateTime& value, std::string_view text, std::string_view format,
                      int currentYear, int currentMonth) {
  // The result is complete before it is assigned, so a text that fails to read throws and leaves
  // `value` unchanged.
  TOCIDateTime result = TReader(value, text, currentYear, currentMonth).Read(format);
  value.Assign(result);
}

std::string TOCIDateTime::ToText(std::string_view format, int fractionDigits) const {
  return DateTimeToText(*this, format, fractionDigits);
}

void TOCIDateTime::FromText(std::string_view text, std::string_view format) {
  // The local clock supplies the year and month that fill in whatever the model leaves out.
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  DateTimeFromText(*this, text, format, local.tm_year + 1900, local.tm_mon + 1);
}

}  // namespace kx

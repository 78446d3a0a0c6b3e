/*
 * Turns date-times held as doubles into HTTP date text and back, and does the arithmetic this
 * needs on days, local offsets and clock ticks. Parsing consumes its text from the left:
 * ParseHttpDateRaw drops the day name, ParseDateAndTime takes date and time, and what is left is
 * the zone, which ParseHttpDateToLocal hands to TimeZoneToOffset. Formatting goes through
 * SplitForHttp, which checks the fields before they index the name table. The one piece of shared
 * state is the local offset, which InitLocalUtcOffset must store before local results mean
 * anything.
 */
#include "core/KxTime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>

#include "core/KxDateTime.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"

namespace kx {

namespace {

// Atomic because threads may read it while it is stored. Relaxed order is enough, as no other data
// is published along with this number.
std::atomic<int32_t> gLocalUtcOffsetSeconds{0};

// Day names (1-7), then month names (8-19), for the HTTP date forms.
constexpr const char* kNames[19] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
                                    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month names for parsing: cell j of a row names month j + 1; rows are
// searched in order.  Accented letters are Latin-1 bytes (\xC9 is E acute,
// \xDB U circumflex).
constexpr const char* kMonthNames[8][12] = {
    {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"},
    {"", "", "", "", "", "JUNE", "JULY", "", "SEPT", "", "", ""},
    {"ENO", "FBRO", "MZO", "AB", "", "", "", "AGTO", "SBRE", "OBRE", "NBRE", "DBRE"},
    {"", "", "MRZ", "", "MAI", "", "", "", "", "OKT", "", "DEZ"},
    {"", "", "MRT", "", "MEI", "", "", "", "", "OKT", "", ""},
    {"", "", "", "", "MAJ", "", "", "AVG", "", "", "", ""},
    {"JANV", "F\xC9V", "MARS", "AVR", "MAI", "JUIN", "JUIL", "AO\xDB", "SEPT", "", "", "D\xC9" "C"},
    {"", "F\xC9VR", "", "", "", "", "JUI", "AO\xDBT", "", "", "", ""},
};

struct TTimeZoneOffsetName {
  const char* Abbreviation;
  const char* Offset;  // sign, two digits of hours, two of minutes
};

// Searched from the first entry: where an abbreviation occurs twice the
// first one wins.
constexpr TTimeZoneOffsetName kTimeZones[] = {
    {"A", "+0100"}, {"ACDT", "+1030"}, {"ACST", "+0930"}, {"ACT", "+0800"}, {"ADT", "-0300"},
    {"AEDT", "+1100"}, {"AEST", "+1000"}, {"AFT", "+0430"}, {"AKDT", "-0800"}, {"AKST", "-0900"},
    {"AMST", "-0300"}, {"AMST", "+0500"}, {"AMT", "-0400"}, {"AMT", "+0400"}, {"ART", "-0300"},
    {"AST", "-0400"}, {"AST", "+0300"}, {"AWDT", "+0900"}, {"AWST", "+0800"}, {"AZOST", "-0100"},
    {"AZT", "+0400"}, {"B", "+0200"}, {"BDT", "+0800"}, {"BIOT", "+0600"}, {"BIT", "-1200"},
    {"BOT", "-0400"}, {"BRT", "-0300"}, {"BST", "+0100"}, {"BST", "+0600"}, {"BTT", "+0600"},
    {"C", "+0300"}, {"CAT", "+0200"}, {"CCT", "+0630"}, {"CDT", "+1030"}, {"CDT", "-0500"},
    {"CEDT", "+0200"}, {"CEST", "+0200"}, {"CET", "+0100"}, {"CHADT", "+1345"}, {"CHAST", "+1245"},
    {"CHOT", "+0800"}, {"ChST", "+1000"}, {"CHUT", "+1000"}, {"CIST", "-0800"}, {"CIT", "+0800"},
    {"CKT", "-1000"}, {"CLST", "-0300"}, {"CLT", "-0400"}, {"COST", "-0400"}, {"COT", "-0500"},
    {"CST", "+1030"}, {"CST", "+0930"}, {"CST", "-0600"}, {"CST", "+0800"}, {"CST", "-0500"},
    {"CT", "+0800"}, {"CVT", "-0100"}, {"CWST", "+0845"}, {"CXT", "+0700"}, {"D", "+0400"},
    {"DAVT", "+0700"}, {"DDUT", "+1000"}, {"DFT", "+0100"}, {"E", "+0500"}, {"EASST", "-0500"},
    {"EAST", "-0600"}, {"EAT", "+0300"}, {"ECT", "-0400"}, {"ECT", "-0500"}, {"EDT", "+1100"},
    {"EDT", "-0400"}, {"EEDT", "+0300"}, {"EEST", "+0300"}, {"EET", "+0200"}, {"EGST", "+0000"},
    {"EGT", "-0100"}, {"EIT", "+0900"}, {"EST", "+1100"}, {"EST", "+1000"}, {"EST", "-0500"},
    {"F", "+0600"}, {"FET", "+0300"}, {"FJT", "+1200"}, {"FKST", "-0300"}, {"FKST", "-0300"},
    {"FKT", "-0400"}, {"FNT", "-0200"}, {"G", "+0700"}, {"GALT", "-0600"}, {"GAMT", "-0900"},
    {"GET", "+0400"}, {"GFT", "-0300"}, {"GILT", "+1200"}, {"GIT", "-0900"}, {"GMT", "+0000"},
    {"GST", "-0200"}, {"GST", "+0400"}, {"GYT", "-0400"}, {"H", "+0800"}, {"HAA", "-0300"},
    {"HAC", "-0500"}, {"HADT", "-0900"}, {"HAE", "-0400"}, {"HAEC", "+0200"}, {"HAP", "-0700"},
    {"HAR", "-0600"}, {"HAST", "-1000"}, {"HAT", "-0230"}, {"HAY", "-0800"}, {"HKT", "+0800"},
    {"HMT", "+0500"}, {"HNA", "-0400"}, {"HNC", "-0600"}, {"HNE", "-0500"}, {"HNP", "-0800"},
    {"HNR", "-0700"}, {"HNT", "-0330"}, {"HNY", "-0900"}, {"HOVT", "+0700"}, {"HST", "-1000"},
    {"I", "+0900"}, {"ICT", "+0700"}, {"IDT", "+0300"}, {"IOT", "+0300"}, {"IRDT", "+0430"},
    {"IRKT", "+0900"}, {"IRST", "+0330"}, {"IST", "+0100"}, {"IST", "+0530"}, {"IST", "+0200"},
    {"JST", "+0900"}, {"K", "+1000"}, {"KGT", "+0600"}, {"KOST", "+1100"}, {"KRAT", "+0700"},
    {"KST", "+0900"}, {"L", "+1100"}, {"LHST", "+1030"}, {"LHST", "+1100"}, {"LINT", "+1400"},
    {"M", "+1200"}, {"MAGT", "+1200"}, {"MART", "-0930"}, {"MAWT", "+0500"}, {"MDT", "-0600"},
    {"MEHSZ", "+0300"}, {"MEST", "+0200"}, {"MESZ", "+0200"}, {"MET", "+0100"}, {"MEZ", "+0100"},
    {"MHT", "+1200"}, {"MIST", "+1100"}, {"MIT", "-0930"}, {"MMT", "+0630"}, {"MSD", "+0400"},
    {"MSK", "+0300"}, {"MST", "-0700"}, {"MST", "+0800"}, {"MST", "+0630"}, {"MUT", "+0400"},
    {"MVT", "+0500"}, {"MYT", "+0800"}, {"N", "-0100"}, {"NCT", "+1100"}, {"NDT", "-0230"},
    {"NFT", "+1130"}, {"NPT", "+0545"}, {"NST", "-0330"}, {"NT", "-0330"}, {"NUT", "-1100"},
    {"NZDT", "+1300"}, {"NZST", "+1200"}, {"O", "-0200"}, {"OMST", "+0700"}, {"ORAT", "+0500"},
    {"P", "-0300"}, {"PDT", "-0700"}, {"PET", "-0500"}, {"PETT", "+1200"}, {"PGT", "+1000"},
    {"PHOT", "+1300"}, {"PKT", "+0500"}, {"PMDT", "-0200"}, {"PMST", "-0300"}, {"PONT", "+1100"},
    {"PST", "-0800"}, {"PST", "+0800"}, {"PYST", "-0300"}, {"PYT", "-0400"}, {"Q", "-0400"},
    {"R", "-0500"}, {"RET", "+0400"}, {"ROTT", "-0300"}, {"S", "-0600"}, {"SAKT", "+1100"},
    {"SAMT", "+0400"}, {"SAST", "+0200"}, {"SBT", "+1100"}, {"SCT", "+0400"}, {"SGT", "+0800"},
    {"SLST", "+0530"}, {"SRT", "-0300"}, {"SST", "-1100"}, {"SST", "+0800"}, {"SYOT", "+0300"},
    {"T", "-0700"}, {"TAHT", "-1000"}, {"THA", "+0700"}, {"TFT", "+0500"}, {"TJT", "+0500"},
    {"TKT", "+1300"}, {"TLT", "+0900"}, {"TMT", "+0500"}, {"TOT", "+1300"}, {"TVT", "+1200"},
    {"U", "-0800"}, {"UCT", "+0000"}, {"ULAT", "+0800"}, {"UT", "+0000"}, {"UTC", "+0000"},
    {"UYST", "-0200"}, {"UYT", "-0300"}, {"UZT", "+0500"}, {"V", "-0900"}, {"VET", "-0430"},
    {"VLAT", "+1000"}, {"VOLT", "+0400"}, {"VOST", "+0600"}, {"VUT", "+1100"}, {"W", "-1000"},
    {"WAKT", "+1200"}, {"WAST", "+0200"}, {"WAT", "+0100"}, {"WDT", "+0900"}, {"WEDT", "+0100"},
    {"WEST", "+0100"}, {"WET", "+0000"}, {"WIT", "+0700"}, {"WST", "+0900"}, {"WST", "+0800"},
    {"X", "-1100"}, {"Y", "-1200"}, {"YAKT", "+1000"}, {"YEKT", "+0600"}, {"Z", "+0000"},
};
// The header states this count too; a table edit that changes it stops the build until both are
// brought into line.
static_assert(std::size(kTimeZones) == 245);

// Case folding of Latin-1 text: ASCII letters and the accented letters
// U+00E0..U+00FE (except the division sign) map to upper case.
unsigned char FoldLatin1(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // 0xF7 is the division sign and has no upper case: minus 32 it would become the multiplication
  // sign. 0xFF stays as it is, since its capital lies outside Latin-1. Example: \xE9 becomes \xC9,
  // so a lower-case e acute matches the month table.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  return c;
}

bool SameText(std::string_view a, std::string_view b) {
  // Whole texts must match, so a prefix of a name is no match. Two empty texts are equal, which
  // callers searching tables with empty cells must rule out first.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldLatin1(static_cast<unsigned char>(a[i])) != FoldLatin1(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The cast matters where char is signed: accented Latin-1 bytes would be negative there and be
// trimmed as blanks.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

void TrimLeft(std::string& s) {
  size_t i = 0;
  while (i < s.size() && IsTrimmed(s[i])) ++i;
  s.erase(0, i);
}

void TrimRight(std::string& s) {
  while (!s.empty() && IsTrimmed(s.back())) s.pop_back();
}

int StrToIntDef(std::string_view text, int def) {
  int v;
  // v has a value after a successful parse; the default covers text that is no number.
  return TryStrToInt(text, v) ? v : def;
}

// Position of the first blank, or the end of the text when there is none.
size_t FirstBlank(const std::string& s) {
  size_t p = s.find(' ');
  // Giving the end of the text lets callers write "position < FirstBlank(s)" to ask whether
  // something lies in the first word, also when that word is the whole text.
  return p == std::string::npos ? s.size() : p;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Position of an AM or PM marker that is a word of its own (so the zones
// AMT, AMST, PMDT ... are no marker), or npos.
size_t FindMarker(const std::string& s, const char* marker) {
  // Both markers have two letters, hence p + 2 for the character after. In "10:00 AMT" the T
  // follows directly, so that hit is passed over and the search goes on one character later.
  for (size_t p = s.find(marker); p != std::string::npos; p = s.find(marker, p + 1)) {
    bool before = p > 0 && IsLetter(s[p - 1]);
    bool after = p + 2 < s.size() && IsLetter(s[p + 2]);
    if (!before && !after) return p;
  }
  return std::string::npos;
}

// Shifts a date-time by whole days with the rule for negative values.
double AddDays(double dateTime, int days) { return AddDateTimes(dateTime, days); }

// DayOfWeek runs from 1 (Sunday) to 7 and Month from 1 to 12; the formatters turn both into
// indexes of kNames.
struct THttpParts {
  int DayOfWeek, Year, Month, Day, Hour, Minute, Second;
};

THttpParts SplitForHttp(double dateTime) {
  THttpParts p;
  int msec;
  DecodeDateTime(dateTime, p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, msec);
  p.DayOfWeek = DayOfWeek(dateTime);
  // Must come before any use of the parts, since the formatters index kNames with them unchecked.
  if (p.DayOfWeek < 1 || p.DayOfWeek > 7 || p.Month < 1 || p.Month > 12) AssertionFailure(kFunctionLibraryUnit);
  return p;
}

// Steps 2 to 9 of parsing an HTTP date, after the day name is gone.
bool ParseDateAndTime(std::string& s, double& dateTime) {
  size_t dash = s.find('-');
  // A dash inside the first word means the form 06-Nov-94. A dash further on, as in "06 Nov 1994
  // 08:49:37 -0500", is the sign of the zone and must not split the date.
  std::string sep = dash != std::string::npos && dash > 0 && dash < FirstBlank(s) ? "-" : " ";

  int day, month;
  // TextBefore only looks and leaves s whole, so either branch can still fetch the word. Anything
  // that is not a month name is taken as the day, and a day that is no number counts as 1.
  if (MonthNameIndex(TextBefore(s, sep)) == 0) {
    day = StrToIntDef(FetchToken(s, sep), 1);
    TrimLeft(s);
    month = MonthNameIndex(FetchToken(s, sep));
  } else {
    month = MonthNameIndex(FetchToken(s, sep));
    // asctime pads a one-digit day with a second blank ("Nov  6"). Without this trim the next
    // token would be empty and the day would fall back to 1.
    TrimLeft(s);
    day = StrToIntDef(FetchToken(s, sep), 1);
  }

  TrimLeft(s);
  // The year ends at a blank even when dashes split the date: after "06-Nov-" the rest is "94
  // 08:49:37 GMT".
  std::string yearText = FetchToken(s, " ");
  int year;
  if (!TryStrToInt(yearText, year)) {
    // asctime puts the time before the year.
    std::string timeText = yearText;
    TrimLeft(s);
    yearText = FetchToken(s, " ");
    // Puts the time back in front, so the code below sees one order. From "08:49:37 1994" the year
    // is 1994 and s becomes "08:49:37 ", whose last blank is then trimmed.
    s = timeText + " " + s;
    TrimRight(s);
    if (!TryStrToInt(yearText, year)) return false;
  }
  // The number of characters written decides, not the value: "94" is 1994, "49" is 2049, "50" is
  // 1950, and "100", counted from 1900, is 2000. "0094" stays year 94.
  if (yearText.size() == 2)
    year += year < 50 ? 2000 : 1900;
  else if (yearText.size() == 3)
    year += 1900;

  if (!TryEncodeDate(year, month, day, dateTime)) return false;
  // The time may stand after more than one blank; read from the first
  // blank, its word would be empty and the time lost.
  TrimLeft(s);

  bool am = false, pm = false;
  if (size_t p = FindMarker(s, "AM"); p != std::string::npos) {
    am = true;
    s.erase(p);
  } else if (size_t q = FindMarker(s, "PM"); q != std::string::npos) {
    pm = true;
    s.erase(q);
  }

  size_t dot = s.find('.');
  // A dot in the first word means a time written as 08.49.37; a dot after the first blank belongs
  // to later text.
  std::string timeSep = dot != std::string::npos && dot < FirstBlank(s) ? "." : ":";
  // Without a separator there is no time: the date stays at midnight and s is left for the caller
  // to read as the zone, for example "GMT".
  if (s.find(timeSep) != std::string::npos) {
    std::string word = FetchToken(s, " ");
    int hour = StrToIntDef(FetchToken(word, timeSep), 0);
    int minute = StrToIntDef(FetchToken(word, timeSep), 0);
    // By now word holds what follows the minutes. For "08:49" it is empty and the seconds become
    // 0.
    int second = StrToIntDef(word, 0);
    // 12 AM is hour 0 and 12 PM stays 12; 1 PM becomes 13. Hours of 13 and more are left alone
    // under PM.
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
    double time;
    if (!TryEncodeTime(hour, minute, second, 0, time)) return false;
    dateTime = ComposeDateTime(dateTime, time);
  }
  TrimLeft(s);
  return true;
}

}  // namespace

// ---- local time and dates ----

void InitLocalUtcOffset() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  int32_t offset = 0;
  // tm_gmtoff counts seconds east of UTC with daylight saving time included. If the conversion
  // fails the offset stays 0, so local time equals UTC.
  if (localtime_r(&now, &local)) offset = static_cast<int32_t>(local.tm_gmtoff);
  gLocalUtcOffsetSeconds.store(offset, std::memory_order_relaxed);
}

int32_t GetLocalUtcOffsetSeconds() { return gLocalUtcOffsetSeconds.load(std::memory_order_relaxed); }

int32_t GetLocalUtcOffsetMinutes() { return GetLocalUtcOffsetSeconds() / 60; }

double AddDateTimes(double a, double b) {
  double wholeA = std::trunc(a), wholeB = std::trunc(b);
  // a is a date-time, whose time of day is the absolute fraction, while b counts as a signed
  // difference. For -1.25 + 0.5 the whole part is -1 and the time 0.25 + 0.5 = 0.75, giving -1.75.
  // The sum lies between -1 and 2, so one day of carry either way is enough.
  double t = std::fabs(a - wholeA) + (b - wholeB);
  double d = wholeA + wholeB;
  if (t < 0) {
    d -= 1;
    t += 1;
  } else if (t >= 1) {
    d += 1;
    t -= 1;
  }
  return ComposeDateTime(d, t);
}

double AddDateTimesClamped(double a, double b) {
  constexpr double kFirstDayEnd = -693593.99999999;
  // Moving a value of the first calendar day westwards could leave the calendar; the lower bound
  // stops it at that day. There is no upper bound.
  double r = AddDateTimes(a, b);
  return r < kFirstDayEnd ? kFirstDayEnd : r;
}

double UtcToLocalDateTime(double x) {
  // The floating divisor keeps the fraction of a day: 3600 seconds become about 0.0417. An integer
  // division would give 0 for offsets below a day.
  return AddDateTimesClamped(x, GetLocalUtcOffsetSeconds() / 86400.0);
}

double NthWeekdayOfMonth(int year, int month, int dayOfWeek, int week, int hour, int minute,
                         int second, int millisecond) {
  double time = EncodeTime(hour, minute, second, millisecond);
  if (week >= 5) {
    double last = ComposeDateTime(EncodeDate(year, month, DaysInAMonth(year, month)), time);
    // DayOfWeek counts from 1 and the parameter from 0, hence the extra 1. If the month ends on a
    // Wednesday (4), the last Sunday (0) is 4 - 0 - 1 = 3 days back; for Friday (5) the result is
    // -2, plus 7 gives 5 days back.
    int k = DayOfWeek(last) - dayOfWeek - 1;
    if (k < 0) k += 7;
    return AddDays(last, -k);
  }
  double first = ComposeDateTime(EncodeDate(year, month, 1), time);
  // Days forward from the first of the month. If that is a Wednesday (4), Sunday gives 0 + 1 - 4 =
  // -3, plus 7 is 4, the 5th; week 2 adds 7 for the 12th. Weeks 1 to 4 add at most 27 days, so the
  // result stays in the month.
  int k = dayOfWeek + 1 - DayOfWeek(first);
  if (k < 0) k += 7;
  k += 7 * (week - 1);
  return AddDays(first, k);
}

// ---- ticks ----

uint64_t GetTickCountMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

uint32_t GetTickInterval(uint32_t start, uint32_t finish) {
  if (start <= finish) return finish - start;
  // Counts up to the last value, one step to 0, then on to finish: from 0xFFFFFFF0 to 0x10 is 15 +
  // 16 + 1 = 32. Intervals longer than one full round cannot be told from shorter ones.
  return (0xFFFFFFFFu - start) + finish + 1;
}

uint64_t GetTickInterval64(uint64_t start, uint64_t finish) { return finish - start; }

// ---- HTTP dates ----

std::string FormatHttpDate(double dateTime) {
  THttpParts p = SplitForHttp(dateTime);
  // "GMT" is fixed text and nothing is converted, so the caller must pass UTC. Seven day names
  // come first in kNames, so month 11 is at index 6 + 11 = 17, "Nov".
  return Format("%s, %s %s %s %s:%s:%s GMT",
                {kNames[p.DayOfWeek - 1], TwoDigits(p.Day), kNames[6 + p.Month],
                 IntToStr(p.Year), TwoDigits(p.Hour), TwoDigits(p.Minute), TwoDigits(p.Second)});
}

std::string FormatLocalHttpDate(bool useGMT, double dateTime) {
  THttpParts p = SplitForHttp(dateTime);
  return Format("%s, %d %s %d %s:%s:%s %s",
                {kNames[p.DayOfWeek - 1], p.Day, kNames[6 + p.Month], p.Year, TwoDigits(p.Hour),
                 TwoDigits(p.Minute), TwoDigits(p.Second),
                 TimeZoneOffsetToText(GetLocalUtcOffsetMinutes(), useGMT)});
}

double ParseHttpDate(std::string_view text) {
  // ParseHttpDateRaw eats the text it reads, so it works on a copy.
  std::string s(text);
  double dateTime;
  return ParseHttpDateRaw(s, dateTime) ? dateTime : 0;
}

double ParseHttpDateToLocal(std::string_view text) {
  std::string s(text);
  double dateTime;
  if (!ParseHttpDateRaw(s, dateTime)) return 0;
  // s now holds just the zone. Taking its offset away gives UTC, and adding the local one gives
  // local time: 12:00 +0100 is 11:00 UTC, or 06:00 at a local offset of -300 minutes. A missing
  // zone counts as UTC.
  return dateTime - TimeZoneToOffset(s) + GetLocalUtcOffsetMinutes() / 1440.0;
}

bool ParseHttpDateRaw(std::string& s, double& dateTime) {
  dateTime = 0;
  s = TrimText(s);
  if (s.empty()) return false;
  if (DayNameIndex(s.substr(0, 3)) > 0) {
    // "Sun,06 Nov 1994" has no blank to end the day name; one is put in so that the fetch below
    // removes "Sun," and not the day number with it. A long name such as "Sunday," goes as a
    // whole, since three letters decide and the word is dropped.
    if (s.size() > 4 && s[3] == ',' && s[4] != ' ') s.insert(4, 1, ' ');
    FetchToken(s, " ");
    TrimLeft(s);
  }
  // Parsed into a variable of its own, because the date is stored before the time is checked; on a
  // bad time the caller still sees 0.
  double value = 0;
  if (!ParseDateAndTime(s, value)) return false;
  dateTime = value;
  return true;
}

double TimeZoneToOffset(std::string_view zone) {
  std::string w = TextBefore(TrimText(zone), " ");
  if (w.empty()) return 0;
  if (w[0] == '+' || w[0] == '-') {
    // Brings each signed form to a sign and four digits: "+05:30" loses its colon and "+05" gains
    // "00". Other lengths count as no zone.
    if (w.size() == 6 && w[3] == ':') w.erase(3, 1);
    if (w.size() == 3) w += "00";
    if (w.size() != 5) return 0;
    for (size_t i = 1; i < 5; ++i)
      if (w[i] < '0' || w[i] > '9') return 0;
  } else {
    // Table texts, and the "-0000" of an unknown name, already have the sign and four digits that
    // the code below reads by position.
    w = TimeZoneOffsetText(w);
  }
  int hours = (w[1] - '0') * 10 + (w[2] - '0');
  int minutes = (w[3] - '0') * 10 + (w[4] - '0');
  double offset;
  // Doubles as the range check: hours or minutes that make no time of day give 0. "+0530" gives
  // 330 / 1440, about 0.229.
  if (!TryEncodeTime(hours, minutes, 0, 0, offset)) return 0;
  return w[0] == '-' ? -offset : offset;
}

std::string TimeZoneOffsetText(std::string_view abbreviation) {
  // The order of entries with the same abbreviation decides the result: IST is +0100 although
  // +0530 and +0200 follow. Sorting the table differently would change parsed dates.
  for (const TTimeZoneOffsetName& z : kTimeZones)
    if (SameText(abbreviation, z.Abbreviation)) return z.Offset;
  return "-0000";
}

std::string TimeZoneOffsetToText(int32_t offsetMinutes, bool useGMT) {
  if (offsetMinutes == 0 && useGMT) return "GMT";
  // The sign is written once, so both parts are taken from the magnitude: -210 gives "-", 210 / 60
  // = 3 and 210 % 60 = 30, so "-0330".
  int32_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return (offsetMinutes >= 0 ? "+" : "-") + TwoDigits(magnitude / 60) + TwoDigits(magnitude % 60);
}

std::string TwoDigits(int n) { return n <= 9 ? "0" + IntToStr(n) : IntToStr(n); }

int DayNameIndex(std::string_view text) {
  for (int i = 0; i < 7; ++i)
    if (SameText(text, kNames[i])) return i + 1;
  return 0;
}

int MonthNameIndex(std::string_view text) {
  // Unused cells of kMonthNames are empty and would equal an empty text, which would then be
  // reported as month 1.
  if (text.empty()) return 0;
  for (const auto& row : kMonthNames)
    for (int j = 0; j < 12; ++j)
      if (SameText(text, row[j])) return j + 1;
  return 0;
}

std::string FetchToken(std::string& s, std::string_view delimiter) {
  size_t p = s.find(delimiter);
  std::string token;
  if (p == std::string::npos) {
    // The swap hands over the whole text and leaves s empty in one step, so repeated fetching
    // comes to an end.
    token.swap(s);
  } else {
    token = s.substr(0, p);
    s.erase(0, p + delimiter.size());
  }
  return token;
}

std::string TextBefore(std::string_view s, std::string_view delimiter) {
  // When the delimiter is absent, find gives npos and substr with that length takes everything.
  return std::string(s.substr(0, s.find(delimiter)));
}

bool IsNumeric(std::string_view text) {
  int64_t v;
  // The value is dropped; digits beyond the 64-bit range do not count as numeric.
  return TryStrToInt64(text, v);
}

}  // namespace kx

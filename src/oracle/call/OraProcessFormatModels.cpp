#include "oracle/call/OraProcessFormatModels.h"

#include <string_view>

namespace kx {

namespace {

char ModelUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ModelLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the text at pos reads `word` (upper case) in either case.
bool ModelMatches(std::string_view format, size_t pos, std::string_view word) {
  if (format.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (ModelUpper(format[pos + i]) != word[i]) return false;
  return true;
}

// The length of the AM/PM marker starting at pos ("A/P", "AMPM", "AM/PM"),
// 0 when there is none.
size_t ModelAmPmLength(std::string_view format, size_t pos) {
  for (std::string_view marker : {"A/P", "AMPM", "AM/PM"})
    if (ModelMatches(format, pos, marker)) return marker.size();
  return 0;
}

// The length of the run of `letter` (either case) starting at pos.
size_t ModelRun(std::string_view format, size_t pos, char letter) {
  size_t n = 0;
  while (pos + n < format.size() && ModelLower(format[pos + n]) == letter) ++n;
  return n;
}

// Copies a quoted run starting at pos into the model with double quotes and
// moves pos past it; an unclosed quote takes the rest of the format, closed
// by a double quote.
void ModelCopyQuoted(std::string_view format, size_t& pos, std::string& model) {
  const size_t close = format.find(format[pos], pos + 1);
  if (close == std::string_view::npos) {
    model.append(format.substr(pos));
    model += '"';
    pos = format.size();
    return;
  }
  model += '"';
  model.append(format.substr(pos + 1, close - pos - 1));
  model += '"';
  pos = close + 1;
}

bool ModelIsQuote(char c) { return c == '"' || c == '\''; }

// "12" when an AM/PM marker or a lower-case t follows pos anywhere, else "24".
const char* ModelClock(std::string_view format, size_t pos) {
  for (size_t i = format.size(); i-- > pos + 1;) {
    if (format[i] == 't') return "12";
    if ((format[i] == 'a' || format[i] == 'A') && ModelAmPmLength(format, i) != 0) return "12";
  }
  return "24";
}

}  // namespace

std::string OraFormatDateModel(const TFormatSettings& settings) {
  static constexpr const char* kDayRuns[] = {"fmDDfm", "DD", "DY", "fmDAYfm"};
  static constexpr const char* kMonthRuns[] = {"fmMMfm", "MM", "MON", "MONTH"};
  const std::string_view format = settings.ShortDateFormat;
  std::string model;
  size_t pos = 0;
  while (pos < format.size()) {
    const char c = format[pos];
    const char lower = ModelLower(c);
    if (ModelIsQuote(c)) {
      ModelCopyQuoted(format, pos, model);
    } else if (c == '/') {
      model += settings.DateSeparator;
      ++pos;
    } else if (lower == 'd' || lower == 'm') {
      // Runs of up to four; a fifth letter starts a new run.
      size_t run = ModelRun(format, pos, lower);
      if (run > 4) run = 4;
      model += (lower == 'd' ? kDayRuns : kMonthRuns)[run - 1];
      pos += run;
    } else if (lower == 'g') {
      model += 'E';
      ++pos;
    } else {
      model += ModelUpper(c);
      ++pos;
    }
  }
  return model;
}

std::string OraFormatTimeModel(bool fraction, const TFormatSettings& settings) {
  const std::string_view format = settings.LongTimeFormat;
  bool ownFraction = false;
  for (char c : format) ownFraction = ownFraction || ModelUpper(c) == 'Z';
  std::string secondsSuffix;
  if (fraction && !ownFraction) {
    secondsSuffix += settings.DecimalSeparator;
    secondsSuffix += "FF";
  }
  std::string model;
  size_t pos = 0;
  while (pos < format.size()) {
    const char c = format[pos];
    const char lower = ModelLower(c);
    const bool doubled = pos + 1 < format.size() && ModelLower(format[pos + 1]) == lower;
    if (ModelIsQuote(c)) {
      ModelCopyQuoted(format, pos, model);
    } else if (c == ':') {
      model += settings.TimeSeparator;
      ++pos;
    } else if (lower == 'h') {
      const char* clock = ModelClock(format, pos);
      if (doubled) {
        model += "HH";
        model += clock;
        pos += 2;
      } else {
        model += "fmHH";
        model += clock;
        model += "fm";
        ++pos;
      }
    } else if (lower == 'm' || lower == 'n') {
      const bool pair = pos + 1 < format.size() &&
                        (ModelLower(format[pos + 1]) == 'm' || ModelLower(format[pos + 1]) == 'n');
      model += pair ? "MI" : "fmMIfm";
      pos += pair ? 2 : 1;
    } else if (lower == 's') {
      model += doubled ? "SS" : "fmSSfm";
      model += secondsSuffix;
      pos += doubled ? 2 : 1;
    } else if (lower == 't' || lower == 'z') {
      model += lower == 't' ? "AM" : "FF";
      pos += ModelRun(format, pos, lower);
    } else if (const size_t marker = ModelAmPmLength(format, pos); marker != 0) {
      model += "AM";
      pos += marker;
    } else {
      model += ModelUpper(c);
      ++pos;
    }
  }
  return model;
}

std::string OraFormatDateTime(bool fraction, const TFormatSettings& settings) {
  return OraFormatDateModel(settings) + ' ' + OraFormatTimeModel(fraction, settings);
}

std::string OraFormatAddTZ(const TFormatSettings& settings) {
  return OraFormatDateTime(true, settings) + " TZH:TZM";
}

}  // namespace kx

#include "python/Python_DataTypeMap.h"

#include <charconv>
#include <ctime>
#include <string>
#include <string_view>

#include "core/CoreUtils.h"
#include "core/KxUnicode.h"
#include "memdata/FieldDesc.h"
#include "typemap/ConverterManager.h"

namespace kx::python {

namespace {

std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// Parses a time text, today's date put in front when it has no date part.
bool ParseTimeText(std::string_view source, const TFormatSettings& settings, TSQLTimeStamp& value) {
  std::string text(TrimControls(source));
  if (text.find(' ') == std::string::npos) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const TSQLTimeStamp today{static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                              static_cast<uint16_t>(local.tm_mday), 0, 0, 0, 0};
    text = FormatSQLTimeStamp(settings.ShortDateFormat, today, settings) + " " + text;
  }
  return TDataConverters::TextToSQLTimeStamp(text, settings.ShortDateFormat + " " + settings.LongTimeFormat, value);
}

// "." and the first `scale` digits of the six-digit fraction; nothing for
// a scale of 0 or less.
void AppendFraction(std::string& text, uint32_t fraction, int32_t scale) {
  if (scale <= 0) return;
  char digits[8] = {'0', '0', '0', '0', '0', '0', '0', '0'};
  char buffer[12];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, fraction % 1000000).ptr;
  const auto count = end - buffer;
  std::copy(buffer, end, digits + 6 - count);
  text += '.';
  text.append(digits, static_cast<size_t>(std::min<int32_t>(scale, 6)));
}

TConvertStatus OverflowOf(TConvertStatus status) { return status == csStringTruncated ? csValueOverflow : status; }

TConvertStatus CopyText(TConvertInfo& info, const std::string& text) {
  int32_t length = static_cast<int32_t>(text.size());
  info.SourceLen = length;
  return OverflowOf(TDataConverters::CopyAnsiText(text.data(), 0, length, static_cast<char*>(info.Dest),
                                                  info.DestOffset, info.DestLen, info.IgnoreConvertErrors));
}

TConvertStatus CopyWide(TConvertInfo& info, const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  int32_t length = static_cast<int32_t>(wide.size());
  info.SourceLen = length;
  return OverflowOf(TDataConverters::CopyWideText(wide.data(), 0, length, static_cast<char16_t*>(info.Dest),
                                                  info.DestOffset, info.DestLen, info.IgnoreConvertErrors));
}

// The time part of a record's text form (steps shared by both text forms).
std::string TimeStampTimeText(const TConvertInfo& info) {
  const auto& ts = *static_cast<const TSQLTimeStamp*>(info.Source);
  const TFormatSettings& settings = *info.FormatSettings;
  std::string text = FormatSQLTimeStamp(TDataConverters::TrimTimeFormat(info.Format, info.DestLen), ts, settings);
  // The general form leaves out a midnight time; a format that shows the
  // time already has it, and a second copy would be kept as the time.
  if (ts.Hour == 0 && ts.Minute == 0 && ts.Second == 0 && ts.Fractions == 0 && text.find(' ') == std::string::npos)
    text += " " + FormatSQLTimeStamp(settings.LongTimeFormat, TSQLTimeStamp{1899, 12, 30, 0, 0, 0, 0}, settings);
  AppendFraction(text, ts.Fractions, info.SourceScale);
  const size_t blank = text.find(' ');
  if (blank != std::string::npos) text = std::string(TrimControls(std::string_view(text).substr(blank + 1)));
  return text;
}

TConvertStatus ParseIntoTimeStamp(TConvertInfo& info, std::string_view text) {
  auto& dest = *static_cast<TSQLTimeStamp*>(info.Dest);
  TSQLTimeStamp value{};
  if (ParseTimeText(text, *info.FormatSettings, value)) {
    dest = value;
    return csSuccess;
  }
  if (info.IgnoreConvertErrors) dest = TSQLTimeStamp{1899, 12, 30, 0, 0, 0, 0};
  return csInvalidDateTimeValue;
}

}  // namespace

TConvertStatus TPythonDataConverters::TextToSQLTime(TConvertInfo& info) {
  auto& dest = *static_cast<TPySQLTime*>(info.Dest);
  TSQLTimeStamp value{};
  const std::string_view text(static_cast<const char*>(info.Source), static_cast<size_t>(info.SourceLen));
  if (ParseTimeText(text, *info.FormatSettings, value)) {
    dest = TPySQLTime{value.Hour, value.Minute, value.Second, 0, value.Fractions};
    return csSuccess;
  }
  if (info.IgnoreConvertErrors) dest = TPySQLTime{};
  return csInvalidDateTimeValue;
}

TConvertStatus TPythonDataConverters::SQLTimeToText(TConvertInfo& info) {
  const auto& time = *static_cast<const TPySQLTime*>(info.Source);
  double encoded = 0;
  if (!TryEncodeTimeMs(time.Hour, time.Minute, time.Second, 0, encoded)) {
    info.SourceLen = 0;
    return csInvalidDateTimeValue;
  }
  const TFormatSettings& settings = *info.FormatSettings;
  std::string text = FormatSQLTimeStamp(
      settings.LongTimeFormat, TSQLTimeStamp{1899, 12, 30, time.Hour, time.Minute, time.Second, 0}, settings);
  AppendFraction(text, time.Fraction, info.SourceScale);
  return CopyText(info, text);
}

TConvertStatus TPythonDataConverters::TextToTimeStampTime(TConvertInfo& info) {
  return ParseIntoTimeStamp(
      info, std::string_view(static_cast<const char*>(info.Source), static_cast<size_t>(info.SourceLen)));
}

TConvertStatus TPythonDataConverters::WideTextToTimeStampTime(TConvertInfo& info) {
  const std::u16string_view wide(static_cast<const char16_t*>(info.Source), static_cast<size_t>(info.SourceLen));
  return ParseIntoTimeStamp(info, Utf16ToUtf8(wide));
}

TConvertStatus TPythonDataConverters::TimeStampTimeToText(TConvertInfo& info) {
  return CopyText(info, TimeStampTimeText(info));
}

TConvertStatus TPythonDataConverters::TimeStampTimeToWideText(TConvertInfo& info) {
  return CopyWide(info, TimeStampTimeText(info));
}

void TPythonConverterManager::RegisterConverters(TConverterManager& manager) {
  using C = TPythonDataConverters;
  manager.AddOnDemandConverter(dtSQLTime, dtString, C::SQLTimeToText, C::TextToSQLTime);
  manager.AddOnDemandConverter(dtString, dtSQLTime, C::TextToSQLTime, C::SQLTimeToText);
  manager.AddOnDemandConverter(dtSQLTimeStampTime, dtString, C::TimeStampTimeToText, C::TextToTimeStampTime);
  manager.AddOnDemandConverter(dtString, dtSQLTimeStampTime, C::TextToTimeStampTime, C::TimeStampTimeToText);
  manager.AddOnDemandConverter(dtSQLTimeStampTime, dtWideString, C::TimeStampTimeToWideText,
                               C::WideTextToTimeStampTime);
  manager.AddOnDemandConverter(dtWideString, dtSQLTimeStampTime, C::WideTextToTimeStampTime,
                               C::TimeStampTimeToWideText);
}

}  // namespace kx::python

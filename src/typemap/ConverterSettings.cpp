/*
 * Keeps one set of format settings for the converters, separate from the process-wide settings.
 * Startup takes a snapshot of selected process fields, the accessor lends it out, and shutdown
 * frees it.
 */
#include "typemap/ConverterSettings.h"

#include <memory>

namespace kx {

namespace {

std::unique_ptr<TFormatSettings> gConverterFormatSettings;

TFormatSettings EmptyFormatSettings() {
  TFormatSettings empty;
  empty.ThousandSeparator = 0;
  empty.DecimalSeparator = 0;
  empty.DateSeparator = 0;
  empty.TimeSeparator = 0;
  empty.ShortDateFormat.clear();
  empty.LongDateFormat.clear();
  empty.ShortTimeFormat.clear();
  empty.LongTimeFormat.clear();
  empty.TimeAMString.clear();
  empty.TimePMString.clear();
  empty.CurrencyString.clear();
  empty.CurrencyDecimals = 0;
  // Months and days need separate loops if their arrays differ in type, since a braced list
  // deduces a single pointer type.
  for (auto* names : {&empty.ShortMonthNames, &empty.LongMonthNames})
    for (std::string& name : *names) name.clear();
  for (auto* names : {&empty.ShortDayNames, &empty.LongDayNames})
    for (std::string& name : *names) name.clear();
  return empty;
}

}  // namespace

// Valid only between startup and shutdown, as the pointer is null otherwise. A repeated startup
// frees the object that earlier references point to.
TFormatSettings& ConverterFormatSettings() { return *gConverterFormatSettings; }

void ConverterSettingsStartup() {
  // Later changes to the process settings do not reach the converters. Fields not copied below,
  // such as ThousandSeparator, stay zero or empty.
  const TFormatSettings& process = FormatSettings();
  auto settings = std::make_unique<TFormatSettings>(EmptyFormatSettings());
  settings->ShortDateFormat = process.ShortDateFormat;
  settings->LongTimeFormat = process.LongTimeFormat;
  settings->DateSeparator = process.DateSeparator;
  settings->TimeSeparator = process.TimeSeparator;
  settings->DecimalSeparator = process.DecimalSeparator;
  settings->TimeAMString = process.TimeAMString;
  settings->TimePMString = process.TimePMString;
  gConverterFormatSettings = std::move(settings);
}

void ConverterSettingsShutdown() { gConverterFormatSettings.reset(); }

}  // namespace kx

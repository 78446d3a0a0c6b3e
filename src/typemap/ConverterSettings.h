// The converters' own process-wide format settings.
//
// Made by the subsystem's start-up step from the process's format settings:
// short date format, long time format, date, time and decimal separators and
// the AM and PM texts are copied ("yyyy-mm-dd", "hh:mm:ss", "-", ":", ".",
// "AM", "PM" in this system); every other member is left empty or zero.
// The formatted text parsers overwrite the date format, time format, date
// separator and decimal separator before each parse and never restore them.
// No lock: callers serialise the conversions that parse with a format (the
// Python layer runs every call under the interpreter lock).  Valid from the
// start-up step to the shut-down step.
#pragma once

#include "core/KxFormat.h"

namespace kx {

TFormatSettings& ConverterFormatSettings();

void ConverterSettingsStartup();
void ConverterSettingsShutdown();

}  // namespace kx

// Oracle date-time format models derived from the process's format settings.
//
// A timestamp value turned into text, or read from text, through the client
// library needs an Oracle format model; these routines translate the
// settings' short date and long time formats into one.  With the settings
// fixed at load they give YYYY-MM-DD, HH24:MI:SS (HH24:MI:SS.FF with the
// fraction) and YYYY-MM-DD HH24:MI:SS.FF TZH:TZM.  The models are computed
// on each call; every routine is reentrant.
#pragma once

#include <string>

#include "core/KxFormat.h"

namespace kx {

// The date part, from the short date format.
std::string OraFormatDateModel(const TFormatSettings& settings = FormatSettings());
// The time part, from the long time format; with `fraction` the seconds are
// followed by the decimal separator and FF unless the format has its own
// fraction (z).
std::string OraFormatTimeModel(bool fraction, const TFormatSettings& settings = FormatSettings());
// Date part, a blank, time part.
std::string OraFormatDateTime(bool fraction, const TFormatSettings& settings = FormatSettings());
// OraFormatDateTime with the fraction, then " TZH:TZM".
std::string OraFormatAddTZ(const TFormatSettings& settings = FormatSettings());

}  // namespace kx

// Date-time format models: TOCIDateTime printed as text and read from text
// with an Oracle format model such as "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM".
//
// TOCIDateTime::ToText and FromText (declared in OraDateTime.h) are defined
// here on the two routines below.  Elements are recognised without regard
// to case; at each position of the model the longest element wins.  Words
// are the English day and month names of the process's format settings.
// Errors raise kx::Exception with Oracle's texts (the SOra... constants of
// OraDateTime.h and the ones named below), or EConvertError for a date that
// does not exist.  Stateless and reentrant.
//
// Reading follows the model element by element:
//   numbers  up to the element's digits (fewer when a non-digit follows)
//   words    up to the element's length, stopping at a separator when the
//            model has a separator after the element
//   a separator in the model skips any run of the separators " -+/,.;:'"
//            in the text; a "-" that ends the run gives its sign to the
//            SYYYY, TZH or TZR that reads right after it, also when more
//            separators of the model (skipping nothing) stand between
// Text left after the model (other than blanks) raises SOra01830.  Fields
// the model does not give default to the current year and month, day 1 and
// midnight; a type-69 value without a zone in the text, and every type-70
// value, are read in the process's local zone at that time.
#pragma once

#include <string>
#include <string_view>

#include "oracle/call/OraDateTime.h"

namespace kx {

inline constexpr const char* SOra01830 =
    "ORA-01830 date format picture ends before converting entire input string";

// The value's local date and time printed with the format model; FF without
// a digit prints `fractionDigits` (0-9) digits.
std::string DateTimeToText(const TOCIDateTime& value, std::string_view format, int fractionDigits);

// The value set from the text read with the format model, the current year
// and month being the ones given.  Nothing is stored when reading fails.
void DateTimeFromText(TOCIDateTime& value, std::string_view text, std::string_view format,
                      int currentYear, int currentMonth);

}  // namespace kx

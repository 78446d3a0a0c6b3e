// Test helper: the fields DecodeDateTime gives for a date-time as one value,
// so a table row is checked with one comparison that prints every field;
// and the tolerance of date-time comparisons.
#pragma once

#include <ostream>

#include "core/KxDateTime.h"

namespace kx {

// Half a millisecond in days: date-time values within it are equal.
inline constexpr double kHalfMs = 0.5 / MSecsPerDay;

struct TDateParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
  bool operator==(const TDateParts&) const = default;
};

inline TDateParts DecodeParts(double dateTime) {
  TDateParts p;
  DecodeDateTime(dateTime, p.Year, p.Month, p.Day, p.Hour, p.Min, p.Sec, p.MSec);
  return p;
}

inline std::ostream& operator<<(std::ostream& os, const TDateParts& p) {
  return os << p.Year << "-" << p.Month << "-" << p.Day << " " << p.Hour << ":" << p.Min << ":" << p.Sec << "."
            << p.MSec;
}

}  // namespace kx

// Test helpers shared by the date-time tests: fields of a value as text, the
// stored and local fields of a value, and the message an action raises.
#pragma once

#include <string>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "oracle/call/OraDateTime.h"

namespace kx::test {

inline std::string Show(const TOCIDateTimeParts& p) {
  return Format("%d-%d-%d %d:%d:%d.%d",
                {p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, static_cast<int64_t>(p.Nanoseconds)});
}

inline TOCIDateTimeParts Raw(const TOCIDateTime& v) {
  TOCIDateTimeParts p;
  v.GetDateRaw(p.Year, p.Month, p.Day);
  v.GetTimeRaw(p.Hour, p.Minute, p.Second, p.Nanoseconds);
  return p;
}

inline TOCIDateTimeParts Local(const TOCIDateTime& v) {
  TOCIDateTimeParts p;
  v.GetDate(p.Year, p.Month, p.Day);
  v.GetTime(p.Hour, p.Minute, p.Second, p.Nanoseconds);
  return p;
}

// A value of `type` holding the fields as stored.
inline TOCIDateTime RawValue(int32_t type, const TOCIDateTimeParts& p) {
  TOCIDateTime v(type);
  v.SetDateRaw(p.Year, p.Month, p.Day);
  v.SetTimeRaw(p.Hour, p.Minute, p.Second, p.Nanoseconds);
  return v;
}

// The message of the exception `f` raises ("" when it raises none).
template <class F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "";
}

}  // namespace kx::test

// The DB API date and time constructors: they answer the standard library's
// datetime.date, datetime.time and datetime.datetime objects.
#include <cmath>
#include <ctime>
#include <limits>

#include "python/Python_Error.h"
#include "python/Python_Module.h"

namespace kx::python {

namespace {

// Whole seconds and microseconds of a seconds value: microseconds rounded to
// the nearest, ties to even (the default rounding mode), as
// datetime.fromtimestamp rounds.
void SplitSeconds(double seconds, double& whole, long& micro) {
  whole = std::floor(seconds);
  micro = static_cast<long>(std::nearbyint((seconds - whole) * 1e6));
}

PyObject* NeedClass(PyObject* cls) {
  if (!cls) throw EPythonModuleError("ProgrammingError", "the datetime module is not available");
  return cls;
}

// The local date and time at the ticks, with the offset from UTC in force
// at that instant (as datetime.fromtimestamp takes it).
struct TLocalTicks {
  std::tm Local{};
  long Micro = 0;
};

TLocalTicks LocalTicks(double ticks) {
  double whole = 0;
  long micro = 0;
  if (!std::isfinite(ticks)) throw EPythonModuleError("ProgrammingError", "ticks value out of range");
  SplitSeconds(ticks, whole, micro);
  if (micro >= 1000000) {
    // 0.9999995 and up rounds into the next second, as fromtimestamp does.
    whole += 1;
    micro -= 1000000;
  }
  // Years 1 to 9999 lie within +-2.6e11 seconds of the epoch.
  constexpr double kLimit = 4e11;
  if (whole < -kLimit || whole > kLimit) throw EPythonModuleError("ProgrammingError", "ticks value out of range");
  const std::time_t time = static_cast<std::time_t>(whole);
  TLocalTicks result;
  if (!localtime_r(&time, &result.Local) || result.Local.tm_year + 1900 < 1 ||
      result.Local.tm_year + 1900 > 9999)
    throw EPythonModuleError("ProgrammingError", "ticks value out of range");
  result.Micro = micro;
  return result;
}

PyObject* CallClass(PyObject* cls, const char* format, auto... values) {
  return CheckPy(PyObject_CallFunction(cls, format, values...));
}

}  // namespace

PyObject* ModuleDate(PyObject*, PyObject* args) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    int year, month, day;
    if (!RunCallerCode(PyArg_ParseTuple, args, "iii:Date", &year, &month, &day)) throw EPythonError();
    return CallClass(NeedClass(ImportedClasses().Date), "iii", year, month, day);
  });
}

PyObject* ModuleTime(PyObject*, PyObject* args) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    int hour, minute;
    double second;
    PyObject* zone = nullptr;
    if (!RunCallerCode(PyArg_ParseTuple, args, "iid|O:Time", &hour, &minute, &second, &zone)) throw EPythonError();
    double whole;
    long micro;
    SplitSeconds(second, whole, micro);
    PyObject* cls = NeedClass(ImportedClasses().Time);
    const int seconds = static_cast<int>(whole);
    if (zone) return CallClass(cls, "iiiiO", hour, minute, seconds, static_cast<int>(micro), zone);
    return CallClass(cls, "iiii", hour, minute, seconds, static_cast<int>(micro));
  });
}

PyObject* ModuleTimestamp(PyObject*, PyObject* args) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    int year, month, day, hour = 0, minute = 0;
    double second = 0;
    PyObject* zone = nullptr;
    if (!RunCallerCode(PyArg_ParseTuple, args, "iii|iidO:Timestamp", &year, &month, &day, &hour, &minute, &second,
                       &zone))
      throw EPythonError();
    double whole;
    long micro;
    SplitSeconds(second, whole, micro);
    PyObject* cls = NeedClass(ImportedClasses().DateTime);
    const int seconds = static_cast<int>(whole);
    if (zone)
      return CallClass(cls, "iiiiiiiO", year, month, day, hour, minute, seconds, static_cast<int>(micro), zone);
    return CallClass(cls, "iiiiiii", year, month, day, hour, minute, seconds, static_cast<int>(micro));
  });
}

PyObject* ModuleDateFromTicks(PyObject*, PyObject* args) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    double ticks;
    if (!RunCallerCode(PyArg_ParseTuple, args, "d:DateFromTicks", &ticks)) throw EPythonError();
    const TLocalTicks t = LocalTicks(ticks);
    return CallClass(NeedClass(ImportedClasses().Date), "iii", t.Local.tm_year + 1900, t.Local.tm_mon + 1,
                     t.Local.tm_mday);
  });
}

PyObject* ModuleTimeFromTicks(PyObject*, PyObject* args) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    double ticks;
    if (!RunCallerCode(PyArg_ParseTuple, args, "d:TimeFromTicks", &ticks)) throw EPythonError();
    const TLocalTicks t = LocalTicks(ticks);
    // A leap second of the zone data (tm_sec 60) is shown as 59.
    return CallClass(NeedClass(ImportedClasses().Time), "iiii", t.Local.tm_hour, t.Local.tm_min,
                     std::min(t.Local.tm_sec, 59), static_cast<int>(t.Micro));
  });
}

PyObject* ModuleTimestampFromTicks(PyObject*, PyObject* args) {
  return Guarded<PyObject*>("ProgrammingError", nullptr, [&] {
    double ticks;
    if (!RunCallerCode(PyArg_ParseTuple, args, "d:TimestampFromTicks", &ticks)) throw EPythonError();
    const TLocalTicks t = LocalTicks(ticks);
    return CallClass(NeedClass(ImportedClasses().DateTime), "iiiiiii", t.Local.tm_year + 1900, t.Local.tm_mon + 1,
                     t.Local.tm_mday, t.Local.tm_hour, t.Local.tm_min, std::min(t.Local.tm_sec, 59),
                     static_cast<int>(t.Micro));
  });
}

}  // namespace kx::python

// Parameters: the Python values of execute, executemany and callproc become
// the values of the command's parameters.
//
// Values match the command's parameters by position (a sequence, or a
// single value) or by name (a mapping, names compared without regard to
// ASCII case; two keys naming one parameter are refused).  The rows are
// held as read: lists and mappings of the caller's are copied, so that a
// value's own code run while binding cannot change or free what is bound.
// Each parameter gets one data type for the whole call: the
// kind setinputsizes fixed, else the kind that holds the values of every
// row (ints, Decimals, floats and bools together make a NUMBER, dates and
// date-times a timestamp; text among numbers, in any order, makes text,
// each number written as its exact text); the largest value decides
// the size.  A value no such kind holds without loss is refused before
// anything is sent, naming the parameter and, in executemany, the row.
// Exactness: integers beyond 64 bits and decimal.Decimal values bind as
// NUMBERs from their decimal text (exact up to NUMBER's 40 digits), a float
// among them as its shortest decimal; datetime and time values keep their
// microseconds; text and bytes keep every character, longer ones going the
// LOB way.
// The interpreter's header comes before its datetime header, which needs it.
#include "python/Python_Classes.h"

#include <datetime.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/KxFormat.h"
#include "core/KxTimeStamp.h"
#include "engine/KxCommand.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraMarkers.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"
#include "python/Python_Connection.h"
#include "python/Python_Cursor.h"
#include "python/Python_DbTypes.h"
#include "python/Python_Error.h"
#include "python/Python_Lobs.h"
#include "python/Python_Module.h"
#include "python/Python_Objects.h"

namespace kx::python {

namespace {

// The longest text and bytes bound as such; longer ones bind as LOBs.
constexpr Py_ssize_t kLongestBoundText = 32767;

// What a bound value is, finer than TPythonType where the engine needs it:
// integers beyond 64 bits and decimals, and intervals, have no kind there.
// bkNumber is only a kind setinputsizes fixes (oracle.NUMBER): its values
// decide between a float and an exact NUMBER.
enum TBindKind : uint8_t {
  bkUnknown, bkNone, bkInteger, bkDecimal, bkFloat, bkText, bkBytes, bkDate, bkTime, bkDateTime, bkBoolean,
  bkInterval, bkCursor, bkUnsupported, bkNumber,
};

void NeedBindDateTimeApi() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw EPythonError();
  }
}

PyObject* DecimalClass() {
  // Held for the life of the process: `decimal` is never unloaded.
  static PyObject* cls = [] {
    TPyRef module(PyImport_ImportModule("decimal"));
    PyObject* found = module ? PyObject_GetAttrString(module.Get(), "Decimal") : nullptr;
    if (!found) PyErr_Clear();
    return found;
  }();
  return cls;
}

bool IsInstanceOf(PyObject* object, PyObject* cls) {
  if (!cls) return false;
  const int result = RunCallerCode(PyObject_IsInstance, object, cls);
  CheckPy(result);
  return result == 1;
}

TBindKind KindOfTypeKind(TPythonType kind) {
  switch (kind) {
    case ptNone: return bkNone;
    case ptLong: return bkInteger;
    case ptFloat: return bkFloat;
    case ptUnicode: return bkText;
    case ptBytes:
    case ptBinary: return bkBytes;
    case ptDate: return bkDate;
    case ptTime: return bkTime;
    case ptDateTime: return bkDateTime;
    case ptBool: return bkBoolean;
    default: return bkUnsupported;
  }
}

// The UTF-8 size of a bound str.  A str that has no UTF-8 form raises the
// interpreter's error, as making it does.  Text longer than any bound as
// such goes as a LOB, which takes UTF-16: its length alone says so (its
// UTF-8 size is no smaller), so no pass over it is made here; the size
// given is the most UTF-8 bytes its storage kind allows (a buffer made for
// it is never too small), and the LOB write refuses unpaired surrogates.
Py_ssize_t TextBindSize(PyObject* object) {
  Py_ssize_t size = PyUnicode_GetLength(object);
  if (size < 0) throw EPythonError();
  if (size > kLongestBoundText) {
    if (PyUnicode_IS_ASCII(object)) return size;
    // UTF-8 bytes per character: at most 2 below U+0100, 3 in the BMP, 4 past it.
    return size * (PyUnicode_KIND(object) == PyUnicode_1BYTE_KIND   ? 2
                   : PyUnicode_KIND(object) == PyUnicode_2BYTE_KIND ? 3
                                                                    : 4);
  }
  if (!PyUnicode_AsUTF8AndSize(object, &size)) throw EPythonError();
  return size;
}

// The kind of an int, and in `size` 8 for one beyond 32 bits; an int beyond
// 64 bits is a Decimal.
TBindKind IntegerKind(PyObject* object, Py_ssize_t& size) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (value == -1 && PyErr_Occurred()) throw EPythonError();
  if (!overflow && (value < INT32_MIN || value > INT32_MAX)) size = 8;
  return overflow ? bkDecimal : bkInteger;
}

// ClassifyBindValue past None and exact datetimes.
TBindKind ClassifyOtherValue(PyObject*& object, Py_ssize_t& size, std::vector<TPyRef>& holders) {
  if (PyLong_CheckExact(object)) return IntegerKind(object, size);
  if (PyFloat_CheckExact(object)) return bkFloat;
  if (PyUnicode_CheckExact(object)) {
    size = TextBindSize(object);
    return bkText;
  }
  if (PyByteArray_Check(object) || PyMemoryView_Check(object)) {
    TPyRef bytes(CheckPy(PyBytes_FromObject(object)));
    object = bytes.Get();
    holders.push_back(std::move(bytes));
    size = PyBytes_GET_SIZE(object);
    return bkBytes;
  }
  if (PyObject_TypeCheck(object, &CursorType)) return bkCursor;
  const TPythonType kind = ClassifyPythonObject(object);
  switch (kind) {
    case ptLong: return IntegerKind(object, size);
    case ptUnicode:
      size = TextBindSize(object);
      return bkText;
    case ptBytes:
      size = PyBytes_GET_SIZE(object);
      return bkBytes;
    case ptBinary: {
      Py_buffer view;
      CheckPy(PyObject_GetBuffer(object, &view, PyBUF_SIMPLE));
      size = view.len;
      PyBuffer_Release(&view);
      return bkBytes;
    }
    default:
      break;
  }
  if (kind == ptUnknown || kind == ptCallable) {
    if (IsInstanceOf(object, DecimalClass())) return bkDecimal;
    if (IsInstanceOf(object, ImportedClasses().TimeDelta)) return bkInterval;
  }
  // Size 1: a fraction of a second, which only a timestamp keeps.
  if (kind == ptDateTime || kind == ptTime) {
    const int micro =
        kind == ptDateTime ? PyDateTime_DATE_GET_MICROSECOND(object) : PyDateTime_TIME_GET_MICROSECOND(object);
    if (micro != 0) size = 1;
  }
  return KindOfTypeKind(kind);
}

// The kind and size of one value of a row (size: UTF-8 bytes of text,
// bytes of a byte string, 0 otherwise).  A bytearray or memoryview binds
// as the bytes it holds, through a bytes copy that `holders` keeps and
// that replaces `object`: the copy keeps its size from here to the write.
// The datetime API is loaded (NeedBindDateTimeApi).
[[gnu::always_inline]] inline TBindKind ClassifyBindValue(PyObject*& object, Py_ssize_t& size,
                                                          std::vector<TPyRef>& holders) {
  size = 0;
  // The common exact types first, without the subtype tests.
  if (object == Py_None) return bkNone;
  if (PyDateTime_CheckExact(object)) {
    // Size 1: a fraction of a second, which only a timestamp keeps.
    if (PyDateTime_DATE_GET_MICROSECOND(object) != 0) size = 1;
    return bkDateTime;
  }
  return ClassifyOtherValue(object, size, holders);
}

// Whether a value binds as the bytes it holds (ClassifyBindValue copies it).
bool IsBytesLike(PyObject* object) { return PyByteArray_Check(object) || PyMemoryView_Check(object); }

// The kind setinputsizes gives a type object.
TBindKind KindOfType(PyObject* type) {
  if (type == DecimalClass()) return bkDecimal;
  if (type == ImportedClasses().TimeDelta) return bkInterval;
  return KindOfTypeKind(ClassifyPythonType(reinterpret_cast<PyTypeObject*>(type)));
}

// Integers that all fit 32 bits and date-times without fractions bind in
// the plain forms (a 32-bit integer, a DATE); the others need the NUMBER and
// TIMESTAMP forms.
uint16_t DataTypeOfKind(TBindKind kind, Py_ssize_t size) {
  switch (kind) {
    case bkInteger: return size == 0 ? dtInt32 : dtInt64;
    case bkDecimal:
    case bkNumber: return dtNumber;
    case bkFloat: return dtFloat;
    case bkText: return size <= kLongestBoundText ? dtString : dtOraClob;
    case bkBytes: return size <= kLongestBoundText ? dtBytes : dtOraBlob;
    case bkDate: return dtDateTime;
    case bkTime:
    case bkDateTime: return size == 0 ? dtDateTime : dtSQLTimeStamp;
    case bkBoolean: return dtBoolean;
    case bkInterval: return dtIntervalDS;
    case bkCursor: return dtCursor;
    default: return 0;
  }
}

// The families of kinds a kind fixed by setinputsizes takes values of.
enum TKindFamily : uint8_t { kfOther, kfText, kfBytes, kfNumber, kfDateTime };

TKindFamily FamilyOf(TBindKind kind) {
  switch (kind) {
    case bkText: return kfText;
    case bkBytes: return kfBytes;
    case bkInteger:
    case bkDecimal:
    case bkFloat:
    case bkBoolean:
    case bkNumber: return kfNumber;
    case bkDate:
    case bkTime:
    case bkDateTime: return kfDateTime;
    default: return kfOther;
  }
}

// Whether a parameter whose kind setinputsizes fixed takes a value: text
// takes any value but bytes (whose repr is no value of theirs), bytes take
// bytes and a str (its UTF-8), a number and a date-time take their own
// family and text, which is read as one.  Other fixed kinds are left to
// the conversions of the write.
bool FixedKindTakes(TBindKind fixed, TBindKind value) {
  if (value == bkNone || value == bkUnknown) return true;
  const TKindFamily family = FamilyOf(fixed);
  const TKindFamily valueFamily = FamilyOf(value);
  switch (family) {
    case kfText: return valueFamily != kfBytes;
    case kfBytes:
    case kfNumber:
    case kfDateTime: return valueFamily == family || valueFamily == kfText;
    default: return true;
  }
}

const char* FamilyText(TBindKind fixed) {
  switch (FamilyOf(fixed)) {
    case kfText: return "a str";
    case kfBytes: return "bytes";
    case kfNumber: return "a number";
    default: return "a date or time";
  }
}

// Where a refused value stands: "parameter `v`", and in executemany
// ", row 2" (`row` -1 for none).
std::string ValuePlace(const std::string& name, int32_t row) {
  std::string place = "parameter `" + name + "`";
  if (row >= 0) place += ", row " + std::to_string(row);
  return place;
}

// A refusal of a value: `reason`, then the parameter and row it names.
Exception PlacedRefusal(const std::string& reason, const std::string& name, int32_t row) {
  return Exception(reason + " (" + ValuePlace(name, row) + ")");
}

// The refusal of a value whose kind the parameter's fixed kind does not take.
Exception FixedKindRefusal(const std::string& name, int32_t row, TBindKind fixed, PyObject* object) {
  return Exception("invalid param type: " + ValuePlace(name, row) + " takes " + FamilyText(fixed) +
                   " (its kind fixed by setinputsizes), not a value of type " + Py_TYPE(object)->tp_name);
}

// A kind fixed by setinputsizes(bool) takes True and False, and 0 and 1.
bool BooleanTakes(TBindKind value, PyObject* object) {
  if (value == bkNone || value == bkUnknown || value == bkBoolean) return true;
  if (value != bkInteger) return false;
  const long long number = PyLong_AsLongLong(object);
  if (number == -1 && PyErr_Occurred()) throw EPythonError();
  return number == 0 || number == 1;
}

Exception BooleanRefusal(const std::string& name, int32_t row, TBindKind value, PyObject* object) {
  std::string what = std::string("a value of type ") + Py_TYPE(object)->tp_name;
  if (value == bkInteger) {
    TPyRef text(CheckPy(RunCallerCode(PyObject_Str, object)));
    std::string digits;
    if (!PyToText(text.Get(), digits)) throw EPythonError();
    what = "the int " + digits;
  }
  return Exception("invalid parameter value: " + ValuePlace(name, row) +
                   " takes True, False, 0 or 1 (its kind fixed by setinputsizes as bool), not " + what);
}

// What a value of a kind is, in a refusal that names two kinds.
const char* KindText(TBindKind kind) {
  switch (kind) {
    case bkBoolean: return "a bool";
    case bkInterval: return "a timedelta";
    case bkCursor: return "a cursor";
    default: return FamilyOf(kind) == kfOther ? "a value of no bound kind" : FamilyText(kind);
  }
}

// The kind of a parameter whose values so far are of kind `held` (bkUnknown
// before the first), given one more of kind `value`; bkUnsupported when no
// kind holds both without loss.  The kinds of a family meet: integers and
// Decimals as Decimals (an exact NUMBER), other mixes of numbers and bools
// as a NUMBER; dates, date-times and times as a date-time.  Text and
// numbers, in any order, meet as text: the client does not know the
// column's type, so text is never read as a number on a guess; each text
// goes as given and each number as its exact text, which a NUMBER column
// reads by the server's own conversion (and refuses when it is no number).
// Text never meets bytes or date-times: the server reads and writes those
// by the column's type and the session's formats, which a batch cannot
// follow row by row.
TBindKind CommonKind(TBindKind held, TBindKind value) {
  if (value == bkNone || value == bkUnknown) return held == bkUnknown ? value : held;
  if (held == bkNone || held == bkUnknown || held == value) return value;
  const TKindFamily family = FamilyOf(held), valueFamily = FamilyOf(value);
  switch (family) {
    case kfNumber:
      if (valueFamily == kfText) return value;
      if (valueFamily != kfNumber) return bkUnsupported;
      if ((held == bkInteger || held == bkDecimal) && (value == bkInteger || value == bkDecimal)) return bkDecimal;
      return bkNumber;
    case kfText: return valueFamily == kfNumber ? held : bkUnsupported;
    case kfDateTime: return valueFamily == kfDateTime ? bkDateTime : bkUnsupported;
    default: return bkUnsupported;
  }
}

// The refusal of a value no kind holds together with those of the rows
// before it.
Exception NoCommonKindRefusal(const std::string& name, int32_t row, TBindKind held, PyObject* object) {
  return Exception(std::string("invalid param type: ") + ValuePlace(name, row) + ": a value of type " +
                   Py_TYPE(object)->tp_name + " after " + KindText(held) +
                   " in an earlier row: no one kind holds both without loss (a parameter binds as one kind "
                   "for the whole call)");
}

// Why NUMBER cannot hold a double (the number unit's own text), or empty
// when it can: zero, or a magnitude from 10^-130 to below 10^126, near
// whose ends the shortest decimal decides, as the write makes it.
std::string NumberRefusalOf(double value) {
  const double magnitude = std::fabs(value);
  if (magnitude == 0 || (magnitude > 1e-129 && magnitude < 1e125)) return {};
  if (std::isinf(value)) return Format(SOraNumberNotValid, {FloatToStr(value)});
  TOCINumberValue bytes{};
  try {
    TOCINumber::FromDouble(value, bytes);
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

bool IsTextOrBytesType(uint16_t dataType) {
  return dataType == dtString || dataType == dtWideString || dataType == dtFixedChar ||
         dataType == dtFixedWideChar || dataType == dtBytes || dataType == dtVarBytes;
}

bool IsLobType(uint16_t dataType) { return dataType == dtOraClob || dataType == dtOraBlob; }

bool IsDateTimeType(uint16_t dataType) {
  switch (dataType) {
    case dtDate: case dtTime: case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: case dtTimeStamp:
    case dtTimeStampTZ: case dtTimeStampLTZ: case dtSQLTime: case dtSQLTimeStampTime: return true;
    default: return false;
  }
}

// The decimal text of an int or Decimal: plain digits, never an exponent.
std::string DecimalText(PyObject* object) {
  const TPyRef spec(CheckPy(PyUnicode_FromString(PyLong_Check(object) ? "d" : "f")));
  TPyRef text(CheckPy(RunCallerCode(PyObject_Format, object, spec.Get())));
  std::string result;
  if (!PyToText(text.Get(), result)) throw EPythonError();
  return result;
}

// The NUMBER of a value bound to a NUMBER parameter.  An int or Decimal
// goes in exactly from its decimal text: every value of NUMBER's range
// (10^-130 to below 10^126, at most 40 digits); a float as its shortest
// decimal, text as read.  Anything else, or a value NUMBER cannot hold,
// raises EConvertError.
TSharedRef<TOraNumber> NumberOf(PyObject* object, TBindKind kind) {
  TSharedRef<TOraNumber> number = TOraNumber::CreateLocal();
  switch (kind) {
    case bkBoolean:
      number->SetAsInteger(object == Py_True ? 1 : 0);
      break;
    case bkInteger:
    case bkDecimal: {
      std::string text = DecimalText(object);
      std::replace(text.begin(), text.end(), '.', FormatSettings().DecimalSeparator);
      TOCINumberValue bytes{};
      TOCINumber::FromText(text, bytes);
      number->SetOCINumber(bytes);
      break;
    }
    case bkFloat: {
      const double value = PyFloat_AsDouble(object);
      if (value == -1.0 && PyErr_Occurred()) throw EPythonError();
      // NUMBER's legacy infinity forms are no value to send.
      if (const std::string refusal = NumberRefusalOf(value); !refusal.empty()) throw Exception(refusal);
      number->SetAsFloat(value);
      break;
    }
    case bkText: {
      std::string text;
      if (!PyToText(object, text)) throw EPythonError();
      // "~" and "-~" are the number unit's names of the legacy infinities,
      // no number a caller writes.
      if (text == "~" || text == "-~") throw EConvertError(Format(SOraNumberNotValid, {text}));
      number->SetAsString(text);
      break;
    }
    default:
      throw EConvertError("not a number");
  }
  return number;
}

// The longest plain text (sign not counted) the server writes a NUMBER as:
// a longer one it writes in scientific notation.
constexpr size_t kLongestPlainNumberText = kOraLongestPlainNumberText;

// The scientific form of a NUMBER's plain text ("-.00015" or "1000"): every
// significant digit, the first before the separator, then "E", the
// exponent's sign and at least two digits ("1E+125", "-1.5E-04").
std::string ScientificNumberText(std::string_view plain) {
  std::string result;
  if (!plain.empty() && plain.front() == '-') {
    result = "-";
    plain.remove_prefix(1);
  }
  const size_t point = std::min(plain.find('.'), plain.size());
  std::string digits(plain.substr(0, point));
  if (point < plain.size()) digits.append(plain.substr(point + 1));
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  const size_t last = digits.find_last_not_of('0');
  const long exponent = static_cast<long>(point) - static_cast<long>(first) - 1;
  result += digits[first];
  if (last > first) result += "." + digits.substr(first + 1, last - first);
  const std::string power = std::to_string(exponent < 0 ? -exponent : exponent);
  result += exponent < 0 ? "E-" : "E+";
  if (power.size() < 2) result += '0';
  return result + power;
}

// The text a number goes into a text parameter as: the server's own text of
// the NUMBER, written with '.' ("1" for True, "100000000000000000000" for
// 1e20, "0" for -0.0, ".5" for 0.5, "1.5" for Decimal("1.50"), "1E+125"
// for 1e125, whose plain form passes the server's longest); an infinity or
// NaN as the server writes a BINARY_DOUBLE ("Inf", "-Inf", "Nan").  A
// finite float NUMBER cannot hold is refused as NumberOf refuses it.
std::string NumberText(PyObject* object, TBindKind kind) {
  if (kind == bkFloat) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) throw EPythonError();
    if (std::isnan(value)) return "Nan";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  }
  TSharedRef<TOraNumber> number = NumberOf(object, kind);
  std::string text = TOCINumber::ToText(number->GetOCINumber().Value());
  std::replace(text.begin(), text.end(), FormatSettings().DecimalSeparator, '.');
  const size_t sign = !text.empty() && text.front() == '-' ? 1 : 0;
  return text.size() - sign > kLongestPlainNumberText ? ScientificNumberText(text) : text;
}

// A day count from 1899-12-30 of a date (days from 0001-01-01 by the
// proleptic Gregorian calendar, as datetime.date.toordinal counts them;
// 1899-12-30 is ordinal 693594).
double DaysOfDate(int year, int month, int day) {
  // Days from civil, with March as the first month of the year.
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t fromEpoch = static_cast<int64_t>(era) * 146097 + doe - 719468;  // days from 1970-01-01
  return static_cast<double>(fromEpoch + 25569);  // 1970-01-01 is day 25569 from 1899-12-30
}

int IntAttr(PyObject* object, const char* name) {
  TPyRef value(CheckPy(RunCallerCode(PyObject_GetAttrString, object, name)));
  const long result = RunCallerCode(PyLong_AsLong, value.Get());
  if (result == -1 && PyErr_Occurred()) throw EPythonError();
  return static_cast<int>(result);
}

// The fields of a datetime of the interpreter's own type (not a subclass,
// whose attributes may answer otherwise).
[[gnu::always_inline]] inline TSQLTimeStamp ExactDateTimeStamp(PyObject* object) {
  return {static_cast<uint16_t>(PyDateTime_GET_YEAR(object)),
          static_cast<uint16_t>(PyDateTime_GET_MONTH(object)),
          static_cast<uint16_t>(PyDateTime_GET_DAY(object)),
          static_cast<uint16_t>(PyDateTime_DATE_GET_HOUR(object)),
          static_cast<uint16_t>(PyDateTime_DATE_GET_MINUTE(object)),
          static_cast<uint16_t>(PyDateTime_DATE_GET_SECOND(object)),
          static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(object))};
}

TSQLTimeStamp TimeStampOf(PyObject* object, bool hasDate, bool hasTime) {
  // The interpreter's own date and time types are read from their fields; a
  // subclass may answer the attributes otherwise.
  NeedBindDateTimeApi();
  if (hasDate && hasTime && PyDateTime_CheckExact(object)) return ExactDateTimeStamp(object);
  TSQLTimeStamp ts{1899, 12, 30, 0, 0, 0, 0};
  if (hasDate && !hasTime && (PyDateTime_CheckExact(object) || PyDate_CheckExact(object))) {
    ts.Year = static_cast<uint16_t>(PyDateTime_GET_YEAR(object));
    ts.Month = static_cast<uint16_t>(PyDateTime_GET_MONTH(object));
    ts.Day = static_cast<uint16_t>(PyDateTime_GET_DAY(object));
    return ts;
  }
  if (!hasDate && PyTime_CheckExact(object)) {
    ts.Hour = static_cast<uint16_t>(PyDateTime_TIME_GET_HOUR(object));
    ts.Minute = static_cast<uint16_t>(PyDateTime_TIME_GET_MINUTE(object));
    ts.Second = static_cast<uint16_t>(PyDateTime_TIME_GET_SECOND(object));
    ts.Fractions = static_cast<uint32_t>(PyDateTime_TIME_GET_MICROSECOND(object));
    return ts;
  }
  if (hasDate) {
    ts.Year = static_cast<uint16_t>(IntAttr(object, "year"));
    ts.Month = static_cast<uint16_t>(IntAttr(object, "month"));
    ts.Day = static_cast<uint16_t>(IntAttr(object, "day"));
  }
  if (hasTime) {
    ts.Hour = static_cast<uint16_t>(IntAttr(object, "hour"));
    ts.Minute = static_cast<uint16_t>(IntAttr(object, "minute"));
    ts.Second = static_cast<uint16_t>(IntAttr(object, "second"));
    ts.Fractions = static_cast<uint32_t>(IntAttr(object, "microsecond"));
  }
  return ts;
}

// A DATE item's 7 bytes of a time stamp of years 1 to 9999 and whole
// seconds: century + 100, year of century + 100, month, day, hour + 1,
// minute + 1, second + 1.
void PutOraDate(uint8_t* date, const TSQLTimeStamp& ts) {
  date[0] = static_cast<uint8_t>(ts.Year / 100 + 100);
  date[1] = static_cast<uint8_t>(ts.Year % 100 + 100);
  date[2] = static_cast<uint8_t>(ts.Month);
  date[3] = static_cast<uint8_t>(ts.Day);
  date[4] = static_cast<uint8_t>(ts.Hour + 1);
  date[5] = static_cast<uint8_t>(ts.Minute + 1);
  date[6] = static_cast<uint8_t>(ts.Second + 1);
}

// The variant a value is handed to its parameter as.
TVariant VariantOf(PyObject* object, TBindKind kind) {
  switch (kind) {
    case bkInteger: {
      const long long value = PyLong_AsLongLong(object);
      if (value == -1 && PyErr_Occurred()) throw EPythonError();
      return TVariant(static_cast<int64_t>(value));
    }
    case bkDecimal: return TVariant::FromUtf8(DecimalText(object));
    case bkFloat: {
      const double value = PyFloat_AsDouble(object);
      if (value == -1.0 && PyErr_Occurred()) throw EPythonError();
      return TVariant(value);
    }
    case bkText: {
      Py_ssize_t size = 0;
      const char* data = PyUnicode_AsUTF8AndSize(object, &size);
      if (!data) throw EPythonError();
      return TVariant::FromUtf8(std::string_view(data, static_cast<size_t>(size)));
    }
    case bkBytes: {
      Py_buffer view;
      CheckPy(PyObject_GetBuffer(object, &view, PyBUF_SIMPLE));
      const auto* data = static_cast<const uint8_t*>(view.buf);
      TBytes bytes(data, data + view.len);
      PyBuffer_Release(&view);
      return TVariant::FromBytes(bytes);
    }
    case bkDate:
      NeedBindDateTimeApi();
      return TVariant::FromDate(
          DaysOfDate(PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object)));
    case bkTime: return MakeSQLTimeStampVariant(TimeStampOf(object, false, true));
    case bkDateTime: return MakeSQLTimeStampVariant(TimeStampOf(object, true, true));
    case bkBoolean: return TVariant(object == Py_True);
    default: throw Exception("unsupported value type");
  }
}

// An interval parameter item holds its value object.
void WriteInterval(TOraParamDesc& param, int32_t item, PyObject* object) {
  const int days = IntAttr(object, "days");
  const int seconds = IntAttr(object, "seconds");
  const int micro = IntAttr(object, "microseconds");
  TSharedRef<TOraInterval> interval = TOraInterval::Create(param.GetSvcCtx(), dtIntervalDS);
  interval->SetDaySecondOfSpan(days, seconds, micro);
  param.SetItemObject(item, interval.Get());
}

// Text with no UTF-8 or UTF-16 form (a lone surrogate) is the value's
// fault: the interpreter's UnicodeError becomes DataError, kept as its
// cause.
[[noreturn]] void RaiseTextDataError() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback && value) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  TPyRef cause(value);
  TPyRef text(cause ? PyObject_Str(cause.Get()) : nullptr);
  std::string message = "a bound str cannot be encoded";
  std::string detail;
  if (text && PyToText(text.Get(), detail)) message += ": " + detail;
  PyErr_Clear();
  RaiseError("DataError", message);
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && cause) PyException_SetCause(value, cause.Release());  // steals the cause
  PyErr_Restore(type, value, traceback);
  throw EPythonError();
}

// Runs `body` and answers its result; a UnicodeError it leaves set is
// raised as DataError.
template <class F>
auto WithTextDataError(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const EPythonError&) {
    if (PyErr_ExceptionMatches(PyExc_UnicodeError)) RaiseTextDataError();
    throw;
  }
}

// The name a mapping's key gives its value: a non-empty str (or bytes).
// Any other key would bind by position, which a mapping never means.
std::string ParameterName(PyObject* key) {
  std::string name;
  if (PyUnicode_Check(key)) {
    WithTextDataError([&] {
      if (!PyToText(key, name)) throw EPythonError();
    });
  } else if (PyBytes_Check(key)) {
    name.assign(PyBytes_AS_STRING(key), static_cast<size_t>(PyBytes_GET_SIZE(key)));
  } else {
    throw EPythonModuleError("ProgrammingError", std::string("parameter names must be str, not ") +
                                                     Py_TYPE(key)->tp_name);
  }
  if (name.empty()) throw EPythonModuleError("ProgrammingError", "a parameter name is empty");
  return name;
}

// Whether an object that is no value of a known kind holds parameter
// values: a mapping (it has keys(), which a class's __getitem__ alone does
// not tell from a sequence) or a sequence.  Text, bytes and buffers are
// values, never rows.
bool IsMappingRow(PyObject* object) {
  if (PyDict_Check(object)) return true;
  if (!PyMapping_Check(object) || IsBytesLike(object)) return false;
  return RunCallerCode(PyObject_HasAttrString, object, "keys") == 1;
}

bool IsSequenceRow(PyObject* object) {
  return PySequence_Check(object) && !PyUnicode_Check(object) && !PyBytes_Check(object) && !IsBytesLike(object) &&
         !PyObject_TypeCheck(object, &CursorType);
}

// The values do not match the parameters: how many were given for how
// many, and for a mapping short of names the first parameter it leaves
// without a value (`keys` its keys, or null).  Numeric markers (":1") are no
// parameters, which is the usual cause when the text has them: say so.
// `keys`: a row's keys as a tuple or list, which name the parameter left
// without a value.
Exception ParameterCountError(const std::string& sql, const TParamDescs& list, Py_ssize_t given,
                              PyObject* keys = nullptr) {
  const auto plural = [](Py_ssize_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
  };
  std::string message = "incorrect number of parameter values: " + plural(given, "value") + " given for " +
                        plural(list.Count(), "parameter");
  if (keys && given < list.Count()) {
    std::vector<bool> named(static_cast<size_t>(list.Count()));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(keys); ++i) {
      const int32_t index = list.IndexOf(ParameterName(PySequence_Fast_GET_ITEM(keys, i)));
      if (index >= 0) named[static_cast<size_t>(index)] = true;
    }
    const auto missing = std::find(named.begin(), named.end(), false);
    if (missing != named.end())
      message += ", none for `" + list.GetItem(static_cast<int32_t>(missing - named.begin()))->GetName() + "`";
  }
  if (OraHasNumericMarkers(sql))
    message += " (numeric markers such as :1 are not parameters; name them, as in :id)";
  return Exception(message);
}

// Whether a procedure's NUMBER argument binds as the NUMBER itself rather
// than as the double its description gives: for an int, Decimal, bool or
// str (exact, as execute binds them; text read as a NUMBER reads it), and
// wherever a value comes back (OUT, IN OUT, a function's result), so that it
// is read from the NUMBER's digits.  A float going in only keeps the double,
// as execute binds it.
bool BindsAsProcNumber(TBindKind kind, TParamDirection direction) {
  if (kind == bkInteger || kind == bkDecimal || kind == bkText || kind == bkBoolean) return true;
  return direction != pdInput && (kind == bkFloat || kind == bkNone || kind == bkUnknown);
}

// The items of a sequence as a tuple or list no other code can change
// (new reference): a tuple is immutable; a list of the caller's is copied
// into a tuple; anything else becomes a new list (PySequence_Fast, which
// raises TypeError with `message` for no sequence).
TPyRef FixedItems(PyObject* sequence, const char* message) {
  if (PyList_CheckExact(sequence)) return TPyRef(CheckPy(PyList_AsTuple(sequence)));
  return TPyRef(CheckPy(RunCallerCode(PySequence_Fast, sequence, message)));
}

// The values of mapping rows in parameter order: for each row a tuple of
// one new reference per parameter.  Names match without regard to ASCII
// case, so two keys may name one parameter ("k" and "K" for :k): such a
// row is refused naming both keys, as it would leave another parameter
// without its value.
class TNamedValues {
 public:
  explicit TNamedValues(TParamDescs& list) : FList(list), FKeys(static_cast<size_t>(list.Count())) {}

  // Starts a row.
  void Begin() {
    FValues = TPyRef(CheckPy(RunCallerCode(PyTuple_New, FList.Count())));
    std::fill(FKeys.begin(), FKeys.end(), nullptr);
  }

  // The index of the parameter `key` names (the key borrowed, held by the
  // row until Take); refused when no parameter or one named before.
  int32_t IndexOf(PyObject* key) {
    const std::string name = ParameterName(key);
    const int32_t index = FList.IndexOf(name);
    if (index < 0) throw Exception("parameter `" + name + "` not found");
    if (PyObject* first = FKeys[static_cast<size_t>(index)])
      throw Exception("parameter `" + FList.GetItem(index)->GetName() + "` is named by two keys, `" +
                      ParameterName(first) + "` and `" + name + "` (names match without regard to case)");
    FKeys[static_cast<size_t>(index)] = key;
    return index;
  }

  // The value (borrowed) of the parameter at `index`.
  void Set(int32_t index, PyObject* object) { PyTuple_SET_ITEM(FValues.Get(), index, Py_NewRef(object)); }

  // The row's tuple, every item set (the row had as many keys as
  // parameters and no two named one).
  TPyRef Take() { return std::move(FValues); }

 private:
  TParamDescs& FList;
  TPyRef FValues;
  std::vector<PyObject*> FKeys;
};

bool HasNonFinite(const TBinding::TEntry& entry, int32_t first, int32_t last) {
  for (int32_t r = first; r <= last; ++r) {
    PyObject* object = entry.Values[static_cast<size_t>(r)].Object;
    if (object && PyFloat_Check(object) && !std::isfinite(PyFloat_AS_DOUBLE(object))) return true;
  }
  return false;
}

}  // namespace

bool IsProcNumberParam(const TParamDesc& param) {
  const uint16_t subType = param.GetSubDataType();
  if (subType != dtNumber && subType != dtNumberFloating && subType != dtFloat) return false;
  switch (param.GetDataType()) {
    case dtFloat: case dtInt16: case dtInt32: case dtInt64: case dtBCD: case dtFMTBCD: case dtNumber: return true;
    default: return false;
  }
}

void TPythonCursor::BindParameters(TBinding& binding, PyObject* params, bool many) {
  TParamDescs& list = FRecordSet->GetCommand()->Params();
  const int32_t count = list.Count();
  if (FInputSizes && PyTuple_GET_SIZE(FInputSizes.Get()) != count)
    throw Exception("incorrect number of inputsizes, expected " + std::to_string(count) +
                    ": the last setinputsizes call gave " + std::to_string(PyTuple_GET_SIZE(FInputSizes.Get())) +
                    " (its sizes stay on the cursor until it is called again; with no arguments it clears them)");

  // The rows: the parameters themselves (which the call holds), or each
  // item of the sequence, held as read.
  PyObject* rows = nullptr;
  Py_ssize_t rowCount = 1;
  if (many) {
    binding.Holders.push_back(FixedItems(params, "executemany() needs a sequence of parameter sets"));
    rows = binding.Holders.back().Get();
    rowCount = PySequence_Fast_GET_SIZE(rows);
  }
  binding.Rows = static_cast<int32_t>(rowCount);
  binding.Many = many;
  // The entries keep the room of an earlier call (see TBinding).
  binding.Entries.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TBinding::TEntry& entry = binding.Entries[static_cast<size_t>(i)];
    entry.SizeKind = ptUnknown;
    entry.SizeBindKind = 0;
    entry.InputSize = 0;
    entry.Values.assign(static_cast<size_t>(rowCount), TRowValue{});
    PyObject* size = FInputSizes ? PyTuple_GET_ITEM(FInputSizes.Get(), i) : Py_None;
    if (size == Py_None) continue;
    if (PyLong_Check(size) && !PyBool_Check(size)) {
      entry.SizeKind = ptUnicode;
      entry.InputSize = PyLong_AsSsize_t(size);
      if (entry.InputSize == -1 && PyErr_Occurred()) throw EPythonError();
      entry.SizeBindKind = bkText;
    } else if (PyType_Check(size)) {
      entry.SizeKind = ClassifyPythonType(reinterpret_cast<PyTypeObject*>(size));
      // int and float fix a number as NUMBER does: each value exact, never
      // made an int or a float.
      const TBindKind kind = KindOfType(size);
      entry.SizeBindKind = kind == bkInteger || kind == bkFloat ? bkNumber : kind;
    } else if (const TPythonType kind = DbTypeBindKind(size); kind != ptUnknown) {
      // The module's type objects (STRING, BINARY, ...) as the Python type
      // their values bind as.
      entry.SizeKind = kind;
      // NUMBER binds as a number: an int or Decimal exactly, a float as one.
      entry.SizeBindKind = kind == ptFloat ? bkNumber : KindOfTypeKind(kind);
    } else if (IsObjectInputSize(size)) {
      // The name of an object type: WriteObjectParameter binds the values.
    } else {
      throw Exception("invalid inputsize, must be an `int` or Type Object: item " + std::to_string(i) +
                      " of setinputsizes (" + ValuePlace(list.GetItem(i)->GetName(), -1) + ") is a " +
                      Py_TYPE(size)->tp_name);
    }
  }

  const std::string& sql = FRecordSet->GetCommand()->GetUserSQL();
  NeedBindDateTimeApi();
  // Each parameter's row values.
  std::vector<TRowValue*> columns(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i)
    columns[static_cast<size_t>(i)] = binding.Entries[static_cast<size_t>(i)].Values.data();
  // Holds a row's values: every row is read into a tuple or list the
  // binding holds (a tuple of the caller's is itself immutable), before
  // any value is classified.  A value's own code run while binding (a
  // property, __str__, __getitem__) may change the caller's lists and
  // dicts; what was read stays as it was given.
  const auto hold = [&](TPyRef items) {
    PyObject* held = items.Get();
    binding.Holders.push_back(std::move(items));
    return held;
  };
  TNamedValues named(list);
  for (Py_ssize_t row = 0; row < rowCount; ++row) {
    PyObject* values = many ? PySequence_Fast_GET_ITEM(rows, row) : params;
    const auto put = [&](int32_t index, PyObject* object) {
      TRowValue& value = columns[static_cast<size_t>(index)][row];
      value.Object = object;
      WithTextDataError([&] { value.BindKind = ClassifyBindValue(value.Object, value.Size, binding.Holders); });
    };
    // The items of a sequence of `count` values, in parameter order.
    const auto putAll = [&](PyObject* items) {
      for (int32_t i = 0; i < count; ++i) put(i, PySequence_Fast_GET_ITEM(items, i));
    };
    if (PyTuple_CheckExact(values)) {
      // The common row: its items straight from the tuple the call holds.
      if (PyTuple_GET_SIZE(values) != count) throw ParameterCountError(sql, list, PyTuple_GET_SIZE(values));
      putAll(values);
      continue;
    }
    if (PyDict_CheckExact(values)) {
      if (PyDict_Size(values) != count)
        throw ParameterCountError(sql, list, PyDict_Size(values), TPyRef(CheckPy(PyDict_Keys(values))).Get());
      named.Begin();
      PyObject* key;
      PyObject* object;
      Py_ssize_t pos = 0;
      // No code of the caller's runs while the dict is read.
      while (PyDict_Next(values, &pos, &key, &object))  // borrowed
        named.Set(named.IndexOf(key), object);
      putAll(hold(named.Take()));
      continue;
    }
    // A cursor is one value (a REF cursor's receiver), not rows to iterate.
    // Rows are mostly plain tuples or lists: these skip the type tests.
    const TPythonType kind = PyList_CheckExact(values)                 ? ptList
                             : PyObject_TypeCheck(values, &CursorType)   ? ptUnknown
                                                                         : ClassifyPythonObject(values);
    if ((kind == ptList && PyList_CheckExact(values)) || kind == ptArray || kind == ptIterator) {
      PyObject* items = hold(FixedItems(values, "parameters must be a sequence"));
      if (PySequence_Fast_GET_SIZE(items) != count)
        throw ParameterCountError(sql, list, PySequence_Fast_GET_SIZE(items));
      putAll(items);
      continue;
    }
    const bool known = kind != ptUnknown && kind != ptCallable && kind != ptTuple && kind != ptList &&
                       kind != ptDict;
    if (!known && IsMappingRow(values)) {
      // Any other mapping: its keys, then each value through its own
      // __getitem__ (whose errors pass on as they are).  The keys are
      // copied into a tuple before the first value is read: the list
      // keys() gave may be one the mapping keeps and its code changes, and
      // the tuple holds each key for as long as the row is read.
      TPyRef keys(CheckPy(RunCallerCode(PyMapping_Keys, values)));
      keys = TPyRef(CheckPy(RunCallerCode(PySequence_Tuple, keys.Get())));
      const Py_ssize_t size = PyTuple_GET_SIZE(keys.Get());
      if (size != count) throw ParameterCountError(sql, list, size, keys.Get());
      named.Begin();
      for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* key = PyTuple_GET_ITEM(keys.Get(), i);  // borrowed from the keys held here
        const int32_t index = named.IndexOf(key);
        named.Set(index, TPyRef(CheckPy(RunCallerCode(PyObject_GetItem, values, key))).Get());
      }
      putAll(hold(named.Take()));
      continue;
    }
    if (!known && IsSequenceRow(values)) {
      // Any other sequence (subclasses of tuple and list too): each item
      // through its own __getitem__ (whose errors pass on as they are).
      const Py_ssize_t size = RunCallerCode(PySequence_Size, values);
      if (size < 0) throw EPythonError();
      if (size != count) throw ParameterCountError(sql, list, size);
      TPyRef items(CheckPy(RunCallerCode(PyList_New, size)));
      for (Py_ssize_t i = 0; i < size; ++i)
        PyList_SET_ITEM(items.Get(), i, CheckPy(RunCallerCode(PySequence_GetItem, values, i)));  // steals
      putAll(hold(std::move(items)));
      continue;
    }
    // A row of executemany is a sequence or a mapping of values.
    if (many)
      throw EPythonModuleError("ProgrammingError", std::string("executemany() rows must be sequences or mappings, "
                                                               "not ") + Py_TYPE(values)->tp_name);
    // Any other object is the only parameter value.
    if (count != 1) throw ParameterCountError(sql, list, 1);
    put(0, values);
  }
}

void TPythonCursor::WriteParameters(TBinding& binding, int32_t row) {
  TParamDescs& list = FRecordSet->GetCommand()->Params();
  const int32_t count = list.Count();
  const int32_t first = row < 0 ? 0 : row;
  const int32_t last = row < 0 ? binding.Rows - 1 : std::min(row, binding.Rows - 1);
  const int32_t arraySize = row < 0 ? std::max(1, binding.Rows) : 1;
  for (int32_t i = 0; i < count; ++i) {
    auto* param = dynamic_cast<TOraParamDesc*>(list.GetItem(i));
    if (!param) throw Exception("the command's parameters are not Oracle parameters");
    if (static_cast<size_t>(i) >= binding.Entries.size()) {
      // No value given: the parameter keeps whatever type it has and binds
      // a null.
      if (param->GetArraySize() != 1) param->SetArraySize(1);
      param->SetNull(true);
      continue;
    }
    TBinding::TEntry& entry = binding.Entries[static_cast<size_t>(i)];
    if (WithTextDataError([&] {
          return WriteObjectParameter(*param, FSQLIsProcedure,
                                      FInputSizes ? PyTuple_GET_ITEM(FInputSizes.Get(), i) : nullptr, entry.Values,
                                      first, last);
        }))
      continue;
    // A kind setinputsizes fixed refuses values of another family; fixed
    // as a number, floats alone bind as floats (infinities too; a NaN is
    // refused), any other number exactly as NUMBER.  Not fixed, the kind is the one
    // that holds every row's value.
    // (setinputsizes(type(None)) fixes nothing.)
    const auto fixed = entry.SizeBindKind == bkNone ? bkUnknown : static_cast<TBindKind>(entry.SizeBindKind);
    const std::string& name = param->GetName();
    TBindKind kind = fixed;
    Py_ssize_t size = entry.SizeKind != ptUnknown && entry.InputSize > 0 ? entry.InputSize : 0;
    bool floats = false, others = false;
    for (int32_t r = first; r <= last; ++r) {
      const TRowValue& value = entry.Values[static_cast<size_t>(r)];
      const auto valueKind = static_cast<TBindKind>(value.BindKind);
      // A value of the kind the rows before it made keeps that kind.
      if (valueKind == kind && fixed == bkUnknown) {
        size = std::max(size, value.Size);
        continue;
      }
      const int32_t place = binding.Many ? r : -1;
      if (fixed != bkUnknown) {
        if (value.Object && !FixedKindTakes(fixed, valueKind)) throw FixedKindRefusal(name, place, fixed, value.Object);
        if (fixed == bkBoolean && value.Object && !BooleanTakes(valueKind, value.Object))
          throw BooleanRefusal(name, place, valueKind, value.Object);
      } else if (valueKind == bkUnsupported) {
        throw Exception("unsupported value type: " + ValuePlace(name, place) + " takes no value of type " +
                        Py_TYPE(value.Object)->tp_name);
      } else {
        const TBindKind common = CommonKind(kind, valueKind);
        if (common == bkUnsupported) throw NoCommonKindRefusal(name, place, kind, value.Object);
        kind = common;
      }
      if (valueKind == bkFloat)
        floats = true;
      else if (valueKind != bkNone && valueKind != bkUnknown)
        others = true;
      size = std::max(size, value.Size);
    }
    // Fixed as a number, floats alone bind as BINARY_DOUBLE for their
    // infinities; a NUMBER has no NaN, which no NUMBER parameter sends.
    if (fixed == bkNumber)
      for (int32_t r = first; r <= last; ++r)
        if (PyObject* object = entry.Values[static_cast<size_t>(r)].Object;
            object && PyFloat_Check(object) && std::isnan(PyFloat_AS_DOUBLE(object)))
          throw PlacedRefusal(
              "invalid parameter value: " + Format(SOraNumberNotValid, {FloatToStr(PyFloat_AS_DOUBLE(object))}), name,
              binding.Many ? r : -1);
    if (kind == bkNumber && floats && !others) kind = bkFloat;
    if (kind == bkUnsupported) throw Exception("unsupported value type");
    const uint16_t dataType = DataTypeOfKind(kind, size);
    // A procedure's parameters come typed from its description: values
    // are converted to that type.
    const bool described = FSQLIsProcedure && param->GetDataType() != 0;
    uint16_t target = described ? param->GetDataType() : dataType;
    if (described && IsProcNumberParam(*param) && BindsAsProcNumber(kind, param->GetParamType())) {
      target = dtNumber;
      if (param->GetDataType() != dtNumber) param->SetDataType(dtNumber);
    }
    // A date-time argument takes date-times and text, as a parameter that
    // setinputsizes fixed as one: a number is no day count.
    if (described && IsDateTimeType(target))
      for (int32_t r = first; r <= last; ++r) {
        const TRowValue& value = entry.Values[static_cast<size_t>(r)];
        if (value.Object && !FixedKindTakes(bkDateTime, static_cast<TBindKind>(value.BindKind)))
          throw Exception("invalid param type: " + ValuePlace(name, binding.Many ? r : -1) +
                          " takes a date or time (its type in the procedure's description), not a value of type " +
                          Py_TYPE(value.Object)->tp_name);
      }
    if (!described) {
      if (param->GetDataType() != dataType) param->SetDataType(dataType);
      // Infinities and NaN exist only in BINARY_DOUBLE, not in NUMBER.
      param->SetSubDataType(kind == bkFloat && HasNonFinite(entry, first, last) ? dtBinaryDouble : 0);
      if (IsLobType(dataType)) param->SetParamType(pdInput);
      if (dataType == dtCursor) param->SetParamType(pdOutput);
    }
    // Text that comes back (OUT and IN OUT parameters) gets PL/SQL's
    // largest text's room.
    const TParamDirection direction = param->GetParamType();
    if (IsTextOrBytesType(target) && (direction == pdOutput || direction == pdInputOutput || direction == pdResult))
      size = std::max<Py_ssize_t>(size, kLongestBoundText);
    if (IsTextOrBytesType(target) && size > param->GetSize())
      param->SetSize(static_cast<int32_t>(std::min<Py_ssize_t>(size, OraParamMaxAnsiLength)));
    if (param->GetArraySize() != arraySize) param->SetArraySize(arraySize);
    param->SetNull(true);
    if (target == dtDateTime || target == dtSQLTimeStamp) {
      WriteDateTimeColumn(binding, *param, entry, first, last, arraySize, target);
      continue;
    }
    for (int32_t r = first; r <= last; ++r) {
      const TRowValue& value = entry.Values[static_cast<size_t>(r)];
      if (target == dtCursor) {
        // A REF cursor comes back into a cursor of its own; a cursor object
        // given as the value receives its rows.
        if (arraySize > 1) throw Exception("a cursor parameter takes one value");
        const bool given = value.Object && PyObject_TypeCheck(value.Object, &CursorType);
        const auto* givenCursor = given ? reinterpret_cast<const TPyCursorObject*>(value.Object) : nullptr;
        // A closed cursor stays closed: it cannot take the rows.
        if (givenCursor && (givenCursor->Closed || !givenCursor->Twin || givenCursor->Twin->State() == csClosed))
          throw EPythonModuleError("InterfaceError", "the cursor given as " + ValuePlace(name, -1) +
                                                         " is closed: a closed cursor cannot receive a REF cursor");
        // A cursor busy in a call (this one, or one this call runs inside)
        // cannot take rows under that call.
        if (givenCursor && givenCursor->Busy)
          throw EPythonModuleError("ProgrammingError", "the cursor given as " + ValuePlace(name, -1) +
                                                           " is busy in a call in progress: it cannot receive a "
                                                           "REF cursor");
        param->SetObject(TSharedRef<TOraCursor>::Adopt(new TOraCursor).Get());
        if (given) binding.CursorTargets.emplace_back(value.Object, i);
        continue;
      }
      if (!value.Object) continue;
      const int32_t item = arraySize < 2 ? 0 : r;
      WithTextDataError(
          [&] { WriteParamValue(binding, *param, item, binding.Many ? r : -1, value.Object, value.BindKind, target); });
    }
  }
}

void TPythonCursor::WriteDateTimeColumn(TBinding& binding, TOraParamDesc& param, const TBinding::TEntry& entry,
                                        int32_t first, int32_t last, int32_t arraySize, uint16_t target) {
  const auto general = [&](int32_t r, int32_t item, const TRowValue& value) {
    WithTextDataError(
        [&] { WriteParamValue(binding, param, item, binding.Many ? r : -1, value.Object, value.BindKind, target); });
  };
  // An exact datetime's fields are its value (a subclass's attributes may
  // answer otherwise); Python's datetime years are 1 to 9999.
  const auto exact = [](const TRowValue& value) {
    return value.BindKind == bkDateTime && PyDateTime_CheckExact(value.Object);
  };
  if (target == dtDateTime && param.GetDataType() == dtDateTime && param.GetAllocated() &&
      param.GetItemSize() == OraDateItemSize) {
    // A DATE's items are written here: the 7 bytes and the indicator.
    uint8_t* const items = param.GetItemBuffer(0);
    int16_t* const indicators = param.GetIndicatorPtr();
    for (int32_t r = first; r <= last; ++r) {
      const TRowValue& value = entry.Values[static_cast<size_t>(r)];
      if (!value.Object) continue;
      const int32_t item = arraySize < 2 ? 0 : r;
      uint8_t* const date = items + static_cast<size_t>(item) * OraDateItemSize;
      if (exact(value) && PyDateTime_DATE_GET_MICROSECOND(value.Object) == 0) {
        PutOraDate(date, ExactDateTimeStamp(value.Object));
        indicators[item] = 0;
      } else if (value.BindKind == bkNone) {
        // As SetItemNull makes a null DATE item.
        std::memset(date, 0, OraDateItemSize);
        indicators[item] = -1;
      } else {
        general(r, item, value);
      }
    }
    return;
  }
  for (int32_t r = first; r <= last; ++r) {
    const TRowValue& value = entry.Values[static_cast<size_t>(r)];
    if (!value.Object) continue;
    const int32_t item = arraySize < 2 ? 0 : r;
    if (target == dtSQLTimeStamp && exact(value)) {
      try {
        param.SetItemAsSQLTimeStamp(item, ExactDateTimeStamp(value.Object));
      } catch (const EConvertError& e) {
        // As WriteParamValue refuses a value its setter cannot take.
        throw PlacedRefusal("invalid parameter value: " + e.Message(), param.GetName(), binding.Many ? r : -1);
      }
    } else {
      general(r, item, value);
    }
  }
}

void TPythonCursor::WriteParamValue(TBinding& binding, TParamDesc& param, int32_t item, int32_t row,
                                    PyObject* object, uint8_t bindKind, uint16_t dataType) {
  auto& oraParam = static_cast<TOraParamDesc&>(param);
  const auto kind = static_cast<TBindKind>(bindKind);
  if (kind == bkNone) {
    oraParam.SetItemNull(item, true);
    return;
  }
  const auto refusal = [&](const std::string& reason) { return PlacedRefusal(reason, param.GetName(), row); };
  if (kind == bkUnsupported || kind == bkUnknown || kind == bkCursor)
    throw refusal(std::string("unsupported value type: ") + Py_TYPE(object)->tp_name);
  if (kind == bkInterval) {
    if (dataType != dtIntervalDS) throw refusal("invalid param type: a timedelta goes only into an interval");
    WriteInterval(oraParam, item, object);
    return;
  }
  try {
    if (dataType == dtNumber) {
      // A value NUMBER cannot hold is refused before anything is sent.
      oraParam.SetItemObject(item, NumberOf(object, kind).Get());
      return;
    }
    // The value's own type: its typed setter, no variant in between.
    switch (kind) {
      case bkInteger:
        if (dataType == dtInt64 || dataType == dtInt32) {
          const long long value = PyLong_AsLongLong(object);
          if (value == -1 && PyErr_Occurred()) throw EPythonError();
          if (dataType == dtInt32)
            oraParam.SetItemAsInteger(item, value, dtInt32);
          else
            oraParam.SetItemAsLargeInt(item, value);
          return;
        }
        break;
      case bkFloat:
        if (dataType == dtFloat) {
          const double value = PyFloat_AsDouble(object);
          if (value == -1.0 && PyErr_Occurred()) throw EPythonError();
          // A float goes as a NUMBER unless the parameter binds as
          // BINARY_DOUBLE: one that NUMBER cannot hold is refused here, the
          // same in both homes, before anything is sent.
          if (oraParam.GetSubDataType() != dtBinaryDouble)
            if (const std::string reason = NumberRefusalOf(value); !reason.empty())
              throw refusal("invalid parameter value: " + reason);
          oraParam.SetItemAsFloat(item, value);
          return;
        }
        break;
      case bkText:
        if (dataType == dtIntervalYM) {
          // A YEAR TO MONTH interval has no Python kind: its text, as
          // fetched ("+02-11"), goes in.
          std::string text;
          if (!PyToText(object, text)) throw EPythonError();
          TSharedRef<TOraInterval> interval = TOraInterval::Create(oraParam.GetSvcCtx(), dtIntervalYM);
          interval->SetAsString(text);
          oraParam.SetItemObject(item, interval.Get());
          return;
        }
        if (dataType == dtOraClob) {
          // The LOB makes its writes' UTF-16 from the str's own storage.
          WriteStrToBlob(oraParam.ItemBlobToFill(item), object, &binding.Borrowed);
          return;
        }
        if (dataType == dtString) {
          Py_ssize_t size = 0;
          const char* data = PyUnicode_AsUTF8AndSize(object, &size);
          if (!data) throw EPythonError();
          oraParam.SetItemAsAnsiString(item, std::string(data, static_cast<size_t>(size)));
          return;
        }
        break;
      case bkBytes:
        if (dataType == dtOraBlob || dataType == dtOraClob) {
          // The LOB sends the bytes from where they are.
          WriteBytesToBlob(oraParam.ItemBlobToFill(item), object, &binding.Borrowed);
          return;
        }
        break;
      case bkDate:
        // A date among date-times with fractions: midnight of its day.
        if (dataType == dtSQLTimeStamp) {
          oraParam.SetItemAsSQLTimeStamp(item, TimeStampOf(object, true, false));
          return;
        }
        break;
      case bkDateTime:
      case bkTime:
        if (dataType == dtSQLTimeStamp) {
          oraParam.SetItemAsSQLTimeStamp(item, TimeStampOf(object, kind == bkDateTime, true));
          return;
        }
        if (dataType == dtDateTime) {
          const TSQLTimeStamp ts = TimeStampOf(object, kind == bkDateTime, true);
          if (ts.Fractions == 0 && oraParam.GetDataType() == dtDateTime && ts.Year >= 1 && ts.Year <= 9999) {
            oraParam.SetItemNull(item, false);
            PutOraDate(oraParam.GetItemBuffer(item), ts);
            return;
          }
          oraParam.SetItemAsDateTime(item, SQLTimeStampAsDateTime(ts));
          return;
        }
        break;
      default:
        break;
    }
    // A text parameter takes a number as the server writes it, any other
    // value as its str().
    if (dataType == dtString) {
      if (FamilyOf(kind) == kfNumber) {
        // The server reads a fraction's text with the session's decimal
        // character, as it writes a NUMBER bound alone into text.
        std::string text = NumberText(object, kind);
        if (const size_t point = text.find('.'); point != std::string::npos && FConnection)
          text[point] = FConnection->SessionDecimalCharacter();
        oraParam.SetItemAsAnsiString(item, text);
        return;
      }
      TPyRef text(CheckPy(RunCallerCode(PyObject_Str, object)));
      std::string utf8;
      if (!PyToText(text.Get(), utf8)) throw EPythonError();
      oraParam.SetItemAsAnsiString(item, utf8);
      return;
    }
    // True and False, 0 and 1 of a kind fixed as bool.
    if (dataType == dtBoolean && kind == bkInteger) {
      oraParam.SetItemValue(item, TVariant(PyObject_IsTrue(object) == 1));
      return;
    }
    oraParam.SetItemValue(item, VariantOf(object, kind));
  } catch (const EPythonError&) {
    throw;
  } catch (const EConvertError& e) {
    throw refusal("invalid parameter value: " + e.Message());
  } catch (const Exception& e) {
    // The number unit's refusals of a value NUMBER cannot hold are plain
    // exceptions; any other passes on as it is.
    if (typeid(e) != typeid(Exception) || (dataType != dtNumber && dataType != dtString)) throw;
    throw refusal("invalid parameter value: " + e.Message());
  }
}

PyObject* TPythonCursor::GetOutputParams(const TBinding& binding) {
  TParamDescs& list = FRecordSet->GetCommand()->Params();
  const int32_t count = list.Count();
  if (count == 0) Py_RETURN_NONE;
  TPyRef tuple(CheckPy(RunCallerCode(PyTuple_New, count)));
  for (int32_t i = 0; i < count; ++i) {
    // ExecutePrepared opened the given cursor on the REF cursor and read
    // its rows: another cursor on it would find none.
    const auto target = std::find_if(binding.CursorTargets.begin(), binding.CursorTargets.end(),
                                     [i](const auto& entry) { return entry.second == i; });
    PyObject* value = target != binding.CursorTargets.end()
                          ? Py_NewRef(target->first)
                          : ParamToPython(*static_cast<TOraParamDesc*>(list.GetItem(i)));
    PyTuple_SET_ITEM(tuple.Get(), i, value);
  }
  return tuple.Release();
}

}  // namespace kx::python

// Values to Python objects: each field of a fetched record, the row tuple
// of a record, and each parameter value after a procedure call.
//
// The field's data type (after the type-cast rules) decides the object:
// text is str (every character kept, zero characters included), integers
// int, floats float, DATE datetime, TIMESTAMP datetime with microseconds,
// INTERVAL DAY TO SECOND timedelta, RAW and BLOB bytes, CLOB str, NUMBER
// value objects int or decimal.Decimal from their exact decimal text, REF
// cursors a new `cursor` holding the rows, and object, collection, REF and
// XMLType values as Python_Objects.h says.  A value the interpreter
// cannot make (text that is not UTF-8, a date outside `datetime`'s range)
// raises; nothing is replaced or skipped.
// The interpreter's header comes before its datetime header, which needs it.
#include "python/Python_Classes.h"

#include <datetime.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/BitUtils.h"
#include "core/KxFormat.h"
#include "core/KxTimeStamp.h"
#include "core/KxUtf.h"
#include "memdata/Blob.h"
#include "memdata/StringHeap.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"
#include "python/Python_Connection.h"
#include "python/Python_Cursor.h"
#include "python/Python_DataTypeMap.h"
#include "python/Python_Error.h"
#include "python/Python_Lobs.h"
#include "python/Python_Module.h"
#include "python/Python_Objects.h"
#include "typemap/Convert.h"

namespace kx::python {

namespace {

// The datetime C interface; imported on first use (the module imported
// `datetime` already).
void NeedDateTimeApi() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw EPythonError();
  }
}

struct TCivilDate {
  int Year, Month, Day;
};

// The date of a day number counted as datetime.date.toordinal counts
// (0001-01-01 is day 1).
TCivilDate DateOfOrdinal(int64_t ordinal) {
  // Civil from days, with 0000-03-01 as day 0 of the era arithmetic;
  // 0001-01-01 is 306 days after 0000-03-01.
  const int64_t z = ordinal - 1 + 306;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
  return {year, month, day};
}

PyObject* MakeDate(int year, int month, int day) {
  NeedDateTimeApi();
  return PyDate_FromDate(year, month, day);
}

PyObject* MakeDateTime(int year, int month, int day, int hour, int minute, int second, int micro) {
  NeedDateTimeApi();
  return PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, micro);
}

PyObject* MakeTime(int hour, int minute, int second, int micro) {
  NeedDateTimeApi();
  return PyTime_FromTime(hour, minute, second, micro);
}

// A datetime of milliseconds counted from the start of day 1 (0001-01-01).
PyObject* DateTimeOfMilliseconds(double value) {
  const int64_t ms = std::llround(value);
  const int64_t day = ms / 86400000;
  int64_t rest = ms % 86400000;
  const TCivilDate date = DateOfOrdinal(day);
  const int hour = static_cast<int>(rest / 3600000);
  rest %= 3600000;
  return MakeDateTime(date.Year, date.Month, date.Day, hour, static_cast<int>(rest / 60000),
                      static_cast<int>(rest % 60000 / 1000), static_cast<int>(rest % 1000) * 1000);
}

// A datetime of a date-time value (days from 1899-12-30, the fraction the
// time of day; negative values count the day backward and the time
// forward).
PyObject* DateTimeOfDays(double value) {
  const double whole = std::trunc(value);
  const double fraction = std::fabs(value - whole);
  const int64_t micro = std::llround(fraction * 86400e6);
  // 1899-12-30 is ordinal 693594.
  int64_t ordinal = static_cast<int64_t>(whole) + 693594;
  int64_t rest = micro;
  if (rest >= 86400000000LL) {
    rest -= 86400000000LL;
    ordinal += 1;
  }
  const TCivilDate date = DateOfOrdinal(ordinal);
  const int hour = static_cast<int>(rest / 3600000000LL);
  rest %= 3600000000LL;
  return MakeDateTime(date.Year, date.Month, date.Day, hour, static_cast<int>(rest / 60000000LL),
                      static_cast<int>(rest % 60000000LL / 1000000LL), static_cast<int>(rest % 1000000LL));
}

// Whether the fields are a date of years 1 to 9999 and a time of day, as
// the datetime type accepts them.
bool IsDatetimeFields(int year, int month, int day, int hour, int minute, int second, int micro) {
  static constexpr uint8_t monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  if (day > monthDays[month - 1]) {
    // February 29 of a Gregorian leap year.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (!(month == 2 && day == 29 && leap)) return false;
  }
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && micro >= 0 &&
         micro <= 999999;
}

// A DATE's 7 bytes: century + 100, year of century + 100, month, day,
// hour + 1, minute + 1, second + 1.
int OraDateYear(const uint8_t* date) { return date[0] * 100 + date[1] - 10100; }

// The naive datetime of fields that IsDatetimeFields accepted, made as the
// datetime type makes one itself: its own allocator, the hash not yet
// known, fold 0.  Its constructor would check the fields again and costs
// about as much as the rest of a fetched row.  The type keeps fold in the
// padding after the naive object's data, as the static_assert checks.
static_assert(offsetof(PyDateTime_DateTime, fold) < sizeof(_PyDateTime_BaseDateTime));
PyObject* NaiveDateTime(int year, int month, int day, int hour, int minute, int second, int micro) {
  PyTypeObject* type = PyDateTimeAPI->DateTimeType;
  auto* value = reinterpret_cast<PyDateTime_DateTime*>(type->tp_alloc(type, 0));
  if (!value) return nullptr;
  value->hashcode = -1;
  value->hastzinfo = 0;
  // Year (2 bytes, high first), month, day, hour, minute, second,
  // microsecond (3 bytes, high first): the layout the datetime header reads.
  unsigned char* data = value->data;
  data[0] = static_cast<unsigned char>(year >> 8);
  data[1] = static_cast<unsigned char>(year);
  data[2] = static_cast<unsigned char>(month);
  data[3] = static_cast<unsigned char>(day);
  data[4] = static_cast<unsigned char>(hour);
  data[5] = static_cast<unsigned char>(minute);
  data[6] = static_cast<unsigned char>(second);
  data[7] = static_cast<unsigned char>(micro >> 16);
  data[8] = static_cast<unsigned char>(micro >> 8);
  data[9] = static_cast<unsigned char>(micro);
  value->fold = 0;
  return reinterpret_cast<PyObject*>(value);
}

// The datetime of fields, or null with no error set when they are no
// datetime of years 1 to 9999: the datetime type checks the fields itself
// and refuses those with ValueError.
PyObject* DateTimeOfFields(int year, int month, int day, int hour, int minute, int second, int micro) {
  NeedDateTimeApi();
  if (IsDatetimeFields(year, month, day, hour, minute, second, micro))
    return CheckPy(NaiveDateTime(year, month, day, hour, minute, second, micro));
  PyObject* value = PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, micro);
  if (value) return value;
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw EPythonError();
  PyErr_Clear();
  return nullptr;
}

// The datetime of a DATE's 7 bytes; null as DateTimeOfFields.
PyObject* DateTimeOfOraDate(const uint8_t* date) {
  return DateTimeOfFields(OraDateYear(date), date[2], date[3], date[4] - 1, date[5] - 1, date[6] - 1, 0);
}

// The datetime of a stored TIMESTAMP record; null as DateTimeOfFields.
PyObject* DateTimeOfSQLTimeStamp(const TSQLTimeStamp& ts) {
  return DateTimeOfFields(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
}

bool IsAsciiText(const char* data, size_t length) {
  uint64_t bits = 0;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    bits |= word;
  }
  for (; i < length; ++i) bits |= static_cast<uint8_t>(data[i]);
  return (bits & 0x8080808080808080ULL) == 0;
}

// Text of at most this many bytes is decoded on the stack (2 KB of units).
constexpr size_t kStackDecodeBytes = 1024;

PyObject* TextToStr(const char* data, size_t length) {
  // ASCII is its own UTF-8: the string of it is a copy, made without the
  // decoder's set-up.  Zero or one character takes the decoder, which
  // hands out the interpreter's shared strings for them.
  if (length > 1 && IsAsciiText(data, length)) {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (text) CopyShortBytes(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text)), data, length);
    return text;
  }
  // Short text of characters below U+10000 is decoded here into the
  // string's own form: one byte a character when none is above U+00FF,
  // else two (the interpreter's compact forms, which its comparisons rely
  // on).  Anything else (one character, 4-byte characters, ill-formed bytes
  // and their UnicodeDecodeError) is the interpreter's decoder's.
  if (length > 1 && length <= kStackDecodeBytes) {
    char16_t units[kStackDecodeBytes];
    size_t count = 0;
    char16_t bits = 0;
    if (DecodeUtf8Bmp(reinterpret_cast<const uint8_t*>(data), length, units, count, bits) && count > 1) {
      PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(count), bits);
      if (!text) return nullptr;
      if (bits <= 0xFF)
        NarrowUtf16Units(units, PyUnicode_1BYTE_DATA(text), count);
      else
        std::memcpy(PyUnicode_2BYTE_DATA(text), units, count * sizeof(char16_t));
      return text;
    }
  }
  return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(length), "strict");
}

// UTF-16 in host order, every unit kept.
PyObject* WideToStr(const char16_t* data, size_t units) {
  int order = -1;  // little-endian: the engine's UTF-16 is in host order
  return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(units * 2), "strict",
                               &order);
}

// decimal.Decimal (borrowed; kept for the life of the process).
PyObject* DecimalType() {
  static PyObject* cls = [] {
    TPyRef module(PyImport_ImportModule("decimal"));
    PyObject* found = module ? PyObject_GetAttrString(module.Get(), "Decimal") : nullptr;
    return found;
  }();
  if (!cls) throw EPythonError();
  return cls;
}

PyObject* DecimalOfText(const std::string& text) { return PyObject_CallFunction(DecimalType(), "s", text.c_str()); }

// The Decimal of a double's exact value (Decimal reads a float exactly):
// -0, the infinities and NaN as Decimal has them.
PyObject* DecimalOfDouble(double value) {
  TPyRef number(CheckPy(PyFloat_FromDouble(value)));
  return PyObject_CallOneArg(DecimalType(), number.Get());
}

// The float nearest a NUMBER's text (std::from_chars rounds correctly, as
// float() of the text does).
PyObject* FloatOfText(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, failed] = std::from_chars(text.data(), end, value);
  if (failed != std::errc() || stop != end) throw Exception("cannot create float object from the value");
  return PyFloat_FromDouble(value);
}

// A NUMBER: int when it has no fraction, else decimal.Decimal (exact) or,
// with `fractionAsFloat`, the nearest float; the infinities as float.  The
// text is plain ("-12.5") or, for values whose plain text is long,
// scientific ("1E-130", "9.99E+125"): a whole number in either form is an
// int.
PyObject* NumberOfText(const std::string& text, bool fractionAsFloat = false) {
  if (text == "~") return PyFloat_FromDouble(HUGE_VAL);
  if (text == "-~") return PyFloat_FromDouble(-HUGE_VAL);
  const auto fraction = [&] { return fractionAsFloat ? FloatOfText(text) : DecimalOfText(text); };
  const size_t e = text.find_first_of("eE");
  if (e == std::string::npos) {
    if (text.find('.') == std::string::npos) return PyLong_FromString(text.c_str(), nullptr, 10);
    return fraction();
  }
  int exponent = 0;
  const char* end = text.data() + text.size();
  const char* from = text.data() + e + 1;
  if (from < end && *from == '+') ++from;
  const auto [stop, failed] = std::from_chars(from, end, exponent);
  const std::string_view mantissa(text.data(), e);
  const size_t point = mantissa.find('.');
  std::string_view digits = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  if (failed != std::errc() || stop != end || exponent < static_cast<int>(digits.size()) || exponent > 200)
    return fraction();
  std::string whole(mantissa.substr(0, point));
  whole.append(digits);
  whole.append(static_cast<size_t>(exponent) - digits.size(), '0');
  return PyLong_FromString(whole.c_str(), nullptr, 10);
}

// Every digit of a NUMBER, without an exponent, "0." before a fraction
// below one; the infinities as the engine writes them.
PyObject* StrOfNumber(TOraNumber& value) {
  const TOCINumberValue number = value.GetOCINumber();
  std::string text;
  if (number.Length >= 1 && number.Length <= kOraNumberMaxBytes) {
    try {
      TOraNumberText buffer;
      text = TOCINumber::ToText(number.Value(), buffer);
    } catch (const Exception&) {
      // An infinity: below.
    }
  }
  // The infinities, and bytes no number has, as the engine reads them.
  if (text.empty()) return TextToPy(value.GetAsString());
  const char separator = FormatSettings().DecimalSeparator;
  const size_t point = text.find(separator);
  if (point != std::string::npos) {
    text[point] = '.';
    if (point == 0 || (point == 1 && text[0] == '-')) text.insert(point, 1, '0');
  }
  return TextToPy(text);
}

// An int cast of a NUMBER: the exact int of a whole value; a fraction or
// an infinity is refused.
PyObject* IntOfNumber(TOraNumber& value, const TFieldDesc& field) {
  const std::string text = value.GetAsString();
  TPyRef exact(CheckPy(NumberOfText(text)));
  if (PyLong_Check(exact.Get())) return exact.Release();
  RaiseFieldMappingError(field.Name, PyFloat_Check(exact.Get()) ? csValueOutOfRange : csFractionTruncated, text);
}

// An int cast of a BINARY_FLOAT or BINARY_DOUBLE: the exact int of a whole
// value; a fraction, an infinity or NaN is refused.
PyObject* IntOfDouble(double value, const TFieldDesc& field) {
  if (std::isfinite(value) && std::trunc(value) == value) return CheckPy(PyLong_FromDouble(value));
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  RaiseFieldMappingError(field.Name, std::isfinite(value) ? csFractionTruncated : csValueOutOfRange,
                       std::string(buffer, end));
}

// A procedure's NUMBER argument after the call, as a NUMBER column without
// precision fetches: by the type cast that applies to NUMBER (the user's
// float, decimal.Decimal, int or str before the default), a whole value as
// the exact int and any other as the nearest float by default.
PyObject* ProcNumberObject(TOraNumber& value, const TKxMapRule* rule) {
  // A cast to str itself keeps dtNumber, marked by its format.
  if (rule && rule->Format == kNumberTextFormat) return StrOfNumber(value);
  // A cast to int keeps dtNumber too.
  const uint16_t target = rule && rule->Format == kNumberIntFormat ? dtInt64 : rule ? rule->FieldType : dtNumber;
  // A whole number's text would give the same int, under an int cast or
  // none.
  const bool asFloat = target == dtFloat || target == dtSingle || target == dtCurrency;
  const bool asText = target == dtString || target == dtWideString || target == dtExtString || target == dtExtWideString;
  int64_t whole = 0;
  if (!asFloat && !asText && value.TryGetExactInt64(whole)) return PyLong_FromLongLong(whole);
  const std::string text = value.GetAsString();
  switch (target) {
    case dtFloat:
    case dtSingle:
    case dtCurrency:
      if (text == "~" || text == "-~") return NumberOfText(text);
      return FloatOfText(text);
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64: {
      // The whole part, as int() of the number gives it.
      TPyRef exact(NumberOfText(text));
      return exact ? PyNumber_Long(exact.Get()) : nullptr;
    }
    case dtString:
    case dtWideString:
    case dtExtString:
    case dtExtWideString: return StrOfNumber(value);
    default: return NumberOfText(text, !rule || rule->FieldType != dtNumber || rule->Format == kIntegerOrFloatFormat);
  }
}

PyObject* TimeStampObject(TOraTimeStamp& value) {
  int16_t year;
  uint8_t month, day, hour, minute, second;
  uint32_t nanoseconds;
  value.GetDate(year, month, day);
  value.GetTime(hour, minute, second, nanoseconds);
  return MakeDateTime(year, month, day, hour, minute, second, static_cast<int>(nanoseconds / 1000));
}

PyObject* IntervalObject(TOraInterval& value, uint16_t dataType) {
  if (dataType == dtIntervalYM) return TextToPy(value.GetAsString());
  int32_t days, hours, minutes, seconds, nanoseconds;
  value.GetDaySecond(days, hours, minutes, seconds, nanoseconds);
  NeedDateTimeApi();
  const int64_t secondsOfDay = static_cast<int64_t>(hours) * 3600 + minutes * 60 + seconds;
  return PyDelta_FromDSU(days, static_cast<int>(secondsOfDay), nanoseconds / 1000);
}

PyObject* BlobBytes(TBlob* blob) {
  if (!blob) Py_RETURN_NONE;
  const uint32_t size = blob->GetSize();
  TPyRef bytes(CheckPy(PyBytes_FromStringAndSize(nullptr, size)));
  if (size) blob->Read(0, size, PyBytes_AS_STRING(bytes.Get()));
  return bytes.Release();
}

PyObject* BlobText(TData& data, TBlob* blob) {
  if (!blob) Py_RETURN_NONE;
  if (blob->IsUnicode()) return StrOfUtf16Blob(*blob);
  const uint32_t size = data.GetBlobSizeAs(blob, false, false);
  std::string text(size, '\0');
  if (size) data.ReadBlob(blob, 0, size, text.data(), false, false);
  return TextToStr(text.data(), text.size());
}

template <class T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The int of a record's 64-bit integer slot: its value, or the exact value
// the record set kept for it when the server sent one beyond 64 bits (the
// slot then holds the mark).
PyObject* Int64Object(const TOCIRecordSet& set, const uint8_t* slot) {
  const int64_t value = Load<int64_t>(slot);
  if (value == TOCIRecordSet::kWideIntegerMark) [[unlikely]] {
    if (const std::string* digits = set.WideInteger(slot))
      return CheckPy(PyLong_FromString(digits->c_str(), nullptr, 10));
  }
  return CheckPy(PyLong_FromLongLong(value));
}

// The text types a type cast to text gives a field: `str`, a length.
bool IsTextCastType(uint16_t dataType) { return dataType == dtString || dataType == dtWideString; }

// The types of the OCI 8 style's NUMBER field that a NUMBER's text is
// made into here (GetFieldDataType's answers for a NUMBER, but BCD).
bool HoldsNumberTextSource(uint16_t dataType) {
  return dataType == dtNumber || dataType == dtFloat || dataType == dtInt16 || dataType == dtInt32 ||
         dataType == dtInt64;
}

}  // namespace

TPythonCursor::TFetchColumn TPythonCursor::PlanColumn(TFieldDesc* field) {
  TFetchColumn column;
  column.Field = field;
  column.DataType = field->GetDataType();
  column.BufferSize = static_cast<size_t>(std::max<int32_t>(field->Size, field->GetLength() * 2 + 2)) + 16;
  if (PlanNumberText(column)) return column;
  // A stored number is the value itself, and the Oracle record set keeps
  // a DATE column as the DATE's own 7 bytes and a TIMESTAMP as its
  // TSQLTimeStamp record; a conversion rule or a parent field goes through
  // the record set.
  const auto* kxField = dynamic_cast<const TKxFieldDesc*>(field);
  if (kxField && (column.DataType == dtFloat || column.DataType == dtNumber)) {
    // The rule the field was described with: casts changed since apply
    // from the next execute.
    const TFieldMapRule* rule = kxField->DescribedRule ? &*kxField->DescribedRule : nullptr;
    const bool marked = rule && rule->FieldType == column.DataType;
    column.ExactDecimal = marked && column.DataType == dtFloat && rule->Format == kExactDecimalFormat;
    column.IntegerOrFloat = marked && column.DataType == dtNumber && rule->Format == kIntegerOrFloatFormat;
    column.NumberText = marked && rule->Format == kNumberTextFormat;
    column.NumberInt = marked && rule->Format == kNumberIntFormat;
  }
  column.InPlace = !column.ExactDecimal && !column.NumberText && !column.NumberInt && kxField &&
                   !kxField->MapConverter && !field->HasParent && !field->IsBlob && field->DataType == column.DataType &&
                   (column.DataType == dtInt32 || column.DataType == dtInt64 || column.DataType == dtFloat ||
                    column.DataType == dtDateTime || column.DataType == dtSQLTimeStamp);
  column.NullOffset = FRecordSet->PlainNullOffset(field);
  column.TextInPlace = kxField && !kxField->MapConverter && column.NullOffset >= 0 &&
                       FRecordSet->IsStoredTextPlain(field);
  column.ValueOffset = field->DataOffset;
  if (column.InPlace && column.NullOffset >= 0) {
    switch (column.DataType) {
      case dtInt32: column.Kind = TColumnKind::Int32; break;
      case dtInt64: column.Kind = TColumnKind::Int64; break;
      case dtFloat: column.Kind = TColumnKind::Float; break;
      case dtSQLTimeStamp: column.Kind = TColumnKind::SQLTimeStamp; break;
      default: column.Kind = TColumnKind::OraDate; break;
    }
  } else if (column.TextInPlace) {
    column.Kind = TColumnKind::Text;
    if (field->DataType == dtExtString && field->HasValueLen) {
      column.Kind = TColumnKind::HeapText;
      column.LengthOffset = field->Offset;
    }
  } else if (kxField && !kxField->MapConverter && !field->HasParent && field->FieldDescKind == fdkData &&
             FRecordSet->SmartFetchState == sfNone && field->DataType == column.DataType &&
             (column.DataType == dtIntervalDS || column.DataType == dtIntervalYM)) {
    // The record's slot holds the field's interval value object, which
    // keeps its own null flag.
    column.Kind = TColumnKind::Interval;
  }
  return column;
}

// The Oracle 7.3 call style reads a NUMBER column as its text (a text
// field of a NUMBER sub type): its value is the one the OCI 8 style's
// field would give, whose type comes from the same type casts and rules
// (the first that matches) or else from the command's mapping.
bool TPythonCursor::PlanNumberText(TFetchColumn& column) {
  TFieldDesc* field = column.Field;
  if (!IsNumberTextField(*field)) return false;
  const auto* kxField = static_cast<const TKxFieldDesc*>(field);
  column.NumberFromText = true;
  column.DataType = field->DataType;
  // The rule the field was described with, as the OCI 8 style's field
  // would have been.
  const TFieldMapRule* rule = kxField->DescribedRule ? &*kxField->DescribedRule : nullptr;
  auto* command = static_cast<TOCICommand*>(FRecordSet->GetCommand());
  if (rule && IsTextCastType(rule->FieldType) && rule->Format.empty()) {
    // A cast to text: the OCI 8 style's field is fetched as its rule's
    // fetch type or else the command's type for the column, and its
    // converter to the text type makes the text (at the length the rule
    // gives or the converter works out, as the record set maps a field).
    const int32_t length = kxField->DBLength, scale = kxField->DBScale;
    const TFetchConverter* fetch = FRecordSet->FetchConverterOf(*rule, oraNumber, length, scale);
    column.NumberType = fetch ? fetch->MapDataType : command->GetFieldDataType(oraNumber, length, scale, 0, true);
    const TOnDemandConverter* converter = FRecordSet->MapConverterOf(*rule, column.NumberType, length, scale);
    if (converter && HoldsNumberTextSource(column.NumberType) && IsTextCastType(converter->DestDataType)) {
      TFetchColumn::TNumberTextCast& cast = column.TextCast;
      cast.Converter = converter;
      cast.Rule = *rule;
      cast.SourceLength = length;
      cast.SourceScale = scale;
      cast.Length = std::clamp<int32_t>(rule->FieldLength >= 0 ? rule->FieldLength
                                        : converter->CalcLength  ? converter->CalcLength(length)
                                                                 : 32,
                                        0, 65535);
      cast.Scale = rule->FieldScale >= 0 ? rule->FieldScale : converter->CalcScale ? converter->CalcScale(scale) : scale;
    }
  } else if (rule) {
    column.NumberType = rule->FieldType;
  } else {
    column.NumberType = command->GetFieldDataType(oraNumber, kxField->DBLength, kxField->DBScale, 0, true);
  }
  const bool marked = rule != nullptr;
  column.ExactDecimal = marked && column.NumberType == dtFloat && rule->Format == kExactDecimalFormat;
  column.IntegerOrFloat = marked && column.NumberType == dtNumber && rule->Format == kIntegerOrFloatFormat;
  column.NumberText = marked && rule->Format == kNumberTextFormat;
  column.NumberInt = marked && rule->Format == kNumberIntFormat;
  column.NullOffset = FRecordSet->PlainNullOffset(field);
  return true;
}

// A NUMBER's text as the server writes it ("-.5", "12", "1.5E+20"; the
// session's decimal character may be a comma, and no group separators
// come) to the value its column gives.
PyObject* TPythonCursor::NumberTextToPython(const TFetchColumn& column, std::string text) {
  const TFieldDesc& field = *column.Field;
  const size_t comma = text.find(',');
  if (comma != std::string::npos && text.find('.') == std::string::npos) text[comma] = '.';
  if (column.TextCast.Converter) return NumberTextCastToPython(column, text);
  switch (column.NumberType) {
    case dtNumber:
      if (column.NumberText) {
        // Every digit written out, as StrOfNumber gives a NUMBER (the
        // infinities as their texts).
        if (text == "~" || text == "-~") return TextToPy(text);
        TPyRef exact(CheckPy(DecimalOfText(text)));
        return PyObject_Format(exact.Get(), TPyRef(CheckPy(PyUnicode_FromString("f"))).Get());
      }
      if (column.NumberInt) {
        TPyRef exact(CheckPy(NumberOfText(text)));
        if (PyLong_Check(exact.Get())) return exact.Release();
        RaiseFieldMappingError(field.Name, PyFloat_Check(exact.Get()) ? csValueOutOfRange : csFractionTruncated,
                               text);
      }
      return NumberOfText(text, column.IntegerOrFloat);
    case dtFloat:
    case dtSingle:
    case dtCurrency:
    case dtExtended: {
      // The infinities' texts ("~", "-~") as NumberOfText reads them.
      TPyRef value(CheckPy(text == "~" || text == "-~" ? NumberOfText(text) : FloatOfText(text)));
      if (column.NumberText) return PyObject_Str(value.Get());
      if (column.NumberInt) return IntOfDouble(PyFloat_AS_DOUBLE(value.Get()), field);
      if (column.ExactDecimal) return DecimalOfDouble(PyFloat_AS_DOUBLE(value.Get()));
      return value.Release();
    }
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64: {
      // A fraction is refused, as the integer field refuses one.
      TPyRef exact(CheckPy(NumberOfText(text)));
      if (PyLong_Check(exact.Get())) return exact.Release();
      RaiseFieldMappingError(field.Name, PyFloat_Check(exact.Get()) ? csValueOutOfRange : csFractionTruncated,
                             text);
    }
    case dtBoolean: {
      TPyRef exact(CheckPy(NumberOfText(text)));
      const int truth = PyObject_IsTrue(exact.Get());
      if (truth < 0) return nullptr;
      return PyBool_FromLong(truth);
    }
    default:
      return NumberOfText(text);
  }
}

// The value the OCI 8 style's field holds (a double, an integer of the
// field's width or the NUMBER itself) made from the text, then its text by
// the field's converter, refused as that field refuses it.
PyObject* TPythonCursor::NumberTextCastToPython(const TFetchColumn& column, const std::string& text) {
  const TFieldDesc& field = *column.Field;
  const TFetchColumn::TNumberTextCast& cast = column.TextCast;
  alignas(8) uint8_t source[8] = {};
  TSharedRef<TOraNumber> number;
  switch (column.NumberType) {
    case dtNumber: {
      std::string local = text;
      std::replace(local.begin(), local.end(), '.', FormatSettings().DecimalSeparator);
      TOCINumberValue bytes{};
      TOCINumber::FromText(local, bytes);
      number = TOraNumber::CreateLocal();
      number->SetOCINumber(bytes);
      TOraNumber* held = number.Get();
      std::memcpy(source, &held, sizeof held);
      break;
    }
    case dtFloat: {
      TPyRef value(CheckPy(text == "~" || text == "-~" ? NumberOfText(text) : FloatOfText(text)));
      const double stored = PyFloat_AS_DOUBLE(value.Get());
      std::memcpy(source, &stored, sizeof stored);
      break;
    }
    default: {
      // An integer field refuses a fraction and a value past its width.
      TPyRef exact(CheckPy(NumberOfText(text)));
      if (!PyLong_Check(exact.Get()))
        RaiseFieldMappingError(field.Name, PyFloat_Check(exact.Get()) ? csValueOutOfRange : csFractionTruncated,
                               text);
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(exact.Get(), &overflow);
      if (value == -1 && PyErr_Occurred()) throw EPythonError();
      const bool fits = !overflow && (column.NumberType == dtInt64 ||
                                      (column.NumberType == dtInt32 && value >= INT32_MIN && value <= INT32_MAX) ||
                                      (column.NumberType == dtInt16 && value >= INT16_MIN && value <= INT16_MAX));
      if (!fits) RaiseFieldMappingError(field.Name, csValueOutOfRange, text);
      if (column.NumberType == dtInt16) {
        const auto stored = static_cast<int16_t>(value);
        std::memcpy(source, &stored, sizeof stored);
      } else if (column.NumberType == dtInt32) {
        const auto stored = static_cast<int32_t>(value);
        std::memcpy(source, &stored, sizeof stored);
      } else {
        const auto stored = static_cast<int64_t>(value);
        std::memcpy(source, &stored, sizeof stored);
      }
      break;
    }
  }
  const uint16_t textType = cast.Converter->DestDataType;
  uint8_t* buffer = ValueBuffer(2 * static_cast<size_t>(cast.Length) + 16);
  TConvertInfo info;
  info.StringHeap = FRecordSet->StringHeap;
  info.Source = source;
  info.SourceLen = cast.SourceLength;
  info.SourceScale = cast.SourceScale;
  info.Dest = buffer;
  info.DestLen = cast.Length;
  info.DestScale = cast.Scale;
  info.IgnoreConvertErrors = cast.Rule.IgnoreErrors;
  info.Format = cast.Rule.Format;
  const TConvertStatus status = cast.Converter->Converter(info);
  if (status != csSuccess && !cast.Rule.IgnoreErrors) {
    // Named by the field's value, as the record set names it.
    TVariant shown;
    FRecordSet->GetDataAsVariant(source, static_cast<uint16_t>(cast.SourceLength), column.NumberType, 0, false,
                                 false, shown, false);
    RaiseFieldMappingError(field.Name, status, shown.AsString());
  }
  const auto length = static_cast<size_t>(std::clamp<int32_t>(info.DestLen, 0, cast.Length));
  if (textType == dtWideString) return CheckPy(WideToStr(reinterpret_cast<const char16_t*>(buffer), length));
  return CheckPy(TextToStr(reinterpret_cast<const char*>(buffer), length));
}

// Inline: MakeRow runs it for every value.
[[gnu::always_inline]] inline PyObject* TPythonCursor::ColumnValue(const TFetchColumn& column, void* recBuf) {
  const uint8_t* record = static_cast<const uint8_t*>(recBuf);
  if (column.Kind == TColumnKind::General) return FieldToPython(column, recBuf);
  const uint8_t* stored = record + column.ValueOffset;
  if (column.Kind == TColumnKind::Interval) {
    auto* value = static_cast<TOraInterval*>(TData::GetObjectAt(stored));
    if (!value || value->GetIsNull()) Py_RETURN_NONE;
    return CheckPy(IntervalObject(*value, column.DataType));
  }
  if (Load<int16_t>(record + column.NullOffset) < 0) Py_RETURN_NONE;
  switch (column.Kind) {
    case TColumnKind::Int32: return CheckPy(PyLong_FromLong(Load<int32_t>(stored)));
    case TColumnKind::Int64: return Int64Object(*FRecordSet, stored);
    case TColumnKind::Float: return CheckPy(PyFloat_FromDouble(Load<double>(stored)));
    case TColumnKind::OraDate:
      if (PyObject* value = DateTimeOfOraDate(stored)) return value;
      break;
    case TColumnKind::SQLTimeStamp:
      if (PyObject* value = DateTimeOfSQLTimeStamp(Load<TSQLTimeStamp>(stored))) return value;
      break;
    case TColumnKind::HeapText: {
      // The heap buffer's text; a length word past what the buffer holds
      // takes the record set's reading.
      const auto* text = static_cast<const char*>(ReadSlot(stored));
      const uint16_t length = Load<uint16_t>(record + column.LengthOffset);
      if (!text) return CheckPy(TextToStr("", 0));
      if (length < TStringHeap::BufSize(text)) return CheckPy(TextToStr(text, length));
      break;
    }
    case TColumnKind::Text: {
      uint16_t length = 0;
      const char* text = TData::StoredText(column.Field, recBuf, length);
      return CheckPy(TextToStr(text ? text : "", text ? length : 0));
    }
    default: break;
  }
  return FieldToPython(column, recBuf);
}

namespace {

// A row tuple of `count` items, not tracked by the collector (the caller
// tracks it when it may take part in a cycle) and its items not yet set:
// the caller sets every one, null included; null with an error set.
// `kept` says the caller keeps the rows it makes, so that the tuple free
// list is empty: PyTuple_New would take the allocator's way after looking
// there.
PyObject* UntrackedTuple(Py_ssize_t count, bool kept) {
#if PY_VERSION_HEX < 0x030E0000
  // A tuple is its items and nothing else up to 3.13: allocated as
  // PyTuple_New allocates it when its free list is empty, less the
  // tracking that the row would undo.
  if (kept && count > 0) return reinterpret_cast<PyObject*>(PyObject_GC_NewVar(PyTupleObject, &PyTuple_Type, count));
#endif
  PyObject* tuple = PyTuple_New(count);
  if (tuple) PyObject_GC_UnTrack(tuple);
  return tuple;
}

}  // namespace

PyObject* TPythonCursor::MakeRow(void* recBuf, bool kept) {
  const auto count = static_cast<Py_ssize_t>(FColumns.size());
  // A collection the allocation starts runs the program's finalizers.
  PyObject* row = CheckPy(RunCallerCode(UntrackedTuple, count, kept));
  PyObject** items = reinterpret_cast<PyTupleObject*>(row)->ob_item;
  bool holdsContainers = false;
  Py_ssize_t i = 0;
  try {
    for (; i < count; ++i) {
      const TFetchColumn& column = FColumns[static_cast<size_t>(i)];
      PyObject* value = ColumnValue(column, recBuf);
      items[i] = value;
      // Numbers, text and dates are never containers.
      if (column.Kind == TColumnKind::General) holdsContainers = holdsContainers || PyObject_IS_GC(value);
    }
  } catch (...) {
    for (; i < count; ++i) items[i] = nullptr;
    Py_DECREF(row);
    throw;
  }
  // A row of plain values (numbers, text, dates) can take part in no
  // reference cycle: the collector need not track it, which it would
  // find out itself only by visiting every new row once.
  if (holdsContainers) PyObject_GC_Track(row);
  return row;
}

PyObject* TPythonCursor::FieldToPython(const TFetchColumn& column, void* recBuf) {
  TOCIRecordSet& set = *FRecordSet;
  TFieldDesc* field = column.Field;
  if (column.NullOffset >= 0) {
    if (Load<int16_t>(static_cast<const uint8_t*>(recBuf) + column.NullOffset) < 0) Py_RETURN_NONE;
  } else if (set.GetNull(field, recBuf)) {
    Py_RETURN_NONE;
  }
  const uint16_t dataType = column.DataType;
  if (column.InPlace) {
    const uint8_t* stored = static_cast<const uint8_t*>(recBuf) + field->DataOffset;
    switch (dataType) {
      case dtInt32: return CheckPy(PyLong_FromLong(Load<int32_t>(stored)));
      case dtInt64: return Int64Object(set, stored);
      case dtFloat: return CheckPy(PyFloat_FromDouble(Load<double>(stored)));
      // A DATE or TIMESTAMP that is no valid datetime takes the record
      // set's way.
      case dtSQLTimeStamp:
        if (PyObject* value = DateTimeOfSQLTimeStamp(Load<TSQLTimeStamp>(stored))) return value;
        break;
      default:
        if (PyObject* value = DateTimeOfOraDate(stored)) return value;
        break;
    }
  }
  if (IsObjectValueType(dataType)) return ObjectValueToPython(*FConnection, set.GetFieldObject(field, recBuf));
  if (column.TextInPlace) {
    uint16_t length = 0;
    const char* text = TData::StoredText(field, recBuf, length);
    return CheckPy(TextToStr(text ? text : "", text ? length : 0));
  }
  uint8_t* buf = ValueBuffer(column.BufferSize);
  uint16_t length = 0;
  bool isBlank = false;
  set.GetField(field, recBuf, buf, length, !column.NumberFromText, isBlank);
  if (isBlank && !field->IsComplex) Py_RETURN_NONE;
  if (column.NumberFromText)
    return CheckPy(NumberTextToPython(column, std::string(reinterpret_cast<const char*>(buf), length)));
  PyObject* result = nullptr;
  switch (dataType) {
    case dtString:
    case dtExtString:
    case dtFixedChar:
    case dtGuid:
      result = TextToStr(reinterpret_cast<const char*>(buf), length);
      break;
    case dtWideString:
    case dtExtWideString:
    case dtFixedWideChar:
      result = WideToStr(reinterpret_cast<const char16_t*>(buf), length);
      break;
    case dtInt8: result = PyLong_FromLong(Load<int8_t>(buf)); break;
    case dtInt16: result = PyLong_FromLong(Load<int16_t>(buf)); break;
    case dtInt32: result = PyLong_FromLong(Load<int32_t>(buf)); break;
    case dtInt64:
      // A top-level field's slot may hold the mark of a kept value.
      if (!field->HasParent && Load<int64_t>(buf) == TOCIRecordSet::kWideIntegerMark)
        return Int64Object(set, static_cast<const uint8_t*>(recBuf) + field->DataOffset);
      result = PyLong_FromLongLong(Load<int64_t>(buf));
      break;
    case dtUInt8: result = PyLong_FromUnsignedLong(Load<uint8_t>(buf)); break;
    case dtUInt16: result = PyLong_FromUnsignedLong(Load<uint16_t>(buf)); break;
    case dtUInt32: result = PyLong_FromUnsignedLong(Load<uint32_t>(buf)); break;
    case dtUInt64: result = PyLong_FromUnsignedLongLong(Load<uint64_t>(buf)); break;
    // A single reads out as a double.
    case dtSingle:
    case dtFloat:
    case dtExtended:
      if (column.NumberText) {
        // Python's own text of the double, the shortest that reads back.
        TPyRef value(CheckPy(PyFloat_FromDouble(Load<double>(buf))));
        result = PyObject_Str(value.Get());
      } else if (column.NumberInt) {
        result = IntOfDouble(Load<double>(buf), *field);
      } else {
        result = column.ExactDecimal ? DecimalOfDouble(Load<double>(buf)) : PyFloat_FromDouble(Load<double>(buf));
      }
      break;
    case dtCurrency: result = PyFloat_FromDouble(static_cast<double>(Load<int64_t>(buf)) / 10000.0); break;
    case dtBoolean: result = PyBool_FromLong(Load<int16_t>(buf) != 0); break;
    case dtDate: {
      const TCivilDate date = DateOfOrdinal(Load<int32_t>(buf));
      result = MakeDate(date.Year, date.Month, date.Day);
      break;
    }
    case dtTime: {
      const int32_t ms = Load<int32_t>(buf);
      result = MakeTime(ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 * 1000);
      break;
    }
    case dtDateTime: result = DateTimeOfMilliseconds(Load<double>(buf)); break;
    case dtSQLTimeStamp: {
      const auto ts = Load<TSQLTimeStamp>(buf);
      result = MakeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
      break;
    }
    case dtSQLTimeStampTime: {
      const auto ts = Load<TSQLTimeStamp>(buf);
      result = MakeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions));
      break;
    }
    case dtSQLTime: {
      const auto t = Load<TPySQLTime>(buf);
      result = MakeTime(t.Hour, t.Minute, t.Second, static_cast<int>(t.Fraction));
      break;
    }
    case dtBytes: result = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf), length); break;
    case dtVarBytes:
    case dtExtVarBytes:
      // A length word, then the bytes.
      result = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buf) + 2, Load<uint16_t>(buf));
      break;
    case dtBlob:
    case dtOraBlob: result = BlobBytes(static_cast<TBlob*>(TData::GetObjectAt(buf))); break;
    case dtMemo:
    case dtWideMemo:
    case dtOraClob:
    case dtWideOraClob:
    case dtNClob: result = BlobText(set, static_cast<TBlob*>(TData::GetObjectAt(buf))); break;
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ: {
      auto* value = dynamic_cast<TOraTimeStamp*>(TData::GetObjectAt(buf));
      if (!value || value->GetIsNull()) Py_RETURN_NONE;
      result = TimeStampObject(*value);
      break;
    }
    case dtIntervalYM:
    case dtIntervalDS: {
      auto* value = dynamic_cast<TOraInterval*>(TData::GetObjectAt(buf));
      if (!value || value->GetIsNull()) Py_RETURN_NONE;
      result = IntervalObject(*value, dataType);
      break;
    }
    case dtNumber: {
      auto* value = dynamic_cast<TOraNumber*>(TData::GetObjectAt(buf));
      if (!value || value->GetIsNull()) Py_RETURN_NONE;
      int64_t whole = 0;
      double real = 0;
      if (column.NumberText)
        result = StrOfNumber(*value);
      else if (column.NumberInt)
        result = IntOfNumber(*value, *field);
      // A whole number's text would give the same int, a fraction's the
      // same float.
      else if (value->TryGetExactInt64(whole))
        result = PyLong_FromLongLong(whole);
      else if (column.IntegerOrFloat && value->TryGetFractionAsFloat(real))
        result = PyFloat_FromDouble(real);
      else
        result = NumberOfText(value->GetAsString(), column.IntegerOrFloat);
      break;
    }
    case dtCursor: {
      auto* value = dynamic_cast<TOraCursor*>(TData::GetObjectAt(buf));
      if (!value) Py_RETURN_NONE;
      result = CursorOfCell(value);
      break;
    }
    case dtBCD:
    case dtFMTBCD:
      throw Exception("cannot create float object from the value");
    case dtSQLTimeStampOffset:
      throw Exception("unsupported value type");
    // A file's locator has no value of its kind: not None, which would
    // read as NULL.
    case dtBFile:
      throw Exception("cannot create bytes object from the value");
    case dtCFile:
      throw Exception("cannot create Unicode object from the value");
    default:
      Py_RETURN_NONE;
  }
  return CheckPy(result);
}

PyObject* TPythonCursor::ParamToPython(TParamDesc& param) {
  auto& oraParam = static_cast<TOraParamDesc&>(param);
  const uint16_t dataType = oraParam.GetDataType();
  if (dataType == dtCursor) {
    // A REF cursor the call left unopened is a NULL one.
    auto* cursor = dynamic_cast<TOraCursor*>(oraParam.GetObject());
    if (!RefCursorOpened(cursor)) Py_RETURN_NONE;
    return CursorOfRefCursor(cursor);
  }
  if (IsObjectValueType(dataType)) return ObjectValueToPython(*FConnection, oraParam.GetObject());
  if (oraParam.GetNull()) Py_RETURN_NONE;
  switch (dataType) {
    case dtIntervalYM:
    case dtIntervalDS: {
      TOraInterval* value = oraParam.GetAsInterval();
      if (!value) Py_RETURN_NONE;
      return CheckPy(IntervalObject(*value, dataType));
    }
    case dtTimeStamp:
    case dtTimeStampTZ:
    case dtTimeStampLTZ: {
      TOraTimeStamp* value = oraParam.GetAsTimeStamp();
      if (!value) Py_RETURN_NONE;
      return CheckPy(TimeStampObject(*value));
    }
    case dtSQLTimeStamp: {
      const TSQLTimeStamp ts = oraParam.GetItemAsSQLTimeStamp(0);
      return CheckPy(MakeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions)));
    }
    case dtFMTBCD:
    case dtBCD:
    case dtNumber: {
      TOraNumber* value = oraParam.GetAsNumber();
      if (!value) break;
      if (dataType == dtNumber && IsProcNumberParam(param)) {
        // Casts are looked up as for a NUMBER column without precision:
        // type rules only, a parameter being no column.
        const TKxMapRule* rule =
            FRecordSet->FindMapRule("", oraNumber, kUnconstrainedNumberDigits, kUnconstrainedNumberDigits);
        return CheckPy(ProcNumberObject(*value, rule));
      }
      return CheckPy(NumberOfText(value->GetAsString()));
    }
    case dtOraBlob:
    case dtBlob: return CheckPy(BlobBytes(oraParam.GetAsBlob()));
    case dtOraClob:
    case dtWideOraClob:
    case dtMemo:
    case dtWideMemo:
    case dtNClob: {
      TBlob* blob = oraParam.GetAsBlob();
      if (!blob) Py_RETURN_NONE;
      if (blob->IsUnicode()) return StrOfUtf16Blob(*blob);
      const uint32_t size = blob->GetSize();
      std::string text(size, '\0');
      if (size) blob->Read(0, size, text.data());
      return CheckPy(TextToStr(text.data(), text.size()));
    }
    case dtBytes:
    case dtVarBytes: {
      const TBytes bytes = oraParam.GetItemAsBytes(0);
      return CheckPy(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size())));
    }
    case dtString:
    case dtFixedChar:
    case dtWideString:
    case dtFixedWideChar: {
      const std::string text = oraParam.GetItemAsAnsiString(0);
      return CheckPy(TextToStr(text.data(), text.size()));
    }
    case dtDateTime:
    case dtDate:
      // The item is the DATE's 7 bytes: whole seconds, read as they are.  A
      // day count in a double would lose them beyond a few centuries (its
      // last bit is worth microseconds there).
      if (const uint8_t* date = oraParam.GetItemBuffer(0))
        if (PyObject* value = DateTimeOfOraDate(date)) return value;
      return CheckPy(DateTimeOfDays(oraParam.GetItemAsDateTime(0)));
    case dtBoolean: return PyBool_FromLong(oraParam.GetItemAsBoolean(0));
    case dtFloat:
    case dtSingle:
    case dtCurrency: return CheckPy(PyFloat_FromDouble(oraParam.GetItemAsFloat(0)));
    default:
      break;
  }
  const TVariant value = oraParam.GetValue();
  if (value.IsEmptyOrNull()) Py_RETURN_NONE;
  switch (value.VarType()) {
    case varBoolean: return PyBool_FromLong(value.AsBoolean());
    case varSingle:
    case varDouble:
    case varCurrency: return CheckPy(PyFloat_FromDouble(value.AsDouble()));
    case varDate: return CheckPy(DateTimeOfDays(value.AsDouble()));
    case varShortInt:
    case varByte:
    case varSmallint:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64: return CheckPy(PyLong_FromLongLong(value.AsInt64()));
    default: {
      const std::string text = value.AsString();
      return CheckPy(TextToStr(text.data(), text.size()));
    }
  }
}

}  // namespace kx::python

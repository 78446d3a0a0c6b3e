// Values of Oracle object types to and from Python.
//
// Fetched: an object is an instance of a named-tuple class made once per
// object type on each connection (fields: the type's attribute names,
// renamed where they are no identifiers; class name: the type's name; the
// class attribute `typename`: its full name SCHEMA.NAME), embedded objects
// nested; a NULL object or attribute is None; a VARRAY or nested table is
// a list of its elements; XMLType is str; a REF is the object it refers to,
// None when the REF is null or its object is gone; an ANYDATA is the value
// of its contents.  Scalars inside come out as the module's columns do
// where the value is exact: NUMBER as int or decimal.Decimal from its
// decimal text, BINARY_FLOAT and BINARY_DOUBLE as float, DATE and the
// TIMESTAMP kinds as naive datetime with microseconds, INTERVAL DAY TO
// SECOND as timedelta and YEAR TO MONTH as its text, CLOB as str, BLOB and
// RAW as bytes; BFILE raises NotSupportedError.
//
// Bound: a parameter whose type is an object type (a procedure's described
// parameter, or one setinputsizes gave a type name "SCHEMA.TYPE") takes a
// tuple or named tuple (attributes by position) or a dict (attributes by
// name, any letter case) for an object, a list for a collection, a str for
// XMLType, a Python scalar or a named tuple of a class made here for
// ANYDATA, and None for NULL.  Any other value, or a count or name that
// does not match the type, raises DataError; such values for a parameter
// of no object type keep raising "unsupported value type".
#pragma once

#include <cstdint>
#include <vector>

#include "memdata/FieldDesc.h"
#include "python/Python_Classes.h"

namespace kx {
class TSharedObject;
class TOraParamDesc;
}  // namespace kx

namespace kx::python {

class TPythonConnection;
struct TRowValue;

// The engine data types whose values are object values.
inline bool IsObjectValueType(uint16_t dataType) {
  return dataType == dtObject || dataType == dtReference || dataType == dtArray || dataType == dtTable ||
         dataType == dtXML || dataType == dtAnyData;
}

// The Python value of an object value (new reference); None for a null
// one.
PyObject* ObjectValueToPython(TPythonConnection& connection, TSharedObject* value);

// Whether a field's object type was dropped and made again under its name
// since the fields were described (the connection has met the new type).
bool HoldsReplacedType(const TFieldDescs& fields);

// Whether setinputsizes' item names an object type (a str).
bool IsObjectInputSize(PyObject* size);

// Writes the values of rows first..last into the parameter when it takes
// object values: `described` when the parameter's type came from a
// procedure's description, `inputSize` setinputsizes' item (or null).
// False, touching nothing, when the parameter is no object parameter.
bool WriteObjectParameter(TOraParamDesc& param, bool described, PyObject* inputSize,
                          const std::vector<TRowValue>& values, int32_t first, int32_t last);

}  // namespace kx::python

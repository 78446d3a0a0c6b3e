"""Column values fetched under a define of another type than the column's.

A client may define a column with another type than the one described
(an integer or a floating-point buffer over a VARCHAR2 of digits, a DATE
buffer over text, text over a DATE).  The server converts such a value as
its implicit conversions do: text to a number as TO_NUMBER reads it, text
to a date or timestamp in the session's NLS formats, a date, timestamp or
interval to text in them.  A value that does not convert ends the fetch at
its row: the rows before it are sent, and the call's status carries the
conversion's error (ORA-01722 for text that is not a number, ORA-01858 and
friends for text that is not a date in the session's format).

A TIMESTAMP WITH TIME ZONE value under a TIMESTAMP or DATE define keeps
its own clock and drops its zone, as CAST to those types does.

A NUMBER under a text define is its implicit conversion's text, as
TO_CHAR without a format writes it (".5", scientific past 64 characters).

Pairs this module does not list are written as before (a date under
another date-time type, ...)."""

from . import sqlengine_convert as conv
from . import sqlengine_values as sv
from . import typecodec as tc

# The define's wire type -> the type a text value is converted to.
# INTEGER (3) travels as NUMBER bytes.
_FROM_TEXT = {
    tc.T_NUMBER: sv.NUMBER,
    tc.T_INTEGER: sv.NUMBER,
    tc.T_BDOUBLE: sv.BDOUBLE,
    tc.T_BFLOAT: sv.BFLOAT,
    tc.T_DATE: sv.DATE,
    tc.T_TS: sv.t_timestamp(sv.T_TS, 9),
    tc.T_TSTZ: sv.t_timestamp(sv.T_TSTZ, 9),
}

# Column types whose values become text in the session's formats.  WITH
# LOCAL TIME ZONE keeps its own path (its values are held in UTC).
_TO_TEXT_SOURCES = (sv.T_DATE, sv.T_TS, sv.T_TSTZ, sv.T_IYM, sv.T_IDS)


def define_value(value, column, wire_type, engine):
    """value of `column` as the define's wire type wants it; OraError when
    it does not convert."""
    source = getattr(column, "type", None)
    if value is None or source is None or wire_type == column.ora_type:
        return value
    if sv.TYPE_CLASS.get(source.code) == "S" and source.code != sv.T_CLOB and wire_type in _FROM_TEXT:
        return conv.convert(value, source, _FROM_TEXT[wire_type], engine)
    if (source.code in _TO_TEXT_SOURCES or sv.TYPE_CLASS.get(source.code) == "N") \
            and wire_type in tc.TEXT_WIRE_TYPES:
        return conv.to_text(value, source, engine)
    if source.code == sv.T_TSTZ and wire_type in (tc.T_TS, tc.T_DATE) and value.tzinfo is not None:
        # As CAST does: the value's own clock, the zone dropped (the
        # writers of those wire types would put an aware value on UTC).
        return tc.with_nanos(value.replace(tzinfo=None), tc.nanos_of(value))
    return value


def convert_rows(rows, columns, wire_types, engine):
    """(the rows up to the first one whose value does not convert, with
    their values converted; that value's OraError or None)."""
    converted = []
    for row in rows:
        try:
            converted.append(tuple(define_value(value, column, wire_type, engine)
                                   for value, column, wire_type in zip(row, columns, wire_types)))
        except sv.OraError as exc:
            return converted, exc
    return converted, None

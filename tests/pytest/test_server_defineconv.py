"""The test server's conversion of a column value fetched under a define of
another type: text to NUMBER, BINARY_DOUBLE/FLOAT, DATE and TIMESTAMP as
TO_NUMBER and TO_DATE in the session's formats read it, DATE, TIMESTAMP
and intervals to text in those formats, and ORA-01722 for text that is no
number.

python-oracledb (thin, 1.2) cannot exercise this: for a variable of
another type than the column's (an output type handler) it converts on
its own side and never sends the server a define of that type (observed:
a VARCHAR2 of "abc" under a NUMBER variable fails with Python's float()
error, a DATE under a VARCHAR variable comes as str() of a datetime).  So
the conversions are checked here against values computed with Python's
decimal and datetime and Oracle's documented session defaults for
AMERICAN_AMERICA (NLS_DATE_FORMAT DD-MON-RR, NLS_TIMESTAMP_FORMAT
DD-MON-RR HH.MI.SSXFF AM); direct mode checks them end to end
(tests/oracle/direct/OraNetSql_test.cpp)."""

import datetime
import decimal
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import defineconv   # noqa: E402
from tnsserver.sqlengine import Database, OraError   # noqa: E402

D = decimal.Decimal

# Oracle's wire type codes, from its published list of internal data types.
VARCHAR2, NUMBER, INTEGER, DATE, CHAR = 1, 2, 3, 12, 96
BFLOAT, BDOUBLE, TS = 100, 101, 180


@pytest.fixture
def session():
    database = Database(lock_timeout=0.3)
    s = database.session()
    s.execute("create table conv (id number, s varchar2(30), d date, t timestamp(3), "
              "i interval day(2) to second(3))")
    s.execute("insert into conv values (1, null, date '2024-02-29', "
              "timestamp '2001-12-31 13:05:09.125', interval '3 04:05:06.5' day to second)")
    yield s
    s.close()
    database.close()


def column_value(session, expression):
    result = session.execute(f"select {expression} from conv where id = 1")
    return result.columns[0], result.rows[0][0]


# (text in a VARCHAR2, the define's wire type, the value sent)
FROM_TEXT = [
    ("123", NUMBER, 123),
    ("123", INTEGER, 123),
    (" -4.5 ", NUMBER, D("-4.5")),
    ("1e3", NUMBER, 1000),
    ("0.1", BDOUBLE, 0.1),
    ("-4.5", BFLOAT, -4.5),
    ("29-FEB-24", DATE, datetime.datetime(2024, 2, 29)),
    ("15-JAN-99", DATE, datetime.datetime(1999, 1, 15)),   # RR: 50-99 is the last century
    ("15-JAN-24", TS, datetime.datetime(2024, 1, 15)),
]


@pytest.mark.parametrize("text,wire_type,expected", FROM_TEXT)
def test_text_converts_to_the_define_type(session, text, wire_type, expected):
    session.execute("update conv set s = :s", {"S": text})
    column, value = column_value(session, "s")
    converted = defineconv.define_value(value, column, wire_type, session)
    assert converted == expected
    if isinstance(expected, float):
        assert isinstance(converted, float)


# TO_BINARY_DOUBLE reads "NaN", "INF" and "-INF" (Oracle's documented
# special values); NUMBER has none of them.
NOT_NUMBERS = [(text, wire_type) for text in ("abc", "1_000", "1.2.3", "Infinity", " ")
               for wire_type in (NUMBER, INTEGER, BDOUBLE)] + [("NaN", NUMBER), ("INF", INTEGER)]


@pytest.mark.parametrize("text,wire_type", NOT_NUMBERS)
def test_text_that_is_no_number_fails_with_ora_01722(session, text, wire_type):
    session.execute("update conv set s = :s", {"S": text})
    column, value = column_value(session, "s")
    if value is None:
        pytest.skip("blank text is stored as it is; empty text would be NULL")
    with pytest.raises(OraError) as raised:
        defineconv.define_value(value, column, wire_type, session)
    assert raised.value.code == 1722


def test_text_that_is_no_date_fails(session):
    session.execute("update conv set s = '123'")
    column, value = column_value(session, "s")
    with pytest.raises(OraError):
        defineconv.define_value(value, column, DATE, session)


# (column, the define's wire type, the text sent): the session's formats
TO_TEXT = [
    ("d", VARCHAR2, "29-FEB-24"),
    ("d", CHAR, "29-FEB-24"),
    ("t", VARCHAR2, "31-DEC-01 01.05.09.125000000 PM"),
]


@pytest.mark.parametrize("name,wire_type,expected", TO_TEXT)
def test_dates_become_text_in_the_session_format(session, name, wire_type, expected):
    column, value = column_value(session, name)
    assert defineconv.define_value(value, column, wire_type, session) == expected


def test_session_format_changes_follow(session):
    session.execute("alter session set nls_date_format = 'YYYY-MM-DD'")
    column, value = column_value(session, "d")
    assert defineconv.define_value(value, column, VARCHAR2, session) == "2024-02-29"
    session.execute("update conv set s = '1999-12-31'")
    column, value = column_value(session, "s")
    assert defineconv.define_value(value, column, DATE, session) == datetime.datetime(1999, 12, 31)


# A NUMBER under a text define: the implicit conversion's text, as TO_CHAR
# without a format writes it (no zero before the point, scientific past 64
# characters).
NUMBER_TEXT = [
    ("id", "1"),
    ("0.5", ".5"),
    ("-12.25", "-12.25"),
    ("12345678901234567890123", "12345678901234567890123"),
    ("1e-130", "1E-130"),
    ("-9.99e125", "-9.99E+125"),
]


@pytest.mark.parametrize("expression,expected", NUMBER_TEXT)
def test_numbers_become_their_implicit_text(session, expression, expected):
    column, value = column_value(session, expression)
    assert defineconv.define_value(value, column, VARCHAR2, session) == expected


def test_other_pairs_and_nulls_pass_unchanged(session):
    column, value = column_value(session, "id")
    assert defineconv.define_value(value, column, NUMBER, session) == value
    column, value = column_value(session, "s")
    assert value is None
    assert defineconv.define_value(value, column, NUMBER, session) is None


def test_rows_stop_at_the_first_value_that_does_not_convert(session):
    session.execute("insert into conv (id, s) values (2, '7')")
    session.execute("insert into conv (id, s) values (3, 'x')")
    session.execute("insert into conv (id, s) values (4, '9')")
    result = session.execute("select id, s from conv where id > 1 order by id")
    rows, failure = defineconv.convert_rows(result.rows, result.columns, [NUMBER, NUMBER], session)
    assert rows == [(2, 7)]
    assert failure.code == 1722

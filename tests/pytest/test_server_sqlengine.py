"""The test server's SQL engine, used directly: describes (types, sizes,
precision and scale), exact NUMBER and date round trips (Python's decimal
and datetime as the reference), Oracle error codes and their parse
offsets, transactions across two sessions, array DML with batch errors,
RETURNING, the direct client's session-setup blocks and implicit
results."""

import datetime
import decimal
import os
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver.sqlengine import (   # noqa: E402
    BinaryFloat, Database, IntervalYM, OraError, Rowid, Timestamp)

D = decimal.Decimal
UTC = datetime.timezone.utc

# Oracle's wire type codes, from its published list of internal data types.
VARCHAR2, NUMBER, LONG, DATE, RAW, CHAR = 1, 2, 8, 12, 23, 96
BFLOAT, BDOUBLE, ROWID = 100, 101, 11
TS, TSTZ, TSLTZ, IYM, IDS = 180, 181, 231, 182, 183


@pytest.fixture
def session(db):
    s = db.session()
    yield s
    s.close()


def with_nanos(nanos, *fields):
    value = Timestamp(*fields, nanos // 1000)
    value.nanosecond = nanos
    return value


def one_row(session, sql, binds=None):
    result = session.execute(sql, binds or {})
    assert len(result.rows) == 1, sql
    return result.columns, result.rows[0]


# (select-list expression, (type, size, precision, scale, fs precision),
#  the value).  Sizes: Oracle's internal lengths (NUMBER 22, DATE 7,
#  TIMESTAMP 11, WITH TIME ZONE 13, BINARY_DOUBLE 8, INTERVAL YM 5, DS 11);
#  a literal's precision 0 and scale -127 mean "NUMBER without either".
EXPRESSIONS = [
    ("1", (NUMBER, 22, 0, -127, 0), 1),
    ("-2.50", (NUMBER, 22, 0, -127, 0), D("-2.5")),
    ("7/2", (NUMBER, 22, 0, -127, 0), D("3.5")),
    # A NUMBER's mantissa: 20 base-100 digits, paired from the decimal point.
    ("1/3", None, D("0." + "3" * 40)),
    ("2/3", None, D("0." + "6" * 39 + "7")),
    ("10/3", None, D("3." + "3" * 38)),
    ("-1/7", None, D("-0." + ("142857" * 7)[:39] + "9")),
    ("cast(1.5 as binary_double)", (BDOUBLE, 8, 0, 0, 0), 1.5),
    ("cast(0.1 as binary_float)", (BFLOAT, 4, 0, 0, 0), BinaryFloat(0.10000000149011612)),
    ("2.5d", (BDOUBLE, 8, 0, 0, 0), 2.5),
    ("cast(123.456 as number(5,1))", (NUMBER, 22, 5, 1, 0), D("123.5")),
    ("'abc'", (CHAR, 3, 0, 0, 0), "abc"),
    ("cast('abc' as varchar2(10))", (VARCHAR2, 10, 0, 0, 0), "abc"),
    ("cast('ab' as char(4))", (CHAR, 4, 0, 0, 0), "ab  "),
    ("'a' || 'bc'", (CHAR, 3, 0, 0, 0), "abc"),
    ("'a' || null || 'b'", None, "ab"),
    ("date '2020-02-29'", (DATE, 7, 0, 0, 0), datetime.datetime(2020, 2, 29)),
    ("timestamp '2021-03-04 05:06:07.25'", (TS, 11, 0, 9, 9),
     datetime.datetime(2021, 3, 4, 5, 6, 7, 250000)),
    ("timestamp '2021-03-04 05:06:07 -08:00'", (TSTZ, 13, 0, 9, 9),
     datetime.datetime(2021, 3, 4, 5, 6, 7, tzinfo=datetime.timezone(-datetime.timedelta(hours=8)))),
    ("cast(timestamp '2021-03-04 05:06:07' as timestamp(3) with local time zone)",
     (TSLTZ, 11, 0, 3, 3), datetime.datetime(2021, 3, 4, 5, 6, 7)),
    ("interval '1-2' year to month", (IYM, 5, 2, 0, 0), IntervalYM(1, 2)),
    ("interval '-3' month", (IYM, 5, 2, 0, 0), IntervalYM(0, -3)),
    ("interval '3 04:05:06.5' day to second", (IDS, 11, 2, 6, 6),
     datetime.timedelta(days=3, hours=4, minutes=5, seconds=6.5)),
    ("numtodsinterval(1.5, 'HOUR')", (IDS, 11, 9, 9, 9), datetime.timedelta(hours=1.5)),
    ("numtoyminterval(14, 'MONTH')", (IYM, 5, 9, 0, 0), IntervalYM(1, 2)),
    ("date '2020-03-01' - date '2020-02-01'", (NUMBER, 22, 0, -127, 0), 29),
    ("date '2020-02-28' + 1.5", (DATE, 7, 0, 0, 0), datetime.datetime(2020, 2, 29, 12)),
    ("date '2020-01-15' + interval '1' month", (DATE, 7, 0, 0, 0), datetime.datetime(2020, 2, 15)),
    ("add_months(date '2020-01-31', 1)", (DATE, 7, 0, 0, 0), datetime.datetime(2020, 2, 29)),
    ("add_months(date '2019-02-28', 12)", None, datetime.datetime(2020, 2, 29)),
    ("nvl(null, 5)", (NUMBER, 22, 0, -127, 0), 5),
    ("length(rpad('X', 32767, 'X'))", (NUMBER, 22, 0, -127, 0), 4000),
    ("lpad('7', 3, '0')", None, "007"),
    ("upper('straße é')", None, "STRAßE É"),
    ("initcap('hello wORLD')", None, "Hello World"),
    ("substr('hello', -3, 2)", None, "ll"),
    ("to_char(12345.678, '99,999.99')", None, " 12,345.68"),
    ("to_char(0.5)", None, ".5"),
    ("to_char(-0.5)", None, "-.5"),
    ("to_char(1/3)", None, "." + "3" * 40),
    ("to_char(123456789012345678901234567890123456789)", None, "123456789012345678901234567890123456789"),
    ("to_char(date '2020-02-29', 'DD-MON-YYYY HH24:MI:SS')", None, "29-FEB-2020 00:00:00"),
    ("to_char(to_date('03/04/21 1:02 PM', 'MM/DD/YY HH:MI AM'), 'YYYY-MM-DD HH24:MI')", None,
     "2021-03-04 13:02"),
    ("to_number('  -12.50 ')", (NUMBER, 22, 0, -127, 0), D("-12.5")),
    ("to_timestamp('2021-03-04 05:06:07.123456789', 'YYYY-MM-DD HH24:MI:SS.FF9')", (TS, 11, 0, 9, 9),
     with_nanos(123456789, 2021, 3, 4, 5, 6, 7)),
    ("to_timestamp_tz('2021-03-04 05:06 +05:30', 'YYYY-MM-DD HH24:MI TZH:TZM')", (TSTZ, 13, 0, 9, 9),
     datetime.datetime(2021, 3, 4, 5, 6, tzinfo=datetime.timezone(datetime.timedelta(hours=5.5)))),
    ("unistr('caf\\00e9 \\d83d\\de00')", None, "caf\u00e9 \U0001F600"),
    ("n'\u00e9t\u00e9'", None, "\u00e9t\u00e9"),
    ("dbtimezone", None, "+00:00"),
    ("tz_offset('-07:30')", None, "-07:30"),
    ("case when 1 = 1 then 'y' else 'n' end", None, "y"),
    ("decode(2, 1, 'one', 2, 'two', 'many')", None, "two"),
    ("greatest(3, 9, 4)", None, 9),
    ("round(2.5) + trunc(-2.7) + mod(7, 3) + abs(-1)", None, 3),
    ("extract(year from date '2024-06-30')", None, 2024),
    ("extract(minute from timestamp '2024-06-30 10:11:12')", None, 11),
    ("extract(timezone_hour from timestamp '2024-06-30 10:11:12 -03:30')", None, -3),
    ("extract(day from interval '5 04:00:00' day to second)", None, 5),
    ("sys_extract_utc(timestamp '2024-06-30 10:11:12 +02:00')", (TS, 11, 0, 9, 9),
     datetime.datetime(2024, 6, 30, 8, 11, 12)),
    ("last_day(date '2024-02-10')", None, datetime.datetime(2024, 2, 29)),
    ("months_between(date '2024-02-29', date '2024-01-31')", None, 1),
    ("months_between(date '2024-03-31', date '2024-01-31')", None, 2),
]


@pytest.mark.parametrize("expression,described,value", EXPRESSIONS, ids=[e[0] for e in EXPRESSIONS])
def test_expression_types_and_values(session, expression, described, value):
    statement = session.describe("select %s from dual" % expression)
    assert statement.kind == "query" and statement.sql_command == 3
    columns, row = one_row(session, "select %s from dual" % expression)
    assert row[0] == value and type(row[0]) is type(value), (row[0], value)
    assert getattr(row[0], "nanosecond", None) == getattr(value, "nanosecond", None)
    if isinstance(value, datetime.datetime) and value.tzinfo is not None:
        assert row[0].utcoffset() == value.utcoffset()
    column = statement.columns[0]
    if described is not None:
        got = (column.ora_type, column.size, column.precision, column.scale, column.fs_precision)
        assert got == described
    assert (columns[0].ora_type, columns[0].size) == (column.ora_type, column.size)


def test_column_names_follow_the_expression_text(session):
    columns, _ = one_row(session, 'select 1 + 2, dummy, dummy as "Mixed", cast(1.5 as binary_double) x '
                                  "from sys.dual")
    assert [c.name for c in columns] == ["1+2", "DUMMY", "Mixed", "X"]


TABLE = """create table kinds (
    id number(9) primary key,
    v varchar2(10 char) not null,
    b varchar2(6 byte),
    c char(3),
    nv nvarchar2(5),
    n number,
    n52 number(5,2),
    i integer,
    f float,
    bf binary_float,
    bd binary_double,
    r raw(4),
    l long,
    d date,
    ts timestamp(9),
    tstz timestamp(3) with time zone,
    tsltz timestamp with local time zone,
    iym interval year(3) to month,
    ids interval day(4) to second(2),
    rid rowid)"""

# (column, type, size, char size, precision, scale, fs precision, nullable,
#  charset form); sizes from the declared lengths: CHAR semantics reserve
#  4 bytes a character (AL32UTF8), NVARCHAR2 2 (AL16UTF16).
TABLE_COLUMNS = [
    ("ID", NUMBER, 22, 0, 9, 0, 0, False, 0),
    ("V", VARCHAR2, 40, 10, 0, 0, 0, False, 1),
    ("B", VARCHAR2, 6, 6, 0, 0, 0, True, 1),
    ("C", CHAR, 3, 3, 0, 0, 0, True, 1),
    ("NV", VARCHAR2, 10, 5, 0, 0, 0, True, 2),
    ("N", NUMBER, 22, 0, 0, -127, 0, True, 0),
    ("N52", NUMBER, 22, 0, 5, 2, 0, True, 0),
    ("I", NUMBER, 22, 0, 38, 0, 0, True, 0),
    ("F", NUMBER, 22, 0, 126, -127, 0, True, 0),
    ("BF", BFLOAT, 4, 0, 0, 0, 0, True, 0),
    ("BD", BDOUBLE, 8, 0, 0, 0, 0, True, 0),
    ("R", RAW, 4, 0, 0, 0, 0, True, 0),
    ("L", LONG, 0, 0, 0, 0, 0, True, 1),
    ("D", DATE, 7, 0, 0, 0, 0, True, 0),
    ("TS", TS, 11, 0, 0, 9, 9, True, 0),
    ("TSTZ", TSTZ, 13, 0, 0, 3, 3, True, 0),
    ("TSLTZ", TSLTZ, 11, 0, 0, 6, 6, True, 0),
    ("IYM", IYM, 5, 0, 3, 0, 0, True, 0),
    ("IDS", IDS, 11, 0, 4, 2, 2, True, 0),
    ("RID", ROWID, 10, 0, 0, 0, 0, True, 0),
]


def test_table_columns_describe_by_their_declared_types(session):
    session.execute(TABLE)
    columns = session.describe("select * from kinds").columns
    got = [(c.name, c.ora_type, c.size, c.char_size, c.precision, c.scale, c.fs_precision,
            c.nullable, c.charset_form) for c in columns]
    assert got == TABLE_COLUMNS


# A choice among branches is described with the widest size any branch can
# give, as a database describes it, so that no value it sends is longer than
# its description: (type, bytes, characters) of the one column.
CHOICES = [
    ("select a from ch union all select b from ch", (VARCHAR2, 40, 10)),
    ("select b from ch union select a from ch", (VARCHAR2, 40, 10)),
    ("select a from ch intersect select b from ch", (VARCHAR2, 40, 10)),
    ("select a from ch minus select b from ch", (VARCHAR2, 40, 10)),
    ("select a from ch union all select a from ch union all select b from ch", (VARCHAR2, 40, 10)),
    ("select 'a' from dual union all select 'bbbbbbb' from dual", (VARCHAR2, 7, 7)),
    ("select 'abc' from dual union all select 'xyz' from dual", (CHAR, 3, 3)),
    ("select case when a = 'x' then a else b end from ch", (VARCHAR2, 40, 10)),
    ("select case a when 'x' then 'y' else b end from ch", (VARCHAR2, 40, 10)),
    ("select decode(a, 'x', a, b) from ch", (VARCHAR2, 40, 10)),
    ("select greatest(a, b) from ch", (VARCHAR2, 40, 10)),
    ("select least(a, b) from ch", (VARCHAR2, 40, 10)),
    ("select coalesce(a, b) from ch", (VARCHAR2, 40, 10)),
    ("select nvl(a, b) from ch", (VARCHAR2, 40, 10)),
    ("select nvl2(a, a, b) from ch", (VARCHAR2, 40, 10)),
    ("select nvl2(a, 'x', b) from ch", (VARCHAR2, 40, 10)),
    ("select a from ch union all select a from ch", (VARCHAR2, 12, 3)),
    # Text joined to national text is national: AL16UTF16 of as many
    # characters as both sides hold together, whatever the other's bytes.
    ("select 'a' || n'b' from dual", (CHAR, 4, 2)),
    ("select 'x' || n'\u00e9' || 'yy' from dual", (CHAR, 8, 4)),
    ("select a || n'\u00e9' from ch", (VARCHAR2, 8, 4)),
    ("select n'\u00e9' || b from ch", (VARCHAR2, 22, 11)),
]


@pytest.mark.parametrize("sql,described", CHOICES, ids=[c[0] for c in CHOICES])
def test_a_choice_among_branches_is_described_by_its_widest_branch(session, sql, described):
    session.execute("create table ch (a varchar2(3 char), b varchar2(10 char))")
    session.execute("insert into ch values ('abc', '" + "\u00e9" * 9 + "\u20ac')")
    column = session.describe(sql).columns[0]
    assert (column.ora_type, column.size, column.char_size) == described
    for row in session.execute(sql).rows:
        assert row[0] is None or len(row[0]) <= column.char_size


# Before rows go out the server checks each text and RAW value against its
# column's described bytes (in the database set, AL16UTF16 for the national
# types): a longer one is its own fault, ORA-00600, never sent.
SIZE_CHECKS = [
    ("a", "abc", 873, None), ("a", "\u20ac" * 3, 873, None), ("a", "x" * 13, 873, 600),
    ("n", "\U0001f600", 873, None), ("n", "abc", 873, 600), ("r", b"\x01\x02", 873, None),
    ("r", b"\x01\x02\x03", 873, 600), ("v", "\u00e9" * 5, 31, None), ("v", "\u00e9" * 5, 873, 600),
]


@pytest.mark.parametrize("column,value,charset,code", SIZE_CHECKS)
def test_a_value_longer_than_its_description_is_the_servers_own_fault(session, column, value, charset, code):
    from tnsserver import execute
    session.execute("create table sized (a varchar2(3 char), n nvarchar2(2), r raw(2), v varchar2(5 byte))")
    described = session.describe(f"select {column} from sized").columns

    class Log:
        def log(self, *args, **kwargs):
            pass

    class Cursor:
        id = 7
        columns = described

    try:
        execute._check_described_sizes(Log(), Cursor(), [(value,)], charset)
        assert code is None
    except execute.CallError as failure:
        assert failure.code == code and failure.message.startswith("ORA-00600")


def test_rowid_blocks_count_from_the_sessions_base(session):
    """The scenario word rowidblock-N: the query's ROWID and the DML's last
    ROWID both count blocks from N; rows count from 1."""
    session.rowid_block_base = 256
    session.execute("create table rid_base (n number)")
    inserted = session.execute("insert into rid_base values (1)")
    _, (rowid,) = one_row(session, "select rowid from rid_base")
    assert inserted.last_rowid == rowid
    # 256 in six base-64 digits, row 1 in three.
    assert (rowid[9:15], rowid[15:]) == ("AAAAEA", "AAB")


def test_values_round_trip_through_every_column_type(session):
    session.execute(TABLE)
    tstz = datetime.datetime(2021, 6, 7, 8, 9, 10, 123000,
                             tzinfo=datetime.timezone(datetime.timedelta(hours=-3, minutes=-30)))
    values = {"ID": 1, "V": "h\u00e9llo", "B": "007", "C": "x", "NV": "\u00e9t\u00e9", "N": D("1.10"),
              "N52": D("-123.456"), "I": 12, "F": D("0.1"), "BF": BinaryFloat(0.5), "BD": 0.1,
              "R": b"\x00\xff", "L": "long text", "D": datetime.datetime(9999, 12, 31, 23, 59, 59),
              "TS": datetime.datetime(1, 1, 1, 0, 0, 0, 1), "TSTZ": tstz,
              "TSLTZ": datetime.datetime(2000, 1, 1, 12), "IYM": IntervalYM(-100, -11),
              "IDS": datetime.timedelta(days=-9999, seconds=1, microseconds=250000),
              "RID": "AAAR0rAAHAAAACAAAB"}
    names = list(values)
    session.execute("insert into kinds (%s) values (%s)" % (", ".join(names), ", ".join(":" + n for n in names)),
                    values)
    _, row = one_row(session, "select %s from kinds" % ", ".join(names))
    expected = dict(values, N=D("1.1"), N52=D("-123.46"), C="x  ",
                    IDS=datetime.timedelta(days=-9999, seconds=1, microseconds=250000))
    got = dict(zip(names, row))
    assert got == expected
    assert type(got["BF"]) is BinaryFloat and type(got["N52"]) is D and type(got["I"]) is int
    assert got["TSTZ"].utcoffset() == tstz.utcoffset()


NUMBERS = ["0", "1", "-1", "0.1", "-1.10", "123.456", "0.30000000000000004",
           "12345678901234567890123456789012345678", "-0.00000000000000000000000000000000000001",
           "9.999999999999999999999999999999999999E+125", "1E-130", "9223372036854775808",
           "-9223372036854775809", "3.14159265358979323846264338327950288", "1E+100"]


def test_numbers_round_trip_exactly(session):
    session.execute("create table nums (k number, n number)")
    for k, text in enumerate(NUMBERS):
        session.execute("insert into nums values (:k, :n)", {"K": k, "N": D(text)})
        session.execute("insert into nums values (:k, %s)" % text, {"K": 100 + k})
    rows = dict(session.execute("select k, n from nums").rows)
    for k, text in enumerate(NUMBERS):
        assert D(rows[k]) == D(text), text
        assert D(rows[100 + k]) == D(text), text
        integral = D(text) == D(text).to_integral_value()
        assert type(rows[k]) is (int if integral else D), text


def test_text_never_becomes_a_number(session):
    session.execute("create table texts (v varchar2(20), c char(5))")
    for text in ("007", "1.10", "1e5", " 12", "0x1F"):
        session.execute("insert into texts values (:v, :v)", {"V": text})
    rows = session.execute("select v, c from texts").rows
    assert [r[0] for r in rows] == ["007", "1.10", "1e5", " 12", "0x1F"]
    assert [r[1] for r in rows] == ["007  ", "1.10 ", "1e5  ", " 12  ", "0x1F "]


def test_empty_text_is_null(session):
    session.execute("create table e (v varchar2(5), r raw(2))")
    session.execute("insert into e values (:v, :r)", {"V": "", "R": b""})
    session.execute("insert into e values ('', null)")
    assert session.execute("select count(*) from e where v is null and r is null").rows == [(2,)]
    assert one_row(session, "select nvl('', 'empty') from dual")[1] == ("empty",)


DATES = [
    ("0001-01-01 00:00:00", datetime.datetime(1, 1, 1)),
    ("9999-12-31 23:59:59", datetime.datetime(9999, 12, 31, 23, 59, 59)),
    ("2000-02-29 12:34:56", datetime.datetime(2000, 2, 29, 12, 34, 56)),
]


@pytest.mark.parametrize("text,expected", DATES, ids=[d[0] for d in DATES])
def test_dates_at_the_ends_of_the_range(session, text, expected):
    session.execute("create table days (d date)")
    session.execute("insert into days values (to_date(:t, 'YYYY-MM-DD HH24:MI:SS'))", {"T": text})
    session.execute("insert into days values (:d)", {"D": expected})
    assert session.execute("select d from days").rows == [(expected,), (expected,)]
    assert one_row(session, "select to_char(d, 'YYYY-MM-DD HH24:MI:SS') from days where rownum = 1")[1] \
        == (text,)


def test_years_before_1_are_refused(session):
    with pytest.raises(OraError) as caught:
        session.execute("select to_date('0000-01-01', 'YYYY-MM-DD') from dual")
    assert caught.value.code == 1841
    with pytest.raises(OraError) as caught:
        session.execute("select date '9999-12-31' + 1 from dual")
    assert caught.value.code == 1841


def test_nanoseconds_survive(session):
    session.execute("create table stamps (t timestamp(9))")
    session.execute("insert into stamps values (timestamp '2021-01-02 03:04:05.123456789')")
    value = session.execute("select t from stamps").rows[0][0]
    assert isinstance(value, Timestamp)
    assert (value.nanosecond, value.microsecond) == (123456789, 123456)
    session.execute("insert into stamps values (:t)", {"T": value})
    assert session.execute("select count(*) from stamps where t = timestamp '2021-01-02 03:04:05.123456789'"
                           ).rows == [(2,)]


def test_time_zones(session):
    session.execute("alter session set time_zone = '+5:30'")
    assert session.time_zone == "+05:30"
    _, row = one_row(session, "select sessiontimezone, current_timestamp, systimestamp, "
                              "tz_offset(sessiontimezone) from dual")
    assert row[0] == "+05:30" and row[3] == "+05:30"
    assert row[1].utcoffset() == datetime.timedelta(hours=5, minutes=30)
    assert row[2].utcoffset() == datetime.timedelta(0)
    assert abs(row[1] - datetime.datetime.now(UTC)) < datetime.timedelta(minutes=1)
    # A naive value stored WITH LOCAL TIME ZONE is session time; it is held in UTC.
    session.execute("create table lt (t timestamp with local time zone)")
    session.execute("insert into lt values (:t)", {"T": datetime.datetime(2020, 1, 1, 12)})
    assert session.execute("select t from lt").rows == [(datetime.datetime(2020, 1, 1, 6, 30),)]
    with pytest.raises(OraError) as caught:
        session.execute("alter session set time_zone = 'Nowhere/Land'")
    assert caught.value.code == 1882


def test_time_zone_values_compare_as_instants(session):
    session.execute("create table tz (t timestamp with time zone)")
    session.execute("insert into tz values (timestamp '2020-01-01 12:00:00 +02:00')")
    same_instant = datetime.datetime(2020, 1, 1, 7, 0, tzinfo=datetime.timezone(-datetime.timedelta(hours=3)))
    assert session.execute("select count(*) from tz where t = :t", {"T": same_instant}).rows == [(1,)]
    assert session.execute("select count(*) from tz where t = timestamp '2020-01-01 10:00:00 +00:00'"
                           ).rows == [(1,)]
    assert session.execute("select count(*) from tz where t < :t",
                           {"T": datetime.datetime(2020, 1, 1, 10, 30, tzinfo=UTC)}).rows == [(1,)]


def test_rowid_pseudo_column(session):
    session.execute("create table rw (n number)")
    session.execute("insert into rw values (1)")
    result = session.execute("insert into rw values (2)")
    rowid = result.last_rowid
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    assert isinstance(rowid, Rowid) and len(rowid) == 18 and set(rowid) <= set(alphabet)
    # The last three characters are the row number in base 64: SQLite's second row.
    assert [alphabet.index(ch) for ch in rowid[-3:]] == [0, 0, 2]
    columns, row = one_row(session, "select rowid, n from rw where rowid = :r", {"R": rowid})
    assert columns[0].ora_type == ROWID and row == (rowid, 2)


def test_rownum_and_ordering(session):
    session.execute("create table ord (n number, s varchar2(5))")
    session.execute("insert into ord values (:n, :s)", array=[{"N": n, "S": s} for n, s in
                                                              [(3, "c"), (1, None), (2, "b")]])
    assert session.execute("select n from ord order by n").rows == [(1,), (2,), (3,)]
    # Oracle sorts NULL after every value in ascending order.
    assert session.execute("select s from ord order by s").rows == [("b",), ("c",), (None,)]
    assert session.execute("select s from ord order by s desc").rows == [(None,), ("c",), ("b",)]
    assert len(session.execute("select * from ord where rownum <= 2").rows) == 2
    assert session.execute("select n from ord where n > 1 order by n fetch first 1 rows only").rows == [(2,)]


def test_rows_generated_by_connect_by_level(session):
    assert session.execute("select level, level * 2 x from dual connect by level <= 3").rows == [
        (1, 2), (2, 4), (3, 6)]
    assert session.execute("select count(*) from dual connect by level <= :n", {"N": 500}).rows == [(500,)]
    # The first row is there before the condition is tested.
    assert session.execute("select level from dual connect by level <= 0").rows == [(1,)]
    # A bound out of reach ends in an error, not in a hang.
    with pytest.raises(OraError) as caught:
        session.execute("select count(*) from dual connect by level <= :n", {"N": D("1e100")})
    assert caught.value.code == 30009
    with pytest.raises(OraError) as caught:
        session.execute("select level from dual connect by prior dummy = dummy")
    assert caught.value.code in (936, 3001)


def test_joins_and_subqueries(session):
    session.execute("create table dept (id number primary key, name varchar2(10))")
    session.execute("create table emp (id number, dept_id number, name varchar2(10))")
    session.execute("insert into dept values (1, 'ops')")
    session.execute("insert into dept values (2, 'dev')")
    session.execute("insert into emp values (10, 1, 'ann')")
    session.execute("insert into emp values (11, 2, 'bob')")
    session.execute("insert into emp values (12, null, 'cy')")
    rows = session.execute("select e.name, d.name from emp e left join dept d on e.dept_id = d.id "
                           "order by e.id").rows
    assert rows == [("ann", "ops"), ("bob", "dev"), ("cy", None)]
    rows = session.execute("select name from emp where dept_id in (select id from dept where name = 'dev')").rows
    assert rows == [("bob",)]
    rows = session.execute("select d.name, count(*) from dept d, emp e where e.dept_id = d.id "
                           "group by d.name having count(*) > 0 order by 1").rows
    assert rows == [("dev", 1), ("ops", 1)]
    rows = session.execute("with staff (who, dept) as (select name, dept_id from emp where dept_id is not null), "
                           "big as (select * from staff where dept > 1) "
                           "select who from big union all select who from staff where dept = 1").rows
    assert rows == [("bob",), ("ann",)]


# Binds in every place a subquery can hold one, whatever order the
# translation visits them in: A = 1, B = 2.
SUBQUERY_BINDS = [
    ("select * from (select :a x from dual) where x = :b", []),
    ("select * from (select :a x from dual) where x < :b", [(1,)]),
    ("select :b, (select :a from dual) from dual where :a in (select :a from dual)", [(2, 1)]),
    ("select d.x, :b from (select :a x from dual) d join (select :b y from dual) e on d.x = :a", [(1, 2)]),
    ("with w as (select :a x from dual) select x, :b from w", [(1, 2)]),
    ("select :a from dual union all select :b from dual order by 1 desc", [(2,), (1,)]),
]


@pytest.mark.parametrize("sql,rows", SUBQUERY_BINDS, ids=[c[0] for c in SUBQUERY_BINDS])
def test_binds_in_subqueries(session, sql, rows):
    assert session.execute(sql, {"A": 1, "B": 2}).rows == rows


# (statement, code, offset of the error in the text); the offset is where
# Oracle's parser stops: the unknown name, the word that is out of place.
ERRORS = [
    ("select * from nosuch", 942, "nosuch"),
    ("select * from sys.nosuch", 942, "sys.nosuch"),
    ("select nosuch from dual", 904, "nosuch"),
    ("select dummy, dual.nosuch from dual", 904, "dual.nosuch"),
    ("select dummy from dual where nosuch = 1", 904, "nosuch"),
    ("select nofunc(1) from dual", 904, "nofunc"),
    ("select 1 dual", 923, None),
    ("select 1 from dual extra words", 933, "words"),
    ("select 1 from dual;", 911, ";"),
    ("select (1 from dual", 907, "from"),
    ("select from dual", 936, "from"),
    ("explode the database", 900, 0),
    ("", 900, 0),
    ("select to_number('12x') from dual", 1722, 0),
    ("select 1/0 from dual", 1476, 0),
    ("select 'unterminated from dual", 1756, None),
    ("select cast('abcd' as varchar2(3)) from dual", 25137, 0),
    ("select to_date('2021-13-01', 'YYYY-MM-DD') from dual", 1843, 0),
    ("select date '2021-02-30' from dual", 1847, None),
    ("select :a + :b from dual", 1008, 0),
    ("select date '2020-01-31' + interval '1' month from dual", 1839, 0),
    ("select count(*) from dual group by count(*)", 934, None),
    ("select dummy from dual where count(*) > 0", 934, None),
    ("select dummy from dual where rownum", 920, None),
    ("select sys_extract_utc(1) from dual", 932, None),
    ("select add_months(hextoraw('00'), 1) from dual", 932, None),
    ("select extract(hour from date '2020-01-01') from dual", 30076, None),
    ("select dummy from dual where dummy in (select dummy, dummy from dual)", 913, None),
    ("select dummy from dual where 1 and 1 = 1", 920, None),
    ("with w (a) as (select a from w) select a from w", 942, "w)"),
    # Reserved words unquoted: as a column to set or insert, as an operand,
    # as a bind name.
    ("update t set comment = 1", 1747, "comment"),
    ("update t set k = 1, level = 2", 1747, "level"),
    ("insert into t (k, comment) values (1, 2)", 1747, "comment"),
    ("merge into t using dual on (1 = 1) when matched then update set size = 1", 1747, "size"),
    ("select dummy from dual where comment = 1", 936, "comment"),
    ("select number from dual", 936, "number"),
    ("select :comment from dual", 1745, ":comment"),
    ("update t set k = :Level", 1745, ":Level"),
    ("delete from t where k = :a or k = :size", 1745, ":size"),
]


@pytest.mark.parametrize("sql,code,where", ERRORS, ids=[e[0] or "empty" for e in ERRORS])
def test_errors_with_codes_and_offsets(session, sql, code, where):
    binds = {"A": 1}
    with pytest.raises(OraError) as caught:
        session.execute(sql, binds)
    failure = caught.value
    assert failure.code == code
    assert failure.message.startswith("ORA-%05d: " % code)
    if where is None:
        return
    expected = where if isinstance(where, int) else sql.index(where)
    assert failure.offset == expected


BAD_BINDS = [([1, 2], 3115), (object(), 3115), (D("NaN"), 1722), (D("-Infinity"), 1426)]


@pytest.mark.parametrize("value,code", BAD_BINDS, ids=["list", "object", "NaN", "-Infinity"])
def test_bind_values_of_no_oracle_type(session, value, code):
    with pytest.raises(OraError) as caught:
        session.execute("select :v from dual", {"V": value})
    assert caught.value.code == code


def test_bind_values_as_the_wire_codec_decodes_them(session):
    """A client's TIMESTAMP keeps its nanoseconds and its INTERVAL YEAR TO
    MONTH its type when echoed (the codec hands out its own classes)."""
    from tnsserver import typecodec as tc
    # 2024-02-29 13:45:06.123456789: DATE bytes, then the nanoseconds.
    stamp = tc.decode_value(bytes.fromhex("787c021d0e2e07075bcd15"), TS)
    result = session.execute("select :t from dual", {"T": stamp})
    assert result.rows[0][0] == datetime.datetime(2024, 2, 29, 13, 45, 6, 123456)
    assert result.rows[0][0].nanosecond == 123456789
    # -2 years -3 months: each field plus 0x80000000 (years) or 60 (months).
    interval = tc.decode_value(bytes.fromhex("7ffffffe39"), IYM)
    result = session.execute("select :i from dual", {"I": interval})
    assert result.columns[0].ora_type == IYM
    assert result.rows == [(IntervalYM(-2, -3),)]


# (statement, kind, Oracle's command code from its published list)
STATEMENT_KINDS = [
    ("select 1 from dual", "query", 3), ("insert into x values (1)", "dml", 2),
    ("update x set a = 1", "dml", 6), ("delete from x", "dml", 7),
    ("merge into x using dual on (1 = 1) when matched then update set a = 2", "dml", 189),
    ("begin null; end;", "plsql", 47), ("declare n number; begin null; end;", "plsql", 47),
    ("create table y (a number)", "ddl", 1), ("drop table y", "ddl", 12),
    ("create index yi on x (a)", "ddl", 9), ("drop index yi", "ddl", 10),
    ("create sequence s", "ddl", 13), ("drop sequence s", "ddl", 16),
    ("alter session set time_zone = '+01:00'", "other", 42), ("truncate table x", "ddl", 85),
    ("commit", "other", 44), ("rollback", "other", 45), ("savepoint a", "other", 46),
    ("create or replace procedure p is begin null; end;", "ddl", 24), ("drop function f", "ddl", 93),
]


def test_describe_reports_errors_and_binds(session):
    with pytest.raises(OraError) as caught:
        session.describe("select * from missing_table")
    assert (caught.value.code, caught.value.offset) == (942, 14)
    statement = session.describe("select :b, :a, :b, :1 from dual where :\"q\" is null")
    assert statement.bind_names == ["B", "A", "B", "1", "q"]
    assert statement.unique_bind_names == ["B", "A", "1", "q"]
    session.execute("create table x (a number)")
    for sql, kind, command in STATEMENT_KINDS:
        statement = session.describe(sql)
        assert (statement.kind, statement.sql_command) == (kind, command), sql
    # A describe runs nothing.
    assert session.execute("select count(*) from user_tables where table_name = 'Y'").rows == [(0,)]


CONSTRAINT_ERRORS = [
    ("insert into c values (1, 'dup', null)", 1, "unique constraint (SCOTT."),
    ("insert into c values (2, null, null)", 1400, 'cannot insert NULL into ("SCOTT"."C"."NAME")'),
    ("insert into c values (2, '', null)", 1400, 'cannot insert NULL into ("SCOTT"."C"."NAME")'),
    ("insert into c values (null, 'x', null)", 1400, 'cannot insert NULL into ("SCOTT"."C"."ID")'),
    ("insert into c values ('x1', 'x', null)", 1722, "invalid number"),
    ("insert into c values (2, 'abcdef', null)", 12899,
     'value too large for column "SCOTT"."C"."NAME" (actual: 6, maximum: 5)'),
    ("insert into c values (2, '\u00e9\u00e9\u00e9', null)", 12899,
     'value too large for column "SCOTT"."C"."NAME" (actual: 6, maximum: 5)'),
    ("insert into c values (2, 'x', 1000)", 1438, "value larger than specified precision"),
    ("insert into c (id, nosuch) values (2, 'x')", 904, '"NOSUCH": invalid identifier'),
    ("insert into c values (2, 'x')", 947, "not enough values"),
    ("update c set name = null", 1407, 'cannot update ("SCOTT"."C"."NAME") to NULL'),
]


@pytest.mark.parametrize("sql,code,text", CONSTRAINT_ERRORS, ids=[e[0] for e in CONSTRAINT_ERRORS])
def test_constraint_and_value_errors(session, sql, code, text):
    session.execute("create table c (id number(5) primary key, name varchar2(5 byte) not null, "
                    "small number(3,1))")
    session.execute("insert into c values (1, 'dup', null)")
    with pytest.raises(OraError) as caught:
        session.execute(sql)
    assert caught.value.code == code
    assert text in caught.value.message
    assert session.execute("select count(*) from c").rows == [(1,)]


def test_ddl_errors(session):
    session.execute("create table once (a number)")
    with pytest.raises(OraError) as caught:
        session.execute("create table once (a number)")
    assert (caught.value.code, caught.value.offset) == (955, 13)
    with pytest.raises(OraError) as caught:
        session.execute("drop table never")
    assert (caught.value.code, caught.value.offset) == (942, 11)
    with pytest.raises(OraError) as caught:
        session.execute("create table bad (a varchar2(4001))")
    assert caught.value.code == 910
    with pytest.raises(OraError) as caught:
        session.execute("create table bad (a number, a number)")
    assert caught.value.code == 957
    session.execute("insert into once values (1)")
    session.execute("truncate table once")
    assert session.execute("select count(*) from once").rows == [(0,)]
    session.execute("drop table once purge")
    with pytest.raises(OraError) as caught:
        session.execute("select * from once")
    assert caught.value.code == 942


def test_uncommitted_rows_stay_private(db):
    first, second = db.session(), db.session()
    first.execute("create table shared (n number)")
    first.execute("insert into shared values (1)")
    assert first.execute("select count(*) from shared").rows == [(1,)]
    assert second.execute("select count(*) from shared").rows == [(0,)]
    first.commit()
    assert second.execute("select count(*) from shared").rows == [(1,)]
    first.execute("delete from shared")
    assert second.execute("select count(*) from shared").rows == [(1,)]
    first.rollback()
    assert first.execute("select count(*) from shared").rows == [(1,)]
    first.close()
    second.close()


def test_sequences(db):
    first, second = db.session(), db.session()
    first.execute("create sequence seq start with 10 increment by 5 nocache")
    first.execute("create table sq (n number)")
    first.execute("insert into sq values (seq.nextval)")
    assert first.execute("select seq.currval from dual").rows == [(10,)]
    assert second.execute("select seq.nextval from dual").rows == [(15,)]
    first.rollback()
    assert first.execute("select seq.nextval from dual").rows == [(20,)]
    with pytest.raises(OraError) as caught:
        db.session().execute("select seq.currval from dual")
    assert caught.value.code == 8002
    first.execute("drop sequence seq")
    with pytest.raises(OraError) as caught:
        first.execute("select seq.nextval from dual")
    assert caught.value.code == 2289


def test_savepoints(session):
    session.execute("create table sp (n number)")
    session.execute("insert into sp values (1)")
    session.execute("savepoint one")
    session.execute("insert into sp values (2)")
    session.execute("rollback to savepoint one")
    session.execute("insert into sp values (3)")
    session.commit()
    assert session.execute("select n from sp order by n").rows == [(1,), (3,)]
    with pytest.raises(OraError) as caught:
        session.execute("rollback to one")
    assert caught.value.code == 1086


def test_savepoints_with_quoted_names(session):
    # Quoted names keep their case: "sp 2" and "SP 2" are two savepoints.
    session.execute("create table spq (n number)")
    session.execute('savepoint "sp 2"')
    session.execute("insert into spq values (1)")
    session.execute('savepoint "SP 2"')
    session.execute("insert into spq values (2)")
    session.execute('rollback to savepoint "sp 2"')
    assert session.execute("select n from spq").rows == []
    with pytest.raises(OraError) as caught:
        session.execute('rollback to savepoint "SP 2"')
    assert caught.value.code == 1086


# The session statements of the engine's Oracle connection: ALTER SESSION
# with an NLS value as a literal (quotes doubled), the schema as a plain or
# quoted identifier, the optimizer mode; the ping block.
NLS_SETTINGS = [
    ("NLS_DATE_LANGUAGE", "'GERMAN'", "GERMAN"),
    ("NLS_DATE_FORMAT", "'\"o''clock\" HH24'", '"o\'clock" HH24'),
    ("NLS_NUMERIC_CHARACTERS", "',.'", ",."),
    ("NLS_TIMESTAMP_FORMAT", "'YYYY-MM-DD HH24:MI:SS.FF'", "YYYY-MM-DD HH24:MI:SS.FF"),
    ("NLS_TIMESTAMP_TZ_FORMAT", "'YYYY-MM-DD HH24:MI:SS.FF TZH:TZM'", "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM"),
]


@pytest.mark.parametrize("name,literal,value", NLS_SETTINGS, ids=[n[0] for n in NLS_SETTINGS])
def test_nls_settings_of_the_connection(session, name, literal, value):
    session.execute("ALTER SESSION SET %s=%s" % (name, literal))
    assert one_row(session, "select value from nls_session_parameters where parameter = '%s'"
                   % name)[1] == (value,)


# (expression, its value in a session with NLS_NUMERIC_CHARACTERS ',.'):
# number text without a format is written and read with the session's
# decimal character; a format's D and G are the session's characters, its
# '.' and ',' stand for themselves; a numeric literal keeps '.'.
COMMA_DECIMAL = [
    ("to_char(0.5)", ",5"),
    ("to_char(-12.5)", "-12,5"),
    ("to_char(1e100)", "1E+100"),
    ("to_char(1.5e-100)", "1,5E-100"),
    ("to_char(cast(1.5 as binary_double))", "1,5"),
    ("to_char(1234.5, '9G999D99')", " 1.234,50"),
    ("to_char(1234.5, '9,999.99')", " 1,234.50"),
    ("cast(0.5 as varchar2(10))", ",5"),
    ("'x' || 0.25", "x,25"),
    ("to_number('1,5')", D("1.5")),
    ("to_number(' -1,5e3 ')", -1500),
    ("to_number('1.234,5', '9G999D9')", D("1234.5")),
    ("cast('1,5' as number)", D("1.5")),
    ("'2,5' + 1", D("3.5")),
]
# Text with '.' is no number there (ORA-01722), nor one with a group
# separator but through a format.
COMMA_DECIMAL_REFUSED = ["to_number('1.5')", "'1.5' + 0", "to_number('1.234,5')", "cast('0.5' as number)"]


@pytest.mark.parametrize("expression,expected", COMMA_DECIMAL + [(e, 1722) for e in COMMA_DECIMAL_REFUSED],
                         ids=[c[0] for c in COMMA_DECIMAL] + COMMA_DECIMAL_REFUSED)
def test_numeric_characters_of_the_session(session, expression, expected):
    session.execute("alter session set nls_numeric_characters = ',.'")
    sql = "select %s from dual" % expression
    if expression in COMMA_DECIMAL_REFUSED:
        with pytest.raises(OraError) as caught:
            session.execute(sql)
        assert caught.value.code == expected
    else:
        assert one_row(session, sql)[1] == (expected,)
    # The default setting writes and reads '.'.
    session.execute("alter session set nls_numeric_characters = '.,'")
    assert one_row(session, "select to_char(0.5), to_number('1.5') from dual")[1] == (".5", D("1.5"))


def test_numeric_characters_in_stores_and_binds(session):
    """Text bound into a NUMBER column is read with the session's decimal
    character, a number stored into a text column written with it; a
    NUMBER bind and a numeric literal need none."""
    session.execute("create table nc (n number, v varchar2(20))")
    session.execute("alter session set nls_numeric_characters = ',.'")
    session.execute("insert into nc values (:a, :b)", {"A": "2,5", "B": D("2.5")})
    session.execute("insert into nc values (1.25, 1.25)")
    with pytest.raises(OraError) as caught:
        session.execute("insert into nc values (:a, 0)", {"A": "2.5"})
    assert caught.value.code == 1722
    assert session.execute("select n, v from nc order by n").rows == [(D("1.25"), "1,25"), (D("2.5"), "2,5")]


@pytest.mark.parametrize("value", ["'..'", "','", "'1.'", "'+,'", "',<'", "',.x'", "'€.'"])
def test_numeric_characters_are_two_different_single_byte_characters(session, value):
    with pytest.raises(OraError) as caught:
        session.execute("alter session set nls_numeric_characters = %s" % value)
    assert caught.value.code == 12705
    assert one_row(session, "select to_char(0.5) from dual")[1] == (".5",)


# (territory as ALTER SESSION gives it, as the session keeps it, its
# decimal character and group separator).
TERRITORIES = [
    ("'GERMANY'", "GERMANY", ",."),
    ("'the netherlands'", "THE NETHERLANDS", ",."),
    ("'UNITED KINGDOM'", "UNITED KINGDOM", ".,"),
    ("AMERICA", "AMERICA", ".,"),
]


@pytest.mark.parametrize("literal,territory,characters", TERRITORIES, ids=[t[1] for t in TERRITORIES])
def test_a_territory_sets_its_numeric_characters(session, literal, territory, characters):
    # Set over characters of the other kind, which the territory replaces.
    session.execute("alter session set nls_numeric_characters = '%s'" % ("|~" if characters == ".," else ".,"))
    session.execute("alter session set nls_territory = %s" % literal)
    rows = session.execute("select parameter, value from nls_session_parameters "
                           "where parameter in ('NLS_TERRITORY', 'NLS_NUMERIC_CHARACTERS') order by 1").rows
    assert rows == [("NLS_NUMERIC_CHARACTERS", characters), ("NLS_TERRITORY", territory)]
    assert one_row(session, "select to_char(1234.5, '9G999D9'), to_char(0.5), to_number('2%s5') from dual"
                   % characters[0])[1] == (" 1%s234%s5" % (characters[1], characters[0]),
                                           characters[0] + "5", D("2.5"))
    # Characters set after the territory stand.
    session.execute("alter session set nls_numeric_characters = ', '")
    assert one_row(session, "select to_char(1234.5, '9G999D9') from dual")[1] == (" 1 234,5",)


def test_an_unknown_territory_is_ora_12705_and_changes_nothing(session):
    session.execute("alter session set nls_territory = 'GERMANY'")
    with pytest.raises(OraError) as caught:
        session.execute("alter session set nls_territory = 'ATLANTIS'")
    assert caught.value.code == 12705
    assert one_row(session, "select to_char(0.5), value from nls_session_parameters "
                            "where parameter = 'NLS_TERRITORY'")[1] == (",5", "GERMANY")


@pytest.mark.parametrize("text,schema", [("OTHER", "OTHER"), ("other", "OTHER"),
                                         ('"Other Schema"', "Other Schema")])
def test_current_schema(session, text, schema):
    user = one_row(session, "select sys_context('USERENV', 'SESSION_USER') from dual")[1][0]
    session.execute("ALTER SESSION SET CURRENT_SCHEMA = " + text)
    assert one_row(session, "select sys_context('USERENV', 'CURRENT_SCHEMA') from dual")[1] == (schema,)
    result = session.execute("begin  :Result := SYS_CONTEXT ('USERENV', 'CURRENT_SCHEMA');end;",
                             {"RESULT": None})
    assert result.out_binds == {"RESULT": schema}
    # The session's user stays.
    result = session.execute("begin  :Result := SYS_CONTEXT ('USERENV', 'SESSION_USER');end;",
                             {"RESULT": None})
    assert result.out_binds == {"RESULT": user}


def test_optimizer_modes(session):
    for mode in ("ALL_ROWS", "first_rows", "FIRST_ROWS_1", "FIRST_ROWS_10", "FIRST_ROWS_100",
                 "FIRST_ROWS_1000", "CHOOSE", "RULE"):
        session.execute("ALTER SESSION SET OPTIMIZER_MODE = " + mode)
    for bad in ("FASTEST", "FIRST_ROWS_5", "1"):
        with pytest.raises(OraError) as caught:
            session.execute("ALTER SESSION SET OPTIMIZER_MODE = " + bad)
        assert caught.value.code == 96, bad
        assert str(caught.value).startswith("ORA-00096: invalid value %s for parameter optimizer_mode" % bad)


def test_ping_block(session):
    assert session.execute("Begin Null; End;").out_binds == {}


# SET TRANSACTION as the engine's local transaction start sends it: in a
# block, with an optional NAME; the rollback segment is accepted and
# ignored (automatic undo).
SET_TRANSACTIONS = [
    ("begin SET TRANSACTION READ ONLY; end;", "read only", None),
    ("begin SET TRANSACTION ISOLATION LEVEL SERIALIZABLE NAME 'it''s'; end;", "serializable", "it's"),
    ("SET TRANSACTION ISOLATION LEVEL READ COMMITTED", "read committed", None),
    ("SET TRANSACTION READ WRITE", "read write", None),
    ("begin SET TRANSACTION NAME 'batch 7'; end;", None, "batch 7"),
    ("begin SET TRANSACTION USE ROLLBACK SEGMENT RBS1 NAME 'x'; end;", None, "x"),
]


@pytest.mark.parametrize("sql,mode,name", SET_TRANSACTIONS, ids=[s[0] for s in SET_TRANSACTIONS])
def test_set_transaction(session, sql, mode, name):
    session.execute(sql)
    assert (session.in_transaction, session.transaction_mode, session.transaction_name) == (True, mode, name)
    # Only the first statement of a transaction.
    with pytest.raises(OraError) as caught:
        session.execute(sql)
    assert caught.value.code == 1453
    session.commit()
    assert (session.in_transaction, session.transaction_mode, session.transaction_name) == (False, None, None)


def test_read_only_transaction_refuses_changes_until_it_ends(session):
    session.execute("create table rot (n number)")
    session.execute("begin SET TRANSACTION READ ONLY; end;")
    assert session.execute("select count(*) from rot").rows == [(0,)]
    for sql in ("insert into rot values (1)", "update rot set n = 2", "delete from rot",
                "begin insert into rot values (1); end;"):
        with pytest.raises(OraError) as caught:
            session.execute(sql)
        assert caught.value.code == 1456, sql
    session.rollback()
    session.execute("insert into rot values (1)")
    assert session.execute("select n from rot").rows == [(1,)]


@pytest.mark.parametrize("sql,code", [
    ("SET TRANSACTION", 922), ("SET TRANSACTION READ", 922), ("SET TRANSACTION NAME x", 922),
    ("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ", 2179),
    ("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE extra", 933),
])
def test_malformed_set_transaction(session, sql, code):
    with pytest.raises(OraError) as caught:
        session.execute(sql)
    assert caught.value.code == code
    assert not session.in_transaction


def test_a_writer_waiting_on_an_open_transaction_gets_ora_00054(db):
    first, second = db.session(), db.session()
    first.execute("create table locked (n number)")
    first.execute("insert into locked values (1)")
    started = time.monotonic()
    with pytest.raises(OraError) as caught:
        second.execute("insert into locked values (2)")
    assert caught.value.code == 54
    assert time.monotonic() - started < 5
    # Reading never waits, and the writer goes on once the first commits.
    assert second.execute("select count(*) from locked").rows == [(0,)]
    first.commit()
    second.execute("insert into locked values (2)")
    second.commit()
    assert first.execute("select n from locked order by n").rows == [(1,), (2,)]
    first.close()
    second.close()


def test_sessions_in_threads(db):
    db.session().execute("create table th (n number)")
    failures = []

    def work(base):
        s = db.session()
        try:
            for k in range(20):
                for _ in range(100):
                    try:
                        s.execute("insert into th values (:n)", {"N": base + k})
                        s.commit()
                        break
                    except OraError as failure:
                        if failure.code != 54:
                            raise
        except Exception as failure:     # reported below, in the test's thread
            failures.append(failure)
        finally:
            s.close()
    threads = [threading.Thread(target=work, args=(100 * t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not failures
    assert db.session().execute("select count(*), count(distinct n) from th").rows == [(80, 80)]


def test_array_dml_with_batch_errors(session):
    session.execute("create table arr (id number primary key, v varchar2(3))")
    session.execute("insert into arr values (1, 'one')")
    rows = [{"ID": 1, "V": "dup"}, {"ID": 2, "V": "two"}, {"ID": 3, "V": "toolong"}, {"ID": 4, "V": None}]
    result = session.execute("insert into arr values (:id, :v)", array=rows, batch_errors=True)
    assert [(offset, failure.code) for offset, failure in result.batch_errors] == [(0, 1), (2, 12899)]
    assert result.row_counts == [0, 1, 0, 1]
    assert result.rowcount == 2
    assert session.execute("select id from arr order by id").rows == [(1,), (2,), (4,)]
    result = session.execute("update arr set v = :v where id >= :id", array=[{"V": "a", "ID": 2},
                                                                            {"V": "b", "ID": 4}])
    assert result.row_counts == [2, 1] and result.rowcount == 3


def test_array_dml_without_batch_errors_stops_at_the_failing_row(session):
    session.execute("create table arr2 (id number primary key)")
    with pytest.raises(OraError) as caught:
        session.execute("insert into arr2 values (:id)", array=[{"ID": 1}, {"ID": 2}, {"ID": 1}, {"ID": 3}])
    assert (caught.value.code, caught.value.row_offset) == (1, 2)
    # The two rows before the failing one stay done, and are counted.
    assert caught.value.row_count == 2
    assert session.execute("select id from arr2 order by id").rows == [(1,), (2,)]


def test_local_transaction_id_follows_the_transaction(db, session):
    # NULL outside a transaction; one id from the first change (or from
    # TRUE, which opens the transaction) until the commit or rollback, and
    # a new one for the next transaction; a claimed transaction refuses a
    # later SET TRANSACTION (ORA-01453) as one with changes does.
    def local_id(create=""):
        arg = "(%s)" % create if create else ""
        block = "begin :r := sys.dbms_transaction.local_transaction_id%s; end;" % arg
        return session.execute(block, {"R": None}).out_binds["R"]

    session.execute("create table ltx (n number)")
    assert local_id() is None
    session.execute("insert into ltx values (1)")
    first = local_id()
    assert first is not None and local_id("false") == first
    session.execute("commit")
    assert local_id() is None
    second = local_id("true")
    assert second not in (None, first)
    assert local_id() == second
    with pytest.raises(OraError) as caught:
        session.execute("set transaction read only")
    assert caught.value.code == 1453
    session.execute("rollback")
    assert local_id() is None
    assert db.session().execute("select count(*) from ltx").rows == [(1,)]


def test_returning_several_rows(session):
    session.execute("create table ret (id number, v varchar2(10), d date)")
    for n in range(1, 4):
        session.execute("insert into ret values (:n, :v, date '2020-01-01' + :n)", {"N": n, "V": "v%d" % n})
    result = session.execute("update ret set v = upper(v) where id >= 2 returning id, v, d into :i, :v, :d")
    assert result.rowcount == 2
    assert sorted(zip(result.returning["I"], result.returning["V"], result.returning["D"])) == [
        (2, "V2", datetime.datetime(2020, 1, 3)), (3, "V3", datetime.datetime(2020, 1, 4))]
    result = session.execute("delete from ret where id < 3 returning id into :i")
    assert sorted(result.returning["I"]) == [1, 2] and result.rowcount == 2
    result = session.execute("insert into ret (id, v) values (9, 'new') returning rowid, v into :r, :v")
    assert result.returning["V"] == ["new"] and result.returning["R"] == [result.last_rowid]
    result = session.execute("update ret set v = 'x' where id = 42 returning id into :i")
    assert result.rowcount == 0 and result.returning == {"I": []}


def test_merge(session):
    session.execute("create table stock (item varchar2(5) primary key, qty number not null)")
    session.execute("insert into stock values ('a', 1)")
    session.execute("insert into stock values ('b', 2)")
    session.execute("insert into stock values ('gone', 9)")
    result = session.execute("merge into stock s using (select 'a' item, 10 qty from dual union all "
                             "select 'c', 30 from dual union all select 'gone', 0 from dual) n "
                             "on (s.item = n.item) "
                             "when matched then update set s.qty = s.qty + n.qty delete where qty = 9 "
                             "when not matched then insert (item, qty) values (n.item, n.qty)")
    assert result.rowcount == 3
    assert session.execute("select item, qty from stock order by item").rows == [
        ("a", 11), ("b", 2), ("c", 30)]
    with pytest.raises(OraError) as caught:
        session.execute("merge into stock s using (select 'a' item from dual union all "
                        "select 'a' from dual) n on (s.item = n.item) "
                        "when matched then update set qty = 0")
    assert caught.value.code == 30926
    with pytest.raises(OraError) as caught:
        session.execute("merge into stock s using dual on (s.item = dummy) "
                        "when matched then update set item = 'x'")
    assert caught.value.code == 38104


def test_reserved_words_quoted_are_names(session):
    session.execute('create table rw (k number, "COMMENT" varchar2(10), "LEVEL" number)')
    session.execute('insert into rw (k, "COMMENT", "LEVEL") values (:k, :"COMMENT", :"LEVEL")',
                    {"K": 1, "COMMENT": "c", "LEVEL": 5})
    session.execute('update rw set "COMMENT" = :"COMMENT", "LEVEL" = "LEVEL" + 1 where "COMMENT" = :"Old_COMMENT"',
                    {"COMMENT": "d", "Old_COMMENT": "c"})
    assert session.execute('select k, "COMMENT", "LEVEL" from rw').rows == [(1, "d", 6)]
    # Unquoted, the pseudo-columns and functions still stand as operands,
    # and a PL/SQL block may name a bind by a reserved word.
    assert len(session.execute("select rownum, uid, user, sysdate from dual").rows) == 1
    assert len(session.execute("select level from dual connect by level <= 2").rows) == 2
    result = session.execute("begin :level := 7; end;", {"LEVEL": None})
    assert result.out_binds["LEVEL"] == 7
    result = session.execute('delete from rw where "LEVEL" = :"LEVEL"', {"LEVEL": 6})
    assert result.rowcount == 1


def test_insert_select_and_defaults(session):
    session.execute("create table src (n number, s varchar2(5) default 'dflt')")
    session.execute("insert into src (n) values (1)")
    session.execute("insert into src select n + 1, 'copy' from src")
    assert session.execute("select n, s from src order by n").rows == [(1, "dflt"), (2, "copy")]


# The direct client's session-setup blocks, exactly as it sends them.
SETUP_PRODUCT = ("begin   SELECT Product, Version INTO :Product, :Version     FROM SYS.PRODUCT_COMPONENT_VERSION"
                 "     WHERE Upper(Product) LIKE '%ORACLE%'; end;")
SETUP_PIECES = [
    " BEGIN " "  EXECUTE IMMEDIATE 'alter session set " "TIME_ZONE" " = ''" "+5:30" "'''; " " EXCEPTION "
    "  WHEN OTHERS THEN " "   NULL; " " END; ",
    " BEGIN " "  SELECT TZ_OFFSET(DBTIMEZONE) INTO :TimeZone FROM SYS.DUAL; " " EXCEPTION "
    "  WHEN OTHERS THEN " "   :TimeZone := '+00:00'; " " END; ",
    " BEGIN " "  SELECT LENGTH(RPAD('X', 32767, 'X')) INTO :MaxStrLen FROM DUAL; " " EXCEPTION "
    "  WHEN OTHERS THEN " "   NULL; " " END; ",
    " BEGIN " "  DBMS_SESSION.SET_IDENTIFIER(:ClientId); " " EXCEPTION " "  WHEN OTHERS THEN "
    "   NULL; " " END; ",
]


def test_session_setup_blocks(session):
    statement = session.describe(SETUP_PRODUCT)
    assert (statement.kind, statement.sql_command, statement.bind_names) == ("plsql", 47,
                                                                             ["PRODUCT", "VERSION"])
    result = session.execute(SETUP_PRODUCT, {"PRODUCT": None, "VERSION": None})
    assert result.out_binds == {"PRODUCT": "Oracle Database 19c Enterprise Edition",
                                "VERSION": "19.0.0.0.0"}
    block = "BEGIN " + "".join(SETUP_PIECES) + " END;"
    result = session.execute(block, {"TIMEZONE": None, "MAXSTRLEN": None, "CLIENTID": "app-7"})
    # MAX_STRING_SIZE STANDARD: SQL strings stop at 4000 bytes.
    assert result.out_binds == {"TIMEZONE": "+00:00", "MAXSTRLEN": 4000}
    assert session.time_zone == "+05:30"
    assert session.client_identifier == "app-7"
    assert one_row(session, "select sys_context('USERENV', 'CLIENT_IDENTIFIER') from dual")[1] == ("app-7",)


# The offsets the client formats: sign, hours without a leading zero, minutes.
CLIENT_OFFSETS = [("+0:00", "+00:00"), ("-8:00", "-08:00"), ("+5:45", "+05:45"), ("+14:00", "+14:00")]


@pytest.mark.parametrize("offset,session_zone", CLIENT_OFFSETS, ids=[o[0] for o in CLIENT_OFFSETS])
def test_setup_time_zone_piece(session, offset, session_zone):
    block = ("BEGIN  BEGIN   EXECUTE IMMEDIATE 'alter session set TIME_ZONE = ''%s'''; "
             " EXCEPTION   WHEN OTHERS THEN    NULL;  END;  END;" % offset)
    session.execute(block)
    assert session.time_zone == session_zone
    assert one_row(session, "select sessiontimezone from dual")[1] == (session_zone,)


def test_setup_identifier_block(session):
    session.execute("BEGIN DBMS_SESSION.SET_IDENTIFIER(:a); END;", {"A": "who"})
    assert session.client_identifier == "who"


# The block the engine's connection runs after each logon to learn the
# session's NLS settings and character set.
SESSION_INFO_BLOCK = (
    "declare  cursor NlsParamsCursor is    SELECT * FROM nls_session_parameters;begin  SELECT "
    "Nvl(Lengthb(Chr(16777216)), Nvl(Lengthb(Chr(65536)), Nvl(Lengthb(Chr(256)), 1))), Nvl(Lengthb(Chr(1)), 1)"
    "    INTO :MaxCharLength, :MinCharLength FROM sys.dual;  for NlsRecord in NlsParamsCursor loop    "
    "if NlsRecord.parameter = 'NLS_DATE_LANGUAGE' then      :NlsDateLanguage := NlsRecord.value;    "
    "elsif NlsRecord.parameter = 'NLS_DATE_FORMAT' then      :NlsDateFormat := NlsRecord.value;    "
    "elsif NlsRecord.parameter = 'NLS_NUMERIC_CHARACTERS' then      :NlsNumericCharacters := NlsRecord.value;"
    "    elsif NlsRecord.parameter = 'NLS_TIMESTAMP_FORMAT' then"
    "      :NlsTimeStampFormat := NlsRecord.value;"
    "    elsif NlsRecord.parameter = 'NLS_TIMESTAMP_TZ_FORMAT' then"
    "      :NlsTimeStampTZFormat := NlsRecord.value;"
    "    end if;" "  end loop;"
    "%s"
    "end;")
CHARSET_QUERIES = [
    ("  SELECT NLS_CHARSET_ID('AL32UTF8') INTO :CharsetId FROM SYS.DUAL;", 873),
    ("  SELECT 0 INTO :CharsetId FROM SYS.DUAL;", 0),
    ("  SELECT NLS_CHARSET_ID(CLIENT_CHARSET) INTO :CharsetId FROM V$SESSION_CONNECT_INFO WHERE "
     "SID = SYS_CONTEXT('USERENV', 'SID') AND ROWNUM <= 1;", 873),
]


@pytest.mark.parametrize("charset_query,charset_id", CHARSET_QUERIES, ids=["named", "zero", "client"])
def test_session_info_block(db, charset_query, charset_id):
    other = db.session()       # so that this one's SID is not the first
    session = db.session()
    session.execute("alter session set nls_date_format = 'YYYY-MM-DD'")
    result = session.execute(SESSION_INFO_BLOCK % charset_query, {})
    # AL32UTF8: characters of one to four bytes; the NLS defaults of
    # AMERICAN_AMERICA.
    assert result.out_binds == {
        "MAXCHARLENGTH": 4, "MINCHARLENGTH": 1, "NLSDATELANGUAGE": "AMERICAN",
        "NLSDATEFORMAT": "YYYY-MM-DD", "NLSNUMERICCHARACTERS": ".,",
        "NLSTIMESTAMPFORMAT": "DD-MON-RR HH.MI.SSXFF AM",
        "NLSTIMESTAMPTZFORMAT": "DD-MON-RR HH.MI.SSXFF AM TZR", "CHARSETID": charset_id}
    assert other.execute("select value from nls_session_parameters where parameter = 'NLS_DATE_FORMAT'"
                         ).rows == [("DD-MON-RR",)]


# The block the engine runs to find a table's key: the primary key's
# columns, else those of the first unique index.
KEY_LIST_BLOCK = (
    'DECLARE   OLD_INDEX_OWNER VARCHAR2(128) := NULL;  OLD_INDEX_NAME VARCHAR2(128) := NULL;BEGIN'
    "  :KEY_LIST := NULL;  IF :TABLE_OWNER IS NULL THEN    :TABLE_OWNER := SYS_CONTEXT ('USERENV', 'CURRENT_SCHEMA');"
    '  END IF;  FOR cc IN (    SELECT /*+ RULE */      cc.COLUMN_NAME    FROM'
    '      ALL_CONSTRAINTS c, ALL_CONS_COLUMNS cc    WHERE      c.OWNER = :TABLE_OWNER AND'
    "      c.TABLE_NAME = :TABLE_NAME AND      c.CONSTRAINT_TYPE = 'P' AND "
    '     c.OWNER = cc.OWNER AND      c.CONSTRAINT_NAME = cc.CONSTRAINT_NAME'
    '    ORDER BY cc.POSITION  )  LOOP    IF :KEY_LIST IS NULL THEN      :KEY_LIST :='
    "  cc.COLUMN_NAME;    ELSE      :KEY_LIST := :KEY_LIST || ';' || cc.COLUMN_NAME;"
    '    END IF;  END LOOP;  IF :KEY_LIST IS NOT NULL THEN    RETURN;  END IF;'
    '  FOR ic IN (    SELECT /*+ RULE */      ic.INDEX_OWNER,      ic.INDEX_NAME,'
    '      ic.COLUMN_NAME    FROM      ALL_INDEXES i, ALL_IND_COLUMNS ic    WHERE'
    '      i.TABLE_OWNER = :TABLE_OWNER AND      i.TABLE_NAME = :TABLE_NAME AND'
    "      i.UNIQUENESS = 'UNIQUE' AND      i.OWNER = ic.INDEX_OWNER AND   "
    "   i.INDEX_NAME = ic.INDEX_NAME    ORDER BY DECODE(IC.INDEX_OWNER, :TABLE_OWNER, 1, 'PUBLIC', 2, 3),"
    '             IC.INDEX_OWNER, IC.TABLE_OWNER, IC.TABLE_NAME, IC.INDEX_NAME, IC.COLUMN_POSITION'
    '  )  LOOP    IF (OLD_INDEX_OWNER IS NULL) AND (OLD_INDEX_NAME IS NULL) THEN'
    '      :KEY_LIST := ic.COLUMN_NAME;    ELSE      IF (OLD_INDEX_OWNER != ic.INDEX_OWNER) OR (OLD_INDEX_NAME != ic.INDEX_NAME) THEN'
    "        EXIT;      END IF;      :KEY_LIST := :KEY_LIST || ';' || ic.COLUMN_NAME;"
    '    END IF;    OLD_INDEX_OWNER := ic.INDEX_OWNER;    OLD_INDEX_NAME := ic.INDEX_NAME;'
    '  END LOOP;END;')


def test_dictionary_views_and_the_key_list_block(session):
    session.execute("create table kl (a number, b varchar2(5 char), c date default sysdate, "
                    "constraint kl_pk primary key (b, a))")
    session.execute("create table ku (a number(6, 2) constraint ku_nn not null, b varchar2(5) default 'x')")
    session.execute("create unique index ku_a on ku (a)")
    session.execute("create table kn (a number)")
    keys = {}
    for name in ("KL", "KU", "KN"):
        result = session.execute(KEY_LIST_BLOCK, {"KEY_LIST": None, "TABLE_OWNER": None, "TABLE_NAME": name})
        assert result.out_binds["TABLE_OWNER"] == "SCOTT"
        keys[name] = result.out_binds["KEY_LIST"]
    assert keys == {"KL": "B;A", "KU": "A", "KN": None}
    rows = session.execute("select column_name, data_type, data_length, data_precision, data_scale, "
                           "nullable, column_id, data_default, char_length, char_used "
                           "from all_tab_columns where owner = 'SCOTT' and table_name = 'KL' "
                           "order by column_id").rows
    assert rows == [("A", "NUMBER", 22, None, None, "N", 1, None, 0, None),
                    ("B", "VARCHAR2", 20, None, None, "N", 2, None, 5, "C"),
                    ("C", "DATE", 7, None, None, "Y", 3, "sysdate", 0, None)]
    rows = session.execute("select constraint_name, constraint_type, table_name, search_condition "
                           "from user_constraints order by table_name, constraint_type").rows
    assert rows == [("KL_PK", "P", "KL", None), ("KU_NN", "C", "KU", '"A" IS NOT NULL')]
    rows = session.execute("select index_name, uniqueness from user_indexes order by 1").rows
    assert rows == [("KL_PK", "UNIQUE"), ("KU_A", "UNIQUE")]
    assert session.execute("select object_name, object_type from user_objects where object_type = 'TABLE' "
                           "order by 1").rows == [("KL", "TABLE"), ("KN", "TABLE"), ("KU", "TABLE")]
    session.execute("insert into ku values (1, 'a')")
    with pytest.raises(OraError) as caught:
        session.execute("insert into ku values (1, 'b')")
    assert caught.value.message == "ORA-00001: unique constraint (SCOTT.KU_A) violated"
    with pytest.raises(OraError) as caught:
        session.execute("drop index kl_pk")
    assert caught.value.code == 2429
    session.execute("drop table kl")
    assert session.execute("select count(*) from all_cons_columns where table_name = 'KL'").rows == [(0,)]


def test_loops(session):
    session.execute("create table lp (a number, b varchar2(5))")
    session.execute("insert into lp values (:a, :b)", array=[{"A": n, "B": "v%d" % n} for n in range(4)])
    result = session.execute(
        "declare cursor c is select a, b from lp order by a; total number := 0; begin "
        "for r in c loop exit when r.a > 2; :list := :list || r.b; end loop; "
        "for i in reverse 1..3 loop total := total * 10 + i; end loop; "
        "for r in (select count(*) n from lp) loop :n := r.n; end loop; "
        "while total > 300 loop total := total - 100; end loop; :total := total; "
        "if :n = 4 then return; end if; :n := -1; end;", {"LIST": "", "N": None, "TOTAL": None})
    assert result.out_binds == {"LIST": "v0v1v2", "N": 4, "TOTAL": 221}


def test_exception_handlers_catch_and_reraise(session):
    result = session.execute("begin :x := 1; begin :x := 1/0; exception when zero_divide then :x := 2; "
                             "end; end;")
    assert result.out_binds == {"X": 2}
    with pytest.raises(OraError) as caught:
        session.execute("begin begin :x := 1/0; exception when no_data_found then null; end; end;")
    assert caught.value.code == 1476
    with pytest.raises(OraError) as caught:
        session.execute("begin select dummy into :d from dual where 1 = 0; end;")
    assert caught.value.code == 1403
    with pytest.raises(OraError) as caught:
        session.execute("begin raise_application_error(-20123, 'custom'); end;")
    assert (caught.value.code, caught.value.message) == (20123, "ORA-20123: custom")
    with pytest.raises(OraError) as caught:
        session.execute("begin no_such_proc(1); end;")
    assert caught.value.code == 6550 and "PLS-00201" in caught.value.message


def test_a_failing_block_undoes_its_own_changes(session):
    session.execute("create table blk (n number primary key)")
    session.execute("insert into blk values (1)")
    with pytest.raises(OraError) as caught:
        session.execute("begin insert into blk values (2); insert into blk values (1); end;")
    assert caught.value.code == 1
    # The row inserted before the block stays; the block's own is gone.
    assert session.execute("select n from blk").rows == [(1,)]
    session.commit()
    with pytest.raises(OraError):
        session.execute("begin insert into blk values (3); insert into blk values (1); end;")
    assert session.execute("select n from blk").rows == [(1,)]
    # A handled error keeps the work done before it.
    session.execute("begin insert into blk values (4); insert into blk values (1); "
                    "exception when dup_val_on_index then null; end;")
    assert session.execute("select n from blk order by n").rows == [(1,), (4,)]


def test_plsql_assignments_and_procedures(session):
    result = session.execute("begin :a := :a * 2; :b := 'x' || :a; :c := sysdate - sysdate; end;",
                             {"A": D("1.25"), "B": None, "C": None})
    assert result.out_binds == {"A": D("2.5"), "B": "x2.5", "C": 0}
    result = session.execute("begin kx_double(:n); kx_text_and_date(:t, :d); end;",
                             {"N": 21, "T": None, "D": None})
    assert result.out_binds == {"N": 42, "T": "KX test server",
                                "D": datetime.datetime(2021, 2, 3, 4, 5, 6)}
    result = session.execute("declare n number := 5; begin n := n + 1; :out := n; end;", {"OUT": None})
    assert result.out_binds == {"OUT": 6}
    # The form a client's callfunc() sends.
    result = session.execute("begin :ret := kx_twice(:1); end;", {"RET": None, "1": D("0.35")})
    assert result.out_binds == {"RET": D("0.7")}


def test_dbms_output(session):
    session.execute("begin dbms_output.put_line('lost'); end;")
    session.execute("begin dbms_output.enable(null); dbms_output.put_line('one'); dbms_output.put('t'); "
                    "dbms_output.put('wo'); dbms_output.new_line; dbms_output.put_line(3); end;")
    lines = []
    while True:
        result = session.execute("begin dbms_output.get_line(:line, :status); end;",
                                 {"LINE": None, "STATUS": None})
        if result.out_binds["STATUS"] != 0:
            assert result.out_binds["LINE"] is None
            break
        lines.append(result.out_binds["LINE"])
    assert lines == ["one", "two", "3"]


def test_implicit_results(session):
    session.execute("create table ir (n number)")
    session.execute("insert into ir values (1)")
    session.execute("insert into ir values (2)")
    result = session.execute("declare c1 sys_refcursor; c2 sys_refcursor; begin "
                             "open c1 for select n from ir order by n; dbms_sql.return_result(c1); "
                             "open c2 for select 'x' as s, sysdate from dual; dbms_sql.return_result(c2); "
                             "end;")
    assert [r.rows for r in result.implicit_results][0] == [(1,), (2,)]
    second = result.implicit_results[1]
    assert [c.name for c in second.columns] == ["S", "SYSDATE"]
    assert [c.ora_type for c in second.columns] == [CHAR, DATE]


def test_fetch_into_takes_rows_the_cursor_then_hands_out_the_rest(session):
    """FETCH c INTO takes the cursor's next row into the targets; past the
    last row it leaves them as they were (%NOTFOUND).  The cursor, handed
    out afterwards, holds every row with those fetched counted
    (Result.fetched), and the client gets the rows after them."""
    for fetches, last in [(0, None), (1, 1), (2, 2), (3, 3), (5, 3)]:
        block = ("declare c sys_refcursor; n number; s varchar2(10); begin "
                 "open c for select level, 'r' || level from dual connect by level <= 3; "
                 + "fetch c into n, s; " * fetches + ":n := n; :s := s; dbms_sql.return_result(c); end;")
        result = session.execute(block, {"N": None, "S": None})
        assert result.out_binds["N"] == last, fetches
        assert result.out_binds["S"] == (None if last is None else f"r{last}"), fetches
        cursor, = result.implicit_results
        assert cursor.rows == [(i, f"r{i}") for i in (1, 2, 3)]
        assert cursor.fetched == min(fetches, 3)


@pytest.mark.parametrize("sql,code", [
    ("declare c sys_refcursor; n number; begin fetch c into n; end;", 1001),
    ("declare n number; begin open c for select 1 from dual; end;", 6550),
    ("declare c sys_refcursor; n number; begin fetch other into n; end;", 6550),
    ("declare c sys_refcursor; n number; begin open c for select 1, 2 from dual; fetch c into n; end;", 6504),
])
def test_fetch_into_errors(session, sql, code):
    with pytest.raises(OraError) as caught:
        session.execute(sql)
    assert caught.value.code == code


def test_ref_cursor_binds(session):
    result = session.execute("begin open :rc for select level_ from (select 1 level_ from dual "
                             "union all select 2 from dual) order by 1; end;", {"RC": None})
    assert result.out_binds["RC"].rows == [(1,), (2,)]
    assert [c.name for c in result.out_binds["RC"].columns] == ["LEVEL_"]


def test_endless_work_ends_in_ora_01013():
    database = Database(call_timeout=0.5)
    try:
        session = database.session()
        started = time.monotonic()
        for sql in ("begin loop null; end loop; end;",
                    "declare n number := 0; begin while 1 = 1 loop n := n + 1; end loop; end;",
                    "begin dbms_session.sleep(30); end;"):
            with pytest.raises(OraError) as caught:
                session.execute(sql)
            assert caught.value.code == 1013, sql
        assert time.monotonic() - started < 10
        # The session goes on afterwards.
        assert session.execute("select 1 from dual").rows == [(1,)]
    finally:
        database.close()


@pytest.mark.parametrize("sql", ["begin dbms_session.sleep(20); end;",
                                 "select count(*) from dual connect by level <= 999999"])
def test_cancel_from_another_thread(session, sql):
    timer = threading.Timer(0.2, session.cancel)
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(OraError) as caught:
            session.execute(sql)
    finally:
        timer.cancel()
    assert caught.value.code == 1013
    assert time.monotonic() - started < 5
    assert session.execute("select 1 from dual").rows == [(1,)]


def test_a_database_removes_its_files():
    database = Database()
    directory = os.path.dirname(database.path)
    database.session().execute("create table gone (n number)")
    assert os.path.exists(database.path)
    database.close()
    assert not os.path.exists(directory)


def test_ddl_commits_the_open_transaction(db):
    first, second = db.session(), db.session()
    first.execute("create table pending (n number)")
    first.execute("insert into pending values (1)")
    first.execute("create table other (n number)")
    first.rollback()
    assert second.execute("select count(*) from pending").rows == [(1,)]
    first.close()
    second.close()


MUTATION_SEEDS = [
    "select id, name, d + 1, n * 2, to_char(d, 'YYYY'), length(name) from m where id = :a order by 1",
    "insert into m (id, name, d) values (:a, :b, sysdate) returning id into :c",
    "update m set name = upper(name) || 'x', n = n + :a where d < sysdate",
    "begin :x := to_char(:a); select name into :y from m where id = 1; end;",
    "declare c sys_refcursor; begin open c for select * from m; dbms_sql.return_result(c); end;",
    "select cast(:a as number(3)), nvl(:b, 'x'), case when :a > 1 then d else ts end from m",
    "select interval '1 2:3:4' day to second, numtoyminterval(:a, 'YEAR'), sys_extract_utc(z) from m",
]
MUTATION_WORDS = ["(", ")", ",", "'", "''", ":", "||", "null", "*", "/", ";", "end", "begin",
                  "exception", "when", "select", "from", "'x", '"', "q'[", "nq'<", "U'\\00", "1e999", "9" * 200, ":1",
                  "--", "/*", "into", "date", "interval", "cast"]
MUTATION_BINDS = [None, 0, -1, 2.5, D("1e100"), "", "abc", "2020-01-01", b"\x00",
                  datetime.datetime(2020, 1, 1), datetime.timedelta(days=1), IntervalYM(1, 2), 10 ** 40]


# The literal forms as a database reads them: (literal, its text, national).
# A U'' literal's escapes are UTF-16 units (a surrogate pair one character,
# U+0000 a character like any other) and a doubled backslash; a q-quoted literal, national too, has one
# character of any kind as its delimiter, [ { < ( closed by their pairs.
LITERAL_FORMS = [
    ("U'caf\\00E9'", "caf\u00e9", True),
    ("u'\\4e2d \\\\ x'", "\u4e2d \\ x", True),
    ("U'it''s \\D83D\\DE00'", "it's \U0001f600", True),
    ("U'\\D83D.'", "\ufffd.", True),
    ("U'a\\0000b'", "a\0b", True),
    ("nq'[a' N'\u00e9]'", "a' N'\u00e9", True),
    ("NQ'{a}'", "a", True),
    ("Nq'<a>'", "a", True),
    ("nQ'(a)'", "a", True),
    ("nq'\\x' N'\\'", "x' N'", True),
    ("q'!a'b!'", "a'b", False),
    ("q'\u4e2da\u4e2d'", "a", False),
    ("Q'\u00e9a\u00e9'", "a", False),
    ("q']a]'", "a", False),
    ("q'\na\n'", "a", False),
]


@pytest.mark.parametrize("literal,text,national", LITERAL_FORMS, ids=[f[0] for f in LITERAL_FORMS])
def test_literal_forms(session, literal, text, national):
    result = session.execute(f"select {literal} v, 1 n from dual")
    assert result.rows == [(text, 1)]
    assert result.columns[0].charset_form == (2 if national else 1)


def test_a_literal_hides_what_looks_like_sql_in_it(session):
    """A q-quoted literal's delimiter ends it, not a quote: what follows a
    quote inside it is no placeholder, national literal or comment."""
    result = session.execute("select nq'\\x' N'\\' a -- \\' , 1 b\nfrom dual")
    assert (len(result.columns), result.rows) == (1, [("x' N'",)])
    assert session.describe("begin :x := nq'[it's :b]'; end;").bind_names == ["X"]
    result = session.execute("select nq'{a}' || :x v, q'<b>' || :y w from dual", {"X": "1", "Y": "2"})
    assert result.rows == [("a1", "b2")]


# (statement, error code, offset of the error): what a database refuses in
# a statement's text.  A literal holds 4000 bytes and a name 128, in the
# database character set (AL32UTF8 here: 'é' is two bytes).
TEXT_LIMITS = [
    ("select q' a ' from dual", 911, 9),
    ("select U'\\zz' from dual", 30186, 7),
    ("select 'a\0b' from dual", 911, 9),
    ("select 1 \"a\0\" from dual", 911, 11),
    ("select nq'[a\0]' from dual", 911, 12),
    ("select '" + "x" * 4001 + "' from dual", 1704, 7),
    ("select '" + "\u00e9" * 2001 + "' from dual", 1704, 7),
    ("select N'" + "\u00e9" * 2001 + "' from dual", 1704, 7),
    ("select 1 \"" + "A" * 129 + "\" from dual", 972, 9),
    ("select 1 " + "a" * 129 + " from dual", 972, 9),
    ("select 1 \"" + "\u00e9" * 65 + "\" from dual", 972, 9),
]


@pytest.mark.parametrize("sql,code,offset", TEXT_LIMITS, ids=[t[0][:40] for t in TEXT_LIMITS])
def test_text_a_database_refuses(session, sql, code, offset):
    with pytest.raises(OraError) as caught:
        session.execute(sql)
    assert (caught.value.code, caught.value.offset) == (code, offset)
    assert session.execute("select 1 from dual").rows == [(1,)]


def test_text_limits_count_the_database_character_set(session):
    """At the limits, and under WE8ISO8859P1 where 'é' is one byte; a
    PL/SQL block's literal may be longer."""
    assert session.execute("select '" + "x" * 4000 + "' from dual").rows == [("x" * 4000,)]
    assert session.execute("select 1 \"" + "\u00e9" * 64 + "\" from dual").columns[0].name == "\u00e9" * 64
    session.execute("begin dbms_output.put_line('" + "x" * 5000 + "'); end;")
    session.db_charset = 31
    assert session.execute("select '" + "\u00e9" * 4000 + "' from dual").rows == [("\u00e9" * 4000,)]
    assert session.execute("select 1 \"" + "\u00e9" * 128 + "\" from dual").columns[0].name == "\u00e9" * 128


# (character set id, bytes, the character they are) by the published
# mappings: Unicode's SHIFTJIS.TXT (JIS X 0208 in Shift_JIS) for JA16SJIS,
# which JA16SJISTILDE follows but for 0x8160; BIG5.TXT for ZHT16BIG5, where
# 0xA3E1 (code page 950's euro sign) is no character; GBK without code page
# 936's euro sign at 0x80; code page 949 (UHC) for KO16MSWIN949, GB 2312 for
# ZHS16CGB231280, KOI8-R and code page 1253 (None: no character).  A set the
# server has no table for reads ASCII alone.
PUBLISHED_READINGS = [
    (832, b"\x81\x60\x81\x61\x81\x7c\x81\x91\x81\x92\x81\xca", "\u301c\u2016\u2212\u00a2\u00a3\u00ac"),
    (838, b"\x81\x60\x81\x61", "\uff5e\u2016"),
    (865, b"\xa1\xf2\xa1\x45", "\u2641\u2022"),
    (865, b"\xa3\xe1", None),
    (852, b"\x80", None),
    (846, b"\x8c\x63\xc1\xdf", "\ub620\uc911"),
    (850, b"\xd6\xd0", "\u4e2d"),
    (196, b"\xc1", "\u0430"),
    (174, b"\xe1", "\u03b1"),
    (2, b"\xe9", None),
]


@pytest.mark.parametrize("charset,data,text", PUBLISHED_READINGS,
                         ids=[f"{r[0]}-{r[1].hex()}" for r in PUBLISHED_READINGS])
def test_each_character_set_is_read_by_its_published_mapping(charset, data, text):
    from tnsserver.negotiation import client_codec
    if text is None:
        with pytest.raises(UnicodeDecodeError):
            data.decode(client_codec(charset))
    else:
        assert data.decode(client_codec(charset)) == text


def test_malformed_statements_get_oracle_errors_only(session):
    """Statements broken at random (a fixed seed, so a failure repeats) end
    in an OraError with an offset inside the text, never in another
    exception."""
    import random
    from tnsserver.sqlengine_parse import tokenize
    session.execute("create table m (id number(9) primary key, name varchar2(10), d date, ts timestamp, "
                    "n number(5,2), z timestamp with time zone)")
    session.execute("insert into m values (1, 'a', date '2020-01-01', null, 1.5, null)")
    rng = random.Random(20261215)
    for count in range(600):
        words = [t.text for t in tokenize(rng.choice(MUTATION_SEEDS))[:-1]]
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(words))
            choice = rng.random()
            if choice < 0.4:
                del words[at]
            elif choice < 0.8:
                words.insert(at, rng.choice(MUTATION_WORDS))
            else:
                words[at] = rng.choice(MUTATION_WORDS + words)
        sql = " ".join(words)
        binds = {name: rng.choice(MUTATION_BINDS) for name in ("A", "B", "C", "X", "Y", "1")}
        try:
            session.execute(sql, binds)
        except OraError as failure:
            assert 0 <= failure.offset <= len(sql), sql
        if count % 50 == 0:
            session.rollback()


PLSQL_ERRORS = [
    ("declare c sys_refcursor; begin open c for select 1 from dual; dbms_sql.return_result(); end;",
     "PLS-00306"),
    ("declare c sys_refcursor; begin open other for select 1 from dual; end;", "PLS-00201"),
    ("declare c sys_refcursor; begin open c for select 1 from dual; :x := c + 1; end;", "PLS-00382"),
    ("begin select nosuch into :x from dual; exception when others then null; end;", "ORA-00904"),
    ("begin delete from nosuch; exception when others then null; end;", "ORA-00942"),
    ("begin dbms_session.set_identifier(); end;", "PLS-00306"),
    ("begin kx_double(:a, :b); end;", "PLS-00306"),
    ("begin :x := 1", "PLS-00103"),
]


@pytest.mark.parametrize("sql,pls", PLSQL_ERRORS, ids=[e[0] for e in PLSQL_ERRORS])
def test_plsql_compile_errors(session, sql, pls):
    with pytest.raises(OraError) as caught:
        session.execute(sql, {"X": None, "A": 1, "B": 2})
    assert caught.value.code == 6550 and pls in caught.value.message


def test_local_time_zone_values_are_read_in_the_session_zone(session):
    # A WITH LOCAL TIME ZONE value is one instant: compared with a WITH TIME
    # ZONE value it matches that instant whatever the session's zone, and
    # cast to a plain TIMESTAMP it shows the session's clock time
    # (12:00 +02:00 is 10:00 UTC is 15:45 at +05:45).
    session.execute("ALTER SESSION SET TIME_ZONE = '+05:45'", {})
    session.execute("CREATE TABLE LTZ_ZONE (T TIMESTAMP(9) WITH LOCAL TIME ZONE)", {})
    session.execute("INSERT INTO LTZ_ZONE VALUES (TIMESTAMP '2024-07-01 12:00:00.000000001 +02:00')", {})
    for literal in ("2024-07-01 10:00:00.000000001 +00:00", "2024-07-01 15:45:00.000000001 +05:45"):
        rows = session.execute(f"SELECT COUNT(*) FROM LTZ_ZONE WHERE T = TIMESTAMP '{literal}'", {}).rows
        assert rows == [(1,)], literal
    rows = session.execute("SELECT CAST(T AS TIMESTAMP(0)) FROM LTZ_ZONE", {}).rows
    assert rows == [(datetime.datetime(2024, 7, 1, 15, 45),)]
    # SYS_EXTRACT_UTC gives the instant, from a column, a CAST read on the
    # session's clock and a PL/SQL variable alike.
    utc = "TO_CHAR(SYS_EXTRACT_UTC(%s), 'HH24:MI:SS.FF9')"
    rows = session.execute("SELECT %s, %s FROM LTZ_ZONE" % (
        utc % "T", utc % "CAST(TIMESTAMP '2024-07-01 15:45:00' AS TIMESTAMP WITH LOCAL TIME ZONE)"), {}).rows
    assert rows == [("10:00:00.000000001", "10:00:00.000000000")]
    result = session.execute("DECLARE V TIMESTAMP WITH LOCAL TIME ZONE := TIMESTAMP '2024-07-01 12:00:00 +02:00'; "
                             "BEGIN :R := %s; END;" % (utc % "V"), {"R": None})
    assert result.out_binds == {"R": "10:00:00.000000000"}


# The directions a block's I/O vector gives before any value comes (call 71
# with binds): 0x10 assigned, fetched into or opened, 0x20 read, 0x30 both,
# and both for a whole argument of a call, whose parameter's mode only the
# run knows.  (block, the directions of its distinct bind names)
BLOCK_DIRECTION_CASES = [
    ("begin :a := :b + 1; end;", [0x10, 0x20]),
    ("begin :a := :a || 'x'; end;", [0x30]),
    ("begin select 1, 2 into :x, :y from dual where 3 = :z; end;", [0x10, 0x10, 0x20]),
    ("begin open :c for select 1 from dual; end;", [0x10]),
    ("begin p(:a, :b); :c := nvl(:d, 1) + f(:e + 1); end;", [0x30, 0x30, 0x10, 0x30, 0x20]),
]


@pytest.mark.parametrize("sql,directions", BLOCK_DIRECTION_CASES)
def test_a_blocks_directions_before_its_values(sql, directions):
    from tnsserver import legacycalls
    from tnsserver.sqlengine_parse import bind_names, tokenize
    names = list(dict.fromkeys(bind_names(tokenize(sql))))
    assert legacycalls.block_directions(sql, names) == directions

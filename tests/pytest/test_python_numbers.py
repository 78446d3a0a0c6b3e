"""NUMBER and the binary floating types through the module, in direct mode
and through the stand-in client library: exact both ways under
`addtypecast(oracle.NUMBER, decimal.Decimal)` over NUMBER's whole range,
whole NUMBERs of 19 to 38 digits as exact ints by default, and BINARY_FLOAT
and BINARY_DOUBLE under the NUMBER cast as the Decimal of the double, and
NUMBER without precision as an exact int when whole, else a float.

Expected values come from Python's decimal and struct; python-oracledb
(written apart from this project) stores the values we read and reads the
values we store."""

import decimal
import math
import random
import struct

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

D = decimal.Decimal


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=600, users=[SCOTT]) as started:
        yield started


@pytest.fixture
def conn(server, home):
    c = oracle.connect(**keys(server, home))
    yield c
    c.close()


@pytest.fixture
def peer(oracledb, server):
    """python-oracledb logged on to the same server."""
    c = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    yield c
    c.close()


def random_numbers(count, seed):
    """Decimals spread over NUMBER's range: 1 to 40 significant digits, the
    leading one from 10^-130 to 10^125 (40 digits only where the leading
    digit is the tens digit of its base-100 pair, as NUMBER holds them)."""
    rng = random.Random(seed)
    values = []
    while len(values) < count:
        digits = rng.randint(1, 40)
        lead = rng.randint(-130, 125)
        if lead - (digits - 1) < -130 or (digits == 40 and lead % 2 == 0):
            continue
        text = str(rng.randint(1, 9)) + "".join(str(rng.randint(0, 9)) for _ in range(digits - 1))
        values.append(D(f"{rng.choice('+-')}{text[0]}.{text[1:]}E{lead}"))
    return values


EDGE_NUMBERS = [D("1E-130"), D("-1E-130"), D("1.5E-70"), D("9.99E+125"), D("-9.99E+125"),
                D("9" * 40 + "E+86"), D("-" + "9" * 40 + "E+86"), D("1." + "2" * 39 + "E-91"),
                D("12345678901234567891"), D("0.1"), D(0), D(-1), D("123456789012345678901234567890123456.78"),
                D("1E-63"), D("-1E-62"), D("1E+63"), D("-1E+62")]  # 64 and 65 characters written out
NUMBERS = EDGE_NUMBERS + random_numbers(60, 46)


def decimal_var(cursor, *_):
    return cursor.var(decimal.Decimal, arraysize=cursor.arraysize)


def test_decimal_cast_reads_every_number_exactly(conn, peer, table):
    """Values python-oracledb stored come back whole under the Decimal cast:
    an int when whole, else the Decimal itself."""
    name = table("k number(9), v number")
    writer = peer.cursor()
    writer.executemany(f"insert into {name} values (:1, :2)", list(enumerate(NUMBERS)))
    peer.commit()
    conn.addtypecast(oracle.NUMBER, decimal.Decimal)
    cursor = conn.cursor()
    cursor.execute(f"select k, v from {name} order by k")
    got = cursor.fetchall()
    assert [v for _, v in got] == NUMBERS
    for (_, value), expected in zip(got, NUMBERS):
        assert isinstance(value, int) == (expected == expected.to_integral_value()), expected


@pytest.mark.parametrize("many", [False, True])
def test_decimals_bind_exactly(conn, peer, table, many):
    """Decimals (and ints beyond 64 bits) we bind are the values
    python-oracledb reads back as Decimals."""
    name = table("k number(9), v number")
    values = NUMBERS + [int("9" * 38), -int("1" + "0" * 39)]
    cursor = conn.cursor()
    if many:
        cursor.executemany(f"insert into {name} values (:k, :v)", [{"k": k, "v": v} for k, v in enumerate(values)])
    else:
        for k, v in enumerate(values):
            cursor.execute(f"insert into {name} values (:k, :v)", {"k": k, "v": v})
    reader = peer.cursor()
    reader.outputtypehandler = decimal_var
    reader.execute(f"select v from {name} order by k")
    assert [row[0] for row in reader] == values


@pytest.mark.parametrize("value", [D("1E+126"), D("1E-131"), D("1" * 41), D("NaN"),
                                   D("Infinity"), int("1" * 41)])
def test_numbers_outside_number_are_refused(conn, table, value):
    name = table("v number")
    with pytest.raises(oracle.DatabaseError):
        conn.cursor().execute(f"insert into {name} values (:v)", {"v": value})


def test_whole_numbers_of_19_to_38_digits_fetch_as_exact_ints(conn, table):
    """NUMBER(p) with p from 19 to 38 comes back as the exact int (a key
    fetched finds its row again); NUMBER without precision gives a whole
    value as the exact int and any other as float."""
    name = table("k number(19), w number(38), i integer, f number")
    rows = [(12345678901234567891 % 10 ** 19, int("9" * 38), -int("1" * 38), 12345678901234567891),
            (-(10 ** 18) - 1, 2 ** 100, 10 ** 37, 0.5)]
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:k, :w, :i, :f)", rows)
    cursor.execute(f"select k, w, i, f from {name} order by k desc")
    got = cursor.fetchall()
    assert [row[:3] for row in got] == [row[:3] for row in rows]
    assert all(type(v) is int for row in got for v in row[:3])
    assert [(row[3], type(row[3])) for row in got] == [(12345678901234567891, int), (0.5, float)]
    cursor.execute(f"select w from {name} where k = :k", {"k": got[0][0]})
    assert cursor.fetchall() == [(int("9" * 38),)]


def test_number_without_precision_is_int_when_whole_else_float(conn, peer, table):
    """NUMBER without precision, as a column and as expressions and
    aggregates: a whole value is the exact int (from the value's digits, not
    a double), any other the nearest float; each value and its type as
    python-oracledb fetches them.  NUMBER with a scale and FLOAT keep float."""
    name = table("k number(9), v number, s number(10, 2), f float")
    values = NUMBERS + [D(12345678901234567), D(-(2 ** 63) - 1), D(2 ** 53 + 1), D("0.99999999999999999999")]
    writer = peer.cursor()
    writer.executemany(f"insert into {name} values (:1, :2, 5, 3)", list(enumerate(values)))
    peer.commit()
    sql = f"select v, s, f, 6 * 7, v / 4, k * 2 from {name} order by k"
    reader = peer.cursor()
    reader.execute(sql)
    theirs = reader.fetchall()
    cursor = conn.cursor()
    cursor.execute(sql)
    ours = cursor.fetchall()
    assert len(ours) == len(values)
    for row, other, value in zip(ours, theirs, values):
        assert [(v, type(v)) for v in row] == [(v, type(v)) for v in other], value
        assert type(row[0]) is (int if value == value.to_integral_value() else float), value
        assert row[0] == (int(value) if type(row[0]) is int else float(value)), value
        assert (type(row[1]), type(row[2])) == (float, float)
    assert ours[-4][0] == 12345678901234567
    cursor.execute(f"select count(*), sum(k), max(v) from {name} where k < 3")
    assert cursor.fetchall() == [(3, 3, max(int(v) if v == v.to_integral_value() else float(v)
                                               for v in values[:3]))]
    cursor.execute("select 6 * 7, 1 / 4 from dual")
    assert [(v, type(v)) for v in cursor.fetchone()] == [(42, int), (0.25, float)]


# A server that does not round (scenario word noround) keeps a fraction in a
# column of scale 0: (precision, value stored).
UNROUNDED = [(1, D("0.5")), (4, D("-2.5")), (5, D("999.5")), (9, D("-0.001")), (10, D("12345.25")),
             (18, D("-123456789012345678.5")), (9, D("1E-130"))]


def test_a_fraction_in_a_column_of_scale_0_is_refused_or_exact(oracledb, server, home, table):
    """NUMBER(1) to NUMBER(18), fetched as 64-bit integers, refuse a value
    with a fraction naming the column (never cut toward zero, as a 32-bit
    define would); NUMBER(19) to NUMBER(38) give it as the exact Decimal.
    Whole values beside it read as ints; python-oracledb reads what was
    stored."""
    conn = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/test.noround"))
    try:
        cursor = conn.cursor()
        for precision, value in UNROUNDED + [(30, D("12345.25")), (38, D("-0.5"))]:
            name = f"scale0_{precision}_{home[0]}"
            cursor.execute(f"create table {name} (k number(2), v number({precision}))")
            cursor.execute(f"insert into {name} values (1, :v)", {"v": value})
            cursor.execute(f"insert into {name} values (2, -7)")
            conn.commit()
            other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
            try:
                reader = other.cursor()
                reader.outputtypehandler = decimal_var
                reader.execute(f"select v from {name} order by k")
                assert reader.fetchall() == [(value,), (-7,)], precision
            finally:
                other.close()
            if precision <= 18:
                with pytest.raises(oracle.OperationalError) as raised:
                    cursor.execute(f"select k, v from {name} order by k")
                    cursor.fetchall()
                assert str(raised.value) == "Field: V\r\nFractional part was truncated: " + format(value, "f"), precision
            else:
                cursor.execute(f"select k, v from {name} order by k")
                assert cursor.fetchall() == [(1, value), (2, -7)]
            cursor.execute(f"select k, v from {name} where k = 2")
            assert [(v, type(v)) for v in cursor.fetchone()] == [(2, int), (-7, int)]
            cursor.execute(f"drop table {name}")
    finally:
        conn.close()


# Whole values of a NUMBER column, in and beyond 64 bits: the ends of the
# signed range (the record set's mark for a kept value is the lowest of
# them), one past each, 2^64, 38 nines and NUMBER's largest power of ten.
WIDE_INTEGERS = [0, -7, 2 ** 63 - 1, -(2 ** 63), 2 ** 63, -(2 ** 63) - 1, 2 ** 64, 10 ** 19 - 1,
                 int("9" * 38), -int("9" * 38), 2 ** 100, 10 ** 125, None]


@pytest.mark.parametrize("precision", [1, 10, 18])
def test_whole_numbers_beyond_64_bits_in_a_narrow_column_are_exact_ints(oracledb, server, home, table, precision):
    """A server that describes a column as NUMBER(1) to NUMBER(18) (read
    as 64-bit integers) and sends whole values beyond 64 bits in it
    (scenario word narrownumber-p): each comes back as the exact int, as
    python-oracledb reads it on the same server, every row in its place."""
    name = table("k number(3), v number")
    rows = list(enumerate(WIDE_INTEGERS))
    dsn = f"{server.host}:{server.port}/test.narrownumber-{precision}"
    other = oracledb.connect(user="scott", password="tiger", dsn=dsn)
    try:
        writer = other.cursor()
        writer.executemany(f"insert into {name} values (:1, :2)", rows)
        other.commit()
        writer.execute(f"select k, v from {name} order by k")
        assert [d[4:6] for d in writer.description] == [(precision, 0), (precision, 0)]
        assert writer.fetchall() == rows
    finally:
        other.close()
    conn = oracle.connect(**keys(server, home, DSN=dsn))
    try:
        cursor = conn.cursor()
        cursor.execute(f"select k, v from {name} order by k")
        got = cursor.fetchall()
        assert got == rows
        assert all(type(v) is int for _, v in got[:-1])
        # The same cursor again, and a row alone: no value of the last run
        # stands in for a value of this one.
        cursor.execute(f"select v from {name} where k in (1, 3) order by k")
        assert cursor.fetchall() == [(-7,), (-(2 ** 63),)]
    finally:
        conn.close()


# NUMBER(p, -k) holds whole numbers of up to p + k digits: (column, values).
NEGATIVE_SCALES = [("number(18, -5)", [12345678901234567800000, -12345678901234567800000, 100000, 0]),
                   ("number(1, -3)", [5000, -9000]),
                   ("number(38, -84)", [int("9" * 38) * 10 ** 84, -(10 ** 84)]),
                   ("number(10, -1)", [2 ** 33 * 10, 90])]


@pytest.mark.parametrize("column, values", NEGATIVE_SCALES)
def test_a_negative_scale_gives_exact_ints(conn, peer, table, column, values):
    """A column of negative scale holds whole numbers: each comes back as
    the exact int (where a double would round 12345678901234567800000), the
    value python-oracledb reads as a Decimal."""
    name = table(f"k number(3), v {column}")
    writer = peer.cursor()
    writer.executemany(f"insert into {name} values (:1, :2)", list(enumerate(values)))
    peer.commit()
    reader = peer.cursor()
    reader.outputtypehandler = decimal_var
    reader.execute(f"select v from {name} order by k")
    assert [D(v) for v in values] == [row[0] for row in reader]
    cursor = conn.cursor()
    cursor.execute(f"select v from {name} order by k")
    got = [row[0] for row in cursor.fetchall()]
    assert got == values
    assert all(type(v) is int for v in got)


def float32(value):
    """The nearest BINARY_FLOAT: beyond its range an infinity."""
    try:
        return struct.unpack("f", struct.pack("f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


BINARY_VALUES = [1.7976931348623157e308, -1.7976931348623157e308, float("inf"), float("-inf"), 5e-324, -0.0,
                 0.1, 1e-130, 1e126, 123456.789]


def same_decimal(got, expected):
    """Equal values of equal sign (-0 is not 0 here)."""
    return isinstance(got, D) and got.is_signed() == expected.is_signed() and got == expected


def test_binary_values_under_the_decimal_cast_are_the_doubles_exactly(oracledb, conn, peer, table):
    """Under the NUMBER cast each BINARY_DOUBLE and BINARY_FLOAT value is
    the Decimal of its exact binary value (-0 and the infinities included),
    whether NUMBER could hold it or not; NaN is Decimal's NaN."""
    name = table("k number(9), d binary_double, f binary_float")
    writer = peer.cursor()
    writer.setinputsizes(None, oracledb.DB_TYPE_BINARY_DOUBLE, oracledb.DB_TYPE_BINARY_FLOAT)
    rows = [(k, v, float32(v)) for k, v in enumerate(BINARY_VALUES)]
    rows.append((len(rows), float("nan"), float("nan")))
    writer.executemany(f"insert into {name} values (:1, :2, :3)", rows)
    peer.commit()
    conn.addtypecast(oracle.NUMBER, decimal.Decimal)
    cursor = conn.cursor()
    cursor.execute(f"select k, d, f from {name} order by k")
    got = cursor.fetchall()
    assert len(got) == len(rows)
    for (k, d, f), (_, double, single) in zip(got[:-1], rows[:-1]):
        assert same_decimal(d, D(double)), (k, d)
        assert same_decimal(f, D(single)), (k, f)
    assert got[-1][1].is_nan() and got[-1][2].is_nan()
    # The cast of the cursor alone, by type code, does the same.
    conn.cleartypecast()
    cursor = conn.cursor()
    cursor.addtypecast([108, 109], decimal.Decimal)
    cursor.execute(f"select d, f from {name} where k = 5")
    assert [(v.is_signed(), v) for v in cursor.fetchone()] == [(True, 0), (True, 0)]


def str_var(cursor, *_):
    return cursor.var(str, arraysize=cursor.arraysize)


def test_str_cast_gives_the_exact_text(oracledb, conn, peer, table):
    """Under addtypecast(oracle.NUMBER, str) a NUMBER (FLOAT too) comes
    back as every one of its digits, written out without an exponent
    (Decimal's fixed-point text), and a BINARY_DOUBLE or BINARY_FLOAT as
    Python's text of the double: what python-oracledb reads as str."""
    name = table("k number(9), v number, f float, d binary_double, b binary_float")
    values = NUMBERS + [D("123456789012345.12345"), D("12345678901234567890123456789012345678")]
    writer = peer.cursor()
    writer.setinputsizes(None, None, None, oracledb.DB_TYPE_BINARY_DOUBLE, oracledb.DB_TYPE_BINARY_FLOAT)
    # FLOAT holds 126 bits of mantissa: the values of up to 30 digits.
    rows = [(k, v, v if len(v.as_tuple().digits) <= 30 else None, float(v), float32(float(v)))
            for k, v in enumerate(values)]
    rows += [(len(rows), None, None, -0.0, float("inf")), (len(rows) + 1, None, None, float("-inf"), float32(5e-45))]
    writer.executemany(f"insert into {name} values (:1, :2, :3, :4, :5)", rows)
    peer.commit()
    exact = decimal.Context(prec=60)

    def fixed(value):
        return None if value is None else format(value.normalize(exact), "f")

    expected = [(str(k), fixed(v), fixed(f), str(d), str(b)) for k, v, f, d, b in rows]
    reader = peer.cursor()
    reader.outputtypehandler = str_var
    reader.execute(f"select k, v, f, d, b from {name} order by k")
    assert reader.fetchall() == expected
    cursor = conn.cursor()
    cursor.addtypecast(oracle.NUMBER, str)
    cursor.execute(f"select k, v, f, d, b from {name} order by k")
    assert cursor.fetchall() == expected
    # The connection's cast, by type code, does the same.
    conn.addtypecast([105, 108, 109], str)
    cursor = conn.cursor()
    cursor.execute(f"select v, d, b from {name} where k = 0")
    assert cursor.fetchone() == expected[0][1:2] + expected[0][3:]


def int_var(cursor, *_):
    return cursor.var(int, arraysize=cursor.arraysize)


# Whole values that a double or 64 bits would change.
WHOLE_NUMBERS = [12345678901234567, 2 ** 63 - 1, 2 ** 63, -(2 ** 63), -(2 ** 63) - 1, 10 ** 20, int("9" * 38),
                 -int("9" * 38), 9 * 10 ** 125, 0, -1, 2 ** 53 + 1]


# The ways of asking for the int cast of a query's columns: by the number
# type, or by the columns' names (which meet their types only when the
# query runs), on the cursor or on its connection.
INT_CASTS = {
    "type": lambda conn, cursor, columns: cursor.addtypecast(oracle.NUMBER, int),
    "column names": lambda conn, cursor, columns: cursor.addtypecast({column: int for column in columns}),
    "column names on the connection": lambda conn, cursor, columns: conn.addtypecast(list(columns), int),
}


@pytest.mark.parametrize("cast", INT_CASTS)
def test_int_cast_gives_the_exact_int(oracledb, conn, peer, table, cast):
    """Under addtypecast(oracle.NUMBER, int), or an int cast of the
    columns by name, a whole NUMBER (INTEGER, FLOAT, NUMBER(38) too) comes
    back as the exact int of its digits, as python-oracledb's int variables
    read it; a BINARY_DOUBLE or BINARY_FLOAT as the exact int of the
    double."""
    name = table("k number(9), v number, i integer, w number(38), f float, d binary_double, b binary_float")
    # BINARY_FLOAT holds the values below 2**128.
    rows = [(k, v, v if len(str(abs(v))) <= 38 else None, v if len(str(abs(v))) <= 38 else None,
             v if len(str(abs(v))) <= 38 else None, float(v), float32(float(v)) if abs(v) < 2 ** 128 else None)
            for k, v in enumerate(WHOLE_NUMBERS)]
    writer = peer.cursor()
    writer.setinputsizes(None, None, None, None, None, oracledb.DB_TYPE_BINARY_DOUBLE, oracledb.DB_TYPE_BINARY_FLOAT)
    writer.executemany(f"insert into {name} values (:1, :2, :3, :4, :5, :6, :7)", rows)
    peer.commit()
    expected = [(k, v, i, w, f, int(d), b if b is None else int(b)) for k, v, i, w, f, d, b in rows]
    reader = peer.cursor()
    reader.outputtypehandler = int_var
    reader.execute(f"select k, v, i, w, f from {name} order by k")
    assert reader.fetchall() == [row[:5] for row in expected]
    cursor = conn.cursor()
    INT_CASTS[cast](conn, cursor, "KVIWFDB")
    cursor.execute(f"select k, v, i, w, f, d, b from {name} order by k")
    got = cursor.fetchall()
    assert got == expected
    assert all(type(v) is int for row in got for v in row if v is not None)


@pytest.mark.parametrize("cast", INT_CASTS)
@pytest.mark.parametrize("column,value,message", [
    ("number", D("2.5"), "Fractional part was truncated: 2.5"),
    ("number", D("-0.5"), "Fractional part was truncated: -0.5"),
    ("number", D("123456789012345678901234567.5"), "Fractional part was truncated: 123456789012345678901234567.5"),
    ("float", D("0.001"), "Fractional part was truncated: 0.001"),
    ("binary_double", 2.5, "Fractional part was truncated: 2.5"),
    ("binary_double", float("-inf"), "Value is out of range: -inf"),
    ("binary_double", float("nan"), "Value is out of range: nan"),
    ("binary_float", 0.5, "Fractional part was truncated: 0.5"),
])
def test_int_cast_refuses_a_value_it_cannot_hold(conn, table, column, value, message, cast):
    """A value with a fraction (or an infinity, NaN) under the int cast
    raises, naming the column; the row reads again without the cast."""
    name = table(f"v {column}")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (:v)", {"v": value})
    INT_CASTS[cast](conn, cursor, "V")
    with pytest.raises(oracle.OperationalError) as raised:
        cursor.execute(f"select v from {name}")
        cursor.fetchall()
    assert str(raised.value) == "Field: V\r\n" + message
    cursor.cleartypecast()
    conn.cleartypecast()
    cursor.execute(f"select v from {name}")
    assert len(cursor.fetchall()) == 1


@pytest.mark.parametrize("args,message", [
    ((oracle.NUMBER, bytes), "NUMBER values cannot be cast to bytes"),
    ((oracle.NUMBER, oracle.binary), "NUMBER values cannot be cast to oracle.binary"),
    ((oracle.NUMBER, __import__("datetime").datetime), "NUMBER values cannot be cast to datetime.datetime"),
    ((oracle.DATETIME, bytes), "DATETIME values cannot be cast to bytes"),
    ((oracle.DATETIME, float), "DATETIME values cannot be cast to float"),
    ((oracle.DATETIME, decimal.Decimal), "DATETIME values cannot be cast to decimal.Decimal"),
    ((105, bytes), "Number values cannot be cast to bytes"),
    ((112, int), "TimeStamp values cannot be cast to int"),
    (({109: __import__("datetime").date},), "BinaryDouble values cannot be cast to datetime.date"),
])
def test_a_cast_without_a_conversion_is_refused(conn, table, args, message):
    """A pair of a number or date type and a target that has no conversion
    of its values (the engine would hand out its in-memory cell, or the
    value unchanged) is refused when the cast is added, and adds nothing."""
    name = table("n number, d date")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (42, date '2024-02-29')")
    with pytest.raises(oracle.ProgrammingError, match="^invalid python type: " + message + "$"):
        cursor.addtypecast(*args)
    with pytest.raises(oracle.ProgrammingError, match=message):
        conn.addtypecast(*args)
    cursor.execute(f"select n, d from {name}")
    assert cursor.fetchone() == (42, __import__("datetime").datetime(2024, 2, 29))


@pytest.mark.parametrize("target", [bytes, oracle.binary])
def test_a_bytes_cast_by_name_of_numbers_and_dates_ends_in_zeros(conn, table, target):
    """A NUMBER, TIMESTAMP or DATE column cast to bytes by its name reads
    as the 32 bytes it always had: the value's own bytes (the double, the
    time-stamp record of year, month, day, hour, minute, second and
    microseconds, the milliseconds since 0001-01-01 taken as day 1), then
    zeros, whatever the columns before it were."""
    import datetime
    name = table("n number, ts timestamp, d date")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (12.5, timestamp '2024-02-29 13:45:10.123456', "
                   "date '2024-02-29')")
    expected = {
        "n": struct.pack("<d", 12.5),
        "ts": struct.pack("<hHHHHHI", 2024, 2, 29, 13, 45, 10, 123456),
        "d": struct.pack("<d", datetime.date(2024, 2, 29).toordinal() * 86400000),
    }
    cursor.addtypecast(["N", "TS", "D"], target)
    for columns in (["n", "ts", "d"], ["d", "ts", "n"], ["ts", "d"], ["d"], ["n", "d"]):
        cursor.execute(f"select {', '.join(columns)} from {name}")
        got = cursor.fetchone()
        assert [bytes(v) for v in got] == [expected[c].ljust(32, b"\0") for c in columns], columns


def test_casts_with_a_conversion_are_taken(conn, table):
    """The casts README lists as working, each giving its kind of value."""
    import datetime
    name = table("n number, f binary_double, w number(5), t timestamp, m timestamp, z timestamp, s varchar2(20)")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (42.5, 0.25, 7, timestamp '2024-02-29 10:11:12.5', "
                   f"timestamp '2024-02-29 00:00:00', timestamp '1899-12-30 10:11:12', '17')")
    cases = [
        ((oracle.NUMBER, int), (7, 0, 7)), ((oracle.NUMBER, float), (42.5, 0.25, 7.0)),
        ((oracle.NUMBER, bool), (True, True, True)), ((oracle.NUMBER, decimal.Decimal), (D("42.5"), D("0.25"), 7)),
        ((oracle.NUMBER, str), ("42.5", "0.25", "7")),
    ]
    for args, expected in cases:
        cursor.cleartypecast()
        cursor.addtypecast(*args)
        # A whole value where the cast to int would cut a fraction (which raises).
        cursor.execute(f"select {'w, 0' if args[1] is int else 'n, f'}, w from {name}")
        assert cursor.fetchone() == expected, args
    # A date of a midnight, a time of the day 0 (1899-12-30): what either
    # leaves out would be cut, which raises.
    for target, column, expected in (
            (datetime.datetime, "t", datetime.datetime(2024, 2, 29, 10, 11, 12, 500000)),
            (datetime.date, "m", datetime.date(2024, 2, 29)),
            (datetime.time, "z", datetime.time(10, 11, 12))):
        cursor.cleartypecast()
        cursor.addtypecast(oracle.DATETIME, target)
        cursor.execute(f"select {column} from {name}")
        assert cursor.fetchone() == (expected,), target
    cursor.cleartypecast()
    cursor.addtypecast({"S": int, "M": str})
    cursor.execute(f"select s, m from {name}")
    assert [type(v) for v in cursor.fetchone()] == [int, str]


# The longest NUMBER texts the server writes plainly: 64 characters without
# the sign (decimal point counted), so 65 with it; longer ones it writes in
# scientific form.
WIDEST_TEXTS = [D("-1.2345678901234567890123456789012345678E-26"), D("1.2345678901234567890123456789012345678E-26"),
                D("-" + "2" * 38 + "E+26"), D("2" * 38 + "E+26"), D("-1E-63"), D("1E-63"), D("-1E-64"),
                D("-9.99E+125"), D("-1E-130"), D("-1.2345678901234567890123456789012345678E-127")]


@pytest.mark.parametrize("service", ["test.v734", "test"])
def test_the_widest_number_texts_read_in_both_call_styles(oracledb, server, peer, service):
    """The Oracle 7.3 call style reads a NUMBER as the server's text: room
    for the widest of both signs, the same values as the 8 style and
    python-oracledb."""
    import os
    if not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    name = "widest_texts_" + service.replace(".", "_")
    writer = peer.cursor()
    try:
        writer.execute(f"drop table {name}")
    except oracledb.DatabaseError:
        pass
    writer.execute(f"create table {name} (k number(9), v number)")
    writer.executemany(f"insert into {name} values (:1, :2)", list(enumerate(WIDEST_TEXTS)))
    peer.commit()
    c = oracle.connect(**keys(server, "client", DSN=f"{server.host}:{server.port}/{service}"))
    try:
        c.addtypecast(oracle.NUMBER, decimal.Decimal)
        cursor = c.cursor()
        cursor.execute(f"select v from {name} order by k")
        assert [row[0] for row in cursor.fetchall()] == WIDEST_TEXTS
    finally:
        c.close()
        writer.execute(f"drop table {name}")

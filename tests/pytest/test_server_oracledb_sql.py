"""SQL on the wire: the test server's value codec against bytes computed by
hand from the published formats, and python-oracledb (thin mode, written
apart from this project) running statements against the server: every
wire type both ways, DML, array DML, RETURNING, PL/SQL binds, implicit
results, long fetches over small SDUs, errors with their offsets,
transactions across connections."""

import datetime
import decimal
import math
import os
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import typecodec as tc   # noqa: E402

D = decimal.Decimal


# The value codec ------------------------------------------------------------

# (value, bytes): NUMBER is base 100 with an exponent byte 193 + e for a
# positive value (digits + 1) and 62 - e for a negative one (101 - digits,
# then 102); e is the power of 100 of the first digit.
NUMBERS = [
    (0, "80"),
    (1, "c1 02"),
    (100, "c2 02"),
    (-1, "3e 64 66"),
    (D("0.5"), "c0 33"),
    (D("0.1"), "c0 0b"),
    (D("1.5"), "c1 02 33"),
    (D("-1.5"), "3e 64 33 66"),
    (123456789, "c5 02 18 2e 44 5a"),
    # 2 ** 64, beyond 64 bits: 18 44 67 44 07 37 09 55 16 16 in base 100
    (18446744073709551616, "ca 13 2d 44 2d 08 26 0a 38 11 11"),
    # The largest NUMBER, 38 nines times 10 ** 88: e = 62, 19 digits of 99
    (D("9" * 38 + "E88"), "ff" + " 64" * 19),
    # The smallest positive, 1E-130 = 100 ** -65
    (D("1E-130"), "80 02"),
    (D("-1E-130"), "7f 64 66"),
    (D("-123.45"), "3d 64 4e 38 66"),
]


@pytest.mark.parametrize("value,wire", NUMBERS)
def test_number_bytes(value, wire):
    data = bytes.fromhex(wire)
    assert tc.encode_number(value) == data
    assert tc.decode_number(data) == value


def test_number_from_float_uses_its_shortest_decimal():
    assert tc.encode_number(0.1) == bytes.fromhex("c0 0b")
    assert tc.decode_number(tc.encode_number(2.5e-7)) == D("2.5E-7")


@pytest.mark.parametrize("value", [D("1E126"), D("1E-131"), D("1" * 41)])
def test_number_out_of_range_is_refused(value):
    with pytest.raises(tc.CodecError):
        tc.encode_number(value)


@pytest.mark.parametrize("data", ["", "c1 00", "c1 65", "3e 00 66"])
def test_malformed_number_bytes_are_refused(data):
    with pytest.raises(tc.CodecError):
        tc.decode_number(bytes.fromhex(data))


# IEEE 754 big-endian with the sign bit set for a positive value and every
# bit inverted for a negative one.
BINARY = [
    (tc.encode_binary_double, tc.decode_binary_double, 1.0, "bf f0 00 00 00 00 00 00"),
    (tc.encode_binary_double, tc.decode_binary_double, -1.0, "40 0f ff ff ff ff ff ff"),
    (tc.encode_binary_double, tc.decode_binary_double, 0.0, "80 00 00 00 00 00 00 00"),
    (tc.encode_binary_float, tc.decode_binary_float, 1.0, "bf 80 00 00"),
    (tc.encode_binary_float, tc.decode_binary_float, -2.5, "3f df ff ff"),
]


@pytest.mark.parametrize("encode,decode,value,wire", BINARY)
def test_binary_float_and_double_bytes(encode, decode, value, wire):
    assert encode(value) == bytes.fromhex(wire)
    assert decode(bytes.fromhex(wire)) == value


def test_binary_forms_sort_as_their_values():
    values = [-1e300, -2.5, -0.0, 0.0, 1e-300, 3.0, float("inf")]
    assert sorted(values) == sorted(values, key=tc.encode_binary_double)


def test_timestamp_with_nanoseconds():
    stamp = tc.with_nanos(datetime.datetime(2024, 2, 29, 13, 45, 6), 123456789)
    data = tc.encode_timestamp(stamp)
    assert data == bytes.fromhex("78 7c 02 1d 0e 2e 07 07 5b cd 15")
    back = tc.decode_datetime(data)
    assert (back, back.nanosecond) == (stamp, 123456789)


UTC = datetime.timezone.utc
# DATE: century + 100, year + 100, month, day, hour + 1, minute + 1, second
# + 1; TIMESTAMP adds big-endian nanoseconds; WITH TIME ZONE holds the UTC
# instant and the offset's hours + 20, minutes + 60.
DATES = [
    (tc.encode_date, datetime.datetime(2024, 2, 29, 13, 45, 6), "78 7c 02 1d 0e 2e 07"),
    (tc.encode_date, datetime.datetime(1, 1, 1), "64 65 01 01 01 01 01"),
    (tc.encode_date, datetime.datetime(9999, 12, 31, 23, 59, 59), "c7 c7 0c 1f 18 3c 3c"),
    (tc.encode_timestamp, datetime.datetime(2024, 2, 29, 13, 45, 6, 500000),
     "78 7c 02 1d 0e 2e 07 1d cd 65 00"),
    (tc.encode_timestamp_tz, datetime.datetime(
        2024, 2, 29, 13, 45, 6, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30))),
     "78 7c 02 1d 09 10 07 00 00 00 00 19 5a"),
    (tc.encode_timestamp_tz, datetime.datetime(
        2024, 2, 29, 13, 45, 6, tzinfo=datetime.timezone(-datetime.timedelta(hours=3, minutes=30))),
     "78 7c 02 1d 12 10 07 00 00 00 00 11 1e"),
]


@pytest.mark.parametrize("encode,value,wire", DATES)
def test_date_and_timestamp_bytes(encode, value, wire):
    data = bytes.fromhex(wire)
    assert encode(value) == data
    back = tc.decode_datetime(data)
    assert back == value
    assert back.utcoffset() == value.utcoffset()


def test_dates_before_year_one_and_bad_fields_are_refused():
    for wire in ["63 64 01 01 01 01 01", "78 7c 0d 01 01 01 01", "78 7c 02 1e 01 01 01",
                 "78 7c 02 1d 0e 2e 07 3b 9a ca 00", "78 7c 02"]:
        with pytest.raises(tc.CodecError):
            tc.decode_datetime(bytes.fromhex(wire))


# Intervals: fields biased by 0x80000000 (4 bytes) and 60 (1 byte), each
# with the interval's sign.
INTERVALS = [
    (tc.encode_interval_ym, tc.decode_interval_ym, tc.IntervalYM(2, 3), "80 00 00 02 3f"),
    (tc.encode_interval_ym, tc.decode_interval_ym, tc.IntervalYM(-2, -3), "7f ff ff fe 39"),
    (tc.encode_interval_ds, tc.decode_interval_ds,
     datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, milliseconds=500),
     "80 00 00 01 3e 3f 40 9d cd 65 00"),
    (tc.encode_interval_ds, tc.decode_interval_ds,
     -datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, milliseconds=500),
     "7f ff ff ff 3a 39 38 62 32 9b 00"),
]


@pytest.mark.parametrize("encode,decode,value,wire", INTERVALS)
def test_interval_bytes(encode, decode, value, wire):
    assert encode(value) == bytes.fromhex(wire)
    assert decode(bytes.fromhex(wire)) == value


def test_rowid_text_is_base64_of_its_four_fields():
    # object 74565 = (18, 13, 5) in base 64, file 4, block 432 = (6, 48), row 7
    record = tc.RowidRecord(74565, 4, 432, 7)
    assert tc.rowid_text(record) == "AAASNFAAEAAAAGwAAH"
    assert tc.rowid_record("AAASNFAAEAAAAGwAAH") == record
    assert tc.urowid_bytes("AAASNFAAEAAAAGwAAH") == bytes.fromhex(
        "01 00 01 23 45 00 04 00 00 01 b0 00 07")
    for bad in ["AAASNFAAEAAAAGwAA", "AAASNFAAEAAAAGwAA!"]:
        with pytest.raises(tc.CodecError):
            tc.rowid_record(bad)


def test_text_in_the_session_and_national_character_sets():
    assert tc.encode_text("\u20ac") == bytes.fromhex("e2 82 ac")
    assert tc.encode_text("\u00e9", tc.FORM_NCHAR) == bytes.fromhex("00 e9")
    assert tc.encode_text("\U0001F600", tc.FORM_NCHAR) == bytes.fromhex("d8 3d de 00")
    with pytest.raises(tc.CodecError):
        tc.decode_text(b"\xff\xfe")


# python-oracledb against the server ---------------------------------------

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture(scope="module")
def sql_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as server:
        yield server


def connect(oracledb, server, words=""):
    return oracledb.connect(user="scott", password="tiger",
                            dsn=f"{server.host}:{server.port}/test{'.' + words if words else ''}")


@pytest.fixture
def conn(oracledb, sql_server):
    connection = connect(oracledb, sql_server)
    yield connection
    connection.close()


_tables = iter(range(1, 1 << 30))


@pytest.fixture
def table(conn):
    """A fresh table name per test (the database is shared by the
    server's connections)."""
    return f"t_{os.getpid()}_{next(_tables)}"


def fetch_decimals(oracledb):
    """Numbers as Decimal, so exact values can be compared."""
    def handler(cursor, name, default_type, size, precision, scale):
        if default_type == oracledb.DB_TYPE_NUMBER:
            return cursor.var(decimal.Decimal, arraysize=cursor.arraysize)
    return handler


def aware(text):
    return datetime.datetime.fromisoformat(text)


# (column type, bind type or None, value bound, value fetched)
ROUND_TRIPS = [
    ("NUMBER", None, 0, 0),
    ("NUMBER", None, -1, -1),
    ("NUMBER", None, 2 ** 64, 2 ** 64),
    ("NUMBER", None, D("123.456"), D("123.456")),
    ("NUMBER", None, D("-0.5"), D("-0.5")),
    ("NUMBER", None, D("9" * 38 + "E88"), D("9" * 38 + "E88")),
    ("NUMBER", None, D("1E-130"), D("1E-130")),
    ("NUMBER", None, D("-1E-130"), D("-1E-130")),
    ("BINARY_DOUBLE", "DB_TYPE_BINARY_DOUBLE", 1e300, 1e300),
    ("BINARY_DOUBLE", "DB_TYPE_BINARY_DOUBLE", -0.1, -0.1),
    ("BINARY_FLOAT", "DB_TYPE_BINARY_FLOAT", -2.5, -2.5),
    ("VARCHAR2(100)", None, "plain", "plain"),
    ("VARCHAR2(100)", None, "", None),
    ("VARCHAR2(100 CHAR)", None, "\u20ac\u00e9\U0001F600", "\u20ac\u00e9\U0001F600"),
    ("VARCHAR2(4000)", None, "\u00e9" * 1500, "\u00e9" * 1500),
    ("NVARCHAR2(20)", "DB_TYPE_NVARCHAR", "\u00e9\U0001F600", "\u00e9\U0001F600"),
    ("CHAR(5)", None, "ab", "ab   "),
    ("NCHAR(3)", "DB_TYPE_NCHAR", "\u00e9", "\u00e9  "),
    ("RAW(20)", None, b"\x00\x01\xff", b"\x00\x01\xff"),
    ("LONG", None, "long text " * 7000, "long text " * 7000),
    ("LONG RAW", "DB_TYPE_LONG_RAW", bytes(range(256)) * 40, bytes(range(256)) * 40),
    ("DATE", None, datetime.datetime(1, 1, 1), datetime.datetime(1, 1, 1)),
    ("DATE", None, datetime.datetime(9999, 12, 31, 23, 59, 59),
     datetime.datetime(9999, 12, 31, 23, 59, 59)),
    ("TIMESTAMP(6)", "DB_TYPE_TIMESTAMP", datetime.datetime(2024, 2, 29, 13, 45, 6, 123456),
     datetime.datetime(2024, 2, 29, 13, 45, 6, 123456)),
    ("TIMESTAMP(6)", "DB_TYPE_TIMESTAMP", datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
     datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
    ("TIMESTAMP(6) WITH TIME ZONE", "DB_TYPE_TIMESTAMP_TZ",
     datetime.datetime(2024, 2, 29, 13, 45, 6, 250000),
     datetime.datetime(2024, 2, 29, 13, 45, 6, 250000)),
    ("INTERVAL DAY(3) TO SECOND(6)", None,
     -datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, microseconds=500000),
     -datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, microseconds=500000)),
    ("INTERVAL DAY(3) TO SECOND(6)", None, datetime.timedelta(days=999, microseconds=1),
     datetime.timedelta(days=999, microseconds=1)),
]


@pytest.mark.parametrize("column,bind_type,value,expected", ROUND_TRIPS)
def test_each_type_is_bound_and_fetched(oracledb, conn, table, column, bind_type, value, expected):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, v {column})")
    if bind_type:
        cursor.setinputsizes(None, getattr(oracledb, bind_type))
    cursor.execute(f"insert into {table} values (:1, :2)", [1, value])
    cursor.execute(f"insert into {table} values (2, null)")
    cursor.outputtypehandler = fetch_decimals(oracledb)
    cursor.execute(f"select v from {table} order by id")
    assert cursor.fetchall() == [(expected,), (None,)]


def test_binary_nan_zero_and_infinities_are_stored_as_they_are(oracledb, conn, table):
    """NaN stays NaN (not NULL), -0 keeps its sign and the infinities stay,
    bound or written as literals; NaN sorts after +Infinity as in Oracle."""
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, d binary_double, f binary_float)")
    cursor.setinputsizes(None, oracledb.DB_TYPE_BINARY_DOUBLE, oracledb.DB_TYPE_BINARY_FLOAT)
    values = [math.nan, -0.0, math.inf, -math.inf, 1.5]
    cursor.executemany(f"insert into {table} values (:1, :2, :3)", [(i, v, v) for i, v in enumerate(values)])
    cursor.execute(f"insert into {table} values (9, to_binary_double('nan'), to_binary_float('nan'))")
    cursor.execute(f"select d, f from {table} order by id")
    got = cursor.fetchall()
    assert all(math.isnan(v) for v in got[0] + got[5])
    assert [(math.copysign(1, d), math.copysign(1, f)) for d, f in got[1:2]] == [(-1.0, -1.0)]
    assert got[2:5] == [(math.inf, math.inf), (-math.inf, -math.inf), (1.5, 1.5)]
    cursor.execute(f"select id from {table} order by d")
    ids = [row[0] for row in cursor]
    assert ids[:4] == [3, 1, 4, 2] and set(ids[4:]) == {0, 9}


def test_char_pads_to_its_width_in_its_own_unit(oracledb, conn, table):
    """CHAR(10) is ten bytes: a value of three two-byte characters gets four
    blanks; CHAR(4 CHAR) pads to four characters."""
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, b char(10), c char(4 char))")
    cursor.execute(f"insert into {table} values (1, :1, :2)", ["\u00e9\u00e9\u00e9", "\u20ac"])
    cursor.execute(f"insert into {table} values (2, '\u20ac\u20ac\u20ac', '\u20ac\u20ac')")
    cursor.execute(f"select b, lengthb(b), c from {table} order by id")
    assert cursor.fetchall() == [("\u00e9\u00e9\u00e9    ", 10, "\u20ac   "), ("\u20ac\u20ac\u20ac ", 10, "\u20ac\u20ac  ")]
    with pytest.raises(oracledb.DatabaseError, match="ORA-12899"):
        cursor.execute(f"insert into {table} values (3, :1, null)", ["\u20ac" * 4])


# (scenario words, what VARCHAR2, CHAR(6 CHAR) and CLOB columns keep of a bound
# "\u20ac \u00e9"): the database character set's columns keep the
# characters it has, the others become its replacement character ('\u00bf'
# in WE8ISO8859P1, '?' in US7ASCII); the national set's columns (NVARCHAR2,
# NCHAR, NCLOB: AL16UTF16) keep every one.
DATABASE_SETS = [
    ("", "\u20ac \u00e9"),
    ("charset-871", "\u20ac \u00e9"),
    ("charset-31", "\u00bf \u00e9"),
    ("charset-1", "? ?"),
]


@pytest.mark.parametrize("words,kept", DATABASE_SETS, ids=[w or "al32utf8" for w, _ in DATABASE_SETS])
def test_text_is_stored_in_the_column_character_set(oracledb, sql_server, table, words, kept):
    text = "\u20ac \u00e9"
    c = connect(oracledb, sql_server, words)
    try:
        cursor = c.cursor()
        cursor.execute(f"create table {table} (id number, v varchar2(20), c char(6 char), cl clob,"
                       f" nv nvarchar2(20), nc nchar(6), ncl nclob)")
        cursor.execute(f"insert into {table} values (1, :1, :2, :3, :4, :5, :6)", [text] * 6)
        # An UPDATE, and one from a PL/SQL block, store the same way.
        cursor.execute(f"insert into {table} (id) values (2)")
        cursor.execute(f"update {table} set v = :1, nv = :2 where id = 2", [text, text])
        cursor.execute(f"insert into {table} (id) values (3)")
        cursor.execute(f"begin update {table} set v = :1, nv = :2 where id = 3; end;", [text, text])
        cursor.execute(f"select v, c, cl, nv, nc, ncl from {table} where id = 1")
        row = [value.read() if hasattr(value, "read") else value for value in cursor.fetchone()]
        assert row == [kept, kept + "   ", kept, text, text + "   ", text]
        cursor.execute(f"select v, nv from {table} where id > 1 order by id")
        assert cursor.fetchall() == [(kept, text)] * 2
    finally:
        c.close()


# (scenario words, what a VARCHAR2 attribute or element keeps of "\u20ac \u00e9"
# given in SQL, and of the same text in an image python-oracledb binds).  A
# database keeps image text in its own character set: python-oracledb writes
# it as UTF-8 whatever that set is (a limitation publicly known of its thin
# mode), so the database reads those six bytes as its own characters, each
# byte it does not define becoming its replacement character when shown.
OBJECT_SETS = [
    ("", "\u20ac \u00e9", "\u20ac \u00e9"),
    ("charset-871", "\u20ac \u00e9", "\u20ac \u00e9"),
    ("charset-31", "\u00bf \u00e9", "\u00e2\u0082\u00ac \u00c3\u00a9"),
    ("charset-1", "? ?", "??? ??"),
]


@pytest.mark.parametrize("words,kept,imaged", OBJECT_SETS, ids=[w or "al32utf8" for w, _, _ in OBJECT_SETS])
def test_object_text_is_stored_in_its_character_set(oracledb, sql_server, table, words, kept, imaged):
    """A table with object columns: its text columns, and the text
    attributes and elements of a constructor's or a bound object's value,
    keep what their character set has.  The server's own SQL reads them
    back (as column values, which python-oracledb reads in any set); the
    images themselves python-oracledb reads only from a UTF-8 database."""
    text = "\u20ac \u00e9"
    c = connect(oracledb, sql_server, words)
    try:
        cursor = c.cursor()
        cursor.execute(f"create type {table}_a as object (v varchar2(10), nv nvarchar2(10))")
        cursor.execute(f"create type {table}_l as table of varchar2(10)")
        cursor.execute(f"create table {table} (id number, v varchar2(20), nv nvarchar2(20), a {table}_a,"
                       f" l {table}_l) nested table l store as {table}_n")
        cursor.execute(f"insert into {table} values (1, :1, :2, {table}_a(:3, :4), {table}_l(:5))", [text] * 5)
        bound = c.gettype(f"{table}_A".upper()).newobject()
        bound.V = bound.NV = text
        elements = c.gettype(f"{table}_L".upper()).newobject([text])
        cursor.execute(f"insert into {table} values (2, null, null, :1, :2)", [bound, elements])
        cursor.execute(f"update {table} set v = :1, nv = :2 where id = 2", [text, text])
        cursor.execute(f"select v, nv, t.a.v, t.a.nv from {table} t order by id")
        assert cursor.fetchall() == [(kept, text, kept, text), (kept, text, imaged, text)]
        cursor.execute(f"select column_value, t.id from {table} t, table(t.l) order by 2")
        assert cursor.fetchall() == [(kept, 1), (imaged, 2)]
        if words in ("", "charset-871"):
            cursor.execute(f"select a, l from {table} order by id")
            assert [(a.V, a.NV, l.aslist()) for a, l in cursor] == [(kept, text, [kept])] * 2
    finally:
        c.close()


# A VARCHAR2(n BYTE) counts the bytes of the database character set:
# "\u00e9\u20acx" is 6 bytes of AL32UTF8, 3 of WE8ISO8859P1 once its euro
# sign is replaced.
@pytest.mark.parametrize("words,stored", [("", None), ("charset-31", "\u00e9\u00bfx")],
                         ids=["al32utf8", "we8iso8859p1"])
def test_byte_lengths_count_the_database_character_set(oracledb, sql_server, table, words, stored):
    c = connect(oracledb, sql_server, words)
    try:
        cursor = c.cursor()
        cursor.execute(f"create table {table} (b varchar2(3 byte), cb char(4 byte))")
        if stored is None:
            with pytest.raises(oracledb.DatabaseError, match=r"ORA-12899.*actual: 6, maximum: 3"):
                cursor.execute(f"insert into {table} (b) values (:1)", ["\u00e9\u20acx"])
            return
        cursor.execute(f"insert into {table} values (:1, :2)", ["\u00e9\u20acx", "\u00e9\u20acx"])
        cursor.execute(f"select b, lengthb(b), cb from {table}")
        assert cursor.fetchone() == (stored, 3, stored + " ")
    finally:
        c.close()


def test_a_statement_text_a_database_refuses_keeps_the_session(oracledb, conn):
    """A NUL in a literal is an invalid character, a literal of more than
    4000 bytes and a name of more than 128 are refused: ordinary errors,
    after which the session goes on."""
    cursor = conn.cursor()
    for sql, code in [("select 'a\0b' from dual", "ORA-00911"),
                      ("select '" + "\u00e9" * 2001 + "' from dual", "ORA-01704"),
                      ("select 1 \"" + "\u00e9" * 65 + "\" from dual", "ORA-00972")]:
        with pytest.raises(oracledb.DatabaseError, match=code):
            cursor.execute(sql)
        cursor.execute("select 1 from dual")
        assert cursor.fetchone() == (1,)


def test_a_long_error_text_ends_on_a_whole_character(oracledb, conn):
    """An error text goes out in at most 252 bytes: cut before the first
    character that does not fit whole, so the client reads it as text."""
    cursor = conn.cursor()
    with pytest.raises(oracledb.DatabaseError) as caught:
        cursor.execute("begin raise_application_error(-20001, '" + "\u00e9" * 200 + "'); end;")
    message = str(caught.value)
    assert message == "ORA-20001: " + "\u00e9" * 120
    cursor.execute("select 1 from dual")
    assert cursor.fetchone() == (1,)


# Under a database character set other than the client's, python-oracledb
# 1.2.1 gives the statement text's length in characters (its public issue
# 133): a text with a character of more than one byte leaves bytes where the
# next fields are read.  A database answers ORA-03146 and the session goes
# on; binds carry such text.  The whole text is read in the database set: a
# U'' literal's escapes keep their characters there, a quoted name only what
# the set has.
def test_text_under_another_database_character_set(oracledb, sql_server):
    c = connect(oracledb, sql_server, "charset-31")
    try:
        cursor = c.cursor()
        with pytest.raises(oracledb.DatabaseError, match="ORA-03146"):
            cursor.execute("select '\u00e9' from dual")
        cursor.execute("select :1 || 'x' from dual", ["\u00e9"])
        assert cursor.fetchone() == ("\u00e9x",)
        cursor.execute("select U'\\00E9\\4E2D' n from dual")
        assert cursor.fetchone() == ("\u00e9\u4e2d",)
        with pytest.raises(oracledb.DatabaseError, match="ORA-03146"):
            cursor.execute("select 1 \"A\u4e2d\" from dual where 1 = :1", [1])
        cursor.execute("select 1 from dual")
        assert cursor.fetchone() == (1,)
    finally:
        c.close()


def test_string_columns_follow_max_string_size_standard(oracledb, conn, table):
    """VARCHAR2 columns end at 4000 bytes (MAX_STRING_SIZE = STANDARD)."""
    cursor = conn.cursor()
    with pytest.raises(oracledb.DatabaseError, match="ORA-00910"):
        cursor.execute(f"create table {table} (v varchar2(32767))")
    cursor.execute(f"create table {table} (v varchar2(4000))")


@pytest.mark.parametrize("literal, expected", [
    ("interval '-999999998 23:59:59.999999' day(9) to second(6)",
     -datetime.timedelta(days=999999998, hours=23, minutes=59, seconds=59, microseconds=999999)),
    ("interval '999999999 23:59:59.999999' day(9) to second(6)",
     datetime.timedelta(days=999999999, hours=23, minutes=59, seconds=59, microseconds=999999)),
    ("interval '-999999999 23:59:59' day(9) to second", "ORA-01426"),
])
def test_day_to_second_literals_of_nine_digits(oracledb, conn, table, literal, expected):
    """The widest DAY(9) values are read, stored and handed out whole; one
    timedelta cannot hold is a clear error and the connection goes on."""
    cursor = conn.cursor()
    if isinstance(expected, str):
        with pytest.raises(oracledb.DatabaseError, match=expected):
            cursor.execute(f"select {literal} from dual")
    else:
        cursor.execute(f"select {literal} from dual")
        assert cursor.fetchall() == [(expected,)]
        cursor.execute(f"create table {table} (v interval day(9) to second(6))")
        cursor.execute(f"insert into {table} values ({literal})")
        cursor.execute(f"insert into {table} values (:1)", [expected])
        cursor.execute(f"select v from {table}")
        assert cursor.fetchall() == [(expected,), (expected,)]
    cursor.execute("select 1 from dual")
    assert cursor.fetchall() == [(1,)]


# SQL text (the engine's literals and functions), the fetched value, its type
LITERALS = [
    ("to_number('12345678901234567890123456789012345678')",
     D("12345678901234567890123456789012345678"), "DB_TYPE_NUMBER"),
    ("cast(1.5 as binary_double)", 1.5, "DB_TYPE_BINARY_DOUBLE"),
    ("cast(0.25 as binary_float)", 0.25, "DB_TYPE_BINARY_FLOAT"),
    ("n'\u00e9t\u00e9'", "\u00e9t\u00e9", "DB_TYPE_NCHAR"),
    ("unistr('\\00E9')", "\u00e9", "DB_TYPE_NVARCHAR"),
    ("hextoraw('00FF')", b"\x00\xff", "DB_TYPE_RAW"),
    ("date '2024-02-29'", datetime.datetime(2024, 2, 29), "DB_TYPE_DATE"),
    # python's datetime holds microseconds: the nanoseconds are cut
    ("timestamp '2024-02-29 13:45:06.123456789'",
     datetime.datetime(2024, 2, 29, 13, 45, 6, 123456), "DB_TYPE_TIMESTAMP"),
    # python-oracledb gives the local time of the value's own offset
    ("timestamp '2024-02-29 13:45:06.5 +05:30'",
     datetime.datetime(2024, 2, 29, 13, 45, 6, 500000), "DB_TYPE_TIMESTAMP_TZ"),
    ("timestamp '2024-02-29 13:45:06 -03:30'",
     datetime.datetime(2024, 2, 29, 13, 45, 6), "DB_TYPE_TIMESTAMP_TZ"),
    ("cast(timestamp '2024-02-29 13:45:06' as timestamp with local time zone)",
     datetime.datetime(2024, 2, 29, 13, 45, 6), "DB_TYPE_TIMESTAMP_LTZ"),
    ("interval '-1 02:03:04.5' day to second",
     -datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, milliseconds=500),
     "DB_TYPE_INTERVAL_DS"),
]


@pytest.mark.parametrize("expression,expected,db_type", LITERALS)
def test_each_type_is_described_and_fetched(oracledb, conn, expression, expected, db_type):
    cursor = conn.cursor()
    cursor.outputtypehandler = fetch_decimals(oracledb)
    cursor.execute(f"select {expression} from dual")
    assert cursor.description[0][1] is getattr(oracledb, db_type)
    assert cursor.fetchone() == (expected,)


# Declared number types and the precision and scale a database's describe
# gives them (NUMBER without precision: 0 and -127; a FLOAT's binary
# precision with scale -127; INTEGER, and what leaves the precision to the
# database, as NUMBER(38)).
DECLARED_NUMBERS = [("number", 0, -127), ("number(10)", 10, 0), ("number(18, -5)", 18, -5),
                    ("number(10, 2)", 10, 2), ("number(5, 7)", 5, 7), ("number(*, 0)", 38, 0),
                    ("integer", 38, 0), ("smallint", 38, 0), ("decimal", 38, 0), ("decimal(15)", 15, 0),
                    ("numeric(10, 2)", 10, 2), ("float", 126, -127), ("float(10)", 10, -127),
                    ("real", 63, -127), ("double precision", 126, -127)]


def test_number_columns_are_described_with_their_precision_and_scale(conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} ({', '.join(f'c{i} {t}' for i, (t, _, _) in enumerate(DECLARED_NUMBERS))})")
    for sql in (f"select * from {table}", f"select * from (select * from {table})"):
        cursor.execute(sql)
        assert [d[4:6] for d in cursor.description] == [(p, s) for _, p, s in DECLARED_NUMBERS], sql


def test_long_value_bound_before_others_comes_last_in_its_row(conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, v long, w varchar2(10))")
    long_text = "\u00e9" * 40000
    cursor.executemany(f"insert into {table} (v, id, w) values (:1, :2, :3)",
                       [(long_text, 1, "one"), ("short", 2, "two")])
    cursor.execute(f"select id, w, v from {table} order by id")
    assert cursor.fetchall() == [(1, "one", long_text), (2, "two", "short")]


def test_parse_only_describes_without_executing(oracledb, sql_server, conn):
    cursor = conn.cursor()
    cursor.parse("select 1 as one, 'x' as two from dual")
    assert [(d[0], d[1]) for d in cursor.description] == [("ONE", oracledb.DB_TYPE_NUMBER),
                                                         ("TWO", oracledb.DB_TYPE_CHAR)]
    call = [e for e in sql_server.events() if e["event"] == "call"][-1]
    assert int(call["options"], 16) & 0x20 == 0


def test_rowid_is_fetched_as_text_and_bound_back(conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, u urowid)")
    cursor.executemany(f"insert into {table} (id) values (:1)", [(1,), (2,)])
    cursor.execute(f"select rowid, id from {table} order by id")
    rows = cursor.fetchall()
    assert all(len(rowid) == 18 and set(rowid) <= set(tc.ROWID_ALPHABET) for rowid, _ in rows)
    cursor.execute(f"select id from {table} where rowid = :r", r=rows[1][0])
    assert cursor.fetchall() == [(2,)]
    cursor.execute(f"update {table} set u = rowid where id = 1")
    cursor.execute(f"select u from {table} where id = 1")
    assert cursor.fetchone() == (rows[0][0],)


def test_interval_year_to_month_is_refused_by_this_client(oracledb, conn):
    # python-oracledb 1.2.1 has no Python form for it; the bytes are
    # checked by the codec tests above.
    cursor = conn.cursor()
    with pytest.raises(oracledb.Error):
        cursor.execute("select interval '-2-3' year to month from dual")
        cursor.fetchall()
    cursor.execute("select 1 from dual")
    assert cursor.fetchall() == [(1,)]


def test_long_statement_text(conn):
    columns = ", ".join(f"{i} as c{i}" for i in range(120))
    cursor = conn.cursor()
    cursor.execute(f"select {columns} from dual")
    assert cursor.fetchone() == tuple(range(120))


def test_rows_are_counted_and_committed_work_is_seen_by_another_session(
        oracledb, sql_server, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number primary key, v varchar2(10))")
    cursor.executemany(f"insert into {table} values (:1, :2)", [(i, f"v{i}") for i in range(5)])
    assert cursor.rowcount == 5
    cursor.execute(f"update {table} set v = 'x' where id >= :1", [2])
    assert cursor.rowcount == 3
    with connect(oracledb, sql_server) as other:
        seen = other.cursor()
        seen.execute(f"select count(*) from {table}")
        assert seen.fetchone() == (0,)
        conn.commit()
        seen.execute(f"select count(*) from {table} where v = 'x'")
        assert seen.fetchone() == (3,)
        cursor.execute(f"delete from {table}")
        assert cursor.rowcount == 5
        conn.rollback()
        seen.execute(f"select count(*) from {table}")
        assert seen.fetchone() == (5,)


def test_autocommit_commits_with_the_call(oracledb, sql_server, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number)")
    conn.autocommit = True
    cursor.execute(f"insert into {table} values (1)")
    with connect(oracledb, sql_server) as other:
        seen = other.cursor()
        seen.execute(f"select id from {table}")
        assert seen.fetchall() == [(1,)]


@pytest.mark.parametrize("first_ok", [False, True])
def test_batch_errors_and_row_counts_of_array_dml(oracledb, conn, table, first_ok):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number primary key, v varchar2(10) not null)")
    cursor.execute(f"insert into {table} values (1, 'one')")
    rows = [(1, "dup"), (2, "b"), (3, None), (4, "d")]
    if first_ok:
        rows[0] = (0, "zero")
    cursor.executemany(f"insert into {table} values (:1, :2)", rows, batcherrors=True,
                       arraydmlrowcounts=True)
    found = [(e.offset, e.full_code) for e in cursor.getbatcherrors()]
    expected = [(2, "ORA-01400")] if first_ok else [(0, "ORA-00001"), (2, "ORA-01400")]
    assert found == expected
    assert cursor.getarraydmlrowcounts() == [1 if first_ok else 0, 1, 0, 1]
    assert cursor.rowcount == 4 - len(expected)
    cursor.execute(f"select id from {table} order by id")
    assert [r[0] for r in cursor] == ([0] if first_ok else []) + [1, 2, 4]


def test_batch_errors_hold_on_a_second_execution_of_the_statement(oracledb, conn, table,
                                                                   sql_server):
    # python-oracledb sends the second batch-error execution of a parsed
    # cursor as a full execute call (94) with the batch-error option, not
    # as a re-execute (4); each run reports its own failed rows.
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number primary key)")
    sql = f"insert into {table} values (:1)"
    runs = [([(1,), (1,), (2,)], [(1, "ORA-00001")]),
            ([(3,), (2,), (4,), (4,)], [(1, "ORA-00001"), (3, "ORA-00001")])]
    before = len(sql_server.events())
    for rows, expected in runs:
        cursor.executemany(sql, rows, batcherrors=True)
        assert [(e.offset, e.full_code) for e in cursor.getbatcherrors()] == expected
    calls = [e for e in sql_server.events()[before:] if e.get("event") == "call"]
    assert [c.get("kind") for c in calls[-2:]] == ["execute", "execute"]
    cursor.execute(f"select id from {table} order by id")
    assert [r[0] for r in cursor] == [1, 2, 3, 4]


def test_array_dml_error_without_batch_errors(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number primary key)")
    with pytest.raises(oracledb.DatabaseError) as raised:
        cursor.executemany(f"insert into {table} values (:1)", [(1,), (2,), (2,), (3,)])
    assert raised.value.args[0].full_code == "ORA-00001"
    # The rows before the failing one are done, and counted.
    assert cursor.rowcount == 2
    cursor.execute(f"select id from {table} order by id")
    assert [r[0] for r in cursor] == [1, 2]


def test_returning_several_rows(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, v varchar2(20))")
    cursor.executemany(f"insert into {table} values (:1, :2)",
                       [(1, "a"), (2, None), (3, "\u20ac"), (4, "d")])
    ids = cursor.var(int, arraysize=10)
    texts = cursor.var(str, arraysize=10)
    cursor.execute(f"update {table} set id = id * 10 where id <= :n returning id, v into :ids, :vs",
                   n=3, ids=ids, vs=texts)
    assert cursor.rowcount == 3
    assert sorted(ids.getvalue()) == [10, 20, 30]
    assert sorted(zip(ids.getvalue(), texts.getvalue())) == [(10, "a"), (20, None),
                                                            (30, "\u20ac")]
    none = cursor.var(int, arraysize=10)
    cursor.execute(f"delete from {table} where id = 99 returning id into :r", r=none)
    assert cursor.rowcount == 0 and none.getvalue() == []


def test_returning_of_each_execution_of_an_array(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, v varchar2(20))")
    cursor.executemany(f"insert into {table} values (:1, :2)", [(i, f"v{i}") for i in range(6)])
    out = cursor.var(str, arraysize=10)
    cursor.setinputsizes(None, None, out)
    cursor.executemany(f"delete from {table} where id between :1 and :2 returning v into :3",
                       [(0, 1, None), (3, 4, None), (9, 10, None)])
    assert cursor.rowcount == 4
    assert [sorted(out.getvalue(i)) for i in range(3)] == [["v0", "v1"], ["v3", "v4"], []]


def test_plsql_in_out_and_out_binds(oracledb, conn):
    cursor = conn.cursor()
    number = cursor.var(int)
    number.setvalue(0, 21)
    cursor.execute("begin kx_double(:x); end;", x=number)
    assert number.getvalue() == 42
    text = cursor.var(str)
    when = cursor.var(oracledb.DB_TYPE_DATE)
    cursor.execute("begin kx_text_and_date(:t, :d); end;", t=text, d=when)
    assert isinstance(text.getvalue(), str) and isinstance(when.getvalue(), datetime.datetime)
    results = [cursor.var(str), cursor.var(decimal.Decimal), cursor.var(str)]
    cursor.execute("begin :a := upper(:b) || '\u00e9'; :c := :d * 2; :e := null; end;",
                   a=results[0], b="x", c=results[1], d=D("1.25"), e=results[2])
    assert [r.getvalue() for r in results] == ["X\u00e9", D("2.5"), None]


def test_plsql_blocks_run_again_with_their_binds(oracledb, conn):
    # The second execution of a block goes as a re-execute call whose bind
    # row leaves out the binds the first reply marked OUT only; a block of
    # OUT binds alone sends no row at all.
    cursor = conn.cursor()
    out, both = cursor.var(str, 20), cursor.var(int)
    for n in range(3):
        both.setvalue(0, 10 + n)
        cursor.execute("begin :o := :i || 'x'; :b := :b * 2; end;", o=out, i=f"v{n}", b=both)
        assert (out.getvalue(), both.getvalue()) == (f"v{n}x", 2 * (10 + n))
    only = cursor.var(int)
    for _ in range(3):
        cursor.execute("begin :o := 7; end;", o=only)
        assert only.getvalue() == 7


def test_plsql_out_values_must_fit_their_binds(oracledb, conn):
    # A value longer than the OUT bind's maximum size is ORA-06502, for text
    # and RAW; a value that fits (to the last byte for RAW) comes whole.
    cursor = conn.cursor()
    cases = [
        (cursor.var(str, 5), "rpad('x', 300, 'y')", "ORA-06502", None),
        (cursor.var(str, 300), "rpad('x', 300, 'y')", None, "x" + "y" * 299),
        (cursor.var(bytes, 4), "hextoraw('0102030405')", "ORA-06502", None),
        (cursor.var(bytes, 5), "hextoraw('0102030405')", None, bytes.fromhex("0102030405")),
    ]
    for var, expression, error, expected in cases:
        if error:
            with pytest.raises(oracledb.DatabaseError) as raised:
                cursor.execute(f"begin :o := {expression}; end;", o=var)
            assert raised.value.args[0].full_code == error, expression
        else:
            cursor.execute(f"begin :o := {expression}; end;", o=var)
            assert var.getvalue() == expected, expression


def test_plsql_errors_reach_the_client(oracledb, sql_server, conn):
    cursor = conn.cursor()
    with pytest.raises(oracledb.DatabaseError) as raised:
        cursor.execute("begin :x := 1 / 0; end;", x=cursor.var(int))
    assert raised.value.args[0].full_code == "ORA-01476"
    # python-oracledb 1.2.1 takes ORA-01403 for the end of a fetch even
    # after a PL/SQL block and raises nothing; the status carried it.
    out = cursor.var(int)
    cursor.execute("begin select 1 into :x from dual where 1 = 0; end;", x=out)
    last = [e for e in sql_server.events() if e["event"] == "error"][-1]
    assert last["code"] == "1403"


def test_a_break_from_another_thread_ends_a_long_call(oracledb, sql_server, conn):
    # python-oracledb's cancel sends the break marker while the server's
    # SQL engine sleeps; the call ends with ORA-01013 and the session goes
    # on.
    cursor = conn.cursor()
    timer = threading.Timer(0.3, conn.cancel)
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(oracledb.DatabaseError) as raised:
            cursor.execute("begin dbms_session.sleep(20); end;")
    finally:
        timer.cancel()
    assert raised.value.args[0].full_code == "ORA-01013"
    assert time.monotonic() - started < 10
    assert [e for e in sql_server.events() if e["event"] == "error"][-1]["code"] == "1013"
    cursor.execute("select 1 from dual")
    assert cursor.fetchall() == [(1,)]


def test_read_only_transaction_through_the_client(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (n number)")
    cursor.execute("begin SET TRANSACTION READ ONLY NAME 'report'; end;")
    with pytest.raises(oracledb.DatabaseError) as raised:
        cursor.execute(f"insert into {table} values (1)")
    assert raised.value.args[0].full_code == "ORA-01456"
    conn.rollback()
    cursor.execute(f"insert into {table} values (1)")
    conn.commit()


@pytest.mark.parametrize("value,var_type", [("'abc'", int), ("date '2020-01-01'", int),
                                            ("1.5", datetime.datetime)])
def test_out_value_its_bind_cannot_hold(oracledb, conn, value, var_type):
    cursor = conn.cursor()
    with pytest.raises(oracledb.DatabaseError) as raised:
        cursor.execute(f"begin :x := {value}; end;", x=cursor.var(var_type))
    assert raised.value.args[0].full_code == "ORA-03120"
    cursor.execute("select 'still here' from dual")
    assert cursor.fetchone() == ("still here",)


def test_implicit_results(conn, table):
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number)")
    cursor.executemany(f"insert into {table} values (:1)", [(i,) for i in range(250)])
    cursor.execute(f"""
        declare
            c1 sys_refcursor;
            c2 sys_refcursor;
        begin
            open c1 for select id from {table} order by id;
            dbms_sql.return_result(c1);
            open c2 for select 'two', 2 from dual;
            dbms_sql.return_result(c2);
        end;""")
    first, second = cursor.getimplicitresults()
    assert [r[0] for r in first.fetchall()] == list(range(250))
    assert second.fetchall() == [("two", 2)]


def test_ref_cursor_out_binds(oracledb, conn, table):
    """A REF CURSOR opened by a block and by a procedure's OUT parameter
    comes back as a cursor with its columns described; its rows are fetched
    afterwards, across several fetch calls, and the block runs again."""
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number(9), label varchar2(20))")
    cursor.executemany(f"insert into {table} values (:1, :2)", [(i, f"row {i}") for i in range(120)])
    cursor.execute(f"create or replace procedure {table}_p(low in number, c out sys_refcursor) is "
                   f"begin open c for select id, label from {table} where id >= low order by id; end;")
    for block, args in [
            (f"begin open :c for select id, label from {table} where id >= :low order by id; end;", {}),
            (f"begin {table}_p(:low, :c); end;", {})]:
        for low in (100, 5):
            out = cursor.var(oracledb.CURSOR)
            cursor.execute(block, c=out, low=low, **args)
            ref = out.getvalue()
            ref.arraysize = 7
            assert [(d[0], d[1]) for d in ref.description] == [("ID", oracledb.DB_TYPE_NUMBER),
                                                               ("LABEL", oracledb.DB_TYPE_VARCHAR)]
            assert ref.fetchall() == [(i, f"row {i}") for i in range(low, 120)]
    empty = cursor.var(oracledb.CURSOR)
    cursor.execute("begin open :c for select 'x' from dual where 1 = 0; end;", c=empty)
    assert empty.getvalue().fetchall() == []


@pytest.fixture(scope="module")
def ten_thousand(oracledb, sql_server):
    name = f"t_{os.getpid()}_rows"
    with connect(oracledb, sql_server) as connection:
        cursor = connection.cursor()
        cursor.execute(f"create table {name} (id number, label varchar2(30), d date)")
        cursor.executemany(f"insert into {name} values (:1, :2, :3)",
                           [(i, f"label {i // 3}", datetime.datetime(2000, 1, 1 + i % 28))
                            for i in range(10000)])
        connection.commit()
    return name


# Service-name words: packets of several sizes (so that messages and values
# fall across packet boundaries in many places), and rows that leave out
# columns equal to the previous row's.  python-oracledb 1.2.1 writes packets
# past a small granted SDU (see test_server_packets.py), so those sizes let
# its packets through (sdulax); the server's replies keep to the SDU.
@pytest.mark.parametrize("words", ["", "sdu-512.sdulax", "sdu-1000.sdulax", "sdu-2048.bitvector.sdulax",
                                   "bitvector"])
def test_ten_thousand_rows_in_fetches_of_a_hundred(oracledb, sql_server, ten_thousand, words):
    with connect(oracledb, sql_server, words) as connection:
        cursor = connection.cursor()
        cursor.arraysize = 100
        cursor.execute(f"select id, label, d from {ten_thousand} order by id")
        rows = cursor.fetchall()
    assert rows == [(i, f"label {i // 3}", datetime.datetime(2000, 1, 1 + i % 28))
                    for i in range(10000)]
    fetches = [e for e in sql_server.events() if e["event"] == "fetch"]
    assert fetches[-1]["end"] == "True" and fetches[-1]["at"] == "10000"


def test_end_of_fetch_is_no_data_found(sql_server, conn):
    cursor = conn.cursor()
    cursor.arraysize = 3
    cursor.prefetchrows = 0
    cursor.execute("select 1 from dual")
    assert cursor.fetchone() == (1,)
    assert cursor.fetchone() is None
    last = [e for e in sql_server.events() if e["event"] == "fetch"][-1]
    assert last["end"] == "True" and last["at"] == "1"


# SQL text and the error it gets; the offset is where the named thing
# starts in the text.
ERRORS = [
    ("select * from no_such_table", "ORA-00942", 14),
    ("select no_such_column from dual", "ORA-00904", 7),
    ("select 1 from dual where nope = 1", "ORA-00904", 25),
    ("frobnicate the database", "ORA-00900", 0),
    ("select 1 / 0 from dual", "ORA-01476", 0),
    ("select to_number('x') from dual", "ORA-01722", 0),
]


@pytest.mark.parametrize("sql,code,offset", ERRORS)
def test_errors_and_their_offsets(oracledb, conn, sql, code, offset):
    cursor = conn.cursor()
    with pytest.raises(oracledb.DatabaseError) as raised:
        cursor.execute(sql)
        cursor.fetchall()
    error = raised.value.args[0]
    assert (error.full_code, error.offset) == (code, offset)
    cursor.execute("select 'still here' from dual")
    assert cursor.fetchone() == ("still here",)


def test_reserved_words_as_names_only_when_quoted(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.execute(f'create table {table} (k number, "COMMENT" varchar2(10), "LEVEL" number)')
    cursor.execute(f'insert into {table} (k, "COMMENT", "LEVEL") values (:k, :"COMMENT", :"LEVEL")',
                   {"k": 1, "COMMENT": "c", "LEVEL": 5})
    # A quoted name keeps its case (this client looks a key up upper-cased,
    # so a mixed-case one binds by position).
    cursor.execute(f'update {table} set "COMMENT" = :"COMMENT", "LEVEL" = :"LEVEL" where "COMMENT" = :"Old_COMMENT"',
                   ["d", 6, "c"])
    assert cursor.rowcount == 1
    cursor.execute(f'select k, "COMMENT", "LEVEL" from {table}')
    assert cursor.fetchall() == [(1, "d", 6)]
    # Unquoted, each is refused where the server's SQL reserves it.
    refused = [
        (f"update {table} set comment = :c", {"c": "x"}, "ORA-01747", len(f"update {table} set ")),
        (f"insert into {table} (k, level) values (:k, 1)", {"k": 2}, "ORA-01747",
         len(f"insert into {table} (k, ")),
        (f"select k from {table} where comment = :c", {"c": "x"}, "ORA-00936", len(f"select k from {table} where ")),
        (f"select k from {table} where k = :comment", {"comment": 1}, "ORA-01745", len(f"select k from {table} where k = ")),
    ]
    for sql, binds, code, offset in refused:
        with pytest.raises(oracledb.DatabaseError) as raised:
            cursor.execute(sql, binds)
        error = raised.value.args[0]
        assert (error.full_code, error.offset) == (code, offset), sql


def test_statement_that_does_not_parse_with_binds(oracledb, conn):
    cursor = conn.cursor()
    for rows in ([(1, "a")], [(1, "a"), (2, "b"), (3, "c")]):
        with pytest.raises(oracledb.DatabaseError) as raised:
            cursor.executemany("insert into no_such_table values (:1, :2)", rows)
        assert (raised.value.args[0].full_code, raised.value.args[0].offset) == ("ORA-00942", 12)
        cursor.execute("select :1 from dual", ["after"])
        assert cursor.fetchall() == [("after",)]


def test_closed_cursors_are_closed_by_the_next_call(sql_server, conn):
    cursor = conn.cursor()
    cursor.execute("select 1 from dual")
    cursor.close()
    conn.cursor().execute("select 2 from dual")
    closes = [e for e in sql_server.events() if e["event"] == "piggyback"]
    assert closes and closes[-1]["closed"] == closes[-1]["cursors"] != "0"


def test_statements_before_logon_are_refused(sql_server):
    from rawtns import RawTns, function_call, negotiate, read_error_block
    with RawTns(sql_server.host, sql_server.port) as client:
        client.connect("test", version=318)
        negotiate(client, 18)
        client.send_data(function_call(5, b"\x01\x01\x01\x02"))
        code, message = read_error_block(client.recv_data(), "wide", 18)
    assert code == 1012 and message.startswith("ORA-01012")


def test_version_call(sql_server):
    """Function 59: the banner and the release number, which the caller
    reads as (n >> 24) x 1000 + ((n >> 20) & 15) x 100 + ... = 19300 for
    19.3."""
    from logonclient import key_value_logon
    from rawtns import Reader, RawTns, function_call, negotiate
    with RawTns(sql_server.host, sql_server.port) as client:
        client.connect("test", version=318)
        negotiate(client, 18)
        assert key_value_logon(client, "scott", "tiger").code == 0
        client.send_data(function_call(59, b"\x01\x02\x01\x00\x01\x01"))
        reader = Reader(client.recv_data())
        assert reader.ub1() == 8
        length = reader.var()
        banner = reader.clr().decode()
        number = reader.var()
        assert reader.ub1() == 9 and reader.at_end()
    assert (length, banner) == (len(banner), "Oracle Database 19c Enterprise Edition "
                                             "Release 19.0.0.0.0 - Production")
    release = (number >> 24) * 1000 + ((number >> 20) & 15) * 100 + \
        ((number >> 12) & 15) * 10 + ((number >> 8) & 15)
    assert release == 19300


# TTC versions python-oracledb serves (field versions 7 to 12): the column
# and bind metadata and the execute call change with them.
@pytest.mark.parametrize("words", ["ttc-13", "ttc-14", "ttc-15", "ttc-17", "ttc-21"])
def test_statements_at_each_ttc_version(oracledb, sql_server, words):
    with connect(oracledb, sql_server, words) as connection:
        cursor = connection.cursor()
        cursor.execute("select :a || 'x' as s, 5 as n, date '2000-01-02' as d from dual",
                       a="\u00e9" * 300)
        assert cursor.fetchall() == [("\u00e9" * 300 + "x", 5, datetime.datetime(2000, 1, 2))]
        out = cursor.var(str)
        cursor.execute("begin :o := 'out'; end;", o=out)
        assert out.getvalue() == "out"


# The other client's forms (the statement calls as the direct-mode client
# writes them: the text as a CLR, no 12.2 fields, byte-long chunk lengths,
# legacy calls), read back by that client's rules.

def small_clr(data):
    if len(data) <= 252:
        return bytes((len(data),)) + data
    chunks = [data[i:i + 255] for i in range(0, len(data), 255)]
    return b"\xfe" + b"".join(bytes((len(c),)) + c for c in chunks) + b"\x00"


def chunked_clr(reader):
    """A CLR whose long form has one-byte chunk lengths."""
    lead = reader.ub1()
    if lead in (0, 255):
        return b""
    if lead != 254:
        return reader.raw(lead)
    out = b""
    while True:
        size = reader.ub1()
        if size == 0:
            return out
        out += reader.raw(size)


def other_call_94(options, sql, binds=(), rows=(), cursor_id=0, fetch=0):
    from logonclient import var
    text = sql.encode()
    out = bytes((3, 94, 0)) + var(options) + var(cursor_id)
    out += (b"\x01" + var(len(text))) if text else b"\x00\x00"
    out += b"\x01" + var(13) + b"\x00\x00" + var(0) + var(fetch) + var(0x7FFFFFFF)
    out += (b"\x01" if binds else b"\x00") + var(len(binds)) + bytes(5)
    out += b"\x00" + var(0)                  # defines
    out += var(0) + b"\x00\x01" + bytes(5) + bytes(3)
    if text:
        out += small_clr(text)
    query = sql.lower().startswith("select")
    numbers = [options & 1, fetch if query else max(len(rows), 1), 0, 0, 0, 0, 0,
               int(query), 0, 0x8000, 0, 0, 0]
    out += b"".join(var(n) for n in numbers)
    for wire_type, size in binds:
        out += bytes((wire_type, 1, 0, 0)) + var(size) + var(0) + var(0)
        out += b"\x00" + var(0) + var(0) + b"\x01" + var(0)
    for row in rows:
        out += b"\x07" + b"".join(small_clr(value) for value in row)
    return out


def read_status(reader):
    """The call status as the direct-mode client's vector gets it from field
    version 7 (no end-of-call status nor sequence; the wide code and row
    count): (code, row count, cursor id, message)."""
    assert reader.ub1() == 4
    rows, code = reader.var(), reader.var()
    reader.var(), reader.var()
    cursor_id, _ = reader.var(), reader.var()
    reader.raw(2), reader.var(), reader.var(), reader.raw(2)
    reader.var(), reader.var(), reader.ub1(), reader.var(), reader.var()
    reader.var(), reader.raw(2), reader.var(), reader.var()
    assert [reader.var() for _ in range(4)] == [0, 0, 0, 0]
    assert (reader.var(), reader.var()) == (code, rows)
    message = reader.clr().decode() if code else ""
    assert reader.at_end()
    return code, rows, cursor_id, message


def read_columns(reader, skip_byte):
    count = reader.var()
    if count and skip_byte:
        reader.ub1()
    columns = []
    for _ in range(count):
        wire_type = reader.ub1()
        reader.ub1(), reader.ub1(), reader.var()
        size = reader.var()
        reader.var(), reader.var()
        assert reader.var() == 0                        # no type OID
        reader.var(), reader.var(), reader.ub1(), reader.var()
        reader.ub1(), reader.ub1()
        name = chunked_clr(reader).decode() if reader.var() else ""
        assert (reader.var(), reader.var()) == (0, 0)   # schema, type name
        reader.var(), reader.var()
        columns.append((name, wire_type, size))
    return columns


def read_describe(reader, list_byte=True):
    """Describe information: the all-in-one call's column list has a byte
    before its columns, the legacy call's has none."""
    assert reader.ub1() == 16
    reader.raw(reader.ub1())
    reader.var()
    columns = read_columns(reader, list_byte)
    assert [reader.var() for _ in range(6)] == [0] * 6
    return columns


def read_rows(reader, count, indicators):
    assert reader.ub1() == 6
    assert [reader.var() for _ in range(7)] == [0] * 7
    rows = []
    while reader.data[reader.pos] == 7:
        reader.ub1()
        row = []
        for _ in range(count):
            row.append(chunked_clr(reader))
            if indicators:
                assert reader.var() == (0 if row[-1] else -1)
        rows.append(row)
    return rows


@pytest.fixture
def other_client(sql_server):
    from logonclient import key_value_logon
    from rawtns import RawTns, negotiate
    with RawTns(sql_server.host, sql_server.port) as client:
        client.connect("test", version=318)
        negotiate(client, 18)
        assert key_value_logon(client, "scott", "tiger").code == 0
        yield client


def test_other_client_forms(other_client, table):
    from rawtns import Reader, function_call
    from logonclient import var
    client = other_client

    def call(message):
        client.send_data(message)
        return Reader(client.recv_data())

    created = call(other_call_94(0x8021, f"create table {table} (id number, v varchar2(400))"))
    assert read_status(created)[0] == 0
    long_text = "\u00e9" * 150                     # 300 bytes: a chunked CLR
    reply = call(other_call_94(0x8029, f"insert into {table} values (:1, :2)", [(2, 22), (1, 400)],
                               [(tc.encode_number(1), long_text.encode()),
                                (tc.encode_number(2), b"")]))
    assert read_status(reply)[:2] == (0, 2)
    # Parse and execute, no fetch: the describe, then the cursor in the status.
    reply = call(other_call_94(0x8021, f"select id, v from {table} order by id"))
    assert read_describe(reply) == [("ID", 2, 22), ("V", 1, 400)]
    code, _, cursor_id, _ = read_status(reply)
    assert code == 0 and cursor_id > 0
    reply = call(function_call(5, var(cursor_id) + var(10)))
    assert read_rows(reply, 2, False) == [[b"\xc1\x02", long_text.encode()], [b"\xc1\x03", b""]]
    assert read_status(reply)[:2] == (1403, 2)
    # Open a cursor, parse, execute and fetch with the legacy call: its
    # column list has no byte before the columns, and each cell is followed
    # by its indicator.
    reply = call(function_call(2, b"\x01" + var(0)))
    assert reply.ub1() == 8
    opened = reply.var()
    assert read_status(reply)[0] == 0 and opened > cursor_id
    text = f"select v from {table} where id = 2".encode()
    legacy = function_call(71, var(0x61) + var(opened) + b"\x01" + var(len(text)) + b"\x00"
                           + var(0) + b"\x01" + var(7) + b"\x01" + var(2) + b"\x00"
                           + b"\x00" + var(0) + b"\x00" + var(0) + small_clr(text)
                           + b"".join(var(n) for n in (1, 5, 0, 0, 0, 0, 0)))
    reply = call(legacy)
    assert read_describe(reply, list_byte=False) == [("V", 1, 400)]
    assert read_rows(reply, 1, True) == [[b""]]
    assert read_status(reply)[:2] == (1403, 1)
    # Describe a text (98) and close the cursor (8).
    text = f"select v, id from {table}".encode()
    reply = call(function_call(98, b"\x07" + var(0) + b"\x01" + var(len(text)) + var(2)
                               + b"\x01\x01" + small_clr(text)))
    assert reply.ub1() == 8
    assert read_columns(reply, False) == [("V", 1, 400), ("ID", 2, 22)]
    assert read_status(reply)[0] == 0
    assert read_status(call(function_call(8, var(opened))))[0] == 0
    # RETURNING: the client writes an empty value for the returned bind;
    # the values come after the I/O vector, a count first.
    reply = call(other_call_94(0x429, f"update {table} set v = :1 returning id into :2",
                               [(1, 10), (2, 22)], [(b"new", b"")]))
    assert reply.ub1() == 11
    reply.ub1()
    assert [reply.var() for _ in range(6)] == [2, 0, 0, 0, 0, 0]
    assert reply.raw(2) == bytes((0x20, 0x10)) and reply.ub1() == 7
    assert reply.var() == 2
    returned = []
    for _ in range(2):
        returned.append(chunked_clr(reply))
        assert reply.var() == 0
    assert sorted(returned) == [b"\xc1\x02", b"\xc1\x03"]
    assert read_status(reply)[:2] == (0, 2)
    # The session setup's version query: two text out binds of external
    # type 9, answered after the I/O vector, each value with its indicator.
    text = ("begin   SELECT Product, Version INTO :Product, :Version     FROM "
            "SYS.PRODUCT_COMPONENT_VERSION     WHERE Upper(Product) LIKE '%ORACLE%'; end;")
    block = other_call_94(0x429, text, [(9, 4000), (9, 4000)], [(b"", b"")])
    reply = call(block)
    assert reply.ub1() == 11
    reply.ub1()
    assert [reply.var() for _ in range(6)] == [2, 0, 0, 0, 0, 0]
    assert reply.raw(2) == bytes((0x10, 0x10))
    assert reply.ub1() == 7
    values = []
    for _ in range(2):
        values.append(chunked_clr(reply).decode())
        assert reply.var() == 0
    assert values == ["Oracle Database 19c Enterprise Edition", "19.0.0.0.0"]
    assert read_status(reply)[0] == 0
    # A bind value that is no NUMBER gets an error, and the session goes on.
    reply = call(other_call_94(0x8029, f"insert into {table} values (:1, :2)",
                               [(2, 22), (1, 400)], [(b"\xc1\x00", b"left behind")]))
    assert read_status(reply)[0] == 3120
    reply = call(other_call_94(0x8021, f"delete from {table}"))
    assert read_status(reply)[:2] == (0, 2)


def test_local_time_zone_value_under_a_session_zone(conn, table):
    # The value is one instant: under a session zone of +05:45 it still
    # equals the same instant written with another offset, and python-oracledb
    # receives it as the session's clock time (12:00 +02:00 is 15:45 there).
    cursor = conn.cursor()
    cursor.execute("ALTER SESSION SET TIME_ZONE = '+05:45'")
    cursor.execute(f"CREATE TABLE {table} (T TIMESTAMP(6) WITH LOCAL TIME ZONE)")
    cursor.execute(f"INSERT INTO {table} VALUES (TIMESTAMP '2024-07-01 12:00:00 +02:00')")
    cursor.execute(f"SELECT COUNT(*) FROM {table} WHERE T = TIMESTAMP '2024-07-01 10:00:00 +00:00'")
    assert cursor.fetchone() == (1,)
    cursor.execute(f"SELECT CAST(T AS TIMESTAMP) FROM {table}")
    assert cursor.fetchone() == (datetime.datetime(2024, 7, 1, 15, 45),)


@pytest.mark.parametrize("word, db_minutes", [("utc", 0), ("p0530", 330), ("m0700", -420)])
def test_local_time_zone_values_travel_in_the_database_zone(oracledb, sql_server, table, word, db_minutes):
    # 12:00 at +02:00 is 10:00 UTC; python-oracledb reads the value as it
    # travels, on the database zone's clock, whatever the session's zone,
    # and skips the session-zone entry of the reply to ALTER SESSION.
    other = connect(oracledb, sql_server, f"dbzone-{word}")
    try:
        cursor = other.cursor()
        cursor.execute(f"CREATE TABLE {table} (T TIMESTAMP(6) WITH LOCAL TIME ZONE)")
        cursor.execute(f"INSERT INTO {table} VALUES (TIMESTAMP '2024-07-01 12:00:00 +02:00')")
        cursor.execute("SELECT DBTIMEZONE FROM DUAL")
        assert cursor.fetchone()[0] == {"utc": "+00:00", "p0530": "+05:30", "m0700": "-07:00"}[word]
        travelled = datetime.datetime(2024, 7, 1, 10) + datetime.timedelta(minutes=db_minutes)
        for zone, clock in [("-08:00", datetime.datetime(2024, 7, 1, 2)),
                            ("America/New_York", datetime.datetime(2024, 7, 1, 6))]:
            cursor.execute(f"ALTER SESSION SET TIME_ZONE = '{zone}'")
            cursor.execute(f"SELECT T, CAST(T AS TIMESTAMP) FROM {table}")
            assert cursor.fetchone() == (travelled, clock)
        # RETURNING: under a bind of the type as it travels, under a
        # TIMESTAMP bind on the session's clock (New York's here).
        plain, local = cursor.var(oracledb.DB_TYPE_TIMESTAMP), cursor.var(oracledb.DB_TYPE_TIMESTAMP_LTZ)
        cursor.execute(f"UPDATE {table} SET T = T RETURNING T, T INTO :a, :b", a=plain, b=local)
        assert (plain.getvalue(), local.getvalue()) == ([clock], [travelled])
    finally:
        other.close()


def test_session_zone_entry_of_the_return_parameters():
    from tnsserver import execute_reply as rp
    when = datetime.datetime(2024, 7, 1, tzinfo=datetime.timezone.utc)
    # Bytes 2 and 3: the region's zone bytes (tools/zone_regions.txt: 81 90
    # America/New_York), 0 0 for an offset; bytes 4 and 5: hours and
    # minutes of the offset plus 60 (-04:00 in July: 56 60; -08:30: 52 30).
    assert rp.session_zone_value("America/New_York", when) == bytes((0, 0, 0x81, 0x90, 56, 60))
    assert rp.session_zone_value("+05:45", when) == bytes((0, 0, 0, 0, 65, 105))
    assert rp.session_zone_value("-08:30", when) == bytes((0, 0, 0, 0, 52, 30))


def test_session_statements_of_the_engine(oracledb, conn, table):
    # The statements the Oracle engine sends for transactions and session
    # settings, as a second independent client sends them.
    cursor = conn.cursor()
    cursor.execute("ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD'")
    cursor.execute("SELECT TO_CHAR(DATE '2024-02-29') FROM DUAL")
    assert cursor.fetchone() == ("2024-02-29",)
    cursor.execute(f"CREATE TABLE {table} (N NUMBER)")
    conn.commit()
    cursor.execute("SET TRANSACTION READ ONLY")
    with pytest.raises(oracledb.DatabaseError) as failure:
        cursor.execute(f"INSERT INTO {table} VALUES (1)")
    assert "ORA-01456" in str(failure.value)
    conn.rollback()
    cursor.execute(f"INSERT INTO {table} VALUES (1)")
    cursor.execute('SAVEPOINT "sp 2"')
    cursor.execute(f"INSERT INTO {table} VALUES (2)")
    cursor.execute('ROLLBACK TO SAVEPOINT "sp 2"')
    cursor.execute(f"SELECT N FROM {table}")
    assert cursor.fetchall() == [(1,)]


# Values bound in turn to one cursor's `select :v from dual`: a null after a
# value or a value after a null changes the column the execution makes, so
# the reply describes it again (an execution without a parse otherwise
# carries no describe information); both clients read the rows so.
REBOUND_VALUES = [
    ("number then null", [1, None]),
    ("null then number", [None, 1]),
    ("text then null", ["a", None]),
    ("null then text", [None, "a"]),
    ("text, null, text", ["a", None, "bc"]),
]


@pytest.mark.parametrize("label,values", REBOUND_VALUES, ids=[r[0] for r in REBOUND_VALUES])
def test_rebinding_one_cursor_between_null_and_a_value(conn, sql_server, label, values):
    import oracle
    cursor = conn.cursor()
    ours = oracle.connect(Direct=True, DSN=f"{sql_server.host}:{sql_server.port}/test", UserName="scott",
                          Password="tiger")
    try:
        our_cursor = ours.cursor()
        for value in values:
            cursor.execute("select :v from dual", v=value)
            assert cursor.fetchall() == [(value,)], value
            if not isinstance(value, int):
                # (The module's integers come back from this query as text,
                # a matter of its own binds.)
                our_cursor.execute("select :v from dual", {"v": value})
                assert our_cursor.fetchall() == [(value,)], value
    finally:
        cursor.close()
        ours.close()


# Values of other types bound in turn to one cursor's `select :v from dual`:
# the bind's type makes the column's, so an execution whose bind changed
# type is described again (as a real server does), and python-oracledb
# reads the new type.  The module describes the query before its first
# execution, where the placeholder is described as text, and reads every
# value as text through that description: the text of each value, never
# the bytes of another type read as text.
RETYPED_VALUES = [
    ("text then float", ["x", 1.5], None),
    ("float then text", [1.5, "x"], None),
    ("text, integer, text", ["x", 7, "yz"], None),
    ("text then date", ["x", datetime.datetime(2024, 2, 29, 13, 45, 7)], "2024-02-29 13:45:07"),
]


@pytest.mark.parametrize("label,values,date_text", RETYPED_VALUES, ids=[r[0] for r in RETYPED_VALUES])
def test_rebinding_one_cursor_with_values_of_other_types(conn, sql_server, home, label, values, date_text):
    import oracle
    from python_homes import keys
    cursor = conn.cursor()
    ours = oracle.connect(**keys(sql_server, home))
    try:
        our_cursor = ours.cursor()
        our_cursor.execute("ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SS'")
        for value in values:
            cursor.execute("select :v from dual", [value])
            assert cursor.fetchall() == [(value,)], value
            our_cursor.execute("select :v from dual", [value])
            text = date_text if isinstance(value, datetime.datetime) else str(value)
            assert our_cursor.fetchall() == [(text,)], value
    finally:
        cursor.close()
        ours.close()


def test_plsql_integers_and_constrained_numbers(oracledb, conn, table):
    """SIMPLE_INTEGER is an integer argument as PLS_INTEGER is; a binary
    integer beyond 32 bits is ORA-01426; a NUMBER(p, s) variable rounds to
    its scale and refuses digits beyond its precision with ORA-06502; a
    NUMBER(p, s) attribute rounds likewise and refuses with ORA-01438."""
    cursor = conn.cursor()
    cursor.execute(f"create or replace procedure {table}_si(a in simple_integer, b out simple_integer)"
                   f" is begin b := a; end;")
    out = cursor.var(int)
    assert cursor.callproc(f"{table}_si", [42, out])[1] == 42
    for block, value, error in (("declare v pls_integer; begin v := :a; :b := v; end;", 2 ** 31, "ORA-01426"),
                                ("declare v number(5); begin v := :a; :b := v; end;", 2 ** 70, "ORA-06502"),
                                ("declare v number(5,-2) := :a; begin :b := v; end;", 1234567, None)):
        out = cursor.var(int)
        if error:
            with pytest.raises(oracledb.DatabaseError, match=error):
                cursor.execute(block, a=value, b=out)
        else:
            cursor.execute(block, a=value, b=out)
            assert out.getvalue() == 1234600
    cursor.execute(f"create type {table}_o as object (n number(18), m number(5,-2))")
    cursor.execute(f"create table {table} (o {table}_o)")
    with pytest.raises(oracledb.DatabaseError, match="ORA-01438"):
        cursor.execute(f"insert into {table} values ({table}_o(:1, 0))", [2 ** 64])
    made = conn.gettype(f"{table}_O".upper()).newobject()
    made.N, made.M = 7, 1234567
    cursor.execute(f"insert into {table} values (:1)", [made])
    cursor.execute(f"select t.o.n, t.o.m from {table} t")
    assert cursor.fetchall() == [(7, 1234600)]

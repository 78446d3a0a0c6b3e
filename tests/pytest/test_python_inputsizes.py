"""Kinds fixed by setinputsizes with the module's type objects, and the
refusals of values the client cannot send, in both homes against the TNS
test server, python-oracledb beside as the outside reference.

NUMBER binds an int or Decimal exactly and a float as a float; a kind
fixed as text, bytes, a number or a date-time refuses a value of another
kind (never its repr or its text's bytes), naming the parameter.  A float
that NUMBER cannot hold is refused before anything is sent, with no code
and no network text; an infinity or NaN binds as BINARY_DOUBLE also on a
cursor that ran the statement with a finite float before.

Expected values come from Python's int, decimal and float and from what
python-oracledb stores and reads; nothing is taken from the module's
output."""

import datetime
import decimal
import re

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
def peer(server):
    """python-oracledb logged on to the same server, or None where it is
    missing."""
    try:
        import oracledb
    except ImportError:
        yield None
        return
    connection = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    yield connection
    connection.close()


def stored_numbers(peer, conn, name):
    """The NUMBER values of the table's column v in order of id, exact: read
    by python-oracledb as Decimal where it runs, else by the module with
    its Decimal cast."""
    if peer is not None:
        import oracledb
        cursor = peer.cursor()
        # The handler's arguments of python-oracledb 1.x: cursor, name,
        # type, size, precision, scale.
        cursor.outputtypehandler = lambda c, name, type_code, *rest: (
            c.var(D, arraysize=c.arraysize) if type_code is oracledb.DB_TYPE_NUMBER else None)
        cursor.execute(f"select v from {name} order by id")
        return [row[0] for row in cursor]
    cursor = conn.cursor()
    cursor.addtypecast(oracle.NUMBER, D)
    cursor.execute(f"select v from {name} order by id")
    return [D(row[0]) if row[0] is not None else None for row in cursor.fetchall()]


# ---- NUMBER fixes the kind "number" ---------------------------------------

# Values past a double's 53 bits, past 64 bits, with more digits than a
# double keeps, and floats (kept as their shortest decimal).
NUMBER_VALUES = [
    12345678901234567, 2**53 + 1, 2**70, -(2**100) - 1, 10**37 + 3,
    D("123456789.123456789123"), D("-0.000000000000000000012345678901234567"), D("1E-130"),
    0.1, 1 / 3, -2.5e-7, True,
]


def expected_number(value):
    if isinstance(value, float):
        return D(repr(value))
    return D(int(value)) if isinstance(value, (bool, int)) else value


def test_number_binds_ints_and_decimals_exactly(conn, table, peer):
    name = table("id number(4), v number")
    cursor = conn.cursor()
    for i, value in enumerate(NUMBER_VALUES):
        cursor.setinputsizes(None, oracle.NUMBER)
        cursor.execute(f"insert into {name} values (:id, :v)", [i, value])
    assert stored_numbers(peer, conn, name) == [expected_number(v) for v in NUMBER_VALUES]
    if peer is not None:
        # python-oracledb binding the same values with its NUMBER type
        # stores the same numbers.
        import oracledb
        theirs = table("id number(4), v number", stem="numexact_ref")
        other = peer.cursor()
        for i, value in enumerate(NUMBER_VALUES):
            other.setinputsizes(None, oracledb.DB_TYPE_NUMBER)
            other.execute(f"insert into {theirs} values (:id, :v)", [i, value])
        peer.commit()
        assert stored_numbers(peer, conn, theirs) == stored_numbers(peer, conn, name)


def test_number_in_executemany(conn, table, peer):
    """One parameter of many rows: ints and Decimals exact beside floats
    and nulls; floats alone stay floats, infinities as BINARY_DOUBLE."""
    name = table("id number(4), v number")
    rows = [(1, 9007199254740993), (2, 1.5), (3, None), (4, D("0.1")), (5, 2**70 + 1)]
    cursor = conn.cursor()
    cursor.setinputsizes(None, oracle.NUMBER)
    cursor.executemany(f"insert into {name} values (:id, :v)", rows)
    assert stored_numbers(peer, conn, name) == [D(9007199254740993), D("1.5"), None, D("0.1"), D(2**70 + 1)]
    # An infinity or NaN among ints has no NUMBER form: refused before
    # anything is sent, as a float alone NUMBER cannot hold.
    for special in (float("inf"), float("-inf"), float("nan")):
        with pytest.raises(oracle.OperationalError,
                           match=r"^invalid parameter value: '.*' is not a valid Oracle Number value "
                                 r"\(parameter `v`, row 1\)") as raised:
            cursor.executemany(f"insert into {name} values (:id, :v)", [(6, 7), (7, special)])
        assert getattr(raised.value, "error_code", None) is None
    assert len(stored_numbers(peer, conn, name)) == 5
    doubles = table("id number(4), v binary_double", stem="nummany_bd")
    cursor.executemany(f"insert into {doubles} values (:id, :v)", [(1, 0.5), (2, float("inf")), (3, -1e300)])
    cursor.execute(f"select v from {doubles} order by id")
    assert cursor.fetchall() == [(0.5,), (float("inf"),), (-1e300,)]


# ---- values a fixed kind does not take ------------------------------------

# (type object or size, value): a kind fixed as text takes no bytes (it
# stored their repr), bytes no number, a date-time no number (0.1 became a
# time of day), a number no bytes or date.
REFUSED = [
    ("STRING", b"ab"), ("ROWID", bytearray(b"ab")), (str, memoryview(b"ab")), (30, b"ab"),
    ("STRING", oracle.Binary(b"ab")),
    ("BINARY", D("12.5")), ("BINARY", 2**70), ("BINARY", 5), ("BINARY", 1.5),
    ("DATETIME", 0.1), ("DATETIME", 5), ("DATETIME", D(1)), ("DATETIME", True),
    ("NUMBER", b"12"), ("NUMBER", datetime.datetime(2020, 1, 1)),
]
COLUMN = {"STRING": "varchar2(40)", "ROWID": "varchar2(40)", str: "varchar2(40)", 30: "varchar2(40)",
          "BINARY": "raw(40)", "DATETIME": "date", "NUMBER": "number"}
PEER_TYPE = {"BINARY": "DB_TYPE_RAW", "DATETIME": "DB_TYPE_DATE"}


@pytest.mark.parametrize("size,value", REFUSED, ids=[f"{s}-{type(v).__name__}" for s, v in REFUSED])
def test_a_fixed_kind_refuses_values_of_another(conn, table, size, value):
    name = table(f"v {COLUMN[size]}", stem="refuse_" + str(REFUSED.index((size, value))))
    cursor = conn.cursor()
    cursor.setinputsizes(getattr(oracle, size) if isinstance(size, str) else size)
    with pytest.raises(oracle.OperationalError,
                       match=r"^invalid param type: parameter `v` takes .* not a value of type") as raised:
        cursor.execute(f"insert into {name} values (:v)", [value])
    assert getattr(raised.value, "error_code", None) is None
    # Nothing was stored, and the cursor goes on with a value it takes.
    cursor.setinputsizes()
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchall() == [(0,)]


@pytest.mark.parametrize("size,value", [r for r in REFUSED if r[0] in PEER_TYPE])
def test_python_oracledb_refuses_the_same(server, table, peer, size, value):
    if peer is None:
        pytest.skip("python-oracledb is missing")
    import oracledb
    name = table(f"v {COLUMN[size]}", stem="peerref_" + str(REFUSED.index((size, value))))
    cursor = peer.cursor()
    cursor.setinputsizes(getattr(oracledb, PEER_TYPE[size]))
    with pytest.raises(oracledb.Error):
        cursor.execute(f"insert into {name} values (:v)", [value])


def test_values_a_fixed_kind_takes(conn, table):
    """Text goes into bytes as its UTF-8 and into a number or date as what
    it reads; any value but bytes goes into text as its text, a number as
    the server writes it (Decimal("1.50") as 1.5, which python-oracledb
    stores too)."""
    cases = [("BINARY", "raw(20)", "abc", b"abc"), ("BINARY", "raw(20)", bytearray(b"\x00\xff"), b"\x00\xff"),
             ("NUMBER", "number", "7.5", 7.5), ("NUMBER", "number", False, 0),
             ("STRING", "varchar2(20)", D("1.50"), "1.5"), ("STRING", "varchar2(30)", 2**70, str(2**70)),
             ("DATETIME", "date", datetime.date(2020, 1, 2), datetime.datetime(2020, 1, 2))]
    for i, (size, column, value, expected) in enumerate(cases):
        name = table(f"v {column}", stem=f"takes_{i}")
        cursor = conn.cursor()
        cursor.setinputsizes(getattr(oracle, size))
        cursor.execute(f"insert into {name} values (:v)", [value])
        cursor.setinputsizes()
        cursor.execute(f"select v from {name}")
        assert cursor.fetchall() == [(expected,)], (size, value)


def test_input_sizes_stay_until_setinputsizes_is_called_again(conn):
    cursor = conn.cursor()
    cursor.setinputsizes(None, None)
    for _ in range(2):
        with pytest.raises(oracle.OperationalError,
                           match=r"^incorrect number of inputsizes, expected 1: the last setinputsizes call gave 2 "
                                 r"\(its sizes stay on the cursor until it is called again"):
            cursor.execute("select :a from dual", [1])
    cursor.setinputsizes()
    cursor.execute("select 1 from dual where :a = 1", [1])
    assert cursor.fetchall() == [(1,)]


# ---- floats NUMBER cannot hold ----------------------------------------------

OUT_OF_RANGE = [1e308, -1e308, 5e-324, 1e-135, -1e-140, 1e126, 1.7976931348623157e308]


@pytest.mark.parametrize("value", OUT_OF_RANGE)
def test_a_float_number_cannot_hold_is_refused_before_sending(conn, table, peer, value):
    name = table("id number(4), v number")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (:id, :v)", [1, 2.5])
    with pytest.raises(oracle.OperationalError) as raised:
        cursor.execute(f"insert into {name} values (:id, :v)", [2, value])
    text = str(raised.value)
    assert text.startswith("invalid parameter value: ") and "is not a valid Oracle Number value" in text
    assert "parameter `v`" in text and "NET:" not in text and "<Host" not in text
    assert getattr(raised.value, "error_code", None) is None
    cursor.execute(f"insert into {name} values (:id, :v)", [3, 4.5])
    assert stored_numbers(peer, conn, name) == [D("2.5"), D("4.5")]
    if peer is not None:
        import oracledb
        with pytest.raises(oracledb.Error):
            peer.cursor().execute(f"insert into {name} values (:id, :v)", [4, value])


def test_floats_at_the_ends_of_number_range(conn, table, peer):
    values = [9.99e125, -9.99e125, 1e-130, 1.5e-130, 1e125]
    name = table("id number(4), v number")
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:id, :v)", list(enumerate(values)))
    assert stored_numbers(peer, conn, name) == [D(repr(v)) for v in values]


def test_infinities_bind_as_binary_double_after_a_finite_float(conn, table):
    """The parameter bound as a NUMBER for 1.5 binds again as BINARY_DOUBLE
    for an infinity or NaN on the same cursor and statement, and back."""
    name = table("id number(4), v binary_double")
    cursor = conn.cursor()
    sql = f"insert into {name} values (:id, :v)"
    values = [1.5, float("inf"), float("-inf"), 2.5, float("nan"), 3.5]
    for i, value in enumerate(values):
        cursor.execute(sql, [i, value])
    cursor.execute(f"select v from {name} order by id")
    got = [row[0] for row in cursor.fetchall()]
    assert got[:4] + got[5:] == [1.5, float("inf"), float("-inf"), 2.5, 3.5] and got[4] != got[4]
    select = conn.cursor()
    assert select.execute("select :a from dual", [1.5]).fetchall() == [("1.5",)]
    assert select.execute("select :a from dual", [float("inf")]).fetchall() == [("inf",)]


# ---- client-side refusals carry no server's code --------------------------

@pytest.mark.parametrize("port", ["abc", "70000", "0", "15 21"])
def test_a_port_that_is_no_number_is_refused_like_other_typed_keys(server, home, port):
    with pytest.raises(oracle.OperationalError) as raised:
        oracle.connect(**keys(server, home, Host=server.host, Port=port, ServiceName="test"))
    text = str(raised.value)
    assert text.startswith("Invalid connection parameter or value:") and f"Port={port}" in text
    assert "NET:" not in text and getattr(raised.value, "error_code", None) is None


@pytest.mark.parametrize("dsn,message", [
    ("127.0.0.1:xyz:/test//", "Invalid host: 127.0.0.1:xyz:/test (a server text is host[:port][:SID or /service name]"),
    ("127.0.0.1:1521/test/x", "Invalid host: 127.0.0.1:1521 (a server text is host[:port][:SID or /service name]"),
    ("127.0.0.1/test:1521", 'Invalid port: /test (a server text is host[:port][:SID or /service name]; a "/" part'),
    ("127.0.0.1:xyz/test", "Invalid port: xyz"),
    # A descriptor without an address direct mode dials is refused, never
    # taken for localhost:1521.
    ("(DESCRIPTION=(ADDRESS=(PROTOCOL=IPC)(KEY=k))(CONNECT_DATA=(SERVICE_NAME=test)))",
     "names no address of a protocol direct mode dials (TCP, TCPS or SSH); it names PROTOCOL=IPC"),
])
def test_a_server_text_names_the_part_that_is_wrong(home, dsn, message):
    with pytest.raises(oracle.OperationalError) as raised:
        oracle.connect(Direct=home == "direct", DSN=dsn, UserName="scott", Password="tiger")
    assert message in str(raised.value)


def test_an_address_refused_inside_a_call_has_no_code_1(server):
    """Direct mode refuses a connect descriptor whose port is no number
    while it connects: a failure of the client's own, code 12560."""
    with pytest.raises(oracle.OperationalError) as raised:
        oracle.connect(Direct=True, DSN=f"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST={server.host})(PORT=x1))"
                                         "(CONNECT_DATA=(SERVICE_NAME=test)))", UserName="scott", Password="tiger")
    assert "Invalid port: x1" in str(raised.value)
    assert raised.value.error_code == "12560"


# ---- executemany: the kind that holds every row's value ---------------------

dt, day = datetime.datetime, datetime.date

# (column, one parameter's rows, what each row stores).  Numbers of mixed
# kinds are stored as a single execute stores each (ints and Decimals
# exactly, a float as its shortest decimal, True as 1); text among numbers,
# before or after them, is sent as given and the numbers as the server
# writes them, so a text column keeps every row's characters and a NUMBER
# column reads the text as the server does; a date among date-times with
# fractions is midnight of its day.
MIXED = [
    ("number", [1, 2.5, 3], [D(1), D("2.5"), D(3)]),
    ("number", [None, 7, 0.25], [None, D(7), D("0.25")]),
    ("number", [True, 5, False], [D(1), D(5), D(0)]),
    ("number", [12345678901234567, 0.1], [D(12345678901234567), D("0.1")]),
    ("number", [0.5, 2**70 + 1], [D("0.5"), D(2**70 + 1)]),
    ("number", [1.5, 2**53 + 1], [D("1.5"), D(2**53 + 1)]),
    ("number", [0.5, D("1.23456789012345678901")], [D("0.5"), D("1.23456789012345678901")]),
    ("number", [5, "12345678901234567890123"], [D(5), D("12345678901234567890123")]),
    ("number", [5, "6"], [D(5), D(6)]),
    ("number", [" 7 ", 1.5, "1e3", D("-0.25")], [D(7), D("1.5"), D(1000), D("-0.25")]),
    ("number", [2**64, 7], [D(2**64), D(7)]),
    ("varchar2(30)", ["01234", 5], ["01234", "5"]),
    ("varchar2(20)", [5, "01234"], ["5", "01234"]),
    ("varchar2(20)", [1.5, "1.50"], ["1.5", "1.50"]),
    ("varchar2(20)", [7, " 7 "], ["7", " 7 "]),
    ("varchar2(20)", [0, "-0"], ["0", "-0"]),
    ("varchar2(20)", [2, "1e3"], ["2", "1e3"]),
    ("varchar2(30)", [None, D("1.50"), True, "~", 2**70, 0.5], [None, "1.5", "1", "~", str(2**70), ".5"]),
    ("varchar2(30)", ["x", True, 1e20, -0.0, D("1.50"), 2**70, 0.5, -1.5e-7],
     ["x", "1", "100000000000000000000", "0", "1.5", str(2**70), ".5", "-.00000015"]),
    ("timestamp(6)", [day(2024, 1, 1), dt(2024, 1, 1, 1, 2, 3, 5)], [dt(2024, 1, 1), dt(2024, 1, 1, 1, 2, 3, 5)]),
    ("timestamp(6)", [dt(2024, 1, 1, 1, 2, 3, 5), None, day(1999, 12, 31)], [dt(2024, 1, 1, 1, 2, 3, 5), None,
                                                                             dt(1999, 12, 31)]),
]
MIXED_IDS = [f"{c[0].split('(')[0]}-{'-'.join(type(v).__name__ for v in c[1])}" for c in MIXED]


def stored_values(peer, conn, name, column):
    """The column's values in order of id, read by python-oracledb where it
    runs (NUMBER as Decimal), else by the module."""
    if column == "number":
        return stored_numbers(peer, conn, name)
    cursor = (peer or conn).cursor()
    cursor.execute(f"select v from {name} order by id")
    return [row[0] for row in cursor.fetchall()]


@pytest.mark.parametrize("column, values, expected", MIXED, ids=MIXED_IDS)
def test_executemany_stores_what_repeated_execute_stores(conn, table, peer, column, values, expected):
    """The batch stores each row as a single execute of it does, and as
    python-oracledb's single executes do."""
    name = table(f"id number(4), v {column}")
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:id, :v)", list(enumerate(values)))
    assert stored_values(peer, conn, name, column) == expected
    one = table(f"id number(4), v {column}", stem="mixed_one")
    for i, value in enumerate(values):
        conn.cursor().execute(f"insert into {one} values (:id, :v)", [i, value])
    assert stored_values(peer, conn, one, column) == expected
    # (python-oracledb binds a datetime as a DATE, without its fraction.)
    if peer is not None and not column.startswith("timestamp"):
        theirs = table(f"id number(4), v {column}", stem="mixed_ref")
        for i, value in enumerate(values):
            peer.cursor().execute(f"insert into {theirs} values (:id, :v)", [i, value])
        peer.commit()
        assert stored_values(peer, conn, theirs, column) == expected


# (column, rows, refused row, what the refusal says): a value no kind of
# the rows before it holds without loss, and a number NUMBER cannot hold.
MIXED_REFUSED = [
    ("number", [1, float("inf")], 1, r"invalid parameter value: 'INF' is not a valid Oracle Number value"),
    ("number", [D(1), float("nan")], 1, r"invalid parameter value: 'NAN' is not a valid Oracle Number value"),
    ("number", [float("-inf"), 1], 0, r"invalid parameter value: '-INF' is not a valid Oracle Number value"),
    ("number", [1, 1e300], 1, r"invalid parameter value: '1E300' is not a valid Oracle Number value"),
    ("number", [1, 1e-131], 1, r"invalid parameter value: '1E-131' is not a valid Oracle Number value"),
    ("number", [0.5, 1e126], 1, r"invalid parameter value: '1E126' is not a valid Oracle Number value"),
    # Beside text too: the float goes as no text of its own.
    ("number", ["4", 1e-131], 1, r"invalid parameter value: '1E-131' is not a valid Oracle Number value"),
    ("varchar2(20)", ["x", -1e300], 1, r"invalid parameter value: '-1E300' is not a valid Oracle Number value"),
    ("number", [1, b"ab"], 1, r"invalid param type: .*: a value of type bytes after a number in an earlier row"),
    ("date", [dt(2024, 1, 1), None, 5], 2, r"invalid param type: .*: a value of type int after a date or time"),
    ("varchar2(10)", ["x", b"ab"], 1, r"invalid param type: .*: a value of type bytes after a str"),
    ("raw(10)", [b"ab", 5], 1, r"invalid param type: .*: a value of type int after bytes"),
    # Text beside bytes or date-times: the server reads text into RAW as
    # hex and into DATE by the session's format, and writes them into text
    # by the column's type and that format.
    ("raw(10)", [b"ab", "cd"], 1, r"invalid param type: .*: a value of type str after bytes"),
    ("date", [dt(2024, 1, 1), "2024-01-02"], 1, r"invalid param type: .*: a value of type str after a date or time"),
    ("varchar2(40)", ["x", None, day(2024, 1, 1)], 2,
     r"invalid param type: .*: a value of type datetime.date after a str"),
    ("number", [True, datetime.timedelta(1)], 1, r"invalid param type: .*: a value of type datetime.timedelta after a bool"),
]


@pytest.mark.parametrize("column, values, row, text", MIXED_REFUSED,
                         ids=[f"{c[0].split('(')[0]}-{c[1][-1]!r}" for c in MIXED_REFUSED])
def test_executemany_refuses_a_row_before_anything_is_sent(conn, table, column, values, row, text):
    name = table(f"id number(4), v {column}")
    cursor = conn.cursor()
    with pytest.raises(oracle.OperationalError) as raised:
        cursor.executemany(f"insert into {name} values (:id, :v)", list(enumerate(values)))
    message = str(raised.value)
    assert re.match(text, message), message
    assert f"parameter `v`, row {row}" in message
    assert getattr(raised.value, "error_code", None) is None
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchall() == [(0,)]


def test_text_no_number_among_numbers_is_the_servers_error(conn, table, peer):
    """Text that is no number, bound beside numbers into a NUMBER column,
    reaches the server, which refuses it (ORA-01722) as it refuses it from
    python-oracledb; the rows before it stay in the transaction."""
    name = table("id number(4), v number")
    if peer is not None:
        import oracledb
        with pytest.raises(oracledb.DatabaseError, match="ORA-01722"):
            peer.cursor().execute(f"insert into {name} values (:id, :v)", [3, "abc"])
        peer.rollback()
    cursor = conn.cursor()
    with pytest.raises(oracle.OperationalError, match="ORA-01722") as raised:
        cursor.executemany(f"insert into {name} values (:id, :v)", [(0, 5), (1, "abc"), (2, 7)])
    assert str(raised.value.error_code) == "1722"
    assert cursor.rowcount == 1
    # (Not committed: only this session sees the row.)
    assert stored_numbers(None, conn, name) == [D(5)]


# (column, one parameter's rows beside text, what each row stores in a
# session whose decimal character is ','): a fraction goes as the text the
# server writes it as there, so each row stores what a single execute of
# it stores; integers need no decimal character.
COMMA_MIXED = [
    ("number", ["4", 2.5, D("-0.25"), 7, "1,5", 1.5e-100, True],
     [D(4), D("2.5"), D("-0.25"), D(7), D("1.5"), D("1.5e-100"), D(1)]),
    ("varchar2(40)", ["x", 2.5, D("-0.25"), 7, 1.5e-100, D("1.5E+70"), True],
     ["x", "2,5", "-,25", "7", "1,5E-100", "1,5E+70", "1"]),
]


# The setting that makes ',' the decimal character, and the one that sets
# '.' back: the characters themselves, or a territory that has them.
COMMA_SETTINGS = [("nls_numeric_characters = ',.'", "nls_numeric_characters = '.,'"),
                  ("nls_territory = 'GERMANY'", "nls_territory = 'AMERICA'")]


@pytest.mark.parametrize("comma, dot", COMMA_SETTINGS, ids=["characters", "territory"])
@pytest.mark.parametrize("column, values, expected", COMMA_MIXED, ids=["number", "varchar2"])
def test_a_batch_follows_the_decimal_character_set_after_logon(conn, table, peer, column, values, expected,
                                                                comma, dot):
    """After ALTER SESSION SET NLS_NUMERIC_CHARACTERS (or an NLS_TERRITORY
    that sets them) the batch's number text has the new decimal character
    (a database reads '2.5' there as no number), as python-oracledb's
    single executes store; set back, '.' again."""
    cursor = conn.cursor()
    cursor.execute(f"alter session set {comma}")
    name = table(f"id number(4), v {column}")
    cursor.executemany(f"insert into {name} values (:id, :v)", list(enumerate(values)))
    assert stored_values(peer, conn, name, column) == expected
    one = table(f"id number(4), v {column}", stem="comma_one")
    for i, value in enumerate(values):
        cursor.execute(f"insert into {one} values (:id, :v)", [i, value])
    assert stored_values(peer, conn, one, column) == expected
    if peer is not None:
        theirs = table(f"id number(4), v {column}", stem="comma_ref")
        peer_cursor = peer.cursor()
        peer_cursor.execute(f"alter session set {comma}")
        for i, value in enumerate(values):
            peer_cursor.execute(f"insert into {theirs} values (:id, :v)", [i, value])
        peer_cursor.execute(f"alter session set {dot}")
        peer.commit()
        assert stored_values(peer, conn, theirs, column) == expected
    cursor.execute(f"alter session set {dot}")
    again = table(f"id number(4), v {column}", stem="comma_back")
    cursor.executemany(f"insert into {again} values (:id, :v)", [(0, "5"), (1, 2.5)])
    assert stored_values(peer, conn, again, column) == ([D(5), D("2.5")] if column == "number" else ["5", "2.5"])


# (type object, rows, stored): a kind setinputsizes fixed still decides for
# text beside numbers: NUMBER reads the text as a number before anything
# is sent (and refuses text that is none), STRING sends it as given.
FIXED_MIXED = [
    (oracle.NUMBER, "number", [5, "01234", " 7 "], [D(5), D(1234), D(7)]),
    (oracle.STRING, "varchar2(20)", [5, "01234", 1.5, "1.50"], ["5", "01234", "1.5", "1.50"]),
]


@pytest.mark.parametrize("kind, column, values, expected", FIXED_MIXED, ids=["NUMBER", "STRING"])
def test_setinputsizes_decides_for_text_beside_numbers(conn, table, peer, kind, column, values, expected):
    name = table(f"id number(4), v {column}")
    cursor = conn.cursor()
    cursor.setinputsizes(None, kind)
    cursor.executemany(f"insert into {name} values (:id, :v)", list(enumerate(values)))
    assert stored_values(peer, conn, name, column) == expected
    if kind is oracle.NUMBER:
        with pytest.raises(oracle.OperationalError, match=r"'abc' is not a valid Oracle Number value "
                                                          r"\(parameter `v`, row 1\)"):
            cursor.executemany(f"insert into {name} values (:id, :v)", [(7, 1), (8, "abc")])


# (value, its text): a number bound as text is the server's own text of the
# NUMBER without a format (TM9): plain while that has at most 64
# characters besides the sign, else scientific with every significant
# digit.
NUMBER_TEXTS = [
    (1e125, "1E+125"),
    (-1e125, "-1E+125"),
    (10**63, "1" + "0" * 63),
    (-(10**63), "-1" + "0" * 63),
    (10**64, "1E+64"),
    (123456789 * 10**60, "1.23456789E+68"),
    (D("1e-63"), "." + "0" * 62 + "1"),
    (D("1e-64"), "1E-64"),
    (D("-1.5e-100"), "-1.5E-100"),
    (D("1.234567890123456789012345678901234567e-90"), "1.234567890123456789012345678901234567E-90"),
]


@pytest.mark.parametrize("many", [False, True], ids=["execute", "executemany"])
def test_a_number_as_text_is_the_servers_text_of_it(conn, table, peer, many):
    """A number bound as text (beside text in executemany, or fixed as
    STRING) is written as the server writes that NUMBER into a text
    column: 1e125 fits a VARCHAR2(40)."""
    numbers = table("id number(4), v number", stem="numtext_n")
    cursor = conn.cursor()
    cursor.setinputsizes(None, oracle.NUMBER)
    cursor.executemany(f"insert into {numbers} values (:id, :v)", list(enumerate(v for v, _ in NUMBER_TEXTS)))
    theirs = table("id number(4), v varchar2(70)", stem="numtext_s")
    cursor.execute(f"insert into {theirs} select id, v from {numbers}")
    expected = [text for _, text in NUMBER_TEXTS]
    assert stored_values(peer, conn, theirs, "varchar2") == expected
    name = table("id number(4), v varchar2(70)")
    rows = list(enumerate(v for v, _ in NUMBER_TEXTS))
    if many:
        cursor.setinputsizes()
        cursor.executemany(f"insert into {name} values (:id, :v)", [(-1, "x")] + rows)
        expected = ["x"] + expected
    else:
        cursor.setinputsizes(None, oracle.STRING)
        for row in rows:
            cursor.execute(f"insert into {name} values (:id, :v)", row)
    assert stored_values(peer, conn, name, "varchar2") == expected
    short = table("id number(4), v varchar2(40)", stem="numtext_40")
    cursor.setinputsizes()
    cursor.executemany(f"insert into {short} values (:id, :v)", [(0, "x"), (1, 1e125)])
    assert stored_values(peer, conn, short, "varchar2") == ["x", "1E+125"]


@pytest.mark.parametrize("kind", [oracle.NUMBER, float], ids=["NUMBER", "float"])
def test_nan_fixed_as_a_number_is_refused_naming_the_parameter(conn, table, kind):
    """A NUMBER has no NaN: a parameter fixed as a number refuses it before
    anything is sent; infinities still go as BINARY_DOUBLE."""
    name = table("id number(4), v binary_double")
    cursor = conn.cursor()
    cursor.setinputsizes(None, kind)
    sql = f"insert into {name} values (:id, :v)"
    with pytest.raises(oracle.OperationalError,
                       match=r"^invalid parameter value: 'NAN' is not a valid Oracle Number value \(parameter `v`\)$"):
        cursor.execute(sql, [0, float("nan")])
    with pytest.raises(oracle.OperationalError, match=r"\(parameter `v`, row 1\)$") as raised:
        cursor.executemany(sql, [(1, 0.5), (2, float("nan"))])
    assert getattr(raised.value, "error_code", None) is None
    cursor.executemany(sql, [(3, 0.5), (4, float("inf"))])
    cursor.execute(f"select id, v from {name} order by id")
    assert cursor.fetchall() == [(3, 0.5), (4, float("inf"))]


# ---- setinputsizes with Python's own types -----------------------------------

# (type, values): int and float fix a number as NUMBER does, each value
# stored exactly (never made an int or a float); bool takes True, False, 0
# and 1.
PY_TYPES = [
    (int, [0.1, -2.7, 2.5, 2**70 + 1, D("1.5"), None], [D("0.1"), D("-2.7"), D("2.5"), D(2**70 + 1), D("1.5"), None]),
    (int, ["12", "-0.5"], [D(12), D("-0.5")]),
    (float, [12345678901234567, D("1.23456789012345678901"), 0.1, 2**53 + 1],
     [D(12345678901234567), D("1.23456789012345678901"), D("0.1"), D(2**53 + 1)]),
    (float, [0.5, -1e-7], [D("0.5"), D("-1e-7")]),
    (bool, [True, False, 0, 1, None], [D(1), D(0), D(0), D(1), None]),
]


@pytest.mark.parametrize("many", [False, True], ids=["execute", "executemany"])
@pytest.mark.parametrize("kind, values, expected", PY_TYPES, ids=[f"{c[0].__name__}{i}" for i, c in enumerate(PY_TYPES)])
def test_a_python_type_fixes_the_kind_without_converting(conn, table, peer, many, kind, values, expected):
    name = table("id number(4), v number")
    cursor = conn.cursor()
    cursor.setinputsizes(None, kind)
    sql = f"insert into {name} values (:id, :v)"
    if many:
        cursor.executemany(sql, list(enumerate(values)))
    else:
        for i, value in enumerate(values):
            cursor.execute(sql, [i, value])
    assert stored_numbers(peer, conn, name) == expected
    if peer is not None and kind is not bool and not any(isinstance(v, str) for v in values):
        # python-oracledb binds int and float as a NUMBER variable (which
        # takes no text).
        theirs = table("id number(4), v number", stem="pytype_ref")
        other = peer.cursor()
        other.setinputsizes(None, kind)
        other.executemany(f"insert into {theirs} values (:id, :v)", list(enumerate(values)))
        peer.commit()
        assert stored_numbers(peer, conn, theirs) == expected


# (type, value, what the refusal says after the parameter's place).
PY_TYPE_REFUSED = [
    (bool, 12345678901234567, r"takes True, False, 0 or 1 .*, not the int 12345678901234567"),
    (bool, 2, r"takes True, False, 0 or 1 .*, not the int 2"),
    (bool, 0.1, r"takes True, False, 0 or 1 .*, not a value of type float"),
    (bool, -2.7, r"takes True, False, 0 or 1 .*, not a value of type float"),
    (bool, "1", r"takes True, False, 0 or 1 .*, not a value of type str"),
    (int, "abc", r"'abc' is not a valid Oracle Number value"),
    (float, "1,5", r"'1,5' is not a valid Oracle Number value"),
]


@pytest.mark.parametrize("many", [False, True], ids=["execute", "executemany"])
@pytest.mark.parametrize("kind, value, text", PY_TYPE_REFUSED, ids=[f"{c[0].__name__}-{c[1]!r}" for c in PY_TYPE_REFUSED])
def test_a_python_type_refuses_naming_the_parameter(conn, table, many, kind, value, text):
    name = table("id number(4), v number")
    cursor = conn.cursor()
    cursor.setinputsizes(None, kind)
    sql = f"insert into {name} values (:id, :v)"
    with pytest.raises(oracle.OperationalError) as raised:
        if many:
            cursor.executemany(sql, [(1, 1), (2, value)])
        else:
            cursor.execute(sql, [2, value])
    message = str(raised.value)
    assert message.startswith("invalid parameter value: "), message
    assert re.search(text, message), message
    assert ("parameter `v`, row 1" if many else "parameter `v`") in message
    assert getattr(raised.value, "error_code", None) is None
    cursor.setinputsizes()
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchall() == [(0,)]


# (value, what a kind fixed as text stores): a number as the server writes
# it, as python-oracledb's single executes store it.
AS_TEXT = [(True, "1"), (False, "0"), (1e20, "100000000000000000000"), (-0.0, "0"), (0.5, ".5"),
           (D("1.50"), "1.5"), (D("-0.000123"), "-.000123"), (2**70, str(2**70)), (12345678901234567, "12345678901234567")]


@pytest.mark.parametrize("size", [str, oracle.STRING, 40], ids=["str", "STRING", "40"])
def test_a_kind_fixed_as_text_stores_the_servers_text_of_a_number(conn, table, peer, size):
    name = table("id number(4), v varchar2(40)")
    cursor = conn.cursor()
    cursor.setinputsizes(None, size)
    cursor.executemany(f"insert into {name} values (:id, :v)", list(enumerate(v for v, _ in AS_TEXT)))
    cursor.setinputsizes()
    cursor.execute(f"select v from {name} order by id")
    assert [row[0] for row in cursor.fetchall()] == [text for _, text in AS_TEXT]
    if peer is not None:
        theirs = table("id number(4), v varchar2(40)", stem="astext_ref")
        for i, (value, _) in enumerate(AS_TEXT):
            peer.cursor().execute(f"insert into {theirs} values (:id, :v)", [i, value])
        peer.commit()
        cursor.execute(f"select v from {theirs} order by id")
        assert [row[0] for row in cursor.fetchall()] == [text for _, text in AS_TEXT]

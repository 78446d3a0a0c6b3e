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
                                 r"\(parameter `v`\)") as raised:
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
    it reads; any value but bytes goes into text as its text."""
    cases = [("BINARY", "raw(20)", "abc", b"abc"), ("BINARY", "raw(20)", bytearray(b"\x00\xff"), b"\x00\xff"),
             ("NUMBER", "number", "7.5", 7.5), ("NUMBER", "number", False, 0),
             ("STRING", "varchar2(20)", D("1.50"), "1.50"), ("STRING", "varchar2(30)", 2**70, str(2**70)),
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

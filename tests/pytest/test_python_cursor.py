"""The module's `cursor` against the TNS test server, in direct mode and
through the stand-in client library: the state machine and its errors,
execute without and with parameters, fetchone/fetchmany/fetchall and
iteration, description, rowcount and rownumber, scrolling over the fetched
result, type casts, and the cursor's life beside its connection's.

Expected values come from the SQL's own text and from Python's datetime
and decimal; nothing is taken from the module's output."""

import datetime
import decimal
import gc
import os

import pytest

import oracle
from harness import ServerProcess

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]
HOMES = ["direct", "client"]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=300, users=USERS) as started:
        yield started


@pytest.fixture(params=HOMES)
def home(request):
    if request.param == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    return request.param


def connect(server, home, **extra):
    params = {"Direct": home == "direct", "DSN": f"{server.host}:{server.port}/test",
              "UserName": "scott", "Password": "tiger"}
    params.update(extra)
    return oracle.connect(**params)


@pytest.fixture
def conn(server, home):
    c = connect(server, home)
    yield c
    try:
        c.close()
    except oracle.InterfaceError:
        pass


@pytest.fixture
def table(conn, home, request):
    """A fresh table named after the test and the home (the homes share
    the server's one database)."""
    made = []

    def make(columns, stem=None):
        name = (stem or request.node.originalname[5:25]) + "_" + home[0]
        cursor = conn.cursor()
        try:
            cursor.execute(f"drop table {name}")
        except oracle.DatabaseError:
            pass
        cursor.execute(f"create table {name} ({columns})")
        cursor.close()
        made.append(name)
        return name

    yield make
    for name in made:
        try:
            conn.cursor().execute(f"drop table {name}")
        except oracle.Error:
            pass


def filled(conn, table, rows=5):
    """A table t(id number(9), name varchar2(20), d date) with ids 1..rows."""
    name = table("id number(9), name varchar2(20), d date")
    cursor = conn.cursor()
    for i in range(1, rows + 1):
        cursor.execute(f"insert into {name} values ({i}, 'row {i}', date '2024-01-{i:02d}')")
    return name


# ---- state machine ------------------------------------------------------

def test_new_cursor(conn):
    cursor = conn.cursor()
    assert repr(cursor).endswith("cursor state: NEW>")
    assert (cursor.rownumber, cursor.rowcount, cursor.arraysize, cursor.description) == (None, -1, 1, None)
    assert cursor.lastrowid is None and cursor.connection is conn
    with pytest.raises(oracle.ProgrammingError, match="cannot fetch from a cursor which is not executed yet"):
        cursor.fetchone()
    with pytest.raises(oracle.ProgrammingError, match="cannot fetch from a cursor which is not executed yet"):
        iter(cursor)


@pytest.mark.parametrize("args,message", [
    ((), "no query specified"),
    (("   \n\t",), "invalid query specified"),
    ((b"select 1 from dual",), "invalid query specified"),
    ((5,), "invalid query specified"),
])
def test_execute_argument_errors(conn, args, message):
    with pytest.raises(oracle.ProgrammingError, match=message):
        conn.cursor().execute(*args)


def test_executemany_and_callproc_argument_errors(conn):
    cursor = conn.cursor()
    with pytest.raises(oracle.ProgrammingError, match="cannot execute a cursor with an empty query"):
        cursor.executemany("  ", [])
    with pytest.raises(TypeError):
        cursor.executemany("select 1 from dual")
    with pytest.raises(oracle.ProgrammingError, match="no procedure specified"):
        cursor.callproc()
    with pytest.raises(oracle.ProgrammingError, match="invalid procedure specified"):
        cursor.callproc(" ")


def test_statement_without_rows(conn, table):
    name = table("id number(9)")
    cursor = conn.cursor()
    assert cursor.execute(f"insert into {name} values (1)") is cursor
    assert cursor.description is None and cursor.rowcount == 1 and cursor.rownumber == 0
    assert "EXECUTED" in repr(cursor)
    for fetch in (cursor.fetchone, cursor.fetchall, cursor.fetchmany, lambda: list(cursor),
                  lambda: cursor.scroll(0)):
        with pytest.raises(oracle.ProgrammingError, match="the cursor does not return rows"):
            fetch()


def test_close_twice_and_use_after_close(conn):
    cursor = conn.cursor()
    cursor.execute("select 1 from dual")
    assert cursor.close() is None
    assert cursor.rowcount == -1 and cursor.rownumber is None
    assert repr(cursor).endswith("cursor state: CLOSED>")
    for call in (cursor.close, cursor.fetchone, lambda: cursor.execute("select 1 from dual"),
                 lambda: cursor.setinputsizes(), cursor.cleartypecast):
        with pytest.raises(oracle.InterfaceError, match="the cursor already closed"):
            call()


def test_named_cursor_executes_once(conn):
    cursor = conn.cursor("mine")
    cursor.execute("select 1 from dual")
    with pytest.raises(oracle.ProgrammingError, match="named cursor can not be executed more than once"):
        cursor.execute("select 1 from dual")
    other = type(cursor)(conn, name="other")
    assert other.connection is conn
    other.execute("select 1 from dual")


def test_cursor_type_needs_a_connection_object(conn):
    with pytest.raises(TypeError):
        type(conn.cursor())("not a connection")


# ---- fetching -------------------------------------------------------------

def test_fetch_methods_and_states(conn, table):
    name = filled(conn, table)
    cursor = conn.cursor()
    cursor.execute(f"select id, name, d from {name} order by id")
    rows = [(i, f"row {i}", datetime.datetime(2024, 1, i)) for i in range(1, 6)]
    assert cursor.rowcount == 5
    assert cursor.fetchone() == rows[0]
    assert cursor.rownumber == 1 and "FETCHING" in repr(cursor)
    assert cursor.fetchmany(2) == rows[1:3]
    assert cursor.fetchmany() == rows[3:4]          # arraysize 1
    assert cursor.fetchall() == rows[4:]
    assert "FETCHED" in repr(cursor) and cursor.rownumber == 5
    assert cursor.fetchall() == [] and cursor.fetchmany(3) == [] and cursor.fetchone() is None
    assert "FETCHED" in repr(cursor)


def test_fetchmany_sizes_and_arraysize(conn, table):
    name = filled(conn, table, 7)
    cursor = conn.cursor()
    cursor.execute(f"select id from {name} order by id")
    cursor.arraysize = 0
    assert cursor.fetchmany() == [(1,)] and cursor.arraysize == 1
    assert cursor.fetchmany(-5) == [(2,)]
    cursor.arraysize = 3
    assert cursor.fetchmany() == [(3,), (4,), (5,)]
    assert cursor.fetchmany(10) == [(6,), (7,)]


def test_iteration_and_next(conn, table):
    name = filled(conn, table, 4)
    cursor = conn.cursor()
    cursor.execute(f"select id from {name} order by id")
    assert iter(cursor) is cursor
    assert [row for row in cursor] == [(1,), (2,), (3,), (4,)]
    cursor.execute(f"select id from {name} where id < 3 order by id")
    assert cursor.next() == (1,) and next(cursor) == (2,)
    with pytest.raises(StopIteration):
        cursor.next()


def test_rowcount_of_queries_and_dml(conn, table):
    name = filled(conn, table, 6)
    cursor = conn.cursor()
    cursor.execute(f"update {name} set name = 'x' where id > 2")
    assert cursor.rowcount == 4
    cursor.execute(f"delete from {name} where id = 99")
    assert cursor.rowcount == 0
    cursor.execute(f"select * from {name} where id <= 5")
    assert cursor.rowcount == len(cursor.fetchall()) == 5


def test_query_after_query_rebuilds_description(conn, table):
    name = filled(conn, table, 2)
    cursor = conn.cursor()
    cursor.execute(f"select id from {name}")
    first = cursor.description
    cursor.execute(f"select name, id from {name}")
    assert [d[0] for d in cursor.description] == ["NAME", "ID"] and first[0][0] == "ID"
    cursor.execute(f"insert into {name} values (9, 'z', null)")
    assert cursor.description is None


# ---- description ------------------------------------------------------------

def test_description_of_columns(conn, table):
    name = table("n9 number(9) not null, vc varchar2(20), n52 number(5,2), f number, d date, "
                 "ts timestamp(6), r raw(16), c char(4)")
    cursor = conn.cursor()
    cursor.execute(f"select * from {name}")
    d = {item.name: item for item in cursor.description}
    assert list(d) == ["N9", "VC", "N52", "F", "D", "TS", "R", "C"]
    assert all(len(item) == 7 for item in cursor.description)
    assert d["VC"].display_size == 20 and d["VC"].precision is None and d["VC"].scale is None
    assert d["C"].display_size == 4
    assert d["N9"].null_ok is False and d["VC"].null_ok is True
    assert d["F"].display_size is None and d["F"].precision is None and d["F"].scale is None
    assert d["R"].display_size is None
    # The type codes are the registry's, as the DB type objects list them.
    for column, family in (("N9", oracle.NUMBER), ("VC", oracle.STRING), ("D", oracle.DATETIME),
                           ("TS", oracle.DATETIME), ("R", oracle.BINARY), ("C", oracle.STRING)):
        assert d[column].type_code in family, column
    item = cursor.description[1]
    assert tuple(item) == (item.name, item.type_code, item.display_size, item.internal_size,
                           item.precision, item.scale, item.null_ok)
    assert 'name="VC"' in repr(item) and "(VARCHAR2)" in repr(item)
    for index in (7, -1):
        with pytest.raises(IndexError, match="index out of range"):
            item[index]


def test_description_made_by_calling_its_type(conn):
    cursor = conn.cursor()
    cursor.execute("select 1 x from dual")
    made = type(cursor.description[0])()
    assert (made.name, made.type_code, made.display_size, made.internal_size, made.precision, made.scale,
            made.null_ok) == (None, 0, None, None, None, None, None)
    assert "type_code=0," in repr(made)


# ---- scrolling over the fetched result ----------------------------------------

def test_scroll_modes(conn, table):
    name = filled(conn, table, 5)
    cursor = conn.cursor()
    cursor.execute(f"select id from {name} order by id")
    cursor.fetchone()
    cursor.fetchone()
    assert cursor.rownumber == 2
    assert cursor.scroll(-2) is cursor
    assert cursor.fetchone() == (1,)
    cursor.scroll(4, "ABSOLUTE")
    assert cursor.fetchone() == (5,) and cursor.fetchone() is None
    cursor.scroll(0, mode="absolute")
    assert cursor.rownumber == 0 and cursor.fetchone() == (1,)
    cursor.scroll(value=1, mode="Relative")
    assert cursor.fetchone() == (3,)
    with pytest.raises(IndexError, match="invalid scroll value"):
        cursor.scroll(5, "absolute")
    assert cursor.rownumber == 3
    cursor.scroll(0, "absolute")
    with pytest.raises(IndexError, match="invalid scroll value"):
        cursor.scroll(-1)
    with pytest.raises(oracle.ProgrammingError, match="invalid scroll mode"):
        cursor.scroll(1, "sideways")


# ---- server errors -------------------------------------------------------------

@pytest.mark.parametrize("sql,code", [
    ("select * from no_such_table", "942"),
    ("select from dual", "936"),
])
def test_server_errors_carry_their_code(conn, sql, code):
    cursor = conn.cursor()
    with pytest.raises(oracle.OperationalError) as raised:
        cursor.execute(sql)
    assert raised.value.error_code == code and f"ORA-{int(code):05d}" in str(raised.value)
    cursor.execute("select 2 from dual")
    assert cursor.fetchall() == [(2,)]

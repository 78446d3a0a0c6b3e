"""The module's `cursor` against the TNS test server, in direct mode and
through the stand-in client library: the state machine and its errors,
execute without and with parameters, fetchone/fetchmany/fetchall and
iteration, description, rowcount and rownumber, scrolling over the fetched
result, type casts, and the cursor's life beside its connection's.

Expected values come from the SQL's own text and from Python's datetime
and decimal; nothing is taken from the module's output."""

import collections
import collections.abc
import ctypes
import datetime
import decimal
import gc
import inspect
import os
import pickle
import pydoc
import re
import sys

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

USERS = [SCOTT]


@pytest.fixture(scope="module")
def server():
    # Five megabytes of LOB take a while between packets on a slow machine
    # (or under a sanitizer): the server waits longer than its default; a
    # million rows of CONNECT BY take the server itself longer than its
    # default call limit on a busy machine.
    with ServerProcess(timeout=600, users=USERS, read_timeout=60, call_timeout=600) as started:
        yield started


def connect(server, home, **extra):
    return oracle.connect(**keys(server, home, **extra))


@pytest.fixture
def conn(server, home):
    c = connect(server, home)
    yield c
    try:
        c.close()
    except oracle.InterfaceError:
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

def test_rows_of_plain_values_stay_out_of_the_collector(conn, table):
    """Rows of numbers, text and dates hold no container: the collector
    does not track them, and a collection leaves them whole."""
    name = filled(conn, table, rows=3)
    cursor = conn.cursor()
    cursor.execute(f"select id, name, d, id / 4, cast(null as varchar2(5)) from {name} order by id")
    rows = [cursor.fetchone()] + cursor.fetchmany(1) + cursor.fetchall()
    assert [gc.is_tracked(row) for row in rows] == [False] * 3
    gc.collect()
    assert rows == [(i, f"row {i}", datetime.datetime(2024, 1, i), decimal.Decimal(i) / 4, None) for i in (1, 2, 3)]
    for row in cursor.execute(f"select id from {name}"):
        assert not gc.is_tracked(row)


# Month ends under each leap-year rule, the first and last days the
# datetime type holds, and the ends of a day.
DATE_EDGES = [datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59),
              datetime.datetime(1900, 2, 28, 23, 59, 59), datetime.datetime(2000, 2, 29),
              datetime.datetime(2024, 2, 29, 12, 0, 1), datetime.datetime(2100, 2, 28),
              datetime.datetime(2023, 4, 30, 0, 0, 59), datetime.datetime(1999, 12, 31, 23, 59, 0)]


def test_date_values_are_plain_datetimes(conn, table):
    """A fetched DATE is a naive datetime like the one the type makes
    itself: same fields, hash, fold, and the same results of the
    operations that read them."""
    name = table("k number(9), d date")
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:k, :d)", list(enumerate(DATE_EDGES)))
    cursor.execute(f"select d from {name} order by k")
    got = [row[0] for row in cursor.fetchall()]
    assert got == DATE_EDGES
    for value, want in zip(got, DATE_EDGES):
        assert type(value) is datetime.datetime and value.tzinfo is None and value.fold == 0
        assert hash(value) == hash(want) and repr(value) == repr(want) and value.isoformat() == want.isoformat()
        assert value.timetuple() == want.timetuple() and value.microsecond == 0
        assert value.replace(fold=1).fold == 1 and value.date() == want.date() and value.time() == want.time()
        assert value.toordinal() == want.toordinal() and pickle.loads(pickle.dumps(value)) == want


def test_text_values_of_every_short_length(conn, table):
    """Text of each length up to 40 characters, ASCII and not, comes back
    whole: no byte lost or added at either end (an empty string is null)."""
    name = table("k number(9), s varchar2(40 char)")
    values = ["".join(chr(ord("a") + (n + j) % 26) for j in range(n)) for n in range(41)]
    values += ["\u00e9" * n for n in range(1, 21)] + ["x" * n + "\u00e9" for n in range(1, 20)]
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:k, :s)", list(enumerate(values)))
    for fetch in ("fetchall", "iterate"):
        cursor.execute(f"select s from {name} order by k")
        got = cursor.fetchall() if fetch == "fetchall" else list(cursor)
        assert got == [(value or None,) for value in values]


def test_text_of_every_character_width(conn, table):
    """Text of one- to four-byte UTF-8 characters, at the edges of each
    width and around 1024 bytes, comes back equal to the text sent and in
    the interpreter's own compact form (its size tells the form)."""
    name = table("k number(9), s varchar2(4000)")
    values = ["\u0080\u00ff", "a\u00e9", "abcdefgh\u00e9abcdefgh", "\u017e" * 30, "\u07ff\u0800",
              "\u20ac" * 3, "\ud7ff\ue000\uffff", "ab\U0001f600", "\u00e9\U0010ffff\u017e", "\u00e9",
              "x" * 1022 + "\u00e9", "x" * 1023 + "\u00e9", "\u00e9" * 512 + "y", "\u20ac" * 341 + "\u00e9",
              "\u20ac" * 342]
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:k, :s)", list(enumerate(values)))
    cursor.execute(f"select s from {name} order by k")
    got = [row[0] for row in cursor.fetchall()]
    assert got == values
    for value, want in zip(got, values):
        # A fresh string of the text: the one sent keeps its UTF-8 form.
        want = want.encode().decode()
        assert sys.getsizeof(value) == sys.getsizeof(want) and hash(value) == hash(want), ascii(want[:20])


def test_fetchall_leaves_the_collector_as_it_found_it(conn, table):
    """Fetching many rows of plain values holds the collector off only
    while it runs."""
    name = filled(conn, table, rows=3)
    cursor = conn.cursor()
    try:
        for enabled in (True, False):
            (gc.enable if enabled else gc.disable)()
            cursor.execute(f"select id, name, d from {name} order by id")
            assert len(cursor.fetchall()) == 3 and gc.isenabled() == enabled
            cursor.execute(f"select id, name, d from {name} order by id")
            assert len(cursor.fetchmany(2)) == 2 and gc.isenabled() == enabled
    finally:
        gc.enable()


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
    with pytest.raises(TypeError):
        item[:2]
    # A type name counts in the registry's spelling only, not in the one
    # the repr prints.
    assert ("Varchar2" in oracle.STRING, "VARCHAR2" in oracle.STRING, "varchar2" in oracle.STRING) == (True, False, False)
    assert ("Number" in oracle.NUMBER, "NUMBER" in oracle.NUMBER, "TimeStamp" in oracle.DATETIME) == (True, False, True)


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


@pytest.mark.parametrize("moves, position", [([(3, "absolute")], 3), ([(2, "relative"), (1, "relative")], 3),
                                             ([(4, "absolute"), (-4, "relative")], 0)])
def test_rownumber_after_a_scroll_before_the_first_fetch(conn, table, moves, position):
    """rownumber is where the next fetch starts, also before any fetch."""
    name = filled(conn, table, 5)
    cursor = conn.cursor()
    cursor.execute(f"select id from {name} order by id")
    assert cursor.rownumber == 0
    for value, mode in moves:
        cursor.scroll(value, mode)
    assert cursor.rownumber == position
    assert cursor.fetchone() == (position + 1,)
    assert cursor.rownumber == position + 1


def test_scrolls_and_fetches_against_a_model(conn, table):
    """A fixed random walk of scrolls and fetches over 24 rows, checked
    against the row index it should be at: the cursor reaches each target
    from the first row, the last one or where it stands, whichever is
    nearest, so long and short moves both ways, past the end and back, are
    all taken."""
    import random
    rows = 24
    name = filled(conn, table, rows)
    cursor = conn.cursor()
    cursor.execute(f"select id from {name} order by id")
    chance = random.Random(49)
    position = 0
    for step in range(300):
        label = f"step {step} at {position}"
        kind = chance.randrange(4)
        if kind == 0:
            target = chance.randrange(-2, rows + 2)
            if 0 <= target and (target == 0 or target < rows):
                cursor.scroll(target, "absolute")
                position = target
            else:
                with pytest.raises(IndexError):
                    cursor.scroll(target, "absolute")
        elif kind == 1:
            value = chance.randrange(-rows - 2, rows + 2)
            target = position + value
            if 0 <= target and (target == 0 or target < rows):
                cursor.scroll(value)
                position = target
            else:
                with pytest.raises(IndexError):
                    cursor.scroll(value)
        elif kind == 2:
            assert cursor.fetchone() == ((position + 1,) if position < rows else None), label
            position = min(position + 1, rows)
        else:
            size = chance.randrange(1, 6)
            expected = [(i + 1,) for i in range(position, min(position + size, rows))]
            assert cursor.fetchmany(size) == expected, label
            position += len(expected)
        assert cursor.rownumber == position, label
    cursor.scroll(rows - 1, "absolute")
    assert cursor.fetchall() == [(rows,)]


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


@pytest.mark.parametrize("arraysize", [1, 2, 100])
def test_a_query_whose_rows_fail_part_way_runs_again(server, home, arraysize):
    """Under fetchfail-3 a query's rows end after the third with ORA-01555.
    The query reads its whole result at execute, so execute raises it and
    no row is handed out; the same text on the same cursor runs the
    statement again each time (the same error, never "Cursor must be
    opened"), and queries of three rows or fewer run on that cursor."""
    c = connect(server, home, DSN=f"{server.host}:{server.port}/test.fetchfail-3")
    try:
        cursor = c.cursor()
        cursor.arraysize = arraysize
        five = "select level from dual connect by level <= 5"
        three = "select level from dual connect by level <= 3"
        for sql in (five, five, three, five, three, three, five):
            if sql == three:
                cursor.execute(sql)
                assert cursor.fetchall() == [(1,), (2,), (3,)]
                continue
            with pytest.raises(oracle.OperationalError) as raised:
                cursor.execute(sql)
            assert raised.value.error_code == "1555", str(raised.value)
            with pytest.raises(oracle.ProgrammingError, match="the cursor does not return rows"):
                cursor.fetchone()
    finally:
        c.close()


# ---- parameters ----------------------------------------------------------------

def test_parameters_by_position_by_name_and_alone(conn):
    """A query is described before its values are bound, so a parameter in
    the select list is text, as the server describes an unbound one."""
    cursor = conn.cursor()
    cursor.execute("select :a, :b from dual", (1, "x"))
    assert cursor.fetchall() == [("1", "x")]
    cursor.execute("select :a, :b from dual where :c = 2", [2, "y", 2])
    assert cursor.fetchall() == [("2", "y")]
    # Names compare without regard to letter case, in the mapping's order.
    cursor.execute("select :First, :second from dual", {"SECOND": "s", "first": "f"})
    assert cursor.fetchall() == [("f", "s")]
    cursor.execute("select :only from dual", "alone")
    assert cursor.fetchall() == [("alone",)]
    cursor.execute("select :a, :b from dual", 3, 4)
    assert cursor.fetchall() == [("3", "4")]


# The methods with the parameters they take, as inspect reads them from the
# docstring's first line.
METHOD_SIGNATURES = [
    ("connection", "close", "()"),
    ("connection", "cursor", "(name=None)"),
    ("connection", "commit", "()"),
    ("connection", "rollback", "()"),
    ("connection", "addtypecast", "(types, target=None, /)"),
    ("connection", "cleartypecast", "()"),
    ("cursor", "setinputsizes", "(*sizes)"),
    ("cursor", "execute", "(operation, parameters=None, /)"),
    ("cursor", "executemany", "(operation, seq_of_parameters, /)"),
    ("cursor", "callproc", "(procname, parameters=None, /)"),
    ("cursor", "close", "()"),
    ("cursor", "fetchone", "()"),
    ("cursor", "fetchmany", "(size=0, /)"),
    ("cursor", "fetchall", "()"),
    ("cursor", "next", "()"),
    ("cursor", "scroll", "(value, mode='relative')"),
    ("cursor", "setoutputsize", "(size, column=0, /)"),
    ("cursor", "addtypecast", "(types, target=None, /)"),
    ("cursor", "cleartypecast", "()"),
]


def test_method_signatures(server):
    conn = connect(server, "direct")
    try:
        owners = {"connection": conn, "cursor": conn.cursor()}
        for owner, name, signature in METHOD_SIGNATURES:
            method = getattr(owners[owner], name)
            assert (owner, name, str(inspect.signature(method))) == (owner, name, signature)
            assert name + signature in pydoc.render_doc(method, renderer=pydoc.plaintext), (owner, name)
    finally:
        conn.close()


NUMERIC_MARKERS = r" \(numeric markers such as :1 are not parameters; name them, as in :id\)$"
COUNT = "^incorrect number of parameter values: "


class Row:
    """A mapping that is no dict: its keys come from keys()."""

    def __init__(self, **values):
        self.values = values

    def keys(self):
        return list(self.values)

    def __getitem__(self, key):
        return self.values[key]


@pytest.mark.parametrize("sql,params,message", [
    # The refusal says how many values came for how many parameters, and
    # which parameter a mapping leaves without one.
    ("select :a, :b from dual", (1, 2, 3), COUNT + "3 values given for 2 parameters$"),
    ("select :a, :b from dual", [1], COUNT + "1 value given for 2 parameters$"),
    ("select :a, :b from dual", {"B": 1}, COUNT + "1 value given for 2 parameters, none for `a`$"),
    ("select :a, :b, :c from dual", Row(a=1), COUNT + "1 value given for 3 parameters, none for `b`$"),
    ("select :a from dual", {"a": 1, "z": 2}, COUNT + "2 values given for 1 parameter$"),
    ("select 1 from dual", 5, COUNT + "1 value given for 0 parameters$"),
    # Numeric markers are no parameters: the error says so and how to fix it.
    ("select :1 from dual", (1,), COUNT + "1 value given for 0 parameters" + NUMERIC_MARKERS),
    ("select :a, :2 from dual", (1, 2), COUNT + "2 values given for 1 parameter" + NUMERIC_MARKERS),
    ("select :a, :2 from dual", {"a": 1, "b": 2}, COUNT + "2 values given for 1 parameter" + NUMERIC_MARKERS),
    ("select ':1', :a from dual", (1, 2), COUNT + "2 values given for 1 parameter$"),
    ("select :a from dual", {"nope": 1}, "parameter `nope` not found"),
    ("select :a from dual", ([1, 2],), "unsupported value type"),
    ("select :a from dual", ({"x": 1},), "unsupported value type"),
    ("select :a from dual", (object(),), "unsupported value type"),
])
def test_parameter_errors(conn, sql, params, message):
    cursor = conn.cursor()
    with pytest.raises(oracle.OperationalError, match=message):
        cursor.execute(sql, params)
    # The cursor goes on after the error.
    cursor.execute("select 1 from dual")
    assert cursor.fetchall() == [(1,)]


# Rows two of whose keys name one parameter of "insert ... (:k, :d, :s)"
# (names match without regard to case), which would leave :d without a
# value: (row, the two keys in the order read).
TWO_KEYS_FOR_ONE = [
    ({"k": 3, "K": 30, "s": "three"}, "k", "K"),
    ({"s": "three", "K": 30, "k": 3}, "K", "k"),
    (Row(k=3, s="three", K=30), "k", "K"),
]


@pytest.mark.parametrize("row,first,second", TWO_KEYS_FOR_ONE, ids=["dict", "dict-upper-first", "mapping"])
def test_a_row_naming_a_parameter_twice_is_refused(server, conn, table, row, first, second):
    """Refused naming both keys, in execute and as a row of executemany,
    before anything is written; python-oracledb refuses the row too."""
    oracledb = pytest.importorskip("oracledb")
    name = table("k number, d number, s varchar2(10)")
    sql = f"insert into {name} values (:k, :d, :s)"
    cursor = conn.cursor()
    message = re.escape(f"parameter `k` is named by two keys, `{first}` and `{second}` "
                        "(names match without regard to case)")
    with pytest.raises(oracle.OperationalError, match=message):
        cursor.execute(sql, row)
    with pytest.raises(oracle.OperationalError, match=message):
        cursor.executemany(sql, [{"k": 1, "d": 2, "s": "x"}, row])
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchall() == [(0,)]
    peer = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        with pytest.raises(oracledb.DatabaseError):
            peer.cursor().execute(sql, dict(row) if isinstance(row, dict) else {"k": 3, "K": 30, "s": "three"})
    finally:
        peer.close()


def test_text_that_cannot_be_utf8_is_a_clear_error(conn):
    """A lone surrogate is the value's fault: DataError, the interpreter's
    encoding error as its cause."""
    for params in (["\ud800"], {"a": "x\udfff"}, [type("Text", (str,), {})("x\ud800")]):
        with pytest.raises(oracle.DataError, match="surrogates not allowed") as raised:
            conn.cursor().execute("select :a from dual", params)
        assert isinstance(raised.value.__cause__, UnicodeEncodeError)


class RaisingSequence:
    """A sequence of two whose items cannot be read."""

    def __len__(self):
        return 2

    def __getitem__(self, index):
        if index >= 2:
            raise IndexError(index)
        raise LookupError("item of the sequence")


class RaisingMapping(collections.abc.Mapping):
    """A mapping of the names a and b whose values cannot be read."""

    def __len__(self):
        return 2

    def __iter__(self):
        return iter(["a", "b"])

    def __getitem__(self, key):
        raise LookupError("value of the mapping")


class RaisingList(list):
    def __getitem__(self, index):
        raise LookupError("item of the list")


class RaisingDict(dict):
    def __getitem__(self, key):
        raise LookupError("value of the dict")


class PlainSequence(collections.abc.Sequence):
    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


class PlainMapping(collections.abc.Mapping):
    def __init__(self, **items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __iter__(self):
        return iter(self.items)

    def __getitem__(self, key):
        return self.items[key]


Pair = collections.namedtuple("Pair", "a b")

# (parameters of "insert ... values (:a, :b)", error class, message): each
# refused before anything is written.
BAD_PARAMETER_SETS = [
    ({1: 7, 2: b"x"}, oracle.ProgrammingError, "parameter names must be str, not int"),
    ({"a": 7, None: b"x"}, oracle.ProgrammingError, "parameter names must be str, not NoneType"),
    ({"a": 7, "": b"x"}, oracle.ProgrammingError, "a parameter name is empty"),
    (RaisingSequence(), LookupError, "item of the sequence"),
    (RaisingMapping(), LookupError, "value of the mapping"),
    (RaisingList([7, b"x"]), LookupError, "item of the list"),
    (RaisingDict(a=7, b=b"x"), LookupError, "value of the dict"),
    ((7, "\ud800x"), oracle.DataError, "surrogates not allowed"),
    ((7, "x" * 40000 + "\udc00"), oracle.DataError, "surrogates not allowed"),
]


@pytest.mark.parametrize("params,error,message", BAD_PARAMETER_SETS,
                         ids=[str(i) for i in range(len(BAD_PARAMETER_SETS))])
def test_bad_parameter_sets_are_clear_errors(conn, table, params, error, message):
    """Through execute and as a row of executemany; an error of the
    parameters' own __getitem__ passes on as it is."""
    name = table("a number, b clob")
    cursor = conn.cursor()
    with pytest.raises(error, match=message):
        cursor.execute(f"insert into {name} values (:a, :b)", params)
    with pytest.raises(error, match=message):
        cursor.executemany(f"insert into {name} values (:a, :b)", [(1, "y"), params])
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchone() == (0,)


@pytest.mark.parametrize("rows", [[1, 2], ["ab"], [b"ab"], [(1,), 5], [None], [bytearray(b"a")]],
                         ids=["ints", "str", "bytes", "tuple-then-int", "none", "bytearray"])
def test_executemany_rows_are_sequences_or_mappings(conn, table, rows):
    name = table("a varchar2(10)")
    cursor = conn.cursor()
    with pytest.raises(oracle.ProgrammingError, match="executemany\\(\\) rows must be sequences or mappings"):
        cursor.executemany(f"insert into {name} values (:a)", rows)
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchone() == (0,)


def test_any_sequence_or_mapping_holds_parameters(conn, table):
    """Sequences and mappings that are no tuple, list or dict (and their
    subclasses) bind through their own __getitem__."""
    name = table("a number, b varchar2(10)")
    cursor = conn.cursor()
    sets = [PlainSequence(1, "s"), PlainMapping(b="m", a=2), Pair(3, "p"), Pair(b="q", a=4)._asdict(),
            type("L", (list,), {})([5, "l"]), type("D", (dict,), {})(a=6, b="d")]
    for params in sets:
        cursor.execute(f"insert into {name} values (:a, :b)", params)
    cursor.executemany(f"insert into {name} values (:a, :b)", [s for s in sets])
    cursor.execute(f"select a, b, count(*) from {name} group by a, b order by a")
    assert cursor.fetchall() == [(1, "s", 2), (2, "m", 2), (3, "p", 2), (4, "q", 2), (5, "l", 2), (6, "d", 2)]


def test_none_as_the_parameters_is_one_value(conn):
    cursor = conn.cursor()
    cursor.execute("select :a from dual", None)
    assert cursor.fetchall() == [(None,)]
    with pytest.raises(oracle.OperationalError, match="incorrect number of parameter values"):
        cursor.execute("select 1 from dual", None)


def test_same_insert_twice_and_other_values(conn, table):
    name = table("id number(9), s varchar2(10)")
    cursor = conn.cursor()
    for i in range(3):
        cursor.execute(f"insert into {name} values (:i, :s)", {"i": i, "s": f"v{i}"})
        assert cursor.rowcount == 1
    cursor.execute(f"select id, s from {name} order by id")
    assert cursor.fetchall() == [(0, "v0"), (1, "v1"), (2, "v2")]


def test_executemany_ten_thousand_rows(conn, table):
    name = table("id number(9), s varchar2(20)")
    cursor = conn.cursor()
    rows = [(i, f"row {i}") for i in range(10000)]
    assert cursor.executemany(f"insert into {name} values (:i, :s)", rows) is cursor
    assert cursor.rowcount == 10000
    cursor.execute(f"select id, s from {name} order by id")
    assert cursor.fetchall() == rows


def test_executemany_with_mixed_none(conn, table):
    name = table("a number, b varchar2(10), c date")
    cursor = conn.cursor()
    day = datetime.datetime(2024, 3, 1, 12, 30)
    # The first value that is not None types the column: None then 5 is a
    # number column, None then text a text one; a column of None only binds
    # nulls.
    rows = [(None, None, None), (5, "x", day), (2**40, None, None), (None, "y", None)]
    cursor.executemany(f"insert into {name} values (:a, :b, :c)", rows)
    assert cursor.rowcount == 4
    cursor.addtypecast(oracle.NUMBER, decimal.Decimal)
    cursor.execute(f"select a, b, c from {name}")
    assert sorted(cursor.fetchall(), key=repr) == sorted(rows, key=repr)
    cursor.executemany(f"insert into {name} (a) values (:a)", [(None,), (None,)])
    assert cursor.rowcount == 2
    # Every row of a column of None only is bound null.
    cursor.execute(f"select count(*) from {name} where a is null and b is null and c is null")
    assert cursor.fetchall() == [(3,)]


def test_executemany_with_dict_rows_and_empty(conn, table):
    name = table("a number(9), b varchar2(10)")
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:a, :b)", [{"a": 1, "b": "p"}, {"B": "q", "A": 2}])
    assert cursor.rowcount == 2
    cursor.executemany(f"insert into {name} values (:a, :b)", [])
    assert cursor.rowcount == 0
    cursor.execute(f"select * from {name} order by a")
    assert cursor.fetchall() == [(1, "p"), (2, "q")]


def test_calls_after_an_executemany_see_only_their_own_values(conn, table):
    """Each call binds what it is given: fewer rows, fewer parameters or
    none at all after a larger array insert (a parameter with no value
    binds a null)."""
    name = table("a number(9), b varchar2(10), c date")
    cursor = conn.cursor()
    day = datetime.datetime(2024, 3, 1, 12, 30, 5)
    cursor.executemany(f"insert into {name} values (:a, :b, :c)", [(i, f"v{i}", day) for i in range(1, 6)])
    cursor.executemany(f"insert into {name} values (:a, :b, :c)", [(10, None, None), (11, "w", day)])
    assert cursor.rowcount == 2
    cursor.execute(f"insert into {name} (a) values (:a)")
    cursor.execute(f"insert into {name} (a, b) values (:a, :b)", [12, "z"])
    cursor.execute(f"select a, b, c from {name} where a >= 10 or a is null order by a nulls first")
    assert cursor.fetchall() == [(None, None, None), (10, None, None), (11, "w", day), (12, "z", None)]


def test_timestamp_arrays_kept_between_calls_take_each_calls_values(conn, table):
    """The same array insert again with as many rows keeps its timestamp
    items: each row still goes with this call's value or null, none with
    the one its item held before."""
    name = table("k number(9), t timestamp")
    cursor = conn.cursor()
    stamp = datetime.datetime(2024, 2, 29, 23, 59, 59, 1)
    calls = [[(1, stamp), (2, None), (3, stamp.replace(microsecond=999999))],
             [(4, None), (5, stamp.replace(year=1, month=1, day=1)), (6, stamp.replace(microsecond=0))],
             [(7, stamp.replace(hour=0)), (8, stamp.replace(microsecond=500000)), (9, None)]]
    for rows in calls:
        cursor.executemany(f"insert into {name} values (:k, :t)", rows)
        assert cursor.rowcount == 3
    cursor.execute(f"select k, t from {name} order by k")
    assert cursor.fetchall() == [row for rows in calls for row in rows]


class _Stamp(datetime.datetime):
    """A datetime whose fields read otherwise through its attributes."""

    @property
    def year(self):
        return 2001


def test_date_time_values_bind_their_fields(conn, table):
    name = table("k number(9), d date, t timestamp")
    cursor = conn.cursor()
    rows = [(1, datetime.datetime(1999, 12, 31, 23, 59, 59), datetime.datetime(2024, 2, 29, 1, 2, 3, 456789)),
            (2, datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
            (3, _Stamp(2024, 5, 6, 7, 8, 9), _Stamp(2024, 5, 6, 7, 8, 9, 10)),
            (4, datetime.datetime(2000, 2, 29, 12, 0, 1), None),
            (5, datetime.datetime(9999, 12, 31, 23, 59, 59), None)]
    cursor.executemany(f"insert into {name} values (:k, :d, :t)", rows)
    cursor.execute(f"insert into {name} values (:k, :d, :t)", rows[2][:1] + (datetime.date(2020, 2, 3), None))
    cursor.execute(f"select k, d, t from {name} order by k, d")
    assert cursor.fetchall() == [
        (1, datetime.datetime(1999, 12, 31, 23, 59, 59), datetime.datetime(2024, 2, 29, 1, 2, 3, 456789)),
        (2, datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
        (3, datetime.datetime(2001, 5, 6, 7, 8, 9), datetime.datetime(2001, 5, 6, 7, 8, 9, 10)),
        (3, datetime.datetime(2020, 2, 3), None),
        rows[3], rows[4]]


class _NoDay(datetime.datetime):
    """A datetime whose day cannot be read through its attribute."""

    @property
    def day(self):
        raise ValueError("no day here")


_WEST = datetime.timezone(-datetime.timedelta(hours=7))

# Values of one DATE and one TIMESTAMP column of executemany, with what each
# reads back as: datetimes of the datetime type itself, nulls, a date (its
# midnight), a subclass (its attributes), an aware datetime (its wall clock:
# the tzinfo is dropped).  (value of d, value of t, d read back, t read back)
MIXED_DATE_TIME_ROWS = [
    (datetime.datetime(2024, 2, 29, 23, 59, 59), datetime.datetime(2024, 2, 29, 23, 59, 59, 1),
     datetime.datetime(2024, 2, 29, 23, 59, 59), datetime.datetime(2024, 2, 29, 23, 59, 59, 1)),
    (None, None, None, None),
    (datetime.date(2020, 2, 3), datetime.date(2020, 2, 3),
     datetime.datetime(2020, 2, 3), datetime.datetime(2020, 2, 3)),
    (_Stamp(2024, 5, 6, 7, 8, 9), _Stamp(2024, 5, 6, 7, 8, 9, 10),
     datetime.datetime(2001, 5, 6, 7, 8, 9), datetime.datetime(2001, 5, 6, 7, 8, 9, 10)),
    (datetime.datetime(1999, 12, 31, 1, 2, 3, tzinfo=_WEST), datetime.datetime(1999, 12, 31, 1, 2, 3, 4, tzinfo=_WEST),
     datetime.datetime(1999, 12, 31, 1, 2, 3), datetime.datetime(1999, 12, 31, 1, 2, 3, 4)),
    (datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
     datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
]


def test_executemany_date_time_columns_take_every_kind_of_value(conn, table):
    """Each row's value goes in as its own kind says, whatever the values
    of the other rows of its column; the same insert again with as many
    rows, the rows turned round, puts a null or a value of another kind on
    an item that held something else before."""
    name = table("k number(9), d date, t timestamp")
    cursor = conn.cursor()
    count = len(MIXED_DATE_TIME_ROWS)
    expected = []
    for turn in range(count):
        rows = MIXED_DATE_TIME_ROWS[turn:] + MIXED_DATE_TIME_ROWS[:turn]
        cursor.executemany(f"insert into {name} values (:k, :d, :t)",
                           [(turn * count + i, d, t) for i, (d, t, _, _) in enumerate(rows)])
        assert cursor.rowcount == count
        expected += [(turn * count + i, d, t) for i, (_, _, d, t) in enumerate(rows)]
    cursor.execute(f"select k, d, t from {name} order by k")
    assert cursor.fetchall() == expected


@pytest.mark.parametrize("column", ["d", "t"])
def test_executemany_date_time_attribute_error_passes_on(conn, table, column):
    """A datetime subclass whose field raises fails the call with that
    error, among exact datetimes before and after it."""
    name = table("k number(9), d date, t timestamp")
    cursor = conn.cursor()
    date, stamp = datetime.datetime(2024, 3, 1, 12, 30, 5), datetime.datetime(2024, 3, 1, 12, 30, 5, 7)
    bad = {"d": _NoDay(2024, 3, 1, 12, 30, 5), "t": _NoDay(2024, 3, 1, 12, 30, 5, 7)}[column]
    rows = [(k, bad if k == 2 and column == "d" else date, bad if k == 2 and column == "t" else stamp)
            for k in range(1, 4)]
    with pytest.raises(ValueError, match="no day here"):
        cursor.executemany(f"insert into {name} values (:k, :d, :t)", rows)
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchall() == [(0,)]


def _litter():
    """Objects of the kinds a row holds, made where freed ones were: a value
    read after the caller dropped it reads one of these."""
    _LITTER[:] = [(k, _Clears(1990, 1, 1), datetime.datetime(1990, 1, 1, 0, 0, 0, k), [k, None, "litter"],
                   {"k": k, "d": None, "t": "litter"}, _ClearingDecimal(-k)) for k in range(50)]


_LITTER = []


class _Clears(datetime.datetime):
    """A datetime whose year, read while the value is written, empties the
    list or dict `target`: the caller's parameters changed in mid-call."""
    target = None

    @property
    def year(self):
        if self.target:
            self.target.clear()
            _litter()
        return datetime.datetime.year.__get__(self)


def _clearing(value, target):
    stamp = _Clears(value.year, value.month, value.day, value.hour, value.minute, value.second, value.microsecond)
    stamp.target = target
    return stamp


class _ClearingRow:
    """A mapping row whose __getitem__ empties the list of rows it is in."""

    def __init__(self, values, rows):
        self.values, self.rows = values, rows

    def keys(self):
        return list(self.values)

    def __getitem__(self, key):
        if self.rows:
            self.rows.clear()
            _litter()
        return self.values[key]


def _fresh(rows):
    """The rows as new objects of their own, which only the caller's
    parameters hold (an int below 2**30 among them is the interpreter's
    own, never freed)."""
    return [tuple(v.replace(microsecond=v.microsecond) if isinstance(v, datetime.datetime) else v for v in row)
            for row in rows]


def _many_outer_list(cursor, sql, rows):
    given = _fresh(rows)
    given[1] = (rows[1][0], _clearing(rows[1][1], given), given[1][2])
    cursor.executemany(sql, given)


def _many_own_list(cursor, sql, rows):
    given = [list(row) for row in _fresh(rows)]
    given[1][1] = _clearing(rows[1][1], given[1])
    cursor.executemany(sql, given)


def _many_own_dict(cursor, sql, rows):
    given = [dict(zip("kdt", row)) for row in _fresh(rows)]
    given[1]["d"] = _clearing(rows[1][1], given[1])
    cursor.executemany(sql, given)


def _many_outer_dicts(cursor, sql, rows):
    given = [dict(zip("kdt", row)) for row in _fresh(rows)]
    given[0]["d"] = _clearing(rows[0][1], given)
    cursor.executemany(sql, given)


def _many_mapping_rows(cursor, sql, rows):
    given = []
    given += [_ClearingRow(dict(zip("kdt", row)), given) for row in _fresh(rows)]
    cursor.executemany(sql, given)


def _one_list(cursor, sql, rows):
    for row in rows:
        given = list(_fresh([row])[0])
        given[1] = _clearing(row[1], given)
        cursor.execute(sql, given)


def _one_dict(cursor, sql, rows):
    for row in rows:
        given = dict(zip("kdt", _fresh([row])[0]))
        given["d"] = _clearing(row[1], given)
        cursor.execute(sql, given)


# Ways a value's own code changes the parameters it came in while they are
# bound: each call stores the rows as they were given.
CHANGED_WHILE_BOUND = [_many_outer_list, _many_own_list, _many_own_dict, _many_outer_dicts, _many_mapping_rows,
                       _one_list, _one_dict]


@pytest.mark.parametrize("call", CHANGED_WHILE_BOUND, ids=[c.__name__[1:] for c in CHANGED_WHILE_BOUND])
def test_parameters_changed_while_bound_keep_their_values(conn, table, call):
    name = table("k number(9), d date, t timestamp")
    cursor = conn.cursor()
    rows = [(k, datetime.datetime(2024, 2, 29, 23, 59, k), datetime.datetime(1, 1, 1, 0, 0, 0, k + 1))
            for k in range(1, 6)]
    call(cursor, f"insert into {name} values (:k, :d, :t)", rows)
    cursor.execute(f"select k, d, t from {name} order by k")
    assert cursor.fetchall() == rows


def test_executemany_stops_at_the_failing_row(conn, table):
    """An array insert whose third row breaks a unique key raises that
    error; the two rows before it are done and counted."""
    name = table("id number(9) primary key, v varchar2(10)")
    cursor = conn.cursor()
    with pytest.raises(oracle.OperationalError) as raised:
        cursor.executemany(f"insert into {name} values (:a, :b)", [(1, "a"), (2, None), (2, "c"), (3, "d")])
    assert raised.value.error_code == "1"
    assert cursor.rowcount == 2
    cursor.execute(f"select id from {name} order by id")
    assert cursor.fetchall() == [(1,), (2,)]


# A placeholder named more than once: (statement, parameters, many).  {t} is
# a table x number, y number holding (1, 1), (2, 2), (3, 3); every statement
# is followed by a query of the whole table.  (A bare placeholder in a
# select list takes its type from the bind, which differs between clients:
# the select lists compute with theirs.)
REPEATED_NAMES = [
    ("select :a + 0, :b + 0 from dual where :a = 2", {"a": 2, "b": 3}, False),
    ("select :a + 0, :b + 0 from dual where :a = 2", {"a": 1, "b": 3}, False),
    ("select :a + :a, :a || :b from dual", {"a": 4, "b": "x"}, False),
    ("update {t} set x = :v * 10 where y = :v", {"v": 2}, False),
    ("insert into {t} values (:a, :a)", {"a": 7}, False),
    ("insert into {t} select :a, :a + y from {t} where y = :a", {"a": 3}, False),
    ("begin insert into {t} values (:a, :a * 10 + :a); end;", {"a": 4}, False),
    ("insert into {t} values (:a, :a + :b)", [{"a": i, "b": 100} for i in range(10, 13)], True),
]


def run_repeated(cursor, table, sql, params, many):
    """What the statement returns, then the table's rows, then a plain
    query on the same connection."""
    cursor.execute(f"delete from {table}")
    cursor.execute(f"insert into {table} select level, level from dual connect by level <= 3")
    sql = sql.format(t=table)
    if many:
        cursor.executemany(sql, params)
        result = cursor.rowcount
    else:
        cursor.execute(sql, params)
        # A block's row count is not the rows it touched: left out.
        result = cursor.fetchall() if cursor.description else None if sql.startswith("begin") else cursor.rowcount
    cursor.execute(f"select x, y from {table} order by y, x")
    rows = cursor.fetchall()
    cursor.execute("select 5 from dual")
    return result, rows, cursor.fetchall()


@pytest.mark.parametrize("sql,params,many", REPEATED_NAMES, ids=[str(i) for i in range(len(REPEATED_NAMES))])
def test_a_placeholder_named_twice(server, conn, table, sql, params, many):
    """Each statement gives what python-oracledb (thin) gets for it from
    the same server, and the connection goes on."""
    oracledb = pytest.importorskip("oracledb")
    name = table("x number, y number")
    reference = table("x number, y number", stem=name + "_r")
    peer = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        expected = run_repeated(peer.cursor(), reference, sql, params, many)
    finally:
        peer.close()
    assert expected[2] == [(5,)]
    assert run_repeated(conn.cursor(), name, sql, params, many) == expected


def test_setinputsizes(conn):
    cursor = conn.cursor()
    # An int size binds the value as text of that size.
    cursor.setinputsizes(30)
    cursor.execute("select :a from dual", [5])
    assert cursor.fetchall() == [("5",)]
    # A type fixes the parameter's kind; None leaves it to the value.
    # A type fixes the parameter's kind, None leaves it to the value: the
    # text '07' compares as text, the number 8 as a number.
    cursor.setinputsizes(str, None)
    cursor.execute("select 1 from dual where :a = '07' and :b = 8", ["07", 8])
    assert cursor.fetchall() == [(1,)]
    cursor.setinputsizes((str, None))
    cursor.execute("select 1 from dual where :a = '9' and :b = 10.0", [9, 10])
    assert cursor.fetchall() == [(1,)]
    with pytest.raises(oracle.OperationalError, match="incorrect number of inputsizes, expected 1"):
        cursor.execute("select :a from dual", [1])
    cursor.setinputsizes([1, 2])
    with pytest.raises(oracle.OperationalError, match="invalid inputsize, must be an `int` or Type Object: "
                                                      "item 0 of setinputsizes \\(parameter `a`\\) is a list$"):
        cursor.execute("select :a from dual", [1])
    cursor.setinputsizes()
    cursor.execute("select 1 from dual where :a = 11", [11])
    assert cursor.fetchall() == [(1,)]


# (type object, value, column, value fetched back): each type object fixes
# its parameter's kind (STRING and ROWID text, BINARY bytes, DATETIME a
# date-time, NUMBER a number; test_python_inputsizes.py has the values each
# refuses).
TYPE_OBJECT_SIZES = [
    ("STRING", 12, "varchar2(20)", "12"),
    ("STRING", "text", "varchar2(20)", "text"),
    ("ROWID", "AAAx", "varchar2(20)", "AAAx"),
    ("BINARY", b"\x00\xff", "raw(20)", b"\x00\xff"),
    ("BINARY", bytearray(b"\x01"), "raw(20)", b"\x01"),
    ("DATETIME", datetime.datetime(2020, 1, 2, 3, 4, 5), "date", datetime.datetime(2020, 1, 2, 3, 4, 5)),
    ("DATETIME", datetime.date(2020, 1, 2), "date", datetime.datetime(2020, 1, 2)),
    ("NUMBER", 7, "number", 7),
    ("NUMBER", 7.25, "number", 7.25),
]


def test_setinputsizes_takes_the_modules_type_objects(conn, table):
    for i, (name, value, column, expected) in enumerate(TYPE_OBJECT_SIZES):
        target = table(f"v {column}", stem=f"typeobj{i}")
        cursor = conn.cursor()
        cursor.setinputsizes(getattr(oracle, name))
        cursor.execute(f"insert into {target} values (:v)", [value])
        cursor.execute(f"select v from {target}")
        assert cursor.fetchall() == [(expected,)], (name, value)
    # STRING binds a number as its text: '9' is not '09', which the number 9
    # would equal.
    cursor = conn.cursor()
    cursor.setinputsizes(oracle.STRING, oracle.NUMBER)
    cursor.execute("select 1 from dual where :a = '09' and :b = 10", [9, 10])
    assert cursor.fetchall() == []
    cursor.setinputsizes(None, oracle.NUMBER)
    cursor.execute("select 1 from dual where :a = '09' and :b = 10", [9, 10])
    assert cursor.fetchall() == [(1,)]
    # A dbtype object of the user's own is none of them.
    cursor.setinputsizes(type(oracle.STRING)())
    with pytest.raises(oracle.OperationalError, match="invalid inputsize, must be an `int` or Type Object"):
        cursor.execute("select :a from dual", [1])


# ---- values both ways ------------------------------------------------------------

D = decimal.Decimal
NUMBER_CODE = 105   # NUMBER in the database-type registry (oracle.NUMBER lists it)
NOW = datetime.datetime(2024, 2, 29, 13, 45, 7, 123456)

# (column type, value bound, value fetched back).  Fetched values follow
# Oracle's types: DATE holds a datetime of whole seconds, there is no TIME
# type (a time binds as a timestamp on 1899-12-30, the zero day of the
# date-time values), and an empty text is NULL.
VALUES = [
    ("number", 0, 0),
    ("number", 2**31 - 1, 2**31 - 1),
    ("number", -(2**31), -(2**31)),
    ("number", 2**31, 2**31),
    ("number", -(2**31) - 1, -(2**31) - 1),
    ("number", 2**63 - 1, 2**63 - 1),
    ("number", -(2**63), -(2**63)),
    ("number", 2**64, 2**64),
    ("number", -(10**37) - 7, -(10**37) - 7),
    ("number", D("1234567890123456789012345678.0123456789"), D("1234567890123456789012345678.0123456789")),
    ("number", D("-0.00000000000000000000000000000000000001"), D("-1E-38")),
    ("number", 1.5, D("1.5")),
    ("binary_double", 0.1, 0.1),
    ("binary_double", float("inf"), float("inf")),
    ("binary_double", -float("inf"), -float("inf")),
    # Short text sits in the record itself, long text in a buffer of its
    # own; VARCHAR2 keeps trailing blanks either way.
    ("varchar2(5)", "ab  ", "ab  "),
    ("varchar2(5)", "é€", "é€"),
    ("varchar2(5)", "\x00", "\x00"),
    ("varchar2(40)", "  ab  ", "  ab  "),
    ("varchar2(40)", "héllo € 𝄞", "héllo € 𝄞"),
    ("varchar2(40)", "a\x00b\x00", "a\x00b\x00"),
    ("varchar2(40)", "a", "a"),
    # CHAR loses the blanks the server pads it with, in the record and in
    # a buffer of its own.
    ("char(5)", " ab", " ab"),
    ("char(40)", " ab", " ab"),
    ("char(40)", "x" * 40, "x" * 40),
    # Only blanks are padding: zero characters are the value's own.
    ("char(6)", "a\x00", "a\x00"),
    ("char(6)", "\x00", "\x00"),
    ("char(40)", "\x00 b\x00 \x00", "\x00 b\x00 \x00"),
    ("nchar(6)", "\u00e9\x00", "\u00e9\x00"),
    ("varchar2(4000)", "x" * 4000, "x" * 4000),
    ("varchar2(4000)", "é" * 2000, "é" * 2000),
    ("clob", "y" * 32767, "y" * 32767),
    ("clob", "€" * 40000, "€" * 40000),
    ("varchar2(10)", "", None),
    ("raw(100)", b"\x00\x01\xff", b"\x00\x01\xff"),
    ("blob", bytes(range(256)) * 100, bytes(range(256)) * 100),
    ("date", datetime.date(2024, 2, 29), datetime.datetime(2024, 2, 29)),
    ("date", datetime.datetime(1, 1, 1, 0, 0, 1), datetime.datetime(1, 1, 1, 0, 0, 1)),
    ("date", datetime.datetime(9999, 12, 31, 23, 59, 59), datetime.datetime(9999, 12, 31, 23, 59, 59)),
    ("timestamp(6)", datetime.datetime(2024, 2, 29, 13, 45, 7), datetime.datetime(2024, 2, 29, 13, 45, 7)),
    ("timestamp(6)", datetime.datetime(2024, 2, 29, 13, 45, 7, 1), datetime.datetime(2024, 2, 29, 13, 45, 7, 1)),
    ("timestamp(6)", NOW, NOW),
    ("timestamp(6)", datetime.datetime(1899, 12, 29, 23, 59, 59, 999999),
     datetime.datetime(1899, 12, 29, 23, 59, 59, 999999)),
    ("timestamp(6)", datetime.time(13, 45, 7, 654321), datetime.datetime(1899, 12, 30, 13, 45, 7, 654321)),
    # The ends of datetime's range, a 400-year leap day, and microseconds
    # that fill all three of their bytes in the datetime object.
    ("timestamp(6)", datetime.datetime(1, 1, 1), datetime.datetime(1, 1, 1)),
    ("timestamp(6)", datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
     datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)),
    ("timestamp(6)", datetime.datetime(2000, 2, 29, 0, 0, 0, 65536), datetime.datetime(2000, 2, 29, 0, 0, 0, 65536)),
    ("timestamp(3)", datetime.datetime(2024, 7, 1, 23, 59, 59, 654000),
     datetime.datetime(2024, 7, 1, 23, 59, 59, 654000)),
    ("interval day(3) to second(6)", datetime.timedelta(days=3, seconds=5, microseconds=7),
     datetime.timedelta(days=3, seconds=5, microseconds=7)),
    ("interval day(3) to second(6)", datetime.timedelta(microseconds=-1), datetime.timedelta(microseconds=-1)),
    ("interval day(3) to second(6)", -datetime.timedelta(days=999, hours=23), -datetime.timedelta(days=999, hours=23)),
    ("number(1)", True, 1),
    ("number(1)", False, 0),
    ("number", None, None),
]


@pytest.mark.parametrize("column,value,expected", VALUES, ids=[f"{c}-{i}" for i, (c, _, _) in enumerate(VALUES)])
def test_value_round_trip(conn, table, column, value, expected):
    name = table(f"v {column}", stem="roundtrip")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (:v)", {"v": value})
    # NUMBER values come back whole as int or Decimal through this cast.
    cursor.addtypecast(NUMBER_CODE, decimal.Decimal)
    cursor.execute(f"select v from {name}")
    got = cursor.fetchone()[0]
    assert got == expected and type(got) is type(expected)
    # The value also finds its row when bound for comparison.
    if expected is not None and column.split("(")[0] in ("number", "varchar2", "date", "timestamp"):
        cursor.execute(f"select count(*) from {name} where v = :v", [value])
        assert cursor.fetchone()[0] == 1


# Values bound in the select list: the statement is described before its
# values are bound, so the item's room is the server's default text length.
# A value is read whole or the fetch fails with ORA-01406 naming the item:
# never cut short, never None in its place.
SELECT_LIST_VALUES = ["x" * 3000, "z" * 5000, "\u00e9" * 3000, "y" * 32767, "w" * 40000, b"q" * 40000]


@pytest.mark.parametrize("unicode", [False, True], ids=["default", "unicode"])
@pytest.mark.parametrize("value", SELECT_LIST_VALUES, ids=lambda v: f"{type(v).__name__}{len(v)}")
def test_a_long_value_in_the_select_list_is_whole_or_refused(server, home, unicode, value):
    c = connect(server, home, UseUnicode=unicode)
    try:
        cursor = c.cursor()
        try:
            cursor.execute("select :a, 7 from dual", [value])
            row = cursor.fetchone()
        except oracle.DatabaseError as failure:
            assert "ORA-01406" in str(failure) and "column :A" in str(failure)
            return
        expected = value.hex().upper() if isinstance(value, bytes) else value
        assert row == (expected, 7)
    finally:
        c.close()


# A server that keeps values longer than their column's declared length
# (scenario looselengths) and still describes the columns with it: each value
# is read whole, or the fetch fails with ORA-01406 naming the column; never
# cut short (nor cut inside a character), never a Python decoding error.
# With nodictionary the module does not learn the session's character length
# and sizes text from the described bytes alone; with nocharcount the server
# describes text by its byte size alone, so that a value one character past
# the described size (v1, c, mb and vm, whose last character starts at the
# described size) meets a room of exactly that size in both homes.
LONG_CELLS = [("v", "abcdefghij"), ("c", "wxyz"), ("vb", "\u00e9" * 4), ("r", b"\x01\x02\x03"),
              ("big", "z" * 5000), ("v1", "abcdef"), ("mb", "x" * 3999 + "\u00e9"), ("vm", "abcd\u00e9"),
              ("big || big", "z" * 10000)]


# Object attributes past their declared length, the same way.
LONG_ATTRIBUTES = ["abcdef", "wxyz", "abcd"]


@pytest.fixture(scope="module")
def loose_server():
    with ServerProcess("looselengths", timeout=600, users=USERS) as started:
        c = oracle.connect(**keys(started, "direct"))
        cursor = c.cursor()
        cursor.execute("create table loose (v varchar2(5), c char(3), vb varchar2(5 byte), r raw(2),"
                       " big varchar2(4000), v1 varchar2(5), mb varchar2(4000), vm varchar2(5))")
        cursor.execute("insert into loose values (:v, :c, :vb, :r, :big, :v1, :mb, :vm)",
                       {column: value for column, value in LONG_CELLS[:-1]})
        cursor.execute("create type loose_t as object (v varchar2(5), n nvarchar2(3), c char(3))")
        cursor.execute("create table loose_o (o loose_t)")
        cursor.execute("insert into loose_o values (loose_t(:v, :n, :c))", LONG_ATTRIBUTES)
        c.close()
        yield started


@pytest.mark.parametrize("words", ["", ".nodictionary", ".nocharcount", ".nocharcount.nodictionary"])
@pytest.mark.parametrize("unicode", [False, True], ids=["default", "unicode"])
def test_values_longer_than_their_column_are_whole_or_refused(loose_server, home, unicode, words):
    c = oracle.connect(**keys(loose_server, home, UseUnicode=unicode,
                              DSN=f"{loose_server.host}:{loose_server.port}/test{words}"))
    try:
        cursor = c.cursor()
        for column, value in LONG_CELLS:
            try:
                cursor.execute(f"select {column} from loose")
                got = cursor.fetchone()[0]
            except oracle.DatabaseError as failure:
                assert "ORA-01406" in str(failure), column
                assert f"column {column.replace(' ', '').upper()} " in str(failure), column
                continue
            assert got == value, column
        cursor.execute("select o from loose_o")
        assert list(cursor.fetchone()[0]) == LONG_ATTRIBUTES
    finally:
        c.close()


@pytest.mark.parametrize("words", ["", ".nodictionary", ".nocharcount"])
def test_an_al32utf8_varchar2_4000_has_room_for_4000_bytes(loose_server, home, words):
    """The room of VARCHAR2(4000 BYTE) of an AL32UTF8 database read in
    UTF-8 is its 4,000 bytes, whatever the module learnt of the session and
    whether the server sends a character count: one byte more is refused."""
    c = oracle.connect(**keys(loose_server, home, DSN=f"{loose_server.host}:{loose_server.port}/test{words}"))
    try:
        cursor = c.cursor()
        for column, length in [("mb", 4001), ("big", 5000)]:
            with pytest.raises(oracle.DatabaseError) as failure:
                cursor.execute(f"select {column} from loose")
                cursor.fetchall()
            assert f"column {column.upper()} (length {length}, room for 4000)" in str(failure.value)
    finally:
        c.close()


@pytest.mark.parametrize("words", ["", ".nocharcount"])
def test_values_longer_than_their_column_python_oracledb(loose_server, words):
    """python-oracledb, written apart from this project, reads the same
    cells whole: the server does send the whole values."""
    oracledb = pytest.importorskip("oracledb")
    theirs = oracledb.connect(user="scott", password="tiger",
                              dsn=f"{loose_server.host}:{loose_server.port}/test{words}")
    try:
        cursor = theirs.cursor()
        for column, value in LONG_CELLS:
            cursor.execute(f"select {column} from loose")
            assert cursor.fetchone()[0] == value, column
        cursor.execute("select o from loose_o")
        o = cursor.fetchone()[0]
        assert [o.V, o.N, o.C] == LONG_ATTRIBUTES
    finally:
        theirs.close()


# Text of different widths in one column of a set operation or a choice
# (CASE, DECODE, GREATEST, COALESCE, NVL2): the server describes it by its
# widest branch, and every value comes whole in both homes, as
# python-oracledb reads it.
UNIONS = ["select a from {t} union all select b from {t}", "select b from {t} union select a from {t}",
          "select a from {t} minus select b from {t}", "select b from {t} intersect select b from {t}",
          "select 'a' from dual union all select 'bbbbbbb' from dual",
          "select case when a = 'x' then a else b end from {t}", "select decode(a, 'x', a, b) from {t}",
          "select greatest(a, b) from {t}", "select coalesce(n, b) from {t}", "select nvl2(n, a, b) from {t}"]


@pytest.mark.parametrize("unicode", [False, True], ids=["default", "unicode"])
def test_text_of_different_widths_in_one_column_comes_whole(server, home, table, unicode, oracledb):
    name = table("a varchar2(3 char), b varchar2(10 char), n varchar2(1)")
    wide = "\u00e9" * 8 + "\u20ac\U0001f600"
    c = connect(server, home, UseUnicode=unicode)
    theirs = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        cursor = c.cursor()
        cursor.execute(f"insert into {name} values (:a, :b, null)", ["ab\u20ac", wide])
        c.commit()
        check = theirs.cursor()
        for sql in UNIONS:
            sql = sql.format(t=name)
            check.execute(sql)
            expected = sorted(check.fetchall())
            cursor.execute(sql)
            assert sorted(cursor.fetchall()) == expected, sql
            assert any(wide in row or "bbbbbbb" in row for row in expected) or "minus" in sql, sql
    finally:
        c.close()
        theirs.close()


# Interval rows, fetched again and again: a fetch's values take descriptors
# that earlier rows freed, so a NULL, a failed statement or a new execution
# in between must leave nothing of an earlier value.  The ends of both
# kinds' nine-digit range (as far as timedelta reaches) and negative values
# go through the same path.
INTERVAL_ROWS = [
    (1, datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, microseconds=500000), "+02-05"),
    (2, None, None),
    (3, -datetime.timedelta(days=3, microseconds=7), "-01-03"),
    (4, datetime.timedelta(days=999999999, seconds=86399, microseconds=999999), "+999999999-11"),
    (5, None, None),
    (6, -datetime.timedelta(days=999999999), "-999999999-11"),
    (7, datetime.timedelta(0), "+00-00"),
]


def test_interval_rows_fetched_again_keep_no_trace_of_earlier_values(conn, table):
    name = table("id number(9), ds interval day(9) to second(6), ym interval year(9) to month")
    cursor = conn.cursor()
    for row in INTERVAL_ROWS:
        cursor.execute(f"insert into {name} values (:i, :d, :y)", list(row))

    def ym_text(text):
        # The column's text: the years zero-padded to its leading precision 9.
        return None if text is None else f"{text[0]}{int(text[1:].split('-')[0]):09d}-{text.split('-')[-1]}"

    expected = [(i, d, ym_text(y)) for i, d, y in INTERVAL_ROWS]
    for order in ("id", "id desc", "id"):
        cursor.execute(f"select id, ds, ym from {name} order by {order}")
        got = cursor.fetchall()
        assert got == sorted(expected, reverse=order.endswith("desc"))
        assert all(type(d) is datetime.timedelta for _, d, _ in got if d is not None)
        with pytest.raises(oracle.DatabaseError):
            cursor.execute(f"select ds from {name}_missing")
    # Only NULLs where the last fetch had values, then the values again.
    cursor.execute(f"select ds, ym from {name} where ds is null")
    assert cursor.fetchall() == [(None, None)] * 2
    cursor.execute(f"select ds from {name} order by id")
    assert [d for d, in cursor] == [d for _, d, _ in INTERVAL_ROWS]


def test_interval_values_over_many_fetches_on_one_cursor(conn):
    """1000 rows pass every size of fetch-all's growing fetches, each into
    the interval descriptors of its fetch buffer: row n, v = n - 500, holds
    v * 1000.000001 seconds (NULL every 7th row) and v months (NULL every
    5th).  Run again, read by iteration, after a statement that describes
    the columns the other way round, and the cursor closed at the end."""

    def months_text(months):
        sign = "-" if months < 0 else "+"
        return f"{sign}{abs(months) // 12:09d}-{abs(months) % 12:02d}"

    query = ("select case when mod(level, 7) = 0 then null else numtodsinterval((level - 500) * 1000.000001, "
             "'SECOND') end ds, case when mod(level, 5) = 0 then null else numtoyminterval(level - 500, 'MONTH') end ym "
             "from dual connect by level <= 1000")
    expected = [(None if n % 7 == 0 else datetime.timedelta(seconds=(n - 500) * 1000, microseconds=n - 500),
                 None if n % 5 == 0 else months_text(n - 500)) for n in range(1, 1001)]
    cursor = conn.cursor()
    cursor.execute(query)
    assert cursor.fetchall() == expected
    cursor.execute(query)
    assert list(cursor) == expected
    cursor.execute(f"select ym, ds from ({query})")
    assert cursor.fetchall() == [(y, d) for d, y in expected]
    cursor.execute(query)
    assert cursor.fetchmany(3) == expected[:3]
    assert cursor.fetchall() == expected[3:]
    cursor.close()


def test_default_number_types(conn, table):
    """Without a cast: NUMBER(p) up to 18 digits as int, other NUMBERs as
    float (the connection's default rules)."""
    name = table("a number(4), b number(9), c number(18), d number, e number(10,2)")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (:a, :b, :c, :d, :e)", [1234, 123456789, 10**17 + 3, 2.5, 12.25])
    cursor.execute(f"select * from {name}")
    row = cursor.fetchone()
    assert row == (1234, 123456789, 10**17 + 3, 2.5, 12.25)
    assert [type(v) for v in row] == [int, int, int, float, float]


def test_lob_of_five_megabytes(conn, table):
    name = table("id number(9), c clob, b blob")
    text = "".join(chr(0x20 + i % 0x5f) for i in range(5 * 1024 * 1024))
    data = bytes(i * 7 % 256 for i in range(5 * 1024 * 1024))
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (1, :c, :b)", [text, data])
    cursor.execute(f"select c, b from {name}")
    c, b = cursor.fetchone()
    assert len(c) == len(text) and c == text
    assert len(b) == len(data) and b == data


def test_a_query_run_again_reads_large_lobs_of_other_sizes_exactly(conn, table):
    """The same query run again over large BLOBs and CLOBs of growing and
    shrinking sizes: each row's values come back whole, whichever size the
    run before read."""
    name = table("id number(9), c clob, b blob")
    sizes = {1: 2_400_000, 2: 1_200_000, 3: 2_600_000}
    cursor = conn.cursor()

    def values(i):
        size = sizes[i]
        return chr(0x40 + i) * (size // 2), bytes([i]) + bytes(range(256)) * (size // 256)

    for i in sizes:
        cursor.execute(f"insert into {name} values (:id, :c, :b)", [i, *values(i)])
    for i in (1, 2, 3, 3, 1):
        cursor.execute(f"select c, b from {name} where id = :id", [i])
        assert cursor.fetchone() == values(i), i


class BytesKind(bytes):
    pass


LONG_BYTES = bytes(i * 11 % 256 for i in range(100000))

# Values bound to a BLOB column, longer than any bound as RAW: bytes and
# their subclasses, `binary` objects (whose value is a copy of a buffer),
# bytearray and memoryview (their bytes, as bytes() of them gives).
BLOB_VALUES = [
    ("bytes", lambda: LONG_BYTES, LONG_BYTES),
    ("bytes subclass", lambda: BytesKind(LONG_BYTES), LONG_BYTES),
    ("binary of bytearray", lambda: oracle.Binary(bytearray(LONG_BYTES)), LONG_BYTES),
    ("binary of a memoryview slice", lambda: oracle.Binary(memoryview(LONG_BYTES)[7:]), LONG_BYTES[7:]),
    ("bytearray", lambda: bytearray(LONG_BYTES), LONG_BYTES),
    ("memoryview", lambda: memoryview(LONG_BYTES), LONG_BYTES),
    ("strided memoryview", lambda: memoryview(LONG_BYTES)[::2], LONG_BYTES[::2]),
    ("memoryview of ints", lambda: memoryview(bytearray(LONG_BYTES[:4000])).cast("i"), LONG_BYTES[:4000]),
]


@pytest.mark.parametrize("label,make,expected", BLOB_VALUES, ids=[v[0] for v in BLOB_VALUES])
def test_blob_values_of_each_buffer_kind(conn, table, label, make, expected):
    """Each kind alone and as every row of an executemany; a refused kind
    leaves nothing written and the cursor usable."""
    name = table("id number(9), b blob", stem="blobkinds")
    cursor = conn.cursor()
    if isinstance(expected, tuple):
        error, message = expected
        with pytest.raises(error, match=message):
            cursor.execute(f"insert into {name} values (1, :b)", [make()])
        cursor.execute(f"select count(*) from {name}")
        assert cursor.fetchone() == (0,)
        return
    cursor.execute(f"insert into {name} values (1, :b)", [make()])
    cursor.executemany(f"insert into {name} values (:id, :b)", [(i, make()) for i in (2, 3, 4)])
    cursor.execute(f"select id, b from {name} order by id")
    assert cursor.fetchall() == [(i, expected) for i in (1, 2, 3, 4)]


def test_a_blob_value_lent_for_the_call_only(conn, table):
    """The bytes of a BLOB value are sent from the value's own storage: the
    call holds them for its length and gives them back when it ends, also
    when it fails; a `binary` value replaced by another thread meanwhile
    still sends the bytes it held when the call began."""
    import threading

    name = table("id number(9), b blob")
    cursor = conn.cursor()
    data = bytes(range(256)) * 20000
    held = sys.getrefcount(data)
    cursor.execute(f"insert into {name} values (1, :b)", [data])
    assert sys.getrefcount(data) == held
    # The server refuses the row after the LOB went.
    with pytest.raises(oracle.DatabaseError):
        cursor.execute(f"insert into {name} values (:id, :b)", [10**12, data])
    assert sys.getrefcount(data) == held

    value = oracle.Binary(data)
    stop = threading.Event()

    def replace():
        while not stop.is_set():
            value.__init__(b"other")
            value.__init__(data)

    other = threading.Thread(target=replace)
    other.start()
    try:
        for i in range(2, 6):
            value.__init__(data)
            cursor.execute(f"insert into {name} values (:id, :b)", [i, value])
    finally:
        stop.set()
        other.join()
    cursor.execute(f"select b from {name} order by id")
    got = [row[0] for row in cursor.fetchall()]
    assert len(got) == 5 and all(b in (data, b"other") for b in got)
    assert got[0] == data


# Text around the places where a CLOB's UTF-16 is cut: a LOB write carries
# 61440 bytes (30720 units); a body of 552962 units (below the largest
# piece) is read with a buffer of 552962 bytes, 276481 units a read.  A
# surrogate pair (U+1F600) lies across each cut.  The str kinds of the
# interpreter (Latin-1, BMP, beyond) each take their own way: the LOB
# makes each write's UTF-16 from the str's own storage.
CLOB_TEXTS = [
    ("pair across a write", "a" * 30719 + "\U0001F600" + "b" * 7),
    ("pairs across every write", "a" + "\U0001F600" * 50000 + "z"),
    ("ascii over writes", "abcdefg" * 20000),
    ("pair across a read", "\u00e9" * 276480 + "\U0001F600" + "z" * 276480),
    ("latin-1", "\u00e9" * 70000),
    ("bmp", "\u20ac" * 70001),
    ("mixed", "a\u00e9\u20ac\U0001F600" * 20000),
]


@pytest.mark.parametrize("label,text", CLOB_TEXTS, ids=[c[0] for c in CLOB_TEXTS])
def test_clob_text_round_trips(conn, table, server, label, text):
    """A CLOB's text both ways through the module, and each way with
    python-oracledb as the other side."""
    oracledb = pytest.importorskip("oracledb")
    name = table("id number(9), c clob")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (1, :c)", [text])
    conn.commit()
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        theirs = other.cursor()
        theirs.setinputsizes(oracledb.DB_TYPE_CLOB)
        theirs.execute(f"insert into {name} values (2, :1)", [text])
        other.commit()
        theirs.execute(f"select c from {name} where id = 1")
        assert theirs.fetchone()[0].read() == text
        theirs.close()
    finally:
        other.close()
    cursor.execute(f"select id, c from {name} order by id")
    assert cursor.fetchall() == [(1, text), (2, text)]


def test_clob_text_longer_than_its_stated_length_is_kept_whole(conn, table, server, home):
    """Against a server that states a CLOB's length in characters (scenario
    word lobchars), text beyond U+FFFF sends more UTF-16 units than the
    length says: every character that arrives is kept, whether it came
    with the row or through reads (one whose pieces end right at the stated
    length included), and text the stated length covers is as before."""
    name = table("id number(9), c clob")
    cursor = conn.cursor()
    for i, (_, text) in enumerate(CLOB_TEXTS):
        cursor.execute(f"insert into {name} values (:i, :c)", [i, text])
    short = [("pairs", "a\U0001F600" * n) for n in (1, 3000, 16000, 65535)] + [("astral", "\U0001F600" * 40000)]
    for i, (_, text) in enumerate(short, len(CLOB_TEXTS)):
        cursor.execute(f"insert into {name} values (:i, :c)", [i, text])
    conn.commit()
    other = connect(server, home, DSN=f"{server.host}:{server.port}/test.lobchars")
    try:
        reader = other.cursor()
        reader.execute(f"select id, c from {name} order by id")
        got = reader.fetchall()
    finally:
        other.close()
    expected = list(enumerate(text for _, text in CLOB_TEXTS + short))
    assert [(i, len(c)) for i, c in got] == [(i, len(c)) for i, c in expected]
    assert got == expected


def test_a_clob_str_lent_for_the_call_only(conn, table):
    """A str bound to a CLOB is written from its own storage: the call
    holds it for its length and lets it go when it ends, also when it
    fails; a str whose last reference another thread drops meanwhile (a
    fresh mapping, given back to the system when freed) is still sent
    whole."""
    import threading

    name = table("id number(9), c clob")
    cursor = conn.cursor()
    texts = ["\u00e9" * 300000, "\u20ac" * 200000, "\U0001F600" * 100000]
    for text in texts:
        held = sys.getrefcount(text)
        cursor.execute(f"insert into {name} values (1, :c)", [text])
        assert sys.getrefcount(text) == held
        # The server refuses the row after the LOB went.
        with pytest.raises(oracle.DatabaseError):
            cursor.execute(f"insert into {name} values (:id, :c)", [10**12, text])
        assert sys.getrefcount(text) == held
    cursor.execute(f"delete from {name}")

    params = [0, None]
    stop = threading.Event()

    def replace():
        while not stop.is_set():
            params[1] = "other"

    other = threading.Thread(target=replace)
    other.start()
    try:
        for i in range(6):
            # Only the list refers to the new str.
            params[0], params[1] = i, texts[i % 3][:-1] + str(i)
            cursor.execute(f"insert into {name} values (:id, :c)", params)
    finally:
        stop.set()
        other.join()
    cursor.execute(f"select id, c from {name} order by id")
    got = cursor.fetchall()
    assert [row[0] for row in got] == list(range(6))
    for i, text in got:
        assert text in ("other", texts[i % 3][:-1] + str(i))


@pytest.mark.parametrize("text", [
    "a" * 40000 + "\ud800",                           # 2 bytes a character
    "\U0001F600" * 20000 + "\udfff" + "b" * 20007,   # 4 bytes, within a step of eight
    "\U0001F600" * 40000 + "\ud800",                 # 4 bytes, among the last characters
], ids=["2-byte", "4-byte", "4-byte tail"])
def test_clob_text_without_utf_form_is_refused(conn, table, text):
    """A str with an unpaired surrogate has no UTF-16 or UTF-8 form:
    DataError, and nothing is written."""
    name = table("id number(9), c clob")
    cursor = conn.cursor()
    with pytest.raises(oracle.DataError, match="surrogates not allowed"):
        cursor.execute(f"insert into {name} values (1, :c)", [text])
    cursor.execute(f"select count(*) from {name}")
    assert cursor.fetchone() == (0,)


def test_a_bfile_is_no_null(conn):
    """A BFILE value has no Python form: it raises the bytes kind's error
    instead of reading as NULL; a NULL BFILE is None."""
    cursor = conn.cursor()
    with pytest.raises(oracle.OperationalError, match="cannot create bytes object from the value"):
        cursor.execute("select bfilename('D', 'f.bin') from dual")
        cursor.fetchall()
    cursor.execute("select cast(null as bfile) from dual")
    assert cursor.fetchall() == [(None,)]


def test_null_lobs(conn, table):
    name = table("id number(9), c clob, b blob")
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (1, null, :b)", [None])
    cursor.execute(f"select c, b from {name}")
    assert cursor.fetchone() == (None, None)


NUMBERS_BESIDE_LOBS = ["1.5", "-123.456", "0", "12345678901234567890", "0.1", None, "7", "-0.000123"]


def whole_or_float(text):
    """A NUMBER without precision as fetched: the int of a whole value,
    else the float of its text."""
    value = decimal.Decimal(text)
    return int(value) if value == value.to_integral_value() else float(text)


@pytest.mark.parametrize("columns", ["n, c", "c, n", "n, b, d", "id, c, n, b, d"])
def test_numbers_beside_lobs(conn, table, columns):
    """A plain NUMBER beside CLOB, BLOB and DATE columns, in either order,
    over rows of several fetch blocks: every value as inserted (a NUMBER
    as the exact int of a whole value, else the float of its text)."""
    name = table("id number(9), n number, c clob, b blob, d date")
    cursor = conn.cursor()
    expected = []
    for i, number in enumerate(NUMBERS_BESIDE_LOBS, 1):
        row = {"ID": i, "N": None if number is None else whole_or_float(number), "C": f"row {i} " + "a\u00e9\u20ac" * (13 * i),
               "B": bytes([i]) + bytes(range(7 * i)), "D": datetime.datetime(2024, 3, i)}
        cursor.execute(f"insert into {name} values (:id, :n, :c, :b, :d)",
                       {"id": i, "n": None if number is None else decimal.Decimal(number), "c": row["C"],
                        "b": row["B"], "d": row["D"]})
        expected.append(row)
    cursor.arraysize = 3
    # The second run re-executes the statement the first one prepared.
    for _ in range(2):
        cursor.execute(f"select {columns} from {name} order by id")
        names = [d[0] for d in cursor.description]
        got = cursor.fetchall()
        assert got == [tuple(row[n] for n in names) for row in expected]
        assert [type(v) for row in got for v in row] == [type(row[n]) for row in expected for n in names]


# ---- procedures, REF cursors and implicit results -----------------------------------

@pytest.fixture
def procs(conn, home):
    """Stored code of the test server's runner, named per home."""
    s = home[0]
    cursor = conn.cursor()
    for sql in [
        f"create or replace procedure p_add_{s}(a in number, b in number default 10, c out number) is "
        "begin c := a + b; end;",
        f"create or replace function f_twice_{s}(x number) return number is begin return x * 2; end;",
        f"create or replace procedure p_inout_{s}(x in out number, t in out varchar2) is "
        "begin x := x + 1; t := t || '!'; end;",
        f"create or replace procedure p_cur_{s}(k in number, c out sys_refcursor) is "
        "begin open c for select level n from dual connect by level <= k; end;",
        f"create or replace function f_cur_{s} return sys_refcursor is c sys_refcursor; "
        "begin open c for select 'a' x from dual union all select 'b' from dual; return c; end;",
    ]:
        cursor.execute(sql)
    return s


def test_callproc_in_out_and_in_out(conn, procs):
    cursor = conn.cursor()
    assert cursor.callproc(f"p_add_{procs}", (5, 1, None)) == (5, 1, 6)
    assert cursor.callproc(f"p_inout_{procs}", (41, "hi")) == (42, "hi!")


class _ClearingDecimal(decimal.Decimal):
    """A Decimal whose text, read while it is bound, empties `target`."""
    target = None

    def __format__(self, spec):
        if self.target:
            self.target.clear()
            _litter()
        return decimal.Decimal.__format__(self, spec)


def test_callproc_parameters_changed_while_bound_keep_their_values(conn, procs):
    cursor = conn.cursor()
    given = [None, int("1000000000001"), None]
    given[0] = _ClearingDecimal(5)
    given[0].target = given
    assert cursor.callproc(f"p_add_{procs}", given) == (5, 1000000000001, 1000000000006)
    given = [None, "".join(["h", "i"])]
    given[0] = _ClearingDecimal(41)
    given[0].target = given
    assert cursor.callproc(f"p_inout_{procs}", given) == (42, "hi!")


def test_a_value_without_a_number_form_leaves_the_connection_usable(conn, procs):
    """NaN passed to a NUMBER parameter has no NUMBER form: the call raises
    (as python-oracledb refuses NaN for NUMBER) and the connection goes on."""
    cursor = conn.cursor()
    with pytest.raises(oracle.OperationalError, match="'NAN' is not a valid Oracle Number value"):
        cursor.callproc(f"p_add_{procs}", (float("nan"), 1, None))
    assert cursor.callproc(f"p_add_{procs}", (5, 1, None)) == (5, 1, 6)
    cursor.execute("select 7 from dual")
    assert cursor.fetchall() == [(7,)]


def test_callproc_function_result_first(conn, procs):
    assert conn.cursor().callproc(f"f_twice_{procs}", (None, 21)) == (42, 21)


def test_callproc_ref_cursor_out(conn, procs):
    cursor = conn.cursor()
    k, rows = cursor.callproc(f"p_cur_{procs}", (3, None))
    assert k == 3 and rows.fetchall() == [(1,), (2,), (3,)]
    assert [d[0] for d in rows.description] == ["N"]
    result, = cursor.callproc(f"f_cur_{procs}", (None,))
    assert list(result) == [("a",), ("b",)]
    with pytest.raises(oracle.ProgrammingError, match="the cursor does not return rows"):
        cursor.fetchall()


def test_callproc_of_a_missing_procedure(conn):
    with pytest.raises(oracle.OperationalError) as raised:
        conn.cursor().callproc("no_such_proc_anywhere", ())
    assert raised.value.error_code == "4043"


def test_ref_cursor_into_a_cursor_parameter(conn):
    cursor = conn.cursor()
    rows = conn.cursor()
    cursor.execute("begin open :c for select level n from dual connect by level <= 3 order by 1 desc; end;", [rows])
    assert rows.fetchall() == [(3,), (2,), (1,)]
    assert rows.rowcount == 3


def test_implicit_results_are_the_rows(conn):
    cursor = conn.cursor()
    cursor.execute("declare c1 sys_refcursor; begin "
                   "open c1 for select level n from dual connect by level <= 4; dbms_sql.return_result(c1); end;")
    assert cursor.fetchall() == [(1,), (2,), (3,), (4,)]
    assert cursor.description[0][0] == "N"


# LOB cells of a cursor opened in PL/SQL: short, NULL, multi-byte, and
# longer than one packet; python-oracledb reads the same rows.
LOB_CURSOR_ROWS = [
    (1, "abc", "\u00e9\u20ac", b"\x01\x02"),
    (2, None, None, None),
    (3, "a\u00e9\u20ac\U0001F600" * 9000, "n" * 40000, bytes(range(256)) * 200),
    (4, "z", None, b"\x00"),
]


def _ref_cursor_rows(cursor, kind, name, make_cursor):
    sql = f"select id, c, n, b from {name} order by id"
    if kind == "implicit":
        cursor.execute(f"declare c1 sys_refcursor; begin open c1 for {sql}; dbms_sql.return_result(c1); end;")
        return cursor
    rows = make_cursor()
    cursor.execute(f"begin open :c for {sql}; end;", [rows])
    return rows


@pytest.mark.parametrize("kind", ["ref cursor", "implicit"])
@pytest.mark.parametrize("arraysize", [1, 3, 100])
def test_lob_columns_of_a_cursor_opened_in_plsql(server, conn, table, kind, arraysize):
    """CLOB, NCLOB and BLOB columns of a REF cursor and of an implicit
    result are read whole, NULLs included, across fetch calls; python-
    oracledb reads the same rows, and the connection goes on."""
    oracledb = pytest.importorskip("oracledb")
    name = table("id number(9), c clob, n nclob, b blob")
    cursor = conn.cursor()
    for row in LOB_CURSOR_ROWS:
        cursor.execute(f"insert into {name} values (:i, :c, :n, :b)", list(row))
    conn.commit()
    cursor = conn.cursor()
    rows = _ref_cursor_rows(cursor, kind, name, conn.cursor)
    rows.arraysize = arraysize
    assert rows.fetchall() == LOB_CURSOR_ROWS
    assert [d[0] for d in rows.description] == ["ID", "C", "N", "B"]
    peer = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        theirs = peer.cursor()
        opened = _ref_cursor_rows(theirs, kind, name, peer.cursor)
        if kind == "implicit":
            opened, = theirs.getimplicitresults()
        read = [tuple(v.read() if hasattr(v, "read") else v for v in row) for row in opened.fetchall()]
        assert read == LOB_CURSOR_ROWS
    finally:
        peer.close()
    cursor.execute("select 5 from dual")
    assert cursor.fetchall() == [(5,)]


@pytest.mark.parametrize("call,message", [
    (lambda c: c.execute("select '\ud800' from dual"), "the statement text"),
    (lambda c: c.executemany("insert into t values ('\udfff')", [()]), "the statement text"),
    (lambda c: c.callproc("p\ud800", ()), "the procedure name"),
    (lambda c: c.addtypecast("C\ud800", str), "the column name"),
])
def test_text_utf8_cannot_hold_is_a_data_error(conn, call, message):
    """A lone surrogate in a statement or a name is the module's DataError,
    as in a bound value; the cursor goes on."""
    cursor = conn.cursor()
    with pytest.raises(oracle.DataError, match=f"^{message} cannot be encoded: 'utf-8' codec can't encode"):
        call(cursor)
    cursor.execute("select 5 from dual")
    assert cursor.fetchall() == [(5,)]


# ---- type casts ---------------------------------------------------------------------

@pytest.fixture
def casts(conn, table):
    name = table("n number(9), f number(10,2), s varchar2(10), d date")
    conn.cursor().execute(f"insert into {name} values (42, 12.5, '7', date '2024-05-06')")
    return name


def test_type_cast_by_database_type(conn, casts):
    cursor = conn.cursor()
    cursor.addtypecast(oracle.NUMBER, str)
    cursor.execute(f"select n, f, s from {casts}")
    assert cursor.fetchone() == ("42", "12.5", "7")
    cursor.cleartypecast()
    cursor.execute(f"select n, f, s from {casts}")
    assert cursor.fetchone() == (42, 12.5, "7")


def test_type_cast_by_column_and_by_description(conn, casts):
    cursor = conn.cursor()
    cursor.addtypecast("F", str)
    cursor.execute(f"select n, f from {casts}")
    assert cursor.fetchone() == (42, "12.5")
    # A description object stands for its column's type code.
    cursor.addtypecast(cursor.description[0], float)
    cursor.execute(f"select n, f from {casts}")
    assert cursor.fetchone() == (42.0, "12.5")
    cursor.addtypecast({"S": int})
    cursor.execute(f"select s from {casts}")
    assert cursor.fetchone() == (7,)


def test_type_cast_to_text_of_a_length(conn, casts):
    cursor = conn.cursor()
    cursor.addtypecast(oracle.DATETIME, 30)
    cursor.execute(f"select d from {casts}")
    assert isinstance(cursor.fetchone()[0], str)
    # The cast changes what the description says of the column's form, not
    # its database type.
    assert cursor.description[0].display_size == 30
    assert cursor.description[0].type_code in oracle.DATETIME


def test_a_cast_between_two_runs_of_one_query(conn, casts):
    """The same query text run again takes the casts added in between, the
    cursor's and the connection's."""
    cursor = conn.cursor()
    sql = f"select n from {casts}"
    cursor.execute(sql)
    assert cursor.fetchone() == (42,)
    cursor.addtypecast("N", str)
    cursor.execute(sql)
    assert cursor.fetchone() == ("42",)
    cursor.cleartypecast()
    cursor.execute(sql)
    assert cursor.fetchone() == (42,)
    conn.addtypecast(oracle.NUMBER, float)
    cursor.execute(sql)
    assert cursor.fetchone() == (42.0,) and isinstance(cursor.fetchall(), list)
    conn.cleartypecast()
    cursor.execute(sql)
    assert cursor.fetchone() == (42,)


def test_a_query_run_again_with_other_values(conn, table):
    name = filled(conn, table, 5)
    cursor = conn.cursor()
    for low, ids in ((2, [3, 4, 5]), (4, [5]), (9, []), (0, [1, 2, 3, 4, 5])):
        cursor.execute(f"select id from {name} where id > :low order by id", [low])
        assert [r[0] for r in cursor.fetchall()] == ids and cursor.rowcount == len(ids)
    # Another kind of value for the same parameter.
    cursor.execute(f"select id from {name} where id > :low order by id", ["3"])
    assert cursor.fetchall() == [(4,), (5,)]


def test_a_query_run_again_as_its_result_grows_and_shrinks(conn):
    # The same text and parameter shape each time: every run reads its own
    # rows, whatever the runs before it read.
    cursor = conn.cursor()
    sql = "select n, 'v' || n from (select level n from dual connect by level <= 200) where n <= :n order by n"
    for n in (1, 1, 3, 2, 120, 0, 0, 30, 1):
        cursor.execute(sql, [n])
        assert cursor.fetchall() == [(i, f"v{i}") for i in range(1, n + 1)] and cursor.rowcount == n


def test_cursor_casts_come_before_the_connections(conn, casts):
    conn.addtypecast(oracle.NUMBER, str)
    cursor = conn.cursor()
    cursor.execute(f"select n from {casts}")
    assert cursor.fetchone() == ("42",)
    cursor.addtypecast("N", float)
    cursor.execute(f"select n, f from {casts}")
    assert cursor.fetchone() == (42.0, "12.5")
    conn.cleartypecast()
    other = conn.cursor()
    other.execute(f"select n from {casts}")
    assert other.fetchone() == (42,)


def test_a_failed_number_cast_leaves_the_cursor_usable(conn):
    """A fetched value that no NUMBER can hold fails the fetch; the cursor
    then runs its next query (this crashed on the record's slots)."""
    conn.addtypecast("X", decimal.Decimal)
    conn.addtypecast(oracle.NUMBER, decimal.Decimal)
    cursor = conn.cursor()
    for _ in range(2):
        with pytest.raises(oracle.Error, match="is not a valid Oracle Number value"):
            cursor.execute("select to_binary_double('1.7976931348623157e308') x from dual")
            cursor.fetchall()
        cursor.execute("select 1 from dual")
        assert cursor.fetchall() == [(decimal.Decimal(1),)]


@pytest.mark.parametrize("args,error,message", [
    ((), oracle.ProgrammingError, "incorrect number of arguments"),
    ((oracle.NUMBER, [1]), oracle.ProgrammingError, "invalid python type"),
    ((99999, str), oracle.ProgrammingError, "invalid database type"),
    ((1.5, str), oracle.ProgrammingError, "incorrect argument type"),
])
def test_type_cast_argument_errors(conn, args, error, message):
    with pytest.raises(error, match=message):
        conn.cursor().addtypecast(*args)


# ---- transactions seen from a second connection ---------------------------------------

def count_from(other, name):
    cursor = other.cursor()
    cursor.execute(f"select count(*) from {name}")
    return cursor.fetchone()[0]


def test_autocommit_work_is_seen_at_once(server, home, conn, table):
    name = table("id number(9)")
    other = connect(server, home)
    conn.cursor().execute(f"insert into {name} values (1)")
    assert count_from(other, name) == 1
    conn.cursor().executemany(f"insert into {name} values (:i)", [(2,), (3,)])
    assert count_from(other, name) == 3
    other.close()


def test_commit_and_rollback_of_explicit_work(server, home, conn, table):
    name = table("id number(9)")
    other = connect(server, home)
    conn.autocommit = False
    cursor = conn.cursor()
    cursor.execute(f"insert into {name} values (1)")
    assert count_from(other, name) == 0
    # Our own session sees its work before the commit.
    assert count_from(conn, name) == 1
    conn.commit()
    assert count_from(other, name) == 1
    cursor.executemany(f"insert into {name} values (:i)", [(2,), (3,)])
    conn.rollback()
    assert count_from(conn, name) == 1 and count_from(other, name) == 1
    cursor.execute(f"update {name} set id = 5")
    # Switching autocommit back on commits what is pending.
    conn.autocommit = True
    cursor.execute(f"select id from {name}")
    assert cursor.fetchall() == [(5,)]
    other.cursor().execute(f"select id from {name}")
    assert count_from(other, name) == 1
    other.close()


# A failed statement that reached the server: what it did stays in the
# session's transaction until rollback removes it.  (statement, rows of
# executemany or None for execute); {t} has a primary key on id.
FAILED_WORK = [
    ("insert into {t} values (:i)", [(1,), (2,), (2,), (4,)]),
    ("insert into {t} select level from dual connect by level <= 3 union all select 1 from dual", None),
    ("update {t} set id = 1", None),
]


@pytest.mark.parametrize("autocommit", [True, False])
@pytest.mark.parametrize("sql, rows", FAILED_WORK)
def test_rollback_after_a_failed_statement_removes_its_rows(oracledb, server, home, conn, table, sql, rows,
                                                            autocommit):
    """After a failed statement (an array insert whose third row breaks the
    key, a statement failing part way), rollback removes whatever the
    server kept and the next commit makes none of it permanent; another
    client (python-oracledb) sees only the rows committed before and the
    row committed after."""
    name = table("id number(9) primary key")
    peer = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:i)", [(10,), (11,)])
    conn.commit()
    conn.autocommit = autocommit
    with pytest.raises(oracle.OperationalError) as raised:
        if rows is None:
            cursor.execute(sql.format(t=name))
        else:
            cursor.executemany(sql.format(t=name), rows)
    assert raised.value.error_code == "1"
    conn.rollback()
    cursor.execute(f"insert into {name} values (20)")
    conn.commit()
    seen = peer.cursor()
    seen.execute(f"select id from {name} order by id")
    assert seen.fetchall() == [(10,), (11,), (20,)]
    peer.close()


def test_closing_with_pending_work_rolls_it_back(server, home, table):
    first = connect(server, home, Autocommit=False)
    name = table("id number(9)")
    first.cursor().execute(f"insert into {name} values (1)")
    first.close()
    other = connect(server, home)
    assert count_from(other, name) == 0
    other.close()


# ---- the cursor beside its connection -------------------------------------------

def test_cursor_of_a_closed_connection(server, home):
    conn = connect(server, home)
    cursor = conn.cursor()
    cursor.execute("select level from dual connect by level <= 3")
    cursor.fetchone()
    conn.close()
    assert cursor.connection is conn
    assert "CLOSED" in repr(cursor) and cursor.rowcount == -1
    for call in (cursor.fetchone, cursor.fetchall, lambda: cursor.execute("select 1 from dual"),
                 lambda: cursor.callproc("p"), lambda: cursor.scroll(0), lambda: list(cursor),
                 lambda: cursor.setinputsizes(5), cursor.close):
        with pytest.raises(oracle.InterfaceError, match="connection is closed"):
            call()


def test_cursor_keeps_its_connection_object_alive(server, home):
    conn = connect(server, home)
    cursor = conn.cursor()
    del conn
    gc.collect()
    cursor.execute("select 7 from dual")
    assert cursor.fetchall() == [(7,)]
    assert cursor.connection.cursor().execute("select 8 from dual").fetchone() == (8,)
    cursor.connection.close()
    with pytest.raises(oracle.InterfaceError, match="connection is closed"):
        cursor.execute("select 1 from dual")


def test_cursors_and_connections_are_freed(server, home):
    """Cursors dropped without close give back their hold on the connection
    object; connections dropped with cursors open log off (the server sees
    each session end)."""
    conn = connect(server, home)
    base = sys.getrefcount(conn)
    for _ in range(5):
        c = conn.cursor()
        c.execute("select level from dual connect by level <= 10")
        c.fetchmany(2)
        assert sys.getrefcount(conn) == base + 1
        del c
    assert sys.getrefcount(conn) == base
    conn.close()

    seen = {e["conn"] for e in server.events()}
    for _ in range(5):
        conn = connect(server, home)
        c = conn.cursor()
        c.execute("select 1 from dual")
        del conn, c
    sessions = {e["conn"] for e in server.events()} - seen
    assert len(sessions) == 5
    for cid in sessions:
        assert server.wait_for(lambda e, cid=cid: e["conn"] == cid and e["event"] == "closed"), cid


# ---- values that cannot be converted ------------------------------------------------

@pytest.mark.parametrize("by_connection", [False, True])
def test_a_value_that_fails_to_convert_raises_and_is_not_skipped(conn, table, by_connection):
    """Text cast to int: the row whose text is no number raises, every time
    it is fetched, and the rows after it stay; nothing becomes 0 or is
    dropped, and iteration ends with the error, not as a short result."""
    name = table("id number(9), s varchar2(10)")
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:i, :s)", [(1, "10"), (2, "x"), (3, "30")])
    (conn if by_connection else cursor).addtypecast("S", int)
    cursor.execute(f"select id, s from {name} order by id")
    assert cursor.fetchone() == (1, 10)
    for fetch in (cursor.fetchone, cursor.fetchall, lambda: cursor.fetchmany(2), cursor.next,
                  lambda: next(cursor)):
        with pytest.raises(oracle.OperationalError):
            fetch()
        assert cursor.rownumber == 1
    cursor.scroll(1)
    assert cursor.fetchall() == [(3, 30)]
    cursor.scroll(0, "absolute")
    got = []
    with pytest.raises(oracle.OperationalError):
        for row in cursor:
            got.append(row)
    assert got == [(1, 10)]


def test_long_text_through_plsql(conn, home):
    """A str of 32767 bytes (PL/SQL's longest VARCHAR2) goes in and comes
    back out of a procedure whole."""
    cursor = conn.cursor()
    cursor.execute(f"create or replace procedure p_echo_{home[0]}(x in varchar2, y out varchar2) is "
                   "begin y := x; end;")
    big = "é" * 16383 + "x"
    assert len(big.encode()) == 32767
    assert cursor.callproc(f"p_echo_{home[0]}", (big, None)) == (big, big)


@pytest.mark.parametrize("use_unicode", [False, True])
def test_zero_characters_in_every_text_form(server, home, use_unicode):
    """Zero characters stay inside the text in VARCHAR2, NVARCHAR2 and CLOB,
    read as UTF-8 or, with UseUnicode, as UTF-16."""
    conn = connect(server, home, UseUnicode=use_unicode)
    cursor = conn.cursor()
    name = f"zero_{home[0]}_{int(use_unicode)}"
    try:
        cursor.execute(f"drop table {name}")
    except oracle.DatabaseError:
        pass
    cursor.execute(f"create table {name} (v varchar2(40), n nvarchar2(40), c clob)")
    for text in ("a\x00b\x00", "\x00", "x\x00\x00y 𝄞"):
        cursor.execute(f"delete from {name}")
        cursor.execute(f"insert into {name} values (:v, :n, :c)", [text, text, text])
        cursor.execute(f"select v, n, c from {name}")
        assert cursor.fetchone() == (text, text, text)
    cursor.execute(f"drop table {name}")
    conn.close()


def test_text_of_every_length_with_wide_characters_anywhere(conn, table):
    """VARCHAR2(40) text of every length, all ASCII or with one character
    of two, three or four UTF-8 bytes at the start, the end, and either
    side of each 8-byte step, comes back as it went in."""
    texts = ["a" * n for n in range(1, 41)]
    for n in (2, 7, 8, 9, 15, 16, 17, 24, 33):
        for at in sorted({0, n - 1, 7, 8, 15, 16}):
            for wide in "é€𝄞":
                text = "a" * at + wide + "a" * (n - at - 1)
                if at < n and len(text.encode()) <= 40:
                    texts.append(text)
    name = table("id number(9), v varchar2(40)")
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:i, :v)", list(enumerate(texts)))
    cursor.execute(f"select v from {name} order by id")
    assert [row[0] for row in cursor.fetchall()] == texts


# ---- description of every type ---------------------------------------------------------

# (column type, DB type object that lists its code, display_size, precision, scale)
DESCRIBED = [
    ("varchar2(17)", oracle.STRING, 17, None, None),
    ("char(3)", oracle.STRING, 3, None, None),
    ("nvarchar2(9)", oracle.STRING, 9, None, None),
    ("number(9)", oracle.NUMBER, None, None, None),
    ("number(12,3)", oracle.NUMBER, None, None, None),
    ("number", oracle.NUMBER, None, None, None),
    ("binary_double", oracle.NUMBER, None, None, None),
    ("date", oracle.DATETIME, None, None, None),
    ("timestamp(3)", oracle.DATETIME, None, None, None),
    ("raw(8)", oracle.BINARY, None, None, None),
    ("clob", oracle.STRING, None, None, None),
    ("blob", oracle.BINARY, None, None, None),
]


def test_description_of_every_type(conn, table):
    name = table(", ".join(f"c{i} {column}" for i, (column, *_) in enumerate(DESCRIBED)))
    cursor = conn.cursor()
    cursor.execute(f"select * from {name}")
    assert len(cursor.description) == len(DESCRIBED)
    for item, (column, family, display, precision, scale) in zip(cursor.description, DESCRIBED):
        assert item.type_code in family, column
        assert (item.display_size, item.precision, item.scale) == (display, precision, scale), column
        assert item.null_ok is True and isinstance(item.internal_size, int), column


# ---- memory over a large result ------------------------------------------------------------

def resident_kib():
    """Resident memory after the C library gave its free pages back (freed
    memory amid live blocks otherwise stays resident)."""
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def test_a_large_result_leaves_no_memory_behind(server):
    """400,000 rows (NUMBER, VARCHAR2, DATE) iterated: while the result is
    open it holds them all (fetch-all); once the cursor moves on to another
    statement their memory is given back: what stays is a small part of
    what the rows took."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer's allocator holds freed memory in quarantine")
    conn = connect(server, "direct")
    cursor = conn.cursor()
    sql = ("select level id, 'row ' || level name, date '2024-01-01' + mod(level, 1000) d "
           "from dual connect by level <= 400000")
    cursor.execute("select 1 from dual")
    before = resident_kib()
    count = 0
    last = None
    for last in cursor.execute(sql):
        count += 1
    assert count == 400000 and last == (400000, "row 400000", datetime.datetime(2024, 1, 1))
    held = resident_kib()
    cursor.execute("select 1 from dual")
    after = resident_kib()
    assert held - before > 40 * 1024, (before, held, after)
    assert after - before < (held - before) // 4, (before, held, after)
    cursor.close()
    conn.close()


@pytest.mark.parametrize("name", ["v", "NlsDateLanguage", "NlsNumericCharacters", "a" * 30])
def test_a_bind_name_of_any_length_binds(conn, name):
    """Names past the 15 characters a string keeps in place (a block's
    placeholder, as the session facts' block at the logon has them) bind
    as short ones do."""
    cursor = conn.cursor()
    cursor.execute(f"select :{name} from dual", {name: "x"})
    assert cursor.fetchall() == [("x",)]
    cursor.execute(f"begin :{name} := 'y'; end;", {name: "x" * 10})

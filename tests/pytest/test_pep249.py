"""PEP 249, the Python database interface, read clause by clause
and checked against the module and the TNS test server, in direct mode.
Where the module keeps its own behaviour on purpose (listed in the README)
the PEP's expectation is written as it reads and marked as an expected
failure, so the list of differences stays true."""

import datetime
import os

import pytest

import oracle
from harness import ServerProcess

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=USERS) as started:
        yield started


def connect(server, **extra):
    return oracle.connect(Direct=True, DSN=f"{server.host}:{server.port}/test", UserName="scott",
                          Password="tiger", **extra)


@pytest.fixture
def con(server):
    c = connect(server)
    yield c
    try:
        c.close()
    except oracle.Error:
        pass


@pytest.fixture
def booze(con, request):
    """The PEP's own example table of beers, one per test."""
    name = "pep_" + request.node.originalname[5:20]
    cur = con.cursor()
    try:
        cur.execute(f"drop table {name}")
    except oracle.Error:
        pass
    cur.execute(f"create table {name} (name varchar2(20))")
    yield name
    cur.execute(f"drop table {name}")


# ---- Module Interface ----------------------------------------------------

def test_connect_returns_a_connection(server):
    con = connect(server)
    assert hasattr(con, "cursor") and hasattr(con, "commit")
    con.close()


def test_globals():
    # "apilevel: String constant stating the supported DB API level."
    assert oracle.apilevel == "2.0"
    # "threadsafety: Integer constant stating the level of thread safety"
    assert oracle.threadsafety in (0, 1, 2, 3)
    # "paramstyle: String constant stating the type of parameter marker
    # formatting expected by the interface."
    assert oracle.paramstyle in ("qmark", "numeric", "named", "format", "pyformat")


def test_exception_hierarchy():
    # "The DB API 2.0 defines the following exception inheritance layout"
    assert issubclass(oracle.Warning, Exception)
    assert issubclass(oracle.Error, Exception)
    assert issubclass(oracle.InterfaceError, oracle.Error)
    assert issubclass(oracle.DatabaseError, oracle.Error)
    for name in ("DataError", "OperationalError", "IntegrityError", "InternalError", "ProgrammingError",
                 "NotSupportedError"):
        assert issubclass(getattr(oracle, name), oracle.DatabaseError), name


def test_exceptions_as_connection_attributes(con):
    # Optional extension: "Connection.Error, Connection.ProgrammingError, etc."
    for name in ("Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
                 "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError"):
        assert getattr(con, name) is getattr(oracle, name)


# ---- Connection Objects ---------------------------------------------------

def test_close_makes_the_connection_unusable(server):
    # "The connection will be unusable from this point forward; an Error
    # (or subclass) exception will be raised if any operation is attempted"
    con = connect(server)
    con.close()
    for call in (con.commit, con.rollback, con.cursor, con.close):
        with pytest.raises(oracle.Error):
            call()


def test_close_without_commit_rolls_back(server, booze):
    # "Closing a connection without committing the changes first will cause
    # an implicit rollback to be performed."
    first = connect(server, Autocommit=False)
    first.cursor().execute(f"insert into {booze} values ('Victoria Bitter')")
    first.close()
    other = connect(server)
    cur = other.cursor()
    cur.execute(f"select count(*) from {booze}")
    assert cur.fetchone()[0] == 0
    other.close()


def test_commit_and_rollback(server, con, booze):
    con.autocommit = False
    cur = con.cursor()
    cur.execute(f"insert into {booze} values ('Cooper''s')")
    con.rollback()
    cur.execute(f"select count(*) from {booze}")
    assert cur.fetchone()[0] == 0
    cur.execute(f"insert into {booze} values ('Cooper''s')")
    con.commit()
    other = connect(server)
    seen = other.cursor()
    seen.execute(f"select name from {booze}")
    assert seen.fetchall() == [("Cooper's",)]
    other.close()


@pytest.mark.xfail(strict=True, raises=AssertionError, reason="autocommit is on when a connection opens (README)")
def test_autocommit_is_initially_off(con):
    # "Note that if the database supports an auto-commit feature, this must
    # be initially off."
    assert con.autocommit is False


def test_cursor_method(con):
    cur = con.cursor()
    assert hasattr(cur, "execute") and hasattr(cur, "fetchone")


# ---- Cursor Objects -----------------------------------------------------------

def test_description(con, booze):
    cur = con.cursor()
    # "This attribute will be None for operations that do not return rows
    # or if the cursor has not had an operation invoked via the .execute*()
    # method yet."
    assert cur.description is None
    cur.execute(f"insert into {booze} values ('x')")
    assert cur.description is None
    cur.execute(f"select name from {booze}")
    # "This read-only attribute is a sequence of 7-item sequences."
    assert len(cur.description) == 1 and len(cur.description[0]) == 7
    assert cur.description[0][0] == "NAME"


@pytest.mark.xfail(strict=True, raises=AssertionError,
                   reason="type objects compare by identity; test with `in` (README)")
def test_type_code_equals_its_type_object(con, booze):
    # "The type_code must compare equal to one of Type Objects defined
    # below."
    cur = con.cursor()
    cur.execute(f"select name from {booze}")
    assert cur.description[0][1] == oracle.STRING


def test_type_code_is_in_its_type_object(con, booze):
    cur = con.cursor()
    cur.execute(f"select name from {booze}")
    assert cur.description[0][1] in oracle.STRING


def test_rowcount(con, booze):
    cur = con.cursor()
    # "The attribute is -1 in case no .execute*() has been performed on the
    # cursor"
    assert cur.rowcount == -1
    cur.execute(f"insert into {booze} values ('a')")
    assert cur.rowcount == 1
    cur.executemany(f"insert into {booze} values (:n)", [("b",), ("c",)])
    assert cur.rowcount == 2
    cur.execute(f"select * from {booze}")
    assert cur.rowcount in (-1, 3)


def test_cursor_close(con):
    # "The cursor will be unusable from this point forward; an Error (or
    # subclass) exception will be raised if any operation is attempted"
    cur = con.cursor()
    cur.close()
    for call in (lambda: cur.execute("select 1 from dual"), cur.fetchone, cur.close):
        with pytest.raises(oracle.Error):
            call()


def test_execute_with_parameters(con, booze):
    # "Parameters may be provided as sequence or mapping"
    cur = con.cursor()
    cur.execute(f"insert into {booze} values (:beer)", ("Victoria Bitter",))
    cur.execute(f"insert into {booze} values (:beer)", {"beer": "Cooper's"})
    cur.execute(f"select name from {booze} order by name")
    assert cur.fetchall() == [("Cooper's",), ("Victoria Bitter",)]


def test_executemany(con, booze):
    cur = con.cursor()
    cur.executemany(f"insert into {booze} values (:beer)", [("a",), ("b",), ("c",)])
    cur.execute(f"select count(*) from {booze}")
    assert cur.fetchone() == (3,)


def test_fetchone(con, booze):
    cur = con.cursor()
    # "An Error (or subclass) exception is raised if the previous call to
    # .execute*() did not produce any result set or no call was issued yet."
    with pytest.raises(oracle.Error):
        cur.fetchone()
    cur.execute(f"insert into {booze} values ('a')")
    with pytest.raises(oracle.Error):
        cur.fetchone()
    cur.execute(f"select name from {booze}")
    assert cur.fetchone() == ("a",)
    # "returning a single sequence, or None when no more data is available"
    assert cur.fetchone() is None


def test_fetchmany(con, booze):
    cur = con.cursor()
    cur.executemany(f"insert into {booze} values (:n)", [(str(i),) for i in range(6)])
    cur.execute(f"select name from {booze} order by name")
    # "The number of rows to fetch per call is specified by the parameter.
    # If it is not given, the cursor's arraysize determines the number"
    assert cur.arraysize == 1
    assert len(cur.fetchmany()) == 1
    assert len(cur.fetchmany(2)) == 2
    cur.arraysize = 2
    assert len(cur.fetchmany()) == 2
    assert len(cur.fetchmany(5)) == 1
    # "An empty sequence is returned when no more rows are available."
    assert cur.fetchmany() == []


def test_fetchall(con, booze):
    cur = con.cursor()
    cur.executemany(f"insert into {booze} values (:n)", [("x",), ("y",)])
    cur.execute(f"select name from {booze} order by name")
    cur.fetchone()
    # "Fetch all (remaining) rows of a query result"
    assert cur.fetchall() == [("y",)]
    assert cur.fetchall() == []


def test_setinputsizes_and_setoutputsize(con, booze):
    # "Implementations are free to have this method do nothing"
    cur = con.cursor()
    cur.setinputsizes(20)
    cur.execute(f"insert into {booze} values (:n)", ["z"])
    cur.setoutputsize(100)
    cur.setoutputsize(100, 0)


# ---- Type Objects and Constructors ----------------------------------------------------

def test_constructors():
    assert oracle.Date(2024, 2, 29) == datetime.date(2024, 2, 29)
    assert oracle.Time(13, 45, 7) == datetime.time(13, 45, 7)
    assert oracle.Timestamp(2024, 2, 29, 13, 45, 7) == datetime.datetime(2024, 2, 29, 13, 45, 7)
    ticks = 86400 * 365
    assert oracle.DateFromTicks(ticks) == datetime.date.fromtimestamp(ticks)
    assert oracle.TimeFromTicks(ticks) == datetime.datetime.fromtimestamp(ticks).time()
    assert oracle.TimestampFromTicks(ticks) == datetime.datetime.fromtimestamp(ticks)
    assert bytes(oracle.Binary(b"\x00\x01")) == b"\x00\x01"


def test_type_objects_exist():
    for name in ("STRING", "BINARY", "NUMBER", "DATETIME", "ROWID"):
        assert hasattr(oracle, name)


def test_values_made_by_constructors_bind(con):
    cur = con.cursor()
    cur.execute("create table pep_ctor (d date, b raw(10))")
    try:
        cur.execute("insert into pep_ctor values (:d, :b)",
                    [oracle.Timestamp(2024, 2, 29, 13, 45, 7), oracle.Binary(b"\x01\x02")])
        cur.execute("select d, b from pep_ctor")
        assert cur.fetchone() == (datetime.datetime(2024, 2, 29, 13, 45, 7), b"\x01\x02")
    finally:
        cur.execute("drop table pep_ctor")


# ---- Exceptions for server errors ---------------------------------------------------------

@pytest.mark.xfail(strict=True, raises=oracle.OperationalError, reason="server errors raise OraOperationalError (README)")
def test_missing_table_is_a_programming_error(con):
    # "ProgrammingError: ... table not found or already exists, syntax
    # error in the SQL statement"
    with pytest.raises(oracle.ProgrammingError):
        con.cursor().execute("select * from no_such_table_at_all")


@pytest.mark.xfail(strict=True, raises=oracle.OperationalError, reason="server errors raise OraOperationalError (README)")
def test_unique_violation_is_an_integrity_error(con):
    # "IntegrityError: ... when the relational integrity of the database is
    # affected"
    cur = con.cursor()
    cur.execute("create table pep_unique (id number primary key)")
    try:
        cur.execute("insert into pep_unique values (1)")
        with pytest.raises(oracle.IntegrityError):
            cur.execute("insert into pep_unique values (1)")
    finally:
        cur.execute("drop table pep_unique")


def test_server_errors_are_database_errors(con):
    with pytest.raises(oracle.DatabaseError):
        con.cursor().execute("select * from no_such_table_at_all")


# ---- Optional DB API Extensions --------------------------------------------------------------

def test_rownumber_connection_scroll_next_iter_lastrowid(con, booze):
    cur = con.cursor()
    # "Cursor.connection: ... returns a reference to the Connection object"
    assert cur.connection is con
    cur.executemany(f"insert into {booze} values (:n)", [("a",), ("b",), ("c",)])
    cur.execute(f"select name from {booze} order by name")
    # "Cursor.rownumber: ... the current 0-based index of the cursor in the
    # result set"
    assert cur.rownumber == 0
    assert cur.next() == ("a",)
    assert cur.rownumber == 1
    # "Cursor.scroll(value [, mode='relative'])"
    cur.scroll(1)
    assert cur.fetchone() == ("c",)
    cur.scroll(0, mode="absolute")
    # "Cursor.__iter__(): Return self to make cursors compatible to the
    # iteration protocol"
    assert iter(cur) is cur and [r[0] for r in cur] == ["a", "b", "c"]
    # "IndexError should be raised in case a scroll operation would leave
    # the result set."
    with pytest.raises(IndexError):
        cur.scroll(10, mode="absolute")
    # "Cursor.lastrowid ... None if the operation did not set a rowid"
    assert cur.lastrowid is None


@pytest.mark.xfail(strict=True, raises=oracle.OperationalError,
                   reason="a function's result comes first among callproc's values (README)")
def test_callproc_returns_a_copy_of_its_input(con):
    # "The result of the call is returned as modified copy of the input
    # sequence."
    cur = con.cursor()
    cur.execute("create or replace function pep_twice(x number) return number is begin return x * 2; end;")
    assert len(cur.callproc("pep_twice", (21,))) == 1


def test_callproc_of_a_procedure(con):
    cur = con.cursor()
    cur.execute("create or replace procedure pep_add(a in number, b in out number) is begin b := a + b; end;")
    assert cur.callproc("pep_add", (1, 2)) == (1, 3)

"""What a cursor reports once a call is over, in direct mode and through
the stand-in client library: a RETURNING ... INTO whose Python targets are
too small for the returned values still succeeds (execute hands no OUT
value back), a failed execute leaves no result to fetch and a row count of
what the failed call did (in the client library's 7.3 call style too),
and a PL/SQL block counts one row per execution whichever count the
server sends for it."""

import json
import os
import subprocess
import sys

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=600, users=[SCOTT]) as started:
        yield started


@pytest.fixture
def conn(server, home):
    c = oracle.connect(**keys(server, home))
    yield c
    try:
        c.close()
    except oracle.Error:
        pass


def count_rows(conn, name):
    cursor = conn.cursor()
    cursor.execute(f"select count(*) from {name}")
    (count,), = cursor.fetchall()
    cursor.close()
    return int(count)


# The values the statement returns are longer than the targets' Python
# values (None, a short str) or as long.
RETURNING_TARGETS = [
    {"ri": None, "rv": None},
    {"ri": None, "rv": "x"},
    {"ri": 0, "rv": "abcdefghijklmnopqrstu"},
]


@pytest.mark.parametrize("autocommit", [True, False])
@pytest.mark.parametrize("targets", RETURNING_TARGETS, ids=["none", "short", "long"])
def test_returning_into_small_targets_succeeds_once(conn, table, targets, autocommit):
    name = table("id number, v varchar2(20)")
    conn.autocommit = autocommit
    cursor = conn.cursor()
    params = dict(targets, i=7, v="abcdefghij")
    cursor.execute(f"insert into {name} values (:i, :v) returning id, v into :ri, :rv", params)
    assert cursor.rowcount == 1
    # The Python values bound as targets stay as they were.
    assert {k: params[k] for k in targets} == targets
    # The session goes on, and the row is in once.
    assert count_rows(conn, name) == 1
    if autocommit:
        conn.rollback()
    else:
        conn.commit()
    assert count_rows(conn, name) == 1


def after_query(conn, name):
    """A cursor that has just read a query of three rows."""
    cursor = conn.cursor()
    cursor.executemany(f"insert into {name} values (:i)", [(1,), (2,), (3,)])
    cursor.execute(f"select id from {name}")
    assert cursor.rowcount == 3 and cursor.description is not None
    return cursor


# A failed call after a query, and the row count of what it did.
FAILED_CALLS = [
    ("unknown column", lambda c, n: c.execute(f"select nosuch from {n}"), 0),
    ("unknown table", lambda c, n: c.execute("select id from nosuch_table"), 0),
    ("a value that cannot bind", lambda c, n: c.execute(f"select id from {n} where id = :x", {"x": object()}), 0),
    ("a value that is no parameter set", lambda c, n: c.executemany(f"insert into {n} values (:i)", [(4,), 5]), 0),
    ("a failing row of a batch", lambda c, n: c.executemany(f"insert into {n} values (:i)", [(4,), (5,), (100,)]), 2),
    ("a failing DML", lambda c, n: c.execute(f"insert into {n} values ('x')"), 0),
]


@pytest.mark.parametrize("what, call, done", FAILED_CALLS, ids=[row[0] for row in FAILED_CALLS])
def test_a_failed_execute_leaves_no_result(conn, table, what, call, done):
    name = table("id number(2)")
    cursor = after_query(conn, name)
    cursor.fetchmany(2)
    with pytest.raises(oracle.Error):
        call(cursor, name)
    assert (cursor.rowcount, cursor.rownumber) == (done, 0)
    assert cursor.description is None
    for fetch in (cursor.fetchall, cursor.fetchone, lambda: cursor.fetchmany(2), lambda: next(cursor)):
        with pytest.raises(oracle.ProgrammingError, match="the cursor does not return rows"):
            fetch()
    # The next statement starts afresh.
    cursor.execute(f"select id from {name} order by id")
    rows = cursor.fetchall()
    assert rows == [(i,) for i in range(1, 4 + done)] and cursor.rowcount == len(rows)


# The connection styles of the failed-run counts: (home, service); a
# server of release 7.3 has the client library run statements in the 7.3
# call style.
STYLES = [("direct", "test"), ("client", "test"), ("client", "test.v734")]
STYLE_IDS = [f"{home}-{service}" for home, service in STYLES]

# A statement run once with rows that succeed, then again on the same
# cursor with rows of which one fails: (id, call, statement, good rows,
# failing rows, the ORA number, the rows done before the failing one).
# Text that is no number fails with ORA-01722, text too long for v with
# ORA-12899.
NUMBER_ROWS = [("2",), ("3",), ("4",), ("5",), ("6",)]
TEXT_ROWS = [("b",), ("c",), ("d",), ("e",), ("f",)]
FAILED_RUNS = [
    ("execute-update-01722", "execute", "update {t} set id = :v where id = 1", [("1",)], [("abc",)], 1722, 0),
    ("execute-insert-12899", "execute", "insert into {t} (v) values (:v)", [("b",)], [("toolong",)], 12899, 0),
    ("many-first-01722", "executemany", "insert into {t} (id) values (:v)", NUMBER_ROWS,
     [("abc",)] + NUMBER_ROWS[1:], 1722, 0),
    ("many-middle-01722", "executemany", "insert into {t} (id) values (:v)", NUMBER_ROWS,
     NUMBER_ROWS[:2] + [("abc",)] + NUMBER_ROWS[3:], 1722, 2),
    ("many-first-12899", "executemany", "insert into {t} (v) values (:v)", TEXT_ROWS,
     [("toolong",)] + TEXT_ROWS[1:], 12899, 0),
    ("many-middle-12899", "executemany", "insert into {t} (v) values (:v)", TEXT_ROWS,
     TEXT_ROWS[:2] + [("toolong",)] + TEXT_ROWS[3:], 12899, 2),
]


@pytest.mark.parametrize("home, service", STYLES, ids=STYLE_IDS)
@pytest.mark.parametrize("what, call, sql, good, bad, code, done", FAILED_RUNS, ids=[row[0] for row in FAILED_RUNS])
def test_a_failed_run_counts_the_rows_done_before_the_failing_row(server, home, service, what, call, sql, good, bad,
                                                                    code, done):
    """The count of a failed run is its own, whatever the run before it on
    the same statement counted.  Each case runs in a child process
    (failed_count_child.py) under a time-out."""
    if home == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    style = "7" if service.endswith("v734") else "8"
    case = {"table": f"frc_{what.replace('-', '_')}_{home[0]}{style}", "call": call, "sql": sql, "good": good,
            "bad": bad}
    ran = subprocess.run([sys.executable, os.path.join(HERE, "failed_count_child.py"), home, service, server.host,
                          str(server.port), json.dumps(case)], capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, (ran.returncode, ran.stdout[-2000:], ran.stderr[-4000:])
    got = json.loads(ran.stdout.strip().splitlines()[-1])
    inserts = sql.startswith("insert")
    assert (got["good"], got["good_rows"]) == (len(good), 1 + (len(good) if inserts else 0)), got
    assert got["error"] is not None and f"ORA-{code:05d}" in got["error"], got
    # The rows done before the failing one are in the table (the
    # transaction's, until the rollback), and the count says so.
    assert got["bad"] == done, got
    assert got["bad_rows"] - got["good_rows"] == (done if inserts else 0), got


@pytest.mark.parametrize("words", ["", ".blockrows-0"], ids=["one", "zero"])
def test_a_plsql_block_counts_one_row_per_execution(server, home, table, words):
    conn = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/test{words}"))
    try:
        name = table("id number")
        cursor = conn.cursor()
        cursor.execute("begin null; end;")
        assert cursor.rowcount == 1
        cursor.execute(f"begin insert into {name} values (:i); end;", {"i": 1})
        assert cursor.rowcount == 1
        cursor.executemany(f"begin insert into {name} values (:i); end;", [(2,), (3,), (4,)])
        assert cursor.rowcount == 3
        assert count_rows(conn, name) == 4
    finally:
        conn.close()


@pytest.mark.parametrize("words", ["", ".blockrows-0"], ids=["one", "zero"])
def test_oracledb_runs_plsql_blocks_under_either_row_count(oracledb, server, words):
    """python-oracledb, written apart from this project, takes both forms of
    a block's call status: its blocks run and their rows land.  (Its
    executemany of a block sends the rows in a form the test server does
    not read yet, so each row goes by execute here.)"""
    name = "blocks_theirs" + words.replace(".blockrows-", "_")
    conn = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test{words}")
    try:
        cursor = conn.cursor()
        cursor.execute(f"create table {name} (id number)")
        cursor.execute("begin null; end;")
        cursor.execute(f"begin insert into {name} values (:i); end;", [1])
        for i in (2, 3):
            cursor.execute(f"begin insert into {name} values (:i); end;", [i])
        conn.commit()
        cursor.execute(f"select count(*) from {name}")
        assert cursor.fetchall() == [(3,)]
    finally:
        conn.close()


@pytest.mark.parametrize("before", ["query", "dml"])
def test_a_call_on_a_lost_connection_leaves_no_counts_behind(home, before):
    """The server goes away after a query read two of its rows (or a DML
    counted its rows): the next execute fails as on a lost connection and
    leaves the counts of a failed execute, not the earlier statement's."""
    with ServerProcess(users=[SCOTT]) as lost:
        conn = oracle.connect(**keys(lost, home))
        cursor = conn.cursor()
        cursor.execute("create table lost_counts (id number)")
        cursor.executemany("insert into lost_counts values (:i)", [(1,), (2,), (3,)])
        if before == "query":
            cursor.execute("select id from lost_counts order by id")
            cursor.fetchmany(2)
            assert (cursor.rowcount, cursor.rownumber) == (3, 2)
        else:
            assert cursor.rowcount == 3
        lost.stop()
        with pytest.raises(oracle.DatabaseError):
            cursor.execute("select id from lost_counts where id > 1")
        assert cursor.rowcount == 0
        assert cursor.rownumber == 0
        assert cursor.description is None
        try:
            conn.close()
        except oracle.Error:
            pass

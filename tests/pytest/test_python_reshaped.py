"""A query run again on a cursor that keeps it prepared, after its table
was made again in another shape (a column added, a column dropped, a
column's type or width changed): the run gives the new table's rows and
description, the run after it too, and the connection goes on with its
open transaction whole.

A server answers such a run in one of two ways, and the test server has
both: with the new columns' describe information ahead of rows in the new
shape (the default), or by refusing it with ORA-01007 or ORA-00932
(`reshape-error`).  The client-library home runs each case in the 7.3
call style too.  Each case runs in a child process (reshaped_child.py)
with a time-out, so that a lost connection or a hang fails that case
alone."""

import json
import os
import subprocess
import sys

import pytest

from harness import ServerProcess
from python_homes import SCOTT

HERE = os.path.dirname(os.path.abspath(__file__))

# Per case: the rows and the description (name, type code, internal
# size) before and after the table was made again.
CASES = {
    "added": ("[(1,)]", [["A", "105", 8]], "[(2, 'two')]", [["A", "105", 8], ["B", "102", 23]]),
    "dropped": ("[(1, None)]", [["A", "105", 8], ["B", "102", 23]], "[(2,)]", [["A", "105", 8]]),
    "type": ("[(1,)]", [["A", "105", 8]], "[('not a number',)]", [["A", "102", 23]]),
    "width": ("[('one',)]", [["A", "102", 8]], "[('" + "w" * 30 + "',)]", [["A", "102", 33]]),
}
# The server's answer: describe information and rows of the new shape, or
# a refusal.
MODES = ["", "reshape-error"]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=900, users=[SCOTT]) as started:
        yield started


def refusals(server):
    return sum(1 for e in server.events() if e.get("event") == "reshaped")


@pytest.mark.parametrize("style", ["", "v734"], ids=["oci8", "oci7"])
@pytest.mark.parametrize("mode", MODES, ids=["describe", "error"])
@pytest.mark.parametrize("case", CASES)
def test_a_query_run_again_after_its_table_was_made_again(server, home, case, mode, style):
    # A server of release 7.3 has the client library run its statements in
    # the 7.3 call style; direct mode has one style.
    if style and home == "direct":
        pytest.skip("direct mode has no 7.3 call style")
    refused_before = refusals(server)
    env = dict(os.environ)
    env.setdefault("PYTHONMALLOC", "debug")
    words = ".".join(w for w in (style, mode) if w)
    done = subprocess.run([sys.executable, os.path.join(HERE, "reshaped_child.py"), case, words, home, server.host,
                           str(server.port)], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    got = json.loads(done.stdout.strip().splitlines()[-1])
    first, first_description, rows, description = CASES[case]
    assert got["first"] == first and got["first_description"] == first_description, got
    assert got["again"] == rows and got["description"] == description, got
    assert got["third"] == rows, got
    # The transaction's work stayed, and was still open to be undone.
    assert got["work"] == "[(7,)]" and got["undone"] == "[]", got
    # The server answered the run as the mode says: refused once, or not.
    assert refusals(server) - refused_before == (1 if mode else 0)


def oracledb_before_1_3():
    try:
        import oracledb
    except ImportError:
        return False
    return tuple(int(p) for p in oracledb.__version__.split(".")[:2]) < (1, 3)


# python-oracledb 1.2.1 fails so against a database too (its issue #125:
# IndexError once a column was added to the table of a query it runs
# again); its later releases read both answers.
@pytest.mark.xfail(oracledb_before_1_3(), raises=IndexError, strict=True,
                   reason="python-oracledb before 1.3 reads the new columns' rows with the old ones")
@pytest.mark.parametrize("mode", MODES, ids=["describe", "error"])
def test_python_oracledb_reads_both_answers(server, mode):
    """The server's two answers as a client written apart from this
    project reads them: the rows and columns of the table made again."""
    oracledb = pytest.importorskip("oracledb")
    service = "test" + ("." + mode if mode else "")
    conn = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/{service}")
    table = "rs_oracledb_" + (mode.replace("-", "_") or "plain")
    kept, other = conn.cursor(), conn.cursor()
    try:
        other.execute(f"drop table {table}")
    except oracledb.DatabaseError:
        pass
    other.execute(f"create table {table} (a number)")
    other.execute(f"insert into {table} values (1)")
    conn.commit()
    query = f"select * from {table}"
    assert kept.execute(query).fetchall() == [(1,)]
    other.execute(f"drop table {table}")
    other.execute(f"create table {table} (a number, b varchar2(20))")
    other.execute(f"insert into {table} values (2, 'two')")
    conn.commit()
    refused_before = refusals(server)
    assert kept.execute(query).fetchall() == [(2, "two")]
    assert [d[0] for d in kept.description] == ["A", "B"]
    assert refusals(server) - refused_before == (1 if mode else 0)
    conn.close()

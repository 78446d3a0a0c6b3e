"""Ctrl-C while a query's rows are read: its LOB reads (32 rows of a 2 MB
CLOB, four reads each) and the fetches of a large result (100,000 rows in
129 fetches), on a server that waits 200 ms before it reads each request,
so that the whole read would take some 26 s.  A client library's call is
never cut short, but the reads stop between such calls: KeyboardInterrupt
comes within a read or two of the Ctrl-C, in either home, and the session
goes on: the server closes the interrupted cursor with the next call (of
another cursor), and that cursor holds no rows and runs the next
statement.  Direct mode hears Ctrl-C in every wait as well.  Each row
runs in a child process (ctrl_c_reads_child.py) under a time-out."""

import json
import os
import subprocess
import sys

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

HERE = os.path.dirname(os.path.abspath(__file__))

# How many reads the whole query makes, and the seconds from Ctrl-C to
# KeyboardInterrupt that the rows demand: a read or two of 0.2 s each,
# with room for a loaded machine, against some 26 s for the whole.
WHOLE = {"lob": 128, "rows": 129}
HEARD_WITHIN = 8


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=600, users=[SCOTT], read_timeout=60) as started:
        conn = oracle.connect(**keys(started, "direct"))
        try:
            cursor = conn.cursor()
            cursor.execute("create table ctrlc_reads_lobs (id number, c clob)")
            cursor.execute("insert into ctrlc_reads_lobs values (:i, :c)", {"i": 1, "c": "y" * 2_000_000})
            for _ in range(5):
                cursor.execute("insert into ctrlc_reads_lobs "
                               "select id + (select max(id) from ctrlc_reads_lobs), c from ctrlc_reads_lobs")
            conn.commit()
        finally:
            conn.close()
        yield started


def run_child(server, read, home):
    if home == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    done = subprocess.run([sys.executable, os.path.join(HERE, "ctrl_c_reads_child.py"), read, home, server.host,
                           str(server.port), server.log_path], capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    got = json.loads(done.stdout.strip().splitlines()[-1])
    got["stderr"] = done.stderr[-4000:]
    return got


@pytest.mark.parametrize("read, home", [("lob", "direct"), ("lob", "client"), ("rows", "client"),
                                        ("rows", "direct")])
def test_ctrl_c_stops_a_querys_reads(server, read, home):
    got = run_child(server, read, home)
    assert got["result"] == ["KeyboardInterrupt", ""], got
    assert got["heard"] is not None and got["heard"] < HEARD_WITHIN, got
    assert got["reads"] < WHOLE[read] // 2, got
    assert got["other"] == ["ok", "[(2,)]"], got
    assert got["closed"] == 1, got
    assert got["rest"] == ["ProgrammingError", "the cursor does not return rows"], got
    assert got["same"] == ["ok", "[(1,)]"], got


@pytest.mark.parametrize("home", ["direct", "client"])
def test_ctrl_c_during_a_cursor_columns_lob_reads_is_the_fetchs(server, home):
    """A cursor column's rows (here with their LOBs) are read as its row is
    made, inside the outer cursor's fetch: the KeyboardInterrupt is that
    fetch's, not an error of the read it stopped, nor handed to the
    finalizer of the column's cursor left half made (where it would be
    lost as an unraisable error)."""
    got = run_child(server, "cell_lob", home)
    assert got["result"] == ["KeyboardInterrupt", ""], got
    assert got["heard"] is not None and got["heard"] < HEARD_WITHIN, got
    assert got["reads"] < WHOLE["lob"] // 2, got
    assert "KeyboardInterrupt" not in got["stderr"], got
    assert got["other"] == ["ok", "[(2,)]"], got
    assert got["same"] == ["ok", "[(1,)]"], got

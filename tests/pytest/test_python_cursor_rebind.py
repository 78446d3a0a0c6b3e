"""What a call reads stays the cursor's own: a closed cursor initialized on
another connection while a thread waits to use it moves that thread to the
new connection (nothing hangs), and a cursor cell read again is the same
cursor object while the program holds it, never an empty one: once let go,
its cursor closed with it and a read of the cell says so.  A cell's cursor
that the server closed with its parent is never closed again.

Each case runs in a child process (cursor_rebind_child.py) under
PYTHONMALLOC=debug with a time-out, so that a crash or a hang fails that
case alone."""

import json
import os
import subprocess
import sys

import pytest

from harness import ServerProcess
from python_homes import SCOTT

HERE = os.path.dirname(os.path.abspath(__file__))

ROWS = [[2], [4], [6]]
LET_GO = ["ProgrammingError", "cannot fetch from this cursor cell: its cursor was closed when the cursor object "
          "first read from its row was let go"]
REBOUND = {"init": ["ok", None], "C": ["ok", [["1"]]], "D": ["ok", 2000], "B_connection": "c2", "hung": [],
           "after": ["ok", [[[5]], [[6]]]]}
# case: what the child finds (a subset of its answer).
CASES = {
    # Thread B waits for c1's call lock while the cursor is given c2: it
    # runs on c2, under c2's lock, beside thread D's statements there.
    "rebound_execute": dict(REBOUND, B=["ok", 2000]),
    "rebound_setoutputsize": dict(REBOUND, B=["ok", None]),
    "rebound_rowcount": dict(REBOUND, B=["ok", -1]),
    # A closed cursor initialized again is no longer refused as closed.
    "receiver_after_init": {"result": ["ok", [[[7], [14]], [[3]]]]},
    # Every way of reading a row again gives the row's cursor as first made.
    "cell_twice": {"same": [True, True], "rows": [ROWS, ROWS], "rowcount": [3, 3], "same_again": [True] * 4,
                   "after": ["ok", [[1]]]},
    # A cell's cursor closed, then its row read again: that closed cursor.
    "cell_closed": {"same": [True], "rows": [["InterfaceError", "the cursor already closed"]],
                    "after": ["ok", [[1]]]},
    # Let go of by the caller before its rows were read: a cursor that says
    # so, not an empty result.
    "cell_dropped": {"rows": [LET_GO] * 2, "description": None, "after": ["ok", [[1]]]},
    # A result iterated keeps only the cells the program holds.
    "cell_streamed": {"same": [True, False], "rows": [["ok", ROWS], LET_GO], "same_again": [True],
                      "after": ["ok", [[1]]]},
    # A new execution gives new cursors; those of the old result keep theirs.
    "cell_reexecuted": {"same": [False, False], "rows": [ROWS] * 4, "after": ["ok", [[1]]]},
    # The cursor of the cells closed: their cursors keep their rows, until
    # the connection closes.
    "cell_parent_closed": {"rows": [["ok", ROWS]] * 2, "after": ["InterfaceError", "connection is closed"]},
    # A cell held while its parent runs again or closes keeps its rows; let
    # go of then, it sends no close (the server closed its cursor with the
    # parent), and the new run's cells read whole.
    "cell_parent_reexecuted": {"held_rows": ["ok", ROWS], "closes": 0, "rows": ["ok", [[1, ROWS], [2, ROWS]]],
                               "after": ["ok", [[1]]]},
    "cell_parent_closed_dropped": {"held_rows": ["ok", ROWS], "closes": 0, "after": ["ok", [[1]]]},
    # A cell read again by another thread while the object the program let
    # go waits to close it: the object lives on with its rows, and closes
    # when let go of for good.
    "cell_read_while_let_go": {"B": ["ok", [["1"]]], "rows": ["ok", ROWS], "hung": False, "then": LET_GO,
                               "after": ["ok", [[1]]]},
}


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=600, users=[SCOTT]) as started:
        yield started


def run_child(server, home, case):
    env = dict(os.environ)
    # Python's own checks of its heap; memcheck's run asks for plain malloc.
    env.setdefault("PYTHONMALLOC", "debug")
    done = subprocess.run([sys.executable, os.path.join(HERE, "cursor_rebind_child.py"), case, home,
                           server.host, str(server.port), server.log_path], env=env, capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case", list(CASES))
def test_what_a_call_reads_stays_the_cursors_own(server, home, case):
    got = run_child(server, home, case)
    wanted = CASES[case]
    assert {key: got.get(key) for key in wanted} == wanted, got

"""Cursor cells as a database hands them out: a cell inside a cell reads
(two and three levels, several rows a level) whatever call fetches its
rows, and a session that runs a cell query again and again keeps its
cursor numbers few, as the server reuses the numbers of closed cursors
and closes a query's cells with it.  The module in both homes (the
all-in-one calls, and the legacy call of a TTC 5 server) and
python-oracledb read the same rows from the same server.

Each case runs in a child process (cursor_cells_child.py) under
PYTHONMALLOC=debug with a time-out, so that a crash or a hang fails that
case alone; run under scripts/memcheck, a bad read in the module is
reported."""

import json
import os
import subprocess
import sys

import pytest

from harness import ServerProcess
from python_homes import SCOTT

from cursor_cells_child import RUNS

HERE = os.path.dirname(os.path.abspath(__file__))

D = [[1], [2]]
C = [[100, D], [200, D]]
B = [[10, C], [20, C], [30, C]]
THREE = [[1, B], [2, B]]
# Each run: 20 rows, each cell 2 rows.
CELLS_A_RUN = 20
# case: what the child reads.
CASES = {
    "two_levels": [[1, [[2, [[3]]]]]],
    "three_levels": THREE,
    # The top level one row a fetch: cells of cached rows are taken later.
    "three_levels_row_a_fetch": THREE,
    # The top level fetched with its defines (a NUMBER read as text).
    "three_levels_cast": [["1", B], ["2", B]],
    "repeated": [[CELLS_A_RUN, 2 * CELLS_A_RUN]],
}
# (client, service): the module's homes over the all-in-one calls and over
# the legacy call of a TTC 5 server, and python-oracledb.
STYLES = [("direct", "test"), ("client", "test"), ("direct", "test.ttc-5"), ("client", "test.ttc-5"),
          ("oracledb", "test")]
# python-oracledb has no type casts.
ROWS = [(case, client, service) for case in CASES for client, service in STYLES
        if not (client == "oracledb" and case == "three_levels_cast")]


@pytest.fixture(scope="module")
def server():
    # A sanitizer or memcheck run starts the server slowly.
    with ServerProcess(timeout=1800, users=[SCOTT], start_wait=60) as started:
        yield started


def run_child(server, case, client, service):
    if client == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    if client == "oracledb":
        pytest.importorskip("oracledb")
    env = dict(os.environ)
    # Python's own checks of its heap; memcheck's run asks for plain malloc.
    env.setdefault("PYTHONMALLOC", "debug")
    done = subprocess.run([sys.executable, os.path.join(HERE, "cursor_cells_child.py"), case, client, service,
                           server.host, str(server.port)], env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("case, client, service", ROWS, ids=[f"{c}-{h}-{s}" for c, h, s in ROWS])
def test_cursor_cells(server, case, client, service):
    before = len(server.events())
    got = run_child(server, case, client, service)
    assert got == {"got": CASES[case], "after": [[7]]}
    if case == "repeated":
        # A run holds its query's cursor and one cursor a row open; the
        # numbers of closed ones come back, so the session never names
        # more than two runs' worth (without reuse: every run's anew).
        numbers = [int(e["cursor"]) for e in server.events()[before:] if e.get("cursor", "").isdigit()]
        assert numbers and max(numbers) <= 2 * (CELLS_A_RUN + 1) < RUNS * (CELLS_A_RUN + 1), max(numbers)

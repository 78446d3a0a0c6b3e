"""Type casts changed while a result is open: a result reads to its end as
its description says, whatever the casts became after its execute; they
apply from the next execute.  Cleared by the connection or the cursor,
under another cursor's result, a REF cursor's or a cursor cell's rows, by
a bound value's code while execute binds (with the statement's
preparation kept or not) and by a finalizer while fetchall builds rows:
the result stays whole in one form and the next execute takes the rules
in force.

Each case runs in a child process (cast_lifetime_child.py) under a
time-out, in direct mode, in the client-library home and in its Oracle
7.3 call style (which reads a NUMBER as its text and makes a cast's text
itself), under PYTHONMALLOC=debug; run with the module built under
AddressSanitizer (LD_PRELOAD of its runtime) or under scripts/memcheck, a
freed rule read is reported."""

import json
import os
import subprocess
import sys

import pytest

from harness import ServerProcess
from python_homes import SCOTT

HERE = os.path.dirname(os.path.abspath(__file__))

STYLES = [("direct", "test"), ("client", "test"), ("client", "test.v734")]
STYLE_IDS = [f"{home}-{service}" for home, service in STYLES]

CAST = [("1.5", "q"), ("2.25", "r")]
DEFAULT = [(1.5, "q"), (2.25, "r")]

# What each case reads, step by step: the rows under NUMBER cast to a text
# of 30 (CAST) or without it (DEFAULT).
CASES = {
    "connection_clear": [("first", CAST[0]), ("second", CAST[1]), ("end", None), ("again", DEFAULT)],
    "cursor_clear": [("first", CAST[0]), ("second", CAST[1]), ("end", None), ("again", DEFAULT)],
    "connection_clear_twice": [("first", CAST[0]), ("second", CAST[1]), ("end", None), ("again", DEFAULT)],
    "added_after_execute": [("first", DEFAULT[0]), ("second", DEFAULT[1]), ("again", [("1.5", b"q"), ("2.25", b"r")])],
    "other_cursor": [("first", CAST[0]), ("second", CAST[1:]), ("again", DEFAULT)],
    "ref_cursor": [("first", CAST[0]), ("second", CAST[1:])],
    "cursor_cell": [("first", CAST[0]), ("second", CAST[1:])],
    "bound_value_clears": [("cleared", True), ("first", CAST[0]), ("second", CAST[1]), ("again", DEFAULT)],
    "bound_value_clears_kept": [("before", CAST), ("cleared", True), ("first", CAST[0]), ("second", CAST[1]),
                                ("again", DEFAULT)],
    "finalizer_clears": [("cleared", True), ("rows", CAST), ("again", DEFAULT)],
}


@pytest.fixture(scope="module")
def server():
    # A sanitizer or memcheck run starts the server slowly.
    with ServerProcess(timeout=900, users=[SCOTT], start_wait=60) as started:
        yield started


def run_child(server, case, home, service):
    if home == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    env = dict(os.environ)
    # Python's own checks of its heap; memcheck's run asks for plain malloc.
    env.setdefault("PYTHONMALLOC", "debug")
    done = subprocess.run([sys.executable, os.path.join(HERE, "cast_lifetime_child.py"), case, home, service,
                           server.host, str(server.port)], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return [tuple(step) for step in json.loads(done.stdout.strip().splitlines()[-1])]


@pytest.mark.parametrize("home, service", STYLES, ids=STYLE_IDS)
@pytest.mark.parametrize("case", list(CASES))
def test_a_result_reads_as_described_whatever_the_casts_become(server, case, home, service):
    if case == "cursor_cell" and service.endswith("v734"):
        pytest.skip("the Oracle 7.3 call style reads no cursor cell")
    if case == "finalizer_clears" and sys.version_info >= (3, 12):
        pytest.skip("from Python 3.12 the collector runs between bytecodes, not inside the fetch's allocation")
    got = run_child(server, case, home, service)
    assert got == [(step, repr(value)) for step, value in CASES[case]]

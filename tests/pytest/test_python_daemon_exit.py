"""The interpreter ends while a daemon thread is inside a call: waiting on
the server, or running the program's own code inside the call (a bound
value's method or property, a row's items, an argument's __index__, a
finalizer the collector runs as rows are built or one a release runs).
Some cases also have a cursor or connection of that thread's connection in
a reference cycle that the final collection frees, or a finalizer run then
that calls that connection.  The process ends with the program's status
and output; it never hangs (a cursor's close at deallocation waiting for
the daemon thread's call) and never aborts (the interpreter ending the
thread as it takes the interpreter lock back); the debug allocator finds
no object touched without the lock.

Each case runs 5 times, side by side, each a child process
(daemon_exit_child.py) under a time-out, in both homes."""

import os
import subprocess
import sys
import time

import pytest

from harness import ServerProcess
from python_homes import SCOTT

HERE = os.path.dirname(os.path.abspath(__file__))
RUNS = 5

ENDING = "ending"
# A finalizer's call on the daemon thread's connection while the
# interpreter ends is refused (the thread never lets the connection go).
REFUSED = ENDING + " refused: the connection is held by a thread the interpreter's end stopped inside a call"

# (case, what the program prints)
CASES = [
    ("wait+cursor", ENDING),
    ("wait+connection", ENDING),
    ("wait+call", REFUSED),
    ("format", ENDING),
    ("format+cursor", ENDING),
    ("sleep", ENDING),
    ("property", ENDING),
    ("getitem", ENDING),
    ("index", ENDING),
    ("collect", ENDING),
    ("release", ENDING),
]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=900, users=[SCOTT]) as started:
        yield started


@pytest.mark.parametrize("case, printed", CASES)
def test_the_program_ends_with_its_own_status(server, home, case, printed):
    if case == "collect" and sys.version_info >= (3, 12):
        pytest.skip("from Python 3.12 the collector runs between bytecodes, not inside the fetch's allocation")
    env = dict(os.environ)
    # Python's own checks of its heap; memcheck's run asks for plain malloc.
    env.setdefault("PYTHONMALLOC", "debug")
    children = [subprocess.Popen([sys.executable, os.path.join(HERE, "daemon_exit_child.py"), case, home,
                                  server.host, str(server.port)],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for _ in range(RUNS)]
    deadline = time.monotonic() + 30
    results = []
    try:
        for child in children:
            out, err = child.communicate(timeout=max(1, deadline - time.monotonic()))
            results.append((child.returncode, out, err))
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.communicate()
    for status, out, err in results:
        assert (status, out, err) == (7, printed, ""), err[-3000:]

"""Signal handlers that run while a call of the module waits, and call the
module themselves: nothing hangs, no session is lost but after a second
KeyboardInterrupt or SystemExit, and each call reports its own result.

- A handler's connect during a direct-mode connect (its attach and logon),
  or during a pool's take (a validating take's check), connects as any
  connect does, also to that same pool: neither holds a lock of the
  process or of the pool across its waits on the network; an alarm whose
  handler raises, or Ctrl-C, still ends a connect the server never
  finishes.
- An interrupt is kept by the call whose wait heard it: the calls a later
  handler run makes (an insert, a CLOB's writes) neither report it nor
  stop for it, and the outer call raises it once its break is answered.
- Once a call keeps one exception, a later one of another class goes to
  sys.unraisablehook and the wait goes on; a second KeyboardInterrupt or
  SystemExit ends it and drops the session.
- However deep the handlers nest (33 call locks held), a call on a
  connection whose round trip is under way below is refused.

Direct mode runs handlers in every network wait and between a statement's
LOB writes; both homes between a query's fetches and LOB reads, and while a
call waits for a call lock, the logon lock or a pool's get lock another
thread holds.  Each row runs in a child process (handlers_child.py)
under a time-out, so that a hang or a crash fails that row alone."""

import json
import os
import subprocess
import sys

import pytest

from harness import ServerProcess
from python_homes import SCOTT

HERE = os.path.dirname(os.path.abspath(__file__))

REFUSED_BUSY = ("ProgrammingError", "the connection is busy")
OK = ["ok", "[(1,)]"]
LOST = ("OraOperationalError", "ORA-03113")


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=900, users=[SCOTT], read_timeout=60) as started:
        yield started


def under_valgrind():
    return "vgpreload" in os.environ.get("LD_PRELOAD", "")


def run_child(server, row, home):
    if home == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    env = dict(os.environ)
    # Python's own checks of its heap; memcheck's run asks for plain malloc.
    env.setdefault("PYTHONMALLOC", "debug")
    done = subprocess.run([sys.executable, os.path.join(HERE, "handlers_child.py"), row, home, server.host,
                           str(server.port)], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


# The handler's connects during a connect or a take: (row).
CONNECT_ROWS = [
    "connect-plain-plain",
    "connect-validating-same_pool",
    "connect-validating-plain",
    "connect-validating-other_pool",
    "connect-new-same_pool",
    "connect-new-plain",
    "connect-new-other_pool",
]


@pytest.mark.parametrize("row", CONNECT_ROWS)
def test_a_handlers_connect_during_a_connect_works(server, row):
    """Direct mode (a client library's connect runs no handler).  The outer
    connect (plain, a validating take of an idle session, a pooled one
    that opens a session) works whatever its handlers did, and so does
    each connect of a handler run during it."""
    got = run_child(server, row, "direct")
    assert got["result"] == ["ok", repr(OK)], got
    assert got["after"] == OK, got
    assert got["seen"], ("no handler ran during the outer call", got)
    assert all(s == ["ok", "[(1,)]"] for s in got["seen"]), got


@pytest.mark.parametrize("how, raised", [("alarm", "Stop"), ("ctrl_c", "KeyboardInterrupt")])
def test_a_connect_the_server_never_finishes_still_ends(server, how, raised):
    got = run_child(server, f"broken-{how}", "direct")
    assert got["result"][0] == raised and got["quick"], got
    assert got["after"] == OK, got


# The interrupt kept per call: (row, homes).
KEPT_ROWS = [
    ("kept-insert-statement", ["direct"]),
    ("kept-clob-statement", ["direct"]),
    ("kept-insert-lob", ["direct"]),
    ("kept-insert-calllock", ["direct", "client"]),
    ("kept-clob-calllock", ["direct", "client"]),
]


@pytest.mark.parametrize("row, home", [(r, h) for r, homes in KEPT_ROWS for h in homes],
                         ids=[f"{r}-{h}" for r, homes in KEPT_ROWS for h in homes])
def test_an_interrupt_belongs_to_the_call_whose_wait_heard_it(server, row, home):
    """Every insert a handler made on Y worked and reported so; X raises
    KeyboardInterrupt, its session kept, and sees Y's committed rows
    whole."""
    got = run_child(server, row, home)
    assert got["result"] == ["KeyboardInterrupt", ""], got
    assert got["seen"] and all(s == ["ok", ""] for s in got["seen"]), got
    assert got["rows"] == ["ok", "[]"], got
    assert len(got["theirs"]) == len(got["seen"]), got
    if "clob" in row:
        assert got["lengths"] == [300_000] * len(got["seen"]), got


# A later exception: (row, homes, X's error, what the unraisable hook got,
# whether the session is kept).
LATER_ROWS = [
    ("later-value-statement", ["direct"], ("ValueError", "the handler's own error"), ["ValueError"], True),
    ("later-busy-statement", ["direct"], REFUSED_BUSY, ["ProgrammingError"], True),
    ("later-interrupts-statement", ["direct"], ("KeyboardInterrupt", ""), [], False),
    ("later-value-lob", ["direct"], ("ValueError", "the handler's own error"), None, True),
    ("later-value-calllock", ["direct", "client"], ("ValueError", "the handler's own error"), [], True),
]


@pytest.mark.parametrize("row, home, error, unraisable, kept",
                         [(r, h, e, u, k) for r, homes, e, u, k in LATER_ROWS for h in homes],
                         ids=[f"{r[0]}-{h}" for r in LATER_ROWS for h in r[1]])
def test_only_a_second_interrupt_drops_the_session(server, row, home, error, unraisable, kept):
    """A handler raising every 10 ms: X raises the first exception; later
    ones of other classes go to the unraisable hook while the break's
    answer is awaited (between LOB writes there may be none: None), and
    the session is kept with its uncommitted row; KeyboardInterrupt then
    SystemExit drops it."""
    got = run_child(server, row, home)
    assert got["result"][0] == error[0] and error[1] in got["result"][1], got
    if unraisable is not None:
        assert got["unraisable"] == unraisable, got
    else:
        assert set(got["unraisable"]) <= {error[0]}, got
    if kept:
        assert got["rows"] == ["ok", "[0]"], got
    else:
        assert got["rows"][0] == LOST[0] and LOST[1] in got["rows"][1], got


@pytest.mark.parametrize("target", [32, 33])
@pytest.mark.parametrize("where", ["wait", "lob"])
def test_handlers_nested_past_32_call_locks_are_refused_the_busy_ones(server, target, where):
    """Direct mode: each nested handler runs in its call's network wait, or
    between its statement's LOB writes (the client-library home runs
    handlers only between a query's library calls and while a call waits
    for a lock it does not hold yet)."""
    if under_valgrind():
        pytest.skip("valgrind cannot grow the main thread's stack while it delivers a signal this deep")
    got = run_child(server, f"nested-{target}-{where}", "direct")
    assert got["levels"] == 34 and got["chain"] == [34], got
    assert len(got["seen"]) == 1 and got["seen"][0][0] == REFUSED_BUSY[0] and REFUSED_BUSY[1] in got["seen"][0][1], got
    assert got["result"][0] == "ok", got
    assert got["after"] == [OK], got

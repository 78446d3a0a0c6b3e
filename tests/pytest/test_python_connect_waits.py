"""What a connect waits for while another thread's connect or pooled take
waits on a server that does not answer.

- Direct mode: a connect never waits for another thread's connect (which
  here stalls in its logon: the server never answers it); a signal
  handler's connect, plain or pooled, during a stalled connect connects,
  and Ctrl-C then ends the stalled one.
- Through a client library, attach and logon go one at a time: a connect
  waits for another thread's, running the signal handlers meanwhile (a
  pooled take of an idle session works from there) and hearing Ctrl-C.
- Both homes: a pooled take of a pool whose one idle session another
  thread's take is checking (a check the server holds) goes on at once,
  with a session of its own.

Each row runs in a child process (connect_waits_child.py) under a
time-out; the other thread's wait outlasts every row by far (40 s and
more), and a row's own connect or its end after Ctrl-C counts as prompt
within 10 s."""

import json
import os
import subprocess
import sys

import pytest

from harness import ServerProcess
from python_homes import SCOTT

HERE = os.path.dirname(os.path.abspath(__file__))
OK = ["ok", "[(1,)]"]
INTERRUPTED = ["KeyboardInterrupt", ""]


@pytest.fixture(scope="module")
def server():
    # The stalled connects last until the server's read time-out.
    with ServerProcess(timeout=900, users=[SCOTT], read_timeout=120) as started:
        yield started


def run_child(server, row, home):
    if home == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    env = dict(os.environ)
    env.setdefault("PYTHONMALLOC", "debug")
    done = subprocess.run([sys.executable, os.path.join(HERE, "connect_waits_child.py"), row, home, server.host,
                           str(server.port), server.log_path], env=env, capture_output=True, text=True, timeout=90)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


# (row, home, what the row's own connect gives, what each handler run's
# connect gives: None where no handler runs).
ROWS = [
    ("beside-stalled", "direct", OK, None),
    ("logon-wait", "client", INTERRUPTED, OK),
    ("pool-beside-validating", "direct", OK, None),
    ("pool-beside-validating", "client", OK, None),
    ("handler-during-stalled", "direct", INTERRUPTED, OK),
]


@pytest.mark.parametrize("row, home, result, seen", ROWS, ids=[f"{r[0]}-{r[1]}" for r in ROWS])
def test_a_connect_beside_another_threads_waiting_connect(server, row, home, result, seen):
    got = run_child(server, row, home)
    assert got["result"] == result, got
    assert got["prompt"], got
    assert got["other_waits"], ("the other thread's wait ended first", got)
    if seen is not None:
        assert got["seen"] and all(s == seen for s in got["seen"]), got
    if "after" in got:
        assert got["after"] == OK, got

"""Programs that fork: the child's own connections work, nothing hangs, and
the parent's sessions and pooled sessions stay the parent's whatever the
child does.

Each row is a program (fork_child.py) that sets up a parent with an
uncommitted row on its connection, opens a window on purpose (a thread in
a slow logon or inside a 4 s call at the fork, a pool's validation thread
running), forks, and reaps its child under a time-out; then it checks its
own sessions: the uncommitted row is still there, no other session sees
it, the rollback undoes it, and a pooled connect gets the parent's pooled
session back.  The rows of both homes run at once, each program under a
time-out of its own and against a test server of its own."""

import concurrent.futures
import json
import os
import subprocess
import sys

import pytest

import oracle
from fork_child import table_of
from harness import ServerProcess
from python_homes import HOMES, SCOTT, keys

HERE = os.path.dirname(os.path.abspath(__file__))
OWNED_ELSEWHERE = "InterfaceError: the connection belongs to another process"

# Row: what the child does, and how it ends.
#   connect_during_slow_connect         a thread of the parent is in a slow logon at the fork; the child connects
#   pooled_connect_during_slow_connect  the same, pooled, to the same pool
#   exit_after_pool(_busy)              pooling used (validation thread running); the child's own pooled
#                                       session, then sys.exit (busy: a thread inside a pooled session's call)
#   exit_with_uncommitted(_busy)        the child touches nothing and ends with sys.exit (busy: a thread inside
#                                       a call on the parent's connection)
#   pooled_connect_in_child             the parent has an idle pooled session; the child's pooled connect
#   child_uses_parent_connection(_busy) the child's commit, rollback, execute, cursor(), rowcount, close on the
#                                       parent's objects (busy: a thread inside a call on that connection)
#   ctrl_c_forked_from_thread           forked from a thread other than the main one; SIGINT during a 6 s call
#   multiprocessing_fork                multiprocessing's fork context, Pool(3), pooled connects, a slow logon
#                                       in a parent thread at the fork
#   subprocess_preexec                  subprocess with preexec_fn that commits on the parent's connection
#   ctypes_fork                         libc's fork() through ctypes (no interpreter fork handling), os._exit
ROWS = ["connect_during_slow_connect", "pooled_connect_during_slow_connect", "exit_after_pool",
        "exit_after_pool_busy", "exit_with_uncommitted", "exit_with_uncommitted_busy", "pooled_connect_in_child",
        "child_uses_parent_connection", "child_uses_parent_connection_busy", "ctrl_c_forked_from_thread",
        "multiprocessing_fork", "subprocess_preexec", "ctypes_fork"]

PROGRAM_WAIT = 90


def homes():
    return [h for h in HOMES if h == "direct" or os.environ.get("OCIDLL")]


def run_program(row, home):
    """The row's program against a server of its own: the server has one
    writer at a time, and every parent holds an open transaction."""
    # The parent's connection waits idle while its child runs.
    with ServerProcess(timeout=300, read_timeout=60, start_wait=60, users=[SCOTT]) as server:
        setup = oracle.connect(**keys(server, "direct"))
        setup.cursor().execute(f"create table {table_of(row, home)} (n number)")
        setup.close()
        try:
            done = subprocess.run([sys.executable, os.path.join(HERE, "fork_child.py"), row, home, server.host,
                                   str(server.port), server.log_path], capture_output=True, text=True,
                                  timeout=PROGRAM_WAIT)
        except subprocess.TimeoutExpired:
            return {"program": "hung"}
    if done.returncode != 0 or not done.stdout.strip():
        return {"program": done.returncode, "stderr": done.stderr[-3000:]}
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def results():
    cases = [(row, home) for home in homes() for row in ROWS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        futures = {case: pool.submit(run_program, *case) for case in cases}
        concurrent.futures.wait(futures.values())
        return futures


def check_row(row, home, child, report):
    """What the child of the row met."""
    if row in ("connect_during_slow_connect", "pooled_connect_during_slow_connect"):
        assert report["rows"] == [[1]], report
    if row == "pooled_connect_during_slow_connect":
        # Module settings carry into the child.
        assert report["enabled"] is True
    if row in ("exit_after_pool", "exit_after_pool_busy", "pooled_connect_in_child"):
        assert report["pooled"] is False and report["rows"] == [[1]], report
    if row.startswith("child_uses_parent_connection"):
        assert report["rows"] == [[1]], report
        for use, got in report["uses"].items():
            assert got.startswith(OWNED_ELSEWHERE) and "open a new connection in this process" in got, (use, got)
        # Refused before any lock: a thread of the parent held the call lock.
        assert report["seconds"] < 1.5, report
    if row == "ctrl_c_forked_from_thread":
        assert report["outcome"].startswith("KeyboardInterrupt"), report
        if home == "direct":
            # Heard during the wait (the break answered); a client library's
            # call is not cut into slices and runs to its end first.
            assert report["seconds"] < 4.5, report
    if row == "multiprocessing_fork":
        assert [w[2] for w in report["workers"]] == [str(n) for n in range(6)], report
    if row in ("subprocess_preexec", "ctypes_fork"):
        assert report["commit"].startswith(OWNED_ELSEWHERE), report
    if row == "ctypes_fork":
        assert report["rows"] == [[1]], report


@pytest.mark.parametrize("row", ROWS)
@pytest.mark.parametrize("home", HOMES)
def test_a_program_that_forks(results, home, row):
    if home not in homes():
        pytest.skip("no stand-in client library beside the module")
    got = results[(row, home)].result()
    assert "program" not in got, got
    child, parent = got["child"], got["parent"]
    assert child["status"] == 0, got
    check_row(row, home, child, child["report"] or {})
    # The parent's sessions: untouched whatever the child did.
    assert parent["own_row"] == "ok" and parent["own_rows"] == 1, got
    assert parent["others_see"] == 0 and parent["same_sid"] is True and parent["after_rollback"] == 0, got
    if "pooled_same" in parent:
        assert parent["pooled_same"] is True, got
    if "child_sid_new" in parent:
        assert parent["child_sid_new"] is True, got
    if row.startswith("exit_after_pool"):
        # The child's own pooled session ends with a logoff at its exit.
        assert parent["child_pooled_logged_off"] is True, got


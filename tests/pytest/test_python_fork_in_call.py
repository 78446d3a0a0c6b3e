"""A fork made by the program's own code while a call of the module runs
it: the child, on the thread that forked, finds itself inside the parent's
call on the parent's session.  The call ends there in the child (with
InterfaceError, or with what the handler that forked raised), nothing of
it reaches the parent's session, and the parent's call gets its own answer
and keeps its session and work.

Each row is a program (fork_in_call_child.py) run under a time-out against
a test server of its own (the parents hold open transactions, and the
server has one writer at a time); the rows of both homes run at once."""

import concurrent.futures
import json
import os
import subprocess
import sys

import pytest

import oracle
from fork_in_call_child import table_of
from harness import ServerProcess
from python_homes import HOMES, SCOTT, keys

HERE = os.path.dirname(os.path.abspath(__file__))
OWNED_ELSEWHERE = "InterfaceError: the connection belongs to another process"


def under_valgrind():
    return "vgpreload" in os.environ.get("LD_PRELOAD", "")


PROGRAM_WAIT = 600 if under_valgrind() else 90

# Row: the homes it runs in, and what the child's call ends with (None: the
# child's report is not looked at) and the child's exit status.
#   executemany_mapping_forks                a row mapping's __getitem__ forks during executemany of 5 rows
#                                            (autocommit on)
#   alarm_handler_returns                    a SIGALRM handler forks while the main thread waits in a slow call
#                                            (an uncommitted row open); in the child it returns
#   alarm_handler_raises_keyboard_interrupt  the same; in the child it raises KeyboardInterrupt
#   alarm_handler_calls_sys_exit             the same; in the child it calls sys.exit(3)
# A client library's call is not cut into slices: no handler runs inside
# it, so the handler rows are direct mode's.
ROWS = [
    ("executemany_mapping_forks", ["direct", "client"], OWNED_ELSEWHERE, 0),
    ("alarm_handler_returns", ["direct"], OWNED_ELSEWHERE, 0),
    ("alarm_handler_raises_keyboard_interrupt", ["direct"], "KeyboardInterrupt", 0),
    ("alarm_handler_calls_sys_exit", ["direct"], None, 3),
]
CASES = [(row, home, raised, status) for row, homes, raised, status in ROWS for home in homes]


def available(home):
    return home == "direct" or bool(os.environ.get("OCIDLL"))


def run_program(row, home):
    with ServerProcess(timeout=300, read_timeout=60, start_wait=60, users=[SCOTT]) as server:
        setup = oracle.connect(**keys(server, "direct"))
        setup.cursor().execute(f"create table {table_of(row, home)} (n number)")
        setup.close()
        env = dict(os.environ)
        # Python's own checks of its heap; memcheck's run asks for plain malloc.
        env.setdefault("PYTHONMALLOC", "debug")
        try:
            done = subprocess.run([sys.executable, os.path.join(HERE, "fork_in_call_child.py"), row, home,
                                   server.host, str(server.port)], env=env, capture_output=True, text=True,
                                  timeout=PROGRAM_WAIT)
        except subprocess.TimeoutExpired:
            return {"program": "hung"}
        events = server.events()
    if done.returncode != 0 or not done.stdout.strip():
        return {"program": done.returncode, "stderr": done.stderr[-3000:]}
    got = json.loads(done.stdout.strip().splitlines()[-1])
    # The array inserts of 5 rows the server ran, whichever process sent them.
    got["executes_of_5"] = sum(1 for e in events if e.get("event") == "call" and e.get("kind") == "execute"
                               and e.get("rows") == "5")
    got["stderr"] = done.stderr[-3000:]
    return got


@pytest.fixture(scope="module")
def results():
    cases = [(row, home) for row, home, _, _ in CASES if available(home)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = {case: pool.submit(run_program, *case) for case in cases}
        concurrent.futures.wait(futures.values())
        return futures


@pytest.mark.parametrize("row, home, raised, status", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_a_call_the_forked_child_finds_itself_inside_ends_there(results, row, home, raised, status):
    if not available(home):
        pytest.skip("no stand-in client library beside the module")
    got = results[(row, home)].result()
    assert "program" not in got, got
    child, parent = got["child"], got["parent"]
    assert child["status"] == status, got
    if raised is not None:
        assert child["report"]["outcome"].startswith(raised), got
    if raised == OWNED_ELSEWHERE:
        assert "open a new connection in this process" in child["report"]["outcome"], got
    # The parent's call got its own answer.
    assert parent["outcome"] == "ok", got
    assert parent["same_sid"] is True, got
    if row == "executemany_mapping_forks":
        # Each row once, committed once: the child sent nothing of the call.
        assert parent["rows"] == [0, 1, 2, 3, 4] and parent["others_see"] == [0, 1, 2, 3, 4], got
        assert got["executes_of_5"] == 1, got
    else:
        assert parent["forked"] is True, got
        # The uncommitted row is the parent's still, neither committed nor
        # rolled back by anything the child did.
        assert parent["own_rows"] == 1 and parent["others_see"] == 0 and parent["after_rollback"] == 0, got

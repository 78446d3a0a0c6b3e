"""How the module's objects and calls end, each case in a fresh interpreter
(a crash there fails the case, not the run), in direct mode and through the
stand-in client library: a connection whose server has gone, dropped while
its close fails (by `del`, a function returning, an exception unwinding, a
cursor holding it at interpreter exit), under the debug allocator, which
catches an object freed twice at once."""

import os
import subprocess
import sys
import textwrap

import pytest

from harness import ServerProcess
from python_homes import SCOTT, keys

# The child connects, leaves a transaction open (autocommit off), says
# "ready" and waits for a line; the test stops the server, then sends the
# line: the close at the drop then fails with ORA-03113.
DEAD_SERVER_CHILD = """
import sys, oracle
params = eval(sys.argv[1])
how = sys.argv[2]

def opened():
    conn = oracle.connect(**params)
    conn.autocommit = False
    cursor = conn.cursor()
    cursor.execute("create table ending_rows (id number)")
    cursor.execute("insert into ending_rows values (1)")
    return conn, cursor

def wait_for_the_server_to_go():
    print("ready", flush=True)
    sys.stdin.readline()

if how == "del":
    conn, cursor = opened()
    wait_for_the_server_to_go()
    del cursor
    del conn
elif how == "return":
    def work():
        conn, cursor = opened()
        wait_for_the_server_to_go()
    work()
elif how == "unwind":
    def work():
        conn, cursor = opened()
        wait_for_the_server_to_go()
        raise ValueError("unwinding")
    try:
        work()
    except ValueError:
        pass
elif how == "exit":
    conn, cursor = opened()
    wait_for_the_server_to_go()
    del conn   # the cursor holds it until the interpreter ends
print("done", flush=True)
"""


@pytest.mark.parametrize("how", ["del", "return", "unwind", "exit"])
def test_a_connection_whose_close_fails_is_dropped_cleanly(home, how):
    with ServerProcess(users=[SCOTT]) as server:
        child = subprocess.Popen(
            [sys.executable, "-c", textwrap.dedent(DEAD_SERVER_CHILD), repr(keys(server, home)), how],
            env=dict(os.environ, PYTHONMALLOC="debug"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline() == "ready\n", child.stderr.read()
        except BaseException:
            child.kill()
            child.communicate()
            raise
    out, err = child.communicate("go\n", timeout=60)
    assert child.returncode == 0, err
    assert out == "done\n", err
    # The failed close is reported, never dropped silently.
    assert "Exception ignored in: <connection object" in err
    assert "ORA-03113" in err

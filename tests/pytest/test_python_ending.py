"""How the module's objects and calls end, each case in a fresh interpreter
(a crash there fails the case, not the run), in direct mode and through the
stand-in client library: a connection whose server has gone, dropped (by
`del`, a function returning, an exception unwinding, a cursor holding it at
interpreter exit: its close ends quietly) or closed (the loss reported),
under the debug allocator, which catches an object freed twice at once; and
a program that ends while other
threads are inside calls (a daemon thread in a long call, Ctrl-C while the
exit waits for threads inside connect()): the process ends with the status
and output the program gave, the threads left where they are."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import oracle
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
elif how == "close":
    conn, cursor = opened()
    wait_for_the_server_to_go()
    try:
        conn.close()
    except oracle.OperationalError as e:
        print("close failed", e.error_code, flush=True)
print("done", flush=True)
"""


# (how the connection goes, what the program prints): dropped, its close
# ends quietly (the server is gone: nothing is left for the client to roll
# back); an explicit close() reports the loss.
DEAD_SERVER_CASES = [
    ("del", "done\n"),
    ("return", "done\n"),
    ("unwind", "done\n"),
    ("exit", "done\n"),
    ("close", "close failed 3113\ndone\n"),
]


@pytest.mark.parametrize("how, printed", DEAD_SERVER_CASES)
def test_a_connection_whose_close_fails_is_dropped_cleanly(home, how, printed):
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
    assert out == printed, err
    assert "Exception ignored" not in err
    assert "ORA-03113" not in err


# A daemon thread is inside a call when the program ends, with output
# still in the buffers and an exit status of its own.  argv[2]: the call's
# seconds; argv[3]: seconds an object freed during the interpreter's
# finalization sleeps there (letting the interpreter lock go), so that the
# call ends while the interpreter finalizes.
DAEMON_CHILD = """
import sys, threading, time, oracle
conn = oracle.connect(**eval(sys.argv[1]))
seconds, finalizing = float(sys.argv[2]), float(sys.argv[3])
inside = threading.Event()

def work():
    cursor = conn.cursor()
    inside.set()
    cursor.execute(f"begin DBMS_SESSION.SLEEP({seconds}); end;")

class SlowToFree:
    def __del__(self, sleep=time.sleep, finalizing=finalizing):
        sleep(finalizing)

# Held by a module of its own: the daemon thread's function keeps this
# module's namespace, which the finalization then leaves uncleared.
holder = type(sys)("holder")
sys.modules["holder"] = holder
holder.slow = SlowToFree()
del holder
threading.Thread(target=work, daemon=True).start()
inside.wait()
time.sleep(0.2)
sys.stdout.write("ending")
sys.exit(3)
"""

# Two threads wait inside connect() on a server that never answers the
# logon; the program ends, and Ctrl-C comes while the exit waits for them.
SHUTDOWN_CHILD = """
import sys, threading, signal, oracle
signal.signal(signal.SIGINT, signal.default_int_handler)
params = eval(sys.argv[1])
for _ in range(2):
    threading.Thread(target=oracle.connect, kwargs=params).start()
threading._register_atexit(lambda: print("joining", flush=True))
"""


def run_child(code, params, *args, on_line=None):
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), repr(params), *args],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        if on_line:
            on_line(child, child.stdout.readline())
        out, err = child.communicate(timeout=60)
    except BaseException:
        child.kill()
        child.communicate()
        raise
    return child.returncode, out, err


# (call seconds, seconds of finalization): the call goes on past the exit,
# or ends while the interpreter finalizes.
@pytest.mark.parametrize("seconds, finalizing", [(2, 0), (0.5, 2)])
def test_a_daemon_thread_inside_a_call_when_the_program_ends(home, seconds, finalizing):
    with ServerProcess(users=[SCOTT]) as server:
        status, out, err = run_child(DAEMON_CHILD, keys(server, home), str(seconds), str(finalizing))
    assert (status, out) == (3, "ending"), err
    assert "terminate called" not in err


def test_ctrl_c_while_the_exit_waits_for_threads_inside_connect(home):
    with ServerProcess("stall-logon1", users=[SCOTT]) as server:
        def interrupt(child, line):
            assert line == "joining\n"
            deadline = time.monotonic() + 30
            while sum(e.get("event") == "stall" for e in server.events()) < 2:
                assert time.monotonic() < deadline, "the threads never reached the logon"
                time.sleep(0.01)
            child.send_signal(signal.SIGINT)

        status, out, err = run_child(SHUTDOWN_CHILD, keys(server, home), on_line=interrupt)
    # Python reports the interrupted wait and goes on ending.
    assert status == 0, err
    assert "KeyboardInterrupt" in err
    assert "terminate called" not in err


# A close against a server gone silent (stallcall-N leaves the Nth function
# call after the logon unanswered).  argv[2]: "exit", the program ends with
# the connection open; "pooled", a pooled session is logged off at exit;
# "close", close() with a transaction open, whose rollback gets no answer;
# "interrupt", close() with none, hit by Ctrl-C while its logoff waits.
SILENT_SERVER_CHILD = """
import sys, oracle, signal
signal.signal(signal.SIGINT, signal.default_int_handler)
params = eval(sys.argv[1])
how = sys.argv[2]
oracle.connection_pool.enabled = how == "pooled"
conn = oracle.connect(**params)
if how == "pooled":
    conn.close()
elif how in ("close", "interrupt"):
    if how == "close":
        conn.autocommit = False
        conn.cursor().execute("insert into silent_rows values (1)")
    print("closing", flush=True)
    try:
        conn.close()
    except oracle.OperationalError as e:
        print("close failed", e.error_code)
    except KeyboardInterrupt:
        print("close interrupted")
    print(repr(conn).endswith("connected=False>"))
print("done", flush=True)
"""

# The function calls of a direct-mode connect after its logon (the version
# call and the session set-up); a pool's first connection makes the same.
CONNECT_CALLS = 3

SILENT_CASES = [
    ("exit", CONNECT_CALLS + 1, "done\n"),
    ("pooled", CONNECT_CALLS + 1, "done\n"),
    ("close", CONNECT_CALLS + 2, "closing\nclose failed 12170\nTrue\ndone\n"),
    ("interrupt", CONNECT_CALLS + 1, "closing\nclose interrupted\nTrue\ndone\n"),
]


def test_a_close_against_a_silent_server_ends_within_its_bound():
    """Direct mode bounds the close's round trips (the rollback and the
    logoff) together, by as long as a break's answer is waited for: a
    program that ends with a session open, or with a pooled one, ends, and
    close() raises (OperationalError, the connection closed) or hears Ctrl-C
    instead of waiting for ever.  The cases run side by side; the server
    stays silent far longer than the bound."""
    with ServerProcess(users=[SCOTT], read_timeout=300) as server:
        setup = oracle.connect(**keys(server, "direct"))
        setup.cursor().execute("create table silent_rows (id number)")
        setup.close()
        children = {}

        def start(how, call):
            params = keys(server, "direct", DSN=f"{server.host}:{server.port}/test.stallcall-{call}")
            children[how] = subprocess.Popen(
                [sys.executable, "-c", textwrap.dedent(SILENT_SERVER_CHILD), repr(params), how],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        try:
            # The one to interrupt goes first, so that the stall it waits
            # in is its own.
            start(*SILENT_CASES[-1][:2])
            interrupted = children["interrupt"]
            assert interrupted.stdout.readline() == "closing\n"
            deadline = time.monotonic() + 30
            while not any(e.get("event") == "stall" and e.get("code") == "9" for e in server.events()):
                assert time.monotonic() < deadline, "the close never reached its logoff"
                time.sleep(0.01)
            interrupted.send_signal(signal.SIGINT)
            for how, call, _ in SILENT_CASES[:-1]:
                start(how, call)
            results = {how: child.communicate(timeout=30) for how, child in children.items()}
        finally:
            for child in children.values():
                if child.poll() is None:
                    child.kill()
                    child.communicate()
    for how, _, expected in SILENT_CASES:
        out, err = results[how]
        if how == "interrupt":
            out = "closing\n" + out
        assert children[how].returncode == 0, (how, err)
        assert out == expected, (how, err)
        assert "terminate called" not in err, how

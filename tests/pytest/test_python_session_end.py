"""How a session of the module ends, seen from the server, whose normal
logoff commits the open transaction as a database's does: every road to a
logoff rolls the session back first, or drops the connection without a
logoff (the server then rolls back).  Each program inserts row 1, commits,
inserts row 2 and leaves it uncommitted; whatever way it ends, the table
afterwards holds [1] and the server's log shows no logoff with work open.
The programs run in fresh interpreters, in direct mode and through the
stand-in client library."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

# argv: the connection's keywords, the table, how the program ends:
# "plain" (nothing holds the connection at the exit), "daemon" (a daemon
# thread whose function is defined here keeps this module's globals, and
# the connection in them, alive past the interpreter's finalization),
# "pooled" (the same with pooling on), "subclass" (a subclass whose __del__
# does not call the base's, dropped by del, then the program waits),
# "close" (close() says how it ended) and "pooled-close" (the same on a
# pooled session), "sigint" (as "daemon"; the test sends Ctrl-C).
CHILD = """
import signal, sys, threading, time, oracle
params, table, how = eval(sys.argv[1]), sys.argv[2], sys.argv[3]
signal.signal(signal.SIGINT, signal.default_int_handler)
oracle.connection_pool.enabled = how.startswith("pooled")

if how == "subclass":
    first = oracle.connect(**params)
    first.close()

    class Quiet(type(first)):
        def __del__(self):
            pass

    conn = Quiet(**params)
else:
    conn = oracle.connect(**params)
conn.autocommit = False
cursor = conn.cursor()
cursor.execute(f"insert into {table} values (1)")
conn.commit()
cursor.execute(f"insert into {table} values (2)")
del cursor

def beat():
    time.sleep(100)

if how in ("daemon", "pooled", "sigint"):
    threading.Thread(target=beat, daemon=True).start()
if how == "subclass":
    del conn
    print("freed", flush=True)
    sys.stdin.readline()
elif how.endswith("close"):
    print("closing", flush=True)
    try:
        conn.close()
        print("closed", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    except oracle.Error as e:
        print("failed", e.error_code, flush=True)
    print(repr(conn).endswith("connected=False>"), flush=True)
print("ending", flush=True)
"""


def run(server, home, table, how, service="test", on_line=None):
    params = keys(server, home, DSN=f"{server.host}:{server.port}/{service}")
    # Unbuffered: the line read first takes nothing of what follows it from
    # communicate().
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD), repr(params), table, how],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
    try:
        if on_line:
            on_line(child, child.stdout.readline().decode())
        out, err = child.communicate(timeout=60)
    except BaseException:
        child.kill()
        child.communicate()
        raise
    return child.returncode, out.decode(), err.decode()


def rows(server, home, table):
    conn = oracle.connect(**keys(server, home))
    try:
        cursor = conn.cursor()
        cursor.execute(f"select id from {table} order by id")
        return [int(row[0]) for row in cursor.fetchall()]
    finally:
        conn.close()


def sessions_ended(server):
    """The server's session ends: (how, whether work was open), waiting
    until every connection it served has ended."""
    deadline = time.monotonic() + 30
    while True:
        events = server.events()
        connections = {e["conn"] for e in events if e.get("event") == "accept"}
        ended = {e["conn"]: (e["how"], e["open"]) for e in events if e.get("event") == "session-end"}
        logged_on = {e["conn"] for e in events if e.get("event") == "logon" and e.get("result") == "ok"}
        if logged_on <= set(ended):
            return [ended[conn] for conn in sorted(connections & set(ended), key=int)]
        assert time.monotonic() < deadline, f"sessions never ended: {sorted(logged_on - set(ended))}"
        time.sleep(0.02)


@pytest.fixture
def server():
    with ServerProcess(users=[SCOTT], read_timeout=120) as server:
        yield server


def new_table(server, home, name):
    conn = oracle.connect(**keys(server, home))
    conn.cursor().execute(f"create table {name} (id number)")
    conn.close()
    return name


# How the program ends with the connection still open.
EXIT_CASES = ["plain", "daemon", "pooled"]


@pytest.mark.parametrize("how", EXIT_CASES)
def test_work_left_open_at_the_exit_is_rolled_back(server, home, how):
    table = new_table(server, home, f"exit_{how}_{home}")
    status, out, err = run(server, home, table, how)
    assert (status, out) == (0, "ending\n"), err
    assert rows(server, home, table) == [1]
    assert ("logoff", "True") not in sessions_ended(server)


def interrupt_when_held(server, expected):
    """An on_line for run(): once the child printed `expected` and the
    server holds its rollback, Ctrl-C to the child."""
    def interrupt(child, line):
        assert line == expected
        deadline = time.monotonic() + 30
        while not any(e.get("event") == "held" for e in server.events()):
            assert time.monotonic() < deadline, "the rollback never came"
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
    return interrupt


def test_ctrl_c_at_the_exit_while_the_rollback_waits(server):
    """The exit's rollback held by the server until a break; Ctrl-C comes
    meanwhile, or the close's bound ends it: either way the session is
    dropped, never logged off with its work."""
    table = new_table(server, "direct", "exit_sigint")

    status, out, err = run(server, "direct", table, "sigint", service="test.holdcode-15",
                           on_line=interrupt_when_held(server, "ending\n"))
    assert "terminate called" not in err
    assert rows(server, "direct", table) == [1]
    assert ("logoff", "True") not in sessions_ended(server)


# (server word, pooled, Ctrl-C while the rollback waits, what close() gave):
# the rollback held until a break and Ctrl-C breaks it (direct mode; a
# client library's call is not cut short), or the rollback failing.
CUT_SHORT_CASES = [
    ("holdcode-15", False, True, "interrupted"),
    ("holdcode-15", True, True, "interrupted"),
    ("failcode-15", False, False, "failed 1013"),
    ("failcode-15", True, False, "failed 1013"),
]


@pytest.mark.parametrize("word, pooled, interrupt, outcome", CUT_SHORT_CASES)
def test_a_rollback_cut_short_never_ends_in_a_logoff(server, home, word, pooled, interrupt, outcome):
    """close() whose rollback does not succeed (Ctrl-C breaks it and the
    server answers ORA-01013 having rolled nothing back, or it fails): the
    error as before, the connection closed, its session dropped without a
    logoff; a pooled one never goes back to its pool, and the pool does not
    log it off either."""
    if interrupt and home == "client":
        pytest.skip("a client library's call is not cut short by Ctrl-C")
    how = "pooled-close" if pooled else "close"
    table = new_table(server, home, f"cut_{word[:4]}_{how.replace('-', '_')}_{home}")

    def closing(child, line):
        assert line == "closing\n"

    status, out, err = run(server, home, table, how, service=f"test.{word}",
                           on_line=interrupt_when_held(server, "closing\n") if interrupt else closing)
    assert (status, out) == (0, f"{outcome}\nTrue\nending\n"), err
    assert rows(server, home, table) == [1]
    assert ("logoff", "True") not in sessions_ended(server)


def test_a_subclass_without_the_base_del_still_ends_its_session(server, home):
    """A subclass's __del__ that skips the base's: the session ends (rolled
    back) when the object is freed, not at the process's end (where a
    logoff would commit it)."""
    table = new_table(server, home, f"subclass_{home}")
    seen = {}

    def check(child, line):
        assert line == "freed\n"
        seen["rows"] = rows(server, home, table)
        seen["ends"] = sessions_ended(server)
        child.stdin.write(b"go\n")

    status, out, err = run(server, home, table, "subclass", on_line=check)
    assert (status, out) == (0, "ending\n"), err
    assert seen["rows"] == [1]
    assert ("logoff", "True") not in seen["ends"]


# python-oracledb (written apart from this project) against the same
# server: its close rolls back before the logoff, and a connection it loses
# with work open is rolled back by the server, so its rows are [1] too.
ORACLEDB_CHILD = """
import os, sys, oracledb
host, port, table, how = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
conn = oracledb.connect(user="scott", password="tiger", dsn=f"{host}:{port}/test")
cursor = conn.cursor()
cursor.execute(f"insert into {table} values (1)")
conn.commit()
cursor.execute(f"insert into {table} values (2)")
if how == "close":
    conn.close()
else:
    os._exit(0)
"""


@pytest.mark.parametrize("how,end", [("close", ("logoff", "False")), ("lost", ("lost", "True"))])
def test_python_oracledb_leaves_no_work_committed(server, oracledb, how, end):
    table = new_table(server, "direct", f"ora_end_{how}")
    subprocess.run([sys.executable, "-c", ORACLEDB_CHILD, server.host, str(server.port), table, how],
                   check=True, timeout=60)
    assert rows(server, "direct", table) == [1]
    assert end in sessions_ended(server)

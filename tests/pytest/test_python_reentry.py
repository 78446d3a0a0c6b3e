"""The caller's own code run inside the module's calls cannot pull a call's
state from under it: a value's methods while it is bound, a finalizer the
garbage collector runs while rows are built, the finalizers closing a
cursor or a connection runs as it lets go of values, and a signal handler
run while a direct-mode call waits on the server.

From such code, every call on the busy cursor (a statement, close,
setinputsizes) and closing or initializing its connection again is refused
with ProgrammingError, and the outer call ends as it would have; a
statement on another cursor of the connection works (not from a signal
handler while the connection's round trip is under way), and so does one
on another connection.  Each case runs in a child process
(reentry_child.py) under PYTHONMALLOC=debug with a time-out, so that a
crash or a hang fails that case alone."""

import decimal
import json
import os
import subprocess
import sys

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP = [
    "create type re_addr as object (street varchar2(30), zip number(5))",
    "create type re_person as object (id number, name varchar2(20), born date, addr re_addr)",
    "create or replace procedure re_pass_person(a in re_person, b out re_person) is begin b := a; end;",
]

# Where the caller's code runs.  execute, executemany, callproc: a value's
# methods while it is bound (an object's attribute for callproc); fetchall,
# fetchmany: a finalizer the garbage collector runs as the rows are built;
# close, connection_close: a finalizer run as cursor.close() and
# connection.close() let go of the cursor's input sizes (it also frees
# another cursor of the connection); wait: a SIGALRM handler while a
# direct-mode statement waits on the server.
ENTRIES = ["execute", "executemany", "callproc", "fetchall", "fetchmany", "close", "connection_close"]
# What that code does: a statement on the busy cursor, on another cursor of
# the same connection, cursor.close(), connection.close(),
# setinputsizes(None) (three sizes are set), connection.__init__ again.
ACTIONS = ["same_cursor", "other_cursor", "cursor_close", "connection_close", "setinputsizes", "init"]

REFUSED = ("ProgrammingError", "busy")
WORKS = ("ok", "[(7,)]")
CLOSED = ("InterfaceError", "connection is closed")


def expected(entry, action):
    """What the action meets: refused, works, or (once connection.close()
    has closed the cursors) a closed connection."""
    if entry == "wait":
        return WORKS if action == "another_connection" else REFUSED
    if action == "other_cursor":
        # connection.close() closes its cursors first to last: the other
        # one is still open when the first one's finalizer runs.
        return WORKS
    if entry == "connection_close" and action not in ("connection_close", "init"):
        return CLOSED
    return REFUSED


# What the outer call gives, as the child prints it.
RESULTS = {
    "execute": "[('1', '2', '3')]",
    "executemany": "[(1, 2), (3, 4), (5, 6)]",
    "callproc": "{'ID': 7, 'NAME': 'nm', 'BORN': None, 'ADDR': {'STREET': 'st', 'ZIP': 5}}",
    "fetchall": "[(1, 'x'), (2, 'y')]",
    "fetchmany": "[(1, 'x'), (2, 'y')]",
    "close": "closed",
    "connection_close": "closed",
    "wait": "None",
}


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=900, users=[SCOTT]) as started:
        c = oracle.connect(**keys(started, "direct"))
        cursor = c.cursor()
        for sql in SETUP:
            cursor.execute(sql)
        c.close()
        yield started


def run_child(server, home, entry, action):
    env = dict(os.environ)
    # Python's own checks of its heap; memcheck's run asks for plain malloc.
    env.setdefault("PYTHONMALLOC", "debug")
    done = subprocess.run([sys.executable, os.path.join(HERE, "reentry_child.py"), entry, action, home,
                           server.host, str(server.port)], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("action", ACTIONS)
@pytest.mark.parametrize("entry", ENTRIES)
def test_the_callers_code_cannot_pull_a_call_from_under_it(server, home, entry, action):
    if entry.startswith("fetch") and sys.version_info >= (3, 12):
        pytest.skip("from Python 3.12 the collector runs between bytecodes, not inside the fetch's allocation")
    got = run_child(server, home, entry, action)
    kind, text = expected(entry, action)
    assert len(got["seen"]) == 1, got
    assert got["seen"][0][0] == kind and text in got["seen"][0][1], got
    assert got["result"] == RESULTS[entry], got
    # The connection goes on (but where the outer call closed it).
    assert got["after"] == ("closed" if entry == "connection_close" else "[(1,)]"), got


@pytest.mark.parametrize("action", ACTIONS + ["another_connection"])
def test_a_signal_handler_during_a_wait(server, action):
    """Direct mode lets a handler run while the call waits: a call on the
    connection whose round trip is under way is refused, one on another
    connection works (it waits longer than a poll tick itself), and
    nothing hangs."""
    got = run_child(server, "direct", "wait", action)
    kind, text = expected("wait", action)
    assert got["seen"] and all(s[0] == kind and text in s[1] for s in got["seen"]), got
    assert got["result"] == RESULTS["wait"] and got["after"] == "[(1,)]", got


@pytest.mark.parametrize("home_entry", ["direct-execute", "client-execute", "direct-wait"])
def test_a_refusal_passes_on_to_the_outer_call(server, home_entry):
    """Not caught by the value's code (or the signal handler), the refusal
    is the outer call's error, as any error of the caller's code (as
    KeyboardInterrupt from a handler); the cursor goes on."""
    home, entry = home_entry.split("-")
    if home == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    got = run_child(server, home, entry, "uncaught")
    assert got["result"].startswith("ProgrammingError") and "busy" in got["result"], got
    assert got["after"] == "[(1,)]", got


def test_statements_on_another_cursor_keep_rows_and_values_whole(server, home):
    """A value's code and a finalizer that run statements on another cursor
    of the connection while a call binds values and builds rows: every row
    and value stays whole."""
    c = oracle.connect(**keys(server, home))
    try:
        cursor, other = c.cursor(), c.cursor()
        other.execute("select 5 from dual")

        class Busy(decimal.Decimal):
            def __format__(self, spec):
                assert other.execute("select :a from dual", (int(self),)).fetchall() == [(str(int(self)),)]
                return decimal.Decimal.__format__(self, spec)

        rows = cursor.execute("select :a, :b, :c from dual", (Busy(1), "two", Busy(3))).fetchall()
        assert rows == [("1", "two", "3")]
        cursor.execute("select 1 a, 'x' b from dual union all select 2, 'y' from dual")
        assert cursor.fetchall() == [(1, "x"), (2, "y")]
    finally:
        c.close()


class KeyEater:
    """A mapping row whose keys() list is one it keeps, which reading a
    value empties (or grows)."""

    def __init__(self, values, grow=False):
        self.values = values
        self.kept = list(values)
        self.grow = grow

    def keys(self):
        return self.kept

    def __len__(self):
        return len(self.values)

    def __getitem__(self, key):
        if self.grow:
            self.kept.append("zz")
        else:
            self.kept.clear()
        # New objects where the freed keys were.
        [str(k) * 3 for k in range(100)]
        if key == "fail":
            raise KeyError("the mapping's own error")
        return self.values[key]


@pytest.mark.parametrize("grow", [False, True])
def test_a_mapping_that_changes_its_keys_binds_the_keys_first_read(server, home, grow):
    c = oracle.connect(**keys(server, home))
    try:
        cursor = c.cursor()
        values = {"a": 1, "b": 2, "c": 3}
        assert cursor.execute("select :a, :b, :c from dual", KeyEater(dict(values), grow)).fetchall() == [("1", "2", "3")]
        with pytest.raises(KeyError, match="the mapping's own error"):
            cursor.execute("select :a, :fail, :c from dual", KeyEater({"a": 1, "fail": 2, "c": 3}))
    finally:
        c.close()

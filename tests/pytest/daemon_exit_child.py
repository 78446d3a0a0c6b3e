"""One case of test_python_daemon_exit.py: a daemon thread is inside a call
when the main thread returns.  argv: the case ("where" or "where+cycle"),
the home, the server's host and port.

where the daemon thread is: "wait", a statement waiting on the server;
"format", a bound Decimal's __format__ looping in Python; "sleep", the same
__format__ sleeping in short steps (the interpreter lock let go and taken
back inside time.sleep); "property", a bound datetime's `year` property
looping; "getitem", a row's __getitem__ looping; "index", the __index__
of fetchmany()'s argument looping; "collect", a finalizer that the
collector runs as fetchall() allocates, looping; "release", a finalizer
run as setinputsizes() lets go of the sizes set before, looping.

cycle: "cursor", an idle cursor of the daemon thread's connection is in a
reference cycle the interpreter's final collection frees; "connection",
that connection and the cursor are; "call", an object whose finalizer
makes a cursor of that connection, and writes how that ended.

The program writes "ending" without a newline and ends with status 7."""

import datetime
import decimal
import gc
import os
import sys
import threading
import time

import oracle

case, home, host, port = sys.argv[1:5]
where, _, cycle = case.partition("+")
conn = oracle.connect(Direct=home == "direct", DSN=f"{host}:{port}/test", UserName="scott", Password="tiger")
idle = conn.cursor()
inside = threading.Event()


def spin(*_):
    inside.set()
    while True:
        sum(range(100))


def nap(*_):
    inside.set()
    while True:
        time.sleep(0.001)


class Spinning(decimal.Decimal):
    __format__ = spin


class Napping(decimal.Decimal):
    __format__ = nap


class When(datetime.datetime):
    year = property(spin)


class Row:
    def __len__(self):
        return 1

    __getitem__ = spin


class Size:
    __index__ = spin


class Parting:
    __del__ = spin


class Litter:
    def __init__(self):
        self.me = self

    __del__ = spin


class Caller:
    def __init__(self, conn):
        self.conn = conn

    def __del__(self, write=os.write, refusal=oracle.OperationalError):
        try:
            self.conn.cursor()
            write(1, b" made")
        except refusal as e:
            write(1, f" refused: {e}".encode())


def work(conn):
    cur = conn.cursor()
    if where == "wait":
        inside.set()
        cur.execute("begin dbms_session.sleep(30); end;")
    elif where == "format":
        cur.execute("select :a from dual", (Spinning(1),))
    elif where == "sleep":
        cur.execute("select :a from dual", (Napping(1),))
    elif where == "property":
        cur.execute("select :a from dual", (When(2020, 1, 2, 3, 4, 5),))
    elif where == "getitem":
        cur.execute("select :a from dual", Row())
    elif where == "index":
        cur.execute("select 1 from dual")
        cur.fetchmany(Size())
    elif where == "release":
        cur.setinputsizes(Parting())
        cur.setinputsizes(None)
    elif where == "collect":
        cur.execute("select 1 from dual union all select 2 from dual")
        fetch = cur.fetchall
        # The first allocation after this collects: the row list's.
        gc.disable()
        Litter()
        gc.set_threshold(1)
        gc.enable()
        fetch()
    print("the call ended", flush=True)


if cycle:
    # Held by a module of its own: the daemon thread's function keeps the
    # main module's namespace, which the finalization then leaves
    # uncleared; this one's is cleared, and the cycle freed by the final
    # collection.
    holder = type(sys)("holder")
    sys.modules["holder"] = holder
    holder.cycle = [idle] if cycle == "cursor" else [conn, idle] if cycle == "connection" else [Caller(conn)]
    holder.cycle.append(holder.cycle)
    del holder, idle
threading.Thread(target=work, args=(conn,), daemon=True).start()
del conn
if not inside.wait(20):
    sys.exit("the daemon thread never got inside its call")
# The daemon thread into its wait, or some rounds into its loop.
time.sleep(0.2 if where == "wait" else 0.05)
sys.stdout.write("ending")
sys.exit(7)

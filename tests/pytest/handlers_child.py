"""The child of test_python_handlers.py: runs one row (row, home, host,
port) with signal handlers that run while the module's calls wait, and
prints what it saw as one line of JSON: what the outer call gave, what each
handler run's own call gave, the exceptions sent to sys.unraisablehook,
and whether the sessions go on."""

import json
import os
import signal
import sys
import threading
import time
import types

import oracle
from python_homes import keys

HOST = PORT = HOME = None


def params(words="", **extra):
    server = types.SimpleNamespace(host=HOST, port=PORT)
    dsn = f"{HOST}:{PORT}/test" + (f".{words}" if words else "")
    return keys(server, HOME, DSN=dsn, **extra)


def connect(words="", **extra):
    return oracle.connect(**params(words, **extra))


def outcome(call):
    """What a call gave: its result, or its exception's class and text."""
    try:
        return ["ok", repr(call())]
    except BaseException as e:  # noqa: B902 (KeyboardInterrupt and SystemExit too)
        return [type(e).__name__, str(e).splitlines()[0] if str(e) else ""]


def works(conn):
    """Whether the session goes on."""
    return outcome(lambda: conn.cursor().execute("select 1 from dual").fetchall())


def outer(call):
    """The outer call's outcome, the handlers' timer stopped after it: a
    run still pending when the call returns may raise in here, and is not
    the call's."""
    value = caught = None
    try:
        value = call()
    except BaseException as e:  # noqa: B902
        caught = e
    while True:
        try:
            stop()
            break
        except BaseException:  # noqa: B902
            continue
    if caught is None:
        return ["ok", repr(value)]
    return [type(caught).__name__, str(caught).splitlines()[0] if str(caught) else ""]


def used(conn):
    """A connection's first query, then its close."""
    try:
        return conn.cursor().execute("select 1 from dual").fetchall()
    finally:
        conn.close()


def ticking(handler, every):
    """A repeating SIGALRM timer running the handler; a nested run while
    the handler still runs (inside a wait of its own call) does nothing."""
    state = {"busy": False}

    def run(*_):
        if state["busy"]:
            return
        state["busy"] = True
        try:
            handler()
        finally:
            state["busy"] = False

    signal.signal(signal.SIGALRM, run)
    signal.setitimer(signal.ITIMER_REAL, every, every)


def stop():
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, signal.SIG_IGN)


# ---- a handler's connect while a connect or a pool's take waits

def handler_connects(kind, inner):
    """kind: plain (a connect), validating (a take of an idle session the
    pool checks first), new (a pooled connect that opens a session).
    inner: what the handler does each time: plain, same_pool, other_pool."""
    pool, other = 4100, 4200
    oracle.connection_pool.enabled = True
    oracle.connection_pool[pool].validate = kind == "validating"
    # The waits of the outer take are slow: each packet is read 60 ms late
    # (a validating take's check is one round trip).
    slow = "slowread-60"
    # An idle session in the other pool, for the handler to take.
    connect(PoolId=other).close()
    if kind == "validating":
        connect(slow, PoolId=pool).close()
    seen = []

    def act():
        if len(seen) >= 3:
            return
        if inner == "plain":
            call = lambda: connect()  # noqa: E731
        elif inner == "same_pool":
            call = lambda: connect(slow, PoolId=pool)  # noqa: E731
        else:
            call = lambda: connect(PoolId=other)  # noqa: E731
        seen.append(outcome(lambda: used(call())))

    ticking(act, 0.01)
    if kind == "plain":
        result = outer(lambda: works(connect(slow)))
    else:
        result = outer(lambda: works(connect(slow, PoolId=pool)))
    after = works(connect(PoolId=other))
    return {"result": result, "seen": seen, "after": after}


def connect_broken(how):
    """A connect the server never answers past its first logon packet: an
    alarm whose handler raises, or Ctrl-C, ends it; the next connect works
    (nothing of the first is left holding it up)."""
    class Stop(Exception):
        pass

    if how == "alarm":
        def raise_stop(*_):
            raise Stop("the handler's own error")
        signal.signal(signal.SIGALRM, raise_stop)
        signal.setitimer(signal.ITIMER_REAL, 0.3)
    else:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
    started = time.monotonic()
    result = outer(lambda: connect("stall-logon2"))
    took = time.monotonic() - started
    return {"result": result, "quick": took < 5, "after": works(connect())}


# ---- the interrupt kept by the call whose wait heard it

def kept_per_call(kind, where):
    """A handler run raises KeyboardInterrupt while X waits, the other runs
    insert a row (or a 300,000-character CLOB) on Y and commit, catching
    only Exception.  X waits for a statement's reply, in direct mode, whose
    break's answer comes 600 ms late: the interrupt comes first, the
    inserts while X waits for that answer; or X waits between its CLOB
    insert's writes, or for its call lock another thread holds: the
    interrupt ends those waits at once, so it comes third."""
    mine = f"hk_{kind}_{where}_{HOME[0]}_x"
    table = f"hk_{kind}_{where}_{HOME[0]}_y"
    words = {"statement": "breakwait-600", "lob": "lobwait-20", "calllock": ""}[where]
    x, y = connect(words, Autocommit=False), connect(Autocommit=True)
    y.cursor().execute(f"create table {mine} (id number, c clob)")
    y.cursor().execute(f"create table {table} (id number, c clob)")
    runs, seen = [0], []

    interrupting = 1 if where == "statement" else 3

    def act():
        runs[0] += 1
        if runs[0] == interrupting:
            raise KeyboardInterrupt
        if len(seen) >= 4:
            return
        value = "y" * 300_000 if kind == "clob" else None
        try:
            y.cursor().execute(f"insert into {table} values (:i, :c)", {"i": runs[0] + 1, "c": value})
            seen.append(["ok", ""])
        except Exception as e:
            seen.append([type(e).__name__, str(e).splitlines()[0]])

    holder = None
    if where == "calllock":
        # Another thread holds X's call lock for a while; X's call waits for
        # it, and the handlers run in that wait.
        holder = threading.Thread(target=lambda: x.cursor().execute("begin dbms_session.sleep(0.8); end;"))
        holder.start()
        time.sleep(0.1)
    ticking(act, 0.05 if where == "statement" else 0.02)
    if where == "lob":
        result = outer(lambda: x.cursor().execute(f"insert into {mine} values (1, :c)", {"c": "x" * 2_000_000}))
    else:
        result = outer(lambda: x.cursor().execute("begin dbms_session.sleep(2); end;"))
    if holder:
        holder.join()
    # X's own table (empty: the insert never ran), and the rows Y
    # committed, as X sees them.  (The server has one writer at a time: X
    # keeps no uncommitted row here, which would hold Y's inserts.)
    rows = outcome(lambda: [int(r[0]) for r in x.cursor().execute(f"select id from {mine} order by id").fetchall()])
    theirs = [int(r[0]) for r in x.cursor().execute(f"select id from {table} order by id").fetchall()]
    lengths = [int(r[0]) for r in x.cursor().execute(f"select length(c) from {table} order by id").fetchall()] \
        if kind == "clob" else []
    x.rollback()
    y.cursor().execute(f"drop table {mine}")
    y.cursor().execute(f"drop table {table}")
    return {"result": result, "seen": seen, "rows": rows, "theirs": theirs, "lengths": lengths}


# ---- a later exception while the first one's call ends

def later_exceptions(raises, where):
    """A handler that raises every 10 ms (ValueError; the refusal of a call
    on the busy connection; KeyboardInterrupt, then SystemExit) while X
    waits: the first one is X's; later ones go to sys.unraisablehook, the
    wait going on, unless a KeyboardInterrupt or SystemExit ends it (which
    drops the session)."""
    table = f"hl_{raises}_{where}_{HOME[0]}"
    words = {"statement": "breakwait-300", "lob": "lobwait-20", "calllock": ""}[where]
    x = connect(words, Autocommit=False)
    busy = x.cursor()
    busy.execute(f"create table {table} (id number, c clob)")
    busy.execute(f"insert into {table} (id) values (0)")
    unraisable = []
    sys.unraisablehook = lambda u: unraisable.append(u.exc_type.__name__)
    runs = [0]

    def act():
        runs[0] += 1
        if raises == "value":
            raise ValueError("the handler's own error")
        if raises == "busy":
            busy.execute("select 2 from dual")
        if raises == "interrupts":
            raise KeyboardInterrupt if runs[0] == 1 else SystemExit(3)

    holder = None
    if where == "calllock":
        holder = threading.Thread(target=lambda: x.cursor().execute("begin dbms_session.sleep(0.5); end;"))
        holder.start()
        time.sleep(0.1)
    ticking(act, 0.01)
    if where == "lob":
        result = outer(lambda: x.cursor().execute(f"insert into {table} values (1, :c)", {"c": "x" * 2_000_000}))
    else:
        result = outer(lambda: x.cursor().execute("begin dbms_session.sleep(1); end;"))
    if holder:
        holder.join()
    sys.unraisablehook = sys.__unraisablehook__
    rows = outcome(lambda: [int(r[0]) for r in x.cursor().execute(f"select id from {table} order by id").fetchall()])
    try:
        x.rollback()
        x.cursor().execute(f"drop table {table}")
    except oracle.Error:
        cleanup = connect()
        for _ in range(50):
            try:
                cleanup.cursor().execute(f"drop table {table}")
                break
            except oracle.Error:
                time.sleep(0.1)
    return {"result": result, "unraisable": sorted(set(unraisable)), "rows": rows}


# ---- nesting past 32 call locks

def nested(target, where):
    """Handlers nest 33 deep, each in a call on a connection of its own
    (the outer call's counts as the first lock, each nested handler's call
    holds the next one); the 34th handler uses the connection whose lock
    is the target-th held on the thread: refused, and no session is lost."""
    depth = 33
    # Each level's call lasts well past the 5 ms in which the next handler
    # runs, also on a loaded machine.
    words = "lobwait-10" if where == "lob" else ""
    conns = [connect(words) for _ in range(depth + 1)]
    seen = []
    level = [0]

    # The calls in progress when the innermost handler ran: all of them,
    # each below the next.
    active, chain = set(), []

    def call(i):
        active.add(i)
        try:
            run(i)
        finally:
            active.discard(i)

    def run(i):
        if where == "lob":
            conns[i].cursor().execute("select length(:c) from dual", {"c": "z" * 200_000})
        else:
            conns[i].cursor().execute("begin dbms_session.sleep(0.5); end;")

    def handler(*_):
        level[0] += 1
        k = level[0]
        if k > depth:
            chain.append(len(active))
            # The connection whose lock is the target-th: conns[target - 1].
            seen.append(outcome(lambda: conns[target - 1].cursor().execute("select 7 from dual").fetchall()))
            return
        signal.setitimer(signal.ITIMER_REAL, 0.005)
        call(k)

    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.005)
    result = outer(lambda: call(0))
    return {"result": result, "levels": level[0], "chain": chain, "seen": seen,
            "after": sorted({tuple(works(c)) for c in conns})}


ROWS = {
    "connect-plain-plain": lambda: handler_connects("plain", "plain"),
    "connect-validating-same_pool": lambda: handler_connects("validating", "same_pool"),
    "connect-validating-plain": lambda: handler_connects("validating", "plain"),
    "connect-validating-other_pool": lambda: handler_connects("validating", "other_pool"),
    "connect-new-same_pool": lambda: handler_connects("new", "same_pool"),
    "connect-new-plain": lambda: handler_connects("new", "plain"),
    "connect-new-other_pool": lambda: handler_connects("new", "other_pool"),
    "broken-alarm": lambda: connect_broken("alarm"),
    "broken-ctrl_c": lambda: connect_broken("ctrl_c"),
    "kept-insert-statement": lambda: kept_per_call("insert", "statement"),
    "kept-clob-statement": lambda: kept_per_call("clob", "statement"),
    "kept-insert-lob": lambda: kept_per_call("insert", "lob"),
    "kept-insert-calllock": lambda: kept_per_call("insert", "calllock"),
    "kept-clob-calllock": lambda: kept_per_call("clob", "calllock"),
    "later-value-statement": lambda: later_exceptions("value", "statement"),
    "later-busy-statement": lambda: later_exceptions("busy", "statement"),
    "later-interrupts-statement": lambda: later_exceptions("interrupts", "statement"),
    "later-value-lob": lambda: later_exceptions("value", "lob"),
    "later-value-calllock": lambda: later_exceptions("value", "calllock"),
    "nested-32-wait": lambda: nested(32, "wait"),
    "nested-33-wait": lambda: nested(33, "wait"),
    "nested-32-lob": lambda: nested(32, "lob"),
    "nested-33-lob": lambda: nested(33, "lob"),
}


if __name__ == "__main__":
    row, HOME, HOST, PORT = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    print(json.dumps(ROWS[row]()))

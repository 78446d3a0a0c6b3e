"""The child of test_python_reentry.py: runs one case (entry, action,
home, host, port) and prints what the caller's code met, what the outer
call gave and whether the connection goes on, as one line of JSON."""

import decimal
import gc
import json
import signal
import sys
import types

import oracle
from python_homes import keys


def child(entry, action, home, host, port):
    params = keys(types.SimpleNamespace(host=host, port=port), home)
    conn = oracle.connect(**params)
    cur = conn.cursor()
    # Freed by a finalizer (close, connection_close): connection.close()
    # closes its cursors first to last, so it is still open then.
    victim = conn.cursor()
    other = conn.cursor()
    seen = []

    def act():
        try:
            if action in ("same_cursor", "uncaught"):
                r = cur.execute("select :a, :b, :c, :d from dual", (1, 2, 3, 4)).fetchall()
            elif action == "other_cursor":
                r = other.execute("select 7 from dual").fetchall()
            elif action == "cursor_close":
                r = cur.close()
            elif action == "connection_close":
                r = conn.close()
            elif action == "setinputsizes":
                r = cur.setinputsizes(None)
            elif action == "init":
                r = conn.__init__(**params)
            elif action == "another_connection":
                second = oracle.connect(**params)
                second.cursor().execute("begin dbms_session.sleep(0.25); end;")
                r = second.cursor().execute("select 7 from dual").fetchall()
                second.close()
            seen.append(("ok", repr(r)))
        except oracle.Error as e:
            if action == "uncaught":
                raise
            seen.append((type(e).__name__, str(e)))

    class Hook(decimal.Decimal):
        """A number whose text, read while it is bound, runs the action."""
        armed = True

        def __format__(self, spec):
            if Hook.armed:
                Hook.armed = False
                act()
            return decimal.Decimal.__format__(self, spec)

        __str__ = lambda self: self.__format__("")  # noqa: E731

    class Litter:
        """Garbage whose finalizer runs the action and frees `victim`."""

        def __init__(self, keep=None, cycle=False):
            self.me = self if cycle else None
            self.keep = keep

        def __del__(self):
            self.keep = None
            act()

    def arm_collector():
        # The first allocation after this collects, inside the next call.
        gc.disable()
        Litter(cycle=True)
        gc.set_threshold(1)
        gc.enable()

    result = None
    try:
        if entry == "execute":
            cur.setinputsizes(None, None, None)
            result = cur.execute("select :a, :b, :c from dual", (Hook(1), 2, 3)).fetchall()
        elif entry == "executemany":
            table = f"re_many_{action}_{home[0]}"
            other.execute(f"create table {table} (a number, b number)")
            cur.setinputsizes(None, None)
            cur.executemany(f"insert into {table} values (:a, :b)", [(Hook(1), 2), (3, 4), (5, 6)])
            result = conn.cursor().execute(f"select a, b from {table} order by a").fetchall()
        elif entry == "callproc":
            person = {"id": Hook(7), "name": "nm", "born": None, "addr": {"street": "st", "zip": 5}}
            out = cur.callproc("re_pass_person", [person, None])[1]
            plain = lambda v: {n: plain(i) for n, i in zip(v._fields, v)} if hasattr(v, "_fields") else v  # noqa
            result = plain(out)
        elif entry in ("fetchall", "fetchmany"):
            cur.execute("select 1 a, 'x' b from dual union all select 2, 'y' from dual")
            fetch = cur.fetchall if entry == "fetchall" else (lambda: cur.fetchmany(5))
            arm_collector()
            result = fetch()
            gc.set_threshold(700)
        elif entry in ("close", "connection_close"):
            cur.setinputsizes(Litter(victim))
            del victim
            # The finalizer runs as the sizes are let go.
            cur.close() if entry == "close" else conn.close()
            result = "closed"
        elif entry == "wait":
            signal.signal(signal.SIGALRM, lambda *_: act())
            signal.setitimer(signal.ITIMER_REAL, 0.15)
            try:
                cur.execute("begin dbms_session.sleep(0.6); end;")
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
    except oracle.Error as e:
        result = f"{type(e).__name__}: {e}"
    # The connection goes on, and the cursor unless the call closed it.
    try:
        after = (other if entry == "close" else cur).execute("select 1 from dual").fetchall()
    except oracle.InterfaceError:
        after = "closed"
    if isinstance(result, list):
        result = [tuple(int(v) if isinstance(v, decimal.Decimal) else v for v in row) for row in result]
    print(json.dumps({"seen": seen, "result": str(result), "after": str(after)}))
    if entry != "connection_close":
        conn.close()


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))

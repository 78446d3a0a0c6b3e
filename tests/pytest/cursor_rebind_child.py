"""The child of test_python_cursor_rebind.py: runs one case (case, home,
host, port, the server's event log) and prints what it found as one line
of JSON."""

import decimal
import gc
import json
import sys
import threading
import time
import types

import oracle
from python_homes import keys

BIG = "select level n from dual connect by level <= 2000"
CELLS = ("select level n, cursor(select level * 2 v from dual connect by level <= 3) c "
         "from dual connect by level <= 2")


def outcome(call):
    try:
        return ["ok", call()]
    except oracle.Error as e:
        return [type(e).__name__, str(e)]


def rebound_mid_wait(params, entry):
    """A closed cursor of c1 is initialized on c2 while thread B waits for
    c1's call lock to run `entry` on it: thread C holds that lock (a value
    it binds waits to be let go), and thread D runs statements on c2 from
    then on.  c1 is freed once C is done with it."""
    c1, c2 = oracle.connect(**params), oracle.connect(**params)
    cur = c1.cursor()
    cur.close()
    got = {}
    held, release = threading.Event(), threading.Event()

    class Hold(decimal.Decimal):
        """A number that, read while it is bound, holds the call up."""

        def __format__(self, spec):
            held.set()
            release.wait(20)
            return decimal.Decimal.__format__(self, spec)

    def c():
        cursor = c1.cursor()
        got["C"] = outcome(lambda: cursor.execute("select :a from dual", [Hold(1)]).fetchall())

    def b():
        if entry == "execute":
            got["B"] = outcome(lambda: len(cur.execute(BIG).fetchall()))
        elif entry == "setoutputsize":
            got["B"] = outcome(lambda: cur.setoutputsize(10))
        elif entry == "rowcount":
            got["B"] = outcome(lambda: cur.rowcount)
        got["B_connection"] = "c2" if cur.connection is c2 else "c1"

    def d():
        d_cur = c2.cursor()
        rows = []
        until = time.monotonic() + 1
        while time.monotonic() < until:
            rows = d_cur.execute(BIG).fetchall()
        got["D"] = ["ok", len(rows)]

    threads = [threading.Thread(target=c, daemon=True), threading.Thread(target=b, daemon=True),
               threading.Thread(target=d, daemon=True)]
    threads[0].start()
    held.wait(20)
    threads[1].start()
    # B is waiting for c1's call lock now.
    time.sleep(0.3)
    got["init"] = outcome(lambda: cur.__init__(c2))
    # Once C is done, nothing holds c1 but what B's wait holds.
    c1 = None
    threads[2].start()
    # C lets c1's lock go while D's statements run on c2.
    time.sleep(0.3)
    release.set()
    for thread in threads:
        thread.join(20)
    got["hung"] = [t.name for t in threads if t.is_alive()]
    got["after"] = outcome(lambda: [cur.execute("select 5 from dual").fetchall(),
                                    c2.cursor().execute("select 6 from dual").fetchall()])
    return got


def receiver_after_init(params):
    """A closed cursor initialized again receives a REF cursor."""
    conn = oracle.connect(**params)
    given = conn.cursor()
    given.close()
    given.__init__(conn)
    runner = conn.cursor()
    return {"result": outcome(lambda: [
        runner.execute("begin open :c for select level * 7 from dual connect by level <= 2; end;", [given])
        and given.fetchall(), given.execute("select 3 from dual").fetchall()])}


def closes_sent(log_path, session, since):
    """The cursor closes the server logged for the session after the first
    `since` lines of its log, and the count of lines now: calls of their
    own and the cursors of piggy-backed closes."""
    count, closes = 0, 0
    with open(log_path, encoding="utf-8") as log:
        for count, line in enumerate(log, 1):
            if count <= since or f" conn={session} " not in line:
                continue
            if "event=call" in line and " kind=close " in f"{line} ":
                closes += 1
            elif "event=piggyback" in line and " code=105 " in f"{line} ":
                closes += int(line.split(" cursors=")[1].split()[0])
    return closes, count


def cell_read_while_let_go(conn, cur):
    """The main thread lets go of a cell's cursor while thread B is in a
    call of the same connection (a value it binds holds the call up): the
    object's close waits for the call lock.  Meanwhile B reads the cell's
    row again, from inside its call, and so keeps the object; B reads its
    rows once the main thread is done with it, then lets it go."""
    got = {}
    held = cur.fetchone()[1]
    inside, dropped = threading.Event(), threading.Event()
    main = threading.main_thread().ident
    line = []

    class Hold(decimal.Decimal):
        """A number that, read while it is bound, holds the call up until
        the main thread waits to close the cell, then reads its row."""

        def __format__(self, spec):
            inside.set()
            # The main thread waits in its `del` for the call lock this
            # call holds, from the moment its frame is on that line.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and sys._current_frames()[main].f_lineno not in line:
                time.sleep(0.01)
            time.sleep(1)
            cur.scroll(0, "absolute")
            got["again"] = cur.fetchone()[1]
            return decimal.Decimal.__format__(self, spec)

    def b():
        other = conn.cursor()
        got["B"] = outcome(lambda: other.execute("select :a from dual", [Hold(1)]).fetchall())
        dropped.wait(20)
        again = got.pop("again", None)
        got["rows"] = outcome(again.fetchall) if again is not None else "not read"

    thread = threading.Thread(target=b)
    thread.start()
    inside.wait(20)
    line.append(sys._getframe().f_lineno + 1)
    del held
    dropped.set()
    thread.join(30)
    got["hung"] = thread.is_alive()
    # Let go of for good by B, it closed its cursor.
    gc.collect()
    cur.scroll(0, "absolute")
    got["then"] = outcome(cur.fetchone()[1].fetchall)
    return got


def cells(params, case, log_path):
    conn = oracle.connect(**params)
    session = conn.cursor().execute("select sys_context('userenv', 'sid') from dual").fetchall()[0][0]
    cur = conn.cursor()
    cur.execute(CELLS)
    got = {}
    if case == "cell_twice":
        first = cur.fetchall()
        cur.scroll(0, "absolute")
        second = cur.fetchall()
        got["same"] = [a[1] is b[1] for a, b in zip(first, second)]
        got["rows"] = [r[1].fetchall() for r in second]
        got["rowcount"] = [r[1].rowcount for r in second]
        # Each way of reading a row again: fetchone, fetchmany, iteration.
        cur.scroll(0, "absolute")
        again = [cur.fetchone(), *cur.fetchmany(1)]
        cur.scroll(0, "absolute")
        again += list(cur)
        got["same_again"] = [r[1] is first[i % 2][1] for i, r in enumerate(again)]
    elif case == "cell_closed":
        first = cur.fetchone()
        first[1].close()
        cur.scroll(0, "absolute")
        second = cur.fetchone()
        got["same"] = [second[1] is first[1]]
        got["rows"] = [outcome(second[1].fetchall)]
    elif case == "cell_dropped":
        # The caller lets go of the cell's cursor before reading its rows.
        first = cur.fetchone()
        del first
        gc.collect()
        cur.scroll(0, "absolute")
        second = cur.fetchone()
        got["rows"] = [outcome(second[1].fetchall), outcome(second[1].fetchone)]
        got["description"] = second[1].description
    elif case == "cell_streamed":
        # A loop that keeps the first row's cell and drops the second's.
        for n, cell in cur:
            if n == 1:
                held = cell
        del cell
        gc.collect()
        cur.scroll(0, "absolute")
        again = cur.fetchall()
        got["same"] = [again[0][1] is held, again[1][1] is held]
        got["rows"] = [outcome(r[1].fetchall) for r in again]
        # The cell read again is listed as the one read first was.
        cur.scroll(1, "absolute")
        got["same_again"] = [cur.fetchone()[1] is again[1][1]]
    elif case in ("cell_parent_reexecuted", "cell_parent_closed_dropped"):
        held = cur.fetchone()[1]
        if case == "cell_parent_reexecuted":
            cur.execute(CELLS)
        else:
            cur.close()
        # A close of the parent's own waits for the next call.
        conn.commit()
        _, since = closes_sent(log_path, session, 0)
        # The server closed the cell's cursor with its parent's run: the
        # rows read with it are all there is, and dropping it sends no
        # close of that cursor, whose number may be another's by now.
        got["held_rows"] = outcome(held.fetchall)
        del held
        gc.collect()
        conn.commit()
        got["closes"] = closes_sent(log_path, session, since)[0]
        if case == "cell_parent_reexecuted":
            got["rows"] = outcome(lambda: [[n, cell.fetchall()] for n, cell in cur])
        else:
            cur = conn.cursor()
    elif case == "cell_reexecuted":
        first = cur.fetchall()
        cur.execute(CELLS)
        second = cur.fetchall()
        got["same"] = [a[1] is b[1] for a, b in zip(first, second)]
        # The new result's cursors and the old ones each hold their rows.
        got["rows"] = [r[1].fetchall() for r in second + first]
    elif case == "cell_read_while_let_go":
        got.update(cell_read_while_let_go(conn, cur))
    elif case == "cell_parent_closed":
        first = cur.fetchall()
        cur.close()
        got["rows"] = [outcome(r[1].fetchall) for r in first]
        conn.close()
        got["after"] = outcome(first[0][1].fetchall)
        return got
    got["after"] = outcome(lambda: cur.execute("select 1 from dual").fetchall())
    conn.close()
    return got


def child(case, home, host, port, log_path):
    params = keys(types.SimpleNamespace(host=host, port=port), home)
    if case.startswith("rebound_"):
        return rebound_mid_wait(params, case[len("rebound_"):])
    if case == "receiver_after_init":
        return receiver_after_init(params)
    return cells(params, case, log_path)


if __name__ == "__main__":
    print(json.dumps(child(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]), default=repr))
    sys.stdout.flush()

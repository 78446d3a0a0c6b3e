"""The program of test_python_fork_in_call.py: one row, in one home, against
the test server at host:port.  The program's own code forks while a call
of the module runs it: a row mapping's __getitem__ during executemany, or
a SIGALRM handler while the main thread waits in a slow call.  The child
reports what the call raised in it through a pipe and ends as the row
says; the parent reaps it under a time-out, then checks its own session.
Prints one line of JSON: the child's report and exit status, the parent's
outcome and checks."""

import json
import os
import signal
import sys
import time

import oracle
from python_homes import keys

# How long the parent waits for its child: a child that stays in the call
# for good is killed after it (memcheck's run is far slower).
CHILD_WAIT = 300 if "vgpreload" in os.environ.get("LD_PRELOAD", "") else 25
# The parent's slow call, and when the alarm comes during it.
SLOW_CALL = "begin dbms_session.sleep(2.5); end;"
ALARM_AFTER = 0.4


def table_of(row, home):
    """The row's table, which the test makes before the program runs."""
    return f"fic_{row}_{home}"


def sid(conn):
    return conn.cursor().execute("select sys_context('userenv', 'sid') from dual").fetchall()[0][0]


def described(error):
    return f"{type(error).__name__}: {error}"


class Forking:
    """The state a row's fork shares: the parent's pid and the pipe the
    child reports on."""

    def __init__(self):
        self.parent = os.getpid()
        self.read_end, self.write_end = os.pipe()
        self.child = None

    def in_child(self):
        return os.getpid() != self.parent

    def fork(self):
        pid = os.fork()
        if pid:
            self.child = pid
        return pid

    def report(self, **fields):
        os.write(self.write_end, (json.dumps(fields) + "\n").encode())

    def reap(self):
        """The child's report and exit status ("hung": killed at the
        time-out)."""
        os.close(self.write_end)
        deadline = time.monotonic() + CHILD_WAIT
        status = None
        while time.monotonic() < deadline:
            pid, raw = os.waitpid(self.child, os.WNOHANG)
            if pid:
                status = os.waitstatus_to_exitcode(raw)
                break
            time.sleep(0.05)
        if status is None:
            os.kill(self.child, signal.SIGKILL)
            os.waitpid(self.child, 0)
            status = "hung"
        text = b""
        while chunk := os.read(self.read_end, 65536):
            text += chunk
        lines = text.decode().splitlines()
        return {"status": status, "report": json.loads(lines[-1]) if lines else None}


class ForkingRow:
    """A row mapping whose __getitem__ forks on the third row's first key."""

    def __init__(self, n, forking):
        self.n, self.forking = n, forking

    def keys(self):
        return ["n"]

    def __getitem__(self, key):
        if self.n == 2 and self.forking.child is None and not self.forking.in_child():
            self.forking.fork()
        return self.n


def executemany_mapping_forks(home, server, table):
    conn = oracle.connect(**keys(server, home))
    conn.autocommit = True
    forking = Forking()
    own_sid = sid(conn)
    cur = conn.cursor()
    try:
        cur.executemany(f"insert into {table} (n) values (:n)", [ForkingRow(n, forking) for n in range(5)])
        outcome = "ok"
    except Exception as e:  # noqa: BLE001 - the outcome is reported
        outcome = described(e)
    if forking.in_child():
        forking.report(outcome=outcome)
        sys.exit(0)
    child = forking.reap()
    rows = [r[0] for r in conn.cursor().execute(f"select n from {table} order by n").fetchall()]
    other = oracle.connect(**keys(server, home))
    seen = [r[0] for r in other.cursor().execute(f"select n from {table} order by n").fetchall()]
    other.close()
    parent = {"outcome": outcome, "rows": rows, "others_see": seen, "same_sid": sid(conn) == own_sid}
    conn.close()
    return child, parent


def alarm_forks(home, server, table, ending):
    """The main thread waits in a slow call; a SIGALRM handler forks, and
    in the child ends as `ending` says: returns, raises KeyboardInterrupt,
    or calls sys.exit(3)."""
    conn = oracle.connect(**keys(server, home))
    conn.autocommit = False
    conn.cursor().execute(f"insert into {table} (n) values (1)")
    own_sid = sid(conn)
    forking = Forking()

    def handler(signum, frame):
        if forking.in_child() or forking.child is not None:
            return
        if forking.fork():
            return
        if ending == "raises_keyboard_interrupt":
            raise KeyboardInterrupt
        if ending == "calls_sys_exit":
            forking.report(outcome="exiting")
            sys.exit(3)

    signal.signal(signal.SIGALRM, handler)
    began = time.monotonic()
    signal.setitimer(signal.ITIMER_REAL, ALARM_AFTER)
    try:
        conn.cursor().execute(SLOW_CALL)
        outcome = "ok"
    except BaseException as e:  # noqa: B902 - KeyboardInterrupt and SystemExit count
        if forking.in_child() and isinstance(e, SystemExit):
            raise
        outcome = described(e)
    if forking.in_child():
        forking.report(outcome=outcome)
        sys.exit(0)
    seconds = time.monotonic() - began
    signal.setitimer(signal.ITIMER_REAL, 0)
    child = forking.reap()
    parent = {"outcome": outcome, "seconds": seconds, "forked": forking.child is not None}
    parent["own_rows"] = conn.cursor().execute(f"select count(*) from {table}").fetchall()[0][0]
    parent["same_sid"] = sid(conn) == own_sid
    other = oracle.connect(**keys(server, home))
    parent["others_see"] = other.cursor().execute(f"select count(*) from {table}").fetchall()[0][0]
    other.close()
    conn.rollback()
    parent["after_rollback"] = conn.cursor().execute(f"select count(*) from {table}").fetchall()[0][0]
    conn.close()
    return child, parent


ROWS = {
    "executemany_mapping_forks": executemany_mapping_forks,
    "alarm_handler_returns": lambda home, server, table: alarm_forks(home, server, table, "returns"),
    "alarm_handler_raises_keyboard_interrupt":
        lambda home, server, table: alarm_forks(home, server, table, "raises_keyboard_interrupt"),
    "alarm_handler_calls_sys_exit": lambda home, server, table: alarm_forks(home, server, table, "calls_sys_exit"),
}


def main():
    row, home, host, port = sys.argv[1:5]

    class Server:
        pass

    server = Server()
    server.host, server.port = host, int(port)
    child, parent = ROWS[row](home, server, table_of(row, home))
    print(json.dumps({"child": child, "parent": parent}))


if __name__ == "__main__":
    main()

"""The child of test_python_fork.py: one row (a program that forks), in one
home, against the test server at host:port whose event log is log_path.
The program sets up the parent's state, opens its window on purpose (a
thread in a slow connect or a 4 s call at the fork, a pool's validation
thread running), forks, lets the child do the row's part, reaps it under a
time-out, then checks the parent's sessions.  Prints one line of JSON:
what the child reported (or "hung"), its exit status, and the parent's
checks."""

import ctypes
import json
import multiprocessing
import os
import select
import signal
import subprocess
import sys
import threading
import time
import types

import oracle
from python_homes import keys

# How long the parent waits for a child to end: a child that hangs, as the
# faults did, is killed after it.
CHILD_WAIT = 25
SLOW_CALL = "begin dbms_session.sleep(4); end;"


def table_of(name, home):
    """The row's table, which the test makes before the rows run."""
    return f"fk_{name}_{home}"


class Row:
    def __init__(self, name, home, host, port, log_path):
        self.name, self.home, self.log_path = name, home, log_path
        self.server = types.SimpleNamespace(host=host, port=port)
        self.table = table_of(name, home)
        self.threads = []

    def keys(self, **extra):
        return keys(self.server, self.home, **extra)

    def connect(self, **extra):
        return oracle.connect(**self.keys(**extra))

    def slow_connect_keys(self):
        return self.keys(DSN=f"{self.server.host}:{self.server.port}/test.slowread-700")

    def in_thread(self, target):
        thread = threading.Thread(target=target, daemon=True)
        thread.start()
        self.threads.append(thread)

    def thread_in_slow_connect(self):
        """A thread that is in the middle of a slow logon for the next
        seconds (through a client library, the logon lock held around the
        server's answer)."""
        self.in_thread(lambda: oracle.connect(**self.slow_connect_keys()).close())
        time.sleep(1)

    def thread_in_call(self, conn):
        """A thread inside a 4 s call on conn (its call lock held)."""
        self.in_thread(lambda: conn.cursor().execute(SLOW_CALL))
        time.sleep(0.5)


def sid(conn):
    return conn.cursor().execute("select sys_context('userenv', 'sid') from dual").fetchall()[0][0]


def caught(call):
    """The class name and text of what call raises, or "ok"."""
    try:
        call()
        return "ok"
    except BaseException as e:   # noqa: B902 - KeyboardInterrupt counts too
        return f"{type(e).__name__}: {e}"


def fork_and_wait(child, exit_how="_exit", fork=os.fork):
    """Forks; the child runs child() and writes its dict through a pipe,
    then ends by exit_how: "_exit" (os._exit, as multiprocessing's
    workers), "sys.exit" (the interpreter's whole exit).  The parent reads
    the report and reaps the child within CHILD_WAIT seconds."""
    read_end, write_end = os.pipe()
    pid = fork()
    if pid == 0:
        os.close(read_end)
        status = 0
        try:
            report = child()
        except BaseException as e:   # noqa: B902
            report = {"error": f"{type(e).__name__}: {e}"}
            status = 3
        os.write(write_end, json.dumps(report).encode())
        os.close(write_end)
        if exit_how == "sys.exit":
            sys.exit(status)
        os._exit(status)
    os.close(write_end)
    started = time.monotonic()
    deadline = started + CHILD_WAIT
    data = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.1)
        if ready:
            chunk = os.read(read_end, 65536)
            if not chunk:
                break
            data += chunk
    os.close(read_end)
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return {"report": json.loads(data) if data else None, "status": os.waitstatus_to_exitcode(status),
                    "seconds": round(time.monotonic() - started, 1)}
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return {"report": json.loads(data) if data else None, "status": "hung"}


def logged_off(row, session):
    """Whether the server logged the session's end as a logoff (its
    session id is its connection's id in the log)."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        with open(row.log_path, encoding="utf-8") as log:
            for line in log:
                if f" conn={session} " in f" {line}" and "event=session-end" in line and "how=logoff" in line:
                    return True
        time.sleep(0.05)
    return False


# ---- the rows: each returns what the child did ----

def own_connection_works(row, **extra):
    conn = row.connect(**extra)
    rows = conn.cursor().execute("select 1 from dual").fetchall()
    conn.close()
    return rows


def row_connect_during_slow_connect(row, parent):
    row.thread_in_slow_connect()
    return fork_and_wait(lambda: {"rows": own_connection_works(row)})


def row_pooled_connect_during_slow_connect(row, parent):
    oracle.connection_pool.enabled = True
    row.in_thread(lambda: oracle.connect(**row.slow_connect_keys()).close())
    time.sleep(1)
    return fork_and_wait(lambda: {"rows": own_connection_works(row, DSN=row.slow_connect_keys()["DSN"]),
                                  "enabled": oracle.connection_pool.enabled})


def child_own_pooled_session():
    def child():
        conn = parent_row.connect()
        report = {"pooled": conn.pooled, "sid": sid(conn), "rows": conn.cursor().execute("select 1 from dual").fetchall()}
        conn.close()
        return report
    return child


def row_exit_after_pool(row, parent, busy=False):
    if busy:
        # A thread inside a call on a pooled session of the parent.
        in_use = row.connect()
        parent["in_use_sid"] = sid(in_use)
        row.thread_in_call(in_use)
    return fork_and_wait(child_own_pooled_session(), "sys.exit")


def row_exit_after_pool_busy(row, parent):
    return row_exit_after_pool(row, parent, busy=True)


def row_exit_with_uncommitted(row, parent, busy=False):
    if busy:
        row.thread_in_call(parent["conn"])
    # The child touches nothing: its exit frees the parent's objects.
    return fork_and_wait(lambda: {"exiting": True}, "sys.exit")


def row_exit_with_uncommitted_busy(row, parent):
    return row_exit_with_uncommitted(row, parent, busy=True)


def row_pooled_connect_in_child(row, parent):
    return fork_and_wait(child_own_pooled_session())


def uses_of_parent_objects(parent):
    conn, cursor = parent["conn"], parent["cursor"]
    started = time.monotonic()
    uses = {
        "commit": caught(conn.commit),
        "rollback": caught(conn.rollback),
        "execute": caught(lambda: cursor.execute("select 1 from dual")),
        "cursor": caught(conn.cursor),
        "rowcount": caught(lambda: cursor.rowcount),
        "close_cursor": caught(cursor.close),
        "close": caught(conn.close),
    }
    return uses, time.monotonic() - started


def row_child_uses_parent_connection(row, parent, busy=False):
    if busy:
        row.thread_in_call(parent["conn"])

    def child():
        uses, seconds = uses_of_parent_objects(parent)
        return {"uses": uses, "seconds": seconds, "rows": own_connection_works(row)}
    return fork_and_wait(child, "sys.exit")


def row_child_uses_parent_connection_busy(row, parent):
    return row_child_uses_parent_connection(row, parent, busy=True)


def row_ctrl_c_forked_from_thread(row, parent):
    result = {}

    def fork_here():
        def child():
            # A test run started in the background inherits SIGINT ignored;
            # this thread is the child's main thread, where Python hears it.
            signal.signal(signal.SIGINT, signal.default_int_handler)
            conn = row.connect()
            cursor = conn.cursor()
            threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT)).start()
            started = time.monotonic()
            outcome = caught(lambda: cursor.execute("begin dbms_session.sleep(6); end;"))
            return {"outcome": outcome, "seconds": time.monotonic() - started}
        result.update(fork_and_wait(child))

    thread = threading.Thread(target=fork_here)
    thread.start()
    thread.join()
    return result


def pool_worker(number):
    conn = parent_row.connect()
    report = (conn.pooled, sid(conn), conn.cursor().execute("select :a from dual", (number,)).fetchall()[0][0])
    conn.close()
    return report


def row_multiprocessing_fork(row, parent):
    row.thread_in_slow_connect()
    context = multiprocessing.get_context("fork")
    pool = context.Pool(3)
    try:
        got = pool.map_async(pool_worker, range(6)).get(timeout=CHILD_WAIT)
        return {"report": {"workers": got}, "status": 0}
    except multiprocessing.TimeoutError:
        return {"report": None, "status": "hung"}
    finally:
        pool.terminate()
        pool.join()


def row_subprocess_preexec(row, parent):
    read_end, write_end = os.pipe()

    def preexec():
        os.write(write_end, json.dumps({"commit": caught(parent["conn"].commit)}).encode())

    done = subprocess.run(["/bin/true"], preexec_fn=preexec, timeout=CHILD_WAIT)
    os.close(write_end)
    data = os.read(read_end, 65536)
    os.close(read_end)
    return {"report": json.loads(data) if data else None, "status": done.returncode}


def row_ctypes_fork(row, parent):
    libc = ctypes.CDLL(None, use_errno=True)

    def child():
        return {"commit": caught(parent["conn"].commit), "rows": own_connection_works(row)}
    return fork_and_wait(child, fork=libc.fork)


ROWS = {name[4:]: f for name, f in globals().items() if name.startswith("row_")}
POOLED = {"exit_after_pool", "exit_after_pool_busy", "pooled_connect_in_child", "multiprocessing_fork"}
parent_row = None


def main(name, home, host, port, log_path):
    global parent_row
    row = parent_row = Row(name, home, host, port, log_path)
    # The parent's state: an uncommitted row on its connection (a module
    # global, as a program's would be), and, for the pool rows, an idle
    # pooled session whose validation thread runs.
    conn = row.connect(Autocommit=False)
    cursor = conn.cursor()
    cursor.execute(f"insert into {row.table} values (1)")
    parent = {"conn": conn, "cursor": conn.cursor(), "sid": sid(conn)}
    if name in POOLED:
        oracle.connection_pool.enabled = True
        pooled = row.connect()
        parent["pooled_sid"] = sid(pooled)
        pooled.close()
    child = ROWS[name](row, parent)
    for thread in row.threads:
        thread.join(timeout=15)
    # The parent's sessions afterwards: its uncommitted row is there, no
    # other session sees it, its rollback undoes it; its pooled session is
    # still its own.
    checks = {}
    checks["own_row"] = caught(lambda: checks.__setitem__(
        "own_rows", cursor.execute(f"select count(*) from {row.table}").fetchall()[0][0]))
    other = row.connect(DisablePooling=True)
    checks["others_see"] = other.cursor().execute(f"select count(*) from {row.table}").fetchall()[0][0]
    checks["same_sid"] = sid(conn) == parent["sid"]
    conn.rollback()
    checks["after_rollback"] = cursor.execute(f"select count(*) from {row.table}").fetchall()[0][0]
    if "pooled_sid" in parent:
        pooled = row.connect()
        checks["pooled_same"] = pooled.pooled and sid(pooled) == parent["pooled_sid"]
        pooled.close()
    report = child.get("report") or {}
    if name.startswith("exit_after_pool") and report.get("sid"):
        checks["child_pooled_logged_off"] = logged_off(row, report["sid"])
        checks["child_sid_new"] = report["sid"] not in (parent.get("pooled_sid"), parent.get("in_use_sid"))
    if name == "pooled_connect_in_child" and report.get("sid"):
        checks["child_sid_new"] = report["sid"] != parent["pooled_sid"]
    if name == "multiprocessing_fork" and report.get("workers"):
        checks["child_sid_new"] = all(w[1] != parent["pooled_sid"] for w in report["workers"])
    other.close()
    conn.close()
    print(json.dumps({"child": child, "parent": checks}), flush=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])

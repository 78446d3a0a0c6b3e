"""Ctrl-C during a large executemany against a test server that shares one
CPU with busy loops: whether the session is kept, run after run.

    taskset -c 2-6 python3 tests/pytest/ctrl_c_busy.py --loops 3 --runs 5 --cpu 7

Too slow for the CI run (each run sends 300,000 rows, some 20 to 40 s on a
loaded CPU); README's test section names it.  The module comes from
PYTHONPATH (build/python by default).  Each run: a connection, a table, a
row inserted, then the executemany with Ctrl-C 0.3 s in; the run keeps the
session when the next statement works and sees only the first row.  Per
run it prints when the request was all handed to the socket, when the
socket's send queue emptied (the server has taken in everything), when the
server heard the break and when KeyboardInterrupt came, in seconds from
the executemany's start."""

import argparse
import fcntl
import os
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [HERE, os.path.join(ROOT, "tests", "server"), os.path.join(ROOT, "build", "python")]

import oracle  # noqa: E402
import certs as certificates  # noqa: E402
from harness import ServerProcess  # noqa: E402
from python_homes import SCOTT, keys  # noqa: E402
from test_python_ctrl_c import connection_socket  # noqa: E402

ROWS = 300_000
INTERRUPT_AFTER = 0.3


def pin(pid, cpu):
    """Every thread of the process on the CPU (threads started later
    inherit it from the thread that starts them)."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            os.sched_setaffinity(int(tid), {cpu})
        except OSError:
            pass


class QueueSampler(threading.Thread):
    """The connection's send queue every 20 ms (the module lets the
    interpreter lock go while it waits)."""

    def __init__(self, sock):
        super().__init__()
        self.sock = sock
        self.samples = []
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            queued = struct.unpack("i", fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
            self.samples.append((time.monotonic(), queued))
            time.sleep(0.02)

    def last_send_and_empty(self):
        """When the queue last grew, and when it first emptied after that."""
        last = empty = None
        previous = 0
        for when, queued in self.samples:
            if queued > previous:
                last, empty = when, None
            elif queued == 0 and previous > 0 and empty is None:
                empty = when
            previous = queued
        return last, empty


def server_events(server, since_wall):
    """(wall time, event, fields) of the server's log from since_wall on."""
    out = []
    with open(server.log_path, encoding="utf-8") as source:
        for line in source:
            stamp, _, rest = line.partition(" ")
            if float(stamp) >= since_wall:
                fields = dict(part.split("=", 1) for part in rest.split() if "=" in part)
                out.append((float(stamp), fields.get("event"), fields))
    return out


def one_run(server, connect, run):
    conn = connect(Autocommit=False)
    cursor = conn.cursor()
    name = f"ctrlc_busy_{run}"
    cursor.execute(f"create table {name} (id number, v varchar2(40))")
    cursor.execute(f"insert into {name} (id) values (0)")
    rows = [(i, "x" * 20) for i in range(1, ROWS + 1)]
    sampler = QueueSampler(connection_socket(server.port))
    sampler.start()
    wall0, start = time.time(), time.monotonic()
    threading.Timer(INTERRUPT_AFTER, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        cursor.executemany(f"insert into {name} values (:i, :v)", rows)
        outcome = "completed"
    except KeyboardInterrupt:
        outcome = "KeyboardInterrupt"
    except oracle.Error as exc:
        outcome = str(exc).split("\n")[0]
    ended = time.monotonic() - start
    sampler.stop.set()
    sampler.join()
    sampler.sock.close()
    last, empty = sampler.last_send_and_empty()
    heard = [(round(w - wall0, 2), f.get("during") or f.get("between") or f.get("after") or "answered")
             for w, e, f in server_events(server, wall0) if e == "break"]
    try:
        cursor.execute(f"select id from {name} order by id")
        after = [int(r[0]) for r in cursor.fetchall()]
        kept = after == [0]
    except oracle.Error as exc:
        after, kept = str(exc).split("\n")[0], False
    print(f"run {run}: {outcome} at {ended:.2f}; request out {last - start if last else 0:.2f}, "
          f"queue empty {empty - start if empty else -1:.2f}, breaks heard {heard}; next statement: {after}",
          flush=True)
    try:
        conn.close()
    except oracle.Error:
        pass
    # A dropped session holds its table's lock until the server has seen
    # its connection close.
    other = connect()
    for _ in range(60):
        try:
            other.cursor().execute(f"drop table {name}")
            break
        except oracle.Error:
            time.sleep(1)
    other.close()
    return kept


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--loops", type=int, default=3)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--cpu", type=int, default=7, help="the CPU of the server and the busy loops")
    parser.add_argument("--transport", choices=("tcp", "tls"), default="tcp")
    args = parser.parse_args()
    signal.signal(signal.SIGINT, signal.default_int_handler)
    busy = [subprocess.Popen(["taskset", "-c", str(args.cpu), sys.executable, "-c", "while True: pass"])
            for _ in range(args.loops)]
    folder = None
    try:
        tls = {}
        if args.transport == "tls":
            import tempfile
            folder = tempfile.mkdtemp(prefix="ctrlc-busy-")
            certs = certificates.make_certs(folder)
            tls = {"tls_cert": certs.server_cert, "tls_key": certs.server_key}
        with ServerProcess(timeout=3600, users=[SCOTT], read_timeout=120, **tls) as server:
            pin(server.process.pid, args.cpu)
            if args.transport == "tcp":
                def connect(**extra):
                    return oracle.connect(**keys(server, "direct", **extra))
            else:
                def connect(**extra):
                    return oracle.connect(
                        Direct=True, UserName="scott", Password="tiger", **{"SSL CA Cert": certs.ca_cert},
                        DSN=f"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=localhost)(PORT={server.port}))"
                            f"(CONNECT_DATA=(SERVICE_NAME=test)))", **extra)
            kept = sum(one_run(server, connect, run) for run in range(args.runs))
    finally:
        for process in busy:
            process.kill()
            process.wait()
        if folder:
            import shutil
            shutil.rmtree(folder, ignore_errors=True)
    print(f"{args.transport}, {args.loops} busy loops: kept {kept} of {args.runs}")


if __name__ == "__main__":
    main()

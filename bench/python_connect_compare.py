#!/usr/bin/env python3
"""`oracle.connect` + `close` from Python beside python-oracledb's, against
one TNS test server in the same run.

    /usr/bin/python3 bench/python_connect_compare.py [--build DIR] [--repetitions N] [--connects N]
                                                     [--callgrind] [--also-build DIR]...

Needs `scripts/build plain` first (for build/python) and Debian's
python3-oracledb.  The script starts the test server once on a loopback
port with the users "eleven" (verifier 6949, 11g) and "twelve" (verifier
18453, 12c), then runs each client in a child process of its own: ours
(the module in direct mode) and theirs (python-oracledb, thin mode).  Each
child makes the same repetitions of the same number of connects, each
repetition after one untimed connect, and reports per connect the wall
time and its own CPU time (time.process_time(), every thread), with its
user and system parts (getrusage); --pin CPU runs the timed children on
that CPU.  The table gives the median over the repetitions in
milliseconds and the ratio ours / theirs; CPU is the figure to compare, since the server (Python, on the
same machine) sets most of the wall time of both.

With --callgrind each child also runs under valgrind's callgrind twice,
both times after one untimed connect: once making --connects connects more
and once stopping there; the difference of the two instruction totals over
--connects is the client instructions per connect (the server is not
measured; start-up, imports and the first connect's one-time work fall
out).  --also-build DIR adds our module from another build folder as one
more client row (a before/after comparison in the same run).
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

USERS = {
    "11g": {"name": "eleven", "password": "lion", "verifier": 6949},
    "12c": {"name": "twelve", "password": "tiger", "verifier": 18453},
}


def client(kind, port, user, password, repetitions, connects, once):
    """One client's side, run in its own process: JSON on stdout (with
    `once`, one untimed connect and then `connects` more, nothing printed)."""
    if kind == "ours":
        import oracle

        def connect():
            oracle.connect(Direct=True, Host="127.0.0.1", Port=port, ServiceName="test",
                           UserName=user, Password=password).close()
    else:
        import oracledb

        def connect():
            oracledb.connect(user=user, password=password, dsn=f"127.0.0.1:{port}/test").close()
    if once:
        connect()
        for _ in range(connects):
            connect()
        return
    wall, cpu, user_ms, system_ms = [], [], [], []
    for _ in range(repetitions):
        connect()
        w0, c0 = time.perf_counter(), time.process_time()
        r0 = resource.getrusage(resource.RUSAGE_SELF)
        for _ in range(connects):
            connect()
        r1 = resource.getrusage(resource.RUSAGE_SELF)
        wall.append((time.perf_counter() - w0) / connects * 1000)
        cpu.append((time.process_time() - c0) / connects * 1000)
        user_ms.append((r1.ru_utime - r0.ru_utime) / connects * 1000)
        system_ms.append((r1.ru_stime - r0.ru_stime) / connects * 1000)
    json.dump({"wall": wall, "cpu": cpu, "user": user_ms, "system": system_ms}, sys.stdout)


def child_command(kind, port, user, repetitions, connects):
    return [sys.executable, __file__, "--client", kind, "--port", str(port),
            "--user", user["name"], "--password", user["password"],
            "--repetitions", str(repetitions), "--connects", str(connects)]


def run_child(kind, build, port, user, repetitions, connects, pin=None):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = subprocess.run(child_command(kind, port, user, repetitions, connects),
                         env=env, capture_output=True, text=True, timeout=1800,
                         preexec_fn=None if pin is None else lambda: os.sched_setaffinity(0, {pin}))
    if out.returncode != 0:
        raise SystemExit(f"the {kind} child failed:\n{out.stderr[-2000:]}")
    return json.loads(out.stdout)


def instructions(kind, build, port, user, connects):
    """Client instructions per connect: callgrind's total with `connects`
    connects after the first less the total with the first alone."""
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    totals = []
    for count in (connects, 0):
        with tempfile.NamedTemporaryFile(prefix="connect-callgrind-", delete=False) as out_file:
            path = out_file.name
        try:
            command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={path}", "--dump-instr=no"]
            command += child_command(kind, port, user, 1, count) + ["--once"]
            done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=1800)
            if done.returncode != 0:
                raise SystemExit(f"callgrind {kind} {user['name']}: {done.stderr[-2000:]}")
            with open(path, encoding="ascii", errors="replace") as source:
                totals.append(next(int(line.split()[1]) for line in source
                                   if line.startswith("summary:") or line.startswith("totals:")))
        finally:
            os.unlink(path)
    return (totals[0] - totals[1]) / connects


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--connects", type=int, default=20)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--pin", type=int, help="run every timed child on this CPU")
    parser.add_argument("--also-build", action="append", default=[], metavar="DIR")
    parser.add_argument("--client", choices=("ours", "theirs"))
    parser.add_argument("--once", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int)
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
    if args.client:
        client(args.client, args.port, args.user, args.password, args.repetitions, args.connects, args.once)
        return
    from harness import ServerProcess
    # Rows: (label, client kind, build folder); the ratios divide each of ours by theirs.
    rows = [("oracle", "ours", args.build)]
    rows += [(f"oracle ({os.path.basename(os.path.normpath(b))})", "ours", b) for b in args.also_build]
    rows.append(("python-oracledb", "theirs", args.build))
    with ServerProcess(timeout=3600, users=list(USERS.values())) as server:
        header = f"{'case':6} {'client':34} {'wall ms':>9} {'cpu ms':>9} {'user ms':>9} {'sys ms':>9}"
        print(header + (f" {'instr':>11}" if args.callgrind else ""))
        for case, user in USERS.items():
            figures = {}
            for label, kind, build in rows:
                result = run_child(kind, build, server.port, user, args.repetitions, args.connects, args.pin)
                figure = [statistics.median(result[key]) for key in ("wall", "cpu", "user", "system")]
                if args.callgrind:
                    figure.append(instructions(kind, build, server.port, user, args.connects))
                figures[label] = figure
                print(f"{case:6} {label:34} " + " ".join(
                    f"{v:9.2f}" if i < 4 else f"{v:11.0f}" for i, v in enumerate(figure)))
            theirs = figures["python-oracledb"]
            for label, kind, _ in rows:
                if kind == "ours":
                    print(f"{case:6} {label + ' / theirs':34} " + " ".join(
                        (f"{v / t:9.2f}" if t else f"{'-':>9}") if i < 4 else f"{v / t:11.3f}"
                        for i, (v, t) in enumerate(zip(figures[label], theirs))))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""`oracle.connect` + `close` from Python beside python-oracledb's, against
one TNS test server in the same run.

    /usr/bin/python3 bench/python_connect_compare.py [--build DIR] [--repetitions N] [--connects N]

Needs `scripts/build plain` first (for build/python) and Debian's
python3-oracledb.  The script starts the test server once on a loopback
port with the users "eleven" (verifier 6949, 11g) and "twelve" (verifier
18453, 12c), then runs each client in a child process of its own: ours
(the module in direct mode) and theirs (python-oracledb, thin mode).  Each
child makes the same repetitions of the same number of connects, each
repetition after one untimed connect, and reports per connect the wall
time and its own CPU time (time.process_time(), every thread).  The table
gives the median over the repetitions in milliseconds and the ratio ours /
theirs; CPU is the figure to compare, since the server (Python, on the
same machine) sets most of the wall time of both.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

USERS = {
    "11g": {"name": "eleven", "password": "lion", "verifier": 6949},
    "12c": {"name": "twelve", "password": "tiger", "verifier": 18453},
}


def client(kind, port, user, password, repetitions, connects):
    """One client's side, run in its own process: JSON on stdout."""
    if kind == "ours":
        import oracle

        def connect():
            oracle.connect(Direct=True, Host="127.0.0.1", Port=port, ServiceName="test",
                           UserName=user, Password=password).close()
    else:
        import oracledb

        def connect():
            oracledb.connect(user=user, password=password, dsn=f"127.0.0.1:{port}/test").close()
    wall, cpu = [], []
    for _ in range(repetitions):
        connect()
        w0, c0 = time.perf_counter(), time.process_time()
        for _ in range(connects):
            connect()
        wall.append((time.perf_counter() - w0) / connects * 1000)
        cpu.append((time.process_time() - c0) / connects * 1000)
    json.dump({"wall": wall, "cpu": cpu}, sys.stdout)


def run_child(kind, build, port, user, repetitions, connects):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = subprocess.run([sys.executable, __file__, "--client", kind, "--port", str(port),
                          "--user", user["name"], "--password", user["password"],
                          "--repetitions", str(repetitions), "--connects", str(connects)],
                         env=env, capture_output=True, text=True, check=True, timeout=1800)
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--connects", type=int, default=20)
    parser.add_argument("--client", choices=("ours", "theirs"))
    parser.add_argument("--port", type=int)
    parser.add_argument("--user")
    parser.add_argument("--password")
    args = parser.parse_args()
    if args.client:
        client(args.client, args.port, args.user, args.password, args.repetitions, args.connects)
        return
    from harness import ServerProcess
    with ServerProcess(timeout=3600, users=list(USERS.values())) as server:
        print(f"{'case':6} {'client':16} {'wall ms':>9} {'cpu ms':>9}")
        for case, user in USERS.items():
            figures = {}
            for kind, label in (("ours", "oracle"), ("theirs", "python-oracledb")):
                result = run_child(kind, args.build, server.port, user, args.repetitions, args.connects)
                figures[kind] = (statistics.median(result["wall"]), statistics.median(result["cpu"]))
                print(f"{case:6} {label:16} {figures[kind][0]:9.2f} {figures[kind][1]:9.2f}")
            print(f"{case:6} {'ours / theirs':16} {figures['ours'][0] / figures['theirs'][0]:9.2f} "
                  f"{figures['ours'][1] / figures['theirs'][1]:9.2f}")


if __name__ == "__main__":
    main()

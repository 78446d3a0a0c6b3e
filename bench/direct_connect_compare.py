#!/usr/bin/env python3
"""Direct mode's connect beside python-oracledb's, against one TNS test
server in the same run.

    /usr/bin/python3 bench/direct_connect_compare.py [--build DIR] [--repetitions R] [--json FILE]

Needs `scripts/build plain` first (for build/directconnect_bench) and
Debian's python3-oracledb.  The script starts the test server
(tests/server/tns_server.py) once on a loopback port, then runs each client
in a child process of its own against it:

- ours: build/directconnect_bench, benchmark BM_ConnectNegotiateCall, with
  --benchmark_format=json and KX_BENCH_TNS_PORT naming the server;
- theirs: python-oracledb (thin mode) in this script's --oracledb-client
  mode, one oracledb.connect() per connect.

One connect is the whole connection: CONNECT and ACCEPT, the protocol and
data-type negotiation, one call and the close.  python-oracledb's call is
its first logon call, which the server (started with no users) refuses
with ORA-01017; ours, which has no logon yet, is a call of the same size
that the server does not serve and answers with ORA-03001.  The server
refuses an unknown user only after both logon phases, as for a wrong
password, so python-oracledb's figures include its second logon round trip
and its verifier key derivation: until our client logs on, the CPU ratio
overstates our lead, and the figures to compare are the ones of a real
logon on both sides.
python-oracledb also runs the network services exchange, which our client
skips because the server's ACCEPT does not ask for it (one round trip
more for python-oracledb); our client ends with an end-of-file DATA packet,
python-oracledb closes the socket.  The "round trips" lines under the
table show each client's exchange as the server logged it.

Both clients run R repetitions of the same number of connects (the
benchmark's fixed iteration count).  Per repetition: wall time and the
client process's own CPU time (user + system, every thread) per connect:
Google Benchmark's process CPU time for ours, time.process_time() inside
the child for python-oracledb.  The table gives the median over the
repetitions, and the ratio ours / theirs; CPU is the figure to compare,
since the server waits 20 ms after the body of a call it does not serve,
which sets the wall time of both.  "child CPU" is the getrusage of the
whole child process divided by its connects: start-up included (for
python-oracledb, importing the module), so an upper bound.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from collections import Counter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

BENCHMARK = "BM_ConnectNegotiateCall"
SERVICE = "test"
# The server's events that mark one round trip of a connect.
ROUND_TRIP_EVENTS = ("accept", "ano", "protocol", "datatypes", "call")


def oracledb_client(port, repetitions, connects):
    """The python-oracledb side, run in its own process: JSON on stdout."""
    import oracledb
    dsn = f"127.0.0.1:{port}/{SERVICE}"
    runs = []
    for _ in range(repetitions):
        wall = time.perf_counter()
        cpu = time.process_time()
        for _ in range(connects):
            try:
                oracledb.connect(user="scott", password="tiger", dsn=dsn)
            except oracledb.DatabaseError as exc:
                if exc.args[0].full_code != "ORA-01017":
                    raise
            else:
                raise RuntimeError("the test server accepted a logon")
        runs.append({"wall_ms": (time.perf_counter() - wall) * 1e3 / connects,
                     "cpu_ms": (time.process_time() - cpu) * 1e3 / connects})
    json.dump({"runs": runs}, sys.stdout)


def run_child(command, env=None):
    """Runs a child to its end; its stdout and its own rusage."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, env=env) as child:
        out = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{command[0]} failed with status {child.returncode}")
    return out, (usage.ru_utime + usage.ru_stime) * 1e3


def run_ours(binary, port, repetitions):
    env = dict(os.environ, KX_BENCH_TNS_PORT=str(port))
    out, child_cpu = run_child([binary, f"--benchmark_filter=^{BENCHMARK}/",
                                "--benchmark_format=json",
                                f"--benchmark_repetitions={repetitions}"], env)
    report = json.loads(out)
    runs = [b for b in report["benchmarks"] if b.get("run_type") == "iteration"]
    for b in runs:
        if b.get("error_occurred"):
            raise SystemExit(f"{BENCHMARK}: {b.get('error_message')}")
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
    connects = runs[0]["iterations"]
    return {
        "connects": connects,
        "wall_ms": [b["real_time"] * scale[b["time_unit"]] for b in runs],
        "cpu_ms": [b["cpu_time"] * scale[b["time_unit"]] for b in runs],
        "child_cpu_ms": child_cpu / (connects * len(runs)),
    }


def run_theirs(port, repetitions, connects):
    out, child_cpu = run_child([sys.executable, os.path.abspath(__file__), "--oracledb-client",
                                str(port), str(repetitions), str(connects)])
    runs = json.loads(out)["runs"]
    return {
        "connects": connects,
        "wall_ms": [r["wall_ms"] for r in runs],
        "cpu_ms": [r["cpu_ms"] for r in runs],
        "child_cpu_ms": child_cpu / (connects * repetitions),
    }


def exchanges(server, seen):
    """The most common sequence of round-trip events among the connections
    not in seen (which it then holds too), with its count."""
    by_conn = {}
    for event in server.events():
        conn = event.get("conn")
        if conn in seen:
            continue
        by_conn.setdefault(conn, [])
        if event["event"] in ROUND_TRIP_EVENTS:
            by_conn[conn].append(event["event"])
    seen.update(by_conn)
    counts = Counter(" ".join(names) for names in by_conn.values())
    return counts.most_common(1)[0] if counts else ("(none)", 0), len(by_conn)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the plain build folder holding directconnect_bench")
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--oracledb-client", nargs=3, type=int, metavar=("PORT", "REPS", "N"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.oracledb_client:
        oracledb_client(*args.oracledb_client)
        return
    binary = os.path.join(args.build, "directconnect_bench")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"{binary} is missing: run scripts/build plain first")
    if args.repetitions < 1:
        raise SystemExit("--repetitions must be at least 1")

    from harness import ServerProcess
    seen = set()
    with ServerProcess(timeout=600, read_timeout=10, service=SERVICE) as server:
        ours = run_ours(binary, server.port, args.repetitions)
        ours["exchange"] = exchanges(server, seen)
        theirs = run_theirs(server.port, args.repetitions, ours["connects"])
        theirs["exchange"] = exchanges(server, seen)
    results = {"direct mode": ours, "python-oracledb": theirs}

    print(f"connect + negotiate + one call + disconnect, loopback, "
          f"{args.repetitions} x {ours['connects']} connects per client, medians")
    header = f"{'client':<16} {'wall ms':>9} {'CPU ms/connect':>15} {'child CPU ms/connect':>21}"
    print(header)
    print("-" * len(header))
    for name, r in results.items():
        r["median_wall_ms"] = statistics.median(r["wall_ms"])
        r["median_cpu_ms"] = statistics.median(r["cpu_ms"])
        print(f"{name:<16} {r['median_wall_ms']:>9.3f} {r['median_cpu_ms']:>15.3f} {r['child_cpu_ms']:>21.3f}")
    print(f"{'ours / theirs':<16} {ours['median_wall_ms'] / theirs['median_wall_ms']:>9.3f} "
          f"{ours['median_cpu_ms'] / theirs['median_cpu_ms']:>15.3f} "
          f"{ours['child_cpu_ms'] / theirs['child_cpu_ms']:>21.3f}")
    print()
    for name, r in results.items():
        (sequence, count), total = r["exchange"]
        print(f"round trips, {name}: {sequence} ({count} of {total} connections)")
    if args.json:
        for r in results.values():
            (sequence, count), total = r.pop("exchange")
            r["exchange"] = {"events": sequence, "connections": count, "of": total}
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(results, out, indent=2)


if __name__ == "__main__":
    main()

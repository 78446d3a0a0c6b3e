#!/usr/bin/env python3
"""Direct mode's logon beside python-oracledb's, against one TNS test
server in the same run.

    /usr/bin/python3 bench/direct_connect_compare.py [--build DIR] [--json FILE]

Needs `scripts/build plain` first (for build/directconnect_bench) and
Debian's python3-oracledb.  The script starts the test server
(tests/server/tns_server.py) once on a loopback port with two users,
"eleven" (verifier 6949, 11g) and "twelve" (verifier 18453, 12c), the
table the benchmark writes when it runs alone, then runs each client in a
child process of its own against it:

- ours: build/directconnect_bench, benchmarks BM_Logon/*, with
  --benchmark_format=json and KX_BENCH_TNS_PORT naming the server;
- theirs: python-oracledb (thin mode) in this script's --oracledb-client
  mode, one child per user, oracledb.connect(user, password, dsn) and
  close() per connect.

One connect is the whole session: CONNECT and ACCEPT, the protocol and
data-type negotiation, both logon rounds (with the verifier's key
derivation on the client), the logoff call and the close.  python-oracledb
also runs the network services exchange, which the server's ACCEPT does
not ask for and our client therefore skips in the plain cases (one round
trip more for python-oracledb); the "round trips" lines under the table
show each client's exchange as the server logged it.

The AES-256/SHA-256 cases are ours only (python-oracledb has no network
encryption): our client requires encryption and integrity, the server
stays at its default level and chooses AES-256 (17) and SHA-256 (5).  The
script checks in the server's log that every session of ours logged on
and that every protected one ran under those two ids, and that every
python-oracledb connect logged on.

Both clients run the same repetitions of the same number of connects
(the benchmark's fixed counts, 10 x 20), each repetition after one
untimed connect.  Per repetition: wall time and the
client process's own CPU time (user + system, every thread) per connect:
Google Benchmark's process CPU time for ours, time.process_time() inside
the child for python-oracledb.  The table gives the median over the
repetitions, and the ratio ours / theirs for the same user; CPU is the
figure to compare, since the server (Python, and on the same machine)
sets most of the wall time of both.  "child CPU" is the getrusage of the
whole child process divided by its connects (the untimed ones included):
start-up included (for python-oracledb, importing the module), so an
upper bound; ours runs its four cases in one process, so its figure is
one line under the table, the mean over all four.
"""

import argparse
import json
import os
import statistics
import sys
import time
from collections import Counter

from compare_support import TIME_UNIT_MS, run_benchmark, run_oracledb_child

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

BENCHMARK = "BM_Logon"
SERVICE = "test"
# The users of bench/directconnect/connect.cpp's own server, by case.
USERS = {
    "11g": {"name": "eleven", "password": "lion", "verifier": 6949},
    "12c": {"name": "twelve", "password": "tiger", "verifier": 18453},
}
# Our cases: benchmark argument name -> (user case, protected).
OUR_CASES = {
    "11g_plain": ("11g", False),
    "12c_plain": ("12c", False),
    "11g_aes256_sha256": ("11g", True),
    "12c_aes256_sha256": ("12c", True),
}
PROTECTED_IDS = ("17", "5")  # AES-256, SHA-256 in the server's ids


def oracledb_client(port, user, password, repetitions, connects):
    """The python-oracledb side, run in its own process: JSON on stdout."""
    import oracledb
    dsn = f"127.0.0.1:{port}/{SERVICE}"
    runs = []
    for _ in range(repetitions):
        oracledb.connect(user=user, password=password, dsn=dsn).close()  # untimed, as ours
        wall = time.perf_counter()
        cpu = time.process_time()
        for _ in range(connects):
            oracledb.connect(user=user, password=password, dsn=dsn).close()
        runs.append({"wall_ms": (time.perf_counter() - wall) * 1e3 / connects,
                     "cpu_ms": (time.process_time() - cpu) * 1e3 / connects})
    json.dump({"runs": runs}, sys.stdout)


def run_ours(binary, port):
    """One process for the four cases: {case: figures}."""
    entries, child_cpu = run_benchmark(binary, port, f"^{BENCHMARK}/")
    results = {}
    for b in entries:
        case = b["run_name"].split("/")[1]
        r = results.setdefault(case, {"wall_ms": [], "cpu_ms": []})
        r["connects"] = b["iterations"]
        r["wall_ms"].append(b["real_time"] * TIME_UNIT_MS[b["time_unit"]])
        r["cpu_ms"].append(b["cpu_time"] * TIME_UNIT_MS[b["time_unit"]])
    if set(results) != set(OUR_CASES):
        raise SystemExit(f"{binary} ran {sorted(results)}, not {sorted(OUR_CASES)}")
    # Each repetition runs one untimed session more.
    sessions = sum((r["connects"] + 1) * len(r["wall_ms"]) for r in results.values())
    for r in results.values():
        r["child_cpu_ms"] = child_cpu / sessions
    return results


def run_theirs(port, user, repetitions, connects):
    theirs = run_oracledb_child(__file__, [port, user["name"], user["password"], repetitions, connects])
    theirs["connects"] = connects
    theirs["child_cpu_ms"] /= (connects + 1) * repetitions
    return theirs


class Connections:
    """The server's events grouped by connection, for the connections not
    seen by an earlier call of take()."""

    def __init__(self, server):
        self.server = server
        self.seen = set()

    def take(self):
        by_conn = {}
        for event in self.server.events():
            conn = event.get("conn")
            if conn not in self.seen:
                by_conn.setdefault(conn, []).append(event)
        self.seen.update(by_conn)
        return list(by_conn.values())


def round_trips(events):
    """The client's round trips on one connection, as the server logged them."""
    names = []
    for e in events:
        if e["event"] in ("accept", "ano", "protocol", "datatypes", "call"):
            names.append(e["event"] + (f"-{e['kind']}" if e["event"] == "call" else ""))
        elif e["event"] == "logon" and "phase" in e:
            names.append(f"logon-{e['phase']}")
    return " ".join(names)


def summary(connections):
    """Per connection: the user logged on (or None), the protection ids in
    force (or None), its protection errors and its round trips."""
    sessions = []
    for events in connections:
        user = next((e["user"] for e in events if e["event"] == "logon" and e.get("result") == "ok"), None)
        active = next(((e["encryption"], e["integrity"]) for e in events
                       if e["event"] == "ano-active" and e.get("active") == "True"), None)
        errors = sum(1 for e in events if e["event"] == "protection-error")
        sessions.append((user, active, errors, round_trips(events)))
    return sessions


def common_trips(sessions, user, active):
    """The most common round-trip sequence of the sessions of user under
    active, with its count and the count of those sessions."""
    mine = [trips for u, a, _, trips in sessions if u == user and a == active]
    counts = Counter(mine)
    return (counts.most_common(1)[0] if counts else ("(none)", 0)), len(mine)


def check_ours(sessions, results):
    """Every session of ours logged on, the protected ones under AES-256
    and SHA-256, the plain ones unprotected."""
    want = Counter()
    for case, (user_case, protect) in OUR_CASES.items():
        r = results[case]
        want[(USERS[user_case]["name"], PROTECTED_IDS if protect else None)] += (r["connects"] + 1) * len(r["wall_ms"])
    got = Counter((user, active) for user, active, _, _ in sessions if user is not None)
    errors = sum(e for _, _, e, _ in sessions)
    if got != want or errors:
        raise SystemExit(f"the server's log does not show our sessions as run: {dict(got)} "
                         f"(expected {dict(want)}), {errors} protection errors")


def check_theirs(sessions, name, count):
    got = sum(1 for user, active, _, _ in sessions if user == name and active is None)
    if got != count or len(sessions) != count:
        raise SystemExit(f"python-oracledb as {name}: {got} plain logons of {len(sessions)} "
                         f"connections, expected {count}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the plain build folder holding directconnect_bench")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--oracledb-client", nargs=5, metavar=("PORT", "USER", "PASSWORD", "REPS", "N"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.oracledb_client:
        port, user, password, reps, n = args.oracledb_client
        oracledb_client(int(port), user, password, int(reps), int(n))
        return
    binary = os.path.join(args.build, "directconnect_bench")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"{binary} is missing: run scripts/build plain first")

    from harness import ServerProcess
    rows = []  # (case label, client, figures)
    trips = []  # (client and case, (sequence, count), connections)
    with ServerProcess(timeout=900, read_timeout=10, service=SERVICE, users=list(USERS.values())) as server:
        connections = Connections(server)
        ours = run_ours(binary, server.port)
        sessions = summary(connections.take())
        check_ours(sessions, ours)
        for case, (user_case, protect) in OUR_CASES.items():
            common, total = common_trips(sessions, USERS[user_case]["name"], PROTECTED_IDS if protect else None)
            trips.append((f"direct mode, {case}", common, total))
        theirs = {}
        for user_case, user in USERS.items():
            plain = ours[f"{user_case}_plain"]
            repetitions, connects = len(plain["wall_ms"]), plain["connects"]
            theirs[user_case] = run_theirs(server.port, user, repetitions, connects)
            sessions = summary(connections.take())
            check_theirs(sessions, user["name"], (connects + 1) * repetitions)
            common, total = common_trips(sessions, user["name"], None)
            trips.append((f"python-oracledb, {user_case}_plain", common, total))

    for r in list(ours.values()) + list(theirs.values()):
        r["median_wall_ms"] = statistics.median(r["wall_ms"])
        r["median_cpu_ms"] = statistics.median(r["cpu_ms"])
    for case, (user_case, protect) in OUR_CASES.items():
        label = f"{user_case} {'AES-256/SHA-256' if protect else 'plain'}"
        rows.append((label, "direct mode", ours[case]))
        if not protect:
            rows.append((label, "python-oracledb", theirs[user_case]))
            rows.append((label, "ours / theirs", ours[case], theirs[user_case]))

    some = next(iter(ours.values()))
    print(f"connect + logon + logoff + close, loopback, "
          f"{len(some['wall_ms'])} x {some['connects']} connects per client and case, medians")
    header = (f"{'case':<20} {'client':<16} {'wall ms':>9} {'CPU ms/connect':>15} "
              f"{'child CPU ms/connect':>21}")
    print(header)
    print("-" * len(header))
    for row in rows:
        label, client, r = row[:3]
        if len(row) == 4:
            t = row[3]
            print(f"{label:<20} {client:<16} {r['median_wall_ms'] / t['median_wall_ms']:>9.3f} "
                  f"{r['median_cpu_ms'] / t['median_cpu_ms']:>15.3f} {'-':>21}")
        else:
            # Ours runs the four cases in one process: its child CPU is
            # printed once, under the table.
            child = f"{r['child_cpu_ms']:>21.3f}" if client != "direct mode" else f"{'-':>21}"
            print(f"{label:<20} {client:<16} {r['median_wall_ms']:>9.3f} {r['median_cpu_ms']:>15.3f} {child}")
    print(f"child CPU of direct mode, one process for the four cases: {some['child_cpu_ms']:.3f} ms/connect")
    print()
    for name, (sequence, count), total in trips:
        print(f"round trips, {name}: {sequence} ({count} of {total} connections)")
    if args.json:
        figures = {"direct mode": ours, "python-oracledb": theirs,
                   "round trips": [{"client": name, "events": sequence, "connections": count, "of": total}
                                   for name, (sequence, count), total in trips]}
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()

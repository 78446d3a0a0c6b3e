#!/usr/bin/env python3
"""Direct mode's array fetch and array insert beside python-oracledb's,
against one TNS test server in the same run.

    /usr/bin/python3 bench/direct_fetch_compare.py [--build DIR] [--json FILE]

Needs `scripts/build plain` first (for build/directfetch_bench) and
Debian's python3-oracledb.  The script starts the test server
(tests/server/tns_server.py) once on a loopback port with the user of
bench/directfetch/fetch.cpp, has the server make the two tables (below)
through python-oracledb in this process, then runs each client in a child
process of its own against them:

- ours: build/directfetch_bench with --benchmark_format=json and
  KX_BENCH_TNS_PORT naming the server, once for BM_FetchRows/* and once
  for BM_InsertRows: the direct-mode routines (DirectOCIStmtPrepare2,
  DirectOCIDefineByPos / DirectOCIBindByPos, DirectOCIStmtExecute, the
  function table's OCIStmtFetch);
- theirs: python-oracledb (thin mode) in this script's --oracledb-client
  mode, one child per case.

The cases, with the same repetitions for both clients (the benchmark's
fixed counts):

- fetch: "select n, s, d from fetch_rows", every one of its 1,000,000 rows
  (NUMBER, VARCHAR2(20), DATE), 1000 rows per fetch call: ours into define
  arrays (the NUMBER as a 64-bit integer, or as its own bytes (VARNUM,
  no conversion) in a second case; text with lengths; the DATE's 7
  bytes), python-oracledb with arraysize 1000 through fetchmany() (int, str and
  datetime objects).  The table is made once by the server itself
  (INSERT ... SELECT ... CONNECT BY LEVEL), untimed.  Both check the row
  count and the first row of every batch against its n; ours also sums n
  over every row.
- insert: 100,000 rows into insert_rows in one execution: ours binds
  arrays with iterations 100,000, python-oracledb calls executemany()
  with a list of tuples built before the clock starts.  Each repetition
  is checked (count and sum of n, untimed) and rolled back.

Per repetition: wall time and the client process's own CPU time (user +
system, every thread): Google Benchmark's process CPU time for ours,
time.process_time() inside the child for python-oracledb.  The table
gives the medians, the CPU time per row, and the ratio ours / theirs.
CPU is the figure to compare: the server is Python on the same machine
and sets nearly all of the wall time of both.  "child CPU ns/row" is the
getrusage of the whole child process divided by every row it handled:
start-up (for python-oracledb, importing the module; for both, logon and
the untimed checks) included, so an upper bound; ours runs both fetch
cases in one process, so its figure is the same for the two.  The
"fetch calls" lines show the fetch calls each client made, as the server
logged them.
"""

import argparse
import datetime
import json
import os
import statistics
import sys
import time
from collections import Counter

from compare_support import TIME_UNIT_MS, oracledb_connect, run_benchmark, run_oracledb_child, variant_label

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

SERVICE = "test"
# The user and the figures of bench/directfetch/fetch.cpp.
USER = {"name": "bench", "password": "tiger", "verifier": 18453}
FETCH_ROWS = 1000000
INSERT_ROWS = 100000
ARRAY_SIZE = 1000
DATE_CYCLE = 3650
FETCH_BASE_DAY = datetime.datetime(2020, 1, 1)
INSERT_BASE_DAY = datetime.datetime(2021, 1, 1)

CREATE_FETCH_ROWS = "create table fetch_rows (n number, s varchar2(20), d date)"
FILL_FETCH_ROWS = ("insert into fetch_rows select level, 'row ' || level, "
                   "date '2020-01-01' + mod(level, 3650) from dual connect by level <= 1000000")
SELECT_FETCH_ROWS = "select n, s, d from fetch_rows"
CREATE_INSERT_ROWS = "create table insert_rows (n number, s varchar2(20), d date)"
INSERT_ROWS_SQL = "insert into insert_rows (n, s, d) values (:1, :2, :3)"
CHECK_INSERT_ROWS = "select count(*), sum(n) from insert_rows"

# Our benchmark per case.
OUR_BENCHMARKS = {"fetch": "BM_FetchRows", "insert": "BM_InsertRows"}


def connect(port):
    return oracledb_connect(port, USER, SERVICE)


def fetch_client(connection, repetitions):
    cursor = connection.cursor()
    cursor.arraysize = ARRAY_SIZE
    runs = []
    for _ in range(repetitions):
        wall = time.perf_counter()
        cpu = time.process_time()
        cursor.execute(SELECT_FETCH_ROWS)
        rows = 0
        while True:
            batch = cursor.fetchmany()
            if not batch:
                break
            n, s, d = batch[0]
            if s != f"row {n}" or d != FETCH_BASE_DAY + datetime.timedelta(days=n % DATE_CYCLE):
                raise SystemExit(f"python-oracledb fetched {batch[0]!r}")
            rows += len(batch)
        runs.append({"wall_ms": (time.perf_counter() - wall) * 1e3,
                     "cpu_ms": (time.process_time() - cpu) * 1e3})
        if rows != FETCH_ROWS:
            raise SystemExit(f"python-oracledb fetched {rows} rows, not {FETCH_ROWS}")
    return runs


def insert_client(connection, repetitions):
    cursor = connection.cursor()
    rows = [(n, f"ins {n}", INSERT_BASE_DAY + datetime.timedelta(days=n % DATE_CYCLE))
            for n in range(1, INSERT_ROWS + 1)]
    expected = (INSERT_ROWS, INSERT_ROWS * (INSERT_ROWS + 1) // 2)
    runs = []
    for _ in range(repetitions):
        wall = time.perf_counter()
        cpu = time.process_time()
        cursor.executemany(INSERT_ROWS_SQL, rows)
        runs.append({"wall_ms": (time.perf_counter() - wall) * 1e3,
                     "cpu_ms": (time.process_time() - cpu) * 1e3})
        if cursor.rowcount != INSERT_ROWS:
            raise SystemExit(f"python-oracledb's executemany() counted {cursor.rowcount} rows")
        cursor.execute(CHECK_INSERT_ROWS)
        found = tuple(cursor.fetchone())
        connection.rollback()
        if found != expected:
            raise SystemExit(f"insert_rows held (count, sum) {found} after executemany(), expected {expected}")
    return runs


def oracledb_client(case, port, repetitions):
    """The python-oracledb side, run in its own process: JSON on stdout."""
    connection = connect(port)
    runs = (fetch_client if case == "fetch" else insert_client)(connection, repetitions)
    connection.close()
    json.dump({"runs": runs}, sys.stdout)


def make_tables(port):
    """The two tables, made once through python-oracledb in this process."""
    connection = connect(port)
    cursor = connection.cursor()
    cursor.execute(CREATE_FETCH_ROWS)
    cursor.execute(FILL_FETCH_ROWS)
    connection.commit()
    cursor.execute(CREATE_INSERT_ROWS)
    cursor.execute("select count(*) from fetch_rows")
    (count,) = cursor.fetchone()
    connection.close()
    if count != FETCH_ROWS:
        raise SystemExit(f"fetch_rows holds {count} rows, not {FETCH_ROWS}")


def run_ours(binary, port, case):
    """One process for the case's benchmarks: {client label: figures}."""
    entries, child_cpu = run_benchmark(binary, port, f"^{OUR_BENCHMARKS[case]}")
    results = {}
    for b in entries:
        if b["iterations"] != 1:
            raise SystemExit(f"{b['run_name']} ran {b['iterations']} iterations, not 1")
        r = results.setdefault(variant_label(b["run_name"]), {"wall_ms": [], "cpu_ms": []})
        r["wall_ms"].append(b["real_time"] * TIME_UNIT_MS[b["time_unit"]])
        r["cpu_ms"].append(b["cpu_time"] * TIME_UNIT_MS[b["time_unit"]])
    if not results:
        raise SystemExit(f"{binary} ran nothing for {OUR_BENCHMARKS[case]}")
    runs = sum(len(r["cpu_ms"]) for r in results.values())
    for r in results.values():
        # Spread over every run of the process, as if each were one run.
        r["child_cpu_ms"] = child_cpu * len(r["cpu_ms"]) / runs
    return results


def run_theirs(port, case, repetitions):
    return run_oracledb_child(__file__, [case, port, repetitions])


def fetch_calls(server, seen):
    """The fetch events of the connections not in seen: the number of
    fetch calls and the most common rows per call."""
    events = [e for e in server.events() if e.get("conn") not in seen]
    seen.update(e.get("conn") for e in events)
    fetches = [int(e["rows"]) for e in events if e.get("event") == "fetch"]
    common = Counter(fetches).most_common(1)
    return len(fetches), (common[0][0] if common else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the plain build folder holding directfetch_bench")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--oracledb-client", nargs=3, metavar=("CASE", "PORT", "REPS"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.oracledb_client:
        case, port, reps = args.oracledb_client
        oracledb_client(case, int(port), int(reps))
        return
    binary = os.path.join(args.build, "directfetch_bench")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"{binary} is missing: run scripts/build plain first")

    from harness import ServerProcess
    figures = {}  # case -> client -> figures
    calls = []  # (case, client, fetch calls, rows per call)
    rows = {"fetch": FETCH_ROWS, "insert": INSERT_ROWS}
    with ServerProcess(timeout=1800, read_timeout=600, service=SERVICE, users=[USER]) as server:
        make_tables(server.port)
        seen = {e.get("conn") for e in server.events()}
        for case in ("fetch", "insert"):
            ours = run_ours(binary, server.port, case)
            calls.append((case, "direct mode") + fetch_calls(server, seen))
            theirs = run_theirs(server.port, case, max(len(r["cpu_ms"]) for r in ours.values()))
            calls.append((case, "python-oracledb") + fetch_calls(server, seen))
            figures[case] = dict(ours, **{"python-oracledb": theirs})

    for case, clients in figures.items():
        for r in clients.values():
            r["median_wall_ms"] = statistics.median(r["wall_ms"])
            r["median_cpu_ms"] = statistics.median(r["cpu_ms"])
            r["cpu_ns_per_row"] = r["median_cpu_ms"] * 1e6 / rows[case]
            # The fetch child also ran fetch_rows' untimed count; the insert
            # child's checks are untimed too: all of it counts here.
            r["child_cpu_ns_per_row"] = r["child_cpu_ms"] * 1e6 / (rows[case] * len(r["cpu_ms"]))

    print(f"loopback, one test server; fetch: {FETCH_ROWS} rows (NUMBER, VARCHAR2(20), DATE), "
          f"{ARRAY_SIZE} per fetch call; insert: {INSERT_ROWS} rows in one array execution; medians")
    header = (f"{'case':<7} {'client':<22} {'reps':>4} {'wall ms':>9} {'CPU ms':>9} {'CPU ns/row':>11} "
              f"{'child CPU ns/row':>17}")
    print(header)
    print("-" * len(header))
    for case, clients in figures.items():
        theirs = clients["python-oracledb"]
        for client, r in clients.items():
            print(f"{case:<7} {client:<22} {len(r['cpu_ms']):>4} {r['median_wall_ms']:>9.0f} "
                  f"{r['median_cpu_ms']:>9.1f} {r['cpu_ns_per_row']:>11.1f} {r['child_cpu_ns_per_row']:>17.1f}")
        for client, ours in clients.items():
            if client == "python-oracledb":
                continue
            label = "ours / theirs" + client[len("direct mode"):]
            print(f"{case:<7} {label:<22} {'':>4} {ours['median_wall_ms'] / theirs['median_wall_ms']:>9.3f} "
                  f"{ours['median_cpu_ms'] / theirs['median_cpu_ms']:>9.3f} "
                  f"{ours['cpu_ns_per_row'] / theirs['cpu_ns_per_row']:>11.3f} "
                  f"{ours['child_cpu_ns_per_row'] / theirs['child_cpu_ns_per_row']:>17.3f}")
    print()
    for case, client, count, per_call in calls:
        if case == "fetch":
            print(f"fetch calls, {client}: {count} (most often {per_call} rows per call)")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"figures": figures,
                       "fetch calls": [{"case": c, "client": n, "calls": k, "rows per call": p}
                                       for c, n, k, p in calls]}, out, indent=2)


if __name__ == "__main__":
    main()

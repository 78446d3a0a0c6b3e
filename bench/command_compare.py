#!/usr/bin/env python3
"""The Oracle command's prepared single-row insert, select by key and
100k-row array insert in direct mode beside python-oracledb's, against one
TNS test server in the same run.

    /usr/bin/python3 bench/command_compare.py [--build DIR] [--json FILE]

Needs `scripts/build plain` first (for build/oracommand_bench) and
Debian's python3-oracledb.  The script starts the test server
(tests/server/tns_server.py) once on a loopback port with the user of
bench/oracommand/command.cpp, makes the two tables (below) through
python-oracledb in this process, then runs each client in a child process
of its own against them, one child per case:

- ours: build/oracommand_bench with --benchmark_format=json and
  KX_BENCH_TNS_PORT naming the server: the engine connection
  (TOCIConnection, Direct on) and its command (TOCICommand);
- theirs: python-oracledb (thin mode) in this script's --oracledb-client
  mode.

The cases, with the same calls and repetitions for both clients (the
benchmark's fixed counts; auto-commit off in both):

- insert: "insert into bench_one (id, name, amount) values (:id, :name,
  :amount)" executed once per call with new values; ours sets them into
  the parameters of one prepared command, python-oracledb re-executes the
  same cursor with the same text and new binds.  Each call must count one
  row; each repetition is checked (count and sum of id, untimed) and
  rolled back.
- select: "select name, amount from bench_one where id = :id" with a new
  key per call, one row fetched: ours in two ways (the first fetch of the
  bound query executes it, or Execute then Fetch), python-oracledb with
  execute() and fetchone().  Every row is compared with what its key holds.
  bench_one holds 10,000 rows (id primary key, 'name <id>', id + 0.25),
  made once, untimed.
- array: 100,000 rows (NUMBER, VARCHAR2(20), DATE) into bench_many in one
  array execution: ours sets the items of three array parameters and runs
  one execution, python-oracledb calls executemany() with a list of tuples
  built before the clock starts.  Each repetition is checked (count, sum
  of id and one whole row; untimed) and rolled back.

Per repetition: wall time and the client process's own CPU time (user +
system, every thread): Google Benchmark's process CPU time for ours,
time.process_time() inside the child for python-oracledb.  The table gives
the medians per repetition, the CPU time per call (per row for the array
case), and the ratio ours / theirs.  CPU is the figure to compare: the
server is Python on the same machine and sets nearly all of the wall time.
"child CPU per call" is the getrusage of the whole child process divided by
every call (row) it timed: start-up (for python-oracledb, importing the
module; for both, logon and the untimed checks) included, so an upper
bound.  "server calls per call" counts the calls (round trips: every
execution, and every fetch the server answered in a call of its own) the
server logged for the client's connections over the timed single-row calls
(logons and untimed checks included: ours logs on once per repetition,
python-oracledb once per case).
"""

import argparse
import datetime
import json
import os
import statistics
import sys
import time

from compare_support import TIME_UNIT_MS, oracledb_connect, run_benchmark, run_oracledb_child, variant_label

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

SERVICE = "test"
# The user and the figures of bench/oracommand/command.cpp.
USER = {"name": "bench", "password": "tiger", "verifier": 18453}
KEY_ROWS = 10000
INSERT_ID_BASE = 1000000
ARRAY_ROWS = 100000
AMOUNT_FRACTION = 0.25
KEY_STRIDE = 7919
DATE_CYCLE = 3650
ARRAY_BASE_DAY = datetime.datetime(2021, 1, 1)
SAMPLE_ID = 54321

CREATE_ONE = "create table bench_one (id number primary key, name varchar2(20), amount number)"
FILL_ONE = ("insert into bench_one select level, 'name ' || level, level + 0.25 from dual "
            "connect by level <= 10000")
COUNT_ONE = "select count(*), sum(id) from bench_one"
INSERT_ONE = "insert into bench_one (id, name, amount) values (:id, :name, :amount)"
CHECK_INSERT_ONE = "select count(*), sum(id) from bench_one where id > 1000000"
SELECT_BY_KEY = "select name, amount from bench_one where id = :id"
CREATE_MANY = "create table bench_many (id number, name varchar2(20), d date)"
INSERT_MANY = "insert into bench_many (id, name, d) values (:id, :name, :d)"
CHECK_MANY = "select count(*), sum(id) from bench_many"
SAMPLE_MANY = "select name, d from bench_many where id = 54321"

# Our benchmarks per case, each run in a process of its own.
OUR_BENCHMARKS = {"insert": ["BM_PreparedInsertOne"],
                  "select": ["BM_PreparedSelectByKey/execute_fetch", "BM_PreparedSelectByKey/execute_then_fetch"],
                  "array": ["BM_ArrayInsert100k"]}
CASES = ("insert", "select", "array")


def connect(port):
    return oracledb_connect(port, USER, SERVICE)


def timed(runs, action):
    wall = time.perf_counter()
    cpu = time.process_time()
    action()
    runs.append({"wall_ms": (time.perf_counter() - wall) * 1e3,
                 "cpu_ms": (time.process_time() - cpu) * 1e3})


def insert_client(connection, repetitions, calls):
    cursor = connection.cursor()
    names = [f"name {INSERT_ID_BASE + i}" for i in range(1, calls + 1)]
    expected = (calls, calls * INSERT_ID_BASE + calls * (calls + 1) // 2)
    runs = []

    def run():
        for i in range(calls):
            key = INSERT_ID_BASE + i + 1
            cursor.execute(INSERT_ONE, id=key, name=names[i], amount=key + AMOUNT_FRACTION)
            if cursor.rowcount != 1:
                raise SystemExit(f"python-oracledb's insert of {key} counted {cursor.rowcount} rows")

    for _ in range(repetitions):
        timed(runs, run)
        cursor.execute(CHECK_INSERT_ONE)
        found = tuple(cursor.fetchone())
        connection.rollback()
        if found != expected:
            raise SystemExit(f"bench_one held (count, sum) {found} of new rows, expected {expected}")
    return runs


def select_client(connection, repetitions, calls):
    cursor = connection.cursor()
    rows = [None] + [(f"name {k}", k + AMOUNT_FRACTION) for k in range(1, KEY_ROWS + 1)]
    runs = []

    def run():
        for i in range(calls):
            key = i * KEY_STRIDE % KEY_ROWS + 1
            cursor.execute(SELECT_BY_KEY, id=key)
            row = cursor.fetchone()
            if row != rows[key]:
                raise SystemExit(f"python-oracledb fetched {row!r} for key {key}")

    for _ in range(repetitions):
        timed(runs, run)
    return runs


def array_day(n):
    return ARRAY_BASE_DAY + datetime.timedelta(days=n % DATE_CYCLE)


def array_client(connection, repetitions, calls):
    del calls
    cursor = connection.cursor()
    rows = [(n, f"name {n}", array_day(n)) for n in range(1, ARRAY_ROWS + 1)]
    expected = (ARRAY_ROWS, ARRAY_ROWS * (ARRAY_ROWS + 1) // 2)
    sample = (f"name {SAMPLE_ID}", array_day(SAMPLE_ID))
    runs = []
    for _ in range(repetitions):
        timed(runs, lambda: cursor.executemany(INSERT_MANY, rows))
        if cursor.rowcount != ARRAY_ROWS:
            raise SystemExit(f"python-oracledb's executemany() counted {cursor.rowcount} rows")
        cursor.execute(CHECK_MANY)
        found = tuple(cursor.fetchone())
        cursor.execute(SAMPLE_MANY)
        row = cursor.fetchone()
        connection.rollback()
        if found != expected or row != sample:
            raise SystemExit(f"bench_many held (count, sum) {found} and row {row!r} after executemany(), "
                             f"expected {expected} and {sample!r}")
    return runs


CLIENTS = {"insert": insert_client, "select": select_client, "array": array_client}


def oracledb_client(case, port, repetitions, calls):
    """The python-oracledb side, run in its own process: JSON on stdout."""
    connection = connect(port)
    runs = CLIENTS[case](connection, repetitions, calls)
    connection.close()
    json.dump({"runs": runs}, sys.stdout)


def make_tables(port):
    """The two tables, made once through python-oracledb in this process."""
    connection = connect(port)
    cursor = connection.cursor()
    cursor.execute(CREATE_ONE)
    cursor.execute(FILL_ONE)
    connection.commit()
    cursor.execute(CREATE_MANY)
    cursor.execute(COUNT_ONE)
    found = tuple(cursor.fetchone())
    connection.close()
    if found != (KEY_ROWS, KEY_ROWS * (KEY_ROWS + 1) // 2):
        raise SystemExit(f"bench_one holds (count, sum of id) {found}")


def run_ours(binary, port, benchmark):
    """One process for the benchmark: {client label: figures}."""
    entries, child_cpu = run_benchmark(binary, port, f"^{benchmark}/")
    results = {}
    for b in entries:
        r = results.setdefault(variant_label(b["run_name"]), {"wall_ms": [], "cpu_ms": [], "iterations": b["iterations"]})
        # Google Benchmark reports times per iteration: back to per run.
        per_run = TIME_UNIT_MS[b["time_unit"]] * b["iterations"]
        r["wall_ms"].append(b["real_time"] * per_run)
        r["cpu_ms"].append(b["cpu_time"] * per_run)
    if not results:
        raise SystemExit(f"{binary} ran nothing for {benchmark}")
    if len(results) != 1:
        raise SystemExit(f"{binary} ran {sorted(results)} for {benchmark}")
    for r in results.values():
        r["child_cpu_ms"] = child_cpu
    return results


def run_theirs(port, case, repetitions, calls):
    return run_oracledb_child(__file__, [case, port, repetitions, calls])


# The server's option bit of an execution that also fetches, and the code of
# the re-execute call that fetches.
FETCH_OPTION = 0x40
EXECUTE_FETCH_CODE = "78"


def fetches_with_its_call(call):
    if call is None or call.get("event") != "call":
        return False
    if call.get("kind") == "execute":
        return int(call.get("options", "0"), 16) & FETCH_OPTION != 0
    return call.get("kind") == "reexecute" and call.get("code") == EXECUTE_FETCH_CODE


def server_calls(server, seen):
    """The round trips the server logged for the connections not in seen:
    every call, and every fetch that came in a call of its own (not with
    the execution before it)."""
    events = [e for e in server.events() if e.get("conn") not in seen]
    seen.update(e.get("conn") for e in events)
    count = 0
    last = {}
    for e in events:
        conn = e.get("conn")
        if e.get("event") == "call" or (e.get("event") == "fetch" and not fetches_with_its_call(last.get(conn))):
            count += 1
        last[conn] = e
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the plain build folder holding oracommand_bench")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--oracledb-client", nargs=4, metavar=("CASE", "PORT", "REPS", "CALLS"),
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.oracledb_client:
        case, port, reps, calls = args.oracledb_client
        oracledb_client(case, int(port), int(reps), int(calls))
        return
    binary = os.path.join(args.build, "oracommand_bench")
    if not os.access(binary, os.X_OK):
        raise SystemExit(f"{binary} is missing: run scripts/build plain first")

    from harness import ServerProcess
    figures = {}  # case -> client -> figures
    with ServerProcess(timeout=3600, read_timeout=600, service=SERVICE, users=[USER]) as server:
        make_tables(server.port)
        seen = {e.get("conn") for e in server.events()}
        for case in CASES:
            ours = {}
            for benchmark in OUR_BENCHMARKS[case]:
                result = run_ours(binary, server.port, benchmark)
                for r in result.values():
                    r["server_calls"] = server_calls(server, seen)
                ours.update(result)
            reps = max(len(r["cpu_ms"]) for r in ours.values())
            calls = max(r["iterations"] for r in ours.values())
            theirs = run_theirs(server.port, case, reps, calls)
            theirs["iterations"] = calls
            theirs["server_calls"] = server_calls(server, seen)
            figures[case] = dict(ours, **{"python-oracledb": theirs})

    for case, clients in figures.items():
        for r in clients.values():
            # Per call: a single-row execution, or a row of the array.
            units = ARRAY_ROWS if case == "array" else r["iterations"]
            timed_units = units * len(r["cpu_ms"])
            r["median_wall_ms"] = statistics.median(r["wall_ms"])
            r["median_cpu_ms"] = statistics.median(r["cpu_ms"])
            r["cpu_us_per_call"] = r["median_cpu_ms"] * 1e3 / units
            r["wall_us_per_call"] = r["median_wall_ms"] * 1e3 / units
            r["child_cpu_us_per_call"] = r["child_cpu_ms"] * 1e3 / timed_units
            r["server_calls_per_call"] = r["server_calls"] / (r["iterations"] * len(r["cpu_ms"]))

    print(f"loopback, one test server; insert and select: {figures['insert']['python-oracledb']['iterations']} "
          f"calls per repetition, one row each; array: {ARRAY_ROWS} rows (NUMBER, VARCHAR2(20), DATE) in one "
          f"execution, per call = per row; medians")
    header = (f"{'case':<7} {'client':<34} {'reps':>4} {'wall ms':>9} {'CPU ms':>9} {'wall us/call':>12} "
              f"{'CPU us/call':>12} {'child CPU us/call':>18} {'server calls/call':>18}")
    print(header)
    print("-" * len(header))
    for case, clients in figures.items():
        theirs = clients["python-oracledb"]
        for client, r in clients.items():
            print(f"{case:<7} {client:<34} {len(r['cpu_ms']):>4} {r['median_wall_ms']:>9.1f} "
                  f"{r['median_cpu_ms']:>9.1f} {r['wall_us_per_call']:>12.2f} {r['cpu_us_per_call']:>12.2f} "
                  f"{r['child_cpu_us_per_call']:>18.2f} "
                  f"{'-' if case == 'array' else format(r['server_calls_per_call'], '.2f'):>18}")
        for client, ours in clients.items():
            if client == "python-oracledb":
                continue
            label = "ours / theirs" + client[len("direct mode"):]
            print(f"{case:<7} {label:<34} {'':>4} {ours['median_wall_ms'] / theirs['median_wall_ms']:>9.3f} "
                  f"{ours['median_cpu_ms'] / theirs['median_cpu_ms']:>9.3f} "
                  f"{ours['wall_us_per_call'] / theirs['wall_us_per_call']:>12.3f} "
                  f"{ours['cpu_us_per_call'] / theirs['cpu_us_per_call']:>12.3f} "
                  f"{ours['child_cpu_us_per_call'] / theirs['child_cpu_us_per_call']:>18.3f}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"figures": figures}, out, indent=2)


if __name__ == "__main__":
    main()

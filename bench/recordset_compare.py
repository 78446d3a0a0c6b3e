#!/usr/bin/env python3
"""The Oracle record set's fetch and CLOB transfer beside the direct
routines' fetch and python-oracledb's, against one TNS test server in the
same run.

    /usr/bin/python3 bench/recordset_compare.py [--build DIR] [--json FILE]

Needs `scripts/build plain` first (for build/orarecordset_bench and
build/directfetch_bench) and Debian's python3-oracledb.  The script starts
the test server (tests/server/tns_server.py) once on a loopback port with
the user of bench/orarecordset/recordset.cpp, has the server make the two
tables (below) through python-oracledb in a child process, then runs each
client in a child process of its own against them:

- ours: build/orarecordset_bench, BM_RecordSetFetch/* (the record set over
  the engine connection in direct mode: fetch_all holds every row, blocks
  refills one block of 1000 records with UniDirectional on), then
  BM_ClobWrite and BM_ClobRead;
- the direct routines: build/directfetch_bench, BM_FetchRows/integer (the
  function-table routines into define arrays, 1000 rows per fetch call):
  what the record set adds is the difference;
- python-oracledb (thin mode) in this script's --oracledb-client mode, one
  child per case: fetch with arraysize 1000 through fetchmany() (blocks)
  and through fetchall() (every row held); CLOB write (createlob(),
  LOB.write() of the whole text, the insert that binds it) and read
  (the query, fetchone(), LOB.read()).

The tables: fetch_rows, 1,000,000 rows (NUMBER, VARCHAR2(20), DATE) made by
the server (INSERT ... SELECT ... CONNECT BY LEVEL) as for
bench/direct_fetch_compare.py; clob_rows, row 1 holding 100,000,000
characters of ASCII text (61 printable characters in turn).  Every client
checks its rows (count, and the first row of every block or the text
itself); the writes are checked (LENGTH of the new row) and rolled back,
untimed.

Per repetition: wall time and the client process's own CPU time (user +
system, every thread): Google Benchmark's process CPU time for ours and
the direct routines, time.process_time() inside the child for
python-oracledb.  The tables give the medians.  CPU is the figure to
compare: the server is Python on the same machine and sets nearly all of
the wall time.  Memory: "peak growth MB" is the rise of the client's peak
resident memory over one repetition, the largest of its repetitions,
measured inside the client the same way on both sides (free heap handed
back, VmHWM reset through /proc/self/clear_refs, then VmHWM less the
resident size at the start); the direct routines' benchmark does not
measure it ("-").  "peak RSS MB" is the client process's whole peak
resident memory over the timed runs: VmHWM after the runs for ours and
python-oracledb (the reset above lowers getrusage's ru_maxrss too, so
that the parent cannot see it), getrusage's ru_maxrss of the whole child
for the direct routines.  Linux carries a parent's peak through fork and
exec into a child's ru_maxrss, so this script keeps itself small: the
100 MB text is only ever built in the children.
"""

import argparse
import datetime
import gc
import json
import os
import statistics
import sys
import time

from compare_support import (TIME_UNIT_MS, oracledb_connect, run_benchmark, run_child, run_oracledb_child,
                             variant_label)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

SERVICE = "test"
# The user and the figures of bench/orarecordset/recordset.cpp.
USER = {"name": "bench", "password": "tiger", "verifier": 18453}
FETCH_ROWS = 1000000
ARRAY_SIZE = 1000
CLOB_CHARS = 100000000
READ_ID = 1
WRITE_ID = 2
DATE_CYCLE = 3650
BYTES_PER_MB = 1e6

CREATE_FETCH_ROWS = "create table fetch_rows (n number, s varchar2(20), d date)"
FILL_FETCH_ROWS = ("insert into fetch_rows select level, 'row ' || level, "
                   "date '2020-01-01' + mod(level, 3650) from dual connect by level <= 1000000")
SELECT_FETCH_ROWS = "select n, s, d from fetch_rows"
CREATE_CLOB_ROWS = "create table clob_rows (id number, c clob)"
INSERT_CLOB = "insert into clob_rows (id, c) values (:id, :c)"
READ_CLOB = "select c from clob_rows where id = 1"
CLOB_LENGTH = "select length(c) from clob_rows where id = :id"

OURS = "record set"
DIRECT = "direct routines"
THEIRS = "python-oracledb"


def clob_text():
    """61 printable ASCII characters ('0' onwards) in turn."""
    period = "".join(chr(ord("0") + i) for i in range(61))
    return (period * (CLOB_CHARS // 61 + 1))[:CLOB_CHARS]


def status_kb(key):
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


class PeakMemory:
    """The rise of the peak resident memory over a stretch, as
    bench/orarecordset/recordset.cpp measures it."""

    def __init__(self):
        self.largest_kb = 0
        self.peak_kb = 0

    def start(self):
        gc.collect()
        with open("/proc/self/clear_refs", "w", encoding="ascii") as clear:
            clear.write("5")
        self.base_kb = status_kb("VmRSS")

    def stop(self):
        peak = status_kb("VmHWM")
        self.largest_kb = max(self.largest_kb, peak - self.base_kb)
        self.peak_kb = max(self.peak_kb, peak)


def timed(runs, memory, action):
    memory.start()
    wall = time.perf_counter()
    cpu = time.process_time()
    result = action()
    run = {"wall_ms": (time.perf_counter() - wall) * 1e3, "cpu_ms": (time.process_time() - cpu) * 1e3}
    memory.stop()
    run["peak_growth_kb"] = memory.largest_kb
    run["peak_rss_kb"] = memory.peak_kb
    runs.append(run)
    return result


def check_fetched_row(row):
    n, s, d = row
    if s != f"row {n}" or d != datetime.datetime(2020, 1, 1) + datetime.timedelta(days=n % DATE_CYCLE):
        raise SystemExit(f"python-oracledb fetched {row!r}")


def fetch_blocks(cursor):
    cursor.execute(SELECT_FETCH_ROWS)
    rows = 0
    while True:
        batch = cursor.fetchmany()
        if not batch:
            return rows
        check_fetched_row(batch[0])
        rows += len(batch)


def fetch_all(cursor):
    cursor.execute(SELECT_FETCH_ROWS)
    every = cursor.fetchall()
    for at in range(0, len(every), ARRAY_SIZE):
        check_fetched_row(every[at])
    return len(every)


def fetch_client(connection, repetitions, way):
    cursor = connection.cursor()
    cursor.arraysize = ARRAY_SIZE
    fetch = fetch_blocks if way == "blocks" else fetch_all
    runs = []
    memory = PeakMemory()
    for _ in range(repetitions):
        rows = timed(runs, memory, lambda: fetch(cursor))
        if rows != FETCH_ROWS:
            raise SystemExit(f"python-oracledb fetched {rows} rows, not {FETCH_ROWS}")
    return runs


def clob_write_client(connection, repetitions):
    import oracledb
    cursor = connection.cursor()
    text = clob_text()
    runs = []
    memory = PeakMemory()

    def write():
        lob = connection.createlob(oracledb.DB_TYPE_CLOB)
        lob.write(text)
        cursor.execute(INSERT_CLOB, id=WRITE_ID, c=lob)

    for _ in range(repetitions):
        timed(runs, memory, write)
        cursor.execute(CLOB_LENGTH, id=WRITE_ID)
        (length,) = cursor.fetchone()
        connection.rollback()
        if length != CLOB_CHARS:
            raise SystemExit(f"python-oracledb's CLOB holds {length} characters, not {CLOB_CHARS}")
    return runs


def clob_read_client(connection, repetitions):
    cursor = connection.cursor()
    text = clob_text()
    runs = []
    memory = PeakMemory()

    def read():
        cursor.execute(READ_CLOB)
        (lob,) = cursor.fetchone()
        return lob.read()

    for _ in range(repetitions):
        data = timed(runs, memory, read)
        if data != text:
            raise SystemExit(f"python-oracledb read {len(data)} characters that differ from the text")
        del data
    return runs


def oracledb_client(case, port, repetitions):
    """The python-oracledb side, run in its own process: JSON on stdout."""
    connection = oracledb_connect(port, USER, SERVICE)
    if case.startswith("fetch:"):
        runs = fetch_client(connection, repetitions, case[len("fetch:"):])
    elif case == "clob write":
        runs = clob_write_client(connection, repetitions)
    else:
        runs = clob_read_client(connection, repetitions)
    connection.close()
    json.dump({"runs": runs}, sys.stdout)


def make_tables(port):
    """The two tables, made once through python-oracledb (run in a child:
    see the end of the head comment)."""
    import oracledb
    connection = oracledb_connect(port, USER, SERVICE)
    cursor = connection.cursor()
    cursor.execute(CREATE_FETCH_ROWS)
    cursor.execute(FILL_FETCH_ROWS)
    cursor.execute(CREATE_CLOB_ROWS)
    lob = connection.createlob(oracledb.DB_TYPE_CLOB)
    lob.write(clob_text())
    cursor.execute(INSERT_CLOB, id=READ_ID, c=lob)
    connection.commit()
    cursor.execute("select count(*) from fetch_rows")
    (count,) = cursor.fetchone()
    cursor.execute(CLOB_LENGTH, id=READ_ID)
    (length,) = cursor.fetchone()
    connection.close()
    if count != FETCH_ROWS or length != CLOB_CHARS:
        raise SystemExit(f"fetch_rows holds {count} rows and the CLOB {length} characters")


def run_ours(binary, port, benchmark_filter, label):
    """One process for the benchmarks: {case or client label: figures}."""
    usage = {}
    entries, child_cpu = run_benchmark(binary, port, benchmark_filter, usage)
    results = {}
    for b in entries:
        if b["iterations"] != 1:
            raise SystemExit(f"{b['run_name']} ran {b['iterations']} iterations, not 1")
        r = results.setdefault(variant_label(b["run_name"], label(b["run_name"])),
                               {"wall_ms": [], "cpu_ms": [], "peak_growth_kb": [], "peak_rss_kb": []})
        r["wall_ms"].append(b["real_time"] * TIME_UNIT_MS[b["time_unit"]])
        r["cpu_ms"].append(b["cpu_time"] * TIME_UNIT_MS[b["time_unit"]])
        if "peak_rss_growth_MB" in b:
            r["peak_growth_kb"].append(b["peak_rss_growth_MB"] * BYTES_PER_MB / 1024)
            r["peak_rss_kb"].append(b["peak_rss_MB"] * BYTES_PER_MB / 1024)
            r["peak_method"] = b.get("label", "")
    if not results:
        raise SystemExit(f"{binary} ran nothing for {benchmark_filter}")
    for r in results.values():
        r["child_cpu_ms"] = child_cpu
        r["child_max_rss_kb"] = usage["max_rss_kb"]
    return results


def median_figures(r):
    r["median_wall_ms"] = statistics.median(r["wall_ms"])
    r["median_cpu_ms"] = statistics.median(r["cpu_ms"])
    r["peak_growth_mb"] = max(r["peak_growth_kb"]) * 1024 / BYTES_PER_MB if r.get("peak_growth_kb") else None
    # The whole peak the client measured itself, else the child's.
    peak_kb = max(r["peak_rss_kb"]) if r.get("peak_rss_kb") else r["child_max_rss_kb"]
    r["peak_rss_mb"] = peak_kb * 1024 / BYTES_PER_MB


def megabytes(value):
    return "-" if value is None else f"{value:.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the plain build folder holding orarecordset_bench and directfetch_bench")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--oracledb-client", nargs=3, metavar=("CASE", "PORT", "REPS"), help=argparse.SUPPRESS)
    parser.add_argument("--make-tables", metavar="PORT", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.make_tables:
        make_tables(args.make_tables)
        return
    if args.oracledb_client:
        case, port, reps = args.oracledb_client
        oracledb_client(case, int(port), int(reps))
        return
    ours_binary = os.path.join(args.build, "orarecordset_bench")
    direct_binary = os.path.join(args.build, "directfetch_bench")
    for binary in (ours_binary, direct_binary):
        if not os.access(binary, os.X_OK):
            raise SystemExit(f"{binary} is missing: run scripts/build plain first")

    from harness import ServerProcess
    fetch = {}  # client -> figures
    clob = {}  # case -> client -> figures
    with ServerProcess(timeout=3600, read_timeout=600, service=SERVICE, users=[USER]) as server:
        run_child([sys.executable, os.path.abspath(__file__), "--make-tables", str(server.port)])
        fetch.update(run_ours(ours_binary, server.port, "^BM_RecordSetFetch/", lambda name: OURS))
        reps = max(len(r["cpu_ms"]) for r in fetch.values())
        fetch.update(run_ours(direct_binary, server.port, "^BM_FetchRows/integer", lambda name: DIRECT))
        for way in ("blocks", "fetch_all"):
            fetch[f"{THEIRS}, {way}"] = run_oracledb_child(__file__, [f"fetch:{way}", server.port, reps])
        cases = {"BM_ClobWrite": "clob write", "BM_ClobRead": "clob read"}
        ours_clob = run_ours(ours_binary, server.port, "^BM_Clob", lambda name: cases[name.split("/")[0]])
        for case in cases.values():
            reps = len(ours_clob[case]["cpu_ms"])
            clob[case] = {OURS: ours_clob[case], THEIRS: run_oracledb_child(__file__, [case, server.port, reps])}

    for r in fetch.values():
        median_figures(r)
        r["cpu_ns_per_row"] = r["median_cpu_ms"] * 1e6 / FETCH_ROWS
    for clients in clob.values():
        for r in clients.values():
            median_figures(r)
            r["cpu_mb_per_s"] = CLOB_CHARS / BYTES_PER_MB / (r["median_cpu_ms"] / 1e3)
            r["wall_mb_per_s"] = CLOB_CHARS / BYTES_PER_MB / (r["median_wall_ms"] / 1e3)

    print(f"loopback, one test server; fetch: {FETCH_ROWS} rows (NUMBER, VARCHAR2(20), DATE), "
          f"{ARRAY_SIZE} per fetch call (the record set's fetch_all grows its blocks from 25 to 800); medians")
    header = (f"{'client':<34} {'reps':>4} {'wall ms':>9} {'CPU ms':>9} {'CPU ns/row':>11} "
              f"{'peak growth MB':>15} {'peak RSS MB':>12}")
    print(header)
    print("-" * len(header))
    for client, r in fetch.items():
        print(f"{client:<34} {len(r['cpu_ms']):>4} {r['median_wall_ms']:>9.0f} {r['median_cpu_ms']:>9.1f} "
              f"{r['cpu_ns_per_row']:>11.1f} {megabytes(r['peak_growth_mb']):>15} {r['peak_rss_mb']:>12.1f}")
    direct = next(r for c, r in fetch.items() if c.startswith(DIRECT))
    for client, r in fetch.items():
        if not client.startswith(OURS):
            continue
        way = client[len(OURS):]
        theirs = fetch.get(THEIRS + way)
        print(f"{'CPU ' + client + ' / ' + DIRECT:<56} {r['median_cpu_ms'] / direct['median_cpu_ms']:>9.3f}")
        if theirs:
            print(f"{'CPU ' + client + ' / ' + THEIRS + way:<56} {r['median_cpu_ms'] / theirs['median_cpu_ms']:>9.3f}")
    print()
    print(f"CLOB of {CLOB_CHARS} ASCII characters ({CLOB_CHARS / BYTES_PER_MB:.0f} MB), "
          f"MB = 10^6 bytes; medians")
    header = (f"{'case':<11} {'client':<16} {'reps':>4} {'wall ms':>9} {'CPU ms':>9} {'MB/s CPU':>9} "
              f"{'MB/s wall':>10} {'peak growth MB':>15} {'peak RSS MB':>12}")
    print(header)
    print("-" * len(header))
    for case, clients in clob.items():
        for client, r in clients.items():
            print(f"{case:<11} {client:<16} {len(r['cpu_ms']):>4} {r['median_wall_ms']:>9.0f} "
                  f"{r['median_cpu_ms']:>9.1f} {r['cpu_mb_per_s']:>9.1f} {r['wall_mb_per_s']:>10.1f} "
                  f"{megabytes(r['peak_growth_mb']):>15} {r['peak_rss_mb']:>12.1f}")
        ours, theirs = clients[OURS], clients[THEIRS]
        print(f"{case:<11} {'ours / theirs':<16} {'':>4} {ours['median_wall_ms'] / theirs['median_wall_ms']:>9.3f} "
              f"{ours['median_cpu_ms'] / theirs['median_cpu_ms']:>9.3f}")
    methods = {r.get("peak_method") for r in list(fetch.values()) + [r for c in clob.values() for r in c.values()]}
    methods.discard(None)
    if methods:
        print(f"\nours' peak memory: {', '.join(sorted(methods))}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"fetch": fetch, "clob": clob}, out, indent=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Queries and array inserts from Python: the module's cursor beside
python-oracledb's, against one TNS test server in the same run.

    /usr/bin/python3 bench/python_fetch_compare.py [--build DIR] [--rows N] [--inserts N]
                                                   [--round-trips N] [--repetitions N]

Needs `scripts/build plain` first (for build/python) and Debian's
python3-oracledb.  The script starts the test server once on a loopback
port, fills a table of --rows rows (NUMBER(9), VARCHAR2(20), DATE) on the
server's side, then runs each client in a child process of its own: ours
(the module in direct mode) and theirs (python-oracledb, thin mode), with
arraysize 1000 for both.  The cases:

  fetchall     execute the query of every row and fetchall()
  iterate      execute the same query and iterate over the cursor
  executemany  insert --inserts rows in one executemany call
  round trip   execute a one-row query with a bind and fetchone(), --round-trips times

Each child reports, per case, the wall time and its own CPU time
(time.process_time(), every thread) of each repetition; the table gives
the medians in milliseconds (round trips: per thousand), the least CPU
time of any repetition, and the ratios ours / theirs.  CPU is the figure
to compare: the server (Python, on the same machine) sets most of the wall
time of both.  On a shared or virtual machine one repetition's CPU time
can vary twofold; the least of several is the steadiest figure.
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

USER = {"name": "scott", "password": "tiger", "verifier": 18453}
CASES = ("fetchall", "iterate", "executemany", "round trip")


def client(kind, port, rows, inserts, round_trips, repetitions):
    """One client's side, run in its own process: JSON on stdout."""
    if kind == "ours":
        import oracle
        conn = oracle.connect(Direct=True, Host="127.0.0.1", Port=port, ServiceName="test",
                              UserName=USER["name"], Password=USER["password"])
    else:
        import oracledb
        conn = oracledb.connect(user=USER["name"], password=USER["password"], dsn=f"127.0.0.1:{port}/test")
    cursor = conn.cursor()
    cursor.arraysize = 1000
    if kind == "theirs":
        cursor.prefetchrows = 1000
    target = f"bench_ins_{kind}"
    try:
        cursor.execute(f"drop table {target}")
    except Exception:
        pass
    cursor.execute(f"create table {target} (id number(9), name varchar2(20), d date)")
    import datetime
    day = datetime.datetime(2024, 1, 1)
    insert_rows = [(i, f"name {i}", day) for i in range(inserts)]

    def fetchall():
        cursor.execute("select id, name, d from bench_rows")
        assert len(cursor.fetchall()) == rows

    def iterate():
        cursor.execute("select id, name, d from bench_rows")
        count = 0
        for _ in cursor:
            count += 1
        assert count == rows

    def executemany():
        cursor.execute(f"delete from {target}")
        cursor.executemany(f"insert into {target} values (:1, :2, :3)" if kind == "theirs"
                           else f"insert into {target} values (:a, :b, :c)", insert_rows)

    def round_trip():
        for i in range(round_trips):
            if kind == "theirs":
                cursor.execute("select name from bench_rows where id = :1", [i + 1])
            else:
                cursor.execute("select name from bench_rows where id = :a", [i + 1])
            cursor.fetchone()

    result = {}
    for case, run in zip(CASES, (fetchall, iterate, executemany, round_trip)):
        run()
        wall, cpu = [], []
        for _ in range(repetitions):
            w0, c0 = time.perf_counter(), time.process_time()
            run()
            wall.append((time.perf_counter() - w0) * 1000)
            cpu.append((time.process_time() - c0) * 1000)
        result[case] = {"wall": wall, "cpu": cpu}
    cursor.execute(f"drop table {target}")
    conn.close()
    json.dump(result, sys.stdout)


def run_child(kind, build, port, args):
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    out = subprocess.run([sys.executable, __file__, "--client", kind, "--port", str(port), "--rows", str(args.rows),
                          "--inserts", str(args.inserts), "--round-trips", str(args.round_trips),
                          "--repetitions", str(args.repetitions)],
                         env=env, capture_output=True, text=True, check=True, timeout=7200)
    return json.loads(out.stdout)


def fill(port, rows):
    """The query's table, filled on the server's side."""
    import oracledb
    conn = oracledb.connect(user=USER["name"], password=USER["password"], dsn=f"127.0.0.1:{port}/test")
    cursor = conn.cursor()
    cursor.execute("create table bench_rows (id number(9), name varchar2(20), d date)")
    cursor.execute("insert into bench_rows select level, 'row ' || level, date '2024-01-01' + mod(level, 1000) "
                   f"from dual connect by level <= {rows}")
    conn.commit()
    conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--inserts", type=int, default=100000)
    parser.add_argument("--round-trips", type=int, default=1000)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--client", choices=("ours", "theirs"))
    parser.add_argument("--port", type=int)
    args = parser.parse_args()
    if args.client:
        client(args.client, args.port, args.rows, args.inserts, args.round_trips, args.repetitions)
        return
    from harness import ServerProcess
    with ServerProcess(timeout=7200, users=[USER]) as server:
        fill(server.port, args.rows)
        results = {kind: run_child(kind, args.build, server.port, args) for kind in ("ours", "theirs")}
    print(f"rows {args.rows}, inserts {args.inserts}, round trips {args.round_trips}, "
          f"median of {args.repetitions}; milliseconds (round trip: per 1000)")
    print(f"{'case':12} {'client':16} {'wall ms':>10} {'cpu ms':>10} {'least cpu':>10}")
    for case in CASES:
        scale = 1000 / args.round_trips if case == "round trip" else 1
        figures = {}
        for kind, label in (("ours", "oracle"), ("theirs", "python-oracledb")):
            figures[kind] = (statistics.median(results[kind][case]["wall"]) * scale,
                             statistics.median(results[kind][case]["cpu"]) * scale,
                             min(results[kind][case]["cpu"]) * scale)
            print(f"{case:12} {label:16} " + " ".join(f"{figure:10.1f}" for figure in figures[kind]))
        print(f"{case:12} {'ours / theirs':16} " +
              " ".join(f"{ours / theirs:10.2f}" for ours, theirs in zip(figures["ours"], figures["theirs"])))


if __name__ == "__main__":
    main()

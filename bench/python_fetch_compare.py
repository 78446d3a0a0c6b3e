#!/usr/bin/env python3
"""Queries and array inserts from Python: the module's cursor beside
python-oracledb's, against one TNS test server in the same run.

    /usr/bin/python3 bench/python_fetch_compare.py [--build DIR] [--rows N] [--typed-rows N]
                                                   [--inserts N] [--round-trips N] [--repetitions N]
                                                   [--cases NAME,...] [--memory] [--callgrind] [--before DIR]
                                                   [--rounds N] [--pin CPU] [--library] [--after-close]

Needs `scripts/build plain` first (for build/python) and Debian's
python3-oracledb.  The script starts the test server once on a loopback
port, fills a table of --rows rows (NUMBER(9), VARCHAR2(20), DATE) and
one of --typed-rows rows (NUMBER(20,4), VARCHAR2(200) of multi-byte text,
TIMESTAMP, BINARY_DOUBLE, TIMESTAMP WITH TIME ZONE and both INTERVAL
kinds) on the server's side, then runs each client in a child process of
its own: ours (the module in direct mode) and theirs (python-oracledb,
thin mode), with arraysize 1000 for both.  The cases:

  fetchall     execute the query of every plain row and fetchall()
  iterate      execute the same query and iterate over the cursor
  executemany  insert --inserts rows in one executemany call
  round trip   execute a one-row query with a bind and fetchone(), --round-trips times
  typed        fetchall of NUMBER(20,4), VARCHAR2(200), TIMESTAMP, BINARY_DOUBLE
  typed iterate the same query, iterating over the cursor
  timestamp tz fetchall of the TIMESTAMP WITH TIME ZONE column
  interval ds  fetchall of the INTERVAL DAY TO SECOND column
  interval ym  fetchall of the INTERVAL YEAR TO MONTH column (a client
               that has no Python value for it reports the case as n/a)
  timestamp    fetchall of the TIMESTAMP column
  dual fresh   `select :a from dual` with an int bind on a fresh cursor
               each time, fetchone() and close, --round-trips times
               (python-oracledb with stmtcachesize 0: direct mode keeps
               no statement cache)
  dual again   the same query re-executed on one cursor, --round-trips times
  callproc     a procedure of 3 IN and 2 OUT parameters, --round-trips calls
               (python-oracledb passes cursor.var variables for the OUTs)
  dates        executemany of --inserts DATE + TIMESTAMP rows
  number       fetchall of --typed-rows unconstrained NUMBER values
  fraction     the same of values with a fraction (3.25, 6.5, 9.75, 13,
               ...: three in four are floats)
  nvarchar     fetchall of --typed-rows NVARCHAR2(100) values

Each child reports, per case, the wall time and its own CPU time
(time.process_time(), every thread), and its user and system parts
(getrusage), of each repetition; the table gives the medians in
milliseconds (round trips: per thousand), the least CPU time of any
repetition, and the ratios ours / theirs.  --rounds N runs N children per
client, the clients taking turns, and pools their repetitions; --pin CPU
runs every child on that CPU.  CPU is the figure
to compare: the server (Python, on the same machine) sets most of the wall
time of both.  On a shared or virtual machine one repetition's CPU time
can vary twofold; the least of several is the steadiest figure.

--memory: the peak resident memory (VmHWM) of a child that connects and
iterates once over the --rows plain rows, beside that of a child that
only connects; the difference is what the rows cost.

--library: our children reach the server through the stand-in client
library (build/python/standin, loaded through OCIDLL) instead of direct
mode; python-oracledb is the same.

--after-close: instead of the times, the resident memory (RSS) each child
keeps after the cases: it connects, opens a cursor and notes its RSS,
runs each case --repetitions times (the rows fetched, then dropped), closes
the cursor, runs gc.collect() and notes its RSS again; the table gives the
difference per case, each case in a child of its own.

--before DIR: a second build of the module (DIR/python), run as a third
client beside ours and python-oracledb's, so that figures before and
after a change come from the same run.

--callgrind: the instructions of one run of each case in the client
process, counted by valgrind's callgrind (independent of the machine's
load): each case runs in two children under valgrind, both after one
untimed warm-up run, the second with one more run; the difference is one
run's count.  Slow (valgrind runs some 50 times slower); choose the
cases with --cases and the sizes with --rows and --typed-rows.
"""

import argparse
import gc
import json
import os
import re
import resource
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

USER = {"name": "scott", "password": "tiger", "verifier": 18453}
CASES = ("fetchall", "iterate", "executemany", "round trip", "typed", "typed iterate", "timestamp tz", "interval ds",
         "interval ym", "timestamp", "dual fresh", "dual again", "callproc", "dates", "number", "fraction",
         "nvarchar")
# The cases counted per --round-trips operations (the table: per thousand).
PER_OPERATION = ("round trip", "dual fresh", "dual again", "callproc")
# The queries of the fetchall cases on the typed table.
TYPED_QUERIES = {
    "typed": "select n, s, t, b from bench_typed",
    "timestamp tz": "select tz from bench_typed",
    "interval ds": "select ds from bench_typed",
    "interval ym": "select ym from bench_typed",
    "timestamp": "select t from bench_typed",
    "number": "select n from bench_num",
    "fraction": "select f from bench_num",
    "nvarchar": "select s from bench_num",
}


def connect(kind, port, library=False):
    if kind == "ours":
        import oracle
        return oracle.connect(Direct=not library, DSN=f"127.0.0.1:{port}/test", UserName=USER["name"],
                              Password=USER["password"])
    import oracledb
    return oracledb.connect(user=USER["name"], password=USER["password"], dsn=f"127.0.0.1:{port}/test")


def client(kind, port, args):
    """One client's side, run in its own process: JSON on stdout.  Each
    case runs once untimed, then --repetitions times timed; a case the
    client cannot run reports its error instead."""
    conn = connect(kind, port, args.library)
    cases = [case for case in args.cases.split(",") if case]
    cursor = conn.cursor()
    connected_kb = resident_kb()
    cursor.arraysize = 1000
    if kind == "theirs":
        cursor.prefetchrows = 1000
    target = f"bench_ins_{kind}"
    if "executemany" in cases:
        try:
            cursor.execute(f"drop table {target}")
        except Exception:
            pass
        cursor.execute(f"create table {target} (id number(9), name varchar2(20), d date)")
    import datetime
    day = datetime.datetime(2024, 1, 1)
    insert_rows = [(i, f"name {i}", day) for i in range(args.inserts)] if "executemany" in cases else []
    if "dates" in cases:
        try:
            cursor.execute(f"drop table {target}_dt")
        except Exception:
            pass
        cursor.execute(f"create table {target}_dt (d date, t timestamp)")
    date_rows = [(day + datetime.timedelta(seconds=i), day + datetime.timedelta(seconds=i, microseconds=i % 1000000))
                 for i in range(args.inserts)] if "dates" in cases else []

    def fetchall():
        cursor.execute("select id, name, d from bench_rows")
        assert len(cursor.fetchall()) == args.rows

    def iterate():
        cursor.execute("select id, name, d from bench_rows")
        count = 0
        for _ in cursor:
            count += 1
        assert count == args.rows

    def executemany():
        cursor.execute(f"delete from {target}")
        cursor.executemany(f"insert into {target} values (:1, :2, :3)" if kind == "theirs"
                           else f"insert into {target} values (:a, :b, :c)", insert_rows)

    def round_trip():
        for i in range(args.round_trips):
            if kind == "theirs":
                cursor.execute("select name from bench_rows where id = :1", [i + 1])
            else:
                cursor.execute("select name from bench_rows where id = :a", [i + 1])
            cursor.fetchone()

    def dual_fresh():
        if kind == "theirs":
            conn.stmtcachesize = 0
        for i in range(args.round_trips):
            fresh = conn.cursor()
            fresh.execute("select :a from dual", [i])
            fresh.fetchone()
            fresh.close()

    def dual_again():
        for i in range(args.round_trips):
            cursor.execute("select :a from dual", [i])
            cursor.fetchone()

    def callproc():
        if kind == "theirs":
            for i in range(args.round_trips):
                number, text = cursor.var(int), cursor.var(str)
                cursor.callproc("bench_proc", [i, "text", day, number, text])
        else:
            for i in range(args.round_trips):
                cursor.callproc("bench_proc", (i, "text", day, None, None))

    def dates():
        cursor.execute(f"delete from {target}_dt")
        cursor.executemany(f"insert into {target}_dt values (:1, :2)" if kind == "theirs"
                           else f"insert into {target}_dt values (:a, :b)", date_rows)

    def typed(query):
        def run():
            cursor.execute(query)
            assert len(cursor.fetchall()) == args.typed_rows
        return run

    def typed_iterate():
        cursor.execute(TYPED_QUERIES["typed"])
        count = 0
        for _ in cursor:
            count += 1
        assert count == args.typed_rows

    runs = {"fetchall": fetchall, "iterate": iterate, "executemany": executemany, "round trip": round_trip,
            "typed iterate": typed_iterate, "dual fresh": dual_fresh, "dual again": dual_again,
            "callproc": callproc, "dates": dates}
    runs.update({case: typed(query) for case, query in TYPED_QUERIES.items()})
    result = {}
    if args.after_close:
        for case in cases:
            for _ in range(args.repetitions):
                runs[case]()
        cursor.close()
        gc.collect()
        result["kept_kb"] = resident_kb() - connected_kb
        conn.close()
        json.dump(result, sys.stdout)
        return
    for case in cases:
        run = runs[case]
        try:
            run()
        except Exception as error:
            result[case] = {"error": f"{type(error).__name__}: {error}".splitlines()[0]}
            continue
        wall, cpu, user, system = [], [], [], []
        for _ in range(args.repetitions):
            w0, c0 = time.perf_counter(), time.process_time()
            r0 = resource.getrusage(resource.RUSAGE_SELF)
            run()
            r1 = resource.getrusage(resource.RUSAGE_SELF)
            wall.append((time.perf_counter() - w0) * 1000)
            cpu.append((time.process_time() - c0) * 1000)
            user.append((r1.ru_utime - r0.ru_utime) * 1000)
            system.append((r1.ru_stime - r0.ru_stime) * 1000)
        result[case] = {"wall": wall, "cpu": cpu, "user": user, "system": system}
    if "executemany" in cases:
        cursor.execute(f"drop table {target}")
    if "dates" in cases:
        cursor.execute(f"drop table {target}_dt")
    conn.close()
    result["peak_kb"] = peak_resident_kb()
    json.dump(result, sys.stdout)


def resident_kb():
    """This process's resident memory in kB now."""
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def peak_resident_kb():
    """This process's peak resident memory in kB since its exec (VmHWM;
    getrusage's figure would include the parent's, inherited at fork)."""
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise SystemExit("no VmHWM in /proc/self/status")


def clients(args):
    """(key, label, build folder or None) of each client of the run."""
    listed = [("ours", "oracle", args.build)]
    if args.before:
        listed.append(("before", "oracle before", args.before))
    return listed + [("theirs", "python-oracledb", None)]


def child_command(kind, port, args, cases, repetitions):
    command = [sys.executable, os.path.abspath(__file__), "--client", "theirs" if kind == "theirs" else "ours",
               "--port", str(port), "--rows", str(args.rows), "--typed-rows", str(args.typed_rows), "--inserts",
               str(args.inserts), "--round-trips", str(args.round_trips), "--repetitions", str(repetitions),
               "--cases", ",".join(cases)]
    return command + (["--library"] if args.library else []) + (["--after-close"] if args.after_close else [])


def child_env(args, kind):
    build = args.before if kind == "before" else args.build
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    env.pop("OCIDLL", None)
    if args.library and kind != "theirs":
        env["OCIDLL"] = os.path.join(build, "python", "standin", "liboracle_standin.so")
    return env


def pin_child(args):
    """The child's CPU, when --pin names one: the same core for every client."""
    if args.pin is None:
        return None
    return lambda: os.sched_setaffinity(0, {args.pin})


def run_child(kind, port, args, cases):
    out = subprocess.run(child_command(kind, port, args, cases, args.repetitions), env=child_env(args, kind),
                         capture_output=True, text=True, check=True, timeout=7200, preexec_fn=pin_child(args))
    return json.loads(out.stdout)


def run_rounds(port, args, cases):
    """--rounds rounds of one child per client, the clients in turn (the
    order rotating from round to round), so that a change in the machine's
    load falls on all of them; each case's repetitions of all rounds."""
    listed = clients(args)
    results = {kind: {} for kind, _, _ in listed}
    for round_number in range(args.rounds):
        shift = round_number % len(listed)
        for kind, _, _ in listed[shift:] + listed[:shift]:
            for case, entry in run_child(kind, port, args, cases).items():
                if not isinstance(entry, dict) or "error" in entry:
                    results[kind][case] = entry
                    continue
                kept = results[kind].setdefault(case, {key: [] for key in entry})
                for key, values in entry.items():
                    kept[key].extend(values)
    return results


def peak_memory_kb(kind, port, args, cases):
    """The child's peak resident memory in kB, as it reports it."""
    out = subprocess.run(child_command(kind, port, args, cases, 0), env=child_env(args, kind),
                         capture_output=True, text=True, check=True, timeout=7200)
    return json.loads(out.stdout)["peak_kb"]


COLLECTED_RE = re.compile(r"Collected : (\d+)")


def instructions(kind, port, args, case, repetitions):
    """Instructions of a child running `case` once untimed and
    `repetitions` times more, every thread, as callgrind counts them."""
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"]
    out = subprocess.run(command + child_command(kind, port, args, [case], repetitions), env=child_env(args, kind),
                         capture_output=True, text=True, timeout=36000)
    found = COLLECTED_RE.findall(out.stderr)
    if out.returncode != 0 or not found:
        raise SystemExit(f"callgrind of the {kind} child failed ({case}):\n{out.stderr[-2000:]}")
    errors = json.loads(out.stdout).get(case, {}).get("error")
    return None if errors else int(found[-1])


def fill(port, rows, typed_rows):
    """The queries' tables, filled on the server's side."""
    import oracledb
    conn = oracledb.connect(user=USER["name"], password=USER["password"], dsn=f"127.0.0.1:{port}/test")
    cursor = conn.cursor()
    cursor.execute("create table bench_rows (id number(9), name varchar2(20), d date)")
    cursor.execute("insert into bench_rows select level, 'row ' || level, date '2024-01-01' + mod(level, 1000) "
                   f"from dual connect by level <= {rows}")
    cursor.execute("create table bench_typed (n number(20,4), s varchar2(200), t timestamp, b binary_double, "
                   "tz timestamp with time zone, ds interval day to second, ym interval year to month)")
    cursor.execute("insert into bench_typed select level + 0.1234, "
                   "rpad('žluťoučký kůň ' || level, 60, 'é'), "
                   "timestamp '2024-01-01 00:00:00' + numtodsinterval(level + 0.123456, 'SECOND'), "
                   "to_binary_double(level / 7), "
                   "from_tz(timestamp '2024-01-01 00:00:00' + numtodsinterval(level, 'SECOND'), '+02:00'), "
                   "numtodsinterval(level + 0.5, 'SECOND'), numtoyminterval(mod(level, 1000), 'MONTH') "
                   f"from dual connect by level <= {typed_rows}")
    cursor.execute("create table bench_num (n number, s nvarchar2(100), f number)")
    cursor.execute("insert into bench_num select level * 1234567, 'žluťoučký kůň ' || level, level * 3.25 "
                   f"from dual connect by level <= {typed_rows}")
    cursor.execute("create or replace procedure bench_proc(a in number, b in varchar2, c in date, "
                   "x out number, y out varchar2) is begin x := a + 1; y := b || 'x'; end;")
    conn.commit()
    conn.close()


def print_times(args, results, cases):
    print(f"rows {args.rows}, typed rows {args.typed_rows}, inserts {args.inserts}, "
          f"round trips {args.round_trips}, median of {args.repetitions} x {args.rounds} rounds; "
          "milliseconds (round trip: per 1000)")
    print(f"{'case':13} {'client':16} {'wall ms':>10} {'cpu ms':>10} {'least cpu':>10} {'user ms':>10} {'sys ms':>10}")
    for case in cases:
        scale = 1000 / args.round_trips if case in PER_OPERATION else 1
        figures = {}
        for kind, label, _ in clients(args):
            entry = results[kind][case]
            if "error" in entry:
                print(f"{case:12} {label:16} n/a: {entry['error']}")
                continue
            figures[kind] = (statistics.median(entry["wall"]) * scale, statistics.median(entry["cpu"]) * scale,
                             min(entry["cpu"]) * scale, statistics.median(entry["user"]) * scale,
                             statistics.median(entry["system"]) * scale)
            print(f"{case:13} {label:16} " + " ".join(f"{figure:10.1f}" for figure in figures[kind]))
        for kind, label, _ in clients(args):
            if kind != "theirs" and kind in figures and "theirs" in figures:
                name = "ours / theirs" if kind == "ours" else "before / theirs"
                print(f"{case:13} {name:16} " + " ".join(
                    f"{ours / theirs:10.2f}" if theirs else f"{'-':>10}"
                    for ours, theirs in zip(figures[kind], figures["theirs"])))


def print_memory(port, args):
    print(f"\npeak resident memory, MB (iterating {args.rows} plain rows once; the baseline only connects)")
    print(f"{'client':16} {'baseline':>10} {'iterate':>10} {'rows':>10} {'bytes/row':>10}")
    for kind, label, _ in clients(args):
        base = peak_memory_kb(kind, port, args, [])
        peak = peak_memory_kb(kind, port, args, ["iterate"])
        print(f"{label:16} {base / 1024:10.1f} {peak / 1024:10.1f} {(peak - base) / 1024:10.1f} "
              f"{(peak - base) * 1024 / max(args.rows, 1):10.1f}")


def print_after_close(port, args, cases):
    print(f"\nresident memory kept after the cursor is closed, MB over the connected state "
          f"({args.repetitions} runs of the case; rows {args.rows}, typed rows {args.typed_rows})")
    listed = clients(args)
    print(f"{'case':13} " + " ".join(f"{label:>16}" for _, label, _ in listed))
    for case in cases:
        kept = [run_child(kind, port, args, [case])["kept_kb"] / 1024 for kind, _, _ in listed]
        print(f"{case:13} " + " ".join(f"{figure:16.1f}" for figure in kept))


def print_instructions(port, args, cases):
    listed = clients(args)
    print("\ninstructions of one run in the client process (callgrind), millions; ratios to python-oracledb")
    print(f"{'case':12} " + " ".join(f"{label:>16}" for _, label, _ in listed) +
          " ".join(f"{label + ' /':>16}" for kind, label, _ in listed if kind != "theirs"))
    for case in cases:
        counts = {}
        for kind, _, _ in listed:
            once = instructions(kind, port, args, case, 0)
            twice = instructions(kind, port, args, case, 1)
            counts[kind] = None if once is None or twice is None else twice - once
        text = [f"{counts[kind] / 1e6:16.1f}" if counts[kind] is not None else f"{'n/a':>16}" for kind, _, _ in listed]
        for kind, _, _ in listed:
            if kind == "theirs":
                continue
            known = counts[kind] is not None and counts["theirs"]
            text.append(f"{counts[kind] / counts['theirs']:16.2f}" if known else f"{'':>16}")
        print(f"{case:12} " + " ".join(text))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--before", help="a second build of the module (its python folder's parent), "
                                         "run as a third client: the figures before a change")
    parser.add_argument("--rows", type=int, default=1000000)
    parser.add_argument("--typed-rows", type=int, default=100000)
    parser.add_argument("--inserts", type=int, default=100000)
    parser.add_argument("--round-trips", type=int, default=1000)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=1,
                        help="children per client, run in turn with the other clients' (the figures pool them)")
    parser.add_argument("--pin", type=int, help="run every child on this CPU")
    parser.add_argument("--cases", default=",".join(CASES),
                        help="comma-separated cases to time (and to count with --callgrind); empty for none")
    parser.add_argument("--memory", action="store_true", help="report the peak memory of iterating the plain rows")
    parser.add_argument("--callgrind", action="store_true", help="count each case's instructions with callgrind")
    parser.add_argument("--library", action="store_true",
                        help="run our children through the stand-in client library instead of direct mode")
    parser.add_argument("--after-close", action="store_true",
                        help="report the resident memory kept after each case instead of the times")
    parser.add_argument("--client", choices=("ours", "theirs"))
    parser.add_argument("--port", type=int)
    args = parser.parse_args()
    if args.client:
        client(args.client, args.port, args)
        return
    cases = [case for case in args.cases.split(",") if case]
    unknown = set(cases) - set(CASES)
    if unknown:
        raise SystemExit(f"unknown cases: {', '.join(sorted(unknown))}")
    from harness import ServerProcess
    with ServerProcess(timeout=36000, read_timeout=3600, users=[USER], call_timeout=3600) as server:
        fill(server.port, args.rows, args.typed_rows)
        if args.after_close:
            print_after_close(server.port, args, cases)
        elif args.callgrind:
            print_instructions(server.port, args, cases)
        else:
            print_times(args, run_rounds(server.port, args, cases), cases)
        if args.memory:
            print_memory(server.port, args)


if __name__ == "__main__":
    main()

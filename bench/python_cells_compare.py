#!/usr/bin/env python3
"""A streamed result with a cursor column: what iterating it adds to the
client's memory and how long its close() takes, beside the same result
without the cursor column, for the module and python-oracledb against one
TNS test server in the same run.

    /usr/bin/python3 bench/python_cells_compare.py [--build DIR] [--before DIR] [--rows N]
                                                   [--repetitions N] [--library] [--no-oracledb]

Needs `scripts/build plain` first (for build/python) and, unless
--no-oracledb, Debian's python3-oracledb.  The script starts the test
server once on a loopback port, then runs each case of each client in a
child process of its own, --repetitions times (default 3).  The cases, on
a cursor with arraysize 1000:

  plain     "select level n, level c from dual connect by level <= N":
            execute, iterate over the cursor, close()
  cells     "select level n, cursor(select 1 a from dual) c from dual
            connect by level <= N": the same; each row's cell is dropped
            as the loop takes the next row
  unread    the cells query executed and closed, no row read

Each child notes, with the interpreter's collector run first, its
resident memory (RSS) and the C heap in use (mallinfo2: the bytes malloc
has handed out and not had back, which RSS hides when freed memory is
reused) after connecting, after execute, after the loop and after
close(), and times the loop and close() (wall clock).  The table gives
the medians: what the result holds after execute and what the loop adds
after that, in bytes per row, and the loop's and close()'s milliseconds.
What the loop adds should stay near that of the plain rows (the result
keeps no cell the program let go), and the close() of the cells result
should take no longer than that of the plain one (their cursors closed as
their objects went).

--library: our children reach the server through the stand-in client
library (build/python/standin, loaded through OCIDLL) instead of direct
mode.  --before DIR: a second build of the module (DIR/python), run as
another client beside ours, so that figures before and after a change
come from the same run.
"""

import argparse
import ctypes
import gc
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(ROOT), "tests", "server"))

USER = {"name": "scott", "password": "tiger", "verifier": 18453}
CASES = ("plain", "cells", "unread")
QUERIES = {
    "plain": "select level n, level c from dual connect by level <= {rows}",
    "cells": "select level n, cursor(select 1 a from dual) c from dual connect by level <= {rows}",
}
QUERIES["unread"] = QUERIES["cells"]
# The figures of a child, in the order the table gives them.
FIGURES = ("held_bytes_per_row", "loop_bytes_per_row", "loop_rss_bytes_per_row", "loop_ms", "close_ms")


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def heap_bytes():
    """The bytes malloc has handed out and not had back (mallinfo2)."""
    libc = ctypes.CDLL(None)
    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def resident_bytes():
    with open("/proc/self/statm", encoding="ascii") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def connect(kind, port, library):
    if kind == "theirs":
        import oracledb
        return oracledb.connect(user=USER["name"], password=USER["password"], dsn=f"127.0.0.1:{port}/test")
    import oracle
    return oracle.connect(Direct=not library, DSN=f"127.0.0.1:{port}/test", UserName=USER["name"],
                          Password=USER["password"])


def client(kind, port, case, rows, library):
    """One case of one client, run in its own process: JSON on stdout."""
    conn = connect(kind, port, library)
    cursor = conn.cursor()
    cursor.arraysize = 1000
    # A first run untimed: what the connection and the module keep once
    # they have met such a result is no part of the figures.
    cursor.execute(QUERIES[case].format(rows=10))
    for _ in cursor:
        pass

    def note():
        gc.collect()
        return heap_bytes(), resident_bytes()

    start = note()
    cursor.execute(QUERIES[case].format(rows=rows))
    executed = note()
    loop_ms = 0.0
    count = 0
    if case != "unread":
        began = time.perf_counter()
        for _ in cursor:
            count += 1
        loop_ms = (time.perf_counter() - began) * 1000
        if count != rows:
            raise SystemExit(f"{case}: {count} rows of {rows}")
    looped = note()
    began = time.perf_counter()
    cursor.close()
    close_ms = (time.perf_counter() - began) * 1000
    conn.close()
    json.dump({"held_bytes_per_row": (executed[0] - start[0]) / rows,
               "loop_bytes_per_row": (looped[0] - executed[0]) / rows,
               "loop_rss_bytes_per_row": (looped[1] - executed[1]) / rows,
               "loop_ms": loop_ms, "close_ms": close_ms}, sys.stdout)


def clients(args):
    """(key, label, build folder or None) of each client of the run."""
    listed = [("ours", "oracle", args.build)]
    if args.before:
        listed.append(("before", "oracle before", args.before))
    if not args.no_oracledb:
        listed.append(("theirs", "python-oracledb", None))
    return listed


def run_child(kind, build, port, case, args):
    env = dict(os.environ)
    env.pop("OCIDLL", None)
    if build:
        env["PYTHONPATH"] = os.path.join(build, "python")
        if args.library:
            env["OCIDLL"] = os.path.join(build, "python", "standin", "liboracle_standin.so")
    command = [sys.executable, os.path.abspath(__file__), "--client", kind, "--port", str(port), "--case", case,
               "--rows", str(args.rows)] + (["--library"] if args.library else [])
    out = subprocess.run(command, env=env, capture_output=True, text=True, timeout=3600)
    if out.returncode != 0:
        return {"error": (out.stderr.strip().splitlines() or ["failed"])[-1]}
    return json.loads(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(ROOT), "build"))
    parser.add_argument("--before", help="a second build of the module (its python folder's parent), "
                                         "run as another client: the figures before a change")
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--library", action="store_true",
                        help="run our children through the stand-in client library instead of direct mode")
    parser.add_argument("--no-oracledb", action="store_true", help="leave python-oracledb out")
    parser.add_argument("--client", choices=("ours", "before", "theirs"))
    parser.add_argument("--port", type=int)
    parser.add_argument("--case", choices=CASES)
    args = parser.parse_args()
    if args.client:
        client(args.client, args.port, args.case, args.rows, args.library)
        return
    from harness import ServerProcess
    with ServerProcess(timeout=36000, read_timeout=3600, users=[USER], call_timeout=3600) as server:
        print(f"rows {args.rows}, median of {args.repetitions} children; {'stand-in client library' if args.library else 'direct mode'}")
        print(f"{'case':8} {'client':16} {'held B/row':>11} {'loop B/row':>11} {'loop RSS B/row':>15} "
              f"{'loop ms':>9} {'close ms':>9}")
        for case in CASES:
            for kind, label, build in clients(args):
                runs = [run_child(kind, build, server.port, case, args) for _ in range(args.repetitions)]
                failed = [run["error"] for run in runs if "error" in run]
                if failed:
                    print(f"{case:8} {label:16} n/a: {failed[0]}")
                    continue
                medians = [statistics.median(run[key] for run in runs) for key in FIGURES]
                print(f"{case:8} {label:16} {medians[0]:11.0f} {medians[1]:11.0f} {medians[2]:15.0f} "
                      f"{medians[3]:9.1f} {medians[4]:9.1f}")


if __name__ == "__main__":
    main()

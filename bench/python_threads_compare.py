#!/usr/bin/env python3
"""16 threads making the same slow calls on 16 connections of their own,
and on one connection they share, from Python in direct mode.

    /usr/bin/python3 bench/python_threads_compare.py [--build DIR] [--threads N] [--calls N]
                                                      [--sleep SECONDS] [--repetitions N]

Needs `scripts/build plain` first (for build/python).  The script starts the
test server once on a loopback port; each call is a PL/SQL block that
sleeps on the server (DBMS_SESSION.SLEEP), so the client does next to no
work and the wall time shows how many calls wait at once.  With the
interpreter lock let go during network waits, the threads with a
connection each wait together and the ratio shared / own approaches the
thread count; a shared connection takes one call at a time.  The table
gives the median wall time over the repetitions in seconds.
"""

import argparse
import os
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

USER = {"name": "scott", "password": "tiger", "verifier": 18453}


def run(oracle, port, threads, calls, sleep, shared):
    def connect():
        return oracle.connect(Direct=True, Host="127.0.0.1", Port=port, ServiceName="test",
                              UserName=USER["name"], Password=USER["password"])

    connections = [connect()] if shared else [connect() for _ in range(threads)]
    statement = f"begin DBMS_SESSION.SLEEP({sleep}); end;"
    start = threading.Barrier(threads + 1)
    faults = []

    def worker(number):
        try:
            cursor = connections[0 if shared else number].cursor()
            start.wait()
            for _ in range(calls):
                cursor.execute(statement)
            cursor.close()
        except Exception as error:  # noqa: BLE001 - reported below
            faults.append(repr(error))

    workers = [threading.Thread(target=worker, args=(n,)) for n in range(threads)]
    for thread in workers:
        thread.start()
    start.wait()
    began = time.perf_counter()
    for thread in workers:
        thread.join()
    elapsed = time.perf_counter() - began
    for conn in connections:
        conn.close()
    if faults:
        raise SystemExit(f"calls failed: {faults[:3]}")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--threads", type=int, default=16)
    parser.add_argument("--calls", type=int, default=5)
    parser.add_argument("--sleep", type=float, default=0.1)
    parser.add_argument("--repetitions", type=int, default=3)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import oracle
    from harness import ServerProcess

    # Sessions may idle while other threads hold the interpreter (a module
    # that keeps the lock through its waits): the server waits long for them.
    with ServerProcess(timeout=1800, read_timeout=600, users=[USER]) as server:
        own, shared = [], []
        for _ in range(args.repetitions):
            own.append(run(oracle, server.port, args.threads, args.calls, args.sleep, False))
            shared.append(run(oracle, server.port, args.threads, args.calls, args.sleep, True))
    own_median, shared_median = statistics.median(own), statistics.median(shared)
    print(f"{args.threads} threads x {args.calls} calls of {args.sleep} s each, "
          f"median of {args.repetitions} repetitions (wall seconds)")
    print(f"{'connections':<24}{'seconds':>10}")
    print(f"{'one per thread':<24}{own_median:>10.3f}")
    print(f"{'one shared':<24}{shared_median:>10.3f}")
    print(f"{'ratio shared / own':<24}{shared_median / own_median:>10.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""CLOB and BLOB values written and read from Python: the module in both
homes beside python-oracledb, against one TNS test server in the same run.

    /usr/bin/python3 bench/python_lob_compare.py [--build DIR] [--sizes MB,...] [--cases NAME,...]
                                                 [--repetitions N] [--text ascii|latin1|bmp|astral|mixed] [--callgrind]
                                                 [--json FILE]

Needs `scripts/build plain` first (build/python, with the stand-in client
library in build/python/standin) and Debian's python3-oracledb.  The
script starts a test server on a loopback port for each client, case and
size (the server keeps a copy of a LOB for every locator it hands out),
stores the row a read case reads through python-oracledb, then runs the
client and case in a child process of its own:

  direct   the module in direct mode (Direct=True)
  client   the module in the client-library home, on the stand-in client
           library (OCIDLL)
  theirs   python-oracledb, thin mode
  before   with --before DIR: the module of that build in direct mode (the
           figures before a change, from the same run)

--rounds N runs N children per client and case, the clients taking turns,
and pools their repetitions; --pin CPU runs the timed children on that CPU.

The cases, per size (MB of 2^20 characters or bytes; default 10 and 100):

  clob write   insert a str of that many characters into a CLOB column (ours
               binds a long str as a CLOB; python-oracledb is told so with
               setinputsizes(DB_TYPE_CLOB)): a temporary LOB written and bound
  blob write   the same with bytes into a BLOB column
  clob read    select the stored CLOB and take its value as str (ours gives
               the str; python-oracledb gives a LOB whose read() gives it)
  blob read    the same with the stored BLOB, as bytes

Each child makes the value (writes) and connects first, then runs the case
--repetitions times (CPU of each repetition: time.process_time(), every
thread; and its user and system parts from getrusage).  Its figures: the
median CPU ms and the least, the median user and system ms and thousands
of minor page faults (fresh memory touched: system time), the resident
memory just before the first repetition, and the peak (getrusage's
ru_maxrss of the child, taken after the repetitions): "peak over base" is
the memory the case itself took, and the ratio rows give ours less theirs
in MB (the aim: at most the value's size and one LOB chunk).  The text is ASCII by default; --text
latin1 (Latin-1 letters among ASCII: the interpreter's 1-byte str), bmp
(2-byte str: Central European letters and the euro sign), astral (4-byte
str, mostly characters past the BMP) or mixed (a quarter each of one-,
two-, three- and four-byte UTF-8 characters).

With --callgrind each child also runs under valgrind's callgrind twice, once
running the case once and once stopping just before it; the difference of
the two instruction totals is the case's client instructions (the server
is not measured).  That takes minutes at 100 MB.
"""

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "server"))

USER = {"name": "scott", "password": "tiger", "verifier": 18453}
CLIENTS = ("direct", "client", "theirs", "before")
LABELS = {"direct": "direct mode", "client": "client library", "theirs": "python-oracledb",
          "before": "direct, before"}
CASES = ("clob write", "blob write", "clob read", "blob read")
MB = 1 << 20
# The text of the CLOB cases: the interpreter keeps a str in 1, 2 or 4 bytes a
# character by its largest character, and each kind takes its own paths.
TEXTS = {
    # ASCII: 1 byte a character, the same in UTF-8.
    "ascii": "".join(chr(0x20 + i % 0x5f) for i in range(256)),
    # Latin-1 letters among ASCII: 1 byte a character, 1 or 2 in UTF-8.
    "latin1": "fa\u00e7ade d\u00e9j\u00e0 vu, na\u00efve \u00fcber ma\u00f1ana; ",
    # Central European and the euro sign: 2 bytes a character, 1 to 3 in UTF-8.
    "bmp": "\u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl \u20ac 12, ",
    # Mostly past the BMP: 4 bytes a character, surrogate pairs in UTF-16.
    "astral": "\U0001F600\U0001F680\U0001D11E \u4e2d\u6587 x",
    # A quarter each of 1-, 2-, 3- and 4-byte UTF-8 characters.
    "mixed": "a\u00e9\u20ac\U0001F600",
}


def make_value(kind, size, text):
    """The value of a case: size characters (a CLOB) or bytes (a BLOB),
    made in one allocation so that making it sets no peak of its own."""
    if kind == "blob":
        return bytes(range(256)) * (size // 256) + bytes(size % 256)
    unit = TEXTS[text]
    return unit * (size // len(unit)) + "x" * (size % len(unit))


def rss_kb():
    with open("/proc/self/statm", encoding="ascii") as source:
        return int(source.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def connect(client, port):
    if client == "theirs":
        import oracledb
        return oracledb.connect(user=USER["name"], password=USER["password"], dsn=f"127.0.0.1:{port}/test")
    import oracle
    return oracle.connect(Direct=client in ("direct", "before"), DSN=f"127.0.0.1:{port}/test", UserName=USER["name"],
                          Password=USER["password"])


def child(client, case, port, size, text, repetitions, dry):
    """One client running one case, in its own process: JSON on stdout."""
    kind, action = case.split()
    conn = connect(client, port)
    cursor = conn.cursor()
    column = "c" if kind == "clob" else "b"
    target = f"bench_lob_{client}_{kind}"
    if action == "write":
        try:
            cursor.execute(f"drop table {target}")
        except Exception:
            pass
        cursor.execute(f"create table {target} (id number(9), {column} {kind})")
        value = make_value(kind, size, text)
        if client == "theirs":
            import oracledb
            db_type = oracledb.DB_TYPE_CLOB if kind == "clob" else oracledb.DB_TYPE_BLOB
            sql = f"insert into {target} values (:1, :2)"
        else:
            sql = f"insert into {target} values (:id, :v)"

        def run(i):
            # python-oracledb's input sizes hold for the next execute only.
            if client == "theirs":
                cursor.setinputsizes(None, db_type)
            cursor.execute(sql, [i, value])

        def after():
            cursor.execute(f"delete from {target}")
    else:
        sql = f"select {column} from bench_lob_{kind} where id = {size}"

        def run(_):
            cursor.execute(sql)
            got = cursor.fetchone()[0]
            if client == "theirs":
                got = got.read()
            if len(got) != size:
                raise SystemExit(f"{client} read {len(got)} of {size}")

        def after():
            pass

    cpu, user, system, faults, wall = [], [], [], [], []
    base = rss_kb()
    if not dry:
        for i in range(repetitions):
            w0, c0 = time.perf_counter(), time.process_time()
            r0 = resource.getrusage(resource.RUSAGE_SELF)
            run(i)
            r1 = resource.getrusage(resource.RUSAGE_SELF)
            cpu.append((time.process_time() - c0) * 1e3)
            user.append((r1.ru_utime - r0.ru_utime) * 1e3)
            system.append((r1.ru_stime - r0.ru_stime) * 1e3)
            faults.append(r1.ru_minflt - r0.ru_minflt)
            wall.append((time.perf_counter() - w0) * 1e3)
            after()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    if action == "write":
        cursor.execute(f"drop table {target}")
    conn.close()
    json.dump({"cpu": cpu, "user": user, "system": system, "faults": faults, "wall": wall, "base_kb": base, "peak_kb": peak}, sys.stdout)


def child_env(client, build):
    """The child's environment; `build` is --build, or --before for the client "before"."""
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    env.pop("OCIDLL", None)
    if client == "client":
        env["OCIDLL"] = os.path.join(build, "python", "standin", "liboracle_standin.so")
    return env


def child_command(client, case, port, size, args, repetitions, dry=False):
    command = [sys.executable, os.path.abspath(__file__), "--child", client, case, str(port), str(size),
               "--text", args.text, "--repetitions", str(repetitions)]
    return command + (["--dry"] if dry else [])


def build_of(client, args):
    if client == "before" and not args.before:
        raise SystemExit("the client \"before\" needs --before DIR")
    return args.before if client == "before" else args.build


def run_child(client, case, port, size, args):
    out = subprocess.run(child_command(client, case, port, size, args, args.repetitions), env=child_env(client, build_of(client, args)),
                         capture_output=True, text=True, timeout=7200,
                         preexec_fn=None if args.pin is None else lambda: os.sched_setaffinity(0, {args.pin}))
    if out.returncode != 0:
        raise SystemExit(f"{client} {case} {size}: {out.stderr}")
    return json.loads(out.stdout)


def instructions(client, case, port, size, args):
    """The client instructions of one run of the case: callgrind's total
    with the case less the total without it."""
    totals = []
    for dry in (False, True):
        with tempfile.NamedTemporaryFile(prefix="lob-callgrind-", delete=False) as out_file:
            path = out_file.name
        try:
            command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={path}", "--dump-instr=no"]
            command += child_command(client, case, port, size, args, 1, dry)
            done = subprocess.run(command, env=child_env(client, build_of(client, args)), capture_output=True, text=True,
                                  timeout=7200)
            if done.returncode != 0:
                raise SystemExit(f"callgrind {client} {case} {size}: {done.stderr[-2000:]}")
            with open(path, encoding="ascii", errors="replace") as source:
                total = next(int(line.split()[1]) for line in source
                             if line.startswith("summary:") or line.startswith("totals:"))
            totals.append(total)
        finally:
            os.unlink(path)
    return totals[0] - totals[1]


def fill(port, kind, size, text):
    """The row a read case reads, its id the size, stored by python-oracledb."""
    import oracledb
    conn = oracledb.connect(user=USER["name"], password=USER["password"], dsn=f"127.0.0.1:{port}/test")
    cursor = conn.cursor()
    column = "c" if kind == "clob" else "b"
    cursor.execute(f"create table bench_lob_{kind} (id number(9), {column} {kind})")
    cursor.setinputsizes(None, oracledb.DB_TYPE_CLOB if kind == "clob" else oracledb.DB_TYPE_BLOB)
    cursor.execute(f"insert into bench_lob_{kind} values (:1, :2)", [size, make_value(kind, size, text)])
    conn.commit()
    conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--sizes", default="10,100", help="MB per value, comma-separated")
    parser.add_argument("--cases", default=",".join(CASES), help="comma-separated, from: " + ", ".join(CASES))
    parser.add_argument("--clients", default=",".join(CLIENTS[:3]))
    parser.add_argument("--before", help="a second build (its python folder's parent): the client \"before\", "
                                         "in direct mode, gives the figures before a change")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--text", choices=tuple(TEXTS), default="ascii")
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--rounds", type=int, default=1, help="children per client and case, in turn with the others'")
    parser.add_argument("--pin", type=int, help="run every timed child on this CPU")
    parser.add_argument("--json")
    parser.add_argument("--child", nargs=4, metavar=("CLIENT", "CASE", "PORT", "SIZE"), help=argparse.SUPPRESS)
    parser.add_argument("--dry", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        client, case, port, size = args.child
        child(client, case, int(port), int(size), args.text, args.repetitions, args.dry)
        return
    sizes = [int(float(s) * MB) for s in args.sizes.split(",")]
    cases = [c.strip() for c in args.cases.split(",")]
    clients = [c.strip() for c in args.clients.split(",")]
    if not set(cases) <= set(CASES) or not set(clients) <= set(CLIENTS):
        raise SystemExit(f"cases from {CASES}, clients from {CLIENTS}")

    from harness import ServerProcess
    results = []
    for size in sizes:
        for case in cases:
            pooled = {}
            # --rounds: the clients take turns, the order rotating.
            for round_number in range(args.rounds):
                shift = round_number % len(clients)
                for client in clients[shift:] + clients[:shift]:
                    # A server of its own for each: the server keeps a copy of
                    # a LOB for each locator it hands out.
                    with ServerProcess(timeout=7200, read_timeout=3600, start_wait=120, users=[USER]) as server:
                        if case.endswith("read"):
                            fill(server.port, case.split()[0], size, args.text)
                        r = run_child(client, case, server.port, size, args)
                        if args.callgrind and round_number == 0:
                            r["instructions"] = instructions(client, case, server.port, size, args)
                    if client not in pooled:
                        pooled[client] = r
                        continue
                    for key in ("cpu", "user", "system", "faults", "wall"):
                        pooled[client][key] += r[key]
                    pooled[client]["peak_kb"] = max(pooled[client]["peak_kb"], r["peak_kb"])
            for client in clients:
                results.append({"client": client, "case": case, "size": size, **pooled[client]})

    print(f"{args.text} text, median of {args.repetitions} x {args.rounds} rounds; CPU in ms; memory in MB; "
          "ratios ours / python-oracledb")
    columns = [("cpu ms", 9, lambda r: statistics.median(r["cpu"])), ("least", 9, lambda r: min(r["cpu"])),
               ("user ms", 9, lambda r: statistics.median(r["user"])),
               ("sys ms", 9, lambda r: statistics.median(r["system"])),
               ("kfaults", 8, lambda r: statistics.median(r["faults"]) / 1e3),
               ("peak MB", 8, lambda r: r["peak_kb"] / 1024),
               ("over base", 9, lambda r: (r["peak_kb"] - r["base_kb"]) / 1024)]
    if args.callgrind:
        columns.append(("Minstr", 9, lambda r: r["instructions"] / 1e6))
    over_base = 6
    header = f"{'case':<16} {'client':<16} " + " ".join(f"{name:>{width}}" for name, width, _ in columns)
    print(header)
    print("-" * len(header))

    def figures(r):
        return [value(r) for _, _, value in columns]

    def line(label, name, row, digits):
        return f"{label:<16} {name:<16} " + " ".join(f"{v:>{w}.{digits}f}" for v, (_, w, _) in zip(row, columns))

    for size in sizes:
        for case in cases:
            label = f"{case} {size // MB} MB"
            rows = {r["client"]: r for r in results if r["case"] == case and r["size"] == size}
            for client in clients:
                print(line(label, LABELS[client], figures(rows[client]), 1))
            if "theirs" in rows:
                theirs = figures(rows["theirs"])
                for client in clients:
                    if client == "theirs":
                        continue
                    ours = figures(rows[client])
                    ratios = [o / t if t else float("nan") for o, t in zip(ours, theirs)]
                    print(line(label, client + " / theirs", ratios, 2)
                          + f"   over base {ours[over_base] - theirs[over_base]:+.1f} MB beside theirs")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump(results, out, indent=2)


if __name__ == "__main__":
    main()

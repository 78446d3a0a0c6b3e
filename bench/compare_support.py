"""What the scripts that set our benchmarks beside python-oracledb share:
running a child to its end with its own CPU time, reading Google
Benchmark's JSON report, and running this script again as the
python-oracledb child."""

import json
import os
import subprocess
import sys

# Google Benchmark's time units in ms.
TIME_UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def oracledb_connect(port, user, service):
    import oracledb
    return oracledb.connect(user=user["name"], password=user["password"], dsn=f"127.0.0.1:{port}/{service}")


def run_child(command, env=None, usage=None):
    """Runs a child to its end; its stdout and its own CPU time in ms.
    A dict given as usage receives the child's peak resident memory in kB
    ("max_rss_kb", getrusage's ru_maxrss of the child)."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, env=env) as child:
        out = child.stdout.read()
        _, status, rusage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{command[0]} failed with status {child.returncode}")
    if usage is not None:
        usage["max_rss_kb"] = rusage.ru_maxrss
    return out, (rusage.ru_utime + rusage.ru_stime) * 1e3


def run_benchmark(binary, port, benchmark_filter, usage=None):
    """Runs our benchmark binary against the test server on port: the
    iteration entries of its report (an errored one ends the script) and
    the child's own CPU time in ms; usage as for run_child."""
    env = dict(os.environ, KX_BENCH_TNS_PORT=str(port))
    out, child_cpu = run_child([binary, f"--benchmark_filter={benchmark_filter}", "--benchmark_format=json"], env,
                               usage)
    entries = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
    for b in entries:
        if b.get("error_occurred"):
            raise SystemExit(f"{b['run_name']}: {b.get('error_message')}")
    return entries, child_cpu


def variant_label(run_name, client="direct mode"):
    """BM_Name/variant/iterations:N/... names its variant second."""
    parts = run_name.split("/")
    return client + (f", {parts[1]}" if len(parts) > 1 and not parts[1].startswith("iterations") else "")


def run_oracledb_child(script, arguments):
    """Runs script --oracledb-client arguments...: the child prints
    {"runs": [{"wall_ms", "cpu_ms", ...}, ...]}; the list of each figure
    of the runs, with the child's own CPU time and peak resident memory."""
    usage = {}
    out, child_cpu = run_child([sys.executable, os.path.abspath(script), "--oracledb-client",
                                *[str(a) for a in arguments]], usage=usage)
    runs = json.loads(out)["runs"]
    figures = {key: [r[key] for r in runs] for key in (runs[0] if runs else {"wall_ms": 0, "cpu_ms": 0})}
    figures["child_cpu_ms"] = child_cpu
    figures["child_max_rss_kb"] = usage["max_rss_kb"]
    return figures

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


def run_child(command, env=None):
    """Runs a child to its end; its stdout and its own CPU time in ms."""
    with subprocess.Popen(command, stdout=subprocess.PIPE, env=env) as child:
        out = child.stdout.read()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        raise SystemExit(f"{command[0]} failed with status {child.returncode}")
    return out, (usage.ru_utime + usage.ru_stime) * 1e3


def run_benchmark(binary, port, benchmark_filter):
    """Runs our benchmark binary against the test server on port: the
    iteration entries of its report (an errored one ends the script) and
    the child's own CPU time in ms."""
    env = dict(os.environ, KX_BENCH_TNS_PORT=str(port))
    out, child_cpu = run_child([binary, f"--benchmark_filter={benchmark_filter}", "--benchmark_format=json"], env)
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
    {"runs": [{"wall_ms", "cpu_ms"}, ...]}; the figures with the child's
    own CPU time."""
    out, child_cpu = run_child([sys.executable, os.path.abspath(script), "--oracledb-client",
                                *[str(a) for a in arguments]])
    runs = json.loads(out)["runs"]
    return {
        "wall_ms": [r["wall_ms"] for r in runs],
        "cpu_ms": [r["cpu_ms"] for r in runs],
        "child_cpu_ms": child_cpu,
    }

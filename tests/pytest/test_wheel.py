"""The module installed the Python way: the wheel that pyproject.toml
builds (with the installed setuptools, no package index), installed into a
fresh venv, runs a query against the test server, and its version metadata
is the module's version."""

import os
import subprocess
import sys
import textwrap

import pytest

from harness import ServerProcess
from python_homes import SCOTT

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=1800, **options)
    assert result.returncode == 0, f"{command}: {result.stdout}\n{result.stderr}"
    return result.stdout


def test_wheel_installs_into_a_fresh_venv_and_queries(tmp_path):
    # Away from the source tree, whose build/ folder would pass for the
    # package `build`.
    if subprocess.run([sys.executable, "-c", "import build.__main__"], cwd=tmp_path,
                      capture_output=True).returncode != 0:
        pytest.skip("python3-build is not installed (scripts/setup test installs it)")
    dist = tmp_path / "dist"
    # The build reuses the CMake build scripts/test made (or makes it).
    run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(dist), ROOT], cwd=tmp_path)
    wheels = list(dist.glob("oracle-*.whl"))
    assert len(wheels) == 1, wheels
    venv = tmp_path / "venv"
    # Without pip of its own: the system's pip (seen through the system
    # site-packages) installs into the venv.
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)])
    python = str(venv / "bin" / "python")
    # Nothing of the source tree or the build folders on the path.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet", str(wheels[0])], env=env, cwd=tmp_path)
    query = textwrap.dedent("""
        import importlib.metadata, sys
        import oracle
        conn = oracle.connect(Direct=True, Host="127.0.0.1", Port=int(sys.argv[1]), ServiceName="test",
                              UserName="scott", Password="tiger")
        cursor = conn.cursor()
        cursor.execute("select 6 * 7, 'wheel' from dual")
        print(oracle.__file__)
        print(importlib.metadata.version("oracle"), oracle.version)
        print(cursor.fetchall())
        conn.close()
    """)
    with ServerProcess(timeout=120, users=[SCOTT]) as server:
        out = run([python, "-c", query, str(server.port)], env=env, cwd=tmp_path).splitlines()
    assert out[0].startswith(str(venv)), out
    version, module_version = out[1].split()
    assert version == module_version
    # An expression is a NUMBER without precision: its whole value an int.
    assert out[2] == "[(42, 'wheel')]"

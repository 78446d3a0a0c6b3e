"""The module installed the Python way: the wheel that pyproject.toml
builds (with the installed setuptools, no package index) holds the module
alone; installed into a fresh venv, it runs a query against the test
server, and its version metadata is the module's version.  The sdist holds
everything the wheel's build reads (compiling the module from it again
would double the build: the test configures the build and lets Ninja
check, without running them, that every step has its inputs)."""

import os
import subprocess
import sys
import tarfile
import textwrap
import zipfile

import pytest

from harness import ServerProcess
from python_homes import SCOTT

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=1800, **options)
    assert result.returncode == 0, f"{command}: {result.stdout}\n{result.stderr}"
    return result.stdout


def need_build_tool(folder):
    # Away from the source tree, whose build/ folder would pass for the
    # package `build`.
    if subprocess.run([sys.executable, "-c", "import build.__main__"], cwd=folder,
                      capture_output=True).returncode != 0:
        pytest.skip("python3-build is not installed (scripts/setup test installs it)")


def test_wheel_installs_into_a_fresh_venv_and_queries(tmp_path):
    need_build_tool(tmp_path)
    dist = tmp_path / "dist"
    # The build reuses the CMake build scripts/test made (or makes it).
    run([sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(dist), ROOT], cwd=tmp_path)
    wheels = list(dist.glob("oracle-*.whl"))
    assert len(wheels) == 1, wheels
    with zipfile.ZipFile(wheels[0]) as wheel:
        names = wheel.namelist()
    assert [n for n in names if not n.startswith("oracle-") or "/" not in n] == \
        ["oracle" + sysconfig_suffix()], names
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


def sysconfig_suffix():
    import sysconfig
    return sysconfig.get_config_var("EXT_SUFFIX")


# What the wheel's build (setup.py) reads besides src/ and cmake/.
BUILD_FILES = ["CMakeLists.txt", "setup.py", "pyproject.toml", "README.md", "scripts/build",
               "tools/make_zone_table.py", "tools/zone_regions.txt"]


def tree_files(top, folder):
    found = set()
    for path, dirs, files in os.walk(os.path.join(top, folder)):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        found.update(os.path.relpath(os.path.join(path, f), top) for f in files if not f.endswith(".pyc"))
    return found


def test_sdist_holds_what_the_wheel_build_reads(tmp_path):
    need_build_tool(tmp_path)
    dist = tmp_path / "dist"
    run([sys.executable, "-m", "build", "--no-isolation", "--sdist", "--outdir", str(dist), ROOT], cwd=tmp_path)
    sdists = list(dist.glob("oracle-*.tar.gz"))
    assert len(sdists) == 1, sdists
    with tarfile.open(sdists[0]) as archive:
        archive.extractall(tmp_path / "unpacked")
    [top] = (tmp_path / "unpacked").iterdir()
    for folder in ("src", "cmake"):
        assert tree_files(str(top), folder) == tree_files(ROOT, folder), folder
    for name in BUILD_FILES:
        assert (top / name).is_file(), name
    # The wheel's own configuration (setup.py's options) finds every source
    # it names in the unpacked tree (CMake refuses a missing one), and the
    # module's build makes no benchmark and no stand-in library.
    folder = tmp_path / "configured"
    run(["cmake", "-S", str(top), "-B", str(folder), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DKX_SANITIZE=OFF",
         "-DKX_BUILD_TESTS=OFF", "-DKX_BUILD_MODULE=ON", "-DKX_BUILD_BENCH=OFF", "-DKX_BUILD_STANDIN=OFF",
         "-DPython3_EXECUTABLE=" + sys.executable])
    steps = run(["ninja", "-C", str(folder), "-t", "commands", "oracle"])
    assert "zone" in steps and "bench" not in steps and "standin" not in steps


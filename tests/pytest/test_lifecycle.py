import subprocess
import sys


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True,
                          text=True, timeout=60)


def test_import_then_exit_is_clean():
    # The library starts up on import and shuts down at interpreter exit.
    r = run_python("import oracle; print(oracle.apilevel)")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "2.0\n"
    assert r.stderr == ""


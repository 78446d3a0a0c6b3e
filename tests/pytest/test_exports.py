import shutil
import subprocess

import pytest

import oracle


def test_module_exports_only_its_init_function():
    # Everything else in the module is hidden, so the engine's symbols cannot
    # clash with another extension's or the interpreter's.
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    r = subprocess.run([nm, "-D", "--defined-only", oracle.__file__],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    exported = sorted(line.split()[-1] for line in r.stdout.splitlines() if line.strip())
    assert exported == ["PyInit_oracle"]

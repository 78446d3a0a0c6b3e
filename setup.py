"""Builds the extension module `oracle` with the project's CMake build and
packs it; pyproject.toml holds the metadata.

The version is the module's own (`kModuleVersion` in
src/python/Python_Module.h), so `importlib.metadata.version("oracle")` and
`oracle.version` agree.  Built by Debian's /usr/bin/python3, the module is
the one `scripts/build plain` makes in build/ (an earlier build is reused);
for another interpreter it is built in build-wheel-<tag>/ against that
interpreter.  KX_BUILD_ROOT moves both folders, as for scripts/build."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
SYSTEM_PYTHON = "/usr/bin/python3"


def module_version():
    text = (ROOT / "src" / "python" / "Python_Module.h").read_text(encoding="utf-8")
    found = re.search(r'kModuleVersion\s*=\s*"([^"]+)"', text)
    if not found:
        raise RuntimeError("the module version is not found in src/python/Python_Module.h")
    return found.group(1)


def base_interpreter():
    """The interpreter a venv was made from (the venv's own one otherwise)."""
    return os.path.realpath(getattr(sys, "_base_executable", sys.executable))


class CMakeBuild(build_ext):
    """Runs the CMake build of the module and copies the file it makes."""

    def build_extension(self, ext):
        root = pathlib.Path(os.environ.get("KX_BUILD_ROOT", ROOT))
        env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "3"))
        if os.path.exists(SYSTEM_PYTHON) and base_interpreter() == os.path.realpath(SYSTEM_PYTHON):
            folder = root / "build"
            subprocess.run([str(ROOT / "scripts" / "build"), "plain"], check=True, env=env)
        else:
            folder = root / ("build-wheel-" + sysconfig.get_config_var("SOABI"))
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder), "-G", "Ninja",
                            "-DCMAKE_BUILD_TYPE=Release", "-DKX_SANITIZE=OFF", "-DKX_BUILD_TESTS=OFF",
                            "-DKX_BUILD_MODULE=ON", "-DKX_BUILD_BENCH=OFF",
                            "-DPython3_EXECUTABLE=" + base_interpreter()], check=True, env=env)
            subprocess.run(["cmake", "--build", str(folder), "--target", "oracle"], check=True, env=env)
        built = folder / "python" / ("oracle" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            raise RuntimeError(f"the CMake build made no {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=module_version(),
    ext_modules=[Extension("oracle", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own work folder: build/ is the CMake build's.
    options={"build": {"build_base": str(pathlib.Path(os.environ.get("KX_BUILD_ROOT", ROOT)) / "build-setuptools")}},
)

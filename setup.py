"""Builds the extension module `oracle` with the project's CMake build and
packs it; pyproject.toml holds the metadata.

The version is the module's own (`kModuleVersion` in
src/python/Python_Module.h), so `importlib.metadata.version("oracle")` and
`oracle.version` agree.  Only the module is built (not the benchmarks or
the tests' stand-in library).  Built by Debian's /usr/bin/python3 in a tree
where `scripts/build plain` made build/, the module is built there and the
earlier build reused; otherwise (another interpreter, or a tree without
that build, such as the unpacked sdist) in build-wheel-<tag>/ against the
interpreter.  KX_BUILD_ROOT moves both folders, as for scripts/build.

The sdist holds what this build reads (MANIFEST.in): the CMake project,
src/, scripts/build and the zone-table generator."""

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


# The CMake options of a folder of the wheel's own: the module alone.
WHEEL_OPTIONS = ["-DCMAKE_BUILD_TYPE=Release", "-DKX_SANITIZE=OFF", "-DKX_BUILD_TESTS=OFF", "-DKX_BUILD_MODULE=ON",
                 "-DKX_BUILD_BENCH=OFF", "-DKX_BUILD_STANDIN=OFF"]


def source_of(folder):
    """The source tree a CMake build folder was configured for, or None."""
    try:
        cache = (folder / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    except OSError:
        return None
    found = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M)
    return pathlib.Path(found.group(1)).resolve() if found else None


class CMakeBuild(build_ext):
    """Runs the CMake build of the module and copies the file it makes."""

    def build_extension(self, ext):
        root = pathlib.Path(os.environ.get("KX_BUILD_ROOT", ROOT))
        env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "3"))
        system = os.path.exists(SYSTEM_PYTHON) and base_interpreter() == os.path.realpath(SYSTEM_PYTHON)
        if system and source_of(root / "build") == ROOT:
            folder = root / "build"
            subprocess.run([str(ROOT / "scripts" / "build"), "plain", "oracle"], check=True, env=env)
        else:
            folder = root / ("build-wheel-" + sysconfig.get_config_var("SOABI"))
            # A folder made for another source tree is configured afresh.
            fresh = ["--fresh"] if source_of(folder) not in (None, ROOT) else []
            # Through ccache when installed, as scripts/build compiles.
            launcher = []
            if shutil.which("ccache"):
                launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
                env.update(CCACHE_BASEDIR="/", CCACHE_NOHASHDIR="1")
            subprocess.run(["cmake", *fresh, "-S", str(ROOT), "-B", str(folder), "-G", "Ninja", *WHEEL_OPTIONS,
                            *launcher, "-DPython3_EXECUTABLE=" + base_interpreter()], check=True, env=env)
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

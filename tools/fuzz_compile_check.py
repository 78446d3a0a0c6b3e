"""Compiles, syntax only and with clang, what scripts/fuzz compiles: the
sources of the libraries the fuzz targets link and the targets themselves.
The fuzz build is the one build made with clang; this keeps a source that
only g++ accepts from going unnoticed until somebody fuzzes.

    fuzz_compile_check.py compile_commands.json jobs library...

The library sources come from the compile commands of a CMake build (the
plain build): each command of a target kx_<library> is run again with
clang++ and -fsyntax-only in place of its output, so the unity batches,
the generated sources and the flags are the build's own.  Each
tests/fuzz/Fuzz*.cpp is compiled as scripts/fuzz compiles it.  Prints the
compiler's complaints and exits 1 when any command fails."""

import concurrent.futures
import glob
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CLANG = "clang++"


def library_commands(commands_file, libraries):
    """The library sources' commands, made syntax-only clang commands."""
    wanted = tuple(f"CMakeFiles/kx_{name}.dir/" for name in libraries)
    with open(commands_file, encoding="utf-8") as f:
        entries = json.load(f)
    commands = []
    for entry in entries:
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output = args[args.index("-o") + 1] if "-o" in args else ""
        if not output.startswith(wanted):
            continue
        kept = [CLANG, "-fsyntax-only"]
        skip = False
        for arg in args[1:]:
            if skip:
                skip = False
            elif arg == "-o":
                skip = True
            elif arg != "-c":
                kept.append(arg)
        commands.append((entry["directory"], kept))
    return commands


def target_commands():
    """Each fuzz target, with scripts/fuzz's language level and includes."""
    return [(ROOT, [CLANG, "-fsyntax-only", "-std=c++20", "-Wall", "-Wextra", "-Isrc", "-Itests/common", source])
            for source in sorted(glob.glob(os.path.join(ROOT, "tests", "fuzz", "Fuzz*.cpp")))]


def run(command):
    directory, args = command
    result = subprocess.run(args, cwd=directory, capture_output=True, text=True)
    return args[-1], result.returncode, result.stderr


def main():
    commands_file, jobs, libraries = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    commands = library_commands(commands_file, libraries)
    if not commands:
        print(f"fuzz_compile_check: no sources of {', '.join(libraries)} in {commands_file}", file=sys.stderr)
        return 1
    commands += target_commands()
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
        for source, code, complaints in pool.map(run, commands):
            if code != 0:
                failed += 1
                print(f"fuzz_compile_check: clang refuses {source}:\n{complaints}", file=sys.stderr)
    if failed:
        print(f"fuzz_compile_check: {failed} of {len(commands)} sources do not compile with clang", file=sys.stderr)
        return 1
    print(f"fuzz_compile_check: {len(commands)} sources compile with clang")
    return 0


if __name__ == "__main__":
    sys.exit(main())

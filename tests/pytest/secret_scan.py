"""Run as a program by test_python_connection.py: connects once with a
password, closes, and prints every place of the process's writable memory
that still holds the password.

    secret_scan.py host port user shifted home [pooled] [unknown-key]

A refused logon is scanned for as well; the program then prints "refused"
before the places.  `pooled` connects with pooling enabled; `unknown-key`
adds a key the module does not know, which refuses the connect.

The password comes in shifted by one code point so that neither the
command line nor the parent's objects hold it.  The child's own copies are
left out: the needle it searches with, its read buffer, and the str it
passed to connect(), whose characters it overwrites once connect() has
returned (a str is Python's, not the module's, to free)."""

import ctypes
import gc
import os
import sys

import oracle

CHUNK = 1 << 20


def writable_regions():
    with open("/proc/self/maps") as maps:
        for line in maps:
            parts = line.split()
            name = parts[5] if len(parts) > 5 else ""
            if "r" in parts[1] and "w" in parts[1] and name not in ("[vvar]", "[vsyscall]"):
                low, high = (int(x, 16) for x in parts[0].split("-"))
                yield low, high, name


def scan(needle, excluded):
    buffer = bytearray(CHUNK)
    base = ctypes.addressof((ctypes.c_char * CHUNK).from_buffer(buffer))
    excluded = excluded + [(base, base + CHUNK)]
    view = memoryview(buffer)
    hits = []
    fd = os.open("/proc/self/mem", os.O_RDONLY)
    try:
        for low, high, name in list(writable_regions()):
            pos = low
            while pos < high:
                try:
                    got = os.preadv(fd, [view[:min(high - pos, CHUNK)]], pos)
                except OSError:
                    break
                i = buffer.find(needle, 0, got)
                while i >= 0:
                    if not any(a <= pos + i < b for a, b in excluded):
                        hits.append("%x %s" % (pos + i, name))
                    i = buffer.find(needle, i + 1, got)
                if got < len(needle):
                    break
                # Overlap by the needle's length less one, so that a copy
                # across two reads is found.
                pos += got - len(needle) + 1 if pos + got < high else got
    finally:
        os.close(fd)
    return hits


def main():
    host, port, user, shifted, home = sys.argv[1:6]
    options = sys.argv[6:]
    password = "".join(chr(ord(c) - 1) for c in shifted)
    needle = bytearray(password.encode("ascii"))
    own = ctypes.addressof((ctypes.c_char * len(needle)).from_buffer(needle))
    params = {"Direct": home == "direct", "DSN": f"{host}:{port}/test", "UserName": user,
              "Password": password}
    if "unknown-key" in options:
        params["NoSuchKey"] = "1"
    oracle.connection_pool.enabled = "pooled" in options
    conn = None
    try:
        conn = oracle.connect(**params)
        conn.cursor().close()
        conn.close()
    except oracle.Error:
        print("refused")
    # The str's characters sit at its end, before the terminating zero.
    ctypes.memset(id(password) + sys.getsizeof(password) - len(password) - 1, 0, len(password))
    del password, params, conn
    gc.collect()
    for hit in scan(needle, [(own, own + len(needle))]):
        print(hit)
    print("scanned")


if __name__ == "__main__":
    main()

"""The child of test_python_ctrl_c_reads.py: runs one row (read, home, host,
port, the server's log) and prints what it saw as one line of JSON.

The query runs on a connection whose server waits before it reads each
request (slowread), so that its reads take many seconds in all.  A thread
sends SIGINT to the process once the server has logged the first read of
the kind the row is about (a LOB read, or a fetch of rows); the child
times the KeyboardInterrupt from then, counts the reads the server served,
and runs a statement on the same connection, on another cursor (counting
the cursors the server closed on the way) and on the interrupted one."""

import json
import os
import signal
import sys
import threading
import time
import types

import oracle
from python_homes import keys

# What the server logs for each read of the row's kind, and the query.
READS = {
    "lob": (("event=lob", "operation=0x2"), "select id, c from ctrlc_reads_lobs order by id"),
    "rows": (("event=fetch",), "select level, 'abcdefghij' from dual connect by level <= 100000"),
    # A cursor column's rows are read as its row is made, inside the
    # fetch of the outer cursor.
    "cell_lob": (("event=lob", "operation=0x2"),
                 "select id, cursor(select id, c from ctrlc_reads_lobs order by id) c from ctrlc_reads_lobs "
                 "where id = 1"),
}
# The server's wait before it reads each request, in milliseconds.
SLOW = 200


def logged(log_path, start, words):
    """The lines logged from byte `start` on that hold every word."""
    with open(log_path, encoding="utf-8") as source:
        source.seek(start)
        return [line for line in source if all(f" {word}" in line for word in words)]


def send_sigint_at_first(log_path, start, words, sent, give_up):
    """SIGINT to this process once the log holds a matching line; `sent`
    gets when (or stays empty when `give_up` comes first)."""
    while not give_up.is_set():
        if logged(log_path, start, words):
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
            return
        time.sleep(0.01)


def outcome(call):
    """What a call gave: its result, or its exception's class and text."""
    try:
        return ["ok", repr(call())]
    except BaseException as e:  # noqa: B902 (KeyboardInterrupt too)
        return [type(e).__name__, str(e).splitlines()[0] if str(e) else ""]


def run(read, home, host, port, log_path):
    # A run started in the background inherits SIGINT ignored, and the
    # interpreter then installs no handler of its own: put Python's in place.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    words, query = READS[read]
    server = types.SimpleNamespace(host=host, port=port)
    conn = oracle.connect(**keys(server, home, DSN=f"{host}:{port}/test.slowread-{SLOW}"))
    cursor = conn.cursor()
    start = os.path.getsize(log_path)
    sent, give_up = [], threading.Event()
    watcher = threading.Thread(target=send_sigint_at_first, args=(log_path, start, words, sent, give_up))
    watcher.start()
    began = time.monotonic()
    result = outcome(lambda: len(cursor.execute(query).fetchall()))
    ended = time.monotonic()
    give_up.set()
    watcher.join()
    reads = len(logged(log_path, start, words))
    before = os.path.getsize(log_path)
    # Another cursor's statement first: the interrupted cursor's close goes
    # with its call.
    other = outcome(lambda: conn.cursor().execute("select 2 from dual").fetchall())
    closes = [line for line in logged(log_path, before, ("event=piggyback",)) if " closed=" in line]
    return {
        "result": result,
        "heard": ended - sent[0] if sent else None,
        "took": ended - began,
        "reads": reads,
        "other": other,
        "closed": sum(int(line.split(" closed=")[1].split()[0]) for line in closes),
        # The interrupted cursor holds no rows, and runs the next statement.
        "rest": outcome(lambda: cursor.fetchall()),
        "same": outcome(lambda: cursor.execute("select 1 from dual").fetchall()),
    }


if __name__ == "__main__":
    read, home, host, port, log_path = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    print(json.dumps(run(read, home, host, port, log_path)))

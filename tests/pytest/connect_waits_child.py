"""The child of test_python_connect_waits.py: runs one row (row, home, host,
port, the server's event log) while another thread's connect or pooled
take waits on a server that does not answer, and prints what it saw as
one line of JSON, then ends at once (os._exit): the other thread is still
waiting, by design."""

import json
import os
import signal
import sys
import threading
import time
import types

import oracle
from handlers_child import stop, ticking
from python_homes import keys

HOST = PORT = HOME = LOG = None

# Far longer than any row may take: the other thread's connect or take
# still waits when the row ends (the test server's read time-out is longer
# still).
HELD_SECONDS = 40
# A row's own connect, or its wait's end after Ctrl-C, within this bound
# counts as prompt: on a loaded 2-core machine a connect takes well under a
# second, and the other thread's wait lasts HELD_SECONDS.
PROMPT_SECONDS = 10
# The call a validating take's check makes: a commit in direct mode, a
# ping through the client library, which has one.
CHECK_CODE = {"direct": 14, "client": 147}


def connect(words="", **extra):
    server = types.SimpleNamespace(host=HOST, port=PORT)
    dsn = f"{HOST}:{PORT}/test" + (f".{words}" if words else "")
    return oracle.connect(**keys(server, HOME, DSN=dsn, **extra))


def outcome(call):
    """What a call gave: its result, or its exception's class and text."""
    try:
        return ["ok", repr(call())]
    except BaseException as e:  # noqa: B902 (KeyboardInterrupt too)
        return [type(e).__name__, str(e).splitlines()[0] if str(e) else ""]


def used(conn):
    """A connection's first query, then its close."""
    try:
        return conn.cursor().execute("select 1 from dual").fetchall()
    finally:
        conn.close()


def events(word):
    """How many events of that name the server has logged."""
    try:
        with open(LOG, encoding="utf-8") as source:
            return sum(f" event={word}" in line for line in source)
    except FileNotFoundError:
        return 0


def in_other_thread(call, word):
    """Runs call on a daemon thread and returns once the server has logged
    `word` for it (the thread then waits on the server); a flag set when
    the call ends."""
    before = events(word)
    done = threading.Event()

    def run():
        try:
            call()
        except BaseException:  # noqa: B902
            pass
        done.set()

    threading.Thread(target=run, daemon=True).start()
    deadline = time.monotonic() + PROMPT_SECONDS
    while events(word) == before:
        if time.monotonic() > deadline or done.is_set():
            raise RuntimeError(f"the other thread never reached its wait ({word})")
        time.sleep(0.01)
    return done


def timed(call):
    """The call's outcome and the seconds it took."""
    started = time.monotonic()
    got = outcome(call)
    return got, time.monotonic() - started


def ctrl_c_after(seconds):
    signal.signal(signal.SIGINT, signal.default_int_handler)
    threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT)).start()


def handler_runs(limit, call):
    """The handler of the rows whose handlers use the module: its first
    `limit` runs each record what call gave; then Ctrl-C follows, once no
    call of a handler is under way (a SIGINT heard in a handler's own call
    would be that call's)."""
    seen = []

    def act():
        if len(seen) >= limit:
            return
        seen.append(outcome(lambda: used(call(len(seen)))))
        if len(seen) == limit:
            ctrl_c_after(0.3)

    return seen, act


# ---- the rows

def beside_stalled():
    """Another thread's connect stalls in its logon (the server never
    answers its second round); this thread's connect then works at once."""
    other = in_other_thread(lambda: connect("stall-logon2"), "stall")
    got, took = timed(lambda: used(connect()))
    return {"result": got, "prompt": took < PROMPT_SECONDS, "other_waits": not other.is_set()}


def logon_wait():
    """Through a client library, another thread's attach and logon hold the
    logon lock while its server stalls: this thread's connect waits for
    it, running the signal handlers meanwhile (one takes an idle session of
    a pool, which needs no logon), and Ctrl-C ends the wait."""
    oracle.connection_pool.enabled = True
    pool = 4300
    connect(PoolId=pool).close()
    other = in_other_thread(lambda: connect("stall-logon2"), "stall")
    seen, act = handler_runs(3, lambda _: connect(PoolId=pool))
    ticking(act, 0.05)
    got, took = timed(lambda: used(connect()))
    stop()
    return {"result": got, "prompt": took < PROMPT_SECONDS, "other_waits": not other.is_set(), "seen": seen}


def pool_beside_validating():
    """Another thread's pooled take checks the pool's one idle session
    with a server that holds the check: this thread's take of the same pool
    goes on meanwhile, opening a session of its own, at once."""
    oracle.connection_pool.enabled = True
    pool = 4400
    oracle.connection_pool[pool].validate = True
    words = f"holdcode-{CHECK_CODE[HOME]}.hold-{HELD_SECONDS}"
    connect(words, PoolId=pool).close()
    other = in_other_thread(lambda: connect(words, PoolId=pool), "held")
    got, took = timed(lambda: used(connect(words, PoolId=pool)))
    return {"result": got, "prompt": took < PROMPT_SECONDS, "other_waits": not other.is_set()}


def handler_during_stalled():
    """Direct mode: this thread's own connect stalls in its logon; the
    signal handlers run meanwhile connect to the healthy server, plainly
    and from a pool, and Ctrl-C then ends the stalled connect."""
    oracle.connection_pool.enabled = True
    pool = 4500
    connect(PoolId=pool).close()
    seen, act = handler_runs(4, lambda run: connect(PoolId=pool) if run % 2 else connect())
    ticking(act, 0.05)
    got, took = timed(lambda: used(connect("stall-logon2")))
    stop()
    return {"result": got, "prompt": took < PROMPT_SECONDS, "other_waits": True, "seen": seen,
            "after": outcome(lambda: used(connect()))}


ROWS = {
    "beside-stalled": beside_stalled,
    "logon-wait": logon_wait,
    "pool-beside-validating": pool_beside_validating,
    "handler-during-stalled": handler_during_stalled,
}


if __name__ == "__main__":
    row, HOME, HOST, PORT, LOG = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
    print(json.dumps(ROWS[row]()), flush=True)
    os._exit(0)

"""Ctrl-C in direct mode where a call is not simply waiting for its reply:
while its request is still going out (the server reads nothing for a
while), during a statement's LOB writes, while the next call reads the
answer to an earlier call's break, and at either end of a statement's run
on the server.  Each time KeyboardInterrupt comes, the session stays
usable, the earlier work of the transaction stays, and the interrupted
statement leaves nothing behind, unless the server had run it whole before
it heard the break (python-oracledb, another session, is the witness of
what was committed)."""

import fcntl
import os
import signal
import socket
import struct
import sys
import termios
import threading
import time

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=600, users=[SCOTT], read_timeout=60) as started:
        yield started


@pytest.fixture
def sigint():
    """Sends SIGINT to the process after the given seconds (main thread
    only: Python hears signals there)."""
    assert threading.current_thread() is threading.main_thread()
    # A test run started in the background inherits SIGINT ignored, and the
    # interpreter then installs no handler of its own: put Python's in place.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timers = []

    def send(after):
        timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT))
        timers.append(timer)
        timer.start()

    yield send
    for timer in timers:
        timer.join()
    signal.signal(signal.SIGINT, previous)


def connect(server, words, **extra):
    return oracle.connect(**keys(server, "direct", DSN=f"{server.host}:{server.port}/test.{words}", **extra))


def interrupted(call):
    with pytest.raises(KeyboardInterrupt):
        call()
        # Heard only once the call returned: raised at the next bytecode.
        signal.getsignal(signal.SIGINT)


def ids(cursor, name):
    cursor.execute(f"select id from {name} order by id")
    return [int(row[0]) for row in cursor.fetchall()]


def test_ctrl_c_while_a_large_request_goes_out(server, sigint):
    """The server reads nothing of the array's rows for 0.8 s: the
    request's send waits (over TCP; TLS takes such a write in parts).  The
    interrupt is kept until the request is out; the break then ends the
    statement, whose rows are undone, and the insert before it stays in the
    transaction."""
    conn = connect(server, "pausearray-800", Autocommit=False)
    try:
        cursor = conn.cursor()
        cursor.execute("create table ctrlc_array (id number, v varchar2(200))")
        cursor.execute("insert into ctrlc_array (id) values (0)")
        # About 6 MB: more than the sockets take while nobody reads (a
        # sender's buffer grows to 4 MB).
        rows = [(i, "x" * 190) for i in range(1, 30001)]
        sigint(0.3)
        interrupted(lambda: cursor.executemany("insert into ctrlc_array values (:i, :v)", rows))
        assert ids(cursor, "ctrlc_array") == [0]
        conn.commit()
        assert ids(cursor, "ctrlc_array") == [0]
    finally:
        conn.cursor().execute("drop table ctrlc_array")
        conn.close()
    assert any(e["event"] == "pausearray" for e in server.events())


def test_ctrl_c_while_a_request_goes_out_for_longer_than_the_breaks_bound(server, sigint):
    """The server reads every packet 2 ms late: some 20 MB of rows take it
    longer than the 5 seconds a break's answer is waited for with nothing
    moving.  The request moves all the while, so the wait goes on: the
    break follows the request, the statement is undone, and the session
    stays (the count ran from the Ctrl-C and dropped it: ORA-03113)."""
    conn = connect(server, "slowread-2", Autocommit=False)
    try:
        cursor = conn.cursor()
        cursor.execute("create table ctrlc_slow (id number, v varchar2(200))")
        cursor.execute("insert into ctrlc_slow (id) values (0)")
        rows = [(i, "x" * 190) for i in range(1, 100001)]
        sigint(0.3)
        interrupted(lambda: cursor.executemany("insert into ctrlc_slow values (:i, :v)", rows))
        assert ids(cursor, "ctrlc_slow") == [0]
    finally:
        conn.cursor().execute("drop table ctrlc_slow")
        conn.close()


@pytest.fixture(scope="module")
def tls_server(tls_certs):
    with ServerProcess(timeout=600, users=[SCOTT], read_timeout=60, tls_cert=tls_certs.server_cert,
                       tls_key=tls_certs.server_key) as started:
        yield started


def connection_socket(port):
    """A duplicate of this process's connection to the port (the module's
    socket, found among the process's descriptors)."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if not os.readlink(f"/proc/self/fd/{fd}").startswith("socket:["):
                continue
            candidate = socket.socket(fileno=os.dup(int(fd)))
        except OSError:
            continue
        try:
            if candidate.family in (socket.AF_INET, socket.AF_INET6) and candidate.getpeername()[1] == port:
                return candidate
        except OSError:
            pass
        candidate.close()
    raise AssertionError(f"no connection to port {port}")


class SendQueueLog:
    """Samples, every 5 ms on a thread of its own (the module lets the
    interpreter lock go while it waits), the bytes this process's
    connection to the port holds that the server has not taken in yet: the
    kernel's send queue (sent and not acknowledged, or not sent), read
    through a duplicate of the connection's descriptor.  Once the block
    ends the sampling goes on until the queue is empty (at most
    `settle` seconds more), so that the end of the drain is seen whenever
    the call came back."""

    # The break exchange's bytes: the break marker, or the reset marker the
    # client sends once the server's break marker came (11 bytes over TCP,
    # 33 over TLS).  The reset marker goes at once, so it may sit alone in
    # a queue that just emptied, or come with the acknowledgement of the
    # request's tail and leave the queue at its own size, never empty.
    BREAK_EXCHANGE = 64

    def __init__(self, port, settle=30):
        self.samples = []
        self._socket = connection_socket(port)
        self._settle = settle
        self._stop_by = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while True:
            queued = struct.unpack("i", fcntl.ioctl(self._socket.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
            now = time.monotonic()
            self.samples.append((now, queued))
            if self._stop.is_set() and (queued == 0 or now >= self._stop_by):
                return
            time.sleep(0.005)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop_by = time.monotonic() + self._settle
        self._stop.set()
        self._thread.join()
        self._socket.close()

    def drain_after_last_send(self):
        """Seconds from the last sample whose queue grew past the break
        exchange's bytes (the last send: the request's end, or the break
        behind it) to the first one after it that holds no more than those
        bytes: the server has then taken in the whole request and the
        break.  Growth within those bytes is the reset marker, not a
        send of the request."""
        last_send = None
        previous = 0
        for at, (when, queued) in enumerate(self.samples):
            if queued > previous and queued > self.BREAK_EXCHANGE:
                last_send = at
            previous = queued
        if last_send is None:
            raise AssertionError(f"the queue never held the request: {self.samples[-40:]}")
        sent_at = self.samples[last_send][0]
        for when, queued in self.samples[last_send + 1:]:
            if queued <= self.BREAK_EXCHANGE:
                return when - sent_at
        raise AssertionError(f"the queue never drained: {self.samples[last_send:last_send + 20]} ... "
                             f"{self.samples[-20:]}")


def tcps_connect(server, words, certs, **extra):
    return oracle.connect(Direct=True, UserName="scott", Password="tiger", **{"SSL CA Cert": certs.ca_cert},
                          DSN=f"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=localhost)(PORT={server.port}))"
                              f"(CONNECT_DATA=(SERVICE_NAME=test.{words})))", **extra)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the send queue is watched on Linux only")
@pytest.mark.parametrize("transport, pause", [("tcp", 16), ("tls", 12)], ids=["tcp", "tls"])
def test_ctrl_c_while_a_slow_server_reads_what_the_socket_holds(request, sigint, transport, pause):
    """The server reads every packet `pause` ms late (TLS packs fewer bytes
    in each).  The request (some 4.5 MB, more than the sockets take) is all
    handed to the socket a second or two in, its last part and the break
    behind it sitting in the socket's send queue, which the server then
    takes some 7 s to read: the connection moves only in that queue
    shrinking.  That counts as progress, so the wait for the break's answer
    outlasts its 5 s bound: the statement is undone and the session stays
    (ORA-03113 next, when the wait gave up)."""
    words = f"slowread-{pause}"
    if transport == "tcp":
        server = request.getfixturevalue("server")
        conn = connect(server, words, Autocommit=False)
    else:
        server = request.getfixturevalue("tls_server")
        conn = tcps_connect(server, words, request.getfixturevalue("tls_certs"), Autocommit=False)
    name = "ctrlc_drain_" + transport
    try:
        cursor = conn.cursor()
        cursor.execute(f"create table {name} (id number, v varchar2(200))")
        cursor.execute(f"insert into {name} (id) values (0)")
        rows = [(i, "x" * 190) for i in range(1, 22001)]
        with SendQueueLog(server.port) as log:
            sigint(0.3)
            interrupted(lambda: cursor.executemany(f"insert into {name} values (:i, :v)", rows))
        assert ids(cursor, name) == [0]
        assert log.drain_after_last_send() > 5
        conn.commit()
        assert ids(cursor, name) == [0]
    finally:
        conn.cursor().execute(f"drop table {name}")
        conn.close()


def test_a_second_ctrl_c_over_tls_gives_up_a_silent_server_and_drops_the_session(tls_server, tls_certs, sigint):
    """The server answers nothing after the logon (stallcall), not even the
    break: a second Ctrl-C ends the wait for the break's answer at once,
    and over TLS too the connection is then dropped, as over TCP, so the
    next statement fails at once with ORA-03113 (it waited a minute for
    that answer on the connection kept)."""
    conn = tcps_connect(tls_server, "stallcall-4", tls_certs)
    try:
        cursor = conn.cursor()
        sigint(0.1)
        sigint(0.3)
        interrupted(lambda: cursor.execute("select 1 from dual"))
        with pytest.raises(oracle.OperationalError, match="ORA-03113"):
            cursor.execute("select 2 from dual")
    finally:
        conn.close()


def test_ctrl_c_during_a_statements_lob_writes(server, sigint):
    """Each LOB write of the server takes 20 ms; the CLOB value takes about
    seventy.  The interrupt ends the writes at the next one: the insert
    never runs, and nothing of it is committed under autocommit."""
    conn = connect(server, "lobwait-20")
    try:
        cursor = conn.cursor()
        cursor.execute("create table ctrlc_lob (id number, c clob)")
        cursor.execute("insert into ctrlc_lob (id) values (0)")
        before = len(server.events())
        sigint(0.3)
        interrupted(lambda: cursor.execute("insert into ctrlc_lob values (:i, :c)", {"i": 1, "c": "y" * 2_000_000}))
        writes = [e for e in server.events()[before:] if e["event"] == "lob" and e.get("operation") == "0x40"]
        assert 0 < len(writes) < 60
        conn.rollback()
        assert ids(cursor, "ctrlc_lob") == [0]
    finally:
        conn.cursor().execute("drop table ctrlc_lob")
        conn.close()


def witness_rows(oracledb, server, name):
    """The table's ids as python-oracledb, another session, sees them: what
    the server has committed."""
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        cursor = other.cursor()
        cursor.execute(f"select id from {name} order by id")
        return [int(row[0]) for row in cursor.fetchall()]
    finally:
        other.close()


def breaks_heard(server, since):
    """Where the server heard each break since the event numbered `since`:
    "execution" while a statement ran (answered when it ends), None between
    calls."""
    return [e.get("during") for e in server.events()[since:] if e["event"] == "break"]


# The call a Ctrl-C interrupts while it reads the answer to an earlier
# call's break, on a connection whose autocommit is the second item: it
# inserts (or commits) row 1 into the table named.
SETTLING_CALLS = {
    "query": (lambda conn, cursor, name: cursor.execute("select 1 from dual"), True),
    "insert under autocommit": (lambda conn, cursor, name: cursor.execute(f"insert into {name} values (1)"), True),
    "commit": (lambda conn, cursor, name: conn.commit(), False),
}


@pytest.mark.parametrize("call", SETTLING_CALLS)
def test_ctrl_c_while_the_next_call_reads_an_earlier_breaks_answer(server, sigint, oracledb, call):
    """The first call's break reaches the server after its reply
    (latebreak), and the server answers it 1 s later (breakwait): the next
    call reads that answer first, and a Ctrl-C meanwhile is that call's
    own.  Nothing of the call has gone out then, and nothing of it ever
    does: the server never hears it, another session sees nothing
    committed, and a pending row stays pending for the program to commit or
    roll back."""
    run, autocommit = SETTLING_CALLS[call]
    name = "ctrlc_settle_" + call.split()[0]
    conn = connect(server, "latebreak.breakwait-1000", Autocommit=autocommit)
    try:
        cursor = conn.cursor()
        cursor.execute(f"create table {name} (id number)")
        if not autocommit:
            cursor.execute(f"insert into {name} values (1)")
        sigint(0.15)
        interrupted(lambda: cursor.execute("begin DBMS_SESSION.SLEEP(0.6); end;"))
        sigint(0.4)
        before = len(server.events())
        interrupted(lambda: run(conn, cursor, name))
        assert [e for e in server.events()[before:] if e["event"] in ("call", "piggyback")] == []
        assert witness_rows(oracledb, server, name) == []
        cursor.execute("select 2 from dual")
        assert cursor.fetchall() == [(2,)]
        assert ids(cursor, name) == ([] if autocommit else [1])
        conn.rollback()
        assert witness_rows(oracledb, server, name) == []
    finally:
        conn.cursor().execute(f"drop table {name}")
        conn.close()


def test_a_call_that_ended_before_the_server_heard_its_break(server, sigint, oracledb):
    """The break reaches the server only after the block's reply
    (latebreak): the block ran whole and, under autocommit, its row is
    committed; the program still gets KeyboardInterrupt (Ctrl-C came during
    the call) and cannot tell that call from one the break stopped.  The
    break's answer is read by the next call."""
    conn = connect(server, "latebreak")
    try:
        cursor = conn.cursor()
        cursor.execute("create table ctrlc_done (id number)")
        before = len(server.events())
        sigint(0.15)
        interrupted(lambda: cursor.execute("begin insert into ctrlc_done values (1); DBMS_SESSION.SLEEP(0.6); end;"))
        assert witness_rows(oracledb, server, "ctrlc_done") == [1]
        cursor.execute("select 2 from dual")
        assert cursor.fetchall() == [(2,)]
        # Answered as a break between calls, never heard during the block.
        assert breaks_heard(server, before) == [None]
    finally:
        conn.cursor().execute("drop table ctrlc_done")
        conn.close()


# A statement under autocommit that the server hears the break during: it
# ends in ORA-01013 and is undone, with what it had done before the break
# ({0}: the table).  The test server finishes a write it hears a break in
# before it answers, so the insert's rows are few enough for that answer to
# come well within the module's wait for it on a loaded machine (about a
# second here unloaded, still running when the break comes).
BROKEN_STATEMENTS = [
    pytest.param("begin insert into {0} values (1); DBMS_SESSION.SLEEP(3); end;", id="block-sleep"),
    pytest.param("begin insert into {0} values (1); "
                 "insert into {0} select level from dual connect by level <= 500000; end;", id="block-insert-select"),
]


@pytest.mark.parametrize("statement", BROKEN_STATEMENTS)
def test_a_statement_its_break_ended_leaves_nothing(server, sigint, oracledb, statement):
    """Ctrl-C while the server runs the statement: the break ends it with
    ORA-01013, the program gets KeyboardInterrupt, and nothing of the
    statement is committed, by it or by the commit of the next one."""
    conn = connect(server, "")
    try:
        cursor = conn.cursor()
        cursor.execute("create table ctrlc_undone (id number)")
        before = len(server.events())
        sigint(0.4)
        interrupted(lambda: cursor.execute(statement.format("ctrlc_undone")))
        assert "execution" in breaks_heard(server, before)
        cursor.execute("insert into ctrlc_undone values (2)")
        assert witness_rows(oracledb, server, "ctrlc_undone") == [2]
    finally:
        conn.cursor().execute("drop table ctrlc_undone")
        conn.close()


@pytest.mark.parametrize("words", ["intalgs-5", "intalgs-6", "intalgs-4", "encryption-required.encalgs-17.intalgs-5"])
def test_ctrl_c_under_sha2_integrity_keeps_the_session(server, sigint, words):
    """Both ends re-key their integrity streams after a break's reset; with
    the SHA-2 checksums the running stream blocks carry on through it, so
    the statement's own error and the calls after it read as before."""
    conn = connect(server, "ano.integrity-required." + words)
    try:
        cursor = conn.cursor()
        sigint(0.4)
        interrupted(lambda: cursor.execute("begin DBMS_SESSION.SLEEP(3); end;"))
        for value in (1, 2):
            cursor.execute(f"select {value} from dual")
            assert cursor.fetchall() == [(value,)]
    finally:
        conn.close()
    assert not any(e["event"] == "protection-error" for e in server.events())

"""The module under threads, in direct mode and through the (stand-in)
client library: the interpreter lock let go while a call waits on the
server (other threads run, a row lock held by another thread's transaction
is released by that thread), Ctrl-C during a call (in direct mode over TCP
and TLS: KeyboardInterrupt at once, the session stays usable; through a
client library: once the call is over), one connection shared by several
threads, and a pool whose server was restarted."""

import gc
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

USERS = [SCOTT]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=USERS) as started:
        yield started


@pytest.fixture(scope="module")
def tls_thread_server(tls_certs):
    with ServerProcess(timeout=1800, users=USERS, tls_cert=tls_certs.server_cert,
                       tls_key=tls_certs.server_key) as started:
        yield started


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.fixture
def resources():
    """The test ends with no thread and no descriptor more than it began with.
    Objects of earlier tests are collected first; one of theirs that closes
    while this test runs (a pooled session its pool let go) may leave the
    count lower, never higher."""
    gc.collect()
    threads, descriptors = threading.active_count(), open_descriptors()
    yield

    def settled():
        return threading.active_count() <= threads and open_descriptors() <= descriptors

    deadline = time.monotonic() + 30
    while not settled() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert threading.active_count() <= threads
    assert open_descriptors() <= descriptors


def connect(server, home="direct", **extra):
    return oracle.connect(**keys(server, home, **extra))


def tcps_keys(server, certs):
    """Direct mode over TLS to a server started with the session's
    certificates."""
    return {"Direct": True,
            "DSN": f"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=localhost)(PORT={server.port}))"
                   "(CONNECT_DATA=(SERVICE_NAME=test)))",
            "UserName": "scott", "Password": "tiger", "SSL CA Cert": certs.ca_cert}


class Ticker:
    """A thread that counts 10 ms ticks until stopped."""

    def __init__(self):
        self.ticks = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            self.ticks += 1
            time.sleep(0.01)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def test_other_threads_run_while_a_call_waits(server, home, resources):
    conn = connect(server, home)
    try:
        cursor = conn.cursor()
        with Ticker() as ticker:
            cursor.execute("begin DBMS_SESSION.SLEEP(1); end;")
        # Held through the wait, the lock let the ticker run a handful of
        # times at most; let go, about a hundred.
        assert ticker.ticks >= 50
        cursor.close()
    finally:
        conn.close()


def test_a_waiter_gets_the_row_once_the_holder_commits(server, home, resources):
    setup = connect(server, home)
    holder = connect(server, home)
    waiter = connect(server, home)
    try:
        cursor = setup.cursor()
        cursor.execute("create table thread_rows (id number, v number)")
        cursor.execute("insert into thread_rows values (1, 0)")
        holder.autocommit = False
        waiter.autocommit = False
        holding = holder.cursor()
        holding.execute("update thread_rows set v = v + 1 where id = 1")
        outcome = []

        def wait_for_the_row():
            try:
                waiting = waiter.cursor()
                waiting.execute("update thread_rows set v = v + 10 where id = 1")
                waiter.commit()
                outcome.append("updated")
            except Exception as error:  # noqa: BLE001 - reported by the test
                outcome.append(repr(error))

        thread = threading.Thread(target=wait_for_the_row)
        thread.start()
        # The waiter waits on the server within the server's 2-second lock
        # time-out; the holder commits well before it.
        time.sleep(0.3)
        holder.commit()
        thread.join(30)
        assert not thread.is_alive()
        assert outcome == ["updated"]
        cursor.execute("select v from thread_rows where id = 1")
        assert cursor.fetchall() == [(11,)]
        cursor.execute("drop table thread_rows")
    finally:
        for conn in (waiter, holder, setup):
            conn.close()


def interrupted_call(conn, seconds, at=1.0):
    """SIGINT at `at` seconds of a call that sleeps `seconds` on the
    server: the seconds until KeyboardInterrupt came; then the next call on
    the connection must work."""
    assert threading.current_thread() is threading.main_thread()
    # A test run started in the background inherits SIGINT ignored, and the
    # interpreter then installs no handler of its own: put Python's in place.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        cursor = conn.cursor()
        timer = threading.Timer(at, os.kill, (os.getpid(), signal.SIGINT))
        start = time.monotonic()
        timer.start()
        try:
            with pytest.raises(KeyboardInterrupt):
                cursor.execute(f"begin DBMS_SESSION.SLEEP({seconds}); end;")
                # Heard only once the call returned: raised at the next
                # bytecode, which this is.
                time.sleep(0)
        finally:
            timer.join()
        elapsed = time.monotonic() - start
        cursor.execute("select 1 from dual")
        assert cursor.fetchall() == [(1.0,)]
        cursor.close()
        return elapsed
    finally:
        signal.signal(signal.SIGINT, previous)


def test_ctrl_c_ends_a_long_call_and_the_session_stays(server, resources):
    conn = connect(server)
    try:
        assert interrupted_call(conn, 5) < 2.0
    finally:
        conn.close()


def test_ctrl_c_ends_a_long_call_over_tls_and_the_session_stays(tls_thread_server, tls_certs, resources):
    conn = oracle.connect(**tcps_keys(tls_thread_server, tls_certs))
    try:
        assert interrupted_call(conn, 5) < 2.0
    finally:
        conn.close()


def test_ctrl_c_in_a_client_library_call_comes_when_the_call_ends(server, resources):
    """The client library's call cannot be cut short from Python: it runs
    to its end with the lock let go, and the interrupt is raised then."""
    if not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    conn = connect(server, "client")
    try:
        assert interrupted_call(conn, 2, at=0.5) >= 1.9
    finally:
        conn.close()


# Every call goes through a relay thread of the calling process, which
# must run for the call to end: a call that kept the interpreter lock while
# it waits on the server never ends.  The calls run in a process of their
# own, bounded from outside; its output names the call that hung.
RELAYED_CALLS = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import oracle
    from relay import PacketRepeater

    host, port, home = sys.argv[2], int(sys.argv[3]), sys.argv[4]
    data = bytes(range(256)) * 160   # past a bind's longest: a temporary LOB written
    table = "relayed_" + home

    def connect(relay, **extra):
        return oracle.connect(Direct=home == "direct", DSN=f"127.0.0.1:{relay.port}/test",
                              UserName="scott", Password="tiger", **extra)

    def call(name):
        print(name, flush=True)

    setup = oracle.connect(Direct=True, DSN=f"{host}:{port}/test", UserName="scott", Password="tiger")
    setup.cursor().execute(f"create table {table} (id number, b blob)")
    setup.close()
    relay = PacketRepeater(host, port, function=0)   # repeats nothing
    call("connect"); conn = connect(relay, Autocommit=False)
    cursor = conn.cursor()
    call("insert with a LOB"); cursor.execute(f"insert into {table} values (:i, :b)", {"i": 1, "b": data})
    call("commit"); conn.commit()
    call("select of a LOB"); cursor.execute(f"select b from {table}"); assert bytes(cursor.fetchall()[0][0]) == data
    call("rollback"); conn.rollback()
    call("close"); conn.close()
    relay.close()
    oracle.connection_pool.enabled = True
    relay = PacketRepeater(host, port, function=0)
    call("pooled connect"); conn = connect(relay, PoolId=48001)
    call("pooled close"); conn.close()
    call("pooled connect again"); conn = connect(relay, PoolId=48001)
    conn.cursor().execute("select 1 from dual")
    conn.close()
    # The idle session is ended at exit, when the relay thread runs no more.
    relay.close()
    call("done")
""")


def test_calls_let_a_relay_thread_of_the_process_run(server, home):
    relay_folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server")
    child = subprocess.Popen([sys.executable, "-c", RELAYED_CALLS, relay_folder, server.host, str(server.port), home],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        out, _ = child.communicate()
    assert out.splitlines()[-1:] == ["done"], f"the last call started hung or failed:\n{out}"


# Calls after hand_over() go through relay threads of the calling process:
# callproc describing a procedure of a release 8.0.5 server (its own
# describe block), and plain statements on a cursor whose earlier
# statements bound and fetched a LONG in pieces (their calls, which keep the
# lock for the engine's call-backs, are relayed by a process of its own).
HANDED_OVER_CALLS = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import oracle
    from relay import HandedOverRelay

    host, port, home, case = sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
    table = f"handed_{home}_{case}"
    text = "x" * 70000   # past a bind's longest: bound in pieces

    def call(name):
        print(name, flush=True)

    setup = oracle.connect(Direct=True, DSN=f"{host}:{port}/test", UserName="scott", Password="tiger")
    setup.cursor().execute(f"create table {table} (id number, l long)")
    setup.cursor().execute("create or replace procedure handed_double(a in number, b out number) is "
                           "begin b := a * 2; end;")
    setup.close()
    relay = HandedOverRelay(host, port)
    service = "test.v805" if case == "805" else "test"
    conn = oracle.connect(Direct=home == "direct", DSN=f"127.0.0.1:{relay.port}/{service}",
                          UserName="scott", Password="tiger")
    cursor = conn.cursor()
    if case == "805":
        relay.hand_over()
        call("callproc"); assert list(cursor.callproc("handed_double", (21, None))) == [21, 42]
    else:
        cursor.execute(f"insert into {table} values (:i, :l)", {"i": 1, "l": text})
        cursor.execute(f"select l from {table}")
        assert cursor.fetchall() == [(text,)]
        relay.hand_over()
        call("query"); cursor.execute("select 2 from dual"); assert cursor.fetchall() == [(2,)]
        call("insert"); cursor.execute(f"insert into {table} values (:i, :l)", {"i": 2, "l": "short"})
        call("commit"); conn.commit()
    call("close"); conn.close()
    relay.close()
    call("done")
""")


@pytest.mark.parametrize("case", ["805", "long"])
def test_calls_after_pieces_and_on_805_let_a_relay_thread_run(server, home, case):
    relay_folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server")
    child = subprocess.Popen([sys.executable, "-c", HANDED_OVER_CALLS, relay_folder, server.host, str(server.port),
                              home, case], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = child.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        out, _ = child.communicate()
    assert out.splitlines()[-1:] == ["done"], f"the last call started hung or failed:\n{out}"


def test_one_connection_shared_by_threads(server, home, resources):
    """Calls from several threads on one connection and its cursors take
    turns: every call answers its own statement."""
    conn = connect(server, home)
    faults = []

    def worker(number):
        try:
            cursor = conn.cursor()
            for _ in range(20):
                cursor.execute(f"select {number} from dual")
                rows = cursor.fetchall()
                if rows != [(float(number),)]:
                    faults.append((number, rows))
            cursor.close()
        except Exception as error:  # noqa: BLE001 - reported by the test
            faults.append(repr(error))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    try:
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        assert not any(thread.is_alive() for thread in threads)
        assert faults == []
    finally:
        conn.close()


# ---- a pool across a server restart -----------------------------------------

POOL = oracle.connection_pool


def test_a_pool_heals_after_its_server_restarts():
    """The sessions a restart killed fail once and are never handed out
    again, validation off: the round after the one that met them runs.
    (The pool keeps its new idle sessions after the test: only the threads
    are counted.)"""
    threads_before = threading.active_count()
    first = ServerProcess(timeout=600, users=USERS).start()
    servers = [first]
    POOL.enabled = True
    pool_id = 47001
    POOL[pool_id].validate = False
    threads_count = 16
    barrier = threading.Barrier(threads_count + 1)
    outcomes = [[] for _ in range(4)]

    def one_call(server, round_number):
        try:
            conn = oracle.connect(**keys(server, "direct", PoolId=pool_id))
        except oracle.Error as error:
            outcomes[round_number].append(f"connect: {error}")
            return
        try:
            cursor = conn.cursor()
            cursor.execute("select 1 from dual")
            cursor.fetchall()
            outcomes[round_number].append("ok")
        except oracle.Error as error:
            outcomes[round_number].append(f"call: {error}")
        finally:
            try:
                conn.close()
            except oracle.Error:
                pass

    def worker():
        for round_number in range(4):
            barrier.wait(60)
            one_call(servers[-1], round_number)
            barrier.wait(60)

    threads = [threading.Thread(target=worker) for _ in range(threads_count)]
    try:
        for thread in threads:
            thread.start()
        for round_number in range(4):
            barrier.wait(60)
            barrier.wait(60)
            if round_number == 0:
                # Every thread's session is idle in the pool: the server goes
                # and a new one takes its port.
                first.stop()
                servers.append(ServerProcess(timeout=600, users=USERS, port=first.port).start())
        for thread in threads:
            thread.join(60)
        assert not any(thread.is_alive() for thread in threads)
        assert outcomes[0] == ["ok"] * threads_count
        # The round that met the dead sessions may fail; the next ones run.
        assert outcomes[2] == ["ok"] * threads_count
        assert outcomes[3] == ["ok"] * threads_count
    finally:
        barrier.abort()
        POOL.enabled = False
        for server in servers:
            server.stop()
    assert threading.active_count() <= threads_before

"""The module's `connection_pool` object and pooled connections against the
TNS test server, in direct mode and through the stand-in client library:
the settings and their errors, taking and handing back sessions, the pool
key made of the connect text and the settings, max_size, lifetime and
validate, switching pooling off and leaving the interpreter with sessions
out, and 16 threads sharing one pool.

The server's log tells the sessions apart: each TCP connection it accepts
is one session, with its logon, calls and end."""

import itertools
import os
import re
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
POOL = oracle.connection_pool

# Every test pools under pool ids of its own, so no test meets the idle
# sessions another one left behind.
_pool_ids = itertools.count(1000)


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=USERS) as started:
        yield started


@pytest.fixture
def pooling():
    """Pooling switched on for the test and off again after it."""
    POOL.enabled = True
    yield
    POOL.enabled = False


def new_pool_id():
    return next(_pool_ids)


class Sessions:
    """The server sessions begun since it was made, from the server's log."""

    def __init__(self, server):
        self.server = server
        self.before = {e["conn"] for e in server.events()}

    def _events(self):
        return [e for e in self.server.events() if e["conn"] not in self.before]

    def logons(self):
        return sorted({e["conn"] for e in self._events()
                       if e["event"] == "logon" and e.get("result") == "ok"}, key=int)

    def ended(self, wait_for=None, seconds=5, logoff=True):
        """Sessions that logged off (or, logoff False, whose connection the
        server closed); with wait_for, waits until those have."""
        def current():
            return {e["conn"] for e in self._events()
                    if (e["event"] == "call" and e.get("kind") == "logoff")
                    or (not logoff and e["event"] == "closed")}
        if wait_for:
            deadline = time.monotonic() + seconds
            while not set(wait_for) <= current() and time.monotonic() < deadline:
                time.sleep(0.01)
        return current()

    def calls(self, session, *kinds):
        return [e for e in self._events()
                if e["conn"] == session and e["event"] == "call" and e.get("kind") in kinds]


# ---- the settings ----------------------------------------------------------

def run_python(code, **env):
    environment = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120, env=environment)


def test_defaults_after_import():
    """In a fresh interpreter: off, and the default pool at its defaults."""
    result = run_python("""
        import oracle
        p = oracle.connection_pool
        print(p.enabled, p.id, p.min_size, p.max_size, p.lifetime, p.validate)
        print(repr(p))
    """)
    assert result.returncode == 0, result.stderr
    values, shown = result.stdout.splitlines()
    assert values == "False 0 0 100 0 False"
    assert re.fullmatch(r"<connection_pool object at 0x[0-9a-f]+; enabled=False, size = 0, "
                        r"max_connections = 100, lifetime = 0, validate = False>", shown)


def test_settings_per_pool_id():
    pool_id = new_pool_id()
    item = POOL[pool_id]
    assert type(item).__name__ == type(POOL).__name__ == "connection_pool"
    assert item.id == pool_id
    assert (item.min_size, item.max_size, item.lifetime, item.validate) == (0, 100, 0, False)
    item.min_size, item.max_size, item.lifetime, item.validate = 7, 3, 1500, True
    # Another object for the same id sees the same settings; other ids and
    # the default pool keep theirs.  min_size above max_size is accepted.
    again = POOL[pool_id]
    assert (again.min_size, again.max_size, again.lifetime, again.validate) == (7, 3, 1500, True)
    assert (POOL[pool_id + 1].min_size, POOL.min_size, POOL.max_size) == (0, 0, 100)
    assert re.fullmatch(r"<connection_pool object at 0x[0-9a-f]+; size = 7, max_connections = 3, "
                        r"lifetime = 1500>", repr(again))
    assert POOL[-5].id == -5
    # A settings object keeps the pooling object it came from alive.
    orphan = type(POOL)()[4]
    orphan.max_size = 9
    assert orphan.max_size == 9


@pytest.mark.parametrize("target", ["default pool", "pool settings"])
@pytest.mark.parametrize("name,value,error,message", [
    ("min_size", -1, oracle.OperationalError, "Invalid pool size: min_size = -1 (0 to 2147483647)"),
    ("max_size", -1, oracle.OperationalError, "Invalid value: max_size = -1 (0 to 2147483647)"),
    ("lifetime", -1, oracle.OperationalError, "Invalid connection lifetime: lifetime = -1 (0 to 2147483647)"),
    ("max_size", 2 ** 31, oracle.OperationalError, "Invalid value: max_size = 2147483648 (0 to 2147483647)"),
    ("lifetime", 2 ** 70, oracle.OperationalError,
     "Invalid connection lifetime: lifetime = 1180591620717411303424 (0 to 2147483647)"),
    ("min_size", 1.5, oracle.ProgrammingError, "invalid param type: min_size takes an int, not 1.5"),
    ("max_size", "5", oracle.ProgrammingError, "invalid param type: max_size takes an int, not '5'"),
    ("lifetime", True, oracle.ProgrammingError, "invalid param type: lifetime takes an int, not True"),
    ("min_size", None, oracle.ProgrammingError, "invalid param type: min_size takes an int, not None"),
    ("min_size", "x" * 100, oracle.ProgrammingError,
     "invalid param type: min_size takes an int, not '" + "x" * 36 + "..."),
    ("validate", 1, oracle.ProgrammingError, "invalid param type: validate takes True or False, not 1"),
    ("validate", "True", oracle.ProgrammingError, "invalid param type: validate takes True or False, not 'True'"),
])
def test_setting_errors_keep_the_old_value(target, name, value, error, message):
    """A refusal names the setting and the value given."""
    item = POOL if target == "default pool" else POOL[new_pool_id()]
    before = getattr(item, name)
    with pytest.raises(error) as raised:
        setattr(item, name, value)
    assert str(raised.value) == message
    assert getattr(item, name) == before
    with pytest.raises(oracle.ProgrammingError, match=f"^invalid param type: {name} cannot be deleted$"):
        delattr(item, name)


def test_switch_and_object_errors():
    with pytest.raises(oracle.ProgrammingError, match="^invalid param type: enabled takes True or False, not 1$"):
        POOL.enabled = 1
    assert POOL.enabled is False
    with pytest.raises(AttributeError):
        POOL.id = 3
    with pytest.raises(AttributeError):
        POOL[1].enabled
    with pytest.raises(IndexError):
        POOL[2 ** 40]
    # Iterating would walk every pool id there is.
    with pytest.raises(TypeError):
        list(POOL)
    with pytest.raises(TypeError):
        type(POOL[1])()
    with pytest.raises(oracle.ProgrammingError, match="incorrect number of arguments"):
        type(POOL)(1)


# ---- pooled connections ----------------------------------------------------

def test_a_closed_session_serves_the_next_connection(server, home, pooling):
    pool_id = new_pool_id()
    seen = Sessions(server)
    first = oracle.connect(**keys(server, home, PoolId=pool_id))
    assert (first.pooled, first.pool_id) == (False, pool_id)
    engine_id = first.id
    first.close()
    for _ in range(3):
        again = oracle.connect(**keys(server, home, PoolId=pool_id))
        assert again.pooled is True and again.id == engine_id
        again.commit()
        again.rollback()
        assert again.server_version.startswith("Oracle Database")
        again.close()
    assert len(seen.logons()) == 1
    assert seen.ended() == set()
    # Opted out: a session of its own, ended at close.  Another pool id: a
    # session of its own, kept by that pool.
    for extra, ends in (({"DisablePooling": True}, True), ({"PoolId": pool_id + 1}, False)):
        before = Sessions(server)
        conn = oracle.connect(**keys(server, home, **dict({"PoolId": pool_id}, **extra)))
        assert conn.pooled is False and conn.id != engine_id
        conn.close()
        (session,) = before.logons()
        assert before.ended(wait_for=[session] if ends else None) == ({session} if ends else set()), extra


def test_the_connect_text_and_the_settings_make_the_pool(server, home, pooling):
    """A session goes only to a connection whose connect text and settings
    equal those it was opened with; settings count from the next connect."""
    pool_id = new_pool_id()
    item = POOL[pool_id]
    base = oracle.connect(**keys(server, home, PoolId=pool_id))
    engine_id = base.id
    base.close()
    changes = [
        ("min_size", 1), ("max_size", 5), ("lifetime", 600000), ("validate", True),
    ]
    for name, value in changes:
        default = getattr(item, name)
        setattr(item, name, value)
        other = oracle.connect(**keys(server, home, PoolId=pool_id))
        assert other.pooled is False and other.id != engine_id, name
        other.close()
        setattr(item, name, default)
    other_text = oracle.connect(**keys(server, home, PoolId=pool_id, Autocommit=False))
    assert other_text.pooled is False
    other_text.close()
    back = oracle.connect(**keys(server, home, PoolId=pool_id))
    assert back.pooled is True and back.id == engine_id
    back.close()


def test_max_size_bounds_the_idle_sessions(server, home, pooling):
    pool_id = new_pool_id()
    POOL[pool_id].max_size = 2
    seen = Sessions(server)
    out = [oracle.connect(**keys(server, home, PoolId=pool_id)) for _ in range(3)]
    assert [c.pooled for c in out] == [False] * 3
    ids = [c.id for c in out]
    for conn in out:
        conn.close()
    sessions = seen.logons()
    assert len(sessions) == 3
    # The pool keeps two; the third hands back to a full pool and ends.
    assert seen.ended(wait_for=[sessions[2]]) == {sessions[2]}
    again = [oracle.connect(**keys(server, home, PoolId=pool_id)) for _ in range(3)]
    assert [c.pooled for c in again] == [True, True, False]
    assert {c.id for c in again[:2]} == set(ids[:2])
    for conn in again:
        conn.close()
    assert len(seen.logons()) == 4


def test_lifetime_ends_old_sessions(server, home, pooling):
    """lifetime counts milliseconds from the logon: a session past it ends
    when it is handed back, and an idle one past it is not handed out."""
    pool_id = new_pool_id()
    POOL[pool_id].lifetime = 400
    seen = Sessions(server)
    conn = oracle.connect(**keys(server, home, PoolId=pool_id))
    conn.close()
    young = oracle.connect(**keys(server, home, PoolId=pool_id))
    assert young.pooled is True
    time.sleep(0.5)
    young.close()
    (first,) = seen.logons()
    assert seen.ended(wait_for=[first]) == {first}

    conn = oracle.connect(**keys(server, home, PoolId=pool_id))
    conn.close()
    time.sleep(0.5)
    late = oracle.connect(**keys(server, home, PoolId=pool_id))
    assert late.pooled is False
    late.close()
    sessions = seen.logons()
    assert len(sessions) == 3
    assert seen.ended(wait_for=sessions[:2]) >= set(sessions[:2])


@pytest.fixture(scope="module")
def forgetful_server():
    """A server that ends a session silent for a second."""
    with ServerProcess(timeout=1800, users=USERS, read_timeout=1) as started:
        yield started


def test_validate_checks_idle_sessions(forgetful_server, home, pooling):
    server = forgetful_server
    for validate in (False, True):
        pool_id = new_pool_id()
        POOL[pool_id].validate = validate
        seen = Sessions(server)
        conn = oracle.connect(**keys(server, home, PoolId=pool_id))
        engine_id = conn.id
        conn.close()
        again = oracle.connect(**keys(server, home, PoolId=pool_id))
        assert again.pooled is True and again.id == engine_id
        again.close()
        (session,) = seen.logons()
        # The check is a ping, or a commit where the server is too old to
        # ping; nothing else here sends a commit (none is pending).
        assert len(seen.calls(session, "ping", "commit")) == int(validate), validate
        # The server ends the idle session; only a checking pool notices
        # before handing it out.
        assert seen.ended(wait_for=[session], seconds=10, logoff=False) == {session}
        late = oracle.connect(**keys(server, home, PoolId=pool_id))
        if validate:
            assert late.pooled is False and late.id != engine_id
            assert len(seen.logons()) == 2
        else:
            assert late.pooled is True and late.id == engine_id
        late.close()


def test_failed_connects_in_a_pool(server, home, pooling):
    """A pooled connect that fails is the engine's error, and the pool goes
    on serving; many failures leave no session or reference behind."""
    pool_id = new_pool_id()
    probes = [oracle.connect, oracle.OperationalError]
    counts = [sys.getrefcount(p) for p in probes]
    for _ in range(20):
        with pytest.raises(oracle.OperationalError) as caught:
            oracle.connect(**keys(server, home, PoolId=pool_id, Password="wrong"))
        assert caught.value.error_code == "1017"
    assert [sys.getrefcount(p) for p in probes] == counts
    conn = oracle.connect(**keys(server, home, PoolId=pool_id))
    engine_id = conn.id
    conn.close()
    conn = oracle.connect(**keys(server, home, PoolId=pool_id))
    assert conn.pooled is True and conn.id == engine_id
    conn.close()


def test_switching_pooling_off_with_connections_out(server, home):
    pool_id = new_pool_id()
    POOL.enabled = True
    try:
        seen = Sessions(server)
        out = oracle.connect(**keys(server, home, PoolId=pool_id))
        idle = oracle.connect(**keys(server, home, PoolId=pool_id))
        idle.close()
    finally:
        POOL.enabled = False
    # New connections are not pooled; the one out still goes back to its pool.
    plain = oracle.connect(**keys(server, home, PoolId=pool_id))
    assert plain.pooled is False
    plain.close()
    out.close()
    sessions = seen.logons()
    assert len(sessions) == 3
    assert seen.ended(wait_for=[sessions[2]]) == {sessions[2]}
    POOL.enabled = True
    try:
        back = [oracle.connect(**keys(server, home, PoolId=pool_id)) for _ in range(2)]
        assert [c.pooled for c in back] == [True, True]
        for conn in back:
            conn.close()
    finally:
        POOL.enabled = False


def test_leaving_the_interpreter_with_sessions_out_and_idle(server, home):
    """At exit the idle sessions log off, and so does the one still out when
    the interpreter drops it; nothing crashes."""
    seen = Sessions(server)
    result = run_python(f"""
        import oracle
        oracle.connection_pool.enabled = True
        keys = {keys(server, home, PoolId=new_pool_id())!r}
        out = oracle.connect(**keys)
        idle = [oracle.connect(**keys) for _ in range(2)]
        for conn in idle:
            conn.close()
        kept_in_a_cycle = [oracle.connect(**keys)]
        kept_in_a_cycle.append(kept_in_a_cycle)
        print("ok")
    """)
    assert result.returncode == 0 and result.stdout == "ok\n", result.stderr
    # The connection kept in a cycle took one of the idle sessions.
    sessions = seen.logons()
    assert len(sessions) == 3
    assert seen.ended(wait_for=sessions) == set(sessions)


# ---- threads ---------------------------------------------------------------

@pytest.mark.parametrize("max_size", [100, 4])
def test_sixteen_threads_share_one_pool(server, home, pooling, max_size):
    """No session is ever held by two connections at once; with room for
    every thread's session no thread logs on twice."""
    pool_id = new_pool_id()
    POOL[pool_id].max_size = max_size
    seen = Sessions(server)
    lock = threading.Lock()
    held = set()
    faults = []
    counts = {"pooled": 0, "opened": 0}
    start = threading.Barrier(16)

    def worker():
        try:
            start.wait()
            for _ in range(15):
                conn = oracle.connect(**keys(server, home, PoolId=pool_id))
                with lock:
                    if conn.id in held:
                        faults.append(f"session {conn.id} handed out twice")
                    held.add(conn.id)
                    counts["pooled" if conn.pooled else "opened"] += 1
                conn.commit()
                time.sleep(0.001)
                with lock:
                    held.discard(conn.id)
                conn.close()
        except Exception as error:  # noqa: BLE001 - reported by the test
            faults.append(repr(error))

    threads = [threading.Thread(target=worker) for _ in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert not any(t.is_alive() for t in threads)
    assert faults == []
    assert counts["pooled"] + counts["opened"] == 16 * 15
    assert counts["opened"] == len(seen.logons())
    if max_size >= 16:
        assert counts["opened"] <= 16
    # Handing back to a full pool ended the surplus: at most max_size idle.
    deadline = time.monotonic() + 30
    while len(seen.logons()) - len(seen.ended()) > max_size and time.monotonic() < deadline:
        time.sleep(0.01)
    assert len(seen.logons()) - len(seen.ended()) <= max_size

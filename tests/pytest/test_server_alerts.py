"""DBMS_ALERT and DBMS_PIPE on the test server: first through the SQL
engine's sessions directly (delivery at commit, time-outs, waits that
block only their own session and end on a cancel, registrations that die
with their session, pipe items and the packages' errors), then through
python-oracledb (thin mode, written apart from this project) on two
connections.  Expected statuses, item codes and error numbers are the
packages' documented ones."""

import datetime
import decimal
import os
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import alerts   # noqa: E402
from tnsserver import session as _session   # noqa: E402,F401  (registers the hooks)
from tnsserver.sqlengine import OraError   # noqa: E402

WAITONE = "begin dbms_alert.waitone(:N, :M, :S, :T); end;"
WAITANY = "begin dbms_alert.waitany(:N, :M, :S, :T); end;"


@pytest.fixture
def two(db):
    a, b = db.session(), db.session()
    yield a, b
    a.close()
    b.close()


def register(s, name):
    s.execute("begin dbms_alert.register(:N); end;", {"N": name})


def signal(s, name, message):
    s.execute("begin dbms_alert.signal(:N, :M); end;", {"N": name, "M": message})


def waitone(s, name, seconds=0):
    out = s.execute(WAITONE, {"N": name, "M": None, "S": None, "T": seconds}).out_binds
    return out["S"], out["M"]


def waitany(s, seconds=0):
    out = s.execute(WAITANY, {"N": None, "M": None, "S": None, "T": seconds}).out_binds
    return out["S"], out["N"], out["M"]


def in_thread(action):
    """Runs action in a thread; answers (thread, [result or exception])."""
    box = []

    def run():
        try:
            box.append(action())
        except Exception as exc:   # noqa: BLE001 - handed to the test
            box.append(exc)
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, box


# ---- alerts through the engine ---------------------------------------------

@pytest.mark.parametrize("steps, seen", [
    (["signal"], (1, None)),
    (["signal", "commit"], (0, "hello")),
    (["signal", "rollback"], (1, None)),
    (["signal", "rollback", "commit"], (1, None)),
    # Not queued: the second message replaces the first.
    (["signal", "signal2", "commit"], (0, "again")),
    (["remove", "signal", "commit"], (1, None)),
    (["removeall", "signal", "commit"], (1, None)),
])
def test_an_alert_arrives_only_once_committed(two, steps, seen):
    a, b = two
    register(a, "ev")
    for step in steps:
        if step == "signal":
            signal(b, "ev", "hello")
        elif step == "signal2":
            signal(b, "EV", "again")
        elif step == "commit":
            b.commit()
        elif step == "rollback":
            b.rollback()
        elif step == "remove":
            a.execute("begin dbms_alert.remove('Ev'); end;")
        elif step == "removeall":
            a.execute("begin dbms_alert.removeall; end;")
    assert waitone(a, "ev") == seen
    # Delivered once.
    assert waitone(a, "ev") == (1, None)


def test_waitany_names_the_alert_and_counts_only_registered_ones(two):
    a, b = two
    register(a, "one")
    register(a, "two")
    signal(b, "three", "nobody listens")
    signal(b, "two", "second")
    b.commit()
    assert waitany(a) == (0, "TWO", "second")
    assert waitany(a) == (1, None, None)


def test_waitany_without_registrations_is_refused(two):
    a, _ = two
    with pytest.raises(OraError) as raised:
        waitany(a)
    assert raised.value.code == 20000 and "ORU-10024" in str(raised.value)


@pytest.mark.parametrize("name", [None, "x" * 31, "\u00e9" * 16])
def test_alert_names_are_checked(two, name):
    a, _ = two
    with pytest.raises(OraError) as raised:
        register(a, name)
    assert raised.value.code == 20000


def test_a_name_with_quotes_is_only_a_name(two):
    a, b = two
    name = "it's'); commit; --"
    register(a, name)
    signal(b, name, "quoted")
    b.commit()
    assert waitone(a, name) == (0, "quoted")


def test_a_wait_blocks_only_its_own_session_and_wakes_at_commit(two, db):
    a, b = two
    register(a, "ev")
    started = time.monotonic()
    thread, box = in_thread(lambda: waitone(a, "ev", 10))
    time.sleep(0.2)
    # Another session works meanwhile.
    c = db.session()
    try:
        assert c.execute("select 1 from dual").rows == [(1,)]
    finally:
        c.close()
    signal(b, "ev", "woken")
    b.commit()
    thread.join(30)
    assert box == [(0, "woken")]
    assert time.monotonic() - started < 5


def test_a_wait_times_out_with_status_one(two):
    a, _ = two
    register(a, "ev")
    started = time.monotonic()
    assert waitone(a, "ev", 1) == (1, None)
    assert 0.9 <= time.monotonic() - started < 3


def test_a_cancel_ends_the_wait(two):
    a, _ = two
    register(a, "ev")
    thread, box = in_thread(lambda: waitone(a, "ev", 60))
    time.sleep(0.2)
    a.cancel()
    thread.join(30)
    assert not thread.is_alive()
    assert isinstance(box[0], OraError) and box[0].code == 1013


def test_a_closed_session_leaves_its_registrations_and_signals(db):
    a, b = db.session(), db.session()
    register(a, "ev")
    signal(a, "ev", "never committed")
    hub = alerts.hub_of(db)
    assert a in hub.registered
    a.close()
    assert a not in hub.registered
    # Signalling it now reaches nobody and harms nothing.
    signal(b, "ev", "late")
    b.commit()
    b.close()


# ---- pipes through the engine ----------------------------------------------

def next_item(s):
    out = s.execute("begin :T := dbms_pipe.next_item_type; if :T > 0 then dbms_pipe.unpack_message(:V); "
                    "end if; end;", {"T": None, "V": None}).out_binds
    return out["T"], out.get("V")


def test_pipe_items_come_back_in_order_with_their_types(two):
    a, b = two
    out = b.execute("begin dbms_pipe.pack_message('text'); dbms_pipe.pack_message(12.5); "
                    "dbms_pipe.pack_message(to_date('2024-02-29 13:45:10', 'YYYY-MM-DD HH24:MI:SS')); "
                    "dbms_pipe.pack_message(hextoraw('0aff')); :R := dbms_pipe.send_message('p'); end;",
                    {"R": None}).out_binds
    assert out == {"R": 0}
    assert a.execute("begin :S := dbms_pipe.receive_message('p', 0); end;", {"S": None}).out_binds == {"S": 0}
    assert [next_item(a) for _ in range(5)] == [
        (9, "text"), (6, decimal.Decimal("12.5")), (12, datetime.datetime(2024, 2, 29, 13, 45, 10)),
        (23, b"\x0a\xff"), (0, None)]
    with pytest.raises(OraError) as raised:
        a.execute("begin dbms_pipe.unpack_message(:V); end;", {"V": None})
    assert raised.value.code == 6556
    # The implicit pipe went with its last message.
    assert a.execute("begin :S := dbms_pipe.receive_message('p', 0); end;", {"S": None}).out_binds == {"S": 1}


def test_a_pipe_receive_waits_for_the_send(two):
    a, b = two
    thread, box = in_thread(lambda: a.execute(
        "begin :S := dbms_pipe.receive_message(:P, 10); end;", {"S": None, "P": "later"}).out_binds)
    time.sleep(0.2)
    b.execute("declare r number; begin dbms_pipe.pack_message('now'); r := dbms_pipe.send_message(:P); end;",
              {"P": "later"})
    thread.join(30)
    assert box == [{"S": 0}]
    assert next_item(a) == (9, "now")


@pytest.mark.parametrize("sql, code, text", [
    ("begin :R := dbms_pipe.purge('p'); end;", 6550, "PLS-00222"),
    ("begin dbms_pipe.send_message('p'); end;", 6550, "PLS-00221"),
    ("begin :R := dbms_pipe.send_message(null); end;", 23321, "Pipename may not be null"),
    ("begin :R := dbms_pipe.receive_message('p', 'x', 1); end;", 6550, "PLS-00306"),
])
def test_pipe_calls_that_do_not_fit_are_refused(two, sql, code, text):
    a, _ = two
    with pytest.raises(OraError) as raised:
        a.execute(sql, {"R": None} if ":R" in sql else {})
    assert raised.value.code == code and text in str(raised.value)


def test_private_pipes_refuse_other_users_and_purge_empties(db):
    owner, stranger = db.session("SCOTT"), db.session("OTHER")
    try:
        assert owner.execute("begin :R := dbms_pipe.create_pipe('mine'); end;", {"R": None}).out_binds == {"R": 0}
        with pytest.raises(OraError) as raised:
            stranger.execute("begin :R := dbms_pipe.send_message('mine'); end;", {"R": None})
        assert raised.value.code == 23322
        owner.execute("declare r number; begin dbms_pipe.pack_message(1); r := dbms_pipe.send_message('mine'); "
                      "dbms_pipe.purge('mine'); end;")
        assert owner.execute("begin :S := dbms_pipe.receive_message('mine', 0); end;",
                             {"S": None}).out_binds == {"S": 1}
        assert owner.execute("begin :R := dbms_pipe.remove_pipe('mine'); end;", {"R": None}).out_binds == {"R": 0}
        # Gone: anyone may use the name again.
        assert stranger.execute("begin :R := dbms_pipe.send_message('mine'); end;",
                                {"R": None}).out_binds == {"R": 0}
    finally:
        owner.close()
        stranger.close()


def test_the_send_buffer_holds_4096_bytes(two):
    a, _ = two
    a.execute("begin dbms_pipe.pack_message(:V); end;", {"V": "x" * 4000})
    with pytest.raises(OraError) as raised:
        a.execute("begin dbms_pipe.pack_message(:V); end;", {"V": "y" * 200})
    assert raised.value.code == 6558


def test_unique_session_names(two):
    a, b = two
    sql = "begin :R := dbms_pipe.unique_session_name; end;"
    first, again = (a.execute(sql, {"R": None}).out_binds["R"] for _ in range(2))
    other = b.execute(sql, {"R": None}).out_binds["R"]
    assert first == again and first != other and first.startswith("ORA$PIPE$")


# ---- python-oracledb on two connections -----------------------------------

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture(scope="module")
def alert_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as server:
        yield server


@pytest.fixture
def pair(oracledb, alert_server):
    dsn = f"{alert_server.host}:{alert_server.port}/test"
    first = oracledb.connect(user="scott", password="tiger", dsn=dsn)
    second = oracledb.connect(user="scott", password="tiger", dsn=dsn)
    yield first, second
    first.close()
    second.close()


def client_waitone(cursor, name, seconds):
    message, status = cursor.var(str), cursor.var(int)
    cursor.callproc("dbms_alert.waitone", [name, message, status, seconds])
    return status.getvalue(), message.getvalue()


def test_client_signal_and_commit_wake_the_waiting_connection(pair):
    waiter, sender = pair
    wc = waiter.cursor()
    wc.callproc("dbms_alert.register", ["client_ev"])
    thread, box = in_thread(lambda: client_waitone(wc, "client_ev", 10))
    time.sleep(0.3)
    sc = sender.cursor()
    sc.callproc("dbms_alert.signal", ["client_ev", "from the client"])
    # The sending connection is not blocked by the wait; nothing arrives
    # before the commit.
    assert thread.is_alive()
    sender.commit()
    thread.join(30)
    assert box == [(0, "from the client")]
    started = time.monotonic()
    assert client_waitone(wc, "client_ev", 1) == (1, None)
    assert time.monotonic() - started >= 0.9


def test_client_cancel_ends_a_wait_and_the_connection_goes_on(oracledb, pair):
    waiter, _ = pair
    wc = waiter.cursor()
    wc.callproc("dbms_alert.register", ["client_cancel"])
    thread, box = in_thread(lambda: client_waitone(wc, "client_cancel", 60))
    time.sleep(0.3)
    waiter.cancel()
    thread.join(30)
    assert not thread.is_alive()
    assert isinstance(box[0], oracledb.DatabaseError)
    assert box[0].args[0].full_code == "ORA-01013"
    assert wc.execute("select 7 from dual").fetchall() == [(7,)]


def test_client_pipes_carry_items_between_connections(oracledb, pair):
    receiver, sender = pair
    sc, rc = sender.cursor(), receiver.cursor()
    for item in ("text item", 42, datetime.datetime(2024, 2, 29, 13, 45, 10)):
        sc.callproc("dbms_pipe.pack_message", [item])
    assert sc.callfunc("dbms_pipe.send_message", int, ["client pipe"]) == 0
    assert rc.callfunc("dbms_pipe.receive_message", int, ["client pipe", 5]) == 0
    seen = []
    for kind, value_type in ((9, str), (6, int), (12, oracledb.DB_TYPE_DATE)):
        assert rc.callfunc("dbms_pipe.next_item_type", int) == kind
        value = rc.var(value_type)
        rc.callproc("dbms_pipe.unpack_message", [value])
        seen.append(value.getvalue())
    assert seen == ["text item", 42, datetime.datetime(2024, 2, 29, 13, 45, 10)]
    assert rc.callfunc("dbms_pipe.next_item_type", int) == 0
    started = time.monotonic()
    assert rc.callfunc("dbms_pipe.receive_message", int, ["client pipe", 1]) == 1
    assert time.monotonic() - started >= 0.9


def test_client_unpacks_numbers_with_every_digit_and_the_items_after_a_raw(oracledb, pair):
    # The reference for the alerter's pipe items: a NUMBER keeps every digit,
    # a RAW item is readable and the items after it follow.
    receiver, sender = pair
    sc, rc = sender.cursor(), receiver.cursor()
    sc.execute("begin dbms_pipe.pack_message(12345678901234567890); "
               "dbms_pipe.pack_message(0.1234567890123456789); dbms_pipe.pack_message(100000000000000000000); "
               "dbms_pipe.pack_message(hextoraw('0102')); dbms_pipe.pack_message('after'); "
               ":r := dbms_pipe.send_message('client digits'); end;", r=sc.var(int))
    assert rc.callfunc("dbms_pipe.receive_message", int, ["client digits", 5]) == 0
    seen = []
    for kind, value_type in ((6, decimal.Decimal), (6, decimal.Decimal), (6, decimal.Decimal), (23, bytes),
                             (9, str)):
        assert rc.callfunc("dbms_pipe.next_item_type", int) == kind
        value = rc.var(value_type)
        rc.callproc("dbms_pipe.unpack_message", [value])
        seen.append(value.getvalue())
    assert [str(v) for v in seen[:3]] == ["12345678901234567890", "0.1234567890123456789", "100000000000000000000"]
    assert seen[3:] == [b"\x01\x02", "after"]
    assert rc.callfunc("dbms_pipe.next_item_type", int) == 0

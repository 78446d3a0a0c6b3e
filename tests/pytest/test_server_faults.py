"""The module against servers that fail (tests/server/tnsserver/faults.py),
in direct mode and through the stand-in client library: a failure of the
network or of the protocol reaches Python with its network code, never
with the code 1 of a server's unique-constraint error, and an opening that
stops anywhere ends with the connect time-out."""

import os
import socket
import time

import pytest

import oracle
from python_homes import SCOTT, keys


def closed_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def connect_error(params):
    """The error_code of the connect's failure and the seconds it took."""
    start = time.monotonic()
    with pytest.raises(oracle.DatabaseError) as caught:
        oracle.connect(**params)
    return getattr(caught.value, "error_code", None), time.monotonic() - start


def test_network_failures_carry_network_codes(start_server, home, tls_certs):
    silent = start_server("stall-accept", users=[SCOTT])
    silent_tls = start_server("stall-tls", tls_cert=tls_certs.server_cert, tls_key=tls_certs.server_key)
    # The version call answered twice: the copy waits on the socket when the
    # session setup's request is due.
    twice = start_server("twice-59", users=[SCOTT])
    # The reply to the session set-up block, twice: the session information
    # read next finds the copy, and connect() fails rather than handing out
    # a connection whose first call finds the stream out of step.
    twice_session = start_server("twice-94", users=[SCOTT])
    timeout = {"Connection Timeout": 1}
    tcps = {"DSN": f"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=localhost)(PORT={silent_tls.port}))"
                   "(CONNECT_DATA=(SERVICE_NAME=test)))",
            "SSL CA Cert": tls_certs.ca_cert}
    cases = [
        ("refused", keys(silent, home, DSN=f"127.0.0.1:{closed_port()}/test"), "12541"),
        ("unknown host", keys(silent, home, DSN="no-such-host.invalid:1521/test"), "12545"),
        ("reply twice", keys(twice, home), "3106"),
        ("session information reply twice", keys(twice_session, home), "3106"),
    ]
    # The connect time-out is a key of direct mode (the client library
    # takes its own from the connect descriptor).
    if home == "direct":
        cases += [("no ACCEPT", keys(silent, home, **timeout), "12170"),
                  ("no TLS handshake", keys(silent_tls, home, **timeout, **tcps), "12170")]
    for name, params, expected in cases:
        code, seconds = connect_error(params)
        assert code == expected, name
        assert seconds < 5, name
    if home == "direct":
        assert silent.wait_for(lambda e: e.get("event") == "stall" and e.get("step") == "accept")
    assert twice.wait_for(lambda e: e.get("event") == "twice" and e.get("code") == "59")
    assert twice_session.wait_for(lambda e: e.get("event") == "twice" and e.get("code") == "94")


def executions_while_connecting(server):
    """How many calls 94 a direct-mode connect makes before the caller's
    first (the session setup's), counted on a connection of its own."""
    conn = oracle.connect(Direct=True, DSN=f"{server.host}:{server.port}/test", UserName="scott", Password="tiger")
    number = max(int(e["conn"]) for e in server.events())
    conn.close()
    return sum(1 for e in server.events()
               if e["conn"] == str(number) and e["event"] == "call" and e.get("code") == "94")


def assert_query_breaks_the_protocol(dsn, sql):
    """Runs sql over a new direct-mode connection to dsn: ORA-03106 (the
    reply no longer fits its call), and the connection is left closed."""
    conn = oracle.connect(Direct=True, DSN=dsn, UserName="scott", Password="tiger")
    try:
        with pytest.raises(oracle.DatabaseError) as caught:
            cursor = conn.cursor()
            cursor.execute(sql)
            cursor.fetchall()
        assert caught.value.error_code == "3106"
    finally:
        try:
            conn.close()
        except oracle.DatabaseError:
            pass


def test_a_late_copy_of_an_execute_reply_is_never_a_fetchs_answer(start_server):
    """A copy of the reply to the caller's query that arrives after the
    fetch request went out is read as the fetch's answer: its describe
    information gives it away, and the fetch fails with ORA-03106 instead of
    returning no rows as success."""
    server = start_server(users=[SCOTT])
    dsn = f"{server.host}:{server.port}/test"
    setup = oracle.connect(Direct=True, DSN=dsn, UserName="scott", Password="tiger")
    setup.cursor().execute("create table late_copy (k number)")
    setup.cursor().execute("insert into late_copy values (1)")
    setup.close()
    first = executions_while_connecting(server) + 1
    words = f"twice-94.twiceat-{first}.twicelate"
    assert_query_breaks_the_protocol(f"{dsn}.{words}", "select k from late_copy")
    assert server.wait_for(lambda e: e.get("event") == "twicelate" and e.get("code") == "94")


def test_damaged_replies_give_protocol_codes(start_server):
    """Encryption without integrity: a byte the network changes garbles its
    packet's plaintext.  Whichever reply is hit (negotiation, logon, the
    session setup, a query), the failure is a protocol or end-of-file code,
    never the 1 of a server's unique-constraint error."""
    server = start_server(users=[SCOTT])
    seen = set()
    for packet in range(1, 11):
        words = f"encryption-required.integrity-rejected.tamper-{packet}"
        with pytest.raises(oracle.DatabaseError) as caught:
            conn = oracle.connect(Direct=True, DSN=f"{server.host}:{server.port}/test.{words}", UserName="scott",
                                  Password="tiger")
            try:
                cursor = conn.cursor()
                cursor.execute("select 'abc', 12345 from dual")
                cursor.fetchall()
            finally:
                try:
                    conn.close()
                except oracle.DatabaseError:
                    pass
        seen.add(caught.value.error_code)
        assert caught.value.error_code in ("3106", "3113"), packet
    assert "3106" in seen


# (scenario words past twice-C, which call C): the first DATA packet of a
# reply repeated right behind itself, in replies of one packet and of
# several (a smaller SDU), to the caller's first and second fetch.
FIRST_PACKET_TWICE = [
    ("twice-5.twiceat-1.twicefirst", "first fetch"),
    ("twice-5.twiceat-1.twicefirst.sdu-2048", "first fetch, several packets"),
    ("twice-5.twiceat-2.twicefirst.sdu-2048", "second fetch, several packets"),
]


@pytest.mark.parametrize("words,label", FIRST_PACKET_TWICE, ids=[c[1] for c in FIRST_PACKET_TWICE])
def test_a_repeated_first_reply_packet_breaks_the_call(start_server, words, label):
    """The reply's bytes no longer fit its messages: the call fails with
    ORA-03106 and no row comes out wrong or missing."""
    server = start_server(users=[SCOTT])
    dsn = f"{server.host}:{server.port}/test"
    setup = oracle.connect(Direct=True, DSN=dsn, UserName="scott", Password="tiger")
    cursor = setup.cursor()
    cursor.execute("create table first_twice (k number, s varchar2(200))")
    for k in range(200):
        cursor.execute("insert into first_twice values (:k, :s)", {"k": k, "s": "x" * 150})
    setup.close()
    assert_query_breaks_the_protocol(f"{dsn}.{words}", "select k, s from first_twice order by k")
    assert server.wait_for(lambda e: e.get("event") == "twicefirst" and e.get("code") == "5")


# (scenario words, what the error text holds): values of the opening that
# no client may use, from the network services exchange and the logon.
OPENING_FAULTS = [
    ("ano.dhfault-zero", "NET: Bad parameters from server"),
    ("ano.dhfault-wide", "NET: Bad parameters from server"),
    ("encryption-required.encalgs-17.dhfault-tiny",
     "NET: Length from Encryption key is invalid.\r\nKeysize for TNetAesCipher must be 16-32 bytes"),
    ("vgen-100000000", "NET: Key derivation iteration count out of range"),
    ("sder-100000000", "NET: Key derivation iteration count out of range"),
    # The first logon reply again, read as the answer of the second round.
    ("twice-118.twicelate", "ORA-03106"),
    # The reply to the first block of the session set-up after the logon
    # again, read as the answer of the next block (whose binds differ).
    ("twice-94.twicelate", "ORA-03106"),
    # A generator of 0 or 1 (refused before the client makes its key), an
    # initialisation vector the key streams cannot take, an encryption id
    # without its byte: each says what failed.
    ("ano.dhfault-gen0", "NET: Bad parameters from server: the key exchange generator is 0 or 1"),
    ("encryption-required.encalgs-17.dhfault-gen1",
     "NET: Bad parameters from server: the key exchange generator is 0 or 1"),
    ("encryption-required.encalgs-17.dhfault-ivshort", "NET: the server's initialisation vector is not 16 bytes long"),
    ("integrity-required.dhfault-ivshort", "NET: the server's initialisation vector is not 16 bytes long"),
    ("encryption-required.encalgs-17.dhfault-encidempty", "NET: Net error -6312: a sub-packet is longer than its "
     "type allows, or a numeric one is empty"),
]


@pytest.fixture(scope="module")
def opening_server():
    from harness import ServerProcess
    with ServerProcess(timeout=600, users=[SCOTT]) as server:
        yield server


@pytest.mark.parametrize("words,text", OPENING_FAULTS, ids=[c[0] for c in OPENING_FAULTS])
def test_peer_faults_of_the_opening_are_protocol_errors(opening_server, home, words, text):
    """A key exchange group, public value or logon count that no client
    may use, and a logon reply out of step, fail connect() with ORA-03106
    and their own text, never with the code 1 of a server's
    unique-constraint error nor the 28041 of a server that withheld the
    proof of the password verifier."""
    server = opening_server
    with pytest.raises(oracle.DatabaseError) as caught:
        oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/test.{words}")).close()
    assert caught.value.error_code == "3106", str(caught.value)
    assert text in str(caught.value)


def test_a_lob_write_whose_packet_comes_twice_is_refused(start_server, home):
    # The first packet of a LOB write sent twice on the way: the server
    # reads the copy as data of the write, so it refuses the stream rather
    # than store what the client did not write.  Without the copy the same
    # relay passes the write whole.
    import random
    import subprocess
    import sys

    server = start_server("sdu-2048", users=[SCOTT])
    setup = oracle.connect(**keys(server, "direct"))
    setup.cursor().execute("create table lob_twice (id number, b blob)")
    setup.close()
    data = random.Random(61).randbytes(40000)   # past a bind's longest, so a LOB write
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server", "relay.py")

    def write(key, function):
        """The relay's count of packets sent twice."""
        relay = subprocess.Popen([sys.executable, script, server.host, str(server.port), str(function)],
                                 stdout=subprocess.PIPE, text=True)
        try:
            port = int(relay.stdout.readline())
            c = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{port}/test"))
            try:
                c.cursor().execute("insert into lob_twice values (:i, :b)", {"i": key, "b": data})
                c.commit()
            finally:
                try:
                    c.close()
                except oracle.DatabaseError:
                    pass
        finally:
            try:
                out, _ = relay.communicate(timeout=10)
            finally:
                relay.kill()
                relay.wait()
        return int(out.split()[-1])

    with pytest.raises(oracle.DatabaseError) as caught:
        write(1, 96)
    assert caught.value.error_code == "3113"
    assert write(2, 0) == 0
    check = oracle.connect(**keys(server, "direct"))
    cursor = check.cursor()
    cursor.execute("select id, b from lob_twice order by id")
    assert [(key, bytes(value)) for key, value in cursor.fetchall()] == [(2, data)]
    check.close()
    assert server.wait_for(lambda e: e.get("event") == "lob" and e.get("refused") == "packet twice")


@pytest.mark.parametrize("held,late", [(False, False), (True, False), (False, True)],
                         ids=["copy in the same write", "copy while idle", "copy behind the next request"])
def test_a_reply_that_arrives_for_no_call_ends_the_connection(start_server, home, held, late):
    """The first server packet after connect() arrives twice, the copy
    with the packet or while the client is between calls: the next call
    finds bytes waiting that answer no call of its; or behind the next
    request, where it is read as that call's reply (a describe's reply read
    by the execute, whose return parameters then give a negative length).
    Each fails with ORA-03106 at once (waiting, it would end only with the
    server's read time-out, as ORA-03113); what came before is right."""
    from relay import ReplyRepeater
    server = start_server(users=[SCOTT])
    with ReplyRepeater(server.host, server.port, held=held, late=late) as relay:
        conn = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test"))
        relay.arm()
        cursor = conn.cursor()
        rows = []
        with pytest.raises(oracle.DatabaseError) as caught:
            for k in range(3):
                cursor.execute("select 10 + :k from dual", {"k": k})
                rows.append(cursor.fetchall())
                if held and relay.copy and k == 0:
                    relay.send_copy()
        assert caught.value.error_code == "3106", str(caught.value)
        assert rows == ([[(10,)]] if held else [])
        assert relay.repeated == 1
        try:
            conn.close()
        except oracle.DatabaseError:
            pass


@pytest.mark.parametrize("late", [False, True], ids=["copy in the same write", "copy behind the next request"])
def test_a_fetch_reply_read_twice_never_shortens_the_result(start_server, home, late):
    """A fetch's reply arrives twice, the copy with it or behind the client's
    next fetch request (where it is read as that fetch's answer): its row
    count does not move on by the rows it holds, so the query fails with
    ORA-03106 rather than end early with rows missing; without the copy the
    same relay passes the whole result."""
    from relay import ReplyRepeater
    server = start_server(users=[SCOTT])
    setup = oracle.connect(**keys(server, "direct"))
    cursor = setup.cursor()
    cursor.execute("create table fetched_twice (k number)")
    for k in range(40):
        cursor.execute("insert into fetched_twice values (:k)", {"k": k})
    setup.commit()
    setup.close()

    def query(repeat):
        with ReplyRepeater(server.host, server.port, late=late, rows=True) as relay:
            conn = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test"))
            try:
                if repeat:
                    relay.arm()
                cursor = conn.cursor()
                cursor.execute("select k from fetched_twice order by k")
                return [k for k, in cursor.fetchall()]
            finally:
                try:
                    conn.close()
                except oracle.DatabaseError:
                    pass
                assert relay.repeated == (1 if repeat else 0)

    assert query(False) == list(range(40))
    with pytest.raises(oracle.DatabaseError) as caught:
        query(True)
    assert caught.value.error_code == "3106", str(caught.value)

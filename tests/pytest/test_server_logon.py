"""The logon exchange of the test server: python-oracledb (thin), a client
written apart from this project, logs on with the 11g (6949) and 12c
(18453) verifiers, pings, commits, rolls back, changes an expired password
and closes; the tests' own logon client covers what python-oracledb does not
speak (the 10g verifier 2361, the positional messages, the counts, the
AUTH_SVR_RESPONSE variants)."""

import os
import subprocess
import sys

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from harness import SCRIPT
from logonclient import (FUNC_PHASE_ONE, key_value_logon, key_value_message, positional_logon,
                         read_reply)
from rawtns import ACCEPT, RawTns, function_call, negotiate, read_error_block
from tnsserver import logoncrypto

USERS = [
    {"name": "scott", "password": "tiger", "verifier": 18453},
    {"name": "eleven", "password": "pw-11g", "verifier": 6949},
    {"name": "ten", "password": "pw10g", "verifier": 2361},
    {"name": "tired", "password": "old-pw", "verifier": 18453, "expired": True},
    {"name": "tired11", "password": "old-pw", "verifier": 6949, "expired": True},
    {"name": "tired10", "password": "oldpw", "verifier": 2361, "expired": True},
]
PASSWORDS = {user["name"]: user["password"] for user in USERS}
VERIFIERS = {user["name"]: user["verifier"] for user in USERS}


@pytest.fixture(scope="module")
def logon_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as server:
        yield server


def dsn(server, words=""):
    return f"{server.host}:{server.port}/test{'.' + words if words else ''}"


def events_of(server, conn):
    return [e for e in server.events() if e["conn"] == conn]


def new_conns(server, seen):
    return sorted({e["conn"] for e in server.events()} - seen, key=int)


# python-oracledb -----------------------------------------------------------

@pytest.fixture
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.mark.parametrize("user", ["scott", "eleven"])
def test_oracledb_logs_on_pings_commits_and_closes(oracledb, logon_server, user):
    seen = {e["conn"] for e in logon_server.events()}
    conn = oracledb.connect(user=user, password=PASSWORDS[user], dsn=dsn(logon_server))
    conn.ping()
    conn.commit()
    conn.rollback()
    conn.close()
    (cid,) = new_conns(logon_server, seen)
    assert logon_server.wait_for(lambda e: e["conn"] == cid and e["event"] == "closed")
    events = events_of(logon_server, cid)
    logon = [e for e in events if e["event"] == "logon"]
    assert logon[0]["verifier"] == str(VERIFIERS[user]) and logon[0]["known"] == "True"
    assert logon[-1]["result"] == "ok" and logon[-1]["svrresponse"] == "good"
    calls = [e["kind"] for e in events if e["event"] == "call"]
    assert calls == ["ping", "commit", "rollback", "logoff"]


def test_oracledb_speaks_the_12c_logon_with_other_counts(oracledb, logon_server):
    """The speedy key and the combined key take the counts the server sent:
    a client that ignored them would fail the password check."""
    conn = oracledb.connect(user="scott", password="tiger",
                            dsn=dsn(logon_server, "vgen-4099.sder-5"))
    conn.close()


# (user, password, expected error)
REFUSED = [
    ("scott", "lion", "ORA-01017"),
    ("eleven", "pw-11G", "ORA-01017"),
    ("nobody", "tiger", "ORA-01017"),
    ("tired", "old-pw", "ORA-28001"),
    ("tired11", "old-pw", "ORA-28001"),
]


@pytest.mark.parametrize("user,password,code", REFUSED)
def test_oracledb_is_refused(oracledb, logon_server, user, password, code):
    with pytest.raises(oracledb.DatabaseError) as raised:
        oracledb.connect(user=user, password=password, dsn=dsn(logon_server))
    assert raised.value.args[0].full_code == code


@pytest.mark.parametrize("user", ["tired", "tired11"])
def test_oracledb_changes_an_expired_password(oracledb, start_server, user):
    server = start_server(users=USERS)
    conn = oracledb.connect(user=user, password="old-pw", newpassword="new-pw", dsn=dsn(server))
    conn.close()
    with pytest.raises(oracledb.DatabaseError) as raised:
        oracledb.connect(user=user, password="old-pw", dsn=dsn(server))
    assert raised.value.args[0].full_code == "ORA-01017"
    oracledb.connect(user=user, password="new-pw", dsn=dsn(server)).close()
    change = server.wait_for(lambda e: e["event"] == "logon" and e.get("changed") == "True")
    phase_two = [e for e in events_of(server, change["conn"]) if e.get("phase") == "2"]
    assert phase_two[0]["mode"] == "0x102"


@pytest.mark.parametrize("words", ["ano", "encryption-requested.integrity-requested"])
def test_oracledb_logs_on_after_an_accept_asking_for_services(oracledb, logon_server, words):
    """It offers no algorithm: a server that only requests gets none."""
    oracledb.connect(user="scott", password="tiger", dsn=dsn(logon_server, words)).close()


@pytest.mark.parametrize("words", ["encryption-required", "integrity-required"])
def test_oracledb_reports_no_common_algorithm(oracledb, logon_server, words):
    with pytest.raises(oracledb.Error) as raised:
        oracledb.connect(user="scott", password="tiger", dsn=dsn(logon_server, words))
    assert "ORA-12650" in str(raised.value)


def test_oracledb_does_not_serve_the_10g_verifier(oracledb, logon_server):
    """Observed: python-oracledb 1.2.1 refuses verifier 2361 itself."""
    with pytest.raises(oracledb.Error) as raised:
        oracledb.connect(user="ten", password="pw10g", dsn=dsn(logon_server))
    assert "DPY-3015" in str(raised.value)


# the tests' own logon client -----------------------------------------------

def raw_client(server, words="", ttc=18):
    client = RawTns(server.host, server.port)
    assert client.connect("test" + ("." + words if words else ""), 318)[0] == ACCEPT
    negotiate(client, ttc)
    return client


# (user, scenario words, how the client sends the user name, its logon
# flags byte, client key length)
KEY_VALUE_CASES = [
    ("ten", "", "clr", 0xFF, None),
    ("ten", "nocsksalt", "bare", 0xFF, None),
    ("eleven", "", "bare", 0xFF, None),
    ("eleven", "nocsksalt", "clr", 0xFF, None),
    ("eleven", "logonflags-0", "clr", 0x00, None),
    ("eleven", "logonflags-0.nocsksalt", "clr", 0x00, None),
    ("eleven", "", "clr", 0xFF, 32),
    ("scott", "", "clr", 0xFF, None),
    ("scott", "vgen-100.sder-2", "clr", 0xFF, None),
]


@pytest.mark.parametrize("user,words,form,flags,key_length", KEY_VALUE_CASES)
def test_key_value_logon_of_each_verifier(logon_server, user, words, form, flags, key_length):
    with raw_client(logon_server, words) as client:
        reply = key_value_logon(client, user, PASSWORDS[user], user_form=form,
                                logon_flags=flags, client_key_length=key_length)
        assert (reply.code, reply.message) == (0, "")
        assert "AUTH_SESSION_ID" in reply.pairs and "AUTH_VERSION_NO" in reply.pairs
        wrong = key_value_logon(client, user, PASSWORDS[user] + "x", user_form=form,
                                logon_flags=flags)
        assert wrong.code == 1017


def test_counts_out_of_range_are_sent_as_given(logon_server):
    with raw_client(logon_server, "vgen-100.sder-2") as client:
        client.send_data(key_value_message(FUNC_PHASE_ONE, "scott", 1, []))
        first = read_reply(client.recv_data())
    assert first.pairs["AUTH_PBKDF2_VGEN_COUNT"][0] == "100"
    assert first.pairs["AUTH_PBKDF2_SDER_COUNT"][0] == "2"


def test_server_response_proves_the_verifier(logon_server):
    """AUTH_SVR_RESPONSE decrypts under the combined key to 16 bytes and
    SERVER_TO_CLIENT; bad sends one under another key, none sends none."""
    def decrypt(key, text):
        data = bytes.fromhex(text)
        op = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
        return op.update(data) + op.finalize()

    for words, expect in (("", True), ("svrresponse-bad", False), ("svrresponse-none", None)):
        for user in ("ten", "eleven", "scott"):
            with raw_client(logon_server, words) as client:
                reply = key_value_logon(client, user, PASSWORDS[user])
            assert reply.code == 0
            if expect is None:
                assert "AUTH_SVR_RESPONSE" not in reply.pairs
                continue
            plain = decrypt(reply.combined_key, reply.pairs["AUTH_SVR_RESPONSE"][0])
            assert len(plain) == 32
            assert (plain[16:] == b"SERVER_TO_CLIENT") == expect, (words, user)


def test_second_round_for_another_user_is_refused(logon_server):
    with raw_client(logon_server) as client:
        client.send_data(key_value_message(FUNC_PHASE_ONE, "scott", 1, []))
        assert read_reply(client.recv_data()).code == 0
        client.send_data(key_value_message(0x73, "eleven", 0x101, [("AUTH_PASSWORD", "00")]))
        assert read_reply(client.recv_data()).code == 1017
    assert logon_server.wait_for(lambda e: e.get("reason") == "second round for another user")


def test_10g_password_hash_vector():
    """The published 10g hash of SCOTT / TIGER."""
    assert logoncrypto.des_password_hash("scott", "tiger").hex().upper() == "F894844C34402B67"


@pytest.mark.parametrize("user", ["ten", "scott"])
def test_positional_logon(logon_server, user):
    with raw_client(logon_server, "ttc-4", ttc=4) as client:
        assert positional_logon(client, user, PASSWORDS[user]).code == 0
        assert positional_logon(client, user, "wrong").code == 1017


def test_positional_logon_of_an_expired_password(logon_server):
    with raw_client(logon_server, "ttc-4", ttc=4) as client:
        assert positional_logon(client, "tired10", "oldpw").code == 28001


def test_key_value_password_change_and_reconnect(start_server):
    server = start_server(users=USERS)
    for user in ("tired10", "tired11", "tired"):
        old = PASSWORDS[user]
        with raw_client(server) as client:
            assert key_value_logon(client, user, old).code == 28001
            assert key_value_logon(client, user, old, new_password="fresh").code == 0
        with raw_client(server) as client:
            assert key_value_logon(client, user, old).code == 1017
            assert key_value_logon(client, user, "fresh").code == 0


def test_session_calls_need_a_logon(logon_server):
    with raw_client(logon_server) as client:
        for code in (14, 15, 147):
            client.send_data(function_call(code, b""))
            assert read_error_block(client.recv_data(), "wide", 18)[0] == 1012
        assert key_value_logon(client, "scott", "tiger").code == 0
        for code in (14, 15, 147, 9):
            client.send_data(function_call(code, b""))
            assert read_error_block(client.recv_data(), "wide", 18)[0] == 0
        client.send_data(function_call(14, b""))
        assert read_error_block(client.recv_data(), "wide", 18)[0] == 1012


# the users file ------------------------------------------------------------

BAD_USERS_FILES = [
    "not json",
    '{"users": {}}',
    '{"users": [{"name": "a"}]}',
    '{"users": [{"name": "a", "password": "b", "verifier": 1}]}',
    '{"users": [{"name": "a", "password": "b", "expired": "yes"}]}',
    '{"users": [{"name": "a", "password": "b", "role": "x"}]}',
    '{"users": [{"name": "a", "password": "b"}, {"name": "A", "password": "c"}]}',
    '{"users": [{"name": "a", "password": "\u00e9t\u00e9", "verifier": 2361}]}',
]


@pytest.mark.parametrize("text", BAD_USERS_FILES)
def test_bad_users_file_exits_with_status_2(tmp_path, text):
    path = tmp_path / "users.json"
    path.write_text(text, encoding="utf-8")
    result = subprocess.run([sys.executable, SCRIPT, "--port", "0", "--timeout", "5",
                             "--users", str(path)], capture_output=True, timeout=30)
    assert result.returncode == 2
    assert b"users" in result.stderr or b"verifier" in result.stderr or \
        b"password" in result.stderr or b"expired" in result.stderr


def test_missing_users_file_exits_with_status_2(tmp_path):
    result = subprocess.run([sys.executable, SCRIPT, "--port", "0", "--timeout", "5",
                             "--users", os.path.join(str(tmp_path), "none.json")],
                            capture_output=True, timeout=30)
    assert result.returncode == 2


# (scenario words, user, the error_code direct mode reports): a server
# that does not prove it holds the 11g or 12c verifier fails the logon with
# ORA-28041 (the logon's own protocol failing), never with the code 1 of a
# server's unique-constraint error; the 10g verifier has no proof to give.
SERVER_PROOF_CASES = [
    ("svrresponse-bad", "scott", "28041"),
    ("svrresponse-bad", "eleven", "28041"),
    ("svrresponse-none", "scott", "28041"),
    ("svrresponse-none", "eleven", "28041"),
    ("svrresponse-none", "ten", None),
]


@pytest.mark.parametrize("words,user,code", SERVER_PROOF_CASES)
def test_a_failed_server_proof_has_a_logon_code(logon_server, words, user, code):
    import oracle
    params = dict(Direct=True, DSN=dsn(logon_server, words), UserName=user, Password=PASSWORDS[user],
                  MinLogonScheme="10g")
    if code is None:
        oracle.connect(**params).close()
        return
    with pytest.raises(oracle.DatabaseError) as caught:
        oracle.connect(**params)
    assert caught.value.error_code == code
    assert "logon response" in str(caught.value)


# Servers that push the logon down (impostor: knows no password, takes any
# proof, sends no AUTH_SVR_RESPONSE; ttc-4: the positional logon; shortkey-N:
# a DES-form session key beside the named verifier), in direct mode: (scenario
# words, user, Min Logon Scheme or None for the default, the error_code or
# None for a logon, the key value the refusal names).  Refused with 28040
# before the second round: the server gets no password proof.  The 11g
# impostor gets one and is caught by its missing response (28041), too late
# for the proof (README).
PUSHDOWN_CASES = [
    ("ttc-4.impostor", "scott", None, "28040", "Positional"),
    ("ttc-4", "scott", "10g", "28040", "Positional"),
    ("impostor", "ten", None, "28040", "10g"),
    ("", "ten", None, "28040", "10g"),
    ("impostor", "ten", "10g", None, None),
    ("", "ten", "10g", None, None),
    ("", "eleven", "12c", "28040", "11g"),
    ("impostor", "eleven", None, "28041", None),
    ("shortkey-16", "scott", None, "28040", None),
    ("shortkey-16", "ten", "Positional", "28040", None),
    ("shortkey-32", "eleven", "Positional", "28040", None),
]


@pytest.mark.parametrize("words,user,lowest,code,allowing", PUSHDOWN_CASES)
def test_a_pushed_down_logon_is_refused_before_any_proof(logon_server, words, user, lowest, code, allowing):
    import oracle
    params = dict(Direct=True, DSN=dsn(logon_server, words), UserName=user, Password=PASSWORDS[user])
    if lowest:
        params["MinLogonScheme"] = lowest
    seen = {e["conn"] for e in logon_server.events()}
    if code is None:
        oracle.connect(**params).close()
    else:
        with pytest.raises(oracle.DatabaseError) as caught:
            oracle.connect(**params)
        assert caught.value.error_code == code
        text = str(caught.value)
        assert PASSWORDS[user] not in text
        if code == "28040":
            assert "No matching authentication protocol" in text
            assert (f"Min Logon Scheme={allowing} allows it" in text) == (allowing is not None)
    (cid,) = new_conns(logon_server, seen)
    assert logon_server.wait_for(lambda e: e["conn"] == cid and e["event"] == "closed")
    second = [e for e in events_of(logon_server, cid) if e["event"] == "logon" and e.get("phase") == "2"]
    assert bool(second) == (code != "28040"), second


# python-oracledb against the same servers: (scenario words, user, what it
# does, whether the server got a second round).  It never serves the 10g
# verifier nor the positional logon, but it speaks its verifier form over
# a short key, and takes the impostor's missing response.
ORACLEDB_PUSHDOWN_CASES = [
    ("impostor", "ten", "DPY-3015", False),
    ("impostor", "eleven", None, True),
    ("shortkey-16", "scott", "ORA-01017", True),
]


@pytest.mark.parametrize("words,user,error,second_round", ORACLEDB_PUSHDOWN_CASES)
def test_oracledb_against_a_pushed_down_logon(oracledb, logon_server, words, user, error, second_round):
    seen = {e["conn"] for e in logon_server.events()}
    params = dict(user=user, password=PASSWORDS[user], dsn=dsn(logon_server, words))
    if error is None:
        oracledb.connect(**params).close()
    else:
        with pytest.raises(oracledb.Error) as raised:
            oracledb.connect(**params)
        assert error in str(raised.value)
    (cid,) = new_conns(logon_server, seen)
    assert logon_server.wait_for(lambda e: e["conn"] == cid and e["event"] == "closed")
    second = [e for e in events_of(logon_server, cid) if e["event"] == "logon" and e.get("phase") == "2"]
    assert bool(second) == second_round


# A logon whose last reply carries a warning (a password in its grace
# period) between its parameters and its status, in one packet or with the
# warning ending its packet and the status in the next.
WARNING_WORDS = ["logonwarning", "logonwarning.warnsplit"]


@pytest.mark.parametrize("words", WARNING_WORDS)
def test_oracledb_logs_on_past_a_logon_warning(oracledb, logon_server, words):
    conn = oracledb.connect(user="scott", password="tiger", dsn=dsn(logon_server, words))
    conn.ping()
    conn.close()


@pytest.mark.parametrize("words", WARNING_WORDS)
def test_a_logon_warning_leaves_the_session_in_step(logon_server, home, words):
    """The status behind the warning is read wherever it comes: the first
    call after connect() gets its own reply."""
    import oracle
    conn = oracle.connect(Direct=home == "direct", DSN=dsn(logon_server, words), UserName="scott",
                          Password="tiger")
    cursor = conn.cursor()
    cursor.execute("select 1 from dual")
    assert cursor.fetchall() == [(1,)]
    conn.close()
    assert logon_server.wait_for(lambda e: e["event"] == "logon-warning"
                                 and e["split"] == str("warnsplit" in words))

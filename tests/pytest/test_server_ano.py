"""Network encryption and integrity of the test server, checked with the
tests' own client (anoclient.py; python-oracledb speaks none of it): every
encryption x integrity pair from the server's side, the levels and their
refusal (ORA-12650), tampered packets, key mixing after logon, and the
cipher forms against outside values."""

import hashlib

import pytest
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from anoclient import ALL_ENCRYPTION, ALL_INTEGRITY, ProtectedTns
from logonclient import key_value_logon
from rawtns import (ACCEPT, DATA, MARKER, UNSERVED_CALL, function_call, negotiate,
                    read_error_block)
from tnsserver import anocrypto

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453},
         {"name": "eleven", "password": "pw-11g", "verifier": 6949},
         {"name": "ten", "password": "pw10g", "verifier": 2361}]
PASSWORDS = {user["name"]: user["password"] for user in USERS}

ENCRYPTIONS = [0, 1, 8, 10, 6, 11, 12, 15, 16, 17]
INTEGRITIES = [0, 1, 3, 4, 5, 6]


@pytest.fixture(scope="module")
def ano_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as server:
        yield server


def open_client(server, words):
    client = ProtectedTns(server.host, server.port)
    answer = client.connect("test." + words, 318)
    assert answer[0] == ACCEPT
    return client, answer[2]


def algorithm_words(encryption, integrity):
    words = ["ano"]
    if encryption:
        words += ["encryption-required", f"encalgs-{encryption}"]
    if integrity:
        words += ["integrity-required", f"intalgs-{integrity}"]
    return ".".join(words)


def session_round_trip(client, user="scott"):
    """TTC negotiation, logon (then the keys are mixed), a commit."""
    negotiate(client, 18)
    reply = key_value_logon(client, user, PASSWORDS[user])
    assert reply.code == 0
    if client.protection is not None:
        client.protection.mix(reply.combined_key)
    client.send_data(function_call(14, b""))
    assert read_error_block(client.recv_data(), "wide", 18)[0] == 0


@pytest.mark.parametrize("integrity", INTEGRITIES)
@pytest.mark.parametrize("encryption", ENCRYPTIONS)
def test_every_pair_protects_a_logon_session(ano_server, encryption, integrity):
    client, accept = open_client(ano_server, algorithm_words(encryption, integrity))
    with client:
        # ACCEPT bytes 22 and 23: 0x01 and 0 ask for the exchange.
        assert (accept[22], accept[23]) == (0x01, 0x00)
        assert client.negotiate_ano() == (encryption, integrity)
        assert (client.protection is not None) == bool(encryption or integrity)
        session_round_trip(client, USERS[(encryption + integrity) % len(USERS)]["name"])


# (server words, client offer: encryption, integrity, expected result)
LEVEL_CASES = [
    ("encryption-accepted", ALL_ENCRYPTION, ALL_INTEGRITY, (0, 0)),
    ("encryption-requested", ALL_ENCRYPTION, ALL_INTEGRITY, (17, 0)),
    ("encryption-requested.encalgs-11x15", ALL_ENCRYPTION, ALL_INTEGRITY, (11, 0)),
    ("encryption-requested", [0], ALL_INTEGRITY, (0, 0)),
    ("encryption-required", [0], ALL_INTEGRITY, ("error", 12650)),
    ("encryption-required.encalgs-16", [0, 15, 17], ALL_INTEGRITY, ("error", 12650)),
    ("encryption-rejected", [15, 17], ALL_INTEGRITY, ("error", 12650)),
    ("encryption-accepted", [15, 17], ALL_INTEGRITY, (17, 0)),
    ("integrity-requested", ALL_ENCRYPTION, ALL_INTEGRITY, (0, 5)),
    ("integrity-required", ALL_ENCRYPTION, [0], ("error", 12650)),
    ("integrity-rejected", ALL_ENCRYPTION, [1, 3], ("error", 12650)),
    ("integrity-required.intalgs-3x1", ALL_ENCRYPTION, [0, 1], (0, 1)),
    ("encryption-required.integrity-required", [0, 12], [0, 6], (12, 6)),
    ("ano.dh", ALL_ENCRYPTION, ALL_INTEGRITY, (0, 0)),
]


@pytest.mark.parametrize("words,encryption,integrity,expected", LEVEL_CASES)
def test_levels_choose_or_refuse(ano_server, words, encryption, integrity, expected):
    client, _ = open_client(ano_server, words)
    with client:
        assert client.negotiate_ano(encryption, integrity) == expected
        if expected[0] == "error":
            assert client.closed_by_server()
            return
        session_round_trip(client)


def test_dh_with_no_algorithm_sends_parameters_but_protects_nothing(ano_server):
    client, _ = open_client(ano_server, "ano.dh")
    with client:
        assert client.negotiate_ano() == (0, 0)
        assert len(client.ano_reply[3][1]) == 8 and client.protection is None
        session_round_trip(client)


def test_accept_without_services_asks_for_nothing(ano_server):
    client, accept = open_client(ano_server, "ttc-18")
    with client:
        assert (accept[22], accept[23]) == (0x04, 0x04)


# (encryption, integrity, which byte is flipped, the code the server logs):
# a changed body fails the checksum, a changed trailing byte the key state.
# Encryption alone cannot see a changed body.
TAMPERED = [(17, 5, 0, "12656"), (0, 3, 0, "12656"), (11, 4, 0, "12656"), (1, 1, 0, "12656"),
            (11, 0, -1, "3113"), (0, 6, -1, "3113")]


@pytest.mark.parametrize("encryption,integrity,where,code", TAMPERED)
def test_tampered_packet_ends_the_connection(ano_server, encryption, integrity, where, code):
    client, _ = open_client(ano_server, algorithm_words(encryption, integrity))
    with client:
        client.negotiate_ano()
        protected = bytearray(client.protection.protect(b"\x01\x06\x00tampered\x00"))
        protected[where] ^= 0x01
        client.protection = None
        client.send_packet(DATA, b"\x00\x00" + bytes(protected))
        assert client.closed_by_server()
    conn = str(conn_of(ano_server))
    assert ano_server.wait_for(lambda e: e["event"] == "protection-error" and e["conn"] == conn
                               and e["code"] == code)


def conn_of(server):
    return max(int(e["conn"]) for e in server.events())


def test_packets_before_key_mixing_after_logon_are_refused(ano_server):
    """After the logon both ends mix the combined key in and the trailing
    byte becomes 1: a packet still under the old keys is refused."""
    client, _ = open_client(ano_server, algorithm_words(17, 5))
    with client:
        client.negotiate_ano()
        negotiate(client, 18)
        assert key_value_logon(client, "scott", "tiger").code == 0
        client.send_data(function_call(14, b""))
        assert client.closed_by_server()
    assert ano_server.wait_for(lambda e: e["event"] == "protection-error" and e["code"] == "3113")


@pytest.mark.parametrize("encryption,integrity", [(12, 3), (10, 6), (15, 1)])
def test_break_restarts_the_states_at_both_ends(ano_server, encryption, integrity):
    """A held call broken off: after the reset markers both ends restart
    their cipher and key-stream states, and the ORA-01013 that follows (and
    a commit after it) read correctly."""
    words = algorithm_words(encryption, integrity) + ".hold-30"
    client, _ = open_client(ano_server, words)
    with client:
        client.negotiate_ano()
        negotiate(client, 18)
        reply = key_value_logon(client, "scott", "tiger")
        assert reply.code == 0
        client.protection.mix(reply.combined_key)
        client.send_data(function_call(UNSERVED_CALL))
        for value in (1, 2):
            client.send_marker(value)
            ptype, _, raw = client.recv_packet()
            assert (ptype, raw[10]) == (MARKER, value)
        client.protection.reset()
        assert read_error_block(client.recv_data(), "wide", 18)[0] == 1013
        client.send_data(function_call(14, b""))
        assert read_error_block(client.recv_data(), "wide", 18)[0] == 0


# Cipher forms against outside values -----------------------------------------

def test_rc4_against_a_published_vector():
    # RC4 with key "Key" turns "Plaintext" into BBF316E8D940AF0AD3.
    assert anocrypto.Rc4(b"Key").apply(b"Plaintext").hex().upper() == "BBF316E8D940AF0AD3"


# (encryption id, payload length, protected length without the trailing
# byte): zero padding to the block and one byte p + 1, or one zero byte.
SIZES = [(11, 8, 9), (11, 9, 17), (15, 16, 17), (15, 1, 17), (1, 5, 6), (17, 33, 49)]


@pytest.mark.parametrize("encryption,length,expected", SIZES)
def test_packet_sizes(encryption, length, expected):
    sender = anocrypto.Protection("client", encryption, 0, bytes(range(64)), bytes(16))
    protected = sender.protect(bytes(length))
    assert len(protected) - 1 == expected
    assert protected[-1] == 0


def test_aes_packet_and_sha256_checksum_by_hand():
    """An AES-256 + SHA-256 packet read with the library's AES and hashlib
    alone, from the documented key preparation."""
    session_key = bytes(range(100, 164))
    iv = bytes(range(16))
    sender = anocrypto.Protection("server", 17, 5, session_key, iv)
    payload = b"payload of a packet"
    protected = sender.protect(payload)
    assert protected[-1] == 0
    body, pad_byte = protected[:-2], protected[-2]
    op = Cipher(algorithms.AES(session_key[:32]), modes.CBC(bytes(16))).decryptor()
    plain = op.update(body) + op.finalize()
    plain = plain[:len(plain) - (pad_byte - 1)]
    assert plain[:len(payload)] == payload
    # Key stream: generator AES(first 5 key bytes, FF, zeros; vector iv)
    # over 32 zero bytes gives the next key and vector; the server's send
    # key has byte 5 = B4; its first stream is 32 zero bytes encrypted.
    generator = Cipher(algorithms.AES(session_key[:5] + b"\xff" + bytes(10)),
                       modes.CBC(iv)).encryptor()
    derived = generator.update(bytes(32))
    key = derived[:16]
    send_key = key[:5] + b"\xb4" + key[6:]
    stream_op = Cipher(algorithms.AES(send_key), modes.CBC(derived[16:])).encryptor()
    stream = stream_op.update(bytes(32))
    assert plain[len(payload):] == hashlib.sha256(payload + stream).digest()


def test_both_ends_agree_through_a_break_reset():
    for encryption, integrity in [(11, 3), (1, 5), (17, 1), (12, 6)]:
        key, iv = bytes(range(64)), bytes(range(16, 32))
        client = anocrypto.Protection("client", encryption, integrity, key, iv)
        server = anocrypto.Protection("server", encryption, integrity, key, iv)
        for step in range(3):
            assert server.unprotect(client.protect(b"up %d" % step)) == b"up %d" % step
            assert client.unprotect(server.protect(b"down")) == b"down"
            client.reset()
            server.reset()
        client.mix(b"\x55" * 24)
        server.mix(b"\x55" * 24)
        assert server.unprotect(client.protect(b"mixed")) == b"mixed"
        with pytest.raises(anocrypto.ProtectionError):
            anocrypto.Protection("server", encryption, integrity, key, iv).unprotect(
                client.protect(b"old keys"))


def test_short_checksum_payload_is_a_checksum_error():
    receiver = anocrypto.Protection("server", 0, 5, bytes(64), bytes(16))
    with pytest.raises(anocrypto.ProtectionError) as raised:
        receiver.unprotect(b"short\x00")
    assert raised.value.code == 12656

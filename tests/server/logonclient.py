"""A small logon client for the tests: the client side of the key/value and
positional logon messages over a RawTns connection (after negotiate), with
the client's half of the cryptography from tnsserver/logoncrypto.py.

    reply = key_value_logon(client, "scott", "tiger")
    reply.code, reply.pairs, reply.combined_key

It writes the user name as a CLR (the written layout of the message);
python-oracledb sends the bare bytes, which the server takes too.
"""

import dataclasses
import os

from rawtns import Reader, read_error_block
from tnsserver import logoncrypto

FUNC_PHASE_ONE = 0x76
FUNC_PHASE_TWO = 0x73
FUNC_POSITIONAL_ONE = 0x52
FUNC_POSITIONAL_TWO = 0x51
MSG_PARAMETERS = 8
MSG_STATUS = 4

IDENTITY = (("AUTH_TERMINAL", "UNKNOWN"), ("AUTH_PROGRAM_NM", "logonclient"),
            ("AUTH_MACHINE", "UNKNOWN"), ("AUTH_SID", "Unknown"))


def var(value):
    if value == 0:
        return b"\0"
    data = value.to_bytes((value.bit_length() + 7) // 8, "big")
    return bytes((len(data),)) + data


def clr(data):
    assert len(data) <= 252
    return bytes((len(data),)) + data


def _pair(name, value, flags=0):
    name = name.encode("ascii")
    value = value.encode("utf-8")
    return var(len(name)) + clr(name) + var(len(value)) + (clr(value) if value else b"") + \
        var(flags)


def key_value_message(code, user, mode, pairs, user_form="clr"):
    name = user.encode("utf-8")
    body = bytes((3, code, 0, 1 if name else 0)) + var(len(name)) + var(mode) + b"\x01"
    body += var(len(pairs)) + b"\x01\x01"
    if name:
        body += clr(name) if user_form == "clr" else name
    return body + b"".join(_pair(*pair) for pair in pairs)


@dataclasses.dataclass
class Reply:
    code: int = 0
    message: str = ""
    pairs: dict = dataclasses.field(default_factory=dict)   # name -> (value, flags)
    combined_key: bytes = b""
    session_key_text: str = ""      # positional: the server's 16 characters


def _var(reader):
    return reader.var()


def read_reply(data, ttc=18, positional=False):
    reader = Reader(data)
    reply = Reply()
    while True:
        message = reader.ub1()
        if message == MSG_PARAMETERS:
            if positional:
                length = _var(reader)
                reply.session_key_text = reader.clr().decode("ascii")
                assert len(reply.session_key_text) == length
                continue
            for _ in range(_var(reader)):
                _var(reader)
                name = reader.clr().decode("ascii")
                size = _var(reader)
                value = reader.clr().decode("utf-8") if size else ""
                reply.pairs[name] = (value, _var(reader))
            continue
        assert message == MSG_STATUS, f"message {message} in a logon reply"
        # This client sends a vector without the end-of-call status bit
        # (rawtns.COMPILE_CAPS_13, as the direct-mode client sent before it
        # announced the status): the wide fields from field version 7
        # (TTC 13), no end-of-call status.
        layout = "wide" if ttc >= 13 else "plain"
        reply.code, reply.message = read_error_block(data[reader.pos - 1:], layout, ttc)
        return reply


def key_value_logon(client, user, password, new_password="", ttc=18, user_form="clr",
                    logon_flags=0xFF, client_key_length=None):
    """Both rounds; returns the second reply with the combined key the
    client computed (or the first reply when it failed)."""
    client.send_data(key_value_message(FUNC_PHASE_ONE, user, 1, IDENTITY, user_form))
    first = read_reply(client.recv_data(), ttc)
    if first.code:
        return first
    pairs = {name: value for name, (value, _) in first.pairs.items()}
    kind = first.pairs["AUTH_VFR_DATA"][1]
    salt = bytes.fromhex(pairs["AUTH_VFR_DATA"]) if kind != logoncrypto.VERIFIER_10G else b""
    vgen = int(pairs.get("AUTH_PBKDF2_VGEN_COUNT", "4096"))
    sder = int(pairs.get("AUTH_PBKDF2_SDER_COUNT", "3"))
    vgen = vgen if 4096 <= vgen <= 100000000 else 4096
    sder = sder if 3 <= sder <= 100000000 else 3
    csk_salt = bytes.fromhex(pairs.get("AUTH_PBKDF2_CSK_SALT", ""))
    keys = logoncrypto.VerifierKeys(kind, user, password, salt, vgen, logon_flags)
    server_key = keys.decrypt_key(pairs["AUTH_SESSKEY"])
    client_key = os.urandom(client_key_length or len(server_key))
    combined = keys.combine(server_key, client_key, csk_salt, sder)
    second = [("AUTH_PASSWORD", logoncrypto.encrypt_secret(combined, password), 0)]
    if new_password:
        second.append(("AUTH_NEWPASSWORD", logoncrypto.encrypt_secret(combined, new_password), 0))
    second.append(("AUTH_SESSKEY", keys.encrypt_key(client_key), 1))
    if kind == logoncrypto.VERIFIER_12C:
        speedy = logoncrypto.aes_cbc(combined, os.urandom(16) + keys.speedy_key)
        second.append(("AUTH_PBKDF2_SPEEDY_KEY", logoncrypto.hex_upper(speedy), 1))
    mode = 0x102 if new_password else 0x101
    client.send_data(key_value_message(FUNC_PHASE_TWO, user, mode, second + list(IDENTITY),
                                       user_form))
    reply = read_reply(client.recv_data(), ttc)
    reply.combined_key = combined
    return reply


def positional_message(code, user, password_text=""):
    """The 'R' / 'Q' fields in order; identity: terminal, machine, OS user
    and program name present, process id absent."""
    name = user.encode("utf-8")
    secret = password_text.encode("ascii")
    identity = [b"UNKNOWN", b"UNKNOWN", b"Unknown", b"", b"logonclient"]
    body = bytes((3, code, 0))
    body += b"\x01" + var(len(name))
    body += (b"\x01" if secret else b"\x00") + var(len(secret))
    body += var(0) + var(0) + var(0) + b"\x00"
    for text in identity[:3]:
        body += b"\x01" + var(len(text))
    body += var(4096)
    for text in identity[3:]:
        body += (b"\x01" if text else b"\x00") + var(len(text))
    first = code == FUNC_POSITIONAL_ONE
    body += var(0) + var(0) + b"\x00" + var(0) + bytes((first,)) + var(16) + bytes((first,))
    body += clr(name) + (clr(secret) if secret else b"")
    return body + b"".join(clr(text) for text in identity if text)


def positional_logon(client, user, password, ttc=4):
    client.send_data(positional_message(FUNC_POSITIONAL_ONE, user))
    first = read_reply(client.recv_data(), ttc, positional=True)
    if first.code:
        return first
    password_hash = logoncrypto.des_password_hash(user, password)
    session_key = logoncrypto.des_cbc(password_hash, bytes.fromhex(first.session_key_text),
                                      decrypt=True)
    text = logoncrypto.des_encrypt_password(session_key, password)
    client.send_data(positional_message(FUNC_POSITIONAL_TWO, user, text))
    return read_reply(client.recv_data(), ttc, positional=True)

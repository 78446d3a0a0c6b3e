"""The logon exchange, server side, and the session calls that need a
logged-on user (commit, rollback, ping, logoff).

Two rounds.  Key/value messages ('v' = 118, then 's' = 115):
  UB1 3, UB1 code, UB1 sequence, PTR user, UB4 user length, UB4 mode word,
  PTR, UB4 pair count, PTR, PTR, CLR user name (when present), then per
  pair: UB4 name length, CLR name, UB4 value length, CLR value (absent when
  the length is 0), UB4 flags.
The reply is message 8: UB2 pair count and the pairs in the same form, then
the call status (message 4).  The first reply carries the session key
encrypted under the user's password key and the verifier's salts and
counts; the second request carries the client's session key, the password
(and new password) under the combined key and, for 18453, the speedy key;
the second reply carries AUTH_SVR_RESPONSE and the session's identity.

Positional messages ('R' = 82, then 'Q' = 81), for a TTC 4 server: the
fields are listed in read_positional; the reply to 'R' is message 8 with
the 8-byte session key text (UB4 length, CLR), the reply to 'Q' the status.

A user name the table lacks gets a first reply like any 12c user's (so a
client learns nothing of which names exist) and ORA-01017 in the second.

Hostile servers, for the clients' refusals: `impostor` knows no password
(its keys come from a random one), takes any proof of a known user and
sends no AUTH_SVR_RESPONSE; `shortkey-16` and `shortkey-32` send a session
key of the DES-based forms beside the named verifier (16: under the 10g
hash, the proof checked as the positional one is; 32: the proof taken as
given, since this server lacks that form's fixed values).  Each logs what
the second round brought (`event=logon phase=2 ... pairs=...`).
"""

import dataclasses
import os

from . import errors, logoncrypto, packets
from .ttc import TtcWriter

FUNC_LOGOFF = 9
FUNC_COMMIT = 14
FUNC_ROLLBACK = 15
FUNC_AUTH_PHASE_TWO = 0x73      # 's'
FUNC_AUTH_PHASE_ONE = 0x76      # 'v'
FUNC_POSITIONAL_ONE = 0x52      # 'R'
FUNC_POSITIONAL_TWO = 0x51      # 'Q'
FUNC_PING = 147
MSG_PARAMETERS = 8
# Key/value logon pairs whose values are the client's identity texts.
IDENTITY_KEYS = frozenset(("AUTH_TERMINAL", "AUTH_PROGRAM_NM", "AUTH_MACHINE", "AUTH_PID", "AUTH_SID"))

# Mode word bits of 's' with a user name: 0x100 always, 0x02 when a new
# password is sent.
MODE_NEW_PASSWORD = 0x02

ORA_NOT_LOGGED_ON = 1012
ORA_INVALID_LOGON = 1017
ORA_PASSWORD_EXPIRED = 28001
TEXTS = {
    ORA_NOT_LOGGED_ON: "ORA-01012: not logged on\n",
    ORA_INVALID_LOGON: "ORA-01017: invalid username/password; logon denied\n",
    ORA_PASSWORD_EXPIRED: "ORA-28001: the password has expired\n",
}

# The iteration counts a client accepts, the lower bound being its default.
VGEN_RANGE = (4096, 100000000)
SDER_RANGE = (3, 100000000)
# The largest count the server runs itself (about a second of PBKDF2); a
# larger one is sent as given, for the clients' tests that refuse it, and
# the keys are made with the default.
COMPUTED_COUNT_LIMIT = 1000000

MAX_PAIRS = 64
MAX_VALUE = 4096
# AUTH_VERSION_NO of release 19.3.0.0.0: major << 24 | minor << 16 in the
# layout releases from 18 use.
VERSION_NO = (19 << 24) | (3 << 16)
VERSION_STRING = "KX test server Release 19.3.0.0.0"


@dataclasses.dataclass
class LogonState:
    """What the first round left for the second."""
    user: object                 # users.User, or None for an unknown name
    keys: object = None          # logoncrypto.VerifierKeys (key/value)
    server_key: bytes = b""
    csk_salt: bytes = b""
    sder_count: int = 3
    des_key: bytes = b""         # 8-byte session key (positional)


def _read_value(reader):
    size = reader.ub4()
    if size > MAX_VALUE:
        raise packets.ProtocolError(f"logon value of {size} bytes")
    return reader.clr(MAX_VALUE) if size else b""


def _read_user(reader, length):
    """The user name comes as its bare bytes (python-oracledb; see
    README.md) or as a CLR.  A name starts with a printable character, a
    CLR with its length: a first byte equal to the announced length and
    below 0x21 is taken as a CLR."""
    if length < 0x21 and reader.peek(1)[0] == length:
        return reader.clr(MAX_VALUE)
    return reader.raw(length)


def read_key_value(reader, codec="utf-8"):
    """Returns (user name, mode word, {name: (value, flags)})."""
    has_user = reader.ub1()
    user_length = reader.ub4()
    mode = reader.ub4()
    reader.ub1()
    count = reader.ub4()
    reader.ub1()
    reader.ub1()
    if count > MAX_PAIRS or user_length > MAX_VALUE:
        raise packets.ProtocolError(f"logon message with {count} pairs, user of {user_length}")
    user = _read_user(reader, user_length) if has_user else b""
    pairs = {}
    for _ in range(count):
        name = _read_value(reader).decode("utf-8", "replace")
        value = _read_value(reader)
        # The identity's values are text in the client's set; the user
        # name and the password material are UTF-8.
        pairs[name] = (value.decode(codec if name in IDENTITY_KEYS else "utf-8", "replace"), reader.ub4())
    return user.decode("utf-8", "replace"), mode, pairs


def read_positional(reader, codec="utf-8"):
    """Returns (user name, password text, mode, identity texts)."""
    has_user = reader.ub1()
    reader.ub4()
    has_password = reader.ub1()
    reader.ub4()
    reader.ub4()
    mode = reader.ub4()
    reader.ub4()
    reader.ub1()
    present = []
    for _ in range(3):          # terminal, machine, OS user
        present.append(reader.ub1())
        reader.ub4()
    reader.ub4()
    for _ in range(2):          # process id, program name
        present.append(reader.ub1())
        reader.ub4()
    reader.ub2()
    reader.ub4()
    reader.ub1()
    reader.ub4()
    reader.ub1()
    reader.ub4()
    reader.ub1()
    user = reader.clr(MAX_VALUE) if has_user else b""
    password = reader.clr(MAX_VALUE) if has_password else b""
    identity = [reader.clr(MAX_VALUE) if flag else b"" for flag in present]
    return (user.decode("utf-8", "replace"), password.decode("ascii", "replace"), mode,
            [text.decode(codec, "replace") for text in identity])


def _pair(out, name, value, flags=0):
    name = name.encode("ascii")
    value = value.encode("utf-8")
    out.ub4(len(name)).clr(name).ub4(len(value))
    if value:
        out.clr(value)
    out.ub4(flags)


def _parameters(pairs):
    out = TtcWriter().ub1(MSG_PARAMETERS).ub2(len(pairs))
    for pair in pairs:
        _pair(out, *pair)
    return out


def _reply(session, pairs, code=0):
    out = _parameters(pairs) if pairs else TtcWriter()
    out.raw(bytes(errors.status_message(session, code, TEXTS.get(code, "")).buf))
    session.send(out)


def refuse(session, code, reason):
    session.log("logon", result="refused", code=code, reason=reason)
    session.logon = None
    errors.send_error(session, code, TEXTS[code])


def logon_flags(session):
    return session.scenario.logonflags


def clamped_counts(scenario):
    """The iteration counts a client uses for the ones sent: a count that
    is out of range is replaced by the default, so vgen-100 tests that a
    client does so.  Counts above COMPUTED_COUNT_LIMIT are made the default
    too."""
    high = min(VGEN_RANGE[1], COMPUTED_COUNT_LIMIT)
    vgen = scenario.vgen if VGEN_RANGE[0] <= scenario.vgen <= high else VGEN_RANGE[0]
    high = min(SDER_RANGE[1], COMPUTED_COUNT_LIMIT)
    sder = scenario.sder if SDER_RANGE[0] <= scenario.sder <= high else SDER_RANGE[0]
    return vgen, sder


def phase_one(session, code):
    name, mode, pairs = read_key_value(session.reader, session.codec)
    user = session.server.users.find(name) if name else None
    kind = user.verifier if user else logoncrypto.VERIFIER_12C
    salt = user.salt if user else os.urandom(16)
    scenario = session.scenario
    if kind == logoncrypto.VERIFIER_10G:
        # The 10g kind uses no salt; its AUTH_VFR_DATA value only carries
        # the kind in its flags.
        salt = b""
    password = user.password if user and not scenario.impostor else os.urandom(12).hex()
    vgen, sder = clamped_counts(scenario)
    keys = logoncrypto.VerifierKeys(kind, name, password, salt, vgen, logon_flags(session))
    state = LogonState(user, keys, keys.new_session_key(), sder_count=sder)
    session_key = keys.encrypt_key(state.server_key)
    if scenario.shortkey != "none":
        session_key = _short_session_key(state, name, password, int(scenario.shortkey))
    reply = [("AUTH_SESSKEY", session_key, 1),
             ("AUTH_VFR_DATA", logoncrypto.hex_upper(salt or os.urandom(8)), kind)]
    if not scenario.nocsksalt:
        state.csk_salt = os.urandom(16)
        reply.append(("AUTH_PBKDF2_CSK_SALT", logoncrypto.hex_upper(state.csk_salt), 0))
    if state.csk_salt:
        reply.append(("AUTH_PBKDF2_VGEN_COUNT", str(scenario.vgen), 0))
        reply.append(("AUTH_PBKDF2_SDER_COUNT", str(scenario.sder), 0))
    session.logon = state
    session.log("logon", phase=1, user=name or "-", known=user is not None, verifier=kind,
                mode=f"{mode:#x}", pairs=",".join(pairs) or "-")
    _reply(session, reply)


def _short_session_key(state, name, password, length):
    """The session key text of the DES-based forms: 16 characters under the
    10g hash (state.des_key kept for the proof), or 32 random ones."""
    if length == 32:
        return os.urandom(16).hex().upper()
    state.des_key = os.urandom(8)
    try:
        password_hash = logoncrypto.des_password_hash(name, password)
    except ValueError:
        password_hash = os.urandom(8)
    return logoncrypto.des_session_key_text(password_hash, state.des_key)


def _decrypt_client_key(state, text):
    try:
        key = state.keys.decrypt_key(text)
    except ValueError:
        return None
    low = state.keys.key_length
    if state.keys.kind == logoncrypto.VERIFIER_11G:
        # Only the first 24 bytes take part in combining; python-oracledb
        # sends 32 where the server's key has 40 or 48 (README.md).
        low = 24
    return key if low <= len(key) <= state.keys.key_length else None


def phase_two(session, code):
    name, mode, pairs = read_key_value(session.reader, session.codec)
    state = session.logon
    in_session = state is None and session.user is not None and "AUTH_NEWPASSWORD" in pairs
    if in_session:
        # A password change while logged on: the second round alone, on
        # the keys of the session's own first round.
        state = session.session_logon
    session.log("logon", phase=2, user=name or "-", mode=f"{mode:#x}",
                pairs=",".join(pairs) or "-", in_session=in_session)
    if not name:
        return refuse(session, ORA_INVALID_LOGON, "logon without a user name")
    if state is None:
        return refuse(session, ORA_INVALID_LOGON, "second round without a first")
    if state.user is not None and state.user.name.upper() != name.upper():
        return refuse(session, ORA_INVALID_LOGON, "second round for another user")
    if in_session and state.user.name != session.user:
        return refuse(session, ORA_INVALID_LOGON, "password change for another user")

    def value(key):
        return pairs.get(key, ("", 0))[0]

    scenario = session.scenario
    if state.user is not None and (scenario.impostor or scenario.shortkey != "none"):
        return _hostile_phase_two(session, state, value("AUTH_PASSWORD"))
    client_key = _decrypt_client_key(state, value("AUTH_SESSKEY"))
    if client_key is None:
        return refuse(session, ORA_INVALID_LOGON, "client session key unreadable")
    combined = state.keys.combine(state.server_key, client_key, state.csk_salt, state.sder_count)
    password = logoncrypto.decrypt_secret(combined, value("AUTH_PASSWORD"))
    user = state.user
    if user is None or password is None or not logoncrypto.same(password, user.password):
        return refuse(session, ORA_INVALID_LOGON, "wrong password" if user else "unknown user")
    speedy = value("AUTH_PBKDF2_SPEEDY_KEY")
    if state.keys.kind == logoncrypto.VERIFIER_12C:
        if logoncrypto.decrypt_speedy_key(combined, speedy) != state.keys.speedy_key:
            return refuse(session, ORA_INVALID_LOGON, "speedy key wrong or missing")
    new_text = value("AUTH_NEWPASSWORD")
    changed = False
    if new_text:
        new_password = logoncrypto.decrypt_secret(combined, new_text)
        if not new_password:
            return refuse(session, ORA_INVALID_LOGON, "new password unreadable")
        session.server.users.change_password(user.name, new_password)
        changed = True
    elif user.expired:
        return refuse(session, ORA_PASSWORD_EXPIRED, "password expired")
    return _logged_on(session, state, combined, changed)


def _hostile_phase_two(session, state, proof):
    """impostor takes any proof; shortkey-16 checks the DES-form proof,
    shortkey-32 takes it as given.  Neither sends AUTH_SVR_RESPONSE."""
    if session.scenario.shortkey == "16" and not session.scenario.impostor:
        password = logoncrypto.des_decrypt_password(state.des_key, proof)
        if password is None or not logoncrypto.same(password, state.user.password):
            return refuse(session, ORA_INVALID_LOGON, "wrong password")
    return _logged_on(session, state, b"", False)


def _logged_on(session, state, combined, changed):
    user = state.user
    session.logon = None
    session.session_logon = state
    session.user = user.name
    session.combined_key = combined
    session.serial += 1
    reply = [("AUTH_VERSION_STRING", VERSION_STRING, 0),
             ("AUTH_VERSION_NO", str(VERSION_NO), 0),
             ("AUTH_SESSION_ID", str(session.conn_id + 1), 0),
             ("AUTH_SERIAL_NUM", str(session.serial), 0),
             ("AUTH_DBNAME", session.server.service.upper(), 0),
             ("AUTH_INSTANCENAME", session.server.service, 0)]
    response = session.scenario.svrresponse
    if combined and response != "none":
        key = combined if response == "good" else bytes(len(combined))
        reply.insert(0, ("AUTH_SVR_RESPONSE", logoncrypto.server_response(key), 0))
    session.log("logon", result="ok", user=user.name, changed=changed,
                svrresponse=response if combined else "-")
    if session.scenario.logonwarning:
        _reply_with_warning(session, reply)
    else:
        _reply(session, reply)
    # The client mixes the combined key in once it has read this reply:
    # from its next packet on both ends use the mixed key.
    protection = session.channel.protection
    if protection is not None and combined and session.scenario.server_ttc > 4:
        protection.mix(combined)
        session.log("ano-mixed")


# The warning message (type 15): UB2 code, UB2 the text's length, UB2
# flags, the text's bytes (python-oracledb reads that many, no length byte).
MSG_WARNING = 15
ORA_PASSWORD_GRACE = 28002
PASSWORD_GRACE_TEXT = "ORA-28002: the password will expire within 7 days\n"


def _reply_with_warning(session, pairs):
    """The logon's last reply with the warning of a password in its grace
    period between the parameters and the status; under `warnsplit` the
    warning ends its packet and the status goes in a packet of its own."""
    out = _parameters(pairs)
    text = PASSWORD_GRACE_TEXT.encode()
    out.ub1(MSG_WARNING).ub2(ORA_PASSWORD_GRACE).ub2(len(text)).ub2(0).raw(text)
    status = bytes(errors.status_message(session, 0, "").buf)
    session.log("logon-warning", code=ORA_PASSWORD_GRACE, split=session.scenario.warnsplit)
    if session.scenario.warnsplit:
        session.send(out)
        session.send(TtcWriter().raw(status))
        return
    out.raw(status)
    session.send(out)


def positional_one(session, code):
    name, _, mode, _ = read_positional(session.reader, session.codec)
    user = session.server.users.find(name) if name else None
    password = user.password if user and not session.scenario.impostor else os.urandom(12).hex()
    state = LogonState(user, des_key=os.urandom(8))
    try:
        password_hash = logoncrypto.des_password_hash(name, password)
    except ValueError:
        password_hash = os.urandom(8)
    session.logon = state
    session.log("logon", phase=1, kind="positional", user=name or "-",
                known=user is not None, mode=mode)
    text = logoncrypto.des_session_key_text(password_hash, state.des_key).encode("ascii")
    out = TtcWriter().ub1(MSG_PARAMETERS).ub4(len(text)).clr(text)
    out.raw(bytes(errors.status_message(session, 0, "").buf))
    session.send(out)


def positional_two(session, code):
    name, text, mode, _ = read_positional(session.reader, session.codec)
    state = session.logon
    session.log("logon", phase=2, kind="positional", user=name or "-", mode=mode, proof=bool(text))
    if state is None or state.user is None:
        return refuse(session, ORA_INVALID_LOGON, "unknown user or no first round")
    password = logoncrypto.des_decrypt_password(state.des_key, text)
    impostor = session.scenario.impostor
    if not impostor and (password is None or not logoncrypto.same(password, state.user.password)):
        return refuse(session, ORA_INVALID_LOGON, "wrong password")
    if state.user.expired:
        return refuse(session, ORA_PASSWORD_EXPIRED, "password expired")
    session.logon = None
    session.user = state.user.name
    session.log("logon", result="ok", user=state.user.name, changed=False, svrresponse="-")
    errors.send_error(session, 0, "")


def _session_call(name):
    def handle(session, code):
        if session.user is None:
            session.log("call", kind=name, code=code, known=True, logged_on=False)
            return errors.send_error(session, ORA_NOT_LOGGED_ON, TEXTS[ORA_NOT_LOGGED_ON])
        session.log("call", kind=name, code=code, known=True)
        if code == FUNC_LOGOFF:
            session.user = None
            session.session_logon = None
        errors.send_error(session, 0, "")
    return handle


FUNCTIONS = {
    FUNC_AUTH_PHASE_ONE: phase_one,
    FUNC_AUTH_PHASE_TWO: phase_two,
    FUNC_POSITIONAL_ONE: positional_one,
    FUNC_POSITIONAL_TWO: positional_two,
    FUNC_COMMIT: _session_call("commit"),
    FUNC_ROLLBACK: _session_call("rollback"),
    FUNC_PING: _session_call("ping"),
    FUNC_LOGOFF: _session_call("logoff"),
}

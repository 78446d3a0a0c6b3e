"""The call status message (TTC message 4) with its error block.

The block, fields in [..] only where the capability vectors in force
promise them (c: the client's compile-time vector of message 2, s: the
server's of the protocol reply, byte.bit):

  [eoc]  UB4 end-of-call status          c[15].0x01 and s[15].0x01
         (0x02: the session's transaction is open after the call)
  [seq]  UB2 end-to-end sequence number  c[15].0x01 and s[16].0x01
         UB4 row count, UB2 error code, UB2, UB2, UB2 cursor id, UB2 error
         offset, UB1 SQL command, UB1, UB2, UB2, UB1, UB1 warning flags,
         ROWID (UB4, UB2, UB1, UB4, UB2), UB4, UB1, UB1, UB2, UB4;
         from TTC version 6: UB4 universal ROWID length (0: nothing
         follows), UB2 batch error count, UB4 batch offset count, UB2 batch
         message count
  [wide] UB4 error code, UB8 row count    field version in force >= 7
                                         (under `wideeoc` only with [eoc])
         the message as a CLR when the code is not 0.

The end of call (message 9) carries [eoc] and [seq] by the same rules
(end_of_call).

The field version in force is the lower of the two vectors' byte 7.  Public
readers disagree on what a server sends a client at field version 7 or more
that did not announce the end-of-call status (or to which the server does
not promise it): python-oracledb and go-ora read the wide fields by the
field version alone (the default here); another server sends them only
where the status is in force (`wideeoc`).  The
sequence travels with the end-of-call status: python-oracledb 1.2.1
announces c[15].0x01 but not c[16].0x01 (observed) and reads both, so the
client's byte 16 cannot be what a server goes by.  Newer python-oracledb
reads two more UB4 (SQL type, checksum) after the wide fields from field
version 14; 1.2.1 announces up to 15 and reads none (observed), so this
server, whose field version stops at 15, sends none.  The rules and their
sources are listed in README.md.

Every count here is 0, so no batch list follows.
"""

from . import negotiation as ng
from . import svrpiggyback
from .ttc import TtcWriter

MSG_STATUS = 4
MSG_END_OF_CALL = 9

ORA_UNIMPLEMENTED = 3001
ORA_CANCELLED = 1013

# A CLR of 253 bytes or more is chunked, and its chunks are led by a byte in
# one client and by a UB4 in another: messages stay below that length.
MESSAGE_MAX = 252

FIELD_VERSION_WIDE = 7


def message_bytes(text, codec):
    """An error text in the client's set, cut to MESSAGE_MAX bytes before
    the first character that does not fit whole."""
    data = text.encode(codec, "replace")
    if len(data) <= MESSAGE_MAX:
        return data
    size = 0
    for end, char in enumerate(text):
        size += len(char.encode(codec, "replace"))
        if size > MESSAGE_MAX:
            return text[:end].encode(codec, "replace")
    return data


class Layout:
    """Which optional fields of the block a connection gets."""

    def __init__(self, eoc=False, seq=False, wide=False):
        self.eoc = eoc
        self.seq = seq
        self.wide = wide

    def __str__(self):
        names = [name for name, on in (("eoc", self.eoc), ("seq", self.seq), ("wide", self.wide)) if on]
        return "+".join(names) or "plain"


def layout(session):
    eoc = ng.both_have(session, ng.CCAP_TTC1, ng.CCAP_END_OF_CALL_STATUS)
    seq = eoc and ng.has_bit(session.server_ccaps, ng.CCAP_OCI1, ng.CCAP_SEQUENCE)
    version = ng.field_version(session) if session.scenario.server_ttc >= 6 else 0
    wide = version >= FIELD_VERSION_WIDE and (eoc or not session.scenario.wideeoc)
    return Layout(eoc, seq, wide)


# The end-of-call status' flag of a transaction left open by the call
# (TNS_EOCS_FLAGS_TXN_IN_PROGRESS in python-oracledb's constants): a client
# that reads it knows whether its close must roll back before the logoff,
# which commits.  python-oracledb 1.2.1 rolls back only where it was set.
EOCS_TXN_IN_PROGRESS = 0x02


def end_of_call_flags(session):
    """The end-of-call status: whether the session's transaction is open."""
    sql = getattr(session, "sql", None)
    return EOCS_TXN_IN_PROGRESS if sql is not None and sql.engine.in_transaction else 0


def write_head(out, form, session):
    """The fields before the row count."""
    if form.eoc:
        out.ub4(end_of_call_flags(session))
    if form.seq:
        out.ub2(0)


def end_of_call(out, session):
    """Message 9, the end of a call without a status, with the fields of
    the call status' head the connection gets."""
    svrpiggyback.write(out, session)
    out.ub1(MSG_END_OF_CALL)
    write_head(out, layout(session), session)
    return out


def write_tail(out, form, code, row_count):
    """The fields after the batch message count."""
    if form.wide:
        out.ub4(code).ub8(row_count)


def status_message(session, code, text, row_count=0, piggyback=True):
    """Message 4; under `svrpiggyback-N` behind a message 23 unless
    `piggyback` is false (the answer to a break)."""
    message = message_bytes(text, session.codec)
    form = layout(session)
    out = TtcWriter()
    if piggyback:
        svrpiggyback.write(out, session)
    out.ub1(MSG_STATUS)
    write_head(out, form, session)
    out.ub4(row_count).ub2(code).ub2(0).ub2(0).ub2(0).ub2(0)
    out.ub1(0).ub1(0).ub2(0).ub2(0).ub1(0).ub1(0)
    out.ub4(0).ub2(0).ub1(0).ub4(0).ub2(0)
    out.ub4(0).ub1(0).ub1(0).ub2(0).ub4(0)
    if session.scenario.server_ttc >= 6:
        out.ub4(0).ub2(0).ub4(0).ub2(0)
    write_tail(out, form, code, row_count)
    if code:
        out.clr(message)
    return out


def send_error(session, code, text, piggyback=True):
    session.log("error", code=code, layout=str(layout(session)))
    session.send(status_message(session, code, text, piggyback=piggyback))

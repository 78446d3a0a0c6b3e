"""TTC calls after the negotiation: function calls (message 3: UB1 3,
UB1 function code, UB1 sequence number, the call's body), the piggy-backed
calls before them (message 17, same header), and the break/reset exchange.

Later steps add calls by registering a handler in FUNCTIONS (logon,
execute, fetch, LOBs ...) or PIGGYBACKS; a call without a handler is
answered with ORA-03001 (unimplemented feature) naming its function code.
"""

import socket
import time

from . import errors, faults, packets
from .ttc import BreakReceived, TtcWriter

MSG_FUNCTION = 3
MSG_PIGGYBACK = 17
MSG_BREAK_ECHO = 19

PIGGYBACK_CLOSE_CURSORS = 105

# How long the rest of an unknown call may take to arrive: the body of a
# call nobody parses cannot tell where it ends, so the packets that follow
# at once are taken as its own.
DRAIN_SECONDS = 0.02


def close_cursors(session, code):
    """UB1 pointer, UB4 count, the cursor ids as UB4."""
    reader = session.reader
    reader.ub1()
    count = reader.ub4()
    if count > 65535:
        raise packets.ProtocolError(f"close of {count} cursors")
    ids = [reader.ub4() for _ in range(count)]
    session.log("piggyback", code=code, cursors=len(ids))


# function code -> handler(session, code); empty in this step.
FUNCTIONS = {}
PIGGYBACKS = {PIGGYBACK_CLOSE_CURSORS: close_cursors}


def serve(session):
    session.channel.read_pause = session.scenario.slowread / 1000
    while True:
        try:
            serve_one(session)
        except BreakReceived:
            session.break_after_reply = False
            answer_break(session, between_calls=not session.in_call)
            continue
        # A break heard once the call's statement had completed: answered
        # after the call's reply, as one read between calls is.
        if getattr(session, "break_after_reply", False):
            session.break_after_reply = False
            answer_break(session, after_reply=True)


def serve_one(session):
    reader = session.reader
    session.in_call = False
    message = reader.ub1()
    session.in_call = True
    reader.mark_call_start()
    faults.send_late_copy(session)
    if message not in (MSG_FUNCTION, MSG_PIGGYBACK):
        raise packets.ProtocolError(f"expected a function call, got message {message}")
    code = reader.ub1()
    reader.ub1()
    table = FUNCTIONS if message == MSG_FUNCTION else PIGGYBACKS
    handler = table.get(code)
    if message == MSG_FUNCTION:
        faults.stall_call(session, code)
        faults.begin_call(session, code)
        if held_by_break(session, code):
            return
    if handler is not None:
        handler(session, code)
        return
    unknown_call(session, message, code)


# How long `holdcode-C` holds its call when `hold-N` does not say.
HOLDCODE_SECONDS = 60


def held_by_break(session, code):
    """`holdcode-C`: the first call of function code C after the logon is
    held until a break arrives, then answered with ORA-01013 and left
    undone (a rollback held so rolls nothing back); with no break in time it
    is served.  True when the break answered it.  Logged as
    `event=held code=C`.  `failcode-C`: the first call of code C after the
    logon is answered with ORA-01013 at once, left undone (`event=failed
    code=C`)."""
    scenario = session.scenario
    if session.user is None or session.held_done or code not in (scenario.holdcode, scenario.failcode):
        return False
    session.held_done = True
    if code == scenario.failcode:
        session.reader.discard_buffered()
        session.log("failed", code=code)
        errors.send_error(session, errors.ORA_CANCELLED,
                          "ORA-01013: user requested cancel of current operation\n")
        return True
    session.log("held", code=code)
    if not wait_for_break(session, scenario.hold or HOLDCODE_SECONDS):
        return False
    answer_break(session)
    return True


def unknown_call(session, message, code):
    skipped = session.reader.discard_buffered() + drain(session)
    kind = "function" if message == MSG_FUNCTION else "piggy-back"
    session.log("call", kind=kind, code=code, known=False, skipped=skipped)
    if session.scenario.hold and wait_for_break(session, session.scenario.hold):
        answer_break(session)
        return
    errors.send_error(session, errors.ORA_UNIMPLEMENTED,
                      f"ORA-03001: unimplemented feature: TTC {kind} {code} "
                      f"is not served by the test server\n")


def _read_with_timeout(session, seconds):
    """One packet, or None when none arrives in time."""
    sock = session.channel.sock
    previous = sock.gettimeout()
    sock.settimeout(seconds)
    try:
        return session.channel.read()
    except socket.timeout:
        return None
    finally:
        sock.settimeout(previous)


def drain(session):
    """Discards the DATA packets that arrive at once; a MARKER is kept as a
    break.  Returns the payload bytes discarded."""
    skipped = 0
    while True:
        packet = _read_with_timeout(session, DRAIN_SECONDS)
        if packet is None:
            return skipped
        if packet.type == packets.MARKER:
            raise BreakReceived()
        if packet.type != packets.DATA:
            raise packets.ProtocolError(f"expected DATA, got packet type {packet.type}")
        if packet.data_flags & packets.DATA_FLAGS_EOF:
            raise packets.PeerClosed("client sent end of file")
        skipped += len(packet.data_payload)


def wait_for_break(session, seconds):
    """Holds the call until a break marker arrives (True) or time is up."""
    deadline = time.monotonic() + seconds
    session.log("hold", seconds=seconds)
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            session.log("hold", result="no break")
            return False
        packet = _read_with_timeout(session, left)
        if packet is None:
            continue
        if packet.type == packets.MARKER and packet.u8(10) != packets.MARKER_RESET:
            return True
        if packet.type == packets.DATA and packet.data_flags & packets.DATA_FLAGS_EOF:
            raise packets.PeerClosed("client sent end of file")


def answer_break(session, after_reply=False, between_calls=False):
    """The server's side of a break: its own break marker, the client's
    reset marker awaited (anything else meanwhile is dropped), its reset
    marker, optionally message 19 and its echo, then ORA-01013.
    after_reply: the call the break came in completed and got its own
    reply first (logged as after=reply).  between_calls: the break came
    before the next call's first byte, so no call is undone by it (logged
    as between=calls)."""
    if after_reply:
        session.log("break", after="reply")
    elif between_calls:
        session.log("break", between="calls")
    else:
        session.log("break")
    if session.scenario.breakwait:
        time.sleep(session.scenario.breakwait / 1000)
    channel = session.channel
    channel.write_marker(packets.MARKER_BREAK)
    while True:
        packet = channel.read()
        if packet.type == packets.MARKER and packet.u8(10) == packets.MARKER_RESET:
            break
        if packet.type == packets.DATA and packet.data_flags & packets.DATA_FLAGS_EOF:
            raise packets.PeerClosed("client sent end of file")
    channel.write_marker(packets.MARKER_RESET)
    if channel.protection is not None:
        channel.protection.reset()
    session.reader.discard_buffered()
    if session.scenario.break19:
        session.send(TtcWriter().ub1(MSG_BREAK_ECHO))
        echo = session.reader.ub1()
        if echo != MSG_BREAK_ECHO or not session.reader.at_end():
            raise packets.ProtocolError(f"message 19 answered with {echo}")
    session.log("reset")
    errors.send_error(session, errors.ORA_CANCELLED,
                      "ORA-01013: user requested cancel of current operation\n", piggyback=False)

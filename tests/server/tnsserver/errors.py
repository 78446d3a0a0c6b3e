"""The call status message (TTC message 4) with its error block.

Two layouts, chosen per scenario ("errors-old", "errors-12c"; "auto" takes
12c from field version 7, old below):

  old  UB4 row count, UB2 error code, UB2, UB2, UB2 cursor id, UB2 error
       offset, UB1 SQL command, UB1, UB2, UB2, UB1, UB1 warning flags,
       ROWID (UB4, UB2, UB1, UB4, UB2), UB4, UB1, UB1, UB2, UB4;
       from TTC version 6: UB4 universal ROWID length (0: nothing follows),
       UB2 batch error count, UB4 batch offset count, UB2 batch message
       count; then the message as a CLR when the code is not 0.
  12c  UB4 end-of-call status and UB2 end-to-end sequence number first,
       then the fields of the old layout up to the batch message count,
       then UB4 error code and UB8 row count again, then the message.

Every count here is 0, so no batch list follows.
"""

from .ttc import TtcWriter

MSG_STATUS = 4

ORA_UNIMPLEMENTED = 3001
ORA_CANCELLED = 1013

# A CLR of 253 bytes or more is chunked, and its chunks are led by a byte in
# one client and by a UB4 in another: messages stay below that length.
MESSAGE_MAX = 252


def layout(session):
    chosen = session.scenario.errors
    if chosen != "auto":
        return chosen
    return "12c" if (session.scenario.field_version or 0) >= 7 else "old"


def status_message(session, code, text, row_count=0):
    message = text.encode("utf-8")[:MESSAGE_MAX]
    form = layout(session)
    out = TtcWriter().ub1(MSG_STATUS)
    if form == "12c":
        out.ub4(0).ub2(0)
    out.ub4(row_count).ub2(code).ub2(0).ub2(0).ub2(0).ub2(0)
    out.ub1(0).ub1(0).ub2(0).ub2(0).ub1(0).ub1(0)
    out.ub4(0).ub2(0).ub1(0).ub4(0).ub2(0)
    out.ub4(0).ub1(0).ub1(0).ub2(0).ub4(0)
    if session.scenario.server_ttc >= 6:
        out.ub4(0).ub2(0).ub4(0).ub2(0)
    if form == "12c":
        out.ub4(code).ub8(row_count)
    if code:
        out.clr(message)
    return out


def send_error(session, code, text):
    session.log("error", code=code, layout=layout(session))
    session.send(status_message(session, code, text))

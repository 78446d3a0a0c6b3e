"""Scrollable cursors, server side.

A query executed through call 94 with the scrollable flag in its integer
array ([9] bit 0x02) keeps its rows for reading in any order.  A fetch
through call 94 (the fetch option without the execute option) that names
an orientation in [10] reads from a position that orientation and the
offset in [11] give; orientation 0 is the plain next fetch of any cursor.

Positions count rows from 1; 0 stands before the first row and count + 1
after the last.  The current row is the last row sent (Cursor.position,
which the plain fetch also advances).  Each orientation gives the first
row sent, then up to the asked number of rows follow it:

  NEXT 0x02       current + 1
  CURRENT 0x01    current
  FIRST 0x04      1
  LAST 0x08       the last row
  PRIOR 0x10      current - rows (the rows just before the current one)
  ABSOLUTE 0x20   the offset
  RELATIVE 0x40   current + the offset (the offset is signed)

A first row outside 1..count sends no row and ends the call in ORA-01403,
leaving the position before the first row or after the last, from which
NEXT and PRIOR read on.  Fewer rows than asked end in ORA-01403 too, as a
plain fetch does.  The status row count is the current row.  An
orientation other than NEXT on a cursor that was not executed scrollable,
or an orientation the call does not know, is ORA-24391.
"""

from . import execute_reply as rp
from .ttc import TtcWriter

FLAG_SCROLLABLE = 0x02

CURRENT = 0x01
NEXT = 0x02
FIRST = 0x04
LAST = 0x08
PRIOR = 0x10
ABSOLUTE = 0x20
RELATIVE = 0x40

ORA_NO_DATA = 1403
ORA_INVALID_FETCH = 24391
TEXTS = {
    ORA_NO_DATA: "ORA-01403: no data found\n",
    ORA_INVALID_FETCH: "ORA-24391: invalid fetch operation\n",
}

_INDEX_FLAGS = 9
_INDEX_ORIENTATION = 10
_INDEX_OFFSET = 11


def _numbers(call):
    return getattr(call, "numbers", None) or [0] * 13


def mark(cursor, call):
    """At the execution of a query: whether the cursor scrolls."""
    cursor.scrollable = bool(_numbers(call)[_INDEX_FLAGS] & FLAG_SCROLLABLE)


def wanted(call):
    """Whether a fetch through call 94 names an orientation."""
    return _numbers(call)[_INDEX_ORIENTATION] != 0


def _signed(value):
    return value - (1 << 32) if value & 0x80000000 else value


def first_row(orientation, offset, current, rows, count):
    """The first row an orientation reads (may be outside 1..count), or
    None for an orientation not known."""
    return {
        NEXT: current + 1,
        CURRENT: current,
        FIRST: 1,
        LAST: count,
        PRIOR: current - rows,
        ABSOLUTE: offset,
        RELATIVE: current + offset,
    }.get(orientation)


def fetch(session, state, cursor, call, send_rows, call_error):
    """Answers a fetch that names an orientation.  send_rows and
    call_error are execute.py's, passed in so that this module needs
    nothing of it at import."""
    numbers = _numbers(call)
    orientation = numbers[_INDEX_ORIENTATION]
    offset = _signed(numbers[_INDEX_OFFSET])
    rows = max(call.prefetch, 1)
    scrollable = getattr(cursor, "scrollable", False)
    count = len(cursor.rows)
    start = first_row(orientation, offset, cursor.position, rows, count)
    session.log("scroll", cursor=cursor.id, orientation=f"{orientation:#x}", offset=offset,
                rows=rows, at=cursor.position, start=start)
    if start is None or (orientation != NEXT and not scrollable):
        raise call_error(ORA_INVALID_FETCH, TEXTS[ORA_INVALID_FETCH], cursor_id=cursor.id)
    if 1 <= start <= count:
        cursor.position = start - 1
        return send_rows(session, state, cursor, rows)
    cursor.position = 0 if start < 1 else count + 1
    out = TtcWriter()
    status = rp.Status(code=ORA_NO_DATA, message=TEXTS[ORA_NO_DATA],
                       row_count=min(cursor.position, count), cursor_id=cursor.id,
                       sql_command=cursor.statement.sql_command if cursor.statement else 0)
    rp.write_status(out, session, state.dialect, status)
    session.send(out)

"""Scrollable cursors of the test server: python-oracledb (thin mode,
written apart from this project) reading a scrollable cursor, and the
server's scroll fetch checked on its own (the rows each orientation reads,
ORA-01403 off either end, ORA-24391 on a cursor that does not scroll).

python-oracledb 1.2.1 in thin mode reads a scrollable cursor forward but
refuses scroll() itself (DPY-3001, thick mode only); the scroll test runs
with a client that scrolls and is skipped with that one."""

import os
import sys
import types

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import execute_reply as rp   # noqa: E402
from tnsserver import scroll                # noqa: E402

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]
TEN = "select level from dual connect by level <= 10"


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture(scope="module")
def scroll_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as server:
        yield server


@pytest.fixture
def conn(oracledb, scroll_server):
    connection = oracledb.connect(user="scott", password="tiger",
                                  dsn=f"{scroll_server.host}:{scroll_server.port}/test")
    yield connection
    connection.close()


# With python-oracledb ------------------------------------------------------

@pytest.mark.parametrize("arraysize", [1, 3, 100])
def test_a_scrollable_cursor_reads_forward(conn, arraysize):
    cursor = conn.cursor(scrollable=True)
    cursor.arraysize = arraysize
    cursor.execute(TEN)
    assert [row[0] for row in cursor.fetchall()] == list(range(1, 11))


def test_scroll_moves(oracledb, conn):
    # Each mode puts the cursor on a row that fetchone() then returns:
    # first on 1, last on 10, absolute k on k.
    cursor = conn.cursor(scrollable=True)
    cursor.arraysize = 2
    cursor.execute(TEN)
    try:
        cursor.scroll(mode="last")
    except oracledb.NotSupportedError as exc:
        if "DPY-3001" in str(exc):
            pytest.skip("this python-oracledb scrolls in thick mode only")
        raise
    assert cursor.fetchone()[0] == 10
    cursor.scroll(mode="first")
    assert cursor.fetchone()[0] == 1
    cursor.scroll(4, mode="absolute")
    assert cursor.fetchone()[0] == 4
    with pytest.raises(oracledb.DatabaseError):
        cursor.scroll(11, mode="absolute")


# The server's scroll fetch on its own ---------------------------------------

# (orientation, offset, current row, rows asked, first row read), ten rows:
# worked by hand from the rule of each orientation.
FIRST_ROWS = [
    (scroll.NEXT, 0, 0, 1, 1),
    (scroll.NEXT, 0, 4, 3, 5),
    (scroll.CURRENT, 0, 4, 1, 4),
    (scroll.FIRST, 0, 7, 1, 1),
    (scroll.LAST, 0, 2, 1, 10),
    (scroll.PRIOR, 0, 4, 1, 3),
    (scroll.PRIOR, 0, 4, 2, 2),
    (scroll.PRIOR, 0, 1, 1, 0),
    (scroll.ABSOLUTE, 6, 9, 1, 6),
    (scroll.ABSOLUTE, 0, 9, 1, 0),
    (scroll.RELATIVE, 3, 4, 1, 7),
    (scroll.RELATIVE, -4, 4, 1, 0),
]


@pytest.mark.parametrize("orientation,offset,current,rows,first", FIRST_ROWS)
def test_first_row_of_each_orientation(orientation, offset, current, rows, first):
    assert scroll.first_row(orientation, offset, current, rows, 10) == first


def test_an_unknown_orientation_has_no_first_row():
    assert scroll.first_row(0x80, 0, 1, 1, 10) is None


class _Session:
    def __init__(self):
        self.sent = []

    def log(self, *args, **fields):
        pass

    def send(self, out):
        self.sent.append(out)


class _CallError(Exception):
    def __init__(self, code, message, cursor_id=0):
        super().__init__(message)
        self.code = code


def _fetch(monkeypatch, orientation, offset, position, scrollable=True, rows=1):
    """One scroll fetch over ten rows: what send_rows was asked for (the
    position it starts from and the rows), or the status written."""
    statuses = []
    monkeypatch.setattr(rp, "write_status", lambda out, session, dialect, status: statuses.append(status))
    cursor = types.SimpleNamespace(id=3, rows=[(i,) for i in range(1, 11)], position=position,
                                   scrollable=scrollable, statement=None)
    call = types.SimpleNamespace(numbers=[0] * 10 + [orientation, offset & 0xFFFFFFFF, 0], prefetch=rows)
    asked = []
    scroll.fetch(_Session(), types.SimpleNamespace(dialect=None), cursor, call,
                 lambda session, state, c, count: asked.append((c.position, count)), _CallError)
    return asked, statuses, cursor


def test_rows_in_range_are_sent_from_their_position(monkeypatch):
    # ABSOLUTE 4 sends from index 3 (row 4); RELATIVE -2 from row 5 reads
    # row 3; LAST row 10.
    assert _fetch(monkeypatch, scroll.ABSOLUTE, 4, 0)[0] == [(3, 1)]
    assert _fetch(monkeypatch, scroll.RELATIVE, -2, 5)[0] == [(2, 1)]
    assert _fetch(monkeypatch, scroll.LAST, 0, 0, rows=5)[0] == [(9, 5)]


@pytest.mark.parametrize("orientation,offset,position,after", [
    (scroll.ABSOLUTE, 11, 2, 11),
    (scroll.ABSOLUTE, -1, 2, 0),
    (scroll.PRIOR, 0, 1, 0),
    (scroll.RELATIVE, 5, 8, 11),
])
def test_a_move_off_either_end_is_ora_01403(monkeypatch, orientation, offset, position, after):
    asked, statuses, cursor = _fetch(monkeypatch, orientation, offset, position)
    assert asked == []
    assert [s.code for s in statuses] == [1403]
    assert cursor.position == after
    # The row count names the current row, at most the last.
    assert statuses[0].row_count == min(after, 10)


def test_only_next_on_a_cursor_that_does_not_scroll(monkeypatch):
    with pytest.raises(_CallError) as caught:
        _fetch(monkeypatch, scroll.LAST, 0, 0, scrollable=False)
    assert caught.value.code == 24391
    assert _fetch(monkeypatch, scroll.NEXT, 0, 2, scrollable=False)[0] == [(2, 1)]
    with pytest.raises(_CallError):
        _fetch(monkeypatch, 0x80, 0, 0)


def test_the_scrollable_flag_is_read_at_execution():
    cursor = types.SimpleNamespace()
    scroll.mark(cursor, types.SimpleNamespace(numbers=[0] * 9 + [0x8002, 0, 0, 0]))
    assert cursor.scrollable
    scroll.mark(cursor, types.SimpleNamespace(numbers=[0] * 9 + [0x8000, 0, 0, 0]))
    assert not cursor.scrollable

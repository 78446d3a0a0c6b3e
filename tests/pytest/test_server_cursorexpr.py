"""CURSOR expressions of the test server: python-oracledb (thin mode,
written apart from this project) reading REF CURSOR columns, one cursor per
row, and the server's split of a select list checked on its own."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import cursorexpr   # noqa: E402

def test_each_row_holds_its_own_cursor(oracledb, scott_conn):
    cursor = scott_conn.cursor()
    cursor.execute("select level n, cursor(select level * 10 m from dual connect by level <= 3) c, "
                   "'x' s from dual connect by level <= 4")
    assert [d[0] for d in cursor.description] == ["N", "C", "S"]
    assert cursor.description[1][1] is oracledb.DB_TYPE_CURSOR
    rows = cursor.fetchall()
    assert [(n, s) for n, _, s in rows] == [(1, "x"), (2, "x"), (3, "x"), (4, "x")]
    # Read last to first: every cursor is open with its own rows.
    for _, child, _ in reversed(rows):
        assert child.fetchall() == [(10,), (20,), (30,)]


def test_two_cursor_columns_and_an_empty_one(scott_conn):
    cursor = scott_conn.cursor()
    cursor.execute("select cursor(select 'a' from dual) a, "
                   "cursor(select 1 from dual where 1 = 0) as \"Empty\" from dual")
    assert [d[0] for d in cursor.description] == ["A", "Empty"]
    a, empty = cursor.fetchone()
    assert a.fetchall() == [("a",)]
    assert empty.fetchall() == []


@pytest.mark.parametrize("sql,outer,cursors", [
    ("select 1 from dual", None, None),
    ("select cursor(select 1 from dual) from dual",
     "select NULL from dual", [(0, "CURSOR(SELECT 1 FROM DUAL)", "select 1 from dual")]),
    ("select n, cursor (select ')' from t where f(a, b) > 0) c2, 'cursor(' from t",
     "select n, NULL c2, 'cursor(' from t",
     [(1, "C2", "select ')' from t where f(a, b) > 0")]),
    ("SELECT x AS y, CURSOR(SELECT 1 FROM dual) AS \"q\" FROM dual",
     "SELECT x AS y, NULL AS \"q\" FROM dual", [(1, "q", "SELECT 1 FROM dual")]),
    ("update t set a = 1", None, None),
])
def test_split_of_the_select_list(sql, outer, cursors):
    parts = cursorexpr.split(sql)
    if outer is None:
        assert parts is None
    else:
        assert parts == (outer, cursors)


CELLS = "select level n, cursor(select level * 10 m from dual connect by level <= 2) c from dual connect by level <= 3"


@pytest.mark.parametrize("parent_ends", ["close", "run_again"])
def test_a_querys_cells_close_with_it(oracledb, scott_server, scott_conn, parent_ends):
    """A query's cells close with it and when it runs again, as a
    database closes a cursor's CURSOR(...) cells: a held cell of a closed
    query is an invalid cursor; the new run's cells read, though they take
    the numbers the old ones gave back."""
    # Without a statement cache python-oracledb closes the server's cursor
    # with its own.
    scott_conn.stmtcachesize = 0
    cursor = scott_conn.cursor()
    cursor.execute(CELLS)
    held = [row[1] for row in cursor.fetchall()]
    if parent_ends == "close":
        cursor.close()
        for cell in held:
            with pytest.raises(oracledb.DatabaseError, match="ORA-01001"):
                cell.fetchall()
        cursor = scott_conn.cursor()
    before = len(scott_server.events())
    cursor.execute(CELLS)
    if parent_ends == "run_again":
        # Held cells then name the new run's cursors: the log tells.
        closed = [e for e in scott_server.events()[before:] if e["event"] == "cells-closed"]
        assert [e["closed"] for e in closed] == ["3"]
    assert [(n, cell.fetchall()) for n, cell in cursor.fetchall()] == [(n, [(10,), (20,)]) for n in (1, 2, 3)]


@pytest.mark.parametrize("parent_ends", ["close", "run_again"])
def test_a_blocks_cursors_stay_open(oracledb, scott_conn, parent_ends):
    """A block's REF cursor and its implicit results are no cells: they
    outlive the block's cursor closing or running again."""
    block = ("declare c sys_refcursor; begin open :r for select 1 a from dual; "
             "open c for select 2 b from dual; dbms_sql.return_result(c); end;")
    cursor = scott_conn.cursor()
    ref = cursor.var(oracledb.CURSOR)
    cursor.execute(block, r=ref)
    opened, implicit = ref.getvalue(), cursor.getimplicitresults()[0]
    if parent_ends == "close":
        cursor.close()
    else:
        cursor.execute(block, r=cursor.var(oracledb.CURSOR))
    assert (opened.fetchall(), implicit.fetchall()) == ([(1,)], [(2,)])


def _numbering():
    """The cursor numbers of a session, without the session."""
    from tnsserver import execute
    state = execute.SqlState.__new__(execute.SqlState)
    state.cursors, state.next_id, state.free_ids = {}, 1, []
    return execute, state


def test_cursor_numbers_are_reused_and_stay_in_two_bytes():
    execute, state = _numbering()
    opened = [state.new_cursor() for _ in range(5)]
    assert [c.id for c in opened] == [1, 2, 3, 4, 5]
    # The lowest number given back comes first.
    state.close_cursor(4)
    state.close_cursor(2)
    assert [state.new_cursor().id for _ in range(3)] == [2, 4, 6]
    # Every two-byte number open: the next cursor is refused; a number
    # given back is taken again.
    state.next_id = execute.MAX_CURSORS + 1
    with pytest.raises(execute.CallError) as refused:
        state.new_cursor()
    assert refused.value.code == 1000 and refused.value.message.startswith("ORA-01000")
    state.close_cursor(3)
    assert state.new_cursor().id == 3


def test_closing_a_query_closes_its_cells_and_theirs():
    execute, state = _numbering()
    parent, block_ref = state.new_cursor(), state.new_cursor()
    cell, inner, closed_early = state.new_cursor(), state.new_cursor(), state.new_cursor()
    parent.cells = [cell, closed_early]
    cell.cells = [inner]
    # A cell the client closed, its number since another cursor's: that
    # cursor is not the cell and stays open.
    state.close_cursor(closed_early.id)
    other = state.new_cursor()
    assert other.id == closed_early.id
    assert state.close_cursor(parent.id) == 3
    assert sorted(state.cursors) == sorted([block_ref.id, other.id])
    assert parent.cells == [] and state.close_cursor(parent.id) == 0

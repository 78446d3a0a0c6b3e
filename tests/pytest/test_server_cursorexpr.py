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

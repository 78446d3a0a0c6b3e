"""CURSOR expressions in a query's select list, server side.

`select n, cursor(select ...) c from ...`: each CURSOR(...) item of the
outer select list becomes a REF CURSOR column (type 102, data length 1:
python-oracledb reads no cell of a column described with length 0),
named by its alias or, without one, by its text in upper case.  The outer
query runs with NULL in those places; each row then gets a cursor of its
own over the subquery's rows, opened as the row is sent (a cursor id of
the connection, fetched like any other).  A cell is written as a REF
CURSOR out value of the all-in-one call is, without the indicator: UB1 1,
the describe information of the subquery's columns, UB2 the cursor id;
the rows of the legacy call (71) carry the same value and, as every cell
of theirs, a UB2 indicator behind it.

A row's cursors are its query's cells (`Cursor.cells`): they close with
the query's cursor, and when that cursor runs again (execute.py).

The subquery runs on its own: a reference to the outer query's columns is
not resolved (the SQL engine reports the unknown name).
"""

import copy
import re

T_CURSOR = 102
# Not 0, which says the column never has a value (README.md, Scrollable
# cursors and CURSOR expressions).
CURSOR_SIZE = 1

_SELECT = re.compile(r"\s*select\b", re.IGNORECASE)
_CURSOR = re.compile(r"cursor\s*\(", re.IGNORECASE)
_FROM = re.compile(r"from\b", re.IGNORECASE)
_WORD = re.compile(r"[A-Za-z0-9_$#]")


def _scan(sql, start):
    """Top-level commas of the select list from start, and where FROM
    begins (len(sql) when there is none); quotes and parentheses are
    skipped."""
    depth = 0
    commas = []
    i = start
    while i < len(sql):
        c = sql[i]
        if c in "'\"":
            end = sql.find(c, i + 1)
            while end != -1 and c == "'" and end + 1 < len(sql) and sql[end + 1] == "'":
                end = sql.find(c, end + 2)
            i = len(sql) if end == -1 else end + 1
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
        elif depth == 0 and c == ",":
            commas.append(i)
        elif depth == 0 and _FROM.match(sql, i) and (i == 0 or not _WORD.match(sql[i - 1])):
            return commas, i
        i += 1
    return commas, len(sql)


def _closing(sql, open_at):
    """The index of the parenthesis that closes the one at open_at."""
    depth = 0
    i = open_at
    while i < len(sql):
        c = sql[i]
        if c in "'\"":
            end = sql.find(c, i + 1)
            i = len(sql) if end == -1 else end + 1
            continue
        if c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def split(sql):
    """(the outer query with NULL for each CURSOR item, [(position, name,
    subquery)]) or None when the select list has no CURSOR item."""
    head = _SELECT.match(sql)
    if head is None:
        return None
    commas, from_at = _scan(sql, head.end())
    bounds = [head.end()] + [c + 1 for c in commas]
    ends = commas + [from_at]
    pieces = []
    cursors = []
    last = 0
    for position, (begin, end) in enumerate(zip(bounds, ends)):
        item = sql[begin:end]
        lead = len(item) - len(item.lstrip())
        found = _CURSOR.match(item, lead)
        if found is None:
            continue
        open_at = begin + found.end() - 1
        close_at = _closing(sql, open_at)
        if close_at == -1 or close_at >= end:
            continue
        alias = sql[close_at + 1:end].strip()
        alias = re.sub(r"^as\s+", "", alias, flags=re.IGNORECASE)
        if alias.startswith('"'):
            name = alias.strip('"')
        else:
            name = (alias or re.sub(r"\s+", " ", sql[begin + lead:close_at + 1])).upper()
        pieces.append(sql[last:begin + lead] + "NULL")
        last = close_at + 1
        cursors.append((position, name, sql[open_at + 1:close_at]))
    if not cursors:
        return None
    pieces.append(sql[last:])
    return "".join(pieces), cursors


def _cursor_column(column, name):
    described = copy.copy(column)
    described.name = name
    described.ora_type = T_CURSOR
    described.size = CURSOR_SIZE
    described.char_size = 0
    described.precision = described.scale = described.fs_precision = 0
    described.charset_form = 0
    described.nullable = True
    return described


class StatementHook:
    """The SQL engine's statement hook for queries with CURSOR items."""

    def describe(self, session, sql):
        parts = split(sql)
        if parts is None:
            return None
        outer, cursors = parts
        statement = copy.copy(session.describe(outer))
        statement.columns = list(statement.columns)
        for position, name, _ in cursors:
            statement.columns[position] = _cursor_column(statement.columns[position], name)
        return statement

    def execute(self, session, sql, binds):
        parts = split(sql)
        if parts is None:
            return None
        from .sqlengine import Result
        outer, cursors = parts
        statement = self.describe(session, sql)
        outer_result = session.execute(outer, binds)
        result = Result(statement)
        for row in outer_result.rows:
            values = list(row)
            for position, _, subquery in cursors:
                values[position] = session.execute(subquery, {})
            result.rows.append(tuple(values))
        result.rowcount = outer_result.rowcount
        return result


def write_cell(out, state, cursor, value, open_child, write_describe_body, indicators=False):
    """A REF CURSOR cell of a row: the value's rows become a cursor of the
    connection, one of the cells of `cursor`.  `indicators`: the legacy
    fetch form, where a UB2 indicator follows the value."""
    out.ub1(1)
    if value is None:
        write_describe_body(out, [], state.dialect)
        out.ub2(0)
    else:
        child = open_child(state, cursor, value)
        cursor.cells.append(child)
        write_describe_body(out, child.columns, state.dialect)
        out.ub2(child.id)
    if indicators:
        out.ub2(-1 if value is None else 0)


def install():
    """Joins the SQL engine's statement hooks; once."""
    from . import sqlengine
    if not any(isinstance(hook, StatementHook) for hook in sqlengine.STATEMENT_HOOKS):
        sqlengine.STATEMENT_HOOKS.append(StatementHook())

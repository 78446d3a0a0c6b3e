"""Calls of stored procedures from blocks that bind object values, and
INSERT ... SELECT into tables of object columns.

A block with object, collection or XMLType binds is run by objects.py,
whose blocks hold assignments to binds.  This adds the one call a
client makes for a procedure: BEGIN name(:a, :b, ...); END; with every
argument a bind.  The procedure's kept body (procs.py) may hold only
assignments from one parameter to another (`b := a;`) and NULL; those run
over the values as they are, so an object value goes out as it came in.

INSERT INTO t [(columns)] SELECT ... inserts each row of the query as
objects.py's INSERT ... VALUES inserts its one row (REF(alias) included).
"""

import re

from . import describe, procs
from .sqlengine_values import err

_STATEMENT_RE = re.compile(r"\s*(?:NULL|([A-Za-z_][\w$#]*)\s*:=\s*([A-Za-z_][\w$#]*))\s*;", re.I)
_BODY_RE = re.compile(r"\s*BEGIN\b(.*)\bEND\b\s*[\w$#]*\s*;?\s*$", re.I | re.S)


def _assignments(text):
    """[(target, source)] of a body of parameter assignments, or None."""
    found = _BODY_RE.match(text)
    if not found:
        return None
    rest, pairs = found.group(1), []
    while rest.strip():
        statement = _STATEMENT_RE.match(rest)
        if not statement:
            return None
        if statement.group(1):
            pairs.append((statement.group(1).upper(), statement.group(2).upper()))
        rest = rest[statement.end():]
    return pairs


def run_call(session, toks, binds):
    """Runs BEGIN name(:a, ...); END; (toks after BEGIN): the out values."""
    parts = [toks.ident()]
    while toks.accept_op("."):
        parts.append(toks.ident())
    args = []
    toks.expect_op("(")
    while not toks.at_op(")"):
        tok = toks.next()
        if tok.kind != "bind":
            raise err(6550, "line 1, column %d:\nPLS-00103: Encountered the symbol \"%s\"" % (
                tok.pos + 1, tok.text))
        args.append(tok.value)
        if not toks.accept_op(","):
            break
    toks.expect_op(")")
    toks.expect_op(";")
    toks.expect("END")
    toks.end()
    name = ".".join(parts)
    found = procs.resolve(session, name)
    if found is None:
        raise err(6550, "line 1, column 7:\nPLS-00201: identifier '%s' must be declared" % name)
    owner, container, subs = found
    names = {s.name for s in subs}
    with procs._bodies_lock:
        kept = [b for b in procs.bodies_of(session.db).get((owner, container), ())
                if b.name in names and len(b.params) == len(args)]
    if not kept:
        raise err(6550, "line 1, column 7:\nPLS-00306: wrong number or types of arguments in call to '%s'"
                  % parts[-1])
    body = kept[0]
    pairs = _assignments(body.text)
    if pairs is None:
        raise err(6550, "line 1, column 7:\nPLS-00103: a body called with object binds may only"
                  " assign parameters")
    values = {}
    for (pname, mode, _, _), bind in zip(body.params, args):
        values[pname.upper()] = None if mode == describe.MODE_OUT else binds.get(bind)
    for target, source in pairs:
        if target not in values or source not in values:
            raise err(6550, "line 1, column 7:\nPLS-00201: identifier '%s' must be declared" % (
                source if target in values else target))
        values[target] = values[source]
    return {bind: values[pname.upper()] for (pname, mode, _, _), bind in zip(body.params, args)
            if mode != describe.MODE_IN}


def insert_select(session, cat, toks, ctx, table, targets, pos):
    """The rest of INSERT INTO table [(targets)] from its SELECT: the
    number of rows inserted."""
    from .objects import _ora, coerce, describe_select, parse_select, run_select
    select = parse_select(toks, cat, session)
    rows = run_select(select, ctx)
    # The items' declared types: a WITH LOCAL TIME ZONE one is held in UTC.
    sources = [column.vtype for column in describe_select(select, ctx)]
    targets = targets if targets is not None else list(range(len(table.columns)))
    for values in rows:
        if len(values) != len(targets):
            raise _ora(913 if len(values) > len(targets) else 947,
                       "too many values" if len(values) > len(targets) else "not enough values", pos)
        row = [None] * len(table.columns)
        for index, value, source in zip(targets, values, sources):
            row[index] = coerce(value, table.columns[index][1], pos, session, source, table.label(index))
        table.insert(session, row)
    return len(rows)

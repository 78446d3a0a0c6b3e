"""Schema objects beyond tables for the SQL engine, and the dictionary rows
of the stored code the describe module keeps.

- `CREATE [OR REPLACE] [[NO] FORCE] VIEW name [(columns)] AS query`: the
  query is compiled once into a SQLite view (its literals written into the
  view's text, as a view takes no parameters; a bind variable fails with
  ORA-01027) and the view joins the engine's catalog with its text, so
  queries read it like a table and the dictionary lists it (ALL_OBJECTS
  type VIEW, ALL_VIEWS, its columns in ALL_TAB_COLUMNS).  `DROP VIEW name`.
- A name in FROM that is no table is looked up as a synonym (a private one
  first, then a public one; chains followed), so a query reads a synonym's
  table under the synonym's name.
- Old-style outer joins: `a.x (+) = b.y` conditions in WHERE of a query
  make the table of the marked column a LEFT JOIN on those conditions.
- Stored code and synonyms reach ALL_OBJECTS, ALL_SYNONYMS and
  ALL_ARGUMENTS: one argument row per parameter, a function's result at
  position 0, a procedure without parameters one row without a name at
  position 1; OVERLOAD the overload's number in a package, else NULL.
  The dictionary is rewritten after every CREATE and DROP of code.
"""

import datetime
import re
import threading

from . import describe
from .sqlengine_compile import ColumnDef, TableDef, quote, sql_literal
from .sqlengine_parse import Node, Parser, tokenize
from .sqlengine_values import err

# A synonym chain longer than this is a loop.
MAX_SYNONYM_HOPS = 16

# Dictionary names of the argument types (describe.TYPES codes).
ARGUMENT_TYPES = {1: "VARCHAR2", 96: "CHAR", 2: "NUMBER", 3: "BINARY_INTEGER", 8: "LONG", 11: "ROWID",
                  12: "DATE", 23: "RAW", 24: "LONG RAW", 100: "BINARY_FLOAT", 101: "BINARY_DOUBLE",
                  102: "REF CURSOR", 104: "UROWID", 112: "CLOB", 113: "BLOB", 114: "BFILE",
                  180: "TIMESTAMP", 181: "TIMESTAMP WITH TIME ZONE", 182: "INTERVAL YEAR TO MONTH",
                  183: "INTERVAL DAY TO SECOND", 231: "TIMESTAMP WITH LOCAL TIME ZONE",
                  252: "PL/SQL BOOLEAN", 108: "OBJECT"}
NATIONAL_TYPES = {1: "NVARCHAR2", 96: "NCHAR", 112: "NCLOB"}
MODES = {describe.MODE_IN: "IN", describe.MODE_OUT: "OUT", describe.MODE_IN_OUT: "IN/OUT"}

_PARAMETER = re.compile(r":(p\d+)\b")

# Creation dates and object numbers of the stored code: (owner, name) ->
# (date, number), given when first listed.
_code_facts = {}
_code_facts_lock = threading.Lock()


def _code_fact(db, owner, name):
    with _code_facts_lock:
        key = (id(db), owner, name)
        if key not in _code_facts:
            _code_facts[key] = (datetime.datetime.now().replace(microsecond=0), next(db._objects))
        return _code_facts[key]


# ---- views -----------------------------------------------------------------

def _view_ddl(session, sql, tokens):
    """CREATE VIEW / DROP VIEW: True when done, None for any other text."""
    i = 1
    if tokens[0].kind == "id" and tokens[0].value == "DROP":
        if not (tokens[1].kind == "id" and tokens[1].value == "VIEW"):
            return None
        name = tokens[2].value
        with session.db.lock:
            table = session.db.tables.get(name)
            if table is None or getattr(table, "view_text", None) is None:
                raise err(942, "table or view does not exist", tokens[2].pos)
            session.commit()
            session._run("DROP VIEW %s" % quote(name))
            del session.db.tables[name]
            session.db.refresh_dictionary(session)
        return True
    if not (tokens[0].kind == "id" and tokens[0].value == "CREATE"):
        return None
    replace = False
    if tokens[i].kind == "id" and tokens[i].value == "OR":
        replace = True
        i += 2
    if tokens[i].kind == "id" and tokens[i].value == "NO":
        i += 1
    if tokens[i].kind == "id" and tokens[i].value == "FORCE":
        i += 1
    if not (tokens[i].kind == "id" and tokens[i].value == "VIEW"):
        return None
    name_tok = tokens[i + 1]
    if name_tok.kind not in ("id", "qid"):
        raise err(903, "invalid table name", name_tok.pos)
    i += 2
    if tokens[i].kind == "op" and tokens[i].value == ".":
        name_tok = tokens[i + 1]
        i += 2
    renames = None
    if tokens[i].kind == "op" and tokens[i].value == "(":
        renames = []
        i += 1
        while True:
            renames.append(tokens[i].value)
            i += 1
            if tokens[i].kind == "op" and tokens[i].value == ",":
                i += 1
                continue
            if tokens[i].kind == "op" and tokens[i].value == ")":
                i += 1
                break
            raise err(907, "missing right parenthesis", tokens[i].pos)
    if not (tokens[i].kind == "id" and tokens[i].value == "AS"):
        raise err(905, "missing keyword", tokens[i].pos)
    query_tokens = tokens[i + 1:]
    if any(t.kind == "bind" for t in query_tokens):
        raise err(1027, "bind variables not allowed for data definition operations")
    end = len(query_tokens) - 1
    if end >= 3 and [t.value for t in query_tokens[end - 3:end]] == ["WITH", "READ", "ONLY"]:
        query_tokens = query_tokens[:end - 3] + query_tokens[end:]
    node = Parser(sql, query_tokens, session.max_string).query()
    compiled = session._compiler(sql, {}).query(node)
    names = [n for n, _ in compiled.columns]
    if renames is not None:
        if len(renames) != len(names):
            raise err(1730, "invalid number of column names specified")
        names = renames
    if len(set(names)) != len(names):
        raise err(957, "duplicate column name")
    name = name_tok.value
    body = _PARAMETER.sub(lambda m: sql_literal(compiled.params[m.group(1)]), compiled.sql)
    columns = [ColumnDef(n, typ) for n, (_, typ) in zip(names, compiled.columns)]
    select = ", ".join("c%d AS %s" % (k, c.sql_name) for k, c in enumerate(columns))
    with session.db.lock:
        old = session.db.tables.get(name)
        if old is not None and (getattr(old, "view_text", None) is None or not replace):
            raise err(955, "name is already used by an existing object", name_tok.pos)
        session.commit()
        if old is not None:
            session._run("DROP VIEW %s" % quote(name))
        session._run("CREATE VIEW %s AS SELECT %s FROM (%s)" % (quote(name), select, body))
        table = TableDef(name, columns, next(session.db._objects), owner=session.current_schema or session.user)
        table.view_text = sql[query_tokens[0].pos:].strip()
        session.db.tables[name] = table
        session.db.refresh_dictionary(session)
    return True


# ---- synonyms in FROM -------------------------------------------------------

def synonym_table(db, name):
    """Database.table's fallback: the table a synonym of that name leads to
    (any owner's own synonym first, then a public one); None when none."""
    catalog = describe.catalog_of(db)
    for _ in range(MAX_SYNONYM_HOPS):
        with catalog.lock:
            found = sorted(((owner == "PUBLIC", obj) for (owner, key), obj in catalog.objects.items()
                            if key == name and isinstance(obj, describe.Synonym)), key=lambda f: f[0])
        if not found:
            return None
        synonym = found[0][1]
        with db.lock:
            table = db.tables.get(synonym.target_name)
        if table is not None and table.owner != "SYS":
            return table
        name = synonym.target_name
    return None


# ---- old-style outer joins ---------------------------------------------------

def _outer_join(session, sql, tokens):
    """(text without the markers, query node rewritten) for a query whose
    WHERE marks columns with (+); None when it marks none."""
    marks = []
    for i in range(1, len(tokens) - 2):
        if [(t.kind, t.value) for t in tokens[i:i + 3]] == [("op", "("), ("op", "+"), ("op", ")")]:
            j = i - 1
            while j > 1 and tokens[j - 1].kind == "op" and tokens[j - 1].value == "." and \
                    tokens[j - 2].kind in ("id", "qid"):
                j -= 2
            marks.append((tokens[j].pos, tokens[i].pos, tokens[i + 2].pos + 1))
    if not marks:
        return None
    text = sql
    for _, start, stop in marks:
        text = text[:start] + " " * (stop - start) + text[stop:]
    statement, node = session._parse(text)
    if node.kind != "select" or node.where is None:
        return None
    marked = {pos for pos, _, _ in marks}
    conjuncts = []

    def flatten(n):
        if n.kind == "logic" and n.op == "AND":
            flatten(n.left)
            flatten(n.right)
        else:
            conjuncts.append(n)
    flatten(node.where)
    outer = {}
    kept = []
    for cond in conjuncts:
        side = None
        if cond.kind == "compare":
            for operand in (cond.left, cond.right):
                if operand.kind == "name" and operand.pos in marked and len(operand.parts) >= 2:
                    side = operand.parts[-2]
        if side is None:
            kept.append(cond)
        else:
            outer.setdefault(side, []).append(cond)

    def joined(items):
        result = items[0]
        for item in items[1:]:
            result = Node("logic", item.pos, op="AND", left=result, right=item)
        return result
    inner, moved = [], []
    for source in node.sources:
        alias = source.alias or (source.name.parts[-1] if source.kind == "table" else None)
        if alias in outer and source.join == ",":
            source.join = "LEFT"
            source.on = joined(outer.pop(alias))
            moved.append(source)
        else:
            inner.append(source)
    if outer or not inner:
        raise err(1417, "a table may be outer joined to at most one other table")
    inner[0].join = ","
    node.sources = inner + moved
    node.where = joined(kept) if kept else None
    return statement, node


class StatementHook:
    """sqlengine.STATEMENT_HOOKS entry: view DDL and outer-join queries."""

    def describe(self, session, sql):
        head = sql.lstrip()[:7].upper()
        if head.startswith("CREATE") or head.startswith("DROP"):
            tokens = tokenize(sql)
            if any(t.kind == "id" and t.value == "VIEW" for t in tokens[1:5]):
                from .sqlengine import Statement
                return Statement(sql, "ddl", 21 if head.startswith("CREATE") else 22, [])
            return None
        if "(" not in sql or "+" not in sql:
            return None
        rewritten = _outer_join(session, sql, tokenize(sql))
        if rewritten is None:
            return None
        statement, node = rewritten
        compiled = session._compiler(sql, None).query(node)
        statement.columns = session._columns(compiled, node)
        return statement

    def execute(self, session, sql, binds):
        head = sql.lstrip()[:7].upper()
        if head.startswith("CREATE") or head.startswith("DROP"):
            tokens = tokenize(sql)
            if _view_ddl(session, sql, tokens):
                from .sqlengine import Result, Statement
                return Result(Statement(sql, "ddl", 21 if head.startswith("CREATE") else 22, []))
            return None
        if "(" not in sql or "+" not in sql:
            return None
        rewritten = _outer_join(session, sql, tokenize(sql))
        if rewritten is None:
            return None
        from .sqlengine import Result
        statement, node = rewritten
        statement.sql = sql
        result = Result(statement)
        result.rowcount = session._execute_node(node, statement, binds or {}, result)
        return result


# ---- the dictionary rows of stored code ---------------------------------------

def _argument_row(owner, name, package, object_id, overload, argument, sequence):
    code = argument.code
    data_type = NATIONAL_TYPES.get(code) if argument.form == describe.CHARSET_FORM_NCHAR else None
    data_type = data_type or ARGUMENT_TYPES.get(code, "UNDEFINED")
    is_object = code == describe.TYPE_NAMED_OBJECT
    return (owner, name, package, object_id, str(overload) if overload else None, 1, argument.name,
            argument.position, sequence, argument.level, data_type, "Y" if argument.has_default else "N",
            MODES.get(argument.mode, "IN"), argument.size or None, argument.precision or None,
            argument.scale if code == 2 and argument.precision else None,
            (argument.object_schema or owner) if is_object else None,
            argument.object_name if is_object else None, None, None)


def _subprogram_rows(out, owner, package, object_id, program):
    rows = []
    if program.result is not None:
        result = describe.Argument(None, 0, describe.MODE_OUT, program.result, False)
        rows.append(result)
    rows.extend(program.arguments)
    if not program.arguments and program.result is None:
        # A procedure without parameters has one row with no name.
        rows.append(None)
    for sequence, argument in enumerate(rows, 1):
        if argument is None:
            out["ALL_ARGUMENTS"].append((owner, program.name, package, object_id,
                                         str(program.overload) if program.overload else None, 1, None, 1,
                                         sequence, 0, None, "N", "IN", None, None, None, None, None, None,
                                         None))
            continue
        out["ALL_ARGUMENTS"].append(_argument_row(owner, program.name, package, object_id, program.overload,
                                                  argument, sequence))


def dictionary_rows(db, out):
    """sqlengine_dictionary.ROW_HOOKS entry: code and synonyms."""
    catalog = describe.catalog_of(db)
    with catalog.lock:
        objects = list(catalog.objects.items())
    for (owner, name), obj in objects:
        created, number = _code_fact(db, owner, name)
        if isinstance(obj, describe.Synonym):
            kind = "SYNONYM"
            out["ALL_SYNONYMS"].append((owner, name, obj.target_owner, obj.target_name, obj.link))
        elif isinstance(obj, describe.Package):
            kind = "PACKAGE"
            for program in obj.subprograms:
                _subprogram_rows(out, owner, name, number, program)
        else:
            kind = "PROCEDURE" if obj.result is None else "FUNCTION"
            _subprogram_rows(out, owner, None, number, obj)
        out["ALL_OBJECTS"].append((owner, name, None, number, None, kind, created, created, "VALID", "N"))


def on_code_ddl(session, node, sql):
    """sqlengine.CODE_HOOKS entry, after the describe module's: the
    dictionary follows the code."""
    session.commit()
    session.db.refresh_dictionary(session)


def install():
    """Joins the SQL engine's hooks and the dictionary; once."""
    from . import sqlengine, sqlengine_dictionary
    if not any(isinstance(hook, StatementHook) for hook in sqlengine.STATEMENT_HOOKS):
        sqlengine.STATEMENT_HOOKS.append(StatementHook())
    if synonym_table not in sqlengine.TABLE_HOOKS:
        sqlengine.TABLE_HOOKS.append(synonym_table)
    if dictionary_rows not in sqlengine_dictionary.ROW_HOOKS:
        sqlengine_dictionary.ROW_HOOKS.append(dictionary_rows)
    if on_code_ddl not in sqlengine.CODE_HOOKS:
        sqlengine.CODE_HOOKS.append(on_code_ddl)

"""Running the stored code that tests create: the bodies of standalone
procedures and functions and of package bodies, called from blocks.

A test double, not a PL/SQL compiler.  On CREATE [OR REPLACE] PROCEDURE,
FUNCTION or PACKAGE BODY the text after each subprogram's IS/AS (its
declarations, BEGIN ... END) is kept with the subprogram's parameter list
(names, modes, types, default expressions); describe.py keeps the
declarations.  A block's call of a name that resolves through the
describe catalog (name, schema.name, package.name, schema.package.name,
synonyms followed) runs the kept body in the SQL engine's PL/SQL runner,
with the parameters as the body's variables: the bodies may use whatever
that runner runs (assignments, SELECT INTO, OPEN cursor FOR, IF, loops,
DML) and RETURN expr in functions.  The overload taken is the first whose
parameters fit the arguments by count and by the names of named ones;
parameters left out take their default expressions.  OUT and IN OUT values
go back to the caller's binds or variables after the call.

Parameters of a package's index-by table types (TABLE OF ... INDEX BY
BINARY_INTEGER / PLS_INTEGER) take an array bind (a PL/SQL-table bind: the
client's list, elements 1 to n) or a table variable; the body reads
t(i), t.COUNT, t.FIRST and t.LAST and assigns t(i) := expr.  An OUT table
goes back in index order, as many elements as it holds: more than the
bind's maximum is ORA-06513.
"""

import threading
import weakref

from . import describe
from .sqlengine_parse import Node, Parser
from .sqlengine_runtime import STORED_FUNCTIONS
from .sqlengine_values import NUMBER, encode, err, type_of_python

# A synonym chain longer than this is a loop (ORA-01775 in the server).
MAX_SYNONYM_HOPS = 16

# db -> {(owner, name): [Body]}; _bodies_lock guards the inner tables,
# _databases_lock the outer one.
_bodies = weakref.WeakKeyDictionary()
_databases_lock = threading.Lock()
_bodies_lock = threading.Lock()


class Body:
    """One subprogram's parameters and the text after its IS/AS."""

    def __init__(self, name, params, text):
        self.name = name
        self.params = params    # [(name, mode, type name, default text or None)]
        self.text = text
        self._block = None

    def block(self):
        if self._block is None:
            self._block = Parser("DECLARE " + self.text).plsql_unit()
        return self._block


# ORA-06513: an OUT table holds more elements than the host array takes.
ORA_TABLE_TOO_LONG = 6513


# The SQL engine's function that a read of a missing element calls.
NO_ELEMENT = "KX$NO_TABLE_ELEMENT"


def _no_element():
    raise err(1403, "no data found")


STORED_FUNCTIONS[NO_ELEMENT] = (NUMBER, _no_element)


# A BOOLEAN is a NUMBER in the runner (1 TRUE, 0 FALSE): the server's
# conversions between BOOLEAN and integer, which clients call around the
# BOOLEAN arguments of a call block, keep TRUE as 1 and NULL as NULL.
def _boolean_as_integer(value):
    return None if value is None else (1 if value != 0 else 0)


for _name in ("SYS.DIUTIL.INT_TO_BOOL", "SYS.DIUTIL.BOOL_TO_INT"):
    STORED_FUNCTIONS[_name] = (NUMBER, _boolean_as_integer)


class IndexTable:
    """The value of an index-by table: its elements by index, each of the
    element type `typ`.  The SQL engine reaches it through the methods
    below: t(i) and t.COUNT in expressions, t(i) := v in assignments."""

    def __init__(self, typ, values=()):
        self.typ = typ
        self.items = {index + 1: value for index, value in enumerate(values)}

    def values(self):
        return [self.items[index] for index in sorted(self.items)]

    def table_attribute(self, compiler, name, pos):
        keys = sorted(self.items)
        values = {"COUNT": len(keys), "FIRST": keys[0] if keys else None, "LAST": keys[-1] if keys else None}
        if name not in values:
            raise err(6550, "line 1, column %d:\nPLS-00302: component '%s' must be declared" % (pos + 1, name), pos)
        return compiler.value(encode(values[name], "N")), NUMBER

    def table_element(self, compiler, node, scope):
        """t(i) as SQL: a CASE over the index with each element a value."""
        if len(node.args) != 1:
            raise err(6550, "line 1, column %d:\nPLS-00306: wrong number or types of arguments in call to "
                      "'%s'" % (node.pos + 1, node.name), node.pos)
        index, _ = compiler.expr(node.args[0], scope)
        cls = self.typ.cls
        # An element the table does not hold: NO_DATA_FOUND, as in the server.
        missing, _ = compiler.ora("STORED:" + NO_ELEMENT, self.typ)
        if not self.items:
            return missing, self.typ
        arms = " ".join("WHEN %d THEN %s" % (key, compiler.value(encode(value, cls)))
                        for key, value in sorted(self.items.items()))
        return "(CASE %s %s ELSE %s END)" % (index, arms, missing), self.typ

    def set_element(self, run, target, value, typ):
        index, _ = run.evaluate(target.index)
        if index is None:
            raise err(6502, "PL/SQL: numeric or value error: NULL index table key value")
        from . import sqlengine_convert as cv
        value = cv.plsql_value(value, typ, self.typ, run.session)
        self.items[int(index)] = value


def table_of_bind(values, typ, session):
    """An IndexTable of a PL/SQL-table bind's elements (None: an empty one)."""
    from . import sqlengine_convert as cv
    converted = []
    for value in values or ():
        vtype = type_of_python(value) if value is not None else None
        if vtype is not None and cv.converts(vtype, typ):
            value = cv.convert(value, vtype, typ, session)
        converted.append(value)
    return IndexTable(typ, converted)


def check_table_out(value, max_elements):
    """Raises the server's error for an OUT value of a PL/SQL-table bind
    that is no table or holds more elements than the bind's maximum."""
    if value is None:
        return
    if not isinstance(value, IndexTable):
        raise err(6550, "line 1, column 1:\nPLS-00382: expression is of wrong type")
    if len(value.items) > max_elements:
        raise err(ORA_TABLE_TOO_LONG, "PL/SQL: index for PL/SQL table out of range for host language array")


def table_out_values(value):
    """The elements an OUT PL/SQL-table bind sends back, in index order."""
    return value.values() if isinstance(value, IndexTable) else []


def bodies_of(db):
    with _databases_lock:
        found = _bodies.get(db)
        if found is None:
            found = _bodies[db] = {}
        return found


# ---- reading CREATE texts ----------------------------------------------------

def _header(r, sql):
    """The name and parameters of a subprogram header, the reader left after
    its RETURN type."""
    kind = r.advance().value
    name = r.dotted()[-1]
    params = []
    if r.at_op("("):
        r.advance()
        while True:
            pname = r.identifier()
            mode = describe.MODE_IN
            if r.accept("IN"):
                mode = describe.MODE_IN_OUT if r.accept("OUT") else describe.MODE_IN
            elif r.accept("OUT"):
                mode = describe.MODE_OUT
            r.accept("NOCOPY")
            type_name = r.type_name(("DEFAULT",), (",", ")", ":="))
            default = None
            if r.accept("DEFAULT") or r.at_op(":="):
                if r.at_op(":="):
                    r.advance()
                start = r.tok.pos
                r.skip_until((), (",", ")"))
                default = sql[start:r.tok.pos]
            params.append((pname, mode, type_name, default))
            if r.at_op(","):
                r.advance()
                continue
            if not r.at_op(")"):
                raise describe._compile_error()
            r.advance()
            break
    if kind == "FUNCTION":
        r.expect("RETURN")
        r.type_name(("IS", "AS", "DETERMINISTIC", "PIPELINED", "PARALLEL_ENABLE", "RESULT_CACHE",
                     "AUTHID", "ACCESSIBLE"), (";",))
    return name, params


def _body_end(r, sql):
    """Steps over declarations and BEGIN ... END [name]; to the position
    after the closing ";".  BEGIN and CASE open a level, END closes one;
    END IF and END LOOP close nothing counted."""
    depth = 0
    while r.tok.kind != "eof":
        if r.at("BEGIN", "CASE"):
            depth += 1
            r.advance()
        elif r.at("END"):
            r.advance()
            if r.at("IF", "LOOP"):
                r.advance()
                continue
            if r.at("CASE"):
                r.advance()
            depth -= 1
            if depth == 0:
                if r.tok.kind in ("id", "qid"):
                    r.advance()
                if not r.at_op(";"):
                    raise describe._compile_error()
                end = r.tok.pos + 1
                r.advance()
                return end
        else:
            r.advance()
    raise describe._compile_error()


def parse_bodies(sql):
    """(kind, name parts, [Body]) of a CREATE PROCEDURE, FUNCTION or PACKAGE
    BODY text, or None for any other text."""
    r = describe._Reader(sql)
    r.expect("CREATE")
    if r.accept("OR"):
        r.expect("REPLACE")
    r.accept("EDITIONABLE", "NONEDITIONABLE")
    if r.at("PROCEDURE", "FUNCTION"):
        kind = r.tok.value
        save = r.i
        r.advance()
        parts = r.dotted()
        r.i = save
        name, params = _header(r, sql)
        r.skip_until(("IS", "AS"))
        r.expect("IS", "AS")
        start = r.tok.pos
        end = _body_end(r, sql)
        return kind, parts, [Body(name, params, sql[start:end])]
    if not r.accept("PACKAGE") or not r.accept("BODY"):
        return None
    parts = r.dotted()
    r.skip_until(("IS", "AS"))
    r.expect("IS", "AS")
    found = []
    while not r.at("END") and r.tok.kind != "eof":
        if r.at("PROCEDURE", "FUNCTION"):
            name, params = _header(r, sql)
            r.skip_until(("IS", "AS"), (";",))
            if r.at_op(";"):
                r.advance()     # a forward declaration
                continue
            r.expect("IS", "AS")
            start = r.tok.pos
            end = _body_end(r, sql)
            found.append(Body(name, params, sql[start:end]))
        else:
            r.skip_until((), (";",))
            r.advance()
    return "PACKAGE BODY", parts, found


def on_code_ddl(engine, node, sql):
    """The SQL engine's hook for CREATE and DROP of stored code: keeps or
    drops the bodies."""
    bodies = bodies_of(engine.db)
    owner_default = engine.current_schema or engine.user
    if node.kind == "drop_code":
        parts = node.name.parts
        owner = parts[0] if len(parts) > 1 else owner_default
        with _bodies_lock:
            bodies.pop((owner, parts[-1]), None)
        return
    parsed = parse_bodies(sql)
    if parsed is None:
        return
    _, parts, found = parsed
    owner = parts[0] if len(parts) > 1 else owner_default
    with _bodies_lock:
        bodies[(owner, parts[-1])] = found


# ---- calls -------------------------------------------------------------------

def _lookup(catalog, owner, name, schema):
    """(owner, object) of owner.name (owner None: the schema's, then a
    public synonym), synonyms followed; None when there is none."""
    for _ in range(MAX_SYNONYM_HOPS):
        with catalog.lock:
            if owner is not None:
                found = catalog.objects.get((owner, name))
                found_owner = owner
            else:
                found_owner, found = schema, catalog.objects.get((schema, name))
                if found is None:
                    found_owner, found = "PUBLIC", catalog.objects.get(("PUBLIC", name))
        if found is None:
            return None
        if not isinstance(found, describe.Synonym):
            return found_owner, found
        if found.link:
            return None
        owner, name = found.target_owner, found.target_name
    raise err(1775, "looping chain of synonyms")


def resolve(session, name):
    """(owner, container name, [declared Subprogram]) of a called name,
    or None when the catalog has no such procedure or function."""
    catalog = describe.catalog_of(session.db)
    schema = session.current_schema or session.user
    parts = name.split(".")
    if len(parts) == 1:
        found = _lookup(catalog, None, parts[0], schema)
        if found and isinstance(found[1], describe.Subprogram):
            return found[0], found[1].name, [found[1]]
        return None
    if len(parts) == 2:
        found = _lookup(catalog, parts[0], parts[1], schema)
        if found and isinstance(found[1], describe.Subprogram):
            return found[0], found[1].name, [found[1]]
        found = _lookup(catalog, None, parts[0], schema)
    elif len(parts) == 3:
        found = _lookup(catalog, parts[0], parts[1], schema)
    else:
        return None
    if not found or not isinstance(found[1], describe.Package):
        return None
    subs = [s for s in found[1].subprograms if s.name == parts[-1]]
    return (found[0], found[1].name, subs) if subs else None


def _fits(body, args):
    names = [p[0] for p in body.params]
    if len(args) > len(names):
        return None
    given = {}
    for index, arg in enumerate(args):
        key = getattr(arg, "arg_name", None) or (names[index] if index < len(names) else None)
        if key not in names or key in given:
            return None
        given[key] = arg
    if any(p[0] not in given and p[3] is None for p in body.params):
        return None
    return given


def call_stored(run, call):
    """sqlengine.CALL_HOOKS entry: runs a call of the tests' stored code."""
    session = run.session
    if call.kind == "name":
        # A function called without parentheses; a variable goes first.
        if len(call.parts) == 1 and call.parts[0] in run.variables:
            return False, None
        call = Node("call", call.pos, name=".".join(call.parts), args=[], star=False, distinct=False)
    found = resolve(session, call.name)
    if found is None:
        return False, None
    owner, container, subs = found
    with _bodies_lock:
        kept = list(bodies_of(session.db).get((owner, container), ()))
    names = {s.name for s in subs}
    for body in kept:
        if body.name not in names:
            continue
        given = _fits(body, call.args)
        if given is not None:
            return True, _execute(run, body, given, getattr(subs[0], "tables", {}))
    if not any(b.name in names for b in kept):
        # Described but no body kept: nothing to run.
        raise err(6508, "PL/SQL: could not find program unit being called")
    raise run.wrong_arguments(call)


def _table_type(run, tables, type_name):
    """The element type of a package's index-by table type T or PKG.T, or
    None when the type is none of them."""
    table = tables.get(type_name.split(".")[-1])
    if table is None:
        return None
    return run.declared_type(table.element.split()) or run.declared_type(["VARCHAR2"])


def _table_argument(run, expr, typ, name):
    """The IndexTable an argument passes: a PL/SQL-table bind or a table
    variable; a copy, as PL/SQL passes IN and IN OUT by value."""
    if expr.kind == "bind" and isinstance(run.binds.get(expr.name), (list, tuple, type(None))):
        return table_of_bind(run.binds.get(expr.name), typ, run.session)
    if expr.kind == "name" and len(expr.parts) == 1:
        found = run.variables.get(expr.parts[0], (None,))[0]
        if isinstance(found, IndexTable):
            copy = IndexTable(typ)
            copy.items = dict(found.items)
            return copy
    raise err(6550, "line 1, column %d:\nPLS-00306: wrong number or types of arguments in call to '%s'"
              % (expr.pos + 1, name), expr.pos)


def declare_table(run, words):
    """sqlengine.DECLARE_HOOKS entry: an empty IndexTable for a variable of
    an index-by table type: T of the package whose body runs, or PKG.T and
    SCHEMA.PKG.T of the catalog's packages; None for any other type."""
    parts = "".join(words).split(".")
    if len(parts) == 1:
        table = getattr(run, "table_types", {}).get(parts[0])
    elif len(parts) in (2, 3) and all(parts):
        found = _lookup(describe.catalog_of(run.session.db), parts[0] if len(parts) == 3 else None,
                        parts[-2], run.session.current_schema or run.session.user)
        package = found[1] if found else None
        table = package.tables.get(parts[-1]) if isinstance(package, describe.Package) else None
    else:
        table = None
    if table is None:
        return None
    return IndexTable(run.declared_type(table.element.split()) or run.declared_type(["VARCHAR2"]))


def _execute(run, body, given, tables=None):
    values = {}
    for pname, mode, type_name, default in body.params:
        element = _table_type(run, tables or {}, type_name)
        if element is not None:
            expr = given.get(pname)
            table = IndexTable(element)
            if mode != describe.MODE_OUT and expr is not None:
                table = _table_argument(run, expr, element, body.name)
            values[pname] = (table, None)
            continue
        declared = run.declared_type(type_name.split())
        value, vtype = None, None
        if mode != describe.MODE_OUT:
            expr = given.get(pname)
            if expr is None:
                expr = Parser(default).expr()
            value, vtype = run.evaluate(expr)
        if declared is not None and value is not None:
            vtype = vtype or type_of_python(value)
            from . import sqlengine_convert as cv
            value = cv.plsql_value(value, vtype, declared, run.session)
        # A NULL of a type the runner does not declare carries no type, so
        # that a value assigned later keeps its own.
        values[pname] = (value, declared or (vtype if value is not None else None))
    saved_variables, saved_sql = run.variables, run.sql
    saved_tables = getattr(run, "table_types", {})
    run.variables, run.sql, run.table_types = values, "DECLARE " + body.text, tables or {}
    result = (None, None)
    from .sqlengine import ReturnFromBlock
    try:
        try:
            run.block(body.block())
        except ReturnFromBlock as returned:
            result = returned.args[0] if returned.args else (None, None)
        after = run.variables
    finally:
        run.variables, run.sql, run.table_types = saved_variables, saved_sql, saved_tables
    for pname, mode, _, _ in body.params:
        if mode == describe.MODE_IN or pname not in given:
            continue
        target = given[pname]
        value, declared = after.get(pname, (None, None))
        if target.kind == "bind":
            run.assign(target, value, declared)
        elif target.kind == "name" and len(target.parts) == 1 and isinstance(value, IndexTable):
            run.variables[target.parts[0]] = (value, None)
        elif target.kind == "name" and len(target.parts) == 1:
            run.assign(Node("var", target.pos, name=target.parts[0]), value, after[pname][1])
        else:
            raise err(6550, "line 1, column %d:\nPLS-00363: expression cannot be used as an assignment "
                      "target" % (target.pos + 1), target.pos)
    return result

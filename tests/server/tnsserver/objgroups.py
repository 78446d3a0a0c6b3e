"""Aggregate queries, and queries calling the engine's functions, over
tables with object columns: the SQL engine answers them, as it answers
them over its own tables.

A query of the object module's tables whose select list holds an aggregate
(COUNT, SUM, MIN, MAX, AVG), or that has GROUP BY or HAVING, is compiled
by the engine with each such table seen as a temporary table of the
session's connection holding the table's rows as the session sees them:
its scalar columns as the engine stores them, and each object, REF,
collection and LOB column as 1 or NULL, so that COUNT(column) and
IS [NOT] NULL read it (_check_opaque_uses keeps every other use of such
a column away from the engine).  Attributes (alias.column.attribute) are
not served on this path.

So is a query without aggregates that calls a function of the engine the
object module does not evaluate (UPPER, RPAD, LENGTHB, SUBSTR, ...), when
it reads only the tables' scalar columns (no *, no object, REF,
collection or LOB column, no attribute); any other stays with the object
module."""

from .sqlengine_compile import ColumnDef, TableDef, quote
from .sqlengine_parse import Node
from .sqlengine_values import NUMBER, T_BFILE, T_BLOB, T_CLOB, decode, encode, err

AGGREGATES = ("COUNT", "SUM", "MIN", "MAX", "AVG")
# The functions the object module evaluates itself (objects.parse_expr).
OBJECT_FUNCTIONS = ("REF", "VALUE", "DEREF", "TO_DATE", "NVL", "CARDINALITY", "BFILENAME", "CAST")
LOB_NAMES = {T_CLOB: "CLOB", T_BLOB: "BLOB", T_BFILE: "BFILE"}


def _nodes(value, parent=None):
    """(node, parent) for every node under value, value itself included."""
    if isinstance(value, Node):
        yield value, parent
        for field in vars(value).values():
            yield from _nodes(field, value)
    elif isinstance(value, (list, tuple)):
        for item in value:
            yield from _nodes(item, parent)


def _opaque_name(vtype):
    """What a column whose values the engine cannot hold is called in
    ORA-00932, or None for a scalar column."""
    kind, target = vtype
    if kind == "O":
        return "%s.%s" % (target.owner, target.name)
    if kind == "R":
        return "REF %s.%s" % (target.owner, target.name)
    if target.code == T_CLOB and target.form == 2:
        return "NCLOB"
    return LOB_NAMES.get(target.code)


def _unordered_object(vtype):
    """An object type, which (having no MAP or ORDER method here) has no
    order: MIN, MAX and GROUP BY of it are ORA-22950."""
    kind, target = vtype
    return kind == "O" and not target.is_collection and not target.opaque


def _grouped(node):
    if node.kind != "select":
        return False
    if getattr(node, "group", None) or getattr(node, "having", None) is not None:
        return True
    return any(n.kind == "call" and n.name in AGGREGATES
               for item in node.items for n, _ in _nodes(getattr(item, "expr", None)))


def _engine_function(name):
    from .sqlengine_compile import SIMPLE_FUNCTIONS, Compiler
    from .sqlengine_runtime import STORED_FUNCTIONS
    if name in OBJECT_FUNCTIONS:
        return False
    return name in SIMPLE_FUNCTIONS or name in STORED_FUNCTIONS or \
        hasattr(Compiler, "f_" + name.replace(".", "__"))


def _scalar_call(node, tables):
    """Whether a query without aggregates calls an engine function and
    reads nothing but the scalar columns of the object module's tables."""
    if not tables or node.kind != "select":
        return False
    if not any(n.kind == "call" and _engine_function(n.name) for n, _ in _nodes(node)):
        return False
    opaque = {name for table in tables.values() for name, vtype in table.columns
              if _opaque_name(vtype) is not None}
    for n, parent in _nodes(node):
        if n.kind == "star":
            return False
        if n.kind == "name" and not (parent is not None and parent.kind == "table") and opaque & set(n.parts):
            return False
    return True


def _tables(node, cat):
    """The object module's tables the statement names in a FROM list."""
    tables = {}
    for n, _ in _nodes(node):
        if n.kind == "table" and getattr(n, "name", None) is not None:
            table = cat.tables.get(n.name.parts[-1])
            if table is not None:
                tables[table.name] = table
    return tables


def _check_opaque_uses(node, tables):
    """COUNT(column) and column IS [NOT] NULL take an object, REF,
    collection or LOB column; a database refuses one in SUM or AVG
    (ORA-00932), in MIN, MAX or GROUP BY (ORA-22950 for an object type,
    ORA-00932 for the others); its other uses (an equality comparison) are
    not served here."""
    opaque = {name: vtype for table in tables.values()
              for name, vtype in table.columns if _opaque_name(vtype) is not None}
    grouping = [(expr, None) for expr in getattr(node, "group", None) or []]
    for n, parent in grouping + list(_nodes(node)):
        if n.kind != "name" or parent is not None and parent.kind == "table":
            continue
        vtype = opaque.get(n.parts[-1])
        if vtype is None or len(n.parts) > 1 and n.parts[-2] in opaque:
            continue
        function = parent.name if parent is not None and parent.kind == "call" else None
        if parent is not None and parent.kind == "isnull" or function == "COUNT":
            continue
        got = _opaque_name(vtype)
        if function in ("SUM", "AVG"):
            raise err(932, "inconsistent datatypes: expected NUMBER got %s" % got, n.pos)
        if function in ("MIN", "MAX") or parent is None:
            if _unordered_object(vtype):
                raise err(22950, "cannot ORDER objects without MAP or ORDER method", n.pos)
            raise err(932, "inconsistent datatypes: expected - got %s" % got, n.pos)
        raise err(3001, "unimplemented feature: %s of type %s in a grouped query"
                  % (n.parts[-1], got), n.pos)


def _table_def(table):
    columns = [ColumnDef(name, NUMBER if _opaque_name(vtype) is not None else vtype[1])
               for name, vtype in table.columns]
    return TableDef("KX$OBJ%d" % table.object_number, columns, table.object_number, table.owner)


def _fill(session, table, table_def):
    """The table's rows, as the session sees them, into its temporary table."""
    name = quote(table_def.name)
    session._run("DROP TABLE IF EXISTS temp.%s" % name)
    session._run("CREATE TEMP TABLE %s (%s)" % (name, ", ".join(c.sql_name for c in table_def.columns)))
    stored = []
    for _, values in table.rows(session):
        values = list(values[:len(table.columns)]) + [None] * (len(table.columns) - len(values))
        stored.append([None if value is None else 1 if _opaque_name(vtype) is not None
                       else encode(value, vtype[1].cls)
                       for value, (_, vtype) in zip(values, table.columns)])
    session.conn.executemany("INSERT INTO temp.%s VALUES (%s)" % (
        name, ", ".join("?" * len(table_def.columns))), stored)


def _compile(session, cat, sql, binds, fill):
    """The engine's compilation of a grouped query of the object module's tables,
    or of one calling the engine's functions (filling their temporary tables
    when fill), or None for a query this path does not take."""
    try:
        _, node = session._parse(sql)
    except Exception:    # noqa: BLE001 - object syntax the engine does not read
        return None
    tables = _tables(node, cat)
    if not _grouped(node):
        if not _scalar_call(node, tables):
            return None
    else:
        _check_opaque_uses(node, tables)
    defs = {name: _table_def(table) for name, table in tables.items()}
    if fill:
        for name, table in tables.items():
            _fill(session, table, defs[name])
    compiler = session._compiler(sql, binds)
    compiler.catalog = lambda name: defs.get(name) or session._table(name)
    return compiler.query(node)


def describe(session, cat, sql):
    """The columns of a grouped query, or None (see _compile)."""
    from .sqlengine import Column
    compiled = _compile(session, cat, sql, None, False)
    if compiled is None:
        return None
    return [Column(name, typ) for name, typ in compiled.columns]


def execute(session, cat, sql, binds):
    """(columns, rows) of a grouped query, or None (see _compile)."""
    import datetime
    from .sqlengine import Column
    session.statement_time = datetime.datetime.now(datetime.timezone.utc)
    compiled = _compile(session, cat, sql, binds, True)
    if compiled is None:
        return None
    _, rows = session._run(compiled.sql, compiled.params)
    classes = [typ.cls for _, typ in compiled.columns]
    return ([Column(name, typ) for name, typ in compiled.columns],
            [tuple(decode(v, c) for v, c in zip(row, classes)) for row in rows])


"""Object types in the test server: CREATE TYPE (objects, NOT FINAL and
UNDER, VARRAY and nested tables) and DROP TYPE, tables with object,
collection and REF columns and object tables (CREATE TABLE t OF type),
constructors, REF and DEREF in the statements below, the type-shape call
of the two clients and the dictionary views ALL_TYPES, ALL_TYPE_ATTRS and
ALL_COLL_TYPES (and their USER_ forms).

The SQL engine hands this module (its STATEMENT_HOOKS) every statement
first; it takes:
  CREATE [OR REPLACE] TYPE ... AS OBJECT | UNDER | AS VARRAY(n) OF |
      AS TABLE OF ...;  CREATE TYPE BODY (accepted, ignored);  DROP TYPE
  CREATE TABLE with a column of a user type or REF, CREATE TABLE t OF type
  INSERT ... VALUES, SELECT, UPDATE ... SET, DELETE and DROP TABLE on such
      tables (rows are kept in the engine's SQLite database, one BLOB a
      row: they follow its transactions like any other table's); queries
      of them with aggregates or GROUP BY, or calling the engine's
      functions over scalar columns only, go to the engine (objgroups.py)
  a query or a block that calls a constructor or DEREF, or whose binds
      hold objects: SELECT exprs FROM DUAL, BEGIN :a := expr; ... END;
  queries with TABLE(collection) in FROM or CAST(MULTISET(subquery) ...)
  the type-shape blocks (dbms_pickler.get_type_shape)
Expressions: literals, binds, NULL, DATE '...', TIMESTAMP '...', column
and attribute references (alias.column.attribute), constructors, REF(alias),
DEREF(expr), VALUE(alias), CAST, CARDINALITY, collection methods (COUNT,
FIRST, LAST, LIMIT), and ANYDATA's and XMLType's functions (objopaque.py).
FROM takes this module's tables, DUAL and TABLE(collection) items.  WHERE
takes comparisons (=, <>, <, >, <=, >=) and IS [NOT] NULL joined by AND;
ORDER BY takes expressions and select-item positions.

On the wire an object or collection is wire type 109 and a REF 111: a
column's describe carries the type's OID, version 1, schema and name; a
cell is UB4 0 (and no type OID), UB4 0, UB4 0, UB2 version, UB4 image
length, UB2 flags 1 and the image as a CLR (objimage.py); a REF cell is a
CLR of its bytes.  A REF's bytes: 0x01, UB4 the table's object number, UB4
the row's number, the 16-byte type OID.
"""

import datetime
import decimal
import hashlib
import io
import itertools
import pickle
import re
import struct
import threading

from . import dbcharset
from . import objimage as oi
from . import objfiles
from . import objopaque
from . import xmlops
from . import typecodec as tc
from .objimage import Obj, ObjectType, Ref

T_OBJECT = 109
T_REF = 111
WIRE_TYPES = (T_OBJECT, T_REF)
# What a describe gives as the size of object and REF columns.
OBJECT_SIZE = 2000
REF_SIZE = 36
REF_VERSION = 1
CELL_FLAGS = 1

_lock = threading.RLock()
# SYS.XMLTYPE's type OID: this server's own choice (a fixed value, so that
# every database of the process gives the same).
XMLTYPE_OID = bytes.fromhex("00000000000000000000000000020100")
ANYDATA_OID = bytes.fromhex("00000000000000000000000000020111")
# The types every database has.
BUILTIN_TYPES = 2


class _RowPickler(pickle.Pickler):
    """Row values as bytes; types are written as their OIDs, so that a row
    reads back with the catalog's current type objects."""

    def persistent_id(self, obj):
        if isinstance(obj, ObjectType):
            return obj.oid
        return None


class _RowUnpickler(pickle.Unpickler):
    def __init__(self, data, cat):
        super().__init__(io.BytesIO(data))
        self.cat = cat

    def persistent_load(self, pid):
        typ = self.cat.by_oid.get(pid)
        if typ is None:
            raise _ora(21700, "object does not exist or is marked for delete")
        return typ


class ObjTable:
    """A table of this module.  Its rows are kept in an SQLite table of the
    engine's database (one BLOB per row), so that they follow the engine's
    transactions, savepoints and isolation like any other table; the row
    number is the SQLite row id, never reused (AUTOINCREMENT), so a REF to
    a deleted row stays dangling."""

    def __init__(self, owner, name, columns, object_number, of_type=None, cat=None):
        self.owner = owner
        self.name = name
        self.columns = columns          # [(name, vtype)]
        self.object_number = object_number
        self.of_type = of_type          # an object table's type
        self.cat = cat
        self.store = '"OBJ$%d"' % object_number

    def label(self, index):
        """The column as ORA-12899 names it: "OWNER"."TABLE"."COLUMN"."""
        return '"%s"."%s"."%s"' % (self.owner, self.name, self.columns[index][0])

    def column_index(self, name):
        for index, (column, _) in enumerate(self.columns):
            if column == name:
                return index
        return None

    def create(self, session):
        session._run("CREATE TABLE %s (N INTEGER PRIMARY KEY AUTOINCREMENT, V BLOB)" % self.store)

    def drop(self, session):
        session._run("DROP TABLE IF EXISTS %s" % self.store)

    def _encode(self, values):
        out = io.BytesIO()
        _RowPickler(out, protocol=pickle.HIGHEST_PROTOCOL).dump(list(values))
        return out.getvalue()

    def _decode(self, data):
        return _RowUnpickler(data, self.cat).load()

    def rows(self, session):
        """[(row number, values)] in row-number order, as the session sees them."""
        _, rows = session._run("SELECT N, V FROM %s ORDER BY N" % self.store)
        return [(number, self._decode(data)) for number, data in rows]

    def get(self, session, number):
        _, rows = session._run("SELECT V FROM %s WHERE N = ?" % self.store, (number,))
        return self._decode(rows[0][0]) if rows else None

    def _in_database_set(self, session, values):
        charset = _database_set(session)
        stored = [database_text(value, vtype, charset) for value, (_, vtype) in zip(values, self.columns)]
        return stored + list(values[len(stored):])

    def insert(self, session, values):
        values = self._in_database_set(session, values)
        session._begin_write()
        cursor, _ = session._run("INSERT INTO %s (V) VALUES (?)" % self.store,
                                 (self._encode(values),))
        return cursor.lastrowid

    def update(self, session, number, values):
        values = self._in_database_set(session, values)
        session._begin_write()
        session._run("UPDATE %s SET V = ? WHERE N = ?" % self.store, (self._encode(values), number))

    def delete(self, session, number):
        session._begin_write()
        session._run("DELETE FROM %s WHERE N = ?" % self.store, (number,))


class Catalog:
    """The types and object tables of one engine database."""

    def __init__(self):
        self.types = {}         # (owner, name) -> ObjectType
        self.by_oid = {}
        self.tables = {}        # name -> ObjTable
        self.serial = itertools.count(1)

    def new_oid(self, owner, name):
        return hashlib.md5(("%s.%s.%d" % (owner, name, next(self.serial))).encode()).digest()


def catalog(db):
    with _lock:
        cat = getattr(db, "object_catalog", None)
        if cat is None:
            cat = db.object_catalog = Catalog()
            xml = ObjectType("SYS", "XMLTYPE", XMLTYPE_OID)
            xml.opaque = True
            xml.final = False
            cat.types[("SYS", "XMLTYPE")] = xml
            cat.by_oid[xml.oid] = xml
            anydata = ObjectType("SYS", "ANYDATA", ANYDATA_OID)
            anydata.opaque = anydata.anydata = True
            anydata.final = False
            cat.types[("SYS", "ANYDATA")] = anydata
            cat.by_oid[anydata.oid] = anydata
        return cat


def _ora(code, text, offset=0):
    from .sqlengine_values import OraError
    return OraError(code, text, offset)


# Tokens -------------------------------------------------------------------------

class Tokens:
    def __init__(self, sql):
        from .sqlengine_parse import tokenize
        self.sql = sql
        self.toks = tokenize(sql)
        self.i = 0

    @property
    def tok(self):
        return self.toks[self.i]

    def next(self):
        tok = self.toks[self.i]
        if tok.kind != "eof":
            self.i += 1
        return tok

    def at(self, *words):
        return self.tok.kind == "id" and self.tok.value in words

    def at_op(self, op):
        return self.tok.kind == "op" and self.tok.value == op

    def accept(self, *words):
        if self.at(*words):
            return self.next()
        return None

    def accept_op(self, op):
        if self.at_op(op):
            return self.next()
        return None

    def expect(self, word):
        if not self.accept(word):
            raise _ora(905, "missing keyword", self.tok.pos)

    def expect_op(self, op):
        if not self.accept_op(op):
            code = {"(": 906, ")": 907}.get(op, 900)
            text = {906: "missing left parenthesis", 907: "missing right parenthesis"}.get(
                code, "invalid SQL statement")
            raise _ora(code, text, self.tok.pos)

    def ident(self):
        tok = self.tok
        if tok.kind not in ("id", "qid"):
            raise _ora(904, "invalid identifier", tok.pos)
        self.next()
        return tok.value

    def qualified(self):
        """[schema.]name as (schema or None, name)."""
        first = self.ident()
        if self.accept_op("."):
            return first, self.ident()
        return None, first

    def end(self):
        self.accept_op(";")
        if self.tok.kind != "eof":
            raise _ora(933, "SQL command not properly ended", self.tok.pos)


# Types ----------------------------------------------------------------------------

def _schema(session):
    return session.current_schema or session.user


def find_type(cat, session, schema, name):
    if schema is None:
        typ = cat.types.get((_schema(session), name))
        if typ is None and name in ("XMLTYPE", "ANYDATA"):
            typ = cat.types.get(("SYS", name))
        return typ
    return cat.types.get((schema, name))


def _vtype(toks, cat, session):
    """An attribute's, element's or column's type, as a value type (vtype):
    ("S", scalar type), ("O", object or collection type) or ("R", the type
    a REF points at)."""
    if toks.accept("REF"):
        schema, name = toks.qualified()
        typ = find_type(cat, session, schema, name)
        if typ is None or typ.is_collection:
            raise _ora(902, "invalid datatype", toks.tok.pos)
        return ("R", typ)
    tok = toks.tok
    if tok.kind in ("id", "qid"):
        save = toks.i
        schema, name = toks.qualified()
        typ = find_type(cat, session, schema, name)
        if typ is not None:
            return ("O", typ)
        toks.i = save
    from .sqlengine_parse import Parser
    parser = Parser(toks.sql, toks.toks, getattr(session, "max_string", 4000))
    parser.i = toks.i
    typ = parser.datatype()
    toks.i = parser.i
    return ("S", typ)


CREATE_TYPE_RE = re.compile(r"^\s*CREATE\s+(OR\s+REPLACE\s+)?(EDITIONABLE\s+|NONEDITIONABLE\s+)?TYPE\s",
                            re.I)
DROP_TYPE_RE = re.compile(r"^\s*DROP\s+TYPE\s", re.I)


def create_type(session, sql):
    cat = catalog(session.db)
    toks = Tokens(sql)
    toks.expect("CREATE")
    replace = bool(toks.accept("OR"))
    if replace:
        toks.expect("REPLACE")
    toks.accept("EDITIONABLE", "NONEDITIONABLE")
    toks.expect("TYPE")
    if toks.accept("BODY"):
        return      # methods are not run here
    name_pos = toks.tok.pos
    schema, name = toks.qualified()
    owner = schema or _schema(session)
    toks.accept("FORCE")
    while toks.accept("AUTHID"):
        toks.ident()
    with _lock:
        old = cat.types.get((owner, name))
        if old is not None and not replace:
            raise _ora(955, "name is already used by an existing object", name_pos)
        # A database replaces only a type nothing depends on; one made
        # again after a drop is another type, of a new OID.
        if old is not None and _dependents(cat, old):
            raise _ora(2303, "cannot drop or replace a type with type or table dependents", name_pos)
        typ = ObjectType(owner, name, old.oid if old is not None else cat.new_oid(owner, name))
        if old is not None:
            typ.version = old.version + 1
        if toks.accept("UNDER"):
            sschema, sname = toks.qualified()
            parent = find_type(cat, session, sschema, sname)
            if parent is None or parent.is_collection:
                raise _ora(4043, "object %s does not exist" % sname, toks.tok.pos)
            if parent.final:
                raise _ora(22327, "cannot create subtype of a final type", toks.tok.pos)
            typ.supertype = parent
            _attributes(toks, typ, cat, session)
        else:
            if not (toks.accept("AS") or toks.accept("IS")):
                raise _ora(905, "missing keyword", toks.tok.pos)
            if toks.accept("OBJECT"):
                _attributes(toks, typ, cat, session)
            elif toks.at("VARRAY", "VARYING", "TABLE"):
                if toks.accept("TABLE"):
                    typ.collection = "TABLE"
                else:
                    if toks.accept("VARYING"):
                        toks.expect("ARRAY")
                    else:
                        toks.next()
                    typ.collection = "VARRAY"
                    toks.expect_op("(")
                    limit = toks.next()
                    if limit.kind != "num" or not limit.text.isdigit() or int(limit.text) < 1:
                        raise _ora(1727, "invalid VARRAY limit", limit.pos)
                    typ.limit = int(limit.text)
                    toks.expect_op(")")
                toks.expect("OF")
                typ.element = _vtype(toks, cat, session)
                if toks.accept("NOT"):
                    toks.expect("NULL")
            else:
                raise _ora(905, "missing keyword", toks.tok.pos)
        while not toks.at_op(";") and toks.tok.kind != "eof":
            if toks.accept("NOT"):
                if toks.accept("FINAL"):
                    typ.final = False
                elif toks.accept("INSTANTIABLE"):
                    typ.instantiable = False
                else:
                    raise _ora(905, "missing keyword", toks.tok.pos)
            elif toks.accept("FINAL"):
                typ.final = True
            elif toks.accept("INSTANTIABLE"):
                typ.instantiable = True
            else:
                raise _ora(922, "missing or invalid option", toks.tok.pos)
        toks.end()
        if typ.is_collection:
            typ.final = True
        if old is not None:
            cat.by_oid.pop(old.oid, None)
        cat.types[(owner, name)] = typ
        cat.by_oid[typ.oid] = typ


def _attributes(toks, typ, cat, session):
    toks.expect_op("(")
    names = {n for n, _ in typ.attrs}
    while True:
        pos = toks.tok.pos
        name = toks.ident()
        if name in names:
            raise _ora(22324, "altered type has compilation errors", pos)
        if toks.at("MEMBER", "STATIC", "CONSTRUCTOR", "MAP", "ORDER", "OVERRIDING", "FINAL",
                   "NOT"):
            raise _ora(3001, "unimplemented feature: methods of object types", pos)
        vtype = _vtype(toks, cat, session)
        typ.own_attrs.append((name, vtype))
        names.add(name)
        if not toks.accept_op(","):
            break
    toks.expect_op(")")


def drop_type(session, sql):
    cat = catalog(session.db)
    toks = Tokens(sql)
    toks.expect("DROP")
    toks.expect("TYPE")
    body = bool(toks.accept("BODY"))
    pos = toks.tok.pos
    schema, name = toks.qualified()
    force = bool(toks.accept("FORCE") or toks.accept("VALIDATE"))
    toks.end()
    with _lock:
        typ = find_type(cat, session, schema, name)
        if typ is None:
            raise _ora(4043, "object %s does not exist" % name, pos)
        if body:
            return
        if not force and _dependents(cat, typ):
            raise _ora(2303, "cannot drop or replace a type with type or table dependents", pos)
        del cat.types[(typ.owner, typ.name)]
        cat.by_oid.pop(typ.oid, None)


def _mentions(vtype, typ):
    return vtype[1] is typ if vtype[0] in "OR" else False


def _dependents(cat, typ):
    for other in cat.types.values():
        if other is typ:
            continue
        if other.supertype is typ or any(_mentions(s, typ) for _, s in other.own_attrs) \
                or (other.element is not None and _mentions(other.element, typ)):
            return True
    for table in cat.tables.values():
        if table.of_type is typ or any(_mentions(s, typ) for _, s in table.columns):
            return True
    return False


# Tables ---------------------------------------------------------------------------

CREATE_TABLE_RE = re.compile(r"^\s*CREATE\s+(GLOBAL\s+TEMPORARY\s+)?TABLE\s", re.I)


def _table_names_types(toks, cat, session):
    """Whether a CREATE TABLE text names a user type (then it is ours)."""
    for index, tok in enumerate(toks.toks):
        if tok.kind in ("id", "qid") and (find_type(cat, session, None, tok.value) is not None
                                          or tok.value == "REF" and index > 3):
            return True
    return False


def create_table(session, sql):
    cat = catalog(session.db)
    toks = Tokens(sql)
    toks.expect("CREATE")
    toks.expect("TABLE")
    pos = toks.tok.pos
    _, name = toks.qualified()
    with _lock:
        if name in cat.tables or session.db.table(name) is not None:
            raise _ora(955, "name is already used by an existing object", pos)
        number = next(session.db._objects)
        if toks.accept("OF"):
            schema, tname = toks.qualified()
            typ = find_type(cat, session, schema, tname)
            if typ is None or typ.is_collection:
                raise _ora(902, "invalid datatype", toks.tok.pos)
            table = ObjTable(_schema(session), name, list(typ.attrs), number, typ, cat)
        else:
            toks.expect_op("(")
            columns = []
            while True:
                column = toks.ident()
                if any(c == column for c, _ in columns):
                    raise _ora(957, "duplicate column name", toks.tok.pos)
                vtype = _vtype(toks, cat, session)
                while toks.accept("NOT", "NULL", "PRIMARY", "KEY", "UNIQUE"):
                    pass
                columns.append((column, vtype))
                if not toks.accept_op(","):
                    break
            toks.expect_op(")")
            table = ObjTable(_schema(session), name, columns, number, cat=cat)
        # Storage clauses of nested-table and VARRAY columns change nothing here.
        while toks.tok.kind != "eof" and not toks.at_op(";"):
            toks.next()
        table.create(session)
        cat.tables[name] = table


def _table(cat, name):
    return cat.tables.get(name)


# Expressions ------------------------------------------------------------------------

class Expr:
    def __init__(self, kind, pos, **fields):
        self.kind = kind
        self.pos = pos
        self.__dict__.update(fields)


def parse_expr(toks, cat, session):
    tok = toks.tok
    if toks.accept_op("-"):
        inner = parse_expr(toks, cat, session)
        return Expr("neg", tok.pos, inner=inner)
    if tok.kind == "num":
        toks.next()
        text = tok.text.rstrip("fFdD")
        return Expr("lit", tok.pos, value=decimal.Decimal(text) if "." in text or "e" in text.lower()
                    else int(text))
    if tok.kind in ("str", "nstr"):
        toks.next()
        return Expr("lit", tok.pos, value=tok.value if tok.value != "" else None)
    if tok.kind == "bind":
        toks.next()
        expr = Expr("bind", tok.pos, name=tok.value)
        while toks.accept_op("."):
            name = toks.ident()
            if name in objopaque.ANYDATA_METHODS and toks.at_op("("):
                args = [expr] + arguments(toks, cat, session)
                return Expr("anydata", tok.pos, name=name, args=args)
            if name in objopaque.XML_METHODS and toks.at_op("("):
                return objopaque.xml_method(toks, cat, session, tok.pos, name, expr)
            expr = Expr("attr", tok.pos, base=expr, name=name)
        return expr
    if toks.accept_op("("):
        inner = parse_expr(toks, cat, session)
        toks.expect_op(")")
        return inner
    if tok.kind not in ("id", "qid"):
        raise _ora(936, "missing expression", tok.pos)
    if tok.kind == "id" and tok.value == "NULL":
        toks.next()
        return Expr("lit", tok.pos, value=None)
    if tok.kind == "id" and tok.value in ("DATE", "TIMESTAMP") and toks.toks[toks.i + 1].kind == "str":
        toks.next()
        text = toks.next().value
        try:
            if tok.value == "DATE":
                value = datetime.datetime.strptime(text.strip(), "%Y-%m-%d")
            else:
                value = datetime.datetime.fromisoformat(text.strip())
        except ValueError:
            raise _ora(1861, "literal does not match format string", tok.pos) from None
        return Expr("lit", tok.pos, value=value)
    if tok.kind == "id" and tok.value == "CAST" and toks.toks[toks.i + 1].kind == "op" \
            and toks.toks[toks.i + 1].value == "(":
        return _parse_cast(toks, cat, session)
    parts = [toks.ident()]
    while toks.at_op(".") and toks.toks[toks.i + 1].kind in ("id", "qid"):
        toks.next()
        parts.append(toks.ident())
    if toks.at_op("("):
        args = arguments(toks, cat, session)
        name = parts[-1]
        if len(parts) >= 2 and parts[-2] == "ANYDATA" and (len(parts) == 2 or parts[0] == "SYS") \
                and (name in objopaque.ANYDATA_METHODS or name in objopaque.ANYDATA_CONVERSIONS):
            return Expr("anydata", tok.pos, name=name, args=args)
        if len(parts) >= 2 and name in objopaque.ANYDATA_METHODS:
            # A method of an ANYDATA column: alias.column.GetTypeName()
            base = Expr("col", tok.pos, parts=parts[:-1])
            return Expr("anydata", tok.pos, name=name, args=[base] + args)
        if len(parts) >= 2 and name in objopaque.XML_METHODS and parts[-2] != "XMLTYPE":
            # alias.column.GetClobVal()
            if args:
                raise _ora(909, "invalid number of arguments", tok.pos)
            return Expr("xml", tok.pos, name=name, base=Expr("col", tok.pos, parts=parts[:-1]))
        schema = parts[0] if len(parts) == 2 else None
        if len(parts) == 1 and name in ("REF", "VALUE", "DEREF", "TO_DATE", "NVL", "CARDINALITY", "BFILENAME"):
            return Expr("fn", tok.pos, name=name, args=args)
        typ = find_type(cat, session, schema, name)
        if typ is None:
            raise _ora(904, '"%s": invalid identifier' % name, tok.pos)
        expr = Expr("new", tok.pos, type=typ, args=args)
        # A method of the new value: xmltype('<a/>').GetStringVal()
        if typ.opaque and toks.at_op(".") and toks.toks[toks.i + 1].kind == "id" \
                and toks.toks[toks.i + 1].value in objopaque.XML_METHODS:
            toks.next()
            expr = objopaque.xml_method(toks, cat, session, tok.pos, toks.ident(), expr)
        return expr
    return Expr("col", tok.pos, parts=parts)


def _parse_cast(toks, cat, session):
    """CAST(MULTISET(subquery) AS collection type) or CAST(expr AS type)."""
    pos = toks.next().pos
    toks.expect_op("(")
    if toks.accept("MULTISET"):
        toks.expect_op("(")
        if not toks.at("SELECT"):
            raise _ora(928, "missing SELECT keyword", toks.tok.pos)
        sql = _subquery_text(toks)
        toks.expect_op(")")
        toks.expect("AS")
        type_pos = toks.tok.pos
        vtype = _vtype(toks, cat, session)
        toks.expect_op(")")
        if vtype[0] != "O" or not vtype[1].is_collection:
            raise _ora(22907, "invalid CAST to a type that is not a nested table or VARRAY",
                       type_pos)
        return Expr("multiset", pos, sql=sql, type=vtype[1])
    inner = parse_expr(toks, cat, session)
    toks.expect("AS")
    vtype = _vtype(toks, cat, session)
    toks.expect_op(")")
    return Expr("cast", pos, inner=inner, vtype=vtype)


def _multiset(expr, ctx):
    """The collection of a subquery's rows: one element a row (an object
    element from the row's columns unless the one column holds it)."""
    typ = expr.type
    result = _subquery(ctx, expr.sql, expr.pos)
    rows = result.rows
    kind, element = typ.element
    # The columns' types tell coerce() which values are WITH LOCAL TIME
    # ZONE ones, held in naive UTC.
    sources = [_column_vtype(c) for c in result.columns or []]
    items = []
    for row in rows:
        if kind == "O" and not element.is_collection and not (
                len(row) == 1 and (row[0] is None or isinstance(row[0], Obj))):
            items.append(construct(element, list(row), expr.pos, ctx.session, sources[:len(row)]))
        else:
            items.append(coerce(row[0] if row else None, typ.element, expr.pos, ctx.session,
                                sources[0] if sources else None))
    if typ.collection == "VARRAY" and len(items) > typ.limit:
        raise _ora(22909, "exceeded maximum VARRAY limit", expr.pos)
    return Obj(typ, items)


def _column_vtype(column):
    """The type of a result's column (the engine's or this module's)."""
    vtype = getattr(column, "vtype", None)
    if vtype is not None:
        return vtype
    typ = getattr(column, "type", None)
    return ("S", typ) if typ is not None else None


def arguments(toks, cat, session):
    toks.expect_op("(")
    args = []
    if not toks.at_op(")"):
        while True:
            args.append(parse_expr(toks, cat, session))
            if not toks.accept_op(","):
                break
    toks.expect_op(")")
    return args


def _number(value):
    if isinstance(value, (int, decimal.Decimal)):
        return value
    if isinstance(value, float):
        return decimal.Decimal(repr(value))
    if isinstance(value, str):
        try:
            number = decimal.Decimal(value.strip())
        except decimal.InvalidOperation:
            raise _ora(1722, "invalid number") from None
        return int(number) if number == number.to_integral_value() else number
    raise _ora(932, "inconsistent datatypes: expected NUMBER got %s" % type(value).__name__)


def _local_time_zone(value, session):
    """A WITH LOCAL TIME ZONE value as held (naive UTC, as the SQL engine
    holds them): a naive value is read in the session's time zone."""
    nanos = tc.nanos_of(value)
    if value.tzinfo is None:
        if session is None:
            return value
        from .sqlengine_convert import session_zone
        value = value.replace(tzinfo=session_zone(session))
    return tc.with_nanos(value.astimezone(datetime.timezone.utc).replace(tzinfo=None), nanos)


def _is_local_time_zone(vtype):
    return vtype is not None and vtype[0] == "S" and getattr(vtype[1], "code", None) == tc.T_TSLTZ


def _from_local_time_zone(value, target, session):
    """A WITH LOCAL TIME ZONE value as held (naive UTC) made ready for a
    target type: its instant for another such value, else its clock in the
    session's time zone (with that zone's offset for WITH TIME ZONE), as a
    database converts such a value whatever holds it."""
    nanos = tc.nanos_of(value)
    moment = value.replace(tzinfo=datetime.timezone.utc)
    if target[0] != "S" or target[1].code == tc.T_TSLTZ or session is None:
        return tc.with_nanos(moment, nanos)
    from .sqlengine_convert import session_zone
    local = moment.astimezone(session_zone(session))
    if target[1].code == tc.T_TSTZ:
        return tc.with_nanos(local.replace(tzinfo=datetime.timezone(local.utcoffset())), nanos)
    return tc.with_nanos(local.replace(tzinfo=None), nanos)


def fit_attribute_number(number, target, session=None, pos=0):
    """A number as a NUMBER(p, s) attribute, element or column keeps it:
    rounded to the scale, ORA-01438 beyond the precision (sqlengine_convert
    .fit_number)."""
    if not isinstance(number, (int, decimal.Decimal)):
        return number
    from .sqlengine_convert import fit_number
    from .sqlengine_values import OraError
    try:
        return fit_number(number, target, None, getattr(session, "unrounded_numbers", False))
    except OraError as failure:
        raise _ora(failure.code, failure.message.split(": ", 1)[1], pos) from None


def coerce(value, vtype, pos=0, session=None, source=None, label=None):
    """A value converted to what an attribute, element or column holds
    (session: the one whose time zone a WITH LOCAL TIME ZONE value is read
    in; source: the declared type the value comes from, where known, so
    that a WITH LOCAL TIME ZONE value, held as naive UTC, is read as the
    instant it is; label: a column's name as ORA-12899 gives it)."""
    if value is None:
        return None
    if _is_local_time_zone(source) and isinstance(value, datetime.datetime) and value.tzinfo is None:
        value = _from_local_time_zone(value, vtype, session)
    kind, target = vtype
    if kind == "O":
        if not isinstance(value, Obj) or not value.type.is_subtype_of(target):
            raise _ora(932, "inconsistent datatypes: expected %s.%s got %s" % (
                target.owner, target.name, type_text(value)), pos)
        return value
    if kind == "R":
        if not isinstance(value, Ref) or not value.type.is_subtype_of(target):
            raise _ora(932, "inconsistent datatypes: expected REF %s.%s got %s" % (
                target.owner, target.name, type_text(value)), pos)
        return value
    if isinstance(value, (Obj, Ref)):
        raise _ora(932, "inconsistent datatypes: expected %s got %s" % (
            _scalar_name(target), type_text(value)), pos)
    code = target.code
    if code == tc.T_NUMBER:
        return fit_attribute_number(_number(value), target, session, pos)
    if code in (tc.T_VARCHAR, tc.T_CHAR):
        text = value if isinstance(value, str) else tc.to_text(value) if hasattr(tc, "to_text") \
            else str(value)
        charset = _database_set(session)
        if target.form != 2:
            text = dbcharset.stored_text(text, charset)
        size, limit = objfiles.measure(text, target, charset)
        if limit and size > limit and not getattr(session, "loose_lengths", False):
            raise _too_large(label, size, limit, pos)
        if code == tc.T_CHAR and target.char_size:
            from .sqlengine_convert import pad_char
            text = pad_char(text, target, charset)
        return text
    if code in (tc.T_DATE, tc.T_TS, tc.T_TSLTZ, tc.T_TSTZ):
        if isinstance(value, datetime.datetime):
            if code == tc.T_TSLTZ:
                return _local_time_zone(value, session)
            return value.replace(microsecond=0) if code == tc.T_DATE else value
        if isinstance(value, datetime.date):
            return datetime.datetime(value.year, value.month, value.day)
        raise _ora(932, "inconsistent datatypes: expected DATE got %s" % type(value).__name__, pos)
    if code == oi.T_CLOB and target.form != 2 and isinstance(value, str):
        return dbcharset.stored_text(value, _database_set(session))
    if code in (tc.T_BFLOAT, tc.T_BDOUBLE):
        return float(value)
    if code in (tc.T_IYM, tc.T_IDS) and isinstance(value, str):
        from .sqlengine_convert import parse_interval_ds, parse_interval_ym
        return parse_interval_ym(value) if code == tc.T_IYM else parse_interval_ds(value)
    if code == tc.T_RAW:
        if isinstance(value, str):
            try:
                data = bytes.fromhex(value)
            except ValueError:
                raise _ora(1465, "invalid hex number", pos) from None
        else:
            data = bytes(value)
        if target.size and len(data) > target.size and not getattr(session, "loose_lengths", False):
            raise _too_large(label, len(data), target.size, pos)
        return data
    return value


def _too_large(label, actual, maximum, pos):
    column = "column %s" % label if label is not None else "column"
    return _ora(12899, "value too large for %s (actual: %d, maximum: %d)" % (column, actual, maximum), pos)


def _database_set(session):
    return getattr(session, "db_charset", dbcharset.AL32UTF8)


def database_text(value, vtype, charset):
    """value (of vtype) with the text of its attributes and elements as
    columns of the database character set keep it (dbcharset.py): a
    bound object goes into a table so."""
    if value is None or dbcharset.keeps_everything(charset):
        return value
    kind, target = vtype
    if kind == "S":
        if isinstance(value, str) and target.code in (tc.T_VARCHAR, tc.T_CHAR, oi.T_CLOB) \
                and target.form != 2:
            return dbcharset.stored_text(value, charset)
        return value
    if kind != "O" or not isinstance(value, Obj) or value.type.opaque:
        return value
    typ = value.type
    vtypes = [typ.element] * len(value.items) if typ.is_collection else [v for _, v in typ.attrs]
    items = [database_text(item, v, charset) for item, v in zip(value.items, vtypes)]
    items += value.items[len(items):]
    return value if items == value.items else Obj(typ, items)


def _scalar_name(typ):
    from .sqlengine_dictionary import data_type_text
    try:
        return data_type_text(typ)
    except KeyError:
        return str(typ.code)


def _attribute_type_name(typ):
    """The name ALL_TYPE_ATTRS and ALL_COLL_TYPES give a scalar type:
    without precisions, the time zone types as WITH TZ and WITH LOCAL TZ
    (the names python-oracledb looks attribute types up by, observed)."""
    name = _scalar_name(typ)
    if typ.code in (tc.T_TS, tc.T_TSTZ, tc.T_TSLTZ, tc.T_IYM, tc.T_IDS):
        name = re.sub(r"\s*\(\d+\)", "", name)
        name = name.replace("WITH LOCAL TIME ZONE", "WITH LOCAL TZ").replace(
            "WITH TIME ZONE", "WITH TZ")
    return name


def type_text(value):
    if isinstance(value, Obj):
        return "%s.%s" % (value.type.owner, value.type.name)
    if isinstance(value, Ref):
        return "REF %s.%s" % (value.type.owner, value.type.name)
    return {int: "NUMBER", str: "CHAR"}.get(type(value), type(value).__name__.upper())


def construct(typ, args, pos=0, session=None, sources=None):
    """A new instance of typ from its arguments (sources: the declared
    types they come from, where known; see coerce)."""
    sources = list(sources or ())[:len(args)]
    sources += [None] * (len(args) - len(sources))
    if typ.opaque:
        if len(args) != 1:
            raise _ora(2315, "incorrect number of arguments for default constructor", pos)
        if args[0] is None:
            return None
        text = args[0] if isinstance(args[0], str) else str(args[0])
        import xml.etree.ElementTree as ElementTree
        try:
            ElementTree.fromstring(text)
        except ElementTree.ParseError as exc:
            raise _ora(31011, "XML parsing failed\nLPX-00000: %s" % exc, pos) from None
        return Obj(typ, [text])
    if typ.is_collection:
        if typ.collection == "VARRAY" and len(args) > typ.limit:
            raise _ora(22909, "exceeded maximum VARRAY limit", pos)
        return Obj(typ, [coerce(a, typ.element, pos, session, source)
                         for a, source in zip(args, sources)])
    if not typ.instantiable:
        raise _ora(22826, "cannot construct an instance of a non instantiable type", pos)
    attrs = typ.attrs
    if len(args) != len(attrs):
        raise _ora(2315, "incorrect number of arguments for default constructor", pos)
    return Obj(typ, [coerce(a, vtype, pos, session, source)
                     for a, (_, vtype), source in zip(args, attrs, sources)])


class Row:
    """The row an expression is evaluated against."""

    def __init__(self, table=None, alias=None, values=None, number=None):
        self.table = table
        self.alias = alias
        self.values = values
        self.number = number


class Context:
    def __init__(self, session, cat, binds):
        self.session = session
        self.cat = cat
        self.binds = binds or {}


def evaluate(expr, ctx, row=None):
    kind = expr.kind
    if kind == "lit":
        return expr.value
    if kind == "neg":
        value = evaluate(expr.inner, ctx, row)
        return None if value is None else -_number(value)
    if kind == "bind":
        if expr.name not in ctx.binds:
            raise _ora(1008, "not all variables bound", expr.pos)
        return ctx.binds[expr.name]
    if kind == "attr":
        return _attribute(evaluate(expr.base, ctx, row), expr.name, expr.pos)
    if kind == "new":
        return construct(expr.type, [evaluate(a, ctx, row) for a in expr.args], expr.pos,
                         ctx.session, [source_vtype(a, ctx, row) for a in expr.args])
    if kind == "fn":
        return _function(expr, ctx, row)
    if kind == "anydata":
        return objopaque.anydata_call(expr, ctx, row)
    if kind == "xml":
        return objopaque.xml_call(expr, evaluate(expr.base, ctx, row))
    if kind == "multiset":
        return _multiset(expr, ctx)
    if kind == "cast":
        return coerce(evaluate(expr.inner, ctx, row), expr.vtype, expr.pos, ctx.session,
                      source_vtype(expr.inner, ctx, row))
    if kind == "col":
        return _column(expr, row)
    raise AssertionError(kind)


# PL/SQL collection methods read like attributes: c.COUNT, c.FIRST, ...
COLLECTION_METHODS = ("COUNT", "FIRST", "LAST", "LIMIT")


def _collection_method(value, name):
    count = len(value.items)
    if name == "COUNT":
        return count
    if name == "LIMIT":
        return value.type.limit if value.type.collection == "VARRAY" else None
    return None if not count else 1 if name == "FIRST" else count


def _attribute(value, name, pos):
    if value is None:
        return None
    if isinstance(value, Obj) and value.type.is_collection and name in COLLECTION_METHODS:
        return _collection_method(value, name)
    if not isinstance(value, Obj) or value.type.is_collection:
        raise _ora(904, '"%s": invalid identifier' % name, pos)
    for index, (attr, _) in enumerate(value.type.attrs):
        if attr == name:
            return value.items[index]
    raise _ora(904, '"%s": invalid identifier' % name, pos)


class JoinedRow:
    """The rows of the FROM items at once."""

    def __init__(self, rows):
        self.rows = rows


def _rows_of(row):
    if row is None:
        return []
    rows = row.rows if isinstance(row, JoinedRow) else [row]
    return [r for r in rows if r.table is not None]


def _source_row(row, name):
    """The row of the FROM item named (by alias or table name)."""
    for candidate in _rows_of(row):
        if name and name in (candidate.alias, candidate.table.name):
            return candidate
    return None


def _resolve(row, parts, pos):
    """The row a column reference names and the reference without its
    qualifier."""
    if len(parts) > 1:
        named = _source_row(row, parts[0])
        if named is not None and named.table.column_index(parts[1]) is not None:
            return named, parts[1:]
    found = [r for r in _rows_of(row) if r.table.column_index(parts[0]) is not None]
    if len(found) > 1:
        raise _ora(918, "column ambiguously defined", pos)
    if not found:
        raise _ora(904, '"%s": invalid identifier' % ".".join(parts), pos)
    return found[0], parts


def _column(expr, row):
    target, parts = _resolve(row, list(expr.parts), expr.pos)
    value = target.values[target.table.column_index(parts[0])]
    for name in parts[1:]:
        value = _attribute(value, name, expr.pos)
    return value


def ref_bytes(table, number):
    return bytes((1,)) + struct.pack(">II", table.object_number, number) + table.of_type.oid


def deref(ctx, ref):
    """The object a REF names; None for a NULL or dangling REF."""
    if ref is None:
        return None
    if not isinstance(ref, Ref):
        raise _ora(932, "inconsistent datatypes: expected REF got %s" % type_text(ref))
    data = ref.data
    if len(data) != 25 or data[0] != 1:
        raise _ora(22882, "object creation failed")
    number, row_number = struct.unpack(">II", data[1:9])
    for table in list(ctx.cat.tables.values()):
        if table.object_number == number and table.of_type is not None:
            values = table.get(ctx.session, row_number)
            return None if values is None else Obj(table.of_type, list(values))
    return None


def _function(expr, ctx, row):
    name = expr.name
    if name in ("REF", "VALUE"):
        source = _named_source(expr, row)
        table = source.table
        if name == "VALUE":
            if table.of_type is None:
                return source.values[0]     # TABLE() of scalars: the element
            if isinstance(source.values, _NullElement):
                return None
            if isinstance(source.values, _ElementRow):
                element = source.values.element
                return Obj(element.type, list(element.items))
            return Obj(table.of_type, list(source.values))
        return Ref(table.of_type, ref_bytes(table, source.number))
    if name == "CARDINALITY":
        if len(expr.args) != 1:
            raise _ora(909, "invalid number of arguments", expr.pos)
        value = _collection_value(evaluate(expr.args[0], ctx, row), expr.pos)
        return None if value is None else len(value.items)
    args = [evaluate(a, ctx, row) for a in expr.args]
    if name == "DEREF":
        if len(args) != 1:
            raise _ora(909, "invalid number of arguments", expr.pos)
        return deref(ctx, args[0])
    if name == "NVL":
        if len(args) != 2:
            raise _ora(909, "invalid number of arguments", expr.pos)
        return args[1] if args[0] is None else args[0]
    if name == "BFILENAME":
        return objfiles.bfilename(args, expr.pos)
    if name == "TO_DATE":
        if not args or args[0] is None:
            return None
        text = str(args[0])
        pattern = str(args[1]) if len(args) > 1 and args[1] else "YYYY-MM-DD"
        fmt = pattern.upper().replace("YYYY", "%Y").replace("MM", "%m").replace("DD", "%d") \
            .replace("HH24", "%H").replace("MI", "%M").replace("SS", "%S")
        try:
            return datetime.datetime.strptime(text, fmt)
        except ValueError:
            raise _ora(1861, "literal does not match format string", expr.pos) from None
    raise AssertionError(name)


def _named_source(expr, row):
    """The FROM item that REF(alias) or VALUE(alias) names."""
    source = None
    if len(expr.args) == 1 and expr.args[0].kind == "col" and len(expr.args[0].parts) == 1:
        source = _source_row(row, expr.args[0].parts[0])
    if source is None or expr.name == "REF" and (not isinstance(source.table, ObjTable)
                                                 or source.table.of_type is None) \
            or expr.name == "VALUE" and isinstance(source.table, ObjTable) \
            and source.table.of_type is None:
        raise _ora(904, "invalid identifier", expr.pos)
    return source


def vtype_of_value(value):
    if isinstance(value, Obj):
        return ("O", value.type)
    if isinstance(value, Ref):
        return ("R", value.type)
    from .sqlengine_values import type_of_python
    return ("S", type_of_python(value))


def _static_vtype(expr, ctx, static):
    """The type of a select item (before any row); static: the FROM items
    as rows without values."""
    kind = expr.kind
    if kind in ("new", "multiset"):
        return ("O", expr.type)
    if kind == "cast":
        return expr.vtype
    if kind == "fn":
        if expr.name in ("REF", "VALUE"):
            source = _named_source(expr, static)
            if source.table.of_type is None:
                return source.table.columns[0][1]
            return ("R" if expr.name == "REF" else "O", source.table.of_type)
        if expr.name == "DEREF":
            inner = _static_vtype(expr.args[0], ctx, static)
            if inner is None or inner[0] != "R":
                return None
            return ("O", inner[1])
        if expr.name == "CARDINALITY":
            from .sqlengine_values import NUMBER
            return ("S", NUMBER)
        return None
    if kind == "col" and _rows_of(static):
        target, parts = _resolve(static, list(expr.parts), expr.pos)
        vtype = target.table.columns[target.table.column_index(parts[0])][1]
        for name in parts[1:]:
            if vtype[0] == "O" and vtype[1].is_collection and name in COLLECTION_METHODS:
                from .sqlengine_values import NUMBER
                vtype = ("S", NUMBER)
                continue
            if vtype[0] != "O" or vtype[1].is_collection:
                raise _ora(904, '"%s": invalid identifier' % name, expr.pos)
            match = [s for n, s in vtype[1].attrs if n == name]
            if not match:
                raise _ora(904, '"%s": invalid identifier' % name, expr.pos)
            vtype = match[0]
        return vtype
    if kind == "attr":
        return None
    if kind == "anydata":
        return objopaque.anydata_vtype(expr, ctx)
    if kind == "xml":
        from .sqlengine_values import CLOB, t_text
        return ("S", CLOB if expr.name == "GETCLOBVAL" else t_text(tc.T_VARCHAR, 4000))
    if kind == "bind":
        value = ctx.binds.get(expr.name) if ctx is not None else None
        return vtype_of_value(value) if value is not None else None
    if kind == "lit":
        return vtype_of_value(expr.value) if expr.value is not None else None
    return None


def source_vtype(expr, ctx, row):
    """The declared type an expression's value comes from where the text
    tells it (a column, an attribute of one or of a bound object, an
    element, a CAST); None otherwise."""
    if expr.kind == "attr":
        base = source_vtype(expr.base, ctx, row)
        if base is None or base[0] != "O" or base[1].is_collection:
            return None
        match = [vtype for name, vtype in base[1].attrs if name == expr.name]
        return match[0] if match else None
    from .sqlengine_values import OraError
    try:
        return _static_vtype(expr, ctx, row)
    except OraError:
        return None


def _item_name(expr, sql):
    if expr.kind == "col":
        return expr.parts[-1]
    return None


class ObjColumn:
    """A describe column of the engine's shape (sqlengine.Column), with the
    named type of object and REF columns."""

    def __init__(self, name, vtype):
        from .sqlengine_values import VARCHAR
        self.name = name
        self.nullable = True
        self.toid = b""
        self.type_version = 0
        self.type_schema = ""
        self.type_name = ""
        kind, target = vtype if vtype is not None else ("S", VARCHAR)
        self.vtype = (kind, target)
        if kind == "S":
            self.ora_type = target.code
            self.size = target.size
            self.char_size = target.char_size
            self.precision = target.precision
            self.scale = target.scale
            self.fs_precision = target.fs_precision
            self.charset_form = (target.form or 1) if target.cls == "S" else 0
            self.type = target
            return
        self.ora_type = T_OBJECT if kind == "O" else T_REF
        self.size = OBJECT_SIZE if kind == "O" else REF_SIZE
        self.char_size = self.precision = self.scale = self.fs_precision = 0
        self.charset_form = 0
        self.type = None
        self.toid = target.oid
        self.type_version = target.version
        self.type_schema = target.owner
        self.type_name = target.name


# Statements ---------------------------------------------------------------------------

class Select:
    pass


def parse_select(toks, cat, session):
    sel = Select()
    toks.expect("SELECT")
    sel.items = []
    sel.star = False
    if toks.accept_op("*"):
        sel.star = True
    else:
        while True:
            expr = parse_expr(toks, cat, session)
            alias = None
            if toks.accept("AS"):
                alias = toks.ident()
            elif toks.tok.kind in ("id", "qid") and not toks.at("FROM"):
                alias = toks.ident()
            sel.items.append((expr, alias))
            if not toks.accept_op(","):
                break
    toks.expect("FROM")
    sel.pos = toks.tok.pos
    sel.sources = []
    while True:
        sel.sources.append(_parse_source(toks, cat, session))
        if not toks.accept_op(","):
            break
    sel.table = sel.sources[0].table
    sel.alias = sel.sources[0].alias
    sel.where = parse_where(toks, cat, session)
    sel.order = []
    if toks.accept("ORDER"):
        toks.expect("BY")
        while True:
            expr = parse_expr(toks, cat, session)
            descending = bool(toks.accept("DESC"))
            toks.accept("ASC")
            sel.order.append((expr, descending))
            if not toks.accept_op(","):
                break
    toks.end()
    return sel


class Source:
    """One item of a FROM list: kind 'dual', 'table' (one of this module's
    tables), 'collection' (TABLE(expr)) or 'query' (TABLE(subquery))."""

    def __init__(self, kind, pos, table=None, expr=None, sql=None):
        self.kind = kind
        self.pos = pos
        self.table = table
        self.expr = expr
        self.sql = sql
        self.alias = None


def _subquery_text(toks):
    """The text from the current token to the matching ')' (left there)."""
    start = toks.tok.pos
    depth = 0
    while True:
        tok = toks.tok
        if tok.kind == "eof":
            raise _ora(907, "missing right parenthesis", tok.pos)
        if tok.kind == "op" and tok.value == "(":
            depth += 1
        elif tok.kind == "op" and tok.value == ")":
            if depth == 0:
                return toks.sql[start:tok.pos]
            depth -= 1
        toks.next()


def _parse_source(toks, cat, session):
    pos = toks.tok.pos
    follow = toks.toks[toks.i + 1]
    if toks.at("TABLE") and follow.kind == "op" and follow.value == "(":
        toks.next()
        toks.expect_op("(")
        if toks.at("SELECT"):
            source = Source("query", pos, sql=_subquery_text(toks))
        else:
            source = Source("collection", pos, expr=parse_expr(toks, cat, session))
        toks.expect_op(")")
    else:
        _, name = toks.qualified()
        if name == "DUAL":
            source = Source("dual", pos)
        else:
            table = _table(cat, name)
            if table is None:
                raise _ora(942, "table or view does not exist", pos)
            source = Source("table", pos, table=table)
    if toks.tok.kind in ("id", "qid") and not toks.at("WHERE", "ORDER"):
        source.alias = toks.ident()
    return source


class _NullElement(list):
    """The attribute values of a NULL object element of TABLE()."""


class _ElementRow(list):
    """The attribute values of a present object element of TABLE(), as the
    declared element type's columns; VALUE() gives the element itself, an
    instance of a subtype with its own attributes too."""

    def __init__(self, values, element):
        super().__init__(values)
        self.element = element


class _Unnested:
    """The rows of TABLE(collection): one a element, its attributes as the
    columns for object elements, else the one column COLUMN_VALUE."""

    def __init__(self, element, alias):
        kind, target = element
        self.name = alias or ""
        self.owner = None
        if kind == "O" and not target.is_collection and not target.opaque:
            self.columns = list(target.attrs)
            self.of_type = target
        else:
            self.columns = [("COLUMN_VALUE", element)]
            self.of_type = None

    column_index = ObjTable.column_index

    def rows_of(self, value):
        rows = []
        for number, item in enumerate(value.items if value is not None else [], 1):
            if self.of_type is None:
                rows.append((number, [item]))
            elif item is None:
                # A NULL object element: its attributes read NULL, VALUE()
                # gives NULL.
                rows.append((number, _NullElement([None] * len(self.columns))))
            else:
                rows.append((number, _ElementRow(item.items[:len(self.columns)], item)))
        return rows


def _collection_value(value, pos):
    if value is not None and not (isinstance(value, Obj) and value.type.is_collection):
        raise _ora(22905, "cannot access rows from a non-nested table item", pos)
    return value


def _subquery(ctx, sql, pos):
    """The rows of a subquery, run by the engine (its tables or ours)
    within the statement's own call (and its time limit)."""
    from . import sqlengine
    from .sqlengine_parse import bind_names, tokenize
    names = set(bind_names(tokenize(sql)))
    binds = {k: v for k, v in ctx.binds.items() if k in names}
    for hook in sqlengine.STATEMENT_HOOKS:
        result = hook.execute(ctx.session, sql, binds)
        if result is not None:
            return result
    return ctx.session._execute(sql, binds, None, False)


def _source_rows(source, ctx, outer):
    """The rows of a FROM item; TABLE(expr) sees the items before it."""
    if source.kind == "dual":
        return [Row()]
    if source.kind == "table":
        return _table_rows(ctx.session, source.table, source.alias)
    if source.kind == "collection":
        value = _collection_value(evaluate(source.expr, ctx, outer), source.pos)
    else:
        result = _subquery(ctx, source.sql, source.pos)
        if len(result.rows) > 1:
            raise _ora(1427, "single-row subquery returns more than one row", source.pos)
        value = _collection_value(result.rows[0][0] if result.rows else None, source.pos)
    if value is None:
        return []
    table = _Unnested(value.type.element, source.alias)
    return [Row(table, source.alias, values, number) for number, values in table.rows_of(value)]


def _static_sources(sel, ctx):
    """The FROM items as rows without values (for the describe)."""
    rows = []
    for source in sel.sources:
        if source.kind == "dual":
            continue
        if source.kind == "table":
            rows.append(Row(source.table, source.alias))
            continue
        if source.kind == "collection":
            vtype = _static_vtype(source.expr, ctx, JoinedRow(list(rows)))
        else:
            columns = ctx.session.describe(source.sql).columns
            vtype = getattr(columns[0], "vtype", None) if columns else None
        if vtype is None or vtype[0] != "O" or not vtype[1].is_collection:
            from .sqlengine_values import VARCHAR
            element = ("S", VARCHAR)
        else:
            element = vtype[1].element
        rows.append(Row(_Unnested(element, source.alias), source.alias))
    return JoinedRow(rows)


def parse_where(toks, cat, session):
    conditions = []
    if not toks.accept("WHERE"):
        return conditions
    while True:
        left = parse_expr(toks, cat, session)
        if toks.accept("IS"):
            negate = bool(toks.accept("NOT"))
            toks.expect("NULL")
            conditions.append(("notnull" if negate else "null", left, None))
        else:
            tok = toks.next()
            if tok.kind != "op" or tok.value not in ("=", "<>", "!=", "^=", "<", ">", "<=", ">="):
                raise _ora(920, "invalid relational operator", tok.pos)
            conditions.append((tok.value, left, parse_expr(toks, cat, session)))
        if not toks.accept("AND"):
            break
    return conditions


def _compare(op, a, b):
    if a is None or b is None:
        return False
    if isinstance(a, (int, decimal.Decimal, float)) or isinstance(b, (int, decimal.Decimal, float)):
        a, b = _number(a), _number(b)
    if op == "=":
        return a == b
    if op in ("<>", "!=", "^="):
        return a != b
    try:
        return {"<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]
    except TypeError:
        raise _ora(932, "inconsistent datatypes") from None


def matches(conditions, ctx, row):
    for op, left, right in conditions:
        value = evaluate(left, ctx, row)
        if op == "null":
            if value is not None:
                return False
        elif op == "notnull":
            if value is None:
                return False
        elif not _compare(op, value, evaluate(right, ctx, row)):
            return False
    return True


def _table_rows(session, sel_table, alias):
    if sel_table is None:
        return [Row()]
    return [Row(sel_table, alias, values, number) for number, values in sel_table.rows(session)]


def describe_select(sel, ctx):
    static = _static_sources(sel, ctx)
    if sel.star:
        if not static.rows:
            from .sqlengine_values import t_text
            return [ObjColumn("DUMMY", ("S", t_text(1, 1)))]
        return [ObjColumn(name, vtype) for row in static.rows for name, vtype in row.table.columns]
    columns = []
    for expr, alias in sel.items:
        vtype = _static_vtype(expr, ctx, static)
        name = alias or _item_name(expr, None) or _expr_text(ctx, expr)
        columns.append(ObjColumn(name, vtype))
    return columns


def _expr_text(ctx, expr):
    return ctx.sql_text[expr.pos:expr.end].upper() if hasattr(expr, "end") else "EXPR"


def _joined_rows(sel, ctx):
    joined = [[]]
    for source in sel.sources:
        joined = [rows + [row] for rows in joined
                  for row in _source_rows(source, ctx, JoinedRow(rows))]
    return [JoinedRow(rows) for rows in joined]


def _is_position(expr, values):
    """ORDER BY n: the n-th select item."""
    if expr.kind != "lit" or not isinstance(expr.value, int) or isinstance(expr.value, bool):
        return False
    if not 1 <= expr.value <= len(values):
        raise _ora(1785, "ORDER BY item must be the number of a SELECT-list expression", expr.pos)
    return True


def run_select(sel, ctx):
    rows = []
    for row in _joined_rows(sel, ctx):
        if not matches(sel.where, ctx, row):
            continue
        if sel.star:
            tables = [r for r in row.rows if r.table is not None]
            values = [v for r in tables for v in r.values] if tables else ["X"]
        else:
            values = [evaluate(expr, ctx, row) for expr, _ in sel.items]
        keys = [values[expr.value - 1] if _is_position(expr, values) else evaluate(expr, ctx, row)
                for expr, _ in sel.order]
        rows.append((keys, values))
    for index in reversed(range(len(sel.order))):
        descending = sel.order[index][1]
        rows.sort(key=lambda item, i=index: (item[0][i] is None, item[0][i] if item[0][i] is not None
                                             else 0), reverse=descending)
    return [tuple(values) for _, values in rows]


def _fix_columns(columns, rows):
    """Items whose type the text did not tell (binds, attributes) take the
    type of their first non-NULL value."""
    for index, column in enumerate(columns):
        if column.ora_type != tc.T_VARCHAR or getattr(column, "vtype", None) is None:
            continue
        for row in rows:
            if row[index] is not None:
                if isinstance(row[index], (Obj, Ref)):
                    columns[index] = ObjColumn(column.name, vtype_of_value(row[index]))
                break
    return columns


def run_insert(session, cat, toks, ctx):
    toks.expect("INSERT")
    toks.expect("INTO")
    pos = toks.tok.pos
    _, name = toks.qualified()
    table = _table(cat, name)
    if table is None:
        raise _ora(942, "table or view does not exist", pos)
    targets = None
    if toks.accept_op("("):
        targets = []
        while True:
            cpos = toks.tok.pos
            column = toks.ident()
            index = table.column_index(column)
            if index is None:
                raise _ora(904, '"%s": invalid identifier' % column, cpos)
            targets.append(index)
            if not toks.accept_op(","):
                break
        toks.expect_op(")")
    if toks.at("SELECT"):
        from . import objcalls
        return objcalls.insert_select(session, cat, toks, ctx, table, targets, pos)
    toks.expect("VALUES")
    toks.expect_op("(")
    exprs = []
    while True:
        exprs.append(parse_expr(toks, cat, session))
        if not toks.accept_op(","):
            break
    toks.expect_op(")")
    toks.end()
    values = [evaluate(e, ctx) for e in exprs]
    sources = [source_vtype(e, ctx, None) for e in exprs]
    if table.of_type is not None and targets is None and len(values) == 1 \
            and isinstance(values[0], Obj) and len(table.columns) != 1:
        sources = [vtype for _, vtype in values[0].type.attrs][:len(values[0].items)]
        values = list(values[0].items)
        exprs = exprs * len(values)
    targets = targets if targets is not None else list(range(len(table.columns)))
    if len(values) != len(targets):
        raise _ora(913 if len(values) > len(targets) else 947,
                   "too many values" if len(values) > len(targets) else "not enough values", pos)
    row = [None] * len(table.columns)
    for index, value, expr, source in zip(targets, values, exprs, sources):
        row[index] = coerce(value, table.columns[index][1], expr.pos, session, source, table.label(index))
    table.insert(session, row)
    return 1


def run_delete(session, cat, toks, ctx):
    toks.expect("DELETE")
    toks.accept("FROM")
    pos = toks.tok.pos
    _, name = toks.qualified()
    table = _table(cat, name)
    if table is None:
        raise _ora(942, "table or view does not exist", pos)
    alias = toks.ident() if toks.tok.kind in ("id", "qid") and not toks.at("WHERE") else None
    where = parse_where(toks, cat, session)
    toks.end()
    count = 0
    for row in _table_rows(session, table, alias):
        if matches(where, ctx, row):
            table.delete(session, row.number)
            count += 1
    return count


def run_update(session, cat, toks, ctx):
    toks.expect("UPDATE")
    pos = toks.tok.pos
    _, name = toks.qualified()
    table = _table(cat, name)
    if table is None:
        raise _ora(942, "table or view does not exist", pos)
    alias = toks.ident() if toks.tok.kind in ("id", "qid") and not toks.at("SET") else None
    toks.expect("SET")
    sets = []
    while True:
        cpos = toks.tok.pos
        column = toks.ident()
        if alias and column == alias and toks.accept_op("."):
            column = toks.ident()
        index = table.column_index(column)
        if index is None:
            raise _ora(904, '"%s": invalid identifier' % column, cpos)
        toks.expect_op("=")
        sets.append((index, parse_expr(toks, cat, session)))
        if not toks.accept_op(","):
            break
    where = parse_where(toks, cat, session)
    toks.end()
    count = 0
    for row in _table_rows(session, table, alias):
        if matches(where, ctx, row):
            new = list(row.values)
            for index, expr in sets:
                new[index] = coerce(evaluate(expr, ctx, row), table.columns[index][1], expr.pos,
                                    session, source_vtype(expr, ctx, row), table.label(index))
            table.update(session, row.number, new)
            count += 1
    return count


def drop_table(session, cat, toks):
    toks.expect("DROP")
    toks.expect("TABLE")
    _, name = toks.qualified()
    toks.accept("PURGE")
    toks.end()
    with _lock:
        cat.tables.pop(name).drop(session)


# PL/SQL blocks of assignments -----------------------------------------------------------

def run_block(session, cat, toks, ctx):
    """BEGIN :target := expr; ... [NULL;] END; the out values."""
    outs = {}
    if toks.accept("DECLARE"):
        raise _ora(6550, "line 1, column 1:\nPLS-00103: declarations are not served here")
    toks.expect("BEGIN")
    if toks.tok.kind in ("id", "qid") and not toks.at("END", "NULL", "UTL_REF"):
        from . import objcalls
        return objcalls.run_call(session, toks, ctx.binds)
    while not toks.at("END"):
        if toks.accept("NULL"):
            toks.expect_op(";")
            continue
        tok = toks.next()
        if tok.kind == "id" and tok.value == "UTL_REF":
            from . import utlref
            utlref.run_call(session, cat, toks, ctx)
            continue
        if tok.kind != "bind":
            raise _ora(6550, "line 1, column %d:\nPLS-00103: Encountered the symbol \"%s\"" % (
                tok.pos + 1, tok.text))
        toks.expect_op(":=")
        expr = parse_expr(toks, cat, session)
        toks.expect_op(";")
        value = evaluate(expr, ctx)
        ctx.binds[tok.value] = value
        outs[tok.value] = value
    toks.expect("END")
    toks.end()
    return outs


# The type-shape blocks -------------------------------------------------------------------

SHAPE_RE = re.compile(r"dbms_pickler\s*\.\s*get_type_shape\s*\(", re.I)


def _split_name(text, session):
    """A client's 'SCHEMA.NAME' or 'NAME' (quoted parts keep their case)."""
    parts = re.findall(r'"([^"]*)"|([^.]+)', text.strip())
    names = [quoted or plain.strip().upper() for quoted, plain in parts]
    if len(names) == 1:
        return None, names[0]
    if len(names) == 2:
        return names[0], names[1]
    return None, None


def type_shape(session, sql, statement, binds):
    """Both clients' blocks: the positional one (schema, name, OID out,
    version out, description and layout as LONG RAW) and the named one
    (full name, OID, version, description as RAW, the attributes as a
    REF CURSOR, the schema and the name)."""
    from . import sqlengine
    cat = catalog(session.db)
    result = sqlengine.Result(statement)
    names = statement.unique_bind_names
    values = [binds.get(n) for n in names]
    outs = result.out_binds
    if "FULL_NAME" in names:
        schema, name = _split_name(binds.get("FULL_NAME") or "", session)
        typ = find_type(cat, session, schema, name) if name else None
        outs["RET_VAL"] = 0 if typ is not None else 1
        outs["PACKAGE_NAME"] = None
        if typ is None:
            for key in ("OID", "VERSION", "TDS", "SCHEMA", "NAME"):
                outs[key] = None
            outs["ATTRS_RC"] = _attribute_cursor(None)
            return result
        outs["OID"] = typ.oid
        outs["VERSION"] = typ.version
        outs["TDS"] = oi.type_description(typ)
        outs["SCHEMA"] = typ.owner
        outs["NAME"] = typ.name
        outs["ATTRS_RC"] = _attribute_cursor(typ)
        return result
    # Positional: :1 result, [:2 schema,] :3 name, :4 OID, :5 version,
    # :6 description, :7 layout.
    if len(names) == 7:
        result_name, schema_name, name_name, oid_name, version_name, tds_name, lds_name = names
        schema = values[1]
    else:
        result_name, name_name, oid_name, version_name, tds_name, lds_name = names
        schema = None
    name = binds.get(name_name)
    typ = find_type(cat, session, schema, name) if name else None
    outs[result_name] = 0 if typ is not None else 1
    outs[oid_name] = typ.oid if typ is not None else None
    outs[version_name] = typ.version if typ is not None else None
    outs[tds_name] = oi.type_description(typ) if typ is not None else None
    outs[lds_name] = oi.layout_description(typ) if typ is not None else None
    return result


ATTRIBUTE_CURSOR_COLUMNS = ["VERSION", "ATTR_NAME", "ATTR_NO", "ATTR_TYPE_NAME", "ATTR_TYPE_OWNER",
                            "ATTR_TYPE_PACKAGE", "ATTR_TYPE_OID", "ATTR_INSTANTIABLE",
                            "ATTR_SUPER_TYPE_OWNER", "ATTR_SUPER_TYPE_NAME"]


def _attribute_cursor(typ):
    """The attribute rows the named block's REF CURSOR holds."""
    from . import sqlengine
    from .sqlengine_values import NUMBER, RAW, t_text
    name = t_text(1, 128)
    types = [NUMBER, name, NUMBER, name, name, name, RAW, t_text(1, 3), name, name]
    columns = [sqlengine.Column(c, t) for c, t in zip(ATTRIBUTE_CURSOR_COLUMNS, types)]
    statement = sqlengine.Statement("", "query", 3, [], columns)
    result = sqlengine.Result(statement)
    if typ is None or typ.is_collection:
        return result
    for number, (attr, vtype) in enumerate(typ.attrs, 1):
        kind, target = vtype
        if kind == "S":
            row = (typ.version, attr, number, _attribute_type_name(target), None, None, None, None,
                   None, None)
        else:
            row = (typ.version, attr, number, target.name, target.owner, None, target.oid,
                   "YES" if target.instantiable else "NO",
                   target.supertype.owner if target.supertype else None,
                   target.supertype.name if target.supertype else None)
        result.rows.append(row)
    return result


# The dictionary views --------------------------------------------------------------------

def view_columns():
    from .sqlengine_values import NUMBER, RAW, t_text
    name = t_text(1, 128)
    flag = t_text(1, 3)
    small = t_text(1, 30)
    return {
        "ALL_TYPES": [("OWNER", name), ("TYPE_NAME", name), ("TYPE_OID", RAW), ("TYPECODE", small),
                      ("ATTRIBUTES", NUMBER), ("METHODS", NUMBER), ("PREDEFINED", flag),
                      ("INCOMPLETE", flag), ("FINAL", flag), ("INSTANTIABLE", flag),
                      ("SUPERTYPE_OWNER", name), ("SUPERTYPE_NAME", name),
                      ("LOCAL_ATTRIBUTES", NUMBER), ("LOCAL_METHODS", NUMBER), ("TYPEID", RAW)],
        "ALL_TYPE_ATTRS": [("OWNER", name), ("TYPE_NAME", name), ("ATTR_NAME", name),
                           ("ATTR_TYPE_MOD", t_text(1, 7)), ("ATTR_TYPE_OWNER", name),
                           ("ATTR_TYPE_NAME", name), ("LENGTH", NUMBER), ("PRECISION", NUMBER),
                           ("SCALE", NUMBER), ("CHARACTER_SET_NAME", t_text(1, 44)),
                           ("ATTR_NO", NUMBER), ("INHERITED", flag), ("CHAR_USED", t_text(1, 1))],
        "ALL_COLL_TYPES": [("OWNER", name), ("TYPE_NAME", name), ("COLL_TYPE", small),
                           ("UPPER_BOUND", NUMBER), ("ELEM_TYPE_MOD", t_text(1, 7)),
                           ("ELEM_TYPE_OWNER", name), ("ELEM_TYPE_NAME", name),
                           ("LENGTH", NUMBER), ("PRECISION", NUMBER), ("SCALE", NUMBER),
                           ("CHARACTER_SET_NAME", t_text(1, 44)), ("ELEM_STORAGE", t_text(1, 7)),
                           ("NULLS_STORED", flag), ("CHAR_USED", t_text(1, 1))],
    }


def _type_columns(vtype):
    """(mod, type owner, type name, length, precision, scale, character set
    name) of an attribute or element."""
    from .sqlengine_dictionary import precision_and_scale
    kind, target = vtype
    if kind in "OR":
        return ("REF" if kind == "R" else None, target.owner, target.name, None, None, None, None)
    precision, scale = precision_and_scale(target)
    text = target.cls == "S"
    length = target.size if text or target.code == tc.T_RAW else None
    charset = ("NCHAR_CS" if target.form == 2 else "CHAR_CS") if text else None
    return (None, None, _attribute_type_name(target), length, precision, scale, charset)


def dictionary_rows(db, out):
    cat = catalog(db)
    with _lock:
        types = list(cat.types.values())
        tables = list(cat.tables.values())
    for typ in types:
        local = typ.own_attrs
        if typ.owner == "SYS":
            out["ALL_TYPES"].append((typ.owner, typ.name, typ.oid, "OBJECT", 0, 0, "YES", "NO",
                                     "NO", "YES", None, None, None, None, None))
            continue
        out["ALL_TYPES"].append((
            typ.owner, typ.name, typ.oid, "COLLECTION" if typ.is_collection else "OBJECT",
            0 if typ.is_collection else len(typ.attrs), 0, "NO", "NO",
            "YES" if typ.final else "NO", "YES" if typ.instantiable else "NO",
            typ.supertype.owner if typ.supertype else None,
            typ.supertype.name if typ.supertype else None,
            None if typ.supertype is None else len(local), None if typ.supertype is None else 0,
            None))
        if "ALL_OBJECTS" in out:
            out["ALL_OBJECTS"].append((typ.owner, typ.name, None, None, None, "TYPE", None, None,
                                       "VALID", "N"))
        inherited = len(typ.attrs) - len(local)
        for number, (attr, vtype) in enumerate(typ.attrs, 1):
            mod, owner, name, length, precision, scale, charset = _type_columns(vtype)
            out["ALL_TYPE_ATTRS"].append((typ.owner, typ.name, attr, mod, owner, name, length,
                                          precision, scale, charset, number,
                                          "YES" if number <= inherited else "NO",
                                          objfiles.char_used(vtype)))
        if typ.is_collection:
            mod, owner, name, length, precision, scale, charset = _type_columns(typ.element)
            out["ALL_COLL_TYPES"].append((typ.owner, typ.name,
                                          "VARYING ARRAY" if typ.collection == "VARRAY" else "TABLE",
                                          typ.limit if typ.collection == "VARRAY" else None,
                                          mod, owner, name, length, precision, scale, charset,
                                          None, "YES", objfiles.char_used(typ.element)))
    for table in tables:
        if "ALL_TABLES" in out:
            out["ALL_TABLES"].append((table.owner, table.name, "USERS", "VALID", None, "N"))
        if "ALL_OBJECTS" in out:
            out["ALL_OBJECTS"].append((table.owner, table.name, None, table.object_number,
                                       table.object_number, "TABLE", None, None, "VALID", "N"))


# The engine's hook ---------------------------------------------------------------------------

def _has_constructor(tokens, cat, session):
    for index, tok in enumerate(tokens[:-1]):
        if tok.kind in ("id", "qid") and tokens[index + 1].kind == "op" \
                and tokens[index + 1].value == "(":
            if tok.kind == "id" and tok.value == "DEREF":
                return True
            schema = tokens[index - 2].value if index >= 2 and tokens[index - 1].value == "." \
                and tokens[index - 2].kind in ("id", "qid") else None
            if find_type(cat, session, schema, tok.value) is not None:
                return True
    return False


def _names_table(tokens, cat):
    return any(t.kind in ("id", "qid") and t.value in cat.tables for t in tokens)


def _calls_anydata(tokens):
    for index, tok in enumerate(tokens[:-2]):
        follow = tokens[index + 1]
        if tok.kind == "id" and follow.kind == "op" and follow.value == "." and (
                tok.value == "ANYDATA" or tokens[index + 2].kind == "id"
                and tokens[index + 2].value in objopaque.ANYDATA_METHODS):
            return True
    return False


def _unnests(tokens):
    """FROM ... TABLE(...): a collection's rows."""
    for index, tok in enumerate(tokens[1:-1], 1):
        before, after = tokens[index - 1], tokens[index + 1]
        if tok.kind == "id" and tok.value == "TABLE" and after.kind == "op" \
                and after.value == "(" and (before.kind == "id" and before.value == "FROM"
                                            or before.kind == "op" and before.value == ","):
            return True
    return False


def _ran(result):
    """A PL/SQL block that ran counts one row, as the server reports it."""
    if result is not None:
        result.rowcount = 1
    return result


def _holds_objects(binds):
    return any(isinstance(v, (Obj, Ref)) for v in (binds or {}).values())


class StatementHook:
    def _classify(self, session, sql, binds=None):
        """What this module does with the text: None (the engine's), or
        (kind, command, handler name)."""
        if CREATE_TYPE_RE.match(sql):
            return ("ddl", 77, "create_type")
        if DROP_TYPE_RE.match(sql):
            return ("ddl", 78, "drop_type")
        if SHAPE_RE.search(sql):
            return ("plsql", 47, "shape")
        if any(pattern.match(sql) for pattern, _ in objopaque.XML_BLOCKS):
            return ("plsql", 47, "xml")
        if xmlops.matches(sql):
            return ("plsql", 47, "xmlops")
        cat = catalog(session.db)
        if len(cat.types) <= BUILTIN_TYPES and not cat.tables and not _holds_objects(binds) \
                and not any(word in sql.upper() for word in ("XMLTYPE", "ANYDATA")):
            return None
        from .sqlengine_parse import tokenize
        try:
            toks = tokenize(sql)
        except Exception:    # noqa: BLE001 - the engine reports the text's own error
            return None
        words = [t.value for t in toks[:3] if t.kind == "id"]
        first = words[0] if words else None
        if first == "CREATE" and CREATE_TABLE_RE.match(sql):
            holder = Tokens.__new__(Tokens)
            holder.toks = toks
            return ("ddl", 1, "create_table") if _table_names_types(holder, cat, session) else None
        if first == "DROP" and len(words) > 1 and words[1] == "TABLE":
            return ("ddl", 12, "drop_table") if _names_table(toks, cat) else None
        mine = _names_table(toks, cat) or _has_constructor(toks, cat, session) \
            or _holds_objects(binds) or _calls_anydata(toks) \
            or any(t.kind == "id" and t.value == "MULTISET" for t in toks) or _unnests(toks)
        if not mine:
            return None
        if first in ("SELECT",):
            return ("query", 3, "select")
        if first == "INSERT":
            return ("dml", 2, "insert")
        if first == "DELETE":
            return ("dml", 7, "delete")
        if first == "UPDATE":
            return ("dml", 6, "update")
        if first == "BEGIN":
            return ("plsql", 47, "block")
        return None

    def describe(self, session, sql):
        from . import sqlengine
        from .sqlengine_parse import bind_names, tokenize
        what = self._classify(session, sql)
        if what is None:
            return None
        kind, command, handler = what
        statement = sqlengine.Statement(sql, kind, command, bind_names(tokenize(sql)))
        if handler == "select":
            from . import objgroups
            cat = catalog(session.db)
            statement.columns = objgroups.describe(session, cat, sql)
            if statement.columns is None:
                sel = parse_select(Tokens(sql), cat, session)
                ctx = Context(session, cat, {})
                ctx.sql_text = sql
                statement.columns = describe_select(sel, ctx)
        return statement

    def execute(self, session, sql, binds):
        from . import sqlengine
        from .sqlengine_parse import bind_names, tokenize
        what = self._classify(session, sql, binds)
        if what is None:
            return None
        kind, command, handler = what
        statement = sqlengine.Statement(sql, kind, command, bind_names(tokenize(sql)))
        result = sqlengine.Result(statement)
        cat = catalog(session.db)
        binds = dict(binds or {})
        if kind == "ddl":
            session.commit()
            if handler == "create_type":
                create_type(session, sql)
            elif handler == "drop_type":
                drop_type(session, sql)
            elif handler == "create_table":
                create_table(session, sql)
            else:
                drop_table(session, cat, Tokens(sql))
            session.db.refresh_dictionary(session)
            return result
        if handler == "shape":
            return _ran(type_shape(session, sql, statement, binds))
        if handler == "xml":
            return _ran(objopaque.xml_block(session, sql, statement, binds))
        if handler == "xmlops":
            return _ran(xmlops.run_block(session, sql, statement, binds))
        if handler == "select":
            from . import objgroups
            grouped = objgroups.execute(session, cat, sql, binds)
            if grouped is not None:
                statement.columns, result.rows = grouped
                result.columns = statement.columns
                result.rowcount = len(result.rows)
                return result
        ctx = Context(session, cat, binds)
        ctx.sql_text = sql
        toks = Tokens(sql)
        if handler == "select":
            sel = parse_select(toks, cat, session)
            statement.columns = describe_select(sel, ctx)
            result.rows = run_select(sel, ctx)
            statement.columns = _fix_columns(statement.columns, result.rows)
            result.columns = statement.columns
            result.rowcount = len(result.rows)
        elif handler == "insert":
            result.rowcount = run_insert(session, cat, toks, ctx)
        elif handler == "delete":
            result.rowcount = run_delete(session, cat, toks, ctx)
        elif handler == "update":
            result.rowcount = run_update(session, cat, toks, ctx)
        elif handler == "block":
            result.out_binds = run_block(session, cat, toks, ctx)
            _ran(result)
        return result


# The wire --------------------------------------------------------------------------------

def _by_oid(oid):
    from . import execute
    oid = bytes(oid)
    # A type OID may come wrapped: UB2 34, a flags byte, 0x08, the OID and
    # a 16-byte extent OID.
    if len(oid) == 36 and oid[:2] == b"\x00\x22":
        oid = oid[4:20]
    return catalog(execute.database()).by_oid.get(oid)


def read_bind(reader, info, dialect):
    """An object or REF bind value; an objimage.ImageError or an OraError
    comes back as the value's fault (execute.BadValue)."""
    from . import execute
    from .execute_reply import read_clr
    if info.wire_type == T_REF:
        data = read_clr(reader, dialect.big_chunks)
        if not data:
            return None
        typ = _by_oid(getattr(info, "toid", b"") or data[-16:])
        if typ is None:
            return execute.BadValue("REF of an unknown type")
        return Ref(typ, data)
    toid = b""
    if reader.ub4():
        toid = read_clr(reader, dialect.big_chunks, 64)
    for _ in range(2):      # the instance OID and the snapshot
        if reader.ub4():
            read_clr(reader, dialect.big_chunks, 1 << 16)
    reader.ub4()            # version
    length = reader.ub4()
    reader.ub4()            # flags
    if not length:
        return None
    image = read_clr(reader, dialect.big_chunks)
    typ = _by_oid(toid or getattr(info, "toid", b""))
    if typ is None:
        return execute.BadValue("object of an unknown type")
    from .sqlengine_values import OraError
    try:
        form = _image_form(dialect)
        value = oi.unpickle(image, typ, _by_oid, form)
        _fit_numbers(value)
        return objfiles.checked_bind(value, form.db_charset)
    except (oi.ImageError, tc.CodecError) as exc:
        return execute.BadValue("object image: %s" % exc)
    except OraError as exc:
        bad = execute.BadValue(exc.message.split(": ", 1)[1])
        bad.code = exc.code
        return bad


def _fit_numbers(value, depth=0):
    """The NUMBER(p, s) attributes and elements of a bound value as its type
    keeps them: rounded to the scale, ORA-01438 beyond the precision."""
    items = getattr(value, "items", None)
    typ = getattr(value, "type", None)
    if items is None or typ is None or depth > 64 or typ.opaque or typ.anydata:
        return
    vtypes = [typ.element] * len(items) if typ.is_collection else [vtype for _, vtype in typ.attrs]
    for k, (item, (kind, target)) in enumerate(zip(items, vtypes)):
        if kind == "S" and target.code == tc.T_NUMBER and item is not None:
            items[k] = fit_attribute_number(item, target)
        elif kind == "O":
            _fit_numbers(item, depth + 1)


def _image_form(dialect):
    """XMLType images with the 34 extra bytes of field version 9 on, by the
    field version in force, and never to python-oracledb (1.2.1 would read
    the 34 bytes as text); the direct-mode client announces field version
    7, so it gets the plain form too.  WITH LOCAL TIME ZONE entries are in
    the database time zone, text entries in the database character set."""
    from . import execute
    from .sqlengine_values import parse_zone
    extended = getattr(dialect, "field_version", 0) >= 9 \
        and getattr(dialect, "form_12_2", None) is False
    zone = getattr(dialect, "db_time_zone", None) or execute.database().db_time_zone
    offset = parse_zone(zone).utcoffset(datetime.datetime.now())
    return oi.Form(extended, int(offset.total_seconds()) // 60,
                   getattr(dialect, "db_charset", None) or dbcharset.AL32UTF8)


def _write_object(out, value, declared, dialect):
    from .execute_reply import write_clr
    out.ub4(0).ub4(0).ub4(0)
    if value is None:
        out.ub2(0).ub4(0).ub2(0)
        return
    image = oi.pickle(value, declared, _image_form(dialect))
    out.ub2(value.type.version).ub4(len(image)).ub2(CELL_FLAGS)
    write_clr(out, image, dialect.big_chunks)


class _ClobColumn:
    """An XMLType column as a CLOB column (for lob.write_cell)."""
    ora_type = 112
    charset_form = 1


def write_cell(out, value, column, dialect, wire_type=T_OBJECT, define=None):
    """An object or REF column's cell; an XMLType column that the client
    defined as a CLOB (wire type 112) gets a CLOB locator of its text."""
    from .execute_reply import write_clr
    vtype = getattr(column, "vtype", None)
    declared = vtype[1] if vtype is not None else None
    if wire_type == _ClobColumn.ora_type and column.ora_type == T_OBJECT:
        from . import lob
        if value is not None and not (isinstance(value, Obj) and value.type.opaque
                                      and not value.type.anydata):
            raise tc.CodecError("%s value for a CLOB define" % type_text(value))
        lob.write_cell(out, None if value is None else value.items[0], _ClobColumn, define,
                       dialect)
        return
    if wire_type not in WIRE_TYPES:
        raise tc.CodecError("object column defined as wire type %d" % wire_type)
    if isinstance(value, Ref) or column.ora_type == T_REF:
        write_clr(out, value.data if value is not None else b"", dialect.big_chunks)
        return
    _write_object(out, value, declared, dialect)


def write_out_value(out, value, wire_type, dialect):
    from .execute_reply import write_clr
    if wire_type == T_REF:
        write_clr(out, value.data if isinstance(value, Ref) else b"", dialect.big_chunks)
    else:
        if value is not None and not isinstance(value, Obj):
            raise tc.CodecError("%s value for an object bind" % type(value).__name__)
        _write_object(out, value, None, dialect)
    out.ub4(-1 if value is None else 0)


def install():
    """Joins the SQL engine's statement hooks and the dictionary; once."""
    from . import sqlengine, sqlengine_dictionary as dictionary
    columns = view_columns()
    for name, view in columns.items():
        dictionary.VIEWS.setdefault(name, view)
        dictionary.USER_VIEWS.setdefault("USER_" + name[4:], (name, "OWNER"))
    if dictionary_rows not in dictionary.ROW_HOOKS:
        dictionary.ROW_HOOKS.append(dictionary_rows)
    if not any(isinstance(hook, StatementHook) for hook in sqlengine.STATEMENT_HOOKS):
        sqlengine.STATEMENT_HOOKS.insert(0, StatementHook())

"""Describing schema objects, server side: the describe call (TTC function
119) for the procedures, functions, packages (with overloads) and synonyms
that tests create with CREATE [OR REPLACE] PROCEDURE / FUNCTION / PACKAGE /
[PUBLIC] SYNONYM, and for tables and views (describe_tables.py).

The SQL engine hands every CREATE and DROP of stored code to on_code_ddl
(sqlengine.CODE_HOOKS); the declaration's argument lists (name,
position, level, type, mode, default) are kept in a catalog per database,
with a package's index-by table types (TABLE OF ... INDEX BY
BINARY_INTEGER / PLS_INTEGER), whose arguments are described as PL/SQL
TABLEs with their element one level down.  Bodies are not kept and do not run; package bodies, triggers and types are
accepted and ignored.

Call 119: UB1 name pointer, UB4 name length, UB1 object kind (0 any, 3
procedure, 4 function, 5 package), UB4, UB4, UB4, then the name as a CLR
when the pointer is set.  The reply is message 8 (UB2 1, then the object
tree) and a call status; a name that is not found (or not of the kind
asked for) gets ORA-04043.  The tree's layout is the BODIES table below,
written item for item in the client's reading order; items the client
drops carry 0 (or the argument's position, level and overload, which no
reader uses).
"""

import threading
import weakref

from . import dbcharset, describe_tables, errors, execute, logon
from . import execute_reply as rp
from .sqlengine_parse import tokenize
from .ttc import TtcWriter

FUNC_DESCRIBE = 119

KIND_ANY = 0
PTYPE_PROCEDURE = 3
PTYPE_FUNCTION = 4
PTYPE_PACKAGE = 5
PTYPE_SYNONYM = 7
PTYPE_ARGUMENT = 10
PTYPE_PLACEHOLDER = 0
# An index-by table argument (PL/SQL TABLE); its element is described one
# level down, in the argument's own list.
TYPE_PLSQL_TABLE = 251
INDEX_BY_KEYS = ("BINARY_INTEGER", "PLS_INTEGER")
# Bytes per character at most: of the database character set (AL32UTF8)
# and of the national one (AL16UTF16), for lengths given in characters.
CHAR_BYTES, NCHAR_BYTES = 4, 2
LIST_KIND = 11

# List types (the call interface's OCI_LTYPE_* values).
LTYPE_ARG_PROC = 2
LTYPE_ARG_FUNC = 3
LTYPE_SUBPRG = 4

ORA_NOT_FOUND = 4043
ORA_NAME_USED = 955
ORA_COMPILE = 24344

MODE_IN, MODE_OUT, MODE_IN_OUT = 0, 1, 2

MAX_NAME = 4096

# PL/SQL parameter types -> (Oracle type code, size, precision, scale,
# character-set form).  Codes are Oracle's published internal type codes
# (as ALL_ARGUMENTS and DBMS_DESCRIBE report them); sizes are the internal
# sizes of the fixed types, 0 where a parameter has no length.
CHARSET_FORM_IMPLICIT, CHARSET_FORM_NCHAR = 1, 2
CHARSET_IDS = {CHARSET_FORM_IMPLICIT: 873, CHARSET_FORM_NCHAR: 2000}
TYPES = {
    "VARCHAR2": (1, 0, 0, 0, 1), "VARCHAR": (1, 0, 0, 0, 1), "STRING": (1, 0, 0, 0, 1),
    "NVARCHAR2": (1, 0, 0, 0, 2),
    "CHAR": (96, 0, 0, 0, 1), "CHARACTER": (96, 0, 0, 0, 1), "NCHAR": (96, 0, 0, 0, 2),
    "NUMBER": (2, 22, 0, 0, 0), "NUMERIC": (2, 22, 0, 0, 0), "DECIMAL": (2, 22, 0, 0, 0),
    "INTEGER": (2, 22, 38, 0, 0), "INT": (2, 22, 38, 0, 0), "SMALLINT": (2, 22, 38, 0, 0),
    "FLOAT": (2, 22, 126, -127, 0), "REAL": (2, 22, 63, -127, 0), "DOUBLE PRECISION": (2, 22, 126, -127, 0),
    "PLS_INTEGER": (3, 4, 0, 0, 0), "BINARY_INTEGER": (3, 4, 0, 0, 0), "SIMPLE_INTEGER": (3, 4, 0, 0, 0),
    "NATURAL": (3, 4, 0, 0, 0), "POSITIVE": (3, 4, 0, 0, 0),
    "LONG": (8, 0, 0, 0, 1), "ROWID": (11, 0, 0, 0, 0), "DATE": (12, 7, 0, 0, 0),
    "RAW": (23, 0, 0, 0, 0), "LONG RAW": (24, 0, 0, 0, 0),
    "BINARY_FLOAT": (100, 4, 0, 0, 0), "BINARY_DOUBLE": (101, 8, 0, 0, 0),
    "SYS_REFCURSOR": (102, 0, 0, 0, 0), "UROWID": (104, 0, 0, 0, 0),
    "CLOB": (112, 0, 0, 0, 1), "NCLOB": (112, 0, 0, 0, 2), "BLOB": (113, 0, 0, 0, 0),
    "BFILE": (114, 0, 0, 0, 0),
    "TIMESTAMP": (180, 11, 0, 6, 0), "TIMESTAMP WITH TIME ZONE": (181, 13, 0, 6, 0),
    "INTERVAL YEAR TO MONTH": (182, 5, 2, 0, 0), "INTERVAL DAY TO SECOND": (183, 11, 2, 6, 0),
    "TIMESTAMP WITH LOCAL TIME ZONE": (231, 11, 0, 6, 0),
    "BOOLEAN": (252, 0, 0, 0, 0),
}
# A named type the table does not know: an object type (108).
TYPE_NAMED_OBJECT = 108


class Argument:
    def __init__(self, name, position, mode, type_name, has_default, level=0):
        self.name = name
        self.position = position
        self.level = level
        self.mode = mode
        self.has_default = has_default
        self.type_name = type_name
        code, size, precision, scale, form = TYPES.get(type_name, (TYPE_NAMED_OBJECT, 0, 0, 0, 0))
        self.code = code
        self.size = size
        self.precision = precision
        self.scale = scale
        self.form = form
        # A named type's schema and name, for object-typed arguments.
        self.object_schema, self.object_name = "", ""
        if code == TYPE_NAMED_OBJECT:
            parts = type_name.split(".")
            self.object_schema, self.object_name = (parts[0], parts[-1]) if len(parts) > 1 else ("", parts[0])
        self.element = None         # the element Argument of an index-by table

    def make_table(self, package, table):
        """Turns this argument into one of the package's index-by table type
        `table` (an IndexByTable)."""
        self.code, self.size, self.precision, self.scale, self.form = TYPE_PLSQL_TABLE, 0, 0, 0, 0
        self.object_schema, self.object_name = package, table.name
        self.element = Argument("", self.position, self.mode, table.element, False, level=self.level + 1)
        if table.length and self.element.code in (1, 96, 23):
            self.element.size = table.length


class IndexByTable:
    """TYPE name IS TABLE OF element INDEX BY BINARY_INTEGER | PLS_INTEGER in
    a package declaration; length is the element's declared length (0
    when it has none)."""

    def __init__(self, name, element, length):
        self.name = name
        self.element = element
        self.length = length


class Subprogram:
    """A procedure (result None) or function, standalone or in a package."""

    def __init__(self, name, arguments, result=None, overload=0):
        self.name = name
        self.arguments = arguments
        self.result = result        # the result's type name for a function
        self.overload = overload    # 1, 2, ... in a package with overloads; 0 otherwise

    @property
    def ptype(self):
        return PTYPE_PROCEDURE if self.result is None else PTYPE_FUNCTION


class Package:
    ptype = PTYPE_PACKAGE

    def __init__(self, name, subprograms, tables=None):
        self.name = name
        self.subprograms = subprograms
        self.tables = tables or {}      # name -> IndexByTable
        for sub in subprograms:
            sub.tables = self.tables
            sub.package = self
            for arg in sub.arguments:
                table = self.table_of(arg.type_name)
                if table is not None:
                    arg.make_table(name, table)

    def table_of(self, type_name):
        """The package's index-by table type named T or PACKAGE.T, or None."""
        parts = type_name.split(".")
        if len(parts) == 2 and parts[0] != self.name:
            return None
        return self.tables.get(parts[-1]) if len(parts) <= 2 else None


class Synonym:
    ptype = PTYPE_SYNONYM

    def __init__(self, name, target_owner, target_name, link):
        self.name = name
        self.target_owner = target_owner
        self.target_name = target_name
        self.link = link


class Catalog:
    """The described objects of one database: (owner, name) -> object;
    public synonyms under the owner PUBLIC."""

    def __init__(self):
        self.lock = threading.Lock()
        self.objects = {}


_catalogs = weakref.WeakKeyDictionary()
_catalogs_lock = threading.Lock()


def catalog_of(db):
    with _catalogs_lock:
        catalog = _catalogs.get(db)
        if catalog is None:
            catalog = _catalogs[db] = Catalog()
        return catalog


# ---- reading CREATE texts ---------------------------------------------------

def _compile_error():
    from .sqlengine_values import err
    return err(ORA_COMPILE, "success with compilation error")


class _Reader:
    """Walks the tokens of one CREATE text."""

    def __init__(self, sql):
        self.tokens = tokenize(sql)
        self.i = 0

    @property
    def tok(self):
        return self.tokens[self.i]

    def advance(self):
        tok = self.tokens[self.i]
        if tok.kind != "eof":
            self.i += 1
        return tok

    def at(self, *words):
        return self.tok.kind == "id" and self.tok.value in words

    def at_op(self, *ops):
        return self.tok.kind == "op" and self.tok.value in ops

    def accept(self, *words):
        if self.at(*words):
            return self.advance()
        return None

    def expect(self, *words):
        if not self.at(*words):
            raise _compile_error()
        return self.advance()

    def identifier(self):
        if self.tok.kind not in ("id", "qid"):
            raise _compile_error()
        return self.advance().value

    def dotted(self):
        parts = [self.identifier()]
        while self.at_op("."):
            self.advance()
            parts.append(self.identifier())
        return parts

    def skip_until(self, stop_words=(), stop_ops=()):
        """Advances to the first token at parenthesis depth 0 that is one of
        the stop words or operators (or the end)."""
        depth = 0
        while self.tok.kind != "eof":
            tok = self.tok
            if depth == 0 and ((tok.kind == "id" and tok.value in stop_words) or
                               (tok.kind == "op" and tok.value in stop_ops)):
                return
            if tok.kind == "op" and tok.value == "(":
                depth += 1
            elif tok.kind == "op" and tok.value == ")":
                depth -= 1
            self.advance()

    def type_name(self, stop_words, stop_ops):
        """A parameter type as its words joined by blanks, lengths and
        precisions left out; %TYPE anchors are not resolved here."""
        words = []
        depth = 0
        while self.tok.kind != "eof":
            tok = self.tok
            if depth == 0 and ((tok.kind == "id" and tok.value in stop_words) or
                               (tok.kind == "op" and tok.value in stop_ops)):
                break
            if tok.kind == "op" and tok.value == "(":
                depth += 1
            elif tok.kind == "op" and tok.value == ")":
                depth -= 1
            elif depth == 0 and tok.kind == "op" and tok.value == "%":
                raise _compile_error()
            elif depth == 0 and tok.kind == "op" and tok.value == "." and words:
                words[-1] += "."
                self.advance()
                words[-1] += self.identifier()
                continue
            elif depth == 0 and tok.kind in ("id", "qid"):
                words.append(tok.value)
            self.advance()
        if not words:
            raise _compile_error()
        name = " ".join(words)
        return "REF CURSOR" if name.endswith("REF CURSOR") else name

    def arguments(self):
        """An optional parenthesised parameter list."""
        out = []
        if not self.at_op("("):
            return out
        self.advance()
        while True:
            name = self.identifier()
            mode = MODE_IN
            if self.accept("IN"):
                mode = MODE_IN_OUT if self.accept("OUT") else MODE_IN
            elif self.accept("OUT"):
                mode = MODE_OUT
            self.accept("NOCOPY")
            type_name = self.type_name(("DEFAULT",), (",", ")", ":="))
            has_default = False
            if self.accept("DEFAULT") or self.at_op(":="):
                if self.at_op(":="):
                    self.advance()
                has_default = True
                self.skip_until((), (",", ")"))
            out.append(Argument(name, len(out) + 1, mode, type_name, has_default))
            if self.at_op(","):
                self.advance()
                continue
            if not self.at_op(")"):
                raise _compile_error()
            self.advance()
            return out

    def table_type(self):
        """TYPE name IS TABLE OF element INDEX BY BINARY_INTEGER or
        PLS_INTEGER, the reader after TYPE: an IndexByTable, or None for any
        other type declaration (left unread)."""
        name = self.identifier()
        if not (self.accept("IS", "AS") and self.accept("TABLE") and self.accept("OF")):
            return None
        start = self.i
        element = self.type_name(("INDEX", "NOT"), (";",))
        length = 0
        words = self.tokens[start:self.i]
        for index, tok in enumerate(words):
            if tok.kind == "num":
                length = int(tok.value)
                # A length in characters, in bytes of the character set.
                if element.startswith("N"):
                    length *= NCHAR_BYTES
                elif index + 1 < len(words) and words[index + 1].kind == "id" and words[index + 1].value == "CHAR":
                    length *= CHAR_BYTES
                break
        self.accept("NOT") and self.accept("NULL")
        if not (self.accept("INDEX") and self.accept("BY")):
            return None
        key = self.type_name((), (";",))
        return IndexByTable(name, element, length) if key in INDEX_BY_KEYS else None

    def subprogram(self, kind):
        name = self.identifier()
        arguments = self.arguments()
        result = None
        if kind == "FUNCTION":
            self.expect("RETURN")
            result = self.type_name(("IS", "AS", "DETERMINISTIC", "PIPELINED", "PARALLEL_ENABLE",
                                     "RESULT_CACHE", "AUTHID", "ACCESSIBLE"), (";",))
        return Subprogram(name, arguments, result)


def parse_create(sql):
    """(kind, name parts, object, replace, public) of a CREATE text, or None
    for code this module does not describe (package bodies, triggers,
    types, wrapped code).  A declaration it cannot read raises
    ORA-24344."""
    r = _Reader(sql)
    r.expect("CREATE")
    replace = False
    if r.accept("OR"):
        r.expect("REPLACE")
        replace = True
    r.accept("EDITIONABLE", "NONEDITIONABLE")
    public = bool(r.accept("PUBLIC"))
    what = r.expect("PROCEDURE", "FUNCTION", "PACKAGE", "SYNONYM", "TRIGGER", "TYPE").value
    if what in ("TRIGGER", "TYPE") or (what == "PACKAGE" and r.at("BODY")):
        return None
    parts = r.dotted()
    name = parts[-1]
    if r.at("WRAPPED"):
        return None
    if what == "SYNONYM":
        r.expect("FOR")
        target = r.dotted()
        link = ""
        if r.at_op("@"):
            r.advance()
            link = ".".join(r.dotted())
        owner = target[-2] if len(target) > 1 else None
        return what, parts, Synonym(name, owner, target[-1], link), replace, public
    if what in ("PROCEDURE", "FUNCTION"):
        r.i -= 1
        sub = r.subprogram(what)
        r.skip_until(("IS", "AS"))
        r.expect("IS", "AS")
        return what, parts, sub, replace, public
    r.skip_until(("IS", "AS"))
    r.expect("IS", "AS")
    subprograms = []
    tables = {}
    while not r.at("END"):
        if r.tok.kind == "eof":
            raise _compile_error()
        if r.at("PROCEDURE", "FUNCTION"):
            kind = r.advance().value
            subprograms.append(r.subprogram(kind))
        elif r.accept("TYPE"):
            table = r.table_type()
            if table is not None:
                tables[table.name] = table
        r.skip_until((), (";",))
        r.advance()
    counts = {}
    for sub in subprograms:
        counts[sub.name] = counts.get(sub.name, 0) + 1
    seen = {}
    for sub in subprograms:
        if counts[sub.name] > 1:
            seen[sub.name] = sub.overload = seen.get(sub.name, 0) + 1
    return what, parts, Package(name, subprograms, tables), replace, public


def on_code_ddl(engine, node, sql):
    """The SQL engine's hook for CREATE and DROP of stored code."""
    catalog = catalog_of(engine.db)
    owner_default = engine.current_schema or engine.user
    if node.kind == "drop_code":
        parts = node.name.parts
        owner = "PUBLIC" if getattr(node, "public", False) else (parts[0] if len(parts) > 1 else owner_default)
        with catalog.lock:
            catalog.objects.pop((owner, parts[-1]), None)
        return
    parsed = parse_create(sql)
    if parsed is None:
        return
    _, parts, obj, replace, public = parsed
    owner = "PUBLIC" if public else (parts[0] if len(parts) > 1 else owner_default)
    from .sqlengine_values import err
    with catalog.lock:
        if (owner, obj.name) in catalog.objects and not replace:
            raise err(ORA_NAME_USED, "name is already used by an existing object")
        if isinstance(obj, Synonym) and obj.target_owner is None:
            obj.target_owner = owner_default
        catalog.objects[(owner, obj.name)] = obj


# ---- the reply ---------------------------------------------------------------

# Body items of each object kind, in the client's reading order, as
# (item, field, lowest TTC version); the kinds the client reads but this
# server never sends (types, sequences) are left out, tables, views and
# columns are describe_tables.BODIES.  Items: ub1/ub2/ub4 integers; raw:N
# zero bytes; text and bytes a UB4 length and a CLR (bytes empty without a
# field); list an optional list behind a UB1 flag; when:N a UB1
# flag before the N items that follow when it is set (whenshort:N and
# whenlong:N test the header flag instead; ub2when:N a UB2 flag).
# An argument's own list (iflist: the items that follow only behind a
# present list) describes the element of an index-by table argument.
BODIES = {
    PTYPE_PLACEHOLDER: [("raw:18",), ("raw:6", None, 9)],
    PTYPE_PROCEDURE: [("whenshort:1",), ("raw:11",), ("whenlong:1",), ("text", "leading"), ("text", "name"),
                      ("ub4",), ("whenlong:5",), ("raw:5",), ("ub2",), ("ub1",), ("ub2",), ("ub4",), ("ub2",),
                      ("list", "arguments"), ("raw:20",), ("raw:12", None, 9)],
    PTYPE_FUNCTION: [("whenshort:1",), ("raw:12",), ("whenlong:1",), ("text", "leading"), ("text", "name"),
                     ("ub4",), ("whenlong:5",), ("raw:6",), ("ub2",), ("ub1",), ("ub2",), ("ub4",), ("ub2",),
                     ("list", "arguments"), ("raw:19",), ("raw:12", None, 9)],
    PTYPE_PACKAGE: [("text", "leading"), ("text", "name"), ("ub4",), ("raw:7",), ("ub2",), ("ub1",),
                    ("ub2when:2", "subprograms"), ("list", "subprograms"), ("raw:17",),
                    ("ub2when:2", "nothing"), ("list", "nothing"), ("raw:18",), ("raw:12", None, 9)],
    PTYPE_SYNONYM: [("text", "leading"), ("text", "name"), ("ub4",), ("raw:8",), ("ub1",), ("ub2",), ("ub4",),
                    ("text", "schema"), ("text", "type_name"), ("raw:7",), ("raw:6", None, 9)],
    PTYPE_ARGUMENT: [("raw:13",), ("ub1",), ("ub2", "position"), ("ub2", "level"), ("ub4", "size"), ("ub1",),
                     ("ub1", "code"), ("text", "name"), ("ub1", "precision"), ("ub2", "scale"), ("ub2",),
                     ("ub1",), ("ub1", "mode"), ("ub1",), ("ub1", "has_default"), ("ub2", "charset_id"),
                     ("ub1", "form"), ("text", "schema"), ("text", "type_name"), ("text", "extra"), ("ub1",),
                     ("bytes",), ("ub2", "overload"), ("list", "attributes"), ("iflist:2", "attributes"),
                     ("raw:12",), ("raw:6", None, 9), ("raw:3",), ("raw:6", None, 9)],
    **describe_tables.BODIES,
}


class Node:
    """One object of the reply: its kind, header flag, the values its body
    items take and its lists as (list type, [Node])."""

    def __init__(self, ptype, header=0, **values):
        self.ptype = ptype
        self.header = header
        self.values = values


def _write_text(out, text, codec):
    data = text.encode(codec, "replace")
    out.ub4(len(data))
    if data:
        out.clr(data)


def write_node(out, node, ttc, codec="utf-8"):
    """An optional object that is present: UB2 1, the object header (UB1,
    UB1 kind, an empty byte string, UB2 header word), its body."""
    out.ub2(1).ub1(0).ub1(node.ptype).ub4(0).ub2(node.header)
    skip = 0
    for item in BODIES[node.ptype]:
        op, field = item[0], (item[1] if len(item) > 1 else None)
        if skip:
            skip -= 1
            continue
        if len(item) > 2 and ttc < item[2]:
            continue
        name, _, count = op.partition(":")
        value = node.values.get(field, 0) if field else 0
        if name in ("ub1", "ub2", "ub4"):
            getattr(out, name)(value & {"ub1": 0xFF, "ub2": 0xFFFF, "ub4": 0xFFFFFFFF}[name])
        elif name == "raw":
            out.raw(bytes(int(count)))
        elif name == "text":
            _write_text(out, value or "", codec)
        elif name == "bytes":
            data = value or b""
            out.ub4(len(data))
            if data:
                out.clr(data)
        elif name == "list":
            if value:
                out.ub1(1)
                write_list(out, value[0], value[1], ttc, codec)
            else:
                out.ub1(0)
        elif name == "whenshort":
            skip = 0 if node.header else int(count)
        elif name == "whenlong":
            skip = int(count) if node.header else 0
        elif name == "iflist":
            skip = 0 if value else int(count)
        elif name == "ub2when":
            out.ub2(1 if value else 0)
            skip = 0 if value else int(count)


def write_list(out, list_type, items, ttc, codec):
    """An optional list that is present: UB2 1, UB1, UB1 11, an empty byte
    string, UB2, raw 8, UB1 list type, UB2, UB1 items flag, the items and
    a closing UB2 0."""
    out.ub2(1).ub1(0).ub1(LIST_KIND).ub4(0).ub2(0).raw(bytes(8)).ub1(list_type).ub2(0)
    out.ub1(1 if items else 0)
    if items:
        for item in items:
            write_node(out, item, ttc, codec)
        out.ub2(0)


def _argument_node(arg, overload=0):
    # An index-by table's element: a placeholder, then the element, so that
    # the element is entry 1 of the list, as procedure arguments are.
    attributes = None
    if arg.element is not None:
        attributes = (LTYPE_ARG_PROC, [Node(PTYPE_PLACEHOLDER), _argument_node(arg.element, overload)])
    return Node(PTYPE_ARGUMENT, attributes=attributes, position=arg.position, level=arg.level, size=arg.size, code=arg.code,
                name=arg.name, precision=arg.precision, scale=arg.scale, mode=arg.mode,
                has_default=int(arg.has_default),
                charset_id=CHARSET_IDS.get(arg.form, 0), form=arg.form,
                schema=arg.object_schema, type_name=arg.object_name, overload=overload)


def subprogram_node(sub, owner, in_package):
    """A procedure's list starts with a placeholder, a function's with its
    result (position 0); a procedure without parameters has one argument
    of type 0, as the server's own describe gives it.  In a package the
    short header is used."""
    if sub.result is None:
        items = [Node(PTYPE_PLACEHOLDER)]
        args = sub.arguments or [_NoArgument()]
        list_type = LTYPE_ARG_PROC
    else:
        result = Argument("", 0, MODE_OUT, sub.result, False)
        table = getattr(sub, "package", None) and sub.package.table_of(sub.result)
        if table:
            result.make_table(sub.package.name, table)
        items = [_argument_node(result, sub.overload)]
        args = sub.arguments
        list_type = LTYPE_ARG_FUNC
    items += [_argument_node(arg, sub.overload) for arg in args]
    return Node(sub.ptype, 1 if in_package else 0, leading=owner, name=sub.name,
                arguments=(list_type, items))


class _NoArgument(Argument):
    def __init__(self):
        super().__init__("", 1, MODE_IN, "", False)
        self.code = self.size = 0


def object_node(obj, owner):
    if isinstance(obj, describe_tables.Relation):
        return describe_tables.relation_node(obj, owner, Node, PTYPE_PLACEHOLDER)
    if isinstance(obj, Subprogram):
        return subprogram_node(obj, owner, False)
    if isinstance(obj, Package):
        items = [subprogram_node(sub, owner, True) for sub in obj.subprograms]
        return Node(PTYPE_PACKAGE, leading=owner, name=obj.name,
                    subprograms=(LTYPE_SUBPRG, items) if items else None)
    return Node(PTYPE_SYNONYM, leading=owner, name=obj.name, schema=obj.target_owner,
                type_name=obj.target_name)


# ---- names and the call ------------------------------------------------------

def split_name(text):
    """Dotted parts of name[@link], quotes honoured: quoted parts keep their
    case, others are upper-cased.  (parts, link) or None when malformed."""
    parts, link, current, quoted, in_link = [], "", "", False, False
    raw_parts = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '"':
            end = text.find('"', i + 1)
            if end < 0:
                return None
            current += text[i:end + 1]
            i = end + 1
            continue
        if c in ".@" and not in_link:
            raw_parts.append(current)
            current = ""
            in_link = c == "@"
            if in_link:
                link = text[i + 1:]
                break
        else:
            current += c
        i += 1
    if not in_link:
        raw_parts.append(current)
    for part in raw_parts:
        part = part.strip()
        if not part:
            return None
        quoted = part.startswith('"') and part.endswith('"') and len(part) > 1
        parts.append(part[1:-1] if quoted else part.upper())
    return parts, link


def find_object(catalog, text, schema, relation=lambda owner, name: None):
    """(owner, object) for the name, or None.  name: the current schema's
    object, else a public synonym; schema.name: that schema's object.  A
    schema's object is its stored code or synonym, else what
    relation(owner, name) gives (a table or view; called without the
    catalog's lock, as it takes the engine's)."""
    split = split_name(text)
    if split is None:
        return None
    parts, link = split
    if link or len(parts) > 2:
        return None
    candidates = [(parts[0], parts[1])] if len(parts) == 2 else [(schema, parts[0]), ("PUBLIC", parts[0])]
    for owner, name in candidates:
        with catalog.lock:
            obj = catalog.objects.get((owner, name))
        if obj is None and owner != "PUBLIC":
            obj = relation(owner, name)
        if obj is not None:
            return owner, obj
    return None


def handle_describe(session, code):
    reader = session.reader
    has_name = reader.ub1()
    length = reader.ub4()
    kind = reader.ub1()
    reader.ub4()
    reader.ub4()
    reader.ub4()
    data = reader.clr(limit=MAX_NAME) if has_name else b""
    if session.user is None:
        session.log("call", kind="describe", code=code, known=True, logged_on=False)
        errors.send_error(session, logon.ORA_NOT_LOGGED_ON, logon.TEXTS[logon.ORA_NOT_LOGGED_ON])
        return
    state = execute.sql_state(session)
    text = dbcharset.stored_text(data[:length].decode(session.codec, "replace"), session.scenario.charset)
    engine = state.engine
    try:
        found = find_object(catalog_of(engine.db), text, engine.current_schema or engine.user,
                            lambda owner, name: describe_tables.find_relation(engine, owner, name))
    except Exception as exc:     # noqa: BLE001 - the engine's OraError
        if not hasattr(exc, "code"):
            raise
        message = exc.message.rstrip("\n") + "\n"
        return execute.send_call_error(session, state, execute.CallError(exc.code, message))
    if found is not None and kind not in (KIND_ANY, found[1].ptype) and found[1].ptype != PTYPE_SYNONYM:
        found = None
    session.log("call", kind="describe", code=code, name=text, object_kind=kind, found=found is not None)
    if found is None:
        return execute.send_call_error(session, state, execute.CallError(
            ORA_NOT_FOUND, "ORA-04043: object %s does not exist\n" % text))
    ttc = session.scenario.ttc
    out = TtcWriter().ub1(rp.MSG_PARAMETERS).ub2(1)
    write_node(out, object_node(found[1], found[0]), ttc, session.codec)
    rp.write_status(out, session, state.dialect, rp.Status())
    session.send(out)


FUNCTIONS = {FUNC_DESCRIBE: handle_describe}

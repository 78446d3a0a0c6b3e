"""Tables and views for the describe call (describe.py, TTC function 119).

A name the stored-code catalog does not hold may be a table or view of the
SQL engine's catalog (CREATE TABLE, CREATE VIEW) owned by the schema the
name resolves to.  It is described as a table (kind 1) or view (kind 2)
whose column list (list type 1) starts with a placeholder, as argument
lists do, so that the first column is entry 1 of the list; then one column
(kind 9) per column in table order, carrying what a query of all the
columns describes: the type code, the data size (4000 for LOBs), precision,
scale (a datetime's fractional-second precision), nullability, the
character set id and form of text columns, and a named type's schema, name
and OID.
"""

from . import execute_reply as rp
from . import typecodec as tc
from .sqlengine_compile import quote

PTYPE_TABLE = 1
PTYPE_VIEW = 2
PTYPE_COLUMN = 9
LTYPE_COLUMN = 1

# Body items of the three kinds, in the client's reading order (the form of
# describe.BODIES).  The UB1 after a column's scale carries its nullability
# (1 nullable), the place of the null flag in the call interface's
# documented order of column attributes; no client here reads it.
BODIES = {
    PTYPE_TABLE: [("text", "leading"), ("text", "name"), ("ub4",), ("raw:3",), ("ub1",), ("ub2",), ("ub4",),
                  ("bytes",), ("ub2",), ("list", "columns"), ("raw:11",), ("raw:6", None, 9), ("ub2",),
                  ("ub2",), ("ub4",), ("raw:4",), ("ub2",), ("text", "schema"), ("text", "type_name"),
                  ("ub1",), ("text", "extra"), ("bytes",), ("bytes",), ("bytes",), ("ub1",), ("ub2",),
                  ("raw:5",), ("raw:4", None, 8), ("raw:9", None, 9), ("ub1", None, 11)],
    PTYPE_VIEW: [("text", "leading"), ("text", "name"), ("ub4",), ("raw:4",), ("ub1",), ("ub2",), ("ub4",),
                 ("ub1",), ("ub2",), ("list", "columns"), ("raw:11",), ("raw:6", None, 9), ("ub2",),
                 ("raw:13",), ("raw:4", None, 8), ("raw:6", None, 9), ("ub1", None, 11)],
    PTYPE_COLUMN: [("raw:12",), ("ub1",), ("ub2",), ("ub4", "size"), ("ub1",), ("ub1", "code"),
                   ("text", "name"), ("ub1", "precision"), ("ub2", "scale"), ("ub1", "nullable"),
                   ("text", "schema"), ("text", "type_name"), ("bytes", "toid"), ("ub2", "charset_id"),
                   ("ub1", "form"), ("text", "type_name"), ("bytes",), ("bytes",), ("bytes",), ("ub2",),
                   ("raw:4", None, 8), ("raw:7", None, 9), ("ub1", None, 11)],
}


class Relation:
    """A described table or view: its kind, name and the engine's
    describe columns (sqlengine.Column)."""

    def __init__(self, ptype, name, columns):
        self.ptype = ptype
        self.name = name
        self.columns = columns


def find_relation(engine, owner, name):
    """The table or view `name` of schema `owner`, or None.  An engine
    error while its columns are described passes on."""
    with engine.db.lock:
        table = engine.db.tables.get(name)
    if table is None or table.owner != owner:
        return None
    ptype = PTYPE_TABLE if getattr(table, "view_text", None) is None else PTYPE_VIEW
    statement = engine.describe("SELECT * FROM %s" % quote(name))
    return Relation(ptype, name, statement.columns)


def _column_values(column):
    code = column.ora_type
    text = code in rp.TEXT_TYPES or code == rp.CHARACTER_LOB
    if code == tc.T_NUMBER:
        scale = column.scale
    elif code in rp.SCALED_TYPES:
        scale = column.fs_precision
    else:
        scale = 0
    form = (column.charset_form or tc.FORM_IMPLICIT) if text else 0
    return dict(
        size=rp.LOB_DESCRIBE_SIZE if code in rp.LOB_COLUMN_TYPES else column.size, code=code,
        name=column.name, precision=column.precision, scale=scale, nullable=int(column.nullable),
        schema=getattr(column, "type_schema", ""), type_name=getattr(column, "type_name", ""),
        toid=getattr(column, "toid", b""),
        charset_id=(rp.CHARSET_UTF16 if form == tc.FORM_NCHAR else rp.CHARSET_UTF8) if text else 0, form=form)


def relation_node(relation, owner, node_class, placeholder_ptype):
    """The reply tree of a Relation, as describe.Node objects."""
    items = [node_class(placeholder_ptype)]
    items += [node_class(PTYPE_COLUMN, **_column_values(column)) for column in relation.columns]
    return node_class(relation.ptype, leading=owner, name=relation.name, columns=(LTYPE_COLUMN, items))

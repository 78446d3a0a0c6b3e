"""The data dictionary views of the SQL engine: ALL_ views as SQLite tables
rewritten from the catalog after every DDL, and their USER_ forms (the same
rows of the session's own user, without the OWNER column).

Objects the engine's catalog does not hold (stored code, synonyms, views,
database links) reach the views through ROW_HOOKS: functions (db, out)
that append their rows to `out` (view name -> list of rows).  ALL_USERS
lists SYS, SYSTEM and every user who owns an object or is named by a
database link (the server's users file is not the engine's to read)."""

import datetime

from .sqlengine_values import (
    T_BFILE, T_BLOB, T_CLOB,
    NUMBER, T_CHAR, T_DATE, T_IDS, T_IYM, T_LONG, T_LONG_RAW, T_NUMBER, T_RAW, T_ROWID, T_TS,
    T_TSLTZ, T_TSTZ, T_UROWID, T_VARCHAR, T_BFLOAT, T_BDOUBLE, DATE, t_text)

NAME = t_text(T_VARCHAR, 128)
FLAG = t_text(T_VARCHAR, 1)


def text(size):
    return t_text(T_VARCHAR, size)


VIEWS = {
    "ALL_OBJECTS": [("OWNER", NAME), ("OBJECT_NAME", NAME), ("SUBOBJECT_NAME", NAME),
                    ("OBJECT_ID", NUMBER), ("DATA_OBJECT_ID", NUMBER), ("OBJECT_TYPE", text(23)),
                    ("CREATED", DATE), ("LAST_DDL_TIME", DATE), ("STATUS", text(7)),
                    ("TEMPORARY", FLAG)],
    "ALL_TABLES": [("OWNER", NAME), ("TABLE_NAME", NAME), ("TABLESPACE_NAME", text(30)),
                   ("STATUS", text(8)), ("NUM_ROWS", NUMBER), ("TEMPORARY", FLAG)],
    "ALL_TAB_COLUMNS": [("OWNER", NAME), ("TABLE_NAME", NAME), ("COLUMN_NAME", NAME),
                        ("DATA_TYPE", text(128)), ("DATA_TYPE_MOD", text(3)),
                        ("DATA_TYPE_OWNER", NAME), ("DATA_LENGTH", NUMBER),
                        ("DATA_PRECISION", NUMBER), ("DATA_SCALE", NUMBER), ("NULLABLE", FLAG),
                        ("COLUMN_ID", NUMBER), ("DATA_DEFAULT", t_text(T_LONG, 0)),
                        ("CHAR_LENGTH", NUMBER), ("CHAR_USED", FLAG)],
    "ALL_CONSTRAINTS": [("OWNER", NAME), ("CONSTRAINT_NAME", NAME), ("CONSTRAINT_TYPE", FLAG),
                        ("TABLE_NAME", NAME), ("SEARCH_CONDITION", t_text(T_LONG, 0)),
                        ("STATUS", text(8)), ("INDEX_OWNER", NAME), ("INDEX_NAME", NAME),
                        ("R_OWNER", NAME), ("R_CONSTRAINT_NAME", NAME)],
    "ALL_CONS_COLUMNS": [("OWNER", NAME), ("CONSTRAINT_NAME", NAME), ("TABLE_NAME", NAME),
                         ("COLUMN_NAME", text(4000)), ("POSITION", NUMBER)],
    "ALL_INDEXES": [("OWNER", NAME), ("INDEX_NAME", NAME), ("INDEX_TYPE", text(27)),
                    ("TABLE_OWNER", NAME), ("TABLE_NAME", NAME), ("UNIQUENESS", text(9)),
                    ("STATUS", text(8))],
    "ALL_IND_COLUMNS": [("INDEX_OWNER", NAME), ("INDEX_NAME", NAME), ("TABLE_OWNER", NAME),
                        ("TABLE_NAME", NAME), ("COLUMN_NAME", text(4000)),
                        ("COLUMN_POSITION", NUMBER), ("COLUMN_LENGTH", NUMBER), ("DESCEND", text(4))],
    "ALL_SEQUENCES": [("SEQUENCE_OWNER", NAME), ("SEQUENCE_NAME", NAME), ("INCREMENT_BY", NUMBER),
                      ("LAST_NUMBER", NUMBER)],
    "ALL_SYNONYMS": [("OWNER", NAME), ("SYNONYM_NAME", NAME), ("TABLE_OWNER", NAME),
                     ("TABLE_NAME", NAME), ("DB_LINK", text(128))],
    "ALL_DB_LINKS": [("OWNER", NAME), ("DB_LINK", text(128)), ("USERNAME", NAME), ("HOST", text(2000)),
                     ("CREATED", DATE)],
    "ALL_USERS": [("USERNAME", NAME), ("USER_ID", NUMBER), ("CREATED", DATE)],
    "ALL_VIEWS": [("OWNER", NAME), ("VIEW_NAME", NAME), ("TEXT_LENGTH", NUMBER), ("TEXT", t_text(T_LONG, 0))],
    "ALL_ARGUMENTS": [("OWNER", NAME), ("OBJECT_NAME", NAME), ("PACKAGE_NAME", NAME), ("OBJECT_ID", NUMBER),
                      ("OVERLOAD", text(40)), ("SUBPROGRAM_ID", NUMBER), ("ARGUMENT_NAME", NAME),
                      ("POSITION", NUMBER), ("SEQUENCE", NUMBER), ("DATA_LEVEL", NUMBER),
                      ("DATA_TYPE", text(30)), ("DEFAULTED", FLAG), ("IN_OUT", text(9)),
                      ("DATA_LENGTH", NUMBER), ("DATA_PRECISION", NUMBER), ("DATA_SCALE", NUMBER),
                      ("TYPE_OWNER", NAME), ("TYPE_NAME", NAME), ("TYPE_SUBNAME", NAME),
                      ("TYPE_LINK", NAME)],
}

# The creation date of what has none of its own (users, sequences).
CREATED = datetime.datetime.now().replace(microsecond=0)

# The users every database has.
BUILT_IN_USERS = ("SYS", "SYSTEM")

# USER_ view -> (its ALL_ view, the ALL_ view's owner column, which the
# USER_ view does not have)
USER_VIEWS = {"USER_" + name[4:]: (name, columns[0][0]) for name, columns in VIEWS.items()
              if name not in ("ALL_SYNONYMS", "ALL_DB_LINKS", "ALL_USERS")}


def data_type_text(typ):
    code = typ.code
    if code in (T_VARCHAR, T_CHAR):
        base = "VARCHAR2" if code == T_VARCHAR else "CHAR"
        return "N" + base if typ.form == 2 else base
    if code == T_NUMBER:
        return "FLOAT" if typ.scale == -127 and typ.precision else "NUMBER"
    if code == T_TS:
        return "TIMESTAMP(%d)" % typ.fs_precision
    if code == T_TSTZ:
        return "TIMESTAMP(%d) WITH TIME ZONE" % typ.fs_precision
    if code == T_TSLTZ:
        return "TIMESTAMP(%d) WITH LOCAL TIME ZONE" % typ.fs_precision
    if code == T_IYM:
        return "INTERVAL YEAR(%d) TO MONTH" % typ.precision
    if code == T_IDS:
        return "INTERVAL DAY(%d) TO SECOND(%d)" % (typ.precision, typ.fs_precision)
    if code == T_CLOB:
        return "NCLOB" if typ.form == 2 else "CLOB"
    return {T_LONG: "LONG", T_LONG_RAW: "LONG RAW", T_RAW: "RAW", T_DATE: "DATE", T_BLOB: "BLOB", T_BFILE: "BFILE",
            T_BFLOAT: "BINARY_FLOAT", T_BDOUBLE: "BINARY_DOUBLE", T_ROWID: "ROWID",
            T_UROWID: "UROWID"}[code]


def precision_and_scale(typ):
    if typ.code == T_NUMBER:
        if typ.scale == -127:
            return (typ.precision or None), None
        return (typ.precision or None), typ.scale
    if typ.code in (T_TS, T_TSTZ, T_TSLTZ):
        return None, typ.fs_precision
    if typ.code == T_IYM:
        return typ.precision, 0
    if typ.code == T_IDS:
        return typ.precision, typ.fs_precision
    return None, None


# Called with (db, rows by view name) to add the rows of views other
# modules own (objects.py: the type views).
ROW_HOOKS = []


def rows(db):
    """Every view's rows from the catalog (tables, indexes, sequences)."""
    out = {name: [] for name in VIEWS}
    for hook in ROW_HOOKS:
        hook(db, out)
    for table in db.tables.values():
        if table.owner == "SYS":
            continue
        owner = table.owner
        # A view (CREATE VIEW) is a catalog entry with its text.
        view_text = getattr(table, "view_text", None)
        out["ALL_OBJECTS"].append((owner, table.name, None, table.object_number, table.object_number,
                                   "TABLE" if view_text is None else "VIEW", table.created, table.created,
                                   "VALID", "N"))
        if view_text is None:
            out["ALL_TABLES"].append((owner, table.name, "USERS", "VALID", None, "N"))
        else:
            out["ALL_VIEWS"].append((owner, table.name, len(view_text), view_text))
        for position, column in enumerate(table.columns, 1):
            typ = column.type
            precision, scale = precision_and_scale(typ)
            is_text = typ.cls == "S" and typ.code != T_LONG
            out["ALL_TAB_COLUMNS"].append((
                owner, table.name, column.name, data_type_text(typ), None, None, typ.size, precision,
                scale, "Y" if column.nullable else "N", position, column.default_text,
                typ.char_size if is_text else 0, (typ.semantics if is_text else None)))
        for constraint in table.constraints:
            index = constraint["name"] if constraint["type"] in "PU" else None
            out["ALL_CONSTRAINTS"].append((owner, constraint["name"], constraint["type"], table.name,
                                           constraint.get("condition"), "ENABLED",
                                           owner if index else None, index, None, None))
            for position, column in enumerate(constraint["columns"], 1):
                out["ALL_CONS_COLUMNS"].append((owner, constraint["name"], table.name, column,
                                                position if constraint["type"] in "PU" else None))
        for index in table.indexes:
            out["ALL_OBJECTS"].append((owner, index["name"], None, index["object_number"],
                                       index["object_number"], "INDEX", table.created, table.created,
                                       "VALID", "N"))
            out["ALL_INDEXES"].append((owner, index["name"], "NORMAL", owner, table.name,
                                       "UNIQUE" if index["unique"] else "NONUNIQUE", "VALID"))
            for position, name in enumerate(index["columns"], 1):
                size = table.column(name).type.size
                out["ALL_IND_COLUMNS"].append((owner, index["name"], owner, table.name, name, position,
                                               size, "ASC"))
    for name, (next_value, increment, owner) in db.sequence_rows():
        out["ALL_SEQUENCES"].append((owner, name, increment, next_value))
        out["ALL_OBJECTS"].append((owner, name, None, None, None, "SEQUENCE", CREATED, CREATED, "VALID", "N"))
    users = set(BUILT_IN_USERS)
    users.update(row[0] for row in out["ALL_OBJECTS"] if row[0] != "PUBLIC")
    users.update(row[2] for row in out["ALL_DB_LINKS"] if row[2] and row[2] != "CURRENT_USER")
    for user_id, name in enumerate(sorted(users)):
        out["ALL_USERS"].append((name, user_id, CREATED))
    return out

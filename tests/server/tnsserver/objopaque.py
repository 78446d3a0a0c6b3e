"""SYS.ANYDATA and XMLType in the object module's SQL (objects.py): the
ANYDATA conversion, access and type-name functions and the XMLType methods
GetClobVal and GetStringVal, and the blocks that turn an XMLType into
text or a CLOB and back.

  An ANYDATA value is Obj(SYS.ANYDATA, [contents, vtype of the contents]);
  its image is objimage.py's.
"""

import re

from . import objects
from . import objimage as oi
from . import typecodec as tc
from .objimage import Obj, Ref


def _ora(code, text, offset=0):
    from .sqlengine_values import OraError
    return OraError(code, text, offset)


# ANYDATA -------------------------------------------------------------------------------

def _anydata_scalars():
    """Name part of ConvertX / AccessX -> (the type the contents get, the
    contents' type codes AccessX returns)."""
    from .sqlengine_values import BDOUBLE, BFLOAT, DATE, NUMBER, t_interval_ds, \
        t_interval_ym, t_simple, t_text, t_timestamp
    return {
        "NUMBER": (NUMBER, (2,)),
        "VARCHAR2": (t_text(tc.T_VARCHAR, 32767), (9, 1)),
        "VARCHAR": (t_text(tc.T_VARCHAR, 32767), (9, 1)),
        "CHAR": (t_text(tc.T_CHAR, 32767), (96,)),
        "NVARCHAR2": (t_text(tc.T_VARCHAR, 16383, form=2), (287,)),
        "NCHAR": (t_text(tc.T_CHAR, 16383, form=2), (286,)),
        "DATE": (DATE, (12,)),
        "TIMESTAMP": (t_timestamp(tc.T_TS, 9), (187,)),
        "TIMESTAMPTZ": (t_timestamp(tc.T_TSTZ, 9), (188,)),
        "TIMESTAMPLTZ": (t_timestamp(tc.T_TSLTZ, 9), (232,)),
        "INTERVALYM": (t_interval_ym(9), (189,)),
        "INTERVALDS": (t_interval_ds(9, 9), (190,)),
        "RAW": (t_simple(tc.T_RAW, 32767), (95,)),
        "BFLOAT": (BFLOAT, (100,)),
        "BDOUBLE": (BDOUBLE, (101,)),
    }


ANYDATA_SCALARS = ("NUMBER", "VARCHAR2", "VARCHAR", "CHAR", "NVARCHAR2", "NCHAR", "DATE",
                   "TIMESTAMP", "TIMESTAMPTZ", "TIMESTAMPLTZ", "INTERVALYM", "INTERVALDS", "RAW",
                   "BFLOAT", "BDOUBLE")
ANYDATA_CONVERSIONS = {"CONVERT" + n for n in ANYDATA_SCALARS} | {
    "CONVERTOBJECT", "CONVERTCOLLECTION", "CONVERTREF"}
ANYDATA_METHODS = {"ACCESS" + n for n in ANYDATA_SCALARS} | {"GETTYPENAME"}
# GetTypeName of scalar contents (Oracle's documented names of the built-in
# types as ANYDATA reports them); a REF's name is this server's choice.
ANYDATA_TYPE_NAMES = {2: "SYS.NUMBER", 9: "SYS.VARCHAR2", 1: "SYS.VARCHAR2", 96: "SYS.CHAR",
                      287: "SYS.NVARCHAR2", 286: "SYS.NCHAR", 12: "SYS.DATE",
                      187: "SYS.TIMESTAMP", 188: "SYS.TIMESTAMP_WITH_TIMEZONE",
                      232: "SYS.TIMESTAMP_WITH_LTZ", 189: "SYS.INTERVAL_YEAR_MONTH",
                      190: "SYS.INTERVAL_DAY_SECOND", 95: "SYS.RAW", 100: "SYS.BINARY_FLOAT",
                      101: "SYS.BINARY_DOUBLE", 110: "SYS.REF"}


def anydata_type(cat):
    return cat.types[("SYS", "ANYDATA")]


def _is_anydata(value):
    return isinstance(value, Obj) and value.type.anydata


def anydata_call(expr, ctx, row):
    name = expr.name
    args = [objects.evaluate(a, ctx, row) for a in expr.args]
    if len(args) != 1:
        raise _ora(909, "invalid number of arguments", expr.pos)
    value = args[0]
    if name in ANYDATA_CONVERSIONS:
        what = name[len("CONVERT"):]
        if what in ("OBJECT", "COLLECTION", "REF"):
            if value is None:
                return None
            wanted = {"OBJECT": lambda v: isinstance(v, Obj) and not v.type.is_collection
                      and not v.type.opaque,
                      "COLLECTION": lambda v: isinstance(v, Obj) and v.type.is_collection,
                      "REF": lambda v: isinstance(v, Ref)}[what]
            if not wanted(value):
                raise _ora(22626, "Type Mismatch while constructing or accessing OCIAnyData",
                           expr.pos)
            return Obj(anydata_type(ctx.cat), [value, objects.vtype_of_value(value)])
        target = _anydata_scalars()[what][0]
        if target.code == tc.T_CHAR and isinstance(value, str):
            # CHAR contents keep their own length.
            from .sqlengine_values import t_text
            target = t_text(tc.T_CHAR, max(1, len(value)), "C", form=target.form)
        vtype = ("S", target)
        contents = objects.coerce(value, vtype, expr.pos, ctx.session)
        return Obj(anydata_type(ctx.cat), [contents, vtype])
    if value is None:
        return None
    if not _is_anydata(value):
        raise _ora(932, "inconsistent datatypes: expected SYS.ANYDATA got %s"
                   % objects.type_text(value), expr.pos)
    contents, vtype = value.items
    code = oi.typecode(vtype)
    if name == "GETTYPENAME":
        if vtype[0] == "O":
            return "%s.%s" % (vtype[1].owner, vtype[1].name)
        return ANYDATA_TYPE_NAMES[code]
    # AccessX of contents of another type is NULL.
    return contents if code in _anydata_scalars()[name[len("ACCESS"):]][1] else None


def anydata_vtype(expr, ctx):
    name = expr.name
    if name in ANYDATA_CONVERSIONS:
        return ("O", anydata_type(ctx.cat))
    if name == "GETTYPENAME":
        from .sqlengine_values import t_text
        return ("S", t_text(tc.T_VARCHAR, 257))
    return ("S", _anydata_scalars()[name[len("ACCESS"):]][0])


# XMLType methods -----------------------------------------------------------------------

XML_METHODS = {"GETCLOBVAL", "GETSTRINGVAL"}
# GetStringVal's VARCHAR2 in SQL.
XML_STRING_MAX = 4000


def xml_method(toks, cat, session, pos, name, base):
    if objects.arguments(toks, cat, session):
        raise _ora(909, "invalid number of arguments", pos)
    return objects.Expr("xml", pos, name=name, base=base)


def xml_call(expr, value):
    """GetClobVal (the text, which a CLOB column or out bind hands out as a
    locator) or GetStringVal of an XMLType value."""
    if value is None:
        return None
    if not isinstance(value, Obj) or not value.type.opaque or value.type.anydata:
        raise _ora(932, "inconsistent datatypes: expected SYS.XMLTYPE got %s"
                   % objects.type_text(value), expr.pos)
    text = value.items[0]
    if expr.name == "GETSTRINGVAL" and len(text.encode("utf-8")) > XML_STRING_MAX:
        raise _ora(19011, "Character string buffer too small", expr.pos)
    return text


# The XMLType conversion blocks ---------------------------------------------------------

XML_BLOCKS = [
    (re.compile(r"^\s*DECLARE\s+XML\s+SYS\.XMLTYPE\s*:=\s*:(\w+)\s*;\s*BEGIN\s*:(\w+)\s*:=\s*XML\s*\."
                r"\s*(GetClobVal|GetStringVal)\s*(\(\s*\))?\s*;\s*END\s*;?\s*$", re.I), "to_text"),
    (re.compile(r"^\s*DECLARE\s+VAL\s+(VARCHAR2\s*\(\s*\d+\s*\)|CLOB)\s*:=\s*:(\w+)\s*;\s*BEGIN\s*"
                r":(\w+)\s*:=\s*(SYS\s*\.\s*)?XMLTYPE\s*\(\s*(TO_CLOB\s*\(\s*VAL\s*\)|VAL)\s*\)\s*;"
                r"\s*END\s*;?\s*$", re.I),
     "from_text"),
]


def xml_block(session, sql, statement, binds):
    """The blocks that turn an XMLType into text or a CLOB and back:
    DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.GetClobVal; END; (or
    GetStringVal) and DECLARE VAL VARCHAR2(n) | CLOB := :1; BEGIN :2 :=
    XMLTYPE(VAL); END;"""
    from . import sqlengine
    result = sqlengine.Result(statement)
    cat = objects.catalog(session.db)
    for pattern, kind in XML_BLOCKS:
        match = pattern.match(sql)
        if match is None:
            continue
        if kind == "to_text":
            source, target = match.group(1).upper(), match.group(2).upper()
            value = binds.get(source)
            if value is not None and not (isinstance(value, Obj) and value.type.opaque):
                raise _ora(932, "inconsistent datatypes: expected SYS.XMLTYPE got %s"
                           % objects.type_text(value))
            result.out_binds[target] = None if value is None else value.items[0]
        else:
            source, target = match.group(2).upper(), match.group(3).upper()
            value = binds.get(source)
            # A CLOB bind arrives as its text.
            value = None if value is None else str(value)
            result.out_binds[target] = objects.construct(cat.types[("SYS", "XMLTYPE")],
                                                 [value if value != "" else None])
        return result
    return None

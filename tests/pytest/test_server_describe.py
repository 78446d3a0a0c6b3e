"""The test server's describe module, used directly: the declarations it
reads from CREATE texts, the catalog the SQL engine's DDL keeps, name
resolution, and the reply bytes of a small function and a small table
written out by hand from the documented reply layout."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import describe as d   # noqa: E402
from tnsserver import describe_tables as dt   # noqa: E402
from tnsserver import session as _session   # noqa: E402,F401  (registers the hook)
from tnsserver.sqlengine import Database, OraError   # noqa: E402
from tnsserver.ttc import TtcWriter   # noqa: E402

# Oracle's published type codes of procedure arguments, and the parameter
# modes of the call interface.
VARCHAR2, NUMBER, PLS_INTEGER, DATE, CHAR, BFLOAT, REFCURSOR, CLOB, TS_TZ, BOOLEAN, OBJECT = (
    1, 2, 3, 12, 96, 100, 102, 112, 181, 252, 108)
IN, OUT, IN_OUT = 0, 1, 2


def rows(sub):
    return [(a.name, a.position, a.mode, a.code, a.has_default) for a in sub.arguments]


@pytest.mark.parametrize("sql, kind, parts, expected", [
    ("create procedure p is begin null; end;", "PROCEDURE", ["P"], []),
    ("CREATE OR REPLACE PROCEDURE scott.p(a IN NUMBER, b OUT VARCHAR2, c IN OUT NOCOPY DATE) AS BEGIN NULL; END;",
     "PROCEDURE", ["SCOTT", "P"], [("A", 1, IN, NUMBER, False), ("B", 2, OUT, VARCHAR2, False),
                                   ("C", 3, IN_OUT, DATE, False)]),
    ("create procedure \"MixedCase\"(\"x\" pls_integer default 3, y char := 'a,b)', z boolean) is begin null; end;",
     "PROCEDURE", ["MixedCase"], [("x", 1, IN, PLS_INTEGER, True), ("Y", 2, IN, CHAR, True),
                                  ("Z", 3, IN, BOOLEAN, False)]),
    ("create procedure p(a timestamp(3) with time zone, b sys_refcursor, c clob, d scott.my_type) "
     "authid current_user is begin null; end;",
     "PROCEDURE", ["P"], [("A", 1, IN, TS_TZ, False), ("B", 2, IN, REFCURSOR, False),
                          ("C", 3, IN, CLOB, False), ("D", 4, IN, OBJECT, False)]),
])
def test_procedure_declarations(sql, kind, parts, expected):
    what, got_parts, sub, replace, public = d.parse_create(sql)
    assert (what, got_parts, sub.result) == (kind, parts, None)
    assert rows(sub) == expected


def test_function_and_package_declarations():
    _, _, f, _, _ = d.parse_create(
        "create or replace function f(x binary_float := 1) return number deterministic is begin return 1; end;")
    assert (f.name, f.result, rows(f)) == ("F", "NUMBER", [("X", 1, IN, BFLOAT, True)])
    _, _, pkg, _, _ = d.parse_create(
        "create package pk as\n"
        "  type rec is record (a number, b varchar2(10));\n"
        "  c constant number := 3;\n"
        "  procedure p(a number);\n"
        "  procedure p(a number, b varchar2);\n"
        "  function rc return sys_refcursor;\n"
        "  cursor cur is select 1 from dual;\n"
        "end pk;")
    assert [(s.name, s.overload, s.result, len(s.arguments)) for s in pkg.subprograms] == [
        ("P", 1, None, 1), ("P", 2, None, 2), ("RC", 0, "SYS_REFCURSOR", 0)]
    assert d.parse_create("create package body pk as end;") is None
    assert d.parse_create("create or replace trigger t before insert on x begin null; end;") is None
    assert d.parse_create("create procedure p wrapped\na000000\nabcd\n") is None


@pytest.mark.parametrize("sql", [
    "create procedure p(a t.c%type) is begin null; end;",
    "create procedure p(a number is begin null; end;",
    "create function f(a number) is begin null; end;",
    "create package pk as procedure p(a number);",
])
def test_unreadable_declarations_are_compilation_errors(sql):
    with pytest.raises(OraError) as info:
        d.parse_create(sql)
    assert info.value.code == 24344


@pytest.fixture
def engine():
    db = Database(lock_timeout=0.3)
    s = db.session()
    yield s
    s.close()
    db.close()


def test_ddl_keeps_replaces_and_forgets(engine):
    catalog = d.catalog_of(engine.db)
    engine.execute("create procedure p(a number) is begin null; end;")
    assert rows(catalog.objects[("SCOTT", "P")]) == [("A", 1, IN, NUMBER, False)]
    with pytest.raises(OraError) as info:
        engine.execute("create procedure p(b date) is begin null; end;")
    assert info.value.code == 955
    engine.execute("create or replace procedure p(b date) is begin null; end;")
    assert rows(catalog.objects[("SCOTT", "P")]) == [("B", 1, IN, DATE, False)]
    engine.execute("create public synonym ps for p")
    engine.execute("create synonym s2 for other.q@far")
    syn = catalog.objects[("PUBLIC", "PS")]
    assert (syn.target_owner, syn.target_name) == ("SCOTT", "P")
    far = catalog.objects[("SCOTT", "S2")]
    assert (far.target_owner, far.target_name, far.link) == ("OTHER", "Q", "FAR")
    assert d.find_object(catalog, "ps", "SCOTT") == ("PUBLIC", syn)
    assert d.find_object(catalog, "scott.p", "OTHER")[0] == "SCOTT"
    assert d.find_object(catalog, "p", "OTHER") is None
    assert d.find_object(catalog, "p@far", "SCOTT") is None
    assert d.find_object(catalog, "a.b.c", "SCOTT") is None
    engine.execute("drop public synonym ps")
    engine.execute("drop procedure p")
    engine.execute("drop procedure never_made")
    assert ("PUBLIC", "PS") not in catalog.objects and ("SCOTT", "P") not in catalog.objects


@pytest.mark.parametrize("sql, code", [
    ("create synonym s for t", 19), ("create or replace public synonym s for t", 110),
    ("drop synonym s", 20), ("drop public synonym s", 111),
])
def test_synonym_command_codes(engine, sql, code):
    assert engine.describe(sql).sql_command == code


@pytest.mark.parametrize("text, expected", [
    ("p", (["P"], "")),
    ("scott.\"Mixed.Name\"@Link", (["SCOTT", "Mixed.Name"], "Link")),
    ("a..b", None),
    ("\"open", None),
    ("", None),
])
def test_names_split_with_quotes(text, expected):
    assert d.split_name(text) == expected


def test_function_reply_bytes_by_hand():
    # FUNCTION F RETURN NUMBER of SCOTT at TTC 8 (no TTC-9 tails), long header.
    _, _, f, _, _ = d.parse_create("create function f return number is begin return 1; end;")
    out = TtcWriter()
    d.write_node(out, d.subprogram_node(f, "SCOTT", False), 8)
    expected = bytes.fromhex(
        "01 01 00 04 00 00"                # present, UB1, kind 4, no bytes, header 0
        "01 05 05 53434F5454"              # leading text SCOTT
        "01 01 01 46 00"                   # name F, UB4
        "000000000000 00 00 00 00 00"      # raw 6, UB2, UB1, UB2, UB4, UB2
        "01"                               # a list follows
        "01 01 00 0B 00 00 0000000000000000 03 00 01"   # list head, type 3, items
        "01 01 00 0A 00 00"                # the result: an argument
        "00000000000000000000000000"       # raw 13
        "00 00 00 01 16 00 02 00"          # UB1, position 0, level 0, size 22, UB1, NUMBER, no name
        "00 00 00 00 01 00 00"             # precision, scale, UB2, UB1, mode OUT, UB1, no default
        "00 00 00 00 00 00 00 00"          # charset, form, three texts, UB1, bytes, overload
        "00 000000"                        # no attribute list, raw 3
        "00"                               # end of the list
        + "00" * 19)                       # raw 19
    assert bytes(out.buf) == expected


PLSQL_TABLE = 251


def test_index_by_table_types_of_a_package():
    _, _, pkg, _, _ = d.parse_create(
        "create package pk as\n"
        "  type nt is table of number index by binary_integer;\n"
        "  type vt is table of varchar2(30 char) not null index by pls_integer;\n"
        "  type bt is table of varchar2(30 byte) index by pls_integer;\n"
        "  type nvt is table of nvarchar2(30) index by pls_integer;\n"
        "  type by_name is table of number index by varchar2(10);\n"
        "  type nested is table of number;\n"
        "  procedure p(a in nt, b out pk.vt, c in out by_name, d nested, e other.nt);\n"
        "  function f return nt;\n"
        "end pk;")
    assert sorted(pkg.tables) == ["BT", "NT", "NVT", "VT"]
    # Element sizes in bytes: 30 characters of AL32UTF8 take up to 4 bytes
    # each, of AL16UTF16 2.
    assert [pkg.tables[t].length for t in ("VT", "BT", "NVT")] == [120, 30, 60]
    args = pkg.subprograms[0].arguments
    assert [(a.name, a.code) for a in args] == [
        ("A", PLSQL_TABLE), ("B", PLSQL_TABLE), ("C", OBJECT), ("D", OBJECT), ("E", OBJECT)]
    # The element one level down, at the argument's position and mode; a
    # text element keeps its declared length, in bytes.
    elements = [(a.element.code, a.element.size, a.element.level, a.element.position, a.element.mode)
                for a in args[:2]]
    assert elements == [(NUMBER, 22, 1, 1, IN), (VARCHAR2, 120, 1, 2, OUT)]
    # A function's result of a table type: position 0, its element below.
    result = d.subprogram_node(pkg.subprograms[1], "SCOTT", True).values["arguments"][1][0]
    assert (result.values["code"], result.values["position"]) == (PLSQL_TABLE, 0)
    element = result.values["attributes"][1][1]
    assert (element.values["code"], element.values["level"]) == (NUMBER, 1)


def test_index_by_table_argument_bytes_by_hand():
    # A IN PK.NT (TABLE OF NUMBER) at TTC 9: the argument's own list (a
    # placeholder, then the element at level 1) and the raw 12 and raw 6
    # that follow a present list.
    _, _, pkg, _, _ = d.parse_create(
        "create package pk as type nt is table of number index by binary_integer; procedure p(a nt); end;")
    out = TtcWriter()
    d.write_node(out, d._argument_node(pkg.subprograms[0].arguments[0]), 9)
    expected = bytes.fromhex(
        "01 01 00 0A 00 00"                # present, UB1, kind 10, no bytes, header 0
        + "00" * 13 +                      # raw 13
        "00 01 01 00 00 00 FB"             # UB1, position 1, level 0, size 0, UB1, PL/SQL TABLE
        "01 01 01 41"                      # name A
        "00 00 00 00 00 00 00 00 00"       # precision, scale, UB2, UB1, mode IN, UB1, default, charset, form
        "01 02 02 504B 01 02 02 4E54 00"   # schema PK, type name NT, no extra text
        "00 00 00"                         # UB1, bytes, overload
        "01"                               # a list follows
        "01 01 00 0B 00 00" + "00" * 8 + "02 00 01"      # list head, type 2, items
        "01 01 00 00 00 00" + "00" * 24 +                # placeholder: raw 18, raw 6
        "01 01 00 0A 00 00" + "00" * 13 +                # the element
        "00 01 01 01 01 01 16 00 02"       # UB1, position 1, level 1, size 22, UB1, NUMBER
        "00 00 00 00 00 00 00 00 00 00"    # no name, precision .. form
        "00 00 00 00 00 00 00"             # three texts, UB1, bytes, overload, no list
        + "00" * 9 +                       # raw 3, raw 6
        "00"                               # end of the list
        + "00" * 18 +                      # raw 12, raw 6 behind the list
        "00" * 9)                          # raw 3, raw 6
    assert bytes(out.buf) == expected


def test_tables_and_views_resolve_after_code_before_public_synonyms(engine):
    catalog = d.catalog_of(engine.db)
    engine.execute("create table t (a number)")
    engine.execute("create view v as select a from t")
    engine.execute("create public synonym t for other.x")
    engine.execute("create public synonym pv for v")

    def find(text, schema="SCOTT"):
        found = d.find_object(catalog, text, schema, lambda owner, name: dt.find_relation(engine, owner, name))
        return found and (found[0], found[1].ptype, found[1].name)

    try:
        assert find("t") == ("SCOTT", dt.PTYPE_TABLE, "T")
        assert find("scott.v") == ("SCOTT", dt.PTYPE_VIEW, "V")
        assert find("pv") == ("PUBLIC", d.PTYPE_SYNONYM, "PV")
        # Another schema's name: only its own tables, then public synonyms.
        assert find("t", "OTHER") == ("PUBLIC", d.PTYPE_SYNONYM, "T")
        assert find("other.t") is None
        assert find("\"t\"") is None
        assert find("t@far") is None
    finally:
        engine.execute("drop public synonym t")
        engine.execute("drop public synonym pv")


def test_table_reply_bytes_by_hand(engine):
    # T (ID NUMBER(5) NOT NULL, NAME VARCHAR2(10)) of SCOTT at TTC 8 (no
    # TTC-9 tails): NUMBER is code 2 of size 22, VARCHAR2 code 1 in
    # AL32UTF8 (873), form 1.
    engine.execute("create table t (id number(5) not null, name varchar2(10))")
    out = TtcWriter()
    d.write_node(out, d.object_node(dt.find_relation(engine, "SCOTT", "T"), "SCOTT"), 8)
    column_tail = "00" "00 00 00" "00" "00000000"    # type name, three bytes, UB2, raw 4
    expected = bytes.fromhex(
        "01 01 00 01 00 00"                # present, UB1, kind 1, no bytes, header 0
        "01 05 05 53434F5454"              # leading text SCOTT
        "01 01 01 54 00"                   # name T, UB4
        "000000 00 00 00 00 00"            # raw 3, UB1, UB2, UB4, no object id, UB2
        "01"                               # a list follows
        "01 01 00 0B 00 00" + "00" * 8 + "01 00 01"      # list head, type 1 (columns), items
        "01 01 00 00 00 00" + "00" * 18 +                # placeholder: raw 18
        "01 01 00 09 00 00" + "00" * 12 +                # column ID: raw 12
        "00 00 01 16 00 02"                # UB1, UB2, size 22, UB1, NUMBER
        "01 02 02 4944"                    # name ID
        "05 00 00"                         # precision 5, scale 0, not nullable
        "00 00 00 00 00" + column_tail +   # schema, type name, type OID, no character set
        "01 01 00 09 00 00" + "00" * 12 +  # column NAME
        "00 00 01 0A 00 01"                # UB1, UB2, size 10, UB1, VARCHAR2
        "01 04 04 4E414D45"                # name NAME
        "00 00 01"                         # precision, scale, nullable
        "00 00 00 02 0369 01" + column_tail +            # character set 873, form 1
        "00"                               # end of the list
        + "00" * 11 +                      # raw 11
        "00 00 00" "00000000" "00"         # UB2, UB2, UB4, raw 4, UB2
        "00 00 00 00 00 00 00 00 00"       # schema, type name, UB1, extra text, three bytes, UB1, UB2
        + "00" * 9)                        # raw 5, raw 4
    assert bytes(out.buf) == expected

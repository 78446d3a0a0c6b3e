"""The test server's stored-code runner, used directly: bodies kept from
CREATE texts, calls resolved through the describe catalog (schemas,
packages, synonyms, overloads by argument count, named arguments,
defaults), OUT values, function results and the errors of calls that do
not fit.  Expected values are worked out by hand from the bodies."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import procs   # noqa: E402
from tnsserver import session as _session   # noqa: E402,F401  (registers the hooks)
from tnsserver.sqlengine import Database, OraError   # noqa: E402


@pytest.fixture
def engine():
    db = Database(lock_timeout=0.3)
    s = db.session()
    s.execute("create table t (n number, s varchar2(10))")
    s.execute("insert into t values (1, 'one')")
    s.execute("insert into t values (2, 'two')")
    s.execute("create procedure p_add(a in number, b in number default 10, c out number) is "
              "begin c := a + b; end;")
    s.execute("create or replace function f_twice(x number) return number is begin return x * 2; end f_twice;")
    s.execute("create procedure p_sel(k in number, v out varchar2) as begin select s into v from t where n = k; end;")
    s.execute("create package pk as procedure q(a out number); procedure q(a out number, b in number); "
              "function g return sys_refcursor; function h return number; end pk;")
    s.execute("create package body pk as\n"
              "  procedure q(a out number) is begin a := 1; end;\n"
              "  procedure q(a out number, b in number) is\n"
              "    x number := 2;\n"
              "  begin\n"
              "    if b > 0 then a := b + x; else a := case when b = 0 then 0 else -1 end; end if;\n"
              "  end q;\n"
              "  function g return sys_refcursor is c sys_refcursor; begin open c for select n, s from t order by n; "
              "return c; end;\n"
              "  function h return number is begin return 7; end;\n"
              "end pk;")
    s.execute("create public synonym pks for pk")
    s.execute("create synonym adds for p_add")
    yield s
    s.close()
    db.close()


@pytest.mark.parametrize("sql, binds, expected", [
    ("begin p_add(:A, :B, :C); end;", {"A": 5, "B": 1}, {"C": 6}),
    ("begin p_add(A => :A, C => :C); end;", {"A": 5}, {"C": 15}),
    ("begin p_add(c => :C, a => :A); end;", {"A": -1}, {"C": 9}),
    ("begin scott.p_add(:A, :B, :C); end;", {"A": 2, "B": 3}, {"C": 5}),
    ("begin adds(:A, c => :C); end;", {"A": 0}, {"C": 10}),
    ("begin :RESULT := f_twice(:X); end;", {"X": 21}, {"RESULT": 42}),
    ("begin p_sel(:K, :V); end;", {"K": 2}, {"V": "two"}),
    ("begin pk.q(:A); end;", {}, {"A": 1}),
    ("begin pk.q(:A, :B); end;", {"B": 5}, {"A": 7}),
    ("begin scott.pk.q(:A, :B); end;", {"B": 0}, {"A": 0}),
    ("begin pks.q(:A, :B); end;", {"B": -3}, {"A": -1}),
    ("begin :RESULT := pk.h; end;", {}, {"RESULT": 7}),
    ("declare v number; begin p_add(1, 2, v); :R := v; end;", {}, {"R": 3}),
])
def test_calls_run_the_kept_bodies(engine, sql, binds, expected):
    assert engine.execute(sql, binds).out_binds == expected


def test_ref_cursor_results(engine):
    result = engine.execute("begin :RESULT := pk.g; end;", {}).out_binds["RESULT"]
    assert result.rows == [(1, "one"), (2, "two")]


@pytest.mark.parametrize("sql, binds, text", [
    ("begin nothing_here(:A); end;", {"A": 1}, "PLS-00201"),
    ("begin p_add(:A); end;", {"A": 1}, "PLS-00306"),               # C has no default
    ("begin p_add(:A, :B, :C, :D); end;", {"A": 1, "B": 1}, "PLS-00306"),
    ("begin p_add(:A, z => :C); end;", {"A": 1}, "PLS-00306"),
    ("begin pk.q(:A, :B, :C); end;", {"B": 1}, "PLS-00306"),
])
def test_calls_that_do_not_fit(engine, sql, binds, text):
    with pytest.raises(OraError) as info:
        engine.execute(sql, binds)
    assert info.value.code == 6550 and text in str(info.value)


def test_a_declaration_without_body_cannot_run(engine):
    engine.execute("create package lonely as procedure p(a number); end;")
    with pytest.raises(OraError) as info:
        engine.execute("begin lonely.p(1); end;")
    assert info.value.code == 6508


def test_bodies_are_replaced_and_dropped(engine):
    engine.execute("create or replace procedure p_add(a in number, b in number default 10, c out number) is "
                   "begin c := a - b; end;")
    assert engine.execute("begin p_add(:A, :B, :C); end;", {"A": 5, "B": 1}).out_binds == {"C": 4}
    engine.execute("drop procedure p_add")
    assert ("SCOTT", "P_ADD") not in procs.bodies_of(engine.db)


def test_body_extents():
    kind, parts, bodies = procs.parse_bodies(
        "create or replace package body scott.pk is\n"
        "  procedure fwd(a number);\n"
        "  procedure p(a in number default 3, b out varchar2) is begin loop exit; end loop; b := 'x'; end;\n"
        "  function f return number is begin return case when 1 = 1 then 1 end; end f;\n"
        "end;")
    assert (kind, parts) == ("PACKAGE BODY", ["SCOTT", "PK"])
    assert [(b.name, b.params) for b in bodies] == [
        ("P", [("A", 0, "NUMBER", "3"), ("B", 1, "VARCHAR2", None)]), ("F", [])]
    assert bodies[0].text.endswith("b := 'x'; end;")
    assert bodies[1].text.endswith("end f;")
    assert procs.parse_bodies("create package pk as procedure p; end;") is None


# ---- index-by tables: the runner directly, then python-oracledb on the wire ----

TABLES_PACKAGE = (
    "create or replace package pt as\n"
    "  type nt is table of number index by binary_integer;\n"
    "  type vt is table of varchar2(20) index by pls_integer;\n"
    "  type dt is table of date index by binary_integer;\n"
    "  procedure total(a in nt, s out number, n out number);\n"
    "  procedure fill(a out nt, k in number);\n"
    "  procedure twice(a in out nt);\n"
    "  procedure shout(a in out vt);\n"
    "  procedure later(a in out dt);\n"
    "  procedure third(a in nt, v out number);\n"
    "  function tens(k in number) return nt;\n"
    "end pt;")
TABLES_BODY = (
    "create or replace package body pt as\n"
    "  procedure total(a in nt, s out number, n out number) is begin\n"
    "    s := 0; n := 0;\n"
    "    for i in 1 .. a.count loop\n"
    "      if a(i) is null then n := n + 1; else s := s + a(i); end if;\n"
    "    end loop;\n"
    "  end;\n"
    "  procedure fill(a out nt, k in number) is begin for i in 1 .. k loop a(i) := i * 10; end loop; end;\n"
    "  procedure twice(a in out nt) is begin for i in 1 .. a.count loop a(i) := a(i) * 2; end loop; end;\n"
    "  procedure shout(a in out vt) is begin for i in 1 .. a.count loop a(i) := upper(a(i)) || '!'; end loop; end;\n"
    "  procedure later(a in out dt) is begin for i in 1 .. a.count loop a(i) := a(i) + 1; end loop; end;\n"
    "  procedure third(a in nt, v out number) is begin v := a(3);\n"
    "    exception when no_data_found then v := -1; end;\n"
    "  function tens(k in number) return nt is t nt; begin\n"
    "    for i in 1 .. k loop t(i) := i * 10; end loop; return t; end;\n"
    "end pt;")


def test_index_by_tables_in_the_runner(engine):
    engine.execute(TABLES_PACKAGE)
    engine.execute(TABLES_BODY)
    # Sum of the non-null items, count of the nulls: by hand.
    assert engine.execute("begin pt.total(:A, :S, :N); end;", {"A": [1, 2, None, 4]}).out_binds == {"S": 7, "N": 1}
    assert engine.execute("begin pt.total(:A, :S, :N); end;", {"A": []}).out_binds == {"S": 0, "N": 0}
    assert engine.execute("begin pt.fill(:A, :K); end;", {"A": None, "K": 3}).out_binds["A"].values() == [10, 20, 30]
    # A table variable passed from one call to the next.
    assert engine.execute("declare t pt.nt; begin pt.fill(t, 2); pt.total(t, :S, :N); end;",
                          {}).out_binds == {"S": 30, "N": 0}
    with pytest.raises(OraError) as info:
        engine.execute("begin pt.twice(:A); end;", {"A": 5})      # a scalar for a table
    assert info.value.code == 6550 and "PLS-00306" in str(info.value)
    # An element the table does not hold is NO_DATA_FOUND, which a handler
    # catches.
    assert engine.execute("begin pt.third(:A, :V); end;", {"A": [1, 2, 3]}).out_binds == {"V": 3}
    assert engine.execute("begin pt.third(:A, :V); end;", {"A": [1, 2]}).out_binds == {"V": -1}
    assert engine.execute("begin pt.third(:A, :V); end;", {"A": []}).out_binds == {"V": -1}
    # Table variables of the package's types, in a body and in a block; an
    # element assigned to a variable that is no table is refused.
    assert engine.execute("begin :R := pt.tens(:K); end;", {"K": 2}).out_binds["R"].values() == [10, 20]
    assert engine.execute("declare t pt.nt; begin t(1) := 4; t(2) := 5; pt.total(t, :S, :N); end;",
                          {}).out_binds == {"S": 9, "N": 0}
    with pytest.raises(OraError) as info:
        engine.execute("declare t number; begin t(1) := 4; end;", {})
    assert info.value.code == 6550 and "PLS-00308" in str(info.value)


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture(scope="module")
def table_conn(oracledb):
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=[{"name": "scott", "password": "tiger", "verifier": 18453}]) as server:
        connection = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
        cursor = connection.cursor()
        cursor.execute(TABLES_PACKAGE)
        cursor.execute(TABLES_BODY)
        yield connection
        connection.close()


def test_plsql_table_binds_from_python_oracledb(oracledb, table_conn):
    import datetime
    cursor = table_conn.cursor()
    # IN, with a NULL item: 1 + 2 + 4 and one null.
    s, n = cursor.var(oracledb.NUMBER), cursor.var(oracledb.NUMBER)
    cursor.callproc("pt.total", [cursor.arrayvar(oracledb.NUMBER, [1, 2, None, 4]), s, n])
    assert (s.getvalue(), n.getvalue()) == (7, 1)
    # An empty table.
    cursor.callproc("pt.total", [cursor.arrayvar(oracledb.NUMBER, []), s, n])
    assert (s.getvalue(), n.getvalue()) == (0, 0)
    # OUT: the server answers with as many items as it filled, up to the
    # maximum the client bound.
    out = cursor.arrayvar(oracledb.NUMBER, 5)
    cursor.callproc("pt.fill", [out, 3])
    assert out.getvalue() == [10, 20, 30]
    cursor.callproc("pt.fill", [out, 0])
    assert out.getvalue() == []
    # IN OUT of each element type; text with two- and three-byte characters.
    both = cursor.arrayvar(oracledb.NUMBER, [1.5, None, -3])
    cursor.callproc("pt.twice", [both])
    assert both.getvalue() == [3, None, -6]
    # (|| takes a NULL item as the empty text.)
    text = cursor.arrayvar(oracledb.STRING, ["café", "€uro", None], 20)
    cursor.callproc("pt.shout", [text])
    assert text.getvalue() == ["CAFÉ!", "€URO!", "!"]
    dates = cursor.arrayvar(oracledb.DATETIME, [datetime.datetime(2024, 2, 28, 13, 45, 10)])
    cursor.callproc("pt.later", [dates])
    assert dates.getvalue() == [datetime.datetime(2024, 2, 29, 13, 45, 10)]
    # A function's table result.
    result = cursor.arrayvar(oracledb.NUMBER, 4)
    cursor.execute("begin :r := pt.tens(:k); end;", r=result, k=3)
    assert result.getvalue() == [10, 20, 30]


def test_a_table_longer_than_the_bound_maximum_is_the_servers_error(oracledb, table_conn):
    cursor = table_conn.cursor()
    out = cursor.arrayvar(oracledb.NUMBER, 2)
    with pytest.raises(oracledb.DatabaseError) as info:
        cursor.callproc("pt.fill", [out, 3])
    assert info.value.args[0].code == 6513
    # The session goes on.
    cursor.callproc("pt.fill", [out, 2])
    assert out.getvalue() == [10, 20]



# ---- call blocks as clients generate them ----

@pytest.mark.parametrize("plsql, value", [
    ("raw", b"\x00\xff"), ("blob", b"q"), ("interval day to second", __import__("datetime").timedelta(seconds=-1)),
])
def test_a_null_in_out_argument_takes_the_assigned_value_as_it_is(engine, plsql, value):
    engine.execute(f"create procedure p_keep(i in {plsql}, io in out {plsql}) is begin io := i; end;")
    assert engine.execute("begin p_keep(:I, :IO); end;", {"I": value, "IO": None}).out_binds == {"IO": value}


@pytest.mark.parametrize("given, expected", [(1, 1), (0, 0), (7, 1), (None, None)])
def test_boolean_arguments_through_the_integer_conversions(engine, given, expected):
    engine.execute("create procedure p_not(a in boolean, b out boolean) is begin b := a; end;")
    sql = ("declare v_a boolean := sys.DIUTIL.INT_TO_BOOL(:A); v_b boolean; begin p_not(v_a, v_b); "
           ":B := sys.DIUTIL.BOOL_TO_INT(v_b); end;")
    assert engine.execute(sql, {"A": given}).out_binds == {"B": expected}


def test_a_call_of_a_quoted_name(engine):
    assert engine.execute('begin "P_ADD"(:A, :B, :C); end;', {"A": 5, "B": 1}).out_binds == {"C": 6}
    assert engine.execute('begin "SCOTT"."P_ADD"(:A, :B, :C); end;', {"A": 1, "B": 1}).out_binds == {"C": 2}


def test_quoted_names_and_null_raw_from_python_oracledb(oracledb, table_conn):
    cursor = table_conn.cursor()
    cursor.execute("create or replace procedure p_keep_raw(i in raw, io in out raw) is begin io := i; end;")
    both = cursor.var(oracledb.DB_TYPE_RAW, 10)
    cursor.callproc('"P_KEEP_RAW"', [b"\x01\xfe", both])
    assert both.getvalue() == b"\x01\xfe"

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

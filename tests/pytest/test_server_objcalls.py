"""The test server's procedure calls with object binds and INSERT ...
SELECT into tables of object columns (tnsserver/objcalls.py), checked with
python-oracledb (thin mode, written apart from this project)."""

import pytest

@pytest.fixture(scope="module")
def made(scott_connect):
    c = scott_connect()
    cursor = c.cursor()
    for sql in [
        "create type sc_pair as object (a number, b varchar2(10))",
        "create type sc_list as varray(10) of number",
        "create table sc_pairs of sc_pair",
        "create table sc_refs (id number, r ref sc_pair)",
        "create table sc_held (id number, p sc_pair)",
        "create or replace procedure sc_swap(x in sc_pair, y in out sc_pair, z out sc_pair) is"
        " begin z := y; y := x; end;",
        "create or replace procedure sc_copy(x in sc_list, y out sc_list) is begin y := x; end;",
        "create or replace procedure sc_other(x in sc_pair, y out sc_pair) is begin y := sc_pair(1, 'x'); end;",
    ]:
        cursor.execute(sql)
    c.close()
    return True


def pair(scott_conn, a, b):
    value = scott_conn.gettype("SC_PAIR").newobject()
    value.A, value.B = a, b
    return value


def test_a_call_assigns_its_parameters_in_body_order(scott_conn, made):
    cursor = scott_conn.cursor()
    y = cursor.var(scott_conn.gettype("SC_PAIR"))
    y.setvalue(0, pair(scott_conn, 2, "two"))
    z = cursor.var(scott_conn.gettype("SC_PAIR"))
    cursor.callproc("sc_swap", [pair(scott_conn, 1, "one"), y, z])
    assert (y.getvalue().A, y.getvalue().B) == (1, "one")
    assert (z.getvalue().A, z.getvalue().B) == (2, "two")


def test_a_collection_goes_out_as_it_came_in(scott_conn, made):
    cursor = scott_conn.cursor()
    listed = scott_conn.gettype("SC_LIST").newobject([1, 2.5, None])
    out = cursor.var(scott_conn.gettype("SC_LIST"))
    cursor.callproc("sc_copy", [listed, out])
    assert out.getvalue().aslist() == [1, 2.5, None]


def test_bodies_other_than_assignments_are_refused(scott_conn, oracledb, made):
    cursor = scott_conn.cursor()
    out = cursor.var(scott_conn.gettype("SC_PAIR"))
    with pytest.raises(oracledb.DatabaseError, match="ORA-06550"):
        cursor.callproc("sc_other", [pair(scott_conn, 1, "x"), out])


def test_insert_select_inserts_each_row(scott_conn, made):
    cursor = scott_conn.cursor()
    cursor.execute("delete from sc_refs")
    cursor.execute("delete from sc_held")
    cursor.execute("delete from sc_pairs")
    cursor.execute("insert into sc_pairs values (sc_pair(1, 'one'))")
    cursor.execute("insert into sc_pairs values (sc_pair(2, 'two'))")
    cursor.execute("insert into sc_refs (id, r) select p.a, ref(p) from sc_pairs p")
    assert cursor.rowcount == 2
    cursor.execute("insert into sc_held select p.a, sc_pair(p.a, p.b) from sc_pairs p where p.a = 2")
    cursor.execute("select id, deref(r) from sc_refs order by id")
    assert [(i, p.A, p.B) for i, p in cursor] == [(1, 1, "one"), (2, 2, "two")]
    cursor.execute("select h.id, h.p.b from sc_held h")
    assert cursor.fetchall() == [(2, "two")]

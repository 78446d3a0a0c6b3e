"""The test server's data dictionary, read by python-oracledb (thin mode,
the independent client) as a user would: the ALL_ views of tables, views,
columns, keys and indexes, sequences, synonyms, stored code and its
arguments, database links and users; and the statements behind them
(views, synonyms in FROM, queries over a database link, old-style outer
joins, an ORDER BY on a select-list alias inside an expression).

Expected rows come from the objects each test creates, worked by hand."""

import pytest

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453},
         {"name": "eleven", "password": "lion", "verifier": 6949}]


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture(scope="module")
def dict_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as server:
        yield server


def connect(oracledb, server, user="scott", password="tiger"):
    return oracledb.connect(user=user, password=password, dsn=f"{server.host}:{server.port}/test")


@pytest.fixture(scope="module")
def conn(oracledb, dict_server):
    connection = connect(oracledb, dict_server)
    cur = connection.cursor()
    cur.execute("create table dt_a (id number(9) constraint dt_a_pk primary key, "
                "name varchar2(10) default 'n' not null, amount number(8,2))")
    cur.execute("create table dt_b (id number(9), code varchar2(5))")
    cur.execute("insert into dt_a values (1, 'one', 1.5)")
    cur.execute("insert into dt_a values (2, 'two', null)")
    cur.execute("insert into dt_b values (1, 'c1')")
    connection.commit()
    cur.execute("create index dt_a_name on dt_a (name)")
    cur.execute("create sequence dt_seq")
    cur.execute("create view dt_v (vid, vname) as select id, upper(name) from dt_a where id > 0")
    cur.execute("create synonym dt_s for dt_a")
    cur.execute("create public synonym dt_ps for dt_b")
    cur.execute("create procedure dt_p (a in number, b out varchar2) is begin b := 'x'; end;")
    cur.execute("create function dt_f (a in number default 1) return date is begin return sysdate; end;")
    cur.execute("create package dt_pk as procedure q; procedure q(x number); function g return number; end;")
    cur.execute("create database link dt_link connect to scott identified by tiger using 'test'")
    cur.execute("create public database link dt_cu connect to current_user")
    yield connection
    connection.close()


def rows(conn, sql, **binds):
    with conn.cursor() as cur:
        cur.execute(sql, binds)
        return cur.fetchall()


def test_objects_of_every_type(conn):
    assert rows(conn, "select owner, object_name, object_type, status from all_objects "
                      "where object_name like 'DT\\_%' escape '\\' order by object_name, owner") == [
        ("SCOTT", "DT_A", "TABLE", "VALID"), ("SCOTT", "DT_A_NAME", "INDEX", "VALID"),
        ("SCOTT", "DT_A_PK", "INDEX", "VALID"), ("SCOTT", "DT_B", "TABLE", "VALID"),
        ("SCOTT", "DT_F", "FUNCTION", "VALID"), ("SCOTT", "DT_P", "PROCEDURE", "VALID"),
        ("SCOTT", "DT_PK", "PACKAGE", "VALID"), ("PUBLIC", "DT_PS", "SYNONYM", "VALID"),
        ("SCOTT", "DT_S", "SYNONYM", "VALID"), ("SCOTT", "DT_SEQ", "SEQUENCE", "VALID"),
        ("SCOTT", "DT_V", "VIEW", "VALID")]


def test_tables_views_and_columns(conn):
    assert rows(conn, "select table_name from user_tables where table_name like 'DT%' order by 1") == [
        ("DT_A",), ("DT_B",)]
    assert rows(conn, "select owner, view_name, text from all_views where view_name = 'DT_V'") == [
        ("SCOTT", "DT_V", "select id, upper(name) from dt_a where id > 0")]
    assert rows(conn, "select column_name, column_id, data_type, data_length, data_precision, data_scale, "
                      "nullable, data_default from all_tab_columns where table_name = :t order by column_id",
                t="DT_A") == [
        ("ID", 1, "NUMBER", 22, 9, 0, "N", None),
        ("NAME", 2, "VARCHAR2", 10, None, None, "N", "'n'"),
        ("AMOUNT", 3, "NUMBER", 22, 8, 2, "Y", None)]
    assert rows(conn, "select column_name from all_tab_columns where table_name = 'DT_V' "
                      "order by column_id") == [("VID",), ("VNAME",)]


def test_keys_and_indexes(conn):
    assert rows(conn, "select constraint_name, constraint_type, index_name, r_owner, status "
                      "from all_constraints where table_name = 'DT_A' and constraint_type = 'P'") == [
        ("DT_A_PK", "P", "DT_A_PK", None, "ENABLED")]
    assert rows(conn, "select index_name, uniqueness, status from all_indexes where table_name = 'DT_A' "
                      "order by index_name") == [("DT_A_NAME", "NONUNIQUE", "VALID"),
                                                 ("DT_A_PK", "UNIQUE", "VALID")]


def test_synonyms_links_and_users(conn):
    assert rows(conn, "select owner, synonym_name, table_owner, table_name, db_link from all_synonyms "
                      "where synonym_name like 'DT%' order by synonym_name") == [
        ("PUBLIC", "DT_PS", "SCOTT", "DT_B", None), ("SCOTT", "DT_S", "SCOTT", "DT_A", None)]
    assert rows(conn, "select owner, db_link, username, host from all_db_links where db_link like 'DT%' "
                      "order by db_link") == [("PUBLIC", "DT_CU", "CURRENT_USER", None),
                                              ("SCOTT", "DT_LINK", "SCOTT", "test")]
    users = [r[0] for r in rows(conn, "select username from all_users order by username")]
    assert {"SCOTT", "SYS", "SYSTEM"} <= set(users)
    assert users == sorted(users)


def test_arguments_of_stored_code(conn):
    # A function's result is position 0 without a name; a procedure without
    # parameters has one row without a name at position 1; overloads are
    # numbered within the package.
    assert rows(conn, "select object_name, package_name, overload, argument_name, position, data_type, "
                      "in_out, defaulted from all_arguments where object_name in ('DT_P', 'DT_F') "
                      "or package_name = 'DT_PK' order by package_name nulls first, object_name, "
                      "overload, position") == [
        ("DT_F", None, None, None, 0, "DATE", "OUT", "N"),
        ("DT_F", None, None, "A", 1, "NUMBER", "IN", "Y"),
        ("DT_P", None, None, "A", 1, "NUMBER", "IN", "N"),
        ("DT_P", None, None, "B", 2, "VARCHAR2", "OUT", "N"),
        ("G", "DT_PK", None, None, 0, "NUMBER", "OUT", "N"),
        ("Q", "DT_PK", "1", None, 1, None, "IN", "N"),
        ("Q", "DT_PK", "2", "X", 1, "NUMBER", "IN", "N")]


def test_views_synonyms_and_links_in_queries(oracledb, conn):
    assert rows(conn, "select vid, vname from dt_v order by vid") == [(1, "ONE"), (2, "TWO")]
    assert rows(conn, "select id, name from dt_s order by id") == [(1, "one"), (2, "two")]
    assert rows(conn, "select code from dt_ps") == [("c1",)]
    assert rows(conn, "select a.name, b.code from dt_a@dt_link a, dt_b@dt_link b where a.id = b.id") == [
        ("one", "c1")]
    assert rows(conn, "select kx_db_link_uses('DT_LINK') from dual")[0][0] >= 1
    with pytest.raises(oracledb.DatabaseError, match="ORA-02019"):
        rows(conn, "select * from dt_a@no_such_link")


def test_outer_join_and_alias_in_order_expression(conn):
    # DT_A row 2 has no DT_B row: the (+) side is NULL for it.
    assert rows(conn, "select a.id, b.code from dt_a a, dt_b b where b.id (+) = a.id order by a.id") == [
        (1, "c1"), (2, None)]
    assert rows(conn, "select id ident, name from dt_a order by decode(ident, 2, 0, 1)") == [
        (2, "two"), (1, "one")]


def test_dictionary_follows_ddl(oracledb, dict_server, conn):
    other = connect(oracledb, dict_server, "eleven", "lion")
    try:
        with other.cursor() as cur:
            cur.execute("create table dt_e (note varchar2(5))")
        assert rows(conn, "select owner from all_tables where table_name = 'DT_E'") == [("ELEVEN",)]
        assert ("ELEVEN",) in rows(conn, "select username from all_users")
        with conn.cursor() as cur:
            cur.execute("create view dt_w as select note from dt_e")
            assert rows(conn, "select object_type from all_objects where object_name = 'DT_W'") == [("VIEW",)]
            cur.execute("drop view dt_w")
            cur.execute("drop synonym dt_s")
        assert rows(conn, "select count(*) from all_objects where object_name in ('DT_W', 'DT_S')") == [(0,)]
        with conn.cursor() as cur:
            cur.execute("create synonym dt_s for dt_a")
    finally:
        other.close()

"""The test server undoes a statement that ends in an error, as a database
does, whichever client runs it: a RETURNING value the reply cannot carry
and a PL/SQL block broken while its last write ran leave nothing in the
transaction, which the next commit would otherwise commit.  Checked with
the module in both homes and with python-oracledb, another session of
python-oracledb reading what was committed."""

import threading

import pytest

import oracle
from python_homes import keys


def count(connect, table):
    witness = connect()
    try:
        cursor = witness.cursor()
        cursor.execute(f"select count(*) from {table}")
        return int(cursor.fetchone()[0])
    finally:
        witness.close()


@pytest.fixture
def table(scott_connect):
    made = []

    def make(name, columns):
        conn = scott_connect()
        try:
            conn.cursor().execute(f"create table {name} ({columns})")
        finally:
            conn.close()
        made.append(name)
        return name

    yield make
    conn = scott_connect()
    try:
        for name in made:
            conn.cursor().execute(f"drop table {name}")
    finally:
        conn.close()


def test_a_returning_value_that_cannot_convert_undoes_the_row(scott_server, scott_connect, oracledb, home, table):
    """'abc' returned into a NUMBER target: ORA-03120 in each client, and
    the row is not in what the next commit commits."""
    name = table(f"undo_returning_{home}", "id number, v varchar2(10)")
    conn = oracle.connect(**keys(scott_server, home, Autocommit=False))
    try:
        cursor = conn.cursor()
        cursor.execute(f"insert into {name} values (0, 'kept')")
        with pytest.raises(oracle.DatabaseError) as caught:
            cursor.execute(f"insert into {name} values (1, 'abc') returning v into :rv", {"rv": 0})
        assert caught.value.error_code == "3120", str(caught.value)
        conn.commit()
    finally:
        conn.close()
    assert count(scott_connect, name) == 1

    other = scott_connect()
    try:
        cursor = other.cursor()
        target = cursor.var(oracledb.NUMBER)
        with pytest.raises(oracledb.DatabaseError, match="ORA-03120"):
            cursor.execute(f"insert into {name} values (2, 'abc') returning v into :rv", rv=target)
        other.commit()
    finally:
        other.close()
    assert count(scott_connect, name) == 1


def test_a_block_broken_in_its_last_write_is_undone(scott_server, scott_connect, table):
    """python-oracledb's cancel() while the block's INSERT ... SELECT of
    2,250,000 rows runs: ORA-01013, and the commit after it commits only the
    row inserted before the block."""
    source = table("undo_src", "id number")
    target = table("undo_dst", "id number")
    conn = scott_connect()
    try:
        cursor = conn.cursor()
        cursor.executemany(f"insert into {source} values (:1)", [(i,) for i in range(1500)])
        conn.commit()
        cursor.execute(f"insert into {target} values (-1)")
        timer = threading.Timer(0.15, conn.cancel)
        timer.start()
        try:
            with pytest.raises(Exception, match="ORA-01013"):
                cursor.execute(f"begin insert into {target} select a.id from {source} a, {source} b; end;")
        finally:
            timer.join()
        conn.commit()
    finally:
        conn.close()
    assert count(scott_connect, target) == 1

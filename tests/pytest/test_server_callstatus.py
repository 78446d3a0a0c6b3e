"""Both clients against one server in one test: direct mode, whose
compile-time vector announces field version 7 and neither the end-of-call
status nor the sequence number, and python-oracledb (thin mode, written
apart from this project), which announces the end-of-call status and a
higher field version.  The server shapes every call status by the vector
each client sent, so each gets its own layout on the same listener: a
client reading fields it was not promised (or missing fields it was) ends
out of step at its first error or row count."""

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT

# (scenario words, the layout direct mode gets, the one python-oracledb
# gets); "plain" is the block without any optional field.
SCENARIOS = [
    ("", "wide", "eoc+seq+wide"),
    ("ttc-13", "wide", "eoc+seq+wide"),
    ("ttc-21", "wide", "eoc+seq+wide"),
]
# (A server whose vector lacks the status bits, errors-old, sends them to
# no one; python-oracledb 1.2.1 reads them whatever the vectors say and
# cannot work with such a server: test_server_negotiation.py checks that
# layout from a raw socket.)


@pytest.fixture
def server():
    """A server of the test's own, so its log holds only the test's
    connections."""
    with ServerProcess(timeout=600, users=[SCOTT]) as started:
        yield started


def run_calls(conn, table, error_type):
    """A query, DML with its row count, an error with its code, commit and
    a PL/SQL block: what each call status carries."""
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (k number, s varchar2(20))")
    try:
        for k in (1, 2, 3):
            cursor.execute(f"insert into {table} values ({k}, 'row {k}')")
            assert cursor.rowcount == 1
        cursor.execute(f"update {table} set s = 'x' where k > 1")
        assert cursor.rowcount == 2
        conn.commit()
        cursor.execute(f"select k, s from {table} order by k")
        assert cursor.fetchall() == [(1, "row 1"), (2, "x"), (3, "x")]
        with pytest.raises(error_type) as raised:
            cursor.execute("select * from no_such_table")
        assert "ORA-00942" in str(raised.value)
        cursor.execute("begin null; end;")
        cursor.execute("select count(*) from dual")
        assert cursor.fetchall() == [(1,)]
    finally:
        # Every cursor closed here: python-oracledb 1.2.1 can deadlock when
        # the collector frees one of its cursors in the middle of a call.
        cursor.close()
        dropper = conn.cursor()
        dropper.execute(f"drop table {table}")
        dropper.close()


def layouts_of(server, banner_part):
    """The layouts of the error events of the connections whose client
    banner holds banner_part."""
    events = server.events()
    conns = {e["conn"] for e in events if e["event"] == "protocol" and banner_part in e.get("client", "")}
    return {e["layout"] for e in events if e["event"] == "error" and e["conn"] in conns}


@pytest.mark.parametrize("words,direct_layout,pyo_layout", SCENARIOS)
def test_each_client_gets_the_layout_it_announced(server, oracledb, words, direct_layout, pyo_layout):
    service = "test." + words if words else "test"
    dsn = f"{server.host}:{server.port}/{service}"
    direct = oracle.connect(Direct=True, DSN=dsn, UserName="scott", Password="tiger")
    other = oracledb.connect(user="scott", password="tiger", dsn=dsn)
    try:
        run_calls(direct, "cs_direct", oracle.DatabaseError)
        run_calls(other, "cs_pyo", oracledb.DatabaseError)
        # Each still in step after the other's calls.
        assert direct.cursor().execute("select 'd' from dual").fetchall() == [("d",)]
        other_cursor = other.cursor()
        other_cursor.execute("select 'p' from dual")
        assert other_cursor.fetchall() == [("p",)]
        other_cursor.close()
    finally:
        direct.close()
        other.close()
    assert layouts_of(server, "python-oracledb") == {pyo_layout}
    assert layouts_of(server, "NET_TTC") == {direct_layout}

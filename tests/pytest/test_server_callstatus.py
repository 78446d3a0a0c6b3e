"""Both clients against one server in one test: direct mode, whose
compile-time vector announces field version 7 and the end-of-call status
(byte 15 = 0x29, as go-ora's and python-oracledb's do), and python-oracledb
(thin mode, written apart from this project), which announces the status
and a higher field version.  The server shapes every call status and end
of call by the vector each client sent, so each gets its own layout on the
same listener: a client reading fields it was not promised (or missing
fields it was) ends out of step at its first error or row count.

Each reading a server may follow runs: the server's vector with the status
bits (the default), without them (`errors-old`: the wide fields by the
field version, as python-oracledb reads them), and without them where the
wide fields go only with the status (`errors-old.wideeoc`).  Direct mode
settles the last two from the first logon reply; its main paths (logon
with the 11g and 12c verifiers, the version call's end of call, a query,
DML, a LOB, PL/SQL, a server error) run under each."""

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

ELEVEN = {"name": "eleven", "password": "pw-11g", "verifier": 6949}

# (scenario words, the layout direct mode gets, the one python-oracledb
# gets, None where python-oracledb cannot work with the server: 1.2.1 reads
# the status fields whatever the vectors say, and fails with DPY-4011 on a
# server without them; test_server_negotiation.py checks that layout from
# a raw socket).  "plain" is the block without any optional field.
SCENARIOS = [
    ("", "eoc+seq+wide", "eoc+seq+wide"),
    ("ttc-13", "eoc+seq+wide", "eoc+seq+wide"),
    ("ttc-21", "eoc+seq+wide", "eoc+seq+wide"),
    ("wideeoc", "eoc+seq+wide", "eoc+seq+wide"),
    ("errors-old", "wide", None),
    ("errors-old.wideeoc", "plain", None),
    ("ttc-13.errors-old.wideeoc", "plain", None),
    ("ttc-12", "plain", None),
]

LOB_TEXT = "lob \u20ac" * 9000


@pytest.fixture
def server():
    """A server of the test's own, so its log holds only the test's
    connections."""
    with ServerProcess(timeout=600, users=[SCOTT, ELEVEN]) as started:
        yield started


def run_calls(conn, table, error_type, lob=True):
    """A query, DML with its row count, a LOB, an error with its code,
    commit and a PL/SQL block: what each call status carries."""
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (k number, s varchar2(20), c clob)")
    try:
        for k in (1, 2, 3):
            cursor.execute(f"insert into {table} (k, s) values ({k}, 'row {k}')")
            assert cursor.rowcount == 1
        cursor.execute(f"update {table} set s = 'x' where k > 1")
        assert cursor.rowcount == 2
        conn.commit()
        cursor.execute(f"select k, s from {table} order by k")
        assert cursor.fetchall() == [(1, "row 1"), (2, "x"), (3, "x")]
        if lob:
            cursor.execute(f"update {table} set c = :c where k = 1", [LOB_TEXT])
            cursor.execute(f"select c from {table} where k = 1")
            assert cursor.fetchall() == [(LOB_TEXT,)]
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
def test_each_client_gets_the_layout_it_announced(server, oracledb, home, words, direct_layout, pyo_layout):
    """The module in each home (direct mode, and the stand-in client
    library made of it), python-oracledb beside it."""
    service = "test." + words if words else "test"
    dsn = f"{server.host}:{server.port}/{service}"
    direct = oracle.connect(**keys(server, home, DSN=dsn))
    eleven = oracle.connect(**keys(server, home, DSN=dsn, UserName="eleven", Password="pw-11g"))
    other = oracledb.connect(user="scott", password="tiger", dsn=dsn) if pyo_layout else None
    try:
        run_calls(direct, "cs_direct", oracle.DatabaseError)
        run_calls(eleven, "cs_eleven", oracle.DatabaseError, lob=False)
        if other is not None:
            run_calls(other, "cs_pyo", oracledb.DatabaseError, lob=False)
            other_cursor = other.cursor()
            other_cursor.execute("select 'p' from dual")
            assert other_cursor.fetchall() == [("p",)]
            other_cursor.close()
        # Each still in step after the other's calls.
        assert direct.cursor().execute("select 'd' from dual").fetchall() == [("d",)]
    finally:
        direct.close()
        eleven.close()
        if other is not None:
            other.close()
    # A refused logon: its error may be the connection's first call status,
    # which then settles the wide fields with a message behind them.
    for user, password in (("scott", "wrong"), ("nobody", "tiger")):
        with pytest.raises(oracle.DatabaseError) as refused:
            oracle.connect(**keys(server, home, DSN=dsn, UserName=user, Password=password))
        assert getattr(refused.value, "error_code", None) == "1017"
    if pyo_layout:
        assert layouts_of(server, "python-oracledb") == {pyo_layout}
    assert layouts_of(server, "NET_TTC") == {direct_layout}

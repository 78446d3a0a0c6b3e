"""python-oracledb (thin mode, written apart from this project) binding a
PL/SQL block whose placeholders are a number and a name, one of them
repeated, by position and by name against the test server: the server
reads one bind per distinct name, whichever way the client named them.
The direct-mode tests take their expectations for such blocks from
here."""

import pytest

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]
BLOCK = "BEGIN :1 := :b * 10 + :1; END;"


@pytest.fixture(scope="module")
def conn():
    oracledb = pytest.importorskip("oracledb")
    from harness import ServerProcess
    with ServerProcess(timeout=120, users=USERS) as server:
        connection = oracledb.connect(user="scott", password="tiger",
                                      dsn=f"{server.host}:{server.port}/test")
        yield connection
        connection.close()


@pytest.mark.parametrize("by_name", [False, True])
def test_numbered_and_named_placeholders_of_a_block(conn, by_name):
    cursor = conn.cursor()
    one = cursor.var(int)
    one.setvalue(0, 5)
    binds = {"1": one, "b": 7} if by_name else [one, 7]
    cursor.execute(BLOCK, binds)
    # 7 * 10 + 5
    assert one.getvalue() == 75
    cursor.execute("SELECT 5 FROM DUAL")
    assert cursor.fetchall() == [(5,)]

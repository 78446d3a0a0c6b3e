"""The test server's fetchfail-N scenario word, checked with python-oracledb
(thin mode, written apart from this project): a cursor's rows end after
its Nth with ORA-01555, the rows before it delivered; a cursor of N rows
or fewer is untouched, and the connection goes on."""

import pytest

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]


@pytest.fixture(scope="module")
def conn():
    oracledb = pytest.importorskip("oracledb")
    from harness import ServerProcess
    with ServerProcess(timeout=120, users=USERS) as server:
        connection = oracledb.connect(user="scott", password="tiger",
                                      dsn=f"{server.host}:{server.port}/test.fetchfail-3")
        yield connection, oracledb
        connection.close()


# arraysize -> the rows python-oracledb hands out before it raises.  It
# raises the status of a reply before the rows that came with it (observed):
# one row per reply sees all three; two rows first (prefetchrows), then a
# reply of row 3 and the error, sees two.
CASES = [(1, [1, 2, 3]), (2, [1, 2]), (100, [1, 2])]


@pytest.mark.parametrize("arraysize,expected", CASES)
def test_rows_end_after_the_third_with_snapshot_too_old(conn, arraysize, expected):
    connection, oracledb = conn
    cursor = connection.cursor()
    cursor.arraysize = arraysize
    cursor.prefetchrows = 0 if arraysize == 1 else 2
    cursor.execute("SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 5")
    seen = []
    with pytest.raises(oracledb.DatabaseError) as raised:
        for row in cursor:
            seen.append(row[0])
    assert raised.value.args[0].code == 1555
    assert seen == expected
    cursor.execute("SELECT LEVEL FROM DUAL CONNECT BY LEVEL <= 3")
    assert cursor.fetchall() == [(1,), (2,), (3,)]

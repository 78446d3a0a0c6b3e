"""The test server's SYS.ANYDATA as an independent client sees it: the type
is in the dictionary from the first session on (clients look the contents'
and the column's types up there by OID), and the ANYDATA functions answer
for the contents they were given."""

import datetime

import pytest

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]
# SYS.ANYDATA's type OID as the server's catalog gives it.
ANYDATA_OID = bytes.fromhex("00000000000000000000000000020111")


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture
def fresh_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as process:
        yield process


def connect(oracledb, server):
    return oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")


def test_anydata_is_in_the_dictionary_before_any_ddl(oracledb, fresh_server):
    with connect(oracledb, fresh_server) as connection:
        cursor = connection.cursor()
        cursor.execute("SELECT OWNER, TYPE_NAME FROM SYS.ALL_TYPES WHERE TYPE_OID = :1", [ANYDATA_OID])
        assert cursor.fetchall() == [("SYS", "ANYDATA")]


@pytest.mark.parametrize("conversion, access, type_name, expected", [
    ("ConvertNumber(42)", "AccessNumber", "SYS.NUMBER", 42),
    ("ConvertVarchar2('Gr\u00fc\u00dfe \u20ac')", "AccessVarchar2", "SYS.VARCHAR2", "Gr\u00fc\u00dfe \u20ac"),
    ("ConvertNumber(NULL)", "AccessNumber", "SYS.NUMBER", None),
    ("ConvertVarchar2('x')", "AccessNumber", "SYS.VARCHAR2", None),
    # Text given for an interval is read as one.
    ("ConvertIntervalDS('1 02:03:04.5')", "AccessIntervalDS", "SYS.INTERVAL_DAY_SECOND",
     datetime.timedelta(days=1, hours=2, minutes=3, seconds=4.5)),
])
def test_functions_answer_for_their_contents(oracledb, fresh_server, conversion, access, type_name,
                                             expected):
    with connect(oracledb, fresh_server) as connection:
        cursor = connection.cursor()
        cursor.execute(f"SELECT SYS.ANYDATA.GetTypeName(SYS.ANYDATA.{conversion}), "
                       f"SYS.ANYDATA.{access}(SYS.ANYDATA.{conversion}) FROM SYS.DUAL")
        assert cursor.fetchall() == [(type_name, expected)]

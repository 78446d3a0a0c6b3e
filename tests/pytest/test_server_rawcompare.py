"""A RAW column compared with a bind: python-oracledb (thin mode, written
apart from this project) looks a type up by its OID in SYS.ALL_TYPES as the
direct-mode client does, and the text placeholder the server describes
before the bind's value is known converts to RAW, as Oracle's implicit
conversion of text to RAW (HEXTORAW) does."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))


@pytest.fixture(scope="module")
def connection(scott_connect):
    conn = scott_connect()
    conn.cursor().execute("create type rc_point as object (x number)")
    yield conn
    conn.close()


def test_type_found_by_its_oid_bound_as_raw(connection):
    cursor = connection.cursor()
    cursor.execute("select type_oid from sys.all_types where type_name = 'RC_POINT'")
    oid = cursor.fetchone()[0]
    assert isinstance(oid, bytes) and len(oid) == 16
    cursor.execute("SELECT OWNER, TYPE_NAME, SUPERTYPE_OWNER, SUPERTYPE_NAME FROM SYS.ALL_TYPES"
                   " WHERE TYPE_OID = :1", [oid])
    assert cursor.fetchall() == [("SCOTT", "RC_POINT", None, None)]


@pytest.mark.parametrize("condition, bind, rows", [
    ("TYPE_OID = :1", b"\x00" * 16, []),
    (":1 = TYPE_OID", None, [("RC_POINT",)]),
    ("TYPE_OID = HEXTORAW(:1)", None, [("RC_POINT",)]),
])
def test_raw_column_against_raw_and_text(connection, condition, bind, rows):
    cursor = connection.cursor()
    cursor.execute("select type_oid from sys.all_types where type_name = 'RC_POINT'")
    oid = cursor.fetchone()[0]
    value = bind
    if value is None:
        value = oid.hex() if "HEXTORAW" in condition else oid
    cursor.execute("SELECT TYPE_NAME FROM SYS.ALL_TYPES WHERE OWNER = 'SCOTT' AND " + condition, [value])
    assert cursor.fetchall() == rows

"""UTL_REF.UPDATE_OBJECT in the test server's blocks: the object replaces
the row its REF names.  python-oracledb (thin mode) binds no REFs, so the
block runs on the server's engine directly; the REF bytes are made the
way the server documents them (0x01, table object number, row number,
type OID) and the rows are read back with plain SQL."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver.objimage import Obj   # noqa: E402

BLOCK = "begin utl_ref.update_object(:r, :o); end;"


@pytest.fixture
def points(scott_engine):
    from tnsserver import objects
    db, session = scott_engine
    for sql in ("create type ur_point as object (x number, y number)",
                "create type ur_other as object (x number, y number)",
                "create table ur_points of ur_point",
                "insert into ur_points values (ur_point(1, 2))",
                "insert into ur_points values (ur_point(3, 4))"):
        session.execute(sql)
    return session, objects.catalog(db)


def _ref(session, x):
    return session.execute("select ref(p) from ur_points p where p.x = %d" % x).rows[0][0]


def test_update_object_replaces_the_referenced_row(points):
    session, cat = points
    point = cat.types[("SCOTT", "UR_POINT")]
    session.execute(BLOCK, {"R": _ref(session, 3), "O": Obj(point, [30, None])})
    assert session.execute("select p.x, p.y from ur_points p order by p.x").rows == [(1, 2), (30, None)]
    # The REF still names the row.
    assert session.execute("select deref(:r) from dual", {"R": _ref(session, 30)}).rows[0][0].items == [30, None]


@pytest.mark.parametrize("case, code", [("dangling", 21700), ("null", 21700), ("other type", 932)])
def test_update_object_refuses_what_names_no_row_of_its_type(points, case, code):
    from tnsserver.sqlengine_values import OraError
    session, cat = points
    point = cat.types[("SCOTT", "UR_POINT")]
    ref = _ref(session, 1)
    obj = Obj(point, [5, 6])
    if case == "dangling":
        session.execute("delete from ur_points p where p.x = 1")
    elif case == "null":
        ref = None
    else:
        obj = Obj(cat.types[("SCOTT", "UR_OTHER")], [5, 6])
    with pytest.raises(OraError) as raised:
        session.execute(BLOCK, {"R": ref, "O": obj})
    assert raised.value.code == code
    assert (5, 6) not in session.execute("select p.x, p.y from ur_points p").rows

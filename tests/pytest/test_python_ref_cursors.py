"""REF cursors a call hands back, against the TNS test server: a cursor the
server left unopened (an OUT parameter the procedure never opened, an IN OUT
one given None or an opened cursor and left alone, a function's result, a
block's `:c` inside a branch not taken) in direct mode, through the stand-in
client library, in its Oracle 7.3 call style (scenario v734) and in the
legacy call below TTC version 8 (ttc-5); a closed cursor given as the value;
and a REF cursor's rows at every TTC version before the all-in-one call
carries blocks (4 to 7).

An unopened cursor is NULL: it comes back as None, or as the very cursor
object the caller gave, whose fetches say the cursor was never opened; the
session goes on.  python-oracledb, on the same server, reads the same
replies: its cursor of an unopened REF cursor refuses to fetch too."""

import os

import pytest

import oracle

# The connection styles: (home, service).  ttc-5's blocks go by the legacy
# call, whose REF cursor value is a cursor number rather than a describe.
STYLES = [("direct", "test"), ("client", "test"), ("client", "test.v734"),
          ("direct", "test.ttc-5"), ("client", "test.ttc-5")]
STYLE_IDS = [f"{home}-{service}" for home, service in STYLES]

NEVER_OPENED = "never opened"
BLOCK = "begin if 1 = 0 then open :c for select 1 from dual; end if; end;"


def connect(server, home, service="test", **extra):
    if home == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    return oracle.connect(Direct=home == "direct", DSN=f"{server.host}:{server.port}/{service}",
                          UserName="scott", Password="tiger", **extra)


@pytest.fixture(scope="module")
def stored(scott_server, scott_connect):
    """The procedures and function the cases call, made once by
    python-oracledb: rc_out leaves its OUT cursor alone, rc_inout its IN OUT
    one, rc_func returns an unopened cursor, rc_open opens one over three
    rows after marking rc_marks."""
    conn = scott_connect()
    cursor = conn.cursor()
    for sql in (
            "create table rc_marks (k number)",
            "create or replace procedure rc_out(c out sys_refcursor) is begin null; end;",
            "create or replace procedure rc_inout(c in out sys_refcursor) is begin null; end;",
            "create or replace function rc_func return sys_refcursor is c sys_refcursor; begin return c; end;",
            "create or replace procedure rc_open(c out sys_refcursor) is begin insert into rc_marks values (1); "
            "open c for select level n, 'x' || level t from dual connect by level <= 3; end;"):
        cursor.execute(sql)
    conn.close()
    return scott_server


# (case, how it calls, what it calls, the value given: None, "given" a
# fresh cursor, "opened" a cursor holding a query's rows).
UNOPENED = [
    ("OUT parameter, None given", "callproc", "rc_out", None),
    ("OUT parameter, cursor given", "callproc", "rc_out", "given"),
    ("IN OUT parameter, None given", "callproc", "rc_inout", None),
    ("IN OUT parameter, opened cursor given", "callproc", "rc_inout", "opened"),
    ("function result", "callproc", "rc_func", None),
    ("block, cursor given", "execute", BLOCK, "given"),
]


@pytest.mark.parametrize("home, service", STYLES, ids=STYLE_IDS)
def test_a_cursor_left_unopened_is_null(stored, home, service):
    conn = connect(stored, home, service)
    cursor = conn.cursor()
    for case, how, target, given in UNOPENED:
        value = None
        if given is not None:
            value = conn.cursor()
            if given == "opened":
                value.execute("select 1 from dual")
        if how == "callproc":
            got = cursor.callproc(target, [value])
            assert got == (value,) and got[0] is value, case
        else:
            cursor.execute(target, [value])
            assert cursor.description is None, case
        if value is not None:
            assert value.description is None, case
            for fetch in (value.fetchone, value.fetchall, lambda: value.fetchmany(2), lambda: list(value)):
                with pytest.raises(oracle.ProgrammingError, match=NEVER_OPENED):
                    fetch()
            # The cursor runs statements of its own again.
            value.execute("select 2 from dual")
            assert value.fetchall() == [(2,)], case
        cursor.execute("select 1 from dual")
        assert cursor.fetchall() == [(1,)], case
    conn.close()


def test_a_cursor_left_unopened_by_python_oracledb(stored, oracledb, scott_connect):
    conn = scott_connect()
    cursor = conn.cursor()
    for case, how, target, given in UNOPENED:
        if given == "opened":
            continue    # python-oracledb sends the cursor it holds, which this server does not keep
        if target == "rc_func":
            value = cursor.callfunc(target, oracledb.CURSOR)
        else:
            var = cursor.var(oracledb.CURSOR)
            if how == "callproc":
                cursor.callproc(target, [var])
            else:
                cursor.execute(target, [var])
            value = var.getvalue()
        with pytest.raises(oracledb.DatabaseError, match="DPY-4025"):
            value.fetchall()
        cursor.execute("select 1 from dual")
        assert cursor.fetchall() == [(1,)], case
    conn.close()


@pytest.mark.parametrize("home, service", STYLES[:3], ids=STYLE_IDS[:3])
def test_a_closed_cursor_is_refused_before_the_call(stored, home, service):
    conn = connect(stored, home, service)
    cursor = conn.cursor()
    cursor.execute("delete from rc_marks")
    closed = conn.cursor()
    closed.close()
    with pytest.raises(oracle.InterfaceError, match="parameter `C`.* is closed"):
        cursor.callproc("rc_open", [closed])
    with pytest.raises(oracle.InterfaceError, match="is closed"):
        cursor.execute("begin rc_open(:c); end;", [closed])
    with pytest.raises(oracle.InterfaceError, match="already closed"):
        closed.fetchall()
    # Nothing ran.
    cursor.execute("select count(*) from rc_marks")
    assert cursor.fetchall() == [(0,)]
    opened = conn.cursor()
    assert cursor.callproc("rc_open", [opened])[0] is opened
    assert opened.fetchall() == [(1, "x1"), (2, "x2"), (3, "x3")]
    conn.close()


# Below TTC version 8 a block goes by the legacy call; a TTC 4 server takes
# only the positional logon, which the client-library home does not offer.
LEGACY = [("direct", 4), ("direct", 5), ("direct", 6), ("direct", 7), ("client", 5), ("client", 6),
          ("client", 7)]


@pytest.mark.parametrize("home, ttc", LEGACY, ids=[f"{h}-ttc-{t}" for h, t in LEGACY])
def test_ref_cursor_rows_below_ttc_8(stored, home, ttc):
    extra = {"MinLogonScheme": "Positional"} if ttc == 4 else {}
    conn = connect(stored, home, f"test.ttc-{ttc}", **extra)
    cursor = conn.cursor()
    rows = [(1, "x1"), (2, "x2"), (3, "x3")]
    (ref,) = cursor.callproc("rc_open", [None])
    assert [d[0] for d in ref.description] == ["N", "T"]
    assert ref.fetchall() == rows
    given = conn.cursor()
    cursor.execute("begin open :c for select level * 7 from dual connect by level <= 2; end;", [given])
    assert given.fetchall() == [(7,), (14,)]
    cursor.execute("select 1 from dual")
    assert cursor.fetchall() == [(1,)]
    conn.close()

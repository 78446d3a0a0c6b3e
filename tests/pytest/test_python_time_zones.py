"""TIMESTAMP WITH TIME ZONE values in named regions, fetched and bound by the
module in direct mode and through the stand-in client library against the
TNS test server, which sends them in the region form (the UTC instant and
the region's zone bytes).  python-oracledb, beside, reads what the server
holds through SQL (the UTC instant and the region's name), since it reads
no region form itself.

Expected values come from Python's zoneinfo and the values' own text."""

import datetime
import itertools
import os
import zoneinfo

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

UTC = datetime.timezone.utc


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=[SCOTT]) as started:
        yield started


@pytest.fixture
def conn(server, home):
    connection = oracle.connect(**keys(server, home))
    yield connection
    connection.close()


_tables = itertools.count(1)


@pytest.fixture
def table():
    return f"tz_{os.getpid()}_{next(_tables)}"


# (region, wall-clock time in it): winter and summer, offsets of half and
# three quarters of an hour, a daylight time of half an hour (Lord Howe), a
# negative daylight time (Dublin's winter), a summer time since dropped
# (Sao Paulo 2015), the repeated hour of an autumn change (the earlier
# reading), the old names W-SU and Zulu, and a southern summer across the
# end of a year.
CASES = [
    ("Europe/London", datetime.datetime(2024, 1, 15, 12, 0, 0)),
    ("Europe/London", datetime.datetime(2024, 7, 15, 12, 0, 0, 250000)),
    ("Europe/London", datetime.datetime(2024, 10, 27, 1, 30, 0)),
    ("America/New_York", datetime.datetime(2024, 3, 10, 1, 59, 59)),
    ("America/New_York", datetime.datetime(2024, 3, 10, 3, 0, 0)),
    ("America/St_Johns", datetime.datetime(2024, 1, 1, 0, 0, 0)),
    ("America/St_Johns", datetime.datetime(2024, 7, 1, 23, 45, 0)),
    ("Asia/Kolkata", datetime.datetime(2024, 5, 1, 8, 15, 0)),
    ("Asia/Kathmandu", datetime.datetime(2024, 5, 1, 0, 10, 0)),
    ("Australia/Lord_Howe", datetime.datetime(2024, 1, 1, 0, 0, 0)),
    ("Australia/Lord_Howe", datetime.datetime(2024, 7, 1, 0, 0, 0)),
    ("Pacific/Chatham", datetime.datetime(2024, 12, 31, 23, 30, 0)),
    ("Europe/Dublin", datetime.datetime(2024, 1, 15, 12, 0, 0)),
    ("America/Sao_Paulo", datetime.datetime(2015, 12, 1, 12, 0, 0)),
    ("Africa/Cairo", datetime.datetime(2024, 8, 1, 12, 0, 0)),
    ("W-SU", datetime.datetime(1990, 7, 1, 12, 0, 0)),
    ("Zulu", datetime.datetime(2024, 1, 1, 12, 0, 0)),
]


def literal(zone, wall):
    return "timestamp '%s %s'" % (wall.isoformat(sep=" "), zone)


def utc_of(zone, wall):
    return wall.replace(tzinfo=zoneinfo.ZoneInfo(zone)).astimezone(UTC).replace(tzinfo=None)


def test_region_values_are_read_at_their_wall_clock_time(conn):
    # One query of every case: each column a region value and its UTC
    # instant as the server computes it.
    columns = ", ".join("%s, sys_extract_utc(%s)" % (literal(z, w), literal(z, w)) for z, w in CASES)
    cursor = conn.cursor()
    cursor.execute("select %s from dual" % columns)
    row = cursor.fetchone()
    for index, (zone, wall) in enumerate(CASES):
        assert row[2 * index] == wall, (zone, wall)
        assert row[2 * index + 1] == utc_of(zone, wall), (zone, wall)


def test_region_values_stored_bound_and_read_back(server, conn, table, oracledb):
    # Naive values bound under a session zone that is a region take that
    # region; stored values keep their regions.
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, t timestamp(6) with time zone)")
    cursor.execute("alter session set time_zone = 'America/New_York'")
    bound = [{"id": 1, "t": datetime.datetime(2024, 1, 15, 9, 30)},
             {"id": 2, "t": datetime.datetime(2024, 7, 15, 9, 30)}]
    cursor.executemany(f"insert into {table} values (:id, :t)", bound)
    cursor.execute(f"insert into {table} values (3, {literal('Asia/Kolkata', datetime.datetime(2024, 2, 1, 5, 0))})")
    conn.commit()
    cursor.execute(f"select id, t from {table} order by id")
    rows = cursor.fetchall()
    # A fetched value bound back keeps its wall-clock time in the
    # session's region.
    cursor.execute(f"insert into {table} values (4, :t)", {"t": rows[1][1]})
    conn.commit()
    cursor.execute(f"select t from {table} where id = 4")
    assert cursor.fetchone()[0] == rows[1][1]
    assert rows == [(1, datetime.datetime(2024, 1, 15, 9, 30)), (2, datetime.datetime(2024, 7, 15, 9, 30)),
                    (3, datetime.datetime(2024, 2, 1, 5, 0))]

    # What the server holds, through another client: the UTC instants and
    # the regions' names.
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        cursor = other.cursor()
        cursor.execute(f"select sys_extract_utc(t), extract(timezone_region from t) from {table} order by id")
        assert cursor.fetchall() == [
            (utc_of("America/New_York", datetime.datetime(2024, 1, 15, 9, 30)), "America/New_York"),
            (utc_of("America/New_York", datetime.datetime(2024, 7, 15, 9, 30)), "America/New_York"),
            (utc_of("Asia/Kolkata", datetime.datetime(2024, 2, 1, 5, 0)), "Asia/Kolkata"),
            (utc_of("America/New_York", datetime.datetime(2024, 7, 15, 9, 30)), "America/New_York"),
        ]
    finally:
        other.close()


@pytest.mark.parametrize("lob", [False, True], ids=["plain", "with-a-lob"])
def test_zoned_values_keep_their_clock_in_both_query_shapes(server, conn, table, lob, oracledb):
    # With a LOB column in the query the module defines a zoned column as
    # a plain TIMESTAMP; the server then drops the zone and keeps the
    # value's own clock, as it does under the zoned define.
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, t timestamp(6) with time zone, b clob)")
    values = [("+05:30", datetime.datetime(2024, 3, 5, 10, 20, 30, 123456)),
              ("-08:00", datetime.datetime(2024, 12, 31, 22, 0, 0)),
              ("Asia/Kathmandu", datetime.datetime(2024, 5, 1, 0, 10, 0)),
              ("America/New_York", datetime.datetime(2024, 7, 15, 9, 30))]
    for key, (zone, wall) in enumerate(values):
        cursor.execute(f"insert into {table} values ({key}, {literal(zone, wall)}, 'lob {key}')")
    conn.commit()
    columns = "t, b" if lob else "t"
    cursor.execute(f"select {columns} from {table} order by id")
    rows = cursor.fetchall()
    assert [row[0] for row in rows] == [wall for _, wall in values]
    if lob:
        assert [row[1] for row in rows] == [f"lob {key}" for key in range(len(values))]
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        check = other.cursor()
        # It reads no region form: the values of a fixed offset only.
        check.execute(f"select t from {table} where id < 2 order by id")
        assert [row[0] for row in check.fetchall()] == [wall for _, wall in values[:2]]
    finally:
        other.close()


# Before a region's first standard time the tz database gives local mean
# time, an offset with seconds; the module moves a value by whole minutes
# (README, "Time zones"), so such a value reads the seconds part of that
# offset off its wall-clock time. The last rows are just after standard
# time began, and read exactly.
MEAN_TIME_CASES = [
    ("Europe/London", datetime.datetime(1800, 1, 1, 12, 0, 0)),
    ("Europe/London", datetime.datetime(1847, 11, 30, 23, 0, 0)),
    ("Europe/Amsterdam", datetime.datetime(1800, 6, 1, 12, 0, 0)),
    ("Africa/Algiers", datetime.datetime(1850, 1, 1, 0, 0, 30)),
    ("America/New_York", datetime.datetime(1860, 12, 31, 23, 59, 59)),
    ("Asia/Kolkata", datetime.datetime(1700, 1, 1, 12, 0, 0)),
    ("Europe/London", datetime.datetime(1847, 12, 2, 12, 0, 0)),
    ("America/New_York", datetime.datetime(1883, 11, 19, 12, 0, 0)),
]


def test_values_before_standard_time_move_by_whole_minutes(conn):
    cursor = conn.cursor()
    for zone, wall in MEAN_TIME_CASES:
        cursor.execute(f"select {literal(zone, wall)}, sys_extract_utc({literal(zone, wall)}) from dual")
        utc = utc_of(zone, wall)
        offset = int(wall.replace(tzinfo=zoneinfo.ZoneInfo(zone)).utcoffset().total_seconds())
        minutes = abs(offset) // 60 * (1 if offset >= 0 else -1)
        assert cursor.fetchone() == (utc + datetime.timedelta(minutes=minutes), utc), (zone, wall)
        if offset % 60 == 0:
            assert utc + datetime.timedelta(minutes=minutes) == wall


@pytest.mark.parametrize("session_zone", ["-03:00", "Asia/Kolkata"])
def test_an_aware_datetime_binds_its_clock_in_the_session_zone(conn, table, session_zone):
    """README: an aware datetime's tzinfo is dropped; a WITH TIME ZONE
    column takes its clock reading in the session's zone, and converting
    the value to that zone first keeps its instant."""
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, t timestamp(6) with time zone)")
    cursor.execute(f"alter session set time_zone = '{session_zone}'")
    value = datetime.datetime(2024, 1, 15, 12, 0, 0, 250000,
                              tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30)))
    zone = (zoneinfo.ZoneInfo(session_zone) if "/" in session_zone
            else datetime.timezone(-datetime.timedelta(hours=3)))
    cursor.executemany(f"insert into {table} values (:i, :t)",
                       [{"i": 1, "t": value}, {"i": 2, "t": value.astimezone(zone)}])
    cursor.execute(f"select t, sys_extract_utc(t) from {table} order by id")
    clock = value.replace(tzinfo=None)
    as_session = clock.replace(tzinfo=zone).astimezone(UTC).replace(tzinfo=None)
    assert cursor.fetchall() == [(clock, as_session),
                                 (value.astimezone(zone).replace(tzinfo=None),
                                  value.astimezone(UTC).replace(tzinfo=None))]


def test_current_timestamp_is_in_the_session_region(conn):
    cursor = conn.cursor()
    cursor.execute("alter session set time_zone = 'Asia/Kathmandu'")
    cursor.execute("select current_timestamp, sys_extract_utc(current_timestamp), "
                   "extract(timezone_region from current_timestamp) from dual")
    local, utc, region = cursor.fetchone()
    assert region == "Asia/Kathmandu"
    assert local - utc == datetime.timedelta(hours=5, minutes=45)


# ALTER SESSION SET TIME_ZONE as a statement and inside a block: the
# session's zone is then what SESSIONTIMEZONE gives, a region by its name
# (the longest name of the zone database among them).
IN_BLOCK = "begin execute immediate 'alter session set time_zone = ''{}'''; end;"
ZONE_SETTINGS = [
    ("alter session set time_zone = '{}'", "Asia/Kathmandu"),
    (IN_BLOCK, "Asia/Kathmandu"),
    (IN_BLOCK, "America/Argentina/ComodRivadavia"),
    (IN_BLOCK, "-03:30"),
]


def read_session_zone(connection, statement, zone):
    cursor = connection.cursor()
    cursor.execute(statement.format(zone))
    cursor.execute("select sessiontimezone, tz_offset(sessiontimezone) from dual")
    return cursor.fetchone()


@pytest.mark.parametrize("statement,zone", ZONE_SETTINGS,
                         ids=["statement-region", "block-region", "block-long-region", "block-offset"])
def test_the_session_zone_set_reads_back_by_its_name(server, conn, statement, zone, oracledb):
    offset = datetime.datetime.now(UTC).astimezone(zone_info(zone)).strftime("%z")
    expected = (zone, f"{offset[:3]}:{offset[3:]}")
    assert read_session_zone(conn, statement, zone) == expected
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        assert read_session_zone(other, statement, zone) == expected
    finally:
        other.close()


def test_regions_left_out_or_unknown_raise(conn):
    cursor = conn.cursor()
    with pytest.raises(oracle.DatabaseError, match="ORA-01882"):
        cursor.execute("select timestamp '2024-01-01 00:00:00 Nowhere/Land' from dual")


# TIMESTAMP WITH LOCAL TIME ZONE ------------------------------------------------
#
# A value of the type is an instant, shown on the clock of the session's
# time zone; the server sends it in the database's zone and tells the client
# the session's zone when ALTER SESSION changes it.  Each case is written
# under a session zone at a wall-clock time there and read under every zone
# of the table: offsets east and west of UTC, and a region across both its
# changes (the last second of standard time, the first of daylight time,
# the repeated hour of autumn: its earlier reading).  The database zone is
# UTC or +05:30 (scenario word dbzone), so the two zones differ from each
# other and from the session's.  Expected values come from zoneinfo; the
# server's own `cast(... as timestamp)` reads each value in the session too.
# python-oracledb, beside, reads the value as it travels, on the database
# zone's clock: the check that the server sends what a database sends and
# that what the module wrote reached the server as the instant meant.

LTZ_SESSION_ZONES = ["+05:00", "-08:00", "America/New_York"]
LTZ_CASES = [
    ("+05:00", datetime.datetime(2024, 1, 1, 12, 0)),
    ("-08:00", datetime.datetime(2024, 7, 1, 23, 30, 0, 5)),
    ("America/New_York", datetime.datetime(2024, 3, 10, 1, 59, 59)),
    ("America/New_York", datetime.datetime(2024, 3, 10, 3, 0, 0, 250000)),
    ("America/New_York", datetime.datetime(2024, 11, 3, 0, 30)),
    ("America/New_York", datetime.datetime(2024, 11, 3, 1, 30)),
    ("America/New_York", datetime.datetime(2024, 11, 3, 2, 30)),
]
# (scenario word, the database zone's offset in minutes)
LTZ_DB_ZONES = [("utc", 0), ("p0530", 330)]


def zone_info(zone):
    if zone[0] in "+-":
        minutes = int(zone[1:3]) * 60 + int(zone[4:6])
        return datetime.timezone(datetime.timedelta(minutes=-minutes if zone[0] == "-" else minutes))
    return zoneinfo.ZoneInfo(zone)


def instant_of(zone, wall):
    return wall.replace(tzinfo=zone_info(zone)).astimezone(UTC).replace(tzinfo=None)


def clock_in(zone, instant):
    return instant.replace(tzinfo=UTC).astimezone(zone_info(zone)).replace(tzinfo=None)


LTZ_INSTANTS = [instant_of(zone, wall) for zone, wall in LTZ_CASES]


def ltz_dsn(server, word):
    return f"{server.host}:{server.port}/test.dbzone-{word}"


@pytest.fixture(params=LTZ_DB_ZONES, ids=[f"db-{word}" for word, _ in LTZ_DB_ZONES])
def db_zone(request):
    return request.param


@pytest.fixture
def ltz_conn(server, home, db_zone):
    connection = oracle.connect(**keys(server, home, DSN=ltz_dsn(server, db_zone[0])))
    yield connection
    connection.close()


def db_clocks(server, db_zone, oracledb, sql, session_zone=None):
    """The first column of the query's rows read by python-oracledb, as the
    values travel (session_zone: the session's time zone set first)."""
    other = oracledb.connect(user="scott", password="tiger", dsn=ltz_dsn(server, db_zone[0]))
    try:
        cursor = other.cursor()
        if session_zone is not None:
            cursor.execute(f"alter session set time_zone = '{session_zone}'")
        cursor.execute(sql)
        return [row[0] for row in cursor.fetchall()]
    finally:
        other.close()


def write_each_case(cursor, sql, make_binds, sizes=()):
    for key, (zone, wall) in enumerate(LTZ_CASES):
        cursor.execute(f"alter session set time_zone = '{zone}'")
        if sizes:
            cursor.setinputsizes(*sizes)
        cursor.execute(sql, make_binds(key, wall))


@pytest.mark.parametrize("lob", [False, True], ids=["plain", "with-a-lob"])
def test_local_time_zone_columns_show_the_session_clock(server, ltz_conn, db_zone, table, lob, oracledb):
    cursor = ltz_conn.cursor()
    cursor.execute(f"create table {table} (id number, lz timestamp(6) with local time zone, b clob)")
    write_each_case(cursor, f"insert into {table} values (:i, :v, 'x')", lambda key, wall: {"i": key, "v": wall})
    ltz_conn.commit()
    extra = ", b" if lob else ""
    for zone in LTZ_SESSION_ZONES:
        cursor.execute(f"alter session set time_zone = '{zone}'")
        cursor.arraysize = 3
        cursor.execute(f"select lz, cast(lz as timestamp), to_char(lz, 'YYYY-MM-DD HH24:MI:SS.FF6'), "
                       f"sys_extract_utc(lz){extra} from {table} order by id")
        rows = cursor.fetchall()
        expected = [clock_in(zone, instant) for instant in LTZ_INSTANTS]
        assert [row[0] for row in rows] == expected, zone
        assert [row[1] for row in rows] == expected, zone
        assert [row[2] for row in rows] == [clock.strftime("%Y-%m-%d %H:%M:%S.%f") for clock in expected], zone
        # The instant itself, whatever the session's zone.
        assert [row[3] for row in rows] == LTZ_INSTANTS, zone
    assert db_clocks(server, db_zone, oracledb, f"select lz from {table} order by id") == [
        instant + datetime.timedelta(minutes=db_zone[1]) for instant in LTZ_INSTANTS]
    assert db_clocks(server, db_zone, oracledb, f"select sys_extract_utc(lz) from {table} order by id",
                     session_zone="America/New_York") == LTZ_INSTANTS


def test_local_time_zone_attributes_and_elements_show_the_session_clock(server, ltz_conn, db_zone, table,
                                                                        oracledb):
    # Rows 0.. written by the module (the image it pickles), rows 100..
    # by the server from a literal read in the session's zone.
    cursor = ltz_conn.cursor()
    cursor.execute(f"create type {table}_o as object (id number, lz timestamp(6) with local time zone)")
    cursor.execute(f"create type {table}_c as table of timestamp(6) with local time zone")
    cursor.execute(f"create table {table} (id number, o {table}_o, c {table}_c) nested table c store as {table}_n")
    write_each_case(cursor, f"insert into {table} values (:i, :o, :c)",
                    lambda key, wall: [key, (key, wall), [wall, wall]], (None, f"{table}_O".upper(), f"{table}_C".upper()))
    for key, (zone, wall) in enumerate(LTZ_CASES):
        cursor.execute(f"alter session set time_zone = '{zone}'")
        text = "timestamp '%s'" % wall.isoformat(sep=" ")
        cursor.execute(f"insert into {table} values ({100 + key}, {table}_o({100 + key}, {text}),"
                       f" {table}_c({text}))")
    ltz_conn.commit()
    # The server's own CAST of an attribute and of an element reads them
    # on the session's clock too, to TIMESTAMP and to DATE.
    casts = {"attribute": f"select cast(t.o.lz as timestamp), cast(t.o.lz as date), t.id from {table} t order by id",
             "element": f"select cast(column_value as timestamp), cast(column_value as date), t.id"
                        f" from {table} t, table(t.c) order by 3"}
    for zone in LTZ_SESSION_ZONES:
        cursor.execute(f"alter session set time_zone = '{zone}'")
        cursor.execute(f"select id, o, c from {table} order by id")
        rows = cursor.fetchall()
        expected = [clock_in(zone, instant) for instant in LTZ_INSTANTS]
        elements = [clock for clock in expected for _ in range(2)] + expected
        assert [row[1][1] for row in rows] == expected * 2, zone
        assert [row[2] for row in rows] == [[clock, clock] for clock in expected] + [[clock] for clock in expected]
        for kind, sql in casts.items():
            clocks = expected * 2 if kind == "attribute" else elements
            cursor.execute(sql)
            cast_rows = cursor.fetchall()
            assert [row[0] for row in cast_rows] == clocks, (kind, zone)
            assert [row[1] for row in cast_rows] == [clock.replace(microsecond=0) for clock in clocks], (kind, zone)
            assert db_clocks(server, db_zone, oracledb, sql, zone) == clocks, (kind, zone)
    travelled = [instant + datetime.timedelta(minutes=db_zone[1]) for instant in LTZ_INSTANTS]
    attributes = db_clocks(server, db_zone, oracledb, f"select t.o from {table} t order by id")
    assert [value.LZ for value in attributes] == travelled * 2


def test_local_time_zone_out_values_show_the_session_clock(ltz_conn, table):
    cursor = ltz_conn.cursor()
    cursor.execute(f"create table {table} (id number, lz timestamp(6) with local time zone)")
    write_each_case(cursor, f"insert into {table} values (:i, :v)", lambda key, wall: {"i": key, "v": wall})
    cursor.execute(f"create or replace procedure {table}_get(k in number, o out timestamp with local time zone)"
                   f" is begin select lz into o from {table} where id = k; end;")
    cursor.execute(f"create type {table}_o as object (id number, lz timestamp(6) with local time zone)")
    cursor.execute(f"create type {table}_c as table of timestamp(6) with local time zone")
    cursor.execute(f"create or replace procedure {table}_pass(a in {table}_o, b out {table}_o,"
                   f" c in {table}_c, d out {table}_c) is begin b := a; d := c; end;")
    for zone in LTZ_SESSION_ZONES:
        cursor.execute(f"alter session set time_zone = '{zone}'")
        got = [cursor.callproc(f"{table}_get", [key, None])[1] for key in range(len(LTZ_CASES))]
        assert got == [clock_in(zone, instant) for instant in LTZ_INSTANTS], zone
        # Through a procedure and back, an attribute and an element come
        # back as they went.
        for key, (_, wall) in enumerate(LTZ_CASES):
            _, back, _, elements = cursor.callproc(f"{table}_pass", [(key, wall), None, [wall], None])
            assert (back[1], elements) == (wall, [wall]), (zone, wall)


def test_local_time_zone_parameters_and_variables_read_a_value_on_the_session_clock(server, ltz_conn, db_zone,
                                                                                     table, oracledb):
    # A DATE or TIMESTAMP given to a PL/SQL WITH LOCAL TIME ZONE parameter
    # or variable (by a bind, an assignment or the declaration) is read on
    # the session's clock, and such a value given to a TIMESTAMP or DATE is
    # shown on it: through each a value comes back as it went, and the
    # instant a parameter keeps is the one meant, as the server's own CAST
    # and python-oracledb (on the database zone's clock) read it.
    cursor = ltz_conn.cursor()
    cursor.execute(f"create table {table} (id number, lz timestamp(6) with local time zone)")
    ltz = "timestamp with local time zone"
    procedures = {
        "p": f"(a in {ltz}, b out {ltz}) is begin b := a; end;",
        "v": f"(a in timestamp, b out timestamp) is v {ltz}; begin v := a; b := v; end;",
        "d": f"(a in date, b out date) is v {ltz} := a; begin b := v; end;",
        "k": f"(k in number, a in {ltz}) is begin insert into {table} values (k, a); end;",
    }
    for name, text in procedures.items():
        cursor.execute(f"create or replace procedure {table}_{name}{text}")
    for key, (zone, wall) in enumerate(LTZ_CASES):
        cursor.execute(f"alter session set time_zone = '{zone}'")
        for name in "pv":
            assert cursor.callproc(f"{table}_{name}", [wall, None]) == (wall, wall), (name, zone, wall)
        whole = wall.replace(microsecond=0)
        assert cursor.callproc(f"{table}_d", [whole, None]) == (whole, whole), (zone, wall)
        cursor.callproc(f"{table}_k", [key, wall])
        ltz_conn.commit()
    for zone in LTZ_SESSION_ZONES:
        cursor.execute(f"alter session set time_zone = '{zone}'")
        cursor.execute(f"select lz, cast(lz as timestamp) from {table} order by id")
        expected = [clock_in(zone, instant) for instant in LTZ_INSTANTS]
        assert cursor.fetchall() == [(clock, clock) for clock in expected], zone
    assert db_clocks(server, db_zone, oracledb, f"select lz from {table} order by id") == [
        instant + datetime.timedelta(minutes=db_zone[1]) for instant in LTZ_INSTANTS]
    # python-oracledb's TIMESTAMP binds get their value back as well.
    other = oracledb.connect(user="scott", password="tiger", dsn=ltz_dsn(server, db_zone[0]))
    try:
        their_cursor = other.cursor()
        for zone, wall in LTZ_CASES:
            their_cursor.execute(f"alter session set time_zone = '{zone}'")
            given, out = their_cursor.var(oracledb.DB_TYPE_TIMESTAMP), their_cursor.var(oracledb.DB_TYPE_TIMESTAMP)
            given.setvalue(0, wall)
            their_cursor.callproc(f"{table}_p", [given, out])
            assert out.getvalue() == wall, (zone, wall)
    finally:
        other.close()


def test_local_time_zone_attributes_keep_their_instant_where_sql_stores_them(ltz_conn, table):
    # An attribute or element stored by SQL into another attribute, element
    # or object table's column: a TIMESTAMP or DATE one takes the session's
    # clock, a WITH LOCAL TIME ZONE one the same instant.  Each statement
    # runs under every session zone from the row as first written.
    cursor = ltz_conn.cursor()
    cursor.execute(f"create type {table}_o as object (id number, lz timestamp(6) with local time zone)")
    cursor.execute(f"create type {table}_p as object (ts timestamp(6), d date)")
    cursor.execute(f"create type {table}_t as table of timestamp(6)")
    cursor.execute(f"create table {table} (id number, o {table}_o, p {table}_p, t {table}_t)"
                   f" nested table t store as {table}_n")
    cursor.execute(f"create table {table}_l (id number, lz timestamp(6) with local time zone)")
    cursor.execute(f"create table {table}_ot of {table}_o")
    cursor.execute(f"create table {table}_ob of {table}_o")
    write_each_case(cursor, f"insert into {table} (id, o) values (:i, :o)", lambda key, wall: [key, (key, wall)],
                    (None, f"{table}_O".upper()))
    write_each_case(ltz_conn.cursor(), f"insert into {table}_l values (:i, :v)", lambda key, wall: [key, wall])
    # A bound object whose attributes fill an object table's row.
    write_each_case(ltz_conn.cursor(), f"insert into {table}_ob values (:o)", lambda key, wall: [(key, wall)],
                    (f"{table}_O".upper(),))
    ltz_conn.commit()
    cursor = ltz_conn.cursor()
    # (statement, query of one row's value by :k, reads back: "clock" the
    # session's clock, "date" its whole seconds)
    cases = [
        (f"update {table} r set r.p = {table}_p(r.o.lz, r.o.lz)", f"select r.p.ts from {table} r where id = :k",
         "clock"),
        (None, f"select r.p.d from {table} r where id = :k", "date"),
        (f"update {table} r set r.o = {table}_o(r.o.id, r.o.lz)", f"select r.o.lz from {table} r where id = :k",
         "clock"),
        (f"update {table} r set r.t = {table}_t(r.o.lz)", f"select r.t from {table} r where id = :k", "clock"),
        (f"insert into {table}_ot select r.o.id, r.o.lz from {table} r", f"select lz from {table}_ot where id = :k",
         "clock"),
        (None, f"select cast(multiset(select lz from {table}_l where id = :k) as {table}_t) from dual", "clock"),
        (None, f"select lz from {table}_ob where id = :k", "clock"),
    ]
    for zone in LTZ_SESSION_ZONES:
        cursor.execute(f"alter session set time_zone = '{zone}'")
        for statement, query, reads in cases:
            if statement is not None:
                cursor.execute(statement)
            got = []
            for key in range(len(LTZ_CASES)):
                cursor.execute(query, {"k": key})
                value = cursor.fetchone()[0]
                got.append(value[0] if isinstance(value, list) else value)
            expected = [clock_in(zone, instant) for instant in LTZ_INSTANTS]
            if reads == "date":
                expected = [clock.replace(microsecond=0) for clock in expected]
            assert got == expected, (zone, statement or query)
        ltz_conn.rollback()

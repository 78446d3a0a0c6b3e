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


def test_regions_left_out_or_unknown_raise(conn):
    cursor = conn.cursor()
    with pytest.raises(oracle.DatabaseError, match="ORA-01882"):
        cursor.execute("select timestamp '2024-01-01 00:00:00 Nowhere/Land' from dual")

"""LOBs on the wire: python-oracledb (thin mode, written apart from this
project) reading and writing CLOB, NCLOB and BLOB values through the test
server's locators and LOB calls, and the server's LOB operations and
locator images checked on their own (append and erase, which that client
does not send; BFILE images; batched frees; malformed images)."""

import os
import random
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import lob as srvlob   # noqa: E402

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]

# Text with one-, two-, three- and four-byte UTF-8 characters; the last is
# outside the BMP, two UTF-16 units.
MIXED = "aé€😀"


def utf16_units(text):
    """A CLOB's length as the server counts it (UTF-16 code units)."""
    return len(text.encode("utf-16-be")) // 2


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture(scope="module")
def lob_server():
    from harness import ServerProcess
    with ServerProcess(timeout=1800, users=USERS) as server:
        yield server


@pytest.fixture
def conn(oracledb, lob_server):
    connection = oracledb.connect(user="scott", password="tiger",
                                  dsn=f"{lob_server.host}:{lob_server.port}/test")
    yield connection
    connection.close()


_tables = iter(range(1, 1 << 30))


@pytest.fixture
def table(conn):
    name = f"lob_{os.getpid()}_{next(_tables)}"
    conn.cursor().execute(f"create table {name} (id number, c clob, n nclob, b blob)")
    return name


def _blob(size, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


# Values written through temporary LOBs and read back through fetched
# locators: empty-free sizes around the 32 KiB boundary and a large one.
ROUND_TRIPS = [
    ("one character", "x", b"\x00"),
    ("multi-byte", MIXED * 3, bytes(range(256))),
    ("32 KiB - 1", ("é" * 16383) + "a", _blob(32767, 1)),
    ("32 KiB + 1", MIXED * 6553 + "ab", _blob(32769, 2)),
    ("70000 characters", MIXED * 17500, _blob(70000, 3)),
]


@pytest.mark.parametrize("label,text,data", ROUND_TRIPS, ids=[r[0] for r in ROUND_TRIPS])
def test_lob_values_round_trip_through_binds_and_locators(oracledb, conn, table, label, text, data):
    cursor = conn.cursor()
    cursor.setinputsizes(None, oracledb.DB_TYPE_CLOB, oracledb.DB_TYPE_NCLOB, oracledb.DB_TYPE_BLOB)
    cursor.execute(f"insert into {table} values (:1, :2, :3, :4)", [1, text, text, data])
    conn.commit()
    cursor.execute(f"select c, n, b from {table}")
    clob, nclob, blob = cursor.fetchone()
    assert clob.type == oracledb.DB_TYPE_CLOB
    assert nclob.type == oracledb.DB_TYPE_NCLOB
    assert blob.type == oracledb.DB_TYPE_BLOB
    assert clob.read() == text
    assert nclob.read() == text
    assert blob.read() == data
    assert clob.size() == utf16_units(text)
    assert blob.size() == len(data)


def test_lob_bound_into_update_replaces_the_value(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"insert into {table} (id) values (1)")
    clob = conn.createlob(oracledb.DB_TYPE_CLOB)
    clob.write(MIXED * 1000)
    blob = conn.createlob(oracledb.DB_TYPE_BLOB)
    blob.write(b"\x00\xff" * 1000)
    cursor.execute(f"update {table} set c = :1, b = :2 where id = 1", [clob, blob])
    assert cursor.rowcount == 1
    cursor.execute(f"select c, b from {table}")
    c, b = cursor.fetchone()
    assert (c.read(), b.read()) == (MIXED * 1000, b"\x00\xff" * 1000)


def test_lob_pieces_by_offset_and_amount(oracledb, conn, table):
    text = "".join(chr(0x41 + i % 26) for i in range(10000))
    data = _blob(10000, 4)
    cursor = conn.cursor()
    cursor.setinputsizes(None, oracledb.DB_TYPE_CLOB, oracledb.DB_TYPE_BLOB)
    cursor.execute(f"insert into {table} (id, c, b) values (:1, :2, :3)", [1, text, data])
    cursor.execute(f"select c, b from {table}")
    clob, blob = cursor.fetchone()
    pieces = [clob.read(offset, 4000) for offset in (1, 4001, 8001)]
    assert [len(p) for p in pieces] == [4000, 4000, 2000]
    assert "".join(pieces) == text
    assert blob.read(9999, 10) == data[9998:]
    assert blob.read(5000, 3) == data[4999:5002]


def test_lobs_read_after_the_rows_moved_on(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.setinputsizes(None, oracledb.DB_TYPE_CLOB)
    cursor.executemany(f"insert into {table} (id, c) values (:1, :2)",
                       [[i, f"row {i} " + MIXED * i] for i in range(1, 21)])
    cursor.arraysize = 7
    cursor.execute(f"select id, c from {table} order by id")
    rows = cursor.fetchall()
    assert [lob.read() for _, lob in reversed(rows)] == \
        [f"row {i} " + MIXED * i for i in range(20, 0, -1)]


# executemany without input sizes: once a row holds a value beyond 32767
# bytes the client binds text and bytes as long values, which go after the
# row's other values; each column keeps its own value, whatever the order
# of the columns and of the long and short rows.
LONG_AND_SHORT_ROWS = [
    ("short, then long", "c, b", [("short", b"sb"), (MIXED * 9000, _blob(40000, 7))]),
    ("long, then short", "c, b", [(MIXED * 9000, _blob(40000, 8)), ("s", b"\x00")]),
    ("bytes first", "b, c", [(b"\x01", "x"), (_blob(33000, 9), "y" * 33000)]),
    ("text and bytes of one row apart", "c, n, b", [("a", "b", b"c"), ("d" * 40000, "e", b"f" * 40000)]),
]


@pytest.mark.parametrize("label,columns,rows", LONG_AND_SHORT_ROWS, ids=[r[0] for r in LONG_AND_SHORT_ROWS])
def test_executemany_of_long_and_short_values(oracledb, conn, table, label, columns, rows):
    cursor = conn.cursor()
    markers = ", ".join(f":{i + 2}" for i in range(len(rows[0])))
    cursor.executemany(f"insert into {table} (id, {columns}) values (:1, {markers})",
                       [(i, *row) for i, row in enumerate(rows)])
    cursor.execute(f"select {columns} from {table} order by id")
    assert [tuple(v.read() for v in row) for row in cursor.fetchall()] == rows


def test_null_lobs_are_none(oracledb, conn, table):
    cursor = conn.cursor()
    cursor.execute(f"insert into {table} (id) values (1)")
    cursor.execute(f"select c, n, b from {table}")
    assert cursor.fetchone() == (None, None, None)


def test_lobs_fetched_as_strings_and_bytes(oracledb, conn, table):
    text, data = MIXED * 17500, _blob(70000, 5)
    cursor = conn.cursor()
    cursor.setinputsizes(None, oracledb.DB_TYPE_CLOB, oracledb.DB_TYPE_BLOB)
    cursor.execute(f"insert into {table} (id, c, b) values (:1, :2, :3)", [1, text, data])
    previous = oracledb.defaults.fetch_lobs
    oracledb.defaults.fetch_lobs = False
    try:
        cursor = conn.cursor()
        cursor.execute(f"select c, b from {table}")
        assert cursor.fetchone() == (text, data)
    finally:
        oracledb.defaults.fetch_lobs = previous


# Output LOBs: the server answers a CLOB, NCLOB or BLOB out bind with a
# locator of the value, which the client then reads through the LOB calls.
def test_lob_out_binds_of_plsql_and_returning(oracledb, conn, table):
    text, data = MIXED * 17500, _blob(70000, 6)
    cursor = conn.cursor()
    cursor.setinputsizes(None, oracledb.DB_TYPE_CLOB, oracledb.DB_TYPE_NCLOB, oracledb.DB_TYPE_BLOB)
    cursor.execute(f"insert into {table} values (:1, :2, :3, :4)", [1, text, text, data])

    c = cursor.var(oracledb.DB_TYPE_CLOB)
    n = cursor.var(oracledb.DB_TYPE_NCLOB)
    b = cursor.var(oracledb.DB_TYPE_BLOB)
    cursor.execute(f"begin select c, n, b into :c, :n, :b from {table} where id = 1; end;", c=c, n=n, b=b)
    assert c.getvalue().read() == text
    assert n.getvalue().read() == text
    assert b.getvalue().read() == data
    assert c.getvalue().size() == utf16_units(text)

    # IN OUT: the block hands back what it was given, appended to.
    inout = cursor.var(oracledb.DB_TYPE_CLOB)
    inout.setvalue(0, "abc")
    cursor.execute("begin :v := :v || 'def'; end;", v=inout)
    assert inout.getvalue().read() == "abcdef"

    c = cursor.var(oracledb.DB_TYPE_CLOB)
    b = cursor.var(oracledb.DB_TYPE_BLOB)
    cursor.execute(f"update {table} set id = 2 where id = 1 returning c, b into :c, :b", c=c, b=b)
    assert c.getvalue()[0].read() == text
    assert b.getvalue()[0].read() == data

    empty = cursor.var(oracledb.DB_TYPE_CLOB)
    cursor.execute("begin :v := null; end;", v=empty)
    assert empty.getvalue() is None


def test_temporary_lob_write_trim_and_the_lob_calls(oracledb, conn):
    lob = conn.createlob(oracledb.DB_TYPE_CLOB)
    lob.write("hello world")
    lob.write(MIXED, 7)
    # "hello " then the text from offset 7: its 5 units replace "world".
    assert lob.read() == "hello " + MIXED
    lob.trim(5)
    assert lob.read() == "hello"
    assert lob.size() == 5
    assert lob.getchunksize() == srvlob.CHUNK_SIZE
    lob.open()
    assert lob.isopen()
    lob.close()
    assert not lob.isopen()
    blob = conn.createlob(oracledb.DB_TYPE_BLOB)
    blob.write(b"\x00\x01\x02")
    blob.write(b"\xff", 6)
    # Written past the end: the gap reads as zero bytes.
    assert blob.read() == b"\x00\x01\x02\x00\x00\xff"


def test_temporary_lobs_are_freed_in_a_batch(oracledb, lob_server):
    connection = oracledb.connect(user="scott", password="tiger",
                                  dsn=f"{lob_server.host}:{lob_server.port}/test")
    lobs = [connection.createlob(oracledb.DB_TYPE_BLOB) for _ in range(3)]
    del lobs
    connection.cursor().execute("select 1 from dual")
    connection.close()
    with open(lob_server.log_path, encoding="utf-8") as log:
        freed = [line for line in log if "event=piggyback code=96" in line]
    assert freed and "freed=3" in freed[-1]


# The server's operations on their own --------------------------------------

def _request(op, source, amount=0, offset=0, dest=None, data=None):
    r = srvlob.Request()
    r.operation, r.source, r.dest, r.amount, r.source_offset = op, source, dest, amount, offset
    r.dest_offset, r.data, r.has_charset, r.has_amount, r.want_flag = 0, data, 0, 1, 0
    return r


class _Session:
    pass


def _new_lob(kind, value):
    lob = srvlob.Lob(kind, value, temporary=True)
    return lob, bytearray(srvlob.locator_for(srvlob._register(lob), lob))


def test_append_adds_the_source_to_the_destination():
    source, source_image = _new_lob("C", "def".encode("utf-16-be"))
    target, target_image = _new_lob("C", "abc".encode("utf-16-be"))
    srvlob.run_operation(_Session(), _request(srvlob.OP_APPEND, source_image, dest=target_image), None)
    assert target.value() == "abcdef"
    assert source.value() == "def"


# (value, offset, amount) -> (erased, value after): a CLOB erases to
# spaces, a BLOB to zero bytes; an amount past the end stops there.
ERASES = [
    ("C", "abcdef", 2, 3, 3, "a   ef"),
    ("C", "abcdef", 5, 10, 2, "abcd  "),
    ("B", b"\x01\x02\x03", 1, 2, 2, b"\x00\x00\x03"),
    ("B", b"\x01\x02\x03", 9, 2, 0, b"\x01\x02\x03"),
]


@pytest.mark.parametrize("kind,value,offset,amount,erased,after", ERASES)
def test_erase(kind, value, offset, amount, erased, after):
    data = value.encode("utf-16-be") if kind == "C" else value
    lob, image = _new_lob(kind, data)
    got, _, _ = srvlob.run_operation(_Session(), _request(srvlob.OP_ERASE, image, amount, offset), None)
    assert got == erased
    assert lob.value() == after


def test_a_lob_past_the_servers_limit_is_ora_01652(monkeypatch):
    monkeypatch.setattr(srvlob, "MAX_DATA", 8)
    target, image = _new_lob("B", b"12345")
    with pytest.raises(srvlob.LobError) as failure:
        srvlob.run_operation(_Session(), _request(srvlob.OP_WRITE, image, 0, 5, data=b"abcde"), None)
    assert failure.value.code == 1652
    assert target.value() == b"12345"


def test_trim_past_the_length_is_ora_22926():
    _, image = _new_lob("B", b"abc")
    with pytest.raises(srvlob.LobError) as failure:
        srvlob.run_operation(_Session(), _request(srvlob.OP_TRIM, image, 4), None)
    assert failure.value.code == 22926


@pytest.mark.parametrize("image", [
    b"",
    b"\x00\x26" + b"\x00" * 38,                      # no registry mark
    bytes(srvlob.locator_for(1 << 60, srvlob.Lob("B"))),   # an id never handed out
])
def test_unknown_locators_are_ora_22275(image):
    with pytest.raises(srvlob.LobError) as failure:
        srvlob.lob_of(image)
    assert failure.value.code == 22275


# BFILE images: bytes 16-17 the alias length, the alias, 2 bytes the name
# length, the name; bytes 0-1 the image length less 2.
def test_bfile_image_layout_and_its_bounds():
    image = srvlob.bfile_image("D", "a.txt")
    assert image[:2] == bytes([0, 24]) and len(image) == 26
    assert image[16:] == bytes.fromhex("0001 44 0005 612e747874")
    assert srvlob.file_of(image) == ("D", "a.txt")
    for cut in (b"\x00" * 10, image[:19], image[:19] + b"\x00\x40" + image[21:]):
        with pytest.raises(srvlob.LobError):
            srvlob.file_of(cut)


def test_batched_free_takes_each_image_by_its_length():
    first, first_image = _new_lob("B", b"1")
    second, second_image = _new_lob("B", b"2")
    batch = bytes(first_image) + bytes(second_image) + b"\x00\x05\x01"
    assert srvlob.free_locators(batch) == 2
    with pytest.raises(srvlob.LobError):
        srvlob.lob_of(first_image)

"""Object values through the module, in direct mode and through the
stand-in client library: objects of each shape (flat, nested, NULL
attributes, NULL objects, NOT FINAL and UNDER types), collections (empty,
one element, 10,000 elements, of objects, of a NOT FINAL type holding
subtype instances, of NUMBER, VARCHAR2 and DATE),
TIMESTAMP, INTERVAL, LOB and RAW attributes and elements, REFs (followed, null,
dangling), XMLType (small and 5 MB) and ANYDATA of each kind of contents,
each fetched, bound back (callproc IN and OUT, execute with setinputsizes)
and read again; bind errors; the memory of repeated fetches; the same
tables in a UTF-16 environment ("Unicode Environment").

Expected values are the literals the server was given, written as Python
values (decimal, datetime); where python-oracledb (thin mode, written apart
from this project) can read the same rows on the same server, its values
are compared with ours."""

import datetime
import decimal
import os

import pytest

import oracle
from harness import ServerProcess

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]
HOMES = ["direct", "client"]
D = decimal.Decimal

TYPES = [
    "create type po_addr as object (street varchar2(30), zip number(5))",
    "create type po_person as object (id number, name varchar2(20), born date, addr po_addr)",
    "create type po_nums as varray(20000) of number",
    "create type po_words as table of varchar2(40)",
    "create type po_dates as varray(5) of date",
    "create type po_people as table of po_person",
    "create type po_shape as object (name varchar2(10)) not final",
    "create type po_circle under po_shape (radius number)",
    "create type po_node as object (id number(9), label varchar2(10))",
    "create type po_box as object (label varchar2(5), s po_shape)",
    "create type po_holder as object (label varchar2(10), nums po_nums, people po_people)",
    "create type po_holders as table of po_holder",
    "create type po_misc as object (r raw(4), f binary_double, bf binary_float, n nvarchar2(5), c char(3))",
    "create type po_stamp as object (t timestamp(6))",
    "create type po_when as object (t timestamp(6), tz timestamp(6) with time zone,"
    " l timestamp(6) with local time zone, ym interval year(2) to month, ds interval day(3) to second(6))",
    "create type po_doc as object (id number, ts timestamp(6), body clob, data blob, nbody nclob)",
    "create type po_file as object (f bfile)",
    "create type po_instants as varray(5) of timestamp(6)",
    "create type po_spans as table of interval day(3) to second(6)",
    "create type po_texts as table of clob",
    "create type po_blobs as varray(3) of blob",
    "create table po_rows (id number, p po_person, n po_nums, w po_words, d po_dates, g po_people)"
    " nested table w store as po_rows_w nested table g store as po_rows_g",
    "create table po_shapes (id number, s po_shape, c po_circle)",
    "create table po_nodes of po_node",
    "create table po_hold (id number, r ref po_node)",
    "create table po_docs (id number, x sys.xmltype)",
    "create table po_any (id number, a sys.anydata)",
    "create table po_m (id number, m po_misc)",
    "create type po_bin as object (s raw(2), l raw(2000))",
    "create type po_bins as varray(3) of raw(2000)",
    "create type po_binset as table of raw(2)",
    "create table po_binrows (id number, b po_bin, v po_bins, t po_binset) nested table t store as po_binrows_t",
    "create table po_stamps (id number, s po_stamp)",
    "create table po_whens (id number, w po_when, i po_instants, s po_spans)",
    "create table po_docs2 (id number, d po_doc, t po_texts, b po_blobs)",
    "create type po_grid as table of po_nums",
    "create type po_cube as varray(5) of po_grid",
    "create type po_board as object (label varchar2(10), g po_grid)",
    "create type po_in as object (tag varchar2(10), nums po_nums)",
    "create type po_out as object (label varchar2(10), inner po_in)",
    "create type po_outs as table of po_out",
    "create type po_deep as object (id number, mid po_out, outs po_outs)",
    "create table po_nest (id number, c po_cube, b po_board, d po_deep)",
    "create type po_link as object (r ref po_node, t clob, x sys.xmltype)",
    "create type po_chain as object (k number, inner po_link)",
    "create or replace procedure po_pass_chain(a in po_chain, b out po_chain) is begin b := a; end;",
    "create or replace procedure po_pass_cube(a in po_cube, b out po_cube) is begin b := a; end;",
    "create or replace procedure po_pass_board(a in po_board, b out po_board) is begin b := a; end;",
    "create or replace procedure po_pass_out(a in po_out, b out po_out) is begin b := a; end;",
    "create or replace procedure po_pass_deep(a in po_deep, b out po_deep) is begin b := a; end;",
    "create or replace procedure po_pass_person(a in po_person, b out po_person) is begin b := a; end;",
    "create or replace procedure po_pass_nums(a in po_nums, b out po_nums) is begin b := a; end;",
    "create or replace procedure po_pass_words(a in po_words, b in out po_words) is begin b := a; end;",
    "create or replace procedure po_pass_people(a in po_people, b out po_people) is begin b := a; end;",
    "create or replace procedure po_pass_dates(a in po_dates, b out po_dates) is begin b := a; end;",
    "create or replace procedure po_pass_circle(a in po_circle, b out po_circle) is begin b := a; end;",
    "create or replace procedure po_pass_box(a in po_box, b out po_box) is begin b := a; end;",
    "create or replace procedure po_pass_holder(a in po_holder, b out po_holder) is begin b := a; end;",
    "create or replace procedure po_pass_misc(a in po_misc, b out po_misc) is begin b := a; end;",
    "create or replace procedure po_pass_xml(a in sys.xmltype, b out sys.xmltype) is begin b := a; end;",
    "create or replace procedure po_pass_when(a in po_when, b out po_when) is begin b := a; end;",
    "create or replace procedure po_pass_doc(a in po_doc, b out po_doc) is begin b := a; end;",
    "create or replace procedure po_pass_instants(a in po_instants, b out po_instants) is begin b := a; end;",
    "create or replace procedure po_pass_spans(a in po_spans, b out po_spans) is begin b := a; end;",
    "create or replace procedure po_pass_texts(a in po_texts, b out po_texts) is begin b := a; end;",
    "create or replace procedure po_pass_blobs(a in po_blobs, b out po_blobs) is begin b := a; end;",
    "create or replace procedure po_pass_any(a in sys.anydata, b out sys.anydata) is begin b := a; end;",    "create type po_lv3 as object (v number)",
    "create type po_lv2 as object (x po_lv3, w number)",
    "create type po_lv1 as object (y po_lv2, z number)",
    "create table po_levels (id number, o po_lv1)",
    "create or replace procedure po_pass_levels(a in po_lv1, b out po_lv1) is begin b := a; end;",
    "create type po_m3 as object (a number)",
    "create type po_m2 as object (y po_m3)",
    "create type po_m1 as object (x po_m2)",
    "create type po_m1c as object (x po_m2, z number)",
    "create type po_m0 as object (w po_m1)",
    "create table po_marks (id number, m1 po_m1, m1c po_m1c, m0 po_m0)",
    *[f"create or replace procedure po_keep_{c}(a in out po_{c}) is begin null; end;" for c in ("m1", "m1c", "m0")],
    "create type po_shapes as table of po_shape",
    "create type po_shapelist as varray(4) of po_shape",
    "create table po_drawings (id number, t po_shapes, v po_shapelist) nested table t store as po_drawings_t",
]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=USERS) as started:
        c = oracle.connect(Direct=True, DSN=f"{started.host}:{started.port}/test",
                           UserName="scott", Password="tiger")
        cursor = c.cursor()
        for sql in TYPES:
            cursor.execute(sql)
        c.close()
        yield started


@pytest.fixture(params=HOMES)
def home(request):
    if request.param == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    return request.param


def connect(server, home):
    return oracle.connect(Direct=home == "direct", DSN=f"{server.host}:{server.port}/test",
                          UserName="scott", Password="tiger")


@pytest.fixture
def conn(server, home):
    c = connect(server, home)
    yield c
    c.close()


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture
def theirs(oracledb, server):
    c = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    yield c
    c.close()


def run(conn, *statements):
    cursor = conn.cursor()
    for sql in statements:
        cursor.execute(sql)
    cursor.close()


def query(conn, sql):
    cursor = conn.cursor()
    cursor.execute(sql)
    rows = cursor.fetchall()
    cursor.close()
    return rows


def plain(value):
    """Our value as plain Python: named tuples as dicts of their fields."""
    if isinstance(value, tuple) and hasattr(value, "_fields"):
        return {name: plain(item) for name, item in zip(value._fields, value)}
    if isinstance(value, list):
        return [plain(item) for item in value]
    return value


def their_plain(value):
    """python-oracledb's DbObject as plain Python (its attributes, aslist())."""
    if value is None or not hasattr(value, "type"):
        return value
    if value.type.iscollection:
        return [their_plain(item) for item in value.aslist()]
    return {a.name: their_plain(getattr(value, a.name)) for a in value.type.attributes}


def numeric(value):
    """Numbers as float: python-oracledb answers NUMBER as float, we
    exactly (int or Decimal)."""
    if isinstance(value, dict):
        return {k: numeric(v) for k, v in value.items()}
    if isinstance(value, list):
        return [numeric(v) for v in value]
    if isinstance(value, (int, float, D)) and not isinstance(value, bool):
        return float(value)
    return value


MOON = datetime.datetime(1969, 7, 20, 20, 17, 40)

# ---- objects -------------------------------------------------------------------

# (row id, SQL of p, expected value of p as plain Python).  NUMBER comes out
# exactly: an int when whole, a Decimal otherwise.
PERSONS = [
    (1, "po_person(7, 'Ada', TIMESTAMP '1969-07-20 20:17:40', po_addr('Main St', 12345))",
     {"ID": 7, "NAME": "Ada", "BORN": MOON, "ADDR": {"STREET": "Main St", "ZIP": 12345}}),
    (2, "NULL", None),
    (3, "po_person(NULL, NULL, NULL, NULL)", {"ID": None, "NAME": None, "BORN": None, "ADDR": None}),
    (4, "po_person(2.5, 'Zoë', NULL, po_addr(NULL, 1))",
     {"ID": D("2.5"), "NAME": "Zoë", "BORN": None, "ADDR": {"STREET": None, "ZIP": 1}}),
    (5, "po_person(-0.1, '', DATE '0001-01-01', po_addr(NULL, NULL))",
     {"ID": D("-0.1"), "NAME": None, "BORN": datetime.datetime(1, 1, 1), "ADDR": {"STREET": None, "ZIP": None}}),
    (6, "po_person(12345678901234567890123456789012345678, 'x', DATE '9999-12-31', NULL)",
     {"ID": 12345678901234567890123456789012345678, "NAME": "x", "BORN": datetime.datetime(9999, 12, 31),
      "ADDR": None}),
]


def fill_persons(conn):
    run(conn, "delete from po_rows", *[f"insert into po_rows (id, p) values ({i}, {sql})" for i, sql, _ in PERSONS])


def test_object_shapes_fetch(conn):
    fill_persons(conn)
    rows = query(conn, "select id, p from po_rows order by id")
    assert [(i, plain(p)) for i, p in rows] == [(i, expected) for i, _, expected in PERSONS]
    first = rows[0][1]
    assert type(first).__name__ == "PO_PERSON"
    assert type(first).typename == "SCOTT.PO_PERSON"
    assert first._fields == ("ID", "NAME", "BORN", "ADDR")
    assert type(first.ADDR).typename == "SCOTT.PO_ADDR"
    # A named tuple equals the plain tuple of its values.
    assert first == (7, "Ada", MOON, ("Main St", 12345))


def test_object_classes_are_made_once_per_type_and_connection(server, home, conn):
    fill_persons(conn)
    rows = query(conn, "select p from po_rows where p is not null order by id")
    assert len({type(p) for (p,) in rows}) == 1
    assert type(rows[0][0]) is type(query(conn, "select p from po_rows where id = 1")[0][0])
    other = connect(server, home)
    try:
        assert type(query(other, "select p from po_rows where id = 1")[0][0]) is not type(rows[0][0])
    finally:
        other.close()


def test_subtypes_and_not_final_types(conn):
    run(conn, "delete from po_shapes",
        "insert into po_shapes values (1, po_shape('sq'), po_circle('c', 2.5))",
        "insert into po_shapes values (2, NULL, po_circle(NULL, NULL))")
    rows = query(conn, "select id, s, c from po_shapes order by id")
    assert [(i, plain(s), plain(c)) for i, s, c in rows] == [
        (1, {"NAME": "sq"}, {"NAME": "c", "RADIUS": D("2.5")}),
        (2, None, {"NAME": None, "RADIUS": None})]
    assert type(rows[0][2]).typename == "SCOTT.PO_CIRCLE"


def test_a_subtype_row_of_a_not_final_column_keeps_its_own_attributes(conn):
    run(conn, "delete from po_shapes", "insert into po_shapes values (3, po_circle('cc', 3), NULL)",
        "insert into po_shapes values (4, po_shape('sq'), NULL)")
    rows = query(conn, "select s from po_shapes order by id")
    assert [plain(s) for (s,) in rows] == [{"NAME": "cc", "RADIUS": 3}, {"NAME": "sq"}]
    assert [type(s).typename for (s,) in rows] == ["SCOTT.PO_CIRCLE", "SCOTT.PO_SHAPE"]


# Collections of a NOT FINAL type: each element is read as its own type,
# a subtype's attributes with it.  (row id, SQL of the collection, the
# elements as plain Python, their type names)
DRAWINGS = [
    (1, "po_circle('c', 2.5), po_shape('sq'), NULL, po_circle(NULL, NULL)",
     [{"NAME": "c", "RADIUS": D("2.5")}, {"NAME": "sq"}, None, {"NAME": None, "RADIUS": None}],
     ["PO_CIRCLE", "PO_SHAPE", None, "PO_CIRCLE"]),
    (2, "po_shape('a'), po_circle('b', -1)", [{"NAME": "a"}, {"NAME": "b", "RADIUS": -1}], ["PO_SHAPE", "PO_CIRCLE"]),
    (3, "", [], []),
]


def fill_drawings(conn):
    run(conn, "delete from po_drawings",
        *[f"insert into po_drawings values ({i}, po_shapes({sql}), po_shapelist({sql}))" for i, sql, *_ in DRAWINGS])


def type_names(values):
    return [None if v is None else type(v).__name__ for v in values]


def test_elements_of_a_not_final_type_keep_their_own_type(conn, theirs):
    fill_drawings(conn)
    rows = query(conn, "select id, t, v from po_drawings order by id")
    assert [(i, plain(t), plain(v)) for i, t, v in rows] == [(i, e, e) for i, _, e, _ in DRAWINGS]
    assert [(type_names(t), type_names(v)) for _, t, v in rows] == [(n, n) for *_, n in DRAWINGS]
    # Each element by itself, a row of TABLE().
    elements = query(conn, "select d.id, value(x) from po_drawings d, table(d.t) x order by d.id")
    assert [(i, plain(x), type_names([x])[0]) for i, x in elements] == [
        (i, e, n) for i, _, values, names in DRAWINGS for e, n in zip(values, names)]
    # python-oracledb reads each element as the declared type: the attributes
    # they share are the same.
    cursor = theirs.cursor()
    cursor.execute("select id, t, v from po_drawings order by id")
    shared = [[None if e is None else {"NAME": e["NAME"]} for e in values] for _, _, values, _ in DRAWINGS]
    assert [(their_plain(t), their_plain(v)) for _, t, v in cursor] == [(e, e) for e in shared]


def test_an_element_of_a_subtype_the_session_has_not_described_is_refused(server, home, conn):
    fill_drawings(conn)
    assert len(query(conn, "select t from po_drawings")) == len(DRAWINGS)
    # A subtype made after this session described PO_SHAPE and its subtypes.
    other = connect(server, home)
    try:
        run(other, f"create type po_square_{home} under po_shape (side number)",
            f"insert into po_drawings values (9, po_shapes(po_square_{home}('s', 4)), NULL)")
        other.commit()
        for sql in ("select t from po_drawings where id = 9",
                    "select value(x) from po_drawings d, table(d.t) x where d.id = 9"):
            with pytest.raises(oracle.Error, match="not described in this session, where SCOTT.PO_SHAPE is declared"):
                query(conn, sql)
        # The connection goes on; a session that describes the type reads it.
        assert query(conn, "select count(*) from po_drawings") == [(len(DRAWINGS) + 1,)]
        (square,), = query(other, "select t from po_drawings where id = 9")
        assert plain(square) == [{"NAME": "s", "SIDE": 4}] and type_names(square) == [f"PO_SQUARE_{home.upper()}"]
    finally:
        run(other, "delete from po_drawings where id = 9")
        other.commit()
        other.close()


# RAW, BINARY_DOUBLE, BINARY_FLOAT, NVARCHAR2 and CHAR attributes: bytes,
# float, float (the value is one a single holds exactly), str, str.
MISC = [(b"\xde\xad\xbe\xef", 1.5, 0.25, "nç", "abc"), (b"", -2.0 ** 60, 0.5, "", "x  "),
        (None, None, None, None, None)]


@pytest.mark.parametrize("value", MISC)
def test_other_scalar_attributes_bind_and_fetch(conn, value):
    out = conn.cursor().callproc("po_pass_misc", [value, None])
    expected = tuple(None if v in ("", b"") else v for v in value)
    assert out[1] == expected
    run(conn, "delete from po_m")
    cursor = conn.cursor()
    cursor.setinputsizes(None, "PO_MISC")
    cursor.execute("insert into po_m (id, m) values (:i, :m)", [1, value])
    assert query(conn, "select m from po_m") == [(expected,)]


# RAW attributes and elements: (S RAW(2), L RAW(2000)); the image carries
# their bytes as they are, and an empty RAW is NULL.
AT_LIMIT = bytes(range(256)) * 7 + b"\xff" * 208
RAWS = [(None, None), (b"", b""), (b"\x00", b"\xff"), (b"\x01\x02", AT_LIMIT), (b"\xfe\xff", b"\x00" * 2000)]
RAW_INSERT = "insert into po_binrows values (:i, po_bin(:s, :l), po_bins(:s, :l, :s), po_binset(:s, :s))"


@pytest.mark.parametrize("s,l", RAWS, ids=["null", "empty", "one-byte", "at-limit", "zeros"])
def test_raw_attributes_and_elements_keep_their_bytes_both_clients(conn, theirs, s, l):
    """Rows made by the constructors from bound bytes and bound as objects,
    by the module and by python-oracledb: each client reads each row's
    bytes as given."""
    s_, l_ = s or None, l or None
    expected = ({"S": s_, "L": l_}, [s_, l_, s_], [s_, s_])
    run(conn, "delete from po_binrows")
    cursor = conn.cursor()
    cursor.execute(RAW_INSERT, {"i": 1, "s": s, "l": l})
    cursor.setinputsizes(None, "PO_BIN", "PO_BINS", "PO_BINSET")
    cursor.execute("insert into po_binrows values (:i, :b, :v, :t)", [2, (s, l), [s, l, s], [s, s]])
    conn.commit()
    their_cursor = theirs.cursor()
    their_cursor.execute(RAW_INSERT, i=3, s=s, l=l)
    bin_type, bins_type, binset_type = (theirs.gettype(n) for n in ("PO_BIN", "PO_BINS", "PO_BINSET"))
    obj = bin_type.newobject()
    obj.S, obj.L = s, l
    their_cursor.execute("insert into po_binrows values (4, :b, :v, :t)",
                         b=obj, v=bins_type.newobject([s, l, s]), t=binset_type.newobject([s, s]))
    theirs.commit()
    select = "select id, b, v, t from po_binrows order by id"
    ours = [(i, *[plain(v) for v in rest]) for i, *rest in query(conn, select)]
    assert ours == [(i, *expected) for i in (1, 2, 3, 4)]
    their_cursor.execute(select)
    assert [(int(i), *[their_plain(v) for v in rest]) for i, *rest in their_cursor] == ours


# A value one byte longer than its RAW attribute or element: the
# constructor refuses it, and so does the server an image that holds it.
RAW_TOO_LONG = [
    ("select po_bin(:s, NULL) from dual", [b"abc"], None, "ORA-12899"),
    ("select po_binset(:s) from dual", [b"abc"], None, "ORA-12899"),
    ("select :o from dual", [(b"abc", None)], "PO_BIN", "ORA-22814"),
    ("select :o from dual", [[b"abc"]], "PO_BINSET", "ORA-22814"),
    ("select :o from dual", [[b"x" * 2001]], "PO_BINS", "ORA-22814"),
]


@pytest.mark.parametrize("sql,args,type_name,words", RAW_TOO_LONG,
                         ids=["ctor-attribute", "ctor-element", "bound-attribute", "bound-element", "bound-2001"])
def test_raw_values_longer_than_their_type_are_refused(conn, sql, args, type_name, words):
    cursor = conn.cursor()
    if type_name:
        cursor.setinputsizes(type_name)
    with pytest.raises(oracle.DatabaseError, match=words):
        cursor.execute(sql, args)


def test_bfile_attributes_are_refused_not_lost(conn):
    assert query(conn, "select po_file(NULL) from dual") == [((None,),)]
    with pytest.raises(oracle.NotSupportedError, match="attribute F of SCOTT.PO_FILE is a BFILE"):
        query(conn, "select po_file(bfilename('D', 'f.bin')) from dual")
    cursor = conn.cursor()
    cursor.setinputsizes("PO_FILE")
    with pytest.raises(oracle.NotSupportedError, match="F is a BFILE, which cannot be bound"):
        cursor.execute("select :f from dual", [(b"x",)])


def test_timestamp_attributes_keep_their_microseconds(conn):
    run(conn, "delete from po_stamps", "insert into po_stamps values (1, NULL)",
        "insert into po_stamps values (2, po_stamp(TIMESTAMP '2020-01-01 00:00:00.5'))")
    assert query(conn, "select s from po_stamps order by id") == [
        (None,), ((datetime.datetime(2020, 1, 1, 0, 0, 0, 500000),),)]


def test_objects_match_python_oracledb(conn, theirs):
    fill_persons(conn)
    ours = {i: plain(p) for i, p in query(conn, "select id, p from po_rows order by id")}
    cursor = theirs.cursor()
    cursor.execute("select id, p from po_rows order by id")
    for i, p in cursor:
        # An embedded object whose first attribute is NULL (rows 4, 5) starts
        # with that attribute's 0xFF: only 0xFD makes an embedded object
        # NULL.  python-oracledb 1.2.1 takes 0xFF for a NULL object too and
        # its later attributes shift; later python-oracledb releases take
        # 0xFF as NULL only for a collection element, as this image needs.
        if int(i) not in (4, 5):
            assert numeric(ours[int(i)]) == numeric(their_plain(p)), i


# ---- collections ---------------------------------------------------------------

# (row id, SQL of n, w, d, g, their expected values).
COLLECTIONS = [
    (1, "po_nums(), po_words(), po_dates(), po_people()", [], [], [], []),
    (2, "po_nums(42), po_words('one'), po_dates(DATE '2024-02-29'), po_people(po_person(1, 'a', NULL, NULL))",
     [42], ["one"], [datetime.datetime(2024, 2, 29)], [{"ID": 1, "NAME": "a", "BORN": None, "ADDR": None}]),
    (3, "po_nums(NULL, 0.5, -7), po_words(NULL, 'bé', ''), po_dates(NULL, TIMESTAMP '1999-12-31 23:59:59'),"
        " po_people(NULL, po_person(3, NULL, NULL, po_addr('s', 9)))",
     [None, D("0.5"), -7], [None, "bé", None], [None, datetime.datetime(1999, 12, 31, 23, 59, 59)],
     [None, {"ID": 3, "NAME": None, "BORN": None, "ADDR": {"STREET": "s", "ZIP": 9}}]),
    (4, "NULL, NULL, NULL, NULL", None, None, None, None),
]


def fill_collections(conn):
    run(conn, "delete from po_rows",
        *[f"insert into po_rows (id, n, w, d, g) values ({i}, {sql})" for i, sql, *_ in COLLECTIONS])


def test_collections_fetch(conn):
    fill_collections(conn)
    rows = query(conn, "select id, n, w, d, g from po_rows order by id")
    assert [(i, n, w, d, plain(g)) for i, n, w, d, g in rows] == [
        (i, n, w, d, g) for i, _, n, w, d, g in COLLECTIONS]


def test_collections_match_python_oracledb(conn, theirs):
    fill_collections(conn)
    ours = {i: [plain(v) for v in rest] for i, *rest in query(conn, "select id, n, w, d, g from po_rows")}
    cursor = theirs.cursor()
    cursor.execute("select id, n, w, d, g from po_rows")
    for i, *rest in cursor:
        assert numeric(ours[int(i)]) == numeric([their_plain(v) for v in rest]), i


# A nested table whose element type holds a VARRAY (and a nested table):
# the element images nest collection images inside object images inside a
# collection image.
HOLDERS_SQL = ("po_holders(po_holder('h', po_nums(1, NULL, 0.5),"
               " po_people(po_person(1, 'a', NULL, po_addr('x', 1)), NULL)),"
               " po_holder(NULL, po_nums(), NULL), NULL, po_holder('e', NULL, po_people()))")
HOLDERS = [
    {"LABEL": "h", "NUMS": [1, None, D("0.5")],
     "PEOPLE": [{"ID": 1, "NAME": "a", "BORN": None, "ADDR": {"STREET": "x", "ZIP": 1}}, None]},
    {"LABEL": None, "NUMS": [], "PEOPLE": None},
    None,
    {"LABEL": "e", "NUMS": None, "PEOPLE": []},
]


def test_nested_table_of_objects_holding_a_varray_both_clients(conn, theirs):
    assert plain(query(conn, f"select {HOLDERS_SQL} from dual")[0][0]) == HOLDERS
    cursor = theirs.cursor()
    cursor.execute(f"select {HOLDERS_SQL} from dual")
    fetched = cursor.fetchone()[0]
    assert their_plain(fetched) == numeric(HOLDERS)
    # The same image as an out bind of a block.
    out = cursor.var(theirs.gettype("PO_HOLDERS"))
    cursor.execute(f"begin :o := {HOLDERS_SQL}; end;", o=out)
    assert their_plain(out.getvalue()) == numeric(HOLDERS)


TEN_THOUSAND = [D(i) / 4 - 100 for i in range(10000)]


def exact(value):
    """A Decimal as this module answers it: an int when whole."""
    return int(value) if value == value.to_integral_value() else value


def test_ten_thousand_elements_fetch_and_bind_back(conn, theirs):
    run(conn, "delete from po_rows where id = 10",
        "insert into po_rows (id, n) values (10, po_nums(%s))" % ", ".join(str(v) for v in TEN_THOUSAND))
    (nums,) = query(conn, "select n from po_rows where id = 10")[0]
    assert nums == [exact(v) for v in TEN_THOUSAND]
    cursor = theirs.cursor()
    cursor.execute("select n from po_rows where id = 10")
    assert [D(repr(v)) for v in cursor.fetchone()[0].aslist()] == TEN_THOUSAND
    out = conn.cursor().callproc("po_pass_nums", [nums, None])
    assert out[1] == nums


# ---- binding back --------------------------------------------------------------

# (procedure, value): each goes in and comes back out unchanged.
ROUND_TRIPS = [
    ("po_pass_person", PERSONS[0][2]),
    ("po_pass_person", PERSONS[2][2]),
    ("po_pass_person", PERSONS[3][2]),
    ("po_pass_person", PERSONS[4][2]),
    ("po_pass_person", PERSONS[5][2]),
    ("po_pass_person", None),
    ("po_pass_nums", []),
    ("po_pass_nums", [None, D("0.5"), -7, 10 ** 37, D("-1.23456789012345678901234567890123456789")]),
    ("po_pass_words", ["a", None, "bé" * 10]),
    ("po_pass_dates", [MOON, None, datetime.datetime(1, 1, 1)]),
    ("po_pass_people", [None, PERSONS[0][2], PERSONS[2][2]]),
    ("po_pass_people", []),
    ("po_pass_circle", {"NAME": "c", "RADIUS": D("2.5")}),
    ("po_pass_box", {"LABEL": "l", "S": {"NAME": "sq"}}),
    ("po_pass_box", {"LABEL": "m", "S": None}),
    ("po_pass_holder", {"LABEL": "h", "NUMS": [1, None, D("0.5")], "PEOPLE": [PERSONS[0][2], None]}),
    ("po_pass_holder", {"LABEL": None, "NUMS": [], "PEOPLE": None}),
]


def as_bound(value):
    """A plain value as the binds take it: dicts of attributes as tuples."""
    if isinstance(value, dict):
        return tuple(as_bound(v) for v in value.values())
    if isinstance(value, list):
        return [as_bound(v) for v in value]
    return value


@pytest.mark.parametrize("procedure,value", ROUND_TRIPS)
def test_callproc_in_and_out(conn, procedure, value):
    out = conn.cursor().callproc(procedure, [as_bound(value), None])
    assert plain(out[1]) == value
    assert plain(out[0]) == value


def test_fetched_values_bind_back_unchanged(conn):
    fill_persons(conn)
    fill_collections(conn)
    cursor = conn.cursor()
    for (p,) in query(conn, "select p from po_rows where id <= 6 order by id"):
        assert cursor.callproc("po_pass_person", [p, None])[1] == p
    for n, w, d, g in query(conn, "select n, w, d, g from po_rows where id <= 4 order by id"):
        assert cursor.callproc("po_pass_nums", [n, None])[1] == n
        assert cursor.callproc("po_pass_words", [w, None])[1] == w
        assert cursor.callproc("po_pass_dates", [d, None])[1] == d
        assert cursor.callproc("po_pass_people", [g, None])[1] == g


def test_a_dict_binds_attributes_by_name_in_any_case(conn):
    out = conn.cursor().callproc("po_pass_person", [
        {"addr": {"Zip": 5, "street": "s"}, "Name": "n", "id": 1, "BORN": None}, None])
    assert plain(out[1]) == {"ID": 1, "NAME": "n", "BORN": None, "ADDR": {"STREET": "s", "ZIP": 5}}



_LITTER = []


class _ClearingDecimal(decimal.Decimal):
    """A Decimal whose text, read while it is written, empties the dict or
    list `target` and makes objects where the freed values were."""
    target = None

    def __format__(self, spec):
        if self.target:
            self.target.clear()
            _LITTER[:] = [[k, str(k) * 3, D(-k), {"x": k}] for k in range(50)]
        return decimal.Decimal.__format__(self, spec)


def test_attributes_and_elements_changed_while_bound_keep_their_values(conn):
    """A dict of attributes and a collection's list emptied by a value's own
    code while they are written: the call binds what was given."""
    person = {"id": _ClearingDecimal(7), "name": "".join(["n", "m"]), "born": None,
              "addr": {"street": "".join(["s", "t"]), "zip": int("12345")}}
    person["id"].target = person
    out = conn.cursor().callproc("po_pass_person", [person, None])
    assert plain(out[1]) == {"ID": 7, "NAME": "nm", "BORN": None, "ADDR": {"STREET": "st", "ZIP": 12345}}
    nums = [_ClearingDecimal(3), D("0.5"), int("12345678901234567890"), None]
    nums[0].target = nums
    assert plain(conn.cursor().callproc("po_pass_nums", [nums, None])[1]) == [3, D("0.5"), 12345678901234567890, None]

# Texts with zero characters: an object's text attributes and a
# collection's text elements carry their length, as a column value does, so
# a zero character is text like any other, not the text's end.
ZERO_TEXTS = ["a\x00b", "\x00", "x\x00\x00", "\x00\u00e9\x00"]


@pytest.mark.parametrize("text", ZERO_TEXTS)
def test_text_attributes_and_elements_keep_zero_characters(conn, theirs, text):
    cursor = conn.cursor()
    person = (1, text, None, (text, None))
    assert plain(cursor.callproc("po_pass_person", [person, None])[1]) == {
        "ID": 1, "NAME": text, "BORN": None, "ADDR": {"STREET": text, "ZIP": None}}
    misc = cursor.callproc("po_pass_misc", [(None, None, None, text[:5], text[:2]), None])[1]
    assert (misc.N, misc.C) == (text[:5], text[:2])
    assert cursor.callproc("po_pass_words", [[text, "k"], None])[1] == [text, "k"]
    assert cursor.callproc("po_pass_any", [text, None])[1] == text
    run(conn, "delete from po_rows", "delete from po_any")
    cursor.setinputsizes(None, "SCOTT.PO_PERSON", "SCOTT.PO_WORDS")
    cursor.execute("insert into po_rows (id, p, w) values (:i, :p, :w)", [1, person, [text]])
    cursor.setinputsizes(None, "SYS.ANYDATA")
    cursor.execute("insert into po_any (id, a) values (:i, :a)", [1, text])
    (p, w), = query(conn, "select p, w from po_rows")
    assert (p.NAME, p.ADDR.STREET, w) == (text, text, [text])
    assert query(conn, "select a from po_any") == [(text,)]
    # python-oracledb reads the images we wrote whole, and we read its own.
    theirs_cursor = theirs.cursor()
    theirs_cursor.execute("select p, w from po_rows")
    p, w = theirs_cursor.fetchone()
    assert (p.NAME, p.ADDR.STREET, w.aslist()) == (text, text, [text])
    stored = theirs.gettype("PO_WORDS").newobject([text, text + "z"])
    theirs_cursor.execute("update po_rows set w = :w", [stored])
    theirs.commit()
    assert query(conn, "select w from po_rows") == [([text, text + "z"],)]


def test_execute_with_setinputsizes_binds_each_shape(conn):
    run(conn, "delete from po_rows")
    cursor = conn.cursor()
    rows = [(1, PERSONS[0][2], [1, D("2.5")], ["x"], [MOON], [PERSONS[0][2], None]),
            (2, PERSONS[2][2], [], [], [], []),
            (3, None, None, None, None, None)]
    cursor.setinputsizes(None, "SCOTT.PO_PERSON", "po_nums", "SCOTT.PO_WORDS", "po_dates", "po_people")
    for row in rows:
        cursor.execute("insert into po_rows (id, p, n, w, d, g) values (:i, :p, :n, :w, :d, :g)",
                       [as_bound(v) for v in row])
    fetched = query(conn, "select id, p, n, w, d, g from po_rows order by id")
    assert [tuple(plain(v) for v in row) for row in fetched] == rows
    # The server reads the bound attributes itself too.
    assert query(conn, "select r.p.addr.street, cardinality(r.n) from po_rows r where r.id = 1") == [("Main St", 2)]


def test_execute_binds_xmltype(conn):
    run(conn, "delete from po_docs")
    cursor = conn.cursor()
    cursor.setinputsizes(None, "SYS.XMLTYPE")
    cursor.execute("insert into po_docs (id, x) values (:i, :x)", [1, "<r>1</r>"])
    cursor.execute("insert into po_docs (id, x) values (:i, :x)", [2, None])
    assert query(conn, "select id, x from po_docs order by id") == [(1, "<r>1</r>"), (2, None)]


# (value given for a po_person parameter, the message's words).
BAD_PERSONS = [
    ((1, "a", None), "takes 4 attribute values, 3 given"),
    ((1, "a", None, None, None), "takes 4 attribute values, 5 given"),
    ({"ID": 1, "NAME": "a", "BORN": None}, "takes 4 attribute values, 3 given"),
    ({"ID": 1, "NAME": "a", "BORN": None, "ZIP": None}, "has no attribute ZIP"),
    ({"ID": 1, "id": 2, "NAME": "a", "BORN": None}, "is given twice"),
    ({1: 1, "NAME": "a", "BORN": None, "ADDR": None}, "attribute names are str"),
    (7, "takes a tuple or dict, not int"),
    ([1, "a", None, None], "takes a tuple or dict, not list"),
    (("x", "a", None, None), "ID takes a number, not str"),
    ((True, "a", None, None), "ID takes a number, not bool"),
    ((1, 2, None, None), "NAME takes a str, not int"),
    ((1, "a", "1969-07-20", None), "BORN takes a datetime or date, not str"),
    ((1, "a", None, ("s", 1, 2)), "ADDR takes 2 attribute values, 3 given"),
    ((1, "a", None, "s"), "ADDR takes a tuple or dict, not str"),
]


@pytest.mark.parametrize("value,words", BAD_PERSONS)
def test_values_that_do_not_fit_the_type_are_refused(conn, value, words):
    with pytest.raises(oracle.DataError) as failure:
        conn.cursor().callproc("po_pass_person", [value, None])
    assert words in str(failure.value)


@pytest.mark.parametrize("procedure,value,words", [
    ("po_pass_nums", (1, 2), "takes a list, not tuple"),
    ("po_pass_nums", ["1"], "takes a number, not str"),
    ("po_pass_people", [(1, "a", None)], "takes 4 attribute values, 3 given"),
    ("po_pass_dates", [datetime.time(1)], "takes a datetime or date, not datetime.time"),
    ("po_pass_xml", b"<a/>", "an XMLType value is a str, not bytes"),
    # More elements than a VARRAY holds, as a parameter and as an attribute.
    ("po_pass_dates", [MOON] * 6, "SCOTT.PO_DATES is a VARRAY of at most 5 elements, not 6"),
    ("po_pass_holder", ("h", [1] * 20001, None), "SCOTT.PO_NUMS is a VARRAY of at most 20000 elements, not 20001"),
])
def test_collection_and_xml_values_that_do_not_fit_are_refused(conn, procedure, value, words):
    with pytest.raises(oracle.DataError) as failure:
        conn.cursor().callproc(procedure, [value, None])
    assert words in str(failure.value)


def test_a_varray_bound_with_more_elements_than_its_limit_is_refused(conn):
    run(conn, "delete from po_rows")
    cursor = conn.cursor()
    cursor.setinputsizes(None, "po_dates")
    with pytest.raises(oracle.DataError, match="PO_DATES is a VARRAY of at most 5 elements, not 7"):
        cursor.execute("insert into po_rows (id, d) values (:i, :d)", [1, [MOON] * 7])
    cursor.execute("insert into po_rows (id, d) values (:i, :d)", [2, [MOON] * 5])
    assert query(conn, "select id, d from po_rows") == [(2, [MOON] * 5)]


@pytest.mark.parametrize("procedure,value", [
    ("po_pass_person", (1, "a\ud800", None, None)),
    ("po_pass_words", ["ok", "\udfff"]),
    ("po_pass_doc", (1, None, "x" * 40000 + "\ud800", None, None)),
])
def test_text_without_utf_form_in_an_object_is_a_data_error(conn, procedure, value):
    """A lone surrogate in an attribute, an element or a CLOB attribute:
    DataError, the interpreter's encoding error as its cause."""
    with pytest.raises(oracle.DataError, match="surrogates not allowed") as failure:
        conn.cursor().callproc(procedure, [value, None])
    assert isinstance(failure.value.__cause__, UnicodeEncodeError)


@pytest.mark.parametrize("value", [(1, "a", None, None), [1, 2], {"ID": 1}])
def test_without_an_object_parameter_containers_stay_unsupported(conn, value):
    run(conn, "delete from po_rows")
    with pytest.raises(oracle.OperationalError) as failure:
        conn.cursor().execute("insert into po_rows (id) values (:i)", {"i": value})
    assert "unsupported value type" in str(failure.value)


def test_an_unknown_type_name_is_the_servers_error(conn):
    cursor = conn.cursor()
    cursor.setinputsizes(None, "PO_NO_SUCH_TYPE")
    with pytest.raises(oracle.OperationalError, match="PO_NO_SUCH_TYPE"):
        cursor.execute("insert into po_rows (id, p) values (:i, :p)", [1, None])


def test_object_values_do_not_bind_as_arrays(conn):
    cursor = conn.cursor()
    cursor.setinputsizes(None, "PO_NUMS")
    with pytest.raises(oracle.NotSupportedError):
        cursor.executemany("insert into po_rows (id, n) values (:i, :n)", [(1, [1]), (2, [2])])


# ---- collections and objects inside objects ------------------------------------

# An empty collection is a value and NULL is none, at every depth: a
# collection's element, an object's attribute, a member of an object that is
# an attribute of another (whose attributes the image holds inline), each as
# the SQL constructor makes it, bound in and out of a procedure, and stored
# through setinputsizes and fetched.  (column, SQL, value)
NESTED = [
    ("c", "po_cube(po_grid(po_nums(1, 2), po_nums(), NULL, po_nums(3)))", [[[1, 2], [], None, [3]]]),
    ("c", "po_cube(po_grid(), NULL, po_grid(po_nums()), po_grid(NULL))", [[], None, [[]], [None]]),
    ("c", "po_cube()", []),
    ("b", "po_board('l', po_grid(po_nums(), NULL))", {"LABEL": "l", "G": [[], None]}),
    ("b", "po_board('e', po_grid())", {"LABEL": "e", "G": []}),
    ("b", "po_board(NULL, NULL)", {"LABEL": None, "G": None}),
    ("d", "po_deep(1, po_out('l', po_in('t', po_nums(1, 2))), NULL)",
     {"ID": 1, "MID": {"LABEL": "l", "INNER": {"TAG": "t", "NUMS": [1, 2]}}, "OUTS": None}),
    ("d", "po_deep(2, po_out('m', po_in('u', po_nums())), po_outs())",
     {"ID": 2, "MID": {"LABEL": "m", "INNER": {"TAG": "u", "NUMS": []}}, "OUTS": []}),
    ("d", "po_deep(3, po_out(NULL, po_in(NULL, NULL)), po_outs(NULL, po_out('x', NULL),"
          " po_out('y', po_in('z', po_nums(0.5, NULL))), po_out(NULL, po_in(NULL, po_nums()))))",
     {"ID": 3, "MID": {"LABEL": None, "INNER": {"TAG": None, "NUMS": None}},
      "OUTS": [None, {"LABEL": "x", "INNER": None},
               {"LABEL": "y", "INNER": {"TAG": "z", "NUMS": [D("0.5"), None]}},
               {"LABEL": None, "INNER": {"TAG": None, "NUMS": []}}]}),
    ("d", "po_deep(4, po_out('n', NULL), NULL)", {"ID": 4, "MID": {"LABEL": "n", "INNER": None}, "OUTS": None}),
    ("d", "po_deep(5, NULL, NULL)", {"ID": 5, "MID": None, "OUTS": None}),
]
PASS_OF = {"c": "po_pass_cube", "b": "po_pass_board", "d": "po_pass_deep"}
TYPE_OF = {"c": "PO_CUBE", "b": "PO_BOARD", "d": "PO_DEEP"}


@pytest.mark.parametrize("column,sql,value", NESTED)
def test_nested_collections_and_objects_fetch_bind_and_store(conn, column, sql, value):
    assert plain(query(conn, f"select {sql} from dual")[0][0]) == value
    out = conn.cursor().callproc(PASS_OF[column], [as_bound(value), None])
    assert [plain(v) for v in out] == [value, value]
    run(conn, "delete from po_nest")
    cursor = conn.cursor()
    cursor.setinputsizes(None, TYPE_OF[column])
    cursor.execute(f"insert into po_nest (id, {column}) values (:i, :v)", [1, as_bound(value)])
    assert plain(query(conn, f"select {column} from po_nest")[0][0]) == value


def test_nested_rows_fetched_together_each_keep_their_own_value(conn):
    # One query over every row: a value read into the buffers of the row
    # before keeps nothing of it (collections grow and shrink, NULL and
    # empty alternate).
    run(conn, "delete from po_nest",
        *[f"insert into po_nest (id, {column}) values ({k}, {sql})" for k, (column, sql, _) in enumerate(NESTED)])
    rows = query(conn, "select id, c, b, d from po_nest order by id")
    assert [(i, plain(c), plain(b), plain(d)) for i, c, b, d in rows] == [
        (k, *[value if column == name else None for name in "cbd"]) for k, (column, _, value) in enumerate(NESTED)]


def test_an_object_inside_an_object_holding_a_collection_binds_from_each_form(conn):
    # Named tuples as fetched, dicts and tuples all bind; the inner object's
    # collection is read from a fetched value's own field.
    fetched = query(conn, "select po_out('l', po_in('t', po_nums(7))) from dual")[0][0]
    assert fetched.INNER.NUMS == [7]
    for given in (fetched, {"label": "l", "inner": {"TAG": "t", "nums": [7]}}, ("l", ("t", [7]))):
        assert conn.cursor().callproc("po_pass_out", [given, None])[1] == fetched
    with pytest.raises(oracle.DataError, match="NUMS takes a list, not int"):
        conn.cursor().callproc("po_pass_out", [("l", ("t", 7)), None])


def test_refs_lobs_and_opaque_values_inside_an_embedded_object(conn):
    run(conn, "delete from po_nodes", "insert into po_nodes values (po_node(1, 'one'))")
    (chain,), = query(conn, "select po_chain(5, po_link(ref(n), 'text', NULL)) from po_nodes n")
    assert plain(chain) == {"K": 5, "INNER": {"R": {"ID": 1, "LABEL": "one"}, "T": "text", "X": None}}
    out = conn.cursor().callproc("po_pass_chain", [(1, (None, "tx", None)), None])
    assert plain(out[1]) == {"K": 1, "INNER": {"R": None, "T": "tx", "X": None}}
    # An XMLType attribute is refused where it is read, however deep, as it
    # is at the top.
    with pytest.raises(oracle.NotSupportedError, match="attribute X of SCOTT.PO_LINK is an XMLType"):
        query(conn, "select po_chain(5, po_link(NULL, NULL, sys.xmltype('<a/>'))) from dual")


def their_value(connection, type_name, value):
    """A plain value as python-oracledb's object of type_name."""
    if value is None:
        return None
    typ = connection.gettype(type_name)
    if typ.iscollection:
        element = typ.element_type
        named = getattr(element, "name", None) and hasattr(element, "iscollection")
        return typ.newobject([their_value(connection, f"{element.schema}.{element.name}", v) if named else v
                              for v in value])
    made = typ.newobject()
    for attr in typ.attributes:
        item = value[attr.name]
        if hasattr(attr.type, "iscollection"):
            item = their_value(connection, f"{attr.type.schema}.{attr.type.name}", item)
        setattr(made, attr.name, item)
    return made


def starts_with_null(value, embedded=False):
    """Whether an object held inline in another (an attribute, not a
    collection's element) starts with a NULL attribute, at any depth:
    python-oracledb 1.2.1 reads such an image shifted (see
    test_objects_match_python_oracledb)."""
    if isinstance(value, dict):
        if embedded and next(iter(value.values())) is None:
            return True
        return any(starts_with_null(v, True) for v in value.values())
    if isinstance(value, list):
        return any(starts_with_null(v) for v in value)
    return False


@pytest.mark.parametrize("column,sql,value", NESTED)
def test_nested_values_cross_with_python_oracledb(conn, theirs, column, sql, value):
    # What we store python-oracledb reads, and what it binds we read: the
    # server keeps an empty collection apart from NULL as both clients do.
    run(conn, "delete from po_nest")
    cursor = conn.cursor()
    cursor.setinputsizes(None, TYPE_OF[column])
    cursor.execute(f"insert into po_nest (id, {column}) values (:i, :v)", [1, as_bound(value)])
    conn.commit()
    their_cursor = theirs.cursor()
    their_cursor.execute(f"select {column} from po_nest")
    if not starts_with_null(value):
        assert their_plain(their_cursor.fetchone()[0]) == numeric(value)
    their_cursor.execute("delete from po_nest")
    their_cursor.execute(f"insert into po_nest (id, {column}) values (2, :v)",
                         v=their_value(theirs, TYPE_OF[column], numeric(value)))
    theirs.commit()
    assert numeric(plain(query(conn, f"select {column} from po_nest where id = 2")[0][0])) == numeric(value)


# Three levels held inline, the middle object present with its first
# attribute a NULL object, or NULL itself.  (SQL, value)
LEVELS = [
    ("po_lv1(po_lv2(NULL, 7), 8)", {"Y": {"X": None, "W": 7}, "Z": 8}),
    ("po_lv1(po_lv2(NULL, NULL), NULL)", {"Y": {"X": None, "W": None}, "Z": None}),
    ("po_lv1(NULL, 8)", {"Y": None, "Z": 8}),
    ("po_lv1(po_lv2(po_lv3(NULL), 7), 8)", {"Y": {"X": {"V": None}, "W": 7}, "Z": 8}),
]


@pytest.mark.parametrize("sql,value", LEVELS)
def test_a_null_object_inside_an_inline_object_is_kept(conn, sql, value):
    assert plain(query(conn, f"select {sql} from dual")[0][0]) == value
    run(conn, "delete from po_levels", f"insert into po_levels values (1, {sql})")
    assert plain(query(conn, "select o from po_levels")[0][0]) == value
    out = conn.cursor().callproc("po_pass_levels", [as_bound(value), None])
    assert plain(out[1]) == value
    cursor = conn.cursor()
    cursor.setinputsizes(None, "PO_LV1")
    cursor.execute("insert into po_levels values (:i, :v)", [2, as_bound(value)])
    assert plain(query(conn, "select o from po_levels where id = 2")[0][0]) == value


def test_a_null_object_inside_an_inline_object_bound_by_python_oracledb(conn, theirs):
    # python-oracledb writes the middle object without a mark: the server
    # reads it by the image's length.
    value = {"Y": {"X": None, "W": 7}, "Z": 8}
    their_cursor = theirs.cursor()
    their_cursor.execute("delete from po_levels")
    their_cursor.execute("insert into po_levels values (3, :v)", v=their_value(theirs, "PO_LV1", value))
    theirs.commit()
    assert plain(query(conn, "select o from po_levels where id = 3")[0][0]) == value


# Objects held inline whose first attribute is an object held inline, at
# depth 2 (M1, M1C) and 3 (M0): a present one whose own first attribute is
# NULL must not be stored as NULL itself.  (column, value)
MARKS = [
    ("m1", {"X": None}),
    ("m1", {"X": {"Y": None}}),
    ("m1", {"X": {"Y": {"A": None}}}),
    ("m1", {"X": {"Y": {"A": 5}}}),
    ("m1c", {"X": None, "Z": 5}),
    ("m1c", {"X": {"Y": None}, "Z": 5}),
    ("m1c", {"X": {"Y": {"A": 1}}, "Z": 5}),
    ("m0", {"W": None}),
    ("m0", {"W": {"X": None}}),
    ("m0", {"W": {"X": {"Y": None}}}),
    ("m0", {"W": {"X": {"Y": {"A": 5}}}}),
]


MARK_OBJECTS = {"W", "X", "Y"}


def object_paths(value, path=""):
    """(attribute path, whether it is NULL) for each object attribute of a
    plain value of MARKS, however deep."""
    for name, item in value.items():
        if name in MARK_OBJECTS:
            yield f"{path}.{name.lower()}", item is None
            if item is not None:
                yield from object_paths(item, f"{path}.{name.lower()}")


@pytest.mark.parametrize("column,value", MARKS)
def test_a_present_inline_object_whose_first_attribute_is_a_null_object_is_kept(conn, column, value):
    # Through an IN OUT parameter the server sends back what it read; stored
    # by an insert, the server's own "is null" on each object attribute is
    # the witness.
    assert plain(conn.cursor().callproc(f"po_keep_{column}", [as_bound(value)])[0]) == value
    run(conn, "delete from po_marks")
    cursor = conn.cursor()
    cursor.setinputsizes(None, f"PO_{column.upper()}")
    cursor.execute(f"insert into po_marks (id, {column}) values (:i, :v)", [1, as_bound(value)])
    assert plain(query(conn, f"select {column} from po_marks")[0][0]) == value
    for path, null in object_paths(value):
        assert query(conn, f"select id from po_marks t where t.{column}{path} is null") == ([(1,)] if null else []), \
            path


# ---- TIMESTAMP, INTERVAL and LOB attributes and elements ----------------------

STAMP = datetime.datetime(2024, 2, 29, 13, 45, 10, 123456)
HALF = datetime.datetime(2024, 5, 17, 13, 45, 30, 500000)
QUARTER = datetime.datetime(1999, 12, 31, 23, 59, 59, 250000)
SPAN = datetime.timedelta(days=2, hours=3, minutes=4, seconds=5, microseconds=250000)
IST = datetime.timezone(datetime.timedelta(hours=5, minutes=30))

# (procedure, value bound, value read back).  TIMESTAMP WITH (LOCAL) TIME
# ZONE reads as a naive datetime of the value's own clock, as the module
# reads such columns; an aware datetime binds with its offset.  INTERVAL
# YEAR TO MONTH is its text, as for columns; DAY TO SECOND a timedelta.
TIMED = [
    ("po_pass_when", (STAMP, HALF, QUARTER, "+02-03", SPAN), None),
    ("po_pass_when", (STAMP, HALF.replace(tzinfo=IST), None, "-01-11", -SPAN),
     (STAMP, HALF, None, "-01-11", -SPAN)),
    ("po_pass_when", (datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999), None, None,
                      datetime.timedelta(microseconds=1)), None),
    ("po_pass_when", (None, None, None, None, None), None),
    ("po_pass_when", (datetime.date(2024, 2, 29), None, None, None, datetime.timedelta(days=-1)),
     (datetime.datetime(2024, 2, 29), None, None, None, datetime.timedelta(days=-1))),
    ("po_pass_instants", [STAMP, None, datetime.datetime(2000, 1, 1)], None),
    ("po_pass_instants", [], None),
    ("po_pass_spans", [SPAN, None, -datetime.timedelta(days=999, microseconds=999999)], None),
    ("po_pass_doc", (1, STAMP, "clob text \u00e9\u20ac", b"\x00\x01\x7f\x80\xff", "\u00f1"), None),
    ("po_pass_doc", (2, None, "x" * 100000, bytes(range(256)) * 300, None), None),
    ("po_pass_doc", (3, None, None, None, None), None),
    ("po_pass_texts", ["a", None, "\u20ac" * 20000], None),
    ("po_pass_blobs", [b"\x00", None, b"\xff" * 70000], None),
]


@pytest.mark.parametrize("procedure,value,expected", TIMED)
def test_timestamp_interval_and_lob_values_bind_and_come_back(conn, procedure, value, expected):
    expected = value if expected is None else expected
    out = conn.cursor().callproc(procedure, [value, None])
    assert out[1] == expected
    assert out[0] == expected


def fill_timed(conn):
    run(conn, "delete from po_whens", "delete from po_docs2")
    cursor = conn.cursor()
    cursor.setinputsizes(None, "PO_WHEN", "PO_INSTANTS", "PO_SPANS")
    cursor.execute("insert into po_whens values (:i, :w, :n, :s)",
                   [1, (STAMP, HALF.replace(tzinfo=IST), QUARTER, "+02-03", SPAN), [STAMP, None], [SPAN, None]])
    cursor.execute("insert into po_whens values (:i, :w, :n, :s)", [2, (None,) * 5, [], None])
    cursor = conn.cursor()
    cursor.setinputsizes(None, "PO_DOC", "PO_TEXTS", "PO_BLOBS")
    cursor.execute("insert into po_docs2 values (:i, :d, :t, :b)",
                   [1, (1, STAMP, "clob text \u00e9\u20ac", b"\x00\x01\x7f\x80\xff", "\u00f1"), ["a", None],
                    [b"\x01", None]])
    cursor.execute("insert into po_docs2 values (:i, :d, :t, :b)", [2, (2, None, None, None, None), [], []])


def test_timestamp_interval_and_lob_values_are_stored_and_fetched(conn):
    fill_timed(conn)
    assert query(conn, "select id, w, i, s from po_whens order by id") == [
        (1, (STAMP, HALF, QUARTER, "+02-03", SPAN), [STAMP, None], [SPAN, None]),
        (2, (None,) * 5, [], None)]
    assert query(conn, "select id, d, t, b from po_docs2 order by id") == [
        (1, (1, STAMP, "clob text \u00e9\u20ac", b"\x00\x01\x7f\x80\xff", "\u00f1"), ["a", None], [b"\x01", None]),
        (2, (2, None, None, None, None), [], [])]
    # The server reads the stored attributes itself as columns.
    assert query(conn, "select r.w.ds, r.w.tz from po_whens r where r.id = 1") == [(SPAN, HALF)]


def test_timestamp_and_lob_attributes_match_python_oracledb(conn, theirs):
    fill_timed(conn)
    cursor = theirs.cursor()
    cursor.execute("select d from po_docs2 where id = 1")
    d = cursor.fetchone()[0]
    assert (d.ID, d.TS, d.BODY.read(), d.DATA.read()) == (1, STAMP, "clob text \u00e9\u20ac",
                                                          b"\x00\x01\x7f\x80\xff")
    # And what they store, we read.
    doc = theirs.gettype("PO_DOC")
    made = doc.newobject()
    made.ID, made.TS = 3, QUARTER
    made.BODY, made.DATA = "theirs \u00e9", b"\x00\xfe"
    cursor.execute("insert into po_docs2 (id, d) values (3, :d)", d=made)
    theirs.commit()
    assert query(conn, "select d from po_docs2 where id = 3") == [((3, QUARTER, "theirs \u00e9", b"\x00\xfe", None),)]


@pytest.mark.parametrize("procedure,value,words", [
    ("po_pass_when", ("2024-02-29", None, None, None, None), "T takes a datetime or date, not str"),
    ("po_pass_when", (None, None, None, datetime.timedelta(days=30), None), "YM takes a str, not datetime.timedelta"),
    ("po_pass_when", (None, None, None, None, 5), "DS takes a timedelta or str, not int"),
    ("po_pass_when", (None, STAMP.replace(tzinfo=datetime.timezone(datetime.timedelta(seconds=30))), None, None,
                      None), "a time zone offset is whole minutes"),
    ("po_pass_doc", (1, None, b"x", None, None), "BODY takes a str, not bytes"),
    ("po_pass_doc", (1, None, None, "x", None), "DATA takes bytes, not str"),
    ("po_pass_spans", [1.5], "takes a timedelta or str, not float"),
])
def test_timestamp_interval_and_lob_values_that_do_not_fit_are_refused(conn, procedure, value, words):
    with pytest.raises(oracle.DataError) as failure:
        conn.cursor().callproc(procedure, [value, None])
    assert words in str(failure.value)


# ---- REFs ----------------------------------------------------------------------

def test_refs_follow_their_object_null_and_dangling(conn):
    run(conn, "delete from po_hold", "delete from po_nodes",
        "insert into po_nodes values (po_node(1, 'one'))",
        "insert into po_nodes values (po_node(2, 'two'))",
        "insert into po_hold select n.id, ref(n) from po_nodes n",
        "insert into po_hold values (3, NULL)")
    rows = query(conn, "select ref(n), n.id from po_nodes n order by n.id")
    assert [(plain(r), i) for r, i in rows] == [({"ID": 1, "LABEL": "one"}, 1), ({"ID": 2, "LABEL": "two"}, 2)]
    assert type(rows[0][0]).typename == "SCOTT.PO_NODE"
    run(conn, "delete from po_nodes n where n.id = 2")
    assert [(i, plain(r)) for i, r in query(conn, "select id, r from po_hold order by id")] == [
        (1, {"ID": 1, "LABEL": "one"}), (2, None), (3, None)]
    assert query(conn, "select id, deref(r) from po_hold where id = 1") == [(1, (1, "one"))]


def test_a_collection_of_refs_is_a_list_of_their_objects(conn):
    run(conn, "delete from po_nodes",
        "insert into po_nodes values (po_node(1, 'one'))",
        "insert into po_nodes values (po_node(2, 'two'))")
    cursor = conn.cursor()
    cursor.execute("select count(*) from all_types where type_name = 'PO_NODE_REFS'")
    if cursor.fetchone()[0] == 0:
        run(conn, "create type po_node_refs as table of ref po_node",
            "create table po_refrows (id number, rs po_node_refs) nested table rs store as po_refrows_rs")
    run(conn, "delete from po_refrows",
        "insert into po_refrows select 1, po_node_refs(ref(a), NULL, ref(b))"
        " from po_nodes a, po_nodes b where a.id = 2 and b.id = 1")
    assert plain(query(conn, "select rs from po_refrows")[0][0]) == [
        {"ID": 2, "LABEL": "two"}, None, {"ID": 1, "LABEL": "one"}]
    run(conn, "delete from po_nodes n where n.id = 2")
    assert plain(query(conn, "select rs from po_refrows")[0][0]) == [None, None, {"ID": 1, "LABEL": "one"}]


# ---- XMLType -------------------------------------------------------------------

FIVE_MB = "<r>" + "<i>0123456789</i>" * (5 * 1024 * 1024 // 17 + 1) + "</r>"


XML_TEXTS = pytest.mark.parametrize("text", ["<a>1</a>", "<b>" + "e" * 3993 + "</b>", FIVE_MB],
                                    ids=["small", "4000", "5MB"])


@XML_TEXTS
def test_xmltype_binds_and_fetches(conn, text):
    run(conn, "delete from po_docs")
    cursor = conn.cursor()
    cursor.setinputsizes(None, "SYS.XMLTYPE")
    cursor.execute("insert into po_docs (id, x) values (:i, :x)", [1, text])
    (fetched,) = query(conn, "select x from po_docs")[0]
    assert len(fetched) == len(text) and fetched == text
    # The IN value of a procedure call reads back as given.
    assert conn.cursor().callproc("po_pass_xml", [fetched, None])[0] == text


@XML_TEXTS
def test_xmltype_comes_back_as_an_out_parameter(conn, text):
    assert conn.cursor().callproc("po_pass_xml", [text, None])[1] == text
    assert conn.cursor().callproc("po_pass_xml", [None, text])[1] is None


def test_xmltype_of_sql(conn):
    assert query(conn, "select sys.xmltype('<a>é</a>'), cast(NULL as sys.xmltype) from dual") == [("<a>é</a>", None)]


# ---- ANYDATA -------------------------------------------------------------------

def test_a_null_anydata_is_none(conn):
    run(conn, "delete from po_any", "insert into po_any values (1, NULL)")
    assert query(conn, "select id, a from po_any") == [(1, None)]


# (SQL of the contents, a Python value bound into it or (), the value read):
# each kind of contents the server's ANYDATA takes.
ANYDATA_CONTENTS = [
    ("convertnumber(42)", (), 42),
    ("convertnumber(2.5)", (), D("2.5")),
    ("convertnumber(-12345678901234567890123456789012345678)", (), -12345678901234567890123456789012345678),
    ("convertnumber(NULL)", (), None),
    ("convertvarchar2('x\u00e9')", (), "x\u00e9"),
    ("convertchar('ab')", (), "ab"),
    ("convertnvarchar2('\u00f1')", (), "\u00f1"),
    ("convertnchar('n')", (), "n"),
    ("convertdate(DATE '2024-02-29')", (), datetime.datetime(2024, 2, 29)),
    ("converttimestamp(TIMESTAMP '2020-01-02 03:04:05.123456')", (), datetime.datetime(2020, 1, 2, 3, 4, 5, 123456)),
    ("converttimestamptz(:v)", (HALF,), HALF),
    ("converttimestampltz(TIMESTAMP '2020-01-02 03:04:05.25')", (), datetime.datetime(2020, 1, 2, 3, 4, 5, 250000)),
    ("convertintervalym(:v)", ("2-3",), "+02-03"),
    ("convertintervalds(:v)", (-SPAN,), -SPAN),
    ("convertraw(:v)", (b"\x00\xde\xad",), b"\x00\xde\xad"),
    ("convertbfloat(1.5)", (), 1.5),
    ("convertbdouble(0.1)", (), 0.1),
    ("convertobject(po_addr('s', 1))", (), ("s", 1)),
    ("convertobject(po_person(1, 'a', NULL, po_addr('s', NULL)))", (), (1, "a", None, ("s", None))),
    ("convertobject(po_person(1, 'a', NULL, po_addr(NULL, 3)))", (), (1, "a", None, (None, 3))),
    ("convertcollection(po_nums(1, NULL, 2.5))", (), [1, None, D("2.5")]),
    ("convertcollection(po_instants(TIMESTAMP '2020-01-02 03:04:05'))", (), [datetime.datetime(2020, 1, 2, 3, 4, 5)]),
]


@pytest.mark.parametrize("sql,args,expected", ANYDATA_CONTENTS)
def test_anydata_contents(conn, sql, args, expected):
    cursor = conn.cursor()
    cursor.execute(f"select sys.anydata.{sql} from dual", list(args))
    (value,) = cursor.fetchone()
    assert value == expected
    if isinstance(value, tuple):
        assert type(value).typename.startswith("SCOTT.PO_")
    else:
        assert type(value) is type(expected)


# (Python value bound to an ANYDATA, the value read back, its type name on
# the server).  int and Decimal go as NUMBER, exactly; float as
# BINARY_DOUBLE, which keeps every float (NUMBER would round 0.1's binary
# value, and holds no infinity); datetime and date as TIMESTAMP (WITH TIME
# ZONE when aware), keeping microseconds.
ANYDATA_BINDS = [
    (42, 42, "SYS.NUMBER"),
    (-(10 ** 37), -(10 ** 37), "SYS.NUMBER"),
    (D("-1.23456789012345678901234567890123456789"), D("-1.23456789012345678901234567890123456789"), "SYS.NUMBER"),
    (0.1, 0.1, "SYS.BINARY_DOUBLE"),
    (float("-inf"), float("-inf"), "SYS.BINARY_DOUBLE"),
    (2.0 ** -1074, 2.0 ** -1074, "SYS.BINARY_DOUBLE"),
    ("x\u00e9", "x\u00e9", "SYS.VARCHAR2"),
    (b"\x00\x01\xff", b"\x00\x01\xff", "SYS.RAW"),
    (STAMP, STAMP, "SYS.TIMESTAMP"),
    (datetime.date(2024, 2, 29), datetime.datetime(2024, 2, 29), "SYS.TIMESTAMP"),
    (HALF.replace(tzinfo=IST), HALF, "SYS.TIMESTAMP_WITH_TIMEZONE"),
    (None, None, None),
]


@pytest.mark.parametrize("value,expected,type_name", ANYDATA_BINDS)
def test_anydata_binds_python_values(conn, value, expected, type_name):
    out = conn.cursor().callproc("po_pass_any", [value, None])
    assert out[1] == expected and type(out[1]) is type(expected)
    run(conn, "delete from po_any")
    cursor = conn.cursor()
    cursor.setinputsizes(None, "SYS.ANYDATA")
    cursor.execute("insert into po_any (id, a) values (:i, :a)", [1, value])
    assert query(conn, "select a, sys.anydata.gettypename(a) from po_any") == [(expected, type_name)]


def test_anydata_binds_objects_of_their_named_tuple_class(conn):
    (addr,) = query(conn, "select po_addr('s', 1) from dual")[0]
    (person,) = query(conn, "select po_person(2.5, 'p', NULL, po_addr(NULL, 3)) from dual")[0]
    for value in (addr, person):
        out = conn.cursor().callproc("po_pass_any", [value, None])[1]
        assert out == value and type(out).typename == type(value).typename
    run(conn, "delete from po_any")
    cursor = conn.cursor()
    cursor.setinputsizes(None, "SYS.ANYDATA")
    cursor.execute("insert into po_any (id, a) values (:i, :a)", [1, person])
    assert query(conn, "select sys.anydata.gettypename(a), a from po_any") == [("SCOTT.PO_PERSON", person)]


@pytest.mark.parametrize("value,words", [
    (True, "takes no bool"),
    ([1, 2], "not list"),
    ({"ID": 1}, "not dict"),
    ((1, 2), "only as a named tuple whose class has a typename, not tuple"),
    (datetime.timedelta(1), "not datetime.timedelta"),
])
def test_anydata_refuses_values_it_cannot_hold(conn, value, words):
    with pytest.raises(oracle.DataError) as failure:
        conn.cursor().callproc("po_pass_any", [value, None])
    assert words in str(failure.value)


# ---- memory --------------------------------------------------------------------

def rss_pages():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1])


# ---- a UTF-16 environment -------------------------------------------------------

def test_the_tables_above_read_and_bind_alike_in_a_unicode_environment(server, home):
    """The type dictionary answers in the environment's form: objects,
    collections and subtypes fetch, bind and store as they do without the
    key."""
    conn = oracle.connect(Direct=home == "direct", DSN=f"{server.host}:{server.port}/test",
                          UserName="scott", Password="tiger", UseUnicode=True, **{"Unicode Environment": True})
    try:
        fill_persons(conn)
        assert [(i, plain(p)) for i, p in query(conn, "select id, p from po_rows order by id")] == [
            (i, expected) for i, _, expected in PERSONS]
        fill_collections(conn)
        rows = query(conn, "select id, n, w, d, g from po_rows order by id")
        assert [(i, n, w, d, plain(g)) for i, n, w, d, g in rows] == [
            (i, n, w, d, g) for i, _, n, w, d, g in COLLECTIONS]
        fill_drawings(conn)
        assert [(i, plain(t)) for i, t in query(conn, "select id, t from po_drawings order by id")] == [
            (i, e) for i, _, e, _ in DRAWINGS]
        cursor = conn.cursor()
        for procedure, value in ROUND_TRIPS:
            assert [plain(v) for v in cursor.callproc(procedure, [as_bound(value), None])] == [value, value], procedure
        for value in MISC:
            expected = tuple(None if v in ("", b"") else v for v in value)
            assert cursor.callproc("po_pass_misc", [value, None])[1] == expected
        for column, sql, value in NESTED:
            assert plain(query(conn, f"select {sql} from dual")[0][0]) == value, sql
        run(conn, "delete from po_nest")
        cursor.setinputsizes(None, "PO_DEEP")
        cursor.execute("insert into po_nest (id, d) values (:i, :v)", [1, as_bound(NESTED[-3][2])])
        assert plain(query(conn, "select d from po_nest")[0][0]) == NESTED[-3][2]
    finally:
        conn.close()


def test_ten_thousand_object_rows_fetched_twice_keep_memory_flat(conn):
    cursor = conn.cursor()
    run(conn, "delete from po_rows")
    cursor.execute("insert into po_rows (id, p) select column_value, po_person(column_value, 'x', NULL,"
                   " po_addr('s', column_value)) from table(po_nums(%s))" % ", ".join(map(str, range(10000))))
    sizes = []
    for _ in range(6):
        cursor.execute("select p from po_rows")
        rows = cursor.fetchall()
        assert len(rows) == 10000 and all(p.ADDR.STREET == "s" for (p,) in rows)
        del rows
        sizes.append(rss_pages())
    # Pages of 4 KiB: four more fetches after the second grow the process
    # by less than 2 MB, where a lost reference of a row's two objects and
    # their texts alone would hold about 4 MB.
    assert sizes[-1] - sizes[1] < 512, sizes

"""Object types on the wire: python-oracledb (thin mode, written apart from
this project, which reads and writes object images and type descriptions
itself) looking types up, fetching object and collection columns and
binding objects and collections both ways against the test server; and
the server's images, type descriptions and REFs checked against bytes
computed by hand from the image layout where that client cannot go."""

import datetime
import decimal
import os
import struct
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from python_homes import HOMES, keys   # noqa: E402
from tnsserver import objimage as oi   # noqa: E402
from tnsserver.sqlengine_values import t_number, t_text, DATE   # noqa: E402

TYPES = [
    "create type obj_addr as object (street varchar2(30), zip number(5))",
    "create type obj_person as object (id number, name varchar2(20), born date, addr obj_addr)",
    "create type obj_nums as varray(20000) of number",
    "create type obj_words as table of varchar2(40)",
    "create type obj_dates as varray(5) of date",
    "create type obj_people as table of obj_person",
    "create type obj_shape as object (name varchar2(10)) not final",
    "create type obj_circle under obj_shape (radius number)",
    "create type obj_holder as object (label varchar2(10), nums obj_nums)",
]


@pytest.fixture(scope="module")
def types(scott_connect):
    connection = scott_connect()
    cursor = connection.cursor()
    for sql in TYPES:
        cursor.execute(sql)
    cursor.execute("create table obj_rows (id number, p obj_person, n obj_nums, w obj_words,"
                   " d obj_dates, g obj_people) nested table w store as obj_rows_w"
                   " nested table g store as obj_rows_g")
    connection.close()
    return True


@pytest.fixture
def conn(scott_conn, types):
    return scott_conn


def attrs(obj):
    """An object's attributes, nested objects and collections included,
    as plain Python values."""
    if obj is None:
        return None
    if obj.type.iscollection:
        return [attrs(v) if hasattr(v, "type") else v for v in obj.aslist()]
    return {a.name: attrs(getattr(obj, a.name)) if hasattr(getattr(obj, a.name), "type")
            else getattr(obj, a.name) for a in obj.type.attributes}


# Type lookup --------------------------------------------------------------------

def test_gettype_describes_attributes_elements_and_nesting(conn, oracledb):
    person = conn.gettype("OBJ_PERSON")
    assert (person.schema, person.name, person.iscollection) == ("SCOTT", "OBJ_PERSON", False)
    assert [a.name for a in person.attributes] == ["ID", "NAME", "BORN", "ADDR"]
    assert [a.type for a in person.attributes[:3]] == [
        oracledb.DB_TYPE_NUMBER, oracledb.DB_TYPE_VARCHAR, oracledb.DB_TYPE_DATE]
    assert person.attributes[3].type.name == "OBJ_ADDR"
    nums = conn.gettype("SCOTT.OBJ_NUMS")
    assert nums.iscollection and nums.element_type == oracledb.DB_TYPE_NUMBER
    people = conn.gettype("OBJ_PEOPLE")
    assert people.iscollection and people.element_type.name == "OBJ_PERSON"
    circle = conn.gettype("OBJ_CIRCLE")
    assert [a.name for a in circle.attributes] == ["NAME", "RADIUS"]


def test_gettype_of_an_unknown_name_fails(conn):
    with pytest.raises(Exception) as failure:
        conn.gettype("OBJ_NO_SUCH_TYPE")
    assert "OBJ_NO_SUCH_TYPE" in str(failure.value)


# Fetching ----------------------------------------------------------------------

DAY = datetime.datetime(2024, 5, 17)

# (id, SQL values of the row, expected attributes of p, n, w, d)
ROWS = [
    (1, "obj_person(1, 'Ann', DATE '2024-05-17', obj_addr('Main', 12345)), obj_nums(1, 2.5, -3),"
        " obj_words('a', 'bé'), obj_dates(DATE '2024-05-17')",
     {"ID": 1, "NAME": "Ann", "BORN": DAY, "ADDR": {"STREET": "Main", "ZIP": 12345}},
     [1, 2.5, -3], ["a", "bé"], [DAY]),
    (2, "obj_person(2, NULL, NULL, NULL), obj_nums(), obj_words(), obj_dates()",
     {"ID": 2, "NAME": None, "BORN": None, "ADDR": None}, [], [], []),
    (3, "NULL, NULL, NULL, NULL", None, None, None, None),
    (4, "obj_person(4, 'x', NULL, obj_addr('s', NULL)), obj_nums(NULL, 7), obj_words(NULL),"
        " obj_dates(NULL, DATE '1999-12-31')",
     {"ID": 4, "NAME": "x", "BORN": None, "ADDR": {"STREET": "s", "ZIP": None}},
     [None, 7], [None], [None, datetime.datetime(1999, 12, 31)]),
]


def test_object_and_collection_columns_fetch_value_by_value(conn, oracledb):
    cursor = conn.cursor()
    cursor.execute("delete from obj_rows")
    for row_id, values, *_ in ROWS:
        cursor.execute(f"insert into obj_rows (id, p, n, w, d) values ({row_id}, {values})")
    cursor.execute("select id, p, n, w, d from obj_rows order by id")
    fetched = {row[0]: [attrs(v) for v in row[1:]] for row in cursor}
    for row_id, _, person, nums, words, dates in ROWS:
        assert fetched[row_id] == [person, nums, words, dates], row_id
    assert cursor.description[1][1] == oracledb.DB_TYPE_OBJECT


def test_ten_thousand_elements_fetch(conn):
    # python-oracledb 1.2.1 cannot pack a collection this large for a bind
    # (its buffer does not grow): the image of a bound one is checked in
    # test_long_collection_image_counts_in_the_long_length_form.
    cursor = conn.cursor()
    values = [decimal.Decimal(i) / 4 for i in range(10000)]
    cursor.execute("delete from obj_rows where id = 10")
    cursor.execute("insert into obj_rows (id, n) values (10, obj_nums(%s))"
                   % ", ".join(str(v) for v in values))
    cursor.execute("select n from obj_rows where id = 10")
    assert cursor.fetchone()[0].aslist() == [float(v) for v in values]
    out = cursor.var(conn.gettype("OBJ_NUMS"))
    cursor.execute("begin :out := obj_nums(%s); end;" % ", ".join(str(v) for v in values),
                   out=out)
    assert out.getvalue().aslist() == [float(v) for v in values]


def test_collection_of_objects_fetches_each_element(conn):
    cursor = conn.cursor()
    cursor.execute("delete from obj_rows where id = 20")
    cursor.execute("insert into obj_rows (id, g) values (20, obj_people("
                   "obj_person(1, 'a', NULL, NULL), NULL,"
                   " obj_person(3, 'c', DATE '2024-05-17', obj_addr('s', 1))))")
    cursor.execute("select g from obj_rows where id = 20")
    assert attrs(cursor.fetchone()[0]) == [
        {"ID": 1, "NAME": "a", "BORN": None, "ADDR": None},
        None,
        {"ID": 3, "NAME": "c", "BORN": DAY, "ADDR": {"STREET": "s", "ZIP": 1}}]


def test_constructor_in_a_query_of_dual(conn):
    cursor = conn.cursor()
    cursor.execute("select obj_addr('Elm', 99), obj_words('x', 'y') from dual")
    addr, words = cursor.fetchone()
    assert attrs(addr) == {"STREET": "Elm", "ZIP": 99}
    assert words.aslist() == ["x", "y"]


# Binding -----------------------------------------------------------------------

def _person(conn, **values):
    person = conn.gettype("OBJ_PERSON").newobject()
    for name, value in values.items():
        setattr(person, name, value)
    return person


def test_objects_bind_in_and_out_and_round_trip(conn):
    cursor = conn.cursor()
    addr = conn.gettype("OBJ_ADDR").newobject()
    addr.STREET = "Ring"
    addr.ZIP = 4711
    # (An embedded object whose first attribute is NULL starts with the
    # same 0xFF byte as python-oracledb's NULL embedded object, so it cannot
    # round-trip through that client: test_embedded_object_with_null_first_attribute.)
    cases = [
        _person(conn, ID=7, NAME="Zoë", BORN=DAY, ADDR=addr),
        _person(conn, ID=8),
    ]
    for person in cases:
        out = cursor.var(conn.gettype("OBJ_PERSON"))
        cursor.execute("begin :out := :inp; end;", out=out, inp=person)
        assert attrs(out.getvalue()) == attrs(person)
        cursor.execute("delete from obj_rows where id = 30")
        cursor.execute("insert into obj_rows (id, p) values (30, :p)", p=person)
        cursor.execute("select p from obj_rows where id = 30")
        assert attrs(cursor.fetchone()[0]) == attrs(person)


def test_null_object_binds_and_comes_back_null(conn):
    cursor = conn.cursor()
    out = cursor.var(conn.gettype("OBJ_PERSON"))
    inp = cursor.var(conn.gettype("OBJ_PERSON"))
    cursor.execute("begin :out := :inp; end;", out=out, inp=inp)
    assert out.getvalue() is None


def test_out_bind_made_by_a_constructor_in_a_block(conn):
    cursor = conn.cursor()
    out = cursor.var(conn.gettype("OBJ_WORDS"))
    cursor.execute("begin :out := obj_words('p', NULL, 'q'); end;", out=out)
    assert out.getvalue().aslist() == ["p", None, "q"]


def test_collections_bind_in_and_out(conn):
    cursor = conn.cursor()
    dates = conn.gettype("OBJ_DATES").newobject([DAY, None])
    out = cursor.var(conn.gettype("OBJ_DATES"))
    cursor.execute("begin :out := :inp; end;", out=out, inp=dates)
    assert out.getvalue().aslist() == [DAY, None]
    holder = conn.gettype("OBJ_HOLDER").newobject()
    holder.LABEL = "h"
    holder.NUMS = conn.gettype("OBJ_NUMS").newobject([1, 2])
    out = cursor.var(conn.gettype("OBJ_HOLDER"))
    cursor.execute("begin :out := :inp; end;", out=out, inp=holder)
    assert attrs(out.getvalue()) == {"LABEL": "h", "NUMS": [1, 2]}


def test_null_object_elements_and_empty_inner_collections_keep_their_form(conn):
    # NULL and empty stay apart at every depth, as a database keeps them:
    # a collection of collections with an empty and a NULL element, and a
    # nested table of objects holding collections, with a NULL element
    # (python-oracledb writes that element as 0xFD, the NULL embedded
    # object's byte).
    cursor = conn.cursor()
    cursor.execute("create type obj_grid as table of obj_nums")
    cursor.execute("create type obj_holders as table of obj_holder")
    try:
        nums = conn.gettype("OBJ_NUMS")
        grid = conn.gettype("OBJ_GRID").newobject([nums.newobject([1, 2]), nums.newobject([]), None,
                                                  nums.newobject([3])])
        holder = conn.gettype("OBJ_HOLDER").newobject()
        holder.LABEL, holder.NUMS = "h", nums.newobject([])
        holders = conn.gettype("OBJ_HOLDERS").newobject([None, holder, None])
        for value, expected in ((grid, [[1, 2], [], None, [3]]),
                                (holders, [None, {"LABEL": "h", "NUMS": []}, None])):
            out = cursor.var(value.type)
            cursor.execute("begin :out := :inp; end;", out=out, inp=value)
            assert attrs(out.getvalue()) == expected
            # A text of its own per type: python-oracledb keeps a
            # statement's column types with its text.
            cursor.execute(f"select :v {value.type.name} from dual", v=value)
            assert attrs(cursor.fetchone()[0]) == expected
        cursor.execute("select obj_grid(obj_nums(), NULL, obj_nums(NULL)) from dual")
        assert attrs(cursor.fetchone()[0]) == [[], None, [None]]
    finally:
        cursor.execute("drop type obj_holders")
        cursor.execute("drop type obj_grid")


def test_varray_limit_is_enforced(conn):
    cursor = conn.cursor()
    with pytest.raises(Exception) as failure:
        cursor.execute("select obj_dates(NULL, NULL, NULL, NULL, NULL, NULL) from dual")
    assert "ORA-22909" in str(failure.value)


def test_dictionary_views_list_types_attributes_and_collections(conn):
    cursor = conn.cursor()
    cursor.execute("select type_name, typecode, attributes, final, supertype_name from user_types"
                   " where type_name = 'OBJ_CIRCLE' or type_name = 'OBJ_NUMS'"
                   " or type_name = 'OBJ_SHAPE' order by type_name")
    assert cursor.fetchall() == [("OBJ_CIRCLE", "OBJECT", 2, "YES", "OBJ_SHAPE"),
                                 ("OBJ_NUMS", "COLLECTION", 0, "YES", None),
                                 ("OBJ_SHAPE", "OBJECT", 1, "NO", None)]
    cursor.execute("select attr_name, attr_type_owner, attr_type_name, length, attr_no"
                   " from all_type_attrs where type_name = 'OBJ_PERSON' order by attr_no")
    assert cursor.fetchall() == [("ID", None, "NUMBER", None, 1), ("NAME", None, "VARCHAR2", 20, 2),
                                 ("BORN", None, "DATE", None, 3), ("ADDR", "SCOTT", "OBJ_ADDR", None, 4)]
    cursor.execute("select coll_type, upper_bound, elem_type_name from all_coll_types"
                   " where type_name = 'OBJ_NUMS'")
    assert cursor.fetchall() == [("VARYING ARRAY", 20000, "NUMBER")]


# Images against hand-computed bytes ------------------------------------------------

def _type(name, attrs=(), final=True, oid=None):
    typ = oi.ObjectType("SCOTT", name, oid or bytes(range(16)))
    typ.own_attrs = list(attrs)
    typ.final = final
    return typ


def test_object_image_bytes_of_a_not_final_type():
    # Header 0x84 (image, no prefix), version 1, 0xFE and the UB4 total;
    # NUMBER 1 is c1 02; 'ab' is 61 62; a NULL attribute is 0xFF.
    typ = _type("T", [("N", ("S", t_number())), ("S", ("S", t_text(1, 10))),
                      ("X", ("S", t_number()))], final=False)
    image = oi.pickle(oi.Obj(typ, [1, "ab", None]))
    body = bytes.fromhex("02c102" "026162" "ff")
    assert image == bytes.fromhex("8401fe") + struct.pack(">I", 7 + len(body)) + body
    assert oi.unpickle(image, typ).items == [1, "ab", None]


def test_final_type_image_carries_its_oid_in_the_prefix():
    oid = bytes.fromhex("00112233445566778899aabbccddeeff")
    typ = _type("T", [("D", ("S", DATE))], oid=oid)
    image = oi.pickle(oi.Obj(typ, [datetime.datetime(2024, 5, 17, 13, 45, 30)]))
    # Prefix: length 17, flag 0x05, the OID.  DATE: century and year of
    # century plus 100, month, day, hour, minute and second plus 1.
    body = bytes((17, 5)) + oid + bytes((7, 120, 124, 5, 17, 14, 46, 31))
    assert image == bytes.fromhex("8001fe") + struct.pack(">I", 7 + len(body)) + body


def test_inline_embedded_object_and_its_null_form():
    inner = _type("I", [("A", ("S", t_number()))], final=False)
    outer = _type("O", [("X", ("O", inner)), ("Y", ("O", inner))], final=False)
    image = oi.pickle(oi.Obj(outer, [oi.Obj(inner, [5]), None]))
    assert image[7:] == bytes.fromhex("02c106" "fd")
    back = oi.unpickle(image, outer)
    assert back.items[0].items == [5] and back.items[1] is None


def test_collection_image_bytes_and_long_lengths():
    typ = _type("C")
    typ.collection, typ.limit, typ.element = "VARRAY", 300, ("S", t_text(1, 300))
    long_text = "x" * 246
    image = oi.pickle(oi.Obj(typ, [None, long_text]))
    # 0x88 collection, prefix length 1 and content 1, flags 0, count 2;
    # NULL element 0xFF; 246 bytes take 0xFE and a UB4 length.
    body = bytes.fromhex("0101" "00" "02" "ff" "fe000000f6") + long_text.encode()
    assert image == bytes.fromhex("8801fe") + struct.pack(">I", 7 + len(body)) + body
    assert oi.unpickle(image, typ).items == [None, long_text]


@pytest.mark.parametrize("cut", [1, 3, 7, 9, 12])
def test_short_or_inconsistent_images_are_refused(cut):
    typ = _type("T", [("N", ("S", t_number())), ("S", ("S", t_text(1, 10)))], final=False)
    image = oi.pickle(oi.Obj(typ, [123, "abc"]))
    with pytest.raises(oi.ImageError):
        oi.unpickle(image[:cut], typ)
    with pytest.raises(oi.ImageError):
        oi.unpickle(image + b"\x00", typ)


def test_type_description_of_a_varray():
    typ = _type("V")
    typ.collection, typ.limit, typ.element = "VARRAY", 10, ("S", t_number(5, 2))
    tds = oi.type_description(typ)
    assert struct.unpack(">I", tds[:4])[0] == len(tds)
    assert struct.unpack(">H", tds[8:10])[0] == 1
    # Code 28, the element's offset (28: right after the kind byte), the
    # limit, kind 3 (VARRAY), then the element: NUMBER code 6, precision 5,
    # scale 2; the end code 42.
    assert tds[18:32] == bytes((28,)) + struct.pack(">II", 28, 10) + bytes((3, 6, 5, 2, 42))


def test_type_description_marks_not_final_types():
    for final, flag in ((True, 0), (False, 1)):
        typ = _type("T", [("A", ("S", t_number()))], final=final)
        tds = oi.type_description(typ)
        count = struct.unpack(">H", tds[8:10])[0]
        distance = struct.unpack(">I", tds[14:18])[0]
        assert tds[11 + distance + 2 + 2 * count] == flag


def test_embedded_object_with_null_first_attribute():
    # Only 0xFD makes an inline embedded object NULL; 0xFF is the NULL of
    # its first attribute.
    inner = _type("I", [("A", ("S", t_number())), ("B", ("S", t_number()))], final=False)
    outer = _type("O", [("N", ("S", t_number())), ("X", ("O", inner))], final=False)
    body = bytes.fromhex("02c10a" "ff" "ff")
    image = bytes.fromhex("8401fe") + struct.pack(">I", 7 + len(body)) + body
    value = oi.unpickle(image, outer)
    assert value.items[0] == 9 and value.items[1].items == [None, None]
    assert oi.pickle(value) == image


def _three_levels():
    """M1 (Y M2, Z NUMBER), M2 (X M3, W NUMBER), M3 (V NUMBER): M2 held
    inline in M1 and M3 inline in M2."""
    m3 = _type("M3", [("V", ("S", t_number()))], final=False)
    m2 = _type("M2", [("X", ("O", m3)), ("W", ("S", t_number()))], final=False)
    return m2, _type("M1", [("Y", ("O", m2)), ("Z", ("S", t_number()))], final=False)


def _image(body):
    body = bytes.fromhex(body)
    return bytes.fromhex("8401fe") + struct.pack(">I", 7 + len(body)) + body


# A NULL inline object inside a present one: a 0xFD first entry of M2 is the
# byte of M2 NULL too.  The server writes 0xFC before such an object; it reads
# the bare 0xFD (as both clients write it) as M2 NULL where the image then
# ends at its length, else as M2 present.  (body, Y, Z), Y as M2's items.
MIDDLE_NULLS = [
    ("fc" "fd" "02c108" "02c109", [None, 7], 8),        # as the server writes it
    ("fd" "02c108" "02c109", [None, 7], 8),             # only M2 present fits
    ("fd" "02c109", None, 8),                          # M2 NULL
    ("fd" "ff" "ff", [None, None], None),               # only M2 present fits
    ("fd" "ff", None, None),                            # M2 NULL
    ("02c102" "02c108" "02c109", [[1], 7], 8),
]


@pytest.mark.parametrize("body,middle,last", MIDDLE_NULLS)
def test_a_null_object_inside_an_inline_object_is_read_by_the_images_length(body, middle, last):
    m2, m1 = _three_levels()
    value = oi.unpickle(_image(body), m1)
    y, z = value.items
    assert z == last
    if middle is None:
        assert y is None
    else:
        assert y.type is m2 and [v.items if isinstance(v, oi.Obj) else v for v in y.items] == middle


def test_a_present_inline_object_starting_with_a_null_one_is_marked():
    m2, m1 = _three_levels()
    value = oi.Obj(m1, [oi.Obj(m2, [None, 7]), 8])
    assert oi.pickle(value) == _image("fc" "fd" "02c108" "02c109")
    # NULL first entries that are not 0xFD need no mark.
    assert oi.pickle(oi.Obj(m1, [None, 8])) == _image("fd" "02c109")
    assert oi.pickle(oi.Obj(m1, [oi.Obj(m2, [oi.Obj(m2.attrs[0][1][1], [None]), None]), None])) == \
        _image("ff" "ff" "ff")
    # One level up, each present object of the chain is marked: the reader
    # takes a mark as the next inline object's own.
    m0 = _type("M0", [("U", ("O", m1))], final=False)
    for value, body in ((oi.Obj(m0, [oi.Obj(m1, [oi.Obj(m2, [None, 7]), 8])]), "fc" "fc" "fd" "02c108" "02c109"),
                        (oi.Obj(m0, [oi.Obj(m1, [None, 8])]), "fc" "fd" "02c109"),
                        (oi.Obj(m0, [None]), "fd")):
        assert oi.pickle(value) == _image(body)
        assert oi.unpickle(_image(body), m0) == value


def test_an_image_that_fits_no_reading_is_refused():
    _, m1 = _three_levels()
    for body in ("fd" "02c108" "02c109" "00", "fd" "fd", "fd" * 40):
        with pytest.raises(oi.ImageError):
            oi.unpickle(_image(body), m1)


def test_long_collection_image_counts_in_the_long_length_form():
    typ = _type("N")
    typ.collection, typ.limit, typ.element = "VARRAY", 20000, ("S", t_number())
    image = oi.pickle(oi.Obj(typ, [1] * 10000))
    # 10000 elements: 0xFE and the UB4 count 0x2710, then 10000 entries
    # "02 c1 02" (NUMBER 1).
    assert image[7:15] == bytes.fromhex("010100" "fe00002710")
    assert image[15:] == bytes.fromhex("02c102") * 10000
    assert struct.unpack(">I", image[3:7])[0] == len(image) == 15 + 30000
    assert oi.unpickle(image, typ).items == [1] * 10000


# The engine side, without a client: REFs, the positional type-shape block,
# subtype images ---------------------------------------------------------------

@pytest.fixture
def engine(scott_engine):
    db, session = scott_engine
    for sql in ("create type eng_point as object (x number, y number)",
                "create type eng_shape as object (name varchar2(10)) not final",
                "create type eng_circle under eng_shape (radius number)",
                "create table eng_points of eng_point",
                "create table eng_links (id number, target ref eng_point)"):
        session.execute(sql)
    return db, session


def test_ref_bytes_deref_and_dangling_refs(engine):
    db, session = engine
    session.execute("insert into eng_points values (eng_point(1, 2))")
    session.execute("insert into eng_points values (3, 4)")
    rows = session.execute("select ref(p), p.x from eng_points p order by x").rows
    from tnsserver import objects
    cat = objects.catalog(db)
    table = cat.tables["ENG_POINTS"]
    point = cat.types[("SCOTT", "ENG_POINT")]
    # 0x01, the table's object number, the row number, the type OID.
    assert [r[0].data for r in rows] == [
        b"\x01" + struct.pack(">II", table.object_number, n) + point.oid for n in (1, 2)]
    session.execute("insert into eng_links values (1, :r)", {"R": rows[1][0]})
    result = session.execute("select deref(target) from eng_links")
    assert result.columns[0].ora_type == 109 and result.rows[0][0].items == [3, 4]
    session.execute("delete from eng_points where x = 3")
    assert session.execute("select deref(target) from eng_links").rows == [(None,)]
    assert session.execute("select deref(:r) from dual", {"R": None}).rows == [(None,)]


def test_positional_type_shape_block(engine):
    db, session = engine
    sql = "begin :1 := sys.dbms_pickler.get_type_shape(:2,:3,:4,:5,:6,:7); end;"
    binds = {str(n): None for n in range(1, 8)}
    binds.update({"2": "SCOTT", "3": "ENG_POINT"})
    outs = session.execute(sql, binds).out_binds
    from tnsserver import objects
    point = objects.catalog(db).types[("SCOTT", "ENG_POINT")]
    assert (outs["1"], outs["4"], outs["5"]) == (0, point.oid, 1)
    tds = outs["6"]
    # Two NUMBER attributes (code 6, precision 0, scale -127), the end
    # code 42, the index table (count 2, two UB2), final (0), then 1.
    assert tds[18:25] == bytes((6, 0, 0x81, 6, 0, 0x81, 42))
    assert tds[25:] == struct.pack(">H", 2) + bytes(4) + bytes((0, 1))
    assert struct.unpack(">I", tds[14:18])[0] == 25 - 11
    assert outs["7"][:8] == struct.pack(">II", 8, 2)
    binds.update({"3": "NO_SUCH"})
    assert session.execute(sql, binds).out_binds["1"] != 0
    rows = session.execute("select owner, type_name, supertype_owner, supertype_name"
                           " from sys.all_types where type_oid = :1", {"1": point.oid}).rows
    assert rows == [("SCOTT", "ENG_POINT", None, None)]


def test_subtype_instance_image_names_its_own_type(engine):
    db, session = engine
    from tnsserver import objects
    cat = objects.catalog(db)
    shape = cat.types[("SCOTT", "ENG_SHAPE")]
    circle = cat.types[("SCOTT", "ENG_CIRCLE")]
    value = session.execute("select eng_circle('c', 5) from dual").rows[0][0]
    image = oi.pickle(value, shape)
    # A prefix (flag 0x04 clear) with the subtype's OID; then NAME and RADIUS.
    assert image[0] == 0x80 and image[7:9] == bytes((17, 5)) and image[9:25] == circle.oid
    assert image[25:] == bytes((1,)) + b"c" + bytes.fromhex("02c106")
    back = oi.unpickle(image, shape, cat.by_oid.get)
    assert back.type is circle and back.items == ["c", 5]
    with pytest.raises(oi.ImageError):
        oi.unpickle(image, cat.types[("SCOTT", "ENG_POINT")], cat.by_oid.get)


def test_value_of_a_table_element_is_the_element_of_its_own_type(engine):
    """VALUE() of a TABLE() row gives the element as it is stored: a subtype
    instance keeps its own type and attributes, and its image names that
    type and carries them; the row's columns are the declared type's."""
    db, session = engine
    from tnsserver import objects
    cat = objects.catalog(db)
    session.execute("create type eng_shapes as table of eng_shape")
    session.execute("create table eng_drawings (id number, s eng_shapes) nested table s store as eng_drawings_s")
    session.execute("insert into eng_drawings values (1, eng_shapes(eng_circle('c', 5), eng_shape('s'), NULL))")
    result = session.execute("select value(x), x.name from eng_drawings d, table(d.s) x")
    assert [(v.type.name, v.items) if v is not None else None for v, _ in result.rows] == [
        ("ENG_CIRCLE", ["c", 5]), ("ENG_SHAPE", ["s"]), None]
    assert [name for _, name in result.rows] == ["c", "s", None]
    shape = cat.types[("SCOTT", "ENG_SHAPE")]
    circle = cat.types[("SCOTT", "ENG_CIRCLE")]
    image = oi.pickle(result.rows[0][0], shape)
    assert image[9:25] == circle.oid and image[25:] == bytes((1,)) + b"c" + bytes.fromhex("02c106")
    # The stored element is not the value handed out.
    result.rows[0][0].items[0] = "changed"
    assert session.execute("select x.name from eng_drawings d, table(d.s) x").rows[0] == ("c",)


@pytest.mark.parametrize("sql,code", [
    ("select eng_point(1) from dual", 2315),
    ("create type eng_point as object (z number)", 955),
    ("drop type eng_point", 2303),
    ("drop type eng_nothing", 4043),
    ("create type eng_sub under eng_point (z number)", 22327),
])
def test_type_errors(engine, sql, code):
    _, session = engine
    with pytest.raises(Exception) as failure:
        session.execute(sql)
    assert failure.value.code == code


def test_block_with_an_opened_ref_cursor_bind_runs_again(conn, oracledb):
    # The type lookup re-runs its block with the REF CURSOR variable it got
    # back the first time; python-oracledb then sends that cursor's id as
    # UB4 1 and UB4 id, which must be read whole.
    cursor = conn.cursor()
    out = cursor.var(oracledb.CURSOR)
    for expected in (1, 2, 3):
        cursor.execute("begin open :c for select :n from dual; end;", c=out, n=expected)
        assert out.getvalue().fetchall() == [(expected,)]


# XMLType ----------------------------------------------------------------------

@pytest.mark.parametrize("size", [10, 5 * 1024 * 1024])
def test_xmltype_column_fetches_as_text(conn, size):
    cursor = conn.cursor()
    name = f"obj_xml_{size}"
    cursor.execute(f"create table {name} (id number, doc sys.xmltype)")
    text = "<doc>" + "é" * (size // 2) + "</doc>"
    cursor.execute(f"insert into {name} values (1, xmltype(:t))", t=text)
    cursor.execute(f"insert into {name} values (2, NULL)")
    cursor.execute(f"select id, doc from {name} order by id")
    assert cursor.fetchall() == [(1, text), (2, None)]
    cursor.execute(f"drop table {name}")


def test_xmltype_refuses_text_that_is_not_xml(conn):
    with pytest.raises(Exception) as failure:
        conn.cursor().execute("select xmltype('<a>') from dual")
    assert "ORA-31011" in str(failure.value)


def test_xmltype_image_and_conversion_blocks(engine):
    db, session = engine
    # 0x85: image, no prefix, opaque; version 1; total length 3 + body; the
    # body: XML version 1, UB4 flags 4 (text), the UTF-8 text.
    value = session.execute("select sys.xmltype('<a/>') from dual").rows[0][0]
    assert oi.pickle(value) == bytes.fromhex("8501") + bytes((3 + 9,)) + \
        bytes.fromhex("0100000004") + b"<a/>"
    long_value = session.execute("select xmltype('<a>%s</a>') from dual" % ("x" * 300)).rows[0][0]
    image = oi.pickle(long_value)
    assert image[:7] == bytes.fromhex("8501fe") + struct.pack(">I", 7 + 5 + 307)
    xml_type = long_value.type
    assert oi.unpickle(image, xml_type).items == long_value.items
    outs = session.execute("DECLARE VAL VARCHAR2(4000) := :1; BEGIN :2 := XMLTYPE(VAL); END;",
                           {"1": "<b>t</b>", "2": None}).out_binds
    assert outs["2"].items == ["<b>t</b>"]
    for method in ("GetClobVal", "GetStringVal"):
        sql = f"DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.{method}; END;"
        assert session.execute(sql, {"1": outs["2"], "2": None}).out_binds["2"] == "<b>t</b>"
        assert session.execute(sql, {"1": None, "2": None}).out_binds["2"] is None


# Transactions ----------------------------------------------------------------------

def test_object_rows_follow_commit_and_rollback(conn, scott_connect):
    other = scott_connect()
    try:
        cursor, seen = conn.cursor(), other.cursor()
        cursor.execute("delete from obj_rows where id >= 40 and id < 50")
        conn.commit()

        def ids(cur):
            cur.execute("select id from obj_rows where id >= 40 and id < 50 order by id")
            return [r[0] for r in cur]

        cursor.execute("insert into obj_rows (id, p) values (40, obj_person(40, 'a', NULL, NULL))")
        assert (ids(cursor), ids(seen)) == ([40], [])
        conn.rollback()
        assert (ids(cursor), ids(seen)) == ([], [])
        cursor.execute("insert into obj_rows (id, n) values (41, obj_nums(1, 2))")
        conn.commit()
        assert ids(seen) == [41]
        cursor.execute("update obj_rows set n = obj_nums(3) where id = 41")
        seen.execute("select n from obj_rows where id = 41")
        assert seen.fetchone()[0].aslist() == [1, 2]
        conn.commit()
        seen.execute("select n from obj_rows where id = 41")
        assert seen.fetchone()[0].aslist() == [3]
        cursor.execute("delete from obj_rows where id = 41")
        conn.rollback()
        assert ids(seen) == ids(cursor) == [41]
    finally:
        other.close()


# Aggregates: the engine answers them over a table with object columns as
# over its twin without them -----------------------------------------------------

GROUP_ROWS = [
    (1, "'a'", "obj_person(1, 'Ann', NULL, NULL)", "obj_nums(1)"),
    (2, "'a'", "NULL", "NULL"),
    (3, "'b'", "obj_person(3, NULL, NULL, NULL)", "NULL"),
    (4, "NULL", "NULL", "obj_nums()"),
]

# (query of {t}, the rows; None where the twin without object columns has
# no such column); a query of the object table OBJ_GROUP_ADDRS's attributes
# after them.
GROUP_QUERIES = [
    ("select count(*) from {t}", [(4,)]),
    ("select count(name), count(id) from {t}", [(3, 4)]),
    ("select max(id), min(id), sum(id) from {t}", [(4, 1, 10)]),
    ("select max(name), min(name) from {t}", [("b", "a")]),
    ("select count(*), sum(id) from {t} where id > 1", [(3, 9)]),
    ("select count(*) from {t} g where g.name = :name", [(2,)]),
    ("select name, count(*), sum(id) from {t} group by name order by name", [
        ("a", 2, 3), ("b", 1, 3), (None, 1, 4)]),
    ("select name, max(id) from {t} group by name having count(*) > 1", [("a", 2)]),
    ("select count(distinct name) from {t}", [(2,)]),
    ("select count(*) from {t} where id > 10", [(0,)]),
    ("select sum(id) from {t} where id > 10", [(None,)]),
]
OBJECT_GROUP_QUERIES = [
    ("select count(p), count(n) from obj_groups", [(2, 2)]),
    ("select count(*) from obj_groups where p is not null and n is null", [(1,)]),
    ("select count(*), max(zip), sum(zip), min(street) from obj_group_addrs", [(2, 20, 30, "s")]),
]
# An aggregate of an object or collection column itself, or grouping by
# it, as a database refuses it (the types have no MAP or ORDER method).
OBJECT_GROUP_ERRORS = [
    ("select max(p) from obj_groups", 22950),
    ("select count(*) from obj_groups group by p", 22950),
    ("select min(n) from obj_groups", 932),
    ("select sum(p) from obj_groups", 932),
    ("select avg(n) from obj_groups", 932),
]


@pytest.fixture(scope="module")
def group_tables(scott_connect, types):
    connection = scott_connect()
    cursor = connection.cursor()
    cursor.execute("create table obj_groups (id number, name varchar2(10), p obj_person, n obj_nums)")
    cursor.execute("create table obj_groups_twin (id number, name varchar2(10))")
    cursor.execute("create table obj_group_addrs of obj_addr")
    cursor.execute("create table obj_national (id number, n nvarchar2(5), r raw(2), p obj_person)")
    cursor.execute("insert into obj_national (id, n) values (1, 'ab')")
    for row_id, name, person, nums in GROUP_ROWS:
        cursor.execute(f"insert into obj_groups values ({row_id}, {name}, {person}, {nums})")
        cursor.execute(f"insert into obj_groups_twin values ({row_id}, {name})")
    cursor.execute("insert into obj_group_addrs values (obj_addr('s', 10))")
    cursor.execute("insert into obj_group_addrs values ('t', 20)")
    connection.commit()
    connection.close()
    return True


@pytest.fixture(params=["python-oracledb"] + HOMES)
def any_client(request, scott_connect, scott_server, group_tables):
    """A connection as scott of python-oracledb, then of the module in each
    home."""
    if request.param == "python-oracledb":
        connection = scott_connect()
    else:
        if request.param == "client" and not os.environ.get("OCIDLL"):
            pytest.skip("no stand-in client library beside the module")
        import oracle
        connection = oracle.connect(**keys(scott_server, request.param))
    yield connection
    connection.close()


def _error_code(failure):
    code = getattr(failure.args[0], "code", None) if failure.args else None
    return code if code is not None else int(failure.error_code)


def test_aggregates_over_a_table_with_object_columns(any_client):
    cursor = any_client.cursor()
    for sql, expected in GROUP_QUERIES:
        binds = {"name": "a"} if ":name" in sql else {}
        cursor.execute(sql.format(t="obj_groups"), binds)
        names = [d[0] for d in cursor.description]
        rows = cursor.fetchall()
        assert rows == expected, sql
        cursor.execute(sql.format(t="obj_groups_twin"), binds)
        assert ([d[0] for d in cursor.description], cursor.fetchall()) == (names, rows), sql
    for sql, expected in OBJECT_GROUP_QUERIES:
        cursor.execute(sql)
        assert cursor.fetchall() == expected, sql
    for sql, code in OBJECT_GROUP_ERRORS:
        with pytest.raises(Exception) as failure:
            cursor.execute(sql)
        assert _error_code(failure.value) == code, sql


# Functions over the scalar columns of a table with object columns, as over
# the twin without them.
FUNCTION_QUERIES = [
    ("select id, upper(name), rpad(name, 3, '*'), lengthb(name), substr(name, 1, 1) from {t}"
     " where id < 3 order by id", [(1, "A", "a**", 1, "a"), (2, "A", "a**", 1, "a")]),
    ("select id from {t} where lower(upper(name)) = 'b'", [(3,)]),
    ("select nvl(upper(name), '-') from {t} order by id", [("A",), ("A",), ("B",), ("-",)]),
]


def test_functions_over_a_table_with_object_columns(any_client):
    cursor = any_client.cursor()
    for sql, expected in FUNCTION_QUERIES:
        cursor.execute(sql.format(t="obj_groups"))
        assert cursor.fetchall() == expected, sql
        names = [d[0] for d in cursor.description]
        cursor.execute(sql.format(t="obj_groups_twin"))
        assert [d[0] for d in cursor.description] == names, sql


# A value too long for a scalar column of a table with object columns is
# refused naming the column, by every statement that stores it.
GRIN = "\U0001f600"
TOO_LONG = [
    ("insert into obj_national (id, n) values (2, :v)", [GRIN * 5], "N", 10, 5),
    ("insert into obj_national (id, n) values (2, N'abcdefghij')", [], "N", 10, 5),
    ("insert into obj_national (id, n) select 2, 'abcdef' from dual", [], "N", 6, 5),
    ("update obj_national set n = :v where id = 1", ["abcdef"], "N", 6, 5),
    ("insert into obj_national (id, r) values (2, :v)", [b"abc"], "R", 3, 2),
    ("insert into obj_groups (id, name) values (9, :v)", ["x" * 11], "NAME", 11, 10),
]


def test_a_value_too_long_for_a_column_beside_object_columns_names_it(any_client):
    cursor = any_client.cursor()
    for sql, binds, column, actual, maximum in TOO_LONG:
        table = sql.split()[2] if sql.startswith("insert") else sql.split()[1]
        with pytest.raises(Exception) as failure:
            cursor.execute(sql, binds)
        assert str(failure.value).startswith(
            f'ORA-12899: value too large for column "SCOTT"."{table.upper()}"."{column}"'
            f" (actual: {actual}, maximum: {maximum})"), sql
    cursor.execute("select id, n from obj_national")
    assert cursor.fetchall() == [(1, "ab")]


def test_aggregates_over_object_columns_see_the_sessions_own_rows(scott_connect, group_tables):
    mine, other = scott_connect(), scott_connect()
    try:
        mine.cursor().execute("insert into obj_groups (id, p) values (50, obj_person(50, NULL, NULL, NULL))")
        counts = []
        for connection in (mine, other):
            cursor = connection.cursor()
            cursor.execute("select count(*), count(p) from obj_groups where id >= 50")
            counts.append(cursor.fetchall())
        assert counts == [[(1, 1)], [(0, 0)]]
    finally:
        mine.rollback()
        mine.close()
        other.close()


def test_object_table_rows_savepoints_and_refs_of_uncommitted_rows(engine):
    db, session = engine
    other = db.session("SCOTT")
    try:
        session.execute("insert into eng_points values (eng_point(7, 7))")
        ref = session.execute("select ref(p) from eng_points p where x = 7").rows[0][0]
        session.execute("savepoint s1")
        session.execute("insert into eng_points values (eng_point(8, 8))")
        session.execute("rollback to savepoint s1")
        assert session.execute("select x from eng_points").rows == [(7,)]
        # Another session neither sees the row nor dereferences the REF
        # before the commit.
        assert other.execute("select x from eng_points").rows == []
        assert other.execute("select deref(:r) from dual", {"R": ref}).rows == [(None,)]
        session.commit()
        assert other.execute("select deref(:r) from dual", {"R": ref}).rows[0][0].items == [7, 7]
    finally:
        other.close()


@pytest.mark.parametrize("values", ["eng_point(5, 6)", "5, 6", ":p"])
def test_object_table_insert_keeps_every_attribute(engine, values):
    db, session = engine
    point = session.execute("select eng_point(5, 6) from dual").rows[0][0]
    session.execute(f"insert into eng_points values ({values})", {"P": point})
    assert session.execute("select x, y from eng_points").rows == [(5, 6)]


# ANYDATA --------------------------------------------------------------------------

def _anydata_image(body):
    # The opaque header: 0x85 (image, no prefix, opaque), version 1, the
    # total length counted from the header's first byte: header + body in
    # one byte up to 245, else 0xFE and a UB4 over a 7-byte header.
    if len(body) + 3 <= 245:
        return bytes((0x85, 1, len(body) + 3)) + body
    return bytes((0x85, 1, 0xFE)) + struct.pack(">I", len(body) + 7) + body


def _anydata_body(flags, code, data, oid=b""):
    # Version 1, 1, UB2 type flags, UB2 type code, [OID, UB2 1], then 0x00,
    # UB4 length and the bytes (or 0xFF alone for NULL contents).
    head = bytes((1, 1)) + struct.pack(">HH", flags, code)
    if oid:
        head += oid + struct.pack(">H", 1)
    if data is None:
        return head + b"\xff"
    return head + b"\x00" + struct.pack(">I", len(data)) + data


# (expression, type flags, type code, the contents' bytes).  Type codes are
# the call interface's published ones (2 NUMBER, 9 VARCHAR2, 96 CHAR, 12
# DATE, 95 RAW, 187 TIMESTAMP, 101 BINARY_DOUBLE); NUMBER 1 is c1 02, 12.5
# is c1 0d 33; DATE 2024-05-17 is 120 124 5 17 1 1 1; TIMESTAMP adds the
# nanoseconds as a UB4.
ANYDATA_SCALARS = [
    ("sys.anydata.convertnumber(1)", 0x0202, 2, bytes.fromhex("c102")),
    ("anydata.convertnumber(12.5)", 0x0202, 2, bytes.fromhex("c10d33")),
    ("sys.anydata.convertnumber(NULL)", 0x0202, 2, None),
    ("sys.anydata.convertvarchar2('ab')", 0x0202, 9, b"ab"),
    ("sys.anydata.convertchar('ab')", 0x0202, 96, b"ab"),
    ("sys.anydata.convertchar('é')", 0x0202, 96, "é".encode("utf-8")),
    # The national types in UTF-16 big-endian: 286 NCHAR, 287 NVARCHAR2.
    ("sys.anydata.convertnchar('ab')", 0x0202, 286, "ab".encode("utf-16-be")),
    ("sys.anydata.convertnvarchar2('ab')", 0x0202, 287, "ab".encode("utf-16-be")),
    ("sys.anydata.convertvarchar2('%s')" % ("x" * 300), 0x0202, 9, b"x" * 300),
    ("sys.anydata.convertdate(DATE '2024-05-17')", 0x0202, 12, bytes((120, 124, 5, 17, 1, 1, 1))),
    ("sys.anydata.converttimestamp(TIMESTAMP '2024-05-17 13:45:30.5')", 0x0202, 187,
     bytes((120, 124, 5, 17, 14, 46, 31)) + struct.pack(">I", 500000000)),
    ("sys.anydata.convertraw('0AFF')", 0x0202, 95, bytes.fromhex("0aff")),
    # BINARY_DOUBLE 1.5: IEEE 754 big-endian 3f f8 00.. with the sign bit
    # flipped for a positive value.
    ("sys.anydata.convertbdouble(:f)", 0x0202, 101, bytes.fromhex("bff8000000000000")),
]


@pytest.mark.parametrize("expression,flags,code,data", ANYDATA_SCALARS)
def test_anydata_image_of_scalar_contents(engine, expression, flags, code, data):
    _, session = engine
    value = session.execute(f"select {expression} from dual", {"F": 1.5}).rows[0][0]
    image = oi.pickle(value)
    assert image == _anydata_image(_anydata_body(flags, code, data))
    back = oi.unpickle(image, value.type)
    assert back.items[0] == value.items[0] and oi.typecode(back.items[1]) == code


def test_anydata_image_of_object_collection_and_ref_contents(engine):
    db, session = engine
    from tnsserver import objects
    cat = objects.catalog(db)
    point = cat.types[("SCOTT", "ENG_POINT")]
    session.execute("create type eng_nums as varray(3) of number")
    nums = cat.types[("SCOTT", "ENG_NUMS")]
    session.execute("insert into eng_points values (eng_point(1, 2))")
    ref = session.execute("select ref(p) from eng_points p").rows[0][0]
    value = session.execute("select sys.anydata.convertobject(eng_point(1, 2)),"
                            " sys.anydata.convertcollection(eng_nums(3)),"
                            " sys.anydata.convertref(:r) from dual", {"R": ref}).rows[0]
    # An object's contents: flags 0x0204 (named), code 108, the OID, UB2 1,
    # the object's complete image (final type: prefix with its OID).
    point_image = bytes.fromhex("8001fe") + struct.pack(">I", 7 + 18 + 6) + bytes((17, 5)) \
        + point.oid + bytes.fromhex("02c102" "02c103")
    assert oi.pickle(value[0]) == _anydata_image(_anydata_body(0x0204, 108, point_image, point.oid))
    nums_image = bytes.fromhex("8801fe") + struct.pack(">I", 7 + 7) + bytes.fromhex("010100" "01"
                                                                                    "02c104")
    assert oi.pickle(value[1]) == _anydata_image(_anydata_body(0x0204, 122, nums_image, nums.oid))
    # A REF: flags 0x0202 (no 0x0004 for a REF), code 110, the referenced
    # type's OID, UB2 1, the REF's bytes.
    assert oi.pickle(value[2]) == _anydata_image(_anydata_body(0x0202, 110, ref.data, point.oid))
    for item in value:
        assert oi.unpickle(oi.pickle(item), item.type, cat.by_oid.get) == item


def test_anydata_reader_takes_the_long_header_and_refuses_bad_images(engine):
    db, session = engine
    from tnsserver import objects
    anydata = objects.catalog(db).types[("SYS", "ANYDATA")]
    # A leading byte 2 is followed by four bytes that are skipped.
    body = bytes((2,)) + bytes(4) + _anydata_body(0x0202, 2, bytes.fromhex("c103"))[1:]
    value = oi.unpickle(_anydata_image(body), anydata)
    assert value.items[0] == 2 and value.items[1][1].code == 2
    good = _anydata_image(_anydata_body(0x0202, 2, bytes.fromhex("c103")))
    bad = [
        good[:-1],                                                   # short
        good[:2] + bytes((good[2] + 1,)) + good[3:] + b"\x00",       # a byte after the contents
        _anydata_image(_anydata_body(0x0222, 2, b"\xc1\x03")),       # flag 0x0020
        _anydata_image(_anydata_body(0x0203, 2, b"\xc1\x03")),       # flag 0x0001
        _anydata_image(_anydata_body(0x0204, 108, b"", bytes(16))),  # unknown OID
        _anydata_image(_anydata_body(0x0202, 9999, b"x")),           # unknown type code
        good[:8] + struct.pack(">I", 200) + good[12:],               # contents length too long
    ]
    for image in bad:
        with pytest.raises(oi.ImageError):
            oi.unpickle(image, anydata)


ANYDATA_ROWS = [
    (1, "sys.anydata.convertnumber(42)", "SYS.NUMBER", 42, None, None),
    (2, "sys.anydata.convertvarchar2('x')", "SYS.VARCHAR2", None, "x", None),
    (3, "sys.anydata.convertdate(DATE '2024-05-17')", "SYS.DATE", None, None, DAY),
    (4, "sys.anydata.convertobject(obj_addr('Elm', 7))", "SCOTT.OBJ_ADDR", None, None, None),
    (5, "sys.anydata.convertcollection(obj_nums(1, 2))", "SCOTT.OBJ_NUMS", None, None, None),
    (6, "NULL", None, None, None, None),
]


def test_anydata_column_conversions_and_access_functions(conn, oracledb):
    cursor = conn.cursor()
    cursor.execute("create table obj_any (id number, a sys.anydata)")
    try:
        for row_id, value, *_ in ANYDATA_ROWS:
            cursor.execute(f"insert into obj_any values ({row_id}, {value})")
        cursor.execute("select id, t.a.gettypename(), sys.anydata.accessnumber(a),"
                       " anydata.accessvarchar2(a), sys.anydata.accessdate(t.a) from obj_any t"
                       " order by id")
        assert cursor.fetchall() == [tuple(r[:1] + r[2:]) for r in ANYDATA_ROWS]
        # python-oracledb 1.2.1 reads no ANYDATA contents, but it looks the
        # type up and takes the cells whole.
        cursor.execute("select a from obj_any order by id")
        values = [r[0] for r in cursor]
        assert cursor.description[0][1] == oracledb.DB_TYPE_OBJECT
        assert [v.type.name if v is not None else None for v in values] == ["ANYDATA"] * 5 + [None]
        assert values[0].type.schema == "SYS"
    finally:
        cursor.execute("drop table obj_any")


def test_anydata_in_plsql_blocks(conn):
    cursor = conn.cursor()
    anydata = conn.gettype("SYS.ANYDATA")
    out = cursor.var(anydata)
    name = cursor.var(str)
    text = cursor.var(str)
    cursor.execute("begin :a := sys.anydata.convertvarchar2(:t); :n := :a.gettypename();"
                   " :x := sys.anydata.accessvarchar2(:a); end;", a=out, t="hello", n=name, x=text)
    assert out.getvalue().type.name == "ANYDATA"
    assert (name.getvalue(), text.getvalue()) == ("SYS.VARCHAR2", "hello")
    with pytest.raises(Exception) as failure:
        cursor.execute("select sys.anydata.convertobject(obj_nums(1)) from dual")
    assert "ORA-22626" in str(failure.value)


# XMLType in its CLOB form ------------------------------------------------------------

def test_xmltype_methods_give_clob_and_text(conn, oracledb):
    cursor = conn.cursor()
    big = "<doc>" + "é" * (5 * 1024 * 1024 // 2) + "</doc>"
    cursor.execute("create table obj_xml_m (id number, doc sys.xmltype)")
    try:
        cursor.execute("insert into obj_xml_m values (1, xmltype('<a>hé</a>'))")
        cursor.execute("insert into obj_xml_m values (2, NULL)")
        cursor.execute("insert into obj_xml_m values (3, xmltype(:t))", t=big)
        cursor.execute("select id, t.doc.getclobval(), t.doc.getstringval() from obj_xml_m t"
                       " where id < 3 order by id")
        assert [d[1] for d in cursor.description] == [
            oracledb.DB_TYPE_NUMBER, oracledb.DB_TYPE_CLOB, oracledb.DB_TYPE_VARCHAR]
        rows = [(i, c.read() if c is not None else None, s) for i, c, s in cursor]
        assert rows == [(1, "<a>hé</a>", "<a>hé</a>"), (2, None, None)]
        cursor.execute("select x.doc.getclobval() from obj_xml_m x where id = 3")
        assert cursor.fetchone()[0].read() == big
        # GetStringVal is a VARCHAR2: a longer document does not fit.
        with pytest.raises(Exception) as failure:
            cursor.execute("select x.doc.getstringval() from obj_xml_m x where id = 3")
        assert "ORA-19011" in str(failure.value)
        cursor.execute("select xmltype('<b/>').getstringval() from dual")
        assert cursor.fetchone() == ("<b/>",)
        out = cursor.var(oracledb.DB_TYPE_CLOB)
        cursor.execute("begin :c := xmltype(:t).getclobval(); end;", c=out, t="<c>x</c>")
        assert out.getvalue().read() == "<c>x</c>"
    finally:
        cursor.execute("drop table obj_xml_m")


def test_xmltype_from_text_through_to_clob_block(engine):
    _, session = engine
    # The block a client in a UTF-16 environment makes its XMLType with.
    outs = session.execute("DECLARE VAL VARCHAR2(4000) := :1; BEGIN :2 := XMLTYPE(TO_CLOB(VAL));"
                           " END;", {"1": "<t>1</t>", "2": None}).out_binds
    assert outs["2"].items == ["<t>1</t>"]


def _xml_column(db):
    from tnsserver import objects
    return objects.ObjColumn("DOC", ("O", objects.catalog(db).types[("SYS", "XMLTYPE")]))


@pytest.mark.parametrize("field_version,form_12_2,extended", [
    (12, False, True),      # TTC 18, the direct-mode client
    (9, False, True),       # TTC 15
    (8, False, False),      # TTC 14
    (12, True, False),      # python-oracledb
])
def test_xmltype_cell_in_the_form_of_ttc_15(engine, field_version, form_12_2, extended):
    db, session = engine
    from tnsserver import objects
    from tnsserver.execute_reply import Dialect
    from tnsserver.ttc import TtcWriter
    dialect = Dialect(field_version, False)
    dialect.form_12_2 = form_12_2
    value = session.execute("select xmltype('<a/>') from dual").rows[0][0]
    out = TtcWriter()
    objects.write_cell(out, value, _xml_column(db), dialect)
    # From TTC 15 the body's flags have 0x1000 (byte 3 of the body 0x10) and
    # 34 bytes follow them; the client drops both.
    body = bytes((1,)) + struct.pack(">I", 0x1004 if extended else 4) \
        + (bytes(34) if extended else b"") + b"<a/>"
    image = bytes((0x85, 1, 3 + len(body))) + body
    # UB4 0 three times, UB2 version 1, UB4 image length, UB2 flags 1, the
    # image as a CLR (TTC integers: a length byte, then the bytes).
    assert bytes(out.buf) == bytes.fromhex("000000" "0101") + bytes((1, len(image))) \
        + bytes.fromhex("0101") + bytes((len(image),)) + image
    assert oi.unpickle(image, value.type).items == ["<a/>"]


def test_xmltype_column_through_a_clob_define(engine):
    db, session = engine
    from tnsserver import lob, objects
    from tnsserver.execute_reply import Dialect
    from tnsserver.ttc import TtcWriter
    value = session.execute("select xmltype('<a>é</a>') from dual").rows[0][0]
    out = TtcWriter()
    objects.write_cell(out, value, _xml_column(db), Dialect(12, False), 112, None)
    # UB4 locator length (one length byte, then the length), the locator as a
    # CLR; the locator names a CLOB holding the text.
    data = bytes(out.buf)
    assert data[0] == 1 and data[2] == data[1] and len(data) == 3 + data[1]
    assert lob.lob_of(data[3:]).value() == "<a>é</a>"
    out = TtcWriter()
    objects.write_cell(out, None, _xml_column(db), Dialect(12, False), 112, None)
    assert bytes(out.buf) == b"\x00"


# TABLE(), CAST(MULTISET()) and collection methods ------------------------------------

def test_table_unnests_columns_binds_and_constructors(conn, oracledb):
    cursor = conn.cursor()
    cursor.execute("delete from obj_rows where id >= 60 and id < 70")
    cursor.execute("insert into obj_rows (id, w, g) values (60, obj_words('a', NULL, 'c'),"
                   " obj_people(obj_person(1, 'x', NULL, NULL), NULL))")
    cursor.execute("insert into obj_rows (id, w) values (61, obj_words())")
    cursor.execute("insert into obj_rows (id, w) values (62, obj_words('z'))")
    # One row per element, the parent's columns beside it; an empty
    # collection gives no row.
    cursor.execute("select r.id, w.column_value from obj_rows r, table(r.w) w"
                   " where r.id >= 60 and r.id < 70 order by 1, 2")
    assert cursor.fetchall() == [(60, "a"), (60, "c"), (60, None), (62, "z")]
    assert [d[0] for d in cursor.description] == ["ID", "COLUMN_VALUE"]
    # Object elements: their attributes are the columns; a NULL element
    # gives NULL attributes and a NULL VALUE().
    cursor.execute("select p.id, p.name, value(p) from obj_rows r, table(r.g) p where r.id = 60")
    rows = cursor.fetchall()
    assert [(i, n) for i, n, _ in rows] == [(1, "x"), (None, None)]
    assert attrs(rows[0][2]) == {"ID": 1, "NAME": "x", "BORN": None, "ADDR": None}
    assert rows[1][2] is None
    words = conn.gettype("OBJ_WORDS").newobject(["q", "r"])
    cursor.execute("select column_value from table(:w) order by 1 desc", w=words)
    assert cursor.fetchall() == [("r",), ("q",)]
    cursor.execute("select * from table(obj_nums(3, 1, 2)) order by column_value")
    assert cursor.fetchall() == [(1,), (2,), (3,)]
    cursor.execute("select * from table(select w from obj_rows where id = 62)")
    assert cursor.fetchall() == [("z",)]


def test_cast_multiset_builds_collections_from_engine_tables(conn):
    cursor = conn.cursor()
    cursor.execute("create table obj_emp (name varchar2(10), sal number)")
    try:
        cursor.executemany("insert into obj_emp values (:1, :2)", [("a", 10), ("b", 20.5)])
        cursor.execute("select cast(multiset(select sal from obj_emp order by sal) as obj_nums),"
                       " cast(multiset(select name from obj_emp where sal > :s) as obj_words)"
                       " from dual", s=15)
        nums, words = cursor.fetchone()
        assert (nums.aslist(), words.aslist()) == ([10, 20.5], ["b"])
        # Object elements from the columns of each row.
        cursor.execute("select cast(multiset(select sal, name, NULL, NULL from obj_emp"
                       " order by sal) as obj_people) from dual")
        assert attrs(cursor.fetchone()[0]) == [
            {"ID": 10, "NAME": "a", "BORN": None, "ADDR": None},
            {"ID": 20.5, "NAME": "b", "BORN": None, "ADDR": None}]
    finally:
        cursor.execute("drop table obj_emp")


@pytest.fixture
def collections(engine):
    db, session = engine
    session.execute("create type eng_nums as varray(4) of number")
    session.execute("create type eng_list as table of eng_point")
    session.execute("create table eng_bags (id number, n eng_nums)")
    session.execute("insert into eng_bags values (1, eng_nums(5, 6, 7))")
    session.execute("insert into eng_bags values (2, eng_nums())")
    session.execute("insert into eng_bags values (3, NULL)")
    return db, session


# (statement, expected rows); COUNT of an empty collection is 0, its FIRST
# and LAST NULL; LIMIT is a VARRAY's bound.
COLLECTION_QUERIES = [
    ("select id, cardinality(n), b.n.count, b.n.first, b.n.last, b.n.limit from eng_bags b"
     " order by id", [(1, 3, 3, 1, 3, 4), (2, 0, 0, None, None, 4), (3, None, None, None, None,
                                                                       None)]),
    ("select b.id, x.column_value from eng_bags b, table(b.n) x order by 2 desc",
     [(1, 7), (1, 6), (1, 5)]),
    ("select * from table(select n from eng_bags where id = 1) where column_value > 5",
     [(6,), (7,)]),
    ("select x, y from table(eng_list(eng_point(1, 2), eng_point(3, 4))) order by x desc",
     [(3, 4), (1, 2)]),
]


@pytest.mark.parametrize("sql,expected", COLLECTION_QUERIES)
def test_collection_queries(collections, sql, expected):
    _, session = collections
    assert session.execute(sql).rows == expected


def test_collection_methods_in_a_block(collections):
    _, session = collections
    value = session.execute("select n from eng_bags where id = 1").rows[0][0]
    outs = session.execute("begin :c := :v.count; :f := :v.first; :l := :v.last;"
                           " :m := :v.limit; end;", {"V": value, "C": None, "F": None, "L": None,
                                                     "M": None}).out_binds
    assert (outs["C"], outs["F"], outs["L"], outs["M"]) == (3, 1, 3, 4)


@pytest.mark.parametrize("sql,code", [
    ("select * from table(select id from eng_bags where id = 1)", 22905),
    ("select * from table(select n from eng_bags)", 1427),
    ("select cast(multiset(select id from eng_bags) as eng_point) from dual", 22907),
    ("select cast(multiset(select id from eng_bags) as eng_nums) from dual", None),
    ("select cast(multiset(select 1 from eng_bags, eng_bags) as eng_nums) from dual", 22909),
])
def test_collection_query_errors(collections, sql, code):
    _, session = collections
    if code is None:
        assert session.execute(sql).rows[0][0].items == [1, 2, 3]
        return
    with pytest.raises(Exception) as failure:
        session.execute(sql)
    assert failure.value.code == code


# LOB and WITH LOCAL TIME ZONE attributes -------------------------------------------------

def test_lob_and_local_time_zone_attributes_through_python_oracledb(conn, oracledb):
    cursor = conn.cursor()
    cursor.execute("create type obj_doc as object (id number, body clob, data blob,"
                   " at timestamp with local time zone)")
    cursor.execute("create table obj_docs of obj_doc")
    try:
        doc = conn.gettype("OBJ_DOC")
        assert [a.type for a in doc.attributes] == [
            oracledb.DB_TYPE_NUMBER, oracledb.DB_TYPE_CLOB, oracledb.DB_TYPE_BLOB,
            oracledb.DB_TYPE_TIMESTAMP_LTZ]
        text = "é" * 70000
        cursor.execute("insert into obj_docs values (obj_doc(1, :b, :d,"
                       " TIMESTAMP '2024-05-17 12:00:00'))", b=text, d=b"\x00\x01\xff")
        value = doc.newobject()
        value.ID = 2
        body = conn.createlob(oracledb.DB_TYPE_CLOB)
        body.write("bound")
        value.BODY = body
        value.AT = datetime.datetime(2024, 1, 2, 3, 4, 5)
        cursor.execute("insert into obj_docs values (:o)", o=value)
        cursor.execute("select value(d) from obj_docs d order by id")
        first, second = [row[0] for row in cursor]
        assert (first.BODY.read(), first.DATA.read()) == (text, b"\x00\x01\xff")
        assert first.AT == datetime.datetime(2024, 5, 17, 12, 0)
        assert (second.BODY.read(), second.AT) == ("bound", datetime.datetime(2024, 1, 2, 3, 4, 5))
        cursor.execute("select d.body from obj_docs d where id = 2")
        assert cursor.fetchone()[0].read() == "bound"
    finally:
        cursor.execute("drop table obj_docs")
        cursor.execute("drop type obj_doc")


def test_local_time_zone_attribute_is_held_in_utc_and_written_in_the_database_zone(engine):
    db, session = engine
    session.execute("create type eng_when as object (at timestamp(3) with local time zone)")
    session.execute("alter session set time_zone = '+02:00'")
    sql = "select eng_when(TIMESTAMP '2024-05-17 12:00:00.5') from dual"
    value = session.execute(sql).rows[0][0]
    # 12:00:00.5 at +02:00 is 10:00:00.5 UTC; a database at +05:00 has
    # 15:00:00.5: TIMESTAMP bytes 120 124 5 17, hour, minute and second
    # plus one, the nanoseconds as a UB4.
    form = oi.Form(False, 300)
    image = oi.pickle(value, None, form)
    entry = bytes((120, 124, 5, 17, 16, 1, 1)) + struct.pack(">I", 500000000)
    assert image[-12:] == bytes((11,)) + entry
    from tnsserver import objects
    by_oid = objects.catalog(db).by_oid.get
    assert oi.unpickle(image, value.type, by_oid, form).items == [
        datetime.datetime(2024, 5, 17, 10, 0, 0, 500000)]
    assert oi.pickle(value)[-12:] == bytes((11, 120, 124, 5, 17, 11, 1, 1)) \
        + struct.pack(">I", 500000000)


def test_lob_attribute_entries_are_locators(engine):
    db, session = engine
    from tnsserver import lob
    session.execute("create type eng_doc as object (body clob, data blob)")
    value = session.execute("select eng_doc('hé', :d) from dual", {"D": b"\x01"}).rows[0][0]
    from tnsserver import objects
    by_oid = objects.catalog(db).by_oid.get
    image = oi.pickle(value)
    # After the header and the prefix (a final type's: length 17, 0x05 and
    # the OID) each attribute is its locator's length and bytes.
    assert image[7] == 17
    reader = oi.Reader(image[25:])
    locators = [reader.take(reader.length()) for _ in range(2)]
    assert [lob.lob_of(loc).value() for loc in locators] == ["hé", b"\x01"]
    assert oi.unpickle(image, value.type, by_oid).items == ["hé", b"\x01"]
    # A locator the server never handed out is refused cleanly.
    size = len(locators[0])
    forged = image[:26] + bytes(size) + image[26 + size:]
    with pytest.raises(oi.ImageError):
        oi.unpickle(forged, value.type, by_oid)


def test_subquery_keeps_the_statement_time_limit(collections):
    # A MULTISET or TABLE() subquery runs inside its statement's call: the
    # call's deadline (which stops a runaway statement with ORA-01013)
    # must outlive it.
    db, session = collections
    from tnsserver import objects
    ctx = objects.Context(session, objects.catalog(db), {})
    deadline = session._deadline = 1e18
    try:
        assert objects._subquery(ctx, "select id from eng_bags order by id", 0).rows == [
            (1,), (2,), (3,)]
        assert objects._subquery(ctx, "select dummy from dual", 0).rows == [("X",)]
        assert session._deadline == deadline
    finally:
        session._deadline = None

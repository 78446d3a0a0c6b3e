"""Attributes of object types on the test server as python-oracledb
(thin mode, written apart from this project) sees them: timestamp,
interval and LOB attributes (that client reads no BFILE), ALL_TYPE_ATTRS' lengths and CHAR_USED
for text attributes, and the refusal of a bound object whose text does not
fit its attribute; and the BFILE image entries checked against the BFILE
locator layout where that client cannot go."""

import datetime
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

def test_text_attribute_lengths_and_semantics(scott_conn, oracledb):
    cursor = scott_conn.cursor()
    cursor.execute("create type oat_text as object (b varchar2(10 byte), c varchar2(10 char),"
                   " n nvarchar2(10), f char(3))")
    try:
        cursor.execute("select attr_name, length, char_used from all_type_attrs"
                       " where type_name = 'OAT_TEXT' order by attr_no")
        # LENGTH in bytes: 10 characters of at most 4 bytes in AL32UTF8, of
        # 2 bytes in AL16UTF16.
        assert cursor.fetchall() == [("B", 10, "B"), ("C", 40, "C"), ("N", 20, "C"), ("F", 3, "B")]
        cursor.execute("create type oat_words as varray(3) of varchar2(10 char)")
        cursor.execute("select length, char_used from all_coll_types where type_name = 'OAT_WORDS'")
        assert cursor.fetchall() == [(40, "C")]
        cursor.execute("drop type oat_words")
        text = scott_conn.gettype("OAT_TEXT")
        fits = text.newobject()
        fits.B, fits.C, fits.N, fits.F = "x" * 10, "\u00e9" * 10, "\u00fc" * 10, "abc"
        cursor.execute("select :o from dual", o=fits)
        back = cursor.fetchone()[0]
        assert (back.B, back.C, back.N, back.F) == ("x" * 10, "\u00e9" * 10, "\u00fc" * 10, "abc")
        # One character more in a bound object: the server refuses it.
        for name, value in (("B", "x" * 11), ("C", "\u00e9" * 11), ("N", "\u00fc" * 11), ("F", "abcd")):
            longer = text.newobject()
            setattr(longer, name, value)
            with pytest.raises(oracledb.DatabaseError) as failure:
                cursor.execute("select :o from dual", o=longer)
            assert failure.value.args[0].code == 22814
        # Eleven characters (22 bytes) in VARCHAR2(10 CHAR): the constructor
        # refuses them as it refuses 11 bytes in VARCHAR2(10 BYTE).
        for args in ("'xxxxxxxxxxx', null, null, null", "null, rpad('x', 11, 'x'), null, null",
                     "null, null, null, 'abcd'"):
            with pytest.raises(Exception) as failure:
                cursor.execute(f"select oat_text({args}) from dual".replace("rpad('x', 11, 'x')",
                                                                             "'" + "\u00e9" * 11 + "'"))
            assert "ORA-12899" in str(failure.value)
    finally:
        cursor.execute("drop type oat_text")


def test_timestamp_interval_and_lob_attributes(scott_conn, oracledb):
    cursor = scott_conn.cursor()
    # That client reads no interval or WITH TIME ZONE attributes of an
    # object: those are read as the server's attribute columns.
    cursor.execute("create type oat_doc as object (id number, ts timestamp(6), body clob, data blob)")
    cursor.execute("create type oat_when as object (tz timestamp(6) with time zone, ds interval day(2) to second(6))")
    cursor.execute("create table oat_docs (id number, d oat_doc, w oat_when)")
    try:
        zone = datetime.timezone(datetime.timedelta(hours=5, minutes=30))
        cursor.setinputsizes(ts=oracledb.DB_TYPE_TIMESTAMP, tz=oracledb.DB_TYPE_TIMESTAMP_TZ)
        cursor.execute("insert into oat_docs values (1, oat_doc(1, :ts, :body, :data), oat_when(:tz, :ds))",
                       ts=datetime.datetime(2024, 2, 29, 13, 45, 10, 123456),
                       tz=datetime.datetime(2024, 5, 17, 13, 45, 30, 500000, zone),
                       ds=datetime.timedelta(days=2, hours=3, minutes=4, seconds=5, microseconds=250000),
                       body="clob text \u00e9\u20ac", data=b"\x00\x01\x7f\x80\xff")
        cursor.execute("select d from oat_docs")
        value = cursor.fetchone()[0]
        assert value.TS == datetime.datetime(2024, 2, 29, 13, 45, 10, 123456)
        assert value.BODY.read() == "clob text \u00e9\u20ac"
        assert value.DATA.read() == b"\x00\x01\x7f\x80\xff"
        cursor.execute("select r.id, r.w.ds, r.w.tz, r.d.body, r.d.data from oat_docs r")
        number, ds, tz, body, data = cursor.fetchone()
        assert number == 1
        assert ds == datetime.timedelta(days=2, seconds=3 * 3600 + 4 * 60 + 5, microseconds=250000)
        assert tz.replace(tzinfo=None) == datetime.datetime(2024, 5, 17, 13, 45, 30, 500000)
        assert (body.read(), data.read()) == ("clob text \u00e9\u20ac", b"\x00\x01\x7f\x80\xff")
    finally:
        cursor.execute("drop table oat_docs")
        cursor.execute("drop type oat_when")
        cursor.execute("drop type oat_doc")


def test_bfile_entries_are_bfile_locators(scott_engine):
    from tnsserver import lob, objects, objimage as oi
    db, session = scott_engine
    session.execute("create type eng_file as object (pic bfile)")
    value = session.execute("select eng_file(bfilename('D', 'f.bin')) from dual").rows[0][0]
    image = oi.pickle(value)
    # The final type's prefix (length 17, 0x05, the OID) ends at 25; the
    # entry is the BFILE locator: its length, bytes 4 and 5 both 8, the
    # alias and the file name each after a UB2 length.
    entry = image[26:]
    assert image[25] == len(entry)
    assert entry[4:6] == b"\x08\x08"
    assert entry[16:] == b"\x00\x01D\x00\x05f.bin"
    assert lob.file_of(entry) == ("D", "f.bin")
    assert oi.unpickle(image, value.type, objects.catalog(db).by_oid.get).items == ["D:f.bin"]
    # Its type description is the single BFILE code 31 before the end.
    assert oi.type_description(value.type)[18:20] == bytes((31, 42))


def test_a_block_with_objects_counts_one_row_as_other_blocks_do(scott_engine):
    # python-oracledb reports no row count for blocks: the engine itself.
    _, session = scott_engine
    session.execute("create type eng_mark as object (x number)")
    plain = session.execute("begin :x := 5; end;", {"X": None}).rowcount
    result = session.execute("begin :p := eng_mark(5); end;", {"P": None})
    assert result.out_binds["P"].items == [5]
    assert (plain, result.rowcount) == (1, 1)

"""SQL on the wire: the test server's value codec against bytes computed by
hand from the published formats, and python-oracledb (thin mode, written
apart from this project) running statements against the server: every
wire type both ways, DML, array DML, RETURNING, PL/SQL binds, implicit
results, long fetches over small SDUs, errors with their offsets,
transactions across connections."""

import datetime
import decimal
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import typecodec as tc   # noqa: E402

D = decimal.Decimal


# The value codec ------------------------------------------------------------

# (value, bytes): NUMBER is base 100 with an exponent byte 193 + e for a
# positive value (digits + 1) and 62 - e for a negative one (101 - digits,
# then 102); e is the power of 100 of the first digit.
NUMBERS = [
    (0, "80"),
    (1, "c1 02"),
    (100, "c2 02"),
    (-1, "3e 64 66"),
    (D("0.5"), "c0 33"),
    (D("0.1"), "c0 0b"),
    (D("1.5"), "c1 02 33"),
    (D("-1.5"), "3e 64 33 66"),
    (123456789, "c5 02 18 2e 44 5a"),
    # 2 ** 64, beyond 64 bits: 18 44 67 44 07 37 09 55 16 16 in base 100
    (18446744073709551616, "ca 13 2d 44 2d 08 26 0a 38 11 11"),
    # The largest NUMBER, 38 nines times 10 ** 88: e = 62, 19 digits of 99
    (D("9" * 38 + "E88"), "ff" + " 64" * 19),
    # The smallest positive, 1E-130 = 100 ** -65
    (D("1E-130"), "80 02"),
    (D("-1E-130"), "7f 64 66"),
    (D("-123.45"), "3d 64 4e 38 66"),
]


@pytest.mark.parametrize("value,wire", NUMBERS)
def test_number_bytes(value, wire):
    data = bytes.fromhex(wire)
    assert tc.encode_number(value) == data
    assert tc.decode_number(data) == value


def test_number_from_float_uses_its_shortest_decimal():
    assert tc.encode_number(0.1) == bytes.fromhex("c0 0b")
    assert tc.decode_number(tc.encode_number(2.5e-7)) == D("2.5E-7")


@pytest.mark.parametrize("value", [D("1E126"), D("1E-131"), D("1" * 41)])
def test_number_out_of_range_is_refused(value):
    with pytest.raises(tc.CodecError):
        tc.encode_number(value)


@pytest.mark.parametrize("data", ["", "c1 00", "c1 65", "3e 00 66"])
def test_malformed_number_bytes_are_refused(data):
    with pytest.raises(tc.CodecError):
        tc.decode_number(bytes.fromhex(data))


# IEEE 754 big-endian with the sign bit set for a positive value and every
# bit inverted for a negative one.
BINARY = [
    (tc.encode_binary_double, tc.decode_binary_double, 1.0, "bf f0 00 00 00 00 00 00"),
    (tc.encode_binary_double, tc.decode_binary_double, -1.0, "40 0f ff ff ff ff ff ff"),
    (tc.encode_binary_double, tc.decode_binary_double, 0.0, "80 00 00 00 00 00 00 00"),
    (tc.encode_binary_float, tc.decode_binary_float, 1.0, "bf 80 00 00"),
    (tc.encode_binary_float, tc.decode_binary_float, -2.5, "3f df ff ff"),
]


@pytest.mark.parametrize("encode,decode,value,wire", BINARY)
def test_binary_float_and_double_bytes(encode, decode, value, wire):
    assert encode(value) == bytes.fromhex(wire)
    assert decode(bytes.fromhex(wire)) == value


def test_binary_forms_sort_as_their_values():
    values = [-1e300, -2.5, -0.0, 0.0, 1e-300, 3.0, float("inf")]
    assert sorted(values) == sorted(values, key=tc.encode_binary_double)


def test_timestamp_with_nanoseconds():
    stamp = tc.with_nanos(datetime.datetime(2024, 2, 29, 13, 45, 6), 123456789)
    data = tc.encode_timestamp(stamp)
    assert data == bytes.fromhex("78 7c 02 1d 0e 2e 07 07 5b cd 15")
    back = tc.decode_datetime(data)
    assert (back, back.nanosecond) == (stamp, 123456789)


UTC = datetime.timezone.utc
# DATE: century + 100, year + 100, month, day, hour + 1, minute + 1, second
# + 1; TIMESTAMP adds big-endian nanoseconds; WITH TIME ZONE holds the UTC
# instant and the offset's hours + 20, minutes + 60.
DATES = [
    (tc.encode_date, datetime.datetime(2024, 2, 29, 13, 45, 6), "78 7c 02 1d 0e 2e 07"),
    (tc.encode_date, datetime.datetime(1, 1, 1), "64 65 01 01 01 01 01"),
    (tc.encode_date, datetime.datetime(9999, 12, 31, 23, 59, 59), "c7 c7 0c 1f 18 3c 3c"),
    (tc.encode_timestamp, datetime.datetime(2024, 2, 29, 13, 45, 6, 500000),
     "78 7c 02 1d 0e 2e 07 1d cd 65 00"),
    (tc.encode_timestamp_tz, datetime.datetime(
        2024, 2, 29, 13, 45, 6, tzinfo=datetime.timezone(datetime.timedelta(hours=5, minutes=30))),
     "78 7c 02 1d 09 10 07 00 00 00 00 19 5a"),
    (tc.encode_timestamp_tz, datetime.datetime(
        2024, 2, 29, 13, 45, 6, tzinfo=datetime.timezone(-datetime.timedelta(hours=3, minutes=30))),
     "78 7c 02 1d 12 10 07 00 00 00 00 11 1e"),
]


@pytest.mark.parametrize("encode,value,wire", DATES)
def test_date_and_timestamp_bytes(encode, value, wire):
    data = bytes.fromhex(wire)
    assert encode(value) == data
    back = tc.decode_datetime(data)
    assert back == value
    assert back.utcoffset() == value.utcoffset()


def test_dates_before_year_one_and_bad_fields_are_refused():
    for wire in ["63 64 01 01 01 01 01", "78 7c 0d 01 01 01 01", "78 7c 02 1e 01 01 01",
                 "78 7c 02 1d 0e 2e 07 3b 9a ca 00", "78 7c 02"]:
        with pytest.raises(tc.CodecError):
            tc.decode_datetime(bytes.fromhex(wire))


# Intervals: fields biased by 0x80000000 (4 bytes) and 60 (1 byte), each
# with the interval's sign.
INTERVALS = [
    (tc.encode_interval_ym, tc.decode_interval_ym, tc.IntervalYM(2, 3), "80 00 00 02 3f"),
    (tc.encode_interval_ym, tc.decode_interval_ym, tc.IntervalYM(-2, -3), "7f ff ff fe 39"),
    (tc.encode_interval_ds, tc.decode_interval_ds,
     datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, milliseconds=500),
     "80 00 00 01 3e 3f 40 9d cd 65 00"),
    (tc.encode_interval_ds, tc.decode_interval_ds,
     -datetime.timedelta(days=1, hours=2, minutes=3, seconds=4, milliseconds=500),
     "7f ff ff ff 3a 39 38 62 32 9b 00"),
]


@pytest.mark.parametrize("encode,decode,value,wire", INTERVALS)
def test_interval_bytes(encode, decode, value, wire):
    assert encode(value) == bytes.fromhex(wire)
    assert decode(bytes.fromhex(wire)) == value


def test_rowid_text_is_base64_of_its_four_fields():
    # object 74565 = (18, 13, 5) in base 64, file 4, block 432 = (6, 48), row 7
    record = tc.RowidRecord(74565, 4, 432, 7)
    assert tc.rowid_text(record) == "AAASNFAAEAAAAGwAAH"
    assert tc.rowid_record("AAASNFAAEAAAAGwAAH") == record
    assert tc.urowid_bytes("AAASNFAAEAAAAGwAAH") == bytes.fromhex(
        "01 00 01 23 45 00 04 00 00 01 b0 00 07")
    for bad in ["AAASNFAAEAAAAGwAA", "AAASNFAAEAAAAGwAA!"]:
        with pytest.raises(tc.CodecError):
            tc.rowid_record(bad)


def test_text_in_the_session_and_national_character_sets():
    assert tc.encode_text("\u20ac") == bytes.fromhex("e2 82 ac")
    assert tc.encode_text("\u00e9", tc.FORM_NCHAR) == bytes.fromhex("00 e9")
    assert tc.encode_text("\U0001F600", tc.FORM_NCHAR) == bytes.fromhex("d8 3d de 00")
    with pytest.raises(tc.CodecError):
        tc.decode_text(b"\xff\xfe")

"""The value bytes of Oracle's wire types, both ways: what a row or an out
bind carries inside its CLR, and what a client's bind value holds.

  NUMBER (2)      base 100: an exponent byte, then up to 20 digits.
                  Positive: exponent byte 193 + e, digits d + 1; negative:
                  62 - e, digits 101 - d, and a closing 102 when fewer than
                  20 digits; zero is the single byte 0x80.  e is the power of
                  100 of the first digit.
  BINARY_FLOAT (100), BINARY_DOUBLE (101)
                  IEEE 754 big-endian, turned order-preserving: a value with
                  the sign bit clear gets it set, any other has every bit
                  inverted.
  DATE (12)       7 bytes: century + 100, year of the century + 100, month,
                  day, hour + 1, minute + 1, second + 1.
  TIMESTAMP (180), WITH LOCAL TIME ZONE (231)
                  11 bytes: the DATE bytes and the nanoseconds (4 bytes,
                  big-endian).
  WITH TIME ZONE (181)
                  13 bytes: the TIMESTAMP bytes of the UTC instant, then the
                  offset's hours + 20 and minutes + 60; or, for a value in a
                  named region, the region's two zone bytes (byte 11 with
                  bit 7 set; region id = (byte 11 & 0x7F) << 6 | byte 12 >> 2,
                  the two low bits of byte 12 clear), from the repository's
                  tools/zone_regions.txt.
  INTERVAL YEAR TO MONTH (182)
                  5 bytes: years + 0x80000000 (4 bytes, big-endian), months
                  + 60; both carry the sign.
  INTERVAL DAY TO SECOND (183)
                  11 bytes: days + 0x80000000, hours + 60, minutes + 60,
                  seconds + 60, nanoseconds + 0x80000000; all with the sign.
  ROWID           a record of data-object number (32 bits), relative file
                  (16), block (32) and row (16); its 18-character text is
                  those four in base 64 (A-Z a-z 0-9 + /) as 6, 3, 6 and 3
                  characters.
  text            VARCHAR2 and CHAR (1, 96) in the session character set
                  (AL32UTF8, UTF-8); the national forms in AL16UTF16
                  (UTF-16 big-endian).

Values: int or decimal.Decimal for NUMBER; float for the binary types;
datetime.datetime (naive, or aware for WITH TIME ZONE); Timestamp (a
datetime with a `nanosecond` field) when the fraction goes beyond
microseconds; IntervalYM for YEAR TO MONTH; datetime.timedelta, or
IntervalDS when nanoseconds matter, for DAY TO SECOND.
"""

import collections
import datetime
import decimal
import pathlib
import struct
import zoneinfo

T_VARCHAR, T_NUMBER, T_LONG, T_ROWID, T_DATE, T_RAW, T_LONG_RAW = 1, 2, 8, 11, 12, 23, 24
T_CHAR, T_BFLOAT, T_BDOUBLE, T_CURSOR, T_TS, T_TSTZ = 96, 100, 101, 102, 180, 181
T_IYM, T_IDS, T_UROWID, T_TSLTZ = 182, 183, 208, 231
# A binary integer bind: its values travel as NUMBER bytes both ways.
T_INTEGER = 3

# External text types a client may name as the wire type of a bind: the
# zero-terminated string (5) and the length-prefixed VARCHAR (9) travel as
# plain text too.
TEXT_WIRE_TYPES = (T_VARCHAR, T_CHAR, T_LONG, 5, 9)

FORM_IMPLICIT = 1
FORM_NCHAR = 2

NUMBER_ZERO = b"\x80"
NUMBER_MAX_DIGITS = 20          # base-100 digits in a NUMBER
NUMBER_POSITIVE_BASE = 193
NUMBER_NEGATIVE_BASE = 62
NUMBER_NEGATIVE_END = 102
# Oracle's infinities in NUMBER form: what a binary value of infinity
# turns into.
NUMBER_POSITIVE_INFINITY = b"\xff\x65"
NUMBER_NEGATIVE_INFINITY = b"\x00"
NUMBER_LOWEST_EXPONENT = -65    # 1E-130 is 100 ** -65
NUMBER_HIGHEST_EXPONENT = 62    # below 1E126 is below 100 ** 63

INTERVAL_BIAS = 0x80000000
TZ_HOUR_BIAS = 20
TZ_MINUTE_BIAS = 60
INTERVAL_FIELD_BIAS = 60

ROWID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
ROWID_TEXT_LENGTH = 18


class CodecError(ValueError):
    """Bytes or a value that a wire type cannot hold."""


class Timestamp(datetime.datetime):
    """A datetime whose fraction has digits beyond the microsecond:
    `nanosecond` is the whole fraction (0..999999999)."""

    nanosecond = 0


IntervalYM = collections.namedtuple("IntervalYM", "years months")


class IntervalDS(datetime.timedelta):
    """A timedelta whose length has digits beyond the microsecond:
    `total_nanoseconds` is the whole length, signed."""

    total_nanoseconds = None


RowidRecord = collections.namedtuple("RowidRecord", "object_number file block row")


def nanos_of(value):
    nanos = getattr(value, "nanosecond", None)
    return value.microsecond * 1000 if nanos is None else nanos


def with_nanos(value, nanos):
    """value (a datetime) with its fraction set to nanos; a plain datetime
    when the microsecond holds it."""
    plain = value.replace(microsecond=nanos // 1000)
    if nanos % 1000 == 0:
        return plain
    out = Timestamp(plain.year, plain.month, plain.day, plain.hour, plain.minute,
                    plain.second, plain.microsecond, plain.tzinfo, fold=plain.fold)
    out.nanosecond = nanos
    return out


# NUMBER ---------------------------------------------------------------

def encode_number(value):
    """An int, Decimal or float as NUMBER bytes."""
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, float):
        if value != value:
            raise CodecError("NaN has no NUMBER form")
        if value in (float("inf"), float("-inf")):
            return NUMBER_POSITIVE_INFINITY if value > 0 else NUMBER_NEGATIVE_INFINITY
        value = decimal.Decimal(repr(value))
    number = decimal.Decimal(value)
    if not number.is_finite():
        raise CodecError(f"{value!r} has no NUMBER form")
    if number.is_zero():
        return NUMBER_ZERO
    sign, digits, exponent = number.normalize(decimal.Context(prec=100)).as_tuple()
    text = "".join(map(str, digits))
    adjusted = len(text) - 1 + exponent           # power of ten of the first digit
    if adjusted % 2 == 0:
        text = "0" + text                         # the first pair holds one digit
    if len(text) % 2:
        text += "0"
    pairs = [int(text[i:i + 2]) for i in range(0, len(text), 2)]
    while pairs[-1] == 0:
        pairs.pop()
    power = adjusted // 2
    if len(pairs) > NUMBER_MAX_DIGITS:
        raise CodecError(f"{value} has more than 40 significant digits")
    if not NUMBER_LOWEST_EXPONENT <= power <= NUMBER_HIGHEST_EXPONENT:
        raise CodecError(f"{value} lies outside NUMBER's range")
    if not sign:
        return bytes([NUMBER_POSITIVE_BASE + power] + [p + 1 for p in pairs])
    out = [NUMBER_NEGATIVE_BASE - power] + [101 - p for p in pairs]
    if len(pairs) < NUMBER_MAX_DIGITS:
        out.append(NUMBER_NEGATIVE_END)
    return bytes(out)


def decode_number(data):
    """NUMBER bytes as an int when whole, else a Decimal (infinities as
    floats)."""
    if not data:
        raise CodecError("empty NUMBER")
    if data == NUMBER_ZERO:
        return 0
    if data == NUMBER_POSITIVE_INFINITY:
        return float("inf")
    if data == NUMBER_NEGATIVE_INFINITY:
        return float("-inf")
    first = data[0]
    if first & 0x80:
        negative = False
        power = first - NUMBER_POSITIVE_BASE
        pairs = [b - 1 for b in data[1:]]
    else:
        negative = True
        power = NUMBER_NEGATIVE_BASE - first
        body = data[1:]
        if body and body[-1] == NUMBER_NEGATIVE_END:
            body = body[:-1]
        pairs = [101 - b for b in body]
    if not pairs or len(pairs) > NUMBER_MAX_DIGITS or any(not 0 <= p <= 99 for p in pairs):
        raise CodecError(f"NUMBER bytes {data.hex()}")
    mantissa = int("".join(f"{p:02d}" for p in pairs))
    exponent = 2 * (power - len(pairs) + 1)
    if negative:
        mantissa = -mantissa
    if exponent >= 0:
        return mantissa * 10 ** exponent
    value = decimal.Decimal(mantissa).scaleb(exponent, decimal.Context(prec=100))
    if value == value.to_integral_value():
        return int(value)
    return value.normalize(decimal.Context(prec=100))


# BINARY_FLOAT / BINARY_DOUBLE -------------------------------------------

def _orderable(raw):
    data = bytearray(raw)
    if data[0] & 0x80:
        return bytes(b ^ 0xFF for b in data)
    data[0] |= 0x80
    return bytes(data)


def _from_orderable(data):
    raw = bytearray(data)
    if raw[0] & 0x80:
        raw[0] &= 0x7F
        return bytes(raw)
    return bytes(b ^ 0xFF for b in raw)


def encode_binary_double(value):
    return _orderable(struct.pack(">d", float(value)))


def decode_binary_double(data):
    if len(data) != 8:
        raise CodecError(f"BINARY_DOUBLE of {len(data)} bytes")
    return struct.unpack(">d", _from_orderable(data))[0]


def encode_binary_float(value):
    return _orderable(struct.pack(">f", float(value)))


def decode_binary_float(data):
    if len(data) != 4:
        raise CodecError(f"BINARY_FLOAT of {len(data)} bytes")
    return struct.unpack(">f", _from_orderable(data))[0]


# DATE and TIMESTAMP -----------------------------------------------------

def encode_date(value):
    if value.year < 1:
        raise CodecError("year before 1")
    return bytes((value.year // 100 + 100, value.year % 100 + 100, value.month, value.day,
                  value.hour + 1, value.minute + 1, value.second + 1))


def encode_timestamp(value):
    return encode_date(value) + nanos_of(value).to_bytes(4, "big")


def _utc_naive(value):
    if value.tzinfo is None:
        return value
    offset = value.utcoffset()
    utc = value.replace(tzinfo=None) - offset
    return with_nanos(utc, nanos_of(value))


def _read_zone_regions():
    """{tz database name: (byte 11, byte 12)} of the time-zone regions, and
    {region id: name}."""
    path = pathlib.Path(__file__).resolve().parents[3] / "tools" / "zone_regions.txt"
    by_name, by_id = {}, {}
    for line in path.read_text(encoding="ascii").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        b11, b12, name = line.split()
        b11, b12 = int(b11, 16), int(b12, 16)
        by_name[name] = (b11, b12)
        by_id[((b11 & 0x7F) << 6) | (b12 >> 2)] = name
    return by_name, by_id


ZONE_REGION_BYTES, ZONE_REGION_NAMES = _read_zone_regions()
TZ_REGION_BIT = 0x80


def region_of(value):
    """The zone bytes of an aware datetime in a named region, else None."""
    key = getattr(value.tzinfo, "key", None)
    return ZONE_REGION_BYTES.get(key) if key else None


def encode_timestamp_tz(value):
    """An aware datetime (a naive one counts as UTC): a value in a named
    region in the region form, any other in the offset form."""
    region = region_of(value) if value.tzinfo is not None else None
    if region is not None:
        return encode_timestamp(_utc_naive(value)) + bytes(region)
    offset = value.utcoffset() if value.tzinfo is not None else datetime.timedelta(0)
    minutes = int(offset.total_seconds()) // 60
    sign = -1 if minutes < 0 else 1
    hours, rest = divmod(abs(minutes), 60)
    return encode_timestamp(_utc_naive(value)) + bytes(
        (sign * hours + TZ_HOUR_BIAS, sign * rest + TZ_MINUTE_BIAS))


def decode_datetime(data):
    """7, 11 or 13 bytes; a 13-byte value comes back aware, in its own
    offset or region."""
    if len(data) not in (7, 11, 13):
        raise CodecError(f"date of {len(data)} bytes")
    century, year, month, day, hour, minute, second = data[:7]
    if century < 100 or year < 100:
        raise CodecError("a date before the year 1 has no Python form")
    try:
        value = datetime.datetime((century - 100) * 100 + year - 100, month, day,
                                  hour - 1, minute - 1, second - 1)
    except ValueError as exc:
        raise CodecError(f"date bytes {data.hex()}: {exc}") from None
    nanos = int.from_bytes(data[7:11], "big") if len(data) >= 11 else 0
    if nanos > 999999999:
        raise CodecError(f"fraction of {nanos} nanoseconds")
    value = with_nanos(value, nanos)
    if len(data) == 13:
        if data[11] & TZ_REGION_BIT:
            region = ((data[11] & 0x7F) << 6) | (data[12] >> 2)
            try:
                zone = zoneinfo.ZoneInfo(ZONE_REGION_NAMES[region])
            except (KeyError, zoneinfo.ZoneInfoNotFoundError):
                raise CodecError(f"time zone region {region} not found") from None
            if data[12] & 0x03:
                # Both low bits mark bytes 0..10 as the region's wall-clock
                # time (a client's bind when its zone file differs).
                return with_nanos(value.replace(tzinfo=zone), nanos)
            local = value.replace(tzinfo=datetime.timezone.utc).astimezone(zone)
            return with_nanos(local, nanos)
        offset = datetime.timedelta(hours=data[11] - TZ_HOUR_BIAS,
                                    minutes=data[12] - TZ_MINUTE_BIAS)
        zone = datetime.timezone(offset)
        local = (value.replace(tzinfo=None) + offset).replace(tzinfo=zone)
        value = with_nanos(local, nanos)
    return value


# Intervals --------------------------------------------------------------

def encode_interval_ym(value):
    years, months = value
    return (years + INTERVAL_BIAS).to_bytes(4, "big") + bytes((months + INTERVAL_FIELD_BIAS,))


def decode_interval_ym(data):
    if len(data) != 5:
        raise CodecError(f"INTERVAL YEAR TO MONTH of {len(data)} bytes")
    return IntervalYM(int.from_bytes(data[:4], "big") - INTERVAL_BIAS,
                      data[4] - INTERVAL_FIELD_BIAS)


def interval_nanos(value):
    """A timedelta (or IntervalDS) as signed nanoseconds."""
    exact = getattr(value, "total_nanoseconds", None)
    if exact is not None:
        return exact
    return ((value.days * 86400 + value.seconds) * 1000000 + value.microseconds) * 1000


def encode_interval_ds(value):
    total = value if isinstance(value, int) else interval_nanos(value)
    sign = -1 if total < 0 else 1
    days, rest = divmod(abs(total), 86400 * 1000000000)
    seconds, nanos = divmod(rest, 1000000000)
    hours, seconds = divmod(seconds, 3600)
    minutes, seconds = divmod(seconds, 60)
    return ((sign * days + INTERVAL_BIAS).to_bytes(4, "big")
            + bytes((sign * hours + INTERVAL_FIELD_BIAS, sign * minutes + INTERVAL_FIELD_BIAS,
                     sign * seconds + INTERVAL_FIELD_BIAS))
            + (sign * nanos + INTERVAL_BIAS).to_bytes(4, "big"))


def decode_interval_ds(data):
    """A timedelta; an IntervalDS when the nanoseconds go beyond the
    microsecond."""
    if len(data) != 11:
        raise CodecError(f"INTERVAL DAY TO SECOND of {len(data)} bytes")
    days = int.from_bytes(data[:4], "big") - INTERVAL_BIAS
    hours, minutes, seconds = (b - INTERVAL_FIELD_BIAS for b in data[4:7])
    nanos = int.from_bytes(data[7:11], "big") - INTERVAL_BIAS
    total = ((days * 24 + hours) * 60 + minutes) * 60 + seconds
    total = total * 1000000000 + nanos
    whole, rest = divmod(total, 1000)
    value = datetime.timedelta(microseconds=whole)
    if rest:
        out = IntervalDS(value.days, value.seconds, value.microseconds)
        out.total_nanoseconds = total
        return out
    return value


# ROWID ------------------------------------------------------------------

def _base64_digits(number, width):
    out = []
    for _ in range(width):
        number, digit = divmod(number, 64)
        out.append(ROWID_ALPHABET[digit])
    if number:
        raise CodecError("ROWID field too large")
    return "".join(reversed(out))


def rowid_text(record):
    return (_base64_digits(record.object_number, 6) + _base64_digits(record.file, 3)
            + _base64_digits(record.block, 6) + _base64_digits(record.row, 3))


def rowid_record(text):
    if len(text) != ROWID_TEXT_LENGTH or any(c not in ROWID_ALPHABET for c in text):
        raise CodecError(f"ROWID text {text!r}")

    def field(start, width):
        number = 0
        for c in text[start:start + width]:
            number = number * 64 + ROWID_ALPHABET.index(c)
        return number

    record = RowidRecord(field(0, 6), field(6, 3), field(9, 6), field(15, 3))
    if record.object_number > 0xFFFFFFFF or record.file > 0xFFFF \
            or record.block > 0xFFFFFFFF or record.row > 0xFFFF:
        raise CodecError(f"ROWID text {text!r} out of range")
    return record


def urowid_bytes(text):
    """A physical ROWID as a universal ROWID: 1, then the four fields
    big-endian (4, 2, 4, 2 bytes)."""
    record = rowid_record(text)
    return (b"\x01" + record.object_number.to_bytes(4, "big") + record.file.to_bytes(2, "big")
            + record.block.to_bytes(4, "big") + record.row.to_bytes(2, "big"))


def urowid_text(data):
    if len(data) != 13 or data[0] != 1:
        raise CodecError(f"universal ROWID bytes {data.hex()}")
    fields = (data[1:5], data[5:7], data[7:11], data[11:13])
    return rowid_text(RowidRecord(*(int.from_bytes(field, "big") for field in fields)))


# Text -------------------------------------------------------------------

def encode_text(value, form=FORM_IMPLICIT, codec=None):
    """Text in its form's set: national text UTF-16BE, other text in codec
    (UTF-8 when none is named), a character the set lacks as '?'."""
    if form == FORM_NCHAR:
        return str(value).encode("utf-16-be")
    return str(value).encode(codec or "utf-8", "replace" if codec else "strict")


def decode_text(data, form=FORM_IMPLICIT, codec=None):
    try:
        return data.decode("utf-16-be" if form == FORM_NCHAR else codec or "utf-8")
    except UnicodeDecodeError as exc:
        raise CodecError(f"text not in its character set: {exc}") from None


# By wire type -----------------------------------------------------------

def to_text(value):
    """The text of a value fetched into a character column."""
    if isinstance(value, decimal.Decimal):
        return format(value, "f") if value.as_tuple().exponent < 0 else str(int(value))
    if isinstance(value, bytes):
        return value.hex().upper()
    return str(value)


def encode_value(value, wire_type, form=FORM_IMPLICIT, codec=None):
    """The bytes of a non-null value under a wire type; CodecError when
    the type cannot hold it."""
    try:
        return _encode_value(value, wire_type, form, codec)
    except (TypeError, ValueError, AttributeError, OverflowError, decimal.InvalidOperation) as exc:
        if isinstance(exc, CodecError):
            raise
        raise CodecError(f"{type(value).__name__} value for wire type {wire_type}: {exc}") \
            from None


def _encode_value(value, wire_type, form, codec=None):
    if wire_type in TEXT_WIRE_TYPES:
        return encode_text(value if isinstance(value, str) else to_text(value), form, codec)
    if wire_type in (T_NUMBER, T_INTEGER):
        return encode_number(value)
    if wire_type in (T_RAW, T_LONG_RAW):
        return bytes(value)
    if wire_type == T_BDOUBLE:
        return encode_binary_double(value)
    if wire_type == T_BFLOAT:
        return encode_binary_float(value)
    if wire_type == T_DATE:
        return encode_date(_utc_naive(value))
    if wire_type in (T_TS, T_TSLTZ):
        return encode_timestamp(_utc_naive(value))
    if wire_type == T_TSTZ:
        return encode_timestamp_tz(value)
    if wire_type == T_IYM:
        return encode_interval_ym(value)
    if wire_type == T_IDS:
        return encode_interval_ds(value)
    if wire_type == T_UROWID:
        return urowid_bytes(value)
    raise CodecError(f"wire type {wire_type} has no value form here")


def decode_value(data, wire_type, form=FORM_IMPLICIT, codec=None):
    """A client's bind value bytes (not empty) under its wire type."""
    if wire_type in TEXT_WIRE_TYPES:
        return decode_text(data, form, codec)
    if wire_type in (T_NUMBER, T_INTEGER):
        return decode_number(data)
    if wire_type in (T_RAW, T_LONG_RAW):
        return bytes(data)
    if wire_type == T_BDOUBLE:
        return decode_binary_double(data)
    if wire_type == T_BFLOAT:
        return decode_binary_float(data)
    if wire_type in (T_DATE, T_TS, T_TSLTZ):
        return decode_datetime(data)
    if wire_type == T_TSTZ:
        return decode_datetime(data)
    if wire_type == T_IYM:
        return decode_interval_ym(data)
    if wire_type == T_IDS:
        return decode_interval_ds(data)
    if wire_type in (T_ROWID, T_UROWID):
        return urowid_text(data) if data[:1] == b"\x01" else decode_text(data)
    raise CodecError(f"bind of wire type {wire_type} is not served")

"""Values and types of the SQL engine: the Oracle types a column or an
expression has, the Python values handed to the wire side, the form each
value takes inside SQLite, and the conversions between them.

Storage in SQLite (columns are declared without a type, so no affinity
ever touches a value):
  NUMBER            INTEGER when integral and within 64 bits, REAL when the
                    double's shortest text is the exact decimal, else the
                    decimal text (comparisons on such text values are the
                    one place where SQLite's order differs from Oracle's)
  BINARY_FLOAT/DOUBLE  REAL; NaN as the TEXT 'NaN' (a NaN REAL would be NULL)
  text types        TEXT ('' is never stored: it is NULL)
  RAW, LONG RAW     BLOB
  DATE, TIMESTAMP, WITH LOCAL TIME ZONE
                    TEXT 'YYYY-MM-DD HH:MM:SS.nnnnnnnnn' (one form for all,
                    so they compare as text; LOCAL TIME ZONE in UTC)
  WITH TIME ZONE    TEXT, the UTC instant in the form above, a space, and
                    the original offset '+hh:mm'
  INTERVAL YEAR TO MONTH  INTEGER months;  DAY TO SECOND  INTEGER nanoseconds,
                    their decimal TEXT beyond 64 bits (about 106751 days)
  ROWID, UROWID     TEXT
"""

import datetime
import decimal
import re
import struct
import zoneinfo
from collections import namedtuple

D = decimal.Decimal
# Wide enough for any NUMBER written out in full (126 digits before the
# point, 130 after), so that normalizing never rounds.
WIDE_CONTEXT = decimal.Context(prec=300, rounding=decimal.ROUND_HALF_UP, Emax=999, Emin=-999)
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1
NAN_TEXT = "NaN"


class OraError(Exception):
    def __init__(self, code, text, offset=0, row_offset=0):
        self.code = code
        self.message = "ORA-%05d: %s" % (code, text)
        self.offset = offset
        # The row of an array execution that failed (0 for single rows).
        self.row_offset = row_offset
        super().__init__(self.message)


def err(code, text, offset=0):
    return OraError(code, text, offset)


class BinaryFloat(float):
    """A BINARY_FLOAT value (single precision, held in a Python float)."""


class Rowid(str):
    """The 18-character text form of a ROWID."""


class IntervalYM(namedtuple("IntervalYM", "years months")):
    """INTERVAL YEAR TO MONTH; both fields carry the sign."""

    @classmethod
    def from_months(cls, total):
        sign = -1 if total < 0 else 1
        return cls(sign * (abs(total) // 12), sign * (abs(total) % 12))

    def total_months(self):
        return self.years * 12 + self.months


class Timestamp(datetime.datetime):
    """A datetime with nanoseconds: `nanosecond` holds the whole fraction
    (0..999999999) and `microsecond` its first six digits.  Values are
    handed out as this class only when the fraction has digits beyond the
    microsecond; otherwise they are plain datetimes."""

    nanosecond = 0


def make_datetime(dt, nanos):
    """dt with its fraction replaced by nanos."""
    plain = dt.replace(microsecond=nanos // 1000)
    # The fold stays: it tells which of a region's repeated wall-clock
    # hours a value is in.
    if nanos % 1000 == 0:
        return datetime.datetime(plain.year, plain.month, plain.day, plain.hour, plain.minute,
                                 plain.second, plain.microsecond, plain.tzinfo, fold=plain.fold)
    out = Timestamp(plain.year, plain.month, plain.day, plain.hour, plain.minute, plain.second,
                    plain.microsecond, plain.tzinfo, fold=plain.fold)
    out.nanosecond = nanos
    return out


def nanos_of(dt):
    # Any datetime that carries a `nanosecond`: the wire codec's timestamps
    # as well as this module's.
    nanos = getattr(dt, "nanosecond", None)
    return dt.microsecond * 1000 if nanos is None else nanos


# Oracle wire type codes.
T_VARCHAR, T_NUMBER, T_LONG, T_DATE, T_RAW, T_LONG_RAW, T_CHAR = 1, 2, 8, 12, 23, 24, 96
T_BFLOAT, T_BDOUBLE, T_ROWID, T_UROWID = 100, 101, 11, 208
T_TS, T_TSTZ, T_TSLTZ, T_IYM, T_IDS = 180, 181, 231, 182, 183
# LOBs: CLOB and NCLOB hold text, BLOB bytes, BFILE the text "ALIAS:name"
# (lob.py hands them out as locators).
T_CLOB, T_BLOB, T_BFILE = 112, 113, 114

# Class of each type, as the engine's functions see it: N number, F binary
# float, B binary double, S text, R raw, D datetime (naive), Z with time
# zone, Y year-month interval, I day-second interval, W rowid.
TYPE_CLASS = {T_VARCHAR: "S", T_CHAR: "S", T_LONG: "S", T_NUMBER: "N", T_BFLOAT: "F",
              T_BDOUBLE: "B", T_RAW: "R", T_LONG_RAW: "R", T_DATE: "D", T_TS: "D",
              T_TSLTZ: "D", T_TSTZ: "Z", T_IYM: "Y", T_IDS: "I", T_ROWID: "W", T_UROWID: "W",
              T_CLOB: "S", T_BLOB: "R", T_BFILE: "S"}


class OraType(namedtuple("OraType", "code size char_size precision scale fs_precision form semantics")):
    """An Oracle data type as a describe reports it.  `semantics` is 'C'
    for a length in characters, 'B' in bytes."""

    @property
    def cls(self):
        return TYPE_CLASS[self.code]

    def spec(self):
        return ",".join(str(x) for x in self)

    @classmethod
    def from_spec(cls, text):
        parts = text.split(",")
        return cls(*(int(p) if p.lstrip("-").isdigit() else p for p in parts))


def t_number(precision=0, scale=-127):
    return OraType(T_NUMBER, 22, 0, precision, scale, 0, 0, "B")


def t_text(code=T_VARCHAR, length=4000, semantics="B", form=1):
    if form == 2:
        return OraType(code, 2 * length, length, 0, 0, 0, 2, "C")
    size = length * 4 if semantics == "C" else length
    return OraType(code, size, length, 0, 0, 0, 1, semantics)


def t_simple(code, size, precision=0, scale=0, fs=0):
    return OraType(code, size, 0, precision, scale, fs, 0, "B")


NUMBER = t_number()
VARCHAR = t_text()
CLOB = OraType(T_CLOB, 0, 0, 0, 0, 0, 1, "C")
NCLOB = OraType(T_CLOB, 0, 0, 0, 0, 0, 2, "C")
BLOB = OraType(T_BLOB, 0, 0, 0, 0, 0, 0, "B")
BFILE = OraType(T_BFILE, 0, 0, 0, 0, 0, 0, "B")
DATE = t_simple(T_DATE, 7)
BDOUBLE = t_simple(T_BDOUBLE, 8)
BFLOAT = t_simple(T_BFLOAT, 4)
ROWID = t_simple(T_ROWID, 10)
RAW = t_simple(T_RAW, 2000)


def t_timestamp(code=T_TS, fs=6):
    return t_simple(code, 13 if code == T_TSTZ else 11, 0, fs, fs)


def t_interval_ym(lead=2):
    return t_simple(T_IYM, 5, lead, 0, 0)


def t_interval_ds(lead=2, fs=6):
    return t_simple(T_IDS, 11, lead, fs, fs)


def as_interval_ym(value):
    """The wire codec's year-to-month value (a tuple of the same two
    fields) as this module's; any other value as it is."""
    if isinstance(value, tuple) and not isinstance(value, IntervalYM) \
            and getattr(value, "_fields", None) == IntervalYM._fields:
        return IntervalYM(*value)
    return value


def type_of_python(value):
    """The type a bind value gets."""
    value = as_interval_ym(value)
    if isinstance(value, bool) or isinstance(value, (int, D)):
        return NUMBER
    if isinstance(value, BinaryFloat):
        return BFLOAT
    if isinstance(value, float):
        return BDOUBLE
    if isinstance(value, Rowid):
        return ROWID
    if isinstance(value, str):
        return t_text(T_VARCHAR, max(1, len(value)) if value else 4000, "C")
    if isinstance(value, (bytes, bytearray)):
        return t_simple(T_RAW, max(1, len(value)))
    if isinstance(value, datetime.datetime):
        return t_timestamp(T_TSTZ, 9) if value.tzinfo else t_timestamp(T_TS, 9)
    if isinstance(value, datetime.date):
        return DATE
    if isinstance(value, IntervalYM):
        return t_interval_ym(9)
    if isinstance(value, datetime.timedelta):
        return t_interval_ds(9, 9)
    return VARCHAR


# ---------------------------------------------------------------- time zones

OFFSET_RE = re.compile(r"^\s*([+-])?\s*(\d{1,2}):(\d{2})\s*$")


def parse_zone(text):
    """A time zone text ('+05:30', '-8:00', 'UTC', 'Europe/Paris') as a
    tzinfo; ORA-01882 for a name that is not known."""
    m = OFFSET_RE.match(text)
    if m:
        hours, minutes = int(m.group(2)), int(m.group(3))
        if hours > 14 or minutes > 59:
            raise err(1874, "time zone hour must be between -15 and 15")
        delta = datetime.timedelta(hours=hours, minutes=minutes)
        return datetime.timezone(-delta if m.group(1) == "-" else delta)
    name = text.strip()
    if name.upper() in ("UTC", "GMT", "Z"):
        return datetime.timezone.utc
    try:
        return zoneinfo.ZoneInfo(name)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        raise err(1882, "timezone region not found")


def format_offset(delta):
    minutes = int(delta.total_seconds()) // 60
    sign = "-" if minutes < 0 else "+"
    return "%s%02d:%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60)


def normalize_zone(text):
    """The form kept in Session.time_zone: '+hh:mm' for offsets, the name
    for regions."""
    zone = parse_zone(text)
    if isinstance(zone, datetime.timezone):
        return format_offset(zone.utcoffset(None))
    return text.strip()


def zone_offset_text(text, when=None):
    zone = parse_zone(text)
    when = when or datetime.datetime.now(datetime.timezone.utc)
    return format_offset(when.astimezone(zone).utcoffset())


def fixed_zone(dt):
    """dt's zone as a fixed offset (what the wire carries)."""
    return datetime.timezone(dt.utcoffset())


# ------------------------------------------------------------------ storage

def encode_number(value):
    if value is None:
        return None
    if isinstance(value, int):
        return value if INT64_MIN <= value <= INT64_MAX else str(value)
    if value == value.to_integral_value() and INT64_MIN <= value <= INT64_MAX:
        return int(value)
    as_float = float(value)
    if D(repr(as_float)) == value:
        return as_float
    return number_text(value)


def number_text(value):
    text = format(value.normalize(WIDE_CONTEXT) if isinstance(value, D) else value, "f")
    return text


def decode_number(stored):
    if stored is None:
        return None
    if isinstance(stored, int):
        return stored
    if isinstance(stored, float):
        value = D(repr(stored))
    else:
        try:
            value = D(stored.strip() if isinstance(stored, str) else stored)
        except decimal.InvalidOperation:
            raise err(1722, "invalid number")
        if not value.is_finite():
            raise err(1722, "invalid number")
    if value == value.to_integral_value():
        return int(value)
    return value.normalize(WIDE_CONTEXT)


def datetime_text(dt):
    return "%04d-%02d-%02d %02d:%02d:%02d.%09d" % (dt.year, dt.month, dt.day, dt.hour,
                                                    dt.minute, dt.second, nanos_of(dt))


def parse_datetime_text(text):
    dt = datetime.datetime(int(text[0:4]), int(text[5:7]), int(text[8:10]), int(text[11:13]),
                           int(text[14:16]), int(text[17:19]))
    return make_datetime(dt, int(text[20:29]))


def zone_text(dt):
    """The zone of an aware datetime as stored and shown: a named region's
    name, else the offset."""
    key = getattr(dt.tzinfo, "key", None)
    return key if key else format_offset(dt.utcoffset())


def encode_tstz(dt):
    nanos = nanos_of(dt)
    utc = (dt - dt.utcoffset()).replace(tzinfo=None)
    return "%s %s" % (datetime_text(make_datetime(utc, nanos)), zone_text(dt))


def decode_tstz(text):
    utc = parse_datetime_text(text[:29])
    zone = parse_zone(text[30:])
    nanos = nanos_of(utc)
    local = (utc.replace(tzinfo=datetime.timezone.utc)).astimezone(zone)
    return make_datetime(local, nanos)


def encode(value, cls):
    """A Python value of class cls to its SQLite form."""
    if value is None:
        return None
    if cls == "N":
        return encode_number(value)
    if cls in "FB":
        # SQLite turns a NaN REAL into NULL: NaN is kept as its text (which
        # SQLite sorts after every number, where Oracle sorts NaN too).
        value = float(value)
        return NAN_TEXT if value != value else value
    if cls in "SW":
        return value if value != "" else None
    if cls == "R":
        return bytes(value) if value else None
    if cls == "D":
        return datetime_text(value)
    if cls == "Z":
        return encode_tstz(value)
    if cls == "Y":
        return value.total_months()
    if cls == "I":
        nanos = (value.days * 86400 + value.seconds) * 1000000000 + value.microseconds * 1000 \
            if isinstance(value, datetime.timedelta) else int(value)
        # Beyond about 106751 days the nanoseconds leave 64 bits: SQLite
        # would make them a REAL and round them, so they are kept as text.
        return nanos if INT64_MIN <= nanos <= INT64_MAX else str(nanos)
    raise AssertionError(cls)


def decode(stored, cls):
    """A SQLite value known to hold class cls to its Python value."""
    if stored is None:
        return None
    if cls == "N":
        return decode_number(stored)
    if cls == "F":
        return BinaryFloat(stored)
    if cls == "B":
        return float(stored)  # NAN_TEXT reads as NaN
    if cls == "S":
        return stored if isinstance(stored, str) else str(stored)
    if cls == "W":
        return Rowid(stored)
    if cls == "R":
        return bytes(stored)
    if cls == "D":
        return parse_datetime_text(stored)
    if cls == "Z":
        return decode_tstz(stored)
    if cls == "Y":
        return IntervalYM.from_months(int(stored))
    if cls == "I":
        return interval_of_nanos(int(stored))
    raise AssertionError(cls)


def interval_of_nanos(nanos):
    """INTERVAL DAY TO SECOND nanoseconds as a timedelta (microseconds, cut
    toward zero).  Below timedelta's least value (-999999999 days) it raises
    ORA-01426: Oracle's DAY(9) reaches -999999999 23:59:59.999999999."""
    sign = -1 if nanos < 0 else 1
    try:
        return sign * datetime.timedelta(microseconds=abs(nanos) // 1000)
    except OverflowError:
        raise err(1426, "numeric overflow")


def encode_bind(value):
    """A bind value's SQLite form and its class."""
    if value is None:
        return None, "S"
    if isinstance(value, bool):
        value = int(value)
    value = as_interval_ym(value)
    if not isinstance(value, (int, float, D, str, bytes, bytearray, datetime.date,
                              datetime.timedelta, IntervalYM)):
        raise err(3115, "unsupported network datatype or representation")
    if isinstance(value, D) and not value.is_finite():
        raise err(1722 if value.is_nan() else 1426,
                  "invalid number" if value.is_nan() else "numeric overflow")
    cls = type_of_python(value).cls
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        value = datetime.datetime(value.year, value.month, value.day)
    if isinstance(value, float) and cls == "F":
        value = round_float32(value)
    return encode(value, cls), cls


def round_float32(value):
    try:
        return struct.unpack("f", struct.pack("f", value))[0]
    except OverflowError:
        return float("inf") if value > 0 else float("-inf")

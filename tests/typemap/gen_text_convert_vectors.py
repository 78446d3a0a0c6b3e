#!/usr/bin/python3
"""Writes TextConvert_vectors.inc: the expected results of the converters out
of text, bytes, blobs and GUIDs, computed with Python's own number, date and
text machinery rather than with the code under test:

  integers       int() in each radix, with exact rationals (fractions) for
                 floating text rounded to the 64-bit mantissa of the
                 extended type
  floats         exact rationals rounded to 24, 53 and 64 mantissa bits
  decimals       decimal.Decimal
  dates, times   datetime (date.toordinal() counts 0001-01-01 as day 1)
  GUIDs          uuid
  text widths    codecs (UTF-8 and UTF-16-LE)
  raw images     struct

Run from this folder: /usr/bin/python3 gen_text_convert_vectors.py
"""
import codecs
import datetime
import decimal
import re
import struct
import uuid
from fractions import Fraction

OUT = "TextConvert_vectors.inc"
# Exact decimal arithmetic for values of up to 64 digits and more.
decimal.getcontext().prec = 400

# Status values of the conversion contract.
S = dict(
    csSuccess=0, csBinaryTruncated=1, csStringTruncated=2, csDataTruncated=3,
    csFractionTruncated=4, csInvalidBinaryValue=5, csInvalidBlobValue=6,
    csInvalidDataMapping=7, csInvalidValueScale=8, csValueOverflow=9,
    csValueOutOfRange=10, csInvalidBooleanValue=11, csInvalidGUIDValue=12,
    csInvalidIntervalValue=13, csInvalidDateTimeValue=14,
    csInvalidSQLTimeStampValue=15, csInvalidIntegerValue=16,
    csInvalidNumericValue=17)
NAME = {v: k for k, v in S.items()}


def c_bytes(b):
    """A C string literal of the bytes: printable ASCII as is, the rest as
    three-digit octal escapes (which never run into a following digit)."""
    out = []
    for x in b:
        ch = chr(x)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 32 <= x < 127:
            out.append(ch)
        else:
            out.append("\\%03o" % x)
    return '"' + "".join(out) + '"'


def c_text(b):
    """{literal, length}: a view that keeps embedded zeros."""
    return "{%s, %d}" % (c_bytes(b), len(b))


def c_wide(s):
    """A u"" literal of the text (non-ASCII as universal character names)."""
    out = []
    for ch in s:
        o = ord(ch)
        if ch in '"\\?':
            out.append("\\" + ch)
        elif 32 <= o < 127:
            out.append(ch)
        elif o < 0x10000:
            out.append("\\u%04X" % o)
        else:
            out.append("\\U%08X" % o)
    units = len(s.encode("utf-16-le")) // 2
    return '{u"%s", %d}' % ("".join(out), units)


def trim(b):
    i, j = 0, len(b)
    while i < j and b[i] <= 32:
        i += 1
    while j > i and b[j - 1] <= 32:
        j -= 1
    return b[i:j]


# ---- extended, double and single rounding -------------------------------

def round_bits(q, bits, emin, emax):
    """q (a Fraction) rounded to nearest, ties to even, with a `bits`-bit
    mantissa; returns None past the largest finite value (an infinity)."""
    if q == 0:
        return Fraction(0)
    sign = -1 if q < 0 else 1
    a = abs(q)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** e > a:
        e -= 1
    e = max(e, emin)  # subnormals keep the exponent of the smallest normal
    scale = Fraction(2) ** (e - bits + 1)
    m = a / scale
    n = m.numerator // m.denominator
    rem = m - n
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and n % 2 == 1):
        n += 1
    r = n * scale
    if r >= Fraction(2) ** (emax + 1):
        return None
    return sign * r


def to_ext(q):
    return round_bits(q, 64, -16382, 16383)


def to_dbl(q):
    return round_bits(q, 53, -1022, 1023)


def to_sgl(q):
    return round_bits(q, 24, -126, 127)


def ext_image(v):
    """The 10-byte little-endian x87 image of a value (Fraction, or 'inf',
    '-inf')."""
    if v in ("inf", "-inf"):
        sign = 0x8000 if v == "-inf" else 0
        return (1 << 63).to_bytes(8, "little") + (sign | 0x7FFF).to_bytes(2, "little")
    if v == 0:
        return bytes(10)
    sign = 0x8000 if v < 0 else 0
    a = abs(v)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** e > a:
        e -= 1
    m = a / Fraction(2) ** (e - 63)
    assert m.denominator == 1 and m.numerator >> 63 == 1
    return m.numerator.to_bytes(8, "little") + (sign | (e + 16383)).to_bytes(2, "little")


# ---- number text ----------------------------------------------------------

FLOAT_RE = re.compile(rb"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
WORD_RE = re.compile(rb"[+-]?(?:inf|nan)", re.I)


def rule_b(t):
    """Floating text (already trimmed): an exact Fraction, 'inf', '-inf',
    'nan', or None.  A zero character is an ordinary (invalid) character."""
    if len(t) >= 256 or b" " in t:
        return None
    if FLOAT_RE.fullmatch(t):
        q = Fraction(decimal.Decimal(t.decode()))
        r = to_ext(q)
        if r is None:
            return "-inf" if q < 0 else "inf"
        return r
    if WORD_RE.fullmatch(t):
        w = t.lower().lstrip(b"+-")
        if w == b"nan":
            return "nan"
        return "-inf" if t.startswith(b"-") else "inf"
    return None


def rule_a(t, unsigned):
    """Integer text: the 64-bit value (as a Python int in the signed or
    unsigned range), or None."""
    if len(t) >= 256:
        return None
    i = 0
    while i < len(t) and t[i] in b" \t":
        i += 1
    neg = False
    if i < len(t) and t[i] in b"+-":
        neg = t[i] == ord("-")
        i += 1
    if unsigned and neg:
        return None
    radix = 10
    if t[i:i + 2] in (b"0x", b"0X"):
        radix, i = 16, i + 2
    elif i < len(t) and t[i] in b"$xX":
        radix, i = 16, i + 1
    elif i < len(t) and t[i] == ord("&"):
        radix, i = 8, i + 1
    elif i < len(t) and t[i] == ord("%"):
        radix, i = 2, i + 1
    digits = t[i:]
    valid = {10: b"0123456789", 16: b"0123456789abcdefABCDEF", 8: b"01234567", 2: b"01"}[radix]
    if not digits or any(c not in valid for c in digits):
        return None
    v = int(digits.decode(), radix)
    if radix == 10:
        v = -v if neg else v
        lo, hi = (0, 2**64 - 1) if unsigned else (-2**63, 2**63 - 1)
        return v if lo <= v <= hi else None
    if v >= 2**64:
        return None
    if neg:
        v = (-v) % 2**64
    if not unsigned and v >= 2**63:
        v -= 2**64
    return v


INT_TYPES = {  # code: (name, min, max)
    7: ("dtInt8", -128, 127), 11: ("dtUInt8", 0, 255),
    8: ("dtInt16", -32768, 32767), 12: ("dtUInt16", 0, 65535),
    9: ("dtInt32", -2**31, 2**31 - 1), 13: ("dtUInt32", 0, 2**32 - 1),
    10: ("dtInt64", None, None), 14: ("dtUInt64", None, None),
}


def text_to_int(text, dest, ignore):
    """(status, written, value) by the integer rules."""
    t = trim(text)
    unsigned = dest == 14
    v = rule_a(t, unsigned)
    first = S["csSuccess"]
    if v is None:
        e = rule_b(t)
        if e is None:
            first, v = S["csInvalidIntegerValue"], 0
        elif e == "nan":
            first, v = S["csFractionTruncated"], 2**63 if unsigned else -2**63
        else:
            lo, hi = (0, 2**64 - 1) if unsigned else (-2**63, 2**63 - 1)
            if e in ("inf", "-inf") or e < lo or e > hi:
                first, v = S["csValueOutOfRange"], 0
            else:
                v = int(e)  # toward zero
                first = S["csFractionTruncated"] if e != v else S["csSuccess"]
    if first != S["csSuccess"] and not ignore:
        return first, False, 0
    name, lo, hi = INT_TYPES[dest]
    second = S["csSuccess"]
    if lo is not None:
        sv = v - 2**64 if v >= 2**63 else v
        if sv < lo or sv > hi:
            second = S["csValueOutOfRange"]
            if not ignore:
                return max(first, second), False, 0
            v = hi if sv >= 0 else lo
        else:
            v = sv
    return max(first, second), True, v


def int_rows():
    texts = [
        b"42", b" \t42 ", b"-42", b"+42", b"0", b"00", b"-0",
        b"$FF", b"0x10", b"0X1f", b"x10", b"X7F", b"%101", b"&17", b"-$10", b"$", b"0x", b"&8",
        b"12\0", b"12\0abc", b"\0 12", b"1\0002",
        b"12.7", b"-12.7", b"12.0", b"1e3", b"1E-2", b"-0.5", b".5", b"5.",
        b"300", b"-300", b"300.5", b"-300.5", b"255", b"256", b"-129",
        b"65535", b"65536", b"-32769", b"2147483647", b"2147483648", b"-2147483649",
        b"4294967295", b"4294967296", b"-1",
        b"9223372036854775807", b"9223372036854775808", b"-9223372036854775808",
        b"-9223372036854775809", b"18446744073709551615", b"18446744073709551616",
        b"1.5e19", b"9.2233720368547758e18", b"-9.3e18",
        b"$FFFFFFFFFFFFFFFF", b"$8000000000000000", b"$10000000000000000", b"-$8000000000000000",
        b"Inf", b"-INF", b"nan", b"1e400",
        b"1 000", b"abc", b"", b"   ", b"- 5", b"+-5", b"12abc", b"0x1G", b"1e", b"e5",
        b"0" * 254 + b"7", b"0" * 255 + b"7", b" " * 300 + b"5",
    ]
    rows = []
    for t in texts:
        for dest in (7, 11, 8, 12, 9, 13, 10, 14):
            for ignore in (False, True):
                st, written, v = text_to_int(t, dest, ignore)
                rows.append("  {%s, %s, %s, %s, %s, 0x%016XULL}," % (
                    c_text(t), INT_TYPES[dest][0], "true" if ignore else "false",
                    NAME[st], "true" if written else "false", v % 2**64))
    return rows


SINGLE_LIMIT = to_ext(Fraction(decimal.Decimal("3.4e38")))


def float_image(dest, v, negative):
    """The destination's bytes for a value of the floating rules; a zero
    keeps the sign of the text (-0 is negative zero)."""
    if dest == "dtExtended":
        img = ext_image(v)
        if v == 0 and negative:
            img = img[:9] + b"\x80"
        return img
    fmt = "<f" if dest == "dtSingle" else "<d"
    if v in ("inf", "-inf"):
        return struct.pack(fmt, float(v))
    r = to_sgl(v) if dest == "dtSingle" else to_dbl(v)
    if r is None:
        return struct.pack(fmt, float("-inf") if v < 0 else float("inf"))
    if r == 0 and negative:
        return struct.pack(fmt, -0.0)
    return struct.pack(fmt, float(r))  # exactly representable: no rounding here


def text_to_float(text, dest, ignore):
    t = trim(text)
    e = rule_b(t)
    negative = t.startswith(b"-")
    if e is None:
        if not ignore:
            return S["csInvalidNumericValue"], False, b""
        return S["csInvalidNumericValue"], True, float_image(dest, Fraction(0), False)
    if e == "nan":
        return S["csSuccess"], True, None  # checked as not-a-number
    if dest == "dtSingle":
        out = e == "inf" or e == "-inf" or e > SINGLE_LIMIT or e < -SINGLE_LIMIT
        if out:
            if not ignore:
                return S["csValueOutOfRange"], False, b""
            neg = e == "-inf" or (e not in ("inf",) and e < 0)
            lim = Fraction(decimal.Decimal("3.4e38"))
            return S["csValueOutOfRange"], True, float_image(dest, -lim if neg else lim, neg)
    return S["csSuccess"], True, float_image(dest, e, negative)


def float_rows():
    texts = [
        b"1.5", b" -2.25 ", b"0", b"-0", b"1e3", b"1.", b".5", b"+7", b"0.1", b"3.14159265358979323846",
        b"1e308", b"1.8e308", b"-1e-320", b"4.9e-324", b"1e-400", b"1e4000", b"1e5000",
        b"3.4e38", b"3.40282e38", b"-3.4000001e38", b"3.5e38", b"1e39", b"1.17549435e-38",
        b"Inf", b"-inf", b"NaN", b"abc", b"", b"1 000", b"1,5", b"$10", b"1.5\0", b"1.5\0x",
        b"123456789012345678901234567890", b"0.30000000000000004", b"9007199254740993",
        b"16777217", b"0x10", b"1e", b"--1",
    ]
    rows = []
    for t in texts:
        for dest in ("dtSingle", "dtFloat", "dtExtended"):
            for ignore in (False, True):
                st, written, img = text_to_float(t, dest, ignore)
                rows.append("  {%s, %s, %s, %s, %s, %s, %s}," % (
                    c_text(t), dest, "true" if ignore else "false", NAME[st],
                    "true" if written else "false", "true" if img is None else "false",
                    c_text(img or b"")))
    return rows


# ---- decimal text ------------------------------------------------------------

BCD_RE = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def parse_decimal(text):
    t = trim(text)[:255]
    try:
        s = t.decode("ascii")
    except UnicodeDecodeError:
        return None
    if not BCD_RE.fullmatch(s):
        return None
    return decimal.Decimal(s)


def sig_digits(d):
    """Digits from the first to the last non-zero one, and the fraction
    digits up to the last non-zero one."""
    if d == 0:
        return 0, 0
    sign, digits, exp = d.normalize().as_tuple()
    return len(digits), max(0, -exp)


def cut(d, scale):
    """d cut (toward zero) to `scale` fraction digits."""
    q = decimal.Decimal(1).scaleb(-scale)
    return d.quantize(q, rounding=decimal.ROUND_DOWN)


def fmtbcd_to_bcd(d, dest_len, dest_scale, ignore):
    status = S["csSuccess"]
    if sig_digits(d)[1] > 4:
        status = S["csFractionTruncated"]
        if not ignore:
            return status, False, 0
        d = cut(d, 4)
    m = int(d * 10000)
    if not -2**63 <= m <= 2**63 - 1:
        status = S["csValueOutOfRange"]
        m = -2**63 if d < 0 else 2**63 - 1
    if (dest_len > 0 or dest_scale > 0) and 0 <= dest_scale <= 3:
        div = [10000, 1000, 100, 10][dest_scale]
        if m % div != 0 if m >= 0 else (-m) % div != 0:
            if status == S["csSuccess"]:
                status = S["csInvalidValueScale"]
            if not ignore:
                return status, False, 0
            m = m // div * div if m >= 0 else -((-m) // div) * div
    return status, True, m


def fmtbcd_to_fmtbcd(d, dest_len, dest_scale, ignore):
    status = S["csSuccess"]
    if dest_len > 0 or dest_scale > 0:
        ds, s = sig_digits(d)
        if dest_scale >= 0 and dest_scale < s:
            status = S["csInvalidValueScale"]
            if not ignore:
                return status, False, None
            d = cut(d, dest_scale)
            ds = sig_digits(d)[0]
        if dest_len >= 0 and dest_len < ds:
            status = S["csValueOutOfRange"]
            if not ignore:
                return status, False, None
            if dest_len == 0:
                d = decimal.Decimal(0)
            else:
                whole = "9" * (dest_len - dest_scale) if dest_scale < dest_len else "0"
                frac = "." + "9" * dest_scale if dest_scale > 0 else ""
                d = decimal.Decimal(("-" if d < 0 else "") + whole + frac)
    return status, True, d


def c_int64(v):
    """A signed 64-bit literal (the minimum has no literal of its own)."""
    return "(-9223372036854775807LL - 1)" if v == -2**63 else "%dLL" % v


def dec_text(d):
    """The value as the packed decimal's text shows it: no leading zeros
    before the point, none trailing after it, "0" for zero."""
    if d == 0:
        return "0"
    s = format(d.normalize(), "f")
    return s


def decimal_rows():
    cases = [  # text, DestLen, DestScale
        (b"12.3456", 0, 0), (b" -12.3456 ", 0, 0), (b"1.23456", 0, 0), (b"-1.23456", 0, 0),
        (b"1.25", 10, 1), (b"-1.25", 10, 1), (b"1.25", 10, 2), (b"5.0", 0, 0), (b"1.5000000", 0, 0),
        (b"922337203685477.5807", 0, 0), (b"922337203685477.5808", 0, 0),
        (b"-922337203685477.5808", 0, 0), (b"-922337203685477.5809", 0, 0), (b"1e20", 0, 0),
        (b"1.5e3", 0, 0), (b"25E-4", 0, 0), (b".5", 0, 0), (b"7.", 0, 0), (b"0", 0, 0), (b"-0", 0, 0),
        (b"abc", 0, 0), (b"", 0, 0), (b"1,5", 0, 0), (b"1 000", 0, 0), (b"1e", 0, 0), (b"Inf", 0, 0),
        (b"123.456", 4, 2), (b"-123.456", 4, 2), (b"12.5", 4, 2), (b"12345", 4, 0), (b"-12345", 4, 0),
        (b"0.0005", 10, 2), (b"-0.0005", 10, 2), (b"99.999", 5, 3), (b"100", 2, 0), (b"100", 0, 0),
        (b"123.456", 0, 2), (b"0.05", 1, 2), (b"1" * 70, 0, 0), (b"1" * 64, 0, 0),
        (b"0." + b"0" * 61 + b"1", 0, 0), (b"12\0", 0, 0), (b"12\0x", 0, 0),
    ]
    rows = []
    for text, dl, ds in cases:
        d = parse_decimal(text)
        if d is not None and sig_digits(d)[0] > 64:
            d = None
        for dest in ("dtBCD", "dtFMTBCD"):
            for ignore in (False, True):
                first = S["csSuccess"]
                v = d
                if v is None:
                    first = S["csInvalidNumericValue"]
                    if not ignore:
                        rows.append("  {%s, %s, %d, %d, %s, %s, false, 0, \"\"}," % (
                            c_text(text), dest, dl, ds, "false", NAME[first]))
                        continue
                    v = decimal.Decimal(0)
                if dest == "dtBCD":
                    st, written, m = fmtbcd_to_bcd(v, dl, ds, ignore)
                    rows.append("  {%s, %s, %d, %d, %s, %s, %s, %s, \"\"}," % (
                        c_text(text), dest, dl, ds, "true" if ignore else "false",
                        NAME[max(first, st)], "true" if written else "false", c_int64(m if written else 0)))
                else:
                    st, written, r = fmtbcd_to_fmtbcd(v, dl, ds, ignore)
                    rows.append("  {%s, %s, %d, %d, %s, %s, %s, 0, \"%s\"}," % (
                        c_text(text), dest, dl, ds, "true" if ignore else "false",
                        NAME[max(first, st)], "true" if written else "false",
                        dec_text(r) if written else ""))
    return rows


def text_to_bool(text):
    t = trim(text)
    e = None
    if FLOAT_RE.fullmatch(t.upper()) or WORD_RE.fullmatch(t.upper()):
        e = rule_b(t.upper())
    if e is None:
        e = rule_b(t)
    if e is not None:
        return e != 0
    if t.lower() == b"true":
        return True
    if t.lower() == b"false":
        return False
    return None


def bool_rows():
    texts = [b"true", b"TRUE", b"True", b" tRuE\t", b"false", b"FALSE", b"0", b"1", b"-1", b"2.5",
             b"0.0", b"-0", b"1e3", b"0e5", b"INF", b"yes", b"no", b"", b"t", b"0x10", b"$1",
             b"true\0", b"true\0x", b"1 0", b".0", b"truex"]
    rows = []
    for t in texts:
        v = text_to_bool(t)
        for ignore in (False, True):
            if v is None:
                rows.append("  {%s, %s, csInvalidBooleanValue, %s, 0}," % (
                    c_text(t), "true" if ignore else "false", "true" if ignore else "false"))
            else:
                rows.append("  {%s, %s, csSuccess, true, %d}," % (
                    c_text(t), "true" if ignore else "false", -1 if v else 0))
    return rows


# ---- dates and times ---------------------------------------------------------

EPOCH_DAY = datetime.date(1899, 12, 30).toordinal()
ZERO_MS = EPOCH_DAY * 86400000


def ms_of(t):
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.microsecond // 1000


def date_rows():
    """{text, dest, format, ignore, status, written, day, ms, fields...}"""
    D = datetime.datetime
    cases = [
        # text, format, parsed datetime (None: no parse), has time part
        (b"2024-02-29", "", D(2024, 2, 29), False),
        (b"2024-02-29 10:30", "", D(2024, 2, 29, 10, 30), True),
        (b"  2024-02-29 10:30:15.25 ", "", D(2024, 2, 29, 10, 30, 15, 250000), True),
        (b"0001-01-01", "", D(1, 1, 1), False),
        (b"9999-12-31 23:59:59.999", "", D(9999, 12, 31, 23, 59, 59, 999000), True),
        (b"1899-12-30", "", D(1899, 12, 30), False),
        (b"1600-03-01 06:00", "", D(1600, 3, 1, 6), True),
        (b"29.02.2024", "dd.mm.yyyy", D(2024, 2, 29), False),
        (b"29.02.2024 07:08:09", "dd.mm.yyyy hh:nn:ss", D(2024, 2, 29, 7, 8, 9), True),
        (b"2023-02-29", "", None, False),
        (b"2024-13-01", "", None, False),
        (b"no date", "", None, False),
        (b"", "", None, False),
        (b"2024-02-29 25:00", "", None, False),
    ]
    times = [
        (b"10:30:15", "", datetime.time(10, 30, 15)),
        (b"2024-02-29 10:30:15", "", datetime.time(10, 30, 15)),
        (b"23:59:59.999", "", datetime.time(23, 59, 59, 999000)),
        (b"00:00", "", datetime.time(0, 0)),
        (b"7 PM", "", datetime.time(19, 0)),
        (b"12:00 AM", "", datetime.time(0, 0)),
        (b"24:00", "", None),
        (b"10:60", "", None),
        (b"noon", "", None),
    ]
    rows = []
    for text, fmt, dt, has_time in cases:
        for ignore in (False, True):
            # dtDate
            if dt is None:
                rows.append('  {%s, dtDate, "%s", %s, csInvalidDateTimeValue, %s, %d},' % (
                    c_text(text), fmt, b(ignore), b(ignore), EPOCH_DAY))
            else:
                rows.append('  {%s, dtDate, "%s", %s, %s, true, %d},' % (
                    c_text(text), fmt, b(ignore),
                    "csDataTruncated" if has_time else "csSuccess", dt.toordinal()))
            # dtDateTime
            if dt is None:
                rows.append('  {%s, dtDateTime, "%s", %s, csInvalidDateTimeValue, %s, %d},' % (
                    c_text(text), fmt, b(ignore), b(ignore), ZERO_MS))
            else:
                rows.append('  {%s, dtDateTime, "%s", %s, csSuccess, true, %d},' % (
                    c_text(text), fmt, b(ignore), dt.toordinal() * 86400000 + ms_of(dt.time())))
    for text, fmt, t in times:
        for ignore in (False, True):
            if t is None:
                rows.append('  {%s, dtTime, "%s", %s, csInvalidDateTimeValue, %s, 0},' % (
                    c_text(text), fmt, b(ignore), b(ignore)))
            else:
                rows.append('  {%s, dtTime, "%s", %s, csSuccess, true, %d},' % (
                    c_text(text), fmt, b(ignore), ms_of(t)))
    return rows


def b(x):
    return "true" if x else "false"


def timestamp_rows():
    """Time stamps with and without offset.  The offset of a text is the one
    datetime.fromisoformat reads from it."""
    texts = [
        (b"2024-02-29 10:30:15", ""),
        (b"2024-02-29 10:30:15.123456", ""),
        (b"2024-02-29 10:30:15.5", ""),
        (b"2024-02-29", ""),
        (b"2024-02-29 10:30:15 +05:30", ""),
        (b"2024-02-29 10:30:15.25 -03:00", ""),
        (b"2024-02-29 10:30:15-08:00", ""),
        (b"2024-02-29 10:30:15 +14:00", ""),
        (b"2024-02-29 10:30:15 -12:00", ""),
        (b"2024-02-29 10:30:15 +00:00", ""),
        (b"29.02.2024 10:30:15.75", "dd.mm.yyyy hh:nn:ss"),
        (b"29.02.2024 10:30:15 +01:00", "dd.mm.yyyy hh:nn:ss"),
        (b"2024-02-30 10:30:15", ""),
        (b"2024-02-29 10:30:15 +15:00", ""),
        (b"2024-02-29 10:30:15 +05:60", ""),
        (b"2024-02-29 10:30:15 +05", ""),
        (b"garbage", ""),
        (b"", ""),
    ]
    rows = []
    for text, fmt in texts:
        s = text.decode()
        iso = s
        if fmt:
            dpart, rest = s.split(" ", 1)
            dd, mm, yyyy = dpart.split(".")
            iso = "%s-%s-%s %s" % (yyyy, mm, dd, rest)
        zone = re.search(r"(?: |:\d\d)([+-])(\d\d)(?::(\d\d))?$", iso)
        iso = re.sub(r" ([+-]\d\d:\d\d)$", r"\1", iso)
        try:
            if zone and (zone.group(3) is None or int(zone.group(3)) > 59):
                raise ValueError("an offset is hours and minutes, 0-59")
            dt = datetime.datetime.fromisoformat(iso) if iso else None
            if dt is None:
                raise ValueError("empty")
            off = dt.utcoffset()
            if off is not None:
                mins = int(off.total_seconds()) // 60
                if not -12 * 60 <= mins <= 14 * 60:
                    raise ValueError("offset beyond -12:00 .. +14:00")
        except ValueError:
            dt = None
        for ignore in (False, True):
            if dt is None:
                rows.append('  {%s, "%s", %s, csInvalidDateTimeValue, %s, 1899, 12, 30, 0, 0, 0, 0, 0, 0},' % (
                    c_text(text), fmt, b(ignore), b(ignore)))
                continue
            off = dt.utcoffset()
            mins = int(off.total_seconds()) // 60 if off is not None else 0
            zh = -(abs(mins) // 60) if mins < 0 else mins // 60
            zm = abs(mins) % 60
            rows.append('  {%s, "%s", %s, csSuccess, true, %d, %d, %d, %d, %d, %d, %d, %d, %d},' % (
                c_text(text), fmt, b(ignore), dt.year, dt.month, dt.day, dt.hour, dt.minute,
                dt.second, dt.microsecond, zh, zm))
    return rows


# ---- GUIDs ---------------------------------------------------------------------

GUID_RE = re.compile(r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}")


def guid_text_rows():
    u = uuid.UUID("6f9619ff-8b86-d011-b42d-00c04fc964ff")
    texts = [
        ("{" + str(u).upper() + "}").encode(), str(u).encode(), ("  {%s}\t" % u).encode(),
        ("{" + str(u)).encode(), (str(u) + "}").encode(), str(u).upper().replace("-", "").encode(),
        ("{" + str(u)[:-1] + "g}").encode(), b"", b"{", b"{}", b"x", ("{%s}" % u).encode() + b"\0",
        ("(%s)" % u).encode(),
    ]
    rows = []
    for t in texts:
        s = trim(t).decode("latin-1")
        if len(s) > 1:
            if not s.startswith("{"):
                s = "{" + s
            if not s.endswith("}"):
                s = s + "}"
        ok = bool(GUID_RE.fullmatch(s))
        if ok:
            uuid.UUID(s)  # the uuid module reads the same digits
        for ignore in (False, True):
            if ok:
                rows.append('  {%s, %s, csSuccess, true, "%s"},' % (c_text(t), b(ignore), s))
            else:
                rows.append('  {%s, %s, csInvalidGUIDValue, %s, "{00000000-0000-0000-0000-000000000000}"},' % (
                    c_text(t), b(ignore), b(ignore)))
    return rows


def guid_byte_rows():
    """{bytes, GUID text}: uuid's own reading of 16 bytes in their order."""
    rows = []
    for raw in (bytes(range(16)), bytes(16), bytes.fromhex("00112233445566778899AABBCCDDEEFF"),
                uuid.UUID("6f9619ff-8b86-d011-b42d-00c04fc964ff").bytes, bytes([0xFF] * 16)):
        rows.append('  {%s, "{%s}"},' % (c_text(raw), str(uuid.UUID(bytes=raw)).upper()))
    return rows


# ---- text widths and cuts ---------------------------------------------------------

CUT_TEXTS = ["a\u00e9\u20ac\U0001D11Eb", "\U0001D11E\U0001D11E", "\u00e9\u00e9x", "plain"]


def whole_prefix(s, enc, room, unit):
    """The longest prefix of whole characters of s whose encoding fits in
    `room` units of `unit` bytes."""
    best = ""
    for i in range(len(s) + 1):
        if len(codecs.encode(s[:i], enc)) // unit <= room:
            best = s[:i]
    return best


def cut_rows():
    """{source width, destination kind, text, room, ignore} -> {status,
    written text, DestLen}.  Kinds: 8-bit text, UTF-16 text, bytes."""
    rows = []
    for s in CUT_TEXTS:
        for src in ("ansi", "wide"):
            for dst in ("ansi", "wide", "bytes"):
                if dst == "bytes":
                    enc, unit = ("utf-8", 1) if src == "ansi" else ("utf-16-le", 1)
                else:
                    enc, unit = ("utf-8", 1) if dst == "ansi" else ("utf-16-le", 2)
                full = len(codecs.encode(s, enc)) // unit
                for room in range(0, full + 1):
                    for ignore in (False, True):
                        if room >= full:
                            st, out = "csSuccess", s
                        else:
                            st = "csBinaryTruncated" if dst == "bytes" else "csStringTruncated"
                            out = whole_prefix(s, enc, room, unit) if ignore else None
                        if out is None:
                            rows.append('  {%s, %s, %s, %d, %s, %s, false, {"", 0}},' % (
                                "true" if src == "wide" else "false", "k" + dst.capitalize(), c_wide(s),
                                room, b(ignore), st))
                        else:
                            data = codecs.encode(out, enc)
                            rows.append('  {%s, %s, %s, %d, %s, %s, true, %s},' % (
                                "true" if src == "wide" else "false", "k" + dst.capitalize(), c_wide(s),
                                room, b(ignore), st, c_text(data)))
    return rows


def sjis_cut_rows():
    """8-bit text in Shift-JIS (code page 932) cut to `room` bytes: {text,
    room, the whole characters that fit}."""
    rows = []
    for s in ["a\u3042\u3044b", "\u3042x\uff71"]:
        data = codecs.encode(s, "shift_jis")
        for room in range(len(data) + 1):
            rows.append("  {%s, %d, %s}," % (c_text(data), room,
                                            c_text(codecs.encode(whole_prefix(s, "shift_jis", room, 1), "shift_jis"))))
    return rows


# ---- raw images -----------------------------------------------------------------------

def valid_ts(y, mo, d, h, mi, s):
    if (y, mo, d, h, mi, s) == (0,) * 6:
        return True
    if (y, mo, d) != (0, 0, 0):
        try:
            datetime.date(y, mo, d)
        except ValueError:
            return False
    if (h, mi, s) != (0, 0, 0):
        try:
            datetime.time(h, mi, s)
        except ValueError:
            return False
    return True


def raw_rows():
    """{destination, image, ignore} -> {status, written image}: the converter
    reads the image into a destination first filled with 0xAA bytes."""
    zero_dt = struct.pack("<d", float(ZERO_MS))
    zero_ts = struct.pack("<6HI", 1899, 12, 30, 0, 0, 0, 0)
    cases = []
    sizes = {"dtInt8": 1, "dtUInt8": 1, "dtInt16": 2, "dtUInt16": 2, "dtInt32": 4, "dtUInt32": 4,
             "dtInt64": 8, "dtUInt64": 8, "dtSingle": 4, "dtFloat": 8, "dtCurrency": 8,
             "dtExtended": 10, "dtBCD": 8, "dtFMTBCD": 34}
    for dest, n in sizes.items():
        samples = {1: struct.pack("<b", -5), 2: struct.pack("<h", -1234), 4: struct.pack("<i", -123456),
                   8: struct.pack("<q", -1234567890123), 10: ext_image(Fraction(3, 2)),
                   34: bytes([5, 0x02]) + bytes.fromhex("123450") + bytes(29)}
        if dest == "dtSingle":
            samples[4] = struct.pack("<f", 1.5)
        if dest in ("dtFloat", "dtCurrency"):
            samples[8] = struct.pack("<d", -2.75)
        img = samples[n]
        assert len(img) == n
        cases += [(dest, img), (dest, b""), (dest, img[:-1]), (dest, img + b"\x01\x02")]
    cases += [("dtBoolean", b"\x05"), ("dtBoolean", b"\0\0"), ("dtBoolean", b"\0\1"), ("dtBoolean", b""),
              ("dtBoolean", b"\0\0\0")]
    for dn in (1, 693594, datetime.date(2024, 2, 29).toordinal(), 0, -1):
        cases.append(("dtDate", struct.pack("<i", dn)))
    cases += [("dtDate", b"\1\2"), ("dtTime", struct.pack("<i", 37815000)), ("dtTime", struct.pack("<i", -1)),
              ("dtTime", b"")]
    for v in (float(datetime.date(2024, 2, 29).toordinal() * 86400000 + 37815000), -1.0, 0.0, 86399999.0):
        cases.append(("dtDateTime", struct.pack("<d", v)))
    cases.append(("dtDateTime", b"\0\0\0\0"))
    for f in ((2024, 2, 29, 10, 30, 15, 123456), (2021, 2, 29, 0, 0, 0, 0), (2024, 1, 1, 24, 0, 0, 0),
              (0, 0, 0, 10, 11, 12, 0), (0, 0, 0, 0, 0, 0, 0), (2024, 0, 1, 0, 0, 0, 0)):
        cases.append(("dtSQLTimeStamp", struct.pack("<6HI", *f)))
        for zm in (30, 60, -1):
            cases.append(("dtSQLTimeStampOffset", struct.pack("<6HIhh", *f, -5, zm)))
    cases.append(("dtSQLTimeStamp", struct.pack("<6H", 2024, 2, 29, 1, 2, 3)))
    rows = []
    for dest, img in dict.fromkeys(cases):
        for ignore in (False, True):
            st, out = raw_image(dest, img, ignore, zero_dt, zero_ts)
            rows.append("  {%s, %s, %s, %s, %s}," % (dest, c_text(img), b(ignore), st,
                                                      "{nullptr, 0}" if out is None else c_text(out)))
    return rows


def raw_image(dest, img, ignore, zero_dt, zero_ts):
    """(status, destination bytes or None when left unchanged)."""
    n = {"dtBoolean": 2, "dtDate": 4, "dtTime": 4, "dtDateTime": 8, "dtSQLTimeStamp": 16,
         "dtSQLTimeStampOffset": 20}.get(dest) or {"dtInt8": 1, "dtUInt8": 1, "dtInt16": 2, "dtUInt16": 2,
                                                    "dtInt32": 4, "dtUInt32": 4, "dtInt64": 8, "dtUInt64": 8,
                                                    "dtSingle": 4, "dtFloat": 8, "dtCurrency": 8,
                                                    "dtExtended": 10, "dtBCD": 8, "dtFMTBCD": 34}[dest]
    fill = b"\xAA" * n
    status = "csSuccess" if len(img) == n else "csInvalidBinaryValue"
    ok = status == "csSuccess" or ignore
    got = (img[:n] + fill[len(img):]) if ok else None
    if dest == "dtBoolean":
        if not ok:
            return status, None
        word = int.from_bytes((img[:2] + b"\0\0")[:2], "little")
        return status, struct.pack("<h", -1 if word else 0)
    if dest in ("dtDate", "dtTime"):
        # The bytes land first; a negative value then fails the check.
        landed = img[:n] + fill[len(img):]
        if status != "csSuccess" and not ignore:
            return status, None
        v = struct.unpack("<i", landed)[0]
        if v < 0:
            if not ignore:
                return "csInvalidDateTimeValue", landed
            return "csInvalidDateTimeValue", struct.pack("<i", EPOCH_DAY if dest == "dtDate" else 0)
        return status, landed
    if dest == "dtDateTime":
        if status != "csSuccess":
            return status, zero_dt if ignore else None
        ms = int(struct.unpack("<d", img)[0])
        if ms < 0:
            return "csInvalidDateTimeValue", zero_dt if ignore else img
        return status, img
    if dest in ("dtSQLTimeStamp", "dtSQLTimeStampOffset"):
        rec = (img[:n] + bytes(n))[:n]
        y, mo, d, h, mi, s = struct.unpack("<6H", rec[:12])
        check = "csSuccess"
        if not valid_ts(y, mo, d, h, mi, s):
            check = "csInvalidSQLTimeStampValue"
            rec = zero_ts + rec[16:]
        # An offset minute outside 0-59 is reset whatever the rest holds, so
        # that a record written with errors ignored is a valid one.
        if dest == "dtSQLTimeStampOffset":
            zm = struct.unpack("<h", rec[18:20])[0]
            if not 0 <= zm <= 59:
                check = "csInvalidSQLTimeStampValue"
                rec = rec[:18] + b"\0\0"
        final = status if status != "csSuccess" else check
        if final == "csSuccess" or ignore:
            return final, rec
        return final, None
    return status, got


def main():
    parts = ["// Generated by gen_text_convert_vectors.py; do not edit.\n"]

    def table(kind, name, rows):
        parts.append("inline constexpr %s %s[] = {\n%s\n};\n" % (kind, name, "\n".join(rows)))

    table("TextIntRow", "kTextIntRows", int_rows())
    table("TextFloatRow", "kTextFloatRows", float_rows())
    table("TextDecimalRow", "kTextDecimalRows", decimal_rows())
    table("TextBoolRow", "kTextBoolRows", bool_rows())
    table("TextDateRow", "kTextDateRows", date_rows())
    table("TextTimeStampRow", "kTextTimeStampRows", timestamp_rows())
    table("TextGuidRow", "kTextGuidRows", guid_text_rows())
    table("GuidBytesRow", "kGuidBytesRows", guid_byte_rows())
    table("CutRow", "kCutRows", cut_rows())
    table("SjisCutRow", "kSjisCutRows", sjis_cut_rows())
    table("RawImageRow", "kRawImageRows", raw_rows())
    with open(OUT, "w") as f:
        f.write("\n".join(parts))


if __name__ == "__main__":
    main()

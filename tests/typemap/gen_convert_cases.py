#!/usr/bin/python3
"""Writes ConvertCases.inc, the case tables of Converters_test.cpp.

Every expected value comes from Python's own arithmetic: integers, the
decimal module (exact decimal values, quantizing, rounding), fractions
(exact comparisons and the nearest single-precision value), struct (IEEE
single and double images, byte images) and datetime (calendar, day
numbers, time-zone offsets).  Run with Debian's interpreter from the
repository root:
    /usr/bin/python3 tests/typemap/gen_convert_cases.py > tests/typemap/ConvertCases.inc

A row is {from, source, to, destLen, destScale, sourceScale, status,
strictStatus, written, writesAnyway}: the source value as text (see ReadSource in the
test), the destination type and its parameters, the status of the
conversion with errors ignored and without, the destination's value afterwards with errors ignored (as
text, see ShowDest; None: left as it was), and whether it is written even
without ignoring errors although the status is a failure.
"""
import datetime
import decimal
import math
import struct
from decimal import Decimal
from fractions import Fraction

decimal.getcontext().prec = 200

# Type codes and statuses, as the converters number them.
dtString, dtExtString, dtWideString, dtExtWideString = 1, 2, 3, 4
dtInt8, dtInt16, dtInt32, dtInt64, dtUInt8, dtUInt16, dtUInt32, dtUInt64 = 7, 8, 9, 10, 11, 12, 13, 14
dtSingle, dtFloat, dtExtended, dtCurrency, dtBCD, dtFMTBCD = 15, 16, 17, 18, 19, 20
dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset, dtBoolean = 21, 22, 23, 24, 25, 26
dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob, dtMemo, dtWideMemo = 27, 28, 29, 30, 31, 32, 33

NAMES = {v: k for k, v in list(globals().items()) if k.startswith("dt") and isinstance(v, int)}

STATUS = ["csSuccess", "csBinaryTruncated", "csStringTruncated", "csDataTruncated", "csFractionTruncated",
          "csInvalidBinaryValue", "csInvalidBlobValue", "csInvalidDataMapping", "csInvalidValueScale",
          "csValueOverflow", "csValueOutOfRange", "csInvalidBooleanValue", "csInvalidGUIDValue",
          "csInvalidIntervalValue", "csInvalidDateTimeValue", "csInvalidSQLTimeStampValue",
          "csInvalidIntegerValue", "csInvalidNumericValue"]
(SUCCESS, BIN_TRUNC, STR_TRUNC, DATA_TRUNC, FRAC_TRUNC, INV_BIN, INV_BLOB, INV_MAP, INV_SCALE, OVERFLOW,
 OUT_OF_RANGE, INV_BOOL, INV_GUID, INV_INTERVAL, INV_DATETIME, INV_TIMESTAMP, INV_INT, INV_NUM) = range(18)

INT_RANGES = {dtInt8: (-2**7, 2**7 - 1), dtInt16: (-2**15, 2**15 - 1), dtInt32: (-2**31, 2**31 - 1),
              dtInt64: (-2**63, 2**63 - 1), dtUInt8: (0, 2**8 - 1), dtUInt16: (0, 2**16 - 1),
              dtUInt32: (0, 2**32 - 1), dtUInt64: (0, 2**64 - 1)}
INT_FORMATS = {dtInt8: "b", dtInt16: "h", dtInt32: "i", dtInt64: "q", dtUInt8: "B", dtUInt16: "H",
               dtUInt32: "I", dtUInt64: "Q"}
INTEGERS = list(INT_RANGES)
TEXTS = [dtString, dtExtString, dtWideString, dtExtWideString]
BYTE_DESTS = [dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes, dtBlob]
MAX_BCD_WHOLE = 922337203685477
DATE_DELTA = 693594
MS_PER_DAY = 86400000

rows = []
# Text and byte destinations take turns over a family's values, so that
# each family meets each of them without every value meeting every one.
turn = [0]


def next_turn():
    turn[0] += 1
    return turn[0]


def row(frm, source, to, status, written, dest_len=0, dest_scale=0, source_scale=0, writes_anyway=False,
        strict=None):
    """strict: the status without ignoring errors, where it differs."""
    rows.append((frm, source, to, dest_len, dest_scale, source_scale, status, status if strict is None else strict,
                 written, writes_anyway))


def exact(x):
    """A double as text that reads back exactly in every wider type."""
    if math.isnan(x) or math.isinf(x):
        return rep(x)
    if x == int(x) and abs(x) < 2**64:
        return ("-" if math.copysign(1, x) < 0 else "") + str(abs(int(x)))
    return "hex:" + x.hex()


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


# ---- shared destination rules ----

def clamp_int(value, to):
    lo, hi = INT_RANGES[to]
    if lo <= value <= hi:
        return SUCCESS, value
    return OUT_OF_RANGE, lo if value < lo else hi


def f32(x):
    """The single-precision value nearest to the double x, as a double."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def nearest_binary(q, mantissa_bits, min_exponent, max_exponent):
    """The binary floating value nearest to an exact rational (ties to
    even): (sign, Fraction), the Fraction None beyond the range."""
    q = Fraction(q)
    sign = -1 if q < 0 else 1
    q = abs(q)
    if q == 0:
        return sign, Fraction(0)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    e = max(e, min_exponent)
    scale = Fraction(2) ** (e - mantissa_bits + 1)
    m = q / scale
    n = m.numerator // m.denominator
    rest = m - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    value = n * scale
    if value >= Fraction(2) ** (max_exponent + 1):
        return sign, None
    return sign, value


def nearest_f32(q):
    """The single nearest to an exact rational, as a double."""
    sign, value = nearest_binary(q, 24, -126, 127)
    return sign * (math.inf if value is None else float(value))


def nearest_extended(q):
    """The x87 extended value nearest to an exact rational, as its exact
    decimal text."""
    sign, value = nearest_binary(q, 64, -16382, 16383)
    text = format(Decimal(value.numerator) / Decimal(value.denominator), "f")
    return ("-" if sign < 0 else "") + text


def rep(x):
    if isinstance(x, float) and math.isnan(x):
        return "nan"
    if isinstance(x, float) and math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return repr(x)


def dec_text(d):
    """A decimal digit for digit as the packed record holds it."""
    return format(d, "f")


def sig_digits(d):
    """Significant digits and significant fraction digits of a decimal."""
    if d == 0:
        return 0, 0
    t = d.normalize().as_tuple()
    digits = len(t.digits)
    exponent = t.exponent
    frac = -exponent if exponent < 0 else 0
    return digits, frac


def fmtbcd_rule(d, dest_len, dest_scale):
    """The precision and scale rule: (status, written text, status without
    ignoring errors); without ignoring them a scale failure returns at once."""
    status, written = fmtbcd_ignoring(d, dest_len, dest_scale)
    digits, frac = sig_digits(d)
    strict = INV_SCALE if (dest_len > 0 or dest_scale > 0) and 0 <= dest_scale < frac else status
    return status, written, strict


def fmtbcd_ignoring(d, dest_len, dest_scale):
    if not (dest_len > 0 or dest_scale > 0):
        return SUCCESS, dec_text(d)
    digits, frac = sig_digits(d)
    status = SUCCESS
    if 0 <= dest_scale < frac:
        status = INV_SCALE
        d = d.quantize(Decimal(1).scaleb(-dest_scale), rounding=decimal.ROUND_DOWN)
        if d == 0:
            d = Decimal(0).quantize(Decimal(1).scaleb(-dest_scale))
        digits, _ = sig_digits(d)
    if 0 <= dest_len < digits:
        status = OUT_OF_RANGE
        if dest_len == 0:
            return status, "000000.00"
        scale = min(max(dest_scale, 0), 63)
        if scale >= dest_len:
            text = "0." + "9" * scale
        else:
            text = "9" * (dest_len - scale) + ("." + "9" * scale if scale else "")
        return status, ("-" if d < 0 else "") + text
    return status, dec_text(d)


def bcd_scale_rule(m, dest_len, dest_scale):
    """The scale check of a dtBCD destination on a scaled value m."""
    if (dest_len > 0 or dest_scale > 0) and 0 <= dest_scale <= 3:
        divisor = 10 ** (4 - dest_scale)
        rest = m - trunc_div(m, divisor) * divisor
        if rest:
            return INV_SCALE, m - rest
    return SUCCESS, m


def number_text_rule(text, dest_len):
    """CheckNumberText."""
    if dest_len >= len(text):
        return SUCCESS
    p = text.find(".") + 1
    return OVERFLOW if p == 0 or dest_len < p - 1 else FRAC_TRUNC


def text_rows(frm, source, text, number, status=SUCCESS, writes_on_failure=False):
    """A rendered text into the text types with room for all of it and with
    one character less, and into the memo types without a limit and with
    one character less."""
    k = next_turn()
    for to in (TEXTS[k % 4],):
        for dest_len in (len(text), max(len(text) - 1, 0)):
            st = status
            if st == SUCCESS:
                if number:
                    st = number_text_rule(text, dest_len)
                elif len(text) > dest_len:
                    st = OVERFLOW
            row(frm, source, to, st, text[:dest_len], dest_len=dest_len, writes_anyway=writes_on_failure)
    for to in ((dtMemo, dtWideMemo)[k % 2],):
        row(frm, source, to, status, text, dest_len=0, writes_anyway=writes_on_failure)
        if len(text) > 1:
            short = len(text) - 1
            st = status
            if st == SUCCESS:
                st = (number_text_rule(text, short) if number else SUCCESS)
                if st == SUCCESS:
                    st = STR_TRUNC
            row(frm, source, to, st, text[:short], dest_len=short, writes_anyway=writes_on_failure)


def byte_rows(frm, source, image):
    n = len(image)
    for to in (BYTE_DESTS[next_turn() % 5],):
        for dest_len in (n, n - 1):
            st = SUCCESS if dest_len >= n else BIN_TRUNC
            if to == dtBlob and dest_len <= 0:
                st = SUCCESS  # no limit
            written = image if st == SUCCESS else image[:dest_len]
            if to in (dtVarBytes, dtExtVarBytes):
                written = struct.pack("<H", len(written)) + written
            row(frm, source, to, st, written.hex().upper(), dest_len=dest_len)


# ---- integer sources ----

def integer_source_rows():
    values = [0, 1, -1, -42, 127, 128, -129, 255, 258, -200, 300, 32767, 32768, -32769, 65535, 65536, 12345,
              -12345, 2**31 - 1, 2**31, -2**31 - 1, 3000000000, 2**32, 2**24 + 3, 2**53 + 1, 2**53 + 3,
              MAX_BCD_WHOLE, MAX_BCD_WHOLE + 1, -MAX_BCD_WHOLE, -MAX_BCD_WHOLE - 1, 2**63 - 1, -2**63,
              2**63 + 5, 2**64 - 1, 2**63 - 1025]
    for frm in INTEGERS:
        lo, hi = INT_RANGES[frm]
        for v in values:
            if not lo <= v <= hi:
                continue
            s = str(v)
            for to in INTEGERS:
                if to != frm:
                    st, w = clamp_int(v, to)
                    row(frm, s, to, st, str(w))
            row(frm, s, dtSingle, SUCCESS, rep(nearest_f32(v)))
            row(frm, s, dtFloat, SUCCESS, rep(float(v)))
            row(frm, s, dtCurrency, SUCCESS, rep(float(v)))
            row(frm, s, dtExtended, SUCCESS, s)
            if abs(v) > MAX_BCD_WHOLE:
                row(frm, s, dtBCD, OUT_OF_RANGE, str((1 if v > 0 else -1) * MAX_BCD_WHOLE * 10000))
            else:
                row(frm, s, dtBCD, SUCCESS, str(v * 10000), dest_scale=2)
            for dest_len, dest_scale in ((0, 0), (3, 0), (5, 2), (0, 2)):
                st, w, strict = fmtbcd_rule(Decimal(v), dest_len, dest_scale)
                row(frm, s, dtFMTBCD, st, w, dest_len=dest_len, dest_scale=dest_scale, strict=strict)
            row(frm, s, dtBoolean, SUCCESS, "-1" if v else "0")
            text_rows(frm, s, s, number=False)
            byte_rows(frm, s, struct.pack("<" + INT_FORMATS[frm], v))


# ---- floating sources ----

def general_digits(x, single):
    """Digits (no trailing zeros) and exponent of the text form: 15
    significant digits, or the shortest that read back as the same single."""
    if single:
        for p in range(0, 9):
            t = "%.*e" % (p, x)
            if f32(float(t)) == x:
                break
    else:
        t = "%.14e" % x
    mantissa, exponent = t.split("e")
    digits = mantissa.replace(".", "").lstrip("-").rstrip("0") or "0"
    return digits, int(exponent)


def general_text(x, single=False):
    if math.isnan(x):
        return "NAN"
    if math.isinf(x):
        return "INF" if x > 0 else "-INF"
    digits, e = general_digits(abs(x), single)
    sign = "-" if x < 0 and digits != "0" else ""
    if e >= 15 or e < -5:
        mant = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
        return sign + mant + "E" + ("-" if e < 0 else "") + str(abs(e))
    if e >= 0:
        whole = (digits + "0" * (e + 1))[:e + 1]
        frac = digits[e + 1:]
        return sign + whole + ("." + frac if frac else "")
    return sign + "0." + "0" * (-e - 1) + digits


def float_to_whole(x, unsigned):
    """(status, value) of the step into 64 bits."""
    if math.isnan(x):
        return FRAC_TRUNC, (2**63 if unsigned else -2**63)
    lo, hi = (0, 2**64) if unsigned else (-2**63, 2**63)
    if math.isinf(x) or not (lo <= Fraction(x) < hi) or (unsigned and x < 0):
        return OUT_OF_RANGE, 0
    w = math.trunc(x)
    return (FRAC_TRUNC if w != x else SUCCESS), w


def float_to_scaled(x, currency):
    if math.isnan(x):
        return FRAC_TRUNC, 0
    status = SUCCESS
    d = Decimal(x)
    if d > MAX_BCD_WHOLE or d < -MAX_BCD_WHOLE:
        status = OUT_OF_RANGE
        d = Decimal(MAX_BCD_WHOLE if d > 0 else -MAX_BCD_WHOLE)
    whole = int(d)  # toward zero
    t = int(((d - whole) * 100000000).quantize(Decimal(1), rounding=decimal.ROUND_HALF_EVEN))
    beyond = t - trunc_div(t, 10000) * 10000
    lost = abs(beyond) > 900 if currency else beyond != 0
    if lost and status == SUCCESS:
        status = FRAC_TRUNC
    return status, whole * 10000 + trunc_div(t, 10000)


def float_source_rows():
    doubles = [0.0, -0.0, 1.0, -1.0, 3.7, -3.5, 300.0, 300.5, 127.9, -128.9, 70000.0, -5.0, 1e30, 1e19, 1.5e19,
               -1e19, 2.0**63, -2.0**63, 2.0**64, 1.23456, 1.2345, 3.14159, 123456.5, 2.5, 1.000009, 1.00005,
               0.1 + 0.2, 1e18, -1e18, 922337203685477.0, 922337203685478.0, 3.5e38, -3.5e38, 3.4e38, 1e15,
               123456789012345678.0, 1.5e-7, 0.00001, 0.0001234, 1e300, -2.5e-300, 5e-324, math.inf, -math.inf,
               math.nan, 1 / 3, 2 / 3, 0.1, 100.0, 1e-5]
    singles = sorted({f32(x) for x in [0.0, 1.0, -1.0, 3.7, 0.1, 300.5, 70000.0, -5.0, 2.0**63, 1e10, 3.3e38,
                                       -3.3e38, 1e-20, 16777217.0, 1.5, 123.456]})
    for frm, values in ((dtFloat, doubles), (dtCurrency, doubles), (dtExtended, doubles[::3]), (dtSingle, singles)):
        single = frm == dtSingle
        for x in values:
            s = rep(x)
            if frm == dtCurrency:
                # dtCurrency shares every routine of dtFloat but this one.
                st, m = float_to_scaled(x, True)
                row(frm, s, dtBCD, st, str(m))
                continue
            for to in INTEGERS:
                st, w = float_to_whole(x, to == dtUInt64)
                if to not in (dtInt64, dtUInt64):
                    st2, w = clamp_int(w, to)
                    st = st if st != SUCCESS else st2
                row(frm, s, to, st, str(w))
            if frm != dtSingle:
                if not math.isnan(x) and abs(x) > 3.4e38:
                    row(frm, s, dtSingle, OUT_OF_RANGE, rep(f32(3.4e38 if x > 0 else -3.4e38)))
                else:
                    row(frm, s, dtSingle, SUCCESS, rep(nearest_f32(x) if x == x and x != 0 else x))
            for to in (dtFloat, dtCurrency, dtExtended):
                if to != frm:
                    row(frm, s, to, SUCCESS, exact(x) if to == dtExtended else s)
            for dest_len, dest_scale in ((0, 0), (10, 2)):
                st, m = float_to_scaled(x, frm == dtCurrency)
                st2, m = bcd_scale_rule(m, dest_len, dest_scale)
                row(frm, s, dtBCD, st if st != SUCCESS else st2, str(m), dest_len=dest_len, dest_scale=dest_scale)
            packed = None
            if not (math.isnan(x) or math.isinf(x)):
                digits, e = general_digits(abs(x), single)
                point = e + 1
                held = max(point, len(digits)) if point > 0 else len(digits) - point
                scale = max(held - max(point, 0), 0)
                if held <= 64 and scale <= 63:
                    d = Decimal(("-" if x < 0 else "") + digits[0] + "." + digits[1:] + "e" + str(e))
                    packed = abs(d) if d == 0 else d
            for dest_len, dest_scale in ((0, 0), (4, 2)):
                if packed is None:
                    row(frm, s, dtFMTBCD, OUT_OF_RANGE, "000000.00", dest_len=dest_len, dest_scale=dest_scale)
                else:
                    st, w, strict = fmtbcd_rule(packed, dest_len, dest_scale)
                    row(frm, s, dtFMTBCD, st, w, dest_len=dest_len, dest_scale=dest_scale, strict=strict)
            row(frm, s, dtBoolean, SUCCESS, "0" if x == 0 else "-1")
            text_rows(frm, s, general_text(x, single), number=True)
            if frm == dtSingle:
                image = struct.pack("<f", x)
            elif frm == dtExtended:
                image = None  # the 10-byte image has its own test
            else:
                image = struct.pack("<d", x)
            if image is not None:
                byte_rows(frm, s, image)


# ---- decimal sources ----

def bcd_text(v):
    d = (Decimal(v).scaleb(-4)).normalize()
    t = format(d, "f")
    return "0" if d == 0 else t


def bcd_source_rows():
    values = [0, 50000, 12345, -1, -2500, 123450000, 12345678, -12345678, 10500, -5000, 5000, -1300000, -12345,
              1234567, 2**63 - 1, -2**63, 1234, 1230000, 2550000, 655350000, -1280000, 42949672950000]
    for v in values:
        s = str(v)
        q = trunc_div(v, 10000)
        lost = q * 10000 != v
        for to in INTEGERS:
            st, w = clamp_int(q, to)
            row(dtBCD, s, to, FRAC_TRUNC if lost else st, str(w))
        dbl = float(v) / 10000.0
        row(dtBCD, s, dtSingle, SUCCESS, rep(f32(dbl)))
        for to in (dtFloat, dtCurrency, dtExtended):
            row(dtBCD, s, to, SUCCESS, exact(dbl) if to == dtExtended else rep(dbl))
        for dest_len, dest_scale in ((0, 0), (0, 1), (10, 3), (5, 0)):
            st, w = bcd_scale_rule(v, dest_len, dest_scale)
            row(dtBCD, s, dtBCD, st, str(w), dest_len=dest_len, dest_scale=dest_scale)
        packed = Decimal(v).scaleb(-4)
        for dest_len, dest_scale in ((0, 0), (5, 2), (3, 0)):
            st, w, strict = fmtbcd_rule(packed, dest_len, dest_scale)
            row(dtBCD, s, dtFMTBCD, st, w, dest_len=dest_len, dest_scale=dest_scale, strict=strict)
        row(dtBCD, s, dtBoolean, FRAC_TRUNC if lost else SUCCESS, "-1" if q else "0")
        text_rows(dtBCD, s, bcd_text(v), number=True)
        byte_rows(dtBCD, s, struct.pack("<q", v))


def fmtbcd_source_rows():
    texts = ["0", "5", "-5", "5.0", "1.250", "1.5000000", "1.23456", "-1.23456", "123.456", "123.45", "-123.45",
             "100", "0.0005", "0.1234", "1e20", "-1e20", "0.5", "-0.5", "300.7", "-129", "65535.99", "4294967296",
             "9223372036854775807", "-9223372036854775808", "9223372036854775808", "18446744073709551615",
             "18446744073709551616", "922337203685477.5807", "922337203685477.5808", "-922337203685477.5808",
             "3.4e38", "1e39", "-1e-60", "0.00", "12345678901234567890.123456789",
             "1234567890123456789012345678901234567890123456789012345678901234"]
    for s in texts:
        d = Decimal(s)
        whole = int(d)
        lost = whole != d
        for to in INTEGERS:
            lo, hi = INT_RANGES[to]
            if to == dtUInt64:
                st, w = (SUCCESS, whole) if 0 <= whole <= hi else (OUT_OF_RANGE, 0 if whole < 0 else hi)
            else:
                w64 = min(max(whole, -2**63), 2**63 - 1)
                st, w = clamp_int(w64, to)
                if w64 != whole:
                    st = OUT_OF_RANGE
            row(dtFMTBCD, s, to, FRAC_TRUNC if lost else st, str(w))
        row(dtFMTBCD, s, dtSingle, SUCCESS, rep(nearest_f32(Fraction(d))))
        for to in (dtFloat, dtCurrency):
            row(dtFMTBCD, s, to, SUCCESS, rep(float(d)))
        row(dtFMTBCD, s, dtExtended, SUCCESS, nearest_extended(Fraction(d)))
        for dest_len, dest_scale in ((0, 0), (0, 2), (10, 1)):
            sig = sig_digits(d)[1]
            m = int(d * 10000)
            status = FRAC_TRUNC if sig > 4 else SUCCESS
            writes = False
            if not -2**63 <= m <= 2**63 - 1:
                if status == SUCCESS:
                    writes = True
                status = OUT_OF_RANGE
                m = -2**63 if d < 0 else 2**63 - 1
            st2, m = bcd_scale_rule(m, dest_len, dest_scale)
            if writes and st2 != SUCCESS:
                writes = False
            # Without ignoring errors a lost fraction returns at once.
            strict = FRAC_TRUNC if sig > 4 else None
            row(dtFMTBCD, s, dtBCD, status if status != SUCCESS else st2, str(m), dest_len=dest_len,
                dest_scale=dest_scale, writes_anyway=writes, strict=strict)
        for dest_len, dest_scale in ((0, 0), (5, 2), (4, 2), (1, 0), (0, 2)):
            st, w, strict = fmtbcd_rule(d, dest_len, dest_scale)
            row(dtFMTBCD, s, dtFMTBCD, st, w, dest_len=dest_len, dest_scale=dest_scale, strict=strict)
        row(dtFMTBCD, s, dtBoolean, FRAC_TRUNC if lost else SUCCESS, "-1" if whole else "0")
        text_rows(dtFMTBCD, s, dec_text(d) if not (d == 0 and d.is_signed()) else dec_text(abs(d)), number=True)


# ---- boolean source ----

def boolean_source_rows():
    for v in (-1, 0, 5):
        s = str(v)
        x = 1 if v else 0
        for to in INTEGERS:
            row(dtBoolean, s, to, SUCCESS, str(x))
        for to in (dtSingle, dtFloat, dtCurrency, dtExtended):
            row(dtBoolean, s, to, SUCCESS, rep(float(x)))
        row(dtBoolean, s, dtBCD, SUCCESS, str(x * 10000), dest_scale=2)
        for dest_len, dest_scale in ((0, 0), (0, 2), (1, 0)):
            st, w, strict = fmtbcd_rule(Decimal(x), dest_len, dest_scale)
            row(dtBoolean, s, dtFMTBCD, st, w, dest_len=dest_len, dest_scale=dest_scale, strict=strict)
        text_rows(dtBoolean, s, "True" if v else "False", number=False)
        byte_rows(dtBoolean, s, struct.pack("<h", x))


# ---- dates, times and time stamps ----

EPOCH = datetime.datetime(1899, 12, 30)


def stamp_text(t):
    """A record as ReadSource takes it: y-m-d-h-n-s-f[+h:m]."""
    return "-".join(str(v) for v in t[:7]) + ("" if len(t) == 7 else "%+d:%d" % (t[7], t[8]))


def fields(dt, micro=None):
    return (dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second,
            dt.microsecond if micro is None else micro)


def day_time(dt):
    """Day number and milliseconds of the day of a datetime (whole ms)."""
    ms = (dt - datetime.datetime.combine(dt.date(), datetime.time())) // datetime.timedelta(milliseconds=1)
    return dt.toordinal(), ms


def default_text(dt, with_time):
    t = "%04d-%02d-%02d" % (dt.year, dt.month, dt.day)
    if with_time:
        t += " %02d:%02d:%02d" % (dt.hour, dt.minute, dt.second)
    return t


def valid_stamp(t):
    y, mo, d, h, mi, s, f = t[:7]
    if f > 999999:
        return False
    if (y, mo, d) != (0, 0, 0):
        if not (1 <= y <= 9999 and 1 <= mo <= 12 and d >= 1):
            return False
        try:
            datetime.date(y, mo, d)
        except ValueError:
            return False
    if (h, mi, s) != (0, 0, 0) and (h > 23 or mi > 59 or s > 59):
        return False
    return True


ZERO_STAMP = (1899, 12, 30, 0, 0, 0, 0)


def date_source_rows():
    for day in (1, 738886, 693594, 3652059, 0, -5):
        s = str(day)
        if day > 0:
            dt = datetime.datetime.fromordinal(day)
            row(dtDate, s, dtDateTime, SUCCESS, rep(float(day * MS_PER_DAY)))
            row(dtDate, s, dtSQLTimeStamp, SUCCESS, stamp_text(fields(dt)))
            row(dtDate, s, dtSQLTimeStampOffset, SUCCESS, stamp_text(fields(dt) + (0, 0)))
            text_rows(dtDate, s, default_text(dt, False), number=False)
        else:
            row(dtDate, s, dtDateTime, INV_DATETIME, rep(float(DATE_DELTA * MS_PER_DAY)))
            row(dtDate, s, dtSQLTimeStamp, INV_DATETIME, stamp_text(ZERO_STAMP))
            text_rows(dtDate, s, "", number=False, status=INV_DATETIME, writes_on_failure=True)
        byte_rows(dtDate, s, struct.pack("<i", day))
    for ms in (0, 3723004, 86399999, 90000000, -1):
        s = str(ms)
        if ms >= 0:
            dt = EPOCH + datetime.timedelta(milliseconds=ms)
            row(dtTime, s, dtDateTime, SUCCESS, rep(float(DATE_DELTA * MS_PER_DAY + ms)))
            row(dtTime, s, dtSQLTimeStamp, SUCCESS, stamp_text(fields(dt)))
            row(dtTime, s, dtSQLTimeStampOffset, SUCCESS, stamp_text(fields(dt) + (0, 0)))
            text_rows(dtTime, s, "%02d:%02d:%02d" % (dt.hour, dt.minute, dt.second), number=False)
        else:
            row(dtTime, s, dtDateTime, INV_DATETIME, rep(float(DATE_DELTA * MS_PER_DAY)))
            row(dtTime, s, dtSQLTimeStamp, INV_DATETIME, stamp_text(ZERO_STAMP))
            text_rows(dtTime, s, "", number=False, status=INV_DATETIME, writes_on_failure=True)
        byte_rows(dtTime, s, struct.pack("<i", ms))
    for value in (738886 * MS_PER_DAY, 738886 * MS_PER_DAY + 43200000, 738886 * MS_PER_DAY + 1234.75,
                  DATE_DELTA * MS_PER_DAY + 43200000.0, -172800000.0, -1000.0, 1.0 * MS_PER_DAY + 5,
                  3652059 * MS_PER_DAY + MS_PER_DAY - 1):
        s = rep(float(value))
        whole = math.trunc(value)
        day, time = trunc_div(whole, MS_PER_DAY), whole - trunc_div(whole, MS_PER_DAY) * MS_PER_DAY
        status = SUCCESS
        if day < 0:
            day, status = DATE_DELTA, INV_DATETIME
        if time < 0:
            time, status = 0, INV_DATETIME
        row(dtDateTime, s, dtDate, status if status else (DATA_TRUNC if time else SUCCESS), str(day))
        row(dtDateTime, s, dtTime, status if status else (DATA_TRUNC if day not in (0, DATE_DELTA) else SUCCESS),
            str(time))
        if day > 0:
            dt = datetime.datetime.fromordinal(day) + datetime.timedelta(milliseconds=time)
            row(dtDateTime, s, dtSQLTimeStamp, status, stamp_text(fields(dt)))
            if status == SUCCESS:
                text_rows(dtDateTime, s, default_text(dt, time != 0), number=False)
            else:
                text_rows(dtDateTime, s, "", number=False, status=status, writes_on_failure=True)
        byte_rows(dtDateTime, s, struct.pack("<d", value))


def stamp_rows():
    stamps = [(2024, 1, 2, 3, 4, 5, 123456), (2024, 1, 1, 0, 0, 0, 0), (2024, 1, 1, 12, 0, 0, 0),
              (1899, 12, 30, 10, 0, 0, 0), (1899, 12, 30, 10, 0, 0, 1500), (2024, 1, 1, 0, 0, 0, 7),
              (2023, 2, 30, 0, 0, 0, 0), (2024, 1, 1, 24, 0, 0, 0), (2024, 1, 1, 0, 0, 0, 1000000),
              (0, 0, 0, 0, 0, 0, 0), (1, 1, 1, 0, 0, 0, 0), (9999, 12, 31, 23, 59, 59, 999999),
              (2020, 2, 29, 23, 59, 59, 999000)]
    for t in stamps:
        s = stamp_text(t)
        if valid_stamp(t):
            dt = EPOCH if t == (0,) * 7 else datetime.datetime(*t)
            day, ms = day_time(dt)
            sub = t[6] % 1000
            row(dtSQLTimeStamp, s, dtDate, DATA_TRUNC if ms or sub else SUCCESS, str(day))
            tst = DATA_TRUNC if day not in (0, DATE_DELTA) else (FRAC_TRUNC if sub else SUCCESS)
            row(dtSQLTimeStamp, s, dtTime, tst, str(ms))
            row(dtSQLTimeStamp, s, dtDateTime, FRAC_TRUNC if sub else SUCCESS, rep(float(day * MS_PER_DAY + ms)))
            row(dtSQLTimeStamp, s, dtSQLTimeStampOffset, SUCCESS, stamp_text(t + (0, 0)))
        else:
            row(dtSQLTimeStamp, s, dtDate, INV_TIMESTAMP, str(DATE_DELTA))
            row(dtSQLTimeStamp, s, dtTime, INV_TIMESTAMP, "0")
            row(dtSQLTimeStamp, s, dtDateTime, INV_TIMESTAMP, rep(float(DATE_DELTA * MS_PER_DAY)))
            row(dtSQLTimeStamp, s, dtSQLTimeStampOffset, INV_TIMESTAMP, stamp_text(ZERO_STAMP + (0, 0)))
        if valid_stamp(t) and t[0] != 0:
            dt = datetime.datetime(*t[:6])
            for scale in (0, 3, 6):
                # The time is always shown: at midnight it is appended.
                text = default_text(dt, True)
                if scale:
                    text += "." + ("%06d" % t[6])[:scale]
                for to in (dtString, dtWideString):
                    row(dtSQLTimeStamp, s, to, SUCCESS, text, dest_len=len(text), source_scale=scale)
                    row(dtSQLTimeStamp, s, to, OVERFLOW, text[:len(text) - 1], dest_len=len(text) - 1,
                        source_scale=scale)
        byte_rows(dtSQLTimeStamp, s, struct.pack("<6HI", *t))
    offsets = [(2024, 1, 2, 3, 4, 5, 0, -5, 30), (2024, 1, 2, 3, 4, 5, 0, 0, 0), (2024, 1, 2, 3, 4, 5, 0, 10, 0),
               (2024, 1, 2, 12, 0, 0, 250, 2, 0), (2024, 1, 1, 0, 30, 0, 0, 1, 0), (2024, 1, 2, 3, 4, 5, 0, 1, 75),
               (2023, 2, 30, 0, 0, 0, 0, 0, 0), (2024, 3, 1, 0, 0, 0, 0, -12, 0)]
    for t in offsets:
        s = stamp_text(t)
        fields7 = t[:7]
        minute_ok = 0 <= t[8] <= 59
        valid = valid_stamp(fields7)
        repaired = fields7 if valid else ZERO_STAMP
        zone_minute = t[8] if minute_ok else 0
        offset = t[7] * 60 + (zone_minute if t[7] >= 0 else -zone_minute)
        local = datetime.datetime(*repaired[:6]) - datetime.timedelta(minutes=offset)
        status = SUCCESS if valid and minute_ok else INV_TIMESTAMP
        row(dtSQLTimeStampOffset, s, dtSQLTimeStamp, status, stamp_text(fields(local, repaired[6])))
        if status == SUCCESS:
            day, ms = day_time(local + datetime.timedelta(microseconds=repaired[6] // 1000 * 1000))
            sub = repaired[6] % 1000
            row(dtSQLTimeStampOffset, s, dtDate, DATA_TRUNC if ms or sub else SUCCESS, str(day))
            row(dtSQLTimeStampOffset, s, dtTime,
                DATA_TRUNC if day not in (0, DATE_DELTA) else (FRAC_TRUNC if sub else SUCCESS), str(ms))
            row(dtSQLTimeStampOffset, s, dtDateTime, FRAC_TRUNC if sub else SUCCESS, rep(float(day * MS_PER_DAY + ms)))
            dt = datetime.datetime(*t[:6])
            text = default_text(dt, True) + " %s%02d:%s" % ("+" if t[7] >= 0 else "-", abs(t[7]),
                                                           ("%d" % t[8]).zfill(2))
            row(dtSQLTimeStampOffset, s, dtString, SUCCESS, text, dest_len=len(text))
        else:
            row(dtSQLTimeStampOffset, s, dtDate, INV_TIMESTAMP, str(DATE_DELTA))
        byte_rows(dtSQLTimeStampOffset, s, struct.pack("<6HIhh", *t))


integer_source_rows()
float_source_rows()
bcd_source_rows()
fmtbcd_source_rows()
boolean_source_rows()
date_source_rows()
stamp_rows()


def c_text(t):
    if t is None:
        return "nullptr"
    return '"' + t.replace("\\", "\\\\").replace('"', '\\"') + '"'


print("// Generated by gen_convert_cases.py from Python's decimal, fractions, struct and")
print("// datetime; do not edit.  {from, source, to, destLen, destScale, sourceScale,")
print("// status with errors ignored, status without, written with errors ignored,")
print("// written without them as well}.")
print("inline constexpr TCaseRow kCaseRows[] = {")
for frm, source, to, dest_len, dest_scale, source_scale, status, strict, written, anyway in rows:
    print("    {%s, %s, %s, %d, %d, %d, %s, %s, %s, %s}," % (NAMES[frm], c_text(source), NAMES[to], dest_len,
                                                          dest_scale, source_scale, STATUS[status], STATUS[strict],
                                                          c_text(written), "true" if anyway else "false"))
print("};")

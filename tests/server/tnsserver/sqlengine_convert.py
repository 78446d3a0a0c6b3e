"""Conversions of the SQL engine: one value to a target type (CAST, a
column's store, implicit conversion), and the TO_CHAR / TO_DATE /
TO_NUMBER format models the tests use."""

import calendar
import datetime
import decimal
import re

from . import dbcharset
from .sqlengine_values import (
    D, WIDE_CONTEXT as WIDE, BinaryFloat, IntervalYM, Rowid, T_CHAR, T_CLOB, T_DATE, T_LONG, T_NUMBER,
    T_TS, T_TSLTZ, T_TSTZ, T_VARCHAR, OraError, err, format_offset, interval_of_nanos, make_datetime, nanos_of, parse_zone, round_float32)

MONTHS = ["JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY", "AUGUST", "SEPTEMBER",
          "OCTOBER", "NOVEMBER", "DECEMBER"]
DAYS = ["MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY"]

DATE_ELEMENTS = sorted(
    ["SYYYY", "YYYY", "RRRR", "YYY", "YY", "Y", "RR", "MONTH", "MON", "MM", "DDD", "DD", "DY",
     "DAY", "D", "HH24", "HH12", "HH", "MI", "SSSSS", "SS", "AM", "PM", "A.M.", "P.M.", "TZH",
     "TZM", "TZR", "TZD", "X", "J", "Q", "FM", "FX"] + ["FF%d" % i for i in range(1, 10)] + ["FF"],
    key=len, reverse=True)


def date_format_elements(fmt):
    """The format model as a list of (element, original text)."""
    out = []
    i = 0
    while i < len(fmt):
        ch = fmt[i]
        if ch == '"':
            end = fmt.find('"', i + 1)
            if end < 0:
                raise err(1821, "date format not recognized")
            out.append(("LITERAL", fmt[i + 1:end]))
            i = end + 1
            continue
        if ch in " -/,.;:":
            out.append(("PUNCT", ch))
            i += 1
            continue
        upper = fmt[i:].upper()
        for element in DATE_ELEMENTS:
            if upper.startswith(element):
                out.append((element, fmt[i:i + len(element)]))
                i += len(element)
                break
        else:
            raise err(1821, "date format not recognized")
    return out


def cased(word, pattern):
    if pattern[:2].isupper() or (len(pattern) == 1 and pattern.isupper()):
        return word.upper()
    if pattern[:1].isupper():
        return word.capitalize()
    return word.lower()


def to_char_date(dt, fmt):
    nanos = nanos_of(dt)
    out = []
    fill = True
    for element, text in date_format_elements(fmt):
        if element == "FM":
            fill = not fill
            continue
        if element in ("LITERAL", "PUNCT"):
            out.append(text)
            continue
        if element == "FX":
            continue

        def num(value, width):
            out.append(("%0*d" % (width, value)) if fill else str(value))

        if element in ("YYYY", "RRRR", "SYYYY"):
            num(dt.year, 4)
        elif element == "YYY":
            num(dt.year % 1000, 3)
        elif element in ("YY", "RR"):
            num(dt.year % 100, 2)
        elif element == "Y":
            num(dt.year % 10, 1)
        elif element == "MM":
            num(dt.month, 2)
        elif element == "MONTH":
            name = MONTHS[dt.month - 1]
            out.append(cased(name.ljust(9) if fill else name, text))
        elif element == "MON":
            out.append(cased(MONTHS[dt.month - 1][:3], text))
        elif element == "DD":
            num(dt.day, 2)
        elif element == "DDD":
            num(dt.timetuple().tm_yday, 3)
        elif element == "D":
            num((dt.weekday() + 1) % 7 + 1, 1)
        elif element == "DAY":
            name = DAYS[dt.weekday()]
            out.append(cased(name.ljust(9) if fill else name, text))
        elif element == "DY":
            out.append(cased(DAYS[dt.weekday()][:3], text))
        elif element == "HH24":
            num(dt.hour, 2)
        elif element in ("HH", "HH12"):
            num((dt.hour + 11) % 12 + 1, 2)
        elif element == "MI":
            num(dt.minute, 2)
        elif element == "SS":
            num(dt.second, 2)
        elif element == "SSSSS":
            num(dt.hour * 3600 + dt.minute * 60 + dt.second, 5)
        elif element.startswith("FF"):
            digits = int(element[2:]) if len(element) > 2 else 9
            out.append(("%09d" % nanos)[:digits])
        elif element in ("AM", "PM", "A.M.", "P.M."):
            word = ("PM" if dt.hour >= 12 else "AM") if "." not in element else \
                ("P.M." if dt.hour >= 12 else "A.M.")
            out.append(cased(word, text))
        elif element == "X":
            out.append(".")
        elif element == "J":
            num(dt.toordinal() + 1721424, 7)
        elif element == "Q":
            num((dt.month - 1) // 3 + 1, 1)
        elif element in ("TZH", "TZM", "TZR", "TZD"):
            offset = format_offset(dt.utcoffset() or datetime.timedelta(0))
            if element == "TZH":
                out.append(offset[:3])
            elif element == "TZM":
                out.append(offset[4:])
            else:
                zone = getattr(dt.tzinfo, "key", None)
                out.append(zone if zone and element == "TZR" else offset)
    return "".join(out)


def two_digit_year(yy, rr, today):
    if not rr:
        return today.year - today.year % 100 + yy
    century = today.year - today.year % 100
    if today.year % 100 < 50:
        return century + yy if yy < 50 else century - 100 + yy
    return century + 100 + yy if yy < 50 else century + yy


def parse_date(text, fmt, today=None):
    """text read with the format model fmt: (datetime, nanos, tzinfo|None)."""
    today = today or datetime.date.today()
    fields = {}
    pos = 0
    source = text.strip()

    def skip_space():
        nonlocal pos
        while pos < len(source) and source[pos] == " ":
            pos += 1

    def digits(maximum, signed=False):
        nonlocal pos
        skip_space()
        start = pos
        if signed and pos < len(source) and source[pos] in "+-":
            pos += 1
        while pos < len(source) and source[pos].isdigit() and pos - start < maximum + (1 if signed else 0):
            pos += 1
        if pos == start or not source[start:pos].lstrip("+-"):
            raise err(1858, "a non-numeric character was found where a numeric was expected")
        return int(source[start:pos])

    def word(choices):
        nonlocal pos
        skip_space()
        upper = source[pos:].upper()
        for index, choice in enumerate(choices):
            if upper.startswith(choice):
                pos += len(choice)
                return index
        return None

    for element, lit in date_format_elements(fmt):
        if element in ("FM", "FX"):
            continue
        if element in ("PUNCT", "LITERAL", "X"):
            want = lit if element != "X" else "."
            skip_space()
            if source[pos:pos + len(want)].upper() == want.upper():
                pos += len(want)
            elif element != "LITERAL" and pos < len(source) and not source[pos].isalnum():
                pos += 1
            elif want.strip() and pos < len(source):
                raise err(1861, "literal does not match format string")
            continue
        if pos >= len(source):
            break
        if element in ("YYYY", "RRRR", "SYYYY"):
            start = pos
            value = digits(4, element == "SYYYY")
            if element == "RRRR" and pos - start <= 2:
                value = two_digit_year(value, True, today)
            fields["year"] = value
        elif element in ("YY", "RR"):
            fields["year"] = two_digit_year(digits(2), element == "RR", today)
        elif element == "YYY":
            fields["year"] = today.year - today.year % 1000 + digits(3)
        elif element == "MM":
            fields["month"] = digits(2)
        elif element in ("MON", "MONTH"):
            index = word([m for m in MONTHS] + [m[:3] for m in MONTHS])
            if index is None:
                raise err(1843, "not a valid month")
            fields["month"] = index % 12 + 1
        elif element == "DD":
            fields["day"] = digits(2)
        elif element in ("DY", "DAY"):
            if word(DAYS + [d[:3] for d in DAYS]) is None:
                raise err(1846, "not a valid day of the week")
        elif element == "HH24":
            fields["hour"] = digits(2)
            if fields["hour"] > 23:
                raise err(1850, "hour must be between 0 and 23")
        elif element in ("HH", "HH12"):
            fields["hour12"] = digits(2)
            if not 1 <= fields["hour12"] <= 12:
                raise err(1849, "hour must be between 1 and 12")
        elif element == "MI":
            fields["minute"] = digits(2)
            if fields["minute"] > 59:
                raise err(1851, "minutes must be between 0 and 59")
        elif element == "SS":
            fields["second"] = digits(2)
            if fields["second"] > 59:
                raise err(1852, "seconds must be between 0 and 59")
        elif element == "SSSSS":
            seconds = digits(5)
            fields["hour"], rest = divmod(seconds, 3600)
            fields["minute"], fields["second"] = divmod(rest, 60)
        elif element.startswith("FF"):
            skip_space()
            start = pos
            while pos < len(source) and source[pos].isdigit():
                pos += 1
            frac = source[start:pos]
            if len(frac) > 9:
                raise err(1880, "the fractional seconds must be between 0 and 999999999")
            fields["nanos"] = int((frac or "0").ljust(9, "0"))
        elif element in ("AM", "PM", "A.M.", "P.M."):
            index = word(["AM", "PM", "A.M.", "P.M."])
            if index is None:
                raise err(1855, "AM/A.M. or PM/P.M. required")
            fields["pm"] = index % 2 == 1
        elif element == "J":
            fields["julian"] = digits(7)
        elif element in ("TZH", "TZR", "TZD"):
            skip_space()
            rest = source[pos:]
            m = re.match(r"[+-]?\d{1,2}(:\d{2})?", rest) if element == "TZH" else \
                re.match(r"[+-]\d{1,2}:\d{2}|[A-Za-z_/]+", rest)
            if not m:
                raise err(1857, "not a valid time zone")
            pos += m.end()
            zone_text = m.group(0)
            if element == "TZH":
                sign = "-" if zone_text.startswith("-") else "+"
                hours = zone_text.lstrip("+-").split(":")[0]
                fields["tzh"] = (sign, int(hours))
                if ":" in zone_text:
                    fields["tzm"] = int(zone_text.split(":")[1])
            else:
                fields["tz"] = parse_zone(zone_text)
        elif element == "TZM":
            skip_space()
            if source[pos:pos + 1] == ":":
                pos += 1
            fields["tzm"] = digits(2)
    skip_space()
    if pos < len(source):
        raise err(1830, "date format picture ends before converting entire input string")
    year = fields.get("year", today.year)
    if not 1 <= year <= 9999:
        raise err(1841, "(full) year must be between -4713 and +9999, and not be 0")
    month = fields.get("month", today.month)
    if not 1 <= month <= 12:
        raise err(1843, "not a valid month")
    day = fields.get("day", 1)
    if not 1 <= day <= calendar.monthrange(year, month)[1]:
        raise err(1847, "day of month must be between 1 and last day of month")
    hour = fields.get("hour", 0)
    if "hour12" in fields:
        hour = fields["hour12"] % 12 + (12 if fields.get("pm") else 0)
    dt = datetime.datetime(year, month, day, hour, fields.get("minute", 0), fields.get("second", 0))
    if "julian" in fields:
        dt = datetime.datetime.fromordinal(fields["julian"] - 1721424).replace(
            hour=dt.hour, minute=dt.minute, second=dt.second)
    zone = fields.get("tz")
    if "tzh" in fields:
        sign, hours = fields["tzh"]
        delta = datetime.timedelta(hours=hours, minutes=fields.get("tzm", 0))
        zone = datetime.timezone(-delta if sign == "-" else delta)
    return dt, fields.get("nanos", 0), zone


# ------------------------------------------------------------------- numbers

def numeric_characters(ctx):
    """(decimal character, group separator) of the session's
    NLS_NUMERIC_CHARACTERS; '.' and ',' where there is no session."""
    nls = getattr(ctx, "nls", None)
    chars = nls.get("NLS_NUMERIC_CHARACTERS") if nls else None
    return (chars[0], chars[1]) if chars and len(chars) == 2 else (".", ",")


def check_numeric_characters(text):
    """ALTER SESSION's check of NLS_NUMERIC_CHARACTERS: two different
    single-byte characters, neither a digit, '+', '-', '<' nor '>'."""
    if len(text) != 2 or text[0] == text[1] or any(
            len(c.encode("utf-8")) != 1 or c.isdigit() or c in "+-<>" for c in text):
        raise err(12705, "Cannot access NLS data files or invalid environment specified")


def with_decimal(text, ctx):
    """A number's text written with '.' as the session writes it."""
    decimal_char = numeric_characters(ctx)[0]
    return text if decimal_char == "." else text.replace(".", decimal_char)


def to_char_number(value, fmt=None, ctx=None):
    if value is None:
        return None
    if isinstance(value, float):
        if value != value:
            return "Nan"
        if value in (float("inf"), float("-inf")):
            return "Inf" if value > 0 else "-Inf"
        value = D(repr(value))
    value = D(value)
    if fmt is None:
        return with_decimal(canonical_number_text(value), ctx)
    return format_number(value, fmt, ctx)


def canonical_number_text(value):
    """TO_CHAR without a format: the shortest fixed notation, scientific
    once that passes 64 characters (written with '.')."""
    if value == 0:
        return "0"
    value = value.normalize(WIDE)
    text = format(value, "f")
    if len(text.lstrip("-").lstrip("0")) > 64:
        sign, digits, exponent = value.as_tuple()
        mantissa = "".join(map(str, digits)).rstrip("0") or "0"
        power = len(digits) + exponent - 1
        body = mantissa[0] + ("." + mantissa[1:] if len(mantissa) > 1 else "")
        return ("-" if sign else "") + "%sE%s%02d" % (body, "+" if power >= 0 else "-", abs(power))
    if text.startswith("0."):
        text = text[1:]
    elif text.startswith("-0."):
        text = "-" + text[2:]
    return text


def format_number(value, fmt, ctx=None):
    """TO_CHAR with a number format: '.' and ',' stand for themselves, D
    and G for the session's decimal character and group separator."""
    decimal_char, group_char = numeric_characters(ctx)
    upper = fmt.upper()
    fill = True
    if upper.startswith("FM"):
        fill = False
        upper = upper[2:]
    sign_mode = None
    if upper.startswith("S"):
        sign_mode, upper = "S<", upper[1:]
    elif upper.endswith("S"):
        sign_mode, upper = "S>", upper[:-1]
    elif upper.endswith("MI"):
        sign_mode, upper = "MI", upper[:-2]
    dollar = "$" in upper
    upper = upper.replace("$", "")
    if not re.fullmatch(r"[90,G]*([.D][90]*)?", upper):
        raise err(1481, "invalid number format model")
    point = max(upper.find("."), upper.find("D"))
    int_part = upper if point < 0 else upper[:point]
    frac_part = "" if point < 0 else upper[point + 1:]
    scale = len(frac_part)
    rounded = value.quantize(D(1).scaleb(-scale), rounding=decimal.ROUND_HALF_UP)
    negative = rounded < 0
    digits_int, _, digits_frac = format(abs(rounded), "f").partition(".")
    int_slots = int_part.count("9") + int_part.count("0")
    if digits_int == "0":
        digits_int = ""
    if len(digits_int) > int_slots:
        return "#" * (len(fmt) + 1)
    first_zero = int_part.find("0")
    out = []
    remaining = list(digits_int.rjust(int_slots, " "))
    slot = 0
    printed = False
    for index, ch in enumerate(int_part):
        if ch in "90":
            digit = remaining[slot]
            slot += 1
            if digit == " " and (ch == "0" or (0 <= first_zero <= index)):
                digit = "0"
            if digit == " " and slot == int_slots and not frac_part:
                digit = "0"
            printed = printed or digit != " "
            out.append(digit)
        else:
            out.append((group_char if ch == "G" else ",") if printed else " ")
    text = "".join(out)
    if point >= 0:
        text += (decimal_char if upper[point] == "D" else ".") + digits_frac.ljust(scale, "0")[:scale]
    body = text.lstrip(" ")
    pad = len(text) - len(body)
    if dollar:
        body = "$" + body
    if sign_mode == "S<":
        body = ("-" if negative else "+") + body
    elif sign_mode == "S>":
        body = body + ("-" if negative else "+")
    elif sign_mode == "MI":
        body = body + ("-" if negative else " ")
    else:
        body = ("-" if negative else " ") + body
    if not fill:
        return body.strip()
    return " " * pad + body


def parse_number(text, ctx=None):
    """Text read as a number without a format (TM): the session's decimal
    character and no group separator; '.' is no number's part where the
    decimal character is another."""
    if isinstance(text, (int, D)):
        return text
    cleaned = str(text).strip()
    decimal_char = numeric_characters(ctx)[0]
    if decimal_char != ".":
        if "." in cleaned:
            raise err(1722, "invalid number")
        cleaned = cleaned.replace(decimal_char, ".")
    try:
        value = D(cleaned)
    except decimal.InvalidOperation:
        raise err(1722, "invalid number")
    if not value.is_finite() or not cleaned or "_" in cleaned:
        raise err(1722, "invalid number")
    return value


def to_number(text, fmt=None, ctx=None):
    if text is None:
        return None
    if fmt is not None and isinstance(text, str):
        # The format's own marks: ',' and G (the session's group separator)
        # between digits, '.' or D (the session's decimal character).
        decimal_char, group_char = numeric_characters(ctx)
        upper = fmt.upper()
        groups = ({","} if "," in upper else set()) | ({group_char} if "G" in upper else set())
        point = decimal_char if "D" in upper else "."
        text = "".join(c for c in text if c not in groups and c not in "$ ")
        if text.endswith("-"):
            text = "-" + text[:-1]
        text = text.replace(point, ".") if point != "." else text
        value = parse_number(text)
    else:
        value = parse_number(text, ctx)
    return normalize_number(value)


def normalize_number(value):
    """value as a NUMBER holds it: a mantissa of at most 20 base-100 digits,
    the pairs aligned on the decimal point (so 38 to 40 decimal digits),
    rounded half away from zero."""
    if isinstance(value, int):
        value = D(value)
    if value.is_zero():
        return 0
    leading_pair = value.adjusted() // 2
    quantum = D(1).scaleb(2 * leading_pair - 38)
    if value.as_tuple().exponent < quantum.as_tuple().exponent:
        value = value.quantize(quantum, rounding=decimal.ROUND_HALF_UP, context=WIDE)
    if value.copy_abs() >= D("1e126"):
        raise err(1426, "numeric overflow")
    if value.adjusted() < -130:
        return 0
    if value == value.to_integral_value():
        return int(value)
    return value


# --------------------------------------------------------------- conversion

def to_text(value, src, ctx):
    """Implicit conversion of a value of type src to text."""
    cls = src.cls
    if value is None:
        return None
    if cls == "S" or cls == "W":
        return value
    if cls == "N":
        return to_char_number(value, ctx=ctx)
    if cls in "FB":
        return with_decimal(float_text(value), ctx)
    if cls == "R":
        return value.hex().upper()
    if cls == "D":
        fmt = ctx.nls["NLS_DATE_FORMAT"] if src.code == T_DATE else ctx.nls["NLS_TIMESTAMP_FORMAT"]
        if src.code == T_TSLTZ:
            value = session_clock(value, ctx)
        return to_char_date(value, fmt)
    if cls == "Z":
        return to_char_date(value, ctx.nls["NLS_TIMESTAMP_TZ_FORMAT"])
    if cls == "Y":
        total = value.total_months()
        return "%s%02d-%02d" % ("-" if total < 0 else "+", abs(total) // 12, abs(total) % 12)
    if cls == "I":
        sign = "-" if value < datetime.timedelta(0) else "+"
        value = abs(value)
        return "%s%02d %02d:%02d:%02d.%06d" % (sign, value.days, value.seconds // 3600,
                                               value.seconds // 60 % 60, value.seconds % 60,
                                               value.microseconds)
    return str(value)


def float_text(value):
    if value != value:
        return "Nan"
    if value in (float("inf"), float("-inf")):
        return "Inf" if value > 0 else "-Inf"
    text = repr(float(value)).upper()
    if text.endswith(".0"):
        text = text[:-2]
    return text


def session_zone(ctx):
    return parse_zone(ctx.time_zone)


def session_clock(value, ctx, zoned=False):
    """A WITH LOCAL TIME ZONE value (held as naive UTC) on the clock of the
    session's time zone, as the server shows such a value (zoned: with that
    zone's offset); a value already aware is left as it is."""
    if value.tzinfo is not None:
        return value
    nanos = nanos_of(value)
    moment = value.replace(tzinfo=datetime.timezone.utc).astimezone(session_zone(ctx))
    offset = datetime.timezone(moment.utcoffset()) if zoned else None
    return make_datetime(moment.replace(tzinfo=offset), nanos)


# PL/SQL's binary integers (PLS_INTEGER, BINARY_INTEGER, SIMPLE_INTEGER) are
# NUMBER values of 32 bits, told apart by their `semantics`: "I", and "S"
# for SIMPLE_INTEGER, which is NOT NULL.
PLSQL_INTEGER_KINDS = ("I", "S")
PLSQL_INTEGER_LOW, PLSQL_INTEGER_HIGH = -2 ** 31, 2 ** 31 - 1


def plsql_value(value, src, target, ctx):
    """value (of type src) as a PL/SQL variable or parameter declared
    target holds it: converted where converts() says; a number fitted to a
    NUMBER(p, s) (ORA-06502 beyond its precision, as PL/SQL reports it),
    a binary integer rounded to a whole number (ORA-01426 outside 32 bits),
    NULL refused by SIMPLE_INTEGER (ORA-06502)."""
    if target is None:
        return value
    if value is None:
        if target.code == T_NUMBER and target.semantics == "S":
            raise err(6502, "PL/SQL: numeric or value error")
        return value
    try:
        if src is not None and converts(src, target):
            value = convert(value, src, target, ctx)
        if target.code != T_NUMBER or not isinstance(value, (int, D)):
            return value
        if target.semantics in PLSQL_INTEGER_KINDS:
            whole = int(D(value).to_integral_value(rounding=decimal.ROUND_HALF_UP))
            if not PLSQL_INTEGER_LOW <= whole <= PLSQL_INTEGER_HIGH:
                raise err(1426, "numeric overflow")
            return whole
        return fit_number(value, target, None, getattr(ctx, "unrounded_numbers", False))
    except OraError as failure:
        if failure.code != 1438:
            raise
        raise err(6502, "PL/SQL: numeric or value error: number precision too large") from None


def converts(src, target):
    """Whether a value of type src assigned to a PL/SQL place of type target
    is converted: across type classes, and between WITH LOCAL TIME ZONE
    (held in UTC) and the other date-time types (read on the session's
    clock), which share a class."""
    return src.cls != target.cls or (src.code == T_TSLTZ) != (target.code == T_TSLTZ)


def convert(value, src, target, ctx, label=None):
    """value (a Python value of type src) as type target."""
    if value is None:
        return None
    cls = src.cls
    tcls = target.cls
    if tcls == "N":
        if cls in "NFB":
            if isinstance(value, float):
                if value != value or value in (float("inf"), float("-inf")):
                    raise err(1426, "numeric overflow")
                value = D(repr(value))
        elif cls == "S":
            value = parse_number(value, ctx)
        else:
            raise inconsistent("NUMBER", cls)
        return fit_number(value, target, label, getattr(ctx, "unrounded_numbers", False))
    if tcls in "FB":
        if cls in "NFB":
            number = float(value)
        elif cls == "S":
            text = value.strip().upper()
            special = {"NAN": float("nan"), "INF": float("inf"), "-INF": float("-inf")}
            if text in special:
                number = special[text]
            else:
                number = float(parse_number(value, ctx))
        else:
            raise inconsistent("BINARY_DOUBLE", cls)
        return BinaryFloat(round_float32(number)) if tcls == "F" else number
    if tcls == "S":
        text = to_text(value, src, ctx)
        if text == "":
            return None
        charset = database_set(target, ctx)
        if charset is not None:
            text = dbcharset.stored_text(text, charset)
        if target.code == T_CHAR:
            text = pad_char(text, target, charset)
        if not getattr(ctx, "loose_lengths", False):
            check_length(text, target, label, charset)
        return text
    if tcls == "W":
        return Rowid(to_text(value, src, ctx))
    if tcls == "R":
        if cls == "R":
            data = bytes(value)
        elif cls == "S":
            try:
                data = bytes.fromhex(value if len(value) % 2 == 0 else "0" + value)
            except ValueError:
                raise err(1465, "invalid hex number")
        else:
            raise inconsistent("BINARY", cls)
        if not data:
            return None
        if target.size and len(data) > target.size and not getattr(ctx, "loose_lengths", False):
            raise too_large(label, len(data), target.size)
        return data
    if tcls in "DZ":
        if cls == "S":
            fmt = {T_DATE: "NLS_DATE_FORMAT", T_TSTZ: "NLS_TIMESTAMP_TZ_FORMAT"}.get(
                target.code, "NLS_TIMESTAMP_FORMAT")
            dt, nanos, zone = parse_date(value, ctx.nls[fmt])
            value = make_datetime(dt.replace(tzinfo=zone), nanos)
            cls = "Z" if zone else "D"
        elif cls not in "DZ":
            raise inconsistent("DATE", cls)
        elif src.code == T_TSLTZ:
            value = session_clock(value, ctx, zoned=True)
        return fit_datetime(value, target, ctx)
    if tcls == "Y":
        if cls == "Y":
            return value
        if cls == "S":
            return parse_interval_ym(value)
        raise inconsistent("INTERVAL YEAR TO MONTH", cls)
    if tcls == "I":
        if cls == "I":
            return round_interval(value, target.fs_precision)
        if cls == "S":
            return parse_interval_ds(value)
        raise inconsistent("INTERVAL DAY TO SECOND", cls)
    raise inconsistent("TYPE", cls)


def inconsistent(expected, cls):
    got = {"N": "NUMBER", "F": "BINARY_FLOAT", "B": "BINARY_DOUBLE", "S": "CHAR", "R": "BINARY",
           "D": "DATE", "Z": "TIMESTAMP WITH TIME ZONE", "Y": "INTERVAL YEAR TO MONTH",
           "I": "INTERVAL DAY TO SECOND", "W": "ROWID"}[cls]
    return err(932, "inconsistent datatypes: expected %s got %s" % (expected, got))


def too_large(label, actual, maximum):
    if label is None:
        return err(25137, "Data value out of range")
    return err(12899, "value too large for column %s (actual: %d, maximum: %d)" % (label, actual, maximum))


# Text types a column of the database character set holds (BFILE text is a
# locator's, not a value's).
DATABASE_SET_TYPES = (T_VARCHAR, T_CHAR, T_LONG, T_CLOB)


def database_set(target, ctx):
    """The database character set's id when target's values are kept in
    it (not the national set), else None."""
    if target.code not in DATABASE_SET_TYPES or target.form == 2:
        return None
    return getattr(ctx, "db_charset", dbcharset.AL32UTF8)


def pad_char(text, target, charset=None):
    """CHAR's blanks up to its width, counted as check_length counts it:
    characters for CHAR(n CHAR) and NCHAR, bytes of the database character
    set for CHAR(n BYTE)."""
    actual, maximum = text_length(text, target, charset)
    return text + " " * (maximum - actual)


def text_length(text, target, charset=None):
    """(length, declared maximum) of text in its type's terms: UTF-16 units
    for national text, characters of the database character set for CHAR
    semantics, else its bytes; maximum 0 for no limit."""
    if target.form == 2:
        return dbcharset.utf16_units(text), target.char_size
    if target.semantics == "C":
        return dbcharset.char_length(text, charset or dbcharset.AL32UTF8), target.char_size
    return dbcharset.byte_length(text, charset or dbcharset.AL32UTF8), target.size


def check_length(text, target, label, charset=None):
    actual, maximum = text_length(text, target, charset)
    if maximum and actual > maximum:
        raise too_large(label, actual, maximum)


def fit_number(value, target, label, unrounded=False):
    """value as a NUMBER(p, s) column stores it: rounded to the scale (kept
    whole when `unrounded`, as a server that does not round would keep it),
    ORA-01438 when its whole part needs more than p - s digits."""
    value = D(value) if not isinstance(value, D) else value
    if target.code == T_NUMBER and target.scale != -127:
        if not unrounded:
            value = value.quantize(D(1).scaleb(-target.scale), rounding=decimal.ROUND_HALF_UP,
                                   context=decimal.Context(prec=80))
        precision = target.precision or 38
        if value != 0 and value.adjusted() + 1 > precision - target.scale:
            raise err(1438, "value larger than specified precision allowed for this column")
    elif target.code == T_NUMBER and target.precision and target.scale == -127:
        # FLOAT(b): b binary digits hold about b * 0.30103 decimal ones.
        digits = max(1, int(target.precision * 0.30103 + 1))
        value = decimal.Context(prec=digits, rounding=decimal.ROUND_HALF_UP).plus(value)
    return normalize_number(value)


def fit_datetime(value, target, ctx):
    nanos = nanos_of(value)
    if target.code == T_TSTZ:
        if value.tzinfo is None:
            value = value.replace(tzinfo=session_zone(ctx))
    elif target.code == T_TSLTZ:
        if value.tzinfo is None:
            value = value.replace(tzinfo=session_zone(ctx))
        value = value.astimezone(datetime.timezone.utc).replace(tzinfo=None)
    else:
        value = value.replace(tzinfo=None)
    if target.code == T_DATE:
        return make_datetime(value, 0)
    fs = target.fs_precision if target.code in (T_TS, T_TSTZ, T_TSLTZ) else 9
    unit = 10 ** (9 - fs)
    rounded = (nanos + unit // 2) // unit * unit if unit > 1 else nanos
    if rounded >= 1000000000:
        value = value + datetime.timedelta(seconds=1)
        rounded = 0
    return make_datetime(value, rounded)


def round_interval(value, fs):
    micros = (value.days * 86400 + value.seconds) * 1000000 + value.microseconds
    if fs < 6:
        unit = 10 ** (6 - fs)
        micros = (abs(micros) + unit // 2) // unit * unit * (-1 if micros < 0 else 1)
    return datetime.timedelta(microseconds=micros)


YM_RE = re.compile(r"^\s*([+-])?\s*(\d+)(?:-(\d+))?\s*$")
DS_RE = re.compile(r"^\s*([+-])?\s*(?:(\d+)\s+)?(\d+)(?::(\d+)(?::(\d+)(?:\.(\d{1,9}))?)?)?\s*$")


def parse_interval_ym(text, unit=None):
    m = YM_RE.match(text)
    if not m:
        raise err(1867, "the interval is invalid")
    first, second = int(m.group(2)), m.group(3)
    if second is not None:
        total = first * 12 + int(second)
        if int(second) > 11:
            raise err(1843, "not a valid month")
    else:
        total = first if unit == "MONTH" else first * 12
    return IntervalYM.from_months(-total if m.group(1) == "-" else total)


def parse_interval_ds(text, leading="DAY", trailing="SECOND"):
    """'D HH:MI:SS.FF' and its shorter forms as a timedelta (microseconds)."""
    body = text.strip()
    sign = -1 if body.startswith("-") else 1
    body = body.lstrip("+-").strip()
    units = ["DAY", "HOUR", "MINUTE", "SECOND"]
    lead = units.index(leading)
    trail = units.index(trailing or leading)
    parts = re.split(r"[ :]", body)
    if len(parts) != trail - lead + 1 or not all(parts):
        raise err(1867, "the interval is invalid")
    total = decimal.Decimal(0)
    scale = [86400, 3600, 60, 1]
    for index, part in enumerate(parts):
        unit = lead + index
        try:
            value = decimal.Decimal(part)
        except decimal.InvalidOperation:
            raise err(1867, "the interval is invalid")
        if unit != 3 and value != value.to_integral_value():
            raise err(1867, "the interval is invalid")
        if index > 0 and ((unit == 1 and value > 23) or (unit in (2, 3) and value >= 60)):
            raise err(1850 if unit == 1 else 1851 if unit == 2 else 1852,
                      {1: "hour must be between 0 and 23", 2: "minutes must be between 0 and 59",
                       3: "seconds must be between 0 and 59"}[unit])
        total += value * scale[unit]
    micros = int((total * 1000000).to_integral_value(decimal.ROUND_HALF_UP))
    return interval_of_nanos(sign * micros * 1000)

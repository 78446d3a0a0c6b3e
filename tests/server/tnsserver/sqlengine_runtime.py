"""The SQL engine's functions as SQLite runs them: the body of ora() (see
sqlengine_compile) and one handler per Oracle function, each taking the
session, the decoded arguments with their types and the result type."""

import calendar
import datetime
import decimal
import functools

from . import dbcharset
from . import sqlengine_convert as cv
from .sqlengine_values import (
    NUMBER, T_DATE, T_TSLTZ, T_TSTZ, D, IntervalYM, OraType, Rowid, decode, encode, err, make_datetime,
    nanos_of, parse_zone, zone_offset_text, zone_text)


ROWID_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
# The parts of every ROWID other than the row: relative file 7 and a block
# count from 128 (so rowid text stays well inside the 18 characters); a
# session's scenario word `rowidblock-N` moves the count to N.
ROWID_FILE = 7
ROWID_BLOCK_BASE = 128


def rowid_text(object_number, rowid, block_base=ROWID_BLOCK_BASE):
    def b64(value, width):
        chars = []
        for _ in range(width):
            chars.append(ROWID_ALPHABET[value & 63])
            value >>= 6
        return "".join(reversed(chars))
    block, row = divmod(rowid, 64 ** 3)
    return Rowid(b64(object_number, 6) + b64(ROWID_FILE, 3) + b64(block_base + block, 6)
                 + b64(row, 3))



@functools.lru_cache(maxsize=512)
def type_from_spec(spec):
    return OraType.from_spec(spec)



def kx_twice(value):
    return None if value is None else value * 2


# Functions an expression may call besides the built-in ones (the tests'
# stand-ins for stored functions): name -> (result type, function of the
# argument values).
STORED_FUNCTIONS = {
    "KX_TWICE": (NUMBER, kx_twice),
}

def number_of(value, typ, ctx=None):
    """A value as a NUMBER's Decimal; text read in ctx's session (its
    decimal character)."""
    if value is None:
        return None
    if typ.cls == "S":
        return cv.parse_number(value, ctx)
    if isinstance(value, float):
        return D(repr(value))
    if isinstance(value, (int, D)):
        return D(value)
    raise cv.inconsistent("NUMBER", typ.cls)


# Results are rounded to what a NUMBER holds afterwards (normalize_number);
# ten guard digits keep that second rounding honest.
MATH = decimal.Context(prec=50, rounding=decimal.ROUND_HALF_UP, Emax=999, Emin=-999)


def rt_conv(ctx, args, rtype):
    (value, typ), *rest = args
    label = rest[0][0] if rest else None
    return cv.convert(value, typ, rtype, ctx, label)


def rt_neg(ctx, args, rtype):
    value, typ = args[0]
    if value is None:
        return None
    if typ.cls == "Y":
        return IntervalYM.from_months(-value.total_months())
    if typ.cls in "FB":
        return -value
    if typ.cls == "I":
        return -value
    return cv.normalize_number(number_of(value, typ, ctx).copy_negate())


def add_months(dt, months, clamp=True):
    """ADD_MONTHS (clamp: the last day of a month stays the last day, and a
    day past the new month's end becomes its last day) or datetime plus an
    INTERVAL YEAR TO MONTH (no clamping: ORA-01839 instead)."""
    total = dt.year * 12 + dt.month - 1 + months
    year, month = divmod(total, 12)
    if not 1 <= year <= 9999:
        raise err(1841, "(full) year must be between -4713 and +9999, and not be 0")
    last = calendar.monthrange(year, month + 1)[1]
    day = dt.day
    if clamp and day == calendar.monthrange(dt.year, dt.month)[1]:
        day = last
    if day > last:
        if not clamp:
            raise err(1839, "date not valid for month specified")
        day = last
    return make_datetime(dt.replace(year=year, month=month + 1, day=day), nanos_of(dt))


def rt_arith(op):
    def run(ctx, args, rtype):
        (a, ta), (b, tb) = args
        if a is None or b is None:
            return None
        ca, cb = ta.cls, tb.cls
        try:
            if ca in "DZ" or cb in "DZ":
                return date_arith(op, a, ta, b, tb, rtype)
            if ca in "IY" or cb in "IY":
                return interval_arith(op, a, ta, b, tb)
            if rtype.cls in "FB":
                x, y = float(a), float(b)
                if op == "/":
                    if y == 0:
                        return float("nan") if x == 0 or x != x else \
                            (float("inf") if (x > 0) == (str(y)[0] != "-") else float("-inf"))
                    return x / y
                return {"+": x + y, "-": x - y, "*": x * y}[op]
            x, y = number_of(a, ta, ctx), number_of(b, tb, ctx)
            if op == "/" and y == 0:
                raise err(1476, "divisor is equal to zero")
            result = {"+": MATH.add, "-": MATH.subtract, "*": MATH.multiply, "/": MATH.divide}[op](x, y)
            return cv.normalize_number(result)
        except OverflowError:
            raise err(1426, "numeric overflow")
    return run


def date_arith(op, a, ta, b, tb, rtype):
    if ta.cls in "DZ" and tb.cls in "DZ":
        if ta.cls == "Z" or tb.cls == "Z":
            a = a if ta.cls == "Z" else a.replace(tzinfo=datetime.timezone.utc)
            b = b if tb.cls == "Z" else b.replace(tzinfo=datetime.timezone.utc)
        delta = a - b
        if rtype.cls == "N":
            seconds = D(delta.days * 86400 + delta.seconds)
            return cv.normalize_number(MATH.divide(seconds, D(86400)))
        return delta
    if ta.cls in "DZ":
        dt, other, tother = a, b, tb
    else:
        dt, other, tother = b, a, ta
    sign = 1 if op == "+" else -1
    if tother.cls == "Y":
        return add_months(dt, sign * other.total_months(), clamp=False)
    try:
        if tother.cls == "I":
            nanos = nanos_of(dt) % 1000
            return make_datetime(dt + sign * other, (dt + sign * other).microsecond * 1000 + nanos)
        days = number_of(other, tother) if tother.cls not in "FB" else D(repr(other))
        seconds = int(MATH.multiply(days, D(86400)).to_integral_value(decimal.ROUND_HALF_UP))
        return dt.replace(tzinfo=None, microsecond=0) + sign * datetime.timedelta(seconds=seconds)
    except OverflowError:
        raise err(1841, "(full) year must be between -4713 and +9999, and not be 0")


def interval_arith(op, a, ta, b, tb):
    if ta.cls in "IY" and tb.cls in "IY":
        if ta.cls == "Y":
            total = a.total_months() + (b.total_months() if op == "+" else -b.total_months())
            return IntervalYM.from_months(total)
        return a + b if op == "+" else a - b
    interval, number = (a, number_of(b, tb)) if ta.cls in "IY" else (b, number_of(a, ta))
    if op == "/" and ta.cls not in "IY":
        raise cv.inconsistent("NUMBER", "I")
    if op == "/" and number == 0:
        raise err(1476, "divisor is equal to zero")
    if isinstance(interval, IntervalYM):
        months = D(interval.total_months())
        result = months * number if op == "*" else months / number
        return IntervalYM.from_months(int(result.to_integral_value(decimal.ROUND_DOWN)))
    micros = D((interval.days * 86400 + interval.seconds) * 1000000 + interval.microseconds)
    result = micros * number if op == "*" else micros / number
    return datetime.timedelta(microseconds=int(result.to_integral_value(decimal.ROUND_HALF_UP)))


def text_arg(ctx, pair):
    value, typ = pair
    return cv.to_text(value, typ, ctx)


def rt_concat(ctx, args, rtype):
    text = "".join(text_arg(ctx, pair) or "" for pair in args)
    return text or None


def rt_to_char(ctx, args, rtype):
    (value, typ), *rest = args
    if value is None:
        return None
    fmt = text_arg(ctx, rest[0]) if rest else None
    if rest and fmt is None:
        return None
    if typ.cls in "NFB":
        if fmt is None:
            return cv.with_decimal(cv.float_text(value), ctx) if typ.cls in "FB" \
                else cv.to_char_number(value, ctx=ctx)
        return cv.to_char_number(value, fmt, ctx)
    if typ.cls in "DZ":
        if fmt is None:
            return cv.to_text(value, typ, ctx)
        if typ.code == T_TSLTZ:
            value = cv.session_clock(value, ctx)
        return cv.to_char_date(value, fmt)
    return cv.to_text(value, typ, ctx)


def rt_to_date(ctx, args, rtype):
    text = text_arg(ctx, args[0])
    if text is None:
        return None
    if len(args) > 1:
        fmt = text_arg(ctx, args[1])
    else:
        fmt = ctx.nls[{T_DATE: "NLS_DATE_FORMAT", T_TSTZ: "NLS_TIMESTAMP_TZ_FORMAT"}.get(
            rtype.code, "NLS_TIMESTAMP_FORMAT")]
    dt, nanos, zone = cv.parse_date(text, fmt)
    value = make_datetime(dt.replace(tzinfo=zone), nanos)
    return cv.fit_datetime(value, rtype, ctx)


def rt_to_number(ctx, args, rtype):
    value, typ = args[0]
    if value is None:
        return None
    if typ.cls in "NFB":
        return cv.normalize_number(number_of(value, typ, ctx))
    fmt = text_arg(ctx, args[1]) if len(args) > 1 else None
    return cv.to_number(text_arg(ctx, args[0]), fmt, ctx)


def rt_length(ctx, args, rtype):
    if args[0][1].cls == "R":
        return len(args[0][0]) if args[0][0] is not None else None
    text = text_arg(ctx, args[0])
    return None if text is None else len(text)


def rt_lengthb(ctx, args, rtype):
    text = text_arg(ctx, args[0])
    if text is None:
        return None
    if args[0][1].form == 2:
        return len(text.encode("utf-8"))
    # Text of the database character set: its bytes in that set.
    return dbcharset.byte_length(text, getattr(ctx, "db_charset", dbcharset.AL32UTF8))


def rt_pad(left):
    def run(ctx, args, rtype):
        text = text_arg(ctx, args[0])
        count = number_of(*args[1], ctx)
        pad = text_arg(ctx, args[2]) if len(args) > 2 else " "
        if text is None or count is None or pad is None:
            return None
        count = int(count)
        if count <= 0:
            return None
        # SQL strings end at the maximum string size (in characters here).
        count = min(count, ctx.max_string)
        if len(text) >= count:
            return text[:count]
        fill = (pad * (count // len(pad) + 1))[:count - len(text)]
        return fill + text if left else text + fill
    return run


def rt_substr(ctx, args, rtype):
    text = text_arg(ctx, args[0])
    start = number_of(*args[1], ctx)
    length = number_of(*args[2], ctx) if len(args) > 2 else None
    if text is None or start is None or (len(args) > 2 and length is None):
        return None
    start = int(start)
    if start == 0:
        start = 1
    if start < 0:
        start = len(text) + start + 1
        if start < 1:
            return None
    piece = text[start - 1:]
    if length is not None:
        if length < 1:
            return None
        piece = piece[:int(length)]
    return piece or None


def rt_text(fn):
    def run(ctx, args, rtype):
        texts = [text_arg(ctx, pair) for pair in args]
        if texts[0] is None:
            return None
        return fn(*texts) or None
    return run


def rt_instr(ctx, args, rtype):
    text, sub = text_arg(ctx, args[0]), text_arg(ctx, args[1])
    if text is None or sub is None:
        return None
    start = int(number_of(*args[2], ctx)) if len(args) > 2 else 1
    occurrence = int(number_of(*args[3], ctx)) if len(args) > 3 else 1
    index = start - 2
    for _ in range(occurrence):
        index = text.find(sub, index + 1)
        if index < 0:
            return 0
    return index + 1


def rt_math(fn):
    def run(ctx, args, rtype):
        values = [pair[0] for pair in args]
        if any(v is None for v in values):
            return None
        if rtype.cls in "FB":
            return float(fn(*[D(repr(float(v))) for v in values]))
        return cv.normalize_number(fn(*[number_of(*pair, ctx) for pair in args]))
    return run


def dec_round(value, places=0, truncate=False):
    places = int(places)
    mode = decimal.ROUND_DOWN if truncate else decimal.ROUND_HALF_UP
    return value.quantize(D(1).scaleb(-places), rounding=mode, context=decimal.Context(prec=80))


def dec_mod(a, b):
    if b == 0:
        return a
    return a - b * (a / b).to_integral_value(decimal.ROUND_DOWN)


def dec_power(a, b):
    if b == b.to_integral_value():
        return MATH.power(a, int(b))
    return MATH.power(a, b)


def rt_round_date(truncate):
    def run(ctx, args, rtype):
        value = args[0][0]
        if value is None:
            return None
        unit = (text_arg(ctx, args[1]) or "DD").upper() if len(args) > 1 else "DD"
        day = datetime.datetime(value.year, value.month, value.day)
        if unit in ("DD", "DDD", "J"):
            if not truncate and value - day >= datetime.timedelta(hours=12):
                day += datetime.timedelta(days=1)
            return day
        if unit in ("MM", "MON", "MONTH"):
            return datetime.datetime(value.year, value.month, 1)
        if unit in ("YYYY", "YEAR", "YY", "Y"):
            return datetime.datetime(value.year, 1, 1)
        if unit in ("HH", "HH24"):
            return value.replace(minute=0, second=0, microsecond=0, tzinfo=None)
        if unit == "MI":
            return value.replace(second=0, microsecond=0, tzinfo=None)
        raise err(1899, "bad precision specifier")
    return run


def rt_now(ctx, args, rtype):
    kind = args[0][0]
    now_utc = ctx.statement_time
    if kind in ("SYSDATE", "SYSTIMESTAMP"):
        zone = parse_zone(ctx.db_time_zone)
    else:
        zone = parse_zone(ctx.time_zone)
    local = now_utc.astimezone(zone)
    # SYSTIMESTAMP carries the database zone's offset; CURRENT_TIMESTAMP the
    # session's zone, a region when that is one.
    if kind == "SYSTIMESTAMP" or not getattr(zone, "key", None):
        local = local.replace(tzinfo=datetime.timezone(local.utcoffset()))
    if kind in ("SYSDATE", "CURRENT_DATE"):
        return local.replace(tzinfo=None, microsecond=0)
    if kind == "LOCALTIMESTAMP":
        return local.replace(tzinfo=None)
    return local


def rt_unistr(ctx, args, rtype):
    text = text_arg(ctx, args[0])
    if text is None:
        return None
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\":
            if text[i + 1:i + 2] == "\\":
                out.append("\\")
                i += 2
                continue
            code = text[i + 1:i + 5]
            if len(code) != 4 or any(c not in "0123456789abcdefABCDEF" for c in code):
                raise err(43859, "CONVERT: Invalid hexadecimal digit")
            out.append(chr(int(code, 16)))
            i += 5
            continue
        out.append(ch)
        i += 1
    joined = "".join(out)
    # Surrogate pairs written as two escapes become one character.
    return joined.encode("utf-16", "surrogatepass").decode("utf-16")


def rt_numtods(ctx, args, rtype):
    number = number_of(*args[0], ctx)
    unit = text_arg(ctx, args[1])
    if number is None or unit is None:
        return None
    scale = {"DAY": 86400, "HOUR": 3600, "MINUTE": 60, "SECOND": 1}.get(unit.strip().upper())
    if scale is None:
        raise err(1760, "illegal argument for function")
    micros = MATH.multiply(number, D(scale * 1000000)).to_integral_value(decimal.ROUND_HALF_UP)
    return datetime.timedelta(microseconds=int(micros))


def rt_numtoym(ctx, args, rtype):
    number = number_of(*args[0], ctx)
    unit = text_arg(ctx, args[1])
    if number is None or unit is None:
        return None
    scale = {"YEAR": 12, "MONTH": 1}.get(unit.strip().upper())
    if scale is None:
        raise err(1760, "illegal argument for function")
    return IntervalYM.from_months(int((number * scale).to_integral_value(decimal.ROUND_HALF_UP)))


def rt_tz_offset(ctx, args, rtype):
    text = text_arg(ctx, args[0])
    if text is None:
        return None
    word = text.strip().upper()
    if word == "DBTIMEZONE":
        text = ctx.db_time_zone
    elif word == "SESSIONTIMEZONE":
        text = ctx.time_zone
    return zone_offset_text(text)


def rt_extract(ctx, args, rtype):
    field = args[0][0].upper()
    value, typ = args[1]
    if value is None:
        return None
    if typ.cls == "Y":
        return {"YEAR": value.years, "MONTH": value.months}[field]
    if typ.cls == "I":
        total = abs(value)
        sign = -1 if value < datetime.timedelta(0) else 1
        parts = {"DAY": total.days, "HOUR": total.seconds // 3600, "MINUTE": total.seconds // 60 % 60,
                 "SECOND": D(total.seconds % 60) + D(total.microseconds) / 1000000}
        return cv.normalize_number(sign * D(parts[field]))
    if field == "SECOND":
        return cv.normalize_number(D(value.second) + D(nanos_of(value)) / 1000000000)
    if field.startswith("TIMEZONE"):
        offset = value.utcoffset() if typ.cls == "Z" else datetime.timedelta(0)
        minutes = int(offset.total_seconds()) // 60
        if field == "TIMEZONE_HOUR":
            return int(minutes / 60)
        if field == "TIMEZONE_MINUTE":
            return minutes - int(minutes / 60) * 60
        if field == "TIMEZONE_REGION" and typ.cls == "Z":
            return zone_text(value)
        return cv.format_offset(offset)
    return getattr(value, field.lower())


def rt_sys_context(ctx, args, rtype):
    namespace = (text_arg(ctx, args[0]) or "").upper()
    name = (text_arg(ctx, args[1]) or "").upper()
    if namespace != "USERENV":
        return None
    values = {"CLIENT_IDENTIFIER": ctx.client_identifier, "SESSION_USER": ctx.user,
              "CURRENT_USER": ctx.user, "CURRENT_SCHEMA": ctx.current_schema or ctx.user, "DB_NAME": ctx.db_name,
              "SERVICE_NAME": ctx.db_name, "SESSIONID": str(ctx.session_id),
              "SID": str(ctx.session_id), "MODULE": ctx.module, "ACTION": ctx.action,
              "CLIENT_INFO": ctx.client_info, "LANGUAGE": "AMERICAN_AMERICA.AL32UTF8"}
    if name not in values:
        raise err(2003, "invalid USERENV parameter")
    return values[name]


def rt_local_transaction_id(ctx, args, rtype):
    """The open transaction's id as Oracle writes it (undo segment, slot,
    sequence): the same until the commit or rollback that ends it.  A
    transaction opened here begins in SQLite with its first change."""
    if args[0][0]:
        ctx.transaction_claimed = True
    if not (ctx.in_transaction or ctx.transaction_claimed):
        return None
    return "%d.%d.%d" % (1 + ctx.session_id % 10, ctx.session_id, ctx._epoch + 1)


def rt_sys_extract_utc(ctx, args, rtype):
    value, typ = args[0]
    if value is None:
        return None
    if typ.cls == "Z" or value.tzinfo is not None:
        return make_datetime(value.astimezone(datetime.timezone.utc).replace(tzinfo=None), nanos_of(value))
    if typ.code == T_TSLTZ:
        # Held as its instant on the UTC clock, whatever the session's zone.
        return value
    zone = parse_zone(ctx.time_zone)
    return make_datetime(value.replace(tzinfo=zone).astimezone(datetime.timezone.utc)
                         .replace(tzinfo=None), nanos_of(value))


def rt_from_tz(ctx, args, rtype):
    value = args[0][0]
    zone_text = text_arg(ctx, args[1])
    if value is None or zone_text is None:
        return None
    return make_datetime(value.replace(tzinfo=parse_zone(zone_text)), nanos_of(value))


def rt_add_months(ctx, args, rtype):
    value, months = args[0][0], number_of(*args[1], ctx)
    if value is None or months is None:
        return None
    return add_months(value.replace(tzinfo=None), int(months))


def rt_last_day(ctx, args, rtype):
    value = args[0][0]
    if value is None:
        return None
    return value.replace(day=calendar.monthrange(value.year, value.month)[1], tzinfo=None)


def rt_months_between(ctx, args, rtype):
    a, b = args[0][0], args[1][0]
    if a is None or b is None:
        return None
    months = (a.year - b.year) * 12 + a.month - b.month

    def last(d):
        return d.day == calendar.monthrange(d.year, d.month)[1]
    # The same day of the month, or the last days of both: whole months.
    if a.day == b.day or (last(a) and last(b)):
        return months

    def seconds(d):
        return (d.day - 1) * 86400 + d.hour * 3600 + d.minute * 60 + d.second
    return cv.normalize_number(D(months) + MATH.divide(D(seconds(a) - seconds(b)), D(31 * 86400)))


def rt_rowid(ctx, args, rtype):
    rowid, object_number = args[0][0], args[1][0]
    return None if rowid is None else rowid_text(object_number, rowid, ctx.rowid_block_base)


def one_to_one(change):
    """UPPER and LOWER map each character to one character: one whose case
    form is longer (the German sharp s) stays as it is."""
    def run(text):
        return "".join(c if len(change(c)) != 1 else change(c) for c in text)
    return run


def rt_initcap(text):
    upper, lower = one_to_one(str.upper), one_to_one(str.lower)
    out = []
    previous = False
    for ch in text:
        out.append(upper(ch) if not previous else lower(ch))
        previous = ch.isalnum()
    return "".join(out)


def rt_chr(ctx, args, rtype):
    number = number_of(*args[0], ctx)
    if number is None:
        return None
    code = int(number)
    data = code.to_bytes(max(1, (code.bit_length() + 7) // 8), "big")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")


def rt_trim(mode):
    def run(text, chars=" "):
        return {"L": text.lstrip, "R": text.rstrip}[mode](chars)
    return run


def rt_nextval(ctx, args, rtype):
    name = args[0][0]
    value = ctx.db.next_value(name)
    ctx.current_values[name] = value
    return value


def rt_currval(ctx, args, rtype):
    name = args[0][0]
    if name not in ctx.current_values:
        raise err(8002, "sequence %s.CURRVAL is not yet defined in this session" % name)
    return ctx.current_values[name]


# Oracle's published character set ids (NLS_CHARSET_ID).
CHARSET_IDS = {"US7ASCII": 1, "WE8ISO8859P1": 31, "WE8ISO8859P15": 46, "EE8MSWIN1250": 170,
               "CL8MSWIN1251": 171, "WE8MSWIN1252": 178, "JA16SJIS": 832, "ZHS16GBK": 852,
               "UTF8": 871, "AL32UTF8": 873, "AL16UTF16": 2000, "CHAR_CS": 873, "NCHAR_CS": 2000}


def rt_nls_charset_id(ctx, args, rtype):
    name = text_arg(ctx, args[0])
    return None if name is None else CHARSET_IDS.get(name.strip().upper())


# The most rows CONNECT BY LEVEL makes before it gives up.
MAX_LEVELS = 1000000


def rt_level_guard(ctx, args, rtype):
    if args[0][0] >= MAX_LEVELS:
        raise err(30009, "Not enough memory for CONNECT BY operation")
    return 1


RUNTIME = {
    "NLS_CHARSET_ID": rt_nls_charset_id, "LEVEL_GUARD": rt_level_guard,
    "LOCAL_TRANSACTION_ID": rt_local_transaction_id,
    "NEXTVAL": rt_nextval, "CURRVAL": rt_currval,
    "CONV": rt_conv, "NEG": rt_neg, "CONCAT": rt_concat, "TO_CHAR": rt_to_char,
    "TO_DATE": rt_to_date, "TO_NUMBER": rt_to_number, "LENGTH": rt_length, "LENGTHB": rt_lengthb,
    "RPAD": rt_pad(False), "LPAD": rt_pad(True), "SUBSTR": rt_substr, "NOW": rt_now,
    "DBTIMEZONE": lambda ctx, args, rtype: ctx.db_time_zone,
    "SESSIONTIMEZONE": lambda ctx, args, rtype: ctx.time_zone,
    "USER": lambda ctx, args, rtype: ctx.user,
    "UNISTR": rt_unistr, "NUMTODSINTERVAL": rt_numtods, "NUMTOYMINTERVAL": rt_numtoym,
    "TZ_OFFSET": rt_tz_offset, "EXTRACT": rt_extract, "SYS_CONTEXT": rt_sys_context,
    "SYS_EXTRACT_UTC": rt_sys_extract_utc, "FROM_TZ": rt_from_tz, "ADD_MONTHS": rt_add_months,
    "LAST_DAY": rt_last_day, "MONTHS_BETWEEN": rt_months_between, "ROWID": rt_rowid,
    "UPPER": rt_text(one_to_one(str.upper)), "LOWER": rt_text(one_to_one(str.lower)),
    "INITCAP": rt_text(rt_initcap),
    "TRIM": rt_text(str.strip), "LTRIM": rt_text(rt_trim("L")), "RTRIM": rt_text(rt_trim("R")),
    "REVERSE": rt_text(lambda s: s[::-1]),
    "REPLACE": lambda ctx, args, rtype: (lambda t: None if t[0] is None else
                                         (t[0] if not t[1] else t[0].replace(t[1], t[2] if len(t) > 2 and t[2] else "")) or None)(
        [text_arg(ctx, pair) for pair in args]),
    "INSTR": rt_instr, "CHR": rt_chr,
    "ASCII": lambda ctx, args, rtype: (lambda t: None if t is None else ord(t[0]))(text_arg(ctx, args[0])),
    "ABS": rt_math(abs), "CEIL": rt_math(lambda v: v.to_integral_value(decimal.ROUND_CEILING)),
    "FLOOR": rt_math(lambda v: v.to_integral_value(decimal.ROUND_FLOOR)),
    "MOD": rt_math(dec_mod), "POWER": rt_math(dec_power), "SIGN": rt_math(lambda v: D((v > 0) - (v < 0))),
    "SQRT": rt_math(lambda v: MATH.sqrt(v)), "EXP": rt_math(lambda v: MATH.exp(v)),
    "LN": rt_math(lambda v: MATH.ln(v)),
    "ROUND": rt_math(lambda v, p=0: dec_round(v, p)), "TRUNC": rt_math(lambda v, p=0: dec_round(v, p, True)),
    "ROUND_DATE": rt_round_date(False), "TRUNC_DATE": rt_round_date(True),
}
for _name in ("ARITH+", "ARITH-", "ARITH*", "ARITH/"):
    RUNTIME[_name] = rt_arith(_name[-1])


def run_ora(ctx, name, rspec, *pairs):
    """The body of the SQLite function ora()."""
    rtype = type_from_spec(rspec)
    args = []
    for index in range(0, len(pairs), 2):
        typ = type_from_spec(pairs[index + 1])
        args.append((decode(pairs[index], typ.cls) if name != "ROWID" else pairs[index], typ))
    if name.startswith("STORED:"):
        result = STORED_FUNCTIONS[name[7:]][1](*[value for value, _ in args])
    else:
        result = RUNTIME[name](ctx, args, rtype)
    if result is None:
        return None
    if rtype.cls in "DZ" and isinstance(result, datetime.datetime):
        if rtype.cls == "D" and result.tzinfo is not None:
            result = result.replace(tzinfo=None)
        elif rtype.cls == "Z" and result.tzinfo is None:
            result = result.replace(tzinfo=datetime.timezone.utc)
    if rtype.cls == "N" and isinstance(result, float):
        result = D(repr(result))
    if rtype.cls == "S" and not isinstance(result, str):
        result = str(result)
    return encode(result, rtype.cls)


__all__ = ["run_ora", "rowid_text", "ROWID_BLOCK_BASE", "type_from_spec", "STORED_FUNCTIONS", "RUNTIME"]

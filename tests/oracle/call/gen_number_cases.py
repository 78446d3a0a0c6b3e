#!/usr/bin/python3
"""Writes OraNumberCases.inc: NUMBER value bytes and the other forms of the
same values, computed with Python's decimal module and float.

The bytes come from the layout of the format itself (exponent byte, base-100
digits, the terminator of negative values), the texts from Decimal's plain
notation, the doubles from float() of the Decimal (correctly rounded) and,
for conversions from a double, from repr() (the shortest decimal that reads
back as the same double).

Run from this folder: /usr/bin/python3 gen_number_cases.py
"""
import random
import struct
from decimal import Decimal, getcontext

getcontext().prec = 400
rng = random.Random(20240917)

INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1


def digits_and_power(d):
    """Significant digits of a non-zero Decimal (no leading or trailing
    zeros) and the power of ten of the first one."""
    _, digs, exp = d.as_tuple()
    s = "".join(map(str, digs)).lstrip("0")
    t = s.rstrip("0")
    exp += len(s) - len(t)
    return t, exp + len(t) - 1


def encode(d):
    """Value bytes of a finite Decimal, or None when the format cannot hold
    it: value = sum of base-100 digits x 100^(e - i), e in -65..62, at most
    20 digits; positive: 0xC1 + e, digit + 1; negative: 0x3E - e,
    101 - digit, then 102 when fewer than 20 digits."""
    if d == 0:
        return bytes([0x80])
    s, p = digits_and_power(d)
    e = p // 2
    if p % 2 == 0:  # the first digit is the units digit of its pair
        s = "0" + s
    if len(s) % 2:
        s += "0"
    pairs = [int(s[i:i + 2]) for i in range(0, len(s), 2)]
    if len(pairs) > 20 or not -65 <= e <= 62:
        return None
    if d > 0:
        return bytes([0xC1 + e] + [x + 1 for x in pairs])
    out = [0x3E - e] + [101 - x for x in pairs]
    if len(pairs) < 20:
        out.append(102)
    return bytes(out)


def plain(d):
    """Decimal text without exponent, leading zeros or trailing fraction
    zeros; "0" for zero."""
    if d == 0:
        return "0"
    s = format(abs(d), "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    s = s.lstrip("0")
    return ("-" if d < 0 else "") + s


def bcd(d):
    """(precision, places, digit text) of the packed decimal holding d with
    its significant digits and the zeros between them and the point; None
    beyond 64 digits or 63 places."""
    if d == 0:
        return 1, 0, "0"
    s, p = digits_and_power(d)
    q = p + 1  # digits before the point
    if q <= 0:
        digits = "0" * -q + s
        places = len(digits)
    elif q >= len(s):
        digits = s + "0" * (q - len(s))
        places = 0
    else:
        digits = s
        places = len(s) - q
    if len(digits) > 64 or places > 63:
        return None
    return len(digits), places, digits


def hexs(b):
    return "" if b is None else b.hex().upper()


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def cint(v):
    return "INT64_MIN" if v == INT64_MIN else f"{v}LL"


def cdouble(x):
    return x.hex() if x == x else "NAN"


# ---- integers ----

ints = {0, 1, -1, 99, -99, 100, -100, 101, -101, 10**18, -10**18, INT64_MIN, INT64_MAX,
        INT64_MIN + 1, INT64_MAX - 1, 123456789, -987654321, 10**17 + 1}
for n in range(1, 19):
    ints.update({10**n, -10**n, 10**n - 1, -(10**n - 1)})
while len(ints) < 260:
    bits = rng.randrange(1, 64)
    v = rng.getrandbits(bits)
    ints.add(-v if rng.random() < 0.5 else v)

int_rows = []
for v in sorted(ints):
    d = Decimal(v)
    int_rows.append(f"  {{{cint(v)}, {cstr(hexs(encode(d)))}, {cstr(plain(d))}}},")

# ---- texts ----


def rand_digits(n, first_nonzero=True):
    s = "".join(str(rng.randrange(10)) for _ in range(n))
    if first_nonzero:
        s = str(rng.randrange(1, 10)) + s[1:]
    if n > 1:
        s = s[:-1] + str(rng.randrange(1, 10))
    return s


def place_point(s, point):
    """s with the point after `point` digits (zeros added where needed)."""
    if point <= 0:
        return "." + "0" * -point + s
    if point >= len(s):
        return s + "0" * (point - len(s))
    return s[:point] + "." + s[point:]


texts = [
    # (input, value or None for an error)
    "0", "-0", "+0", "000", "0.000", ".0", "0.", "1", "-1", "+1", "  -123.45", "-123.45  ",
    "  12  ", ".5", "-.5", "5.", "0.5", "0.05", "0.005", "1.5", "100", "-12.5", "007.100",
    "-101", "123.99", "-123.99", "0.99", "-0.01", "1" + "0" * 45, "-1" + "0" * 125,
    "1" + "0" * 126, "9" * 40 + "0" * 85, "9" * 40 + "0" * 86, "." + "0" * 129 + "1",
    "." + "0" * 130 + "1", "-." + "0" * 129 + "1", "." + "0" * 128 + "9" * 40,
    "9" * 40, "-" + "9" * 40, "9" * 41, "9." + "9" * 39, "99." + "9" * 38, "-9." + "9" * 39,
    "1" + "0" * 39 + "1", "1." + "0" * 38 + "1", "12345678901234567890123456789012345678",
    "-1234567890123456789.0123456789012345678", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "9223372036854775807.99",
    "-9223372036854775808.99", "18446744073709551616", "1" + "0" * 19, "-99999999999999999999",
    "0.1", "0.3", "0.30000000000000004", "1E5", "1e5", "abc", "1 2", "1 .5", "- 1", "--1", "+-1",
    "1-", "1..2", "1.2.3", "", " ", ".", "-", "+", "-.", "1,5", "0x10", "12a", "a12", "\t1",
    "1\t", "5 ", " 5 5", "Infinity", "NaN",
]
for n in list(range(1, 42)) * 3:
    s = rand_digits(n)
    texts.append(("-" if rng.random() < 0.5 else "") + place_point(s, rng.randrange(-10, n + 10)))
for _ in range(60):
    n = rng.randrange(1, 41)
    s = rand_digits(n)
    texts.append(("-" if rng.random() < 0.5 else "") + place_point(s, rng.randrange(-140, 140)))


def parse(t):
    """The value of a text of the accepted grammar, None otherwise."""
    core = t.strip(" ")
    body = core[1:] if core[:1] in ("-", "+") else core
    if not body or body.count(".") > 1 or any(c not in "0123456789." for c in body):
        return None
    if body == ".":
        return None
    return Decimal(core if not core.startswith("+") else core[1:])


text_rows = []
for t in texts:
    d = parse(t)
    b = encode(d) if d is not None else None
    if b is None:
        text_rows.append(f"  {{{cstr(t)}, \"\", \"\", 0, false, 0, -1, 0, \"\"}},")
        continue
    i = int(d)
    int_ok = INT64_MIN <= i <= INT64_MAX
    c = bcd(d)
    bcd_text = f"{c[0]}, {c[1]}, {cstr(c[2])}" if c else "-1, 0, \"\""
    text_rows.append(f"  {{{cstr(t)}, {cstr(hexs(b))}, {cstr(plain(d))}, {cdouble(float(d))}, "
                     f"{'true' if int_ok else 'false'}, {cint(i) if int_ok else '0'}, {bcd_text}}},")

# ---- doubles ----

doubles = [0.1, 0.01, 1 / 3, 123.456, 1e28, 0.5, -0.5, 2.5, 1e15, 1e16, 1e17, 123456789012345678.0,
           0.1 + 0.2, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 1e126,
           9.999999999999999e125, 1e125, 1e-130, 9.999999999999999e-131, 1.0000000000000001e-130,
           1e-129, 808588797922.695, 4.19933416836893e+49, 6.10027438085718e-25, 2.0**53,
           2.0**53 + 2, 2.0**63, -2.0**63, 1e22, 1e23, 1e-22, 1e-23, 0.3, 100.0, 99.99999999999999]
for _ in range(150):  # fifteen significant digits, as typed by people
    m = rng.randrange(10**14, 10**15)
    doubles.append(float(Decimal(m).scaleb(rng.randrange(-140, 130))) * rng.choice((1, -1)))
for _ in range(150):  # shorter decimals
    m = rng.randrange(1, 10**rng.randrange(1, 10))
    doubles.append(float(Decimal(m).scaleb(rng.randrange(-30, 30))) * rng.choice((1, -1)))
for _ in range(200):  # arbitrary doubles across the range
    doubles.append(rng.uniform(1, 10) * 10.0**rng.randrange(-135, 130) * rng.choice((1, -1)))
for _ in range(100):  # any bit pattern
    x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    if x == x and abs(x) != float("inf"):
        doubles.append(x)

double_rows = []
for x in doubles:
    d = Decimal(repr(x))
    double_rows.append(f"  {{{cdouble(x)}, {cstr(hexs(encode(d)))}}},  // {repr(x)}")

# ---- packed decimals into NUMBER ----


def bcd_row(precision, places, negative, digits):
    """FromBCD case: the record's value, or None when it needs more than 20
    base-100 digits; zero for precision 0 or above 64."""
    if precision == 0 or precision > 64:
        value = Decimal(0)
    else:
        value = Decimal(int(digits or "0")).scaleb(-places)
        if negative:
            value = -value
    b = encode(value)
    return f"  {{{precision}, {places}, {'true' if negative else 'false'}, {cstr(digits)}, {cstr(hexs(b))}}},"


bcd_rows = [
    bcd_row(3, 0, False, "100"), bcd_row(1, 0, False, "0"), bcd_row(5, 2, False, "00100"),
    bcd_row(5, 2, True, "00150"), bcd_row(0, 0, False, ""), bcd_row(64, 0, False, "0" * 63 + "7"),
    bcd_row(64, 63, True, "0" * 63 + "7"), bcd_row(64, 63, False, "1" + "0" * 63),
    bcd_row(40, 0, False, "9" * 40), bcd_row(40, 1, False, "9" * 40), bcd_row(41, 0, False, "9" * 41),
    bcd_row(64, 10, True, "1" * 64), bcd_row(2, 5, False, "12"), bcd_row(8, 8, False, "00000001"),
    bcd_row(65, 0, False, ""),
]
for _ in range(80):
    precision = rng.randrange(1, 65)
    places = rng.randrange(0, min(precision, 63) + 1)
    zeros = rng.randrange(0, precision)
    n = rng.randrange(1, min(precision - zeros, 42) + 1)
    digits = "0" * zeros + rand_digits(n) + "0" * (precision - zeros - n)
    bcd_rows.append(bcd_row(precision, places, rng.random() < 0.5, digits))

# ---- order ----

order = set()
for base in ["1", "1.5", "1.01", "1.001", "99", "100", "0.01", "0.0099", "12345678901234567890123456789012345678",
             "1234567890123456789012345678901234567890", "1234567890123456789012345678901234567891",
             "123456789012345678901234567890123456789", "1234567890123456789012345678901234567800", "1E+125", "9" * 40 + "E+85", "1E-130", "5E-130",
             "2", "1.1", "0.5", "0.49", "0.51", "1000000", "999999.99"]:
    order.add(Decimal(base))
    order.add(-Decimal(base))
for _ in range(40):
    n = rng.randrange(1, 41)
    order.add(Decimal(rand_digits(n)).scaleb(rng.randrange(-40, 40)) * rng.choice((1, -1)))
order.add(Decimal(0))
order_rows = ['  "00",']
order_rows += [f"  {cstr(hexs(encode(d)))},  // {plain(d)}" for d in sorted(order) if encode(d) is not None]
order_rows.append('  "FF65",')

with open("OraNumberCases.inc", "w") as f:
    f.write("// Generated by gen_number_cases.py (Python's decimal and float); do not edit.\n\n")
    f.write("// {value, value bytes, text}\n")
    f.write("inline constexpr NumberIntRow kNumberIntRows[] = {\n" + "\n".join(int_rows) + "\n};\n\n")
    f.write("// {text, value bytes (empty: the text raises), text written back, nearest double,\n"
            "//  fits int64, the value truncated, BCD precision (-1: raises), places, digits}\n")
    f.write("inline constexpr NumberTextRow kNumberTextRows[] = {\n" + "\n".join(text_rows) + "\n};\n\n")
    f.write("// {double, value bytes of its shortest decimal (empty: raises)}\n")
    f.write("inline constexpr NumberDoubleRow kNumberDoubleRows[] = {\n" + "\n".join(double_rows) + "\n};\n\n")
    f.write("// {BCD precision, places, negative, digits, value bytes (empty: raises)}\n")
    f.write("inline constexpr NumberBcdRow kNumberBcdRows[] = {\n" + "\n".join(bcd_rows) + "\n};\n\n")
    f.write("// Value bytes in ascending order of value, infinities at both ends.\n")
    f.write("inline constexpr const char* kNumberOrderRows[] = {\n" + "\n".join(order_rows) + "\n};\n")

#!/usr/bin/env python3
"""Writes FilterCases.inc: a small table of rows and filter expressions with
the rows each expression leaves visible (or the error it raises).

The expected rows come from a model of the filter rules written here on its
own: a lexer, a recursive-descent parser and an evaluator over Python values,
with dates computed by Python's datetime.  It shares no code with the C++
implementation.  Rules the model follows (they differ from SQL on purpose):
  - LIKE, and "=" with a text on one side, is a pattern match: "%" and "*"
    match any run, "_" one character, a backslash makes the next "%", "*",
    "\\" or "_" literal; case-sensitive.
  - The text of a null is empty: Name IS NULL holds for an empty Name too,
    and Name LIKE '%' holds for a null Name.
  - An ordering comparison (> < >= <=) with a null side is false; NOT of it
    is true.  Arithmetic with a null gives null.
  - NOT binds tighter than a comparison: NOT A = 1 compares (NOT A) with 1.
    NOT x LIKE m (and NOT x NOT LIKE m) is always the opposite of x LIKE m
    (x NOT LIKE m), whatever x is: text, a number, a boolean, a date, null.
  - A comparison, AND, OR or NOT used as an operand is its boolean value:
    (Qty > 3) = TRUE holds where Qty > 3 holds.
  - BETWEEN a AND b is >= a AND <= b; NOT BETWEEN is < a OR > b.
  - A text compared with a date field is read as a date.
  - Numbers compare exactly; 0 / 0 is NaN, which sorts after +infinity
    and equals only NaN (so Qty / 0 > 1000 holds for a Qty of 0 too).

Usage: gen_filter_cases.py > FilterCases.inc
"""

import datetime
import math
import random
import sys

# ---- the rows ----

FIELDS = [  # name, data-type code name, length
    ("Id", "dtInt32", 0),
    ("Name", "dtString", 20),
    ("Qty", "dtInt32", 0),
    ("Amount", "dtFloat", 0),
    ("Birth", "dtDate", 0),
    ("Stamp", "dtDateTime", 0),
    ("Flag", "dtBoolean", 0),
    ("Note", "dtWideString", 20),
]
FIELD_TYPES = {name.upper(): kind for name, kind, _ in FIELDS}
FIELD_NAMES = {name.upper(): name for name, _, _ in FIELDS}

D = datetime.date
T = datetime.datetime
ROWS = [
    # Id, Name, Qty, Amount, Birth, Stamp, Flag, Note
    (1, "Alice", 5, 10.5, D(1990, 5, 17), T(2000, 1, 15, 10, 30), True, "  hi  "),
    (2, "Bob", 0, -3.25, D(2000, 1, 15), T(2000, 1, 15), False, "Hi"),
    (3, "alex", None, None, None, None, None, None),
    (4, "", 12, 1000.0, D(2000, 12, 31), T(1999, 12, 31, 23, 59, 59), True, ""),
    (5, None, 7, 7.25, D(1985, 2, 28), T(2020, 2, 29, 12, 0), False, "x"),
    (6, "A%", 500, 0.0, D(2000, 6, 1), T(2000, 6, 1, 6, 15, 30), True, "A%B"),
    (7, "O'Brien", 3, 2.5, D(1899, 12, 29), T(1899, 12, 29, 6, 0), False, "\ttab"),
    (8, "Anna_B", -5, 100.0, D(1970, 1, 1), T(1970, 1, 1, 0, 0, 1), True, "Anna"),
    (9, "Zed", 42, 42.0, D(2000, 1, 1), T(2000, 1, 1, 23, 0), None, "zed "),
    (10, "A\\B", 1, 1.0, D(2001, 9, 9), T(2001, 9, 9, 1, 46, 40), False, "a\\b"),
    (11, "ALICE", 5, 10.5, D(1990, 5, 17), None, True, "HI"),
    (12, "Bo*", 100, 0.5, D(2000, 1, 15), T(2000, 1, 15, 0, 0, 0), None, "Bob"),
]

EPOCH = datetime.datetime(1899, 12, 30)


def serial(value):
    """Days since 1899-12-30; before it the time of day is subtracted."""
    if isinstance(value, datetime.datetime):
        day = (value.date() - EPOCH.date()).days
        frac = (value - datetime.datetime.combine(value.date(), datetime.time())).total_seconds() / 86400
        return day - frac if day < 0 else day + frac
    return float((value - EPOCH.date()).days)


def split_serial(x):
    """(date, milliseconds of the day) of a serial, to the nearest ms."""
    day = math.trunc(x)
    ms = round(abs(x - day) * 86400000)
    if ms == 86400000:
        day, ms = day + (1 if x >= 0 else -1), 0
    return EPOCH.date() + datetime.timedelta(days=day), ms


# ---- values: (kind, payload) ----

NULL = ("null", None)


def text_of(v):
    kind, x = v
    if kind == "null":
        return ""
    if kind == "str":
        return x
    if kind == "bool":
        return "True" if x else "False"
    if kind == "int":
        return str(x)
    if kind in ("float", "date"):
        return float_text(x)
    raise ModelError("no text")


def float_text(x):
    if x == int(x) and abs(x) < 1e15:
        return str(int(x))
    s = "%.15g" % x
    if "e" in s:
        mantissa, exp = s.split("e")
        return mantissa + "E" + str(int(exp))
    return s


class ModelError(Exception):
    pass


def number_of_text(s):
    """The number a text reads as (C grammar), or None."""
    t = s.rstrip(" ").lstrip(" \t\n\v\f\r")
    if not t:
        return None
    try:
        return int(t)
    except ValueError:
        pass
    try:
        return float(t)
    except ValueError:
        return None


def as_number(v):
    kind, x = v
    if kind == "bool":
        return -1 if x else 0
    if kind in ("int", "float", "date"):
        return x
    if kind == "str":
        n = number_of_text(x)
        if n is None:
            raise ModelError("Could not convert variant of type (String) into type (Double)")
        return n
    raise ModelError("Could not convert variant of type (Null) into type (Double)")


def as_bool(v):
    kind, x = v
    if kind == "str" and x.lower() in ("true", "false"):
        return x.lower() == "true"
    if kind == "null":
        raise ModelError("Could not convert variant of type (Null) into type (Boolean)")
    return as_number(v) != 0


def is_text(v):
    return v[0] == "str"


def sign(x):
    return -1 if x < 0 else (1 if x > 0 else 0)


def compare(a, b):
    """The variant comparison: numbers as numbers, texts as texts, a text
    against a number as a number when it reads as one, else as texts."""
    if a[0] == "null" or b[0] == "null":
        if a[0] == b[0]:
            return 0
        return -1 if a[0] == "null" else 1
    if is_text(a) and is_text(b):
        return sign((a[1] > b[1]) - (a[1] < b[1]))
    ints = ("int", "bool")
    if a[0] in ints and b[0] in ints:
        return sign(as_number(a) - as_number(b))
    if is_text(a) or is_text(b):
        t = a if is_text(a) else b
        if number_of_text(t[1]) is None:
            x, y = text_of(a), text_of(b)
            return sign((x > y) - (x < y))
    # Numbers compare exactly (Python compares an int with a float by
    # value); NaN after +infinity and equal to NaN.
    x, y = as_number(a), as_number(b)
    x_nan, y_nan = isinstance(x, float) and math.isnan(x), isinstance(y, float) and math.isnan(y)
    if x_nan or y_nan:
        return 0 if x_nan == y_nan else (1 if x_nan else -1)
    return (x > y) - (x < y)


def equals(a, b):
    if a[0] == "null" or b[0] == "null":
        return a[0] == b[0]
    return compare(a, b) == 0


def matches_mask(text, mask):
    """1-based pattern match; 1 match, 0 no match, 2 text too short."""
    tl, ml = len(text), len(mask)

    def inner(i, j):
        while j <= ml and (i <= tl or mask[j - 1] in "%*"):
            if mask[j - 1] in "%*":
                if j == ml:
                    return 1
                while True:
                    r = inner(i, j + 1)
                    if r == 1:
                        return 1
                    if r == 2:
                        return 2
                    if i > tl:
                        return 2
                    i += 1
            else:
                if mask[j - 1] == "\\" and j < ml and mask[j] in "%*\\_":
                    j += 1
                c = mask[j - 1]
                if not (c == text[i - 1] or (c == "_" and not (j > 1 and mask[j - 2] == "\\"))):
                    return 0
                i += 1
                j += 1
        if i <= tl:
            return 0
        return 1 if j > ml else 2

    return inner(1, 1) == 1


def parse_date_text(s):
    """A date "yyyy-mm-dd", a time "hh:mm[:ss]" or both, as a serial; None
    for anything else."""
    s = s.strip(" ")
    parts = s.split(" ")
    date_part, time_part = None, None
    if len(parts) == 1:
        if ":" in parts[0]:
            time_part = parts[0]
        else:
            date_part = parts[0]
    elif len(parts) == 2:
        date_part, time_part = parts
    else:
        return None
    value = 0.0
    if date_part is not None:
        ymd = date_part.split("-")
        if len(ymd) != 3 or not all(p.isdigit() for p in ymd):
            return None
        y, m, d = map(int, ymd)
        if len(ymd[0]) <= 2:
            y += 2000 if y < 50 else 1900
        try:
            value = serial(datetime.date(y, m, d))
        except ValueError:
            return None
    if time_part is not None:
        hms = time_part.split(":")
        if len(hms) not in (2, 3) or not all(p.isdigit() for p in hms):
            return None
        h, mi, se = (list(map(int, hms)) + [0])[:3]
        if h > 23 or mi > 59 or se > 59:
            return None
        t = (h * 3600 + mi * 60 + se) / 86400
        value = value - t if value < 0 else value + t
    return value


def text_to_datetime(v):
    d = parse_date_text(v[1])
    if d is not None:
        return ("date", d)
    n = number_of_text(v[1])
    if n is None:
        raise ModelError("Could not convert variant of type (String) into type (Date)")
    return ("date", float(n))


def to_datetime(v, parse, message):
    if is_text(v):
        d = parse(v[1])
        if d is None:
            raise ModelError(message % v[1])
        return d
    return float(as_number(v))


def parse_time_only(s):
    return parse_date_text(s) if ":" in s and " " not in s.strip() else None


def apply_function(kind, v):
    if kind in ("LOWER", "UPPER"):
        t = text_of(v)
        return ("str", t.lower() if kind == "LOWER" else t.upper())
    if kind in ("TRIM", "TRIMLEFT", "TRIMRIGHT"):
        t = text_of(v)
        blank = "".join(chr(c) for c in range(33))
        if kind in ("TRIM", "TRIMLEFT"):
            t = t.lstrip(blank)
        if kind in ("TRIM", "TRIMRIGHT"):
            t = t.rstrip(blank)
        return ("str", t)
    if kind in ("YEAR", "MONTH", "DAY", "DATE"):
        x = to_datetime(v, parse_date_text, "'%s' is not a valid date")
        if kind == "DATE":
            return ("date", float(math.trunc(x)))
        date, _ = split_serial(x)
        return ("int", {"YEAR": date.year, "MONTH": date.month, "DAY": date.day}[kind])
    x = to_datetime(v, parse_time_only, "'%s' is not a valid time")
    if kind == "TIME":
        return ("date", abs(x - math.trunc(x)))
    _, ms = split_serial(x)
    return ("int", {"HOUR": ms // 3600000, "MINUTE": ms // 60000 % 60, "SECOND": ms // 1000 % 60}[kind])


def arithmetic(op, a, b):
    if a[0] == "null" or b[0] == "null":
        return NULL
    if op == "/":
        if equals(b, ("int", 0)):
            if equals(a, ("int", 0)):
                return ("float", float("nan"))
            return ("float", math.inf if compare(a, ("int", 0)) > 0 else -math.inf)
        return ("float", as_number(a) / as_number(b))
    if op == "+" and is_text(a) and is_text(b):
        return ("str", a[1] + b[1])
    x, y = as_number(a), as_number(b)
    r = x + y if op == "+" else x - y if op == "-" else x * y
    if a[0] in ("int", "bool") and b[0] in ("int", "bool"):
        return ("int", r)
    if op != "*" and "date" in (a[0], b[0]) and not (op == "-" and a[0] == b[0] == "date"):
        return ("date", float(r))
    return ("float", float(r))


# ---- lexer ----

SYMBOLS = ["=", ">", "<", ">=", "<=", "<>", "(", ")", "-", "+", "*", "/", "[", "]"]
KEYWORDS = ["AND", "FALSE", "IS", "LIKE", "NOT", "NULL", "OR", "TRUE", "IN", "LOWER", "UPPER",
            "BETWEEN", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "GETDATE", "DATE",
            "TIME", "TRIM", "TRIMLEFT", "TRIMRIGHT"]
FUNCTIONS = ["LOWER", "UPPER", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "DATE", "TIME",
             "TRIM", "TRIMLEFT", "TRIMRIGHT"]


class Lexer:
    def __init__(self, text):
        self.s, self.p = text, 0
        self.skip_blanks, self.quotes, self.decimal = True, True, "."

    def next(self):
        s = self.s
        start = self.p
        while self.p < len(s) and s[self.p] in " \t\r\n":
            self.p += 1
        if self.p > start and not self.skip_blanks:
            return ("blank", s[start:self.p])
        if self.p >= len(s):
            return ("end", "")
        c = s[self.p]
        if s.startswith("//", self.p) or s.startswith("/*", self.p):
            return ("comment", c)
        if c.isalpha() or c == "_" or ord(c) >= 128:
            b = self.p
            while self.p < len(s) and (s[self.p].isalnum() or s[self.p] in "_$" or ord(s[self.p]) >= 128):
                self.p += 1
            word = s[b:self.p]
            return ("kw", word.upper()) if word.upper() in KEYWORDS else ("ident", word)
        if c.isdigit():
            b = self.p
            while self.p < len(s) and s[self.p].isdigit():
                self.p += 1
            if self.p + 1 < len(s) and s[self.p] == self.decimal and s[self.p + 1].isdigit():
                self.p += 1
                while self.p < len(s) and s[self.p].isdigit():
                    self.p += 1
            return ("number", s[b:self.p])
        if self.quotes and c in "'\"":
            self.p += 1
            b = self.p
            while self.p < len(s):
                if s[self.p] == "'" and self.p + 1 < len(s) and s[self.p + 1] == "'":
                    self.p += 2
                    continue
                if s[self.p] == c:
                    break
                self.p += 1
            body = s[b:self.p]
            self.p += 1
            return ("string", body)
        if ord(c) < 33:
            raise ModelError("Parser: The unknown symbol $%02X  '%s'" % (ord(c), c))
        two = s[self.p:self.p + 2]
        if two in SYMBOLS:
            self.p += 2
            return ("sym", two)
        self.p += 1
        return ("sym", c) if c in SYMBOLS else ("other", c)


# ---- parser: nodes are tuples ----


ILLEGAL = "Illegal filter expression"


class Parser:
    def __init__(self, text):
        self.lexer = Lexer(text)
        self.advance()

    def advance(self):
        self.tok = self.lexer.next()

    def fail(self):
        raise ModelError(ILLEGAL)

    def at(self, kind, text=None):
        return self.tok[0] == kind and (text is None or self.tok[1] == text)

    def expect(self, kind, text=None):
        if not self.at(kind, text):
            self.fail()

    def parse(self):
        node = self.parse_or()
        if not self.at("end"):
            self.fail()
        return node

    def parse_or(self):
        node = self.parse_and()
        while self.at("kw", "OR"):
            self.advance()
            node = ("or", node, self.parse_and())
        return node

    def parse_and(self):
        node = self.parse_comparison()
        while self.at("kw", "AND"):
            self.advance()
            node = ("and", node, self.parse_comparison())
        return node

    def bound_start(self):
        if not (self.at("sym", "-") or self.at("string") or self.at("number")):
            self.fail()

    def parse_comparison(self):
        left = self.parse_additive()
        t = self.tok
        comparisons = {"=": "=", ">": ">", "<": "<", ">=": ">=", "<=": "<=", "<>": "<>"}
        if t[0] == "sym" and t[1] in comparisons:
            self.advance()
            return (comparisons[t[1]], left, self.parse_additive())
        if t[0] != "kw" or t[1] not in ("IS", "LIKE", "NOT", "IN", "BETWEEN"):
            return left
        self.advance()
        if t[1] == "LIKE":
            return ("like", left, self.parse_additive())
        if t[1] == "IS":
            if self.at("kw", "NULL"):
                return ("=", left, self.parse_additive())
            if self.at("kw", "NOT"):
                self.advance()
                self.expect("kw", "NULL")
                return ("<>", left, self.parse_additive())
            self.fail()
        if t[1] == "IN":
            self.expect("sym", "(")
            return ("in", left, self.parse_in_list())
        if t[1] == "BETWEEN":
            return self.parse_between(left, True)
        if self.at("kw", "LIKE"):
            self.advance()
            return ("notlike", left, self.parse_additive())
        if self.at("kw", "IN"):
            self.advance()
            self.expect("sym", "(")
            return ("notin", left, self.parse_in_list())
        if self.at("kw", "BETWEEN"):
            self.advance()
            self.bound_start()
            return self.parse_between(left, False)
        self.fail()

    def parse_between(self, x, inside):
        lower = self.parse_additive()
        self.expect("kw", "AND")
        self.advance()
        self.bound_start()
        upper = self.parse_additive()
        if inside:
            return ("and", (">=", x, lower), ("<=", x, upper))
        return ("or", ("<", x, lower), (">", x, upper))

    def parse_additive(self):
        node = self.parse_multiplicative()
        while self.at("sym", "+") or self.at("sym", "-"):
            op = self.tok[1]
            self.advance()
            node = (op, node, self.parse_multiplicative())
        return node

    def parse_multiplicative(self):
        node = self.parse_primary()
        while self.at("sym", "*") or self.at("sym", "/"):
            op = self.tok[1]
            self.advance()
            node = (op, node, self.parse_primary())
        return node

    def field(self, name):
        if name.upper() not in FIELD_TYPES:
            raise ModelError("Field %s not found" % name)
        return ("field", FIELD_NAMES[name.upper()], None)

    def parse_primary(self):
        kind, text = self.tok
        if kind == "string":
            self.advance()
            return ("value", ("str", text.replace("''", "'")), None)
        if kind == "number":
            self.advance()
            return ("value", ("int", int(text)) if text.isdigit() else ("float", float(text)), None)
        if kind == "ident":
            name = text
            self.advance()
            while self.at("other", "."):
                self.advance()
                if not self.at("ident"):
                    break
                name += "." + self.tok[1]
                self.advance()
            return self.field(name)
        if self.at("sym", "("):
            self.advance()
            node = self.parse_or()
            self.expect("sym", ")")
            self.advance()
            return node
        if self.at("sym", "-"):
            self.advance()
            if not (self.at("ident") or self.at("number") or self.at("sym", "(") or self.at("sym", "+")):
                self.fail()
            return ("*", ("value", ("int", -1), None), self.parse_primary())
        if self.at("sym", "+"):
            self.advance()
            if not (self.at("ident") or self.at("number") or self.at("sym", "(") or self.at("sym", "+")
                    or self.at("sym", "-")):
                self.fail()
            return self.parse_primary()
        if self.at("sym", "["):
            self.lexer.skip_blanks, self.lexer.quotes = False, False
            name = ""
            self.advance()
            while not (self.at("sym", "]") or self.at("end")):
                name += self.tok[1]
                self.advance()
            self.lexer.skip_blanks, self.lexer.quotes = True, True
            node = self.field(name)
            self.advance()
            return node
        if kind == "kw" and text in ("TRUE", "FALSE"):
            self.advance()
            return ("value", ("bool", text == "TRUE"), None)
        if kind == "kw" and text == "NULL":
            self.advance()
            return ("value", NULL, None)
        if kind == "kw" and text == "NOT":
            self.advance()
            return ("not", self.parse_primary())
        if kind == "kw" and text in FUNCTIONS:
            self.advance()
            self.expect("sym", "(")
            self.advance()
            if not (self.at("ident") or self.at("string")):
                self.fail()
            arg = self.parse_primary()
            self.expect("sym", ")")
            self.advance()
            return (arg[0], arg[1], text)
        self.fail()

    def parse_in_list(self):
        items = []
        self.lexer.decimal = "."
        self.advance()
        while not (self.at("sym", ")") or self.at("end")):
            if self.at("other", ","):
                self.advance()
                continue
            sign_ = ""
            if self.at("sym", "-") or self.at("sym", "+"):
                sign_ = self.tok[1]
                self.advance()
            if self.at("number"):
                t = sign_ + self.tok[1]
                items.append(("int", int(t)) if "." not in t else ("float", float(t)))
            elif self.at("string"):
                items.append(("str", sign_ + self.tok[1].replace("''", "'")))
            else:
                self.fail()
            self.advance()
        if not items or not self.at("sym", ")"):
            self.fail()
        self.advance()
        return ("value", ("array", items), None)


# ---- evaluation ----

ORDERING = (">", "<", ">=", "<=")
MATCHING = ("=", "<>", "like", "notlike", "in", "notin")
ARITHMETIC = ("+", "-", "*", "/")


class Row:
    def __init__(self, values):
        self.values = {}
        for (name, kind, _), v in zip(FIELDS, values):
            if v is None:
                self.values[name] = NULL
            elif kind in ("dtString", "dtWideString"):
                self.values[name] = ("str", v)
            elif kind == "dtFloat":
                self.values[name] = ("float", v)
            elif kind in ("dtDate", "dtDateTime"):
                self.values[name] = ("date", serial(v))
            elif kind == "dtBoolean":
                self.values[name] = ("bool", v)
            else:
                self.values[name] = ("int", v)


def operand(node, row):
    """(value, is a date field, is a boolean field)."""
    kind = node[0]
    if kind == "field":
        ftype = FIELD_TYPES[node[1].upper()]
        return row.values[node[1]], ftype in ("dtDate", "dtDateTime"), ftype == "dtBoolean"
    if kind == "value":
        return node[1], False, False
    if kind in ARITHMETIC:
        return evaluate(node, row, raw=True), False, False
    return evaluate(node, row), False, False


def with_function(node, v):
    if node[0] in ("field", "value") and node[2] and v[0] != "null":
        return apply_function(node[2], v)
    return v


def candidate(kind, v1, e, is_bool):
    if (is_text(v1) and e[0] != "date") or (is_text(e) and kind != "="):
        return matches_mask(text_of(v1), text_of(e))
    if is_bool:
        if v1[0] == "null" or e[0] == "null":
            return equals(v1, e)
        return as_bool(v1) == as_bool(e)
    if v1[0] == "date" and e[0] == "date":
        return abs(v1[1] - e[1]) < 1.1574074074074074e-8
    return equals(v1, e)


def evaluate(node, row, raw=False):
    kind = node[0]
    if kind in ("like", "notlike") and node[1][0] == "not":
        return ("bool", not as_bool(evaluate((kind, node[1][1], node[2]), row)))
    if kind in ORDERING + MATCHING + ARITHMETIC:
        left, right = node[1], node[2]
        v1, left_date, is_bool = operand(left, row)
        v2, right_date, _ = operand(right, row)
        if left_date:
            if is_text(v2):
                v2 = text_to_datetime(v2)
            elif v2[0] == "array" and kind in ("in", "notin"):
                v2 = ("array", [text_to_datetime(e) if is_text(e) else e for e in v2[1]])
        if right_date and is_text(v1):
            v1 = text_to_datetime(v1)
        v1, v2 = with_function(left, v1), with_function(right, v2)
        if kind in ORDERING:
            if v1[0] == "null" or v2[0] == "null":
                return ("bool", False)
            c = compare(v1, v2)
            return ("bool", {">": c > 0, "<": c < 0, ">=": c >= 0, "<=": c <= 0}[kind])
        if kind in ARITHMETIC:
            result = arithmetic(kind, v1, v2)
        else:
            candidates = v2[1] if kind in ("in", "notin") and v2[0] == "array" else [v2]
            found = any(candidate(kind, v1, e, is_bool) for e in candidates)
            result = ("bool", found != (kind in ("<>", "notlike", "notin")))
    elif kind == "and":
        result = ("bool", as_bool(evaluate(node[1], row)) and as_bool(evaluate(node[2], row)))
    elif kind == "or":
        result = ("bool", as_bool(evaluate(node[1], row)) or as_bool(evaluate(node[2], row)))
    elif kind == "not":
        result = ("bool", not as_bool(evaluate(node[1], row)))
    elif kind == "field":
        result = row.values[node[1]]
        if node[2] and result[0] != "null":
            result = apply_function(node[2], result)
    elif kind == "value":
        result = with_function(node, node[1])
    else:
        raise AssertionError(kind)
    if not raw and result[0] == "null":
        return ("bool", False)
    return result


def visible_rows(text):
    """Ids of the rows the filter shows, or the error message."""
    try:
        tree = None if text.strip(" ") == "" else Parser(text).parse()
        if tree is None:
            return [r[0] for r in ROWS], None
        rows = []
        for values in ROWS:
            if as_bool(evaluate(tree, Row(values))):
                rows.append(values[0])
        return rows, None
    except ModelError as e:
        return None, str(e)


# ---- a check of the model against SQLite ----

# Where these rules and SQL's agree (no null in play; a LIKE without
# wildcards on numbers), SQLite must find the same rows: the filter, its SQL
# form, and the rows where both apply.
SQLITE_CHECKS = [
    ("NOT Qty LIKE 5", "NOT (Qty LIKE 5)", "Qty IS NOT NULL"),
    ("NOT Qty NOT LIKE 5", "NOT (Qty NOT LIKE 5)", "Qty IS NOT NULL"),
    ("NOT Qty LIKE '5%'", "NOT (Qty LIKE '5%')", "Qty IS NOT NULL"),
    ("NOT Amount LIKE 10.5", "NOT (Amount LIKE 10.5)", "Amount IS NOT NULL"),
    ("NOT Flag LIKE 1", "NOT (Flag LIKE 1)", "Flag IS NOT NULL"),
    ("(Qty > 3) = TRUE", "(Qty > 3) = 1", "Qty IS NOT NULL"),
    ("(Qty > 3) = FALSE", "(Qty > 3) = 0", "Qty IS NOT NULL"),
    ("(Qty > 3) <> TRUE", "(Qty > 3) <> 1", "Qty IS NOT NULL"),
    ("(Qty > 3) = (Id < 5)", "(Qty > 3) = (Id < 5)", "Qty IS NOT NULL"),
    ("(Qty > 3 AND Flag) = TRUE", "(Qty > 3 AND Flag) = 1", "Qty IS NOT NULL AND Flag IS NOT NULL"),
    ("(Qty > 3 OR Id = 3) = FALSE", "(Qty > 3 OR Id = 3) = 0", "Qty IS NOT NULL"),
    ("(Id IN (1, 2)) = FALSE", "(Id IN (1, 2)) = 0", "1"),
    ("(Qty BETWEEN 1 AND 7) = TRUE", "(Qty BETWEEN 1 AND 7) = 1", "Qty IS NOT NULL"),
]


def check_against_sqlite():
    import sqlite3

    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE t (Id INTEGER, Name TEXT, Qty INTEGER, Amount REAL, Flag INTEGER)")
    for r in ROWS:
        flag = None if r[6] is None else int(r[6])
        db.execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)", (r[0], r[1], r[2], r[3], flag))
    for text, sql, where in SQLITE_CHECKS:
        both = {i for (i,) in db.execute("SELECT Id FROM t WHERE " + where)}
        expected = [i for (i,) in db.execute("SELECT Id FROM t WHERE (%s) AND (%s) ORDER BY Id" % (where, sql))]
        rows, error = visible_rows(text)
        if error is not None or [i for i in rows if i in both] != expected:
            raise SystemExit("model and SQLite differ on %r: %r / %r" % (text, rows or error, expected))


# ---- the cases ----

HANDWRITTEN = [
    # comparisons and numbers written as text
    "Qty > 5", "Qty >= 5", "Qty < 5", "Qty <= 0", "Qty = 5", "Qty <> 5", "Qty > '5'",
    "Qty = '007'", "Amount > 10.5", "Amount = 10.5", "Amount = '10.5'", "Amount < -3",
    "Amount >= 0 AND Amount < 1", "Id = 3", "Qty > Amount", "Qty = Amount",
    # text: "=" and LIKE match patterns, case-sensitively
    "Name = 'Alice'", "Name = 'alice'", "Name = 'A%'", "Name = 'A\\%'", "Name LIKE 'A%'",
    "Name LIKE 'A*'", "Name LIKE 'a%'", "Name LIKE '%e'", "Name LIKE '_ob'", "Name LIKE 'B_'",
    "Name LIKE 'Bo\\*'", "Name LIKE 'Anna\\_B'", "Name LIKE 'Anna_B'", "Name LIKE 'A\\\\B'",
    "Name LIKE '%'", "Name LIKE ''", "Name NOT LIKE 'A%'", "NOT Name LIKE 'A%'",
    "NOT Name LIKE 'F%'", "Name <> 'Bob'", "Name > 'B'", "Name < 'B'", "Name = 'O''Brien'",
    "Name LIKE \"O'%\"", "Note = 'Hi'", "Note LIKE '%i%'", "Note LIKE 'a\\\\b'",
    "Qty LIKE '5%'", "Amount LIKE '10%'", "Qty <> '5'",
    # null and empty text
    "Name IS NULL", "Name IS NOT NULL", "Qty IS NULL", "Qty IS NOT NULL", "Birth IS NULL",
    "Name = ''", "Name <> ''", "Qty = NULL", "Flag IS NULL", "Note IS NULL",
    "Amount > 10", "NOT (Amount > 10)", "NOT Amount > 10", "NOT (Qty <= 5)",
    "NOT (Name = 'Bob')", "NOT (Qty = 5)", "Qty + 1 = 1", "Qty + 1 > 0", "NOT (Qty + 1 > 0)",
    "-Qty > 0", "-Qty < 0", "-Qty <= 5", "Qty + 1 = 0", "Qty * 0 = 0", "NOT (Qty * 0 = 0)",
    # AND, OR, NOT, parentheses
    "Qty > 1 AND Name LIKE 'A%'", "Qty > 100 OR Name = 'Bob'", "Qty = 5 OR Qty = 7 AND Id = 5",
    "(Qty = 5 OR Qty = 7) AND Id = 5", "NOT (Qty = 5 OR Qty = 7)", "NOT Qty = 5", "NOT Qty = 0",
    "NOT Qty = -1", "NOT NOT (Qty > 3)", "((((Qty > 3))))",
    # arithmetic
    "Qty * 2 = 10", "Qty - 1 >= 4", "Qty / 2 = 2.5", "Qty / 0 > 1000", "Qty / 0 < -1000",
    "Qty / 0 = 5", "Qty / 0 = Qty / 0", "Qty / 0 < 5", "Amount * 2 = 21", "Amount + Qty > 15", "Qty + 1 * 2 = 7", "(Qty + 1) * 2 = 12",
    "Name + 'x' = 'Bobx'",
    # dates and times written as text
    "Birth = '2000-01-15'", "Birth > '2000-01-01'", "Birth < '1900-01-01'",
    "Birth >= '1990-05-17' AND Birth <= '2000-01-15'", "Birth BETWEEN '1980-01-01' AND '1999-12-31'",
    "Stamp = '2000-01-15 10:30'", "Stamp > '2000-01-15'", "Stamp < '1899-12-29 12:00'",
    "Birth = '36540'", "Birth IN ('2000-01-15', '1985-02-28')", "Birth <> '2000-01-15'",
    "Birth > 'soon'",
    # functions
    "YEAR(Birth) = 2000", "MONTH(Birth) = 5", "DAY(Birth) = 1", "YEAR(Birth) < 1900",
    "HOUR(Stamp) = 10", "MINUTE(Stamp) = 15", "SECOND(Stamp) = 59", "HOUR(Stamp) = 6",
    "DATE(Stamp) = '2000-01-15'", "TIME(Stamp) = '06:00'", "TIME(Stamp) > '12:00'",
    "UPPER(Name) = 'ALICE'", "LOWER(Name) LIKE 'a%'", "UPPER(Name) LIKE '%B%'", "TRIM(Note) = 'hi'",
    "TRIMLEFT(Note) = 'tab'", "TRIMRIGHT(Note) = 'zed'", "TRIMLEFT(Note) = 'hi  '",
    "YEAR('2000-05-01') = Qty", "Name = UPPER('bob')", "YEAR(Name) = 2000", "HOUR('x') = 1",
    # booleans
    "Flag = TRUE", "Flag = FALSE", "Flag <> TRUE", "Flag = 1", "Flag = 'true'", "Flag",
    "Flag AND Qty > 4", "NOT Flag",
    # NOT x LIKE m is the opposite of x LIKE m whatever x holds
    "Qty LIKE 5", "NOT Qty LIKE 5", "Qty NOT LIKE 5", "NOT Qty NOT LIKE 5", "NOT Qty LIKE NULL",
    "NOT NOT Qty LIKE 5", "Flag LIKE 1", "NOT Flag LIKE 1", "NOT Flag LIKE TRUE",
    "Birth LIKE '2000-01-15'", "NOT Birth LIKE '2000-01-15'", "NOT Amount LIKE 10.5",
    "NOT UPPER(Name) LIKE 'A%'", "NOT Name LIKE NULL", "NOT Qty LIKE '5%'",
    # comparisons as operands are booleans
    "(Qty > 3) = TRUE", "(Qty > 3) = FALSE", "(Qty > 3) <> TRUE", "TRUE = (Qty > 3)",
    "(Qty > 3) = (Id < 5)", "(Qty > 3 AND Flag) = TRUE", "(Qty > 3 OR Id = 3) = FALSE",
    "(Name LIKE 'A%') = TRUE", "(Id IN (1, 2)) = FALSE", "(Qty IS NULL) = TRUE",
    "(Qty > 3) IS NULL", "(Qty BETWEEN 1 AND 7) = TRUE",
    # IN and BETWEEN
    "Id IN (1, 2, 3)", "Id NOT IN (1, 2)", "Qty IN (5, 500)", "Qty IN (-5 7)", "Name IN ('Bob', 'Zed')",
    "Name IN ('A%')", "Name NOT IN ('Bob', 'Zed')", "Amount IN (10.5, 0.5)", "Qty IN ('5', '12')",
    "Qty BETWEEN 1 AND 7", "Qty NOT BETWEEN 1 AND 7", "Qty BETWEEN -5 AND -1",
    "Amount BETWEEN 0 AND 10.5", "Name BETWEEN 'A' AND 'B'", "Qty BETWEEN 1 AND 7 AND Flag = TRUE",
    # names
    "[Qty] > 5", "[ Qty] > 5", "qty > 5", "NAME = 'Bob'",
    # empty and broken texts
    "", "   ", "Qty >", "Qty > 5)", "(Qty > 5", "Qty = = 5", "Qty IS 5", "Nope = 1", "Qty BETWEEN 1 AND Id",
    "Id IN ()", "UPPER(LOWER(Name)) = 'A'", "Qty > 5 /* more */", "Qty \x01 5",
]

COMPARISONS = ["=", "<>", ">", "<", ">=", "<="]


def random_term(rng):
    choice = rng.randrange(14)
    if choice == 0:
        return "Qty %s %s" % (rng.choice(COMPARISONS), rng.choice(["-5", "0", "1", "5", "7", "12", "500", "-Id"]))
    if choice == 1:
        return "Amount %s %s" % (rng.choice(COMPARISONS), rng.choice(["0", "2.5", "10.5", "-3.25", "100", "Qty"]))
    if choice == 2:
        return "Name %s '%s'" % (rng.choice(["=", "<>", "LIKE", "NOT LIKE", ">", "<="]),
                                 rng.choice(["Alice", "Bob", "A%", "A\\%", "al%", "%e", "_ob", "B*", "", "O''Brien", "%_%"]))
    if choice == 3:
        return "%s IS %sNULL" % (rng.choice(["Name", "Qty", "Birth", "Flag", "Note"]), rng.choice(["", "NOT "]))
    if choice == 4:
        return "Birth %s '%s'" % (rng.choice(COMPARISONS), rng.choice(["2000-01-15", "1990-05-17", "1899-12-29", "2000-12-31"]))
    if choice == 5:
        return "Stamp %s '%s'" % (rng.choice(COMPARISONS), rng.choice(["2000-01-15", "2000-01-15 10:30", "1970-01-01 00:00:01"]))
    if choice == 6:
        ids = rng.sample(range(-1, 14), rng.randrange(1, 5))
        return "Id %sIN (%s)" % (rng.choice(["", "NOT "]), ", ".join(map(str, ids)))
    if choice == 7:
        lo = rng.randrange(-6, 10)
        return "Qty %sBETWEEN %d AND %d" % (rng.choice(["", "NOT "]), lo, lo + rng.randrange(0, 10))
    if choice == 8:
        return "%s(Birth) %s %d" % (rng.choice(["YEAR", "MONTH", "DAY"]), rng.choice(COMPARISONS), rng.choice([1, 5, 15, 1990, 2000]))
    if choice == 9:
        return "%s(Name) %s '%s'" % (rng.choice(["UPPER", "LOWER"]), rng.choice(["=", "LIKE"]), rng.choice(["ALICE", "alice", "A%", "%E", "bo%"]))
    if choice == 10:
        return "Flag %s %s" % (rng.choice(["=", "<>"]), rng.choice(["TRUE", "FALSE"]))
    if choice == 11:
        return "Qty %s %s %s" % (rng.choice(["+", "-", "*"]), rng.choice(["1", "2", "Id"]), rng.choice(["> 5", "= 10", "< 0"]))
    if choice == 12:
        return "TRIM(Note) %s '%s'" % (rng.choice(["=", "LIKE"]), rng.choice(["hi", "Hi", "%i", "tab"]))
    return "Id %s %d" % (rng.choice(COMPARISONS), rng.randrange(0, 13))


def random_expression(rng, depth):
    if depth == 0 or rng.random() < 0.3:
        return random_term(rng)
    choice = rng.randrange(4)
    if choice == 0:
        return "%s AND %s" % (random_expression(rng, depth - 1), random_expression(rng, depth - 1))
    if choice == 1:
        return "%s OR %s" % (random_expression(rng, depth - 1), random_expression(rng, depth - 1))
    if choice == 2:
        return "NOT (%s)" % random_expression(rng, depth - 1)
    return "(%s)" % random_expression(rng, depth - 1)


def c_string(s):
    out = '"'
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out += "\\" + c
        elif 32 <= ch < 127:
            out += c
        else:
            out += "\\%03o" % ch
    return out + '"'


def cell(kind, v):
    if v is None:
        return "nullptr"
    if kind in ("dtDate", "dtDateTime"):
        return c_string(repr(serial(v)))
    if kind == "dtBoolean":
        return c_string("1" if v else "0")
    return c_string(str(v) if not isinstance(v, float) else repr(v))


def main():
    check_against_sqlite()
    rng = random.Random(20240611)
    cases = list(HANDWRITTEN)
    seen = set(cases)
    while len(cases) < len(HANDWRITTEN) + 250:
        text = random_expression(rng, 3)
        rows, error = visible_rows(text)
        if error is None and text not in seen:
            seen.add(text)
            cases.append(text)
    out = sys.stdout
    out.write("// Generated by gen_filter_cases.py; do not edit.  Rows, and filter texts\n")
    out.write("// with the ids of the rows they leave visible (or the error they raise).\n")
    out.write("static const TFilterField kFilterFields[] = {\n")
    for name, kind, length in FIELDS:
        out.write("    {%s, %s, %d},\n" % (c_string(name), kind, length))
    out.write("};\n")
    out.write("static const char* const kFilterRows[][%d] = {\n" % len(FIELDS))
    for values in ROWS:
        out.write("    {%s},\n" % ", ".join(cell(kind, v) for (_, kind, _), v in zip(FIELDS, values)))
    out.write("};\n")
    out.write("static const TFilterCase kFilterCases[] = {\n")
    for text in cases:
        rows, error = visible_rows(text)
        if error is not None:
            out.write("    {%s, nullptr, %s},\n" % (c_string(text), c_string(error)))
        else:
            out.write("    {%s, %s, nullptr},\n" % (c_string(text), c_string(" ".join(map(str, rows)))))
    out.write("};\n")


if __name__ == "__main__":
    main()

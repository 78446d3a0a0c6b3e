"""`cursor.callproc` end to end against the TNS test server, in direct mode
and through the stand-in client library: IN, OUT and IN OUT parameters of
each scalar type, NULLs, a function's result, NUMBER arguments exactly
(int and Decimal stored as given, whole values back as the exact int, type
casts of NUMBER first), defaults left out, overloads
chosen by the number of values, packaged, schema-qualified and synonym
names, a REF cursor OUT parameter, and the errors of calls that cannot
run.

Expected values come from Python itself (the values passed, decimal and
datetime arithmetic, hand-computed sums from the bodies); where
python-oracledb can make the same call on the same server, its answers
are compared with ours."""

import datetime
import decimal
import os

import pytest

import oracle
from harness import ServerProcess
from python_homes import whole_second_dates

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]
HOMES = ["direct", "client"]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=USERS) as started:
        yield started


@pytest.fixture(params=HOMES)
def home(request):
    if request.param == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    return request.param


@pytest.fixture
def conn(server, home):
    c = oracle.connect(Direct=home == "direct", DSN=f"{server.host}:{server.port}/test",
                       UserName="scott", Password="tiger")
    yield c
    c.close()


def run(conn, *statements):
    cursor = conn.cursor()
    for sql in statements:
        cursor.execute(sql)
    cursor.close()


# ---- scalar types ---------------------------------------------------------------

# (PL/SQL type, first value, second value, what each comes back as).  The
# Python kinds come from the parameter's described type: NUMBER, INTEGER
# and FLOAT come back as the exact int when whole, else as the nearest
# float.  TIMESTAMP WITH TIME ZONE values carry no zone in and come back
# naive.
_D = datetime.datetime
SCALARS = [
    ("number", 42, -7, 42, -7),
    ("number", decimal.Decimal("1.25"), decimal.Decimal("-0.5"),
     float(decimal.Decimal("1.25")), float(decimal.Decimal("-0.5"))),
    ("integer", 10 ** 20, 3, 10 ** 20, 3),
    ("pls_integer", 5, -2147483648, 5, -2147483648),
    ("binary_float", 1.5, -2.25, 1.5, -2.25),
    ("binary_double", 0.1, 1e300, 0.1, 1e300),
    ("varchar2", "caf\u00e9 \u20ac \U0001f600", "x", "caf\u00e9 \u20ac \U0001f600", "x"),
    ("nvarchar2", "\u00e9\u20ac\u4e2d", "y", "\u00e9\u20ac\u4e2d", "y"),
    ("char", "ab", "c", "ab", "c"),
    ("raw", b"\x00\xff\x7f", b"zz", b"\x00\xff\x7f", b"zz"),
    ("date", _D(2024, 2, 29, 13, 45, 10), _D(1999, 12, 31), _D(2024, 2, 29, 13, 45, 10), _D(1999, 12, 31)),
    ("timestamp", _D(2024, 2, 29, 13, 45, 10, 123456), _D(1970, 1, 1, 0, 0, 0, 1),
     _D(2024, 2, 29, 13, 45, 10, 123456), _D(1970, 1, 1, 0, 0, 0, 1)),
    ("timestamp with time zone", _D(2024, 2, 29, 13, 45, 10, 999999), _D(1, 1, 1),
     _D(2024, 2, 29, 13, 45, 10, 999999), _D(1, 1, 1)),
    ("interval day to second", datetime.timedelta(days=3, hours=4, minutes=5, seconds=6, microseconds=789001),
     -datetime.timedelta(seconds=1, microseconds=5),
     datetime.timedelta(days=3, hours=4, minutes=5, seconds=6, microseconds=789001),
     -datetime.timedelta(seconds=1, microseconds=5)),
    # A YEAR TO MONTH interval is text both ways, in the form a query
    # fetches it: sign, years, "-", two-digit months.
    ("interval year to month", "+02-11", "-01-06", "+02-11", "-01-06"),
    ("clob", "caf\u00e9" * 3000, "z", "caf\u00e9" * 3000, "z"),
    ("blob", bytes(range(256)) * 40, b"q", bytes(range(256)) * 40, b"q"),
    ("boolean", True, False, True, False),
    ("nchar", "\u00e9\u20ac", "n", "\u00e9\u20ac", "n"),
    # Zero characters are text, not padding.
    ("char", "a\x00", "\x00", "a\x00", "\x00"),
    ("nchar", "\x00\u00e9\x00", "\x00", "\x00\u00e9\x00", "\x00"),
    ("nclob", "\u4e2d\u6587" * 2000, "w", "\u4e2d\u6587" * 2000, "w"),
    ("float", 2.5, -1e-10, 2.5, -1e-10),
    ("timestamp with local time zone", _D(2024, 2, 29, 13, 45, 10, 500), _D(2000, 1, 1),
     _D(2024, 2, 29, 13, 45, 10, 500), _D(2000, 1, 1)),
]
SCALAR_IDS = [f"{c[0]}-{type(c[1]).__name__}" for c in SCALARS]



def _stored_name(stem, home, index):
    return f"{stem}{index}_{home[0]}"


@pytest.mark.parametrize("case", SCALARS, ids=SCALAR_IDS)
def test_in_out_and_in_out_of_each_scalar_type(conn, home, case):
    plsql, first, second, first_back, second_back = case
    name = _stored_name("cp_swap", home, SCALARS.index(case))
    run(conn, f"create or replace procedure {name}(i in {plsql}, o out {plsql}, io in out {plsql}) is "
              "begin o := io; io := i; end;")
    cursor = conn.cursor()
    # IN comes back as passed, OUT takes IN OUT's value, IN OUT takes IN's.
    got = cursor.callproc(name, (first, None, second))
    assert got == (first_back, second_back, first_back)
    assert [type(v) for v in got] == [type(first_back), type(second_back), type(first_back)]
    # NULL in, NULL out.
    assert cursor.callproc(name, (None, None, None)) == (None, None, None)
    assert cursor.callproc(name, [second, None, None]) == (
        second_back, None, second_back)


@pytest.mark.parametrize("case", SCALARS, ids=SCALAR_IDS)
def test_a_functions_result_of_each_scalar_type(conn, home, case):
    plsql, first, _, first_back, _ = case
    name = _stored_name("cp_echo", home, SCALARS.index(case))
    run(conn, f"create or replace function {name}(x in {plsql}) return {plsql} is begin return x; end;")
    cursor = conn.cursor()
    # The result takes the first place, before the arguments.
    assert cursor.callproc(name, (None, first)) == (first_back, first_back)
    assert cursor.callproc(name, (None, None)) == (None, None)


# ---- NULL OUT values in each form a server sends -------------------------------------

# A server sends a NULL OUT value as an empty value followed by the
# indicator -1, or (scenario word nullout-empty) followed by 0: an empty
# value is NULL whatever follows it.
NULL_FORMS = {"indicator": "test", "empty": "test.nullout-empty"}


@pytest.fixture(params=list(NULL_FORMS))
def null_form_conn(request, server, home):
    c = oracle.connect(Direct=home == "direct", DSN=f"{server.host}:{server.port}/{NULL_FORMS[request.param]}",
                       UserName="scott", Password="tiger")
    yield c
    c.close()


@pytest.mark.parametrize("case", SCALARS, ids=SCALAR_IDS)
def test_null_out_values_of_each_scalar_type_in_both_forms(null_form_conn, home, case):
    """OUT, IN OUT and a function's result set to NULL come back None; an
    IN OUT value left alone beside them comes back whole, so the reader
    kept its place after each empty value."""
    plsql, first, _, first_back, _ = case
    index = SCALARS.index(case)
    name, func = _stored_name("cp_nullp", home, index), _stored_name("cp_nullf", home, index)
    run(null_form_conn,
        f"create or replace procedure {name}(o out {plsql}, io in out {plsql}, k in out {plsql}) is "
        "begin o := null; io := null; end;",
        f"create or replace function {func}(x in {plsql}) return {plsql} is begin return null; end;")
    cursor = null_form_conn.cursor()
    assert cursor.callproc(name, (None, first, first)) == (None, None, first_back)
    assert cursor.callproc(func, (None, first)) == (None, first_back)
    # A block's OUT bind is read too (execute hands none back).
    cursor.execute(f"declare v {plsql}; begin :o := v; end;", {"o": first})


# python-oracledb's variable type for each PL/SQL type it reads from this
# server.
THEIR_KINDS = {"number": "NUMBER", "integer": "NUMBER", "float": "NUMBER", "pls_integer": "NUMBER",
               "binary_double": "DB_TYPE_BINARY_DOUBLE", "binary_float": "DB_TYPE_BINARY_FLOAT",
               "varchar2": "DB_TYPE_VARCHAR", "nvarchar2": "DB_TYPE_NVARCHAR", "char": "DB_TYPE_CHAR",
               "nchar": "DB_TYPE_NCHAR", "raw": "DB_TYPE_RAW", "date": "DB_TYPE_DATE",
               "timestamp": "DB_TYPE_TIMESTAMP", "timestamp with time zone": "DB_TYPE_TIMESTAMP_TZ",
               "timestamp with local time zone": "DB_TYPE_TIMESTAMP_LTZ",
               "interval day to second": "DB_TYPE_INTERVAL_DS", "clob": "DB_TYPE_CLOB", "blob": "DB_TYPE_BLOB",
               "nclob": "DB_TYPE_NCLOB"}


def test_null_out_values_in_both_forms_as_python_oracledb_reads_them(oracledb, server):
    """The outside reference for the two forms: python-oracledb reads None
    for every NULL OUT value the test server sends in either."""
    for form, service in NULL_FORMS.items():
        other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/{service}")
        try:
            ocur = other.cursor()
            for index, (plsql, first, *_) in enumerate(SCALARS):
                if plsql not in THEIR_KINDS:
                    continue
                name, func = f"cp_nullo{index}", f"cp_nullof{index}"
                ocur.execute(f"create or replace procedure {name}(o out {plsql}, io in out {plsql}) is "
                             "begin o := null; io := null; end;")
                ocur.execute(f"create or replace function {func} return {plsql} is begin return null; end;")
                kind = getattr(oracledb, THEIR_KINDS[plsql])
                out, both = ocur.var(kind), ocur.var(kind)
                both.setvalue(0, first)
                ocur.callproc(name, [out, both])
                assert (out.getvalue(), both.getvalue()) == (None, None), (form, plsql)
                assert ocur.callfunc(func, kind) is None, (form, plsql)
        finally:
            other.close()


# ---- NUMBER arguments, exactly -------------------------------------------------------

D = decimal.Decimal
# IN values of NUMBER arguments that a double would change: each is stored
# exactly, as execute binds it.  A float stays a float.
EXACT_IN = [2 ** 53 + 1, -(2 ** 53 + 1), 2 ** 63, -(2 ** 63) - 1, 12345678901234567890123, int("9" * 38),
            D("123456789.123456789123"), D("-0.000000000000000000000000000001"), D("1E-130"),
            D("9.999999999999999999999999999999999999E+125"), 0, 0.1, 1e-100, -2.5e100]


def decimal_var(cursor, *_):
    return cursor.var(decimal.Decimal, arraysize=cursor.arraysize)


def back_as_read(value, out=False):
    """What an argument reads back as: a whole value as the exact int, any
    other as the nearest float; a float bound IN only as it is."""
    if isinstance(value, float) and not out:
        return value
    return int(value) if value == int(value) else float(value)


@pytest.fixture
def kept(conn, home):
    """A table and two procedures that store their NUMBER or INTEGER
    argument in it."""
    s = home[0]
    run(conn, f"create table cp_kept_{s} (k number, how varchar2(10), n number)",
        f"create or replace procedure cp_keep_{s}(k in number, how in varchar2, x in number) is "
        f"begin insert into cp_kept_{s} values (k, how, x); end;",
        f"create or replace procedure cp_keepi_{s}(k in number, how in varchar2, x in integer) is "
        f"begin insert into cp_kept_{s} values (k, how, x); end;")
    yield s
    run(conn, f"drop procedure cp_keepi_{s}", f"drop procedure cp_keep_{s}", f"drop table cp_kept_{s}")


def stored_numbers(server, table):
    """The NUMBER column of the table as python-oracledb reads it (int or
    Decimal, exactly): {(k, how): n}."""
    oracledb = pytest.importorskip("oracledb")
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        reader = other.cursor()
        reader.outputtypehandler = decimal_var
        stored = {}
        for how in ("callproc", "execute", "integer"):
            reader.execute(f"select k, n from {table} where how = :how", {"how": how})
            stored.update({(int(k), how): n for k, n in reader})
        return stored
    finally:
        other.close()


def test_number_arguments_are_bound_exactly(server, conn, kept):
    """int and Decimal arguments of a NUMBER (and whole ones of an INTEGER)
    are stored as given, as execute stores them; a float as execute stores
    it.  The call's answer reads each back as a whole int or nearest float."""
    cursor = conn.cursor()
    for k, value in enumerate(EXACT_IN):
        assert cursor.callproc(f"cp_keep_{kept}", (k, "callproc", value)) == (k, "callproc", back_as_read(value))
        cursor.execute(f"begin cp_keep_{kept}(:k, :how, :x); end;", {"k": k, "how": "execute", "x": value})
        if not isinstance(value, float) and value == int(value):
            assert cursor.callproc(f"cp_keepi_{kept}", (k, "integer", value)) == (k, "integer", int(value))
    conn.commit()
    stored = stored_numbers(server, f"cp_kept_{kept}")
    for k, value in enumerate(EXACT_IN):
        assert stored[k, "callproc"] == stored[k, "execute"], value
        if not isinstance(value, float):
            assert stored[k, "callproc"] == value, value
            if value == int(value):
                assert stored[k, "integer"] == value, value


# Text given to a NUMBER argument: digits a double would change, blanks,
# an exponent and a fraction.
TEXT_IN = ["12345678901234567890123", "9007199254740993", "-0.000123", " 42 ", "1.5E+3",
           "-" + "9" * 38]


def test_text_number_arguments_are_bound_exactly(server, conn, kept):
    """A str given to a NUMBER argument is stored as execute stores it (the
    server reading the text): exactly, never through a double."""
    cursor = conn.cursor()
    for k, text in enumerate(TEXT_IN):
        cursor.callproc(f"cp_keep_{kept}", (k, "callproc", text))
        cursor.execute(f"begin cp_keep_{kept}(:k, :how, :x); end;", {"k": k, "how": "execute", "x": text})
    conn.commit()
    stored = stored_numbers(server, f"cp_kept_{kept}")
    for k, text in enumerate(TEXT_IN):
        assert stored[k, "callproc"] == stored[k, "execute"] == D(text.strip()), text


# Values of no date given to a DATE or TIMESTAMP argument: a number is no
# day count.
NOT_DATES = [0.1, 5, D("1"), True, 2 ** 70]


@pytest.mark.parametrize("plsql", ["date", "timestamp"])
def test_a_date_argument_refuses_numbers(conn, home, plsql):
    name = f"cp_nodate_{plsql[0]}_{home[0]}"
    run(conn, f"create or replace procedure {name}(a in {plsql}, o out {plsql}) is begin o := a; end;")
    cursor = conn.cursor()
    for value in NOT_DATES:
        with pytest.raises(oracle.OperationalError,
                           match=r"^invalid param type: parameter `A` takes a date or time .*not a value of type "
                                 r"(decimal\.)?" + type(value).__name__ + "$") as raised:
            cursor.callproc(name, (value, None))
        assert getattr(raised.value, "error_code", None) is None
    moment = datetime.datetime(2024, 2, 29, 13, 45, 10)
    assert cursor.callproc(name, (moment, None)) == (moment, moment)


@pytest.mark.parametrize("flag, whole", [(True, 1), (False, 0)])
def test_a_bool_in_a_number_comes_back_as_an_int(conn, home, flag, whole):
    """True and False given to an IN OUT NUMBER come back as the whole
    value they are, as an OUT NUMBER gives it: an int."""
    name = f"cp_boolnum_{home[0]}"
    run(conn, f"create or replace procedure {name}(i in number, o out number, io in out number) is "
              "begin o := i; end;")
    got = conn.cursor().callproc(name, (flag, None, flag))
    assert got == (whole, whole, whole)
    assert [type(v) for v in got] == [int, int, int]


# (PL/SQL type, IN value, IN OUT value): OUT takes IN OUT's value, IN OUT
# takes IN's; each reads back as a whole int or the nearest float.
EXACT_IN_OUT = [
    ("number", 21, 42),
    ("number", 2 ** 60 + 1, -(2 ** 60) - 1),
    ("number", 12345678901234567890123, D("123456789.123456789123")),
    ("number", D("1E+125"), D("-1E-130")),
    ("number", 2.5, 7.0),
    ("integer", 2 ** 60 + 1, int("9" * 38)),
    ("float", 2 ** 60 + 1, D("0.5")),
]


@pytest.mark.parametrize("case", EXACT_IN_OUT, ids=[f"{c[0]}-{c[1]}" for c in EXACT_IN_OUT])
def test_number_out_values_are_whole_ints_or_floats(conn, home, case):
    plsql, first, second = case
    name = _stored_name("cp_nswap", home, EXACT_IN_OUT.index(case))
    func = _stored_name("cp_necho", home, EXACT_IN_OUT.index(case))
    run(conn, f"create or replace procedure {name}(i in {plsql}, o out {plsql}, io in out {plsql}) is "
              "begin o := io; io := i; end;",
        f"create or replace function {func}(x in {plsql}) return {plsql} is begin return x; end;")
    cursor = conn.cursor()
    got = cursor.callproc(name, (first, None, second))
    expected = (back_as_read(first), back_as_read(second, True), back_as_read(first, True))
    assert got == expected
    assert [type(v) for v in got] == [type(v) for v in expected]
    got = cursor.callproc(func, (None, second))
    expected = (back_as_read(second, True), back_as_read(second))
    assert got == expected
    assert [type(v) for v in got] == [type(v) for v in expected]


def test_number_out_values_follow_the_users_type_casts(conn, home):
    """A type cast of NUMBER applies to the values that come back, before
    the whole-int-or-float rule: decimal.Decimal exactly, float, int, str."""
    name = f"cp_ncast_{home[0]}"
    run(conn, f"create or replace procedure {name}(i in number, o out number, io in out number) is "
              "begin o := io; io := i; end;")
    first, second = D("123456789.123456789123"), 2 ** 60 + 1
    cursor = conn.cursor()
    cursor.addtypecast(oracle.NUMBER, decimal.Decimal)
    got = cursor.callproc(name, (first, None, second))
    assert got == (first, second, first)
    assert [type(v) for v in got] == [D, int, D]
    cursor = conn.cursor()
    conn.addtypecast(oracle.NUMBER, float)
    got = cursor.callproc(name, (first, None, second))
    assert got == (float(first), float(second), float(first))
    assert [type(v) for v in got] == [float] * 3
    conn.cleartypecast()
    conn.addtypecast(oracle.NUMBER, int)
    # The whole part, as int() gives it.
    assert cursor.callproc(name, (-first, None, second)) == (-123456789, second, -123456789)
    conn.cleartypecast()
    cursor.addtypecast(oracle.NUMBER, str)
    assert cursor.callproc(name, (second, None, 21)) == (str(second), "21", str(second))
    cursor.cleartypecast()
    assert cursor.callproc(name, (second, None, 21)) == (second, 21, second)


def test_number_out_values_match_python_oracledb(server, conn, home):
    """The values python-oracledb's int variables read from the same calls,
    exactly (its default for a NUMBER variable is float)."""
    oracledb = pytest.importorskip("oracledb")
    name, func = f"cp_nboth_{home[0]}", f"cp_nbothf_{home[0]}"
    run(conn, f"create or replace procedure {name}(i in number, o out number, io in out number) is "
              "begin o := io; io := i; end;",
        f"create or replace function {func}(x in number) return number is begin return x * 2; end;")
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        ocur = other.cursor()
        cursor = conn.cursor()
        for first, second in [(21, 42), (2 ** 60 + 1, 12345678901234567890123), (0, -(2 ** 53) - 1)]:
            out, both = ocur.var(int), ocur.var(int)
            both.setvalue(0, second)
            ocur.callproc(name, [first, out, both])
            theirs = (out.getvalue(), both.getvalue())
            ours = cursor.callproc(name, (first, None, second))[1:]
            assert ours == theirs
            assert [type(v) for v in ours] == [type(v) for v in theirs]
            assert cursor.callproc(func, (None, first))[0] == ocur.callfunc(func, int, [first])
    finally:
        other.close()


# ---- names, defaults, overloads -----------------------------------------------------

@pytest.fixture
def stored(conn, home):
    """Stored code named per home (the homes share the server's database):
    a procedure with a default, an overloaded package with a function, a
    private synonym of the procedure and a public one of the package."""
    s = home[0]
    run(conn,
        f"create or replace procedure cp_add_{s}(a in number, b in number default 10, c out number) is "
        "begin c := a + b; end;",
        f"create or replace procedure cp_defs_{s}(a in number, b in number default 2, c in varchar2 default 'x', "
        "r out varchar2) is begin r := to_char(a * b) || c; end;",
        f"create or replace package cp_pk_{s} as procedure q(a out number); "
        "procedure q(a out number, b in number); procedure q(a out number, b in number, c in number); "
        "function r(x in number) return number; end;",
        f"create or replace package body cp_pk_{s} as procedure q(a out number) is begin a := 1; end; "
        "procedure q(a out number, b in number) is begin a := b + 1; end q; "
        "procedure q(a out number, b in number, c in number) is begin a := b * c; end q; "
        "function r(x in number) return number is begin return x * 3; end; end;",
        f"create or replace synonym cp_syn_{s} for cp_add_{s}",
        f"create or replace public synonym cp_pks_{s} for cp_pk_{s}")
    yield s
    run(conn, f"drop public synonym cp_pks_{s}", f"drop synonym cp_syn_{s}", f"drop package cp_pk_{s}",
        f"drop procedure cp_defs_{s}", f"drop procedure cp_add_{s}")


# (name with {s} for the home's letter, values, expected result), each sum
# worked out by hand from the bodies above.
NAMED_CALLS = [
    ("cp_add_{s}", (5, 1, None), (5.0, 1.0, 6.0)),
    ("CP_ADD_{s}", (-2, 0.5, None), (-2.0, 0.5, -1.5)),
    ('"CP_ADD_{S}"', (1, 1, None), (1.0, 1.0, 2.0)),
    ("scott.cp_add_{s}", (2, 3, None), (2.0, 3.0, 5.0)),
    ("SCOTT.cp_add_{s}", (0, 0, None), (0.0, 0.0, 0.0)),
    ("cp_syn_{s}", (7, 8, None), (7.0, 8.0, 15.0)),
    ("cp_pk_{s}.q", (None,), (1.0,)),
    ("cp_pk_{s}.q", (None, 41), (42.0, 41.0)),
    ("cp_pk_{s}.q", (None, 6, 7), (42.0, 6.0, 7.0)),
    ("scott.cp_pk_{s}.q", (None, -1), (0.0, -1.0)),
    ("cp_pks_{s}.q", (None, 9), (10.0, 9.0)),
    ("cp_pks_{s}.q", (None, 2, 5), (10.0, 2.0, 5.0)),
    ("cp_pk_{s}.r", (None, 14), (42.0, 14.0)),
    ("scott.cp_pk_{s}.r", (None, -1), (-3.0, -1.0)),
]


@pytest.mark.parametrize("name, values, expected", NAMED_CALLS)
def test_packaged_qualified_and_synonym_names_and_overloads(conn, stored, name, values, expected):
    called = name.format(s=stored, S=stored.upper())
    assert conn.cursor().callproc(called, values) == expected


# (values, expected), by hand from cp_defs: r := to_char(a * b) || c.
DEFAULT_CALLS = [
    ((3, 4, "y", None), (3.0, 4.0, "y", "12y")),
    # NULL passed is NULL, not the default: 3 * NULL is NULL, and so is
    # NULL || NULL.
    ((3, None, None, None), (3.0, None, None, None)),
    ((3, None, "z", None), (3.0, None, "z", "z")),
]


@pytest.mark.parametrize("values, expected", DEFAULT_CALLS)
def test_defaults_given_values_and_nulls(conn, stored, values, expected):
    assert conn.cursor().callproc(f"cp_defs_{stored}", values) == expected


def test_defaults_left_out(conn, stored):
    # Only the last parameters can be left out of a list of values; here
    # they are the two with defaults, after the OUT parameter.
    name = f"cp_tail_{stored}"
    run(conn, f"create or replace procedure {name}(r out varchar2, a in number, "
              "b in number default 2, c in varchar2 default 'x') is begin r := to_char(a * b) || c; end;")
    cursor = conn.cursor()
    try:
        assert cursor.callproc(name, (None, 3, 4, "y")) == ("12y", 3.0, 4.0, "y")
        assert cursor.callproc(name, (None, 3, 4)) == ("12x", 3.0, 4.0)
        assert cursor.callproc(name, [None, 3]) == ("6x", 3.0)
        # A left-out parameter that has no default, and one too many.
        for values in [(None,), (None, 3, 4, "y", 5)]:
            with pytest.raises(oracle.OperationalError, match="incorrect number of parameter values"):
                cursor.callproc(name, values)
        # A function's result is no parameter to leave out.
        assert cursor.callproc(f"cp_pk_{stored}.r", (None, 2)) == (6.0, 2.0)
    finally:
        run(conn, f"drop procedure {name}")


# ---- REF cursors -------------------------------------------------------------------

def test_ref_cursor_out_parameter_and_result(conn, home):
    s = home[0]
    run(conn,
        f"create or replace procedure cp_rc_{s}(n in number, c out sys_refcursor) is begin "
        "open c for select level * n as v from dual connect by level <= 3; end;",
        f"create or replace function cp_rcf_{s}(n in number) return sys_refcursor is c sys_refcursor; begin "
        "open c for select level as k, 'row' || level as t from dual connect by level <= n; return c; end;")
    cursor = conn.cursor()
    for n in (4, -7):
        got_n, rows = cursor.callproc(f"cp_rc_{s}", (n, None))
        assert got_n == n
        assert type(rows) is type(cursor)
        assert [d[0] for d in rows.description] == ["V"]
        assert rows.fetchall() == [(n,), (2 * n,), (3 * n,)]
    result, n = cursor.callproc(f"cp_rcf_{s}", (None, 2))
    assert n == 2
    assert list(result) == [(1, "row1"), (2, "row2")]
    # A cursor object given as the value receives the rows.
    target = conn.cursor()
    cursor.callproc(f"cp_rc_{s}", (5, target))
    assert target.fetchall() == [(5,), (10,), (15,)]


# A call that hands out a REF cursor runs its block once, with the values
# given, however the cursor reaches the caller.  Each case: the objects'
# stem, our call, python-oracledb's call (each given a fresh cursor of its
# client and answering the REF cursor's rows), the key the block stores
# (None: the block fails after storing it).  The table must then hold what
# python-oracledb leaves, with the cursor's rows alike.
def _ours_proc(cursor, name, k, given):
    return cursor.callproc(name, [k, given])[1]


def _ours_proc_given(cursor, name, k, given):
    cursor.callproc(name, [k, given])
    return given


def _ours_func(cursor, name, k, given):
    return cursor.callproc(name, [None, k])[0]


def _ours_block(cursor, name, k, given):
    cursor.execute(f"begin {name}(:k, :c); end;", [k, given])
    return given


def _theirs_proc(oracledb, cursor, name, k):
    out = cursor.var(oracledb.DB_TYPE_CURSOR)
    cursor.callproc(name, [k, out])
    return out.getvalue()


def _theirs_func(oracledb, cursor, name, k):
    return cursor.callfunc(name, oracledb.DB_TYPE_CURSOR, [k])


def _theirs_block(oracledb, cursor, name, k):
    out = cursor.var(oracledb.DB_TYPE_CURSOR)
    cursor.execute(f"begin {name}(:k, :c); end;", [k, out])
    return out.getvalue()


RUN_ONCE_CASES = [
    ("procedure, None given", "p", _ours_proc, _theirs_proc, 2),
    ("procedure, cursor given", "p", _ours_proc_given, _theirs_proc, 2),
    ("loop bound by the argument", "l", _ours_proc, _theirs_proc, 3),
    ("function result", "f", _ours_func, _theirs_func, 2),
    ("anonymous block, cursor given", "p", _ours_block, _theirs_block, 2),
    ("failing procedure", "e", _ours_proc, _theirs_proc, 4),
]


@pytest.fixture
def run_once(conn, home):
    """A table and the objects that write to it and open a cursor: p
    stores k, l stores 1..k, f is p as a function, e stores k and then
    fails; the cursor answers (k, 'x' || k) and (2k, 'x' || 2k)."""
    s = home[0]
    table = f"cp_once_{s}"
    query = "select level * k as v, 'x' || (level * k) as t from dual connect by level <= 2"
    run(conn, f"create table {table} (k number)",
        f"create or replace procedure cp_once_p_{s}(k in number, c out sys_refcursor) is begin "
        f"insert into {table} values (k); open c for {query}; end;",
        f"create or replace procedure cp_once_l_{s}(k in number, c out sys_refcursor) is begin "
        f"for i in 1 .. k loop insert into {table} values (i); end loop; open c for {query}; end;",
        f"create or replace function cp_once_f_{s}(k in number) return sys_refcursor is c sys_refcursor; begin "
        f"insert into {table} values (k); open c for {query}; return c; end;",
        f"create or replace procedure cp_once_e_{s}(k in number, c out sys_refcursor) is begin "
        f"insert into {table} values (k); open c for {query}; "
        "raise_application_error(-20001, 'after the insert'); end;")
    yield s, table
    run(conn, f"drop table {table}")


def _stored_keys(cursor, table):
    cursor.execute(f"select k from {table} order by k")
    return [row[0] for row in cursor.fetchall()]


@pytest.mark.parametrize("case", RUN_ONCE_CASES, ids=[c[0] for c in RUN_ONCE_CASES])
def test_a_call_that_hands_out_a_ref_cursor_runs_once(oracledb, server, conn, run_once, case):
    _, stem, ours, theirs, k = case
    s, table = run_once
    name = f"cp_once_{stem}_{s}"
    fails = stem == "e"
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        ocur = other.cursor()
        if fails:
            with pytest.raises(oracledb.DatabaseError):
                theirs(oracledb, ocur, name, k)
        else:
            theirs_rows = theirs(oracledb, ocur, name, k)
            theirs_names = [d[0] for d in theirs_rows.description]
            theirs_rows = theirs_rows.fetchall()
        theirs_keys = _stored_keys(other.cursor(), table)
        other.rollback()
    finally:
        other.close()
    assert theirs_keys == ([] if fails else list(range(1, k + 1)) if stem == "l" else [k])
    cursor = conn.cursor()
    for _ in range(2):
        # Again on the same cursor: a second preparation runs nothing either.
        if fails:
            with pytest.raises(oracle.DatabaseError, match="20001"):
                ours(cursor, name, k, None)
        else:
            rows = ours(cursor, name, k, conn.cursor())
            assert [d[0] for d in rows.description] == theirs_names == ["V", "T"]
            assert rows.fetchall() == theirs_rows == [(k, f"x{k}"), (2 * k, f"x{2 * k}")]
        assert _stored_keys(conn.cursor(), table) == theirs_keys
        run(conn, f"delete from {table}")
    # The session goes on.
    cursor.execute("select 5 from dual")
    assert cursor.fetchall() == [(5,)]


@pytest.mark.parametrize("n", [3, 30])
def test_a_cursor_given_for_a_ref_cursor_comes_back_as_itself(oracledb, server, conn, home, n):
    """A cursor object passed for a REF cursor parameter is the call's
    answer in that place, holding the cursor's rows (python-oracledb's
    callproc answers the same object); None there still gives a new cursor
    with the rows."""
    name = f"cp_rcself_{home[0]}_{n}"
    run(conn, f"create or replace procedure {name}(c out sys_refcursor) is begin "
              f"open c for select 'r' || level as t from dual connect by level <= {n}; end;")
    expected = [(f"r{i}",) for i in range(1, n + 1)]
    cursor = conn.cursor()
    given = conn.cursor()
    answer = cursor.callproc(name, [given])
    assert answer[0] is given
    assert given.fetchall() == expected
    made, = cursor.callproc(name, [None])
    assert made is not given and made.fetchall() == expected
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        theirs = other.cursor()
        assert other.cursor().callproc(name, [theirs])[0] is theirs
        assert theirs.fetchall() == expected
    finally:
        other.close()


# How a cursor whose first k rows a block fetched reaches the caller: a
# procedure's OUT parameter (None given, or a cursor object), a function's
# result, an implicit result.  Each (home, n, k) reads rows k+1..n, no
# more, as python-oracledb does on the same server.
PREFETCHED_KINDS = ["out parameter", "cursor given", "function result", "implicit result"]


def _prefetched_rows(conn, kind, name):
    cursor = conn.cursor()
    if kind == "out parameter":
        return cursor.callproc(f"{name}_p", [None])[0].fetchall()
    if kind == "cursor given":
        given = conn.cursor()
        cursor.callproc(f"{name}_p", [given])
        return given.fetchall()
    if kind == "function result":
        return cursor.callproc(f"{name}_f", [None])[0].fetchall()
    cursor.execute(f"begin {name}_i; end;")
    return cursor.fetchall()


def _prefetched_rows_theirs(oracledb, other, kind, name):
    cursor = other.cursor()
    if kind in ("out parameter", "cursor given"):
        given = other.cursor()
        cursor.callproc(f"{name}_p", [given])
        return given.fetchall()
    if kind == "function result":
        return cursor.callfunc(f"{name}_f", oracledb.DB_TYPE_CURSOR).fetchall()
    cursor.execute(f"begin {name}_i; end;")
    result, = cursor.getimplicitresults()
    return result.fetchall()


@pytest.mark.parametrize("n,k", [(3, 0), (3, 2), (3, 3), (30, 0), (30, 2), (30, 29), (30, 30)])
def test_rows_fetched_in_plsql_before_the_cursor_is_handed_out(oracledb, server, conn, home, n, k):
    name = f"cp_pre_{home[0]}_{n}_{k}"
    query = f"select level as n, 'r' || level as t from dual connect by level <= {n}"
    fetches = f"for j in 1 .. {k} loop fetch c into i, t; end loop;"
    run(conn,
        f"create or replace procedure {name}_p(c out sys_refcursor) is i number; t varchar2(10); begin "
        f"open c for {query}; {fetches} end;",
        f"create or replace function {name}_f return sys_refcursor is c sys_refcursor; i number; "
        f"t varchar2(10); begin open c for {query}; {fetches} return c; end;",
        f"create or replace procedure {name}_i is c sys_refcursor; i number; t varchar2(10); begin "
        f"open c for {query}; {fetches} dbms_sql.return_result(c); end;")
    expected = [(i, f"r{i}") for i in range(k + 1, n + 1)]
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        for kind in PREFETCHED_KINDS:
            assert _prefetched_rows_theirs(oracledb, other, kind, name) == expected, kind
            assert _prefetched_rows(conn, kind, name) == expected, kind
    finally:
        other.close()
    # The session goes on.
    cursor = conn.cursor()
    cursor.execute("select 5 from dual")
    assert cursor.fetchall() == [(5,)]


def test_a_hundred_and_sixty_arguments(conn, home):
    # More arguments than a fixed describe array of 150 would hold; the sum
    # 1 + ... + 160 is 160 x 161 / 2 = 12880.
    name = f"cp_wide_{home[0]}"
    args = "".join(f"a{i} in number, " for i in range(1, 161))
    body = "".join(f" s := s + a{i};" for i in range(1, 161))
    run(conn, f"create or replace procedure {name}({args}s out number) is begin s := 0;{body} end;")
    got = conn.cursor().callproc(name, list(range(1, 161)) + [None])
    assert got == tuple(float(i) for i in range(1, 161)) + (12880.0,)


# ---- errors ------------------------------------------------------------------------

def test_a_missing_procedure_is_the_servers_error(conn):
    cursor = conn.cursor()
    for name in ("cp_nothing_here", "scott.cp_nothing_here", "cp_nopkg.cp_nothing"):
        with pytest.raises(oracle.OperationalError) as raised:
            cursor.callproc(name, (1,))
        assert raised.value.error_code == "4043"
        assert "ORA-04043" in str(raised.value)
    # The cursor and the session go on.
    cursor.execute("select 1 from dual")
    assert cursor.fetchall() == [(1,)]


@pytest.mark.parametrize("values", [(1,), (1, 2, None, 4), (), [1, 2, 3, 4, 5]])
def test_wrong_argument_counts(conn, stored, values):
    cursor = conn.cursor()
    # cp_add takes three (b may be left out at the end only with c, an OUT).
    with pytest.raises(oracle.OperationalError, match="incorrect number of parameter values"):
        cursor.callproc(f"cp_add_{stored}", values)
    assert cursor.callproc(f"cp_add_{stored}", (1, 2, None)) == (1.0, 2.0, 3.0)


@pytest.mark.parametrize("name", [
    "cp_x; delete from cp_victim_{s}",
    "cp_x(1); delete from cp_victim_{s}; --",
    "cp_x --",
    "cp_x/**/",
    "\"cp_x\"\"\"",
    "a.b.c.d",
    "cp_add_{s} (1)",
    "cp_add_{s}'",
    "1cp",
    "cp_add_{s}\ndelete from cp_victim_{s}",
])
def test_names_that_carry_sql_are_refused_before_any_call(conn, stored, name):
    s = stored
    run(conn, f"create table cp_victim_{s} (n number)", f"insert into cp_victim_{s} values (1)")
    try:
        cursor = conn.cursor()
        with pytest.raises(oracle.OperationalError, match="Invalid stored procedure name"):
            cursor.callproc(name.format(s=s), ())
        cursor.execute(f"select count(*) from cp_victim_{s}")
        assert cursor.fetchall() == [(1,)]
    finally:
        run(conn, f"drop table cp_victim_{s}")


# Argument names the procedure quotes, holding what would be SQL outside
# quotes or starting with a digit: the call quotes them as the description
# spells them, as argument and as bind (a BOOLEAN's too), whether the
# describe call or (a release 8.0.5 server) DBMS_DESCRIBE describes them;
# python-oracledb makes the same call.
QUOTED_ARGUMENTS = ["1ST", "A.B", "A:B", "A;B", "A'B", "A--B", "A/*B", "a.b"]


def test_arguments_with_quoted_names(conn, home, oracledb, server):
    old = oracle.connect(Direct=home == "direct", DSN=f"{server.host}:{server.port}/test.v805",
                         UserName="scott", Password="tiger")
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        ocur = other.cursor()
        for i, argument in enumerate(QUOTED_ARGUMENTS):
            name, flag = _stored_name("cp_quoted", home, i), _stored_name("cp_quotedb", home, i)
            run(conn, f'create or replace procedure {name}(x in number, "{argument}" in out number, '
                      f'"{argument}2" out varchar2) is begin "{argument}" := "{argument}" + x; '
                      f'"{argument}2" := \'{argument.replace(chr(39), chr(39) * 2)}\'; end;',
                f'create or replace procedure {flag}(x in number, "{argument}" out boolean) is '
                f'begin "{argument}" := x > 0; end;')
            for cursor in (conn.cursor(), old.cursor()):
                assert cursor.callproc(name, (1, 41, None)) == (1, 42, argument), argument
                assert cursor.callproc(flag, (1, None)) == (1, True), argument
            both, text = ocur.var(int), ocur.var(str)
            both.setvalue(0, 41)
            ocur.callproc(name, [1, both, text])
            assert (both.getvalue(), text.getvalue()) == (42, argument), argument
    finally:
        other.close()
        old.close()


def test_argument_errors_of_the_method(conn):
    cursor = conn.cursor()
    with pytest.raises(oracle.ProgrammingError, match="no procedure specified"):
        cursor.callproc()
    for bad in ("", "  \t", 5, b"cp_add"):
        with pytest.raises(oracle.ProgrammingError, match="invalid procedure specified"):
            cursor.callproc(bad)


# ---- the same calls from python-oracledb --------------------------------------------

# Types whose Python values both clients give alike.
SHARED_TYPES = [c for c in SCALARS if c[0] in (
    "varchar2", "nvarchar2", "date", "timestamp", "binary_double", "interval day to second")]


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


def test_our_answers_match_python_oracledb(oracledb, server, home, conn):
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        ocur = other.cursor()
        cursor = conn.cursor()
        for plsql, first, second, _, _ in SHARED_TYPES:
            name = f"cp_both_{home[0]}"
            run(conn, f"create or replace procedure {name}(i in {plsql}, o out {plsql}, io in out {plsql}) is "
                      "begin o := io; io := i; end;")
            kind = {"varchar2": str, "nvarchar2": str, "date": oracledb.DATETIME,
                    "timestamp": oracledb.TIMESTAMP, "binary_double": oracledb.NATIVE_FLOAT,
                    "interval day to second": oracledb.INTERVAL}[plsql]
            given, out, both = (ocur.var(kind, 100) if kind is str else ocur.var(kind) for _ in range(3))
            given.setvalue(0, first)
            both.setvalue(0, second)
            theirs = ocur.callproc(name, [given, out, both])
            ours = cursor.callproc(name, (first, None, second))
            assert list(ours) == [given.getvalue(), out.getvalue(), both.getvalue()], plsql
        run(conn, f"create or replace function cp_bothf_{home[0]}(x in number) return number is "
                  "begin return x * 2; end;")
        assert cursor.callproc(f"cp_bothf_{home[0]}", (None, 21))[0] == ocur.callfunc(
            f"cp_bothf_{home[0]}", oracledb.NUMBER, [21])
    finally:
        other.close()


def test_dates_of_every_century_come_back_to_the_second(oracledb, server, home, conn):
    """DATE arguments of years 1 to 9999 through IN, OUT and IN OUT and a
    function's result are the whole seconds passed, as python-oracledb's
    variables read them."""
    name, func = f"cp_dates_{home[0]}", f"cp_datef_{home[0]}"
    run(conn, f"create or replace procedure {name}(i in date, o out date, io in out date) is "
              "begin o := io; io := i; end;",
        f"create or replace function {func}(x in date) return date is begin return x; end;")
    dates = whole_second_dates()
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        ocur = other.cursor()
        cursor = conn.cursor()
        for first, second in zip(dates, dates[::-1]):
            assert cursor.callproc(name, (first, None, second)) == (first, second, first), first
            assert cursor.callproc(func, (None, first)) == (first, first), first
            out, both = ocur.var(oracledb.DATETIME), ocur.var(oracledb.DATETIME)
            both.setvalue(0, second)
            ocur.callproc(name, [first, out, both])
            assert (out.getvalue(), both.getvalue()) == (second, first), first
    finally:
        other.close()


@pytest.mark.parametrize("text", ["two years", "+02-", "", "9999999999-01"])
def test_a_year_to_month_interval_of_bad_text_is_a_clear_error(conn, home, text):
    name = f"cp_ym_{home[0]}"
    run(conn, f"create or replace function {name}(x in interval year to month) return interval year to month is "
              "begin return x; end;")
    cursor = conn.cursor()
    if text == "":
        # The empty str is Oracle's NULL.
        assert cursor.callproc(name, (None, text)) == (None, None)
        return
    with pytest.raises(oracle.OperationalError):
        cursor.callproc(name, (None, text))
    assert cursor.callproc(name, (None, "-00-01")) == ("-00-01", "-00-01")


# ---- PL/SQL integers and constrained numbers ------------------------------------

# (procedure text after its name, the values given, what comes back or the
# server's error; a NUMBER that is not whole comes back as a float): SIMPLE_INTEGER is described as an integer, as
# PLS_INTEGER is; a binary integer outside 32 bits is ORA-01426 and a
# NUMBER(p, s) variable rounds to its scale and refuses more digits than
# its precision with ORA-06502, as PL/SQL does.
PLSQL_NUMBERS = [
    ("(a out simple_integer) is begin a := 42; end;", [None], (42,)),
    ("(a in simple_integer, b out simple_integer) is begin b := a + 1; end;", [-7, None], (-7, -6)),
    ("(a out simple_integer) is begin a := 2147483648; end;", [None], "ORA-01426: numeric overflow"),
    ("(a out pls_integer) is begin a := -2147483649; end;", [None], "ORA-01426: numeric overflow"),
    ("(a in number, b out number) is v pls_integer; begin v := a; b := v; end;", [2 ** 70, None],
     "ORA-01426: numeric overflow"),
    ("(a in number, b out number) is v pls_integer := a; begin b := v; end;", [decimal.Decimal("2.5"), None],
     (decimal.Decimal("2.5"), 3)),
    ("(a in number, b out number) is v number(5); begin v := a; b := v; end;", [2 ** 70, None],
     "ORA-06502: PL/SQL: numeric or value error: number precision too large"),
    ("(a in number, b out number) is v number(5,-2); begin v := a; b := v; end;", [1234567, None],
     (1234567, 1234600)),
    ("(a in number, b out number) is v number(5,2) := a; begin b := v; end;", [decimal.Decimal("1.005"), None],
     (1.005, 1.01)),
    ("(a in number, b out number) is v number(5,2) := a; begin b := v; end;", [1000, None],
     "ORA-06502: PL/SQL: numeric or value error: number precision too large"),
]


@pytest.mark.parametrize("text,given,expected", PLSQL_NUMBERS)
def test_plsql_integers_and_constrained_numbers_hold_what_the_database_holds(conn, home, text, given, expected):
    name = f"cp_num_{home[0]}"
    run(conn, f"create or replace procedure {name}{text}")
    cursor = conn.cursor()
    if isinstance(expected, str):
        with pytest.raises(oracle.DatabaseError) as error:
            cursor.callproc(name, given)
        assert str(error.value).startswith(expected)
    else:
        assert cursor.callproc(name, given) == expected


# A float given to a PL/SQL integer becomes the nearest integer, a half
# away from zero, as the server turns a number into one: the same as
# python-oracledb's call and the server's own CAST to NUMBER(9), and
# Python's decimal rounding of the exact double.  The IN value comes back
# as the integer the parameter held.
HALVES = [2.5, 0.5, -0.5, -2.5, 1.5, 0.49999999999999994, -1e8 - 0.5]


@pytest.mark.parametrize("plsql", ["pls_integer", "simple_integer", "binary_integer"])
def test_a_float_given_to_a_plsql_integer_rounds_halves_away_from_zero(conn, home, oracledb, server, plsql):
    name = f"cp_half_{home[0]}"
    run(conn, f"create or replace procedure {name}(a in {plsql}, b out number, c in out {plsql}) is "
              "begin b := a; c := c + 1; end;")
    cursor = conn.cursor()
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        ocur = other.cursor()
        for value in HALVES:
            whole = int(decimal.Decimal(value).to_integral_value(decimal.ROUND_HALF_UP))
            assert cursor.callproc(name, (value, None, value)) == (whole, whole, whole + 1), value
            out, both = ocur.var(oracledb.NUMBER), ocur.var(oracledb.NUMBER)
            both.setvalue(0, value)
            ocur.callproc(name, [value, out, both])
            assert (out.getvalue(), both.getvalue()) == (whole, whole + 1), value
            cursor.execute("select cast(:v as number(9)) from dual", [value])
            assert cursor.fetchone() == (whole,), value
    finally:
        other.close()


# (type, the attribute's value given, what it keeps or the server's error; a
# NUMBER column that is not whole reads as a float):
# a NUMBER(p, s) attribute as a column keeps it, built in SQL or bound.
ATTRIBUTE_NUMBERS = [
    ("number(18)", 2 ** 64, "ORA-01438"),
    ("number(18)", 10 ** 17, 10 ** 17),
    ("number(5,-2)", 1234567, 1234600),
    ("number(4,1)", decimal.Decimal("12.35"), 12.4),
]


@pytest.mark.parametrize("declared,given,kept", ATTRIBUTE_NUMBERS)
def test_number_attributes_keep_what_their_precision_and_scale_allow(conn, home, declared, given, kept):
    name = f"cp_nat_{home[0]}"
    run(conn, f"create type {name} as object (n {declared})", f"create table {name}_t (id number, o {name})")
    try:
        cursor = conn.cursor()
        for how in ("built", "bound"):
            if how == "built":
                statement, values = f"insert into {name}_t values (1, {name}(:n))", {"n": given}
            else:
                cursor.setinputsizes(None, name.upper())
                statement, values = f"insert into {name}_t values (:i, :o)", [2, (given,)]
            if isinstance(kept, str):
                with pytest.raises(oracle.DatabaseError, match=kept):
                    cursor.execute(statement, values)
                continue
            cursor.execute(statement, values)
            cursor.execute(f"select t.o.n from {name}_t t")
            assert cursor.fetchall() == [(kept,)], how
            cursor.execute(f"delete from {name}_t")
    finally:
        run(conn, f"drop table {name}_t", f"drop type {name}")


# Argument names beyond ASCII stand quoted in the call block (as argument
# and as bind), so they read as written whatever the server takes for a
# letter; python-oracledb binds the same name unquoted, which the server
# takes as a name of letters of its character set.
def test_argument_names_beyond_ascii(conn, home, oracledb, server):
    name = _stored_name("cp_accent", home, 0)
    run(conn, f"create or replace procedure {name}(\"P\u00c9\" in varchar2, \"Q\u00dc\" out varchar2, "
              f"\"\u4e2d\" in out number) is begin \"Q\u00dc\" := \"P\u00c9\" || '!'; "
              f"\"\u4e2d\" := \"\u4e2d\" + 1; end;")
    assert conn.cursor().callproc(name, ("a", None, 41)) == ("a", "a!", 42)
    other = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        out = other.cursor().var(str)
        other.cursor().execute("begin :o := :P\u00c9 || :\u4e2d; end;", {"o": out, "P\u00c9": "a", "\u4e2d": "b"})
        assert out.getvalue() == "ab"
    finally:
        other.close()

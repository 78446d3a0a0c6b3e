"""The module `oracle` without a server: import, constants, the exception
classes, the date and time constructors (checked against the standard
library's datetime), the binary type and the DB type objects."""

import array
import datetime
import inspect
import os
import pydoc
import subprocess
import sys
import textwrap

import pytest

import oracle


def run_python(code, **env):
    """Runs code in a fresh interpreter with the test's module path; answers
    its standard output."""
    environ = dict(os.environ, **env)
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=environ,
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


# Import and constants -------------------------------------------------------

def test_constants():
    assert (oracle.apilevel, oracle.threadsafety, oracle.paramstyle, oracle.version) == \
        ("2.0", 2, "named", "1.0.1")


def test_module_doc_and_attributes():
    lines = oracle.__doc__.split("\n")
    assert lines[0] == "Halvorn Quorvel" and lines[1] == ""
    assert lines[2].startswith("Quorvel is a connectivity solution for accessing Oracle")
    assert "Version: 1.0.1" in lines
    assert type(oracle.Binary(b"x")) is oracle.binary


def test_help_shows_the_classes_and_their_methods():
    """help(oracle) documents the connection and cursor classes with every
    method and attribute, each with a text of its own."""
    text = pydoc.render_doc(oracle, renderer=pydoc.plaintext)
    for line in ["class connection(builtins.object)", "class cursor(builtins.object)", "class binary(builtins.object)",
                 "commit(self, /)", "cursor(self, /, name=None)", "execute(self, operation, parameters=None, /)",
                 "executemany(self, operation, seq_of_parameters, /)", "fetchmany(self, size=0, /)"]:
        assert line in text, line
    assert "not available yet" not in text
    for cls in (oracle.connection, oracle.cursor, oracle.binary):
        for name, member in vars(cls).items():
            if not name.startswith("_"):
                assert (member.__doc__ or "").strip(), f"{cls.__name__}.{name}"
    assert oracle.connection.__module__ == oracle.cursor.__module__ == "oracle"


def test_docstrings_end_lines_with_newline_only():
    docs = [oracle.__doc__, oracle.binary.__doc__, oracle.Error.__doc__, oracle.STRING.__doc__]
    docs += [getattr(oracle, name).__doc__ for name in dir(oracle) if callable(getattr(oracle, name))]
    docs += [getattr(oracle.binary, name).__doc__ for name in dir(oracle.binary) if not name.startswith("__")]
    docs = [doc for doc in docs if doc]
    assert len(docs) > 20 and not [doc for doc in docs if "\r" in doc]


# Each function with the parameters it takes, as inspect reads them from
# the docstring's first line (the methods: test_python_cursor.py).
SIGNATURES = [
    ("connect", "(connectstring='', /, **params)"),
    ("Date", "(year, month, day, /)"),
    ("Time", "(hour, minute, second, tzinfo=None, /)"),
    ("Timestamp", "(year, month, day, hour=0, minute=0, second=0.0, tzinfo=None, /)"),
    ("DateFromTicks", "(ticks, /)"),
    ("TimeFromTicks", "(ticks, /)"),
    ("TimestampFromTicks", "(ticks, /)"),
    ("Binary", "(value, /)"),
]


@pytest.mark.parametrize("name,signature", SIGNATURES)
def test_text_signatures(name, signature):
    function = getattr(oracle, name)
    assert str(inspect.signature(function)) == signature
    # help() shows the parameters; the signature line is not left in the text.
    assert name + signature in pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert not function.__doc__.startswith(name + "(")


def test_import_in_a_fresh_interpreter():
    out = run_python("""
        import oracle, sys
        assert sys.modules["oracle"] is __import__("oracle")
        print(oracle.version, oracle.Error.__module__)
    """)
    assert out.split() == ["1.0.1", "oracle"]


def test_import_after_a_failed_first_import():
    """The first import fails while the module imports datetime; the process
    state it left must not break the second import."""
    out = run_python("""
        import sys
        sys.modules["datetime"] = None
        try:
            import oracle
        except ImportError as e:
            print("failed", type(e).__name__)
        del sys.modules["datetime"]
        sys.modules.pop("oracle", None)
        import oracle, datetime
        assert oracle.Date(2024, 3, 5) == datetime.date(2024, 3, 5)
        assert issubclass(oracle.OraOperationalError, oracle.OperationalError)
        print("ok", len(oracle.STRING))
    """)
    assert out.split() == ["failed", "ImportError", "ok", "8"]


# Exceptions ----------------------------------------------------------------

HIERARCHY = [
    ("Warning", Exception, "This exception is raised for important warnings like data truncations while"),
    ("Error", Exception, "This exception is the base class of all error exceptions. You can use"),
    ("InterfaceError", "Error", "This exception is raised for errors that are related to the database interface"),
    ("DatabaseError", "Error", "This exception is raised for errors that are related to the database."),
    ("DataError", "DatabaseError", "This exception is raised for errors caused by issues with the processed data"),
    ("OperationalError", "DatabaseError",
     "This exception is raised for errors that are related to the database operation"),
    ("IntegrityError", "DatabaseError", "This exception raised when the relational integrity of the database"),
    ("InternalError", "DatabaseError", "This exception is raised when the database encounters an internal error,"),
    ("ProgrammingError", "DatabaseError",
     "This exception is raised for programming errors, for example, table not found"),
    ("NotSupportedError", "DatabaseError", "This exception is raised when a method or database API isn't supported"),
    ("OraOperationalError", "OperationalError",
     "This exception is raised for errors that are related to the database operation"),
]


@pytest.mark.parametrize("name,base,doc", HIERARCHY)
def test_exception_classes(name, base, doc):
    cls = getattr(oracle, name)
    base = getattr(oracle, base) if isinstance(base, str) else base
    assert cls.__bases__ == (base,)
    assert f"{cls.__module__}.{cls.__name__}" == f"oracle.{name}"
    assert cls.__doc__.split("\n")[0] == doc


def test_warning_is_not_an_error():
    assert not issubclass(oracle.Warning, oracle.Error)


# Date and time constructors -------------------------------------------------

def test_date_time_timestamp():
    assert oracle.Date(2024, 3, 5) == datetime.date(2024, 3, 5)
    assert oracle.Time(10, 20, 30.25) == datetime.time(10, 20, 30, 250000)
    assert oracle.Time(1, 2, 3.000001) == datetime.time(1, 2, 3, 1)
    assert oracle.Timestamp(2024, 3, 5) == datetime.datetime(2024, 3, 5)
    assert oracle.Timestamp(2024, 3, 5, 6, 7, 8.5) == datetime.datetime(2024, 3, 5, 6, 7, 8, 500000)
    zone = datetime.timezone(datetime.timedelta(hours=-3, minutes=-30))
    aware = oracle.Timestamp(2024, 3, 5, 6, 7, 8.0, zone)
    assert aware.tzinfo is zone and aware.utcoffset() == datetime.timedelta(hours=-3, minutes=-30)
    assert oracle.Time(1, 2, 3.0, zone).tzinfo is zone


@pytest.mark.parametrize("call", [
    lambda: oracle.Time(10, 20, 59.9999996),   # microseconds round to 1000000
    lambda: oracle.Date(2024, 2, 30),
    lambda: oracle.Timestamp(2024, 13, 1),
])
def test_out_of_range_fields_raise_datetime_errors(call):
    with pytest.raises(ValueError):
        call()


# Instants around the St. John's (UTC-3:30 / -2:30) changes of 2023 and
# 2024, both sides of each, the epoch, and fractions that round both ways.
TICKS = [0.0, -1.5, 1.0000005, 1.0000015, 1699152000.0, 1678598999.999999]
for change in (1678598400 + 3 * 3600 + 1800 - 1, 1699156800 + 2 * 3600 + 1800 - 1,  # 2023 spring, autumn
               1710052200 - 1, 1730611800 - 1):                                   # 2024 spring, autumn
    TICKS += [change - 1.25, change, change + 1.5, change + 3600.75, change - 3600.5]
TICKS += [1e9 + 0.123456, 1.7e9 + 86399.999999, -86400 * 365.25 * 30 + 0.5]


def test_ticks_constructors_under_a_zone_with_dst():
    """Each instant is shown with the offset in force at that instant, as
    datetime.fromtimestamp shows it; a constructor that took today's offset
    would be an hour off on one side of the year."""
    out = run_python(f"""
        import datetime, oracle
        for ticks in {TICKS!r}:
            expected = datetime.datetime.fromtimestamp(ticks)
            got = (oracle.DateFromTicks(ticks), oracle.TimeFromTicks(ticks), oracle.TimestampFromTicks(ticks))
            want = (expected.date(), expected.time(), expected)
            if got != want:
                print("MISMATCH", ticks, got, want)
        print("done")
    """, TZ="America/St_Johns")
    assert out.split() == ["done"], out


def test_date_from_ticks_zero_depends_on_the_offset_sign():
    assert run_python("import oracle; print(oracle.DateFromTicks(0))", TZ="America/St_Johns").strip() == "1969-12-31"
    assert run_python("import oracle; print(oracle.DateFromTicks(0))", TZ="Asia/Kathmandu").strip() == "1970-01-01"


@pytest.mark.parametrize("ticks", [1e300, float("nan"), float("inf"), -1e20])
def test_ticks_out_of_range(ticks):
    with pytest.raises(oracle.ProgrammingError):
        oracle.TimestampFromTicks(ticks)


# binary ------------------------------------------------------------------------

def test_binary_values():
    assert oracle.Binary("ab").value == b"ab"
    assert oracle.Binary("a\0b\0").value == b"a\x00b\x00"
    assert oracle.Binary("é").value == "é".encode()
    source = bytearray(b"xy")
    copy = oracle.Binary(source)
    source[0] = 0
    assert copy.value == b"xy"
    assert oracle.Binary(array.array("B", [1, 2])).value == b"\x01\x02"
    assert oracle.Binary(oracle.Binary(b"q")).value == b"q"
    assert oracle.binary(value=b"kw").value == b"kw"


def test_binary_argument_errors():
    with pytest.raises(BufferError, match="incorrect argument type"):
        oracle.Binary(5)
    for args, kwargs in [((), {}), ((b"a", b"b"), {}), ((b"a",), {"value": b"b"})]:
        with pytest.raises(oracle.ProgrammingError, match="incorrect number of arguments"):
            oracle.binary(*args, **kwargs)


def test_binary_compares_the_whole_value():
    ab = oracle.Binary(b"ab")
    assert ab == "ab" and ab == b"ab" and ab == oracle.Binary(b"ab")
    assert not ab != "ab"
    zero = oracle.Binary("a\0b")
    assert zero == b"a\0b" and zero == "a\0b"
    assert zero != "a\0c" and zero != b"a" and zero != "a"
    assert oracle.Binary(b"a") != "a\0c"
    with pytest.raises(TypeError):
        ab < b"b"
    assert (ab == 5) is False


def test_binary_text_forms_and_buffer():
    b = oracle.Binary(b"ab")
    assert str(b) == "b'ab'"
    assert repr(b).startswith("<oracle.binary object at 0x") and repr(b).endswith("; value=b'ab'>")
    view = memoryview(b)
    assert view.readonly and view.tobytes() == b"ab"
    b.value = "zz"
    assert view.tobytes() == b"ab" and b.value == b"zz"
    empty = oracle.binary.__new__(oracle.binary)
    assert str(empty) == "b''" and repr(empty).endswith("value=b''>") and empty.value is None


def test_binary_reference_counts():
    holder = b"held bytes"
    before = sys.getrefcount(holder)
    objects = [oracle.Binary(holder) for _ in range(1000)]
    assert sys.getrefcount(holder) == before + 1000
    for b in objects:
        assert b.value is holder
    del objects, b
    assert sys.getrefcount(holder) == before
    for _ in range(100000):
        oracle.Binary(holder) == holder
        memoryview(oracle.Binary(holder)).release()
    assert sys.getrefcount(holder) == before


# DB type objects --------------------------------------------------------------

def test_db_type_families():
    assert [len(getattr(oracle, n)) for n in ("STRING", "BINARY", "NUMBER", "DATETIME", "ROWID")] == [8, 4, 5, 4, 2]
    assert [code for code, _ in oracle.DATETIME] == [111, 112, 113, 114]
    assert list(oracle.STRING.values) == [101, 102, 103, 104, 122, 118, 119, 121]
    code, name = oracle.NUMBER[0]
    assert code == 105 and isinstance(name, str) and name
    assert oracle.NUMBER.name == "NUMBER" and str(oracle.ROWID) == str(oracle.ROWID.values)
    with pytest.raises(IndexError, match="index out of range"):
        oracle.ROWID[2]
    with pytest.raises(AttributeError):
        oracle.NUMBER.name = "x"


def test_db_type_membership():
    name = oracle.NUMBER[0][1]
    assert 105 in oracle.NUMBER and 115 not in oracle.DATETIME
    assert name in oracle.NUMBER and name.swapcase() not in oracle.NUMBER
    with pytest.raises(oracle.NotSupportedError, match="incorrect argument type"):
        1.5 in oracle.NUMBER
    assert (oracle.STRING == 101) is False
    assert type(oracle.STRING).__name__ == "dbtype"

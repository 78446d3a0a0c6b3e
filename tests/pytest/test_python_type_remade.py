"""An object type dropped and made again under its name on a connection
that has read the old one, in direct mode and through the stand-in client
library.

The type (A NUMBER, B VARCHAR2(10)) is made again as (X VARCHAR2(10),
Y NUMBER) or (X VARCHAR2(10), Y NUMBER, Z NUMBER), with its table and
procedure.  Once the connection has met the new type (a query's column
described), its values come with the new attribute names, callproc and
binds by the type's name follow the new attributes, and an old value bound
is checked against them (DataError, never the old type sent); a value read
before keeps the names it was read with; a cursor that keeps the query runs
it with the new type, also when its own run is the first to meet it (the
server describes the column anew or refuses the run).  The test server
gives the type made again a new OID, as a database does.

Each case runs in a child process (type_remade_child.py) with a time-out,
so that a crash or a hang fails that case alone."""

import json
import os
import subprocess
import sys

import pytest

from harness import ServerProcess
from python_homes import SCOTT

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def server():
    # A connection a case keeps while it works on another may wait on a
    # loaded machine longer than the default read time-out.
    with ServerProcess(timeout=600, users=[SCOTT], read_timeout=60) as started:
        yield started


def run_child(server, home, case, count):
    done = subprocess.run([sys.executable, os.path.join(HERE, "type_remade_child.py"), case, str(count), home,
                           server.host, str(server.port)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-4000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


def new_row(name, count, x="hello", y=42, z=7):
    return f"{name}(X={x!r}, Y={y}" + (f", Z={z})" if count == 3 else ")")


# case -> step -> what it gives, with {T} the type's class name and {new}
# the row the type made again holds, as its repr.
CASES = {
    "new_cursor": {"fetch": "[({new},)]"},
    # The kept cursor runs its query again once the connection has met the
    # new type.
    "reexecute_after": {"fetch": "[({new},)]", "reexecute": "[(2, {new})]"},
    "callproc_after": {"fetch": "[({new},)]", "callproc": "{given}", "callproc_dict": "{given}"},
    # An old value bound is checked against the new attributes (A=42 where
    # X takes a str; two values where three are taken).
    "old_value_bound": {"fetch": "[({new},)]", "callproc": "{refused}", "callproc_dict": "{refused_dict}",
                        "anydata": "{refused}", "setinputsizes": "{refused}"},
    "new_value_bound": {"fetch": "[({new},)]", "anydata": "{new}", "setinputsizes": "[({given},)]"},
    "value_read_before": {"fetch": "{new}", "old": "{T}(A=42, B='hello')", "old_fields": ["A", "B"],
                          "old_typename": "SCOTT.{name}", "same_class": False,
                          "kept_description": ["ID", "O"]},
}


def expected_steps(case, count):
    name = f"RM_{case}_{count}_HOME".upper()
    values = {
        "T": name, "name": name, "new": new_row(name, count),
        "given": new_row(name, count, "hi", 5, 6),
        "refused": "DataError: X takes a str, not int" if count == 2
        else f"DataError: SCOTT.{name} takes 3 attribute values, 2 given",
        "refused_dict": f"DataError: SCOTT.{name} has no attribute " if count == 2
        else f"DataError: SCOTT.{name} takes 3 attribute values, 2 given",
    }

    def fill(item):
        if isinstance(item, str):
            return item.format(**values)
        if isinstance(item, list):
            return [fill(i) for i in item]
        return item
    return {step: fill(item) for step, item in CASES[case].items()}


@pytest.mark.parametrize("count", [2, 3])
@pytest.mark.parametrize("case", list(CASES))
def test_a_type_made_again_is_read_as_the_new_type(server, home, case, count):
    got = run_child(server, home, case, count)
    home_name = f"RM_{case}_{count}_{home}".upper()

    def own(text):
        return text.replace(f"RM_{case}_{count}_HOME".upper(), home_name) if isinstance(text, str) else text
    for step, want in expected_steps(case, count).items():
        want = [own(w) for w in want] if isinstance(want, list) else own(want)
        if isinstance(want, str) and want.endswith("has no attribute "):
            assert got[step].startswith(want), (step, got)
        else:
            assert got[step] == want, (step, got)
    # The server gives the type made again a new OID, as a database does.
    assert got["oid_before"] != got["oid_after"], got
    assert got["fresh"] == f"[({own(new_row(home_name, count))},)]", got
    assert got["after"] == "[(1,)]", got


@pytest.mark.parametrize("count", [2, 3])
def test_an_attribute_type_made_again_is_read_as_the_new_type(server, home, count):
    """The type of an object's attribute made again with it: the new
    object's attribute comes with the new attribute type's names."""
    got = run_child(server, home, "nested", count)
    name = f"RM_NESTED_{count}_{home}".upper()
    assert got["old"] == f"[({name}(I={name}_IN(A=42), N=5),)]", got
    inner = f"{name}_IN(B='hello'" + (", C=7)" if count == 3 else ")")
    assert got["fetch"] == f"[({name}(N=5, I={inner}),)]", got


@pytest.fixture(scope="module")
def refusing_server():
    """A server that refuses a query run again whose columns changed
    (ORA-01007, ORA-00932) instead of describing them anew."""
    with ServerProcess("reshape-error", timeout=600, users=[SCOTT], read_timeout=60) as started:
        yield started


@pytest.mark.parametrize("answer", ["describe", "refuse"])
@pytest.mark.parametrize("count", [2, 3])
def test_a_kept_query_run_again_before_the_new_type_is_met(server, refusing_server, home, count, answer):
    """The kept cursor's own run meets the new type first: the server
    describes the column anew (its type's OID changed) or refuses the run,
    and the rows come with the new type's names from that run on."""
    got = run_child(server if answer == "describe" else refusing_server, home, "reexecute_first", count)
    name = f"RM_REEXECUTE_FIRST_{count}_{home}".upper()
    row = f"[(2, {new_row(name, count)})]"
    assert got["reexecute"] == row, got
    assert got["reexecute_again"] == row, got
    assert got["after"] == "[(1,)]", got

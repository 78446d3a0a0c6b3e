"""The child of test_python_type_remade.py: runs one case (case, attribute
count of the type made again, home, host, port) and prints what each step
gave as one line of JSON: the repr of a value or "<ErrorClass>: <text>".

Each case makes its own type T (A NUMBER, B VARCHAR2(10)) under a name of
its own, a table of it holding (1, T(42, 'hello')), a procedure passing a T
and one passing an ANYDATA, and reads the row on the connection (a value
read before, and a cursor that keeps the query).  Another cursor of the
same connection then drops the procedure, the table and the type and makes
them again with T (X VARCHAR2(10), Y NUMBER[, Z NUMBER]) holding
(2, T('hello', 42[, 7])); the case's steps follow on the same connection."""

import json
import sys
import types

import oracle
from python_homes import keys

STANDARD = ("DataError", "OperationalError", "IntegrityError", "InternalError", "ProgrammingError",
            "NotSupportedError", "InterfaceError", "DatabaseError", "Error")


def nested(conn, name, count):
    """A type whose attribute's type is made again too: T (I T_IN, N
    NUMBER) of T_IN (A NUMBER) made again as T (N NUMBER, I T_IN) of T_IN
    (B VARCHAR2(10)[, C NUMBER])."""
    inner, table = name + "_IN", name + "_TAB"
    ddl = conn.cursor()
    for sql in (f"create type {inner} as object (a number)",
                f"create type {name} as object (i {inner}, n number)",
                f"create table {table} (id number, o {name})",
                f"insert into {table} values (1, {name}({inner}(42), 5))"):
        ddl.execute(sql)
    steps = {"old": repr(conn.cursor().execute(f"select o from {table}").fetchall())}
    for sql in (f"drop table {table}", f"drop type {name}", f"drop type {inner}",
                f"create type {inner} as object (b varchar2(10)" + (", c number)" if count == 3 else ")"),
                f"create type {name} as object (n number, i {inner})",
                f"create table {table} (id number, o {name})",
                f"insert into {table} values (2, {name}(5, {inner}('hello'" + (", 7)))" if count == 3 else ")))")):
        ddl.execute(sql)
    steps["fetch"] = repr(conn.cursor().execute(f"select o from {table}").fetchall())
    return steps


def child(case, count, home, host, port):
    params = keys(types.SimpleNamespace(host=host, port=port), home)
    name = f"RM_{case}_{count}_{home}".upper()
    if case == "nested":
        conn = oracle.connect(**params)
        print(json.dumps(nested(conn, name, count)))
        conn.close()
        return
    table, proc, anyproc = name + "_TAB", name + "_P", name + "_ANY"
    conn = oracle.connect(**params)
    ddl = conn.cursor()
    for sql in (f"create type {name} as object (a number, b varchar2(10))",
                f"create table {table} (id number, o {name})",
                f"insert into {table} values (1, {name}(42, 'hello'))",
                f"create or replace procedure {proc}(a in {name}, b out {name}) is begin b := a; end;",
                f"create or replace procedure {anyproc}(a in sys.anydata, b out sys.anydata) is begin b := a; end;"):
        ddl.execute(sql)
    oid = f"select type_oid from all_types where type_name = '{name}'"
    steps = {"oid_before": ddl.execute(oid).fetchall()}
    old = conn.cursor().execute(f"select o from {table}").fetchall()[0][0]
    kept = conn.cursor()
    kept.execute(f"select id, o from {table}").fetchall()

    new_attrs = "x varchar2(10), y number" + (", z number" if count == 3 else "")
    new_value = "'hello', 42" + (", 7" if count == 3 else "")
    for sql in (f"drop procedure {proc}", f"drop table {table}", f"drop type {name}",
                f"create type {name} as object ({new_attrs})",
                f"create table {table} (id number, o {name})",
                f"insert into {table} values (2, {name}({new_value}))",
                f"create or replace procedure {proc}(a in {name}, b out {name}) is begin b := a; end;"):
        ddl.execute(sql)
    steps["oid_after"] = ddl.execute(oid).fetchall()

    def step(label, action):
        try:
            steps[label] = repr(action())
        except oracle.Error as e:
            # The PEP 249 class (the module's own subclasses named by it).
            kind = next(c.__name__ for c in type(e).__mro__ if c.__name__ in STANDARD)
            steps[label] = f"{kind}: {str(e).splitlines()[0]}"

    def fetch_new():
        return conn.cursor().execute(f"select o from {table}").fetchall()

    given = ("hi", 5) if count == 2 else ("hi", 5, 6)
    if case == "new_cursor":
        step("fetch", fetch_new)
    elif case == "reexecute_after":
        step("fetch", fetch_new)
        step("reexecute", lambda: kept.execute(f"select id, o from {table}").fetchall())
    elif case == "reexecute_first":
        step("reexecute", lambda: kept.execute(f"select id, o from {table}").fetchall())
        step("reexecute_again", lambda: kept.execute(f"select id, o from {table}").fetchall())
    elif case == "callproc_after":
        step("fetch", fetch_new)
        step("callproc", lambda: conn.cursor().callproc(proc, [given, None])[1])
        step("callproc_dict", lambda: conn.cursor().callproc(proc, [dict(zip("XYZ", given)), None])[1])
    elif case == "old_value_bound":
        step("fetch", fetch_new)
        step("callproc", lambda: conn.cursor().callproc(proc, [old, None])[1])
        step("callproc_dict", lambda: conn.cursor().callproc(proc, [old._asdict(), None])[1])
        step("anydata", lambda: conn.cursor().callproc(anyproc, [old, None])[1])

        def insert_sized():
            cursor = conn.cursor()
            cursor.setinputsizes(None, name)
            cursor.execute(f"insert into {table} (id, o) values (:i, :o)", [3, old])
            return "inserted"
        step("setinputsizes", insert_sized)
    elif case == "new_value_bound":
        fetched = fetch_new()
        steps["fetch"] = repr(fetched)
        value = fetched[0][0]
        step("anydata", lambda: conn.cursor().callproc(anyproc, [value, None])[1])

        def insert_sized():
            cursor = conn.cursor()
            cursor.setinputsizes(None, name)
            cursor.execute(f"insert into {table} (id, o) values (:i, :o)", [3, given])
            return cursor.execute(f"select o from {table} where id = 3").fetchall()
        step("setinputsizes", insert_sized)
    elif case == "value_read_before":
        new = fetch_new()[0][0]
        steps["fetch"] = repr(new)
        steps["old"] = repr(old)
        steps["old_fields"] = list(old._fields)
        steps["old_typename"] = type(old).typename
        steps["new_fields"] = list(new._fields)
        steps["same_class"] = type(old) is type(new)
        # The kept cursor's rows read before stay as they were read too.
        steps["kept_description"] = [d[0] for d in kept.description]
    # A fresh connection reads the type made again as it is.
    other = oracle.connect(**params)
    steps["fresh"] = repr(other.cursor().execute(f"select o from {table} where id = 2").fetchall())
    other.close()
    # The connection goes on.
    steps["after"] = repr(conn.cursor().execute("select 1 from dual").fetchall())
    conn.close()
    print(json.dumps(steps, default=repr))


if __name__ == "__main__":
    child(sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]))

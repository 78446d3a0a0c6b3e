"""The child of test_python_reshaped.py: runs one case (case, scenario,
home, host, port): a query run on one cursor, its table made again in
another shape from a second cursor, uncommitted work left on the
connection, then the same query run again on the first cursor.  Prints
what came back as one line of JSON."""

import json
import sys
import types

import oracle
from python_homes import keys

# Each case: the table before, the table after, the row the table holds
# after.  Made again, the table meets the query the cursor keeps prepared
# with columns its defines were not made for.
CASES = {
    "added": ("(a number)", "(a number, b varchar2(20))", "(2, 'two')"),
    "dropped": ("(a number, b varchar2(20))", "(a number)", "(2)"),
    "type": ("(a number)", "(a varchar2(20))", "('not a number')"),
    "width": ("(a varchar2(5))", "(a varchar2(30))", "('" + "w" * 30 + "')"),
}


def describe(cursor):
    return [[d[0], d[1].name if hasattr(d[1], "name") else str(d[1]), d[3]] for d in cursor.description]


def error_of(call):
    try:
        call()
        return None
    except oracle.Error as e:
        return f"{type(e).__name__}: {e}"


def child(case, scenario, home, host, port):
    before, after, row = CASES[case]
    service = "test" + ("." + scenario if scenario else "")
    server = types.SimpleNamespace(host=host, port=port)
    conn = oracle.connect(**keys(server, home, DSN=f"{host}:{port}/{service}"))
    conn.autocommit = False
    table = f"rs_{case}_{home}_{scenario.replace('-', '_').replace('.', '_') or 'plain'}"
    kept, other = conn.cursor(), conn.cursor()
    for sql in (f"drop table {table}", f"drop table {table}_work"):
        error_of(lambda sql=sql: other.execute(sql))
    other.execute(f"create table {table} {before}")
    other.execute(f"create table {table}_work (x number)")
    other.execute(f"insert into {table} (a) values ({'1' if 'number' in before else chr(39) + 'one' + chr(39)})")
    conn.commit()
    query = f"select * from {table} where 1 = :one"
    first = kept.execute(query, (1,)).fetchall()
    first_description = describe(kept)
    other.execute(f"drop table {table}")
    other.execute(f"create table {table} {after}")
    other.execute(f"insert into {table} values {row}")
    conn.commit()
    # Work of the connection's open transaction, which the run must keep.
    other.execute(f"insert into {table}_work values (7)")
    out = {"first": repr(first), "first_description": first_description}
    try:
        out["again"] = repr(kept.execute(query, (1,)).fetchall())
        out["description"] = describe(kept)
    except oracle.Error as e:
        out["again"] = f"{type(e).__name__}: {e}"
    # The run after it, the work left open, another cursor, and the work
    # undone: it was the open transaction's.
    out["third"] = repr(kept.execute(query, (1,)).fetchall())
    out["work"] = repr(conn.cursor().execute(f"select x from {table}_work").fetchall())
    conn.rollback()
    out["undone"] = repr(conn.cursor().execute(f"select x from {table}_work").fetchall())
    conn.close()
    print(json.dumps(out))


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))

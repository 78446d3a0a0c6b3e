"""The child of test_python_cursor_outcomes.py's failed-run counts: runs
one case (home, service, host, port, the case as JSON) on a fresh table
holding one row (id 1, v 'a'): the statement once with rows that succeed,
then again on the same cursor with rows of which one fails.  Prints the
row counts, the error and the table's rows after each as one line of
JSON."""

import json
import sys
import types

import oracle
from python_homes import keys


def rows_of(conn, table):
    cursor = conn.cursor()
    cursor.execute(f"select count(*) from {table}")
    (count,), = cursor.fetchall()
    cursor.close()
    return int(count)


def run(cursor, call, sql, rows):
    if call == "execute":
        cursor.execute(sql, rows[0])
    else:
        cursor.executemany(sql, rows)


def child(home, service, host, port, case):
    server = types.SimpleNamespace(host=host, port=port)
    conn = oracle.connect(**keys(server, home, DSN=f"{host}:{port}/{service}"))
    conn.autocommit = False
    table = case["table"]
    cursor = conn.cursor()
    try:
        cursor.execute(f"drop table {table}")
    except oracle.Error:
        pass
    cursor.execute(f"create table {table} (id number, v varchar2(5))")
    cursor.execute(f"insert into {table} values (1, 'a')")
    conn.commit()
    sql = case["sql"].format(t=table)
    run(cursor, case["call"], sql, case["good"])
    out = {"good": cursor.rowcount, "good_rows": rows_of(conn, table)}
    try:
        run(cursor, case["call"], sql, case["bad"])
        out["error"] = None
    except oracle.Error as e:
        out["error"] = f"{type(e).__name__}: {e}"
    out["bad"] = cursor.rowcount
    out["bad_rows"] = rows_of(conn, table)
    conn.rollback()
    cursor.execute(f"drop table {table}")
    conn.close()
    print(json.dumps(out))


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), json.loads(sys.argv[5]))

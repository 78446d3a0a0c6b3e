"""The child of test_python_cursor_cells.py: runs one case (case, client,
service, host, port) and prints what it read as one line of JSON.  The
client is a home of the module ("direct", "client") or "oracledb"
(python-oracledb in thin mode)."""

import json
import sys
import types

# Two levels, one row each; three levels, several rows a level.
TWO_LEVELS = "select 1 a, cursor(select 2 b, cursor(select 3 c from dual) cc from dual) c from dual"
THREE_LEVELS = ("select level a, cursor(select level * 10 b, cursor(select level * 100 c, "
                "cursor(select level d from dual connect by level <= 2) dd "
                "from dual connect by level <= 2) cc from dual connect by level <= 3) c "
                "from dual connect by level <= 2")
# The query a session runs again and again, each result closed.
REPEATED = "select level n, cursor(select level m from dual connect by level <= 2) c from dual connect by level <= 20"
RUNS = 30


def connect(client, service, host, port):
    if client == "oracledb":
        import oracledb
        return oracledb.connect(user="scott", password="tiger", dsn=f"{host}:{port}/{service}")
    import oracle
    from python_homes import keys
    return oracle.connect(**keys(types.SimpleNamespace(host=host, port=port), client,
                                 DSN=f"{host}:{port}/{service}"))


def read(value):
    """A cell's cursor as the list of its rows, cells inside read alike."""
    if hasattr(value, "fetchall"):
        return [[read(item) for item in row] for row in value.fetchall()]
    return value


def nested(conn, sql, arraysize=None, cast=None):
    cursor = conn.cursor()
    if arraysize:
        cursor.arraysize = arraysize
    if cast:
        import oracle
        # A NUMBER read as text: the fetches of the result go with their
        # defines.
        cursor.addtypecast(oracle.NUMBER, cast)
    cursor.execute(sql)
    return [[read(item) for item in row] for row in cursor.fetchall()]


def read_run(cursor):
    """The rows of a run and the rows of their cells; the cells' objects
    are let go before the result closes."""
    rows = cells = 0
    for _, cell in cursor:
        rows += 1
        cells += len(cell.fetchall())
    return [rows, cells]


def repeated(conn):
    """Runs the cell query RUNS times on new cursors, each closed; reads
    every row's cell of each run."""
    counts = []
    for _ in range(RUNS):
        cursor = conn.cursor()
        cursor.execute(REPEATED)
        counts.append(read_run(cursor))
        cursor.close()
    return [list(c) for c in sorted({tuple(c) for c in counts})]


def child(case, client, service, host, port):
    conn = connect(client, service, host, port)
    if case == "two_levels":
        got = nested(conn, TWO_LEVELS)
    elif case == "three_levels":
        got = nested(conn, THREE_LEVELS)
    elif case == "three_levels_row_a_fetch":
        got = nested(conn, THREE_LEVELS, arraysize=1)
    elif case == "three_levels_cast":
        got = nested(conn, THREE_LEVELS, cast=20)
    elif case == "repeated":
        got = repeated(conn)
    else:
        raise ValueError(case)
    # The session goes on.
    cursor = conn.cursor()
    cursor.execute("select 7 from dual")
    after = cursor.fetchall()
    conn.close()
    return {"got": got, "after": [list(row) for row in after]}


if __name__ == "__main__":
    print(json.dumps(child(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])), default=repr))
    sys.stdout.flush()

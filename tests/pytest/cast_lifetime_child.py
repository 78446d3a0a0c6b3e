"""The child of test_python_cast_lifetime.py: runs one case (case, home,
service, host, port) and prints what each step read, as one line of JSON:
a list of [step, value] pairs (a value as its repr)."""

import decimal
import gc
import json
import sys

import oracle

# Two rows of a NUMBER without precision and a text column.
QUERY = "select 1.5 v, 'q' x from dual union all select 2.25, 'r' from dual"


def child(case, home, service, host, port):
    conn = oracle.connect(Direct=home == "direct", DSN=f"{host}:{port}/{service}", UserName="scott",
                          Password="tiger")
    cur = conn.cursor()
    seen = []

    def note(step, value):
        seen.append([step, repr(value)])

    if case in ("connection_clear", "cursor_clear", "connection_clear_twice"):
        # Cleared (by the connection, or by the cursor that holds the cast)
        # after the first row was read: the second reads as described.
        holder = cur if case == "cursor_clear" else conn
        holder.addtypecast(oracle.NUMBER, 30)
        cur.execute(QUERY)
        note("first", cur.fetchone())
        holder.cleartypecast()
        if case == "connection_clear_twice":
            # The connection's defaults made again land where the freed
            # rules were; another clear frees those too.
            conn.addtypecast(oracle.NUMBER, str)
            conn.cleartypecast()
        note("second", cur.fetchone())
        note("end", cur.fetchone())
        cur.execute(QUERY)
        note("again", cur.fetchall())
    elif case == "added_after_execute":
        cur.execute(QUERY)
        note("first", cur.fetchone())
        conn.addtypecast(oracle.NUMBER, 30)
        cur.addtypecast("X", bytes)
        note("second", cur.fetchone())
        cur.execute(QUERY)
        note("again", cur.fetchall())
    elif case == "other_cursor":
        # Another cursor's open result when the connection's casts go.
        conn.addtypecast(oracle.NUMBER, 30)
        other = conn.cursor()
        other.execute(QUERY)
        note("first", other.fetchone())
        cur.execute("select 1 from dual")
        conn.cleartypecast()
        note("second", other.fetchall())
        other.execute(QUERY)
        note("again", other.fetchall())
    elif case == "ref_cursor":
        # A REF cursor is described with the connection's casts when the
        # block hands it back.
        conn.addtypecast(oracle.NUMBER, 30)
        ref = conn.cursor()
        cur.execute(f"begin open :c for {QUERY}; end;", [ref])
        note("first", ref.fetchone())
        conn.cleartypecast()
        note("second", ref.fetchall())
    elif case == "cursor_cell":
        # A cursor cell's cursor, made as its row is read.
        conn.addtypecast(oracle.NUMBER, 30)
        cur.execute(f"select 7 n, cursor({QUERY}) c from dual")
        cell = cur.fetchone()[1]
        note("first", cell.fetchone())
        conn.cleartypecast()
        note("second", cell.fetchall())
    elif case in ("bound_value_clears", "bound_value_clears_kept"):
        # A bound value's code clears the casts while execute binds it: the
        # result is whole in the form it was described in, the next
        # execute takes the rules in force.  The second case runs the
        # statement once before, so that execute keeps its preparation.
        conn.addtypecast(oracle.NUMBER, 30)
        sql = "select 1.5 v, 'q' x from dual where :a = 1 union all select 2.25, 'r' from dual"
        if case == "bound_value_clears_kept":
            cur.execute(sql, [1])
            note("before", cur.fetchall())

        class Hook(decimal.Decimal):
            armed = True

            def __format__(self, spec):
                if Hook.armed:
                    Hook.armed = False
                    conn.cleartypecast()
                    note("cleared", True)
                return decimal.Decimal.__format__(self, spec)

            __str__ = lambda self: self.__format__("")  # noqa: E731

        cur.setinputsizes(None)
        cur.execute(sql, [Hook(1)])
        note("first", cur.fetchone())
        note("second", cur.fetchone())
        cur.execute(sql, [1])
        note("again", cur.fetchall())
    elif case == "finalizer_clears":
        # A finalizer the collector runs while fetchall builds the rows.
        conn.addtypecast(oracle.NUMBER, 30)
        cur.execute(QUERY)

        class Litter:
            def __init__(self):
                self.me = self

            def __del__(self):
                conn.cleartypecast()
                note("cleared", True)

        gc.disable()
        Litter()
        gc.set_threshold(1)
        gc.enable()
        rows = cur.fetchall()
        gc.set_threshold(700)
        note("rows", rows)
        cur.execute(QUERY)
        note("again", cur.fetchall())
    else:
        raise SystemExit(f"no case {case}")
    print(json.dumps(seen))
    conn.close()


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))

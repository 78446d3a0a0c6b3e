"""The test server undoes a statement that ends in an error, as a database
does, whichever client runs it: a RETURNING value the reply cannot carry
and a PL/SQL block broken while its last write ran leave nothing in the
transaction, which the next commit would otherwise commit.  Checked with
the module in both homes and with python-oracledb, another session of
python-oracledb reading what was committed."""

import os
import signal
import threading

import pytest

import oracle
from python_homes import keys


def count(connect, table):
    witness = connect()
    try:
        cursor = witness.cursor()
        cursor.execute(f"select count(*) from {table}")
        return int(cursor.fetchone()[0])
    finally:
        witness.close()


@pytest.fixture
def table(scott_connect):
    made = []

    def make(name, columns):
        conn = scott_connect()
        try:
            conn.cursor().execute(f"create table {name} ({columns})")
        finally:
            conn.close()
        made.append(name)
        return name

    yield make
    conn = scott_connect()
    try:
        for name in made:
            conn.cursor().execute(f"drop table {name}")
    finally:
        conn.close()


def test_a_returning_value_that_cannot_convert_undoes_the_row(scott_server, scott_connect, oracledb, home, table):
    """'abc' returned into a NUMBER target: ORA-03120 in each client, and
    the row is not in what the next commit commits."""
    name = table(f"undo_returning_{home}", "id number, v varchar2(10)")
    conn = oracle.connect(**keys(scott_server, home, Autocommit=False))
    try:
        cursor = conn.cursor()
        cursor.execute(f"insert into {name} values (0, 'kept')")
        with pytest.raises(oracle.DatabaseError) as caught:
            cursor.execute(f"insert into {name} values (1, 'abc') returning v into :rv", {"rv": 0})
        assert caught.value.error_code == "3120", str(caught.value)
        conn.commit()
    finally:
        conn.close()
    assert count(scott_connect, name) == 1

    other = scott_connect()
    try:
        cursor = other.cursor()
        target = cursor.var(oracledb.NUMBER)
        with pytest.raises(oracledb.DatabaseError, match="ORA-03120"):
            cursor.execute(f"insert into {name} values (2, 'abc') returning v into :rv", rv=target)
        other.commit()
    finally:
        other.close()
    assert count(scott_connect, name) == 1


# The statement broken while its write runs: a block ending in it, and the
# INSERT ... SELECT alone (a single-row DML, which the server runs under the
# break watch too).
BROKEN_WRITES = ["begin insert into {target} select a.id from {source} a, {source} b; end;",
                 "insert into {target} select a.id from {source} a, {source} b"]


@pytest.mark.parametrize("statement", BROKEN_WRITES, ids=["block", "dml"])
def test_a_statement_broken_in_its_last_write_is_undone(scott_server, scott_connect, table, statement):
    """python-oracledb's cancel() while an INSERT ... SELECT of 2,250,000
    rows runs: ORA-01013, and the commit after it commits only the row
    inserted before the statement."""
    source = table("undo_src", "id number")
    target = table("undo_dst", "id number")
    conn = scott_connect()
    try:
        cursor = conn.cursor()
        cursor.executemany(f"insert into {source} values (:1)", [(i,) for i in range(1500)])
        conn.commit()
        cursor.execute(f"insert into {target} values (-1)")
        timer = threading.Timer(0.15, conn.cancel)
        timer.start()
        try:
            with pytest.raises(Exception, match="ORA-01013"):
                cursor.execute(statement.format(target=target, source=source))
        finally:
            timer.join()
        conn.commit()
    finally:
        conn.close()
    assert count(scott_connect, target) == 1


def statement_rows(cursor, name, attempt):
    cursor.execute(f"select count(*) from {name} where k = :k and id >= 0", {"k": attempt})
    return int(cursor.fetchone()[0])


@pytest.fixture
def python_sigint():
    """Python's own SIGINT handler for the test (a run started in the
    background inherits SIGINT ignored)."""
    assert threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


# A break at several moments of each attempt: while the server waits before
# reading the array's rows (pausearray), while it runs them, or after.
ATTEMPTS = 6
ROWS = 3000     # few enough for the sockets to take whole: the break follows the request


def test_a_broken_array_insert_keeps_all_its_rows_or_none_python_oracledb(
        scott_server, scott_connect, oracledb, table):
    """python-oracledb's cancel(): where the server heard the break while
    the insert ran and answered it with ORA-01013 none of its rows stay,
    where the insert completed all of them, the row inserted before it
    staying either way.  A break heard once the insert completed is answered
    after its reply: python-oracledb takes that answer as the insert's own
    error when its break was sent before the reply came in (the rows then
    stay), or as the commit's when it was sent later (the commit then
    commits nothing).  A second session counts what was committed."""
    name = table("undo_array_theirs", "k number, id number, v varchar2(200)")
    dsn = f"{scott_server.host}:{scott_server.port}/test.pausearray-300"
    for attempt in range(ATTEMPTS):
        rows = [(attempt, i, "x" * 190) for i in range(ROWS)]
        conn = oracledb.connect(user="scott", password="tiger", dsn=dsn)
        events = scott_server.events()
        before = len(events)
        session = [e for e in events if e.get("event") == "logon" and e.get("result") == "ok"][-1]["conn"]
        try:
            cursor = conn.cursor()
            cursor.execute(f"insert into {name} (k, id) values (:k, -1)", k=attempt)
            timer = threading.Timer(0.02 + 0.1 * attempt, conn.cancel)
            timer.start()
            try:
                cursor.executemany(f"insert into {name} values (:1, :2, :3)", rows)
                succeeded = True
            except oracledb.DatabaseError as exc:
                assert "ORA-01013" in str(exc)
                succeeded = False
            finally:
                timer.join()
            try:
                conn.commit()
                committed = True
            except oracledb.DatabaseError as exc:
                assert "ORA-01013" in str(exc)
                committed = False
                # The close that follows would end the transaction as its
                # logoff does (a normal logoff commits): end it here.
                conn.rollback()
        finally:
            conn.close()
        breaks = [e for e in scott_server.events()[before:]
                  if e.get("event") == "break" and e.get("conn") == session]
        undone = any(answered_in_place_of_reply(e) for e in breaks)
        assert not (undone and succeeded), (attempt, breaks)
        expected = (1 if undone else 1 + ROWS) if committed else 0
        assert count_where(scott_connect, name, attempt) == expected, (attempt, succeeded, committed, breaks)


def test_a_broken_array_insert_keeps_all_its_rows_or_none_module(
        scott_server, scott_connect, table, python_sigint):
    """The module's Ctrl-C in direct mode, from the server's pause before
    the rows to the end of the call: where the server answered the insert
    with ORA-01013 none of its rows stay, where it completed it (a break
    then answered after its reply, or none sent) all of them; the row
    inserted before it stays, and the commit commits what the session
    sees."""
    name = table("undo_array_ours", "k number, id number, v varchar2(200)")
    dsn = f"{scott_server.host}:{scott_server.port}/test.pausearray-300"
    rows_sent = 4 * ROWS
    for attempt in range(ATTEMPTS):
        rows = [{"k": attempt, "i": i, "v": "x" * 190} for i in range(rows_sent)]
        conn = oracle.connect(**keys(scott_server, "direct", DSN=dsn, Autocommit=False))
        try:
            cursor = conn.cursor()
            cursor.execute(f"insert into {name} (k, id) values (:k, -1)", {"k": attempt})
            events = scott_server.events()
            before = len(events)
            session = [e for e in events if e.get("event") == "logon" and e.get("result") == "ok"][-1]["conn"]
            timer = threading.Timer(0.1 + 0.2 * attempt, os.kill, (os.getpid(), signal.SIGINT))
            timer.start()
            outcome = "ok"
            try:
                try:
                    cursor.executemany(f"insert into {name} values (:k, :i, :v)", rows)
                except oracle.DatabaseError as exc:
                    assert exc.error_code == "1013", str(exc)
                    outcome = "error"
                finally:
                    timer.join()
            except KeyboardInterrupt:
                outcome = "interrupted"
            seen = statement_rows(cursor, name, attempt)
            # The server's answer to the insert: ORA-01013 where it answered
            # a break in place of the reply.  No break reached it at all
            # where the interrupt came once the reply was in.
            cancelled = any(e.get("event") == "break" and e.get("conn") == session
                            and answered_in_place_of_reply(e)
                            for e in scott_server.events()[before:])
            assert not (cancelled and outcome == "ok")
            assert seen == (0 if cancelled else rows_sent), (attempt, outcome)
            conn.commit()
        finally:
            conn.close()
        assert count_where(scott_connect, name, attempt) == 1 + seen, (attempt, outcome)


# Small rows, some 400 KB in all: the sockets take them whole while the
# server pauses before reading them, the break right behind them, and their
# decoding takes the server a good part of a second.
BEHIND_ROWS = 20_000


def _cancel_with_python_oracledb(oracledb, server, dsn, sql, rows):
    conn = oracledb.connect(user="scott", password="tiger", dsn=dsn)
    timer = threading.Timer(0.15, conn.cancel)
    timer.start()
    try:
        with pytest.raises(oracledb.DatabaseError, match="ORA-01013"):
            conn.cursor().executemany(sql, rows)
    finally:
        timer.join()
    return conn


def _cancel_with_ctrl_c(oracledb, server, dsn, sql, rows):
    conn = oracle.connect(**keys(server, "direct", DSN=dsn, Autocommit=False))
    timer = threading.Timer(0.15, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            conn.cursor().executemany(sql, [dict(zip(("k", "i", "v"), row)) for row in rows])
            signal.getsignal(signal.SIGINT)
    finally:
        timer.join()
    return conn


@pytest.mark.parametrize("cancel", [_cancel_with_python_oracledb, _cancel_with_ctrl_c],
                         ids=["python-oracledb", "module"])
def test_a_break_behind_an_arrays_rows_is_heard_while_they_are_decoded(
        scott_server, scott_connect, oracledb, table, python_sigint, cancel):
    """The client breaks while the server pauses before it reads the
    array's rows (pausearray), the break behind them in the socket: the
    server hears it while it decodes them, not once all are decoded and the
    statement runs (during=execution), and answers ORA-01013 in place of
    the reply with nothing of the insert done; the session goes on with the
    row inserted before."""
    name = table("undo_array_behind", "k number, id number, v varchar2(20)")
    dsn = f"{scott_server.host}:{scott_server.port}/test.pausearray-600"
    witness = scott_connect()
    try:
        witness.cursor().execute(f"insert into {name} (k, id) values (1, -1)")
        witness.commit()
    finally:
        witness.close()
    before = len(scott_server.events())
    rows = [(1, i, "x" * 10) for i in range(BEHIND_ROWS)]
    conn = cancel(oracledb, scott_server, dsn, f"insert into {name} values (:k, :i, :v)", rows)
    try:
        heard = [e.get("during") for e in scott_server.events()[before:] if e.get("event") == "break"]
        assert heard == [None], heard
        cursor = conn.cursor()
        cursor.execute(f"select count(*) from {name}")
        assert int(cursor.fetchone()[0]) == 1
    finally:
        conn.close()


def answered_in_place_of_reply(event):
    """A break event the server answered with ORA-01013 in place of the
    call's reply, the call undone: not the first notice of a break heard
    while the statement ran (during=execution), nor one answered after the
    reply (after=reply) or read before the next call began (between=calls),
    whose call completed."""
    return not ({"during", "after", "between"} & event.keys())


def count_where(connect, name, attempt):
    witness = connect()
    try:
        cursor = witness.cursor()
        cursor.execute(f"select count(*) from {name} where k = :k", k=attempt)
        return int(cursor.fetchone()[0])
    finally:
        witness.close()

"""The test server's SQL engine under a cancel (what a client's break
does): the cancelled DML undoes its own rows, all of them, and nothing of
the statements before it in the transaction, wherever the cancel lands; the
transaction then commits as any other."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver.sqlengine import OraError   # noqa: E402


def cancel_at_array_row(session, monkeypatch, row):
    """The break comes as the array's row `row` (0-based) begins."""
    original = session._execute_node

    def execute_node(node, statement, binds, result):
        if binds.get("I") == 100 + row:
            session.cancel()
        return original(node, statement, binds, result)

    monkeypatch.setattr(session, "_execute_node", execute_node)


def cancel_inside_the_write(session, monkeypatch, row):
    """The break comes while SQLite runs the INSERT of row `row`."""
    original = session._run

    def run(sql, params=()):
        values = params.values() if isinstance(params, dict) else params
        if sql.lstrip().upper().startswith("INSERT") and 100 + row in values:
            session.cancel()
        return original(sql, params)

    monkeypatch.setattr(session, "_run", run)


@pytest.mark.parametrize("cancel", [cancel_at_array_row, cancel_inside_the_write])
@pytest.mark.parametrize("row", [0, 2, 4])
@pytest.mark.parametrize("in_transaction", [True, False])
def test_a_cancelled_array_insert_undoes_only_itself(db, monkeypatch, cancel, row, in_transaction):
    session = db.session()
    try:
        session.execute("create table cancelled (id number)")
        if in_transaction:
            session.execute("insert into cancelled values (1)")
        cancel(session, monkeypatch, row)
        with pytest.raises(OraError) as raised:
            session.execute("insert into cancelled values (:i)", array=[{"I": 100 + i} for i in range(5)])
        assert raised.value.code == 1013
        monkeypatch.undo()
        kept = [(1,)] if in_transaction else []
        assert session.execute("select id from cancelled").rows == kept
        session.commit()
        other = db.session()
        try:
            assert other.execute("select id from cancelled").rows == kept
        finally:
            other.close()
    finally:
        session.close()


def test_a_cancel_inside_a_single_insert_keeps_the_transaction(db, monkeypatch):
    session = db.session()
    try:
        session.execute("create table cancelled1 (id number)")
        session.execute("insert into cancelled1 values (1)")
        cancel_inside_the_write(session, monkeypatch, 0)
        with pytest.raises(OraError) as raised:
            session.execute("insert into cancelled1 values (:i)", {"I": 100})
        assert raised.value.code == 1013
        monkeypatch.undo()
        session.execute("insert into cancelled1 values (2)")
        session.commit()
        assert session.execute("select id from cancelled1 order by id").rows == [(1,), (2,)]
    finally:
        session.close()


@pytest.mark.parametrize("in_transaction", [True, False])
def test_a_block_that_heard_a_cancel_in_its_last_write_undoes_itself(db, monkeypatch, in_transaction):
    """The cancel comes while the block's INSERT ... SELECT runs (a write
    hears it only once done) and the block has nothing after it to hear it:
    the block ends in ORA-01013 and none of its rows stay."""
    session = db.session()
    try:
        session.execute("create table cancelled_src (id number)")
        session.execute("create table cancelled_dst (id number)")
        session.execute("insert into cancelled_src values (:i)", array=[{"I": 100 + i} for i in range(5)])
        session.commit()
        if in_transaction:
            session.execute("insert into cancelled_dst values (1)")
        original = session._run

        def run(sql, params=()):
            if sql.lstrip().upper().startswith("INSERT") and "SELECT" in sql.upper():
                session.cancel()
            return original(sql, params)

        monkeypatch.setattr(session, "_run", run)
        with pytest.raises(OraError) as raised:
            session.execute("begin insert into cancelled_dst values (2); "
                            "insert into cancelled_dst select id from cancelled_src; end;")
        assert raised.value.code == 1013
        monkeypatch.undo()
        session.commit()
        kept = [(1,)] if in_transaction else []
        assert session.execute("select id from cancelled_dst").rows == kept
    finally:
        session.close()

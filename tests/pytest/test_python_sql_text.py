"""The statement text as the module sends it, in both homes against the TNS
test server, seen through a recording relay: literals of every form
(plain, national, q-quoted with delimiters of one to three bytes, national
q-quoted), comments (read as the server reads them: "/*/" opens one, a
line comment ends at a lone CR) and quoted identifiers hold no
placeholder, the word WRAPPED changes nothing outside a wrapped unit's
header, and under
`Unicode Environment` each national literal goes as a U'' literal with its
characters escaped (its quotes doubled where it was q-quoted), while the
text around it goes as written.

The placeholder list is checked by the values the statement takes: the
module refuses, before sending anything, values that do not match the
parameters it found.  Expected texts and results are worked out by hand
from the SQL rules for literals (a q-quote's delimiter is one character,
the closing one of ( < [ { is its pair) and from the characters' code
points."""

import pytest

import oracle
from python_homes import keys
from relay import RecordingRelay

UNICODE = {"Use Unicode": True, "Unicode Environment": True}

# (statement, keys, parameters, the text the server gets (None: as
# written), the rows (None: no result set)).
ROWS = [
    # The national q-quoted literal runs to "]'", over the quotes and the
    # N'' inside it.
    ("select nq'[a' N'\u00e9]' from dual", UNICODE, {},
     "select U'a'' N''\\00E9' from dual", [("a' N'\u00e9",)]),
    # Its backslash delimiter ends it at "\'": what follows is a column
    # alias and a comment.
    ("select nq'\\x' N'\\' a -- \\' , 1 b\nfrom dual", UNICODE, {},
     "select U'x'' N''' a -- \\' , 1 b\nfrom dual", [("x' N'",)]),
    ("begin :x := nq'[it's :b]'; end;", {}, {"x": "v"}, None, None),
    ("begin :x := nq'[it's :b]'; end;", UNICODE, {"x": "v"}, "begin :x := U'it''s :b'; end;", None),
    # Delimiters of two and three bytes (e-acute, U+4E2D).
    ("select q'\u00e9a\u00e9' from dual where 1 = :x", {}, {"x": 1}, None, [("a",)]),
    ("select q'\u4e2da\u4e2d' from dual where 1 = :x", {}, {"x": 1}, None, [("a",)]),
    ("select q'\u00e9'\u00e9\u00e9' || :x from dual", {}, {"x": "b"}, None, [("'\u00e9b",)]),
    ("select q'\u4e2da\u4e2d' || N'\u00fc' from dual", UNICODE, {},
     "select q'\u4e2da\u4e2d' || U'\\00FC' from dual", [("a\u00fc",)]),
    ("select q'\u00e9N'\u00fc'\u00e9' from dual", UNICODE, {}, None, [("N'\u00fc'",)]),
    # A bind after the literal.
    ("select nq'{a}' || :x from dual", {}, {"x": "b"}, None, [("ab",)]),
    ("select Q'<a>' || :x from dual", {}, {"x": "b"}, None, [("ab",)]),
    # Plain literals, comments and quoted identifiers.
    ("select 'it''s :a' /* :b ' */ \"c :d\" from dual -- :e '\nwhere 1 = :f", {}, {"f": 1}, None,
     [("it's :a",)]),
    ("select n'?' || ? from dual", {}, ["x"], "select n'?' || :p1 from dual", [("?x",)]),
    # WRAPPED outside a unit's header is a word like any other.
    ("select 1 wrapped from dual where 1 = :x", {}, {"x": 1}, None, [(1,)]),
    ("select 1 wrapped , 'a\r\nb' x from dual -- wrapped\nwhere 1 = 1", {}, {}, None, [(1, "a\r\nb")]),
    # A wrapped unit goes as written but for its line ends; its body's
    # quotes open nothing.  (The server refuses the encoded body.)
    ("CREATE OR REPLACE NONEDITIONABLE TYPE \"SCOTT\".\"T1\" wrapped\r\na000000\r\nab'c :x\r\n/", {}, {},
     "CREATE OR REPLACE NONEDITIONABLE TYPE \"SCOTT\".\"T1\" wrapped\na000000\nab'c :x\n/", None),
    ("create or replace package body scott.p wrapped\r\na000000\r\n'x\r\n\"y\r\n/", {}, {},
     "create or replace package body scott.p wrapped\na000000\n'x\n\"y\n/", None),
    # "/*/" opens a comment that runs to the next "*/".
    ("select 1 /*/ :a */ x from dual", {}, {}, None, [(1,)]),
    ("select 1 /*/ it's */ + :a x from dual", {}, {"a": 1}, None, [(2,)]),
    ("select 1 /*/ it's */ x, 'a\r\nb' y from dual", {}, {}, None, [(1, "a\r\nb")]),
    # A line comment ends at a lone CR, which goes as a line feed.
    ("select 'a\r\nb' x -- first\r, 'c\r\nd' y from dual", {}, {},
     "select 'a\r\nb' x -- first\n, 'c\r\nd' y from dual", [("a\r\nb", "c\r\nd")]),
    # TRIGGER outside CREATE is a word like any other.
    ("declare trigger varchar2(5) := :a; begin null; end;", {}, {"a": "x"}, None, None),
]


@pytest.fixture(scope="module")
def relayed(scott_server):
    with RecordingRelay(scott_server.host, scott_server.port) as relay:
        yield scott_server, relay


def run(relayed, home, sql, extra, params):
    """Executes the statement on a connection of its own through the relay:
    (the error or None, the rows or None, what the client sent)."""
    server, relay = relayed
    conn = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test", **extra))
    try:
        cursor = conn.cursor()
        relay.clear()
        try:
            cursor.execute(sql, params)
            return None, cursor.fetchall() if cursor.description else None, relay.sent()
        except oracle.DatabaseError as e:
            return e, None, relay.sent()
    finally:
        conn.close()


@pytest.mark.parametrize("row", ROWS, ids=[f"{i}" for i in range(len(ROWS))])
def test_text_sent_and_placeholders(relayed, home, row):
    sql, extra, params, wire, _ = row
    error, _, sent = run(relayed, home, sql, extra, params)
    # The values matched the parameters the module found: the text went out
    # as expected, and whatever error came is the server's.
    assert error is None or str(error).startswith("ORA-"), error
    assert (wire or sql).encode() in sent, sent


@pytest.mark.parametrize("row", [
    row for row in ROWS if row[4] is not None
], ids=[f"{i}" for i, row in enumerate(ROWS) if row[4] is not None])
def test_what_the_server_reads(relayed, home, row):
    sql, extra, params, _, want = row
    error, rows, _ = run(relayed, home, sql, extra, params)
    assert error is None, error
    assert rows == want


# DML with RETURNING against a server before TTC version 8 goes as a block:
# the statement's text ends on a line of its own, whatever ends it (a final
# semicolon is dropped, a comment stays).  Such a server closes a cursor in
# a call of its own: the client library's statement release waits for it
# with the interpreter lock let go, so the relay's threads in this process
# carry it.
RETURNING_ENDINGS = [
    (" -- note", " -- note"),
    (" /* note */", " /* note */"),
    (";", ""),
    ("", ""),
]


def test_returning_wrapped_as_a_block_below_ttc_8(relayed, home):
    server, relay = relayed
    conn = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test.ttc-5"))
    cursor = conn.cursor()
    cursor.execute("create table sql_text_ret (id number)")
    try:
        for k, (ending, kept) in enumerate(RETURNING_ENDINGS):
            sql = f"insert into sql_text_ret values ({k}) returning id into :r"
            relay.clear()
            cursor.execute(sql + ending, {"r": None})
            assert cursor.rowcount == 1, ending
            assert f"begin {sql}{kept}\n; end;".encode() in relay.sent(), ending
        conn.commit()
        # Read back on a current server's terms.
        other = oracle.connect(**keys(server, "direct"))
        check = other.cursor()
        check.execute("select id from sql_text_ret order by id")
        assert check.fetchall() == [(k,) for k in range(len(RETURNING_ENDINGS))]
        other.close()
    finally:
        cursor.execute("drop table sql_text_ret")
        conn.close()


def test_stored_literals_read_back_by_python_oracledb(relayed, home, oracledb):
    """What the literals store, read back by python-oracledb."""
    server, relay = relayed
    table = f"sql_text_lit_{home[0]}"
    conn = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test", **UNICODE))
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, v nvarchar2(40))")
    try:
        relay.clear()
        cursor.execute(f"insert into {table} values (1, nq'[a' N'\u00e9]')")
        cursor.execute(f"insert into {table} values (2, q'\u4e2dx\u4e2d' || N'\u00fc')")
        cursor.execute(f"insert into {table} values (:id, nQ'\u00e9:b\u00e9')", {"id": 3})
        conn.commit()
        assert f"insert into {table} values (1, U'a'' N''\\00E9')".encode() in relay.sent()
        peer = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
        try:
            check = peer.cursor()
            check.execute(f"select id, v from {table} order by id")
            assert check.fetchall() == [(1, "a' N'\u00e9"), (2, "x\u00fc"), (3, ":b")]
        finally:
            peer.close()
    finally:
        cursor.execute(f"drop table {table}")
        conn.close()


def test_wrapped_as_a_word_stores_what_was_written(relayed, home, oracledb):
    """WRAPPED as a column or in a comment changes neither the literals
    after it nor the placeholders; :"A" and :a are one placeholder.  Read
    back by python-oracledb."""
    server, relay = relayed
    table = f"sql_text_wr_{home[0]}"
    conn = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test"))
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, wrapped varchar2(1), note varchar2(40))")
    try:
        cursor.execute(f"insert into {table} (id, wrapped, note) values (1, 'N', 'x')")
        for sql in [
            f"update {table} set wrapped = 'Y', note = 'line1\r\nline2' where id = 1",
            f"insert into {table} (id, wrapped , note) values (2, 'N', 'line1\r\nline2')",
            f"insert into {table} (id, note) values (3, -- note is wrapped below\n'line1\r\nline2')",
        ]:
            cursor.execute(sql)
            assert cursor.rowcount == 1, sql
        cursor.execute(f"update {table} set wrapped = :w where id = :id", {"w": "Z", "id": 2})
        assert cursor.rowcount == 1
        cursor.execute(f"select wrapped from {table} where id = :id", {"id": 2})
        assert cursor.fetchall() == [("Z",)]
        cursor.execute(f"begin :\"A\" := 'q'; :a := :a || 'r'; insert into {table} (id, note) values (4, :A); end;",
                       {'"A"': "....."})
        conn.commit()
        peer = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
        try:
            check = peer.cursor()
            check.execute(f"select id, wrapped, note from {table} order by id")
            assert check.fetchall() == [(1, "Y", "line1\r\nline2"), (2, "Z", "line1\r\nline2"),
                                        (3, None, "line1\r\nline2"), (4, None, "qr")]
        finally:
            peer.close()
    finally:
        cursor.execute(f"drop table {table}")
        conn.close()


def test_national_literal_after_wrapped_as_a_word(relayed, home):
    """Under a database character set without the character the national
    literal still goes as a U'' literal after an alias called wrapped."""
    server, relay = relayed
    conn = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test.charset-31", **UNICODE))
    try:
        cursor = conn.cursor()
        for sql in ["select 1 wrapped, N'\u4e2d' n from dual", "select 1 a, N'\u4e2d' n from dual"]:
            relay.clear()
            cursor.execute(sql)
            assert cursor.fetchall() == [(1, "\u4e2d")], sql
            assert sql.replace("N'\u4e2d'", "U'\\4E2D'").encode() in relay.sent(), sql
    finally:
        conn.close()

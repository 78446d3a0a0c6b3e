"""Statement calls, server side: SQL runs in the shared SQL engine
(sqlengine, SQLite underneath), one engine session per logged-on
connection, cursors numbered per connection.

Calls (message 3, then the function code and a sequence byte):
  94 all-in-one: UB4 options, UB4 cursor id, PTR + UB4 text length, PTR +
     UB4 13 (the integer array), PTR, PTR, UB4 prefetch buffer size, UB4
     rows to fetch, UB4 longest LONG, PTR + UB4 bind count, five PTRs;
     from field version 1 PTR + UB4 define count; from 4 UB4, PTR, PTR;
     from 5 PTR, UB4, PTR, UB4, UB4; from 7 PTR + UB4 row-count count + PTR
     (the per-row counts of array DML are asked for by a set first PTR);
     in the 12.2 form from 8 PTR, UB4, PTR, UB4, PTR and from 9 PTR, UB4;
     then the text (its bare bytes from one client, a CLR from the other,
     see README.md), the 13 UB4 ([0] parse, [1] executions, [7]
     query, [9] flags), the define and bind metadata, and the bind rows
     (each led by a 7).
   4 execute again: UB4 cursor id, UB4 executions, UB4 flags, UB4 (bit
     0x01 commit), the bind rows.  78 is the same and fetches rows too.
   5 fetch: UB4 cursor id, UB4 rows.
  71 legacy execute/fetch (the all-in-one call's predecessor), 2 open
     cursor, 8 close cursor, 98 describe by text.  The version call (59)
     is version.py's; call 71 with binds and the describe by position (43)
     are legacycalls.py's.
Replies are built by execute_reply.  Piggy-back 105 closes cursors.

While the SQL engine runs a statement, a watcher reads the connection: a
break marker cancels the execution (the engine stops within its next
check, DBMS_SESSION.SLEEP included) and the call ends with the break
exchange and ORA-01013 (calls.answer_break), as a held call does.
"""

import datetime
import heapq
import os
import re
import select
import threading
import time

from . import calls, cursorexpr, defineconv, errors, lob, logon, objects, packets, procs, scroll, typecodec as tc
from . import dbcharset, fetchfault
from . import negotiation as ng
from . import execute_reply as rp
from .ttc import BreakReceived, TtcWriter

FUNC_OPEN = 2
FUNC_EXECUTE = 4
FUNC_FETCH = 5
FUNC_CLOSE = 8
FUNC_LEGACY = 71
FUNC_EXECUTE_FETCH = 78
FUNC_ALL_IN_ONE = 94
FUNC_DESCRIBE = 98

OPT_PARSE = 0x01
OPT_BIND = 0x08
OPT_DEFINE = 0x10
OPT_EXECUTE = 0x20
OPT_FETCH = 0x40
OPT_COMMIT = 0x100
OPT_PLSQL_BIND = 0x400
OPT_NOT_PLSQL = 0x8000
OPT_BATCH_ERRORS = 0x80000
REEXECUTE_COMMIT = 0x01

BIND_ARRAY = 0x40

ORA_NO_DATA = 1403
ORA_INVALID_CURSOR = 1001
ORA_NOT_ALL_BOUND = 1008
ORA_ARRAY_DML_ERRORS = 24381
ORA_PROTOCOL = 3120
ORA_BAD_FIELD_LENGTH = 3146
ORA_INTERNAL = 600
ORA_VALUE_ERROR = 6502
TEXTS = {
    ORA_NO_DATA: "ORA-01403: no data found\n",
    ORA_INVALID_CURSOR: "ORA-01001: invalid cursor\n",
    ORA_NOT_ALL_BOUND: "ORA-01008: not all variables bound\n",
    ORA_ARRAY_DML_ERRORS: "ORA-24381: error(s) in array DML\n",
    ORA_BAD_FIELD_LENGTH: "ORA-03146: invalid buffer length for TTC field\n",
}
# What a block raises when an OUT value does not fit the bind's maximum
# size, for text and for RAW.
BUFFER_TOO_SMALL = {
    tc.T_VARCHAR: "ORA-06502: PL/SQL: numeric or value error: character string buffer too small\n",
    tc.T_CHAR: "ORA-06502: PL/SQL: numeric or value error: character string buffer too small\n",
    tc.T_RAW: "ORA-06502: PL/SQL: numeric or value error: raw variable length too long\n",
}


MAX_BINDS = 65535
MAX_DEFINES = 1000
MAX_ITERATIONS = 1 << 20
MAX_FETCH = 1 << 20
MAX_CURSORS = 65535
# A REF CURSOR bind value: a form byte and up to two bytes of cursor id.
CURSOR_ID_BYTES = 3
MAX_TEXT = 1 << 22

_database = None
# The longest one call may run before it ends in ORA-01013 (--call-timeout).
CALL_TIMEOUT = 60.0
_database_lock = threading.Lock()


def database():
    """The one engine database of the server process."""
    global _database
    with _database_lock:
        if _database is None:
            from . import sqlengine
            _database = sqlengine.Database(call_timeout=CALL_TIMEOUT)
        return _database


class BindInfo:
    def __init__(self, wire_type, flags, size, max_array, form, cont_flags=0, char_size=0, charset_id=0):
        self.wire_type = wire_type
        self.flags = flags
        self.size = size
        self.max_array = max_array
        self.form = form
        # The character set the value's text is in (0: none named).
        self.charset_id = charset_id
        # Second flags (a LOB define's prefetch bit) and the size in
        # characters (a LOB define's prefetch size).
        self.cont_flags = cont_flags
        self.char_size = char_size


class Cursor:
    def __init__(self, cursor_id):
        self.id = cursor_id
        self.sql = None
        self.statement = None
        self.binds = []             # BindInfo of the last call that described them
        self.defines = []
        self.result = None
        self.rows = []
        self.position = 0
        self.executed = False
        self.prefetched = 0
        # The bind directions of the last I/O vector sent for the cursor;
        # None after a call that describes the binds anew (94, 71).
        self.directions = None
        # The shape of the columns last described to the client (None:
        # never): an execution whose columns come out otherwise (a bind
        # that was null and now holds a value) describes them again.
        self.described = None
        # The cursors of the CURSOR(...) cells sent from its rows: they
        # close with it, and when it runs again.
        self.cells = []

    def column_shape(self):
        # An object column's type OID too: a type dropped and made again
        # under its name is another type.
        return tuple((c.ora_type, c.size, c.precision, c.scale, c.charset_form, getattr(c, "toid", b""))
                     for c in self.columns)

    def describe_needed(self, call):
        return bool(call.options & OPT_PARSE) or call.sql is not None or self.described != self.column_shape()

    @property
    def kind(self):
        return self.statement.kind if self.statement is not None else "other"

    @property
    def columns(self):
        if self.result is not None and self.result.columns:
            return self.result.columns
        return self.statement.columns if self.statement is not None else []


class SqlState:
    """The SQL side of one connection."""

    def __init__(self, session):
        self.engine = database().session(session.user)
        self.cursors = {}
        # Cursor numbers: the lowest one given back by a close first, as a
        # database reuses its cursor slots; never past the two-byte range.
        self.next_id = 1
        self.free_ids = []
        self.dialect = rp.Dialect(ng.field_version(session),
                                  ng.both_have(session, ng.CCAP_TTC3, ng.CCAP_BIG_CHUNKS))
        # Read by lob.py where it states a character LOB's length.
        self.dialect.lob_chars = session.scenario.lobchars
        # Read by execute_reply.py where it writes an OUT value.
        self.dialect.null_out_empty = session.scenario.nullout == "empty"
        # Read by execute_reply.py where it describes a column.
        self.dialect.char_counts = not session.scenario.nocharcount
        # Read by execute_reply.py where it describes a NUMBER column.
        self.dialect.narrow_number = session.scenario.narrownumber
        self.dialect.codec = session.codec
        # Read by execute_reply.py where it reads a statement text and where
        # it describes a text column, and by objects.py for object images'
        # text.
        self.dialect.db_charset = session.scenario.charset
        # Read by execute_reply.py for the forms of releases before 8.1.
        self.dialect.ttc = session.scenario.ttc
        self.engine.rowid_block_base = session.scenario.rowidblock
        self.engine.loose_lengths = session.scenario.looselengths
        self.engine.unrounded_numbers = session.scenario.noround
        # The database character set, in which VARCHAR2, CHAR and CLOB
        # columns keep their text (dbcharset.py).
        self.engine.db_charset = session.scenario.charset
        # The database's time zone (DBTIMEZONE), in which WITH LOCAL TIME
        # ZONE values travel; read by objects.py for object images too.
        from .scenario import zone_of_word
        self.engine.db_time_zone = zone_of_word(session.scenario.dbzone)
        self.dialect.db_time_zone = self.engine.db_time_zone
        if session.scenario.nodictionary:
            self.engine.hidden_views = frozenset({"V$SESSION_CONNECT_INFO"})

    def close(self, commit=False):
        """Ends the session's transaction and the session: a normal logoff
        commits the open work, as a database does; a connection that went
        away without one has it rolled back."""
        try:
            if commit:
                self.engine.commit()
            else:
                self.engine.rollback()
        finally:
            close = getattr(self.engine, "close", None)
            if close is not None:
                close()

    def new_cursor(self):
        if self.free_ids:
            cursor_id = heapq.heappop(self.free_ids)
        elif self.next_id <= MAX_CURSORS:
            cursor_id = self.next_id
            self.next_id += 1
        else:
            raise CallError(1000, "ORA-01000: maximum open cursors exceeded\n")
        cursor = Cursor(cursor_id)
        self.cursors[cursor.id] = cursor
        return cursor

    def close_cursor(self, cursor_id):
        """Closes an open cursor and its cells, giving their numbers back;
        the number of cursors closed (0: none open by that number)."""
        cursor = self.cursors.pop(cursor_id, None)
        if cursor is None:
            return 0
        heapq.heappush(self.free_ids, cursor_id)
        return 1 + self.close_cells(cursor)

    def close_cells(self, cursor):
        """Closes the cursors of the query's CURSOR(...) cells, theirs
        with them; one the client closed already (its number maybe another
        cursor's since) is left alone.  A block's REF cursors and implicit
        results are no cells: they stay open.  The number closed."""
        cells, cursor.cells = cursor.cells, []
        closed = 0
        for cell in cells:
            if self.cursors.get(cell.id) is cell:
                closed += self.close_cursor(cell.id)
        return closed

    def cursor(self, cursor_id):
        cursor = self.cursors.get(cursor_id)
        if cursor is None:
            raise CallError(ORA_INVALID_CURSOR, TEXTS[ORA_INVALID_CURSOR])
        return cursor


class CallError(Exception):
    """A call that ends in an error status (not a server fault)."""

    def __init__(self, code, message, offset=0, cursor_id=0):
        super().__init__(message)
        self.code = code
        self.message = message
        self.offset = offset
        self.cursor_id = cursor_id


def sql_state(session):
    state = getattr(session, "sql", None)
    if state is None:
        state = session.sql = SqlState(session)
    return state


def _close_cells(session, state, cursor):
    closed = state.close_cells(cursor)
    if closed:
        session.log("cells-closed", cursor=cursor.id, closed=closed)


def _ora_error(exc, cursor_id=0):
    message = exc.message if exc.message.endswith("\n") else exc.message + "\n"
    return CallError(exc.code, message, getattr(exc, "offset", 0) or 0, cursor_id)


# Reading requests -------------------------------------------------------------

def read_metadata(reader, dialect):
    """One bind or define description."""
    wire_type = reader.ub1()
    flags = reader.ub1()
    reader.ub1()
    reader.ub1()
    size = reader.ub4()
    max_array = reader.ub4()
    cont_flags = reader.ub8()
    toid = b""
    if not dialect.release7:
        toid = rp.read_clr(reader, dialect.big_chunks, 64) if reader.ub4() else b""
        reader.ub2()
    charset_id = reader.ub4()
    form = reader.ub1()
    char_size = 0
    if dialect.field_version >= 1:
        char_size = reader.ub4()
    if dialect.column_id:
        reader.ub4()
    info = BindInfo(wire_type, flags, size, max_array, form, cont_flags, char_size, charset_id)
    info.toid = toid
    return info


def _deferred(info, plsql, dialect):
    """Long values leave the row's order and come after the others."""
    if plsql:
        return False
    if info.wire_type in rp.LONG_TYPES:
        return bool(dialect.form_12_2) or info.size > 32767
    return info.wire_type in (tc.T_VARCHAR, tc.T_CHAR, tc.T_RAW) and info.size > 32767


class BadValue:
    """A bind value whose bytes its type cannot hold; the request is read
    to its end before the call fails with it."""

    def __init__(self, reason):
        self.reason = reason


def text_codec(info, dialect):
    """The codec of a bind's text (not national): its own character-set
    label's; a bind labelled 0 is in the client's set, as text without a
    label is (README, "Protocol facts")."""
    if info.charset_id:
        return ng.client_codec(info.charset_id)
    return dialect.codec


def _read_value(reader, info, dialect):
    if info.wire_type == tc.T_CURSOR:
        # A REF CURSOR bind's value is the id of a cursor the client already
        # has (0 for none); the block opens a new one in its place.  One
        # client sends UB4 1 and the id as a UB4 for a cursor it has.
        if dialect.form_12_2:
            if reader.ub4():
                reader.ub4()
            return None
        rp.read_clr(reader, dialect.big_chunks, limit=CURSOR_ID_BYTES)
        return None
    if info.wire_type in objects.WIRE_TYPES:
        return objects.read_bind(reader, info, dialect)
    if info.wire_type in lob.LOB_TYPES:
        try:
            return lob.read_bind(reader, dialect)
        except lob.LobError as exc:
            return BadValue(exc.message.strip())
    data = rp.read_clr(reader, dialect.big_chunks)
    if not data:
        return None
    try:
        return tc.decode_value(data, info.wire_type, info.form, text_codec(info, dialect))
    except tc.CodecError as exc:
        return BadValue(str(exc))


def read_bind_row(reader, binds, plsql, dialect, returning=(), absent=()):
    """The values of one row (after its 7), in bind order; a returning
    bind's value is absent (one client) or a value of the bind's type (the
    other: empty, or what the caller's variable held), read and dropped as
    a real server does; the binds in `absent` are not in the row (None)."""
    marker = reader.ub1()
    if marker != rp.MSG_ROW_DATA:
        raise packets.ProtocolError(f"bind row led by {marker}")
    values = [None] * len(binds)
    later = []
    for index, info in enumerate(binds):
        if index in absent:
            continue
        if index in returning:
            # Written in their place, before any long value, by the client
            # that sends them.
            if not dialect.form_12_2 and not reader.at_end():
                _read_value(reader, info, dialect)
            continue
        if info.flags & BIND_ARRAY:
            count = reader.ub4()
            if count > MAX_ITERATIONS:
                raise packets.ProtocolError(f"array bind of {count} elements")
            values[index] = [_read_value(reader, info, dialect) for _ in range(count)]
        elif _deferred(info, plsql, dialect):
            later.append(index)
        else:
            values[index] = _read_value(reader, info, dialect)
    for index in later:
        values[index] = _read_value(reader, binds[index], dialect)
    return values


# How many bind rows are decoded between two looks for a break: a few
# milliseconds of work, so that a large array's break is heard at once
# however busy the machine.
BREAK_CHECK_ROWS = 64


def read_bind_row_run(session, count, binds, plsql, dialect, returning=(), absent=()):
    """`count` rows (read_bind_row), with a look for a break every few
    (none under `latebreak`): a break behind a large array ends the call
    before it runs."""
    reader = session.reader
    watch = not session.scenario.latebreak
    rows = []
    for number in range(count):
        if watch and number % BREAK_CHECK_ROWS == BREAK_CHECK_ROWS - 1:
            reader.check_break()
        rows.append(read_bind_row(reader, binds, plsql, dialect, returning, absent))
    return rows


RETURNING_RE = re.compile(r"\bRETURNING\b.*\bINTO\b(.*)$", re.IGNORECASE | re.DOTALL)
PLACEHOLDER_RE = re.compile(r':("[^"]+"|[A-Za-z0-9_$#]+)')


def returning_names(sql):
    match = RETURNING_RE.search(sql or "")
    if not match:
        return []
    return [_bind_name(name) for name in PLACEHOLDER_RE.findall(match.group(1))]


def _bind_name(text):
    return text[1:-1] if text.startswith('"') else text.upper()


def wire_names(statement):
    """The bind names in the order a client describes them: every
    occurrence in SQL, each name once in PL/SQL."""
    names = list(statement.bind_names)
    if statement.kind != "plsql":
        return names
    seen = []
    for name in names:
        if name not in seen:
            seen.append(name)
    return seen


class Execution:
    """What one call 94 (or 4, 78, 71) asked for."""

    def __init__(self):
        self.options = 0
        self.cursor_id = 0
        self.sql = None
        self.prefetch = 0
        self.iterations = 1
        self.row_counts = False
        self.binds = None
        self.defines = None
        self.rows = []
        self.query = False
        self.rows_follow = False    # bind rows come without the bind option (call 4, 78)
        self.indicators = False     # rows in the legacy form: cells with indicators (call 71)
        self.all_in_one = False     # call 94, whose return parameters carry the key/value list
        self.vector = None          # the directions of an I/O vector sent before the values (call 71)


def read_text(reader, dialect, length):
    """The statement text: its bytes alone (the length came before) from
    one client, a CLR from the other."""
    if length > MAX_TEXT:
        raise packets.ProtocolError(f"statement text of {length} bytes")
    raw = dialect.raw_text
    if raw is None:
        first = reader.peek(1)[0] if length else 0
        raw = not (first == length or (length > rp.CLR_SHORT_MAX and first == rp.CLR_CHUNKED))
    data = reader.raw(length) if raw else rp.read_clr(reader, dialect.big_chunks, MAX_TEXT)
    # Read in the database character set, as a database reads it: what the
    # set lacks is its replacement character from here on.
    return dbcharset.stored_text(data.decode(dialect.codec, "replace"), dialect.db_charset)


def read_all_in_one(session, state):
    reader = session.reader
    dialect = state.dialect
    fv = dialect.field_version
    call = Execution()
    call.options = reader.ub4()
    call.cursor_id = reader.ub4()
    has_text = reader.ub1()
    text_length = reader.ub4()
    reader.ub1()
    array_length = reader.ub4()
    reader.ub1()
    reader.ub1()
    reader.ub4()
    call.prefetch = reader.ub4()
    reader.ub4()
    reader.ub1()
    bind_count = reader.ub4()
    for _ in range(5):
        reader.ub1()
    define_count = 0
    if fv >= 1:
        reader.ub1()
        define_count = reader.ub4()
    if fv >= 4:
        reader.ub4()
        reader.ub1()
        reader.ub1()
    if fv >= 5:
        reader.ub1()
        reader.ub4()
        reader.ub1()
        reader.ub4()
        reader.ub4()
    if fv >= 7:
        call.row_counts = reader.ub1() == 1
        reader.ub4()
        reader.ub1()
    if fv >= 8:
        if dialect.form_12_2 is None and has_text and text_length:
            # The 12.2 pointers are zero bytes where the other form has the
            # text's CLR length.
            dialect.form_12_2 = reader.peek(1) == b"\x00"
            dialect.raw_text = dialect.form_12_2
        if dialect.form_12_2:
            for _ in range(2):
                reader.ub1()
                reader.ub4()
            reader.ub1()
            if fv >= 9:
                reader.ub1()
                reader.ub4()
    if bind_count > MAX_BINDS or define_count > MAX_DEFINES or not 0 <= array_length <= 64:
        raise packets.ProtocolError(f"call 94 with {bind_count} binds, {define_count} defines")
    if has_text:
        call.sql = read_text(reader, dialect, text_length)
    try:
        numbers = [reader.ub4() for _ in range(array_length)] + [0] * 13
        call.numbers = numbers
        call.iterations = numbers[1]
        call.query = bool(numbers[7])
        if call.options & OPT_DEFINE:
            call.defines = [read_metadata(reader, dialect) for _ in range(define_count)]
        if call.options & OPT_BIND and bind_count:
            call.binds = [read_metadata(reader, dialect) for _ in range(bind_count)]
    except packets.ProtocolError as exc:
        if not (has_text and dialect.raw_text):
            raise
        # A text whose length field is short of its bytes (a length in
        # characters) leaves its last bytes where the fields behind it are
        # read: a database answers with ORA-03146 and the session goes on,
        # the rest of the request dropped.
        session.log("text-length", length=text_length, reason=str(exc))
        _skip_rest(session)
        raise CallError(ORA_BAD_FIELD_LENGTH, TEXTS[ORA_BAD_FIELD_LENGTH]) from None
    return call


def read_bind_rows(session, state, call, cursor, kind=None, sql=None):
    """The rows of values after the metadata: one for a query or a
    PL/SQL block, one per execution otherwise.  `kind` and `sql` stand in
    for the cursor's when its text did not parse."""
    binds = call.binds if call.binds is not None else cursor.binds
    if not binds or call.options & OPT_BIND == 0 and not call.rows_follow:
        return
    kind = kind or cursor.kind
    plsql = kind == "plsql"
    count = 1 if kind in ("query", "plsql") else max(call.iterations, 1)
    if count > MAX_ITERATIONS:
        raise packets.ProtocolError(f"{count} executions")
    # RETURNING ... INTO ends the statement: its binds are the last ones.
    returned = len(returning_names(sql or cursor.sql)) if kind == "dml" else 0
    returning = set(range(max(len(binds) - returned, 0), len(binds)))
    if returning and len(returning) == len(binds) and session.reader.at_end():
        return      # one client sends no row when every bind is a returning one
    # A block executed again: the clients send only the binds the last I/O
    # vector marked as input, and no row when there is none.
    absent = set()
    if plsql and cursor.directions is not None:
        absent = {i for i, d in enumerate(cursor.directions) if not d & rp.DIR_IN}
        if len(absent) >= len(binds):
            call.rows.append([None] * len(binds))
            return
    if count > 1 and session.scenario.pausearray:
        # The rows wait on the socket meanwhile: a large request stops the
        # client's send until they are read.
        session.log("pausearray", rows=count)
        time.sleep(session.scenario.pausearray / 1000)
    call.rows += read_bind_row_run(session, count, binds, plsql, state.dialect, returning, absent)
    check_bind_values(call, cursor)


def check_bind_values(call, cursor):
    """The first value of the call's rows that its type cannot hold fails
    the call."""
    for row in call.rows:
        for value in row:
            for item in value if isinstance(value, list) else [value]:
                if isinstance(item, BadValue) and hasattr(item, "code"):
                    raise CallError(item.code, f"ORA-{item.code:05d}: {item.reason}\n", cursor_id=cursor.id)
                if isinstance(item, BadValue):
                    raise CallError(ORA_PROTOCOL, "ORA-03120: two-task conversion routine: "
                                    f"{item.reason}\n", cursor_id=cursor.id)


# Running -----------------------------------------------------------------

def _bind_dict(names, values):
    return {name: value for name, value in zip(names, values)}


def _internal_error(session, exc, cursor_id):
    """A fault of the server's own SQL side: the client gets ORA-00600
    and its connection goes on; the log names the fault."""
    reason = f"{type(exc).__name__}: {exc}"
    session.log("internal-error", reason=reason, cursor=cursor_id)
    return CallError(ORA_INTERNAL, "ORA-00600: internal error code, arguments: "
                     f"[test server], [{type(exc).__name__}]\n", cursor_id=cursor_id)


def prepare(session, state, cursor, sql):
    try:
        cursor.statement = state.engine.describe(sql)
    except Exception as exc:     # noqa: BLE001 - the engine's OraError, or a fault
        if hasattr(exc, "code"):
            raise _ora_error(exc, cursor.id) from None
        raise _internal_error(session, exc, cursor.id) from None
    cursor.sql = sql
    cursor.result = None
    cursor.rows = []
    cursor.position = 0
    _close_cells(session, state, cursor)


def handle_all_in_one(session, code):
    state = _state_or_refuse(session, code)
    if state is None:
        return
    try:
        call = read_all_in_one(session, state)
        call.all_in_one = True
        cursor = state.cursors.get(call.cursor_id) if call.cursor_id else None
        if cursor is None:
            if call.sql is None:
                raise CallError(ORA_INVALID_CURSOR, TEXTS[ORA_INVALID_CURSOR])
            cursor = state.new_cursor()
        cursor.directions = None
        if call.sql is not None:
            try:
                prepare(session, state, cursor, call.sql)
            except CallError:
                # The bind rows are read all the same, their shape told by
                # the call: the query flag, the PL/SQL options.
                guess = "query" if call.query else "dml" if call.options & OPT_NOT_PLSQL \
                    or call.options & OPT_PLSQL_BIND == 0 else "plsql"
                read_bind_rows(session, state, call, cursor, guess, call.sql)
                raise
        if call.binds is not None:
            cursor.binds = call.binds
        if call.defines is not None:
            cursor.defines = call.defines
        read_bind_rows(session, state, call, cursor)
        session.log("call", kind="execute", code=code, cursor=cursor.id,
                    statement=cursor.kind, options=f"{call.options:#x}", rows=len(call.rows))
        run(session, state, cursor, call)
    except CallError as exc:
        send_call_error(session, state, exc)


def _skip_rest(session):
    session.reader.discard_buffered()
    calls.drain(session)


def handle_reexecute(session, code):
    state = _state_or_refuse(session, code)
    if state is None:
        return
    reader = session.reader
    try:
        call = Execution()
        call.cursor_id = reader.ub4()
        call.iterations = reader.ub4()
        flags = reader.ub4()
        more = reader.ub4()
        cursor = state.cursor(call.cursor_id)
        call.options = OPT_EXECUTE | (flags & OPT_BATCH_ERRORS)
        if more & REEXECUTE_COMMIT:
            call.options |= OPT_COMMIT
        if code == FUNC_EXECUTE_FETCH:
            call.options |= OPT_FETCH
            call.prefetch = call.iterations
        call.rows_follow = True
        if cursor.binds:
            read_bind_rows(session, state, call, cursor)
        session.log("call", kind="reexecute", code=code, cursor=cursor.id,
                    statement=cursor.kind, rows=len(call.rows))
        run(session, state, cursor, call)
    except CallError as exc:
        send_call_error(session, state, exc)


def handle_legacy(session, code):
    """Call 71: UB4 options, UB4 cursor id, PTR + UB4 text length, PTR, UB4,
    PTR, UB4 7, PTR, UB4, PTR, PTR + UB4 define count, PTR + UB4 bind
    count, the text, seven UB4 (execution or fetch count second), the
    define and bind metadata."""
    state = _state_or_refuse(session, code)
    if state is None:
        return
    reader = session.reader
    dialect = state.dialect
    try:
        call = Execution()
        call.indicators = True
        call.options = reader.ub4()
        call.cursor_id = reader.ub4()
        has_text = reader.ub1()
        text_length = reader.ub4()
        reader.ub1()
        reader.ub4()
        reader.ub1()
        array_length = reader.ub4()
        reader.ub1()
        reader.ub4()
        reader.ub1()
        reader.ub1()
        define_count = reader.ub4()
        reader.ub1()
        bind_count = reader.ub4()
        if bind_count > MAX_BINDS or define_count > MAX_DEFINES or not 0 <= array_length <= 64:
            raise packets.ProtocolError(f"call 71 with {bind_count} binds")
        if has_text:
            call.sql = read_text(reader, dialect, text_length)
        numbers = [reader.ub4() for _ in range(array_length)] + [0] * 7
        call.iterations = numbers[1]
        call.prefetch = numbers[1]
        if call.options & OPT_DEFINE:
            call.defines = [read_metadata(reader, dialect) for _ in range(define_count)]
        if call.options & OPT_BIND and bind_count:
            call.binds = [read_metadata(reader, dialect) for _ in range(bind_count)]
        cursor = state.cursor(call.cursor_id) if call.cursor_id else state.new_cursor()
        cursor.directions = None
        if call.sql is not None:
            prepare(session, state, cursor, call.sql)
        if call.binds is not None:
            cursor.binds = call.binds
        if call.defines is not None:
            cursor.defines = call.defines
        session.log("call", kind="legacy", code=code, cursor=cursor.id, statement=cursor.kind,
                    options=f"{call.options:#x}")
        if call.options & OPT_EXECUTE == 0:
            if call.options & OPT_FETCH:
                return send_rows(session, state, cursor, call.prefetch, legacy=True)
            out = TtcWriter()
            rp.write_status(out, session, dialect, rp.Status(cursor_id=cursor.id,
                                                             sql_command=_command(cursor)))
            return session.send(out)
        if call.binds:
            from . import legacycalls   # legacycalls imports this module
            return legacycalls.run_with_binds(session, state, cursor, call)
        run(session, state, cursor, call)
    except CallError as exc:
        send_call_error(session, state, exc)


# How often the break watcher repeats its cancel after a break (an
# execution that had not yet begun when the break came clears the engine's
# flag as it starts).
WATCH_SECONDS = 0.05


class BreakWatch:
    """Cancels the engine's execution when the client sends a break marker
    meanwhile; on leaving, raises BreakReceived when it did, whatever the
    execution raised.  The client sends nothing else during a call."""

    def __init__(self, session, engine):
        self.session = session
        self.engine = engine
        self.broken = False
        self._done = threading.Event()
        # The end of the call wakes the watcher's wait on the socket through
        # this pipe: a wait in slices would hold every reply until its slice
        # ran out.
        self._wake_read, self._wake_write = os.pipe()
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, exc_type, *_):
        self._done.set()
        os.write(self._wake_write, b"x")
        self._thread.join()
        os.close(self._wake_read)
        os.close(self._wake_write)
        if self.broken:
            if exc_type is None:
                # The statement completed before it heard the break: the
                # call gets its reply, and the break is answered after it.
                self.session.break_after_reply = True
                return False
            raise BreakReceived()
        return False

    def _watch(self):
        sock = self.session.channel.sock
        while not self._done.is_set():
            if self.broken:
                self.engine.cancel()
                self._done.wait(WATCH_SECONDS)
                continue
            try:
                readable, _, _ = select.select([sock, self._wake_read], [], [])
            except (OSError, ValueError):
                return
            if sock not in readable or self._done.is_set():
                continue
            try:
                packet = self.session.channel.read()
            except Exception:    # noqa: BLE001 - a closed peer ends the call's reply anyway
                return
            if packet.type == packets.MARKER and packet.u8(10) != packets.MARKER_RESET:
                self.session.log("break", during="execution")
                self.broken = True
                self.engine.cancel()


def _execute(session, engine, *args, **kwargs):
    """engine.execute under a BreakWatch (none under `latebreak`: a break
    is then read after the reply, as calls.serve reads one between calls)."""
    if session.scenario.latebreak:
        return engine.execute(*args, **kwargs)
    with BreakWatch(session, engine):
        return engine.execute(*args, **kwargs)


def _command(cursor):
    return cursor.statement.sql_command if cursor.statement is not None else 0


ORA_NOT_IN_SELECT_LIST = 1007
ORA_INCONSISTENT_TYPES = 932


def _refuse_reshaped(session, cursor, call):
    """Under `reshape-error`, a query run again on its parsed cursor whose
    columns no longer have the shape last described (its table was made
    again meanwhile) fails as some servers fail it: ORA-01007 when the
    number of columns changed, else ORA-00932.  The client parses it anew."""
    if session.scenario.reshape != "error" or call.options & OPT_PARSE or call.sql is not None:
        return
    if cursor.described is None or cursor.described == cursor.column_shape():
        return
    session.log("reshaped", cursor=cursor.id, before=len(cursor.described), after=len(cursor.columns))
    if len(cursor.described) != len(cursor.columns):
        raise CallError(ORA_NOT_IN_SELECT_LIST, "ORA-01007: variable not in select list\n", cursor_id=cursor.id)
    raise CallError(ORA_INCONSISTENT_TYPES, "ORA-00932: inconsistent datatypes\n", cursor_id=cursor.id)


def run(session, state, cursor, call, out=None):
    """Executes (when asked) and writes the whole reply, after what `out`
    holds already."""
    dialect = state.dialect
    out = out if out is not None else TtcWriter()
    names = wire_names(cursor.statement)
    binds = cursor.binds
    if binds and len(binds) != len(names):
        raise CallError(ORA_NOT_ALL_BOUND, TEXTS[ORA_NOT_ALL_BOUND], cursor_id=cursor.id)
    if not binds and names:
        raise CallError(ORA_NOT_ALL_BOUND, TEXTS[ORA_NOT_ALL_BOUND], cursor_id=cursor.id)
    rows = call.rows or [[]]
    status = rp.Status(cursor_id=cursor.id, sql_command=_command(cursor))
    kind = cursor.kind
    if call.options & OPT_EXECUTE == 0:
        if kind == "query" and call.options & OPT_FETCH and cursor.executed:
            # A fetch through the all-in-one call (a cursor from implicit
            # results or one whose defines changed).
            if scroll.wanted(call):
                return scroll.fetch(session, state, cursor, call, send_rows, CallError)
            return send_rows(session, state, cursor, call.prefetch)
        if kind == "query" and call.options & OPT_PARSE and not dialect.release7:
            rp.write_describe(out, cursor.columns, dialect, call.indicators)
            cursor.described = cursor.column_shape()
        rp.write_status(out, session, dialect, status)
        return session.send(out)
    # Running again closes the cursors the last run's rows opened.
    _close_cells(session, state, cursor)
    engine = state.engine
    returning = returning_names(cursor.sql)
    zone_before = engine.time_zone
    try:
        if kind == "query":
            result = _execute(session, engine, cursor.sql, _bind_dict(names, rows[0]))
            cursor.result = result
            cursor.rows = list(result.rows)
            cursor.position = 0
            cursor.executed = True
            scroll.mark(cursor, call)
            _refuse_reshaped(session, cursor, call)
            if cursor.describe_needed(call) and not dialect.release7:
                rp.write_describe(out, cursor.columns, dialect, call.indicators)
                cursor.described = cursor.column_shape()
            if call.options & OPT_FETCH and call.prefetch and not lob.rows_wait_for_defines(cursor):
                return send_rows(session, state, cursor, call.prefetch, out=out,
                                 legacy=call.indicators)
        elif kind == "plsql":
            # An OUT value the reply cannot carry (ORA-06502, ORA-03120)
            # ends the block in an error: its work is undone.
            with engine.undo_on_error("KX$CALL"):
                result = _execute(session, engine, cursor.sql, _bind_dict(names, rows[0]))
                _write_plsql_out(out, state, cursor, names, rows[0], result, call.vector,
                                 legacy=call.indicators)
            status.row_count = session.scenario.blockrows
        elif kind == "dml" and len(rows) > 1 and not returning:
            result = _execute(session, engine, cursor.sql, None,
                              array=[_bind_dict(names, r) for r in rows],
                              batch_errors=bool(call.options & OPT_BATCH_ERRORS))
            status.row_count = result.rowcount
            if call.row_counts:
                rp.write_parameters(out, list(result.row_counts), dialect)
            _batch_status(status, result)
        elif kind == "dml":
            _run_dml_rows(session, out, state, cursor, call, names, rows, status)
        else:
            result = _execute(session, engine, cursor.sql, _bind_dict(names, rows[0]))
            status.row_count = result.rowcount
        if call.options & OPT_COMMIT and status.code == 0:
            engine.commit()
    except (CallError, BreakReceived):
        raise
    except tc.CodecError as exc:
        raise CallError(ORA_PROTOCOL, f"ORA-03120: two-task conversion routine: {exc}\n",
                        cursor_id=cursor.id) from None
    except Exception as exc:     # noqa: BLE001 - the engine's OraError, or a fault
        if not hasattr(exc, "code"):
            raise _internal_error(session, exc, cursor.id) from None
        error = _ora_error(exc, cursor.id)
        status.code, status.message, status.offset = error.code, error.message, error.offset
        status.row_count = getattr(exc, "row_count", status.row_count)
    if status.code:
        session.log("error", code=status.code, offset=status.offset, cursor=cursor.id,
                    batch=len(status.batch))
    elif engine.time_zone != zone_before and call.all_in_one and kind in ("other", "plsql"):
        # A database tells the client its session's new time zone (key
        # 163), in which the client shows WITH LOCAL TIME ZONE values.
        rp.write_parameters(out, None, dialect,
                            [(rp.KEY_SESSION_TIME_ZONE, rp.session_zone_value(engine.time_zone))])
    rp.write_status(out, session, dialect, status)
    session.send(out)


def _batch_status(status, result):
    failed = list(getattr(result, "batch_errors", None) or [])
    if not failed:
        return
    status.batch = [(row, err.code, err.message) for row, err in failed]
    status.code = ORA_ARRAY_DML_ERRORS
    status.message = TEXTS[ORA_ARRAY_DML_ERRORS]


def _run_dml_rows(session, out, state, cursor, call, names, rows, status):
    """DML one execution at a time: RETURNING values follow the I/O vector
    in a row data message per execution.  Each execution runs under the
    break watch: a break heard while one runs ends the statement in
    ORA-01013 with all its rows undone, as a cancelled array execution's
    are; another error keeps the rows before the failing one."""
    with state.engine.undo_on_error("KX$ROWS", keep_rows_before=True):
        _run_dml_rows_watched(session, out, state, cursor, call, names, rows, status)


def _run_dml_rows_watched(session, out, state, cursor, call, names, rows, status):
    engine = state.engine
    returning = returning_names(cursor.sql)
    row_counts = []
    batch = []
    total = 0
    wrote_vector = False
    last_rowid = None
    for index, row in enumerate(rows):
        try:
            # A RETURNING value the reply cannot carry (ORA-03120) ends the
            # row's execution in an error: the row is undone, the rows
            # before it stay.
            with engine.undo_on_error("KX$CALL"):
                result = _execute(session, engine, cursor.sql, _bind_dict(names, row),
                                  returning=bool(returning))
                if returning:
                    wrote_vector = _write_returning(out, state, cursor, names, returning, result,
                                                    wrote_vector)
        except tc.CodecError as exc:
            status.row_count = total
            exc.row_offset = index
            raise
        except Exception as exc:     # noqa: BLE001 - the engine's OraError
            if not hasattr(exc, "code"):
                raise
            if call.options & OPT_BATCH_ERRORS and len(rows) > 1:
                batch.append((index, exc.code, exc.message))
                row_counts.append(0)
                continue
            status.row_count = total
            error = _ora_error(exc, cursor.id)
            error.row_offset = index
            raise error from None
        total += result.rowcount
        row_counts.append(result.rowcount)
        last_rowid = getattr(result, "last_rowid", None) or last_rowid
    status.row_count = total
    if last_rowid:
        try:
            status.rowid = tc.rowid_record(str(last_rowid))
        except tc.CodecError:
            pass
    if call.row_counts:
        rp.write_parameters(out, row_counts, state.dialect)
    if batch:
        status.batch = batch
        status.code = ORA_ARRAY_DML_ERRORS
        status.message = TEXTS[ORA_ARRAY_DML_ERRORS]


def _write_returning(out, state, cursor, names, returning, result, wrote_vector):
    """One execution's RETURNING values (the I/O vector before the first);
    True once the vector is written."""
    if not wrote_vector:
        rp.write_io_vector(out, [rp.DIR_OUT if n in returning else rp.DIR_IN for n in names], state.dialect)
    out.ub1(rp.MSG_ROW_DATA)
    values = getattr(result, "returning", {}) or {}
    types = getattr(result, "out_types", {}) or {}
    for name, info in zip(names, cursor.binds):
        if name not in returning:
            continue
        column = list(values.get(name, []))
        out.ub4(len(column))
        for value in column:
            rp.write_out_value(out, _out_value(state, value, info, types.get(name)), info.wire_type, info.form,
                               state.dialect, text_codec(info, state.dialect))
    return True


def _out_value(state, value, info, typ=None):
    """An OUT or RETURNING value of a WITH LOCAL TIME ZONE type (`typ`),
    held in UTC:
    under a bind of that type in the database's time zone, as a column's
    value travels; under another date-time bind converted as the server
    shows it, in the session's time zone."""
    if not isinstance(value, datetime.datetime) or value.tzinfo is not None:
        return value
    if info.wire_type == tc.T_TSLTZ:
        return local_time_zone_wire(value, state.engine.db_time_zone)
    if getattr(typ, "code", None) == tc.T_TSLTZ:
        return _local_time_zone_cell(value, info.wire_type, state.engine)
    return value


def _check_out_sizes(cursor, names, outs, dialect):
    """ORA-06502 when an OUT text or RAW value takes more bytes (in the
    bind's character set form) than the maximum size its bind gave."""
    for name, info in zip(names, cursor.binds):
        value = outs.get(name)
        text = BUFFER_TOO_SMALL.get(info.wire_type)
        if info.flags & BIND_ARRAY and name in outs:
            procs.check_table_out(value, info.max_array)
            for item in procs.table_out_values(value):
                _check_out_size(cursor, info, item, text, dialect)
            continue
        _check_out_size(cursor, info, value, text, dialect)


def _check_out_size(cursor, info, value, text, dialect):
    if value is None or text is None or info.size <= 0:
        return
    if len(rp.cell_bytes(value, info.wire_type, info.form, text_codec(info, dialect))) > info.size:
        raise CallError(ORA_VALUE_ERROR, text, cursor_id=cursor.id)


def _write_plsql_out(out, state, cursor, names, values, result, sent=None, legacy=False):
    """The block's OUT values behind the I/O vector that gives their
    directions; `sent`: the directions of a vector sent before the values
    (call 71), whose every output bind comes back; `legacy`: the reply of
    call 71, whose REF CURSOR values are cursor numbers."""
    outs = dict(getattr(result, "out_binds", {}) or {})
    types = getattr(result, "out_types", {}) or {}
    # A REF CURSOR bind comes back whether the block opened it or not, as
    # a database's does: one left unopened goes back unopened.
    for name, info in zip(names, cursor.binds):
        if info.wire_type == tc.T_CURSOR:
            outs.setdefault(name, None)
    _check_out_sizes(cursor, names, outs, state.dialect)
    if sent is not None:
        outs = {name: outs.get(name, value if direction & rp.DIR_IN else None)
                for name, value, direction in zip(names, values, sent) if direction & rp.DIR_OUT}
    elif any(name in outs for name in names):
        directions = []
        for name, value in zip(names, values):
            if name in outs:
                directions.append(rp.DIR_IN | rp.DIR_OUT if value is not None else rp.DIR_OUT)
            else:
                directions.append(rp.DIR_IN)
        rp.write_io_vector(out, directions, state.dialect)
        cursor.directions = directions
    else:
        outs = {}
    if outs:
        out.ub1(rp.MSG_ROW_DATA)
        marker = _LongOutMarker(state.dialect)
        for name, info in zip(names, cursor.binds):
            if name not in outs:
                continue
            marker.write(out, info)
            if info.flags & BIND_ARRAY:
                items = procs.table_out_values(outs[name])
                out.ub4(len(items))
                for item in items:
                    rp.write_out_value(out, _out_value(state, item, info), info.wire_type, info.form,
                                       state.dialect, text_codec(info, state.dialect))
            elif info.wire_type == tc.T_CURSOR:
                _write_cursor_out(out, state, cursor, outs[name], legacy)
            else:
                value = _out_value(state, outs[name], info, types.get(name))
                rp.write_out_value(out, value, info.wire_type, info.form, state.dialect,
                                   text_codec(info, state.dialect))
    implicit = list(getattr(result, "implicit_results", None) or [])
    if implicit:
        out.ub1(rp.MSG_IMPLICIT_RESULTS).ub4(len(implicit))
        for child_result in implicit:
            child = _open_child(state, cursor, child_result)
            out.ub1(0)
            rp.write_describe_body(out, child.columns, state.dialect)
            out.ub2(child.id)


class _LongOutMarker:
    """The byte before an output value of a session before TTC version 8
    while a long state is open: a bind of more than 4000 bytes opens it,
    the first shorter output bind behind it closes it after its own
    byte; the first output value never has one."""

    LONG_BIND = 4000

    def __init__(self, dialect):
        self.active = dialect.long_out_markers
        self.state = None           # None, "open", "closing"
        self.first = True

    def write(self, out, info):
        if not self.active:
            return
        if self.state is not None and not self.first:
            out.ub1(0)
        if self.state == "closing":
            self.state = None
        if info.size > self.LONG_BIND:
            self.state = "open"
        elif self.state == "open":
            self.state = "closing"
        self.first = False


def _open_child(state, cursor, child_result):
    """A new cursor holding the rows of a cursor the block opened; later
    fetch calls name its id.  Rows the block fetched itself are behind the
    cursor's position: the client gets the rows after them, and the
    cursor's row count counts them, as a database's does."""
    child = state.new_cursor()
    child.sql = cursor.sql
    child.statement = child_result.statement
    child.result = child_result
    child.rows = list(child_result.rows)
    child.position = min(getattr(child_result, "fetched", 0), len(child.rows))
    child.executed = True
    return child


def _write_cursor_out(out, state, cursor, child_result, legacy=False):
    """A REF CURSOR out value: UB1 1, the describe information of the
    cursor's columns, UB2 its id and the UB4 indicator 0; a cursor the
    block left unopened is described with no columns and id 0, and is not
    NULL.  In the reply of the legacy call (71) the value is the cursor
    number as a CLR: 1 and the id, or 2 and its two bytes big-endian, the
    single byte 0 for a cursor left unopened; the client describes and
    fetches the cursor by that number."""
    child = _open_child(state, cursor, child_result) if child_result is not None else None
    if legacy:
        if child is None:
            data = b"\x00"
        elif child.id < 256:
            data = bytes([1, child.id])
        else:
            data = bytes([2]) + child.id.to_bytes(2, "big")
        rp.write_clr(out, data, state.dialect.big_chunks)
        out.ub4(0)
        return
    out.ub1(1)
    rp.write_describe_body(out, child.columns if child else [], state.dialect)
    out.ub2(child.id if child else 0).ub4(0)


# Fetching -------------------------------------------------------------------

def _local_time_zone_cell(value, wire_type, engine):
    """A WITH LOCAL TIME ZONE value (held as naive UTC) sent under a
    define of another date-time type: converted as the server shows such a
    value, in the session's time zone."""
    if value is None or wire_type not in (tc.T_DATE, tc.T_TS, tc.T_TSTZ):
        return value
    from .sqlengine_convert import session_zone
    nanos = tc.nanos_of(value)
    moment = value.replace(tzinfo=datetime.timezone.utc).astimezone(session_zone(engine))
    if wire_type == tc.T_TSTZ:
        return tc.with_nanos(moment.replace(tzinfo=datetime.timezone(moment.utcoffset())), nanos)
    return tc.with_nanos(moment.replace(tzinfo=None), nanos)


def local_time_zone_wire(value, db_time_zone):
    """A WITH LOCAL TIME ZONE value (held as naive UTC) as it travels under
    its own wire type: in the database's time zone, as a database sends it
    (the client moves it to the session's zone)."""
    if value is None:
        return value
    from .sqlengine_values import parse_zone
    nanos = tc.nanos_of(value)
    moment = value.replace(tzinfo=datetime.timezone.utc).astimezone(parse_zone(db_time_zone))
    return tc.with_nanos(moment.replace(tzinfo=None), nanos)


def _define_type(cursor, index, column):
    if cursor.defines and index < len(cursor.defines) and cursor.defines[index].wire_type:
        return cursor.defines[index].wire_type
    return column.ora_type


def _check_described_sizes(session, cursor, batch, db_charset):
    """A database never sends a value longer than its column is described
    with (looselengths aside): one that is is this server's own fault, an
    ORA-00600 that a test sees, not a value a client must cope with."""
    from . import dbcharset
    for row in batch:
        for value, column in zip(row, cursor.columns):
            if value is None or column.ora_type not in (tc.T_VARCHAR, tc.T_CHAR, tc.T_RAW) or column.size == 0:
                continue
            if isinstance(value, str) and column.ora_type != tc.T_RAW:
                size = len(value.encode("utf-16-be")) if column.charset_form == tc.FORM_NCHAR \
                    else dbcharset.byte_length(value, db_charset)
            elif isinstance(value, (bytes, bytearray)):
                size = len(value)
            else:
                continue
            if size > column.size:
                raise _internal_error(session, ValueError(
                    f"column {column.name}: a value of {size} bytes, described with {column.size}"), cursor.id)


def send_rows(session, state, cursor, count, out=None, legacy=False):
    """Up to `count` rows from the cursor's position, then the status:
    ORA-01403 when fewer rows than asked were left."""
    dialect = state.dialect
    out = out if out is not None else TtcWriter()
    columns = cursor.columns
    batch = cursor.rows[cursor.position:cursor.position + min(count, MAX_FETCH)]
    if not state.engine.loose_lengths:
        _check_described_sizes(session, cursor, batch, state.engine.db_charset)
    batch, failure = defineconv.convert_rows(
        batch, columns, [_define_type(cursor, i, c) for i, c in enumerate(columns)], state.engine)
    batch, failure = fetchfault.cut(session, cursor, batch, failure)
    bit_vectors = getattr(session.scenario, "bitvector", False)
    try:
        if batch:
            rp.write_row_header(out, dialect)
        previous = None
        for row in batch:
            sent = [True] * len(columns)
            if bit_vectors and previous is not None:
                sent = [_differs(a, b) for a, b in zip(row, previous)]
                if not all(sent):
                    rp.write_bit_vector(out, sent)
            out.ub1(rp.MSG_ROW_DATA)
            for index, column in enumerate(columns):
                if not sent[index]:
                    continue
                wire_type = _define_type(cursor, index, column)
                if wire_type in objects.WIRE_TYPES or column.ora_type in objects.WIRE_TYPES:
                    define = cursor.defines[index] if index < len(cursor.defines or []) else None
                    objects.write_cell(out, row[index], column, dialect, wire_type, define)
                    if legacy:
                        out.ub2(-1 if row[index] is None else 0)
                    continue
                if column.ora_type == cursorexpr.T_CURSOR:
                    cursorexpr.write_cell(out, state, cursor, row[index], _open_child,
                                          rp.write_describe_body, legacy)
                    continue
                if wire_type in lob.LOB_TYPES:
                    define = cursor.defines[index] if index < len(cursor.defines or []) else None
                    lob.write_cell(out, row[index], column, define, dialect)
                    if legacy:
                        out.ub2(-1 if row[index] is None else 0)
                    continue
                if column.size == 0 and wire_type not in rp.LONG_TYPES + (tc.T_UROWID,):
                    continue
                value = row[index]
                if column.ora_type == tc.T_TSLTZ and wire_type != tc.T_TSLTZ:
                    value = _local_time_zone_cell(value, wire_type, state.engine)
                elif column.ora_type == tc.T_TSLTZ:
                    value = local_time_zone_wire(value, state.engine.db_time_zone)
                rp.write_cell(out, value, wire_type, column.charset_form, dialect, legacy)
            previous = row
    except tc.CodecError as exc:
        raise CallError(ORA_PROTOCOL, f"ORA-03120: two-task conversion routine: {exc}\n",
                        cursor_id=cursor.id) from None
    cursor.position += len(batch)
    status = rp.Status(row_count=cursor.position, cursor_id=cursor.id,
                       sql_command=_command(cursor))
    if len(batch) < count:
        status.code = ORA_NO_DATA
        status.message = TEXTS[ORA_NO_DATA]
    if failure is not None:
        status.code, status.message = failure.code, failure.message + "\n"
    rp.write_status(out, session, dialect, status)
    session.log("fetch", cursor=cursor.id, rows=len(batch), at=cursor.position,
                end=status.code == ORA_NO_DATA)
    session.send(out)


def _differs(a, b):
    return type(a) is not type(b) or a != b


def handle_fetch(session, code):
    state = _state_or_refuse(session, code)
    if state is None:
        return
    try:
        cursor = state.cursor(session.reader.ub4())
        count = session.reader.ub4()
        if not cursor.executed:
            raise CallError(ORA_INVALID_CURSOR, TEXTS[ORA_INVALID_CURSOR], cursor_id=cursor.id)
        send_rows(session, state, cursor, count)
    except CallError as exc:
        send_call_error(session, state, exc)


# Cursors, describe, version -------------------------------------------------

def handle_open(session, code):
    state = _state_or_refuse(session, code)
    if state is None:
        return
    session.reader.ub1()
    session.reader.ub4()
    try:
        cursor = state.new_cursor()
    except CallError as exc:
        return send_call_error(session, state, exc)
    out = TtcWriter().ub1(rp.MSG_PARAMETERS).ub4(cursor.id)
    rp.write_status(out, session, state.dialect, rp.Status(cursor_id=cursor.id))
    session.send(out)


def handle_close(session, code):
    state = _state_or_refuse(session, code)
    if state is None:
        return
    cursor_id = session.reader.ub4()
    closed = state.close_cursor(cursor_id)
    session.log("call", kind="close", code=code, cursor=cursor_id, cells=max(closed - 1, 0))
    out = TtcWriter()
    rp.write_status(out, session, state.dialect, rp.Status())
    session.send(out)


def handle_describe(session, code):
    """Call 98: UB1, UB4 cursor id, PTR + UB4 text length, UB4, UB1, UB1,
    the text; the reply's message 8 holds the column list.  No text with a
    cursor id describes that cursor (one a REF CURSOR value of the legacy
    call named)."""
    state = _state_or_refuse(session, code)
    if state is None:
        return
    reader = session.reader
    reader.ub1()
    cursor_id = reader.ub4()
    has_text = reader.ub1()
    text_length = reader.ub4()
    reader.ub4()
    reader.ub1()
    reader.ub1()
    sql = read_text(reader, state.dialect, text_length) if has_text else ""
    if not sql and cursor_id:
        try:
            cursor = state.cursor(cursor_id)
        except CallError as exc:
            return send_call_error(session, state, exc)
        out = TtcWriter().ub1(rp.MSG_PARAMETERS)
        rp.write_column_list(out, cursor.columns if cursor.kind == "query" else [], state.dialect)
        rp.write_status(out, session, state.dialect, rp.Status(cursor_id=cursor.id, sql_command=_command(cursor)))
        return session.send(out)
    try:
        statement = state.engine.describe(sql)
    except Exception as exc:     # noqa: BLE001 - the engine's OraError
        if not hasattr(exc, "code"):
            raise
        return send_call_error(session, state, _ora_error(exc))
    out = TtcWriter().ub1(rp.MSG_PARAMETERS)
    rp.write_column_list(out, statement.columns if statement.kind == "query" else [],
                         state.dialect)
    rp.write_status(out, session, state.dialect, rp.Status(sql_command=statement.sql_command))
    session.send(out)


def close_cursors(session, code):
    """Piggy-back 105: UB1, UB4 count, the cursor ids; no reply of its own."""
    reader = session.reader
    reader.ub1()
    count = reader.ub4()
    if count > 65535:
        raise packets.ProtocolError(f"close of {count} cursors")
    ids = [reader.ub4() for _ in range(count)]
    state = getattr(session, "sql", None)
    closed = cells = 0
    if state is not None:
        for cursor_id in ids:
            count = state.close_cursor(cursor_id)
            closed += count > 0
            cells += max(count - 1, 0)
    session.log("piggyback", code=code, cursors=len(ids), closed=closed, cells=cells)


# Session calls with SQL effects ----------------------------------------------

def _state_or_refuse(session, code):
    if session.user is None:
        _skip_rest(session)
        session.log("call", kind="sql", code=code, known=True, logged_on=False)
        errors.send_error(session, logon.ORA_NOT_LOGGED_ON, logon.TEXTS[logon.ORA_NOT_LOGGED_ON])
        return None
    return sql_state(session)


def send_call_error(session, state, exc):
    session.log("error", code=exc.code, offset=exc.offset, layout=str(errors.layout(session)))
    out = TtcWriter()
    rp.write_status(out, session, state.dialect,
                    rp.Status(code=exc.code, message=exc.message, offset=exc.offset,
                              cursor_id=exc.cursor_id))
    session.send(out)


def _transaction_call(name):
    served = logon.FUNCTIONS[name]

    def handle(session, code):
        state = getattr(session, "sql", None)
        if state is not None and session.user is not None:
            if code == logon.FUNC_COMMIT:
                state.engine.commit()
            elif code == logon.FUNC_ROLLBACK:
                state.engine.rollback()
            else:
                session.sql = None
                was_open = state.engine.in_transaction
                state.close(commit=True)
                served(session, code)
                session.log("session-end", how="logoff", open=was_open)
                return
        served(session, code)
    return handle


FUNCTIONS = {
    FUNC_OPEN: handle_open,
    FUNC_EXECUTE: handle_reexecute,
    FUNC_FETCH: handle_fetch,
    FUNC_CLOSE: handle_close,
    FUNC_LEGACY: handle_legacy,
    FUNC_EXECUTE_FETCH: handle_reexecute,
    FUNC_ALL_IN_ONE: handle_all_in_one,
    FUNC_DESCRIBE: handle_describe,
    logon.FUNC_COMMIT: _transaction_call(logon.FUNC_COMMIT),
    logon.FUNC_ROLLBACK: _transaction_call(logon.FUNC_ROLLBACK),
    logon.FUNC_LOGOFF: _transaction_call(logon.FUNC_LOGOFF),
}
PIGGYBACKS = {calls.PIGGYBACK_CLOSE_CURSORS: close_cursors}

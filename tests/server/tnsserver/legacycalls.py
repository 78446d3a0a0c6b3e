"""The legacy call with binds, and the describe by position of servers
before release 8.0.

Call 71 with binds (the options' bind bit and a bind count) carries the
bind descriptions but no values.  The server answers with the I/O vector
(message 11: a direction byte per bind, 0x20 input, 0x10 output, 0x30
both) before it runs anything:
  - when some bind is an input, the vector is the whole answer; the client
    then sends the values of the input binds, one row per execution (a 7
    and the values, in bind order), and the execution's reply follows them
    (message 7 with the values of the output binds, then the status);
  - when none is, the execution's reply follows the vector in the same
    reply.
Logged as `event=iovector cursor=N directions=20,10,... values=after|none`.
A query or a DML statement has input binds only.  A PL/SQL block's
directions come from its text, as its compilation would give them: a bind
assigned (`:b :=`), fetched into (an INTO list) or opened (`OPEN :c FOR`)
is an output; a bind passed as an argument of a call may be either (the
parameter's mode is known only when the block runs), so it is both; any
other use is an input.  An output bind the block left alone comes back
with the value it was given (input and output), or NULL (output only).

Call 43 (describe by position): UB4 cursor id, UB4 first position (from
1), UB1, UB1, UB4 most columns to describe, UB1, UB1, UB4 most bytes of
names, UB1.  The reply is message 8 (execute_reply.write_position_columns)
with as many columns from the position as both limits allow, then the
status.  A server before release 8.0 sends no describe information: its
clients describe a query's columns with this call.
"""

from . import packets
from . import execute as ex
from . import execute_reply as rp
from .sqlengine_parse import tokenize
from .ttc import TtcWriter

FUNC_DESCRIBE_POSITION = 43

# The column list of one call 43 reply: at most this many columns and
# bytes of names, whatever the client asks for.
MAX_POSITION_COLUMNS = 1000
MAX_POSITION_NAMES = 65535


def block_directions(sql, names):
    """The I/O vector of a PL/SQL block: one direction per wire bind name."""
    tokens = tokenize(sql)
    found = {}
    for index, token in enumerate(tokens):
        if token.kind != "bind":
            continue
        found[token.value] = found.get(token.value, 0) | _use(tokens, index)
    return [found.get(name, rp.DIR_IN) for name in names]


def _use(tokens, index):
    after = tokens[index + 1]
    if after.kind == "op" and after.value == ":=":
        return rp.DIR_OUT
    before = tokens[index - 1] if index else None
    if before is not None and before.is_word("OPEN"):
        return rp.DIR_OUT
    # An INTO list: binds and commas back to the keyword.
    at = index - 1
    while at >= 0 and (tokens[at].kind == "bind" or tokens[at].value == ","):
        at -= 1
    if at >= 0 and tokens[at].is_word("INTO"):
        return rp.DIR_OUT
    if _is_argument(tokens, index):
        return rp.DIR_IN | rp.DIR_OUT
    return rp.DIR_IN


def _is_argument(tokens, index):
    """The bind is one whole argument of a call: name(... :b ...)."""
    before, after = tokens[index - 1], tokens[index + 1]
    if before.value not in ("(", ",") or after.value not in (")", ","):
        return False
    depth = 0
    for at in range(index - 1, 0, -1):
        value = tokens[at].value
        if value == ")":
            depth += 1
        elif value == "(":
            if depth == 0:
                return tokens[at - 1].kind in ("id", "qid")
            depth -= 1
    return False


def run_with_binds(session, state, cursor, call):
    """Call 71 with binds: the I/O vector, the values the client sends
    after it, then the execution."""
    names = ex.wire_names(cursor.statement)
    if len(cursor.binds) != len(names):
        raise ex.CallError(ex.ORA_NOT_ALL_BOUND, ex.TEXTS[ex.ORA_NOT_ALL_BOUND], cursor_id=cursor.id)
    kind = cursor.kind
    if kind == "plsql":
        directions = block_directions(cursor.sql, names)
    else:
        directions = [rp.DIR_IN] * len(names)
    vector = TtcWriter()
    rp.write_io_vector(vector, directions, state.dialect)
    cursor.directions = directions
    call.vector = directions
    inputs = any(d & rp.DIR_IN for d in directions)
    session.log("iovector", cursor=cursor.id, directions=",".join(f"{d:x}" for d in directions),
                values="after" if inputs else "none")
    if not inputs:
        call.rows = [[None] * len(names)]
        return ex.run(session, state, cursor, call, vector)
    session.send(vector)
    absent = {i for i, d in enumerate(directions) if not d & rp.DIR_IN}
    count = 1 if kind in ("query", "plsql") else max(call.iterations, 1)
    if count > ex.MAX_ITERATIONS:
        raise packets.ProtocolError(f"{count} executions")
    call.rows += ex.read_bind_row_run(session, count, cursor.binds, kind == "plsql", state.dialect,
                                      absent=absent)
    ex.check_bind_values(call, cursor)
    return ex.run(session, state, cursor, call)


def handle_describe_position(session, code):
    state = ex._state_or_refuse(session, code)
    if state is None:
        return
    reader = session.reader
    cursor_id = reader.ub4()
    position = reader.ub4()
    reader.ub1()
    reader.ub1()
    most = reader.ub4()
    reader.ub1()
    reader.ub1()
    room = reader.ub4()
    reader.ub1()
    try:
        cursor = state.cursor(cursor_id)
        columns = cursor.columns if cursor.kind == "query" else []
        session.log("call", kind="describe-position", code=code, cursor=cursor_id, position=position)
        chosen = []
        used = 0
        for column in columns[max(position, 1) - 1:]:
            size = len(column.name.encode(state.dialect.codec, "replace")) + 1
            if len(chosen) >= min(most, MAX_POSITION_COLUMNS) or used + size > min(room, MAX_POSITION_NAMES):
                break
            chosen.append(column)
            used += size
        out = TtcWriter()
        rp.write_position_columns(out, chosen, len(columns), state.dialect)
        rp.write_status(out, session, state.dialect,
                        rp.Status(cursor_id=cursor.id, sql_command=ex._command(cursor)))
        session.send(out)
    except ex.CallError as exc:
        ex.send_call_error(session, state, exc)


FUNCTIONS = {FUNC_DESCRIBE_POSITION: handle_describe_position}

"""DBMS_ALERT and DBMS_PIPE between the sessions of one server.

A test double of the two packages, reached from blocks through
sqlengine.CALL_HOOKS (procedure statements and `:x := f(...)`
assignments), with positional or named arguments:

  DBMS_ALERT.REGISTER(name [, cleanup]), REMOVE(name), REMOVEALL,
  SIGNAL(name, message), WAITANY(name OUT, message OUT, status OUT
  [, timeout]), WAITONE(name, message OUT, status OUT [, timeout]).
  A signal waits in its session until that session commits (a rollback
  drops it); the commit hands it to every session registered for the
  name at that moment.  Alerts are not queued: a second signal before
  the wait replaces the first message.  Status 0 is an alert, 1 the
  time-out.  Names are compared without case, at most 30 bytes; messages
  at most 1800 bytes.

  DBMS_PIPE.PACK_MESSAGE(item) (text, number, date, raw), RESET_BUFFER,
  SEND_MESSAGE(pipe [, timeout, maxpipesize]) -> 0,
  RECEIVE_MESSAGE(pipe [, timeout]) -> 0 or 1 (time-out),
  NEXT_ITEM_TYPE -> 0 none, 6 number, 9 text, 12 date, 23 raw,
  UNPACK_MESSAGE(item OUT), CREATE_PIPE(pipe [, maxpipesize, private])
  -> 0, REMOVE_PIPE(pipe) -> 0, PURGE(pipe) (a procedure),
  UNIQUE_SESSION_NAME -> text.  Pipes are named as given; an implicit
  pipe (made by a send) goes when it is empty; a private pipe refuses
  other users with ORA-23322.  The local send buffer holds 4096 bytes.

A wait blocks only its own session: it waits on the hub's condition in
slices, asking its session whether a break (or the server's call limit)
cancelled the call.  A session that closes drops its registrations and
its uncommitted signals (sqlengine.END_HOOKS).

The ORA- numbers and texts are the packages' documented ones (06556,
06558, 23321, 23322, 20000 with ORU-10024 for a wait with nothing
registered); the texts of the name and message limits are this server's.
"""

import collections
import datetime
import decimal
import threading
import time
import weakref

from . import sqlengine
from .sqlengine_parse import Node
from .sqlengine_values import DATE, NUMBER, RAW, VARCHAR, BinaryFloat, err

# DBMS_ALERT.MAXWAIT and DBMS_PIPE.MAXWAIT: 1000 days in seconds.
MAXWAIT = 86400000
ALERT_NAME_BYTES = 30
ALERT_MESSAGE_BYTES = 1800
PIPE_BUFFER_BYTES = 4096
DEFAULT_PIPE_SIZE = 8192
# DBMS_PIPE.NEXT_ITEM_TYPE codes.
ITEM_NONE, ITEM_NUMBER, ITEM_TEXT, ITEM_DATE, ITEM_RAW = 0, 6, 9, 12, 23
# How often a wait asks its session whether the call was cancelled.
WAIT_SLICE = 0.05


class Hub:
    """The alerts and pipes of one database, shared by its sessions."""

    def __init__(self):
        self.changed = threading.Condition()
        # session -> {alert name: undelivered message or None}, in the
        # order registered.
        self.registered = weakref.WeakKeyDictionary()
        # pipe name -> Pipe
        self.pipes = {}


class Pipe:
    def __init__(self, owner=None, private=False, explicit=False):
        self.owner = owner
        self.private = private
        self.explicit = explicit
        self.messages = collections.deque()


class Local:
    """One session's uncommitted signals and pipe buffers."""

    def __init__(self):
        self.signals = []                       # [(name, message)]
        self.send = []                          # [(item type, value)]
        self.received = collections.deque()     # [(item type, value)]


_hubs = weakref.WeakKeyDictionary()
_locals = weakref.WeakKeyDictionary()
_tables_lock = threading.Lock()


def hub_of(db):
    with _tables_lock:
        found = _hubs.get(db)
        if found is None:
            found = _hubs[db] = Hub()
        return found


def local_of(session):
    with _tables_lock:
        found = _locals.get(session)
        if found is None:
            found = _locals[session] = Local()
        return found


# ---- arguments -----------------------------------------------------------

class Args:
    """The arguments of one call, by parameter name: IN values evaluated,
    OUT targets kept for `put`."""

    def __init__(self, run, call, params):
        self.run = run
        self.call = call
        self.values = {}
        self.targets = {}
        names = [p[0] for p in params]
        given = {}
        for index, arg in enumerate(call.args):
            key = getattr(arg, "arg_name", None) or (names[index] if index < len(names) else None)
            if key not in names or key in given:
                raise run.wrong_arguments(call)
            given[key] = arg
        for name, mode, default in params:
            arg = given.get(name)
            if arg is None:
                if mode != "IN" or default is _REQUIRED:
                    raise run.wrong_arguments(call)
                self.values[name] = default
                continue
            if mode == "OUT":
                if arg.kind != "bind" and not (arg.kind == "name" and len(arg.parts) == 1):
                    raise err(6550, "line 1, column %d:\nPLS-00363: expression cannot be used as an "
                              "assignment target" % (arg.pos + 1), arg.pos)
                self.targets[name] = arg
            else:
                self.values[name] = run.evaluate(arg)[0]

    def __getitem__(self, name):
        return self.values[name]

    def put(self, name, value, typ):
        target = self.targets[name]
        if target.kind == "bind":
            self.run.assign(target, value, None)
        else:
            self.run.assign(Node("var", target.pos, name=target.parts[0]), value, typ)


_REQUIRED = object()


def _seconds(value):
    """A time-out argument: MAXWAIT when NULL, never below 0."""
    if value is None:
        return float(MAXWAIT)
    return max(0.0, float(value))


def _wait(session, hub, ready, seconds):
    """Waits on the hub until ready() answers something other than None or
    the time is up (None); a cancelled call raises ORA-01013."""
    end = time.monotonic() + seconds
    with hub.changed:
        while True:
            found = ready()
            if found is not None:
                return found
            left = end - time.monotonic()
            if left <= 0:
                return None
            hub.changed.wait(min(WAIT_SLICE, left))
            session.check_cancel()


# ---- DBMS_ALERT ------------------------------------------------------------

def _alert_name(value):
    if value is None or not str(value).strip():
        raise err(20000, "ORU-10025: alert name may not be null")
    name = str(value).upper()
    if len(name.encode("utf-8")) > ALERT_NAME_BYTES:
        raise err(20000, "ORU-10021: alert name longer than %d bytes" % ALERT_NAME_BYTES)
    return name


def alert_register(run, a):
    name = _alert_name(a["NAME"])
    hub = hub_of(run.session.db)
    with hub.changed:
        hub.registered.setdefault(run.session, {}).setdefault(name, None)


def alert_remove(run, a):
    name = _alert_name(a["NAME"])
    hub = hub_of(run.session.db)
    with hub.changed:
        hub.registered.get(run.session, {}).pop(name, None)


def alert_removeall(run, a):
    hub = hub_of(run.session.db)
    with hub.changed:
        hub.registered.pop(run.session, None)


def alert_signal(run, a):
    name = _alert_name(a["NAME"])
    message = a["MESSAGE"]
    message = None if message is None else str(message)
    if message is not None and len(message.encode("utf-8")) > ALERT_MESSAGE_BYTES:
        raise err(20000, "ORU-10026: alert message longer than %d bytes" % ALERT_MESSAGE_BYTES)
    local_of(run.session).signals.append((name, message))


def _alert_wait(run, a, names):
    """(name, message, status) of the first alert among `names` (None: all
    registered), or status 1 when the time runs out."""
    session = run.session
    hub = hub_of(session.db)
    with hub.changed:
        mine = hub.registered.get(session)
        if names is None and not mine:
            raise err(20000, "ORU-10024: there are no alerts registered")

    def ready():
        table = hub.registered.get(session) or {}
        for name, message in table.items():
            if (names is None or name in names) and message is not None:
                table[name] = None
                return name, message[0]
        return None

    found = _wait(session, hub, ready, _seconds(a["TIMEOUT"]))
    return (found[0], found[1], 0) if found else (None, None, 1)


def alert_waitany(run, a):
    name, message, status = _alert_wait(run, a, None)
    a.put("NAME", name, VARCHAR)
    a.put("MESSAGE", message, VARCHAR)
    a.put("STATUS", status, NUMBER)


def alert_waitone(run, a):
    name = _alert_name(a["NAME"])
    _, message, status = _alert_wait(run, a, {name})
    a.put("MESSAGE", message, VARCHAR)
    a.put("STATUS", status, NUMBER)


def end_transaction(session, how):
    """sqlengine.END_HOOKS entry: a commit delivers the session's signals,
    a rollback drops them; a closing session leaves every registration."""
    local = _locals.get(session)
    signals = local.signals if local is not None else []
    if local is not None:
        local.signals = []
    hub = _hubs.get(session.db)
    if hub is None:
        return
    with hub.changed:
        if how == "commit" and signals:
            for table in list(hub.registered.values()):
                for name, message in signals:
                    if name in table:
                        # A one-element tuple, so that a NULL message is
                        # still an alert.
                        table[name] = (message,)
            hub.changed.notify_all()
        elif how == "close":
            hub.registered.pop(session, None)


# ---- DBMS_PIPE -------------------------------------------------------------

def _pipe_name(value):
    if value is None or str(value) == "":
        raise err(23321, "Pipename may not be null")
    return str(value)


def _item(value):
    """(item type, value, bytes it takes in a buffer) of a packed value."""
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, (float, BinaryFloat)):
        value = decimal.Decimal(repr(float(value)))
    if isinstance(value, (int, decimal.Decimal)):
        return ITEM_NUMBER, value, 22 + 3
    if isinstance(value, datetime.datetime):
        return ITEM_DATE, value.replace(microsecond=0, tzinfo=None), 7 + 3
    if isinstance(value, datetime.date):
        return ITEM_DATE, datetime.datetime(value.year, value.month, value.day), 7 + 3
    if isinstance(value, (bytes, bytearray)):
        return ITEM_RAW, bytes(value), len(value) + 3
    text = None if value is None else str(value)
    return ITEM_TEXT, text, len((text or "").encode("utf-8")) + 3


def pipe_pack(run, a):
    local = local_of(run.session)
    kind, value, size = _item(a["ITEM"])
    used = sum(_item(v)[2] for _, v in local.send)
    if used + size > PIPE_BUFFER_BYTES:
        raise err(6558, "buffer in dbms_pipe package is full. No more items allowed")
    local.send.append((kind, value))


def pipe_reset(run, a):
    local = local_of(run.session)
    local.send, local.received = [], collections.deque()


def _open_pipe(session, hub, name, create):
    pipe = hub.pipes.get(name)
    if pipe is not None and pipe.private and pipe.owner != session.user:
        raise err(23322, "insufficient privilege to access pipe")
    if pipe is None and create:
        pipe = hub.pipes[name] = Pipe()
    return pipe


def pipe_send(run, a):
    session = run.session
    name = _pipe_name(a["PIPENAME"])
    hub = hub_of(session.db)
    local = local_of(session)
    with hub.changed:
        _open_pipe(session, hub, name, True).messages.append(list(local.send))
        hub.changed.notify_all()
    local.send = []
    return 0


def pipe_receive(run, a):
    session = run.session
    name = _pipe_name(a["PIPENAME"])
    hub = hub_of(session.db)
    with hub.changed:
        _open_pipe(session, hub, name, False)

    def ready():
        pipe = hub.pipes.get(name)
        if pipe is None or not pipe.messages:
            return None
        message = pipe.messages.popleft()
        if not pipe.messages and not pipe.explicit:
            del hub.pipes[name]
        return message

    found = _wait(session, hub, ready, _seconds(a["TIMEOUT"]))
    if found is None:
        return 1
    local_of(session).received = collections.deque(found)
    return 0


def pipe_next_item_type(run, a):
    received = local_of(run.session).received
    return received[0][0] if received else ITEM_NONE


def pipe_unpack(run, a):
    received = local_of(run.session).received
    if not received:
        raise err(6556, "the pipe is empty, cannot fulfill the unpack_message request")
    kind, value = received.popleft()
    a.put("ITEM", value, {ITEM_NUMBER: NUMBER, ITEM_DATE: DATE, ITEM_RAW: RAW}.get(kind, VARCHAR))


def pipe_create(run, a):
    session = run.session
    name = _pipe_name(a["PIPENAME"])
    hub = hub_of(session.db)
    with hub.changed:
        pipe = _open_pipe(session, hub, name, False)
        if pipe is None:
            pipe = hub.pipes[name] = Pipe()
        pipe.explicit = True
        if a["PRIVATE"] and pipe.owner is None:
            pipe.owner, pipe.private = session.user, True
    return 0


def pipe_remove(run, a):
    session = run.session
    name = _pipe_name(a["PIPENAME"])
    hub = hub_of(session.db)
    with hub.changed:
        if _open_pipe(session, hub, name, False) is not None:
            del hub.pipes[name]
    return 0


def pipe_purge(run, a):
    session = run.session
    name = _pipe_name(a["PIPENAME"])
    hub = hub_of(session.db)
    with hub.changed:
        pipe = _open_pipe(session, hub, name, False)
        if pipe is not None:
            pipe.messages.clear()
            if not pipe.explicit:
                del hub.pipes[name]


def pipe_unique_session_name(run, a):
    return "ORA$PIPE$%08X" % run.session.session_id


# name -> (parameters [(name, mode, default)], routine, result type or
# None for a procedure).
_ = _REQUIRED
ROUTINES = {
    "DBMS_ALERT.REGISTER": ([("NAME", "IN", _), ("CLEANUP", "IN", True)], alert_register, None),
    "DBMS_ALERT.REMOVE": ([("NAME", "IN", _)], alert_remove, None),
    "DBMS_ALERT.REMOVEALL": ([], alert_removeall, None),
    "DBMS_ALERT.SIGNAL": ([("NAME", "IN", _), ("MESSAGE", "IN", _)], alert_signal, None),
    "DBMS_ALERT.WAITANY": ([("NAME", "OUT", _), ("MESSAGE", "OUT", _), ("STATUS", "OUT", _),
                            ("TIMEOUT", "IN", MAXWAIT)], alert_waitany, None),
    "DBMS_ALERT.WAITONE": ([("NAME", "IN", _), ("MESSAGE", "OUT", _), ("STATUS", "OUT", _),
                            ("TIMEOUT", "IN", MAXWAIT)], alert_waitone, None),
    "DBMS_PIPE.PACK_MESSAGE": ([("ITEM", "IN", _)], pipe_pack, None),
    "DBMS_PIPE.RESET_BUFFER": ([], pipe_reset, None),
    "DBMS_PIPE.SEND_MESSAGE": ([("PIPENAME", "IN", _), ("TIMEOUT", "IN", MAXWAIT),
                                ("MAXPIPESIZE", "IN", DEFAULT_PIPE_SIZE)], pipe_send, NUMBER),
    "DBMS_PIPE.RECEIVE_MESSAGE": ([("PIPENAME", "IN", _), ("TIMEOUT", "IN", MAXWAIT)], pipe_receive, NUMBER),
    "DBMS_PIPE.NEXT_ITEM_TYPE": ([], pipe_next_item_type, NUMBER),
    "DBMS_PIPE.UNPACK_MESSAGE": ([("ITEM", "OUT", _)], pipe_unpack, None),
    "DBMS_PIPE.CREATE_PIPE": ([("PIPENAME", "IN", _), ("MAXPIPESIZE", "IN", DEFAULT_PIPE_SIZE),
                               ("PRIVATE", "IN", True)], pipe_create, NUMBER),
    "DBMS_PIPE.REMOVE_PIPE": ([("PIPENAME", "IN", _)], pipe_remove, NUMBER),
    "DBMS_PIPE.PURGE": ([("PIPENAME", "IN", _)], pipe_purge, None),
    "DBMS_PIPE.UNIQUE_SESSION_NAME": ([], pipe_unique_session_name, VARCHAR),
}
del _


def call(run, node):
    """sqlengine.CALL_HOOKS entry: runs a DBMS_ALERT or DBMS_PIPE routine.
    A function called as a statement, or a procedure as a value, is the
    compiler's error, as on a server."""
    if node.kind == "name":
        if len(node.parts) == 1:
            return False, None
        node = Node("call", node.pos, name=".".join(node.parts), args=[], star=False, distinct=False)
    name = node.name[4:] if node.name.startswith("SYS.") else node.name
    found = ROUTINES.get(name)
    if found is None:
        return False, None
    params, routine, result_type = found
    statement = getattr(node, "as_statement", False)
    short = name.split(".")[-1]
    if statement and result_type is not None:
        raise err(6550, "line 1, column %d:\nPLS-00221: '%s' is not a procedure or is undefined"
                  % (node.pos + 1, short), node.pos)
    if not statement and result_type is None:
        raise err(6550, "line 1, column %d:\nPLS-00222: no function with name '%s' exists in this scope"
                  % (node.pos + 1, short), node.pos)
    result = routine(run, Args(run, node, params))
    return True, (result, result_type)


def install():
    if call not in sqlengine.CALL_HOOKS:
        sqlengine.CALL_HOOKS.insert(0, call)
    if end_transaction not in sqlengine.END_HOOKS:
        sqlengine.END_HOOKS.append(end_transaction)

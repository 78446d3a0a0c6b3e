"""The test server's SQL engine: Oracle SQL and a few PL/SQL block shapes
run on SQLite (Python's sqlite3), with Oracle's types, NULL rules, error
codes and parse offsets, row counts and transaction visibility.

    db = Database()                 # one per server process, thread-safe
    session = db.session()          # one per logged-on connection
    session.describe(sql)           # -> Statement (parse only)
    session.execute(sql, binds)     # -> Result (every row fetched)
    session.commit(); session.rollback()

Values handed out (and taken as binds):
  NUMBER                   int when integral, else decimal.Decimal (exact)
  BINARY_DOUBLE / FLOAT    float / BinaryFloat(float)
  text types               str ('' is NULL, as in Oracle)
  RAW, LONG RAW            bytes
  DATE, TIMESTAMP          naive datetime; WITH LOCAL TIME ZONE: naive, UTC
  WITH TIME ZONE           aware datetime with a fixed-offset tzinfo
  INTERVAL                 IntervalYM(years, months) / datetime.timedelta
  ROWID                    Rowid(str), 18 characters
Fractions of a second beyond the microsecond: a value is then a
Timestamp (a datetime subclass) whose `nanosecond` attribute holds the
whole fraction in nanoseconds; timedelta intervals keep microseconds.
Years run from 1 to 9999 (no BC dates: ORA-01841 below year 1).  A naive
datetime stored into a WITH LOCAL TIME ZONE column is read as session time.

Where the data lives: one SQLite file in WAL mode (a temporary directory
unless a path is given); each Session has its own connection, so a second
session does not see uncommitted rows.  A session's first change starts a
write transaction (BEGIN IMMEDIATE): SQLite has one writer at a time, so a
session that changes data while another holds an open transaction waits
`lock_timeout` seconds and then gets ORA-00054.  Readers never wait.  DDL
commits first, as in Oracle.

Declared Oracle types live in a catalog (Database.tables); SQLite columns
carry no type, and values are stored in the forms sqlengine_values
describes.  Known limits: NUMBER values that neither fit 64 bits nor a
double exactly are stored as text and compare as text; arithmetic is
exact to 40 digits; ROWNUM becomes a LIMIT (applied after ORDER BY, where
Oracle applies it before); views, synonyms in FROM, database links and
old-style outer joins come from schemaobjects and dblinks.  CLOB, NCLOB, BLOB and
BFILE columns hold plain values (text, bytes, "ALIAS:name"); lob.py hands
them out as locators and serves the statements of STATEMENT_HOOKS it adds
(directories, the trim block).  The data
dictionary has the ALL_ and USER_ views of tables, columns, constraints,
indexes, objects and sequences (sqlengine_dictionary), NLS_SESSION_PARAMETERS,
V$SESSION_CONNECT_INFO, V$VERSION and SYS.PRODUCT_COMPONENT_VERSION.
CREATE PROCEDURE/FUNCTION/PACKAGE/SYNONYM runs no code here: CODE_HOOKS
receive them (the describe call keeps their declarations), and the
procedures a block can call are those of PROCEDURES (DBMS_SESSION,
DBMS_SQL.RETURN_RESULT, DBMS_APPLICATION_INFO and the KX_ test
procedures), the functions an expression can call beyond the built-in ones
those of STORED_FUNCTIONS.  A REF CURSOR out bind (open :rc for ...) has
a Result as its value; FETCH c INTO ... takes a cursor variable's rows one
at a time, and Result.fetched counts them.
"""

import contextlib
import datetime
import decimal
import itertools
import os
import shutil
import sqlite3
import tempfile
import threading
import time
import weakref

from . import dbcharset
from . import sqlengine_convert as cv
from . import sqlengine_dictionary as dictionary
from .sqlengine_compile import NULL_TYPE, ColumnDef, Compiler, Scope, ScopeEntry, TableDef, quote
from .sqlengine_runtime import ROWID_BLOCK_BASE, STORED_FUNCTIONS, rowid_text, run_ora
from .sqlengine_parse import Node, Parser, bind_names, check_lengths, statement_kind, tokenize
from .sqlengine_values import (
    DATE, NUMBER, T_TS, T_TSLTZ, T_VARCHAR, VARCHAR, BinaryFloat, IntervalYM,
    WIDE_CONTEXT, OraError, Rowid, Timestamp, decode, encode, err, normalize_zone, t_number, t_text,
    t_timestamp, type_of_python)

__all__ = ["Database", "Session", "Statement", "Result", "Column", "OraError", "BinaryFloat",
           "IntervalYM", "Rowid", "Timestamp", "PROCEDURES", "STORED_FUNCTIONS"]

PRODUCT = "Oracle Database 19c Enterprise Edition"
VERSION = "19.0.0.0.0"

SESSION_VIEWS = {
    "NLS_SESSION_PARAMETERS": [("PARAMETER", t_text(T_VARCHAR, 30)), ("VALUE", t_text(T_VARCHAR, 64))],
    "V$SESSION_CONNECT_INFO": [("SID", NUMBER), ("AUTHENTICATION_TYPE", t_text(T_VARCHAR, 26)),
                               ("CLIENT_CHARSET", t_text(T_VARCHAR, 40)),
                               ("CLIENT_DRIVER", t_text(T_VARCHAR, 9))],
}

# A session's NLS parameters at logon: Oracle's defaults for the language
# AMERICAN and the territory AMERICA.
NLS_DEFAULTS = [
    ("NLS_LANGUAGE", "AMERICAN"), ("NLS_TERRITORY", "AMERICA"), ("NLS_CURRENCY", "$"),
    ("NLS_ISO_CURRENCY", "AMERICA"), ("NLS_NUMERIC_CHARACTERS", ".,"), ("NLS_CALENDAR", "GREGORIAN"),
    ("NLS_DATE_FORMAT", "DD-MON-RR"), ("NLS_DATE_LANGUAGE", "AMERICAN"), ("NLS_SORT", "BINARY"),
    ("NLS_TIME_FORMAT", "HH.MI.SSXFF AM"), ("NLS_TIMESTAMP_FORMAT", "DD-MON-RR HH.MI.SSXFF AM"),
    ("NLS_TIME_TZ_FORMAT", "HH.MI.SSXFF AM TZR"),
    ("NLS_TIMESTAMP_TZ_FORMAT", "DD-MON-RR HH.MI.SSXFF AM TZR"), ("NLS_DUAL_CURRENCY", "$"),
    ("NLS_COMP", "BINARY"), ("NLS_LENGTH_SEMANTICS", "BYTE"), ("NLS_NCHAR_CONV_EXCP", "FALSE"),
]
# The decimal character and group separator that ALTER SESSION SET
# NLS_TERRITORY sets with the territory (README, "Facts taken from outside
# for the SQL calls"); this server knows these territories alone.
TERRITORY_NUMERIC_CHARACTERS = {
    "AMERICA": ".,", "UNITED KINGDOM": ".,", "JAPAN": ".,", "CHINA": ".,",
    "GERMANY": ",.", "ITALY": ",.", "SPAIN": ",.", "THE NETHERLANDS": ",.", "BRAZIL": ",.",
}
FIRST_OBJECT_NUMBER = 73000


# Called with (db, name) for a table name the catalog does not hold (a
# synonym); answers its TableDef or None.
TABLE_HOOKS = []

# Statements other modules serve (directories, LOB blocks): objects with
# describe(session, sql) -> Statement or None and execute(session, sql,
# binds) -> Result or None; the first that answers wins.
STATEMENT_HOOKS = []

# Called with (session, "commit" | "rollback" | "close") as a session ends
# its transaction or itself (alerts.py delivers signals at commit).
END_HOOKS = []


class Column:
    def __init__(self, name, typ, nullable=True):
        self.name = name
        self.ora_type = typ.code
        self.size = typ.size
        self.char_size = typ.char_size
        self.precision = typ.precision
        self.scale = typ.scale
        self.fs_precision = typ.fs_precision
        self.nullable = nullable
        # 0 for types that hold no characters.
        self.charset_form = (typ.form or 1) if typ.cls == "S" else 0
        self.type = typ

    def __repr__(self):
        return "Column(%r, %d, size=%d)" % (self.name, self.ora_type, self.size)


class Statement:
    def __init__(self, sql, kind, sql_command, bind_names, columns=None):
        self.sql = sql
        self.kind = kind
        self.sql_command = sql_command
        self.bind_names = bind_names
        self.columns = columns or []

    @property
    def unique_bind_names(self):
        """bind_names without repeats, in order of first appearance."""
        return list(dict.fromkeys(self.bind_names))


class Result:
    def __init__(self, statement):
        self.statement = statement
        self.columns = statement.columns
        self.rows = []
        self.rowcount = 0
        self.row_counts = []
        self.batch_errors = []
        self.out_binds = {}
        self.out_types = {}
        self.returning = {}
        # Array DML: the RETURNING values of each execution apart.
        self.returning_rows = []
        self.implicit_results = []
        self.last_rowid = None
        # A cursor a block opened: the rows its FETCH statements took
        # (rows[:fetched]), which a client that gets the cursor never
        # receives and the cursor's row count includes; and the types of
        # its columns.
        self.fetched = 0
        self.types = []


class Database:
    """The data of one server process, shared by its sessions."""

    def __init__(self, path=None, db_time_zone="+00:00", session_time_zone="+00:00",
                 max_string_size=4000, lock_timeout=2.0, db_name="TEST", call_timeout=60.0):
        self._cleanup = None
        if path is None:
            directory = tempfile.mkdtemp(prefix="kx-sqlengine-")
            path = os.path.join(directory, "data.sqlite")
            # Removed by close(), or when the process ends without it.
            self._cleanup = weakref.finalize(self, shutil.rmtree, directory, True)
        self.path = path
        self.db_time_zone = normalize_zone(db_time_zone)
        self.session_time_zone = normalize_zone(session_time_zone)
        self.max_string_size = max_string_size
        self.lock_timeout = lock_timeout
        # The longest one execute() may run before it ends in ORA-01013.
        self.call_timeout = call_timeout
        self.db_name = db_name.upper()
        self.lock = threading.RLock()
        self.tables = {}
        # Sequences: name -> [next value, increment, owner]; NEXTVAL is outside
        # transactions, as in Oracle.
        self.sequences = {}
        self._objects = itertools.count(FIRST_OBJECT_NUMBER)
        self._sessions = itertools.count(1)
        self._sessions_seen = itertools.count()
        self._constraints = itertools.count(10001)
        conn = sqlite3.connect(path, isolation_level=None)
        conn.execute("PRAGMA journal_mode=WAL")
        self._system_tables(conn)
        conn.close()

    def _system_tables(self, conn):
        def add(name, columns, rows):
            defs = [ColumnDef(n, t) for n, t in columns]
            conn.execute("DROP TABLE IF EXISTS %s" % quote(name))
            conn.execute("CREATE TABLE %s (%s)" % (quote(name), ", ".join(d.sql_name for d in defs)))
            for row in rows:
                conn.execute("INSERT INTO %s VALUES (%s)" % (quote(name), ", ".join("?" * len(row))),
                             [encode(v, d.type.cls) for v, d in zip(row, defs)])
            self.tables[name] = TableDef(name, defs, next(self._objects), owner="SYS")
        text80 = t_text(T_VARCHAR, 80)
        add("DUAL", [("DUMMY", t_text(T_VARCHAR, 1))], [("X",)])
        add("PRODUCT_COMPONENT_VERSION",
            [("PRODUCT", text80), ("VERSION", text80), ("VERSION_FULL", text80), ("STATUS", text80)],
            [(PRODUCT, VERSION, "19.3.0.0.0", "Production")])
        # Views whose rows are the session's own: each session holds them in
        # temporary tables of its connection (Session._session_views).
        for name, columns in SESSION_VIEWS.items():
            self.tables[name] = TableDef(name, [ColumnDef(n, t) for n, t in columns],
                                         next(self._objects), owner="SYS")
        # What the views hold before any DDL (the built-in object types).
        initial = dictionary.rows(self)
        for name, columns in dictionary.VIEWS.items():
            add(name, columns, initial.get(name, []))
        for name, (all_view, owner_column) in dictionary.USER_VIEWS.items():
            columns = [ColumnDef(n, t) for n, t in dictionary.VIEWS[all_view] if n != owner_column]
            self.tables[name] = TableDef(name, columns, next(self._objects), owner="SYS")
            self.tables[name].user_view = (all_view, owner_column)
        add("V$VERSION", [("BANNER", text80), ("BANNER_FULL", t_text(T_VARCHAR, 160)),
                          ("BANNER_LEGACY", text80), ("CON_ID", NUMBER)],
            [(PRODUCT + " Release 19.0.0.0.0 - Production",
              PRODUCT + " Release 19.0.0.0.0 - Production\nVersion 19.3.0.0.0",
              PRODUCT + " Release 19.0.0.0.0 - Production", 0)])

    def table(self, name):
        with self.lock:
            table = self.tables.get(name)
        for hook in TABLE_HOOKS if table is None else ():
            table = hook(self, name)
            if table is not None:
                break
        return table

    def sequence_rows(self):
        return [(name, (entry[0], entry[1], entry[2])) for name, entry in self.sequences.items()]

    def refresh_dictionary(self, session):
        """Rewrites the dictionary views from the catalog (after DDL, which
        runs outside any transaction)."""
        with self.lock:
            session._run("BEGIN IMMEDIATE")
            try:
                for name, values in dictionary.rows(self).items():
                    session._run("DELETE FROM %s" % quote(name))
                    classes = [c.type.cls for c in self.tables[name].columns]
                    if values:
                        session.conn.executemany(
                            "INSERT INTO %s VALUES (%s)" % (quote(name), ", ".join("?" * len(classes))),
                            [[encode(v, c) for v, c in zip(row, classes)] for row in values])
            except BaseException:
                session._run("ROLLBACK")
                raise
            session._run("COMMIT")

    def next_value(self, name):
        with self.lock:
            entry = self.sequences.get(name)
            if entry is None:
                raise err(2289, "sequence does not exist")
            value = entry[0]
            entry[0] += entry[1]
            return value

    def session(self, user="SCOTT", client_charset="AL32UTF8"):
        session = Session(self, user, next(self._sessions), client_charset)
        # The built-in rows of the views (SYS.ANYDATA in ALL_TYPES) are
        # there before any DDL writes them.
        if next(self._sessions_seen) == 0:
            self.refresh_dictionary(session)
        return session

    def close(self):
        if self._cleanup is not None:
            self._cleanup()


class Session:
    def __init__(self, db, user, session_id, client_charset="AL32UTF8"):
        self.db = db
        self.client_charset = client_charset
        self.user = user.upper()
        self.session_id = session_id
        self.time_zone = db.session_time_zone
        self.db_time_zone = db.db_time_zone
        self.db_name = db.db_name
        self.max_string = db.max_string_size
        self.client_identifier = None
        # Where the block numbers of this session's ROWIDs start.
        self.rowid_block_base = ROWID_BLOCK_BASE
        # Whether text and RAW columns keep values past their declared
        # length (scenario looselengths) instead of refusing them (ORA-12899).
        self.loose_lengths = False
        # NUMBER(p, s) keeps the digits past its scale (scenario word noround).
        self.unrounded_numbers = False
        # The database character set's id (scenario word charset-N): text
        # stored into a column of it keeps only the characters it has
        # (dbcharset.py).
        self.db_charset = dbcharset.AL32UTF8
        self.module = None
        self.action = None
        self.client_info = None
        self.output_enabled = False
        self.output_lines = []
        self.output_partial = ""
        self.nls = dict(NLS_DEFAULTS)
        self.statement_time = datetime.datetime.now(datetime.timezone.utc)
        self.in_transaction = False
        self.savepoints = []
        # What SET TRANSACTION gave the open transaction: "read only",
        # "read write", "serializable", "read committed" or None; its name.
        self.transaction_mode = None
        self.transaction_name = None
        # DBMS_TRANSACTION.LOCAL_TRANSACTION_ID(TRUE) opened a transaction
        # that has made no change yet.
        self.transaction_claimed = False
        # ALTER SESSION SET CURRENT_SCHEMA (None: the user's own) and
        # OPTIMIZER_MODE.
        self.current_schema = None
        self.optimizer_mode = "ALL_ROWS"
        self._epoch = 0           # counts commits and rollbacks
        self.current_values = {}
        self._pending = None
        self._lock = threading.RLock()
        self.conn = sqlite3.connect(db.path, timeout=db.lock_timeout, isolation_level=None,
                                    check_same_thread=False)
        self.conn.execute("PRAGMA case_sensitive_like = ON")
        # The data is the tests' own: a crash of the machine may lose it.
        self.conn.execute("PRAGMA synchronous = OFF")
        self.conn.create_function("ora", -1, self._ora)
        self._cancelled = False
        self._deadline = None
        # Writes running (DML, a block's included): SQLite must not cut one
        # short, since an interrupted write rolls back the whole transaction
        # (the work of earlier statements too).  They hear a cancel between
        # rows and once done, and undo their own work then.
        self._writing = 0
        # SQLite asks this every few thousand steps whether to stop.
        self.conn.set_progress_handler(self._should_stop, 10000)
        self._session_views()

    def cancel(self):
        """Stops the execution running in another thread with ORA-01013 (a
        client's break)."""
        self._cancelled = True
        if not self._writing:
            self.conn.interrupt()

    def _should_stop(self):
        if self._writing:
            return False
        return self._cancelled or (self._deadline is not None and time.monotonic() > self._deadline)

    def check_cancel(self):
        if self._should_stop():
            raise err(1013, "user requested cancel of current operation")

    def _session_views(self):
        for name, columns in SESSION_VIEWS.items():
            self._run("CREATE TEMP TABLE IF NOT EXISTS %s (%s)" % (quote(name), ", ".join(
                quote(c) for c, _ in columns)))
            self._run("DELETE FROM temp.%s" % quote(name))
        for parameter, value in self.nls.items():
            self._run('INSERT INTO temp."NLS_SESSION_PARAMETERS" VALUES (?, ?)', (parameter, value))
        self._run('INSERT INTO temp."V$SESSION_CONNECT_INFO" VALUES (?, ?, ?, ?)',
                  (self.session_id, "DATABASE", self.client_charset, ""))

    # -- the SQLite seam
    def _ora(self, name, rspec, *pairs):
        try:
            return run_ora(self, name, rspec, *pairs)
        except OraError as failure:
            self._pending = failure
            raise
        except (ValueError, OverflowError, ArithmeticError) as failure:
            self._pending = err(1841, "(full) year must be between -4713 and +9999, and not be 0") \
                if "year" in str(failure) else err(1426, "numeric overflow") \
                if isinstance(failure, (OverflowError, ArithmeticError)) else \
                err(1722, "invalid number")
            raise
        except Exception as failure:
            # A value of a type the function does not take.
            self._pending = err(932, "inconsistent datatypes: %s" % type(failure).__name__)
            raise

    def _run(self, sql, params=()):
        self._pending = None
        try:
            cursor = self.conn.execute(sql, params)
            return cursor, cursor.fetchall()
        except sqlite3.Error as failure:
            if self._pending is not None:
                pending, self._pending = self._pending, None
                raise pending from None
            raise self._translate(failure) from None

    def _translate(self, failure):
        text = str(failure)
        if "NOT NULL constraint failed" in text:
            table, _, column = text.rsplit(" ", 1)[-1].partition(".")
            owner = getattr(self.db.table(table), "owner", self.user)
            return err(1400, 'cannot insert NULL into ("%s"."%s"."%s")' % (owner, table, column))
        if "UNIQUE constraint failed" in text:
            owner, name = self._constraint_name(text.split("failed: ", 1)[1])
            return err(1, "unique constraint (%s.%s) violated" % (owner, name))
        if "aggregate" in text and ("not allowed" in text or "misuse" in text):
            return err(934, "group function is not allowed here")
        if "integer overflow" in text:
            return err(1426, "numeric overflow")
        if "interrupted" in text:
            return err(1013, "user requested cancel of current operation")
        if "database is locked" in text or "busy" in text:
            return err(54, "resource busy and acquire with NOWAIT specified or timeout expired")
        return err(600, "internal error code, arguments: [sqlite], [%s]" % text[:150])

    def _constraint_name(self, text):
        """The owner and name of the unique constraint or index an SQLite
        message names by its columns ("T.A, T.B")."""
        columns = [part.strip().partition(".") for part in text.split(",")]
        table = self.db.table(columns[0][0])
        names = [c[2] for c in columns]
        if table is not None:
            for index in table.indexes:
                if index["unique"] and index["columns"] == names:
                    return table.owner, index["name"]
        return self.user, "SYS_C0000000"

    def _begin(self):
        if not self.in_transaction:
            self._run("BEGIN IMMEDIATE")
            self.in_transaction = True

    def _begin_write(self):
        if self.transaction_mode == "read only":
            raise err(1456, "may not perform insert/delete/update operation inside a READ ONLY "
                      "transaction")
        self._begin()

    def set_transaction(self, node):
        """Starts the transaction with its mode and name.  The rollback
        segment is accepted and ignored, as a database with automatic undo
        management does."""
        if self.in_transaction or self.transaction_claimed:
            raise err(1453, "SET TRANSACTION must be first statement of transaction")
        self._begin()
        self.transaction_mode = node.mode
        self.transaction_name = node.name

    def commit(self):
        with self._lock:
            for hook in END_HOOKS:
                hook(self, "commit")
            self.savepoints = []
            self.transaction_claimed = False
            self.transaction_mode = self.transaction_name = None
            self._epoch += 1
            if self.in_transaction:
                self.in_transaction = False
                self._run("COMMIT")

    def rollback(self):
        with self._lock:
            for hook in END_HOOKS:
                hook(self, "rollback")
            self.savepoints = []
            self.transaction_claimed = False
            self.transaction_mode = self.transaction_name = None
            self._epoch += 1
            if self.in_transaction:
                self.in_transaction = False
                self._run("ROLLBACK")

    def close(self):
        with self._lock:
            if self.in_transaction:
                self.rollback()
            for hook in END_HOOKS:
                hook(self, "close")
            self.conn.close()

    # -- parsing
    def _parse(self, sql):
        tokens = tokenize(sql)
        kind, command = statement_kind(tokens)
        check_lengths(tokens, kind, command, self._text_bytes, self.max_string)
        node = Parser(sql, tokens, self.max_string).statement()
        return Statement(sql, kind, command, bind_names(tokens)), node

    def _text_bytes(self, text, national):
        if national:
            return len(text.encode("utf-16-be", "surrogatepass"))
        return dbcharset.byte_length(text, self.db_charset)

    # Views the session's user may not read (ORA-00942 as for a missing
    # one): V$ views without the dictionary role (scenario nodictionary).
    hidden_views = frozenset()

    def _table(self, name):
        return None if name in self.hidden_views else self.db.table(name)

    def _compiler(self, sql, binds, variables=None):
        compiler = Compiler(self._table, binds, variables, self.max_string, sql)
        compiler.user = self.user
        compiler.whole_text = dbcharset.keeps_as_given(self.db_charset)
        return compiler

    def describe(self, sql):
        # Decimal arithmetic in this thread (the SQLite functions included)
        # must never round to the default 28 digits.
        with self._lock, decimal.localcontext(WIDE_CONTEXT):
            for hook in STATEMENT_HOOKS:
                statement = hook.describe(self, sql)
                if statement is not None:
                    return statement
            statement, node = self._parse(sql)
            if statement.kind == "query":
                compiled = self._compiler(sql, None).query(node)
                statement.columns = self._columns(compiled, node)
            elif node.kind in ("insert", "update", "delete"):
                self._dml_plan(node, self._compiler(sql, None))
            elif node.kind == "merge":
                self._merge_plan(node, self._compiler(sql, None))
            return statement

    def _columns(self, compiled, node):
        nullable = {}
        if node.kind == "select":
            scope_tables = [self.db.table(s.name.parts[-1]) for s in node.sources if s.kind == "table"]
            for table in scope_tables:
                for column in table.columns if table else []:
                    nullable.setdefault(column.name, column.nullable)
        return [Column(name, typ, nullable.get(name, True)) for name, typ in compiled.columns]

    # -- execution
    def execute(self, sql, binds=None, *, array=None, batch_errors=False, returning=False):
        with self._lock, decimal.localcontext(WIDE_CONTEXT):
            self._cancelled = False
            self._deadline = time.monotonic() + self.db.call_timeout
            try:
                for hook in STATEMENT_HOOKS:
                    result = hook.execute(self, sql, binds)
                    if result is not None:
                        return result
                return self._execute(sql, binds, array, batch_errors)
            finally:
                self._deadline = None

    def _execute(self, sql, binds, array, batch_errors):
        self.statement_time = datetime.datetime.now(datetime.timezone.utc)
        statement, node = self._parse(sql)
        if node.kind not in UNDONE_ON_ERROR:
            return self._execute_parsed(statement, node, binds, array, batch_errors)
        # A statement that ends in an error undoes its own work and nothing
        # of the statements before it, as a real server's does: a cancel
        # heard while it ran (a write hears one only between rows and once
        # done) undoes all its rows, another error of an array execution
        # keeps the rows before the failing one.
        with self.undo_on_error("KX$STMT", keep_rows_before=array is not None):
            result = self._execute_parsed(statement, node, binds, array, batch_errors)
            if self._cancelled:
                raise err(1013, "user requested cancel of current operation")
        return result

    @contextlib.contextmanager
    def undo_on_error(self, name, keep_rows_before=False):
        """Undoes what the body did when it raises, unless it committed or
        rolled back on its way: back to a savepoint where a transaction was
        open before, else the transaction it began.  keep_rows_before: an
        error of an array execution that names its failing row (other than
        a cancel) keeps the rows before it."""
        with self._lock:
            epoch, had_transaction = self._epoch, self.in_transaction
            if had_transaction:
                self._run('SAVEPOINT "%s"' % name)
            try:
                yield
            except BaseException as failure:
                partial = (keep_rows_before and getattr(failure, "row_offset", None) is not None
                           and getattr(failure, "code", None) != 1013)
                if epoch == self._epoch and not partial:
                    if had_transaction:
                        self._run('ROLLBACK TO "%s"' % name)
                    else:
                        self.rollback()
                if had_transaction and epoch == self._epoch:
                    self._run('RELEASE "%s"' % name)
                raise
            if had_transaction and epoch == self._epoch:
                self._run('RELEASE "%s"' % name)

    def _execute_parsed(self, statement, node, binds, array, batch_errors):
        result = Result(statement)
        if array is not None:
            if node.kind not in WRITES and statement.kind != "plsql":
                raise err(3001, "unimplemented feature: array execution of this statement")
            for offset, row in enumerate(array):
                self.check_cancel()
                try:
                    count = self._execute_node(node, statement, row, result)
                except OraError as failure:
                    if not batch_errors:
                        # The rows before it stay done and are counted.
                        failure.row_offset = offset
                        failure.row_count = result.rowcount
                        raise
                    result.batch_errors.append((offset, failure))
                    result.row_counts.append(0)
                    continue
                result.row_counts.append(count)
                result.rowcount += count
            return result
        result.rowcount = self._execute_node(node, statement, binds or {}, result)
        return result

    def _execute_node(self, node, statement, binds, result):
        kind = node.kind
        if kind in ("select", "compound"):
            compiled = self._compiler(statement.sql, binds).query(node)
            statement.columns = self._columns(compiled, node)
            result.columns = statement.columns
            if getattr(node, "for_update", False):
                self._begin()
            _, rows = self._run(compiled.sql, compiled.params)
            classes = [typ.cls for _, typ in compiled.columns]
            result.rows = [tuple(decode(v, c) for v, c in zip(row, classes)) for row in rows]
            return len(result.rows)
        if kind in ("insert", "update", "delete"):
            return self._dml(node, statement.sql, binds, result)
        if kind == "merge":
            return self._merge(node, statement.sql, binds, result)
        if kind == "block":
            run = PlsqlRun(self, statement.sql, binds)
            # A block is one statement: an error that leaves it undoes its
            # changes (unless it committed or rolled back on its way).
            epoch = self._epoch
            had_transaction = self.in_transaction
            if had_transaction:
                self._run('SAVEPOINT "KX$BLOCK"')
            try:
                try:
                    run.block(node)
                except ReturnFromBlock:
                    pass
            except OraError:
                if epoch == self._epoch:
                    if had_transaction:
                        self._run('ROLLBACK TO "KX$BLOCK"')
                    else:
                        self.rollback()
                raise
            result.out_binds = run.out
            result.out_types = run.out_types
            result.implicit_results = run.implicit
            # A block that ran counts one row, as the server reports it.
            return 1
        if kind == "commit":
            self.commit()
            return 0
        if kind == "rollback":
            self.rollback()
            return 0
        if kind == "savepoint":
            self._begin()
            self._run("SAVEPOINT %s" % _savepoint_name(node.name))
            self.savepoints = [n for n in self.savepoints if n != node.name] + [node.name]
            return 0
        if kind == "rollback_to":
            if node.name not in self.savepoints or not self.in_transaction:
                raise err(1086, "savepoint '%s' never established in this session or is invalid"
                          % node.name)
            self._run("ROLLBACK TO %s" % _savepoint_name(node.name))
            self.savepoints = self.savepoints[:self.savepoints.index(node.name) + 1]
            return 0
        if kind == "alter_session":
            self._alter_session(node)
            return 0
        if kind == "set_transaction":
            self.set_transaction(node)
            return 0
        return self._ddl(node, statement.sql)

    def _alter_session(self, node):
        for name, value in node.settings:
            text = value.value if value.kind in ("str", "id", "num") else value.text
            if name == "TIME_ZONE":
                word = str(text).upper()
                if value.kind == "id" and word == "DBTIMEZONE":
                    self.time_zone = self.db_time_zone
                elif value.kind == "id" and word == "LOCAL":
                    self.time_zone = self.db.session_time_zone
                else:
                    self.time_zone = normalize_zone(str(text))
            elif name.startswith("NLS_"):
                if name == "NLS_NUMERIC_CHARACTERS":
                    cv.check_numeric_characters(str(text))
                elif name == "NLS_TERRITORY":
                    text = str(text).upper()
                    if text not in TERRITORY_NUMERIC_CHARACTERS:
                        raise err(12705, "Cannot access NLS data files or invalid environment specified")
                    self.nls["NLS_NUMERIC_CHARACTERS"] = TERRITORY_NUMERIC_CHARACTERS[text]
                self.nls[name] = str(text)
                self._session_views()
            elif name == "CURRENT_SCHEMA":
                # A plain name is upper case, a quoted one as written.
                self.current_schema = value.value if value.kind == "qid" else str(text).upper()
            elif name == "OPTIMIZER_MODE":
                word = str(text).upper()
                if value.kind not in ("id", "str") or word not in OPTIMIZER_MODES:
                    raise err(96, "invalid value %s for parameter optimizer_mode, must be from among %s"
                              % (text, ", ".join(m.lower() for m in OPTIMIZER_MODES)), value.pos)
                self.optimizer_mode = word

    # -- DML
    def _label(self, table, column):
        return '"%s"."%s"."%s"' % (self.user, table.name, column.name)

    def _dml_plan(self, node, compiler):
        table = compiler.table(node.table)
        alias = node.alias or table.name
        scope = Scope()
        scope.entries.append(ScopeEntry(alias, table, "t0", True))
        plan = {"table": table, "scope": scope}
        if node.kind == "insert":
            if node.columns is None:
                targets = list(table.columns)
            else:
                targets = []
                for tok in node.columns:
                    column = table.column(tok.value)
                    if column is None:
                        raise err(904, '"%s": invalid identifier' % tok.value, tok.pos)
                    if column in targets:
                        raise err(957, "duplicate column name", tok.pos)
                    targets.append(column)
            missing = [c for c in table.columns if c not in targets and c.default is not None]
            if node.values is not None:
                if len(node.values) != len(targets):
                    raise err(913 if len(node.values) > len(targets) else 947,
                              "too many values" if len(node.values) > len(targets)
                              else "not enough values", node.values_pos)
                values = [compiler.conv(compiler.expr(v, Scope()), c.type, self._label(table, c))[0]
                          for v, c in zip(node.values, targets)]
                values += [compiler.conv(compiler.expr(c.default, Scope()), c.type,
                                         self._label(table, c))[0] for c in missing]
                sql = "INSERT INTO %s (%s) VALUES (%s)" % (
                    quote(table.name), ", ".join(c.sql_name for c in targets + missing),
                    ", ".join(values))
            else:
                sub = compiler.query(node.query)
                if len(sub.columns) != len(targets):
                    raise err(913 if len(sub.columns) > len(targets) else 947,
                              "too many values" if len(sub.columns) > len(targets)
                              else "not enough values", node.query.pos)
                values = [compiler.conv(("s.c%d" % i, typ), c.type, self._label(table, c))[0]
                          for i, ((_, typ), c) in enumerate(zip(sub.columns, targets))]
                sql = "INSERT INTO %s (%s) SELECT %s FROM (%s) AS s" % (
                    quote(table.name), ", ".join(c.sql_name for c in targets), ", ".join(values),
                    sub.sql)
            plan["sql"] = sql
            plan["params"] = compiler.params
        else:
            where_sql = ""
            sets = []
            if node.kind == "update":
                for tok, expr in node.sets:
                    column = table.column(tok.value)
                    if column is None:
                        raise err(904, '"%s": invalid identifier' % tok.value, tok.pos)
                    sets.append("%s = %s" % (column.sql_name, compiler.conv(
                        compiler.expr(expr, scope), column.type, self._label(table, column))[0]))
            if node.where is not None:
                where_sql = " WHERE " + compiler.condition(node.where, scope)
            if node.kind == "update":
                plan["sql"] = "UPDATE %s AS t0 SET %s%s" % (quote(table.name), ", ".join(sets), where_sql)
            else:
                plan["sql"] = "DELETE FROM %s AS t0%s" % (quote(table.name), where_sql)
            plan["params"] = compiler.params
            plan["rowids_sql"] = "SELECT t0.rowid FROM %s AS t0%s" % (quote(table.name), where_sql)
            plan["rowids_params"] = compiler.params
        if node.returning is not None:
            exprs = [compiler.expr(e, scope) for e in node.returning[0]]
            plan["returning_sql"] = "SELECT %s FROM %s AS t0 WHERE t0.rowid = :returning_rowid" % (
                ", ".join(sql for sql, _ in exprs), quote(table.name))
            plan["returning_params"] = compiler.params
            plan["returning_types"] = [typ for _, typ in exprs]
            plan["returning_targets"] = node.returning[1]
        return plan

    def _dml(self, node, sql, binds, result, variables=None):
        self._writing += 1
        try:
            return self._dml_rows(node, sql, binds, result, variables)
        finally:
            self._writing -= 1

    def _dml_rows(self, node, sql, binds, result, variables):
        if variables is not None:
            with Compiling(sql):
                plan = self._dml_plan(node, self._compiler(sql, binds, variables))
        else:
            plan = self._dml_plan(node, self._compiler(sql, binds, variables))
        table = plan["table"]
        self._begin_write()
        rowids = None
        if node.kind != "insert":
            _, rows = self._run(plan["rowids_sql"], plan["rowids_params"])
            rowids = [r[0] for r in rows]
        returned = []
        if node.returning is not None and node.kind == "delete":
            returned = [self._returning_row(plan, rowid) for rowid in rowids]
        try:
            cursor, _ = self._run(plan["sql"], plan["params"])
        except OraError as failure:
            if failure.code == 1400 and node.kind == "update":
                raise err(1407, "cannot update %s to NULL" % failure.message.split(" into ", 1)[1]) from None
            raise
        count = cursor.rowcount
        if node.kind == "insert":
            rowids = [cursor.lastrowid] if count == 1 else []
        if node.returning is not None and node.kind != "delete":
            returned = [self._returning_row(plan, rowid) for rowid in rowids]
        if rowids:
            result.last_rowid = rowid_text(table.object_number, rowids[-1], self.rowid_block_base)
        if node.returning is not None:
            this_row = {}
            for index, target in enumerate(plan["returning_targets"]):
                values = [row[index] for row in returned]
                result.returning.setdefault(target.name, []).extend(values)
                result.out_types[target.name] = plan["returning_types"][index]
                this_row[target.name] = values
            result.returning_rows.append(this_row)
        return count

    def _merge_plan(self, node, compiler):
        """Two queries over the source joined to the target, both run before
        anything changes: the new values of each matched target row, and
        the rows to insert for the source rows that match none."""
        table = compiler.table(node.table)
        scope = Scope()
        source_sql = compiler.from_clause([node.source], scope)
        source_entry = scope.entries[0]
        scope.entries.append(ScopeEntry(node.alias or table.name, table, "t0", True))
        target = "%s AS t0" % quote(table.name)
        on = compiler.condition(node.on, scope)
        plan = {"table": table, "params": compiler.params}
        if node.sets is not None:
            columns, values = [], []
            for tok, expr in node.sets:
                column = table.column(tok.value)
                if column is None:
                    raise err(904, '"%s": invalid identifier' % tok.value, tok.pos)
                if node.on and self._mentions(node.on, column.name):
                    raise err(38104, 'Columns referenced in the ON Clause cannot be updated: "%s"'
                              % column.name, tok.pos)
                columns.append(column)
                values.append(compiler.conv(compiler.expr(expr, scope), column.type,
                                            self._label(table, column))[0])
            where = " AND " + compiler.condition(node.update_where, scope) if node.update_where else ""
            plan["update_columns"] = columns
            plan["update_sql"] = "SELECT t0.rowid, %s FROM %s JOIN %s ON %s%s" % (
                ", ".join(values), source_sql, target, on, where)
            if node.delete_where is not None:
                target_scope = Scope()
                target_scope.entries.append(scope.entries[1])
                plan["delete_sql"] = "DELETE FROM %s WHERE t0.rowid = :merge_rowid AND %s" % (
                    target, compiler.condition(node.delete_where, target_scope))
        if node.values is not None:
            if node.columns is None:
                targets = list(table.columns)
            else:
                targets = []
                for tok in node.columns:
                    column = table.column(tok.value)
                    if column is None:
                        raise err(904, '"%s": invalid identifier' % tok.value, tok.pos)
                    targets.append(column)
            if len(node.values) != len(targets):
                raise err(913 if len(node.values) > len(targets) else 947,
                          "too many values" if len(node.values) > len(targets) else "not enough values",
                          node.values_pos)
            source_scope = Scope()
            source_scope.entries.append(source_entry)
            values = [compiler.conv(compiler.expr(v, source_scope), c.type, self._label(table, c))[0]
                      for v, c in zip(node.values, targets)]
            where = " AND " + compiler.condition(node.insert_where, source_scope) \
                if node.insert_where else ""
            plan["insert_columns"] = targets
            plan["insert_sql"] = "SELECT %s FROM %s WHERE NOT EXISTS (SELECT 1 FROM %s WHERE %s)%s" % (
                ", ".join(values), source_sql, target, on, where)
        return plan

    @staticmethod
    def _mentions(node, name):
        stack = [node]
        while stack:
            item = stack.pop()
            if getattr(item, "kind", None) == "name" and item.parts[-1] == name:
                return True
            for value in vars(item).values() if isinstance(item, Node) else ():
                if isinstance(value, Node):
                    stack.append(value)
                elif isinstance(value, (list, tuple)):
                    stack.extend(v for v in value if isinstance(v, (Node, list, tuple)))
        return False

    def _merge(self, node, sql, binds, result):
        self._writing += 1
        try:
            return self._merge_rows(node, sql, binds, result)
        finally:
            self._writing -= 1

    def _merge_rows(self, node, sql, binds, result):
        plan = self._merge_plan(node, self._compiler(sql, binds))
        table = plan["table"]
        self._begin_write()
        updates, inserts = [], []
        if "update_sql" in plan:
            _, updates = self._run(plan["update_sql"], plan["params"])
            rowids = [row[0] for row in updates]
            if len(set(rowids)) != len(rowids):
                raise err(30926, "unable to get a stable set of rows in the source tables")
        if "insert_sql" in plan:
            _, inserts = self._run(plan["insert_sql"], plan["params"])
        count = 0
        if updates:
            assignments = ", ".join("%s = :v%d" % (c.sql_name, i) for i, c in enumerate(plan["update_columns"]))
            for row in updates:
                values = {"v%d" % i: v for i, v in enumerate(row[1:])}
                values["merge_rowid"] = row[0]
                try:
                    self._run("UPDATE %s SET %s WHERE rowid = :merge_rowid" % (quote(table.name), assignments),
                              values)
                except OraError as failure:
                    if failure.code == 1400:
                        raise err(1407, "cannot update %s to NULL" % failure.message.split(" into ", 1)[1]) \
                            from None
                    raise
                count += 1
                if "delete_sql" in plan:
                    self._run(plan["delete_sql"], dict(plan["params"], merge_rowid=row[0]))
        if inserts:
            columns = plan["insert_columns"]
            text = "INSERT INTO %s (%s) VALUES (%s)" % (
                quote(table.name), ", ".join(c.sql_name for c in columns),
                ", ".join(":v%d" % i for i in range(len(columns))))
            for row in inserts:
                cursor, _ = self._run(text, {"v%d" % i: v for i, v in enumerate(row)})
                result.last_rowid = rowid_text(table.object_number, cursor.lastrowid, self.rowid_block_base)
                count += 1
        return count

    def _returning_row(self, plan, rowid):
        _, rows = self._run(plan["returning_sql"], dict(plan["returning_params"], returning_rowid=rowid))
        return tuple(decode(v, t.cls) for v, t in zip(rows[0], plan["returning_types"]))

    # -- DDL
    def _ddl(self, node, sql):
        kind = node.kind
        if kind in ("create_code", "drop_code"):
            for hook in CODE_HOOKS:
                hook(self, node, sql)
            return 0
        self.commit()
        with self.db.lock:
            if kind == "create_table":
                self._create_table(node, sql)
            elif kind == "drop_table":
                table = self._existing(node.name)
                self._run("DROP TABLE %s" % quote(table.name))
                del self.db.tables[table.name]
            elif kind == "truncate":
                table = self._existing(node.name)
                self._run("DELETE FROM %s" % quote(table.name))
            elif kind == "create_index":
                table = self._existing(node.table)
                name = node.name.parts[-1]
                if name in self.db.tables or any(i["name"] == name for t in self.db.tables.values()
                                                 for i in t.indexes):
                    raise err(955, "name is already used by an existing object", node.name.pos)
                for tok in node.columns:
                    if table.column(tok.value) is None:
                        raise err(904, '"%s": invalid identifier' % tok.value, tok.pos)
                columns = [t.value for t in node.columns]
                try:
                    self._run("CREATE %sINDEX %s ON %s (%s)" % (
                        "UNIQUE " if node.unique else "", quote(name), quote(table.name),
                        ", ".join(quote(c) for c in columns)))
                except OraError as failure:
                    if failure.code == 1:
                        raise err(1452, "cannot CREATE UNIQUE INDEX; duplicate keys found") from None
                    raise
                table.indexes.append({"name": name, "unique": node.unique, "columns": columns,
                                      "object_number": next(self.db._objects)})
            elif kind == "create_sequence":
                name = node.name.parts[-1]
                if name in self.db.sequences or name in self.db.tables:
                    raise err(955, "name is already used by an existing object", node.name.pos)
                self.db.sequences[name] = [node.start, node.increment, self.user]
            elif kind == "drop_sequence":
                if self.db.sequences.pop(node.name.parts[-1], None) is None:
                    raise err(2289, "sequence does not exist", node.name.pos)
            elif kind == "drop_index":
                name = node.name.parts[-1]
                owner = next((t for t in self.db.tables.values()
                              if any(i["name"] == name for i in t.indexes)), None)
                if owner is None:
                    raise err(1418, "specified index does not exist", node.name.pos)
                if any(c["name"] == name for c in owner.constraints):
                    raise err(2429, "cannot drop index used for enforcement of unique/primary key",
                              node.name.pos)
                self._run("DROP INDEX %s" % quote(name))
                owner.indexes = [i for i in owner.indexes if i["name"] != name]
            else:
                raise err(900, "invalid SQL statement")
            self.db.refresh_dictionary(self)
        return 0

    def _existing(self, name_node):
        table = self.db.tables.get(name_node.parts[-1])
        if table is None or table.owner == "SYS":
            raise err(942, "table or view does not exist", name_node.pos)
        return table

    def _create_table(self, node, sql):
        name = node.name.parts[-1]
        if name in self.db.tables:
            raise err(955, "name is already used by an existing object", node.name.pos)
        compiled = None
        if node.query is not None:
            compiled = self._compiler(sql, {}).query(node.query)
            defs = [ColumnDef(n, t if t != NULL_TYPE else VARCHAR) for n, t in compiled.columns]
        else:
            defs = []
            for col in node.columns:
                if any(d.name == col.name for d in defs):
                    raise err(957, "duplicate column name", col.pos)
                defs.append(ColumnDef(col.name, col.type, col.nullable, col.default,
                                      default_text=col.default_text))

        def constraint_name(given):
            return given or "SYS_C%07d" % next(self.db._constraints)
        keys = []        # (kind, columns, name)
        checks = []      # (column, name) of NOT NULL
        for col in node.columns:
            if "C" in col.names:
                checks.append((col.name, col.names["C"]))
            if col.primary:
                keys.append(("PRIMARY KEY", [col.name], col.names.get("P")))
            if col.unique:
                keys.append(("UNIQUE", [col.name], col.names.get("U")))
        for constraint in node.constraints:
            if constraint.kind != "key":
                continue
            for column in constraint.columns:
                definition = next((d for d in defs if d.name == column), None)
                if definition is None:
                    raise err(904, '"%s": invalid identifier' % column, constraint.pos)
                if constraint.what == "PRIMARY KEY":
                    definition.nullable = False
            keys.append((constraint.what, constraint.columns, constraint.name))
        if sum(1 for k in keys if k[0] == "PRIMARY KEY") > 1:
            raise err(2260, "table can have only one primary key", node.pos)
        named = [k[2] for k in keys if k[2]] + [c[1] for c in checks if c[1]]
        existing = {c["name"] for t in self.db.tables.values() for c in t.constraints}
        if len(set(named)) != len(named) or existing & set(named):
            raise err(2264, "name already used by an existing constraint", node.pos)
        parts = ["%s%s" % (d.sql_name, "" if d.nullable else " NOT NULL") for d in defs]
        parts += ["%s (%s)" % (what, ", ".join(quote(c) for c in cols)) for what, cols, _ in keys]
        self._run("CREATE TABLE %s (%s)" % (quote(name), ", ".join(parts)))
        table = TableDef(name, defs, next(self.db._objects), owner=self.user)
        for column, given in checks:
            table.constraints.append({"name": constraint_name(given), "type": "C", "columns": [column],
                                      "condition": '"%s" IS NOT NULL' % column})
        for what, columns, given in keys:
            cname = constraint_name(given)
            table.constraints.append({"name": cname, "type": what[0], "columns": columns})
            table.indexes.append({"name": cname, "unique": True, "columns": columns,
                                  "object_number": next(self.db._objects)})
        self.db.tables[name] = table
        if compiled is not None:
            self._run("INSERT INTO %s SELECT * FROM (%s)" % (quote(name), compiled.sql), compiled.params)


# --------------------------------------------------------------- PL/SQL

def kx_double(session, args):
    return [None if args[0] is None else args[0] * 2]


def kx_text_and_date(session, args):
    return ["KX test server", datetime.datetime(2021, 2, 3, 4, 5, 6)]


def kx_add(session, args):
    a, b = args[0], args[1]
    return [a, b, None if a is None or b is None else a + b]


def dbms_sleep(session, args):
    end = time.monotonic() + max(0.0, float(args[0] or 0))
    while time.monotonic() < end:
        session.check_cancel()
        time.sleep(min(0.05, max(0.0, end - time.monotonic())))
    return [args[0]]


# The statements whose cancel undoes their own work (_execute).
WRITES = ("insert", "update", "delete", "merge")
# Statements whose error undoes their work: DML and PL/SQL blocks.
UNDONE_ON_ERROR = WRITES + ("block",)


def _savepoint_name(name):
    """SQLite's name of an Oracle savepoint.  SQLite compares savepoint
    names without case, Oracle compares quoted names with it: the name goes
    as hex."""
    return '"SP_%s"' % name.encode("utf-8").hex()


# The values ALTER SESSION SET OPTIMIZER_MODE takes, in the order Oracle's
# ORA-00096 lists them.
OPTIMIZER_MODES = ("FIRST_ROWS_1000", "FIRST_ROWS_100", "FIRST_ROWS_10", "FIRST_ROWS_1", "FIRST_ROWS",
                   "ALL_ROWS", "CHOOSE", "RULE")


# Called with (session, node, sql) for every CREATE and DROP of stored code
# (procedures, functions, packages, synonyms); the describe call's module
# keeps their declarations.
CODE_HOOKS = []

# Called with (PlsqlRun, call node) for a call or function call of a block
# that is neither built in nor in PROCEDURES; answers (True, (value, type))
# when it ran the call (the tests' stored code), else (False, None).
CALL_HOOKS = []

# Called with (PlsqlRun, type words) for each variable a block declares; the
# first answer that is not None is the variable's value (an index-by table
# of the tests' stored code starts empty, not NULL).
DECLARE_HOOKS = []


# Procedures a block can call: name -> (argument modes, function(session,
# IN values) -> the values of every argument after the call).
PROCEDURES = {
    "KX_DOUBLE": (("IN OUT",), kx_double),
    "KX_TEXT_AND_DATE": (("OUT", "OUT"), kx_text_and_date),
    "KX_ADD": (("IN", "IN", "OUT"), kx_add),
    "DBMS_SESSION.SLEEP": (("IN",), dbms_sleep),
    "DBMS_LOCK.SLEEP": (("IN",), dbms_sleep),
}

EXCEPTION_CODES = {"NO_DATA_FOUND": 1403, "TOO_MANY_ROWS": 1422, "ZERO_DIVIDE": 1476,
                   "DUP_VAL_ON_INDEX": 1, "VALUE_ERROR": 6502, "INVALID_NUMBER": 1722}

# The binary integers are NUMBER to SQL; their `semantics` marks their
# range (sqlengine_convert.plsql_value).
PLS_INTEGER = NUMBER._replace(semantics="I")
PLSQL_TYPES = {"NUMBER": NUMBER, "INTEGER": NUMBER, "PLS_INTEGER": PLS_INTEGER, "BINARY_INTEGER": PLS_INTEGER,
               "SIMPLE_INTEGER": NUMBER._replace(semantics="S"),
               "DATE": DATE, "TIMESTAMP": t_timestamp(T_TS, 6), "BOOLEAN": NUMBER}
# The NUMBER types that take a precision and a scale in a declaration.
PLSQL_NUMBER_WORDS = ("NUMBER", "NUMERIC", "DECIMAL")


class PlsqlCompileError(OraError):
    """An error found while translating a statement of a block: Oracle finds
    these when it compiles the block, so no handler of the block sees them."""

    def __init__(self, sql, failure):
        line = sql.count("\n", 0, failure.offset) + 1
        column = failure.offset - (sql.rfind("\n", 0, failure.offset) + 1) + 1
        super().__init__(6550, "line %d, column %d:\nPL/SQL: %s" % (line, column, failure.message),
                         failure.offset)


class Compiling:
    """Turns the translation errors of a statement inside a block into
    PlsqlCompileError."""

    def __init__(self, sql):
        self.sql = sql

    def __enter__(self):
        return self

    def __exit__(self, kind, failure, trace):
        if isinstance(failure, OraError) and failure.code not in (6550, 1008):
            raise PlsqlCompileError(self.sql, failure) from None
        return False


class Cursor:
    def __init__(self, result):
        self.result = result


class CursorDeclaration:
    def __init__(self, query):
        self.query = query


class ExitLoop(Exception):
    pass


class ReturnFromBlock(Exception):
    pass


def _declared_number(words):
    """NUMBER(p) or NUMBER(p, s) of a declaration's words ["NUMBER", "(",
    "5", ",", "-", "2", ")"]; plain NUMBER where they say otherwise."""
    text = "".join(words[2:])
    inside, closed, _ = text.partition(")")
    parts = inside.split(",")
    try:
        numbers = [int(part) for part in parts]
    except ValueError:
        return NUMBER
    if not closed or not 1 <= len(numbers) <= 2:
        return NUMBER
    return t_number(numbers[0], numbers[1] if len(numbers) == 2 else 0)


class PlsqlRun:
    """One execution of an anonymous block."""

    def __init__(self, session, sql, binds):
        self.session = session
        self.sql = sql
        self.binds = dict(binds)
        self.out = {}
        # The types of the OUT values: a WITH LOCAL TIME ZONE one is held in
        # UTC and converted for its bind (execute.py).
        self.out_types = {}
        self.implicit = []
        self.variables = {}
        self.errors = []

    def compiler(self):
        return self.session._compiler(self.sql, self.binds, self.variables)

    def evaluate(self, node):
        if node.kind == "name" and len(node.parts) == 1 and node.parts[0] in self.variables \
                and (isinstance(self.variables[node.parts[0]][0], Cursor)
                     or hasattr(self.variables[node.parts[0]][0], "table_element")):
            return self.variables[node.parts[0]][0], None
        compiler = self.compiler()
        with Compiling(self.sql):
            sql, typ = compiler.expr(node, Scope())
        _, rows = self.session._run("SELECT %s" % sql, compiler.params)
        return decode(rows[0][0], typ.cls), typ

    def assign(self, target, value, typ):
        if isinstance(value, Cursor) and target.kind == "bind":
            value = value.result
        if target.kind == "bind":
            self.binds[target.name] = value
            self.out[target.name] = value
            self.out_types[target.name] = typ
            return
        if target.kind == "element":
            if not hasattr(self.variables.get(target.name, (None,))[0], "set_element"):
                raise err(6550, "line 1, column %d:\nPLS-00308: this construct is not allowed as the origin "
                          "of an assignment" % (target.pos + 1), target.pos)
            return self.variables[target.name][0].set_element(self, target, value, typ)
        name = target.name
        if name not in self.variables:
            raise err(6550, "line 1, column %d:\nPLS-00201: identifier '%s' must be declared"
                      % (target.pos + 1, name), target.pos)
        declared = self.variables[name][1]
        value = cv.plsql_value(value, typ, declared, self.session)
        self.variables[name] = (value, declared or typ)

    def block(self, node):
        declared = [d.name for d in node.declarations]
        shadowed = {n: self.variables[n] for n in declared if n in self.variables}
        try:
            for declaration in node.declarations:
                if declaration.kind == "cursor_decl":
                    self.variables[declaration.name] = (CursorDeclaration(declaration.query), None)
                    continue
                typ = self.declared_type(declaration.type_words)
                value = next((v for v in (hook(self, declaration.type_words) for hook in DECLARE_HOOKS)
                              if v is not None), None)
                if declaration.init is not None:
                    value, vtype = self.evaluate(declaration.init)
                    value = cv.plsql_value(value, vtype, typ, self.session)
                self.variables[declaration.name] = (value, typ)
            try:
                self.statements(node.body)
            except PlsqlCompileError:
                raise
            except OraError as failure:
                for names, handler in node.handlers:
                    if "OTHERS" in names or any(EXCEPTION_CODES.get(n) == failure.code for n in names):
                        self.errors.append(failure)
                        try:
                            self.statements(handler)
                        finally:
                            self.errors.pop()
                        break
                else:
                    raise
        finally:
            for name in declared:
                self.variables.pop(name, None)
            self.variables.update(shadowed)

    @staticmethod
    def declared_type(words):
        if not words:
            return None
        head = words[0]
        if head == "SYS_REFCURSOR":
            return None
        if words[:5] == ["TIMESTAMP", "WITH", "LOCAL", "TIME", "ZONE"]:
            # Held in UTC, as a column of the type is.
            return t_timestamp(T_TSLTZ, 6)
        if head in PLSQL_NUMBER_WORDS and words[1:2] == ["("]:
            return _declared_number(words)
        if head in PLSQL_TYPES:
            return PLSQL_TYPES[head]
        if head in ("VARCHAR2", "VARCHAR", "CHAR", "NVARCHAR2", "LONG"):
            return t_text(T_VARCHAR, 32767)
        return None

    def statements(self, nodes):
        for node in nodes:
            self.session.check_cancel()
            self.statement(node)

    def statement(self, node):
        kind = node.kind
        session = self.session
        if kind == "block":
            self.block(node)
        elif kind == "pnull":
            pass
        elif kind == "commit":
            session.commit()
        elif kind == "set_transaction":
            session.set_transaction(node)
        elif kind == "rollback":
            session.rollback()
        elif kind == "raise":
            if node.name is None:
                if not self.errors:
                    raise err(6550, "line 1, column %d:\nPLS-00367: a RAISE statement with no exception "
                              "name must be inside an exception handler" % (node.pos + 1), node.pos)
                raise self.errors[-1]
            code = EXCEPTION_CODES.get(node.name, 6510)
            raise err(code, {1403: "no data found", 1422: "exact fetch returns more than requested "
                             "number of rows", 1476: "divisor is equal to zero"}.get(
                                 code, "PL/SQL: unhandled user-defined exception"))
        elif kind == "assign":
            handled, (value, typ) = self.stored_call(node.expr) if node.expr.kind in ("call", "name") else (False, (None, None))
            if not handled:
                value, typ = self.evaluate(node.expr)
            self.assign(node.target, value, typ)
        elif kind == "select_into":
            query = node.query
            compiler = self.compiler()
            with Compiling(self.sql):
                compiled = compiler.query(query)
            if len(compiled.columns) != len(query.into):
                raise err(913 if len(compiled.columns) > len(query.into) else 947,
                          "too many values" if len(compiled.columns) > len(query.into)
                          else "not enough values", query.pos)
            _, rows = session._run(compiled.sql, compiled.params)
            if not rows:
                raise err(1403, "no data found")
            if len(rows) > 1:
                raise err(1422, "exact fetch returns more than requested number of rows")
            for target, value, (_, typ) in zip(query.into, rows[0], compiled.columns):
                self.assign(target, decode(value, typ.cls), typ)
        elif kind in ("insert", "update", "delete"):
            result = Result(Statement(self.sql, "dml", 0, []))
            session._dml(node, self.sql, self.binds, result, self.variables)
            if node.returning is not None:
                for target in node.returning[1]:
                    values = result.returning.get(target.name, [])
                    if len(values) > 1:
                        raise err(1422, "exact fetch returns more than requested number of rows")
                    self.assign(target, values[0] if values else None, None)
        elif kind == "execute_immediate":
            text, _ = self.evaluate(node.text)
            if not text:
                raise err(900, "invalid SQL statement")
            binds = {}
            for index, expr in enumerate(node.using):
                binds[str(index + 1)] = self.evaluate(expr)[0]
            inner_statement, inner = session._parse(text)
            names = inner_statement.bind_names
            if node.using:
                values = [binds[str(i + 1)] for i in range(len(node.using))]
                binds = dict(zip(dict.fromkeys(names), values))
            session._execute_node(inner, inner_statement, binds, Result(inner_statement))
        elif kind == "open":
            if node.cursor.startswith(":"):
                pass
            elif node.cursor not in self.variables:
                raise err(6550, "line 1, column %d:\nPLS-00201: identifier '%s' must be declared"
                          % (node.pos + 1, node.cursor), node.pos)
            compiler = self.compiler()
            with Compiling(self.sql):
                compiled = compiler.query(node.query)
            statement = Statement(self.sql, "query", 3, [])
            statement.columns = session._columns(compiled, node.query)
            result = Result(statement)
            _, rows = session._run(compiled.sql, compiled.params)
            classes = [typ.cls for _, typ in compiled.columns]
            result.rows = [tuple(decode(v, c) for v, c in zip(row, classes)) for row in rows]
            result.rowcount = len(result.rows)
            result.types = [typ for _, typ in compiled.columns]
            if node.cursor.startswith(":"):
                # A REF CURSOR bind: its out value is the Result.
                self.assign(Node("bind", node.pos, name=node.cursor[1:]), Cursor(result), None)
            else:
                self.variables[node.cursor] = (Cursor(result), None)
        elif kind == "fetch":
            self.fetch(node)
        elif kind == "pcall":
            # Tells a CALL_HOOKS entry that no value is wanted.
            node.call.as_statement = True
            self.call(node.call)
        elif kind == "for_query":
            self.for_query(node)
        elif kind == "for_range":
            low = self.evaluate(node.low)[0]
            high = self.evaluate(node.high)[0]
            if low is None or high is None:
                raise err(6502, "PL/SQL: numeric or value error")
            numbers = range(int(low), int(high) + 1)
            self.loop(node, [(n, NUMBER) for n in (reversed(numbers) if node.reverse else numbers)])
        elif kind == "loop":
            for _ in itertools.count():
                self.session.check_cancel()
                if node.condition is not None and not self.condition(node.condition):
                    break
                try:
                    self.statements(node.body)
                except ExitLoop:
                    break
        elif kind == "exit":
            if node.condition is None or self.condition(node.condition):
                raise ExitLoop()
        elif kind == "return":
            raise ReturnFromBlock(self.evaluate(node.expr) if node.expr is not None else (None, None))
        elif kind == "if":
            for cond, body in node.branches:
                if self.condition(cond):
                    self.statements(body)
                    return
            self.statements(node.default)
        else:
            raise err(900, "invalid SQL statement")

    def wrong_arguments(self, call):
        return err(6550, "line 1, column %d:\nPLS-00306: wrong number or types of arguments in call "
                   "to '%s'" % (call.pos + 1, call.name.split(".")[-1]), call.pos)

    def condition(self, cond):
        compiler = self.compiler()
        with Compiling(self.sql):
            sql = compiler.condition(cond, Scope())
        _, rows = self.session._run("SELECT CASE WHEN %s THEN 1 ELSE 0 END" % sql, compiler.params)
        return rows[0][0] == 1

    def fetch(self, node):
        """FETCH cursor INTO targets: the cursor's next row into the
        targets, or (past its last row) nothing, the targets unchanged, as
        %NOTFOUND tells in PL/SQL."""
        cursor = self.variables.get(node.cursor, (None,))[0]
        if not isinstance(cursor, Cursor):
            if node.cursor in self.variables:
                raise err(1001, "invalid cursor")
            raise err(6550, "line 1, column %d:\nPLS-00201: identifier '%s' must be declared"
                      % (node.pos + 1, node.cursor), node.pos)
        result = cursor.result
        if len(node.into) != len(result.columns):
            raise err(6504, "PL/SQL: Return types of Result Set variables or query do not match")
        if result.fetched >= len(result.rows):
            return
        row = result.rows[result.fetched]
        result.fetched += 1
        types = result.types or [None] * len(row)
        for target, value, typ in zip(node.into, row, types):
            self.assign(target, value, typ)

    def for_query(self, node):
        query = node.query
        if query is None:
            declared = self.variables.get(node.cursor, (None,))[0]
            if not isinstance(declared, CursorDeclaration):
                raise err(6550, "line 1, column %d:\nPLS-00201: identifier '%s' must be declared"
                          % (node.pos + 1, node.cursor), node.pos)
            query = declared.query
        compiler = self.compiler()
        with Compiling(self.sql):
            compiled = compiler.query(query)
        _, rows = self.session._run(compiled.sql, compiled.params)
        records = []
        for row in rows:
            records.append(({name: (decode(value, typ.cls), typ)
                             for value, (name, typ) in zip(row, compiled.columns)}, None))
        self.loop(node, records)

    def loop(self, node, values):
        """The body once for each value of the loop's record or index."""
        shadowed = self.variables.get(node.record)
        try:
            for value in values:
                self.variables[node.record] = value
                try:
                    self.statements(node.body)
                except ExitLoop:
                    break
        finally:
            if shadowed is None:
                self.variables.pop(node.record, None)
            else:
                self.variables[node.record] = shadowed

    def output(self, call):
        """DBMS_OUTPUT: lines kept in the session while it is enabled."""
        session = self.session
        what = call.name.split(".", 1)[1]
        counts = {"ENABLE": (0, 1), "DISABLE": (0, 0), "PUT_LINE": (1, 1), "PUT": (1, 1),
                  "NEW_LINE": (0, 0), "GET_LINE": (2, 2)}
        if what not in counts:
            raise err(6550, "line 1, column %d:\nPLS-00302: component '%s' must be declared"
                      % (call.pos + 1, what), call.pos)
        if not counts[what][0] <= len(call.args) <= counts[what][1]:
            raise self.wrong_arguments(call)
        if what == "ENABLE":
            session.output_enabled = True
        elif what == "DISABLE":
            session.output_enabled = False
            session.output_lines, session.output_partial = [], ""
        elif what in ("PUT_LINE", "PUT"):
            if session.output_enabled:
                value, typ = self.evaluate(call.args[0])
                if typ is None:
                    raise self.wrong_arguments(call)
                session.output_partial += cv.to_text(value, typ, session) or ""
                if what == "PUT_LINE":
                    session.output_lines.append(session.output_partial)
                    session.output_partial = ""
        elif what == "NEW_LINE":
            if session.output_enabled:
                session.output_lines.append(session.output_partial)
                session.output_partial = ""
        else:
            line = session.output_lines.pop(0) if session.output_lines else None
            for arg, value in zip(call.args, (line, 0 if line is not None else 1)):
                if arg.kind != "bind" and not (arg.kind == "name" and len(arg.parts) == 1):
                    raise err(6550, "line 1, column %d:\nPLS-00363: expression cannot be used as an "
                              "assignment target" % (arg.pos + 1), arg.pos)
                target = arg if arg.kind == "bind" else Node("var", arg.pos, name=arg.parts[0])
                self.assign(target, value, NUMBER if value in (0, 1) else VARCHAR)

    def stored_call(self, call):
        """(True, (value, type)) when a CALL_HOOKS entry ran the call (a
        call node, or a name node for a function without arguments), else
        (False, (None, None))."""
        for hook in CALL_HOOKS:
            handled, result = hook(self, call)
            if handled:
                return True, result
        return False, (None, None)

    def call(self, call):
        name = call.name
        session = self.session
        counts = {"DBMS_SESSION.SET_IDENTIFIER": (1, 1), "DBMS_SESSION.CLEAR_IDENTIFIER": (0, 0),
                  "DBMS_SQL.RETURN_RESULT": (1, 2), "RAISE_APPLICATION_ERROR": (2, 3),
                  "DBMS_APPLICATION_INFO.SET_MODULE": (2, 2), "DBMS_APPLICATION_INFO.SET_ACTION": (1, 1),
                  "DBMS_APPLICATION_INFO.SET_CLIENT_INFO": (1, 1)}
        if name in counts and not counts[name][0] <= len(call.args) <= counts[name][1]:
            raise self.wrong_arguments(call)
        if name == "DBMS_SESSION.SET_IDENTIFIER":
            session.client_identifier = self.evaluate(call.args[0])[0] if call.args else None
            return
        if name == "DBMS_SESSION.CLEAR_IDENTIFIER":
            session.client_identifier = None
            return
        if name == "DBMS_SQL.RETURN_RESULT":
            cursor, _ = self.evaluate(call.args[0])
            if not isinstance(cursor, Cursor):
                raise self.wrong_arguments(call)
            self.implicit.append(cursor.result)
            return
        if name.startswith("DBMS_OUTPUT."):
            self.output(call)
            return
        if name.startswith("DBMS_APPLICATION_INFO."):
            values = [self.evaluate(arg)[0] for arg in call.args]
            what = name.split(".", 1)[1]
            if what == "SET_MODULE":
                session.module, session.action = (values + [None, None])[:2]
            elif what == "SET_ACTION":
                session.action = values[0] if values else None
            elif what == "SET_CLIENT_INFO":
                session.client_info = values[0] if values else None
            return
        if name == "RAISE_APPLICATION_ERROR":
            code, message = [self.evaluate(arg)[0] for arg in call.args[:2]]
            if not -20999 <= int(code) <= -20000:
                raise err(21000, "error number argument to raise_application_error of %s is out of range"
                          % code)
            raise err(-int(code), message or "")
        if name not in PROCEDURES and self.stored_call(call)[0]:
            return
        if name not in PROCEDURES:
            raise err(6550, "line 1, column %d:\nPLS-00201: identifier '%s' must be declared"
                      % (call.pos + 1, name), call.pos)
        modes, function = PROCEDURES[name]
        if len(call.args) != len(modes):
            raise self.wrong_arguments(call)
        values = []
        for arg, mode in zip(call.args, modes):
            values.append(self.evaluate(arg)[0] if "IN" in mode.split() else None)
        results = function(session, values)
        for arg, mode, value in zip(call.args, modes, results):
            if "OUT" in mode:
                if arg.kind == "bind":
                    self.assign(arg, value, None)
                elif arg.kind == "name" and len(arg.parts) == 1:
                    self.assign(Node("var", arg.pos, name=arg.parts[0]), value, type_of_python(value))
                else:
                    raise err(6550, "line 1, column %d:\nPLS-00363: expression cannot be used as an "
                              "assignment target" % (arg.pos + 1), arg.pos)

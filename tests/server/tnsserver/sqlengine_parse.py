"""The SQL engine's reader: tokens (with their offsets into the statement
text, which error offsets report) and a recursive-descent parser for the
Oracle SQL and PL/SQL the tests send, giving a small syntax tree that
sqlengine_compile turns into SQLite SQL."""

import re

from .sqlengine_values import (
    T_CHAR, T_LONG, T_LONG_RAW, T_RAW, T_ROWID, T_TS, T_TSLTZ, T_TSTZ, T_UROWID, T_VARCHAR,
    BDOUBLE, BFLOAT, BFILE, BLOB, CLOB, DATE, NCLOB, OraError, err, t_interval_ds, t_interval_ym, t_number, t_simple, t_text,
    t_timestamp)

LOB_TYPES = {"CLOB": CLOB, "NCLOB": NCLOB, "BLOB": BLOB, "BFILE": BFILE}

# Words that end an expression or a table reference rather than naming
# something (an alias never takes one of these).
RESERVED = {
    "SELECT", "FROM", "WHERE", "GROUP", "HAVING", "ORDER", "BY", "UNION", "INTERSECT", "MINUS",
    "AND", "OR", "NOT", "ON", "JOIN", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS", "USING",
    "INTO", "VALUES", "SET", "AS", "IS", "NULL", "LIKE", "BETWEEN", "IN", "EXISTS", "CASE", "WHEN",
    "THEN", "ELSE", "END", "RETURNING", "RETURN", "FOR", "CONNECT", "START", "WITH", "DISTINCT",
    "ALL", "FETCH", "OFFSET", "ASC", "DESC", "NULLS", "ESCAPE", "PRIOR", "UPDATE", "DELETE",
    "INSERT", "TABLE", "NATURAL", "LOG", "EXCEPTION", "BEGIN", "DECLARE",
}

# The server's SQL reserved words (README: SQL reserved words).  In a query
# or a DML statement none of them stands unquoted as a column name (ORA-01747
# in a SET list or an INSERT column list, ORA-00936 where an operand is
# expected) or as a bind name (ORA-01745); quoted, each is an ordinary name.
SQL_RESERVED = frozenset("""
    ACCESS ADD ALL ALTER AND ANY AS ASC AUDIT BETWEEN BY CHAR CHECK CLUSTER COLUMN COMMENT
    COMPRESS CONNECT CREATE CURRENT DATE DECIMAL DEFAULT DELETE DESC DISTINCT DROP ELSE
    EXCLUSIVE EXISTS FILE FLOAT FOR FROM GRANT GROUP HAVING IDENTIFIED IMMEDIATE IN INCREMENT
    INDEX INITIAL INSERT INTEGER INTERSECT INTO IS LEVEL LIKE LOCK LONG MAXEXTENTS MINUS
    MLSLABEL MODE MODIFY NOAUDIT NOCOMPRESS NOT NOWAIT NULL NUMBER OF OFFLINE ON ONLINE OPTION
    OR ORDER PCTFREE PRIOR PRIVILEGES PUBLIC RAW RENAME RESOURCE REVOKE ROW ROWID ROWNUM ROWS
    SELECT SESSION SET SHARE SIZE SMALLINT START SUCCESSFUL SYNONYM SYSDATE TABLE THEN TO
    TRIGGER UID UNION UNIQUE UPDATE USER VALIDATE VALUES VARCHAR VARCHAR2 VIEW WHENEVER WHERE
    WITH""".split())

# Reserved words that are operands of an expression on their own: the
# pseudo-columns, the functions without arguments, NULL, DEFAULT and the
# words an expression reads itself (DATE literals, PRIOR, NOT, EXISTS).
SQL_RESERVED_OPERANDS = frozenset((
    "LEVEL", "ROWID", "ROWNUM", "SYSDATE", "UID", "USER", "NULL", "DEFAULT", "DATE", "PRIOR",
    "NOT", "EXISTS"))

SQL_RULE_STATEMENTS = ("SELECT", "WITH", "INSERT", "UPDATE", "DELETE", "MERGE")


class Token:
    __slots__ = ("kind", "text", "value", "pos")

    def __init__(self, kind, text, value, pos):
        self.kind = kind      # id qid str nstr num bind op eof
        self.text = text
        self.value = value
        self.pos = pos

    def is_word(self, *words):
        return self.kind == "id" and self.value in words

    def __repr__(self):
        return "Token(%s %r @%d)" % (self.kind, self.value, self.pos)


TOKEN_RE = re.compile(r"""
    (?P<space>\s+|--[^\n]*|/\*.*?\*/)
  | (?P<nstr>[nN]'(?:[^']|'')*')
  | (?P<ustr>[uU]'(?:[^']|'')*')
  | (?P<str>'(?:[^']|'')*')
  | (?P<num>(?:\d+(?:\.(?!\.)\d*)?|\.\d+)(?:[eE][+-]?\d+)?[fFdD]?(?![A-Za-z0-9_$#]))
  | (?P<qid>"[^"]*")
  | (?P<bind>:(?:[^\W\d_][\w$#]*|\d+|"[^"]*"))
  | (?P<id>[A-Za-z][A-Za-z0-9_$#]*)
  | (?P<op>\|\||<=|>=|<>|!=|\^=|:=|=>|\.\.|[-+*/(),.;=<>@%])
""", re.S | re.X)

# A q-quoted literal, national or not: q'd...d' with a delimiter d of one
# character, whose closing one is its pair for these four.
Q_OPEN = re.compile(r"[nN]?[qQ]'")
Q_CLOSE = {"[": "]", "{": "}", "(": ")", "<": ">"}
# The characters that cannot delimit a q-quoted literal.
Q_NOT_DELIMITERS = " \t\r"
# A U'' literal's escapes: a UTF-16 unit as four hexadecimal digits, or a
# backslash doubled.
U_ESCAPE = re.compile(r"\\([0-9A-Fa-f]{4}|\\)")


def unicode_literal(body, pos):
    """The text of a U'' literal's contents (quotes already undoubled): its
    escapes read as UTF-16 units, a surrogate pair as one character."""
    units = []
    at = 0
    while at < len(body):
        slash = body.find("\\", at)
        if slash < 0:
            units.extend(ord(char) for char in body[at:])
            break
        units.extend(ord(char) for char in body[at:slash])
        m = U_ESCAPE.match(body, slash)
        if not m:
            raise err(30186, "'\\' must be followed by four hexadecimal characters or another '\\'", pos)
        units.append(ord("\\") if m.group(1) == "\\" else int(m.group(1), 16))
        at = m.end()
    data = b"".join(unit.to_bytes(2, "big") if unit <= 0xFFFF else chr(unit).encode("utf-16-be")
                    for unit in units)
    # An unpaired surrogate is no character: it reads as U+FFFD.
    return data.decode("utf-16-be", "replace")


def check_text_characters(token):
    """A NUL is no character of SQL text, inside a literal or a quoted name
    too (ORA-00911 at its place)."""
    at = token.text.find("\0")
    if at >= 0:
        raise err(911, "invalid character", token.pos + at)


def tokenize(sql):
    tokens = []
    pos = 0
    length = len(sql)
    while pos < length:
        q = Q_OPEN.match(sql, pos)
        if q and q.end() < length:
            start = q.end()
            opener = sql[start]
            if opener in Q_NOT_DELIMITERS:
                raise err(911, "invalid character", start)
            closer = Q_CLOSE.get(opener, opener)
            end = sql.find(closer + "'", start + 1)
            if end < 0:
                raise err(1756, "quoted string not properly terminated", pos)
            kind = "nstr" if sql[pos] in "nN" else "str"
            tokens.append(Token(kind, sql[pos:end + 2], sql[start + 1:end], pos))
            check_text_characters(tokens[-1])
            pos = end + 2
            continue
        m = TOKEN_RE.match(sql, pos)
        if not m:
            if sql[pos] == "'":
                raise err(1756, "quoted string not properly terminated", pos)
            if sql[pos] == '"':
                raise err(1740, "missing double quote in identifier", pos)
            raise err(911, "invalid character", pos)
        kind = m.lastgroup
        text = m.group(0)
        if kind == "space":
            if text.startswith("/*") and not text.endswith("*/"):
                break
        elif kind == "str":
            tokens.append(Token("str", text, text[1:-1].replace("''", "'"), pos))
        elif kind == "nstr":
            tokens.append(Token("nstr", text, text[2:-1].replace("''", "'"), pos))
        elif kind == "ustr":
            tokens.append(Token("nstr", text, unicode_literal(text[2:-1].replace("''", "'"), pos), pos))
        elif kind == "qid":
            if len(text) == 2:
                raise err(1741, "illegal zero-length identifier", pos)
            tokens.append(Token("id", text, text[1:-1], pos))
            tokens[-1].kind = "qid"
        elif kind == "bind":
            name = text[1:]
            name = name[1:-1] if name.startswith('"') else name.upper()
            tokens.append(Token("bind", text, name, pos))
        elif kind == "id":
            tokens.append(Token("id", text, text.upper(), pos))
        else:
            tokens.append(Token(kind, text, text, pos))
        if kind in ("str", "nstr", "ustr", "qid", "bind"):
            check_text_characters(tokens[-1])
        pos = m.end()
    tokens.append(Token("eof", "", None, length))
    return tokens


# The longest name, in bytes of the database character set.
MAX_IDENTIFIER = 128
# CREATE of a PL/SQL unit (procedure, function, package and its body,
# trigger, type): its text is PL/SQL.
PLSQL_UNIT_COMMANDS = frozenset((24, 91, 94, 97, 59, 77))


def check_lengths(tokens, kind, command, byte_length, max_string):
    """A SQL statement's literals hold at most max_string bytes (ORA-01704)
    and its names 128 (ORA-00972), counted by byte_length(text, national):
    the bytes in the database character set, or in the national one.
    PL/SQL has limits of its own."""
    if kind == "plsql" or command in PLSQL_UNIT_COMMANDS:
        return
    for tok in tokens:
        if tok.kind in ("str", "nstr") and kind in ("query", "dml") \
                and byte_length(tok.value, tok.kind == "nstr") > max_string:
            raise err(1704, "string literal too long", tok.pos)
        if tok.kind in ("id", "qid") and byte_length(tok.value, False) > MAX_IDENTIFIER:
            raise err(972, "identifier is too long", tok.pos)


def bind_names(tokens):
    return [t.value for t in tokens if t.kind == "bind"]


# ---------------------------------------------------------------- the tree

class Node:
    def __init__(self, kind, pos=0, **fields):
        self.kind = kind
        self.pos = pos
        self.__dict__.update(fields)

    def __repr__(self):
        return "Node(%s)" % ", ".join("%s=%r" % item for item in self.__dict__.items())


class Parser:
    def __init__(self, sql, tokens=None, max_string=4000):
        self.sql = sql
        self.tokens = tokens if tokens is not None else tokenize(sql)
        self.i = 0
        self.max_string = max_string
        # Whether the reserved-word rules of queries and DML apply (set by
        # statement() for those; PL/SQL has rules of its own).
        self.sql_rules = False

    # -- token helpers
    @property
    def tok(self):
        return self.tokens[self.i]

    def peek(self, ahead=1):
        return self.tokens[min(self.i + ahead, len(self.tokens) - 1)]

    def advance(self):
        tok = self.tokens[self.i]
        if tok.kind != "eof":
            self.i += 1
        return tok

    def at(self, *words):
        return self.tok.is_word(*words)

    def at_op(self, *ops):
        return self.tok.kind == "op" and self.tok.value in ops

    def accept(self, *words):
        if self.at(*words):
            return self.advance()
        return None

    def accept_op(self, op):
        if self.at_op(op):
            return self.advance()
        return None

    def expect_op(self, op, code=None, text=None):
        if not self.at_op(op):
            if op == ")":
                raise err(code or 907, text or "missing right parenthesis", self.tok.pos)
            if op == "(":
                raise err(code or 906, text or "missing left parenthesis", self.tok.pos)
            if op == ",":
                raise err(code or 917, text or "missing comma", self.tok.pos)
            raise err(code or 933, text or "SQL command not properly ended", self.tok.pos)
        return self.advance()

    def expect(self, word, code, text):
        if not self.at(word):
            raise err(code, text, self.tok.pos)
        return self.advance()

    def column_name(self):
        """A column named in a SET list or an INSERT column list."""
        tok = self.tok
        if self.sql_rules and tok.kind == "id" and tok.value in SQL_RESERVED:
            raise err(1747, "invalid user.table.column, table.column, or column name", tok.pos)
        return self.identifier()

    def check_bind_names(self):
        for tok in self.tokens:
            if tok.kind == "bind" and not tok.text.startswith(':"') and tok.value in SQL_RESERVED:
                raise err(1745, "invalid host/bind variable name", tok.pos)

    def identifier(self, code=904, text=None):
        tok = self.tok
        if tok.kind == "qid" or (tok.kind == "id" and tok.value not in RESERVED):
            self.advance()
            return tok
        raise err(code, text or "invalid identifier", tok.pos)

    def end_of_statement(self):
        if self.tok.kind != "eof":
            if self.at_op(";"):
                raise err(911, "invalid character", self.tok.pos)
            raise err(933, "SQL command not properly ended", self.tok.pos)

    # -- statements
    def statement(self):
        tok = self.tok
        if tok.kind == "eof":
            raise err(900, "invalid SQL statement")
        if tok.is_word(*SQL_RULE_STATEMENTS) or tok.kind == "op" and tok.value == "(":
            self.sql_rules = True
            self.check_bind_names()
        if tok.is_word("SELECT", "WITH") or tok.kind == "op" and tok.value == "(":
            node = self.query()
            self.end_of_statement()
            return node
        if tok.is_word("INSERT"):
            return self.finish(self.insert())
        if tok.is_word("UPDATE"):
            return self.finish(self.update())
        if tok.is_word("DELETE"):
            return self.finish(self.delete())
        if tok.is_word("MERGE"):
            return self.finish(self.merge())
        if tok.is_word("CREATE"):
            return self.create()
        if tok.is_word("DROP"):
            return self.finish(self.drop())
        if tok.is_word("TRUNCATE"):
            self.advance()
            self.expect("TABLE", 900, "invalid SQL statement")
            name = self.qualified_name()
            return self.finish(Node("truncate", tok.pos, name=name))
        if tok.is_word("ALTER"):
            return self.finish(self.alter())
        if tok.is_word("COMMIT"):
            self.advance()
            self.accept("WORK")
            return self.finish(Node("commit", tok.pos))
        if tok.is_word("ROLLBACK"):
            self.advance()
            self.accept("WORK")
            if self.accept("TO"):
                self.accept("SAVEPOINT")
                name = self.identifier()
                return self.finish(Node("rollback_to", tok.pos, name=name.value))
            return self.finish(Node("rollback", tok.pos))
        if tok.is_word("SAVEPOINT"):
            self.advance()
            name = self.identifier()
            return self.finish(Node("savepoint", tok.pos, name=name.value))
        if tok.is_word("SET") and self.peek().is_word("TRANSACTION"):
            return self.finish(self.set_transaction())
        if tok.is_word("BEGIN", "DECLARE"):
            return self.plsql_unit()
        if tok.is_word("CALL"):
            raise err(900, "invalid SQL statement")
        raise err(900, "invalid SQL statement")

    def finish(self, node):
        self.end_of_statement()
        return node

    def set_transaction(self):
        """SET TRANSACTION { READ { ONLY | WRITE } | ISOLATION LEVEL
        { SERIALIZABLE | READ COMMITTED } | USE ROLLBACK SEGMENT name }
        [ NAME 'text' ], or NAME 'text' alone.  mode: "read only", "read
        write", "serializable", "read committed" or None."""
        start = self.advance()
        self.advance()
        mode = segment = name = None
        if self.accept("READ"):
            word = self.expect_one(("ONLY", "WRITE"), 922, "missing or invalid option")
            mode = "read " + word.lower()
        elif self.accept("ISOLATION"):
            self.expect("LEVEL", 922, "missing or invalid option")
            if self.accept("SERIALIZABLE"):
                mode = "serializable"
            elif self.accept("READ") and self.accept("COMMITTED"):
                mode = "read committed"
            else:
                raise err(2179, "valid options: ISOLATION LEVEL { SERIALIZABLE | READ COMMITTED }",
                          self.tok.pos)
        elif self.accept("USE"):
            self.expect("ROLLBACK", 922, "missing or invalid option")
            self.expect("SEGMENT", 922, "missing or invalid option")
            segment = self.identifier().value
        if self.accept("NAME"):
            if self.tok.kind != "str":
                raise err(922, "missing or invalid option", self.tok.pos)
            name = self.advance().value
        elif mode is None and segment is None:
            raise err(922, "missing or invalid option", self.tok.pos)
        return Node("set_transaction", start.pos, mode=mode, segment=segment, name=name)

    def expect_one(self, words, code, text):
        if not self.at(*words):
            raise err(code, text, self.tok.pos)
        return self.advance().value

    def qualified_name(self):
        first = self.identifier(903, "invalid table name")
        parts = [first]
        while self.at_op(".") and self.peek().kind in ("id", "qid"):
            self.advance()
            parts.append(self.advance())
        if self.at_op("@"):
            raise err(942, "table or view does not exist", first.pos)
        return Node("name", first.pos, parts=[p.value for p in parts])

    # -- queries
    def query(self):
        """A query with set operators; ORDER BY and FETCH FIRST at the end."""
        pos = self.tok.pos
        ctes = []
        if self.accept("WITH"):
            while True:
                name = self.identifier()
                columns = None
                if self.accept_op("("):
                    columns = [self.identifier().value]
                    while self.accept_op(","):
                        columns.append(self.identifier().value)
                    self.expect_op(")")
                self.expect("AS", 905, "missing keyword")
                self.expect_op("(")
                ctes.append((name.value, columns, self.query()))
                self.expect_op(")")
                if not self.accept_op(","):
                    break
            if not self.at("SELECT") and not self.at_op("("):
                raise err(928, "missing SELECT keyword", self.tok.pos)
        node = self.query_term()
        branches = []
        while self.at("UNION", "INTERSECT", "MINUS"):
            op = self.advance().value
            if op == "UNION" and self.accept("ALL"):
                op = "UNION ALL"
            branches.append((op, self.query_term()))
        if branches:
            node = Node("compound", pos, first=node, branches=branches, order=[], fetch=None,
                        offset=None)
            target = node
        else:
            target = node
        if self.at("ORDER"):
            self.advance()
            self.expect("BY", 924, "missing BY keyword")
            target.order = self.order_items()
        if self.at("OFFSET"):
            self.advance()
            target.offset = self.expr()
            self.accept("ROW", "ROWS")
        if self.at("FETCH"):
            self.advance()
            self.accept("FIRST", "NEXT")
            target.fetch = self.expr()
            self.accept("ROW", "ROWS")
            self.expect("ONLY", 933, "SQL command not properly ended")
        if self.at("FOR"):
            self.advance()
            self.expect("UPDATE", 933, "SQL command not properly ended")
            if self.accept("OF"):
                self.expr_list()
            if self.accept("NOWAIT") is None and self.accept("WAIT"):
                self.advance()
            target.for_update = True
        node.ctes = ctes
        return node

    def query_term(self):
        if self.at_op("("):
            self.advance()
            node = self.query()
            self.expect_op(")")
            return node
        return self.select()

    def select(self):
        start = self.expect("SELECT", 928, "missing SELECT keyword")
        distinct = bool(self.accept("DISTINCT", "UNIQUE"))
        if not distinct:
            self.accept("ALL")
        items = []
        while True:
            items.append(self.select_item())
            if not self.accept_op(","):
                break
        into = None
        if self.at("INTO"):
            self.advance()
            into = [self.into_target()]
            while self.accept_op(","):
                into.append(self.into_target())
        if not self.at("FROM"):
            raise err(923, "FROM keyword not found where expected", self.tok.pos)
        self.advance()
        sources = self.from_list()
        node = Node("select", start.pos, distinct=distinct, items=items, into=into, sources=sources,
                    where=None, group=[], having=None, order=[], fetch=None, offset=None,
                    for_update=False)
        if self.accept("WHERE"):
            node.where = self.expr()
        node.connect_by = None
        if self.at("CONNECT"):
            self.advance()
            self.expect("BY", 924, "missing BY keyword")
            self.accept("NOCYCLE")
            node.connect_by = self.expr()
        if self.at("GROUP"):
            self.advance()
            self.expect("BY", 924, "missing BY keyword")
            node.group = self.expr_list()
        if self.accept("HAVING"):
            node.having = self.expr()
        return node

    def into_target(self):
        tok = self.tok
        if tok.kind == "bind":
            self.advance()
            return Node("bind", tok.pos, name=tok.value)
        name = self.identifier()
        return Node("var", name.pos, name=name.value)

    def select_item(self):
        tok = self.tok
        if self.at_op("*"):
            self.advance()
            return Node("star", tok.pos, qualifier=None)
        if tok.kind in ("id", "qid") and self.peek().kind == "op" and self.peek().value == "." \
                and self.peek(2).kind == "op" and self.peek(2).value == "*":
            self.i += 3
            return Node("star", tok.pos, qualifier=tok.value)
        start = self.i
        expr = self.expr()
        text = self.column_text(start, self.i)
        alias = None
        if self.accept("AS"):
            alias = self.identifier(923, "FROM keyword not found where expected").value
        elif self.tok.kind == "qid" or (self.tok.kind == "id" and self.tok.value not in RESERVED):
            alias = self.advance().value
        return Node("item", tok.pos, expr=expr, alias=alias, text=text)

    def column_text(self, start, end):
        if end - start == 1 and self.tokens[start].kind in ("id", "qid"):
            return self.tokens[start].value
        if end - start == 3 and self.tokens[start + 1].value == "." and \
                self.tokens[end - 1].kind in ("id", "qid"):
            return self.tokens[end - 1].value
        out = []
        for tok in self.tokens[start:end]:
            out.append(tok.text if tok.kind == "qid" else tok.text.upper())
        return "".join(out)[:128]

    def from_list(self):
        sources = [self.table_ref(None)]
        while True:
            if self.accept_op(","):
                sources.append(self.table_ref(","))
                continue
            kind = None
            if self.at("JOIN"):
                kind = "INNER"
            elif self.at("INNER"):
                self.advance()
                kind = "INNER"
            elif self.at("LEFT", "RIGHT", "FULL"):
                kind = self.advance().value
                self.accept("OUTER")
            elif self.at("CROSS"):
                self.advance()
                kind = "CROSS"
            if kind is None:
                return sources
            if not self.at("JOIN"):
                raise err(905, "missing keyword", self.tok.pos)
            self.advance()
            ref = self.table_ref(kind)
            if kind != "CROSS":
                if self.accept("ON"):
                    ref.on = self.expr()
                elif self.accept("USING"):
                    self.expect_op("(")
                    ref.using = [self.identifier()]
                    while self.accept_op(","):
                        ref.using.append(self.identifier())
                    self.expect_op(")")
                else:
                    raise err(905, "missing keyword", self.tok.pos)
            sources.append(ref)

    def table_ref(self, join):
        pos = self.tok.pos
        if self.at_op("("):
            self.advance()
            sub = self.query()
            self.expect_op(")")
            node = Node("derived", pos, query=sub, alias=None, join=join, on=None, using=None)
        else:
            node = Node("table", pos, name=self.qualified_name(), alias=None, join=join, on=None,
                        using=None)
        if self.tok.kind == "qid" or (self.tok.kind == "id" and self.tok.value not in RESERVED):
            node.alias = self.advance().value
        return node

    def order_items(self):
        items = []
        while True:
            expr = self.expr()
            desc = False
            if self.accept("DESC"):
                desc = True
            else:
                self.accept("ASC")
            nulls = None
            if self.accept("NULLS"):
                nulls = self.advance().value
            items.append((expr, desc, nulls))
            if not self.accept_op(","):
                return items

    def expr_list(self):
        items = [self.expr()]
        while self.accept_op(","):
            items.append(self.expr())
        return items

    # -- DML
    def insert(self):
        start = self.advance()
        self.expect("INTO", 925, "missing INTO keyword")
        table = self.qualified_name()
        alias = None
        if self.tok.kind == "id" and self.tok.value not in RESERVED:
            alias = self.advance().value
        columns = None
        if self.at_op("(") and not self.peek().is_word("SELECT", "WITH"):
            self.advance()
            columns = [self.column_name()]
            while self.accept_op(","):
                columns.append(self.column_name())
            self.expect_op(")")
        node = Node("insert", start.pos, table=table, alias=alias, columns=columns, values=None,
                    query=None, returning=None)
        if self.accept("VALUES"):
            self.expect_op("(")
            node.values = self.expr_list()
            node.values_pos = self.tok.pos
            self.expect_op(")")
        elif self.at("SELECT", "WITH") or self.at_op("("):
            node.query = self.query()
        else:
            raise err(926, "missing VALUES keyword", self.tok.pos)
        node.returning = self.returning()
        return node

    def returning(self):
        if not self.at("RETURNING", "RETURN"):
            return None
        self.advance()
        exprs = self.expr_list()
        self.expect("INTO", 925, "missing INTO keyword")
        targets = [self.into_target()]
        while self.accept_op(","):
            targets.append(self.into_target())
        if len(targets) != len(exprs):
            raise err(913 if len(exprs) > len(targets) else 947,
                      "too many values" if len(exprs) > len(targets) else "not enough values",
                      self.tok.pos)
        return (exprs, targets)

    def update(self):
        start = self.advance()
        table = self.qualified_name()
        alias = None
        if self.tok.kind == "id" and self.tok.value not in RESERVED:
            alias = self.advance().value
        self.expect("SET", 971, "missing SET keyword")
        sets = []
        while True:
            column = self.column_name()
            self.expect_op("=", 927, "missing equal sign")
            sets.append((column, self.expr()))
            if not self.accept_op(","):
                break
        where = self.expr() if self.accept("WHERE") else None
        return Node("update", start.pos, table=table, alias=alias, sets=sets, where=where,
                    returning=self.returning())

    def delete(self):
        start = self.advance()
        self.accept("FROM")
        table = self.qualified_name()
        alias = None
        if self.tok.kind == "id" and self.tok.value not in RESERVED:
            alias = self.advance().value
        where = self.expr() if self.accept("WHERE") else None
        return Node("delete", start.pos, table=table, alias=alias, where=where,
                    returning=self.returning())

    def merge(self):
        start = self.advance()
        self.expect("INTO", 925, "missing INTO keyword")
        table = self.qualified_name()
        alias = None
        if self.tok.kind == "id" and self.tok.value not in RESERVED:
            alias = self.advance().value
        self.expect("USING", 969, "missing USING keyword")
        source = self.table_ref(None)
        self.expect("ON", 969, "missing ON keyword")
        self.expect_op("(", 969, "missing ON keyword")
        on = self.expr()
        self.expect_op(")")
        node = Node("merge", start.pos, table=table, alias=alias, source=source, on=on, sets=None,
                    update_where=None, delete_where=None, columns=None, values=None,
                    insert_where=None)
        while self.accept("WHEN"):
            matched = not self.accept("NOT")
            self.expect("MATCHED", 905, "missing keyword")
            self.expect("THEN", 905, "missing keyword")
            if matched:
                self.expect("UPDATE", 905, "missing keyword")
                self.expect("SET", 971, "missing SET keyword")
                node.sets = []
                while True:
                    column = self.column_name()
                    if self.accept_op("."):
                        column = self.column_name()
                    self.expect_op("=", 927, "missing equal sign")
                    node.sets.append((column, self.expr()))
                    if not self.accept_op(","):
                        break
                if self.accept("WHERE"):
                    node.update_where = self.expr()
                if self.accept("DELETE"):
                    self.expect("WHERE", 905, "missing keyword")
                    node.delete_where = self.expr()
            else:
                self.expect("INSERT", 905, "missing keyword")
                if self.accept_op("("):
                    node.columns = [self.column_name()]
                    if self.accept_op("."):
                        node.columns[-1] = self.identifier()
                    while self.accept_op(","):
                        node.columns.append(self.column_name())
                        if self.accept_op("."):
                            node.columns[-1] = self.identifier()
                    self.expect_op(")")
                self.expect("VALUES", 926, "missing VALUES keyword")
                self.expect_op("(")
                node.values = self.expr_list()
                node.values_pos = self.tok.pos
                self.expect_op(")")
                if self.accept("WHERE"):
                    node.insert_where = self.expr()
        if node.sets is None and node.values is None:
            raise err(905, "missing keyword", self.tok.pos)
        return node

    # -- DDL
    def create(self):
        start = self.advance()
        replace = False
        if self.accept("OR"):
            self.expect("REPLACE", 922, "missing or invalid option")
            replace = True
        if self.at("PROCEDURE", "FUNCTION", "PACKAGE", "TRIGGER", "TYPE"):
            kind = self.advance().value
            if kind == "PACKAGE":
                self.accept("BODY")
            name = self.qualified_name()
            return Node("create_code", start.pos, what=kind, name=name, replace=replace)
        if self.at("PUBLIC", "SYNONYM"):
            public = bool(self.accept("PUBLIC"))
            self.expect("SYNONYM", 901, "invalid CREATE command")
            name = self.qualified_name()
            return Node("create_code", start.pos, what="SYNONYM", name=name, replace=replace, public=public)
        if replace:
            raise err(922, "missing or invalid option", self.tok.pos)
        self.accept("GLOBAL")
        self.accept("TEMPORARY")
        if self.accept("SEQUENCE"):
            name = self.qualified_name()
            options = {"START": 1, "INCREMENT": 1}
            while self.tok.kind == "id":
                word = self.advance().value
                if word in ("START", "INCREMENT"):
                    self.accept("WITH")
                    self.accept("BY")
                    sign = -1 if self.accept_op("-") else 1
                    options[word] = sign * self.number_arg()
                elif word in ("MINVALUE", "MAXVALUE", "CACHE"):
                    self.accept_op("-")
                    self.number_arg()
                elif word not in ("NOCACHE", "NOCYCLE", "ORDER", "NOORDER", "NOMINVALUE",
                                  "NOMAXVALUE", "CYCLE"):
                    raise err(933, "SQL command not properly ended", self.tok.pos)
            if options["INCREMENT"] == 0:
                raise err(4002, "INCREMENT must be a non-zero integer", start.pos)
            return self.finish(Node("create_sequence", start.pos, name=name, start=options["START"],
                                    increment=options["INCREMENT"]))
        unique = bool(self.accept("UNIQUE"))
        if self.accept("INDEX"):
            name = self.qualified_name()
            self.expect("ON", 969, "missing ON keyword")
            table = self.qualified_name()
            self.expect_op("(")
            columns = [self.identifier()]
            while self.accept_op(","):
                columns.append(self.identifier())
            self.expect_op(")")
            return self.finish(Node("create_index", start.pos, name=name, table=table,
                                    columns=columns, unique=unique))
        if not self.accept("TABLE"):
            raise err(901, "invalid CREATE command", self.tok.pos)
        name = self.qualified_name()
        if self.accept("AS"):
            query = self.query()
            return self.finish(Node("create_table", start.pos, name=name, columns=[],
                                    constraints=[], query=query))
        self.expect_op("(")
        columns = []
        constraints = []
        while True:
            if self.at("CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"):
                constraints.append(self.table_constraint())
            else:
                columns.append(self.column_def())
            if not self.accept_op(","):
                break
        self.expect_op(")")
        while self.at("ON", "TABLESPACE", "PCTFREE", "LOGGING", "NOLOGGING", "COMPRESS"):
            if self.accept("ON"):
                self.expect("COMMIT", 922, "missing or invalid option")
                self.advance()
                self.accept("ROWS")
            else:
                self.advance()
                if self.tok.kind in ("id", "num"):
                    self.advance()
        return self.finish(Node("create_table", start.pos, name=name, columns=columns,
                                constraints=constraints, query=None))

    def table_constraint(self):
        name = None
        if self.accept("CONSTRAINT"):
            name = self.identifier().value
        pos = self.tok.pos
        if self.accept("PRIMARY"):
            self.expect("KEY", 905, "missing keyword")
            kind = "PRIMARY KEY"
        elif self.accept("UNIQUE"):
            kind = "UNIQUE"
        elif self.accept("CHECK"):
            self.expect_op("(")
            expr = self.expr()
            self.expect_op(")")
            return Node("check", pos, expr=expr)
        else:
            raise err(902, "invalid datatype", pos)
        self.expect_op("(")
        names = [self.identifier()]
        while self.accept_op(","):
            names.append(self.identifier())
        self.expect_op(")")
        return Node("key", pos, what=kind, columns=[n.value for n in names], name=name)

    def column_def(self):
        name = self.identifier()
        typ = self.datatype()
        node = Node("coldef", name.pos, name=name.value, type=typ, nullable=True, primary=False,
                    unique=False, default=None, default_text=None, names={})
        # The name a CONSTRAINT clause gives to the constraint after it.
        pending = None
        while True:
            if self.accept("DEFAULT"):
                start = self.tok.pos
                node.default = self.expr()
                node.default_text = self.sql[start:self.tok.pos].strip()
            elif self.accept("NOT"):
                self.expect("NULL", 905, "missing keyword")
                node.nullable = False
                node.names["C"], pending = pending, None
            elif self.accept("NULL"):
                pass
            elif self.accept("PRIMARY"):
                self.expect("KEY", 905, "missing keyword")
                node.primary = True
                node.nullable = False
                node.names["P"], pending = pending, None
            elif self.accept("UNIQUE"):
                node.unique = True
                node.names["U"], pending = pending, None
            elif self.accept("CONSTRAINT"):
                pending = self.identifier().value
            elif self.accept("CHECK"):
                self.expect_op("(")
                self.expr()
                self.expect_op(")")
            else:
                return node

    def number_arg(self):
        tok = self.tok
        if tok.kind != "num" or not tok.text.isdigit():
            raise err(910 if tok.kind == "num" else 1727 if tok.kind == "op" else 902,
                      "invalid datatype", tok.pos)
        self.advance()
        return int(tok.text)

    def datatype(self):
        tok = self.tok
        if tok.kind != "id":
            raise err(902, "invalid datatype", tok.pos)
        word = self.advance().value
        if word == "DOUBLE" and self.accept("PRECISION"):
            return t_number(126)
        if word == "LONG":
            if self.accept("RAW"):
                return t_simple(T_LONG_RAW, 0)
            return t_text(T_LONG, 0)
        if word in ("VARCHAR2", "VARCHAR", "NVARCHAR2", "CHAR", "NCHAR", "CHARACTER"):
            national = word.startswith("N")
            code = T_CHAR if word in ("CHAR", "NCHAR", "CHARACTER") else T_VARCHAR
            if self.at("VARYING"):
                self.advance()
                code = T_VARCHAR
            length, semantics = 1, "B"
            if self.accept_op("("):
                length = self.number_arg()
                if self.accept("CHAR"):
                    semantics = "C"
                else:
                    self.accept("BYTE")
                self.expect_op(")")
            elif code == T_VARCHAR:
                raise err(906, "missing left parenthesis", self.tok.pos)
            limit = 2000 if code == T_CHAR else self.max_string
            if national:
                limit //= 2
            if length == 0 or length > limit:
                raise err(910, "specified length too long for its datatype", tok.pos)
            return t_text(code, length, semantics, 2 if national else 1)
        if word in ("NUMBER", "NUMERIC", "DECIMAL", "DEC"):
            # NUMERIC, DECIMAL and DEC without arguments, NUMBER(*, s) and
            # INTEGER leave the precision to the database, which describes
            # them with its largest, 38 (INTEGER as NUMBER(38)); NUMBER(*)
            # is NUMBER.
            if not self.accept_op("("):
                return t_number() if word == "NUMBER" else t_number(38, 0)
            if self.accept_op("*"):
                precision = 38
                if word == "NUMBER" and self.accept_op(")"):
                    return t_number()
            else:
                precision = self.number_arg()
                if not 1 <= precision <= 38:
                    raise err(1727, "numeric precision specifier is out of range (1 to 38)", tok.pos)
            scale = 0
            if self.accept_op(","):
                sign = -1 if self.accept_op("-") else 1
                scale = sign * self.number_arg()
                if not -84 <= scale <= 127:
                    raise err(1728, "numeric scale specifier is out of range (-84 to 127)", tok.pos)
            self.expect_op(")")
            return t_number(precision, scale)
        if word in ("INTEGER", "INT", "SMALLINT"):
            return t_number(38, 0)
        if word == "FLOAT":
            bits = 126
            if self.accept_op("("):
                bits = self.number_arg()
                self.expect_op(")")
            return t_number(bits)
        if word == "REAL":
            return t_number(63)
        if word in LOB_TYPES:
            return LOB_TYPES[word]
        if word == "BINARY_FLOAT":
            return BFLOAT
        if word == "BINARY_DOUBLE":
            return BDOUBLE
        if word == "RAW":
            self.expect_op("(")
            length = self.number_arg()
            self.expect_op(")")
            if not 1 <= length <= 2000:
                raise err(910, "specified length too long for its datatype", tok.pos)
            return t_simple(T_RAW, length)
        if word == "DATE":
            return DATE
        if word == "TIMESTAMP":
            fs = 6
            if self.accept_op("("):
                fs = self.number_arg()
                self.expect_op(")")
                if fs > 9:
                    raise err(30088, "datetime/interval precision is out of range", tok.pos)
            code = T_TS
            if self.accept("WITH"):
                code = T_TSLTZ if self.accept("LOCAL") else T_TSTZ
                self.expect("TIME", 905, "missing keyword")
                self.expect("ZONE", 905, "missing keyword")
            return t_timestamp(code, fs)
        if word == "INTERVAL":
            if self.accept("YEAR"):
                lead = self.optional_precision(2)
                self.expect("TO", 905, "missing keyword")
                self.expect("MONTH", 905, "missing keyword")
                return t_interval_ym(lead)
            self.expect("DAY", 905, "missing keyword")
            lead = self.optional_precision(2)
            self.expect("TO", 905, "missing keyword")
            self.expect("SECOND", 905, "missing keyword")
            return t_interval_ds(lead, self.optional_precision(6))
        if word == "ROWID":
            return t_simple(T_ROWID, 10)
        if word == "UROWID":
            size = 4000
            if self.accept_op("("):
                size = self.number_arg()
                self.expect_op(")")
            return t_simple(T_UROWID, size)
        raise err(902, "invalid datatype", tok.pos)

    def optional_precision(self, default):
        if self.accept_op("("):
            value = self.number_arg()
            self.expect_op(")")
            if value > 9:
                raise err(30088, "datetime/interval precision is out of range", self.tok.pos)
            return value
        return default

    def drop(self):
        start = self.advance()
        if self.accept("INDEX"):
            return Node("drop_index", start.pos, name=self.qualified_name())
        if self.accept("SEQUENCE"):
            return Node("drop_sequence", start.pos, name=self.qualified_name())
        if self.at("PROCEDURE", "FUNCTION", "PACKAGE", "TYPE", "TRIGGER"):
            self.advance()
            return Node("drop_code", start.pos, name=self.qualified_name())
        if self.at("PUBLIC", "SYNONYM"):
            public = bool(self.accept("PUBLIC"))
            self.expect("SYNONYM", 950, "invalid DROP option")
            return Node("drop_code", start.pos, name=self.qualified_name(), public=public)
        self.expect("TABLE", 950, "invalid DROP option")
        name = self.qualified_name()
        if self.accept("CASCADE"):
            self.expect("CONSTRAINTS", 905, "missing keyword")
        self.accept("PURGE")
        return Node("drop_table", start.pos, name=name)

    def alter(self):
        start = self.advance()
        if self.accept("SESSION"):
            self.expect("SET", 922, "missing or invalid option")
            settings = []
            while self.tok.kind == "id":
                name = self.advance().value
                self.expect_op("=", 922, "missing or invalid option")
                value = self.advance()
                if value.kind == "eof":
                    raise err(922, "missing or invalid option", value.pos)
                settings.append((name, value))
            if not settings:
                raise err(922, "missing or invalid option", self.tok.pos)
            return Node("alter_session", start.pos, settings=settings)
        raise err(940, "invalid ALTER command", self.tok.pos)

    # -- expressions
    def expr(self):
        left = self.and_expr()
        while self.at("OR"):
            pos = self.advance().pos
            left = Node("logic", pos, op="OR", left=left, right=self.and_expr())
        return left

    def and_expr(self):
        left = self.not_expr()
        while self.at("AND"):
            pos = self.advance().pos
            left = Node("logic", pos, op="AND", left=left, right=self.not_expr())
        return left

    def not_expr(self):
        if self.at("NOT"):
            pos = self.advance().pos
            return Node("not", pos, expr=self.not_expr())
        return self.predicate()

    def predicate(self):
        if self.at("EXISTS"):
            pos = self.advance().pos
            self.expect_op("(")
            sub = self.query()
            self.expect_op(")")
            return Node("exists", pos, query=sub)
        left = self.additive()
        tok = self.tok
        if tok.kind == "op" and tok.value in ("=", "<>", "!=", "^=", "<", ">", "<=", ">="):
            self.advance()
            op = "<>" if tok.value in ("!=", "^=") else tok.value
            if self.at("ANY", "SOME", "ALL"):
                raise err(936, "missing expression", self.tok.pos)
            return Node("compare", tok.pos, op=op, left=left, right=self.additive())
        if tok.is_word("IS"):
            self.advance()
            negate = bool(self.accept("NOT"))
            self.expect("NULL", 908, "missing NULL keyword")
            return Node("isnull", tok.pos, expr=left, negate=negate)
        negate = False
        if tok.is_word("NOT") and self.peek().is_word("LIKE", "BETWEEN", "IN"):
            self.advance()
            negate = True
            tok = self.tok
        if tok.is_word("LIKE"):
            self.advance()
            pattern = self.additive()
            escape = self.additive() if self.accept("ESCAPE") else None
            return Node("like", tok.pos, expr=left, pattern=pattern, escape=escape, negate=negate)
        if tok.is_word("BETWEEN"):
            self.advance()
            low = self.additive()
            self.expect("AND", 905, "missing keyword")
            return Node("between", tok.pos, expr=left, low=low, high=self.additive(), negate=negate)
        if tok.is_word("IN"):
            self.advance()
            self.expect_op("(")
            if self.at("SELECT", "WITH"):
                values = self.query()
            else:
                values = self.expr_list()
            self.expect_op(")")
            return Node("in", tok.pos, expr=left, values=values, negate=negate)
        return left

    def additive(self):
        left = self.multiplicative()
        while self.tok.kind == "op" and self.tok.value in ("+", "-", "||"):
            tok = self.advance()
            left = Node("binary", tok.pos, op=tok.value, left=left, right=self.multiplicative())
        return left

    def multiplicative(self):
        left = self.unary()
        while self.tok.kind == "op" and self.tok.value in ("*", "/"):
            tok = self.advance()
            left = Node("binary", tok.pos, op=tok.value, left=left, right=self.unary())
        return left

    def unary(self):
        if self.at_op("-") or self.at_op("+"):
            tok = self.advance()
            operand = self.unary()
            if tok.value == "+":
                return operand
            return Node("negate", tok.pos, expr=operand)
        if self.at("PRIOR"):
            raise err(936, "missing expression", self.tok.pos)
        return self.primary()

    def primary(self):
        tok = self.tok
        if tok.kind == "num":
            self.advance()
            return Node("number", tok.pos, text=tok.text)
        if tok.kind == "str":
            self.advance()
            return Node("string", tok.pos, value=tok.value, national=False)
        if tok.kind == "nstr":
            self.advance()
            return Node("string", tok.pos, value=tok.value, national=True)
        if tok.kind == "bind":
            self.advance()
            return Node("bind", tok.pos, name=tok.value)
        if tok.kind == "op" and tok.value == "(":
            self.advance()
            if self.at("SELECT", "WITH"):
                sub = self.query()
                self.expect_op(")")
                return Node("subquery", tok.pos, query=sub)
            inner = self.expr()
            if self.at_op(","):
                items = [inner]
                while self.accept_op(","):
                    items.append(self.expr())
                self.expect_op(")")
                return Node("list", tok.pos, items=items)
            self.expect_op(")")
            return inner
        if tok.kind == "qid":
            return self.name_or_call()
        if tok.kind != "id":
            raise err(936, "missing expression", tok.pos)
        word = tok.value
        nxt = self.peek()
        if word in ("DATE", "TIMESTAMP") and nxt.kind == "str":
            self.i += 2
            return Node("typed_literal", tok.pos, what=word, value=nxt.value, value_pos=nxt.pos)
        if word == "INTERVAL" and nxt.kind == "str":
            self.i += 2
            return self.interval_literal(tok, nxt)
        if word == "NULL":
            self.advance()
            return Node("null", tok.pos)
        if word == "CASE":
            return self.case()
        if word == "CAST" and nxt.kind == "op" and nxt.value == "(":
            self.i += 2
            operand = self.expr()
            self.expect("AS", 905, "missing keyword")
            typ = self.datatype()
            self.expect_op(")")
            return Node("cast", tok.pos, expr=operand, type=typ)
        if word == "EXTRACT" and nxt.kind == "op" and nxt.value == "(":
            self.i += 2
            field = self.advance().value
            self.expect("FROM", 905, "missing keyword")
            operand = self.expr()
            self.expect_op(")")
            return Node("call", tok.pos, name="EXTRACT", args=[Node("string", tok.pos, value=field,
                                                                     national=False), operand],
                        star=False, distinct=False)
        if word in RESERVED and word not in ("LOG",):
            raise err(936, "missing expression", tok.pos)
        if self.sql_rules and word in SQL_RESERVED and word not in SQL_RESERVED_OPERANDS:
            raise err(936, "missing expression", tok.pos)
        return self.name_or_call()

    def name_or_call(self):
        first = self.advance()
        parts = [first]
        while self.at_op(".") and self.peek().kind in ("id", "qid"):
            self.advance()
            parts.append(self.advance())
        names = [p.value for p in parts]
        if self.at_op("(") and all(p.kind in ("id", "qid") for p in parts):
            self.advance()
            node = Node("call", first.pos, name=".".join(names), args=[], star=False,
                        distinct=False)
            if self.accept_op("*"):
                node.star = True
            elif not self.at_op(")"):
                if self.accept("DISTINCT"):
                    node.distinct = True
                else:
                    self.accept("ALL")
                node.args = self.call_args()
            self.expect_op(")")
            return node
        return Node("name", first.pos, parts=names, positions=[p.pos for p in parts])

    def call_args(self):
        args = []
        while True:
            named = None
            if self.tok.kind == "id" and self.peek().kind == "op" and self.peek().value == "=>":
                named = self.tok.value
                self.i += 2
            args.append(self.expr())
            # Named notation: stored code of the tests maps it to its
            # parameters; built-in functions ignore it.
            args[-1].arg_name = named
            if not self.accept_op(","):
                return args

    def case(self):
        start = self.advance()
        operand = None
        if not self.at("WHEN"):
            operand = self.expr()
        whens = []
        while self.accept("WHEN"):
            cond = self.expr()
            self.expect("THEN", 905, "missing keyword")
            whens.append((cond, self.expr()))
        if not whens:
            raise err(905, "missing keyword", self.tok.pos)
        default = self.expr() if self.accept("ELSE") else None
        self.expect("END", 905, "missing keyword")
        return Node("case", start.pos, operand=operand, whens=whens, default=default)

    def interval_literal(self, tok, text):
        units = ("YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND")
        if not self.at(*units):
            raise err(905, "missing keyword", self.tok.pos)
        lead = self.advance().value
        lead_precision = self.optional_precision(None) if self.at_op("(") else None
        frac = None
        trail = None
        if self.accept("TO"):
            if not self.at(*units):
                raise err(905, "missing keyword", self.tok.pos)
            trail = self.advance().value
            if trail == "SECOND" and self.at_op("("):
                frac = self.optional_precision(6)
        elif lead == "SECOND" and self.accept_op(","):
            frac = self.number_arg()
            self.expect_op(")")
        return Node("interval", tok.pos, value=text.value, lead=lead, trail=trail,
                    lead_precision=lead_precision, frac=frac, value_pos=text.pos)

    # -- PL/SQL
    def plsql_unit(self):
        try:
            block = self.plsql_block()
        except OraError as failure:
            if failure.code == 6550:
                raise
            # The SQL parser's complaint inside a block is the PL/SQL
            # parser's "encountered the symbol".
            tok = next((t for t in self.tokens if t.pos >= failure.offset), self.tokens[-1])
            raise plsql_error(self.sql, tok, "PLS-00103: Encountered the symbol \"%s\""
                              % (tok.text or "end-of-file")) from None
        self.accept_op(";")
        while self.accept_op("/"):
            pass
        if self.tok.kind != "eof":
            raise plsql_error(self.sql, self.tok, "PLS-00103: Encountered the symbol \"%s\""
                              % (self.tok.text or "end-of-file"))
        return block

    def plsql_block(self):
        start = self.tok
        declarations = []
        if self.accept("DECLARE"):
            while not self.at("BEGIN"):
                if self.tok.kind == "eof":
                    raise plsql_error(self.sql, self.tok, "PLS-00103: Encountered the symbol \"end-of-file\"")
                if self.at("CURSOR"):
                    self.advance()
                    name = self.identifier()
                    self.expect("IS", 6550, "PLS-00103: Encountered the symbol")
                    query = self.query()
                    self.expect_op(";")
                    declarations.append(Node("cursor_decl", name.pos, name=name.value, query=query))
                    continue
                name = self.identifier()
                self.accept("CONSTANT")
                type_start = self.i
                while not self.at_op(";") and not self.at_op(":=") and not self.at("DEFAULT") \
                        and self.tok.kind != "eof":
                    self.advance()
                type_words = [t.value for t in self.tokens[type_start:self.i]]
                init = None
                if self.accept_op(":=") or self.accept("DEFAULT"):
                    init = self.expr()
                self.expect_op(";")
                declarations.append(Node("declare", name.pos, name=name.value, type_words=type_words,
                                         init=init))
        if not self.at("BEGIN"):
            raise plsql_error(self.sql, self.tok, "PLS-00103: Encountered the symbol \"%s\""
                              % (self.tok.text or "end-of-file"))
        self.advance()
        body = self.plsql_statements(("EXCEPTION", "END"))
        handlers = []
        if self.accept("EXCEPTION"):
            while self.accept("WHEN"):
                names = [self.advance().value]
                while self.accept("OR"):
                    names.append(self.advance().value)
                self.expect("THEN", 6550, "PLS-00103")
                handlers.append((names, self.plsql_statements(("WHEN", "END"))))
        if not self.at("END"):
            raise plsql_error(self.sql, self.tok, "PLS-00103: Encountered the symbol \"%s\""
                              % (self.tok.text or "end-of-file"))
        self.advance()
        if self.tok.kind == "id" and not self.at_op(";"):
            self.advance()
        return Node("block", start.pos, declarations=declarations, body=body, handlers=handlers)

    def plsql_statements(self, enders):
        out = []
        while not self.at(*enders):
            if self.tok.kind == "eof":
                raise plsql_error(self.sql, self.tok, "PLS-00103: Encountered the symbol \"end-of-file\"")
            out.append(self.plsql_statement())
        return out

    def plsql_loop_body(self):
        self.expect("LOOP", 6550, "PLS-00103: Encountered the symbol")
        body = self.plsql_statements(("END",))
        self.advance()
        self.expect("LOOP", 6550, "PLS-00103: Encountered the symbol")
        if self.tok.kind == "id":
            self.advance()
        self.expect_op(";")
        return body

    def plsql_statement(self):
        tok = self.tok
        if tok.is_word("BEGIN", "DECLARE"):
            block = self.plsql_block()
            self.expect_op(";")
            return block
        if tok.is_word("FOR"):
            self.advance()
            record = self.identifier()
            self.expect("IN", 6550, "PLS-00103: Encountered the symbol")
            reverse = bool(self.accept("REVERSE"))
            if self.at_op("(") and self.peek().is_word("SELECT", "WITH"):
                self.advance()
                query = self.query()
                self.expect_op(")")
                return Node("for_query", tok.pos, record=record.value, query=query, cursor=None,
                            body=self.plsql_loop_body())
            low = self.additive()
            if self.accept_op(".."):
                high = self.additive()
                return Node("for_range", tok.pos, record=record.value, low=low, high=high,
                            reverse=reverse, body=self.plsql_loop_body())
            if low.kind != "name" or len(low.parts) != 1:
                raise plsql_error(self.sql, self.tok, "PLS-00103: Encountered the symbol \"%s\""
                                  % (self.tok.text or "end-of-file"))
            return Node("for_query", tok.pos, record=record.value, query=None, cursor=low.parts[0],
                        body=self.plsql_loop_body())
        if tok.is_word("LOOP"):
            return Node("loop", tok.pos, condition=None, body=self.plsql_loop_body())
        if tok.is_word("WHILE"):
            self.advance()
            condition = self.expr()
            return Node("loop", tok.pos, condition=condition, body=self.plsql_loop_body())
        if tok.is_word("EXIT"):
            self.advance()
            condition = self.expr() if self.accept("WHEN") else None
            self.expect_op(";")
            return Node("exit", tok.pos, condition=condition)
        if tok.is_word("RETURN"):
            self.advance()
            value = None if self.at_op(";") else self.expr()
            self.expect_op(";")
            return Node("return", tok.pos, expr=value)
        if tok.is_word("NULL") and self.peek().value == ";":
            self.i += 2
            return Node("pnull", tok.pos)
        if tok.is_word("COMMIT", "ROLLBACK"):
            self.advance()
            self.accept("WORK")
            self.expect_op(";")
            return Node(tok.value.lower(), tok.pos)
        if tok.is_word("SET") and self.peek().is_word("TRANSACTION"):
            node = self.set_transaction()
            self.expect_op(";")
            return node
        if tok.is_word("RAISE"):
            self.advance()
            name = None
            if not self.at_op(";"):
                name = self.advance().value
            self.expect_op(";")
            return Node("raise", tok.pos, name=name)
        if tok.is_word("EXECUTE") and self.peek().is_word("IMMEDIATE"):
            self.i += 2
            text = self.expr()
            using = []
            if self.accept("USING"):
                while True:
                    self.accept("IN")
                    self.accept("OUT")
                    using.append(self.expr())
                    if not self.accept_op(","):
                        break
            self.expect_op(";")
            return Node("execute_immediate", tok.pos, text=text, using=using)
        if tok.is_word("OPEN"):
            self.advance()
            if self.tok.kind == "bind":
                cursor = ":" + self.advance().value
            else:
                cursor = self.identifier().value
            self.expect("FOR", 6550, "PLS-00103")
            query = self.query()
            self.expect_op(";")
            return Node("open", tok.pos, cursor=cursor, query=query)
        if tok.is_word("FETCH"):
            # FETCH cursor INTO target, ...: one row of a cursor variable.
            self.advance()
            cursor = self.identifier().value
            self.expect("INTO", 6550, "PLS-00103: Encountered the symbol")
            into = [self.into_target()]
            while self.accept_op(","):
                into.append(self.into_target())
            self.expect_op(";")
            return Node("fetch", tok.pos, cursor=cursor, into=into)
        if tok.is_word("SELECT"):
            query = self.query()
            self.expect_op(";")
            if query.kind != "select" or not query.into:
                raise plsql_error(self.sql, tok, "PLS-00428: an INTO clause is expected in this SELECT statement")
            return Node("select_into", tok.pos, query=query)
        if tok.is_word("INSERT", "UPDATE", "DELETE"):
            node = {"INSERT": self.insert, "UPDATE": self.update, "DELETE": self.delete}[tok.value]()
            self.expect_op(";")
            return node
        if tok.is_word("IF"):
            return self.plsql_if()
        if tok.kind == "bind" and self.peek().value == ":=":
            self.i += 2
            value = self.expr()
            self.expect_op(";")
            return Node("assign", tok.pos, target=Node("bind", tok.pos, name=tok.value), expr=value)
        if tok.kind in ("id", "qid") and self.peek().value == ":=":
            self.i += 2
            value = self.expr()
            self.expect_op(";")
            return Node("assign", tok.pos, target=Node("var", tok.pos, name=tok.value), expr=value)
        if tok.kind in ("id", "qid"):
            call = self.name_or_call()
            if call.kind == "call" and len(call.args) == 1 and self.accept_op(":="):
                # An element of an index-by table: t(i) := expr.
                target = Node("element", tok.pos, name=call.name, index=call.args[0])
                value = self.expr()
                self.expect_op(";")
                return Node("assign", tok.pos, target=target, expr=value)
            self.expect_op(";")
            if call.kind == "name":
                call = Node("call", call.pos, name=".".join(call.parts), args=[], star=False,
                            distinct=False)
            return Node("pcall", tok.pos, call=call)
        raise plsql_error(self.sql, tok, "PLS-00103: Encountered the symbol \"%s\"" % (tok.text or "end-of-file"))

    def plsql_if(self):
        start = self.advance()
        branches = []
        cond = self.expr()
        self.expect("THEN", 6550, "PLS-00103")
        branches.append((cond, self.plsql_statements(("ELSIF", "ELSE", "END"))))
        default = []
        while True:
            if self.accept("ELSIF"):
                cond = self.expr()
                self.expect("THEN", 6550, "PLS-00103")
                branches.append((cond, self.plsql_statements(("ELSIF", "ELSE", "END"))))
            elif self.accept("ELSE"):
                default = self.plsql_statements(("END",))
            else:
                break
        self.expect("END", 6550, "PLS-00103")
        self.expect("IF", 6550, "PLS-00103")
        self.expect_op(";")
        return Node("if", start.pos, branches=branches, default=default)


def plsql_error(sql, tok, text):
    line = sql.count("\n", 0, tok.pos) + 1
    column = tok.pos - (sql.rfind("\n", 0, tok.pos) + 1) + 1
    return err(6550, "line %d, column %d:\n%s" % (line, column, text), tok.pos)


def statement_kind(tokens):
    """(kind, Oracle command code) from the leading words."""
    words = [t.value for t in tokens[:4] if t.kind == "id"]
    first = tokens[0]
    if first.kind == "op" and first.value == "(":
        return "query", 3
    if not words or first.kind != "id":
        return "other", 0
    head = words[0]
    second = words[1] if len(words) > 1 else None
    if head in ("SELECT", "WITH"):
        return "query", 3
    table = {"INSERT": ("dml", 2), "UPDATE": ("dml", 6), "DELETE": ("dml", 7),
             "MERGE": ("dml", 189), "BEGIN": ("plsql", 47), "DECLARE": ("plsql", 47),
             "CALL": ("plsql", 170), "COMMIT": ("other", 44), "ROLLBACK": ("other", 45),
             "SAVEPOINT": ("other", 46), "SET": ("other", 48), "LOCK": ("other", 26), "TRUNCATE": ("ddl", 85)}
    if head in table:
        return table[head]
    if head == "CREATE":
        rest = [w for w in words[1:] if w not in ("OR", "REPLACE", "GLOBAL", "TEMPORARY", "UNIQUE")]
        what = rest[0] if rest else None
        if what == "PACKAGE" and len(rest) > 1 and rest[1] == "BODY":
            return "ddl", 97
        codes = {"TABLE": 1, "INDEX": 9, "PROCEDURE": 24, "FUNCTION": 91, "PACKAGE": 94,
                 "TRIGGER": 59, "VIEW": 21, "SEQUENCE": 13, "TYPE": 77, "SYNONYM": 19}
        if what == "PUBLIC":
            return "ddl", 110
        return "ddl", codes.get(what, 0)
    if head == "DROP":
        codes = {"TABLE": 12, "INDEX": 10, "PROCEDURE": 68, "FUNCTION": 93, "VIEW": 22,
                 "SEQUENCE": 16, "PACKAGE": 96, "TRIGGER": 61, "TYPE": 78, "SYNONYM": 20, "PUBLIC": 111}
        return "ddl", codes.get(second, 0)
    if head == "ALTER":
        if second == "SESSION":
            return "other", 42
        return "ddl", {"TABLE": 15, "INDEX": 11}.get(second, 0)
    return "other", 0

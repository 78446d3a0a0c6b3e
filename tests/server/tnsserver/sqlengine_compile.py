"""The SQL engine's translator: a parsed statement becomes SQLite SQL with
named parameters, and every expression gets its Oracle type on the way.

Everything Oracle-specific that SQLite cannot do as it stands goes through
one SQLite function, ora(NAME, RESULT_TYPE, value, type, value, type, ...):
each value comes with its type (OraType.spec()), the call decodes them from
their stored form, runs the handler NAME of sqlengine_runtime and stores
its result as RESULT_TYPE.  Comparisons, joins, grouping and ordering stay native, which
works because every type's stored form orders like the values (see
sqlengine_values)."""

import copy
import datetime
import decimal

from . import dbcharset, sqlengine_convert as cv
from .sqlengine_runtime import STORED_FUNCTIONS
from .sqlengine_values import (
    BDOUBLE, BFLOAT, DATE, NUMBER, ROWID, T_CHAR, T_DATE, T_RAW, T_TS, T_TSTZ,
    NAN_TEXT, T_VARCHAR, VARCHAR, D, OraType, encode, encode_bind, encode_number, err, make_datetime,
    parse_zone, t_interval_ds, t_interval_ym, t_simple, t_text, t_timestamp, type_of_python)

NULL_TYPE = OraType(T_VARCHAR, 0, 0, 0, 0, 0, 1, "B")
# The longest text of a value of each class converted to text (TO_CHAR
# without a format).
CONVERTED_TEXT_SIZE = {"N": 40, "F": 40, "B": 40, "D": 75, "Z": 75, "Y": 75, "I": 75, "W": 4000, "R": 4000}
# SESSIONTIMEZONE's described size: room for any region name, as a time
# zone value's text has (the ALTER SESSION that sets the zone accepts only
# names of the zone database, none of them half as long).
SESSION_ZONE_SIZE = 75


def text_chars(t):
    """The most characters a value of type t has as text."""
    if t == NULL_TYPE:
        return 0
    if t.cls == "S" and t.code in (T_VARCHAR, T_CHAR):
        return t.char_size if (t.form == 2 or t.semantics == "C") and t.char_size else t.size
    return CONVERTED_TEXT_SIZE.get(t.cls, 4000)


def widest_type(rtype, branches):
    """The type a choice among branches (a set operation's columns, CASE,
    DECODE, GREATEST, COALESCE, NVL2) is described with, as a database
    describes it: the type of rtype (the first branch's), with the widest
    size any branch can give, since its value may come from any of them.
    Text of different widths is VARCHAR2 of the widest (CHAR only when
    every branch is CHAR of one width); a branch of another class converted
    to text counts the longest text of its class; RAW takes the widest
    RAW; numbers of different precision or scale are NUMBER."""
    types = [t for t in branches if t != NULL_TYPE]
    if rtype == NULL_TYPE or not types:
        return rtype
    if rtype.cls == "S" and rtype.code in (T_VARCHAR, T_CHAR):
        sizes, chars, codes, semantics = [], [], set(), set()
        for t in types:
            if t.cls == "S" and t.code in (T_VARCHAR, T_CHAR):
                sizes.append(t.size if t.form == rtype.form else 2 * t.char_size if rtype.form == 2
                             else 4 * t.char_size)
                chars.append(t.char_size)
                codes.add((t.code, t.size))
                semantics.add(t.semantics)
            elif t.cls == "S":
                return rtype
            else:
                size = CONVERTED_TEXT_SIZE.get(t.cls, 4000)
                sizes.append(size * (2 if rtype.form == 2 else 1))
                chars.append(size)
                codes.add((T_VARCHAR, size))
        if len(codes) == 1 and (rtype.code, rtype.size) in codes:
            return rtype
        code = T_CHAR if all(c == T_CHAR for c, _ in codes) and len(codes) == 1 else T_VARCHAR
        return rtype._replace(code=code, size=max(sizes), char_size=max(chars),
                              semantics="C" if "C" in semantics or rtype.form == 2 else "B")
    if rtype.code == T_RAW and all(t.code == T_RAW for t in types):
        return rtype._replace(size=max(t.size for t in types))
    if rtype.cls == "N" and any((t.precision, t.scale) != (rtype.precision, rtype.scale) for t in types):
        return NUMBER
    return rtype
def sql_literal(stored):
    if stored is None:
        return "NULL"
    if isinstance(stored, int):
        return str(stored)
    if isinstance(stored, float):
        # SQLite reads 9e999 as infinity; NaN is kept as text (see encode).
        if stored != stored:
            return "'%s'" % NAN_TEXT
        return repr(stored) if abs(stored) != float("inf") else "9e999" if stored > 0 else "-9e999"
    if isinstance(stored, bytes):
        return "X'%s'" % stored.hex()
    text = str(stored)
    if "\0" in text:
        # SQLite's SQL text holds no NUL: the value is built around them.
        return "(%s)" % " || CHAR(0) || ".join(sql_literal(part) if part else "''" for part in text.split("\0"))
    return "'%s'" % text.replace("'", "''")


def quote(name):
    return '"%s"' % name.replace('"', '""')


class ColumnDef:
    def __init__(self, name, typ, nullable=True, default=None, sql_name=None, default_text=None):
        self.name = name
        self.type = typ
        self.nullable = nullable
        self.default = default
        self.default_text = default_text
        self.sql_name = sql_name or quote(name)


class TableDef:
    def __init__(self, name, columns, object_number, owner="SCOTT"):
        self.name = name
        self.columns = columns
        self.object_number = object_number
        self.owner = owner
        self.created = datetime.datetime.now().replace(microsecond=0)
        # {"name", "type" (P, U, C), "columns", "condition"}
        self.constraints = []
        # {"name", "unique", "columns", "object_number"}
        self.indexes = []
        # A USER_ view: (the ALL_ view, its owner column); the rows are those
        # of the compiling session's user.
        self.user_view = None

    def column(self, name):
        for column in self.columns:
            if column.name == name:
                return column
        return None


class ScopeEntry:
    def __init__(self, alias, table, sql_alias, base):
        self.alias = alias
        self.table = table
        self.sql_alias = sql_alias
        self.base = base          # a stored table (has ROWID), not a subquery


class Scope:
    def __init__(self, parent=None):
        self.parent = parent
        self.entries = []
        self.aliases = {}   # ORDER BY: select-list alias -> output column
        self.alias_types = {}   # and its type, for an alias inside an ORDER BY expression


class Compiled:
    def __init__(self, sql, columns, params):
        self.sql = sql
        self.columns = columns      # [(name, OraType)]
        self.params = params


class Compiler:
    """One statement's translation.  `binds` is None for a describe (bind
    types are then VARCHAR2), else the values of this execution."""

    def __init__(self, catalog, binds=None, variables=None, max_string=4000, sql=""):
        self.catalog = catalog
        self.binds = binds
        self.variables = variables if variables is not None else {}
        self.max_string = max_string
        # Named SQLite parameters (:p1, :p2, ...), shared with the compilers
        # of subqueries, so the order the text is built in does not matter.
        self.params = {}
        self.alias_count = 0
        self.sql = sql
        self.ctes = {}     # WITH names in reach: name -> (column names, query)
        self.user = "SCOTT"
        # Whether the database character set keeps every character and
        # counts each as one; when it does not, text converted to a type of
        # that set goes through CONV even from the same type (a bind may
        # hold what it lacks, or more characters than Python counts).
        self.whole_text = True

    # -- parameters
    def parameter(self, stored):
        key = "p%d" % (len(self.params) + 1)
        self.params[key] = stored
        return ":" + key

    def bind(self, name):
        if self.binds is None:
            return self.parameter(None), VARCHAR
        if name not in self.binds:
            raise err(1008, "not all variables bound")
        stored, cls = encode_bind(self.binds[name])
        value = self.binds[name]
        if value is None or value == "" or value == b"":
            return self.parameter(stored), NULL_TYPE
        return self.parameter(stored), type_of_python(value)

    def value(self, stored):
        return self.parameter(stored)

    def ora(self, name, rtype, *args):
        parts = ["ora('%s'" % name, sql_literal(rtype.spec())]
        for sql, typ in args:
            parts.append(sql)
            parts.append(sql_literal(typ.spec()))
        return ", ".join(parts) + ")", rtype

    def conv(self, operand, target, label=None):
        sql, typ = operand
        if typ == target and (self.whole_text or target.cls != "S" or target.form == 2):
            return operand
        if label is not None:
            return self.ora("CONV", target, operand, (sql_literal(label), VARCHAR))
        return self.ora("CONV", target, operand)

    def new_alias(self):
        self.alias_count += 1
        return "t%d" % self.alias_count

    # -- tables
    def table(self, name_node):
        parts = name_node.parts
        name = parts[-1]
        if len(parts) > 2:
            raise err(942, "table or view does not exist", name_node.pos)
        table = self.catalog(name)
        if table is None:
            raise err(942, "table or view does not exist", name_node.pos)
        return table

    # -- queries
    def query(self, node, outer=None):
        ctes = getattr(node, "ctes", None)
        if ctes:
            saved = dict(self.ctes)
            for name, columns, query in ctes:
                # A WITH query sees only the names defined before it.
                self.ctes[name] = (columns, query, dict(self.ctes))
            try:
                body = copy.copy(node)
                body.ctes = None
                return self.query(body, outer)
            finally:
                self.ctes = saved
        if node.kind == "compound":
            return self.compound(node, outer)
        return self.select(node, outer)

    def compound(self, node, outer):
        first = self.select(node.first, outer, nested=True)
        sql = [first.sql]
        branch_types = []
        for op, branch in node.branches:
            other = self.query(branch, outer) if branch.kind == "compound" else \
                self.select(branch, outer, nested=True)
            if len(other.columns) != len(first.columns):
                raise err(1789, "query block has incorrect number of result columns", branch.pos)
            for (_, a), (_, b) in zip(first.columns, other.columns):
                if a.cls != b.cls and NULL_TYPE not in (a, b) and {a.cls, b.cls} - {"N", "F", "B"}:
                    raise err(1790, "expression must have same datatype as corresponding expression",
                              branch.pos)
            sql.append({"MINUS": "EXCEPT"}.get(op, op))
            sql.append(other.sql)
            branch_types.append([typ for _, typ in other.columns])
        text = " ".join(sql)
        scope = Scope(outer)
        scope.aliases = {name: "c%d" % i for i, (name, _) in enumerate(first.columns)}
        text += self.order_and_limit(node, scope, first.columns, compound=True)
        columns = [(name, widest_type(typ, [typ] + [types[i] for types in branch_types]))
                   for i, (name, typ) in enumerate(first.columns)]
        return Compiled(text, columns, self.params)

    def from_clause(self, sources, scope):
        parts = []
        for index, source in enumerate(sources):
            sql_alias = self.new_alias()
            cte = self.ctes.get(source.name.parts[0]) if source.kind == "table" and \
                len(source.name.parts) == 1 else None
            if cte is not None:
                source = type(source)("derived", source.pos, query=cte[1],
                                      alias=source.alias or source.name.parts[0], join=source.join,
                                      on=source.on, using=source.using, names=cte[0],
                                      ctes=cte[2])
            if source.kind == "table":
                table = self.table(source.name)
                alias = source.alias or source.name.parts[-1]
                sql = "%s AS %s" % (quote(table.name), sql_alias)
                if table.user_view is not None:
                    sql = "(SELECT * FROM %s WHERE %s = %s) AS %s" % (
                        quote(table.user_view[0]), quote(table.user_view[1]), sql_literal(self.user),
                        sql_alias)
                base = True
            else:
                sub = Compiler(self.catalog, self.binds, self.variables, self.max_string, self.sql)
                sub.user = self.user
                sub.whole_text = self.whole_text
                sub.params = self.params
                sub.alias_count = self.alias_count + 100
                visible = getattr(source, "ctes", None)
                sub.ctes = self.ctes if visible is None else visible
                compiled = sub.query(source.query, scope.parent)
                self.alias_count = sub.alias_count
                names = [name for name, _ in compiled.columns]
                renamed = getattr(source, "names", None)
                if renamed:
                    if len(renamed) != len(names):
                        raise err(32038, "number of WITH clause column names does not match number "
                                  "of elements in select list", source.pos)
                    names = renamed
                columns = [ColumnDef(name, typ, sql_name="c%d" % i)
                           for i, (name, (_, typ)) in enumerate(zip(names, compiled.columns))]
                table = TableDef(source.alias or "", columns, 0)
                alias = source.alias
                sql = "(%s) AS %s" % (compiled.sql, sql_alias)
                base = False
            scope.entries.append(ScopeEntry(alias, table, sql_alias, base))
            if index == 0:
                parts.append(sql)
                continue
            if source.join == ",":
                parts.append(", " + sql)
                continue
            join = {"INNER": "JOIN", "LEFT": "LEFT JOIN", "CROSS": "CROSS JOIN",
                    "RIGHT": "RIGHT JOIN", "FULL": "FULL JOIN"}[source.join]
            text = " %s %s" % (join, sql)
            if source.on is not None:
                text += " ON " + self.condition(source.on, scope)
            elif source.using:
                conds = []
                for tok in source.using:
                    left = self.resolve_column([tok.value], scope, tok.pos, entries=scope.entries[:-1])
                    right = self.resolve_column([tok.value], scope, tok.pos, entries=scope.entries[-1:])
                    conds.append("%s = %s" % (left[0], right[0]))
                text += " ON " + " AND ".join(conds)
            parts.append(text)
        return "".join(parts)

    def select(self, node, outer=None, nested=False):
        if node.kind == "compound":
            return self.compound(node, outer)
        scope = Scope(outer)
        # FROM first: the select list is resolved against it.
        if getattr(node, "connect_by", None) is not None:
            from_sql = self.level_rows(node, scope)
        else:
            from_sql = self.from_clause(node.sources, scope)
        columns = []
        select_sql = []
        for item in node.items:
            if item.kind == "star":
                entries = scope.entries
                if item.qualifier is not None:
                    entries = [e for e in scope.entries if e.alias == item.qualifier]
                    if not entries:
                        raise err(904, '"%s": invalid identifier' % item.qualifier, item.pos)
                for entry in entries:
                    for column in entry.table.columns:
                        select_sql.append("%s.%s AS c%d" % (entry.sql_alias, column.sql_name,
                                                            len(columns)))
                        columns.append((column.name, column.type))
                continue
            sql, typ = self.expr(item.expr, scope)
            select_sql.append("%s AS c%d" % (sql, len(columns)))
            columns.append((item.alias or item.text, typ))
        where, limit = self.split_rownum(node.where)
        text = "SELECT %s%s FROM %s" % ("DISTINCT " if node.distinct else "", ", ".join(select_sql),
                                         from_sql)
        if where is not None:
            text += " WHERE " + self.condition(where, scope)
        if node.group:
            text += " GROUP BY " + ", ".join(self.expr(e, scope)[0] for e in node.group)
        if node.having is not None:
            text += " HAVING " + self.condition(node.having, scope)
        for index, (name, typ) in enumerate(columns):
            scope.aliases.setdefault(name, "c%d" % index)
            scope.alias_types.setdefault(name, typ)
        if not nested:
            text += self.order_and_limit(node, scope, columns, rownum=limit)
        elif limit is not None:
            text = "SELECT * FROM (%s LIMIT %s)" % (text, limit)
        return Compiled(text, columns, self.params)

    def level_rows(self, node, scope):
        """The one hierarchical query served: DUAL CONNECT BY LEVEL (or
        ROWNUM) <= n, a row generator with the LEVEL pseudo-column."""
        cond = node.connect_by
        source = node.sources[0]
        if len(node.sources) != 1 or source.kind != "table" or source.name.parts[-1] != "DUAL" \
                or cond.kind != "compare" or cond.op not in ("<=", "<") or cond.left.kind != "name" \
                or cond.left.parts not in (["LEVEL"], ["ROWNUM"]):
            raise err(3001, "unimplemented feature: CONNECT BY other than on DUAL by LEVEL <= n",
                      cond.pos)
        bound, typ = self.expr(cond.right, Scope())
        if typ.cls == "S":
            bound = self.conv((bound, typ), NUMBER)[0]
        sql_alias = self.new_alias()
        columns = [ColumnDef("DUMMY", t_text(T_VARCHAR, 1), sql_name="dummy"),
                   ColumnDef("LEVEL", NUMBER, sql_name="lvl")]
        scope.entries.append(ScopeEntry(source.alias or "DUAL", TableDef("DUAL", columns, 0), sql_alias,
                                        False))
        guard = self.ora("LEVEL_GUARD", NUMBER, ("lvl", NUMBER))[0]
        return ("(WITH RECURSIVE levels(lvl) AS (SELECT 1 UNION ALL SELECT lvl + 1 FROM levels "
                "WHERE lvl + 1 %s %s AND %s) SELECT 'X' AS dummy, lvl FROM levels) AS %s"
                % (cond.op, bound, guard, sql_alias))

    def order_and_limit(self, node, scope, columns, compound=False, rownum=None):
        text = ""
        if node.order:
            items = []
            for expr, desc, nulls in node.order:
                if expr.kind == "number" and expr.text.isdigit():
                    position = int(expr.text)
                    if not 1 <= position <= len(columns):
                        raise err(1785, "ORDER BY item must be the number of a SELECT-list expression",
                                  expr.pos)
                    sql = "c%d" % (position - 1)
                elif expr.kind == "name" and len(expr.parts) == 1 and expr.parts[0] in scope.aliases \
                        and (compound or not self.is_column(expr.parts[0], scope)):
                    sql = scope.aliases[expr.parts[0]]
                elif compound:
                    raise err(1785, "ORDER BY item must be the number of a SELECT-list expression",
                              expr.pos)
                else:
                    sql = self.expr(expr, scope)[0]
                # Oracle sorts NULL as the largest value.
                if nulls is None:
                    nulls = "FIRST" if desc else "LAST"
                items.append("%s %s NULLS %s" % (sql, "DESC" if desc else "ASC", nulls))
            text += " ORDER BY " + ", ".join(items)
        limit = rownum
        fetch = getattr(node, "fetch", None)
        offset = getattr(node, "offset", None)
        if fetch is not None:
            limit = self.expr(fetch, scope)[0] if limit is None else limit
        if limit is not None or offset is not None:
            text += " LIMIT %s" % (limit if limit is not None else "-1")
            if offset is not None:
                text += " OFFSET %s" % self.expr(offset, scope)[0]
        return text

    def is_column(self, name, scope):
        return any(entry.table.column(name) for entry in scope.entries)

    def split_rownum(self, where):
        """A top-level 'ROWNUM <= n' (or < n, = 1) among the ANDs of WHERE
        becomes a LIMIT."""
        if where is None:
            return None, None
        conjuncts = []

        def flatten(node):
            if node.kind == "logic" and node.op == "AND":
                flatten(node.left)
                flatten(node.right)
            else:
                conjuncts.append(node)
        flatten(where)
        limit = None
        kept = []
        for node in conjuncts:
            if node.kind == "compare" and self.is_rownum(node.left) and node.right.kind == "number":
                bound = D(node.right.text.rstrip("fFdD"))
                if node.op == "<=":
                    limit = int(bound.to_integral_value(decimal.ROUND_FLOOR))
                elif node.op == "<":
                    limit = int(bound.to_integral_value(decimal.ROUND_CEILING)) - 1
                elif node.op == "=" and bound == 1:
                    limit = 1
                else:
                    kept.append(node)
                    continue
                # SQLite's LIMIT is a 64-bit integer.
                limit = min(max(limit, 0), 1 << 62)
                continue
            kept.append(node)
        if not kept:
            return None, limit
        result = kept[0]
        for node in kept[1:]:
            result = type(where)("logic", node.pos, op="AND", left=result, right=node)
        return result, limit

    @staticmethod
    def is_rownum(node):
        return node.kind == "name" and node.parts == ["ROWNUM"]

    # -- names
    def resolve_column(self, parts, scope, pos, entries=None):
        name = parts[-1]
        level = scope
        while level is not None:
            candidates = entries if entries is not None and level is scope else level.entries
            found = []
            for entry in candidates:
                if len(parts) >= 2 and entry.alias != parts[-2]:
                    continue
                if len(parts) == 3 and entry.table.owner != parts[0] and entry.base:
                    continue
                if name == "ROWID" and entry.base:
                    found.append(("ora('ROWID', %s, %s.rowid, %s, %d, %s)" % (
                        sql_literal(ROWID.spec()), entry.sql_alias, sql_literal(NUMBER.spec()),
                        entry.table.object_number, sql_literal(NUMBER.spec())), ROWID))
                    continue
                column = entry.table.column(name)
                if column is not None:
                    found.append(("%s.%s" % (entry.sql_alias, column.sql_name), column.type))
            if len(found) > 1:
                raise err(918, "column ambiguously defined", pos)
            if found:
                return found[0]
            level = level.parent
        return None

    def name(self, node, scope):
        parts = node.parts
        found = self.resolve_column(parts, scope, node.pos) if scope is not None else None
        if found:
            return found
        if len(parts) == 2 and isinstance(self.variables.get(parts[0], (None,))[0], dict):
            # A field of a loop's record.
            fields = self.variables[parts[0]][0]
            if parts[1] not in fields:
                raise err(6550, "line 1, column %d:\nPLS-00302: component '%s' must be declared"
                          % (node.pos + 1, parts[1]), node.pos)
            value, typ = fields[parts[1]]
            return self.value(encode(value, typ.cls)), typ
        if len(parts) == 2 and hasattr(self.variables.get(parts[0], (None,))[0], "table_attribute"):
            return self.variables[parts[0]][0].table_attribute(self, parts[1], node.pos)
        if len(parts) == 2 and parts[1] in ("NEXTVAL", "CURRVAL"):
            return self.ora(parts[1], NUMBER, (sql_literal(parts[0]), VARCHAR))
        if len(parts) == 1:
            word = parts[0]
            pseudo = self.pseudo(word)
            if pseudo is not None:
                return pseudo
            if word in self.variables:
                value, typ = self.variables[word]
                if typ is None:
                    # A cursor variable has no SQL value.
                    if hasattr(value, "result") or hasattr(value, "query") or isinstance(value, dict):
                        raise err(6550, "line 1, column %d:\nPLS-00382: expression is of wrong type"
                                  % (node.pos + 1), node.pos)
                    typ = type_of_python(value) if value is not None else NULL_TYPE
                return self.value(encode(value, typ.cls)), typ
        if _is_local_transaction_id(parts):
            return self.local_transaction_id(False)
        if len(parts) == 1 and scope is not None and parts[0] in scope.alias_types:
            return scope.aliases[parts[0]], scope.alias_types[parts[0]]
        raise err(904, '%s: invalid identifier' % ".".join('"%s"' % p for p in parts), node.pos)

    def local_transaction_id(self, create):
        """DBMS_TRANSACTION.LOCAL_TRANSACTION_ID([create]): the id of the
        session's open transaction, or NULL; create (the literal TRUE)
        opens one first."""
        return self.ora("LOCAL_TRANSACTION_ID", t_text(T_VARCHAR, 200), ("%d" % create, NUMBER))

    def pseudo(self, word):
        nows = {"SYSDATE": DATE, "SYSTIMESTAMP": t_timestamp(T_TSTZ, 6),
                "CURRENT_TIMESTAMP": t_timestamp(T_TSTZ, 6), "CURRENT_DATE": DATE,
                "LOCALTIMESTAMP": t_timestamp(T_TS, 6)}
        if word in nows:
            return self.ora("NOW", nows[word], ("'%s'" % word, VARCHAR))
        if word == "DBTIMEZONE":
            return self.ora(word, t_text(T_VARCHAR, 6))
        if word == "SESSIONTIMEZONE":
            return self.ora(word, t_text(T_VARCHAR, SESSION_ZONE_SIZE))
        if word == "USER":
            return self.ora("USER", t_text(T_VARCHAR, 128))
        if word == "UID":
            return "0", NUMBER
        if word == "ROWNUM":
            return "row_number() OVER ()", NUMBER
        return None

    # -- expressions
    CONDITIONS = ("compare", "logic", "not", "isnull", "like", "between", "in", "exists")

    def condition(self, node, scope):
        if node.kind not in self.CONDITIONS:
            raise err(920, "invalid relational operator", node.pos)
        return self.expr(node, scope)[0]

    def expr(self, node, scope):
        method = getattr(self, "x_" + node.kind, None)
        if method is None:
            raise err(936, "missing expression", node.pos)
        return method(node, scope)

    def x_number(self, node, scope):
        text = node.text
        if text[-1] in "fF":
            return sql_literal(float(cv.round_float32(float(text[:-1])))), BFLOAT
        if text[-1] in "dD":
            return sql_literal(float(text[:-1])), BDOUBLE
        value = cv.normalize_number(D(text))
        return sql_literal(encode_number(value)), NUMBER

    def x_string(self, node, scope):
        if node.value == "":
            return "NULL", t_text(T_CHAR, 0)
        if node.national:
            # National lengths count UTF-16 units: a character beyond
            # U+FFFF is two.
            return sql_literal(node.value), t_text(T_CHAR, dbcharset.utf16_units(node.value), "C", 2)
        size = len(node.value.encode("utf-8"))
        return sql_literal(node.value), OraType(T_CHAR, size, len(node.value), 0, 0, 0, 1, "B")

    def x_null(self, node, scope):
        return "NULL", NULL_TYPE

    def x_bind(self, node, scope):
        return self.bind(node.name)

    def x_name(self, node, scope):
        return self.name(node, scope)

    def x_var(self, node, scope):
        return self.name(type(node)("name", node.pos, parts=[node.name], positions=[node.pos]), scope)

    def x_typed_literal(self, node, scope):
        text = node.value.strip()
        try:
            if node.what == "DATE":
                dt, nanos, zone = cv.parse_date(text, "YYYY-MM-DD")
                return sql_literal(encode(dt, "D")), DATE
            date_part, _, rest = text.partition(" ")
            time_part, _, zone_text = rest.strip().partition(" ")
            dt, nanos, _ = cv.parse_date(date_part + " " + (time_part or "00:00:00"),
                                         "YYYY-MM-DD HH24:MI:SS.FF" if "." in time_part
                                         else "YYYY-MM-DD HH24:MI:SS")
        except Exception as failure:
            if getattr(failure, "code", None):
                raise err(failure.code, failure.message[11:], node.value_pos)
            raise err(1861, "literal does not match format string", node.value_pos)
        value = make_datetime(dt, nanos)
        if zone_text.strip():
            zone = parse_zone(zone_text)
            value = make_datetime(dt.replace(tzinfo=zone), nanos)
            return sql_literal(encode(value, "Z")), t_timestamp(T_TSTZ, 9)
        return sql_literal(encode(value, "D")), t_timestamp(T_TS, 9)

    def x_interval(self, node, scope):
        if node.lead in ("YEAR", "MONTH"):
            if node.trail not in (None, "MONTH") or (node.lead == "MONTH" and node.trail):
                raise err(905, "missing keyword", node.pos)
            value = cv.parse_interval_ym(node.value, node.lead if not node.trail else None)
            if node.trail is None and "-" in node.value.strip().lstrip("+-"):
                raise err(1867, "the interval is invalid", node.value_pos)
            lead = node.lead_precision or 2
            lead_value = abs(value.years) if node.lead == "YEAR" else abs(value.total_months())
            if len(str(lead_value)) > lead:
                raise err(1873, "the leading precision of the interval is too small", node.value_pos)
            return sql_literal(encode(value, "Y")), t_interval_ym(lead)
        if node.trail in ("YEAR", "MONTH"):
            raise err(905, "missing keyword", node.pos)
        value = cv.parse_interval_ds(node.value, node.lead, node.trail)
        lead = node.lead_precision or 2
        fs = node.frac if node.frac is not None else 6
        units = {"DAY": 86400, "HOUR": 3600, "MINUTE": 60, "SECOND": 1}
        # In whole microseconds: a float of the seconds rounds 999999999
        # days 23:59:59.999999 up to 10^9 days.
        lead_value = abs(value) // datetime.timedelta(microseconds=1) // (units[node.lead] * 1000000)
        if len(str(lead_value)) > lead:
            raise err(1873, "the leading precision of the interval is too small", node.value_pos)
        return sql_literal(encode(cv.round_interval(value, fs), "I")), t_interval_ds(lead, fs)

    def x_cast(self, node, scope):
        return self.ora("CONV", node.type, self.expr(node.expr, scope))

    def x_negate(self, node, scope):
        operand = self.expr(node.expr, scope)
        typ = operand[1]
        if typ.cls == "S":
            operand = self.conv(operand, NUMBER)
            typ = NUMBER
        elif typ.cls not in "NFBIY" and typ != NULL_TYPE:
            raise cv.inconsistent("NUMBER", typ.cls)
        if typ == NULL_TYPE:
            typ = NUMBER
        return self.ora("NEG", typ if typ.cls != "N" else NUMBER, operand)

    def x_binary(self, node, scope):
        left = self.expr(node.left, scope)
        right = self.expr(node.right, scope)
        if node.op == "||":
            size = min(self.max_string, max(1, left[1].size + right[1].size))
            form = 2 if 2 in (left[1].form, right[1].form) else 1
            # CHAR with CHAR stays CHAR; anything else gives VARCHAR2.
            code = T_CHAR if left[1].code == right[1].code == T_CHAR else T_VARCHAR
            if form == 2:
                # National: AL16UTF16 of as many characters as both sides
                # can hold together.
                chars = min(self.max_string // 2, max(1, text_chars(left[1]) + text_chars(right[1])))
                return self.ora("CONCAT", t_text(code, chars, "C", 2), left, right)
            return self.ora("CONCAT", t_text(code, size, "B", form), left, right)
        rtype = self.arith_type(node, left[1], right[1])
        if left[1].cls == "S":
            left = self.conv(left, NUMBER if right[1].cls not in "FB" else right[1])
        if right[1].cls == "S":
            right = self.conv(right, NUMBER if left[1].cls not in "FB" else left[1])
        return self.ora("ARITH" + node.op, rtype, left, right)

    def arith_type(self, node, a, b):
        ca, cb = a.cls, b.cls
        if a == NULL_TYPE:
            ca = "N"
        if b == NULL_TYPE:
            cb = "N"
        op = node.op
        if ca in "DZ" or cb in "DZ":
            if op == "+" and ca in "DZ" and cb in "DZ":
                raise err(975, "date + date not allowed", node.pos)
            if op in "*/":
                raise cv.inconsistent("NUMBER", ca if ca in "DZ" else cb)
            if op == "-" and ca in "DZ" and cb in "DZ":
                if a.code == T_DATE and b.code == T_DATE:
                    return NUMBER
                return t_interval_ds(9, 9)
            date_type = a if ca in "DZ" else b
            other = cb if ca in "DZ" else ca
            if op == "-" and cb in "DZ":
                raise cv.inconsistent("NUMBER", "D")
            if other in "NSFB":
                return DATE
            return date_type
        if ca in "IY" or cb in "IY":
            if ca in "IY" and cb in "IY":
                if ca != cb or op in "*/":
                    raise cv.inconsistent("INTERVAL", cb)
                return t_interval_ds(9, 9) if ca == "I" else t_interval_ym(9)
            if op in "+-":
                raise cv.inconsistent("NUMBER", ca if ca in "IY" else cb)
            interval = a if ca in "IY" else b
            return t_interval_ds(9, 9) if interval.cls == "I" else t_interval_ym(9)
        if ca in "RW" or cb in "RW":
            raise cv.inconsistent("NUMBER", ca if ca in "RW" else cb)
        if "B" in (ca, cb):
            return BDOUBLE
        if "F" in (ca, cb):
            return BFLOAT
        return NUMBER

    def compare_pair(self, left, right):
        """Oracle's implicit conversions before a comparison."""
        left, right = self.convert_pair(left, right)
        if left[1].cls == "Z" or right[1].cls == "Z":
            # The instant decides, not the offset kept after it.
            return ("substr(%s, 1, 29)" % left[0], left[1]), ("substr(%s, 1, 29)" % right[0], right[1])
        return left, right

    def convert_pair(self, left, right):
        lt, rt = left[1], right[1]
        if lt.cls == rt.cls or NULL_TYPE in (lt, rt):
            if lt.cls == "S" and (lt.code == T_CHAR or rt.code == T_CHAR):
                return ("rtrim(%s, ' ')" % left[0], lt), ("rtrim(%s, ' ')" % right[0], rt)
            return left, right
        numeric = "NFB"
        if lt.cls in numeric and rt.cls == "S":
            return left, self.conv(right, NUMBER if lt.cls == "N" else lt)
        if rt.cls in numeric and lt.cls == "S":
            return self.conv(left, NUMBER if rt.cls == "N" else rt), right
        if lt.cls in "DZ" and rt.cls == "S":
            return left, self.conv(right, lt)
        if rt.cls in "DZ" and lt.cls == "S":
            return self.conv(left, rt), right
        if lt.cls in "DZ" and rt.cls in "DZ":
            return self.conv(left, t_timestamp(T_TSTZ, 9)), self.conv(right, t_timestamp(T_TSTZ, 9))
        if lt.cls == "W" and rt.cls == "S" or lt.cls == "S" and rt.cls == "W":
            return left, right
        if lt.cls == "R" and rt.cls == "S":
            return left, self.conv(right, lt)
        if rt.cls == "R" and lt.cls == "S":
            return self.conv(left, rt), right
        if lt.cls in numeric and rt.cls in numeric:
            return left, right
        raise cv.inconsistent({"N": "NUMBER", "S": "CHAR", "D": "DATE"}.get(lt.cls, "NUMBER"), rt.cls)

    def x_compare(self, node, scope):
        if self.is_rownum(node.left) or self.is_rownum(node.right):
            raise err(900, "invalid SQL statement", node.pos)
        if node.right.kind == "list" or node.left.kind == "list":
            raise err(920, "invalid relational operator", node.pos)
        left, right = self.compare_pair(self.expr(node.left, scope), self.expr(node.right, scope))
        return "(%s %s %s)" % (left[0], node.op, right[0]), NUMBER

    def x_logic(self, node, scope):
        if node.left.kind not in self.CONDITIONS or node.right.kind not in self.CONDITIONS:
            bad = node.left if node.left.kind not in self.CONDITIONS else node.right
            raise err(920, "invalid relational operator", bad.pos)
        return "(%s %s %s)" % (self.condition(node.left, scope), node.op,
                               self.condition(node.right, scope)), NUMBER

    def x_not(self, node, scope):
        if node.expr.kind not in self.CONDITIONS:
            raise err(920, "invalid relational operator", node.expr.pos)
        return "(NOT %s)" % self.condition(node.expr, scope), NUMBER

    def x_isnull(self, node, scope):
        return "(%s IS %sNULL)" % (self.expr(node.expr, scope)[0], "NOT " if node.negate else ""), NUMBER

    def x_like(self, node, scope):
        value = self.as_text(self.expr(node.expr, scope))
        pattern = self.as_text(self.expr(node.pattern, scope))
        text = "(%s %sLIKE %s" % (value[0], "NOT " if node.negate else "", pattern[0])
        if node.escape is not None:
            text += " ESCAPE %s" % self.expr(node.escape, scope)[0]
        return text + ")", NUMBER

    def as_text(self, operand):
        if operand[1].cls == "S" or operand[1] == NULL_TYPE:
            return operand
        return self.conv(operand, t_text(T_VARCHAR, self.max_string))

    def x_between(self, node, scope):
        value = self.expr(node.expr, scope)
        low = self.compare_pair(value, self.expr(node.low, scope))
        high = self.compare_pair(value, self.expr(node.high, scope))
        text = "(%s >= %s AND %s <= %s)" % (low[0][0], low[1][0], high[0][0], high[1][0])
        return ("(NOT %s)" % text if node.negate else text), NUMBER

    def x_in(self, node, scope):
        value = self.expr(node.expr, scope)
        if not isinstance(node.values, list):
            sub = self.subquery(node.values, scope)
            if len(sub.columns) != 1:
                raise err(913, "too many values", node.values.pos)
            return "(%s %sIN (%s))" % (value[0], "NOT " if node.negate else "", sub.sql), NUMBER
        items = []
        for item in node.values:
            pair = self.compare_pair(value, self.expr(item, scope))
            items.append(pair[1][0])
            value_sql = pair[0][0]
        return "(%s %sIN (%s))" % (value_sql, "NOT " if node.negate else "", ", ".join(items)), NUMBER

    def x_exists(self, node, scope):
        return "(EXISTS (%s))" % self.subquery(node.query, scope).sql, NUMBER

    def subquery(self, query, scope):
        sub = Compiler(self.catalog, self.binds, self.variables, self.max_string, self.sql)
        sub.user = self.user
        sub.whole_text = self.whole_text
        sub.params = self.params
        sub.alias_count = self.alias_count + 1000
        sub.ctes = self.ctes
        compiled = sub.query(query, scope)
        self.alias_count = sub.alias_count
        return compiled

    def x_subquery(self, node, scope):
        compiled = self.subquery(node.query, scope)
        if len(compiled.columns) != 1:
            raise err(913, "too many values", node.pos)
        return "(%s)" % compiled.sql, compiled.columns[0][1]

    def x_list(self, node, scope):
        raise err(907, "missing right parenthesis", node.pos)

    def x_case(self, node, scope):
        parts = ["CASE"]
        rtype = None
        results = []
        for cond, result in node.whens:
            if node.operand is not None:
                cond_sql = self.x_compare(type(node)("compare", cond.pos, op="=", left=node.operand,
                                                     right=cond), scope)[0]
            else:
                cond_sql = self.condition(cond, scope)
            value = self.expr(result, scope)
            results.append((cond_sql, value))
            if rtype is None and value[1] != NULL_TYPE:
                rtype = value[1]
        default = self.expr(node.default, scope) if node.default is not None else None
        if rtype is None:
            rtype = default[1] if default else NULL_TYPE
        choices = [value[1] for _, value in results] + ([default[1]] if default else [])
        for cond_sql, value in results:
            if value[1].cls != rtype.cls and value[1] != NULL_TYPE:
                value = self.conv(value, rtype)
            parts.append("WHEN %s THEN %s" % (cond_sql, value[0]))
        if default is not None:
            if default[1].cls != rtype.cls and default[1] != NULL_TYPE:
                default = self.conv(default, rtype)
            parts.append("ELSE %s" % default[0])
        parts.append("END")
        return " ".join(parts), widest_type(rtype, choices)

    def x_call(self, node, scope):
        name = node.name
        if hasattr(self.variables.get(name, (None,))[0], "table_element"):
            return self.variables[name][0].table_element(self, node, scope)
        handler = getattr(self, "f_" + name.replace(".", "__"), None)
        if handler is None:
            if name in SIMPLE_FUNCTIONS:
                return self.simple_function(node, scope, *SIMPLE_FUNCTIONS[name])
            if name in STORED_FUNCTIONS:
                rtype, function = STORED_FUNCTIONS[name]
                return self.ora("STORED:" + name, rtype, *[self.expr(a, scope) for a in node.args])
            raise err(904, '%s: invalid identifier' % ".".join('"%s"' % p for p in name.split(".")),
                      node.pos)
        return handler(node, scope)

    def args(self, node, scope, low, high=None):
        high = low if high is None else high
        if not low <= len(node.args) <= high:
            raise err(909 if len(node.args) > high else 938,
                      "invalid number of arguments" if len(node.args) > high
                      else "not enough arguments for function", node.pos)
        return [self.expr(arg, scope) for arg in node.args]

    def simple_function(self, node, scope, low, high, result):
        args = self.args(node, scope, low, high)
        if result == "arg":
            rtype = args[0][1] if args[0][1] != NULL_TYPE else VARCHAR
            if rtype.cls == "S":
                rtype = t_text(T_VARCHAR, rtype.char_size or self.max_string, rtype.semantics, rtype.form)
                if rtype.size == 0:
                    rtype = VARCHAR
        elif result == "num":
            rtype = args[0][1] if args and args[0][1].cls in "FB" else NUMBER
        else:
            rtype = result
        return self.ora(node.name, rtype, *args)

    # aggregates stay native
    def aggregate(self, node, scope, result=None):
        if node.star:
            if node.name != "COUNT":
                raise err(936, "missing expression", node.pos)
            return "count(*)", NUMBER
        args = self.args(node, scope, 1)
        sql, typ = args[0]
        inner = ("DISTINCT " if node.distinct else "") + sql
        func = node.name.lower()
        if node.name == "COUNT":
            return "count(%s)" % inner, NUMBER
        if node.name in ("MIN", "MAX"):
            return "%s(%s)" % (func, inner), typ
        if typ.cls == "S":
            inner = ("DISTINCT " if node.distinct else "") + self.conv(args[0], NUMBER)[0]
        if typ.cls not in "NFBS" and typ != NULL_TYPE:
            raise cv.inconsistent("NUMBER", typ.cls)
        rtype = typ if typ.cls in "FB" else NUMBER
        if node.name == "SUM":
            return "sum(%s)" % inner, rtype
        return "avg(%s)" % inner, rtype

    f_COUNT = f_SUM = f_MIN = f_MAX = f_AVG = aggregate

    def f_NVL(self, node, scope):
        a, b = self.args(node, scope, 2)
        if a[1] == NULL_TYPE or a[1].size == 0 and a[1].cls == "S":
            return "coalesce(%s, %s)" % (a[0], b[0]), b[1]
        if b[1].cls != a[1].cls and b[1] != NULL_TYPE:
            b = self.conv(b, a[1])
        typ = a[1]
        if typ.cls == "S" and b[1].cls == "S":
            typ = t_text(T_VARCHAR, max(a[1].char_size, b[1].char_size) or 1, a[1].semantics, a[1].form)
        return "coalesce(%s, %s)" % (a[0], b[0]), typ

    def f_NVL2(self, node, scope):
        a, b, c = self.args(node, scope, 3)
        rtype = widest_type(b[1], [b[1], c[1]])
        if c[1].cls != b[1].cls and c[1] != NULL_TYPE:
            c = self.conv(c, b[1])
        return "(CASE WHEN %s IS NOT NULL THEN %s ELSE %s END)" % (a[0], b[0], c[0]), rtype

    def f_COALESCE(self, node, scope):
        args = self.args(node, scope, 1, 255)
        typ = next((a[1] for a in args if a[1] != NULL_TYPE), NULL_TYPE)
        items = [a[0] if a[1].cls == typ.cls or a[1] == NULL_TYPE else self.conv(a, typ)[0] for a in args]
        return "coalesce(%s)" % ", ".join(items + (["NULL"] if len(items) == 1 else [])), \
            widest_type(typ, [a[1] for a in args])

    def f_NULLIF(self, node, scope):
        a, b = self.args(node, scope, 2)
        return "nullif(%s, %s)" % (a[0], b[0]), a[1]

    def f_DECODE(self, node, scope):
        if len(node.args) < 3:
            raise err(938, "not enough arguments for function", node.pos)
        args = [self.expr(arg, scope) for arg in node.args]
        subject = args[0]
        pairs = args[1:]
        default = pairs.pop() if len(pairs) % 2 else None
        rtype = pairs[1][1]
        choices = [pairs[index + 1][1] for index in range(0, len(pairs), 2)] + ([default[1]] if default else [])
        parts = ["CASE"]
        for index in range(0, len(pairs), 2):
            left, right = self.compare_pair(subject, pairs[index])
            value = pairs[index + 1]
            if value[1].cls != rtype.cls and value[1] != NULL_TYPE:
                value = self.conv(value, rtype)
            parts.append("WHEN (%s = %s OR (%s IS NULL AND %s IS NULL)) THEN %s"
                         % (left[0], right[0], left[0], right[0], value[0]))
        if default is not None:
            if default[1].cls != rtype.cls and default[1] != NULL_TYPE:
                default = self.conv(default, rtype)
            parts.append("ELSE %s" % default[0])
        return " ".join(parts) + " END", widest_type(rtype, choices)

    def f_TO_CHAR(self, node, scope):
        args = self.args(node, scope, 1, 3)
        typ = args[0][1]
        if typ.cls == "S" and len(args) == 1:
            return args[0][0], t_text(T_VARCHAR, typ.char_size or 1, typ.semantics, typ.form)
        size = 40 if typ.cls in "NFB" else 75
        if len(node.args) > 1 and node.args[1].kind == "string":
            size = max(len(node.args[1].value) * (3 if typ.cls in "DZ" else 1) + 2, 2)
        return self.ora("TO_CHAR", t_text(T_VARCHAR, size), *args[:2])

    def f_TO_NCHAR(self, node, scope):
        args = self.args(node, scope, 1, 2)
        return self.ora("TO_CHAR", t_text(T_VARCHAR, 40, "C", 2), *args)

    def f_TO_DATE(self, node, scope, rtype=DATE):
        args = self.args(node, scope, 1, 3)
        if args[0][1].cls in "DZ" and len(args) == 1:
            return self.conv(args[0], rtype)
        return self.ora("TO_DATE", rtype, *args[:2])

    def f_TO_TIMESTAMP(self, node, scope):
        return self.f_TO_DATE(node, scope, t_timestamp(T_TS, 9))

    def f_TO_TIMESTAMP_TZ(self, node, scope):
        return self.f_TO_DATE(node, scope, t_timestamp(T_TSTZ, 9))

    def f_TO_NUMBER(self, node, scope):
        args = self.args(node, scope, 1, 3)
        return self.ora("TO_NUMBER", NUMBER, *args[:2])

    def f_TO_BINARY_DOUBLE(self, node, scope):
        return self.conv(self.args(node, scope, 1)[0], BDOUBLE)

    def f_TO_BINARY_FLOAT(self, node, scope):
        return self.conv(self.args(node, scope, 1)[0], BFLOAT)

    def f_LENGTH(self, node, scope):
        args = self.args(node, scope, 1)
        return self.ora("LENGTH", NUMBER, *args)

    def f_LENGTHB(self, node, scope):
        return self.ora("LENGTHB", NUMBER, *self.args(node, scope, 1))

    def f_RPAD(self, node, scope):
        args = self.args(node, scope, 2, 3)
        size = self.max_string
        if node.args[1].kind == "number" and node.args[1].text.isdigit():
            size = max(1, min(int(node.args[1].text), self.max_string))
        form = args[0][1].form if args[0][1].cls == "S" else 1
        # The result holds `size` characters of any width: of the database
        # set, or national ones of up to two UTF-16 units.
        rtype = t_text(T_VARCHAR, size, "C", 1) if form == 1 else \
            t_text(T_VARCHAR, min(2 * size, self.max_string), "C", 2)
        return self.ora(node.name, rtype, *args)

    f_LPAD = f_RPAD

    def f_SUBSTR(self, node, scope):
        args = self.args(node, scope, 2, 3)
        typ = args[0][1]
        rtype = t_text(T_VARCHAR, typ.char_size or self.max_string, typ.semantics, typ.form) \
            if typ.cls == "S" and typ.size else VARCHAR
        return self.ora("SUBSTR", rtype, *args)

    def f_CONCAT(self, node, scope):
        a, b = self.args(node, scope, 2)
        return self.ora("CONCAT", t_text(T_VARCHAR, min(self.max_string, max(1, a[1].size + b[1].size))),
                        a, b)

    def f_ROUND(self, node, scope):
        args = self.args(node, scope, 1, 2)
        if args[0][1].cls in "DZ":
            return self.ora(node.name + "_DATE", DATE, *args)
        if args[0][1].cls == "S":
            args[0] = self.conv(args[0], NUMBER)
        rtype = args[0][1] if args[0][1].cls in "FB" else NUMBER
        return self.ora(node.name, rtype, *args)

    f_TRUNC = f_ROUND

    def f_GREATEST(self, node, scope):
        args = self.args(node, scope, 1, 255)
        typ = args[0][1]
        rest = [a if a[1].cls == typ.cls else self.conv(a, typ) for a in args[1:]]
        func = "max" if node.name == "GREATEST" else "min"
        items = [args[0][0]] + [a[0] for a in rest]
        if len(items) == 1:
            return items[0], typ
        nulls = " OR ".join("%s IS NULL" % item for item in items)
        return "(CASE WHEN %s THEN NULL ELSE %s(%s) END)" % (nulls, func, ", ".join(items)), \
            widest_type(typ, [a[1] for a in args])

    f_LEAST = f_GREATEST

    def f_NUMTODSINTERVAL(self, node, scope):
        return self.ora("NUMTODSINTERVAL", t_interval_ds(9, 9), *self.args(node, scope, 2))

    def f_NUMTOYMINTERVAL(self, node, scope):
        return self.ora("NUMTOYMINTERVAL", t_interval_ym(9), *self.args(node, scope, 2))

    def f_UNISTR(self, node, scope):
        args = self.args(node, scope, 1)
        size = args[0][1].char_size or self.max_string // 2
        return self.ora("UNISTR", t_text(T_VARCHAR, size, "C", 2), *args)

    def f_TZ_OFFSET(self, node, scope):
        return self.ora("TZ_OFFSET", t_text(T_VARCHAR, 6), *self.args(node, scope, 1))

    def datetime_arg(self, operand, text_as, classes="DZ"):
        """A datetime argument; text converts to text_as, other types are
        ORA-00932."""
        typ = operand[1]
        if typ.cls in classes or typ == NULL_TYPE:
            return operand
        if typ.cls == "S":
            return self.conv(operand, text_as)
        raise cv.inconsistent("DATE", typ.cls)

    def f_SYS_EXTRACT_UTC(self, node, scope):
        args = self.args(node, scope, 1)
        args[0] = self.datetime_arg(args[0], t_timestamp(T_TSTZ, 9))
        return self.ora("SYS_EXTRACT_UTC", t_timestamp(T_TS, args[0][1].fs_precision or 6), *args)

    def f_FROM_TZ(self, node, scope):
        args = self.args(node, scope, 2)
        args[0] = self.datetime_arg(args[0], t_timestamp(T_TS, 9), "D")
        return self.ora("FROM_TZ", t_timestamp(T_TSTZ, args[0][1].fs_precision or 6), *args)

    def f_EXTRACT(self, node, scope):
        args = self.args(node, scope, 2)
        field = node.args[0].value
        args[1] = self.datetime_arg(args[1], DATE, "DZYI")
        if field not in ("YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "TIMEZONE_HOUR",
                         "TIMEZONE_MINUTE", "TIMEZONE_REGION", "TIMEZONE_ABBR") or \
                (args[1][1].cls == "Y" and field not in ("YEAR", "MONTH")) or \
                (args[1][1].cls == "I" and field in ("YEAR", "MONTH")) or \
                (args[1][1].code == T_DATE and field in ("HOUR", "MINUTE", "SECOND")) or \
                (args[1][1].cls != "Z" and field.startswith("TIMEZONE")):
            raise err(30076, "invalid extract field for extract source", node.pos)
        if field in ("TIMEZONE_REGION", "TIMEZONE_ABBR"):
            return self.ora("EXTRACT", t_text(T_VARCHAR, 64), *args)
        return self.ora("EXTRACT", NUMBER, *args)

    def f_ADD_MONTHS(self, node, scope):
        args = self.args(node, scope, 2)
        return self.ora("ADD_MONTHS", DATE, self.datetime_arg(args[0], DATE), args[1])

    def f_LAST_DAY(self, node, scope):
        args = self.args(node, scope, 1)
        return self.ora("LAST_DAY", DATE, self.datetime_arg(args[0], DATE))

    def f_MONTHS_BETWEEN(self, node, scope):
        args = [self.datetime_arg(a, DATE) for a in self.args(node, scope, 2)]
        return self.ora("MONTHS_BETWEEN", NUMBER, *args)

    def f_DBMS_TRANSACTION__LOCAL_TRANSACTION_ID(self, node, scope):
        if len(node.args) > 1:
            raise err(909, "too many arguments", node.pos)
        create = bool(node.args) and node.args[0].kind == "name" and node.args[0].parts == ["TRUE"]
        return self.local_transaction_id(create)

    f_SYS__DBMS_TRANSACTION__LOCAL_TRANSACTION_ID = f_DBMS_TRANSACTION__LOCAL_TRANSACTION_ID

    def f_SYS_CONTEXT(self, node, scope):
        return self.ora("SYS_CONTEXT", t_text(T_VARCHAR, 256), *self.args(node, scope, 2, 3))

    def f_NLS_CHARSET_ID(self, node, scope):
        return self.ora("NLS_CHARSET_ID", NUMBER, *self.args(node, scope, 1))

    def f_SYS_GUID(self, node, scope):
        self.args(node, scope, 0)
        return "randomblob(16)", t_simple(T_RAW, 16)

    def f_HEXTORAW(self, node, scope):
        args = self.args(node, scope, 1)
        return self.conv(args[0], t_simple(T_RAW, max(1, (args[0][1].char_size or 4000) // 2)))

    def f_RAWTOHEX(self, node, scope):
        args = self.args(node, scope, 1)
        return self.ora("TO_CHAR", t_text(T_VARCHAR, max(1, args[0][1].size * 2)), args[0])

    def f_BITAND(self, node, scope):
        a, b = self.args(node, scope, 2)
        return "(%s & %s)" % (a[0], b[0]), NUMBER

    def f_DBMS_RANDOM__VALUE(self, node, scope):
        self.args(node, scope, 0, 2)
        return "((random() / 18446744073709551616.0) + 0.5)", NUMBER


# name -> (fewest arguments, most, result: 'arg' (the first argument's text
# type), 'num' (NUMBER or the first argument's binary type), or a type)
def _is_local_transaction_id(parts):
    return parts[-2:] == ["DBMS_TRANSACTION", "LOCAL_TRANSACTION_ID"] and parts[:-2] in ([], ["SYS"])


SIMPLE_FUNCTIONS = {
    "UPPER": (1, 1, "arg"), "LOWER": (1, 1, "arg"), "INITCAP": (1, 1, "arg"),
    "TRIM": (1, 1, "arg"), "LTRIM": (1, 2, "arg"), "RTRIM": (1, 2, "arg"),
    "REPLACE": (2, 3, VARCHAR), "INSTR": (2, 4, NUMBER), "CHR": (1, 1, t_text(T_VARCHAR, 1)),
    "ASCII": (1, 1, NUMBER), "ABS": (1, 1, "num"), "CEIL": (1, 1, "num"), "FLOOR": (1, 1, "num"),
    "MOD": (2, 2, "num"), "POWER": (2, 2, "num"), "SIGN": (1, 1, "num"), "SQRT": (1, 1, "num"),
    "EXP": (1, 1, "num"), "LN": (1, 1, "num"), "REVERSE": (1, 1, "arg"),
}


__all__ = ["Compiler", "Compiled", "TableDef", "ColumnDef", "quote", "sql_literal", "NULL_TYPE"]

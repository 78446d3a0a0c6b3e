"""Stand-in for the SQL engine until it lands: SELECT of literals and binds
FROM DUAL, and nothing else (ORA-00900)."""

import decimal
import re
from collections import namedtuple

Column = namedtuple("Column", "name ora_type size char_size precision scale fs_precision nullable charset_form")


class OraError(Exception):
    def __init__(self, code, text, offset=0):
        self.code = code
        self.message = "ORA-%05d: %s" % (code, text)
        self.offset = offset
        super().__init__(self.message)


class Statement:
    def __init__(self, kind, sql_command, bind_names, columns):
        self.kind, self.sql_command, self.bind_names, self.columns = kind, sql_command, bind_names, columns


class Result:
    def __init__(self, statement, rows, rowcount=0):
        self.statement = statement
        self.columns = statement.columns
        self.rows = rows
        self.rowcount = rowcount
        self.row_counts = []
        self.batch_errors = []
        self.out_binds = {}
        self.returning = {}
        self.implicit_results = []
        self.last_rowid = None


SELECT = re.compile(r"^\s*select\s+(.*?)\s+from\s+dual\s*$", re.I | re.S)


class Session:
    def _items(self, sql):
        match = SELECT.match(sql)
        if not match:
            raise OraError(900, "invalid SQL statement")
        return [item.strip() for item in match.group(1).split(",")]

    def describe(self, sql):
        items = self._items(sql)
        names, cols = [], []
        for i, item in enumerate(items):
            if item.startswith(":"):
                names.append(item[1:].upper())
                cols.append(Column(item[1:].upper(), 1, 4000, 4000, 0, 0, 0, True, 1))
            elif item.startswith("'"):
                cols.append(Column(item.upper(), 96, len(item) - 2, len(item) - 2, 0, 0, 0, False, 1))
            else:
                cols.append(Column(item.upper(), 2, 22, 0, 0, -127, 0, False, 0))
        return Statement("query", 3, names, cols)

    def execute(self, sql, binds, *, array=None, batch_errors=False, returning=False):
        statement = self.describe(sql)
        row = []
        for item in self._items(sql):
            if item.startswith(":"):
                v = binds[item[1:].upper()]
                row.append(None if v is None else str(v))
            elif item.startswith("'"):
                row.append(item[1:-1])
            else:
                row.append(decimal.Decimal(item))
        return Result(statement, [tuple(row)])

    def commit(self):
        pass

    def rollback(self):
        pass


class Database:
    def session(self):
        return Session()

"""Database links of the SQL engine.  A link leads back to the same
database: `view@link` reads what `view` reads, so a test sees a remote
dictionary without a second server.

    CREATE [SHARED] [PUBLIC] DATABASE LINK name
        [CONNECT TO CURRENT_USER | CONNECT TO user IDENTIFIED BY password]
        [USING 'connect text']
    DROP [PUBLIC] DATABASE LINK name

The name may be dotted (a domain) and its parts quoted (quoted parts keep
their case); it is kept per database under its owner, PUBLIC for a public
link, and listed in ALL_DB_LINKS: USERNAME is the CONNECT TO user,
CURRENT_USER for a current-user link and NULL without CONNECT TO.  A
statement that names `@link` is run with the link taken out of its text
(blanked, so parse offsets stay), the session's own link found before a
public one; a link nobody created fails with ORA-02019.  Links are
counted per name as executed statements use them (`uses_of(db)`); tests read the
count of the server's database with the function KX_DB_LINK_USES(name).
"""

import threading
import weakref

from .sqlengine_parse import tokenize
from .sqlengine_values import err

ORA_NO_LINK = 2019
ORA_NAME_USED = 2011
ORA_NOT_FOUND = 2024


class Link:
    def __init__(self, owner, name, username, host, created):
        self.owner = owner
        self.name = name
        self.username = username
        self.host = host
        self.created = created


class Links:
    def __init__(self):
        self.lock = threading.Lock()
        self.links = {}      # (owner, name) -> Link
        self.uses = {}       # name -> statements that named it


_registries = weakref.WeakKeyDictionary()
_registries_lock = threading.Lock()


def links_of(db):
    with _registries_lock:
        links = _registries.get(db)
        if links is None:
            links = _registries[db] = Links()
        return links


def uses_of(db):
    links = links_of(db)
    with links.lock:
        return dict(links.uses)


def _link_name(tokens, i):
    """The dotted name at tokens[i] (id or qid parts) and the index after it;
    (None, i) when there is none."""
    parts = []
    while i < len(tokens) and tokens[i].kind in ("id", "qid"):
        parts.append(tokens[i].value)
        if i + 1 < len(tokens) and tokens[i + 1].kind == "op" and tokens[i + 1].value == ".":
            i += 2
            continue
        i += 1
        break
    return (".".join(parts) if parts else None), i


def _words(tokens, i, *words):
    return all(i + k < len(tokens) and tokens[i + k].kind == "id" and tokens[i + k].value == w
               for k, w in enumerate(words))


def _ddl(session, sql, tokens):
    """A CREATE or DROP DATABASE LINK, or None for any other text."""
    i = 0
    if _words(tokens, 0, "CREATE"):
        i = 1
        shared = _words(tokens, i, "SHARED")
        i += shared
        public = _words(tokens, i, "PUBLIC")
        i += public
        if not _words(tokens, i, "DATABASE", "LINK"):
            return None
        name, i = _link_name(tokens, i + 2)
        if name is None:
            raise err(2010, "missing host connect string", tokens[i].pos)
        username = None
        if _words(tokens, i, "CONNECT", "TO"):
            i += 2
            if _words(tokens, i, "CURRENT_USER"):
                username = "CURRENT_USER"
                i += 1
            else:
                if tokens[i].kind not in ("id", "qid"):
                    raise err(2010, "missing host connect string", tokens[i].pos)
                username = tokens[i].value
                i += 1
                if not _words(tokens, i, "IDENTIFIED", "BY") or tokens[i + 2].kind not in ("id", "qid"):
                    raise err(988, "missing or invalid password(s)", tokens[i].pos)
                i += 3
        host = None
        if _words(tokens, i, "USING"):
            if tokens[i + 1].kind != "str":
                raise err(2010, "missing host connect string", tokens[i + 1].pos)
            host = tokens[i + 1].value
            i += 2
        if tokens[i].kind != "eof":
            raise err(933, "SQL command not properly ended", tokens[i].pos)
        owner = "PUBLIC" if public else (session.current_schema or session.user)
        session.commit()
        links = links_of(session.db)
        import datetime
        with links.lock:
            if (owner, name) in links.links:
                raise err(ORA_NAME_USED, "database link name %s already exists" % name)
            links.links[(owner, name)] = Link(owner, name, username, host,
                                              datetime.datetime.now().replace(microsecond=0))
        session.db.refresh_dictionary(session)
        return True
    if _words(tokens, 0, "DROP"):
        i = 1
        public = _words(tokens, i, "PUBLIC")
        i += public
        if not _words(tokens, i, "DATABASE", "LINK"):
            return None
        name, i = _link_name(tokens, i + 2)
        owner = "PUBLIC" if public else (session.current_schema or session.user)
        session.commit()
        links = links_of(session.db)
        with links.lock:
            if links.links.pop((owner, name), None) is None:
                raise err(ORA_NOT_FOUND, "database link not found")
        session.db.refresh_dictionary(session)
        return True
    return None


def _without_links(session, sql, tokens, count):
    """The text with every `@link` blanked (the uses counted when count);
    None when it names none or is DDL, which keeps its links (a synonym
    over a link)."""
    if tokens[0].kind == "id" and tokens[0].value in ("CREATE", "DROP", "ALTER"):
        return None
    spans = []
    links = links_of(session.db)
    owner = session.current_schema or session.user
    named = []
    for i, tok in enumerate(tokens):
        if tok.kind != "op" or tok.value != "@":
            continue
        name, end = _link_name(tokens, i + 1)
        if name is None:
            continue
        with links.lock:
            link = links.links.get((owner, name)) or links.links.get(("PUBLIC", name))
        if link is None:
            raise err(ORA_NO_LINK, "connection description for remote database not found", tok.pos)
        last = tokens[end - 1]
        spans.append((tok.pos, last.pos + len(last.text)))
        named.append(link.name)
    if not spans:
        return None
    with links.lock:
        for name in named if count else ():
            links.uses[name] = links.uses.get(name, 0) + 1
    text = sql
    for start, stop in spans:
        text = text[:start] + " " * (stop - start) + text[stop:]
    return text


class StatementHook:
    """sqlengine.STATEMENT_HOOKS entry: link DDL, and statements over links."""

    def describe(self, session, sql):
        upper = sql.lstrip()[:7].upper()
        if upper.startswith("CREATE") or upper.startswith("DROP"):
            tokens = tokenize(sql)
            if any(_words(tokens, i, "DATABASE", "LINK") for i in range(1, 4)):
                from .sqlengine import Statement
                return Statement(sql, "ddl", 0, [])
        if "@" not in sql:
            return None
        tokens = tokenize(sql)
        text = _without_links(session, sql, tokens, False)
        return None if text is None else session.describe(text)

    def execute(self, session, sql, binds):
        tokens = None
        upper = sql.lstrip()[:7].upper()
        if upper.startswith("CREATE") or upper.startswith("DROP"):
            tokens = tokenize(sql)
            if _ddl(session, sql, tokens):
                from .sqlengine import Result, Statement
                return Result(Statement(sql, "ddl", 0, []))
        if "@" not in sql:
            return None
        tokens = tokens or tokenize(sql)
        text = _without_links(session, sql, tokens, True)
        if text is None:
            return None
        result = session.execute(text, binds)
        result.statement.sql = sql
        return result


def kx_db_link_uses(name):
    """KX_DB_LINK_USES(name): how many statements of the server's database
    named the link."""
    from . import execute
    return uses_of(execute.database()).get(name, 0)


def dictionary_rows(db, out):
    """sqlengine_dictionary.ROW_HOOKS entry: ALL_DB_LINKS."""
    links = links_of(db)
    with links.lock:
        for link in links.links.values():
            out["ALL_DB_LINKS"].append((link.owner, link.name, link.username, link.host, link.created))


def install():
    """Joins the SQL engine's statement hooks and the dictionary; once."""
    from . import sqlengine, sqlengine_dictionary, sqlengine_runtime
    from .sqlengine_values import NUMBER
    sqlengine_runtime.STORED_FUNCTIONS["KX_DB_LINK_USES"] = (NUMBER, kx_db_link_uses)
    if not any(isinstance(hook, StatementHook) for hook in sqlengine.STATEMENT_HOOKS):
        sqlengine.STATEMENT_HOOKS.append(StatementHook())
    if dictionary_rows not in sqlengine_dictionary.ROW_HOOKS:
        sqlengine_dictionary.ROW_HOOKS.append(dictionary_rows)

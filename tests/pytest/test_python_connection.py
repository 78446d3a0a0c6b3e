"""The module's `connection` against the TNS test server, in direct mode and
through the stand-in client library (the client-library home): connect
texts and keywords, key aliases and wrong keys, server errors with their
ORA code, commit and rollback, autocommit, closing, TLS, and resources over
many connect/close cycles."""

import datetime
import decimal
import gc
import os
import resource
import socket
import subprocess
import sys
import textwrap

import pytest

import oracle
from harness import ServerProcess
from python_homes import SCOTT, keys

USERS = [
    SCOTT,
    # A password that an unquoted keyword would split into more keys.
    {"name": "semi", "password": "ti;ger=x\"y", "verifier": 18453},
]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=USERS) as started:
        yield started


def run_python(code, **env):
    """Runs code in a fresh interpreter with the test's module path and the
    environment changes; answers its standard output."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=dict(os.environ, **env),
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


def text_of(params):
    return ";".join(f"{k}={v}" for k, v in params.items())


def test_connect_with_a_text_keywords_and_both(server, home):
    params = keys(server, home)
    for conn in (oracle.connect(text_of(params)),
                 oracle.connect(**params),
                 oracle.connect(text_of({k: params[k] for k in ("Direct", "DSN")}),
                                UserName="scott", Password="tiger")):
        assert conn.server_version.startswith("Oracle Database")
        assert conn.autocommit is True and conn.pooled is False and conn.pool_id == 0
        assert isinstance(conn.id, int)
        conn.close()


def test_direct_mode_keys_host_port_service(server):
    conn = oracle.connect(Direct=True, Host=server.host, Port=server.port, ServiceName="test",
                          UserName="scott", Password="tiger")
    assert conn.connectstring == (f"Direct=True;Host={server.host};Port={server.port};"
                                  "ServiceName=test;UserName=scott;Password=")
    conn.close()


ALIASES = [
    ("UserName", "User ID"), ("UserName", "UID"), ("UserName", "User"), ("UserName", "User Name"),
    ("Password", "PWD"), ("DSN", "Data Source"), ("DSN", "Server"),
]


@pytest.mark.parametrize("key,alias", ALIASES)
def test_key_aliases(server, home, key, alias):
    params = keys(server, home)
    params[alias] = params.pop(key)
    oracle.connect(text_of(params)).close()


@pytest.mark.parametrize("extra,check", [
    ({"pool_id": 5}, lambda c: c.pool_id == 5),
    ({"PoolId": 6}, lambda c: c.pool_id == 6),
    ({"disable_pooling": True}, lambda c: c.pooled is False),
    ({"DisablePooling": "true"}, lambda c: c.pooled is False),
    ({"Autocommit": False}, lambda c: c.autocommit is False),
    ({"Autocommit": "false"}, lambda c: c.autocommit is False),
    ({"TimeKind": "UTC"}, lambda c: "TimeKind=UTC" in c.connectstring),
    ({"DATABASE": ""}, lambda c: True),
    ({"database": ""}, lambda c: True),
])
def test_python_keys(server, home, extra, check):
    conn = oracle.connect(**keys(server, home, **extra))
    assert check(conn)
    conn.close()


TIME_KIND_SENT = [
    (1, datetime.datetime(2024, 1, 2, 3, 4, 5), datetime.datetime(2024, 7, 1, 23, 59, 59, 123456)),
    (2, datetime.datetime(1899, 12, 30), datetime.datetime(1, 1, 1, 0, 0, 0, 1)),
]

TIME_KIND_CHILD = """
import datetime, oracle
for kind in ("Local", "UTC"):
    conn = oracle.connect(**{params!r}, TimeKind=kind)
    cursor = conn.cursor()
    table = "time_kind_{home}_" + kind
    try:
        cursor.execute("drop table " + table)
    except oracle.DatabaseError:
        pass
    cursor.execute("create table " + table + " (k number(9), d date, t timestamp(6))")
    cursor.executemany("insert into " + table + " values (:k, :d, :t)", {sent!r})
    cursor.execute("select k, d, t from " + table + " order by k")
    print(kind, "TimeKind=" + kind in conn.connectstring, cursor.fetchall())
    conn.close()
"""


def test_time_kind_changes_no_value(server, home, oracledb):
    """TimeKind is kept with the connection and no DATE or TIMESTAMP value
    follows it: in a zone far from UTC the values bound under `UTC` are
    the clock values sent, read back so by the module and by
    python-oracledb, as under `Local`."""
    out = run_python(TIME_KIND_CHILD.format(params=keys(server, home), home=home[0], sent=TIME_KIND_SENT),
                     TZ="Asia/Kathmandu")
    assert out.splitlines() == [f"{kind} True {TIME_KIND_SENT!r}" for kind in ("Local", "UTC")]
    peer = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    try:
        cursor = peer.cursor()
        for kind in ("Local", "UTC"):
            cursor.execute(f"select k, d, t from time_kind_{home[0]}_{kind} order by k")
            assert cursor.fetchall() == TIME_KIND_SENT, kind
    finally:
        peer.close()


@pytest.mark.parametrize("extra,message", [
    ({"Nonsense": "1"}, "Connection parameter name is unknown: Nonsense"),
    ({"DATABASE": "x"}, "Connection parameter name is unknown: DATABASE"),
    ({"PoolId": "many"}, "PoolId"),
    ({"TimeKind": "Mars"}, "TimeKind"),
    ({"Direct": "perhaps"}, "Direct"),
    # A UTF-16 call environment holds only UTF-16 session text.
    ({"Unicode Environment": True}, "^UseUnicode option must be set to True for Unicode OCI environment$"),
])
def test_wrong_keys_are_clear_errors(server, home, extra, message):
    with pytest.raises(oracle.OperationalError, match=message):
        oracle.connect(**keys(server, home, **extra))


def test_min_logon_scheme_is_refused_outside_direct_mode(server):
    """The client library's home has its own lowest logon: the key given
    there is refused, in either spelling and for every value (the default's
    too), so that a floor the caller set is never silently not applied;
    its refusal of an old server's logon does not point at the key."""
    if not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    for given in ({"MinLogonScheme": "12c"}, {"Min Logon Scheme": "11g"}, {"MinLogonScheme": "Positional"}):
        with pytest.raises(oracle.OperationalError, match="^Min Logon Scheme applies to direct mode only$"):
            oracle.connect(**keys(server, "client", **given))
    with pytest.raises(oracle.OperationalError, match="^Min Logon Scheme applies to direct mode only$"):
        oracle.connect(f"Direct=False;Min Logon Scheme=10g;Data Source={server.host}:{server.port}/test;"
                       "User ID=scott;Password=tiger")
    with pytest.raises(oracle.DatabaseError) as refused:
        oracle.connect(**keys(server, "client", DSN=f"{server.host}:{server.port}/test.ttc-4"))
    assert refused.value.error_code == "28040"
    assert "Min Logon Scheme" not in str(refused.value)
    oracle.connect(**keys(server, "direct", MinLogonScheme="12c")).close()


def test_a_list_of_ports_is_refused_with_the_way_to_list_addresses(server, home):
    """Port takes one port: a list is refused in both homes, naming the rule;
    the connect descriptor the error shows reaches the server past a closed
    first address."""
    with pytest.raises(oracle.OperationalError,
                       match=r'"1521,1522" is not a port number \(1 to 65535\): the key takes one port; several '
                             r"addresses go in DSN as a connect descriptor") as raised:
        oracle.connect(**keys(server, home, DSN="", Direct=home == "direct", Host=server.host, Port="1521,1522",
                              ServiceName="test"))
    assert getattr(raised.value, "error_code", None) is None
    addresses = "".join(f"(ADDRESS=(PROTOCOL=TCP)(HOST={server.host})(PORT={port}))"
                        for port in (closed_port(), server.port))
    conn = oracle.connect(**keys(server, home, DSN=f"(DESCRIPTION=(ADDRESS_LIST={addresses})"
                                                  "(CONNECT_DATA=(SERVICE_NAME=test)))"))
    assert conn.cursor().execute("select 1 from dual").fetchall() == [(1,)]
    conn.close()


@pytest.mark.parametrize("text,extra,name", [
    ("PORT=", {"Port": "1521"}, "Port"),
    ("HOST=", {"Host": "127.0.0.1"}, "Host"),
    ("PASSWORD=", {}, "Password"),
    ("DSN=", {}, "DSN"),
])
def test_an_empty_key_is_a_value_and_counts_once(server, home, text, extra, name):
    """HOST, PORT, PASSWORD and DSN are keys: an empty one is not dropped as
    an unknown DATABASE is, and the same name twice is refused."""
    with pytest.raises(oracle.OperationalError, match=f"^Connection parameter can't be added twice: {name}$"):
        oracle.connect(text, **keys(server, home, **extra))


@pytest.mark.parametrize("text,extra,message", [
    ("", {"UserName": "sc\ud800"}, "the value of UserName cannot be encoded"),
    ("", {"Password": "ti\udfff"}, "the value of Password cannot be encoded"),
    ("", {"Schema": "\udc00"}, "the value of Schema cannot be encoded"),
    ("", {"k\ud800": "1"}, "a connect key's name cannot be encoded"),
    ("Character Set=\ud800", {}, "the connect text cannot be encoded"),
])
def test_text_utf8_cannot_hold_is_a_data_error(server, home, text, extra, message):
    """A lone surrogate in a connect key is the module's DataError with the
    interpreter's reason, never Python's UnicodeEncodeError; the refused
    text is not kept as the error's cause."""
    params = keys(server, home, **extra)
    with pytest.raises(oracle.DataError) as raised:
        oracle.connect(text, **params) if text else oracle.connect(**params)
    assert str(raised.value).startswith(message + ": 'utf-8' codec can't encode character")
    assert raised.value.__cause__ is None and raised.value.__context__ is None


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


DIRECT_ONLY_HINT = ("only in direct mode (Direct=True); without it the client library connects to the "
                    "server that DSN names, e.g. DSN=host:port/service)")


# Host, Port, ServiceName and SID without Direct=True are dropped (the
# client library goes to DSN); a connect that then fails names them.
@pytest.mark.parametrize("params,hint", [
    ({"Host": "{host}", "Port": "{port}", "ServiceName": "test"}, "Host, Port, ServiceName count " + DIRECT_ONLY_HINT),
    ({"SID": "orcl"}, "SID counts " + DIRECT_ONLY_HINT),
    ({"Port": "{port}"}, "Port counts " + DIRECT_ONLY_HINT),
    ({"Direct": True, "Host": "127.0.0.1", "Port": "{closed}", "ServiceName": "test"}, None),
    ({}, None),
])
def test_direct_only_keys_without_direct_are_named(server, params, hint):
    closed = closed_port()
    given = {k: v.format(host=server.host, port=server.port, closed=closed) if isinstance(v, str) else v
             for k, v in params.items()}
    text = {"Direct": False, "DSN": f"127.0.0.1:{closed}/test", "UserName": "scott", "Password": "tiger"}
    text.update(given)
    if text["Direct"]:
        del text["DSN"]
    elif not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**text)
    message = str(caught.value)
    assert message.startswith("NET: Service unavailable (Connection refused)\n<Host = 127.0.0.1:")
    if hint:
        assert message.endswith(">\n(" + hint)
    else:
        assert "direct mode" not in message


def test_network_failures_say_what_happened(home):
    """The fixed text first, then what the system said, and the address on a
    line of its own (no carriage return that a terminal would overwrite the
    line with)."""
    closed = closed_port()
    refused = {"Direct": home == "direct", "DSN": f"127.0.0.1:{closed}/test", "UserName": "u", "Password": "p"}
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**refused)
    assert str(caught.value) == f"NET: Service unavailable (Connection refused)\n<Host = 127.0.0.1:{closed}>"
    try:
        socket.getaddrinfo("no-such-host.invalid", 1521)
        pytest.skip("the resolver answers for .invalid")
    except socket.gaierror as error:
        reason = error.strerror
    unknown = dict(refused, DSN="no-such-host.invalid:1521/test")
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**unknown)
    assert str(caught.value) == f"NET: Invalid host ({reason})\n<Host = no-such-host.invalid:1521>"


def test_a_missing_client_library_says_why_and_what_else_works():
    code = """
        import oracle
        try:
            oracle.connect("DSN=db:1521/orcl;UserName=u;Password=p")
        except oracle.Error as e:
            print(e)
    """
    out = run_python(code, OCIDLL="/nonexistent/libclntsh.so.99")
    assert out == ("Cannot load OCI: /nonexistent/libclntsh.so.99 (/nonexistent/libclntsh.so.99: cannot open "
                   "shared object file: No such file or directory); tried /nonexistent/libclntsh.so.99; set "
                   "OCIDLL or ORACLE_HOME to the client library, or connect with Direct=True, which needs no "
                   "client library\n")
    # A library that loads but is no client library (a zlib).
    import ctypes.util
    zlib = ctypes.util.find_library("z")
    if not zlib:
        pytest.skip("no zlib to load")
    out = run_python(code, OCIDLL=zlib)
    assert out == (f"Cannot load OCI: {zlib} is not a client library (it exports no OCI function); set OCIDLL or "
                   "ORACLE_HOME to the client library, or connect with Direct=True, which needs no client library\n")


def test_argument_errors():
    with pytest.raises(oracle.ProgrammingError, match="no arguments specified"):
        oracle.connect()
    with pytest.raises(oracle.ProgrammingError, match="incorrect number of arguments"):
        oracle.connect("a=1", "b=2")
    with pytest.raises(TypeError):
        oracle.connect(5)
    with pytest.raises(oracle.ProgrammingError, match="invalid connection parameter name"):
        oracle.connect(**{"User;Password": "x"})


def test_errors_of_python_callbacks_pass_through_unchanged():
    """A keyword value's __str__ that raises: its own exception reaches the
    caller, not a module class in its place."""
    class Refuses:
        def __str__(self):
            raise KeyError("from __str__")

    with pytest.raises(KeyError, match="from __str__"):
        oracle.connect(UserName=Refuses())
    with pytest.raises(KeyError, match="from __str__"):
        oracle.connect("Direct=True", Password=Refuses())


def test_keyword_values_cannot_add_or_override_keys(server, home):
    """A keyword value holding ';', '=' or '"' stays one value: the user
    whose password holds all three logs on, and a value that spells another
    key gives the logon that value whole (ORA-01017), not a new key."""
    oracle.connect(**keys(server, home, UserName="semi", Password=USERS[1]["password"])).close()
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**keys(server, home, Password="wrong;Password=tiger"))
    assert caught.value.error_code == "1017"


def test_server_error_carries_its_ora_code(server, home):
    with pytest.raises(oracle.OraOperationalError) as caught:
        oracle.connect(**keys(server, home, Password="bad"))
    error = caught.value
    assert error.error_code == "1017"
    assert str(error).startswith("ORA-01017")
    assert isinstance(error, oracle.OperationalError) and isinstance(error, oracle.DatabaseError)


def test_password_is_never_shown(server, home):
    for key in ("Password", "PWD"):
        params = keys(server, home)
        params[key] = params.pop("Password")
        conn = oracle.connect(text_of(params))
        for shown in (conn.connectstring, repr(conn)):
            assert "tiger" not in shown and f"{key}=" in shown
        assert repr(conn).startswith("<connection object at 0x") and repr(conn).endswith("connected=True>")
        conn.close()
        assert repr(conn).endswith("connected=False>")


def test_exception_attributes_are_the_module_classes(server, home):
    conn = oracle.connect(**keys(server, home))
    for name in ("Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
                 "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError"):
        assert getattr(conn, name) is getattr(oracle, name)
    conn.close()
    assert conn.Error is None


def test_commit_and_rollback_without_pending_work_send_nothing(server, home):
    """With nothing pending (no statement has run: the cursor comes later)
    commit and rollback succeed without a call to the server; the server's
    log shows the session's calls."""
    seen = {e["conn"] for e in server.events()}
    conn = oracle.connect(**keys(server, home))
    conn.commit()
    conn.rollback()
    conn.autocommit = False
    conn.commit()
    conn.rollback()
    conn.close()
    (cid,) = sorted({e["conn"] for e in server.events()} - seen)
    assert server.wait_for(lambda e: e["conn"] == cid and e["event"] == "closed")
    calls = [e["kind"] for e in server.events() if e["conn"] == cid and e["event"] == "call"]
    assert "commit" not in calls and "rollback" not in calls
    assert calls[-1] == "logoff"


# A server that answers TTC version 4, as one before release 8.0 does: it
# gets the positional logon, which Min Logon Scheme=Positional allows, then
# statements by the legacy call, each bind's value sent after the server's
# I/O vector asked for it and the columns described by position.  Direct
# mode only: the client library's home keeps to its own lowest logon.
# (the statement, its bind values, the rows it gives)
OLD_SERVER_QUERIES = [
    ("select 1 from dual", {}, [(1,)]),
    ("select :a || 'b', :n + 1 from dual", {"a": "a", "n": 41}, [("ab", 42)]),
]


def test_a_server_before_release_8(server):
    seen = {e["conn"] for e in server.events()}
    conn = oracle.connect(**keys(server, "direct", DSN=f"{server.host}:{server.port}/test.ttc-4",
                                 MinLogonScheme="Positional"))
    cursor = conn.cursor()
    for sql, values, rows in OLD_SERVER_QUERIES:
        cursor.execute(sql, values)
        assert cursor.fetchall() == rows, sql
    table = "old_server"
    try:
        cursor.execute(f"drop table {table}")
    except oracle.DatabaseError:
        pass
    cursor.execute(f"create table {table} (id number, name varchar2(10))")
    # Input, output and both: the text binds are long (32512 bytes in a
    # block), so the server marks the later out value.
    cursor.execute("create or replace procedure old_server_p(a in number, b out varchar2, c in out varchar2) "
                   "is begin b := 'b' || a; c := c || '!'; end;")
    assert cursor.callproc("old_server_p", (5, None, "x")) == (5, "b5", "x!")
    conn.autocommit = False
    cursor.execute(f"insert into {table} values (:id, :name)", {"id": 7, "name": "seven"})
    conn.commit()
    conn.close()
    (cid,) = sorted({e["conn"] for e in server.events()} - seen)
    assert server.wait_for(lambda e: e["conn"] == cid and e["event"] == "closed")
    events = [e for e in server.events() if e["conn"] == cid]
    assert [e["kind"] for e in events if e["event"] == "logon" and "kind" in e] == ["positional"] * 2
    calls = {e["kind"] for e in events if e["event"] == "call"}
    assert {"legacy", "describe-position", "commit"} <= calls and "execute" not in calls
    # The session's own block (out values only), the bound query, the
    # procedure call and the insert.
    vectors = [(e["directions"], e["values"]) for e in events if e["event"] == "iovector"]
    assert ("20,20", "after") in vectors and ("30,30,30", "after") in vectors
    assert any(values == "none" and set(directions.split(",")) == {"10"} for directions, values in vectors), vectors
    # Committed: another session sees the row.
    other = oracle.connect(**keys(server, "direct"))
    check = other.cursor()
    check.execute(f"select id, name from {table}")
    assert check.fetchall() == [(7, "seven")]
    check.execute(f"drop table {table}")
    check.execute("drop procedure old_server_p")
    other.close()


# Servers of releases 8.0.3 to 9.2 (TTC versions 5 to 8): a query by the
# legacy call (its describe information without the all-in-one call's
# byte before the columns), binds (DML by the legacy call below TTC 8),
# a procedure call, and LOBs both ways: locators bound (below TTC 6 without
# their length word), the LOB calls' older layout, and character LOB data
# as the int array of UTF-16 units these versions exchange.  The expected
# values are the server's own SQL over what was stored.
OLD_LOB_TEXT = "ab\u00e9\u20ac\U0001f600" * 4000         # 20000 characters, 24000 UTF-16 units
OLD_LOB_BYTES = bytes(range(256)) * 100


@pytest.mark.parametrize("ttc", [5, 6, 7, 8])
def test_servers_of_releases_8_and_9(server, home, ttc):
    conn = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/test.ttc-{ttc}"))
    cursor = conn.cursor()
    table = f"old_{home}_{ttc}"
    try:
        cursor.execute(f"drop table {table}")
    except oracle.DatabaseError:
        pass
    cursor.execute(f"create table {table} (id number(9), n number, s varchar2(20), c clob, b blob)")
    cursor.execute(f"insert into {table} values (:id, :n, :s, :c, :b)",
                   {"id": 1, "n": 12345678901234567890123, "s": "one", "c": OLD_LOB_TEXT, "b": OLD_LOB_BYTES})
    cursor.execute(f"insert into {table} values (:id, :n, :s, :c, :b)",
                   {"id": 2, "n": 0.5, "s": "\u00e9t\u00e9", "c": "short", "b": b"\x00\x01"})
    cursor.execute(f"insert into {table} values (3, null, null, null, null)")
    cursor.execute(f"select id, n, s, c, b from {table} order by id")
    assert cursor.fetchall() == [(1, 12345678901234567890123, "one", OLD_LOB_TEXT, OLD_LOB_BYTES),
                                 (2, 0.5, "\u00e9t\u00e9", "short", b"\x00\x01"),
                                 (3, None, None, None, None)]
    # What the server stored, by its own SQL.
    cursor.execute(f"select id, to_char(n), length(s), length(c), substr(c, 1, 5), length(b) from {table} "
                   "where id < :last order by id", {"last": 3})
    assert cursor.fetchall() == [(1, "12345678901234567890123", 3, 20000, "ab\u00e9\u20ac\U0001f600", 25600),
                                 (2, ".5", 3, 5, "short", 2)]
    cursor.execute(f"create or replace procedure {table}_p(a in number, b out varchar2, c in out number) "
                   f"is begin select s || a into b from {table} where id = 1; c := c * 2; end;")
    assert cursor.callproc(f"{table}_p", (5, None, 21)) == (5, "one5", 42)
    cursor.execute(f"drop procedure {table}_p")
    cursor.execute(f"drop table {table}")
    conn.close()


# A text bound past 32 KB travels as a temporary LOB, which the client frees
# after the statement: below TTC 9 by a LOB call of its own, from 9 on by a
# piggy-back in front of its next call.  The next statement and the open
# transaction must survive either way.
@pytest.mark.parametrize("ttc,freed_by", [(8, "event=lob operation=0x111"),
                                          (9, "event=piggyback code=96 operation=0x80111 freed=1"),
                                          (10, "event=piggyback code=96 operation=0x80111 freed=1")])
def test_a_temporary_lob_is_freed_and_the_session_goes_on(server, home, ttc, freed_by):
    table = f"tmplob_{home}_{ttc}"
    dsn = f"{server.host}:{server.port}/test.ttc-{ttc}"
    conn = oracle.connect(**keys(server, home, DSN=dsn))
    cursor = conn.cursor()
    cursor.execute(f"create table {table} (id number, c clob)")
    conn.autocommit = False
    text = "\u00e9" * 20000 + "x"                  # 40,001 bytes in UTF-8
    cursor.execute(f"insert into {table} values (:id, :c)", {"id": 1, "c": text})
    cursor.execute(f"select id, length(c), c from {table}")
    assert cursor.fetchall() == [(1, 20001, text)]
    conn.commit()
    conn.close()
    with open(server.log_path, encoding="utf-8") as log:
        assert freed_by in log.read()
    check = oracle.connect(**keys(server, home, DSN=dsn))
    check_cursor = check.cursor()
    check_cursor.execute(f"select count(*) from {table}")
    assert check_cursor.fetchall() == [(1,)]
    check_cursor.execute(f"drop table {table}")
    check.close()


# A server before release 8.0 (scenario word v734: release 7.3.4) gets the
# client-library home's statements in the Oracle 7.3 call style: NUMBER
# read as its text and bound as VARNUM, so that values are the exact ones
# of the OCI 8 style (direct mode on a plain session, the witness), and a
# REF cursor counted from the rows its block took.  The client home only:
# direct mode has one style.
SEVEN_THREE_CASES = [
    # (statement, parameters, rows)
    ("select id, c, big, d, i, k from {t} where id = 1", {},
     [(1, "r1", 12345678901234567890123, 123.45, 7, 1234600)]),
    ("select id, -big, -d from {t} where id = 1", {}, [(1, -12345678901234567890123, -123.45)]),
    ("select 0.5, -0.5, 1e-130, 9.99e125, 6 * 7 from dual", {}, [(0.5, -0.5, 1e-130, 999 * 10 ** 123, 42)]),
    # The module's select-list rule: a bind's value selected comes back as
    # text (python-oracledb gives the int).
    ("select :v from dual", {"v": 12345678901234567890123}, [("12345678901234567890123",)]),
    ("select :v + 1, :w * 2 from dual", {"v": 10 ** 37, "w": decimal.Decimal("-1.25")},
     [(10 ** 37 + 1, -2.5)]),
    ("select count(*) from {t} where big = :v", {"v": 12345678901234567890123}, [(1,)]),
]


def seven_three_table(cursor, t):
    try:
        cursor.execute(f"drop table {t}")
    except Exception:
        pass
    cursor.execute(f"create table {t} (id number, c varchar2(10), big number(30), d number(10, 2), "
                   "i number(5), k number(5, -2))")
    cursor.executemany(f"insert into {t} (id, c) values (:a, :b)", [{"a": i, "b": f"r{i}"} for i in range(1, 31)])
    cursor.execute(f"update {t} set big = 12345678901234567890123, d = 123.45, i = 7, k = 1234567 where id = 1")


def test_the_oracle_7_3_cases_by_python_oracledb(server, oracledb):
    # The witness on a plain session, but for the select-list rule's text.
    conn = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    cursor = conn.cursor()
    seven_three_table(cursor, "rc5_odb")
    for sql, params, rows in SEVEN_THREE_CASES:
        if sql != "select :v from dual":
            cursor.execute(sql.format(t="rc5_odb"), params)
            assert cursor.fetchall() == rows, sql
    cursor.execute("drop table rc5_odb")
    conn.close()


# Type casts to text of NUMBER columns (by name or by type, `str` or a
# length), and a text too short for a value: each gives in the Oracle 7.3
# call style what the OCI 8 style gives (the engine's text of the value
# that style's field holds: a double, an integer or the NUMBER), the
# refusal included, under either decimal character of the session.
SEVEN_THREE_TEXT_CASTS = [(("BIG", str),), ((["D", "I", "K", "ID"], str),), ((oracle.NUMBER, 30),),
                          (("BIG", 30), ("D", 6)), ((oracle.NUMBER, 5),), (("I", 1),), (("K", 3),)]


def seven_three_text_casts(conn, t):
    """What each cast of SEVEN_THREE_TEXT_CASTS gives: the rows, or the
    refusal's text."""
    seen = []
    for numeric in (".,", ",."):
        conn.cursor().execute(f"alter session set nls_numeric_characters = '{numeric}'")
        for casts in SEVEN_THREE_TEXT_CASTS:
            cursor = conn.cursor()
            for cast in casts:
                cursor.addtypecast(*cast)
            try:
                cursor.execute(f"select id, big, d, i, k, -d, 1 / 8 from {t} where id in (1, 2) order by id")
                seen.append(cursor.fetchall())
            except oracle.DatabaseError as e:
                seen.append(str(e))
    conn.cursor().execute("alter session set nls_numeric_characters = '.,'")
    return seen


def test_the_oracle_7_3_call_style(server):
    if not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    results = {}
    for home, service in (("client", "test.v734"), ("direct", "test")):
        conn = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/{service}"))
        cursor = conn.cursor()
        t = f"rc5_{home}"
        seven_three_table(cursor, t)
        seen = []
        for sql, params, rows in SEVEN_THREE_CASES:
            cursor.execute(sql.format(t=t), params)
            seen.append(cursor.fetchall())
            assert seen[-1] == rows, (home, sql)
        # Exact types: an int stays an int, a scale's value a float; the
        # columns described alike.
        cursor.execute(f"select big, d, id from {t} where id = 1")
        assert [type(v) for v in cursor.fetchone()] == [int, float, int]
        seen.append([tuple(d) for d in cursor.description])
        # A type cast applies as in the OCI 8 style.
        cursor.addtypecast(oracle.NUMBER, decimal.Decimal)
        cursor.execute(f"select d, big from {t} where id = 1")
        seen.append(cursor.fetchall())
        assert seen[-1] == [(decimal.Decimal("123.45"), 12345678901234567890123)]
        cursor = conn.cursor()
        cursor.addtypecast(oracle.NUMBER, str)
        cursor.execute(f"select d, -0.5, big from {t} where id = 1")
        seen.append(cursor.fetchall())
        assert seen[-1] == [("123.45", "-0.5", "12345678901234567890123")]
        seen.append(seven_three_text_casts(conn, t))
        assert seen[-1][0] == [(1, "1.23456789012346E22", 123.45, 7, 1234600, -123.45, 0.125),
                               (2, None, None, None, None, None, 0.125)], home
        # RAW values of every length their column takes, and NULL.
        cursor = conn.cursor()
        cursor.execute(f"create table {t}_raw (k number(9), r raw(10), w raw(2000))")
        raws = [(1, bytes(range(10)), bytes(range(256)) * 7 + bytes(208)), (2, b"\xff", b"\x00"), (3, None, None)]
        for k, r, w in raws:
            cursor.execute(f"insert into {t}_raw values (:k, hextoraw(:r), hextoraw(:w))",
                           [k, r and r.hex(), w and w.hex()])
        cursor.execute(f"select k, r, w from {t}_raw order by k")
        seen.append(cursor.fetchall())
        assert seen[-1] == raws, home
        cursor.execute(f"drop table {t}_raw")
        cursor = conn.cursor()
        # REF cursors opened in a block that fetched some of their rows
        # first: the rows after them, no more.
        cursor.execute(f"create or replace procedure {t}_rc(n in number, rc out sys_refcursor) is a number; "
                       f"b varchar2(10); begin open rc for select id, c from {t} where id <= n order by id; "
                       "for k in 1 .. n - 1 loop fetch rc into a, b; end loop; end;")
        for n in (3, 30):
            _, ref = cursor.callproc(f"{t}_rc", [n, None])
            seen.append(ref.fetchall())
            assert seen[-1] == [(n, f"r{n}")], (home, n)
        # NUMBER in and out of a procedure, every digit.
        cursor.execute(f"create or replace procedure {t}_pn(a in number, b out number) is begin b := a * 2; end;")
        for value, doubled in ((21, 42), (10 ** 30 + 1, 2 * 10 ** 30 + 2), (decimal.Decimal("0.125"), 0.25)):
            seen.append(cursor.callproc(f"{t}_pn", [value, None]))
            assert seen[-1] == (value, doubled), (home, value)
        cursor.execute(f"drop procedure {t}_rc")
        cursor.execute(f"drop procedure {t}_pn")
        cursor.execute(f"drop table {t}")
        conn.close()
        results[home] = seen
    assert results["client"] == results["direct"]


def test_autocommit_switching(server, home):
    conn = oracle.connect(**keys(server, home))
    assert conn.autocommit is True
    conn.autocommit = False
    assert conn.autocommit is False
    conn.autocommit = True
    assert conn.autocommit is True
    for wrong in (1, "True", None):
        with pytest.raises(oracle.ProgrammingError, match="invalid param type"):
            conn.autocommit = wrong
    conn.close()
    assert conn.autocommit is None


def test_closing_twice_and_use_after_close(server, home):
    conn = oracle.connect(**keys(server, home))
    conn.close()
    for call in (conn.close, conn.commit, conn.rollback, conn.cursor, conn.cleartypecast):
        with pytest.raises(oracle.InterfaceError, match="connection is closed"):
            call()
    assert (conn.id, conn.autocommit, conn.pooled, conn.pool_id, conn.server_version) == (None,) * 5


def test_cursor_of_an_open_connection(server, home):
    conn = oracle.connect(**keys(server, home))
    cursor = conn.cursor()
    assert type(cursor).__name__ == "cursor" and cursor.connection is conn
    cursor.close()
    conn.close()


def test_type_cast_arguments(server, home):
    conn = oracle.connect(**keys(server, home))
    conn.addtypecast(105, 30)
    conn.addtypecast(oracle.NUMBER, float)
    conn.addtypecast({"COL": int})
    conn.addtypecast([105, "COL2"], str)
    for args, message in [((), "incorrect number of arguments"), ((1, 2, 3), "incorrect number of arguments"),
                          ((105,), "invalid python type"), ((99999, int), "invalid database type"),
                          ((1.5, int), "incorrect argument type"), (([1.5], int), "incorrect argument type"),
                          (({"C": None},), "invalid python type")]:
        with pytest.raises(oracle.ProgrammingError, match=message):
            conn.addtypecast(*args)
    conn.cleartypecast()
    conn.close()


def test_dropped_connection_logs_off(server, home):
    seen = {e["conn"] for e in server.events()}
    conn = oracle.connect(**keys(server, home))
    del conn
    gc.collect()
    (cid,) = sorted({e["conn"] for e in server.events()} - seen)
    assert server.wait_for(lambda e: e["conn"] == cid and e["event"] == "closed")


def test_connect_close_cycles_leak_nothing(server, home):
    """Reference counts of everything a connection touches stay put, and the
    resident size settles, over repeated connect/close cycles (a logon takes
    tens of milliseconds at the server, so the cycles are few; the cheap
    paths run 100000 times)."""
    params = keys(server, home)
    probes = [oracle.connect, oracle.OraOperationalError, oracle.InterfaceError, params["DSN"]]

    def cycle(n):
        for _ in range(n):
            conn = oracle.connect(**params)
            conn.commit()
            repr(conn)
            conn.close()

    cycle(20)
    gc.collect()
    counts = [sys.getrefcount(p) for p in probes]
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    cycle(200)
    gc.collect()
    assert [sys.getrefcount(p) for p in probes] == counts
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - rss < 8 * 1024  # KiB
    closed = oracle.connect(**params)
    closed.close()
    before = [sys.getrefcount(p) for p in probes]
    for _ in range(100000):
        try:
            closed.commit()
        except oracle.InterfaceError:
            pass
        try:
            oracle.connect()
        except oracle.ProgrammingError:
            pass
    assert [sys.getrefcount(p) for p in probes] == before


# Secrets ----------------------------------------------------------------------

# Passwords that fit a short text's inline storage and one that does not.
SECRET_USERS = [{"name": "keeper1", "password": "Xq7SeCrEtPw93k", "verifier": 18453},
                {"name": "keeper2", "password": "Lq2vRRx8sEcReT0-long-enough-for-the-heap9", "verifier": 18453}]


@pytest.fixture(scope="module")
def secret_server():
    with ServerProcess(timeout=600, users=SECRET_USERS) as started:
        yield started


@pytest.mark.parametrize("user,password,refused", [
    ("keeper1", SECRET_USERS[0]["password"], False),
    ("keeper2", SECRET_USERS[1]["password"], False),
    ("keeper1", SECRET_USERS[1]["password"], True),
], ids=["short", "long", "refused"])
def test_no_copy_of_the_password_stays_after_close(secret_server, home, user, password, refused):
    """A process of its own connects with the password, closes, drops its
    own copies and searches its writable memory: none of the module's copies
    (the connect text, the builder's parsed items and written texts, the
    engine connection's, the session's) is left, after a logon and after a
    refused one."""
    import os
    import subprocess
    shifted = "".join(chr(ord(c) + 1) for c in password)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "secret_scan.py")
    result = subprocess.run([sys.executable, script, secret_server.host, str(secret_server.port), user, shifted,
                             home], capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == (["refused"] if refused else []) + ["scanned"], result.stdout


@pytest.mark.parametrize("user,port,options", [
    ("keeper1", None, ["pooled"]),
    ("nobody", None, ["pooled"]),
    ("keeper1", 1, ["pooled"]),
    ("keeper1", None, ["pooled", "unknown-key"]),
], ids=["wrong-password", "unknown-user", "bad-port", "unknown-key"])
def test_no_copy_of_the_password_stays_after_a_pooled_connect_fails(secret_server, home, user, port, options):
    """With pooling on, a connect that made no session leaves nothing of
    its connect text: the pool made for it goes with its key."""
    import os
    import subprocess
    password = "Pz5dWrongPoolPw8"
    shifted = "".join(chr(ord(c) + 1) for c in password)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "secret_scan.py")
    result = subprocess.run([sys.executable, script, secret_server.host, str(port or secret_server.port), user,
                             shifted, home] + options, capture_output=True, text=True, timeout=120,
                            env=dict(os.environ))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["refused", "scanned"], result.stdout


def test_module_and_client_library_are_bound_at_load(home):
    """A routine bound lazily makes glibc's resolver save the caller's
    vector registers on the stack at its first call, and they still hold
    the last bytes memcpy moved (the password of the logon among them); on
    a processor with AVX-512 the save lands deeper than any later frame, so
    the copy stays.  The module and the stand-in are bound in full when
    loaded, whatever flags load them."""
    import shutil
    if not shutil.which("readelf"):
        pytest.skip("no readelf")
    library = oracle.__file__ if home == "direct" else os.environ["OCIDLL"]
    dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=True).stdout
    assert "BIND_NOW" in dynamic or "Flags: NOW" in dynamic, dynamic


def test_server_text_with_credentials_is_not_echoed(home):
    """A server text in the "user/password@host:port" form is no valid
    server string; the error shows no part of it before the "@"."""
    with pytest.raises(oracle.Error) as caught:
        oracle.connect(Direct=home == "direct", DSN="u/SeCrEt123@127.0.0.1:9", UserName="u", Password="x")
    assert "SeCrEt123" not in str(caught.value)


# TLS ------------------------------------------------------------------------

def tcps_text(server, **extra):
    params = {"Direct": True,
              "DSN": f"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=localhost)(PORT={server.port}))"
                     "(CONNECT_DATA=(SERVICE_NAME=test)))",
              "UserName": "scott", "Password": "tiger"}
    params.update(extra)
    return params


def test_tcps_reaches_the_logon_with_the_trusted_ca(tls_server, tls_certs):
    """The shared TLS server has no users: ORA-01017 means the handshake,
    the certificate check and the TNS exchange over TLS all went through."""
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**tcps_text(tls_server, **{"SSL CA Cert": tls_certs.ca_cert}))
    assert caught.value.error_code == "1017"


def test_plain_tcp_to_a_tls_listener_names_the_address(tls_server, home):
    """A listener that speaks TLS drops a plain connect: the end of file
    names the address tried, in both homes."""
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**keys(tls_server, home))
    assert caught.value.error_code == "3113"
    assert str(caught.value) == (f"ORA-03113: end-of-file on communication channel\n"
                                 f"<Host = {tls_server.host}:{tls_server.port}>")


def test_tcps_checks_against_the_system_trust_store(tls_server):
    with pytest.raises(oracle.OperationalError) as caught:
        oracle.connect(**tcps_text(tls_server))
    assert getattr(caught.value, "error_code", None) != "1017"
    assert "certificate" in str(caught.value).lower() or "tls" in str(caught.value).lower()

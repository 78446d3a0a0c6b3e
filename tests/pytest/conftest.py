"""Fixtures of the TNS test server tests: a shared server whose behaviour
each connection picks by its service name, the same over TCPS with
certificates made for the session, a factory for servers started with
command-line scenarios (and, given tls_cert and tls_key, TCPS), the homes
the module's connection tests run in, a database of the server's SQL
engine used directly (plain, or with object types and a session of
SCOTT), python-oracledb logged on as scott to a server
of the test module's own, and fresh tables on the connection (`conn`) of a
test module's own."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

# The client-library home of the module's tests loads the stand-in client
# library built beside the module; the module reads OCIDLL once, so it is
# set before any test imports the module.
for _folder in sys.path:
    _standin = os.path.join(_folder, "standin", "liboracle_standin.so")
    if os.path.exists(_standin):
        os.environ.setdefault("OCIDLL", _standin)
        break

from harness import ServerProcess   # noqa: E402
from python_homes import HOMES   # noqa: E402


# A server's --timeout only bounds one left behind; the servers shared by the
# whole run must outlive the run, which takes many minutes on a small machine.
@pytest.fixture(scope="session")
def tns_server():
    with ServerProcess(timeout=3600) as server:
        yield server


@pytest.fixture(scope="session")
def tls_certs(tmp_path_factory):
    """A CA, a server certificate it signed for localhost and 127.0.0.1, and
    an untrusted self-signed one (certs.make_certs)."""
    import certs    # python3-cryptography, which scripts/setup installs
    return certs.make_certs(str(tmp_path_factory.mktemp("certs")))


@pytest.fixture(scope="session")
def tls_server(tls_certs):
    with ServerProcess(timeout=3600, tls_cert=tls_certs.server_cert,
                       tls_key=tls_certs.server_key) as server:
        yield server


@pytest.fixture
def start_server():
    started = []

    def start(scenario="", **options):
        server = ServerProcess(scenario, **options).start()
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture(params=HOMES)
def home(request):
    """Each home of the module's connection tests in turn; the client-library
    home only where the stand-in client library is beside the module."""
    if request.param == "client" and not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    return request.param


@pytest.fixture
def db():
    """A database of the test server's SQL engine, used directly (no
    network); a lock waits 0.3 s before it times out."""
    from tnsserver.sqlengine import Database
    database = Database(lock_timeout=0.3)
    yield database
    database.close()


@pytest.fixture
def scott_engine():
    """A database of the test server's SQL engine with object types, used
    directly, and a session of SCOTT on it: (database, session)."""
    from tnsserver import objects, sqlengine
    objects.install()
    database = sqlengine.Database()
    session = database.session("SCOTT")
    yield database, session
    session.close()
    database.close()


# The one user of the servers the python-oracledb tests start for their own
# module.
SCOTT = [{"name": "scott", "password": "tiger", "verifier": 18453}]


@pytest.fixture(scope="module")
def oracledb():
    """python-oracledb (thin mode, written apart from this project); the
    tests that take it are skipped where it is missing."""
    return pytest.importorskip("oracledb")


@pytest.fixture(scope="module")
def scott_server():
    """A server of the test module's own whose one user is scott/tiger."""
    with ServerProcess(timeout=1800, users=SCOTT) as server:
        yield server


@pytest.fixture(scope="module")
def scott_connect(oracledb, scott_server):
    """Opens a new python-oracledb connection as scott to scott_server."""
    def connect():
        return oracledb.connect(user="scott", password="tiger",
                                dsn=f"{scott_server.host}:{scott_server.port}/test")
    return connect


@pytest.fixture
def scott_conn(scott_connect):
    """A python-oracledb connection as scott, closed after the test."""
    connection = scott_connect()
    yield connection
    connection.close()


@pytest.fixture
def table(conn, home, request):
    """A fresh table of the test module's connection, named after the test
    and the home (the homes share the server's one database), dropped at
    the end: table("id number, v varchar2(10)") gives its name."""
    import oracle
    made = []

    def make(columns, stem=None):
        name = (stem or request.node.originalname[5:25]) + "_" + home[0]
        cursor = conn.cursor()
        try:
            cursor.execute(f"drop table {name}")
        except oracle.DatabaseError:
            pass
        cursor.execute(f"create table {name} ({columns})")
        cursor.close()
        made.append(name)
        return name

    yield make
    for name in made:
        try:
            conn.cursor().execute(f"drop table {name}")
        except oracle.Error:
            pass


# The files that run longest, longest first.  With --dist loadfile (as
# scripts/test runs pytest) each file runs whole in one worker, in the
# order collected: a long file collected last in name order would run on
# alone at the end while the other workers stand idle.  A file not listed
# keeps its place after these; the order within a file stays as written.
LONGEST_FILES = [
    "test_python_cursor.py", "test_python_objects.py", "test_python_callproc.py",
    "test_python_ending.py", "test_python_connection.py", "test_python_session_end.py",
    "test_server_sqlengine.py", "test_python_bounds.py", "test_python_reentry.py", "test_python_ctrl_c.py",
    "test_server_faults.py", "test_wheel.py", "test_python_inputsizes.py",
    "test_setup_script.py", "test_server_callstatus.py", "test_server_tls.py",
    "test_python_threads.py", "test_python_charset.py", "test_server_logon.py",
]


def pytest_collection_modifyitems(items):
    rank = {name: place for place, name in enumerate(LONGEST_FILES)}
    items.sort(key=lambda item: rank.get(item.path.name, len(LONGEST_FILES)))

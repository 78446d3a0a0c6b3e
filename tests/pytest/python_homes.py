"""What the tests of the module's connection, cursor and pool objects
share: the user they log on as, the homes they run in (direct mode, and the
client-library home on the stand-in client library), and the keywords of a
connection to a test server in one of them. The `home` fixture that takes
each home in turn is in conftest.py."""

SCOTT = {"name": "scott", "password": "tiger", "verifier": 18453}
HOMES = ["direct", "client"]


def keys(server, home, **extra):
    """The keywords of a connection to the server in the home, as scott;
    `extra` adds keys or replaces them."""
    params = {"Direct": home == "direct", "DSN": f"{server.host}:{server.port}/test",
              "UserName": "scott", "Password": "tiger"}
    params.update(extra)
    return params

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


def whole_second_dates():
    """Whole-second date-times over the years 1 to 9999 that DATE and
    datetime share: the ends of the range, leap days, the days around
    1899-12-30 and the Gregorian switch, then seeded random ones.  A day
    count in a double is microseconds off for most of them."""
    import datetime
    import random
    d = datetime.datetime
    first, last = d(1, 1, 1), d(9999, 12, 31, 23, 59, 59)
    rng = random.Random(56)
    span = int((last - first).total_seconds())
    return [first, last, d(6241, 11, 9, 4, 13, 57), d(2084, 12, 21, 14, 5, 35), d(1600, 2, 29, 12, 0, 1),
            d(2000, 2, 29, 23, 59, 59), d(1899, 12, 30), d(1899, 12, 29, 23, 59, 59), d(1582, 10, 15, 0, 0, 1),
            d(1582, 10, 4, 23, 59, 59)] + [first + datetime.timedelta(seconds=rng.randrange(span + 1))
                                           for _ in range(60)]

"""README's table of connect keys: it is what tools/connect_keys.py makes of
the key registry, and every name and every listed value in it is one the
module takes."""

import os
import re
import socket
import subprocess
import sys

import pytest

import oracle

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def test_connect_key_table_matches_the_registry():
    result = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "connect_keys.py"), "--check"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr


def readme_key_rows():
    """The cells of each row of the key table."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    block = text[text.index("<!-- connect keys: generated"):text.index("<!-- end of connect keys -->")]
    return [cells for cells in (row.split(" | ") for row in block.splitlines()[3:]) if len(cells) > 2]


def readme_key_names():
    names = []
    for cells in readme_key_rows():
        names += re.findall(r"`([^`]+)`", cells[0] + " " + cells[1])
    return names


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_every_key_and_other_name_is_taken():
    """Each name, given to a direct-mode connect to a closed port, fails at
    the connection, never as an unknown key."""
    names = readme_key_names()
    assert len(names) > 50 and "ServiceName" in names and "pool_id" in names
    closed = closed_port()
    values = {"Direct": "True", "PoolId": "1", "pool_id": "1", "Port": str(closed)}
    for name in names:
        params = {"Direct": "True", "Host": "127.0.0.1", "Port": str(closed), "UserName": "u", "Password": "p"}
        if name not in params:
            params[name] = values.get(name, "")
        with pytest.raises(oracle.Error) as caught:
            oracle.connect(**params)
        assert "unknown" not in str(caught.value), name


def test_every_value_of_an_enumeration_is_taken():
    """Each value the table shows for a key that takes one of a list, as
    shown, in other letter cases and with its member prefix, given to a
    direct-mode connect to a closed port, fails at the connection; a value
    not in the list names the list."""
    closed = closed_port()
    base = {"Direct": "True", "Host": "127.0.0.1", "Port": str(closed), "UserName": "u", "Password": "p"}
    prefixes = {"IP Version": "iv", "Connect Mode": "cm", "TimeKind": "tk", "Min Logon Scheme": "ls"}
    keys = {}
    for cells in readme_key_rows():
        if cells[3].startswith("one of "):
            keys[re.search(r"`([^`]+)`", cells[0]).group(1)] = re.findall(r"`([^`]+)`", cells[3])
    assert set(keys) == set(prefixes) and "SysDBA" in keys["Connect Mode"] and "IPBoth" in keys["IP Version"]
    for key, values in keys.items():
        for value in values:
            for form in (value, value.lower(), value.upper(), prefixes[key] + value):
                with pytest.raises(oracle.Error) as caught:
                    oracle.connect(**base, **{key: form})
                assert "is not one of" not in str(caught.value), (key, form)
                assert "Invalid connection parameter" not in str(caught.value), (key, form)
        with pytest.raises(oracle.Error, match="is not one of: " + ", ".join(values)):
            oracle.connect(**base, **{key: "none of them"})


def test_connect_help_names_the_connect_modes_the_key_takes():
    """help(oracle.connect) lists the values of ConnectMode that README's
    table (and so the key) takes, each spelled as the key takes it."""
    doc = oracle.connect.__doc__
    listed = doc[doc.index("`ConnectMode`:"):doc.index("`Schema`:")]
    shown = re.findall(r"`([^`]+)`", listed)[1:]
    modes = [re.findall(r"`([^`]+)`", cells[3]) for cells in readme_key_rows() if "`Connect Mode`" in cells[0]]
    assert shown == modes[0]

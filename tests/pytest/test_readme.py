"""README's table of connect keys: it is what tools/connect_keys.py makes of
the key registry, and every name in it is one the module takes."""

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


def readme_key_names():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    block = text[text.index("<!-- connect keys: generated"):text.index("<!-- end of connect keys -->")]
    names = []
    for row in block.splitlines()[3:]:
        cells = row.split(" | ")
        if len(cells) > 2:
            names += re.findall(r"`([^`]+)`", cells[0] + " " + cells[1])
    return names


def test_every_key_and_other_name_is_taken():
    """Each name, given to a direct-mode connect to a closed port, fails at
    the connection, never as an unknown key."""
    names = readme_key_names()
    assert len(names) > 50 and "ServiceName" in names and "pool_id" in names
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        closed = probe.getsockname()[1]
    values = {"Direct": "True", "PoolId": "1", "pool_id": "1", "Port": str(closed)}
    for name in names:
        params = {"Direct": "True", "Host": "127.0.0.1", "Port": str(closed), "UserName": "u", "Password": "p"}
        if name not in params:
            params[name] = values.get(name, "")
        with pytest.raises(oracle.Error) as caught:
            oracle.connect(**params)
        assert "unknown" not in str(caught.value), name

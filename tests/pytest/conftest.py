"""Fixtures of the TNS test server tests: a shared server whose behaviour
each connection picks by its service name, and a factory for servers
started with command-line scenarios."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from harness import ServerProcess   # noqa: E402


@pytest.fixture(scope="session")
def tns_server():
    with ServerProcess(timeout=300) as server:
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

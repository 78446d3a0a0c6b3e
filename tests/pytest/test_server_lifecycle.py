"""The test server as a process: it serves many connections at once, is
bounded in time (its --timeout, each read's time-out, its parent's life),
and refuses a bad command line before it listens."""

import os
import socket
import subprocess
import sys
import threading
import time

import pytest

from harness import SCRIPT
from rawtns import ACCEPT, RawTns, UNSERVED_CALL, function_call, negotiate, read_error_block


def test_exits_at_its_timeout(start_server):
    server = start_server(timeout=1)
    started = time.monotonic()
    assert server.process.wait(30) == 0
    assert time.monotonic() - started < 5
    with pytest.raises(OSError):
        socket.create_connection((server.host, server.port), timeout=1)
    assert server.wait_for(lambda e: e["event"] == "stop" and e["reason"] == "timeout")


def test_stops_on_terminate(start_server):
    server = start_server()
    server.process.terminate()
    assert server.process.wait(30) == 0


def test_read_timeout_ends_a_silent_connection(start_server):
    server = start_server(read_timeout=0.3)
    with RawTns(server.host, server.port) as client:
        assert client.closed_by_server()
    assert server.wait_for(lambda e: e["event"] == "closed" and e["reason"] == "read timed out")


def full_exchange(server, results, index):
    try:
        with RawTns(server.host, server.port) as client:
            assert client.connect("test", 318)[0] == ACCEPT
            negotiate(client, 18)
            client.send_data(function_call(UNSERVED_CALL))
            results[index] = read_error_block(client.recv_data(), "wide", 18)[0]
    except Exception as exc:      # reported through results
        results[index] = exc


def test_many_connections_at_once(tns_server):
    results = [None] * 16
    threads = [threading.Thread(target=full_exchange, args=(tns_server, results, i))
               for i in range(len(results))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(20)
    assert results == [3001] * len(results)


def test_a_held_call_does_not_hold_others(tns_server):
    with RawTns(tns_server.host, tns_server.port) as held:
        assert held.connect("test.hold-30", 318)[0] == ACCEPT
        negotiate(held, 18)
        held.send_data(function_call(UNSERVED_CALL))
        results = [None]
        started = time.monotonic()
        full_exchange(tns_server, results, 0)
        assert results == [3001]
        assert time.monotonic() - started < 3


def test_exits_when_its_parent_exits(tmp_path):
    """A parent that dies without stopping the server (a crashed test
    program) does not leave it running until its timeout."""
    port_file = tmp_path / "port"
    parent = subprocess.Popen([sys.executable, "-c", (
        "import subprocess, sys, time\n"
        f"p = subprocess.Popen([sys.executable, {SCRIPT!r}, '--port-file', {str(port_file)!r},"
        " '--timeout', '60'], stdout=subprocess.DEVNULL)\n"
        "print(p.pid, flush=True)\n"
        f"while not __import__('os').path.exists({str(port_file)!r}): time.sleep(0.01)\n")],
        stdout=subprocess.PIPE)
    pid = int(parent.stdout.readline())
    parent.wait(10)
    parent.stdout.close()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and running(pid):
        time.sleep(0.05)
    if running(pid):
        os.kill(pid, 9)
        pytest.fail("the server outlived its parent")


def running(pid):
    """False once the process has exited, reaped or not (its new parent
    may reap it late)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@pytest.mark.parametrize("arguments", [
    ["--host", "10.1.2.3"],
    ["--scenario", "nosuchword"],
    ["--scenario", "hold-0"],
])
def test_bad_command_line_is_refused(arguments):
    done = subprocess.run([sys.executable, SCRIPT, "--timeout", "5", *arguments],
                          capture_output=True, timeout=10)
    assert done.returncode == 2
    assert b"LISTENING" not in done.stdout

"""Starts and stops the TNS test server for Python tests.

    with ServerProcess("ttc-13") as server:
        connect(server.host, server.port, ...)
        server.events()            # the connection events logged so far
        server.drop_connections()  # every connection cut, as a network would

    with ServerProcess(tls_cert=certs.server_cert, tls_key=certs.server_key) as server:
        ...                        # both listeners speak TCPS

The server runs in its own process, bounded by its --timeout; stop() (or
leaving the with block) terminates it and waits for it.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FIELD_RE = re.compile(r"(\w+)=(.*?)(?= \w+=|$)")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tns_server.py")


class ServerProcess:
    def __init__(self, scenario="", timeout=60, read_timeout=5, service="test", start_wait=10,
                 tls_cert=None, tls_key=None, users=None, call_timeout=None, port=0):
        """users: a list of dicts as in the users file ({"name", "password",
        "verifier", "expired"}), written for the server; None for none.
        port: the main listener's port, 0 for any free one (a server
        started again on the port of one stopped)."""
        self.scenario = scenario
        self.users = users
        self.call_timeout = call_timeout
        self.tls_cert = tls_cert
        self.tls_key = tls_key
        # A run of the client under a slow checker (scripts/memcheck) takes
        # far longer than a test module's server is meant to live, and a
        # client far longer between its packets than a read timeout chosen
        # for a plain run allows: KX_SERVER_LIFETIME and
        # KX_SERVER_READ_TIMEOUT raise every server's --timeout and
        # --read-timeout to at least that many seconds (so a test of the
        # read timeout itself cannot run under them).  stop() still ends
        # each server when its test is done.
        self.timeout = max(timeout, float(os.environ.get("KX_SERVER_LIFETIME", 0)))
        self.read_timeout = max(read_timeout, float(os.environ.get("KX_SERVER_READ_TIMEOUT", 0)))
        self.service = service
        self.start_wait = start_wait
        self.process = None
        self.folder = None
        self.host = "127.0.0.1"
        self.port = self.second_port = None
        self.wanted_port = port

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="tns-server-")
        port_file = os.path.join(self.folder, "port")
        self.log_path = os.path.join(self.folder, "events.log")
        command = [sys.executable, SCRIPT, "--host", self.host, "--port", str(self.wanted_port),
                   "--port-file", port_file, "--timeout", str(self.timeout),
                   "--read-timeout", str(self.read_timeout), "--scenario", self.scenario,
                   "--service", self.service, "--log", self.log_path]
        if self.users is not None:
            users_path = os.path.join(self.folder, "users.json")
            with open(users_path, "w", encoding="utf-8") as target:
                json.dump({"users": self.users}, target)
            command += ["--users", users_path]
        if self.call_timeout is not None:
            command += ["--call-timeout", str(self.call_timeout)]
        if self.tls_cert is not None:
            command += ["--tls-cert", self.tls_cert, "--tls-key", self.tls_key]
        self.process = subprocess.Popen(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + self.start_wait
        while not os.path.exists(port_file):
            if self.process.poll() is not None:
                error = self.process.stderr.read().decode(errors="replace")
                self.stop()
                raise RuntimeError(f"test server exited at start: {error}")
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("test server did not write its port file")
            time.sleep(0.01)
        with open(port_file, encoding="ascii") as source:
            self.port, self.second_port = (int(line) for line in source.read().split())
        return self

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process.stderr.close()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()

    def events(self):
        """The logged events as dicts: conn, listener, event and the fields."""
        out = []
        if not os.path.exists(self.log_path):
            return out
        with open(self.log_path, encoding="utf-8") as source:
            for line in source:
                # Values may hold spaces; a key is a word before "=".
                _, _, rest = line.rstrip("\n").partition(" ")
                out.append(dict(FIELD_RE.findall(rest)))
        return out

    def drop_connections(self, seconds=60):
        """Has the server drop every connection it serves now (SIGUSR1) and
        waits, up to `seconds`, until it has logged each one closed.  The
        ids of the connections dropped (as text), or None when the server
        did not drop them or did not close them in time."""
        asked = sum(1 for e in self.events() if e.get("event") == "dropped")
        self.process.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            events = self.events()
            drops = [e for e in events if e.get("event") == "dropped"]
            if len(drops) > asked:
                ids = [i for i in drops[asked]["conns"].split(",") if i != "-"]
                closed = {e["conn"] for e in events if e.get("event") == "closed"}
                if closed >= set(ids):
                    return ids
            time.sleep(0.01)
        return None

    def wait_for(self, predicate, seconds=30):
        """The first event that satisfies predicate, waiting for it."""
        deadline = time.monotonic() + seconds
        while True:
            for event in self.events():
                if predicate(event):
                    return event
            if time.monotonic() > deadline:
                return None
            time.sleep(0.01)

"""The listening side: two loopback listeners in one process (the main one
and the second one that REDIRECT points at), a thread per connection, the
event log, the process deadline, and the drop of every connection at a
test's request (drop_connections_soon, from SIGUSR1).  With a TLS context both listeners
speak TCPS: every connection is wrapped before its first TNS packet, and
REDIRECT names the second listener as a TCPS address.
"""

import dataclasses
import os
import re
import selectors
import socket
import threading
import time

from . import faults, packets, tls
from .scenario import Scenario, ScenarioError, apply_words, split_service
from .session import Refusal, Session
from .users import Users

# Listener refusals (the codes a listener answers with).
ERR_NO_SERVICE = 12504      # no SERVICE_NAME or SID in CONNECT_DATA
ERR_UNKNOWN_SID = 12505
ERR_UNKNOWN_SERVICE = 12514

POLL_SECONDS = 0.1


def _value_pattern(key):
    return re.compile(r"\(\s*" + key + r"\s*=\s*([^()]*?)\s*\)", re.IGNORECASE)


SERVICE_RE = _value_pattern("SERVICE_NAME")
SID_RE = _value_pattern("SID")


@dataclasses.dataclass
class Listener:
    name: str
    sock: socket.socket
    defaults: Scenario

    @property
    def port(self):
        return self.sock.getsockname()[1]


@dataclasses.dataclass
class Target:
    """What a connect asked for: the scenario, and where its name stood."""
    scenario: Scenario
    base: str
    match: re.Match
    text: str


class TnsServer:
    def __init__(self, host="127.0.0.1", port=0, scenario=None, service="test",
                 timeout=60.0, read_timeout=10.0, log_path=None, verbose=False,
                 tls_context=None, users=None):
        self.host = host
        self.users = users if users is not None else Users()
        self.tls_context = tls_context
        self.protocol = "TCPS" if tls_context else "TCP"
        self.service = service
        self.timeout = timeout
        self.read_timeout = read_timeout
        self.verbose = verbose
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.log_lock = threading.Lock()
        # The sockets of the connections served: socket -> (id, listener).
        self.live = {}
        self.live_lock = threading.Lock()
        # Drops asked for (drop_connections_soon) and drops done.
        self.drops_asked = 0
        self.drops_done = 0
        self.threads = []
        self.next_id = 0
        self.stopping = threading.Event()
        self.main = Listener("main", self._listen(port), scenario or Scenario())
        self.second = Listener("second", self._listen(0), Scenario())

    def _listen(self, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((self.host, port))
        sock.listen(64)
        sock.setblocking(False)
        return sock

    def log(self, conn_id, listener, event, fields):
        parts = [f"{time.time():.3f}", f"conn={conn_id}", f"listener={listener}", f"event={event}"]
        parts += [f"{key}={value}" for key, value in fields.items()]
        line = " ".join(str(p).replace("\n", "\\n") for p in parts)
        with self.log_lock:
            if self.log_file:
                self.log_file.write(line + "\n")
                self.log_file.flush()
            if self.verbose:
                print(line, flush=True)

    def write_port_file(self, path):
        """Main port on the first line, the second listener's on the next;
        written whole, so a reader never sees half a file."""
        temp = f"{path}.{os.getpid()}.tmp"
        with open(temp, "w", encoding="ascii") as out:
            out.write(f"{self.main.port}\n{self.second.port}\n")
        os.replace(temp, path)

    # Connect data ------------------------------------------------------

    def resolve(self, listener, connect_data):
        text = connect_data.decode("utf-8", "replace")
        match = SERVICE_RE.search(text)
        unknown = ERR_UNKNOWN_SERVICE
        if match is None:
            match = SID_RE.search(text)
            unknown = ERR_UNKNOWN_SID
        if match is None:
            raise Refusal(ERR_NO_SERVICE, "no SERVICE_NAME or SID")
        base, words = split_service(match.group(1))
        if base.lower() != self.service.lower():
            raise Refusal(unknown, f"unknown service {base!r}")
        try:
            scenario = apply_words(listener.defaults, words)
        except ScenarioError as exc:
            raise Refusal(unknown, str(exc)) from None
        return Target(scenario, base, match, text)

    def redirect_target(self, target, connect_data):
        """The second listener's address, and connect data whose service
        name carries the whole scenario less one redirect and any resend
        (the second listener starts from the plain defaults)."""
        following = dataclasses.replace(target.scenario, redirect=target.scenario.redirect - 1,
                                        resend=0)
        name = ".".join([target.base] + following.words())
        text = target.text
        start, end = target.match.span(1)
        data = (text[:start] + name + text[end:]).encode("utf-8")
        address = (f"(ADDRESS=(PROTOCOL={self.protocol})(HOST={self.host})"
                   f"(PORT={self.second.port}))")
        return address, data

    # Serving -----------------------------------------------------------

    def _serve_connection(self, listener, sock, conn_id):
        try:
            if self.tls_context is not None and listener.defaults.stall == "tls":
                self.log(conn_id, listener.name, "stall", {"step": "tls"})
                try:
                    faults.drain_forever(sock)
                except (packets.PeerClosed, OSError):
                    pass
                sock.close()
                return
            if self.tls_context is not None:
                sock = self._handshake(listener, sock, conn_id)
                if sock is None:
                    return
            Session(self, listener, sock, conn_id).run()
        finally:
            with self.live_lock:
                self.live.pop(sock, None)

    def _handshake(self, listener, sock, conn_id):
        """The TLS socket over sock, or None when the handshake failed.
        Wrapping takes over sock's descriptor, so the live table (which
        close() shuts down) holds the TLS socket from then on."""
        with self.live_lock:
            self.live.pop(sock, None)
        try:
            wrapped = tls.handshake(self.tls_context, sock)
        except tls.HandshakeFailed as exc:
            self.log(conn_id, listener.name, "tls-error", {"reason": str(exc)})
            return None
        with self.live_lock:
            self.live[wrapped] = (conn_id, listener.name)
        if self.stopping.is_set():
            wrapped.close()
            return None
        self.log(conn_id, listener.name, "tls", tls.session_fields(wrapped))
        return wrapped

    def _accept(self, listener):
        try:
            sock, _ = listener.sock.accept()
        except (BlockingIOError, InterruptedError):
            return
        sock.setblocking(True)
        sock.settimeout(self.read_timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.next_id += 1
        with self.live_lock:
            self.live[sock] = (self.next_id, listener.name)
        thread = threading.Thread(target=self._serve_connection, args=(listener, sock, self.next_id),
                                  name=f"tns-conn-{self.next_id}", daemon=True)
        self.threads = [t for t in self.threads if t.is_alive()]
        self.threads.append(thread)
        thread.start()

    def serve(self):
        """Serves until the deadline, a stop request, or the parent's exit."""
        deadline = time.monotonic() + self.timeout
        parent = os.getppid()
        selector = selectors.DefaultSelector()
        for listener in (self.main, self.second):
            selector.register(listener.sock, selectors.EVENT_READ, listener)
        try:
            while not self.stopping.is_set():
                left = deadline - time.monotonic()
                if left <= 0:
                    self.log(0, "-", "stop", {"reason": "timeout"})
                    break
                if os.getppid() != parent:
                    self.log(0, "-", "stop", {"reason": "parent exited"})
                    break
                if self.drops_done != self.drops_asked:
                    self.drops_done = self.drops_asked
                    self._drop_live()
                for key, _ in selector.select(min(POLL_SECONDS, left)):
                    self._accept(key.data)
        finally:
            selector.close()
            self.close()

    def stop(self):
        self.stopping.set()

    def drop_connections_soon(self):
        """Safe in a signal handler: the serving loop, at its next turn
        (within POLL_SECONDS), drops every connection then served."""
        self.drops_asked += 1

    def _drop_live(self):
        """Ends every connection served now, as a network that cuts them
        would: both directions of each socket shut, so its session ends
        as a connection closed under it (`event=closed`).  Logged as
        `event=drop` for each and then `event=dropped conns=ID,...` (`-`
        for none)."""
        with self.live_lock:
            live = sorted(self.live.items(), key=lambda item: item[1][0])
        for sock, (conn_id, listener) in live:
            self.log(conn_id, listener, "drop", {})
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        ids = ",".join(str(conn_id) for _, (conn_id, _) in live)
        self.log(0, "-", "dropped", {"conns": ids or "-"})

    def close(self):
        for listener in (self.main, self.second):
            listener.sock.close()
        with self.live_lock:
            live = list(self.live)
        for sock in live:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self.threads:
            thread.join(1.0)
        with self.log_lock:
            if self.log_file:
                self.log_file.close()
                self.log_file = None

#!/usr/bin/python3
"""Loopback HTTP server for the HTTP client and tunnel tests.

Usage: http_test_server.py PORT

Serves HTTP/1.1 with keep-alive on 127.0.0.1:PORT and [::1]:PORT, one
thread per connection, until it is killed.  Routes (query values are
form-encoded):

  /echo                 the request's head and body, bytes as received
  /length?n=N           N pattern bytes with Content-Length
  /chunked?sizes=A,B    the pattern in chunks of those sizes, a trailer
                        "X-Trailer: done" after the last one
  /close?n=N            N pattern bytes without a length; then the
                        connection closes
  /raw?hex=H            the bytes H as the whole reply; then close
  /stall?hex=H          the bytes H, then nothing more: the connection is
                        held until the client closes it (at most 10 s)
  /bigheader?len=L&fields=F   F fields "X-F<i>: " + L letters, 200, no body
  /redirect?to=URL&code=C     status C with Location URL
  /selfredirect         302 to its own address
  /hop?n=K&stop=S       relative redirects to hop?n=K+1 up to S, then
                        200 "hops K"
  /flaky?id=X&code=C&fail=F[&retry=R]   status C (with Retry-After R) for
                        the first F requests of X, then 200 "ok after F"
  /notfound             404 with a text body
  /peer                 the client's port: keep-alive reuse shows
  /auth                 the Authorization field, "-" without one
  /cookie               the Cookie field, "-" without one

The pattern byte i is (7 * i + 3) mod 251.

Tunnel script: a path ending in tunnel.php (or tunnel/) takes the
actions of the query parameter "a" (c connect, t transfer, r read,
w write, s status, l keep-alive, x disconnect).  A path segment
"idle<N>" sets the idle time-out the transfer reply announces (default
600 s).  /tunnel-ctl?port=N&next=TEXT[&cut=K] makes TEXT the next reply of
session N (with cut: its length announced, its last K bytes never sent, the
connection closed); /tunnel-stats?port=N answers
"keepalives=K writes=W closed=0|1".
"""

import socket
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def pattern(n):
    return bytes((7 * i + 3) % 251 for i in range(n))


class RecordingReader:
    """Keeps every byte read through it, so /echo can return them."""

    def __init__(self, raw):
        self.raw = raw
        self.record = bytearray()

    def readline(self, limit=-1):
        line = self.raw.readline(limit)
        self.record += line
        return line

    def read(self, n=-1):
        data = self.raw.read(n)
        self.record += data
        return data

    def __getattr__(self, name):
        return getattr(self.raw, name)


# ---- Tunnel sessions

class Session:
    """One relayed TCP connection; a pump thread buffers what it receives
    so that the peer never blocks on a full socket."""

    def __init__(self, number, sock):
        self.number = number
        self.sock = sock
        self.buffer = bytearray()
        self.cond = threading.Condition()
        self.eof = False
        self.closed = False
        self.keepalives = 0
        self.writes = 0
        self.next_reply = None
        self.next_cut = 0
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            with self.cond:
                if not data:
                    self.eof = True
                    self.cond.notify_all()
                    return
                self.buffer += data
                self.cond.notify_all()

    def wait_data(self, seconds):
        with self.cond:
            self.cond.wait_for(lambda: self.buffer or self.eof or self.closed, timeout=seconds)
            return bool(self.buffer)

    def take(self, limit, seconds):
        with self.cond:
            self.cond.wait_for(lambda: self.buffer or self.eof or self.closed, timeout=seconds)
            data = bytes(self.buffer[:limit])
            del self.buffer[:limit]
            return data

    def close(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Tunnels:
    def __init__(self):
        self.cond = threading.Condition()
        self.sessions = {}      # script port -> Session
        self.by_id = {}         # connection identifier -> Session or error text
        self.next_number = 40001

    def open(self, ident, host, port):
        try:
            sock = socket.create_connection((host, port), timeout=5)
            sock.settimeout(None)
        except (OSError, ValueError) as e:
            with self.cond:
                self.by_id[ident] = "cannot connect to %s:%s: %s" % (host, port, e)
                self.cond.notify_all()
            return None
        with self.cond:
            session = Session(self.next_number, sock)
            self.next_number += 1
            self.sessions[session.number] = session
            self.by_id[ident] = session
            self.cond.notify_all()
        return session

    def find_id(self, ident, seconds):
        with self.cond:
            self.cond.wait_for(lambda: ident in self.by_id, timeout=seconds)
            return self.by_id.get(ident)

    def get(self, number):
        with self.cond:
            return self.sessions.get(number)


TUNNELS = Tunnels()
DEFAULT_IDLE = 600
READ_LIMIT = 1 << 20


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def handle_one_request(self):
        self.rfile.record.clear()
        super().handle_one_request()

    def log_message(self, format, *args):
        pass

    # ---- helpers

    def reply(self, code, body=b"", headers=(), reason=None):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            return self.rfile.read(int(length))
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                body += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        return url.path, query

    # ---- methods

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def dispatch(self):
        path, q = self.route()
        if path.endswith("tunnel.php") or path.endswith("tunnel/"):
            return self.tunnel(path, q)
        name = "route_" + path.strip("/").replace("-", "_")
        handler = getattr(self, name, None)
        if handler is None:
            self.read_body()
            return self.reply(404, b"no route " + path.encode())
        handler(q)

    def route_echo(self, q):
        self.read_body()
        self.reply(200, bytes(self.rfile.record), [("Content-Type", "application/octet-stream")])

    def route_length(self, q):
        self.reply(200, pattern(int(q["n"])))

    def route_chunked(self, q):
        sizes = [int(s) for s in q["sizes"].split(",") if s]
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        data = pattern(sum(sizes))
        at = 0
        for size in sizes:
            self.wfile.write(b"%x\r\n" % size + data[at:at + size] + b"\r\n")
            at += size
        self.wfile.write(b"0\r\nX-Trailer: done\r\n\r\n")

    def route_close(self, q):
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(pattern(int(q["n"])))
        self.close_connection = True

    def route_raw(self, q):
        self.wfile.write(bytes.fromhex(q["hex"]))
        self.close_connection = True

    def route_stall(self, q):
        self.wfile.write(bytes.fromhex(q["hex"]))
        self.connection.settimeout(10)
        try:
            while self.connection.recv(4096):
                pass
        except OSError:
            pass
        self.close_connection = True

    def route_bigheader(self, q):
        length, fields = int(q["len"]), int(q["fields"])
        self.send_response(200)
        for i in range(fields):
            self.send_header("X-F%d" % i, "a" * length)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route_redirect(self, q):
        self.read_body()
        self.reply(int(q.get("code", "302")), b"moved", [("Location", q["to"])])

    def route_selfredirect(self, q):
        self.reply(302, b"", [("Location", "http://" + self.headers["Host"] + self.path)])

    def route_hop(self, q):
        n, stop = int(q["n"]), int(q["stop"])
        if n >= stop:
            return self.reply(200, b"hops %d" % n)
        self.reply(302, b"", [("Location", "hop?n=%d&stop=%d" % (n + 1, stop))])

    flaky_counts = {}
    flaky_lock = threading.Lock()

    def route_flaky(self, q):
        with Handler.flaky_lock:
            seen = Handler.flaky_counts.get(q["id"], 0)
            Handler.flaky_counts[q["id"]] = seen + 1
        fail = int(q["fail"])
        if seen < fail:
            headers = [("Retry-After", q["retry"])] if "retry" in q else []
            return self.reply(int(q["code"]), b"try later", headers)
        self.reply(200, b"ok after %d" % fail)

    def route_notfound(self, q):
        self.reply(404, b"There is nothing at this address.", [("Content-Type", "text/plain")], "Not Found")

    def route_peer(self, q):
        self.reply(200, str(self.client_address[1]).encode())

    def route_auth(self, q):
        self.reply(200, self.headers.get("Authorization", "-").encode())

    def route_cookie(self, q):
        self.reply(200, self.headers.get("Cookie", "-").encode())

    def route_tunnel_ctl(self, q):
        session = TUNNELS.get(int(q["port"]))
        if session is None:
            return self.reply(404, b"no session")
        session.next_reply = q["next"].encode("latin-1")
        session.next_cut = int(q.get("cut", "0"))
        self.reply(200, b"set")

    def route_tunnel_stats(self, q):
        session = TUNNELS.get(int(q["port"]))
        if session is None:
            return self.reply(404, b"no session")
        self.reply(200, b"keepalives=%d writes=%d closed=%d"
                   % (session.keepalives, session.writes, int(session.closed)))

    # ---- tunnel script

    def tunnel(self, path, q):
        body = self.read_body()
        action = q.get("a", "")
        idle = DEFAULT_IDLE
        for segment in path.split("/"):
            if segment.startswith("idle") and segment[4:].isdigit():
                idle = int(segment[4:])
        if action == "c":
            session = TUNNELS.open(q.get("id", ""), q.get("s", ""), int(q.get("p", "0") or 0))
            if session is None:
                return self.reply(200, b"ER:" + TUNNELS.by_id.get(q.get("id", ""), "").encode())
            # Held open while the session lives, as a script process would be.
            with session.cond:
                session.cond.wait_for(lambda: session.closed or session.eof, timeout=120)
            try:
                return self.reply(200, b"OK:")
            except OSError:
                self.close_connection = True
                return
        if action == "t":
            found = TUNNELS.find_id(q.get("id", ""), 10)
            if isinstance(found, Session):
                return self.reply(200, b"OK:%d\n%d\n" % (found.number, idle))
            return self.reply(200, b"ER:" + (found or "unknown connection").encode())
        session = TUNNELS.get(int(q.get("port", "0") or 0))
        if session is None:
            return self.reply(200, b"ER:Unknown connection")
        if session.next_reply is not None:
            text, session.next_reply = session.next_reply, None
            if session.next_cut:
                self.send_response(200)
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text[:len(text) - session.next_cut])
                self.close_connection = True
                return
            return self.reply(200, text)
        if action == "r":
            data = session.take(READ_LIMIT, 5)
            if not data and session.eof:
                return self.reply(200, b"ER:Connection closed by the server")
            return self.reply(200, b"OK:" + data)
        if action == "w":
            session.writes += 1
            session.sock.sendall(body)
            return self.reply(200, b"OK:")
        if action == "s":
            return self.reply(200, b"OK:" if session.wait_data(1) else b"NO:")
        if action == "l":
            session.keepalives += 1
            return self.reply(200, b"OK:")
        if action == "x":
            session.close()
            return self.reply(200, b"OK:")
        self.reply(200, b"ER:Unknown action")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server6(Server):
    address_family = socket.AF_INET6


def main():
    port = int(sys.argv[1])
    servers = [Server(("127.0.0.1", port), Handler)]
    try:
        servers.append(Server6(("::1", port), Handler))
    except OSError as e:
        print("no IPv6 loopback: %s" % e, file=sys.stderr)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()

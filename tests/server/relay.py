"""A loopback relay between one client and the test server that sends one
of the client's packets twice: the first DATA packet of the first call
with a chosen function code whose request fills more than one packet.

    with PacketRepeater(server.host, server.port, function=96) as relay:
        connect to 127.0.0.1:relay.port ...
        relay.repeated          # how many packets went twice (0 or 1)

or in a process of its own:

    python3 relay.py HOST PORT FUNCTION   # prints the port, then, once
                                          # the client has gone, "repeated N"

ReplyRepeater sends the first server DATA packet after arm() twice (a
reply that arrives for no call): the copy in the same write, held until
send_copy(), or (late) sent right behind the client's next request; with
rows, the first packet that begins with rows (a fetch's reply).

RecordingRelay passes everything unchanged and keeps the clients' packets:
sent() is the payload of their DATA packets, where the text of each
statement is found as it went to the server.

HandedOverRelay relays one client in a process of its own until
hand_over(), then in threads of the calling process: the calls made before
it end whatever the calling process does meanwhile, those after it only
when the calling process lets its relay threads run.

Packet lengths are read in either form (2 bytes, or 4 from version 315
on); the server's bytes go back unchanged.
"""

import select
import socket
import struct
import subprocess
import sys
import threading

DATA = 6
ROW_HEADER = 6
MSG_FUNCTION = 3
LONG_PACKET = 1024


def split_packets(pending):
    """The whole packets at the start of `pending`, and the bytes after
    them.  From version 315 on a length takes all four bytes (the first
    two are then 0)."""
    packets = []
    while len(pending) >= 8:
        length = struct.unpack(">H", pending[:2])[0] or struct.unpack(">I", pending[:4])[0]
        if length < 8 or len(pending) < length:
            break
        packets.append(pending[:length])
        pending = pending[length:]
    return packets, pending


class _Relay:
    """What the repeaters share: a listener on a loopback port of its own
    for one client, the sockets and threads of the relay, and the close."""

    def __init__(self, host, port):
        self.target = (host, port)
        self.repeated = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.threads = [threading.Thread(target=self._serve, daemon=True)]
        self.threads[0].start()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        for sock in [self.listener] + self.sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        for thread in self.threads:
            thread.join(5)

    @staticmethod
    def _copy(source, target):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                target.sendall(data)
        except OSError:
            pass
        finally:
            try:
                target.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class PacketRepeater(_Relay):
    def __init__(self, host, port, function):
        self.function = function
        super().__init__(host, port)

    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(self.target)
        self.sockets += [client, server]
        back = threading.Thread(target=self._copy, args=(server, client), daemon=True)
        self.threads.append(back)
        back.start()
        self._forward(client, server)

    def _forward(self, client, server):
        pending = b""
        try:
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                packets, pending = split_packets(pending + chunk)
                out = b""
                for packet in packets:
                    out += packet
                    if self._is_target(packet):
                        self.repeated += 1
                        out += packet
                server.sendall(out)
        except OSError:
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def _is_target(self, packet):
        # A call led by message 3 with the code whose first packet is a
        # long one (the server's SDU is 2048 where the tests use this).
        return (not self.repeated and packet[4] == DATA and len(packet) >= LONG_PACKET
                and packet[10] == MSG_FUNCTION and packet[11] == self.function)


class ReplyRepeater(_Relay):
    """A loopback relay between one client and the server that sends the
    first server DATA packet after arm() twice: the copy in the same write
    as the packet, (held=True) kept until send_copy(), or (late=True) sent
    to the client as its next request passes, ahead of the server's answer.
    rows=True repeats the first packet that begins with a row header."""

    def __init__(self, host, port, held=False, late=False, rows=False):
        self.held = held or late
        self.late = late
        self.rows = rows
        self.armed = False
        self.copy = None
        super().__init__(host, port)

    def arm(self):
        self.armed = True

    def send_copy(self):
        """The held copy to the client, once its packet has gone."""
        self.sockets[0].sendall(self.copy)


    def _serve(self):
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        server = socket.create_connection(self.target)
        # Each write goes at once: a copy held back for an acknowledgement
        # would reach the client only behind its next request.
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sockets += [client, server]
        forth = threading.Thread(target=self._forth if self.late else _Relay._copy, args=(client, server),
                                 daemon=True)
        self.threads.append(forth)
        forth.start()
        self._back(server, client)

    def _forth(self, client, server):
        # The held copy reaches the client right behind its next request,
        # ahead of the server's answer to it: the order in which a copy
        # that a sender's TCP held for an acknowledgement arrives.
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if self.copy is not None:
                    copy, self.copy = self.copy, None
                    client.sendall(copy)
                server.sendall(data)
        except OSError:
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def _back(self, server, client):
        pending = b""
        try:
            while True:
                chunk = server.recv(65536)
                if not chunk:
                    break
                packets, pending = split_packets(pending + chunk)
                for packet in packets:
                    if not (self.armed and packet[4] == DATA and len(packet) > 10
                            and (not self.rows or packet[10] == ROW_HEADER)):
                        client.sendall(packet)
                        continue
                    self.armed = False
                    self.repeated += 1
                    if self.held:
                        self.copy = packet
                        client.sendall(packet)
                    else:
                        client.sendall(packet + packet)
        except OSError:
            pass
        finally:
            try:
                client.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class RecordingRelay(_Relay):
    """A loopback relay that passes every byte unchanged and keeps what
    the clients send: sent() is the payload of their DATA packets, joined
    in order (a statement's text is found in it as the client wrote it).
    Each client that connects gets a connection of its own to the server."""

    def __init__(self, host, port):
        self.packets = []
        self.lock = threading.Lock()
        super().__init__(host, port)

    def sent(self):
        with self.lock:
            return b"".join(packet[10:] for packet in self.packets if packet[4] == DATA)

    def clear(self):
        with self.lock:
            self.packets.clear()

    def _serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            self.sockets += [client, server]
            for source, target, work in ((server, client, _Relay._copy), (client, server, self._record)):
                thread = threading.Thread(target=work, args=(source, target), daemon=True)
                self.threads.append(thread)
                thread.start()

    def _record(self, client, server):
        pending = b""
        try:
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                packets, pending = split_packets(pending + chunk)
                with self.lock:
                    self.packets.extend(packets)
                server.sendall(chunk)
        except OSError:
            pass
        finally:
            try:
                server.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class HandedOverRelay:
    def __init__(self, host, port):
        self.control, theirs = socket.socketpair()
        command = [sys.executable, __file__, "--hand-over", host, str(port), str(theirs.fileno())]
        self.process = subprocess.Popen(command, pass_fds=[theirs.fileno()], stdout=subprocess.PIPE, text=True)
        theirs.close()
        self.port = int(self.process.stdout.readline())
        self.sockets = []
        self.threads = []

    def hand_over(self):
        """Between calls: the relay's two sockets go to threads of this
        process."""
        self.control.sendall(b"h")
        _, fds, _, _ = socket.recv_fds(self.control, 1, 2)
        self.process.wait(10)
        client, server = (socket.socket(fileno=fd) for fd in fds)
        self.sockets = [client, server]
        self.threads = [threading.Thread(target=_Relay._copy, args=pair, daemon=True)
                        for pair in ((client, server), (server, client))]
        for thread in self.threads:
            thread.start()

    def close(self):
        for sock in self.sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()
        for thread in self.threads:
            thread.join(5)
        self.control.close()
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def relay_until_handed_over(host, port, control):
    """The process side of HandedOverRelay: one client relayed until the
    control socket asks for the two sockets, which go back over it."""
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    client, _ = listener.accept()
    listener.close()
    server = socket.create_connection((host, port))
    peer = {client: server, server: client}
    while True:
        ready, _, _ = select.select([control, *peer], [], [])
        if control in ready:
            if control.recv(1):
                socket.send_fds(control, [b"h"], [client.fileno(), server.fileno()])
            return
        for sock in ready:
            data = sock.recv(65536)
            if data:
                peer[sock].sendall(data)
            else:
                peer.pop(sock).shutdown(socket.SHUT_WR)


def main():
    if sys.argv[1] == "--hand-over":
        relay_until_handed_over(sys.argv[2], int(sys.argv[3]), socket.socket(fileno=int(sys.argv[4])))
        return
    host, port, function = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    relay = PacketRepeater(host, port, function)
    print(relay.port, flush=True)
    relay.threads[0].join()
    print("repeated", relay.repeated, flush=True)
    relay.close()


if __name__ == "__main__":
    main()

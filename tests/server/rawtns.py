"""A deliberately small TNS client for the test server's own tests.

It shares no code with the server: its layouts are those the client side
writes and reads, so a test that passes checks the server against them,
not against itself.
"""

import socket
import struct

CONNECT, ACCEPT, REFUSE, REDIRECT, DATA, RESEND, MARKER = 1, 2, 4, 5, 6, 11, 12


class RawTns:
    """With an ssl_context the connection is TCPS: the TLS handshake (for
    server_hostname, the host by default) runs before any TNS packet, and
    its failure is raised from the constructor.  With strict_eof (and a
    context without ssl.OP_IGNORE_UNEXPECTED_EOF, which Python sets by
    default) a TCP close without TLS close_notify raises SSLEOFError
    instead of reading as the end of the stream."""

    def __init__(self, host, port, timeout=5.0, ssl_context=None, server_hostname=None,
                 strict_eof=False):
        self.port = port
        self.sock = socket.create_connection((host, port), timeout=timeout)
        if ssl_context is not None:
            try:
                self.sock = ssl_context.wrap_socket(self.sock,
                                                    server_hostname=server_hostname or host,
                                                    suppress_ragged_eofs=not strict_eof)
            except BaseException:
                self.sock.close()
                raise
        self.large = False

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    # Packets -----------------------------------------------------------

    def send_packet(self, ptype, body, flags=0):
        length = 8 + len(body)
        if self.large:
            header = struct.pack(">IBBH", length, ptype, flags, 0)
        else:
            header = struct.pack(">HHBBH", length, 0, ptype, flags, 0)
        self.sock.sendall(header + body)

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise EOFError("server closed the connection")
            data += chunk
        return data

    def recv_packet(self):
        """(type, flags, whole packet)."""
        header = self._exact(8)
        length = struct.unpack(">I" if self.large else ">H", header[:4 if self.large else 2])[0]
        return header[4], header[5], header + self._exact(length - 8)

    def closed_by_server(self):
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def send_data(self, payload, data_flags=0):
        self.send_packet(DATA, struct.pack(">H", data_flags) + payload)

    def recv_data(self):
        """The next non-empty DATA payload; other packet types are an error."""
        while True:
            ptype, _, raw = self.recv_packet()
            if ptype != DATA:
                raise AssertionError(f"expected DATA, got packet type {ptype}")
            if len(raw) > 10:
                return raw[10:]

    def send_marker(self, value):
        self.send_packet(MARKER, bytes((1, 0, value)))

    # CONNECT -----------------------------------------------------------

    @staticmethod
    def descriptor(service, port, key="SERVICE_NAME", pad=0):
        cid = f"(CID=(PROGRAM=rawtns{'x' * pad})(HOST=localhost)(USER=test))"
        return (f"(DESCRIPTION=(CONNECT_DATA=({key}={service}){cid})"
                f"(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT={port})))").encode()

    def send_connect(self, data, version=314, sdu=8192, tdu=32767, inline=None):
        """A CONNECT as the clients build it: the 314 layout puts the data at
        58, version 315 and later add 4-byte SDU/TDU at 58 and 62 and put
        the data at 74.  Data of 231 bytes or more follows in DATA."""
        offset = 74 if version >= 315 else 58
        if inline is None:
            inline = len(data) < 231
        body = bytearray(offset - 8)
        struct.pack_into(">HHHHHHHHHHIBB", body, 0, version, 300, 0, min(sdu, 0xFFFF),
                         min(tdu, 0xFFFF), 0x4F98, 0, 1, len(data), offset, 0, 4, 4)
        if version >= 315:
            struct.pack_into(">II", body, 58 - 8, sdu, tdu)
        self.send_packet(CONNECT, bytes(body) + (data if inline else b""))
        if not inline:
            self.send_data(data)

    def connect(self, service, version=314, **options):
        """Sends a CONNECT for `service` and returns the answer packet."""
        self.send_connect(self.descriptor(service, self.port), version, **options)
        answer = self.recv_packet()
        if answer[0] == ACCEPT and struct.unpack(">H", answer[2][8:10])[0] >= 315:
            self.large = True
        return answer


# TTC values --------------------------------------------------------------

class Reader:
    """Reads TTC values from a reply payload."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def ub1(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def raw(self, count):
        self.pos += count
        if self.pos > len(self.data):
            raise AssertionError("reply ended early")
        return self.data[self.pos - count:self.pos]

    def u16le(self):
        return struct.unpack("<H", self.raw(2))[0]

    def u16be(self):
        return struct.unpack(">H", self.raw(2))[0]

    def var(self):
        """A UB2/UB4/UB8: length byte (0x80: negative), big-endian bytes."""
        lead = self.ub1()
        value = int.from_bytes(self.raw(lead & 0x7F), "big")
        return -value if lead & 0x80 else value

    def clr(self):
        lead = self.ub1()
        if lead in (0, 255):
            return b""
        if lead != 254:
            return self.raw(lead)
        out = b""
        while True:
            size = self.ub1()
            if size == 0:
                return out
            out += self.raw(size)

    def null_terminated(self):
        end = self.data.index(0, self.pos)
        text = self.data[self.pos:end]
        self.pos = end + 1
        return text

    def at_end(self):
        return self.pos == len(self.data)


# Client messages, as the client side builds them ------------------------

def protocol_message():
    """Message 1: the versions 6 down to 1, then the client banner."""
    return bytes((1, 6, 5, 4, 3, 2, 1, 0)) + b"NET_TTC-8.1.0\0"


# A few representation entries: (type, conversion, representation); the
# conversion 0 ones are written without representation.
TYPE_ENTRIES = ((1, 1, 1), (2, 2, 10), (8, 8, 1), (12, 12, 10), (13, 0, 0),
                (3, 2, 10), (39, 120, 1), (96, 96, 1), (5, 1, 1))
# A client vector of TTC 13 without the end-of-call status bit (byte 15 =
# 0): the direct-mode client's before it announced the status as the public
# clients do; kept so that the server's shaping for such a client (the wide
# fields alone) stays checked.
COMPILE_CAPS_13 = bytes.fromhex("000000000F000007000000000000000000030000000000"
                                "01000005010000000000000000021A")
RUNTIME_CAPS_13 = bytes((2, 1, 0, 0, 0, 0, 6))


def tz_block(tz_byte):
    block = bytearray(15)
    block[0] = 0x80
    block[4] = block[5] = 60
    block[7] = 0x80
    block[14] = tz_byte
    return bytes(block)


def data_types_message(ttc, tz_byte=18, closing=None, compile_caps=COMPILE_CAPS_13):
    """Message 2 for a client at TTC version `ttc`: capability vectors from
    6, the time-zone block and the words form from 13.  `closing` replaces
    the closing 0 of the entry for type 39, as one stored image has it;
    `compile_caps` replaces COMPILE_CAPS_13."""
    out = bytearray((2,)) + struct.pack("<HH", 873, 873) + bytes((2,))
    if ttc >= 13:
        out += bytes((len(compile_caps),)) + compile_caps
        out += bytes((len(RUNTIME_CAPS_13),)) + RUNTIME_CAPS_13
        out += tz_block(tz_byte) + bytes((0xD0, 0x07))
    elif ttc >= 6:
        out += bytes((24,)) + COMPILE_CAPS_13[:24] + bytes((1, 2))
    pack = (lambda v: struct.pack(">H", v)) if ttc >= 13 else (lambda v: bytes((v,)))
    for data_type, conversion, representation in TYPE_ENTRIES:
        out += pack(data_type) + pack(conversion)
        if conversion:
            last = closing if (data_type == 39 and closing is not None) else 0
            out += pack(representation) + pack(last)
    return bytes(out + pack(0))


# A function code the server does not serve (127, which no call uses):
# its call gets ORA-03001.
UNSERVED_CALL = 127


def function_call(code, body=b"\x01\x05scott"):
    return bytes((3, code, 0)) + body


def negotiate(client, ttc, compile_caps=COMPILE_CAPS_13):
    """Runs both negotiation messages; returns the two reply payloads."""
    client.send_data(protocol_message())
    protocol_reply = client.recv_data()
    client.send_data(data_types_message(ttc, compile_caps=compile_caps))
    return protocol_reply, client.recv_data()


def read_error_block(reply, layout, ttc):
    """The error code and message of a call status message (type 4).
    `layout` names the optional fields present, joined by "+": "eoc" and
    "seq" (the end-of-call status and the sequence number, first), "wide"
    (the code and row count again after the batch fields), "20c" (two more
    after those); "plain" for none."""
    fields = set(layout.split("+"))
    reader = Reader(reply)
    assert reader.ub1() == 4
    if "eoc" in fields:
        reader.var()            # end-of-call status
    if "seq" in fields:
        reader.var()            # end-to-end sequence number
    reader.var()                # row count
    code = reader.var()
    for _ in range(4):          # two skipped, cursor id, error offset
        reader.var()
    reader.raw(2)               # SQL command, a skipped byte
    reader.var()
    reader.var()
    reader.raw(2)               # a skipped byte, warning flags
    reader.var(), reader.var(), reader.ub1(), reader.var(), reader.var()   # ROWID
    reader.var()
    reader.raw(2)
    reader.var()
    reader.var()
    if ttc >= 6:
        assert reader.var() == 0        # universal ROWID length
        assert reader.var() == 0        # batch error codes
        assert reader.var() == 0        # batch error offsets
        assert reader.var() == 0        # batch messages
    if "wide" in fields:
        assert reader.var() == code
        reader.var()                    # row count
    if "20c" in fields:
        reader.var()                    # SQL type
        reader.var()                    # checksum
    message = reader.clr().decode() if code else ""
    assert reader.at_end(), "bytes after the error block"
    return code, message

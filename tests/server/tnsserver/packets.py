"""TNS packet layer of the test server.

Reads and writes whole TNS packets on one connected socket: the 8-byte
header, the CONNECT body a client sends, and the ACCEPT, REFUSE, REDIRECT,
RESEND, DATA and MARKER packets a listener or server process sends back.
Every multi-byte field is big-endian.  One PacketChannel belongs to one
connection thread; nothing here is shared between threads.
"""

import select
import socket
import ssl
import struct
import time

from . import anocrypto

# Packet types (header byte 4).
CONNECT = 1
ACCEPT = 2
REFUSE = 4
REDIRECT = 5
DATA = 6
RESEND = 11
MARKER = 12
# Types 20 and above are not TNS packet types at all.
FIRST_INVALID_TYPE = 20

HEADER_SIZE = 8
# DATA packets: the data flags take the 2 bytes after the header.
DATA_HEADER_SIZE = HEADER_SIZE + 2
DATA_FLAGS_EOF = 0x0040

# MARKER body: marker type (1 = data marker), a reserved byte, the value.
MARKER_TYPE_DATA = 1
MARKER_BREAK = 1
MARKER_RESET = 2

# From version 315 on, the header length field takes bytes 0-3 (the packet
# checksum bytes become its high half) in both directions once ACCEPT is
# through, and ACCEPT carries 4-byte SDU/TDU at offsets 32 and 36.
LARGE_SDU_VERSION = 315
# Oldest client version served; the same floor the clients announce as
# their lowest compatible version.
LOWEST_VERSION = 300

# Before ACCEPT the length is 2 bytes wide; after it packets are bounded by
# this server's own limit, whatever a 4-byte length claims.
MAX_PACKET_LARGE = 1 << 21


class ProtocolError(Exception):
    """The peer sent bytes this server cannot take; the connection ends."""


class SduViolation(ProtocolError):
    """A client packet longer than the SDU agreed in CONNECT/ACCEPT."""

    def __init__(self, length, sdu):
        super().__init__(f"packet of {length} bytes over the SDU of {sdu}")
        self.length = length
        self.sdu = sdu


class PeerClosed(Exception):
    """The peer closed the socket or sent DATA with the end-of-file flag."""


class Packet:
    __slots__ = ("type", "flags", "raw")

    def __init__(self, ptype, flags, raw):
        self.type = ptype
        self.flags = flags
        self.raw = raw          # the whole packet, header included

    def u8(self, offset):
        return self.raw[offset] if offset < len(self.raw) else 0

    def u16(self, offset):
        if offset + 2 > len(self.raw):
            return 0
        return struct.unpack_from(">H", self.raw, offset)[0]

    def u32(self, offset):
        if offset + 4 > len(self.raw):
            return 0
        return struct.unpack_from(">I", self.raw, offset)[0]

    @property
    def data_flags(self):
        return self.u16(HEADER_SIZE)

    @property
    def data_payload(self):
        return self.raw[DATA_HEADER_SIZE:]


class PacketChannel:
    """Packets over one socket.  `large_lengths` switches the header to the
    4-byte length once an ACCEPT of version 315 or later has been sent."""

    def __init__(self, sock):
        self.sock = sock
        self.large_lengths = False
        # The SDU agreed in ACCEPT; no packet the peer sends may be longer.
        # None before ACCEPT.
        self.sdu_limit = None
        # anocrypto.Protection once the network services chose algorithms:
        # DATA payloads (after the data flags) are protected both ways.
        self.protection = None
        # Protected DATA packets sent so far; the one whose number equals
        # `tamper` leaves with its first protected byte flipped, and
        # `on_tamper(number)` is told.
        self.protected_sent = 0
        self.tamper = 0
        self.on_tamper = None
        # A list while the packets written are to be collected instead of
        # sent (faults.send sends them itself).
        self.cork = None
        # Seconds to wait before reading each packet (`slowread`): a server
        # that takes a large request in slowly.
        self.read_pause = 0

    def _recv_exact(self, count):
        chunks = []
        while count > 0:
            chunk = self.sock.recv(min(count, 65536))
            if not chunk:
                raise PeerClosed("peer closed the connection")
            chunks.append(chunk)
            count -= len(chunk)
        return b"".join(chunks)

    def data_waiting(self):
        """True when a DATA packet the peer sent is already here, unread
        (a plain socket only: a TLS record cannot be looked at unread)."""
        if isinstance(self.sock, ssl.SSLSocket):
            return False
        try:
            ready, _, _ = select.select([self.sock], [], [], 0)
            header = self.sock.recv(HEADER_SIZE, socket.MSG_PEEK) if ready else b""
        except OSError:
            return False
        return len(header) > 4 and header[4] == DATA

    def readable_now(self):
        """True when a read would find bytes at once (a TLS record may
        still be arriving whole: the read then waits for its rest)."""
        if isinstance(self.sock, ssl.SSLSocket) and self.sock.pending():
            return True
        try:
            ready, _, _ = select.select([self.sock], [], [], 0)
        except (OSError, ValueError):
            return False
        return bool(ready)

    def read(self):
        if self.read_pause:
            time.sleep(self.read_pause)
        header = self._recv_exact(HEADER_SIZE)
        ptype = header[4]
        # The type is checked before the length, as the clients do.
        if ptype == 0 or ptype >= FIRST_INVALID_TYPE:
            raise ProtocolError(f"packet type {ptype} is not a TNS type")
        if self.large_lengths:
            length = struct.unpack_from(">I", header, 0)[0]
            limit = MAX_PACKET_LARGE
        else:
            length = struct.unpack_from(">H", header, 0)[0]
            limit = 0xFFFF
        if length < HEADER_SIZE:
            raise ProtocolError(f"packet length {length} is below the header size")
        if length > limit:
            raise ProtocolError(f"packet length {length} exceeds {limit}")
        if self.sdu_limit is not None and length > self.sdu_limit:
            raise SduViolation(length, self.sdu_limit)
        raw = header + self._recv_exact(length - HEADER_SIZE)
        if self.protection is not None and ptype == DATA and length > DATA_HEADER_SIZE:
            raw = raw[:DATA_HEADER_SIZE] + self.protection.unprotect(raw[DATA_HEADER_SIZE:])
        return Packet(ptype, header[5], raw)

    def write(self, ptype, body, flags=0):
        if self.protection is not None and ptype == DATA and len(body) > 2:
            sealed = bytearray(self.protection.protect(body[2:]))
            self.protected_sent += 1
            if self.protected_sent == self.tamper:
                # The first byte is ciphertext (or, without a cipher, the
                # payload under the checksum): the peer's checksum fails.
                sealed[0] ^= 0xFF
                if self.on_tamper is not None:
                    self.on_tamper(self.protected_sent)
            body = body[:2] + bytes(sealed)
        length = HEADER_SIZE + len(body)
        if self.large_lengths:
            header = struct.pack(">IBBH", length, ptype, flags, 0)
        else:
            if length > 0xFFFF:
                raise ValueError("packet too long for a 2-byte length")
            header = struct.pack(">HHBBH", length, 0, ptype, flags, 0)
        if self.cork is not None:
            self.cork.append(header + body)
            return
        self.sock.sendall(header + body)

    def write_data(self, payload, sdu, data_flags=0):
        """Sends payload in DATA packets of at most `sdu` bytes each."""
        room = max(1, sdu - DATA_HEADER_SIZE)
        if self.protection is not None:
            room = max(1, room - anocrypto.OVERHEAD)
        if not payload:
            self.write(DATA, struct.pack(">H", data_flags))
            return
        for start in range(0, len(payload), room):
            self.write(DATA, struct.pack(">H", data_flags) + payload[start:start + room])

    def write_marker(self, value):
        self.write(MARKER, bytes((MARKER_TYPE_DATA, 0, value)))


class ConnectRequest:
    """The fields of a CONNECT packet the server acts on.

    Layout (offsets in the packet): 8 version, 10 lowest compatible version,
    12 service options, 14 SDU, 16 TDU, 18 protocol characteristics,
    20 line turnaround, 22 value of one in hardware, 24 connect-data length,
    26 connect-data offset, 28 maximum receivable connect data (4),
    32 and 33 connect flags; from version 315 also 58 SDU (4), 62 TDU (4).
    """

    # 8 + 2 * 9 + 4 + 2: the fixed part up to and including the flags.
    MIN_LENGTH = 34

    def __init__(self, packet):
        if len(packet.raw) < self.MIN_LENGTH:
            raise ProtocolError(f"CONNECT of {len(packet.raw)} bytes is too short")
        self.version = packet.u16(8)
        self.lowest_version = packet.u16(10)
        self.service_options = packet.u16(12)
        self.sdu = packet.u16(14)
        self.tdu = packet.u16(16)
        self.data_length = packet.u16(24)
        self.data_offset = packet.u16(26)
        self.flags0 = packet.u8(32)
        self.flags1 = packet.u8(33)
        if self.version >= LARGE_SDU_VERSION and len(packet.raw) >= 66:
            self.sdu = packet.u32(58) or self.sdu
            self.tdu = packet.u32(62) or self.tdu
        self.inline = False
        self.connect_data = b""
        end = self.data_offset + self.data_length
        if self.data_length and len(packet.raw) > self.data_offset:
            if self.data_offset < self.MIN_LENGTH or end > len(packet.raw):
                raise ProtocolError("CONNECT data lies outside the packet")
            self.connect_data = packet.raw[self.data_offset:end]
            self.inline = True

    def read_separate_data(self, channel):
        """Connect data too long for the CONNECT packet follows in DATA."""
        packet = channel.read()
        if packet.type != DATA:
            raise ProtocolError(f"expected the connect data in DATA, got type {packet.type}")
        data = packet.data_payload
        if len(data) != self.data_length:
            raise ProtocolError(f"connect data of {len(data)} bytes, CONNECT said {self.data_length}")
        self.connect_data = data


def accept_body(version, sdu, tdu, flags0, flags1):
    """ACCEPT body (offsets in the packet): 8 version, 10 service options,
    12 SDU, 14 TDU, 16 value of one in hardware, 18 accept-data length,
    20 accept-data offset, 22 and 23 connect flags.  From version 315:
    24-31 reserved, 32 SDU (4), 36 TDU (4), 40 reserved, 41 flags (4),
    so 45 bytes in all; before, 24 bytes."""
    length = 45 if version >= LARGE_SDU_VERSION else 24
    body = bytearray(length - HEADER_SIZE)
    struct.pack_into(">HHHHHHHBB", body, 0,
                     version, 0, min(sdu, 0xFFFF), min(tdu, 0xFFFF), 1,
                     0, length, flags0, flags1)
    if version >= LARGE_SDU_VERSION:
        struct.pack_into(">II", body, 32 - HEADER_SIZE, sdu, tdu)
    return bytes(body)


def refuse_body(text, user_reason=0, system_reason=0):
    """REFUSE body: 8 user reason, 9 system reason, 10 text length, 12 text."""
    data = text.encode("utf-8")
    return struct.pack(">BBH", user_reason, system_reason, len(data)) + data


def refuse_text(err):
    """The descriptor-style text of a refusal; empty for err 0."""
    if err == 0:
        return ""
    return (f"(DESCRIPTION=(TMP=)(VSNNUM=0)(ERR={err})"
            f"(ERROR_STACK=(ERROR=(CODE={err})(EMFI=4))))")


def redirect_data(address, connect_data):
    """The address text, a zero byte, and the connect data the client is to
    send to that address."""
    return address.encode("utf-8") + b"\0" + connect_data


def redirect_body(data, inline=True):
    """REDIRECT body: 8 data length, then from 10 the data itself, unless it
    travels in a DATA packet of its own after the REDIRECT."""
    return struct.pack(">H", len(data)) + (data if inline else b"")


def close_gently(sock, wait=1.0):
    """Half-closes and waits briefly for the peer to close its side, so the
    last packet is not lost to a reset.  Over TLS the half-close is the
    close_notify alert: a peer's TLS layer takes a bare TCP close after it
    as a truncation attack, not as the end of the stream."""
    try:
        sock.settimeout(wait)
        if isinstance(sock, ssl.SSLSocket):
            # Sends close_notify, then reads until the peer's own or its close.
            sock = sock.unwrap()
        sock.shutdown(socket.SHUT_WR)
        while sock.recv(4096):
            pass
    except (OSError, ValueError):
        pass

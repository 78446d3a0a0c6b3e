"""TTC framing of the test server: the values inside DATA payloads.

TtcReader takes the client's messages out of the DATA packets of one
connection (a message may span packets; a packet may end a message); it
turns a MARKER into BreakReceived and an end-of-file DATA into PeerClosed.
TtcWriter builds one reply, sent with Session.send.

Integer forms: before the data-type negotiation is through, the messages use
fixed 2-byte little-endian values (u16le) and single bytes; after it, UB2, UB4
and UB8 are "variable": a length byte (0x80 set for a negative value) and
that many big-endian bytes, 0 being the single byte 00.  A CLR (chunked byte
string) is a length byte 1..252 and the bytes, 0 or 255 for empty, or 254 and
chunks each led by a length byte, ended by a 0 byte.
"""

import collections
import struct

from . import packets

# A CLR longer than this goes out chunked.
CLR_SHORT_MAX = 252
CLR_CHUNKED = 254
CLR_CHUNK = 255


class BreakReceived(Exception):
    """The client sent a break marker."""


class TtcWriter:
    def __init__(self):
        self.buf = bytearray()

    def ub1(self, value):
        self.buf.append(value & 0xFF)
        return self

    def raw(self, data):
        self.buf += data
        return self

    def u16le(self, value):
        self.buf += struct.pack("<H", value)
        return self

    def u16be(self, value):
        self.buf += struct.pack(">H", value)
        return self

    def _var(self, value):
        if value == 0:
            self.buf.append(0)
            return self
        sign = 0x80 if value < 0 else 0
        value = abs(value)
        data = value.to_bytes((value.bit_length() + 7) // 8, "big")
        self.buf.append(sign | len(data))
        self.buf += data
        return self

    # The three widths share the variable form; the name records the width
    # a peer reads, so a later check of the width stays in one place.
    ub2 = _var
    ub4 = _var
    ub8 = _var

    def clr(self, data):
        if len(data) <= CLR_SHORT_MAX:
            self.buf.append(len(data))
            self.buf += data
            return self
        self.buf.append(CLR_CHUNKED)
        for start in range(0, len(data), CLR_CHUNK):
            chunk = data[start:start + CLR_CHUNK]
            self.buf.append(len(chunk))
            self.buf += chunk
        self.buf.append(0)
        return self

    def bytes_with_length(self, data):
        """A length byte and the bytes (capability vectors)."""
        self.buf.append(len(data))
        self.buf += data
        return self


class TtcReader:
    """Reads the client's TTC values from the DATA packets of `channel`."""

    def __init__(self, channel, log):
        self.channel = channel
        self.log = log
        self.data = b""
        self.pos = 0
        # The payload of the packet that holds the current call's first
        # byte, and whether a packet equal to it came again within the call.
        self.last_payload = b""
        self.call_payload = None
        self.call_packet_repeated = False
        # Packets check_break read before the call needed them, in order.
        self.ahead = collections.deque()

    def mark_call_start(self):
        self.call_payload = self.last_payload
        self.call_packet_repeated = False

    def check_break(self):
        """Reads, without waiting, the packets that have come in behind
        what the call has read so far, and raises BreakReceived when a
        break is among them.  A long call asks between its steps, as a
        database checks for an interrupt during one: a break behind a large
        request is heard while the request is decoded, not only once all
        of it has been."""
        while self.channel.readable_now():
            packet = self.channel.read()
            if (packet.type == packets.MARKER and not (packet.u8(10) == packets.MARKER_RESET
                                                         and packet.u8(8) == packets.MARKER_TYPE_DATA)):
                self.ahead.clear()
                raise BreakReceived()
            self.ahead.append(packet)

    def _next_packet(self):
        while True:
            packet = self.ahead.popleft() if self.ahead else self.channel.read()
            if packet.type == packets.MARKER:
                if packet.u8(10) == packets.MARKER_RESET and packet.u8(8) == packets.MARKER_TYPE_DATA:
                    self.log("marker", value="reset", note="ignored: no break pending")
                    continue
                raise BreakReceived()
            if packet.type != packets.DATA:
                raise packets.ProtocolError(f"expected DATA, got packet type {packet.type}")
            if packet.data_flags & packets.DATA_FLAGS_EOF:
                raise packets.PeerClosed("client sent end of file")
            if len(packet.raw) > packets.DATA_HEADER_SIZE:
                payload = packet.data_payload
                if payload == self.call_payload:
                    self.call_packet_repeated = True
                self.last_payload = payload
                return payload

    def _need(self, count):
        while len(self.data) - self.pos < count:
            rest = self.data[self.pos:]
            self.data = rest + self._next_packet()
            self.pos = 0

    def at_end(self):
        """True when every byte received so far has been read."""
        return self.pos >= len(self.data)

    def discard_buffered(self):
        skipped = len(self.data) - self.pos
        skipped += sum(len(p.data_payload) for p in self.ahead if p.type == packets.DATA)
        self.ahead.clear()
        self.data = b""
        self.pos = 0
        return skipped

    def peek(self, count):
        self._need(count)
        return self.data[self.pos:self.pos + count]

    def raw(self, count):
        self._need(count)
        out = self.data[self.pos:self.pos + count]
        self.pos += count
        return out

    def ub1(self):
        self._need(1)
        value = self.data[self.pos]
        self.pos += 1
        return value

    def u16le(self):
        return struct.unpack("<H", self.raw(2))[0]

    def u16be(self):
        return struct.unpack(">H", self.raw(2))[0]

    def _var(self, width):
        lead = self.ub1()
        count = lead & 0x7F
        if count > width:
            raise packets.ProtocolError(f"integer of {count} bytes where {width} fit")
        value = int.from_bytes(self.raw(count), "big") if count else 0
        return -value if lead & 0x80 else value

    def ub2(self):
        return self._var(2)

    def ub4(self):
        return self._var(4)

    def ub8(self):
        return self._var(8)

    def clr(self, limit=1 << 20):
        lead = self.ub1()
        if lead in (0, CLR_CHUNK):
            return b""
        if lead <= CLR_SHORT_MAX:
            return self.raw(lead)
        if lead != CLR_CHUNKED:
            raise packets.ProtocolError(f"CLR length byte {lead}")
        out = bytearray()
        while True:
            size = self.ub1()
            if size == 0:
                return bytes(out)
            out += self.raw(size)
            if len(out) > limit:
                raise packets.ProtocolError("CLR longer than the server takes")

    def null_terminated(self, limit):
        out = bytearray()
        while True:
            byte = self.ub1()
            if byte == 0:
                return bytes(out)
            out.append(byte)
            if len(out) > limit:
                raise packets.ProtocolError(f"text longer than {limit} bytes without its zero")

"""Network services (encryption and integrity) negotiation, server side.

In this step the server protects nothing: it reads the client's request and
answers every service with "none" (encryption 0, integrity 0, no
authentication adapter), so no packet is protected afterwards.  The ACCEPT
does not ask for the exchange (connect flags 0x04), but a client may run it
anyway; the request is told apart from the protocol message by its magic.
A later step answers with real algorithms here.

All integers are fixed-width big-endian.  Message: header of 13 bytes
(UB4 magic 0xDEADBEEF, UB2 total length, UB4 version, UB2 service count,
UB1 flags), then per service an 8-byte header (UB2 id, UB2 sub-packet count,
UB4 error code) and its sub-packets (UB2 value length, UB2 type, value).
"""

import struct

from . import packets
from .ttc import TtcWriter

MAGIC = 0xDEADBEEF
HEADER_SIZE = 4 + 2 + 4 + 2 + 1
SERVICE_HEADER_SIZE = 2 + 2 + 4
SUBPACKET_HEADER_SIZE = 2 + 2

SERVICE_AUTHENTICATION = 1
SERVICE_ENCRYPTION = 2
SERVICE_INTEGRITY = 3
SERVICE_SUPERVISOR = 4

# Sub-packet types.
TYPE_BYTES = 1
TYPE_UB1 = 2
TYPE_UB2 = 3
TYPE_VERSION = 5
TYPE_STATUS = 6
VECTOR_ELEMENT_UB2 = 3

SUPERVISOR_OK = 31
AUTH_NO_ADAPTER = 0xFBFF
# The services the supervisor reply names: the two this server negotiates.
SUPERVISOR_SERVICES = (SERVICE_ENCRYPTION, SERVICE_INTEGRITY)


def is_request(reader):
    """The protocol message starts with 01, this request with DE (its
    magic): one byte tells them apart without waiting for more."""
    return reader.peek(1) == struct.pack(">I", MAGIC)[:1]


def _subpacket(kind, value):
    return struct.pack(">HH", len(value), kind) + value


def _service(service_id, subpackets):
    body = b"".join(subpackets)
    return struct.pack(">HHI", service_id, len(subpackets), 0) + body


def read_request(reader):
    """Returns the version and {service id: [(type, value), ...]}."""
    magic, length, version, count, _ = struct.unpack(">IHIHB", reader.raw(HEADER_SIZE))
    if magic != MAGIC:
        raise packets.ProtocolError(f"network services magic {magic:#x}")
    used = HEADER_SIZE
    services = {}
    for _ in range(count):
        service_id, subcount, _ = struct.unpack(">HHI", reader.raw(SERVICE_HEADER_SIZE))
        used += SERVICE_HEADER_SIZE
        items = []
        for _ in range(subcount):
            size, kind = struct.unpack(">HH", reader.raw(SUBPACKET_HEADER_SIZE))
            items.append((kind, reader.raw(size)))
            used += SUBPACKET_HEADER_SIZE + size
            if used > length:
                raise packets.ProtocolError("network services request longer than it says")
        services[service_id] = items
    if used != length:
        raise packets.ProtocolError(f"network services request of {used} bytes, header says {length}")
    return version, services


def reply(version, services):
    version_bytes = struct.pack(">I", version)
    vector = struct.pack(">IHI", MAGIC, VECTOR_ELEMENT_UB2, len(SUPERVISOR_SERVICES))
    vector += b"".join(struct.pack(">H", s) for s in SUPERVISOR_SERVICES)
    answers = {
        SERVICE_SUPERVISOR: [_subpacket(TYPE_VERSION, version_bytes),
                             _subpacket(TYPE_STATUS, struct.pack(">H", SUPERVISOR_OK)),
                             _subpacket(TYPE_BYTES, vector)],
        SERVICE_AUTHENTICATION: [_subpacket(TYPE_VERSION, version_bytes),
                                 _subpacket(TYPE_STATUS, struct.pack(">H", AUTH_NO_ADAPTER))],
        SERVICE_ENCRYPTION: [_subpacket(TYPE_VERSION, version_bytes), _subpacket(TYPE_UB1, b"\0")],
        SERVICE_INTEGRITY: [_subpacket(TYPE_VERSION, version_bytes), _subpacket(TYPE_UB1, b"\0")],
    }
    blocks = [_service(sid, answers[sid]) for sid in services if sid in answers]
    body = b"".join(blocks)
    return struct.pack(">IHIHB", MAGIC, HEADER_SIZE + len(body), version, len(blocks), 0) + body


def negotiate(session):
    """Runs when the client's first message after ACCEPT is a network
    services request."""
    if not is_request(session.reader):
        return
    version, services = read_request(session.reader)
    if not session.reader.at_end():
        raise packets.ProtocolError("bytes after the network services request")
    session.log("ano", version=f"{version:#x}", services=",".join(map(str, services)),
                answered="none")
    session.send(TtcWriter().raw(reply(version, services)))

"""Network services (encryption and integrity) negotiation, server side.

The client's request names the encryption and integrity ids it offers (a
list without 0 means it requires one).  The scenario gives the server's
level for each service and its own list in order of preference
(README.md):
  rejected   0 if offered, else error 12650 in the service's block;
  accepted   0 if offered (the default), else as requested;
  requested  the first id of the server's list the client offers, else 0
             if offered, else 12650;
  required   the first id of the server's list the client offers, else
             12650.
When either service chose an algorithm (or the scenario asks for it with
`dh`), the integrity answer carries Diffie-Hellman parameters, the
server's public value and a 16-byte initialisation value, and the client's
second message brings its public value; the shared secret is the session
key and every DATA packet after that is protected (anocrypto.py).  A
refusal is sent and the connection ended.

All integers are fixed-width big-endian.  Message: header of 13 bytes
(UB4 magic 0xDEADBEEF, UB2 total length, UB4 version, UB2 service count,
UB1 flags), then per service an 8-byte header (UB2 id, UB2 sub-packet count,
UB4 error code) and its sub-packets (UB2 value length, UB2 type, value).
"""

import os
import struct

from . import anocrypto, packets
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

ERR_NO_COMMON = 12650

# The Diffie-Hellman group the server offers.  A placeholder: the protocol's
# own default group is not known here, so this is a 512-bit prime made for
# these tests (openssl prime -generate -bits 512), generator 2, private
# values of 256 bits.  512 bits keep the public values at the 64 bytes a
# client sends.
DH_GENERATOR = 2
DH_PRIME = int(
    "C7BD86A21D0D42C78206E1E3F40C640ED69056942659AB618D157DD0FC72E43A"
    "7EB645801400BBDBB56093ED5C4E1727CEB0BD57EA200F107593A8D89AF0657B", 16)
DH_PRIME_BITS = 512
DH_PRIVATE_BITS = 256
IV_LENGTH = 16
# `dhfault-F`: Diffie-Hellman values no client may use, for the clients'
# tests that refuse them.  zero: the server's public value is 0; wide: a
# group of 65535 bits (65535 is the most a UB2 can say; the prime is odd,
# not prime, and the public value made with it); tiny: a 64-bit group
# (2^64 - 59, the largest 64-bit prime), whose shared secret is too short
# a key for any cipher but RC4 40 and 56; gen0, gen1: the generator 0 or 1
# (every public value and shared secret then 0 or 1, known to anyone);
# ivshort: an initialisation vector of 8 bytes, not 16; encidempty: the
# encryption answer's id sub-packet without its byte.
DH_FAULTS = ("none", "zero", "wide", "tiny", "gen0", "gen1", "ivshort", "encidempty")
DH_WIDE_BITS = 65535
DH_TINY_PRIME = 2 ** 64 - 59
# The supervisor's 8-byte client id: a placeholder, the value
# python-oracledb 1.2.1 was seen sending (README.md).  The server logs what
# a client sent and does not check it; the tests' client sends this.
SUPERVISOR_CLIENT_ID = bytes.fromhex("0000101C66EC28EA")
# The version a client writes in its request header and sub-packets.
ANO_VERSION = 0x0A200000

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


def _service(service_id, subpackets, error=0):
    body = b"".join(subpackets)
    return struct.pack(">HHI", service_id, len(subpackets), error) + body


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


def _offered(items):
    """The ids of a service's raw-bytes sub-packet (the offered list)."""
    for kind, value in items:
        if kind == TYPE_BYTES:
            return list(value)
    return []


def choose(level, server_list, offered):
    """The id chosen, or None for a refusal (see the module's text)."""
    if level == "rejected" or (level == "accepted" and 0 in offered):
        return 0 if 0 in offered else None
    for ident in server_list:
        if ident in offered:
            return ident
    if level != "required" and 0 in offered:
        return 0
    return None


def _dh_parameters(fault="none"):
    """The private value, the prime and its bits, and the parameter
    sub-packets of the group (DH_FAULTS)."""
    prime, prime_bits, private_bits = DH_PRIME, DH_PRIME_BITS, DH_PRIVATE_BITS
    if fault == "wide":
        prime, prime_bits = (1 << (DH_WIDE_BITS - 1)) | 1, DH_WIDE_BITS
    elif fault == "tiny":
        prime, prime_bits, private_bits = DH_TINY_PRIME, 64, 64
    generator = {"gen0": 0, "gen1": 1}.get(fault, DH_GENERATOR)
    private = int.from_bytes(os.urandom(private_bits // 8), "big")
    public = 0 if fault == "zero" else pow(generator, private, prime)
    size = (prime_bits + 7) // 8
    params = [_subpacket(TYPE_UB2, struct.pack(">H", private_bits)),
              _subpacket(TYPE_UB2, struct.pack(">H", prime_bits)),
              _subpacket(TYPE_BYTES, generator.to_bytes(1, "big")),
              _subpacket(TYPE_BYTES, prime.to_bytes(size, "big")),
              _subpacket(TYPE_BYTES, public.to_bytes(size, "big"))]
    return private, prime, prime_bits, params


def reply(version, services, encryption=0, integrity=0, errors=None, dh=None, iv=b"", empty_id=False):
    """errors: {service id: error code}; dh: the parameter sub-packets;
    empty_id: the encryption id's sub-packet without its byte."""
    errors = errors or {}
    version_bytes = struct.pack(">I", version)
    vector = struct.pack(">IHI", MAGIC, VECTOR_ELEMENT_UB2, len(SUPERVISOR_SERVICES))
    vector += b"".join(struct.pack(">H", s) for s in SUPERVISOR_SERVICES)
    integrity_items = [_subpacket(TYPE_VERSION, version_bytes),
                       _subpacket(TYPE_UB1, bytes((integrity,)))]
    if dh:
        integrity_items += dh + [_subpacket(TYPE_BYTES, iv)]
    answers = {
        SERVICE_SUPERVISOR: [_subpacket(TYPE_VERSION, version_bytes),
                             _subpacket(TYPE_STATUS, struct.pack(">H", SUPERVISOR_OK)),
                             _subpacket(TYPE_BYTES, vector)],
        SERVICE_AUTHENTICATION: [_subpacket(TYPE_VERSION, version_bytes),
                                 _subpacket(TYPE_STATUS, struct.pack(">H", AUTH_NO_ADAPTER))],
        SERVICE_ENCRYPTION: [_subpacket(TYPE_VERSION, version_bytes),
                             _subpacket(TYPE_UB1, b"" if empty_id else bytes((encryption,)))],
        SERVICE_INTEGRITY: integrity_items,
    }
    blocks = [_service(sid, answers[sid], errors.get(sid, 0)) for sid in services if sid in answers]
    body = b"".join(blocks)
    return struct.pack(">IHIHB", MAGIC, HEADER_SIZE + len(body), version, len(blocks), 0) + body


def read_public_value(reader):
    """The client's second message: an integrity block whose one raw-bytes
    sub-packet is its public value."""
    _, services = read_request(reader)
    items = services.get(SERVICE_INTEGRITY, [])
    if len(items) != 1 or items[0][0] != TYPE_BYTES:
        raise packets.ProtocolError("second network services message without a public value")
    return items[0][1]


def negotiate(session):
    """Runs when the client's first message after ACCEPT is a network
    services request."""
    if not is_request(session.reader):
        if session.asked_ano:
            session.log("ano", answered="not run")
        return
    version, services = read_request(session.reader)
    if not session.reader.at_end():
        raise packets.ProtocolError("bytes after the network services request")
    scenario = session.scenario
    supervisor = services.get(SERVICE_SUPERVISOR, [])
    client_ids = [value for kind, value in supervisor if kind == TYPE_BYTES and len(value) == 8]
    offered_enc = _offered(services.get(SERVICE_ENCRYPTION, []))
    offered_int = _offered(services.get(SERVICE_INTEGRITY, []))
    encryption = choose(scenario.encryption, scenario.encalgs, offered_enc)
    integrity = choose(scenario.integrity, scenario.intalgs, offered_int)
    errors = {}
    if encryption is None:
        errors[SERVICE_ENCRYPTION] = ERR_NO_COMMON
    if integrity is None:
        errors[SERVICE_INTEGRITY] = ERR_NO_COMMON
    session.log("ano", version=f"{version:#x}", services=",".join(map(str, services)),
                offered_encryption="/".join(map(str, offered_enc)) or "-",
                offered_integrity="/".join(map(str, offered_int)) or "-",
                encryption="refused" if encryption is None else encryption,
                integrity="refused" if integrity is None else integrity,
                client_id=client_ids[0].hex() if client_ids else "-",
                answered="refused" if errors else
                ("none" if not (encryption or integrity or scenario.sends_dh) else "dh"))
    if errors:
        session.send(TtcWriter().raw(reply(version, services, encryption or 0, integrity or 0,
                                           errors)))
        raise packets.PeerClosed(f"network services refused ({ERR_NO_COMMON})")
    if not (encryption or integrity or scenario.sends_dh):
        session.send(TtcWriter().raw(reply(version, services)))
        return
    private, prime, prime_bits, params = _dh_parameters(scenario.dhfault)
    iv = os.urandom(IV_LENGTH // 2 if scenario.dhfault == "ivshort" else IV_LENGTH)
    session.send(TtcWriter().raw(reply(version, services, encryption, integrity, None, params,
                                       iv, empty_id=scenario.dhfault == "encidempty")))
    client_public = int.from_bytes(read_public_value(session.reader), "big")
    if not 1 < client_public < prime - 1:
        raise packets.ProtocolError("client public value out of range")
    size = (prime_bits + 7) // 8
    secret = pow(client_public, private, prime).to_bytes(size, "big")
    protection = anocrypto.Protection("server", encryption, integrity, secret, iv)
    if protection.active:
        session.channel.protection = protection
    session.log("ano-active", encryption=encryption, integrity=integrity,
                active=protection.active)

"""The client side of the network services exchange for the tests, over a
RawTns connection right after ACCEPT, and a RawTns whose DATA packets are
then protected with tnsserver/anocrypto.py.

    client = ProtectedTns(host, port)
    client.connect("test.encryption-required", 318)
    client.negotiate_ano(encryption=[17], integrity=[5])
    negotiate(client, 18)       # TTC as usual, now protected
"""

import os
import struct

from rawtns import DATA, RawTns
from tnsserver import ano, anocrypto

ALL_ENCRYPTION = [0, 1, 8, 10, 6, 11, 12, 15, 16, 17]
ALL_INTEGRITY = [0, 1, 3, 4, 5, 6]


def _sub(kind, value):
    return struct.pack(">HH", len(value), kind) + value


def _block(service, subs):
    return struct.pack(">HHI", service, len(subs), 0) + b"".join(subs)


def _message(blocks):
    body = b"".join(blocks)
    return struct.pack(">IHIHB", ano.MAGIC, ano.HEADER_SIZE + len(body), ano.ANO_VERSION,
                       len(blocks), 0) + body


def request(encryption, integrity):
    version = _sub(ano.TYPE_VERSION, struct.pack(">I", ano.ANO_VERSION))
    vector = struct.pack(">IHI", ano.MAGIC, 3, 4) + struct.pack(">4H", 4, 1, 2, 3)
    return _message([
        _block(4, [version, _sub(ano.TYPE_BYTES, ano.SUPERVISOR_CLIENT_ID),
                   _sub(ano.TYPE_BYTES, vector)]),
        _block(1, [version, _sub(ano.TYPE_UB2, b"\xe0\xe1"), _sub(ano.TYPE_STATUS, b"\xfc\xff")]),
        _block(2, [version, _sub(ano.TYPE_BYTES, bytes(encryption)), _sub(ano.TYPE_UB1, b"\x01")]),
        _block(3, [version, _sub(ano.TYPE_BYTES, bytes(integrity))]),
    ])


def parse_reply(data):
    """{service id: (error code, [(type, value), ...])}."""
    magic, length, _, count, _ = struct.unpack_from(">IHIHB", data, 0)
    assert magic == ano.MAGIC and length == len(data)
    pos = ano.HEADER_SIZE
    out = {}
    for _ in range(count):
        service, subs, error = struct.unpack_from(">HHI", data, pos)
        pos += 8
        items = []
        for _ in range(subs):
            size, kind = struct.unpack_from(">HH", data, pos)
            items.append((kind, data[pos + 4:pos + 4 + size]))
            pos += 4 + size
        out[service] = (error, items)
    return out


class ProtectedTns(RawTns):
    protection = None
    ano_reply = None

    def send_packet(self, ptype, body, flags=0):
        if self.protection is not None and ptype == DATA and len(body) > 2:
            body = body[:2] + self.protection.protect(body[2:])
        super().send_packet(ptype, body, flags)

    def recv_packet(self):
        ptype, flags, raw = super().recv_packet()
        if self.protection is not None and ptype == DATA and len(raw) > 10:
            raw = raw[:10] + self.protection.unprotect(raw[10:])
        return ptype, flags, raw

    def negotiate_ano(self, encryption=ALL_ENCRYPTION, integrity=ALL_INTEGRITY):
        """Runs the exchange; returns (encryption id, integrity id) chosen,
        or the first service error code the server sent as ("error", code)."""
        self.send_data(request(encryption, integrity))
        reply = parse_reply(self.recv_data())
        self.ano_reply = reply
        for service in (2, 3):
            if reply[service][0]:
                return ("error", reply[service][0])
        chosen_enc = reply[2][1][1][1][0]
        items = reply[3][1]
        chosen_int = items[1][1][0]
        if len(items) == 8:
            private_bits = struct.unpack(">H", items[2][1])[0]
            prime_bits = struct.unpack(">H", items[3][1])[0]
            generator = int.from_bytes(items[4][1], "big")
            prime = int.from_bytes(items[5][1], "big")
            server_public = items[6][1]
            iv = items[7][1]
            assert (prime_bits + 7) // 8 == len(server_public) == len(items[5][1])
            count = (private_bits + 7) // 8
            private = int.from_bytes(os.urandom(count), "big") >> (8 * count - private_bits)
            public = pow(generator, private, prime).to_bytes(64, "big")
            secret = pow(int.from_bytes(server_public, "big"), private, prime)
            self.session_key = secret.to_bytes(len(server_public), "big")
            self.iv = iv
            self.send_data(_message([_block(3, [_sub(ano.TYPE_BYTES, public)])]))
            protection = anocrypto.Protection("client", chosen_enc, chosen_int,
                                              self.session_key, iv)
            if protection.active:
                self.protection = protection
        return chosen_enc, chosen_int

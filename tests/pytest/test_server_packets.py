"""The test server's TNS packet layer, seen from a raw socket: ACCEPT per
client version, connect data inline or in DATA, REFUSE, REDIRECT, RESEND,
end of file and malformed packets.  Expected bytes follow the layouts the
client side reads."""

import struct

import pytest

from rawtns import ACCEPT, DATA, REDIRECT, REFUSE, RESEND, RawTns, negotiate


def u16(raw, offset):
    return struct.unpack_from(">H", raw, offset)[0]


def u32(raw, offset):
    return struct.unpack_from(">I", raw, offset)[0]


# (service, client version, client SDU, client TDU, accepted version,
#  SDU and TDU in the 2-byte fields, SDU and TDU in the 4-byte fields)
ACCEPT_CASES = [
    ("test", 314, 8192, 32767, 314, 8192, 32767, None, None),
    ("test.tdu-2048", 314, 8192, 32767, 314, 8192, 2048, None, None),
    ("test", 314, 4096, 65535, 314, 4096, 65535, None, None),
    ("test", 318, 8192, 65535, 318, 8192, 65535, 8192, 65535),
    ("test.tns-315", 318, 8192, 65535, 315, 8192, 65535, 8192, 65535),
    ("test.tns-314", 318, 8192, 65535, 314, 8192, 65535, None, None),
    # A large SDU only fits the 4-byte field; the 2-byte one holds its cap.
    ("test.sdu-131072.tdu-200000", 318, 100000, 150000, 318, 65535, 65535, 100000, 150000),
]


@pytest.mark.parametrize("case", ACCEPT_CASES, ids=lambda c: f"{c[0]}-v{c[1]}-sdu{c[2]}")
def test_accept_layout_per_version(tns_server, case):
    service, version, sdu, tdu, accepted, sdu16, tdu16, sdu32, tdu32 = case
    with RawTns(tns_server.host, tns_server.port) as client:
        ptype, _, raw = client.connect(service, version, sdu=sdu, tdu=tdu)
        assert ptype == ACCEPT
        assert u16(raw, 8) == accepted
        assert (u16(raw, 12), u16(raw, 14)) == (sdu16, tdu16)
        assert u16(raw, 16) == 1                     # value of one in hardware
        # No network services wanted: not (flags0 & 5 == 1 and not flags1 & 8).
        assert not (raw[22] & 5 == 1 and not raw[23] & 8)
        if sdu32 is not None:
            assert (u32(raw, 32), u32(raw, 36)) == (sdu32, tdu32)
        # From 315 on both sides use 4-byte lengths (RawTns switched over):
        # the next exchange only works when the server did too.
        protocol_reply, types_reply = negotiate(client, 18)
        assert protocol_reply[0] == 1 and types_reply[0] == 2


def test_reply_split_into_packets_of_the_sdu(tns_server):
    """A reply longer than the SDU arrives in several DATA packets, none
    longer than the SDU."""
    with RawTns(tns_server.host, tns_server.port) as client:
        assert client.connect("test.ttc-6.sdu-512.charset-1", 314, sdu=512)[0] == ACCEPT
        client.send_data(bytes((1, 6, 0)) + b"x" * 1000 + b"\0")
        ptype, _, raw = client.recv_packet()
        assert ptype == DATA and len(raw) <= 512


# Message 1 under an SDU of 256 (the least the server grants): 8 header,
# 2 data flags, 01, the six versions and their 0 (8), the banner, its 0.
# A 237-byte banner makes a packet of exactly 256 bytes, 238 one byte more.
@pytest.mark.parametrize("version", [314, 318])
@pytest.mark.parametrize("banner,over", [(237, False), (238, True)])
def test_packet_over_the_agreed_sdu_is_a_protocol_error(tns_server, version, banner, over):
    with RawTns(tns_server.host, tns_server.port) as client:
        seen = {e["conn"] for e in tns_server.events()}
        ptype, _, raw = client.connect("test", version, sdu=256, tdu=256)
        assert ptype == ACCEPT and u16(raw, 12) == 256
        message = bytes((1, 6, 5, 4, 3, 2, 1, 0)) + b"b" * banner + b"\0"
        assert 10 + len(message) == 256 + over
        client.send_data(message)
        ptype, _, raw = client.recv_packet()
        assert ptype == DATA
        conn = tns_server.wait_for(lambda e: e["event"] == "accept" and e["conn"] not in seen)["conn"]
        if not over:
            assert raw[10] == 1             # the protocol reply
            return
        # End of file, then the server closes.
        assert u16(raw, 8) & 0x0040 and len(raw) == 10
        assert client.closed_by_server()
        event = tns_server.wait_for(lambda e: e["event"] == "sdu-violation" and e["conn"] == conn)
        assert event is not None and (event["length"], event["sdu"]) == ("257", "256")


@pytest.mark.parametrize("version", [314, 318])
@pytest.mark.parametrize("length,inline", [(230, True), (231, False)])
def test_connect_data_inline_or_in_data(tns_server, version, length, inline):
    with RawTns(tns_server.host, tns_server.port) as client:
        data = RawTns.descriptor("test", client.port)
        data = RawTns.descriptor("test", client.port, pad=length - len(data))
        assert len(data) == length
        client.send_connect(data, version)
        assert client.recv_packet()[0] == ACCEPT
    event = tns_server.wait_for(lambda e: e["event"] == "connect" and e["data"] == str(length)
                                and e["version"] == str(version))
    assert event["inline"] == str(inline)


# (service, key, ERR expected in the text; 0 for a REFUSE without text)
REFUSE_CASES = [
    ("test.refuse-12514", "SERVICE_NAME", 12514),
    ("test.refuse-12505", "SERVICE_NAME", 12505),
    ("test.refuse-12518", "SERVICE_NAME", 12518),
    ("test.refuse-12541", "SERVICE_NAME", 12541),
    ("test.refuse-1153", "SERVICE_NAME", 1153),
    ("test.refuse-0", "SERVICE_NAME", 0),
    ("other", "SERVICE_NAME", 12514),            # service not known
    ("other", "SID", 12505),                     # SID not known
    ("test.nosuchword", "SERVICE_NAME", 12514),  # scenario word not known
    ("test.ttc-99", "SERVICE_NAME", 12514),      # value out of range
    ("test", "SERVER", 12504),                   # neither SERVICE_NAME nor SID
]


@pytest.mark.parametrize("service,key,err", REFUSE_CASES, ids=lambda v: str(v))
def test_refuse_text_at_offset_12(tns_server, service, key, err):
    with RawTns(tns_server.host, tns_server.port) as client:
        client.send_connect(RawTns.descriptor(service, client.port, key=key))
        ptype, _, raw = client.recv_packet()
        assert ptype == REFUSE
        # 8 user reason, 9 system reason, 10-11 text length, text from 12.
        assert u16(raw, 10) == len(raw) - 12
        text = raw[12:].decode()
        if err == 0:
            assert text == ""
        else:
            assert text.startswith("(DESCRIPTION=")
            assert f"(ERR={err})" in text
        assert client.closed_by_server()


def test_sid_selects_the_scenario_too(tns_server):
    with RawTns(tns_server.host, tns_server.port) as client:
        client.send_connect(RawTns.descriptor("test.refuse-12518", client.port, key="SID"))
        ptype, _, raw = client.recv_packet()
        assert ptype == REFUSE and b"(ERR=12518)" in raw


def read_redirect(client, inline=True):
    ptype, _, raw = client.recv_packet()
    assert ptype == REDIRECT
    length = u16(raw, 8)
    if inline:
        data = raw[10:]
    else:
        assert len(raw) == 10
        data = client.recv_data()
    assert len(data) == length
    address, _, connect_data = data.partition(b"\0")
    return address.decode(), connect_data


@pytest.mark.parametrize("words,inline", [("redirect", True), ("redirect.splitredirect", False)])
def test_redirect_to_the_second_listener(tns_server, words, inline):
    with RawTns(tns_server.host, tns_server.port) as client:
        client.send_connect(RawTns.descriptor(f"test.{words}", client.port))
        address, connect_data = read_redirect(client, inline)
        assert client.closed_by_server()
    assert f"(PORT={tns_server.second_port})" in address
    assert "(HOST=127.0.0.1)" in address
    assert b"redirect-" not in connect_data and b"(SERVICE_NAME=test" in connect_data
    with RawTns(tns_server.host, tns_server.second_port) as client:
        client.send_connect(connect_data)
        assert client.recv_packet()[0] == ACCEPT
    assert tns_server.wait_for(lambda e: e["listener"] == "second" and e["event"] == "accept")


def test_redirect_chain_counts_down(tns_server):
    """redirect-3: three REDIRECTs, each followed at its address with its
    connect data, then ACCEPT."""
    port, data = tns_server.port, None
    for _ in range(3):
        with RawTns(tns_server.host, port) as client:
            client.send_connect(data or RawTns.descriptor("test.redirect-3.ttc-13", port))
            address, data = read_redirect(client)
            port = int(address.split("(PORT=")[1].split(")")[0])
    assert b"ttc-13" in data
    with RawTns(tns_server.host, port) as client:
        client.send_connect(data)
        assert client.recv_packet()[0] == ACCEPT


def test_resend_then_accept(tns_server):
    with RawTns(tns_server.host, tns_server.port) as client:
        data = RawTns.descriptor("test.resend-2", client.port)
        for _ in range(2):
            client.send_connect(data)
            ptype, _, raw = client.recv_packet()
            assert ptype == RESEND and len(raw) == 8
        client.send_connect(data)
        assert client.recv_packet()[0] == ACCEPT


def test_end_of_file_data_closes(tns_server):
    with RawTns(tns_server.host, tns_server.port) as client:
        assert client.connect("test", 318)[0] == ACCEPT
        negotiate(client, 18)
        client.send_data(b"", data_flags=0x0040)
        assert client.closed_by_server()


def header_2(length, ptype):
    return struct.pack(">HHBBH", length, 0, ptype, 0, 0)


CONNECT_BODY = RawTns.descriptor("test", 1)

# Bytes a client might send first; each must end that connection only.
BAD_FIRST_PACKETS = {
    "type 25": header_2(8, 25),
    "type 0": header_2(8, 0),
    "length below header": header_2(4, 1),
    "DATA before CONNECT": header_2(12, 6) + b"\0\0ab",
    "CONNECT too short": header_2(20, 1) + bytes(12),
    "CONNECT data past its end": header_2(68, 1) + struct.pack(
        ">HHHHHHHHHH", 314, 300, 0, 8192, 8192, 0, 0, 1, 200, 58) + bytes(30) + b"x" * 10,
    "CONNECT then a MARKER for its data": header_2(58, 1) + struct.pack(
        ">HHHHHHHHHH", 314, 300, 0, 8192, 8192, 0, 0, 1, 300, 58) + bytes(30) + header_2(11, 12) + b"\1\0\1",
    "connect data without a service": header_2(58 + 10, 1) + struct.pack(
        ">HHHHHHHHHH", 314, 300, 0, 8192, 8192, 0, 0, 1, 10, 58) + bytes(30) + b"\xff" * 10,
}


@pytest.mark.parametrize("name", list(BAD_FIRST_PACKETS))
def test_malformed_first_packet_ends_only_its_connection(tns_server, name):
    with RawTns(tns_server.host, tns_server.port) as client:
        client.sock.sendall(BAD_FIRST_PACKETS[name])
        try:
            while True:
                ptype, _, _ = client.recv_packet()
                assert ptype == REFUSE
        except (EOFError, ConnectionResetError):
            pass
    with RawTns(tns_server.host, tns_server.port) as client:
        assert client.connect("test")[0] == ACCEPT


@pytest.mark.parametrize("payload", [
    b"\x07",                                           # no such first message
    b"\x01\x06",                                       # protocol message cut short
    b"\xde\xad\xbe\xef\x00\x14\0\0\0\0\0\x00\0",  # services: 13 bytes, says 20
    b"\xde\xad\xbe\xef\x00\x0d\0\0\0\0\0\x00\0\x01",  # byte after the services
])
def test_malformed_message_after_accept_gets_end_of_file(tns_server, payload):
    """A message the server cannot read ends the connection with a DATA
    packet flagged end of file (or the socket closes while the server still
    waits for the rest of a message)."""
    with RawTns(tns_server.host, tns_server.port, timeout=10) as client:
        assert client.connect("test", 318)[0] == ACCEPT
        client.send_data(payload)
        if payload == b"\x01\x06":
            client.sock.shutdown(1)
        try:
            ptype, _, raw = client.recv_packet()
            assert ptype == DATA and u16(raw, 8) == 0x0040
        except EOFError:
            assert payload == b"\x01\x06"

"""The test server's TTC side, seen from a raw socket: the protocol reply
per TTC version, the data-type exchange in both list forms, the error
block in both layouts, piggy-backs, and the break/reset exchange.  Replies
are read by the rules the client side describes."""

import time

import pytest

from rawtns import (ACCEPT, COMPILE_CAPS_13, MARKER, Reader, RawTns, UNSERVED_CALL, data_types_message,
                    function_call, negotiate, protocol_message, read_error_block, TYPE_ENTRIES)

# TTC versions as a client counts them: the protocol version, plus for 6
# the field version in compile-time capability byte 7.
TTC_VERSIONS = [4, 5, 6, 12, 13, 14, 18, 21]


def client_ttc(reply):
    """Reads a protocol reply as the client does; returns its TTC version
    and the national character set."""
    reader = Reader(reply)
    assert reader.ub1() == 1
    version = reader.ub1()
    reader.ub1()
    assert len(reader.null_terminated()) <= 50
    assert reader.u16le() == 873
    reader.ub1()
    reader.raw(5 * reader.u16le())
    ncharset = None
    if version > 4:
        block = reader.raw(reader.u16be())
        a, b = block[5], block[6]
        ncharset = int.from_bytes(block[a + b + 9:a + b + 11], "big")
    ttc = version
    if version > 5:
        compile_caps = reader.raw(reader.ub1())
        reader.raw(reader.ub1())
        if len(compile_caps) >= 8:
            ttc += min(compile_caps[7], 15)
    assert reader.at_end()
    return ttc, ncharset


def connect(server, words, version=318):
    client = RawTns(server.host, server.port)
    assert client.connect(f"test.{words}" if words else "test", version)[0] == ACCEPT
    return client


@pytest.mark.parametrize("ttc", TTC_VERSIONS)
def test_protocol_reply_gives_the_ttc_version(tns_server, ttc):
    with connect(tns_server, f"ttc-{ttc}") as client:
        client.send_data(protocol_message())
        version, ncharset = client_ttc(client.recv_data())
    assert version == ttc
    assert ncharset == (None if ttc == 4 else 2000)


def read_type_list(reader, words):
    """Values until two zeros in a row; returns them as entries."""
    read = reader.u16be if words else reader.ub1
    values = []
    while len(values) < 2 or values[-2:] != [0, 0]:
        values.append(read())
    values = values[:-1]
    entries, i = [], 0
    while i < len(values):
        data_type, conversion = values[i], values[i + 1]
        entries.append((data_type, conversion, values[i + 2] if conversion else 0))
        i += 4 if conversion else 2
    return entries


@pytest.mark.parametrize("ttc", [4, 5, 6, 12, 13, 18])
@pytest.mark.parametrize("mismatch", [False, True])
def test_data_type_reply_in_the_clients_form(tns_server, ttc, mismatch):
    words = f"ttc-{ttc}" + (".tzmismatch" if mismatch else "")
    with connect(tns_server, words) as client:
        client.send_data(protocol_message())
        client.recv_data()
        client.send_data(data_types_message(ttc, tz_byte=26))
        reader = Reader(client.recv_data())
    assert reader.ub1() == 2
    if ttc >= 13:
        block = reader.raw(15)
        assert (block[14] != 26) == mismatch
    entries = read_type_list(reader, ttc >= 13)
    assert reader.at_end()
    sent = {(t, c, r) for t, c, r in TYPE_ENTRIES}
    assert entries and set(entries) <= sent
    assert (1, 1, 1) in entries


def test_stored_image_with_a_filler_in_place_of_a_closing_zero(tns_server):
    """One stored image closes the entry of type 39 with 93, not 0."""
    with connect(tns_server, "ttc-4") as client:
        client.send_data(protocol_message())
        client.recv_data()
        client.send_data(data_types_message(4, closing=93))
        reply = client.recv_data()
    assert reply[0] == 2


def announcing_caps(field_version, ttc1=0x29, oci1=0x90):
    """A vector that announces the end-of-call status as python-oracledb
    1.2.1's does (observed: byte 15 0x29, byte 16 0x90, byte 7 its field
    version), the direct-mode client's otherwise."""
    caps = bytearray(COMPILE_CAPS_13)
    caps[7], caps[15], caps[16] = field_version, ttc1, oci1
    return bytes(caps)


# The direct-mode client's vector of TTC 13: field version 7 and the
# end-of-call status (byte 15 0x29), byte 16 without 0x01.
DIRECT_CAPS_13 = announcing_caps(7, oci1=0x00)

# (scenario words, TTC version of the client, its compile-time vector,
# optional fields expected).  COMPILE_CAPS_13 announces field version 7 and
# neither the end-of-call status nor the sequence.
ERROR_CASES = [
    ("ttc-18.errors-old", 18, COMPILE_CAPS_13, "wide"),
    ("ttc-18.errors-12c", 18, COMPILE_CAPS_13, "wide"),
    ("ttc-18", 18, COMPILE_CAPS_13, "wide"),
    ("ttc-13", 13, COMPILE_CAPS_13, "wide"),
    ("ttc-12", 12, COMPILE_CAPS_13, "plain"),
    ("ttc-6", 6, COMPILE_CAPS_13, "plain"),
    ("ttc-5", 5, COMPILE_CAPS_13, "plain"),
    ("ttc-4", 4, COMPILE_CAPS_13, "plain"),
    ("ttc-12.errors-12c", 12, COMPILE_CAPS_13, "plain"),
    ("ttc-18", 18, announcing_caps(12), "eoc+seq+wide"),
    ("ttc-13", 13, announcing_caps(12), "eoc+seq+wide"),
    ("ttc-18.errors-old", 18, announcing_caps(12), "wide"),
    # No 20c fields at field version 14 or 15 (python-oracledb 1.2.1 reads
    # none there).
    ("ttc-21", 18, announcing_caps(15), "eoc+seq+wide"),
    ("ttc-20", 18, announcing_caps(14), "eoc+seq+wide"),
    ("ttc-18.ccaps-16", 18, announcing_caps(12), "eoc+wide"),
    ("ttc-18.ccaps-15", 18, announcing_caps(12), "wide"),
    # The client's byte 16 is not what the sequence goes by.
    ("ttc-18", 18, announcing_caps(12, oci1=0x01), "eoc+seq+wide"),
    ("ttc-18", 18, announcing_caps(12, ttc1=0x28, oci1=0x01), "wide"),
    # The direct-mode client under each reading of a server.
    ("ttc-18", 18, DIRECT_CAPS_13, "eoc+seq+wide"),
    ("ttc-13", 13, DIRECT_CAPS_13, "eoc+seq+wide"),
    ("ttc-12", 12, DIRECT_CAPS_13, "plain"),
    ("ttc-18.errors-old", 18, DIRECT_CAPS_13, "wide"),
    ("ttc-18.errors-old.wideeoc", 18, DIRECT_CAPS_13, "plain"),
    ("ttc-18.wideeoc", 18, DIRECT_CAPS_13, "eoc+seq+wide"),
    # wideeoc: no wide fields for a client without the status.
    ("ttc-18.wideeoc", 18, COMPILE_CAPS_13, "plain"),
]


@pytest.mark.parametrize("words,ttc,caps,layout", ERROR_CASES)
def test_unknown_call_gets_an_error_block(tns_server, words, ttc, caps, layout):
    with connect(tns_server, words) as client:
        negotiate(client, ttc, caps)
        client.send_data(function_call(UNSERVED_CALL))
        code, message = read_error_block(client.recv_data(), layout, ttc)
    assert code == 3001
    assert message.startswith("ORA-03001: unimplemented feature")
    assert str(UNSERVED_CALL) in message


def test_piggyback_before_a_call(tns_server):
    """A close-cursors piggy-back (17, 105, 0, pointer, count, ids) in
    front of a function call: the call is answered, the ids were read."""
    with connect(tns_server, "") as client:
        negotiate(client, 18)
        piggyback = bytes((17, 105, 0, 1, 1, 2, 1, 7, 1, 9))
        client.send_data(piggyback + function_call(UNSERVED_CALL, b""))
        code, message = read_error_block(client.recv_data(), "wide", 18)
    assert code == 3001 and f"TTC function {UNSERVED_CALL} " in message
    assert tns_server.wait_for(lambda e: e["event"] == "piggyback" and e["cursors"] == "2")


def expect_marker(client, value):
    ptype, _, raw = client.recv_packet()
    assert ptype == MARKER
    assert (raw[8], raw[10]) == (1, value)


@pytest.mark.parametrize("version", [314, 318])
@pytest.mark.parametrize("echo", [False, True])
def test_break_during_a_held_call(tns_server, version, echo):
    """Break marker during a held call: the server's break marker, the
    client's reset, the server's reset, (message 19 and its echo), then
    ORA-01013 in the layout of the session."""
    words = "hold-30.errors-old" + (".break19" if echo else "")
    started = time.monotonic()
    with connect(tns_server, words, version) as client:
        negotiate(client, 18)
        client.send_data(function_call(UNSERVED_CALL))
        client.send_marker(1)
        expect_marker(client, 1)
        client.send_marker(2)
        expect_marker(client, 2)
        if echo:
            assert client.recv_data() == bytes((19,))
            client.send_data(bytes((19,)))
        code, message = read_error_block(client.recv_data(), "wide", 18)
    assert code == 1013
    assert message == "ORA-01013: user requested cancel of current operation\n"
    assert time.monotonic() - started < 10


def test_data_while_breaking_is_dropped(tns_server):
    with connect(tns_server, "hold-30") as client:
        negotiate(client, 18)
        client.send_data(function_call(UNSERVED_CALL))
        client.send_marker(1)
        client.send_data(b"\x03\x05\x00")
        expect_marker(client, 1)
        client.send_data(b"\x03\x05\x00")
        client.send_marker(2)
        expect_marker(client, 2)
        code, _ = read_error_block(client.recv_data(), "wide", 18)
    assert code == 1013


def test_held_call_without_break_ends_with_the_error(tns_server):
    started = time.monotonic()
    with connect(tns_server, "hold-1") as client:
        negotiate(client, 18)
        client.send_data(function_call(UNSERVED_CALL))
        code, _ = read_error_block(client.recv_data(), "wide", 18)
    assert code == 3001
    assert 1 <= time.monotonic() - started < 5

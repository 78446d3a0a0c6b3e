#!/usr/bin/python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

Each seed is one well-formed (or deliberately malformed) case of the input
layout described at the top of the target's source.  Inputs that the fuzzer
found and that add coverage are kept beside them (scripts/fuzz, then a
libFuzzer -merge=1 run into the corpus folder).  Run from anywhere:
    /usr/bin/python3 tests/fuzz/make_seed_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def clr_long(data):
    out = b"\xfe"
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([len(chunk)]) + chunk
    return out + b"\x00"


def ub4_var(v):
    b = v.to_bytes(4, "big").lstrip(b"\x00")
    return bytes([len(b)]) + b


# ---- net_marshal: config, version, op count, ops, stream
REP = {"fixed": 0, "little": 1, "variable": 2, "ttc13": 3}
CHUNK = {1: 0, 7: 1, 255: 2, 8000: 3}
TTC = {6: 0, 9: 1, 10: 2, 13: 3}
OPS = {"UB1": 0, "SB1": 1, "Peek": 2, "UB2": 3, "UB4": 4, "Int": 5, "VarInt": 6, "Raw": 7, "Skip": 8,
       "Bytes": 9, "BytesRep": 10, "Text": 11, "CLR": 12, "CLRInto": 13, "LengthAndBytes": 14,
       "BytesUB4CLR": 15, "TextUtf8": 16, "TextUtf16": 17, "NullTerminated": 18, "Rowid": 19,
       "Urowid": 20, "Write": 21}


def marshal(name, ops, stream, rep="variable", clr2=True, ttc=10, chunk=7, short_reads=False, raw=False):
    config = REP[rep] | (4 if clr2 else 0) | (8 if short_reads else 0) | (16 if raw else 0) | (CHUNK[chunk] << 5)
    op_bytes = bytes(OPS[o] | (p << 5) for o, p in ops)
    write("net_marshal", name, bytes([config, TTC[ttc], len(op_bytes)]) + op_bytes + stream)


pattern = bytes((31 * i + 7) & 0xFF for i in range(600))
marshal("clr-long", [("CLR", 7), ("UB4", 0)], clr_long(pattern) + ub4_var(0x12345678))
marshal("clr-long-short-reads", [("CLR", 7)], clr_long(pattern), chunk=1, short_reads=True)
marshal("clr-markers", [("CLR", 7), ("CLR", 7)], bytes.fromhex("fe02aabbfe01cc00 02ddee"), ttc=9)
marshal("clr-marker-chunk-254", [("CLR", 7), ("UB1", 0)],
        bytes.fromhex("fe02aabbfefe") + pattern[:254] + bytes.fromhex("fe01cc00 07"), ttc=9)
marshal("clr-limit", [("CLR", 2), ("UB1", 0)], bytes.fromhex("fe02aabb02ccdd00 07"))
marshal("clr-into", [("CLRInto", 2), ("CLRInto", 0)], bytes.fromhex("03616263 fe01aa00"))
marshal("clr-malformed", [("CLR", 7)], bytes.fromhex("fd"))
marshal("fixed-ints", [("UB2", 0), ("UB4", 0), ("VarInt", 0), ("SB1", 0)],
        bytes.fromhex("1234 00000100 8400000100 ff"), rep="fixed", clr2=False)
marshal("little-ints", [("UB2", 0), ("UB2", 0), ("UB4", 0)], bytes.fromhex("d007 6903 8105"), rep="little")
marshal("var-ints", [("UB4", 0), ("UB2", 0), ("Int", 2), ("Int", 1), ("Int", 5)],
        bytes.fromhex("04ffffffff 0207d0 8105 00 7f"))
marshal("length-and-bytes", [("LengthAndBytes", 2), ("UB1", 0), ("LengthAndBytes", 7)],
        bytes.fromhex("0105 05aabbccddee 07 0102 03aabbcc"))
marshal("bytes-ub4-clr", [("BytesUB4CLR", 7), ("TextUtf8", 0), ("TextUtf16", 0)],
        bytes.fromhex("0103 03aabbcc 0103 0361c3a9 0104 0461006200"))
marshal("rowids", [("Rowid", 0), ("Urowid", 0), ("Urowid", 0)],
        bytes.fromhex("0400010203 0104 01 0405060708 020102") + bytes.fromhex("0104 0402aabbcc") +
        bytes.fromhex("010d 0d01000000010004000000010002"))
marshal("null-terminated", [("NullTerminated", 5), ("NullTerminated", 2)], bytes.fromhex("61c3a9006207 616263"))
marshal("bytes-rep", [("BytesRep", 7), ("Text", 3), ("Bytes", 4)], bytes.fromhex("02aabb 03c3a962") + pattern[:20])
marshal("bytes-rep-bare", [("BytesRep", 3), ("Raw", 2), ("Skip", 1)], bytes.fromhex("aabbccddeeff"), clr2=False)
marshal("skip-across-packets", [("Skip", 7), ("Raw", 6), ("UB1", 0)], pattern * 8, chunk=255)
marshal("peek-at-end", [("Peek", 0), ("UB1", 0), ("Peek", 0), ("UB1", 0)], bytes.fromhex("09"))
marshal("write-while-reading", [("UB1", 0), ("Write", 0), ("UB1", 0), ("Write", 0)], bytes.fromhex("0102"))
marshal("raw-bad-type", [("UB1", 0)], bytes.fromhex("ffff000019000000"), raw=True)
marshal("raw-too-long", [("UB1", 0)], bytes.fromhex("ffff000006000000"), raw=True)
marshal("raw-marker", [("UB1", 0)], bytes.fromhex("000b00000c000000010001"), raw=True)
marshal("raw-empty-data", [("UB1", 0), ("UB1", 0)],
        bytes.fromhex("000a000006000000 0000 0008000006000000 000c000006000000 0000 4142"), raw=True)
marshal("ttc13-ints", [("UB4", 0), ("UB2", 0)], bytes.fromhex("0101 0000"), rep="ttc13", ttc=13)

# ---- net_call_status: config, op count, ops, stream
def var(v):
    b = v.to_bytes(8, "big").lstrip(b"\x00")
    return bytes([len(b)]) + b


def clr(data):
    return bytes([len(data)]) + data if len(data) <= 252 else clr_long(data)


STATUS_TTC = {5: 0, 6: 1, 9: 2, 12: 3, 13: 4, 18: 5, 21: 6}
STATUS_OPS = {"End": 0, "Status": 1, "Warning": 2, "Break": 3, "Leading": 4}


# NetCallStatusFields' flags: end-of-call status, sequence, the wide code
# and row count, the 20c fields, big CLR chunks.
EOC, SEQ, WIDE, C20, BIG = 1, 2, 4, 8, 16
# The capability byte of net_call_status: the server's field version index
# (bits 5-7, kServerFieldVersions) for a TTC version, as the server of that
# version would send it.
SERVER_FIELD_INDEX = {5: 0, 6: 1, 9: 1, 12: 1, 13: 2, 18: 4, 21: 6}
SERVER_FIELD_VERSIONS = (0, 6, 7, 8, 12, 14, 15, 20)


def client_fields(ttc):
    """What the direct-mode client's own vector gets from a server of the
    TTC version: the wide fields from 12.1 (TTC 13), nothing else."""
    return WIDE if ttc >= 13 else 0


def status_block(ttc, code=0, message=b"", flags=0, cursor=0, rows=0, tail=b"\x00\x00\x00\x00", wide=0,
                 fields=None):
    """The error block behind its message type with the optional fields of
    `fields` (default: the client's own)."""
    if fields is None:
        fields = client_fields(ttc)
    out = (var(0x20) if fields & EOC else b"") + (var(7) if fields & SEQ else b"")
    out += var(rows & 0xFFFFFFFF if fields & WIDE else rows) + var(code) + var(0) + var(0) + var(cursor) + var(0)
    out += bytes([0, 0]) + var(0) + var(0) + bytes([0, flags])
    out += var(0x12345) + var(6) + b"\x01" + var(0xAB) + var(2)
    out += var(0) + b"\x00\x00" + var(0) + var(0)
    if ttc >= 6:
        out += tail
    if fields & WIDE:
        out += var(wide) + var(rows)
    if fields & C20:
        out += var(3) + var(0x12345678)
    if code or wide:
        out += clr(message)
    return out


def status_caps(ttc, announced=False, big=False):
    """The capability byte for a server of the TTC version that sets every
    bit it may: the end-of-call status, the sequence and big chunks.  With
    `announced` the client announces the end-of-call status (and field
    version 15), with `big` big chunks; returns the byte and the flags."""
    index = SERVER_FIELD_INDEX[ttc]
    caps = index << 5 | 0x02 | 0x04 | 0x10 | (0x01 if announced else 0) | (0x08 if big else 0)
    if ttc < 6:
        return caps, 0
    server = SERVER_FIELD_VERSIONS[index]
    field = min(15 if announced else 7, server)
    fields = (WIDE if field >= 7 else 0) | (C20 if field >= 14 else 0)
    if announced:
        fields |= EOC | SEQ
    if big:
        fields |= BIG
    return caps, fields


def call_status(name, ops, stream, ttc=12, handle=True, statement=True, short_reads=False, chunk=8000,
                announced=False, big=False):
    config = STATUS_TTC[ttc] | (8 if handle else 0) | (16 if statement else 0) | (32 if short_reads else 0)
    config |= CHUNK[chunk] << 6
    caps, _ = status_caps(ttc, announced, big)
    op_bytes = bytes(STATUS_OPS[o] for o in ops)
    write("net_call_status", name, bytes([config, caps, len(op_bytes)]) + op_bytes + stream)


no_data = b"ORA-01403: no data found\n"
no_table = b"ORA-00942: table or view does not exist\n"


def batch_list(values):
    """Fields 20 and 21: FE, per value a one-byte chunk length and the value, 00."""
    if not values:
        return var(0)
    return var(len(values)) + b"\xfe" + b"".join(bytes([len(var(v))]) + var(v) for v in values) + b"\x00"


# Codes 1 and 1400 at row offsets 0 and 2, then two messages.
batch_tail = (var(0) + batch_list([1, 1400]) + batch_list([0, 2]) + var(2) + b"\x00"
              + var(4) + clr(b"ORA-00001: x\n"[:4]) + b"\x00\x00" + var(5) + clr(b"ORA-1") + b"\x00\x00")
def announced_block(ttc, *args, big=False, **kwargs):
    """A status block for a client that announced the end-of-call status."""
    return status_block(ttc, *args, fields=status_caps(ttc, True, big)[1], **kwargs)


call_status("end-of-call", ["End", "End"], b"\x09\x09")
call_status("end-status-old", ["End"], b"\x04" + status_block(12, 942, no_table))
call_status("end-status-12c", ["End", "End"], b"\x04" + status_block(13, 942, no_table) + b"\x09", ttc=13)
call_status("status-ttc5", ["Status"], status_block(5, 1403, no_data), ttc=5)
call_status("status-12c-wide", ["Status"], status_block(18, 0, b"ORA-70000\n", wide=70000, rows=1 << 33), ttc=18)
call_status("status-compile-warning", ["Status", "Status"], status_block(9, flags=0x21) * 2, ttc=9)
call_status("status-batch", ["Status"], status_block(12, 24381, b"ORA-24381\n", tail=batch_tail))
call_status("status-batch-12c", ["Status"], status_block(21, 24381, b"ORA-24381\n", tail=batch_tail), ttc=21)
call_status("status-batch-open-list", ["Status"], status_block(12, tail=var(0) + var(1) + b"\xfe" + var(5) * 40))
call_status("status-batch-offset-past-16-bits", ["Status"],
            status_block(12, 24381, b"ORA-24381\n", tail=var(0) + batch_list([1]) + batch_list([70000]) + var(0)))
call_status("status-batch-unmarked", ["Status"],
            status_block(12, 24381, b"ORA-24381\n", tail=var(0) + var(1) + b"\x01" + var(1) + var(0) + var(0)))
call_status("status-long-message", ["Status"], status_block(12, 6550, pattern[:400]), chunk=7, short_reads=True)
call_status("status-urowid", ["Status"], status_block(12, tail=bytes.fromhex("0104 0402aabbcc 00 00 00")))
call_status("status-urowid-kind1", ["Status"], status_block(12, tail=bytes.fromhex("010d 0d01") + bytes(12)
                                                                             + bytes(3)))
call_status("status-ub8-too-long", ["Status"], status_block(13)[:-1] + bytes.fromhex("09 010203040506070809"),
            ttc=13)
call_status("status-no-handle", ["Status", "End"], status_block(12, 1403, no_data) + b"\x09", handle=False,
            statement=False)
call_status("status-chunk-1", ["Status"], status_block(13, 942, no_table), ttc=13, chunk=1)
call_status("warning", ["Warning", "End"], var(28002) + var(0) + var(0) + clr(b"ORA-28002\n") + b"\x01\x02", ttc=13)
call_status("warning-none", ["Warning"], bytes.fromhex("00 00 00 ff"))
call_status("break-no-data", ["Break"], status_block(12, 1403, no_data))
call_status("break-error", ["Break"], status_block(13, 1013, b"ORA-01013\n"), ttc=13)
call_status("leading-code", ["Leading"], status_block(13, 1403, no_data), ttc=13)
call_status("unknown-type", ["End"], b"\x08")
# A client that announced the end-of-call status: the status and the
# sequence first, from field version 14 the 20c fields after the wide ones.
call_status("announced-status-12c", ["Status", "End"], announced_block(13, 942, no_table) + b"\x09", ttc=13,
            announced=True)
call_status("announced-status-19c", ["Status"], announced_block(18, 0, b"ORA-70000\n", wide=70000, rows=1 << 33),
            ttc=18, announced=True)
call_status("announced-status-21c", ["Status", "Leading"],
            announced_block(21, 1403, no_data) + announced_block(21, 1403, no_data), ttc=21, announced=True)
call_status("announced-break", ["Break"], announced_block(18, 1013, b"ORA-01013\n"), ttc=18, announced=True)
# Big CLR chunks on both sides: UB4 chunk lengths in the batch lists.
big_tail = (var(0) + var(1) + b"\xfe" + var(1) + var(1) + b"\x00" + var(1) + b"\xfe" + var(1) + var(0) + b"\x00"
            + var(0))
call_status("announced-batch-big-chunks", ["Status"],
            announced_block(21, 24381, b"ORA-24381\n", tail=big_tail, big=True), ttc=21, announced=True, big=True)

# Server-side piggy-backs (message 23) by opcode, as a server may put them
# before any message of a reply (tests/server/tnsserver/svrpiggyback.py).
def piggyback_entries():
    return var(6) + clr(b"MODULE") + var(3) + clr(b"kx!") + var(0) + var(0) + var(0) + var(1)


SERVER_PIGGYBACKS = {
    1: b"",
    2: var(5) + clr(b"31337"),
    3: b"",
    4: var(1) + b"\x01" + var(2) + b"\x01" + piggyback_entries() + var(4) + var(4321) + var(77),
    5: var(1) + b"\x01" + var(2) + b"\x01" + piggyback_entries() + var(16),
    7: var(27) + clr(bytes(range(0x40, 0x5a))),
    8: var(1) + b"\x01" + var(3) + var(0) + b"\x01" + var(300) + clr_long(pattern[:300]),
    9: var(1) + b"\x01",
    10: var(1) + b"\x01" + var(1) + var(0x1122334455667788) + var(0x0102030405060708),
}


def server_piggyback(opcode):
    return bytes([23, opcode]) + SERVER_PIGGYBACKS.get(opcode, b"")


every_piggyback = b"".join(server_piggyback(op) for op in SERVER_PIGGYBACKS)
call_status("server-piggybacks", ["End"] * 3,
            every_piggyback + b"\x09" + server_piggyback(7) + b"\x04" + status_block(13, 942, no_table)
            + server_piggyback(4) + server_piggyback(1) + b"\x09", ttc=13)
call_status("server-piggyback-unknown", ["End"], server_piggyback(6) + b"\x09", ttc=13)
call_status("server-piggyback-cut", ["End"], server_piggyback(5)[:9], ttc=13)

# ---- net_statement_reply: config, kind, stream
REPLY_TTC = {5: 0, 7: 1, 8: 2, 9: 3, 10: 4, 11: 5, 13: 6, 21: 7}
REPLY_OPS = {"Execute": 0, "ExecuteArray": 1, "Describe": 2, "CursorValue": 3}
KIND = {"query": 1, "update": 2, "insert": 4, "create": 5, "begin": 8}


def statement_reply(name, op, kind, stream, ttc=13, old=False, chunk=1):
    """Chunk 1 ends a packet behind every byte, so each call's reply ends on
    a packet boundary and the next call may be sent."""
    config = REPLY_TTC[ttc] | (8 if old else 0) | REPLY_OPS[op] << 4 | CHUNK[chunk] << 6
    write("net_statement_reply", name, bytes([config, KIND[kind]]) + stream)


def ok(ttc=13, cursor=5, rows=1, command=0):
    block = bytearray(status_block(ttc, cursor=cursor, rows=rows))
    # SQL command: the byte behind the three zero fields, the cursor id and
    # the error offset (0).
    at = len(var(rows & 0xFFFFFFFF if ttc >= 13 else rows)) + 3 + len(var(cursor)) + 1
    block[at] = command
    return b"\x04" + bytes(block)


def error(ttc, code, text):
    return b"\x04" + status_block(ttc, code, text)


def column(ttc, type_, name, old=False, call_mode_1=False):
    out = bytes([type_, 0, 10]) + var(0) + var(22) + var(0) + var(0)
    if not old:
        out += var(0) + var(0) + var(0) + b"\x00" + (var(0) if ttc >= 7 else b"")
        out += b"\x01\x00" + var(len(name)) + clr(name) + var(0) + var(0)
        out += (var(0) if ttc >= 9 else b"") + (var(0) if ttc >= 12 else b"")
    return out


def column_list(ttc, names, call_mode_1):
    out = var(len(names)) + (b"\x00" if call_mode_1 and names else b"")
    return out + b"".join(column(ttc, 2, n) for n in names)


def describe_info(ttc, names):
    out = var(0) + column_list(ttc, names, True) + var(0)
    out += var(0) * 2 if ttc >= 9 else b""
    out += var(0) * 2 if ttc >= 10 else b""
    return out + (var(0) if ttc >= 11 else b"")


def implicit(ttc, cursors):
    return b"\x1b" + var(len(cursors)) + b"".join(b"\x00" + describe_info(ttc, [b"ID"]) + var(c) for c in cursors)


statement_reply("insert-once", "Execute", "insert", ok(), chunk=8000)
statement_reply("query-then-describe", "Execute", "query",
                ok(command=3) + b"\x08" + column_list(13, [b"A", b"B"], False) + b"\x09")
statement_reply("plsql-array-stops", "ExecuteArray", "begin",
                ok() + error(13, 6502, b"ORA-06502: PL/SQL: numeric or value error\n"))
statement_reply("implicit-results", "Execute", "begin", implicit(13, [21, 22]) + ok() + b"\x09\x09")
statement_reply("implicit-results-cut", "Execute", "begin", implicit(13, [21, 22])[:-9], chunk=8000)
statement_reply("cursor-value-described", "CursorValue", "query",
                b"\x08" + column_list(13, [b"ID"], False) + b"\x09")
statement_reply("reply-messages", "Execute", "update",
                bytes.fromhex("06 00 00 00 00 00 00 00  07  0b 00 01 01 00 00 00 00 00 10  15 00  13")
                + b"\x08" + var(0) + var(0) + var(1) + var(0) + var(6) + clr(bytes.fromhex("0000000041 5a"))
                + var(163) + var(0) + b"\x10\x00" + describe_info(13, [b"C"]) + ok(command=3), chunk=8000)
statement_reply("server-piggybacks", "Execute", "query",
                every_piggyback + ok(command=3) + server_piggyback(2) + b"\x08"
                + column_list(13, [b"A"], False) + server_piggyback(9) + b"\x09", chunk=7)
statement_reply("legacy-query", "Execute", "query",
                b"\x08" + var(7) + b"\x09" + ok(8, 7, 0, 3) + b"\x08" + column_list(8, [b"X"], False) + b"\x09",
                ttc=8)
statement_reply("describe-by-position", "Describe", "query",
                b"\x08" + var(3) + b"\x09" + ok(7, 3, 0) + b"\x08" + var(2) + var(2)
                + column(7, 2, b"", old=True) + b"\x00\x02" + column(7, 1, b"", old=True) + b"\x01\x04"
                + var(8) + b"ID\x00NAME\x00" + b"\x09", ttc=7, old=True)
statement_reply("describe-by-position-stalls", "Describe", "query", b"\x08" + var(3) + b"\x09" + ok(7, 3, 0) + b"\x09",
                ttc=7, old=True)
statement_reply("message-type-5", "Execute", "insert", b"\x05" + ok(), chunk=8000)
statement_reply("create-legacy-ttc8", "Execute", "create", ok(8, 4, 0), ttc=8)
statement_reply("batch-errors", "ExecuteArray", "insert",
                error(13, 24381, b"ORA-24381: error(s) in array DML\n").replace(
                    b"\x00\x00\x00\x00" + var(24381), batch_tail + var(24381), 1))


# ---- net_negotiation: config, TTC alone, time-zone byte, charset, split, stream
NEGOTIATION_MODE = {"protocol": 0, "types": 1, "both": 2}


def protocol_reply(server, h=0, caps_size=38, charset=873, ncharset=2000, elements=0, logon=0xFF, first=1):
    out = bytes([first, server, 0]) + b"KX test\x00" + struct.pack("<H", charset) + b"\x01"
    out += struct.pack("<H", elements) + bytes(range(1, 1 + 5 * elements))
    if server > 4:
        block = bytes(9) + ncharset.to_bytes(2, "big")
        out += len(block).to_bytes(2, "big") + block
    if server > 5:
        caps = bytearray(caps_size)
        if caps_size > 4:
            caps[4] = logon
        if caps_size > 7:
            caps[7] = h
        out += bytes([len(caps)]) + bytes(caps) + bytes([7]) + bytes([2, 0, 0, 0, 0, 0, 0])
    return out


def types_reply(ttc, tz=18, values=(1, 1, 1, 0, 13, 0)):
    out = b"\x02"
    if ttc >= 13:
        out += bytes.fromhex("80000000371e0080000000000000") + bytes([tz])
        return out + b"".join(struct.pack(">H", v) for v in values) + b"\x00\x00"
    return out + bytes(values) + b"\x00"


def negotiation(name, mode, stream, ttc=13, tz=18, charset=0, split=0, password=False, short_reads=False,
                chunk=8000):
    config = NEGOTIATION_MODE[mode] | (4 if password else 0) | (8 if short_reads else 0) | (CHUNK[chunk] << 4)
    head = bytes([config, ttc - 4, tz, charset]) + struct.pack(">H", split)
    write("net_negotiation", name, head + stream)


for server, h, size in [(4, 0, 0), (5, 0, 0), (6, 0, 38), (6, 6, 24), (6, 7, 38), (6, 12, 50), (6, 20, 38),
                        (6, 9, 7), (6, 9, 8)]:
    negotiation(f"protocol-{server}-{h}-{size}", "protocol", protocol_reply(server, h, size))
negotiation("protocol-elements", "protocol", protocol_reply(5, elements=3), chunk=7, short_reads=True)
negotiation("protocol-bad-type", "protocol", protocol_reply(6, first=2))
negotiation("protocol-ttc7", "protocol", protocol_reply(7))
negotiation("protocol-short-descriptor", "protocol", protocol_reply(5)[:-12] + bytes.fromhex("0005 0000000000"))
negotiation("types-12", "types", types_reply(12), ttc=12)
negotiation("types-13", "types", types_reply(13), ttc=13)
negotiation("types-13-mismatch", "types", types_reply(13, tz=26), ttc=13)
negotiation("types-endless", "types", b"\x02" + b"\x01" * 3000, ttc=9, chunk=255)
for ttc, server, h, size, charset in [(4, 4, 0, 0, 0), (5, 5, 0, 0, 2), (9, 6, 3, 38, 4), (12, 6, 6, 24, 0),
                                      (13, 6, 7, 38, 1), (18, 6, 12, 50, 3), (21, 6, 15, 60, 0)]:
    first = protocol_reply(server, h, size, charset=871)
    negotiation(f"both-{ttc}", "both", first + types_reply(ttc), charset=charset, split=len(first),
                password=ttc == 9)
first = protocol_reply(6, 7, 38)
negotiation("both-13-short-reads", "both", first + types_reply(13), split=len(first), chunk=7, short_reads=True)
negotiation("both-13-one-packet", "both", first + types_reply(13), split=0xFFFF)

# ---- net_charset: selector, then per selector
IDS = [1, 4, 5, 10, 31, 32, 38, 41, 46, 51, 92, 171, 178, 351, 560, 829,
       830, 832, 840, 846, 850, 852, 854, 865, 870, 871, 872, 873, 1000, 2000, 0, 9999]


def charset(name, id_, data, session=873, nchar=2000, ttc=10):
    write("net_charset", name, bytes([0, IDS.index(session), IDS.index(nchar), ttc, IDS.index(id_)]) + data)


charset("utf8", 873, "h\u00e9llo \u20ac".encode("utf-8"))
charset("utf8-malformed", 871, bytes.fromhex("c3 e282 ff 80 f4908080"))
# UTF8's surrogate form: a pair, a high surrogate alone, the 4-byte form.
charset("utf8-pairs", 871, bytes.fromhex("61 eda0bd edb880 eda0bd 62 f09f9880 edb8"), session=871)
charset("latin1", 31, bytes(range(0x20, 0x100)))
charset("cp1252", 178, bytes(range(0x80, 0x100)), session=873)
charset("session-id", 178, "\u00e9".encode("utf-8"), session=178)
charset("utf16le", 1000, "a\u20ac".encode("utf-16-le") + b"\x00")
charset("utf16be", 2000, "a\u20ac".encode("utf-16-be"))
charset("sjis", 832, "\u3042\u30a2".encode("shift_jis") + b"\x82")
charset("euc-kr", 840, "\ud55c".encode("euc_kr"))
charset("gb18030", 854, "\u4e2d\U0001F600".encode("gb18030"))
charset("big5", 865, "\u4e2d".encode("big5"))
charset("ebcdic", 5, "ABC".encode("cp037"))
charset("unknown-id", 9999, b"abc")
charset("nchar-ttc7", 1, b"abc", session=31, nchar=2000, ttc=7)
charset("nchar-ttc8", 1, "ab".encode("utf-16-be"), session=31, nchar=2000, ttc=8)


def intarray(name, index, count, data):
    write("net_charset", name, bytes([1]) + struct.pack(">hh", index, count) + data)


intarray("intarray", 0, 6, bytes.fromhex("00 0141 020100"))
intarray("intarray-cut", 0, 5, bytes.fromhex("0141 0201"))
intarray("intarray-bad-lead", 0, 3, bytes.fromhex("0141 03"))
intarray("intarray-range", -3, 100, bytes.fromhex("0141 0142 0143"))
intarray("intarray-zeros", 0, 8, bytes(8))
write("net_charset", "float-one", bytes([2]) + bytes.fromhex("bf800000"))
write("net_charset", "float-minus-one", bytes([2]) + bytes.fromhex("407fffff"))
write("net_charset", "float-nan", bytes([2]) + bytes.fromhex("003ffffe"))
write("net_charset", "double-zero", bytes([3]) + bytes.fromhex("8000000000000000"))
write("net_charset", "double-minus-pi", bytes([3]) + bytes.fromhex("3ff6de04abbbd2e7"))

# ---- net_rowid: selector, then per selector
write("net_rowid", "urowid-kind2", bytes([0]) + bytes.fromhex("0104 0402aabbcc"))
write("net_rowid", "urowid-kind1", bytes([0]) + bytes.fromhex("010d 0d01000000010004000000010002"))
write("net_rowid", "urowid-long", bytes([0]) + ub4_var(600) + clr_long(b"\x02" + pattern[:599]))
write("net_rowid", "urowid-none", bytes([0]) + bytes.fromhex("00"))
write("net_rowid", "physical-extended", bytes([1]) + bytes.fromhex("01000000010004000000010000") + bytes([0]))
write("net_rowid", "physical-restricted",
      bytes([1]) + bytes.fromhex("01000000000002000000120001") + bytes([1]) + bytes.fromhex("0102030405060700"))
write("net_rowid", "universal-lead4", bytes([1]) + bytes(13) + bytes([2]) + pattern[:40])
write("net_rowid", "string-8bit", bytes([2, 0, 0, 0, 5]) + b"abc\x00d")
write("net_rowid", "string-utf16", bytes([2, 1, 0, 0, 5]) + "ab\u20ac".encode("utf-16-le"))
write("net_rowid", "string-flip", bytes([2, 0, 1, 0, 0]) + b"abc")
write("net_rowid", "string-flip-resize", bytes([2, 1, 3, 0, 1]) + b"a")
write("net_rowid", "string-empty", bytes([2, 0, 2, 0x10, 0]))

# ---- net_packet: config (bit 0 four-byte lengths, bits 1-2 read size, bit 3
# stream first), then the stream


def tns(ptype, body, large=False):
    length = 8 + len(body)
    head = struct.pack(">I", length) if large else struct.pack(">HH", length, 0)
    return head + bytes([ptype, 0, 0, 0]) + body


def accept(version, sdu, tdu, large_sdu=0, large_tdu=0, flags=(4, 4)):
    body = struct.pack(">HHHHHHH", version, 0, sdu, tdu, 0x0100, 0, 0) + bytes(flags)
    if version >= 315:
        body += bytes(8) + struct.pack(">II", large_sdu, large_tdu)
    return tns(2, body)


def data(payload, flags=0, large=False):
    return tns(6, struct.pack(">H", flags) + payload, large)


def marker(kind, value, large=False):
    return tns(12, bytes([kind, 0, value]), large)


def packet(name, config, stream):
    write("net_packet", name, bytes([config]) + stream)


refuse_text = b"(DESCRIPTION=(TMP=)(VSNNUM=0)(ERR=12514)(ERROR_STACK=(ERROR=(CODE=12514)(EMFI=4))))"
redirect_text = b"(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=1522))\x00(DESCRIPTION=(CONNECT_DATA=(SID=x)))"
packet("accept-314", 0, accept(314, 8192, 8192) + data(b"\x01\x02"))
packet("accept-315", 0, accept(315, 8192, 8192, 16384, 65536) + data(b"\x01\x02", large=True))
packet("accept-small-sdu", 0, accept(314, 100, 8192))
packet("accept-short", 0, tns(2, b"\x01\x3a\x00\x00"))
packet("refuse", 2, tns(4, b"\x22\x00" + struct.pack(">H", len(refuse_text)) + refuse_text))
packet("refuse-long-length", 0, tns(4, b"\x22\x00\xff\xff(ERR=1153)"))
packet("redirect", 4, tns(5, struct.pack(">H", len(redirect_text)) + redirect_text))
packet("redirect-long-length", 0, tns(5, b"\xff\xff(HOST=h)(PORT=x)"))
packet("resend-then-accept", 6, tns(11, b"") + accept(314, 2048, 2048))
packet("type-25", 0, b"\xff\xff\x00\x00\x19\x00\x00\x00")
packet("too-long", 0, b"\xff\xff\x00\x00\x06\x00\x00\x00")
packet("large-too-long", 1, b"\x7f\xff\xff\xff\x06\x00\x00\x00")
packet("break-reset-error", 8, marker(1, 1) + marker(1, 2) + data(bytes.fromhex("04000000000" "3f5aa")))
packet("break-reset-1403", 8, marker(1, 1) + marker(1, 2) + data(bytes.fromhex("04000000000" "57baa")))
packet("break-reset-19", 10, marker(1, 1) + data(b"\x09") + marker(1, 2) + data(b"\x13") + data(b"\x08"))
packet("large-markers", 9, marker(0, 1, True) + marker(1, 2, True) + data(b"\x04\x01", large=True))
packet("eof", 8, data(b"", 0x40) + data(b"\x07"))
packet("empty-data", 8, data(b"") + tns(6, b"") + data(b"\x07\x08"))
packet("short-marker", 8, tns(12, b"\x01"))


# ---- net_ano: levels byte, UB2 reply length, reply, then UB2-prefixed packets
def ano_sub(kind, value):
    return struct.pack(">HH", len(value), kind) + value


def ano_num(kind, v, n):
    return ano_sub(kind, v.to_bytes(n, "big"))


ANO_VER = ano_num(5, 0x0A200000, 4)


def ano_message(blocks):
    body = b"".join(struct.pack(">HHI", sid, len(subs), err) + b"".join(subs) for sid, err, subs in blocks)
    return struct.pack(">IHIHB", 0xDEADBEEF, 13 + len(body), 0x0A200000, len(blocks), 0) + body


# A 300-bit prime ("openssl prime -generate"), generator 2.
ANO_PRIME = bytes.fromhex("0CD02DA3E869EAEFF835F7573B7AD4C671B9165532025CBBD3D07E6B19B68BA134B972A7F9B7")
ANO_SERVER_PUBLIC = pow(2, 0x1F2E3D4C5B6A7988, int.from_bytes(ANO_PRIME, "big")).to_bytes(len(ANO_PRIME), "big")


def ano_reply(enc, integ, dh=True, supervisor=(4, 1), auth=0xFBFF):
    vector = struct.pack(">IHI", 0xDEADBEEF, 3, len(supervisor)) + b"".join(struct.pack(">H", s) for s in supervisor)
    integ_subs = [ANO_VER, ano_num(2, integ, 1)]
    if dh:
        integ_subs += [ano_num(3, 80, 2), ano_num(3, 300, 2), ano_sub(1, b"\x02"), ano_sub(1, ANO_PRIME),
                       ano_sub(1, ANO_SERVER_PUBLIC), ano_sub(1, bytes(range(16)))]
    return ano_message([(4, 0, [ANO_VER, ano_num(6, 31, 2), ano_sub(1, vector)]),
                        (1, 0, [ANO_VER, ano_num(6, auth, 2)]),
                        (2, 0, [ANO_VER, ano_num(2, enc, 1)]),
                        (3, 0, integ_subs)])


def ano(name, levels, reply, packets=()):
    data = bytes([levels]) + struct.pack(">H", len(reply)) + reply
    for p in packets:
        data += struct.pack(">H", len(p)) + p
    write("net_ano", name, data)


ano("none-none", 0, ano_reply(0, 0, dh=False))
ano("aes256-sha256", 0, ano_reply(17, 5), [bytes(48) + b"\x01\x00", b"\x00"])
ano("des168-sha1", 0, ano_reply(12, 3), [bytes(32) + b"\x01\x00"])
ano("rc4-128-md5", 0, ano_reply(10, 1), [bytes(20) + b"\x00\x00"])
ano("required-none", 3 | 3 << 2, ano_reply(0, 0))
ano("refused-12650", 0, ano_message([(4, 0, [ANO_VER, ano_num(6, 31, 2)]), (2, 12650, [])]))
ano("bad-supervisor", 0, ano_reply(0, 0, supervisor=(4, 7)))
ano("kerberos", 0, ano_message([(1, 0, [ANO_VER, ano_num(6, 0xFAFF, 2), ano_num(2, 0, 1), ano_sub(0, b"KERBEROS5")])]))
ano("truncated", 0, ano_reply(17, 5)[:70])
ano("unknown-integrity", 0, ano_reply(0, 2))
ano("mixed-levels", 1 | 2 << 2, ano_reply(0, 6), [bytes(60) + b"\x00"])


# ---- net_describe_reply: config, stream.  The trees come from the test
# server's describe module (tests/server/tnsserver/describe.py), the
# malformed ones are cut or patched by hand.
import sys  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "server"))
from tnsserver import describe as srv_describe  # noqa: E402
from tnsserver import describe_tables as srv_tables  # noqa: E402
from tnsserver import sqlengine_values as srv_values  # noqa: E402
from tnsserver.sqlengine import Column as SrvColumn  # noqa: E402
from tnsserver.ttc import TtcWriter  # noqa: E402

DESCRIBE_TTC = {5: 0, 7: 1, 8: 2, 9: 3, 10: 4, 11: 5, 13: 6, 21: 7}
DESCRIBE_KIND = {0: 0, 3: 1, 4: 2, 5: 3}


def describe_reply(name, stream, ttc=13, utf16=False, kind=0, chunk=7):
    config = DESCRIBE_TTC[ttc] | (8 if utf16 else 0) | DESCRIBE_KIND[kind] << 4 | CHUNK[chunk] << 6
    write("net_describe_reply", name, bytes([config]) + stream)


def described(sql, ttc):
    """Message 8 with the object tree of a CREATE text, then a good status."""
    return described_object(srv_describe.parse_create(sql)[2], ttc)


def described_object(obj, ttc):
    out = TtcWriter().ub1(8).ub2(1)
    srv_describe.write_node(out, srv_describe.object_node(obj, "SCOTT"), ttc)
    return bytes(out.buf) + b"\x04" + status_block(ttc)


def relation(ptype, columns):
    """A table or view of the server's describe_tables with these (name,
    type) columns."""
    return srv_tables.Relation(ptype, "T", [SrvColumn(name, typ) for name, typ in columns])


RELATION_COLUMNS = [("ID", srv_values.NUMBER), ("NAME", srv_values.t_text(srv_values.T_VARCHAR, 20)),
                    ("D", srv_values.DATE)]


PROC = "create procedure p(a in number, b out varchar2, c in out date default sysdate) is begin null; end;"
FUNC = "create function f(x binary_float := 1, y nvarchar2) return number is begin return 1; end;"
PKG = ("create package pk as procedure p(a number); procedure p(a number, b varchar2); "
       "function rc return sys_refcursor; end;")
MANY = "create procedure m(" + ", ".join("a%d number" % i for i in range(160)) + ") is begin null; end;"


def deep(levels):
    """An argument whose attribute list holds an argument, and so on."""
    body = bytes(13) + b"\x00" + var(0) * 3 + b"\x00\x02" + var(1) + clr(b"X") + b"\x00" + var(0) * 2
    body += b"\x00" * 4 + var(0) + b"\x00" + var(0) * 3 + b"\x00" + var(0) * 2 + b"\x01"
    head = var(1) + b"\x00\x0a" + var(0) + var(0)
    lst = var(1) + b"\x00\x0b" + var(0) + var(0) + bytes(8) + b"\x01" + var(0) + b"\x01"
    return b"\x08" + var(1) + (head + body + lst) * levels + var(0)


describe_reply("procedure", described(PROC, 13), kind=3)
describe_reply("function-ttc8", described(FUNC, 8), ttc=8, kind=4)
describe_reply("package-overloads", described(PKG, 21), ttc=21, kind=5, chunk=1)
describe_reply("synonym", described("create public synonym s for scott.pk", 9), ttc=9)
describe_reply("procedure-utf16", described(PROC, 11), ttc=11, utf16=True)
describe_reply("table", described_object(relation(srv_tables.PTYPE_TABLE, RELATION_COLUMNS), 13))
describe_reply("view-ttc21", described_object(relation(srv_tables.PTYPE_VIEW, RELATION_COLUMNS[:2]), 21), ttc=21)
describe_reply("table-ttc8-utf16", described_object(relation(srv_tables.PTYPE_TABLE, RELATION_COLUMNS), 8),
               ttc=8, utf16=True)
describe_reply("many-arguments", described(MANY, 13), chunk=8000)
describe_reply("not-found", b"\x04" + status_block(13, 4043, b"ORA-04043: object SCOTT.P does not exist\n"))
describe_reply("message-type-5", b"\x05" + described(PROC, 13))
describe_reply("optional-word-2", b"\x08" + var(1) + var(2))
describe_reply("object-kind-200", b"\x08" + var(1) + var(1) + b"\x00\xc8" + var(0) + var(0))
describe_reply("package-cut", described(PKG, 13)[:150])
describe_reply("nested-45", deep(45), chunk=255)
describe_reply("placeholder-ttc5", b"\x08" + var(1) + var(1) + b"\x00\x00" + var(0) + var(0) + bytes(18)
               + b"\x04" + status_block(5), ttc=5)
# ---- net_lob_reply: config, buffer size / 16, stream
LOB_OPS = {"length": 0, "read": 1, "piecewise": 2, "write": 3, "temporary": 4, "exists": 5, "prefetch": 6,
           "wide": 7}
LOB_IMAGE = bytes([0, 38]) + b"\x30" * 38


def lob(name, op, stream, buffer16=16, chunk=7, short_reads=False, wide=False, old=False):
    config = LOB_OPS[op] | CHUNK[chunk] << 3 | (0x20 if short_reads else 0) | (0x40 if wide else 0) | \
        (0x80 if old else 0)
    write("net_lob_reply", name, bytes([config, buffer16]) + stream)


def lob_params(amount=None, charset=None, flag=None, image=LOB_IMAGE):
    out = b"\x08" + image
    if charset is not None:
        out += var(charset)
    if amount is not None:
        out += var(amount)
    if flag is not None:
        out += var(flag)
    return out


LOB_OK = b"\x09"
lob("length", "length", lob_params(70000) + LOB_OK)
lob("length-error", "length", status_block(12, 22922, b"ORA-22922: nonexistent LOB value\n"))
lob("read-plain", "read", b"\x0e" + clr(b"0123456789abcdef") + lob_params(16, 873) + LOB_OK)
lob("read-utf16", "read", b"\x0e" + clr("a\u00e9\u20ac\U0001F600".encode("utf-16-be")) + lob_params(5, 873) + LOB_OK,
    wide=True)
lob("read-utf16-old", "read", b"\x0e" + clr("abc".encode("utf-16-le")) + lob_params(3, 873) + LOB_OK, wide=True,
    old=True)
lob("read-split-pair", "read", b"\x0e" + clr("ab\U0001F600".encode("utf-16-be")[:6]) + lob_params(3, 873) + LOB_OK,
    wide=True)
lob("piecewise", "piecewise", lob_params(20) + LOB_OK + b"\x0e" + clr(b"x" * 16) + lob_params(16, 873) + LOB_OK +
    b"\x0e" + clr(b"y" * 4) + lob_params(4, 873) + LOB_OK, buffer16=1)
lob("piecewise-stuck", "piecewise", lob_params(100) + LOB_OK + (lob_params(0, 873) + LOB_OK) * 3, buffer16=1)
lob("wide-caller", "wide", lob_params(4) + LOB_OK + b"\x0e" + clr("ab\u00e9d".encode("utf-16-be")) +
    lob_params(4, 873) + LOB_OK, wide=True, buffer16=1)
lob("long-data", "read", b"\x0e" + clr_long(b"z" * 5000) + lob_params(16, 873) + LOB_OK, buffer16=2, chunk=255)
lob("write", "write", lob_params(7, 873) + LOB_OK)
lob("temporary", "temporary", lob_params(10, 873, 0) + LOB_OK)
lob("exists", "exists", lob_params(None, None, 1, bytes(86)) + LOB_OK)
lob("bad-message", "length", b"\x07\x00\x00")
lob("amount-too-wide", "length", b"\x08" + LOB_IMAGE + b"\x05\x01\x02\x03\x04\x05")
lob("cut-locator", "length", b"\x08" + LOB_IMAGE[:9], short_reads=True, chunk=1)
lob("prefetch", "prefetch", var(3) + var(8132) + b"\x01" + var(873) + b"\x00" + clr(b"abc"), buffer16=1)
lob("prefetch-longer", "prefetch", var(500) + var(8132) + b"\x00\x00" + clr(b"0123456789"), buffer16=1)


# ---- net_image: config (type, TTC 15, database zone), then the image or
# the type description.  Images follow the object image layout: flags, 01,
# the total (FE + UB4 for objects and collections), entries.
IMAGE_TYPES = {"scalars": 0, "embedded": 1, "outer": 2, "nums": 3, "names": 4, "inners": 5, "xml": 6,
               "anydata": 7, "shape": 8, "locators": 0x40}


def image(name, kind, data, ttc15=False, zone=False):
    config = IMAGE_TYPES[kind] | (0x10 if ttc15 else 0) | (0x20 if zone else 0)
    write("net_image", name, bytes([config]) + data)


def entry(data):
    if len(data) <= 245:
        return bytes([len(data)]) + data
    return b"\xfe" + struct.pack(">I", len(data)) + data


def obj(entries, flags=0x84, prefix=b""):
    body = prefix + b"".join(entries)
    return bytes([flags, 1, 0xFE]) + struct.pack(">I", 7 + len(body)) + body


def coll(elements):
    body = b"\x01\x01\x00" + bytes([len(elements)]) + b"".join(elements)
    return bytes([0x88, 1, 0xFE]) + struct.pack(">I", 7 + len(body)) + body


NULL = b"\xff"
NUMBER_123 = bytes.fromhex("c20218")
DATE = bytes.fromhex("787c05110e2e1f")
image("scalars", "scalars", obj([entry(NUMBER_123), entry(bytes.fromhex("c102")), entry(b"abc"),
                                 entry("d\u00e9".encode("utf-16-be")), entry(DATE), entry(b"\x01\x02"),
                                 entry(bytes.fromhex("bf800000")), entry(bytes.fromhex("3fffffffffffffff")),
                                 entry(DATE + bytes(4)), entry(DATE + bytes(4) + bytes([14, 60])),
                                 entry(DATE), entry(bytes.fromhex("8000000d3c")),
                                 entry(bytes.fromhex("8000000180000000800000")), entry(bytes(40)), entry(bytes(40)),
                                 entry(b"\x01")]))
image("scalars-null", "scalars", obj([NULL] * 16), zone=True)
# A final type: the prefix carries its OID (10 11 .. 1F, as the target's
# types have).
image("embedded", "embedded", obj([entry(NUMBER_123), b"\xfc", entry(DATE), entry(NUMBER_123), entry(b"xyz"),
                                   entry(NUMBER_123)], flags=0x80, prefix=bytes([0x11, 0x05]) + bytes(range(16, 32))))
image("embedded-null", "embedded", obj([entry(NUMBER_123), b"\xfd", entry(NUMBER_123)], flags=0x80,
                                        prefix=bytes([0x11, 0x05]) + bytes(range(16, 32))))
image("outer", "outer", obj([b"\xfe" + struct.pack(">I", 15) + obj([entry(NUMBER_123), entry(b"abcd")]),
                             entry(DATE)]))
image("nums", "nums", coll([entry(NUMBER_123), NULL, entry(bytes.fromhex("c103"))]))
image("nums-empty", "nums", bytes.fromhex("9001050101"))
image("names", "names", coll([entry(b"a"), entry(b"bc"), NULL]))
image("inners", "inners", coll([b"\xfe" + struct.pack(">I", 12) + obj([entry(NUMBER_123), entry(b"z")]), NULL]))
image("xml", "xml", bytes([0x85, 1, 43]) + bytes([1, 2, 3, 0x10]) + bytes(range(4, 40)), ttc15=True)
image("anydata", "anydata", bytes.fromhex("850111" "0101" "0202" "0002" "00" "00000003" "c20218"))
image("anydata-object", "anydata", bytes([0x85, 1, 3 + 26]) + bytes.fromhex("0101" "0204" "006c") + bytes(16) +
      bytes.fromhex("0001" "ff"))


def shape(codes, not_final=True, prefix=1, opaque=False):
    b = bytearray(18)
    b[5] = 3
    b[10] = 0xFF if opaque else 0
    b += bytes(codes)
    b[14:18] = struct.pack(">I", len(b) - 13)
    return bytes(b) + bytes([1 if not_final else 0, prefix])


# A BFILE locator, a REF (its OID and row id), a NUMBER and a NULL BFILE.
image("locators", "locators", obj([entry(bytes([0, 0x26, 0, 0, 0, 0x0C]) + bytes(34)),
                                   entry(bytes.fromhex("0022") + bytes(range(16, 32)) + bytes(18)),
                                   entry(NUMBER_123), NULL]))
image("locators-null", "locators", obj([NULL] * 4), ttc15=True)
image("shape-flat", "shape", shape([3, 5, 2, 7, 0, 30, 1, 3, 0x69, 2, 45, 33, 6, 42]))
image("shape-embedded", "shape", shape([3, 0, 0, 39, 3, 0, 0, 39, 2, 42, 42, 37, 42]))
image("shape-varray", "shape", shape([28, 0, 0, 0, 0, 0, 0, 0, 3, 3, 42, 3, 10, 0]))
image("shape-table", "shape", shape([28, 0, 0, 0, 0, 0, 0, 0, 0, 2, 42, 7, 0, 20, 1, 3, 0x69]))
image("shape-opaque", "shape", shape([27, 0, 0, 0, 0, 58, 42], opaque=True))


# ---- net_execute_rows: config (TTC, packet size, text define after the
# execution, prefetch count), columns, per column (wire, define, size), rows
# per fetch, stream
ROWS_TTC = {9: 0, 10: 1, 13: 2, 21: 3}
ROWS_WIRE = {"varchar": 0, "number": 1, "date": 3, "raw": 4, "long": 12}
ROWS_DEFINE = {"text": 0, "number": 1, "int": 2, "raw": 8, "long": 13}


def execute_rows(name, cols, stream, prefetch=2, fetch=2, ttc=13, chunk=1, redefine=False):
    config = ROWS_TTC[ttc] | CHUNK[chunk] << 2 | (0x10 if redefine else 0) | (prefetch - 1) << 5
    head = bytes([config, len(cols) - 1])
    for wire, define, size in cols:
        head += bytes([ROWS_WIRE[wire], ROWS_DEFINE[define], size])
    write("net_execute_rows", name, head + bytes([fetch - 1]) + stream)


ROW_HEADER = b"\x06" + b"\x00" * 7
NO_DATA = error(13, 1403, b"ORA-01403: no data found\n")
ID_LABEL = [("number", "int", 4), ("varchar", "text", 20)]


def rows(*cells):
    return b"".join(b"\x07" + b"".join(clr(c) for c in row) for row in cells)


TWO_ROWS = ROW_HEADER + rows([b"\xc1\x02", b"one"], [b"\xc1\x03", b"two"])
execute_rows("rows-then-end", ID_LABEL, TWO_ROWS + NO_DATA)
execute_rows("rows-then-error", ID_LABEL, TWO_ROWS + error(13, 1722, b"ORA-01722: invalid number\n"), fetch=1)
execute_rows("no-rows-error", ID_LABEL, error(13, 942, b"ORA-00942: table or view does not exist\n"))
execute_rows("rows-then-fetch", ID_LABEL,
             TWO_ROWS + ok(rows=2) + ROW_HEADER + rows([b"\xc1\x04", b"three"]) + NO_DATA, fetch=3)
execute_rows("execute-again", ID_LABEL,
             TWO_ROWS + ok(rows=2) + ROW_HEADER + rows([b"1", b"one"], [b"2", b"two"]) + NO_DATA, redefine=True)
execute_rows("describe-between-rows", ID_LABEL,
             ROW_HEADER + rows([b"\xc1\x02", b"one"]) + b"\x10\x00" + describe_info(13, [b"C"])
             + rows([b"\xc1\x03", b"two"]) + NO_DATA, chunk=8000)
execute_rows("bit-vector", ID_LABEL,
             TWO_ROWS + b"\x15\x00\x01" + rows([b"three"]) + NO_DATA, prefetch=4, chunk=8000)
execute_rows("raw-date-ttc9", [("raw", "raw", 8), ("date", "text", 30)],
             ROW_HEADER + rows([b"\x01\x02", b"\x78\x7c\x0c\x0f\x0e\x1e\x01"]) + NO_DATA, ttc=9, chunk=7)
execute_rows("long-column", [("long", "long", 16)], ROW_HEADER + rows([b"long text"]) + NO_DATA)


# ---- net_type_dictionary: config, stream.  The seed-recorded-* streams are
# the test server's replies to our client's type lookups, recorded on the
# wire (TTC 18): SCOTT.R_PT (X NUMBER, Y VARCHAR2(20), D DATE) by name, by
# OID and without schema, R_PTS (VARRAY(10) OF R_PT), R_NAMES (TABLE OF
# VARCHAR2(30)), R_OUTER (R_PT, R_PTS, CLOB, REF R_PT) and a type that does
# not exist.  Their configuration asks for packets of one byte, so that
# each reply ends on a packet boundary and the next call may be sent.  The
# seeds below cut dictionary rows out of them: a fetch that reports success
# without its rows, or with fewer than it needs.
TYPES_DIR = os.path.join(HERE, "corpus", "net_type_dictionary")
TYPES_ROW_HEADER = b"\x06" + bytes(7)


def recorded(name):
    with open(os.path.join(TYPES_DIR, "seed-recorded-" + name), "rb") as f:
        return f.read()


def without(data, cut, rows=1):
    """data without the bytes cut, which are `rows` rows of a fetch: the
    status behind them counts that many rows fewer, as a server's reply
    that never held them would (its row count is the rows sent)."""
    at = data.index(cut)
    data = data[:at] + data[at + len(cut):]
    status = data.index(b"\x04", at)
    return data[:status] + recount(data[status:], -rows)


def recount(data, delta):
    """The status message at the start of data (a recorded session's: end of
    call and sequence fields, then the wide fields) with both its row
    counts moved by delta."""
    pos = 1
    spans = []

    def num(keep=False):
        nonlocal pos
        size = data[pos]
        if keep:
            spans.append((pos, int.from_bytes(data[pos + 1:pos + 1 + size], "big")))
        pos += 1 + size
        return int.from_bytes(data[pos - size:pos], "big")

    def byte():
        nonlocal pos
        pos += 1

    num(), num()                                      # end of call, sequence
    num(keep=True)                                    # row count
    for _ in range(5):
        num()                                         # code, two fields, cursor, error offset
    byte(), byte(), num(), num(), byte(), byte()      # command, ..., warning flags
    num(), num(), byte(), num(), num()                # rowid
    num(), byte(), byte(), num(), num()
    if num():                                         # urowid
        pos += 1 + data[pos]
    assert num() == 0 and num() == 0 and num() == 0   # no batch lists, no messages
    num()                                             # wide code
    num(keep=True)                                    # wide row count
    out = data
    for at, value in reversed(spans):
        size = out[at]
        out = out[:at] + var(value + delta) + out[at + 1 + size:]
    return out


def types(name, data, config=None):
    write("net_type_dictionary", name, (data[:1] if config is None else bytes([config])) + data[1:])


PT_NAMES_ROW = TYPES_ROW_HEADER + b"\x07" + clr(b"SCOTT") + clr(b"R_PT") + b"\x00\x00"
PT_ATTR_D = b"\x07" + clr(b"D") + b"\x00" + clr(b"DATE") + b"\x00\x00"
PT_ATTRS = (TYPES_ROW_HEADER + b"\x07" + clr(b"X") + b"\x00" + clr(b"NUMBER") + b"\x00\x00" + b"\x07" + clr(b"Y")
            + b"\x00" + clr(b"VARCHAR2") + clr(b"CHAR_CS") + clr(b"B") + PT_ATTR_D)
PTS_ELEMENT_ROW = TYPES_ROW_HEADER + b"\x07" + clr(b"SCOTT") + clr(b"R_PT") + b"\x04"
types("names-no-row", without(recorded("object"), PT_NAMES_ROW))
types("names-no-row-by-oid", without(recorded("object-by-oid"), PT_NAMES_ROW))
types("attributes-short", without(recorded("object"), PT_ATTR_D))
types("attributes-none", without(recorded("object"), PT_ATTRS, rows=3))
types("element-no-row", without(recorded("varray"), PTS_ELEMENT_ROW[:-1]))
types("outer-utf16", recorded("outer"), config=0x18)
types("object-release-92", recorded("unqualified"), config=0x50)
types("object-whole-packets", recorded("object"), config=0x00)
types("outer-cut", recorded("outer")[:1200])


# ---- net_address: config (bit 0 the text as it is, else "(DESCRIPTION="
# in front; bits 1-2 the client names), then the server text.
def address(name, text, whole=True, names=0):
    write("net_address", name, bytes([(1 if whole else 0) | (names << 1)]) + text.encode("latin-1"))


address("host-port-service", "db.example.com:1521/sales")
address("host-list", "tcp://db1,db2,db3:1521,1522/svc", names=1)
address("user-password-at", "u/SeCrEt123@127.0.0.1:9")
address("user-password-at-service", "scott/tiger@db:1521/orcl")
address("descriptor", "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)(HOST=a1)(PORT=1521))"
        "(ADDRESS=(PROTOCOL=tcps)(HOST=a2)(PORT=2484)))(CONNECT_DATA=(SERVICE_NAME=s)(SERVER=DEDICATED)))")
address("quoted-dn", "(ADDRESS=(PROTOCOL=TCPS)(HOST=h)(PORT=2484))(CONNECT_DATA=(SID=X))"
        "(SECURITY=(SSL_SERVER_CERT_DN=\"O=Foo (Pty) Ltd, CN=db\")))", whole=False)
address("single-quoted-server", "(ADDRESS=(HOST=h))(CONNECT_DATA=(SERVER='a(b)\"c')))", whole=False, names=2)
address("plain-parenthesis", "(ADDRESS=(HOST=h))(SECURITY=(SSL_SERVER_CERT_DN=CN=a(x=y))))", whole=False)
address("comments-and-blanks", "(DESCRIPTION = # primary\n (ADDRESS = (PROTOCOL = TCP)(HOST = ::1)(PORT = 1521))\n"
        " (connect_data = (sid = or))) # end\n")
address("two-descriptions", "(DESCRIPTION_LIST=(DESCRIPTION=(ADDRESS=(HOST=a)(PORT=1)))"
        "(DESCRIPTION=(ADDRESS=(PROTOCOL=IPC)(KEY=k))(ADDRESS=(HOST=b))(CONNECT_DATA=(SERVICE_NAME=s))))", names=3)
address("quote-in-service", "db:1521/svc\"x")
address("sid-equals", "db:1521:SID=orcl")


# ---- connection_string: config (bit 0 duplicates allowed), then the text.
def connection_string(name, text, duplicates=False):
    write("connection_string", name, bytes([1 if duplicates else 0]) + text.encode("latin-1"))


connection_string("direct", "Direct=True;Data Source=127.0.0.1:1521/svc;User ID=scott;Password=tiger")
connection_string("host-port", "Direct=True;Host=db;Port=1522;Service Name=sales;User ID=u;Password=\"p;w=\"\"x\"")
connection_string("aliases", "Server=db:1521/svc;UID=scott;PWD=tiger;Direct=true")
connection_string("quoted-blanks", "User ID=\" scott \";Password=\"a b\";Data Source=\"db:1/s\"")
connection_string("duplicates", "User ID=a;User ID=b", duplicates=True)
connection_string("duplicates-refused", "User ID=a;user id=b")
connection_string("unclosed-quote", "Password=\"abc;User ID=x")
connection_string("no-equals", "Direct;User ID=x")
connection_string("unknown-key", "Nonsense=1;User ID=x")
connection_string("control-character", "User ID=a\x01b")
connection_string("descriptor-source", "Direct=True;Data Source=(DESCRIPTION=(ADDRESS=(HOST=h)(PORT=1))"
                  "(CONNECT_DATA=(SID=x)));User ID=u;Password=p")
connection_string("direct-off-keys", "Direct=False;Host=h;Port=1;SID=x;Data Source=tns")
connection_string("empty-items", ";;User ID=x;;")


# ---- net_logon_reply: config (exchange, TTC, packet size, short reads,
# SYSDBA), the server's logon flags, then the stream.
LOGON_EXCHANGE = {"positional": 0, "keyvalue": 1, "flagged": 2, "change": 3}
LOGON_TTC = {5: 0, 6: 1, 9: 2, 13: 3}


def logon(name, exchange, stream, ttc=13, chunk=8000, short_reads=False, sysdba=False, flags=0):
    config = (LOGON_EXCHANGE[exchange] | (LOGON_TTC[ttc] << 2) | (CHUNK[chunk] << 5 >> 1)
              | (0x40 if short_reads else 0) | (0x80 if sysdba else 0))
    write("net_logon_reply", name, bytes([config, flags]) + stream)


def length_and_clr(data):
    return var(len(data)) + clr(data)


def logon_status(code=0, message=b""):
    out = b"\x04" + var(0) + var(7) + var(0) + var(code) + var(0) * 4
    out += b"\x00\x00" + var(0) + var(0) + b"\x00\x00" + var(0) + var(0) + b"\x00" + var(0) + var(0)
    out += var(0) + b"\x00\x00" + var(0) + var(0) + b"\x00\x00\x00\x00" + var(code) + var(0)
    return out + (clr(message) if code else b"")


STATUS_BEFORE_6 = b"\x04" + bytes(22)


def logon_pairs(pairs):
    out = b"\x08" + var(len(pairs))
    for key, value, flags in pairs:
        out += length_and_clr(key.encode()) + length_and_clr(value.encode()) + var(flags)
    return out


PAIRS_12C = [("AUTH_SESSKEY", "D29DD9D58DB761154763DD9E3000F4BA1E05A7ACA611B95F5B15275560768C47", 1),
             ("AUTH_VFR_DATA", "8E4A0F3A1B2C3D4E5F60718293A4B5C6", 18453),
             ("AUTH_PBKDF2_CSK_SALT", "0A1B2C3D4E5F60718293A4B5C6D7E8F9", 0),
             ("AUTH_PBKDF2_VGEN_COUNT", "4096", 0), ("AUTH_PBKDF2_SDER_COUNT", "3", 0)]
PAIRS_11G = [("AUTH_SESSKEY", "17DB53ED341B52927FE4AD6F4D79ECB4212BFE3B9AAFB23FDE2DC7D1441DBDD93DCD02C9CBD6E819C70FECEAFF57093B", 1),
             ("AUTH_VFR_DATA", "A1B2C3D4E5F60718293A", 6949)]
logon("positional", "positional", b"\x08" + length_and_clr(b"EFC4ED48F9969389") + STATUS_BEFORE_6 + STATUS_BEFORE_6)
logon("positional-sysdba-short", "positional", b"\x08" + length_and_clr(b"AE43F152C67C1C80") + STATUS_BEFORE_6
      + STATUS_BEFORE_6, chunk=7, short_reads=True, sysdba=True)
logon("keyvalue-12c", "keyvalue", logon_pairs(PAIRS_12C) + logon_status()
      + logon_pairs([("AUTH_VERSION_NO", "1", 0), ("AUTH_SVR_RESPONSE", "9CBD85A333ACC6C06A90805C914976238E9CB24F"
                                                                        "BEFBFF505B979C3F24273304", 0)]) + logon_status())
logon("keyvalue-12c-no-proof", "keyvalue", logon_pairs(PAIRS_12C) + logon_status() + logon_status(), chunk=255)
logon("keyvalue-11g", "keyvalue", logon_pairs(PAIRS_11G) + logon_status() + logon_status(), flags=2)
logon("keyvalue-ttc6", "keyvalue", logon_pairs(PAIRS_11G) + logon_status() + logon_status(), ttc=6)
logon("keyvalue-ttc5-old-key", "keyvalue", logon_pairs([("AUTH_SESSKEY", "DCC890BC4D671A39835B1F992433BB5E", 1)])
      + logon_status() + logon_status(), ttc=5, chunk=1)
logon("wrong-password", "keyvalue", logon_pairs(PAIRS_12C) + logon_status()
      + logon_status(1017, b"ORA-01017: invalid username/password; logon denied\n"))
logon("first-refused", "keyvalue", logon_status(28000, b"ORA-28000: the account is locked\n"), ttc=9)
logon("no-session-key", "keyvalue", logon_pairs([("AUTH_VFR_DATA", "00", 18453)]) + logon_status())
logon("flagged", "flagged", logon_status())
logon("change-password", "change", logon_pairs(PAIRS_12C) + logon_status() + logon_status(), chunk=7)
logon("huge-count", "keyvalue", logon_pairs(PAIRS_12C[:3] + [("AUTH_PBKDF2_VGEN_COUNT", "99999999", 0)])
      + logon_status() + logon_status())


# ---- net_proxy_reply: config (handshake, credentials, target), then the
# proxy's reply.
PROXY_KIND = {"http": 0, "socks4": 1, "socks5": 2}


def proxy(name, kind, reply, credentials=False, target=0):
    config = PROXY_KIND[kind] | (4 if credentials else 0) | (target << 3)
    write("net_proxy_reply", name, bytes([config]) + reply)


proxy("http-200", "http", b"HTTP/1.1 200 Connection established\r\nProxy-Agent: x\r\n\r\n")
proxy("http-10-200-ipv6", "http", b"HTTP/1.0 200 OK\r\n\r\n", target=1)
proxy("http-407", "http", b"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", credentials=True)
proxy("http-bad-version", "http", b"HTTP/2.5 200 OK\r\n\r\n")
proxy("http-cut", "http", b"HTTP/1.1 200 Conn")
proxy("socks4-granted", "socks4", bytes([0, 0x5A, 0, 0, 0, 0, 0, 0]))
proxy("socks4-refused", "socks4", bytes([0, 0x5B, 0, 0, 0, 0, 0, 0]), credentials=True)
proxy("socks5-ipv4", "socks5", b"\x05\x00" + b"\x05\x00\x00\x01" + bytes([10, 0, 0, 1]) + b"\x05\xf1")
proxy("socks5-domain", "socks5", b"\x05\x00" + b"\x05\x00\x00\x03\x07example\x05\xf1", target=2)
proxy("socks5-ipv6", "socks5", b"\x05\x00" + b"\x05\x00\x00\x04" + bytes(16) + b"\x05\xf1", target=1)
proxy("socks5-user", "socks5", b"\x05\x02" + b"\x01\x00" + b"\x05\x00\x00\x01" + bytes(6), credentials=True)
proxy("socks5-user-refused", "socks5", b"\x05\x02" + b"\x01\x01", credentials=True)
proxy("socks5-no-method", "socks5", b"\x05\xff")
proxy("socks5-bad-type", "socks5", b"\x05\x00" + b"\x05\x00\x00\x09" + bytes(6))


# ---- net_http_reply: config (reader, HTTP/1.0), then the reply.
HTTP_READER = {"whole": 0, "pieces": 1, "head": 2, "tunnel": 3}


def http(name, reader, reply, http10=False):
    write("net_http_reply", name, bytes([HTTP_READER[reader] | (4 if http10 else 0)]) + reply)


http("length", "whole", b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello")
http("chunked", "pieces", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
     b"a;ext=1\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n")
http("close-delimited", "pieces", b"HTTP/1.0 200 OK\r\n\r\nbody until the end", http10=True)
http("head", "head", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n")
http("not-found", "whole", b"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot there")
http("redirect", "whole", b"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n")
http("continue-then-ok", "whole", b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
http("short-body", "whole", b"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort")
http("bad-length", "whole", b"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n1")
http("two-lengths", "whole", b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n12")
http("bad-chunk", "pieces", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
http("not-http", "whole", b"SSH-2.0-OpenSSH\r\n\r\n")
http("tunnel-transfer", "tunnel", b"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nOK:34567\n60\n")
http("tunnel-error", "tunnel", b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nER:refused")
http("tunnel-chunked", "tunnel", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nOK:\r\n"
     b"5\r\n 7 \r\n\r\n3\r\n\t1\n\r\n0\r\n\r\n")


# ---- net_opaque_value: config (bit 0 XMLType, bit 1 TTC 15), then the
# image: the opaque header (85 01 and the body length), then for ANYDATA 01
# 01, flags and type code (UB2 each; flags 0200 with 0002 for no OID and
# 0004 for a named type), the OID and 0001 when there is one, then 00, the
# contents' length (UB4) and bytes, or FF for none.
def opaque_value(name, body, xml=False, ttc15=False):
    header = bytes([0x85, 1, len(body)]) if len(body) < 0xFE else b"\x85\x01\xfe" + struct.pack(">I", len(body))
    write("net_opaque_value", name, bytes([(1 if xml else 0) | (2 if ttc15 else 0)]) + header + body)


def any_body(code, contents, oid=None, flags=None):
    if flags is None:
        flags = 0x0200 | (0x0004 if oid and code != 110 else 0) | (0 if code in (108, 122) else 0x0002)
    out = b"\x01\x01" + struct.pack(">HH", flags, code)
    if oid is not None:
        out += oid + b"\x00\x01"
    return out + (b"\xff" if contents is None else b"\x00" + struct.pack(">I", len(contents)) + contents)


def type_oid(seed):
    return bytes((seed + k) & 0xFF for k in range(16))


POINT = obj([entry(NUMBER_123), entry(bytes.fromhex("c102"))])
opaque_value("number", any_body(2, NUMBER_123))
opaque_value("varchar2", any_body(9, b"abc"), ttc15=True)
opaque_value("date", any_body(12, DATE))
opaque_value("raw", any_body(95, b"\x01\x02\x03"))
opaque_value("binary-double", any_body(101, bytes.fromhex("c00921fb54442d18")))
opaque_value("timestamp", any_body(187, bytes.fromhex("787c05110e2e1f075bcd15")))
opaque_value("point", any_body(108, POINT, type_oid(0x30)))
opaque_value("points", any_body(122, coll([b"\xfe" + struct.pack(">I", len(POINT)) + POINT, NULL]), type_oid(0x50)))
opaque_value("ref", any_body(110, bytes.fromhex("0022022000010101") + type_oid(0x40), type_oid(0x40)))
opaque_value("null-contents", any_body(2, None))
opaque_value("object-unknown-oid", any_body(108, POINT, type_oid(0x90)))
opaque_value("xml", bytes([1, 2, 3, 0x10]) + bytes(range(4, 40)), xml=True, ttc15=True)
opaque_value("xml-plain", bytes([1, 2, 3, 0]) + b"<a/>", xml=True)


# ---- net_xml_text: config (conversion, UTF-16, packet size, short reads,
# TTC), size byte, the text (conversion 0), then the stream.  The
# seed-recorded-* streams are the test server's replies to our client's
# conversions, recorded on the wire (TTC 18, packets of one byte): texts
# made into XMLType values (a small and a UTF-8 document, an empty text, a
# text that is no XML, a longer one), the value <a>x</a> and a longer one
# turned into text and read through the text stream in pieces of 16, 32 and
# 1024 bytes, a null value turned into text, and a CLOB made into a value.
# The seeds below vary them: cut short, in a UTF-16 environment, with short
# transport reads, and under other TTC versions.
XML_DIR = os.path.join(HERE, "corpus", "net_xml_text")


def xml_recorded(name):
    with open(os.path.join(XML_DIR, "seed-recorded-" + name), "rb") as f:
        return f.read()


def xml_text(name, data, set_bits=0):
    write("net_xml_text", name, bytes([data[0] | set_bits]) + data[1:])


xml_text("stream-0-cut", xml_recorded("stream-0")[:len(xml_recorded("stream-0")) * 2 // 3])
xml_text("stream-long-utf16", xml_recorded("stream-long-32"), set_bits=0x04)
xml_text("stream-63-short-reads", xml_recorded("stream-63"), set_bits=0x20)
xml_text("to-text-utf16", xml_recorded("to-text"), set_bits=0x04)
xml_text("to-text-cut", xml_recorded("to-text")[:60])
xml_text("to-text-ttc11", xml_recorded("to-text"), set_bits=0x40)
xml_text("from-text-utf8-ttc21", xml_recorded("from-text-utf8"), set_bits=0xC0)
xml_text("from-text-cut", xml_recorded("from-text")[:len(xml_recorded("from-text")) // 2])
xml_text("from-clob-whole-packets", xml_recorded("from-clob"), set_bits=0x18)

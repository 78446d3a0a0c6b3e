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

# ---- net_charset: selector, then per selector
IDS = [1, 4, 5, 10, 31, 32, 38, 41, 46, 51, 92, 171, 178, 351, 560, 829,
       830, 832, 840, 846, 850, 852, 854, 865, 870, 871, 872, 873, 1000, 2000, 0, 9999]


def charset(name, id_, data, session=873, nchar=2000, ttc=10):
    write("net_charset", name, bytes([0, IDS.index(session), IDS.index(nchar), ttc, IDS.index(id_)]) + data)


charset("utf8", 873, "h\u00e9llo \u20ac".encode("utf-8"))
charset("utf8-malformed", 871, bytes.fromhex("c3 e282 ff 80 f4908080"))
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

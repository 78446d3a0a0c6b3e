"""TTC protocol negotiation (message 1) and data-type negotiation
(message 2), server side.

Message 1 from the client: 01, the TTC versions it speaks (one byte each,
ended by 0), its banner ended by 0.  The reply: 01, the chosen version
(4, 5 or 6), 0, the server banner ended by 0, the character set (u16le),
a flags byte, a u16le count of 5-byte elements (0 here); from version 5 a
descriptor block (u16be length and the bytes; the national character set
sits big-endian at its bytes a + b + 9 and a + b + 10, a and b being its
bytes 5 and 6); from version 6 the compile-time and the runtime capability
vectors, each a length byte and the bytes.  Byte 7 of the compile-time
vector is the field version: the client's TTC version is 6 plus it.

Message 2 from the client: 02, two character set ids (u16le), a byte; from
version 6 its capability vectors (a length byte and the bytes, twice); when
its runtime vector's byte 1 has bit 0x01, a 15-byte time-zone block and 2
more bytes; then the type representation list: entries of data type,
conversion type and, when the conversion is not 0, representation and one
more value, ended by a data type 0.  The list is made of 2-byte big-endian
words from field version 7 (TTC version 13) on, of single bytes before.
The reply: 02, the time-zone block when the client sent one (byte 14 is the
client's own unless the scenario asks for a mismatch), then the client's
entries for the types this server serves, in the client's width, and a 0.
Each entry ends in a 0 of its own (its conversion or its closing value), so
the list's end is two zeros in a row, which is how one client finds it; the
other stops at the data type 0.
"""

import codecs

from . import packets
from .ttc import TtcWriter

MSG_PROTOCOL = 1
# The client's character set (the data-type message's id) as a Python codec:
# text the client sends without a label of its own (statement texts, names,
# the logon's identity values) is read in it, and text sent back without one
# (column names, error texts) written in it, as a database converts between
# its own set and the client's.  Ids as Oracle publishes them (NLS_CHARSET_ID),
# each set by the published mapping of the standard or code page it is
# (Python's codecs; README, "Protocol facts taken from outside").  A set
# without one here is read as ASCII: its other bytes are no character this
# server can tell.
CLIENT_CODECS = {
    1: "ascii", 4: "cp437", 5: "cp037", 6: "cp500", 7: "cp1140", 10: "cp850", 28: "cp858",
    31: "latin-1", 32: "iso8859-2", 33: "iso8859-3", 34: "iso8859-4", 35: "iso8859-5",
    36: "iso8859-6", 37: "iso8859-7", 38: "iso8859-8", 39: "iso8859-9", 40: "iso8859-10",
    45: "cp1258", 46: "iso8859-15", 47: "iso8859-13", 48: "iso8859-14", 51: "koi8-u", 93: "cp1026",
    150: "cp852", 152: "cp866", 155: "cp855", 156: "cp857", 160: "cp860", 161: "cp861",
    170: "cp1250", 171: "cp1251", 174: "cp1253", 175: "cp1255", 177: "cp1254", 178: "cp1252",
    179: "cp1257", 190: "cp865", 196: "koi8-r", 197: "cp775", 382: "cp737", 385: "cp869",
    390: "cp863", 560: "cp1256", 830: "euc_jp", 832: "shift_jis", 838: "ja16sjistilde",
    840: "euc_kr", 846: "cp949", 850: "gb2312", 852: "gbk", 854: "gb18030", 865: "big5",
    867: "cp950", 868: "big5hkscs", 870: "cesu-8", 871: "cesu-8", 873: "utf-8"}
UNLISTED_CODEC = "ascii"


def client_codec(charset):
    return CLIENT_CODECS.get(charset, UNLISTED_CODEC)


# JA16SJISTILDE is JA16SJIS but for 0x8160, which it reads as U+FF5E
# (FULLWIDTH TILDE) where JA16SJIS has U+301C (WAVE DASH): Shift_JIS with
# that one pair exchanged, and U+301C not in the set.
_WAVE_DASH, _FULLWIDTH_TILDE = "\u301c", "\uff5e"


def _tilde_encode(text, errors="strict"):
    at = text.find(_WAVE_DASH)
    if at >= 0:
        if errors == "strict":
            raise UnicodeEncodeError("ja16sjistilde", text, at, at + 1, "not in the set")
        text = text.replace(_WAVE_DASH, "?" if errors == "replace" else "")
    return codecs.encode(text.replace(_FULLWIDTH_TILDE, _WAVE_DASH), "shift_jis", errors), len(text)


def _tilde_decode(data, errors="strict"):
    text = codecs.decode(bytes(data), "shift_jis", errors)
    return text.replace(_WAVE_DASH, _FULLWIDTH_TILDE), len(data)


# UTF8 and AL24UTFFSS keep a character beyond U+FFFF as its UTF-16
# surrogate pair, each surrogate in UTF-8's 3-byte form (CESU-8, Unicode
# Technical Report 26): U+1F600 is ED A0 BD ED B8 80.  A surrogate without
# its partner, and the 4-byte form AL32UTF8 writes, are no text of the set.
def _pairs(text):
    return "".join(char if ord(char) <= 0xFFFF else
                   chr(0xD800 + ((ord(char) - 0x10000) >> 10)) + chr(0xDC00 + ((ord(char) - 0x10000) & 0x3FF))
                   for char in text)


def _cesu_encode(text, errors="strict"):
    for at, char in enumerate(text):
        if 0xD800 <= ord(char) <= 0xDFFF:
            if errors == "strict":
                raise UnicodeEncodeError("cesu-8", text, at, at + 1, "surrogate")
            text = "".join(c if not 0xD800 <= ord(c) <= 0xDFFF else "?" if errors == "replace" else ""
                           for c in text)
            break
    return _pairs(text).encode("utf-8", "surrogatepass"), len(text)


def _surrogates_then(fallback):
    """A decoding error handler: a surrogate in its 3-byte form is read as
    that surrogate, other bytes by `fallback`."""
    def handle(exc):
        chunk = exc.object[exc.start:exc.start + 3]
        if len(chunk) == 3 and chunk[0] == 0xED and chunk[1] & 0xE0 == 0xA0 and chunk[2] & 0xC0 == 0x80:
            return chr(0xD000 | (chunk[1] & 0x3F) << 6 | (chunk[2] & 0x3F)), exc.start + 3
        return codecs.lookup_error(fallback)(exc)
    return handle


for _fallback in ("strict", "replace", "ignore"):
    codecs.register_error("cesu-8-" + _fallback, _surrogates_then(_fallback))


def _cesu_decode(data, errors="strict"):
    data = bytes(data)
    text = data.decode("utf-8", "cesu-8-" + errors)
    out, at = [], 0
    while at < len(text):
        char = text[at]
        if "\ud800" <= char <= "\udbff" and at + 1 < len(text) and "\udc00" <= text[at + 1] <= "\udfff":
            out.append(chr(0x10000 + ((ord(char) - 0xD800) << 10) + ord(text[at + 1]) - 0xDC00))
            at += 2
            continue
        if "\ud800" <= char <= "\udfff" or ord(char) > 0xFFFF:
            if errors == "strict":
                raise UnicodeDecodeError("cesu-8", data, 0, len(data), "not a character of the set")
            char = "\ufffd" if errors == "replace" else ""
        out.append(char)
        at += 1
    return "".join(out), len(data)


def _find_codec(name):
    if name == "ja16sjistilde":
        return codecs.CodecInfo(_tilde_encode, _tilde_decode, name=name)
    if name in ("cesu-8", "cesu_8"):
        return codecs.CodecInfo(_cesu_encode, _cesu_decode, name="cesu-8")
    return None


codecs.register(_find_codec)
MSG_DATA_TYPES = 2

BANNER = b"KX test server"
# Field version from which the representation list is made of words.
FIELD_VERSION_WORDS = 7
# Oracle's data type codes of the types the server serves: VARCHAR2, NUMBER,
# LONG, DATE, RAW, LONG RAW, CHAR, BINARY_FLOAT, BINARY_DOUBLE, cursor,
# ROWID, CLOB, BLOB, TIMESTAMP, TIMESTAMP WITH TIME ZONE, INTERVAL YEAR TO
# MONTH, INTERVAL DAY TO SECOND, TIMESTAMP WITH LOCAL TIME ZONE.  The reply
# stays short: one client reads it from a single DATA packet.
SERVED_TYPES = frozenset((1, 2, 8, 12, 23, 24, 96, 100, 101, 102, 104, 112, 113,
                          180, 181, 182, 183, 231))
# Bound on representation-list entries read from a client.
MAX_TYPE_ENTRIES = 4096
TZ_BLOCK_SIZE = 15
TZ_BYTE = 14
RCAP_TZ_INDEX = 1
RCAP_TZ_BIT = 0x01


# Compile-time capability bytes and bits that decide optional reply fields
# (errors.py, execute_reply.py): a field goes only to a client whose own
# vector (message 2) has the bit the server's vector has too.
CCAP_FIELD_VERSION = 7
CCAP_TTC1 = 15
CCAP_END_OF_CALL_STATUS = 0x01
CCAP_OCI1 = 16
CCAP_SEQUENCE = 0x01
CCAP_TTC3 = 37
CCAP_BIG_CHUNKS = 0x20


def compile_caps(scenario):
    """The server's compile-time capability vector: byte 4 (logon kinds)
    with every bit, so a client's own byte survives its AND with it; byte 7
    the field version; byte 15 the end-of-call status and byte 16 the
    sequence number of the call status (not under errors-old, and under
    errors-auto from field version 7 on); byte 37 UB4 chunk lengths in long
    CLRs.  A vector shorter than a byte (ccaps-N) has none of its bits."""
    caps = bytearray(scenario.ccaps or 38)
    caps[4] = scenario.logonflags
    caps[CCAP_FIELD_VERSION] = scenario.field_version
    status = scenario.errors == "12c" or (scenario.errors == "auto" and scenario.field_version >= 7)
    bits = ((CCAP_TTC1, CCAP_END_OF_CALL_STATUS if status else 0), (CCAP_OCI1, CCAP_SEQUENCE if status else 0),
            (CCAP_TTC3, CCAP_BIG_CHUNKS))
    for index, bit in bits:
        if index < len(caps):
            caps[index] |= bit
    return bytes(caps)


def has_bit(caps, index, bit):
    return index < len(caps) and bool(caps[index] & bit)


def both_have(session, index, bit):
    """Whether the client's vector and the server's both have the bit."""
    return has_bit(session.client_ccaps, index, bit) and has_bit(session.server_ccaps, index, bit)


def field_version(session):
    """The field version in force: the lower of the two vectors' byte 7; the
    server's own when the client sent no vector long enough (0 below TTC
    version 6)."""
    server = session.scenario.field_version or 0
    client = session.client_ccaps
    return min(server, client[CCAP_FIELD_VERSION]) if len(client) > CCAP_FIELD_VERSION else server


def runtime_caps():
    return bytes((2, 0, 0, 0, 0, 0, 0))


def descriptor_block(ncharset):
    """11 bytes with bytes 5 and 6 at 0, so the national character set is
    at bytes 9 and 10."""
    block = bytearray(11)
    block[9:11] = ncharset.to_bytes(2, "big")
    return bytes(block)


def protocol(session):
    reader = session.reader
    message = reader.ub1()
    if message != MSG_PROTOCOL:
        raise packets.ProtocolError(f"expected protocol message 1, got {message}")
    offered = []
    while True:
        version = reader.ub1()
        if version == 0:
            break
        offered.append(version)
        if len(offered) > 32:
            raise packets.ProtocolError("version list without its end")
    banner = reader.null_terminated(256)
    if not reader.at_end():
        raise packets.ProtocolError("bytes after the protocol message")

    scenario = session.scenario
    version = scenario.server_ttc
    session.log("protocol", offered=",".join(map(str, offered)),
                client=banner.decode("utf-8", "replace"), answered=version,
                field_version=scenario.field_version)
    # Answered even when the client did not offer it: checking that is the
    # client's part, and the tests look at how it does so.
    out = TtcWriter().ub1(MSG_PROTOCOL).ub1(version).ub1(0)
    out.raw(BANNER).ub1(0)
    out.u16le(scenario.charset).ub1(1).u16le(0)
    if version > 4:
        block = descriptor_block(scenario.ncharset)
        out.u16be(len(block)).raw(block)
    session.server_ccaps = b""
    if version > 5:
        session.server_ccaps = compile_caps(scenario)
        out.bytes_with_length(session.server_ccaps)
        out.bytes_with_length(runtime_caps())
    session.send(out)


def data_types(session):
    reader = session.reader
    scenario = session.scenario
    message = reader.ub1()
    if message != MSG_DATA_TYPES:
        raise packets.ProtocolError(f"expected data-type message 2, got {message}")
    charset = reader.u16le()
    ncharset = reader.u16le()
    reader.ub1()
    ccaps = rcaps = b""
    if scenario.server_ttc >= 6:
        ccaps = reader.raw(reader.ub1())
        rcaps = reader.raw(reader.ub1())
    tz_block = None
    if len(rcaps) > RCAP_TZ_INDEX and rcaps[RCAP_TZ_INDEX] & RCAP_TZ_BIT:
        tz_block = bytearray(reader.raw(TZ_BLOCK_SIZE))
        reader.raw(2)
    words = (scenario.field_version or 0) >= FIELD_VERSION_WORDS
    read = reader.u16be if words else reader.ub1
    entries = []
    while True:
        data_type = read()
        if data_type == 0:
            break
        conversion = read()
        representation = 0
        if conversion:
            representation = read()
            read()
        entries.append((data_type, conversion, representation))
        if len(entries) > MAX_TYPE_ENTRIES:
            raise packets.ProtocolError("representation list without its end")
    if not reader.at_end():
        raise packets.ProtocolError("bytes after the representation list")
    session.client_ccaps = ccaps
    session.codec = client_codec(charset)
    served = [entry for entry in entries if entry[0] in SERVED_TYPES]
    if not served:
        raise packets.ProtocolError("the representation list names no type this server serves")
    session.log("datatypes", charset=charset, ncharset=ncharset, codec=session.codec,
                ccaps=ccaps.hex() or "-", rcaps=rcaps.hex() or "-", tz=tz_block is not None,
                form="words" if words else "bytes", entries=len(entries), served=len(served))

    out = TtcWriter().ub1(MSG_DATA_TYPES)
    if tz_block is not None:
        if scenario.tzmismatch:
            tz_block[TZ_BYTE] ^= 0x01
        out.raw(tz_block)
    write = out.u16be if words else out.ub1
    for data_type, conversion, representation in served:
        write(data_type)
        write(conversion)
        if conversion:
            write(representation)
            write(0)
    write(0)
    session.send(out)
    session.negotiated = True

"""The server's side of a statement reply: the messages that come before
the call status, and the status itself with its statement fields.

  16 describe information: a chunked preface (empty here), UB4 largest row
     size, UB4 column count, a UB1 when columns follow, the columns, UB4
     current-date length (0), and from field version 3 two UB4, from 4 two
     more, from 5 a UB4 length (0) of a query key.
     A column: UB1 wire type, UB1 flags, SB1 precision, SB2 scale (NUMBER,
     TIMESTAMP forms, DAY TO SECOND; 0 otherwise), UB4 size, UB4 array
     elements, UB4 flags, UB4 OID length (0), UB2 type version, UB2
     character set id, UB1 character set form, from field version 1 UB4
     size in characters, in the 12.2 request form a UB4 column id, then UB1
     nullable, UB1 0, UB4 and CLR name, UB4 schema length (0), UB4 type
     name length (0), from field version 3 UB2 position, from 6 UB4 flags.
   6 row header: UB1, UB2, UB4, UB4, UB2 (all 0), UB4 bit vector length
     (0), UB4 row id length (0); before release 8.1 (TTC version 5) without
     the two lengths, before 8.0 (TTC version 4) UB1, UB1, UB2, UB2, UB2.
   7 row data: the cells of one row, or the out values of a call.
  21 bit vector: UB2 columns sent, then one bit per column, least
     significant first, clear for a column equal to the previous row's
     (not sent).
  11 I/O vector: UB1 0, UB2 bind count (low part), UB4 high part, UB4 0,
     UB2 0, UB2 0, UB2 0, then a direction byte per bind (0x20 in, 0x10
     out, 0x30 both); before release 8.1 without the last two UB2, before
     8.0 UB1 0, UB1 bind count, UB2 0, UB2 0, UB2 0.
  8 describe by position (call 43, servers before release 8.0): UB2
     columns in this reply, UB2 columns in all, per column its metadata
     before 8.0 (UB1 wire type, UB1 flags, UB1 precision, UB2 scale, UB4
     size, UB4 0, UB4 flags), UB1 nullable and UB1 name length; then UB2
     length of the names and the names, each followed by a zero byte.
   8 return parameters: UB2 0, UB2 0, UB2 0, UB4 0 and, when the client
     asked for them, UB4 n and the n row counts of an array DML as UB8.
  27 implicit results: UB4 count, then per cursor UB1 0, its describe
     information and UB2 cursor id.
"""

import datetime
import decimal

from . import errors, svrpiggyback, typecodec as tc
from .ttc import TtcWriter

MSG_STATUS = 4
MSG_ROW_HEADER = 6
MSG_ROW_DATA = 7
MSG_PARAMETERS = 8
MSG_IO_VECTOR = 11
MSG_DESCRIBE = 16
MSG_BIT_VECTOR = 21
MSG_IMPLICIT_RESULTS = 27

DIR_IN = 0x20
DIR_OUT = 0x10

CLR_SHORT_MAX = 252
CLR_CHUNKED = 254
# Chunk size of long values; a byte-length chunk holds at most 255.
BIG_CHUNK = 32767
SMALL_CHUNK = 255
# The describe's row size is a UB4 the clients read as signed.
LARGEST_ROW = 0x7FFFFFFF

TEXT_TYPES = (tc.T_VARCHAR, tc.T_CHAR, tc.T_LONG)
# CLOB and NCLOB columns carry their character set and form too; LOB
# columns are described with the dictionary's data length of LOBs, 4000.
CHARACTER_LOB = 112
LOB_COLUMN_TYPES = (112, 113, 114, 115)
LOB_DESCRIBE_SIZE = 4000
LONG_TYPES = (tc.T_LONG, tc.T_LONG_RAW)
# Column metadata of these types carries a scale (or fractional seconds)
# in its SB2.
SCALED_TYPES = (tc.T_NUMBER, tc.T_TS, tc.T_TSTZ, tc.T_TSLTZ, tc.T_IDS)
CHARSET_UTF8 = 873
CHARSET_UTF16 = 2000


class Dialect:
    """What a connection's client reads and writes where clients differ,
    by what the two capability vectors promise: chunk lengths of long CLRs
    (a UB4 when both compile-time vectors have byte 37 bit 0x20, else one
    byte) and the fields of the field version in force (the lower of the
    two vectors' byte 7), such as the 12.2 column id in column and bind
    metadata (from 8).  form_12_2 and raw_text tell the forms of the
    client's own requests apart (see README.md)."""

    def __init__(self, field_version, big_chunks):
        self.field_version = field_version
        self.big_chunks = big_chunks
        self.form_12_2 = None       # learnt from the first call 94 with text
        self.raw_text = None        # statement text without its CLR length
        self.char_counts = True     # text columns described with their character count
        self.narrow_number = 0      # scenario narrownumber: the precision every NUMBER column is described with
        self.codec = "utf-8"        # the client's character set: unlabelled text (session.codec)
        self.db_charset = 873       # the database character set: statement texts are read in it, text columns are of it
        self.ttc = 18               # the TTC version as the client counts it (scenario word ttc-N)

    @property
    def release7(self):
        """The forms of a server before release 8.0 (TTC version 4): bind
        and column metadata without type and character-set fields, the
        short row header and I/O vector, columns described by position
        (call 43) instead of describe information."""
        return self.ttc < 5

    @property
    def release80(self):
        """Before release 8.1 (TTC version 4 or 5): row headers and I/O
        vectors without their two trailing lengths."""
        return self.ttc < 6

    @property
    def long_out_markers(self):
        """Before TTC version 8: while a bind of more than 4000 bytes has
        opened a long state (it closes after the first shorter bind
        behind it), every output value but the first has a byte before it
        (execute.py)."""
        return self.ttc < 8

    @property
    def column_id(self):
        return self.field_version >= 8


def write_clr(out, data, big_chunks):
    if len(data) <= CLR_SHORT_MAX:
        out.ub1(len(data)).raw(data)
        return out
    out.ub1(CLR_CHUNKED)
    size = BIG_CHUNK if big_chunks else SMALL_CHUNK
    for start in range(0, len(data), size):
        chunk = data[start:start + size]
        if big_chunks:
            out.ub4(len(chunk))
        else:
            out.ub1(len(chunk))
        out.raw(chunk)
    out.ub1(0)
    return out


def read_clr(reader, big_chunks, limit=1 << 26):
    lead = reader.ub1()
    if lead in (0, 255):
        return b""
    if lead <= CLR_SHORT_MAX:
        return reader.raw(lead)
    if lead != CLR_CHUNKED:
        from .packets import ProtocolError
        raise ProtocolError(f"CLR length byte {lead}")
    out = bytearray()
    while True:
        size = reader.ub4() if big_chunks else reader.ub1()
        if size == 0:
            return bytes(out)
        if size < 0 or len(out) + size > limit:
            from .packets import ProtocolError
            raise ProtocolError("CLR longer than the server takes")
        out += reader.raw(size)


# Describe information -----------------------------------------------------

def _is_text(column):
    return column.ora_type in TEXT_TYPES or column.ora_type == CHARACTER_LOB


def _number_precision_and_scale(column, dialect):
    """A NUMBER column's precision and scale as described: as declared, or
    NUMBER(n) under the scenario word narrownumber-n, whatever the column
    holds (a FLOAT keeps its own)."""
    if dialect.narrow_number and not (column.scale == -127 and column.precision):
        return dialect.narrow_number, 0
    return column.precision, column.scale


def _write_column_head(out, column, dialect):
    """The column metadata every release has: type, flags, precision,
    scale, size, array elements, flags."""
    precision, scale = column.precision, column.scale
    if column.ora_type == tc.T_NUMBER:
        precision, scale = _number_precision_and_scale(column, dialect)
    out.ub1(column.ora_type).ub1(0).ub1(precision & 0xFF)
    if column.ora_type in SCALED_TYPES:
        out.ub2(scale if column.ora_type == tc.T_NUMBER else column.fs_precision)
    else:
        out.ub2(0)
    out.ub4(LOB_DESCRIBE_SIZE if column.ora_type in LOB_COLUMN_TYPES else column.size).ub4(0).ub4(0)


def write_column(out, column, dialect):
    fv = dialect.field_version
    text = _is_text(column)
    _write_column_head(out, column, dialect)
    # A named type's OID and version (objects.ObjColumn).
    toid = getattr(column, "toid", b"")
    out.ub4(len(toid))
    if toid:
        write_clr(out, toid, dialect.big_chunks)
    out.ub2(getattr(column, "type_version", 0))
    if text:
        # The column's own set, as the database keeps it: the database set,
        # or AL16UTF16, in which the engine keeps the national types
        # whatever set the protocol reply names (README, "Describe").
        out.ub2(CHARSET_UTF16 if column.charset_form == tc.FORM_NCHAR else dialect.db_charset)
        out.ub1(column.charset_form or tc.FORM_IMPLICIT)
    else:
        out.ub2(0).ub1(0)
    if fv >= 1:
        out.ub4(column.char_size if text and dialect.char_counts else 0)
    if dialect.column_id:
        out.ub4(0)
    out.ub1(1 if column.nullable else 0).ub1(0)
    name = column.name.encode(dialect.codec, "replace")
    out.ub4(len(name))
    if name:
        write_clr(out, name, dialect.big_chunks)
    for text in (getattr(column, "type_schema", ""), getattr(column, "type_name", "")):
        data = text.encode(dialect.codec, "replace")
        out.ub4(len(data))
        if data:
            write_clr(out, data, dialect.big_chunks)
    if fv >= 3:
        out.ub2(0)
    if fv >= 6:
        out.ub4(0)


def write_describe_body(out, columns, dialect, legacy=False):
    """Describe information.  `legacy`: the reply of the legacy call (71),
    whose column list has no byte before its columns (the all-in-one
    call's has one)."""
    fv = dialect.field_version
    out.ub4(min(sum(c.size for c in columns), LARGEST_ROW))
    out.ub4(len(columns))
    if columns and not legacy:
        out.ub1(0)
    for column in columns:
        write_column(out, column, dialect)
    out.ub4(0)
    if fv >= 3:
        out.ub4(0).ub4(0)
    if fv >= 4:
        out.ub4(0).ub4(0)
    if fv >= 5:
        out.ub4(0)


def write_describe(out, columns, dialect, legacy=False):
    out.ub1(MSG_DESCRIBE).ub1(0)
    write_describe_body(out, columns, dialect, legacy)


def write_column_list(out, columns, dialect):
    """The describe-by-text reply's list (message 8)."""
    out.ub2(len(columns))
    for column in columns:
        write_column(out, column, dialect)


# Rows -----------------------------------------------------------------------

def write_row_header(out, dialect):
    out.ub1(MSG_ROW_HEADER).ub1(0)
    if dialect.release7:
        out.ub1(0).ub2(0).ub2(0).ub2(0)
        return
    out.ub2(0).ub4(0).ub4(0).ub2(0)
    if not dialect.release80:
        out.ub4(0).ub4(0)


def cell_bytes(value, wire_type, form, codec=None):
    """The value bytes of a non-null value for a column or an out bind."""
    if wire_type == tc.T_ROWID:
        return tc.urowid_bytes(str(value))
    if wire_type == tc.T_NUMBER and isinstance(value, str):
        try:
            value = decimal.Decimal(value)
        except decimal.InvalidOperation:
            raise tc.CodecError(f"{value!r} is not a number") from None
    return tc.encode_value(value, wire_type, form, codec)


def cell_codec(dialect):
    """The codec of a text column's values: UTF-8 (the session set
    AL32UTF8), but to a session of UTF8 or AL24UTFFSS the set's own form,
    in which a database sends them (a character beyond U+FFFF as 6 bytes)."""
    return dialect.codec if dialect.codec == "cesu-8" else None


def write_cell(out, value, wire_type, form, dialect, indicators):
    """One column value of a row.  `indicators`: the legacy fetch form,
    where every cell is followed by a UB2 indicator."""
    if wire_type == tc.T_ROWID:
        if value is None:
            out.ub1(0)
        else:
            record = tc.rowid_record(str(value))
            out.ub1(1).ub4(record.object_number).ub2(record.file).ub1(0)
            out.ub4(record.block).ub2(record.row)
    elif wire_type == tc.T_UROWID:
        if value is None:
            out.ub4(0)
        else:
            data = tc.urowid_bytes(str(value))
            out.ub4(len(data))
            write_clr(out, data, dialect.big_chunks)
    else:
        data = b"" if value is None else cell_bytes(value, wire_type, form, cell_codec(dialect))
        write_clr(out, data, dialect.big_chunks)
    if indicators or wire_type in LONG_TYPES:
        out.ub2(-1 if value is None else 0)
    if wire_type in LONG_TYPES:
        out.ub2(0)


def write_out_value(out, value, wire_type, form, dialect, codec=None):
    """An out bind's value: text for a ROWID, then its indicator.  A NULL
    is an empty value with the indicator -1, or under the scenario word
    nullout-empty an empty value followed by 0, as some servers send it
    (clients take an empty value for NULL whatever follows).  Object and
    REF values keep the indicator."""
    if wire_type in (109, 111):
        from . import objects
        objects.write_out_value(out, value, wire_type, dialect)
        return
    if wire_type in (112, 113, 114, 115):
        from . import lob   # lob imports this module
        lob.write_out_cell(out, value, wire_type, form, dialect)
    elif value is None:
        out.ub1(0)
    else:
        if wire_type in (tc.T_ROWID, tc.T_UROWID):
            data = tc.encode_text(str(value))
        else:
            data = cell_bytes(value, wire_type, form, codec)
        write_clr(out, data, dialect.big_chunks)
    out.ub4(-1 if value is None and not getattr(dialect, "null_out_empty", False) else 0)


def write_bit_vector(out, sent):
    out.ub1(MSG_BIT_VECTOR).ub2(sum(sent))
    vector = bytearray((len(sent) + 7) // 8)
    for index, flag in enumerate(sent):
        if flag:
            vector[index // 8] |= 1 << (index % 8)
    out.raw(bytes(vector))


def write_io_vector(out, directions, dialect):
    count = len(directions)
    out.ub1(MSG_IO_VECTOR).ub1(0)
    if dialect.release7:
        out.ub1(count).ub2(0).ub2(0).ub2(0)
    else:
        out.ub2(count % 256).ub4(count // 256).ub4(0).ub2(0)
        if not dialect.release80:
            out.ub2(0).ub2(0)
    out.raw(bytes(directions))


def write_position_columns(out, columns, total, dialect):
    """Message 8 of call 43: the columns the reply holds (those the client
    asked for from a position on), of `total` in all."""
    names = [column.name.encode(dialect.codec, "replace") for column in columns]
    out.ub1(MSG_PARAMETERS).ub2(len(columns)).ub2(total)
    for column, name in zip(columns, names):
        _write_column_head(out, column, dialect)
        out.ub1(1 if column.nullable else 0).ub1(len(name))
    block = b"".join(name + b"\x00" for name in names)
    out.ub2(len(block)).raw(block)


# The key of the return parameter that carries the session's new time zone
# after ALTER SESSION SET TIME_ZONE (README, "Return parameters").
KEY_SESSION_TIME_ZONE = 163


def session_zone_value(zone_text, when=None):
    """The value of key 163: six bytes, the zone in bytes 2 to 5 as a
    client reads it: bytes 2 and 3 a region's id in the form of bytes 11
    and 12 of a TIMESTAMP WITH TIME ZONE value (0, 0 for an offset), bytes
    4 and 5 the offset now, hours and minutes plus 60 (signed alike)."""
    from .sqlengine_values import parse_zone
    zone = parse_zone(zone_text)
    when = when or datetime.datetime.now(datetime.timezone.utc)
    minutes = int(when.astimezone(zone).utcoffset().total_seconds()) // 60
    sign = -1 if minutes < 0 else 1
    hours, rest = divmod(abs(minutes), 60)
    region = tc.ZONE_REGION_BYTES.get(getattr(zone, "key", None), (0, 0))
    return bytes((0, 0) + tuple(region) + (60 + sign * hours, 60 + sign * rest))


def write_parameters(out, row_counts, dialect, pairs=()):
    """Message 8.  `pairs`: (key number, value bytes) of the key/value
    list, each written with an empty key text."""
    out.ub1(MSG_PARAMETERS).ub2(0).ub2(0).ub2(len(pairs))
    for number, value in pairs:
        out.ub2(0).ub2(len(value))
        write_clr(out, value, dialect.big_chunks)
        out.ub2(number)
    if dialect.field_version >= 4:
        out.ub4(0)
    if row_counts is not None:
        out.ub4(len(row_counts))
        for count in row_counts:
            out.ub8(count)


# The call status --------------------------------------------------------------

class Status:
    """The fields of one call status; code 0 is success."""

    def __init__(self, code=0, message="", row_count=0, cursor_id=0, offset=0,
                 sql_command=0, rowid=None, batch=()):
        self.code = code
        self.message = message
        self.row_count = row_count
        self.cursor_id = cursor_id
        self.offset = offset
        self.sql_command = sql_command
        self.rowid = rowid          # typecodec.RowidRecord or None
        self.batch = list(batch)    # (row offset, code, message)


def write_status(out, session, dialect, status):
    form = errors.layout(session)
    svrpiggyback.write(out, session)
    out.ub1(MSG_STATUS)
    errors.write_head(out, form, session)
    out.ub4(status.row_count).ub2(status.code).ub2(0).ub2(0)
    out.ub2(status.cursor_id).ub2(status.offset)
    out.ub1(status.sql_command & 0xFF).ub1(0).ub2(0).ub2(0).ub1(0).ub1(0)
    rowid = status.rowid or tc.RowidRecord(0, 0, 0, 0)
    out.ub4(rowid.object_number).ub2(rowid.file).ub1(0).ub4(rowid.block).ub2(rowid.row)
    out.ub4(0).ub1(0).ub1(0).ub2(0).ub4(0)
    if session.scenario.server_ttc >= 6:
        out.ub4(0)
        _write_batch(out, status.batch, dialect)
    errors.write_tail(out, form, status.code, status.row_count)
    if status.code:
        text = errors.message_bytes(status.message, dialect.codec)
        out.ub1(len(text)).raw(text)
    return out


def _chunk_length(out, size, dialect):
    if dialect.big_chunks:
        out.ub4(size)
    else:
        out.ub1(size)


def _write_batch(out, batch, dialect):
    """The error codes and the row offsets: a count, the marker 0xFE, per
    value its chunk length and the value, a closing 0; the messages: a
    count, one byte, per message its length (UB4), the text as a CLR and
    two bytes."""
    if not batch:
        out.ub2(0).ub4(0).ub2(0)
        return
    out.ub2(len(batch)).ub1(CLR_CHUNKED)
    for _, code, _ in batch:
        value = TtcWriter().ub2(code).buf
        _chunk_length(out, len(value), dialect)
        out.raw(value)
    out.ub1(0)
    out.ub4(len(batch)).ub1(CLR_CHUNKED)
    for row, _, _ in batch:
        value = TtcWriter().ub4(row).buf
        _chunk_length(out, len(value), dialect)
        out.raw(value)
    out.ub1(0)
    out.ub2(len(batch)).ub1(CLR_CHUNKED)
    for _, _, message in batch:
        text = errors.message_bytes(message, dialect.codec)
        out.ub4(len(text)).ub1(len(text)).raw(text).ub1(0).ub1(0)

"""LOBs, server side: CLOB, NCLOB and BLOB columns handed out as locators,
BFILEs read from directories a test creates, and the LOB function call
(function 96) with the batched free of temporary LOBs (piggy-back 96).

Values.  A LOB the server hands out lives in REGISTRY under an id that its
locator carries; character LOBs are held as UTF-16BE bytes and counted in
16-bit units (the server behaves as one whose database character set is
variable-width: its CLOB locators set the flag that makes clients move the
data as UTF-16), BLOBs as bytes.  A locator fetched from a table holds a
copy of the value (read-consistent, as a query's locators are); writes go
to temporary LOBs, which reach a table by binding them into INSERT or
UPDATE.  BFILE values are the directory alias and file name themselves, in
the BFILE image layout clients build; CREATE DIRECTORY maps an alias to a
folder of the machine.

Locator image (LOCATOR_SIZE bytes; README.md names the public sources):
   0-1  the image length less 2, big-endian
   4    flags: 0x80 with byte 7 bit 0x01 a temporary LOB; 0x01 a BLOB
   6    0x80: variable-width character set, data as UTF-16BE (CLOB, NCLOB)
   7    0x01: temporary
   8-11 "KXLB", 12-19 the registry id, big-endian
BFILE image: bytes 0-1 as above, 4 and 5 both 8, 16-17 the alias length D, the alias, 2
bytes F, the file name.

Call 96 (TTC version 9 and later): UB1 source?, UB4 source length, UB1
destination?, UB4 destination length, UB4, UB4 (short offsets, unused),
UB1 character set?, UB1 short amount?, UB1 flag wanted? (also the null-LOB
pointer of create temporary), UB4 operation, UB1 SCN?, UB4 SCN elements,
UB8 source offset, UB8 destination offset, UB1 amount?, from TTC version 10
six bytes 0 (three empty arrays: pointer, UB2 length), the source and
destination locators raw, UB4 character set (when sent), the SCN elements
as UB4, UB8 amount (when sent); a write is
followed by message 14 (UB1 14, the data as a CLR).  Reply: message 14
with the data of a read, message 8 (the locators back at their lengths,
UB2 character set, the amount, UB2 flag: each when it was asked for), then
the call status.

Piggy-back 96 (the batched free of temporary LOBs, operation 0x80111) has
the fields of call 96 as they stand from TTC version 10, the three empty
arrays included, whatever version is in force: clients send it from
version 9 on (below, a free is a call 96 of its own), in that one form.
"""

import collections
import itertools
import os
import re
import threading
import time

from . import calls, packets
from . import execute_reply as rp
from .ttc import TtcWriter

FUNC_LOB = 96
MSG_LOB_DATA = 14

T_CLOB, T_BLOB, T_BFILE, T_CFILE = 112, 113, 114, 115
LOB_TYPES = (T_CLOB, T_BLOB, T_BFILE, T_CFILE)

OP_GET_LENGTH = 0x0001
OP_READ = 0x0002
OP_APPEND = 0x0008
OP_TRIM = 0x0020
OP_WRITE = 0x0040
OP_ERASE = 0x0080
OP_FILE_OPEN = 0x0100
OP_CREATE_TEMP = 0x0110
OP_FREE_TEMP = 0x0111
OP_FILE_CLOSE = 0x0200
OP_FILE_ISOPEN = 0x0400
OP_FILE_EXISTS = 0x0800
OP_GET_CHUNK_SIZE = 0x4000
OP_OPEN = 0x8000
OP_CLOSE = 0x10000
OP_IS_OPEN = 0x11000
OP_ARRAY = 0x80000

# The chunk size reported for every LOB: a block of 8 KiB less its header,
# what a server with 8 KiB blocks answers.
CHUNK_SIZE = 8132
# Second flags of a define: the LOB's length comes ahead of its locator.
DEFINE_LOB_PREFETCH = 0x2000000
CHARSET_AL16UTF16 = 2000

LOCATOR_SIZE = 40
MARKER = b"KXLB"
FLAG1_TEMPORARY = 0x80
FLAG1_BLOB = 0x01
FLAG3_VAR_LENGTH = 0x80
FLAG4_TEMPORARY = 0x01

MAX_DATA = 1 << 28
MAX_LOCATOR = 4096
MAX_FREE_BATCH = 25000
# Copies of fetched values kept for their locators; the oldest go first.
MAX_SNAPSHOTS = 20000

ORA_INVALID_LOCATOR = (22275, "ORA-22275: invalid LOB locator specified\n")
ORA_NO_DIRECTORY = (22285, "ORA-22285: non-existent directory or file for FILEOPEN operation\n")
ORA_FILE_NOT_OPEN = (22289, "ORA-22289: cannot perform FILEREAD operation on an unopened file or LOB\n")
ORA_TRIM_LENGTH = (22926, "ORA-22926: specified trim length is greater than current LOB value's length\n")
ORA_OFFSET = (22923, "ORA-22923: amount of data specified in streaming LOB write is 0\n")
ORA_BAD_OPERATION = (3001, "ORA-03001: unimplemented feature: LOB operation {:#x}\n")
# What the server's LOBs may take: temporaries alive at once, bytes of one
# LOB; past either a call fails with the temporary space error.
MAX_TEMPORARIES = 65536
ORA_NO_SPACE = (1652, "ORA-01652: unable to extend temp segment\n")


class LobError(Exception):
    def __init__(self, pair, *args):
        super().__init__(pair[1])
        self.code = pair[0]
        self.message = pair[1].format(*args) if args else pair[1]


class Lob:
    """One LOB value: kind 'C' (CLOB), 'N' (NCLOB) or 'B' (BLOB)."""

    def __init__(self, kind, data=b"", temporary=False):
        self.kind = kind
        self.data = bytearray(data)
        self.temporary = temporary
        self.opened = False

    @property
    def unit(self):
        return 1 if self.kind == "B" else 2

    def units(self):
        return len(self.data) // self.unit

    def stated_length(self, dialect):
        """The length the server states: UTF-16 units (bytes of a BLOB);
        under the scenario word `lobchars` a character LOB's characters, as
        a server that counts characters would state it, while its reads
        still move UTF-16 units."""
        if self.kind != "B" and getattr(dialect, "lob_chars", False):
            return len(self.value())
        return self.units()

    def value(self):
        """The value as the SQL engine holds it: str or bytes."""
        if self.kind == "B":
            return bytes(self.data)
        return bytes(self.data).decode("utf-16-be", "surrogatepass")


REGISTRY = collections.OrderedDict()
DIRECTORIES = {}
_lock = threading.Lock()
_ids = itertools.count(1)


def reset():
    with _lock:
        REGISTRY.clear()
        DIRECTORIES.clear()


def _register(lob):
    with _lock:
        lob_id = next(_ids)
        REGISTRY[lob_id] = lob
        if not lob.temporary:
            snapshots = [k for k, v in REGISTRY.items() if not v.temporary]
            for old in snapshots[:max(0, len(snapshots) - MAX_SNAPSHOTS)]:
                del REGISTRY[old]
        return lob_id


def new_locator(lob):
    """The locator of a new entry for the value (an object's LOB attribute)."""
    return locator_for(_register(lob), lob)


def locator_for(lob_id, lob):
    image = bytearray(LOCATOR_SIZE)
    image[0:2] = (LOCATOR_SIZE - 2).to_bytes(2, "big")
    image[3] = 1
    if lob.kind == "B":
        image[4] |= FLAG1_BLOB
    else:
        image[6] |= FLAG3_VAR_LENGTH
    if lob.temporary:
        image[4] |= FLAG1_TEMPORARY
        image[7] |= FLAG4_TEMPORARY
    image[8:12] = MARKER
    image[12:20] = lob_id.to_bytes(8, "big")
    return bytes(image)


def _is_character(image):
    """A CLOB or NCLOB image of this server's (by its flags)."""
    return len(image) > 6 and not image[4] & FLAG1_BLOB and bool(image[6] & FLAG3_VAR_LENGTH)


def lob_of(image):
    """The registry entry behind a locator image, or ORA-22275."""
    if len(image) >= 20 and image[8:12] == MARKER:
        with _lock:
            lob = REGISTRY.get(int.from_bytes(image[12:20], "big"))
        if lob is not None:
            return lob
    raise LobError(ORA_INVALID_LOCATOR)


def file_of(image):
    """(alias, file name) of a BFILE image; ORA-22275 when it holds none."""
    if len(image) < 18:
        raise LobError(ORA_INVALID_LOCATOR)
    stated = min(len(image), int.from_bytes(image[0:2], "big") + 2)
    d = int.from_bytes(image[16:18], "big")
    if 18 + d + 2 > stated:
        raise LobError(ORA_INVALID_LOCATOR)
    alias = bytes(image[18:18 + d]).decode("utf-8", "replace")
    f = int.from_bytes(image[18 + d:20 + d], "big")
    if 20 + d + f > stated:
        raise LobError(ORA_INVALID_LOCATOR)
    return alias, bytes(image[20 + d:20 + d + f]).decode("utf-8", "replace")


def is_file_image(image):
    """A BFILE image: bytes 4 and 5 are 8, as in the images clients build
    for a file name."""
    return image is not None and len(image) > 5 and image[4] == 8 and image[5] == 8


def bfile_image(alias, name):
    a, n = alias.encode("utf-8"), name.encode("utf-8")
    image = bytearray(16)
    image[3] = 1
    image[4] = 8
    image[5] = 8
    image[9] = 1
    image += len(a).to_bytes(2, "big") + a + len(n).to_bytes(2, "big") + n
    image[0:2] = (len(image) - 2).to_bytes(2, "big")
    return bytes(image)


def _file_path(alias, name):
    with _lock:
        folder = DIRECTORIES.get(alias.upper())
    if folder is None or "/" in name or name in ("", ".", ".."):
        raise LobError(ORA_NO_DIRECTORY)
    return os.path.join(folder, name)


# BFILE values inside the SQL engine: "ALIAS:name".
def bfile_text(alias, name):
    return f"{alias}:{name}"


def bfilename(alias, name):
    if alias is None or name is None:
        return None
    return bfile_text(alias, name)


# The SQL side -------------------------------------------------------------

class ClobBind(str):
    """A bound CLOB: its text, and the entry it came from."""
    lob = None


class BlobBind(bytes):
    lob = None


def read_bind(reader, dialect):
    """A LOB bind value: UB4 locator length (0: null), the locator as a
    CLR; before TTC version 6 the CLR alone (empty: null).  A BFILE gives
    its "ALIAS:name" text."""
    if dialect.ttc >= 6 and reader.ub4() == 0:
        return None
    image = rp.read_clr(reader, dialect.big_chunks, MAX_LOCATOR)
    if dialect.ttc < 6 and not image:
        return None
    if not is_file_image(image):
        lob = lob_of(image)
        value = lob.value()
        bound = BlobBind(value) if lob.kind == "B" else ClobBind(value)
        bound.lob = lob
        return bound
    return bfile_text(*file_of(image))


def write_cell(out, value, column, define, dialect):
    """A LOB column's cell: UB4 locator length (0 for null), with LOB
    prefetch UB8 length, UB4 chunk size and, with a prefetch size, for a
    character LOB UB1 1 and UB2 character set, UB1 0, then the data (cut to
    the prefetch size) as a CLR; then the locator as a CLR."""
    if value is None:
        out.ub4(0)
        return
    if column.ora_type in (T_BFILE, T_CFILE):
        alias, _, name = str(value).partition(":")
        image = bfile_image(alias, name)
        out.ub4(len(image))
        if define is not None and getattr(define, "cont_flags", 0) & DEFINE_LOB_PREFETCH:
            out.ub8(0).ub4(CHUNK_SIZE)
        rp.write_clr(out, image, dialect.big_chunks)
        return
    if column.ora_type == T_BLOB:
        lob = Lob("B", bytes(value))
    else:
        lob = Lob("N" if column.charset_form == 2 else "C",
                  str(value).encode("utf-16-be", "surrogatepass"))
    image = locator_for(_register(lob), lob)
    out.ub4(len(image))
    if define is not None and getattr(define, "cont_flags", 0) & DEFINE_LOB_PREFETCH:
        out.ub8(lob.stated_length(dialect)).ub4(CHUNK_SIZE)
        size = getattr(define, "char_size", 0)
        if size:
            if lob.kind != "B":
                out.ub1(1).ub2(CHARSET_AL16UTF16)
                out.ub1(0)
            rp.write_clr(out, bytes(lob.data[:size * lob.unit]), dialect.big_chunks)
    rp.write_clr(out, image, dialect.big_chunks)


def write_out_cell(out, value, wire_type, form, dialect):
    """A CLOB, NCLOB, BLOB or BFILE out bind (a PL/SQL OUT or IN OUT bind,
    RETURNING ... INTO): UB4 locator length (0 for null), then the locator
    of a new copy of the value as a CLR (a BFILE: its image, which names
    the file)."""
    if value is None:
        out.ub4(0)
        return
    if wire_type in (T_BFILE, T_CFILE):
        alias, _, name = str(value).partition(":")
        image = bfile_image(alias, name)
        out.ub4(len(image))
        rp.write_clr(out, image, dialect.big_chunks)
        return
    if wire_type == T_BLOB:
        data = value if isinstance(value, (bytes, bytearray)) else str(value).encode("utf-8")
        lob = Lob("B", bytes(data))
    else:
        text = value.decode("utf-8", "replace") if isinstance(value, (bytes, bytearray)) else str(value)
        lob = Lob("N" if form == 2 else "C", text.encode("utf-16-be", "surrogatepass"))
    image = locator_for(_register(lob), lob)
    out.ub4(len(image))
    rp.write_clr(out, image, dialect.big_chunks)


def rows_wait_for_defines(cursor):
    """A query with LOB columns and no defines sends no rows with its
    execution: a client that wants the values as text first defines them
    (python-oracledb fetching LOBs as strings relies on this)."""
    return not cursor.defines and any(c.ora_type in LOB_TYPES for c in cursor.columns)


DIRECTORY_RE = re.compile(
    r"^\s*CREATE\s+(?:OR\s+REPLACE\s+)?DIRECTORY\s+(\"[^\"]+\"|[A-Za-z][A-Za-z0-9_$#]*)\s+AS\s+'((?:[^']|'')*)'\s*;?\s*$",
    re.IGNORECASE | re.DOTALL)
DROP_DIRECTORY_RE = re.compile(r"^\s*DROP\s+DIRECTORY\s+(\"[^\"]+\"|[A-Za-z][A-Za-z0-9_$#]*)\s*;?\s*$",
                               re.IGNORECASE)
TRIM_BLOCK_RE = re.compile(r"^\s*BEGIN\s+DBMS_LOB\.TRIM\s*\(\s*:(\w+)\s*,\s*:(\w+)\s*\)\s*;\s*END\s*;?\s*$",
                           re.IGNORECASE)


def _identifier(text):
    return text[1:-1] if text.startswith('"') else text.upper()


class StatementHook:
    """The statements the SQL engine leaves to this module: CREATE and
    DROP DIRECTORY, and the trim block (begin dbms_lob.trim(:1,:2); end;),
    whose first bind is a LOB locator."""

    def describe(self, session, sql):
        from . import sqlengine
        if DIRECTORY_RE.match(sql) or DROP_DIRECTORY_RE.match(sql):
            return sqlengine.Statement(sql, "ddl", 157 if sql.lstrip()[:1] in "cC" else 158, [])
        match = TRIM_BLOCK_RE.match(sql)
        if match:
            return sqlengine.Statement(sql, "plsql", 47, [match.group(1).upper(), match.group(2).upper()])
        return None

    def execute(self, session, sql, binds):
        from . import sqlengine
        statement = self.describe(session, sql)
        if statement is None:
            return None
        result = sqlengine.Result(statement)
        match = DIRECTORY_RE.match(sql)
        if match:
            with _lock:
                DIRECTORIES[_identifier(match.group(1))] = match.group(2).replace("''", "'")
            return result
        match = DROP_DIRECTORY_RE.match(sql)
        if match:
            with _lock:
                DIRECTORIES.pop(_identifier(match.group(1)), None)
            return result
        binds = binds or {}
        values = list(binds.values())
        target = binds.get(statement.bind_names[0], values[0] if values else None)
        length = binds.get(statement.bind_names[1], values[1] if len(values) > 1 else None)
        lob = getattr(target, "lob", None)
        if lob is None:
            raise sqlengine.OraError(*(ORA_INVALID_LOCATOR[0], "invalid LOB locator specified"))
        try:
            _trim(lob, int(length or 0))
        except LobError as exc:
            raise sqlengine.OraError(exc.code, exc.message[11:].rstrip("\n")) from None
        return result


def _trim(lob, new_length):
    if new_length < 0 or new_length > lob.units():
        raise LobError(ORA_TRIM_LENGTH)
    del lob.data[new_length * lob.unit:]


# The call ---------------------------------------------------------------

class Request:
    pass


def read_request(reader, ttc, dialect):
    r = Request()
    r.has_source = reader.ub1()
    r.source_length = reader.ub4()
    r.has_dest = reader.ub1()
    r.dest_length = reader.ub4()
    # Before TTC version 9 the offsets and the amount flag stand here, and
    # the amount comes before the SCN array (README, "Protocol facts").
    old = ttc < 9
    r.source_offset = reader.ub4()
    r.dest_offset = reader.ub4()
    r.has_charset = reader.ub1()
    r.has_amount = reader.ub1()
    r.want_flag = reader.ub1()
    r.operation = reader.ub4()
    r.has_scn = reader.ub1()
    scn_count = reader.ub4()
    if not old:
        r.source_offset = reader.ub8()
        r.dest_offset = reader.ub8()
        r.has_amount = reader.ub1()
    if ttc >= 10:
        reader.raw(6)
    if r.source_length > MAX_LOCATOR * (MAX_FREE_BATCH if r.operation & OP_ARRAY else 1) \
            or r.dest_length > MAX_LOCATOR or scn_count > 64:
        raise packets.ProtocolError(f"LOB call with locators of {r.source_length}, {r.dest_length} bytes")
    r.source = bytearray(reader.raw(r.source_length)) if r.has_source else None
    r.dest = bytearray(reader.raw(r.dest_length)) if r.has_dest else None
    r.charset = reader.ub4() if r.has_charset else 0
    r.amount = reader.ub4() if old and r.has_amount else 0
    for _ in range(scn_count):
        reader.ub4()
    if not old:
        r.amount = reader.ub8() if r.has_amount else 0
    r.data = None
    if r.operation in (OP_WRITE,):
        marker = reader.ub1()
        if marker != MSG_LOB_DATA:
            raise packets.ProtocolError(f"LOB write data led by {marker}")
        r.data = rp.read_clr(reader, dialect.big_chunks, MAX_DATA)
    return r


def int_array(data):
    """UTF-16 (big-endian) character LOB data in the form a client before
    TTC version 9 exchanges: each code unit as 1 and its low byte when its
    high byte is 0, else 2 and its two bytes."""
    out = bytearray()
    for at in range(0, len(data) - 1, 2):
        if data[at] == 0:
            out += bytes((1, data[at + 1]))
        else:
            out += bytes((2, data[at], data[at + 1]))
    return bytes(out)


def from_int_array(data):
    """The UTF-16 units of int-array data; a lead byte 0 is the unit 0."""
    out = bytearray()
    at = 0
    while at < len(data):
        lead = data[at]
        if lead == 0:
            out += b"\x00\x00"
            at += 1
        elif lead == 1 and at + 1 < len(data):
            out += bytes((0, data[at + 1]))
            at += 2
        elif lead == 2 and at + 2 < len(data):
            out += data[at + 1:at + 3]
            at += 3
        else:
            raise packets.ProtocolError(f"LOB data unit led by {lead}")
    return bytes(out)


def _slice(lob, offset, amount):
    start = max(offset - 1, 0)
    return bytes(lob.data[start * lob.unit:(start + amount) * lob.unit])


def _write(lob, offset, data):
    start = max(offset - 1, 0) * lob.unit
    if start + len(data) > MAX_DATA:
        raise LobError(ORA_NO_SPACE)
    if start > len(lob.data):
        pad = b"\x00" if lob.kind == "B" else " ".encode("utf-16-be")
        lob.data += pad * ((start - len(lob.data)) // lob.unit)
    lob.data[start:start + len(data)] = data
    return len(data) // lob.unit


def _erase(lob, offset, amount):
    start = max(offset - 1, 0)
    count = max(0, min(amount, lob.units() - start))
    fill = b"\x00" if lob.kind == "B" else " ".encode("utf-16-be")
    lob.data[start * lob.unit:(start + count) * lob.unit] = fill * count
    return count


def run_operation(session, r, out):
    """Performs the call; returns (amount, flag, data or None, charset)."""
    op = r.operation
    amount, flag, data = r.amount, 0, None
    if op == OP_CREATE_TEMP:
        with _lock:
            temporaries = sum(1 for v in REGISTRY.values() if v.temporary)
        if temporaries >= MAX_TEMPORARIES:
            raise LobError(ORA_NO_SPACE)
        kind = "B" if r.dest_offset == T_BLOB else "N" if r.source_offset == 2 else "C"
        lob = Lob(kind, temporary=True)
        image = locator_for(_register(lob), lob)
        size = len(r.source)
        r.source[:] = (image + bytes(max(0, size - len(image))))[:size]
        return amount, 0, None
    if op in (OP_FILE_OPEN, OP_FILE_CLOSE, OP_FILE_ISOPEN, OP_FILE_EXISTS) or \
            (op in (OP_READ, OP_GET_LENGTH) and is_file_image(r.source)):
        return _file_operation(session, r)
    if op == OP_FREE_TEMP | OP_ARRAY or op == OP_FREE_TEMP:
        free_locators(bytes(r.source or b""))
        return amount, 0, None
    if r.source is None:
        raise LobError(ORA_INVALID_LOCATOR)
    lob = lob_of(r.source)
    if op == OP_GET_LENGTH:
        amount = lob.stated_length(getattr(getattr(session, "sql", None), "dialect", None))
    elif op == OP_READ:
        data = _slice(lob, r.source_offset, r.amount)
        amount = len(data) // lob.unit
    elif op == OP_WRITE:
        amount = _write(lob, r.source_offset, r.data or b"")
    elif op == OP_TRIM:
        _trim(lob, r.amount)
    elif op == OP_ERASE:
        amount = _erase(lob, r.source_offset, r.amount)
    elif op == OP_APPEND:
        # Appends the source LOB to the destination one.
        if r.dest is None:
            raise LobError(ORA_INVALID_LOCATOR)
        target = lob_of(r.dest)
        if len(target.data) + len(lob.data) > MAX_DATA:
            raise LobError(ORA_NO_SPACE)
        target.data += lob.data
    elif op == OP_GET_CHUNK_SIZE:
        amount = CHUNK_SIZE
    elif op == OP_OPEN:
        lob.opened = True
    elif op == OP_CLOSE:
        lob.opened = False
    elif op == OP_IS_OPEN:
        flag = 1 if lob.opened else 0
    else:
        raise LobError(ORA_BAD_OPERATION, op)
    return amount, flag, data


def _open_files(session):
    files = getattr(session, "lob_open_files", None)
    if files is None:
        files = session.lob_open_files = set()
    return files


def _file_operation(session, r):
    if r.source is None:
        raise LobError(ORA_INVALID_LOCATOR)
    alias, name = file_of(r.source)
    key = (alias.upper(), name)
    files = _open_files(session)
    op = r.operation
    if op == OP_FILE_EXISTS:
        try:
            return r.amount, 1 if os.path.isfile(_file_path(alias, name)) else 0, None
        except LobError:
            return r.amount, 0, None
    if op == OP_FILE_ISOPEN:
        return r.amount, 1 if key in files else 0, None
    if op == OP_FILE_CLOSE:
        files.discard(key)
        return r.amount, 0, None
    path = _file_path(alias, name)
    if not os.path.isfile(path):
        raise LobError(ORA_NO_DIRECTORY)
    if op == OP_FILE_OPEN:
        files.add(key)
        return r.amount, 0, None
    size = os.path.getsize(path)
    if op == OP_GET_LENGTH:
        return size, 0, None
    if key not in files:
        raise LobError(ORA_FILE_NOT_OPEN)
    start = max(r.source_offset - 1, 0)
    with open(path, "rb") as handle:
        handle.seek(start)
        data = handle.read(min(r.amount, MAX_DATA))
    return len(data), 0, data


def free_locators(batch):
    """Each image of a batch (2-byte length, that many bytes) is freed."""
    at = 0
    freed = 0
    while at + 2 <= len(batch):
        length = int.from_bytes(batch[at:at + 2], "big")
        image = batch[at:at + 2 + length]
        at += 2 + length
        if len(image) >= 20 and image[8:12] == MARKER:
            with _lock:
                freed += REGISTRY.pop(int.from_bytes(image[12:20], "big"), None) is not None
    return freed


def handle_lob(session, code):
    from . import execute
    state = execute._state_or_refuse(session, code)
    if state is None:
        return
    ttc = session.scenario.ttc
    r = read_request(session.reader, ttc, state.dialect)
    reader = session.reader
    if r.operation == OP_WRITE and (reader.call_packet_repeated or not reader.at_end()
                                    or session.channel.data_waiting()):
        # The call's first packet again within the call, or bytes past the
        # write's data (a client sends nothing behind a call until it is
        # answered): a packet of it arrived twice, and the data read is not
        # what the client wrote.
        session.log("lob", operation=f"{r.operation:#x}", refused="packet twice")
        raise packets.ProtocolError("LOB write out of step: a packet of it came twice")
    # Before TTC version 9 a character LOB's data goes as an int array.
    int_units = ttc < 9 and r.source is not None and not is_file_image(r.source) and _is_character(r.source)
    if int_units and r.data is not None:
        r.data = from_int_array(r.data)
    out = TtcWriter()
    try:
        amount, flag, data = run_operation(session, r, out)
    except LobError as exc:
        session.log("lob", operation=f"{r.operation:#x}", error=exc.code)
        rp.write_status(out, session, state.dialect, rp.Status(code=exc.code, message=exc.message))
        session.send(out)
        return
    session.log("lob", operation=f"{r.operation:#x}", amount=amount,
                bytes=len(data) if data is not None else None)
    if r.operation == OP_WRITE and session.scenario.lobwait:
        time.sleep(session.scenario.lobwait / 1000)
    if data is not None:
        out.ub1(MSG_LOB_DATA)
        rp.write_clr(out, int_array(data) if int_units else data, state.dialect.big_chunks)
    out.ub1(rp.MSG_PARAMETERS)
    if r.source is not None:
        out.raw(bytes(r.source))
    if r.dest is not None:
        out.raw(bytes(r.dest))
    if r.has_charset:
        out.ub2(r.charset)
    if r.has_amount:
        out.ub8(amount)
    if r.want_flag:
        out.ub2(flag)
    rp.write_status(out, session, state.dialect, rp.Status())
    session.send(out)


# The TTC version whose call 96 layout the free piggy-back has at every
# version (README, "Protocol facts taken from outside").
PIGGYBACK_LAYOUT_TTC = 10


def free_piggyback(session, code):
    """Piggy-back 96: the batched free of temporary LOBs; no reply."""
    from . import execute
    state = getattr(session, "sql", None)
    dialect = state.dialect if state is not None else execute.rp.Dialect(0, False)
    r = read_request(session.reader, PIGGYBACK_LAYOUT_TTC, dialect)
    freed = free_locators(bytes(r.source or b"")) if r.operation & OP_FREE_TEMP == OP_FREE_TEMP else 0
    session.log("piggyback", code=code, operation=f"{r.operation:#x}", freed=freed)


FUNCTIONS = {FUNC_LOB: handle_lob}
PIGGYBACKS = {FUNC_LOB: free_piggyback}



def install():
    """Joins the call tables, the SQL engine's statement hooks and its
    functions (BFILENAME); once."""
    from . import sqlengine, sqlengine_runtime
    from .sqlengine_values import BFILE
    calls.FUNCTIONS.update(FUNCTIONS)
    calls.PIGGYBACKS.update(PIGGYBACKS)
    if not any(isinstance(hook, StatementHook) for hook in sqlengine.STATEMENT_HOOKS):
        sqlengine.STATEMENT_HOOKS.append(StatementHook())
    sqlengine_runtime.STORED_FUNCTIONS["BFILENAME"] = (BFILE, bfilename)

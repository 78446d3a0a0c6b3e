"""Object images: the byte form in which object instances and collections
travel in cells, binds and out values, and the type description the
type-shape call hands out.  Pure functions over the value classes below;
no SQL and no network here.

Image (all integers most significant byte first):
  header   UB1 flags (0x80 always; 0x04 no prefix segment; 0x08 a
           collection), UB1 version 1, the image's total length in the
           length form (one byte up to 245, else 0xFE and a UB4; written
           always in the 5-byte form)
  prefix   (flag 0x04 clear) a length, then that many bytes: for an
           object, 0x05 and the 16-byte type OID of the instance's own
           type; for a collection, 0x01
  object   one entry per attribute, supertype attributes first: 0xFF for
           NULL; a scalar as its length and its wire bytes; an attribute of
           object type inline (its attributes follow, 0xFD when it is
           NULL, 0xFC before it when its own first entry is 0xFD or
           that mark); a collection attribute, an object element of a
           collection and a REF as a length and their bytes (a full image
           for the first two)
  collection  UB1 0 (flags), the element count in the length form, the
           elements as entries
"""

import collections
import datetime
import struct

from . import dbcharset
from . import objfiles
from . import typecodec as tc

FLAG_IMAGE = 0x80
FLAG_NO_PREFIX = 0x04
FLAG_COLLECTION = 0x08
FLAG_EMPTY_COLLECTION = 0x10
IMAGE_VERSION = 1
NULL = 0xFF
LONG_LENGTH = 0xFE
ATOMIC_NULL = 0xFD
EMBEDDED_MARK = 0xFC
SHORT_MAX = 245
PREFIX_TYPE_OID = 0x05


class ImageError(Exception):
    """An image that does not fit its type (a client's bind)."""


class ObjectType:
    """A type made by CREATE TYPE: an object type (attrs: own attributes
    as (name, vtype); supertype) or a collection (collection 'VARRAY' or
    'TABLE', limit, element vtype).  A vtype is ('S', OraType) for a scalar,
    ('O', ObjectType) for a named type, ('R', ObjectType) for a REF."""

    def __init__(self, owner, name, oid):
        self.owner = owner
        self.name = name
        self.oid = oid
        self.version = 1
        self.own_attrs = []
        self.supertype = None
        self.final = True
        self.instantiable = True
        self.collection = None
        self.limit = 0
        self.element = None
        # SYS.XMLTYPE: an opaque type whose value (items[0]) is the XML text.
        self.opaque = False
        # SYS.ANYDATA (opaque too): items are the contents and their vtype.
        self.anydata = False

    @property
    def is_collection(self):
        return self.collection is not None

    @property
    def attrs(self):
        inherited = self.supertype.attrs if self.supertype is not None else []
        return inherited + list(self.own_attrs)

    def is_subtype_of(self, other):
        typ = self
        while typ is not None:
            if typ is other:
                return True
            typ = typ.supertype
        return False

    def __repr__(self):
        return "ObjectType(%s.%s)" % (self.owner, self.name)


class Obj:
    """An object instance (items: one value per attribute) or a collection
    (items: the elements); None stands for NULL everywhere."""

    def __init__(self, typ, items):
        self.type = typ
        self.items = list(items)

    def __eq__(self, other):
        return isinstance(other, Obj) and other.type is self.type and other.items == self.items

    def __repr__(self):
        return "%s(%s)" % (self.type.name, ", ".join(repr(i) for i in self.items))


class Ref:
    """A REF: its bytes name a row of an object table (see refs in
    objects.py) and the referenced type."""

    def __init__(self, typ, data):
        self.type = typ
        self.data = bytes(data)

    def __eq__(self, other):
        return isinstance(other, Ref) and other.data == self.data

    def __repr__(self):
        return "Ref(%s, %s)" % (self.type.name, self.data.hex())


# Lengths ---------------------------------------------------------------------

def write_length(out, n):
    if n <= SHORT_MAX:
        out.append(n)
    else:
        out.append(LONG_LENGTH)
        out += struct.pack(">I", n)


def write_entry(out, data):
    write_length(out, len(data))
    out += data


class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def ub1(self):
        if self.pos >= len(self.data):
            raise ImageError("image ends early")
        self.pos += 1
        return self.data[self.pos - 1]

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ImageError("image ends early")
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def ub2(self):
        return struct.unpack(">H", self.take(2))[0]

    def ub4(self):
        return struct.unpack(">I", self.take(4))[0]

    def length(self):
        """A length; None for the NULL byte."""
        b = self.ub1()
        if b == NULL:
            return None
        if b <= SHORT_MAX:
            return b
        return self.ub4()

    def peek(self):
        if self.pos >= len(self.data):
            raise ImageError("image ends early")
        return self.data[self.pos]


# Scalars ---------------------------------------------------------------------

class Form(collections.namedtuple("Form", "xml_extended db_offset db_charset",
                                  defaults=(dbcharset.AL32UTF8,))):
    """How a connection takes images: XMLType images in the form of TTC
    version 15 and later (see _pickle_xml); the database time zone's offset
    in minutes, in which WITH LOCAL TIME ZONE entries are written (the
    values are held in UTC, as the SQL engine holds them); the database
    character set, in which text entries other than national ones are
    written, as a database keeps them."""


PLAIN = Form(False, 0)
T_CLOB, T_BLOB, T_BFILE = 112, 113, 114


def _scalar_wire(typ):
    """The wire type whose value bytes a scalar attribute's entry holds."""
    return typ.code


def _utc(value):
    if value.tzinfo is not None:
        nanos = tc.nanos_of(value)
        value = tc.with_nanos(value.astimezone(datetime.timezone.utc).replace(tzinfo=None), nanos)
    return value


def scalar_bytes(value, typ, form=PLAIN):
    """An attribute's entry bytes: LOBs as the locator of a new copy of the
    value (lob.py), WITH LOCAL TIME ZONE in the database time zone."""
    code = _scalar_wire(typ)
    if code == T_BFILE:
        return objfiles.entry_bytes(value)
    if code in (T_CLOB, T_BLOB):
        from . import lob
        if code == T_BLOB:
            entry = lob.Lob("B", bytes(value))
        else:
            entry = lob.Lob("N" if typ.form == 2 else "C",
                            str(value).encode("utf-16-be", "surrogatepass"))
        return lob.new_locator(entry)
    if code == tc.T_TSLTZ:
        nanos = tc.nanos_of(value)
        value = tc.with_nanos(_utc(value) + datetime.timedelta(minutes=form.db_offset), nanos)
    return tc.encode_value(value, code, typ.form or tc.FORM_IMPLICIT, dbcharset.codec(form.db_charset))


def scalar_value(data, typ, form=PLAIN):
    code = _scalar_wire(typ)
    if code == T_BFILE:
        return objfiles.value_of(data, ImageError)
    if code in (T_CLOB, T_BLOB):
        from . import lob
        try:
            return lob.lob_of(data).value()
        except lob.LobError as exc:
            raise ImageError("LOB attribute: %s" % exc.message) from None
    if code in (tc.T_VARCHAR, tc.T_CHAR) and typ.form != 2 and not dbcharset.keeps_everything(form.db_charset):
        # Bytes the set does not define read as its replacement character,
        # as a database converts them for a client.
        return dbcharset.stored_text(data.decode(dbcharset.codec(form.db_charset), "replace"), form.db_charset)
    value = tc.decode_value(data, code, typ.form or tc.FORM_IMPLICIT, dbcharset.codec(form.db_charset))
    if code == tc.T_TSLTZ and value is not None:
        nanos = tc.nanos_of(value)
        value = tc.with_nanos(_utc(value) - datetime.timedelta(minutes=form.db_offset), nanos)
    return value


# Writing ---------------------------------------------------------------------

def pickle(value, declared=None, form=PLAIN):
    """The complete image of an object instance or a collection, in the
    connection's form (Form)."""
    out = bytearray()
    typ = value.type
    if typ.anydata:
        return _pickle_anydata(value, form)
    if typ.opaque:
        return _pickle_xml(value.items[0], form.xml_extended)
    if typ.is_collection:
        out += bytes((FLAG_IMAGE | FLAG_COLLECTION, IMAGE_VERSION, LONG_LENGTH, 0, 0, 0, 0))
        out += bytes((1, 1, 0))
        write_length(out, len(value.items))
        for item in value.items:
            _write_value(out, item, typ.element, True, form)
    else:
        # A final type's image names its type in the prefix, and so does a
        # subtype instance where its supertype was declared.
        prefix = typ.final or (declared is not None and declared is not typ)
        out += bytes((FLAG_IMAGE | (0 if prefix else FLAG_NO_PREFIX), IMAGE_VERSION,
                      LONG_LENGTH, 0, 0, 0, 0))
        if prefix:
            out.append(1 + len(typ.oid))
            out.append(PREFIX_TYPE_OID)
            out += typ.oid
        _write_attributes(out, value, form)
    out[3:7] = struct.pack(">I", len(out))
    return bytes(out)


def _write_attributes(out, value, form):
    for (_, vtype), item in zip(value.type.attrs, value.items):
        _write_value(out, item, vtype, False, form)


def _write_value(out, item, vtype, in_collection, form):
    kind, target = vtype
    if item is None:
        inline = kind == "O" and not target.is_collection and not in_collection
        out.append(ATOMIC_NULL if inline else NULL)
    elif kind == "S":
        write_entry(out, scalar_bytes(item, target, form))
    elif kind == "R":
        write_entry(out, item.data)
    elif target.is_collection or target.opaque or in_collection:
        write_entry(out, pickle(item, target, form))
    else:
        # A present object whose attributes start with 0xFD, itself or
        # after the marks of present objects leading it, is marked too: a
        # reader takes the mark only as the next inline object's own.
        start = len(out)
        _write_attributes(out, item, form)
        if len(out) > start and out[start] in (ATOMIC_NULL, EMBEDDED_MARK):
            out.insert(start, EMBEDDED_MARK)


# Reading ---------------------------------------------------------------------

def unpickle(data, typ, by_oid=None, form=PLAIN):
    """An image read as a value of typ (or of the subtype its prefix
    names, looked up with by_oid)."""
    reader = Reader(data)
    value = _read_image(reader, typ, by_oid, form)
    if reader.pos != len(reader.data):
        raise ImageError("%d bytes after the image" % (len(reader.data) - reader.pos))
    return value


def _read_image(reader, typ, by_oid, form):
    if typ.anydata:
        return _read_anydata(reader, typ, by_oid, form)
    if typ.opaque:
        return _read_xml(reader, typ)
    start = reader.pos
    flags = reader.ub1()
    if not flags & FLAG_IMAGE:
        raise ImageError("image flags %#x" % flags)
    reader.ub1()
    total = reader.length()
    if total is None or total < reader.pos - start:
        raise ImageError("image length")
    end = start + total
    if end > len(reader.data):
        raise ImageError("image ends early")
    if not flags & FLAG_NO_PREFIX:
        size = reader.length() or 0
        prefix = reader.take(size)
        if prefix[:1] == bytes((PREFIX_TYPE_OID,)) and len(prefix) >= 17 and not typ.is_collection:
            actual = by_oid(prefix[1:17]) if by_oid is not None else None
            if actual is None or not actual.is_subtype_of(typ):
                raise ImageError("image of another type")
            typ = actual
    if typ.is_collection:
        if not flags & FLAG_COLLECTION:
            if flags & FLAG_EMPTY_COLLECTION:
                reader.pos = end
                return Obj(typ, [])
            raise ImageError("collection image without the collection flag")
        reader.ub1()
        count = reader.length() or 0
        if count > len(reader.data):
            raise ImageError("element count %d" % count)
        items = [_read_value(reader, typ.element, by_oid, True, form) for _ in range(count)]
        value = Obj(typ, items)
    else:
        return _read_object(reader, typ, by_oid, form, start, end)
    if reader.pos != end:
        raise ImageError("image length %d, read %d" % (total, reader.pos - start))
    return value


def _starts_inline(typ):
    """Whether typ's first attribute is an object held inline: a NULL one
    is 0xFD, the same byte as typ itself NULL when typ is inline too."""
    if not typ.attrs:
        return False
    kind, target = typ.attrs[0][1]
    return kind == "O" and not target.is_collection and not target.opaque


class _Choices:
    """The readings of the ambiguous 0xFD bytes of one image: a 0xFD where
    an inline object whose own first attribute is inline stands may be that
    object NULL or, without the optional 0xFC before it, the object present
    with its first attribute NULL.  forced holds the readings to take at the
    first ambiguous bytes (True: the object is present), seen those taken."""

    def __init__(self, forced):
        self.forced = forced
        self.seen = []

    def present(self):
        k = len(self.seen)
        taken = self.forced[k] if k < len(self.forced) else False
        self.seen.append(taken)
        return taken


# A bound on the readings tried for one image: each is one pass over it.
MAX_READINGS = 256


def _read_object(reader, typ, by_oid, form, start, end):
    """The attributes of an object image, up to end.  An ambiguous 0xFD is
    read first as the object NULL; where the image then does not end at its
    length, the other readings are tried, last byte first."""
    body = reader.pos
    forced = []
    first_error = None
    for _ in range(MAX_READINGS):
        reader.pos = body
        choices = _Choices(forced)
        try:
            value = Obj(typ, [])
            _read_attributes(reader, value, by_oid, form, choices)
            if reader.pos == end:
                return value
            raise ImageError("image length %d, read %d" % (end - start, reader.pos - start))
        except ImageError as exc:
            first_error = first_error or exc
        nulls = [k for k, taken in enumerate(choices.seen) if not taken]
        if not nulls:
            break
        forced = choices.seen[:nulls[-1]] + [True]
    raise first_error


def _read_attributes(reader, value, by_oid, form, choices):
    for _, vtype in value.type.attrs:
        value.items.append(_read_value(reader, vtype, by_oid, False, form, choices))


def _read_value(reader, vtype, by_oid, in_collection, form, choices=None):
    kind, target = vtype
    if kind == "O" and not target.is_collection and not target.opaque and not in_collection:
        # Only 0xFD makes the object NULL: 0xFF is its first attribute's.
        lead = reader.peek()
        if lead == ATOMIC_NULL and not (_starts_inline(target) and choices.present()):
            reader.ub1()
            return None
        if lead == EMBEDDED_MARK:
            reader.ub1()
        inner = Obj(target, [])
        _read_attributes(reader, inner, by_oid, form, choices)
        return inner
    if kind == "O" and in_collection and not target.is_collection and reader.peek() == ATOMIC_NULL:
        # A NULL object element may come as 0xFD, as a NULL embedded object
        # does (python-oracledb writes it so).
        reader.ub1()
        return None
    size = reader.length()
    if size is None:
        return None
    data = reader.take(size)
    if kind == "S":
        return scalar_value(data, target, form) if data else None
    if kind == "R":
        return Ref(target, data) if data else None
    sub = Reader(data)
    value = _read_image(sub, target, by_oid, form)
    if sub.pos != len(data):
        raise ImageError("element image length")
    return value


# The type description of the type-shape call ------------------------------------

TDS_CHAR, TDS_DATE, TDS_FLOAT, TDS_NUMBER, TDS_VARCHAR = 1, 2, 5, 6, 7
TDS_REF, TDS_RAW, TDS_TIMESTAMP, TDS_TIMESTAMP_TZ, TDS_INTERVAL = 9, 19, 21, 23, 24
TDS_NAMED, TDS_COLLECTION, TDS_CLOB, TDS_BLOB, TDS_TIMESTAMP_LTZ = 27, 28, 29, 30, 33
TDS_BINARY_FLOAT, TDS_BINARY_DOUBLE = 37, 45
TDS_START_EMBEDDED, TDS_END_EMBEDDED, TDS_END = 39, 40, 42
# The kind byte after a named-type code: a collection attribute; any other
# byte is an object.
NAMED_COLLECTION = 251
NAMED_OPAQUE = 58
NAMED_OBJECT = 108
COLLECTION_KINDS = {"TABLE": 2, "VARRAY": 3}
CHARSET_IDS = {1: 873, 2: 2000}
# Header bytes 4 and 5: an opcode byte and the description's version (3
# and above carry the final / not-final flags after the index table).
TDS_OPCODE = 1
TDS_VERSION = 3
TDS_HEADER = 18


def _scalar_tds(out, typ):
    code = typ.code
    if code in (tc.T_VARCHAR, tc.T_CHAR):
        out.append(TDS_VARCHAR if code == tc.T_VARCHAR else TDS_CHAR)
        out += struct.pack(">H", min(typ.size, 0xFFFF))
        out.append(typ.form or 1)
        out += struct.pack(">H", CHARSET_IDS.get(typ.form or 1, 873))
    elif code == tc.T_NUMBER:
        if typ.scale == -127 and typ.precision:
            out += bytes((TDS_FLOAT, typ.precision & 0xFF))
        else:
            out += bytes((TDS_NUMBER, typ.precision & 0xFF, typ.scale & 0xFF))
    elif code == tc.T_DATE:
        out.append(TDS_DATE)
    elif code == tc.T_RAW:
        out.append(TDS_RAW)
        out += struct.pack(">H", typ.size)
    elif code == tc.T_BFLOAT:
        out.append(TDS_BINARY_FLOAT)
    elif code == tc.T_BDOUBLE:
        out.append(TDS_BINARY_DOUBLE)
    elif code in (tc.T_TS, tc.T_TSTZ, tc.T_TSLTZ):
        out += bytes(({tc.T_TS: TDS_TIMESTAMP, tc.T_TSTZ: TDS_TIMESTAMP_TZ,
                       tc.T_TSLTZ: TDS_TIMESTAMP_LTZ}[code], typ.fs_precision))
    elif code == tc.T_IYM:
        out += bytes((TDS_INTERVAL, 7, typ.precision, 0))
    elif code == tc.T_IDS:
        out += bytes((TDS_INTERVAL, 10, typ.precision, typ.fs_precision))
    elif code == 112:
        out.append(TDS_CLOB)
    elif code == 113:
        out.append(TDS_BLOB)
    elif code == T_BFILE:
        out.append(objfiles.TDS_BFILE)
    else:
        raise ImageError("type %d has no description" % code)


def _attr_tds(out, vtype, element=False):
    kind, target = vtype
    if kind == "S":
        _scalar_tds(out, target)
    elif kind == "R":
        out.append(TDS_REF)
    elif target.opaque:
        out.append(TDS_NAMED)
        out += struct.pack(">I", 0)
        out.append(NAMED_OPAQUE)
    elif target.is_collection:
        out.append(TDS_NAMED)
        out += struct.pack(">I", 0)
        out.append(NAMED_COLLECTION)
    elif element:
        out.append(TDS_NAMED)
        out += struct.pack(">I", 0)
        out.append(NAMED_OBJECT)
    else:
        # An object attribute is held inline in the image: its attributes
        # follow, as in the image.
        out.append(TDS_START_EMBEDDED)
        for inner in target.attrs:
            _attr_tds(out, inner[1])
        out.append(TDS_END_EMBEDDED)


def type_description(typ):
    """The encoded description of a type (the type-shape call's TDS)."""
    out = bytearray(TDS_HEADER)
    if typ.opaque:
        count = 1
        out[10] = 0xFF
        out.append(TDS_NAMED)
        out += struct.pack(">I", 0)
        out.append(NAMED_OPAQUE)
    elif typ.is_collection:
        count = 1
        out.append(TDS_COLLECTION)
        element_at = len(out) + 9
        out += struct.pack(">II", element_at, typ.limit)
        out.append(COLLECTION_KINDS[typ.collection])
        _attr_tds(out, typ.element, element=True)
    else:
        count = len(typ.attrs)
        for _, vtype in typ.attrs:
            _attr_tds(out, vtype)
    out.append(TDS_END)
    index_at = len(out)
    out += struct.pack(">H", count) + bytes(2 * count)
    out.append(0 if typ.final else 1)
    out.append(1)
    out[0:4] = struct.pack(">I", len(out))
    out[4] = TDS_OPCODE
    out[5] = TDS_VERSION
    out[8:10] = struct.pack(">H", count)
    out[14:18] = struct.pack(">I", index_at - 11)
    return bytes(out)


# XMLType images ----------------------------------------------------------------
#   UB1 0x85 (image, no prefix, opaque), UB1 1, the total length in the
#   length form (one byte up to 245, else 0xFE and a UB4); the body: UB1 1
#   (the XML version), UB4 flags (0x04: text follows; 0x01: a LOB locator
#   follows, not served here; 0x1000: 34 more bytes follow the flags), the
#   UTF-8 text.  From TTC version 15 the direct-mode client takes the form
#   with the 34 bytes (it drops them and clears the flag's byte); this
#   server sends them as zeros.
FLAG_OPAQUE = 0x01
XML_TEXT = 0x04
XML_LOB = 0x01


def _opaque_image(body):
    out = bytearray((FLAG_IMAGE | FLAG_NO_PREFIX | FLAG_OPAQUE, IMAGE_VERSION))
    total = len(body) + 3
    if total > SHORT_MAX:
        total = len(body) + 7
    write_length(out, total)
    return bytes(out + body)


def _opaque_body(reader, what):
    """The body of an opaque image (after its header) as a Reader."""
    start = reader.pos
    flags = reader.ub1()
    if not flags & FLAG_OPAQUE:
        raise ImageError("%s image flags %#x" % (what, flags))
    reader.ub1()
    total = reader.length()
    if total is None or total < reader.pos - start or start + total > len(reader.data):
        raise ImageError("image length")
    return Reader(reader.take(start + total - reader.pos))


XML_EXTENDED = 0x1000
XML_EXTENDED_SIZE = 34


def _pickle_xml(text, extended=False):
    flags = XML_TEXT | (XML_EXTENDED if extended else 0)
    return _opaque_image(bytes((1,)) + struct.pack(">I", flags)
                         + (bytes(XML_EXTENDED_SIZE) if extended else b"") + text.encode("utf-8"))


def _read_xml(reader, typ):
    body = _opaque_body(reader, "XMLType")
    body.ub1()
    xml_flags = body.ub4()
    if xml_flags & XML_EXTENDED:
        body.take(XML_EXTENDED_SIZE)
    if not xml_flags & XML_TEXT:
        raise ImageError("XMLType image without text (flags %#x)" % xml_flags)
    try:
        return Obj(typ, [body.take(len(body.data) - body.pos).decode("utf-8")])
    except UnicodeDecodeError:
        raise ImageError("XMLType text is not UTF-8") from None


def layout_description(typ):
    """The second buffer of the type-shape call: UB4 its length, UB4 the
    number of attributes (a collection has none)."""
    count = 0 if typ.is_collection else len(typ.attrs)
    return struct.pack(">II", 8, count)


# ANYDATA images ----------------------------------------------------------------
#   The opaque header, then the body: UB1 1 (version), UB1 1, UB2 type flags
#   (0x0200; 0x0002 when the contents are neither an object nor a
#   collection; 0x0004 when they have a named type and are not a REF), UB2
#   the contents' type code; for a named type its 16-byte OID and UB2 1;
#   then 0xFF for NULL contents, else 0x00, UB4 n and n bytes: a scalar's
#   image entry without its length, or the complete image of an object or
#   collection, or a REF's bytes.
ANY_FLAGS = 0x0200
ANY_UNNAMED = 0x0002
ANY_NAMED = 0x0004
# Type flags of contents this server does not read.
ANY_UNSUPPORTED = 0x0020 | 0x0001
ANY_LONG_HEADER = 2
TC_OBJECT, TC_REF, TC_COLLECTION, TC_OPAQUE = 108, 110, 122, 58
# The type codes of scalar contents by wire type (Oracle's published type
# codes of the call interface: DBMS_TYPES.TYPECODE_*).
SCALAR_TYPECODES = {tc.T_NUMBER: 2, tc.T_VARCHAR: 9, tc.T_CHAR: 96, tc.T_DATE: 12,
                    tc.T_RAW: 95, tc.T_BFLOAT: 100, tc.T_BDOUBLE: 101, tc.T_TS: 187,
                    tc.T_TSTZ: 188, tc.T_TSLTZ: 232, tc.T_IYM: 189, tc.T_IDS: 190}
NATIONAL_TYPECODES = {tc.T_VARCHAR: 287, tc.T_CHAR: 286}


def typecode(vtype):
    """The type code of ANYDATA contents of this vtype."""
    kind, target = vtype
    if kind == "R":
        return TC_REF
    if kind == "O":
        if target.opaque:
            raise ImageError("ANYDATA does not hold opaque contents here")
        return TC_COLLECTION if target.is_collection else TC_OBJECT
    if target.form == 2 and target.code in NATIONAL_TYPECODES:
        return NATIONAL_TYPECODES[target.code]
    code = SCALAR_TYPECODES.get(target.code)
    if code is None:
        raise ImageError("ANYDATA does not hold type %d here" % target.code)
    return code


def scalar_type(code):
    """The scalar type of ANYDATA contents of a type code (None: a named
    type's code)."""
    from . import sqlengine_values as sv
    if code == 1:
        code = 9
    if code in (287, 286):
        return sv.t_text(tc.T_VARCHAR if code == 287 else tc.T_CHAR, 2000, form=2)
    wire = {v: k for k, v in SCALAR_TYPECODES.items()}.get(code)
    if wire is None:
        return None
    if wire in (tc.T_VARCHAR, tc.T_CHAR):
        return sv.t_text(wire, 32767)
    if wire in (tc.T_TS, tc.T_TSTZ, tc.T_TSLTZ):
        return sv.t_timestamp(wire, 9)
    if wire == tc.T_IYM:
        return sv.t_interval_ym(9)
    if wire == tc.T_IDS:
        return sv.t_interval_ds(9, 9)
    return {tc.T_NUMBER: sv.NUMBER, tc.T_DATE: sv.DATE, tc.T_RAW: sv.t_simple(tc.T_RAW, 32767),
            tc.T_BFLOAT: sv.BFLOAT, tc.T_BDOUBLE: sv.BDOUBLE}[wire]


def _pickle_anydata(value, form=PLAIN):
    content, vtype = value.items
    kind, target = vtype
    code = typecode(vtype)
    named = kind != "S"
    flags = ANY_FLAGS | (ANY_UNNAMED if code not in (TC_OBJECT, TC_COLLECTION) else 0) \
        | (ANY_NAMED if named and code != TC_REF else 0)
    body = bytearray((IMAGE_VERSION, 1)) + struct.pack(">HH", flags, code)
    if named:
        body += target.oid + struct.pack(">H", 1)
    if content is None:
        body.append(NULL)
    else:
        if kind == "S":
            data = scalar_bytes(content, target, form)
        elif kind == "R":
            data = content.data
        else:
            data = pickle(content, target, form)
        body.append(0)
        body += struct.pack(">I", len(data)) + data
    return _opaque_image(bytes(body))


def _read_anydata(reader, typ, by_oid, form=PLAIN):
    body = _opaque_body(reader, "ANYDATA")
    if body.ub1() == ANY_LONG_HEADER:
        body.take(4)
    body.ub1()
    flags = body.ub2()
    code = body.ub2()
    if flags & ANY_UNSUPPORTED:
        raise ImageError("ANYDATA type flags %#x" % flags)
    if flags & ANY_UNNAMED and code != TC_REF:
        target = scalar_type(code)
        if target is None:
            raise ImageError("ANYDATA contents of type code %d" % code)
        vtype = ("S", target)
    else:
        oid = body.take(16)
        body.ub2()
        target = by_oid(oid) if by_oid is not None else None
        if target is None or target.opaque:
            raise ImageError("ANYDATA contents of an unknown type")
        if code == TC_REF:
            vtype = ("R", target)
        elif code == (TC_COLLECTION if target.is_collection else TC_OBJECT):
            vtype = ("O", target)
        else:
            raise ImageError("ANYDATA type code %d for %s" % (code, target.name))
    content = None
    if body.ub1() == 0:
        data = body.take(body.ub4())
        if vtype[0] == "S":
            content = scalar_value(data, target, form) if data else None
        elif vtype[0] == "R":
            content = Ref(target, data) if data else None
        else:
            content = unpickle(data, target, by_oid, form)
    if body.pos != len(body.data):
        raise ImageError("%d bytes after the ANYDATA contents" % (len(body.data) - body.pos))
    return Obj(typ, [content, vtype])

"""BFILE attributes and elements of object types, and the length checks of
text attributes in the images clients bind.

A BFILE attribute's value inside the engine is the "ALIAS:name" text of
lob.py; its image entry is the BFILE image that lob.py hands out for a
BFILE column (the entry's bytes are the locator), and its type description
entry is the single code byte TDS_BFILE.  BFILENAME(alias, name) may build
one inside an object constructor.

A text attribute or element of a bound image that is longer than its type
declares (characters for CHAR semantics and national text, else bytes in
the database character set), or a RAW one of more bytes, is refused with ORA-22814, as a server refuses
an image whose value does not fit its type; the constructor's check in SQL
(objects.coerce) is the same comparison.
"""

from . import dbcharset
from .sqlengine_convert import text_length

T_BFILE = 114
T_RAW = 23
# The type description's code of a BFILE attribute.
TDS_BFILE = 31
ORA_ATTRIBUTE_TOO_LARGE = 22814


def is_file(typ):
    return typ.code == T_BFILE


def entry_bytes(value):
    """The image entry of a BFILE value ("ALIAS:name")."""
    from . import lob
    alias, _, name = str(value).partition(":")
    return lob.bfile_image(alias, name)


def value_of(data, image_error):
    """The "ALIAS:name" value of a BFILE entry; image_error (the caller's
    exception class) for bytes that name no file."""
    from . import lob
    try:
        return lob.bfile_text(*lob.file_of(data))
    except lob.LobError:
        raise image_error("BFILE attribute: not a BFILE locator") from None


def bfilename(args, pos):
    from . import lob
    from .sqlengine_values import OraError
    if len(args) != 2:
        raise OraError(909, "invalid number of arguments", pos)
    return lob.bfilename(*args)


def measure(text, typ, charset=dbcharset.AL32UTF8):
    """(length, declared maximum) of a text value in its type's terms
    (sqlengine_convert.text_length: UTF-16 units of national text,
    characters for CHAR semantics, else bytes of the database character
    set, its id); maximum 0 for no limit."""
    return text_length(str(text), typ, charset)


def too_long(text, typ, charset=dbcharset.AL32UTF8):
    """Whether a text or RAW value exceeds its attribute's declared length
    (a RAW's in bytes; text in the terms of measure, charset the database
    character set's id)."""
    if text is None:
        return False
    if typ.code == T_RAW:
        return bool(typ.size) and len(text) > typ.size
    if typ.code not in (1, 96):
        return False
    actual, maximum = measure(text, typ, charset)
    return bool(maximum) and actual > maximum


def char_used(vtype):
    """ALL_TYPE_ATTRS.CHAR_USED of an attribute: 'C' for a length in
    characters (national text always), 'B' in bytes, NULL for other types.
    LENGTH is in bytes either way."""
    kind, target = vtype
    if kind != "S" or target.code not in (1, 96):
        return None
    return "C" if target.form == 2 or target.semantics == "C" else "B"


def _longest_fault(value, charset, depth=0):
    """The first text attribute or element of an Obj that exceeds its type,
    as a message; None when all fit."""
    items = getattr(value, "items", None)
    typ = getattr(value, "type", None)
    if items is None or typ is None or depth > 64 or getattr(typ, "opaque", False):
        return None
    vtypes = [typ.element] * len(items) if typ.is_collection else [v for _, v in typ.attrs]
    for item, (kind, target) in zip(items, vtypes):
        if kind == "S" and too_long(item, target, charset):
            return "attribute or element value is larger than specified in type"
        if kind == "O":
            fault = _longest_fault(item, charset, depth + 1)
            if fault:
                return fault
    return None


def checked_bind(value, charset=dbcharset.AL32UTF8):
    """A bound object value, or the fault (an execute.BadValue with the
    ORA-22814 code) when one of its texts is longer than its type allows
    (charset: the database character set's id)."""
    fault = _longest_fault(value, charset)
    if fault is None:
        return value
    from . import execute
    bad = execute.BadValue(fault)
    bad.code = ORA_ATTRIBUTE_TOO_LARGE
    return bad

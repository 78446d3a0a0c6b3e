"""The database character set: which characters its columns keep, and how
many bytes a value takes in it.

A database keeps VARCHAR2, CHAR, LONG and CLOB values in its database
character set (the id of the protocol reply, scenario word charset-N) and
NVARCHAR2, NCHAR and NCLOB values in the national set (AL16UTF16, which
holds every character).  Text stored into a column of the database set (a
bind, a literal, a value of another column) is converted into that set:
a character the set lacks becomes the set's replacement character.  A
length in bytes (VARCHAR2(n BYTE), CHAR(n BYTE)) counts the set's bytes.

The statement text is converted too (stored_text, where execute.py reads
it): a database reads it in its own set, so a literal or a quoted name
keeps only the characters the set has, the others becoming its replacement
character.

The sets are those negotiation.CLIENT_CODECS reads as Python codecs; an id
it does not list keeps ASCII only, as it is read.
"""

from .negotiation import client_codec

AL32UTF8 = 873
# UTF8 is CESU-8 (negotiation's "cesu-8" codec): a character past U+FFFF is
# two surrogates of 3 bytes each, and two characters where a length counts
# characters (VARCHAR2(n CHAR)).
UTF8 = 871
# The replacement character of the West European 8-bit sets (WE8ISO8859P1,
# WE8ISO8859P15, WE8MSWIN1252) is the inverted question mark (0xBF); the
# other sets use '?' (README, "Protocol facts taken from outside").
REPLACEMENTS = {31: "\u00bf", 46: "\u00bf", 178: "\u00bf"}
DEFAULT_REPLACEMENT = "?"
# The codecs that encode every character.
WHOLE_CODECS = ("utf-8", "cesu-8", "gb18030")


def codec(charset):
    return client_codec(charset)


def keeps_everything(charset):
    return codec(charset) in WHOLE_CODECS


def keeps_as_given(charset):
    """Whether the set keeps every character and counts each as one, so
    that text is stored as given and its character count is Python's."""
    return keeps_everything(charset) and codec(charset) != "cesu-8"


def char_length(text, charset):
    """The characters text counts in the set: a character past U+FFFF
    counts two in a set that keeps it as a surrogate pair (UTF8)."""
    if codec(charset) == "cesu-8":
        return utf16_units(text)
    return len(text)


def stored_text(text, charset):
    """text as a column of the set keeps it: each character the set cannot
    encode replaced by the set's replacement character."""
    name = codec(charset)
    if name in WHOLE_CODECS:
        return text
    try:
        text.encode(name)
        return text
    except UnicodeEncodeError:
        pass
    replacement = REPLACEMENTS.get(charset, DEFAULT_REPLACEMENT)
    return "".join(char if _encodes(char, name) else replacement for char in text)


def byte_length(text, charset):
    """The bytes text takes in the set (a character it lacks counts as its
    one-byte replacement)."""
    return len(text.encode(codec(charset), "replace"))


def _encodes(char, name):
    try:
        char.encode(name)
        return True
    except UnicodeEncodeError:
        return False


def utf16_units(text):
    """The length of text in UTF-16 units, as AL16UTF16 counts characters:
    a character beyond U+FFFF counts two."""
    return len(text.encode("utf-16-be", "surrogatepass")) // 2

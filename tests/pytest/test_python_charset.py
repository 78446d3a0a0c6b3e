"""Text under a connection's `Charset` option, in direct mode and through
the stand-in client library: the module's text is UTF-8 whatever set the
option names, so a `str` bound or fetched keeps its characters.  With
"Use Unicode" (and in the client-library home always) the session speaks
UTF-8, and text labelled with a named 8-bit set's id was stored as that
set's characters: 21 for the 11 of MIXED.  A round trip through the same
label brought it back whole, so the server's LENGTH and python-oracledb
(thin mode, written apart from this project) judge what the server holds.
"""

import os
import threading
import time

import pytest

import oracle
from harness import ServerProcess
from relay import RecordingRelay
from python_homes import SCOTT, keys

# 11 characters, 21 bytes of UTF-8: Latin-1, the euro sign, CJK and one
# outside the BMP.
MIXED = "caf\u00e9 \u20ac \u4e2d\u6587 \U0001f600"
# Past the longest text a bind takes (32767 bytes), so bound as a CLOB.
LONG = MIXED + "\u20ac" * 12000

OPTIONS = [
    {"UseUnicode": True, "Charset": "WE8ISO8859P1"},
    {"Charset": "WE8ISO8859P1"},
    {"UseUnicode": True, "Charset": "EE8MSWIN1250"},
]


@pytest.fixture(scope="module")
def server():
    with ServerProcess(timeout=1800, users=[SCOTT]) as started:
        c = oracle.connect(**keys(started, "direct"))
        c.cursor().execute("create table cs_text (id number, v varchar2(100), c clob)")
        c.cursor().execute("create table cs_chars (id number, v40 varchar2(40 char), v13 varchar2(13 char),"
                           " c4 char(4 char))")
        c.cursor().execute("create table cs_sent (id number, v varchar2(20), n nvarchar2(20))")
        c.cursor().execute("create table cs_pairs (id number, v varchar2(4 char), b varchar2(8 byte))")
        for sql in ("create type cs_pair as object (v varchar2(10), nv nvarchar2(10))",
                    "create type cs_words as table of varchar2(10)",
                    "create table cs_objects (id number, p cs_pair, w cs_words) nested table w store as cs_objects_w",
                    "create or replace procedure cs_pass(a in cs_pair, b out cs_pair) is begin b := a; end;",
                    'create type "CS_NAMÉ" as object (v varchar2(10))',
                    "create type cs_bytes as object (c char(6 byte), n nvarchar2(3))",
                    "create table cs_national (id number, n nvarchar2(5), v varchar2(10))",
                    "create table cs_padded (id number, o cs_bytes)",
                    'create table cs_named (id number, o "CS_NAMÉ")'):
            c.cursor().execute(sql)
        c.close()
        yield started


@pytest.fixture
def reference(server, oracledb):
    c = oracledb.connect(user="scott", password="tiger", dsn=f"{server.host}:{server.port}/test")
    yield c
    c.close()


def counts():
    return threading.active_count(), len(os.listdir("/proc/self/fd"))


_ids = iter(range(1, 1 << 30))


# The server's database character set: AL32UTF8, or UTF8 (the protocol
# reply's id, the test server's charset-N scenario word).
@pytest.mark.parametrize("service", ["test", "test.charset-871"])
@pytest.mark.parametrize("options", OPTIONS, ids=lambda o: "+".join(f"{k}={v}" for k, v in o.items()))
def test_text_keeps_its_characters_under_a_named_character_set(server, home, options, service, reference):
    before = counts()
    c = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/{service}", **options))
    try:
        cursor = c.cursor()
        written = {next(_ids): (MIXED, MIXED), next(_ids): (None, LONG)}
        one, two = written
        cursor.execute("insert into cs_text values (:i, :v, :c)", {"i": one, "v": MIXED, "c": MIXED})
        cursor.executemany("insert into cs_text values (:i, :v, :c)", [{"i": two, "v": None, "c": LONG}])
        c.commit()
        check = reference.cursor()
        for key, (v, text) in written.items():
            check.execute("select length(v), v, length(c), c from cs_text where id = :i", [key])
            length_v, stored_v, length_c, stored_c = check.fetchone()
            assert (length_v, stored_v) == ((len(v), v) if v else (None, None))
            assert length_c == len(text)
            assert stored_c.read() == text
        # And text the other client wrote comes back whole.
        key = next(_ids)
        check.execute("insert into cs_text values (:1, :2, :3)", [key, MIXED, LONG])
        reference.commit()
        cursor.execute("select v, c from cs_text where id = :i", {"i": key})
        assert cursor.fetchone() == (MIXED, LONG)
    finally:
        c.close()
    # Nothing the connection made outlives it.  What an earlier test left
    # may end meanwhile, so the counts are checked not to have grown.
    def grown():
        return any(now > then for now, then in zip(counts(), before))
    deadline = time.monotonic() + 30
    while grown() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert not grown(), (counts(), before)


# Characters beyond U+FFFF in columns of character-length semantics: four
# bytes each in the server's set, two UTF-16 units each under "Use
# Unicode".  A cell sized by the character count alone cut them.
CLEF = "\U0001d11e"
WIDE_ROWS = [
    ("the module", {"v40": CLEF * 40, "v13": "h\u00e9llo \u20ac " + CLEF + " end", "c4": CLEF * 4}),
    ("python-oracledb", {"v40": CLEF * 39 + "a", "v13": CLEF * 13, "c4": "a" + CLEF * 3}),
]


# Under nodictionary the session facts cannot be read (the user may not
# read V$SESSION_CONNECT_INFO, as on a server without the dictionary role),
# so the session's character length is unknown: the described byte size
# alone sizes the 8-bit cell.  A UTF8 session (named, or the one the module
# picks against a release 8.0.5 server, v805) gets such a character as two
# 3-byte halves: 6 bytes where AL32UTF8 has 4.
BMP_SESSIONS = [("test", {}), ("test.nodictionary", {}), ("test", {"Charset": "UTF8"}), ("test.v805", {})]


@pytest.mark.parametrize("service,options", BMP_SESSIONS,
                         ids=["+".join([service, *options.values()]) for service, options in BMP_SESSIONS])
@pytest.mark.parametrize("unicode", [False, True], ids=["default", "UseUnicode"])
def test_characters_beyond_the_bmp_come_back_whole(server, home, unicode, service, options, reference):
    c = oracle.connect(**keys(server, home, UseUnicode=unicode, DSN=f"{server.host}:{server.port}/{service}",
                              **options))
    try:
        cursor = c.cursor()
        check = reference.cursor()
        keys_of = {}
        for writer, row in WIDE_ROWS:
            key = keys_of[writer] = next(_ids)
            if writer == "the module":
                cursor.execute("insert into cs_chars values (:id, :v40, :v13, :c4)", dict(row, id=key))
                c.commit()
            else:
                check.execute("insert into cs_chars values (:id, :v40, :v13, :c4)", dict(row, id=key))
                reference.commit()
        for writer, row in WIDE_ROWS:
            expected = (row["v40"], row["v13"], row["c4"])
            sql = "select v40, v13, c4 from cs_chars where id = :i"
            check.execute(sql, [keys_of[writer]])
            assert check.fetchone() == expected, writer
            cursor.execute(sql, {"i": keys_of[writer]})
            assert cursor.fetchone() == expected, writer
        # A literal of the select list is text of its own length.
        cursor.execute("select '" + CLEF * 3 + "' lit, 'x" + CLEF + "' pair from dual")
        assert cursor.fetchone() == (CLEF * 3, "x" + CLEF)
    finally:
        c.close()


# What a UTF8 session (Charset=UTF8 against a UTF8 database) sends: the
# statement's text in UTF8's own form, a character beyond U+FFFF as its two
# surrogates, 3 bytes each; a text bind in the form of the set its label
# names (AL32UTF8, 4 bytes, where the server's version has it).  Names and
# error texts come back in UTF8's form too.  python-oracledb reads what was
# stored: one character each.
GRIN = "\U0001f600"
PAIR = "\ud83d\ude00".encode("utf-8", "surrogatepass")
FOUR = GRIN.encode("utf-8")


def test_a_utf8_session_sends_surrogate_pairs(server, home, reference):
    with RecordingRelay(server.host, server.port) as relay:
        c = oracle.connect(**keys(server, home, DSN=f"127.0.0.1:{relay.port}/test.charset-871", Charset="UTF8"))
        try:
            cursor = c.cursor()
            bound, literal = next(_ids), next(_ids)
            before = len(relay.sent())
            cursor.execute(f"insert into cs_text values ({literal}, 'x{GRIN}', null)")
            sent = relay.sent()[before:]
            assert b"'x" + PAIR + b"'" in sent and FOUR not in sent
            before = len(relay.sent())
            cursor.execute("insert into cs_text values (:i, :v, :c)", {"i": bound, "v": "b" + GRIN, "c": GRIN})
            assert b"b" + FOUR in relay.sent()[before:]
            c.commit()
            cursor.execute(f'select v "v{GRIN}" from cs_text where id = {literal}')
            assert (cursor.description[0][0], cursor.fetchall()) == (f"v{GRIN}", [(f"x{GRIN}",)])
            with pytest.raises(oracle.OraOperationalError) as error:
                cursor.execute(f'select "y{GRIN}" from cs_text')
            assert str(error.value).startswith(f'ORA-00904: "y{GRIN}": invalid identifier')
        finally:
            c.close()
    check = reference.cursor()
    check.execute("select id, length(v), v, c from cs_text where id in (:1, :2) order by id", [bound, literal])
    assert [(key, length, v, c and c.read()) for key, length, v, c in check] == [
        (bound, 2, "b" + GRIN, GRIN), (literal, 2, "x" + GRIN, None)]


# A UTF8 database keeps a character beyond U+FFFF as two surrogates of 3
# bytes each, and counts it as two characters: four are eight, too many for
# VARCHAR2(4 CHAR), two are 12 bytes, too many for VARCHAR2(8 BYTE).  The
# insert or update is refused naming the column and nothing is stored, so
# the rows read back whole afterwards.  Our module sends the literal in a
# UTF8 session, and binds; python-oracledb binds.
PAIRED = [("v", GRIN * 4, 8, 4), ("b", GRIN * 2, 12, 8)]
PAIRED_FIT = {"v": GRIN * 2, "b": "ab" + GRIN}


@pytest.mark.parametrize("column,text,actual,maximum", PAIRED, ids=[row[0] for row in PAIRED])
def test_a_utf8_database_counts_a_pair_as_two_characters(server, home, column, text, actual, maximum, oracledb):
    dsn = f"{server.host}:{server.port}/test.charset-871"
    c = oracle.connect(**keys(server, home, DSN=dsn, Charset="UTF8"))
    other = oracledb.connect(user="scott", password="tiger", dsn=dsn)
    refused = rf'ORA-12899: value too large for column "SCOTT"."CS_PAIRS"."{column.upper()}" ' \
              rf'\(actual: {actual}, maximum: {maximum}\)'
    try:
        cursor, check = c.cursor(), other.cursor()
        key = next(_ids)
        cursor.execute(f"insert into cs_pairs (id, {column}) values ({key}, :t)", {"t": PAIRED_FIT[column]})
        c.commit()
        attempts = [(cursor, f"insert into cs_pairs (id, {column}) values ({next(_ids)}, '{text}')", {}),
                    (cursor, f"insert into cs_pairs (id, {column}) values ({next(_ids)}, :t)", {"t": text}),
                    (cursor, f"update cs_pairs set {column} = :t where id = {key}", {"t": text}),
                    (check, f"insert into cs_pairs (id, {column}) values ({next(_ids)}, :1)", [text]),
                    (check, f"update cs_pairs set {column} = :1 where id = {key}", [text])]
        for attempt, sql, binds in attempts:
            with pytest.raises(Exception, match=refused):
                attempt.execute(sql, binds)
        last = next(_ids)
        for reader in (cursor, check):
            reader.execute(f"select id, {column} from cs_pairs where id between {key} and {last} order by id")
            assert reader.fetchall() == [(key, PAIRED_FIT[column])]
    finally:
        c.close()
        other.close()


# National lengths count UTF-16 units, as AL16UTF16 does: five characters
# beyond U+FFFF are ten, too many for NVARCHAR2(5), and N'😀' is NCHAR(2).
# RPAD(v, 10, v) holds ten characters of any width, and CHAR(6 BYTE) is
# padded to six bytes.  The same rows through the client home's release
# 7.3 calls (v734), which name no national form.
NATIONAL_READS = [
    ("select n, v, rpad(v, 10, v) from cs_national where id = {key}",
     ("a" + GRIN * 2, "\u00e9\u20ac" + GRIN, ("\u00e9\u20ac" + GRIN) * 3 + "\u00e9")),
    ("select N'" + GRIN + "', N'h\u00e9' || n from cs_national where id = {key}",
     (GRIN, "h\u00e9a" + GRIN * 2)),
    ("select t.o.c, t.o.n from cs_padded t where id = {key}", ("\u00e9    ", GRIN)),
]


@pytest.mark.parametrize("service", ["test", "test.v734"])
def test_national_lengths_count_utf16_units(server, home, service, reference):
    c = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/{service}"))
    try:
        cursor = c.cursor()
        key, refused = next(_ids), next(_ids)
        cursor.execute(f"insert into cs_national values ({key}, :n, :v)", {"n": "a" + GRIN * 2, "v": "\u00e9\u20ac" + GRIN})
        cursor.execute(f"insert into cs_padded values ({key}, cs_bytes('\u00e9', :o))", {"o": GRIN})
        for check in (cursor, reference.cursor()):
            with pytest.raises(Exception, match=r'ORA-12899: value too large for column "SCOTT"."CS_NATIONAL"."N" '
                                                r"\(actual: 10, maximum: 5\)"):
                check.execute("insert into cs_national (id, n) values (:i, :n)", {"i": refused, "n": GRIN * 5})
        c.commit()
        # python-oracledb shows CHAR's blanks, the module drops them.
        for check, shown in ((reference.cursor(), list), (cursor, _room_values)):
            for sql, row in NATIONAL_READS:
                check.execute(sql.format(key=key))
                assert check.fetchall() == shown([row]), (check, sql)
    finally:
        c.close()


# Text without a character-set label of its own (the statement text, names,
# column names and error texts) travels in the set the session announces
# (Charset without "Use Unicode" in direct mode), which a database reads it
# in: a literal sent as UTF-8 was stored as 'Ã©' for 'é' by a server reading
# Latin-1.  Each set's characters and one it lacks, which is refused before
# anything is sent.  The database's own set: AL32UTF8 or WE8ISO8859P1,
# which reads the whole statement in its set, so the literal and a quoted
# name keep the characters it has and its replacement character '\u00bf'
# for each other one (the fifth field); that name comes back in the
# session's set, where ZHS16GBK has '?' for the '\u00bf' it lacks (the last).
ANNOUNCED = [("WE8ISO8859P1", "caf\u00e9", "\u20ac", "U+20AC", "caf\u00e9", "caf\u00e9"),
             ("ZHS16GBK", "caf\u00e9 \u4e2d\u6587", "\U0001f600", "U+1F600", "caf\u00e9 \u00bf\u00bf",
              "caf\u00e9 ??")]


@pytest.mark.parametrize("service", ["test", "test.charset-31"])
@pytest.mark.parametrize("charset,text,lacking,point,latin,name", ANNOUNCED, ids=[row[0] for row in ANNOUNCED])
def test_unlabelled_text_travels_in_the_announced_character_set(server, service, charset, text, lacking, point,
                                                                  latin, name, reference):
    c = oracle.connect(**keys(server, "direct", Charset=charset, DSN=f"{server.host}:{server.port}/{service}"))
    try:
        cursor = c.cursor()
        key = next(_ids)
        cursor.execute(f"insert into cs_text values ({key}, '{text}', null)")
        c.commit()
        stored, name = (latin, name) if service.endswith("charset-31") else (text, text)
        check = reference.cursor()
        check.execute("select length(v), v from cs_text where id = :i", [key])
        assert check.fetchone() == (len(stored), stored)
        # A quoted alias comes back as the column's name, and a name in an
        # error text keeps the characters the database read.
        cursor.execute(f"select v \"{text}\" from cs_text where id = {key}")
        assert (cursor.description[0][0], cursor.fetchone()) == (name, (stored,))
        with pytest.raises(oracle.OraOperationalError) as error:
            cursor.execute(f"select \"{text}\" from cs_text")
        assert str(error.value).startswith(f'ORA-00904: "{name}": invalid identifier')
        refused = next(_ids)
        with pytest.raises(oracle.OraOperationalError) as error:
            cursor.execute(f"insert into cs_text values ({refused}, '{text}{lacking}', null)")
        assert error.value.error_code == "12713"
        assert str(error.value).startswith(
            f'NET: The character "{lacking}" ({point}) is not in the session character set {charset}\n')
        # Nothing was sent: the session goes on in step.
        cursor.execute(f"select count(*) from cs_text where id = {refused}")
        assert cursor.fetchone() == (0,)
    finally:
        c.close()


def test_a_set_without_a_code_page_takes_ascii_text_only(server, reference):
    """WE8DEC, which no code page here stands for: ASCII text goes as it is;
    'é', whose UTF-8 bytes the server would read as two other characters,
    is refused before anything is sent."""
    c = oracle.connect(**keys(server, "direct", Charset="WE8DEC"))
    try:
        cursor = c.cursor()
        key = next(_ids)
        cursor.execute(f"insert into cs_text values ({key}, 'cafe', null)")
        c.commit()
        check = reference.cursor()
        check.execute("select v from cs_text where id = :i", [key])
        assert check.fetchone() == ("cafe",)
        refused = next(_ids)
        with pytest.raises(oracle.OraOperationalError) as error:
            cursor.execute(f"insert into cs_text values ({refused}, 'caf\u00e9', null)")
        assert error.value.error_code == "12713"
        assert str(error.value).startswith(
            'NET: The character "\u00e9" (U+00E9) cannot be sent in the session character set WE8DEC')
        cursor.execute(f"select count(*) from cs_text where id = {refused}")
        assert cursor.fetchone() == (0,)
    finally:
        c.close()


# Every text value is read whole whatever the module could learn of the
# session (nodictionary: the user may not read the session views, so the
# block that reads the session's facts fails) and however the server
# describes text (nocharcount: by its bytes alone): a column's room is the
# most bytes a value of its described size takes in the set it arrives in.
# The rows of an AL32UTF8 database and of a WE8ISO8859P1 one (charset-31),
# each read in both; python-oracledb reads the same.
ROOM_COLUMNS = "nv, nc, v, cb, v4"
ROOM_ROWS = {
    "test": [("\u20ac" * 5, "\u20ac" * 5, "abcde", "ab", "\u00e9" * 2000, long_text)
             for long_text in ("\u00e9", "\u20ac", "\u00e9" * 40000, "\U0001f600")],
    "test.charset-31": [("\u20ac" * 5, "\u20ac" * 5, "\u00e9" * 5, "\u00e9" * 5, "\u00e9" * 4000, long_text)
                        for long_text in ("\u00e9", "\u00e9" * 40000)],
}
ROOM_WORDS = ["", ".nodictionary", ".nocharcount", ".nocharcount.nodictionary"]


@pytest.fixture(scope="module")
def room_server(server):
    """cs_room: NVARCHAR2(5), NCHAR(5), VARCHAR2(5), CHAR(20 BYTE),
    VARCHAR2(4000) and LONG, each full in its database's set; a procedure
    that opens a REF cursor on a row and one that returns it as an implicit
    result."""
    c = oracle.connect(**keys(server, "direct"))
    cursor = c.cursor()
    cursor.execute("create table cs_room (id number, nv nvarchar2(5), nc nchar(5), v varchar2(5), cb char(20 byte),"
                   " v4 varchar2(4000), l long)")
    cursor.execute(f"create or replace procedure cs_room_p(k in number, rc out sys_refcursor) is begin "
                   f"open rc for select {ROOM_COLUMNS} from cs_room where id = k; end;")
    cursor.execute(f"create or replace procedure cs_room_i(k in number) is rc sys_refcursor; begin "
                   f"open rc for select {ROOM_COLUMNS} from cs_room where id = k; dbms_sql.return_result(rc); end;")
    c.close()
    ids = {}
    for service, rows in ROOM_ROWS.items():
        c = oracle.connect(**keys(server, "direct", DSN=f"{server.host}:{server.port}/{service}"))
        cursor = c.cursor()
        for row in rows:
            key = next(_ids)
            ids.setdefault(service, []).append(key)
            cursor.execute("insert into cs_room values (:k, :nv, :nc, :v, :cb, :v4, :l)", [key, *row])
        c.commit()
        c.close()
    return ids


def _room_values(rows):
    # CHAR values come padded to their width by python-oracledb.
    return [tuple(v.rstrip() if isinstance(v, str) else v for v in row) for row in rows]


@pytest.mark.parametrize("words", ROOM_WORDS)
@pytest.mark.parametrize("service", list(ROOM_ROWS))
@pytest.mark.parametrize("unicode", [False, True], ids=["default", "UseUnicode"])
def test_text_of_every_kind_is_read_whole_whatever_the_session_facts(server, room_server, home, unicode, service,
                                                                      words, oracledb):
    dsn = f"{server.host}:{server.port}/{service}{words}"
    c = oracle.connect(**keys(server, home, UseUnicode=unicode, DSN=dsn))
    theirs = oracledb.connect(user="scott", password="tiger", dsn=dsn)
    try:
        cursor = c.cursor()
        check = theirs.cursor()
        for key, row in zip(room_server[service], ROOM_ROWS[service]):
            sql = f"select {ROOM_COLUMNS}, l from cs_room where id = {key}"
            check.execute(sql)
            expected = _room_values(check.fetchall())
            assert expected == _room_values([row]), key
            cursor.execute(sql)
            assert _room_values(cursor.fetchall()) == expected, key
            # The same columns through a REF cursor, an implicit result and
            # a cursor expression.
            expected = [expected[0][:-1]]
            assert _room_values(cursor.callproc("cs_room_p", [key, None])[1].fetchall()) == expected
            cursor.execute(f"begin cs_room_i({key}); end;")
            assert _room_values(cursor.fetchall()) == expected
            cursor.execute(f"select cursor(select {ROOM_COLUMNS} from cs_room where id = {key}) from dual")
            assert _room_values(cursor.fetchone()[0].fetchall()) == expected
    finally:
        c.close()
        theirs.close()


@pytest.mark.parametrize("charset", ["NOSUCHSET", "DEFAULT"])
def test_a_long_define_naming_no_set_reads_in_the_environments_set(server, room_server, charset):
    """A name the server gives no id leaves the client home's defines
    without a set of their own: the client library then reads them in its
    environment's set (UTF-8), LONG as VARCHAR2."""
    if not os.environ.get("OCIDLL"):
        pytest.skip("no stand-in client library beside the module")
    text = "\U0001f600 caf\u00e9 \u20ac"
    c = oracle.connect(**keys(server, "direct"))
    try:
        key = next(_ids)
        c.cursor().execute("insert into cs_room (id, v4, l) values (:k, :v, :l)", [key, text, text])
        c.commit()
    finally:
        c.close()
    c = oracle.connect(**keys(server, "client", Charset=charset))
    try:
        cursor = c.cursor()
        cursor.execute("select v4, l from cs_room where id = :k", [key])
        assert cursor.fetchone() == (text, text)
    finally:
        c.close()


# The characters where the code pages the module's tables came from and the
# published mappings the server reads a set by (Python's codecs) disagree:
# JA16SJIS 0x8160, 0x8161, 0x817C, 0x8191, 0x8192 and 0x81CA (Shift_JIS
# against code page 932, both readings of each), the one character that
# sets JA16SJISTILDE apart, ZHT16BIG5's eleven (Big5 against code page 950),
# the euro sign and the box drawing code page 950 adds at 0xF9F9-0xF9FE,
# ZHS16GBK's euro sign (0x80 in code page 936 only), GB18030's characters
# whose codes changed between its editions, and Hangul syllables of code
# page 949 that EUC-KR lacks.
DIFFERING = [
    ("JA16SJIS", "\u301c\uff5e\u2016\u2225\u2212\uff0d\u00a2\uffe0\u00a3\uffe1\u00ac\uffe2"),
    ("JA16SJISTILDE", "\u301c\uff5e"),
    ("ZHT16BIG5", "\u2022\u2027\uff64\ufe51\u203e\u00af\u223c\uff5e\u2641\u2295\u2609\u2299\uff0f"
                  "\u2215\uff3c\ufe68\u00a5\uffe5\u00a2\uffe0\u00a3\uffe1\u20ac\u2554\u2566\u2557\u2560\u256c\u2563"),
    ("ZHS16GBK", "\u20ac"),
    ("ZHS32GB18030", "\u1e3f\ue7c7\ufe10\ufe19\ue78d\ue796"),
    ("KO16MSWIN949", "\uac02\ub620\ud74f"),
]


@pytest.mark.parametrize("charset,chars", DIFFERING, ids=[row[0] for row in DIFFERING])
def test_characters_the_tables_read_differently(server, charset, chars, reference):
    """Each character sent in a literal under the set is either refused
    before anything is sent (naming it and the set) or stored as itself:
    the server reads the bytes by the published mapping, so a byte the
    module's table gives another character shows as that other
    character."""
    c = oracle.connect(**keys(server, "direct", Charset=charset))
    sent = {}
    try:
        cursor = c.cursor()
        for char in chars:
            key = next(_ids)
            try:
                cursor.execute(f"insert into cs_sent values ({key}, '{char}', N'{char}')")
            except oracle.OraOperationalError as error:
                assert error.error_code == "12713", char
                assert str(error.value if hasattr(error, "value") else error).startswith(
                    f'NET: The character "{char}" (U+{ord(char):04X}) is not in the session character set {charset}')
                continue
            sent[key] = char
        c.commit()
    finally:
        c.close()
    check = reference.cursor()
    stored = {}
    for key, char in sent.items():
        check.execute("select v, n from cs_sent where id = :i", [key])
        stored[char] = check.fetchone()
    assert stored == {char: (char, char) for char in sent.values()}


# Each set by its own table, on the wire: a character goes as its set's
# bytes (read off a recording relay between the module and the server) and
# is stored as itself, or is refused before anything is sent (ORA-12713
# naming it and the set), the session and its transaction going on.  The
# last field: the bytes of the character, or None where it is refused.
WIRE = [
    ("KO16MSWIN949", "\ub620", "8c63"), ("KO16MSWIN949", "\uac02", "8141"), ("KO16MSWIN949", "\uac00", "b0a1"),
    ("KO16KSC5601", "\ub620", None),
    ("JA16SJIS", "\u301c", "8160"), ("JA16SJIS", "\uff5e", None), ("JA16SJIS", "\u2225", None),
    ("JA16SJIS", "\u2016", None), ("JA16SJIS", "\uffe2", None), ("JA16SJIS", "\u2460", None),
    ("JA16SJIS", "\u3042", "82a0"),
    ("JA16SJISTILDE", "\uff5e", "8160"), ("JA16SJISTILDE", "\u301c", None), ("JA16SJISTILDE", "\u2225", None),
    ("ZHT16BIG5", "\u4e2d", "a4a4"), ("ZHT16BIG5", "\u2295", None), ("ZHT16BIG5", "\u20ac", None),
    ("ZHT16BIG5", "\u2554", None),
    ("ZHT16MSWIN950", "\u20ac", "a3e1"),
    ("ZHS16GBK", "\u4e2d", "d6d0"), ("ZHS16GBK", "\u20ac", None),
    ("ZHS32GB18030", "\U0001f600", "9439fc36"), ("ZHS32GB18030", "\u1e3f", None), ("ZHS32GB18030", "\ufe10", None),
    ("ZHS16CGB231280", "\u4e2d", "d6d0"), ("ZHS16CGB231280", "\u4e02", None),
    ("F7DEC", "$", "24"), ("F7DEC", "#", None), ("F7DEC", "\u00e9", None),
    ("S7DEC", "@", None), ("S7DEC", "#", "23"),
]


@pytest.mark.parametrize("charset,char,hexed", WIRE, ids=[f"{row[0]}-U+{ord(row[1]):04X}" for row in WIRE])
def test_each_set_sends_text_by_its_own_table(server, charset, char, hexed, reference):
    with RecordingRelay(server.host, server.port) as relay:
        c = oracle.connect(**keys(server, "direct", Charset=charset, DSN=f"127.0.0.1:{relay.port}/test"))
        try:
            cursor = c.cursor()
            kept, key = next(_ids), next(_ids)
            cursor.execute(f"insert into cs_sent values ({kept}, 'kept', null)")
            before = len(relay.sent())
            if hexed is None:
                with pytest.raises(oracle.OraOperationalError) as error:
                    cursor.execute(f"insert into cs_sent values ({key}, '{char}', N'{char}')")
                assert error.value.error_code == "12713"
                assert str(error.value).startswith(f'NET: The character "{char}" (U+{ord(char):04X})')
                assert f" the session character set {charset}" in str(error.value)
                assert len(relay.sent()) == before
            else:
                cursor.execute(f"insert into cs_sent values ({key}, '{char}', N'{char}')")
                code = bytes.fromhex(hexed)
                assert b"'" + code + b"', N'" + code + b"'" in relay.sent()[before:]
            c.commit()
        finally:
            c.close()
    check = reference.cursor()
    check.execute("select id, v, n from cs_sent where id in (:1, :2) order by id", [kept, key])
    assert check.fetchall() == [(kept, "kept", None)] + ([] if hexed is None else [(key, char, char)])


# What comes back reads by the set's table too: the wave dash a JA16SJIS
# name holds and the fullwidth tilde of a JA16SJISTILDE one (0x8160 both),
# and a UHC syllable, each in a quoted alias read back as the column's name.
NAMES = [("JA16SJIS", "A\u301c"), ("JA16SJISTILDE", "A\uff5e"), ("KO16MSWIN949", "C\ub620")]


@pytest.mark.parametrize("charset,name", NAMES, ids=[row[0] for row in NAMES])
def test_a_name_comes_back_by_the_sets_own_table(server, charset, name):
    c = oracle.connect(**keys(server, "direct", Charset=charset))
    try:
        cursor = c.cursor()
        cursor.execute(f'select 1 "{name}" from dual')
        assert cursor.description[0][0] == name
        with pytest.raises(oracle.OraOperationalError) as error:
            cursor.execute(f'select "{name}" from dual')
        assert str(error.value).startswith(f'ORA-00904: "{name}": invalid identifier')
    finally:
        c.close()


# A set that cannot be the session's is refused before anything is sent,
# naming the key and the set: UTF-16 sets (statement text never travels in
# one), an EBCDIC set no code page here converts, and a name no set has.
# "Use Unicode" has the session speak UTF-8 whatever the key names, and the
# name is refused all the same.
REFUSED_SETS = [
    ("AL16UTF16", "AL16UTF16 is a UTF-16 character set"),
    ("AL16UTF16LE", "AL16UTF16LE is a UTF-16 character set"),
    ("WE8EBCDIC1047", "WE8EBCDIC1047 is an EBCDIC character set that no code page here stands for"),
    ("JA16EBCDIC930", "JA16EBCDIC930 is an EBCDIC character set that no code page here stands for"),
    ("NOSUCHSET", "Unknown charset"),
]


@pytest.mark.parametrize("unicode", [False, True], ids=["default", "UseUnicode"])
@pytest.mark.parametrize("charset,reason", REFUSED_SETS, ids=[row[0] for row in REFUSED_SETS])
def test_a_set_that_cannot_be_the_sessions_is_refused_at_connect(server, charset, reason, unicode):
    with RecordingRelay(server.host, server.port) as relay:
        with pytest.raises(oracle.OraOperationalError) as error:
            oracle.connect(**keys(server, "direct", Charset=charset, UseUnicode=unicode,
                                  DSN=f"127.0.0.1:{relay.port}/test"))
        assert str(error.value).startswith(
            f"Invalid connection parameter or value:\r\n  Character Set={charset}\r\n{reason}")
        assert relay.packets == []


# Under a WE8ISO8859P1 database the whole statement is read in that set: an
# N'' literal and a quoted name keep only what it has ('\u00bf' for the
# rest), while the U'' literal the national-literal replacement sends under
# "Unicode Environment" spells its characters in ASCII escapes and keeps them.
NATIONAL_READINGS = [({}, "\u00bf"), ({"UseUnicode": True, "Unicode Environment": True}, "\u4e2d")]


@pytest.mark.parametrize("options,national", NATIONAL_READINGS, ids=["plain", "UnicodeEnvironment"])
def test_a_national_literal_under_another_database_character_set(server, home, options, national, reference):
    c = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/test.charset-31", **options))
    try:
        cursor = c.cursor()
        cursor.execute("select N'\u4e2d' n, '\u4e2d' v, 1 \"A\u4e2d\" from dual")
        assert cursor.fetchone() == (national, "\u00bf", 1)
        assert cursor.description[2][0] == "A\u00bf"
        key = next(_ids)
        cursor.execute(f"insert into cs_sent values ({key}, '\u00e9', N'\u00e9\u4e2d')")
        c.commit()
    finally:
        c.close()
    check = reference.cursor()
    check.execute("select v, n from cs_sent where id = :i", [key])
    assert check.fetchone() == ("\u00e9", "\u00e9" + national)


# Sets the server once read as UTF-8: each read by its own table, so the
# characters sent in it are stored as themselves (python-oracledb reads
# them back).
OWN_TABLES = [("CL8KOI8R", "\u041f\u0440\u0438\u0432\u0435\u0442"), ("EL8MSWIN1253", "\u03b1\u03b2\u03b3"),
              ("ZHS16CGB231280", "\u4e2d\u6587"), ("KO16KSC5601", "\ud55c\uad6d"), ("JA16EUC", "\u65e5\u672c")]


@pytest.mark.parametrize("charset,text", OWN_TABLES, ids=[row[0] for row in OWN_TABLES])
def test_a_set_is_read_by_its_own_table(server, charset, text, reference):
    c = oracle.connect(**keys(server, "direct", Charset=charset))
    try:
        key = next(_ids)
        c.cursor().execute(f"insert into cs_sent values ({key}, '{text}', N'{text}')")
        c.commit()
    finally:
        c.close()
    check = reference.cursor()
    check.execute("select v, n from cs_sent where id = :i", [key])
    assert check.fetchone() == (text, text)


# Object images carry their text in the database character set (national
# text in UTF-16): on a WE8ISO8859P1 database 'é' is the one byte E9 there,
# whatever set the session names.  The server's own SQL reads the stored
# attribute and element as columns, and python-oracledb reads those.
@pytest.mark.parametrize("options", [{}] + OPTIONS, ids=lambda o: "+".join(f"{k}={v}" for k, v in o.items()) or "plain")
def test_object_text_travels_in_the_database_character_set(server, home, options, reference):
    c = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/test.charset-31", **options))
    try:
        cursor = c.cursor()
        key, built = next(_ids), next(_ids)
        cursor.setinputsizes(None, "CS_PAIR", "CS_WORDS")
        cursor.execute("insert into cs_objects values (:i, :p, :w)", [key, ("caf\u00e9", "\u00e9\u20ac"), ["\u00e9"]])
        cursor = c.cursor()
        cursor.execute(f"insert into cs_objects values ({built}, cs_pair('caf\u00e9', :n), cs_words('\u00e9'))",
                       {"n": "\u00e9\u20ac"})
        c.commit()
        for row in (key, built):
            cursor.execute(f"select p, w from cs_objects where id = {row}")
            assert cursor.fetchone() == (("caf\u00e9", "\u00e9\u20ac"), ["\u00e9"]), row
            for check in (cursor, reference.cursor()):
                check.execute(f"select t.p.v, t.p.nv, column_value from cs_objects t, table(t.w) where t.id = {row}")
                assert check.fetchone() == ("caf\u00e9", "\u00e9\u20ac", "\u00e9"), row
        assert c.cursor().callproc("cs_pass", [("caf\u00e9", "\u00e9\u20ac"), None])[1] == ("caf\u00e9", "\u00e9\u20ac")
    finally:
        c.close()


# A type whose quoted name is beyond ASCII, on databases of 8-bit sets: the
# module finds it by the dictionary's queries, whose binds the server reads
# by their character-set labels, whatever set the session announces (the
# name once went in the announced set under a label read as UTF-8:
# ORA-03120).  The server's own SQL reads the stored attribute.
NAMED = [("test.charset-31", {}), ("test.charset-31", {"Charset": "WE8ISO8859P1"}),
         ("test.charset-31", {"UseUnicode": True, "Charset": "WE8ISO8859P1"}),
         ("test.charset-170", {"Charset": "EE8MSWIN1250"}), ("test.charset-178", {"Charset": "WE8MSWIN1252"})]


@pytest.mark.parametrize("service,options", NAMED,
                         ids=[s[5:] + "-" + ("+".join(f"{k}={v}" for k, v in o.items()) or "plain") for s, o in NAMED])
def test_a_quoted_type_name_beyond_ascii_under_an_8bit_database(server, home, service, options, reference):
    c = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/{service}", **options))
    try:
        key = next(_ids)
        cursor = c.cursor()
        cursor.setinputsizes(None, '"CS_NAM\u00c9"')
        cursor.execute("insert into cs_named values (:i, :o)", [key, ("caf\u00e9",)])
        c.commit()
        cursor = c.cursor()
        cursor.execute(f"select o from cs_named where id = {key}")
        (value,) = cursor.fetchone()
        assert (type(value).typename, tuple(value)) == ('SCOTT."CS_NAM\u00c9"', ("caf\u00e9",))
        check = reference.cursor()
        check.execute("select t.o.v from cs_named t where t.id = :i", [key])
        assert check.fetchone() == ("caf\u00e9",)
    finally:
        c.close()


# Object image text the database set lacks is refused before anything is
# sent, as unlabelled text is (a database would keep its replacement
# character), naming the character, the set and the attribute or element;
# the session goes on and nothing is stored.  Each set by its own table:
# JA16SJIS lacks U+2225, which code page 932 has, and has U+301C where code
# page 932 has U+FF5E.  National attributes keep every character.  The
# last two fields: the character refused and where, or None where the
# value is kept.
LACKING = [
    ("charset-31", "WE8ISO8859P1", ("\u20ac", "n"), [], "\u20ac", "attribute V of SCOTT.CS_PAIR"),
    ("charset-31", "WE8ISO8859P1", ("a", "n"), ["caf\u00e9 \u20ac"], "\u20ac", "an element of SCOTT.CS_WORDS"),
    ("charset-1", "US7ASCII", ("caf\u00e9", "n"), [], "\u00e9", "attribute V of SCOTT.CS_PAIR"),
    ("charset-852", "ZHS16GBK", ("\u4e2d\u20ac", "n"), [], "\u20ac", "attribute V of SCOTT.CS_PAIR"),
    ("charset-832", "JA16SJIS", ("\u2225", "n"), [], "\u2225", "attribute V of SCOTT.CS_PAIR"),
    ("charset-832", "JA16SJIS", ("\u301c\u3042", "\u20ac\u2225"), ["\u301c"], None, None),
    ("charset-31", "WE8ISO8859P1", ("caf\u00e9", "\u20ac\u4e2d"), ["\u00e9"], None, None),
]


@pytest.mark.parametrize("service,charset,pair,words,lost,where", LACKING,
                         ids=[f"{row[1]}-U+{ord(row[4]):04X}" if row[4] else f"{row[1]}-kept" for row in LACKING])
def test_image_text_the_database_set_lacks_is_refused(server, home, service, charset, pair, words, lost, where,
                                                      reference):
    c = oracle.connect(**keys(server, home, DSN=f"{server.host}:{server.port}/test.{service}"))
    try:
        key = next(_ids)
        cursor = c.cursor()
        cursor.setinputsizes(None, "CS_PAIR", "CS_WORDS")
        if lost is None:
            cursor.execute("insert into cs_objects values (:i, :p, :w)", [key, pair, words])
            c.commit()
            cursor.execute(f"select p, w from cs_objects where id = {key}")
            assert cursor.fetchone() == (pair, words)
            check = reference.cursor()
            check.execute("select t.p.v, t.p.nv from cs_objects t where t.id = :i", [key])
            assert check.fetchone() == pair
            return
        with pytest.raises(oracle.OraOperationalError) as error:
            cursor.execute("insert into cs_objects values (:i, :p, :w)", [key, pair, words])
        assert error.value.error_code == "12713"
        assert str(error.value).startswith(
            f'NET: The character "{lost}" (U+{ord(lost):04X}) is not in the database character set {charset}'
            f' ({where})'), str(error.value)
        cursor = c.cursor()
        cursor.execute(f"select id from cs_objects where id = {key}")
        assert cursor.fetchall() == []
        # A procedure's object argument the same way.
        if "CS_PAIR" in where:
            with pytest.raises(oracle.OraOperationalError) as error:
                c.cursor().callproc("cs_pass", [pair, None])
            assert error.value.error_code == "12713"
            assert f"the database character set {charset} ({where})" in str(error.value)
    finally:
        c.close()

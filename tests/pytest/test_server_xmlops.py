"""The test server's XMLType facts that python-oracledb (thin mode, written
apart from this project) can see: the built-in SYS.XMLTYPE in the
dictionary of a new database and XMLType documents fetched as text.  The server's XPath and
style-sheet subset (xmlops.py) is checked against results worked out by
hand from the XPath 1.0 and XSLT 1.0 rules; python-oracledb cannot bind an
XMLType, so the blocks that use them are the C++ tests' to run."""

import os
import sys
from xml.dom import minidom

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))

from tnsserver import xmlops   # noqa: E402
from tnsserver.sqlengine_values import OraError   # noqa: E402

USERS = [{"name": "scott", "password": "tiger", "verifier": 18453}]


@pytest.fixture(scope="module")
def oracledb():
    return pytest.importorskip("oracledb")


@pytest.fixture
def conn(oracledb):
    """A connection to a new server: nothing has run DDL yet."""
    from harness import ServerProcess
    with ServerProcess(timeout=120, users=USERS) as process:
        connection = oracledb.connect(user="scott", password="tiger",
                                      dsn=f"{process.host}:{process.port}/test")
        yield connection
        connection.close()


def test_a_new_database_lists_the_built_in_opaque_types(conn):
    cursor = conn.cursor()
    cursor.execute("select owner, type_name from all_types where type_name in ('XMLTYPE', 'ANYDATA')"
                   " order by type_name")
    assert cursor.fetchall() == [("SYS", "ANYDATA"), ("SYS", "XMLTYPE")]


def test_documents_come_back_as_text(conn):
    cursor = conn.cursor()
    cursor.execute("create table xo_docs (k number, d sys.xmltype)")
    cursor.execute("insert into xo_docs values (1, xmltype('<r><a n=\"1\">x</a></r>'))")
    cursor.execute("select d from xo_docs")
    assert cursor.fetchone() == ('<r><a n="1">x</a></r>',)


DOCUMENT = ('<r xmlns:p="urn:p"><a n="1">x &amp; y</a><a n="2"><b>t</b></a>'
            '<p:c>pc</p:c></r>')

# (path, namespace map, the nodes' XML joined, or None for no node)
EXTRACTS = [
    ("/r/a[2]/b", "", "<b>t</b>"),
    ("/r/a/@n", "", "12"),
    ("/r/a[1]/text()", "", "x &amp; y"),
    ("/r/*[3]", "", '<p:c xmlns:p="urn:p">pc</p:c>'),
    ("/r/q:c", 'xmlns:q="urn:p"', '<p:c xmlns:p="urn:p">pc</p:c>'),
    ("/r/a[3]", "", None),
    ("/r/c", "", None),
]


@pytest.mark.parametrize("path,namespaces,expected", EXTRACTS)
def test_extract(path, namespaces, expected):
    document = minidom.parseString(DOCUMENT.encode())
    assert xmlops.extract(document, path, xmlops.namespace_map(namespaces)) == expected


@pytest.mark.parametrize("path", ["r/a", "/r//a", "/r/a[", "/r/x:a", "/r/@n/b", "/r/a[1]/text()/b"])
def test_paths_outside_the_subset_are_refused(path):
    document = minidom.parseString(DOCUMENT.encode())
    with pytest.raises(OraError) as error:
        xmlops.extract(document, path, {})
    assert error.value.code == 31013


def test_transform():
    document = minidom.parseString(DOCUMENT.encode())
    sheet = minidom.parseString(
        b'<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
        b'<xsl:template match="/"><list><xsl:for-each select="/r/a"><n k="v">'
        b'<xsl:value-of select="@n"/></n></xsl:for-each><xsl:text>&lt;</xsl:text>'
        b'<t><xsl:value-of select="/r/a[1]"/></t></list></xsl:template></xsl:stylesheet>')
    assert xmlops.transform(document, sheet) == \
        '<list><n k="v">1</n><n k="v">2</n>&lt;<t>x &amp; y</t></list>'


def test_style_sheet_elements_outside_the_subset_are_refused():
    document = minidom.parseString(DOCUMENT.encode())
    sheet = minidom.parseString(
        b'<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">'
        b'<xsl:template match="/"><xsl:if test="1"/></xsl:template></xsl:stylesheet>')
    with pytest.raises(OraError) as error:
        xmlops.transform(document, sheet)
    assert error.value.code == 31020

"""XMLType operations that run on the server, in the blocks a client sends
for them (`DECLARE XML SYS.XMLTYPE := :1; BEGIN ... END;`):

  :2 := XML.Extract(:3, :4)        XPath :3 with namespace map :4 (or NULL)
  :2 := XML.ExistsNode(:3, :4)     1 or 0
  :2 := XML.Transform(:3)          :3 the style sheet (an XMLType)
  :2 := XML.IsSchemaBased          0: this server registers no schemas
  :2 := XML.IsSchemaValid(:3)      0 without a URL; a URL is unknown
                                   (ORA-31000)
  :2 := XML.GetSchemaURL; :3 := XML.GetRootElement;

The XPath subset: absolute paths of child steps (`name`, `p:name`, `*`),
each with positional predicates `[n]`, then optionally `@name` or
`text()`.  The namespace map is `xmlns:p="uri" ...` (`xmlns="uri"` gives
unprefixed names a namespace).  A result is the nodes' XML (elements with
the namespace declarations they use, escaped text and attribute values)
joined; no node gives NULL.  The style-sheet subset: one
`xsl:template match="/"` whose body holds literal elements, text,
`xsl:text`, `xsl:value-of select` and `xsl:for-each select` (paths
absolute or relative to the current node, `.` the node itself).
"""

import re
from xml.dom import minidom
from xml.parsers.expat import ExpatError
from xml.sax.saxutils import escape, quoteattr

XSL_NS = "http://www.w3.org/1999/XSL/Transform"

_HEAD = r"^\s*DECLARE\s+XML\s+SYS\.XMLTYPE\s*:=\s*:1\s*;\s*BEGIN\s*"
_TAIL = r"\s*END\s*;?\s*$"
BLOCKS = [
    (re.compile(_HEAD + r":2\s*:=\s*XML\s*\.\s*Extract\s*\(\s*:3\s*,\s*:4\s*\)\s*;" + _TAIL, re.I),
     "extract"),
    (re.compile(_HEAD + r":2\s*:=\s*XML\s*\.\s*ExistsNode\s*\(\s*:3\s*,\s*:4\s*\)\s*;" + _TAIL, re.I),
     "exists"),
    (re.compile(_HEAD + r":2\s*:=\s*XML\s*\.\s*Transform\s*\(\s*:3\s*\)\s*;" + _TAIL, re.I),
     "transform"),
    (re.compile(_HEAD + r":2\s*:=\s*XML\s*\.\s*IsSchemaBased\s*(\(\s*\))?\s*;" + _TAIL, re.I),
     "schema_based"),
    (re.compile(_HEAD + r":2\s*:=\s*XML\s*\.\s*IsSchemaValid\s*\(\s*:3\s*\)\s*;" + _TAIL, re.I),
     "schema_valid"),
    (re.compile(_HEAD + r":2\s*:=\s*XML\s*\.\s*GetSchemaURL\s*(\(\s*\))?\s*;\s*:3\s*:=\s*XML\s*\.\s*"
                r"GetRootElement\s*(\(\s*\))?\s*;" + _TAIL, re.I),
     "schema"),
]


def _ora(code, text):
    from .sqlengine_values import OraError
    return OraError(code, text)


def _invalid_xpath(path):
    return _ora(31013, "Invalid XPATH expression: %s" % path)


def matches(sql):
    return any(pattern.match(sql) for pattern, _ in BLOCKS)


# Documents -----------------------------------------------------------------------------

def _document(value):
    """The DOM of an XMLType bind value (None for NULL)."""
    from .objimage import Obj
    if value is None:
        return None
    if not (isinstance(value, Obj) and value.type.opaque and not value.type.anydata):
        from . import objects
        raise _ora(932, "inconsistent datatypes: expected SYS.XMLTYPE got %s"
                   % objects.type_text(value))
    try:
        return minidom.parseString(value.items[0].encode("utf-8"))
    except ExpatError as exc:
        raise _ora(31011, "XML parsing failed\nLPX-00000: %s" % exc) from None


def _xmltype(text):
    from . import objects
    from .execute import database
    if not text:
        return None
    return objects.Obj(objects.catalog(database()).types[("SYS", "XMLTYPE")], [text])


# XPath ---------------------------------------------------------------------------------

_STEP = re.compile(r"^(\*|[A-Za-z_][\w.-]*(?::[A-Za-z_][\w.-]*)?)((?:\[\s*\d+\s*\])*)$")
_LAST = re.compile(r"^(@(?:[A-Za-z_][\w.-]*(?::[A-Za-z_][\w.-]*)?)|text\(\s*\))$")


def namespace_map(text):
    """prefix -> URI of `xmlns:p="uri" xmlns="uri"` ("" the default)."""
    mapping = {}
    if not text:
        return mapping
    rest = text.strip()
    item = re.compile(r"""^xmlns(?::([A-Za-z_][\w.-]*))?\s*=\s*("[^"]*"|'[^']*')\s*""")
    while rest:
        m = item.match(rest)
        if m is None:
            raise _ora(31013, "Invalid XPATH expression: namespace map %s" % text)
        mapping[m.group(1) or ""] = m.group(2)[1:-1]
        rest = rest[m.end():]
    return mapping


def _qname(name, namespaces, path, attribute=False):
    """(namespace URI or None, local name) of a step's name."""
    if ":" in name:
        prefix, local = name.split(":", 1)
        if prefix not in namespaces:
            raise _invalid_xpath(path)
        return namespaces[prefix], local
    # An unprefixed attribute has no namespace, whatever the default.
    return (None if attribute else namespaces.get("") or None), name


def _children(node, uri, local):
    out = []
    for child in node.childNodes:
        if child.nodeType != child.ELEMENT_NODE:
            continue
        if local != "*" and (child.localName != local or (child.namespaceURI or None) != uri):
            continue
        out.append(child)
    return out


def select(context, path, namespaces):
    """The nodes path selects from context (a document or an element)."""
    if not path or path.strip() != path:
        raise _invalid_xpath(path)
    if path == ".":
        return [context]
    absolute = path.startswith("/")
    if absolute:
        if path.startswith("//") or path == "/":
            raise _invalid_xpath(path)
        node = context if context.nodeType == context.DOCUMENT_NODE else context.ownerDocument
        steps = path[1:].split("/")
    else:
        node = context
        steps = path.split("/")
    nodes = [node]
    for i, step in enumerate(steps):
        last = i == len(steps) - 1
        m = _STEP.match(step)
        if m is None:
            if last and _LAST.match(step):
                return _final(nodes, step, namespaces, path)
            raise _invalid_xpath(path)
        uri, local = (None, "*") if m.group(1) == "*" else _qname(m.group(1), namespaces, path)
        positions = [int(p) for p in re.findall(r"\d+", m.group(2))]
        found = []
        for parent in nodes:
            matched = _children(parent, uri, local)
            for position in positions:
                matched = matched[position - 1:position] if position >= 1 else []
            found.extend(matched)
        nodes = found
    return nodes


def _final(nodes, step, namespaces, path):
    if step.startswith("@"):
        uri, local = _qname(step[1:], namespaces, path, attribute=True)
        out = []
        for node in nodes:
            if node.nodeType != node.ELEMENT_NODE:
                continue
            attr = node.getAttributeNodeNS(uri, local) if uri else node.getAttributeNode(local)
            if attr is not None:
                out.append(attr)
        return out
    return [child for node in nodes for child in node.childNodes
            if child.nodeType in (child.TEXT_NODE, child.CDATA_SECTION_NODE)]


def _declarations(element):
    """The xmlns declarations in scope at element that it or its subtree
    uses but does not declare itself."""
    used = set()
    for node in [element] + element.getElementsByTagName("*"):
        if node.prefix:
            used.add(node.prefix)
        elif node.namespaceURI:
            used.add("")
    scope = {}
    parent = element.parentNode
    while parent is not None and parent.nodeType == parent.ELEMENT_NODE:
        for name, value in parent.attributes.items():
            key = name[6:] if name.startswith("xmlns:") else "" if name == "xmlns" else None
            if key is not None and key not in scope:
                scope[key] = value
        parent = parent.parentNode
    own = {name for name in element.attributes.keys() if name == "xmlns" or name.startswith("xmlns:")}
    return [("xmlns:" + p if p else "xmlns", scope[p]) for p in sorted(used)
            if p in scope and ("xmlns:" + p if p else "xmlns") not in own]


def serialize(node):
    if node.nodeType == node.ATTRIBUTE_NODE:
        return escape(node.value)
    if node.nodeType in (node.TEXT_NODE, node.CDATA_SECTION_NODE):
        return escape(node.data)
    if node.nodeType == node.DOCUMENT_NODE:
        return serialize(node.documentElement)
    copy = node.cloneNode(True)
    for name, value in _declarations(node):
        copy.setAttribute(name, value)
    return copy.toxml()


def extract(document, path, namespaces):
    if not path.startswith("/"):
        raise _invalid_xpath(path)
    nodes = select(document, path, namespaces)
    return "".join(serialize(n) for n in nodes) or None


def string_value(node):
    if node.nodeType == node.ATTRIBUTE_NODE:
        return node.value
    if node.nodeType in (node.TEXT_NODE, node.CDATA_SECTION_NODE):
        return node.data
    return "".join(string_value(c) for c in node.childNodes
                   if c.nodeType in (c.ELEMENT_NODE, c.TEXT_NODE, c.CDATA_SECTION_NODE))


# XSLT ----------------------------------------------------------------------------------

def _unsupported(what):
    return _ora(31020, "The operation is not allowed, Reason: unsupported XSL %s" % what)


def transform(document, stylesheet):
    root = stylesheet.documentElement
    if root.namespaceURI != XSL_NS or root.localName not in ("stylesheet", "transform"):
        raise _unsupported("document: the root is no xsl:stylesheet")
    templates = [c for c in root.childNodes if c.nodeType == c.ELEMENT_NODE]
    main = None
    for t in templates:
        if t.namespaceURI != XSL_NS or t.localName not in ("template", "output"):
            raise _unsupported("element %s" % t.tagName)
        if t.localName == "template":
            if t.getAttribute("match") != "/" or main is not None:
                raise _unsupported("template match=%r" % t.getAttribute("match"))
            main = t
    if main is None:
        return None
    namespaces = {p[6:]: v for p, v in root.attributes.items() if p.startswith("xmlns:")}
    return "".join(_apply(child, document, namespaces) for child in main.childNodes) or None


def _apply(node, current, namespaces):
    if node.nodeType == node.TEXT_NODE:
        return escape(node.data) if node.data.strip() else ""
    if node.nodeType != node.ELEMENT_NODE:
        return ""
    if node.namespaceURI == XSL_NS:
        if node.localName == "text":
            return escape(string_value(node))
        if node.localName == "value-of":
            nodes = select(current, node.getAttribute("select"), namespaces)
            return escape(string_value(nodes[0])) if nodes else ""
        if node.localName == "for-each":
            return "".join(_apply(child, item, namespaces)
                           for item in select(current, node.getAttribute("select"), namespaces)
                           for child in node.childNodes)
        raise _unsupported("element %s" % node.tagName)
    attrs = "".join(" %s=%s" % (name, quoteattr(value)) for name, value in node.attributes.items()
                    if not (name.startswith("xmlns:") and value == XSL_NS))
    body = "".join(_apply(child, current, namespaces) for child in node.childNodes)
    return "<%s%s>%s</%s>" % (node.tagName, attrs, body, node.tagName) if body \
        else "<%s%s/>" % (node.tagName, attrs)


# The blocks ----------------------------------------------------------------------------

def run_block(session, sql, statement, binds):
    from . import sqlengine
    result = sqlengine.Result(statement)
    kind = next(k for pattern, k in BLOCKS if pattern.match(sql))
    document = _document(binds.get("1"))
    outs = result.out_binds
    if kind == "schema":
        outs["2"] = None
        outs["3"] = document.documentElement.localName if document is not None else None
        return result
    if document is None:
        outs["2"] = None
        return result
    if kind in ("extract", "exists"):
        path = binds.get("3")
        if not isinstance(path, str):
            raise _invalid_xpath(path)
        text = extract(document, path, namespace_map(binds.get("4")))
        outs["2"] = _xmltype(text) if kind == "extract" else (1 if text is not None else 0)
    elif kind == "transform":
        sheet = _document(binds.get("3"))
        outs["2"] = _xmltype(transform(document, sheet)) if sheet is not None else None
    elif kind == "schema_based":
        outs["2"] = 0
    else:
        url = binds.get("3")
        if url:
            raise _ora(31000, "Resource '%s' is not an XDB schema document" % url)
        outs["2"] = 0
    return result

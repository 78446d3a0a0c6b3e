"""UTL_REF in PL/SQL blocks: UTL_REF.UPDATE_OBJECT(ref, object) writes an
object over the row of the object table that its REF names.

The stand-in client library's object-cache flush sends it (a client
library's object cache writes a pinned object back to its row the same
way).  The block's parser (objects.run_block) hands over after the
package name.
"""

import struct


def run_call(session, cat, toks, ctx):
    """`.UPDATE_OBJECT(ref, object);` after UTL_REF."""
    from .objects import _ora, evaluate, parse_expr
    from .objimage import Obj, Ref
    toks.expect_op(".")
    pos = toks.tok.pos
    name = toks.ident()
    if name != "UPDATE_OBJECT":
        raise _ora(6550, "line 1, column %d:\nPLS-00302: component '%s' must be declared" % (pos + 1, name))
    toks.expect_op("(")
    ref = evaluate(parse_expr(toks, cat, session), ctx)
    toks.expect_op(",")
    obj = evaluate(parse_expr(toks, cat, session), ctx)
    toks.expect_op(")")
    toks.expect_op(";")
    if ref is not None and not isinstance(ref, Ref) or obj is not None and not isinstance(obj, Obj):
        raise _ora(6550, "line 1, column %d:\nPLS-00306: wrong number or types of arguments in call to "
                   "'UPDATE_OBJECT'" % (pos + 1))
    table, number = _referenced_row(cat, session, ref)
    if table is None:
        raise _ora(21700, "object does not exist or is marked for delete")
    if obj is None or obj.type is not table.of_type:
        raise _ora(932, "inconsistent datatypes: expected %s.%s" % (table.of_type.owner, table.of_type.name))
    table.update(session, number, list(obj.items))


def _referenced_row(cat, session, ref):
    """The object table and row number a REF names (its bytes: 0x01, UB4
    table object number, UB4 row number, type OID); (None, None) for a
    NULL or dangling REF."""
    if ref is None or len(ref.data) != 25 or ref.data[0] != 1:
        return None, None
    table_number, row_number = struct.unpack(">II", ref.data[1:9])
    for table in list(cat.tables.values()):
        if table.object_number == table_number and table.of_type is not None:
            if table.get(session, row_number) is None:
                return None, None
            return table, row_number
    return None, None

"""A fetch that fails part-way, for the clients' tests of what a failed
fetch leaves behind.

With the scenario word `fetchfail-N` the rows of every cursor of the
connection end after its Nth row with a server error, as when the server
gives up on a long query whose first rows are already on their way
(ORA-01555, the classic case).  A reply that would carry a row past the
Nth carries the rows up to it, then the call status with the error; a
cursor of N rows or fewer is not touched.  A later fetch of that cursor
fails the same way with no rows."""

from . import sqlengine_values as sv

SNAPSHOT_TOO_OLD = 1555
SNAPSHOT_TOO_OLD_TEXT = 'snapshot too old: rollback segment number 0 with name "" too small'


def cut(session, cursor, batch, failure):
    """(the rows of `batch` the reply still carries, the error it ends
    with); `batch` starts at the cursor's position."""
    limit = getattr(session.scenario, "fetchfail", 0)
    if not limit or failure is not None or cursor.position + len(batch) <= limit:
        return batch, failure
    kept = batch[:max(limit - cursor.position, 0)]
    session.log("fetchfail", cursor=cursor.id, at=cursor.position + len(kept))
    return kept, sv.OraError(SNAPSHOT_TOO_OLD, SNAPSHOT_TOO_OLD_TEXT)

// What the stand-in client library's controls hand the tests beside the
// call-interface entries (tests/oracle/standin/DirectStandIn.cpp): the
// counts of its statement cache, summed over every service context since
// the library was loaded, and what its direct-path fakes were given.  Plain
// data, filled under the library's lock.
#pragma once

#include <cstdint>

namespace kx {

struct TStandInStmtCacheCounts {
  int64_t Hits = 0;             // OCIStmtPrepare2 handed out a cached statement
  int64_t Misses = 0;           // OCIStmtPrepare2 made a new statement
  int64_t Cached = 0;           // OCIStmtRelease kept the statement
  int64_t Evicted = 0;          // the least recently used went past the size
  int64_t ReleasedDeleted = 0;  // OCIStmtRelease with OCI_STRLS_CACHE_DELETE
};

// What the direct-path fakes were given since the last StandInDirPathReset.
struct TStandInDirPathCounts {
  int64_t Prepares = 0;         // OCIDirPathPrepare succeeded
  int64_t ToStreamCalls = 0;    // OCIDirPathColArrayToStream calls
  int64_t LoadStreamCalls = 0;  // OCIDirPathLoadStream calls
  int64_t RowsLoaded = 0;       // rows the loads took
  int64_t Finishes = 0;         // OCIDirPathFinish succeeded
};

// The controls' shapes, for dlsym.
using TStandInStmtCacheCountsProc = void (*)(TStandInStmtCacheCounts* counts);
// Statements in the cache of a service context; -1 when it has no cache.
using TStandInCachedStatementsProc = int64_t (*)(const void* serviceContext);
using TStandInDirPathCountsProc = void (*)(TStandInDirPathCounts* counts);
// The last prepared context: "schema.table columns=n buffer=b", then one
// line per column: "name type=t size=s" and, where set, " precision=p",
// " scale=s", " charset=c" (each id set, in order), " format=f".  Copied
// into the buffer (no terminator); answers the full length.
using TStandInDirPathDescriptionProc = int64_t (*)(char* buffer, int64_t size);
// Loaded row `index` (from 0): its entries joined by "|", each "NULL" or
// its bytes in upper-case hexadecimal; -1 past the rows.
using TStandInDirPathRowProc = int64_t (*)(int64_t index, char* buffer, int64_t size);
// Forgets the record; a text entry equal to rejectText (null: none) then
// fails its row's conversion with ORA-01722.
using TStandInDirPathResetProc = void (*)(const char* rejectText);

}  // namespace kx

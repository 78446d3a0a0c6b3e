// What the stand-in client library's controls hand the tests beside the
// call-interface entries (tests/oracle/standin/DirectStandIn.cpp): the
// counts of its statement cache, summed over every service context since
// the library was loaded.  Plain data, filled under the library's lock.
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

// The controls' shapes, for dlsym.
using TStandInStmtCacheCountsProc = void (*)(TStandInStmtCacheCounts* counts);
// Statements in the cache of a service context; -1 when it has no cache.
using TStandInCachedStatementsProc = int64_t (*)(const void* serviceContext);

}  // namespace kx

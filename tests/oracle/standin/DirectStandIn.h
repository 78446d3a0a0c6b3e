// What the units of the stand-in client library share: the library's lock
// and start-up (DirectStandIn.cpp), direct mode's routines, the records the
// Oracle 7 entries keep in the logon and cursor data areas
// (DirectStandIn7.cpp), and what only a client of release 8.0 has
// (DirectStandIn80.cpp).  Everything here is local to the library (hidden
// visibility); only the exports of DirectStandIn.map leave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "oracle/call/OraCallProto.h"

#define KX_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace kx {

struct TOCI8Entries;

namespace standin {

// The five version numbers of the imitated client.  They are the only thing
// compiled per library (DirectStandInVersion.cpp); the other units are
// compiled once and shared by every library.  Read by the entries'
// resolvers, which run while the library is being loaded: a constant with
// no relocation, so it is ready before anything else.
extern const int32_t kClientVersion[5];
// Major and minor number as one: 1102 for 11.2, 703 for 7.3.
inline int32_t Release() { return kClientVersion[0] * 100 + kClientVersion[1]; }
// A client of release 7.3 has the Oracle 7 entries only.
inline bool Oracle7Only() { return Release() < 800; }
// A client below 8.1 keeps a ROWID descriptor's record in its own layout.
inline bool RowIdRecords() { return !Oracle7Only() && Release() < 801; }

// Run by every export before it does anything: the library's own start-up
// steps, once.
void EnsureStarted();

// One export's call: the library's lock, unless this thread is inside the
// library already, and the start-up.
class TLibraryCall {
 public:
  TLibraryCall();
  ~TLibraryCall();
  TLibraryCall(const TLibraryCall&) = delete;
  TLibraryCall& operator=(const TLibraryCall&) = delete;

 private:
  const bool FTook;
};

// Direct mode's routines, by entry.
const TOCI8Entries& Direct();

// What a new service context of `environment` takes from the client (its
// character set and the connect time-out); a status.
int32_t PrepareServiceContext(const void* environment, void* serviceContext, void* errorHandle);

// ---- the stand-in's record in a data area ----
//
// Logon and cursor data areas are 88 bytes the caller owns, the host data
// area 512: the sizes a 64-bit client of the Oracle 7 style gives them; the
// stand-in writes them whole as such a client does, so that a caller's
// smaller block shows (64, 64 and 256 are the 32-bit sizes).  The fields
// the published Oracle 7 interface defines sit at their places (see
// DirectStandIn7.cpp); the stand-in keeps its own record behind them: a
// tag at kAreaTagAt (8 bytes) and a pointer at kAreaRecordAt (8 bytes),
// 40 + 8 + 8 = 56 <= 88.
inline constexpr size_t kDataAreaSize = 88;
inline constexpr size_t kHostAreaSize = 512;
inline constexpr size_t kAreaTagAt = 40;
inline constexpr size_t kAreaRecordAt = 48;
// A logon data area: the pointer is the service context.
inline constexpr uint64_t kLdaTag = 0x4B584C4441303037;  // "KXLDA007"

// Marks a logon data area as the stand-in's, for `serviceContext`.
void WriteLdaRecord(void* lda, void* serviceContext);
// The service context of a stand-in logon data area; null for any other
// area.
void* LdaServiceContext(const void* lda);

// The text of the last failure on a logon data area (its cursors'
// included), which oerhms hands out.
void RecordLdaError(const void* lda, const std::string& message);
std::string LdaError(const void* lda);
void ForgetLdaError(const void* lda);

// OCISvcCtxToLda: the area, written whole, for the OCI 8 session of
// `serviceContext`, on which the Oracle 7 entries run beside the session's
// own calls (the Oracle 7 record borrows the session).  A status.
int32_t LendSessionToArea(void* lda, void* serviceContext);
// The service context goes: the Oracle 7 record that borrowed it, and the
// cursors opened on its areas, go with it.
void ForgetAreaSession(const void* serviceContext);
// An Oracle 7 logon ends: no OCI 8 caller borrows its service context any
// longer (OCILdaToSvcCtx).
void ForgetContextBorrows(const void* serviceContext);

// The four numbers of the physical ROWID a direct-mode ROWID descriptor
// holds (big-endian there), written in host byte order at `out` + the
// offsets of the object (4 bytes), file (2), block (4) and row (2).
struct TRowIdPlaces {
  size_t Object, File, Block, Row;
};
void WriteRowIdNumbers(const void* rowidDescriptor, uint8_t* out, const TRowIdPlaces& places);

// ---- release 8.0 (DirectStandIn80.cpp) ----

// The statement attribute of the last processed row's ROWID.
inline constexpr uint32_t kAttrLastRowId = 19;

// OCIInitialize and OCIEnvInit, which a client below 8.1 makes its
// environments with: an environment of direct mode in the mode
// OCIInitialize was given.
int32_t Initialize(uint32_t mode, void* context, TOCIMalloc mallocCallback, TOCIRealloc reallocCallback,
                   TOCIMfree freeCallback);
int32_t EnvInit(void** environment, uint32_t mode, size_t extraMemorySize, void** userMemory);
// The ROWID descriptor of a client below 8.1 (RowIdRecords()): 8 bytes of
// head, then the record (object ub4 at 0, file ub2 at 4, block ub4 at 8,
// row ub2 at 12, host byte order).
int32_t RowIdRecordAlloc(const void* environment, void** descriptor);
bool IsRowIdRecord(const void* descriptor);
int32_t RowIdRecordFree(void* descriptor);
// The statement's attribute 19 (the last row's ROWID) into a record.
int32_t RowIdRecordFill(const void* statement, void* descriptor, void* errorHandle);

}  // namespace standin
}  // namespace kx

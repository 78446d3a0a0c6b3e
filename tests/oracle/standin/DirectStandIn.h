// What the two units of the stand-in client library share: the library's
// lock and start-up (DirectStandIn.cpp), direct mode's routines, and the
// records the Oracle 7 entries keep in the logon and cursor data areas
// (DirectStandIn7.cpp).  Everything here is local to the library (hidden
// visibility); only the exports of DirectStandIn.map leave it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "oracle/call/OraCallProto.h"

#ifndef KX_STANDIN_CLIENT
#error KX_STANDIN_CLIENT must give the five numbers of the imitated client version
#endif

#define KX_STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace kx {

struct TOCI8Entries;

namespace standin {

inline constexpr int32_t kClientVersion[5] = {KX_STANDIN_CLIENT};
// Major and minor number as one: 1102 for 11.2, 703 for 7.3.
inline constexpr int32_t kRelease = kClientVersion[0] * 100 + kClientVersion[1];
// A client of release 7.3 has the Oracle 7 entries only.
inline constexpr bool kOracle7Only = kRelease < 800;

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
// Logon and cursor data areas are 64 bytes the caller owns.  The fields
// the published Oracle 7 interface defines sit at their places (see
// DirectStandIn7.cpp); the stand-in keeps its own record in the reserved
// tail: a tag at kAreaTagAt (8 bytes) and a pointer at kAreaRecordAt (8
// bytes), 40 + 8 + 8 = 56 <= 64.
inline constexpr size_t kDataAreaSize = 64;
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

}  // namespace standin
}  // namespace kx

// The function table of direct mode and the registration of its routines.
//
// In direct mode no client library is loaded: the Direct home's table is a
// TDirectAPI, whose Init copies the direct-mode routines into the 116
// entries that direct mode implements (kDirectEntries); every other entry
// keeps its placeholder, so a call of, say, OCISessionGet raises "OCI
// function is not linked".  The routines themselves live in the direct-mode
// subsystem above this one, which cannot be linked from here: its start-up
// stores them, under the names of their entries, in the process-wide table
// DirectOCIRoutines(), and TDirectAPI::Init copies from there.  Until then
// every registered entry is a placeholder too.
//
// DirectOCIRoutines() is written only by start-up (and by tests, which
// restore it) and read afterwards by Init from any thread.  Every call of
// it counts as a change of the registration (the caller may write through
// the reference it gets), so a filled table learns of a change from one
// counter instead of comparing the entries.
#pragma once

#include <atomic>
#include <cstdint>

#include "oracle/call/OraCall.h"

namespace kx {

// The entries direct mode fills, by number.
// clang-format off
inline constexpr int32_t kDirectEntries[116] = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,  // OCIAttrGet .. OCIDescriptorFree
    19, 20, 21, 24, 25, 27, 28, 29, 30, 31, 37, 38,            // OCIErrorGet .. OCITransCommit
    42, 43, 44, 46, 47, 48, 50,                                 // OCIStmtExecute .. OCIStmtGetNextResult
    55, 61, 62, 63, 67, 68, 69, 70, 71, 72, 74, 77, 78, 80, 81, // OCILobCharSetForm .. OCILobWrite
    87, 90, 91, 92, 93, 96, 103, 105, 109, 113, 114,            // OCIObjectCopy .. OCITypeByRef
    115, 116, 117, 118, 120, 121,                               // OCICollAppend .. OCICollTrim
    129, 130, 131, 132, 133, 134, 135, 136, 140,                // OCINumberAssign .. OCIRefIsNull
    142, 143, 144, 145, 146, 147, 148, 152, 154, 155,           // OCIStringAllocSize .. OCIEnvCreate
    167, 168, 169, 170, 171, 172, 173, 174, 175, 176,           // OCIDateTimeConstruct .. OCIDateTimeCompare
    177, 178, 179, 180, 181, 182, 183, 184, 185, 186,           // OCIIntervalFromText .. OCIIntervalFromNumber
    188, 189, 199, 200, 201, 202, 203, 204, 205,                // OCIXMLTypeNew .. OCIRowidToChar
};
// clang-format on

// The registration table of the direct-mode routines, for writing: each
// call moves the registration's generation on, and the next Init of every
// direct table copies the entries again.  Write it from one thread while
// no connection runs (start-up, shut-down, a test).
TOCI8Entries& DirectOCIRoutines();

class TDirectAPI : public TOCI8API {
  KX_DECLARE_CLASS(TDirectAPI, TOCI8API)

 public:
  using TOCI8API::TOCI8API;

  // Copies the registered routines into the direct-mode entries and marks
  // the table filled.  The home hands the table out through Init before
  // every call of a value object, so a filled table whose registration has
  // not been handed out for writing since its last copy returns at once
  // (one compare of two generation numbers, no lock); otherwise the
  // entries are copied again, under the lock.
  void Init() override;

 private:
  // The registration's generation at the last copy; 0 before the first.
  std::atomic<uint64_t> FCopiedGeneration{0};
};

}  // namespace kx

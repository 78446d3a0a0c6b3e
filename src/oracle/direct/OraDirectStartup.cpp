// Start-up steps of the Oracle direct mode, in load order.
#include "oracle/direct/OraDirectStartup.h"

#include "oracle/call/OraHome.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetCharset.h"
#include "oracle/direct/OraNetDescribe.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetSettings.h"
#include "oracle/direct/OraNetStatementCalls.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx {

namespace {

void RegisterAllNetRoutines() {
  RegisterDirectOCIRoutines();
  RegisterDirectOCIStatementRoutines();
  RegisterDirectOCIDescribeRoutines();
  RegisterDirectOCILobRoutines();
  RegisterDirectOCIObjectRoutines();
  RegisterDirectOCIXmlTypeRoutines();
  RegisterDirectOCIAnyDataRoutines();
}

void UnregisterAllNetRoutines() {
  UnregisterDirectOCIAnyDataRoutines();
  UnregisterDirectOCIXmlTypeRoutines();
  UnregisterDirectOCIObjectRoutines();
  UnregisterDirectOCIDescribeRoutines();
  UnregisterDirectOCILobRoutines();
  UnregisterDirectOCIStatementRoutines();
  UnregisterDirectOCIRoutines();
}

void NetClassesShutdown() {
  OracleIntArrayEncoding::ReleaseInstance();
  OraCharsetNamesShutdown();
}

// The direct home's environments hold direct-mode handles (the environment
// and its error handle), which only the routines registered here free: they
// go before the routines do.  The homes themselves go later, when the
// function table no longer leads here, and would free nothing.
void ReleaseDirectEnvironments() {
  TOracleHomes* homes = OracleHomes();
  if (homes && homes->DirectHome()) homes->GetDirectHome()->FreeOCI();
}

const TStartupStep kOraDirectSteps[] = {
    // The process-wide settings, fixed at load.
    {"oradirect.settings", InitDirectMode, nullptr},
    // The direct-mode routines, into the function table's registration.
    {"oradirect.routines", RegisterAllNetRoutines, UnregisterAllNetRoutines},
    // The character-set name list; the integer-array encoding made on demand.
    {"oradirect.classes", OraCharsetNamesStartup, NetClassesShutdown},
    // Last, so that its shut-down runs while the routines stand.
    {"oradirect.environments", nullptr, ReleaseDirectEnvironments},
};

}  // namespace

std::span<const TStartupStep> OraDirectStartupSteps() { return kOraDirectSteps; }

}  // namespace kx

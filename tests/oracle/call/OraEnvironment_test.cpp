// Environments and service contexts over the stand-in client library:
// creation modes, sharing, counts, release and the errors on the way.
#include "oracle/call/OraEnvironment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OraCallTestUtil.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"

using namespace kx;
using oracall_test::TStandInHomes;

namespace oracall_env_test {


// A counted service context: one reference while in scope.
class TSvcCtxRef {
 public:
  // If the TOCISvcCtx constructor throws, this object never comes into being, so its destructor
  // does not run and there is no reference to give back. The refusal tests rely on that.
  TSvcCtxRef(TOCIEnvironment* environment, bool useUnicode = false)
      : FSvcCtx(new TOCISvcCtx(environment, useUnicode)) {
    // A new service context starts with a count of zero, so this takes the first reference.
    // Without it the matching ReleaseRef in Reset would have nothing to give back.
    FSvcCtx->AddRef();
  }
  ~TSvcCtxRef() { Reset(); }
  // A copy would hold the same pointer without a reference of its own, and the two destructors
  // would release one reference twice.
  TSvcCtxRef(const TSvcCtxRef&) = delete;
  TSvcCtxRef& operator=(const TSvcCtxRef&) = delete;

  // There is no null check here: after Reset the pointer is null and must not be used through this
  // operator.
  TOCISvcCtx* operator->() const { return FSvcCtx; }
  TOCISvcCtx* Get() const { return FSvcCtx; }
  // Clearing the pointer after the release makes a second call harmless, so the destructor can
  // follow an explicit Reset.
  void Reset() {
    if (FSvcCtx) FSvcCtx->ReleaseRef();
    FSvcCtx = nullptr;
  }

 private:
  TOCISvcCtx* FSvcCtx;
};

// The environment-creation lines of the stand-in's log.
std::vector<std::string> CreationLines(oracall_test::TStandIn& standIn) {
  std::vector<std::string> lines;
  for (const std::string& line : standIn.LogLines("OCI")) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The first prefix covers OCIEnvCreate, OCIEnvNlsCreate and OCIEnvInit. Log order is kept,
    // which lets the two-call sequence of the 8.0 clients be compared as a sequence.
    if (line.rfind("OCIEnv", 0) == 0 || line.rfind("OCIInitialize", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Copies the process-wide settings when made and puts them back when it goes out of scope, also
// when a test leaves early. Declare it before the first change to OCISettings.
struct TRestoreSettings {
  TOCISettings Saved = OCISettings;
  ~TRestoreSettings() { OCISettings = Saved; }
};

}  // namespace oracall_env_test

using oracall_env_test::CreationLines;
using oracall_env_test::TRestoreSettings;
using oracall_env_test::TSvcCtxRef;
using oracall_test::ExpectMessage;

TEST(OraEnvironment, CreationModeByClientVersion) {
  struct TCase {
    int StandIn;
    uint16_t Version;  // 0: the stand-in's own
    bool Unicode;
    std::vector<std::string> Lines;
  };
  // Read the rows against each other. At 11200 the Unicode mode is 0x404007; at 10100 it is
  // 0x404003, without the 0x4 bit; at 9200 it is 0x4003, without 0x400000 as well. The 8-bit rows
  // from 9200 up go through OCIEnvNlsCreate and carry neither high bit. Version 8170 falls back to
  // OCIEnvCreate, and the 8.0 versions need the OCIInitialize and OCIEnvInit pair.
  const TCase cases[] = {
      {1900, 9200, true, {"OCIEnvCreate 0x4003"}},
      {1900, 9200, false, {"OCIEnvNlsCreate 0x3 873 1000"}},
      {1900, 11200, true, {"OCIEnvCreate 0x404007"}},
      {1900, 11200, false, {"OCIEnvNlsCreate 0x7 873 1000"}},
      {1900, 10100, true, {"OCIEnvCreate 0x404003"}},
      {1900, 8170, false, {"OCIEnvCreate 0x3"}},
      {1900, 8170, true, {"OCIEnvCreate 0x3"}},  // no UTF-16 before 9.0
      {1900, 8050, false, {"OCIInitialize 0x3", "OCIEnvInit 0x8"}},
      {1900, 0, true, {"OCIEnvCreate 0x404007"}},
      {1020, 0, false, {"OCIEnvNlsCreate 0x7 873 1000"}},
      {817, 0, false, {"OCIEnvCreate 0x3"}},
      {800, 0, false, {"OCIInitialize 0x2", "OCIEnvInit 0x8"}},
  };
  for (const TCase& c : cases) {
    const std::string label = oracall_test::Decimal(c.StandIn) + " as " + oracall_test::Decimal(c.Version) +
                              (c.Unicode ? " unicode" : "");
    TStandInHomes homes(c.StandIn);
    TOracleHome* home = homes.LoadedHome();
    // Changing Version after the load leaves the same library in place but makes the environment
    // choose its call as for an older client. It has to happen before the service context is made,
    // because creation looks at it then.
    if (c.Version) home->Version = c.Version;
    // GetEnvironment alone logs no creation call. The environment is created when its first
    // service context is constructed.
    TSvcCtxRef svcCtx(home->GetEnvironment(false, c.Unicode, 0));
    EXPECT_EQ(CreationLines(homes.StandIn), c.Lines) << label;
    // The helper passes false for useUnicode, yet the context reports the form of its environment.
    // This holds for 8170 too, where the creation mode has no UTF-16 bit.
    EXPECT_EQ(svcCtx->Unicode, c.Unicode) << label;
  }
}

// Varies one or more settings per row on the same 19 client and checks how each shows up in the
// mode word.
TEST(OraEnvironment, CreationModeFollowsTheSettings) {
  TRestoreSettings restore;
  struct TCase {
    bool Threaded, UseMutex, Shared, Events, NCharLiteralReplace;
    bool Unicode;
    std::string Line;
  };
  // Taking 0x7 as the usual 8-bit mode: no mutex adds 0x80 (0x87), but only when threaded, since
  // the unthreaded row drops 0x1 and gives plain 0x6. Shared adds 0x10 (0x17), and switching
  // events off removes 0x4 (0x3). The last row is Unicode without literal replacement, so 0x404007
  // becomes 0x4007.
  const TCase cases[] = {
      {true, false, false, true, true, false, "OCIEnvNlsCreate 0x87 873 1000"},
      {false, false, false, true, true, false, "OCIEnvNlsCreate 0x6 873 1000"},
      {true, true, true, true, true, false, "OCIEnvNlsCreate 0x17 873 1000"},
      {true, true, false, false, true, false, "OCIEnvNlsCreate 0x3 873 1000"},
      {true, true, false, true, false, true, "OCIEnvCreate 0x4007"},
  };
  for (const TCase& c : cases) {
    // The settings are assigned before the home is loaded and the context made, so the whole path
    // from load to creation sees the values of this row.
    OCISettings.OCIThreaded = c.Threaded;
    OCISettings.OCIUseMutex = c.UseMutex;
    OCISettings.OCIShared = c.Shared;
    OCISettings.OCIEvents = c.Events;
    OCISettings.NCharLiteralReplace = c.NCharLiteralReplace;
    TStandInHomes homes(1900);
    TSvcCtxRef svcCtx(homes.LoadedHome()->GetEnvironment(false, c.Unicode, 0));
    EXPECT_EQ(CreationLines(homes.StandIn), std::vector<std::string>{c.Line}) << c.Line;
  }
}

// Follows one home through sharing, counting, private environments and final release. The counts
// build on each other from top to bottom, so a step added in the middle shifts the later
// expectations.
TEST(OraEnvironment, SharedPrivateAndCounted) {
  TStandInHomes homes(1900);
  oracall_test::TStandIn& standIn = homes.StandIn;
  TOracleHome* home = homes.LoadedHome();
  TOCIEnvironment* shared = home->GetEnvironment(false, false, 0);
  EXPECT_FALSE(shared->Inited());  // the first service context initialises it
  {
    TSvcCtxRef first(shared);
    EXPECT_TRUE(shared->Inited());
    EXPECT_EQ(first->Environment, shared);
    EXPECT_EQ(first->Home, home);
    EXPECT_EQ(first->OCI8API, home->GetOCI8API());
    EXPECT_EQ(first->OCI7API, home->GetOCI7API());
    EXPECT_EQ(first->EnvHandle, shared->EnvHandle());
    // The environment has an error handle for its own calls and each service context allocates
    // another, so an error on one connection does not overwrite that of another. That makes the
    // two error handles counted below.
    EXPECT_NE(first->ErrorHandle, shared->ErrorHandle());
    EXPECT_EQ(shared->RefCount(), 1);
    EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_ENV), 1);
    EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_ERROR), 2);

    // A second connection with the same flags shares it.
    EXPECT_EQ(home->GetEnvironment(false, false, 0), shared);
    TSvcCtxRef second(shared);
    EXPECT_EQ(shared->RefCount(), 2);
    EXPECT_EQ(shared->SvcCtxCount(), 2);
    // This counts the service context itself, not the environment. The release below brings it
    // back to the one reference held by the helper, so the object stays alive.
    second->AddRef();
    EXPECT_EQ(second->RefCount(), 2);
    second->ReleaseRef();

    // Session handles come and go with the service context.
    first->AllocSvcCtx();
    EXPECT_NE(first->Handle, nullptr);
    EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_SVCCTX), 1);
    // A second allocation without a free in between is refused by an assertion, so the handle
    // already held is not overwritten and lost.
    EXPECT_THROW(first->AllocSvcCtx(), EAssertionFailed);
    first->FreeSvcCtx();
    EXPECT_EQ(first->Handle, nullptr);
    EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_SVCCTX), 0);
    second->AllocSvcCtx();  // freed with its service context
  }
  // The last reference leaves a shared environment in the list, initialised.
  EXPECT_EQ(shared->RefCount(), 0);
  EXPECT_TRUE(shared->Inited());
  EXPECT_EQ(home->EnvironmentCount(), 1);
  EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_SVCCTX), 0);
  // Both contexts took their error handles with them; the one left belongs to the environment.
  EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_ERROR), 1);
  {
    TSvcCtxRef again(home->GetEnvironment(false, false, 0));
    EXPECT_EQ(again->Environment, shared);
    EXPECT_EQ(standIn.LogLines("OCIEnv").size(), 1u);  // not created again
  }

  // Other flags or a private request: an environment of its own.
  TOCIEnvironment* unicode = home->GetEnvironment(false, true, 0);
  // The character form is part of what makes two shared requests match, and so is the notification
  // port below.
  EXPECT_NE(unicode, shared);
  TOCIEnvironment* withPort = home->GetEnvironment(false, false, 5000);
  EXPECT_NE(withPort, shared);
  // The three are the first shared one, the Unicode one and the one with a port. They are listed
  // from the request on, whether or not they were ever initialised.
  EXPECT_EQ(home->EnvironmentCount(), 3);
  {
    TSvcCtxRef ported(withPort);
    // The port reaches the client only when the environment is initialised, which is why the log
    // is read after a context exists.
    EXPECT_EQ(standIn.LogLines("OCIAttrSet"), std::vector<std::string>{"OCIAttrSet 1 390 5000"});
    EXPECT_EQ(withPort->NotificationPort(), 5000);
  }
  TOCIEnvironment* own = home->GetEnvironment(true, false, 0);
  EXPECT_NE(own, shared);
  // Two private requests with the same flags give two different environments. This second one
  // never gets a context, so it stays in the list uninitialised.
  EXPECT_NE(home->GetEnvironment(true, false, 0), own);
  EXPECT_EQ(home->EnvironmentCount(), 5);
  {
    TSvcCtxRef privateCtx(own);
    // Five environments are listed, but only the shared one, the one with a port and this private
    // one have been initialised. The other two hold no handle.
    EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_ENV), 3);
  }
  // The last reference to a private environment frees it.
  EXPECT_EQ(home->EnvironmentCount(), 4);
  // The first shared environment and the one with a port keep their handles although no context
  // uses them now.
  EXPECT_EQ(standIn.LiveHandles(OCI_HTYPE_ENV), 2);

  // Releasing the home frees every handle.
  homes.Homes.reset();
  EXPECT_EQ(standIn.LiveHandles(), 0);
}

// On a client that is too old the port is left out silently: the environment is still created and
// nothing is raised.
TEST(OraEnvironment, NotificationPortNeedsClient102) {
  TStandInHomes homes(1900);
  TOracleHome* home = homes.LoadedHome();
  // Must come before the service context, since initialising the environment is the point where
  // the version decides about the port.
  home->Version = 10100;
  TSvcCtxRef svcCtx(home->GetEnvironment(false, false, 5000));
  EXPECT_TRUE(homes.StandIn.LogLines("OCIAttrSet").empty());
}

// An ordinary FreeOCI refuses while something is in use and leaves it working, unlike the
// destruction of the list of homes, which forces contexts off.
TEST(OraEnvironment, ReleaseWhileInUse) {
  TStandInHomes homes(1900);
  TOracleHome* home = homes.LoadedHome();
  TOCIEnvironment* environment = home->GetEnvironment(false, false, 0);
  {
    TSvcCtxRef held(environment);
    // The counted context is found first, so the message names the service context and not the
    // environment.
    ExpectMessage([&] { home->FreeOCI(); }, "OCISvcCtx cannot be released, because it is being used", "held");
    EXPECT_TRUE(environment->Inited());
    EXPECT_EQ(held->Environment, environment);
  }
  // A service context nobody counted yet keeps the environment referenced.
  auto* uncounted = new TOCISvcCtx(environment, false);
  // With a count of zero the context itself does not object to the release, but it still holds its
  // reference to the environment. The refusal therefore comes one level up, with the other
  // message.
  ExpectMessage([&] { home->FreeOCI(); }, "OCI Environment cannot be released, because it is being used",
                "uncounted");
  EXPECT_TRUE(environment->Inited());
  // The count goes from 0 to 1 and back to 0, and reaching zero through ReleaseRef is what frees
  // the context and its hold on the environment.
  uncounted->AddRef();
  uncounted->ReleaseRef();
  // With nothing in use the release succeeds and also drops the shared environment, which a last
  // ReleaseRef alone would have kept in the list.
  home->FreeOCI();
  EXPECT_EQ(home->EnvironmentCount(), 0);
  EXPECT_EQ(homes.StandIn.LiveHandles(), 0);
}

// Destroying the list of homes cannot be refused, so contexts still in use lose their handles and
// links while the objects stay alive for their holders.
TEST(OraEnvironment, ShutDownForcesServiceContextsOff) {
  TStandInHomes homes(1900);
  TOracleHome* home = homes.LoadedHome();
  TSvcCtxRef held(home->GetEnvironment(false, false, 0));
  TSvcCtxRef privateHeld(home->GetEnvironment(true, true, 0));
  // Both contexts get a session handle first, so the check for zero live handles covers these as
  // well as the environment and error handles.
  held->AllocSvcCtx();
  privateHeld->AllocSvcCtx();
  homes.Homes.reset();  // the list is destroyed: in-use contexts are forced off
  EXPECT_EQ(homes.StandIn.LiveHandles(), 0);
  // The links are cleared because the environment and the tables go away with the home. A holder
  // that releases its context later then reaches no destroyed object.
  EXPECT_EQ(held->Environment, nullptr);
  EXPECT_EQ(held->Handle, nullptr);
  EXPECT_EQ(held->OCI8API, nullptr);
  EXPECT_EQ(privateHeld->Environment, nullptr);
  // The holders still release them later.
}

// Makes single client calls fail at successive stages of set-up and checks what is raised and that
// each failure leaves nothing half made.
TEST(OraEnvironment, ClientRefusals) {
  {
    TStandInHomes homes(1900);
    TOracleHome* home = homes.LoadedHome();
    homes.StandIn.FailNext("OCIEnvCreate", OCI_ERROR);
    TOCIEnvironment* environment = home->GetEnvironment(false, true, 0);
    ExpectMessage([&] { TSvcCtxRef svcCtx(environment); }, "Can't initialize OCI. Error -1", "env create");
    // A failed creation leaves the environment uninitialised and unreferenced, so the same object
    // can be tried again, as the next step does.
    EXPECT_FALSE(environment->Inited());
    EXPECT_EQ(environment->RefCount(), 0);
    // Its error handle refused: the environment handle does not stay behind.
    homes.StandIn.FailNext("OCIHandleAlloc", OCI_INVALID_HANDLE);
    try {
      // This attempt gets one step further: the environment handle is created and the first handle
      // allocation after it, the environment's error handle, is refused.
      TSvcCtxRef svcCtx(environment);
      ADD_FAILURE() << "no exception";
    } catch (const EOCIInitError& e) {
      EXPECT_EQ(e.Message(), "Can't initialize OCI. Error -2");
    }
    EXPECT_EQ(homes.StandIn.LiveHandles(), 0);
    // The service context's own error handle refused: it leaves nothing.
    TSvcCtxRef first(environment);
    // Armed only after the first context is complete. The environment already has its error
    // handle, so the next allocation is the one for the second context.
    homes.StandIn.FailNext("OCIHandleAlloc", OCI_ERROR);
    EXPECT_THROW(TSvcCtxRef second(environment), EOCIInitError);
    // The failed constructor gave back the reference it had taken, and only the first context is
    // still counted.
    EXPECT_EQ(environment->RefCount(), 1);
    EXPECT_EQ(environment->SvcCtxCount(), 1);
  }
  {
    // A refused call is an Oracle error with the client's text, read back
    // in the environment's form (UTF-16 in a unicode one) byte for byte.
    TStandInHomes homes(1900);
    TOracleHome* home = homes.LoadedHome();
    for (bool unicode : {false, true}) {
      TSvcCtxRef svcCtx(home->GetEnvironment(false, unicode, 0));
      svcCtx->AllocSvcCtx();
      // The euro sign is one UTF-16 unit and three UTF-8 bytes; the last character needs a
      // surrogate pair and four bytes. Together they show that the conversion handles both
      // lengths. The closing newline tells trimmed text from untrimmed text below.
      const char* text = "ORA-12541: TNS:no listener \xE2\x82\xAC \xF0\x9D\x84\x9E\n";
      homes.StandIn.FailNext("OCISvcCtxToLda", OCI_ERROR, 12541, text);
      char area[64] = {};
      try {
        svcCtx->GetLda(area);
        ADD_FAILURE() << "no exception";
      } catch (const EOraError& e) {
        EXPECT_EQ(e.ErrorCode, 12541);
        // The exception text has lost the closing newline, while GetOraErrorText further down
        // returns the text with it.
        EXPECT_EQ(e.Message(), "ORA-12541: TNS:no listener \xE2\x82\xAC \xF0\x9D\x84\x9E") << unicode;
      }
      // The status operations of the table read the same error.
      std::string message;
      // Reading the error does not use it up: the handle still answers after the exception was
      // built, and again for the code alone.
      EXPECT_EQ(svcCtx->OCI8API->GetOraErrorText(OCI_ERROR, svcCtx.Get(), message), 12541);
      EXPECT_EQ(message, text);
      EXPECT_EQ(svcCtx->OCI8API->GetOraErrorCode(OCI_ERROR, svcCtx.Get()), 12541);
      EXPECT_NO_THROW(svcCtx->OCI8API->CheckOCIStatus(OCI_SUCCESS, svcCtx.Get()));
      // Success with information counts as success here and raises nothing, even though the error
      // handle still holds the earlier error.
      EXPECT_NO_THROW(svcCtx->OCI8API->CheckOCIResult(OCI_SUCCESS_WITH_INFO, svcCtx.Get()));
      EXPECT_THROW(svcCtx->OCI8API->CheckOCIResult(OCI_INVALID_HANDLE, svcCtx.Get()), EOraError);
      EXPECT_EQ(svcCtx->OCI8API->IsUnicodeEnvironment(svcCtx->EnvHandle, svcCtx->ErrorHandle), unicode);
    }
    // An error handle that holds no error: "OCI_NO_DATA".
    TSvcCtxRef svcCtx(home->GetEnvironment(false, false, 0));
    // This context has a fresh error handle. The status claims an error, the client finds no
    // record for it, and that second answer becomes the message.
    ExpectMessage([&] { svcCtx->OCI8API->CheckOCIStatus(OCI_ERROR, svcCtx.Get()); }, "OCI_NO_DATA", "no error");
  }
}

// Takes sessions from a pool and converts the service context to a logon data area and back, in
// both character forms.
TEST(OraEnvironment, PooledSessionsAndLogonDataAreas) {
  TStandInHomes homes(1900);
  TOracleHome* home = homes.LoadedHome();
  for (bool unicode : {false, true}) {
    TSvcCtxRef svcCtx(home->GetEnvironment(false, unicode, 0));
    svcCtx->AllocPooledSvcCtx("pool", nullptr);
    EXPECT_NE(svcCtx->Handle, nullptr);
    char area[64] = {};
    svcCtx->GetLda(area);
    svcCtx->SetLda(area);
  }
  // The first number follows the byte length of the pool name: "pool" is 4 bytes in the 8-bit
  // environment and 4 x 2 = 8 in UTF-16. The log keeps the order of the loop, 8-bit first.
  EXPECT_EQ(homes.StandIn.LogLines("OCISessionGet"),
            (std::vector<std::string>{"OCISessionGet 4 1", "OCISessionGet 8 1"}));
  EXPECT_EQ(homes.StandIn.LogLines("OCISvcCtxToLda").size(), 2u);
  EXPECT_EQ(homes.StandIn.LogLines("OCILdaToSvcCtx").size(), 2u);
  homes.StandIn.FailNext("OCISessionGet", OCI_ERROR, 24418, "ORA-24418: Cannot open further sessions.");
  // Reuses the shared 8-bit environment from the loop, so the armed failure meets the session call
  // and not the set-up.
  TSvcCtxRef svcCtx(home->GetEnvironment(false, false, 0));
  ExpectMessage([&] { svcCtx->AllocPooledSvcCtx("pool", nullptr); }, "ORA-24418: Cannot open further sessions.",
                "pool");
}

TEST(OraEnvironment, Oracle7ProcessInitWithTheEnvironment) {
  // The flag is process-wide and an earlier test may have set it, in which case no opinit call
  // would be logged here.
  IsOCI7ProcessInited = false;
  TStandInHomes homes(817);
  TSvcCtxRef svcCtx(homes.LoadedHome()->GetEnvironment(false, false, 0));
  EXPECT_EQ(homes.StandIn.LogLines("opinit"), std::vector<std::string>{"opinit 0"});
  EXPECT_TRUE(IsOCI7ProcessInited.load());
  // Cleared again so that later tests in the same process do not start with Oracle 7 marked as
  // initialised.
  IsOCI7ProcessInited = false;
}

namespace oracall_env_test {

// Direct-mode routines standing in for the direct-mode subsystem.
struct TFakeDirect {
  std::vector<uint32_t> EnvModes;
  int32_t EnvStatus = OCI_SUCCESS;
  // Allocations minus frees, over environments and all other handle types together.
  int Handles = 0;
};
TFakeDirect Direct;
// The addresses of these two objects serve as the handles. Every allocation of a kind returns the
// same address, so the fakes can count handles but not tell them apart.
int DirectEnvObject;
int DirectHandleObject;

int32_t FakeDirectEnvCreate(void** environment, uint32_t mode, void*, TOCIMalloc, TOCIRealloc, TOCIMfree, size_t,
                            void**) {
  // The mode is recorded before the status is looked at, so a refused creation leaves its mode in
  // the list too. It leaves the count and the output pointer untouched.
  oracall_env_test::Direct.EnvModes.push_back(mode);
  if (Direct.EnvStatus != OCI_SUCCESS) return Direct.EnvStatus;
  ++Direct.Handles;
  *environment = &DirectEnvObject;
  return OCI_SUCCESS;
}

int32_t FakeDirectHandleAlloc(const void*, void** handle, uint32_t, size_t, void**) {
  // The handle type is ignored: error handles of environments and of contexts all go into the one
  // count.
  ++Direct.Handles;
  *handle = &DirectHandleObject;
  return OCI_SUCCESS;
}

int32_t FakeDirectHandleFree(void*, uint32_t) {
  --Direct.Handles;
  return OCI_SUCCESS;
}

}  // namespace oracall_env_test

// Runs the direct home on fake routines from creation to release, then without routines. The
// expected handle counts are the running balance kept by the fakes.
TEST(OraEnvironment, DirectEnvironmentThroughTheRegisteredRoutines) {
  // Declared first, so it is destroyed after the homes below and the routine table is still filled
  // while they release their handles.
  struct TRestore {
    ~TRestore() { DirectOCIRoutines() = TOCI8Entries(); }
  } restore;
  DirectOCIRoutines().OCIEnvCreate = oracall_env_test::FakeDirectEnvCreate;
  DirectOCIRoutines().OCIHandleAlloc = oracall_env_test::FakeDirectHandleAlloc;
  DirectOCIRoutines().OCIHandleFree = oracall_env_test::FakeDirectHandleFree;
  // The record is global, so counts and a failing status from an earlier run must be cleared
  // before the first creation.
  oracall_env_test::Direct = oracall_env_test::TFakeDirect();
  {
    TOracleHomes homes;
    TOracleHome* direct = homes.GetDirectHome();
    direct->LoadOCI();
    EXPECT_TRUE(direct->IsLoaded());
    {
      TSvcCtxRef plain(direct->GetEnvironment(false, false, 0));
      TSvcCtxRef unicode(direct->GetEnvironment(false, true, 0));
      EXPECT_STREQ(plain->Environment->ClassName(), "TDirectEnvironment");
      EXPECT_EQ(plain->OCI8API, direct->GetOCI8API());
      // The 8-bit environment is also made with OCIEnvCreate here, with mode 0x7, where a 19
      // client library would get OCIEnvNlsCreate.
      EXPECT_EQ(oracall_env_test::Direct.EnvModes, (std::vector<uint32_t>{0x7, 0x404007}));
      EXPECT_EQ(oracall_env_test::Direct.Handles, 6);  // two environments, their error handles, the contexts' own
    }
    // The two contexts freed their own error handles, 6 - 2 = 4. Both shared environments stay,
    // each with its error handle.
    EXPECT_EQ(oracall_env_test::Direct.Handles, 4);
    oracall_env_test::Direct.EnvStatus = OCI_ERROR;
    // A private environment is asked for because the shared ones are already initialised and would
    // not call the failing routine again.
    ExpectMessage([&] { TSvcCtxRef failing(direct->GetEnvironment(true, false, 0)); },
                  "Can't initialize Direct mode", "direct env create");
  }
  // The failed creation added nothing, and destroying the homes freed the remaining four.
  EXPECT_EQ(oracall_env_test::Direct.Handles, 0);
  // Without registered routines the direct environment cannot be made.
  DirectOCIRoutines() = TOCI8Entries();
  TOracleHomes homes;
  TOracleHome* direct = homes.GetDirectHome();
  // Loading the direct home succeeds even with an empty table. The gap shows only when a context
  // needs the creation routine, and the message then names that routine.
  direct->LoadOCI();
  try {
    TSvcCtxRef none(direct->GetEnvironment(false, false, 0));
    ADD_FAILURE() << "not registered: no exception";
  } catch (const Exception& e) {
    EXPECT_TRUE(oracall_test::IsNotLinkedText(e.Message(), "OCIEnvCreate", "direct mode"));
  }
}

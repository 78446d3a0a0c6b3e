// The function tables: what each client version fills, the placeholder, the
// Oracle 7 table, and the direct-mode table filled from its registration.
#include "oracle/call/OraCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "OraCallTestUtil.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"

using namespace kx;
using oracall_test::TStandInHomes;

namespace oracall_table_test {

// Expects `f` to raise the placeholder's plain exception naming `entry`
// and, when given, `place` among the tables that lack it.
template <class F>
void ExpectNotLinked(F f, const std::string& entry, const std::string& place = {}) {
  try {
    f();
    ADD_FAILURE() << entry << ": no exception";
  } catch (const EKxError& e) {
    ADD_FAILURE() << entry << ": an error with a code: " << e.Message();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception") << entry;
    EXPECT_TRUE(oracall_test::IsNotLinkedText(e.Message(), entry, place));
  }
}

struct TFillCase {
  int StandIn;
  uint16_t Version;
  // The entries that hold the library's function; every other entry holds
  // the placeholder.  Entries 2 and 4 hold the functions of 1 and 3.
  std::set<std::string> Linked;
};

// The names each stand-in exports (see OciStandIn.cpp) that its version
// admits into the table.
const std::set<std::string> kEveryClient = {
    "OCIAttrGet",    "OCIAttrGetInt", "OCIAttrSet",     "OCIAttrSetInt",  "OCIDescriptorAlloc",
    "OCIDescriptorFree", "OCIEnvInit", "OCIErrorGet",   "OCIHandleAlloc", "OCIHandleFree",
    "OCIInitialize", "OCILdaToSvcCtx", "OCISessionGet", "OCISvcCtxToLda", "OCILobRead",
    "ociepgoe",      "OCINumberAssign",
};

std::set<std::string> With(std::set<std::string> names, std::initializer_list<const char*> more) {
  names.insert(more.begin(), more.end());
  return names;
}

}  // namespace oracall_table_test

using oracall_table_test::ExpectNotLinked;
using oracall_table_test::kEveryClient;
using oracall_table_test::TFillCase;
using oracall_table_test::With;

TEST(OraCall, EntriesFilledByClientVersion) {
  const TFillCase cases[] = {
      {800, 8000, kEveryClient},
      {817, 8100, With(kEveryClient, {"OCIEnvCreate", "OCIDirPathAbort"})},
      {1020, 10204,
       With(kEveryClient, {"OCIEnvCreate", "OCIDirPathAbort", "OCIEnvNlsCreate", "OCIDateTimeCheck", "OCIRowidToChar",
                           "OCIStmtPrepare2", "OCIStmtFetch2", "OCISessionPoolCreate"})},
      {1900, 19300,
       With(kEveryClient, {"OCIEnvCreate", "OCIDirPathAbort", "OCIEnvNlsCreate", "OCIDateTimeCheck", "OCIRowidToChar",
                           "OCIStmtPrepare2", "OCIStmtFetch2", "OCISessionPoolCreate", "OCILobRead2"})},
  };
  for (const TFillCase& c : cases) {
    SCOPED_TRACE("stand-in " + oracall_test::Decimal(c.StandIn));
    TStandInHomes homes(c.StandIn);
    TOracleHome* home = homes.LoadedHome();
    ASSERT_EQ(home->Version, c.Version);
    TOCI8API* api = home->GetOCI8API();
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(api->Inited());
    for (int32_t number = 1; number <= TOCI8Entries::Count; ++number) {
      const std::string name = TOCI8Entries::EntryName(number);
      const bool linked = c.Linked.count(name) != 0;
      EXPECT_EQ(api->IsLinked(number), linked) << "entry " << number << " " << name;
      if (!linked) continue;
      const char* exported = number == 2 ? "OCIAttrGet" : number == 4 ? "OCIAttrSet" : name.c_str();
      EXPECT_EQ(reinterpret_cast<void*>(api->GetEntry(number)), homes.StandIn.Symbol(exported))
          << "entry " << number << " " << name;
    }
  }
}

TEST(OraCall, PlaceholderRaisesWithEveryShape) {
  // Client 10.2 without OCILobRead2: a LOB read that reaches it fails.
  // The text names the entry, and the library and client version of the
  // home whose table lacks it.
  TStandInHomes homes(1020);
  TOracleHome* home = homes.LoadedHome();
  TOCI8API* api = home->GetOCI8API();
  ASSERT_FALSE(api->IsLinked(79));
  const std::string library = home->OCIDLL + " " + home->VersionText;
  ASSERT_EQ(home->OCIDLL, homes.StandIn.Path());
  uint64_t bytes = 0, chars = 0;
  ExpectNotLinked(
      [&] { api->OCILobRead2(nullptr, nullptr, nullptr, &bytes, &chars, 1, nullptr, 0, 1, nullptr, nullptr, 0, 1); },
      "OCILobRead2", library);
  ExpectNotLinked([&] { api->OCIObjectGetValueDirect(nullptr, nullptr, nullptr); }, "OCIObjectGetValueDirect",
                  library);
  ExpectNotLinked([&] { api->OCIRefClear(nullptr, nullptr); }, "OCIRefClear", library);
  ExpectNotLinked([&] { api->OCIStringSize(nullptr, nullptr); }, "OCIStringSize", library);
  // A fresh table holds nothing but placeholders, each its entry's own
  // (entries 1 and 2 share a shape); a table of no home names no place.
  TOCI8API empty(nullptr);
  for (int32_t number = 1; number <= TOCI8Entries::Count; ++number) {
    EXPECT_FALSE(empty.IsLinked(number)) << "entry " << number;
    EXPECT_STREQ(OCINotLinkedEntryName(empty.GetEntry(number)), TOCI8Entries::EntryName(number)) << number;
  }
  EXPECT_NE(empty.GetEntry(1), empty.GetEntry(2));
  ExpectNotLinked([&] { empty.OCIAttrGet(nullptr, 0, nullptr, nullptr, 0, nullptr); }, "OCIAttrGet");
  ExpectNotLinked([&] { empty.OCIAttrGetInt(nullptr, 0, nullptr, nullptr, 0, nullptr); }, "OCIAttrGetInt");
  EXPECT_EQ(OCINotLinkedEntryName(reinterpret_cast<TOCIProc>(&OCIFunctionNotLinked)), nullptr);
  EXPECT_EQ(OCINotLinkedEntryName(nullptr), nullptr);
  // Once the home is released its library is no longer named.
  homes.Homes->ReleaseAll();
  try {
    empty.OCIRefClear(nullptr, nullptr);
    ADD_FAILURE() << "OCIRefClear raised nothing";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().find(library), std::string::npos) << e.Message();
  }
}

TEST(OraCall, EntryNamesAndNumbers) {
  const std::pair<int32_t, const char*> cases[] = {
      {1, "OCIAttrGet"},        {48, "OCIStmtPrepareDirect"}, {79, "OCILobRead2"}, {155, "OCIEnvCreate"},
      {205, "OCIRowidToChar"},  {206, "ociepgoe"},  {212, "OCISubscriptionDisable"},
  };
  for (auto [number, name] : cases) EXPECT_STREQ(TOCI8Entries::EntryName(number), name) << number;
  EXPECT_EQ(TOCI8Entries::EntryName(0), nullptr);
  EXPECT_EQ(TOCI8Entries::EntryName(213), nullptr);
  EXPECT_STREQ(TOCI7Entries::EntryName(29), "oopt");
  EXPECT_STREQ(TOCI7Entries::EntryName(30), "oopen");
  EXPECT_STREQ(TOCI7Entries::EntryName(37), "sqlld2");
  TOCI8Entries entries;
  EXPECT_EQ(entries.GetEntry(0), nullptr);
  entries.SetEntry(213, reinterpret_cast<TOCIProc>(&OCIFunctionNotLinked));  // ignored
  entries.SetEntry(0, reinterpret_cast<TOCIProc>(&OCIFunctionNotLinked));
  EXPECT_FALSE(entries.IsLinked(0));
}

TEST(OraCall, ReleaseEmptiesAndInitFillsAgain) {
  TStandInHomes homes(1900);
  TOracleHome* home = homes.LoadedHome();
  TOCI8API* api = home->GetOCI8API();
  ASSERT_TRUE(api->IsLinked(168));
  api->Release();
  EXPECT_FALSE(api->Inited());
  for (int32_t number = 1; number <= TOCI8Entries::Count; ++number)
    EXPECT_FALSE(api->IsLinked(number)) << "entry " << number;
  // The next request fills it again from the loaded library.
  EXPECT_EQ(home->GetOCI8API(), api);
  EXPECT_TRUE(api->IsLinked(168));
  EXPECT_TRUE(api->IsLinked(79));
  // Unloading empties it; reloading the home fills it again.
  homes.Homes->ReleaseAll();
  TOracleHome* again = homes.LoadedHome();
  EXPECT_TRUE(again->GetOCI8API()->IsLinked(79));
}

TEST(OraCall, ThreadsRacingTheFirstUseSeeAFilledTable) {
  // Threads held at a start line ask an unfilled table at once, round after
  // round: each must come back with every entry of the library, never a
  // placeholder or a half-filled table, whichever of them fills it.
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  const int32_t probes[] = {1, 2, 78, 79, 129, 168};
  TStandInHomes homes(1900);
  TOracleHome* home = homes.LoadedHome();
  TOCI8API* api = home->OCI8API.get();
  for (int round = 0; round < kRounds; ++round) {
    api->Release();
    ASSERT_FALSE(api->Inited());
    std::latch start(kThreads);
    std::atomic<int> wrongTable{0}, unlinked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        TOCI8API* seen = home->GetOCI8API();
        if (seen != api) {
          wrongTable.fetch_add(1);
          return;
        }
        for (int32_t number : probes)
          if (!seen->IsLinked(number)) unlinked.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongTable.load(), 0) << "round " << round;
    EXPECT_EQ(unlinked.load(), 0) << "round " << round;
  }
  EXPECT_EQ(reinterpret_cast<void*>(api->GetEntry(168)), homes.StandIn.Symbol(TOCI8Entries::EntryName(168)));
}

TEST(OraCall, ObjectEntriesFollowTheSetting) {
  const bool saved = OCISettings.ObjectSupport;
  OCISettings.ObjectSupport = false;
  {
    TStandInHomes homes(1900);
    TOCI8API* api = homes.LoadedHome()->GetOCI8API();
    EXPECT_FALSE(api->IsLinked(129));  // OCINumberAssign
    EXPECT_TRUE(api->IsLinked(78));    // OCILobRead
  }
  OCISettings.ObjectSupport = saved;
}

TEST(OraCall, Oracle7TableAndProcessInit) {
  {
    TStandInHomes homes(817);
    TOracleHome* home = homes.LoadedHome();
    EXPECT_EQ(home->Flags, CallStyleBit(TOCICallStyle::OCI73) | CallStyleBit(TOCICallStyle::OCI80));
    EXPECT_EQ(home->CallStyle, TOCICallStyle::OCI80);
    TOCI7API* api = home->GetOCI7API();
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(api->IsLinked(32));  // opinit
    EXPECT_TRUE(api->IsLinked(24));  // olog
    EXPECT_FALSE(api->IsLinked(31)); // oparse: not exported
    // Not exported: the placeholder after Init, null after Release.
    EXPECT_NE(api->GetEntry(36), nullptr);
    EXPECT_FALSE(api->IsLinked(36));
    IsOCI7ProcessInited = false;
    api->InitProcess(true);
    EXPECT_TRUE(IsOCI7ProcessInited.load());
    EXPECT_EQ(homes.StandIn.LogLines("opinit"), std::vector<std::string>{"opinit 0"});
    api->Release();
    EXPECT_EQ(api->GetEntry(36), nullptr);
    EXPECT_EQ(api->GetEntry(37), nullptr);
    EXPECT_FALSE(api->IsLinked(32));
  }
  {
    // A client without the Oracle 7 entry points: nothing to call, no failure.
    TStandInHomes homes(1900);
    TOCI7API* api = homes.LoadedHome()->GetOCI7API();
    ASSERT_NE(api, nullptr);
    EXPECT_FALSE(api->IsLinked(32));
    EXPECT_NO_THROW(api->InitProcess(true));
    EXPECT_TRUE(homes.StandIn.LogLines("opinit").empty());
  }
  IsOCI7ProcessInited = false;
}

namespace oracall_table_test {

// 212 distinct addresses for the registration table.
template <int N>
int FakeDirectRoutine() {
  return N;
}

template <int... N>
void RegisterFakes(TOCI8Entries& routines, std::integer_sequence<int, N...>) {
  (routines.SetEntry(N + 1, reinterpret_cast<TOCIProc>(&FakeDirectRoutine<N + 1>)), ...);
}

TOCIProc FakeAddress(int32_t number) {
  TOCI8Entries all;
  RegisterFakes(all, std::make_integer_sequence<int, TOCI8Entries::Count>());
  return all.GetEntry(number);
}

struct TRestoreDirectRoutines {
  ~TRestoreDirectRoutines() { DirectOCIRoutines() = TOCI8Entries(); }
};

}  // namespace oracall_table_test

TEST(OraCall, DirectTableCopiesTheRegisteredRoutines) {
  oracall_table_test::TRestoreDirectRoutines restore;
  TOracleHomes homes;
  TOracleHome* direct = homes.GetDirectHome();
  // Before registration every entry is the placeholder, direct table too.
  direct->LoadOCI();
  TOCI8API* api = direct->GetOCI8API();
  ASSERT_NE(api, nullptr);
  for (int32_t number = 1; number <= TOCI8Entries::Count; ++number) EXPECT_FALSE(api->IsLinked(number));
  ExpectNotLinked([&] { api->OCIEnvCreate(nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr); },
                  "OCIEnvCreate", "direct mode");

  // Every entry registered; only the direct-mode entries are taken.
  oracall_table_test::RegisterFakes(DirectOCIRoutines(), std::make_integer_sequence<int, TOCI8Entries::Count>());
  api->Init();
  const std::set<int32_t> directEntries(std::begin(kDirectEntries), std::end(kDirectEntries));
  ASSERT_EQ(directEntries.size(), 116u);
  int32_t linked = 0;
  for (int32_t number = 1; number <= TOCI8Entries::Count; ++number) {
    const bool isDirect = directEntries.count(number) != 0;
    EXPECT_EQ(api->IsLinked(number), isDirect) << "entry " << number << " " << TOCI8Entries::EntryName(number);
    if (isDirect) {
      EXPECT_EQ(api->GetEntry(number), oracall_table_test::FakeAddress(number)) << "entry " << number;
      ++linked;
    }
  }
  EXPECT_EQ(linked, 116);
  // What direct mode has and client-library mode lacks, and the reverse.
  for (int32_t number : {44, 48, 91, 105, 168, 202, 203, 204}) EXPECT_TRUE(api->IsLinked(number)) << number;
  for (int32_t number : {79, 18, 22, 156, 32, 187}) EXPECT_FALSE(api->IsLinked(number)) << number;
  ExpectNotLinked([&] {
    api->OCISessionGet(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 0);
  }, "OCISessionGet", "direct mode");
  EXPECT_TRUE(direct->IsDirect());
  EXPECT_FALSE(homes.GetDefaultHome()->IsDirect());
  EXPECT_EQ(direct->Version, 9200);
  EXPECT_EQ(direct->Flags, 4);
}

TEST(OraCall, DirectTableIsCopiedAgainOnlyWhenTheRegistrationChanges) {
  // Every value object asks its home for the table before each call, so a
  // filled table must not be copied again while the registration stands;
  // a changed registration reaches it at the next request.  The probe is
  // an entry written into the table by hand: a new copy would overwrite it.
  oracall_table_test::TRestoreDirectRoutines restore;
  oracall_table_test::RegisterFakes(DirectOCIRoutines(), std::make_integer_sequence<int, TOCI8Entries::Count>());
  TOracleHomes homes;
  TOracleHome* direct = homes.GetDirectHome();
  direct->LoadOCI();
  TOCI8API* api = direct->GetOCI8API();
  ASSERT_NE(api, nullptr);
  constexpr int32_t kAttrGet = 1;
  const TOCIProc registered = oracall_table_test::FakeAddress(kAttrGet);
  const TOCIProc byHand = oracall_table_test::FakeAddress(2);
  const TOCIProc changed = oracall_table_test::FakeAddress(3);
  ASSERT_EQ(api->GetEntry(kAttrGet), registered);
  api->SetEntry(kAttrGet, byHand);
  EXPECT_EQ(direct->GetOCI8API(), api);
  EXPECT_EQ(api->GetEntry(kAttrGet), byHand) << "copied again with the registration unchanged";
  DirectOCIRoutines().SetEntry(kAttrGet, changed);
  direct->GetOCI8API();
  EXPECT_EQ(api->GetEntry(kAttrGet), changed) << "a changed registration not taken";
  // Release empties the table; the next request fills it again.
  api->Release();
  EXPECT_FALSE(api->IsLinked(kAttrGet));
  direct->GetOCI8API();
  EXPECT_EQ(api->GetEntry(kAttrGet), changed);
}

// Oracle homes: discovery from the environment, which library is loaded,
// the client version, the version checks and the list of homes.
#include "oracle/call/OraHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "OraCallTestUtil.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCall.h"

using namespace kx;
using oracall_test::TScopedEnv;
using oracall_test::TStandIn;
using oracall_test::TStandInHomes;
using oracall_test::TTempDir;

namespace oracall_home_test {


// An environment where only the given client variables are set.
TScopedEnv ClientEnv(const char* ocidll, const char* oracleHome) {
  // The last three variables are listed so that settings of the machine running the tests cannot
  // reach the homes.
  return TScopedEnv({{"OCIDLL", ocidll},
                     {"ORACLE_HOME", oracleHome},
                     {"ORACLE_BASE", nullptr},
                     {"TNS_ADMIN", nullptr},
                     {"NLS_LANG", nullptr}});
}

void LinkStandIn(const std::filesystem::path& link, int version) {
  // The parent may be a lib folder that does not exist yet. Both calls throw on failure, and
  // create_symlink does so when the link already exists, so use each link path once.
  std::filesystem::create_directories(link.parent_path());
  std::filesystem::create_symlink(oracall_test::StandInPath(version), link);
}

}  // namespace oracall_home_test

using oracall_home_test::ClientEnv;
using oracall_home_test::LinkStandIn;
using oracall_test::ExpectMessage;

// Checks the search order for the client library: OCIDLL, then lib under ORACLE_HOME, then
// ORACLE_HOME itself, then the loader's own search. After that come the messages for each way of
// finding nothing usable.
TEST(OraHome, LibraryFromTheEnvironment) {
  TStandIn standIn817(817);
  TStandIn standIn1020(1020);
  TTempDir both, rootOnly, none;
  LinkStandIn(both.Path() / "lib" / "libclntsh.so", 817);
  LinkStandIn(both.Path() / "libclntsh.so", 1020);
  LinkStandIn(rootOnly.Path() / "libclntsh.so", 1020);
  // Named strings rather than temporaries, because the table below keeps only the character
  // pointers.
  const std::string bothDir = both.Str(), rootOnlyDir = rootOnly.Str(), bothBin = both.Str() + "/BIN/";
  struct TCase {
    const char* Label;
    const char* Ocidll;
    const char* OracleHome;
    std::string ExpectedLibrary;
    uint16_t ExpectedVersion;
  };
  const TCase cases[] = {
      // OCIDLL wins; the home directory is not searched.
      {"OCIDLL", standIn1020.Path().c_str(), bothDir.c_str(), standIn1020.Path(), 10204},
      {"ORACLE_HOME/lib", nullptr, bothDir.c_str(), bothDir + "/lib/libclntsh.so", 8100},
      {"ORACLE_HOME with /bin and a separator", nullptr, bothBin.c_str(), bothDir + "/lib/libclntsh.so", 8100},
      {"ORACLE_HOME", nullptr, rootOnlyDir.c_str(), rootOnlyDir + "/libclntsh.so", 10204},
  };
  for (const TCase& c : cases) {
    // Set before the list is used, since the homes read the variables on first access. A new list
    // per case keeps a home found earlier from being used again.
    TScopedEnv env = ClientEnv(c.Ocidll, c.OracleHome);
    TOracleHomes homes;
    TOracleHome* home = homes.GetDefaultHome();
    home->LoadOCI();
    EXPECT_EQ(home->OCIDLL, c.ExpectedLibrary) << c.Label;
    EXPECT_EQ(home->Version, c.ExpectedVersion) << c.Label;
    EXPECT_TRUE(home->IsLoaded()) << c.Label;
    EXPECT_EQ(home->ClientDLL, "") << c.Label;
  }
  // Nothing found: the loader's own search for libclntsh.so.
  {
    // An empty folder makes both ORACLE_HOME candidates fail, and the message must list them in
    // the order tried. The expected text assumes that the loader finds no client library of its
    // own on this machine.
    const std::string noneDir = none.Str();
    TScopedEnv env = ClientEnv(nullptr, noneDir.c_str());
    TOracleHomes homes;
    TOracleHome* home = homes.GetDefaultHome();
    ExpectMessage([&] { home->LoadOCI(); },
                  "Cannot load OCI: libclntsh.so (libclntsh.so: cannot open shared object file: No such file or "
                  "directory); tried " + noneDir + "/lib/libclntsh.so, " + noneDir + "/libclntsh.so, libclntsh.so "
                  "through the loader's search path (LD_LIBRARY_PATH, /etc/ld.so.cache, the system library "
                  "folders); set OCIDLL or ORACLE_HOME to the client library, or connect with Direct=True, which "
                  "needs no client library",
                  "no library found", true);
    EXPECT_FALSE(home->IsLoaded());
    // The name of the last candidate stays in the home after the failed load.
    EXPECT_EQ(home->OCIDLL, "libclntsh.so");
  }
  {
    // With OCIDLL set there is no fallback: the message lists that one path as tried and nothing
    // from the loader's search.
    TScopedEnv env = ClientEnv("/nonexistent/libclntsh.so.99", nullptr);
    TOracleHomes homes;
    TOracleHome* home = homes.GetDefaultHome();
    ExpectMessage([&] { home->LoadOCI(); },
                  "Cannot load OCI: /nonexistent/libclntsh.so.99 (/nonexistent/libclntsh.so.99: cannot open shared "
                  "object file: No such file or directory); tried /nonexistent/libclntsh.so.99; set OCIDLL or "
                  "ORACLE_HOME to the client library, or connect with Direct=True, which needs no client library",
                  "missing OCIDLL", true);
    EXPECT_FALSE(home->IsLoaded());
    EXPECT_EQ(home->Version, 0);
  }
  // A library that loads but holds no OCI function.
  {
    // The C maths library can be loaded on Linux but has none of the wanted functions, so the load
    // gets past opening the file and fails at the check of its contents.
    TScopedEnv env = ClientEnv("libm.so.6", nullptr);
    TOracleHomes homes;
    TOracleHome* home = homes.GetDefaultHome();
    ExpectMessage([&] { home->LoadOCI(); },
                  "Cannot load OCI: libm.so.6 is not a client library (it exports no OCI function); set OCIDLL or "
                  "ORACLE_HOME to the client library, or connect with Direct=True, which needs no client library",
                  "OCIDLL not a client library", true);
    EXPECT_FALSE(home->IsLoaded());
    // A rejected library leaves the home as unloaded, with no version taken over.
    EXPECT_EQ(home->Version, 0);
  }
}

TEST(OraHome, DiscoveryReadsTheVariables) {
  // The values carry trailing separators and a bin folder on purpose, to show how each variable is
  // cleaned up.
  TScopedEnv env({{"OCIDLL", "/x/libclntsh.so"},
                  {"ORACLE_HOME", "/u01/app/oracle/product/19/bin/"},
                  {"ORACLE_BASE", "/u01/app/oracle/"},
                  {"TNS_ADMIN", "/etc/tns//"},
                  {"NLS_LANG", "AMERICAN_AMERICA.AL32UTF8"}});
  TOracleHomes homes;
  // Asking for the count is already an access, so it triggers the discovery and finds the one
  // home.
  EXPECT_EQ(homes.GetCount(), 1);
  TOracleHome* home = homes.GetDefaultHome();
  EXPECT_EQ(home->Name, "");
  // First the separator and then the bin folder are removed, leaving the root of the home.
  EXPECT_EQ(home->Path, "/u01/app/oracle/product/19");
  EXPECT_EQ(home->OracleBase, "/u01/app/oracle");
  EXPECT_EQ(home->TNSAdmin, "/etc/tns/");  // one separator removed
  EXPECT_EQ(home->NLSLang, "AMERICAN_AMERICA.AL32UTF8");
  EXPECT_EQ(home->OCIDLL, "/x/libclntsh.so");
  // Repeated access keeps the one home.
  EXPECT_EQ(homes.GetHome(""), home);
  EXPECT_EQ(homes.GetItem(0), home);
  EXPECT_EQ(homes.GetCount(), 1);
  // Release forgets it; the next access reads the environment again.
  homes.ReleaseAll();
  // The count is 1 and not 0 because this very call runs the discovery again. The home is fetched
  // anew below, as the earlier pointer belongs to the released list.
  EXPECT_EQ(homes.GetCount(), 1);
  EXPECT_EQ(homes.GetDefaultHome()->OCIDLL, "/x/libclntsh.so");
}

TEST(OraHome, EmptyEnvironmentStillGivesAHome) {
  TScopedEnv env = ClientEnv(nullptr, nullptr);
  TOracleHomes homes;
  // Code that asks for the default home therefore gets one to work with even when no variable is
  // set; the lack of a library shows only when it is loaded.
  EXPECT_EQ(homes.GetCount(), 1);
  EXPECT_EQ(homes.GetDefaultHome()->Path, "");
}

TEST(OraHome, NamedHomesAndErrors) {
  TScopedEnv env = ClientEnv(nullptr, nullptr);
  TOracleHomes homes;
  // GetHome raises for an unknown name, while GetHomeByName on the next line answers null and
  // leaves the decision to the caller.
  ExpectMessage([&] { homes.GetHome("client19"); }, "Invalid Oracle Home: client19", "unknown name", true);
  EXPECT_EQ(homes.GetHomeByName("client19"), nullptr);
  TOracleHome* named = homes.AddHome("client19", "/nonexistent/home");
  EXPECT_EQ(homes.GetHome("client19"), named);
  // The unnamed home found from the environment counts as well as the added one.
  EXPECT_EQ(homes.GetCount(), 2);
  // A named home with nothing to load does not fall back to the default name.
  ExpectMessage([&] { named->LoadOCI(); }, "OCI is not found: /nonexistent/home", "named home", true);
  // Without a name the message also loses its colon. The routine is static, so the lambda needs no
  // home.
  ExpectMessage([] { TOracleHome::RaiseOCINotFound(""); }, "OCI is not found", "no name");
  TOracleHomes other;
  // The default must be a member of the same list. The home offered here is a valid one, but
  // another list owns it.
  ExpectMessage([&] { homes.SetDefaultHome(other.GetDefaultHome()); }, "Invalid OracleHome", "foreign home", true);
  homes.SetDefaultHome(named);
  // An empty name stands for the current default and not for the home whose name is empty, so it
  // now leads to the named home.
  EXPECT_EQ(homes.GetHome(""), named);
  // With a single argument the text is taken as the path.
  EXPECT_EQ(homes.AddHome("/p")->Path, "/p");
}

// Checks how a version reported by the library is turned into text and number, and when the report
// is dropped in favour of probing for functions.
TEST(OraHome, ClientVersionReportAndProbes) {
  struct TCase {
    int StandIn;
    int32_t Reported[5];  // {-1}: keep the stand-in's own report
    std::string Text;
    uint16_t Version;
  };
  const TCase cases[] = {
      {1900, {-1}, "19.3.0.0.0", 19300},
      {1900, {23, 4, 0, 24, 5}, "23.4.0.24.5", 23424},
      {1900, {21, 1, 0, 0, 0}, "21.1.0.0.0", 21100},
      {1900, {12, 2, 0, 1, 0}, "12.2.0.1.0", 12201},
      {1900, {65, 5, 3, 5, 0}, "65.5.3.5.0", 65535},
      // Not usable: the probes decide (this library has OCIArrayDescriptorFree).
      {1900, {65, 5, 3, 6, 0}, "11.1.0.0.0", 11100},
      {1900, {70, 0, 0, 0, 0}, "11.1.0.0.0", 11100},
      {1900, {9, 2, 0, 1, 0}, "11.1.0.0.0", 11100},
      {1900, {19, -1, 0, 0, 0}, "11.1.0.0.0", 11100},
      {1020, {-1}, "10.2.0.4.0", 10204},
      {1020, {9, 2, 0, 0, 0}, "10.2.0.0.0", 10200},
      {817, {-1}, "8.1.0.0.0", 8100},
      {800, {-1}, "8.0.0.0.0", 8000},
  };
  for (const TCase& c : cases) {
    const std::string label = oracall_test::Decimal(c.StandIn) + " reporting " + oracall_test::Decimal(c.Reported[0]);
    TStandInHomes homes(c.StandIn);
    // Has to be set before LoadedHome, because the version is read during the load.
    if (c.Reported[0] != -1)
      homes.StandIn.SetClientVersion(c.Reported[0], c.Reported[1], c.Reported[2], c.Reported[3], c.Reported[4]);
    TOracleHome* home = homes.LoadedHome();
    EXPECT_EQ(home->VersionText, c.Text) << label;
    EXPECT_EQ(home->Version, c.Version) << label;
    EXPECT_EQ(home->CallStyle, TOCICallStyle::OCI80) << label;
    EXPECT_EQ(home->Flags, 6) << label;
  }
}

TEST(OraHome, VersionChecks) {
  TStandInHomes homes(800);
  // Taken from the list directly, as LoadedHome would load it and the first checks need a home
  // that is not loaded yet.
  TOracleHome* home = homes.Homes->GetDefaultHome();
  ExpectMessage([&] { home->CheckOCI(); }, "OCI is not inizialized", "unloaded", true);
  ExpectMessage([&] { home->CheckOCI80(); }, "Need Oracle 8 Call Interface", "unloaded", true);
  ExpectMessage([&] { home->CheckOCI73(); }, "Need Oracle 7.3 Call Interface", "unloaded", true);
  // Both tables are withheld until a load succeeds, so callers must be ready for null.
  EXPECT_EQ(home->GetOCI8API(), nullptr);
  EXPECT_EQ(home->GetOCI7API(), nullptr);
  home->LoadOCI();
  EXPECT_NO_THROW(home->CheckOCI());
  EXPECT_NO_THROW(home->CheckOCI80());
  // This is not a minimum version check: an 8.0 client passes CheckOCI80 but is still refused
  // here.
  ExpectMessage([&] { home->CheckOCI73(); }, "Need Oracle 7.3 Call Interface", "client 8.0", true);
  ExpectMessage([&] { home->CheckOCI81(); }, "Need Oracle 8i Call Interface", "client 8.0", true);
  ExpectMessage([&] { home->CheckOCI90(); }, "Need Oracle 9 Call Interface", "client 8.0", true);
  // Only the number changes and the library stays at 8.0, which shows that these two checks go by
  // Version alone. The limit is inclusive, since 9000 itself passes the check for 9.
  home->Version = 9000;
  EXPECT_NO_THROW(home->CheckOCI81());
  EXPECT_NO_THROW(home->CheckOCI90());
}

TEST(OraHome, FreeReturnsToUnloaded) {
  TStandInHomes homes(1900);
  TOracleHome* home = homes.LoadedHome();
  // Stops the test if the load failed, as the checks below would otherwise pass on a home that was
  // never loaded.
  ASSERT_TRUE(home->IsLoaded());
  home->FreeOCI();
  EXPECT_FALSE(home->IsLoaded());
  EXPECT_EQ(home->Version, 0);
  EXPECT_EQ(home->VersionText, "");
  EXPECT_EQ(home->OCIDLL, "");
  EXPECT_EQ(home->CallStyle, TOCICallStyle::None);
  EXPECT_EQ(home->Flags, 0);
  // Reads the member directly, because GetOCI8API answers null for an unloaded home. The table
  // object itself remains and is only emptied.
  EXPECT_FALSE(home->OCI8API->Inited());
}

TEST(OraHome, ProcessListIsMadeAtStartUp) {
  // An assertion rather than an expectation, since the next line dereferences the pointer.
  ASSERT_NE(OracleHomes(), nullptr);
  EXPECT_FALSE(OracleHomes()->Destroying());
}

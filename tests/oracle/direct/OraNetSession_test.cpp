// Direct-mode sessions against the TNS test server of tests/server/: logon
// with each password verifier, wrong and expired passwords, the password
// change (before a logon and while logged on), commit, rollback, logoff and
// reconnect, the network encryption and integrity algorithms the server
// chooses, whether the client asks for them or the server requires them,
// a reply the server tampers with under them, and what the session setup
// block leaves in the server's session.
//
// Expected values come from outside the client: the users table the test
// hands the server, the server's texts and its event log (what it read and
// chose on the wire), and the algorithm ids as the server's scenario words
// name them (tests/server/README.md).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TnsTestServer.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetLogonKeys.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx {
namespace {

using tnsserver::CountEvents;
using tnsserver::LastEventField;
using tnsserver::TTempFolder;
using tnsserver::TTnsServerProcess;

const std::string kInvalidLogon = "-1 1017 ORA-01017: invalid username/password; logon denied\n";
const std::string kLoggedOn = "0 0 ";

// The users table of the suite's server (tests/server/README.md, Users).
// Each password change test has a user of its own: the server keeps a
// changed password for the rest of its life.
constexpr const char* kSessionUsers = R"({"users": [
  {"name": "twelve", "password": "tiger", "verifier": 18453},
  {"name": "eleven", "password": "lion", "verifier": 6949},
  {"name": "ten", "password": "puma", "verifier": 2361},
  {"name": "lapsed", "password": "old12c", "verifier": 18453, "expired": true},
  {"name": "lapsed11", "password": "old11g", "verifier": 6949, "expired": true},
  {"name": "renewer", "password": "first", "verifier": 18453},
  {"name": "lapsedtable", "password": "before", "verifier": 18453, "expired": true},
  {"name": "mover", "password": "m1", "verifier": 18453},
  {"name": "mover11", "password": "n1", "verifier": 6949}
]})";

// A service context with its environment, server, session and error
// handles, logged on or not.
struct TSessionClient {
  explicit TSessionClient(const std::string& serverText)
      : Environment(0), ServerHandle(&Environment), SessionHandle(&Environment), Context(&Environment),
        Errors(&Environment) {
    ServerHandle.ServerText = serverText;
    Context.Server = &ServerHandle;
    Context.Session = &SessionHandle;
    Context.ConnectTimeout = 30;  // the whole opening, on a loaded machine too
  }
  ~TSessionClient() {
    try {
      Context.Disconnect();
    } catch (...) {
    }
  }

  TNetMarshaller& M() { return Context.GetMarshaller(); }
  std::string Result(int32_t status) const {
    return std::to_string(status) + " " + std::to_string(Errors.Code) + " " + Errors.Message;
  }
  std::string Logon(const std::string& user, const std::string& password) {
    SessionHandle.UserName = user;
    SessionHandle.Password = password;
    return Result(Context.Logon(&Errors, 0));
  }
  std::string Commit() { return Result(Context.Commit(&Errors)); }
  std::string Rollback() { return Result(Context.Rollback(&Errors)); }
  std::string ChangePassword(const std::string& user, const std::string& oldPassword,
                             const std::string& newPassword) {
    return Result(Context.ChangePassword(&Errors, user, oldPassword, newPassword));
  }

  TNetEnvironmentHandle Environment;
  TNetServerHandle ServerHandle;
  TNetSessionHandle SessionHandle;
  TNetServiceContext Context;
  TNetErrorHandle Errors;
};

class TnsSessionTest : public tnsserver::TTnsServerTestBase {
 protected:
  static void SetUpTestSuite() {
    UsersFolder = std::make_unique<TTempFolder>("kxusers");
    const std::string usersFile = UsersFolder->Path() + "/users.json";
    std::ofstream(usersFile) << kSessionUsers;
    Server = std::make_unique<TTnsServerProcess>(std::vector<std::string>{"--users", usersFile});
  }
  static void TearDownTestSuite() {
    Server.reset();
    UsersFolder.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(Server->Running()) << Server->Error();
    TTnsServerTestBase::SetUp();
  }
  std::vector<int> ServerPorts() const override { return {Server->Port(), Server->SecondPort()}; }

  // scenario: words after the service name, "" for none.
  static std::string Text(const std::string& scenario = "") {
    return "127.0.0.1:" + std::to_string(Server->Port()) + "/test" + (scenario.empty() ? "" : "." + scenario);
  }

  static inline std::unique_ptr<TTempFolder> UsersFolder;
  static inline std::unique_ptr<TTnsServerProcess> Server;
};

// ---- Logon, transactions, logoff

TEST_F(TnsSessionTest, EachVerifierLogsOnCommitsRollsBackLogsOffAndReconnects) {
  struct Row {
    const char* User;
    const char* Password;
    const char* Verifier;
  };
  const Row rows[] = {{"twelve", "tiger", "18453"}, {"eleven", "lion", "6949"}, {"ten", "puma", "2361"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.User);
    TSessionClient c(Text());
    c.Context.MinLogonScheme = ls10g;  // the 10g user's server asks for 2361
    for (int round = 0; round < 2; ++round) {  // the second round is the reconnect
      ASSERT_EQ(c.Logon(row.User, row.Password), kLoggedOn);
      EXPECT_TRUE(c.Context.LoggedOn);
      const std::string log = Server->Log();
      EXPECT_EQ(LastEventField(log, "logon", "verifier"), row.Verifier);
      EXPECT_EQ(LastEventField(log, "logon", "result"), "ok");
      // The key/value logon proves the server for every verifier.
      EXPECT_EQ(LastEventField(log, "logon", "svrresponse"), "good");
      // Logged on once only.
      EXPECT_EQ(c.Context.Logon(&c.Errors, 0), OCI_ERROR);
      EXPECT_EQ(c.Commit(), kLoggedOn);
      EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
      EXPECT_EQ(c.Rollback(), kLoggedOn);
      EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "rollback");
      EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
      EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "logoff");
      EXPECT_FALSE(c.Context.LoggedOn);
      EXPECT_FALSE(c.M().IsConnected());
      EXPECT_EQ(c.Context.LogonMessage, nullptr);
      // Nothing left to log off, and no transaction without a session.
      EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_ERROR);
      EXPECT_EQ(c.Context.Commit(&c.Errors), OCI_ERROR);
    }
  }
}

TEST_F(TnsSessionTest, WrongPasswordsUnknownUsersAndMissingPasswordsAreRefused) {
  struct Row {
    const char* User;
    const char* Password;
    std::string Expected;
  };
  const Row rows[] = {
      {"twelve", "Tiger", kInvalidLogon},
      {"eleven", "lio", kInvalidLogon},
      {"ten", "pumaa", kInvalidLogon},
      {"nobody", "tiger", kInvalidLogon},
      {"twelve", "", "-1 1005 ORA-01005: null password given; logon denied\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.User) + "/" + row.Password);
    TSessionClient c(Text());
    c.Context.MinLogonScheme = ls10g;
    EXPECT_EQ(c.Logon(row.User, row.Password), row.Expected);
    EXPECT_FALSE(c.Context.LoggedOn);
    // The password never shows in the error text.
    if (*row.Password) {
      EXPECT_EQ(c.Errors.Message.find(row.Password), std::string::npos);
    }
  }
}

// ---- A server that does not prove the verifier, and one that stops answering

TEST_F(TnsSessionTest, LogonWithoutTheServersProofIsRefused) {
  // svrresponse-none accepts any proof and sends no AUTH_SVR_RESPONSE;
  // svrresponse-bad sends one under a wrong key.  Under the 11g and 12c
  // verifiers both are refused and the connection closed; 10g asks for no
  // proof.
  // Each text names the address tried.
  const std::string hostLine = "\n<Host = 127.0.0.1:" + std::to_string(Server->Port()) + "> ";
  const std::string missing = std::string("-1 28041 NET: ") + SNetServerResponseMissing + hostLine;
  const std::string wrong = std::string("-1 28041 NET: ") + SNetServerResponseMismatch + hostLine;
  struct Row {
    const char* User;
    const char* Password;
    const char* Scenario;
    std::string Expected;
  };
  const Row rows[] = {
      {"twelve", "tiger", "svrresponse-none", missing}, {"eleven", "lion", "svrresponse-none", missing},
      {"twelve", "tiger", "svrresponse-bad", wrong},    {"eleven", "lion", "svrresponse-bad", wrong},
      {"ten", "puma", "svrresponse-none", kLoggedOn},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.User) + " " + row.Scenario);
    TSessionClient c(Text(row.Scenario));
    c.Context.MinLogonScheme = ls10g;
    EXPECT_EQ(c.Logon(row.User, row.Password), row.Expected);
    EXPECT_EQ(LastEventField(Server->Log(), "logon", "result"), "ok");  // the server let it through
    const bool refused = row.Expected != kLoggedOn;
    EXPECT_EQ(c.Context.LoggedOn, !refused);
    EXPECT_EQ(c.M().IsConnected(), !refused);
  }
}

TEST_F(TnsSessionTest, ConnectTimeoutBoundsEveryStepOfTheOpening) {
  // The server stops answering at one step (stall-STEP); the logon ends
  // with the connect time-out's code after about the time-out, whichever
  // step it was.  The network services step needs a server that asks for
  // the exchange.  The steps run side by side.
  const std::vector<std::string> steps = {"accept", "ano", "protocol", "datatypes", "logon1", "logon2"};
  struct TOutcome {
    std::string Result;
    double Seconds = 0;
    bool LoggedOn = true;
    bool Connected = true;
  };
  std::vector<TOutcome> outcomes(steps.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < steps.size(); ++i) {
    threads.emplace_back([&, i] {
      TSessionClient c(Text("stall-" + steps[i] + (steps[i] == "ano" ? ".ano" : "")));
      c.Context.ConnectTimeout = 2;
      const auto start = std::chrono::steady_clock::now();
      const std::string result = c.Logon("twelve", "tiger");
      outcomes[i].Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      outcomes[i].Result = result.substr(0, result.find('\n'));
      outcomes[i].LoggedOn = c.Context.LoggedOn;
      outcomes[i].Connected = c.M().IsConnected();
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string log = Server->Log();
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i]);
    EXPECT_EQ(outcomes[i].Result, "-1 12170 NET: Connection timed out");
    EXPECT_GE(outcomes[i].Seconds, 1.9);
    EXPECT_LT(outcomes[i].Seconds, 6.0);
    EXPECT_FALSE(outcomes[i].LoggedOn);
    EXPECT_FALSE(outcomes[i].Connected);
    EXPECT_NE(log.find("event=stall step=" + steps[i]), std::string::npos);
  }
}

// ---- Password change

TEST_F(TnsSessionTest, ExpiredPasswordIsChangedThenTheNewOneLogsOn) {
  struct Row {
    const char* User;
    const char* Old;
    const char* New;
  };
  const Row rows[] = {{"lapsed", "old12c", "new12c"}, {"lapsed11", "old11g", "new11g"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.User);
    {
      TSessionClient c(Text());
      EXPECT_EQ(c.Logon(row.User, row.Old), "-1 28001 ORA-28001: the password has expired\n");
      EXPECT_FALSE(c.Context.LoggedOn);
    }
    {
      TSessionClient c(Text());
      ASSERT_EQ(c.ChangePassword(row.User, row.Old, row.New), kLoggedOn);
      EXPECT_TRUE(c.Context.LoggedOn);
      EXPECT_EQ(LastEventField(Server->Log(), "logon", "changed"), "True");
      EXPECT_EQ(c.Commit(), kLoggedOn);
      EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
    }
    TSessionClient c(Text());
    EXPECT_EQ(c.Logon(row.User, row.Old), kInvalidLogon);
    // A refused logon leaves the transport to the next logon, which starts
    // on a connection of its own.
    ASSERT_EQ(c.Logon(row.User, row.New), kLoggedOn);
    EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
  }
}

TEST_F(TnsSessionTest, PasswordChangeUnderProtection) {
  // The server keys its algorithms again after the change's second round,
  // so the calls that follow show that both ends mixed the same key.
  struct Row {
    const char* Scenario;
    const char* Old;
    const char* New;
  };
  const Row rows[] = {{"", "first", "second"},
                      {"encryption-required.integrity-required.encalgs-17.intalgs-5", "second", "third"},
                      {"encryption-required.integrity-required.encalgs-12.intalgs-3", "third", "fourth"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Scenario);
    {
      TSessionClient c(Text(row.Scenario));
      ASSERT_EQ(c.ChangePassword("renewer", row.Old, row.New), kLoggedOn);
      EXPECT_EQ(LastEventField(Server->Log(), "logon", "changed"), "True");
      EXPECT_EQ(c.M().Ano->KeyMixed, *row.Scenario != 0);
      EXPECT_EQ(c.Commit(), kLoggedOn);
      EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
      EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "logoff");
    }
    {
      TSessionClient c(Text(row.Scenario));
      ASSERT_EQ(c.ChangePassword("renewer", row.Old, "never"), kInvalidLogon);
      EXPECT_FALSE(c.Context.LoggedOn);
    }
    TSessionClient c(Text(row.Scenario));
    ASSERT_EQ(c.Logon("renewer", row.New), kLoggedOn);
    EXPECT_EQ(c.Rollback(), kLoggedOn);
    EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
  }
}

TEST_F(TnsSessionTest, PasswordChangedWhileLoggedOn) {
  // The change is the second round alone, on the keys of the session's own
  // logon, in the same connection; under protection the calls after it
  // show both ends keyed again alike.
  struct Row {
    const char* User;
    const char* Old;
    const char* New;
    const char* Scenario;
  };
  const Row rows[] = {{"mover", "m1", "m2", ""},
                      {"mover11", "n1", "n2", ""},
                      {"mover", "m2", "m3", "encryption-required.integrity-required.encalgs-17.intalgs-5"},
                      {"mover11", "n2", "n3", "encryption-required.integrity-required.encalgs-12.intalgs-3"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.User) + " " + row.Scenario);
    {
      TSessionClient c(Text(row.Scenario));
      ASSERT_EQ(c.Logon(row.User, row.Old), kLoggedOn);
      const int accepts = CountEvents(Server->Log(), "accept");
      // A wrong current password is refused and the session goes on.
      EXPECT_EQ(c.ChangePassword(row.User, "wrong", "never"), kInvalidLogon);
      EXPECT_TRUE(c.Context.LoggedOn);
      EXPECT_EQ(c.Commit(), kLoggedOn);
      ASSERT_EQ(c.ChangePassword(row.User, row.Old, row.New), kLoggedOn);
      const std::string log = Server->Log();
      EXPECT_EQ(LastEventField(log, "logon", "in_session"), "True");
      EXPECT_EQ(LastEventField(log, "logon", "changed"), "True");
      EXPECT_EQ(CountEvents(log, "accept"), accepts) << "the change took a connection of its own";
      EXPECT_TRUE(c.Context.LoggedOn);
      EXPECT_EQ(c.Commit(), kLoggedOn);
      EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
      EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "logoff");
      EXPECT_EQ(CountEvents(Server->Log(), "protection-error"), 0);
    }
    TSessionClient c(Text(row.Scenario));
    EXPECT_EQ(c.Logon(row.User, row.Old), kInvalidLogon);
    ASSERT_EQ(c.Logon(row.User, row.New), kLoggedOn);
    EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
  }
}

// ---- Tampered packets

TEST_F(TnsSessionTest, TamperedReplyIsReportedAsAnIntegrityFailure) {
  // AES-256 and SHA-256 in force; the server flips a byte of the reply to
  // the first call after the logon (its seventh protected packet: protocol,
  // data types, the two logon rounds, the version call, the session setup
  // block, then the commit).  The client's checksum catches it: ORA-12656,
  // Oracle's "Cryptographic checksum mismatch".
  TSessionClient c(Text("encryption-required.integrity-required.encalgs-17.intalgs-5.tamper-7"));
  ASSERT_EQ(c.Logon("twelve", "tiger"), kLoggedOn);
  EXPECT_EQ(LastEventField(Server->Log(), "ano-active", "encryption"), "17");
  EXPECT_EQ(LastEventField(Server->Log(), "ano-active", "integrity"), "5");
  EXPECT_EQ(c.Commit(), "-1 12656 ORA-12656: Cryptographic checksum mismatch\n");
  EXPECT_EQ(LastEventField(Server->Log(), "tamper", "packet"), "7");
  // The session ends: its logoff closes the transport whatever the server
  // answers; the base checks that no socket, thread or handle stays.
  EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
  EXPECT_FALSE(c.M().IsConnected());
}

// ---- Session setup

// A query's two text columns, fetched through a statement of the session.
std::vector<std::string> FetchTwoTexts(TSessionClient& c, const std::string& sql) {
  TNetStatement statement(&c.Environment);
  statement.ServiceContext = &c.Context;
  statement.SqlText = sql;
  char values[2][64] = {};
  int16_t indicators[2] = {};
  uint16_t lengths[2] = {};
  EXPECT_EQ(statement.Prepare(&c.Errors), OCI_SUCCESS);
  for (uint32_t i = 0; i < 2; ++i)
    EXPECT_EQ(statement.DefineByPos(nullptr, i + 1, values[i], sizeof values[i], kNetTypeVarchar2, &indicators[i],
                                    &lengths[i]),
              OCI_SUCCESS);
  EXPECT_EQ(c.Result(statement.Execute(&c.Errors, 0, 0, 0)), kLoggedOn);
  EXPECT_EQ(c.Result(statement.Fetch(&c.Errors, 1)), kLoggedOn);
  return {std::string(values[0], lengths[0]), std::string(values[1], lengths[1])};
}

TEST_F(TnsSessionTest, SetupGivesTheSessionItsIdentifierAndTimeZone) {
  struct Row {
    int32_t OffsetMinutes;
    const char* Identifier;
    const char* SessionZone;  // as the server shows an offset zone: sign, two-digit hours and minutes
  };
  const Row rows[] = {{330, "kx-setup", "+05:30"}, {-210, "O'Brien; --", "-03:30"}, {0, "", "+00:00"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.OffsetMinutes);
    TSessionClient c(Text());
    c.SessionHandle.ClientIdentifier = row.Identifier;
    c.Context.UtcOffsetMinutes = row.OffsetMinutes;
    ASSERT_EQ(c.Logon("twelve", "tiger"), kLoggedOn);
    // The server's database zone is +00:00.
    EXPECT_EQ(c.Context.DbTimeZoneMinutes, 0);
    EXPECT_EQ(FetchTwoTexts(c, "SELECT SYS_CONTEXT('USERENV', 'CLIENT_IDENTIFIER'), SESSIONTIMEZONE FROM DUAL"),
              (std::vector<std::string>{row.Identifier, row.SessionZone}));
    EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
  }
}

TEST_F(TnsSessionTest, FailedSetupEndsTheLogon) {
  // The server flips a byte of its sixth protected packet, the reply to the
  // setup block (protocol, data types, two logon rounds, the version call,
  // the setup): the logon reports ORA-12656 and leaves no transport.
  TSessionClient c(Text("encryption-required.integrity-required.encalgs-17.intalgs-5.tamper-6"));
  EXPECT_EQ(c.Logon("twelve", "tiger"), "-1 12656 ORA-12656: Cryptographic checksum mismatch\n");
  EXPECT_EQ(LastEventField(Server->Log(), "tamper", "packet"), "6");
  EXPECT_FALSE(c.Context.LoggedOn);
  EXPECT_FALSE(c.M().IsConnected());
}

// ---- The routines of the function table

TEST_F(TnsSessionTest, RoutinesBeginCommitRollbackEndAndChangePasswords) {
  void* env = nullptr;
  ASSERT_EQ(DirectOCIEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), OCI_SUCCESS);
  void* error = nullptr;
  void* server = nullptr;
  void* session = nullptr;
  void* context = nullptr;
  ASSERT_EQ(DirectOCIHandleAlloc(env, &error, OCI_HTYPE_ERROR, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(DirectOCIHandleAlloc(env, &server, OCI_HTYPE_SERVER, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(DirectOCIHandleAlloc(env, &session, OCI_HTYPE_SESSION, 0, nullptr), OCI_SUCCESS);
  ASSERT_EQ(DirectOCIHandleAlloc(env, &context, OCI_HTYPE_SVCCTX, 0, nullptr), OCI_SUCCESS);
  const std::string text = Text();
  ASSERT_EQ(DirectOCIServerAttach(server, error, text.data(), static_cast<int32_t>(text.size()), 0), OCI_SUCCESS);
  ASSERT_EQ(DirectOCIAttrSet(context, OCI_HTYPE_SVCCTX, server, 0, kNetAttrServer, error), OCI_SUCCESS);
  int32_t timeout = 30;
  ASSERT_EQ(DirectOCIAttrSet(context, OCI_HTYPE_SVCCTX, &timeout, 4, kNetAttrConnectTimeout, error), OCI_SUCCESS);
  void* environment = nullptr;
  ASSERT_EQ(DirectOCIAttrGet(context, OCI_HTYPE_SVCCTX, &environment, nullptr, kNetAttrEnvironment, error),
            OCI_SUCCESS);
  EXPECT_EQ(environment, env);
  auto setText = [&](uint32_t attribute, const std::string& value) {
    return DirectOCIAttrSet(session, OCI_HTYPE_SESSION, const_cast<char*>(value.data()),
                            static_cast<uint32_t>(value.size()), attribute, error);
  };
  auto errorText = [&](int32_t status) {
    int32_t code = 0;
    char buffer[200] = {};
    DirectOCIErrorGet(error, 1, nullptr, &code, buffer, sizeof buffer, OCI_HTYPE_ERROR);
    return std::to_string(status) + " " + (status == OCI_SUCCESS ? std::string() : std::string(buffer));
  };
  ASSERT_EQ(setText(OCI_ATTR_USERNAME, "twelve"), OCI_SUCCESS);
  ASSERT_EQ(setText(OCI_ATTR_PASSWORD, "tiger"), OCI_SUCCESS);
  ASSERT_EQ(errorText(DirectOCISessionBegin(context, error, session, 1, 0)), "0 ");
  EXPECT_EQ(errorText(DirectOCITransCommit(context, error, 0)), "0 ");
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "commit");
  EXPECT_EQ(errorText(DirectOCITransRollback(context, error, 0)), "0 ");
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "rollback");
  EXPECT_EQ(errorText(DirectOCISessionEnd(context, error, session, 0)), "0 ");
  EXPECT_EQ(LastEventField(Server->Log(), "call", "kind"), "logoff");

  // The expired user: refused, then its password changed through the table.
  ASSERT_EQ(setText(OCI_ATTR_USERNAME, "lapsedtable"), OCI_SUCCESS);
  ASSERT_EQ(setText(OCI_ATTR_PASSWORD, "before"), OCI_SUCCESS);
  EXPECT_EQ(errorText(DirectOCISessionBegin(context, error, session, 1, 0)),
            "-1 ORA-28001: the password has expired\n");
  // Not logged on: nothing to end.
  EXPECT_EQ(DirectOCISessionEnd(context, error, session, 0), OCI_ERROR);
  const std::string user = "lapsedtable", before = "before", after = "after";
  EXPECT_EQ(errorText(DirectOCIPasswordChange(context, error, user.data(), static_cast<uint32_t>(user.size()),
                                              before.data(), static_cast<uint32_t>(before.size()), after.data(),
                                              static_cast<uint32_t>(after.size()), 0)),
            "0 ");
  EXPECT_EQ(LastEventField(Server->Log(), "logon", "changed"), "True");
  EXPECT_EQ(errorText(DirectOCISessionEnd(context, error, session, 0)), "0 ");
  ASSERT_EQ(setText(OCI_ATTR_PASSWORD, "after"), OCI_SUCCESS);
  EXPECT_EQ(errorText(DirectOCISessionBegin(context, error, session, 1, 0)), "0 ");
  EXPECT_EQ(errorText(DirectOCISessionEnd(context, error, session, 0)), "0 ");
  // Nothing to end now.
  EXPECT_EQ(DirectOCISessionEnd(context, error, session, 0), OCI_ERROR);

  for (void* handle : {context, session, server, error, env}) DirectOCIHandleFree(handle, 0);
}

// ---- Network encryption and integrity

// Server ids of tests/server/README.md (encalgs, intalgs): encryption
// 1 RC4-40, 10 RC4-128, 11 3DES-112, 12 3DES-168, 15 AES-128, 17 AES-256;
// integrity 1 MD5, 3 SHA-1, 4 SHA-512, 5 SHA-256, 6 SHA-384.
struct TProtectionRow {
  const char* Name;
  int Encryption;
  int Integrity;
};
constexpr TProtectionRow kProtectionRows[] = {
    {"AES256/SHA256", 17, 5}, {"AES128/SHA1", 15, 3},   {"3DES168/MD5", 12, 1},  {"RC4_128/SHA512", 10, 4},
    {"RC4_40/MD5", 1, 1},     {"3DES112/SHA384", 11, 6}, {"AES256/none", 17, 0}, {"none/SHA256", 0, 5},
};

// Logs on, then commits, rolls back and logs off: each call after the logon
// travels under the key mixed with the logon's session key, so the server
// reading them proves both ends mixed the same key.
void ProtectedRound(TSessionClient& c, const TProtectionRow& row, const std::string& user,
                    const std::string& password, const TTnsServerProcess& server) {
  ASSERT_EQ(c.Logon(user, password), kLoggedOn);
  TNetAnoNegotiator& ano = *c.M().Ano;
  const bool protectedPackets = row.Encryption != 0 || row.Integrity != 0;
  EXPECT_EQ(ano.Active, protectedPackets);
  EXPECT_EQ(ano.KeyMixed, protectedPackets);
  EXPECT_EQ(ano.HasCipher(), row.Encryption != 0);
  const std::string log = server.Log();
  EXPECT_EQ(LastEventField(log, "ano-active", "encryption"), std::to_string(row.Encryption));
  EXPECT_EQ(LastEventField(log, "ano-active", "integrity"), std::to_string(row.Integrity));
  EXPECT_EQ(c.Commit(), kLoggedOn);
  EXPECT_EQ(c.Rollback(), kLoggedOn);
  EXPECT_EQ(LastEventField(server.Log(), "call", "kind"), "rollback");
  EXPECT_EQ(c.Context.Logoff(&c.Errors), OCI_SUCCESS);
  EXPECT_EQ(LastEventField(server.Log(), "call", "kind"), "logoff");
  EXPECT_EQ(CountEvents(server.Log(), "protection-error"), 0);
}

// The server's preference lists narrowed to the row's ids (none: its
// default list, which a level of rejected does not use).
std::string Algorithms(const TProtectionRow& row) {
  std::string words = "ano";
  if (row.Encryption) words += ".encalgs-" + std::to_string(row.Encryption);
  if (row.Integrity) words += ".intalgs-" + std::to_string(row.Integrity);
  return words;
}

TEST_F(TnsSessionTest, ClientRequestsEachAlgorithmPair) {
  // The client offers every algorithm but none; the server accepts and
  // takes the first id of its own list that the client offers.
  for (const TProtectionRow& row : kProtectionRows) {
    SCOPED_TRACE(row.Name);
    TSessionClient c(Text(Algorithms(row)));
    c.M().Ano->SetLevels(row.Encryption ? slRequired : slRejected, row.Integrity ? slRequired : slRejected);
    ProtectedRound(c, row, "twelve", "tiger", *Server);
  }
}

TEST_F(TnsSessionTest, ServerRequiresEachAlgorithmPair) {
  // The client keeps its default levels (accepted: none offered too).
  for (const TProtectionRow& row : kProtectionRows) {
    SCOPED_TRACE(row.Name);
    const std::string levels = std::string(row.Encryption ? "encryption-required" : "encryption-rejected") + "." +
                               (row.Integrity ? "integrity-required" : "integrity-rejected");
    TSessionClient c(Text(levels + "." + Algorithms(row)));
    ProtectedRound(c, row, "twelve", "tiger", *Server);
  }
}

TEST_F(TnsSessionTest, EachVerifierMixesItsKeyUnderProtection) {
  const TProtectionRow row{"AES256/SHA256", 17, 5};
  struct User {
    const char* Name;
    const char* Password;
  };
  for (const User& user : {User{"eleven", "lion"}, User{"ten", "puma"}}) {
    SCOPED_TRACE(user.Name);
    TSessionClient c(Text("encryption-required.integrity-required." + Algorithms(row)));
    c.Context.MinLogonScheme = ls10g;
    ProtectedRound(c, row, user.Name, user.Password, *Server);
  }
}

TEST_F(TnsSessionTest, RefusedLogonUnderProtectionThenTheRightPassword) {
  // A refused logon leaves its connection protected; the next logon's
  // connection starts unprotected all the same (its ACCEPT is clear text).
  const TProtectionRow row{"AES256/SHA256", 17, 5};
  TSessionClient c(Text("encryption-required.integrity-required." + Algorithms(row)));
  EXPECT_EQ(c.Logon("twelve", "wrong"), kInvalidLogon);
  EXPECT_TRUE(c.M().Ano->Active);
  ProtectedRound(c, row, "twelve", "tiger", *Server);
}

TEST_F(TnsSessionTest, NoSharedAlgorithmIsRefused) {
  struct Row {
    const char* Scenario;
    TSecurityLevel Encryption;
    TSecurityLevel Integrity;
  };
  // Either the server requires what the client rejects, or the client
  // requires what the server rejects.
  const Row rows[] = {
      {"encryption-required", slRejected, slAccepted},
      {"integrity-required", slAccepted, slRejected},
      {"ano.encryption-rejected", slRequired, slAccepted},
      {"ano.integrity-rejected", slAccepted, slRequired},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Scenario);
    TSessionClient c(Text(row.Scenario));
    c.M().Ano->SetLevels(row.Encryption, row.Integrity);
    EXPECT_EQ(c.Logon("twelve", "tiger"), "-1 12650 ORA-12650: No common encryption or data integrity algorithm\n");
    EXPECT_FALSE(c.Context.LoggedOn);
    EXPECT_FALSE(c.M().IsConnected());
  }
}

}  // namespace
}  // namespace kx

// A logged-on direct-mode session against the TNS test server's SQL engine,
// driven only through the direct routines (the calls the engine makes), and
// the statement helpers the OraNetSql*_test.cpp files share.
//
// TSqlSession makes the environment, error, server, session and service
// context handles with DirectOCIHandleAlloc and logs on with
// DirectOCISessionBegin; TSqlStatement is a statement handle of it with its
// prepare, bind, define, execute and fetch calls.  Every handle and
// descriptor goes when its owner goes, so a test ends with the handle count
// it began with (TTnsServerTestBase checks it).  Header-only, in a namespace
// of its own because the test sources are compiled merged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TnsTestServer.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatementCalls.h"

namespace kx {

int32_t DirectOCIStmtFetch(void* statement, void* errorHandle, uint32_t rows, uint16_t, uint32_t);
int32_t DirectOCIRowidToChar(void* rowid, void* buffer, uint16_t* bufferLength, void*);

namespace netsql {

// External data type codes of the call interface (its published list).
inline constexpr uint16_t kSqltChr = 1;
inline constexpr uint16_t kSqltNum = 2;
inline constexpr uint16_t kSqltInt = 3;
inline constexpr uint16_t kSqltFlt = 4;
inline constexpr uint16_t kSqltStr = 5;
inline constexpr uint16_t kSqltVnu = 6;
inline constexpr uint16_t kSqltLng = 8;
inline constexpr uint16_t kSqltDat = 12;
inline constexpr uint16_t kSqltBfloat = 21;
inline constexpr uint16_t kSqltBdouble = 22;
inline constexpr uint16_t kSqltBin = 23;
inline constexpr uint16_t kSqltLbi = 24;
inline constexpr uint16_t kSqltUin = 68;
inline constexpr uint16_t kSqltAfc = 96;
inline constexpr uint16_t kSqltIbfloat = 100;
inline constexpr uint16_t kSqltIbdouble = 101;
inline constexpr uint16_t kSqltRdd = 104;
inline constexpr uint16_t kSqltTimestamp = 187;
inline constexpr uint16_t kSqltTimestampTz = 188;
inline constexpr uint16_t kSqltIntervalYm = 189;
inline constexpr uint16_t kSqltIntervalDs = 190;
inline constexpr uint16_t kSqltTimestampLtz = 232;

// Execute modes and attributes of the call interface.
inline constexpr uint32_t kModeDescribeOnly = 0x10;
inline constexpr uint32_t kModeCommitOnSuccess = 0x20;
inline constexpr uint32_t kModeBatchErrors = 0x80;
inline constexpr uint32_t kAttrServer = 6;
inline constexpr uint32_t kAttrSession = 7;
inline constexpr uint32_t kAttrRowCount = 9;
inline constexpr uint32_t kAttrPrefetchRows = 11;
inline constexpr uint32_t kAttrParamCount = 18;
inline constexpr uint32_t kAttrParseErrorOffset = 129;
inline constexpr uint32_t kAttrImplicitResultCount = 463;
inline constexpr uint32_t kAttrDataSize = 1;
inline constexpr uint32_t kAttrDataType = 2;
inline constexpr uint32_t kAttrName = 4;
inline constexpr uint32_t kAttrPrecision = 5;
inline constexpr uint32_t kAttrScale = 6;
inline constexpr uint32_t kAttrFsPrecision = 16;
inline constexpr uint32_t kAttrCharsetForm = 32;
inline constexpr uint32_t kAttrCharsetId = 31;

// The one user of the suites' servers.
inline constexpr const char* kSqlUsers = R"({"users": [{"name": "scott", "password": "tiger", "verifier": 18453}]})";

// The code and text an error handle holds: "1406 ORA-01406: ...".
inline std::string ErrorOf(void* errorHandle) {
  int32_t code = 0;
  char text[512] = {};
  if (DirectOCIErrorGet(errorHandle, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR) != OCI_SUCCESS)
    return "0";
  std::string message(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return std::to_string(code) + " " + message;
}

inline int32_t ErrorCodeOf(void* errorHandle) {
  int32_t code = 0;
  DirectOCIErrorGet(errorHandle, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
  return code;
}

class TSqlSession {
 public:
  // text: the connect text ("127.0.0.1:port/test[.scenario]"); ioHandler
  // (not owned), when given, is the service context's I/O handler.
  explicit TSqlSession(const std::string& text, const char* user = "scott", const char* password = "tiger",
                       TKxIOHandler* ioHandler = nullptr) {
    DirectOCIEnvCreate(&Environment, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    DirectOCIHandleAlloc(Environment, &Error, OCI_HTYPE_ERROR, 0, nullptr);
    DirectOCIHandleAlloc(Environment, &Server, OCI_HTYPE_SERVER, 0, nullptr);
    DirectOCIHandleAlloc(Environment, &Session, OCI_HTYPE_SESSION, 0, nullptr);
    DirectOCIHandleAlloc(Environment, &Context, OCI_HTYPE_SVCCTX, 0, nullptr);
    DirectOCIServerAttach(Server, Error, text.data(), static_cast<int32_t>(text.size()), 0);
    DirectOCIAttrSet(Context, OCI_HTYPE_SVCCTX, Server, 0, kAttrServer, Error);
    DirectOCIAttrSet(Session, OCI_HTYPE_SESSION, const_cast<char*>(user), static_cast<uint32_t>(std::strlen(user)),
                     OCI_ATTR_USERNAME, Error);
    DirectOCIAttrSet(Session, OCI_HTYPE_SESSION, const_cast<char*>(password),
                     static_cast<uint32_t>(std::strlen(password)), OCI_ATTR_PASSWORD, Error);
    if (ioHandler) DirectOCIAttrSet(Context, OCI_HTYPE_SVCCTX, ioHandler, 0, kNetAttrIOHandler, Error);
    LogonStatus = DirectOCISessionBegin(Context, Error, Session, 1, 0);
  }
  ~TSqlSession() {
    if (LogonStatus == OCI_SUCCESS) DirectOCISessionEnd(Context, Error, Session, 0);
    for (void* handle : {Context, Session, Server, Error})
      if (handle) DirectOCIHandleFree(handle, 0);
    if (Environment) DirectOCIHandleFree(Environment, OCI_HTYPE_ENV);
  }
  TSqlSession(const TSqlSession&) = delete;
  TSqlSession& operator=(const TSqlSession&) = delete;

  bool LoggedOn() const { return LogonStatus == OCI_SUCCESS; }
  std::string LastError() const { return ErrorOf(Error); }
  int32_t Commit() { return DirectOCITransCommit(Context, Error, 0); }
  int32_t Rollback() { return DirectOCITransRollback(Context, Error, 0); }

  void* Environment = nullptr;
  void* Error = nullptr;
  void* Server = nullptr;
  void* Session = nullptr;
  void* Context = nullptr;
  int32_t LogonStatus = OCI_ERROR;
};

class TSqlStatement {
 public:
  explicit TSqlStatement(TSqlSession& session) : FSession(session) {
    DirectOCIHandleAlloc(session.Environment, &Handle, OCI_HTYPE_STMT, 0, nullptr);
  }
  TSqlStatement(TSqlSession& session, const std::string& sql) : TSqlStatement(session) { Prepare(sql); }
  ~TSqlStatement() {
    for (void* descriptor : FDescriptors) DirectOCIDescriptorFree(descriptor, 0);
    if (Handle) DirectOCIHandleFree(Handle, OCI_HTYPE_STMT);
  }
  TSqlStatement(const TSqlStatement&) = delete;
  TSqlStatement& operator=(const TSqlStatement&) = delete;

  int32_t Prepare(const std::string& sql) {
    return DirectOCIStmtPrepare2(FSession.Context, &Handle, FSession.Error, sql.data(),
                                 static_cast<uint32_t>(sql.size()), nullptr, 0, 1, 0);
  }
  int32_t Execute(uint32_t iterations = 1, uint32_t rowOffset = 0, uint32_t mode = 0) {
    return DirectOCIStmtExecute(FSession.Context, Handle, FSession.Error, iterations, rowOffset, nullptr, nullptr,
                                mode);
  }
  int32_t Fetch(uint32_t rows = 1) { return DirectOCIStmtFetch(Handle, FSession.Error, rows, 0, 0); }

  // A bind by name ("x" for :x) or position; value, its size per element,
  // its type; indicators and lengths optional; arrays when maxArray > 0.
  void* BindByName(const std::string& name, void* value, int32_t size, uint16_t type, int16_t* indicator = nullptr,
                   uint16_t* length = nullptr, uint32_t maxArray = 0, uint32_t* current = nullptr) {
    void* bind = nullptr;
    const int32_t status =
        DirectOCIBindByName(Handle, &bind, FSession.Error, name.data(), static_cast<int32_t>(name.size()), value,
                            size, type, indicator, length, nullptr, maxArray, current, 0);
    EXPECT_EQ(status, OCI_SUCCESS) << "bind " << name << ": " << FSession.LastError();
    return bind;
  }
  void* BindByPos(uint32_t position, void* value, int32_t size, uint16_t type, int16_t* indicator = nullptr,
                  uint16_t* length = nullptr) {
    void* bind = nullptr;
    const int32_t status = DirectOCIBindByPos(Handle, &bind, FSession.Error, position, value, size, type, indicator,
                                              length, nullptr, 0, nullptr, 0);
    EXPECT_EQ(status, OCI_SUCCESS) << "bind " << position << ": " << FSession.LastError();
    return bind;
  }
  void* Define(uint32_t position, void* value, int32_t size, uint16_t type, int16_t* indicator = nullptr,
               uint16_t* length = nullptr, uint16_t* returnCode = nullptr) {
    void* define = nullptr;
    const int32_t status =
        DirectOCIDefineByPos(Handle, &define, FSession.Error, position, value, size, type, indicator, length,
                             returnCode, 0);
    EXPECT_EQ(status, OCI_SUCCESS) << "define " << position << ": " << FSession.LastError();
    return define;
  }
  // A descriptor (timestamp, interval, ROWID) freed with the statement.
  void* Descriptor(uint32_t type) {
    void* descriptor = nullptr;
    DirectOCIDescriptorAlloc(FSession.Environment, &descriptor, type, 0, nullptr);
    FDescriptors.push_back(descriptor);
    return descriptor;
  }
  uint32_t AttrU32(uint32_t attribute) {
    uint32_t value = 0;
    DirectOCIAttrGetInt(Handle, OCI_HTYPE_STMT, &value, nullptr, attribute, FSession.Error);
    return value;
  }
  uint16_t AttrU16(uint32_t attribute) {
    uint16_t value = 0;
    DirectOCIAttrGet(Handle, OCI_HTYPE_STMT, &value, nullptr, attribute, FSession.Error);
    return value;
  }
  void SetPrefetch(uint32_t rows) {
    DirectOCIAttrSet(Handle, OCI_HTYPE_STMT, &rows, sizeof rows, kAttrPrefetchRows, FSession.Error);
  }
  std::string LastError() const { return FSession.LastError(); }
  int32_t LastCode() const { return ErrorCodeOf(FSession.Error); }

  void* Handle = nullptr;

 private:
  TSqlSession& FSession;
  std::vector<void*> FDescriptors;
};

// Runs one statement without binds or defines; its status.
inline int32_t RunSql(TSqlSession& session, const std::string& sql) {
  TSqlStatement statement(session, sql);
  return statement.Execute();
}

// The suites' base: one server per suite with the user of kSqlUsers.
class TSqlServerTest : public tnsserver::TTnsServerTestBase {
 protected:
  static void StartServer(std::vector<std::string> extra = {}) {
    UsersFolder = std::make_unique<tnsserver::TTempFolder>("kxsqlusers");
    const std::string usersFile = UsersFolder->Path() + "/users.json";
    std::ofstream(usersFile) << kSqlUsers;
    extra.insert(extra.begin(), {"--users", usersFile});
    Server = std::make_unique<tnsserver::TTnsServerProcess>(extra);
  }
  static void StopServer() {
    Server.reset();
    UsersFolder.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(Server->Running()) << Server->Error();
    TTnsServerTestBase::SetUp();
  }
  std::vector<int> ServerPorts() const override { return {Server->Port(), Server->SecondPort()}; }

  static std::string Text(const std::string& scenario = "") {
    return "127.0.0.1:" + std::to_string(Server->Port()) + "/test" + (scenario.empty() ? "" : "." + scenario);
  }

  static inline std::unique_ptr<tnsserver::TTempFolder> UsersFolder;
  static inline std::unique_ptr<tnsserver::TTnsServerProcess> Server;
};

}  // namespace netsql
}  // namespace kx

// Start-up steps of the Oracle engine, in load order.
#include "oracle/engine/OraEngineStartup.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "core/KxCollation.h"
#include "core/KxFork.h"
#include "oracle/call/OraError.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraDataTypeMap.h"
#include "oracle/engine/OraLoader.h"
#include "oracle/engine/OraParser.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraSQLInfo.h"

namespace kx {

namespace {

std::unique_ptr<TConnectionList> GConnectionList;

const TStartupStep kOraEngineSteps[] = {
    // The Oracle lexer's word and clause lists, copied from the SQL lists.
    {"oraengine.lexer-lists", OraParserListsStartup, OraParserListsShutdown},
    // The ora* database types and the process-wide Oracle converter manager
    // (the type-map registry must exist).
    {"oraengine.datatype-map", OraDataTypeMapStartup, OraDataTypeMapShutdown},
    // The process-wide Oracle SQL info over the Oracle lexer.
    {"oraengine.sqlinfo", OraSQLInfoStartup, OraSQLInfoShutdown},
    // The Oracle command class the connections make their commands of, and
    // the list of live connections, disconnected at unload.
    {"oraengine.classes", OraClassesStartup, OraClassesShutdown},
};

bool IsConnectStringBlank(char ch) { return static_cast<unsigned char>(ch) <= ' '; }

}  // namespace

std::span<const TStartupStep> OraEngineStartupSteps() { return kOraEngineSteps; }

void TConnectionList::Add(TOCIConnection* connection) {
  std::lock_guard guard(FLock);
  FItems.push_back(connection);
}

void TConnectionList::Remove(TOCIConnection* connection) {
  std::lock_guard guard(FLock);
  auto it = std::find(FItems.begin(), FItems.end(), connection);
  if (it != FItems.end()) FItems.erase(it);
}

int32_t TConnectionList::Count() {
  std::lock_guard guard(FLock);
  return static_cast<int32_t>(FItems.size());
}

void TConnectionList::DisconnectSilently() {
  std::lock_guard guard(FLock);
  for (TOCIConnection* connection : FItems) {
    try {
      connection->Disconnect();
    } catch (...) {
    }
    connection->EndTimeoutThread();
  }
}

TConnectionList* ConnectionList() { return GConnectionList.get(); }

namespace {

// A client library's attach and session begin wait on the network; code
// of the host's run meanwhile on the same thread (a signal handler) may
// connect too: a take by the thread that holds it is refused.
struct TLogonLock : TOwnedMutex {
  TLogonLock()
      : TOwnedMutex(
            "a connect of this thread is in progress: code run while it waits on the server (a signal handler) "
            "cannot connect until it ends") {}
};

// Replaced in a forked child: a thread of the parent may have held it.
TForkRenewed<TLogonLock> gLogonLock;

// In a forked child: a new logon lock and a new, empty list of live
// connections.  The connections the parent listed stay open as they are:
// neither the child's shut-down nor anything else disconnects them.
void RenewEngineProcessState() {
  gLogonLock.Renew();
  if (GConnectionList) {
    (void)GConnectionList.release();
    GConnectionList = std::make_unique<TConnectionList>();
  }
}

}  // namespace

TOwnedMutex& LogonLock() { return *gLogonLock; }

void OraClassesStartup() {
  RegisterOCICommandClass();
  RegisterOCIRecordSetClass();
  RegisterOCILoaderClass();
  GConnectionList = std::make_unique<TConnectionList>();
  AddForkFollowUp(RenewEngineProcessState);
}

void OraClassesShutdown() {
  if (!GConnectionList) return;
  GConnectionList->DisconnectSilently();
  GConnectionList.reset();
}

void ParseConnectString(const std::string& text, std::string& user, std::string& password, std::string& server,
                        TConnectMode& mode) {
  enum TPart { pUser, pPassword, pServer, pMode };
  struct TModeWord {
    const char* Word;
    TConnectMode Mode;
  };
  static constexpr TModeWord kModeWords[] = {
      {"SYSDBA", cmSysDBA}, {"SYSOPER", cmSysOper}, {"SYSASM", cmSysASM},
      {"SYSBACKUP", cmSysBackup}, {"SYSDG", cmSysDG}, {"SYSKM", cmSysKM},
  };
  user.clear();
  password.clear();
  server.clear();
  mode = cmNormal;
  TPart part = pUser;
  const size_t n = text.size();
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < n && IsConnectStringBlank(text[pos])) ++pos;
  };
  for (;;) {
    skipBlanks();
    if (pos >= n) return;
    const size_t start = pos;
    if (text[pos] == '"') {
      const size_t close = text.find('"', pos + 1);
      pos = close == std::string::npos ? n : close + 1;
    } else {
      const bool stopAtSeparators = part == pUser || part == pPassword;
      while (pos < n && !IsConnectStringBlank(text[pos]) && text[pos] != '"' &&
             !(stopAtSeparators && (text[pos] == '/' || text[pos] == '@')))
        ++pos;
    }
    const std::string token = text.substr(start, pos - start);
    switch (part) {
      case pUser: user = token; break;
      case pPassword: password = GlobalOraSQLInfo()->UnQuote(token); break;
      case pServer: server = GlobalOraSQLInfo()->UnQuote(token); break;
      case pMode: {
        const std::string word = UpperCaseAscii(token);
        const auto found = std::find_if(std::begin(kModeWords), std::end(kModeWords),
                                        [&](const TModeWord& m) { return word == m.Word; });
        if (found == std::end(kModeWords)) RaiseOCIException(SInvalidConnectString);
        mode = found->Mode;
        break;
      }
    }
    const bool blankAfter = pos < n && IsConnectStringBlank(text[pos]);
    skipBlanks();
    if (pos >= n) return;
    if (text[pos] == '/' && part == pUser) {
      part = pPassword;
      ++pos;
    } else if (text[pos] == '@' && (part == pUser || part == pPassword)) {
      part = pServer;
      ++pos;
    } else if (part == pMode || !blankAfter || UpperCaseAscii(text.substr(pos, 3)) != "AS ") {
      return;
    } else {
      part = pMode;
      pos += 3;
    }
  }
}

}  // namespace kx

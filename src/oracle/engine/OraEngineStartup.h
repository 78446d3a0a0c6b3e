// Start-up steps of the Oracle engine, in load order, and the process-wide
// objects that the last of them makes.
//
// LogonLock serialises the server attach and the session begin of every
// Oracle connection made through a client library (and nothing else: no
// caller holds it around anything longer); direct mode's connects do not
// take it.  A connect waits for it letting the host run its code and hear
// an interrupt (LockLettingGo).  Should the thread that holds it run the
// host's code during those calls, a connect from there is refused
// (TOwnedMutex), never a hang.  ConnectionList holds every live TOCIConnection: a connection
// adds itself when made and removes itself when destroyed, from any thread,
// under the list's own lock.  At shut-down the list disconnects every
// connection still in it, ends their time-out threads, and goes; a
// connection destroyed afterwards finds no list and skips its removal.
//
// ParseConnectString reads the classic connect string
// user/password@server [AS mode].
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/KxStartup.h"
#include "core/KxSync.h"
#include "oracle/call/OraConnectionString.h"

namespace kx {

class TOCIConnection;

std::span<const TStartupStep> OraEngineStartupSteps();

inline constexpr const char* SInvalidConnectString = "Invalid connect string";

class TConnectionList {
 public:
  void Add(TOCIConnection* connection);
  void Remove(TOCIConnection* connection);
  int32_t Count();
  // With the list locked, each listed connection in list order: its
  // disconnect (an error of one does not stop the others) and the end of
  // its time-out thread.
  void DisconnectSilently();

 private:
  std::mutex FLock;
  std::vector<TOCIConnection*> FItems;
};

// Null outside start-up and shut-down.
TConnectionList* ConnectionList();
TOwnedMutex& LogonLock();

// The engine's classes step: start-up makes ConnectionList; shut-down
// disconnects the listed connections silently and frees the list.  Public
// for the tests of the unload path.
void OraClassesStartup();
void OraClassesShutdown();

// user [/ password] [@ server] [AS mode]: a token in double quotes runs to
// the next double quote; unquoted, it ends at a blank or a double quote, and
// in the user and password parts also at "/" or "@".  The password and the
// server lose their outer quotes; the user keeps them.  The mode word
// (SYSDBA, SYSOPER, SYSASM, SYSBACKUP, SYSDG, SYSKM, any case) follows
// "AS " after a blank; another word raises "Invalid connect string".  Text
// after the mode word, or after a token that is followed by neither "/",
// "@" nor a blank and "AS ", is ignored.
void ParseConnectString(const std::string& text, std::string& user, std::string& password, std::string& server,
                        TConnectMode& mode);

}  // namespace kx

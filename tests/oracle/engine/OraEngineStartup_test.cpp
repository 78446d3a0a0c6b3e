// The classic connect string and the list of live connections.  Expected
// parts are read by hand off the documented form
// user/password@server [AS mode].
#include <gtest/gtest.h>

#include "core/KxExceptions.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraEngineStartup.h"

namespace kx {
namespace {

TEST(OraConnectString, PartsAndModes) {
  struct Row {
    const char* Text;
    const char* User;
    const char* Password;
    const char* Server;
    TConnectMode Mode;
  };
  const Row rows[] = {
      {"scott/tiger@orcl", "scott", "tiger", "orcl", cmNormal},
      {"  scott / tiger @ orcl  ", "scott", "tiger", "orcl", cmNormal},
      {"sys/pw@db.host:1521/svc AS SYSDBA", "sys", "pw", "db.host:1521/svc", cmSysDBA},
      {"sys/pw@db as sysoper", "sys", "pw", "db", cmSysOper},
      {"sys/pw@db As SysAsm", "sys", "pw", "db", cmSysASM},
      {"sys/pw@db AS SYSBACKUP", "sys", "pw", "db", cmSysBackup},
      {"sys/pw@db AS SYSDG", "sys", "pw", "db", cmSysDG},
      {"sys/pw@db AS SYSKM trailing words", "sys", "pw", "db", cmSysKM},
      {"scott/\"ti/g@r\"@orcl", "scott", "ti/g@r", "orcl", cmNormal},
      {"\"Scott\"/tiger", "\"Scott\"", "tiger", "", cmNormal},
      {"scott@orcl", "scott", "", "orcl", cmNormal},
      {"scott/tiger@orcl other", "scott", "tiger", "orcl", cmNormal},
      {"scott/tiger@orcl ASX", "scott", "tiger", "orcl", cmNormal},
      {"", "", "", "", cmNormal},
      {"/@orcl", "", "", "orcl", cmNormal},
  };
  for (const Row& row : rows) {
    std::string user = "x", password = "x", server = "x";
    TConnectMode mode = cmSysKM;
    ParseConnectString(row.Text, user, password, server, mode);
    EXPECT_EQ(user, row.User) << row.Text;
    EXPECT_EQ(password, row.Password) << row.Text;
    EXPECT_EQ(server, row.Server) << row.Text;
    EXPECT_EQ(mode, row.Mode) << row.Text;
  }
}

TEST(OraConnectString, UnknownModeWordIsRefused) {
  for (const char* text : {"sys/pw@db AS OPER", "sys/pw@db AS sysdbax"}) {
    std::string user, password, server;
    TConnectMode mode;
    try {
      ParseConnectString(text, user, password, server, mode);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid connect string") << text;
    }
  }
}

TEST(OraConnectionList, ConnectionsComeAndGo) {
  ASSERT_NE(ConnectionList(), nullptr);
  const int32_t before = ConnectionList()->Count();
  {
    TOCIConnection a;
    TOCIConnection b;
    EXPECT_EQ(ConnectionList()->Count(), before + 2);
  }
  EXPECT_EQ(ConnectionList()->Count(), before);
}

}  // namespace
}  // namespace kx

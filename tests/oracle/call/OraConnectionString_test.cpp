// The Oracle connection-string keys through the engine's builder.
#include "oracle/call/OraConnectionString.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "engine/KxProps.h"

using namespace kx;

namespace oracall_connstr_test {

// The owner of the values: property codes to variants, with the setter's
// calls in order.
struct TOraPropStore {
  // An absent code was not written, while a code holding a null variant was written with null.
  // Text() keeps the two apart as "<unset>" and "<null>".
  std::map<int32_t, TVariant> Values;
  // Keeps repeated writes visible, which Values alone would hide because a later write replaces
  // the earlier one.
  std::vector<int32_t> SetLog;

  // Both callbacks capture this, so the store has to stay where it is and outlive the builder. The
  // tests declare the store first, which makes the builder go away first at the end of the scope.
  std::unique_ptr<TConnectionStringBuilder> Builder() {
    return TConnectionStringBuilder::Create<TOraConnectionStringBuilder>(
        [this](int32_t code) {
          // A lookup with find leaves the map alone. operator[] would insert a null entry on a
          // mere read, and a later Values.count(code) would then report a property that nobody
          // set.
          auto it = Values.find(code);
          return it == Values.end() ? TVariant::Null() : it->second;
        },
        [this](int32_t code, const TVariant& value) {
          SetLog.push_back(code);
          Values[code] = value;
        });
  }
  std::string Text(int32_t code) {
    auto it = Values.find(code);
    return it == Values.end() ? "<unset>" : it->second.IsNull() ? "<null>" : it->second.AsString();
  }
};

}  // namespace oracall_connstr_test

using oracall_connstr_test::TOraPropStore;

// Applies each item alone to an empty store, so the setter log shows exactly which property the
// spelling led to.
TEST(OraConnectionString, EveryNameReachesItsProperty) {
  struct TCase {
    const char* Item;
    int32_t Code;
    // The stored variant as text: an enumeration shows its number, so cmSysDBA is "2", and a
    // boolean shows "True" even when the item said 1.
    std::string Value;
  };
  // For the connect mode the cm prefix is optional and case is ignored: "CMSYSBACKUP" is stored as
  // 4. The first equals sign ends the name and later ones belong to the value, so
  // "SSLServerCertDN=CN=db" stores "CN=db".
  const TCase cases[] = {
      {"Data Source=srv", prpServer, "srv"},
      {"Server=srv", prpServer, "srv"},
      {"Home Name=h", prpHomeName, "h"},
      {"HomeName=h", prpHomeName, "h"},
      {"Home=h", prpHomeName, "h"},
      {"User ID=scott", prpUsername, "scott"},
      {"UserID=scott", prpUsername, "scott"},
      {"UID=scott", prpUsername, "scott"},
      {"User=scott", prpUsername, "scott"},
      {"User Name=scott", prpUsername, "scott"},
      {"UserName=scott", prpUsername, "scott"},
      {"Password=tiger", prpPassword, "tiger"},
      {"PWD=tiger", prpPassword, "tiger"},
      {"Connect Mode=cmSysDBA", prpConnectMode, "2"},
      {"ConnectMode=cmSysKM", prpConnectMode, "6"},
      {"Connect Mode=SysDBA", prpConnectMode, "2"},
      {"Connect Mode=Normal", prpConnectMode, "0"},
      {"ConnectMode=sysoper", prpConnectMode, "1"},
      {"ConnectMode=CMSYSBACKUP", prpConnectMode, "4"},
      {"Schema=hr", prpSchema, "hr"},
      {"Character Set=AL32UTF8", prpCharset, "AL32UTF8"},
      {"CharacterSet=x", prpCharset, "x"},
      {"Charset=x", prpCharset, "x"},
      {"Connection Timeout=15", prpConnectionTimeout, "15"},
      {"ConnectionTimeout=15", prpConnectionTimeout, "15"},
      {"Connect Timeout=15", prpConnectionTimeout, "15"},
      {"ConnectTimeout=15", prpConnectionTimeout, "15"},
      {"Use Unicode=True", prpUseUnicode, "True"},
      {"UseUnicode=1", prpUseUnicode, "True"},
      {"Unicode Environment=True", prpUnicodeEnvironment, "True"},
      {"UnicodeEnvironment=True", prpUnicodeEnvironment, "True"},
      {"SSL CA Cert=ca.pem", prpSSLCA, "ca.pem"},
      {"SSL CACert=ca.pem", prpSSLCA, "ca.pem"},
      {"SSL Cert=c.pem", prpSSLCert, "c.pem"},
      {"SSL Key=k.pem", prpSSLKey, "k.pem"},
      {"SSL Cipher List=AES", prpSSLCipher, "AES"},
      {"SSL Cipher=AES", prpSSLCipher, "AES"},
      {"SSL Chipher List=AES", prpSSLCipher, "AES"},
      {"SSL CipherList=AES", prpSSLCipher, "AES"},
      {"SSL ChipherList=AES", prpSSLCipher, "AES"},
      {"SSL ServerCertDN=CN=db", prpSSLServerCertDN, "CN=db"},
      {"SSL Server CertDN=CN=db", prpSSLServerCertDN, "CN=db"},
      {"SSL Server Cert DN=CN=db", prpSSLServerCertDN, "CN=db"},
      {"SSLServerCertDN=CN=db", prpSSLServerCertDN, "CN=db"},
      {"Http Url=http://h/t.php", prpHttpUrl, "http://h/t.php"},
      {"Http User Name=u", prpHttpUsername, "u"},
      {"Http Username=u", prpHttpUsername, "u"},
      {"Http Password=p", prpHttpPassword, "p"},
      {"Http Trust Server Certificate=True", prpHttpTrustServerCertificate, "True"},
      {"HttpTrustServerCertificate=True", prpHttpTrustServerCertificate, "True"},
      {"Proxy Host Name=px", prpProxyHostname, "px"},
      {"Proxy Hostname=px", prpProxyHostname, "px"},
      {"Proxy Port=3128", prpProxyPort, "3128"},
      {"Proxy User Name=pu", prpProxyUsername, "pu"},
      {"Proxy Username=pu", prpProxyUsername, "pu"},
      {"Proxy Password=pp", prpProxyPassword, "pp"},
      {"Direct=True", prpDirect, "True"},
  };
  for (const TCase& c : cases) {
    TOraPropStore store;
    auto builder = store.Builder();
    builder->SetConnectionString(c.Item);
    // Comparing the whole log catches a missing call, a second call for the same code and a side
    // write to another property.
    EXPECT_EQ(store.SetLog, std::vector<int32_t>{c.Code}) << c.Item;
    EXPECT_EQ(store.Text(c.Code), c.Value) << c.Item;
  }
}

// With Direct on, the host, port, SID and service name have no separate place in the result: they
// are joined into the one server text, and writing back splits that text into keys again when the
// parts can rebuild it.
TEST(OraConnectionString, DirectKeysMergeIntoTheServerText) {
  struct TCase {
    const char* Text;
    std::string Server;
    // The key order here is that of the builder, not of the input: the second case gives Direct
    // last and still reads back with Direct first.
    std::string WrittenBack;
  };
  // A service name follows a slash and a SID follows a colon. "Host=db;SID=xe" has no port, so
  // 1521 is filled in and the server text becomes "db:1521:xe"; writing it back leaves the default
  // port out and yields "Host=db;SID=xe".
  const TCase cases[] = {
      {"Direct=True;Data Source=;Host=srv;Port=1522;Service Name=sales", "srv:1522/sales",
       "Direct=True;Host=srv;Port=1522;Service Name=sales"},
      {"Service Name=sales;Port=1522;Host=srv;Direct=True", "srv:1522/sales",
       "Direct=True;Host=srv;Port=1522;Service Name=sales"},
      {"Direct=True;Host=db;SID=xe", "db:1521:xe", "Direct=True;Host=db;SID=xe"},
      // A port is merged into the server text that Data Source has just set;
      // the protocol has no key of its own, so Data Source carries the text.
      {"Direct=True;Data Source=tcps://srv:2484/sales;Port=2485", "tcps://srv:2485/sales",
       "Direct=True;Data Source=tcps://srv:2485/sales"},
      // An empty port reads as null: it is not written back.
      {"Direct=True;Server=srv", "srv", "Direct=True;Host=srv"},
      // Parts that would rebuild another text leave it to Data Source.
      {"Direct=True;Server=srv/sales", "srv/sales", "Direct=True;Data Source=srv/sales"},
      {"Direct=True;Data Source=\"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1521)))\"",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1521)))",
       "Direct=True;Data Source=\"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1521)))\""},
      // A host holding a separator cannot stand as a key of its own.
      {"Direct=True;Data Source=127.0.0.1:1521/svt=x:1521/tiger", "127.0.0.1:1521/svt=x:1521/tiger",
       "Direct=True;Data Source=\"127.0.0.1:1521/svt=x:1521/tiger\""},
      {"Direct=True;Data Source=::1:1521:orcl", "::1:1521:orcl", "Direct=True;Data Source=::1:1521:orcl"},
      // The default port is not written back.
      {"Direct=True;Server=srv:1521:orcl", "srv:1521:orcl", "Direct=True;Host=srv;SID=orcl"},
  };
  for (const TCase& c : cases) {
    TOraPropStore store;
    auto builder = store.Builder();
    builder->AssignConnectionString(c.Text);
    EXPECT_EQ(store.Text(prpServer), c.Server) << c.Text;
    EXPECT_EQ(builder->GetConnectionString(), c.WrittenBack) << c.Text;
    // The text written back gives the same server text.
    TOraPropStore again;
    // The temporary builder lives until the end of this statement, and the store it writes to is
    // declared before it, so the callbacks stay valid throughout.
    again.Builder()->AssignConnectionString(builder->GetConnectionString());
    EXPECT_EQ(again.Text(prpServer), c.Server) << c.Text;
  }
}

// A server text whose port part the Port key would refuse is written back
// whole, in both homes, so that the written text applies again and gives
// itself back; the connect is the one to refuse it.
TEST(OraConnectionString, AServerTextWithABadPortReadsBack) {
  struct TCase {
    const char* Server;
    // Expected text with Direct on, without the password. With Direct off the server text is
    // expected whole under Data Source, so that form is built in the loop.
    std::string DirectWritten;
  };
  // "152scott" starts with digits that a lenient reader would accept as 152. 65536 is one past the
  // range, and 4294967297 is 2^32 + 1, which would pass as port 1 if it were cut to 32 bits.
  const TCase cases[] = {
      {"db:152scott", "Direct=True;Data Source=db:152scott"},
      {"db:-1/svc", "Direct=True;Data Source=db:-1/svc"},
      {"db:+1521/svc", "Direct=True;Data Source=db:+1521/svc"},
      {"db:70000", "Direct=True;Data Source=db:70000"},
      {"db:65536:orcl", "Direct=True;Data Source=db:65536:orcl"},
      {"db:0/svc", "Direct=True;Data Source=db:0/svc"},
      {"db:1521,1522/svc", "Direct=True;Data Source=db:1521,1522/svc"},
      {"db:4294967297", "Direct=True;Data Source=db:4294967297"},
      // The ends of the range still split into the part keys.
      {"db:1/svc", "Direct=True;Host=db;Port=1;Service Name=svc"},
      {"db:65535:orcl", "Direct=True;Host=db;Port=65535;SID=orcl"},
  };
  for (const TCase& c : cases) {
    for (const bool direct : {true, false}) {
      // The password comes after the server text to show that the keys behind it survive. It goes
      // in as PWD and is expected back under the name Password.
      const std::string text = std::string(direct ? "Direct=True;" : "") + "Server=" + c.Server + ";PWD=tiger";
      // For "db:70000" this gives "Direct=True;Data Source=db:70000;Password=tiger" with Direct on
      // and "Data Source=db:70000;Password=tiger" with it off.
      const std::string written = (direct ? c.DirectWritten : "Data Source=" + std::string(c.Server)) +
                                  ";Password=tiger";
      TOraPropStore store;
      auto builder = store.Builder();
      builder->AssignConnectionString(text);
      EXPECT_EQ(store.Text(prpServer), c.Server) << text;
      EXPECT_EQ(builder->GetConnectionString(), written) << text;
      TOraPropStore again;
      auto second = again.Builder();
      // A refusal of the written text is recorded as a failure of this case, and the loop goes on;
      // the checks below would say nothing useful about a text that was not applied.
      try {
        second->AssignConnectionString(written);
      } catch (const Exception& e) {
        ADD_FAILURE() << written << ": " << e.Message();
        continue;
      }
      EXPECT_EQ(again.Text(prpServer), c.Server) << written;
      // The written form has to be a fixed point: applying it and writing it again changes
      // nothing, including the order of the keys.
      EXPECT_EQ(second->GetConnectionString(), written) << written;
    }
  }
}

// The part keys and the IP version count with Direct on. With it off they are accepted without an
// error but reach neither the store nor the text written back.
TEST(OraConnectionString, DirectOffDropsTheDirectKeys) {
  TOraPropStore store;
  auto builder = store.Builder();
  builder->AssignConnectionString("Server=srv;Host=h;Port=1;SID=s;Service Name=n;IP Version=ivIPv6");
  EXPECT_EQ(store.Text(prpServer), "srv");
  // A count of 0 means the setter was not called at all; a null written to the property would
  // count as 1.
  for (int32_t code : {prpDirectHost, prpDirectPort, prpDirectSID, prpDirectServiceName, prpIPVersion})
    EXPECT_EQ(store.Values.count(code), 0u) << code;
  EXPECT_EQ(builder->GetConnectionString(), "Data Source=srv");
  // Direct on: the IP version is kept and read back.
  builder->AssignConnectionString("Direct=True;Server=srv;IP Version=ivIPBoth");
  EXPECT_EQ(store.Text(prpIPVersion), "2");
  // Written back without the members' prefix, as the key table shows them.
  EXPECT_EQ(builder->GetConnectionString(), "Direct=True;Host=srv;IP Version=IPBoth");
  // Names come with and without the prefix and in mixed case. The search is case-sensitive, so it
  // finds a leftover "iv" prefix but does not trip over "IPv4".
  for (const char* name : {"IPv4", "ipv6", "IPBOTH", "ivIPv6"}) {
    builder->AssignConnectionString(std::string("Direct=True;Server=srv;IP Version=") + name);
    EXPECT_EQ(builder->GetConnectionString().find("IP Version=iv"), std::string::npos) << name;
  }
}

TEST(OraConnectionString, AnUnknownEnumerationNameListsTheNames) {
  struct TCase {
    const char* Text;
    std::string Names;
  };
  // The order follows the stored numbers: Normal is 0, SysOper 1, SysDBA 2, SysBackup 4 and SysKM
  // 6, as the first test expects them.
  const std::string modes = "Normal, SysOper, SysDBA, SysASM, SysBackup, SysDG, SysKM";
  // "cm" is the prefix with no name behind it, and "cmcmNormal" shows that the prefix is taken off
  // once at most.
  const TCase cases[] = {
      {"Connect Mode=Admin", modes},
      {"Connect Mode=cm", modes},
      {"Connect Mode=cmcmNormal", modes},
      {"Direct=True;IP Version=v4", "IPv4, IPv6, IPBoth"},
  };
  for (const TCase& c : cases) {
    TOraPropStore store;
    try {
      store.Builder()->AssignConnectionString(c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const Exception& e) {
      // The names are expected without their prefix, and text may stand before and after the list.
      EXPECT_NE(e.Message().find("is not one of: " + c.Names), std::string::npos) << e.Message();
    }
  }
}

TEST(OraConnectionString, ServerTextErrorsReachTheCaller) {
  struct TCase {
    const char* Text;
    std::string Tail;
  };
  // A bad port is refused while the text is applied, even with Direct off, where a good one would
  // be dropped. The message repeats the item, then gives the reason on a new line.
  const TCase cases[] = {
      {"Direct=True;Host=h;SID=a;Service Name=b", "SID and Service Name cannot be defined at the same time"},
      {"Direct=True;Server=srv:1521:ABC=1;Port=1", "Invalid SID or Service Name"},
      // A port that is no whole number from 1 to 65535, in either home.
      {"Direct=True;Host=h;Port=abc", "Port=abc\r\n\"abc\" is not a port number (1 to 65535)"},
      {"Host=h;Port=70000", "Port=70000\r\n\"70000\" is not a port number (1 to 65535)"},
      {"Direct=True;Port=0", "Port=0\r\n\"0\" is not a port number (1 to 65535)"},
      {"Port=-1", "Port=-1\r\n\"-1\" is not a port number (1 to 65535)"},
      // A list of ports: the error says how several addresses are given.
      {"Direct=True;Host=h;Port=1521,1522",
       "Port=1521,1522\r\n\"1521,1522\" is not a port number (1 to 65535): the key takes one port; several "
       "addresses go in DSN as a connect descriptor, (DESCRIPTION=(ADDRESS_LIST=(ADDRESS=...)(ADDRESS=...))"
       "(CONNECT_DATA=...))"},
  };
  for (const TCase& c : cases) {
    TOraPropStore store;
    auto builder = store.Builder();
    try {
      builder->SetConnectionString(c.Text);
      ADD_FAILURE() << c.Text << ": no exception";
    } catch (const Exception& e) {
      const std::string& message = e.Message();
      // Without this check a message shorter than the tail would make the unsigned subtraction
      // below wrap around, and substr would throw. ASSERT leaves the whole test, so the remaining
      // cases are not run after it.
      ASSERT_GE(message.size(), c.Tail.size()) << message;
      EXPECT_EQ(message.substr(message.size() - c.Tail.size()), c.Tail) << c.Text;
    }
  }
}

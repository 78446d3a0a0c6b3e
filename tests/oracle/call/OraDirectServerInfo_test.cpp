// The direct-mode server text: parsing and building.
#include "oracle/call/OraDirectServerInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "OraCallTestUtil.h"
#include "core/KxExceptions.h"

using namespace kx;

namespace oracall_server_test {

// The rows below fill this by position, so the order of the fields is part of every expected
// value. The defaulted comparison covers all five.
struct TParts {
  std::string Protocol, Host, Port, SID, ServiceName;
  bool operator==(const TParts&) const = default;
};

// Kept in the namespace of TParts so that argument-dependent lookup finds it when a failed check
// prints a value.
std::ostream& operator<<(std::ostream& out, const TParts& p) {
  return out << "{" << p.Protocol << "|" << p.Host << "|" << p.Port << "|" << p.SID << "|" << p.ServiceName << "}";
}

// Reads the fields themselves, not the getters, because the getters can put defaults in place of
// empty parts.
TParts PartsOf(const TDirectServerInfo& info) {
  return {info.Protocol, info.Host, info.Port, info.SID, info.ServiceName};
}


}  // namespace oracall_server_test

using oracall_server_test::PartsOf;
using oracall_server_test::TParts;
using oracall_test::ExpectMessage;

TEST(OraDirectServerInfo, Parse) {
  // A third piece after ":" is the SID unless "SN=" marks it as a service name, and "/" always
  // leads to a service name. The prefixes work in either case, while the protocol keeps the case
  // it was written in.
  const std::pair<const char*, TParts> cases[] = {
      {"srv", {"", "srv", "", "", ""}},
      {"srv:1522", {"", "srv", "1522", "", ""}},
      {"srv:orcl", {"", "srv", "orcl", "", ""}},  // two pieces are always host and port
      {"srv:1521:orcl", {"", "srv", "1521", "orcl", ""}},
      {"srv:1521/sales", {"", "srv", "1521", "", "sales"}},
      {"srv/sales", {"", "srv", "", "", "sales"}},
      {"tcps://srv:2484:SN=sales", {"tcps", "srv", "2484", "", "sales"}},
      {"srv:1521:SID=xe", {"", "srv", "1521", "xe", ""}},
      {"srv:1521:sid=xe", {"", "srv", "1521", "xe", ""}},
      {"srv:1521:sn=s1", {"", "srv", "1521", "", "s1"}},
      {"TCP://localhost:1521:orcl", {"TCP", "localhost", "1521", "orcl", ""}},
      {"[::1]", {"", "[", "", "1]", ""}},  // no IPv6 literal form: every ":" splits
      {"", {"", "", "", "", ""}},
      {"srv::x", {"", "srv", "", "x", ""}},
  };
  for (const auto& [text, parts] : cases) {
    TDirectServerInfo info;
    // Leftover values show that parsing also empties the parts the text does not mention.
    info.SID = "stale";
    info.Protocol = "stale";
    info.SetServerName(text);
    EXPECT_EQ(PartsOf(info), parts) << '"' << text << '"';
  }
  TDirectServerInfo info;
  ExpectMessage([&] { info.SetServerName("srv:1521:ABC=1"); }, "Invalid SID or Service Name", "ABC=1");
}

TEST(OraDirectServerInfo, Build) {
  struct TCase {
    TParts Parts;
    bool UseDefaults;
    std::string Text;
  };
  // Gaps are filled only as far as the text needs them. A SID without a port gets 1521, because
  // "srv:xe" would be read back with xe as the port. A host alone stays alone unless UseDefaults
  // is set.
  const TCase cases[] = {
      {{"", "", "", "", "sales"}, false, "localhost:1521/sales"},
      {{"", "", "", "", ""}, false, ""},
      {{"", "", "", "", ""}, true, "TCP://localhost:1521:orcl"},
      {{"", "srv", "", "", ""}, false, "srv"},
      {{"", "", "1522", "", ""}, false, "localhost:1522"},
      {{"", "srv", "", "xe", ""}, false, "srv:1521:xe"},
      {{"tcps", "srv", "2484", "", "sales"}, false, "tcps://srv:2484/sales"},
      {{"", "srv", "1521", "", ""}, true, "TCP://srv:1521:orcl"},
  };
  for (const TCase& c : cases) {
    TDirectServerInfo info;
    info.UseDefaults = c.UseDefaults;
    info.Protocol = c.Parts.Protocol;
    info.Host = c.Parts.Host;
    info.Port = c.Parts.Port;
    info.SID = c.Parts.SID;
    info.ServiceName = c.Parts.ServiceName;
    EXPECT_EQ(info.GetServerName(), c.Text) << c.Parts << " " << c.UseDefaults;
    // What is built parses back to the same parts, defaults filled in.
    TDirectServerInfo back;
    // UseDefaults is off in the second object, so the text must already contain whatever defaults
    // were used.
    back.SetServerName(info.GetServerName());
    EXPECT_EQ(back.GetServerName(), c.Text) << c.Parts;
  }
  TDirectServerInfo both;
  both.SID = "a";
  both.ServiceName = "b";
  ExpectMessage([&] { both.GetServerName(); }, "SID and Service Name cannot be defined at the same time", "both");
}

TEST(OraDirectServerInfo, Defaults) {
  TDirectServerInfo info;
  EXPECT_EQ(info.GetProtocol(), "");
  EXPECT_EQ(info.GetHost(), "");
  EXPECT_EQ(info.GetPort(), "");
  EXPECT_EQ(info.GetSID(), "");
  info.UseDefaults = true;
  EXPECT_EQ(info.GetProtocol(), "TCP");
  EXPECT_EQ(info.GetHost(), "localhost");
  EXPECT_EQ(info.GetPort(), "1521");
  EXPECT_EQ(info.GetSID(), "orcl");
  // A service name suppresses the default SID; otherwise the two would be set together, which
  // GetServerName refuses.
  info.ServiceName = "sales";
  EXPECT_EQ(info.GetSID(), "");
  EXPECT_EQ(info.GetServiceName(), "sales");
  info.Protocol = "tcps";
  // Clear empties the service name but leaves the protocol, unlike SetServerName, which resets
  // both.
  info.Clear();
  EXPECT_EQ(info.Protocol, "tcps");
  EXPECT_EQ(info.ServiceName, "");
}

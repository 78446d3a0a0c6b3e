// Connect descriptors and address lists: reading server texts into
// addresses, the round-robin loop and which failure it reports, and the
// descriptor text of CONNECT.  Expected addresses and texts are worked out by
// hand from the descriptor syntax ("(NAME=value)" groups, DESCRIPTION /
// ADDRESS / CONNECT_DATA / SECURITY) and the server-string form
// [protocol://]host[:port][:sid | /service].
#include "oracle/direct/OraNetAddress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "net/KxVio.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

// "protocol|host|port|sid|service|server|dn" through the getters.
std::string AddressLine(const TNetServerInfo& info) {
  return info.GetProtocol() + "|" + info.GetHost() + "|" + info.GetPort() + "|" + info.GetSID() + "|" +
         info.GetServiceName() + "|" + info.Server + "|" + info.CertDN;
}

std::vector<std::string> AddressLines(const TNetAddressList& list) {
  std::vector<std::string> lines;
  for (const TNetServerInfo& info : list) lines.push_back(AddressLine(info));
  return lines;
}

TNetServerInfo HostPort(const char* host, const char* port) {
  TNetServerInfo info;
  info.Host = host;
  info.Port = port;
  return info;
}

TEST(OraNetAddress, SplitByComma) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Pieces;
  };
  const TCase cases[] = {
      {"", {""}},          {"a", {"a"}},           {"a,b", {"a", "b"}},
      {",a,", {"", "a", ""}}, {",,", {"", "", ""}}, {"db1, db2", {"db1", " db2"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(SplitByComma(c.Text), c.Pieces) << c.Text;
}

TEST(OraNetAddress, HostListServerTexts) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Addresses;
  };
  const TCase cases[] = {
      {"db1,db2:1521,1522:orcl", {"TCP|db1|1521|orcl|||", "TCP|db2|1522|orcl|||"}},
      // One port for every host.
      {"db1,db2:1522/sales", {"TCP|db1|1522||sales||", "TCP|db2|1522||sales||"}},
      // Fewer ports than hosts: the rest get none, so 1521.
      {"a,b,c:1,2/svc", {"TCP|a|1||svc||", "TCP|b|2||svc||", "TCP|c|1521||svc||"}},
      {"tcps://h1,h2:2484:X", {"tcps|h1|2484|X|||", "tcps|h2|2484|X|||"}},
      {"db1,,db3", {"TCP|db1|1521|orcl|||", "TCP|localhost|1521|orcl|||", "TCP|db3|1521|orcl|||"}},
      {"db", {"TCP|db|1521|orcl|||"}},
      {"  db:1600:X \n", {"TCP|db|1600|X|||"}},
      {"", {"TCP|localhost|1521|orcl|||"}},
      // One host: the port text stays whole (and is refused when used).
      {"db:1521,1522:orcl", {"TCP|db|1521,1522|orcl|||"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(AddressLines(BuildAddressList(c.Text)), c.Addresses);
  }
  // The server string's own errors pass unchanged.
  try {
    BuildAddressList("db:1521:FOO=x");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid SID or Service Name");
  }
}

// Separators beyond host, port and SID or service name leave a part where
// it cannot be: the message names that part; IPv6 literals keep their ":".
TEST(OraNetAddress, ServerTextPartsInTheWrongPlace) {
  const std::string form = " (a server text is host[:port][:SID or /service name]; ";
  const std::string hostPart = form + "the parts before the last two are taken as the host)";
  struct TCase {
    const char* Text;
    std::string Message;
  };
  const TCase cases[] = {
      {"127.0.0.1:xyz:/test//", "Invalid host: 127.0.0.1:xyz:/test" + hostPart},
      {"h:1521:s:x", "Invalid host: h:1521" + hostPart},
      {"db:1521/a/b", "Invalid host: db:1521" + hostPart},
      {"a,b/c:1/s", "Invalid host: b/c" + hostPart},
      {"h/x:1521", "Invalid port: /x" + form + "a \"/\" part stands where the port goes)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      BuildAddressList(c.Text);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  EXPECT_EQ(AddressLines(BuildAddressList("::1:1521:x")), std::vector<std::string>{"TCP|::1|1521|x|||"});
  EXPECT_EQ(AddressLines(BuildAddressList("fe80::1%eth0:1/s")), std::vector<std::string>{"TCP|fe80::1%eth0|1||s||"});
  EXPECT_EQ(AddressLines(BuildAddressList("::ffff:10.0.0.1,h:7/s")),
            (std::vector<std::string>{"TCP|::ffff:10.0.0.1|7||s||", "TCP|h|7||s||"}));
}

// A descriptor without an address direct mode dials is refused, never
// taken for the default address.
TEST(OraNetAddress, DescriptorWithoutADialledAddress) {
  const std::string text = "The connect descriptor names no address of a protocol direct mode dials (TCP, TCPS or SSH)";
  const std::pair<const char*, std::string> cases[] = {
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=IPC)(KEY=k))(ADDRESS=(PROTOCOL=SDP)(HOST=h)(PORT=1)))",
       text + "; it names PROTOCOL=IPC, SDP"},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=HTTP)(HOST=h)(PORT=1))(CONNECT_DATA=(SID=x)))",
       text + "; it names PROTOCOL=HTTP"},
      // No DESCRIPTION in the tree: nothing to connect to.
      {"(CONNECT_DATA=(SID=x))", text},
      {"(DESCRIPTION=(CONNECT_DATA=(SID=x)))", text},
  };
  for (const auto& [descriptor, message] : cases) {
    SCOPED_TRACE(descriptor);
    try {
      BuildAddressList(descriptor);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(OraNetAddress, DescriptorServerTexts) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Addresses;
  };
  const TCase cases[] = {
      // Two descriptions of two addresses each, in order.
      {"(DESCRIPTION_LIST="
       "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)(HOST=a1)(PORT=1521))"
       "(ADDRESS=(PROTOCOL=TCP)(HOST=a2)(PORT=1522)))(CONNECT_DATA=(SERVICE_NAME=sa)))"
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=tcps)(HOST=b1)(PORT=2484))(ADDRESS=(HOST=b2))"
       "(CONNECT_DATA=(SID=SB)(SERVER=SHARED))))",
       {"TCP|a1|1521||sa||", "TCP|a2|1522||sa||", "tcps|b1|2484|SB||SHARED|", "TCP|b2|1521|SB||SHARED|"}},
      // Addresses of other protocols are left out; SSH ones are dialled at
      // their own host and port.
      {"(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=IPC)(KEY=k))(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1)))"
       "(CONNECT_DATA=(SERVICE_NAME=s)))",
       {"tcp|h|1||s||"}},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=SSH)(HOST=db.example.com)(PORT=1600))(CONNECT_DATA=(SERVICE_NAME=s)))",
       {"SSH|db.example.com|1600||s||"}},
      // A value of several words keeps its inner blanks; a quoted one its text.
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=h)(PORT=2484))"
       "(CONNECT_DATA=(SERVER=DEDICATED)(SERVICE_NAME=s))"
       "(SECURITY=(SSL_SERVER_CERT_DN=CN=db host, O=Example Corp, C=US)))",
       {"TCPS|h|2484||s|DEDICATED|CN=db host, O=Example Corp, C=US"}},
      {"(DESCRIPTION=(ADDRESS=(HOST=h))(SECURITY=(SSL_SERVER_CERT_DN=\"CN=a,O=b\")))",
       {"TCP|h|1521|orcl|||CN=a,O=b"}},
      // Blanks, line breaks and "#" comments between the parts; names in
      // any case; a value that looks like a word of SQL keeps its spelling.
      {"  (DESCRIPTION = # primary site\n"
       "   (ADDRESS = (PROTOCOL = TCP)(HOST = db.example.com)(PORT = 1521))\n"
       "   (connect_data = (sid = or))) # end\n",
       {"TCP|db.example.com|1521|or|||"}},
      // A later value replaces an earlier one.
      {"(DESCRIPTION=(ADDRESS=(HOST=a)(HOST=b)(PORT=1)(PORT=2)))", {"TCP|b|2|orcl|||"}},
      // The HOST of the client identity is not the server's.
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=srv)(PORT=1521))"
       "(CONNECT_DATA=(SERVICE_NAME=s)(CID=(PROGRAM=p)(HOST=client)(USER=u))))",
       {"TCP|srv|1521||s||"}},
      // IPv6 addresses.
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=::1)(PORT=1521))(ADDRESS=(HOST=fe80::1%eth0)))",
       {"TCP|::1|1521|orcl|||", "TCP|fe80::1%eth0|1521|orcl|||"}},
      // Other keys (load balance, failover, time-outs) are passed over.
      {"(DESCRIPTION=(LOAD_BALANCE=on)(FAILOVER=on)(CONNECT_TIMEOUT=5)(ADDRESS=(HOST=h)(PORT=1)))",
       {"TCP|h|1|orcl|||"}},
      // Parentheses inside a quoted value are text.
      {"(DESCRIPTION=(ADDRESS=(HOST=h))(CONNECT_DATA=(SERVER='a(b)'))"
       "(SECURITY=(SSL_SERVER_CERT_DN=\"O=Foo (Pty) Ltd, C=ZA\")))",
       {"TCP|h|1521|orcl||a(b)|O=Foo (Pty) Ltd, C=ZA"}},
      {"(DESCRIPTION=(ADDRESS=(HOST=\"a(PORT=2\")(PORT=1))(CONNECT_DATA=(SID=X)))", {"TCP|a(PORT=2|1|X|||"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(AddressLines(BuildAddressList(c.Text)), c.Addresses);
  }
}

TEST(OraNetAddress, MalformedDescriptorsCannotBeResolved) {
  const std::string controlCharacter = std::string("(DESCRIPTION=(ADDRESS=(HOST=h") + '\x01' + ")))";
  const std::string zeroByte = std::string("(DESCRIPTION=(ADDRESS=(HOST=h") + '\0' + ")))";
  const std::string cases[] = {
      "(DESCRIPTION=(ADDRESS=(HOST=h)(PORT=1)))x",       // text after the closing parenthesis
      "(DESCRIPTION=(ADDRESS=(HOST=h)(PORT=1))))",       // one ")" too many
      "(DESCRIPTION=(ADDRESS=(HOST=h)(PORT=1)) (",       // a group begun after the end
      "(DESCRIPTION=(ADDRESS=(HOST=h)",                  // the text ends inside
      "(DESCRIPTION=(ADDRESS=(HOST=h",                   // the text ends inside a value
      "(DESCRIPTION=(ADDRESS=(HOST=\"h)))",              // an unclosed quote
      "(ADDRESS=(HOST=h)(PORT=1))",                      // an address outside a description
      "(DESCRIPTION=(HOST=h)(PORT=1))",                  // address keys outside an address
      "(DESCRIPTION=)",                                  // no value
      "(DESCRIPTION (ADDRESS=(HOST=h)))",                // no "="
      "(=x)",                                            // no name
      "((A=1))",                                         // no name
      "(\"DESCRIPTION\"=(ADDRESS=(HOST=h)))",            // a quoted name
      "(DESCRIPTION=(A=1)x)",                            // neither a group nor the end of the list
      "(DESCRIPTION=(A=1)(B=2)",                         // the list is not closed
      "(DESCRIPTION=(ADDRESS=(HOST=a(PORT=2)(PORT=1)))", // a "(" in a plain value
      "(DESCRIPTION=(ADDRESS=(HOST=h))(SECURITY=(SSL_SERVER_CERT_DN=CN=a(x=y))))",
      "(",
      "()",
      controlCharacter,
      zeroByte,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    try {
      BuildAddressList(text);
      ADD_FAILURE() << "no error";
    } catch (const EDBError& e) {
      EXPECT_EQ(e.Code, 12154);
      EXPECT_STREQ(e.what(), "ORA-12154: TNS:could not resolve the connect identifier specified\n");
    }
  }
}

// Nesting is read without recursion: a deep text is read, or refused, but
// never exhausts the stack.
TEST(OraNetAddress, DeeplyNestedDescriptor) {
  const int depth = 200000;
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "(A=";
    close += ")";
  }
  const std::string text = "(DESCRIPTION=" + open + "(ADDRESS=(HOST=deep)(PORT=7))" + close + ")";
  EXPECT_EQ(AddressLines(BuildAddressList(text)), std::vector<std::string>{"TCP|deep|7|orcl|||"});
  EXPECT_THROW(BuildAddressList("(DESCRIPTION=" + open + "(ADDRESS=(HOST=deep)(PORT=7))" + ")"), EDBError);
}

TEST(OraNetAddress, ResolveAddress) {
  const TNetAddress defaults = ResolveAddress(nullptr);
  EXPECT_EQ(defaults.Protocol, "TCP");
  EXPECT_EQ(defaults.Host, "localhost");
  EXPECT_EQ(defaults.Port, 1521);
  EXPECT_EQ(defaults.SID, "orcl");
  EXPECT_EQ(defaults.ServiceName, "");

  TNetServerInfo info;
  info.Protocol = "tcps";
  info.Host = "h";
  info.Port = " 2484 ";
  info.ServiceName = "svc";
  info.Server = "DEDICATED";
  info.CertDN = "CN=x";
  const TNetAddress a = ResolveAddress(&info);
  EXPECT_EQ(a.Protocol, "tcps");
  EXPECT_EQ(a.Host, "h");
  EXPECT_EQ(a.Port, 2484);
  EXPECT_EQ(a.SID, "");
  EXPECT_EQ(a.ServiceName, "svc");
  EXPECT_EQ(a.Server, "DEDICATED");
  EXPECT_EQ(a.CertDN, "CN=x");

  const char* badPorts[] = {"abc", "0", "65536", "-1", "+1521", "1521,1522", "15 21", "99999999999", "1521x"};
  for (const char* port : badPorts) {
    SCOPED_TRACE(port);
    TNetServerInfo bad = HostPort("h", port);
    try {
      ResolveAddress(&bad);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(std::string(e.what()), std::string("Invalid port: ") + port);
    }
  }
  TNetServerInfo highest = HostPort("h", "65535");
  EXPECT_EQ(ResolveAddress(&highest).Port, 65535);
}

// A value with a parenthesis could close its group and open others in the
// descriptor text: it is refused before any text is made.
TEST(OraNetAddress, ValuesWithParenthesesAreRefused) {
  struct TCase {
    const char* Key;
    const char* Value;
    const char* Holds;
  };
  // A quote would begin a string that swallows the keys after it; SERVER
  // and SSL_SERVER_CERT_DN are quoted, so only both quotes at once are
  // refused there.
  const TCase cases[] = {
      {"HOST", "db)(PORT=1", "a parenthesis"},
      {"HOST", "db(", "a parenthesis"},
      {"SID", "orcl)(SERVER=x", "a parenthesis"},
      {"SERVICE_NAME", "s)", "a parenthesis"},
      {"PROTOCOL", "tcp)(", "a parenthesis"},
      {"SID", "orcl\"", "a quote"},
      {"SERVICE_NAME", "s'x", "a quote"},
      {"HOST", "\"h\"", "a quote"},
      {"SERVER", "a\"b'c", "a quote"},
      {"SSL_SERVER_CERT_DN", "CN=\"x\", O='y'", "a quote"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    const std::string message = std::string("Invalid ") + c.Key + " value in the connect descriptor: \"" + c.Value +
                                "\" holds " + c.Holds;
    TNetServerInfo info = HostPort("h", "1521");
    TNetAddress address;
    const std::string key = c.Key;
    if (key == "HOST") info.Host = address.Host = c.Value;
    if (key == "SID") info.SID = address.SID = c.Value;
    if (key == "SERVICE_NAME") info.ServiceName = address.ServiceName = c.Value;
    if (key == "PROTOCOL") info.Protocol = address.Protocol = c.Value;
    if (key == "SERVER") info.Server = address.Server = c.Value;
    if (key == "SSL_SERVER_CERT_DN") info.CertDN = address.CertDN = c.Value;
    try {
      ResolveAddress(&info);
      ADD_FAILURE() << "resolved";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), message);
    }
    try {
      BuildConnectDescriptor(address, "p", "t", "u");
      ADD_FAILURE() << "built";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // From a server string and from a descriptor.
  for (const char* text : {"db)(PORT=1:1521:orcl", "db:1521/svc)(X",
                           "(DESCRIPTION=(ADDRESS=(HOST=\"a)(PORT=9\")(PORT=1)))"}) {
    SCOPED_TRACE(text);
    const TNetAddressList list = BuildAddressList(text);
    ASSERT_EQ(list.size(), 1u);
    int32_t index = 0;
    int calls = 0;
    EXPECT_THROW(ConnectAddressList(list, index, [&](const TNetAddress&) { ++calls; }), Exception);
    EXPECT_EQ(calls, 0);
  }
}

TEST(OraNetAddress, AddressText) {
  TNetAddressList list;
  EXPECT_EQ(BuildAddressText(list), "");
  list.push_back(HostPort("db1", "1521"));
  list.push_back(HostPort("db2", ""));
  list.push_back(HostPort("", "1600"));
  EXPECT_EQ(BuildAddressText(list), "db1:1521,db2:1521,localhost:1600");
}

// A server text in the "user/password@host:port/service" form is no valid
// server string, but the error it gives must not show the password.
TEST(OraNetAddress, ErrorsLeaveOutTheTextBeforeTheAt) {
  for (const char* text : {"u/SeCrEt123@127.0.0.1:9", "u/SeCrEt123@db:1521/svc", "SeCrEt123@db",
                           "tcp://u/SeCrEt123@a,b:1,2/svc"}) {
    SCOPED_TRACE(text);
    const TNetAddressList list = BuildAddressList(text);
    EXPECT_EQ(BuildAddressText(list).find("SeCrEt"), std::string::npos) << BuildAddressText(list);
    int32_t index = 0;
    try {
      ConnectAddressList(list, index, [](const TNetAddress& a) { throw SocketException("down " + a.Host, 111); });
      ADD_FAILURE() << "connected";
    } catch (const SocketException&) {
      // The host of the attempt itself is not shown by this layer.
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()).find("SeCrEt"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ShownAddress("u/p@h:1"), "h:1");
  EXPECT_EQ(ShownAddress("a@b@c:2"), "c:2");
  EXPECT_EQ(ShownAddress("db:1521"), "db:1521");
}

// What one connect attempt does, by host: refuse, fail on the socket, fail
// otherwise, or connect.
struct TAttemptPlan {
  std::vector<std::string> Tried;
  std::vector<char> Outcome;  // per address: 'R' refuse, 'S' socket, 'O' other, 'C' connect
  TNetAddressList List;

  explicit TAttemptPlan(std::string_view outcomes) {
    for (size_t i = 0; i < outcomes.size(); ++i) {
      List.push_back(HostPort(("h" + std::to_string(i)).c_str(), std::to_string(1500 + i).c_str()));
      Outcome.push_back(outcomes[i]);
    }
  }
  TNetConnectOne ConnectOne() {
    return [this](const TNetAddress& address) {
      Tried.push_back(address.Host + ":" + std::to_string(address.Port));
      const size_t i = std::stoul(address.Host.substr(1));
      const std::string n = std::to_string(i);
      switch (Outcome[i]) {
        case 'R': RaiseDBError(12514, "refused " + n);
        case 'S': throw SocketException("socket " + n, 111);
        case 'O': RaiseNetError(200 + static_cast<int32_t>(i));
        default: return;
      }
    };
  }
};

TEST(OraNetAddress, FailureReportedWhenEveryAddressFails) {
  struct TCase {
    const char* Outcomes;
    const char* ClassName;
    const char* Message;
  };
  const TCase cases[] = {
      // A listener's refusal wins over socket errors, wherever it stands.
      {"RSS", "EDBError", "refused 0"},
      {"SSR", "EDBError", "refused 2"},
      {"SRS", "EDBError", "refused 1"},
      // Of one kind the last counts.
      {"RRS", "EDBError", "refused 1"},
      {"SSS", "SocketException", "socket 2"},
      // A socket error wins over the other kinds.
      {"OSO", "SocketException", "socket 1"},
      {"OO", "ENetError", "Net error 201"},
      {"S", "SocketException", "socket 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Outcomes);
    TAttemptPlan plan(c.Outcomes);
    int32_t index = 0;
    try {
      ConnectAddressList(plan.List, index, plan.ConnectOne());
      ADD_FAILURE() << "connected";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.ClassName);
      EXPECT_STREQ(e.what(), c.Message);
    }
    // Every address once, in order; the index back where it started.
    EXPECT_EQ(plan.Tried.size(), plan.List.size());
    for (size_t i = 0; i < plan.Tried.size(); ++i)
      EXPECT_EQ(plan.Tried[i], "h" + std::to_string(i) + ":" + std::to_string(1500 + i));
    EXPECT_EQ(index, 0);
  }
}

TEST(OraNetAddress, RoundRobinStartsWhereTheLastConnectEnded) {
  TAttemptPlan plan("SCS");
  int32_t index = 0;
  ConnectAddressList(plan.List, index, plan.ConnectOne());
  EXPECT_EQ(index, 1);
  EXPECT_EQ(plan.Tried, (std::vector<std::string>{"h0:1500", "h1:1501"}));

  // The next connect starts at the address that connected.
  plan.Tried.clear();
  ConnectAddressList(plan.List, index, plan.ConnectOne());
  EXPECT_EQ(index, 1);
  EXPECT_EQ(plan.Tried, (std::vector<std::string>{"h1:1501"}));

  // It fails now: the round wraps and ends where it began.
  plan.Outcome[1] = 'S';
  plan.Tried.clear();
  EXPECT_THROW(ConnectAddressList(plan.List, index, plan.ConnectOne()), SocketException);
  EXPECT_EQ(plan.Tried, (std::vector<std::string>{"h1:1501", "h2:1502", "h0:1500"}));
  EXPECT_EQ(index, 1);

  // An index out of range starts at the first address.
  for (int32_t start : {3, 7, -1}) {
    plan.Outcome = {'S', 'S', 'C'};
    plan.Tried.clear();
    index = start;
    ConnectAddressList(plan.List, index, plan.ConnectOne());
    EXPECT_EQ(plan.Tried, (std::vector<std::string>{"h0:1500", "h1:1501", "h2:1502"})) << start;
    EXPECT_EQ(index, 2);
  }
}

TEST(OraNetAddress, EmptyListConnectsToTheDefaults) {
  std::vector<std::string> tried;
  int32_t index = 4;
  ConnectAddressList({}, index, [&](const TNetAddress& a) {
    tried.push_back(a.Protocol + "|" + a.Host + "|" + std::to_string(a.Port) + "|" + a.SID + "|" + a.ServiceName);
  });
  EXPECT_EQ(tried, std::vector<std::string>{"TCP|localhost|1521|orcl|"});
  EXPECT_EQ(index, 0);
}

// An address whose port cannot be read is a failed address; the loop goes
// on to the next.
TEST(OraNetAddress, UnreadablePortFailsOnlyItsAddress) {
  const TNetAddressList list = BuildAddressList("bad,good:x1,1600/svc");
  std::vector<std::string> tried;
  int32_t index = 0;
  ConnectAddressList(list, index,
                     [&](const TNetAddress& a) { tried.push_back(a.Host + ":" + std::to_string(a.Port)); });
  EXPECT_EQ(tried, std::vector<std::string>{"good:1600"});
  EXPECT_EQ(index, 1);

  const TNetAddressList onlyBad = BuildAddressList("bad:x1/svc");
  index = 0;
  try {
    ConnectAddressList(onlyBad, index, [](const TNetAddress&) {});
    ADD_FAILURE() << "connected";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid port: x1");
  }
}

TEST(OraNetAddress, ConnectDescriptorText) {
  struct TCase {
    TNetAddress Address;
    const char *Program, *Terminal, *User;
    const char* Expected;
  };
  const TCase cases[] = {
      {{"TCP", "db", 1521, "orcl", "", "", ""},
       "python3",
       "UNKNOWN",
       "Unknown",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=db)(PORT=1521))(CONNECT_DATA=(SID=orcl)"
       "(CID=(PROGRAM=python3)(HOST=UNKNOWN)(USER=Unknown))))"},
      {{"tcps", "h", 2484, "", "sales.example.com", "DEDICATED", "CN=db, O=Example"},
       "p",
       "t",
       "u",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=h)(PORT=2484))(CONNECT_DATA=(SERVER=DEDICATED)"
       "(SERVICE_NAME=sales.example.com)(CID=(PROGRAM=p)(HOST=t)(USER=u)))"
       "(SECURITY=(SSL_SERVER_CERT_DN=CN=db, O=Example)))"},
      // The SID when both are set; an empty SID when neither is.
      {{"TCP", "h", 1, "S1", "svc", "", ""},
       "p",
       "t",
       "u",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1))(CONNECT_DATA=(SID=S1)"
       "(CID=(PROGRAM=p)(HOST=t)(USER=u))))"},
      {{"TCP", "h", 1, "", "", "", ""},
       "p",
       "t",
       "u",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1))(CONNECT_DATA=(SID=)"
       "(CID=(PROGRAM=p)(HOST=t)(USER=u))))"},
      // SERVER and the DN in quotes unless plain: parentheses stay inside
      // the value; a DN holding a double quote goes in single quotes.
      {{"TCPS", "h", 2484, "", "s", "a(b", "O=Foo (Pty) Ltd"},
       "p",
       "t",
       "u",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=h)(PORT=2484))(CONNECT_DATA=(SERVER=\"a(b\")"
       "(SERVICE_NAME=s)(CID=(PROGRAM=p)(HOST=t)(USER=u)))"
       "(SECURITY=(SSL_SERVER_CERT_DN=\"O=Foo (Pty) Ltd\")))"},
      {{"TCPS", "h", 2484, "X", "", "", "CN=a)(x=y"},
       "p",
       "t",
       "u",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=h)(PORT=2484))(CONNECT_DATA=(SID=X)"
       "(CID=(PROGRAM=p)(HOST=t)(USER=u)))(SECURITY=(SSL_SERVER_CERT_DN=\"CN=a)(x=y\")))"},
      {{"TCPS", "h", 2484, "X", "", "", "CN=\"q\" #1"},
       "p",
       "t",
       "u",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCPS)(HOST=h)(PORT=2484))(CONNECT_DATA=(SID=X)"
       "(CID=(PROGRAM=p)(HOST=t)(USER=u)))(SECURITY=(SSL_SERVER_CERT_DN='CN=\"q\" #1')))"},
      // The client's names lose their parentheses and quotes.
      {{"TCP", "h", 65535, "X", "", "", ""},
       "a(b)c",
       "pc)",
       "(me",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=65535))(CONNECT_DATA=(SID=X)"
       "(CID=(PROGRAM=a_b_c)(HOST=pc_)(USER=_me))))"},
      {{"TCP", "h", 1, "X", "", "", ""},
       "it's",
       "\"pc\"",
       "u",
       "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=h)(PORT=1))(CONNECT_DATA=(SID=X)"
       "(CID=(PROGRAM=it_s)(HOST=_pc_)(USER=u))))"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    EXPECT_EQ(BuildConnectDescriptor(c.Address, c.Program, c.Terminal, c.User), c.Expected);
  }
}

// What the descriptor text says is what the descriptor reader reads back.
TEST(OraNetAddress, ConnectDescriptorReadsBack) {
  const TNetAddress addresses[] = {
      {"TCP", "db.example.com", 1521, "ORCL", "", "", ""},
      {"TCPS", "10.0.0.1", 2484, "", "sales.example.com", "DEDICATED", "CN=db host, OU=IT, O=Example, C=US"},
      {"TCP", "::1", 1, "", "svc", "SHARED", ""},
      {"TCPS", "h", 2484, "", "svc", "x(y)", "O=Foo (Pty) Ltd, C=ZA"},
      {"TCPS", "h", 2484, "", "svc", "", "CN=a)(x=y"},
      {"TCPS", "h", 2484, "", "svc", "", "CN=\"quoted\", O=#1"},
      {"TCPS", "h", 2484, "", "svc", "", "CN=it's"},
  };
  for (const TNetAddress& a : addresses) {
    const std::string text = BuildConnectDescriptor(a, "prog (x)", "term", "user");
    SCOPED_TRACE(text);
    const TNetAddressList list = BuildAddressList(text);
    ASSERT_EQ(list.size(), 1u);
    const TNetAddress back = ResolveAddress(&list.front());
    EXPECT_EQ(back.Protocol, a.Protocol);
    EXPECT_EQ(back.Host, a.Host);
    EXPECT_EQ(back.Port, a.Port);
    EXPECT_EQ(back.SID, a.SID);
    EXPECT_EQ(back.ServiceName, a.ServiceName);
    EXPECT_EQ(back.Server, a.Server);
    EXPECT_EQ(back.CertDN, a.CertDN);
  }
}

// Random edits of descriptors and server strings: every text is read or
// refused with one of the library's exceptions, and every address that
// resolves makes a descriptor text.
TEST(OraNetAddress, EditedServerTextsReadOrFailCleanly) {
  const std::string seeds[] = {
      "(DESCRIPTION=(ADDRESS_LIST=(ADDRESS=(PROTOCOL=TCP)(HOST=a1)(PORT=1521))(ADDRESS=(HOST=a2)))"
      "(CONNECT_DATA=(SERVICE_NAME=s)(CID=(HOST=c)))(SECURITY=(SSL_SERVER_CERT_DN=\"CN=x, O=y\")))",
      "(DESCRIPTION = # c\n (ADDRESS = (PROTOCOL = tcps)(HOST = ::1)(PORT = 2484))(CONNECT_DATA = (SID = X)))",
      "tcp://db1,db2:1521,1522/svc",
  };
  const char alphabet[] = "()=#\"' \n\tA1.:,/@%\x01";
  std::mt19937 random(20240527);
  int read = 0, refused = 0;
  for (int n = 0; n < 6000; ++n) {
    std::string text = seeds[n % 3];
    for (int edits = 1 + static_cast<int>(random() % 4); edits > 0; --edits) {
      const size_t at = random() % (text.size() + 1);
      const char ch = alphabet[random() % (sizeof alphabet - 1)];
      switch (random() % 3) {
        case 0: text.insert(at, 1, ch); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = ch; break;
      }
    }
    SCOPED_TRACE(text);
    TNetAddressList list;
    try {
      list = BuildAddressList(text);
      ++read;
    } catch (const Exception&) {
      ++refused;
      continue;
    }
    for (const TNetServerInfo& info : list) {
      TNetAddress address;
      try {
        address = ResolveAddress(&info);
      } catch (const Exception&) {
        continue;
      }
      EXPECT_NO_THROW(BuildConnectDescriptor(address, "p", "t", "u"));
    }
  }
  // Both outcomes were met.
  EXPECT_GT(read, 100);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace kx

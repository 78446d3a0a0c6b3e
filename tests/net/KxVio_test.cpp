// The transport base (buffered read, retrying write, close), the option
// classes and the forwarding transport over an I/O handler.
#include "net/KxVio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/KxExceptions.h"
#include "NetTestUtil.h"

namespace kx {
namespace {

using test::SecondsSince;
using test::Sequence;

// A transport whose receives hand out scripted chunks and whose sends accept
// scripted amounts; it records every raw call.
class TScriptedVio : public TKxVio {
 public:
  // One scripted receive result. A nonzero Error takes precedence over Data: ReadNoWait then
  // reports the error with a return of 0 and drops the whole chunk.
  struct TChunk {
    TBytes Data;  // empty with Error 0: end of stream
    int32_t Error = 0;
  };

  // Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
  // class's Shutdown and CloseHandle. The quiet variant is used because a destructor must not let
  // an exception escape, and CloseHandle can be told to throw.
  ~TScriptedVio() override { CloseQuietly(); }

  // Opens nothing; TryConnect just puts the base into the connected state, which GetConnected
  // reports and which Close needs in order to run its steps again.
  void Connect() override { TryConnect(); }
  // Serves from one chunk per call. A count above the front chunk's size gives a short read, and
  // the remainder of a larger chunk waits for the next call, so the chunk list controls how the
  // stream is split up.
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    ReadCalls.push_back(count);
    ClearLastError();
    // An exhausted script looks like an orderly end of stream: 0 bytes, with the error code
    // already cleared above.
    if (Chunks.empty()) return 0;
    TChunk& c = Chunks.front();
    if (c.Error) {
      LastErrorCode = c.Error;
      LastErrorText = "scripted failure";
      Chunks.pop_front();
      return 0;
    }
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(c.Data.size()));
    if (n > 0) std::memcpy(buffer + offset, c.Data.data(), static_cast<size_t>(n));
    c.Data.erase(c.Data.begin(), c.Data.begin() + n);
    // A chunk with neither data nor error is dropped here too, so it reports end of stream once
    // and the chunks behind it can still be read.
    if (c.Data.empty()) Chunks.pop_front();
    return n;
  }
  // Uses up one entry of Accepts per send and takes the full count once the list is empty. An
  // entry of 0 is a send that took nothing without failing, which is what drives the pause and
  // retry in Write.
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override {
    ClearLastError();
    int32_t accept = count;
    if (!Accepts.empty()) {
      // The minimum leaves a negative entry negative, so it reaches the failure branch below: -32
      // becomes LastErrorCode 32 with 0 bytes taken.
      accept = std::min(count, Accepts.front());
      Accepts.pop_front();
    }
    if (accept < 0) {
      LastErrorCode = -accept;
      LastErrorText = "scripted failure";
      return 0;
    }
    Written.insert(Written.end(), buffer + offset, buffer + offset + accept);
    return accept;
  }
  void Shutdown() override {
    Steps.push_back("Shutdown");
  }
  void CloseHandle() override {
    Steps.push_back("CloseHandle");
    // The step is recorded before the throw, so Steps also shows an attempt that failed.
    if (FailCloseHandle) throw Exception("handle failure");
  }

  std::deque<TChunk> Chunks;
  // The counts asked for, not the bytes delivered. A request equal to the buffer size shows a
  // receive into the read buffer; another value shows one made straight into the caller's memory.
  std::vector<int32_t> ReadCalls;
  std::deque<int32_t> Accepts;  // per send: bytes taken; negative: error number
  TBytes Written;
  std::vector<std::string> Steps;
  bool FailCloseHandle = false;
};


TEST(VioRead, CountZeroReceivesNothing) {
  TScriptedVio vio;
  vio.Connect();
  uint8_t b[1];
  EXPECT_EQ(vio.Read(b, 0, 0), 0);
  // Not even a receive ahead into the buffer may be made for an empty request.
  EXPECT_TRUE(vio.ReadCalls.empty());
}

TEST(VioRead, SmallReadsAreServedFromOneReceive) {
  TScriptedVio vio;
  vio.Connect();
  const TBytes data = Sequence(5000, 1);
  vio.Chunks.push_back({data});
  TBytes out(5000);
  EXPECT_EQ(vio.Read(out.data(), 0, 100), 100);
  // The caller wants 100 bytes, but the receive asks for the whole buffer size. All 5000 bytes
  // arrive in it, and the two later reads are served without touching the peer.
  EXPECT_EQ(vio.ReadCalls, (std::vector<int32_t>{TKxVio::kReadBufferSize}));
  EXPECT_EQ(vio.Read(out.data(), 100, 1900), 1900);
  EXPECT_EQ(vio.Read(out.data(), 2000, 3000), 3000);  // 3000 >= 2048, yet all buffered
  EXPECT_EQ(vio.ReadCalls.size(), 1u);
  EXPECT_EQ(out, data);
}

TEST(VioRead, LargeReadTakesTheBufferedBytesThenReceivesDirectly) {
  TScriptedVio vio;
  vio.Connect();
  const TBytes data = Sequence(4106, 2);
  vio.Chunks.push_back({TBytes(data.begin(), data.begin() + 20)});
  vio.Chunks.push_back({TBytes(data.begin() + 20, data.end())});
  TBytes out(4106);
  EXPECT_EQ(vio.Read(out.data(), 0, 10), 10);  // 10 of 20 stay buffered
  EXPECT_EQ(vio.Read(out.data(), 10, 4096), 4096);
  // The second read takes the 10 buffered bytes first and still wants 4096 - 10 = 4086. That is at
  // least 2048, so the receive bypasses the buffer and asks for exactly the missing amount.
  EXPECT_EQ(vio.ReadCalls, (std::vector<int32_t>{TKxVio::kReadBufferSize, 4086}));
  EXPECT_EQ(out, data);
}

TEST(VioRead, EndOfStreamAndFailureGiveShortCounts) {
  TScriptedVio vio;
  vio.Connect();
  vio.Chunks.push_back({TBytes(7, 0x41)});
  vio.Chunks.push_back({});  // end of stream
  uint8_t out[100];
  EXPECT_EQ(vio.Read(out, 0, 100), 7);
  // The short count alone does not tell why the read stopped. An error code of 0 means end of
  // stream; in the second half of the test 104 means failure.
  EXPECT_EQ(vio.LastErrorCode, 0);

  TScriptedVio failing;
  failing.Connect();
  failing.Chunks.push_back({TBytes(3000, 0x42)});
  failing.Chunks.push_back({{}, 104});
  TBytes big(5000);
  // Bytes received before the failure are not lost: the read gives back the 3000 it has and leaves
  // the error number for the caller to look at.
  EXPECT_EQ(failing.Read(big.data(), 0, 5000), 3000);
  EXPECT_EQ(failing.LastErrorCode, 104);
  // A small read that fails at once returns without a second receive.
  failing.Chunks.push_back({{}, 110});
  // Forgets the receives of the large read, so that the size checked below counts those of the
  // small read alone.
  failing.ReadCalls.clear();
  EXPECT_EQ(failing.Read(out, 0, 10), 0);
  EXPECT_EQ(failing.ReadCalls.size(), 1u);
}

TEST(VioRead, RandomSplitsGiveBackTheStream) {
  // Property: whatever the chunks the peer's bytes arrive in and whatever
  // the sizes asked for, Read returns the stream unchanged and in order.
  for (uint32_t seed = 0; seed < 20; ++seed) {
    // The seed fixes both the chunk sizes and the request sizes, so the seed printed with a
    // failure is enough to reproduce it.
    std::mt19937 gen(seed);
    const TBytes data = Sequence(200000, seed);
    TScriptedVio vio;
    vio.Connect();
    for (size_t at = 0; at < data.size();) {
      // Chunks of 1 to 40000 bytes: some are larger than the read buffer and have to be fetched in
      // several receives.
      const size_t n = std::min<size_t>(data.size() - at, 1 + gen() % 40000);
      vio.Chunks.push_back({TBytes(data.begin() + at, data.begin() + at + n)});
      at += n;
    }
    TBytes out(data.size());
    size_t at = 0;
    while (at < out.size()) {
      // Requests of 1 to 5000 bytes fall on both sides of the 2048 limit, so buffered and direct
      // receives alternate on one stream and must not reorder it.
      const int32_t want = static_cast<int32_t>(std::min<size_t>(out.size() - at, 1 + gen() % 5000));
      // Stops at the first short count: the position below advances by the wanted size, so later
      // checks would compare shifted data.
      ASSERT_EQ(vio.Read(out.data(), static_cast<int32_t>(at), want), want) << "seed " << seed;
      at += static_cast<size_t>(want);
    }
    EXPECT_EQ(out, data) << "seed " << seed;
  }
}

TEST(VioWrite, PartialSendsContinueUntilAllIsWritten) {
  TScriptedVio vio;
  vio.Connect();
  const TBytes data = Sequence(1000, 3);
  // The accepted amounts add up to 100 + 300 + 600 = 1000. There are four empty sends in total,
  // but the count of them starts again after each send that takes something, so the limit of three
  // is not reached.
  vio.Accepts = {100, 0, 0, 300, 0, 0, 600};  // two empty sends in a row are tolerated
  EXPECT_EQ(vio.Write(data.data(), 0, 1000), 1000);
  EXPECT_EQ(vio.Written, data);
}

TEST(VioWrite, ThreeEmptySendsInARowEndTheWrite) {
  TScriptedVio vio;
  vio.Connect();
  const TBytes data = Sequence(100, 4);
  // After 40 bytes come three empty sends. The first two are each followed by a pause, the third
  // ends the write, and the 60 must remain unused.
  vio.Accepts = {40, 0, 0, 0, 60};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(vio.Write(data.data(), 0, 100), 40);
  // The bound lies below the nominal 20 ms to leave room for timer granularity.
  EXPECT_GE(SecondsSince(start), 0.015);  // two 10 ms pauses
  // The entry of 60 is still there, which shows that no fourth attempt followed the empty sends.
  EXPECT_EQ(vio.Accepts.size(), 1u);
}

TEST(VioWrite, AFailedSendEndsTheWriteAtOnce) {
  TScriptedVio vio;
  vio.Connect();
  const TBytes data = Sequence(100, 5);
  // Unlike an empty send, a failure is not retried. Write returns the 30 bytes taken before it, so
  // a caller has to compare the count with what it asked for and then read LastErrorCode.
  vio.Accepts = {30, -32, 70};
  EXPECT_EQ(vio.Write(data.data(), 0, 100), 30);
  EXPECT_EQ(vio.LastErrorCode, 32);
}

TEST(VioClose, RunsOnceAndFiresOnCloseOnce) {
  TScriptedVio vio;
  vio.Connect();
  int fired = 0;
  TKxVio* sender = nullptr;
  vio.SetOnClose([&](TKxVio* s) {
    ++fired;
    sender = s;
  });
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  vio.Close();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(sender, &vio);
  // The order matters as well as the number: Shutdown comes before the handle is given up, and the
  // second Close adds no step.
  EXPECT_EQ(vio.Steps, (std::vector<std::string>{"Shutdown", "CloseHandle"}));
  EXPECT_FALSE(vio.GetConnected());
  // TryConnect makes it usable (and closable) again.
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
}

TEST(VioClose, FailingOnCloseIsSwallowedAndAFailingStepStillFiresIt) {
  TScriptedVio vio;
  vio.Connect();
  // Close runs its steps first and then tells the owner; an exception from the owner's callback
  // must not reach whoever closes the transport.
  vio.SetOnClose([](TKxVio*) { throw Exception("owner failure"); });
  EXPECT_NO_THROW(vio.Close());

  TScriptedVio failing;
  failing.Connect();
  failing.FailCloseHandle = true;
  bool fired = false;
  failing.SetOnClose([&](TKxVio*) { fired = true; });
  try {
    failing.Close();
    // FAIL returns from the test instead of throwing a kx Exception, so the catch below cannot
    // mistake it for the expected failure.
    FAIL() << "the step's failure was not raised again";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "handle failure");
  }
  // The callback has run although CloseHandle threw: Close holds the failure back, fires OnClose
  // and raises the failure again afterwards.
  EXPECT_TRUE(fired);
}

TEST(VioAsync, ReceiveCallsWithoutAPendingReceiveFail) {
  TScriptedVio vio;
  vio.Connect();
  try {
    vio.EndReceive(nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Input/Output error");
  }
  // The two calls fail differently: EndReceive raises the general input/output error, while
  // waiting on a transport that does not implement it is an assertion failure.
  EXPECT_THROW(vio.WaitForDataInternal(0), EAssertionFailed);
}

TEST(VioTimeouts, BaseKeepsNothing) {
  TScriptedVio vio;
  // The base setters drop their value and the getters report 0. Code that sets a time-out cannot
  // rely on reading it back from each transport; TKxVioHandler, by contrast, keeps it.
  vio.SetTimeout(20);
  vio.SetSendTimeout(5);
  EXPECT_EQ(vio.GetTimeout(), 0);
  EXPECT_EQ(vio.GetConnectionTimeout(), 0);
  EXPECT_EQ(vio.GetSendTimeout(), 0);
}

// ---- Option classes

TEST(TransportOptions, ProxyOptionsCopyAndCompare) {
  TProxyOptions a;
  EXPECT_EQ(a.SocksVersion, svNoSocks);
  EXPECT_TRUE(a.ResolveDNS);
  a.Hostname = "proxy";
  a.Port = 1080;
  a.Username = "u";
  a.Password = "p";
  a.SocksVersion = svSocks5;
  a.ResolveDNS = false;
  TProxyOptions b;
  // Assign copies ResolveDNS although IsEqual ignores it. Equality is therefore no proof of a full
  // copy, and the member is checked on its own below.
  b.Assign(&a);
  EXPECT_EQ(b.Hostname, "proxy");
  EXPECT_EQ(b.Port, 1080);
  EXPECT_EQ(b.SocksVersion, svSocks5);
  EXPECT_FALSE(b.ResolveDNS);
  EXPECT_TRUE(a.IsEqual(&b));
  b.ResolveDNS = true;  // not compared
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(nullptr));
  b.Username = "U";  // texts compare case-sensitively
  EXPECT_FALSE(a.IsEqual(&b));
}

TEST(TransportOptions, SSLOptionsCompareEveryMember) {
  using TChange = void (*)(TSSLOptions&);
  // Each row changes one member of a default object and names it for the failure message. A member
  // added to the options needs a row of its own, since nothing here discovers it.
  const struct {
    const char* Member;
    TChange Change;
  } rows[] = {
      {"Enabled", [](TSSLOptions& o) { o.Enabled = true; }},
      {"CA", [](TSSLOptions& o) { o.CA = "ca"; }},
      {"Cert", [](TSSLOptions& o) { o.Cert = "c"; }},
      {"Key", [](TSSLOptions& o) { o.Key = "k"; }},
      {"Cipher", [](TSSLOptions& o) { o.Cipher = "x"; }},
      {"IgnoreServerCertificateValidity", [](TSSLOptions& o) { o.IgnoreServerCertificateValidity = true; }},
      {"IgnoreServerCertificateConstraints", [](TSSLOptions& o) { o.IgnoreServerCertificateConstraints = true; }},
      {"IgnoreServerCertificateInsecurity", [](TSSLOptions& o) { o.IgnoreServerCertificateInsecurity = true; }},
      {"TrustServerCertificate", [](TSSLOptions& o) { o.TrustServerCertificate = true; }},
      {"HandlerFlag1", [](TSSLOptions& o) { o.HandlerFlag1 = true; }},
      {"HandlerFlag2", [](TSSLOptions& o) { o.HandlerFlag2 = true; }},
      {"ServerCertDN", [](TSSLOptions& o) { o.ServerCertDN = "CN=x"; }},
      {"ServerHostName", [](TSSLOptions& o) { o.ServerHostName = "h"; }},
  };
  for (const auto& row : rows) {
    // Fresh objects per row keep the changed member the sole difference, so a missing comparison
    // cannot be hidden by another member.
    TSSLOptions plain, changed;
    row.Change(changed);
    EXPECT_FALSE(plain.IsEqual(&changed)) << row.Member;
    TSSLOptions copy;
    copy.Assign(&changed);  // every member travels, the unpublished too
    // This proves the copy because the check before it has shown that IsEqual notices this very
    // member.
    EXPECT_TRUE(copy.IsEqual(&changed)) << row.Member;
  }
}

TEST(TransportOptions, HttpOptionsReadTheEarlierLayoutsProxyProperties) {
  // Stored data of the earlier layout: the proxy's four properties under
  // the HTTP options.  Read into the referenced proxy options, skipped
  // without one, never written.
  using TValues = std::vector<std::pair<std::string, TVariant>>;
  const TValues stored = {
      {"HttpOptions.ProxyOptions.Hostname", TVariant(AnsiString("gate"))},
      {"HttpOptions.ProxyOptions.Port", TVariant(int32_t{3128})},
      {"HttpOptions.ProxyOptions.Username", TVariant(AnsiString("u"))},
      {"HttpOptions.ProxyOptions.Password", TVariant(AnsiString("p"))},
      {"Url", TVariant(AnsiString("http://elsewhere/"))},
  };
  THttpOptions options;
  TProxyOptions proxy;
  options.SetProxyOptions(&proxy);
  TPropertyReader reader(stored);
  reader.ReadProperties(options);
  EXPECT_EQ(proxy.Hostname, "gate");
  EXPECT_EQ(proxy.Port, 3128);
  EXPECT_EQ(proxy.Username, "u");
  EXPECT_EQ(proxy.Password, "p");
  // Only the four are declared; the published Url is no stream property.
  ASSERT_EQ(reader.Unread().size(), 1u);
  EXPECT_EQ(reader.Unread()[0].first, "Url");
  EXPECT_EQ(options.Url, "");

  THttpOptions alone;
  TPropertyReader skipped(stored);
  skipped.ReadProperties(alone);
  // Without referenced proxy options the four values are still consumed, only not stored. Url
  // alone stays unread, just as in the first case.
  EXPECT_EQ(skipped.Unread().size(), 1u);
  // The getter raises when there is no referenced object, whereas reading stored data into the
  // same options went through quietly.
  EXPECT_THROW(alone.GetProxyOptions(), ArgumentException);

  TPropertyWriter writer;
  writer.WriteProperties(options);
  EXPECT_TRUE(writer.Values().empty());

  // A port that is no 32-bit integer is refused, the proxy left as it was.
  const struct {
    // One value has the wrong type, the other is an integer of 2 to the power 40, beyond the
    // 32-bit range; neither may be converted to some other port.
    const char* Name;
    TVariant Port;
  } badPorts[] = {
      {"text", TVariant(AnsiString("eighty"))},
      {"wide", TVariant(int64_t{1} << 40)},
  };
  for (const auto& row : badPorts) {
    SCOPED_TRACE(row.Name);
    TPropertyReader bad(TValues{{"HttpOptions.ProxyOptions.Port", row.Port}});
    EXPECT_THROW(bad.ReadProperties(options), Exception);
    // 3128 comes from the successful read further up, so this check depends on running after it.
    EXPECT_EQ(proxy.Port, 3128);
  }
}

TEST(TransportOptions, AssignAcrossClassesIsRefused) {
  TProxyOptions proxy;
  TSSLOptions ssl;
  TSSHOptions ssh;
  try {
    ssl.Assign(&proxy);
    FAIL();
  } catch (const EConvertError& e) {
    // The message names the source class first and the target second.
    EXPECT_EQ(e.Message(), "Cannot assign a TProxyOptions to a TSSLOptions");
  }
  EXPECT_THROW(proxy.Assign(&ssh), EConvertError);
  ssh.Hostname = "gate";
  ssh.Path = "/p";
  TSSHOptions copy;
  copy.Assign(&ssh);
  EXPECT_EQ(copy.Hostname, "gate");
  EXPECT_EQ(copy.Path, "/p");
}

TEST(TransportOptions, HttpOptionsCarryTheReferencedProxyOptions) {
  THttpOptions a;
  try {
    a.GetProxyOptions();
    FAIL();
  } catch (const ArgumentException& e) {
    // The message is the bare name of the missing property.
    EXPECT_EQ(e.Message(), "ProxyOptions");
  }
  TProxyOptions proxyA, proxyB;
  proxyA.Hostname = "p";
  a.SetProxyOptions(&proxyA);
  a.Enabled = true;
  a.Url = "http://h/tunnel";
  a.Username = "u";
  THttpOptions b;
  b.SetProxyOptions(&proxyB);
  // Assign copies through the references: the values of proxyA go into proxyB, while b goes on
  // pointing to proxyB. Replacing the pointer instead would tie b to an object owned by someone
  // else.
  b.Assign(&a);
  EXPECT_TRUE(b.Enabled);
  EXPECT_EQ(b.Url, "http://h/tunnel");
  EXPECT_EQ(proxyB.Hostname, "p");  // copied into b's referenced object
  EXPECT_EQ(b.GetProxyOptions(), &proxyB);
  EXPECT_TRUE(a.IsEqual(&b));
  b.Enabled = false;  // not compared
  EXPECT_TRUE(a.IsEqual(&b));
  b.TrustServerCertificate = true;
  EXPECT_FALSE(a.IsEqual(&b));
}

// ---- Forwarding transport

struct TFakeContext : TKxObject {
  // Tells contexts apart in the recorded calls. Those made by the fake handler are numbered from
  // 1, so 2 means a second Connect.
  int Id;
  explicit TFakeContext(int id) : Id(id) {}
};

// Records what reaches it; reads hand out Incoming.
class TFakeHandler : public TKxIOHandler {
 public:
  // Records what the transport passes on and gives the new context to the caller, who owns it
  // through the returned pointer. The option pointers are tested before use so that a missing one
  // is noted, not dereferenced.
  std::unique_ptr<TKxObject> Connect(const std::string& host, int32_t port, const THttpOptions* http,
                                     const TProxyOptions* proxy, const TSSLOptions* ssl, const TSSHOptions* ssh,
                                     TIPVersion ipVersion) override {
    Calls.push_back("Connect " + host + ":" + std::to_string(port));
    SeenSSL = ssl && ssl->Enabled;
    SeenProxy = proxy ? proxy->Hostname : "";
    AllOptionsGiven = http && proxy && ssl && ssh;
    SeenVersion = ipVersion;
    return std::make_unique<TFakeContext>(++Made);
  }
  // Only records the call; the context is not freed here because it belongs to whoever received it
  // from Connect.
  void Disconnect(TKxObject* context) override { Calls.push_back("Disconnect " + Id(context)); }
  int32_t Read(TKxObject* context, uint8_t* buffer, int32_t offset, int32_t count) override {
    Calls.push_back("Read " + Id(context) + " " + std::to_string(count));
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(Incoming.size()));
    if (n > 0) std::memcpy(buffer + offset, Incoming.data(), static_cast<size_t>(n));
    Incoming.erase(Incoming.begin(), Incoming.begin() + n);
    return n;
  }
  int32_t Write(TKxObject* context, const uint8_t*, int32_t, int32_t count) override {
    Calls.push_back("Write " + Id(context) + " " + std::to_string(count));
    // Half the count makes a retry in the caller visible: a loop would send the rest and leave
    // further Write entries in Calls.
    return count / 2;
  }
  bool WaitForData(TKxObject* context, int32_t timeoutMs) override {
    Calls.push_back("WaitForData " + Id(context) + " " + std::to_string(timeoutMs));
    return true;
  }
  // This getter and the two secure-flag operations leave no entry in Calls, so the expected call
  // lists omit them and tests look at their values instead.
  int32_t GetTimeout(TKxObject*) override { return Timeout; }
  void SetTimeout(TKxObject* context, int32_t value) override {
    Calls.push_back("SetTimeout " + Id(context) + " " + std::to_string(value));
    Timeout = value;
  }
  void SetIsSecure(TKxObject*, bool value) override { Secure = value; }
  bool GetIsSecure(TKxObject*) override { return Secure; }

  // The cast is unchecked: each context handed to this fake must be a TFakeContext.
  static std::string Id(TKxObject* context) { return std::to_string(static_cast<TFakeContext*>(context)->Id); }

  std::vector<std::string> Calls;
  TBytes Incoming;
  int Made = 0;
  int32_t Timeout = 0;
  bool Secure = false;
  bool SeenSSL = false;
  bool AllOptionsGiven = false;
  std::string SeenProxy;
  TIPVersion SeenVersion = ivIPv4;
};

TEST(VioHandler, WithoutAContextNothingReachesTheHandler) {
  TFakeHandler handler;
  // Connect is never called, so there is no context. Transfers then give 0 and the wait gives
  // false at once, even with a time-out of -1.
  TKxVioHandler vio("db", 1521, &handler, nullptr, nullptr, nullptr, nullptr, ivIPBoth);
  uint8_t b[10] = {};
  EXPECT_EQ(vio.Read(b, 0, 10), 0);
  EXPECT_EQ(vio.ReadNoWait(b, 0, 10), 0);
  EXPECT_EQ(vio.Write(b, 0, 10), 0);
  EXPECT_EQ(vio.WriteNoWait(b, 0, 10), 0);
  EXPECT_FALSE(vio.WaitForDataInternal(-1));
  EXPECT_FALSE(vio.GetIsSecure());
  vio.SetIsSecure(true);
  vio.Close();
  EXPECT_TRUE(handler.Calls.empty());
}

TEST(VioHandler, ForwardsEveryCallToTheContext) {
  TFakeHandler handler;
  TSSLOptions ssl;
  ssl.Enabled = true;
  TProxyOptions proxy;
  proxy.Hostname = "gate";
  // Held by pointer so that the test can destroy the transport before it compares the call list,
  // which includes the destructor's Disconnect.
  auto vio = std::make_unique<TKxVioHandler>("db", 2484, &handler, nullptr, &proxy, &ssl, nullptr, ivIPv6);
  vio->SetTimeout(20);  // kept until there is a context
  EXPECT_EQ(vio->GetTimeout(), 20);
  vio->Connect();
  EXPECT_TRUE(handler.SeenSSL);
  EXPECT_EQ(handler.SeenProxy, "gate");
  EXPECT_TRUE(handler.AllOptionsGiven);  // defaults stand in for absent options
  EXPECT_EQ(handler.SeenVersion, ivIPv6);
  EXPECT_EQ(vio->GetReceiveTimeout(), 20);

  handler.Incoming = {1, 2, 3, 4, 5};
  uint8_t b[100] = {};
  EXPECT_EQ(vio->Read(b, 0, 3), 3);  // buffered: one receive of the buffer size
  EXPECT_EQ(vio->Read(b, 3, 2), 2);
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(vio->Write(b, 0, 100), 50);  // no retry loop: the handler's count
  // A wait without an argument reaches the handler as a time-out of 0. The two reads have taken
  // all 5 bytes by then.
  EXPECT_TRUE(vio->WaitForData());
  vio->SetIsSecure(true);
  EXPECT_TRUE(vio->GetIsSecure());
  // The context survives Close. Both Close calls and the destructor each send a Disconnect for it,
  // three in total, so a handler has to accept repeated ones.
  vio->Close();
  vio->Close();
  vio.reset();
  EXPECT_EQ(handler.Calls, (std::vector<std::string>{
                               "Connect db:2484", "SetTimeout 1 20", "Read 1 32768", "Write 1 100",
                               "WaitForData 1 0", "Disconnect 1", "Disconnect 1", "Disconnect 1"}));
}

TEST(VioHandler, NoStoredTimeoutIsAppliedAndReconnectMakesANewContext) {
  // Declared before the transport so that it outlives it: the transport's destructor still calls
  // Disconnect on the handler.
  TFakeHandler handler;
  TKxVioHandler vio("db", 2484, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  vio.SetTimeout(0);
  vio.Connect();
  vio.Connect();
  EXPECT_EQ(static_cast<TFakeContext*>(vio.GetContext())->Id, 2);
  // A stored time-out of 0 produces no SetTimeout call, and the second Connect replaces the
  // context without a Disconnect for the first.
  EXPECT_EQ(handler.Calls, (std::vector<std::string>{"Connect db:2484", "Connect db:2484"}));
}

TEST(VioHandler, ReceiveCallsAndUnimplementedOperationsFail) {
  TFakeHandler handler;
  TKxVioHandler vio("db", 1, &handler, nullptr, nullptr, nullptr, nullptr, ivIPv4);
  TBytes buffer(10);
  // Serves merely as a pointer that is not null and must not be dereferenced. It makes visible
  // that BeginReceive sets the result to null although it fails.
  ILqAsyncResult* result = reinterpret_cast<ILqAsyncResult*>(&buffer);
  try {
    vio.BeginReceive(result, buffer, 0, 10, nullptr, [](ILqAsyncResult*) {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Input/Output error");
  }
  EXPECT_EQ(result, nullptr);
  EXPECT_THROW(vio.EndReceive(nullptr), Exception);

  // The base handler's context operations are assertion failures.
  struct TBareHandler : TKxIOHandler {
    // Connect is the one operation overridden, so the calls in the rows below run the base
    // versions.
    std::unique_ptr<TKxObject> Connect(const std::string&, int32_t, const THttpOptions*, const TProxyOptions*,
                                       const TSSLOptions*, const TSSHOptions*, TIPVersion) override {
      return std::make_unique<TFakeContext>(1);
    }
  } bare;
  TFakeContext context(1);
  uint8_t b[1];
  using TCall = void (*)(TKxIOHandler&, TKxObject*, uint8_t*);
  const struct {
    const char* Name;
    TCall Call;
  } rows[] = {
      {"Disconnect", [](TKxIOHandler& h, TKxObject* c, uint8_t*) { h.Disconnect(c); }},
      {"Read", [](TKxIOHandler& h, TKxObject* c, uint8_t* p) { h.Read(c, p, 0, 1); }},
      {"Write", [](TKxIOHandler& h, TKxObject* c, uint8_t* p) { h.Write(c, p, 0, 1); }},
      {"WaitForData", [](TKxIOHandler& h, TKxObject* c, uint8_t*) { h.WaitForData(c, 0); }},
      {"GetTimeout", [](TKxIOHandler& h, TKxObject* c, uint8_t*) { h.GetTimeout(c); }},
      {"SetTimeout", [](TKxIOHandler& h, TKxObject* c, uint8_t*) { h.SetTimeout(c, 1); }},
  };
  for (const auto& row : rows) {
    try {
      row.Call(bare, &context, b);
      // ADD_FAILURE lets the loop go on, so one operation that does not fail does not hide the
      // rows after it.
      ADD_FAILURE() << row.Name << " did not fail";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), "Not overriden in an inherited class") << row.Name;
    }
  }
  // The secure flag is the exception among the base operations: it answers false and does not
  // raise.
  EXPECT_FALSE(bare.GetIsSecure(&context));
}

TEST(VioHandler, ClientsAreRegisteredWithTheHandler) {
  TFakeHandler handler;
  TFakeContext a(1), b(2);
  TKxIOHandlerUtils::RegisterClient(&handler, &a);
  TKxIOHandlerUtils::RegisterClient(&handler, &b);
  TKxIOHandlerUtils::UnRegisterClient(&handler, &a);
  EXPECT_EQ(handler.Clients(), (std::vector<TKxObject*>{&b}));
}

// The connections of one pool register from whichever thread returns them.
TEST(VioHandler, ClientsRegisterFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  TFakeHandler handler;
  // Filled before the first thread starts, and a deque does not move its elements as it grows, so
  // the registered addresses stay valid throughout.
  std::deque<TFakeContext> clients;
  for (int t = 0; t < kThreads; ++t) clients.emplace_back(t);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it; everything else is
    // shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        TKxIOHandlerUtils::RegisterClient(&handler, &clients[static_cast<size_t>(t)]);
        // The same client is registered many times over, and each removal must take out a single
        // entry. Of 2000 registrations per thread, the 1000 with an odd index are undone, leaving
        // 1000.
        if (i % 2 == 1) TKxIOHandlerUtils::UnRegisterClient(&handler, &clients[static_cast<size_t>(t)]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every second registration is taken back: half of them stay, per client.
  const std::vector<TKxObject*> listed = handler.Clients();
  // 8 threads times 1000 gives 8000 entries. An update lost between threads would change this
  // total, and the count per client then shows that none was taken from another.
  ASSERT_EQ(listed.size(), static_cast<size_t>(kThreads * kEach / 2));
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(std::count(listed.begin(), listed.end(), &clients[static_cast<size_t>(t)]), kEach / 2) << t;
}

}  // namespace
}  // namespace kx

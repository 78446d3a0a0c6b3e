// The logon exchange over the in-memory transport: request bytes written
// out from the message tables by hand, server replies scripted with
// TTtcStream, the password proofs and keys from gen_logon_vectors.py.
#include "oracle/direct/OraNetLogon.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LogonKeyCases.h"
#include "NetOutcome.h"
#include "NetTtcStream.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetPacket.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

using test::FromHex;
using test::TNetContextWire;
using test::TTtcStream;

// The random stream of gen_logon_vectors.py (byte i = 37 i + 11).
TNetRandomFill LogonWireStream() {
  auto next = std::make_shared<size_t>(0);
  return [next](uint8_t* data, size_t size) {
    for (size_t k = 0; k < size; ++k, ++*next) data[k] = static_cast<uint8_t>(37 * *next + 11);
  };
}

// The call status as these tests serve it from TTC 13 (the fixture's
// kTestStatusFields13): end-of-call status and sequence, the fields of the
// error block, the wide code and row count, then the message when there is
// an error.
TBytes LogonStatus(uint16_t code = 0, std::string_view message = {}) {
  TTtcStream s;
  s.UB1(4).Var(0).Var(7);
  s.Var(0).Var(code).Var(0).Var(0).Var(0).Var(0);
  s.UB1(0).UB1(0).Var(0).Var(0).UB1(0).UB1(0);
  s.Var(0).Var(0).UB1(0).Var(0).Var(0);
  s.Var(0).UB1(0).UB1(0).Var(0).Var(0);
  s.Hex("00000000");
  s.Var(code).Var(0);
  if (code != 0) s.Clr(message);
  return s.Bytes;
}

// The call status before TTC 6: 22 zero bytes behind the message type.
TBytes LogonStatusBefore6() {
  TBytes b(23, 0);
  b[0] = 4;
  return b;
}

struct TLogonPair {
  std::string Name;
  std::string Value;
  uint32_t Flags;
};

// A parameters message: UB2 count, then name, value, flags per pair.
TBytes LogonParameters(const std::vector<TLogonPair>& pairs) {
  TTtcStream s;
  s.UB1(8).Var(pairs.size());
  for (const auto& p : pairs) s.LengthAndClr(p.Name).LengthAndClr(p.Value).Var(p.Flags);
  return s.Bytes;
}

// Each reply its own run of DATA packets, as the server answers each request.
void LogonServe(TNetContextWire& wire, const std::vector<TBytes>& replies) {
  wire.Vio.Input.clear();
  for (const TBytes& r : replies) {
    const TBytes packets = test::NetDataPackets(r, 8000);
    wire.Vio.Input.insert(wire.Vio.Input.end(), packets.begin(), packets.end());
  }
}

// The identity pairs every key/value message ends with.
void LogonIdentityPairs(TTtcStream& s) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"AUTH_TERMINAL", "UNKNOWN"},
           {"AUTH_PROGRAM_NM", "Tamo Direct"},
           {"AUTH_MACHINE", "UNKNOWN"},
           {"AUTH_SID", "Unknown"}})
    s.LengthAndClr(name).LengthAndClr(value).Var(0);
}

// 'v' for the user, mode word 1 | modeBits, the four identity pairs.
TBytes LogonFirstKeyValue(uint32_t modeBits = 0, std::string_view user = "SCOTT") {
  TTtcStream s;
  s.Hex("03 76 00").UB1(1).Var(user.size()).Var(1 | modeBits).UB1(1).Var(4).UB1(1).UB1(1).Clr(user);
  LogonIdentityPairs(s);
  return s.Bytes;
}

std::string LogonOutcome(const std::function<std::string()>& action) {
  try {
    return action();
  } catch (const EDBError& e) {
    return "EDBError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const ENetError& e) {
    return "ENetError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const Exception& e) {
    return e.Message();
  }
}

// What a failed server proof raises: ORA-28041 with the text.
std::string ProofFailure(const char* text) { return "EDBError 28041: NET: " + std::string(text); }

const test::TLogonVerifierCase& Logon12c() { return test::kLogonVerifierCases[0]; }

std::vector<TLogonPair> Logon12cFirstPairs() {
  const auto& c = Logon12c();
  return {{"AUTH_SESSKEY", c.SessionKeyText, 1},
          {"AUTH_VFR_DATA", c.VerifierData, kNetVerifier12c},
          {"AUTH_PBKDF2_CSK_SALT", c.KeySalt, 0},
          {"AUTH_PBKDF2_VGEN_COUNT", "4096", 0},
          {"AUTH_PBKDF2_SDER_COUNT", "3", 0},
          {"AUTH_GLOBALLY_UNIQUE_DBID", "dropped", 0}};
}

// ---- Positional (TTC 4) ---------------------------------------------------

TEST(NetLogonExchange, PositionalRoundsAndBytes) {
  const auto& c = test::kLogon16Cases[0];  // SCOTT / TIGER
  TNetContextWire wire(4);
  wire.Context.MinLogonScheme = lsPositional;
  TNetErrorHandle error(&wire.Environment);
  TTtcStream first;
  first.UB1(8).LengthAndClr(c.SessionKeyText);
  LogonServe(wire, {test::Joined(first.Bytes, LogonStatusBefore6()), LogonStatusBefore6()});

  std::unique_ptr<TNetLogonMessage> message;
  bool mixed = false;
  EXPECT_EQ(NetLogonExchange(wire.Context, &error, " SCOTT\t", "TIGER ", 0, message,
                             [&](const TBytes&) { mixed = true; }),
            0);
  EXPECT_FALSE(mixed);  // TTC 4 mixes nothing
  EXPECT_TRUE(wire.ReplyConsumed());
  ASSERT_NE(dynamic_cast<TNetPositionalLogonMessage*>(message.get()), nullptr);

  // Fields 1-29 of the table; identity lengths 7, 7, 7, 0, 11.
  auto request = [](char code, std::string_view proof) {
    const bool first = code == 'R';
    TTtcStream s;
    s.UB1(3).UB1(static_cast<uint8_t>(code)).UB1(0);
    s.UB1(1).Var(5);
    s.UB1(proof.empty() ? 0 : 1).Var(proof.size());
    s.Var(0).Var(0).Var(0).UB1(0);
    s.UB1(1).Var(7).UB1(1).Var(7).UB1(1).Var(7);
    s.Var(4096);
    s.UB1(0).Var(0);
    s.UB1(1).Var(11);
    s.Var(0).Var(0).UB1(0).Var(0).UB1(first).Var(16).UB1(first);
    s.Clr("SCOTT");
    if (!proof.empty()) s.Clr(proof);
    s.Clr("UNKNOWN").Clr("UNKNOWN").Clr("Unknown").Clr("Tamo Direct");
    return s.Bytes;
  };
  EXPECT_EQ(test::ToHex(wire.Sent()), test::ToHex(test::Joined(request('R', ""), request('Q', c.Result))));
}

TEST(NetLogonExchange, PositionalSysDbaModeAndRepliesOutOfPlace) {
  TNetContextWire wire(4);
  TNetErrorHandle error(&wire.Environment);
  TNetPositionalLogonMessage m(wire.Context);
  m.SendFirst("U", kNetModeSysDba);
  const TBytes sent = wire.Sent();
  // 03 52 00, PTR 01, UB4 01 01, PTR 00, UB4 00, UB4 00, then the mode 8.
  ASSERT_GE(sent.size(), 11u);
  EXPECT_EQ(test::ToHex(TBytes(sent.begin(), sent.begin() + 11)), "0352000101010000000108");

  struct TRow {
    const char* Name;
    char Code;
    TBytes Reply;
    std::string Expected;
  } rows[] = {
      {"parameters twice", 'R', FromHex("08 01 10 10 30313233343536373839414243444546 08 00"),
       test::kNetProtocolFaultOutcome},
      {"parameters in reply to Q", 'Q', FromHex("08 01 10 10 30313233343536373839414243444546"),
       test::kNetProtocolFaultOutcome},
      {"empty session key", 'R', FromHex("08 00"), test::kNetProtocolFaultOutcome},
      {"unknown message", 'R', FromHex("0b"), test::kNetProtocolFaultOutcome},
      // An end of call (9) ends a reply as a call status without error does.
      {"end of call", 'R', FromHex("08 01 10 10 30313233343536373839414243444546 09"), "0"},
  };
  for (const auto& r : rows) {
    TNetContextWire w(4);
    TNetPositionalLogonMessage p(w.Context);
    w.Serve(r.Reply);
    EXPECT_EQ(LogonOutcome([&] { return std::to_string(p.ReadResponse(static_cast<uint8_t>(r.Code), nullptr)); }),
              r.Expected)
        << r.Name;
  }
}

// What a logon below the lowest scheme raises: ORA-28040 naming what the
// server asked for and the key value that allows it.
std::string SchemeRefusal(const std::string& asked, const char* allowing) {
  return "EDBError 28040: NET: No matching authentication protocol: the server asked for " + asked +
         ", below the lowest this connection allows; Min Logon Scheme=" + allowing + " allows it";
}

std::string ShortKeyRefusal(uint32_t type, size_t length) {
  return "EDBError 28040: NET: No matching authentication protocol: the server named verifier " +
         std::to_string(type) + " but sent a session key of " + std::to_string(length) +
         " characters, the form of the DES-based password proofs, which no verifier uses";
}

TEST(NetLogonExchange, SchemesBelowTheLowestAreRefusedBeforeAnyProof) {
  // The first reply (none at TTC 4) asks for a scheme; below the lowest
  // allowed, or a short key beside a named verifier at any setting, the
  // exchange ends before its second message: the server gets no password
  // proof.  The key/value rows send the 'v' alone.
  const auto& c10 = test::kLogonVerifierCases[6];
  const auto& c16 = test::kLogon16Cases[0];
  const auto& c32 = test::kLogon32Cases[0];
  const std::string c11Key(96, 'A');  // the length is all the refusal reads
  struct TRow {
    const char* Name;
    uint8_t Ttc;
    std::vector<TLogonPair> First;
    TNetLogonScheme Lowest;
    std::string Expected;
  } rows[] = {
      {"TTC 4 at the default", 4, {}, kNetDefaultLogonScheme,
       SchemeRefusal("the positional logon of TTC version 4 and its DES-based password proof", "Positional")},
      {"TTC 4 under 10g", 4, {}, ls10g,
       SchemeRefusal("the positional logon of TTC version 4 and its DES-based password proof", "Positional")},
      {"10g at the default", 13, {{"AUTH_SESSKEY", c10.SessionKeyText, 1}, {"AUTH_VFR_DATA", c10.VerifierData, 2361}},
       kNetDefaultLogonScheme, SchemeRefusal("the 10g password verifier (2361)", "10g")},
      {"11g under 12c", 13, {{"AUTH_SESSKEY", c11Key, 1}, {"AUTH_VFR_DATA", "00", kNetVerifier11g}}, ls12c,
       SchemeRefusal("the 11g password verifier (6949)", "11g")},
      {"no verifier, 16 characters, under 10g", 13, {{"AUTH_SESSKEY", c16.SessionKeyText, 1}}, ls10g,
       SchemeRefusal("the DES-based password proof (a session key of 16 characters, no verifier)", "Positional")},
      {"no verifier, 32 characters, at the default", 13, {{"AUTH_SESSKEY", c32.SessionKeyText, 1}},
       kNetDefaultLogonScheme,
       SchemeRefusal("the DES-based password proof (a session key of 32 characters, no verifier)", "Positional")},
      {"12c with 16 characters", 13, {{"AUTH_SESSKEY", c16.SessionKeyText, 1}, {"AUTH_VFR_DATA", "00", 18453}},
       lsPositional, ShortKeyRefusal(18453, 16)},
      {"11g with 32 characters", 13, {{"AUTH_SESSKEY", c32.SessionKeyText, 1}, {"AUTH_VFR_DATA", "00", 6949}},
       lsPositional, ShortKeyRefusal(6949, 32)},
      {"10g with 16 characters", 13, {{"AUTH_SESSKEY", c16.SessionKeyText, 1}, {"AUTH_VFR_DATA", "00", 2361}},
       lsPositional, ShortKeyRefusal(2361, 16)},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TNetContextWire wire(r.Ttc);
    wire.Context.MinLogonScheme = r.Lowest;
    wire.Context.MinLogonSchemeSet = true;
    if (!r.First.empty()) LogonServe(wire, {test::Joined(LogonParameters(r.First), LogonStatus())});
    std::unique_ptr<TNetLogonMessage> message;
    int mixes = 0;
    EXPECT_EQ(LogonOutcome([&] {
                return std::to_string(NetLogonExchange(wire.Context, nullptr, "SCOTT", "TIGER", 0, message,
                                                       [&](const TBytes&) { ++mixes; }));
              }),
              r.Expected);
    EXPECT_EQ(test::ToHex(wire.Sent()), test::ToHex(r.First.empty() ? TBytes() : LogonFirstKeyValue()));
    EXPECT_EQ(mixes, 0);
  }
}

TEST(NetLogonExchange, TheRefusalNamesTheKeyOnlyWhereItWasSet) {
  // A caller that never set the lowest scheme (the client library's home)
  // has no key to lower it by.
  TNetContextWire wire(4);
  std::unique_ptr<TNetLogonMessage> message;
  EXPECT_EQ(LogonOutcome([&] {
              return std::to_string(NetLogonExchange(wire.Context, nullptr, "SCOTT", "TIGER", 0, message, nullptr));
            }),
            "EDBError 28040: NET: No matching authentication protocol: the server asked for the positional logon "
            "of TTC version 4 and its DES-based password proof, below the lowest this connection allows");
  EXPECT_TRUE(wire.Sent().empty());
}

TEST(NetLogonExchange, PasswordChangesBelowTheLowestAreRefusedBeforeAnyProof) {
  // Both changes encrypt the new password with the logon's scheme: the
  // change before a logon after its first round, the change in a session
  // with the lowest scheme raised since the logon.
  const auto& c = test::kLogonVerifierCases[6];
  ASSERT_EQ(c.Type, kNetVerifier10g);
  const TBytes first = test::Joined(
      LogonParameters({{"AUTH_SESSKEY", c.SessionKeyText, 1}, {"AUTH_VFR_DATA", c.VerifierData, c.Type}}),
      LogonStatus());
  const std::string refusal = SchemeRefusal("the 10g password verifier (2361)", "10g");

  TNetContextWire wire(13);
  LogonServe(wire, {first});
  std::unique_ptr<TNetLogonMessage> message;
  EXPECT_EQ(LogonOutcome([&] {
              return std::to_string(NetChangePasswordExchange(wire.Context, nullptr, c.User, c.Password, "new", message));
            }),
            refusal);
  EXPECT_EQ(test::ToHex(wire.Sent()), test::ToHex(LogonFirstKeyValue(0, c.User)));

  TNetContextWire session(13);
  session.Context.MinLogonScheme = ls10g;
  LogonServe(session, {first, LogonStatus()});
  ASSERT_EQ(NetLogonExchange(session.Context, nullptr, c.User, c.Password, 0, message), 0);
  const size_t sentAtLogon = session.Sent().size();
  session.Context.MinLogonScheme = ls11g;
  auto& keyValue = static_cast<TNetKeyValueLogonMessage&>(*message);
  EXPECT_EQ(LogonOutcome([&] {
              keyValue.SendWithNewPassword(c.User, c.Password, "new", 0);
              return std::string("sent");
            }),
            refusal);
  EXPECT_EQ(session.Sent().size(), sentAtLogon);
}

TEST(NetLogonExchange, PasswordChangeNeedsKeyValueMessages) {
  TNetContextWire wire(4);
  std::unique_ptr<TNetLogonMessage> message;
  EXPECT_EQ(LogonOutcome([&] {
              return std::to_string(NetChangePasswordExchange(wire.Context, nullptr, "U", "a", "b", message));
            }),
            SNetFunctionNotSupported);
  EXPECT_TRUE(wire.Vio.Output.empty());
}

// ---- Key/value (TTC 13) ---------------------------------------------------

TEST(NetLogonExchange, KeyValue12cVerifierRoundsBytesAndKeyMixing) {
  const auto& c = Logon12c();
  TNetContextWire wire(13);
  TNetErrorHandle error(&wire.Environment);
  LogonServe(wire, {test::Joined(LogonParameters(Logon12cFirstPairs()), LogonStatus()),
                    test::Joined(LogonParameters({{"AUTH_VERSION_NO", "1", 0}, {"AUTH_SVR_RESPONSE", c.ServerResponse, 0}}),
                                 LogonStatus())});
  std::unique_ptr<TNetLogonMessage> message;
  TBytes mixedKey;
  int mixes = 0;
  const TNetSessionKeyMixer mixer = [&](const TBytes& key) {
    mixedKey = key;
    ++mixes;
  };
  // The rounds by hand, with the generator's random stream so that the
  // proofs are the generator's; the exchange itself follows below.
  auto keyValue = std::make_unique<TNetKeyValueLogonMessage>(wire.Context);
  keyValue->Random = LogonWireStream();
  keyValue->SendFirst("SCOTT", 0);
  EXPECT_EQ(keyValue->ReceiveFirst(&error), 0);
  EXPECT_EQ(keyValue->VerifierType, kNetVerifier12c);
  keyValue->SendSecond("SCOTT", "tiger", 0);
  EXPECT_EQ(keyValue->ReceiveSecond(&error), 0);
  EXPECT_EQ(test::ToHex(keyValue->CombinedSessionKey(), test::THexCase::Upper), c.CombinedKey);
  EXPECT_TRUE(wire.ReplyConsumed());

  TTtcStream second;
  second.Hex("03 73 00").UB1(1).Var(5).Var(0x101).UB1(1).Var(8).UB1(1).UB1(1).Clr("SCOTT");
  second.LengthAndClr("AUTH_PASSWORD").LengthAndClr(c.PasswordText).Var(0);
  second.LengthAndClr("AUTH_SESSKEY").LengthAndClr(c.ClientKeyText).Var(1);
  second.LengthAndClr("AUTH_PBKDF2_SPEEDY_KEY").LengthAndClr(c.SpeedyKeyText).Var(1);
  second.LengthAndClr("AUTH_ACL").LengthAndClr("4400").Var(1);
  LogonIdentityPairs(second);
  EXPECT_EQ(test::ToHex(wire.Sent()), test::ToHex(test::Joined(LogonFirstKeyValue(), second.Bytes)));

  // The exchange with system random bytes: the server's proof cannot be
  // made in advance, so a 10g first reply (whose server proves nothing) is
  // served; the key reaches the mixer once, and is the message's.
  const auto& c10 = test::kLogonVerifierCases[6];
  ASSERT_EQ(c10.Type, kNetVerifier10g);
  TNetContextWire again(13);
  again.Context.MinLogonScheme = ls10g;
  TNetErrorHandle error2(&again.Environment);
  LogonServe(again, {test::Joined(LogonParameters({{"AUTH_SESSKEY", c10.SessionKeyText, 1},
                                                   {"AUTH_VFR_DATA", c10.VerifierData, c10.Type}}),
                                  LogonStatus()),
                     LogonStatus()});
  EXPECT_EQ(NetLogonExchange(again.Context, &error2, c10.User, c10.Password, 0, message, mixer), 0);
  EXPECT_EQ(mixes, 1);
  EXPECT_FALSE(mixedKey.empty());
  EXPECT_EQ(mixedKey, message->CombinedSessionKey());
}

TEST(NetLogonExchange, ElevenAndTwelveNeedTheServersProof) {
  // The same successful second reply without AUTH_SVR_RESPONSE: refused
  // under the verifiers whose server must prove it holds the verifier,
  // accepted under 10g.  A copy of the first reply read as the second
  // round's answer (a packet repeated on the way) has no proof either, but
  // the stream is out of step: ORA-03106, not a server that withheld its
  // proof.  The key never reaches the mixer when refused.
  for (const auto& c : test::kLogonVerifierCases) {
    if (*c.NewPassword != '\0') continue;
    SCOPED_TRACE(c.Name);
    std::vector<TLogonPair> pairs = {{"AUTH_SESSKEY", c.SessionKeyText, 1},
                                     {"AUTH_VFR_DATA", c.VerifierData, c.Type}};
    if (*c.KeySalt != '\0') pairs.push_back({"AUTH_PBKDF2_CSK_SALT", c.KeySalt, 0});
    const TBytes first = test::Joined(LogonParameters(pairs), LogonStatus());
    const bool proofNeeded = c.Type != kNetVerifier10g;
    struct TRow {
      const char* Name;
      TBytes Second;
      std::string Expected;
    };
    const TRow rows[] = {
        {"no proof", test::Joined(LogonParameters({{"AUTH_VERSION_NO", "1", 0}}), LogonStatus()),
         proofNeeded ? ProofFailure(SNetServerResponseMissing) : std::string("0")},
        {"the first reply again", first, proofNeeded ? "EDBError 3106: " + std::string(SNetProtocolError) : "0"},
    };
    for (const TRow& row : rows) {
      SCOPED_TRACE(row.Name);
      TNetContextWire wire(13);
      wire.Context.MinLogonScheme = ls10g;
      wire.Context.ServerCompileCaps = {0, 0, 0, 0, c.Flags, 0};
      LogonServe(wire, {first, row.Second});
      std::unique_ptr<TNetLogonMessage> message;
      int mixes = 0;
      EXPECT_EQ(LogonOutcome([&] {
                  return std::to_string(NetLogonExchange(wire.Context, nullptr, c.User, c.Password, 0, message,
                                                         [&](const TBytes&) { ++mixes; }));
                }),
                row.Expected);
      EXPECT_EQ(mixes, proofNeeded ? 0 : 1);
    }
  }
}

TEST(NetLogonExchange, EveryVerifierThroughTheRounds) {
  for (const auto& c : test::kLogonVerifierCases) {
    if (*c.NewPassword != '\0') continue;  // the password change has its own test
    SCOPED_TRACE(c.Name);
    TNetContextWire wire(13);
    wire.Context.MinLogonScheme = ls10g;
    // Byte 4 of the compile-time capabilities carries the logon flags.
    wire.Context.ServerCompileCaps = {0, 0, 0, 0, c.Flags, 0};
    std::vector<TLogonPair> pairs = {{"AUTH_SESSKEY", c.SessionKeyText, 1},
                                     {"AUTH_VFR_DATA", c.VerifierData, c.Type},
                                     {"AUTH_PBKDF2_VGEN_COUNT", std::to_string(c.KeyIterations), 0},
                                     {"AUTH_PBKDF2_SDER_COUNT", std::to_string(c.DerivationIterations), 0}};
    if (*c.KeySalt != '\0') pairs.push_back({"AUTH_PBKDF2_CSK_SALT", c.KeySalt, 0});
    LogonServe(wire, {test::Joined(LogonParameters(pairs), LogonStatus()),
                      test::Joined(LogonParameters({{"AUTH_SVR_RESPONSE", c.ServerResponse, 0}}), LogonStatus())});
    TNetKeyValueLogonMessage m(wire.Context);
    m.Random = LogonWireStream();
    m.SendFirst(c.User, 0);
    ASSERT_EQ(m.ReceiveFirst(nullptr), 0);
    m.SendSecond(c.User, c.Password, 0);
    ASSERT_EQ(m.ReceiveSecond(nullptr), 0);
    EXPECT_EQ(test::ToHex(m.CombinedSessionKey(), test::THexCase::Upper), c.CombinedKey);

    const bool speedy = c.Type == kNetVerifier12c;
    TTtcStream second;
    second.Hex("03 73 00").UB1(1).Var(std::string_view(c.User).size()).Var(0x101).UB1(1).Var(speedy ? 8 : 7);
    second.UB1(1).UB1(1).Clr(c.User);
    second.LengthAndClr("AUTH_PASSWORD").LengthAndClr(c.PasswordText).Var(0);
    second.LengthAndClr("AUTH_SESSKEY").LengthAndClr(c.ClientKeyText).Var(1);
    if (speedy) second.LengthAndClr("AUTH_PBKDF2_SPEEDY_KEY").LengthAndClr(c.SpeedyKeyText).Var(1);
    second.LengthAndClr("AUTH_ACL").LengthAndClr("4400").Var(1);
    LogonIdentityPairs(second);
    const TBytes sent = wire.Sent();
    const TBytes first = LogonFirstKeyValue(0, c.User);
    ASSERT_GT(sent.size(), first.size());
    EXPECT_EQ(test::ToHex(TBytes(sent.begin() + static_cast<ptrdiff_t>(first.size()), sent.end())),
              test::ToHex(second.Bytes));
  }
}

TEST(NetLogonExchange, ShortSessionKeysUseTheOlderForms) {
  // 16 characters: the 8-byte form, no client key and no AUTH_ACL; 32
  // characters: the 16-byte form with AUTH_ACL.
  const auto& c16 = test::kLogon16Cases[0];
  const auto& c32 = test::kLogon32Cases[0];
  const struct {
    const char* Name;
    const char* SessionKeyText;
    const char* Proof;
    bool Acl;
  } rows[] = {{"8-byte form", c16.SessionKeyText, c16.Result, false},
              {"16-byte form", c32.SessionKeyText, c32.Result, true}};
  for (const auto& r : rows) {
    TNetContextWire wire(13);
    wire.Context.MinLogonScheme = lsPositional;  // no verifier named
    LogonServe(wire, {test::Joined(LogonParameters({{"AUTH_SESSKEY", r.SessionKeyText, 1}}), LogonStatus()),
                      LogonStatus()});
    TNetKeyValueLogonMessage m(wire.Context);
    m.Random = LogonWireStream();
    m.SendFirst("SCOTT", 0);
    ASSERT_EQ(m.ReceiveFirst(nullptr), 0) << r.Name;
    m.SendSecond("SCOTT", "TIGER", 0);
    ASSERT_EQ(m.ReceiveSecond(nullptr), 0) << r.Name;
    EXPECT_TRUE(m.CombinedSessionKey().empty()) << r.Name;
    TTtcStream second;
    second.Hex("03 73 00").UB1(1).Var(5).Var(0x101).UB1(1).Var(r.Acl ? 6 : 5).UB1(1).UB1(1).Clr("SCOTT");
    second.LengthAndClr("AUTH_PASSWORD").LengthAndClr(r.Proof).Var(0);
    if (r.Acl) second.LengthAndClr("AUTH_ACL").LengthAndClr("4400").Var(1);
    LogonIdentityPairs(second);
    EXPECT_EQ(test::ToHex(wire.Sent()), test::ToHex(test::Joined(LogonFirstKeyValue(), second.Bytes))) << r.Name;
  }
}

TEST(NetLogonExchange, WrongPasswordIsTheServersRefusal) {
  const std::string refusal = "ORA-01017: invalid username/password; logon denied\n";
  TNetContextWire wire(13);
  TNetErrorHandle error(&wire.Environment);
  LogonServe(wire, {test::Joined(LogonParameters(Logon12cFirstPairs()), LogonStatus()), LogonStatus(1017, refusal)});
  std::unique_ptr<TNetLogonMessage> message;
  int mixes = 0;
  EXPECT_EQ(NetLogonExchange(wire.Context, &error, "SCOTT", "wrong", 0, message, [&](const TBytes&) { ++mixes; }),
            OCI_ERROR);
  EXPECT_EQ(error.Code, 1017);
  EXPECT_EQ(error.Message, refusal);
  EXPECT_EQ(mixes, 0);
}

TEST(NetLogonExchange, ServerResponseMustProveTheVerifier) {
  const auto& other = test::kLogonVerifierCases[1];  // a response under another key
  TNetContextWire wire(13);
  TNetErrorHandle error(&wire.Environment);
  LogonServe(wire, {test::Joined(LogonParameters(Logon12cFirstPairs()), LogonStatus()),
                    test::Joined(LogonParameters({{"AUTH_SVR_RESPONSE", other.ServerResponse, 0}}), LogonStatus())});
  std::unique_ptr<TNetLogonMessage> message;
  int mixes = 0;
  EXPECT_EQ(LogonOutcome([&] {
              return std::to_string(
                  NetLogonExchange(wire.Context, &error, "SCOTT", "tiger", 0, message, [&](const TBytes&) { ++mixes; }));
            }),
            ProofFailure(SNetServerResponseMismatch));
  EXPECT_EQ(mixes, 0);
}

TEST(NetLogonExchange, FirstReplyPairs) {
  struct TRow {
    const char* Name;
    std::vector<TLogonPair> Pairs;
    std::string Expected;  // outcome, then the counts
  } rows[] = {
      {"defaults", {{"AUTH_SESSKEY", "00", 1}}, "0 4096 3"},
      {"counts kept", {{"AUTH_SESSKEY", "00", 1}, {"AUTH_PBKDF2_VGEN_COUNT", "5000", 0},
                       {"AUTH_PBKDF2_SDER_COUNT", "5", 0}}, "0 5000 5"},
      {"not numbers", {{"AUTH_SESSKEY", "00", 1}, {"AUTH_PBKDF2_VGEN_COUNT", "abc", 0},
                       {"AUTH_PBKDF2_SDER_COUNT", "3x", 0}}, "0 4096 3"},
      {"below the minimum", {{"AUTH_SESSKEY", "00", 1}, {"AUTH_PBKDF2_VGEN_COUNT", "100", 0},
                             {"AUTH_PBKDF2_SDER_COUNT", "2", 0}}, "0 4096 3"},
      {"above the maximum", {{"AUTH_SESSKEY", "00", 1}, {"AUTH_PBKDF2_VGEN_COUNT", "100000001", 0},
                             {"AUTH_PBKDF2_SDER_COUNT", "-5", 0}}, "0 4096 3"},
      {"names are case-sensitive", {{"auth_sesskey", "00", 1}}, test::kNetProtocolFaultOutcome},
      {"no session key", {{"AUTH_VFR_DATA", "00", kNetVerifier12c}}, test::kNetProtocolFaultOutcome},
  };
  for (const auto& r : rows) {
    TNetContextWire wire(13);
    TNetKeyValueLogonMessage m(wire.Context);
    wire.Serve(test::Joined(LogonParameters(r.Pairs), LogonStatus()));
    EXPECT_EQ(LogonOutcome([&] {
                const int32_t status = m.ReadResponse('v', nullptr);
                return std::to_string(status) + " " + std::to_string(m.KeyIterations) + " " +
                       std::to_string(m.DerivationIterations);
              }),
              r.Expected)
        << r.Name;
  }
  TNetContextWire wire(13);
  TNetKeyValueLogonMessage m(wire.Context);
  wire.Serve(FromHex("05"));
  EXPECT_EQ(LogonOutcome([&] { return std::to_string(m.ReadResponse('v', nullptr)); }),
            test::kNetProtocolFaultOutcome);
}

TEST(NetLogonExchange, NoUserSendsOneFlaggedMessage) {
  TNetContextWire wire(13);
  LogonServe(wire, {test::Joined(LogonParameters({{"AUTH_VERSION_NO", "1", 0}}), LogonStatus())});
  std::unique_ptr<TNetLogonMessage> message;
  EXPECT_EQ(NetLogonExchange(wire.Context, nullptr, "", "", 0, message), 0);
  TTtcStream s;
  s.Hex("03 73 00").UB1(0).Var(0).Var(1).UB1(1).Var(4).UB1(1).UB1(1);
  LogonIdentityPairs(s);
  EXPECT_EQ(test::ToHex(wire.Sent()), test::ToHex(s.Bytes));
}

TEST(NetLogonExchange, ModeWords) {
  const struct {
    uint32_t Mode, Word;
  } rows[] = {{0, 0},
              {kNetModeSysDba, 0x20},
              {kNetModeSysOper, 0x40},
              {kNetModeSysAsm, 0x400000},
              {kNetModeSysBackup, 0x1000000},
              {kNetModeSysDg, 0x2000000},
              {kNetModeSysKm, 0x4000000},
              {1, 0}};
  for (const auto& r : rows) {
    TNetContextWire wire(13);
    TNetKeyValueLogonMessage m(wire.Context);
    m.SendFirst("SCOTT", r.Mode);
    EXPECT_EQ(test::ToHex(wire.Sent()), test::ToHex(LogonFirstKeyValue(r.Word))) << r.Mode;
  }
}

TEST(NetLogonExchange, PasswordChangeCarriesBothProofs) {
  const auto& c = test::kLogonVerifierCases[1];  // quoted user and password, new password
  TNetContextWire wire(13);
  TNetErrorHandle error(&wire.Environment);
  auto message = std::make_unique<TNetKeyValueLogonMessage>(wire.Context);
  message->Random = LogonWireStream();
  LogonServe(wire, {test::Joined(LogonParameters({{"AUTH_SESSKEY", c.SessionKeyText, 1},
                                                  {"AUTH_VFR_DATA", c.VerifierData, kNetVerifier12c},
                                                  {"AUTH_PBKDF2_CSK_SALT", c.KeySalt, 0},
                                                  {"AUTH_PBKDF2_VGEN_COUNT", "5000", 0},
                                                  {"AUTH_PBKDF2_SDER_COUNT", "5", 0}}),
                                 LogonStatus()),
                    test::Joined(LogonParameters({{"AUTH_SVR_RESPONSE", c.ServerResponse, 0}}), LogonStatus())});
  message->SendFirst(c.User, 0);
  ASSERT_EQ(message->ReceiveFirst(&error), 0);
  message->SendWithNewPassword(c.User, c.Password, c.NewPassword, 0);
  EXPECT_EQ(message->ReceiveWithNewPassword(&error), 0);
  // The keys are drawn once, before the first proof: client key and
  // combined key are the generator's.  03 73 00, PTR, UB4 7, then the mode
  // word 0x102 (a new password is sent).
  EXPECT_EQ(std::string(message->Keys.ClientKeyText.begin(), message->Keys.ClientKeyText.end()), c.ClientKeyText);
  EXPECT_EQ(test::ToHex(message->CombinedSessionKey(), test::THexCase::Upper), c.CombinedKey);
  const TBytes sent = wire.Sent();
  ASSERT_GT(sent.size(), 60u);
  const std::string all(sent.begin(), sent.end());
  const size_t second = all.find(std::string("\x03\x73\x00\x01\x01\x07\x02\x01\x02", 9));
  EXPECT_NE(second, std::string::npos);
  EXPECT_NE(all.find("AUTH_NEWPASSWORD", second), std::string::npos);
  EXPECT_NE(all.find("AUTH_PASSWORD", second), std::string::npos);
}

}  // namespace
}  // namespace kx

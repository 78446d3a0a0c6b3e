// The logon's password and session-key forms against known answers computed
// by gen_logon_vectors.py with hashlib and python3-cryptography, plus the
// bounds and failures of server-sent values.
#include "oracle/direct/OraNetLogonKeys.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LogonKeyCases.h"
#include "TestHex.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace {

using namespace test;  // the case rows


// The random stream of gen_logon_vectors.py: byte i = 37 i + 11 (mod 256),
// continued across draws.
TNetRandomFill LogonKeysStream() {
  // The position lives in a shared_ptr because a std::function may be copied, and every copy must
  // go on from the same place. Each call of LogonKeysStream makes a new counter, so a new stream
  // starts again at byte 0 with 11, 48, 85.
  auto next = std::make_shared<size_t>(0);
  return [next](uint8_t* data, size_t size) {
    // The counter moves on with k and outlives the call, so a second draw continues the sequence.
    // The cast does the mod 256: byte 7 is 270, stored as 14.
    for (size_t k = 0; k < size; ++k, ++*next) data[k] = static_cast<uint8_t>(37 * *next + 11);
  };
}

// Turns the result of an action into one string, so that a test compares error type, code and
// message at once. Handlers are tried from the top, so the two types with a Code stand before
// Exception, which yields the bare message. An exception of another type passes through to the
// test runner.
std::string LogonKeysOutcome(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const ENetError& e) {
    return "ENetError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const EDBError& e) {
    return "EDBError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const Exception& e) {
    return e.Message();
  }
}

// SessionKeyText in the input is a view that later tests shorten in place, so the case row has to
// outlive the input made from it.
TNetVerifierInput LogonInputOf(const TLogonVerifierCase& c) {
  TNetVerifierInput in;
  in.VerifierType = c.Type;
  in.LogonFlags = c.Flags;
  in.SessionKeyText = c.SessionKeyText;
  in.VerifierData = c.VerifierData;
  in.KeySalt = c.KeySalt;
  in.KeyIterations = c.KeyIterations;
  in.DerivationIterations = c.DerivationIterations;
  return in;
}

std::string LogonText(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(NetLogonKeys, PasswordHashMatchesDes) {
  for (const auto& c : kLogonHashCases)
    EXPECT_EQ(test::ToHex(TNetLogonCrypto::PasswordHash(c.User, c.Password), test::THexCase::Upper), c.Hash)
        << c.User << "/" << c.Password;
}

TEST(NetLogonKeys, EightByteForm) {
  for (const auto& c : kLogon16Cases)
    EXPECT_EQ(TNetLogonCrypto16::EncryptPassword(c.User, c.Password, c.NewPassword, c.SessionKeyText), c.Result)
        << c.User << "/" << c.Password << "/" << c.NewPassword;
  // A 9-byte text: 16 encrypted bytes, 32 digits and the pad count 7.
  const std::string nine = kLogon16Cases[2].Result;
  // The loop above ties this text to EncryptPassword's output; these lines check its shape: 9
  // bytes fill two 8-byte blocks with 7 to spare, giving 32 digits and one more. The row is picked
  // by index, so it must stay at position 2 of the table.
  EXPECT_EQ(nine.size(), 33u);
  EXPECT_EQ(nine.back(), '7');
}

TEST(NetLogonKeys, SixteenByteFormAgreesWithTheGenerator) {
  for (const auto& c : kLogon32Cases)
    EXPECT_EQ(TNetLogonCrypto32::EncryptPassword(c.User, c.Password, "", c.SessionKeyText, LogonKeysStream()),
              c.Result)
        << c.User << "/" << c.Password;
}

TEST(NetLogonKeys, SixteenBytePaddedLengths) {
  // The rows agree with adding 5 bytes, rounding up to a multiple of 8 and taking 16 at least: 11
  // gives 16, 12 gives 17 and so 24, 243 gives 248. From 244 on the result is 0, which means too
  // long.
  const struct {
    size_t Bytes, Length;
  } rows[] = {{0, 16}, {3, 16}, {11, 16}, {12, 24}, {243, 248}, {244, 0}, {250, 0}};
  for (const auto& r : rows) EXPECT_EQ(TNetLogonCrypto32::PaddedLength(r.Bytes), r.Length) << r.Bytes;
}

TEST(NetLogonKeys, VerifierForms) {
  for (const auto& c : kLogonVerifierCases) {
    SCOPED_TRACE(c.Name);
    // Keys start empty for each row, because EncryptPassword leaves its key material in them and a
    // later call would see it.
    TNetLogonKeys keys;
    std::string speedy;
    const TNetVerifierInput in = LogonInputOf(c);
    const TNetRandomFill stream = LogonKeysStream();
    EXPECT_EQ(TNetLogonCryptoVerifier::EncryptPassword(c.User, c.Password, c.NewPassword, in, keys, speedy, stream),
              c.PasswordText);
    EXPECT_EQ(LogonText(keys.ClientKeyText), c.ClientKeyText);
    EXPECT_EQ(test::ToHex(keys.CombinedKey, test::THexCase::Upper), c.CombinedKey);
    EXPECT_EQ(speedy, c.SpeedyKeyText);
    EXPECT_EQ(keys.SpeedyKey.size(), c.Type == kNetVerifier12c ? 64u : 0u);
    // The response is checked with the combined key just derived, not the row's copy, so this
    // joins both halves of the logon: the proof sent and the answer accepted.
    EXPECT_EQ(LogonKeysOutcome([&] { TNetLogonCrypto::VerifyServerResponse(keys.CombinedKey, c.ServerResponse); }),
              "ok");
  }
}

TEST(NetLogonKeys, SecondCallReusesTheClientKey) {
  const TLogonVerifierCase& c = kLogonVerifierCases[0];
  TNetLogonKeys keys;
  std::string speedy;
  const TNetVerifierInput in = LogonInputOf(c);
  TNetLogonCryptoVerifier::EncryptPassword(c.User, c.Password, "", in, keys, speedy, LogonKeysStream());
  // Copies are taken here because the second call gets the same keys object and could change it in
  // place.
  const TBytes client = keys.ClientKey;
  const TBytes combined = keys.CombinedKey;
  TNetLogonCryptoVerifier::EncryptPassword(c.User, c.Password, "new", in, keys, speedy, LogonKeysStream());
  EXPECT_EQ(keys.ClientKey, client);
  EXPECT_EQ(keys.CombinedKey, combined);
  keys.Clear();
  EXPECT_TRUE(keys.ClientKey.empty() && keys.CombinedKey.empty() && keys.SpeedyKey.empty());
}

TEST(NetLogonKeys, ServerResponseMismatches) {
  const TLogonVerifierCase& c = kLogonVerifierCases[0];
  const TBytes combined = test::FromHex(c.CombinedKey);
  std::string good = c.ServerResponse;
  std::string flipped = good;
  // Digit 40 belongs to byte 20, so it falls in the second 16-byte block. The choice between '0'
  // and '1' makes sure the digit really changes, whatever it was.
  flipped[40] = flipped[40] == '0' ? '1' : '0';  // inside the tag block
  TBytes otherKey = combined;
  otherKey[0] ^= 1;
  // Lengths are in hex digits: 32 are one 16-byte block, 62 are 31 bytes, and the row with the G
  // has a full 64 characters, so only its last digit is at fault.
  const struct {
    const char* Name;
    TBytes Key;
    std::string Text;
  } rows[] = {
      {"tag block changed", combined, flipped},
      {"other key", otherKey, good},
      {"one block only", combined, good.substr(0, 32)},
      {"not a block multiple", combined, good.substr(0, 62)},
      {"not hexadecimal", combined, std::string(63, 'A') + "G"},
      {"empty", combined, ""},
      {"no combined key", TBytes(), good},
  };
  // Every row must end in the same code and text, so the error does not tell which check failed.
  for (const auto& r : rows)
    EXPECT_EQ(LogonKeysOutcome([&] { TNetLogonCrypto::VerifyServerResponse(r.Key, r.Text); }),
              "EDBError 28041: NET: " + std::string(SNetServerResponseMismatch))
        << r.Name;
}

TEST(NetLogonKeys, WrongPasswordStillGivesAProof) {
  // 11g padded: the wrong password's key decrypts the server key to bad
  // padding; the client goes on with zeros and the server refuses the proof.
  const TLogonVerifierCase& c = kLogonVerifierCases[3];
  // The row is chosen by index, so its type and flags are asserted first; ASSERT leaves the test
  // at once, as the checks below mean nothing for another form.
  ASSERT_EQ(c.Type, kNetVerifier11g);
  ASSERT_EQ(c.Flags, 0);
  TNetLogonKeys keys;
  std::string speedy;
  const std::string text = TNetLogonCryptoVerifier::EncryptPassword(c.User, "wrong", "", LogonInputOf(c), keys,
                                                                    speedy, LogonKeysStream());
  EXPECT_NE(text, c.PasswordText);
  // The combined key still has its full 24 bytes, so a wrong password can't be told by its length.
  EXPECT_EQ(keys.CombinedKey.size(), 24u);
}

TEST(NetLogonKeys, MalformedServerValuesAndBounds) {
  const TLogonVerifierCase& c12 = kLogonVerifierCases[0];
  const std::string net106Length =
      "ENetError 106: Net error 106: the server's logon key is not of the length its verifier gives";
  const std::string net106Hex = "ENetError 106: Net error 106: the server's logon key is not hexadecimal text";
  const std::string longPassword(kNetMaxPasswordBytes + 1, 'p');
  // Change spoils one field of an otherwise good input, so that Expected can be put down to that
  // field alone.
  struct TRow {
    const char* Name;
    std::function<void(TNetVerifierInput&)> Change;
    std::string Password;
    std::string Expected;
  };
  // Cutting 32 digits takes off a whole 16-byte block and leaves valid hex, so only the length is
  // wrong. Cutting one digit leaves an odd count, which is reported as bad hex and not as a bad
  // length.
  const TRow rows[] = {
      {"unknown verifier type", [](TNetVerifierInput& in) { in.VerifierType = 1234; }, "tiger",
       std::string("EDBError 3106: NET: ") + SNetInvalidVerifierType},
      {"session key text too short", [](TNetVerifierInput& in) { in.SessionKeyText.remove_suffix(32); }, "tiger",
       net106Length},
      {"session key text odd", [](TNetVerifierInput& in) { in.SessionKeyText.remove_suffix(1); }, "tiger",
       net106Hex},
      {"salt not hexadecimal", [](TNetVerifierInput& in) { in.VerifierData = "ZZ"; }, "tiger", net106Hex},
      {"key iterations above the bound", [](TNetVerifierInput& in) { in.KeyIterations = 2000000; }, "tiger",
       std::string("EDBError 3106: NET: ") + SNetPbkdf2Iterations},
      {"derivation iterations above the bound",
       [](TNetVerifierInput& in) { in.DerivationIterations = 100000000; }, "tiger",
       std::string("EDBError 3106: NET: ") + SNetPbkdf2Iterations},
      {"password too long", [](TNetVerifierInput&) {}, longPassword, SNetPasswordTooLong},
  };
  for (const auto& r : rows) {
    // The input is built anew for each row, so one row's change does not reach the next.
    TNetVerifierInput in = LogonInputOf(c12);
    r.Change(in);
    TNetLogonKeys keys;
    std::string speedy;
    const std::string outcome = LogonKeysOutcome([&] {
      TNetLogonCryptoVerifier::EncryptPassword("SCOTT", r.Password, "", in, keys, speedy, LogonKeysStream());
    });
    EXPECT_EQ(outcome, r.Expected) << r.Name;
    // The error text must not repeat the password that was passed in.
    EXPECT_EQ(outcome.find("tiger"), std::string::npos) << r.Name;
  }

  // 11g padded: a session key that is no whole number of AES blocks is
  // malformed (one that is but does not unpad counts as a wrong password).
  const TLogonVerifierCase& c11 = kLogonVerifierCases[3];
  ASSERT_EQ(c11.Type, kNetVerifier11g);
  // These are even digit counts, so they pass as hex and reach the length check: 94 digits are 47
  // bytes and 30 are 15. Empty text is refused too, although zero is a multiple of the block size.
  for (const size_t keep : {size_t(94), size_t(30), size_t(0)}) {
    TNetVerifierInput in = LogonInputOf(c11);
    in.SessionKeyText = in.SessionKeyText.substr(0, keep);
    TNetLogonKeys keys;
    std::string speedy;
    EXPECT_EQ(LogonKeysOutcome([&] {
                TNetLogonCryptoVerifier::EncryptPassword("SCOTT", "tiger", "", in, keys, speedy, LogonKeysStream());
              }),
              net106Length)
        << keep;
  }
  // Here 15 digits count as a wrong length, unlike the odd text in the verifier form above; the
  // hex error needs the full 16 characters with a bad one among them.
  EXPECT_EQ(LogonKeysOutcome([] { TNetLogonCrypto16::EncryptPassword("U", "P", "", "0123456789ABCDE"); }),
            net106Length);
  EXPECT_EQ(LogonKeysOutcome([] { TNetLogonCrypto16::EncryptPassword("U", "P", "", "0123456789ABCDEX"); }), net106Hex);
  EXPECT_EQ(LogonKeysOutcome([] { TNetLogonCrypto32::EncryptPassword("U", "P", "", std::string(30, 'A')); }),
            net106Length);
  const std::string k32 = kLogon32Cases[0].SessionKeyText;
  // 244 bytes is the first size for which PaddedLength gives 0. The old and the new password are
  // each held to that bound.
  EXPECT_EQ(LogonKeysOutcome([&] { TNetLogonCrypto32::EncryptPassword("U", std::string(244, 'x'), "", k32); }),
            SNetPasswordTooLong);
  EXPECT_EQ(LogonKeysOutcome([&] { TNetLogonCrypto32::EncryptPassword("U", "P", std::string(244, 'x'), k32); }),
            SNetPasswordTooLong);
  EXPECT_EQ(LogonKeysOutcome([&] { TNetLogonCrypto16::EncryptPassword("U", "P", longPassword, "0123456789ABCDEF"); }),
            SNetPasswordTooLong);
}

TEST(NetLogonKeys, Expand) {
  // Two blocks by hand from the rule: SHA-1(K C), then SHA-1(K (02 + first
  // block[1..]) C), computed with hashlib:
  //   k = b"key"; c = b"text"; b1 = sha1(k + c); b2 = sha1(k + b"\x02" + b1[1:] + c)
  const TBytes out = TNetLogonCrypto32::Expand(TBytes{'k', 'e', 'y'}, "text", 24);
  // 24 bytes need one whole SHA-1 block of 20 and the first 4 bytes of the next, so the last eight
  // digits, C6CA4388, come from the second block.
  EXPECT_EQ(test::ToHex(out, test::THexCase::Upper), "5C876112F080636830C6E97B958475563450E3CBC6CA4388");
}

}  // namespace
}  // namespace kx

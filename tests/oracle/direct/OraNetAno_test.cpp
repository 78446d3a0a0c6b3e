// The network encryption and integrity negotiation: the request as its
// field tables lay it out, byte by byte; replies built by hand from the
// documented layout; every encryption x integrity pair carried through a
// small scripted server whose digests come from OpenSSL and whose
// Diffie-Hellman values come from OpenSSL's big numbers; tampering, the
// refusal texts, the protocol faults, resets after a break and the key
// mixing after logon.
#include "oracle/direct/OraNetAno.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../crypto/CipherTestUtil.h"
#include "TnsPeer.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {
namespace anotest {

using test::FromHex;
using test::ToHex;

// ---- The documented layout, written out by the test -------------------

void Put(TBytes& b, uint64_t v, int n) {
  // Writes the most significant byte first, so Put(b, 0x0A200000, 4) appends 0a 20 00 00. A value
  // wider than n bytes loses its high bytes without notice: 65536 written in 2 bytes becomes 00
  // 00.
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The length field counts the value alone, not the four bytes of length and type in front of it:
// Ub1(1) becomes 0001 0002 01, five bytes with a stated length of 1.
TBytes Sub(uint16_t type, const TBytes& value) {
  TBytes b;
  Put(b, value.size(), 2);
  Put(b, type, 2);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
// The width n is independent of the type, so the fault table can build a sub-packet whose size
// contradicts its type, such as Num(2, 1, 2), a UB1 of two bytes.
TBytes Num(uint16_t type, uint32_t v, int n) {
  TBytes value;
  Put(value, v, n);
  return Sub(type, value);
}
TBytes Ver() { return Num(5, 0x0A200000, 4); }
TBytes Ub1(uint8_t v) { return Num(2, v, 1); }
TBytes Status(uint16_t v) { return Num(6, v, 2); }
TBytes Raw(const TBytes& v) { return Sub(1, v); }
// A list of ids has its own magic number, element type and count, and travels inside a raw
// sub-packet. Vector({4, 1}) has a value of 4 + 2 + 4 + 4 = 14 bytes, 18 with the sub-packet's
// start. The magic and type are parameters so that ReplyFaults can spoil one at a time.
TBytes Vector(const std::vector<uint16_t>& ids, uint32_t magic = 0xDEADBEEF, uint16_t type = 3) {
  TBytes v;
  Put(v, magic, 4);
  Put(v, type, 2);
  Put(v, ids.size(), 4);
  for (uint16_t id : ids) Put(v, id, 2);
  return Sub(1, v);
}

// One service's part of a message. Error is zero in an ordinary answer; a refusal carries the
// error number here and has no sub-packets.
struct TBlock {
  uint16_t Id;
  uint32_t Error;
  std::vector<TBytes> Subs;
};

// The length written after the magic number covers the whole message, its own 13-byte start (4 + 2
// + 4 + 2 + 1) included. It is a 2-byte field, so a body above 65522 bytes would wrap. Block and
// sub-packet counts come from the vectors, so a message built here is always consistent in its
// counts.
TBytes Message(const std::vector<TBlock>& blocks, uint32_t magic = 0xDEADBEEF) {
  TBytes body;
  for (const TBlock& b : blocks) {
    Put(body, b.Id, 2);
    Put(body, b.Subs.size(), 2);
    Put(body, b.Error, 4);
    for (const TBytes& s : b.Subs) body.insert(body.end(), s.begin(), s.end());
  }
  TBytes m;
  Put(m, magic, 4);
  Put(m, 13 + body.size(), 2);
  Put(m, 0x0A200000, 4);
  Put(m, blocks.size(), 2);
  Put(m, 0, 1);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// A server that answers with prepared bytes and records what it is sent.
struct TScript final : INetAnoChannel {
  // The whole answer is prepared before Negotiate runs, and nothing in it depends on what the
  // client sends. Pos marks how far the client has read; Sent keeps one entry for each message,
  // which lets a test count the messages as well as compare them.
  TBytes Reply;
  size_t Pos = 0;
  std::vector<TBytes> Sent;
  void SendMessage(std::span<const uint8_t> message) override { Sent.emplace_back(message.begin(), message.end()); }
  void Receive(uint8_t* data, int32_t count) override {
    // A read past the prepared bytes ends as a dropped connection would, so a client that wants
    // more than the reply holds gets ORA-03113. The "reply cut short" row of ReplyFaults relies on
    // this. Pos stays where it was when the read fails.
    if (Pos + size_t(count) > Reply.size()) RaiseDBError(3113, "ORA-03113: end-of-file on communication channel\n");
    std::copy_n(Reply.begin() + ptrdiff_t(Pos), count, data);
    Pos += size_t(count);
  }
};

// Turns the result of a call into one string, so a test compares exception type, code and text in
// a single step. The two types that carry a code are caught ahead of Exception, whose handler
// would give the text without the code. An exception of another type passes through and fails the
// test.
std::string Outcome(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const EDBError& e) {
    return "EDBError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const ENetError& e) {
    return "ENetError " + std::to_string(e.Code) + ": " + e.Message();
  } catch (const Exception& e) {
    return std::string("Exception: ") + e.Message();
  }
}

// ---- Diffie-Hellman values by OpenSSL -----------------------------------

struct TBnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;

// Computes base^exponent mod modulus and left-pads the result with zeros to the modulus length, 96
// bytes for the 768-bit group. Without the padding a result that happens to start with a zero byte
// would come out shorter and no longer match the fixed-length public value or session key.
TBytes ModExp(const TBytes& base, const TBytes& exponent, const TBytes& modulus) {
  TBn b(BN_bin2bn(base.data(), int(base.size()), nullptr));
  TBn e(BN_bin2bn(exponent.data(), int(exponent.size()), nullptr));
  TBn m(BN_bin2bn(modulus.data(), int(modulus.size()), nullptr));
  TBn r(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  EXPECT_EQ(BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx), 1);
  BN_CTX_free(ctx);
  TBytes out(modulus.size());
  BN_bn2binpad(r.get(), out.data(), int(out.size()));
  return out;
}

// RFC 2409's 768-bit group, generator 2.
const TBytes& Prime() {
  // Built on the first call and then shared. 768 bits make 96 bytes, a length that the integrity
  // reply announces as 768 and that also fixes the size of the public values and of the secret.
  static const TBytes prime = [] {
    TBn p(BN_get_rfc2409_prime_768(nullptr));
    TBytes out(size_t(BN_num_bytes(p.get())));
    BN_bn2bin(p.get(), out.data());
    return out;
  }();
  return prime;
}
const TBytes kGenerator{2};
// Its 20 bytes must agree with the 160 private bits that IntegrityReply announces, because
// ClientRandom checks the size the client asks for. The server's private value below has no such
// tie: it is used in the test's own arithmetic and never sent.
const TBytes kClientPrivate = FromHex("0123456789abcdef0123456789abcdef01234567");  // 160 bits
const TBytes kServerPrivate = FromHex("7766554433221100ffeeddccbbaa99887766554433221100");
const TBytes kInitValue = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");

// Replaces the client's random source with a fixed value, so its public value and the secret can
// be computed in advance. If the client asks for another size the assertion fails and the buffer
// is left unfilled.
TNetRandomFill ClientRandom() {
  return [](uint8_t* data, size_t size) {
    ASSERT_EQ(size, kClientPrivate.size());
    std::copy(kClientPrivate.begin(), kClientPrivate.end(), data);
  };
}

// Status 31 and a list naming services 4 and 1 are what the client accepts here. ReplyFaults shows
// the limits: status 30 is refused, and so is a list with 4 alone or with nothing in it.
TBlock SupervisorReply() { return {4, 0, {Ver(), Status(31), Vector({4, 1})}}; }
// Status 0xFBFF is accepted with no adapter named. The other status used in these tests, 0xFAFF,
// needs two more sub-packets, the second holding the adapter's name.
TBlock AuthReply() { return {1, 0, {Ver(), Status(0xFBFF)}}; }
TBlock EncryptionReply(uint8_t id) { return {2, 0, {Ver(), Ub1(id)}}; }
// With dh the answer has eight sub-packets: version, chosen id, private bits, prime bits,
// generator, prime, the server's public value and the initialisation value. Without dh it stops
// after the id, and then no key exist and the client sends no second message.
TBlock IntegrityReply(uint8_t id, bool dh = true) {
  if (!dh) return {3, 0, {Ver(), Ub1(id)}};
  return {3,
          0,
          {Ver(), Ub1(id), Num(3, 160, 2), Num(3, 768, 2), Raw(kGenerator), Raw(Prime()),
           Raw(ModExp(kGenerator, kServerPrivate, Prime())), Raw(kInitValue)}};
}
TBytes Reply(uint8_t enc, uint8_t integ, bool dh = true) {
  return Message({SupervisorReply(), AuthReply(), EncryptionReply(enc), IntegrityReply(integ, dh)});
}

// ---- The request -------------------------------------------------------

TEST(NetAno, DefaultRequestBytes) {
  TNetMarshaller m;
  TNetAnoNegotiator ano(m);
  ano.SetLevels(slAccepted, slAccepted);
  TScript server;
  server.Reply = Reply(0, 0, false);
  ano.Negotiate(server);
  // An assertion rather than an expectation, because Sent[0] is read below and must exist.
  ASSERT_EQ(server.Sent.size(), 1u) << "no second message without a public value";
  // Spelled out in full instead of being built with Message, so an error in the layout helpers
  // cannot hide in both sides of the comparison. The parts add up to the stated length: 13 + 50 +
  // 28 + 35 + 26 = 152 = 0x0098. The supervisor's 50 are 8 for the block start, then 8, 12 and 22
  // for its sub-packets.
  const std::string expected =
      "deadbeef" "0098" "0a200000" "0004" "00"                                            // 13
      "0004" "0003" "00000000" "0004" "0005" "0a200000" "0008" "0001" "0000000000000000"  // supervisor
      "0012" "0001" "deadbeef" "0003" "00000004" "0004000100020003"                       //   50
      "0001" "0003" "00000000" "0004" "0005" "0a200000" "0002" "0003" "e0e1"              // auth
      "0002" "0006" "fcff"                                                                //   28
      "0002" "0003" "00000000" "0004" "0005" "0a200000" "000a" "0001" "0001080a060b0c0f1011"
      "0001" "0002" "01"                                                                  // enc 35
      "0003" "0002" "00000000" "0004" "0005" "0a200000" "0006" "0001" "000103040506";     // integ 26
  EXPECT_EQ(ToHex(server.Sent[0]), expected);
  EXPECT_EQ(server.Sent[0].size(), 152u);
  EXPECT_FALSE(ano.Active) << "none and none chosen: nothing protected";
}

// The level decides whether id 0, none, is in the list. Accepted and requested offer 0 first and
// the algorithms after it, required leaves 0 out, and rejected offers 0 alone. The mixed row shows
// that encryption and integrity are decided separately.
TEST(NetAno, LevelsDecideTheOfferedLists) {
  struct TRow {
    TSecurityLevel Enc, Integ;
    const char* EncIds;
    const char* IntegIds;
  };
  const TRow rows[] = {
      {slAccepted, slAccepted, "0001080a060b0c0f1011", "000103040506"},
      {slRequested, slRequested, "0001080a060b0c0f1011", "000103040506"},
      {slRequired, slRequired, "01080a060b0c0f1011", "0103040506"},
      {slRejected, slRejected, "00", "00"},
      {slRequired, slRejected, "01080a060b0c0f1011", "00"},
  };
  for (const TRow& row : rows) {
    TNetMarshaller m;
    TNetAnoNegotiator ano(m);
    ano.SetLevels(row.Enc, row.Integ);
    TScript server;
    server.Reply = Reply(0, 0, false);
    // The reply chooses none for both services, which the client refuses at level slRequired. The
    // outcome is dropped on purpose: the request has been sent by then, and it is the subject of
    // this test.
    Outcome([&] { ano.Negotiate(server); });
    ASSERT_EQ(server.Sent.size(), 1u);
    const TBytes enc = FromHex(row.EncIds), integ = FromHex(row.IntegIds);
    // Only the two raw id lists vary between rows; the supervisor and authentication blocks are
    // the same at each level. Message recomputes the lengths that follow from the shorter lists.
    const TBytes expected = Message({
        {4, 0, {Ver(), Raw(TBytes(8, 0)), Vector({4, 1, 2, 3})}},
        {1, 0, {Ver(), Num(3, 0xE0E1, 2), Status(0xFCFF)}},
        {2, 0, {Ver(), Raw(enc), Ub1(1)}},
        {3, 0, {Ver(), Raw(integ)}},
    });
    EXPECT_EQ(ToHex(server.Sent[0]), ToHex(expected)) << row.EncIds << " / " << row.IntegIds;
  }
}

// ---- The scripted server's packet protection ----------------------------

// The scripted server's protection: the cipher and checksum each id names.
struct TServerEnd {
  TBytes Key;
  const EVP_MD* Md = nullptr;
  // CipherObject owns the cipher, while Cipher, Rc4 and Des point into the same object: the owner
  // is needed for SetKey, the others for packet work and resets. The pointers are taken before the
  // move into the owner and stay valid, since moving a unique_ptr does not move its object.
  // StreamObject and Stream work the same way.
  std::unique_ptr<TSymmetricAlgorithm> CipherObject;
  INetPacketCipher* Cipher = nullptr;
  TNetRc4Cipher* Rc4 = nullptr;
  TNetTripleDesCipher* Des = nullptr;
  std::unique_ptr<TSymmetricAlgorithm> StreamObject;
  INetKeyStream* Stream = nullptr;
  // The value expected and sent as the trailing byte of a protected packet: 0 until the logon key
  // is mixed in, 1 afterwards. Rekey does not set it, so a test that mixes the key must do that
  // itself.
  bool Mixed = false;

  TServerEnd(uint8_t enc, uint8_t integ, TBytes key) : Key(std::move(key)) {
    switch (enc) {
      case 1: case 6: case 8: case 10: {
        // The ids are not in order of key length: 1 takes 5 bytes, 8 takes 7, 10 takes 16 and 6
        // takes 32.
        const int32_t len = enc == 1 ? 5 : enc == 8 ? 7 : enc == 10 ? 16 : 32;
        auto c = std::make_unique<TNetRc4Cipher>(len, kInitValue, false);
        Rc4 = c.get();
        Cipher = c.get();
        CipherObject = std::move(c);
        break;
      }
      case 11: case 12: {
        auto c = std::make_unique<TNetTripleDesCipher>(enc == 11 ? 16 : 24);
        Des = c.get();
        Cipher = c.get();
        CipherObject = std::move(c);
        break;
      }
      case 15: case 16: case 17: {
        // Unlike triple DES above, AES is given the server's initialisation value. The final false
        // marks the object as the packet cipher; the checksum's key stream objects below pass true
        // there.
        auto c = std::make_unique<TNetAesCipher>(enc == 15 ? 16 : enc == 16 ? 24 : 32, kInitValue, false);
        Cipher = c.get();
        CipherObject = std::move(c);
        break;
      }
      default:
        break;
    }
    // Here too the ids do not follow the digest size: 4 is SHA-512, 5 SHA-256 and 6 SHA-384. An id
    // outside the list leaves Md null, which the other methods read as "no checksum".
    Md = integ == 1 ? EVP_md5() : integ == 3 ? EVP_sha1() : integ == 4 ? EVP_sha512()
         : integ == 5 ? EVP_sha256() : integ == 6 ? EVP_sha384() : nullptr;
    // The key stream that goes into the digests depends on the checksum, not on the encryption:
    // RC4 with 5 bytes for MD5 and SHA-1, AES with 16 bytes for the SHA-2 family. Integrity 5 with
    // encryption 0 therefore still runs AES, though the payload travels in the clear.
    if (integ == 1 || integ == 3) {
      auto c = std::make_unique<TNetRc4Cipher>(5, kInitValue, true);
      Stream = c.get();
      StreamObject = std::move(c);
    } else if (Md) {
      auto c = std::make_unique<TNetAesCipher>(16, kInitValue, true);
      Stream = c.get();
      StreamObject = std::move(c);
    }
    // Comes last because it hands the key to the cipher and stream objects, which must exist by
    // then.
    Rekey();
  }
  // Key can be changed in place, as the mixing tests do, but the ciphers do not see the change
  // until this is called. Both objects get the whole key and take the part they need.
  void Rekey() {
    if (CipherObject) CipherObject->SetKey(Key);
    if (StreamObject) StreamObject->SetKey(Key);
  }
  // Matches the client's ResetCiphers and must be called at the same point between two packets, or
  // the ends lose step. AES packet encryption needs nothing here, since each of its packets starts
  // from a zero vector, as PacketsMatchAnIndependentBuild shows; triple DES and RC4 carry state
  // from packet to packet.
  void Reset() {
    if (Des) Des->ResetIV();
    if (Rc4) Rc4->DeriveStates();
    if (Stream) Stream->DeriveStates();
  }
  // The key bytes are appended to the data and hashed with it in one pass; it is not an HMAC. Md
  // must not be null, so callers test it first.
  TBytes Digest(const TBytes& data, const TBytes& key) const {
    TBytes all = data;
    all.insert(all.end(), key.begin(), key.end());
    TBytes out(EVP_MD_size(Md));
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(all.data(), all.size(), out.data(), &n, Md, nullptr), 1);
    return out;
  }
  // The payload of a client's packet.  The client's send streams are the
  // server's receive streams; the RC4 states run the other way round.
  TBytes Open(const TBytes& packet) {
    // The 10-byte start stays outside the protection. The rest is undone in the reverse order of
    // sealing: trailing byte, cipher, then digest. Call this once for each client packet and in
    // the order sent, because ciphers and key streams move on with each one.
    TBytes p(packet.begin() + 10, packet.end());
    // The packet layer leaves packets without payload as they are.
    if ((!Cipher && !Md) || p.empty()) return p;
    EXPECT_EQ(p.back(), Mixed ? 1 : 0) << "trailing byte";
    p.pop_back();
    // RC4 adds a zero byte after the encrypted data that is itself not encrypted, hence the length
    // less one. A 1-byte payload with MD5 arrives as 1 + 16 encrypted bytes, the zero and the
    // trailing byte, 19 in all.
    if (Rc4) {
      EXPECT_EQ(p.back(), 0);
      Rc4->EncryptPacket(p, int32_t(p.size() - 1));
      p.pop_back();
    } else if (Cipher) {
      // The block ciphers return the length without padding and count byte, and a negative number
      // for a malformed packet. The expectation does not stop the test, so std::max keeps a
      // negative result from turning into a huge size.
      const int32_t n = Cipher->DecryptPacket(p, int32_t(p.size()));
      EXPECT_GE(n, 0);
      p.resize(size_t(std::max(n, 0)));
    }
    if (Md) {
      const size_t size = size_t(EVP_MD_size(Md));
      // The digest is the tail of the decrypted data and covers the payload alone, so it is cut
      // off before the hash is recomputed.
      const TBytes digest(p.end() - ptrdiff_t(size), p.end());
      p.resize(p.size() - size);
      TBytes key;
      // The server draws from the client's send stream, as both ends build the same pair of
      // streams. Each draw advances the stream by one digest length, so a packet opened twice or
      // left out would make the following digests differ.
      Stream->SendKeyStream(key, int32_t(size));
      EXPECT_EQ(ToHex(digest), ToHex(Digest(p, key))) << "client digest";
    }
    return p;
  }
  // A whole packet (10-byte start) carrying payload to the client.
  TBytes Seal(const TBytes& payload) {
    TBytes p = payload;
    // The digest is made over the plain payload and appended before encryption, so it is encrypted
    // along with the data.
    if (Md) {
      TBytes key;
      Stream->ReceiveKeyStream(key, EVP_MD_size(Md));
      const TBytes d = Digest(p, key);
      p.insert(p.end(), d.begin(), d.end());
    }
    if (Rc4) {
      // DecryptPacket is given the length with the zero byte included, whereas EncryptPacket in
      // Open gets it without. Decrypting is used to seal here because the server's outgoing data
      // must run on the client's receive state.
      p.push_back(0);
      Rc4->DecryptPacket(p, int32_t(p.size()));
    } else if (Cipher) {
      const int32_t n = int32_t(p.size());
      // Gives room for the padding and its count byte, at most 16 bytes for AES and 8 for triple
      // DES. EncryptPacket returns the true length and the second resize cuts the surplus: 17
      // bytes under AES become 32 and the count byte, 33.
      p.resize(p.size() + 32);
      p.resize(size_t(Cipher->EncryptPacket(p, n)));
    }
    if (Cipher || Md) p.push_back(Mixed ? 1 : 0);
    TBytes packet(10, 0);
    packet.insert(packet.end(), p.begin(), p.end());
    return packet;
  }
};

// The client's side of one packet: payload in, whole packet out.
TBytes ClientSeal(TNetAnoNegotiator& ano, const TBytes& payload) {
  // The client protects the packet in place and needs room to grow: at most 64 bytes of SHA-512
  // digest, 15 of padding, the count byte and the trailing byte, 81 together. The 0xEE filling
  // makes a byte the client should have written but did not stand out, for instance in zero
  // padding.
  TBytes buffer(10 + payload.size() + 128, 0xEE);
  std::fill_n(buffer.begin(), 10, 0);
  std::copy(payload.begin(), payload.end(), buffer.begin() + 10);
  // Both the length passed in and the one returned count the 10-byte start. ClientOpen follows the
  // same rule, which is why it takes its payload from offset 10 up to n.
  const int32_t n = ano.EncryptPacket(buffer, int32_t(10 + payload.size()));
  buffer.resize(size_t(n));
  return buffer;
}
TBytes ClientOpen(TNetAnoNegotiator& ano, TBytes packet) {
  const int32_t n = ano.DecryptPacket(packet, int32_t(packet.size()));
  return TBytes(packet.begin() + 10, packet.begin() + n);
}

// A repeatable pattern that differs by seed: Payload(3, 1) is 01 08 0f. As 7 and 256 have no
// common factor, the bytes repeat only after 256 positions, so shifted or swapped blocks show up
// in a comparison.
TBytes Payload(size_t n, uint8_t seed) {
  TBytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + 7 * i);
  return p;
}

// Packets both ways, alternating, of sizes around the block lengths.
void Exchange(TNetAnoNegotiator& ano, TServerEnd& server, const std::string& label) {
  // Sizes sit just below, on and above the 8-byte and 16-byte blocks. The answers are 3 bytes
  // longer, so the two directions meet different padding at each step: 16 up, 19 down. The seed
  // grows with each payload, which keeps two packets from being alike.
  const size_t sizes[] = {1, 7, 8, 15, 16, 17, 63, 64, 200};
  uint8_t seed = 1;
  for (size_t size : sizes) {
    const TBytes up = Payload(size, seed++);
    const TBytes sent = ClientSeal(ano, up);
    // With none chosen for both services the packet passes unchanged and equals the payload, so
    // the difference is tested only when protection is on. With a checksum alone the payload is
    // readable, but the digest and the trailing byte make the bytes differ.
    if (ano.Active) {
      EXPECT_NE(ToHex(TBytes(sent.begin() + 10, sent.end())), ToHex(up)) << label;
    }
    EXPECT_EQ(ToHex(server.Open(sent)), ToHex(up)) << label << " up " << size;
    const TBytes down = Payload(size + 3, seed++);
    EXPECT_EQ(ToHex(ClientOpen(ano, server.Seal(down))), ToHex(down)) << label << " down " << size;
  }
}

const uint8_t kEncIds[] = {0, 1, 8, 10, 6, 11, 12, 15, 16, 17};
// Id 2 is missing because the client does not know it; ReplyFaults uses it as the unknown
// integrity id. With the ten encryption ids this gives 60 pairs.
const uint8_t kIntegIds[] = {0, 1, 3, 4, 5, 6};

// One negotiator and one server end go through three phases for each pair: fresh keys, after a
// reset, after the logon key is mixed in. Cipher states carry over between the phases, so both
// ends must take each step at the same point.
TEST(NetAno, EveryPairProtectsBothWays) {
  const TBytes serverPublic = ModExp(kGenerator, kServerPrivate, Prime());
  const TBytes clientPublic = ModExp(kGenerator, kClientPrivate, Prime());
  // Computed from the server's side, the client's public value raised to the server's private one.
  // The client gets the same number from the server's public value and its own private one, so an
  // equal SessionKey proves the exchange.
  const TBytes secret = ModExp(clientPublic, kServerPrivate, Prime());
  const TBytes logonKey = FromHex("5f5e5d5c5b5a59585756555453525150fedcba98765432100123456789abcdef");
  for (uint8_t enc : kEncIds) {
    for (uint8_t integ : kIntegIds) {
      const std::string label = "enc " + std::to_string(enc) + " integ " + std::to_string(integ);
      TNetMarshaller m;
      TNetAnoNegotiator ano(m);
      ano.DiffieHellmanRandom = ClientRandom();
      TScript script;
      // The key exchange parameters are sent for each pair, even 0 with 0. That is why a second
      // message and a session key are expected below although such a connection protects nothing.
      script.Reply = Reply(enc, integ);
      ASSERT_EQ(Outcome([&] { ano.Negotiate(script); }), "ok") << label;
      // The second message: the integrity block with the public value.
      ASSERT_EQ(script.Sent.size(), 2u) << label;
      EXPECT_EQ(ToHex(script.Sent[1]), ToHex(Message({{3, 0, {Raw(clientPublic)}}}))) << label;
      EXPECT_EQ(ToHex(ano.SessionKey), ToHex(secret)) << label;
      EXPECT_EQ(ano.Active, enc != 0 || integ != 0) << label;
      EXPECT_EQ(ano.ChecksumLength(), integ == 0 ? 0 : integ == 1 ? 16 : integ == 3 ? 20 : integ == 4 ? 64
                                      : integ == 5 ? 32 : 48) << label;
      TServerEnd server(enc, integ, secret);
      Exchange(ano, server, label);

      // A break: both ends restart their states.
      ano.ResetCiphers();
      server.Reset();
      Exchange(ano, server, label + " after reset");

      // The logon's key mixed in: key XOR logon key on its first bytes.
      ano.MixSessionKey(logonKey);
      // The logon key has 32 bytes and the secret 96, so the first 32 bytes change and the other
      // 64 stay as they were.
      for (size_t i = 0; i < logonKey.size(); ++i) server.Key[i] ^= logonKey[i];
      EXPECT_EQ(ToHex(ano.SessionKey), ToHex(server.Key)) << label;
      server.Rekey();
      // Without a cipher or checksum there is no trailing byte to change, and KeyMixed stays
      // false, though the session key itself is still altered.
      server.Mixed = ano.Active;
      EXPECT_EQ(ano.KeyMixed, ano.Active) << label;
      Exchange(ano, server, label + " after mixing");
    }
  }
}

// A packet the server sent, then changed on the way: the checksum or the
// trailer catches it.
TEST(NetAno, TamperedPacketsAreRefused) {
  const TBytes secret =
      ModExp(ModExp(kGenerator, kClientPrivate, Prime()), kServerPrivate, Prime());
  const std::string mismatch = "EDBError 12656: ORA-12656: Cryptographic checksum mismatch\n";
  const std::string eof = "EDBError 3113: ORA-03113: end-of-file on communication channel\n";
  for (uint8_t enc : kEncIds) {
    for (uint8_t integ : kIntegIds) {
      // This pair adds neither digest nor trailer, so there would be nothing to notice a change
      // with.
      if (enc == 0 && integ == 0) continue;
      const std::string label = "enc " + std::to_string(enc) + " integ " + std::to_string(integ);
      struct TCase {
        const char* Name;
        std::function<void(TBytes&)> Change;
        std::string Expected;
      };
      // Byte 12 is the third payload byte, well inside the 40 sealed here. Under a block cipher
      // the change garbles plain data but leaves the count byte alone, as that is not encrypted,
      // so the length still works out and only a checksum can object. The trailing byte is checked
      // whatever the algorithms; cutting the packet to its 10-byte start removes it.
      const std::vector<TCase> cases = {
          // Without a checksum a changed byte goes unnoticed by design.
          {"payload byte", [](TBytes& p) { p[12] ^= 0x01; }, integ != 0 ? mismatch : std::string("ok")},
          {"trailing byte", [](TBytes& p) { p.back() = 1; }, eof},
          {"trailer removed", [](TBytes& p) { p.resize(10); }, eof},
      };
      // Each case negotiates afresh, so a packet refused in one case cannot leave cipher or stream
      // states that disturb the next.
      for (const TCase& c : cases) {
        TNetMarshaller m;
        TNetAnoNegotiator ano(m);
        ano.DiffieHellmanRandom = ClientRandom();
        TScript script;
        script.Reply = Reply(enc, integ);
        ano.Negotiate(script);
        TServerEnd server(enc, integ, secret);
        TBytes packet = server.Seal(Payload(40, 9));
        c.Change(packet);
        EXPECT_EQ(Outcome([&] { ClientOpen(ano, packet); }), c.Expected) << label << ": " << c.Name;
      }
    }
  }
}

TEST(NetAno, PaddingAndShortDigestsAreRefused) {
  const TBytes secret = ModExp(ModExp(kGenerator, kClientPrivate, Prime()), kServerPrivate, Prime());
  struct TRow {
    uint8_t Enc, Integ;
    const char* Packet;  // after the 10-byte start
    const char* Expected;
  };
  // These packets are written by hand, since Seal would not produce them. The count byte holds the
  // padding plus one, so it runs from 1 to 16 for AES and 1 to 8 for triple DES; 0x11 and 0x09 are
  // the first values above. For the checksums, 5 bytes are fewer than SHA-256's 32, and an empty
  // payload fewer than MD5's 16.
  const TRow rows[] = {
      // A count byte above the block length.
      {17, 0, "00112233445566778899aabbccddeeff" "11" "00",
       "EDBError 3113: ORA-03113: end-of-file on communication channel\n"},
      {12, 0, "0011223344556677" "09" "00", "EDBError 3113: ORA-03113: end-of-file on communication channel\n"},
      // RC4's trailer must be zero.
      {10, 0, "001122" "01" "00", "EDBError 3113: ORA-03113: end-of-file on communication channel\n"},
      // Shorter than a digest.
      {0, 5, "0011223344" "00", "EDBError 12656: ORA-12656: Cryptographic checksum mismatch\n"},
      {0, 1, "00", "EDBError 12656: ORA-12656: Cryptographic checksum mismatch\n"},
  };
  for (const TRow& row : rows) {
    TNetMarshaller m;
    TNetAnoNegotiator ano(m);
    ano.DiffieHellmanRandom = ClientRandom();
    TScript script;
    script.Reply = Reply(row.Enc, row.Integ);
    ano.Negotiate(script);
    TBytes packet(10, 0);
    const TBytes tail = FromHex(row.Packet);
    packet.insert(packet.end(), tail.begin(), tail.end());
    EXPECT_EQ(Outcome([&] { ClientOpen(ano, packet); }), row.Expected) << row.Packet;
  }
  // After the key was mixed a trailing 0 is refused.
  TNetMarshaller m;
  TNetAnoNegotiator ano(m);
  ano.DiffieHellmanRandom = ClientRandom();
  TScript script;
  script.Reply = Reply(17, 5);
  ano.Negotiate(script);
  ano.MixSessionKey(FromHex("0102030405060708"));
  TServerEnd server(17, 5, secret);
  // Repeats the client's mixing on the server's key, the logon key being the bytes 1 to 8. Mixed
  // is left false, so Seal still ends the packet with 0: everything else about it is right, and
  // the trailing byte alone causes the refusal.
  for (size_t i = 0; i < 8; ++i) server.Key[i] ^= uint8_t(i + 1);
  server.Rekey();
  EXPECT_EQ(Outcome([&] { ClientOpen(ano, server.Seal(Payload(5, 1))); }),
            "EDBError 3113: ORA-03113: end-of-file on communication channel\n");
}

// ---- Refusals and protocol faults ---------------------------------------

TEST(NetAno, ServiceRefusalTexts) {
  // A code the client has a text for becomes an EDBError with the ORA message. The last row holds
  // a code without one, which is reported as an ENetError with a general text.
  struct TRow {
    uint32_t Code;
    const char* Expected;
  };
  const TRow rows[] = {
      {12648, "EDBError 12648: ORA-12648: Encryption or data integrity algorithm list empty\n"},
      {12649, "EDBError 12649: ORA-12649: Unknown encryption or data integrity algorithm\n"},
      {12650, "EDBError 12650: ORA-12650: No common encryption or data integrity algorithm\n"},
      {12651, "EDBError 12651: ORA-12651: Encryption or data integrity algorithm unacceptable\n"},
      {12657, "EDBError 12657: ORA-12657: No algorithms installed\n"},
      {12660, "EDBError 12660: ORA-12660: Encryption or crypto-checksumming parameters incompatible\n"},
      {12345, "ENetError 12345: Net error 12345: the server refused the network services with this error"},
  };
  for (const TRow& row : rows) {
    for (uint16_t service : {2, 3}) {
      TNetMarshaller m;
      TNetAnoNegotiator ano(m);
      ano.SetLevels(slRequired, slRequired);
      TScript script;
      // The refusing block has an error number and no sub-packets. The error must be looked at
      // before the sub-packets are counted, otherwise the answer would be reported as having too
      // few of them.
      script.Reply = Message({SupervisorReply(), AuthReply(), {service, row.Code, {}}});
      EXPECT_EQ(Outcome([&] { ano.Negotiate(script); }), row.Expected) << row.Code << " service " << service;
      EXPECT_FALSE(ano.Active);
    }
  }
}

TEST(NetAno, ReplyFaults) {
  struct TRow {
    const char* Name;
    TSecurityLevel Enc, Integ;
    TBytes Reply;
    const char* Expected;
  };
  const TBytes fullReply = Reply(0, 0);
  // The refusal of a choice the client did not offer.
  static constexpr const char* kNotOffered =
      "ENetError 12649: Net error 12649: "
      "the server chose an algorithm the client did not offer, or one without a key exchange";
  // An integrity block with Diffie-Hellman parameters asking for a private
  // value of privateBits bits over the 768-bit group.
  const auto PrivateBitsReply = [](uint32_t privateBits) {
    return Message({SupervisorReply(), AuthReply(), EncryptionReply(0),
                    {3, 0, {Ver(), Ub1(0), Num(3, privateBits, 2), Num(3, 768, 2), Raw(kGenerator), Raw(Prime()),
                            Raw(ModExp(kGenerator, kServerPrivate, Prime())), Raw(kInitValue)}}});
  };
  // A Diffie-Hellman group and public value of the server's choosing, with
  // the encryption id enc.
  const auto GroupReply = [](uint8_t enc, uint32_t privateBits, uint32_t primeBits, const TBytes& prime,
                             const TBytes& serverPublic) {
    return Message({SupervisorReply(), AuthReply(), EncryptionReply(enc),
                    {3, 0, {Ver(), Ub1(0), Num(3, privateBits, 2), Num(3, primeBits, 2), Raw(kGenerator), Raw(prime),
                            Raw(serverPublic), Raw(kInitValue)}}});
  };
  const auto GeneratorReply = [](const TBytes& generator) {
    return Message({SupervisorReply(), AuthReply(), EncryptionReply(17),
                    {3, 0, {Ver(), Ub1(0), Num(3, 160, 2), Num(3, 768, 2), Raw(generator), Raw(Prime()),
                            Raw(ModExp(kGenerator, kServerPrivate, Prime())), Raw(kInitValue)}}});
  };
  const auto InitValueReply = [](uint8_t enc, uint8_t integ, const TBytes& initValue) {
    return Message({SupervisorReply(), AuthReply(), EncryptionReply(enc),
                    {3, 0, {Ver(), Ub1(integ), Num(3, 160, 2), Num(3, 768, 2), Raw(kGenerator), Raw(Prime()),
                            Raw(ModExp(kGenerator, kServerPrivate, Prime())), Raw(initValue)}}});
  };
  // 65535 bits, the most the length can say: far above what the exchange
  // runs (an odd number; no prime is needed to be refused).
  TBytes widePrime(8192, 0);
  // The announced 65535 bits round up to 8192 bytes, the length of this array, so announced and
  // real lengths agree. The refusal expected is therefore the one for bad parameters, not the "out
  // of synch" text that a length mismatch gives.
  widePrime.front() = 0x80;
  widePrime.back() = 1;
  TBytes widePublic(8192, 0);
  widePublic.back() = 3;
  // 2^64 - 59, the largest 64-bit prime: its shared secret is 8 bytes, too
  // short a key for AES-256.
  const TBytes tinyPrime = FromHex("ffffffffffffffc5");
  // A reply is right up to the fault its row names, so the expected code and text show which check
  // caught it. Some replies end with the faulty block, as the client must stop there. The 60 bytes
  // of "reply cut short" are 13 of message start, 40 of supervisor block and 7 of the next block's
  // 8-byte start; 760 bits in "prime length out of synch" mean 95 bytes where the prime has 96.
  const std::vector<TRow> rows = {
      {"bad magic", slAccepted, slAccepted, Message({SupervisorReply()}, 0xDEADBEEE),
       "ENetError 2514: Net error 2514: the reply does not open with the network services magic number"},
      {"supervisor status", slAccepted, slAccepted,
       Message({{4, 0, {Ver(), Status(30), Vector({4, 1})}}}),
       "ENetError -6306: Net error -6306: the supervisor service did not answer with its status OK"},
      {"vector magic", slAccepted, slAccepted,
       Message({{4, 0, {Ver(), Status(31), Vector({4, 1}, 0xDEADBEEE)}}}),
       "ENetError -6310: Net error -6310: the supervisor's list of services is malformed"},
      {"vector element type", slAccepted, slAccepted,
       Message({{4, 0, {Ver(), Status(31), Vector({4, 1}, 0xDEADBEEF, 2)}}}),
       "ENetError -6310: Net error -6310: the supervisor's list of services is malformed"},
      {"unknown service in the list", slAccepted, slAccepted,
       Message({{4, 0, {Ver(), Status(31), Vector({4, 7})}}}),
       "ENetError -6320: Net error -6320: an answer for a service the client does not know"},
      {"one match", slAccepted, slAccepted,
       Message({{4, 0, {Ver(), Status(31), Vector({4})}}}),
       "ENetError -6321: Net error -6321: the supervisor names other services than the client's"},
      {"empty vector", slAccepted, slAccepted,
       Message({{4, 0, {Ver(), Status(31), Vector({})}}}),
       "ENetError -6321: Net error -6321: the supervisor names other services than the client's"},
      {"auth status", slAccepted, slAccepted,
       Message({SupervisorReply(), {1, 0, {Ver(), Status(0x1234)}}}),
       "ENetError -6307: Net error -6307: the authentication service answered with a status the client does not know"},
      {"auth adapter without name", slAccepted, slAccepted,
       Message({SupervisorReply(), {1, 0, {Ver(), Status(0xFAFF)}}}),
       "ENetError -6307: Net error -6307: the authentication service answered with a status the client does not know"},
      {"NTS adapter", slAccepted, slAccepted,
       Message({SupervisorReply(), {1, 0, {Ver(), Status(0xFAFF), Ub1(0), Sub(0, {'N', 'T', 'S'})}},
                EncryptionReply(0), IntegrityReply(0, false)}),
       "Exception: The server chose the NTS authentication adapter, which this client does not offer"},
      {"other type than expected", slAccepted, slAccepted,
       Message({SupervisorReply(), AuthReply(), {2, 0, {Ver(), Num(3, 1, 2)}}}),
       "ENetError -6314: Net error -6314: a sub-packet is not of the type its place needs"},
      {"UB1 of two bytes", slAccepted, slAccepted,
       Message({SupervisorReply(), AuthReply(), {2, 0, {Ver(), Num(2, 1, 2)}}}),
       "ENetError -6312: Net error -6312: a sub-packet is longer than its type allows, or a numeric one is empty"},
      {"type above 7", slAccepted, slAccepted,
       Message({SupervisorReply(), AuthReply(), {2, 0, {Ver(), Num(9, 1, 1)}}}),
       "ENetError -6313: Net error -6313: a sub-packet of a type that does not exist"},
      {"service id 5", slAccepted, slAccepted, Message({{5, 0, {Ver()}}}),
       "ENetError -6320: Net error -6320: an answer for a service the client does not know"},
      {"too few sub-packets", slAccepted, slAccepted,
       Message({SupervisorReply(), AuthReply(), {2, 0, {Ver()}}}),
       "ENetError -6314: Net error -6314: a service's answer has fewer sub-packets than it needs"},
      {"reply cut short", slAccepted, slAccepted, TBytes(fullReply.begin(), fullReply.begin() + 60),
       "EDBError 3113: ORA-03113: end-of-file on communication channel\n"},
      // The server's choice must be one the client offered: no silent
      // downgrade, and no algorithm the client does not know.
      {"encryption not offered", slRejected, slAccepted, Reply(17, 0), kNotOffered},
      {"encryption none when required", slRequired, slAccepted, Reply(0, 0), kNotOffered},
      {"unknown encryption id", slAccepted, slAccepted, Reply(2, 0), kNotOffered},
      {"unknown integrity id", slAccepted, slAccepted, Reply(0, 2), kNotOffered},
      {"integrity none when required", slAccepted, slRequired, Reply(0, 0), kNotOffered},
      {"integrity not offered", slAccepted, slRejected, Reply(0, 5), kNotOffered},
      {"cipher without key", slAccepted, slAccepted, Reply(17, 0, false), kNotOffered},
      {"checksum without key", slAccepted, slAccepted, Reply(0, 5, false), kNotOffered},
      {"private bits 0", slAccepted, slAccepted, PrivateBitsReply(0), "EDBError 3106: NET: Bad parameters from server"},
      // A private value the server made short enough to search: 8 bits
      // leave 256 values, 127 is one below the least this client takes.
      {"private bits 8", slAccepted, slAccepted, PrivateBitsReply(8), "EDBError 3106: NET: Bad parameters from server"},
      {"private bits 127", slAccepted, slAccepted, PrivateBitsReply(127), "EDBError 3106: NET: Bad parameters from server"},
      {"prime length out of synch", slAccepted, slAccepted,
       Message({SupervisorReply(), AuthReply(), EncryptionReply(0),
                {3, 0, {Ver(), Ub1(0), Num(3, 160, 2), Num(3, 760, 2), Raw(kGenerator), Raw(Prime()),
                        Raw(ModExp(kGenerator, kServerPrivate, Prime())), Raw(kInitValue)}}}),
       "EDBError 3106: NET: DiffieHellman negotiation out of synch"},
      // Values the exchange itself refuses: the same code and text as the
      // checks of the reply above.
      {"server public value 0", slAccepted, slAccepted, GroupReply(0, 160, 768, Prime(), TBytes(Prime().size(), 0)),
       "EDBError 3106: NET: Bad parameters from server"},
      {"group of 65535 bits", slAccepted, slAccepted, GroupReply(0, 160, 65535, widePrime, widePublic),
       "EDBError 3106: NET: Bad parameters from server"},
      {"group too small for the cipher's key", slAccepted, slAccepted,
       GroupReply(17, 160, 64, tinyPrime, ModExp(kGenerator, kServerPrivate, tinyPrime)),
       "EDBError 3106: NET: Length from Encryption key is invalid.\r\nKeysize for TNetAesCipher must be 16-32 "
       "bytes"},
      // A generator of 0 or 1 (every public value and the secret 0 or 1),
      // in one byte or with leading zeros: refused before the client draws
      // its private value.
      {"generator 0", slAccepted, slAccepted, GeneratorReply(FromHex("00")),
       "EDBError 3106: NET: Bad parameters from server: the key exchange generator is 0 or 1"},
      {"generator 1", slAccepted, slAccepted, GeneratorReply(FromHex("01")),
       "EDBError 3106: NET: Bad parameters from server: the key exchange generator is 0 or 1"},
      {"generator 0001", slAccepted, slAccepted, GeneratorReply(FromHex("0001")),
       "EDBError 3106: NET: Bad parameters from server: the key exchange generator is 0 or 1"},
      // An initialisation vector the key streams cannot take, for a cipher
      // and for a checksum; an encryption id without its byte.
      {"initialisation vector of 8 bytes, AES", slAccepted, slAccepted,
       InitValueReply(17, 0, FromHex("0001020304050607")),
       "EDBError 3106: NET: the server's initialisation vector is not 16 bytes long"},
      {"initialisation vector of 17 bytes, SHA-1", slAccepted, slAccepted,
       InitValueReply(0, 3, FromHex("000102030405060708090a0b0c0d0e0f10")),
       "EDBError 3106: NET: the server's initialisation vector is not 16 bytes long"},
      {"empty encryption id", slAccepted, slAccepted,
       Message({SupervisorReply(), AuthReply(), {2, 0, {Ver(), Sub(2, {})}}}),
       "ENetError -6312: Net error -6312: a sub-packet is longer than its type allows, or a numeric one is empty"},
  };
  for (const TRow& row : rows) {
    TNetMarshaller m;
    TNetAnoNegotiator ano(m);
    ano.SetLevels(row.Enc, row.Integ);
    ano.DiffieHellmanRandom = ClientRandom();
    TScript script;
    script.Reply = row.Reply;
    EXPECT_EQ(Outcome([&] { ano.Negotiate(script); }), row.Expected) << row.Name;
    // Must hold however far the negotiation got, including the row where the secret was agreed but
    // is too short to key the cipher.
    EXPECT_FALSE(ano.Active) << row.Name;
  }
}

// The integrity reply with 8 sub-packets but no checksum chosen still runs
// Diffie-Hellman; the session key serves the cipher alone.  A KERBEROS5
// answer adds the 37-byte authentication block to the second message.
TEST(NetAno, SecondMessage) {
  const TBytes clientPublic = ModExp(kGenerator, kClientPrivate, Prime());
  TNetMarshaller m;
  TNetAnoNegotiator ano(m);
  ano.DiffieHellmanRandom = ClientRandom();
  TScript script;
  // Status 0xFAFF announces an adapter, so a UB1 and the adapter's name follow. The name decides:
  // KERBEROS5 is accepted here, while NTS is refused in ReplyFaults.
  script.Reply = Message({SupervisorReply(),
                          {1, 0, {Ver(), Status(0xFAFF), Ub1(0), Sub(0, {'K', 'E', 'R', 'B', 'E', 'R', 'O', 'S', '5'})}},
                          EncryptionReply(15), IntegrityReply(0)});
  ASSERT_EQ(Outcome([&] { ano.Negotiate(script); }), "ok");
  ASSERT_EQ(script.Sent.size(), 2u);
  const TBytes expected =
      Message({{3, 0, {Raw(clientPublic)}}, {1, 0, {Ver(), Num(4, 9, 4), Num(4, 2, 4), Ub1(1)}}});
  EXPECT_EQ(ToHex(script.Sent[1]), ToHex(expected));
  // The sum is 13 for the message start, 12 for the block and sub-packet starts around the 96-byte
  // public value, and 37 for the authentication block: 8 for its start, then 8, 8, 8 and 5 for the
  // sub-packets.
  EXPECT_EQ(expected.size(), 13u + 12u + clientPublic.size() + 37u);
  EXPECT_TRUE(ano.Active);
  EXPECT_TRUE(ano.HasCipher());
  EXPECT_EQ(ano.ChecksumLength(), 0);
}

// ---- Through the packet layer -------------------------------------------

// A connect whose ACCEPT asks for the exchange: the request and reply travel
// in DATA packets, then a message larger than a packet goes up and one comes
// down, every packet protected, none above the session data unit.
TEST(NetAno, ConnectNegotiatesAndProtectsEveryPacket) {
  const TBytes secret = ModExp(ModExp(kGenerator, kClientPrivate, Prime()), kServerPrivate, Prime());
  struct TPair {
    uint8_t Enc, Integ;
  };
  const TPair pairs[] = {{17, 5}, {16, 4}, {12, 3}, {15, 3}, {11, 6}, {10, 1}, {6, 3}, {1, 0}, {0, 5}, {15, 0}, {0, 0}};
  for (const TPair& pair : pairs) {
    const std::string label = "enc " + std::to_string(pair.Enc) + " integ " + std::to_string(pair.Integ);
    // Both lengths exceed the 8192-byte packet limit set in the ACCEPT, so each direction needs
    // several packets. The 20000 bytes up cannot fit into two, which is what the check on
    // lengths.size() below relies on.
    const TBytes up = Payload(20000, 3);
    const TBytes down = Payload(9000, 5);
    TBytes request, received;
    std::vector<size_t> lengths;
    TNetMarshaller m;
    m.Protocol = "TCP";
    m.Host = "127.0.0.1";
    m.Ano->DiffieHellmanRandom = ClientRandom();
    std::string outcome;
    TBytes read(down.size());
    {
      // The handler fills request, received and lengths by reference. The inner block ends the
      // server before the checks after it read them.
      test::TLoopbackServer server([&](int fd, int stopFd) {
        tnspeer::TTnsPeer peer(fd, stopFd);
        peer.Read();
        peer.Send(tnspeer::Accept(314, 8192, 8192, 0, 0, 0x41, 0x01));
        request = peer.Read().Bytes;
        peer.Send(tnspeer::Data(Reply(pair.Enc, pair.Integ)));
        // The client's second message with its public value. It comes for each pair, because Reply
        // always includes the key exchange here; the content is not needed, as the secret is
        // already known.
        peer.Read();
        TServerEnd end(pair.Enc, pair.Integ, secret);
        while (received.size() < up.size()) {
          const tnspeer::TPeerPacket p = peer.Read();
          // Type 6 is a DATA packet. Anything else ends the handler early, which leaves received
          // too short and makes the comparison below fail instead of looping on.
          if (p.Type != 6) return;
          lengths.push_back(p.Bytes.size());
          const TBytes payload = end.Open(p.Bytes);
          received.insert(received.end(), payload.begin(), payload.end());
        }
        // Cuts the 9000 bytes into 4000, 4000 and 1000, sizes that stay below the packet limit
        // once digest, padding and trailer are added. Each piece is sealed as a packet of its own,
        // in order.
        for (size_t at = 0; at < down.size(); at += 4000) {
          const TBytes sealed = end.Seal(TBytes(down.begin() + ptrdiff_t(at),
                                                down.begin() + ptrdiff_t(std::min(at + 4000, down.size()))));
          // Packet writes the 8-byte header itself, so the first 8 of the 10 zero bytes from Seal
          // are dropped. The two that remain are the start of the DATA packet's body.
          peer.Send(tnspeer::Packet(6, std::span<const uint8_t>(sealed).subspan(8)));
        }
        peer.Read();
      });
      m.Port = static_cast<uint32_t>(server.Port());
      m.AddressText = "127.0.0.1:" + std::to_string(server.Port());
      // Catching the error here lets Disconnect run even when the client fails, so the peer is not
      // left waiting in its last Read.
      outcome = Outcome([&] {
        m.ConnectToAddress(TNetConnectRequest::ForText("(DESCRIPTION=(CONNECT_DATA=(SID=orcl)))", 5));
        m.WriteBytes(up);
        m.ReadRaw(read.data(), int32_t(read.size()));
      });
      m.Disconnect();
    }
    ASSERT_EQ(outcome, "ok") << label;
    EXPECT_EQ(request.size(), 10u + 152u) << label;
    EXPECT_EQ(m.Ano->Active, pair.Enc != 0 || pair.Integ != 0) << label;
    EXPECT_EQ(ToHex(received), ToHex(up)) << label;
    EXPECT_EQ(ToHex(read), ToHex(down)) << label;
    EXPECT_GT(lengths.size(), 2u) << label;
    // The client must leave room for digest, padding and trailer when it splits the message;
    // filling packets with payload first would push them past the limit.
    for (size_t length : lengths) EXPECT_LE(length, 8192u) << label;
  }
}

// A marshaller that connects again: the next ACCEPT ends the protection of
// the last connection, so an unprotected server is not sent sealed packets.
TEST(NetAno, NextAcceptEndsTheProtection) {
  TNetMarshaller m;
  TNetAnoNegotiator ano(m);
  ano.DiffieHellmanRandom = ClientRandom();
  TScript script;
  script.Reply = Reply(17, 5);
  ano.Negotiate(script);
  // A single byte is enough to set KeyMixed, so the check after the next ACCEPT sees it go back to
  // false.
  ano.MixSessionKey(FromHex("01"));
  ASSERT_TRUE(ano.Active);
  // Stands for an ACCEPT that does not ask for the exchange, as IsRequired confirms. The key, both
  // algorithms and the flags must all be dropped at this point, since no new negotiation follows
  // that would replace them.
  ano.SetConnectInfo(314, 0, 0x0100, 0x04, 0x04);
  EXPECT_FALSE(ano.IsRequired());
  EXPECT_FALSE(ano.Active);
  EXPECT_FALSE(ano.KeyMixed);
  EXPECT_TRUE(ano.SessionKey.empty());
  EXPECT_EQ(ano.ChecksumLength(), 0);
  EXPECT_FALSE(ano.HasCipher());
  const TBytes payload = Payload(30, 2);
  EXPECT_EQ(ToHex(ClientSeal(ano, payload)), ToHex(TBytes(10, 0)) + ToHex(payload)) << "left as it was";
}

// ---- Packets built apart from the code ----------------------------------

TBytes Cat(std::initializer_list<TBytes> parts) {
  // Takes braced lists as parts, so a marker can be written in place: {0xFF} is one byte of that
  // value and {0} is one zero byte, not an empty part.
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
TBytes Part(const TBytes& b, size_t from, size_t count) {
  return TBytes(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(from + count));
}
TBytes Hash(const EVP_MD* md, const TBytes& data) {
  TBytes out(size_t(EVP_MD_size(md)));
  unsigned int n = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr), 1);
  return out;
}
// The result has the length of a, and b must be at least as long.
TBytes Xor(TBytes a, const TBytes& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}
TBytes WithStart(const TBytes& protectedPayload) { return Cat({TBytes(10, 0), protectedPayload}); }

// AES-256 with SHA-256 and RC4-128 with MD5 as the published key rules
// describe them, computed with OpenSSL alone: the first two packets each way.
TEST(NetAno, PacketsMatchAnIndependentBuild) {
  using test::EvpCrypt;
  const TBytes key = ModExp(ModExp(kGenerator, kClientPrivate, Prime()), kServerPrivate, Prime());
  // The lengths give different paddings once SHA-256's 32 bytes are added: 40 makes 72 and needs
  // 8, 16 makes 48 and needs none, 23 makes 55 and needs 9, and 1 makes 33 and needs 15, the most
  // there can be.
  const TBytes up1 = Payload(40, 1), up2 = Payload(16, 2), down1 = Payload(23, 3), down2 = Payload(1, 4);
  const TBytes zeros32(32, 0), zeros16(16, 0);

  // AES: the checksum streams chain from a derivation keyed with the first 5
  // key bytes, 0xFF and zeros, vector the first 16 bytes of the server's
  // value; byte 5 of the derived key is 0x5A client to server, 0xB4 back.
  {
    // The key is 5 + 1 + 10 = 16 bytes. Encrypting 32 zero bytes yields two blocks: the first
    // becomes the base of the stream keys, the second their starting vector.
    const TBytes derived = EvpCrypt("AES-128-CBC", Cat({Part(key, 0, 5), {0xFF}, TBytes(10, 0)}),
                                    Part(kInitValue, 0, 16), zeros32, true);
    TBytes send = Part(derived, 0, 16), receive = send;
    send[5] = 0x5A;
    receive[5] = 0xB4;
    const TBytes iv = Part(derived, 16, 16);
    const TBytes sendKs1 = EvpCrypt("AES-128-CBC", send, iv, zeros32, true);
    // The next packet's key stream is the previous one encrypted again, with its last 16 bytes as
    // the vector. One step yields 32 bytes, exactly a SHA-256 digest length, so each packet takes
    // one step.
    const TBytes sendKs2 = EvpCrypt("AES-128-CBC", send, Part(sendKs1, 16, 16), sendKs1, true);
    const TBytes recvKs1 = EvpCrypt("AES-128-CBC", receive, iv, zeros32, true);
    const TBytes recvKs2 = EvpCrypt("AES-128-CBC", receive, Part(recvKs1, 16, 16), recvKs1, true);
    const TBytes aesKey = Part(key, 0, 32);
    // Data and digest padded with zeros to whole blocks, then the pad count
    // + 1 and the trailing 0.
    auto seal = [&](const TBytes& payload, const TBytes& ks) {
      TBytes body = Cat({payload, Hash(EVP_sha256(), Cat({payload, ks}))});
      // The outer remainder keeps a full block from being padded by another: 48 bytes give 0,
      // while 72 give 8. The count byte is then 1 and 9.
      const size_t pad = (16 - body.size() % 16) % 16;
      body.resize(body.size() + pad, 0);
      return WithStart(Cat({EvpCrypt("AES-256-CBC", aesKey, zeros16, body, true), {uint8_t(pad + 1)}, {0}}));
    };
    TNetMarshaller m;
    TNetAnoNegotiator ano(m);
    ano.DiffieHellmanRandom = ClientRandom();
    TScript script;
    script.Reply = Reply(17, 5);
    ano.Negotiate(script);
    // The directions alternate although each has its own stream, which shows that sealing a packet
    // does not move the receiving side on. The second packets prove the chaining, as they match
    // the second key streams only.
    EXPECT_EQ(ToHex(ClientSeal(ano, up1)), ToHex(seal(up1, sendKs1))) << "AES up 1";
    EXPECT_EQ(ToHex(ClientOpen(ano, seal(down1, recvKs1))), ToHex(down1)) << "AES down 1";
    EXPECT_EQ(ToHex(ClientSeal(ano, up2)), ToHex(seal(up2, sendKs2))) << "AES up 2";
    EXPECT_EQ(ToHex(ClientOpen(ano, seal(down2, recvKs2))), ToHex(down2)) << "AES down 2";
  }

  // RC4: generators keyed with the last key-length bytes, a marker (0x7B
  // for the cipher, 0xFF for the checksum) and the server's value; their
  // first key-length bytes key the states: the cipher's receive state with
  // the last byte XOR 0xAA, the checksum's with 0x5A or 0xB4 appended.
  {
    // RC4 XORs its key stream onto the data, so encrypting n zero bytes returns the first n bytes
    // of the stream itself.
    auto stream = [](const TBytes& k, size_t n) { return EvpCrypt("RC4", k, {}, TBytes(n, 0), true); };
    const TBytes cipherSeed = stream(Cat({Part(key, key.size() - 16, 16), {0x7B}, kInitValue}), 16);
    TBytes cipherReceive = cipherSeed;
    cipherReceive.back() ^= 0xAA;
    const TBytes sumSeed = stream(Cat({Part(key, key.size() - 5, 5), {0xFF}, kInitValue}), 5);
    // Holds two MD5 lengths: bytes 0 to 15 go into the first packet's digest and 16 to 31 into the
    // second's, since the generator runs on between packets.
    const TBytes sendKs = stream(Cat({sumSeed, {0x5A}}), 32);
    const TBytes recvKs = stream(Cat({sumSeed, {0xB4}}), 32);
    const TBytes sendStream = stream(cipherSeed, 200);
    const TBytes recvStream = stream(cipherReceive, 200);
    // Data and digest XOR the running key stream, then 0 and the trailing 0.
    auto seal = [&](const TBytes& payload, const TBytes& ks, const TBytes& cipherStream, size_t at) {
      const TBytes body = Cat({payload, Hash(EVP_md5(), Cat({payload, ks}))});
      // Neither zero byte is encrypted or uses up key stream, so the position for the next packet
      // grows by payload and digest alone.
      return WithStart(Cat({Xor(body, Part(cipherStream, at, body.size())), {0}, {0}}));
    };
    TNetMarshaller m;
    TNetAnoNegotiator ano(m);
    ano.DiffieHellmanRandom = ClientRandom();
    TScript script;
    script.Reply = Reply(10, 1);
    ano.Negotiate(script);
    EXPECT_EQ(ToHex(ClientSeal(ano, up1)), ToHex(seal(up1, Part(sendKs, 0, 16), sendStream, 0))) << "RC4 up 1";
    EXPECT_EQ(ToHex(ClientOpen(ano, seal(down1, Part(recvKs, 0, 16), recvStream, 0))), ToHex(down1)) << "RC4 down 1";
    // The cipher stream continues where the first packet stopped: 40 + 16 = 56 bytes up and, for
    // the check below, 23 + 16 = 39 bytes down.
    EXPECT_EQ(ToHex(ClientSeal(ano, up2)), ToHex(seal(up2, Part(sendKs, 16, 16), sendStream, 56))) << "RC4 up 2";
    EXPECT_EQ(ToHex(ClientOpen(ano, seal(down2, Part(recvKs, 16, 16), recvStream, 39))), ToHex(down2))
        << "RC4 down 2";
  }
}

}  // namespace anotest
}  // namespace kx

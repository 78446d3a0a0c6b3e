// Direct-mode cryptography: PBKDF2 against Python's hashlib, Diffie-Hellman
// against OpenSSL's big numbers, the packet ciphers against OpenSSL's DES,
// 3DES, AES and RC4 with the protocol's key preparation written out step by
// step, the 3DES direction rule between two ends, and the trailers and
// paddings that must be refused.
#include "oracle/direct/OraNetCrypt.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../crypto/CipherTestUtil.h"
#include "core/KxExceptions.h"
#include "crypto/KxCryptoMessages.h"

namespace kx {
namespace netcrypt_test {

using test::EvpCrypt;
using test::FromHex;
using test::RandomBytes;
using test::ToHex;

// Joins the parts in the order given. Empty parts add nothing, so optional pieces need no special
// case at the call.
TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies `count` bytes starting at `from`. Nothing is checked: `from + count` must not pass the
// end of `bytes`, otherwise the iterators run out of the buffer.
TBytes Slice(const TBytes& bytes, size_t from, size_t count) {
  return TBytes(bytes.begin() + from, bytes.begin() + from + count);
}

// The result has the length of `a`, and `b` must be at least as long. The RC4 test relies on this
// when it passes a 200-byte key stream against 40 bytes of data.
TBytes Xor(TBytes a, const TBytes& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

// What `run` raises, or "" when it returns.
std::string ErrorOf(const std::function<void()>& run) {
  // Only the kx Exception is caught here. Any other exception type passes through and fails the
  // test that called it, so it can't be mistaken for "no error".
  try {
    run();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// EncryptPacket over a copy of data in a buffer with just the room the
// cipher asks for.
TBytes Protect(INetPacketCipher& cipher, TBytes data) {
  // The payload length has to be taken before the buffer grows, because afterwards data.size()
  // counts the spare room too.
  const int32_t length = static_cast<int32_t>(data.size());
  data.resize(data.size() + static_cast<size_t>(cipher.PacketOverhead()));
  // EncryptPacket returns the packet's real length, which may be less than payload plus overhead.
  // Cutting the buffer to it lets callers check exact sizes and read the trailer with back().
  data.resize(static_cast<size_t>(cipher.EncryptPacket(data, length)));
  return data;
}

// DecryptPacket over a copy; the payload, or nullopt for -1.
std::optional<TBytes> Unprotect(INetPacketCipher& cipher, TBytes packet) {
  const int32_t result = cipher.DecryptPacket(packet, static_cast<int32_t>(packet.size()));
  // An empty payload is a valid result (0) and comes back as an empty vector. Just a negative
  // result becomes nullopt, so the two stay apart in comparisons.
  if (result < 0) return std::nullopt;
  packet.resize(static_cast<size_t>(result));
  return packet;
}

// ---- Random values --------------------------------------------------------

TEST(NetRandom, SizesAndFreshBytes) {
  // A count of 0 or below must leave an empty vector. The buffer starts with three bytes, so a
  // call that merely returned early on -3 would show up as size 3.
  for (int32_t count : {-3, 0, 1, 16, 300}) {
    TBytes bytes{1, 2, 3};
    GetRandomBytes(bytes, count);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(std::max(count, 0))) << "count " << count;
  }
  TBytes a, b;
  GetRandomBytes(a, 32);
  GetRandomBytes(b, 32);
  // Two honest 32-byte draws agree with a chance of 2^-256, so a match or an all-zero block means
  // the source did not run.
  EXPECT_NE(a, b);
  EXPECT_NE(a, TBytes(32, 0));
  // 64 draws of one byte all alike would be a stuck source (chance 2^-504).
  const uint8_t first = GetRandomByte();
  bool varied = false;
  for (int i = 0; i < 64 && !varied; ++i) varied = GetRandomByte() != first;
  EXPECT_TRUE(varied);
}

// ---- PBKDF2 ---------------------------------------------------------------

struct TPbkdf2Row {
  // The byte fields are hex text, so passwords and salts can hold zero bytes (the row
  // 7061737300776f7264 does) or be empty. The length of Key also decides how many bytes the test
  // asks for.
  const char* Password;
  const char* Salt;
  int32_t Iterations;
  const char* Key;
};

// From gen_pbkdf2_vectors.py (Python's hashlib.pbkdf2_hmac with SHA-512).
const TPbkdf2Row kPbkdf2Vectors[] = {
    {"70617373776f7264", "73616c74", 1,
     "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c"
     "08f050235d7d68b1da55e63f73b60a57fce"},
    {"70617373776f7264", "73616c74", 2,
     "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5"
     "a82be67335c77a6068e04112754f27ccf4e"},
    {"70617373776f7264", "73616c74", 4096,
     "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5143f30602641b3d55cd335988cb36"
     "b84376060ecd532e039b742a239434af2d5"},
    {"70617373776f726450415353574f524470617373776f7264",
     "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74", 4096,
     "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71115b59f9e60cd9532fa33e0f75aef"
     "e30225c583a186cd82bd4daea9724a3d3b804f75bdd41494fa324cab24bcc680fb3"},
    {"7061737300776f7264", "7361006c74", 4096, "9d9e9c4cd21fe4be24d5b8244c759665"},
    {"", "73616c74", 3,
     "35728858479af699c1690e989eba0d104c6c9d7ff67373a48e4f87e90cb55af771ac93458ee4ba4ac24f1e927bc4a"
     "ba5bfed6aa82a752ad40403fbfd9575a46c"},
    {"70617373776f7264", "", 3,
     "efe6b8d91d21fdd3359c12fc240a6076d7605ed1ba48bc105f70863f77fa156930708cbb21b653e0986b999a60bf1"
     "c3e2f905aff3785cfe8b6572fa2aa7d90fc"},
    {"01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c4"
     "34a51585f666d747b828990979ea5acb3bac1c8cfd6dde4ebf2f900070e151c232a31383f464d545b626970777e85"
     "8c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a11181f262d343b424950575e656c737a",
     "05080b0e1114171a1d202326292c2f32", 3,
     "fe9d2592708aa5ba74b6526db996bdc373631307b67de7c8a73ea6280d5a0e3d293e428080e33f375c385f10f1f69"
     "9c112f0a4b33c4aa6c2bba7f5c40d0af6cd"},
    {"01080f161d242b323940474e555c636a71787f868d949ba2a9b0b7bec5ccd3dae1e8eff6fd040b121920272e353c4"
     "34a51585f666d747b828990979ea5acb3bac1c8cfd6dde4ebf2f900070e151c232a31383f464d545b626970777e85"
     "8c939aa1a8afb6bdc4cbd2d9e0e7eef5fc030a11181f262d343b424950575e656c737a81",
     "05080b0e1114171a1d202326292c2f32", 3,
     "2c0580e6d67ef4070674e3b781c5cc6783b7fd848eceb05d4ae9f9aa4534e31e780566f44b08631c6bc6eeb968df8"
     "5e1af3de4f352bedd252a699d31afe969aa"},
    {"303b46515c67727d88939ea9b4bf",
     "0b6ccd2e8ff051b21374d53697f859ba1b7cdd3e9f0061c22384e546a70869ca2b8ced4eaf10", 4096,
     "2b39820a93e3148722b09509682d049dc32489b579eb83195fccd93c6bafdd39c97428bb808ca1fd98a7fa6c68c32"
     "87774626e36cc63f03ee4b5bc863788deee"},
    {"020f1c293643505d6a7784919eabb8c5d2dfecf90613202d3a4754616e7b8895a2afbcc9d6e3f0fd0a1724313e4b5"
     "865727f8c99a6b3c0cddae7f4010e1b2835",
     "090e13181d22272c31363b40454a4f54", 3,
     "62f16919cd2a8dde0068319a200a7aae431ead17b6dfff757e6c4c2ae4f123415de33f6857ef31d18f7d31150f205"
     "4f1d7118cf597f725111856601a1b17a54d75d130e0518c9f97ba21b363b3a0f1d1026735fe35f1a2d7c9ac14c02f"
     "e4e69113040089aa2e4122d48cb959ad8176b60c5867e961dda7de78ed9901ed0e68cfebb6ce6504dc066ad026f11"
     "a547347d120ef121ea07ce617226b22530a6c1a521185bfafa9478aaf8bfef6e1dba0a0a5a6056d759a210b3b53b5"
     "ce0003091bdc75c716303cb2ed452a627e8de700bac4124ef921f71f7a90d66529fc48f7d78ce5a0fbf3c0f5e7c13"
     "fa6f4b8c88c8910cd231bbb07a1a6eae29ecc7a9b6b2ef8b77c212601ab0e85ad84a97cc103713c9d7caf6499c798"
     "f269d1767a028c7a156a5664efe93f9e70560b55ba"},
};

// Two rows sit on either side of HMAC-SHA-512's 128-byte block: a password of 128 bytes is used as
// it is, while one of 129 bytes is hashed first. Both paths must agree with Python.
TEST(NetPbkdf2, MatchesHashlib) {
  for (size_t i = 0; i < std::size(kPbkdf2Vectors); ++i) {
    const TPbkdf2Row& row = kPbkdf2Vectors[i];
    TNetPbkdf2 kdf(FromHex(row.Password), FromHex(row.Salt), row.Iterations);
    TBytes key;
    // Two hex digits stand for one byte, so a key of 128 digits asks for 64 bytes.
    kdf.GetBytes(key, static_cast<int32_t>(std::string(row.Key).size() / 2));
    EXPECT_EQ(ToHex(key), row.Key) << "row " << i;
  }
}

// Successive calls continue one stream, whatever the split.
TEST(NetPbkdf2, CallsContinueOneStream) {
  // The last row is used for its length: 300 bytes are four whole 64-byte SHA-512 blocks and 44
  // bytes of a fifth, so a split can end on a block boundary or inside a block.
  const TPbkdf2Row& row = kPbkdf2Vectors[std::size(kPbkdf2Vectors) - 1];
  const TBytes expected = FromHex(row.Key);
  ASSERT_EQ(expected.size(), 300u);
  // Each list adds up to 300 once negative counts are taken as 0. {64, 64, 64, 64, 44} stops on
  // the block boundaries, {1, 127, 172} finishes a started block and takes one more, and in {-1,
  // 63, 2, 235} the two-byte call straddles byte 64.
  const std::vector<std::vector<int32_t>> splits = {
      {32, 32, 236}, {100, 100, 100},  {64, 64, 64, 64, 44}, {1, 127, 172},
      {0, 300},      {-1, 63, 2, 235}, {200, 100},           {300}};
  for (size_t s = 0; s < splits.size(); ++s) {
    // The position in the stream belongs to the object, so each split needs a new one to start at
    // byte 0.
    TNetPbkdf2 kdf(FromHex(row.Password), FromHex(row.Salt), row.Iterations);
    TBytes all, part;
    for (int32_t count : splits[s]) {
      kdf.GetBytes(part, count);
      // `part` is reused between calls, so the size check also shows that GetBytes replaces the
      // vector's contents and does not append to them.
      EXPECT_EQ(part.size(), static_cast<size_t>(std::max(count, 0))) << "split " << s;
      all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(ToHex(all), ToHex(expected)) << "split " << s;
  }
}

TEST(NetPbkdf2, IterationCounts) {
  const TPbkdf2Row& once = kPbkdf2Vectors[0];
  ASSERT_EQ(once.Iterations, 1);
  // Counts below 1 are taken as 1, not refused: 0 and -7 must both give the key of the
  // one-iteration row.
  for (int32_t iterations : {0, -7}) {
    TNetPbkdf2 kdf(FromHex(once.Password), FromHex(once.Salt), iterations);
    TBytes key;
    kdf.GetBytes(key, 64);
    EXPECT_EQ(ToHex(key), once.Key) << "iterations " << iterations;
  }
  // The upper limit is inclusive. The refusal comes from the constructor, as GetBytes is not
  // called in either line.
  EXPECT_EQ(ErrorOf([] { TNetPbkdf2(TBytes{1}, TBytes{2}, TNetPbkdf2::kMaxIterations); }), "");
  EXPECT_EQ(ErrorOf([] { TNetPbkdf2(TBytes{1}, TBytes{2}, TNetPbkdf2::kMaxIterations + 1); }),
            SNetPbkdf2Iterations);
}

// ---- Diffie-Hellman -------------------------------------------------------

struct TBnFree {
  // Lets unique_ptr release OpenSSL numbers, so a test that stops early at a failed assertion
  // leaks nothing.
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using TBn = std::unique_ptr<BIGNUM, TBnFree>;

// Reads the bytes as a big-endian unsigned number. With a null third argument OpenSSL allocates
// the number, and the returned pointer owns it.
TBn Bn(const TBytes& bytes) { return TBn(BN_bin2bn(bytes.data(), int(bytes.size()), nullptr)); }

TBytes BnBytes(const BIGNUM* value, size_t length) {
  TBytes out(length);
  // BN_bn2binpad fills with zero bytes on the left and returns `length`. It returns -1 when the
  // value does not fit, which the expectation reports.
  EXPECT_EQ(BN_bn2binpad(value, out.data(), int(length)), int(length));
  return out;
}

// base ^ exponent mod modulus by OpenSSL, big-endian in the modulus's length.
TBytes OpenSslModExp(const TBytes& base, const TBytes& exponent, const TBytes& modulus) {
  // The numbers made from base, exponent and modulus are temporaries that live to the end of the
  // BN_mod_exp statement. The result and the context outlive it and are released separately.
  TBn result(BN_new());
  BN_CTX* ctx = BN_CTX_new();
  EXPECT_EQ(BN_mod_exp(result.get(), Bn(base).get(), Bn(exponent).get(), Bn(modulus).get(), ctx),
            1);
  BN_CTX_free(ctx);
  // Padding to the modulus's length makes the result comparable byte for byte with what the class
  // returns: a result of 8 under a 300-bit modulus is 37 zero bytes and 08.
  return BnBytes(result.get(), modulus.size());
}

// Bits is passed to the class beside the prime bytes. It need not be a multiple of 8: the 300-bit
// prime takes 38 bytes, whose first byte 0C holds the top 4 bits.
struct TGroup {
  const char* Name;
  TBytes Prime;
  uint16_t Bits;
};

TBytes OpenSslPrime(BIGNUM* (*get)(BIGNUM*)) {
  // Called with null, the OpenSSL getter allocates a new number that the caller must free, so it
  // goes straight into a TBn.
  TBn p(get(nullptr));
  return BnBytes(p.get(), size_t(BN_num_bytes(p.get())));
}

// Primes made by "openssl prime -generate" (300 and 512 bits) and the
// RFC 2409 and RFC 3526 primes as OpenSSL gives them.
const std::vector<TGroup>& Groups() {
  // Built once, on first use. Other tests pick entries by position (0 is the 300-bit, 1 the
  // 512-bit and 3 the 1024-bit group), so new groups belong at the end.
  static const std::vector<TGroup> groups = {
      {"300-bit",
       FromHex("0CD02DA3E869EAEFF835F7573B7AD4C671B9165532025CBBD3D07E6B19B68BA134B972A7F9B7"),
       300},
      {"512-bit",
       FromHex("F0F80A664E702B8711EFABA3E101EF8135E0FF83A7A5603B06E275F87757143246CDD84EF12F"
               "6263431AEE4AA981F8D757D402043C2A069DA7A04B85B3F5991F"),
       512},
      {"RFC 2409 768-bit", OpenSslPrime(&BN_get_rfc2409_prime_768), 768},
      {"RFC 2409 1024-bit", OpenSslPrime(&BN_get_rfc2409_prime_1024), 1024},
      {"RFC 3526 2048-bit", OpenSslPrime(&BN_get_rfc3526_prime_2048), 2048},
  };
  return groups;
}

// A generator of 2 makes small cases easy to check by hand, since the public value for a small
// private value is a plain power of two.
const TBytes kGenerator{2};

// A random source that hands out the given bytes and checks how many are
// asked for.
TNetRandomFill FixedRandom(const TBytes& bytes) {
  // The bytes are captured by value because the callers pass temporaries that are gone before the
  // Diffie-Hellman object draws. On a wrong size the assertion leaves the lambda before copying,
  // so nothing is written past the buffer.
  return [bytes](uint8_t* data, size_t size) {
    ASSERT_EQ(size, bytes.size());
    std::copy(bytes.begin(), bytes.end(), data);
  };
}

TEST(NetDiffieHellman, TwoSidesAgree) {
  for (const TGroup& group : Groups()) {
    // Neither side is given a random source here, so both draw their own 160-bit private values.
    // Agreement then has to come from the arithmetic and not from shared input.
    TNetDiffieHellman client(kGenerator, group.Prime, 160, group.Bits);
    TNetDiffieHellman server(kGenerator, group.Prime, 160, group.Bits);
    TBytes clientPublic, serverPublic, clientSecret, serverSecret;
    client.GetPublicValue(clientPublic);
    server.GetPublicValue(serverPublic);
    // Padded to the prime, however long: not to a fixed 64 bytes.
    EXPECT_EQ(clientPublic.size(), group.Prime.size()) << group.Name;
    // Equal public values would mean that both ends drew the same private value, which for 160
    // random bits points to a broken source.
    EXPECT_NE(clientPublic, serverPublic) << group.Name;
    const int32_t length = static_cast<int32_t>(serverPublic.size());
    client.GetSharedSecret(clientSecret, serverPublic, length);
    server.GetSharedSecret(serverSecret, clientPublic, length);
    EXPECT_EQ(ToHex(clientSecret), ToHex(serverSecret)) << group.Name;
    EXPECT_EQ(clientSecret.size(), group.Prime.size()) << group.Name;
  }
}

// The private value is the drawn bytes with the bits above the private
// length cleared; public value and secret as OpenSSL computes them.
TEST(NetDiffieHellman, ValuesMatchOpenSsl) {
  // Drawn has as many bytes as PrivateBits needs when rounded up, and Private is the value
  // expected after masking. For 76 bits, 10 bytes are drawn and the first keeps 76 - 72 = 4 bits,
  // so a5 becomes 05. For 15 bits the first byte keeps 7, so c3 becomes 43.
  struct TRow {
    uint16_t PrivateBits;
    const char* Drawn;
    const char* Private;
  };
  const TRow rows[] = {
      {80, "ffffffffffffffffffff", "ffffffffffffffffffff"},
      {76, "ffffffffffffffffffff", "0fffffffffffffffffff"},
      {76, "a5a5a5a5a5a5a5a5a5a5", "05a5a5a5a5a5a5a5a5a5"},
      {1, "ff", "01"},
      {9, "ffff", "01ff"},
      {15, "c3c3", "43c3"},
      {128, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210"},
      {300, "ff0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789",
       "0f0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
  };
  // The server's private value is fixed and known to the test, so the secret can also be computed
  // from the server's side.
  const TBytes serverPrivate = FromHex("1f2e3d4c5b6a79881f2e3d4c5b6a7988");
  // One group whose prime starts with a partly used byte (300 bits) and one that fills its bytes
  // (1024 bits).
  for (const TGroup& group : {Groups()[0], Groups()[3]}) {
    const TBytes serverPublic = OpenSslModExp(kGenerator, serverPrivate, group.Prime);
    for (size_t i = 0; i < std::size(rows); ++i) {
      const TRow& row = rows[i];
      // FixedRandom also checks the size of the request: 9 private bits must ask for 2 bytes, not
      // 1.
      TNetDiffieHellman dh(kGenerator, group.Prime, row.PrivateBits, group.Bits,
                           FixedRandom(FromHex(row.Drawn)));
      TBytes publicValue, secret;
      dh.GetPublicValue(publicValue);
      EXPECT_EQ(ToHex(publicValue),
                ToHex(OpenSslModExp(kGenerator, FromHex(row.Private), group.Prime)))
          << group.Name << " row " << i;
      // The secret has to follow GetPublicValue on the same object. Asked for first, it is refused
      // with SInvalidInputArgs.
      dh.GetSharedSecret(secret, serverPublic, static_cast<int32_t>(serverPublic.size()));
      // The expected secret is computed the other way round, as the client's public value raised
      // to the server's private value. Both orders give the generator to the product of the two
      // exponents, so a match proves the class used the masked private value here too.
      EXPECT_EQ(ToHex(secret), ToHex(OpenSslModExp(publicValue, serverPrivate, group.Prime)))
          << group.Name << " row " << i;
    }
  }
}

// A short public value keeps its leading zero bytes up to the prime's
// length: a private value 0 gives 1, a private value 3 gives 8.
TEST(NetDiffieHellman, PublicValueKeepsLeadingZeros) {
  for (const TGroup& group : Groups()) {
    for (uint8_t drawn : {0, 3}) {
      // Eight private bits mean exactly one drawn byte and no masking, so the drawn number is the
      // private value itself.
      TNetDiffieHellman dh(kGenerator, group.Prime, 8, group.Bits, FixedRandom(TBytes{drawn}));
      TBytes publicValue;
      dh.GetPublicValue(publicValue);
      // The whole field is compared and not just the number, because stripped zeros would shift
      // the bytes for a peer that expects the prime's length.
      TBytes expected(group.Prime.size(), 0);
      expected.back() = drawn == 0 ? 1 : 8;
      EXPECT_EQ(ToHex(publicValue), ToHex(expected)) << group.Name << " private " << int(drawn);
    }
  }
}

TEST(NetDiffieHellman, RefusesUnusableGroups) {
  const TBytes prime = Groups()[1].Prime;
  // PrimeBits is the length stated by the caller and is tested apart from the bytes in Prime,
  // since either one alone can make the group unusable.
  struct TRow {
    const char* Label;
    TBytes Generator;
    TBytes Prime;
    uint16_t PrivateBits;
    uint16_t PrimeBits;
  };
  // The rows stand close to the limits. The bytes 01 00 are 256, an even number of 9 bits, and
  // kMaxBits / 8 + 1 bytes is a single byte too long. A row of 0xFF bytes is odd, so its length is
  // what makes it unusable.
  const TRow rows[] = {
      {"empty generator", {}, prime, 80, 512},
      {"empty prime", kGenerator, {}, 80, 512},
      {"prime 0", kGenerator, {0}, 80, 8},
      {"prime 2", kGenerator, {0, 2}, 80, 2},
      {"even prime", kGenerator, {0x01, 0x00}, 8, 9},
      {"private bits 0", kGenerator, prime, 0, 512},
      {"prime bits 0", kGenerator, prime, 80, 0},
      {"private bits above the limit", kGenerator, prime, TNetDiffieHellman::kMaxBits + 1, 512},
      {"prime bits above the limit", kGenerator, prime, 80, TNetDiffieHellman::kMaxBits + 1},
      {"prime longer than the limit", kGenerator, TBytes(TNetDiffieHellman::kMaxBits / 8 + 1, 0xFF),
       80, 512},
      {"generator longer than the limit", TBytes(TNetDiffieHellman::kMaxBits / 8 + 1, 1), prime, 80,
       512},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(ErrorOf([&] {
                // Constructing the object is enough to raise the error, so an unusable group is
                // turned down before any random value is asked of it.
                TNetDiffieHellman(row.Generator, row.Prime, row.PrivateBits, row.PrimeBits);
              }),
              SNetBadDHParameters)
        << row.Label;
  // 3 is the smallest odd prime and fits in 2 bits. It must pass, which shows that the checks on
  // 0, 2 and even numbers do not reach too far.
  EXPECT_EQ(ErrorOf([&] { TNetDiffieHellman(kGenerator, {3}, 2, 2); }), "") << "prime 3";
}

TEST(NetDiffieHellman, RefusesServerValuesWithAKnownSecret) {
  const TGroup& group = Groups()[1];
  const TBn p = Bn(group.Prime);
  // OpenSSL's word functions take unsigned amounts, so negative offsets go through BN_sub_word.
  // BN_dup keeps `p` unchanged between calls.
  auto primePlus = [&](int delta) {
    TBn v(BN_dup(p.get()));
    if (delta >= 0)
      BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
    else
      BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
    return BnBytes(v.get(), size_t(BN_num_bytes(v.get())));
  };
  struct TRow {
    const char* Label;
    TBytes Value;
    bool Accepted;
  };
  // The refused numbers leave an observer no secret to find. 0 and the prime always give 0, 1 and
  // prime + 1 always give 1, and prime - 1 gives 1 or prime - 1 depending on whether the private
  // value is even. The accepted range therefore runs from 2 to prime - 2.
  const TRow rows[] = {
      {"0", TBytes(64, 0), false},
      {"1", Concat({TBytes(63, 0), {1}}), false},
      {"2", Concat({TBytes(63, 0), {2}}), true},
      {"prime - 2", primePlus(-2), true},
      {"prime - 1", primePlus(-1), false},
      {"prime", group.Prime, false},
      {"prime + 1", primePlus(1), false},
      {"empty", {}, false},
      {"longer than the limit", TBytes(TNetDiffieHellman::kMaxBits / 8 + 1, 0), false},
  };
  TNetDiffieHellman dh(kGenerator, group.Prime, 80, group.Bits);
  TBytes publicValue, secret;
  // The value passed is one that is accepted further down, so the missing GetPublicValue call is
  // the sole reason for this error.
  EXPECT_EQ(ErrorOf([&] { dh.GetSharedSecret(secret, primePlus(-2), 64); }), SInvalidInputArgs)
      << "before the public value";
  // Without this call the rows below would fail on the order of calls and would say nothing about
  // the server's values.
  dh.GetPublicValue(publicValue);
  for (const TRow& row : rows)
    EXPECT_EQ(ErrorOf([&] { dh.GetSharedSecret(secret, row.Value, 64); }),
              row.Accepted ? "" : SNetBadDHParameters)
        << row.Label;
  // A length too short for the secret is the caller's mistake.
  EXPECT_EQ(ErrorOf([&] { dh.GetSharedSecret(secret, primePlus(-2), 1); }), SInvalidInputArgs);
}

// ---- 3DES -----------------------------------------------------------------

struct TTripleDesKind {
  // KeyLength is the number of session key bytes used, and it selects two-key (16) or three-key
  // (24) 3DES. The ECB name gives the bare block function that CbcWithBlockFunction builds its
  // chains from.
  int32_t KeyLength;
  const char* Cbc;  // OpenSSL's names, K3 = K1 for 16 bytes
  const char* Ecb;
};
const TTripleDesKind kTripleDesKinds[] = {{16, "DES-EDE-CBC", "DES-EDE-ECB"},
                                          {24, "DES-EDE3-CBC", "DES-EDE3-ECB"}};

// The library constant as a TBytes, so it can be passed to EvpCrypt and compared with slices.
const TBytes kDesIV(std::begin(kNetTripleDesIV), std::end(kNetTripleDesIV));

TBytes ZeroPadded(TBytes data, size_t block) {
  // Rounds up to whole blocks: with a block of 8, 13 bytes become 16, while 16 and 0 stay as they
  // are. No extra block is added for data that already fits.
  data.resize((data.size() + block - 1) / block * block, 0);
  return data;
}

// CBC over whole blocks with OpenSSL's block function in the given
// direction, as the 3DES object runs it once its direction is fixed:
// encrypting C = F(P ^ prev), decrypting P = F(C) ^ prev.
TBytes CbcWithBlockFunction(const char* ecb, const TBytes& key, const TBytes& iv,
                            const TBytes& data, bool encryptFunction, bool chainForward) {
  // The two flags are independent on purpose. encryptFunction picks the block function, and
  // chainForward picks whether the chain value is mixed in before it (encrypting) or after it
  // (decrypting). Ordinary CBC sets both alike; a 3DES object working against its fixed direction
  // has them differ. `data` must be whole blocks of 8.
  TBytes out, prev = iv;
  for (size_t at = 0; at < data.size(); at += 8) {
    const TBytes block = Slice(data, at, 8);
    if (chainForward) {
      const TBytes c = EvpCrypt(ecb, key, {}, Xor(block, prev), encryptFunction);
      out.insert(out.end(), c.begin(), c.end());
      // The chain value is the ciphertext block in both branches: the output when encrypting, the
      // input when decrypting. That is why both ends stay in step across packets.
      prev = c;
    } else {
      const TBytes p = Xor(EvpCrypt(ecb, key, {}, block, encryptFunction), prev);
      out.insert(out.end(), p.begin(), p.end());
      prev = block;
    }
  }
  return out;
}

TEST(NetTripleDes, PacketSizes) {
  // Packet is the data rounded up to blocks of 8 plus one trailer byte, and Last is the number of
  // padding bytes plus one. For 100 bytes: 104 + 1 = 105, with 4 padding bytes, so the trailer is
  // 5. Whole blocks get no padding and end in 1.
  struct TRow {
    size_t Data;
    size_t Packet;
    uint8_t Last;
  };
  const TRow rows[] = {{0, 1, 1},  {1, 9, 8},   {7, 9, 2},    {8, 9, 1},
                       {9, 17, 8}, {16, 17, 1}, {100, 105, 5}};
  const TBytes key = RandomBytes(24);
  for (const TRow& row : rows) {
    // The chain runs on from packet to packet, so each row needs a new cipher for its packet to
    // start at the fixed IV.
    TNetTripleDesCipher cipher(24);
    cipher.SetKey(key);
    const TBytes data = RandomBytes(row.Data);
    const TBytes packet = Protect(cipher, data);
    ASSERT_EQ(packet.size(), row.Packet) << "data " << row.Data;
    EXPECT_EQ(packet.back(), row.Last) << "data " << row.Data;
    // The expected ciphertext covers the blocks alone. The trailer is appended in the clear, which
    // is why the last byte is compared directly above and cut off here.
    const TBytes expected = EvpCrypt("DES-EDE3-CBC", key, kDesIV, ZeroPadded(data, 8), true);
    EXPECT_EQ(ToHex(Slice(packet, 0, packet.size() - 1)), ToHex(expected)) << "data " << row.Data;
  }
}

// Client and server each hold one object for both directions.  The client
// encrypts first, so both its block directions run the encryption
// function; the server decrypts first, so both of its run the decryption
// function.  One CBC chain runs through all packets of each.
TEST(NetTripleDes, FirstOperationFixesTheDirection) {
  for (const TTripleDesKind& kind : kTripleDesKinds) {
    const TBytes sessionKey = RandomBytes(64);
    // The cipher is handed all 64 bytes of the session key but works with the leading KeyLength
    // bytes.
    const TBytes key = Slice(sessionKey, 0, size_t(kind.KeyLength));
    TNetTripleDesCipher client(kind.KeyLength), server(kind.KeyLength);
    client.SetKey(sessionKey);
    server.SetKey(sessionKey);
    // 0 means that no packet has been processed yet. The first operation turns it into 2 for
    // encrypting or 1 for decrypting, and it then stays until a reset.
    EXPECT_EQ(client.Direction(), 0);

    // The sizes cover padding of 3, 0 and 3 bytes, giving bodies of 24, 16 and 8 bytes. The order
    // of the packets below matters, because each one starts from the chain value left by the one
    // before.
    const TBytes d1 = RandomBytes(21), d2 = RandomBytes(16), d3 = RandomBytes(5);
    const TBytes p1 = Protect(client, d1);
    EXPECT_EQ(client.Direction(), 2) << kind.Cbc;
    EXPECT_EQ(ToHex(Slice(p1, 0, 24)),
              ToHex(EvpCrypt(kind.Cbc, key, kDesIV, ZeroPadded(d1, 8), true)))
        << kind.Cbc;
    EXPECT_EQ(Unprotect(server, p1), d1) << kind.Cbc;
    EXPECT_EQ(server.Direction(), 1) << kind.Cbc;

    // The server's encryption runs the decryption function, chained on from
    // the last block of p1.
    const TBytes p2 = Protect(server, d2);
    // p1 is 25 bytes: three blocks and the trailer. Bytes 16 to 23 are its last ciphertext block,
    // the chain value both ends now hold.
    const TBytes chain1 = Slice(p1, 16, 8);
    EXPECT_EQ(ToHex(Slice(p2, 0, 16)),
              ToHex(CbcWithBlockFunction(kind.Ecb, key, chain1, d2, false, true)))
        << kind.Cbc;
    // The client's decryption runs the encryption function.
    TBytes viaEncryption = Slice(p2, 0, 16);
    // Decrypting by hand with the encryption function gives d2 back. It works because the server
    // had run the inverse function to encrypt, so the pair still cancels out.
    EXPECT_EQ(ToHex(CbcWithBlockFunction(kind.Ecb, key, chain1, viaEncryption, true, false)),
              ToHex(d2));
    EXPECT_EQ(Unprotect(client, p2), d2) << kind.Cbc;
    EXPECT_EQ(client.Direction(), 2) << kind.Cbc;

    const TBytes p3 = Protect(client, d3);
    // The client's third packet is ordinary CBC again, but its IV is the second and last block of
    // p2. Receiving a packet therefore moves the chain for the next one sent.
    EXPECT_EQ(ToHex(Slice(p3, 0, 8)),
              ToHex(EvpCrypt(kind.Cbc, key, Slice(p2, 8, 8), ZeroPadded(d3, 8), true)))
        << kind.Cbc;
    EXPECT_EQ(Unprotect(server, p3), d3) << kind.Cbc;
  }
}

TEST(NetTripleDes, ResetIVRestartsChainAndDirection) {
  const TBytes key = RandomBytes(24), data = RandomBytes(13);
  TNetTripleDesCipher cipher(24), peer(24);
  cipher.SetKey(key);
  peer.SetKey(key);
  const TBytes first = Protect(cipher, data);
  // This packet is thrown away. It moves the chain on, so that ResetIV has something to undo.
  Protect(cipher, data);
  cipher.ResetIV();
  EXPECT_EQ(cipher.Direction(), 0);
  // Decrypting first now fixes direction 1, and the chain starts again.
  EXPECT_EQ(Unprotect(cipher, Protect(peer, data)), data);
  EXPECT_EQ(cipher.Direction(), 1);
  cipher.ResetIV();
  // The same data gives the very first packet again, which holds only if the chain is back at the
  // IV and the direction is free to become 2 once more.
  EXPECT_EQ(ToHex(Protect(cipher, data)), ToHex(first));
  // Keying again resets too.
  cipher.SetKey(key);
  EXPECT_EQ(cipher.Direction(), 0);
  EXPECT_EQ(ToHex(Protect(cipher, data)), ToHex(first));
}

// ---- AES ------------------------------------------------------------------

TEST(NetAes, PacketsMatchOpenSsl) {
  // A KeyLength of -1 takes the whole session key, whose size then selects the variant: 32 bytes
  // give AES-256 and 16 give AES-128. A positive length takes that many leading bytes, listed as
  // KeyUsed.
  struct TRow {
    int32_t KeyLength;
    size_t SessionKey;
    const char* Cbc;
    size_t KeyUsed;
  };
  const TRow rows[] = {{16, 64, "AES-128-CBC", 16},
                       {24, 64, "AES-192-CBC", 24},
                       {32, 64, "AES-256-CBC", 32},
                       {-1, 32, "AES-256-CBC", 32},
                       {-1, 16, "AES-128-CBC", 16}};
  // The same rule as for 3DES with blocks of 16: 100 bytes fill up to 112, plus the trailer makes
  // 113, and 12 padding bytes give a last byte of 13.
  struct TSize {
    size_t Data;
    size_t Packet;
    uint8_t Last;
  };
  const TSize sizes[] = {{0, 1, 1},   {1, 17, 16},  {15, 17, 2},
                         {16, 17, 1}, {17, 33, 16}, {100, 113, 13}};
  for (const TRow& row : rows) {
    const TBytes sessionKey = RandomBytes(row.SessionKey);
    // The random initialisation value must leave no trace in the packets when the integrity flag
    // is false: the expected ciphertext is computed from a zero IV.
    TNetAesCipher cipher(row.KeyLength, RandomBytes(16), false);
    cipher.SetKey(sessionKey);
    for (const TSize& size : sizes) {
      const TBytes data = RandomBytes(size.Data);
      // Every packet starts from a zero IV: the same data twice gives the
      // same packet.
      for (int pass = 0; pass < 2; ++pass) {
        const TBytes packet = Protect(cipher, data);
        ASSERT_EQ(packet.size(), size.Packet) << row.Cbc << " data " << size.Data;
        EXPECT_EQ(packet.back(), size.Last) << row.Cbc << " data " << size.Data;
        const TBytes expected = EvpCrypt(row.Cbc, Slice(sessionKey, 0, row.KeyUsed), TBytes(16, 0),
                                         ZeroPadded(data, 16), true);
        EXPECT_EQ(ToHex(Slice(packet, 0, packet.size() - 1)), ToHex(expected))
            << row.Cbc << " data " << size.Data << " pass " << pass;
        // One object encrypts and decrypts in turn here. Had either operation left chain state
        // behind, the second pass would give a different packet.
        EXPECT_EQ(Unprotect(cipher, packet), data) << row.Cbc << " data " << size.Data;
      }
    }
  }
}

// The padded forms of the logon: PKCS#7 as OpenSSL pads, and a decryption
// that refuses anything that is not.
TEST(NetAes, PaddedLogonForms) {
  const TBytes key = RandomBytes(32);
  // Each call gets a newly keyed cipher, so no result can depend on an earlier padded call.
  auto fresh = [&] {
    auto cipher = std::make_unique<TNetAesCipher>(-1, TBytes{}, false);
    cipher->SetKey(key);
    return cipher;
  };
  // Lengths 0 to 40 meet each remainder of 16 at least twice, along with the empty input and the
  // exact sizes 16 and 32.
  for (size_t n = 0; n <= 40; ++n) {
    const TBytes data = RandomBytes(n);
    TBytes sealed, opened;
    fresh()->EncryptPadded(sealed, data);
    TBytes padded = data;
    // PKCS#7 adds between 1 and 16 bytes, each holding the count: 13 bytes of data get three bytes
    // 03, and 16 bytes get a full extra block of 10 hex. The packet form would add no block there.
    padded.insert(padded.end(), 16 - n % 16, uint8_t(16 - n % 16));
    EXPECT_EQ(ToHex(sealed), ToHex(EvpCrypt("AES-256-CBC", key, TBytes(16, 0), padded, true)))
        << "length " << n;
    EXPECT_TRUE(fresh()->DecryptPadded(opened, sealed)) << "length " << n;
    EXPECT_EQ(opened, data) << "length " << n;
  }
  // Ciphertexts whose plaintext ends in a padding that is not PKCS#7, and
  // lengths that are no whole number of blocks.
  struct TRow {
    const char* Label;
    TBytes Cipher;
  };
  // Encrypts the given plaintext without adding padding, so a row can end in any bytes it likes.
  // The plaintext must be whole blocks.
  auto sealedRaw = [&](const char* plainHex) {
    return EvpCrypt("AES-256-CBC", key, TBytes(16, 0), FromHex(plainHex), true);
  };
  const TRow rows[] = {
      {"empty", {}},
      {"15 bytes", RandomBytes(15)},
      {"17 bytes", RandomBytes(17)},
      {"count 0", sealedRaw("000102030405060708090a0b0c0d0e00")},
      {"count 17", sealedRaw("000102030405060708090a0b0c0d0e11")},
      {"count 255", sealedRaw("000102030405060708090a0b0c0d0eff")},
      {"pad bytes differ", sealedRaw("000102030405060708090a0b0c010303")},
      {"pad bytes differ at the far end", sealedRaw("0f1010101010101010101010101010 10")},
      {"count 16 over one block of 32",
       sealedRaw("101010101010101010101010101010100f101010101010101010101010101010")},
  };
  for (const TRow& row : rows) {
    // The vector starts with two bytes, so finding it empty shows that a refused decryption clears
    // its output and leaves neither old contents nor partly decrypted data.
    TBytes opened{9, 9};
    EXPECT_FALSE(fresh()->DecryptPadded(opened, row.Cipher)) << row.Label;
    EXPECT_TRUE(opened.empty()) << row.Label;
  }
  TBytes opened;
  // Sixteen bytes of 10 hex are correct padding around nothing. The output is empty as in the
  // refusals, so callers have to look at the return value to tell them apart.
  EXPECT_TRUE(fresh()->DecryptPadded(opened, sealedRaw("10101010101010101010101010101010")));
  EXPECT_TRUE(opened.empty()) << "a whole block of padding";
}

// The integrity variant, written out with OpenSSL's AES-128-CBC: the
// generator keyed from 5 key bytes and its marker, the derivation block
// encrypted by it, send and receive keys with their markers, and key-stream
// buffers encrypted again in place at every call.
TEST(NetAes, IntegrityKeyStreamsFollowTheDerivation) {
  // The initialisation value is longer than an AES block on purpose: only its first 16 bytes serve
  // as the generator's IV.
  const TBytes sessionKey = RandomBytes(64), initValue = RandomBytes(20);
  TNetAesCipher cipher(16, initValue, true);
  cipher.SetKey(sessionKey);

  // 5 key bytes, the marker and 10 zeros make up the 16-byte AES-128 key. The rest of the session
  // key plays no part in the integrity variant.
  TBytes generatorKey = Concat({Slice(sessionKey, 0, 5), {kNetAesGeneratorMarker}, TBytes(10, 0)});
  TBytes derivation =
      EvpCrypt("AES-128-CBC", generatorKey, Slice(initValue, 0, 16), TBytes(32, 0), true);
  // The running buffers are declared outside the rounds because their contents survive a break;
  // keys and IVs are replaced, the buffers are not. Both start as zeros.
  TBytes sendOut(64, 0), receiveOut(48, 0);
  for (int round = 0; round < 3; ++round) {
    // The 32 derived bytes split into 16 for the key and 16 for the IV.
    TBytes key = Slice(derivation, 0, 16);
    const TBytes iv = Slice(derivation, 16, 16);
    TBytes sendKey = key, receiveKey = key;
    // The marker replaces the byte at index 5. The two directions share the other 15 key bytes and
    // the starting IV, so this byte is what separates their streams.
    sendKey[5] = kNetAesSendMarker;
    receiveKey[5] = kNetAesReceiveMarker;
    TBytes sendIV = iv, receiveIV = iv;
    for (int call = 0; call < 2; ++call) {
      TBytes got;
      sendOut = EvpCrypt("AES-128-CBC", sendKey, sendIV, sendOut, true);
      // CBC continues across calls: the next IV is the last ciphertext block, bytes 48 to 63 of
      // the 64-byte send buffer and 32 to 47 of the 48-byte receive buffer.
      sendIV = Slice(sendOut, 48, 16);
      cipher.SendKeyStream(got, 64);
      EXPECT_EQ(ToHex(got), ToHex(sendOut)) << "round " << round << " call " << call;
      receiveOut = EvpCrypt("AES-128-CBC", receiveKey, receiveIV, receiveOut, true);
      receiveIV = Slice(receiveOut, 32, 16);
      cipher.ReceiveKeyStream(got, 48);
      EXPECT_EQ(ToHex(got), ToHex(receiveOut)) << "round " << round << " call " << call;
    }
    // A break: the generator, now keyed with key and iv, encrypts the
    // derivation block again; the key-stream buffers run on.
    derivation = EvpCrypt("AES-128-CBC", key, iv, derivation, true);
    cipher.DeriveStates();
  }
  // A short key-stream request takes the front of the buffer.
  TBytes got;
  // The buffer has held 64 bytes so far; a request for 16 must return exactly 16.
  cipher.SendKeyStream(got, 16);
  EXPECT_EQ(got.size(), 16u);
}

// ---- RC4 ------------------------------------------------------------------

// Both variants written out with OpenSSL's RC4: the generator keyed with
// the last key-length bytes, the marker and the initialisation value; send
// and receive keys drawn from its stream; packets and key streams taken from
// the send and receive streams in turn.
TEST(NetRc4, StatesFollowTheGenerator) {
  // Runs the two variants through the same steps. They differ in the marker of the seed and in how
  // the send and receive keys are made from the drawn bytes.
  for (bool integrity : {false, true}) {
    for (int32_t keyLength : {5, 7, 16, 32}) {
      const std::string label =
          std::string(integrity ? "integrity" : "encryption") + " key " + std::to_string(keyLength);
      const size_t n = static_cast<size_t>(keyLength);
      const TBytes sessionKey = RandomBytes(64), initValue = RandomBytes(16);
      TNetRc4Cipher cipher(keyLength, initValue, integrity);
      cipher.SetKey(sessionKey);

      // The key bytes come from the end of the session key: for a 5-byte key, bytes 59 to 63 of
      // 64. AES and 3DES take theirs from the front.
      const TBytes seed = Concat({Slice(sessionKey, 64 - n, n),
                                  {integrity ? kNetRc4IntegrityMarker : kNetRc4EncryptionMarker},
                                  initValue});
      // Encrypting zeros with RC4 gives the bare key stream. All three rounds are drawn in one go
      // because the generator is not restarted: round r uses bytes r * n to r * n + n - 1.
      const TBytes generatorStream = EvpCrypt("RC4", seed, {}, TBytes(3 * n, 0), true);
      for (int round = 0; round < 3; ++round) {
        const TBytes state = Slice(generatorStream, size_t(round) * n, n);
        // The integrity variant makes both keys one byte longer with a direction byte. The
        // encryption variant keeps the length, sends with the drawn bytes as they are, and changes
        // the last byte for receiving.
        TBytes sendKey = state, receiveKey = state;
        if (integrity) {
          sendKey.push_back(kNetRc4SendDirection);
          receiveKey.push_back(kNetRc4ReceiveDirection);
        } else {
          receiveKey.back() ^= kNetRc4ReceiveMask;
        }
        // 200 bytes are more than a round uses: 40 + 16 when sending and 33 + 20 when receiving.
        const TBytes sendStream = EvpCrypt("RC4", sendKey, {}, TBytes(200, 0), true);
        const TBytes receiveStream = EvpCrypt("RC4", receiveKey, {}, TBytes(200, 0), true);

        const TBytes out = RandomBytes(40), in = RandomBytes(33);
        const TBytes packet = Protect(cipher, out);
        // RC4 needs no padding, so a packet is the payload and one zero byte that is sent in the
        // clear.
        EXPECT_EQ(ToHex(packet), ToHex(Concat({Xor(out, sendStream), {0}}))) << label;
        const TBytes received = Concat({Xor(in, receiveStream), {0}});
        EXPECT_EQ(Unprotect(cipher, received), in) << label;
        TBytes stream;
        cipher.SendKeyStream(stream, 16);
        // The key stream starts at offset 40, right after the 40 payload bytes. The trailer used
        // up no stream byte, and packets and key-stream requests draw on the same position.
        EXPECT_EQ(ToHex(stream), ToHex(Slice(sendStream, 40, 16))) << label;
        cipher.ReceiveKeyStream(stream, 20);
        EXPECT_EQ(ToHex(stream), ToHex(Slice(receiveStream, 33, 20))) << label;
        // Moves the cipher to the next n generator bytes. Both streams start again at offset 0
        // with new keys, as the next round expects.
        cipher.DeriveStates();
      }
    }
  }
}

// The key streams of the MD5 and SHA-1 integrity services (5-byte key), from
// gen_rc4_integrity_vectors.py: a plain Python RC4 over the written-out key
// layout, one row per round, a break between rounds.
struct TRc4IntegrityRow {
  // 40 hex digits, or 20 bytes, per direction and round.
  const char* Send;
  const char* Receive;
};

const TRc4IntegrityRow kRc4IntegrityVectors[] = {
    {"ce8240a9b741041d493676ed9f717ecace98ac4c", "e0ec81386b9de177da0258fffa3e05265dfa3c59"},
    {"48d3819202e17068e6d417dbff96ba2f2eecd71a", "8c1254feb244f3acfaf58ea70112dee522228a15"},
    {"4d19b1437b69682903b5f31207fbaa6073149826", "112d4815a77afddb2dce51c9b86d7aa086f05f15"},
};

TEST(NetRc4, IntegrityKeyStreamsMatchVectors) {
  TNetRc4Cipher cipher(5, FromHex("c8d3dee9f4ff0a15202b36414c57626d"), true);
  // The session key is 24 bytes long, of which a key length of 5 uses the last five: c2 e7 0c 31
  // 56.
  cipher.SetKey(FromHex("03284d7297bce1062b50759abfe4092e53789dc2e70c3156"));
  int round = 0;
  for (const TRc4IntegrityRow& row : kRc4IntegrityVectors) {
    TBytes stream;
    cipher.SendKeyStream(stream, 20);
    EXPECT_EQ(ToHex(stream), row.Send) << "round " << round;
    cipher.ReceiveKeyStream(stream, 20);
    EXPECT_EQ(ToHex(stream), row.Receive) << "round " << round;
    // Without this break the next request would continue the current streams and would not match
    // the next row, which starts from newly derived keys.
    cipher.DeriveStates();
    ++round;
  }
}

// ---- DES ------------------------------------------------------------------

TEST(NetDes, KeysWithTheFirstBytes) {
  const TBytes key = RandomBytes(16), data = RandomBytes(24);
  // A key length of 8 takes the first 8 of the 16 bytes given. A length of 0 takes the session key
  // as it comes, so in that case it is cut to 8 bytes beforehand.
  for (int32_t keyLength : {8, 0}) {
    TNetDesCipher cipher(keyLength);
    cipher.SetKey(keyLength == 0 ? Slice(key, 0, 8) : key);
    TBytes out = data;
    // Input and output are the same buffer, so this also covers encryption in place. The 24 bytes
    // are whole blocks, as this call adds neither padding nor trailer.
    cipher.Encrypt(out.data(), out.data(), int32_t(out.size()));
    EXPECT_EQ(ToHex(out), ToHex(EvpCrypt("DES-CBC", Slice(key, 0, 8), TBytes(8, 0), data, true)))
        << "key length " << keyLength;
  }
}

// ---- Refusals -------------------------------------------------------------

// Received trailers that no sender writes give -1 and leave the buffer
// alone; lengths outside the buffer are the caller's mistake.
TEST(NetPacketCiphers, RefuseBadTrailers) {
  TNetTripleDesCipher des(24);
  des.SetKey(RandomBytes(24));
  TNetAesCipher aes(16, {}, false);
  aes.SetKey(RandomBytes(16));
  TNetRc4Cipher rc4(16, RandomBytes(16), false);
  rc4.SetKey(RandomBytes(32));
  // The packet is Body random bytes followed by Last. For the block ciphers Last is the padding
  // count plus one, so it may run from 1 to the block size, and the padding may not exceed the
  // body: a body of 0 with Last 2 claims one padding byte that is not there. RC4 accepts just 0.
  struct TRow {
    const char* Label;
    INetPacketCipher& Cipher;
    size_t Body;
    int Last;  // -1: no trailer byte at all
  };
  const TRow rows[] = {
      {"3DES empty", des, 0, -1},
      {"3DES count 0", des, 8, 0},
      {"3DES count 9", des, 8, 9},
      {"3DES count 255", des, 16, 255},
      {"3DES body not whole blocks", des, 7, 1},
      {"3DES padding longer than the body", des, 0, 2},
      {"3DES padding longer than the body by one", des, 8, 8 + 2},
      {"AES empty", aes, 0, -1},
      {"AES count 0", aes, 16, 0},
      {"AES count 17", aes, 16, 17},
      {"AES body not whole blocks", aes, 15, 1},
      {"AES padding longer than the body", aes, 0, 2},
      {"RC4 empty", rc4, 0, -1},
      {"RC4 last byte 1", rc4, 10, 1},
      {"RC4 last byte 255", rc4, 0, 255},
  };
  for (const TRow& row : rows) {
    TBytes packet = RandomBytes(row.Body);
    if (row.Last >= 0) packet.push_back(uint8_t(row.Last));
    // The copy is compared after the refusal, so the trailer has to be checked before decryption
    // in place writes anything.
    const TBytes before = packet;
    EXPECT_EQ(row.Cipher.DecryptPacket(packet, int32_t(packet.size())), -1) << row.Label;
    EXPECT_EQ(packet, before) << row.Label;
  }
  // Wrong lengths raise an exception, while bad trailers return -1. The first is an error in the
  // calling code, the second is something a peer can cause.
  for (INetPacketCipher* cipher : std::initializer_list<INetPacketCipher*>{&des, &aes, &rc4}) {
    TBytes buffer(32);
    EXPECT_EQ(ErrorOf([&] { cipher->DecryptPacket(buffer, 33); }), SInvalidInputArgs);
    EXPECT_EQ(ErrorOf([&] { cipher->DecryptPacket(buffer, -1); }), SInvalidInputArgs);
    // The overhead is the largest growth of a packet. With 16 for AES the room is 16 bytes: 16
    // make a packet of 17, while 17 would need 33 bytes, one more than the buffer has.
    const int32_t room = 32 - cipher->PacketOverhead();
    EXPECT_EQ(ErrorOf([&] { cipher->EncryptPacket(buffer, room + 1); }), SInvalidInputArgs);
    EXPECT_EQ(ErrorOf([&] { cipher->EncryptPacket(buffer, room); }), "");
  }
}

TEST(NetPacketCiphers, NeedAKey) {
  // None of these ciphers gets SetKey, so each call below has to be refused for want of a key and
  // not because of its sizes: 16 bytes fit easily into the buffer of 64.
  TNetTripleDesCipher des(24);
  TNetAesCipher aes(16, {}, false), aesIntegrity(16, RandomBytes(16), true);
  TNetRc4Cipher rc4(16, RandomBytes(16), false);
  TBytes buffer(64), stream;
  // The check looks for a part of the message, so the rest of its wording is free to differ
  // between the ciphers.
  for (INetPacketCipher* cipher : std::initializer_list<INetPacketCipher*>{&des, &aes, &rc4})
    EXPECT_NE(ErrorOf([&] { cipher->EncryptPacket(buffer, 16); }).find("is not initialized"),
              std::string::npos);
  EXPECT_NE(ErrorOf([&] { rc4.ReceiveKeyStream(stream, 16); }).find("is not initialized"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { aesIntegrity.SendKeyStream(stream, 16); }).find("is not initialized"),
            std::string::npos);
  // DeriveStates needs a key as well, because it continues a generator that SetKey sets up.
  EXPECT_NE(ErrorOf([&] { rc4.DeriveStates(); }).find("is not initialized"), std::string::npos);
}

// The fixed bytes both ends derive keys with, as public thin clients use
// them (their published code), written here apart from the constants.
TEST(NetCryptConstants, MatchThePublishedValues) {
  // The other tests build their expected values from these same constants, so a wrong constant
  // would pass there unnoticed. Comparing with literals closes that gap.
  EXPECT_EQ(ToHex(TBytes(std::begin(kNetTripleDesIV), std::end(kNetTripleDesIV))), "0123456789abcdef");
  struct TRow {
    const char* Name;
    uint8_t Value;
    uint8_t Published;
  };
  const TRow rows[] = {
      {"RC4 encryption marker", kNetRc4EncryptionMarker, 0x7B},
      {"RC4 integrity marker", kNetRc4IntegrityMarker, 0xFF},
      {"RC4 receive mask", kNetRc4ReceiveMask, 0xAA},
      {"RC4 client-to-server direction", kNetRc4SendDirection, 0x5A},
      {"RC4 server-to-client direction", kNetRc4ReceiveDirection, 0xB4},
      {"AES generator marker", kNetAesGeneratorMarker, 0xFF},
      {"AES client-to-server marker", kNetAesSendMarker, 0x5A},
      {"AES server-to-client marker", kNetAesReceiveMarker, 0xB4},
  };
  // The casts to int make a failed comparison print numbers where uint8_t values could appear as
  // characters.
  for (const TRow& row : rows) EXPECT_EQ(int(row.Value), int(row.Published)) << row.Name;
}

// A packet needs room for its own trailer only: a payload of whole blocks
// gains one byte, however full the packet buffer is (the packet layer
// fills buffers to the byte).  Sizes from the padding rule by hand.
TEST(NetPacketCiphers, NeedRoomForTheirOwnTrailerOnly) {
  TNetTripleDesCipher des(24);
  des.SetKey(RandomBytes(24));
  TNetAesCipher aes(32, {}, false);
  aes.SetKey(RandomBytes(32));
  TNetRc4Cipher rc4(16, RandomBytes(16), false);
  rc4.SetKey(RandomBytes(32));
  // Result is the packet length for an accepted call: 9 bytes with 3DES fill two blocks, so 16 + 1
  // = 17. The -1 is a mark used by this table; EncryptPacket reports missing room by raising an
  // error.
  struct TRow {
    const char* Label;
    INetPacketCipher& Cipher;
    int32_t Length;
    size_t Buffer;
    int32_t Result;  // -1: refused
  };
  const TRow rows[] = {
      {"AES whole block", aes, 16, 17, 17},  {"AES whole block, no room", aes, 16, 16, -1},
      {"AES one byte", aes, 1, 17, 17},      {"AES one byte, no room", aes, 1, 16, -1},
      {"AES 48 bytes", aes, 48, 49, 49},     {"3DES whole block", des, 8, 9, 9},
      {"3DES nine bytes", des, 9, 17, 17},   {"3DES nine bytes, no room", des, 9, 16, -1},
      {"RC4", rc4, 5, 6, 6},                 {"RC4, no room", rc4, 5, 5, -1},
  };
  for (const TRow& row : rows) {
    // The buffer has exactly the size under test and a known fill, so that any byte written before
    // a refusal is noticed.
    TBytes buffer(row.Buffer, 0x11);
    // Starts at -1 so that it holds a defined value when EncryptPacket raises and the assignment
    // doesn't take place.
    int32_t result = -1;
    const std::string error = ErrorOf([&] { result = row.Cipher.EncryptPacket(buffer, row.Length); });
    if (row.Result < 0) {
      EXPECT_EQ(error, SInvalidInputArgs) << row.Label;
      // The room is checked before the payload is padded or encrypted, so a caller still has its
      // data intact after a refusal.
      EXPECT_EQ(buffer, TBytes(row.Buffer, 0x11)) << row.Label << ": left as it was";
    } else {
      EXPECT_EQ(error, "") << row.Label;
      EXPECT_EQ(result, row.Result) << row.Label;
    }
  }
}

}  // namespace netcrypt_test
}  // namespace kx

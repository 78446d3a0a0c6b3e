// The block and stream ciphers: published vectors, the ciphers' own rules
// (effective key bits, round counts, two-key 3DES, RC4 blocks), and
// differential runs against OpenSSL in ECB and CBC.
#include <gtest/gtest.h>

#include "CipherTestUtil.h"
#include "crypto/KxCipher.h"

namespace kx {
namespace {

using test::Decrypted;
using test::Encrypted;
using test::FromHex;
using test::ToHex;

// Creates a cipher through its class's factory function, sets mode and key, and hands ownership to
// the caller. The IV is left alone, so a CBC test sets its own or relies on the initial one.
std::unique_ptr<TSymmetricAlgorithm> Keyed(TSymmetricAlgorithmClass cls, const TBytes& key,
                                           TCipherMode mode = cmECB) {
  auto c = cls();
  c->SetMode(mode);
  c->SetKey(key);
  return c;
}

// Class is the factory function; the rest is hexadecimal text. Blanks are fine only where a test
// normalizes the text before comparing. Rc2KeepsTheFirstEffectiveLength compares Plain and Cipher
// as written, so its rows must be lower case without blanks.
struct TVector {
  TSymmetricAlgorithmClass Class;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// Published vectors, each through ECB both ways.
TEST(Ciphers, PublishedVectors) {
  const TVector rows[] = {
      // FIPS 46-3 worked example and the classic "Now is t" block.
      {&TCipher_1DES::Create, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {&TCipher_1DES::Create, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
      // SP 800-67 example, three keys.
      {&TCipher_3DES::Create, "0123456789abcdef 23456789abcdef01 456789abcdef0123",
       "5468652071756663 6b2062726f776e20 666f78206a756d70",
       "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900"},
      // Schneier's Blowfish vectors.
      {&TCipher_Blowfish::Create, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {&TCipher_Blowfish::Create, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {&TCipher_Blowfish::Create, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {&TCipher_Blowfish::Create, "1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {&TCipher_Blowfish::Create, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {&TCipher_Blowfish::Create, "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
      {&TCipher_Blowfish::Create, "f0e1d2c3", "fedcba9876543210", "be1e639408640f05"},
      {&TCipher_Blowfish::Create, "f0e1d2c3b4a5968778695a4b3c2d1e0f", "fedcba9876543210",
       "93142887ee3be15c"},
      {&TCipher_Blowfish::Create, "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677",
       "fedcba9876543210", "05044b62fa52d080"},
      // RFC 2144 appendix B.1: 128-, 80- and 40-bit keys.
      {&TCipher_Cast128::Create, "0123456712345678234567893456789a", "0123456789abcdef",
       "238b4fe5847e44b2"},
      {&TCipher_Cast128::Create, "01234567123456782345", "0123456789abcdef", "eb6a711a2c02271b"},
      {&TCipher_Cast128::Create, "0123456712", "0123456789abcdef", "7ac816d16e9b302e"},
      // RFC 2268 section 5, vectors whose effective length is 8 x key length.
      {&TCipher_RC2::Create, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
      {&TCipher_RC2::Create, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
      {&TCipher_RC2::Create, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000",
       "2269552ab0f85ca6"},
  };
  for (const TVector& row : rows) {
    auto c = Keyed(row.Class, FromHex(row.Key));
    SCOPED_TRACE(std::string(c->ClassName()) + " key " + row.Key);
    // Both directions are checked against the published text rather than by a round trip, in which
    // matching faults in encryption and decryption could cancel out.
    EXPECT_EQ(ToHex(Encrypted(*c, FromHex(row.Plain))), ToHex(FromHex(row.Cipher)));
    EXPECT_EQ(ToHex(Decrypted(*c, FromHex(row.Cipher))), ToHex(FromHex(row.Plain)));
  }
}

// RC4 XORs the data with a key stream, so encrypting zero bytes returns the key stream itself, the
// form in which RFC 6229 lists it.
TEST(Ciphers, Rc4Vectors) {
  struct Row {
    TBytes key, plain;
    const char* cipher;
  } rows[] = {
      {test::Ascii("Secret"), test::Ascii("Attack at dawn"), "4543cb48deea40ac797757fb1333"},
      // RFC 6229, 40-bit key, key stream at offsets 0 and 16.
      {FromHex("0102030405"), TBytes(32, 0),
       "b2396305f03dc027ccc3524a0a1118a8 6982944f18fc82d589c403a47a0d0919"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cipher);
    auto c = Keyed(&TCipher_RC4::Create, row.key);
    TBytes cipher = Encrypted(*c, row.plain);
    EXPECT_EQ(ToHex(cipher), ToHex(FromHex(row.cipher)));
    // Rewinds the key stream. Encrypting the ciphertext from the start again removes the same
    // stream and gives back the plaintext.
    c->Reset();
    EXPECT_EQ(Encrypted(*c, cipher), row.plain);
  }
}

TEST(Ciphers, BlowfishCbcVector) {
  // Schneier's CBC example: "7654321 Now is the time for " and four zero bytes.
  TCipher_Blowfish bf;
  // No mode is set, so the chaining expected here comes from the default mode being CBC.
  bf.SetKey(FromHex("0123456789abcdeff0e1d2c3b4a59687"));
  bf.SetIV(FromHex("fedcba9876543210"));
  TBytes plain = FromHex("37363534333231204e6f77206973207468652074696d6520666f722000000000");
  TBytes cipher = Encrypted(bf, plain);
  EXPECT_EQ(ToHex(cipher), "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc");
  // Restores the chaining block to the IV set above. Otherwise decryption would start from the
  // last ciphertext block and the first plaintext block would come out wrong.
  bf.Reset();
  EXPECT_EQ(Decrypted(bf, cipher), plain);
}

// The little-endian variant differs only in how a block's two 32-bit halves are read and written.
// Reversing the bytes of each half before and after the standard cipher must therefore give the
// same result, and the key is passed to both unchanged.
TEST(Ciphers, BlowfishLittleEndianHalves) {
  const TBytes key = test::RandomBytes(20);
  auto be = Keyed(&TCipher_Blowfish::Create, key);
  auto le = Keyed(&TCipher_BlowfishLE::Create, key);
  auto swapHalves = [](TBytes b) {
    // Each group of four bytes is reversed on its own: 01 02 03 04 becomes 04 03 02 01, and the
    // two halves keep their places.
    for (size_t i = 0; i < b.size(); i += 4) std::reverse(b.begin() + i, b.begin() + i + 4);
    return b;
  };
  const TBytes plain = test::RandomBytes(64);
  EXPECT_EQ(Encrypted(*le, plain), swapHalves(Encrypted(*be, swapHalves(plain))));
  // The input need not be real ciphertext, because a block cipher can decrypt any block.
  EXPECT_EQ(Decrypted(*le, plain), swapHalves(Decrypted(*be, swapHalves(plain))));
}

TEST(Ciphers, BlowfishExpandKey) {
  const TBytes key = test::RandomBytes(16);
  const TBytes plain = test::RandomBytes(16);
  // With an all-zero salt the expansion is the standard key setup.
  TCipher_Blowfish expanded;
  expanded.ExpandKey(key, TBytes(16, 0));
  EXPECT_TRUE(expanded.KeySet());
  // Setting the mode after the expansion must leave the key schedule intact.
  expanded.SetMode(cmECB);
  auto standard = Keyed(&TCipher_Blowfish::Create, key);
  EXPECT_EQ(Encrypted(expanded, plain), Encrypted(*standard, plain));

  // A salt changes the schedule; expanding a keyed object continues from it.
  TCipher_Blowfish salted;
  salted.ExpandKey(key, FromHex("0102030405060708"));
  salted.SetMode(cmECB);
  TBytes once = Encrypted(salted, plain);
  EXPECT_NE(once, Encrypted(*standard, plain));
  // The same key and salt are applied again to the object that already holds the first expansion.
  // A different ciphertext proves that the schedule was not started afresh, so a caller who wants
  // the first result again needs a new object.
  salted.ExpandKey(key, FromHex("0102030405060708"));
  EXPECT_NE(Encrypted(salted, plain), once);

  // Empty, 3-byte and 5-byte salts are refused, and so is an empty key. A refused call must leave
  // a new object without a key, which the check of KeySet below confirms.
  struct Row {
    TBytes key, salt;
  } bad[] = {{key, {}}, {key, FromHex("010203")}, {key, FromHex("0102030405")}, {{}, FromHex("01020304")}};
  for (const Row& row : bad) {
    TCipher_Blowfish bf;
    EXPECT_THROW(bf.ExpandKey(row.key, row.salt), Exception) << ToHex(row.salt);
    EXPECT_FALSE(bf.KeySet());
  }
  TCipher_Blowfish bf;
  // This part pins only the message. That the 3-byte salt throws at all is already required by the
  // loop above.
  try {
    bf.ExpandKey(key, FromHex("010203"));
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid Initialization Vector");
  }
}

TEST(Ciphers, TripleDesKeyForms) {
  const TBytes k1 = test::RandomBytes(8), k2 = test::RandomBytes(8);
  const TBytes plain = test::RandomBytes(40);
  // A 16-byte key K1 K2 stands for the 24-byte key K1 K2 K1, so both forms must encrypt alike.
  TBytes twoKey = k1, threeKey = k1;
  twoKey.insert(twoKey.end(), k2.begin(), k2.end());
  threeKey.insert(threeKey.end(), k2.begin(), k2.end());
  threeKey.insert(threeKey.end(), k1.begin(), k1.end());
  auto a = Keyed(&TCipher_3DES::Create, twoKey);
  auto b = Keyed(&TCipher_3DES::Create, threeKey);
  EXPECT_EQ(Encrypted(*a, plain), Encrypted(*b, plain));

  // K1 = K2 = K3 collapses to single DES.
  TBytes same = k1;
  // Triple DES encrypts, decrypts and encrypts again. With three equal keys the first two steps
  // cancel, leaving one encryption.
  for (int i = 0; i < 2; ++i) same.insert(same.end(), k1.begin(), k1.end());
  auto triple = Keyed(&TCipher_3DES::Create, same);
  auto single = Keyed(&TCipher_1DES::Create, k1);
  EXPECT_EQ(Encrypted(*triple, plain), Encrypted(*single, plain));
  EXPECT_EQ(Decrypted(*triple, plain), Decrypted(*single, plain));
}

TEST(Ciphers, Cast128Rounds) {
  struct Row {
    size_t length;
    int rounds;
  } rows[] = {{5, 12}, {10, 12}, {11, 16}, {16, 16}};
  for (const Row& row : rows) {
    TCipher_Cast128 cast;
    cast.SetKey(TBytes(row.length, 0x42));
    EXPECT_EQ(cast.Rounds(), row.rounds) << row.length;
  }
}

// RFC 2268's vectors with an effective length other than 8 x key length are
// reached by keying the object first with an 8-byte key (64 bits).
TEST(Ciphers, Rc2KeepsTheFirstEffectiveLength) {
  const TVector rows[] = {
      {&TCipher_RC2::Create, "88", "0000000000000000", "61a8a244adacccf0"},
      {&TCipher_RC2::Create, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
      {&TCipher_RC2::Create, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000",
       "1a807d272bbe5db1"},
  };
  for (const TVector& row : rows) {
    SCOPED_TRACE(row.Key);
    TCipher_RC2 rc2;
    rc2.SetMode(cmECB);
    // The first key fixes the effective length at 8 * 8 = 64 bits. The later keys of 1, 7 and 16
    // bytes must keep it instead of moving to 8, 56 or 128 bits, and each vector's ciphertext
    // depends on that.
    rc2.SetKey(TBytes(8, 0));
    EXPECT_EQ(rc2.EffectiveKeyBits(), 64);
    rc2.SetKey(FromHex(row.Key));
    EXPECT_EQ(rc2.EffectiveKeyBits(), 64);
    EXPECT_EQ(ToHex(Encrypted(rc2, FromHex(row.Plain))), row.Cipher);
    EXPECT_EQ(ToHex(Decrypted(rc2, FromHex(row.Cipher))), row.Plain);
  }
}

TEST(Ciphers, Rc4StreamAndReset) {
  const TBytes key = test::RandomBytes(16);
  const TBytes plain = test::RandomBytes(40);
  auto whole = Keyed(&TCipher_RC4::Create, key);
  TBytes once = Encrypted(*whole, plain);

  auto split = Keyed(&TCipher_RC4::Create, key);
  // The first piece is 32 bytes, one whole RC4 block in this framework, and the second is the 8
  // bytes left over. The second call has to pick up the key stream at offset 32.
  TBytes a(plain.begin(), plain.begin() + 32), b(plain.begin() + 32, plain.end());
  a = Encrypted(*split, a);
  b = Encrypted(*split, b);
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, once);

  // After a rewind, encrypting the ciphertext acts as decryption, since the same key stream is
  // XORed in twice.
  whole->Reset();
  EXPECT_EQ(Encrypted(*whole, once), plain);
  // A new key restarts the stream too.
  whole->SetKey(key);
  EXPECT_EQ(Encrypted(*whole, plain), once);
}

// The framework's CBC rule on 32-byte RC4 blocks: each block is XORed with
// the previous one before the key stream; a partial block takes key stream
// over the chaining block.
TEST(Ciphers, Rc4InCbcMode) {
  const TBytes key = test::RandomBytes(16);
  // 71 bytes make two 32-byte blocks and a partial block of 7.
  const TBytes plain = test::RandomBytes(32 * 2 + 7);
  auto stream = Keyed(&TCipher_RC4::Create, key);
  // Encrypting zeros yields the bare key stream, long enough for the whole message, from which the
  // expected text is built by hand.
  TBytes ks = Encrypted(*stream, TBytes(plain.size(), 0));

  TBytes expect = plain;
  // No IV is set on the cipher under test, so its chain is expected to begin with zeros.
  TBytes chain(32, 0);
  for (size_t b = 0; b < 2; ++b) {
    for (size_t i = 0; i < 32; ++i) expect[32 * b + i] ^= chain[i] ^ ks[32 * b + i];
    // The next block chains on the finished ciphertext, so this must follow the loop that
    // completes the block.
    chain.assign(expect.begin() + 32 * b, expect.begin() + 32 * b + 32);
  }
  // The last 7 bytes use the start of the second ciphertext block and key stream bytes 64 to 70.
  // The stream simply runs on, and the chaining block is not encrypted separately.
  for (size_t i = 0; i < 7; ++i) expect[64 + i] ^= chain[i] ^ ks[64 + i];

  auto cbc = Keyed(&TCipher_RC4::Create, key, cmCBC);
  TBytes cipher = Encrypted(*cbc, plain);
  EXPECT_EQ(ToHex(cipher), ToHex(expect));
  cbc->Reset();
  EXPECT_EQ(Decrypted(*cbc, cipher), plain);
}

// CBC with an 8-byte block on 20 bytes: two whole blocks, then the last 4
// bytes XORed with E(second ciphertext block).
TEST(Ciphers, CbcPartialBlockWithEightByteBlocks) {
  const TBytes key = test::RandomBytes(8), iv = test::RandomBytes(8);
  const TBytes plain = test::RandomBytes(20);
  auto cbc = Keyed(&TCipher_1DES::Create, key, cmCBC);
  cbc->SetIV(iv);
  TBytes cipher = Encrypted(*cbc, plain);

  // The expected text is assembled from whole-block operations: CBC over the first 16 bytes, then
  // the second ciphertext block encrypted in ECB as a mask for the other 4.
  auto reference = Keyed(&TCipher_1DES::Create, key, cmCBC);
  reference->SetIV(iv);
  TBytes head = Encrypted(*reference, TBytes(plain.begin(), plain.begin() + 16));
  auto ecb = Keyed(&TCipher_1DES::Create, key);
  TBytes mask = Encrypted(*ecb, TBytes(head.begin() + 8, head.end()));
  for (size_t i = 0; i < 4; ++i) head.push_back(plain[16 + i] ^ mask[i]);
  EXPECT_EQ(ToHex(cipher), ToHex(head));

  // A fresh object decrypts with only the key and IV, so nothing left over from encrypting can
  // help it.
  auto back = Keyed(&TCipher_1DES::Create, key, cmCBC);
  back->SetIV(iv);
  EXPECT_EQ(Decrypted(*back, cipher), plain);

  // CBC in pieces continues one stream.
  cbc->Reset();
  // Two calls of one block each must match the first 16 bytes of the single call, starting again
  // from the IV that Reset restored.
  TBytes a = Encrypted(*cbc, TBytes(plain.begin(), plain.begin() + 8));
  TBytes b = Encrypted(*cbc, TBytes(plain.begin() + 8, plain.begin() + 16));
  a.insert(a.end(), b.begin(), b.end());
  EXPECT_EQ(a, TBytes(cipher.begin(), cipher.begin() + 16));
}

// RFC 2144 appendix B.2: one million rounds of keying and encrypting.
TEST(Ciphers, Cast128MaintenanceTest) {
  // Both 16-byte values serve in turn as data and as key, starting out equal. Every result feeds
  // the next key, so one wrong bit anywhere spoils the final values.
  TBytes a = FromHex("0123456712345678234567893456789a"), b = a;
  TCipher_Cast128 ca, cb;
  ca.SetMode(cmECB);
  cb.SetMode(cmECB);
  for (int i = 0; i < 1000000; ++i) {
    cb.SetKey(b);
    cb.Encrypt(a.data(), a.data(), 16);
    // This key is the value just encrypted in the lines above, not the one from the previous
    // round, so the two halves of the loop cannot be swapped.
    ca.SetKey(a);
    ca.Encrypt(b.data(), b.data(), 16);
  }
  EXPECT_EQ(ToHex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
  EXPECT_EQ(ToHex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
}

// Pairs a cipher class with OpenSSL's names for it in both modes.
struct TReference {
  TSymmetricAlgorithmClass Class;
  const char* Ecb;
  const char* Cbc;
  // Key lengths in bytes. A random key has MinKey plus a multiple of KeyStep, up to MaxKey.
  size_t MinKey, MaxKey, KeyStep;
  // Set for RC2, where OpenSSL must also be told the effective key length in bits.
  bool Rc2Bits;
};

TEST(Ciphers, AgreeWithOpenSsl) {
  const TReference rows[] = {
      {&TCipher_1DES::Create, "DES-ECB", "DES-CBC", 8, 8, 8, false},
      {&TCipher_3DES::Create, "DES-EDE-ECB", "DES-EDE-CBC", 16, 16, 8, false},
      {&TCipher_3DES::Create, "DES-EDE3-ECB", "DES-EDE3-CBC", 24, 24, 8, false},
      {&TCipher_Blowfish::Create, "BF-ECB", "BF-CBC", 4, 56, 1, false},
      {&TCipher_Cast128::Create, "CAST5-ECB", "CAST5-CBC", 5, 16, 1, false},
      {&TCipher_RC2::Create, "RC2-ECB", "RC2-CBC", 1, 128, 1, true},
  };
  for (const TReference& row : rows) {
    for (int round = 0; round < 40; ++round) {
      // Adding 1 makes MaxKey reachable: Blowfish chooses among (56 - 4) / 1 + 1 = 53 lengths.
      // Where both limits are equal only one choice remains.
      size_t keyLen =
          row.MinKey + row.KeyStep * test::RandomBelow((row.MaxKey - row.MinKey) / row.KeyStep + 1);
      TBytes key = test::RandomBytes(keyLen), iv = test::RandomBytes(8);
      TBytes plain = test::RandomBytes(8 * test::RandomBelow(64));
      // A newly made RC2 object takes 8 bits per key byte as its effective length, so a 5-byte key
      // needs 40 on the OpenSSL side.
      int bits = row.Rc2Bits ? int(keyLen * 8) : 0;
      for (bool cbc : {false, true}) {
        const char* name = cbc ? row.Cbc : row.Ecb;
        SCOPED_TRACE(std::string(name) + " key " + ToHex(key) + " length " +
                     std::to_string(plain.size()));
        // A new object is made for each run. For RC2 this is essential, because a reused one would
        // keep the effective length of its first key.
        auto c = Keyed(row.Class, key, cbc ? cmCBC : cmECB);
        c->SetIV(iv);
        TBytes theirs = test::EvpCrypt(name, key, iv, plain, true, bits);
        // Two calls at a random block boundary continue one stream.
        size_t split = 8 * test::RandomBelow(plain.size() / 8 + 1);
        TBytes ours = Encrypted(*c, TBytes(plain.begin(), plain.begin() + split));
        TBytes rest = Encrypted(*c, TBytes(plain.begin() + split, plain.end()));
        ours.insert(ours.end(), rest.begin(), rest.end());
        ASSERT_EQ(ToHex(ours), ToHex(theirs));
        // Returns the chain to the IV, so decryption can start at the first block.
        c->Reset();
        ASSERT_EQ(ToHex(Decrypted(*c, theirs)), ToHex(plain));
        // Also confirms that OpenSSL reverses its own output with these settings, so the reference
        // text is sound.
        ASSERT_EQ(ToHex(test::EvpCrypt(name, key, iv, theirs, false, bits)), ToHex(plain));
      }
    }
  }
}

TEST(Ciphers, Rc4AgreesWithOpenSsl) {
  for (int round = 0; round < 40; ++round) {
    // Lengths run from 5 bytes to 256, the most RC4's key setup can use.
    TBytes key = test::RandomBytes(5 + test::RandomBelow(252));
    // Any byte count will do, including none, because a stream cipher has no block to fill in this
    // mode.
    TBytes plain = test::RandomBytes(test::RandomBelow(300));
    SCOPED_TRACE("key length " + std::to_string(key.size()) + " length " +
                 std::to_string(plain.size()));
    auto c = Keyed(&TCipher_RC4::Create, key);
    ASSERT_EQ(ToHex(Encrypted(*c, plain)), ToHex(test::EvpCrypt("RC4", key, {}, plain, true)));
  }
}

}  // namespace
}  // namespace kx

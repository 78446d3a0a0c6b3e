// AES: the FIPS 197 and SP 800-38A/38D vectors and differential runs against
// OpenSSL, each on both code paths (AES instructions and portable tables).
#include <gtest/gtest.h>

#include "CipherTestUtil.h"
#include "crypto/KxCipher.h"

namespace kx {
namespace {

using test::FromHex;
using test::ToHex;

// Param: true = AES instructions (skipped on a processor without them),
// false = the portable code forced.
class AesPath : public ::testing::TestWithParam<bool> {
 protected:
  // GTEST_SKIP returns at once, so on a processor without the instructions the switch is not
  // touched and the test body does not run.
  void SetUp() override {
    if (GetParam() && !TCipher_Rijndael::HardwareAvailable()) GTEST_SKIP() << "no AES instructions";
    TCipher_Rijndael::SetHardwareEnabled(GetParam());
  }
  // The switch is static and outlives the test. Without this, everything that runs later in the
  // same process would stay on the portable code after a Portable case.
  void TearDown() override { TCipher_Rijndael::SetHardwareEnabled(true); }
};

// Each TEST_P below runs once per value, and the name generator turns the flag into a readable
// suffix.
INSTANTIATE_TEST_SUITE_P(Paths, AesPath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AesNi" : "Portable"; });

// Works in place on its own copy, with source and destination the same buffer, so the caller's
// data survive. The cipher object is taken by reference and keeps its chaining state, so
// successive calls continue one stream unless the caller sets the IV or resets.
TBytes Crypt(TSymmetricAlgorithm& c, TBytes data, bool encrypt) {
  if (encrypt)
    c.Encrypt(data.data(), data.data(), int32_t(data.size()));
  else
    c.Decrypt(data.data(), data.data(), int32_t(data.size()));
  return data;
}

// The round count follows from the key length, as the number of 32-bit key words plus 6: 16 bytes
// give 4 + 6 = 10, 24 give 12 and 32 give 14.
TEST_P(AesPath, Fips197AppendixC) {
  struct Row {
    const char* key;
    const char* cipher;
    int rounds;
  } rows[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  const TBytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    TCipher_Rijndael aes;
    aes.SetMode(cmECB);
    aes.SetKey(FromHex(row.key));
    EXPECT_EQ(aes.Rounds(), row.rounds);
    EXPECT_EQ(ToHex(Crypt(aes, plain, true)), row.cipher);
    EXPECT_EQ(Crypt(aes, FromHex(row.cipher), false), plain);
    // The single-block entry points give the same.
    TBytes block = plain;
    aes.EncodeBlock(block.data(), 0, 0);
    EXPECT_EQ(ToHex(block), row.cipher);
    aes.DecodeBlock(block.data(), 0, 0);
    EXPECT_EQ(block, plain);
  }
}

// One object keyed again and again: the inverse cipher's keys, built on
// the first decryption, always belong to the current key, whatever the
// previous key was used for (FIPS 197 appendix C).
TEST_P(AesPath, DecryptionFollowsEachNewKey) {
  struct Step {
    const char* key;
    const char* cipher;
    // Chooses whether the new key is first used for decryption or for encryption. Decrypting first
    // shows at once if inverse keys of the previous key were still in use.
    bool decryptFirst;
  } steps[] = {
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", true},
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", true},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", false},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", false},
  };
  const TBytes plain = FromHex("00112233445566778899aabbccddeeff");
  // The object is shared by all steps on purpose. The key lengths run 32, 16, 24, 32, so the
  // schedule both shrinks and grows.
  TCipher_Rijndael aes;
  aes.SetMode(cmECB);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    aes.SetKey(FromHex(step.key));
    if (step.decryptFirst) {
      EXPECT_EQ(Crypt(aes, FromHex(step.cipher), false), plain);
    }
    EXPECT_EQ(ToHex(Crypt(aes, plain, true)), step.cipher);
    // For rows that began with encryption this is the first decryption under the key. For the
    // others it repeats one with the inverse keys already built.
    EXPECT_EQ(Crypt(aes, FromHex(step.cipher), false), plain);
  }
}

const char* const kSp38aKey = "2b7e151628aed2a6abf7158809cf4f3c";
// The blanks only separate blocks for the reader. Expected text goes through FromHex and ToHex
// before a comparison, which removes them.
const char* const kSp38aPlain =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";

TEST_P(AesPath, Sp80038aModes) {
  struct Row {
    TCipherMode mode;
    const char* iv;
    const char* cipher;
  } rows[] = {
      {cmECB, "",
       "3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4"},
      {cmCBC, "000102030405060708090a0b0c0d0e0f",
       "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7"},
      {cmCTR, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       "874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    TCipher_Rijndael aes;
    aes.SetMode(row.mode);
    aes.SetKey(FromHex(kSp38aKey));
    // Rows without an IV text, as for ECB, skip the call.
    if (*row.iv) aes.SetIV(FromHex(row.iv));
    EXPECT_EQ(ToHex(Crypt(aes, FromHex(kSp38aPlain), true)), ToHex(FromHex(row.cipher)));
    // Decrypting needs the IV again: CTR's counter has moved on.
    if (*row.iv) aes.SetIV(FromHex(row.iv));
    // Reset has to keep the IV that was just set. If it cleared it, the CBC and CTR rows would
    // decrypt to the wrong text.
    aes.Reset();
    EXPECT_EQ(ToHex(Crypt(aes, FromHex(row.cipher), false)), ToHex(FromHex(kSp38aPlain)));
  }
}

// Encrypting in two calls must give the same bytes as one call, so the last ciphertext block or
// the counter has to be carried over inside the object.
TEST_P(AesPath, ChainingCarriesAcrossCalls) {
  const TBytes plain = FromHex(kSp38aPlain);
  for (TCipherMode mode : {cmCBC, cmCTR}) {
    SCOPED_TRACE(mode);
    TCipher_Rijndael aes;
    aes.SetMode(mode);
    aes.SetKey(FromHex(kSp38aKey));
    aes.SetIV(FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
    TBytes whole = Crypt(aes, plain, true);
    // The splits lie on block boundaries because in CBC a shorter piece would go through the
    // separate rule for a partial last block.
    for (size_t split : {16u, 32u, 48u}) {
      // Setting the IV again is enough to restart the stream; the key stays in place.
      aes.SetIV(FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
      TBytes a(plain.begin(), plain.begin() + split), b(plain.begin() + split, plain.end());
      a = Crypt(aes, a, true);
      b = Crypt(aes, b, true);
      a.insert(a.end(), b.begin(), b.end());
      EXPECT_EQ(a, whole) << "split at " << split;
    }
  }
}

// GCM test cases 1-3 (12-byte IV, no AAD), as used to validate SP 800-38D.
TEST_P(AesPath, GcmVectors) {
  struct Row {
    const char *key, *iv, *plain, *cipher, *tag;
  } rows[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    TCipher_Rijndael aes;
    // Here the key is set before the mode, while other tests do the reverse, so neither call may
    // undo the other.
    aes.SetKey(FromHex(row.key));
    aes.SetMode(cmGCM);
    aes.SetIV(FromHex(row.iv));
    TBytes cipher = Crypt(aes, FromHex(row.plain), true);
    EXPECT_EQ(ToHex(cipher), row.cipher);
    // The tag is read after the whole message has gone through Encrypt. The first row shows that
    // an empty message has a tag as well.
    EXPECT_EQ(ToHex(aes.GetTag()), row.tag);

    aes.SetIV(FromHex(row.iv));
    TBytes tag = FromHex(row.tag);
    // The expected tag must be in place before Decrypt, which compares it and throws when it does
    // not match.
    aes.SetTag(tag, 0, int32_t(tag.size()));
    EXPECT_EQ(ToHex(Crypt(aes, cipher, false)), row.plain);
  }
}

// Any tag other than the full correct one must make Decrypt throw and leave zeros in the output.
TEST_P(AesPath, GcmRejectsBadTagAndWipesTheBuffer) {
  const TBytes key = FromHex("feffe9928665731c6d6a8f9467308308");
  const TBytes iv = FromHex("cafebabefacedbaddecaf888");
  TCipher_Rijndael aes;
  aes.SetKey(key);
  aes.SetMode(cmGCM);
  aes.SetIV(iv);
  // 40 bytes are two blocks and a half, so the wipe must reach a partial block too.
  TBytes data = test::RandomBytes(40);
  TBytes cipher = Crypt(aes, data, true);
  TBytes good = aes.GetTag();

  struct Row {
    const char* name;
    TBytes tag;
  } rows[] = {
      {"no tag set", {}},
      {"one bit off", [&] { TBytes t = good; t[15] ^= 1; return t; }()},
      {"truncated", TBytes(good.begin(), good.begin() + 12)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    aes.SetIV(iv);
    aes.SetTag(row.tag, 0, int32_t(row.tag.size()));
    // Decrypt overwrites the buffer even when it fails, so each row needs a fresh copy of the
    // ciphertext.
    TBytes buf = cipher;
    try {
      aes.Decrypt(buf.data(), buf.data(), int32_t(buf.size()));
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Encrypted data is corrupt");
    }
    EXPECT_EQ(buf, TBytes(buf.size(), 0)) << "unauthenticated plaintext left behind";
  }
}

// The counter is the low 15 bytes, big-endian, and byte 0 stays fixed. From 00ff...ff the next
// block is therefore all zeros, where a full 128-bit increment would give 0100...00. The second
// row shows an ordinary carry, 01ff to 0200.
TEST_P(AesPath, CounterStepNeverCarriesIntoByteZero) {
  struct Row {
    const char *iv, *next;
  } rows[] = {
      {"00ffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
      {"000000000000000000000000000001ff", "00000000000000000000000000000200"},
      {"7fffffffffffffffffffffffffffff00", "7fffffffffffffffffffffffffffff01"},
  };
  const TBytes key = FromHex(kSp38aKey);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.iv);
    TCipher_Rijndael ctr;
    ctr.SetMode(cmCTR);
    ctr.SetKey(key);
    ctr.SetIV(FromHex(row.iv));
    // Encrypting zeros exposes the key stream, which is the encryption of the counter blocks. ECB
    // over the two expected counters must give the same 32 bytes.
    TBytes stream = Crypt(ctr, TBytes(32, 0), true);

    TCipher_Rijndael ecb;
    ecb.SetMode(cmECB);
    ecb.SetKey(key);
    TBytes counters = FromHex(row.iv);
    TBytes next = FromHex(row.next);
    counters.insert(counters.end(), next.begin(), next.end());
    EXPECT_EQ(ToHex(stream), ToHex(Crypt(ecb, counters, true)));
  }
}

// Builds the OpenSSL name, such as AES-192-CBC for 24 bytes. The returned pointer refers to a
// static string that the next call overwrites, so it must be used before then and not shared
// between threads.
const char* AesName(size_t keyBytes, const char* mode) {
  static std::string name;
  name = "AES-" + std::to_string(keyBytes * 8) + "-" + mode;
  return name.c_str();
}

TEST_P(AesPath, AgreesWithOpenSslOnRandomInput) {
  for (int round = 0; round < 200; ++round) {
    size_t keyLen = 16 + 8 * test::RandomBelow(3);
    // Only whole blocks, possibly none: a partial CBC block follows this framework's own rule,
    // which OpenSSL's CBC does not have.
    size_t blocks = test::RandomBelow(40);
    TBytes key = test::RandomBytes(keyLen), iv = test::RandomBytes(16);
    TBytes plain = test::RandomBytes(16 * blocks);
    for (TCipherMode mode : {cmECB, cmCBC, cmCTR}) {
      const char* modeName = mode == cmECB ? "ECB" : mode == cmCBC ? "CBC" : "CTR";
      SCOPED_TRACE(std::string(modeName) + " key " + ToHex(key) + " blocks " +
                   std::to_string(blocks));
      TCipher_Rijndael aes;
      aes.SetMode(mode);
      aes.SetKey(key);
      aes.SetIV(iv);
      TBytes ours = Crypt(aes, plain, true);
      TBytes theirs = test::EvpCrypt(AesName(keyLen, modeName), key, iv, plain, true);
      // ASSERT ends the test at the first mismatch, so one fault is not reported for hundreds of
      // rounds.
      ASSERT_EQ(ToHex(ours), ToHex(theirs));
      aes.SetIV(iv);
      aes.Reset();
      ASSERT_EQ(Crypt(aes, ours, false), plain);
    }
  }
}

TEST_P(AesPath, GcmAgreesWithOpenSslForEveryIvLength) {
  for (int round = 0; round < 100; ++round) {
    TBytes key = test::RandomBytes(16 + 8 * test::RandomBelow(3));
    // SP 800-38D uses a 12-byte IV directly in the first counter block but hashes an IV of any
    // other length, so varying the length reaches both ways.
    TBytes iv = test::RandomBytes(1 + test::RandomBelow(16));
    TBytes plain = test::RandomBytes(test::RandomBelow(100));
    SCOPED_TRACE("iv " + ToHex(iv) + " length " + std::to_string(plain.size()));
    TCipher_Rijndael aes;
    aes.SetMode(cmGCM);
    aes.SetKey(key);
    aes.SetIV(iv);
    TBytes tag;
    TBytes theirs = test::EvpGcmEncrypt(key, iv, {}, plain, tag);
    ASSERT_EQ(ToHex(Crypt(aes, plain, true)), ToHex(theirs));
    ASSERT_EQ(ToHex(aes.GetTag()), ToHex(tag));
  }
}

// A descendant may supply additional authenticated data.
class TAadAes : public TCipher_Rijndael {
 public:
  // AAD() yields a reference to the base class's data, so assigning to it stores the bytes there.
  // It has to be called before the message is processed, because the tag covers these bytes too.
  void SetAAD(const TBytes& aad) { AAD() = aad; }
};

TEST_P(AesPath, GcmHashesAdditionalData) {
  // The lengths cover less than a block, exactly one block, one block and a part, and two blocks
  // and a part, since GCM zero-pads the data to a block boundary before hashing the text.
  for (size_t aadLen : {1u, 16u, 20u, 33u}) {
    SCOPED_TRACE(aadLen);
    TBytes key = test::RandomBytes(16), iv = test::RandomBytes(12);
    TBytes aad = test::RandomBytes(aadLen), plain = test::RandomBytes(37);
    TAadAes aes;
    aes.SetMode(cmGCM);
    aes.SetKey(key);
    aes.SetAAD(aad);
    aes.SetIV(iv);
    TBytes tag;
    TBytes theirs = test::EvpGcmEncrypt(key, iv, aad, plain, tag);
    EXPECT_EQ(ToHex(Crypt(aes, plain, true)), ToHex(theirs));
    EXPECT_EQ(ToHex(aes.GetTag()), ToHex(tag));
  }
}

// A partial last CBC block is XORed with E(last ciphertext block), in both
// directions, and Decrypt restores it.
TEST_P(AesPath, CbcPartialLastBlock) {
  TBytes key = test::RandomBytes(16), iv = test::RandomBytes(16);
  TBytes plain = test::RandomBytes(36);
  // No mode is set, so the test depends on CBC being the default.
  TCipher_Rijndael aes;
  aes.SetKey(key);
  aes.SetIV(iv);
  TBytes ours = Crypt(aes, plain, true);

  TBytes head(plain.begin(), plain.begin() + 32);
  TBytes expect = test::EvpCrypt("AES-128-CBC", key, iv, head, true);
  TBytes lastCipher(expect.end() - 16, expect.end());
  // The mask is the raw encryption of the last whole ciphertext block, and only its first 4 bytes
  // are used for the 36 - 32 remaining bytes.
  TBytes mask = test::EvpCrypt("AES-128-ECB", key, {}, lastCipher, true);
  for (size_t i = 0; i < 4; ++i) expect.push_back(plain[32 + i] ^ mask[i]);
  EXPECT_EQ(ToHex(ours), ToHex(expect));

  // Reset goes back to the IV given earlier, so it need not be set again.
  aes.Reset();
  EXPECT_EQ(Crypt(aes, ours, false), plain);
}

}  // namespace
}  // namespace kx

// The cipher framework's own rules: key lengths, IV handling, modes, Reset,
// the failures and their texts, and the transform interface.
#include <gtest/gtest.h>

#include <cstring>

#include "CipherTestUtil.h"
#include "crypto/KxCipher.h"

namespace kx {
namespace {

using test::Decrypted;
using test::Encrypted;
using test::Hex;
using test::ToHex;

// Turns a failure into text that a test can compare. A call that throws nothing gives "(no
// exception)", so a check that expects a failure text fails instead of passing unnoticed. Only
// exceptions derived from Exception are turned into text; another type goes on to the test
// framework.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

// Builds each cipher through its class function and reads it through the base type, before any key
// is given. The key size reported at this stage is the longest one the class takes, such as 56 for
// TCipher_Blowfish, whose range KeyLengths gives as 4-56.
TEST(SymmetricAlgorithm, CreationDefaults) {
  struct Row {
    TSymmetricAlgorithmClass cls;
    const char* name;
    int32_t keySize, blockSize;
  } rows[] = {
      {&TCipher_Rijndael::Create, "TCipher_Rijndael", 32, 16},
      {&TCipher_1DES::Create, "TCipher_1DES", 8, 8},
      {&TCipher_3DES::Create, "TCipher_3DES", 24, 8},
      {&TCipher_Blowfish::Create, "TCipher_Blowfish", 56, 8},
      {&TCipher_BlowfishLE::Create, "TCipher_BlowfishLE", 56, 8},
      {&TCipher_Cast128::Create, "TCipher_Cast128", 16, 8},
      {&TCipher_RC2::Create, "TCipher_RC2", 128, 8},
      {&TCipher_RC4::Create, "TCipher_RC4", 256, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<TSymmetricAlgorithm> c = row.cls();
    EXPECT_STREQ(c->ClassName(), row.name);
    EXPECT_EQ(c->GetKeySize(), row.keySize);
    EXPECT_EQ(c->GetBlockSize(), row.blockSize);
    EXPECT_EQ(c->GetMode(), cmCBC);
    EXPECT_EQ(c->GetPadding(), pmNone);
    EXPECT_FALSE(c->KeySet());
    // Eight bytes are only half a Rijndael block, yet the missing key is what has to be reported,
    // so the expected text is the same for every row apart from the class name.
    uint8_t b[8] = {};
    EXPECT_EQ(ErrorOf([&] { c->Encrypt(b, b, 8); }),
              std::string(row.name) + " is not initialized. Set Key first");
    EXPECT_EQ(ErrorOf([&] { c->Decrypt(b, b, 8); }),
              std::string(row.name) + " is not initialized. Set Key first");
  }
}

// The failure texts name only the shortest and longest key, but being inside that range is not
// enough: 20 bytes are refused for both Rijndael and 3DES, which take 16, 24 or 32 and 16 or 24.
TEST(SymmetricAlgorithm, KeyLengths) {
  struct Row {
    TSymmetricAlgorithmClass cls;
    size_t length;
    const char* failure;  // null: accepted
  } rows[] = {
      {&TCipher_Rijndael::Create, 16, nullptr},
      {&TCipher_Rijndael::Create, 24, nullptr},
      {&TCipher_Rijndael::Create, 32, nullptr},
      {&TCipher_Rijndael::Create, 20, "Keysize for TCipher_Rijndael must be 16-32 bytes"},
      {&TCipher_Rijndael::Create, 0, "Keysize for TCipher_Rijndael must be 16-32 bytes"},
      {&TCipher_Rijndael::Create, 40, "Keysize for TCipher_Rijndael must be 16-32 bytes"},
      {&TCipher_1DES::Create, 8, nullptr},
      {&TCipher_1DES::Create, 16, "Keysize for TCipher_1DES must be 8-8 bytes"},
      {&TCipher_3DES::Create, 16, nullptr},
      {&TCipher_3DES::Create, 24, nullptr},
      {&TCipher_3DES::Create, 8, "Keysize for TCipher_3DES must be 16-24 bytes"},
      {&TCipher_3DES::Create, 20, "Keysize for TCipher_3DES must be 16-24 bytes"},
      {&TCipher_Blowfish::Create, 4, nullptr},
      {&TCipher_Blowfish::Create, 56, nullptr},
      {&TCipher_Blowfish::Create, 3, "Keysize for TCipher_Blowfish must be 4-56 bytes"},
      {&TCipher_Blowfish::Create, 57, "Keysize for TCipher_Blowfish must be 4-56 bytes"},
      {&TCipher_Cast128::Create, 5, nullptr},
      {&TCipher_Cast128::Create, 17, "Keysize for TCipher_Cast128 must be 5-16 bytes"},
      {&TCipher_RC2::Create, 1, nullptr},
      {&TCipher_RC2::Create, 128, nullptr},
      {&TCipher_RC2::Create, 129, "Keysize for TCipher_RC2 must be 1-128 bytes"},
      {&TCipher_RC4::Create, 5, nullptr},
      {&TCipher_RC4::Create, 256, nullptr},
      {&TCipher_RC4::Create, 4, "Keysize for TCipher_RC4 must be 5-256 bytes"},
  };
  for (const Row& row : rows) {
    std::unique_ptr<TSymmetricAlgorithm> c = row.cls();
    SCOPED_TRACE(std::string(c->ClassName()) + " " + std::to_string(row.length));
    // A working key first: a refused key must leave the object without one.
    c->SetKey(TBytes(c->GetKeySize(), 1));
    // Without this check a cipher that had never taken the first key would also pass the KeySet
    // test after the refusal.
    ASSERT_TRUE(c->KeySet());
    if (!row.failure) {
      c->SetKey(TBytes(row.length, 7));
      EXPECT_TRUE(c->KeySet());
      // The reported size follows the installed key: in the 4-byte Blowfish row it is 56 after the
      // working key and 4 after this one.
      EXPECT_EQ(c->GetKeySize(), int32_t(row.length));
      continue;
    }
    // The text has two lines joined by CR LF: a fixed first line, then the class name with its
    // range.
    EXPECT_EQ(ErrorOf([&] { c->SetKey(TBytes(row.length, 7)); }),
              std::string("Length from Encryption key is invalid.\r\n") + row.failure);
    EXPECT_FALSE(c->KeySet());
    uint8_t b[8] = {};
    // The flag alone would not show that the earlier key is out of use, so an encryption is tried
    // as well.
    EXPECT_NE(ErrorOf([&] { c->Encrypt(b, b, 8); }).find("is not initialized"),
              std::string::npos);
  }
}

TEST(SymmetricAlgorithm, IvRules) {
  const TBytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  TCipher_Rijndael aes;
  aes.SetKey(key);
  EXPECT_EQ(ErrorOf([&] { aes.SetIV(TBytes{}); }), "Invalid Initialization Vector");
  EXPECT_EQ(ErrorOf([&] { aes.SetIV(TBytes(17, 0)); }), "Invalid Initialization Vector");
  // Each length here fits a block; it is the range that is wrong. Offset 8 plus 16 bytes ends at
  // 24 in a 16-byte array, and in the next line the offset is negative.
  EXPECT_EQ(ErrorOf([&] { aes.SetIV(TBytes(16, 0), 8, 16); }), "Invalid Initialization Vector");
  EXPECT_EQ(ErrorOf([&] { aes.SetIV(TBytes(16, 0), -1, 4); }), "Invalid Initialization Vector");

  // A short IV fills the start of the IV block; the rest stays zero.
  const TBytes plain = test::RandomBytes(32);
  aes.SetIV(Hex("0102030405060708"));
  TBytes shortIv = Encrypted(aes, plain);
  // No Reset is needed in between, because SetIV also restarts the chain. If it did not, this run
  // would go on from the last block of the run before and could not match.
  aes.SetIV(Hex("01020304050607080000000000000000"));
  EXPECT_EQ(Encrypted(aes, plain), shortIv);

  // An offset selects where the IV starts.
  TBytes padded = Hex("ffff01020304050607080000000000000000");
  // Skips the two ff bytes; 2 + 16 = 18 is the whole array, so this range ends exactly at its last
  // byte.
  aes.SetIV(padded, 2, 16);
  EXPECT_EQ(Encrypted(aes, plain), shortIv);

  // An IV given before the key is lost: key installation zeroes it.
  TCipher_Rijndael early;
  early.SetIV(Hex("0102030405060708090a0b0c0d0e0f10"));
  early.SetKey(key);
  TCipher_Rijndael zero;
  zero.SetKey(key);
  // The second object never got an IV, so equal output shows that both chains began at zero.
  EXPECT_EQ(Encrypted(early, plain), Encrypted(zero, plain));

  // A stream cipher accepts an empty IV and ignores it.
  TCipher_RC4 rc4;
  rc4.SetKey(Hex("0102030405"));
  rc4.SetIV(TBytes{});
  // The content is ignored but the length is still checked: 33 bytes are refused.
  EXPECT_EQ(ErrorOf([&] { rc4.SetIV(TBytes(33, 0)); }), "Invalid Initialization Vector");
}

// Follows the CBC chain through one object. Calls continue each other until something rewinds the
// chain to the IV last set.
TEST(SymmetricAlgorithm, CbcResetAndEncryptAndReset) {
  TCipher_Rijndael aes;
  aes.SetKey(test::RandomBytes(16));
  aes.SetIV(test::RandomBytes(16));
  const TBytes plain = test::RandomBytes(32);
  TBytes first = Encrypted(aes, plain);
  TBytes second = Encrypted(aes, plain);
  EXPECT_NE(first, second) << "the chain carries over";
  aes.Reset();
  // The IV was random, so matching the first output shows that Reset goes back to that IV and not
  // to zero.
  EXPECT_EQ(Encrypted(aes, plain), first);

  TBytes buf = plain;
  // The comparison above moved the chain on, so it has to be rewound before the next run can be
  // compared with the first.
  aes.Reset();
  aes.EncryptAndReset(buf.data(), int32_t(buf.size()));
  EXPECT_EQ(buf, first);
  // There is deliberately no Reset before this line: the match proves that EncryptAndReset rewound
  // the chain itself.
  EXPECT_EQ(Encrypted(aes, plain), first);
}

TEST(SymmetricAlgorithm, ZeroCountChangesNothing) {
  TCipher_Rijndael aes;
  const TBytes iv = test::RandomBytes(16);
  aes.SetKey(test::RandomBytes(16));
  aes.SetIV(iv);
  const TBytes plain = test::RandomBytes(32);
  TBytes expect = Encrypted(aes, plain);
  // Restarts the chain, so that the zero-length call is the only thing between the IV and the
  // encryption that is compared.
  aes.SetIV(iv);
  uint8_t untouched = 0x5A;
  aes.Encrypt(&untouched, &untouched, 0);
  EXPECT_EQ(untouched, 0x5A);
  EXPECT_EQ(Encrypted(aes, plain), expect) << "the chain must not move";
}

TEST(SymmetricAlgorithm, ClearIvKeepsTheKey) {
  TCipher_Rijndael aes;
  const TBytes key = test::RandomBytes(16);
  aes.SetKey(key);
  const TBytes plain = test::RandomBytes(48);
  // No IV has been set yet, so this is the output for the zero IV that key installation leaves
  // behind.
  TBytes zeroIv = Encrypted(aes, plain);
  aes.SetIV(test::RandomBytes(16));
  // The result is not needed. The call moves the chain away from its start, so ClearIV has to
  // clear the running chain as well as the stored IV.
  Encrypted(aes, plain);
  aes.ClearIV();
  EXPECT_TRUE(aes.KeySet());
  EXPECT_EQ(Encrypted(aes, plain), zeroIv);
}

TEST(SymmetricAlgorithm, SourceAndDestination) {
  TCipher_Rijndael aes;
  aes.SetKey(test::RandomBytes(24));
  const TBytes plain = test::RandomBytes(64);
  TBytes inPlace = Encrypted(aes, plain);
  aes.Reset();
  TBytes out(64, 0);
  aes.Encrypt(plain.data(), out.data(), 64);
  EXPECT_EQ(out, inPlace);
  // The same object serves both directions. Decryption must begin from the IV the encryption began
  // from, or the first block would come out wrong.
  aes.Reset();
  TBytes back(64, 0);
  aes.Decrypt(out.data(), back.data(), 64);
  EXPECT_EQ(back, plain);
}

TEST(SymmetricAlgorithm, GcmModeRules) {
  TCipher_1DES des;
  EXPECT_EQ(ErrorOf([&] { des.SetMode(cmGCM); }),
            "GCM supports only symmetric block ciphers whose block size is 128 bits");
  // A refused mode leaves the old one in force. DES has 8-byte blocks, half of the 128 bits that
  // GCM needs.
  EXPECT_EQ(des.GetMode(), cmCBC);
  TCipher_RC4 rc4;
  EXPECT_NE(ErrorOf([&] { rc4.SetMode(cmGCM); }).find("GCM supports only"), std::string::npos);

  TCipher_Rijndael aes;
  EXPECT_EQ(ErrorOf([&] { aes.GetTag(); }), "GCM mode must be used");
  aes.SetMode(cmGCM);  // no key yet: the table waits for the key
  EXPECT_EQ(aes.GetMode(), cmGCM);
  aes.SetKey(TBytes(16, 0));
  aes.SetIV(TBytes(12, 0));
  TBytes none;
  // With no text and no additional data, a GCM tag is just the encrypted first counter block, so
  // both orders of SetKey and SetMode below have to end in the same tag.
  Encrypted(aes, none);
  EXPECT_EQ(ToHex(aes.GetTag()), "58e2fccefa7e3061367f1d57a4e7455a");

  // Choosing GCM after the key builds the table then.
  TCipher_Rijndael late;
  late.SetKey(TBytes(16, 0));
  late.SetMode(cmGCM);
  late.SetIV(TBytes(12, 0));
  Encrypted(late, none);
  EXPECT_EQ(ToHex(late.GetTag()), "58e2fccefa7e3061367f1d57a4e7455a");
}

TEST(SymmetricAlgorithm, GenerateKeyAndIv) {
  TCipher_Blowfish a, b;
  a.GenerateKey();
  b.GenerateKey();
  EXPECT_TRUE(a.KeySet());
  // GenerateKey fills the full default size, not the shortest length the cipher would take.
  EXPECT_EQ(a.GetKeySize(), 56);
  a.GenerateIV();
  b.GenerateIV();
  // Both objects encrypt the same zeros, so a difference can come only from their keys and IVs.
  const TBytes plain(64, 0);
  TBytes ca = Encrypted(a, plain), cb = Encrypted(b, plain);
  EXPECT_NE(ca, cb);
  // Goes back to the generated IV, which the test never sees but decryption needs.
  a.Reset();
  EXPECT_EQ(Decrypted(a, ca), plain);
}

TEST(SymmetricAlgorithm, TransformInterface) {
  const TBytes key = test::RandomBytes(16), iv = test::RandomBytes(16);
  const TBytes plain = test::RandomBytes(48);
  TCipher_Rijndael reference;
  reference.SetKey(key);
  reference.SetIV(iv);
  TBytes expect = Encrypted(reference, plain);

  TCipher_Rijndael aes;
  aes.SetKey(key);
  aes.SetIV(iv);
  ICryptoTransform& enc = aes.CreateEncryptor();
  EXPECT_EQ(enc.GetBlockSize(), 16);
  // Eight spare bytes in front of the output show that the destination offset is honoured.
  TBytes out(8 + 48, 0);
  EXPECT_EQ(enc.TransformBlock(plain.data(), 0, 16, out.data(), 8), 16);
  // Continues the chain of the call above: source offset 16 goes to destination 8 + 16 = 24. The
  // two calls together must equal one 48-byte encryption.
  enc.TransformBlock(plain.data(), 16, 32, out.data(), 24);
  EXPECT_EQ(TBytes(out.begin() + 8, out.end()), expect);

  // Encrypting moved the chain on, so the IV is set again before anything is decrypted.
  enc.SetIV(iv, 0, 16);
  ICryptoTransform& dec = aes.CreateDecryptor();
  TBytes buf(out.begin() + 8, out.end());
  // Without a destination the bytes are replaced in place. The last 16 go through
  // TransformFinalBlock, which must carry on the same chain.
  dec.TransformBlock(buf.data(), 0, 32);
  dec.TransformFinalBlock(buf.data(), 32, 16);
  EXPECT_EQ(buf, plain);
}

}  // namespace
}  // namespace kx

#include "crypto/KxEncryptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CipherTestUtil.h"
#include "HashTestUtil.h"
#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"

namespace kx {
namespace {

using test::EvpCrypt;
using test::FromHex;
using test::ToHex;

// The record tag, as the format gives it.
const TBytes kTag = FromHex("C5 44 E5 29 2C 9C 42 A5 B9 4F E2 79 12 70 29 01");

// Each algorithm with OpenSSL's one-block cipher (the keystream for RC4), the
// key length the password gives it and the block the record is laid out in.
struct CipherCase {
  TKxEncryptionAlgorithm Algorithm;
  const char* OpenSslName;
  size_t KeyBytes;
  size_t Block;
  bool Stream;
};
const CipherCase kCiphers[] = {
    {eaTripleDES, "DES-EDE3-ECB", 24, 8, false}, {eaBlowfish, "BF-ECB", 32, 8, false},
    {eaAES128, "AES-128-ECB", 16, 16, false},    {eaAES192, "AES-192-ECB", 24, 16, false},
    {eaAES256, "AES-256-ECB", 32, 16, false},    {eaCast128, "CAST5-ECB", 16, 8, false},
    {eaRC4, "RC4", 32, 32, true},
};

struct HashCase {
  TKxHashAlgorithm Algorithm;
  const char* OpenSslName;
  size_t Length;
};
const HashCase kHashes[] = {
    {haSHA1, "SHA1", 20}, {haMD5, "MD5", 16}, {haSHA2_256, "SHA256", 32}, {haSHA2_512, "SHA512", 64}};

const char* const kPassword = "p\xC3\xA4sswort \xE2\x82\xAC";  // "pässwort €" in UTF-8
const char16_t* const kPasswordUtf16 = u"p\u00E4sswort \u20AC";

TBytes OpenSslDigest(const char* name, const TBytes& data) {
  return test::OpenSslHash(test::OpenSslDigest(name), data);
}

// The key the password gives: the first bytes of SHA-1 | MD5 | SHA-256 |
// SHA-512 of its UTF-16LE bytes.
TBytes PasswordKey(const CipherCase& c) {
  TBytes text;
  for (const char16_t* u = kPasswordUtf16; *u; ++u) {
    text.push_back(static_cast<uint8_t>(*u));
    text.push_back(static_cast<uint8_t>(*u >> 8));
  }
  TBytes material;
  for (const char* name : {"SHA1", "MD5", "SHA256", "SHA512"}) {
    const TBytes d = OpenSslDigest(name, text);
    material.insert(material.end(), d.begin(), d.end());
  }
  EXPECT_EQ(material.size(), 132u);
  return TBytes(material.begin(), material.begin() + static_cast<ptrdiff_t>(c.KeyBytes));
}

// CBC over OpenSSL's one-block cipher from the IV block `iv`: each whole block
// chained with the previous ciphertext block; a last partial block XORed
// with the encryption of the last ciphertext block (of the IV when there is
// none).  For RC4 "encrypting a block" applies the next bytes of its key
// stream, which runs on from the start over the whole pass.
TBytes ReferenceCbc(const CipherCase& c, const TBytes& key, TBytes chain, TBytes data, bool encrypt) {
  const size_t b = c.Block;
  const TBytes stream = c.Stream ? EvpCrypt(c.OpenSslName, key, {}, TBytes(data.size(), 0), true) : TBytes{};
  auto xorInto = [](uint8_t* into, const uint8_t* with, size_t n) {
    for (size_t i = 0; i < n; ++i) into[i] ^= with[i];
  };
  const size_t whole = data.size() / b * b;
  for (size_t at = 0; at < whole; at += b) {
    TBytes in(data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + b));
    TBytes out = in;
    if (c.Stream) {
      xorInto(out.data(), chain.data(), b);
      xorInto(out.data(), stream.data() + at, b);
    } else if (encrypt) {
      xorInto(out.data(), chain.data(), b);
      out = EvpCrypt(c.OpenSslName, key, {}, out, true);
    } else {
      out = EvpCrypt(c.OpenSslName, key, {}, in, false);
      xorInto(out.data(), chain.data(), b);
    }
    chain = encrypt ? out : in;
    std::copy(out.begin(), out.end(), data.begin() + static_cast<ptrdiff_t>(at));
  }
  if (const size_t r = data.size() - whole; r > 0) {
    TBytes work = chain;
    if (c.Stream)
      xorInto(work.data(), stream.data() + whole, r);
    else
      work = EvpCrypt(c.OpenSslName, key, {}, chain, true);
    xorInto(data.data() + whole, work.data(), r);
  }
  return data;
}

TBytes Slice(const TBytes& b, size_t from, size_t count) {
  return TBytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + count));
}

TBytes RandomData(size_t n, std::mt19937& rng) {
  TBytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

std::unique_ptr<TKxEncryptor> Encryptor(TKxEncryptionAlgorithm algorithm, TKxHashAlgorithm hash,
                                        TKxEncDataHeader header) {
  auto e = std::make_unique<TKxEncryptor>();
  e->SetEncryptionAlgorithm(algorithm);
  e->SetHashAlgorithm(hash);
  e->SetDataHeader(header);
  e->SetPassword(kPassword);
  return e;
}

std::string Label(const CipherCase& c, const HashCase& h, TKxEncDataHeader header, size_t n) {
  return std::string(c.OpenSslName) + " " + h.OpenSslName + " header " + std::to_string(header) + " n " +
         std::to_string(n);
}

// Every record, rebuilt byte for byte from OpenSSL's primitives: the tag,
// the record's IV, CBC of marker | n | data | filler, the digest of the data.
// The filler's random bytes are the one part taken from the record (through
// OpenSSL's decryption).  The record's length follows from E.
TEST(Encryptor, RecordMatchesOneBuiltFromOpenSsl) {
  std::mt19937 rng(31);
  for (const CipherCase& c : kCiphers) {
    const TBytes key = PasswordKey(c);
    for (const HashCase& hc : kHashes) {
      for (TKxEncDataHeader header : {ehTagAndHash, ehTag, ehNone}) {
        auto e = Encryptor(c.Algorithm, hc.Algorithm, header);
        for (size_t n : {0u, 1u, 5u, 8u, 17u, 32u, 100u}) {
          const std::string label = Label(c, hc, header, n);
          const TBytes data = RandomData(n, rng);
          uint32_t length = static_cast<uint32_t>(n);
          const TBytes record = e->EncryptBytes(data.data(), length);
          ASSERT_EQ(length, record.size()) << label;
          if (header == ehNone) {
            EXPECT_EQ(ToHex(record), ToHex(ReferenceCbc(c, key, TBytes(c.Block, 0), data, true))) << label;
            continue;
          }
          const size_t h = header == ehTagAndHash ? hc.Length : 0;
          const size_t size = 24 + ((n + h + 8) / c.Block + 1) * c.Block;
          ASSERT_EQ(record.size(), size) << label;
          TBytes iv = Slice(record, 16, 8);
          iv.resize(c.Block, 0);
          const size_t region = size - 24 - h;
          const TBytes plain = ReferenceCbc(c, key, iv, Slice(record, 24, region), false);
          TBytes expectedPlain = FromHex("0D F0 AD BA");
          for (int i = 0; i < 4; ++i) expectedPlain.push_back(static_cast<uint8_t>(n >> (8 * i)));
          expectedPlain.insert(expectedPlain.end(), data.begin(), data.end());
          ASSERT_GE(region, 8 + n + 1) << label << ": no filler";
          const TBytes filler = Slice(plain, 8 + n, region - 8 - n);
          expectedPlain.insert(expectedPlain.end(), filler.begin(), filler.end());

          TBytes expected = kTag;
          expected.insert(expected.end(), record.begin() + 16, record.begin() + 24);
          const TBytes cipherText = ReferenceCbc(c, key, iv, expectedPlain, true);
          expected.insert(expected.end(), cipherText.begin(), cipherText.end());
          if (h > 0) {
            const TBytes digest = OpenSslDigest(hc.OpenSslName, data);
            expected.insert(expected.end(), digest.begin(), digest.end());
          }
          EXPECT_EQ(ToHex(record), ToHex(expected)) << label;
        }
      }
    }
  }
}

// Record lengths: 24 + E, E = ((n + h + 8) div B + 1) * B.
TEST(Encryptor, RecordSizes) {
  const struct {
    TKxEncryptionAlgorithm Algorithm;
    TKxHashAlgorithm Hash;
    TKxEncDataHeader Header;
    uint32_t DataLength, RecordLength;
  } rows[] = {
      {eaBlowfish, haSHA1, ehTagAndHash, 0, 56},  // 12-byte encrypted region: a block and 4 bytes
      {eaAES256, haSHA2_256, ehTagAndHash, 10, 88},
      {eaBlowfish, haSHA1, ehTag, 16, 56},
      {eaRC4, haSHA2_512, ehTagAndHash, 0, 24 + 96},
      {eaTripleDES, haMD5, ehTagAndHash, 40, 24 + 72},
      {eaAES128, haSHA1, ehNone, 13, 13},
      {eaAES128, haSHA1, ehNone, 0, 0},
  };
  for (const auto& row : rows) {
    auto e = Encryptor(row.Algorithm, row.Hash, row.Header);
    const TBytes data(row.DataLength, 0x5A);
    uint32_t length = row.DataLength;
    EXPECT_EQ(e->EncryptBytes(data.data(), length).size(), row.RecordLength) << row.Algorithm << " " << row.DataLength;
    EXPECT_EQ(length, row.RecordLength);
  }
  // The last 20 bytes of the first row: SHA-1 of the empty message.
  auto e = Encryptor(eaBlowfish, haSHA1, ehTagAndHash);
  uint32_t length = 0;
  const TBytes record = e->EncryptBytes(nullptr, length);
  EXPECT_EQ(ToHex(Slice(record, 36, 20)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// A blob of `bytes` cut into pieces of random sizes: some empty, some with
// spare room, some shorter than the tag.
TSharedRef<TBlob> BlobOf(const TBytes& bytes, std::mt19937& rng) {
  auto blob = TBlob::Create();
  size_t at = 0;
  do {
    const size_t used = std::min<size_t>(bytes.size() - at, rng() % 45);
    PPieceHeader piece = TBlob::AllocPiece(static_cast<int32_t>(used + rng() % 4 + 1));
    if (used > 0) std::memcpy(PieceData(piece), bytes.data() + at, used);
    *PieceUsedPtr(piece) = static_cast<int32_t>(used);
    blob->AppendPiece(piece);
    at += used;
  } while (at < bytes.size() || rng() % 3 == 0);
  return blob;
}

// The value's buffer as a record set would hold it, from the encrypted form.
struct FieldBuffer {
  std::vector<uint8_t> Bytes;  // zero-terminated for the text types
  uint32_t Length = 0;
};
FieldBuffer BufferOf(const TVariant& form, uint16_t dataType, uint32_t length) {
  FieldBuffer f;
  f.Length = length;
  if (dataType == dtString) {
    const std::string& s = form.StrRef();
    EXPECT_EQ(form.VarType(), varString);
    EXPECT_EQ(s.size(), length);
    f.Bytes.assign(s.begin(), s.end());
    f.Bytes.push_back(0);
  } else if (dataType == dtWideString) {
    const std::u16string& w = form.WideRef();
    EXPECT_EQ(w.size(), length);
    f.Bytes.resize(2 * w.size() + 2, 0);
    std::memcpy(f.Bytes.data(), w.data(), 2 * w.size());
  } else {
    const TBytes b = form.AsBytes();
    EXPECT_EQ(b.size(), length);
    f.Bytes.assign(b.begin(), b.end());
    if (f.Bytes.empty()) f.Bytes.push_back(0);  // a buffer to point at
  }
  return f;
}

// Every cipher, hash and header mode, every field form, data of lengths
// around the block sizes: the value comes back, at the start of its buffer.
TEST(Encryptor, RoundTripEveryCipherHashAndForm) {
  std::mt19937 rng(77);
  const uint16_t forms[] = {dtString, dtWideString, dtBytes, dtMemo, dtWideMemo, dtBlob};
  for (const CipherCase& c : kCiphers) {
    for (const HashCase& hc : kHashes) {
      for (TKxEncDataHeader header : {ehTagAndHash, ehTag, ehNone}) {
        if (header != ehTagAndHash && hc.Algorithm != haSHA1) continue;  // the hash plays no part
        auto e = Encryptor(c.Algorithm, hc.Algorithm, header);
        for (size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 31u, 32u, 33u, 200u, 1000u}) {
          const TBytes data = RandomData(n, rng);
          for (uint16_t form : forms) {
            const std::string label = Label(c, hc, header, n) + " form " + std::to_string(form);
            uint32_t length = static_cast<uint32_t>(n);
            TKxDecryptedDataType kind = ddtError;
            if (form == dtBlob) {
              const TBytes record = e->EncryptBytes(data.data(), length);
              auto blob = BlobOf(record, rng);
              e->DecryptValue(blob.Get(), dtBlob, length, kind);
              EXPECT_EQ(blob->GetAsBytes(), data) << label;
              EXPECT_EQ(blob->GetSize(), n) << label;
            } else {
              const TVariant value = e->EncryptValue(data.data(), form, length);
              FieldBuffer f = BufferOf(value, form, length);
              length = f.Length;
              e->DecryptValue(f.Bytes.data(), form, length, kind);
              ASSERT_EQ(length, n) << label;
              EXPECT_EQ(TBytes(f.Bytes.begin(), f.Bytes.begin() + n), data) << label;
            }
            EXPECT_EQ(length, n) << label;
            EXPECT_EQ(kind, ddtDecrypted) << label;
          }
        }
      }
    }
  }
}

// The forms' lengths and text: upper-case hex, twice the record (characters),
// four times it in a wide memo's bytes.
TEST(Encryptor, FieldForms) {
  auto e = Encryptor(eaAES128, haMD5, ehTagAndHash);
  const TBytes data = test::Ascii("secret value");
  const uint32_t recordLength = 24 + 48;
  const struct {
    uint16_t Form;
    uint16_t VarType;
    uint32_t Length;
  } rows[] = {
      {dtString, varString, 2 * recordLength},   {dtWideString, varUString, 2 * recordLength},
      {dtBytes, varArray | varByte, recordLength}, {dtMemo, varArray | varByte, 2 * recordLength},
      {dtWideMemo, varArray | varByte, 4 * recordLength},
  };
  for (const auto& row : rows) {
    uint32_t length = static_cast<uint32_t>(data.size());
    const TVariant v = e->EncryptValue(data.data(), row.Form, length);
    EXPECT_EQ(v.VarType(), row.VarType) << row.Form;
    EXPECT_EQ(length, row.Length) << row.Form;
  }
  uint32_t length = static_cast<uint32_t>(data.size());
  const std::string text = e->EncryptValue(data.data(), dtString, length).StrRef();
  EXPECT_EQ(text.substr(0, 32), ToHex(kTag, test::THexCase::Upper));
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// Decrypting with the wrong cipher, key or hash, or a changed byte, must not
// give a value back silently: each change either stops being a record or
// fails verification.
TEST(Encryptor, TamperedRecordsFailVerification) {
  enum Outcome { kNotRecognised, kSizeError, kCorrupt, kBadHash, kCorruptOrBadHash };
  std::mt19937 rng(5);
  for (const CipherCase& c : kCiphers) {
    for (const HashCase& hc : kHashes) {
      auto e = Encryptor(c.Algorithm, hc.Algorithm, ehTagAndHash);
      const size_t n = 40;
      const TBytes data = RandomData(n, rng);
      uint32_t length = n;
      const TBytes record = e->EncryptBytes(data.data(), length);
      const size_t size = record.size(), h = hc.Length;
      const struct {
        const char* What;
        size_t At;        // byte to change (its bits inverted), or
        int32_t Resize;   // a change of the record's length
        Outcome Expected;
      } rows[] = {
          {"tag", 3, 0, kNotRecognised},
          {"IV, length half", 20, 0, kCorruptOrBadHash},
          {"IV, length top byte", 23, 0, kCorrupt},
          {"stored length", 29, 0, kCorruptOrBadHash},
          {"data", 32 + n - 1, 0, kCorruptOrBadHash},
          {"digest", size - h / 2, 0, kBadHash},
          {"one byte short", 0, -1, kSizeError},
          {"one block short", 0, -static_cast<int32_t>(c.Block), kCorruptOrBadHash},
          {"one block long", 0, static_cast<int32_t>(c.Block), kCorruptOrBadHash},
          {"shorter than a record can be", 0, static_cast<int32_t>(h + 31) - static_cast<int32_t>(size), kSizeError},
      };
      for (const auto& row : rows) {
        const std::string label = std::string(c.OpenSslName) + " " + hc.OpenSslName + ": " + row.What;
        // In a text form: zero bytes appended to a byte field are cut.
        TBytes changed = record;
        if (row.Resize == 0) changed[row.At] ^= 0xFF;
        changed.resize(static_cast<size_t>(static_cast<int32_t>(size) + row.Resize), 0xA5);
        std::string hex = ToHex(changed, test::THexCase::Upper);
        uint32_t len = static_cast<uint32_t>(hex.size());
        TKxDecryptedDataType kind = ddtError;
        Outcome got = kNotRecognised;
        try {
          e->DecryptValue(hex.data(), dtString, len, kind);
          if (kind == ddtDecrypted) ADD_FAILURE() << label << ": decrypted";
        } catch (const EInvalidHash& ex) {
          got = kBadHash;
          EXPECT_EQ(ex.Message(), "Encrypted data is corrupt - Invalid hash") << label;
        } catch (const EInvalidEncData& ex) {
          got = kCorrupt;
          EXPECT_EQ(ex.Message(), "Encrypted data is corrupt") << label;
        } catch (const Exception& ex) {
          got = kSizeError;
          EXPECT_EQ(ex.Message(), "Invalid encrypted data size") << label;
        }
        if (row.Expected == kCorruptOrBadHash)
          EXPECT_TRUE(got == kCorrupt || got == kBadHash) << label << ": " << got;
        else
          EXPECT_EQ(got, row.Expected) << label;
        if (row.Expected == kNotRecognised) {
          EXPECT_EQ(kind, ddtNonEncrypted) << label;
          EXPECT_EQ(hex, ToHex(changed, test::THexCase::Upper)) << label << ": changed";
        }
      }
    }
  }
}

// A digest that differs: ihFail raises, ihSkipData gives no data and
// ddtError, ihIgnoreError gives the data; in a buffer and in a blob.
TEST(Encryptor, InvalidHashActions) {
  std::mt19937 rng(9);
  const TBytes data = test::Ascii("account 1234-5678");
  for (bool inBlob : {false, true}) {
    for (TKxInvalidHashAction action : {ihFail, ihSkipData, ihIgnoreError}) {
      const std::string label = std::string(inBlob ? "blob" : "bytes") + ", action " + std::to_string(action);
      auto e = Encryptor(eaCast128, haSHA2_256, ehTagAndHash);
      e->SetInvalidHashAction(action);
      uint32_t length = static_cast<uint32_t>(data.size());
      TBytes record = e->EncryptBytes(data.data(), length);
      record.back() ^= 1;
      TKxDecryptedDataType kind = ddtNonEncrypted;
      auto blob = BlobOf(record, rng);
      auto decrypt = [&] {
        if (inBlob)
          e->DecryptValue(blob.Get(), dtBlob, length, kind);
        else
          e->DecryptValue(record.data(), dtBytes, length, kind);
      };
      if (action == ihFail) {
        EXPECT_THROW(decrypt(), EInvalidHash) << label;
        continue;
      }
      decrypt();
      const TBytes got = inBlob ? blob->GetAsBytes() : Slice(record, 0, length);
      if (action == ihSkipData) {
        EXPECT_EQ(kind, ddtError) << label;
        EXPECT_EQ(length, 0u) << label;
        EXPECT_TRUE(got.empty()) << label;
      } else {
        EXPECT_EQ(kind, ddtDecrypted) << label;
        EXPECT_EQ(got, data) << label;
      }
    }
  }
}

// Fixed-length byte fields come back with zero bytes after the record.  A
// record cut short whose trimmed length would reach past the buffer, or
// leave no room for the digest, is refused instead of read past its end.
TEST(Encryptor, ByteFieldsWithTrailingZeros) {
  for (const CipherCase& c : kCiphers) {
    auto e = Encryptor(c.Algorithm, haSHA1, ehTagAndHash);
    const TBytes data = test::Ascii("zero padded");
    for (size_t extra : {1u, 3u, 8u, 17u, 40u}) {
      uint32_t length = static_cast<uint32_t>(data.size());
      TBytes record = e->EncryptBytes(data.data(), length);
      record.resize(record.size() + extra, 0);
      length = static_cast<uint32_t>(record.size());
      TKxDecryptedDataType kind = ddtError;
      e->DecryptValue(record.data(), dtBytes, length, kind);
      EXPECT_EQ(kind, ddtDecrypted) << c.OpenSslName << " + " << extra;
      EXPECT_EQ(Slice(record, 0, length), data) << c.OpenSslName << " + " << extra;
    }
    uint32_t length = static_cast<uint32_t>(data.size());
    TBytes cut = e->EncryptBytes(data.data(), length);
    cut.pop_back();
    if (cut.back() == 0) cut.back() = 1;
    length = static_cast<uint32_t>(cut.size());
    TKxDecryptedDataType kind = ddtError;
    try {
      e->DecryptValue(cut.data(), dtBytes, length, kind);
      ADD_FAILURE() << c.OpenSslName << ": a record one byte short was taken";
    } catch (const Exception& ex) {
      EXPECT_EQ(ex.Message(), "Invalid encrypted data size") << c.OpenSslName;
    }
  }
  // Tag, IV and zeros: trimmed to one block, less than a SHA-512 digest.
  auto e = Encryptor(eaBlowfish, haSHA2_512, ehTagAndHash);
  TBytes zeros = kTag;
  zeros.resize(24 + 64 + 8, 0);
  zeros[20] = 1;
  uint32_t length = static_cast<uint32_t>(zeros.size());
  TKxDecryptedDataType kind = ddtError;
  try {
    e->DecryptValue(zeros.data(), dtBytes, length, kind);
    ADD_FAILURE() << "a record of zeros was taken";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Invalid encrypted data size");
  }
}

// Values that are no record come back as they were: text that does not
// start with the tag's hex digits or is shorter than 32 characters, bytes
// that do not start with the tag, blobs shorter than it.
TEST(Encryptor, PlainValuesPassThrough) {
  auto e = Encryptor(eaBlowfish, haSHA1, ehTagAndHash);
  const std::string tagHex = ToHex(kTag, test::THexCase::Upper);
  const struct {
    uint16_t Form;
    std::string Value;
  } rows[] = {
      {dtString, "plain text"},
      {dtString, tagHex.substr(0, 31)},
      {dtString, "0" + tagHex},
      {dtString, ""},
      {dtMemo, tagHex.substr(0, 30) + "0!" + std::string(40, '0')},
      {dtBytes, std::string(kTag.begin(), kTag.end() - 1)},
      {dtBytes, "x" + std::string(kTag.begin(), kTag.end())},
  };
  for (const auto& row : rows) {
    std::vector<uint8_t> buffer(row.Value.begin(), row.Value.end());
    buffer.push_back(0);
    const std::vector<uint8_t> before = buffer;
    uint32_t length = static_cast<uint32_t>(row.Value.size());
    TKxDecryptedDataType kind = ddtError;
    e->DecryptValue(buffer.data(), row.Form, length, kind);
    EXPECT_EQ(kind, ddtNonEncrypted) << row.Value;
    EXPECT_EQ(length, row.Value.size()) << row.Value;
    EXPECT_EQ(buffer, before) << row.Value;
  }
  std::u16string wide = u"no record here, but long enough to be one";
  uint32_t length = 0;
  TKxDecryptedDataType kind = ddtError;
  e->DecryptValue(wide.data(), dtWideString, length, kind);
  EXPECT_EQ(kind, ddtNonEncrypted);
  EXPECT_EQ(length, wide.size());

  std::mt19937 rng(3);
  auto blob = BlobOf(Slice(kTag, 0, 15), rng);
  e->DecryptValue(blob.Get(), dtBlob, length, kind);
  EXPECT_EQ(kind, ddtNonEncrypted);
  EXPECT_EQ(blob->GetAsBytes(), Slice(kTag, 0, 15));
}

TEST(Encryptor, UnsupportedDataTypes) {
  auto e = Encryptor(eaBlowfish, haSHA1, ehTagAndHash);
  const TBytes data = test::Ascii("12345678");
  for (uint16_t type : {dtInt32, dtFloat, dtVarBytes, dtBlob}) {
    uint32_t length = 8;
    try {
      e->EncryptValue(data.data(), type, length);
      ADD_FAILURE() << type << " taken";
    } catch (const Exception& ex) {
      EXPECT_EQ(ex.Message(), "Data type can't be encrypted: " + std::to_string(type));
    }
  }
  TBytes buffer = data;
  uint32_t length = 8;
  TKxDecryptedDataType kind = ddtError;
  try {
    e->DecryptValue(buffer.data(), dtInt64, length, kind);
    ADD_FAILURE() << "dtInt64 taken";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Data type can't be encrypted: 10");
  }
  // Bare ciphertext carries no type: any buffer is decrypted as it is.
  e->SetDataHeader(ehNone);
  uint32_t n = 8;
  const TBytes bare = e->EncryptBytes(data.data(), n);
  buffer = bare;
  e->DecryptValue(buffer.data(), dtInt64, length, kind);
  EXPECT_EQ(buffer, data);
  EXPECT_EQ(kind, ddtDecrypted);
}

// The key: the same password gives the same key in any encryptor, each
// record its own IV and filler; a new algorithm takes its key from the
// same material; a raw key replaces the password.
TEST(Encryptor, Keys) {
  auto a = Encryptor(eaBlowfish, haSHA1, ehTagAndHash);
  auto b = Encryptor(eaBlowfish, haSHA1, ehTagAndHash);
  const TBytes data = test::Ascii("the same value");
  uint32_t la = static_cast<uint32_t>(data.size()), lb = la;
  TBytes ra = a->EncryptBytes(data.data(), la), rb = a->EncryptBytes(data.data(), lb);
  EXPECT_NE(ra, rb);
  TKxDecryptedDataType kind = ddtError;
  b->DecryptValue(ra.data(), dtBytes, la, kind);
  EXPECT_EQ(Slice(ra, 0, la), data);

  // Blowfish, then AES-128 with 16 bytes of the same material.
  a->SetEncryptionAlgorithm(eaAES128);
  la = static_cast<uint32_t>(data.size());
  const TBytes record = a->EncryptBytes(data.data(), la);
  TBytes iv = Slice(record, 16, 8);
  iv.resize(16, 0);
  const TBytes plain = ReferenceCbc(kCiphers[2], PasswordKey(kCiphers[2]), iv, Slice(record, 24, 48 - 20), false);
  EXPECT_EQ(ToHex(Slice(plain, 8, data.size())), ToHex(data));

  // A raw key, from a range of an array.
  TKxEncryptor raw;
  const TBytes keyBytes = FromHex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13");
  raw.SetEncryptionAlgorithm(eaAES128);
  raw.SetKey(keyBytes, 2, 16);
  EXPECT_TRUE(raw.Password().empty());
  la = static_cast<uint32_t>(data.size());
  const TBytes rawRecord = raw.EncryptBytes(data.data(), la);
  iv = Slice(rawRecord, 16, 8);
  iv.resize(16, 0);
  EXPECT_EQ(ToHex(Slice(ReferenceCbc(kCiphers[2], Slice(keyBytes, 2, 16), iv, Slice(rawRecord, 24, 28), false), 8,
                        data.size())),
            ToHex(data));
  // A password replaces the raw key.
  raw.SetPassword(kPassword);
  la = static_cast<uint32_t>(rawRecord.size());
  TBytes copy = rawRecord;
  EXPECT_THROW(raw.DecryptValue(copy.data(), dtBytes, la, kind), Exception);

  const struct {
    const char* What;
    std::function<void(TKxEncryptor&)> Call;
    const char* Message;
  } failures[] = {
      {"range past the array", [&](TKxEncryptor& x) { x.SetKey(keyBytes, 10, 11); }, "Invalid input arguments"},
      {"negative offset", [&](TKxEncryptor& x) { x.SetKey(keyBytes, -1, 4); }, "Invalid input arguments"},
      {"17-byte AES key", [&](TKxEncryptor& x) { x.SetKey(keyBytes, 0, 17); },
       "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 bytes"},
      {"empty raw key", [&](TKxEncryptor& x) { x.SetKey(keyBytes, 0, 0); }, "Key is invalid. Set Key or Password first"},
      {"password cleared", [&](TKxEncryptor& x) { x.SetPassword(""); }, "Key is invalid. Set Key or Password first"},
  };
  for (const auto& f : failures) {
    auto x = Encryptor(eaAES128, haSHA1, ehTagAndHash);
    try {
      f.Call(*x);
      ADD_FAILURE() << f.What << ": taken";
    } catch (const Exception& ex) {
      EXPECT_EQ(ex.Message(), f.Message) << f.What;
    }
  }
  // No key at all.
  TKxEncryptor none;
  la = 1;
  try {
    none.EncryptBytes(data.data(), la);
    ADD_FAILURE() << "encrypted without a key";
  } catch (const Exception& ex) {
    EXPECT_EQ(ex.Message(), "Key is invalid. Set Key or Password first");
  }
}

// RC4 starts every record from the start of its key stream: with the same
// IV, data and filler two records would be equal, so the first block of
// data XOR ciphertext XOR IV block is the same key stream in both.
TEST(Encryptor, Rc4RestartsItsKeyStreamForEveryRecord) {
  auto e = Encryptor(eaRC4, haSHA1, ehTagAndHash);
  const TBytes data(40, 0);
  TBytes streams[2];
  for (TBytes& stream : streams) {
    uint32_t length = 40;
    const TBytes record = e->EncryptBytes(data.data(), length);
    // Plain first block: marker, n = 40, 24 zero data bytes.
    TBytes plain = FromHex("0D F0 AD BA 28 00 00 00");
    plain.resize(32, 0);
    stream = Slice(record, 24, 32);
    for (size_t i = 0; i < 32; ++i) stream[i] ^= plain[i] ^ (i < 8 ? record[16 + i] : 0);
  }
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(ToHex(streams[0]), ToHex(EvpCrypt("RC4", PasswordKey(kCiphers[6]), {}, TBytes(32, 0), true)));
}

// The password is streamed obfuscated, never as itself, and read back from
// that form or from a plain entry of older streams.
TEST(Encryptor, StreamedPassword) {
  auto e = Encryptor(eaBlowfish, haSHA1, ehTagAndHash);
  const std::string streamed = e->EncryptedPassword();
  TBytes utf16;
  for (const char16_t* u = kPasswordUtf16; *u; ++u) {
    utf16.push_back(static_cast<uint8_t>(*u));
    utf16.push_back(static_cast<uint8_t>(*u >> 8));
  }
  EXPECT_EQ(streamed.size(), 2 * utf16.size());
  EXPECT_NE(streamed, ToHex(utf16, test::THexCase::Upper));
  EXPECT_EQ(streamed.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  const TBytes data = test::Ascii("streamed");
  uint32_t length = static_cast<uint32_t>(data.size());
  TBytes record = e->EncryptBytes(data.data(), length);
  for (const char* property : {TKxEncryptor::kEncryptedPasswordProperty, TKxEncryptor::kPasswordProperty}) {
    TKxEncryptor read;
    const bool obfuscated = std::string(property) == TKxEncryptor::kEncryptedPasswordProperty;
    EXPECT_TRUE(read.ReadProperty(property, obfuscated ? streamed : std::string(kPassword)));
    EXPECT_EQ(read.Password(), kPassword) << property;
    TBytes copy = record;
    uint32_t n = length;
    TKxDecryptedDataType kind = ddtError;
    read.DecryptValue(copy.data(), dtBytes, n, kind);
    EXPECT_EQ(Slice(copy, 0, n), data) << property;
  }
  TKxEncryptor read;
  EXPECT_FALSE(read.ReadProperty("Name", "x"));
  EXPECT_TRUE(read.EncryptedPassword().empty());
  for (const char* bad : {"ABC", "12345G78", "12 4"}) {
    try {
      read.SetEncryptedPassword(bad);
      ADD_FAILURE() << bad << " taken";
    } catch (const Exception& ex) {
      EXPECT_EQ(ex.Message(), "Invalid input arguments") << bad;
    }
  }
  // The transformation is reversible for every byte at every position.
  TBytes all(512);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 37 + i / 256);
  TBytes t = all;
  TKxEncryptor::EncodePasswordText(t.data(), t.size());
  EXPECT_NE(t, all);
  TKxEncryptor::DecodePasswordText(t.data(), t.size());
  EXPECT_EQ(t, all);
}

TEST(Encryptor, BoundMethodsAndProperties) {
  auto e = Encryptor(eaAES192, haSHA2_512, ehTagAndHash);
  const TBytesEncryptionMethod encryptBytes = TKxEncryptorUtils::GetBytesEncryptionMethod(e.get());
  const TEncryptionMethod encrypt = TKxEncryptorUtils::GetEncryptionMethod(e.get());
  const TDecryptionMethod decrypt = TKxEncryptorUtils::GetDecryptionMethod(e.get());
  const TBytes data = test::Ascii("bound");
  uint32_t length = 5;
  TBytes record = encryptBytes(data.data(), length);
  EXPECT_EQ(length, record.size());
  TKxDecryptedDataType kind = ddtError;
  decrypt(record.data(), dtBytes, length, kind);
  EXPECT_EQ(Slice(record, 0, length), data);
  length = 5;
  EXPECT_EQ(encrypt(data.data(), dtBytes, length).AsBytes().size(), length);

  TKxEncryptor defaults;
  EXPECT_EQ(defaults.DataHeader(), ehTagAndHash);
  EXPECT_EQ(defaults.EncryptionAlgorithm(), eaBlowfish);
  EXPECT_EQ(defaults.HashAlgorithm(), haSHA1);
  EXPECT_EQ(defaults.InvalidHashAction(), ihFail);
  EXPECT_STREQ(defaults.ClassName(), "TKxEncryptor");
  EXPECT_THROW(defaults.SetEncryptionAlgorithm(static_cast<TKxEncryptionAlgorithm>(7)), Exception);
  EXPECT_THROW(defaults.SetHashAlgorithm(static_cast<TKxHashAlgorithm>(-1)), Exception);
  EXPECT_THROW(defaults.SetDataHeader(static_cast<TKxEncDataHeader>(3)), Exception);
  EXPECT_THROW(defaults.SetInvalidHashAction(static_cast<TKxInvalidHashAction>(3)), Exception);
}

}  // namespace
}  // namespace kx

#include "crypto/KxEncryptor.h"

#include <algorithm>
#include <cstring>

#include "core/CLREncoding.h"
#include "core/CoreUtils.h"
#include "core/KxFork.h"
#include "core/KxFormat.h"
#include "crypto/KxBase64.h"
#include "crypto/KxCipher.h"
#include "crypto/KxCryptoMessages.h"
#include "crypto/KxHash.h"
#include "crypto/KxRNG.h"
#include "memdata/Blob.h"
#include "memdata/FieldDesc.h"

namespace kx {

namespace {

// The cipher of each TKxEncryptionAlgorithm, in its order.  KeyBytes 0: the
// cipher's own key size before its first key (24 triple DES, 56 Blowfish, 16
// CAST-128, 256 RC4), capped at kMaxKeyBytes like the AES sizes.
struct TCipherRow {
  TSymmetricAlgorithmClass Create;
  const TCipherSizes* Sizes;
  int32_t KeyBytes;
};
const TCipherRow kCipherRows[] = {
    {&TCipher_3DES::Create, &TCipher_3DES::kSizes, 0},
    {&TCipher_Blowfish::Create, &TCipher_Blowfish::kSizes, 0},
    {&TCipher_Rijndael::Create, &TCipher_Rijndael::kSizes, 16},
    {&TCipher_Rijndael::Create, &TCipher_Rijndael::kSizes, 24},
    {&TCipher_Rijndael::Create, &TCipher_Rijndael::kSizes, 32},
    {&TCipher_Cast128::Create, &TCipher_Cast128::kSizes, 0},
    {&TCipher_RC4::Create, &TCipher_RC4::kSizes, 0},
};
constexpr int32_t kMaxKeyBytes = 32;

// Cipher and hash calls count in 32 bits; longer runs go in chunks of whole
// blocks of every cipher (CBC chaining carries over between calls).
constexpr uint64_t kChunk = uint64_t{1} << 30;

void CryptInChunks(TSymmetricAlgorithm& cipher, uint8_t* p, uint64_t count, bool encrypt) {
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min(count, kChunk));
    if (encrypt)
      cipher.Encrypt(p, p, n);
    else
      cipher.Decrypt(p, p, n);
    p += n;
    count -= static_cast<uint64_t>(n);
  }
}

void HashInChunks(THashAlgorithm& hash, const uint8_t* p, uint64_t count) {
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min(count, kChunk));
    hash.Update(p, 0, n);
    p += n;
    count -= static_cast<uint64_t>(n);
  }
}

// The process-wide source of IVs and filler bytes.
std::unique_ptr<TLqRandomLFSR> gEncryptorRandom;

void DrawRandom(uint8_t* p, int32_t count) {
  if (!gEncryptorRandom) throw Exception(SInternalError);
  gEncryptorRandom->Random(p, count);
}

// The length of a value's encrypted form per record byte (0: the type has
// no form): the record itself, or two hex digits per byte, counted as
// characters, or as bytes of UTF-16 in a wide memo.
uint64_t FormLengthFactor(uint16_t dataType) {
  switch (dataType) {
    case dtBytes: return 1;
    case dtString:
    case dtWideString:
    case dtMemo: return 2;
    case dtWideMemo: return 4;
    default: return 0;
  }
}

[[noreturn]] void RaiseNotSupported(uint16_t dataType) {
  throw Exception(Format(SEncryptionNotSupported, {IntToStr(dataType)}));
}

// A position in a blob's content: a piece and an offset into its used bytes.
// Only the bytes in use are read or written; no Used count changes.
class TPieceCursor {
 public:
  TPieceCursor(PPieceHeader first, uint64_t position) : FPiece(first) { Advance(position); }

  // Bytes that follow contiguously in the current piece (0 at the end).
  uint32_t Run() {
    while (FPiece && FOffset >= static_cast<uint32_t>(FPiece->Used)) {
      FPiece = FPiece->Next;
      FOffset = 0;
    }
    return FPiece ? static_cast<uint32_t>(FPiece->Used) - FOffset : 0;
  }
  uint8_t* Here() { return PieceData(FPiece) + FOffset; }
  void Advance(uint64_t count) {
    Walk(count, [](uint8_t*, uint32_t, uint64_t) {});
  }
  // Copies `count` bytes from the content into buffer, or back; moves on.
  void Gather(uint8_t* buffer, uint64_t count) {
    Walk(count, [buffer](uint8_t* here, uint32_t step, uint64_t done) { std::memcpy(buffer + done, here, step); });
  }
  void Scatter(const uint8_t* buffer, uint64_t count) {
    Walk(count, [buffer](uint8_t* here, uint32_t step, uint64_t done) { std::memcpy(here, buffer + done, step); });
  }

 private:
  // Calls f(here, step, done) for each run of the next `count` bytes.
  template <class F>
  void Walk(uint64_t count, F f) {
    for (uint64_t done = 0; done < count && Run() > 0;) {
      const auto step = static_cast<uint32_t>(std::min<uint64_t>(count - done, Run()));
      f(Here(), step, done);
      FOffset += step;
      done += step;
    }
  }

  PPieceHeader FPiece;
  uint32_t FOffset = 0;
};

// Decrypts `count` content bytes from `position` in place, as one CBC run
// continuing the cipher's chaining: whole blocks inside a piece where they
// lie; a block across two pieces (or a last partial one) in scratch.
void DecryptContent(TSymmetricAlgorithm& cipher, int32_t blockSize, TKxBlobData& content,
                    uint64_t position, uint64_t count, uint8_t* scratch) {
  TPieceCursor at(content.FirstPiece(), position);
  const auto block = static_cast<uint64_t>(blockSize);
  while (count > 0) {
    const uint64_t run = at.Run();
    if (run >= block && count >= block) {
      const uint64_t span = std::min(run, count) / block * block;
      CryptInChunks(cipher, at.Here(), span, false);
      at.Advance(span);
      count -= span;
    } else {
      const auto n = static_cast<uint32_t>(std::min(count, block));
      TPieceCursor start = at;
      at.Gather(scratch, n);
      cipher.Decrypt(scratch, scratch, static_cast<int32_t>(n));
      start.Scatter(scratch, n);
      count -= n;
    }
  }
}

// The mask of the streamed password's obfuscation; any fixed bytes serve.
constexpr uint8_t kPasswordMask[16] = {0x3C, 0xA7, 0x51, 0xE9, 0x06, 0x9B, 0x72, 0xD4,
                                       0x18, 0xC3, 0x6F, 0xB5, 0x2A, 0x8E, 0xF0, 0x47};

bool IsHexDigit(char c) { return HexDigitValue(static_cast<unsigned char>(c)) >= 0; }

}  // namespace

// ---- TKxEncryptor

// The hashes in TKxHashAlgorithm's order, which is also the order of the key
// material: 20 + 16 + 32 + 64 = 132 bytes.
TKxEncryptor::TKxEncryptor(TKxObject* owner)
    : FOwner(owner),
      FHashes{std::make_unique<THash_SHA1>(), std::make_unique<THash_MD5>(),
              std::make_unique<THash_SHA2_256>(), std::make_unique<THash_SHA2_512>()},
      FCurrentHash(FHashes[FHashAlgorithm].get()) {}

TKxEncryptor::~TKxEncryptor() {
  SecureWipe(FScratch.data(), FScratch.size());
  SecureWipe(FKeyMaterial.data(), FKeyMaterial.size());
  SecureWipe(FRawKey.data(), FRawKey.size());
  SecureWipe(FPassword.data(), FPassword.size());
}

void TKxEncryptor::SetDataHeader(TKxEncDataHeader value) {
  if (value < ehTagAndHash || value > ehNone) throw Exception(SInvalidInputArgs);
  FDataHeader = value;
}

void TKxEncryptor::SetEncryptionAlgorithm(TKxEncryptionAlgorithm value) {
  if (value < eaTripleDES || value > eaRC4) throw Exception(SInvalidInputArgs);
  if (value == FEncryptionAlgorithm) return;
  FEncryptionAlgorithm = value;
  FreeCipher();
}

void TKxEncryptor::SetHashAlgorithm(TKxHashAlgorithm value) {
  if (value < haSHA1 || value > haSHA2_512) throw Exception(SInvalidInputArgs);
  FHashAlgorithm = value;
}

void TKxEncryptor::SetInvalidHashAction(TKxInvalidHashAction value) {
  if (value < ihFail || value > ihIgnoreError) throw Exception(SInvalidInputArgs);
  FInvalidHashAction = value;
}

void TKxEncryptor::SetPassword(std::string_view text) {
  if (text == FPassword) return;
  SecureWipe(FPassword.data(), FPassword.size());
  FPassword.assign(text);
  SecureWipe(FRawKey.data(), FRawKey.size());
  FRawKey.clear();
  DeriveKeyFromPassword();
  FreeCipher();
  CreateCipher();
}

void TKxEncryptor::SetKey(const TBytes& key, int32_t offset, int32_t count) {
  if (count < 0 || offset < 0 || int64_t{offset} + count > static_cast<int64_t>(key.size()))
    throw Exception(SInvalidInputArgs);
  SetKey(key.data() + offset, count);
}

void TKxEncryptor::SetKey(const void* key, int32_t count) {
  SecureWipe(FRawKey.data(), FRawKey.size());
  const auto* p = static_cast<const uint8_t*>(key);
  FRawKey.assign(p, p + std::max(count, 0));
  SecureWipe(FPassword.data(), FPassword.size());
  FPassword.clear();
  SecureWipe(FKeyMaterial.data(), FKeyMaterial.size());
  FKeyMaterial.clear();
  FreeCipher();
  CreateCipher();
}

void TKxEncryptor::DeriveKeyFromPassword() {
  SecureWipe(FKeyMaterial.data(), FKeyMaterial.size());
  FKeyMaterial.clear();
  if (FPassword.empty()) return;
  TBytes text = Encoding::Unicode()->GetAnsiBytes(AnsiString(FPassword));
  for (auto& hash : FHashes) {
    hash->Initialize();
    const TBytes digest = hash->ComputeHash(text);
    FKeyMaterial.insert(FKeyMaterial.end(), digest.begin(), digest.end());
  }
  SecureWipe(text.data(), text.size());
}

void TKxEncryptor::FreeCipher() { FCipher.reset(); }

void TKxEncryptor::CreateCipher() {
  FCurrentHash = FHashes[FHashAlgorithm].get();
  const TCipherRow& row = kCipherRows[FEncryptionAlgorithm];
  if (!FCipher) {
    FCipher = row.Create();
    FCipher->SetMode(cmCBC);
  }
  // RC4 starts every record from the start of its key stream.
  if (FCipher->KeySet() && FEncryptionAlgorithm != eaRC4) return;
  if (!FRawKey.empty()) {
    FCipher->SetKey(FRawKey);
    return;
  }
  if (FPassword.empty()) throw Exception(SInvalidKey);
  const int32_t wanted = row.KeyBytes ? row.KeyBytes : FCipher->GetKeySize();
  const auto length = static_cast<size_t>(std::min(wanted, kMaxKeyBytes));
  TBytes key(FKeyMaterial.begin(), FKeyMaterial.begin() + static_cast<ptrdiff_t>(length));
  FCipher->SetKey(key);
  SecureWipe(key.data(), key.size());
}

int32_t TKxEncryptor::DigestLength() const {
  return FDataHeader == ehTagAndHash ? FCurrentHash->GetHashSize() : 0;
}

int32_t TKxEncryptor::BlockSize() const { return kCipherRows[FEncryptionAlgorithm].Sizes->BlockSize; }

void TKxEncryptor::InstallIV(const uint8_t* iv) {
  FCipher->ClearIV();
  if (iv) FCipher->SetIV(TBytes(iv, iv + kIVSize));
}

TBytes TKxEncryptor::EncryptBytes(const uint8_t* data, uint32_t& length) {
  CreateCipher();
  const uint64_t n = length;
  if (FDataHeader == ehNone) {
    if (n == 0) return {};
    TBytes out(data, data + n);
    InstallIV(nullptr);
    CryptInChunks(*FCipher, out.data(), n, true);
    return out;
  }
  const auto h = static_cast<uint64_t>(DigestLength());
  const auto b = static_cast<uint64_t>(BlockSize());
  const uint64_t e = ((n + h + 8) / b + 1) * b;
  if (kEncryptedOffset + e > UINT32_MAX) throw Exception(SInvalidInputArgs);

  TBytes record(kEncryptedOffset + e);
  uint8_t* p = record.data();
  std::memcpy(p, kRecordTag, sizeof(kRecordTag));
  DrawRandom(p + kIVOffset, kIVSize);
  InstallIV(p + kIVOffset);
  WriteUInt32(kRecordMarker, p, kEncryptedOffset);
  WriteUInt32(static_cast<uint32_t>(n), p, kEncryptedOffset + 4);
  if (n > 0) std::memcpy(p + kDataOffset, data, n);
  DrawRandom(p + kDataOffset + n, static_cast<int32_t>(e - n - h - 8));
  if (h > 0) {
    FCurrentHash->Initialize();
    HashInChunks(*FCurrentHash, p + kDataOffset, n);
    FCurrentHash->TransformFinalBlock(nullptr, 0, 0);
    std::memcpy(p + kEncryptedOffset + e - h, FCurrentHash->HashValue().data(), h);
    FCurrentHash->Initialize();
  }
  CryptInChunks(*FCipher, p + kEncryptedOffset, e - h, true);
  length = static_cast<uint32_t>(record.size());
  return record;
}

TVariant TKxEncryptor::EncryptValue(const uint8_t* data, uint16_t dataType, uint32_t& length) {
  TBytes record = EncryptBytes(data, length);
  const uint64_t factor = FormLengthFactor(dataType);
  if (factor == 0) RaiseNotSupported(dataType);
  const uint64_t size = record.size();
  if (size * factor > INT32_MAX) throw Exception(SInvalidInputArgs);
  const auto count = static_cast<int32_t>(size);
  TVariant result;
  switch (dataType) {
    case dtString:
    case dtMemo: {
      std::string hex(2 * size, '\0');
      BytesToHexA(record.data(), hex.data(), count);
      result = dataType == dtString ? TVariant(AnsiString(std::move(hex)))
                                    : TVariant::FromBytes(TBytes(hex.begin(), hex.end()));
      break;
    }
    case dtWideString:
    case dtWideMemo: {
      std::u16string hex(2 * size, u'\0');
      BytesToHexW(record.data(), hex.data(), count);
      if (dataType == dtWideString) {
        result = TVariant(hex);
      } else {
        TBytes bytes(4 * size);
        if (!bytes.empty()) std::memcpy(bytes.data(), hex.data(), bytes.size());
        result = TVariant::FromBytes(bytes);
      }
      break;
    }
    default:
      result = TVariant::FromBytes(record);
      break;
  }
  length = static_cast<uint32_t>(size * factor);
  return result;
}

void TKxEncryptor::DecryptValue(void* data, uint16_t dataType, uint32_t& length,
                                TKxDecryptedDataType& decryptedDataType) {
  CreateCipher();
  if (dataType == dtBlob) {
    TBlob& blob = *static_cast<TBlob*>(data);
    const uint32_t size = blob.GetSize();
    length = size;
    if (FDataHeader == ehNone) {
      decryptedDataType = ddtDecrypted;
      InstallIV(nullptr);
      DecryptContent(*FCipher, BlockSize(), *blob.GetData(), 0, size, FScratch.data());
      SecureWipe(FScratch.data(), FScratch.size());
      return;
    }
    decryptedDataType = ddtNonEncrypted;
    uint8_t tag[sizeof(kRecordTag)];
    if (size < sizeof(tag)) return;
    TPieceCursor(blob.FirstPiece(), 0).Gather(tag, sizeof(tag));
    if (std::memcmp(tag, kRecordTag, sizeof(tag)) != 0) return;
    DecryptBlob(*blob.GetData(), size, length, decryptedDataType);
    return;
  }

  // Text forms hold the record as hex digits: `chars` of them, of which the
  // first 32 must spell the tag.  Recognised (or with ehNone) the text is
  // decoded in place, two digits to a byte.
  const bool wide = dataType == dtWideString || dataType == dtWideMemo;
  uint32_t chars = 0;
  switch (dataType) {
    case dtString: chars = static_cast<uint32_t>(std::strlen(static_cast<const char*>(data))); break;
    case dtMemo: chars = length; break;
    case dtWideString: chars = static_cast<uint32_t>(WideStrLength(static_cast<const WideChar*>(data))); break;
    case dtWideMemo: chars = length / 2; break;  // length counts bytes
    case dtBytes: break;
    default:
      if (FDataHeader != ehNone) RaiseNotSupported(dataType);
  }
  const bool text = dataType == dtString || dataType == dtMemo || wide;
  auto decodeHex = [&](uint8_t* into, uint32_t pairs) {
    const auto n = static_cast<int32_t>(pairs);
    return static_cast<uint32_t>(wide ? HexToBytesW(static_cast<const WideChar*>(data), into, n)
                                      : HexToBytesA(static_cast<const char*>(data), into, n));
  };
  auto* bytes = static_cast<uint8_t*>(data);

  if (FDataHeader == ehNone) {
    decryptedDataType = ddtDecrypted;
    InstallIV(nullptr);
    if (text) length = decodeHex(bytes, chars / 2);
    CryptInChunks(*FCipher, bytes, length, false);
    return;
  }

  decryptedDataType = ddtNonEncrypted;
  if (text) {
    if (dataType == dtString || dataType == dtWideString) length = chars;
    uint8_t tag[sizeof(kRecordTag)];
    if (chars < 2 * sizeof(tag) || decodeHex(tag, sizeof(tag)) < sizeof(tag) ||
        std::memcmp(tag, kRecordTag, sizeof(tag)) != 0)
      return;
    length = decodeHex(bytes, chars / 2);
  } else if (length < sizeof(kRecordTag) || std::memcmp(bytes, kRecordTag, sizeof(kRecordTag)) != 0) {
    return;
  }
  DecryptRecord(bytes, length, dataType == dtBytes, decryptedDataType);
}

void TKxEncryptor::DecryptRecord(uint8_t* p, uint32_t& length, bool trimZeros,
                                 TKxDecryptedDataType& decryptedDataType) {
  const auto h = static_cast<uint64_t>(DigestLength());
  const auto b = static_cast<uint64_t>(BlockSize());
  if (length < h + kDataOffset) throw Exception(SInvalidEncDataSize);
  uint64_t r = length - kEncryptedOffset;
  InstallIV(p + kIVOffset);
  if (trimZeros) {
    while (r > b && p[kEncryptedOffset + r - 1] == 0) --r;
    if (r % b != 0) r += b - r % b;
    // The cut zeros may have belonged to the record; what remains must still
    // hold one (the buffer ends where length says).
    if (r > length - kEncryptedOffset || r < h + 8) throw Exception(SInvalidEncDataSize);
  }
  if (r % b != 0) throw Exception(SInvalidEncDataSize);
  r -= h;

  uint8_t* scratch = FScratch.data();
  const uint64_t first = std::min(r, b);
  std::memcpy(scratch, p + kEncryptedOffset, first);
  const uint64_t n = DecryptFirstBlock(first, r);
  std::memcpy(p, scratch + 8, first - 8);
  SecureWipe(scratch, FScratch.size());
  if (n > first - 8) {
    CryptInChunks(*FCipher, p + kEncryptedOffset + b, r - b, false);
    std::memmove(p + (b - 8), p + kEncryptedOffset + b, n - (b - 8));
  }
  decryptedDataType = ddtDecrypted;
  length = static_cast<uint32_t>(n);
  if (h == 0) return;
  FCurrentHash->Initialize();
  HashInChunks(*FCurrentHash, p, n);
  VerifyDigest(p + kEncryptedOffset + r, length, decryptedDataType);
}

uint64_t TKxEncryptor::DecryptFirstBlock(uint64_t first, uint64_t region) {
  uint8_t* scratch = FScratch.data();
  FCipher->Decrypt(scratch, scratch, static_cast<int32_t>(first));
  const uint64_t n = ReadUInt32(scratch, 4);
  if (region - 8 < n) {
    SecureWipe(scratch, FScratch.size());
    throw EInvalidEncData(SInvalidEncData);
  }
  return n;
}

bool TKxEncryptor::VerifyDigest(const uint8_t* stored, uint32_t& length,
                                TKxDecryptedDataType& decryptedDataType) {
  FCurrentHash->TransformFinalBlock(nullptr, 0, 0);
  const TBytes& digest = FCurrentHash->HashValue();
  if (CompareBytes(digest.data(), stored, static_cast<int32_t>(digest.size())) == 0) return true;
  switch (FInvalidHashAction) {
    case ihFail: throw EInvalidHash(SInvalidHash);
    case ihSkipData:
      length = 0;
      decryptedDataType = ddtError;
      return false;
    case ihIgnoreError: break;
  }
  return true;
}

void TKxEncryptor::DecryptBlob(TKxBlobData& content, uint32_t size, uint32_t& length,
                               TKxDecryptedDataType& decryptedDataType) {
  const auto h = static_cast<uint64_t>(DigestLength());
  const auto b = static_cast<uint64_t>(BlockSize());
  if (size < h + kDataOffset) throw Exception(SInvalidEncDataSize);
  uint64_t r = size - kEncryptedOffset;
  if (r % b != 0) throw Exception(SInvalidEncDataSize);
  r -= h;
  uint8_t iv[kIVSize];
  TPieceCursor(content.FirstPiece(), kIVOffset).Gather(iv, kIVSize);
  InstallIV(iv);

  // The first block, through scratch: its length field says how far to go.
  uint8_t* scratch = FScratch.data();
  const uint64_t first = std::min(r, b);
  TPieceCursor(content.FirstPiece(), kEncryptedOffset).Gather(scratch, first);
  const uint64_t n = DecryptFirstBlock(first, r);
  TPieceCursor(content.FirstPiece(), kEncryptedOffset).Scatter(scratch, first);
  SecureWipe(scratch, FScratch.size());
  if (n > first - 8) {
    DecryptContent(*FCipher, static_cast<int32_t>(b), content, kEncryptedOffset + b, r - b, scratch);
    SecureWipe(scratch, FScratch.size());
  }

  TBytes stored(h);
  if (h > 0) TPieceCursor(content.FirstPiece(), kEncryptedOffset + r).Gather(stored.data(), h);

  // The data moves to the start of the content, run by run (the write
  // position stays 32 bytes behind the read position), and is digested on
  // the way; the content is then cut to it.
  if (h > 0) FCurrentHash->Initialize();
  TPieceCursor to(content.FirstPiece(), 0), from(content.FirstPiece(), kDataOffset);
  for (uint64_t left = n; left > 0;) {
    const uint64_t step = std::min<uint64_t>({left, to.Run(), from.Run()});
    if (step == 0) break;  // the size checks above keep the data inside the content
    std::memmove(to.Here(), from.Here(), step);
    if (h > 0) HashInChunks(*FCurrentHash, to.Here(), step);
    to.Advance(step);
    from.Advance(step);
    left -= step;
  }
  content.Truncate(static_cast<uint32_t>(n));
  decryptedDataType = ddtDecrypted;
  length = static_cast<uint32_t>(n);
  // Skipped data does not stay behind in the blob, whose size readers see.
  if (h > 0 && !VerifyDigest(stored.data(), length, decryptedDataType)) content.Truncate(0);
}

std::string TKxEncryptor::EncryptedPassword() const {
  if (FPassword.empty()) return {};
  TBytes bytes = Encoding::Unicode()->GetAnsiBytes(AnsiString(FPassword));
  EncodePasswordText(bytes.data(), bytes.size());
  std::string hex(2 * bytes.size(), '\0');
  BytesToHexA(bytes.data(), hex.data(), static_cast<int32_t>(bytes.size()));
  SecureWipe(bytes.data(), bytes.size());
  return hex;
}

void TKxEncryptor::SetEncryptedPassword(std::string_view hex) {
  if (hex.size() % 4 != 0 || !std::all_of(hex.begin(), hex.end(), IsHexDigit) || hex.size() / 2 > INT32_MAX)
    throw Exception(SInvalidInputArgs);
  TBytes bytes(hex.size() / 2);
  HexToBytesA(hex.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
  DecodePasswordText(bytes.data(), bytes.size());
  AnsiString text = Encoding::Unicode()->GetAnsiString(bytes);
  SecureWipe(bytes.data(), bytes.size());
  SetPassword(text.Data);
  SecureWipe(text.Data.data(), text.Data.size());
}

bool TKxEncryptor::ReadProperty(std::string_view name, std::string_view value) {
  if (name == kEncryptedPasswordProperty)
    SetEncryptedPassword(value);
  else if (name == kPasswordProperty)
    SetPassword(value);
  else
    return false;
  return true;
}

// Byte i: (b xor mask[i mod 16]) + 7i, modulo 256.
void TKxEncryptor::EncodePasswordText(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((bytes[i] ^ kPasswordMask[i % 16]) + i * 7);
}

void TKxEncryptor::DecodePasswordText(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(bytes[i] - i * 7) ^ kPasswordMask[i % 16]);
}

void TKxEncryptor::StartupRandom() {
  gEncryptorRandom = std::make_unique<TLqRandomLFSR>();
  // A forked child draws from a source of its own: the inherited one's lock
  // may be held by a thread of the parent, and its register is the parent's.
  AddForkFollowUp([] {
    (void)gEncryptorRandom.release();
    gEncryptorRandom = std::make_unique<TLqRandomLFSR>();
  });
}

void TKxEncryptor::ShutdownRandom() { gEncryptorRandom.reset(); }

// ---- TKxEncryptorUtils

TBytesEncryptionMethod TKxEncryptorUtils::GetBytesEncryptionMethod(TKxEncryptor* encryptor) {
  return [encryptor](const uint8_t* data, uint32_t& length) { return encryptor->EncryptBytes(data, length); };
}

TEncryptionMethod TKxEncryptorUtils::GetEncryptionMethod(TKxEncryptor* encryptor) {
  return [encryptor](const uint8_t* data, uint16_t dataType, uint32_t& length) {
    return encryptor->EncryptValue(data, dataType, length);
  };
}

TDecryptionMethod TKxEncryptorUtils::GetDecryptionMethod(TKxEncryptor* encryptor) {
  return [encryptor](void* data, uint16_t dataType, uint32_t& length, TKxDecryptedDataType& decryptedDataType) {
    encryptor->DecryptValue(data, dataType, length, decryptedDataType);
  };
}

}  // namespace kx

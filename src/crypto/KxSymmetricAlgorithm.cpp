#include "crypto/KxSymmetricAlgorithm.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/KxFormat.h"
#include "crypto/KxBase64.h"
#include "crypto/KxSystemRandom.h"

namespace kx {

namespace {

constexpr size_t kScheduleAlign = 16;
constexpr int32_t kGcmBlock = 16;
// Counter blocks encrypted per batch in CTR mode.
constexpr size_t kCtrBatch = 8;
constexpr size_t kMaxBlock = 32;

// V * x in GF(2^128), GCM bit order (x^0 is the top bit of the high word).
constexpr void GHashTimesX(uint64_t& hi, uint64_t& lo) {
  bool carry = lo & 1;
  lo = (lo >> 1) | (hi << 63);
  hi >>= 1;
  if (carry) hi ^= 0xE100000000000000ull;
}

// GCM multiplication by x^4 shifts four bits out of the low end; their
// reduction, folded into the top 16 bits of the high word.
constexpr std::array<uint64_t, 16> MakeGHashReduction() {
  std::array<uint64_t, 16> table{};
  for (uint64_t rem = 0; rem < 16; ++rem) {
    uint64_t hi = 0, lo = rem;
    for (int step = 0; step < 4; ++step) GHashTimesX(hi, lo);
    table[rem] = hi;
  }
  return table;
}
constexpr std::array<uint64_t, 16> kGHashReduction = MakeGHashReduction();

// data[0 .. count) ^= src[0 .. count): XorBlock over the framework's byte
// counts, which never exceed one batch of counter blocks.
inline void XorBytes(uint8_t* data, const uint8_t* src, size_t count) {
  XorBlock(data, 0, src, static_cast<int32_t>(count));
}

}  // namespace

TSymmetricAlgorithm::TSymmetricAlgorithm(TGetAlgorithmSizes sizes) {
  sizes(FBlockSize, FKeyScheduleSize, FKeySizes);
  FKeySize = FKeySizes.MaxSize / 8;
  size_t scheduleSpace = (static_cast<size_t>(FKeyScheduleSize) + kScheduleAlign - 1) &
                         ~(kScheduleAlign - 1);
  FStorageSize = scheduleSpace + 5 * static_cast<size_t>(FBlockSize);
  if (FStorageSize == 0) FStorageSize = kScheduleAlign;
  FStorage = static_cast<uint8_t*>(::operator new(FStorageSize, std::align_val_t(kScheduleAlign)));
  std::memset(FStorage, 0, FStorageSize);
  FKeySchedule = FStorage;
  FIV = FStorage + scheduleSpace;
  FChain = FIV + FBlockSize;
  FWork = FChain + FBlockSize;
  FTag = FWork + FBlockSize;
  FGHash = FTag + FBlockSize;
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  // Not the virtual Clear: a descendant's part is already gone here.
  TSymmetricAlgorithm::Clear();
  SecureWipe(FStorage, FStorageSize);
  ::operator delete(FStorage, std::align_val_t(kScheduleAlign));
}

void TSymmetricAlgorithm::GetAlgorithmSizes(int32_t& blockSize, int32_t& keyBufferSize,
                                            TKeySizes& keySizes) {
  blockSize = 0;
  keyBufferSize = 0;
  keySizes = TKeySizes{};
}

void TSymmetricAlgorithm::Reset() {
  if (std::memcmp(FIV, FChain, FBlockSize) != 0) {
    std::memcpy(FWork, FChain, FBlockSize);
    std::memcpy(FChain, FIV, FBlockSize);
  }
}

void TSymmetricAlgorithm::Clear() {
  FKeySet = false;
  SecureWipe(FIV, 5 * static_cast<size_t>(FBlockSize));
  SecureWipe(FKeySchedule, FKeyScheduleSize);
  SecureWipe(FGHashTable, sizeof(FGHashTable));
}

int32_t TSymmetricAlgorithm::GetBlockSize() const { return FBlockSize; }

void TSymmetricAlgorithm::GenerateIV() {
  TBytes iv(FBlockSize);
  SystemRandomBytes(iv.data(), iv.size());
  SetIV(iv);
}

void TSymmetricAlgorithm::GenerateKey() {
  TBytes key(FKeySize);
  SystemRandomBytes(key.data(), key.size());
  try {
    SetKey(key);
  } catch (...) {
    SecureWipe(key.data(), key.size());
    throw;
  }
  SecureWipe(key.data(), key.size());
}

void TSymmetricAlgorithm::SetKey(const TBytes& key) {
  FKeySize = static_cast<int32_t>(key.size());
  InitKey(key, FIV);
}

void TSymmetricAlgorithm::SetIV(const TBytes& iv) {
  SetIV(iv, 0, static_cast<int32_t>(iv.size()));
}

void TSymmetricAlgorithm::SetIV(const TBytes& iv, int32_t offset, int32_t count) {
  if (GetBlockSize() == 1 && count == 0) return;
  if (count <= 0 || count > FBlockSize || offset < 0 ||
      static_cast<size_t>(offset) + static_cast<size_t>(count) > iv.size())
    throw Exception(SInvalidIV);
  const uint8_t* src = iv.data() + offset;
  if (FMode != cmGCM) {
    std::memcpy(FIV, src, count);
    std::memcpy(FChain, FIV, FBlockSize);
    return;
  }
  if (count == 12) {
    std::memcpy(FIV, src, 12);
    FIV[12] = 0;
    FIV[13] = 0;
    FIV[14] = 0;
    FIV[15] = 1;
    return;
  }
  // J0 = GHASH(IV zero-filled to 16 bytes || 0^64 || [8*len]64).
  uint8_t y[kGcmBlock] = {};
  std::memcpy(y, src, count);
  GHashMultiply(y);
  uint8_t lengths[kGcmBlock] = {};
  WriteUInt64BE(uint64_t(count) * 8, lengths, 8);
  XorBytes(y, lengths, kGcmBlock);
  GHashMultiply(y);
  std::memcpy(FIV, y, kGcmBlock);
}

void TSymmetricAlgorithm::SetMode(TCipherMode mode) {
  if (mode == FMode) return;
  if (mode == cmGCM) {
    if (FBlockSize != kGcmBlock) throw Exception(SGcmCannotBeUsed);
    if (FKeySet) InitGHashKey();
  }
  FMode = mode;
}

void TSymmetricAlgorithm::Encrypt(const uint8_t* source, uint8_t* dest, int32_t count) {
  Process(source, dest, count, true);
}

void TSymmetricAlgorithm::Decrypt(const uint8_t* source, uint8_t* dest, int32_t count) {
  Process(source, dest, count, false);
}

void TSymmetricAlgorithm::EncryptAndReset(uint8_t* buffer, int32_t count) {
  Encrypt(buffer, buffer, count);
  Reset();
}

void TSymmetricAlgorithm::ClearIV() {
  SecureWipe(FIV, FBlockSize);
  SecureWipe(FChain, FBlockSize);
  SecureWipe(FTag, FBlockSize);
  SecureWipe(FGHash, FBlockSize);
}

TBytes TSymmetricAlgorithm::GetTag() const {
  if (FMode != cmGCM) throw Exception(SGcmModeMustBeUsed);
  return TBytes(FTag, FTag + FBlockSize);
}

void TSymmetricAlgorithm::SetTag(const TBytes& data, int32_t offset, int32_t count) {
  if (count <= 0) {
    FExpectedTag.clear();
    return;
  }
  if (offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > data.size())
    throw Exception(SInvalidInputArgs);
  FExpectedTag.assign(data.begin() + offset, data.begin() + offset + count);
}

ICryptoTransform& TSymmetricAlgorithm::CreateEncryptor() {
  FTransform = &TSymmetricAlgorithm::TransformEncrypt;
  return *this;
}

ICryptoTransform& TSymmetricAlgorithm::CreateDecryptor() {
  FTransform = &TSymmetricAlgorithm::TransformDecrypt;
  return *this;
}

void TSymmetricAlgorithm::CheckKeySize(int32_t byteCount) {
  FKeySet = false;
  Clear();
  int64_t bits = int64_t(byteCount) * 8;
  bool allowed = false;
  if (FKeySizes.SkipSize == 0) {
    allowed = bits == FKeySizes.MinSize;
  } else if (bits >= FKeySizes.MinSize && bits <= FKeySizes.MaxSize) {
    allowed = (bits - FKeySizes.MinSize) % FKeySizes.SkipSize == 0;
  }
  if (!allowed) RaiseInvalidKeySize();
}

void TSymmetricAlgorithm::RaiseInvalidKeySize() const {
  throw Exception(
      Format(SInvalidKeySize, {ClassName(), FKeySizes.MinSize / 8, FKeySizes.MaxSize / 8}));
}

void TSymmetricAlgorithm::InstallIV(const uint8_t* iv) {
  if (!iv)
    EncodeBlock(FIV, 0, 0);
  else if (iv != FIV)
    std::memcpy(FIV, iv, FBlockSize);
  std::memcpy(FChain, FIV, FBlockSize);
  FKeySet = true;
  if (FMode == cmGCM) InitGHashKey();
}

bool TSymmetricAlgorithm::EncodeBlocks(uint8_t*, size_t) { return false; }
bool TSymmetricAlgorithm::DecodeBlocks(uint8_t*, size_t) { return false; }
bool TSymmetricAlgorithm::EncodeBlocksCBC(uint8_t*, size_t, uint8_t*) { return false; }
bool TSymmetricAlgorithm::DecodeBlocksCBC(uint8_t*, size_t, uint8_t*) { return false; }

void TSymmetricAlgorithm::RequireKey() const {
  if (!FKeySet) throw Exception(Format(SNotInitialized, {ClassName()}));
}

// The counter is big-endian over bytes 1 .. BlockSize-1; byte 0 never changes.
void TSymmetricAlgorithm::IncrementCounter() {
  for (int32_t i = FBlockSize - 1; i >= 1; --i)
    if (++FIV[i] != 0) break;
}

void TSymmetricAlgorithm::InitGHashKey() {
  RequireKey();
  uint8_t h[kGcmBlock] = {};
  EncodeBlock(h, 0, 0);
  uint64_t hi = ReadUInt64BE(h, 0), lo = ReadUInt64BE(h, 8);
  SecureWipe(h, sizeof(h));
  // Entry 8 (bit pattern 1000) is H itself: the top nibble bit is x^0.
  FGHashTable[0][0] = FGHashTable[0][1] = 0;
  for (int i = 8; i >= 1; i >>= 1) {
    FGHashTable[i][0] = hi;
    FGHashTable[i][1] = lo;
    GHashTimesX(hi, lo);
  }
  for (int i = 2; i <= 8; i <<= 1)
    for (int j = 1; j < i; ++j) {
      FGHashTable[i + j][0] = FGHashTable[i][0] ^ FGHashTable[j][0];
      FGHashTable[i + j][1] = FGHashTable[i][1] ^ FGHashTable[j][1];
    }
  // Plain stores to locals about to die are dropped by the compiler.
  SecureWipe(&hi, sizeof hi);
  SecureWipe(&lo, sizeof lo);
}

// x := x * H, with the 4-bit table: bytes from the last to the first, the low
// nibble before the high one, multiplying the running value by x^4 between.
// Variable-time: the nibbles of x (the running hash, which depends on H) and
// of the running value index FGHashTable and kGHashReduction, so the memory
// access pattern follows secret data, as in the table-driven ciphers.
void TSymmetricAlgorithm::GHashMultiply(uint8_t* x) const {
  uint64_t zh = 0, zl = 0;
  for (int i = kGcmBlock - 1; i >= 0; --i) {
    for (int half = 0; half < 2; ++half) {
      unsigned nibble = half == 0 ? (x[i] & 0x0F) : (x[i] >> 4);
      unsigned rem = unsigned(zl & 0x0F);
      zl = (zl >> 4) | (zh << 60);
      zh = (zh >> 4) ^ kGHashReduction[rem];
      zh ^= FGHashTable[nibble][0];
      zl ^= FGHashTable[nibble][1];
    }
  }
  WriteUInt64BE(zh, x, 0);
  WriteUInt64BE(zl, x, 8);
}

// Hashes data into the GHASH block in 16-byte steps, a short last step
// zero-filled.
void TSymmetricAlgorithm::GHashUpdate(const uint8_t* data, size_t size) {
  for (size_t off = 0; off < size; off += kGcmBlock) {
    size_t len = std::min<size_t>(kGcmBlock, size - off);
    XorBytes(FGHash, data + off, len);
    GHashMultiply(FGHash);
  }
}

void TSymmetricAlgorithm::Process(const uint8_t* source, uint8_t* dest, int32_t count,
                                  bool encrypt) {
  RequireKey();
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  if (source != dest && n > 0) std::memmove(dest, source, n);
  switch (FMode) {
    case cmECB: ProcessECB(dest, n, encrypt); break;
    case cmCBC: ProcessCBC(dest, n, encrypt); break;
    case cmCTR: ProcessCTR(dest, n); break;
    case cmGCM: ProcessGCM(dest, n, encrypt); break;
  }
}

void TSymmetricAlgorithm::ProcessECB(uint8_t* data, size_t count, bool encrypt) {
  size_t bs = static_cast<size_t>(FBlockSize);
  size_t whole = count / bs, rest = count % bs;
  if (whole > 0 && !(encrypt ? EncodeBlocks(data, whole) : DecodeBlocks(data, whole))) {
    for (size_t b = 0; b < whole; ++b) {
      if (encrypt)
        EncodeBlock(data + b * bs, 0, 0);
      else
        DecodeBlock(data + b * bs, 0, 0);
    }
  }
  if (rest > 0) {
    // Both directions encode: a stream cipher applies key stream, a block
    // cipher's partial block is not restored by Decrypt.
    uint8_t* tail = data + whole * bs;
    std::memcpy(FWork, tail, rest);
    EncodeBlock(FWork, 0, static_cast<int32_t>(rest));
    std::memcpy(tail, FWork, rest);
  }
}

void TSymmetricAlgorithm::ProcessCBC(uint8_t* data, size_t count, bool encrypt) {
  size_t bs = static_cast<size_t>(FBlockSize);
  size_t whole = count / bs, rest = count % bs;
  if (whole > 0) {
    if (encrypt) {
      if (!EncodeBlocksCBC(data, whole, FChain)) {
        const uint8_t* prev = FChain;
        for (size_t b = 0; b < whole; ++b) {
          uint8_t* block = data + b * bs;
          XorBytes(block, prev, bs);
          EncodeBlock(block, 0, 0);
          prev = block;
        }
        std::memcpy(FChain, prev, bs);
      }
    } else if (!DecodeBlocksCBC(data, whole, FChain)) {
      uint8_t prev[kMaxBlock], saved[kMaxBlock];
      std::memcpy(prev, FChain, bs);
      for (size_t b = 0; b < whole; ++b) {
        uint8_t* block = data + b * bs;
        std::memcpy(saved, block, bs);
        DecodeBlock(block, 0, 0);
        XorBytes(block, prev, bs);
        std::memcpy(prev, saved, bs);
      }
      std::memcpy(FChain, prev, bs);
    }
  }
  if (rest > 0) PartialCBC(data + whole * bs, rest);
}

// A partial last block, the same in both directions: the bytes are XORed with
// E(chaining block), and the chaining block absorbs that key block.
void TSymmetricAlgorithm::PartialCBC(uint8_t* data, size_t count) {
  std::memcpy(FWork, FChain, FBlockSize);
  EncodeBlock(FWork, 0, static_cast<int32_t>(count));
  XorBytes(data, FWork, count);
  XorBytes(FChain, FWork, FBlockSize);
}

void TSymmetricAlgorithm::ProcessCTR(uint8_t* data, size_t count) {
  size_t bs = static_cast<size_t>(FBlockSize);
  size_t whole = count / bs, rest = count % bs;
  uint8_t stream[kCtrBatch * kMaxBlock];
  for (size_t done = 0; done < whole;) {
    size_t batch = std::min(kCtrBatch, whole - done);
    for (size_t b = 0; b < batch; ++b) {
      std::memcpy(stream + b * bs, FIV, bs);
      IncrementCounter();
    }
    if (!EncodeBlocks(stream, batch))
      for (size_t b = 0; b < batch; ++b) EncodeBlock(stream + b * bs, 0, 0);
    XorBytes(data + done * bs, stream, batch * bs);
    done += batch;
    // The work block holds the last encrypted counter, as block by block.
    std::memcpy(FWork, stream + (batch - 1) * bs, bs);
  }
  SecureWipe(stream, sizeof(stream));
  if (rest > 0) {
    std::memcpy(FWork, FIV, bs);
    EncodeBlock(FWork, 0, 0);
    XorBytes(data + whole * bs, FWork, rest);
    IncrementCounter();
  }
}

void TSymmetricAlgorithm::ProcessGCM(uint8_t* data, size_t count, bool encrypt) {
  // Start: the tag mask is E(first counter block); the AAD is hashed first.
  std::memcpy(FTag, FIV, kGcmBlock);
  EncodeBlock(FTag, 0, 0);
  std::memset(FGHash, 0, kGcmBlock);
  GHashUpdate(FAAD.data(), FAAD.size());

  for (size_t off = 0; off < count; off += kGcmBlock) {
    size_t len = std::min<size_t>(kGcmBlock, count - off);
    uint8_t* block = data + off;
    if (!encrypt) GHashUpdate(block, len);
    IncrementCounter();
    std::memcpy(FWork, FIV, kGcmBlock);
    EncodeBlock(FWork, 0, 0);
    XorBytes(block, FWork, len);
    if (encrypt) GHashUpdate(block, len);
  }

  // Finish: the bit lengths of AAD and data, 64-bit big-endian each.
  uint8_t lengths[kGcmBlock];
  WriteUInt64BE(uint64_t(FAAD.size()) * 8, lengths, 0);
  WriteUInt64BE(uint64_t(count) * 8, lengths, 8);
  XorBytes(FGHash, lengths, kGcmBlock);
  GHashMultiply(FGHash);
  XorBytes(FTag, FGHash, kGcmBlock);

  if (!encrypt) {
    // Constant-time comparison; on failure no unauthenticated plaintext is
    // left in the caller's buffer.
    uint8_t diff = FExpectedTag.size() == size_t(kGcmBlock) ? 0 : 1;
    if (diff == 0)
      for (int i = 0; i < kGcmBlock; ++i) diff |= uint8_t(FExpectedTag[i] ^ FTag[i]);
    if (diff != 0) {
      SecureWipe(data, count);
      throw Exception(SInvalidEncData);
    }
  }
}

void TSymmetricAlgorithm::TransformEncrypt(const uint8_t* source, int32_t srcOffset,
                                           int32_t dataSize, uint8_t* dest, int32_t dstOffset) {
  const uint8_t* from = source + srcOffset;
  uint8_t* to = dest + dstOffset;
  if (from != to && dataSize > 0) std::memmove(to, from, dataSize);
  Encrypt(to, to, dataSize);
}

void TSymmetricAlgorithm::TransformDecrypt(const uint8_t* source, int32_t srcOffset,
                                           int32_t dataSize, uint8_t* dest, int32_t dstOffset) {
  const uint8_t* from = source + srcOffset;
  uint8_t* to = dest + dstOffset;
  if (from != to && dataSize > 0) std::memmove(to, from, dataSize);
  Decrypt(to, to, dataSize);
}

void TSymmetricAlgorithm::TransformBlock(uint8_t* data, int32_t offset, int32_t count) {
  (this->*FTransform)(data, offset, count, data, offset);
}

int32_t TSymmetricAlgorithm::TransformBlock(const uint8_t* source, int32_t srcOffset,
                                            int32_t count, uint8_t* dest, int32_t dstOffset) {
  (this->*FTransform)(source, srcOffset, count, dest, dstOffset);
  return count;
}

void TSymmetricAlgorithm::TransformFinalBlock(uint8_t* data, int32_t offset, int32_t count) {
  TransformBlock(data, offset, count);
}

}  // namespace kx

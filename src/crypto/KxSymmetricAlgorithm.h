// The symmetric cipher framework.
//
// TSymmetricAlgorithm is the base of every cipher.  It owns everything that
// is not the cipher itself: the allowed key lengths, the key schedule buffer,
// the IV, the chaining state, the four chaining modes (ECB, CBC, CTR, GCM)
// with their rule for a partial last block, and the GCM tag.  A concrete
// cipher (KxCipher.h) supplies its sizes, its key setup (InitKey) and the
// transformation of one block in place (EncodeBlock, DecodeBlock).
//
// Encryption and decryption work in place on caller memory and never add
// bytes: the output is exactly as long as the input, in every mode.
// Callers set the key before the IV: installing a key zeroes the IV.
// The CBC chaining block and the CTR/GCM counter carry over from one call to
// the next, so consecutive calls continue one stream; Reset restarts CBC from
// the IV.  Peers of the network layer depend on these rules, partial last
// blocks included: they are fixed.
//
// Every buffer is allocated once by the constructor; no call allocates.
// Secrets (key schedule, GHASH key table, key stream) are wiped through
// SecureWipe before release.  GCM's GHASH is table-driven and variable-time,
// like the table-driven ciphers (KxCipher.h): each step looks up a table of
// multiples of the hash key H at nibbles of the running hash, which depends
// on H, so its memory access pattern is not independent of secret data.  An algorithm object has no lock and serves one
// thread at a time.  Failures raise Exception with the texts of
// KxCryptoMessages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/KxExceptions.h"
#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "crypto/KxCryptoMessages.h"

namespace kx {

// Allowed key lengths, in bits: MinSize, MinSize + SkipSize, ... up to
// MaxSize; SkipSize 0 allows MinSize only.
struct TKeySizes {
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t SkipSize = 0;
};

enum TCipherMode : int32_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmGCM = 3 };

// Held for completeness: every algorithm keeps pmNone and nothing consults it
// (the modes never add bytes).
enum TPaddingMode : int32_t { pmNone = 0, pmPKCS7 = 1, pmZeros = 2 };

// The transformation interface of an algorithm, handed out by
// CreateEncryptor / CreateDecryptor.  It is a borrowed view of the algorithm:
// valid while the algorithm lives, owned by whoever owns the algorithm.
class ICryptoTransform {
 public:
  // Transforms count bytes at data + offset in place.
  virtual void TransformBlock(uint8_t* data, int32_t offset, int32_t count) = 0;
  // Copies count bytes from source + srcOffset to dest + dstOffset (unless
  // both are the same address) and transforms them there; returns count.
  virtual int32_t TransformBlock(const uint8_t* source, int32_t srcOffset, int32_t count,
                                 uint8_t* dest, int32_t dstOffset) = 0;
  virtual void TransformFinalBlock(uint8_t* data, int32_t offset, int32_t count) = 0;
  virtual void SetIV(const TBytes& iv, int32_t offset, int32_t count) = 0;
  virtual int32_t GetBlockSize() const = 0;

 protected:
  ~ICryptoTransform() = default;
};

class TSymmetricAlgorithm;

// The transform run by ICryptoTransform: (source, srcOffset, dataSize, dest, dstOffset).
using TTransformBlockMethod = void (TSymmetricAlgorithm::*)(const uint8_t*, int32_t, int32_t,
                                                            uint8_t*, int32_t);

// A class-level size query: block size in bytes, key schedule size in bytes
// and allowed key lengths.
using TGetAlgorithmSizes = void (*)(int32_t& blockSize, int32_t& keyBufferSize,
                                    TKeySizes& keySizes);

// Class reference of the ciphers: the virtual constructor of one class
// (e.g. &TCipher_Rijndael::Create).
using TSymmetricAlgorithmClass = std::unique_ptr<TSymmetricAlgorithm> (*)();

class TSymmetricAlgorithm : public TKxObject, private ICryptoTransform {
  KX_DECLARE_CLASS(TSymmetricAlgorithm, TKxObject)

 public:
  ~TSymmetricAlgorithm() override;
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;

  // The base reports zeros; every cipher class has its own.
  static void GetAlgorithmSizes(int32_t& blockSize, int32_t& keyBufferSize, TKeySizes& keySizes);

  // Restarts chaining from the IV.  CTR and GCM keep their counter (SetIV
  // rewinds it).
  virtual void Reset();
  // Encrypts / decrypts the block at buffer + 4*offset in place.  count is 0
  // for a whole block or the byte count of a partial one; block ciphers
  // ignore it, a stream cipher transforms exactly count bytes.
  virtual void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  // Tests the key length (CheckKeySize), builds the key schedule and ends with
  // InstallIV(iv).  iv is a block-size buffer or null.
  virtual void InitKey(const TBytes& key, const uint8_t* iv) = 0;
  // Forgets the key: key-set flag false; IV, chaining, work, tag and GHASH
  // blocks, the GHASH key table and the key schedule zeroed.
  virtual void Clear();
  // The block size in bytes (1 for a stream cipher).
  int32_t GetBlockSize() const override;
  // BlockSize random bytes from the system's random source, then SetIV.
  virtual void GenerateIV();
  // KeySize random bytes from the system's random source, then SetKey.
  virtual void GenerateKey();

  // Key size := length of key; then InitKey(key, IV block).
  // Raises the key-size failure for a length the class does not allow.
  void SetKey(const TBytes& key);
  void SetIV(const TBytes& iv);
  // Installs count bytes of iv from offset.  Raises "Invalid Initialization
  // Vector" for count 0 (block ciphers) or above the block size.
  void SetIV(const TBytes& iv, int32_t offset, int32_t count) override;
  // cmGCM needs a 16-byte block; it builds the GHASH table when a key is set.
  void SetMode(TCipherMode mode);
  TCipherMode GetMode() const { return FMode; }
  TPaddingMode GetPadding() const { return FPadding; }

  // Copies count bytes from source to dest when they differ, then transforms
  // dest in place in the current mode.  Raises "%s is not initialized. Set
  // Key first" without a key.  GCM decryption raises "Encrypted data is
  // corrupt" when the tag does not verify, after wiping dest.
  void Encrypt(const uint8_t* source, uint8_t* dest, int32_t count);
  void Decrypt(const uint8_t* source, uint8_t* dest, int32_t count);
  // Encrypt(buffer, buffer, count), then Reset.
  void EncryptAndReset(uint8_t* buffer, int32_t count);
  // Zeroes the IV, chaining, tag and GHASH blocks; the key stays.
  void ClearIV();

  // GCM: the tag of the last call (a copy of the tag block).
  TBytes GetTag() const;
  // GCM: the tag that the next decryption must reproduce; count <= 0 empties it.
  void SetTag(const TBytes& data, int32_t offset, int32_t count);

  ICryptoTransform& CreateEncryptor();
  ICryptoTransform& CreateDecryptor();

  int32_t GetKeySize() const { return FKeySize; }
  const TKeySizes& KeySizes() const { return FKeySizes; }
  bool KeySet() const { return FKeySet; }

 protected:
  // Asks the class for its sizes and allocates every buffer; mode cmCBC.
  explicit TSymmetricAlgorithm(TGetAlgorithmSizes sizes);

  // Key-set flag false and Clear; then 8*byteCount must be an allowed key
  // length, else the key-size failure (the object stays cleared).
  void CheckKeySize(int32_t byteCount);
  // The key-size failure: SInvalidKeySize with the class name and the
  // shortest and longest key in bytes.
  [[noreturn]] void RaiseInvalidKeySize() const;
  // Ends a key setup: a null iv encrypts the IV block in place; another block is
  // copied in; chaining block := IV block; key-set flag true; the GHASH table
  // is built in GCM mode.
  void InstallIV(const uint8_t* iv);

  // Multi-block paths for ciphers with a faster way than one EncodeBlock /
  // DecodeBlock per block.  Each transforms `blocks` whole blocks at data in
  // place with exactly the result of the block-by-block rule (CBC: chain is
  // the previous ciphertext block on entry and the last one on return) and
  // returns true; the base returns false and the engine goes block by block.
  virtual bool EncodeBlocks(uint8_t* data, size_t blocks);
  virtual bool DecodeBlocks(uint8_t* data, size_t blocks);
  virtual bool EncodeBlocksCBC(uint8_t* data, size_t blocks, uint8_t* chain);
  virtual bool DecodeBlocksCBC(uint8_t* data, size_t blocks, uint8_t* chain);

  uint8_t* KeySchedule() { return FKeySchedule; }
  const uint8_t* KeySchedule() const { return FKeySchedule; }
  int32_t KeyScheduleSize() const { return FKeyScheduleSize; }
  int32_t BlockSize() const { return FBlockSize; }
  uint8_t* IVBlock() { return FIV; }
  uint8_t* ChainingBlock() { return FChain; }
  // GCM's additional authenticated data; empty unless a descendant fills it.
  TBytes& AAD() { return FAAD; }

 private:
  void RequireKey() const;
  void IncrementCounter();
  void InitGHashKey();
  void GHashMultiply(uint8_t* x) const;
  void GHashUpdate(const uint8_t* data, size_t size);

  // Encrypt or Decrypt: copy, then the current mode in place.
  void Process(const uint8_t* source, uint8_t* dest, int32_t count, bool encrypt);
  void ProcessECB(uint8_t* data, size_t count, bool encrypt);
  void ProcessCBC(uint8_t* data, size_t count, bool encrypt);
  void ProcessCTR(uint8_t* data, size_t count);
  void ProcessGCM(uint8_t* data, size_t count, bool encrypt);
  void PartialCBC(uint8_t* data, size_t count);

  void TransformEncrypt(const uint8_t* source, int32_t srcOffset, int32_t dataSize, uint8_t* dest,
                        int32_t dstOffset);
  void TransformDecrypt(const uint8_t* source, int32_t srcOffset, int32_t dataSize, uint8_t* dest,
                        int32_t dstOffset);

  // ICryptoTransform
  void TransformBlock(uint8_t* data, int32_t offset, int32_t count) override;
  int32_t TransformBlock(const uint8_t* source, int32_t srcOffset, int32_t count, uint8_t* dest,
                         int32_t dstOffset) override;
  void TransformFinalBlock(uint8_t* data, int32_t offset, int32_t count) override;

  TCipherMode FMode = cmCBC;
  TPaddingMode FPadding = pmNone;
  TKeySizes FKeySizes;
  int32_t FBlockSize = 0;
  int32_t FKeySize = 0;
  int32_t FKeyScheduleSize = 0;
  bool FKeySet = false;

  // One allocation holds the key schedule (first, 16-byte aligned), then the
  // IV, chaining, work, tag and GHASH blocks of FBlockSize bytes each.
  uint8_t* FStorage = nullptr;
  size_t FStorageSize = 0;
  uint8_t* FKeySchedule = nullptr;
  uint8_t* FIV = nullptr;
  uint8_t* FChain = nullptr;
  uint8_t* FWork = nullptr;
  uint8_t* FTag = nullptr;
  uint8_t* FGHash = nullptr;

  TBytes FAAD;
  TBytes FExpectedTag;
  // H times the 4-bit values, in GCM's bit order: {high 64 bits, low 64 bits}.
  // Secret; indexed by secret-dependent nibbles (variable-time).
  uint64_t FGHashTable[16][2] = {};
  TTransformBlockMethod FTransform = nullptr;
};

}  // namespace kx

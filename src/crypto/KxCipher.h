// The block and stream ciphers.
//
// Each class derives from TSymmetricAlgorithm (KxSymmetricAlgorithm.h), which
// supplies key-length tests, IV handling, the chaining modes and partial
// blocks; a cipher adds its sizes, its key setup and the transformation of
// one block in place.  It does so through TCipherBase below, which turns the
// class's kSizes (defined beside the cipher's constants in its source) into
// its GetAlgorithmSizes, Create and constructor.  Every cipher follows its
// published standard:
//
//   class               standard                 block  key bits (min..max, step)  schedule bytes
//   TCipher_Blowfish    Blowfish, 16 rounds        8     32..448, 8                 4168
//   TCipher_BlowfishLE  Blowfish, LE block halves  8     32..448, 8                 4168
//   TCipher_Rijndael    AES, FIPS 197             16    128..256, 64                480
//   TCipher_1DES        DES, FIPS 46-3             8     64..64, 0                   256
//   TCipher_3DES        TDEA EDE, SP 800-67        8    128..192, 64                768
//   TCipher_Cast128     CAST-128, RFC 2144         8     40..128, 8                  128
//   TCipher_RC2         RC2, RFC 2268              8      8..1024, 8                 128
//   TCipher_RC4         RC4 stream cipher         32*   40..2048, 8                 512
//   (* RC4 reports a block size of 1; the framework works on it in 32-byte
//      blocks, and its EncodeBlock applies `count` bytes of key stream.)
//
// Before the first SetKey a cipher's key size is its largest.  Blowfish,
// DES, 3DES and CAST-128 read and write the block halves big-endian, RC2
// four 16-bit little-endian words, AES bytes.  The table-driven AES, DES,
// Blowfish and CAST-128 round functions index tables with secret data
// (variable-time); AES runs on the processor's AES instructions when it has
// them, which are constant-time.  The direct-mode network layer derives its
// own ciphers from TCipher_1DES, TCipher_3DES, TCipher_RC4 and
// TCipher_Rijndael and calls their InitKey, EncodeBlock and DecodeBlock.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/KxSymmetricAlgorithm.h"

namespace kx {

// The sizes a cipher class reports through GetAlgorithmSizes.
struct TCipherSizes {
  int32_t BlockSize;
  int32_t KeyScheduleSize;
  TKeySizes KeySizes;
};

// The part every cipher class has alike: the class-level GetAlgorithmSizes,
// which reports Derived::kSizes; the virtual constructor Create; and the
// constructor that hands those sizes to the base.  Derived is the cipher
// class; Base is TSymmetricAlgorithm, or the cipher class Derived refines.
template <class Derived, class Base = TSymmetricAlgorithm>
class TCipherBase : public Base {
 public:
  static std::unique_ptr<TSymmetricAlgorithm> Create() { return std::make_unique<Derived>(); }
  static void GetAlgorithmSizes(int32_t& blockSize, int32_t& keyBufferSize, TKeySizes& keySizes) {
    blockSize = Derived::kSizes.BlockSize;
    keyBufferSize = Derived::kSizes.KeyScheduleSize;
    keySizes = Derived::kSizes.KeySizes;
  }

 protected:
  TCipherBase() : Base(&TCipherBase::GetAlgorithmSizes) {}
  // For a cipher class refined by another: the refinement's sizes.
  explicit TCipherBase(TGetAlgorithmSizes sizes) : Base(sizes) {}
};

// Blowfish (Schneier).  Key schedule: the four S-boxes (4 x 256 words), then
// the 18-word P-array.  Blowfish in CBC mode is the random generator's
// whitening cipher.
class TCipher_Blowfish : public TCipherBase<TCipher_Blowfish> {
  KX_DECLARE_CLASS(TCipher_Blowfish, TSymmetricAlgorithm)

 public:
  static const TCipherSizes kSizes;
  TCipher_Blowfish() = default;

  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void InitKey(const TBytes& key, const uint8_t* iv) override;

  // Salted key expansion: P ^= the key bytes (cyclic, big-endian), then every
  // P and S pair is replaced by the encryption of the running pair XORed with
  // the next two salt words (cyclic).  Starts from the standard constants
  // when no key is installed (and then ends with InstallIV(nullptr)),
  // otherwise from the current schedule.  The salt must be a non-empty
  // multiple of 4 bytes ("Invalid Initialization Vector"); the key non-empty.
  void ExpandKey(const TBytes& key, const TBytes& salt);

 protected:
  explicit TCipher_Blowfish(TGetAlgorithmSizes sizes) : TCipherBase(sizes) {}
  // The 16 rounds on one (L, R) pair.
  void EncryptPair(uint32_t& left, uint32_t& right) const;
  void DecryptPair(uint32_t& left, uint32_t& right) const;

 private:
  void LoadInitialState();
  // The key setup shared by InitKey and ExpandKey, on the current schedule:
  // P ^= the key bytes (cyclic, big-endian), then every P pair and then every
  // S pair is replaced by the encryption of the running pair, which a
  // non-empty salt first XORs with its next two words (cyclic).
  void MixKey(const TBytes& key, const TBytes& salt);
  uint32_t* SBoxes() { return reinterpret_cast<uint32_t*>(KeySchedule()); }
  const uint32_t* SBoxes() const { return reinterpret_cast<const uint32_t*>(KeySchedule()); }
  uint32_t* PArray() { return SBoxes() + 4 * 256; }
  const uint32_t* PArray() const { return SBoxes() + 4 * 256; }
};

// Blowfish reading and writing the two block halves little-endian; the same
// key setup and schedule as TCipher_Blowfish.
// By class name it descends from TSymmetricAlgorithm, as its own cipher.
class TCipher_BlowfishLE : public TCipherBase<TCipher_BlowfishLE, TCipher_Blowfish> {
  KX_DECLARE_CLASS(TCipher_BlowfishLE, TSymmetricAlgorithm)

 public:
  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
};

// AES.  Key schedule: the encryption round keys (240 bytes, FIPS 197 byte
// order), then the round keys of the equivalent inverse cipher in the same
// index order (InvMixColumns applied to all but the first and the last).
// The inverse keys are built on the first decryption after a key setup: a
// key that only encrypts never pays for them.
// EncodeBlock and DecodeBlock are final: the multi-block paths rely on them.
class TCipher_Rijndael : public TCipherBase<TCipher_Rijndael> {
  KX_DECLARE_CLASS(TCipher_Rijndael, TSymmetricAlgorithm)

 public:
  static const TCipherSizes kSizes;

  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) final;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) final;
  void InitKey(const TBytes& key, const uint8_t* iv) override;

  // 10, 12 or 14 after a key setup.
  int32_t Rounds() const { return FRounds; }

  // Whether the processor has the AES instructions, and whether they are used
  // (process-wide; on by default when present).  Turning them off forces the
  // portable code, e.g. to test it.
  static bool HardwareAvailable();
  static bool HardwareEnabled();
  static void SetHardwareEnabled(bool enabled);

 protected:
  bool EncodeBlocks(uint8_t* data, size_t blocks) override;
  bool DecodeBlocks(uint8_t* data, size_t blocks) override;
  bool EncodeBlocksCBC(uint8_t* data, size_t blocks, uint8_t* chain) override;
  bool DecodeBlocksCBC(uint8_t* data, size_t blocks, uint8_t* chain) override;

 private:
  // The inverse cipher's round keys, built unless present.
  const uint8_t* InverseKeys();

  int32_t FRounds = 0;
  bool FInverseReady = false;
};

// DES.  Key schedule: the 16 encryption subkeys (8 bytes each: two host-order
// words of four 6-bit groups, placed as the rounds use them), then the same
// 16 in reverse order for decryption.
class TCipher_1DES : public TCipherBase<TCipher_1DES> {
  KX_DECLARE_CLASS(TCipher_1DES, TSymmetricAlgorithm)

 public:
  static const TCipherSizes kSizes;
  TCipher_1DES() = default;

  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void InitKey(const TBytes& key, const uint8_t* iv) override;

 protected:
  explicit TCipher_1DES(TGetAlgorithmSizes sizes) : TCipherBase(sizes) {}
  // Writes the 128-byte encryption schedule of an 8-byte key at encrypt and
  // its reverse at decrypt (either may be null).
  static void MakeSchedule(const uint8_t* key8, uint8_t* encrypt, uint8_t* decrypt);
  // DES on a block through `count` consecutive 128-byte schedules in turn (1,
  // or 3 for triple DES), starting at `schedules`.
  static void Crypt(uint8_t* block, const uint8_t* schedules, int count);
};

// Triple DES EDE.  Key schedule: six DES schedules: E(K1), D(K2), E(K3),
// D(K3), E(K2), D(K1).  A 16-byte key uses K3 = K1.
class TCipher_3DES : public TCipherBase<TCipher_3DES, TCipher_1DES> {
  KX_DECLARE_CLASS(TCipher_3DES, TCipher_1DES)

 public:
  static const TCipherSizes kSizes;

  // E(K1), D(K2), E(K3).
  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  // D(K3), E(K2), D(K1).
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void InitKey(const TBytes& key, const uint8_t* iv) override;
};

// CAST-128.  Key schedule: the 16 masking subkeys Km, then the 16 rotation
// subkeys Kr (low 5 bits).  Keys of 10 bytes or less run 12 rounds.
class TCipher_Cast128 : public TCipherBase<TCipher_Cast128> {
  KX_DECLARE_CLASS(TCipher_Cast128, TSymmetricAlgorithm)

 public:
  static const TCipherSizes kSizes;

  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void InitKey(const TBytes& key, const uint8_t* iv) override;

  int32_t Rounds() const { return FRounds; }

 private:
  int32_t FRounds = 0;
};

// RC2.  Key schedule: the 64 16-bit subkeys.  The effective key length is set
// by the first key setup (8 x key length) and kept by later ones.
class TCipher_RC2 : public TCipherBase<TCipher_RC2> {
  KX_DECLARE_CLASS(TCipher_RC2, TSymmetricAlgorithm)

 public:
  static const TCipherSizes kSizes;

  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void InitKey(const TBytes& key, const uint8_t* iv) override;

  int32_t EffectiveKeyBits() const { return FEffectiveKeyBits; }

 private:
  int32_t FEffectiveKeyBits = 0;
};

// RC4.  Key schedule: the 256-byte state, then a copy of it as it stood right
// after key setup, which Reset returns to.  EncodeBlock and DecodeBlock XOR
// `count` bytes (32 for count 0) with the next key stream bytes.
class TCipher_RC4 : public TCipherBase<TCipher_RC4> {
  KX_DECLARE_CLASS(TCipher_RC4, TSymmetricAlgorithm)

 public:
  static const TCipherSizes kSizes;

  void Reset() override;
  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void InitKey(const TBytes& key, const uint8_t* iv) override;
  void Clear() override;
  // 1: a stream cipher (SetIV accepts an empty IV).
  int32_t GetBlockSize() const override;

 private:
  uint8_t FI = 0, FJ = 0, FSavedI = 0, FSavedJ = 0;
};

}  // namespace kx

// The block and stream ciphers.
//
// Each class derives from TSymmetricAlgorithm (KxSymmetricAlgorithm.h), which
// supplies key-length tests, IV handling, the chaining modes and partial
// blocks; a cipher adds its sizes, its key setup and the transformation of
// one block in place.  Every cipher follows its published standard:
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
//      blocks, and its EncodeBlock applies Count bytes of key stream.)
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

// AES.  Key schedule: the encryption round keys (240 bytes, FIPS 197 byte
// order), then the round keys of the equivalent inverse cipher in the same
// index order (InvMixColumns applied to all but the first and the last).
// EncodeBlock and DecodeBlock are final: the multi-block paths rely on them.
class TCipher_Rijndael : public TSymmetricAlgorithm {
  KX_DECLARE_CLASS(TCipher_Rijndael, TSymmetricAlgorithm)

 public:
  TCipher_Rijndael();
  static std::unique_ptr<TSymmetricAlgorithm> Create();
  static void GetAlgorithmSizes(int32_t& blockSize, int32_t& keyBufferSize, TKeySizes& keySizes);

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
  int32_t FRounds = 0;
};

}  // namespace kx

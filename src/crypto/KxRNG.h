// The random-byte generator.
//
// TLqRandomLFSR produces the library's random bytes (big-integer primality
// bases, the field encryptor's IVs and fillers, the network layer's keys and
// nonces): the output of a 128-bit linear-feedback shift register, encrypted
// with Blowfish in CBC mode under a 56-byte key and an 8-byte IV drawn from
// the operating system's random source when the generator is created.  The
// key and the IV are the secret; the register alone is predictable.  A draw
// shorter than one Blowfish block (8 bytes) is the first bytes of a whole
// encrypted block, so it steps the register by a whole block too.
// TLqRandom is its base: the lock, the interface, the byte-array and stream
// conveniences and a simple 32-bit generator.
//
// Generators are shared through std::shared_ptr<ILqRandom>.  Every Random
// and Randomize holds the instance's lock for its whole body, so several
// threads may share one instance.  Key schedule and register are wiped when
// the generator is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/KxObject.h"
#include "core/KxTypes.h"

namespace kx {

class TCipher_Blowfish;
class TStream;

// A source of random bytes.
class ILqRandom {
 public:
  virtual ~ILqRandom() = default;
  // Mixes data into the generator's state (see TLqRandom::Randomize).
  virtual void Randomize(const TBytes& data) = 0;
  // Fills buffer[offset .. offset + count - 1]; the range must lie inside
  // the buffer.
  virtual void Random(TBytes& buffer, int32_t offset, int32_t count) = 0;
  // Fills count bytes at buffer; count < 1 does nothing.
  virtual void Random(void* buffer, int32_t count) = 0;
};

class TLqRandom : public TKxObject, public ILqRandom {
  KX_DECLARE_CLASS(TLqRandom, TKxObject)

 public:
  // The 32-bit generator: fresh cipher key and IV, seeded from the clock.
  TLqRandom();
  ~TLqRandom() override;
  TLqRandom(const TLqRandom&) = delete;
  TLqRandom& operator=(const TLqRandom&) = delete;

  // Sets the register up (the base: 32 bits).
  virtual void InitRegister();
  // Count > 0 (and data not null): restarts the state from data[offset ..
  // offset + count - 1]; count < 0: mixes the clock into the state; else
  // restarts the state from the built-in seed alone.
  virtual void Randomize(const uint8_t* data, int32_t offset, int32_t count);
  void Random(void* buffer, int32_t count) override;

  void Randomize(const TBytes& data) override { RandomizeBytes(data); }
  void Random(TBytes& buffer, int32_t offset, int32_t count) override {
    RandomRange(buffer, offset, count);
  }
  void RandomizeBytes(const TBytes& data);
  // Randomize with every byte of the stream (read from position 0).
  void RandomizeFromStream(TStream& stream);
  void RandomRange(TBytes& buffer, int32_t offset, int32_t count);

  uint32_t GeneratedCount() const { return FGeneratedCount; }
  int32_t RegisterBits() const { return FRegisterBits; }

 protected:
  struct TNoInit {};
  // Makes the cipher (key and IV from the system) and the seed only; the
  // most derived constructor sets the register up and seeds it.
  explicit TLqRandom(TNoInit);

  // The current time in milliseconds plus the generated count plus 1
  // (32-bit arithmetic): the clock-derived starting state.
  uint32_t ClockState() const;
  // Random's frame, under the lock: fill(out, n) writes n fresh bytes
  // (n >= kWhiteningBlock), which are encrypted and handed out; a shorter
  // draw gets the first bytes of one whole block.  Count < 1 does nothing.
  template <class Fill>
  void Draw(void* buffer, int32_t count, Fill fill);

  // Blowfish's block size.
  static constexpr int32_t kWhiteningBlock = 8;

  uint32_t FState = 0;
  std::unique_ptr<TCipher_Blowfish> FCipher;
  uint32_t FGeneratedCount = 0;
  int32_t FRegisterBits = 0;
  uint32_t FSeed = 0;
  std::mutex FLock;
};

class TLqRandomLFSR : public TLqRandom {
  KX_DECLARE_CLASS(TLqRandomLFSR, TLqRandom)

 public:
  // Fresh cipher key and IV, the 128-bit register seeded from the clock.
  TLqRandomLFSR();
  ~TLqRandomLFSR() override;

  void InitRegister() override;
  // As TLqRandom::Randomize, on the 256-byte pool whose first 16 bytes are
  // the register: count > 0 sums the data bytes into the register, count < 0
  // scrambles the pool from the clock, else the pool restarts from zeros; in
  // every case the pool is then scrambled from the seed and encrypted, and
  // the output index restarts at 0.
  void Randomize(const uint8_t* data, int32_t offset, int32_t count) override;
  using TLqRandom::Randomize;
  // Steps the register once per byte, then encrypts the bytes (CBC from the
  // IV for every call); a draw shorter than a block steps a whole block.
  void Random(void* buffer, int32_t count) override;
  using TLqRandom::Random;

  // The register-size table entry that the generator uses: the 128-bit
  // register with the tap byte 0xE1 (reversed 0x87: x^128 + x^7 + x^2 + x + 1).
  static constexpr int32_t kRegisterBits = 128;
  static constexpr uint8_t kTapByte = 0xE1;

 protected:
  // Fills out[0..count) with register output, stepping the register.
  void Step128(uint8_t* out, int32_t count);

  int32_t FOutputIndex = 0;
  int32_t FRegisterMask = 0;
  uint16_t FFeedback[256] = {};
  uint8_t FPool[256] = {};
};

}  // namespace kx

// HMAC (RFC 2104) over any hash class.
//
// THMAC follows the calling pattern of a plain hash (KxHashAlgorithm.h):
// ComputeHash(data) gives HMAC(key, data) and leaves the object ready for
// the next message; after TransformFinalBlock call Initialize first.  The
// key is fixed for the object's life.  With a block hash (KxHash.h,
// IHashMidstate) the two padded keys are hashed once, when the object is
// made, and every message resumes from those states, so a message costs the
// hash of the message and of one digest; other hashes hash the pads again
// for each message.  The object owns its hash object and wipes the key, the
// pads and their states when destroyed.  One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "crypto/KxHash.h"
#include "crypto/KxHashAlgorithm.h"

namespace kx {

// A hash that depends on a key held by the object.
class TKeyedHashAlgorithm : public THashAlgorithm {
  KX_DECLARE_CLASS(TKeyedHashAlgorithm, THashAlgorithm)

 public:
  ~TKeyedHashAlgorithm() override;

 protected:
  TKeyedHashAlgorithm() = default;

  TBytes FKey;  // secret
};

class THMAC : public TKeyedHashAlgorithm {
  KX_DECLARE_CLASS(THMAC, TKeyedHashAlgorithm)

 public:
  // HMAC with a new object of hashClass and key.  The block size is 128
  // bytes when the hash's digest is longer than 32 bytes, else 64 (the true
  // block of every hash here but MD2).  A key longer than the block is
  // hashed first.  A null hashClass raises Exception "Invalid input
  // arguments".
  THMAC(THashAlgorithmClass hashClass, const TBytes& key);
  ~THMAC() override;

  // Feeds the inner pad at the first call of a message, then the bytes.
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  // H(outer pad || H(inner pad || message)).
  TBytes HashFinal() override;
  // The hash's digest length (the class-level HashSizeOf stays 0).
  int32_t GetHashSize() const override;
  void Initialize() override;

 private:
  // Puts the hash where the message starts: after the inner pad.
  void Start();

  std::unique_ptr<THashAlgorithm> FHash;
  IHashMidstate* FMidstate = nullptr;  // FHash as a block hash, or null
  int32_t FBlockSize = 0;
  // With FMidstate: the hash's states after the inner and the outer pad.
  THashMidstate FInnerState{}, FOuterState{};  // secret
  // Without: the pads themselves.
  TBytes FInnerPad;  // key' ^ 0x36, secret
  TBytes FOuterPad;  // key' ^ 0x5C, secret
  bool FStarted = false;
};

}  // namespace kx

// The base of every message digest and of HMAC.
//
// THashAlgorithm fixes the calling pattern: feed (Update, TransformBlock),
// finish (TransformFinalBlock, ComputeHashOfBuffer, ComputeHash), read the
// digest (HashValue), start again (Initialize).  TransformFinalBlock and
// ComputeHashOfBuffer leave the object finished: call Initialize before the
// next message.  ComputeHash re-initialises by itself.  A hash class is
// named by a THashAlgorithmClass, which makes new objects of it (HMAC and
// the field encryptor take one).
//
// An object has no lock and serves one thread at a time.  Its owner holds it
// in a std::unique_ptr.  Destructors wipe every buffer that held message or
// key bytes.  Offsets and counts are bytes, signed 32-bit; a null data or a
// count <= 0 feeds nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "core/KxObject.h"
#include "core/KxTypes.h"

namespace kx {

class THashAlgorithm;

// The interface through which a digest is asked for in one call.
class IHashTransform {
 public:
  virtual ~IHashTransform() = default;
  virtual TBytes ComputeHash(const TBytes& data) = 0;
  virtual TBytes ComputeHash(const TBytes& data, int32_t offset, int32_t count) = 0;
  virtual int32_t GetHashSize() const = 0;
};

// A hash class: its class info, its class-level digest size and a factory of
// initialised objects.  Get one with HashClassOf<T>().
struct THashAlgorithmClassRec {
  const TClassInfo* (*ClassInfo)();
  int32_t (*HashSizeOf)();
  std::unique_ptr<THashAlgorithm> (*Create)();
};
using THashAlgorithmClass = const THashAlgorithmClassRec*;

template <class T>
THashAlgorithmClass HashClassOf();

class THashAlgorithm : public TKxObject, public IHashTransform {
  KX_DECLARE_CLASS(THashAlgorithm, TKxObject)

 public:
  ~THashAlgorithm() override;
  THashAlgorithm(const THashAlgorithm&) = delete;
  THashAlgorithm& operator=(const THashAlgorithm&) = delete;

  // Feeds count bytes at data + offset.
  virtual void HashCore(const void* data, int32_t offset, int32_t count) = 0;
  // Completes the computation; the digest has GetHashSize bytes.  The state
  // is spent until Initialize.
  virtual TBytes HashFinal() = 0;
  // Digest length in bytes of this object.
  int32_t GetHashSize() const override;
  // Resets the state to the algorithm's initial values.
  virtual void Initialize() = 0;
  // Digest length of the class; 0 for classes without a fixed one.
  static int32_t HashSizeOf() { return 0; }

  // Marks the computation in progress and feeds the bytes.
  void Update(const void* data, int32_t offset, int32_t count);
  // Feeds count bytes at input + inOffset and copies them to output +
  // outOffset (unless that is the same place).  Returns count.
  int32_t TransformBlock(const void* input, int32_t inOffset, int32_t count, void* output,
                         int32_t outOffset);
  // Feeds the last bytes and keeps the digest in HashValue.
  void TransformFinalBlock(const void* data, int32_t offset, int32_t count);
  // TransformFinalBlock over count bytes at buffer.
  void ComputeHashOfBuffer(const void* buffer, int32_t count);
  // The digest of data (or of its range); the object is re-initialised and
  // ready for the next message.  A range with count > 0 must lie inside data,
  // else Exception "Invalid input arguments" before anything is read; a count
  // <= 0 is the empty message.
  TBytes ComputeHash(const TBytes& data) override;
  TBytes ComputeHash(const TBytes& data, int32_t offset, int32_t count) override;

  // The digest of the last finished computation; empty until then.
  const TBytes& HashValue() const { return FHashValue; }
  bool InProgress() const { return FInProgress; }

 protected:
  THashAlgorithm() = default;
  // The class-level digest length of the most derived class.
  virtual int32_t ClassHashSize() const { return HashSizeOf(); }

  bool FInProgress = false;

 private:
  TBytes FHashValue;
};

// ---- Inline definitions -----------------------------------------------------

template <class T>
THashAlgorithmClass HashClassOf() {
  static constexpr THashAlgorithmClassRec rec{
      &T::StaticClass, &T::HashSizeOf,
      []() -> std::unique_ptr<THashAlgorithm> { return std::make_unique<T>(); }};
  return &rec;
}

}  // namespace kx

// Declares the class info and the class-level digest size of a hash class.
#define KX_DECLARE_HASH_CLASS(Name, ParentClass, Size)                 \
  KX_DECLARE_CLASS(Name, ParentClass)                                  \
  static int32_t HashSizeOf() { return Size; }                         \
                                                                       \
 protected:                                                            \
  int32_t ClassHashSize() const override { return HashSizeOf(); }      \
                                                                       \
 public:

#include "crypto/KxHMAC.h"

#include <algorithm>

#include "core/KxExceptions.h"
#include "crypto/KxBase64.h"
#include "crypto/KxCryptoMessages.h"

namespace kx {

namespace {

constexpr uint8_t kInnerPadByte = 0x36;
constexpr uint8_t kOuterPadByte = 0x5C;
constexpr size_t kMaxDigestSize = 64;  // SHA-512

}  // namespace

TKeyedHashAlgorithm::~TKeyedHashAlgorithm() { SecureWipe(FKey.data(), FKey.size()); }

THMAC::THMAC(THashAlgorithmClass hashClass, const TBytes& key) {
  if (!hashClass) throw Exception(SInvalidInputArgs);
  FHash = hashClass->Create();
  FBlockSize = FHash->GetHashSize() > 32 ? 128 : 64;
  FKey = key;

  // key', secret: allocated at its full size once, so no growth frees a
  // copy of it unwiped.
  TBytes shortKey(static_cast<size_t>(FBlockSize), 0);
  if (static_cast<int32_t>(key.size()) > FBlockSize) {
    FHash->Initialize();
    TBytes hashed = FHash->ComputeHash(key);
    std::copy(hashed.begin(), hashed.end(), shortKey.begin());
    SecureWipe(hashed.data(), hashed.size());
  } else {
    std::copy(key.begin(), key.end(), shortKey.begin());
  }
  FInnerPad.resize(shortKey.size());
  FOuterPad.resize(shortKey.size());
  for (size_t i = 0; i < shortKey.size(); ++i) {
    FInnerPad[i] = shortKey[i] ^ kInnerPadByte;
    FOuterPad[i] = shortKey[i] ^ kOuterPadByte;
  }
  SecureWipe(shortKey.data(), shortKey.size());

  // The pads are one block of every block hash, so the states after them
  // can be saved; the pads are not needed then.
  FMidstate = dynamic_cast<IHashMidstate*>(FHash.get());
  if (FMidstate) {
    FHash->Initialize();
    FHash->HashCore(FInnerPad.data(), 0, FBlockSize);
    FMidstate->SaveMidstate(FInnerState);
    FHash->Initialize();
    FHash->HashCore(FOuterPad.data(), 0, FBlockSize);
    FMidstate->SaveMidstate(FOuterState);
    SecureWipe(FInnerPad.data(), FInnerPad.size());
    SecureWipe(FOuterPad.data(), FOuterPad.size());
    FInnerPad.clear();
    FOuterPad.clear();
  }
  Initialize();
}

THMAC::~THMAC() {
  SecureWipe(FInnerPad.data(), FInnerPad.size());
  SecureWipe(FOuterPad.data(), FOuterPad.size());
  SecureWipe(&FInnerState, sizeof FInnerState);
  SecureWipe(&FOuterState, sizeof FOuterState);
}

void THMAC::Initialize() {
  FHash->Initialize();
  FStarted = false;
  FInProgress = false;
}

void THMAC::Start() {
  if (FMidstate)
    FMidstate->LoadMidstate(FInnerState);
  else
    FHash->HashCore(FInnerPad.data(), 0, FBlockSize);
  FStarted = true;
}

void THMAC::HashCore(const void* data, int32_t offset, int32_t count) {
  if (!FStarted) Start();
  FHash->HashCore(data, offset, count);
}

TBytes THMAC::HashFinal() {
  if (!FStarted) Start();
  FStarted = false;
  if (!FMidstate) {
    FHash->TransformFinalBlock(nullptr, 0, 0);
    TBytes inner = FHash->HashValue();
    FHash->Initialize();
    FHash->HashCore(FOuterPad.data(), 0, FBlockSize);
    FHash->TransformFinalBlock(inner.data(), 0, static_cast<int32_t>(inner.size()));
    SecureWipe(inner.data(), inner.size());
    return FHash->HashValue();
  }
  const int32_t size = FHash->GetHashSize();
  uint8_t inner[kMaxDigestSize], mac[kMaxDigestSize];
  FMidstate->FinishInto(inner);
  FMidstate->LoadMidstate(FOuterState);
  FHash->HashCore(inner, 0, size);
  FMidstate->FinishInto(mac);
  SecureWipe(inner, sizeof inner);
  return TBytes(mac, mac + size);
}

int32_t THMAC::GetHashSize() const { return FHash->GetHashSize(); }

}  // namespace kx

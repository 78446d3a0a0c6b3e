#include "crypto/KxHashAlgorithm.h"

#include <cstring>

#include "crypto/KxBase64.h"

namespace kx {

THashAlgorithm::~THashAlgorithm() { SecureWipe(FHashValue.data(), FHashValue.size()); }

int32_t THashAlgorithm::GetHashSize() const { return ClassHashSize(); }

void THashAlgorithm::Update(const void* Data, int32_t Offset, int32_t Count) {
  FInProgress = true;
  HashCore(Data, Offset, Count);
}

int32_t THashAlgorithm::TransformBlock(const void* Input, int32_t InOffset, int32_t Count,
                                       void* Output, int32_t OutOffset) {
  FInProgress = true;
  HashCore(Input, InOffset, Count);
  if (Count > 0 && Output && !(Input == Output && InOffset == OutOffset))
    std::memmove(static_cast<uint8_t*>(Output) + OutOffset,
                 static_cast<const uint8_t*>(Input) + InOffset, static_cast<size_t>(Count));
  return Count;
}

void THashAlgorithm::TransformFinalBlock(const void* Data, int32_t Offset, int32_t Count) {
  HashCore(Data, Offset, Count);
  SecureWipe(FHashValue.data(), FHashValue.size());
  FHashValue = HashFinal();
  FInProgress = false;
}

void THashAlgorithm::ComputeHashOfBuffer(const void* Buffer, int32_t Count) {
  TransformFinalBlock(Buffer, 0, Count);
}

TBytes THashAlgorithm::ComputeHash(const TBytes& Data) {
  return ComputeHash(Data, 0, static_cast<int32_t>(Data.size()));
}

TBytes THashAlgorithm::ComputeHash(const TBytes& Data, int32_t Offset, int32_t Count) {
  TransformFinalBlock(Data.data(), Offset, Count);
  Initialize();
  return FHashValue;
}

}  // namespace kx

#include "crypto/KxHashAlgorithm.h"

#include <cstring>

#include "core/KxExceptions.h"
#include "crypto/KxBase64.h"
#include "crypto/KxCryptoMessages.h"

namespace kx {

THashAlgorithm::~THashAlgorithm() { SecureWipe(FHashValue.data(), FHashValue.size()); }

int32_t THashAlgorithm::GetHashSize() const { return ClassHashSize(); }

void THashAlgorithm::Update(const void* data, int32_t offset, int32_t count) {
  FInProgress = true;
  HashCore(data, offset, count);
}

int32_t THashAlgorithm::TransformBlock(const void* input, int32_t inOffset, int32_t count,
                                       void* output, int32_t outOffset) {
  FInProgress = true;
  HashCore(input, inOffset, count);
  if (count > 0 && output && !(input == output && inOffset == outOffset))
    std::memmove(static_cast<uint8_t*>(output) + outOffset,
                 static_cast<const uint8_t*>(input) + inOffset, static_cast<size_t>(count));
  return count;
}

void THashAlgorithm::TransformFinalBlock(const void* data, int32_t offset, int32_t count) {
  HashCore(data, offset, count);
  SecureWipe(FHashValue.data(), FHashValue.size());
  FHashValue = HashFinal();
  FInProgress = false;
}

void THashAlgorithm::ComputeHashOfBuffer(const void* buffer, int32_t count) {
  TransformFinalBlock(buffer, 0, count);
}

TBytes THashAlgorithm::ComputeHash(const TBytes& data) {
  return ComputeHash(data, 0, static_cast<int32_t>(data.size()));
}

TBytes THashAlgorithm::ComputeHash(const TBytes& data, int32_t offset, int32_t count) {
  if (count > 0 && (offset < 0 || int64_t{offset} + count > static_cast<int64_t>(data.size())))
    throw Exception(SInvalidInputArgs);
  TransformFinalBlock(data.data(), offset, count);
  Initialize();
  return FHashValue;
}

}  // namespace kx

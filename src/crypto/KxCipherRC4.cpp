// RC4.  The framework hands it 32-byte blocks; EncodeBlock applies `count`
// bytes of key stream (32 for count 0).
#include <cstring>

#include "crypto/KxCipher.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

namespace {

constexpr int kStateBytes = 256;
constexpr int kFrameBytes = 32;

}  // namespace

// The state, then the state as it stood right after key setup.
const TCipherSizes TCipher_RC4::kSizes{kFrameBytes, 2 * kStateBytes, {2048, 40, 8}};

int32_t TCipher_RC4::GetBlockSize() const { return 1; }

void TCipher_RC4::Clear() {
  TSymmetricAlgorithm::Clear();
  FI = FJ = FSavedI = FSavedJ = 0;
}

void TCipher_RC4::InitKey(const TBytes& key, const uint8_t* iv) {
  CheckKeySize(static_cast<int32_t>(key.size()));
  uint8_t* S = KeySchedule();
  for (int i = 0; i < kStateBytes; ++i) S[i] = uint8_t(i);
  uint8_t j = 0;
  for (int i = 0; i < kStateBytes; ++i) {
    j = uint8_t(j + S[i] + key[i % key.size()]);
    std::swap(S[i], S[j]);
  }
  SecureWipe(&j, sizeof j);  // a plain store to a dying local is dropped
  FI = FJ = 0;
  InstallIV(iv);
  std::memcpy(S + kStateBytes, S, kStateBytes);
  FSavedI = FI;
  FSavedJ = FJ;
}

void TCipher_RC4::EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) {
  uint8_t* p = buffer + 4 * offset;
  const int n = count == 0 ? kFrameBytes : count;
  uint8_t* S = KeySchedule();
  uint8_t i = FI, j = FJ;
  for (int k = 0; k < n; ++k) {
    i = uint8_t(i + 1);
    uint8_t si = S[i];
    j = uint8_t(j + si);
    uint8_t sj = S[j];
    S[i] = sj;
    S[j] = si;
    p[k] ^= S[uint8_t(si + sj)];
  }
  FI = i;
  FJ = j;
}

void TCipher_RC4::DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) {
  EncodeBlock(buffer, offset, count);
}

void TCipher_RC4::Reset() {
  TSymmetricAlgorithm::Reset();
  FI = FSavedI;
  FJ = FSavedJ;
  std::memcpy(KeySchedule(), KeySchedule() + kStateBytes, kStateBytes);
}

}  // namespace kx

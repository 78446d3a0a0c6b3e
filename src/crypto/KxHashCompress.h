// Compression functions of SHA-1 and SHA-256, private to the hash units.
//
// Each compresses `count` consecutive 64-byte blocks into state (SHA-1: 5
// words a..e, SHA-256: 8 words a..h, host order).  The ShaExt forms use the
// processor's SHA instructions and may run only when ShaExtensionsUsable()
// is true; the portable forms run anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::hashimpl {

bool ShaExtensionsUsable();

void Sha1CompressPortable(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256CompressPortable(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha1CompressShaExt(uint32_t* state, const uint8_t* blocks, size_t count);
void Sha256CompressShaExt(uint32_t* state, const uint8_t* blocks, size_t count);

// The 64 round constants of SHA-256 (FIPS 180-4, 4.2.2).
extern const uint32_t kSha256K[64];

}  // namespace kx::hashimpl

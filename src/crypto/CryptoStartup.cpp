// Start-up steps of the cryptographic primitives, in load order.
#include "crypto/CryptoStartup.h"

#include "crypto/KxBigInteger.h"
#include "crypto/KxEncryptor.h"

namespace kx {

namespace {

const TStartupStep kCryptoSteps[] = {
    // The field encryptor's source of IVs and filler bytes.
    {"crypto.encryptor-random", &TKxEncryptor::StartupRandom, &TKxEncryptor::ShutdownRandom},
    // The random source of the big integers' primality tests.
    {"crypto.bigint-random", &TBigInteger::StartupRandom, &TBigInteger::ShutdownRandom},
};

}  // namespace

std::span<const TStartupStep> CryptoStartupSteps() { return kCryptoSteps; }

}  // namespace kx

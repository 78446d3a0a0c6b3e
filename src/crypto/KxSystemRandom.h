// The operating system's random source.
//
// SystemRandomBytes reads getrandom (getentropy where there is no getrandom)
// and is what keys, IVs, Diffie-Hellman private values and protocol nonces
// are drawn from; unlike the shift-register generator (KxRNG.h) it keeps no
// state in the process, so it is safe from any thread and never needs
// seeding.  Raises Exception "The system random source failed" when the
// system refuses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

// Fills size bytes at out.
void SystemRandomBytes(uint8_t* out, size_t size);

}  // namespace kx

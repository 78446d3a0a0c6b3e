/*
 * Fills a caller's buffer from the kernel, looping until every byte is served; a failure throws
 * with the buffer possibly part-filled.
 */
#include "crypto/KxSystemRandom.h"

#include <algorithm>
#include <cerrno>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <unistd.h>
#endif

#include "core/KxExceptions.h"
#include "crypto/KxCryptoMessages.h"

namespace kx {

void SystemRandomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
#if defined(__linux__)
    ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Exception(SSystemRandomFailed);
    }
    // A call may return fewer bytes than asked, so advance by the actual count.
    out += got;
    size -= static_cast<size_t>(got);
#else
    // getentropy serves at most 256 bytes a call.
    size_t chunk = std::min<size_t>(size, 256);
    if (getentropy(out, chunk) != 0) throw Exception(SSystemRandomFailed);
    // A 600-byte request takes chunks of 256, 256 and 88.
    out += chunk;
    size -= chunk;
#endif
  }
}

}  // namespace kx

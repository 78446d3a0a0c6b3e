// Helpers shared by the big-integer tests.
#pragma once

#include <openssl/bn.h>

#include <functional>
#include <memory>
#include <string>

#include "core/KxExceptions.h"
#include "crypto/KxBigInteger.h"

namespace kx::test {

inline TBigInteger H(const char* hex) { return TBigInteger(hex, 16); }
inline std::string Hex(const TBigInteger& v) { return v.ToStringRadix(16); }

// The message of the exception `f` raises, or "(no exception)".
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no exception)";
}

struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

inline Bn ToBn(const TBigInteger& v) {
  BIGNUM* b = nullptr;
  const std::string text = v.ToStringRadix(16);
  BN_hex2bn(&b, text.c_str());
  return Bn(b);
}

inline std::string BnHex(const BIGNUM* b) {
  char* s = BN_bn2hex(b);
  std::string r(s);
  OPENSSL_free(s);
  // OpenSSL prints zero as "0" and keeps no leading zeros beyond a byte.
  size_t start = r[0] == '-' ? 1 : 0;
  while (r.size() > start + 1 && r[start] == '0') r.erase(start, 1);
  return r;
}

}  // namespace kx::test

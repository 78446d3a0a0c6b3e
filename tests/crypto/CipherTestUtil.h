// Helpers of the cipher tests: random inputs, in-place encryption and
// decryption, and the reference implementation (OpenSSL's EVP interface,
// which the test build requires) that the differential tests compare against.
// Hex text comes from TestHex.h.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "TestHex.h"
#include "core/KxTypes.h"
#include "crypto/KxSymmetricAlgorithm.h"

namespace kx::test {

inline TBytes Ascii(std::string_view text) { return TBytes(text.begin(), text.end()); }

inline std::mt19937& TestRng() {
  static std::mt19937 rng(20240611);
  return rng;
}

inline TBytes RandomBytes(size_t n) {
  TBytes b(n);
  for (auto& v : b) v = uint8_t(TestRng()());
  return b;
}

inline size_t RandomBelow(size_t n) { return n ? TestRng()() % n : 0; }

// Data encrypted / decrypted in place by C in its current mode.
inline TBytes Encrypted(TSymmetricAlgorithm& c, TBytes data) {
  c.Encrypt(data.data(), data.data(), int32_t(data.size()));
  return data;
}
inline TBytes Decrypted(TSymmetricAlgorithm& c, TBytes data) {
  c.Decrypt(data.data(), data.data(), int32_t(data.size()));
  return data;
}

// Loads the providers once and unloads them at exit: the legacy one holds
// Blowfish, CAST, RC2 and RC4.
inline bool LoadOpenSslProviders() {
  struct TProviders {
    OSSL_PROVIDER* Legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* Default = OSSL_PROVIDER_load(nullptr, "default");
    ~TProviders() {
      if (Legacy) OSSL_PROVIDER_unload(Legacy);
      if (Default) OSSL_PROVIDER_unload(Default);
    }
  };
  static const TProviders providers;
  return providers.Legacy && providers.Default;
}

// The cipher of OpenSSL's implementation; a missing one fails the running
// test (a cross-check must not pass having compared nothing) and throws.
inline EVP_CIPHER* FetchOpenSslCipher(const char* name) {
  LoadOpenSslProviders();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (!cipher) {
    ADD_FAILURE() << "OpenSSL has no cipher " << name << ": not compared";
    throw std::runtime_error(std::string("no OpenSSL cipher ") + name);
  }
  return cipher;
}

// One EVP pass without padding over data.  Key lengths other than the
// cipher's default are set through the context (Blowfish, CAST, RC2, RC4);
// for RC2 the effective key bits follow when given.
inline TBytes EvpCrypt(const char* name, const TBytes& key, const TBytes& iv, const TBytes& data,
                       bool encrypt, int rc2Bits = 0) {
  EVP_CIPHER* cipher = FetchOpenSslCipher(name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  TBytes out(data.size() + 64);
  int len1 = 0, len2 = 0;
  bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1;
  if (ok && rc2Bits)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2Bits, nullptr) == 1;
  ok = ok && EVP_CipherInit_ex2(ctx, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                encrypt ? 1 : 0, nullptr) == 1;
  ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &len1, data.data(), int(data.size())) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + len1, &len2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error(std::string("OpenSSL failed on ") + name);
  out.resize(size_t(len1 + len2));
  return out;
}

// AES-GCM with a 16-byte tag: returns the ciphertext, sets tag.
inline TBytes EvpGcmEncrypt(const TBytes& key, const TBytes& iv, const TBytes& aad,
                            const TBytes& data, TBytes& tag) {
  const char* name = key.size() == 16   ? "AES-128-GCM"
                     : key.size() == 24 ? "AES-192-GCM"
                                        : "AES-256-GCM";
  EVP_CIPHER* cipher = FetchOpenSslCipher(name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  TBytes out(data.size() + 16);
  int len = 0, fin = 0;
  bool ok = EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex2(ctx, nullptr, key.data(), iv.data(), nullptr) == 1;
  if (ok && !aad.empty())
    ok = EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())) == 1;
  ok = ok && EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), int(data.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + len, &fin) == 1;
  tag.assign(16, 0);
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) throw std::runtime_error("OpenSSL GCM failed");
  out.resize(size_t(len + fin));
  return out;
}

}  // namespace kx::test

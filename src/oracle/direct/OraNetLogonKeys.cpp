#include "oracle/direct/OraNetLogonKeys.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/CoreUtils.h"
#include "core/KxUnicode.h"
#include "crypto/KxCipher.h"
#include "crypto/KxHash.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// What a malformed key of the server's logon reply (network error 106)
// failed on.
constexpr const char* SLogonKeyNotHex = "the server's logon key is not hexadecimal text";
constexpr const char* SLogonKeyLength = "the server's logon key is not of the length its verifier gives";

// Wipes a secret buffer when the scope ends, however it ends.
template <class T>
class TLogonWipe {
 public:
  explicit TLogonWipe(T& value) : FValue(value) {}
  ~TLogonWipe() { SecureWipe(FValue.data(), FValue.size()); }
  TLogonWipe(const TLogonWipe&) = delete;
  TLogonWipe& operator=(const TLogonWipe&) = delete;

 private:
  T& FValue;
};

void LogonWipe(TBytes& bytes) {
  SecureWipe(bytes.data(), bytes.size());
  bytes.clear();
}

TBytes LogonBytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

void LogonAppend(TBytes& to, const TBytes& from) { to.insert(to.end(), from.begin(), from.end()); }

std::string LogonHex(const TBytes& bytes) {
  std::string text(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return text;
}

// The server's hexadecimal values: an odd length or a non-digit is a
// malformed reply (network error 106), never silently read.
TBytes LogonUnhex(std::string_view text) {
  if (text.size() % 2 != 0) RaiseNetError(106, SLogonKeyNotHex);
  TBytes bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigitValue(static_cast<unsigned char>(text[2 * i]));
    const int low = HexDigitValue(static_cast<unsigned char>(text[2 * i + 1]));
    if (high < 0 || low < 0) RaiseNetError(106, SLogonKeyNotHex);
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

std::string_view LogonUnquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

void LogonCheckLength(std::string_view password) {
  if (password.size() > kNetMaxPasswordBytes) RaiseNetErrorText(SNetPasswordTooLong);
}

// The text the forms encrypt: the new password, or the password.
std::string_view LogonTextToEncrypt(std::string_view password, std::string_view newPassword) {
  LogonCheckLength(password);
  LogonCheckLength(newPassword);
  return LogonUnquote(newPassword.empty() ? password : newPassword);
}

TBytes LogonRandom(const TNetRandomFill& random, size_t count) {
  TBytes bytes;
  if (random) {
    bytes.resize(count);
    random(bytes.data(), count);
  } else {
    GetRandomBytes(bytes, static_cast<int32_t>(count));
  }
  return bytes;
}

// CBC from the given vector (zero when null) over whole blocks of data.
template <class Cipher>
TBytes LogonCbc(const TBytes& key, const uint8_t* iv, TBytes data, bool encrypt) {
  Cipher cipher;
  cipher.SetMode(cmCBC);
  cipher.SetKey(key);
  const int32_t block = cipher.GetBlockSize();
  TBytes vector(static_cast<size_t>(block), 0);
  if (iv) std::memcpy(vector.data(), iv, vector.size());
  cipher.SetIV(vector);
  if (encrypt)
    cipher.Encrypt(data.data(), data.data(), static_cast<int32_t>(data.size()));
  else
    cipher.Decrypt(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

// AES-CBC from a zero vector with the whole key; padded: PKCS#7.
TBytes LogonAesEncrypt(const TBytes& key, const TBytes& data, bool padded) {
  TNetAesCipher aes(-1, TBytes(), false);
  aes.SetKey(key);
  TBytes out;
  if (padded) {
    aes.EncryptPadded(out, data);
  } else {
    out = data;
    aes.Encrypt(out.data(), out.data(), static_cast<int32_t>(out.size()));
  }
  return out;
}

// Empty when a padded decryption finds no valid padding.
TBytes LogonAesDecrypt(const TBytes& key, const TBytes& data, bool padded) {
  TNetAesCipher aes(-1, TBytes(), false);
  aes.SetKey(key);
  TBytes out;
  if (padded) {
    if (!aes.DecryptPadded(out, data)) out.clear();
  } else {
    out = data;
    aes.Decrypt(out.data(), out.data(), static_cast<int32_t>(out.size()));
  }
  return out;
}

// The character code of the password hash for one UTF-16 code.  Codes that
// upper-case into ASCII map there.  Every other code of 128 and above goes
// through the server's replacement table, which is not known here: it
// becomes '?', so such a password fails to log on with the 10g verifier
// instead of logging on with a hash that differs from the server's.
uint16_t LogonHashCode(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<uint16_t>(c - u'a' + u'A');
  if (c < 128) return c;
  if (c == u'\u0131') return u'I';  // dotless i
  if (c == u'\u017F') return u'S';  // long s
  return u'?';
}

struct TLogonVerifierShape {
  size_t PasswordKeyLength;
  size_t SessionKeyLength;
  bool Padded;
  size_t CombinedKeyLength;
};

TLogonVerifierShape LogonShapeOf(uint32_t type, uint8_t logonFlags) {
  switch (type) {
    case kNetVerifier10g:
      return {16, 32, false, 16};
    case kNetVerifier11g:
      return (logonFlags & 2) != 0 ? TLogonVerifierShape{24, 48, false, 24} : TLogonVerifierShape{24, 40, true, 24};
    case kNetVerifier12c:
      return {32, 32, false, 32};
    default:
      RaiseNetProtocolText(SNetInvalidVerifierType);
  }
}

// The counts are the server's (AUTH_PBKDF2_VGEN_COUNT, _SDER_COUNT): one
// the derivation refuses is a fault of the peer.
TBytes LogonPbkdf2(const TBytes& password, const TBytes& salt, int32_t iterations, int32_t count) {
  if (iterations > TNetPbkdf2::kMaxIterations) RaiseNetProtocolText(SNetPbkdf2Iterations);
  TNetPbkdf2 pbkdf2(password, salt, iterations);
  TBytes out;
  pbkdf2.GetBytes(out, count);
  return out;
}

// hex(client[0, n) followed by server[0, n)) as PBKDF2's password.
TBytes LogonCombineText(const TBytes& serverKey, const TBytes& clientKey, size_t n) {
  TBytes both(clientKey.begin(), clientKey.begin() + static_cast<ptrdiff_t>(n));
  TLogonWipe wipeBoth(both);
  both.insert(both.end(), serverKey.begin(), serverKey.begin() + static_cast<ptrdiff_t>(n));
  std::string hex = LogonHex(both);
  TLogonWipe wipeHex(hex);
  return LogonBytes(hex);
}

// k[i] = server[16 + i] XOR client[16 + i], i < n.
TBytes LogonTailXor(const TBytes& serverKey, const TBytes& clientKey, size_t n) {
  TBytes k(n);
  for (size_t i = 0; i < n; ++i) k[i] = serverKey[16 + i] ^ clientKey[16 + i];
  return k;
}

int LogonParity(uint8_t value) {
  int bits = 0;
  for (; value != 0; value &= static_cast<uint8_t>(value - 1)) ++bits;
  return bits & 1;
}

}  // namespace

// ---- Keys ----------------------------------------------------------------

void TNetLogonKeys::Clear() {
  LogonWipe(ClientKey);
  LogonWipe(ClientKeyText);
  LogonWipe(CombinedKey);
  LogonWipe(SpeedyKey);
}

// ---- Common ---------------------------------------------------------------

TBytes TNetLogonCrypto::PasswordHash(std::string_view user, std::string_view password) {
  std::u16string text = Utf8ToUtf16(user);
  TLogonWipe wipeText(text);
  {
    std::u16string pw = Utf8ToUtf16(password);
    TLogonWipe wipePw(pw);
    text += pw;
  }
  TBytes buffer;
  TLogonWipe wipeBuffer(buffer);
  buffer.reserve((text.size() * 2 + 7) / 8 * 8);
  for (char16_t c : text) {
    const uint16_t code = LogonHashCode(c);
    buffer.push_back(static_cast<uint8_t>(code >> 8));
    buffer.push_back(static_cast<uint8_t>(code));
  }
  buffer.resize((buffer.size() + 7) / 8 * 8, 0);
  if (buffer.empty()) buffer.resize(8, 0);

  const TBytes firstKey(std::begin(kNetLogonHashKey), std::end(kNetLogonHashKey));
  TBytes first = LogonCbc<TCipher_1DES>(firstKey, nullptr, buffer, true);
  TLogonWipe wipeFirst(first);
  TBytes secondKey(first.end() - 8, first.end());
  TLogonWipe wipeSecond(secondKey);
  TBytes second = LogonCbc<TCipher_1DES>(secondKey, nullptr, buffer, true);
  TLogonWipe wipeSecondOut(second);
  return TBytes(second.end() - 8, second.end());
}

TBytes TNetLogonCrypto::CombineKeys(uint32_t verifierType, const TBytes& serverKey, const TBytes& clientKey,
                                    const TBytes& salt, int32_t iterations) {
  const size_t common = std::min(serverKey.size(), clientKey.size());
  switch (verifierType) {
    case kNetVerifier10g: {
      if (common < 32) return TBytes();
      if (salt.size() >= 16) {
        TBytes text = LogonCombineText(serverKey, clientKey, 16);
        TLogonWipe wipe(text);
        return LogonPbkdf2(text, salt, iterations, 16);
      }
      TBytes k = LogonTailXor(serverKey, clientKey, 16);
      TLogonWipe wipe(k);
      THash_MD5 md5;
      return md5.ComputeHash(k);
    }
    case kNetVerifier11g: {
      if (common < 40) return TBytes();
      if (salt.size() >= 16) {
        TBytes text = LogonCombineText(serverKey, clientKey, 24);
        TLogonWipe wipe(text);
        return LogonPbkdf2(text, salt, iterations, 24);
      }
      TBytes k = LogonTailXor(serverKey, clientKey, 24);
      TLogonWipe wipe(k);
      THash_MD5 md5;
      TBytes result = md5.ComputeHash(k, 0, 16);
      TBytes tail = md5.ComputeHash(k, 16, 8);
      result.insert(result.end(), tail.begin(), tail.begin() + 8);
      SecureWipe(tail.data(), tail.size());
      return result;
    }
    case kNetVerifier12c: {
      TBytes text = LogonCombineText(serverKey, clientKey, common);
      TLogonWipe wipe(text);
      return LogonPbkdf2(text, salt, iterations, 32);
    }
    default:
      return TBytes();
  }
}

void TNetLogonCrypto::VerifyServerResponse(const TBytes& combinedKey, std::string_view responseText) {
  TBytes response;
  try {
    response = LogonUnhex(responseText);
  } catch (const ENetError&) {
    RaiseNetErrorText(kNetServerProofFailed, SNetServerResponseMismatch);
  }
  if (combinedKey.empty() || response.size() < 32 || response.size() % 16 != 0)
    RaiseNetErrorText(kNetServerProofFailed, SNetServerResponseMismatch);
  TBytes clear = LogonAesDecrypt(combinedKey, response, false);
  TLogonWipe wipe(clear);
  if (std::memcmp(clear.data() + 16, kNetServerResponseTag.data(), kNetServerResponseTag.size()) != 0)
    RaiseNetErrorText(kNetServerProofFailed, SNetServerResponseMismatch);
}

// ---- 8-byte session key ----------------------------------------------------

std::string TNetLogonCrypto16::EncryptPassword(std::string_view user, std::string_view password,
                                               std::string_view newPassword, std::string_view sessionKeyText) {
  const std::string_view text = LogonTextToEncrypt(password, newPassword);
  if (sessionKeyText.size() != 16) RaiseNetError(106, SLogonKeyLength);
  const TBytes encrypted = LogonUnhex(sessionKeyText);
  TBytes hash = PasswordHash(LogonUnquote(user), LogonUnquote(password));
  TLogonWipe wipeHash(hash);
  TBytes sessionKey = LogonCbc<TCipher_1DES>(hash, nullptr, encrypted, false);
  TLogonWipe wipeKey(sessionKey);

  TBytes padded = LogonBytes(text);
  TLogonWipe wipePadded(padded);
  const size_t pad = (8 - padded.size() % 8) % 8;
  padded.resize(padded.size() + pad, 0);
  std::string result = LogonHex(LogonCbc<TCipher_1DES>(sessionKey, nullptr, padded, true));
  result.push_back(kHexDigits[pad]);
  return result;
}

// ---- 16-byte session key ---------------------------------------------------

size_t TNetLogonCrypto32::PaddedLength(size_t n) {
  size_t length = (n + 5) % 256;
  length = ((length + 7) / 8 * 8) % 256;
  length = std::max<size_t>(length, 16);
  return length > n ? length : 0;
}

TBytes TNetLogonCrypto32::Expand(const TBytes& key, std::string_view text, size_t count) {
  TBytes result(count);
  TBytes previous;
  TLogonWipe wipePrevious(previous);
  THash_SHA1 sha1;
  for (size_t j = 0; j < count; j += 20) {
    TBytes input(key);
    TLogonWipe wipeInput(input);
    if (j > 0) {
      previous[0] = 2;
      LogonAppend(input, previous);
    }
    input.insert(input.end(), text.begin(), text.end());
    SecureWipe(previous.data(), previous.size());
    previous = sha1.ComputeHash(input);
    std::memcpy(result.data() + j, previous.data(), std::min<size_t>(20, count - j));
  }
  return result;
}

std::string TNetLogonCrypto32::EncryptPassword(std::string_view user, std::string_view password,
                                               std::string_view newPassword, std::string_view sessionKeyText,
                                               const TNetRandomFill& random) {
  const std::string_view text = LogonTextToEncrypt(password, newPassword);
  if (sessionKeyText.size() != 32) RaiseNetError(106, SLogonKeyLength);
  const TBytes encrypted = LogonUnhex(sessionKeyText);
  const size_t length = PaddedLength(text.size());
  if (length == 0 || text.size() > kNetMaxPassword32Bytes) RaiseNetErrorText(SNetPasswordTooLong);

  TBytes hash = PasswordHash(LogonUnquote(user), LogonUnquote(password));
  TLogonWipe wipeHash(hash);
  TBytes firstKey = Expand(hash, kNetLogon32FirstStringPlaceholder, 24);
  TLogonWipe wipeFirst(firstKey);
  TBytes sessionKey = LogonCbc<TCipher_3DES>(firstKey, kNetLogon32IVPlaceholder, encrypted, false);
  TLogonWipe wipeSession(sessionKey);
  TBytes secondKey = Expand(sessionKey, kNetLogon32SecondStringPlaceholder, 40);
  TLogonWipe wipeSecond(secondKey);

  TBytes padded(length, 0);
  TLogonWipe wipePadded(padded);
  std::copy(text.begin(), text.end(), padded.begin());
  const TBytes noise = LogonRandom(random, length - text.size());
  for (size_t i = length - 1, drawn = 0;; --i, ++drawn) {
    uint8_t r = noise[drawn];
    const int want = i == text.size() ? 1 : 0;
    if (LogonParity(static_cast<uint8_t>(r ^ secondKey[length + 23 - i])) != want) r ^= 1;
    padded[i] = r;
    if (i == text.size()) break;
  }
  for (size_t j = 0; j < 4; ++j) std::swap(padded[j], padded[length - 4 + j]);
  TBytes key(secondKey.begin(), secondKey.begin() + 24);
  TLogonWipe wipeKey3(key);
  return LogonHex(LogonCbc<TCipher_3DES>(key, kNetLogon32IVPlaceholder, padded, true));
}

// ---- Verifier --------------------------------------------------------------

void TNetLogonCryptoVerifier::DeriveKeys(std::string_view user, std::string_view password,
                                         const TNetVerifierInput& input, TNetLogonKeys& keys,
                                         const TNetRandomFill& random) {
  keys.Clear();
  const TLogonVerifierShape shape = LogonShapeOf(input.VerifierType, input.LogonFlags);
  TBytes salt = LogonUnhex(input.VerifierData);
  if (salt.empty()) {
    if (input.VerifierType == kNetVerifier11g) salt.assign(10, 0);
    if (input.VerifierType == kNetVerifier12c) salt.assign(16, 0);
  }
  const TBytes encryptedServerKey = LogonUnhex(input.SessionKeyText);
  const TBytes keySalt = LogonUnhex(input.KeySalt);

  TBytes passwordBytes = LogonBytes(password);
  TLogonWipe wipePassword(passwordBytes);
  TBytes passwordKey;
  TLogonWipe wipePasswordKey(passwordKey);
  switch (input.VerifierType) {
    case kNetVerifier10g:
      passwordKey = PasswordHash(user, password);
      passwordKey.resize(16, 0);
      break;
    case kNetVerifier11g: {
      TBytes data(passwordBytes);
      TLogonWipe wipeData(data);
      LogonAppend(data, salt);
      THash_SHA1 sha1;
      passwordKey = sha1.ComputeHash(data);
      passwordKey.resize(24, 0);
      break;
    }
    default: {  // 12c: LogonShapeOf let no other type through
      TBytes speedySalt(salt);
      speedySalt.insert(speedySalt.end(), kNetSpeedyKeySuffix.begin(), kNetSpeedyKeySuffix.end());
      keys.SpeedyKey = LogonPbkdf2(passwordBytes, speedySalt, input.KeyIterations, 64);
      TBytes data(keys.SpeedyKey);
      TLogonWipe wipeData(data);
      LogonAppend(data, salt);
      THash_SHA2_512 sha512;
      passwordKey = sha512.ComputeHash(data);
      passwordKey.resize(32);
      break;
    }
  }

  // Whole AES blocks or a malformed reply.  A padded session key that does
  // not decrypt (a wrong password) becomes zeros so that the logon goes on
  // and the server refuses the proof.
  if (encryptedServerKey.empty() || encryptedServerKey.size() % 16 != 0) RaiseNetError(106, SLogonKeyLength);
  TBytes serverKey = LogonAesDecrypt(passwordKey, encryptedServerKey, shape.Padded);
  TLogonWipe wipeServerKey(serverKey);
  if (serverKey.empty() && shape.Padded) serverKey.assign(shape.SessionKeyLength, 0);
  if (serverKey.size() != shape.SessionKeyLength) RaiseNetError(106, SLogonKeyLength);

  keys.ClientKey = LogonRandom(random, serverKey.size());
  keys.ClientKeyText = LogonBytes(LogonHex(LogonAesEncrypt(passwordKey, keys.ClientKey, shape.Padded)));
  const TBytes& combineSalt = !keySalt.empty() ? keySalt : input.VerifierType == kNetVerifier10g ? keySalt : salt;
  keys.CombinedKey = CombineKeys(input.VerifierType, serverKey, keys.ClientKey, combineSalt,
                                 input.DerivationIterations);
  if (keys.CombinedKey.size() != shape.CombinedKeyLength) {
    keys.Clear();
    RaiseNetErrorText(SNetInvalidConcatLength);
  }
}

std::string TNetLogonCryptoVerifier::EncryptPassword(std::string_view user, std::string_view password,
                                                     std::string_view newPassword, const TNetVerifierInput& input,
                                                     TNetLogonKeys& keys, std::string& speedyKeyText,
                                                     const TNetRandomFill& random) {
  const std::string_view text = LogonTextToEncrypt(password, newPassword);
  if (keys.ClientKey.empty()) DeriveKeys(LogonUnquote(user), LogonUnquote(password), input, keys, random);

  TBytes data = LogonRandom(random, 16);
  TLogonWipe wipeData(data);
  data.insert(data.end(), text.begin(), text.end());
  std::string result = LogonHex(LogonAesEncrypt(keys.CombinedKey, data, true));

  speedyKeyText.clear();
  if (input.VerifierType == kNetVerifier12c) {
    TBytes speedy = LogonRandom(random, 16);
    TLogonWipe wipeSpeedy(speedy);
    LogonAppend(speedy, keys.SpeedyKey);
    speedyKeyText = LogonHex(LogonAesEncrypt(keys.CombinedKey, speedy, false));
  }
  return result;
}

}  // namespace kx

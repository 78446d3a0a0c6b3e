// The field encryptor.
//
// TKxEncryptor encrypts field values before they are written to the
// database and decrypts them after they are read, so that chosen columns hold
// ciphertext only.  A value becomes a self-describing record (below), handed
// out in the form of the field's data type: upper-case hexadecimal text for
// text fields, bytes for byte fields.  On reading, a value that starts with
// the record tag is decrypted in place (in the record buffer, or in the
// pieces of a blob) and its digest verified; any other value is left alone.
// A record set binds EncryptValue and DecryptValue to the fields it encrypts
// through TKxEncryptorUtils.
//
// The key comes from a raw key (SetKey) or from the password: SHA-1, MD5,
// SHA-256 and SHA-512 of its UTF-16LE bytes, concatenated (132 bytes), whose
// first min(key size, 32) bytes are the cipher key.  The digest is a plain
// hash of the data, not a MAC, and the derivation is neither salted nor
// stretched: the record's weaknesses are those of its fixed format.
//
// Ownership: the encryptor owns its cipher, its four hash objects, the key
// material and a 64-byte scratch block; key material, raw key, password and
// scratch are wiped when they change and at destruction.  The IVs and filler
// bytes come from one process-wide random generator, made and freed by the
// crypto start-up steps.  An encryptor has no lock: it serves one thread (one
// record set) at a time.  Failures raise Exception with the texts of
// KxCryptoMessages.h, or EInvalidEncData / EInvalidHash below.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxExceptions.h"
#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "core/KxVariant.h"

namespace kx {

class THashAlgorithm;
class TSymmetricAlgorithm;
class TKxBlobData;

enum TKxEncryptionAlgorithm : int32_t {
  eaTripleDES = 0,
  eaBlowfish = 1,
  eaAES128 = 2,
  eaAES192 = 3,
  eaAES256 = 4,
  eaCast128 = 5,
  eaRC4 = 6,
};

enum TKxHashAlgorithm : int32_t { haSHA1 = 0, haMD5 = 1, haSHA2_256 = 2, haSHA2_512 = 3 };

// ehTagAndHash: tag and digest; ehTag: tag, no digest; ehNone: the bare
// ciphertext, as long as the data.
enum TKxEncDataHeader : int32_t { ehTagAndHash = 0, ehTag = 1, ehNone = 2 };

// What a digest that differs does: raise EInvalidHash, give an empty value
// (ddtError), or give the data anyway.
enum TKxInvalidHashAction : int32_t { ihFail = 0, ihSkipData = 1, ihIgnoreError = 2 };

enum TKxDecryptedDataType : int32_t { ddtDecrypted = 0, ddtNonEncrypted = 1, ddtError = 2 };

// The bound operations a record set calls: data and its length in bytes in,
// the encrypted value out (length := its length); the decryption works in
// place and reports what it found.
using TBytesEncryptionMethod = std::function<TBytes(const uint8_t* data, uint32_t& length)>;
using TEncryptionMethod =
    std::function<TVariant(const uint8_t* data, uint16_t dataType, uint32_t& length)>;
using TDecryptionMethod = std::function<void(void* data, uint16_t dataType, uint32_t& length,
                                             TKxDecryptedDataType& decryptedDataType)>;

// The stored length exceeds what the record can hold.
struct EInvalidEncData : TExceptionClass<EInvalidEncData, Exception, "EInvalidEncData"> {
  using TExceptionClass::TExceptionClass;
};
// The digest of the decrypted data differs from the stored one.
struct EInvalidHash : TExceptionClass<EInvalidHash, Exception, "EInvalidHash"> {
  using TExceptionClass::TExceptionClass;
};

class TKxEncryptor : public TKxObject {
  KX_DECLARE_CLASS(TKxEncryptor, TKxObject)

 public:
  // The record (ehTagAndHash, ehTag), fixed: stored data relies on it.  For
  // n data bytes, digest length h (20 SHA-1, 16 MD5, 32 SHA-256, 64 SHA-512;
  // 0 with ehTag) and block size B (8 triple DES, Blowfish, CAST-128; 16 AES;
  // 32 RC4), E = ((n + h + 8) div B + 1) * B and the record is 24 + E bytes:
  //
  //   offset       length           content                         encrypted
  //   0            16               kRecordTag                      no
  //   16           8                IV: random bytes                no
  //   24           4                kRecordMarker, little-endian    yes
  //   28           4                n, little-endian                yes
  //   32           n                the data                        yes
  //   32 + n       E - n - h - 8    filler: random bytes (>= 1)     yes
  //   24 + E - h   h                digest of the data              no
  //
  // The E - h bytes from offset 24 are one CBC pass from the IV block (the 8
  // IV bytes, then zeros up to B); a partial last block takes CBC's
  // partial-block rule.  With ehNone the value is the data in CBC from an
  // all-zero IV, exactly n bytes.
  static constexpr uint8_t kRecordTag[16] = {0xC5, 0x44, 0xE5, 0x29, 0x2C, 0x9C, 0x42, 0xA5,
                                             0xB9, 0x4F, 0xE2, 0x79, 0x12, 0x70, 0x29, 0x01};
  static constexpr uint32_t kRecordMarker = 0xBAADF00Du;
  static constexpr int32_t kIVOffset = 16, kIVSize = 8;
  static constexpr int32_t kEncryptedOffset = 24;  // 16 + 8
  static constexpr int32_t kDataOffset = 32;       // 24 + 4 + 4
  // The name under which the obfuscated password is streamed.
  static constexpr const char* kEncryptedPasswordProperty = "EncryptedPassword";
  static constexpr const char* kPasswordProperty = "Password";

  // Blowfish, SHA-1, tag and digest, ihFail, no key; owner and name as given
  // (the owner is borrowed).
  explicit TKxEncryptor(TKxObject* owner = nullptr);
  ~TKxEncryptor() override;
  TKxEncryptor(const TKxEncryptor&) = delete;
  TKxEncryptor& operator=(const TKxEncryptor&) = delete;

  TKxObject* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

  // Properties.  A value outside its enumeration raises "Invalid input
  // arguments".  The hash choice takes effect at the next operation; a new
  // algorithm frees the cipher, and the next operation makes the new one.
  TKxEncDataHeader DataHeader() const { return FDataHeader; }
  void SetDataHeader(TKxEncDataHeader value);
  TKxEncryptionAlgorithm EncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  void SetEncryptionAlgorithm(TKxEncryptionAlgorithm value);
  TKxHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(TKxHashAlgorithm value);
  TKxInvalidHashAction InvalidHashAction() const { return FInvalidHashAction; }
  void SetInvalidHashAction(TKxInvalidHashAction value);

  // 8-bit text in the process's default code page.
  const std::string& Password() const { return FPassword; }
  // A different password drops the raw key, derives the key material and
  // installs the key; an empty one then fails with "Key is invalid. Set Key
  // or Password first".  The same password again changes nothing.
  void SetPassword(std::string_view text);
  // key[offset .. offset + count - 1] becomes the raw key, used instead of a
  // password (which is cleared), and is installed at once: a length the
  // cipher refuses raises its key-size failure; a range outside key raises
  // "Invalid input arguments".
  void SetKey(const TBytes& key, int32_t offset, int32_t count);
  void SetKey(const void* key, int32_t count);

  // The record of `length` bytes at data (or with ehNone the bare
  // ciphertext); length := its length.  Raises "Invalid input arguments"
  // when the record would exceed 4 GiB - 1.
  TBytes EncryptBytes(const uint8_t* data, uint32_t& length);
  // EncryptBytes in the form of the data type; length := the form's length:
  //   dtString      8-bit hex text (varString)          2 * record length
  //   dtWideString  UTF-16 hex text (varUString)        2 * record length (characters)
  //   dtBytes       byte array: the record              record length
  //   dtMemo        byte array: the 8-bit hex text      2 * record length
  //   dtWideMemo    byte array: the UTF-16 hex text     4 * record length (bytes)
  // (UTF-16 in native byte order, as blobs hold it).  Any other type raises
  // "Data type can't be encrypted: <code>" after the encryption.
  TVariant EncryptValue(const uint8_t* data, uint16_t dataType, uint32_t& length);
  // Decrypts a value in place.  data is the value's buffer: a zero-terminated
  // 8-bit text (dtString), a zero-terminated UTF-16 text (dtWideString),
  // `length` bytes (dtBytes, dtMemo) or `length` bytes of UTF-16 text
  // (dtWideMemo), or a TBlob* (dtBlob).  Text is decoded from hex in place
  // first.  A value without the tag comes back unchanged as ddtNonEncrypted;
  // a record comes back as its data at the start of the buffer (a blob cut
  // to it), length := its length, ddtDecrypted, or as InvalidHashAction says
  // when the digest differs.  dtBytes records may carry extra zero bytes at
  // the end (fixed-length fields).  With ehNone every value is taken as
  // ciphertext.  Failures: "Invalid encrypted data size", EInvalidEncData,
  // EInvalidHash, "Data type can't be encrypted: <code>"; a failure leaves
  // the buffer partly decrypted.
  void DecryptValue(void* data, uint16_t dataType, uint32_t& length,
                    TKxDecryptedDataType& decryptedDataType);

  // Streaming: the password is never streamed as it is.  EncryptedPassword
  // is its UTF-16LE bytes passed through EncodePasswordText, as upper-case
  // hex ("" for no password); it hides the password from a casual look at a
  // stream and nothing more.  SetEncryptedPassword reverses it ("Invalid
  // input arguments" for text that is not such hex) and sets the password.
  std::string EncryptedPassword() const;
  void SetEncryptedPassword(std::string_view hex);
  // A streamed property: kEncryptedPasswordProperty, or kPasswordProperty of
  // older streams (the plain password).  False for any other name.
  bool ReadProperty(std::string_view name, std::string_view value);
  // The reversible byte transformation of EncryptedPassword, in place.
  static void EncodePasswordText(uint8_t* bytes, size_t count);
  static void DecodePasswordText(uint8_t* bytes, size_t count);

  // Make and free the process-wide random generator (start-up steps).
  static void StartupRandom();
  static void ShutdownRandom();

 private:
  // The current hash; the cipher of EncryptionAlgorithm with its key
  // installed (again for every record with RC4).
  void CreateCipher();
  void DeriveKeyFromPassword();
  void FreeCipher();
  // Digest length of the current header mode: 0 unless ehTagAndHash.
  int32_t DigestLength() const;
  int32_t BlockSize() const;
  // The IV block: the 8 bytes at iv, then zeros.
  void InstallIV(const uint8_t* iv);
  // Decrypts the record of `length` bytes at p (Algorithms of DecryptValue).
  void DecryptRecord(uint8_t* p, uint32_t& length, bool trimZeros,
                     TKxDecryptedDataType& decryptedDataType);
  void DecryptBlob(TKxBlobData& content, uint32_t size, uint32_t& length,
                   TKxDecryptedDataType& decryptedDataType);
  // Decrypts the `first` bytes in scratch (the record's first block, or all
  // of a shorter encrypted region of `region` bytes) and returns the stored
  // data length; EInvalidEncData when the region cannot hold it.
  uint64_t DecryptFirstBlock(uint64_t first, uint64_t region);
  // Finishes the current hash (fed with the data) and compares it with the
  // stored digest; a difference acts as InvalidHashAction says.  False when
  // the data is to be dropped.
  bool VerifyDigest(const uint8_t* stored, uint32_t& length, TKxDecryptedDataType& decryptedDataType);

  TKxObject* FOwner;
  std::string FName;
  TKxEncDataHeader FDataHeader = ehTagAndHash;
  TKxEncryptionAlgorithm FEncryptionAlgorithm = eaBlowfish;
  TKxHashAlgorithm FHashAlgorithm = haSHA1;
  TKxInvalidHashAction FInvalidHashAction = ihFail;
  std::string FPassword;

  std::unique_ptr<TSymmetricAlgorithm> FCipher;
  // SHA-1, MD5, SHA-256, SHA-512: indexed by TKxHashAlgorithm.
  std::array<std::unique_ptr<THashAlgorithm>, 4> FHashes;
  THashAlgorithm* FCurrentHash = nullptr;
  TBytes FKeyMaterial;
  TBytes FRawKey;
  std::array<uint8_t, 64> FScratch{};
};

// The bound forms of an encryptor's operations (the encryptor is borrowed
// and must outlive them).
class TKxEncryptorUtils {
 public:
  static TBytesEncryptionMethod GetBytesEncryptionMethod(TKxEncryptor* encryptor);
  static TEncryptionMethod GetEncryptionMethod(TKxEncryptor* encryptor);
  static TDecryptionMethod GetDecryptionMethod(TKxEncryptor* encryptor);
};

}  // namespace kx

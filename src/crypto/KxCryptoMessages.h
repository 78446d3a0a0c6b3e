// The failure texts of the crypto units: one constant for each text.
//
// Every crypto unit raises its failures as Exception (core/KxExceptions.h)
// with one of these texts.  Users see them as the messages of the errors the
// driver raises, so they stay exactly as written; those with %s and %d are
// filled in through Format.  Plain constants: usable from any thread.
#pragma once

namespace kx {

// Arguments a unit cannot work with: a range outside its array, a null or
// repeated stream, a null hash class, a key that is too long, a modulus or
// field polynomial that was not prepared, a GF(2) value without inverse.
inline constexpr const char* SInvalidInputArgs = "Invalid input arguments";

// Big integers.
inline constexpr const char* SNegativeUnderflow = "Value negative underflow";
inline constexpr const char* SInvalidRadix = "Radix must be in following range: [2..36]";
inline constexpr const char* SDivisionByZero = "Division by zero";
inline constexpr const char* SNotPositiveExponent = "Only positive exponent is allowed";
inline constexpr const char* SNoInverse = "The BigInteger value has no inverse";
// A random value or primality test asked for without a random source.
inline constexpr const char* SInternalError = "Internal Error";

// Symmetric ciphers: class name (%s) and shortest and longest key in bytes.
inline constexpr const char* SInvalidKeySize =
    "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes";
inline constexpr const char* SNotInitialized = "%s is not initialized. Set Key first";
inline constexpr const char* SInvalidIV = "Invalid Initialization Vector";
inline constexpr const char* SGcmCannotBeUsed =
    "GCM supports only symmetric block ciphers whose block size is 128 bits";
inline constexpr const char* SGcmModeMustBeUsed = "GCM mode must be used";
inline constexpr const char* SInvalidEncData = "Encrypted data is corrupt";

// The field encryptor: no key, a data type it has no form for (%s: the
// decimal type code; the record set's encrypted fields put the field's
// type name there), a record of impossible size, a digest that differs.
// A stored length too large for its record raises SInvalidEncData.
inline constexpr const char* SInvalidKey = "Key is invalid. Set Key or Password first";
inline constexpr const char* SEncryptionNotSupported = "Data type can't be encrypted: %s";
inline constexpr const char* SInvalidEncDataSize = "Invalid encrypted data size";
inline constexpr const char* SInvalidHash = "Encrypted data is corrupt - Invalid hash";

// The operating system's random source (keys and IVs) failed.
inline constexpr const char* SSystemRandomFailed = "The system random source failed";

}  // namespace kx

// The cryptography of direct mode: the objects that the network encryption
// and integrity negotiation and the password logon build on the general
// primitives of src/crypto.
//
// - GetRandomBytes: every random value of the protocol (Diffie-Hellman
//   private values, logon keys, salts) comes from the operating system's
//   random source; nothing is kept in the process.
// - TNetDiffieHellman: the client side of the key agreement over the group
//   the server sends.
// - TNetDesCipher, TNetTripleDesCipher, TNetRc4Cipher, TNetAesCipher: the
//   general DES, 3DES, RC4 and AES classes with the protocol's key
//   preparation, send and receive states and packet padding.  The packet
//   ciphers answer INetPacketCipher; those that also give the key streams of
//   the checksums answer INetKeyStream.
// - TNetPbkdf2: PBKDF2 over HMAC-SHA-512 (RFC 8018) as one output stream.
//
// Every class owns what it holds, wipes its secrets (keys, key streams,
// private values, derived bytes) when destroyed, and serves one connection
// or one call on one thread at a time; GetRandomBytes may be called from any
// thread.  Failures raise Exception: the texts below, "Invalid input
// arguments" for a caller's range that does not fit, the cipher errors of
// KxSymmetricAlgorithm.h, "The system random source failed".  The
// big-integer arithmetic behind Diffie-Hellman is variable-time
// (KxBigInteger.h); everything else here runs on the general ciphers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "crypto/KxBigInteger.h"
#include "crypto/KxCipher.h"
#include "crypto/KxHMAC.h"

namespace kx {

// A Diffie-Hellman group or public value the exchange cannot use: a bit
// length of 0 or above TNetDiffieHellman::kMaxBits, an empty generator or
// prime, a prime below 3, a server public value outside [2, prime - 2].
inline constexpr const char* SNetBadDHParameters = "Bad parameters from server";
// A PBKDF2 iteration count above TNetPbkdf2::kMaxIterations.
inline constexpr const char* SNetPbkdf2Iterations = "Key derivation iteration count out of range";

// ---- Fixed values of the server's protocol -----------------------------
// Both ends derive their keys with them.  Each is the value public thin
// clients use (read from their published code); the test server uses the
// same ones.

// The IV that 3DES chaining starts from after keying and after a break, as
// public thin clients set it.
inline constexpr uint8_t kNetTripleDesIV[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
// RC4: the byte between the key bytes and the initialisation value in the
// generator key, per variant; the mask of the last byte of the receive key
// (encryption variant); the byte after the send and the receive key
// (integrity variant; the server uses them the other way round, so the
// client's send stream is the server's receive stream).  All five as public
// thin clients build their RC4 keys.
inline constexpr uint8_t kNetRc4EncryptionMarker = 0x7B;
inline constexpr uint8_t kNetRc4IntegrityMarker = 0xFF;
inline constexpr uint8_t kNetRc4ReceiveMask = 0xAA;
inline constexpr uint8_t kNetRc4SendDirection = 0x5A;
inline constexpr uint8_t kNetRc4ReceiveDirection = 0xB4;
// AES integrity variant: byte 5 of the generator, receive and send keys, as
// public thin clients key their SHA-2 checksum streams.
inline constexpr uint8_t kNetAesGeneratorMarker = 0xFF;
inline constexpr uint8_t kNetAesReceiveMarker = 0xB4;
inline constexpr uint8_t kNetAesSendMarker = 0x5A;

// ---- Random values ------------------------------------------------------

// bytes := count bytes from the operating system's random source (none for
// count <= 0).
void GetRandomBytes(TBytes& bytes, int32_t count);
uint8_t GetRandomByte();

// A source of random bytes for the Diffie-Hellman private value: fills size
// bytes at data.  Tests hand in fixed bytes; the default is the system's.
using TNetRandomFill = std::function<void(uint8_t* data, size_t size)>;

// ---- Diffie-Hellman -----------------------------------------------------

class TNetDiffieHellman : public TKxObject {
  KX_DECLARE_CLASS(TNetDiffieHellman, TKxObject)

 public:
  // Largest private and prime length, in bits, that a server may ask for:
  // one exchange at this size takes under a second.
  static constexpr int32_t kMaxBits = 8192;

  // generator and prime big-endian, as the server sent them.  Raises
  // SNetBadDHParameters for a group the exchange cannot use (see above).
  TNetDiffieHellman(const TBytes& generator, const TBytes& prime, uint16_t privateBits,
                    uint16_t primeBits, TNetRandomFill random = nullptr);

  // Draws a new private value of at most privateBits bits and gives
  // generator ^ private mod prime, big-endian, left-padded with zeros to the
  // length of the prime as the server sent it.
  void GetPublicValue(TBytes& bytes);
  // serverPublic ^ private mod prime, big-endian, left-padded to length
  // bytes (the length of the server's public value).  Raises
  // SNetBadDHParameters for a server value outside [2, prime - 2],
  // "Invalid input arguments" before GetPublicValue or when length is too
  // short for the secret.
  void GetSharedSecret(TBytes& bytes, const TBytes& serverPublic, int32_t length);

 private:
  TBytes FGenerator;
  TBytes FPrime;
  uint16_t FPrivateBits;
  TNetRandomFill FRandom;
  TBigInteger FPrimeValue;
  TBigInteger FPrivateValue;  // secret
  bool FHasPrivate = false;
};

// ---- Packet protection --------------------------------------------------

// The protection of one packet payload, in place.
class INetPacketCipher {
 public:
  // Encrypts buffer[0 .. length) and appends the trailer (padding and the
  // count byte); returns the new length.  The buffer must have room for
  // the trailer this length gets (at most PacketOverhead() bytes), else
  // "Invalid input arguments" and the buffer is left as it was.
  virtual int32_t EncryptPacket(std::span<uint8_t> buffer, int32_t length) = 0;
  // Checks the trailer of buffer[0 .. length), decrypts and returns the
  // payload length, or -1 when the trailer is not one EncryptPacket writes
  // (the caller raises).  length above the buffer: "Invalid input arguments".
  virtual int32_t DecryptPacket(std::span<uint8_t> buffer, int32_t length) = 0;
  // The most bytes EncryptPacket adds.
  virtual int32_t PacketOverhead() const = 0;
  // The bytes EncryptPacket adds to a payload of length bytes (length >= 0).
  virtual int32_t PacketTrailer(int32_t length) const = 0;

 protected:
  ~INetPacketCipher() = default;
};

// The key streams of the packet checksums.  Send and receive streams are
// separate states; both advance with every call.
class INetKeyStream {
 public:
  virtual void SendKeyStream(TBytes& bytes, int32_t count) = 0;
  virtual void ReceiveKeyStream(TBytes& bytes, int32_t count) = 0;
  // New send and receive states, chained from the previous ones (after a
  // break).  A cipher without key-stream states does nothing.
  virtual void DeriveStates() = 0;

 protected:
  ~INetKeyStream() = default;
};

// DES keyed with the first key-length bytes of the key (the whole key for a
// key length <= 0).
class TNetDesCipher : public TCipher_1DES {
  KX_DECLARE_CLASS(TNetDesCipher, TCipher_1DES)

 public:
  explicit TNetDesCipher(int32_t keyLength);
  void InitKey(const TBytes& key, const uint8_t* iv) override;

 private:
  int32_t FKeyLength;
};

// 3DES-CBC from the protocol's fixed IV, one chain for both directions.  The
// first packet operation after keying or ResetIV fixes the direction: after
// an encryption both block directions run the 3DES encryption function,
// after a decryption both run the decryption function (the peer does the
// same, so each side's chain stays in step with the other's).
//
// Packet trailer: p zero bytes (0-7) to a multiple of 8, encrypted with the
// data, then one clear byte p + 1.
class TNetTripleDesCipher : public TCipher_3DES, public INetPacketCipher {
  KX_DECLARE_CLASS(TNetTripleDesCipher, TCipher_3DES)

 public:
  // keyLength 16 (K3 = K1) or 24.
  explicit TNetTripleDesCipher(int32_t keyLength);

  // Keys with the first key-length bytes, then ResetIV.
  void InitKey(const TBytes& key, const uint8_t* iv) override;
  void EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;
  void DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) override;

  // Chaining restarts from the fixed IV; the direction is open again.
  void ResetIV();

  int32_t EncryptPacket(std::span<uint8_t> buffer, int32_t length) override;
  int32_t DecryptPacket(std::span<uint8_t> buffer, int32_t length) override;
  int32_t PacketOverhead() const override { return kBlock; }
  int32_t PacketTrailer(int32_t length) const override;

  // 0 open, 1 fixed by a decryption, 2 fixed by an encryption.
  int32_t Direction() const { return FDirection; }

 private:
  static constexpr int32_t kBlock = 8;
  int32_t FKeyLength;
  int32_t FDirection = 0;
};

// RC4 with separate send and receive states drawn from a generator RC4.
// Keying: k = the last key-length bytes of the key, a marker byte (one per
// variant), the initialisation value; the generator is keyed with k and
// DeriveStates draws key-length bytes of it for the two states.  This
// object's own state is the send state.
//
// Packet trailer: one clear zero byte.
class TNetRc4Cipher : public TCipher_RC4, public INetPacketCipher, public INetKeyStream {
  KX_DECLARE_CLASS(TNetRc4Cipher, TCipher_RC4)

 public:
  // integrity: the variant that serves checksum key streams.
  TNetRc4Cipher(int32_t keyLength, const TBytes& initValue, bool integrity);
  ~TNetRc4Cipher() override;

  void InitKey(const TBytes& key, const uint8_t* iv) override;
  void DeriveStates() override;

  int32_t EncryptPacket(std::span<uint8_t> buffer, int32_t length) override;
  int32_t DecryptPacket(std::span<uint8_t> buffer, int32_t length) override;
  int32_t PacketOverhead() const override { return 1; }
  int32_t PacketTrailer(int32_t) const override { return 1; }

  void SendKeyStream(TBytes& bytes, int32_t count) override;
  void ReceiveKeyStream(TBytes& bytes, int32_t count) override;

 private:
  int32_t FKeyLength;
  TBytes FInitValue;
  bool FIntegrity;
  std::unique_ptr<TCipher_RC4> FGenerator;
  std::unique_ptr<TCipher_RC4> FReceive;
};

// AES-CBC in one of two variants.
//
// Encryption variant: keyed with the whole key (key length -1) or its first
// key-length bytes; every packet starts from a zero IV.  Packet trailer: p
// zero bytes (0-15) to a multiple of 16, encrypted with the data, then one
// clear byte p + 1.  EncryptPadded and DecryptPadded serve the logon.
//
// Integrity variant: a generator AES keyed from the first 5 key bytes and a
// marker, with the first 16 bytes of the initialisation value as IV;
// DeriveStates encrypts a 32-byte derivation block with it and keys the
// generator, the receive state and this object (the send state) from the
// result.  The key streams are a buffer encrypted again in place at every
// call, the chain running on from call to call.
class TNetAesCipher : public TCipher_Rijndael, public INetPacketCipher, public INetKeyStream {
  KX_DECLARE_CLASS(TNetAesCipher, TCipher_Rijndael)

 public:
  TNetAesCipher(int32_t keyLength, const TBytes& initValue, bool integrity);
  ~TNetAesCipher() override;

  void InitKey(const TBytes& key, const uint8_t* iv) override;
  // Integrity variant only; the encryption variant has no states to derive.
  void DeriveStates() override;

  int32_t EncryptPacket(std::span<uint8_t> buffer, int32_t length) override;
  int32_t DecryptPacket(std::span<uint8_t> buffer, int32_t length) override;
  int32_t PacketOverhead() const override { return kBlock; }
  int32_t PacketTrailer(int32_t length) const override;

  void SendKeyStream(TBytes& bytes, int32_t count) override;
  void ReceiveKeyStream(TBytes& bytes, int32_t count) override;

  // bytes := CBC encryption, from the current chain, of data PKCS#7-padded
  // to a multiple of 16 (1-16 bytes each holding the pad count).
  void EncryptPadded(TBytes& bytes, const TBytes& data);
  // bytes := CBC decryption of data without its PKCS#7 padding.  Returns
  // false, bytes empty, when data is empty or not a multiple of 16 or its
  // padding is not PKCS#7 (as after decrypting with the wrong key).
  [[nodiscard]] bool DecryptPadded(TBytes& bytes, const TBytes& data);

 private:
  static constexpr int32_t kBlock = 16;
  // Keys an AES object (this one through the base's InitKey) with key and iv.
  void KeyState(TCipher_Rijndael& state, const TBytes& key, const TBytes& iv);
  void NextKeyStream(TCipher_Rijndael& state, TBytes& buffer, TBytes& bytes, int32_t count);

  int32_t FKeyLength;
  TBytes FInitValue;
  bool FIntegrity;
  std::unique_ptr<TCipher_Rijndael> FGenerator;
  std::unique_ptr<TCipher_Rijndael> FReceive;
  TBytes FDerivation;     // secret
  TBytes FSendStream;     // secret
  TBytes FReceiveStream;  // secret
};

// ---- PBKDF2 -------------------------------------------------------------

// PBKDF2 (RFC 8018) with HMAC-SHA-512 as one stream of output: successive
// GetBytes calls continue it, so GetBytes(32) twice gives what GetBytes(64)
// gives.  An iteration count below 1 counts as 1.
class TNetPbkdf2 : public TKxObject {
  KX_DECLARE_CLASS(TNetPbkdf2, TKxObject)

 public:
  // Far above what servers ask (thousands); a 64-byte block at this count
  // takes about half a second.
  static constexpr int32_t kMaxIterations = 1000000;

  // Raises SNetPbkdf2Iterations above kMaxIterations.
  TNetPbkdf2(const TBytes& password, const TBytes& salt, int32_t iterations);
  ~TNetPbkdf2() override;

  // bytes := the next count bytes of the stream (none for count <= 0).
  void GetBytes(TBytes& bytes, int32_t count);

 private:
  // FBlock := block FCounter; the counter advances.
  void NextBlock();

  THMAC FHmac;
  TBytes FSalt;
  int32_t FIterations;
  int32_t FBlockLength;
  TBytes FBlock;  // secret
  uint32_t FCounter = 1;
  int32_t FStart = 0;
  int32_t FEnd = 0;
};

}  // namespace kx

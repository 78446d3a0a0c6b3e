/*
 * Supplies the random values, key agreement, packet ciphers, checksum key streams and password key
 * derivation that a direct-mode connection runs on. A cipher must be keyed through InitKey before
 * it handles packets or key streams; in RC4 and in the AES integrity variant, InitKey keys a
 * generator, and DeriveStates then draws the send and receive states from it. The cipher object
 * itself is the send state, and a second object it owns is the receive state. Block-cipher packets
 * share the trailer helpers at the top, which check sizes and the count byte before a chain or
 * direction changes. Short-lived secrets sit in buffers that are wiped when their scope ends.
 */
#include "oracle/direct/OraNetCrypt.h"

#include <algorithm>
#include <cstring>

#include "core/KxExceptions.h"
#include "crypto/KxCryptoMessages.h"
#include "crypto/KxHash.h"
#include "crypto/KxSecureWipe.h"
#include "crypto/KxSystemRandom.h"

namespace kx {

namespace {

// AES integrity variant: 5 key bytes, then the marker at byte 5, in a
// 16-byte AES key; the derivation block is the next key and IV.
constexpr size_t kAesIntegrityKeyBytes = 5;
constexpr size_t kAesIntegrityMarkerIndex = 5;
constexpr size_t kAesIntegrityKeySize = 16;
constexpr size_t kAesIntegrityDerivationSize = 2 * kAesIntegrityKeySize;

// Bytes that hold a secret for the length of a scope.
struct TSecretBytes {
  TBytes Bytes;
  TSecretBytes() = default;
  explicit TSecretBytes(size_t size) : Bytes(size, 0) {}
  TSecretBytes(TBytes::const_iterator first, TBytes::const_iterator last) : Bytes(first, last) {}
  // Only the current size is wiped, not spare capacity or a block that a reallocation has already
  // freed. Code that appends to Bytes therefore reserves the final size before any secret goes in.
  ~TSecretBytes() { SecureWipe(Bytes.data(), Bytes.size()); }
  // With copying deleted, each secret stays in one buffer with one wipe; KeyPrefix can still
  // return one because the result is built directly in the caller's object.
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;
};

// The first length bytes of key (all of it for length <= 0 or a shorter key).
TSecretBytes KeyPrefix(const TBytes& key, int32_t length) {
  const size_t n = length <= 0 ? key.size() : std::min(key.size(), static_cast<size_t>(length));
  return TSecretBytes(key.begin(), key.begin() + static_cast<ptrdiff_t>(n));
}

// Resizes a secret buffer without leaving a copy behind in freed memory;
// added bytes are zero.
void ResizeSecretBytes(TBytes& buffer, size_t size) {
  if (size <= buffer.capacity()) {
    buffer.resize(size, 0);
    return;
  }
  TBytes grown(size, 0);
  std::copy(buffer.begin(), buffer.end(), grown.begin());
  SecureWipe(buffer.data(), buffer.size());
  buffer.swap(grown);
}

// Zero bytes to a multiple of the block, then the count byte.
int32_t BlockPacketTrailer(int32_t length, int32_t block) { return (block - length % block) % block + 1; }

// The sign is tested first, so the casts to size_t see no negative length, and the sum is made in
// size_t, where it cannot overflow int32_t.
void RequirePacketRoom(std::span<uint8_t> buffer, int32_t length, int32_t extra) {
  if (length < 0 || static_cast<size_t>(length) + static_cast<size_t>(extra) > buffer.size())
    throw Exception(SInvalidInputArgs);
}

// The packet form of the block ciphers: zero bytes to a multiple of the
// block, encrypted with the data, then one clear byte holding their count + 1.
int32_t EncryptBlockPacket(TSymmetricAlgorithm& cipher, std::span<uint8_t> buffer, int32_t length,
                           int32_t block) {
  // With a block of 8, a length of 13 gives pad 3: 16 bytes are encrypted, byte 16 becomes 4 and
  // 17 is returned. A length of 16 gives pad 0, a count byte of 1 and again 17. Room is not
  // checked here, so callers run RequirePacketRoom first.
  const int32_t pad = (block - length % block) % block;
  std::memset(buffer.data() + length, 0, static_cast<size_t>(pad));
  cipher.Encrypt(buffer.data(), buffer.data(), length + pad);
  buffer[static_cast<size_t>(length + pad)] = static_cast<uint8_t>(pad + 1);
  return length + pad + 1;
}

// The count byte of a received block packet, or -1 unless it is one that
// EncryptBlockPacket writes over whole blocks.
int32_t BlockPacketPad(std::span<const uint8_t> buffer, int32_t length, int32_t block) {
  if (length < 0 || static_cast<size_t>(length) > buffer.size()) throw Exception(SInvalidInputArgs);
  if (length < 1) return -1;
  const int32_t body = length - 1;
  const int32_t count = buffer[static_cast<size_t>(body)];
  // The body must be whole blocks and the count between 1 and the block size. The last test
  // matters for an empty body: a packet of length 1 is accepted only with a count of 1, which
  // stands for an empty payload.
  if (count < 1 || count > block || body % block != 0 || count - 1 > body) return -1;
  return count;
}

}  // namespace

// ---- Random values ------------------------------------------------------

void GetRandomBytes(TBytes& bytes, int32_t count) {
  bytes.assign(count > 0 ? static_cast<size_t>(count) : 0, 0);
  SystemRandomBytes(bytes.data(), bytes.size());
}

uint8_t GetRandomByte() {
  uint8_t value = 0;
  SystemRandomBytes(&value, 1);
  return value;
}

// ---- Diffie-Hellman -----------------------------------------------------

TNetDiffieHellman::TNetDiffieHellman(const TBytes& generator, const TBytes& prime,
                                     uint16_t privateBits, uint16_t primeBits,
                                     TNetRandomFill random)
    : FGenerator(generator),
      FPrime(prime),
      FPrivateBits(privateBits),
      FRandom(random ? std::move(random) : TNetRandomFill(&SystemRandomBytes)) {
  constexpr size_t kMaxBytes = kMaxBits / 8;
  // The sizes are limited before any big integer is built, which bounds the work a server can ask
  // for: 8192 bits are 1024 bytes. primeBits is only range-checked; the length of the public value
  // comes from the prime's own bytes.
  if (generator.empty() || prime.empty() || generator.size() > kMaxBytes ||
      prime.size() > kMaxBytes || privateBits == 0 || primeBits == 0 || privateBits > kMaxBits ||
      primeBits > kMaxBits)
    throw Exception(SNetBadDHParameters);
  FPrimeValue = TBigInteger::CreateFromBytes(prime);
  // An odd prime: the private value is a secret exponent, which ModPow
  // takes only modulo an odd value.
  if (TBigInteger::LessThan(FPrimeValue, TBigInteger(3)) || !FPrimeValue.IsOdd())
    throw Exception(SNetBadDHParameters);
}

// Each call replaces the private value, so GetSharedSecret belongs to the public value returned
// last. Sending an earlier one would leave the two ends with different secrets.
void TNetDiffieHellman::GetPublicValue(TBytes& bytes) {
  const size_t n = (static_cast<size_t>(FPrivateBits) + 7) / 8;
  TSecretBytes drawn(n);
  FRandom(drawn.Bytes.data(), n);
  // Clears the excess high bits of the most significant byte. For 20 private bits n is 3, the
  // shift is 24 - 20 = 4 and the mask is 0x0F; for a multiple of 8 the shift is 0 and the byte is
  // kept whole.
  drawn.Bytes[0] &= static_cast<uint8_t>(0xFF >> (8 * n - FPrivateBits));
  FPrivateValue = TBigInteger::CreateFromBytes(drawn.Bytes);
  FHasPrivate = true;
  const TBigInteger publicValue =
      TBigInteger::CreateFromBytes(FGenerator).ModPow(FPrivateValue, FPrimeValue, TBigInteger::TExponent::Secret);
  publicValue.ToBytes(bytes, static_cast<int32_t>(FPrime.size()));
}

void TNetDiffieHellman::GetSharedSecret(TBytes& bytes, const TBytes& serverPublic, int32_t length) {
  if (!FHasPrivate) throw Exception(SInvalidInputArgs);
  if (serverPublic.size() > static_cast<size_t>(kMaxBits / 8)) throw Exception(SNetBadDHParameters);
  // 0, 1 and prime - 1 lead to a secret anyone can name.
  const TBigInteger value = TBigInteger::CreateFromBytes(serverPublic);
  // With a prime of 23 the values 2 to 21 pass. A value at or above the prime is refused as well,
  // not reduced.
  if (TBigInteger::LessThan(value, TBigInteger(2)) ||
      TBigInteger::GreaterThan(value, TBigInteger::Subtract(FPrimeValue, 2)))
    throw Exception(SNetBadDHParameters);
  const TBigInteger secret = value.ModPow(FPrivateValue, FPrimeValue, TBigInteger::TExponent::Secret);
  secret.ToBytes(bytes, length);
}

// ---- DES ----------------------------------------------------------------

TNetDesCipher::TNetDesCipher(int32_t keyLength) : FKeyLength(keyLength) {}

void TNetDesCipher::InitKey(const TBytes& key, const uint8_t* iv) {
  // The shortened key is a temporary copy, wiped on return. The base is called by its qualified
  // name because a plain InitKey would call this override again.
  const TSecretBytes used = KeyPrefix(key, FKeyLength);
  TCipher_1DES::InitKey(used.Bytes, iv);
}

// ---- 3DES ---------------------------------------------------------------

TNetTripleDesCipher::TNetTripleDesCipher(int32_t keyLength) : FKeyLength(keyLength) {}

void TNetTripleDesCipher::InitKey(const TBytes& key, const uint8_t* iv) {
  const TSecretBytes used = KeyPrefix(key, FKeyLength);
  TCipher_3DES::InitKey(used.Bytes, iv);
  // Must follow the keying: it puts the protocol's fixed IV in place of whatever iv the caller
  // passed, and reopens the direction.
  ResetIV();
}

void TNetTripleDesCipher::EncodeBlock(uint8_t* buffer, int32_t offset, int32_t count) {
  // Direction 1 means the first packet was received, so sending also runs the 3DES decryption
  // function. An open direction (0) or 2 keeps the ordinary function; DecodeBlock mirrors this for
  // direction 2.
  if (FDirection == 1)
    TCipher_3DES::DecodeBlock(buffer, offset, count);
  else
    TCipher_3DES::EncodeBlock(buffer, offset, count);
}

void TNetTripleDesCipher::DecodeBlock(uint8_t* buffer, int32_t offset, int32_t count) {
  if (FDirection == 2)
    TCipher_3DES::EncodeBlock(buffer, offset, count);
  else
    TCipher_3DES::DecodeBlock(buffer, offset, count);
}

void TNetTripleDesCipher::ResetIV() {
  SetIV(TBytes(std::begin(kNetTripleDesIV), std::end(kNetTripleDesIV)));
  FDirection = 0;
}

int32_t TNetTripleDesCipher::EncryptPacket(std::span<uint8_t> buffer, int32_t length) {
  // The room check comes before the direction is fixed, so a refused call leaves the cipher as it
  // was.
  RequirePacketRoom(buffer, length, PacketTrailer(length));
  if (FDirection == 0) FDirection = 2;
  return EncryptBlockPacket(*this, buffer, length, kBlock);
}

int32_t TNetTripleDesCipher::PacketTrailer(int32_t length) const { return BlockPacketTrailer(length, kBlock); }

int32_t TNetTripleDesCipher::DecryptPacket(std::span<uint8_t> buffer, int32_t length) {
  const int32_t pad = BlockPacketPad(buffer, length, kBlock);
  // A refused trailer leaves direction and chain untouched. On success the clear count byte is
  // left out of the decryption: 17 bytes ending in 4 decrypt as 16 and return 13.
  if (pad < 0) return -1;
  if (FDirection == 0) FDirection = 1;
  Decrypt(buffer.data(), buffer.data(), length - 1);
  return length - pad;
}

// ---- RC4 ----------------------------------------------------------------

TNetRc4Cipher::TNetRc4Cipher(int32_t keyLength, const TBytes& initValue, bool integrity)
    : FKeyLength(keyLength),
      FInitValue(initValue),
      FIntegrity(integrity),
      FGenerator(std::make_unique<TCipher_RC4>()),
      FReceive(std::make_unique<TCipher_RC4>()) {
  SetMode(cmECB);
  FGenerator->SetMode(cmECB);
  FReceive->SetMode(cmECB);
}

TNetRc4Cipher::~TNetRc4Cipher() = default;

void TNetRc4Cipher::InitKey(const TBytes& key, const uint8_t*) {
  const size_t n = FKeyLength <= 0 ? key.size() : std::min(key.size(), size_t(FKeyLength));
  TSecretBytes seed;
  seed.Bytes.reserve(n + 1 + FInitValue.size());
  // Takes the tail of the key, unlike DES, 3DES and AES, which take the front. With a 32-byte key
  // and a key length of 5, bytes 27 to 31 are used, followed by the marker and the initialisation
  // value.
  seed.Bytes.assign(key.end() - static_cast<ptrdiff_t>(n), key.end());
  seed.Bytes.push_back(FIntegrity ? kNetRc4IntegrityMarker : kNetRc4EncryptionMarker);
  seed.Bytes.insert(seed.Bytes.end(), FInitValue.begin(), FInitValue.end());
  FGenerator->SetKey(seed.Bytes);
  DeriveStates();
}

// The generator is not keyed again here, so a later call draws the next bytes of its stream and
// both states get new keys. Both ends have to make this call at the same point to stay in step.
void TNetRc4Cipher::DeriveStates() {
  const size_t n = FKeyLength > 0 ? static_cast<size_t>(FKeyLength) : 0;
  TSecretBytes state(n);
  // Reserved while the buffer still holds only zeros, so adding the direction byte later cannot
  // reallocate and leave drawn key bytes in freed memory.
  state.Bytes.reserve(n + 1);
  // RC4 XORs its key stream into the data, so encrypting zeros gives the raw stream bytes.
  FGenerator->Encrypt(state.Bytes.data(), state.Bytes.data(), static_cast<int32_t>(n));
  if (FIntegrity) {
    state.Bytes.push_back(kNetRc4SendDirection);
    TCipher_RC4::InitKey(state.Bytes, IVBlock());
    state.Bytes.back() = kNetRc4ReceiveDirection;
    FReceive->SetKey(state.Bytes);
  } else {
    TCipher_RC4::InitKey(state.Bytes, IVBlock());
    // Changed only after the send state is keyed. A last byte of 0x0F becomes 0xA5 for the receive
    // key; without the mask both directions would run on the same key stream.
    if (!state.Bytes.empty()) state.Bytes.back() ^= kNetRc4ReceiveMask;
    FReceive->SetKey(state.Bytes);
  }
}

int32_t TNetRc4Cipher::EncryptPacket(std::span<uint8_t> buffer, int32_t length) {
  RequirePacketRoom(buffer, length, PacketTrailer(length));
  Encrypt(buffer.data(), buffer.data(), length);
  // The trailer byte takes no key stream: the send state advances by the payload length alone,
  // which matches DecryptPacket leaving the last byte out.
  buffer[static_cast<size_t>(length)] = 0;
  return length + 1;
}

int32_t TNetRc4Cipher::DecryptPacket(std::span<uint8_t> buffer, int32_t length) {
  if (length < 0 || static_cast<size_t>(length) > buffer.size()) throw Exception(SInvalidInputArgs);
  // Tested before decrypting, so a refused packet does not advance the receive state.
  if (length < 1 || buffer[static_cast<size_t>(length - 1)] != 0) return -1;
  FReceive->Decrypt(buffer.data(), buffer.data(), length - 1);
  return length - 1;
}

void TNetRc4Cipher::SendKeyStream(TBytes& bytes, int32_t count) {
  bytes.assign(count > 0 ? static_cast<size_t>(count) : 0, 0);
  // The zeros turn into the next count bytes of the send stream. The state moves on by that
  // amount, so the peer must draw the same counts in the same order.
  Encrypt(bytes.data(), bytes.data(), count);
}

void TNetRc4Cipher::ReceiveKeyStream(TBytes& bytes, int32_t count) {
  bytes.assign(count > 0 ? static_cast<size_t>(count) : 0, 0);
  FReceive->Encrypt(bytes.data(), bytes.data(), count);
}

// ---- AES ----------------------------------------------------------------

TNetAesCipher::TNetAesCipher(int32_t keyLength, const TBytes& initValue, bool integrity)
    : FKeyLength(keyLength),
      FInitValue(initValue),
      FIntegrity(integrity),
      FGenerator(std::make_unique<TCipher_Rijndael>()),
      FReceive(std::make_unique<TCipher_Rijndael>()) {}

// These plain byte buffers do not wipe themselves; a secret buffer added to the class needs its
// own line here.
TNetAesCipher::~TNetAesCipher() {
  SecureWipe(FDerivation.data(), FDerivation.size());
  SecureWipe(FSendStream.data(), FSendStream.size());
  SecureWipe(FReceiveStream.data(), FReceiveStream.size());
}

void TNetAesCipher::InitKey(const TBytes& key, const uint8_t* iv) {
  if (!FIntegrity) {
    const TSecretBytes used = KeyPrefix(key, FKeyLength);
    TCipher_Rijndael::InitKey(used.Bytes, iv);
    return;
  }
  // The generator key is bytes 0 to 4 of the key, the marker at byte 5 and zeros in bytes 6 to 15.
  // A shorter key or initialisation value leaves zeros in its place. The key length and the iv
  // argument play no part in this variant.
  TSecretBytes generatorKey(kAesIntegrityKeySize);
  std::copy_n(key.begin(), std::min(key.size(), kAesIntegrityKeyBytes), generatorKey.Bytes.begin());
  generatorKey.Bytes[kAesIntegrityMarkerIndex] = kNetAesGeneratorMarker;
  TBytes generatorIV(kAesIntegrityKeySize, 0);
  std::copy_n(FInitValue.begin(), std::min(FInitValue.size(), kAesIntegrityKeySize),
              generatorIV.begin());
  KeyState(*FGenerator, generatorKey.Bytes, generatorIV);
  SecureWipe(FDerivation.data(), FDerivation.size());
  // The derivation block and both stream buffers start afresh, so the same key and initialisation
  // value give the same streams again. This has to precede DeriveStates, which encrypts the block
  // in place.
  FDerivation.assign(kAesIntegrityDerivationSize, 0);
  SecureWipe(FSendStream.data(), FSendStream.size());
  SecureWipe(FReceiveStream.data(), FReceiveStream.size());
  FSendStream.clear();
  FReceiveStream.clear();
  DeriveStates();
}

void TNetAesCipher::KeyState(TCipher_Rijndael& state, const TBytes& key, const TBytes& iv) {
  // For this object the qualified call bypasses the InitKey override, which would start the whole
  // derivation over. The IV is set after the key, so the chain begins from the given one.
  if (&state == this)
    TCipher_Rijndael::InitKey(key, IVBlock());
  else
    state.SetKey(key);
  state.SetIV(iv);
}

void TNetAesCipher::DeriveStates() {
  if (!FIntegrity) return;
  // The block is encrypted in place and kept, so the next call encrypts this result under the
  // generator key set below. That is how states after a break chain from the earlier ones.
  FGenerator->Encrypt(FDerivation.data(), FDerivation.data(),
                      static_cast<int32_t>(kAesIntegrityDerivationSize));
  TSecretBytes key(FDerivation.begin(), FDerivation.begin() + kAesIntegrityKeySize);
  const TSecretBytes iv(FDerivation.begin() + kAesIntegrityKeySize, FDerivation.end());
  // The generator takes the drawn key unchanged, so this comes before byte 5 is overwritten. The
  // receive and send keys then differ from each other only in that byte and share one IV.
  KeyState(*FGenerator, key.Bytes, iv.Bytes);
  key.Bytes[kAesIntegrityMarkerIndex] = kNetAesReceiveMarker;
  KeyState(*FReceive, key.Bytes, iv.Bytes);
  key.Bytes[kAesIntegrityMarkerIndex] = kNetAesSendMarker;
  KeyState(*this, key.Bytes, iv.Bytes);
}

int32_t TNetAesCipher::EncryptPacket(std::span<uint8_t> buffer, int32_t length) {
  RequirePacketRoom(buffer, length, PacketTrailer(length));
  // Each packet starts its own chain, so it decrypts without regard to the packets before it.
  // DecryptPacket does the same once the trailer has passed.
  ClearIV();
  return EncryptBlockPacket(*this, buffer, length, kBlock);
}

int32_t TNetAesCipher::PacketTrailer(int32_t length) const { return BlockPacketTrailer(length, kBlock); }

int32_t TNetAesCipher::DecryptPacket(std::span<uint8_t> buffer, int32_t length) {
  const int32_t pad = BlockPacketPad(buffer, length, kBlock);
  if (pad < 0) return -1;
  ClearIV();
  Decrypt(buffer.data(), buffer.data(), length - 1);
  return length - pad;
}

// The buffer holds the previous output and is the next input: after a 32-byte call, another
// 32-byte call encrypts those same 32 bytes again. The first call starts from zeros, and a longer
// request adds zeros at the end. The caller gets a copy, so changing it does not disturb the
// chain.
void TNetAesCipher::NextKeyStream(TCipher_Rijndael& state, TBytes& buffer, TBytes& bytes,
                                  int32_t count) {
  const size_t size = count > 0 ? static_cast<size_t>(count) : 0;
  if (buffer.size() != size) ResizeSecretBytes(buffer, size);
  state.Encrypt(buffer.data(), buffer.data(), static_cast<int32_t>(size));
  bytes.assign(buffer.begin(), buffer.end());
}

void TNetAesCipher::SendKeyStream(TBytes& bytes, int32_t count) {
  NextKeyStream(*this, FSendStream, bytes, count);
}

void TNetAesCipher::ReceiveKeyStream(TBytes& bytes, int32_t count) {
  NextKeyStream(*FReceive, FReceiveStream, bytes, count);
}

void TNetAesCipher::EncryptPadded(TBytes& bytes, const TBytes& data) {
  // The pad is 1 to 16, never 0, so the last byte is a count in every case: 13 bytes get 3, while
  // 16 bytes get a full block of 16 and become 32.
  const size_t pad = kBlock - data.size() % kBlock;
  TBytes out;
  out.reserve(data.size() + pad);
  out.assign(data.begin(), data.end());
  out.insert(out.end(), pad, static_cast<uint8_t>(pad));
  Encrypt(out.data(), out.data(), static_cast<int32_t>(out.size()));
  bytes = std::move(out);
}

bool TNetAesCipher::DecryptPadded(TBytes& bytes, const TBytes& data) {
  // Cleared before data is read, so bytes and data must be different objects; otherwise the input
  // would be emptied and the call would return false.
  bytes.clear();
  if (data.empty() || data.size() % kBlock != 0) return false;
  TBytes out(data);
  Decrypt(out.data(), out.data(), static_cast<int32_t>(out.size()));
  const size_t pad = out.back();
  // Every pad byte is looked at whatever the count says.
  uint8_t bad = pad == 0 || pad > size_t(kBlock) ? 1 : 0;
  // The loop runs 16 times for any count, and the length check above guarantees that many bytes.
  // With a count of 3, the last three bytes must equal 3 and the other thirteen are read but
  // ignored. The bitwise & keeps the comparison from being skipped, as && would allow.
  for (size_t i = 1; i <= size_t(kBlock); ++i) {
    const uint8_t inPad = i <= pad ? 1 : 0;
    bad |= static_cast<uint8_t>(inPad & (out[out.size() - i] != pad ? 1 : 0));
  }
  if (bad != 0) {
    SecureWipe(out.data(), out.size());
    return false;
  }
  // At least one whole block is present and pad is at most 16, so this cannot go below zero; a
  // lone block of padding gives an empty result and true.
  out.resize(out.size() - pad);
  bytes = std::move(out);
  return true;
}

// ---- PBKDF2 -------------------------------------------------------------

TNetPbkdf2::TNetPbkdf2(const TBytes& password, const TBytes& salt, int32_t iterations)
    : FHmac(HashClassOf<THash_SHA2_512>(), password),
      FSalt(salt),
      FIterations(std::max(iterations, 1)),
      FBlockLength(FHmac.GetHashSize()) {
  if (iterations > kMaxIterations) throw Exception(SNetPbkdf2Iterations);
  FBlock.assign(static_cast<size_t>(FBlockLength), 0);
}

TNetPbkdf2::~TNetPbkdf2() { SecureWipe(FBlock.data(), FBlock.size()); }

void TNetPbkdf2::NextBlock() {
  uint8_t index[4];
  // The block number follows the salt as four big-endian bytes, so block 1 is 00 00 00 01.
  for (int i = 0; i < 4; ++i) index[i] = static_cast<uint8_t>(FCounter >> (24 - 8 * i));
  FHmac.Initialize();
  FHmac.HashCore(FSalt.data(), 0, static_cast<int32_t>(FSalt.size()));
  FHmac.HashCore(index, 0, 4);
  TSecretBytes u;
  u.Bytes = FHmac.HashFinal();
  std::copy(u.Bytes.begin(), u.Bytes.end(), FBlock.begin());
  // Starts at 2 because the first HMAC, over the salt and block number, is already in FBlock; a
  // count of 1 skips the loop. Each round hashes the previous result and XORs the new one into
  // FBlock.
  for (int32_t j = 2; j <= FIterations; ++j) {
    FHmac.Initialize();
    FHmac.HashCore(u.Bytes.data(), 0, FBlockLength);
    TBytes next = FHmac.HashFinal();
    SecureWipe(u.Bytes.data(), u.Bytes.size());
    u.Bytes.swap(next);
    for (int32_t k = 0; k < FBlockLength; ++k) FBlock[k] ^= u.Bytes[k];
  }
  ++FCounter;
}

void TNetPbkdf2::GetBytes(TBytes& bytes, int32_t count) {
  const size_t wanted = count > 0 ? static_cast<size_t>(count) : 0;
  bytes.assign(wanted, 0);
  // FStart to FEnd is the unread part of FBlock, empty at first. The loop below runs only once
  // that part is used up, so NextBlock overwrites no unread bytes. With 64-byte blocks, a first
  // request for 100 takes all of block 1 and 36 bytes of block 2, leaving FStart at 36 for the
  // next call.
  size_t done = std::min(wanted, static_cast<size_t>(FEnd - FStart));
  std::copy_n(FBlock.begin() + FStart, done, bytes.begin());
  FStart += static_cast<int32_t>(done);
  while (done < wanted) {
    NextBlock();
    const size_t take = std::min(wanted - done, static_cast<size_t>(FBlockLength));
    std::copy_n(FBlock.begin(), take, bytes.begin() + static_cast<ptrdiff_t>(done));
    done += take;
    FStart = static_cast<int32_t>(take);
    FEnd = FBlockLength;
  }
}

}  // namespace kx

// Fuzz target: the direct-mode cryptography that reads what a server
// sends.  The first input byte picks the reader, the rest is its input:
//   0-2  a received packet through the 3DES, AES and RC4 packet ciphers
//        (3DES with its direction fixed either way first);
//   3    the logon's padded AES decryption;
//   4    a Diffie-Hellman group and public value from the server;
//   5    PBKDF2 over a server's salt, read in pieces.
// Every reader must answer with its documented result or an Exception;
// besides crashes the target aborts when a packet round trip, a payload
// length or a split PBKDF2 read is wrong.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetCrypt.h"

namespace kx::fuzz::crypt {

TBytes Bytes(TFuzzInput& in, size_t count) {
  const std::span<const uint8_t> taken = in.Take(count);
  return TBytes(taken.begin(), taken.end());
}

TBytes Rest(TFuzzInput& in) {
  const std::span<const uint8_t> taken = in.Rest();
  return TBytes(taken.begin(), taken.end());
}

const TBytes kSessionKey = [] {
  TBytes key(64);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 41 + 7);
  return key;
}();

// Decrypts the packet; a payload must fit in it.  Then a packet of the same
// bytes made by this side must come back whole from a twin (for 3DES the
// twin whose first operation is the other direction).
void CheckPacket(INetPacketCipher& receiver, INetPacketCipher& sender, INetPacketCipher& twin,
                 const TBytes& packet) {
  TBytes buffer = packet;
  const int32_t length = static_cast<int32_t>(buffer.size());
  const int32_t payload = receiver.DecryptPacket(buffer, length);
  KX_FUZZ_CHECK(payload == -1 || (payload >= 0 && payload < length));

  TBytes sealed = packet;
  sealed.resize(packet.size() + static_cast<size_t>(sender.PacketOverhead()));
  const int32_t sealedLength = sender.EncryptPacket(sealed, length);
  KX_FUZZ_CHECK(sealedLength > length && static_cast<size_t>(sealedLength) <= sealed.size());
  KX_FUZZ_CHECK(twin.DecryptPacket(sealed, sealedLength) == length);
  KX_FUZZ_CHECK(std::equal(packet.begin(), packet.end(), sealed.begin()));
}

void FuzzTripleDes(TFuzzInput& in) {
  const bool encryptFirst = in.Byte() & 1;
  TNetTripleDesCipher receiver(24), sender(24), twin(24);
  receiver.SetKey(kSessionKey);
  sender.SetKey(kSessionKey);
  twin.SetKey(kSessionKey);
  if (encryptFirst) {
    TBytes warmUp(9);
    receiver.EncryptPacket(warmUp, 0);
  }
  CheckPacket(receiver, sender, twin, Rest(in));
}

void FuzzAes(TFuzzInput& in) {
  const int32_t keyLength = 16 + 8 * (in.Byte() % 3);
  TNetAesCipher cipher(keyLength, {}, false);
  cipher.SetKey(kSessionKey);
  CheckPacket(cipher, cipher, cipher, Rest(in));
}

// The RC4 twin is a receiver keyed so that its receive state is the
// sender's send state: not something the class does, so only decryption
// and the sender's length are checked here.
void FuzzRc4(TFuzzInput& in) {
  const bool integrity = in.Byte() & 1;
  const TBytes initValue = Bytes(in, in.Byte() % 32);
  TNetRc4Cipher cipher(5 + in.Byte() % 28, initValue, integrity);
  cipher.SetKey(kSessionKey);
  TBytes packet = Rest(in);
  const int32_t length = static_cast<int32_t>(packet.size());
  const int32_t payload = cipher.DecryptPacket(packet, length);
  KX_FUZZ_CHECK(payload == -1 || payload == length - 1);
  packet.resize(packet.size() + 1);
  KX_FUZZ_CHECK(cipher.EncryptPacket(packet, length) == length + 1);
  TBytes stream;
  cipher.SendKeyStream(stream, in.Byte());
  cipher.ReceiveKeyStream(stream, in.Byte());
}

void FuzzPadded(TFuzzInput& in) {
  TNetAesCipher opener(-1, {}, false), sealer(-1, {}, false), again(-1, {}, false);
  const TBytes key(kSessionKey.begin(), kSessionKey.begin() + 32);
  opener.SetKey(key);
  sealer.SetKey(key);
  again.SetKey(key);
  const TBytes data = Rest(in);
  TBytes opened;
  if (opener.DecryptPadded(opened, data))
    KX_FUZZ_CHECK(opened.size() < data.size());
  else
    KX_FUZZ_CHECK(opened.empty());
  TBytes sealed;
  sealer.EncryptPadded(sealed, data);
  KX_FUZZ_CHECK(again.DecryptPadded(opened, sealed) && opened == data);
}

// Lengths and bit counts are kept small so that an execution stays fast;
// the class itself refuses groups beyond its limit.
void FuzzDiffieHellman(TFuzzInput& in) {
  const uint16_t privateBits = in.Word() % 600;
  const uint16_t primeBits = in.Word();
  const TBytes generator = Bytes(in, in.Byte() % 80);
  const TBytes prime = Bytes(in, in.Byte() % 80);
  const TBytes serverPublic = Bytes(in, in.Byte() % 80);
  const int32_t length = static_cast<int32_t>(in.Byte() % 100) - 1;
  try {
    TNetDiffieHellman dh(generator, prime, privateBits, primeBits);
    TBytes publicValue, secret;
    dh.GetPublicValue(publicValue);
    KX_FUZZ_CHECK(publicValue.size() == prime.size());
    dh.GetSharedSecret(secret, serverPublic, length);
  } catch (const Exception&) {
  }
}

void FuzzPbkdf2(TFuzzInput& in) {
  const int32_t iterations = in.Byte() % 4;
  const TBytes password = Bytes(in, in.Byte());
  const int32_t first = in.Byte(), second = in.Word() % 400;
  const TBytes salt = Rest(in);
  TNetPbkdf2 split(password, salt, iterations), whole(password, salt, iterations);
  TBytes a, b, all;
  split.GetBytes(a, first);
  split.GetBytes(b, second);
  whole.GetBytes(all, first + second);
  a.insert(a.end(), b.begin(), b.end());
  KX_FUZZ_CHECK(a == all);
}

}  // namespace kx::fuzz::crypt

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz::crypt;
  kx::fuzz::EnsureStarted();
  kx::fuzz::TFuzzInput in(data, size);
  switch (in.Byte() % 6) {
    case 0:
      FuzzTripleDes(in);
      break;
    case 1:
      FuzzAes(in);
      break;
    case 2:
      FuzzRc4(in);
      break;
    case 3:
      FuzzPadded(in);
      break;
    case 4:
      FuzzDiffieHellman(in);
      break;
    case 5:
      FuzzPbkdf2(in);
      break;
  }
  return 0;
}

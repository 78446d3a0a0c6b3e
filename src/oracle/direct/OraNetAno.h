// The network encryption and integrity negotiation of one TNS connection
// and the packet protection it sets up.
//
// After an ACCEPT that asks for it, the client sends one request naming its
// four security services (supervisor, authentication, encryption, data
// integrity) and reads the server's answer: the encryption algorithm, the
// checksum algorithm and, through the integrity service, a Diffie-Hellman
// group whose shared secret becomes the session key.  From then on every
// packet but markers is checksummed and encrypted on the way out
// (EncryptPacket) and decrypted and verified on the way in (DecryptPacket).
// After the logon, MixSessionKey folds the logon's session key in and keys
// both ciphers again; after a break and reset exchange, ResetCiphers
// restarts their states.
//
// The packet layer drives it: SetConnectInfo with the ACCEPT values,
// IsRequired, Negotiate, then the packet operations while Active.  The
// exchange itself runs over an INetAnoChannel; Negotiate() uses the
// marshaller's DATA stream, tests hand in a scripted server.
//
// Failures raise: ENetError "Net error <code>" for a reply that breaks the
// protocol, EDBError with the ORA text for a service's refusal and for a
// damaged or tampered packet (3113, 12656), EDBError 3106 with the text for
// a Diffie-Hellman group or public value that cannot be used and for a
// shared secret too short to key the chosen cipher.  The session key and
// every derived key are secret: they are wiped when replaced and when the
// negotiator goes, and no error text carries them.
//
// Owned by its TNetMarshaller, which it does not own; used by the thread
// that drives the connection only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "oracle/direct/OraNetCrypt.h"
#include "oracle/direct/OraNetSettings.h"

namespace kx {

class TNetMarshaller;
class TNetAnoNegotiator;
class THashAlgorithm;
class TSymmetricAlgorithm;

// ---- Wire constants ---------------------------------------------------
// Every fixed value of the exchange, in one place so that a peer (the test
// server) can be compared with it.  All integers are big-endian, fixed width.

// The two ACCEPT flag bits that ask for the exchange: bit 0 of connect
// flags 0 set with bit 2 clear, and bit 3 of connect flags 1 clear.
inline constexpr uint8_t kAnoFlags0Mask = 0x05;
inline constexpr uint8_t kAnoFlags0Wanted = 0x01;
inline constexpr uint8_t kAnoFlags1Disabled = 0x08;

// Message header, 4 + 2 + 4 + 2 + 1 = 13 bytes:
//   0  4  magic kAnoMagic
//   4  2  total length, header included
//   6  4  version kAnoVersion
//  10  2  service count
//  12  1  flags (0)
inline constexpr uint32_t kAnoMagic = 0xDEADBEEF;
inline constexpr uint32_t kAnoVersion = 0x0A200000;
inline constexpr int32_t kAnoHeaderSize = 4 + 2 + 4 + 2 + 1;
// Service header, 2 + 2 + 4 = 8 bytes: service id, sub-packet count, error
// code (0 from the client).
inline constexpr int32_t kAnoServiceHeaderSize = 2 + 2 + 4;
// Sub-packet: UB2 value length, UB2 type, the value.
inline constexpr int32_t kAnoSubPacketHeaderSize = 2 + 2;

enum TAnoServiceId : uint16_t {
  asAuthentication = 1,
  asEncryption = 2,
  asIntegrity = 3,
  asSupervisor = 4,
};

// Sub-packet types and the value lengths a reader accepts.
enum TAnoSubPacketType : uint16_t {
  aptString = 0,   // UTF-8 text, any length
  aptBytes = 1,    // raw bytes, any length
  aptUB1 = 2,      // at most 1
  aptUB2 = 3,      // at most 2
  aptUB4 = 4,      // at most 4
  aptVersion = 5,  // UB4, at most 4
  aptStatus = 6,   // UB2, at most 2
  aptUnused = 7,   // at least 10
};

// A UB2 vector in a raw-bytes sub-packet: UB4 kAnoMagic, UB2
// kAnoVectorElementType, UB4 count, the elements; 4 + 2 + 4 + 2n bytes.
inline constexpr uint16_t kAnoVectorElementType = 3;
inline constexpr int32_t kAnoVectorHeaderSize = 4 + 2 + 4;

// Supervisor: the server's status when it accepts the service list, and the
// count of the client's services it must name.
inline constexpr uint16_t kAnoSupervisorStatusOk = 31;
inline constexpr int32_t kAnoSupervisorExpectedMatches = 2;
// The supervisor's 8-byte client id.  Placeholder: the protocol fixes these
// bytes but no public source available here gives them; our two ends agree.
inline constexpr uint8_t kAnoSupervisorClientId[8] = {0, 0, 0, 0, 0, 0, 0, 0};

// Authentication: the UB2 the client sends after its version, its status,
// and the server's two answers (an adapter chosen, none).
inline constexpr uint16_t kAnoAuthClientValue = 0xE0E1;
inline constexpr uint16_t kAnoAuthStatusClient = 0xFCFF;
inline constexpr uint16_t kAnoAuthStatusAdapter = 0xFAFF;
inline constexpr uint16_t kAnoAuthStatusNone = 0xFBFF;
// The KERBEROS5 block of the second message: version, UB4 9, UB4 2, UB1 1,
// 8 + (4 + 4) * 3 + (4 + 1) = 37 bytes.
inline constexpr uint32_t kAnoKerberosValue1 = 9;
inline constexpr uint32_t kAnoKerberosValue2 = 2;
inline constexpr uint8_t kAnoKerberosValue3 = 1;
// The encryption block's trailing UB1.
inline constexpr uint8_t kAnoEncryptionClientValue = 1;

// Encryption algorithm ids (UB1).
enum TAnoEncryption : uint8_t {
  neNone = 0,
  neRc4_40 = 1,
  neRc4_256 = 6,
  neRc4_56 = 8,
  neRc4_128 = 10,
  neDes3_112 = 11,
  neDes3_168 = 12,
  neAes128 = 15,
  neAes192 = 16,
  neAes256 = 17,
};
// Integrity algorithm ids (UB1).
enum TAnoIntegrity : uint8_t {
  niNone = 0,
  niMd5 = 1,
  niSha1 = 3,
  niSha512 = 4,
  niSha256 = 5,
  niSha384 = 6,
};
// The lists offered at levels slAccepted and slRequested, in wire order;
// slRequired drops the leading none, slRejected offers none alone.
inline constexpr uint8_t kAnoEncryptionIds[] = {neNone,   neRc4_40,   neRc4_56,   neRc4_128, neRc4_256,
                                                neDes3_112, neDes3_168, neAes128, neAes192,  neAes256};
inline constexpr uint8_t kAnoIntegrityIds[] = {niNone, niMd5, niSha1, niSha512, niSha256, niSha384};

// The server's refusal codes and their texts.
inline constexpr const char* SAnoListEmpty = "ORA-12648: Encryption or data integrity algorithm list empty\n";
inline constexpr const char* SAnoUnknownAlgorithm = "ORA-12649: Unknown encryption or data integrity algorithm\n";
inline constexpr const char* SAnoNoCommonAlgorithm = "ORA-12650: No common encryption or data integrity algorithm\n";
inline constexpr const char* SAnoUnacceptable = "ORA-12651: Encryption or data integrity algorithm unacceptable\n";
inline constexpr const char* SAnoNoAlgorithms = "ORA-12657: No algorithms installed\n";
inline constexpr const char* SAnoIncompatible =
    "ORA-12660: Encryption or crypto-checksumming parameters incompatible\n";
inline constexpr const char* SAnoChecksumMismatch = "ORA-12656: Cryptographic checksum mismatch\n";
inline constexpr const char* SAnoEndOfChannel = "ORA-03113: end-of-file on communication channel\n";
inline constexpr const char* SAnoDHOutOfSynch = "DiffieHellman negotiation out of synch";
inline constexpr const char* SAnoDHWeakGenerator = "Bad parameters from server: the key exchange generator is 0 or 1";
// The initialisation vector the key-stream ciphers (RC4, AES) derive from:
// 16 bytes, as the server's DH block sends it.
inline constexpr size_t kAnoInitValueBytes = 16;
inline constexpr const char* SAnoInitValueLength = "the server's initialisation vector is not 16 bytes long";
inline constexpr const char* SAnoNtsNotOffered =
    "The server chose the NTS authentication adapter, which this client does not offer";

// Network error codes of a reply that breaks the protocol.
inline constexpr int32_t kAnoErrBadMagic = 2514;
inline constexpr int32_t kAnoErrSupervisorStatus = -6306;
inline constexpr int32_t kAnoErrAuthStatus = -6307;
inline constexpr int32_t kAnoErrVector = -6310;
inline constexpr int32_t kAnoErrSubPacketLength = -6312;
inline constexpr int32_t kAnoErrSubPacketType = -6313;
inline constexpr int32_t kAnoErrUnexpectedType = -6314;
inline constexpr int32_t kAnoErrUnknownService = -6320;
inline constexpr int32_t kAnoErrMatchCount = -6321;
inline constexpr int32_t kAnoErrAlgorithm = 12649;

// ---- The exchange's transport ---------------------------------------

class INetAnoChannel {
 public:
  // Sends one whole message (header included) and flushes it.
  virtual void SendMessage(std::span<const uint8_t> message) = 0;
  // Reads exactly count bytes of the reply; raises when the stream ends.
  virtual void Receive(uint8_t* data, int32_t count) = 0;

 protected:
  ~INetAnoChannel() = default;
};

// ---- Services ---------------------------------------------------------

// Appends a request's bytes; reads a reply's through the channel.
class TAnoWriter;
class TAnoReader;

class TNetAnoService : public TKxObject {
  KX_DECLARE_CLASS(TNetAnoService, TKxObject)

 public:
  TNetAnoService(TNetAnoNegotiator& negotiator, uint16_t id) : ServiceId(id), FNegotiator(negotiator) {}

  virtual void Activate() {}
  virtual void ValidateResponse() {}
  // Bytes of the request block after the 8-byte service header.
  virtual int32_t GetRequestLength() const = 0;
  virtual void WriteRequest(TAnoWriter& writer) const = 0;
  virtual void ReadResponse(TAnoReader& reader, int32_t subPackets) = 0;
  virtual void Init(TSecurityLevel level) { Level = level; }

  TBytes Offered;
  uint16_t ServiceId;
  uint32_t ServerVersion = 0;
  TSecurityLevel Level = slRejected;
  // The server's choice, -1 when it names nothing this client accepts.
  int32_t Chosen = -1;

 protected:
  TNetAnoNegotiator& FNegotiator;
};

// ---- The negotiator ---------------------------------------------------

class TNetAnoNegotiator : public TKxObject {
  KX_DECLARE_CLASS(TNetAnoNegotiator, TKxObject)

 public:
  // The levels come from the direct-mode settings.
  explicit TNetAnoNegotiator(TNetMarshaller& marshaller);
  ~TNetAnoNegotiator() override;

  // Fixes the offered lists anew (the settings' levels otherwise).
  void SetLevels(TSecurityLevel encryption, TSecurityLevel integrity);

  // The ACCEPT's version (bytes 8-9), service options (10-11), value of one
  // in hardware (16-17) and connect flags (22, 23).  Ends the protection of
  // an earlier connection on the same marshaller and wipes its keys.
  void SetConnectInfo(uint16_t version, uint16_t options, uint16_t byteOrder, uint8_t flags0, uint8_t flags1);
  // True when the ACCEPT asks for the exchange.
  bool IsRequired() const;
  // Runs the exchange over the marshaller's DATA stream, then sets the
  // marshaller's write limit.
  void Negotiate();
  // Runs the exchange over channel; protection is Active afterwards when
  // an algorithm other than none was chosen.  Leaves the write limit alone.
  void Negotiate(INetAnoChannel& channel);

  // buffer holds a whole packet of length bytes, payload from offset 10;
  // returns the packet's new length.  Unchanged while not Active.  The
  // buffer must have room for the digest, a cipher block and one byte
  // (SetWriteLimit leaves it), else "Invalid input arguments".
  int32_t EncryptPacket(std::span<uint8_t> buffer, int32_t length);
  // The reverse; a damaged trailer or padding raises EDBError 3113, a
  // digest that is short or differs EDBError 12656.
  int32_t DecryptPacket(std::span<uint8_t> buffer, int32_t length);
  // After a break and reset exchange: 3DES back to its IV, RC4 and the
  // integrity key streams derive fresh states.
  void ResetCiphers();
  // After the logon: XORs key into the session key and keys both ciphers
  // again; from then on every packet's last byte is 1.
  void MixSessionKey(const TBytes& key);

  TNetMarshaller& Marshaller() const { return FMarshaller; }
  TNetAnoService& Service(uint16_t id) const { return *FServices[id]; }
  // Digest bytes per packet (0 without checksum).
  int32_t ChecksumLength() const;
  bool HasCipher() const { return FCipherObject != nullptr; }

  // The CONNECT offers network services (connect flags 1) or not (4).
  bool Enabled = false;
  // Packets are protected.
  bool Active = false;
  bool KeyMixed = false;
  uint16_t Version = 0;
  uint16_t ServiceOptions = 0;
  uint16_t ByteOrder = 0;
  uint8_t Flags0 = 0;
  uint8_t Flags1 = 0;
  // From the integrity reply: the client's Diffie-Hellman public value and
  // the server's initialisation value.
  TBytes ClientPublicValue;
  TBytes InitValue;
  // The Diffie-Hellman shared secret, later mixed with the logon key.
  // Secret.
  TBytes SessionKey;
  // The source of the Diffie-Hellman private value; empty: the system's.
  TNetRandomFill DiffieHellmanRandom;

 private:
  void ReadReply(INetAnoChannel& channel);
  void SendSecondMessage(INetAnoChannel& channel);
  void ActivateEncryption();
  void ActivateIntegrity();
  void KeyCiphers();
  void ClearProtection();
  int32_t Digest(const uint8_t* data, int32_t length, bool send, uint8_t* out);

  TNetMarshaller& FMarshaller;
  // Slot 0 empty, 1 to 4 by service id.
  std::unique_ptr<TNetAnoService> FServices[5];
  std::unique_ptr<THashAlgorithm> FHash;
  std::unique_ptr<TSymmetricAlgorithm> FKeyStreamObject;
  INetKeyStream* FKeyStream = nullptr;
  std::unique_ptr<TSymmetricAlgorithm> FCipherObject;
  INetPacketCipher* FCipher = nullptr;

  friend class TNetAnoEncryptionService;
  friend class TNetAnoIntegrityService;
};

}  // namespace kx

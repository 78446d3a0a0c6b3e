/*
 * Negotiates the encryption and checksums of a direct mode connection and then applies them to its
 * DATA packets. Negotiate writes one request that holds the parts of four services, lets each
 * service read its own answer, and activates the services only when the whole reply is in, because
 * the integrity answer carries the key material that the encryption also needs. The services share
 * the negotiator's SessionKey, InitValue and ClientPublicValue. Once Active is set, EncryptPacket
 * and DecryptPacket seal and open packets in place; both ends must handle the packets in the same
 * order, since the key streams move on with each one.
 */
#include "oracle/direct/OraNetAno.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "crypto/KxCryptoMessages.h"
#include "crypto/KxHash.h"
#include "crypto/KxSecureWipe.h"
#include "oracle/direct/OraNetCrypt.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

// ---- Request writer and reply reader -----------------------------------

class TAnoWriter {
 public:
  // The message so far. It is only appended to, so the write calls must come in wire order;
  // lengths are computed beforehand and are not patched in later.
  TBytes Bytes;

  void UB1(uint8_t v) { Bytes.push_back(v); }
  // The high byte goes first: 0x1234 is written as 12 34. UB4 builds on this, so the numbers of a
  // message are big-endian, as TAnoReader::Int reads them.
  void UB2(uint16_t v) {
    UB1(static_cast<uint8_t>(v >> 8));
    UB1(static_cast<uint8_t>(v));
  }
  void UB4(uint32_t v) {
    UB2(static_cast<uint16_t>(v >> 16));
    UB2(static_cast<uint16_t>(v));
  }
  // Writes 13 bytes: 4 magic, 2 total length, 4 version, 2 service count and 1 zero. The total
  // length covers the whole message with this header, so the caller must know it before writing
  // any service.
  void Header(int32_t totalLength, uint16_t services) {
    UB4(kAnoMagic);
    UB2(static_cast<uint16_t>(totalLength));
    UB4(kAnoVersion);
    UB2(services);
    UB1(0);
  }
  // Writes 8 bytes. The last four are the place where a reply carries the service's error code
  // (see ReadReply); a request sends 0 there. subPackets must equal the number of sub-packets
  // written after it.
  void ServiceHeader(uint16_t id, uint16_t subPackets) {
    UB2(id);
    UB2(subPackets);
    UB4(0);
  }
  // The length counts the value only, not these 4 bytes, and travels in 16 bits, so one value
  // holds 65535 bytes at most.
  void SubHeader(size_t length, TAnoSubPacketType type) {
    UB2(static_cast<uint16_t>(length));
    UB2(type);
  }
  void Version() { SubHeader(4, aptVersion), UB4(kAnoVersion); }
  void SubUB1(uint8_t v) { SubHeader(1, aptUB1), UB1(v); }
  void SubUB2(uint16_t v) { SubHeader(2, aptUB2), UB2(v); }
  void SubUB4(uint32_t v) { SubHeader(4, aptUB4), UB4(v); }
  void Status(uint16_t v) { SubHeader(2, aptStatus), UB2(v); }
  void Raw(std::span<const uint8_t> bytes) {
    SubHeader(bytes.size(), aptBytes);
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
  }
  // Writes a list of 16-bit numbers as one bytes sub-packet with a small header of its own: magic,
  // element type and element count, 4 + 2 + 4 bytes. Four services give 10 + 2 * 4 = 18 bytes of
  // value. ReadResponse of the supervisor service expects the same layout.
  void Vector(std::span<const uint16_t> values) {
    SubHeader(kAnoVectorHeaderSize + 2 * values.size(), aptBytes);
    UB4(kAnoMagic);
    UB2(kAnoVectorElementType);
    UB4(static_cast<uint32_t>(values.size()));
    for (uint16_t v : values) UB2(v);
  }
};

// The network error of a reply that breaks the exchange, with what failed.
[[noreturn]] void RaiseAnoError(int32_t code) {
  // A code without a row still raises, only without a reason text, so a new code needs no row to
  // work.
  struct TRow {
    int32_t Code;
    const char* Reason;
  };
  static constexpr TRow kRows[] = {
      {kAnoErrBadMagic, "the reply does not open with the network services magic number"},
      {kAnoErrSupervisorStatus, "the supervisor service did not answer with its status OK"},
      {kAnoErrAuthStatus, "the authentication service answered with a status the client does not know"},
      {kAnoErrVector, "the supervisor's list of services is malformed"},
      {kAnoErrSubPacketLength, "a sub-packet is longer than its type allows, or a numeric one is empty"},
      {kAnoErrSubPacketType, "a sub-packet of a type that does not exist"},
      {kAnoErrUnexpectedType, "a sub-packet is not of the type its place needs"},
      {kAnoErrUnknownService, "an answer for a service the client does not know"},
      {kAnoErrMatchCount, "the supervisor names other services than the client's"},
      {kAnoErrAlgorithm, "the server chose an algorithm the client did not offer, or one without a key exchange"},
  };
  for (const TRow& row : kRows)
    if (row.Code == code) RaiseNetError(code, row.Reason);
  RaiseNetError(code);
}

// Reads a reply strictly forward from the channel; nothing can be put back. A sub-packet must
// therefore be read or skipped to its last byte, or the next header is taken from the middle of a
// value.
class TAnoReader {
 public:
  explicit TAnoReader(INetAnoChannel& channel) : FChannel(channel) {}

  // Reads size bytes as a big-endian number: 01 02 gives 258. The buffer holds 4 bytes, so size
  // must be 0 to 4; Number keeps to that through the length limits of SubHeader.
  uint32_t Int(int32_t size) {
    uint8_t b[4] = {};
    FChannel.Receive(b, size);
    uint32_t v = 0;
    for (int32_t i = 0; i < size; ++i) v = (v << 8) | b[i];
    return v;
  }
  TBytes Bytes(int32_t count) {
    TBytes out(static_cast<size_t>(count));
    // An empty value is legal for text and bytes; the channel is then not asked for anything.
    if (count > 0) FChannel.Receive(out.data(), count);
    return out;
  }

  // A sub-packet header of the expected type; returns its value length.
  int32_t SubHeader(TAnoSubPacketType expected) {
    const int32_t length = static_cast<int32_t>(Int(2));
    const uint16_t type = static_cast<uint16_t>(Int(2));
    // The range is checked before the type is compared, so an unknown type gets its own error and
    // the index into kMaxLength below stays inside the table.
    if (type > aptUnused) RaiseAnoError(kAnoErrSubPacketType);
    if (type != expected) RaiseAnoError(kAnoErrUnexpectedType);
    // A numeric type holds 1 byte at least (an empty one would read as 0:
    // an encryption id of none while the server encrypts).
    static constexpr int32_t kMaxLength[] = {-1, -1, 1, 2, 4, 4, 2, -1};
    // The table is indexed by sub-packet type, and -1 means no limit. A number may be shorter than
    // its type, so a 2-byte value in a 4-byte type passes, but a 5-byte one would overrun the
    // buffer of Int and is refused.
    if ((kMaxLength[type] >= 0 && (length > kMaxLength[type] || length == 0)) || (type == aptUnused && length < 10))
      RaiseAnoError(kAnoErrSubPacketLength);
    return length;
  }
  // A numeric sub-packet: its value bytes, big-endian, as many as it holds.
  uint32_t Number(TAnoSubPacketType type) { return Int(SubHeader(type)); }
  TBytes Raw() { return Bytes(SubHeader(aptBytes)); }
  std::string Text() {
    const TBytes b = Bytes(SubHeader(aptString));
    return std::string(b.begin(), b.end());
  }
  // A sub-packet of any type, read and dropped: what a newer server adds.
  void Skip() {
    const int32_t length = static_cast<int32_t>(Int(2));
    const uint16_t type = static_cast<uint16_t>(Int(2));
    if (type > aptUnused) RaiseAnoError(kAnoErrSubPacketType);
    // The bytes are read even though nobody wants them, because the next header starts right after
    // them.
    Bytes(length);
  }

 private:
  INetAnoChannel& FChannel;
};

// ---- The four services -------------------------------------------------

namespace {

// Sub-packet sizes of the requests (header + value).
constexpr int32_t kAnoSubVersion = kAnoSubPacketHeaderSize + 4;
// These sizes are used by the GetRequestLength methods, which must add up to exactly what the
// matching WriteRequest writes. A sub-packet added to one has to be added to the other, or the
// total in the message header is wrong.
constexpr int32_t kAnoSubUB1 = kAnoSubPacketHeaderSize + 1;
constexpr int32_t kAnoSubUB2 = kAnoSubPacketHeaderSize + 2;

// Sent to the server as the client's list, and also used by ValidateResponse to recognise the ids
// of the server's list.
constexpr uint16_t kAnoClientServices[] = {asSupervisor, asAuthentication, asEncryption, asIntegrity};
// The shortest Diffie-Hellman private value, in bits, a reply may ask the
// client for (the prime's length when the prime is shorter).
constexpr uint32_t kAnoMinPrivateBits = 128;

// Raises unless a reply block holds at least the sub-packets a service reads.
void RequireAnoSubPackets(int32_t have, int32_t need) {
  if (have < need) RaiseNetError(kAnoErrUnexpectedType, "a service's answer has fewer sub-packets than it needs");
}

// A count of 0 reads nothing. Callers pass the announced count less what they have read, after
// RequireAnoSubPackets has made sure that the difference is not negative.
void SkipAnoSubPackets(TAnoReader& reader, int32_t count) {
  for (int32_t i = 0; i < count; ++i) reader.Skip();
}

// Runs work over the server's Diffie-Hellman group and public value or the
// key they yield.  The general key exchange and ciphers refuse values they
// cannot use with a text and no code (the code 1 at the call level); here
// those values are the server's, so each refusal is ORA-03106 with its text.
template <class F>
void WithServerKeyValues(F&& work) {
  // Handlers are tried in order, so the two classes that are passed on unchanged must stand before
  // the general one. Otherwise an error raised by RaiseAnoError or RaiseDBError inside work would
  // be turned into a protocol error and lose its code.
  try {
    work();
  } catch (const EDBError&) {
    throw;
  } catch (const ENetError&) {
    throw;
  } catch (const Exception& e) {
    RaiseNetProtocolText(e.Message());
  }
}

// The offered list of a level: slRejected none alone, slRequired all but
// none, otherwise all.
TBytes AnoOfferedList(std::span<const uint8_t> all, TSecurityLevel level) {
  if (level == slRejected) return TBytes{0};
  // Dropping the first element relies on the id tables starting with the id of none. A table in
  // another order would offer none and lose a real algorithm.
  if (level == slRequired) return TBytes(all.begin() + 1, all.end());
  return TBytes(all.begin(), all.end());
}

// Chosen is set from this test: an id that is not in the list becomes -1, which matches no cipher
// or hash row, so the activation raises. With slRequired the list has no 0, so a server that
// answers 0 (none) fails there too.
bool AnoOffers(const TBytes& list, uint32_t id) { return std::find(list.begin(), list.end(), id) != list.end(); }

}  // namespace

// Exchanges the lists of services. It has no algorithm to choose, so Init ignores the level it is
// given, and its result is the check in ValidateResponse.
class TNetAnoSupervisorService : public TNetAnoService {
  KX_DECLARE_CLASS(TNetAnoSupervisorService, TNetAnoService)

 public:
  explicit TNetAnoSupervisorService(TNetAnoNegotiator& n) : TNetAnoService(n, asSupervisor) {}

  void Init(TSecurityLevel) override {
    Level = slRejected;
    Matches = 0;
    ServerServices.clear();
  }
  int32_t GetRequestLength() const override {
    return kAnoSubVersion + kAnoSubPacketHeaderSize + int32_t(sizeof kAnoSupervisorClientId) +
           kAnoSubPacketHeaderSize + kAnoVectorHeaderSize + 2 * int32_t(std::size(kAnoClientServices));
  }
  void WriteRequest(TAnoWriter& w) const override {
    w.ServiceHeader(ServiceId, 3);
    w.Version();
    w.Raw(kAnoSupervisorClientId);
    w.Vector(kAnoClientServices);
  }
  void ReadResponse(TAnoReader& r, int32_t subPackets) override {
    RequireAnoSubPackets(subPackets, 3);
    ServerVersion = r.Number(aptVersion);
    if (r.Number(aptStatus) != kAnoSupervisorStatusOk) RaiseAnoError(kAnoErrSupervisorStatus);
    const int32_t length = r.SubHeader(aptBytes);
    if (length < kAnoVectorHeaderSize) RaiseAnoError(kAnoErrVector);
    if (r.Int(4) != kAnoMagic || r.Int(2) != kAnoVectorElementType) RaiseAnoError(kAnoErrVector);
    const uint32_t count = r.Int(4);
    // The count must fit the sub-packet's length exactly: 18 bytes less the 10 of the vector
    // header leave 8, so 4 ids. An odd rest is refused as well. The loop below thus reads
    // precisely the rest of this value and leaves the reader at the next header.
    if (count != uint32_t(length - kAnoVectorHeaderSize) / 2 || (length - kAnoVectorHeaderSize) % 2 != 0)
      RaiseAnoError(kAnoErrVector);
    ServerServices.clear();
    for (uint32_t i = 0; i < count; ++i) ServerServices.push_back(static_cast<uint16_t>(r.Int(2)));
    SkipAnoSubPackets(r, subPackets - 3);
  }
  // Called by ReadReply right after ReadResponse. An id the client did not list raises at once;
  // otherwise the number of entries must equal the expected one.
  void ValidateResponse() override {
    Matches = 0;
    for (uint16_t id : ServerServices) {
      if (std::find(std::begin(kAnoClientServices), std::end(kAnoClientServices), id) ==
          std::end(kAnoClientServices))
        RaiseAnoError(kAnoErrUnknownService);
      ++Matches;
    }
    if (Matches != kAnoSupervisorExpectedMatches) RaiseAnoError(kAnoErrMatchCount);
  }

  std::vector<uint16_t> ServerServices;
  int32_t Matches = 0;
};

// Reports the client's status and notes whether the server picked an authentication adapter.
// SendSecondMessage later reads ServerChose and Adapter to decide what else to send.
class TNetAnoAuthenticationService : public TNetAnoService {
  KX_DECLARE_CLASS(TNetAnoAuthenticationService, TNetAnoService)

 public:
  explicit TNetAnoAuthenticationService(TNetAnoNegotiator& n) : TNetAnoService(n, asAuthentication) {}

  void Init(TSecurityLevel) override {
    Level = slRejected;
    Status = kAnoAuthStatusClient;
    ServerChose = false;
    Adapter.clear();
  }
  int32_t GetRequestLength() const override { return kAnoSubVersion + kAnoSubUB2 + kAnoSubUB2; }
  void WriteRequest(TAnoWriter& w) const override {
    w.ServiceHeader(ServiceId, 3);
    w.Version();
    w.SubUB2(kAnoAuthClientValue);
    w.Status(Status);
  }
  void ReadResponse(TAnoReader& r, int32_t subPackets) override {
    RequireAnoSubPackets(subPackets, 2);
    ServerVersion = r.Number(aptVersion);
    const uint32_t status = r.Number(aptStatus);
    int32_t read = 2;
    // An adapter answer comes in two sizes: 4 sub-packets (version, status, number, adapter name)
    // or 7, with three more numbers. Counts of 3, 5 or 6 are refused, and those beyond 7 are
    // skipped at the end. The adapter status with only 2 sub-packets falls to the branch below and
    // raises there, since no name follows.
    if (status == kAnoAuthStatusAdapter && subPackets > 2) {
      RequireAnoSubPackets(subPackets, 4);
      r.Number(aptUB1);
      Adapter = r.Text();
      ServerChose = true;
      read = 4;
      if (subPackets > 4) {
        RequireAnoSubPackets(subPackets, 7);
        r.Number(aptVersion);
        r.Number(aptUB4);
        r.Number(aptUB4);
        read = 7;
      }
    } else if (status != kAnoAuthStatusNone) {
      RaiseAnoError(kAnoErrAuthStatus);
    }
    SkipAnoSubPackets(r, subPackets - read);
  }

  uint16_t Status = kAnoAuthStatusClient;
  bool ServerChose = false;
  std::string Adapter;
};

// Offers the ciphers of its level and notes the server's choice. The choice alone cannot key
// anything: the secret arrives in the integrity service's answer, which is why Activate runs after
// the whole reply has been read.
class TNetAnoEncryptionService : public TNetAnoService {
  KX_DECLARE_CLASS(TNetAnoEncryptionService, TNetAnoService)

 public:
  explicit TNetAnoEncryptionService(TNetAnoNegotiator& n) : TNetAnoService(n, asEncryption) {}

  void Init(TSecurityLevel level) override {
    Level = level;
    // The request length depends on this list, so Init must run before GetRequestLength and
    // WriteRequest; SetLevels does so from the negotiator's constructor.
    Offered = AnoOfferedList(kAnoEncryptionIds, level);
    // With -1 as the start value, a service that the reply leaves out fails in its activation
    // instead of passing for one that agreed on none.
    Chosen = -1;
  }
  int32_t GetRequestLength() const override {
    return kAnoSubVersion + kAnoSubPacketHeaderSize + int32_t(Offered.size()) + kAnoSubUB1;
  }
  void WriteRequest(TAnoWriter& w) const override {
    w.ServiceHeader(ServiceId, 3);
    w.Version();
    w.Raw(Offered);
    w.SubUB1(kAnoEncryptionClientValue);
  }
  void ReadResponse(TAnoReader& r, int32_t subPackets) override {
    RequireAnoSubPackets(subPackets, 2);
    ServerVersion = r.Number(aptVersion);
    ServerId = static_cast<uint8_t>(r.Number(aptUB1));
    Chosen = AnoOffers(Offered, ServerId) ? ServerId : -1;
    SkipAnoSubPackets(r, subPackets - 2);
  }
  void Activate() override { FNegotiator.ActivateEncryption(); }

  uint8_t ServerId = 0;
};

// Offers the checksum hashes and, beside the server's choice, reads the Diffie-Hellman values. The
// secret made from them keys the encryption as well, even when the chosen hash is none.
class TNetAnoIntegrityService : public TNetAnoService {
  KX_DECLARE_CLASS(TNetAnoIntegrityService, TNetAnoService)

 public:
  explicit TNetAnoIntegrityService(TNetAnoNegotiator& n) : TNetAnoService(n, asIntegrity) {}

  void Init(TSecurityLevel level) override {
    Level = level;
    Offered = AnoOfferedList(kAnoIntegrityIds, level);
    Chosen = -1;
    IntegrityOn = false;
  }
  int32_t GetRequestLength() const override {
    return kAnoSubVersion + kAnoSubPacketHeaderSize + int32_t(Offered.size());
  }
  void WriteRequest(TAnoWriter& w) const override {
    w.ServiceHeader(ServiceId, 2);
    w.Version();
    w.Raw(Offered);
  }
  void ReadResponse(TAnoReader& r, int32_t subPackets) override {
    RequireAnoSubPackets(subPackets, 2);
    ServerVersion = r.Number(aptVersion);
    ServerId = static_cast<uint8_t>(r.Number(aptUB1));
    // Only what was offered: a server's id this client cannot serve, or
    // refused, fails the activation instead of leaving packets unchecked.
    Chosen = AnoOffers(Offered, ServerId) ? ServerId : -1;
    IntegrityOn = Chosen != 0;
    // The key exchange form has exactly 8 sub-packets: version, chosen id, two bit lengths,
    // generator, prime, server's public value and init value. Any other count brings no key, so
    // SessionKey stays empty and an activation that needs one raises.
    if (subPackets != 8) {
      SkipAnoSubPackets(r, subPackets - 2);
      return;
    }
    const uint32_t privateBits = r.Number(aptUB2);
    const uint32_t primeBits = r.Number(aptUB2);
    const TBytes generator = r.Raw();
    const TBytes prime = r.Raw();
    const TBytes serverPublic = r.Raw();
    TBytes initValue = r.Raw();
    // The reply chooses the length of the client's secret: a short one is
    // found by trying every value (one altered to say 8 bits leaves 256).
    if (privateBits == 0 || primeBits == 0 || privateBits < std::min(kAnoMinPrivateBits, primeBits))
      RaiseNetProtocolText(SNetBadDHParameters);
    // Bits are rounded up to whole bytes: 1024 bits give 128 and 1025 give 129. The prime and the
    // server's public value must both have this length, leading zero bytes included.
    const size_t primeBytes = (primeBits + 7) / 8;
    if (primeBytes != serverPublic.size() || primeBytes != prime.size()) RaiseNetProtocolText(SAnoDHOutOfSynch);
    // A generator of 0 or 1 makes every public value and the shared secret
    // 0 or 1: refused before any key is made.
    if (std::all_of(generator.begin(), generator.end(), [](uint8_t b) { return b == 0; }) ||
        (generator.back() == 1 &&
         std::all_of(generator.begin(), generator.end() - 1, [](uint8_t b) { return b == 0; })))
      RaiseNetProtocolText(SAnoDHWeakGenerator);
    WithServerKeyValues([&] {
      TNetDiffieHellman dh(generator, prime, static_cast<uint16_t>(privateBits), static_cast<uint16_t>(primeBits),
                           FNegotiator.DiffieHellmanRandom);
      dh.GetPublicValue(FNegotiator.ClientPublicValue);
      FNegotiator.InitValue = std::move(initValue);
      // The old key is wiped here because GetSharedSecret replaces the contents of the vector, and
      // a reallocation would free the old bytes as they are.
      SecureWipe(FNegotiator.SessionKey.data(), FNegotiator.SessionKey.size());
      dh.GetSharedSecret(FNegotiator.SessionKey, serverPublic, static_cast<int32_t>(serverPublic.size()));
    });
  }
  void Activate() override { FNegotiator.ActivateIntegrity(); }

  uint8_t ServerId = 0;
  bool IntegrityOn = false;};

// ---- Negotiator ---------------------------------------------------------

namespace {

// The encryption ids with their cipher and key length.
enum class TAnoCipherKind { Rc4, TripleDes, Aes };
// Ties an encryption id to the cipher class and the key length ActivateEncryption builds it with.
// An id that is offered but has no row here makes the activation raise.
struct TAnoCipherRow {
  uint8_t Id;
  TAnoCipherKind Kind;
  int32_t KeyBytes;
};
constexpr TAnoCipherRow kAnoCiphers[] = {
    {neRc4_40, TAnoCipherKind::Rc4, 5},         {neRc4_56, TAnoCipherKind::Rc4, 7},
    {neRc4_128, TAnoCipherKind::Rc4, 16},       {neRc4_256, TAnoCipherKind::Rc4, 32},
    {neDes3_112, TAnoCipherKind::TripleDes, 16}, {neDes3_168, TAnoCipherKind::TripleDes, 24},
    {neAes128, TAnoCipherKind::Aes, 16},        {neAes192, TAnoCipherKind::Aes, 24},
    {neAes256, TAnoCipherKind::Aes, 32},
};

// The integrity ids with their hash; MD5 and SHA-1 take RC4 key streams
// (5-byte key), the SHA-2 hashes AES ones (16-byte key).
struct TAnoHashRow {
  uint8_t Id;
  std::unique_ptr<THashAlgorithm> (*Make)();
  bool Rc4;
};
// Gives the hash classes one function signature, so that the table below can hold plain pointers
// to their factories.
template <class H>
std::unique_ptr<THashAlgorithm> MakeAnoHash() {
  return std::make_unique<H>();
}
constexpr TAnoHashRow kAnoHashes[] = {
    {niMd5, &MakeAnoHash<THash_MD5>, true},         {niSha1, &MakeAnoHash<THash_SHA1>, true},
    {niSha512, &MakeAnoHash<THash_SHA2_512>, false}, {niSha256, &MakeAnoHash<THash_SHA2_256>, false},
    {niSha384, &MakeAnoHash<THash_SHA2_384>, false},
};
constexpr int32_t kAnoRc4IntegrityKeyBytes = 5;
constexpr int32_t kAnoAesIntegrityKeyBytes = 16;
// Size of the stack buffer DecryptPacket has the expected digest written to. It must hold the
// longest digest of the table above, the 64 bytes of SHA-512; a longer hash needs a larger value.
constexpr int32_t kAnoMaxDigest = 64;

// The channel of Negotiate(): one flushed DATA packet out, the reply read
// across packets.
class TMarshallerAnoChannel final : public INetAnoChannel {
 public:
  explicit TMarshallerAnoChannel(TNetMarshaller& m) : FMarshaller(m) {}
  void SendMessage(std::span<const uint8_t> message) override {
    // The flush sends the message now; without it the client would wait for a reply to a request
    // still sitting in the buffer.
    FMarshaller.WriteBytes(message);
    FMarshaller.FlushData(0);
  }
  void Receive(uint8_t* data, int32_t count) override { FMarshaller.ReadRaw(data, count); }

 private:
  TNetMarshaller& FMarshaller;
};

// A service's refusal: the ORA texts of the codes the client knows, a
// network error for the others.
[[noreturn]] void RaiseAnoServiceError(uint32_t code) {
  struct TRow {
    uint32_t Code;
    const char* Text;
  };
  static constexpr TRow kRows[] = {
      {12648, SAnoListEmpty},    {12649, SAnoUnknownAlgorithm}, {12650, SAnoNoCommonAlgorithm},
      {12651, SAnoUnacceptable}, {12657, SAnoNoAlgorithms},     {12660, SAnoIncompatible},
  };
  for (const TRow& row : kRows)
    if (row.Code == code) RaiseDBError(static_cast<int32_t>(code), row.Text);
  RaiseNetError(static_cast<int32_t>(code), "the server refused the network services with this error");
}

}  // namespace

// The slots of FServices are indexed by service id, and other methods cast a slot back to its
// class, so each service must stay in the slot of its id. The levels are read from the settings
// once, here; a later change reaches this negotiator only through SetLevels.
TNetAnoNegotiator::TNetAnoNegotiator(TNetMarshaller& marshaller) : FMarshaller(marshaller) {
  FServices[asAuthentication] = std::make_unique<TNetAnoAuthenticationService>(*this);
  FServices[asEncryption] = std::make_unique<TNetAnoEncryptionService>(*this);
  FServices[asIntegrity] = std::make_unique<TNetAnoIntegrityService>(*this);
  FServices[asSupervisor] = std::make_unique<TNetAnoSupervisorService>(*this);
  SetLevels(DirectModeSettings().ClientEncryptionLevel, DirectModeSettings().ClientIntegrityLevel);
}

TNetAnoNegotiator::~TNetAnoNegotiator() { SecureWipe(SessionKey.data(), SessionKey.size()); }

// Starts each service afresh, which also drops the earlier choice. Only encryption and integrity
// use a level; the other two set slRejected themselves.
void TNetAnoNegotiator::SetLevels(TSecurityLevel encryption, TSecurityLevel integrity) {
  FServices[asAuthentication]->Init(slRejected);
  FServices[asEncryption]->Init(encryption);
  FServices[asIntegrity]->Init(integrity);
  FServices[asSupervisor]->Init(slRejected);
}

void TNetAnoNegotiator::SetConnectInfo(uint16_t version, uint16_t options, uint16_t byteOrder, uint8_t flags0,
                                       uint8_t flags1) {
  // A new ACCEPT is a new connection: what protected the last one ends.
  ClearProtection();
  Version = version;
  ServiceOptions = options;
  ByteOrder = byteOrder;
  Flags0 = flags0;
  Flags1 = flags1;
}

// Both flag bytes have a say: the masked bits of Flags0 must equal the wanted pattern, and the
// disabled bits of Flags1 must all be clear. The values are those of the last SetConnectInfo.
bool TNetAnoNegotiator::IsRequired() const {
  return (Flags0 & kAnoFlags0Mask) == kAnoFlags0Wanted && (Flags1 & kAnoFlags1Disabled) == 0;
}

int32_t TNetAnoNegotiator::ChecksumLength() const { return FHash ? FHash->GetHashSize() : 0; }

// Returns to plain packets. FKeyStream and FCipher only point into the objects held beside them,
// so they are set to null together with those. The key is wiped before clear(), which by itself
// leaves the bytes in the vector's storage. The levels and the connect information are kept.
void TNetAnoNegotiator::ClearProtection() {
  Active = false;
  KeyMixed = false;
  FHash.reset();
  FKeyStreamObject.reset();
  FKeyStream = nullptr;
  FCipherObject.reset();
  FCipher = nullptr;
  ClientPublicValue.clear();
  InitValue.clear();
  SecureWipe(SessionKey.data(), SessionKey.size());
  SessionKey.clear();
}

void TNetAnoNegotiator::Negotiate() {
  TMarshallerAnoChannel channel(FMarshaller);
  Negotiate(channel);
  // Must follow the exchange: only then are the checksum length and the presence of a cipher
  // known, which take room in each packet.
  FMarshaller.SetWriteLimit(ChecksumLength(), HasCipher());
}

void TNetAnoNegotiator::Negotiate(INetAnoChannel& channel) {
  ClearProtection();
  static constexpr uint16_t kWriteOrder[] = {asSupervisor, asAuthentication, asEncryption, asIntegrity};
  int32_t total = kAnoHeaderSize;
  // The total has to be in the header before any service is written, so it is summed first. The
  // authentication part, for example, is 8 + 8 + 6 + 6 = 28 bytes: service header, version and two
  // 2-byte numbers.
  for (uint16_t id : kWriteOrder) total += FServices[id]->GetRequestLength() + kAnoServiceHeaderSize;
  TAnoWriter writer;
  writer.Header(total, static_cast<uint16_t>(std::size(kWriteOrder)));
  for (uint16_t id : kWriteOrder) FServices[id]->WriteRequest(writer);
  channel.SendMessage(writer.Bytes);

  try {
    // The order matters. Reading all answers first gives the encryption the secret from the
    // integrity answer, and the public value is sent only when the server's choices could be
    // activated. Any failure clears what was set up so far, so no half-made protection stays
    // behind.
    ReadReply(channel);
    WithServerKeyValues([&] {
      for (uint16_t id = asAuthentication; id <= asSupervisor; ++id) FServices[id]->Activate();
    });
    SendSecondMessage(channel);
  } catch (...) {
    ClearProtection();
    throw;
  }
  // Set last, so that EncryptPacket and DecryptPacket pass packets through unchanged during the
  // whole exchange, the second message included. It stays false when both services agreed on none.
  Active = FCipherObject != nullptr || FHash != nullptr;
}

void TNetAnoNegotiator::ReadReply(INetAnoChannel& channel) {
  TAnoReader reader(channel);
  if (reader.Int(4) != kAnoMagic) RaiseAnoError(kAnoErrBadMagic);
  // Total length, version and the closing byte are read only to move past them; the loop below
  // relies on the service count alone.
  reader.Int(2);
  reader.Int(4);
  const uint32_t count = reader.Int(2);
  reader.Int(1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = reader.Int(2);
    const int32_t subPackets = static_cast<int32_t>(reader.Int(2));
    const uint32_t error = reader.Int(4);
    // The error is looked at before the id and the sub-packets, because a refusal ends the
    // exchange and its body no longer matters.
    if (error != 0) RaiseAnoServiceError(error);
    // The id comes from the server and indexes FServices, so it is checked first.
    if (id < asAuthentication || id > asSupervisor) RaiseAnoError(kAnoErrUnknownService);
    FServices[id]->ReadResponse(reader, subPackets);
    FServices[id]->ValidateResponse();
  }
}

// Sends what the server still waits for: the client's public value after a key exchange, and the
// Kerberos numbers when that adapter was chosen. With neither, no message goes out. A public value
// of 64 bytes alone gives 13 + 8 + 4 + 64 = 89 bytes.
void TNetAnoNegotiator::SendSecondMessage(INetAnoChannel& channel) {
  const auto& auth = static_cast<const TNetAnoAuthenticationService&>(*FServices[asAuthentication]);
  const bool kerberos = auth.ServerChose && auth.Adapter == "KERBEROS5";
  if (auth.ServerChose && auth.Adapter == "NTS") RaiseNetErrorText(SAnoNtsNotOffered);
  // The version and the two 4-byte numbers have the same size, hence three times kAnoSubVersion.
  // This sum must match the four sub-packets written below.
  const int32_t kerberosLength = kAnoServiceHeaderSize + 3 * kAnoSubVersion + kAnoSubUB1;
  int32_t length = 0;
  uint16_t count = 0;
  if (!ClientPublicValue.empty()) {
    length += kAnoServiceHeaderSize + kAnoSubPacketHeaderSize + int32_t(ClientPublicValue.size());
    ++count;
  }
  if (kerberos) {
    length += kerberosLength;
    ++count;
  }
  if (length == 0) return;
  TAnoWriter w;
  w.Header(length + kAnoHeaderSize, count);
  if (!ClientPublicValue.empty()) {
    w.ServiceHeader(asIntegrity, 1);
    w.Raw(ClientPublicValue);
  }
  if (kerberos) {
    w.ServiceHeader(asAuthentication, 4);
    w.Version();
    w.SubUB4(kAnoKerberosValue1);
    w.SubUB4(kAnoKerberosValue2);
    w.SubUB1(kAnoKerberosValue3);
  }
  channel.SendMessage(w.Bytes);
}

// Builds the chosen cipher and keys it. FCipherObject owns it and takes the key, while FCipher is
// the same object seen through its packet interface. A choice of none returns early and leaves
// both null, which HasCipher and the packet methods take as no encryption.
void TNetAnoNegotiator::ActivateEncryption() {
  const int32_t chosen = FServices[asEncryption]->Chosen;
  if (chosen == neNone) return;
  const TAnoCipherRow* row = nullptr;
  for (const TAnoCipherRow& r : kAnoCiphers)
    if (r.Id == chosen) row = &r;
  // No Diffie-Hellman group from the server leaves nothing to key with.
  if (row == nullptr || SessionKey.empty()) RaiseAnoError(kAnoErrAlgorithm);
  // Triple DES is built without the init value, so its length matters only to the RC4 and AES
  // ciphers.
  if (row->Kind != TAnoCipherKind::TripleDes && InitValue.size() != kAnoInitValueBytes)
    RaiseNetProtocolText(SAnoInitValueLength);
  switch (row->Kind) {
    case TAnoCipherKind::Rc4: {
      auto c = std::make_unique<TNetRc4Cipher>(row->KeyBytes, InitValue, false);
      FCipher = c.get();
      FCipherObject = std::move(c);
      break;
    }
    case TAnoCipherKind::TripleDes: {
      auto c = std::make_unique<TNetTripleDesCipher>(row->KeyBytes);
      FCipher = c.get();
      FCipherObject = std::move(c);
      break;
    }
    case TAnoCipherKind::Aes: {
      auto c = std::make_unique<TNetAesCipher>(row->KeyBytes, InitValue, false);
      FCipher = c.get();
      FCipherObject = std::move(c);
      break;
    }
  }
  FCipherObject->SetKey(SessionKey);
}

// Works like ActivateEncryption, but the cipher built here does not encrypt packets: it produces
// the key stream Digest mixes into the hash. It is therefore a separate object with its own state,
// even when the packets are encrypted with the same kind of cipher.
void TNetAnoNegotiator::ActivateIntegrity() {
  const int32_t chosen = FServices[asIntegrity]->Chosen;
  if (chosen == niNone) return;
  const TAnoHashRow* row = nullptr;
  for (const TAnoHashRow& r : kAnoHashes)
    if (r.Id == chosen) row = &r;
  if (row == nullptr || SessionKey.empty()) RaiseAnoError(kAnoErrAlgorithm);
  if (InitValue.size() != kAnoInitValueBytes) RaiseNetProtocolText(SAnoInitValueLength);
  FHash = row->Make();
  if (row->Rc4) {
    auto c = std::make_unique<TNetRc4Cipher>(kAnoRc4IntegrityKeyBytes, InitValue, true);
    FKeyStream = c.get();
    FKeyStreamObject = std::move(c);
  } else {
    auto c = std::make_unique<TNetAesCipher>(kAnoAesIntegrityKeyBytes, InitValue, true);
    FKeyStream = c.get();
    FKeyStreamObject = std::move(c);
  }
  FKeyStreamObject->SetKey(SessionKey);
}

// Hashes the data followed by as many key stream bytes as the digest is long, writes the digest to
// out and returns its size. out needs room for it, and FHash must be set. Each direction has its
// own stream, and each call takes the next piece of it, so one call per packet in packet order is
// required; a skipped or repeated call makes later digests differ from the peer's.
int32_t TNetAnoNegotiator::Digest(const uint8_t* data, int32_t length, bool send, uint8_t* out) {
  const int32_t size = FHash->GetHashSize();
  TBytes key;
  if (send)
    FKeyStream->SendKeyStream(key, size);
  else
    FKeyStream->ReceiveKeyStream(key, size);
  FHash->Initialize();
  FHash->HashCore(data, 0, length);
  FHash->HashCore(key.data(), 0, size);
  SecureWipe(key.data(), key.size());
  TBytes digest = FHash->HashFinal();
  std::memcpy(out, digest.data(), digest.size());
  return size;
}

// Seals a DATA packet in place and returns its new length. The header stays readable; behind it
// the digest of the plain payload is appended, payload and digest are encrypted together, and one
// byte telling whether the key was mixed closes the packet. With 100 payload bytes, SHA-256 and no
// cipher, the payload part becomes 100 + 32 + 1 = 133 bytes.
int32_t TNetAnoNegotiator::EncryptPacket(std::span<uint8_t> buffer, int32_t length) {
  if (!Active) return length;
  if (length < kNetDataHeaderSize || static_cast<size_t>(length) > buffer.size())
    throw Exception(SInvalidInputArgs);
  std::span<uint8_t> payload = buffer.subspan(kNetDataHeaderSize);
  int32_t size = length - kNetDataHeaderSize;
  const int32_t room = static_cast<int32_t>(payload.size());
  // Room is checked before any state moves: a refused packet leaves the
  // key streams where they were.
  const int32_t sealed = size + ChecksumLength();
  // The trailer is asked for the payload with its digest, as that is what the cipher will get; the
  // 1 is the closing byte.
  if (sealed + (FCipher ? FCipher->PacketTrailer(sealed) : 0) + 1 > room) throw Exception(SInvalidInputArgs);
  if (FHash) size += Digest(payload.data(), size, true, payload.data() + size);
  if (FCipher) size = FCipher->EncryptPacket(payload, size);
  payload[static_cast<size_t>(size)] = KeyMixed ? 1 : 0;
  return kNetDataHeaderSize + size + 1;
}

// Undoes EncryptPacket in reverse order: closing byte, decryption, digest. The returned length
// covers the header and the plain payload only. Bytes behind it are left over and must not be
// used.
int32_t TNetAnoNegotiator::DecryptPacket(std::span<uint8_t> buffer, int32_t length) {
  if (!Active) return length;
  if (length < kNetDataHeaderSize || static_cast<size_t>(length) > buffer.size())
    throw Exception(SInvalidInputArgs);
  std::span<uint8_t> payload = buffer.subspan(kNetDataHeaderSize);
  int32_t size = length - kNetDataHeaderSize;
  // A packet without the closing byte, or with one that does not match this side's KeyMixed, means
  // the two ends no longer use the same key. It is refused before the cipher state moves.
  if (size < 1 || payload[static_cast<size_t>(size - 1)] != (KeyMixed ? 1 : 0))
    RaiseDBError(3113, SAnoEndOfChannel);
  --size;
  if (FCipher) {
    size = FCipher->DecryptPacket(payload, size);
    if (size < 0) RaiseDBError(3113, SAnoEndOfChannel);
  }
  if (FHash) {
    const int32_t digestSize = ChecksumLength();
    size -= digestSize;
    // A payload shorter than the digest cannot hold one; without this test the hash would be given
    // a negative length.
    if (size < 0) RaiseDBError(12656, SAnoChecksumMismatch);
    uint8_t expected[kAnoMaxDigest];
    Digest(payload.data(), size, false, expected);
    uint8_t diff = 0;
    // The differences of all bytes are gathered before the result is tested, so the time taken
    // does not show how many leading bytes matched.
    for (int32_t i = 0; i < digestSize; ++i) diff |= static_cast<uint8_t>(expected[i] ^ payload[size_t(size + i)]);
    if (diff != 0) RaiseDBError(12656, SAnoChecksumMismatch);
  }
  return kNetDataHeaderSize + size;
}

// Puts the Triple DES chaining value, the RC4 packet states and the checksum key streams back to
// their start. An AES packet cipher is left as it is. A dynamic_cast of a null pointer gives null,
// so this also works without encryption.
void TNetAnoNegotiator::ResetCiphers() {
  if (auto* des = dynamic_cast<TNetTripleDesCipher*>(FCipherObject.get())) des->ResetIV();
  if (auto* rc4 = dynamic_cast<TNetRc4Cipher*>(FCipherObject.get())) rc4->DeriveStates();
  if (FKeyStream) FKeyStream->DeriveStates();
}

// Combines a further key with the session key by XOR and keys the ciphers again. Only the common
// length changes: a 16-byte key alters the first 16 bytes of a 64-byte secret. With an empty key
// the secret stays, but the ciphers are still keyed anew and KeyMixed is still set. As XOR undoes
// itself, a second call with the same key would bring the old secret back.
void TNetAnoNegotiator::MixSessionKey(const TBytes& key) {
  if (!key.empty() && !SessionKey.empty()) {
    const size_t n = std::min(key.size(), SessionKey.size());
    for (size_t i = 0; i < n; ++i) SessionKey[i] ^= key[i];
  }
  KeyCiphers();
  // From here on packets close with 1 and are expected to, so both ends must switch between the
  // same two packets.
  if (FCipherObject || FHash) KeyMixed = true;
}

void TNetAnoNegotiator::KeyCiphers() {
  if (FCipherObject) FCipherObject->SetKey(SessionKey);
  if (FHash && FKeyStreamObject) FKeyStreamObject->SetKey(SessionKey);
}

}  // namespace kx

#include "oracle/direct/OraNetLogon.h"

#include <charconv>
#include <span>
#include <vector>

#include "core/KxFormat.h"
#include "crypto/KxSecureWipe.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetIdentity.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// Reply message codes of the logon.
constexpr uint8_t kLogonReplyParameters = 8;
constexpr uint8_t kLogonReplyStatus = 4;
constexpr uint8_t kLogonReplyWarning = 15;
// A reply may end with message 9 (end of call) instead of a status, as
// go-ora's logon loop reads it.
constexpr uint8_t kLogonReplyEnd = 9;

// Wipes the stack below the frame of a logon exchange when it ends, however
// it ends.  The key derivation's frames keep no secret there themselves, but
// a lazily bound routine called on the way (one of a library's own calls)
// makes the dynamic linker save the vector registers there, and they may
// still hold the last bytes memcpy moved: the password among them.  With
// AVX-512 the save area is about 2.7 KB, deep enough that no later frame
// overwrites it.  The area reaches well past the derivation's deepest frame.
class TLogonStackWipe {
 public:
  TLogonStackWipe() = default;
  TLogonStackWipe(const TLogonStackWipe&) = delete;
  TLogonStackWipe& operator=(const TLogonStackWipe&) = delete;
  ~TLogonStackWipe() { WipeBelow(); }

 private:
  static constexpr size_t kBytes = 16 * 1024;
  [[gnu::noinline]] static void WipeBelow() {
    unsigned char area[kBytes];
    SecureWipe(area, sizeof area);
  }
};

bool IsLogonReplyEnd(uint8_t message) {
  return message == kLogonReplyStatus || message == kLogonReplyWarning || message == kLogonReplyEnd;
}

// Positional message constants (fields 13 and 21).
constexpr uint32_t kLogonPositionalField13 = 4096;
constexpr uint32_t kLogonPositionalField21 = 16;

// Key/value mode word bits besides the credential mode.
constexpr uint32_t kLogonWordBase = 0x1;
constexpr uint32_t kLogonWordPassword = 0x101;
constexpr uint32_t kLogonWordNewPassword = 0x102;

// Sent with the password when the server's session key is of the newer
// forms (over 16 characters).
constexpr std::string_view kLogonAclValue = "4400";

std::span<const uint8_t> LogonSpan(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Characters below 33 dropped at both ends.
std::string_view LogonTrim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) < 33) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) < 33) text.remove_suffix(1);
  return text;
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
uint32_t LogonCharCount(std::string_view text) {
  uint32_t count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

uint32_t LogonPositionalMode(uint32_t mode) {
  if (mode == kNetModeSysDba) return 8;
  if (mode == kNetModeSysOper) return 16;
  return 0;
}

uint32_t LogonModeWord(uint32_t mode) {
  switch (mode) {
    case kNetModeSysDba: return 0x20;
    case kNetModeSysOper: return 0x40;
    case kNetModeSysAsm: return 0x400000;
    case kNetModeSysBackup: return 0x1000000;
    case kNetModeSysDg: return 0x2000000;
    case kNetModeSysKm: return 0x4000000;
    default: return 0;
  }
}

// A server-sent count as decimal text, or the fallback when it is no
// number or outside [minimum, kNetLogonMaxCount].
int32_t LogonCount(const TBytes& value, int32_t minimum, int32_t fallback) {
  const char* first = reinterpret_cast<const char*>(value.data());
  const char* last = first + value.size();
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end != last || n < minimum || n > kNetLogonMaxCount) return fallback;
  return static_cast<int32_t>(n);
}

void LogonWipeText(std::string& text) {
  SecureWipe(text.data(), text.size());
  text.clear();
}

// A copy of a secret text that is wiped when the scope ends.
class TLogonSecret {
 public:
  explicit TLogonSecret(std::string_view text) : FText(text) {}
  ~TLogonSecret() { LogonWipeText(FText); }
  TLogonSecret(const TLogonSecret&) = delete;
  TLogonSecret& operator=(const TLogonSecret&) = delete;
  std::string_view View() const { return FText; }

 private:
  std::string FText;
};

// What the server asked for, as a refusal names it.
std::string LogonSchemeText(TNetLogonScheme scheme, uint32_t verifierType, size_t keyLength) {
  switch (scheme) {
    case lsPositional:
      if (verifierType == 0 && keyLength != 0)
        return "the DES-based password proof (a session key of " + IntToStr(static_cast<int64_t>(keyLength)) +
               " characters, no verifier)";
      return "the positional logon of TTC version 4 and its DES-based password proof";
    case ls10g: return "the 10g password verifier (2361)";
    case ls11g: return "the 11g password verifier (6949)";
    case ls12c: return "the 12c password verifier (18453)";
  }
  return {};
}

// Refuses, before any password proof is made, a scheme below the service
// context's lowest, naming the key value that would allow it.
void LogonCheckScheme(const TNetServiceContext& context, TNetLogonScheme scheme, uint32_t verifierType = 0,
                      size_t keyLength = 0) {
  if (scheme >= context.MinLogonScheme) return;
  std::string text = std::string(SNetNoMatchingProtocol) + ": the server asked for " +
                     LogonSchemeText(scheme, verifierType, keyLength) + ", below the lowest this connection allows";
  // A caller that never set the lowest scheme has no key to lower it by.
  if (context.MinLogonSchemeSet)
    text += std::string("; ") + SNetLogonSchemeKey + "=" + kNetLogonSchemeNames[scheme] + " allows it";
  RaiseNetErrorText(kNetNoMatchingProtocol, text);
}

// The identity's texts in the session character set, which the server
// reads them in (the user name and the password material stay UTF-8).
TNetClientIdentity LogonIdentity(TNetServiceContext& context) {
  const TNetMarshaller& marshaller = context.GetMarshaller();
  TNetClientIdentity id = marshaller.Identity ? *marshaller.Identity : TNetClientIdentity();
  for (std::string* text : {&id.Terminal, &id.Machine, &id.OSUser, &id.ProcessId, &id.ProgramName}) {
    const TBytes bytes = context.Charsets.TextToWire(*text);
    text->assign(bytes.begin(), bytes.end());
  }
  return id;
}

// PTR then UB4 length, as the positional fields announce a value.
void LogonAnnounce(TNetMarshaller& m, bool present, uint32_t length) {
  m.WriteBool(present);
  m.WriteUB4(length);
}

// A stored reply status: 4 the call status, 15 the warning.  The status
// behind a warning in its packet is dropped with the rest of the packet; a
// warning that ends its packet has the reply's status in the next one,
// which is read (another message there is a protocol error): its error
// wins, else the warning stands.
int32_t LogonReadEnd(TNetServiceContext& context, uint8_t code, TNetErrorHandle* errorHandle) {
  TNetMarshaller& m = context.GetMarshaller();
  if (code == kLogonReplyStatus) return context.ReadCallStatusNoCode(errorHandle, nullptr);
  if (code == kLogonReplyEnd) {
    NetReadEndOfCall(m);
    return 0;
  }
  bool endsPacket = false;
  const int32_t warned = context.ReadWarning(errorHandle, &endsPacket);
  if (!endsPacket) return warned;
  const uint8_t next = m.ReadMessageType();
  if (next != kLogonReplyStatus && next != kLogonReplyEnd) m.RaiseProtocolError();
  const int32_t warningCode = errorHandle ? errorHandle->Code : 0;
  std::string warningText = errorHandle ? errorHandle->Message : std::string();
  const int32_t status = LogonReadEnd(context, next, errorHandle);
  if (status != OCI_SUCCESS) return status;
  if (errorHandle) {
    errorHandle->Code = warningCode;
    errorHandle->Message = std::move(warningText);
  }
  return warned;
}

}  // namespace

// ---- Base -------------------------------------------------------------------

TNetLogonMessage::TNetLogonMessage(TNetServiceContext& context)
    : FContext(context), FMarshaller(context.GetMarshaller()) {}

TNetLogonMessage::~TNetLogonMessage() { LogonWipeText(ServerSessionKeyText); }

void TNetLogonMessage::Clear() { LogonWipeText(ServerSessionKeyText); }

const TBytes& TNetLogonMessage::CombinedSessionKey() const {
  static const TBytes none;
  return none;
}

// ---- Positional -------------------------------------------------------------

std::string TNetPositionalLogonMessage::EncryptPassword(std::string_view user, std::string_view password,
                                                        std::string_view newPassword) {
  LogonCheckScheme(FContext, lsPositional);
  return TNetLogonCrypto16::EncryptPassword(user, password, newPassword, ServerSessionKeyText);
}

void TNetPositionalLogonMessage::WriteRequest(uint8_t code, std::string_view user, std::string_view password,
                                              std::string_view newPassword, uint32_t mode) {
  const std::string_view name = LogonTrim(user);
  const TLogonSecret secret(LogonTrim(password));
  const bool first = code == kNetLogonPositionalFirst;
  std::string proof;
  if (code == kNetLogonPositionalSecond) proof = EncryptPassword(name, secret.View(), LogonTrim(newPassword));
  const TNetClientIdentity& id = LogonIdentity(FContext);
  TNetMarshaller& m = FMarshaller;

  FContext.SendFunction(code);
  LogonAnnounce(m, !name.empty(), static_cast<uint32_t>(name.size()));
  LogonAnnounce(m, !proof.empty(), static_cast<uint32_t>(proof.size()));
  m.WriteUB4(0);
  m.WriteUB4(LogonPositionalMode(mode));
  m.WriteUB4(0);
  m.WriteBool(false);
  LogonAnnounce(m, !id.Terminal.empty(), LogonCharCount(id.Terminal));
  LogonAnnounce(m, !id.Machine.empty(), LogonCharCount(id.Machine));
  LogonAnnounce(m, !id.OSUser.empty(), LogonCharCount(id.OSUser));
  m.WriteUB4(kLogonPositionalField13);
  LogonAnnounce(m, !id.ProcessId.empty(), LogonCharCount(id.ProcessId));
  LogonAnnounce(m, !id.ProgramName.empty(), LogonCharCount(id.ProgramName));
  m.WriteUB2(0);
  m.WriteUB4(0);
  m.WriteBool(false);
  m.WriteUB4(0);
  m.WriteBool(first);
  m.WriteUB4(kLogonPositionalField21);
  m.WriteBool(first);
  m.WriteBytesCLR(LogonSpan(name));
  m.WriteBytesCLR(LogonSpan(proof));
  for (const std::string* text : {&id.Terminal, &id.Machine, &id.OSUser, &id.ProcessId, &id.ProgramName})
    m.WriteBytesCLR(LogonSpan(*text));
}

int32_t TNetPositionalLogonMessage::ReadResponse(uint8_t code, TNetErrorHandle* errorHandle) {
  bool parametersSeen = false;
  for (;;) {
    const uint8_t message = FMarshaller.ReadMessageType();
    if (message == kLogonReplyParameters) {
      if (parametersSeen || code != kNetLogonPositionalFirst) FMarshaller.RaiseProtocolError();
      parametersSeen = true;
      const TBytes text = FMarshaller.ReadLengthAndBytes();
      ServerSessionKeyText.assign(text.begin(), text.end());
      if (ServerSessionKeyText.empty()) FMarshaller.RaiseProtocolError();
    } else if (IsLogonReplyEnd(message)) {
      return LogonReadEnd(FContext, message, errorHandle);
    } else {
      FMarshaller.RaiseProtocolError();
    }
  }
}

void TNetPositionalLogonMessage::SendFirst(std::string_view user, uint32_t mode) {
  WriteRequest(kNetLogonPositionalFirst, user, {}, {}, mode);
}

int32_t TNetPositionalLogonMessage::ReceiveFirst(TNetErrorHandle* errorHandle) {
  return ReadResponse(kNetLogonPositionalFirst, errorHandle);
}

void TNetPositionalLogonMessage::SendSecond(std::string_view user, std::string_view password, uint32_t mode) {
  WriteRequest(kNetLogonPositionalSecond, user, password, {}, mode);
}

int32_t TNetPositionalLogonMessage::ReceiveSecond(TNetErrorHandle* errorHandle) {
  return ReadResponse(kNetLogonPositionalSecond, errorHandle);
}

// ---- Key/value --------------------------------------------------------------

TNetKeyValueLogonMessage::TNetKeyValueLogonMessage(TNetServiceContext& context) : TNetLogonMessage(context) {
  Clear();
}

TNetKeyValueLogonMessage::~TNetKeyValueLogonMessage() { LogonWipeText(SpeedyKeyText); }

void TNetKeyValueLogonMessage::Clear() {
  TNetLogonMessage::Clear();
  Keys.Clear();
  LogonWipeText(SpeedyKeyText);
  VerifierData.clear();
  VerifierType = 0;
  ServerResponse.clear();
}

TNetLogonScheme TNetKeyValueLogonMessage::Scheme() const {
  if (VerifierType == 0 && ServerSessionKeyText.size() <= 32) return lsPositional;
  switch (VerifierType) {
    case kNetVerifier10g: return ls10g;
    case kNetVerifier11g: return ls11g;
    default: return ls12c;
  }
}

std::string TNetKeyValueLogonMessage::EncryptPassword(std::string_view user, std::string_view password,
                                                      std::string_view newPassword) {
  const size_t length = ServerSessionKeyText.size();
  // A server that names a verifier sends the long key; the short one with
  // it would push the proof down to the DES-based forms.
  if (VerifierType != 0 && length <= 32)
    RaiseNetErrorText(kNetNoMatchingProtocol,
                      std::string(SNetNoMatchingProtocol) + ": the server named verifier " +
                          IntToStr(static_cast<int64_t>(VerifierType)) + " but sent a session key of " +
                          IntToStr(static_cast<int64_t>(length)) +
                          " characters, the form of the DES-based password proofs, which no verifier uses");
  LogonCheckScheme(FContext, Scheme(), VerifierType, length);
  if (length <= 16) return TNetLogonCrypto16::EncryptPassword(user, password, newPassword, ServerSessionKeyText);
  if (length <= 32)
    return TNetLogonCrypto32::EncryptPassword(user, password, newPassword, ServerSessionKeyText, Random);
  TNetVerifierInput input;
  input.VerifierType = VerifierType;
  const TBytes& caps = FContext.ServerCompileCaps;
  input.LogonFlags = caps.size() >= 5 ? caps[4] : 0;
  input.SessionKeyText = ServerSessionKeyText;
  input.VerifierData = VerifierData;
  input.KeySalt = KeySalt;
  input.KeyIterations = KeyIterations;
  input.DerivationIterations = DerivationIterations;
  return TNetLogonCryptoVerifier::EncryptPassword(user, password, newPassword, input, Keys, SpeedyKeyText, Random);
}

void TNetKeyValueLogonMessage::WriteRequest(uint8_t code, std::string_view user, std::string_view password,
                                            std::string_view newPassword, uint32_t mode) {
  const std::string_view name = LogonTrim(user);
  const TLogonSecret secret(LogonTrim(password));
  const TLogonSecret newSecret(LogonTrim(newPassword));
  const bool withPassword = code == kNetLogonKeyValueSecond && !name.empty();

  uint32_t word = LogonModeWord(mode);
  if (!withPassword)
    word |= kLogonWordBase;
  else
    word |= newSecret.View().empty() ? kLogonWordPassword : kLogonWordNewPassword;

  struct TPair {
    std::string_view Name;
    std::string_view Value;
    uint32_t Flags;
  };
  std::vector<TPair> pairs;
  std::string proof;
  std::string newProof;
  std::string clientKeyText;
  if (withPassword) {
    proof = EncryptPassword(name, secret.View(), {});
    if (!newSecret.View().empty()) newProof = EncryptPassword(name, secret.View(), newSecret.View());
    clientKeyText.assign(Keys.ClientKeyText.begin(), Keys.ClientKeyText.end());
    pairs.push_back({"AUTH_PASSWORD", proof, 0});
    pairs.push_back({"AUTH_NEWPASSWORD", newProof, 0});
    pairs.push_back({"AUTH_SESSKEY", clientKeyText, 1});
    pairs.push_back({"AUTH_PBKDF2_SPEEDY_KEY", SpeedyKeyText, 1});
    pairs.push_back({"AUTH_ACL", ServerSessionKeyText.size() > 16 ? kLogonAclValue : std::string_view(), 1});
  }
  const TNetClientIdentity& id = LogonIdentity(FContext);
  pairs.push_back({"AUTH_TERMINAL", id.Terminal, 0});
  pairs.push_back({"AUTH_PROGRAM_NM", id.ProgramName, 0});
  pairs.push_back({"AUTH_MACHINE", id.Machine, 0});
  pairs.push_back({"AUTH_PID", id.ProcessId, 0});
  pairs.push_back({"AUTH_SID", id.OSUser, 0});
  std::erase_if(pairs, [](const TPair& p) { return p.Value.empty(); });

  TNetMarshaller& m = FMarshaller;
  FContext.SendFunction(code);
  m.WriteBool(!name.empty());
  m.WriteUB4(static_cast<uint32_t>(name.size()));
  m.WriteUB4(word);
  m.WriteBool(true);
  m.WriteUB4(static_cast<uint32_t>(pairs.size()));
  m.WriteBool(true);
  m.WriteBool(true);
  m.WriteBytesCLR(LogonSpan(name));
  for (const TPair& p : pairs) {
    m.WriteLengthAndBytes(LogonSpan(p.Name));
    m.WriteLengthAndBytes(LogonSpan(p.Value));
    m.WriteUB4(p.Flags);
  }
}

int32_t TNetKeyValueLogonMessage::ReadResponse(uint8_t code, TNetErrorHandle* errorHandle) {
  // A response kept from an earlier round proves nothing about this one.
  if (code == kNetLogonKeyValueSecond) ServerResponse.clear();
  bool sessionKeyThisRound = false;
  for (;;) {
    const uint8_t message = FMarshaller.ReadMessageType();
    if (message == kLogonReplyParameters) {
      const uint16_t count = FMarshaller.ReadUB2();
      for (uint16_t i = 0; i < count; ++i) {
        const TBytes nameBytes = FMarshaller.ReadLengthAndBytes();
        TBytes value = FMarshaller.ReadLengthAndBytes();
        const uint32_t flags = FMarshaller.ReadUB4();
        const std::string_view name(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
        const std::string text(value.begin(), value.end());
        if (name == "AUTH_SESSKEY") {
          ServerSessionKeyText = text;
          sessionKeyThisRound = true;
        } else if (name == "AUTH_VFR_DATA") {
          VerifierData = text;
          VerifierType = flags;
        } else if (name == "AUTH_PBKDF2_CSK_SALT") {
          KeySalt = text;
        } else if (name == "AUTH_PBKDF2_VGEN_COUNT") {
          KeyIterations = LogonCount(value, kNetLogonDefaultKeyIterations, kNetLogonDefaultKeyIterations);
        } else if (name == "AUTH_PBKDF2_SDER_COUNT") {
          DerivationIterations =
              LogonCount(value, kNetLogonDefaultDerivationIterations, kNetLogonDefaultDerivationIterations);
        } else if (name == "AUTH_SVR_RESPONSE") {
          ServerResponse = text;
        }
      }
      if (!NoUser && ServerSessionKeyText.empty()) FMarshaller.RaiseProtocolError();
    } else if (IsLogonReplyEnd(message)) {
      const int32_t status = LogonReadEnd(FContext, message, errorHandle);
      // The server proves that it holds the verifier; a server that cannot
      // must not get a session that looks authenticated.  Under the 11g and
      // 12c verifiers a server that knows the verifier always answers with
      // the proof, so leaving it out proves nothing either.
      if (code == kNetLogonKeyValueSecond && (status == 0 || status == 1)) {
        if (!ServerResponse.empty()) {
          TNetLogonCrypto::VerifyServerResponse(Keys.CombinedKey, ServerResponse);
        } else if (ServerProofRequired()) {
          // The server's session key comes in the first round's reply; a
          // second round's reply that brings one without the proof is the
          // first reply again (the stream out of step), not a server that
          // withheld the proof.
          if (sessionKeyThisRound) FMarshaller.RaiseProtocolError();
          RaiseNetErrorText(kNetServerProofFailed, SNetServerResponseMissing);
        }
      }
      return status;
    } else {
      FMarshaller.RaiseProtocolError();
    }
  }
}

void TNetKeyValueLogonMessage::SendFirst(std::string_view user, uint32_t mode) {
  WriteRequest(kNetLogonKeyValueFirst, user, {}, {}, mode);
}

int32_t TNetKeyValueLogonMessage::ReceiveFirst(TNetErrorHandle* errorHandle) {
  return ReadResponse(kNetLogonKeyValueFirst, errorHandle);
}

void TNetKeyValueLogonMessage::SendSecond(std::string_view user, std::string_view password, uint32_t mode) {
  WriteRequest(kNetLogonKeyValueSecond, user, password, {}, mode);
}

int32_t TNetKeyValueLogonMessage::ReceiveSecond(TNetErrorHandle* errorHandle) {
  return ReadResponse(kNetLogonKeyValueSecond, errorHandle);
}

void TNetKeyValueLogonMessage::SendWithNewPassword(std::string_view user, std::string_view password,
                                                   std::string_view newPassword, uint32_t mode) {
  WriteRequest(kNetLogonKeyValueSecond, user, password, newPassword, mode);
}

int32_t TNetKeyValueLogonMessage::ReceiveWithNewPassword(TNetErrorHandle* errorHandle) {
  return ReadResponse(kNetLogonKeyValueSecond, errorHandle);
}

void TNetKeyValueLogonMessage::SendFlagged() {
  NoUser = true;
  WriteRequest(kNetLogonKeyValueSecond, {}, {}, {}, 0);
}

int32_t TNetKeyValueLogonMessage::ReceiveFlagged(TNetErrorHandle* errorHandle) {
  return ReadResponse(kNetLogonKeyValueSecond, errorHandle);
}

// ---- Driving the rounds -----------------------------------------------------

int32_t NetLogonExchange(TNetServiceContext& context, TNetErrorHandle* errorHandle, std::string_view user,
                         std::string_view password, uint32_t mode, std::unique_ptr<TNetLogonMessage>& message,
                         const TNetSessionKeyMixer& mixer) {
  const TLogonStackWipe wipeStack;
  message.reset();
  const uint8_t ttc = context.TtcVersion;
  if (ttc < 5) {
    // Refused before the first round: its reply would only lead to the
    // DES-based proof.
    LogonCheckScheme(context, lsPositional);
    message = std::make_unique<TNetPositionalLogonMessage>(context);
  } else {
    message = std::make_unique<TNetKeyValueLogonMessage>(context);
  }
  int32_t status;
  if (ttc < 6 || !LogonTrim(user).empty()) {
    message->SendFirst(user, mode);
    status = message->ReceiveFirst(errorHandle);
    if (status != 0 && status != 1) return status;
    message->SendSecond(user, password, mode);
    status = message->ReceiveSecond(errorHandle);
  } else {
    auto& keyValue = static_cast<TNetKeyValueLogonMessage&>(*message);
    keyValue.SendFlagged();
    status = keyValue.ReceiveFlagged(errorHandle);
  }
  if ((status == 0 || status == 1) && mixer && ttc > 4 && !message->CombinedSessionKey().empty())
    mixer(message->CombinedSessionKey());
  return status;
}

int32_t NetChangePasswordExchange(TNetServiceContext& context, TNetErrorHandle* errorHandle, std::string_view user,
                                  std::string_view oldPassword, std::string_view newPassword,
                                  std::unique_ptr<TNetLogonMessage>& message) {
  if (context.TtcVersion < 5) RaiseNotSupported();
  const TLogonStackWipe wipeStack;
  message.reset();
  auto keyValue = std::make_unique<TNetKeyValueLogonMessage>(context);
  TNetKeyValueLogonMessage& m = *keyValue;
  message = std::move(keyValue);
  m.SendFirst(user, 0);
  int32_t status = m.ReceiveFirst(errorHandle);
  if (status != 0 && status != 1) return status;
  m.SendWithNewPassword(user, oldPassword, newPassword, 0);
  return m.ReceiveWithNewPassword(errorHandle);
}

}  // namespace kx

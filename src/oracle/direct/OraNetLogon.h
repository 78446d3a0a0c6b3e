// The logon exchange of direct mode: the two request/reply rounds that
// authenticate a session after the TTC protocol and data-type negotiation,
// and the password change that reuses them.
//
// - TNetPositionalLogonMessage: the older messages 'R' then 'Q' (TTC
//   version 4), positional fields, the 8-byte session-key form.
// - TNetKeyValueLogonMessage: 'v' then 's' (TTC version 5 on), AUTH_ name/
//   value pairs; the server's first reply chooses the password form
//   (OraNetLogonKeys.h).  It keeps the client keys between the rounds and
//   the combined session key that the network encryption mixes in.
// - NetLogonExchange / NetChangePasswordExchange drive the rounds for the
//   service context's logon and password change.
//
// A message borrows the service context and its marshaller; it belongs to
// one connection and is used by one thread at a time.  It wipes every key
// and password copy it holds when cleared or destroyed; no error text
// carries a password or a key.  A reply ends with a call status (4), a
// warning (15) or an end of call (9).  Failures: ORA-03106 with the
// connection broken for a reply message out of place or a first reply
// without a session key, ORA-28041 with SNetServerResponseMismatch
// (OraNetLogonKeys.h) when the server's AUTH_SVR_RESPONSE does not prove
// the verifier, ORA-28040 (kNetNoMatchingProtocol) for a logon scheme
// below the service context's MinLogonScheme, raised before any password
// proof is made, the errors of
// OraNetLogonKeys.h and of the packet layer.  Server refusals (wrong
// password, locked account) are the call status, not exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "oracle/direct/OraNetCrypt.h"
#include "oracle/direct/OraNetLogonKeys.h"

namespace kx {

class TNetErrorHandle;
class TNetMarshaller;
class TNetServiceContext;

// Function codes of the logon messages.
inline constexpr uint8_t kNetLogonPositionalFirst = 'R';   // 0x52
inline constexpr uint8_t kNetLogonPositionalSecond = 'Q';  // 0x51
inline constexpr uint8_t kNetLogonKeyValueFirst = 'v';     // 0x76
inline constexpr uint8_t kNetLogonKeyValueSecond = 's';    // 0x73

// Credential modes of the session begin.
inline constexpr uint32_t kNetModeSysDba = 2;
inline constexpr uint32_t kNetModeSysOper = 4;
inline constexpr uint32_t kNetModeSysAsm = 0x8000;
inline constexpr uint32_t kNetModeSysBackup = 0x20000;
inline constexpr uint32_t kNetModeSysDg = 0x40000;
inline constexpr uint32_t kNetModeSysKm = 0x80000;

// The logon schemes, weakest password proof first.  The service context's
// MinLogonScheme names the lowest one the client takes part in; a server
// that asks for a lower one is refused before any password proof is made,
// so that a server in the middle cannot push the logon down to a proof
// it can test password guesses against cheaply.
enum TNetLogonScheme : uint8_t {
  lsPositional,  // DES session key: TTC version 4, or no verifier named
  ls10g,         // verifier 2361, the DES-based password hash
  ls11g,         // verifier 6949
  ls12c,         // verifier 18453
};
inline constexpr TNetLogonScheme kNetDefaultLogonScheme = ls11g;
// ORA-28040 "No matching authentication protocol", as the published error
// reference names a logon the two ends share no protocol for.
inline constexpr int32_t kNetNoMatchingProtocol = 28040;
inline constexpr const char* SNetNoMatchingProtocol = "No matching authentication protocol";
// The connect key that sets MinLogonScheme, named in the refusal, and the
// names its values take (by TNetLogonScheme).
inline constexpr const char* SNetLogonSchemeKey = "Min Logon Scheme";
inline constexpr const char* kNetLogonSchemeNames[] = {"Positional", "10g", "11g", "12c"};

// Server-sent PBKDF2 counts outside [minimum, kNetLogonMaxCount] or not a
// number fall back to the defaults; counts above the PBKDF2 bound
// (TNetPbkdf2::kMaxIterations) but within this one fail the key derivation
// with a clear error rather than running for minutes.
inline constexpr int32_t kNetLogonDefaultKeyIterations = 4096;
inline constexpr int32_t kNetLogonDefaultDerivationIterations = 3;
inline constexpr int32_t kNetLogonMaxCount = 100000000;

// The hand-over of the combined session key to the network encryption
// after a successful logon; the caller passes one only while packet
// protection is active.
using TNetSessionKeyMixer = std::function<void(const TBytes& combinedKey)>;

class TNetLogonMessage : public TKxObject {
  KX_DECLARE_CLASS(TNetLogonMessage, TKxObject)

 public:
  // context: borrowed; its marshaller is taken now.
  explicit TNetLogonMessage(TNetServiceContext& context);
  ~TNetLogonMessage() override;
  TNetLogonMessage(const TNetLogonMessage&) = delete;
  TNetLogonMessage& operator=(const TNetLogonMessage&) = delete;

  // The password proof, as hexadecimal text; newPassword, when not empty,
  // is the text encrypted with keys derived from user and password.
  virtual std::string EncryptPassword(std::string_view user, std::string_view password,
                                      std::string_view newPassword) = 0;
  // Builds and queues one logon message.
  virtual void WriteRequest(uint8_t code, std::string_view user, std::string_view password,
                            std::string_view newPassword, uint32_t mode) = 0;
  // Reads the reply to its end; returns the call status (0, 1 go on).
  virtual int32_t ReadResponse(uint8_t code, TNetErrorHandle* errorHandle) = 0;
  // Forgets (and wipes) what the replies stored.
  virtual void Clear();

  virtual void SendFirst(std::string_view user, uint32_t mode) = 0;
  virtual int32_t ReceiveFirst(TNetErrorHandle* errorHandle) = 0;
  virtual void SendSecond(std::string_view user, std::string_view password, uint32_t mode) = 0;
  virtual int32_t ReceiveSecond(TNetErrorHandle* errorHandle) = 0;

  // The key the network encryption mixes in after logon; empty when the
  // form has none.
  virtual const TBytes& CombinedSessionKey() const;
  // The scheme the server's first reply (or, positional, the TTC version)
  // asks for.
  virtual TNetLogonScheme Scheme() const = 0;

  // The server's session key text (AUTH_SESSKEY), hexadecimal.
  std::string ServerSessionKeyText;
  // The source of the client's random bytes; null: the system's.
  TNetRandomFill Random;

 protected:
  TNetServiceContext& FContext;
  TNetMarshaller& FMarshaller;
};

class TNetPositionalLogonMessage : public TNetLogonMessage {
  KX_DECLARE_CLASS(TNetPositionalLogonMessage, TNetLogonMessage)

 public:
  using TNetLogonMessage::TNetLogonMessage;

  // ORA-28040 below the service context's MinLogonScheme.
  std::string EncryptPassword(std::string_view user, std::string_view password,
                              std::string_view newPassword) override;
  void WriteRequest(uint8_t code, std::string_view user, std::string_view password, std::string_view newPassword,
                    uint32_t mode) override;
  int32_t ReadResponse(uint8_t code, TNetErrorHandle* errorHandle) override;
  TNetLogonScheme Scheme() const override { return lsPositional; }

  void SendFirst(std::string_view user, uint32_t mode) override;
  int32_t ReceiveFirst(TNetErrorHandle* errorHandle) override;
  void SendSecond(std::string_view user, std::string_view password, uint32_t mode) override;
  int32_t ReceiveSecond(TNetErrorHandle* errorHandle) override;
};

class TNetKeyValueLogonMessage : public TNetLogonMessage {
  KX_DECLARE_CLASS(TNetKeyValueLogonMessage, TNetLogonMessage)

 public:
  explicit TNetKeyValueLogonMessage(TNetServiceContext& context);
  ~TNetKeyValueLogonMessage() override;

  // ORA-28040 below the service context's MinLogonScheme, and for a session
  // key of 32 characters or fewer (the DES-based forms) after the server
  // named a verifier, whatever the setting: a server that names one sends
  // the long key.
  std::string EncryptPassword(std::string_view user, std::string_view password,
                              std::string_view newPassword) override;
  void WriteRequest(uint8_t code, std::string_view user, std::string_view password, std::string_view newPassword,
                    uint32_t mode) override;
  // Also checks the second round's AUTH_SVR_RESPONSE against the combined
  // key once the status says the logon succeeded; under ServerProofRequired
  // a reply without one is refused (SNetServerResponseMissing).
  int32_t ReadResponse(uint8_t code, TNetErrorHandle* errorHandle) override;
  void Clear() override;
  // By verifier type; no verifier named and a session key of 32 characters
  // or fewer: lsPositional; an unknown type: ls12c (the key derivation
  // refuses it).
  TNetLogonScheme Scheme() const override;

  void SendFirst(std::string_view user, uint32_t mode) override;
  int32_t ReceiveFirst(TNetErrorHandle* errorHandle) override;
  void SendSecond(std::string_view user, std::string_view password, uint32_t mode) override;
  int32_t ReceiveSecond(TNetErrorHandle* errorHandle) override;
  void SendWithNewPassword(std::string_view user, std::string_view password, std::string_view newPassword,
                           uint32_t mode);
  int32_t ReceiveWithNewPassword(TNetErrorHandle* errorHandle);
  // An 's' without user name (TTC version 6 on, no credentials given).
  void SendFlagged();
  int32_t ReceiveFlagged(TNetErrorHandle* errorHandle);

  const TBytes& CombinedSessionKey() const override { return Keys.CombinedKey; }
  // The 11g and 12c verifiers with a combined key: the server must prove
  // that it holds the verifier.
  bool ServerProofRequired() const {
    return (VerifierType == kNetVerifier11g || VerifierType == kNetVerifier12c) && !Keys.CombinedKey.empty();
  }

  TNetLogonKeys Keys;
  std::string SpeedyKeyText;
  std::string VerifierData;  // AUTH_VFR_DATA: hexadecimal salt
  uint32_t VerifierType = 0;
  std::string KeySalt;  // AUTH_PBKDF2_CSK_SALT
  int32_t KeyIterations = kNetLogonDefaultKeyIterations;
  int32_t DerivationIterations = kNetLogonDefaultDerivationIterations;
  std::string ServerResponse;  // AUTH_SVR_RESPONSE
  bool NoUser = false;
};

// The logon rounds on a connected, negotiated service context: the message
// kind by TTC version (made anew into `message`; below TTC version 5
// ORA-28040 before anything is sent unless MinLogonScheme is lsPositional),
// the first and second
// rounds (or the flagged round at TTC version 6 on without user name), then
// the combined key to mixer when one is given, the TTC version is above 4
// and the key is not empty.  Returns the call status; 0 and 1 mean logged
// on.  The caller has checked that a user name comes with a password.
int32_t NetLogonExchange(TNetServiceContext& context, TNetErrorHandle* errorHandle, std::string_view user,
                         std::string_view password, uint32_t mode, std::unique_ptr<TNetLogonMessage>& message,
                         const TNetSessionKeyMixer& mixer = nullptr);

// The password change after connect and negotiation: "Function is not
// supported" below TTC version 5; else the first round and, on 0 or 1, the
// second round carrying the new password (refused as the logon's is, below
// MinLogonScheme).  Returns the call status.
int32_t NetChangePasswordExchange(TNetServiceContext& context, TNetErrorHandle* errorHandle, std::string_view user,
                                  std::string_view oldPassword, std::string_view newPassword,
                                  std::unique_ptr<TNetLogonMessage>& message);

}  // namespace kx

// The direct-mode service context: one connection's packet layer, what the
// protocol and data-type negotiation settled, and the TTC call framing that
// every server call of direct mode shares.
//
// TNetServiceContext owns its TNetMarshaller through a shared holder
// (MarshallerRef): statements may hold the holder too, and once the context
// is gone they find it empty (GetMarshaller raises ORA-12571).  A call is
// a function header (SendFunction), optionally preceded by the piggy-backed
// calls the context has queued (SendPiggybacks), then the call's own body;
// its reply ends in either an end-of-call message or a call status with the
// error block (ReadCallEnd, ReadCallStatus).  Server errors never raise:
// they come back as an OCI status with the error handle filled.  Protocol
// faults break the connection and raise ORA-03106 (RaiseProtocolError), and
// MapException turns what
// escapes an operation into the status the function table returns.
//
// Connect runs the address loop of the packet layer over the server
// handle's text and the negotiation of the connection (OraNetNegotiation.h),
// which fills the negotiated fields.  Logon runs Connect, then the logon
// exchange (OraNetLogon.h) and hands its key to the network encryption,
// then the version call and the session setup block (run on a statement
// of its own); Logoff, ChangePassword, Commit and Rollback complete the
// session; the statement calls build on this class.  Not thread-safe: one thread drives a connection (the break
// marker of the packet layer is the exception).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "core/KxTypes.h"
#include "oracle/direct/OraNetCharset.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetLogon.h"
#include "oracle/direct/OraNetMarshal.h"

namespace kx {

// ---- TTC messages

// First byte of every TTC message: its type.
enum TNetMessageType : uint8_t {
  mtProtocol = 1,     // protocol negotiation, both ways
  mtDataTypes = 2,    // data-type negotiation, both ways
  mtFunction = 3,     // function call, to the server
  mtStatus = 4,       // call status with the error block, from the server
  mtParameters = 8,   // return parameters, from the server
  mtEndOfCall = 9,    // end of call without status, from the server
  mtWarning = 15,     // warning, from the server
  mtPiggyback = 17,   // piggy-backed call placed before a function call
  mtBreakAck = 19,    // after a break, answered with a DATA packet of 19
};

// Function codes of the calls the service context makes itself.
inline constexpr uint8_t kNetFunctionLogoff = 9;
inline constexpr uint8_t kNetFunctionCommit = 14;
inline constexpr uint8_t kNetFunctionRollback = 15;
inline constexpr uint8_t kNetFunctionVersion = 59;
// Function codes of the piggy-backed calls.
inline constexpr uint8_t kNetFunctionLobOperation = 96;
inline constexpr uint8_t kNetFunctionCloseCursors = 105;

// Free-temporary-LOBs piggy-back: LOB operation 0x111 (free temporary) with
// the array flag 0x80000, 0x80111 = 524561.
inline constexpr uint32_t kNetLobOpFreeTemporaryArray = 524561;
// Locators per free-temporary-LOBs piggy-back.
inline constexpr int32_t kNetLobsPerPiggyback = 25000;

// A function call header, 1 + 1 + 1 bytes: message type 3, the function
// code, the sequence number (always 0).
//
// Close-cursors piggy-back: UB1 17, UB1 105, UB1 0, UB1 1 (pointer to the
// array), UB4 count, count x UB4 cursor id.
//
// Free-temporary-LOBs piggy-back:
//   UB1 17, UB1 96, UB1 0      header
//   UB1 1, UB4 total size      source locators: pointer, summed length
//   UB1 0, UB4 0               destination locator: none
//   UB4 0, UB4 0               source and destination offsets
//   UB1 0, UB1 0, UB1 0        character set, amount, null-LOB pointers
//   UB4 524561                 the operation
//   UB1 0, UB4 0               SCN: pointer, length
//   UB4 0, UB4 0               long source and destination offsets
//   UB1 0                      amount to send: pointer
//   3 x (UB1 0, UB2 0)         three empty arrays: pointer, length
//   the locators, each with its 2-byte big-endian length, raw
// The total size is the sum of 2 + length over the batch's locators.

// ---- The call status

// The error block of a call status, integers in the negotiated
// representation (a variable-length 0 is one byte, whatever its width).
//
// Fields sent only when the capability vectors in force promise them are
// marked [..]; the rest are always there:
//   [EOC]  UB4    end-of-call status
//   [SEQ]  UB2    end-to-end sequence number
//    1  UB4    row count
//    2  UB2    error code
//    3  UB2    -
//    4  UB2    -
//    5  UB2    cursor id
//    6  UB2    error offset
//    7  UB1    SQL command
//    8  UB1    -
//    9  UB2    -
//   10  UB2    -
//   11  UB1    -
//   12  UB1    warning flags
//   13  ROWID  UB4, UB2, UB1, UB4, UB2 (TNetRowid)
//   14  UB4    -
//   15  UB1    -
//   16  UB1    -
//   17  UB2    -
//   18  UB4    -
// From TTC version 6:
//   19  universal ROWID (UB4 length, then a CLR): kind 2 is the statement's
//       universal ROWID; kind 1 with 13 bytes replaces field 13
//   20  batch error codes: UB2 count, then (count not 0) UB1 FE, per
//       value a chunk length (UB4 with big CLR chunks [BIG], else UB1) and
//       the UB2 value, and UB1 0; after another first byte the count
//       values follow alone
//   21  batch row offsets (0-based): UB4 count, then UB4 values as in 20
//   22  batch messages: UB2 count, then (count not 0) a UB1 and, per
//       message, a text (UB4 length and CLR) and two UB1
//   [WIDE] UB4    error code (codes that do not fit field 2), then UB8 row
//                 count (counts past 32 bits)
//   [20C]  UB4    SQL type, then UB4 server checksum
// then, when the error code is not 0, the message as a CLR.
//
// What promises each marked field (c: the client's compile-time vector as
// sent in the data-type negotiation, s: the server's; byte.bit):
//   EOC   c[15].0x01 and s[15].0x01
//   SEQ   s[16].0x01 (go-ora's reader, v2 network/summary_object.go, reads
//         it by the server's byte 16 alone; python-oracledb, which also
//         announces c[15].0x01, reads it always)
//   WIDE  field version min(c[7], s[7]) of 7 (release 12.1) or more, where
//         the end-of-call status is in force (EOC); see below otherwise
//   20C   field version of 14 (release 20.1) or more, with WIDE
//   BIG   c[37].0x20 and s[37].0x20
// The client announces the end-of-call status (c[15] = 0x29, or 0x01
// without the 0x28 bits), as go-ora (c[15] = 0x29) and python-oracledb do,
// so that what a server sends is what those public readers agree on.  A
// server whose vector lacks s[15].0x01 at field version 7 or more leaves
// WIDE open: go-ora and python-oracledb read it by the field version alone,
// a server written apart from them sends it only where the status is in
// force, and no public source says which a real server without the bit
// follows.  The
// first call status of the connection settles it (kNetStatusWideUnsettled
// until then): the first logon reply ends its packet, so a byte after the
// batch lists is WIDE's first (a UB4 length of 0 to 4, where the message's
// CLR would start with its length of 5 or more); the answer holds for the
// connection.
//
// Message 9 (end of call) carries EOC and SEQ by the same rules (go-ora's
// statement, LOB and simple-call loops; python-oracledb reads both).
inline constexpr uint8_t kNetStatusWideUnsettled = 0x20;
inline constexpr uint8_t kNetStatusEndOfCall = 0x01;
inline constexpr uint8_t kNetStatusSequence = 0x02;
inline constexpr uint8_t kNetStatusWide = 0x04;
inline constexpr uint8_t kNetStatus20c = 0x08;
inline constexpr uint8_t kNetStatusBigChunks = 0x10;

// The capability bytes and bits behind those flags.
inline constexpr size_t kNetCapsTtc1 = 15;
inline constexpr uint8_t kNetCapsEndOfCallStatus = 0x01;
inline constexpr size_t kNetCapsOci1 = 16;
inline constexpr uint8_t kNetCapsSequence = 0x01;
inline constexpr size_t kNetCapsTtc3 = 37;
inline constexpr uint8_t kNetCapsBigChunks = 0x20;
inline constexpr uint8_t kNetFieldVersionWide = 7;
inline constexpr uint8_t kNetFieldVersion20c = 14;

// The kNetStatus* flags two compile-time capability vectors promise (a
// vector too short for a byte promises none of its bits; either vector
// empty, as below TTC version 6: 0).
uint8_t NetCallStatusFields(std::span<const uint8_t> clientCompileCaps, std::span<const uint8_t> serverCompileCaps);

// Warning flags of field 12 that together mean "compiled with errors".
inline constexpr uint8_t kNetWarningCompileErrors = 0x01 | 0x20;
inline constexpr int32_t kNetCompileErrorCode = 24344;
inline constexpr const char* SNetCompileError = "ORA-24344: success with compilation error\n";
inline constexpr int32_t kNetNoDataCode = 1403;
inline constexpr int32_t kNetNullPasswordCode = 1005;
inline constexpr const char* SNetNullPassword = "ORA-01005: null password given; logon denied\n";

// What a call status tells a statement.  The statement handle keeps one;
// the readers take it by pointer (null: no statement concerned).
struct TNetStatementStatus {
  uint64_t RowCount = 0;
  uint32_t CursorId = 0;
  int32_t State = 0;
  uint16_t ErrorOffset = 0;
  uint8_t SqlCommand = 0;
  TNetRowid LastRowid{};
  // Bytes of a universal ROWID behind its kind byte, with a 0 added; empty
  // for none.
  TBytes LastUrowid;
};

// The body of message 9 (end of call), behind its type byte: the
// end-of-call status and the sequence where CallStatusFields promise them.
void NetReadEndOfCall(TNetMarshaller& marshaller);

// The leading fields of a call status up to and including the error code,
// read where the message type byte 4 has just been consumed; what the
// packet layer looks at after a break to tell "no data" (1403) from a real
// error.  The caller rewinds ReadPos afterwards.
uint16_t NetReadLeadingErrorCode(TNetMarshaller& marshaller);

// ---- The service context

// Attributes of the service context handle.
inline constexpr uint32_t kNetAttrEnvironment = 5;   // get: the environment handle
inline constexpr uint32_t kNetAttrServer = 6;        // set: the server handle
inline constexpr uint32_t kNetAttrSession = 7;       // set: the session handle
inline constexpr uint32_t kNetAttrConnectTimeout = 10001;  // set: seconds, int32
// Set, int32 milliseconds: more than 0 bounds every wait on the server from
// now by that much, as the opening's (TNetMarshaller::ContinueOpening), for
// the client's session set-up after the logon; 0 or less ends the bound.
inline constexpr uint32_t kNetAttrOpeningLeft = 10009;
// Set, int32: the lowest logon scheme (TNetLogonScheme, 0 to 3) the logon
// and the password change take part in; another value is an error.
inline constexpr uint32_t kNetAttrMinLogonScheme = 10010;
inline constexpr uint32_t kNetAttrCharsetName = 20;  // set: a character-set name, caller text
// kNetAttrCharsetId (31, OraNetHandles.h), get and set: the session
// character set, uint16.
// Transport options, set only, handed to the marshaller.  10002 is one
// byte (TIPVersion); the others are object pointers passed as the value
// itself, not owned: 10004 TKxIOHandler, 10005 TSSLOptions, 10007
// THttpOptions, 10008 TProxyOptions.
inline constexpr uint32_t kNetAttrIPVersion = 10002;
inline constexpr uint32_t kNetAttrIOHandler = 10004;
inline constexpr uint32_t kNetAttrSSLOptions = 10005;
inline constexpr uint32_t kNetAttrHttpOptions = 10007;
inline constexpr uint32_t kNetAttrProxyOptions = 10008;
inline constexpr const char* SNetUnknownCharset = "Unknown charset";

class TNetTypeCache;
class TNetTypeDescriptor;

struct TNetPreparedText;

class TNetServiceContext : public TNetHandle {
  KX_DECLARE_CLASS(TNetServiceContext, TNetHandle)

 public:
  // environment: the owner (not owned).  Makes the marshaller and its
  // holder, the marshaller's WideApi set from the environment's UTF-16
  // flag; UtcOffsetMinutes is the local offset now.
  explicit TNetServiceContext(TNetHandle* environment);
  ~TNetServiceContext() override;

  // The packet layer; EDBError 12571 once the holder no longer holds it.
  TNetMarshaller& GetMarshaller() const;

  // Attributes 5 and 31 (get); 6, 7, 20, 31, 10001, 10002, 10004, 10005,
  // 10007, 10008, 10009 and 10010 (set); others go to TNetHandle.  A name for 20
  // that is not an Oracle character set raises Exception SNetUnknownCharset;
  // one that cannot be a session's set, OraSessionCharsetRefusal's text.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  // ---- Connection

  // Connects over the ServerText of Server (none: the defaults of an empty
  // address list) and negotiates the session: the address list
  // (BuildAddressList), the marshaller's IntRep 0,0,0,1, its address loop
  // with ConnectTimeout (no user name when Session names none), then
  // NegotiateSession.  A negotiation that fails disconnects before its
  // exception passes on.  Raises what those raise.
  void Connect(bool passwordChange);
  // The marshaller's Disconnect; then, whatever that raised, LoggedOn false,
  // the queued piggy-backs and the logon message dropped, before its
  // exception passes on.
  void Disconnect();

  // ---- Session

  // Connects (a failure becomes the status, nothing to disconnect), then,
  // disconnecting on any failure: ORA-01005 for a user name without a
  // password, the logon exchange (OraNetLogon.h) whose combined key the
  // network encryption mixes in while it protects the packets, the version
  // call and SetUpSession.  0 or 1 sets LoggedOn; another status of the
  // exchange is returned with the transport still connected; a failed
  // version call or setup block disconnects.  -1 when logged on already.
  int32_t Logon(TNetErrorHandle* errorHandle, uint32_t mode);
  // Logged on: the logoff call (function 9), then Disconnect whatever
  // happened; status 0, or, when a time-out on the waits (the bound of
  // kNetAttrOpeningLeft, or the receive time-out) ran out before the server
  // answered, the status of that time-out (12170), the connection dropped
  // all the same.  Not logged on: -1.
  int32_t Logoff(TNetErrorHandle* errorHandle);
  // Changes user's password.  Not logged on: connects with the
  // password-change flag and runs both rounds (logged on afterwards when
  // the status is 0 or 1; a failure to connect or in the first round
  // disconnects).  Logged on: the second round only, over the key/value
  // message of the logon.  Exceptions become the status (MapException).
  int32_t ChangePassword(TNetErrorHandle* errorHandle, std::string_view user, std::string_view oldPassword,
                         std::string_view newPassword);

  // ---- Server version

  // The version call (function 59): Banner and ServerVersion from its
  // reply; a call status in its place is the server's error, returned as
  // the status.  Raises protocol errors.
  int32_t VersionCall(TNetErrorHandle* errorHandle);
  // ServerVersion (11204 for release 11.2.0.4).  While it is 0 (a version
  // call that named no release) a PL/SQL block reads it from
  // SYS.PRODUCT_COMPONENT_VERSION into out binds Product and Version, and
  // the Version text gives it (ServerVersionOfText).  Raises EDBError with the code and text of the
  // block's error.
  int32_t GetServerVersion(TNetErrorHandle* errorHandle);
  // "Oracle7" below version number 8001, else Banner, into a caller buffer
  // with its terminator: UTF-16LE in a UTF-16 environment (at most the size
  // rounded down to even less 2 bytes, then a 2-byte 0), else UTF-8 (at
  // most size - 1 bytes, then a 0).  Nothing for a buffer too small for the
  // terminator.  Status 0.
  int32_t GetVersionBanner(void* buffer, uint32_t size);
  // The release number of the version call's UB4: 0x0B200400 (11.2.0.4)
  // gives 11204.
  static int32_t ServerVersionOf(uint32_t release);
  // The release number of a dotted version text: every number followed by
  // "." counts as a digit, "19.0.0.0.0" gives 19000; 0 when one of them is
  // not a number.
  static int32_t ServerVersionOfText(std::string_view text);

  // ---- Session setup

  // Runs once after the version call: one PL/SQL block made of the pieces
  // the server can take (client identifier from release 9000, the session
  // time zone from 8100, the database time zone from TTC version 8, the
  // longest VARCHAR2 for TTC versions 13 to 16 from release 12100), then
  // DbTimeZoneMinutes and MaxVarchar from its out binds.  Each piece
  // ignores its own errors; a failure of the block raises EDBError with
  // its code and text.
  void SetUpSession(TNetErrorHandle* errorHandle);
  // The session time zone piece's offset: sign, hours without a leading
  // zero, ":" and two-digit minutes ("+5:30", "-3:30", "+0:00"); "+0:00"
  // for an offset of a day or more, which no zone has.
  static std::string SessionZoneText(int32_t offsetMinutes);
  // Minutes of a "TZH:TZM" text ("-03:30" gives -210), blanks around it
  // ignored; 0 when the text is not one.
  static int32_t ZoneOffsetMinutesOf(std::string_view text);

  // ---- Calls

  // Writes the function header: UB1 3, code, UB1 0.
  void SendFunction(uint8_t functionCode);
  // Runs write, which writes a call (or, continuation, the values a call
  // sent already waits for).  When write raises (a bind value that has no
  // wire form, a value too long), the call is taken back before the
  // failure passes on, so that the session stays in step with the server:
  // AbandonCall, after giving the queued piggy-backs back when nothing of
  // the call went out.
  template <class TWrite>
  void WriteCall(TWrite&& write, bool continuation = false);
  // A call given up while written: the bytes not sent are dropped; when
  // part of it went out (partSent), the call is broken off as a cancelled
  // one is (break marker, the reset exchange) and the server's error for
  // it is read.  Failing that, the connection is closed: later calls then
  // get a clear "not connected" instead of another call's bytes.  Never
  // raises.
  void AbandonCall(bool partSent) noexcept;
  // Reads the message that ends a call: 4 gives ReadCallStatus's status,
  // 9 (its body read by NetReadEndOfCall) gives 0 (OCI_SUCCESS); any other
  // type is a protocol error (ORA-03106, the connection broken).
  int32_t ReadCallEnd(TNetErrorHandle* errorHandle);
  // Reads the error block behind a message type 4 and returns the OCI
  // status: 0 success, 1 success with information (ORA-24344), -1 the
  // server's error, whose code comes back in errorCode.  With an error
  // handle: code, text and batch entries are replaced.  With a statement:
  // its fields are set as tabled above.
  int32_t ReadCallStatus(TNetErrorHandle* errorHandle, int32_t& errorCode, TNetStatementStatus* statement);
  int32_t ReadCallStatusNoCode(TNetErrorHandle* errorHandle, TNetStatementStatus* statement);
  // Reads the body of a warning message (behind its type 15): UB2 code, UB2
  // the text's length, UB2 flags, and when the code is not 0 the text, that
  // many bytes; the rest of the packet is dropped.  1 (success with information) for a code, else 0.
  // endsPacket (when given): whether the warning ended its packet, nothing
  // left behind it to drop.
  int32_t ReadWarning(TNetErrorHandle* errorHandle, bool* endsPacket = nullptr);

  // Commit (14) and rollback (15) with the queued piggy-backs; the status
  // of the call, or what MapException makes of a failure.  An assertion
  // failure (as a status) without a session.
  int32_t Commit(TNetErrorHandle* errorHandle);
  int32_t Rollback(TNetErrorHandle* errorHandle);

  // The OCI status for an exception that escaped a direct-mode operation,
  // leaving exactly one current error in the handle (when given): the
  // packet layer's MapException (OraNetPacket.h) with the connection's
  // address text, a break's call status read with ReadCallStatus into the
  // statement.  An exception while the break's status is read passes on.
  int32_t MapException(std::exception_ptr error, TNetErrorHandle* errorHandle, TNetStatementStatus* statement);

  // ---- Piggy-backs

  void AddCursorToClose(uint32_t cursorId);
  // locator: a 2-byte big-endian length and that many bytes (more are
  // ignored); ignored when shorter than it says.
  void AddLobToFree(std::span<const uint8_t> locator);
  void ClearCursorsToClose() { CursorsToClose.clear(); }
  void FreeLobsToFree() { LobsToFree.clear(); }
  // The queued free-temporary-LOBs calls, then the close-cursors call.
  void SendPiggybacks();
  void SendFreeLobs();
  void SendCloseCursors();

  // ---- State

  TNetServerHandle* Server = nullptr;
  TNetSessionHandle* Session = nullptr;
  TNetMarshaller* Marshaller = nullptr;  // owned by MarshallerRef
  TNetSharedRefPtr MarshallerRef;
  // The exchange of the last logon or password change; its combined key is
  // what the network encryption mixed in.
  std::unique_ptr<TNetLogonMessage> LogonMessage;

  // The last statement text prepared for this session and what its reading
  // found (OraNetStatementText.cpp): the same text prepared again, as a
  // procedure's call block is at each call on a statement handle of its
  // own, is not read again.  Statements of one session may be prepared on
  // several threads.
  std::mutex PreparedTextLock;
  std::unique_ptr<TNetPreparedText> LastPreparedText;

  // Negotiated: the TTC version (4 to 21) and the release it stands for.
  uint8_t TtcVersion = 0;
  uint16_t VersionNumber = 0;
  std::string Banner;
  TBytes ServerCompileCaps;
  TBytes ServerRuntimeCaps;
  // Asks for 40 in compile-time capability byte 15.
  bool SetCaps15 = true;
  bool TzMismatch = false;
  bool LoggedOn = false;
  int32_t MaxIdentifierLength = 30;
  uint32_t MaxVarchar = 2000;
  uint32_t MaxStringSize = 2000;
  uint32_t ConnectTimeout = 0;
  // The lowest logon scheme the logon exchange and the password change take
  // part in (OraNetLogon.h); the connect key sets it.  Only a caller that
  // set it (direct mode's engine) is pointed at the key by the refusal.
  TNetLogonScheme MinLogonScheme = kNetDefaultLogonScheme;
  bool MinLogonSchemeSet = false;
  int32_t ServerVersion = 0;
  int32_t DbTimeZoneMinutes = 0;
  uint16_t ServerCharsetId = 0;
  uint16_t ServerNcharsetId = 0;
  uint16_t SessionCharsetId = 0;
  int32_t StatementDefault = -1;
  int32_t UtcOffsetMinutes = 0;
  // The negotiated character sets and their encodings (the ids above,
  // copied in by the negotiation).
  TNetSessionCharsets Charsets;

  std::vector<uint32_t> CursorsToClose;
  // Each a copy of the locator as on the wire, its length bytes included.
  std::vector<TBytes> LobsToFree;

  // ---- Types (OraNetTypeDescriptor.cpp)

  // The descriptors of the object, collection and opaque types met on this
  // connection, made on first use.
  TNetTypeCache& TypeCache();
  // A descriptor from the cache, loaded when missing; the server's errors
  // raise.
  TNetTypeDescriptor* LoadTypeByOid(std::span<const uint8_t> oid);
  TNetTypeDescriptor* LoadTypeByName(const std::string& schema, const std::string& name);

  // ---- Break

  // Interrupts the call running on another thread: the marshaller's
  // SendBreak; the call in progress then ends with the server's error
  // (ORA-01013).  Status 0; not logged on, an assertion failure as a
  // status; other failures through MapException.
  int32_t Break(TNetErrorHandle* errorHandle);

 private:
  std::unique_ptr<TNetTypeCache> FTypeCache;

  int32_t TransactionCall(uint8_t functionCode, TNetErrorHandle* errorHandle);
  // The network encryption's key mixing while it protects the packets,
  // else none.
  TNetSessionKeyMixer SessionKeyMixer();
};

// A fixed text of the session setup's PL/SQL blocks and the placeholders
// it holds, as written and in text order (a name used twice listed twice):
// the setup prepares its blocks from these lists without reading the text.
struct TNetSetupText {
  std::string_view Text;
  std::span<const std::string_view> Placeholders;
};
// The block asking for the server's version, and the pieces of the block
// that sets up the session ("BEGIN " pieces " END;"; the time zone piece
// holds the offset text between its head and its tail).
extern const TNetSetupText kNetServerVersionBlock;
extern const TNetSetupText kNetSetupIdentifierPiece;
extern const TNetSetupText kNetSetupTimeZoneHead;
extern const TNetSetupText kNetSetupTimeZoneTail;
extern const TNetSetupText kNetSetupDbTimeZonePiece;
extern const TNetSetupText kNetSetupMaxStringPiece;

template <class TWrite>
void TNetServiceContext::WriteCall(TWrite&& write, bool continuation) {
  TNetMarshaller& m = GetMarshaller();
  const uint64_t sentBefore = m.DataPacketsSent;
  std::vector<uint32_t> cursors = CursorsToClose;
  std::vector<TBytes> lobs = LobsToFree;
  try {
    write();
  } catch (...) {
    const bool partSent = continuation || m.DataPacketsSent != sentBefore;
    if (!partSent) {
      CursorsToClose = std::move(cursors);
      LobsToFree = std::move(lobs);
    }
    AbandonCall(partSent);
    throw;
  }
}

}  // namespace kx

// One TNS connection: its transport, the packet framing, the CONNECT
// exchange, the DATA stream with the TTC values carried on it, and the
// MARKER break and reset exchange.
//
// TNetMarshaller frames outgoing TTC messages into TNS DATA packets and takes
// incoming ones apart again.  The writers append to WriteBuffer and send a
// packet whenever WriteLimit is reached (a request written after BatchSends
// collects its packets for fewer, larger sends); the readers consume
// ReadBuffer and fetch the next DATA packet when it runs dry, sending any
// request still pending first, so that neither side ever sees a packet
// boundary.  How
// 2- and 4-byte integers and short byte strings look on the wire is the
// representation state (IntRep, ClrRep) that session establishment moves
// through its stages.
//
// Connecting (OraNetPacket.cpp): Connect runs the address loop over an
// address list (OraNetAddress.h); ConnectToAddress opens the transport
// adapter for Protocol, Host and Port (OraNetSocket.h) and sends CONNECT
// until the listener accepts, following REDIRECT and RESEND at most
// kNetMaxConnectHops times; every wait on the listener is bounded by the
// connect time-out.  The ACCEPT fixes the session and transport data units
// and the header layout of the packets that follow.  A MARKER met while
// reading starts the reset exchange; a break that ends a call with an error
// raises ENetBreak for the caller to read the error block.  A break whose
// call ended before the server noticed it is answered by the server after
// the reply: the next request first takes that answer in (SettleBreak), so
// that no call reads another call's reply.  The host's interrupt breaks a
// call only between packets: one heard while a request goes out is held
// and breaks the call once the request is out (HoldInterrupt); one heard
// while an earlier break's answer is taken in before a request ends that
// call before any of it goes out, with ORA-01013 as a broken call.
//
// The opening (BeginOpening .. EndOpening: connect, TLS, CONNECT/ACCEPT, the
// network services exchange, negotiation and logon) runs against one
// deadline when the connect time-out is positive: every wait on the server
// ends by it.
//
// A stream that leaves step with the calls (bytes left after a reply when
// the next request starts, a DATA packet nobody asked for, a transport that
// fails or times out while a reply is awaited) marks the connection broken:
// the transport is closed (MarkBroken), the failure raised is ORA-03106
// (or the transport's), and every later call fails at once.
//
// Every reader trusts nothing it reads: a malformed prefix breaks the
// connection and raises ORA-03106 (RaiseProtocolError), a stream that ends
// raises EDBError 3113, and no length
// read from the wire makes the marshaller allocate more than the bytes that
// actually arrived, nor more than the limit the caller gives (the growing
// readers' default is NetDefaultValueLimit()).  A value longer than its limit
// is read to its end and discarded and fails with EDBError 1062
// (kNetValueTooLongCode): inside a reply loop that reads its reply to the
// end (TNetValueErrorDeferral) the value reads as empty and the failure is
// raised once the reply is read, so the stream stays in step and the
// connection goes on; elsewhere the rest of the reply is never read, so the
// connection is broken first.  A receive that outlasts the transport's
// time-out raises SocketException with ETIMEDOUT.
//
// The marshaller owns its adapter, client identity and negotiator; a
// transport given with SetTransport is borrowed instead (tests and tools).
// One thread drives a marshaller at a time; SendBreak alone may come from
// another thread: every packet goes out under the send lock, so a break
// marker never lands inside another packet.
//
// The transport belongs to the process that opened it (core/KxFork.h): in
// a process forked from that one, every send, receive and break raises
// EForkedAway before the transport is touched, a wait on it ends (the
// wait hook answers interrupted, and no break goes), and the transport is
// neither shut down nor closed (MarkBroken, Disconnect, the destructor
// leave it as it is), nor are its options changed: the socket is the
// other process's as much as this one's.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/KxFork.h"
#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "core/KxUnfilledBytes.h"
#include "oracle/direct/OraNetAddress.h"
#include "oracle/direct/OraNetSocket.h"

namespace kx {

class Encoding;
class TKxVio;
class TNetAnoNegotiator;
class TNetClientIdentity;
class TNetMarshaller;

// TNS packet header (every packet), all fields big-endian:
//
//   0  2  packet length, header included
//   2  2  packet checksum (0)
//   4  1  packet type (TNetPacketType)
//   5  1  packet flags (0)
//   6  2  header checksum (0)
//
// After an ACCEPT of TNS version 315 or later the first four bytes are the
// packet length and there is no packet checksum.  A DATA packet adds its
// data flags at 8-9 (0, or 0x0040 at end of file); its payload starts at
// offset 10.  The sizes are fixed by the protocol.
inline constexpr int32_t kNetPacketHeaderSize = 2 + 2 + 1 + 1 + 2;
inline constexpr int32_t kNetDataHeaderSize = kNetPacketHeaderSize + 2;
inline constexpr uint16_t kNetDataFlagEof = 0x0040;

enum TNetPacketType : uint8_t {
  ptConnect = 1,
  ptAccept = 2,
  ptRefuse = 4,
  ptRedirect = 5,
  ptData = 6,
  ptResend = 11,
  ptMarker = 12,
};

// Packet sizes of a new marshaller.
inline constexpr int32_t kNetMaximumSdu = 8192;
inline constexpr int32_t kNetDefaultTdu = 32767;

// REDIRECT and RESEND answers followed per connect, together.
inline constexpr int32_t kNetMaxConnectHops = 8;
// The wait for the listener when the caller gives no connect time-out,
// seconds.
inline constexpr int32_t kNetDefaultConnectTimeout = 60;

// What ConnectToAddress sends and how long it waits.
struct TNetConnectRequest {
  // The connect descriptor of a CONNECT.  Asked before the first CONNECT
  // and again after a REDIRECT that brings no connect data, when Host, Port,
  // SID and ServiceName of the marshaller name the new address.
  std::function<std::string(const TNetMarshaller&)> Descriptor;
  // The address's SSL_SERVER_CERT_DN: the certificate the TLS adapter
  // expects.
  std::string CertDN;
  // Seconds for the transport's open and for every wait on the listener;
  // 0 or less: kNetDefaultConnectTimeout.
  int32_t ConnectTimeout = 0;
  // The session has no user name (kept for the negotiator's authentication
  // service).
  bool NoUserName = false;

  // A request that always sends descriptor.
  static TNetConnectRequest ForText(std::string descriptor, int32_t connectTimeout = 0);
};

// The payload of a REDIRECT: where to go, and the connect data to send
// there (empty: a descriptor for the new address).
struct TNetRedirect {
  std::string Address;
  std::string ConnectData;
};

// The longest value the growing readers (ReadCLR and the UB4-length forms)
// keep unless the caller allows more.
inline constexpr int32_t kNetDefaultValueLimit = 64 * 1024 * 1024;
// The growing readers' default limit: kNetDefaultValueLimit unless a test
// lowered it (SetNetDefaultValueLimit) to reach the bound with small
// values.  Process-wide; set only while no connection reads.
int32_t NetDefaultValueLimit();
// limit 0 or below restores kNetDefaultValueLimit.
void SetNetDefaultValueLimit(int32_t limit);
// A value longer than the reader's limit, which the client does not take:
// the code of ORA-01062 (unable to allocate memory for define buffer).
inline constexpr int32_t kNetValueTooLongCode = 1062;

// The most capacity ConvertBuffer keeps after a use: twice the LOB write
// piece of the engine (its UTF-16 form) with room to spare.
inline constexpr size_t kNetKeptConvertCapacity = 256 * 1024;
// Bytes of finished DATA packets of a batched request that wait for one
// send at most: a LOB write's request (61440 bytes of value, their length
// bytes and the call, in packets of at most the SDU) is one send.
inline constexpr size_t kNetSendBatchBytes = 128 * 1024;

// A chunked byte string (CLR) on the wire, by its first byte:
//   0, 255      empty
//   1 .. 252    that many bytes follow
//   253         malformed
//   254         chunks follow, each a length byte and its bytes, ended by a
//               length byte 0; up to TTC version 9, when the first chunk is
//               at most 252 bytes, a byte 254 may stand before any later
//               length byte
inline constexpr uint8_t kClrLongForm = 254;
inline constexpr int32_t kClrMaxShort = 252;
inline constexpr int32_t kClrMaxChunk = 255;
// The least capacity an array the CLR readers fill is given: a value read
// into the same array row after row allocates once.
inline constexpr size_t kNetClrInitialCapacity = 256;

// Server-side piggy-back: a message of type 23 that a server may place
// before any message of a call's reply to tell the client of a change of
// session state (DRCP session return, transaction guard, application
// continuity).  The client keeps none of that state: the message is read
// by its layout and dropped.  Behind the type, UB1 the opcode and then, by
// opcode (UB1 a single byte, UB2/UB4/UB8 integers in their negotiated
// representation, CLR a chunked byte string):
//   1  query-cache invalidation   nothing
//   2  OS process id (MTS)        UB2, CLR
//   3  trace event                nothing
//   4  session return             UB2, UB1, UB2 n; when n > 0: UB1 and n
//                                 entries; UB4 session flags, UB4 session
//                                 id, UB2 serial number
//   5  sync                       UB2, UB1, UB2 n, UB1, n entries, UB4 flags
//   7  logical transaction id     UB4 n, a CLR when n > 0
//   8  replay context             UB2, UB1, UB4 flags, UB4 error code, UB1
//                                 queue, UB4 n, a CLR when n > 0
//   9  extended sync              UB2, UB1
//   10 session signature          UB2, UB1, UB8 flags, UB8, UB8 signatures
// An entry is UB2 key length, the key's CLR when the length is not 0, UB2
// value length, the value's CLR likewise, UB2 flags.  The opcodes and
// layouts are those of python-oracledb's thin reader (its message base and
// its TNS_SERVER_PIGGYBACK_* constants); any other opcode is a protocol
// error.
inline constexpr uint8_t kNetMessageServerPiggyback = 23;
enum TNetServerPiggybackOp : uint8_t {
  spQueryCacheInvalidation = 1,
  spOsPidMts = 2,
  spTraceEvent = 3,
  spSessionReturn = 4,
  spSync = 5,
  spLtxid = 7,
  spReplayContext = 8,
  spExtendedSync = 9,
  spSessionSignature = 10,
};

// ROWID record of the call status: byte 0 a UB1, bytes 1-4 a UB4, 5-6 a UB2,
// 7-10 a UB4, 11-12 a UB2, each stored most significant byte first.  On the
// wire the fields come in the order 1-4, 5-6, 0, 7-10, 11-12.
inline constexpr int32_t kNetRowidSize = 1 + 4 + 2 + 4 + 2;
using TNetRowid = std::array<uint8_t, kNetRowidSize>;

class TNetMarshaller : public TKxObject {
  KX_DECLARE_CLASS(TNetMarshaller, TKxObject)

 public:
  // sduRequested: the session data unit asked for (0: the maximum).
  explicit TNetMarshaller(uint32_t sduRequested = 0);
  ~TNetMarshaller() override;
  TNetMarshaller(const TNetMarshaller&) = delete;
  TNetMarshaller& operator=(const TNetMarshaller&) = delete;

  // A transport of the caller's, borrowed, in place of an adapter; null:
  // none (reads and writes fail with EDBError 3113).
  void SetTransport(TKxVio* transport) {
    FTransport = transport;
    FOpenedIn = ForkGeneration();
  }
  TKxVio* GetTransport() const { return FTransport; }
  // Whether this process opened the transport (or was given it), and not a
  // process it was forked from.
  bool OpenedHere() const { return FOpenedIn == ForkGeneration(); }

  // ---- Connection (OraNetPacket.cpp)

  // Replaces Adapter by the one Protocol names (CreateNetAdapter), with the
  // options below; Protocol becomes what the listener is told.
  void CreateAdapter(const std::string& certDN);
  // Opens Protocol/Host/Port and sends CONNECT until ACCEPT, following
  // REDIRECT and RESEND; then the network-services exchange when the ACCEPT
  // requires it.  REFUSE raises ENetRefused (an EDBError) with the
  // listener's error; a REDIRECT without an address "Invalid redirect
  // adress"; a port that is not a number "Invalid port: " and the text; more than
  // kNetMaxConnectHops REDIRECT and RESEND answers SNetTooManyHops; a
  // REDIRECT whose HOST, SID or SERVICE_NAME holds a parenthesis as
  // CheckDescriptorValue; another packet type EDBError 12561.  Whatever
  // fails frees the adapter.
  void ConnectToAddress(const TNetConnectRequest& request);
  // The address loop: AddressText becomes the list's "host:port" text, and
  // the addresses are tried round robin from AddressIndex
  // (ConnectAddressList, OraNetAddress.h), each set as Protocol, Host, Port,
  // SID and ServiceName and connected with ConnectToAddress, whose CONNECT
  // carries the descriptor of the current address and the client identity.
  // AddressIndex stays on the address that connected; when none does, the
  // failure chosen by ConnectAddressList is raised.
  void Connect(const TNetAddressList& list, int32_t connectTimeout, bool noUserName);
  // Sends the pending payload with the end-of-file flag (failures ignored),
  // frees the adapter and forgets the address; AddressText stays, for the
  // text of the failure that ended the connection, until the next Connect.
  void Disconnect();
  // An adapter (or a borrowed transport) that is connected.
  bool IsConnected() const;
  // EDBError 3114 when not connected.
  void CheckConnected() const;
  // One CONNECT carrying connectData (UTF-8), inline when shorter than
  // kNetConnectInlineLimit, else in a DATA packet of its own right after.
  // Connect data that no packet of WriteBuffer can hold is refused
  // (SNetConnectDataTooLong) before anything is sent.
  void SendConnect(bool anoWanted, std::string_view connectData);
  // The ACCEPT in ReadBuffer: data units, header layout, negotiator values.
  void ReadAccept(int32_t length);
  // The REFUSE in ReadBuffer as the listener's error; always raises.
  [[noreturn]] void RaiseRefuse(int32_t length);
  // The REDIRECT in ReadBuffer.
  TNetRedirect ReadRedirect(int32_t length);
  // The REDIRECT in ReadBuffer, or, when it holds only the length of its
  // data, the data in the DATA packet that follows it (as listeners send
  // it); another packet there is EDBError 12561.
  TNetRedirect ReceiveRedirect(int32_t length);

  // ---- Packets

  // Sends the first length bytes of WriteBuffer as one packet of that type,
  // protected first while the negotiator is active (not markers, not
  // packets of 10 bytes or less).
  void WriteHeader(int32_t length, uint8_t type, uint8_t flags);
  // Reads one packet into ReadBuffer and returns its length.  A type of 20
  // or more is ENetError 204, a length past ReadBuffer 203, one below the
  // header 207; a short read EDBError 3113.  Each of them breaks the
  // connection (MarkBroken).
  int32_t ReadPacket(uint8_t& type, uint8_t& flags);
  // ReadPacket for the listener's answer to a CONNECT: a header that cannot
  // be a TNS packet's says that the peer is no TNS listener.
  int32_t ReadConnectReply(uint8_t& type, uint8_t& flags);
  // Sends the pending payload as a DATA packet (in a batched request, with
  // the batch's next send; at once when dataFlags are set) and starts the
  // next one.
  void FlushData(uint16_t dataFlags);
  // The DATA packets of the request written next wait in FUnsent and go in
  // sends of about kNetSendBatchBytes, the rest before anything is read,
  // before a marker or any other kind of packet, or with an end of file;
  // the batch then ends.
  void BatchSends();
  // Drops the payload not sent yet (a request given up while written).
  void DiscardPendingData() { WritePos = kNetDataHeaderSize; }
  // Flushes a pending request, then reads packets until a DATA packet with
  // payload arrives; ReadPos is then at its first payload byte.  A MARKER
  // runs the reset exchange; after it a payload starting with an error
  // message other than "no data found" (its code found in the call-status
  // layout of TtcVersion, NetReadLeadingErrorCode) raises ENetBreak with
  // ReadPos on the error block.  A DATA packet with no payload is passed
  // over, or ends the stream (EDBError 3113) when it carries the end-of-file
  // flag.  Any other packet type is ENetError 205.  Either failure breaks
  // the connection.
  void ReadNextPacket();
  // The negotiator's packet protection is on: with a cipher the limit is
  // 10 + floor((SDU - 12) / 16) * 16 - checksumLength, else SDU - 1 -
  // checksumLength (SDU capped at WriteBuffer's size).  Never past
  // WriteBuffer.
  void SetWriteLimit(int32_t checksumLength, bool cipherActive);

  // ---- Break and reset

  // A break marker, from any thread (CheckConnected first).  The break
  // counts in BreaksSent before the marker goes, so that a reader that
  // takes the server's answer in meanwhile counts it as answered; a marker
  // that could not be sent is not counted.
  void SendBreak();
  // A reset marker, then, while BreakPending, waits for the server's reset
  // marker (bounded by the time-outs).
  void Reset();
  // A DATA packet whose payload is the single byte 19.
  void SendMessage19();
  // Takes in the server's answer to breaks sent after the last reply began:
  // its break marker and the reset exchange, message 19 when it comes, and
  // the DATA packet of its answer (the cancel error), which is dropped.
  // Nothing when every break sent is answered.  A DATA packet with payload
  // before the marker is a reply nobody asked for (RaiseProtocolError).
  // The wait is bounded as Reset's is.
  void SettleBreak();
  // Breaks sent (SendBreak, any thread) and breaks whose exchange has run.
  std::atomic<uint32_t> BreaksSent{0};
  uint32_t BreaksSettled = 0;

  // ---- The opening

  // From here to EndOpening every wait on the server ends at most seconds
  // after the ConnectToAddress that starts next (each address of a list
  // starts the count afresh): the TCP connect, TLS, the listener, the
  // network services exchange, the negotiation and the logon all share it.
  // A wait that runs out raises SocketException ETIMEDOUT.  0 or less: no
  // deadline (the listener's waits keep their own bound).
  void BeginOpening(int32_t seconds);
  // The opening's deadline for the work that follows the logon on a
  // connected session (the client's session set-up): every wait on the
  // server ends at most milliseconds from now (at least 1), raising as the
  // opening's waits do.  EndOpening ends it.
  void ContinueOpening(int32_t milliseconds);
  // Back to the receive time-out of a connected session.
  void EndOpening();

  // ---- Broken streams

  // The connection can no longer be trusted: the transport is closed (the
  // adapter object stays until Disconnect, so a break from another thread
  // never meets a freed one), nothing pending is kept, and every later
  // read or write fails at once with ORA-03113 (IsConnected is false).
  void MarkBroken() noexcept;
  // MarkBroken, then EDBError 3106 (SNetProtocolError).
  [[noreturn]] void RaiseProtocolError();

  // ---- Values longer than their limit (TNetValueErrorDeferral sets these)

  // While true, a value longer than its limit reads as empty and the first
  // such failure is kept (DeferredValueError) instead of raised.
  bool DeferValueErrors = false;
  std::exception_ptr DeferredValueError;

  // ---- Writers (the first write of a request runs BeginRequest: bytes of
  // the last reply left unread are a protocol error that breaks the
  // connection)

  void WriteBytes(const uint8_t* data, int32_t count);
  void WriteBytes(std::span<const uint8_t> data) { WriteBytes(data.data(), static_cast<int32_t>(data.size())); }
  void WriteUB1(uint8_t value);
  void WriteBool(bool flag) { WriteUB1(flag ? 1 : 0); }
  void WritePointer() { WriteUB1(1); }
  void WriteNullPointer() { WriteUB1(0); }
  void WriteZeros(int32_t count);
  // In the representation of IntRep[1], as ReadUB2 reads it.
  void WriteUB2(uint16_t value);
  // Under IntRep[1] = 0: 4 bytes big-endian; otherwise a count byte and the
  // significant bytes big-endian (0 is the byte 0).
  void WriteUB4(uint32_t value);
  void WriteUB4Array(std::span<const uint32_t> values);
  // A CLR: the long form from 253 bytes on; below, the bytes behind a length
  // byte when ClrRep is 2, else the bare bytes.
  void WriteCLR(const uint8_t* data, int32_t count);
  // WriteCLR of the bytes; nothing at all for none.
  void WriteBytesCLR(std::span<const uint8_t> bytes);
  // The text's UTF-8 bytes as WriteBytesCLR.
  void WriteStringCLR(std::u16string_view text);
  // WriteCLR of the bytes, empty included.
  void WriteAnsiCLR(std::string_view text);
  // The bytes, raw.
  void WriteRawString(std::string_view text);
  // UB4 length, then the CLR when there are bytes.
  void WriteLengthAndBytes(std::span<const uint8_t> bytes);
  // WriteLengthAndBytes of the text's UTF-8 bytes; nothing for empty text.
  void WriteLengthAndText(std::u16string_view text);
  // The byte 0 for no bytes; otherwise WriteLengthAndBytes.
  void WriteLengthAndBytesOrZero(std::span<const uint8_t> bytes);
  // Where count bytes go straight into the packet of an open request, or
  // null when the packet cannot take them whole (or no request is open).
  // The caller puts exactly count bytes there, then calls Wrote(count):
  // the packet is the same as the writers above would make it, since they
  // send a packet only when a byte finds it full.
  uint8_t* RoomFor(size_t count) {
    const int32_t room = WriteLimit - WritePos;
    return FRequestOpen && room >= 0 && static_cast<size_t>(room) >= count ? WriteBuffer.data() + WritePos : nullptr;
  }
  void Wrote(size_t count) { WritePos += static_cast<int32_t>(count); }

  // ---- Readers

  uint8_t ReadUB1();
  // The type of the next message of a reply: server-side piggy-backs met on
  // the way are read and dropped (SkipServerPiggyback).
  uint8_t ReadMessageType();
  // The body of a server-side piggy-back behind its type 23; an unknown
  // opcode is a protocol error (RaiseProtocolError).
  void SkipServerPiggyback();
  // A CLR read to its end and dropped.
  void SkipCLR() { ReadCLRInto(nullptr, 0); }
  int8_t ReadSB1() { return static_cast<int8_t>(ReadUB1()); }
  // The next byte without consuming it; 0 when the stream has ended.
  uint8_t PeekUB1();
  uint16_t ReadUB2() { return static_cast<uint16_t>(ReadInt(1)); }
  uint32_t ReadUB4() { return static_cast<uint32_t>(ReadInt(2)); }
  // A count or length of kind 1 or 2: the negative form, which no count
  // has, is a protocol error (bytes of another message read as this one's).
  uint32_t ReadCount(int32_t kind);
  // An integer of kind 1 (2 bytes) or 2 (4 bytes) in its representation;
  // another kind gives 0.  A variable-length form longer than 4 bytes is
  // a protocol error (RaiseProtocolError).
  int32_t ReadInt(int32_t kind);
  // An 8-byte integer in the representation of kind 3 (IntRep[3]); a
  // variable-length form longer than 8 bytes is a protocol error.  The call
  // status of servers from release 12.1 carries its row count so.
  uint64_t ReadUB8();
  // A first byte 0 (zero) or 1-4 / 129-132 (that many bytes minus 128 for a
  // negative value) and the bytes big-endian; any other first byte is a
  // protocol error.
  int64_t ReadVarInt();
  void ReadRaw(uint8_t* destination, int32_t count);
  void Skip(int32_t count);
  // count raw bytes (a negative count is a protocol error).
  TBytes ReadBytes(int32_t count);
  // With ClrRep 2 a length byte replaces count; then as ReadBytes.
  TBytes ReadBytesRep(int32_t count);
  // ReadBytesRep decoded as UTF-8.
  WideString ReadText(int32_t count);
  // A CLR into a new array of at most limit bytes; a longer value is read
  // to its end and fails with EDBError kNetValueTooLongCode (see the
  // opening paragraph: kept for the end of the reply while deferred, else
  // raised after MarkBroken).
  TBytes ReadCLR(int32_t limit = NetDefaultValueLimit());
  // ReadCLR into out, which is emptied first and keeps its capacity: a
  // buffer read into row after row allocates only when a value outgrows it.
  // On failure out is left empty.
  void ReadCLR(TBytes& out, int32_t limit = NetDefaultValueLimit());
  // The next CLR without a copy, when it is empty or one short piece that
  // lies wholly inside ReadBuffer and holds at most limit bytes: value
  // points into ReadBuffer (good until the next read), the CLR is consumed
  // and the result is true.  Otherwise false and nothing is consumed (ReadCLR
  // then reads it, or raises for it).
  bool TakeShortCLR(std::span<const uint8_t>& value, int32_t limit);
  // ReadCLR(out, limit) of a CLR that TakeShortCLR takes; false, nothing
  // read and out untouched, for any other.
  bool ReadShortCLR(TBytes& out, int32_t limit);
  // A CLR into destination: bytes beyond capacity are read and dropped.
  // Returns the number stored.
  int32_t ReadCLRInto(uint8_t* destination, int32_t capacity);
  // UB4 length n, then (when n > 0) a CLR of which the first n bytes are
  // kept; more than limit of them raise as ReadCLR does.
  TBytes ReadLengthAndBytes(int32_t limit = NetDefaultValueLimit());
  // ReadLengthAndBytes into out, its room kept from one read to the next.
  void ReadLengthAndBytesInto(TBytes& out, int32_t limit = NetDefaultValueLimit());
  // ReadLengthAndBytes, with the number of bytes stored beside.
  TBytes ReadBytesUB4CLR(int32_t& count, int32_t limit = NetDefaultValueLimit());
  // ReadBytesUB4CLR decoded with encoding; empty for no bytes.
  WideString ReadTextWithEncoding(const Encoding* encoding);
  // Up to maxCount bytes ending at a 0 byte (consumed, not stored), read as
  // UTF-8.
  WideString ReadNullTerminated(int32_t maxCount);
  void ReadRowid(TNetRowid& record);
  // A universal ROWID: kind 2 gives its bytes (behind the kind byte, with a
  // 0 added); kind 1 with 13 bytes fills record (byte 0 set to 0); anything
  // else leaves both as they were.
  void ReadUrowid(TNetRowid& record, TBytes& bytes);

  // ---- State

  uint32_t SduRequested;
  int32_t Sdu;
  int32_t Tdu;
  // Bytes of a DATA packet that may be filled before it is sent; never past
  // WriteBuffer.
  int32_t WriteLimit;
  // Exactly one received packet, header included; the bytes past it are
  // unset until a longer packet came, and no reader takes them as data.
  TUnfilledBytes ReadBuffer;
  // The packet being built, header included; every byte sent was written.
  TUnfilledBytes WriteBuffer;
  // Work room for a value converted on its way out (a LOB piece): kept
  // between calls so that each does not allocate its own, and emptied by
  // its user when it grew past kNetKeptConvertCapacity.
  TBytes ConvertBuffer;
  int32_t WritePos = kNetDataHeaderSize;
  // DATA packets FlushData has sent on the connection (or put in a batch,
  // which a break sends first): whether any part of a request went out
  // while it was written.
  uint64_t DataPacketsSent = 0;
  // Packets the readers have taken in: the reply of a new call always
  // starts in a packet of its own.
  uint64_t PacketsRead = 0;
  int32_t ReadSize = 0;
  int32_t ReadPos = 0;
  // Per integer kind 0-3: bit 0x01 variable length (a length byte first),
  // bit 0x02 little-endian; neither: fixed length, big-endian.
  std::array<uint8_t, 4> IntRep{};
  // 2 once a length byte precedes short byte strings.
  uint8_t ClrRep = 0;
  uint8_t TtcVersion = 0;
  // The optional fields of the call status that both capability vectors
  // promise (kNetStatus* flags, OraNetServiceContext.h); set with the
  // data-type negotiation, 0 before it and below TTC version 6; the first
  // call status clears kNetStatusWideUnsettled.
  uint8_t CallStatusFields = 0;

  // ---- Connection state

  std::unique_ptr<TNetTransportAdapter> Adapter;
  std::unique_ptr<TNetClientIdentity> Identity;
  std::unique_ptr<TNetAnoNegotiator> Ano;
  // The options the adapters get (not owned; set by the service context).
  uint8_t IPVersion = ivIPv4;
  TKxIOHandlerGetter IOHandler;
  TSSLOptions* SSLOptions = nullptr;
  const TSSHOptions* SSHOptions = nullptr;
  THttpOptions* HttpOptions = nullptr;
  const TProxyOptions* ProxyOptions = nullptr;
  // The address loop's round-robin position and the "host:port" list of
  // its error texts.
  int32_t AddressIndex = 0;
  std::string AddressText;
  std::string Protocol;
  std::string Host;
  uint32_t Port = 0;
  std::string SID;
  std::string ServiceName;
  // Receive time-out once connected, seconds; 0: none.
  int32_t ReceiveTimeout = 0;
  // The connect time-out in force (seconds), which also bounds the wait
  // for the server's reset marker when ReceiveTimeout is 0.
  int32_t ConnectTimeout = kNetDefaultConnectTimeout;
  // The TNS version of the ACCEPT; 0 before one.
  uint16_t TnsVersion = 0;
  // Packet lengths take the four bytes 0-3 (TNS version 315 and later).
  bool LargePacketLengths = false;
  // A break marker waits for its reset.
  bool BreakPending = false;
  // Set once a session is logged on: the host's interrupt of a wait for a
  // reply then sends a break (the call ends as a cancelled one, the session
  // stays); before, or on a second interrupt before the reset, it ends the
  // read as a failure of the transport.
  bool BreakOnInterrupt = false;
  // 1 when the environment of the service context passes texts as UTF-16.
  uint8_t WideApi = 0;

 private:
  // The first write of a request (after a reply was read, or on a new
  // connection) runs BeginRequest.
  void CheckReplyRead() {
    if (!FRequestOpen) BeginRequest();
  }
  // Unread reply bytes are a protocol error; breaks not yet answered are
  // settled; a packet already waiting on the transport is a reply nobody
  // asked for (CheckNoStrayPacket).  An interrupt heard meanwhile ends the
  // call unsent: EDBError 1013 (SNetCallCancelled), nothing written.
  void BeginRequest();
  // Reads what waits on a real transport (an adapter's) before a request
  // goes out: empty DATA packets are passed over, a marker is a break the
  // server started (settled as SettleBreak does), anything else raises
  // RaiseProtocolError.  A borrowed transport is not looked at.
  void CheckNoStrayPacket();
  // Reads the server's answer to a break and drops it: packets up to the
  // first DATA packet with payload after a marker (markerSeen: one was read
  // already), message 19 echoed on the way.  A DATA packet with payload
  // before any marker is a reply nobody asked for (RaiseProtocolError).
  void TakeBreakAnswer(bool markerSeen);
  // Packets up to the next DATA packet with payload, whose length it
  // returns: a marker runs TakeMarker and sets markerSeen, an empty DATA
  // packet is passed over (PassEmptyData), another type is ENetError 205.
  int32_t ReadDataPacket(bool& markerSeen);
  // Before a read: the opening's deadline, when one runs, as the
  // transport's receive time-out; past it, SocketException ETIMEDOUT.
  void ApplyOpeningDeadline();
  // The whole seconds left of the opening (at least 1; past the deadline
  // the connection is broken and SocketException ETIMEDOUT raised), or
  // ConnectTimeout when no deadline runs.
  int32_t OpeningSecondsLeft();
  // A marker read into ReadBuffer: the reset exchange (Reset), the ciphers
  // restarted; the breaks sent so far count as answered.
  void TakeMarker(int32_t length);
  // A DATA packet without payload: passed over, unless it is the peer's
  // end of file (EDBError 3113, the connection broken).
  void PassEmptyData(int32_t length);
  // How long a break's exchange may take as a whole, seconds.
  int32_t BreakWaitSeconds() const { return ReceiveTimeout > 0 ? ReceiveTimeout : ConnectTimeout; }
  // Sets the transport's receive time-out for one wait, and ReceiveTimeout
  // again when the wait is over.
  struct TRestoreTimeout {
    TRestoreTimeout(TNetMarshaller& owner, int32_t seconds);
    ~TRestoreTimeout();
    TRestoreTimeout(const TRestoreTimeout&) = delete;
    TRestoreTimeout& operator=(const TRestoreTimeout&) = delete;
    TNetMarshaller& Owner;
  };
  // A count byte and the significant bytes big-endian (0 is the byte 0).
  void WriteVariableInt(uint32_t value);
  // Makes at least one unread byte available.
  void FillReadBuffer();
  // Hands the next count bytes of the stream to sink(pointer, n) piece by
  // piece, straight out of ReadBuffer.
  template <class Sink>
  void Consume(int32_t count, Sink&& sink);
  // Reads one CLR, handing its bytes to sink(pointer, n).
  template <class Sink>
  void ReadClrBytes(Sink&& sink);
  void ReadCountedClr(TBytes& out, uint64_t keep, int32_t limit);
  void TransportReadFully(uint8_t* buffer, int32_t count);
  // Raises for a short transport read or write: SocketException ETIMEDOUT
  // when the transport's time-out ran out, else EDBError 3113; either way
  // the connection is broken first (MarkBroken).
  [[noreturn]] void RaiseTransportFailure();
  // Writes a whole packet (header filled here) under the send lock: a DATA
  // packet of a batched request joins FUnsent, any other packet goes at
  // once after the batch.
  void SendPacket(uint8_t* packet, int32_t length, uint8_t type, uint8_t flags);
  // Ends a batch, sending the packets that wait; a short send raises as
  // SendPacket's does.
  void EndSendBatch();
  // Sends FUnsent under the send lock (the batch goes on unless `end`):
  // false when the transport took less.  `aside`: a send that may come from
  // another thread than the owner's.
  bool SendUnsentLocked(bool end, bool aside, int32_t& errorCode);
  // An 11-byte marker with one raw send under the send lock.
  void SendMarker(uint8_t value);
  // The packet state of a new connection.
  void ResetPacketState();
  // The transport's receive time-out, seconds (0: none).  Sends have none:
  // the connect exchange's packets fit the socket buffers, and a request
  // waits for the server to read it however long that takes.
  void SetTransportTimeout(int32_t seconds);
  // Opens Adapter for Host/Port.
  void OpenAdapter();
  // The transport's OnInterrupt, on the reading thread: a break when
  // BreakOnInterrupt allows one; true when it went.  While a request is
  // about to start (the answer to an earlier break read first), the
  // interrupt is held instead (HoldInterrupt), for BeginRequest to end the
  // call unsent.
  bool BreakForInterrupt();
  // The transport's OnSendInterrupt, on the owner's thread inside a send:
  // when BreakOnInterrupt allows a break and none is held or waiting for
  // its reset, the interrupt is held for BreakHeldInterrupt and the send
  // goes on (true); otherwise the send ends (false).
  bool HoldInterrupt();
  // Sends the break of a held interrupt, once the request is out.
  void BreakHeldInterrupt();
  void FollowRedirect(const TNetRedirect& redirect);

  // EForkedAway unless OpenedHere.
  void CheckOpenedHere() const {
    if (!OpenedHere()) RaiseForkedAway();
  }

  TKxVio* FTransport = nullptr;
  // The fork generation that opened the transport.
  uint32_t FOpenedIn = ForkGeneration();
  std::mutex FSendLock;
  // A batched request is being written (BatchSends), and its DATA packets
  // not sent yet, in order; both guarded by FSendLock and dropped with the
  // transport.
  bool FBatching = false;
  TBytes FUnsent;
  // A break for an interrupt went and its reset has not come back yet.
  bool FInterruptBreakSent = false;
  // An interrupt heard while the request went out: the call is broken once
  // the request is out, when its reply is first read.  Heard while the
  // answer to an earlier break was read before it: the call ends unsent.
  bool FBreakWhenSent = false;
  // BeginRequest reads what earlier calls left (a break's answer).
  bool FSettling = false;
  const int32_t FInitialSdu;
  // A request is being written: cleared by every packet read.
  bool FRequestOpen = false;
  // The opening's seconds (0: none) and, once its count started, the
  // deadline; the receive time-out last set for it (-1: none yet).
  int32_t FOpeningSeconds = 0;
  bool FOpeningDeadlineSet = false;
  std::chrono::steady_clock::time_point FOpeningDeadline;
  int32_t FOpeningTimeoutSet = -1;
};

// The span of a reply loop that reads its reply to the end whatever its
// values hold: a value longer than its limit reads as empty meanwhile, and
// RaiseDeferred, called once the reply's last message is read, raises the
// first such failure.  Leaving the span (by either way) restores what was
// set before and drops a failure not raised.
class TNetValueErrorDeferral {
 public:
  explicit TNetValueErrorDeferral(TNetMarshaller& marshaller)
      : FMarshaller(marshaller), FWasDeferred(marshaller.DeferValueErrors) {
    FMarshaller.DeferValueErrors = true;
  }
  ~TNetValueErrorDeferral() {
    FMarshaller.DeferValueErrors = FWasDeferred;
    if (!FWasDeferred) FMarshaller.DeferredValueError = nullptr;
  }
  TNetValueErrorDeferral(const TNetValueErrorDeferral&) = delete;
  TNetValueErrorDeferral& operator=(const TNetValueErrorDeferral&) = delete;

  void RaiseDeferred() {
    if (FWasDeferred || !FMarshaller.DeferredValueError) return;
    std::rethrow_exception(std::exchange(FMarshaller.DeferredValueError, nullptr));
  }

 private:
  TNetMarshaller& FMarshaller;
  const bool FWasDeferred;
};

// ---- Inline definitions -----------------------------------------------------

inline uint8_t TNetMarshaller::ReadUB1() {
  if (ReadPos >= ReadSize) FillReadBuffer();
  return ReadBuffer[static_cast<size_t>(ReadPos++)];
}

inline uint8_t TNetMarshaller::ReadMessageType() {
  uint8_t type = ReadUB1();
  while (type == kNetMessageServerPiggyback) {
    SkipServerPiggyback();
    type = ReadUB1();
  }
  return type;
}

inline bool TNetMarshaller::TakeShortCLR(std::span<const uint8_t>& value, int32_t limit) {
  const int32_t left = ReadSize - ReadPos;
  if (left <= 0) return false;
  const uint8_t* p = ReadBuffer.data() + ReadPos;
  const int32_t first = p[0];
  if (first == 0 || first == 255) {
    value = {};
    ++ReadPos;
    return true;
  }
  if (first > kClrMaxShort || first >= left || first > limit) return false;
  value = {p + 1, static_cast<size_t>(first)};
  ReadPos += first + 1;
  return true;
}

inline bool TNetMarshaller::ReadShortCLR(TBytes& out, int32_t limit) {
  std::span<const uint8_t> value;
  if (!TakeShortCLR(value, limit)) return false;
  if (out.capacity() < value.size())
    out.reserve(std::min(std::max(value.size(), kNetClrInitialCapacity), static_cast<size_t>(limit)));
  out.assign(value.begin(), value.end());
  return true;
}

}  // namespace kx

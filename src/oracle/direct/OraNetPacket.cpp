// The packet layer of TNetMarshaller: framing, the CONNECT exchange with one
// address, the DATA stream's packet source, markers, and the mapping of
// failures to OCI statuses.
#include "oracle/direct/OraNetPacket.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxWaitHook.h"
#include "net/KxSocketRoutines.h"
#include "net/KxVio.h"
#include "oracle/direct/OraNetAddress.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetIdentity.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSettings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

constexpr int32_t kPacketEndOfFileCode = 3113;
constexpr const char* SPacketEndOfFile = "ORA-03113: end-of-file on communication channel\n";

uint16_t PacketGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t PacketGet32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

void PacketPut16(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

void PacketPut32(uint8_t* p, uint32_t value) {
  PacketPut16(p, value >> 16);
  PacketPut16(p + 2, value);
}

[[noreturn]] void RaisePacketEndOfFile() { RaiseDBError(kPacketEndOfFileCode, SPacketEndOfFile); }

// Redirect data: the address text up to the first zero byte, the connect
// data after it.
TNetRedirect RedirectOf(const uint8_t* data, int32_t count) {
  const std::string_view text(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
  const size_t zero = text.find('\0');
  TNetRedirect redirect;
  redirect.Address = std::string(text.substr(0, zero));
  if (zero != std::string_view::npos) redirect.ConnectData = std::string(text.substr(zero + 1));
  return redirect;
}

std::string PacketDecimal(int64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The whole text as a decimal number; nothing for anything else.
bool ParseWholeNumber(std::string_view text, int64_t& value) {
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool IsTimeoutErrno(int32_t code) { return code == EAGAIN || code == EWOULDBLOCK || code == ETIMEDOUT; }

// A received marker that asks for a break (any but a data marker's reset).
bool IsBreakMarker(uint8_t markerType, uint8_t value) {
  return markerType == 0 || (markerType == kNetMarkerTypeData && value != kNetMarkerReset);
}

// The listener texts of the REFUSE errors a client tells apart.
struct TRefusalText {
  int32_t Code;
  const char* Message;
};
constexpr TRefusalText kRefusalTexts[] = {
    {12505, "ORA-12505: TNS:listener does not currently know of SID given in connect descriptor\n"},
    {12514, "ORA-12514: TNS:listener does not currently know of service requested in connect descriptor\n"},
    {12518, "ORA-12518: TNS:listener could not hand off client connection\n"},
    {12541, "ORA-12541: TNS:no listener\n"},
};

}  // namespace

// ---- Texts of failures

void AppendHostLine(std::string& text, std::string_view addressText) {
  // Before any address was tried there is none to name; a text passed on
  // from an earlier mapping names it already.
  if (addressText.empty() || text.find("<Host = ") != std::string::npos) return;
  // The address goes on a line of its own; a text that already ends a line
  // gets no second break.
  if (text.empty() || text.back() != '\n') text += '\n';
  text += "<Host = ";
  text += addressText;
  text += "> ";
}

bool IsNetworkText(std::string_view text) { return text.starts_with("NET: ") || text.starts_with("TNS:"); }

TNetRefusal RefusalOf(std::string_view text) {
  if (text.empty()) return {kNetConnectionRefused, SNetConnectionRefused};
  const std::string errText = ExtractDescriptorValue(text, "ERR");
  int64_t value = 0;
  if (!ParseWholeNumber(errText, value) || value > INT32_MAX) value = 0;
  for (const TRefusalText& known : kRefusalTexts)
    if (known.Code == value) return {known.Code, known.Message};
  if (value < 1) return {kNetConnectionRefused, SNetConnectionRefused};
  return {static_cast<int32_t>(value), "TNS:connection refused with error: ORA-" + errText + "\n"};
}

TNetRefusal SocketFailureOf(const SocketException& e, std::string_view addressText) {
  const int32_t code = e.ErrorCode;
  // What the system call or the resolver said, after the fixed text, where
  // the fixed text alone leaves the cause open.
  const auto withReason = [code](std::string text) { return text + " (" + SysErrorMessage(code) + ")"; };
  TNetRefusal result{kNetAdapterError, {}};
  if (code == 0) {
    result.Message = "NET: Network error (" + e.Message() + ")";
  } else if (code == ECONNREFUSED) {
    result = {kNetNoListener, withReason("NET: Service unavailable")};
  } else if (code < 0 || code == EADDRNOTAVAIL) {
    // A negative number is the resolver's: the host name is unknown.
    result = {kNetHostNotFound, withReason("NET: Invalid host")};
  } else if (code == ECONNRESET || code == EPIPE) {
    result = {kPacketEndOfFileCode, SPacketEndOfFile};
  } else if (IsTimeoutErrno(code)) {
    result = {kNetConnectTimedOut, "NET: Connection timed out"};
  } else {
    result.Message = withReason("NET: Network error (" + PacketDecimal(code) + ")");
  }
  AppendHostLine(result.Message, addressText);
  return result;
}

int32_t MapException(std::exception_ptr failure, TNetErrorHandle* errorHandle, std::string_view addressText,
                     const TNetCallStatusReader& readCallStatus) {
  auto record = [&](int32_t code, std::string message) {
    if (errorHandle) errorHandle->SetError(code, std::move(message));
  };
  // The network layer's own texts name the address tried.
  auto recordNetwork = [&](int32_t code, std::string message) {
    AppendHostLine(message, addressText);
    record(code, std::move(message));
  };
  if (errorHandle) errorHandle->Code = -1;
  try {
    std::rethrow_exception(failure);
  } catch (const EForkedAway& e) {
    // The session is another process's: as far as this one goes, it is
    // not connected.
    record(kNetNotConnected, e.Message());
  } catch (const ENetBreak&) {
    if (!readCallStatus) {
      recordNetwork(kNetCallCancelled, "NET: The call was interrupted by a break");
      return kNetStatusError;
    }
    int32_t code = 0;
    const int32_t status = readCallStatus(errorHandle, code);
    return status == kNetStatusError && code == kNetNoDataFound ? kNetStatusNoData : kNetStatusError;
  } catch (const ENetRefused& e) {
    recordNetwork(e.Code, e.Message());
  } catch (const EDBError& e) {
    // A server's error text starts with "ORA-"; the network layer's texts
    // with a code of their own (an invalid redirect, a server that does not
    // prove the password verifier, an unknown packet) start so.  The end of
    // the stream is the transport's own finding too (no server sends it),
    // whatever hung up: a listener that speaks TLS to a plain connect, say.
    if (IsNetworkText(e.Message()) || e.Code == kPacketEndOfFileCode)
      recordNetwork(e.Code, e.Message());
    else
      record(e.Code, e.Message());
  } catch (const SocketException& e) {
    TNetRefusal text = SocketFailureOf(e, addressText);
    record(text.Code, std::move(text.Message));
  } catch (const ENetError& e) {
    recordNetwork(e.Code == 0 ? kNetPacketWriterFailure : kNetProtocolError,
                  e.Code == 0 ? std::string(SNetPacketWriterFailure) : "NET: " + e.Message());
  } catch (const std::exception& e) {
    // A refusal of the client's own that has no code (an address it cannot
    // use, a password too long to send) or a failure of the language's
    // (memory, a length, a range) inside a call, which leaves the stream's
    // place unknown: the transport's code, never -1, which the call layer
    // reports as 1 (the code of ORA-00001).
    recordNetwork(kNetAdapterError, std::string("NET: ") + e.what());
  } catch (...) {
    recordNetwork(kNetAdapterError, "NET: Unexpected failure inside the client");
  }
  return kNetStatusError;
}

// ---- Connect requests

TNetConnectRequest TNetConnectRequest::ForText(std::string descriptor, int32_t connectTimeout) {
  TNetConnectRequest request;
  request.Descriptor = [text = std::move(descriptor)](const TNetMarshaller&) { return text; };
  request.ConnectTimeout = connectTimeout;
  return request;
}

// ---- Transport

void TNetMarshaller::RaiseTransportFailure() {
  if (!OpenedHere()) {
    // A wait that the fork generation's change ended (core/KxWaitHook.h).
    MarkBroken();
    RaiseForkedAway();
  }
  const bool timedOut = FTransport && IsTimeoutErrno(FTransport->LastErrorCode);
  // Whatever part of a packet came is lost: the stream is out of step.
  MarkBroken();
  if (timedOut) throw SocketException(SNetReceiveTimedOut, ETIMEDOUT);
  RaisePacketEndOfFile();
}

void TNetMarshaller::TransportReadFully(uint8_t* buffer, int32_t count) {
  CheckOpenedHere();
  if (!FTransport) RaisePacketEndOfFile();
  // What is read answers what was written.
  EndSendBatch();
  while (count > 0) {
    if (FOpeningDeadlineSet) ApplyOpeningDeadline();
    int32_t n = 0;
    try {
      n = FTransport->Read(buffer, 0, count);
    } catch (const SocketException&) {
      // A transport that throws its failure (TLS: an interrupted wait its
      // owner gave up) leaves the stream out of step as one that returns
      // nothing does.
      MarkBroken();
      CheckOpenedHere();
      throw;
    }
    if (n <= 0) RaiseTransportFailure();
    buffer += n;
    count -= n;
  }
}

void TNetMarshaller::SendPacket(uint8_t* packet, int32_t length, uint8_t type, uint8_t flags) {
  if (LargePacketLengths) {
    PacketPut32(packet, static_cast<uint32_t>(length));
  } else {
    PacketPut16(packet, static_cast<uint32_t>(length));
    PacketPut16(packet + 2, 0);
  }
  packet[4] = type;
  packet[5] = flags;
  PacketPut16(packet + 6, 0);
  CheckOpenedHere();
  bool sent = false;
  try {
    std::lock_guard<std::mutex> lock(FSendLock);
    if (!FTransport) RaisePacketEndOfFile();
    int32_t errorCode = 0;
    if (type == ptData && FBatching) {
      FUnsent.insert(FUnsent.end(), packet, packet + length);
      sent = FUnsent.size() < kNetSendBatchBytes || SendUnsentLocked(false, false, errorCode);
    } else {
      sent = SendUnsentLocked(true, false, errorCode) && FTransport->Write(packet, 0, length) == length;
    }
  } catch (const SocketException&) {
    // Part of a packet may have gone: as a failed send that returns.
    MarkBroken();
    CheckOpenedHere();
    throw;
  }
  if (!sent) RaiseTransportFailure();
}

void TNetMarshaller::BatchSends() {
  std::lock_guard<std::mutex> lock(FSendLock);
  FBatching = true;
}

bool TNetMarshaller::SendUnsentLocked(bool end, bool aside, int32_t& errorCode) {
  if (end) FBatching = false;
  if (FUnsent.empty()) return true;
  const auto length = static_cast<int32_t>(FUnsent.size());
  const int32_t sent =
      aside ? FTransport->WriteAside(FUnsent.data(), 0, length, errorCode) : FTransport->Write(FUnsent.data(), 0, length);
  // The room stays for the next batch.
  FUnsent.clear();
  return sent == length;
}

void TNetMarshaller::EndSendBatch() {
  CheckOpenedHere();
  bool sent = true;
  try {
    std::lock_guard<std::mutex> lock(FSendLock);
    if (!FBatching && FUnsent.empty()) return;
    if (!FTransport) RaisePacketEndOfFile();
    int32_t errorCode = 0;
    sent = SendUnsentLocked(true, false, errorCode);
  } catch (const SocketException&) {
    MarkBroken();
    CheckOpenedHere();
    throw;
  }
  if (!sent) RaiseTransportFailure();
}

void TNetMarshaller::SetTransportTimeout(int32_t seconds) {
  // The socket's options are the other process's too.
  if (FTransport && OpenedHere()) FTransport->SetReceiveTimeout(seconds);
}

TNetMarshaller::TRestoreTimeout::TRestoreTimeout(TNetMarshaller& owner, int32_t seconds) : Owner(owner) {
  Owner.SetTransportTimeout(seconds);
}

TNetMarshaller::TRestoreTimeout::~TRestoreTimeout() {
  try {
    Owner.SetTransportTimeout(Owner.ReceiveTimeout);
  } catch (...) {
  }
}

// ---- Packets

void TNetMarshaller::WriteHeader(int32_t length, uint8_t type, uint8_t flags) {
  if (type != ptMarker && length > kNetDataHeaderSize && Ano->Active)
    length = Ano->EncryptPacket(WriteBuffer, length);
  SendPacket(WriteBuffer.data(), length, type, flags);
}

int32_t TNetMarshaller::ReadPacket(uint8_t& type, uint8_t& flags) {
  uint8_t* p = ReadBuffer.data();
  TransportReadFully(p, kNetPacketHeaderSize);
  const uint32_t length = LargePacketLengths ? PacketGet32(p) : PacketGet16(p);
  type = p[4];
  flags = p[5];
  // A header that cannot be one leaves no way to find the next packet.
  const int32_t headerError = type >= 20                                               ? 204
                              : length > ReadBuffer.size()                             ? 203
                              : length < static_cast<uint32_t>(kNetPacketHeaderSize) ? 207
                                                                                       : 0;
  if (headerError != 0) {
    MarkBroken();
    RaiseNetError(headerError);
  }
  TransportReadFully(p + kNetPacketHeaderSize, static_cast<int32_t>(length) - kNetPacketHeaderSize);
  int32_t result = static_cast<int32_t>(length);
  if (type != ptMarker && result > kNetDataHeaderSize && Ano->Active) result = Ano->DecryptPacket(ReadBuffer, result);
  return result;
}

void TNetMarshaller::FlushData(uint16_t dataFlags) {
  PacketPut16(WriteBuffer.data() + kNetPacketHeaderSize, dataFlags);
  const int32_t length = WritePos;
  WritePos = kNetDataHeaderSize;
  ++DataPacketsSent;
  WriteHeader(length, ptData, 0);
  // An end of file closes the stream: nothing may wait behind it.
  if (dataFlags != 0) EndSendBatch();
}

void TNetMarshaller::ReadNextPacket() {
  if (WritePos > kNetDataHeaderSize) FlushData(0);
  if (FBreakWhenSent) {
    // The request is out whole: the interrupt heard while it went breaks
    // the call now, between packets.
    EndSendBatch();
    BreakHeldInterrupt();
  }
  FRequestOpen = false;
  bool markerSeen = false;
  for (;;) {
    // ReadSize stays 0 until a packet is complete, so a failed read leaves
    // nothing half-read behind.
    ReadSize = 0;
    ReadPos = 0;
    const int32_t length = ReadDataPacket(markerSeen);
    ReadSize = length;
    ReadPos = kNetDataHeaderSize;
    if (!markerSeen) return;
    const uint8_t first = ReadBuffer[kNetDataHeaderSize];
    if (first == kNetMessageInterrupt) {
      SendMessage19();
      markerSeen = false;
      continue;
    }
    if (first != kNetMessageError) return;
    ReadPos = kNetDataHeaderSize + 1;
    if (NetReadLeadingErrorCode(*this) == kNetNoDataFound) {
      ReadPos = kNetDataHeaderSize;
      return;
    }
    ReadPos = kNetDataHeaderSize + 1;
    throw ENetBreak(std::string());
  }
}

void TNetMarshaller::SetWriteLimit(int32_t checksumLength, bool cipherActive) {
  const int32_t unit = std::min<int32_t>(Sdu, static_cast<int32_t>(WriteBuffer.size()));
  const int32_t digest = std::max(checksumLength, 0);
  int32_t limit = unit;
  if (cipherActive) {
    // Payload and digest padded to whole 16-byte blocks, then the pad-count
    // byte and the key-mix byte: 10 + blocks + 2 must stay within the unit.
    limit = kNetDataHeaderSize + (unit - kNetDataHeaderSize - 2) / 16 * 16 - digest;
  } else if (digest > 0) {
    limit = unit - 1 - digest;  // the digest, then the key-mix byte
  }
  WriteLimit = std::clamp(limit, kNetDataHeaderSize + 1, static_cast<int32_t>(WriteBuffer.size()));
}

// ---- Markers

void TNetMarshaller::SendMarker(uint8_t value) {
  uint8_t marker[kNetMarkerSize] = {};
  marker[8] = kNetMarkerTypeData;
  marker[10] = value;
  if (LargePacketLengths)
    PacketPut32(marker, kNetMarkerSize);
  else
    PacketPut16(marker, kNetMarkerSize);
  marker[4] = ptMarker;
  CheckOpenedHere();
  std::lock_guard<std::mutex> lock(FSendLock);
  if (!FTransport) RaisePacketEndOfFile();
  // A break may go from another thread while the owner reads: the send
  // keeps its failure to itself, leaving the reader's last error alone.
  // Packets written before it go first, as they would have gone one by one.
  int32_t errorCode = 0;
  if (!SendUnsentLocked(true, true, errorCode) ||
      FTransport->WriteAside(marker, 0, kNetMarkerSize, errorCode) != kNetMarkerSize) {
    if (IsTimeoutErrno(errorCode)) throw SocketException(SNetReceiveTimedOut, ETIMEDOUT);
    RaisePacketEndOfFile();
  }
}

void TNetMarshaller::SendBreak() {
  CheckOpenedHere();
  CheckConnected();
  // Counted first: the server may answer before this thread runs again,
  // and the reader that takes the answer in must find it counted.
  BreaksSent.fetch_add(1, std::memory_order_acq_rel);
  try {
    SendMarker(kNetMarkerBreak);
  } catch (...) {
    BreaksSent.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
}

void TNetMarshaller::Reset() {
  CheckConnected();
  SendMarker(kNetMarkerReset);
  if (!BreakPending) return;
  // The server's reset may be preceded by any amount of data in flight; the
  // whole wait is bounded, not only each read.
  const int32_t waitSeconds = BreakWaitSeconds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  TRestoreTimeout restore(*this, waitSeconds);
  while (BreakPending) {
    if (std::chrono::steady_clock::now() > deadline) {
      MarkBroken();
      throw SocketException(SNetReceiveTimedOut, ETIMEDOUT);
    }
    uint8_t type = 0;
    uint8_t flags = 0;
    const int32_t length = ReadPacket(type, flags);
    if (type == ptMarker && length >= kNetMarkerSize && ReadBuffer[8] == kNetMarkerTypeData &&
        ReadBuffer[10] == kNetMarkerReset)
      BreakPending = false;
  }
  FInterruptBreakSent = false;
}

bool TNetMarshaller::BreakForInterrupt() {
  // While the answer to an earlier call's break is read, nothing of this
  // call has gone out: the interrupt is this call's, which BeginRequest
  // then ends unsent.
  // A wait of another process's session ends, and no break goes.
  if (!OpenedHere()) return false;
  if (FSettling) return HoldInterrupt();
  if (!BreakOnInterrupt || FInterruptBreakSent) return false;
  FInterruptBreakSent = true;
  try {
    SendBreak();
  } catch (...) {
    return false;
  }
  // The host's wait for the answer counts from the break.
  KxWaitProgress();
  return true;
}

bool TNetMarshaller::HoldInterrupt() {
  if (!OpenedHere()) return false;
  if (!BreakOnInterrupt || FBreakWhenSent || (FInterruptBreakSent && !FSettling)) return false;
  FBreakWhenSent = true;
  return true;
}

void TNetMarshaller::BreakHeldInterrupt() {
  if (!FBreakWhenSent) return;
  FBreakWhenSent = false;
  // A break that cannot go leaves the call to end as it would: the
  // interrupt is reported when it returns.
  (void)BreakForInterrupt();
}

void TNetMarshaller::SendMessage19() {
  PacketPut16(WriteBuffer.data() + kNetPacketHeaderSize, 0);
  WriteBuffer[kNetDataHeaderSize] = kNetMessageInterrupt;
  WriteHeader(kNetDataHeaderSize + 1, ptData, 0);
}

void TNetMarshaller::TakeMarker(int32_t length) {
  if (length < kNetMarkerSize) {
    MarkBroken();
    RaiseNetProtocolText(SNetInvalidMarker);
  }
  BreakPending = IsBreakMarker(ReadBuffer[8], ReadBuffer[10]);
  // Every break sent so far is answered by this exchange: the server merges
  // the breaks that reach it before its reset.
  const uint32_t sent = BreaksSent.load(std::memory_order_acquire);
  Reset();
  Ano->ResetCiphers();
  BreaksSettled = sent;
}

int32_t TNetMarshaller::ReadDataPacket(bool& markerSeen) {
  for (;;) {
    uint8_t type = 0;
    uint8_t flags = 0;
    const int32_t length = ReadPacket(type, flags);
    if (type == ptMarker) {
      TakeMarker(length);
      markerSeen = true;
      continue;
    }
    if (type != ptData) {
      MarkBroken();
      RaiseNetError(205);
    }
    if (length > kNetDataHeaderSize) return length;
    PassEmptyData(length);
  }
}

void TNetMarshaller::PassEmptyData(int32_t length) {
  // The peer's last word: nothing will follow it.
  if (length == kNetDataHeaderSize && (PacketGet16(ReadBuffer.data() + 8) & kNetDataFlagEof) != 0) {
    MarkBroken();
    RaisePacketEndOfFile();
  }
}

// ---- Requests

void TNetMarshaller::BeginRequest() {
  // What the last reply left unread belongs to no call: the two sides no
  // longer agree where replies end.
  if (ReadPos < ReadSize) RaiseProtocolError();
  // An interrupt held for a request given up while written went with its
  // call, which reported it.
  FBreakWhenSent = false;
  {
    struct TSettling {
      bool& Flag;
      ~TSettling() { Flag = false; }
    } settling{FSettling = true};
    if (BreaksSent.load(std::memory_order_acquire) != BreaksSettled) SettleBreak();
    CheckNoStrayPacket();
  }
  // An interrupt heard meanwhile is this call's, and nothing of the call
  // has gone out: it ends here, unsent, as a call its break ended.
  if (std::exchange(FBreakWhenSent, false)) RaiseDBError(kNetCallCancelled, SNetCallCancelled);
  FRequestOpen = true;
}

void TNetMarshaller::CheckNoStrayPacket() {
  if (!Adapter || !FTransport) return;
  for (;;) {
    bool waiting = FTransport->BufferedCount() > 0;
    // Over TLS a readable socket may hold only the protocol's own records,
    // and reading them would wait for data that never comes: there only the
    // bytes received already count.
    if (!waiting && Protocol != "TCPS") {
      try {
        waiting = FTransport->WaitForData();
      } catch (const std::exception&) {
        return;  // a transport that cannot tell: the reply's reader finds out
      }
    }
    if (!waiting) return;
    uint8_t type = 0;
    uint8_t flags = 0;
    const int32_t length = ReadPacket(type, flags);
    if (type == ptMarker) {
      TakeMarker(length);
      TakeBreakAnswer(true);
    } else if (type == ptData && length <= kNetDataHeaderSize) {
      PassEmptyData(length);
    } else {
      RaiseProtocolError();
    }
  }
}

void TNetMarshaller::SettleBreak() {
  TRestoreTimeout restore(*this, BreakWaitSeconds());
  TakeBreakAnswer(false);
}

void TNetMarshaller::TakeBreakAnswer(bool markerSeen) {
  for (;;) {
    ReadDataPacket(markerSeen);
    // A reply after the call's own had ended.
    if (!markerSeen) RaiseProtocolError();
    if (ReadBuffer[kNetDataHeaderSize] != kNetMessageInterrupt) break;
    SendMessage19();
  }
  // The answer to the break (the cancel error) concerns a call that has
  // returned already.
  ReadSize = 0;
  ReadPos = 0;
}

void TNetMarshaller::MarkBroken() noexcept {
  {
    std::lock_guard<std::mutex> lock(FSendLock);
    FTransport = nullptr;
    FBatching = false;
    FUnsent.clear();
    // The adapter's transport is closed but the adapter kept: SendBreak on
    // another thread may be asking it whether it is connected.  Another
    // process's transport is left open: closing it would shut the socket
    // down under that process.
    if (Adapter && OpenedHere()) {
      try {
        if (TKxVio* vio = Adapter->GetVio()) vio->Close();
      } catch (...) {
      }
    }
  }
  WritePos = kNetDataHeaderSize;
  ReadSize = 0;
  ReadPos = 0;
  BreakPending = false;
  FBreakWhenSent = false;
  FRequestOpen = false;
  BreaksSettled = BreaksSent.load(std::memory_order_acquire);
}

void TNetMarshaller::RaiseProtocolError() {
  MarkBroken();
  RaiseDBError(kNetProtocolError, SNetProtocolError);
}

// ---- The opening

void TNetMarshaller::BeginOpening(int32_t seconds) {
  FOpeningSeconds = std::max(seconds, 0);
  FOpeningDeadlineSet = false;
}

void TNetMarshaller::ContinueOpening(int32_t milliseconds) {
  FOpeningSeconds = 0;
  FOpeningDeadlineSet = true;
  FOpeningDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 1));
}

void TNetMarshaller::EndOpening() {
  FOpeningSeconds = 0;
  FOpeningDeadlineSet = false;
  try {
    SetTransportTimeout(ReceiveTimeout);
  } catch (...) {  // a transport that fails shows it to the next call
  }
}

int32_t TNetMarshaller::OpeningSecondsLeft() {
  if (!FOpeningDeadlineSet) return ConnectTimeout;
  const auto left = FOpeningDeadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    MarkBroken();
    throw SocketException(SNetReceiveTimedOut, ETIMEDOUT);
  }
  // Whole seconds, rounded up: the transports count in seconds.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, 1, INT32_MAX));
}

void TNetMarshaller::ApplyOpeningDeadline() { FTransport->SetReceiveTimeout(OpeningSecondsLeft()); }

// ---- Connection

bool TNetMarshaller::IsConnected() const {
  if (Adapter) return Adapter->IsConnected();
  return FTransport && FTransport->GetConnected();
}

void TNetMarshaller::CheckConnected() const {
  if (!IsConnected()) RaiseDBError(kNetNotConnected, SNetNotConnected);
}

void TNetMarshaller::CreateAdapter(const std::string& certDN) {
  TNetAdapterOptions options;
  options.IOHandler = IOHandler;
  options.SSLOptions = SSLOptions;
  options.SSHOptions = SSHOptions;
  options.HttpOptions = HttpOptions;
  options.ProxyOptions = ProxyOptions;
  std::unique_ptr<TNetTransportAdapter> adapter = CreateNetAdapter(Protocol, certDN, options);
  FTransport = nullptr;
  Adapter = std::move(adapter);
}

void TNetMarshaller::OpenAdapter() {
  {
    std::lock_guard<std::mutex> lock(FSendLock);
    FTransport = nullptr;
    FOpenedIn = ForkGeneration();
    FBatching = false;
    FUnsent.clear();
  }
  const TIPVersion version = IPVersion <= ivIPBoth ? static_cast<TIPVersion>(IPVersion) : ivIPv4;
  const int32_t bufferSize = SduRequested <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int32_t>(SduRequested) : 0;
  Adapter->Open(version, Host, static_cast<int32_t>(Port), OpeningSecondsLeft(), bufferSize);
  FTransport = Adapter->GetVio();
  if (FTransport) {
    FTransport->OnInterrupt = [this] { return BreakForInterrupt(); };
    FTransport->OnSendInterrupt = [this] { return HoldInterrupt(); };
  }
  SetTransportTimeout(ConnectTimeout);
}

void TNetMarshaller::ResetPacketState() {
  {
    // Packets of an earlier connection go nowhere.
    std::lock_guard<std::mutex> lock(FSendLock);
    FBatching = false;
    FUnsent.clear();
  }
  Sdu = FInitialSdu;
  Tdu = kNetDefaultTdu;
  WriteLimit = std::min<int32_t>(Sdu, static_cast<int32_t>(WriteBuffer.size()));
  WritePos = kNetDataHeaderSize;
  ReadSize = 0;
  ReadPos = 0;
  TnsVersion = 0;
  LargePacketLengths = false;
  BreakPending = false;
  BreakOnInterrupt = false;
  FInterruptBreakSent = false;
  FBreakWhenSent = false;
  FRequestOpen = false;
  // Breaks meant for an earlier connection have nobody left to answer them.
  BreaksSettled = BreaksSent.load(std::memory_order_acquire);
}

int32_t TNetMarshaller::ReadConnectReply(uint8_t& type, uint8_t& flags) {
  try {
    return ReadPacket(type, flags);
  } catch (const ENetError& e) {
    // A header no TNS packet has, in answer to a CONNECT: something else
    // listens there (an SSH server's banner, an HTTP reply).
    if (e.Code != 203 && e.Code != 204 && e.Code != 207) throw;
    throw ENetError(e.Code, e.Message() + SNetNotAListener);
  }
}

void TNetMarshaller::ConnectToAddress(const TNetConnectRequest& request) {
  Ano->Enabled = DirectModeSettings().RequestNetworkServices;
  ConnectTimeout = request.ConnectTimeout > 0 ? request.ConnectTimeout : kNetDefaultConnectTimeout;
  // Each address gets the whole opening time: one that does not answer
  // must not use up the time of the next.
  FOpeningDeadlineSet = FOpeningSeconds > 0;
  if (FOpeningDeadlineSet) FOpeningDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(FOpeningSeconds);
  CreateAdapter(request.CertDN);
  ResetPacketState();
  try {
    OpenAdapter();
    std::string stored;
    int32_t hops = 0;
    for (;;) {
      if (stored.empty())
        SendConnect(Ano->Enabled, request.Descriptor ? request.Descriptor(*this) : std::string());
      else
        SendConnect(Ano->Enabled, stored);
      uint8_t type = 0;
      uint8_t flags = 0;
      const int32_t length = ReadConnectReply(type, flags);
      if (type == ptAccept) {
        ReadAccept(length);
        break;
      }
      if (type == ptRefuse) RaiseRefuse(length);
      if (type != ptRedirect && type != ptResend) RaiseDBError(kNetUnknownPacket, SNetUnknownError);
      if (++hops > kNetMaxConnectHops) RaiseNetErrorText(Format(SNetTooManyHops, {kNetMaxConnectHops}));
      if (type == ptResend) {
        Adapter->Renegotiate();
        continue;
      }
      TNetRedirect redirect = ReceiveRedirect(length);
      FollowRedirect(redirect);
      stored = std::move(redirect.ConnectData);
    }
    if (Ano->IsRequired())
      Ano->Negotiate();
    else
      Ano->Enabled = false;
    SetTransportTimeout(ReceiveTimeout);
  } catch (...) {
    FTransport = nullptr;
    Adapter.reset();
    throw;
  }
}

void TNetMarshaller::Connect(const TNetAddressList& list, int32_t connectTimeout, bool noUserName) {
  AddressText = BuildAddressText(list);
  ConnectAddressList(list, AddressIndex, [&](const TNetAddress& address) {
    Protocol = address.Protocol;
    Host = address.Host;
    Port = static_cast<uint32_t>(address.Port);
    SID = address.SID;
    ServiceName = address.ServiceName;
    TNetConnectRequest request;
    request.CertDN = address.CertDN;
    request.ConnectTimeout = connectTimeout;
    request.NoUserName = noUserName;
    // Protocol is the adapter's by now, and after a REDIRECT without connect
    // data Host, Port, SID and ServiceName name the listener's new address.
    request.Descriptor = [&address](const TNetMarshaller& m) {
      TNetAddress current = address;
      current.Protocol = m.Protocol;
      current.Host = m.Host;
      current.Port = static_cast<int32_t>(m.Port);
      current.SID = m.SID;
      current.ServiceName = m.ServiceName;
      return BuildConnectDescriptor(current, m.Identity->ProgramName, m.Identity->Terminal, m.Identity->OSUser);
    };
    ConnectToAddress(request);
  });
}

void TNetMarshaller::FollowRedirect(const TNetRedirect& redirect) {
  if (redirect.Address.empty()) RaiseNetErrorText(kNetInvalidRedirect, SNetInvalidRedirect);
  const std::string host = ExtractDescriptorValue(redirect.Address, "HOST");
  const std::string portText = ExtractDescriptorValue(redirect.Address, "PORT");
  const std::string sid = ExtractDescriptorValue(redirect.Address, "SID");
  const std::string serviceName = ExtractDescriptorValue(redirect.Address, "SERVICE_NAME");
  int64_t port = 0;
  if (!ParseWholeNumber(portText, port) || port < 1 || port > 65535)
    RaiseNetErrorText(std::string(SNetInvalidPort) + portText);
  // The listener's values name the next address and may end up in a
  // descriptor: none may add keys to it.
  CheckDescriptorValue("HOST", host);
  CheckDescriptorValue("SID", sid);
  CheckDescriptorValue("SERVICE_NAME", serviceName);
  // A redirect that names no host keeps the listener's host rather than
  // falling back to the local one.
  if (!host.empty()) Host = host;
  if (!sid.empty()) {
    SID = sid;
    ServiceName.clear();
  }
  if (!serviceName.empty()) {
    ServiceName = serviceName;
    SID.clear();
  }
  Port = static_cast<uint32_t>(port);
  FTransport = nullptr;
  Adapter->Close();
  OpenAdapter();
}

void TNetMarshaller::Disconnect() {
  if (!OpenedHere()) {
    // Nothing goes to another process's session, and its transport is not
    // closed under it: the adapter is left as it is.
    FTransport = nullptr;
    (void)Adapter.release();
  }
  if (FTransport && IsConnected()) {
    try {
      FlushData(kNetDataFlagEof);
    } catch (const std::exception&) {
      // The connection is going anyway; a peer that left first is no error.
    }
  }
  WritePos = kNetDataHeaderSize;
  FTransport = nullptr;
  Adapter.reset();
  Host.clear();
  Port = 0;
  SID.clear();
  ServiceName.clear();
}

void TNetMarshaller::SendConnect(bool anoWanted, std::string_view connectData) {
  const int32_t buffer = static_cast<int32_t>(std::min<size_t>(WriteBuffer.size(), UINT16_MAX));
  const bool inlineData = connectData.size() < static_cast<size_t>(kNetConnectInlineLimit);
  const int32_t limit = inlineData ? buffer - kNetConnectHeaderSize : buffer - kNetDataHeaderSize;
  if (connectData.size() > static_cast<size_t>(std::max(limit, 0)))
    RaiseNetErrorText(Format(SNetConnectDataTooLong,
                             {static_cast<int64_t>(connectData.size()), std::max(buffer - kNetDataHeaderSize, 0)}));
  const int32_t n = static_cast<int32_t>(connectData.size());
  uint8_t* p = WriteBuffer.data();
  std::fill_n(p, kNetConnectHeaderSize + (inlineData ? n : 0), 0);
  PacketPut16(p + 8, kNetConnectVersion);
  PacketPut16(p + 10, kNetLowestVersion);
  PacketPut16(p + 14, static_cast<uint32_t>(Sdu));
  PacketPut16(p + 16, static_cast<uint32_t>(Tdu));
  PacketPut16(p + 18, kNetProtocolCharacteristics);
  PacketPut16(p + 22, 1);
  PacketPut16(p + 24, static_cast<uint32_t>(n));
  PacketPut16(p + 26, kNetConnectHeaderSize);
  p[32] = p[33] = anoWanted ? kNetConnectFlagsServices : kNetConnectFlagsNoServices;
  if (inlineData) {
    std::memcpy(p + kNetConnectHeaderSize, connectData.data(), connectData.size());
    SendPacket(p, kNetConnectHeaderSize + n, ptConnect, 0);
    return;
  }
  SendPacket(p, kNetConnectHeaderSize, ptConnect, 0);
  PacketPut16(p + kNetPacketHeaderSize, 0);
  std::memcpy(p + kNetDataHeaderSize, connectData.data(), connectData.size());
  SendPacket(p, kNetDataHeaderSize + n, ptData, 0);
}

void TNetMarshaller::ReadAccept(int32_t length) {
  const uint8_t* p = ReadBuffer.data();
  if (length < kNetAcceptMinSize) RaiseNetProtocolText(SNetInvalidAccept);
  const uint16_t version = PacketGet16(p + 8);
  uint32_t sdu = PacketGet16(p + 12);
  uint32_t tdu = PacketGet16(p + 14);
  if (version >= kNetLargeSduVersion) {
    if (length < kNetAcceptLargeSize) RaiseNetProtocolText(SNetInvalidAccept);
    sdu = PacketGet32(p + kNetAcceptLargeSduOffset);
    tdu = PacketGet32(p + kNetAcceptLargeSduOffset + 4);
  }
  const uint32_t session = std::min<uint32_t>({sdu, tdu, static_cast<uint32_t>(INT32_MAX)});
  if (session < static_cast<uint32_t>(kNetMinimumSdu))
    RaiseNetErrorText(Format(SNetSduTooSmall, {static_cast<int64_t>(session), kNetMinimumSdu}));
  Sdu = static_cast<int32_t>(session);
  Tdu = static_cast<int32_t>(std::min<uint32_t>(tdu, INT32_MAX));
  WriteLimit = std::min<int32_t>(Sdu, static_cast<int32_t>(WriteBuffer.size()));
  TnsVersion = version;
  LargePacketLengths = version >= kNetLargeSduVersion;
  Ano->SetConnectInfo(version, PacketGet16(p + 10), PacketGet16(p + 16), p[22], p[23]);
}

void TNetMarshaller::RaiseRefuse(int32_t length) {
  std::string text;
  if (length > kNetRefuseTextOffset) {
    const int32_t declared = PacketGet16(ReadBuffer.data() + 10);
    const int32_t n = std::min(declared, length - kNetRefuseTextOffset);
    text.assign(reinterpret_cast<const char*>(ReadBuffer.data()) + kNetRefuseTextOffset, static_cast<size_t>(n));
  }
  const TNetRefusal refusal = RefusalOf(text);
  throw ENetRefused(refusal.Code, refusal.Message);
}

TNetRedirect TNetMarshaller::ReadRedirect(int32_t length) {
  if (length <= kNetRedirectDataOffset) return {};
  const int32_t declared = PacketGet16(ReadBuffer.data() + 8);
  return RedirectOf(ReadBuffer.data() + kNetRedirectDataOffset, std::min(declared, length - kNetRedirectDataOffset));
}

TNetRedirect TNetMarshaller::ReceiveRedirect(int32_t length) {
  if (length != kNetRedirectDataOffset || PacketGet16(ReadBuffer.data() + 8) == 0) return ReadRedirect(length);
  const int32_t declared = PacketGet16(ReadBuffer.data() + 8);
  uint8_t type = 0;
  uint8_t flags = 0;
  const int32_t dataLength = ReadPacket(type, flags);
  if (type != ptData) RaiseDBError(kNetUnknownPacket, SNetUnknownError);
  return RedirectOf(ReadBuffer.data() + kNetDataHeaderSize,
                    std::clamp(dataLength - kNetDataHeaderSize, 0, declared));
}

}  // namespace kx

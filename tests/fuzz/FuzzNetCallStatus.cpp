// Fuzz target: the end of a call, the call status with its error block,
// warnings and the status after a break, over a server's byte stream.
//
// Input: a configuration byte (bits 0-2 the TTC version; bit 3 an error
// handle is given; bit 4 a statement is given; bit 5 short transport reads;
// bits 6-7 the DATA packet size), a capability byte (below), a count of
// operations, the operations (one byte each, the reader by its value modulo
// 5), then the stream framed into DATA packets.  The operations run until
// one raises, as a connection would be dropped; what they return and leave
// in the handle and statement is checked after each.
//
// The capability byte builds the two compile-time vectors whose promises
// shape the error block (NetCallStatusFields): the client's own vector of
// the TTC version (which announces the end-of-call status), with bit 0
// field version 15 in place of 7, as a newer client would, and bit 3 big
// CLR chunks; the server's with bit 1 the end-of-call status, bit 2 the
// sequence, bit 4 big chunks and bits 5-7 the field version by
// kServerFieldVersions (0: a vector too short to have one).  Below TTC
// version 6 neither side has a vector.
#include <cstring>
#include <exception>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetNegotiation.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx::fuzz::callstatus {

constexpr uint8_t kTtcVersions[] = {5, 6, 9, 12, 13, 18, 21, 13};
constexpr size_t kChunks[] = {1, 7, 255, 8000};
constexpr uint8_t kServerFieldVersions[] = {0, 6, 7, 8, 12, 14, 15, 20};

// The kNetStatus* flags of a capability byte, through the vectors it
// stands for.
uint8_t StatusFieldsOf(uint8_t ttcVersion, uint8_t caps) {
  if (ttcVersion < 6) return 0;
  TBytes server(kNetCompileCapsSize, 0);
  const uint8_t serverField = kServerFieldVersions[caps >> 5];
  if (serverField == 0) server.resize(kNetCapsFieldVersion);
  else server[kNetCapsFieldVersion] = serverField;
  if (server.size() > kNetCapsOci1) {
    if (caps & 0x02) server[kNetCapsTtc1] |= kNetCapsEndOfCallStatus;
    if (caps & 0x04) server[kNetCapsOci1] |= kNetCapsSequence;
    if (caps & 0x10) server[kNetCapsTtc3] |= kNetCapsBigChunks;
  }
  TBytes client = NetClientCompileCaps(ttcVersion, server, false, true, false);
  if (caps & 0x01) client[kNetCapsFieldVersion] = 15;
  if ((caps & 0x08) && client.size() > kNetCapsTtc3) client[kNetCapsTtc3] |= kNetCapsBigChunks;
  const uint8_t fields = NetCallStatusFields(client, server);
  // The client's own vector announces the end-of-call status: the server's
  // byte 15 decides it, and its byte 16 the sequence.
  const bool serverStatus = server.size() > kNetCapsOci1 && (caps & 0x02);
  KX_FUZZ_CHECK(((fields & kNetStatusEndOfCall) != 0) == serverStatus);
  KX_FUZZ_CHECK(((fields & kNetStatusSequence) != 0) == (server.size() > kNetCapsOci1 && (caps & 0x04)));
  // The own vector promises neither the 20c fields nor big chunks.
  if ((caps & 0x09) == 0) KX_FUZZ_CHECK((fields & (kNetStatus20c | kNetStatusBigChunks)) == 0);
  // The wide fields stay open only where the status does not settle them.
  if (fields & kNetStatusWideUnsettled)
    KX_FUZZ_CHECK((fields & kNetStatusWide) && !(fields & kNetStatusEndOfCall));
  return fields;
}

void CheckStatement(const TNetStatementStatus& statement) {
  KX_FUZZ_CHECK(statement.LastUrowid.empty() || statement.LastUrowid.back() == 0);
}

void RunOperation(TNetServiceContext& context, TNetErrorHandle* error, TNetStatementStatus* statement, uint8_t op) {
  switch (op % 5) {
    case 0: {
      const int32_t status = context.ReadCallEnd(error);
      KX_FUZZ_CHECK(status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_ERROR);
      break;
    }
    case 1: {
      int32_t code = -12345;
      const int32_t status = context.ReadCallStatus(error, code, statement);
      KX_FUZZ_CHECK(code != -12345);
      KX_FUZZ_CHECK(status == OCI_ERROR ? code != 0 : code == 0);
      KX_FUZZ_CHECK(status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_ERROR);
      // The first call status read settles the wide fields for good.
      KX_FUZZ_CHECK((context.GetMarshaller().CallStatusFields & kNetStatusWideUnsettled) == 0);
      if (error) {
        KX_FUZZ_CHECK(error->Code == (status == OCI_SUCCESS_WITH_INFO ? kNetCompileErrorCode : code));
        KX_FUZZ_CHECK(error->Errors.Count() <= 65535);
        KX_FUZZ_CHECK(status != OCI_SUCCESS || error->Message.empty());
      }
      break;
    }
    case 2: {
      const int32_t status = context.ReadWarning(error);
      KX_FUZZ_CHECK(status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO);
      const TNetMarshaller& m = context.GetMarshaller();
      KX_FUZZ_CHECK(m.ReadPos == m.ReadSize);
      break;
    }
    case 3: {
      const int32_t status = context.MapException(std::make_exception_ptr(ENetBreak()), error, statement);
      KX_FUZZ_CHECK(status == OCI_NO_DATA || status == OCI_ERROR);
      KX_FUZZ_CHECK(status != OCI_NO_DATA || !error || error->Code == kNetNoDataCode);
      break;
    }
    default:
      NetReadLeadingErrorCode(context.GetMarshaller());
      break;
  }
  if (statement) CheckStatement(*statement);
}

}  // namespace kx::fuzz::callstatus

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::callstatus;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const uint8_t caps = input.Byte();
  const size_t opCount = input.Byte() % 16;
  const std::span<const uint8_t> ops = input.Take(opCount);
  const std::span<const uint8_t> stream = input.Rest();

  test::TNetMemoryVio vio(test::NetDataPackets(stream, kChunks[config >> 6]));
  vio.MaxRead = (config & 0x20) ? 3 : 0;
  TNetEnvironmentHandle environment(0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = kTtcVersions[config & 7];
  m.CallStatusFields = StatusFieldsOf(m.TtcVersion, caps);
  context.TtcVersion = m.TtcVersion;
  TNetErrorHandle error(&environment);
  TNetStatementStatus statement;
  TNetErrorHandle* errorArg = (config & 0x08) ? &error : nullptr;
  TNetStatementStatus* statementArg = (config & 0x10) ? &statement : nullptr;
  for (uint8_t op : ops) {
    try {
      RunOperation(context, errorArg, statementArg, op);
    } catch (const Exception&) {
      break;
    }
    KX_FUZZ_CHECK(m.ReadPos >= 0 && m.ReadPos <= m.ReadSize &&
                  m.ReadSize <= static_cast<int32_t>(m.ReadBuffer.size()));
  }
  return 0;
}

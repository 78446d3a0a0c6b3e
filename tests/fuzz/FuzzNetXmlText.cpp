// Fuzz target: an XMLType value turned into text and made from text on the
// server, over a server's byte stream: the replies to the PL/SQL blocks of
// the conversions (their out binds: the XMLType image, the VARCHAR2 text,
// the CLOB locator), and the XML text stream, which opens the value's CLOB
// form and reads it piece by piece through the LOB calls.
//
// Input: a configuration byte (bits 0-1 the conversion: 0 text to XMLType,
// 1 XMLType to text, 2 the text stream, 3 CLOB to XMLType; bit 2 a UTF-16
// environment; bits 3-4 the DATA packet size; bit 5 short transport reads;
// bits 6-7 the TTC version), a size byte (the text's length for conversion
// 0, the stream's read buffer in units of 16 bytes, less one, for 2), the
// text for conversion 0, then the stream framed into DATA packets (a call
// goes out only once the reply before it is read to a packet's end: the
// seeds recorded from the test server use packets of one byte).  The
// XMLType value converted to text holds a small document.  Each conversion
// returns a status and keeps its promises on the text, the value and the
// stream's pieces; no handle may outlive the service context.
#include <cstdint>
#include <memory>
#include <string>

#include "../oracle/direct/NetMemoryVio.h"
#include "../oracle/direct/NetObjectTypes.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::fuzz::xmltext {

// The first is what the test server and our client agree on.
constexpr uint8_t kTtcVersions[] = {18, 11, 13, 21};
constexpr size_t kChunks[] = {1, 7, 255, 8000};
// The longest text the XMLType-to-text block returns.
constexpr size_t kTextLimit = 16384;
// Enough reads for any stream the input can describe.
constexpr int kReadGuard = 100000;
constexpr size_t kLobImage = 40;
// The document of the value converted: the image body's version, its UB4
// flags 4 (text follows) and the text.
constexpr uint8_t kDocument[] = {0x01, 0x00, 0x00, 0x00, 0x04, '<', 'a', '>', 'x', '<', '/', 'a', '>'};

bool IsStatus(int32_t status) {
  return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_NO_DATA || status == OCI_ERROR;
}

// A status that is a failure has the error handle's error.
void CheckStatus(int32_t status, const TNetErrorHandle& error) {
  KX_FUZZ_CHECK(IsStatus(status));
  KX_FUZZ_CHECK(status != OCI_ERROR || error.Code != 0);
}

// A value the server made reads back from its own image.
void CheckMadeValue(const TNetTypeDescriptor& type, TNetEnvironmentHandle& environment, TNetXmlTypeValue& value) {
  if (value.GetOwnIndicator() != 0) return;
  TBytes image;
  if (!ReadsCleanly([&] { image = type.Pickle(value); })) return;
  std::unique_ptr<TNetObjectValue> again = type.CreateValue(&environment, kNetDurationSession);
  KX_FUZZ_CHECK(ReadsCleanly([&] { type.Unpickle(image, *again); }));
  TBytes second;
  KX_FUZZ_CHECK(ReadsCleanly([&] { second = type.Pickle(*again); }));
  KX_FUZZ_CHECK(second == image);
}

void ReadStream(TNetServiceContext& context, TNetEnvironmentHandle& environment, TNetErrorHandle& error,
                TNetXmlTypeValue& value, size_t capacity) {
  TNetXmlStream stream(&environment);
  const int32_t opened = DirectOCIPStreamFromXMLType(error.AsHandle(), stream.AsHandle(), value.AsHandle(), 0);
  CheckStatus(opened, error);
  if (opened != OCI_SUCCESS) {
    KX_FUZZ_CHECK(!stream.Locator);
    return;
  }
  KX_FUZZ_CHECK(stream.Length >= 0);
  KX_FUZZ_CHECK(!stream.Locator || stream.ServiceContext == &context);
  // Exactly the capacity on the heap, so that a write past it is seen.
  auto buffer = std::make_unique<uint8_t[]>(capacity);
  for (int guard = 0; guard < kReadGuard; ++guard) {
    uint64_t amount = capacity;
    const int32_t status = DirectOCIPStreamRead(error.AsHandle(), stream.AsHandle(), buffer.get(), &amount, 0);
    CheckStatus(status, error);
    KX_FUZZ_CHECK(amount <= capacity);
    KX_FUZZ_CHECK(stream.Position <= stream.Length);
    if (status != OCI_SUCCESS || amount == 0) break;
    KX_FUZZ_CHECK(guard + 1 < kReadGuard);
  }
  KX_FUZZ_CHECK(DirectOCIPStreamClose(error.AsHandle(), stream.AsHandle()) == OCI_SUCCESS);
  KX_FUZZ_CHECK(!stream.Locator && stream.Length == 0);
}

// A conversion's status, checked; OCI_ERROR when it raised what damaged
// wire bytes may raise (its callers, the routines of the function table,
// map that to a status).
template <class F>
int32_t Converted(const TNetErrorHandle& error, F&& convert) {
  int32_t status = OCI_ERROR;
  if (!ReadsCleanly([&] { status = convert(); })) return OCI_ERROR;
  CheckStatus(status, error);
  return status;
}

void Run(TFuzzInput& input, uint8_t config) {
  const uint8_t operation = config & 3;
  const uint8_t sizeByte = input.Byte();
  std::string text;
  if (operation == 0) {
    const std::span<const uint8_t> taken = input.Take(sizeByte);
    text.assign(taken.begin(), taken.end());
  }
  const std::span<const uint8_t> stream = input.Rest();

  test::TNetMemoryVio vio(test::NetDataPackets(stream, kChunks[(config >> 3) & 3]));
  vio.MaxRead = (config & 0x20) ? 3 : 0;
  TNetEnvironmentHandle environment((config & 0x04) ? OCI_UTF16 : 0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = kTtcVersions[config >> 6];
  // What the client's own capability vector yields (NetCallStatusFields).
  m.CallStatusFields = m.TtcVersion >= 13 ? kNetStatusWide : 0;
  context.TtcVersion = m.TtcVersion;
  context.ServerVersion = 19300;
  context.VersionNumber = 19000;
  context.Charsets.SetServerCharsetId(873);
  context.Charsets.SetSessionCharsetId(873);
  context.Charsets.SetServerNcharCharsetId(2000);
  context.Charsets.SetTtcVersion(m.TtcVersion);
  context.TypeCache().SetSource(std::make_unique<test::TOpaqueTypeSource>());
  TNetTypeDescriptor* type = context.LoadTypeByName("SYS", "XMLTYPE");
  KX_FUZZ_CHECK(type != nullptr);
  std::unique_ptr<TNetObjectValue> made = type->CreateValue(&environment, kNetDurationSession);
  auto* value = dynamic_cast<TNetXmlTypeValue*>(made.get());
  KX_FUZZ_CHECK(value != nullptr);
  TNetErrorHandle error(&environment);

  switch (operation) {
    case 0:
      if (Converted(error, [&] { return XmlTypeFromText(context, text, *value, &error); }) == OCI_SUCCESS)
        CheckMadeValue(*type, environment, *value);
      break;
    case 1: {
      value->Stored.assign(std::begin(kDocument), std::end(kDocument));
      value->SetOwnIndicator(0);
      std::string out = "left over";
      const int32_t status = Converted(error, [&] { return XmlTypeToText(context, *value, &error, out); });
      KX_FUZZ_CHECK(out.size() <= kTextLimit);
      KX_FUZZ_CHECK(status == OCI_SUCCESS || out.empty());
      break;
    }
    case 2:
      value->Stored.assign(std::begin(kDocument), std::end(kDocument));
      value->SetOwnIndicator(0);
      ReadStream(context, environment, error, *value, (static_cast<size_t>(sizeByte) + 1) * 16);
      break;
    default: {
      TNetLobLocator clob(&environment, kNetLobClob, 1);
      clob.Locator.assign(kLobImage, 0x30);
      clob.Locator[0] = 0;
      if (Converted(error, [&] { return XmlTypeFromClob(context, clob, *value, &error); }) == OCI_SUCCESS)
        CheckMadeValue(*type, environment, *value);
      break;
    }
  }
}

}  // namespace kx::fuzz::xmltext

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::xmltext;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const int64_t handles = TNetHandle::InstanceCount();
  Run(input, config);
  KX_FUZZ_CHECK(TNetHandle::InstanceCount() == handles);
  return 0;
}

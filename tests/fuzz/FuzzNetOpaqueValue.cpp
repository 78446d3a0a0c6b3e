// Fuzz target: XMLType and ANYDATA values read from their images, and the
// contents of an ANYDATA value read from the bytes its image carried, with
// the types of a small dictionary (HR.POINT, HR.NODE, HR.POINTS and the two
// SYS types) loaded by name and by OID as a session loads them.
//
// Input: a configuration byte (bit 0: XMLType instead of ANYDATA; bit 1
// TTC version 15 instead of 11), then the image.  A read either fails with a
// direct-mode error or gives a value whose image reads back into an equal
// image; an ANYDATA value's contents are then read (through the routine a
// caller uses), which again gives a value or a direct-mode error.
#include <cstring>
#include <memory>

#include "../oracle/direct/NetObjectTypes.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::fuzz::opaquevalue {

// One session per TTC version, with its type cache reading the dictionary.
struct TOpaqueSession {
  explicit TOpaqueSession(uint8_t ttc) : Session(ttc) {
    Session.Context.TypeCache().SetSource(std::make_unique<test::TOpaqueTypeSource>());
    AnyData = Session.Context.LoadTypeByName("SYS", "ANYDATA");
    XmlType = Session.Context.LoadTypeByName("SYS", "XMLTYPE");
  }
  test::TObjectSession Session;
  TNetTypeDescriptor* AnyData;
  TNetTypeDescriptor* XmlType;
};

TOpaqueSession& SessionFor(bool ttc15) {
  static TOpaqueSession* sessions[2] = {};
  TOpaqueSession*& slot = sessions[ttc15 ? 1 : 0];
  if (!slot) slot = new TOpaqueSession(ttc15 ? 15 : 11);
  return *slot;
}

}  // namespace kx::fuzz::opaquevalue

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::opaquevalue;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> bytes = input.Rest();
  TOpaqueSession& session = SessionFor((config & 2) != 0);
  KX_FUZZ_CHECK(session.AnyData && session.XmlType);
  const TNetTypeDescriptor& type = (config & 1) ? *session.XmlType : *session.AnyData;
  TNetEnvironmentHandle& environment = session.Session.Environment;

  std::unique_ptr<TNetObjectValue> value = type.CreateValue(&environment, kNetDurationSession);
  KX_FUZZ_CHECK(value != nullptr);
  if (!fuzz::ReadsCleanly([&] { type.Unpickle(bytes, *value); })) return 0;
  TBytes image;
  if (!fuzz::ReadsCleanly([&] { image = type.Pickle(*value); })) return 0;
  std::unique_ptr<TNetObjectValue> again = type.CreateValue(&environment, kNetDurationSession);
  KX_FUZZ_CHECK(fuzz::ReadsCleanly([&] { type.Unpickle(image, *again); }));
  TBytes second;
  KX_FUZZ_CHECK(fuzz::ReadsCleanly([&] { second = type.Pickle(*again); }));
  KX_FUZZ_CHECK(second == image);

  if (config & 1) return 0;
  // The contents, as a caller reaches them.
  TNetErrorHandle error(&environment);
  void* context = session.Session.Context.AsHandle();
  uint16_t code = 0;
  void* contentsType = nullptr;
  if (DirectOCIAnyDataGetType(context, error.AsHandle(), value->AsHandle(), &code, &contentsType) != OCI_SUCCESS)
    return 0;
  int16_t* indicator = nullptr;
  void* contents = nullptr;
  uint32_t length = 0;
  const int32_t status = DirectOCIAnyDataAccess(context, error.AsHandle(), value->AsHandle(), code, contentsType,
                                                &indicator, &contents, &length);
  KX_FUZZ_CHECK(status == OCI_SUCCESS || status == OCI_NO_DATA || status == OCI_ERROR);
  KX_FUZZ_CHECK(status != OCI_ERROR || error.Code != 0);
  return 0;
}

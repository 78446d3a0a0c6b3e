// Fuzz target: a type descriptor loaded through the service context's type
// cache from a server's byte stream: the replies to the pickler package's
// get_type_shape block (its out binds, the shape and layout taken piece by
// piece) and to the dictionary queries over SYS.ALL_TYPES,
// SYS.ALL_TYPE_ATTRS, SYS.ALL_COLL_TYPES (rows, short and empty replies,
// errors), and the nested types they name in turn.
//
// Input: a configuration byte (bits 0-1 the TTC version; bit 2 load by OID
// instead of by name; bit 3 a UTF-16 environment; bits 4-5 the DATA packet
// size; bit 6 a server of release 9.2, which names a type without schema
// through the session), then the stream framed into DATA packets (a call
// goes out only once the reply before it is read to a packet's end: the
// seeds recorded from the test server use packets of one byte).  Loading
// either gives a descriptor whose attributes, element and named types can
// be walked, or raises the library's exception; the cache keeps no failed
// descriptor, and after the service context goes no handle may outlive it.
#include <cstdint>
#include <set>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::fuzz::typedictionary {

// The first is what the test server and our client agree on.
constexpr uint8_t kTtcVersions[] = {18, 13, 15, 21};
constexpr size_t kChunks[] = {8000, 1, 7, 255};
constexpr uint8_t kOid[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                              0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
// Describe attributes of a type and of an attribute (codes of the call
// interface) that every loaded descriptor answers.
constexpr uint32_t kTypeTextAttributes[] = {4, 9, 259, 260};
constexpr uint32_t kTypeIntegerAttributes[] = {216, 217, 228, 279};

void Walk(TNetTypeDescriptor& type, std::set<const TNetTypeDescriptor*>& seen) {
  if (!seen.insert(&type).second) return;
  for (uint32_t attribute : kTypeTextAttributes) {
    void* text = nullptr;
    uint32_t size = 0;
    KX_FUZZ_CHECK(type.GetAttr(&text, &size, attribute, nullptr) == OCI_SUCCESS);
  }
  for (uint32_t attribute : kTypeIntegerAttributes) {
    uint32_t value = 0;
    KX_FUZZ_CHECK(type.GetAttr(&value, nullptr, attribute, nullptr) == OCI_SUCCESS);
  }
  // Positions 1 .. count give the top-level attributes, the next none.
  for (uint32_t position = 1; position <= type.TopLevel().size() + 1; ++position) {
    void* attribute = nullptr;
    const int32_t status = type.GetParam(nullptr, &attribute, position);
    KX_FUZZ_CHECK((status == OCI_SUCCESS) == (position <= type.TopLevel().size()));
  }
  for (const auto& attribute : type.AllAttributes()) {
    KX_FUZZ_CHECK(type.IndexOf(attribute.get()) >= 0);
    if (attribute->TypeDescriptor) Walk(*attribute->TypeDescriptor, seen);
  }
  if (type.Element() && type.Element()->TypeDescriptor) Walk(*type.Element()->TypeDescriptor, seen);
}

}  // namespace kx::fuzz::typedictionary

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::typedictionary;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> stream = input.Rest();

  test::TNetMemoryVio vio(test::NetDataPackets(stream, kChunks[(config >> 4) & 3]));
  const int64_t handles = TNetHandle::InstanceCount();
  {
    TNetEnvironmentHandle environment((config & 0x08) ? OCI_UTF16 : 0);
    TNetServiceContext context(&environment);
    TNetMarshaller& m = context.GetMarshaller();
    m.SetTransport(&vio);
    m.IntRep = {0, 1, 1, 1};
    m.ClrRep = 2;
    m.TtcVersion = kTtcVersions[config & 3];
    context.TtcVersion = m.TtcVersion;
    context.ServerVersion = (config & 0x40) ? 9200 : 19300;
    context.VersionNumber = (config & 0x40) ? 9200 : 19000;
    TNetTypeDescriptor* type = nullptr;
    try {
      type = (config & 0x04) ? context.LoadTypeByOid(kOid) : context.LoadTypeByName("SCOTT", "R_OUTER");
    } catch (const Exception&) {
      type = nullptr;
    }
    if (type) {
      std::set<const TNetTypeDescriptor*> seen;
      Walk(*type, seen);
    }
  }
  KX_FUZZ_CHECK(TNetHandle::InstanceCount() == handles);
  return 0;
}

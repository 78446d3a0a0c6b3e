// Fuzz target: the reply to a describe call (procedure, function, package,
// synonym and every other object kind the reader knows) over a server's
// byte stream, and the walk of the tree it gives through the attribute and
// parameter calls.
//
// Input: a configuration byte (bits 0-2 the TTC version; bit 3 a UTF-16
// environment; bits 4-5 the object kind asked for: any, procedure,
// function, package; bits 6-7 the DATA packet size), then the stream
// framed into DATA packets.  The describe must end in a status; every
// object of the tree it leaves answers its attributes and every list its
// counts and items; after the handle goes no handle may outlive it.
#include <cstdint>

#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetDescribe.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetServiceContext.h"

namespace kx::fuzz::describereply {

constexpr uint8_t kTtcVersions[] = {5, 7, 8, 9, 10, 11, 13, 21};
constexpr size_t kChunks[] = {1, 7, 255, 8000};
constexpr uint8_t kKinds[] = {0, 3, 4, 5};
// Every integer attribute a described object answers, the text ones, and
// one it does not answer.
constexpr uint32_t kIntegerAttributes[] = {1, 2, 5, 6, 31, 32, 102, 121, 123, 212, 213};
constexpr uint32_t kTextAttributes[] = {4, 8, 9};
constexpr uint32_t kUnknownAttribute = 7;

bool IsStatus(int32_t status) {
  return status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO || status == OCI_ERROR;
}

void Walk(TNetDescribedObject& object, int depth);

void WalkList(TNetParamList& list, int depth) {
  uint16_t count = 0xFFFF;
  KX_FUZZ_CHECK(list.GetAttr(&count, nullptr, kNetAttrNumParams, nullptr) == OCI_SUCCESS);
  KX_FUZZ_CHECK(count == static_cast<uint16_t>(list.CountedItems()));
  uint8_t listType = 0;
  KX_FUZZ_CHECK(list.GetAttr(&listType, nullptr, kNetAttrListType, nullptr) == OCI_SUCCESS);
  KX_FUZZ_CHECK(listType == list.ListType);
  for (uint32_t i = 0; i <= list.Items.size(); ++i) {
    void* item = nullptr;
    const int32_t status = list.GetParam(nullptr, &item, i);
    if (i == list.Items.size()) {
      KX_FUZZ_CHECK(status == OCI_ERROR);
      break;
    }
    KX_FUZZ_CHECK(status == OCI_SUCCESS && item == list.Items[i].get());
    Walk(*list.Items[i], depth + 1);
  }
}

void Walk(TNetDescribedObject& object, int depth) {
  // Lists nest no deeper than the reader allows.
  KX_FUZZ_CHECK(depth <= 2 * kNetDescribeMaxDepth + 2);
  for (uint32_t attribute : kIntegerAttributes) {
    uint64_t value = 0;
    uint32_t size = 0;
    KX_FUZZ_CHECK(object.GetAttr(&value, &size, attribute, nullptr) == OCI_SUCCESS);
    KX_FUZZ_CHECK(size >= 1 && size <= 4);
  }
  for (uint32_t attribute : kTextAttributes) {
    void* text = nullptr;
    uint32_t size = 0;
    KX_FUZZ_CHECK(object.GetAttr(&text, &size, attribute, nullptr) == OCI_SUCCESS);
    KX_FUZZ_CHECK((text == nullptr) == (size == 0));
  }
  uint64_t none = 0;
  KX_FUZZ_CHECK(object.GetAttr(&none, nullptr, kUnknownAttribute, nullptr) == OCI_INVALID_HANDLE);
  void* arguments = nullptr;
  KX_FUZZ_CHECK(object.GetAttr(&arguments, nullptr, kNetAttrListArguments, nullptr) == OCI_SUCCESS);
  KX_FUZZ_CHECK(arguments == object.Params.get());
  if (object.Params) WalkList(*object.Params, depth + 1);
}

}  // namespace kx::fuzz::describereply

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::describereply;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> stream = input.Rest();

  test::TNetMemoryVio vio(test::NetDataPackets(stream, kChunks[config >> 6]));
  TNetEnvironmentHandle environment((config & 0x08) ? OCI_UTF16 : 0);
  TNetServiceContext context(&environment);
  TNetMarshaller& m = context.GetMarshaller();
  m.SetTransport(&vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = kTtcVersions[config & 7];
  // What the client's own capability vector yields (NetCallStatusFields).
  m.CallStatusFields = m.TtcVersion >= 13 ? kNetStatusWide : 0;
  context.TtcVersion = m.TtcVersion;
  TNetErrorHandle error(&environment);
  const int64_t handles = TNetHandle::InstanceCount();
  {
    TNetDescribeHandle handle(&environment);
    // Nothing may raise: the describe maps every failure to a status.
    const int32_t status = handle.DescribeByName(context, "SCOTT.P", kKinds[(config >> 4) & 3], &error);
    KX_FUZZ_CHECK(IsStatus(status));
    if (handle.Described) {
      void* root = nullptr;
      KX_FUZZ_CHECK(handle.GetAttr(&root, nullptr, kNetAttrParam, nullptr) == OCI_SUCCESS);
      KX_FUZZ_CHECK(root == handle.Described.get());
      Walk(*handle.Described, 0);
    }
  }
  KX_FUZZ_CHECK(TNetHandle::InstanceCount() == handles);
  return 0;
}

// Fuzz target: ROWID texts and string values from server bytes.
//
// Input: a selector byte, then the bytes: a universal ROWID as the row
// decoder reads it (UB4 length and CLR), 13 bytes of a physical ROWID and
// universal ROWID bytes for the descriptor text, or the bytes of a string
// value read from an object image.
#include "../oracle/direct/NetMemoryVio.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx::fuzz::rowid {

// Length of a Base64 text without padding of count bytes behind leadBits
// zero bits.
size_t Base64Length(size_t count, int32_t leadBits) { return (8 * count + static_cast<size_t>(leadBits) + 5) / 6; }

void ReadRowidFromStream(TFuzzInput& input) {
  const std::span<const uint8_t> stream = input.Rest();
  test::TNetMemoryVio vio(test::NetDataPackets(stream, 64));
  TNetMarshaller m;
  m.SetTransport(&vio);
  m.IntRep = {0, 1, 1, 1};
  m.ClrRep = 2;
  m.TtcVersion = 10;
  TNetRowid record{};
  TBytes bytes;
  try {
    m.ReadUrowid(record, bytes);
  } catch (const Exception&) {
    return;
  }
  const std::string text = RowidDescriptorText(record, bytes);
  KX_FUZZ_CHECK(bytes.empty() ? text.size() == 18 : text.size() == 1 + Base64Length(bytes.size() - 1, 0));
}

void DescriptorText(TFuzzInput& input) {
  TNetRowid physical{};
  const std::span<const uint8_t> head = input.Take(physical.size());
  std::copy(head.begin(), head.end(), physical.begin());
  const int32_t leadBits = 2 * (input.Byte() % 3);
  const std::span<const uint8_t> universal = input.Rest();
  KX_FUZZ_CHECK(PhysicalRowidText(physical).size() == 18);
  KX_FUZZ_CHECK(UniversalRowidText(universal.data(), universal.size(), leadBits).size() ==
                1 + Base64Length(universal.size(), leadBits));
  RowidDescriptorText(physical, universal);
}

void StringValue(TFuzzInput& input) {
  bool utf16 = (input.Byte() & 1) != 0;
  const uint8_t flip = input.Byte();
  const uint16_t resize = input.Word();
  TNetStringValue value(&utf16);
  value.SetBytes(input.Rest());
  if (flip & 1) utf16 = !utf16;
  KX_FUZZ_CHECK(value.Size() <= value.AllocSize() + 2);
  value.AsText();
  value.GetBytes();
  if (flip & 2) value.Resize(resize);
  KX_FUZZ_CHECK(value.Size() <= value.AllocSize() + 2);
  value.AsText();
}

}  // namespace kx::fuzz::rowid

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz::rowid;
  kx::fuzz::EnsureStarted();
  kx::fuzz::TFuzzInput input(data, size);
  switch (input.Byte() % 3) {
    case 0: ReadRowidFromStream(input); break;
    case 1: DescriptorText(input); break;
    case 2: StringValue(input); break;
  }
  return 0;
}

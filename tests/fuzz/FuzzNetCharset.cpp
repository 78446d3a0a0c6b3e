// Fuzz target: server bytes turned into text by the encodings of Oracle
// character sets, the integer-array encoding of LOB data, and BINARY_FLOAT /
// BINARY_DOUBLE values.
//
// Input: a selector byte, then per selector: a character-set id and the
// bytes to decode; a range (index, count) and the bytes of integer-array
// data; or the 4 or 8 bytes of a binary floating-point value.
#include <cstring>

#include "FuzzSupport.h"
#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetBinaryFloat.h"
#include "oracle/direct/OraNetCharset.h"
#include "oracle/direct/OraNetStrings.h"

namespace kx::fuzz::charset {

// Ids with a code page, the UTF-8 and UTF-16 ids and ids without one.
constexpr uint16_t kIds[] = {1,   4,   5,   10,  31,  32,  38,  41,  46,   51,   92,   171,  178,  351,  560, 829,
                             830, 832, 840, 846, 850, 852, 854, 865, 870,  871,  872,  873,  1000, 2000, 0,   9999};

void DecodeCharset(TFuzzInput& input) {
  TNetSessionCharsets charsets;
  charsets.SetSessionCharsetId(kIds[input.Byte() % std::size(kIds)]);
  charsets.SetServerNcharCharsetId(kIds[input.Byte() % std::size(kIds)]);
  charsets.SetTtcVersion(input.Byte() & 15);
  const uint16_t id = kIds[input.Byte() % std::size(kIds)];
  const std::span<const uint8_t> bytes = input.Rest();
  for (const Encoding* e :
       {charsets.EncodingForCharset(id), charsets.WireEncodingForCharset(id), charsets.GetNcharEncoding()}) {
    try {
      const WideString text = e->GetString(bytes);
      e->GetAnsiString(bytes);
      e->GetBytes(text);
    } catch (const Exception&) {
      // A code page the platform cannot convert.
    }
  }
  // UTF8's surrogate form reads back what it wrote of what it read.
  if (const Encoding* pairs = charsets.WireEncodingForCharset(871); id == 871) {
    const WideString text = pairs->GetString(bytes);
    KX_FUZZ_CHECK(pairs->GetString(pairs->GetBytes(text)) == text);
  }
}

void DecodeIntArray(TFuzzInput& input) {
  const OracleIntArrayEncoding* e = OracleIntArrayEncoding::Instance();
  const int32_t index = static_cast<int16_t>(input.Word());
  const int32_t count = static_cast<int16_t>(input.Word());
  const std::span<const uint8_t> bytes = input.Rest();
  WideString text;
  try {
    text = e->GetStringRange(bytes, index, count);
  } catch (const Exception&) {
    return;
  }
  KX_FUZZ_CHECK(text.size() <= static_cast<size_t>(e->GetMaxCharCount(static_cast<int32_t>(bytes.size()))));
  // What was decoded encodes to a form that decodes to it again.
  const TBytes again = e->GetBytes(text);
  KX_FUZZ_CHECK(e->GetString(again) == text.substr(0, static_cast<size_t>(e->GetMaxCharCount(
                                                          static_cast<int32_t>(again.size())))));
  e->GetAnsiStringRange(bytes, index, count);
}

template <class Codec>
void RoundTripFloat(TFuzzInput& input) {
  const std::span<const uint8_t> bytes = input.Take(Codec::Size);
  if (bytes.size() != Codec::Size) return;
  const auto value = Codec::FromBytes(bytes.template first<Codec::Size>());
  const auto back = Codec::ToBytes(value);
  KX_FUZZ_CHECK(std::memcmp(back.data(), bytes.data(), Codec::Size) == 0);
}

}  // namespace kx::fuzz::charset

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::fuzz::charset;
  kx::fuzz::EnsureStarted();
  kx::fuzz::TFuzzInput input(data, size);
  switch (input.Byte() & 3) {
    case 0: DecodeCharset(input); break;
    case 1: DecodeIntArray(input); break;
    case 2: RoundTripFloat<kx::TNetBinaryFloat>(input); break;
    case 3: RoundTripFloat<kx::TNetBinaryDouble>(input); break;
  }
  return 0;
}

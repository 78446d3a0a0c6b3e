// Fuzz target: connection strings ("name=value;..." items) read by the
// engine's parser and applied through the Oracle keys.
//
// Input: a configuration byte (bit 0: duplicate names allowed when only
// parsed), then the text.  The text is parsed, and applied to a builder of
// the Oracle keys over a plain store of values; either step may refuse it
// with one of the library's exceptions.  Every parsed value written with
// QuoteValue parses back to itself, and a text the builder wrote applies
// again to a new store and is written back unchanged.
#include <map>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "engine/KxConnectionString.h"
#include "oracle/call/OraConnectionString.h"

namespace kx::fuzz::connectionstring {

// The owner of the values: property codes to variants.
struct TStore {
  std::map<int32_t, TVariant> Values;

  std::unique_ptr<TConnectionStringBuilder> Builder() {
    return TConnectionStringBuilder::Create<TOraConnectionStringBuilder>(
        [this](int32_t code) {
          auto it = Values.find(code);
          return it == Values.end() ? TVariant::Null() : it->second;
        },
        [this](int32_t code, const TVariant& value) { Values[code] = value; });
  }
};

}  // namespace kx::fuzz::connectionstring

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::connectionstring;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> rest = input.Rest();
  const std::string text(rest.begin(), rest.end());

  TStore store;
  std::unique_ptr<TConnectionStringBuilder> builder = store.Builder();
  try {
    std::unique_ptr<TStrValueStringList> items = builder->ParseConnectionString(text, (config & 1) != 0);
    for (int32_t i = 0; i < items->Count(); ++i) {
      const std::string& value = items->GetValue(i);
      std::unique_ptr<TStrValueStringList> back =
          builder->ParseConnectionString("K=" + TConnectionStringBuilder::QuoteValue(value));
      KX_FUZZ_CHECK(back->Count() == 1 && back->GetValue(0) == value);
    }
  } catch (const Exception&) {
  }

  std::string written;
  try {
    builder->AssignConnectionString(text);
    written = builder->GetConnectionString();
  } catch (const Exception&) {
    return 0;
  }
  TStore again;
  std::unique_ptr<TConnectionStringBuilder> second = again.Builder();
  try {
    second->AssignConnectionString(written);
  } catch (const Exception&) {
    KX_FUZZ_CHECK(false);
  }
  KX_FUZZ_CHECK(second->GetConnectionString() == written);
  return 0;
}

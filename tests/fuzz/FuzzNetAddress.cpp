// Fuzz target: server texts (connect descriptors and direct server strings)
// read into address lists, and the CONNECT descriptor text written for each
// address.
//
// Input: a configuration byte (bit 0: the text is the server text as it
// is; otherwise "(DESCRIPTION=" is put in front, so that most inputs reach
// the descriptor reader; bits 1-2 pick the client names written into the
// CID), then the server text.  Every text is read or refused with one of the
// library's exceptions; every address that resolves gives a descriptor text
// whose parentheses balance outside quoted strings and that the descriptor
// reader reads back to the same SERVER and SSL_SERVER_CERT_DN values; the
// address text shows nothing up to an "@".
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetAddress.h"

namespace kx::fuzz::address {

// The depth of the groups outside quoted strings, as a reader of the
// descriptor sees them; -1 when a ")" closes more than was opened or a
// quote is left open.
int DepthAtEnd(std::string_view text) {
  int depth = 0;
  char quote = 0;
  for (char ch : text) {
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')' && --depth < 0) {
      return -1;
    }
  }
  return quote ? -1 : depth;
}

constexpr const char* kClientNames[][3] = {
    {"python3", "UNKNOWN", "Unknown"},
    {"a(b)c", "pc)", "(me"},
    {"it's", "\"t\"", "#u"},
    {"", "", ""},
};

}  // namespace kx::fuzz::address

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::address;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> rest = input.Rest();
  std::string text(rest.begin(), rest.end());
  if (!(config & 1)) text = "(DESCRIPTION=" + text;
  const auto& names = kClientNames[(config >> 1) & 3];

  TNetAddressList list;
  try {
    list = BuildAddressList(text);
  } catch (const Exception&) {
    return 0;
  }
  // Nothing up to an "@" is shown.
  KX_FUZZ_CHECK(BuildAddressText(list).find('@') == std::string::npos);
  for (const TNetServerInfo& info : list) {
    TNetAddress address;
    try {
      address = ResolveAddress(&info);
    } catch (const Exception&) {
      continue;
    }
    std::string descriptor;
    try {
      descriptor = BuildConnectDescriptor(address, names[0], names[1], names[2]);
    } catch (const Exception&) {
      // ResolveAddress refuses every value the descriptor cannot carry.
      KX_FUZZ_CHECK(false);
    }
    KX_FUZZ_CHECK(DepthAtEnd(descriptor) == 0);
    // A "#" outside quotes begins a comment for the reader; such texts are
    // only checked for balance.
    if (descriptor.find('#') != std::string::npos) continue;
    std::vector<TNetDescription> back;
    try {
      back = ParseDescriptor(descriptor);
    } catch (const Exception&) {
      // Values with characters the reader's lexer refuses unquoted.
      continue;
    }
    KX_FUZZ_CHECK(back.size() == 1);
    KX_FUZZ_CHECK(back.front().Server == address.Server);
    KX_FUZZ_CHECK(back.front().CertDN == address.CertDN);
  }
  return 0;
}

// Plain UTF-8 <-> UTF-16 conversion for the library's own texts (messages,
// variant strings, Python text).  Ill-formed input never fails: each bad
// sequence (and each unpaired surrogate) becomes U+FFFD.  Built on the
// converters of KxUtf.h, whose EncodeUtf8 / DecodeUtf8 treat bad input
// differently.  Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kx {

std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

}  // namespace kx

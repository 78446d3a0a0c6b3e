#include "core/KxUnicode.h"

#include "core/KxUtf.h"

namespace kx {

std::string Utf16ToUtf8(std::u16string_view s) { return Utf16ToUtf8Replacing(s, 0xFFFD); }

std::u16string Utf8ToUtf16(std::string_view s) { return Utf8ToUtf16Replacing(s, 0xFFFD); }

}  // namespace kx

// Call text and the character-set arithmetic of the client interface.
//
// Text passed to a call-interface function is "call text": in an 8-bit
// environment the bytes of the 8-bit string itself, in a UTF-16 (unicode)
// environment a UTF-16 copy of it, the 8-bit string being read as UTF-8.
// Text that comes back is turned into an 8-bit string again: UTF-16 text
// into UTF-8 (the default encoding), 8-bit text unchanged.  The byte lengths
// that go with call text count UTF-16 units twice.
//
// The character-set functions answer from fixed tables: bytes per character
// of an Oracle character-set id, the UTF-8 id of a client or server version,
// the Oracle id of a code page, and the version number of a version text.
// Everything here is stateless and thread-safe; a TOCIText is used by one
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// Call text made from a string.  8-bit: borrows the string's own characters
// (the string must outlive the text); unicode: owns a UTF-16 copy with a
// terminating zero unit, freed with the text.
class TOCIText {
 public:
  TOCIText(const std::string& s, bool unicode);
  TOCIText(std::string&& s, bool unicode) = delete;

  // The text to pass; never null (an empty string gives an empty
  // zero-terminated text).
  const void* Ptr() const { return FPtr; }
  // Its length in bytes, the terminator not counted.
  uint32_t Size() const { return FSize; }

 private:
  std::unique_ptr<char16_t[]> FWide;
  const void* FPtr;
  uint32_t FSize;
};

// StringToOCIText: the call text of `s` (its byte size in text.Size()); the
// text's end frees what it made, in place of a FreeOCIText call.
inline TOCIText StringToOCIText(const std::string& s, bool unicode) { return TOCIText(s, unicode); }
// Without the wide form the text points into `s`: a temporary would leave
// it pointing at freed memory.
TOCIText StringToOCIText(std::string&& s, bool unicode) = delete;

// A zero-terminated call text as a string (UTF-16 text to UTF-8).  Null
// gives an empty string.
std::string OCITextPtrToString(const void* ptr, bool unicode);
// `byteSize` bytes of call text as a string: unicode, byteSize / 2 UTF-16
// units (an odd last byte is dropped); otherwise exactly byteSize bytes,
// zero bytes included.
std::string OCITextToString(const void* ptr, uint32_t byteSize, bool unicode);
// Bytes per call-text character: 2 unicode, 1 otherwise.
inline int32_t OCICharSize(bool unicode) { return unicode ? 2 : 1; }

// The number of a version text such as "11.2.0.4.0" (11204): four parts,
// each appended as a decimal digit place (result * 10 + part, an absent
// part counting 0), in 16 bits with wrap-around.  A part that is not a
// decimal integer counts 0; a fifth part and beyond are ignored.
uint16_t OraVersionToNumber(const std::string& text);

// The most bytes one character of the Oracle character set takes.
int32_t OraCharsetMaxCharSize(int32_t charsetId);
// The most bytes a text value takes in set `to` when it takes `bytes`
// bytes in set `from` and, where chars > 0, holds at most `chars`
// characters: the smaller of bytes times the largest growth of one
// character from `from` into `to`, and chars times the widest character of
// `to` (6 in UTF8 and AL24UTFFSS for a `from` with characters beyond
// U+FFFF, each two 3-byte halves there).  An unknown `from` (0) grows as the
// worst of any set.
int32_t OraTextRoom(int32_t bytes, uint16_t from, int32_t chars, uint16_t to);
// The bytes of one code unit: 1 for ids 0-999, 4 for 1860 and 1863, else 2.
int32_t OraCharsetUnitSize(int32_t charsetId);
// The UTF-8 character-set id of a version number: 873 from 9000, 871 from
// 8000, 870 from 7000, else 0.
uint16_t OraUTF8CharsetId(uint16_t version);
// Whether an id is one of the UTF-8 sets, 870 to 873 (873 AL32UTF8, 871
// UTF8).
constexpr bool IsOraUTF8CharsetId(uint16_t charsetId) { return charsetId >= 870 && charsetId <= 873; }
// Names a character set may be given by, with their ids (several names
// share an id; "DEFAULT" is -1), in no order.
struct TOraCharsetName {
  std::string_view Name;
  int32_t Id;
};
std::span<const TOraCharsetName> OraCharsetNameTable();
// The id of a name (ASCII letters compared without case, blanks around it
// ignored); 0 for a name the table lacks and for DEFAULT.
uint16_t OraCharsetIdOfName(std::string_view name);

// The Oracle character-set id of a code page (65001 by the server version),
// 0 for a code page without one.
uint16_t CodePageToOraCharsetId(uint32_t codePage, uint16_t serverVersion);

}  // namespace kx

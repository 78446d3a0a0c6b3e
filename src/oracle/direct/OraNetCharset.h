// Oracle character sets in direct mode: the names a session may ask for, the
// code page behind an Oracle character-set id, and the character sets and
// encodings of one session.
//
// OraCharsetNames() is the process-wide name -> id list (ASCII letters
// compared without case), made by the unit's start-up step and freed by its
// shut-down step; between the two any thread may read it.
//
// TNetSessionCharsets holds the character-set ids a session negotiates and
// the encodings derived from them, computed on first use and kept until an
// id they depend on changes.  It belongs to one connection and is used by
// one thread at a time.  The encodings it hands out are the Encoding
// singletons or encodings cached by Encoding::GetEncoding: never freed by the
// caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/KxTypes.h"

namespace kx {

class Encoding;
class TIntValueStringList;
struct TCharacterSetRole;

inline constexpr uint16_t kOraCharsetUtf16 = 1000;    // UTF-16 little-endian
inline constexpr uint16_t kOraCharsetAl16Utf16 = 2000;  // UTF-16 big-endian
inline constexpr uint16_t kOraCharsetAl16Utf16Le = 2002;  // UTF-16 little-endian

// The UTF-8 sets whose characters take at most 3 bytes: AL24UTFFSS (870)
// and UTF8 (871), which hold a character beyond U+FFFF as a surrogate pair.
constexpr bool IsSurrogatePairUtf8Id(uint16_t id) { return id == 870 || id == 871; }

// Oracle character-set names and their ids, sorted by name; "DEFAULT" is -1.
const TIntValueStringList& OraCharsetNames();
void OraCharsetNamesStartup();
void OraCharsetNamesShutdown();
// The name of an id for messages (the last of the names sharing it, so 31
// is WE8ISO8859P1); the decimal id when no name has it.
std::string OraCharsetName(uint16_t id);
// Why the set of an id cannot be a session's own set, naming it: a UTF-16
// set (statement text and names travel as a code page's bytes or as they
// are, never as UTF-16) or an EBCDIC set that no code page here converts
// (no text could be sent); empty when it can be.
std::string OraSessionCharsetRefusal(uint16_t id);

// The client's code page as the platform reports it: none (0) here.
constexpr uint32_t ClientCodePage() { return 0; }

class TNetSessionCharsets {
 public:
  // Set by session establishment; each drops what was derived from it.
  void SetServerCharsetId(uint16_t id);
  void SetServerNcharCharsetId(uint16_t id);
  void SetSessionCharsetId(uint16_t id);
  void SetCompatibilityVersion(uint16_t version);
  void SetTtcVersion(uint8_t version);
  uint16_t GetServerCharsetId() const { return FServerCharsetId; }
  uint16_t GetServerNcharCharsetId() const { return FServerNcharCharsetId; }
  uint16_t GetCompatibilityVersion() const { return FCompatibilityVersion; }

  // The session character set; until one is set, the client's (0 when that
  // is unknown too).
  uint16_t GetCharsetId();
  // CharsetIdForCodePage(ClientCodePage(), session id), kept once known.
  uint16_t GetClientCharsetId();
  // Encodings of the client, session, server and national character sets;
  // the session, server and national ones are those of the bytes on the
  // wire (WireEncodingForCharset).
  const Encoding* GetEncoding();
  const Encoding* GetSessionEncoding();
  const Encoding* GetServerEncoding();
  // UTF-16 big-endian from TTC version 13 on; before, the server's national
  // character set from version 8 on, else the session's.
  const Encoding* GetNcharEncoding();
  // The encoding of the texts that carry no character-set label of their
  // own: the session set's code page; the surrogate-pair form for UTF8 and
  // AL24UTFFSS; UTF8 for the other UTF-8 sets, a UTF-16 one, and a set that
  // no code page (or no converter of the platform) stands for, whose texts
  // are read as they are.
  const Encoding* GetTextEncoding();
  // TextToWireBytes and WireBytesToText (OraNetSupport.h) in that encoding;
  // to a set that no code page stands for, only ASCII text is sent (any
  // other character is refused, ORA-12713), and of a seven-bit national
  // set only the ASCII characters it shares (not those whose positions hold
  // its own letters).  A set whose published mapping differs from its code
  // page's takes its own codes (JA16SJIS 0x8160 is U+301C) and refuses the
  // characters where the two disagree.
  TBytes TextToWire(std::string_view text);
  std::string WireToText(std::span<const uint8_t> bytes);
  // The same for the database character set, in which a database keeps the
  // text of object images: its encoding, and UTF-8 text as its bytes, a
  // character it lacks refused naming `where` (the attribute or element).
  const Encoding* GetDatabaseTextEncoding();
  TBytes TextToDatabase(std::string_view text, std::string_view where);

  // The encoding of a caller's buffer labelled with an id: UTF-8 for
  // Oracle's UTF-8 ids; the default encoding for the session's own id;
  // UTF-16 for 1000 (little-endian) and 2000 (big-endian); otherwise the
  // encoding of the id's code page.
  const Encoding* EncodingForCharset(uint16_t id);
  // The encoding of the set's bytes as a server sends and reads them: as
  // EncodingForCharset, but UTF8 and AL24UTFFSS (IsSurrogatePairUtf8Id)
  // write a character beyond U+FFFF as its two surrogates, 3 bytes each,
  // and read that form (and the 4-byte one) as the one character.
  const Encoding* WireEncodingForCharset(uint16_t id);
  // The code page of an Oracle id; 0 for an id without one.
  static uint32_t CodePageForCharset(uint16_t id);
  // The id of codePage for the compatibility version, else fallback.
  uint16_t CharsetIdForCodePage(uint32_t codePage, uint16_t fallback) const;

 private:
  void DropEncodings();
  static const Encoding* TextEncodingOfSet(uint16_t id);
  static TBytes TextToSet(uint16_t id, const Encoding* wire, std::string_view text, const TCharacterSetRole& role);

  uint16_t FServerCharsetId = 0;
  uint16_t FServerNcharCharsetId = 0;
  uint16_t FSessionCharsetId = 0;
  uint16_t FCompatibilityVersion = 0;
  uint8_t FTtcVersion = 0;
  uint16_t FClientCharsetId = 0;
  const Encoding* FEncoding = nullptr;
  const Encoding* FSessionEncoding = nullptr;
  const Encoding* FServerEncoding = nullptr;
  const Encoding* FNcharEncoding = nullptr;
  const Encoding* FTextEncoding = nullptr;
  const Encoding* FDatabaseTextEncoding = nullptr;
};

}  // namespace kx

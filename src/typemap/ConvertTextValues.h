// Text values of the converters whose source is text, a memo, bytes, a
// GUID or a variant: reading a text source, moving text between the 8-bit
// default code page and UTF-16, and putting text or bytes into text, byte
// and memo destinations without splitting a character.
//
// TSourceText is the text a parsing converter works on: the first SourceLen
// units of the value (none for a negative SourceLen; SourceOffset plays no
// part), as 8-bit text.  An 8-bit source is viewed where it lies; a UTF-16
// source is converted into the object's own storage, an ASCII text of up to
// kInlineChars units without touching the heap.  The view lives as long as
// the object and the source.
//
// Text between 8-bit and UTF-16 goes through the process's default 8-bit
// code page, fixed at start-up (KxCodePage); ASCII passes unchanged without
// the platform converter.  When a value is cut to the room of its
// destination (errors ignored), the cut never splits a character: a UTF-16
// surrogate pair, or a multi-byte character of the default code page (in
// text, and in the bytes of a text), so DestLen reports the whole
// characters written.  The Put routines otherwise follow the copy rule of
// the conversion contract (ConvertHelpers.h): offsets, lengths, statuses.
//
// Everything here is stateless and reentrant, except ParseTextInto with a
// date format: the formatted date parsers rewrite the converters' format
// settings (ConverterSettings.h) and need the caller's serialisation.  The
// heap destinations take their buffers from the record's StringHeap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/KxTypes.h"
#include "typemap/Convert.h"

namespace kx {

class TSourceText {
 public:
  static constexpr int32_t kInlineChars = 256;

  // sourceType is dtString, dtExtString, dtWideString or dtExtWideString.
  TSourceText(const TConvertInfo& info, uint16_t sourceType);
  TSourceText(const TSourceText&) = delete;
  TSourceText& operator=(const TSourceText&) = delete;

  std::string_view View() const { return FView; }

 private:
  std::string_view FView;
  std::string FHeap;
  char FInline[kInlineChars];
};

// The first `len` units (none when negative) of a text source as it lies:
// the characters at Source, or in the buffer an Ext slot holds (an empty
// slot is an empty text).
std::string_view AnsiSourceChars(const void* source, uint16_t sourceType, int32_t len);
std::u16string_view WideSourceChars(const void* source, uint16_t sourceType, int32_t len);
// The same, a negative length measured up to the first zero unit.
std::string_view AnsiSourceCharsMeasured(const void* source, uint16_t sourceType, int32_t len);
std::u16string_view WideSourceCharsMeasured(const void* source, uint16_t sourceType, int32_t len);

// Appends the conversion in the default code page.
void AppendAnsiAsWide(std::string_view text, std::u16string& out);
void AppendWideAsAnsi(std::u16string_view text, std::string& out);
// Writes the conversion of an ASCII text of at most kInlineChars units into
// buffer and returns true; false (the buffer's content undefined) for any
// other text.
bool AsciiWideToAnsi(std::u16string_view text, char* buffer);
bool AsciiAnsiToWide(std::string_view text, char16_t* buffer);

// The text a number or boolean parse reads: the text without the
// characters 0 to 32 at its ends, or the empty text (which no parse takes)
// when a zero character remains inside it, so that what follows the zero is
// not dropped unseen, or, with `lengthLimit`, when 256 characters or more
// remain.
std::string_view NumberTextOf(std::string_view text, bool lengthLimit);

// The largest count of units, at most `room`, that ends on a character
// boundary of text (0 for a room of 0 or less, the whole length for a room
// at or past it).
int32_t AnsiCutPoint(std::string_view text, int32_t room);
int32_t WideCutPoint(std::u16string_view text, int32_t room);

// Text destinations (dtString, dtExtString, dtWideString, dtExtWideString).
// `text` is the whole value; it is converted when its width is not the
// destination's, SourceLen becomes its length there, and the units from
// SourceOffset are copied to DestOffset.
TConvertStatus PutText(uint16_t destType, std::string_view text, TConvertInfo& info);
TConvertStatus PutText(uint16_t destType, std::u16string_view text, TConvertInfo& info);

// What the bytes of a byte copy are: raw bytes may be cut anywhere, the
// bytes of 8-bit text or of UTF-16 text only between characters.
enum class TByteUnits : uint8_t { Raw, Ansi, Wide };

// Byte destinations (dtBytes, dtVarBytes, dtExtBytes, dtExtVarBytes): the
// `count` bytes from SourceOffset (SourceLen becomes count - SourceOffset)
// go to DestOffset; csBinaryTruncated when they do not fit.
TConvertStatus PutBytes(uint16_t destType, const void* bytes, int32_t count, TByteUnits units, TConvertInfo& info);

// The blob writers: Ansi writes 8-bit text and keeps the blob 8-bit, Wide
// UTF-16 text and keeps it UTF-16, Raw the UTF-16 units as bytes without
// touching the blob's kind.  The text (converted to the writer's width)
// from SourceOffset goes to DestOffset; a positive DestLen is a limit.
enum class TMemoText : uint8_t { Ansi, Wide, Raw };
TConvertStatus PutMemoText(TMemoText writer, std::string_view text, TConvertInfo& info);
TConvertStatus PutMemoText(TMemoText writer, std::u16string_view text, TConvertInfo& info);

// The parsing rules of the text converters: the 8-bit text into destType
// (an integer, floating, decimal, boolean, date, time or time-stamp type),
// with their statuses and the values written when errors are ignored.
// dtSQLTimeStamp parses with the short date and long time formats of
// FormatSettings when settingsFormat, else with Format.
TConvertStatus ParseTextInto(uint16_t destType, std::string_view text, TConvertInfo& info, bool settingsFormat);

}  // namespace kx

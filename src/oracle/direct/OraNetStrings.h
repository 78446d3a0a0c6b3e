// Small value facilities of direct mode: the string value behind an OCI
// string, the text forms of ROWIDs, and the encoding of LOB character data
// in variable-width character sets on old servers.
//
// TNetStringValue owns its bytes; the pointer Ptr() hands out stays valid
// until the next change of the value.  Its text carries its own length, as
// a column value does: zero characters inside it are text, and only the
// terminator after it is not.  Its terminator width follows the
// owner environment's UTF-16 flag at each operation (the environment
// outlives its values).  A value belongs to one connection's thread.
//
// The ROWID routines are pure functions of their bytes.
//
// OracleIntArrayEncoding is immutable; its one instance is made on the
// first request (any thread) and freed by the unit's shut-down step.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/CLREncoding.h"
#include "core/KxTypes.h"
#include "oracle/direct/OraNetHandles.h"

namespace kx {

class TNetStringValue : public TNetDescriptor {
  KX_DECLARE_CLASS(TNetStringValue, TNetDescriptor)

 public:
  // owner: the environment, or a handle of it.
  using TNetDescriptor::TNetDescriptor;

  // The bytes; null for a value never given one.
  uint8_t* Ptr() { return FBytes.empty() ? nullptr : FBytes.data(); }
  // The bytes without the terminator (0 for a value never given one).
  int32_t AllocSize() const;
  // The bytes of the text: those last given, cut by a later Resize, never
  // past AllocSize, whole units under UTF-16.
  int32_t Size() const;
  // Room for count bytes plus the terminator; the bytes and the text kept
  // up to there.
  void Resize(uint32_t count);
  // The count bytes at text (none when count is 0) plus the terminator.
  void SetText(const void* text, uint32_t count);
  void SetBytes(std::span<const uint8_t> bytes) {
    SetText(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The bytes without the terminator.
  TBytes GetBytes() const;
  // The text (Size bytes) as 8-bit text; UTF-16 becomes UTF-8.
  std::string AsText() const;
  void Assign(const TNetStringValue& source) {
    FBytes = source.FBytes;
    FLength = source.FLength;
  }

 private:
  size_t TerminatorSize() const { return Utf16() ? 2 : 1; }

  // The text in the environment's form and its terminator (2 zero bytes
  // under UTF-16, else 1); empty until a value is given.
  TBytes FBytes;
  // The bytes of the text within FBytes.
  size_t FLength = 0;
};

// ---- ROWID text
//
// Physical ROWID, 13 bytes, numbers most significant byte first:
//   0  1  kind
//   1  4  data object number
//   5  2  relative file number
//   7  4  block number
//  11  2  row number
static_assert(kNetPhysicalRowidSize == 1 + 4 + 2 + 4 + 2);

// The 18-character extended form (object 6, file 3, block 6, row 3 digits);
// for data object number 0 the restricted form BBBBBBBB.RRRR.FFFF in
// upper-case hexadecimal (block, row, file).
std::string PhysicalRowidText(std::span<const uint8_t, kNetPhysicalRowidSize> rowid);
// "*" and the ROWID base-64 digits of the bytes (EncodeRowIdBase64).
std::string UniversalRowidText(const uint8_t* bytes, size_t count, int32_t leadBits);
// A ROWID descriptor's text: with universal bytes, UniversalRowidText of all
// of them but the last; otherwise the physical ROWID's text.
std::string RowidDescriptorText(const TNetRowidDescriptor& rowid);

// ---- OracleIntArrayEncoding
//
// Each UTF-16 code unit u as
//   1, u          when the high byte of u is 0
//   2, hi, lo     otherwise
// and when decoding, a lead byte 0 is the unit 0 on its own.  Any other lead
// byte raises the root exception class with an empty message; a unit whose
// bytes run past the range ends the text.
class OracleIntArrayEncoding : public Encoding {
  KX_DECLARE_CLASS(OracleIntArrayEncoding, Encoding)

 public:
  static const OracleIntArrayEncoding* Instance();
  // Frees the instance (the unit's shut-down step).
  static void ReleaseInstance();

  TBytes GetBytes(std::u16string_view s) const override;
  // Stops before a unit whose bytes do not fit in the array.
  int32_t GetBytesInto(std::u16string_view chars, int32_t charIndex, int32_t charCount, TBytes& bytes,
                       int32_t byteIndex) const override;
  // Decodes into at most GetMaxCharCount(bytes.size()) units.
  WideString GetStringRange(std::span<const uint8_t> bytes, int32_t index, int32_t count) const override;
  // 3 per unit; 3 for none.
  int32_t GetMaxByteCount(int32_t charCount) const override { return charCount == 0 ? 3 : 3 * charCount; }
  int32_t GetMaxCharCount(int32_t byteCount) const override { return (byteCount + 1) / 2; }
};

}  // namespace kx

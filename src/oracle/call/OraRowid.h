// ROWID text forms, and the ROWID of a statement's last processed row read
// through a ROWID descriptor.
//
// Clients from 9.0 on (and direct mode) turn a ROWID descriptor into text
// themselves (OCIRowidToChar); older clients leave the ROWID in structures
// of their own, laid out below, which these routines print.  Two forms:
// the extended form of 18 base-64 digits (object, file, block, row) when
// the object number is not 0, else the restricted form BBBBBBBB.RRRR.FFFF in
// upper-case hexadecimal.  A logical (index-organised) ROWID prints as "*"
// and the base-64 of its bytes.  The digits are RFC 4648's base-64
// alphabet, without "=" padding.
//
// Everything is stateless and reentrant; the structures are read, never
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "oracle/call/OraCallProto.h"

namespace kx {

class TOCI8API;

// Layouts, fixed by the old client libraries (host byte order unless marked
// big-endian):
//   Oracle 7 cursor ROWID area: object 32-bit at 0, file 16-bit at 4, one
//     byte not read at 6 and a gap at 7, block 32-bit at 8, row 16-bit at
//     12 (4 + 2 + 1 + 1 + 4 + 2 = 14 bytes read, the fields aligned as the
//     client aligns them; the area sits inside the larger cursor data
//     area).
//   OCI 8.0 ROWID record (behind 8 bytes of descriptor header): object
//     32-bit at 0, file 16-bit at 4, block 32-bit at 8, row 16-bit at 12
//     (14 bytes).
//   OCI 8.1 universal ROWID bytes: kind at 0 (2 = logical); physical:
//     big-endian object at 1 (4), file at 5 (2), block at 7 (4), row at 11
//     (2), 1 + 4 + 2 + 4 + 2 = 13 bytes.
inline constexpr size_t kOra7RowIdAreaRead = 14;
inline constexpr size_t kOci80RowIdRecordAt = 8;
inline constexpr size_t kOci80RowIdRecordSize = 14;
inline constexpr size_t kOci81RowIdSize = 13;
inline constexpr uint8_t kOci81LogicalRowId = 2;

// The statement attribute of the last ROWID (read into a descriptor of
// type OCI_DTYPE_ROWID).
inline constexpr uint32_t OCI_ATTR_ROWID = 19;
// OCIRowidToChar writes at most this many bytes.
inline constexpr uint16_t kRowIdTextBufferSize = 4000;

// The base-64 digits of `count` bytes read as one big-endian number with
// `leadBits` zero bits put in front (4 for a 4-byte number: 6 digits; 2 for
// a 2-byte one: 3 digits; 0: plain base-64, 4 digits per 3 bytes).  A last
// partial digit is filled with zero bits.
std::string EncodeRowIdBase64(const uint8_t* bytes, size_t count, int leadBits);

// The ROWID text of each source.  Spans shorter than the layout above raise
// EConvertError.
std::string RowIdToText(std::span<const uint8_t> ora7Area);
std::string RowIdRecToText(std::span<const uint8_t> oci80Record);
std::string URowIdToText(std::span<const uint8_t> oci81Bytes);
// "*" and the plain base-64 of bytes 1 .. length - 1.
std::string LogicalRowIdToText(std::span<const uint8_t> bytes, size_t length);

// A non-zero value whose lowest byte is 0 shifted right by 8 bits: old
// clients keep block and row numbers one byte up.
uint32_t NormalizeRowIdNumber(uint32_t value);

// The ROWID text of the last row `statement` processed: a ROWID descriptor
// is allocated, filled from the statement's attribute 19 and turned into
// text by OCIRowidToChar, and freed before returning, on failure too.  No
// row (status 100) gives empty text; other failures raise EOraError.
// Needs a client from 9.0 on or direct mode (clientVersion >= 9000); older
// clients raise a plain exception.
std::string ReadStatementRowId(TOCI8API& api, uint16_t clientVersion, void* envHandle, void* errorHandle,
                               void* statement, bool unicode);

}  // namespace kx

// The field description of an Oracle result column: what the command's
// define reads (data type, sub data type, length, record-buffer size,
// column position, object type) and writes (the define handle).
//
// TOCIFieldDesc adds to the engine's field description the fetch-buffer
// layout of the array fetch, the two flags the record set derives from the
// data types when they are set (a value fetched in an Oracle form and
// converted afterwards; a sub type held as a blob), and the flag the
// record set hands to the LOB prefetch decision.  It is owned by its record
// set's field list and used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/KxTableInfo.h"

namespace kx {

class TOCIFieldDesc : public TKxFieldDesc {
  KX_DECLARE_CLASS(TOCIFieldDesc, TKxFieldDesc)

 public:
  // No fetch-buffer cell, no length cell.
  explicit TOCIFieldDesc(TRecordSetClass recordSetClass) : TKxFieldDesc(recordSetClass) {}

  std::unique_ptr<TFieldDesc> NewInstance(TRecordSetClass recordSetClass) const override {
    return std::make_unique<TOCIFieldDesc>(recordSetClass);
  }
  // The base step, then NeedsConversion: dtInt64, dtUInt64, dtBCD,
  // dtFMTBCD and dtSQLTimeStamp are fetched as Oracle values and converted
  // after the fetch.  The Oracle value objects (cursors, timestamps,
  // intervals, numbers) count as blob-or-object fields.
  void SetDataType(uint16_t value) override;
  // The base step, then SubTypeIsBlob and IsNational (118 to 122).
  void SetSubDataType(uint16_t value) override;

  // Offset of the field's cell in a fetch-buffer row; -1: fetched straight
  // into the record buffer.
  int32_t FetchOffset = -1;
  // Offset of the field's 16-bit length cell in a fetch-buffer row; -1:
  // none.
  int32_t LenOffset = -1;
  bool NeedsConversion = false;
  bool SubTypeIsBlob = false;
  // Set by the record set: with a client before 12.0 the column then gets
  // no LOB prefetch unless it is a UTF-16 CLOB.
  bool LobPrefetchLimited = false;
};

}  // namespace kx

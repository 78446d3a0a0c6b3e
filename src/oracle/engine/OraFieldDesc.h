// The field description of an Oracle result column: what the command's
// define reads (data type, sub data type, length, record-buffer size,
// column position, object type) and writes (the define handle).
//
// TOCIFieldDesc adds to the engine's field description the fetch-buffer
// layout of the array fetch and the flag the record set hands to the LOB
// prefetch decision.  It is owned by its record set's field list and used
// by one thread at a time.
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

  // Offset of the field's cell in a fetch-buffer row; -1: fetched straight
  // into the record buffer.
  int32_t FetchOffset = -1;
  // Offset of the field's 16-bit length cell in a fetch-buffer row; -1:
  // none.
  int32_t LenOffset = -1;
  // Set by the record set: with a client before 12.0 the column then gets
  // no LOB prefetch unless it is a UTF-16 CLOB.
  bool LobPrefetchLimited = false;
};

}  // namespace kx

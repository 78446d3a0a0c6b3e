#include "core/KxExceptions.h"
#include "memdata/Data.h"

namespace kx {

// Field values as variants are not in the library yet; every entry fails
// loudly until they are.
void TData::GetFieldAsVariant(TFieldDesc*, void*, TVariant&, bool) { AssertionFailure("MemData"); }
void TData::GetDataAsVariant(void*, uint16_t, uint16_t, uint16_t, bool, bool, TVariant&, bool) {
  AssertionFailure("MemData");
}
void TData::GetRecordFieldAsVariant(TFieldDesc*, void*, TVariant&, bool, bool) {
  AssertionFailure("MemData");
}
void TData::GetFieldDataAsVariant(TFieldDesc*, void*, uint16_t, TVariant&, bool, bool) {
  AssertionFailure("MemData");
}
void TData::PutRecordFieldAsVariant(TFieldDesc*, void*, const TVariant&, bool) {
  AssertionFailure("MemData");
}
void TData::PutDataAsVariant(void*, void*, uint16_t, uint16_t, uint16_t, bool, const TVariant&,
                             bool) {
  AssertionFailure("MemData");
}

}  // namespace kx

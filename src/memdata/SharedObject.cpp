#include "memdata/SharedObject.h"

#include <cstddef>
#include <cstring>

#include "core/KxFormat.h"

namespace kx {

namespace {

const char kInvalidSharedObject[] = "Invalid SharedObject";

}  // namespace

int32_t RefreshCounter = 0;
TLongOperationStartHook LongOperationStartHook = nullptr;
TLongOperationEndHook LongOperationEndHook = nullptr;
TStringHookProc StringHookProc = nullptr;

TSharedObject::~TSharedObject() {
  FRefCount.store(0, std::memory_order_relaxed);
  FSignature = 0;
}

void TSharedObject::Release() {
  int32_t count = FRefCount.load(std::memory_order_acquire);
  for (;;) {
    if (count <= 0)
      throw EAssertionFailed(Format("%s.Free RefCount = %d", {ClassName(), count}));
    if (FRefCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) break;
  }
  if (count == 1) delete this;
}

void* TSharedObject::GetHandle() {
  if (!FHandle) FHandle = this;
  return FHandle;
}

void TSharedObject::CheckValid() const {
  if (RefCount() == 0) throw Exception(kInvalidSharedObject);
}

bool TSharedObject::IsSharedObject(const void* p) {
  if (!p) return false;
  // Read the signature word by offset, without treating `p` as an object
  // until it is known to be one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr size_t offset = offsetof(TSharedObject, FSignature);
#pragma GCC diagnostic pop
  uint32_t signature;
  std::memcpy(&signature, static_cast<const char*>(p) + offset, sizeof signature);
  return signature == kSignature;
}

void SharedObjectToVariant(TSharedObject* obj, TVariant& v) { v = TVariant::FromByRef(obj); }

TSharedObject* VariantToSharedObject(const TVariant& v) {
  if (v.IsEmptyOrNull()) return nullptr;
  if (v.VarType() != varByRef)
    throw EAssertionFailed(Format("Variant of type (%s) does not carry a shared object",
                                  {VarTypeName(v.VarType())}));
  void* p = v.Pointer();
  if (!p) return nullptr;
  if (!TSharedObject::IsSharedObject(p)) throw Exception(kInvalidSharedObject);
  return static_cast<TSharedObject*>(p);
}

void NotifyLongOperationStart(TKxObject* sender, const TVariant& a1, const TVariant& a2,
                              const TVariant& a3, const TVariant& a4, const TVariant& a5) {
  if (LongOperationStartHook) LongOperationStartHook(sender, a1, a2, a3, a4, a5);
}

void NotifyLongOperationEnd() {
  if (LongOperationEndHook) LongOperationEndHook();
}

void StringHook(std::string& text, const TVariant& a1, const TVariant& a2, const TVariant& a3,
                const TVariant& a4, const TVariant& a5) {
  if (StringHookProc)
    StringHookProc(text, a1, a2, a3, a4, a5);
  else
    text.clear();
}

void RaiseError(const std::string& msg) { throw Exception(msg); }

void SharedObjectStartup() {
  LongOperationStartHook = nullptr;
  LongOperationEndHook = nullptr;
  StringHookProc = nullptr;
  RefreshCounter = 1;
}

void SharedObjectShutdown() {}

}  // namespace kx

// Reference-counted shared values and the data-model unit's own services.
//
// TSharedObject is the base of every value that several records, parameters
// and callers hold at once (blobs, blob contents, object types and values,
// the Oracle value objects).  The creator is the first holder (RefCount 1);
// AddRef adds a holder and Release drops one, destroying the object when the
// last holder goes.  Counting is atomic: pool and transport threads may hold
// values outside the interpreter lock.  A record buffer refers to an object
// through GetHandle(); a variant can carry one as a by-reference pointer that
// does not count as a holder (SharedObjectToVariant).  TSharedRef<T> is the
// smart holder to use in new code so no path forgets a Release.
//
// A variant's payload is checked before it is taken for a shared object
// (VariantToSharedObject).  Builds with assertions (no NDEBUG: the test
// builds) list every live shared object, by address, in a process-wide
// registry (thread-safe; one short lock per creation and destruction), so
// that the check never reads the payload and the sanitizers see any stray
// pointer.  Optimized builds keep no registry: a live object carries a
// cookie, cleared by its destructor, and the check reads it.  Payloads come
// only from this library's own SharedObjectToVariant, never from outside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/CLRClasses.h"
#include "core/KxExceptions.h"
#include "core/KxObject.h"
#include "core/KxVariant.h"

namespace kx {

class TSharedObject : public TKxObject, public IKxUnknown {
  KX_DECLARE_CLASS(TSharedObject, TKxObject)

 public:
  TSharedObject() {
    if constexpr (KeepsRegistry) Register(this);
  }
  TSharedObject(const TSharedObject&) = delete;
  TSharedObject& operator=(const TSharedObject&) = delete;

  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }
  TSharedObject* AddRef() {
    FRefCount.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  // Drops one holder; the last one destroys the object.  A count of 0 or less
  // raises EAssertionFailed "<Class>.Free RefCount = <n>" and changes nothing.
  void Release() {
    // The only holder is the caller: no one else can take a reference, so
    // the count needs no exchange.
    if (FRefCount.load(std::memory_order_acquire) == 1) {
      // The destructor sees the count of a released object, as below.
      FRefCount.store(0, std::memory_order_relaxed);
      delete this;
      return;
    }
    ReleaseShared();
  }
  // The value records store for the object: its own address.
  void* GetHandle();
  // Raises "Invalid SharedObject" when the object has been destroyed.
  void CheckValid() const;
  void InterfaceAddRef() override { AddRef(); }
  void InterfaceRelease() override { Release(); }
  // Drops server-side resources when the owning connection goes.
  virtual void Disconnect() {}

  // True when `p` is the address of a live TSharedObject.  With the
  // registry, `p` is looked up, never read, so any pointer may be asked
  // about; without it, the cookie is read: `p` must be null or point at
  // readable memory of at least sizeof(TSharedObject) bytes.
  static bool IsSharedObject(const void* p);
  // IsSharedObject where it needs no lookup: true for a live object in a
  // build without the registry; false for null, for anything else, and
  // always in a build with the registry (ask IsSharedObject there).
  static bool IsLiveWithoutLookup(const void* p) {
    if constexpr (KeepsRegistry) {
      return false;
    } else {
      if (!p) return false;
      // Read as bytes at the field's offset: `p` need not be an object at
      // all.  (The class has no virtual base, so the offset is fixed.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
      constexpr size_t offset = offsetof(TSharedObject, FCookie);
#pragma GCC diagnostic pop
      uint32_t cookie;
      std::memcpy(&cookie, static_cast<const char*>(p) + offset, sizeof cookie);
      return cookie == kLiveCookie;
    }
  }
  // Whether this build keeps the registry of live objects.
  static constexpr bool KeepsRegistry =
#ifdef NDEBUG
      false;
#else
      true;
#endif

 protected:
  ~TSharedObject() override;

  std::atomic<int32_t> FRefCount{1};

 private:
  // Release with other holders left (or a count that is wrong).
  void ReleaseShared();
  // Adds a new object to the registry of live objects.
  static void Register(const TSharedObject* obj);

 private:
  // The cookie of a live object; 0 once destroyed.
  static constexpr uint32_t kLiveCookie = 0x5348524Fu;
  uint32_t FCookie = kLiveCookie;
  void* FHandle = nullptr;
};

// Release(Obj) of the engine: a null object is ignored.
inline void ReleaseRef(TSharedObject* obj) {
  if (obj) obj->Release();
}

// Replaces the counted reference held in a plain pointer field: value gains
// a holder, the old object loses one; the same object changes nothing.
template <typename T>
void AssignRef(T*& field, T* value) {
  if (field == value) return;
  if (value) value->AddRef();
  ReleaseRef(field);
  field = value;
}

// Holds one reference; copying adds one, destruction releases it.
template <typename T>
class TSharedRef {
 public:
  TSharedRef() = default;
  // Adopts the creator's reference (the object's count is not raised).
  static TSharedRef Adopt(T* obj) {
    TSharedRef r;
    r.FObj = obj;
    return r;
  }
  // Takes a further reference to `obj`.
  static TSharedRef Share(T* obj) {
    if (obj) obj->AddRef();
    return Adopt(obj);
  }
  TSharedRef(const TSharedRef& o) : FObj(o.FObj) {
    if (FObj) FObj->AddRef();
  }
  TSharedRef(TSharedRef&& o) noexcept : FObj(std::exchange(o.FObj, nullptr)) {}
  TSharedRef& operator=(TSharedRef o) noexcept {
    std::swap(FObj, o.FObj);
    return *this;
  }
  ~TSharedRef() { ReleaseRef(FObj); }

  T* Get() const { return FObj; }
  T* operator->() const { return FObj; }
  T& operator*() const { return *FObj; }
  explicit operator bool() const { return FObj != nullptr; }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(FObj, nullptr); }

 private:
  T* FObj = nullptr;
};

// The out-of-buffer value of dtVariant fields: one variant.
class TVariantObject : public TSharedObject {
  KX_DECLARE_CLASS(TVariantObject, TSharedObject)

 public:
  TVariant Value;
};

// Variant carriage of shared objects (tag varByRef, pointer payload); the
// variant is not a holder.
inline void SharedObjectToVariant(TSharedObject* obj, TVariant& v) { v.SetRaw(varByRef, obj); }
// Null for empty/null variants and null payloads; EAssertionFailed for any
// other tag but varByRef; Exception "Invalid SharedObject" when the payload
// is not a live shared object (a foreign or freed pointer is not read).  No
// reference is added.
TSharedObject* CheckedVariantToSharedObject(const TVariant& v);
// The same, answered inline for a by-reference variant whose payload is a
// live object this build can tell without a lookup.
inline TSharedObject* VariantToSharedObject(const TVariant& v) {
  if (v.VarType() == varByRef && TSharedObject::IsLiveWithoutLookup(v.Pointer()))
    return static_cast<TSharedObject*>(v.Pointer());
  return CheckedVariantToSharedObject(v);
}

// ---- unit values and services ----

// String-heap block sizes: a block is BlockAllocSize bytes, an 8-byte link to
// the previous block then BlockSize bytes for buffers.
inline constexpr int32_t BlockSize = 16376;
inline constexpr int32_t BlockAllocSize = BlockSize + 8;
inline constexpr int32_t MaxArrayElementFields = 100;
// Separator used when field names are made unique.
inline constexpr const char* UniqueFieldNameSeparator = "_";

// Generation counter of in-memory data objects; 1 after start-up.  Data
// objects on any thread take a new generation with ++RefreshCounter (one
// atomic step that also gives the new value).
extern std::atomic<int32_t> RefreshCounter;

using TLongOperationStartHook = void (*)(TKxObject* sender, const TVariant& a1, const TVariant& a2,
                                         const TVariant& a3, const TVariant& a4, const TVariant& a5);
using TLongOperationEndHook = void (*)();
using TStringHookProc = void (*)(std::string& text, const TVariant& a1, const TVariant& a2,
                                 const TVariant& a3, const TVariant& a4, const TVariant& a5);

// Optional hooks, unset at start-up; set before any other thread runs.
extern TLongOperationStartHook LongOperationStartHook;
extern TLongOperationEndHook LongOperationEndHook;
extern TStringHookProc StringHookProc;

void NotifyLongOperationStart(TKxObject* sender, const TVariant& a1 = {}, const TVariant& a2 = {},
                              const TVariant& a3 = {}, const TVariant& a4 = {},
                              const TVariant& a5 = {});
void NotifyLongOperationEnd();
// Calls the text hook when set, else empties `text`.
void StringHook(std::string& text, const TVariant& a1 = {}, const TVariant& a2 = {},
                const TVariant& a3 = {}, const TVariant& a4 = {}, const TVariant& a5 = {});
[[noreturn]] void RaiseError(const std::string& msg);

// Start-up and shut-down of the unit (rows of the data model's table).
void SharedObjectStartup();
void SharedObjectShutdown();

}  // namespace kx

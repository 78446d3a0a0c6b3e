// Direct-mode handles and descriptors: the objects behind the OCI handles
// that the function table hands out in direct mode.
//
// Every handle and descriptor is a TNetHandle; the value handed to the
// caller is the object itself (AsHandle), and a routine takes the value it
// receives back as that object, trusting it: there is no handle table and
// no type check.  CreateNetHandle and CreateNetDescriptor make the objects
// of the OCI handle and descriptor types direct mode supports; whoever
// allocated a handle frees it (DirectOCIHandleFree, DirectOCIDescriptorFree),
// and freeing a handle does not free the handles made with it as parent.
// The environment is the root: the others keep a plain reference to their
// owner, which must outlive them.
//
// Attributes: GetAttr and SetAttr answer the codes a class knows and pass
// every other code to the parent class, so a code no class knows gives
// OCI_INVALID_HANDLE, as does GetParam on a class without parameters.
// Integer attributes are read and written at their exact widths; text
// attributes travel as pointers with byte lengths in the environment's form
// (ReturnText, ReadCallerText).
//
// This unit holds the handle classes that carry no protocol (environment,
// error, server, session, ROWID, timestamp and interval descriptors) and
// the reference-counted holder TNetSharedRef; the classes that carry
// protocol derive from TNetHandle or TNetDescriptor in their own units.
// Handle objects are not locked: one connection's handles are used by one
// thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/KxLists.h"
#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "memdata/RecycledBlocks.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/call/OraInterval.h"

namespace kx {

class TNetEnvironmentHandle;
class TNetErrorHandle;

// Attribute 31 (OCI_ATTR_CHARSET_ID): a character-set id, 2 bytes; answered
// by the service context and by bind and define descriptors.
inline constexpr uint32_t kNetAttrCharsetId = 31;
// Attributes of the error handle after an execution with batch errors
// (OCI_ATTR_NUM_DML_ERRORS, OCI_ATTR_DML_ROW_OFFSET).
inline constexpr uint32_t kNetAttrNumDmlErrors = 73;
inline constexpr uint32_t kNetAttrDmlRowOffset = 74;
// OCIParamGet past the last batch error.
inline constexpr int32_t kNetNoDescriptorCode = 24334;
inline constexpr const char* SNetNoDescriptor = "ORA-24334: no descriptor for this position\n";

class TNetHandle : public TKxObject {
  KX_DECLARE_CLASS(TNetHandle, TKxObject)

 public:
  // owner: the parent handle given at creation (not owned); null for the
  // environment.
  explicit TNetHandle(TNetHandle* owner) : FOwner(owner) { FInstanceCount.fetch_add(1, std::memory_order_relaxed); }
  ~TNetHandle() override;
  TNetHandle(const TNetHandle&) = delete;
  TNetHandle& operator=(const TNetHandle&) = delete;

  // The value handed out as the OCI handle: the object itself.
  void* AsHandle() {
    if (!FSelfRef) FSelfRef = this;
    return FSelfRef;
  }
  // The object behind a handle value (no check: the value must be one that
  // AsHandle gave, or null).
  static TNetHandle* FromHandle(const void* handle) {
    return static_cast<TNetHandle*>(const_cast<void*>(handle));
  }
  template <class T>
  static T* HandleAs(const void* handle) {
    return static_cast<T*>(FromHandle(handle));
  }

  TNetHandle* Owner() const { return FOwner; }
  // The environment at the root of the owner chain; null when the chain
  // does not end in one.
  virtual TNetEnvironmentHandle* Environment() const;
  // Whether texts of this handle cross the table as UTF-16 (its environment
  // was created or set so); false without an environment.
  bool Utf16() const;
  // The same for a handle value; false for null.
  static bool Utf16Of(const void* handle) { return handle && FromHandle(handle)->Utf16(); }

  // OCI statuses.  The base answers OCI_INVALID_HANDLE.
  virtual int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle);
  virtual int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle);
  virtual int32_t GetParam(TNetErrorHandle* errorHandle, void** descriptor, uint32_t position);

  // Answers a text attribute: the internal text in the environment's form
  // (UTF-16LE when it is a UTF-16 one, else its bytes) kept in this handle,
  // its address into *value (a void* slot) and its byte count into *size;
  // no terminator.  Empty text gives null and 0.  The address stays valid
  // until the next text read from this handle or its destruction.
  // OCI_SUCCESS.
  int32_t ReturnText(const TNetEnvironmentHandle* environment, void* value, uint32_t* size,
                     std::string_view text);

  // Handle objects alive in the process.
  static int64_t InstanceCount() { return FInstanceCount.load(std::memory_order_relaxed); }

 private:
  TNetHandle* const FOwner;
  void* FSelfRef = nullptr;
  TBytes FTextResult;

  static inline std::atomic<int64_t> FInstanceCount{0};
};

// Base of the descriptors and values; no fields of its own.
class TNetDescriptor : public TNetHandle {
  KX_DECLARE_CLASS(TNetDescriptor, TNetHandle)

 public:
  using TNetHandle::TNetHandle;
};

// The environment: the form in which texts cross the table.  It carries no
// character set (that is the service context's).
class TNetEnvironmentHandle : public TNetHandle {
  KX_DECLARE_CLASS(TNetEnvironmentHandle, TNetHandle)

 public:
  // From the OCIEnvCreate mode: OCI_UTF16 and OCI_NCHAR_LITERAL_REPLACE_ON;
  // other bits are ignored.
  explicit TNetEnvironmentHandle(uint32_t mode);

  TNetEnvironmentHandle* Environment() const override { return const_cast<TNetEnvironmentHandle*>(this); }

  // Attribute 209 (OCI_ATTR_ENV_UTF16), one byte: 1 when UTF-16; set:
  // UTF-16 when the byte is not 0.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  // Every text that crosses the table is UTF-16LE with byte lengths.
  bool Utf16 = false;
  // Read by statement preparation (servers above version 9999 only).
  bool NCharLiteralReplace = false;
};

// One error of a batch, as the call-status reader records it: FirstValue
// is the failed row's offset, SecondValue its Oracle code.  OCIParamGet on
// the error handle reads it back.
class TNetErrorEntry : public TKxObject {
  KX_DECLARE_CLASS(TNetErrorEntry, TKxObject)

 public:
  TNetErrorEntry(int32_t firstValue, int32_t secondValue, std::string message)
      : FirstValue(firstValue), SecondValue(secondValue), Message(std::move(message)) {}

  int32_t FirstValue;
  int32_t SecondValue;
  std::string Message;
};

// An owning list of TNetErrorEntry.
class TNetErrorList : public TKxObjectList {
  KX_DECLARE_CLASS(TNetErrorList, TKxObjectList)

 public:
  TNetErrorEntry* Item(int32_t index) const { return ItemAs<TNetErrorEntry>(index); }
};

// The error handle: one current error.  It is not cleared when a routine
// starts; it keeps the last outcome recorded into it.  Attributes read: 73
// (OCI_ATTR_NUM_DML_ERRORS, 4 bytes) the count of batch errors of the last
// call, 74 (OCI_ATTR_DML_ROW_OFFSET, 4 bytes) the row of the batch error this
// handle was filled with.  OCIParamGet on it (position from 0) fills the
// error handle the caller passes in with one batch error.
class TNetErrorHandle : public TNetHandle {
  KX_DECLARE_CLASS(TNetErrorHandle, TNetHandle)

 public:
  using TNetHandle::TNetHandle;

  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  int32_t GetParam(TNetErrorHandle* errorHandle, void** descriptor, uint32_t position) override;

  // Records an outcome: code 0 = no error, -1 = a failure without an ORA
  // number; ORA texts carry their trailing line feed.
  void SetError(int32_t code, std::string message);

  int32_t Code = 0;
  std::string Message;
  TNetErrorList Errors;
  int32_t RowOffset = 0;
};

// The server handle: the connect text of DirectOCIServerAttach.  No
// attributes; the logon reads ServerText through the service context.
class TNetServerHandle : public TNetHandle {
  KX_DECLARE_CLASS(TNetServerHandle, TNetHandle)

 public:
  using TNetHandle::TNetHandle;

  std::string ServerText;
};

// The session handle: the credentials the logon reads through the service
// context.  Answers writes of 22 (user name), 23 (password) and 278 (client
// identifier), converted from the caller's form; answers no reads.  The
// password is wiped when it is replaced and when the handle goes.
class TNetSessionHandle : public TNetHandle {
  KX_DECLARE_CLASS(TNetSessionHandle, TNetHandle)

 public:
  using TNetHandle::TNetHandle;
  ~TNetSessionHandle() override;

  int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  std::string UserName;
  std::string Password;
  std::string ClientIdentifier;
};

// The physical ROWID, 1 + 4 + 2 + 4 + 2 = 13 bytes as the server sends
// them: kind, data object number, relative file number, block number, row
// number, each number most significant byte first.
inline constexpr size_t kNetPhysicalRowidSize = 13;

// Descriptor type 54, filled by the fetch of a ROWID column.
class TNetRowidDescriptor : public TNetDescriptor {
  KX_DECLARE_CLASS(TNetRowidDescriptor, TNetDescriptor)

 public:
  using TNetDescriptor::TNetDescriptor;

  std::array<uint8_t, kNetPhysicalRowidSize> PhysicalRowid{};
  // Empty for a physical ROWID.
  TBytes UniversalRowid;
};

// Descriptor types 68 (TIMESTAMP), 69 (WITH TIME ZONE) and 70 (WITH LOCAL
// TIME ZONE): a value of that kind, empty at first.  One is made per item of
// a timestamp parameter array and per fetched row: its memory comes from the
// thread's recycled blocks.
class TNetTimestampDescriptor : public TNetDescriptor, public TRecycled<TNetTimestampDescriptor> {
  KX_DECLARE_CLASS(TNetTimestampDescriptor, TNetDescriptor)

 public:
  TNetTimestampDescriptor(TNetHandle* owner, int32_t kind) : TNetDescriptor(owner), Value(kind) {}

  TOCIDateTime Value;
};

// Descriptor types 62 (YEAR TO MONTH) and 63 (DAY TO SECOND): a value of
// that kind, empty at first, held inside the descriptor (making one is a
// single allocation, from the thread's recycled blocks: one is made per
// fetched row).  Precondition: kind is 62 or 63.
class TNetIntervalDescriptor : public TNetDescriptor, public TRecycled<TNetIntervalDescriptor> {
  KX_DECLARE_CLASS(TNetIntervalDescriptor, TNetDescriptor)

 private:
  // One of the two kinds lives here, made by the constructor.  Declared
  // before Value, which points into it.
  TOCIIntervalInPlace FStorage;

 public:
  TNetIntervalDescriptor(TNetHandle* owner, uint32_t kind);
  ~TNetIntervalDescriptor() override;

  // The value, in the descriptor itself; never null.
  TOCIInterval* const Value;
};

// A new object for an OCI handle type (2 error, 3 service context, 4
// statement, 7 describe, 8 server, 9 session), owned by the caller, with
// `owner` as its parent; null for a type direct mode does not make.
std::unique_ptr<TNetHandle> CreateNetHandle(uint32_t handleType, TNetHandle* owner);
// The same for descriptor types (54 ROWID, 62 and 63 intervals, 68 to 70
// timestamps).
std::unique_ptr<TNetHandle> CreateNetDescriptor(uint32_t descriptorType, TNetHandle* owner);

// A reference-counted holder of one owned object (the packet layer, shared
// by a service context and its statements).  It is created with one
// reference; the release that drops the last one frees the target and the
// holder.  ReleaseAndClear frees the target at once, whatever the count, so
// holders still referenced elsewhere find it empty.  Counting is atomic, but
// a holder is shared only between objects that one thread uses at a time.
class TNetSharedRef {
 public:
  explicit TNetSharedRef(std::unique_ptr<TKxObject> target) : FTarget(std::move(target)) {}
  TNetSharedRef(const TNetSharedRef&) = delete;
  TNetSharedRef& operator=(const TNetSharedRef&) = delete;

  void AddRef() { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  // Nothing for null or a count not above 0.
  static void Release(TNetSharedRef* ref);
  static void ReleaseAndClear(TNetSharedRef* ref);

  bool IsAssigned() const { return FTarget != nullptr; }
  TKxObject* Target() const { return FTarget.get(); }
  int32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

 private:
  ~TNetSharedRef() = default;

  std::atomic<int32_t> FRefCount{1};
  std::unique_ptr<TKxObject> FTarget;
};

// One reference to a TNetSharedRef, released when the pointer goes.  A copy
// adds a reference; assigning from another pointer takes a reference to its
// holder and releases the one held before.
class TNetSharedRefPtr {
 public:
  TNetSharedRefPtr() = default;
  // A new holder of target with its first reference.
  explicit TNetSharedRefPtr(std::unique_ptr<TKxObject> target) : FRef(new TNetSharedRef(std::move(target))) {}
  TNetSharedRefPtr(const TNetSharedRefPtr& other) : FRef(other.FRef) {
    if (FRef) FRef->AddRef();
  }
  TNetSharedRefPtr(TNetSharedRefPtr&& other) noexcept : FRef(other.FRef) { other.FRef = nullptr; }
  TNetSharedRefPtr& operator=(const TNetSharedRefPtr& other) {
    TNetSharedRefPtr copy(other);
    std::swap(FRef, copy.FRef);
    return *this;
  }
  TNetSharedRefPtr& operator=(TNetSharedRefPtr&& other) noexcept {
    std::swap(FRef, other.FRef);
    return *this;
  }
  ~TNetSharedRefPtr() { TNetSharedRef::Release(FRef); }

  // Frees the target now, then drops this reference.
  void ReleaseAndClear() {
    TNetSharedRef::ReleaseAndClear(FRef);
    FRef = nullptr;
  }

  TNetSharedRef* Get() const { return FRef; }
  // The target, or null when there is no holder or it was cleared.
  TKxObject* Target() const { return FRef ? FRef->Target() : nullptr; }

 private:
  TNetSharedRef* FRef = nullptr;
};

}  // namespace kx

// Object instances: life, null state, copying and child values.
#include "oracle/objects/OraObjects.h"

#include <algorithm>
#include <cstring>

#include "core/KxExceptions.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"

namespace kx {

namespace {

// Manages the life of one Oracle object value: it creates, adopts or borrows an OCI instance,
// tracks its null indicator and releases it together with its child values. Most operations pass
// through CheckAllocated, which settles the type first (CheckType), then makes the instance and
// fetches its indicator. A value with an owner and a prefix has no instance of its own; its null
// state lives in a slot reached from the owner's instance. Freeing needs both the service context
// and an initialised type, so these are changed or dropped only after FreeObject has run where an
// instance must be released.
constexpr uint16_t kObjDurationSession = 10;
constexpr uint16_t kObjFreeForce = 1;

// VARRAYs and nested tables are both created under the one named-collection code, while an object
// passes on the code its type was described with. Any other data type gives 0.
uint16_t InstanceTypeCode(const TOraType& type) {
  switch (type.DataType) {
    case dtObject: return static_cast<uint16_t>(type.TypeCode);
    case dtXML:
    case dtAnyData: return kOraTcOpaque;
    case dtReference: return kOraTcRef;
    case dtArray:
    case dtTable: return kOraTcNamedCollection;
    default: return 0;
  }
}

}  // namespace

TOraObject::TOraObject(TOraType* type) {
  if (type) SetOCISvcCtx(type->SvcCtx());
  SetObjectType(type);
}

// FreeObject is named with its class because the derived parts are already gone here, and it must
// run while the type and context are still set.
TOraObject::~TOraObject() {
  TOraObject::FreeObject(true);
  FreeChildren();
}

// The old instance goes first, because FreeObject reads the state of the type it was made with.
// Setting the same type again keeps the instance.
void TOraObject::SetObjectType(TObjectType* type) {
  if (type == ObjectType()) return;
  FreeObject(true);
  TDBObject::SetObjectType(type);
  if (type) SetOCISvcCtx(static_cast<TOraType*>(type)->SvcCtx());
}

void TOraObject::SetOCISvcCtx(TOCISvcCtx* svcCtx) { FSvcCtx = svcCtx; }

// The instance is freed before the context is cleared; with a null context FreeObject would only
// forget the pointer. The type stays, so the value can be allocated again in another context.
void TOraObject::Disconnect() {
  FreeObject(true);
  FSvcCtx = nullptr;
}

// Dereferences the context unchecked, as do the two handle getters, so callers must have made sure
// that one is set.
TOCI8API& TOraObject::Api() const { return *FSvcCtx->OCI8API; }
void* TOraObject::EnvHandle() const { return FSvcCtx->EnvHandle; }
void* TOraObject::ErrorHandle() const { return FSvcCtx->ErrorHandle; }
bool TOraObject::IsDirect() const { return FSvcCtx && FSvcCtx->Home && FSvcCtx->Home->IsDirect(); }

void TOraObject::Check(int32_t status) const {
  if (status != OCI_SUCCESS) Api().CheckOCIResult(status, FSvcCtx);
}

void TOraObject::CheckSvcCtx() const {
  if (!FSvcCtx) throw Exception(SObjSvcCtxNotDefined);
}

void TOraObject::CheckType() {
  TOraType* type = OraType();
  if (!type) throw Exception(SObjTypeNotDefined);
  if (type->SvcCtx() && type->State == TTypeState::tsInit) return;
  CheckSvcCtx();
  // A value keeps the type it was made as, even when its name gives
  // another type now (Init refuses that one).
  TOraType* cached = ObjectTypes() && !type->Replaced ? ObjectTypes()->FindType(FSvcCtx, type->Name) : nullptr;
  // Another cached type of the same name replaces this one through the base method, because
  // TOraObject's own SetObjectType would free the instance.
  if (cached && cached != type) {
    TDBObject::SetObjectType(cached);
  } else {
    type->Init(FSvcCtx);
  }
}

void TOraObject::CheckAllocated(bool required) {
  // An embedded value has nothing to allocate: its data sits inside the owner's instance.
  if (FOwner && !FPrefix.empty()) return;
  if (FInstance && FIndicator) return;
  AllocObject();
  if (required && !FInstance) throw Exception(SObjNotAllocated);
}

void TOraObject::CreateInstance() {
  TOraType& type = *OraType();
  void* instance = nullptr;
  Check(Api().OCIObjectNew(EnvHandle(), ErrorHandle(), FSvcCtx->Handle, InstanceTypeCode(type), type.TDO, nullptr,
                           kObjDurationSession, 1, &instance));
  FInstance = instance;
  FOwnsInstance = true;
}

void TOraObject::AllocObject() {
  CheckType();
  CheckSvcCtx();
  if (FOwner) return;
  bool created = false;
  if (!FInstance) {
    CreateInstance();
    created = true;
  }
  if (!FIndicator && FInstance) Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), FInstance, IndicatorCell()));
  // The first indicator of an object's structure covers the object as a whole, so a newly made
  // object starts as null. An instance that was already there keeps its state.
  if (created && OraType()->DataType == dtObject && FIndicator) *FIndicator = -1;
}

void TOraObject::AllocObjectInSvcCtx(TOCISvcCtx* svcCtx) {
  SetOCISvcCtx(svcCtx);
  AllocObject();
}

// An empty name keeps the current type. Otherwise the local reference holds the type until
// SetObjectType has taken it, which also frees an instance of a different type.
void TOraObject::AllocObjectOfType(const std::string& typeName) {
  CheckSvcCtx();
  if (!typeName.empty()) {
    TSharedRef<TOraType> type = TOraType::FindOrCreate(FSvcCtx, typeName);
    SetObjectType(type.Get());
  }
  AllocObject();
}

void TOraObject::FreeObject(bool freeChildren) {
  if (freeChildren) FreeChildren();
  // Only an owned instance whose type is still initialised goes back to OCI. In every other case
  // the pointers are just forgotten, which is right for instances borrowed through AttachInstance.
  if (FOwnsInstance && FInstance && FSvcCtx && OraType() && OraType()->State == TTypeState::tsInit)
    Api().OCIObjectFree(EnvHandle(), ErrorHandle(), FInstance, kObjFreeForce);
  FInstance = nullptr;
  FIndicator = nullptr;
  FOwnsInstance = false;
  FInstanceShared = false;
}

void TOraObject::TakeInstance(void* instance) {
  if (instance == FInstance) return;
  FreeObject(true);
  FInstance = instance;
  // Ownership is recorded before the indicator call, so if that raises, a later FreeObject still
  // releases the instance.
  FOwnsInstance = instance != nullptr;
  FInstanceShared = instance != nullptr;
  if (!instance) return;
  Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), instance, IndicatorCell()));
  TakeInstanceType();
}

// Finds the instance's actual type, which may be a subtype of the declared one. For example, a
// value declared as PERSON that holds a STUDENT instance gets STUDENT's TDO here and switches to
// that type, so the subtype's attributes can be reached.
void TOraObject::TakeInstanceType() {
  TOraType* type = OraType();
  // Only object types have subtypes, and only from client 9.0 on.
  if (!FInstance || !type || type->DataType != dtObject || type->TypeCode != kOraTcObject ||
      type->State != TTypeState::tsInit || !FSvcCtx || !FSvcCtx->Home || FSvcCtx->Home->Version < 9000)
    return;
  void* typeRef = nullptr;
  Check(Api().OCIObjectNew(EnvHandle(), ErrorHandle(), FSvcCtx->Handle, kOraTcRef, nullptr, nullptr,
                           kObjDurationSession, 1, &typeRef));
  // Frees the temporary REF on every way out, including when one of the checks below raises.
  struct TRefGuard {
    TOraObject& Owner;
    void* Ref;
    ~TRefGuard() {
      if (Ref) Owner.Api().OCIObjectFree(Owner.EnvHandle(), Owner.ErrorHandle(), Ref, kObjFreeForce);
    }
  } guard{*this, typeRef};
  Check(Api().OCIObjectGetTypeRef(EnvHandle(), ErrorHandle(), FInstance, typeRef));
  void* tdo = nullptr;
  Check(Api().OCITypeByRef(EnvHandle(), ErrorHandle(), typeRef, kObjDurationSession, 0, &tdo));
  if (!tdo || tdo == type->TDO || !ObjectTypes()) return;
  TSharedRef<TOraType> own = TOraType::FindOrCreateByTDO(FSvcCtx, tdo);
  FreeChildren();
  // The base method is called because this class's SetObjectType would free the very instance
  // being examined.
  TDBObject::SetObjectType(own.Get());
  Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), FInstance, IndicatorCell()));
}

// The instance and indicator are borrowed: the caller keeps ownership and must keep both alive
// while they are attached.
void TOraObject::AttachInstance(void* instance, int16_t* indicator) {
  if (instance == FInstance && indicator == FIndicator) return;
  FreeObject(true);
  FInstance = instance;
  FIndicator = indicator;
  FOwnsInstance = false;
}

// ---- null state ----

int16_t TOraObject::GetIndicatorValue() const {
  if (FOwner && !FPrefix.empty()) {
    std::vector<std::string> names;
    auto* self = const_cast<TOraObject*>(this);
    void* base = self->BaseInstance(names);
    TObjLocation where;
    self->GetAttrSlot(base, names, where);
    // A slot without an indicator reads as null.
    return where.Indicator ? *where.Indicator : -1;
  }
  return FIndicator ? *FIndicator : -1;
}

void TOraObject::SetIndicatorValue(int16_t value) {
  if (FOwner && !FPrefix.empty()) {
    // A non-null attribute needs non-null parents, so 0 is written to the owner first, and an
    // embedded owner does the same with its own. Writing -1 changes this slot alone.
    if (value == 0) FOwner->SetIndicatorValue(0);
    std::vector<std::string> names;
    void* base = BaseInstance(names);
    TObjLocation where;
    GetAttrSlot(base, names, where);
    if (where.Indicator) *where.Indicator = value;
    return;
  }
  if (FIndicator) *FIndicator = value;
}

// An opaque value is null exactly when it has no instance. A standalone value without one reads -1
// and so is null, without being allocated just to answer.
bool TOraObject::GetIsNull() {
  TOraType* type = OraType();
  if (type && type->TypeCode == kOraTcOpaque) return !FInstance;
  if (type && (FOwner || FInstance)) CheckAllocated(true);
  return GetIndicatorValue() != 0;
}

void TOraObject::SetIsNull(bool value) {
  if (FOwner) CheckAllocated(true);
  SetIndicatorValue(value ? -1 : 0);
}

// ---- copy ----

void TOraObject::AssignObject(TOraObject* source) {
  CheckSvcCtx();
  CheckAllocated(true);
  if (!source || !source->GetInstance()) return;
  Check(Api().OCIObjectCopy(EnvHandle(), ErrorHandle(), FSvcCtx->Handle, source->GetInstance(),
                            source->GetIndicator(), FInstance, FIndicator, OraType()->TDO, kObjDurationSession, 0));
  // Child values made for the previous contents are dropped, to be built anew from the copy.
  FreeChildren();
}

// ---- the object cache ----

void TOraObject::CheckNotCached() const {
  if (FInstanceShared) throw Exception(SObjIsCached);
}

#define KX_OBJECT_CACHE_CALL(Method, Entry)                                   \
  void TOraObject::Method() {                                                 \
    CheckAllocated(true);                                                     \
    CheckNotCached();                                                         \
    Check(Api().Entry(EnvHandle(), ErrorHandle(), FInstance));                \
  }
KX_OBJECT_CACHE_CALL(Lock, OCIObjectLock)
KX_OBJECT_CACHE_CALL(Flush, OCIObjectFlush)
KX_OBJECT_CACHE_CALL(Refresh, OCIObjectRefresh)
KX_OBJECT_CACHE_CALL(MarkDelete, OCIObjectMarkDelete)
KX_OBJECT_CACHE_CALL(MarkUpdate, OCIObjectMarkUpdate)
KX_OBJECT_CACHE_CALL(Unmark, OCIObjectUnmark)
#undef KX_OBJECT_CACHE_CALL

bool TOraObject::Exists() {
  CheckAllocated(true);
  CheckNotCached();
  int32_t flag = 0;
  Check(Api().OCIObjectExists(EnvHandle(), ErrorHandle(), FInstance, &flag));
  return flag == 1;
}

bool TOraObject::IsLocked() {
  CheckAllocated(true);
  CheckNotCached();
  int32_t flag = 0;
  Check(Api().OCIObjectIsLocked(EnvHandle(), ErrorHandle(), FInstance, &flag));
  return flag == 1;
}

// Unlike Exists and IsLocked, this also answers for instances taken over through TakeInstance.
bool TOraObject::IsDirty() {
  CheckAllocated(true);
  int32_t flag = 0;
  Check(Api().OCIObjectIsDirty(EnvHandle(), ErrorHandle(), FInstance, &flag));
  return flag == 1;
}

// ---- children ----

TSharedObject* TOraObject::GetChildAt(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < FChildren.size() ? FChildren[static_cast<size_t>(index)]
                                                                      : nullptr;
}

// Takes over the caller's reference without adding one, and releases the child it displaces. The
// index must not be negative. Gaps are filled with null: index 3 in an empty list makes four
// slots, the first three null.
void TOraObject::SetChildAt(int32_t index, TSharedObject* child) {
  if (static_cast<size_t>(index) >= FChildren.size()) FChildren.resize(static_cast<size_t>(index) + 1, nullptr);
  ReleaseRef(FChildren[static_cast<size_t>(index)]);
  FChildren[static_cast<size_t>(index)] = child;
}

void TOraObject::FreeChildren() {
  std::vector<TSharedObject*> children;
  // The list is emptied before any child is released, so code run by a child's destruction can't
  // find a dying child in it.
  children.swap(FChildren);
  for (TSharedObject* child : children) ReleaseRef(child);
}

// The value class of an engine data type.
TSharedRef<TOraObject> CreateOraObjectValue(TOCISvcCtx* svcCtx, uint16_t dataType, TOraType* type) {
  TSharedRef<TOraObject> value;
  switch (dataType) {
    case dtReference: value = TSharedRef<TOraObject>::Adopt(TOraRef::Create(type).Detach()); break;
    case dtArray: value = TSharedRef<TOraObject>::Adopt(TOraArray::Create(type).Detach()); break;
    case dtTable: value = TSharedRef<TOraObject>::Adopt(TOraNestTable::Create(type).Detach()); break;
    case dtXML: value = TSharedRef<TOraObject>::Adopt(TOraXML::Create(svcCtx, type).Detach()); break;
    case dtAnyData: value = TSharedRef<TOraObject>::Adopt(TOraAnyData::Create(svcCtx, type).Detach()); break;
    default: value = TOraObject::Create(type);
  }
  if (svcCtx) value->SetOCISvcCtx(svcCtx);
  return value;
}

}  // namespace kx

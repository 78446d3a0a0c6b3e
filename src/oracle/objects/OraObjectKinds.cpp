// The kinds of object value: REFs and XMLType documents (ANYDATA values
// are OraAnyData.cpp's).
#include <cstring>
#include <memory>

#include "core/KxExceptions.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraLob.h"
#include "oracle/objects/OraObjects.h"

namespace kx {

namespace {

constexpr uint16_t kKindFreeForce = 1;
constexpr int32_t kKindPinAny = 3;
constexpr uint16_t kKindDurationSession = 10;
constexpr int32_t kKindLockNone = 1;
// OCIRefToHex's buffer.
constexpr uint32_t kRefHexSize = 1000;
// Texts up to this size go to the server as VARCHAR2, longer ones as CLOB.
constexpr size_t kXMLTextLimit = 4000;
constexpr uint16_t kSqltChr = 1;
constexpr uint16_t kSqltNty = 108;
constexpr uint16_t kSqltClob = 112;
constexpr uint32_t kStmtNativeSyntax = 1;

constexpr const char* kXMLReadBlock = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.GetClobVal; END;";
constexpr const char* kXMLFromText = "DECLARE VAL VARCHAR2(4000) := :1; BEGIN :2 := XMLTYPE(TO_CLOB(VAL)); END;";
constexpr const char* kXMLFromClob = "DECLARE VAL CLOB := :1; BEGIN :2 := XMLTYPE(VAL); END;";

// One of the fixed blocks of XMLType values: a statement handle freed
// however the block ends.
class TXMLBlock {
 public:
  TXMLBlock(TOCISvcCtx* svcCtx, const char* text) : FSvcCtx(svcCtx), FApi(*svcCtx->OCI8API), FText(text) {
    Check(FApi.OCIHandleAlloc(svcCtx->EnvHandle, &FStatement, OCI_HTYPE_STMT, 0, nullptr));
    TOCIText sql = StringToOCIText(FText, svcCtx->Unicode);
    Check(FApi.OCIStmtPrepare(FStatement, svcCtx->ErrorHandle, sql.Ptr(), sql.Size(), kStmtNativeSyntax, 0));
  }
  ~TXMLBlock() {
    if (FStatement) FApi.OCIHandleFree(FStatement, OCI_HTYPE_STMT);
  }
  TXMLBlock(const TXMLBlock&) = delete;
  TXMLBlock& operator=(const TXMLBlock&) = delete;

  void* Bind(const std::string& name, void* value, int32_t size, uint16_t dataType) {
    void* bind = nullptr;
    TOCIText placeholder = StringToOCIText(name, FSvcCtx->Unicode);
    Check(FApi.OCIBindByName(FStatement, &bind, FSvcCtx->ErrorHandle, placeholder.Ptr(),
                             static_cast<int32_t>(placeholder.Size()), value, size, dataType, &FIndicator, nullptr,
                             nullptr, 0, nullptr, 0));
    return bind;
  }
  void BindObject(const std::string& name, void* tdo, void** instance, void** indicator) {
    void* bind = Bind(name, nullptr, 0, kSqltNty);
    Check(FApi.OCIBindObject(bind, FSvcCtx->ErrorHandle, tdo, instance, nullptr, indicator, nullptr));
  }
  void Execute() {
    Check(FApi.OCIStmtExecute(FSvcCtx->Handle, FStatement, FSvcCtx->ErrorHandle, 1, 0, nullptr, nullptr, 0));
  }

 private:
  void Check(int32_t status) const {
    if (status != OCI_SUCCESS) FApi.CheckOCIResult(status, FSvcCtx);
  }

  TOCISvcCtx* FSvcCtx;
  TOCI8API& FApi;
  std::string FText;
  void* FStatement = nullptr;
  int16_t FIndicator = 0;
};

}  // namespace

// ---- REF ----

TOraRef::~TOraRef() {
  TOraRef::FreeObject(true);
  FreeRef();
}

void TOraRef::FreeObject(bool freeChildren) { TOraObject::FreeObject(freeChildren); }

void TOraRef::FreeRef() {
  if (FOwnsRef && FRef && FSvcCtx) Api().OCIObjectFree(EnvHandle(), ErrorHandle(), FRef, kKindFreeForce);
  FRef = nullptr;
  FOwnsRef = false;
}

void TOraRef::SetOCIRef(void* ref, bool owned) {
  if (ref == FRef) {
    FOwnsRef = FOwnsRef || owned;
    return;
  }
  FreeObject(true);
  FreeRef();
  FRef = ref;
  FOwnsRef = owned && ref;
  FInvalidRef = false;
}

bool TOraRef::RefIsNull() { return !FRef || !FSvcCtx || Api().OCIRefIsNull(EnvHandle(), FRef) == 1; }

bool TOraRef::GetIsNull() { return !FRef || RefIsNull() || FInvalidRef; }

void TOraRef::Clear() {
  if (!FRef) return;
  Api().OCIRefClear(EnvHandle(), FRef);
  FreeObject(true);
  FreeRef();
  FInvalidRef = false;
}

void TOraRef::SetIsNull(bool value) {
  if (value) Clear();
}

void TOraRef::Pin() {
  if (FInstance) throw EAssertionFailed("REF is pinned already");
  if (GetIsNull()) throw Exception(SObjRefNotAssigned);
  void* instance = nullptr;
  int32_t status;
  if (IsDirect())
    status = Api().OCIObjectGetRefDirect(EnvHandle(), FSvcCtx->Handle, ErrorHandle(), FRef, nullptr, kKindPinAny,
                                         kKindDurationSession, kKindLockNone, &instance);
  else
    status = Api().OCIObjectPin(EnvHandle(), ErrorHandle(), FRef, nullptr, kKindPinAny, kKindDurationSession,
                                kKindLockNone, &instance);
  if (status != OCI_SUCCESS || !instance) {
    FInvalidRef = true;
    return;
  }
  FInstance = instance;
  FOwnsInstance = false;
  Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), instance, IndicatorCell()));
}

void TOraRef::AllocObject() {
  CheckType();
  CheckSvcCtx();
  if (!FInstance && FRef && !FInvalidRef && !RefIsNull()) Pin();
}

void TOraRef::AssignObject(TOraObject* source) {
  auto* ref = dynamic_cast<TOraRef*>(source);
  if (!ref) {
    TOraObject::AssignObject(source);
    return;
  }
  if (ref->RefIsNull()) {
    Clear();
    return;
  }
  CheckSvcCtx();
  void* target = nullptr;
  Check(Api().OCIRefAssign(EnvHandle(), ErrorHandle(), ref->GetOCIRef(), &target));
  // The REF replaced is freed, and with it the object pinned through it.
  FreeObject(true);
  FreeRef();
  FRef = target;
  FOwnsRef = true;
  FInvalidRef = false;
}

std::string TOraRef::GetAsHex() {
  if (!FRef) return {};
  CheckSvcCtx();
  std::string buffer(kRefHexSize, '\0');
  uint32_t length = kRefHexSize;
  Check(Api().OCIRefToHex(EnvHandle(), ErrorHandle(), FRef, buffer.data(), &length));
  buffer.resize(std::min(length, kRefHexSize));
  return buffer;
}

// ---- XMLType ----

TOraXML::TOraXML(TOCISvcCtx* svcCtx, TOraType* type) : TOraObject(type) {
  if (type && type->DataType != dtXML) throw Exception(SObjMustBeXML);
  SetOCISvcCtx(svcCtx);
}

void TOraXML::CheckType() {
  if (!OraType()) {
    CheckSvcCtx();
    TSharedRef<TOraType> type = TOraType::FindOrCreate(FSvcCtx, "SYS.XMLTYPE");
    TDBObject::SetObjectType(type.Get());
  }
  if (OraType()->DataType != dtXML) throw Exception(SObjMustBeXML);
  TOraObject::CheckType();
}

void TOraXML::SetIsNull(bool) {
  FreeObject(true);
  FText.clear();
}

void TOraXML::FreeObject(bool freeChildren) {
  FText.clear();
  TOraObject::FreeObject(freeChildren);
}

void TOraXML::SetAsString(const std::string& text) {
  CheckType();
  FreeObject(true);
  FText = text;
}

void TOraXML::AssignObject(TOraObject* source) {
  FreeObject(true);
  if (auto* xml = dynamic_cast<TOraXML*>(source)) SetAsString(xml->GetAsString());
}

void TOraXML::TakeInstance(void* instance) {
  TOraObject::TakeInstance(instance);
  ReadXML();
}

void TOraXML::AllocObject() {
  CheckType();
  CheckSvcCtx();
  if (FOwner || FInstance || FText.empty()) return;
  const std::string text = FText;
  void* instance = nullptr;
  void* indicator = nullptr;
  if (text.size() <= kXMLTextLimit) {
    TXMLBlock block(FSvcCtx, kXMLFromText);
    std::string value = text;
    block.Bind("1", value.data(), static_cast<int32_t>(value.size()), kSqltChr);
    block.BindObject("2", OraType()->TDO, &instance, &indicator);
    block.Execute();
  } else {
    TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
    lob->CreateTemporary(ltClob);
    lob->Write(0, static_cast<uint32_t>(text.size()), text.data());
    lob->WriteLob();
    TXMLBlock block(FSvcCtx, kXMLFromClob);
    block.Bind("1", lob->GetOCILobLocatorPtr(), 0, kSqltClob);
    block.BindObject("2", OraType()->TDO, &instance, &indicator);
    block.Execute();
  }
  FInstance = instance;
  FOwnsInstance = instance != nullptr;
  if (instance) Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), instance, IndicatorCell()));
}

void TOraXML::ReadXML() {
  // The text goes through the document's CLOB form in every home: the
  // client library's text stream is not filled from it.
  FText.clear();
  if (!FInstance || !FIndicator || *FIndicator != 0) return;
  TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
  lob->AllocLob();
  {
    TXMLBlock block(FSvcCtx, kXMLReadBlock);
    block.BindObject("1", OraType()->TDO, &FInstance, IndicatorCell());
    block.Bind("2", lob->GetOCILobLocatorPtr(), 0, kSqltClob);
    block.Execute();
  }
  lob->ReadLob();
  const uint32_t size = lob->GetSize();
  FText.resize(size);
  if (size > 0) lob->Read(0, size, FText.data());
}

}  // namespace kx

// The kinds of object value: REFs and XMLType documents (ANYDATA values
// are OraAnyData.cpp's).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/KxExceptions.h"
#include "core/KxUtf.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/call/OraLob.h"
#include "oracle/objects/OraObjects.h"

namespace kx {

namespace {

// Mode for OCIObjectFree: the object goes even while it is still pinned or has unflushed changes.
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
// OCIObjectNew's type code of a string object, and the source kinds of
// OCIXMLTypeCreateFromSrc.
constexpr uint16_t kXMLStringTypeCode = 1;
constexpr uint8_t kXMLSourceString = 1;
constexpr uint8_t kXMLSourceClob = 2;
// The descriptor type of the XML text stream.
constexpr uint32_t kXMLStreamDescriptor = 74;
// The stream read grows its buffer by the data model's default piece size.
constexpr uint64_t kXMLReadStep = 65502;
// OCI_ATTR_CHARSET_ID and OCI_UTF16ID, for a text or CLOB bind of a
// service context that works in UTF-16.
constexpr uint32_t kXMLAttrCharsetId = 31;
constexpr uint16_t kXMLUtf16Id = 1000;
// Client versions whose OCIXMLTypeExists is refused: 9.2.0.1, and 10.1.0.2
// on.
constexpr uint16_t kXMLExistsBroken92 = 9201;
constexpr uint16_t kXMLExistsBrokenFrom = 10102;

constexpr const char* kXMLReadBlock = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.GetClobVal; END;";
// VAL's 4000 has to stay equal to kXMLTextLimit, which decides whether a text comes here or to
// kXMLFromClob.
constexpr const char* kXMLFromText = "DECLARE VAL VARCHAR2(4000) := :1; BEGIN :2 := XMLTYPE(TO_CLOB(VAL)); END;";
constexpr const char* kXMLFromClob = "DECLARE VAL CLOB := :1; BEGIN :2 := XMLTYPE(VAL); END;";

// One of the fixed blocks of XMLType values: a statement handle freed
// however the block ends.
class TXMLBlock {
 public:
  // svcCtx must not be null and must outlive the block: its API table is held by reference and is
  // needed again in the destructor.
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

  // text: a text or CLOB bind, which takes UTF-16 in a UTF-16 service
  // context.
  void* Bind(const std::string& name, void* value, int32_t size, uint16_t dataType, bool text = false) {
    void* bind = nullptr;
    TOCIText placeholder = StringToOCIText(name, FSvcCtx->Unicode);
    // OCI keeps the address of value and reads or writes it at Execute, so the caller's buffer
    // must stay in place until then. Binds of one block share FIndicator; it starts at 0, which
    // marks an input as not null.
    Check(FApi.OCIBindByName(FStatement, &bind, FSvcCtx->ErrorHandle, placeholder.Ptr(),
                             static_cast<int32_t>(placeholder.Size()), value, size, dataType, &FIndicator, nullptr,
                             nullptr, 0, nullptr, 0));
    if (text && FSvcCtx->Unicode) {
      uint16_t charsetId = kXMLUtf16Id;
      Check(FApi.OCIAttrSet(bind, OCI_HTYPE_BIND, &charsetId, 0, kXMLAttrCharsetId, FSvcCtx->ErrorHandle));
    }
    return bind;
  }
  // An object bind takes two steps: a named-type bind without a buffer, then the type descriptor
  // and the addresses of the instance and indicator pointers. For an output placeholder OCI stores
  // the new instance through those addresses, so they must stay valid until Execute returns.
  void BindObject(const std::string& name, void* tdo, void** instance, void** indicator) {
    void* bind = Bind(name, nullptr, 0, kSqltNty);
    Check(FApi.OCIBindObject(bind, FSvcCtx->ErrorHandle, tdo, instance, nullptr, indicator, nullptr));
  }
  void Execute() {
    // One iteration runs the PL/SQL block once; mode 0 is the default mode, which does not commit.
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
  // The pinned object goes before the REF it was reached through.
  TOraRef::FreeObject(true);
  FreeRef();
}

void TOraRef::FreeObject(bool freeChildren) { TOraObject::FreeObject(freeChildren); }

void TOraRef::FreeRef() {
  // Only an owned REF is freed; a borrowed one is just forgotten, since its holder still uses it.
  if (FOwnsRef && FRef && FSvcCtx) Api().OCIObjectFree(EnvHandle(), ErrorHandle(), FRef, kKindFreeForce);
  FRef = nullptr;
  FOwnsRef = false;
}

void TOraRef::SetOCIRef(void* ref, bool owned) {
  // Setting the same pointer keeps the pinned object and can only add ownership: an owned REF set
  // again with owned = false stays owned, so it is still freed once.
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

// A missing REF or service context counts as null before OCI is asked, so OCIRefIsNull is not
// reached without either.
bool TOraRef::RefIsNull() { return !FRef || !FSvcCtx || Api().OCIRefIsNull(EnvHandle(), FRef) == 1; }

// A REF whose object is gone reads as not null until a Pin has failed and set FInvalidRef; from
// then on it reads null.
bool TOraRef::GetIsNull() { return !FRef || RefIsNull() || FInvalidRef; }

void TOraRef::Clear() {
  if (!FRef) return;
  // This nulls the REF in place. For a borrowed REF, which FreeRef does not free, the holder
  // therefore sees the null as well.
  Api().OCIRefClear(EnvHandle(), FRef);
  FreeObject(true);
  FreeRef();
  FInvalidRef = false;
}

// False does nothing, as there is no REF value that could be made up here.
void TOraRef::SetIsNull(bool value) {
  if (value) Clear();
}

// Raises when an object is pinned already or the REF is null, but not when the pin itself fails:
// then FInstance stays null and FInvalidRef is set. Callers must test the instance or GetIsNull
// afterwards.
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
  // The instance belongs to the object cache, so it must not be freed as if this value had created
  // it.
  FOwnsInstance = false;
  Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), instance, IndicatorCell()));
}

void TOraRef::AllocObject() {
  CheckType();
  CheckSvcCtx();
  // Pins on first need. The conditions rule out both cases in which Pin raises, so a null REF, or
  // one that failed before, is left without an instance and without an error.
  if (!FInstance && FRef && !FInvalidRef && !RefIsNull()) Pin();
}

void TOraRef::AssignObject(TOraObject* source) {
  auto* ref = dynamic_cast<TOraRef*>(source);
  if (!ref) {
    TOraObject::AssignObject(source);
    return;
  }
  // RefIsNull rather than GetIsNull: a REF whose object could not be pinned is still copied as a
  // value, and the copy starts with FInvalidRef false and may try its own pin.
  if (ref->RefIsNull()) {
    Clear();
    return;
  }
  CheckSvcCtx();
  // A null target makes OCI allocate a new REF, which this value then owns. The copy is made
  // before the old REF is dropped, so a failed copy leaves the old value as it was.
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
  // length comes back as the number of characters written; the rest of the zero-filled buffer is
  // cut off.
  buffer.resize(std::min(length, kRefHexSize));
  return buffer;
}

// ---- XMLType ----

TOraXML::TOraXML(TOCISvcCtx* svcCtx, TOraType* type) : TOraObject(type) {
  // A null type is accepted here; CheckType looks up SYS.XMLTYPE when the type is first needed.
  if (type && type->DataType != dtXML) throw Exception(SObjMustBeXML);
  SetOCISvcCtx(svcCtx);
}

TOraXML::~TOraXML() { CloseStreamQuietly(); }

void TOraXML::CheckType() {
  if (!OraType()) {
    CheckSvcCtx();
    TSharedRef<TOraType> type = TOraType::FindOrCreate(FSvcCtx, "SYS.XMLTYPE");
    TDBObject::SetObjectType(type.Get());
  }
  if (OraType()->DataType != dtXML) throw Exception(SObjMustBeXML);
  TOraObject::CheckType();
}

// Chooses how an instance is built: through a PL/SQL block for a client in a UTF-16 environment,
// otherwise through the OCIXMLType calls. ReadXML does not ask this; outside direct mode it uses a
// block in either case.
bool TOraXML::UsePLSQL() const {
  return !IsDirect() && FSvcCtx && FSvcCtx->Environment && FSvcCtx->Environment->Unicode();
}

bool TOraXML::UnicodeEnvironment() const {
  return FSvcCtx && FSvcCtx->Environment && FSvcCtx->Environment->Unicode();
}

// Without an indicator the document counts as null; an indicator of 0 means not null.
bool TOraXML::IsXMLNull() const { return !FInstance || !FIndicator || *FIndicator != 0; }

// The argument is ignored: true and false both drop the instance and the text.
void TOraXML::SetIsNull(bool) {
  FreeObject(true);
  FText.clear();
}

void TOraXML::FreeObject(bool freeChildren) {
  // The stream reads from FInstance, so it is closed before the base step lets the instance go.
  CloseStream();
  FText.clear();
  TOraObject::FreeObject(freeChildren);
}

void TOraXML::SetAsString(const std::string& text) {
  CheckType();
  // Has to come before the assignment, because FreeObject clears FText. The text is only stored
  // here; AllocObject builds the document from it, so malformed XML shows up there and not in this
  // call.
  FreeObject(true);
  FText = text;
}

void TOraXML::AssignObject(TOraObject* source) {
  FreeObject(true);
  // A source of another kind leaves this value empty. An XML source is copied as text, so the two
  // values share no instance.
  if (auto* xml = dynamic_cast<TOraXML*>(source)) SetAsString(xml->GetAsString());
}

void TOraXML::TakeInstance(void* instance) {
  TOraObject::TakeInstance(instance);
  ReadXML();
}

void TOraXML::ReadIndicator() {
  if (FInstance && !FIndicator) Check(Api().OCIObjectGetInd(EnvHandle(), ErrorHandle(), FInstance, IndicatorCell()));
}

void TOraXML::AllocObject() {
  CheckType();
  CheckSvcCtx();
  // A value inside an owner is not created here, and an existing instance is kept even if called
  // again.
  if (FOwner || FInstance) return;
  void* instance = nullptr;
  if (FText.empty()) {
    Check(Api().OCIXMLTypeNew(FSvcCtx->Handle, ErrorHandle(), kKindDurationSession, "", 0, "", 0, &instance));
  } else {
    std::string bytes = FText;
    if (UnicodeEnvironment()) {
      const std::u16string wide = DecodeUtf8(FText);
      bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
    }
    // The limit counts bytes after conversion: 2500 ASCII characters are 5000 bytes in a UTF-16
    // environment and go by CLOB, but 2500 bytes elsewhere and go as text.
    if (bytes.size() <= kXMLTextLimit)
      instance = CreateFromText(bytes);
    else
      instance = CreateFromClob(bytes);
  }
  FInstance = instance;
  FOwnsInstance = instance != nullptr;
  ReadIndicator();
}

void* TOraXML::CreateFromText(std::string& bytes) {
  void* instance = nullptr;
  if (UsePLSQL()) {
    TXMLBlock block(FSvcCtx, kXMLFromText);
    block.Bind("1", bytes.data(), static_cast<int32_t>(bytes.size()), kSqltChr, true);
    block.BindObject("2", OraType()->TDO, &instance, IndicatorCell());
    block.Execute();
    return instance;
  }
  void* text = nullptr;
  Check(Api().OCIObjectNew(EnvHandle(), ErrorHandle(), FSvcCtx->Handle, kXMLStringTypeCode, nullptr, nullptr,
                           kKindDurationSession, 1, &text));
  // Frees the OCI string on each way out, including an exception from either Check below.
  struct TStringFree {
    TOraXML& Self;
    void* Text;
    ~TStringFree() { Self.Api().OCIObjectFree(Self.EnvHandle(), Self.ErrorHandle(), Text, kKindFreeForce); }
  } freeText{*this, text};
  // OCI may reallocate the string while assigning, so it gets the address of the guard's own
  // pointer; the guard then frees the current string and not a stale one.
  Check(Api().OCIStringAssignText(EnvHandle(), ErrorHandle(), bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  &freeText.Text));
  Check(Api().OCIXMLTypeCreateFromSrc(FSvcCtx->Handle, ErrorHandle(), kKindDurationSession, kXMLSourceString,
                                      freeText.Text, 0, &instance));
  return instance;
}

void* TOraXML::CreateFromClob(const std::string& bytes) {
  TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
  lob->CreateTemporary(ltClob);
  if (UnicodeEnvironment()) lob->SetIsUnicode(true);
  lob->Write(0, static_cast<uint32_t>(bytes.size()), bytes.data());
  lob->WriteLob();
  return InstanceFromLob(*lob);
}

void* TOraXML::InstanceFromLob(TOraLob& lob) {
  void* instance = nullptr;
  if (UsePLSQL()) {
    TXMLBlock block(FSvcCtx, kXMLFromClob);
    // The bind takes the address of the locator, while OCIXMLTypeCreateFromSrc below takes the
    // locator itself.
    block.Bind("1", lob.GetOCILobLocatorPtr(), static_cast<int32_t>(lob.GetSize()), kSqltClob, true);
    block.BindObject("2", OraType()->TDO, &instance, IndicatorCell());
    block.Execute();
    return instance;
  }
  Check(Api().OCIXMLTypeCreateFromSrc(FSvcCtx->Handle, ErrorHandle(), kKindDurationSession, kXMLSourceClob,
                                      lob.GetOCILobLocator(), 0, &instance));
  return instance;
}

void TOraXML::LoadFromClob(TOCISvcCtx* svcCtx, TOraLob* lob) {
  FreeObject(true);
  // The context is set before CheckType, which may need it to look up SYS.XMLTYPE.
  SetOCISvcCtx(svcCtx);
  CheckType();
  CheckSvcCtx();
  if (FOwner) {
    FOwner->AllocObject();
    return;
  }
  if (!lob) throw Exception(SObjNotAllocated);
  FInstance = InstanceFromLob(*lob);
  FOwnsInstance = FInstance != nullptr;
  ReadIndicator();
  ReadXML();
}

void TOraXML::ReadXML() {
  // Cleared first, so that a null document leaves an empty text and not the previous one.
  FText.clear();
  if (IsXMLNull()) return;
  if (IsDirect()) {
    ReadFromStream();
    return;
  }
  // The client library's text stream is not filled from its entries:
  // the text comes through the document's CLOB form, whatever the
  // environment.
  TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
  lob->AllocLob();
  if (UnicodeEnvironment()) lob->SetIsUnicode(true);
  {
    TXMLBlock block(FSvcCtx, kXMLReadBlock);
    block.BindObject("1", OraType()->TDO, &FInstance, IndicatorCell());
    block.Bind("2", lob->GetOCILobLocatorPtr(), 0, kSqltClob, true);
    block.Execute();
  }
  lob->ReadLob();
  if (lob->IsUnicode()) {
    const uint32_t size = lob->GetWideSize();
    // size is in bytes and the string in UTF-16 units: 10 bytes give 5 units.
    std::u16string wide(size / sizeof(char16_t), u'\0');
    if (!wide.empty()) lob->Read(0, static_cast<uint32_t>(wide.size() * sizeof(char16_t)), wide.data());
    FText = Utf16ToUtf8Replacing(wide, 0xFFFD);
    return;
  }
  const uint32_t size = lob->GetSize();
  FText.resize(size);
  if (size > 0) lob->Read(0, size, FText.data());
}

// ---- the text stream (direct mode)

void TOraXML::OpenStream() {
  if (FXMLStream) return;
  CheckAllocated(true);
  void* stream = nullptr;
  Check(Api().OCIDescriptorAlloc(EnvHandle(), &stream, kXMLStreamDescriptor, 0, nullptr));
  const int32_t status = Api().OCIPStreamFromXMLType(ErrorHandle(), stream, FInstance, 0);
  if (status != OCI_SUCCESS) {
    // FXMLStream is not set yet, so CloseStream could not find this descriptor; it is freed here
    // before Check raises.
    Api().OCIDescriptorFree(stream, kXMLStreamDescriptor);
    Check(status);
  }
  FXMLStream = stream;
}

void TOraXML::CloseStream() {
  if (!FXMLStream) return;
  void* stream = FXMLStream;
  // The field is cleared before the calls, so a failed close is not tried again on the same
  // stream. Both calls run before either status is checked, which frees the descriptor even when
  // the close fails.
  FXMLStream = nullptr;
  const int32_t closed = Api().OCIPStreamClose(ErrorHandle(), stream);
  const int32_t freed = Api().OCIDescriptorFree(stream, kXMLStreamDescriptor);
  Check(closed);
  Check(freed);
}

void TOraXML::CloseStreamQuietly() {
  try {
    CloseStream();
  } catch (...) {
    // A destructor passes nothing on; the descriptor is gone either way.
  }
}

// A stream continues where the last read stopped; closing and opening it again starts from the
// beginning of the document.
void TOraXML::ResetStream() {
  CloseStream();
  OpenStream();
}

uint64_t TOraXML::ReadStream(uint64_t count, void* buffer) {
  if (IsXMLNull()) return 0;
  OpenStream();
  // amount goes in as the room in buffer and comes back as the bytes read; 0 marks the end, and is
  // also the answer for a null document.
  uint64_t amount = count;
  Check(Api().OCIPStreamRead(ErrorHandle(), FXMLStream, buffer, &amount, 0));
  return amount;
}

void TOraXML::ReadFromStream() {
  ResetStream();
  std::string bytes;
  for (;;) {
    const size_t done = bytes.size();
    bytes.resize(done + kXMLReadStep);
    const uint64_t read = ReadStream(kXMLReadStep, bytes.data() + done);
    bytes.resize(done + static_cast<size_t>(std::min<uint64_t>(read, kXMLReadStep)));
    // Only a read of 0 ends the loop, so a short piece is harmless. With full reads, 100000 bytes
    // arrive as 65502, then 34498, then 0, and each time the buffer is cut back to what was read.
    if (read == 0) break;
  }
  CloseStream();
  if (UnicodeEnvironment()) {
    std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
    FText = Utf16ToUtf8Replacing(wide, 0xFFFD);
  } else {
    FText = std::move(bytes);
  }
}

// ---- operations on the server

void TOraXML::TakeResult(void* instance) {
  // The old instance, text and stream go first; the result then belongs to this value. A null
  // result leaves it without an instance and with empty text.
  FreeObject(true);
  FInstance = instance;
  FOwnsInstance = instance != nullptr;
  ReadIndicator();
  // The text is read at once, as after a fetch, so that the result is a
  // value like any other.
  ReadXML();
}

// Empties the target whatever happens next, then tells whether this document has a value to work
// on. The target must be a different object from the source, whose instance is still needed for
// the call that follows.
bool TOraXML::ReadyResult(TOraXML& target) {
  target.FreeObject(true);
  target.CheckType();
  if (!GetIsNull()) return true;
  target.SetIsNull(true);
  return false;
}

void TOraXML::Extract(TOraXML* target, const std::string& xpath, const std::string& namespaceMap) {
  if (!target) return;
  // Text given by SetAsString may not have an instance yet; this builds it before FInstance is
  // passed to OCI.
  AllocObject();
  if (!ReadyResult(*target)) return;
  void* result = nullptr;
  Check(Api().OCIXMLTypeExtract(ErrorHandle(), FInstance, kKindDurationSession, xpath.data(),
                                static_cast<uint32_t>(xpath.size()), namespaceMap.data(),
                                static_cast<uint32_t>(namespaceMap.size()), &result));
  target->TakeResult(result);
}

void TOraXML::Transform(TOraXML* styleSheet, TOraXML* target) {
  if (!target) return;
  AllocObject();
  if (styleSheet) styleSheet->AllocObject();
  if (!ReadyResult(*target)) return;
  void* result = nullptr;
  Check(Api().OCIXMLTypeTransform(ErrorHandle(), kKindDurationSession, FInstance,
                                  styleSheet ? styleSheet->GetInstance() : nullptr, &result));
  target->TakeResult(result);
}

bool TOraXML::Exists(const std::string& xpath, const std::string& namespaceMap) {
  const uint16_t version = FSvcCtx && FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
  // Tested before anything is allocated. 9201, 10102 and 11201 are refused, 9207 passes, and so
  // does 0, which stands for an unknown client version.
  if (version == kXMLExistsBroken92 || version >= kXMLExistsBrokenFrom) throw Exception(SXMLFunctionNotSupported);
  AllocObject();
  uint32_t flag = 0;
  Check(Api().OCIXMLTypeExists(ErrorHandle(), FInstance, xpath.data(), static_cast<uint32_t>(xpath.size()),
                               namespaceMap.data(), static_cast<uint32_t>(namespaceMap.size()), &flag));
  return flag != 0;
}

bool TOraXML::Validate(const std::string& schemaUrl) {
  AllocObject();
  uint32_t flag = 0;
  Check(Api().OCIXMLTypeValidate(ErrorHandle(), FInstance, schemaUrl.data(), static_cast<uint32_t>(schemaUrl.size()),
                                 &flag));
  // A failed call raises in Check; false means the call succeeded and the answer was no.
  return flag != 0;
}

bool TOraXML::IsSchemaBased() {
  AllocObject();
  uint32_t flag = 0;
  Check(Api().OCIXMLTypeIsSchemaBased(ErrorHandle(), FInstance, &flag));
  return flag != 0;
}

void TOraXML::GetSchema(TOraXML* target, std::string& schemaUrl, std::string& rootElement) {
  // Both outputs are emptied first, so they stay empty for a null document or when OCI returns no
  // URL or root element.
  schemaUrl.clear();
  rootElement.clear();
  AllocObject();
  if (target) {
    target->FreeObject(true);
    target->CheckType();
  }
  if (GetIsNull()) {
    if (target) target->SetIsNull(true);
    return;
  }
  void* schema = nullptr;
  void* url = nullptr;
  uint32_t urlLength = 0;
  void* root = nullptr;
  uint32_t rootLength = 0;
  Check(Api().OCIXMLTypeGetSchema(ErrorHandle(), FInstance, &schema, &url, &urlLength, &root, &rootLength));
  // The text is taken by its length, without relying on a terminating zero.
  if (url && urlLength > 0) schemaUrl.assign(static_cast<const char*>(url), urlLength);
  if (root && rootLength > 0) rootElement.assign(static_cast<const char*>(root), rootLength);
  // The schema document has to end up with an owner: the target takes it, and without a target it
  // is freed here.
  if (target)
    target->TakeResult(schema);
  else if (schema)
    Api().OCIObjectFree(EnvHandle(), ErrorHandle(), schema, kKindFreeForce);
}

}  // namespace kx

// Describing schema objects in direct mode: the describe handle (OCI handle
// type 7), the tree of described objects and parameter lists it builds from
// the server's reply to the describe call (TTC function 119), and
// DirectOCIDescribeAny.
//
// A describe by name sends one call and reads the reply into a tree: the
// describe handle owns the root TNetDescribedObject, each object owns its
// TNetParamList (arguments, columns or subprograms), and each list owns its
// items.  The caller walks the tree with OCIAttrGet and OCIParamGet; the
// handles it gets are borrowed from the tree and become invalid when the
// next describe on the same handle replaces it, or when the describe handle
// is freed.  Object types are not described on the wire: a type handle the
// caller gives is kept (not owned) and answered instead.
//
// The reply reader trusts nothing: an unknown message type, an optional-item
// word other than 0 or 1, lists nested deeper than kNetDescribeMaxDepth and
// an unknown object or list kind break the connection and raise ORA-03106;
// whatever was read of the tree is freed.  DescribeByName turns every failure into a
// status with the error in the error handle.  Not thread-safe: one thread
// drives a connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxTypes.h"
#include "oracle/direct/OraNetHandles.h"

namespace kx {

class TNetServiceContext;

// The describe call: function code 119.
inline constexpr uint8_t kNetFunctionDescribe = 119;

// Describe call body after the function header (UB1 3, UB1 119, UB1 0):
//   UB1   1 when the name is not empty, else 0 (a pointer)
//   UB4   name length in bytes, session character set
//   UB1   object kind (0 any, 3 procedure, 4 function, 5 package)
//   UB4 0, UB4 0, UB4 2
//   the name as a CLR, only when not empty
//
// Reply: message 8 (UB2 n; when n is not 0 an optional object) and, last,
// the call status (message 4).  An optional item is a UB2 0 (none) or 1
// (present).  A described object starts with UB1, UB1 kind, a UB4-length
// byte string, UB2 header word; a parameter list with UB1, UB1 kind 11,
// the same byte string and a UB2, then raw 8, UB1 list type, UB2, UB1
// items flag and, when the flag is not 0, optional objects until a UB2 0.
// The bodies by kind are tabled in OraNetDescribe.cpp.

// Lists nested in lists (record arguments, package subprograms) deeper
// than this are refused: no real object comes near it, and the reader
// recurses once per level.
inline constexpr int32_t kNetDescribeMaxDepth = 32;

// OCI PTYPE codes of the described objects.
enum TNetDescribedKind : uint8_t {
  dkPlaceholder = 0,
  dkTable = 1,
  dkView = 2,
  dkProcedure = 3,
  dkFunction = 4,
  dkPackage = 5,
  dkType = 6,
  dkSynonym = 7,
  dkSequence = 8,
  dkColumn = 9,
  dkArgument = 10,
};
// Kind byte of a parameter list.
inline constexpr uint8_t kNetDescribeListKind = 11;

// Attributes of the describe tree (the call interface's published codes);
// 1, 2, 4, 5, 6, 8, 9, 31 and 32 are OraNetParams.h's.
inline constexpr uint32_t kNetAttrLink = 10;
inline constexpr uint32_t kNetAttrNumCols = 102;
inline constexpr uint32_t kNetAttrListColumns = 103;
inline constexpr uint32_t kNetAttrListArguments = 108;
inline constexpr uint32_t kNetAttrListSubprograms = 109;
inline constexpr uint32_t kNetAttrNumParams = 121;
inline constexpr uint32_t kNetAttrPType = 123;
inline constexpr uint32_t kNetAttrParam = 124;
inline constexpr uint32_t kNetAttrListType = 128;
inline constexpr uint32_t kNetAttrHasDefault = 212;
inline constexpr uint32_t kNetAttrIoMode = 213;
inline constexpr uint32_t kNetAttrListTypeMethods = 231;
inline constexpr uint32_t kNetAttrDescPublic = 250;

class TNetDescribedObject;

// The columns, arguments or subprograms of a described object, in reply
// order.  Item 0 may be a placeholder (kind 0), which the counts leave out
// but GetParam does not: with one, the first real entry is position 1.
class TNetParamList : public TNetHandle {
  KX_DECLARE_CLASS(TNetParamList, TNetHandle)

 public:
  using TNetHandle::TNetHandle;
  ~TNetParamList() override;

  // 102 and 121: CountedItems in 2 bytes; 128: ListType in 1 byte; others
  // to TNetHandle.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  // The handle of Items[position] (counted from 0); OCI_ERROR at or past
  // the end.
  int32_t GetParam(TNetErrorHandle* errorHandle, void** descriptor, uint32_t position) override;

  // The number of items, less a leading placeholder.
  size_t CountedItems() const;

  uint8_t ListType = 0;
  std::vector<std::unique_ptr<TNetDescribedObject>> Items;
};

// One described object: a procedure, function, package, synonym, argument,
// column and so on.  Fields the reply does not carry for its kind stay 0
// or empty.
class TNetDescribedObject : public TNetHandle {
  KX_DECLARE_CLASS(TNetDescribedObject, TNetHandle)

 public:
  TNetDescribedObject(TNetHandle* owner, uint8_t objectType, uint8_t headerFlag)
      : TNetHandle(owner), ObjectType(objectType), HeaderFlag(headerFlag) {}

  // Answers 1, 2, 4, 5, 6, 8, 9, 31, 32 (the fields, 4 a synonym's target
  // name), 10 of a synonym (its database link: empty, as the reply carries
  // none), 102 and 121 (the list's count, 0 without one), 103, 109 and 231
  // (the list, an empty one made and kept when there is none), 108 (the
  // list or a null handle), 123, 212 and 213; others to TNetHandle.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  uint8_t ObjectType;
  // Low byte of the header word; for procedures and functions not 0
  // selects the short body.
  uint8_t HeaderFlag;
  std::unique_ptr<TNetParamList> Params;
  // Kept from the reply, answered by no attribute.
  std::string LeadingText;
  std::string ObjectName;
  // Of the object's type, or of the object a synonym stands for.
  std::string SchemaName;
  std::string TypeName;
  // Kept from the reply, answered by no attribute.
  std::string ExtraText;
  uint16_t DataType = 0;
  TBytes ObjectId;
  uint32_t DataSize = 0;
  uint16_t Precision = 0;
  uint16_t Scale = 0;
  uint16_t CharsetId = 0;
  uint8_t CharsetForm = 0;
  // The argument mode byte as the server sends it (0 IN, 1 OUT, 2 IN OUT).
  uint8_t IoMode = 0;
  uint8_t HasDefault = 0;
};

class TNetDescribeHandle : public TNetHandle {
  KX_DECLARE_CLASS(TNetDescribeHandle, TNetHandle)

 public:
  using TNetHandle::TNetHandle;
  ~TNetDescribeHandle() override;

  // 124 (OCI_ATTR_PARAM): the handle of Type when set, else of Described;
  // OCI_INVALID_HANDLE before any describe.  Others to TNetHandle.
  int32_t GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) override;
  // 250 (OCI_ATTR_DESC_PUBLIC) is accepted and ignored; others to
  // TNetHandle.
  int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  // Describes name (internal text) as objectKind (0, 3, 4 or 5): the call,
  // then the reply into Described.  Returns the call status; any failure
  // becomes a status through the service context's MapException, with no
  // tree left behind.
  int32_t DescribeByName(TNetServiceContext& context, std::string_view name, uint8_t objectKind,
                         TNetErrorHandle* errorHandle);
  // Writes the describe call (see the layout above).
  void SendDescribeByName(TNetServiceContext& context, std::string_view name, uint8_t objectKind);
  // Frees Described, then reads the reply; the call status.  Raises the
  // protocol errors above.
  int32_t ReadDescribeReply(TNetServiceContext& context, TNetErrorHandle* errorHandle);

  // A type descriptor given by the caller; not owned (the type cache keeps
  // it).  Once set it is what attribute 124 answers.
  TNetHandle* Type = nullptr;
  std::unique_ptr<TNetDescribedObject> Described;
};

// OCIDescribeAny: kinds 0, 3, 4 and 5 describe the caller's text by name;
// kind 6 with pointer type 3 keeps the type handle given as object (status
// 0); kind 6 by name loads the type through the service context's type
// cache (schema.name, unquoted as for other names; a failure becomes the
// status) and keeps its descriptor; any other kind
// or pointer type gives OCI_INVALID_HANDLE and sends nothing.  The info
// level is not used.
int32_t DirectOCIDescribeAny(void* serviceContext, void* errorHandle, void* object, uint32_t objectLength,
                             uint8_t objectPointerType, uint8_t infoLevel, uint8_t objectType,
                             void* describeHandle);

void RegisterDirectOCIDescribeRoutines();
void UnregisterDirectOCIDescribeRoutines();

}  // namespace kx

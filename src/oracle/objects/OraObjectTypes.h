// Descriptions of Oracle user-defined types and the process-wide type cache.
//
// TOraType describes one object, collection or opaque type (XMLTYPE,
// ANYDATA) as the server reports it through the function table of a
// service context: its normalised name (SCHEMA.NAME), engine data type,
// ordered attributes (a collection has one, "ELEMENT") and the type
// descriptor object (TDO) every object call needs.  It also lays out the
// type's instance image and null-indicator structure the way a client
// library's object cache does (Offset, IndicatorOffset, DataSize), which
// callers use to size buffers; attribute values themselves are reached
// through the call interface's attribute routines, so the layout of the
// home's own object cache never has to match it.
//
// Types are shared objects: the creator holds the first reference,
// attributes of other types and object values hold counted ones.  The
// cache (ObjectTypes) holds plain pointers: a type adds itself when made
// and leaves when destroyed, so it is listed exactly while it lives.  The
// cache is thread-safe (one re-entrant lock); a type is read-only once
// described, and describing runs outside the lock on the thread that made
// it.  A type refers to its service context without counting it: the
// connection detaches or drops its types (ClearTypes) before the context
// goes.
//
// A name stands for one type at a time: a type dropped and made again under
// its name is another type (another OID, so another TDO).  Looking a name
// up checks that the cached type's TDO is still the one the session gives
// for the name; when it is not, the cached type is marked Replaced (the
// values read as it keep it, and it keeps its attributes and TDO) and the
// name's new type is described.  The session gives a name's new TDO once
// it has met the new type (a column described, a value read).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/KxStartup.h"
#include "memdata/ObjectType.h"

namespace kx {

class TOCISvcCtx;
class TOCI8API;

enum class TTypeState : uint8_t { tsUnknown = 0, tsDisconnected = 1, tsInit = 2 };

// OCI type codes this unit reads (Oracle's published values).
inline constexpr uint16_t kOraTcObject = 108;
inline constexpr uint16_t kOraTcOpaque = 58;
inline constexpr uint16_t kOraTcNamedCollection = 122;
inline constexpr uint16_t kOraTcRef = 110;
inline constexpr uint16_t kOraTcVarray = 247;
inline constexpr uint16_t kOraTcNestedTable = 248;

inline constexpr const char* SObjSvcCtxNotDefined = "OCISvcCtx is not defined";
inline constexpr const char* SObjUnknownDataType = "Unknown data type";
inline constexpr const char* SObjDataTypeNotSupported = "Data type is not supported";

class TOraType : public TObjectType {
  KX_DECLARE_CLASS(TOraType, TObjectType)

 public:
  // Adds itself to the cache, then describes typeName in svcCtx; a failed
  // describe raises after the half-made type has left the cache again.
  // Use Create, which hands out the creator's reference.
  static TSharedRef<TOraType> Create(TOCISvcCtx* svcCtx, const std::string& typeName);
  // The type the name stands for in svcCtx now: the cached one while the
  // session gives its TDO for the name, else a new one; a new reference.
  static TSharedRef<TOraType> FindOrCreate(TOCISvcCtx* svcCtx, const std::string& typeName);
  // The type of an instance whose TDO is tdo: the cached type with that
  // TDO, else the one its name stands for.
  static TSharedRef<TOraType> FindOrCreateByTDO(TOCISvcCtx* svcCtx, void* tdo);

  void SetSvcCtx(TOCISvcCtx* svcCtx);
  // Makes the type usable in svcCtx: tsUnknown describes again,
  // tsDisconnected gets the TDO again, tsInit does nothing.
  void Init(TOCISvcCtx* svcCtx);
  void Describe(TOCISvcCtx* svcCtx, const std::string& typeName);
  void RefreshTDO(TOCISvcCtx* svcCtx);
  // Maps an OCI type code onto attr (data type, sizes, nested type); the
  // indicator size of the attribute comes back in indicatorSize.  Raises
  // EAssertionFailed "Unknown data type" for a code outside the table and
  // "Data type is not supported" for datetime codes below client 9000.
  void SetAttributeType(TAttribute& attr, uint16_t typeCode, bool national, int32_t charSize, int32_t precision,
                        int32_t scale, const std::string& typeName, int32_t& indicatorSize);

  TOCISvcCtx* SvcCtx() const { return FSvcCtx; }
  TOCI8API* OCI8API() const { return FOCI8API; }
  TTypeState State = TTypeState::tsUnknown;
  uint16_t DataSize = 0;
  uint16_t IndicatorSize = 2;
  uint32_t TypeCode = 0;
  bool Final = true;
  bool Align8 = false;
  void* TDO = nullptr;
  // Its name stands for another type now (see above): never found by name
  // again, never described or given a TDO again.  Read by every thread
  // that uses the context.
  std::atomic<bool> Replaced{false};

  // Whether the home of the type's context is the direct home.
  bool IsDirect() const;
  uint16_t ClientVersion() const;
  TAttribute* Element() const { return GetAttribute(0); }
  // Detaches (DetachOnly) or forgets the context and TDO.
  void Detach();

 protected:
  TOraType() = default;
  ~TOraType() override;

 private:
  bool DescribeAttribute(void* parameter, bool alignNow);
  std::vector<int32_t> ReadInheritanceLevels(void* typeParameter);
  void ReadLevels(void* parameter, int32_t level, std::vector<int32_t>& levels);
  void* DescribeParam(const std::string& name, void*& describeHandle);
  // The TDO the session gives for the type's name.
  void* TDOOfName(TOCISvcCtx* svcCtx) const;
  void Check(int32_t status) const;

  TOCISvcCtx* FSvcCtx = nullptr;
  TOCI8API* FOCI8API = nullptr;
  bool FDescribing = false;
};

class TObjectTypes {
 public:
  // The cached type of that context and (normalised) name, replaced types
  // left out; no reference is added.
  TOraType* FindType(TOCISvcCtx* svcCtx, const std::string& typeName);
  // The cached, described type of that context with that TDO; no
  // reference is added.
  TOraType* FindTypeByTDO(TOCISvcCtx* svcCtx, void* tdo);
  // Detaches (detachOnly) or drops the context's types; types still held
  // by values survive in state tsUnknown.
  void ClearTypes(TOCISvcCtx* svcCtx, bool detachOnly);
  // The full name (SCHEMA.NAME) of the type behind a TDO.
  std::string GetTypeName(TOCISvcCtx* svcCtx, void* tdo);
  int32_t Count();

  void AddType(TOraType* type);
  void RemoveType(TOraType* type);
  // Marks the type Replaced: its name stands for another type now.
  void Replace(TOraType* type);

 private:
  std::recursive_mutex FLock;
  std::vector<TOraType*> FItems;
};

// Null before the first type is made and after shut-down.
TObjectTypes* ObjectTypes();

// The unit's constant buffers (start-up to shut-down).
struct TObjectConstants {
  int16_t NotNullIndicator = 0;
  int16_t NullIndicator = -1;
  // 50 indicators of -1: the indicator of an appended null element.
  int16_t NullIndicatorBlock[50];
  uint8_t EmptyNumberValue[22] = {};
  // The OCIDate fields, zeroed over 8 bytes.
  uint8_t EmptyDateValue[8] = {};
  void* EmptyTextValue = nullptr;
};
const TObjectConstants& ObjectConstants();

// The normalised full name of a type (unquoted parts upper-cased).
std::string NormalizeTypeName(const std::string& name);

std::span<const TStartupStep> OraObjectsStartupSteps();

}  // namespace kx

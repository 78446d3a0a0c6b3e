// Stored-procedure calls of the Oracle command: the server's description of
// a procedure's arguments (OCIDescribeAny through the function table, or
// for an 8.0.5 server the describe_procedure arrays, from odessp or from
// the server's DBMS_DESCRIBE block), one parameter per argument, and the
// anonymous PL/SQL block that calls the procedure with bind markers.
//
// The caller's procedure name is sent to the server only as the describe
// call's object name; it stands in SQL text only in the generated block,
// so it is first checked to be a dotted identifier, as is every parameter
// name the block writes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxMetaData.h"
#include "engine/KxProps.h"
#include "engine/KxTransaction.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraMarkers.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraParamItems.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraSQLInfo.h"
#include "oracle/engine/OraTypeCodes.h"
#include "oracle/engine/OraObjectLayer.h"

namespace kx {

namespace {

constexpr int32_t kProcObjectNotExist = 4043;

// Attributes of described objects, argument lists and the describe handle
// (the call interface's published codes).
constexpr uint32_t kProcAttrDataSize = 1;
constexpr uint32_t kProcAttrDataType = 2;
constexpr uint32_t kProcAttrName = 4;
constexpr uint32_t kProcAttrPrecision = 5;
constexpr uint32_t kProcAttrScale = 6;
constexpr uint32_t kProcAttrTypeName = 8;
constexpr uint32_t kProcAttrSchemaName = 9;
constexpr uint32_t kProcAttrCharsetId = 31;
constexpr uint32_t kProcAttrCharsetForm = 32;
constexpr uint32_t kProcAttrListArguments = 108;
constexpr uint32_t kProcAttrListSubprograms = 109;
constexpr uint32_t kProcAttrNumParams = 121;
constexpr uint32_t kProcAttrPType = 123;
constexpr uint32_t kProcAttrParam = 124;
constexpr uint32_t kProcAttrListType = 128;
constexpr uint32_t kProcAttrHasDefault = 212;
constexpr uint32_t kProcAttrIoMode = 213;
constexpr uint32_t kProcAttrListTypeMethods = 231;
constexpr uint32_t kProcAttrDescPublic = 250;

// Kinds of described objects (attribute 123).
constexpr uint8_t kProcPTypeProcedure = 3;
constexpr uint8_t kProcPTypeFunction = 4;
constexpr uint8_t kProcPTypePackage = 5;
constexpr uint8_t kProcPTypeType = 6;
constexpr uint8_t kProcPTypeSynonym = 7;
constexpr uint8_t kProcPTypeArgument = 10;

// Argument list types (attribute 128): function arguments (element 0 is
// the result), type-method function arguments.
constexpr uint8_t kProcListFunctionArgs = 3;
constexpr uint8_t kProcListMethodFunctionArgs = 8;

// OCIDescribeAny: the object is given by name, of any kind.
constexpr uint8_t kProcDescribeByName = 1;
constexpr uint8_t kProcDescribeAnyKind = 0;

// Clients before 8.1 have no list type attribute.
constexpr uint16_t kProcClient81 = 8100;
// Servers of exactly this version are described with the describe_procedure
// block, not with OCIDescribeAny.
constexpr uint16_t kProcServer805 = 8050;

// A synonym that leads to another synonym is followed this many times at
// most: a server that answers with a loop gets "does not exist", not a hang.
constexpr int32_t kProcMaxSynonymHops = 32;

// FLOAT(b) has b binary digits; b x log10(2) decimal ones.
constexpr double kProcLog10Of2 = 0.30103;

// Oracle internal type codes of described arguments.
enum : uint16_t {
  kProcVarchar2 = 1,
  kProcNumber = 2,
  kProcPlsInteger = 3,
  kProcLong = 8,
  kProcRowId = 11,
  kProcDate = 12,
  kProcRaw = 23,
  kProcLongRaw = 24,
  kProcChar = 96,
  kProcBinaryFloat = 100,
  kProcBinaryDouble = 101,
  kProcRefCursor = 102,
  kProcURowId = 104,
  kProcNamedObject = 108,
  kProcRef = 110,
  kProcClob = 112,
  kProcBlob = 113,
  kProcBFile = 114,
  kProcCFile = 115,
  kProcRefCursor2 = 116,
  kProcNestedTable = 122,
  kProcVarray = 123,
  kProcTimeStamp = 180,
  kProcTimeStampTZ = 181,
  kProcIntervalYMInternal = 182,
  kProcIntervalDSInternal = 183,
  kProcTimeStamp2 = 187,
  kProcTimeStampTZ2 = 188,
  kProcIntervalYM = 189,
  kProcIntervalDS = 190,
  kProcTimeStampLTZ = 231,
  kProcTimeStampLTZ2 = 232,
  kProcPlsRecord = 250,
  kProcPlsTable = 251,
  kProcPlsBoolean = 252,
};

bool IsProcIdentStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool IsProcIdentChar(unsigned char c) {
  return IsProcIdentStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// A plain identifier: a letter, then letters, digits, "_", "$" and "#".
// Bytes above 127 (national letters in UTF-8) count as letters: none of
// them is SQL punctuation.
bool IsProcPlainIdent(std::string_view part) {
  if (part.empty() || !IsProcIdentStart(static_cast<unsigned char>(part[0]))) return false;
  for (char c : part)
    if (!IsProcIdentChar(static_cast<unsigned char>(c))) return false;
  return true;
}

// Reads dotted identifier parts from `pos`: each plain or double-quoted
// (at least one character, no quote or zero byte inside).  Stops after a
// part that is not followed by "."; false on anything malformed.
bool ReadProcDottedParts(std::string_view text, size_t& pos, int32_t& parts) {
  parts = 0;
  while (true) {
    if (pos >= text.size()) return false;
    if (text[pos] == '"') {
      const size_t end = text.find('"', pos + 1);
      if (end == std::string_view::npos || end == pos + 1) return false;
      if (text.substr(pos + 1, end - pos - 1).find('\0') != std::string_view::npos) return false;
      pos = end + 1;
    } else {
      size_t end = pos;
      while (end < text.size() && IsProcIdentChar(static_cast<unsigned char>(text[end]))) ++end;
      if (!IsProcPlainIdent(text.substr(pos, end - pos))) return false;
      pos = end;
    }
    ++parts;
    if (pos >= text.size() || text[pos] != '.') return true;
    ++pos;
  }
}

// name, schema.name, package.name or schema.package.name, optionally
// followed by "@" and a dotted database link.
bool IsProcName(std::string_view name) {
  size_t pos = 0;
  int32_t parts = 0;
  if (!ReadProcDottedParts(name, pos, parts) || parts > 3) return false;
  if (pos == name.size()) return true;
  if (name[pos] != '@') return false;
  ++pos;
  return ReadProcDottedParts(name, pos, parts) && pos == name.size();
}

}  // namespace

std::string OraProcArgumentName(const std::string& name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii && IsProcPlainIdent(name) ? name : "\"" + name + "\"";
}

bool OraProcArgumentSendable(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("\"\0", 2)) == std::string_view::npos;
}

namespace {

std::string ProcUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A subprogram name as the server spells it: the quotes removed from a
// double-quoted part, any other upper-cased.
std::string ProcServerSpelling(std::string_view part) {
  if (part.size() >= 2 && part.front() == '"' && part.back() == '"')
    return std::string(part.substr(1, part.size() - 2));
  return ProcUpper(part);
}

// The positions of the first and second "." and of the "@" outside double
// quotes (npos when absent).
struct TProcNameMarks {
  size_t FirstDot = std::string::npos;
  size_t SecondDot = std::string::npos;
  size_t At = std::string::npos;
};

TProcNameMarks ProcNameMarks(std::string_view name) {
  TProcNameMarks marks;
  bool quoted = false;
  for (size_t i = 0; i < name.size() && marks.At == std::string::npos; ++i) {
    const char c = name[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '.') {
      if (marks.FirstDot == std::string::npos)
        marks.FirstDot = i;
      else if (marks.SecondDot == std::string::npos)
        marks.SecondDot = i;
    } else if (!quoted && c == '@') {
      marks.At = i;
    }
  }
  return marks;
}

// The function table's describe calls for one command, each status checked
// by the command.  Integer attributes are read into a zeroed cell at the
// width the call reports (a client library reports none: then the width the
// call interface documents), so a wider answer never overruns the cell.
class TProcDescriber {
 public:
  explicit TProcDescriber(TOCICommand& command)
      : FCommand(command), FCtx(*command.GetSvcCtx()), FApi(*FCtx.OCI8API) {}

  int64_t Int(const void* handle, uint32_t handleType, uint32_t attribute, uint32_t width, bool isSigned) {
    uint8_t cell[8] = {};
    uint32_t size = 0;
    FCommand.Check(FApi.OCIAttrGet(handle, handleType, cell, &size, attribute, FCtx.ErrorHandle));
    if (size != 1 && size != 2 && size != 4 && size != 8) size = width;
    switch (size) {
      case 1: return isSigned ? int64_t{static_cast<int8_t>(cell[0])} : int64_t{cell[0]};
      case 2: {
        uint16_t v;
        std::memcpy(&v, cell, 2);
        return isSigned ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
      }
      case 4: {
        uint32_t v;
        std::memcpy(&v, cell, 4);
        return isSigned ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
      }
      default: {
        int64_t v;
        std::memcpy(&v, cell, 8);
        return v;
      }
    }
  }
  std::string Text(const void* handle, uint32_t handleType, uint32_t attribute) {
    void* text = nullptr;
    uint32_t size = 0;
    FCommand.Check(FApi.OCIAttrGet(handle, handleType, &text, &size, attribute, FCtx.ErrorHandle));
    return text ? OCITextToString(text, size, FCtx.Unicode) : std::string();
  }
  void* Handle(const void* handle, uint32_t handleType, uint32_t attribute) {
    void* result = nullptr;
    FCommand.Check(FApi.OCIAttrGet(handle, handleType, &result, nullptr, attribute, FCtx.ErrorHandle));
    return result;
  }
  // Element `position` of a parameter list.
  void* Element(void* list, uint32_t position) {
    void* element = nullptr;
    FCommand.Check(FApi.OCIParamGet(list, OCI_DTYPE_PARAM, FCtx.ErrorHandle, &element, position));
    return element;
  }
  void FreeElement(void* element) {
    if (element) FApi.OCIDescriptorFree(element, OCI_DTYPE_PARAM);
  }
  int32_t Describe(void* describeHandle, const std::string& name) {
    const TOCIText text = StringToOCIText(name, FCtx.Unicode);
    return OCIBlocking(FCtx, [&] {
      return FApi.OCIDescribeAny(FCtx.Handle, FCtx.ErrorHandle, const_cast<void*>(text.Ptr()), text.Size(),
                                 kProcDescribeByName, 0, kProcDescribeAnyKind, describeHandle);
    });
  }

  TOCISvcCtx& Ctx() { return FCtx; }
  TOCI8API& Api() { return FApi; }

 private:
  TOCICommand& FCommand;
  TOCISvcCtx& FCtx;
  TOCI8API& FApi;
};

// The describe handle of one InitProcParams8, freed on every path.
class TProcDescribeHandle {
 public:
  explicit TProcDescribeHandle(TProcDescriber& describer) : FApi(describer.Api()) {
    FStatus = FApi.OCIHandleAlloc(describer.Ctx().EnvHandle, &FHandle, OCI_HTYPE_DESCRIBE, 0, nullptr);
  }
  ~TProcDescribeHandle() {
    if (FHandle) FApi.OCIHandleFree(FHandle, OCI_HTYPE_DESCRIBE);
  }
  TProcDescribeHandle(const TProcDescribeHandle&) = delete;
  TProcDescribeHandle& operator=(const TProcDescribeHandle&) = delete;

  int32_t Status() const { return FStatus; }
  void* Get() const { return FHandle; }

 private:
  TOCI8API& FApi;
  void* FHandle = nullptr;
  int32_t FStatus = OCI_SUCCESS;
};

// An element descriptor of an argument or subprogram list, freed on every
// path.
class TProcElement {
 public:
  TProcElement(TProcDescriber& describer, void* list, uint32_t position)
      : FDescriber(describer), FHandle(describer.Element(list, position)) {}
  ~TProcElement() { FDescriber.FreeElement(FHandle); }
  TProcElement(const TProcElement&) = delete;
  TProcElement& operator=(const TProcElement&) = delete;

  void* Get() const { return FHandle; }
  void* Release() { return std::exchange(FHandle, nullptr); }

 private:
  TProcDescriber& FDescriber;
  void* FHandle;
};

// ---- the describe_procedure method ----

// What describes an argument in the describe_procedure arrays: the Oracle
// type codes that exist only there (TIME, TIME WITH TIME ZONE, the opaque
// XMLType and the named object of DBMS_DESCRIBE).
enum : uint16_t {
  kProcOpaque = 58,
  kProcObject = 121,
  kProcTime = 178,
  kProcTimeTZ = 179,
};

}  // namespace

// The arrays odessp and the DBMS_DESCRIBE block fill, one entry per
// described item.  Room for 151 entries; 150 are offered, and a
// description that fills 150 or more is refused (the last may be cut).
struct TProcDescribeArrays {
  static constexpr uint32_t kRoom = 151;
  static constexpr uint32_t kOffered = 150;
  static constexpr uint32_t kMaxUsed = 149;
  // Argument names: 30 bytes each, not terminated.  The block binds them
  // with a value size of 31 over a skip of 30, so the last entry may write
  // one byte past its 30: the extra byte at the end is that room.
  static constexpr uint32_t kNameSize = 30;

  uint16_t Overload[kRoom] = {};
  uint16_t Position[kRoom] = {};
  uint16_t Level[kRoom] = {};
  uint16_t NameLength[kRoom] = {};
  uint16_t DataType[kRoom] = {};
  int16_t Precision[kRoom] = {};
  int16_t Scale[kRoom] = {};
  uint8_t Default[kRoom] = {};
  uint8_t InOut[kRoom] = {};
  uint8_t Radix[kRoom] = {};
  uint32_t Length[kRoom] = {};
  uint32_t Spare[kRoom] = {};
  char Names[kRoom * kNameSize + 1] = {};
  uint32_t Count = kOffered;

  // Entry i's name: its length's bytes, up to 30, cut at a zero byte (the
  // arrays start zeroed, so a length the describe left unset still ends
  // at the name's end).
  std::string Name(uint32_t i) const {
    std::string name(Names + i * kNameSize, std::min<uint32_t>(NameLength[i], kNameSize));
    const size_t zero = name.find('\0');
    if (zero != std::string::npos) name.resize(zero);
    return name;
  }
};

namespace {

// The server's describe block, bound by position in this order.
constexpr const char* kProcDescribeBlock =
    "begin sys.dbms_describe.describe_procedure(:object_name, null, null, :overload, :position, :level, :argument, "
    ":datatype, :default, :in_out, :length, :precision, :scale, :radix, :spare);end;";
// The call interface's numbers the block uses: native syntax, the integer
// and text data types, the zero-terminated string of the name.
constexpr uint32_t kProcNativeSyntax = 1;
constexpr uint16_t kProcSqltInt = 3;
constexpr uint16_t kProcSqltChr = 1;
constexpr uint16_t kProcSqltStr = 5;

// The object-like codes of the describe_procedure method, whose types come
// from the dictionary afterwards.
bool IsProcObjectLike(uint16_t code) {
  return code == kProcOpaque || code == kProcNamedObject || code == kProcRef || code == kProcObject ||
         code == kProcNestedTable || code == kProcVarray;
}

// The dictionary query of FillObjectParamTypes: the owner's ALL_ARGUMENTS
// or, without one, USER_ARGUMENTS; the package condition only with a
// package.
std::string ProcArgumentTypesSQL(bool withOwner, bool withPackage) {
  std::string sql = "SELECT ARGUMENT_NAME, TYPE_OWNER, TYPE_NAME FROM ";
  sql += withOwner ? "ALL_ARGUMENTS WHERE OWNER = :OWNER AND " : "USER_ARGUMENTS WHERE ";
  sql += "OBJECT_NAME = :OBJECT_NAME AND ";
  if (withPackage) sql += "PACKAGE_NAME = :PACKAGE_NAME AND ";
  sql += "NVL(OVERLOAD, 1) = :OVERLOAD AND DATA_LEVEL = 0 ORDER BY POSITION";
  return sql;
}

struct TProcArgumentType {
  std::string ArgumentName;
  std::string TypeName;
};

struct TProcArgType {
  uint16_t Code = 0;
  int32_t Length = 0;
  int32_t Precision = 0;
  int32_t Scale = 0;
  uint8_t CharsetForm = 0;
};

}  // namespace

// ---- the call block ----

std::string TOCICommand::CreateProcCall(const std::string& name, bool needDescribe) {
  std::string procName;
  int32_t overload = 0;
  TOCISQLInfo::SplitOverload(name, procName, overload);
  const size_t first = procName.find_first_not_of(' ');
  procName =
      first == std::string::npos ? std::string() : procName.substr(first, procName.find_last_not_of(' ') - first + 1);
  if (!IsProcName(procName)) RaiseError(Format(SInvalidProcName, {name}));
  if (needDescribe) InitProcParams(procName, overload);

  TParamDesc* result = nullptr;
  int32_t resultIndex = 0;
  for (int32_t i = 0; i < FParams.Count() && !result; ++i)
    if (FParams.GetItem(i)->GetParamType() == pdResult) {
      result = FParams.GetItem(i);
      resultIndex = i;
    }

  // Positional notation cannot leave out a parameter that a passed one
  // follows.
  bool named = FNamedProcParams;
  bool passedSeen = false;
  for (int32_t i = FParams.Count() - 1; i >= 0 && !named; --i) {
    TParamDesc* param = FParams.GetItem(i);
    if (param == result) continue;
    if (IsParamPassed(param))
      passedSeen = true;
    else if (passedSeen)
      named = true;
  }

  std::string declarations;
  std::string afterCall;
  auto callText = [&](TParamDesc* param, int32_t index) {
    const std::string& paramName = param->GetName();
    if (!OraProcArgumentSendable(paramName)) RaiseError(Format(SInvalidProcArgumentName, {paramName}));
    const std::string bindName = OraProcArgumentName(paramName);
    if (param->GetDataType() != dtBoolean) return ":" + bindName;
    const TParamDirection direction = param->GetParamType();
    // A local name of ASCII letters whatever the argument's name: beyond
    // ASCII the position tells the locals apart ("v_" and a digit begins
    // no other).
    const std::string local = bindName == paramName ? "v_" + paramName : "v_" + std::to_string(index + 1);
    declarations += "  " + local + " boolean";
    if (direction == pdUnknown || direction == pdInput || direction == pdInputOutput)
      declarations += " := sys.DIUTIL.INT_TO_BOOL(:" + bindName + ");\r";
    else
      declarations += ";\r";
    if (direction != pdInput) afterCall += "  :" + bindName + " := sys.DIUTIL.BOOL_TO_INT(" + local + ");\r";
    return local;
  };

  std::string call = "begin\r  ";
  if (result) call += callText(result, resultIndex) + " := ";
  call += procName;
  std::string arguments;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TParamDesc* param = FParams.GetItem(i);
    if (param == result || !IsParamPassed(param)) continue;
    if (!arguments.empty()) arguments += ", ";
    if (named) arguments += OraProcArgumentName(param->GetName()) + " => ";
    arguments += callText(param, i);
  }
  if (!arguments.empty()) call += "(" + arguments + ")";
  call += ";\r";

  std::string block = declarations.empty() ? std::string() : "declare\r" + declarations;
  block += call + afterCall + "end;";
  FUserSQL = block;
  FSQL = block;
  FProcCallSQL = block;
  // A text's kind follows from its first word, so the block's kind is that
  // of its first word alone, classified once.
  static const TParsedSQLType kBlockKind = OraClassifySQL("begin");
  static const TParsedSQLType kDeclareKind = OraClassifySQL("declare");
  FSQLType = declarations.empty() ? kBlockKind : kDeclareKind;
  return block;
}

// ---- the description ----

void TOCICommand::InitProcParams(const std::string& name, int32_t overload) {
  CheckSession();
  TakeSvcCtx();
  auto release = [this] {
    if (GetCursorState() == csInactive) ReleaseSvcCtx();
  };
  try {
    SetCallStyle(FOraConnection->GetCallStyleCommand());
    switch (FCallStyle) {
      case TOCICallStyle::OCI80:
        if (FOraConnection->GetServerVersionNumber() == kProcServer805)
          InitProcParams7(name, overload);
        else
          InitProcParams8(name, overload);
        break;
      case TOCICallStyle::OCI73: InitProcParams7(name, overload); break;
      default: CheckOCI();
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TOCICommand::InitProcParams8(const std::string& name, int32_t overload) {
  TProcDescriber d(*this);
  TProcDescribeHandle describeHandle(d);
  Check(describeHandle.Status());
  void* const dh = describeHandle.Get();
  uint8_t describePublic = 1;
  Check(d.Api().OCIAttrSet(dh, OCI_HTYPE_DESCRIBE, &describePublic, 0, kProcAttrDescPublic, FSvcCtx->ErrorHandle));
  if (overload == 1) overload = 0;

  // Find the procedure, function or package subprogram, following synonyms.
  std::string wanted = name;
  void* object = nullptr;
  uint8_t objectKind = 0;
  std::unique_ptr<TProcElement> subprogram;
  for (int32_t hop = 0; !object; ++hop) {
    if (hop > kProcMaxSynonymHops) throw EOraError(kProcObjectNotExist, Format(SObjectNotExist, {name}));
    const TProcNameMarks marks = ProcNameMarks(wanted);
    const std::string link = marks.At == std::string::npos ? std::string() : ProcUpper(wanted.substr(marks.At));
    std::string described =
        marks.SecondDot == std::string::npos ? wanted : wanted.substr(0, marks.SecondDot) + link;
    int32_t status = d.Describe(dh, described);
    if (status != OCI_SUCCESS && marks.FirstDot != std::string::npos && marks.SecondDot == std::string::npos) {
      // package.name: the first part alone is the package.
      described = wanted.substr(0, marks.FirstDot) + link;
      status = d.Describe(dh, described);
    }
    Check(status);
    // The rest of the name after the part described: a subprogram name.
    const size_t restStart = marks.SecondDot != std::string::npos ? marks.SecondDot + 1
                             : described.size() < wanted.size() ? marks.FirstDot + 1
                                                                : std::string::npos;
    void* param = d.Handle(dh, OCI_HTYPE_DESCRIBE, kProcAttrParam);
    const auto kind = static_cast<uint8_t>(d.Int(param, OCI_DTYPE_PARAM, kProcAttrPType, 1, false));
    switch (kind) {
      case kProcPTypeProcedure:
      case kProcPTypeFunction:
        object = param;
        objectKind = kind;
        break;
      case kProcPTypePackage:
      case kProcPTypeType: {
        const bool isType = kind == kProcPTypeType;
        void* list = d.Handle(param, OCI_DTYPE_PARAM, isType ? kProcAttrListTypeMethods : kProcAttrListSubprograms);
        const auto count = static_cast<int32_t>(d.Int(list, OCI_DTYPE_PARAM, kProcAttrNumParams, 2, false));
        const std::string rest = restStart == std::string::npos ? std::string() : wanted.substr(restStart);
        const TProcNameMarks restMarks = ProcNameMarks(rest);
        const std::string target =
            ProcServerSpelling(rest.substr(0, restMarks.At)) + (restMarks.At == std::string::npos ? "" : link);
        int32_t seen = 0;
        for (int32_t i = isType ? 1 : 0; i < (isType ? count + 1 : count); ++i) {
          auto entry = std::make_unique<TProcElement>(d, list, static_cast<uint32_t>(i));
          if (d.Text(entry->Get(), OCI_DTYPE_PARAM, kProcAttrName) + link != target) continue;
          ++seen;
          if (overload == 0 || seen == overload) {
            subprogram = std::move(entry);
            break;
          }
        }
        if (!subprogram) throw EOraError(kProcObjectNotExist, Format(SObjectNotExist, {name}));
        object = subprogram->Get();
        objectKind = static_cast<uint8_t>(d.Int(object, OCI_DTYPE_PARAM, kProcAttrPType, 1, false));
        break;
      }
      case kProcPTypeSynonym: {
        TSQLInfo* info = GetSQLInfo();
        std::string next = info->QuoteIfNeed(d.Text(param, OCI_DTYPE_PARAM, kProcAttrSchemaName)) + "." +
                           info->QuoteIfNeed(d.Text(param, OCI_DTYPE_PARAM, kProcAttrName));
        if (restStart != std::string::npos) next += "." + wanted.substr(restStart);
        wanted = next;
        break;
      }
      default: throw EOraError(kProcObjectNotExist, Format(SObjectNotExist, {described}));
    }
  }

  // The arguments.
  FParams.Clear();
  void* list = d.Handle(object, OCI_DTYPE_PARAM, kProcAttrListArguments);
  if (!list) return;
  const auto count = static_cast<int32_t>(d.Int(list, OCI_DTYPE_PARAM, kProcAttrNumParams, 2, false));
  const uint16_t clientVersion = FSvcCtx->Home ? FSvcCtx->Home->Version : 0;
  uint8_t listType = objectKind == kProcPTypeFunction ? kProcListFunctionArgs : 0;
  if (FOraConnection->IsDirect() || clientVersion >= kProcClient81)
    listType = static_cast<uint8_t>(d.Int(list, OCI_DTYPE_PARAM, kProcAttrListType, 1, false));
  const int32_t first = listType == kProcListFunctionArgs || listType == kProcListMethodFunctionArgs ? 0 : 1;
  const int32_t last = listType == kProcListFunctionArgs ? count - 1 : count;

  for (int32_t i = first; i <= last; ++i) {
    TProcElement element(d, list, static_cast<uint32_t>(i));
    void* e = element.Get();
    const auto kind = static_cast<uint8_t>(d.Int(e, OCI_DTYPE_PARAM, kProcAttrPType, 1, false));
    TProcArgType type;
    type.Code = static_cast<uint16_t>(d.Int(e, OCI_DTYPE_PARAM, kProcAttrDataType, 2, false));
    if (type.Code == 0) continue;
    auto* param = static_cast<TOraParamDesc*>(AddParam());
    if (i == 0 && first == 0) {
      param->SetName("RESULT");
      param->SetParamType(pdResult);
    } else {
      NameProcParam(*param, d.Text(e, OCI_DTYPE_PARAM, kProcAttrName));
      static constexpr TParamDirection kDirections[] = {pdInput, pdOutput, pdInputOutput};
      const auto mode = d.Int(e, OCI_DTYPE_PARAM, kProcAttrIoMode, 4, false);
      param->SetParamType(mode >= 0 && mode <= 2 ? kDirections[mode] : pdUnknown);
      param->SetHasDefault(d.Int(e, OCI_DTYPE_PARAM, kProcAttrHasDefault, 1, false) != 0);
    }
    if (kind == kProcPTypeArgument) {
      type.Length = static_cast<int32_t>(d.Int(e, OCI_DTYPE_PARAM, kProcAttrDataSize, 2, false));
      type.Scale = static_cast<int32_t>(d.Int(e, OCI_DTYPE_PARAM, kProcAttrScale, 1, true));
      type.Precision = static_cast<int32_t>(d.Int(e, OCI_DTYPE_PARAM, kProcAttrPrecision, 1, false));
    }
    if (type.Code == kProcVarchar2 || type.Code == kProcChar || type.Code == kProcClob)
      type.CharsetForm = static_cast<uint8_t>(d.Int(e, OCI_DTYPE_PARAM, kProcAttrCharsetForm, 1, false));
    // What describes the value's type: the argument, or for an index-by
    // table its element (the table argument names the table type).
    std::optional<TProcElement> item;
    void* typed = e;
    if (type.Code == kProcPlsTable) {
      // An index-by table: its element type is the first entry of the
      // argument's own list.
      param->SetIsTable(true);
      param->SetArraySize(1);
      void* elements = d.Handle(e, OCI_DTYPE_PARAM, kProcAttrListArguments);
      if (!elements) RaiseError(SUnsupportedDataType + std::string(" [251]"));
      item.emplace(d, elements, 1);
      typed = item->Get();
      type.Code = static_cast<uint16_t>(d.Int(typed, OCI_DTYPE_PARAM, kProcAttrDataType, 2, false));
      type.Length = static_cast<int32_t>(d.Int(typed, OCI_DTYPE_PARAM, kProcAttrDataSize, 2, false));
      type.Scale = static_cast<int32_t>(d.Int(typed, OCI_DTYPE_PARAM, kProcAttrScale, 1, true));
      type.Precision = static_cast<int32_t>(d.Int(typed, OCI_DTYPE_PARAM, kProcAttrPrecision, 1, false));
      if (type.Code == kProcVarchar2 || type.Code == kProcChar || type.Code == kProcClob)
        type.CharsetForm = static_cast<uint8_t>(d.Int(typed, OCI_DTYPE_PARAM, kProcAttrCharsetForm, 1, false));
    }
    SetProcParamType(*param, type.Code, type.Length, type.Precision, type.Scale, type.CharsetForm, false);
    if (type.Code == kProcNamedObject || type.Code == kProcRef || type.Code == kProcNestedTable ||
        type.Code == kProcVarray) {
      // The value's type, by name; a public synonym's schema is left out.
      const std::string schema = d.Text(typed, OCI_DTYPE_PARAM, kProcAttrSchemaName);
      const std::string name = GlobalOraSQLInfo()->QuoteIfNeed(d.Text(typed, OCI_DTYPE_PARAM, kProcAttrTypeName));
      const bool withSchema = !schema.empty() && schema != "PUBLIC";
      SetParamObjectType(*param, (withSchema ? GlobalOraSQLInfo()->QuoteIfNeed(schema) + "." : "") + name,
                         type.Code == kProcRef);
    }
  }
}

void TOCICommand::InitProcParams7(const std::string& name, int32_t overload) {
  auto arrays = std::make_unique<TProcDescribeArrays>();
  TProcDescribeArrays& a = *arrays;
  const bool odessp = FSvcCtx->Home && HasCallStyle(FSvcCtx->Home->Flags, TOCICallStyle::OCI73);
  int32_t status = OCI_SUCCESS;
  if (odessp) {
    void* const lda = FOraConnection->GetLDA();
    TOCI7API* api = FOraConnection->GetOCI7API();
    if (!lda || !api) OCIFunctionNotLinked("odessp");
    const TOCIBlockingCall released(*FSvcCtx);
    status = api->odessp(
        lda, name.c_str(), static_cast<size_t>(-1), nullptr, 0, nullptr, 0, a.Overload, a.Position, a.Level, a.Names,
        a.NameLength, a.DataType, a.Default, a.InOut, a.Length, a.Precision, a.Scale, a.Radix, a.Spare, &a.Count);
  } else {
    status = CallDescribeProcedure(name, a);
  }
  if (status != OCI_SUCCESS)
    FOraConnection->OraError(odessp ? TOCICallStyle::OCI73 : TOCICallStyle::OCI80, status, true);
  if (a.Count > TProcDescribeArrays::kMaxUsed) AssertionFailure("OraCommandProc");

  FParams.Clear();
  if (overload == 0) overload = 1;
  // The object-like parameters with their described argument names (as
  // the dictionary spells them, blanks kept).
  std::vector<std::pair<TOraParamDesc*, std::string>> objectParams;
  TOraParamDesc* param = nullptr;
  bool tablePending = false;
  bool found = false;
  for (uint32_t i = 0; i < a.Count; ++i) {
    const int32_t entryOverload = a.Overload[i] == 0 ? 1 : a.Overload[i];
    const uint16_t code = a.DataType[i];
    if (entryOverload != overload) continue;
    // A procedure without arguments is one entry of data type 0.
    found = true;
    if (code == 0) continue;
    if (a.Level[i] == 0) {
      param = static_cast<TOraParamDesc*>(AddParam());
      tablePending = false;
      if (a.Position[i] == 0) {
        param->SetName("RESULT");
        param->SetParamType(pdResult);
      } else {
        NameProcParam(*param, a.Name(i));
        static constexpr TParamDirection kDirections[] = {pdInput, pdOutput, pdInputOutput};
        param->SetParamType(a.InOut[i] <= 2 ? kDirections[a.InOut[i]] : pdUnknown);
        param->SetHasDefault(a.Default[i] != 0);
      }
    } else if (!tablePending || !param) {
      // A field of a record argument: the record's parameter stands for it.
      continue;
    } else {
      param->SetIsTable(true);
      param->SetArraySize(1);
      tablePending = false;
    }
    if (code == kProcPlsTable) {
      tablePending = true;
      continue;
    }
    SetProcParamType(*param, code, static_cast<int32_t>(a.Length[i]), a.Precision[i], a.Scale[i], 0, true);
    if (IsProcObjectLike(code)) objectParams.emplace_back(param, a.Position[i] == 0 ? std::string() : a.Name(i));
  }
  // No overload of that number: as the other describe method answers it.
  if (!found) throw EOraError(kProcObjectNotExist, Format(SObjectNotExist, {name}));
  if (!objectParams.empty()) FillObjectParamTypes(name, overload, objectParams);
}

int32_t TOCICommand::CallDescribeProcedure(const std::string& name, TProcDescribeArrays& a) {
  TOCI8API& api = *FSvcCtx->OCI8API;
  void* const errorHandle = FSvcCtx->ErrorHandle;
  void* stmt = nullptr;
  int32_t status = api.OCIHandleAlloc(FSvcCtx->EnvHandle, &stmt, OCI_HTYPE_STMT, 0, nullptr);
  if (status != OCI_SUCCESS) return status;
  std::vector<int16_t> nameIndicators(a.Count);
  std::string objectName = name;
  // The name and the argument names are 8-bit text in the connection's
  // character set, also when the session's own is UTF-16 ("Use Unicode").
  uint16_t charsetId = FOraConnection->CharsetId();
  auto setCharset = [&](void* bind) {
    return charsetId > 0 ? api.OCIAttrSet(bind, OCI_HTYPE_BIND, &charsetId, 0, kProcAttrCharsetId, errorHandle)
                         : OCI_SUCCESS;
  };
  // The text borrows the string it is made of.
  const std::string block = kProcDescribeBlock;
  const TOCIText text = StringToOCIText(block, FSvcCtx->Unicode);
  status = api.OCIStmtPrepare(stmt, errorHandle, text.Ptr(), text.Size(), kProcNativeSyntax, 0);
  if (status == OCI_SUCCESS) {
    void* bind = nullptr;
    status = api.OCIBindByPos(stmt, &bind, errorHandle, 1, objectName.data(),
                              static_cast<int32_t>(objectName.size() + 1), kProcSqltStr, nullptr, nullptr, nullptr, 0,
                              nullptr, 0);
    if (status == OCI_SUCCESS) status = setCharset(bind);
  }
  for (uint32_t i = 0; i < a.Count; ++i) a.NameLength[i] = TProcDescribeArrays::kNameSize;
  // Positions 2 on, in the block's order: value, element size, data type;
  // the names also with indicators and lengths.
  struct TArrayBind {
    void* Value;
    int32_t Size;
    uint16_t DataType;
  };
  const TArrayBind binds[] = {
      {a.Overload, 2, kProcSqltInt}, {a.Position, 2, kProcSqltInt},     {a.Level, 2, kProcSqltInt},
      {a.Names, 31, kProcSqltChr},   {a.DataType, 2, kProcSqltInt},     {a.Default, 1, kProcSqltInt},
      {a.InOut, 1, kProcSqltInt},    {a.Length, 4, kProcSqltInt},       {a.Precision, 2, kProcSqltInt},
      {a.Scale, 2, kProcSqltInt},    {a.Radix, 1, kProcSqltInt},        {a.Spare, 4, kProcSqltInt},
  };
  uint32_t position = 2;
  for (const TArrayBind& b : binds) {
    if (status != OCI_SUCCESS) break;
    const bool names = b.Value == a.Names;
    void* bind = nullptr;
    status = api.OCIBindByPos(stmt, &bind, errorHandle, position++, b.Value, b.Size, b.DataType,
                              names ? nameIndicators.data() : nullptr, names ? a.NameLength : nullptr, nullptr,
                              a.Count, &a.Count, 0);
    if (status == OCI_SUCCESS)
      status = names ? api.OCIBindArrayOfStruct(bind, errorHandle, TProcDescribeArrays::kNameSize, 2, 2, 0)
                     : api.OCIBindArrayOfStruct(bind, errorHandle, static_cast<uint32_t>(b.Size), 0, 0, 0);
    if (status == OCI_SUCCESS && names) status = setCharset(bind);
  }
  if (status == OCI_SUCCESS)
    status = OCIBlocking(*FSvcCtx, [&] {
      return api.OCIStmtExecute(FSvcCtx->Handle, stmt, errorHandle, 1, 0, nullptr, nullptr, 0);
    });
  OCIBlocking(*FSvcCtx, [&] { return api.OCIHandleFree(stmt, OCI_HTYPE_STMT); });
  return status;
}

void TOCICommand::FillObjectParamTypes(const std::string& name, int32_t overload,
                                       const std::vector<std::pair<TOraParamDesc*, std::string>>& objectParams) {
  TSQLInfo* info = GlobalOraSQLInfo();
  const TSQLObjectName parts = info->SplitObjectName(name);
  // Two parts: package and object; three: owner, package and object.
  std::string owner = info->NormalizeName(parts.Catalog, false, true);
  std::string package = info->NormalizeName(parts.Schema, false, true);
  const std::string object = info->NormalizeName(parts.Name, false, true);

  auto query = [&](const std::string& queryOwner, const std::string& queryPackage) {
    TOCIRecordSet lookup;
    lookup.SetConnection(FOraConnection);
    lookup.SetSQL(ProcArgumentTypesSQL(!queryOwner.empty(), !queryPackage.empty()));
    lookup.SetProp(prpFetchAll, TVariant(true));
    TParamDescs& params = lookup.GetCommand()->Params();
    auto set = [&](const char* paramName, const std::string& value) {
      TParamDesc* p = params.ParamByName(paramName);
      p->SetDataType(dtString);
      p->SetParamType(pdInput);
      p->SetValue(TVariant::FromUtf8(value));
    };
    if (!queryOwner.empty()) set("OWNER", queryOwner);
    set("OBJECT_NAME", object);
    if (!queryPackage.empty()) set("PACKAGE_NAME", queryPackage);
    set("OVERLOAD", std::to_string(overload));
    lookup.Open();
    std::vector<TProcArgumentType> rows;
    TDataHelper helper(&lookup);
    helper.AllocRecordBuffer();
    lookup.SetToBegin();
    TVariant value;
    auto text = [&](int32_t field) {
      helper.GetFieldValue(field, value);
      return value.IsNull() ? std::string() : value.AsString();
    };
    while (helper.NextRecord()) {
      TProcArgumentType row;
      row.ArgumentName = text(1);
      const std::string typeOwner = text(2);
      row.TypeName = typeOwner.empty() ? text(3) : typeOwner + "." + text(3);
      rows.push_back(std::move(row));
    }
    helper.FreeRecordBuffer();
    lookup.Close();
    return rows;
  };

  std::vector<TProcArgumentType> rows = query(owner, package);
  if (rows.empty() && owner.empty() && !package.empty()) rows = query(package, std::string());
  for (const TProcArgumentType& row : rows) {
    for (const auto& [param, argumentName] : objectParams) {
      if (argumentName != row.ArgumentName || row.TypeName.empty()) continue;
      SetParamObjectType(*param, row.TypeName, param->GetDataType() == dtReference);
      break;
    }
  }
}

void TOCICommand::NameProcParam(TOraParamDesc& param, std::string argName) {
  for (char& c : argName)
    if (c == ' ') c = '_';
  // The new parameter itself is in the list already, unnamed.
  std::string unique = argName;
  for (int32_t suffix = 1;; ++suffix) {
    const TParamDesc* same = FParams.FindParam(unique);
    if (!same || same == &param) break;
    unique = argName + "_" + std::to_string(suffix);
  }
  param.SetName(unique);
}

void TOCICommand::SetParamObjectType(TOraParamDesc& param, const std::string& typeName, bool isRef) {
  TOraObjectLayer* layer = OraObjectLayer();
  if (!layer) RaiseError(SDataTypeNotSupported);
  TSharedRef<TObjectType> type = layer->DescribeType(FSvcCtx, typeName);
  const uint16_t dataType = isRef ? dtReference : type->DataType;
  param.SetDataType(dataType);
  param.SetObject(layer->CreateValue(FSvcCtx, dataType, type.Get()).Get());
}

void TOCICommand::SetProcParamType(TOraParamDesc& param, uint16_t code, int32_t length, int32_t precision,
                                   int32_t scale, uint8_t charsetForm, bool describeProcedure) {
  const bool unicode = FOraConnection && FOraConnection->UseUnicode();
  const uint16_t text = unicode ? dtWideString : dtString;
  const bool timeStampAsString = FOraConnection && FOraConnection->TimeStampAsString();
  switch (code) {
    case kProcVarchar2:
      param.SetDataType(text);
      if (length > 0) param.SetSize(length);
      param.SetNational(charsetForm == 2);
      break;
    case kProcNumber: {
      uint16_t subType = dtNumber;
      if (precision == 0) {
        subType = dtNumberFloating;
        precision = 39;
        if (scale < 1) scale = 39;
      } else if (scale == -127 && !describeProcedure) {
        // FLOAT(b): b binary digits.
        precision = static_cast<int32_t>(std::ceil(precision * kProcLog10Of2));
        subType = dtFloat;
      }
      if (!describeProcedure) {
        param.SetDataType(ProcNumberDataType(precision, scale));
      } else {
        const bool integer = FOraConnection && FOraConnection->EnableIntegers() && scale == 0 &&
                             precision <= GetIntegerPrecision();
        param.SetDataType(integer ? dtInt32 : dtFloat);
      }
      param.SetSubDataType(subType);
      break;
    }
    case kProcPlsInteger:
      param.SetDataType(dtInt32);
      param.SetSubDataType(dtInt32);
      break;
    case kProcLong: param.SetDataType(unicode ? dtWideMemo : dtMemo); break;
    case kProcRowId:
    case kProcURowId:
      param.SetDataType(describeProcedure ? dtString : text);
      param.SetSize(19);
      break;
    case kProcDate:
    case kProcTime:
    case kProcTimeTZ: param.SetDataType(dtDateTime); break;
    case kProcRaw:
      param.SetDataType(dtVarBytes);
      if (length > 0) param.SetSize(length);
      break;
    case kProcLongRaw: param.SetDataType(dtBlob); break;
    case kProcChar:
      param.SetDataType(unicode ? dtFixedWideChar : dtFixedChar);
      if (length > 0) param.SetSize(length);
      param.SetNational(charsetForm == 2);
      break;
    case kProcBinaryFloat:
      param.SetDataType(dtFloat);
      param.SetSubDataType(dtBinaryFloat);
      break;
    case kProcBinaryDouble:
      param.SetDataType(dtFloat);
      param.SetSubDataType(dtBinaryDouble);
      break;
    case kProcRefCursor:
    case kProcRefCursor2: {
      param.SetDataType(dtCursor);
      TSharedRef<TOraCursor> cursor = TSharedRef<TOraCursor>::Adopt(new TOraCursor);
      param.SetObject(cursor.Get());
      break;
    }
    // CLOB and NCLOB (the same code, told apart by the character set form)
    // and BLOB take the LOB value class, which the buffer makes.  Under
    // "Use Unicode" a CLOB takes the wide class, as the record set's CLOB
    // columns do: the 8-bit class would carry the session's UTF-16 text
    // through the connection's 8-bit character set, and with one that is
    // not UTF-8 the server would store other characters.
    case kProcClob:
      param.SetDataType(unicode ? dtWideOraClob : dtOraClob);
      param.SetNational(charsetForm == 2);
      break;
    case kProcBlob: param.SetDataType(dtOraBlob); break;
    // A file argument holds a file locator value, which the bind allocates
    // on the command's service context.
    case kProcBFile:
    case kProcCFile: {
      param.SetDataType(code == kProcBFile ? dtBFile : dtCFile);
      TSharedRef<TOraFile> file = TOraFile::Create(FSvcCtx);
      param.SetObject(file.Get());
      break;
    }
    // Object-typed arguments (named types, REFs, collections) come with the
    // object value classes.
    // Object-typed arguments (named types, REFs, collections): their value
    // comes with the type, which the describe names afterwards.
    // With describe_procedure the dictionary names the type afterwards
    // (FillObjectParamTypes).
    case kProcNamedObject:
    case kProcRef:
    case kProcNestedTable:
    case kProcVarray:
    case kProcObject:
    case kProcOpaque:
      if (!OraObjectLayer()) RaiseError(SDataTypeNotSupported);
      param.SetDataType(!describeProcedure           ? dtObject
                        : code == kProcRef           ? dtReference
                        : code == kProcNestedTable   ? dtTable
                        : code == kProcVarray        ? dtArray
                        : code == kProcOpaque        ? dtXML
                                                     : dtObject);
      return;
    case kProcTimeStamp:
    case kProcTimeStamp2: param.SetDataType(timeStampAsString ? dtDateTime : dtTimeStamp); break;
    case kProcTimeStampTZ:
    case kProcTimeStampTZ2: param.SetDataType(timeStampAsString ? dtDateTime : dtTimeStampTZ); break;
    case kProcTimeStampLTZ:
    case kProcTimeStampLTZ2: param.SetDataType(timeStampAsString ? dtDateTime : dtTimeStampLTZ); break;
    // The describe call reports the internal interval codes; the external
    // ones are taken as well.
    case kProcIntervalYM:
    case kProcIntervalYMInternal: param.SetDataType(dtIntervalYM); break;
    case kProcIntervalDS:
    case kProcIntervalDSInternal: param.SetDataType(dtIntervalDS); break;
    case kProcPlsRecord: return;
    case kProcPlsBoolean: param.SetDataType(dtBoolean); break;
    default: RaiseError(std::string(SUnsupportedDataType) + " [" + std::to_string(code) + "]");
  }
  param.AllocBuffer();
  // A single timestamp or interval lives in its value object, which the
  // buffer does not make.
  const uint16_t dataType = param.GetDataType();
  if (param.GetObject()) return;
  if (IsOraTimeStampType(dataType)) param.SetObject(TOraTimeStamp::Create(FSvcCtx, dataType).Get());
  if (IsOraIntervalType(dataType)) param.SetObject(TOraInterval::Create(FSvcCtx, dataType).Get());
}

uint16_t TOCICommand::ProcNumberDataType(int32_t precision, int32_t scale) {
  const int32_t p = precision;
  const int32_t s = scale;
  if (FOraConnection && FOraConnection->EnableIntegers() && s == 0) {
    if (p <= GetSmallIntPrecision()) return dtInt16;
    if (p <= GetIntegerPrecision()) return dtInt32;
    if (p <= GetLargeIntPrecision()) return dtInt64;
  }
  int32_t bcdPrecision = 0;
  int32_t bcdScale = 0;
  GetBCDPrecision(bcdPrecision, bcdScale);
  const bool bcd = FEnableBCD || (FOraConnection && FOraConnection->EnableBCD());
  if (bcd && s >= 0 && p <= bcdPrecision && s <= bcdScale) return dtBCD;
  if (p <= GetFloatPrecision()) return dtFloat;
  GetFmtBCDPrecision(bcdPrecision, bcdScale);
  const bool fmtBcd = FEnableFMTBCD || (FOraConnection && FOraConnection->EnableFMTBCD());
  if (fmtBcd && s >= 0 && p <= bcdPrecision && s <= bcdScale) return dtFMTBCD;
  if (FOraConnection && FOraConnection->EnableOraNumber()) return dtNumber;
  return dtFloat;
}

}  // namespace kx

// Stored-procedure calls of the Oracle command: the server's description of
// a procedure's arguments (OCIDescribeAny through the function table), one
// parameter per argument, and the anonymous PL/SQL block that calls the
// procedure with bind markers.
//
// The caller's procedure name is sent to the server only as the describe
// call's object name; it stands in SQL text only in the generated block,
// so it is first checked to be a dotted identifier, as is every parameter
// name the block writes.
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/KxFormat.h"
#include "engine/KxTransaction.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraLob.h"
#include "oracle/call/OraValues.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraCursor.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraParamItems.h"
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
  for (int32_t i = 0; i < FParams.Count() && !result; ++i)
    if (FParams.GetItem(i)->GetParamType() == pdResult) result = FParams.GetItem(i);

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
  auto callText = [&](TParamDesc* param) {
    const std::string& paramName = param->GetName();
    if (!IsProcPlainIdent(paramName)) RaiseError(Format(SInvalidProcName, {paramName}));
    if (param->GetDataType() != dtBoolean) return ":" + paramName;
    const TParamDirection direction = param->GetParamType();
    declarations += "  v_" + paramName + " boolean";
    if (direction == pdUnknown || direction == pdInput || direction == pdInputOutput)
      declarations += " := sys.DIUTIL.INT_TO_BOOL(:" + paramName + ");\r";
    else
      declarations += ";\r";
    if (direction != pdInput) afterCall += "  :" + paramName + " := sys.DIUTIL.BOOL_TO_INT(v_" + paramName + ");\r";
    return "v_" + paramName;
  };

  std::string call = "begin\r  ";
  if (result) call += callText(result) + " := ";
  call += procName;
  std::string arguments;
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    TParamDesc* param = FParams.GetItem(i);
    if (param == result || !IsParamPassed(param)) continue;
    if (!arguments.empty()) arguments += ", ";
    if (named) arguments += param->GetName() + " => ";
    arguments += callText(param);
  }
  if (!arguments.empty()) call += "(" + arguments + ")";
  call += ";\r";

  std::string block = declarations.empty() ? std::string() : "declare\r" + declarations;
  block += call + afterCall + "end;";
  FUserSQL = block;
  FSQL = block;
  ParseSQLType();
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
        // An 8.0.5 server is described with the describe_procedure block,
        // and the Oracle 7 style with odessp: neither is built, as no
        // supported server or home needs them.
        if (FOraConnection->GetServerVersionNumber() == kProcServer805) RaiseError(SOperationNotSupported);
        InitProcParams8(name, overload);
        break;
      case TOCICallStyle::OCI73: RaiseError(SOperationNotSupported); break;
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
      std::string argName = d.Text(e, OCI_DTYPE_PARAM, kProcAttrName);
      for (char& c : argName)
        if (c == ' ') c = '_';
      // The new parameter itself is in the list already, unnamed.
      std::string unique = argName;
      for (int32_t suffix = 1; FParams.FindParam(unique) && FParams.FindParam(unique) != param; ++suffix)
        unique = argName + "_" + std::to_string(suffix);
      param->SetName(unique);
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
    SetProcParamType(*param, type.Code, type.Length, type.Precision, type.Scale, type.CharsetForm);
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

void TOCICommand::SetParamObjectType(TOraParamDesc& param, const std::string& typeName, bool isRef) {
  TOraObjectLayer* layer = OraObjectLayer();
  if (!layer) RaiseError(SDataTypeNotSupported);
  TSharedRef<TObjectType> type = layer->DescribeType(FSvcCtx, typeName);
  const uint16_t dataType = isRef ? dtReference : type->DataType;
  param.SetDataType(dataType);
  param.SetObject(layer->CreateValue(FSvcCtx, dataType, type.Get()).Get());
}

void TOCICommand::SetProcParamType(TOraParamDesc& param, uint16_t code, int32_t length, int32_t precision,
                                   int32_t scale, uint8_t charsetForm) {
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
      } else if (scale == -127) {
        // FLOAT(b): b binary digits.
        precision = static_cast<int32_t>(std::ceil(precision * kProcLog10Of2));
        subType = dtFloat;
      }
      param.SetDataType(ProcNumberDataType(precision, scale));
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
      param.SetDataType(text);
      param.SetSize(19);
      break;
    case kProcDate: param.SetDataType(dtDateTime); break;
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
    // and BLOB take the LOB value class, which the buffer makes.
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
    case kProcNamedObject:
    case kProcRef:
    case kProcNestedTable:
    case kProcVarray:
      if (!OraObjectLayer()) RaiseError(SDataTypeNotSupported);
      param.SetDataType(dtObject);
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

/*
 * Registers the connect-text keys that the Python connection adds to the engine's, and gives three
 * helpers that work on connect text. The builders fill their key tables in InitParams, the Oracle
 * one on top of the base one. Two helpers parse a text with a builder and look its names up in
 * that table, to show the text without passwords or to name direct-mode keys. The third goes the
 * other way and makes one item from a name and a value.
 */
#include "python/Python_ConnectionString.h"

#include "crypto/KxSecureWipe.h"
#include "engine/KxProps.h"
#include "oracle/call/OraConnectionString.h"
#include "python/Python_Error.h"

namespace kx::python {


namespace {

// The builder is handed the address of this table, so it is a static that outlives the call.
const TEnumTypeInfo& TimeKindNames() {
  static const TEnumTypeInfo names{"tkLocal", "tkUTC"};
  return names;
}

bool IsSecretCode(int32_t code) {
  return code == prpPassword || code == prpHttpPassword || code == prpProxyPassword;
}

// Changes only the bytes a to z, whatever the locale: 'd' (100) becomes 'D' (68), and UTF-8 bytes
// above 127 stay as they are.
std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return upper;
}

}  // namespace

void TPythonConnectionStringBuilder::InitParams() {
  AddParam(ppLow, "DisablePooling", {"disable_pooling"}, prpPyDisablePooling, varBoolean, TVariant(false));
  AddParam(ppLow, "PoolId", {"pool_id"}, prpPyPoolId, varInteger, TVariant(int32_t{0}));
  if (SupportsAutocommit()) AddParam(ppNormal, "Autocommit", {}, prpPyAutocommit, varBoolean, TVariant(true));
  AddParam(ppNormal, "TimeKind", {}, prpTimeKind, varEnumeration, TVariant(int32_t{tkLocal}), &TimeKindNames(),
           "tk");
}

bool TPythonConnectionStringBuilder::IsUnknownParamAllowed(const std::string& name, const std::string& value) {
  // The value decides first: HOST=db1 is refused here, while host= goes on to the name list and is
  // allowed.
  if (!value.empty()) return false;
  const std::string upper = UpperAscii(name);
  for (const char* allowed : {"DSN", "HOST", "PORT", "USER", "PASSWORD", "DATABASE"})
    if (upper == allowed) return true;
  return false;
}

TPythonOracleConnectionStringBuilder::TPythonOracleConnectionStringBuilder(TGetConnectionStringParamMethod getter,
                                                                           TSetConnectionStringParamMethod setter)
    : TPythonConnectionStringBuilder(std::move(getter), std::move(setter)) {
  SetExtStringBuilderClass(TConnectionStringBuilder::ClassOf<TOraConnectionStringBuilder>());
}

void TPythonOracleConnectionStringBuilder::InitParams() {
  TPythonConnectionStringBuilder::InitParams();
  AddParam(ppHigh, "DSN", {"Data Source", "Server"}, prpServer, varString, TVariant(""));
}

std::string DisplayConnectText(TConnectionStringBuilder& builder, std::string_view text) {
  std::unique_ptr<TStrValueStringList> items;
  try {
    items = builder.ParseConnectionString(text, true);
  } catch (const Exception&) {
    return std::string();
  }
  // The values are the connect text's, the password among them.
  struct TWipeValues {
    // Declared after the list, so it is destroyed first: the strings are wiped while the list
    // still holds them, also when an exception leaves the function.
    TStrValueStringList& Items;
    ~TWipeValues() {
      for (int32_t i = 0; i < Items.Count(); ++i) SecureWipe(const_cast<std::string&>(Items.GetValue(i)));
    }
  } valuesWipe{*items};
  std::string result;
  for (int32_t i = 0; i < items->Count(); ++i) {
    const std::string& name = items->GetName(i);
    // Upper case serves the lookup only; the output keeps the name as the text spells it.
    const TConnectionStringParam* param = builder.FindParamByName(UpperAscii(name));
    if (!result.empty()) result += ';';
    result += name;
    result += '=';
    if (!(param && IsSecretCode(param->Code))) result += TConnectionStringBuilder::QuoteValue(items->GetValue(i));
  }
  return result;
}

std::string DirectOnlyKeysGiven(TConnectionStringBuilder& builder, std::string_view text) {
  std::unique_ptr<TStrValueStringList> items;
  try {
    items = builder.ParseConnectionString(text, true);
  } catch (const Exception&) {
    return std::string();
  }
  std::string result;
  for (int32_t i = 0; i < items->Count(); ++i) {
    const TConnectionStringParam* param = builder.FindParamByName(UpperAscii(items->GetName(i)));
    if (!param || items->GetValue(i).empty()) continue;
    // Tests a range of codes, with prpDirectServiceName lowest and prpDirectHost highest; a
    // direct-mode key numbered outside it would not be reported.
    if (param->Code > prpDirectHost || param->Code < prpDirectServiceName) continue;
    if (!result.empty()) result += ", ";
    result += items->GetName(i);
  }
  return result;
}

std::string KeywordItem(std::string_view name, std::string_view value) {
  // A name is read up to the first '=' and trimmed of characters up to ' ';
  // quotes and ';' would change where it ends.
  bool valid = !name.empty() && static_cast<unsigned char>(name.front()) > ' ' &&
               static_cast<unsigned char>(name.back()) > ' ';
  // Inner spaces pass, so "Data Source" is valid. The cast keeps UTF-8 bytes from comparing as
  // negative, which would refuse them where char is signed.
  for (char c : name)
    if (c == '=' || c == ';' || c == '"' || static_cast<unsigned char>(c) < ' ') valid = false;
  if (!valid) throw EPythonModuleError("ProgrammingError", "invalid connection parameter name: " + std::string(name));
  return std::string(name) + "=" + TConnectionStringBuilder::QuoteValue(value);
}

}  // namespace kx::python

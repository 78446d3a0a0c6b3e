#include "engine/KxConnectionString.h"

#include <charconv>
#include <exception>
#include <utility>

#include "core/KxCollation.h"
#include "core/KxDateTime.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "crypto/KxSecureWipe.h"
#include "engine/KxProps.h"

namespace kx {

namespace {

constexpr std::string_view kConnectionStringUnit = "KxConnectionString";

const char SConnectParamNameMissing[] = "Connection parameter name missing";
const char SConnectParamWithoutEquals[] = "Connection parameter without '=': %s";
const char SConnectParamUnclosedQuote[] = "Connection parameter value has an unclosed quote: %s";
const char SConnectParamAddedTwice[] = "Connection parameter can't be added twice: %s";
const char SConnectParamNameUnknown[] = "Connection parameter name is unknown: %s";
const char SInvalidConnectParamValue[] = "Invalid connection parameter or value:\r\n  %s=%s\r\n%s";
const char SConnectParamInternalError[] = "Internal error\r\nConnection parameter: %s\r\n%s";
const char SUnknownParamType[] = "Unknown parameter type";
const char SNotAnEnumerationValue[] = "Could not convert into enumeration";
// A connect text carries the password: every copy made here (lexemes,
// parsed items, values in variants, written texts) is wiped before it is
// freed.  The item lists and variants are this unit's own temporaries.
void WipeItemValue(TStrValueStringList& items, int32_t index) {
  SecureWipe(const_cast<std::string&>(items.GetValue(index)));
}

class TWipeItemsOnExit {
 public:
  explicit TWipeItemsOnExit(TStrValueStringList* items) : FItems(items) {}
  ~TWipeItemsOnExit() {
    for (int32_t i = 0; FItems && i < FItems->Count(); ++i) WipeItemValue(*FItems, i);
  }
  TWipeItemsOnExit(const TWipeItemsOnExit&) = delete;
  TWipeItemsOnExit& operator=(const TWipeItemsOnExit&) = delete;

 private:
  TStrValueStringList* FItems;
};

void WipeVariantText(const TVariant& value) { SecureWipe(const_cast<std::string&>(value.StrRef())); }

// What stands for a secret value in text shown to a person.
const char kSecretMask[] = "***";

// Lexeme code of '=' in the base symbol list.
constexpr int32_t kEqualsCode = 19;
// The one property code the engine-level builder never applies or writes.
constexpr int32_t kIgnoredPropCode = -8;

std::vector<std::string> UpperCaseNames(std::initializer_list<std::string_view> names) {
  std::vector<std::string> result;
  result.reserve(names.size());
  for (std::string_view name : names) result.push_back(UpperCaseAscii(name));
  return result;
}

// A decimal number: optional sign, digits with an optional fraction, an
// optional exponent; the whole text.
bool TryReadBooleanNumber(std::string_view text, double& value) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return false;
  const char* end = body.data() + body.size();
  auto [next, error] = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (error != std::errc() || next != end) return false;
  if (negative) value = -value;
  return true;
}

// Characters the lexer refuses outside quotes.
bool IsRefusedControlChar(char c) {
  auto code = static_cast<uint8_t>(c);
  return code < 32 && c != '\t' && c != '\n' && c != '\r';
}

// Integers of any width and booleans.
bool IsOrdinalVariant(const TVariant& value) {
  switch (value.VarType()) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}

bool IsTrimmedChar(char c) { return static_cast<uint8_t>(c) <= ' '; }

}  // namespace

// ---- TEnumTypeInfo ----

TEnumTypeInfo::TEnumTypeInfo(std::initializer_list<const char*> names) : FNames(names.begin(), names.end()) {}

int32_t TEnumTypeInfo::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FNames.size(); ++i)
    if (SameTextAscii(FNames[i], name)) return static_cast<int32_t>(i);
  return -1;
}

// ---- TConnectionStringParam ----

bool TConnectionStringParam::MatchName(std::string_view upperName) const {
  if (UpperName == upperName) return true;
  for (const std::string& alias : UpperAliases)
    if (alias == upperName) return true;
  return false;
}

std::string TConnectionStringParam::ValueToText(const TVariant& value) const {
  switch (value.VarType()) {
    case varEmpty: throw Exception("Value can't be Empty");
    case varNull: throw Exception("Value can't be Null");
    case varUnknown: throw Exception("Value can't be Unknown");
    default: break;
  }
  if (value.IsText()) return value.AsString();
  const bool ordinal = IsOrdinalVariant(value);
  switch (DataType) {
    case varInteger:
      if (!ordinal) throw Exception("Could not convert into ordinal value");
      return IntToStr(value.AsInt64());
    case varBoolean:
      if (value.VarType() != varBoolean) throw Exception("Could not convert into boolean value");
      return value.AsBoolean() ? "True" : "False";
    case varString: return value.AsString();
    case varEnumeration: {
      if (!ordinal || !EnumTypeInfo) throw Exception(SNotAnEnumerationValue);
      int64_t index = value.AsInt64();
      if (index < 0 || index >= EnumTypeInfo->Count()) throw Exception(SNotAnEnumerationValue);
      const std::string& name = EnumTypeInfo->GetName(static_cast<int32_t>(index));
      if (!EnumPrefix.empty() && name.starts_with(EnumPrefix)) return name.substr(EnumPrefix.size());
      return name;
    }
    default: throw Exception(SUnknownParamType);
  }
}

TVariant TConnectionStringParam::TextToValue(std::string_view text) const {
  switch (DataType) {
    case varInteger: {
      int32_t value;
      if (!TryStrToInt(text, value)) throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
      return TVariant(value);
    }
    case varBoolean: {
      double number;
      if (TryReadBooleanNumber(text, number)) return TVariant(number != 0);
      if (SameTextAscii(text, "True")) return TVariant(true);
      if (SameTextAscii(text, "False")) return TVariant(false);
      throw EConvertError("\"" + std::string(text) + "\" is not a valid boolean.");
    }
    case varString: return TVariant(AnsiString(std::string(text), CP_UTF8));
    case varEnumeration: {
      if (!EnumTypeInfo) AssertionFailure(kConnectionStringUnit);
      int32_t index = EnumTypeInfo->IndexOf(text);
      if (index < 0 && !EnumPrefix.empty()) index = EnumTypeInfo->IndexOf(EnumPrefix + std::string(text));
      if (index >= 0) return TVariant(index);
      // An unknown name is refused: taking the default instead would apply a
      // setting the user did not ask for.
      std::string names;
      for (int32_t i = 0; i < EnumTypeInfo->Count(); ++i) {
        if (i > 0) names += ", ";
        const std::string& name = EnumTypeInfo->GetName(i);
        names += !EnumPrefix.empty() && name.starts_with(EnumPrefix) ? name.substr(EnumPrefix.size()) : name;
      }
      throw Exception("\"" + std::string(text) + "\" is not one of: " + names);
    }
    default: throw Exception(SUnknownParamType);
  }
}

// ---- TConnectionStringBuilder: creation and registration ----

TConnectionStringBuilder::TConnectionStringBuilder(TGetConnectionStringParamMethod getter,
                                                   TSetConnectionStringParamMethod setter)
    : FGetter(std::move(getter)), FSetter(std::move(setter)) {
  if (!FGetter || !FSetter) AssertionFailure(kConnectionStringUnit);
}

TConnectionStringBuilder::~TConnectionStringBuilder() { FreeExtStringBuilder(); }

void TConnectionStringBuilder::AddParamObject(std::unique_ptr<TConnectionStringParam> param) {
  if (param->DataType == varEnumeration && !param->EnumTypeInfo) AssertionFailure(kConnectionStringUnit);
  int32_t index = IndexOfParam(param->Code);
  if (index >= 0)
    FParams.SetItem(index, std::move(param));
  else
    FParams.Add(std::move(param));
}

void TConnectionStringBuilder::AddParam(TConnectionStringParamPriotity priority, std::string_view name,
                                        std::initializer_list<std::string_view> aliases, int32_t code,
                                        uint16_t dataType, const TVariant& defaultValue,
                                        const TEnumTypeInfo* enumTypeInfo, std::string_view enumPrefix) {
  AddParamFull(priority, name, aliases, code, dataType, defaultValue, {}, enumTypeInfo, enumPrefix);
}

void TConnectionStringBuilder::AddParamFull(TConnectionStringParamPriotity priority, std::string_view name,
                                            std::initializer_list<std::string_view> aliases, int32_t code,
                                            uint16_t dataType, const TVariant& defaultValue,
                                            std::initializer_list<TVariant> omittedValues,
                                            const TEnumTypeInfo* enumTypeInfo, std::string_view enumPrefix) {
  auto param = std::make_unique<TConnectionStringParam>();
  param->Priority = priority;
  param->Name = name;
  param->UpperName = UpperCaseAscii(name);
  for (std::string_view alias : aliases) param->Aliases.emplace_back(alias);
  param->UpperAliases = UpperCaseNames(aliases);
  param->Code = code;
  param->DataType = dataType;
  param->DefaultValue = defaultValue;
  if (omittedValues.size() > 0) {
    param->OmittedValues =
        TVariant::CreateArray({{0, static_cast<int32_t>(omittedValues.size()) - 1}}, varVariant);
    int32_t i = 0;
    for (const TVariant& value : omittedValues) param->OmittedValues.SetElement(i++, value);
  } else {
    param->OmittedValues = TVariant::Null();
  }
  param->EnumTypeInfo = enumTypeInfo;
  param->EnumPrefix = enumPrefix;
  AddParamObject(std::move(param));
}

void TConnectionStringBuilder::DeleteParam(int32_t code) {
  for (int32_t i = 0; i < FParams.Count(); ++i) {
    if (GetParam(i)->Code == code) {
      FParams.Delete(i);
      return;
    }
  }
}

// ---- lookup ----

int32_t TConnectionStringBuilder::IndexOfParam(int32_t code) const {
  for (int32_t i = FParams.Count() - 1; i >= 0; --i)
    if (GetParam(i)->Code == code) return i;
  return -1;
}

TConnectionStringParam* TConnectionStringBuilder::FindParam(int32_t code) const {
  int32_t index = IndexOfParam(code);
  if (index >= 0) return GetParam(index);
  return FExtStringBuilder ? FExtStringBuilder->FindParam(code) : nullptr;
}

TConnectionStringBuilder* TConnectionStringBuilder::OwnerOfName(std::string_view upperName,
                                                                TConnectionStringParam*& param) {
  for (TConnectionStringBuilder* builder = this; builder; builder = builder->FExtStringBuilder.get()) {
    for (int32_t i = 0; i < builder->ParamCount(); ++i) {
      if (builder->GetParam(i)->MatchName(upperName)) {
        param = builder->GetParam(i);
        return builder;
      }
    }
  }
  param = nullptr;
  return nullptr;
}

TConnectionStringParam* TConnectionStringBuilder::FindParamByName(std::string_view name) const {
  TConnectionStringParam* param;
  const_cast<TConnectionStringBuilder*>(this)->OwnerOfName(UpperCaseAscii(name), param);
  return param;
}

std::vector<TConnectionStringParam*> TConnectionStringBuilder::GetAllParams() const {
  std::vector<TConnectionStringParam*> result;
  for (const TConnectionStringBuilder* builder = this; builder; builder = builder->FExtStringBuilder.get())
    for (int32_t i = 0; i < builder->ParamCount(); ++i) result.push_back(builder->GetParam(i));
  return result;
}

// ---- the extension builder ----

void TConnectionStringBuilder::ChangeExtStringBuilderClass(const TConnectionStringBuilderClass* builderClass) {
  if (builderClass != FExtStringBuilderClass) SetExtStringBuilderClass(builderClass);
}

void TConnectionStringBuilder::SetExtStringBuilderClass(const TConnectionStringBuilderClass* builderClass) {
  FreeExtStringBuilder();
  FExtStringBuilderClass = builderClass;
  if (builderClass) FExtStringBuilder = builderClass->Create(FGetter, FSetter);
}

void TConnectionStringBuilder::FreeExtStringBuilder() { FExtStringBuilder.reset(); }

// ---- virtual defaults ----

bool TConnectionStringBuilder::IgnoreParam(int32_t) { return false; }

bool TConnectionStringBuilder::IsSecretParam(int32_t) { return false; }

TVariant TConnectionStringBuilder::GetParamValue(TConnectionStringParam& param) { return FGetter(param.Code); }

void TConnectionStringBuilder::SetParamValue(TConnectionStringParam& param, const TVariant& value) {
  FSetter(param.Code, value);
}

std::string TConnectionStringBuilder::ValueToText(TConnectionStringParam& param, const TVariant& value) {
  return param.ValueToText(value);
}

TVariant TConnectionStringBuilder::TextToValue(TConnectionStringParam& param, std::string_view text) {
  return param.TextToValue(text);
}

void TConnectionStringBuilder::ValidateParam(const std::string&, const std::string&, bool) {}

bool TConnectionStringBuilder::IsUnknownParamAllowed(const std::string&, const std::string&) { return false; }

void TConnectionStringBuilder::ProcessUnknownParams(TStrValueStringList& items) {
  for (int32_t i = items.Count() - 1; i >= 0; --i)
    if (IsUnknownParamAllowed(items.GetName(i), items.GetValue(i))) items.Delete(i);
}

void TConnectionStringBuilder::WriteExtraParams(std::string&) {}

// ---- parsing ----

bool TConnectionStringBuilder::IsQuotedValue(std::string_view text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

void TConnectionStringBuilder::UnquoteValue(std::string_view text, std::string& value, bool& quoted) {
  quoted = IsQuotedValue(text);
  if (!quoted) {
    value.assign(text);
    return;
  }
  // Blanks inside the quotes belong to the value: quoting is how a value
  // with outer blanks is written.
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string result;
  result.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    result += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  // Copied, not moved: the value's own storage (the quoted text, which may
  // be a password) is overwritten rather than freed as it is.
  value.assign(result);
  SecureWipe(result);
}

std::string TConnectionStringBuilder::QuoteValue(std::string_view text) {
  bool needed = !text.empty() && (IsTrimmedChar(text.front()) || IsTrimmedChar(text.back()));
  for (char c : text) {
    if (needed) break;
    needed = c == ';' || c == '=' || c == '"' || IsRefusedControlChar(c);
  }
  if (!needed) return std::string(text);
  std::string result = "\"";
  for (char c : text) {
    result += c;
    if (c == '"') result += '"';
  }
  result += '"';
  return result;
}

std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::ParseConnectionString(std::string_view text,
                                                                                     bool allowDuplicates) {
  return Parse(text, allowDuplicates, true);
}

std::unique_ptr<TStrValueStringList> TConnectionStringBuilder::Parse(std::string_view text, bool allowDuplicates,
                                                                     bool validate) {
  auto items = std::make_unique<TStrValueStringList>();
  std::string trimmed = TrimText(text);
  TWipeOnExit trimmedWipe(trimmed);
  TConnectionStringParser parser(trimmed);
  parser.SkipBlanks = false;
  parser.NoInlineComments = true;
  parser.KeepQuotes = true;
  parser.CommentBegin.clear();
  parser.NoKeywordLookup = true;

  // Storage for the whole text up front: a text that grows frees its old
  // storage unwiped.
  std::string lexeme, name, value, trimmedValue;
  for (std::string* part : {&lexeme, &name, &value, &trimmedValue}) part->reserve(trimmed.size());
  TWipeOnExit lexemeWipe(lexeme), nameWipe(name), valueWipe(value), trimmedValueWipe(trimmedValue);
  int32_t code = lkEnd;
  do {
    name.clear();
    value.clear();
    bool equals = false;
    for (;;) {
      code = parser.GetNext(lexeme);
      if (code == lkEnd || code == lxSemicolon) break;
      if (code == kEqualsCode) {
        equals = true;
        break;
      }
      name += lexeme;
    }
    name = TrimText(name);
    if (name.empty()) {
      if (equals) throw EConnectionStringError(SConnectParamNameMissing);
      continue;
    }
    // Without '=', the next item's text would be read as this name's value.
    if (!equals) throw EConnectionStringError(Format(SConnectParamWithoutEquals, {name}));
    for (;;) {
      code = parser.GetNext(lexeme);
      if (code == lkEnd || code == lxSemicolon) break;
      // A quote that is never closed runs to the end of the text; when it
      // would carry a ';' (and so the items after it) into this value, the
      // text is refused.
      if (code == lkString && !IsQuotedValue(lexeme) && lexeme.find(';') != std::string::npos)
        throw EConnectionStringError(Format(SConnectParamUnclosedQuote, {name}));
      value += lexeme;
    }
    bool quoted;
    trimmedValue.assign(TrimText(value));
    UnquoteValue(trimmedValue, value, quoted);
    if (validate) ValidateParam(name, value, quoted);
    if (!allowDuplicates && items->IndexOf(name) >= 0)
      throw EConnectionStringError(Format(SConnectParamAddedTwice, {name}));
    items->Add(name, value);
  } while (code != lkEnd);
  return items;
}

// ---- applying ----

EConnectionStringError InvalidConnectParamValue(std::string_view name, std::string_view value,
                                                std::string_view reason) {
  return EConnectionStringError(
      Format(SInvalidConnectParamValue, {std::string(name), std::string(value), std::string(reason)}));
}

void TConnectionStringBuilder::CheckParamValue(TConnectionStringParam& param, std::string_view text) {
  try {
    const TVariant value = TextToValue(param, text);
    try {
      SetParamValue(param, value);
    } catch (...) {
      WipeVariantText(value);
      throw;
    }
    WipeVariantText(value);
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const std::exception& e) {
    std::string shown = IsSecretParam(param.Code) ? std::string(kSecretMask) : std::string(text);
    throw InvalidConnectParamValue(param.Name, shown, e.what());
  }
}

void TConnectionStringBuilder::ApplyParams(TStrValueStringList& items) {
  for (int priority = ppHighest; priority >= ppLowest; --priority) {
    int32_t i = 0;
    while (i < items.Count()) {
      std::string upperName = UpperCaseAscii(items.GetName(i));
      TConnectionStringParam* param = nullptr;
      for (int32_t p = 0; p < ParamCount() && !param; ++p) {
        TConnectionStringParam* candidate = GetParam(p);
        if (candidate->Priority == priority && candidate->MatchName(upperName)) param = candidate;
      }
      if (!param) {
        ++i;
        continue;
      }
      if (!IgnoreParam(param->Code)) CheckParamValue(*param, items.GetValue(i));
      WipeItemValue(items, i);
      items.Delete(i);
    }
  }
}

void TConnectionStringBuilder::SetConnectionString(std::string_view text) {
  std::unique_ptr<TStrValueStringList> items = ParseConnectionString(text);
  TWipeItemsOnExit itemsWipe(items.get());
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get()) b->ApplyParams(*items);
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get()) b->ProcessUnknownParams(*items);
  if (items->Count() > 0) throw EConnectionStringError(Format(SConnectParamNameUnknown, {items->GetName(0)}));
}

void TConnectionStringBuilder::InitDefaultValues() {
  for (int32_t i = 0; i < ParamCount(); ++i) {
    TConnectionStringParam* param = GetParam(i);
    if (!IgnoreParam(param->Code) && !param->DefaultValue.IsNull()) SetParamValue(*param, param->DefaultValue);
  }
}

void TConnectionStringBuilder::AssignConnectionString(std::string_view text) { AssignConnectionText(text, true); }

void TConnectionStringBuilder::AssignConnectionText(std::string_view text, bool restoreOnFailure) {
  std::string previous = GetConnectionString();
  TWipeOnExit previousWipe(previous);
  if (text == previous) return;
  try {
    for (TConnectionStringBuilder* b = FExtStringBuilder.get(); b; b = b->FExtStringBuilder.get())
      b->InitDefaultValues();
    InitDefaultValues();
    SetConnectionString(text);
  } catch (...) {
    if (!restoreOnFailure) throw;
    std::exception_ptr first = std::current_exception();
    // Restored once: a text that fails again is not chased further.
    AssignConnectionText(previous, false);
    std::rethrow_exception(first);
  }
}

// ---- building ----

void TConnectionStringBuilder::WriteParam(std::string& result, TConnectionStringParam& param) {
  try {
    TVariant value = GetParamValue(param);
    std::string text;
    TWipeOnExit textWipe(text);
    struct TWipeValue {
      const TVariant& Value;
      ~TWipeValue() { WipeVariantText(Value); }
    } valueWipe{value};
    if (value.IsNull()) return;
    if (param.DataType != varString && value.IsText() && value.AsString().empty()) return;
    text = ValueToText(param, value);
    if (!param.DefaultValue.IsNull()) {
      if (text == ValueToText(param, param.DefaultValue)) return;
      const TVariant& omitted = param.OmittedValues;
      if (omitted.IsArray()) {
        TVarArrayBound bound = omitted.Bound(1);
        for (int32_t i = bound.LowBound; i <= bound.HighBound; ++i)
          if (text == ValueToText(param, omitted.GetElement(i))) return;
      } else if (!omitted.IsNull() && text == ValueToText(param, omitted)) {
        return;
      }
    }
    std::string quoted = QuoteValue(text);
    TWipeOnExit quotedWipe(quoted);
    if (!result.empty()) AppendSecret(result, ";");
    AppendSecret(result, param.Name);
    AppendSecret(result, "=");
    AppendSecret(result, quoted);
  } catch (const EConnectionStringError&) {
    throw;
  } catch (const std::exception& e) {
    throw EConnectionStringError(Format(SConnectParamInternalError, {param.Name, e.what()}));
  }
}

void TConnectionStringBuilder::WriteParams(std::string& result) {
  for (int priority = ppHighest; priority >= ppLowest; --priority) {
    for (int32_t i = 0; i < ParamCount(); ++i) {
      TConnectionStringParam* param = GetParam(i);
      if (param->Priority == priority && !IgnoreParam(param->Code)) WriteParam(result, *param);
    }
  }
}

std::string TConnectionStringBuilder::GetConnectionString() {
  std::string result;
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get()) b->WriteParams(result);
  for (TConnectionStringBuilder* b = this; b; b = b->FExtStringBuilder.get()) b->WriteExtraParams(result);
  return result;
}

std::string TConnectionStringBuilder::GetDisplayConnectionString() {
  std::string text = GetConnectionString();
  TWipeOnExit textWipe(text);
  std::unique_ptr<TStrValueStringList> items = Parse(text, true, false);
  TWipeItemsOnExit itemsWipe(items.get());
  std::string result;
  for (int32_t i = 0; i < items->Count(); ++i) {
    const std::string& name = items->GetName(i);
    TConnectionStringParam* param;
    TConnectionStringBuilder* owner = OwnerOfName(UpperCaseAscii(name), param);
    if (!result.empty()) result += ';';
    result += name;
    result += '=';
    result += owner && owner->IsSecretParam(param->Code) ? std::string(kSecretMask) : QuoteValue(items->GetValue(i));
  }
  return result;
}

// ---- TKxConnectionStringBuilder ----

bool TKxConnectionStringBuilder::IgnoreParam(int32_t code) { return code == kIgnoredPropCode; }

bool TKxConnectionStringBuilder::IsSecretParam(int32_t code) {
  return code == prpPassword || code == prpHttpPassword || code == prpProxyPassword;
}

}  // namespace kx

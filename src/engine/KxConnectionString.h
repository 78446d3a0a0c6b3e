// Connection strings: items "name=value" separated by ';', turned into
// property settings and back.
//
// A TConnectionStringBuilder holds a table of keys (TConnectionStringParam),
// each naming an integer property code, a value type, a default and its
// accepted names.  It owns no values: it reads and writes them through the
// getter and setter it was created with, which address the property codes of
// one owner (the Python connection, which keeps some codes and hands the
// rest to its engine connection).  Derived builders register the keys in
// InitParams; a builder may chain one extension builder, created with the
// same getter and setter, whose keys are applied and written after its own.
//
// Parsing keeps every value's characters as written: blanks inside a value,
// the case of every word, and "/*", "//", "'" are ordinary text.  Only a
// value wholly in double quotes is unquoted (its doubled quotes become one).
// Writing quotes every value that parsing would otherwise change, so a text
// written by GetConnectionString parses back to the same values.  The texts
// the system reads back (GetConnectionString) are exact; only
// GetDisplayConnectionString and error messages hide secret values.
//
// Every connection-string error is an EConnectionStringError; the lexer's
// own error for a control character outside quotes is a plain Exception.
// A builder is used by one thread at a time; the getter and setter are
// called on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxLists.h"
#include "core/KxObject.h"
#include "core/KxParser.h"
#include "core/KxVariant.h"
#include "crypto/KxSecureWipe.h"

namespace kx {

struct EConnectionStringError : TExceptionClass<EConnectionStringError, Exception, "EConnectionStringError"> {
  using TExceptionClass::TExceptionClass;
};

// The error of a key whose value is refused, with the reason: what parsing
// raises for a value its key cannot take, and a connect for a value it
// finds unusable.  `name` is the key's name, `value` the text as shown.
EConnectionStringError InvalidConnectParamValue(std::string_view name, std::string_view value,
                                                std::string_view reason);

enum TConnectionStringParamPriotity : uint8_t { ppLowest, ppLow, ppNormal, ppHigh, ppHighest };

// Value type code of enumeration keys; the other keys use the variant codes
// varInteger (3), varBoolean (11) and varString (256).
inline constexpr uint16_t varEnumeration = 511;

// Member names of an enumerated type by ordinal (from 0).
class TEnumTypeInfo {
 public:
  TEnumTypeInfo(std::initializer_list<const char*> names);

  int32_t Count() const { return static_cast<int32_t>(FNames.size()); }
  // Precondition: 0 <= ordinal < Count().
  const std::string& GetName(int32_t ordinal) const { return FNames[static_cast<size_t>(ordinal)]; }
  // The ordinal of the member named `name` (ASCII letters compared without
  // case), or -1.
  int32_t IndexOf(std::string_view name) const;

 private:
  std::vector<std::string> FNames;
};

using TGetConnectionStringParamMethod = std::function<TVariant(int32_t propCode)>;
using TSetConnectionStringParamMethod = std::function<void(int32_t propCode, const TVariant& propValue)>;

// One key of a builder.
class TConnectionStringParam : public TKxObject {
  KX_DECLARE_CLASS(TConnectionStringParam, TKxObject)

 public:
  TConnectionStringParamPriotity Priority = ppNormal;
  std::string Name;       // the main name, written into built text
  std::string UpperName;  // Name with a-z raised, for matching
  std::vector<std::string> Aliases;
  std::vector<std::string> UpperAliases;
  int32_t Code = 0;
  uint16_t DataType = varString;
  // The value a reset gives the key and that is not written back; null:
  // the key has no default.
  TVariant DefaultValue;
  // Null, one value or an array of values that are not written back either
  // (consulted only when DefaultValue is not null).
  TVariant OmittedValues;
  const TEnumTypeInfo* EnumTypeInfo = nullptr;  // enumerations only; not owned
  std::string EnumPrefix;                       // left out of the text form

  // Whether the upper-cased name equals UpperName or one of UpperAliases.
  bool MatchName(std::string_view upperName) const;
  // The text form of a value; plain Exception when it has none.
  std::string ValueToText(const TVariant& value) const;
  // The value of a text; plain Exception (EConvertError for numbers) when
  // the text does not convert.
  TVariant TextToValue(std::string_view text) const;
};

class TConnectionStringBuilder;

template <class T>
std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder(TGetConnectionStringParamMethod getter,
                                                                        TSetConnectionStringParamMethod setter);

// A builder class: how a builder of that class is created.
struct TConnectionStringBuilderClass {
  std::unique_ptr<TConnectionStringBuilder> (*Create)(TGetConnectionStringParamMethod getter,
                                                      TSetConnectionStringParamMethod setter);
};

class TConnectionStringBuilder : public TKxObject {
  KX_DECLARE_CLASS(TConnectionStringBuilder, TKxObject)

 public:
  // A new builder of class T with its keys registered.  Both methods must be
  // given (assertion failure otherwise).
  template <class T>
  static std::unique_ptr<TConnectionStringBuilder> Create(TGetConnectionStringParamMethod getter,
                                                          TSetConnectionStringParamMethod setter);
  // The class reference of T (one object per class, so classes compare by
  // address).
  template <class T>
  static const TConnectionStringBuilderClass* ClassOf();

  // Builders are made through Create, which registers their keys; a
  // derived class passes both methods on to this constructor.
  TConnectionStringBuilder(TGetConnectionStringParamMethod getter, TSetConnectionStringParamMethod setter);
  ~TConnectionStringBuilder() override;
  TConnectionStringBuilder(const TConnectionStringBuilder&) = delete;
  TConnectionStringBuilder& operator=(const TConnectionStringBuilder&) = delete;

  // ---- registration (from InitParams) ----

  // Registers a key; a key with the same code is replaced in its place.
  // Enumerations (varEnumeration) must name their type.
  void AddParam(TConnectionStringParamPriotity priority, std::string_view name,
                std::initializer_list<std::string_view> aliases, int32_t code, uint16_t dataType,
                const TVariant& defaultValue, const TEnumTypeInfo* enumTypeInfo = nullptr,
                std::string_view enumPrefix = {});
  // AddParam with values that, like the default, are not written back.
  void AddParamFull(TConnectionStringParamPriotity priority, std::string_view name,
                    std::initializer_list<std::string_view> aliases, int32_t code, uint16_t dataType,
                    const TVariant& defaultValue, std::initializer_list<TVariant> omittedValues,
                    const TEnumTypeInfo* enumTypeInfo = nullptr, std::string_view enumPrefix = {});
  // Removes the first key with the code; nothing when there is none.
  void DeleteParam(int32_t code);

  // ---- lookup ----

  // The own keys (the extension builder's not included), in registration order.
  int32_t ParamCount() const { return FParams.Count(); }
  TConnectionStringParam* GetParam(int32_t index) const { return FParams.ItemAs<TConnectionStringParam>(index); }
  // Index of the own key with the code (searched from the end), or -1.
  int32_t IndexOfParam(int32_t code) const;
  // The own key with the code, else the extension chain's, else null.
  TConnectionStringParam* FindParam(int32_t code) const;
  // The own key that the name or an alias matches, else the extension
  // chain's, else null.
  TConnectionStringParam* FindParamByName(std::string_view name) const;
  // The own keys followed by those of the extension chain (not owned by the vector).
  std::vector<TConnectionStringParam*> GetAllParams() const;

  // ---- the extension builder ----

  const TConnectionStringBuilderClass* ExtStringBuilderClass() const { return FExtStringBuilderClass; }
  // The property write: nothing when the class is already stored, else
  // SetExtStringBuilderClass.
  void ChangeExtStringBuilderClass(const TConnectionStringBuilderClass* builderClass);
  TConnectionStringBuilder* ExtStringBuilder() const { return FExtStringBuilder.get(); }
  // Frees the extension builder and, for a class, creates one with this
  // builder's getter and setter.
  virtual void SetExtStringBuilderClass(const TConnectionStringBuilderClass* builderClass);
  virtual void FreeExtStringBuilder();

  // ---- text ----

  // Parses the text and applies its items: this builder's keys by priority,
  // then the extension chain's; items no builder takes raise unless
  // IsUnknownParamAllowed drops them.  Items applied before a failure stay.
  virtual void SetConnectionString(std::string_view text);
  // The text of the present values: keys by priority, own before the
  // extension's, leaving out null values, defaults and omitted values.
  std::string GetConnectionString();
  // GetConnectionString with the values of secret keys (IsSecretParam)
  // replaced by "***": for showing to a person, never for parsing back.
  std::string GetDisplayConnectionString();
  // Applies a user's text: nothing when it equals GetConnectionString;
  // otherwise every key of the chain to its default, then
  // SetConnectionString.  On failure the previous text is applied again
  // (once) and the first exception is raised; an exception of that restore
  // is raised in its place.
  void AssignConnectionString(std::string_view text);
  // Every own key (IgnoreParam excluded) with a non-null default to it.
  virtual void InitDefaultValues();

  // The (name, value) items of a text in text order.  Items are name, '='
  // and value, separated by ';'.  A name runs to the first '=' outside
  // double quotes; a value runs to the next ';' outside double quotes ('='
  // is ordinary there).  A string in double quotes has no escape: a doubled
  // quote reads as two adjacent strings, whose texts join back into the same
  // characters.  Outer blanks (characters up to ' ') of names and values are
  // dropped, then UnquoteValue; empty items are skipped.  Raises
  // EConnectionStringError for '=' without a name, a name without '=', a
  // name given twice (ASCII case ignored, unless allowDuplicates) and a
  // quote left open across a ';'; the lexer's plain Exception for a control
  // character outside quotes.
  std::unique_ptr<TStrValueStringList> ParseConnectionString(std::string_view text,
                                                             bool allowDuplicates = false);

  // At least 2 characters, the first and the last a double quote.
  static bool IsQuotedValue(std::string_view text);
  // The characters that always force quoting: ';' and '='.
  static std::string_view GetSpecialChars() { return ";="; }
  // A parsed value without its quotes: a quoted value (IsQuotedValue) loses
  // its outer quotes, doubled quotes inside become one, and quoted is true;
  // any other value comes back unchanged with quoted false.
  static void UnquoteValue(std::string_view text, std::string& value, bool& quoted);
  // The written form of a value text: unchanged when it parses back to
  // itself, else in double quotes with inner quotes doubled.
  static std::string QuoteValue(std::string_view text);

 protected:
  template <class T>
  friend std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder(TGetConnectionStringParamMethod,
                                                                                 TSetConnectionStringParamMethod);

  // Registers the keys; called once, right after construction.
  virtual void InitParams() = 0;
  // True leaves the key out of applying, resetting and writing.
  virtual bool IgnoreParam(int32_t code);
  // True for keys whose values are hidden where text is shown to a person.
  virtual bool IsSecretParam(int32_t code);
  virtual TVariant GetParamValue(TConnectionStringParam& param);
  virtual void SetParamValue(TConnectionStringParam& param, const TVariant& value);
  virtual std::string ValueToText(TConnectionStringParam& param, const TVariant& value);
  virtual TVariant TextToValue(TConnectionStringParam& param, std::string_view text);
  // Called for every parsed item.
  virtual void ValidateParam(const std::string& name, const std::string& value, bool quoted);
  // TextToValue then SetParamValue; any failure but EConnectionStringError
  // becomes "Invalid connection parameter or value:" naming key and text.
  virtual void CheckParamValue(TConnectionStringParam& param, std::string_view text);
  // True drops an item that no builder takes.
  virtual bool IsUnknownParamAllowed(const std::string& name, const std::string& value);
  // Removes the items that IsUnknownParamAllowed accepts.
  virtual void ProcessUnknownParams(TStrValueStringList& items);
  // Appends one key ("Name=value", after a ';' unless result is empty).
  virtual void WriteParam(std::string& result, TConnectionStringParam& param);
  // Called after every key is written.
  virtual void WriteExtraParams(std::string& result);

  // Applies and removes the items this builder's keys take.
  void ApplyParams(TStrValueStringList& items);
  // Appends every own key by priority.
  void WriteParams(std::string& result);

  const TGetConnectionStringParamMethod& Getter() const { return FGetter; }
  const TSetConnectionStringParamMethod& Setter() const { return FSetter; }

 private:
  void AddParamObject(std::unique_ptr<TConnectionStringParam> param);
  void AssignConnectionText(std::string_view text, bool restoreOnFailure);
  // The builder of the chain that owns the key matching `upperName`.
  TConnectionStringBuilder* OwnerOfName(std::string_view upperName, TConnectionStringParam*& param);
  std::unique_ptr<TStrValueStringList> Parse(std::string_view text, bool allowDuplicates, bool validate);

  TKxObjectList FParams;
  TGetConnectionStringParamMethod FGetter;
  TSetConnectionStringParamMethod FSetter;
  const TConnectionStringBuilderClass* FExtStringBuilderClass = nullptr;
  std::unique_ptr<TConnectionStringBuilder> FExtStringBuilder;
};

// The engine-level builder: registers no keys, leaves out code -8 and hides
// the values of the password keys.  The Oracle builder derives from it.
class TKxConnectionStringBuilder : public TConnectionStringBuilder {
  KX_DECLARE_CLASS(TKxConnectionStringBuilder, TConnectionStringBuilder)

 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override {}
  bool IgnoreParam(int32_t code) override;
  bool IsSecretParam(int32_t code) override;
};

// The lexer of connection strings: the double quote is its only string
// quote.  Its copies of the text and of the lexeme, which may be a password,
// never grow (so never free storage unwiped) and are wiped with it.
class TConnectionStringParser : public TParser {
  KX_DECLARE_CLASS(TConnectionStringParser, TParser)

 public:
  explicit TConnectionStringParser(std::string_view text) : TParser(text) { FCurrText.reserve(FText.size()); }
  ~TConnectionStringParser() override {
    SecureWipe(FText);
    SecureWipe(FCurrText);
  }

 protected:
  bool IsStringQuote(char ch) override { return ch == '"'; }
};

// ---- inline helpers ----

template <class T>
std::unique_ptr<TConnectionStringBuilder> CreateConnectionStringBuilder(TGetConnectionStringParamMethod getter,
                                                                        TSetConnectionStringParamMethod setter) {
  std::unique_ptr<TConnectionStringBuilder> builder(new T(std::move(getter), std::move(setter)));
  builder->InitParams();
  return builder;
}

template <class T>
std::unique_ptr<TConnectionStringBuilder> TConnectionStringBuilder::Create(TGetConnectionStringParamMethod getter,
                                                                           TSetConnectionStringParamMethod setter) {
  return CreateConnectionStringBuilder<T>(std::move(getter), std::move(setter));
}

template <class T>
const TConnectionStringBuilderClass* TConnectionStringBuilder::ClassOf() {
  static const TConnectionStringBuilderClass builderClass{&CreateConnectionStringBuilder<T>};
  return &builderClass;
}

}  // namespace kx

// Data type map rules: which internal data type a result column is given
// instead of the provider's choice.
//
// A type rule (no FieldName) applies to every column of a database type
// whose length and scale lie within its bounds; a field rule applies to the
// column of that name, optionally narrowed by database type, length and
// scale.  A rule also carries the mapped field's length and scale, whether
// conversion errors are ignored, and the text format of date and time
// values.  When a field is described, the first hit of: field rules of the
// command's or record set's own collection, field rules of the connection's,
// type rules of its own, type rules of the connection's, decides (within a
// collection the earlier rule wins).
//
// A collection owns its rules; a rule knows its collection and its position,
// which a caller may change (SetIndex).  Each collection class names the
// converter manager whose default formats complete rules added without one.
// A collection belongs to one connection, command or record set and is used
// from the thread that uses its owner; nothing here locks.
//
// A described field keeps a copy of the rule that decided it
// (TFieldMapRule), never a pointer into a collection: the collection may
// be cleared, and its rules changed, while results described with it are
// still read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxPersistent.h"

namespace kx {

class TMapRules;
class TConverterManager;

class TMapRule : public TPersistent {
  KX_DECLARE_CLASS(TMapRule, TPersistent)

 public:
  TMapRule() = default;
  TMapRule(const TMapRule&) = delete;
  TMapRule& operator=(const TMapRule&) = delete;

  // Copies the rule fields of another TMapRule; a source of another class
  // is refused as by TPersistent.
  void Assign(const TPersistent* source) override;

  TMapRules* Collection() const { return FCollection; }
  // The rule's position in its collection (from 0).
  int32_t GetIndex() const;
  // Moves the rule to position `value` of its collection; EListError when
  // out of range.
  void SetIndex(int32_t value);

  std::string FieldName;  // empty for a type rule
  uint16_t DBType = 0;    // 0: any database type (field rules only)
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  int32_t FieldLength = -1;  // -1: the column's
  int32_t FieldScale = -1;   // -1: the column's
  std::string Format;
  bool IgnoreErrors = false;

 private:
  friend class TMapRules;
  TMapRules* FCollection = nullptr;
};

class TKxMapRule : public TMapRule {
  KX_DECLARE_CLASS(TKxMapRule, TMapRule)

 public:
  // Also copies FieldType when the source is a TKxMapRule.
  void Assign(const TPersistent* source) override;

  uint16_t FieldType = 0;  // the internal data type the column is mapped to
};

// What a field keeps of the rule that decided it when it was described:
// what mapping its values needs.
struct TFieldMapRule {
  TFieldMapRule() = default;
  explicit TFieldMapRule(const TKxMapRule& rule)
      : FieldType(rule.FieldType),
        FieldLength(rule.FieldLength),
        FieldScale(rule.FieldScale),
        Format(rule.Format),
        IgnoreErrors(rule.IgnoreErrors) {}

  uint16_t FieldType = 0;
  int32_t FieldLength = -1;
  int32_t FieldScale = -1;
  std::string Format;
  bool IgnoreErrors = false;
};

// A collection of rules, in order.
class TMapRules {
 public:
  TMapRules() = default;
  virtual ~TMapRules() = default;
  TMapRules(const TMapRules&) = delete;
  TMapRules& operator=(const TMapRules&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // EListError "List index out of bounds (<index>)" out of range.
  TMapRule* Items(int32_t index) const;
  // Assigns `value` to the rule at `index`.
  void SetItems(int32_t index, const TMapRule& value) { Items(index)->Assign(&value); }
  void Delete(int32_t index);
  void Clear() { FItems.clear(); }

  // The rule's database type is `dbType` and the column's length and scale
  // (-1: not reported, matches anything) lie within its bounds.
  static bool RuleMatches(const TMapRule& rule, uint16_t dbType, int32_t dbLength, int32_t dbScale);
  // The first rule with this field name (compared upper-cased) whose
  // database type is 0 or that RuleMatches; null when none.
  TMapRule* FindFieldRule(std::string_view fieldName, uint16_t dbType, int32_t dbLength,
                          int32_t dbScale) const;
  // The first rule with a database type that RuleMatches, field name or
  // not; null when none.
  TMapRule* FindTypeRule(uint16_t dbType, int32_t dbLength, int32_t dbScale) const;

 protected:
  // Appends `rule`, which the collection then owns.
  TMapRule* AddItem(std::unique_ptr<TMapRule> rule);

 private:
  friend class TMapRule;
  void CheckIndex(int32_t index) const;

  std::vector<std::unique_ptr<TMapRule>> FItems;
};

// The rule that decides a described column: the first hit of `own`'s field
// rules, `connection`'s field rules, `own`'s type rules, `connection`'s
// type rules; `connection` may be null.  Null when no rule applies.
TMapRule* FindMapRule(const TMapRules& own, const TMapRules* connection, std::string_view fieldName,
                      uint16_t dbType, int32_t dbLength, int32_t dbScale);

// Makes a new, empty rule of a collection's item class.
using TMapRuleClass = std::unique_ptr<TKxMapRule> (*)();

// The collection the engine uses.
class TKxMapRules : public TMapRules {
 public:
  // The item class: TKxMapRule here.
  virtual TMapRuleClass GetMapRuleClass() const;
  // The manager whose default formats complete rules without a format.
  // Collection classes must override it; here it fails an assertion.
  virtual TConverterManager* GetConverterManager() const;

  TKxMapRule* Items(int32_t index) const { return static_cast<TKxMapRule*>(TMapRules::Items(index)); }

  // Validates the database-type part against the registry (a type rule
  // must name a type) and appends a rule of the item class.  An invalid
  // rule raises EInvalidDBTypeMapping, or, with IgnoreInvalidRules, adds
  // nothing and returns null.  An empty format is completed, by field type,
  // with the converter manager's date, time or date-time default.
  TKxMapRule* AddRule(std::string_view fieldName, uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                      int32_t dbScaleMin, int32_t dbScaleMax, uint16_t fieldType, int32_t fieldLength,
                      int32_t fieldScale, bool ignoreErrors, std::string_view format);

  // Whether the record set applies mapping rules at all.
  bool Enabled = true;
  bool IgnoreInvalidRules = false;
};

}  // namespace kx

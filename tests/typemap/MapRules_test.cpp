/*
 * Checks how mapping rules pair a database column, described by name, type, length and scale, with
 * a field type. The fixture refills the process-wide type registry around each test, because
 * adding a rule validates its type against that registry. Tests then build rule collections, look
 * columns up by name or by type, and compare the returned pointers with the rules that were added,
 * so identity and not just content is checked. Later tests cover refused rules, default formats
 * and copying between rules.
 */
#include "typemap/MapRules.h"

#include <gtest/gtest.h>

#include "memdata/FieldDesc.h"
#include "typemap/ConverterManager.h"
#include "typemap/DBTypes.h"

namespace kx {
namespace {

// Only these codes get registered, so a code such as 77 counts as unsupported in the validation
// test.
constexpr uint16_t kVarchar2 = 102, kNumber = 105, kDate = 111;

// The process registry holds these provider types while a test runs.
class MapRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing first keeps registrations made outside this test from affecting the results.
    DBTypeInfos()->Clear();
    // The two flags say whether a rule for the type may state a length and a scale. Varchar2 takes
    // a length but no scale, Number takes both, and Date takes neither.
    DBTypeInfos()->Add(kVarchar2, "Varchar2", true, false);
    DBTypeInfos()->Add(kNumber, "Number", true, true);
    DBTypeInfos()->Add(kDate, "Date", false, false);
  }
  void TearDown() override { DBTypeInfos()->Clear(); }
};

// A provider's manager with formats of its own, and a collection naming it.
class TFormatManager : public TConverterManager {
 public:
  std::string GetDateFormat() const override { return "dd.mm.yyyy"; }
  std::string GetTimeFormat() const override { return "hh:nn"; }
  std::string GetDateTimeFormat() const override { return "dd.mm.yyyy hh:nn"; }
};

// Holds the manager by reference, so the manager must outlive the collection. Tests declare it
// first, which makes it the last to be destroyed.
class TManagedRules : public TKxMapRules {
 public:
  explicit TManagedRules(TConverterManager& manager) : FManager(manager) {}
  TConverterManager* GetConverterManager() const override { return &FManager; }

 private:
  TConverterManager& FManager;
};

// The empty field name makes this a type rule. Field length and scale stay unset and the format is
// empty, so a date or time field type needs a collection that can supply a manager.
TKxMapRule* AddTypeRule(TKxMapRules& rules, uint16_t dbType, int32_t lenMin, int32_t lenMax, int32_t scaleMin,
                        int32_t scaleMax, uint16_t fieldType) {
  return rules.AddRule("", dbType, lenMin, lenMax, scaleMin, scaleMax, fieldType, -1, -1, false, "");
}

TEST_F(MapRulesTest, NewRuleDefaults) {
  TKxMapRule rule;
  EXPECT_TRUE(rule.FieldName.empty());
  EXPECT_TRUE(rule.Format.empty());
  EXPECT_EQ(rule.DBType, 0);
  EXPECT_EQ(rule.FieldType, 0);
  // Unset sizes are -1 and not 0, since 0 is a real bound: a scale range of 0 to 0 accepts whole
  // numbers only.
  for (int32_t v : {rule.DBLengthMin, rule.DBLengthMax, rule.DBScaleMin, rule.DBScaleMax, rule.FieldLength,
                    rule.FieldScale})
    EXPECT_EQ(v, -1);
  EXPECT_FALSE(rule.IgnoreErrors);
  EXPECT_EQ(rule.Collection(), nullptr);
  EXPECT_EQ(rule.GetIndex(), -1);
}

// A rule for Number with length 1-4 and scale 0; -1 stands for a size the
// provider did not report.
TEST_F(MapRulesTest, RuleMatchesBoundsInclusively) {
  TKxMapRule rule;
  rule.DBType = kNumber;
  rule.DBLengthMin = 1;
  rule.DBLengthMax = 4;
  rule.DBScaleMin = 0;
  rule.DBScaleMax = 0;
  // Only the lower length bound is set here, so length 9 fails while 10 and 100000 pass, whatever
  // the scale.
  TKxMapRule open;
  open.DBType = kNumber;
  open.DBLengthMin = 10;
  // A column size of -1 passes a bounded range, but 0 is a reported size and is compared: length 0
  // falls below the minimum of 1 and fails.
  struct Row {
    const TMapRule* rule;
    uint16_t type;
    int32_t length, scale;
    bool matches;
  } rows[] = {
      {&rule, kNumber, 3, 0, true},    {&rule, kNumber, 5, 0, false},  {&rule, kNumber, -1, -1, true},
      {&rule, kNumber, 1, 0, true},    {&rule, kNumber, 4, 0, true},   {&rule, kNumber, 0, 0, false},
      {&rule, kNumber, 3, 1, false},   {&rule, kNumber, 3, -1, true},  {&rule, kVarchar2, 3, 0, false},
      {&open, kNumber, 10, 5, true},   {&open, kNumber, 9, 0, false},  {&open, kNumber, 100000, -1, true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(TMapRules::RuleMatches(*r.rule, r.type, r.length, r.scale), r.matches) << "row " << i;
  }
}

TEST_F(MapRulesTest, FieldRulesMatchByNameAndOptionallyByType) {
  TKxMapRules rules;
  // Database type 0 lets a named rule accept a column of any type.
  TKxMapRule* anyType = rules.AddRule("ID", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  TKxMapRule* numbers = rules.AddRule("Amount", kNumber, 1, 9, 0, 2, dtFloat, -1, -1, false, "");
  ASSERT_TRUE(anyType && numbers);
  // Names compare without regard to case but are not trimmed, so "ID " finds nothing. A matching
  // name is not enough either: "amount" with length 10 exceeds the maximum of 9.
  struct Row {
    const char* name;
    uint16_t type;
    int32_t length, scale;
    const TMapRule* expected;
  } rows[] = {
      {"id", kVarchar2, 10, -1, anyType},   {"Id", kNumber, 3, 0, anyType},
      {"ID ", kNumber, 3, 0, nullptr},      {"AMOUNT", kNumber, 9, 2, numbers},
      {"amount", kNumber, 10, 2, nullptr},  {"amount", kVarchar2, 9, 2, nullptr},
      {"amount", kNumber, -1, -1, numbers}, {"", kNumber, 3, 0, nullptr},
  };
  for (const Row& r : rows)
    EXPECT_EQ(rules.FindFieldRule(r.name, r.type, r.length, r.scale), r.expected)
        << "'" << r.name << "' type " << r.type;
  // A field rule naming a type also serves as a type rule.
  EXPECT_EQ(rules.FindTypeRule(kNumber, 5, 1), numbers);
  // The "ID" rule has no database type, so it is not offered as a type rule and Varchar2 finds
  // nothing.
  EXPECT_EQ(rules.FindTypeRule(kVarchar2, 5, -1), nullptr);
}

TEST_F(MapRulesTest, EarlierRuleWinsUntilMoved) {
  TKxMapRules rules;
  // The two ranges overlap on purpose: length 3 fits both 1-9 and 1-4, so only the order decides,
  // while length 7 fits just the first rule.
  TKxMapRule* first = AddTypeRule(rules, kNumber, 1, 9, 0, 0, dtInt32);
  TKxMapRule* second = AddTypeRule(rules, kNumber, 1, 4, 0, 0, dtInt16);
  EXPECT_EQ(rules.FindTypeRule(kNumber, 3, 0), first);
  second->SetIndex(0);
  EXPECT_EQ(second->GetIndex(), 0);
  EXPECT_EQ(first->GetIndex(), 1);
  EXPECT_EQ(rules.Items(0), second);
  EXPECT_EQ(rules.FindTypeRule(kNumber, 3, 0), second);
  EXPECT_EQ(rules.FindTypeRule(kNumber, 7, 0), first);
  // With two rules the valid positions are 0 and 1. A refused move must leave the order as it was.
  EXPECT_THROW(second->SetIndex(2), EListError);
  EXPECT_THROW(second->SetIndex(-1), EListError);
  EXPECT_EQ(second->GetIndex(), 0);
  EXPECT_EQ(second->Collection(), &rules);
  rules.Delete(0);
  EXPECT_EQ(rules.Count(), 1);
  EXPECT_EQ(first->GetIndex(), 0);
  EXPECT_THROW(rules.Items(1), EListError);
}

// Field rules before type rules, the own collection before the
// connection's, at each of the two levels.
TEST_F(MapRulesTest, PrecedenceOfOwnAndConnectionRules) {
  TKxMapRules own, connection;
  TKxMapRule* ownType = AddTypeRule(own, kNumber, -1, -1, -1, -1, dtFloat);
  TKxMapRule* connType = AddTypeRule(connection, kNumber, -1, -1, -1, -1, dtBCD);
  TKxMapRule* connTypeVarchar = AddTypeRule(connection, kVarchar2, -1, -1, -1, -1, dtWideString);
  TKxMapRule* connField = connection.AddRule("PRICE", 0, -1, -1, -1, -1, dtCurrency, -1, -1, false, "");
  // Limited to lengths 1-4, so that length 8 skips this rule and shows where the lookup goes next.
  TKxMapRule* ownField = own.AddRule("price", kNumber, 1, 4, -1, -1, dtInt16, -1, -1, false, "");
  struct Row {
    const char* name;
    uint16_t type;
    int32_t length;
    bool withConnection;
    const TMapRule* expected;
  } rows[] = {
      {"Price", kNumber, 3, true, ownField},      // own field rule
      {"Price", kNumber, 8, true, connField},     // own field rule out of range: the connection's
      {"Price", kVarchar2, 8, true, connField},   // connection's field rule matches any type
      {"Other", kNumber, 8, true, ownType},       // no field rule: own type rule
      {"Other", kVarchar2, 8, true, connTypeVarchar},
      {"Price", kNumber, 8, false, ownType},      // without a connection
      {"Other", kDate, -1, true, nullptr},
  };
  for (const Row& r : rows)
    EXPECT_EQ(FindMapRule(own, r.withConnection ? &connection : nullptr, r.name, r.type, r.length, 0), r.expected)
        << r.name << " type " << r.type << " length " << r.length;
  // The own type rule hid the connection's Number rule until now. Emptying the own collection lets
  // the lookup reach it.
  own.Clear();
  EXPECT_EQ(FindMapRule(own, &connection, "Other", kNumber, 3, 0), connType);
}

TEST_F(MapRulesTest, AddRuleValidatesTheDatabaseType) {
  TKxMapRules rules;
  // A field name excuses a missing type, but not an unknown one. The Date row gives both a length
  // and a scale, and the error names the length, so length is checked before scale.
  struct Row {
    const char* field;
    uint16_t type;
    int32_t lenMin, scaleMin;
    const char* error;
  } rows[] = {
      {"", 0, -1, -1, "Database type is not defined"},
      {"", 77, -1, -1, "Unsupported database type: 77"},
      {"ID", 77, -1, -1, "Unsupported database type: 77"},
      {"", kDate, 1, 0, "Length can't be specified for the \"Date\" database type"},
      {"X", kVarchar2, 1, 0, "Scale can't be specified for the \"Varchar2\" database type"},
  };
  for (const Row& r : rows) {
    try {
      rules.AddRule(r.field, r.type, r.lenMin, -1, r.scaleMin, -1, dtString, -1, -1, false, "");
      ADD_FAILURE() << "no error for type " << r.type;
    } catch (const EInvalidDBTypeMapping& e) {
      EXPECT_EQ(e.Message(), r.error) << "type " << r.type;
    }
  }
  // A refused rule must not leave a half-filled entry behind.
  EXPECT_EQ(rules.Count(), 0);
  // With this flag the same five inputs return null instead of throwing, and still add nothing.
  rules.IgnoreInvalidRules = true;
  for (const Row& r : rows)
    EXPECT_EQ(rules.AddRule(r.field, r.type, r.lenMin, -1, r.scaleMin, -1, dtString, -1, -1, false, ""), nullptr)
        << "type " << r.type;
  EXPECT_EQ(rules.Count(), 0);

  // The flag is still set, which shows that it does not affect a valid rule. Type 0 is accepted
  // here because the field is named.
  TKxMapRule* rule = rules.AddRule("ID", 0, -1, -1, -1, -1, dtInt64, 12, 3, true, "fmt");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->FieldName, "ID");
  EXPECT_EQ(rule->FieldType, dtInt64);
  EXPECT_EQ(rule->FieldLength, 12);
  EXPECT_EQ(rule->FieldScale, 3);
  EXPECT_TRUE(rule->IgnoreErrors);
  EXPECT_EQ(rule->Format, "fmt");
  EXPECT_EQ(rules.Items(0), rule);
  EXPECT_TRUE(rules.Enabled);
}

// An empty format takes the manager's default for the field type, copied
// when the rule is added.
TEST_F(MapRulesTest, EmptyFormatTakesTheManagersDefault) {
  TFormatManager custom;
  TConverterManager plain;
  TManagedRules customRules(custom), plainRules(plain);
  struct Row {
    uint16_t fieldType;
    const char* format;
    const char* expected;
  } rows[] = {
      {dtDate, "", "dd.mm.yyyy"},         {dtTime, "", "hh:nn"},
      {dtDateTime, "", "dd.mm.yyyy hh:nn"}, {dtSQLTimeStamp, "", "dd.mm.yyyy hh:nn"},
      {dtSQLTimeStampOffset, "", "dd.mm.yyyy hh:nn"}, {dtString, "", ""},
      {dtDate, "yyyy", "yyyy"},           {dtInt32, "x", "x"},
  };
  for (const Row& r : rows) {
    const TKxMapRule* rule = customRules.AddRule("F", 0, -1, -1, -1, -1, r.fieldType, -1, -1, false, r.format);
    EXPECT_EQ(rule->Format, r.expected) << "field type " << r.fieldType << " format '" << r.format << "'";
    // The plain manager's defaults are empty, so the stored format equals the one passed in, even
    // for date types.
    rule = plainRules.AddRule("F", 0, -1, -1, -1, -1, r.fieldType, -1, -1, false, r.format);
    EXPECT_EQ(rule->Format, r.format) << "field type " << r.fieldType << " format '" << r.format << "'";
  }
  // A collection class that names no manager refuses date and time rules
  // without a format, and nothing else.
  TKxMapRules base;
  EXPECT_NE(AddTypeRule(base, kNumber, -1, -1, -1, -1, dtInt32), nullptr);
  try {
    AddTypeRule(base, kNumber, -1, -1, -1, -1, dtDate);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "Assertion failure (KxDataTypeMap)");
  }
  // Only the dtInt32 rule remains; the failed date rule was not kept.
  EXPECT_EQ(base.Count(), 1);
}

TEST_F(MapRulesTest, AssignCopiesRuleFields) {
  TKxMapRules rules;
  TKxMapRule* source = rules.AddRule("A", kNumber, 1, 2, 0, 1, dtInt16, 5, 1, true, "f");
  TKxMapRule* target = AddTypeRule(rules, kDate, -1, -1, -1, -1, dtString);
  // Copies into the existing item instead of replacing it, so the target pointer stays usable and
  // its index stays 1.
  rules.SetItems(1, *source);
  EXPECT_EQ(target->FieldName, "A");
  EXPECT_EQ(target->DBType, kNumber);
  EXPECT_EQ(target->DBLengthMax, 2);
  EXPECT_EQ(target->DBScaleMax, 1);
  EXPECT_EQ(target->FieldLength, 5);
  EXPECT_EQ(target->FieldType, dtInt16);
  EXPECT_EQ(target->Format, "f");
  EXPECT_TRUE(target->IgnoreErrors);
  EXPECT_EQ(target->GetIndex(), 1);

  // The base rule type carries the matching part only. Assigning it resets the database type to 0
  // but leaves the target's field type alone.
  TMapRule plain;
  plain.FieldName = "B";
  target->Assign(&plain);
  EXPECT_EQ(target->FieldName, "B");
  EXPECT_EQ(target->DBType, 0);
  EXPECT_EQ(target->FieldType, dtInt16);  // a plain rule has none to give

  TPersistent other;
  try {
    target->Assign(&other);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TPersistent to a TKxMapRule");
  }
}

}  // namespace
}  // namespace kx

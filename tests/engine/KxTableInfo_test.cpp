// Table lists with their name and alias indexes, column lists, and the
// engine's field description with its mapping.
#include "engine/KxTableInfo.h"

#include <gtest/gtest.h>

#include "core/KxExceptions.h"
#include "engine/KxSQLInfo.h"
#include "typemap/ConverterDictionary.h"

namespace kx {
namespace {

// Checks table lists, column lists and field descriptions in memory, with no database behind them.
// The table tests fill a list through one helper that names each new item by its setters, then
// look the item up by name or alias and expect its position, or -1 when nothing matches. Writing
// the public name field instead bypasses the index, and one test uses this to tell an indexed
// lookup from a direct search. The field tests follow a description from its fetched type to its
// mapped one, and then through copying.
TKxTableInfo* AddTable(TKxTablesInfo& list, const std::string& name, const std::string& alias = "") {
  TKxTableInfo* t = list.Add();
  t->SetTableName(name);
  t->SetTableAlias(alias);
  return t;
}

TEST(KxTablesInfo, IndexIsRebuiltOnlyOutsideAnUpdate) {
  TKxTablesInfo list;
  TKxTableInfo* emp = AddTable(list, "EMP");
  EXPECT_EQ(emp->Index, 0);
  EXPECT_EQ(list.IndexByName("emp"), 0);
  // A name written past the setter leaves the index as it was ...
  emp->TableName = "DEPT";
  // Both answers come from the index built under the old name: DEPT is unknown and EMP still leads
  // to item 0.
  EXPECT_EQ(list.IndexByName("DEPT"), -1);
  EXPECT_EQ(list.IndexByName("EMP"), 0);
  // ... while an open update searches the items themselves.
  list.BeginUpdate();
  // The search reads the current names, so the direct write shows at once: DEPT is at 0 and EMP is
  // gone.
  EXPECT_EQ(list.IndexByName("DEPT"), 0);
  EXPECT_EQ(list.IndexByName("EMP"), -1);
  TKxTableInfo* loc = AddTable(list, "LOC", "L");
  EXPECT_EQ(list.IndexByName("loc"), 1);
  EXPECT_EQ(list.IndexByAlias("l"), 1);
  list.EndUpdate();
  // Closing the update rebuilds the index from the items, which brings in both the direct rename
  // and the table added meanwhile.
  EXPECT_EQ(list.IndexByName("DEPT"), 0);
  EXPECT_EQ(list.IndexByName("EMP"), -1);
  EXPECT_EQ(list.IndexByName("LOC"), loc->Index);
  EXPECT_EQ(list.IndexByAlias("L"), 1);
  EXPECT_EQ(list.IndexByAlias("X"), -1);
}

TEST(KxTablesInfo, CaseSensitivity) {
  TKxTablesInfo list;
  AddTable(list, "EMP");
  AddTable(list, "emp");
  // Ignoring case, both items match, and the earlier one wins: 0, not 1.
  EXPECT_EQ(list.IndexByName("Emp"), 0);
  EXPECT_EQ(list.IndexByName("emp"), 0);
  // The switch has to reach items already in the list, since the two names now need separate
  // entries.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexByName("emp"), 1);
  EXPECT_EQ(list.IndexByName("EMP"), 0);
  EXPECT_EQ(list.IndexByName("Emp"), -1);
  // The search during an update must follow the same case rule as the index.
  list.BeginUpdate();
  EXPECT_EQ(list.IndexByName("emp"), 1);
  EXPECT_EQ(list.IndexByName("Emp"), -1);
  list.EndUpdate();
}

TEST(KxTablesInfo, FindByNameAndAlias) {
  TKxTablesInfo list;
  AddTable(list, "EMP");
  AddTable(list, "DEPT", "D");
  // With false, a table that has no alias is accepted although "E" was asked for; with true the
  // aliases must agree, so only "" finds it.
  EXPECT_EQ(list.FindByNameAndAlias("emp", "E", false), list.GetItem(0));
  EXPECT_EQ(list.FindByNameAndAlias("emp", "E", true), nullptr);
  EXPECT_EQ(list.FindByNameAndAlias("EMP", "", true), list.GetItem(0));
  EXPECT_EQ(list.FindByNameAndAlias("dept", "d", true), list.GetItem(1));
  // False forgives a missing alias, not a different one: DEPT carries D, so x finds nothing.
  EXPECT_EQ(list.FindByNameAndAlias("dept", "x", false), nullptr);
}

TEST(KxTablesInfo, ItemRangeAndClear) {
  TKxTablesInfo list;
  AddTable(list, "A");
  const std::pair<int32_t, const char*> rows[] = {
      {-1, "List index (-1) out of bounds"}, {1, "List index (1) out of bounds"}, {5, "List index (5) out of bounds"}};
  for (const auto& [bad, text] : rows) {
    try {
      list.GetItem(bad);
      FAIL() << bad;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
  // The name index has to be emptied along with the items, or "A" would still answer 0. Numbering
  // then restarts at 0.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexByName("A"), -1);
  EXPECT_EQ(AddTable(list, "B")->Index, 0);
}

class TRenamedTableInfo : public TKxTableInfo {
 public:
  using TKxTableInfo::TKxTableInfo;
  // Differs from the base answer, which is the bare table name, so the result shows which class
  // the list created.
  std::string GetTableNameForSQL() const override { return "remote." + TableName; }
};

TEST(KxTablesInfo, ItemClassMakesTheItems) {
  TKxTablesInfo list([](TKxTablesInfo* owner) { return std::make_unique<TRenamedTableInfo>(owner); });
  TKxTableInfo* t = AddTable(list, "EMP");
  EXPECT_EQ(t->Owner(), &list);
  EXPECT_EQ(t->GetTableNameForSQL(), "remote.EMP");
  TKxTablesInfo plain;
  EXPECT_EQ(AddTable(plain, "EMP")->GetTableNameForSQL(), "EMP");
}

TEST(KxColumnsInfo, OwnsItsColumns) {
  TKxColumnsInfo columns;
  TKxColumnInfo* c = columns.Add();
  // -1 stands for no table, because 0 is a valid position in a table list.
  EXPECT_EQ(c->TableIndex, -1);
  EXPECT_FALSE(c->Used);
  EXPECT_FALSE(c->Described);
  EXPECT_EQ(c->SecondFlag, 0);
  EXPECT_EQ(columns.GetItem(0), c);
}

TEST(KxFieldDesc, MappedFieldAnswersTheMappedTypeAndLength) {
  TKxFieldDesc field(TDataTypeTraits::Base());
  field.SetDataType(dtInt32);
  field.Length = 4;
  EXPECT_EQ(field.MapLength, -1);
  EXPECT_EQ(field.MapScale, -1);
  EXPECT_EQ(field.GetDataType(), dtInt32);
  EXPECT_EQ(field.GetLength(), 4);
  TOnDemandConverter converter;
  converter.SourceDataType = dtInt32;
  converter.DestDataType = dtString;
  // Setting the converter switches both getters: the type now comes from its destination type and
  // the length from MapLength, 11 instead of 4.
  field.MapConverter = &converter;
  field.MapLength = 11;
  EXPECT_EQ(field.GetDataType(), dtString);
  EXPECT_EQ(field.GetLength(), 11);
  EXPECT_EQ(field.DataType, dtInt32);  // the fetched type stays readable

  TKxFieldDesc copy(TDataTypeTraits::Base());
  field.DBType = 7;
  field.DBLength = 10;
  field.DBScale = 2;
  field.MapScale = 3;
  field.MapHasLength = true;
  TKxTableInfo table(nullptr);
  field.TableInfo = &table;
  field.ExprText = "A+B";
  copy.Assign(field);
  EXPECT_EQ(copy.DBType, 7);
  EXPECT_EQ(copy.DBLength, 10);
  EXPECT_EQ(copy.DBScale, 2);
  EXPECT_EQ(copy.MapLength, 11);
  EXPECT_EQ(copy.MapScale, 3);
  EXPECT_TRUE(copy.MapHasLength);
  // The copy points to the same converter, not to a clone, so the converter has to outlive both
  // fields.
  EXPECT_EQ(copy.MapConverter, &converter);
  // The table link and the expression text were set on the source but are not carried over.
  EXPECT_EQ(copy.TableInfo, nullptr);
  EXPECT_EQ(copy.ExprText, "");

  // An unmapped source gives its own length as the mapped length.
  TKxFieldDesc unmapped(TDataTypeTraits::Base());
  unmapped.Length = 9;
  // The copy still holds 11 from the previous Assign, so reading 9 shows that the old mapped
  // length is replaced.
  copy.Assign(unmapped);
  EXPECT_EQ(copy.MapLength, 9);
}

TEST(KxFieldDesc, AssignFromAPlainFieldFailsAnAssertion) {
  TKxFieldDesc field(TDataTypeTraits::Base());
  TFieldDesc plain(TDataTypeTraits::Base());
  plain.Name = "X";
  // A failed Assign is not undone: the field is left with the plain field's base values.
  EXPECT_THROW(field.Assign(plain), EAssertionFailed);
  EXPECT_EQ(field.Name, "X");  // the base part was copied first
  EXPECT_EQ(field.NewInstance(TDataTypeTraits::Base())->ClassType(), TKxFieldDesc::StaticClass());
}

TEST(KxFieldDesc, ActualNameQuotedIsCachedPerForm) {
  TSQLInfo info(nullptr);
  TKxFieldDesc field(TDataTypeTraits::Base());
  field.ActualName = "Name";
  EXPECT_EQ(field.GetActualNameQuoted(info, false), "Name");
  EXPECT_EQ(field.GetActualNameQuoted(info, true), "\"Name\"");
  field.ActualName = "other name";
  // Each form is computed on first request and then kept, so the actual name must be final before
  // anyone asks for it.
  EXPECT_EQ(field.GetActualNameQuoted(info, false), "Name");
  EXPECT_EQ(field.GetActualNameQuoted(info, true), "\"Name\"");

  TKxFieldDesc spaced(TDataTypeTraits::Base());
  spaced.ActualName = "a \"b\"";
  // Even without forced quoting, this name gets quotes, and each quote inside is doubled: a "b"
  // becomes "a ""b""".
  EXPECT_EQ(spaced.GetActualNameQuoted(info, false), "\"a \"\"b\"\"\"");
}

}  // namespace
}  // namespace kx

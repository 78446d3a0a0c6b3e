/*
 * Checks the registry that maps database type codes to a name and to whether the type takes a
 * length and a scale. The tests fill local registries through Add and then look entries up by code
 * or by name, or let CheckDBType validate a mapping against them. Just the start-up test touches
 * the process-wide registry, so the others do not depend on what is registered there.
 */
#include "typemap/DBTypes.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(DBTypes, ProcessRegistryExistsAfterStartup) { ASSERT_NE(DBTypeInfos(), nullptr); }

// Adding a code a second time changes nothing: 102 keeps its name and flags, and the count stays
// at 2. Items follow the order of registration, and deleting by index also removes the entry from
// the lookup by code.
TEST(DBTypes, FirstRegistrationOfACodeStays) {
  TDBTypeInfos infos;
  infos.Add(102, "Varchar2", true, false);
  infos.Add(105, "Number", true, true);
  infos.Add(102, "Other", false, true);
  ASSERT_EQ(infos.Count(), 2);
  const TDBTypeInfo* info = infos.FindTypeInfo(102);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name, "Varchar2");
  EXPECT_TRUE(info->HasLength);
  EXPECT_FALSE(info->HasScale);
  EXPECT_EQ(infos.Items(1)->DBType, 105);
  EXPECT_EQ(infos.FindTypeInfo(103), nullptr);
  infos.Delete(0);
  EXPECT_EQ(infos.FindTypeInfo(102), nullptr);
  EXPECT_EQ(infos.Count(), 1);
  infos.Clear();
  EXPECT_EQ(infos.Count(), 0);
}

// Names match as a whole, without regard to case or outer white space, but inner spaces count:
// "TimeStamp" finds nothing. Base 200 picks 201 over the equally named 102, and base 0 finds
// entries outside the first hundred codes.
TEST(DBTypes, FindByNameTrimsFoldsAndKeepsToTheProviderBlock) {
  TDBTypeInfos infos;
  infos.Add(102, "Varchar2", true, false);
  infos.Add(201, "VARCHAR2", true, false);
  infos.Add(113, "Time Stamp With Time Zone", false, false);
  struct Row {
    const char* name;
    uint16_t base;
    int expected;  // code, 0 for none
  } rows[] = {
      {" varchar2 ", 0, 102},   {"\tVarChar2\r\n", 100, 102}, {"varchar2", 200, 201},
      {"varchar2", 300, 0},     {"varchar", 0, 0},            {"time stamp with time zone", 0, 113},
      {"TimeStamp", 100, 0},    {"", 0, 0},
  };
  for (const Row& r : rows) {
    const TDBTypeInfo* info = infos.FindTypeInfoByName(r.name, r.base);
    EXPECT_EQ(info ? info->DBType : 0, r.expected) << "'" << r.name << "' in block " << r.base;
  }
}

// The first failing step decides; a code of 0 is valid unless required.
TEST(DBTypes, CheckDBTypeMessages) {
  TDBTypeInfos infos;
  infos.Add(102, "Varchar2", true, false);
  infos.Add(105, "Number", true, true);
  infos.Add(111, "Date", false, false);
  struct Row {
    uint16_t type;
    // A bound of -1 means not specified, while 0 is a real bound: a scale minimum of 0 alone is
    // enough to be refused for a type without scale. Length is checked before scale, so a row that
    // breaks both reports the length.
    int32_t lenMin, lenMax, scaleMin, scaleMax;
    bool required;
    const char* error;  // null when valid
  } rows[] = {
      {0, -1, -1, -1, -1, false, nullptr},
      {0, 5, 5, 1, 1, false, nullptr},
      {0, -1, -1, -1, -1, true, "Database type is not defined"},
      {999, -1, -1, -1, -1, false, "Unsupported database type: 999"},
      {65535, -1, -1, -1, -1, true, "Unsupported database type: 65535"},
      {111, -1, -1, -1, -1, true, nullptr},
      {111, 1, -1, -1, -1, false, "Length can't be specified for the \"Date\" database type"},
      {111, -1, 7, -1, -1, false, "Length can't be specified for the \"Date\" database type"},
      {111, 1, -1, 0, 0, false, "Length can't be specified for the \"Date\" database type"},
      {111, -1, -1, 0, -1, false, "Scale can't be specified for the \"Date\" database type"},
      {111, -1, -1, -1, 2, false, "Scale can't be specified for the \"Date\" database type"},
      {102, 1, 10, -1, -1, true, nullptr},
      {102, 1, 10, 0, -1, true, "Scale can't be specified for the \"Varchar2\" database type"},
      {105, 1, 4, 0, 0, true, nullptr},
      {105, 0, -1, -1, 38, false, nullptr},
  };
  for (const Row& r : rows) {
    std::unique_ptr<EInvalidDBTypeMapping> e =
        infos.CheckDBType(r.type, r.lenMin, r.lenMax, r.scaleMin, r.scaleMax, r.required);
    const std::string label = "type " + std::to_string(r.type) + " bounds " + std::to_string(r.lenMin) + "," +
                              std::to_string(r.lenMax) + "," + std::to_string(r.scaleMin) + "," +
                              std::to_string(r.scaleMax);
    if (!r.error) {
      EXPECT_EQ(e, nullptr) << label << ": " << e->Message();
    } else {
      // Stops the test when no error came back, since the next line reads the message through this
      // pointer.
      ASSERT_NE(e, nullptr) << label;
      EXPECT_EQ(e->Message(), r.error) << label;
    }
  }
}

}  // namespace
}  // namespace kx

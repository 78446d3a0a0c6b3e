/*
 * Checks what surrounds the converters, not the conversions themselves: the message for each
 * status, the state of a new TConvertInfo, the class tree of the mapping errors and the names of
 * data type codes. A caller fills a record, gets a status back and turns it into text through
 * ConvertStatusMessage and Format, so the wording and the single placeholder are fixed here. The
 * tests do not depend on each other or on their order.
 */
#include "typemap/Convert.h"

#include <gtest/gtest.h>

#include "memdata/FieldDesc.h"

namespace kx {
namespace {

// Each status's message with "%s" filled by "V", as users read it.
TEST(Convert, StatusMessages) {
  struct Row {
    TConvertStatus status;
    const char* text;
  } rows[] = {
      {csBinaryTruncated, "Binary value is too long: V"},
      {csStringTruncated, "String value is too long: V"},
      {csDataTruncated, "Date or time value was truncated: V"},
      {csFractionTruncated, "Fractional part was truncated: V"},
      {csInvalidBinaryValue, "Invalid binary value: V"},
      {csInvalidBlobValue, "Invalid blob value: V"},
      {csInvalidDataMapping, "Value can't be converted: V"},
      {csInvalidValueScale, "V has invalid scale"},
      {csValueOverflow, "Value is too long: V"},
      {csValueOutOfRange, "Value is out of range: V"},
      {csInvalidBooleanValue, "V is an invalid boolean value"},
      {csInvalidGUIDValue, "V is an invalid GUID value"},
      {csInvalidIntervalValue, "V is an invalid Interval value"},
      {csInvalidDateTimeValue, "V is an invalid date or time value"},
      {csInvalidSQLTimeStampValue, "V is an invalid SQLTimeStamp value"},
      {csInvalidIntegerValue, "V is an invalid integer value"},
      {csInvalidNumericValue, "V is an invalid numeric value"},
  };
  // csSuccess is the one status without a row. A status added to the enumeration without a row
  // here stops the test before the loop.
  ASSERT_EQ(std::size(rows), size_t{kConvertStatusCount - 1});
  for (const Row& r : rows) {
    const std::string_view message = ConvertStatusMessage(r.status);
    EXPECT_EQ(Format(message, {"V"}), r.text) << "status " << int(r.status);
    // The first and last placeholder being at the same place means there is just one; the
    // comparison above already fails if there is none.
    EXPECT_EQ(message.find("%s"), message.rfind("%s")) << "status " << int(r.status);
  }
  EXPECT_EQ(ConvertStatusMessage(csSuccess), "");
  // The count is the first value past the last status; it gives an empty message, as success does.
  EXPECT_EQ(ConvertStatusMessage(static_cast<TConvertStatus>(kConvertStatusCount)), "");
  EXPECT_EQ(sizeof(TConvertStatus), 1u);
}

TEST(Convert, NewRecordIsEmptyWithTheProcessSettings) {
  TConvertInfo info;
  // The addresses are compared: a new record points at the process-wide settings and holds no
  // copy, so later changes to them are seen through it.
  EXPECT_EQ(info.FormatSettings, &FormatSettings());
  EXPECT_EQ(info.Source, nullptr);
  EXPECT_EQ(info.Dest, nullptr);
  EXPECT_EQ(info.SourceOffset + info.SourceLen + info.SourceScale, 0);
  EXPECT_EQ(info.DestOffset + info.DestLen + info.DestScale, 0);
  EXPECT_FALSE(info.IgnoreConvertErrors);
  EXPECT_TRUE(info.Format.empty());
}

// The mapping errors form their own family beside EKxError and carry no code.
TEST(Convert, MappingErrorFamily) {
  EXPECT_EQ(EDataTypeMappingError().Message(), "Unexpected data type mapping error");
  EXPECT_EQ(EInvalidDBTypeMapping().Message(), "Unexpected data type mapping error");
  const TClassInfo* base = EDataTypeMappingError::StaticClass();
  // These classes must descend from the mapping base but not from EKxError, so code that tests for
  // EKxError does not cover them.
  for (const TClassInfo* c :
       {EInvalidDBTypeMapping::StaticClass(), EDataMappingError::StaticClass(),
        EInvalidFieldTypeMapping::StaticClass(), EUnsupportedDataTypeMapping::StaticClass(),
        EInvalidMapRuleExpression::StaticClass()}) {
    EXPECT_TRUE(c->InheritsFrom(base)) << c->Name;
    EXPECT_FALSE(c->InheritsFrom(EKxError::StaticClass())) << c->Name;
  }
  EXPECT_TRUE(base->InheritsFrom(Exception::StaticClass()));
  EXPECT_STREQ(EInvalidDBTypeMapping::StaticClass()->Name, "EInvalidDBTypeMapping");
  // An error kept as its base class is raised again as its own class.
  std::unique_ptr<EDataTypeMappingError> kept = std::make_unique<EInvalidDBTypeMapping>("x");
  // Raise has to throw the object's own class. A plain throw of *kept would go by the static type
  // and copy only the base part.
  EXPECT_THROW(kept->Raise(), EInvalidDBTypeMapping);
}

// A code without a name gives its decimal digits, as 42 does, up to 65535, the largest uint16_t.
TEST(Convert, DataTypeNames) {
  struct Row {
    uint16_t code;
    const char* name;
  } rows[] = {{dtString, "dtString"},   {dtInt8, "dtInt8"},       {dtCurrency, "dtCurrency"},
              {dtFMTBCD, "dtFMTBCD"},   {dtExtVarBytes, "dtExtVarBytes"}, {dtGuid, "dtGuid"},
              {dtOraBlob, "dtOraBlob"}, {dtSQLTimeStampTime, "dtSQLTimeStampTime"},
              {42, "42"},               {65535, "65535"}};
  for (const Row& r : rows) EXPECT_EQ(DataTypeName(r.code), r.name) << "code " << r.code;
}

}  // namespace
}  // namespace kx

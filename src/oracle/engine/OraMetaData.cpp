#include "oracle/engine/OraMetaData.h"

#include <algorithm>
#include <iterator>

#include "core/KxCollation.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "engine/KxParamDesc.h"
#include "engine/KxSQLInfo.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraConnection.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraRecordSet.h"

namespace kx {

namespace {

// The display names this class adds to the base's kinds.
constexpr const char* kOraExtraKinds[] = {"DataTypes", "Users", "UserDefinedTypes", "Packages", "Sequences",
                                          "Synonyms"};

struct TOraKindRestrictions {
  const char* Kind;
  std::vector<const char*> Names;
};

const TOraKindRestrictions kOraRestrictionNames[] = {
    {"procedures",
     {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_PACKAGE", "PROCEDURE_NAME", "PROCEDURE_TYPE"}},
    {"procedureparameters",
     {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_PACKAGE", "PROCEDURE_NAME", "PARAMETER_NAME"}},
    {"packages", {"PACKAGE_CATALOG", "PACKAGE_SCHEMA", "PACKAGE_NAME", "CURRENT_SCHEMA"}},
    {"users", {"USER_NAME"}},
    {"userdefinedtypes", {"TYPE_CATALOG", "TYPE_SCHEMA", "TYPE_NAME"}},
    {"sequences", {"SEQUENCE_CATALOG", "SEQUENCE_SCHEMA", "SEQUENCE_NAME"}},
    {"synonyms", {"SYNONYM_CATALOG", "SYNONYM_SCHEMA", "SYNONYM_NAME"}},
};

// Servers below 9.0 have no index columns in ALL_CONSTRAINTS.
constexpr uint16_t kMetaServer90 = 9000;

// The integer NUMBER columns of the dictionary fit 39 digits.
constexpr int32_t kMetaIntegerPrecision = 39;

constexpr const char* kScopeRestriction = "SCOPE";
constexpr const char* kLocalScope = "LOCAL";
// A PROCEDURE_PACKAGE of two double quotes asks for standalone code only.
constexpr const char* kNoPackage = "\"\"";
// Joins the parts of the procedures query.
constexpr const char* kPartSeparator = "\r";

constexpr const char* kTablesSQL =
    "SELECT '' TABLE_CATALOG, OWNER TABLE_SCHEMA, OBJECT_NAME TABLE_NAME, OBJECT_TYPE TABLE_TYPE, CREATED, "
    "LAST_DDL_TIME FROM SYS.ALL_OBJECTS WHERE %s OBJECT_TYPE IN (%s) ORDER BY %s";
constexpr const char* kColumnsSQL =
    "SELECT '' TABLE_CATALOG, OWNER TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, COLUMN_ID POSITION, DATA_TYPE, "
    "DATA_LENGTH, DATA_PRECISION, DATA_SCALE, DECODE(NULLABLE, 'Y', 1, 0) NULLABLE, DATA_TYPE_MOD, "
    "DATA_TYPE_OWNER FROM SYS.ALL_TAB_COLUMNS %s ORDER BY %s ";
constexpr const char* kStandaloneProceduresSQL =
    "SELECT '' PROCEDURE_CATALOG, OWNER PROCEDURE_SCHEMA, OBJECT_NAME PROCEDURE_NAME, OBJECT_TYPE "
    "PROCEDURE_TYPE, '' PROCEDURE_PACKAGE, CREATED, LAST_DDL_TIME, STATUS, NULL OVERLOAD FROM SYS.ALL_OBJECTS "
    "WHERE %s OBJECT_TYPE IN (%s) ";
constexpr const char* kPackagedProceduresSQL =
    "SELECT '' PROCEDURE_CATALOG, OWNER PROCEDURE_SCHEMA, OBJECT_NAME PROCEDURE_NAME, DECODE(POSITION, 0, "
    "'FUNCTION', 'PROCEDURE') PROCEDURE_TYPE, PACKAGE_NAME PROCEDURE_PACKAGE, TO_DATE(NULL) CREATED, "
    "TO_DATE(NULL) LAST_DDL_TIME, '' STATUS, OVERLOAD FROM ( SELECT OWNER, PACKAGE_NAME, OBJECT_NAME, "
    "OVERLOAD, MIN(POSITION) POSITION FROM SYS.ALL_ARGUMENTS WHERE %s DATA_LEVEL = 0 GROUP BY OWNER, "
    "PACKAGE_NAME, OBJECT_NAME, OVERLOAD ) %s";
constexpr const char* kProcedureParametersSQL =
    "SELECT '' PROCEDURE_CATALOG, OWNER PROCEDURE_SCHEMA, OBJECT_NAME PROCEDURE_NAME, ARGUMENT_NAME "
    "PARAMETER_NAME, POSITION, IN_OUT DIRECTION, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, "
    "TYPE_OWNER, TYPE_NAME, TYPE_SUBNAME, TYPE_LINK FROM SYS.ALL_ARGUMENTS WHERE %s AND DATA_LEVEL = 0 AND "
    "(ARGUMENT_NAME IS NOT NULL OR POSITION = 0) ORDER BY %s";
// The runs of eight blanks are the server's to ignore.
constexpr const char* kIndexesSQL =
    "SELECT '' TABLE_CATALOG,        TABLE_OWNER TABLE_SCHEMA,        TABLE_NAME,        '' INDEX_CATALOG,"
    "        OWNER INDEX_SCHEMA,        INDEX_NAME,        DECODE(UNIQUENESS, 'UNIQUE', 1, 0) \"UNIQUE\","
    "        INDEX_TYPE,        TO_DATE(NULL) CREATED,        TO_DATE(NULL) LAST_DDL_TIME,        STATUS "
    "FROM SYS.ALL_INDEXES %s ORDER BY %s";
constexpr const char* kIndexColumnsSQL =
    "SELECT '' TABLE_CATALOG, IC.TABLE_OWNER TABLE_SCHEMA, IC.TABLE_NAME, '' INDEX_CATALOG, IC.INDEX_OWNER "
    "INDEX_SCHEMA, IC.INDEX_NAME, IC.COLUMN_NAME, IC.COLUMN_POSITION, %s DESCENDING FROM SYS.ALL_IND_COLUMNS "
    "IC %s ORDER BY %s ";
constexpr const char* kIndexColumnsUnique8SQL =
    "SELECT '' TABLE_CATALOG, IC.TABLE_OWNER TABLE_SCHEMA, IC.TABLE_NAME, '' INDEX_CATALOG, IC.INDEX_OWNER "
    "INDEX_SCHEMA, IC.INDEX_NAME, IC.COLUMN_NAME, IC.COLUMN_POSITION, %s DESCENDING FROM SYS.ALL_IND_COLUMNS "
    "IC, SYS.ALL_INDEXES I WHERE %s       I.OWNER = IC.INDEX_OWNER AND I.INDEX_NAME = IC.INDEX_NAME ORDER BY "
    "%s ";
constexpr const char* kIndexColumnsUnique9SQL =
    "SELECT '' TABLE_CATALOG, IC.TABLE_OWNER TABLE_SCHEMA, IC.TABLE_NAME, '' INDEX_CATALOG, IC.INDEX_OWNER "
    "INDEX_SCHEMA, IC.INDEX_NAME, IC.COLUMN_NAME, IC.COLUMN_POSITION, %s DESCENDING FROM SYS.ALL_IND_COLUMNS "
    "IC, SYS.ALL_INDEXES I, SYS.ALL_CONSTRAINTS C WHERE %s       I.OWNER = IC.INDEX_OWNER AND I.INDEX_NAME = "
    "IC.INDEX_NAME AND       C.TABLE_NAME (+) = IC.TABLE_NAME AND C.INDEX_NAME (+) = IC.INDEX_NAME AND "
    "C.OWNER (+)= IC.TABLE_OWNER ORDER BY %s ";
constexpr const char* kConstraints9SQL =
    "SELECT '' TABLE_CATALOG, OWNER TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, DECODE(CONSTRAINT_TYPE, 'C', "
    "'CHECK', 'P', 'PRIMARY KEY', 'U', 'UNIQUE', 'R', 'FOREIGN KEY', 'UNKNOWN') CONSTRAINT_TYPE, '' "
    "INDEX_CATALOG, INDEX_OWNER INDEX_SCHEMA, INDEX_NAME, R_OWNER REFERRED_TABLE_OWNER, R_CONSTRAINT_NAME "
    "REFERRED_CONSTRAINT_NAME, DECODE(STATUS, 'ENABLED', 1, 0) ENABLED FROM SYS.ALL_CONSTRAINTS %s ORDER BY "
    "%s ";
constexpr const char* kConstraints8SQL =
    "SELECT '' TABLE_CATALOG, OWNER TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, DECODE(CONSTRAINT_TYPE, 'C', "
    "'CHECK', 'P', 'PRIMARY KEY', 'U', 'UNIQUE', 'R', 'FOREIGN KEY', 'UNKNOWN') CONSTRAINT_TYPE, R_OWNER "
    "REFERRED_TABLE_OWNER, R_CONSTRAINT_NAME REFERRED_CONSTRAINT_NAME, DECODE(STATUS, 'ENABLED', 1, 0) ENABLED "
    "FROM SYS.ALL_CONSTRAINTS %s ORDER BY %s ";
constexpr const char* kConstraintColumnsSQL =
    "SELECT DISTINCT '' TABLE_CATALOG, AC.OWNER TABLE_SCHEMA, AC.TABLE_NAME TABLE_NAME, AC.CONSTRAINT_NAME "
    "CONSTRAINT_NAME, ACC.COLUMN_NAME COLUMN_NAME, ACC.POSITION  POSITION FROM SYS.ALL_CONSTRAINTS AC, "
    "SYS.ALL_CONS_COLUMNS ACC WHERE AC.CONSTRAINT_NAME = ACC.CONSTRAINT_NAME %s ORDER BY %s ";
constexpr const char* kUsersSQL = "SELECT USERNAME USER_NAME, CREATED FROM SYS.ALL_USERS %s ORDER BY USERNAME";
constexpr const char* kPackagesSQL =
    "SELECT '' PACKAGE_CATALOG, OWNER PACKAGE_SCHEMA, OBJECT_NAME PACKAGE_NAME, CREATED, LAST_DDL_TIME, STATUS "
    "FROM SYS.ALL_OBJECTS WHERE %s OBJECT_TYPE = 'PACKAGE' ORDER BY %s ";
constexpr const char* kUserDefinedTypesSQL =
    "SELECT '' TYPE_CATALOG, OWNER TYPE_SCHEMA, OBJECT_NAME TYPE_NAME, CREATED, LAST_DDL_TIME, STATUS FROM "
    "SYS.ALL_OBJECTS WHERE %s OBJECT_TYPE = 'TYPE' ORDER BY %s ";
constexpr const char* kSequencesSQL =
    "SELECT '' SEQUENCE_CATALOG, OWNER SEQUENCE_SCHEMA, OBJECT_NAME SEQUENCE_NAME, CREATED, LAST_DDL_TIME FROM "
    "SYS.ALL_OBJECTS WHERE %s OBJECT_TYPE IN ('SEQUENCE') ORDER BY %s ";
constexpr const char* kSynonymsSQL =
    "SELECT '' SYNONYM_CATALOG, OWNER SYNONYM_SCHEMA, OBJECT_NAME SYNONYM_NAME, CREATED, LAST_DDL_TIME FROM "
    "SYS.ALL_OBJECTS WHERE %s OBJECT_TYPE IN ('SYNONYM') ORDER BY %s ";

std::string MetaRestriction(const TStrValueStringList& restrictions, const char* name) {
  return TrimText(restrictions.GetValueOf(name));
}

std::string MetaPrefixed(const std::string& prefix, const std::string& where) {
  return where.empty() ? where : prefix + where;
}

std::string MetaWithAnd(const std::string& where) { return where.empty() ? where : where + " AND "; }

}  // namespace

// ---- query pieces ----

std::string TOCIMetaData::TQuery::Bind(const std::string& value) {
  Values.push_back(value);
  return ":P" + std::to_string(Values.size());
}

TOCIConnection* TOCIMetaData::Connection() const {
  auto* connection = dynamic_cast<TOCIConnection*>(RecordSet->GetCommand()->GetConnection());
  if (!connection) throw Exception(SConnectionClosed);
  return connection;
}

std::string TOCIMetaData::ReadOwner(const TStrValueStringList& restrictions, const char* schemaRestriction,
                                    bool exactCase, bool& local) {
  std::string scope = MetaRestriction(restrictions, kScopeRestriction);
  if (!exactCase) scope = AnsiUpperCase(scope);
  local = scope == kLocalScope;
  return local ? Connection()->GetCurrentSchema() : MetaRestriction(restrictions, schemaRestriction);
}

void TOCIMetaData::AddCondition(TQuery& query, const std::string& column, const std::string& value, bool force) {
  if (value.empty() && !force) return;
  const std::string normalized = RecordSet->GetCommand()->GetSQLInfo()->NormalizeName(value, false, true);
  if (!force && normalized.empty()) return;
  if (!query.Where.empty()) query.Where += " AND ";
  if (value.empty()) {
    query.Where += column + " IS NULL";
    return;
  }
  query.Where += column + " " + ConditionOperator + " " + query.Bind(normalized);
}

void TOCIMetaData::AddOrderItem(TQuery& query, const std::string& item) {
  if (!query.Order.empty()) query.Order += ", ";
  query.Order += item;
}

void TOCIMetaData::AddOwnerFirst(TQuery& query, const std::string& ownerColumn, bool local,
                                 const std::string& schema) {
  if (local || !schema.empty()) return;
  const std::string current = query.Bind(Connection()->GetCurrentSchema());
  AddOrderItem(query, "DECODE(" + ownerColumn + ", " + current + ", 0, 'PUBLIC', 1, 2)");
}

std::string TOCIMetaData::BuildTypeList(const std::vector<std::string>& allowed, const std::string& text) {
  std::vector<bool> flags;
  ParseRestrictions(allowed, flags, text);
  std::string list;
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (!flags[i]) continue;
    if (!list.empty()) list += ", ";
    list += "'" + allowed[i] + "'";
  }
  return list.empty() ? "''" : list;
}

TData* TOCIMetaData::OpenQuery(const std::string& sql, const TQuery& query) {
  RecordSet->SetSQL(sql);
  TParamDescs& params = RecordSet->GetCommand()->Params();
  for (size_t i = 0; i < query.Values.size(); ++i) {
    TParamDesc* param = params.ParamByName("P" + std::to_string(i + 1));
    param->SetDataType(dtString);
    param->SetParamType(pdInput);
    param->SetValue(TVariant::FromUtf8(query.Values[i]));
  }
  RecordSet->Open();
  return RecordSet.get();
}

// ---- the dialect's operations ----

std::unique_ptr<TKxRecordSet> TOCIMetaData::CreateRecordSet() {
  auto recordSet = std::make_unique<TOCIRecordSet>();
  recordSet->GetCommand()->SetProp(prpIntegerPrecision, TVariant(kMetaIntegerPrecision));
  recordSet->GetCommand()->SetProp(prpIntegersOnly, TVariant(true));
  return recordSet;
}

TData* TOCIMetaData::InternalGetMetaData(const std::string& kind, const TStrValueStringList& restrictions) {
  if (kind == "sequences") return GetSequences(restrictions);
  if (kind == "synonyms") return GetSynonyms(restrictions);
  return TKxMetaData::InternalGetMetaData(kind, restrictions);
}

void TOCIMetaData::GetMetaDataKindsList(std::vector<std::string>& list) {
  TKxMetaData::GetMetaDataKindsList(list);
  list.insert(list.end(), std::begin(kOraExtraKinds), std::end(kOraExtraKinds));
  std::stable_sort(list.begin(), list.end(),
                   [](const std::string& a, const std::string& b) { return CompareValueNames(a, b) < 0; });
}

void TOCIMetaData::GetRestrictionsList(std::vector<std::string>& list, const std::string& kind) {
  for (const TOraKindRestrictions& entry : kOraRestrictionNames) {
    if (kind != entry.Kind) continue;
    list.assign(entry.Names.begin(), entry.Names.end());
    return;
  }
  TKxMetaData::GetRestrictionsList(list, kind);
}

TData* TOCIMetaData::GetTables(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "TABLE_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "OBJECT_NAME", MetaRestriction(restrictions, "TABLE_NAME"));
  const std::string where = MetaWithAnd(query.Where);
  const std::string types = BuildTypeList({"TABLE", "VIEW", "SYNONYM"}, MetaRestriction(restrictions, "TABLE_TYPE"));
  AddOwnerFirst(query, "TABLE_SCHEMA", local, owner);
  AddOrderItem(query, "OWNER, OBJECT_NAME ");
  return OpenQuery(Format(kTablesSQL, {where, types, query.Order}), query);
}

TData* TOCIMetaData::GetColumns(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "TABLE_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "TABLE_NAME", MetaRestriction(restrictions, "TABLE_NAME"));
  AddCondition(query, "COLUMN_NAME", MetaRestriction(restrictions, "COLUMN_NAME"));
  const std::string where = MetaPrefixed("WHERE ", query.Where);
  AddOwnerFirst(query, "TABLE_SCHEMA", local, owner);
  AddOrderItem(query, "OWNER, TABLE_NAME, COLUMN_ID ");
  return OpenQuery(Format(kColumnsSQL, {where, query.Order}), query);
}

TData* TOCIMetaData::GetProcedures(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "PROCEDURE_SCHEMA", false, local);
  const std::string package = MetaRestriction(restrictions, "PROCEDURE_PACKAGE");
  const std::string typeText = MetaRestriction(restrictions, "PROCEDURE_TYPE");
  TQuery query;
  const auto nameConditions = [&] {
    query.Where.clear();
    AddCondition(query, "OWNER", owner);
    AddCondition(query, "OBJECT_NAME", MetaRestriction(restrictions, "PROCEDURE_NAME"));
  };
  std::string text;
  if (package.empty() || package == kNoPackage) {
    nameConditions();
    text = Format(kStandaloneProceduresSQL,
                  {MetaWithAnd(query.Where), BuildTypeList({"PROCEDURE", "FUNCTION"}, typeText)});
  }
  if (package != kNoPackage) {
    nameConditions();
    if (!package.empty()) {
      AddCondition(query, "PACKAGE_NAME", package);
    } else {
      if (!query.Where.empty()) query.Where += " AND ";
      query.Where += "PACKAGE_NAME is not NULL";
    }
    std::vector<bool> types;
    ParseRestrictions({"PROCEDURE", "FUNCTION"}, types, typeText);
    std::string filter;
    if (!types[0] && !types[1])
      filter = "WHERE 1 = 0";
    else if (types[0] && !types[1])
      filter = "WHERE POSITION = 1";
    else if (!types[0] && types[1])
      filter = "WHERE POSITION = 0";
    if (!text.empty()) text += std::string(kPartSeparator) + "UNION ALL" + kPartSeparator;
    text += Format(kPackagedProceduresSQL, {MetaWithAnd(query.Where), filter});
  }
  AddOwnerFirst(query, "PROCEDURE_SCHEMA", local, owner);
  AddOrderItem(query, "PROCEDURE_SCHEMA, PROCEDURE_PACKAGE, PROCEDURE_NAME");
  return OpenQuery("SELECT * FROM ( " + text + kPartSeparator + ") ORDER BY " + kPartSeparator + query.Order,
                   query);
}

TData* TOCIMetaData::GetProcedureParameters(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "PROCEDURE_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "PACKAGE_NAME", MetaRestriction(restrictions, "PROCEDURE_PACKAGE"), true);
  AddCondition(query, "OBJECT_NAME", MetaRestriction(restrictions, "PROCEDURE_NAME"));
  AddCondition(query, "ARGUMENT_NAME", MetaRestriction(restrictions, "PARAMETER_NAME"));
  const std::string where = query.Where;
  AddOwnerFirst(query, "PROCEDURE_SCHEMA", local, owner);
  AddOrderItem(query, "OWNER, OBJECT_NAME, OVERLOAD, POSITION");
  return OpenQuery(Format(kProcedureParametersSQL, {where, query.Order}), query);
}

TData* TOCIMetaData::GetIndexes(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "INDEX_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "TABLE_OWNER", MetaRestriction(restrictions, "TABLE_SCHEMA"));
  AddCondition(query, "TABLE_NAME", MetaRestriction(restrictions, "TABLE_NAME"));
  AddCondition(query, "INDEX_NAME", MetaRestriction(restrictions, "INDEX_NAME"));
  const std::string where = MetaPrefixed("WHERE ", query.Where);
  AddOwnerFirst(query, "INDEX_SCHEMA", local, owner);
  AddOrderItem(query, "OWNER,           TABLE_OWNER,          TABLE_NAME,          INDEX_NAME");
  return OpenQuery(Format(kIndexesSQL, {where, query.Order}), query);
}

TData* TOCIMetaData::GetIndexColumns(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "INDEX_SCHEMA", false, local);
  const std::string unique = MetaRestriction(restrictions, "UNIQUE");
  TQuery query;
  AddCondition(query, "IC.INDEX_OWNER", owner);
  AddCondition(query, "IC.TABLE_OWNER", MetaRestriction(restrictions, "TABLE_SCHEMA"));
  AddCondition(query, "IC.TABLE_NAME", MetaRestriction(restrictions, "TABLE_NAME"));
  AddCondition(query, "IC.INDEX_NAME", MetaRestriction(restrictions, "INDEX_NAME"));
  const std::string descending = "DECODE(IC.DESCEND, 'ASC', 0, 1)";
  if (unique != "0" && unique != "1") {
    const std::string where = MetaPrefixed("WHERE ", query.Where);
    AddOwnerFirst(query, "IC.INDEX_OWNER", local, owner);
    AddOrderItem(query, "INDEX_OWNER, TABLE_OWNER, TABLE_NAME, INDEX_NAME, COLUMN_POSITION");
    return OpenQuery(Format(kIndexColumnsSQL, {descending, where, query.Order}), query);
  }
  AddCondition(query, "I.UNIQUENESS", unique == "1" ? "UNIQUE" : "NONUNIQUE");
  const std::string where = MetaWithAnd(query.Where);
  AddOwnerFirst(query, "IC.INDEX_OWNER", local, owner);
  if (Connection()->GetServerVersionNumber() < kMetaServer90) {
    AddOrderItem(query, "IC.INDEX_OWNER, IC.TABLE_OWNER, IC.TABLE_NAME, IC.INDEX_NAME, IC.COLUMN_POSITION");
    return OpenQuery(Format(kIndexColumnsUnique8SQL, {"0", where, query.Order}), query);
  }
  // Primary-key indexes first, then those of unique constraints.
  AddOrderItem(query,
               "DECODE(C.CONSTRAINT_TYPE, 'P', 1, 'U', 2, 3), IC.INDEX_OWNER, IC.TABLE_OWNER, IC.TABLE_NAME, "
               "IC.INDEX_NAME, IC.COLUMN_POSITION");
  return OpenQuery(Format(kIndexColumnsUnique9SQL, {descending, where, query.Order}), query);
}

TData* TOCIMetaData::GetConstraints(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "TABLE_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "TABLE_NAME", MetaRestriction(restrictions, "TABLE_NAME"));
  AddCondition(query, "CONSTRAINT_NAME", MetaRestriction(restrictions, "CONSTRAINT_NAME"));
  const std::string typeText = MetaRestriction(restrictions, "CONSTRAINT_TYPE");
  if (!typeText.empty()) {
    static const std::vector<std::string> kTypes = {"CHECK", "PRIMARY KEY", "UNIQUE", "FOREIGN KEY", "UNKNOWN"};
    static constexpr const char* kCodes[] = {"'C'", "'P'", "'U'", "'R'"};
    std::vector<bool> selected;
    ParseRestrictions(kTypes, selected, typeText);
    if (!std::all_of(selected.begin(), selected.end(), [](bool on) { return on; })) {
      // With UNKNOWN any code outside the four counts: the condition names
      // the codes not asked for and is negated.
      const bool unknown = selected[4];
      std::string codes;
      for (size_t i = 0; i < 4; ++i) {
        if (selected[i] == unknown) continue;
        if (!codes.empty()) codes += ", ";
        codes += kCodes[i];
      }
      const std::string condition =
          codes.empty() ? "0 = 1" : std::string(unknown ? "NOT " : "") + "CONSTRAINT_TYPE IN (" + codes + ")";
      if (!query.Where.empty()) query.Where += " AND ";
      query.Where += condition;
    }
  }
  const std::string where = MetaPrefixed("WHERE ", query.Where);
  AddOwnerFirst(query, "OWNER", local, owner);
  AddOrderItem(query, "OWNER, TABLE_NAME, CONSTRAINT_NAME");
  const char* text = Connection()->GetServerVersionNumber() < kMetaServer90 ? kConstraints8SQL : kConstraints9SQL;
  return OpenQuery(Format(text, {where, query.Order}), query);
}

TData* TOCIMetaData::GetConstraintColumns(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "TABLE_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "AC.OWNER", owner);
  AddCondition(query, "ACC.OWNER", owner);
  AddCondition(query, "AC.TABLE_NAME", MetaRestriction(restrictions, "TABLE_NAME"));
  AddCondition(query, "AC.CONSTRAINT_NAME", MetaRestriction(restrictions, "CONSTRAINT_NAME"));
  AddCondition(query, "ACC.COLUMN_NAME", MetaRestriction(restrictions, "COLUMN_NAME"));
  const std::string where = MetaPrefixed("AND ", query.Where);
  AddOwnerFirst(query, "AC.OWNER", local, owner);
  AddOrderItem(query, "AC.OWNER, AC.TABLE_NAME, AC.CONSTRAINT_NAME");
  return OpenQuery(Format(kConstraintColumnsSQL, {where, query.Order}), query);
}

TData* TOCIMetaData::GetUsers(const TStrValueStringList& restrictions) {
  TQuery query;
  AddCondition(query, "USERNAME", MetaRestriction(restrictions, "USER_NAME"));
  return OpenQuery(Format(kUsersSQL, {MetaPrefixed("WHERE ", query.Where)}), query);
}

TData* TOCIMetaData::GetPackages(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "PACKAGE_SCHEMA", true, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "OBJECT_NAME", MetaRestriction(restrictions, "PACKAGE_NAME"));
  const std::string where = MetaWithAnd(query.Where);
  AddOwnerFirst(query, "OWNER", local, owner);
  AddOrderItem(query, "OWNER, OBJECT_NAME");
  return OpenQuery(Format(kPackagesSQL, {where, query.Order}), query);
}

TData* TOCIMetaData::GetUserDefinedTypes(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "TYPE_SCHEMA", true, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "OBJECT_NAME", MetaRestriction(restrictions, "TYPE_NAME"));
  const std::string where = MetaWithAnd(query.Where);
  AddOwnerFirst(query, "OWNER", local, owner);
  AddOrderItem(query, "OWNER, OBJECT_NAME");
  return OpenQuery(Format(kUserDefinedTypesSQL, {where, query.Order}), query);
}

TData* TOCIMetaData::GetSequences(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "SEQUENCE_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "OBJECT_NAME", MetaRestriction(restrictions, "SEQUENCE_NAME"));
  const std::string where = MetaWithAnd(query.Where);
  AddOwnerFirst(query, "OWNER", local, owner);
  AddOrderItem(query, "OWNER, OBJECT_NAME ");
  return OpenQuery(Format(kSequencesSQL, {where, query.Order}), query);
}

TData* TOCIMetaData::GetSynonyms(const TStrValueStringList& restrictions) {
  bool local = false;
  const std::string owner = ReadOwner(restrictions, "SYNONYM_SCHEMA", false, local);
  TQuery query;
  AddCondition(query, "OWNER", owner);
  AddCondition(query, "OBJECT_NAME", MetaRestriction(restrictions, "SYNONYM_NAME"));
  const std::string where = MetaWithAnd(query.Where);
  AddOwnerFirst(query, "OWNER", local, owner);
  AddOrderItem(query, "OWNER, OBJECT_NAME ");
  return OpenQuery(Format(kSynonymsSQL, {where, query.Order}), query);
}

const TKxMetaDataClass& OCIMetaDataClass() {
  static const TKxMetaDataClass cls = [] { return TOCIMetaData::Create(); };
  return cls;
}

}  // namespace kx

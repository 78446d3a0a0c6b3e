// The session statements' texts.  The expected texts are written by hand
// from the statements' documented forms and Oracle's SQL rules (a string
// literal doubles its quotes; a plain identifier is a letter followed by
// letters, digits, "_", "$" and "#"; a quoted one holds no double quote).
#include <gtest/gtest.h>

#include "core/KxExceptions.h"
#include "oracle/engine/OraMarkers.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraSessionSQL.h"

namespace kx {
namespace {

std::string RaisedBy(const std::function<std::string()>& fn) {
  try {
    return "ok: " + fn();
  } catch (const Exception& e) {
    return "error: " + e.Message();
  }
}

TEST(OraSessionSQL, PropertyValuesCannotAddSQL) {
  struct Row {
    const char* Name;
    std::function<std::string()> Build;
    std::string Expected;
  };
  const Row rows[] = {
      {"NLS value with a quote", [] { return OraSessionParameterSQL("NLS_DATE_FORMAT", "DD' '; DROP TABLE x --"); },
       "ok: ALTER SESSION SET NLS_DATE_FORMAT='DD'' ''; DROP TABLE x --'"},
      {"NLS numeric characters", [] { return OraSessionParameterSQL("NLS_NUMERIC_CHARACTERS", ".,"); },
       "ok: ALTER SESSION SET NLS_NUMERIC_CHARACTERS='.,'"},
      {"NLS value with a zero byte",
       [] { return OraSessionParameterSQL("NLS_DATE_LANGUAGE", std::string("AMERICAN\0x", 10)); },
       "error: A text sent to the server in a string literal holds a zero byte"},
      {"plain schema", [] { return OraCurrentSchemaSQL("scott_2$#"); },
       "ok: ALTER SESSION SET CURRENT_SCHEMA = scott_2$#"},
      {"quoted schema", [] { return OraCurrentSchemaSQL("\"Mixed Case; x\""); },
       "ok: ALTER SESSION SET CURRENT_SCHEMA = \"Mixed Case; x\""},
      {"schema with a statement", [] { return OraCurrentSchemaSQL("scott; DROP USER x"); },
       "error: Invalid schema name: \"scott; DROP USER x\" is neither a plain nor a quoted identifier"},
      {"schema closing its quotes", [] { return OraCurrentSchemaSQL("\"a\" x \"b\""); },
       "error: Invalid schema name: \"\"a\" x \"b\"\" is neither a plain nor a quoted identifier"},
      {"schema starting with a digit", [] { return OraCurrentSchemaSQL("1abc"); },
       "error: Invalid schema name: \"1abc\" is neither a plain nor a quoted identifier"},
      {"empty quoted schema", [] { return OraCurrentSchemaSQL("\"\""); },
       "error: Invalid schema name: \"\"\"\" is neither a plain nor a quoted identifier"},
      {"schema with a line break", [] { return OraCurrentSchemaSQL("a\nb"); },
       "error: Invalid schema name: \"a?b\" is neither a plain nor a quoted identifier"},
      {"128-character schema", [] { return OraCurrentSchemaSQL("A" + std::string(127, 'b')); },
       "ok: ALTER SESSION SET CURRENT_SCHEMA = A" + std::string(127, 'b')},
      {"129-character schema", [] { return OraCurrentSchemaSQL("A" + std::string(128, 'b')); },
       "error: Invalid schema name: \"A" + std::string(128, 'b') + "\" is neither a plain nor a quoted identifier"},
      {"savepoint", [] { return OraSavepointSQL("SP1"); }, "ok: SAVEPOINT SP1"},
      {"rollback to savepoint", [] { return OraRollbackToSavepointSQL("\"sp 1\""); },
       "ok: ROLLBACK TO SAVEPOINT \"sp 1\""},
      {"savepoint with a statement", [] { return OraSavepointSQL("x; COMMIT"); },
       "error: Invalid savepoint name: \"x; COMMIT\" is neither a plain nor a quoted identifier"},
      {"empty savepoint", [] { return OraSavepointSQL(""); },
       "error: Invalid savepoint name: \"\" is neither a plain nor a quoted identifier"},
      {"charset name", [] { return OraSessionInfoSQL(9000, TOraCharsetQuery::ByName, "WE8' || x"); },
       std::string("ok: ") + "declare  cursor NlsParamsCursor is    SELECT * FROM nls_session_parameters;begin  SELECT "
                             "Nvl(Lengthb(Chr(16777216)), Nvl(Lengthb(Chr(65536)), Nvl(Lengthb(Chr(256)), 1))), "
                             "Nvl(Lengthb(Chr(1)), 1)    INTO :MaxCharLength, :MinCharLength FROM sys.dual;  for "
                             "NlsRecord in NlsParamsCursor loop    if NlsRecord.parameter = 'NLS_DATE_LANGUAGE' then "
                             "     :NlsDateLanguage := NlsRecord.value;    elsif NlsRecord.parameter = "
                             "'NLS_DATE_FORMAT' then      :NlsDateFormat := NlsRecord.value;    elsif "
                             "NlsRecord.parameter = 'NLS_NUMERIC_CHARACTERS' then      :NlsNumericCharacters := "
                             "NlsRecord.value;    elsif NlsRecord.parameter = 'NLS_TIMESTAMP_FORMAT' then      "
                             ":NlsTimeStampFormat := NlsRecord.value;    elsif NlsRecord.parameter = "
                             "'NLS_TIMESTAMP_TZ_FORMAT' then      :NlsTimeStampTZFormat := NlsRecord.value;    end "
                             "if;  end loop;  SELECT NLS_CHARSET_ID('WE8'' || x') INTO :CharsetId FROM SYS.DUAL;end;"},
  };
  for (const Row& row : rows) EXPECT_EQ(RaisedBy(row.Build), row.Expected) << row.Name;
}

TEST(OraSessionSQL, SessionInfoBlockFollowsVersionAndCharsetQuery) {
  const std::string head =
      "declare  cursor NlsParamsCursor is    SELECT * FROM nls_session_parameters;begin  SELECT "
      "Nvl(Lengthb(Chr(16777216)), Nvl(Lengthb(Chr(65536)), Nvl(Lengthb(Chr(256)), 1))), Nvl(Lengthb(Chr(1)), 1)    "
      "INTO :MaxCharLength, :MinCharLength FROM sys.dual;  for NlsRecord in NlsParamsCursor loop    if "
      "NlsRecord.parameter = 'NLS_DATE_LANGUAGE' then      :NlsDateLanguage := NlsRecord.value;    elsif "
      "NlsRecord.parameter = 'NLS_DATE_FORMAT' then      :NlsDateFormat := NlsRecord.value;    elsif "
      "NlsRecord.parameter = 'NLS_NUMERIC_CHARACTERS' then      :NlsNumericCharacters := NlsRecord.value;";
  const std::string timestamps =
      "    elsif NlsRecord.parameter = 'NLS_TIMESTAMP_FORMAT' then      :NlsTimeStampFormat := NlsRecord.value;    "
      "elsif NlsRecord.parameter = 'NLS_TIMESTAMP_TZ_FORMAT' then      :NlsTimeStampTZFormat := NlsRecord.value;";
  const std::string loopEnd = "    end if;  end loop;";
  struct Row {
    uint16_t Version;
    TOraCharsetQuery Query;
    std::string Expected;
  };
  const Row rows[] = {
      {7300, TOraCharsetQuery::None, head + loopEnd + "end;"},
      {8000, TOraCharsetQuery::None, head + timestamps + loopEnd + "end;"},
      {10200, TOraCharsetQuery::Zero, head + timestamps + loopEnd + "  SELECT 0 INTO :CharsetId FROM SYS.DUAL;end;"},
      {19000, TOraCharsetQuery::ClientCharset,
       head + timestamps + loopEnd +
           "  SELECT NLS_CHARSET_ID(CLIENT_CHARSET) INTO :CharsetId FROM V$SESSION_CONNECT_INFO WHERE SID = "
           "SYS_CONTEXT('USERENV', 'SID') AND ROWNUM <= 1;end;"},
  };
  for (const Row& row : rows) EXPECT_EQ(OraSessionInfoSQL(row.Version, row.Query, ""), row.Expected) << row.Version;
}

// The block is sent without being read for its markers: its placeholder
// list must be what reading it finds, name for name and in order, and its
// kind the one reading gives.
TEST(OraSessionSQL, SessionInfoPlaceholdersAreTheBlocksMarkers) {
  struct Row {
    uint16_t Version;
    TOraCharsetQuery Query;
  };
  const Row rows[] = {
      {7300, TOraCharsetQuery::None},          {7300, TOraCharsetQuery::Zero},
      {8000, TOraCharsetQuery::None},          {10200, TOraCharsetQuery::Zero},
      {11200, TOraCharsetQuery::ByName},       {19000, TOraCharsetQuery::ClientCharset},
  };
  for (const Row& row : rows) {
    TParamDescs params;
    TParsedSQLType kind = qtUnparsed;
    const std::string text = OraSessionInfoSQL(row.Version, row.Query, "AL32UTF8");
    EXPECT_EQ(OraParseSQLMarkers(text, &params, true, kind), text) << row.Version;
    EXPECT_EQ(kind, qtUnknown) << row.Version;
    std::vector<std::string> found;
    for (int32_t i = 0; i < params.Count(); ++i) found.push_back(params.GetItem(i)->GetName());
    const std::vector<std::string_view> listed = OraSessionInfoPlaceholders(row.Version, row.Query);
    EXPECT_EQ(found, std::vector<std::string>(listed.begin(), listed.end()))
        << row.Version << " query " << static_cast<int>(row.Query);
  }
}

TEST(OraSessionSQL, OptimizerModeTexts) {
  struct Row {
    TOptimizerMode Mode;
    uint16_t Version;
    const char* Expected;
  };
  const Row rows[] = {
      {omDefault, 19000, ""},
      {omFirstRows1000, 19000, "ALTER SESSION SET OPTIMIZER_MODE = FIRST_ROWS_1000"},
      {omFirstRows100, 9000, "ALTER SESSION SET OPTIMIZER_MODE = FIRST_ROWS_100"},
      {omFirstRows10, 8170, "ALTER SESSION SET OPTIMIZER_MODE = FIRST_ROWS"},
      {omFirstRows1, 8999, "ALTER SESSION SET OPTIMIZER_MODE = FIRST_ROWS"},
      {omFirstRows, 19000, "ALTER SESSION SET OPTIMIZER_MODE = FIRST_ROWS"},
      {omAllRows, 8000, "ALTER SESSION SET OPTIMIZER_MODE = ALL_ROWS"},
      {omChoose, 8000, "ALTER SESSION SET OPTIMIZER_MODE = CHOOSE"},
      {omRule, 19000, "ALTER SESSION SET OPTIMIZER_MODE = RULE"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(OraOptimizerModeSQL(row.Mode, row.Version), row.Expected) << int(row.Mode) << " " << row.Version;
}

TEST(OraSessionSQL, LocalTransactionStartStatements) {
  struct Row {
    const char* Segment;
    const char* Name;
    bool ReadOnly;
    TKxIsolationLevel Isolation;
    std::vector<std::string> Expected;
  };
  const Row rows[] = {
      {"", "", false, ilReadCommitted, {}},
      {"", "t1", true, ilReadCommitted, {"begin SET TRANSACTION READ ONLY NAME 't1'; end;"}},
      {"", "", false, ilSnapshot, {"begin SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; end;"}},
      {"", "it's", false, ilReadCommitted, {"begin SET TRANSACTION NAME 'it''s'; end;"}},
      {"RBS1", "", false, ilReadCommitted, {"begin SET TRANSACTION USE ROLLBACK SEGMENT RBS1; end;"}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(OraLocalTransactionSQL(row.Segment, row.Name, row.ReadOnly, row.Isolation), row.Expected)
        << row.Segment << "/" << row.Name;
  for (TKxIsolationLevel level : {ilReadUnCommitted, ilRepeatableRead, ilIsolated, ilCustom})
    EXPECT_THROW(OraLocalTransactionSQL("", "", false, level), Exception) << int(level);
  EXPECT_THROW(OraLocalTransactionSQL("x y", "", false, ilReadCommitted), Exception);
  // Oracle takes one SET TRANSACTION per transaction, as its first
  // statement: a segment with a mode is refused before anything is sent.
  EXPECT_THROW(OraLocalTransactionSQL("RBS1", "t1", true, ilReadCommitted), Exception);
  EXPECT_THROW(OraLocalTransactionSQL("RBS1", "", false, ilSnapshot), Exception);
  EXPECT_EQ(OraLocalTransactionIdSQL(true), "begin  :result := sys.dbms_transaction.local_transaction_id(true); end;");
  EXPECT_EQ(OraLocalTransactionIdSQL(false), "begin  :result := sys.dbms_transaction.local_transaction_id; end;");
}

TEST(OraSessionSQL, ClientIdentifierMayNotStartWithAColon) {
  const std::pair<const char*, bool> rows[] = {
      {"app", true}, {"", true}, {"a:b", true}, {":app", false}, {" \t:app", false}, {"\x01:x", false},
  };
  for (const auto& [identifier, accepted] : rows) {
    if (accepted)
      EXPECT_NO_THROW(CheckOraClientIdentifier(identifier)) << identifier;
    else
      EXPECT_THROW(CheckOraClientIdentifier(identifier), Exception) << identifier;
  }
}

TEST(OraSessionSQL, VersionTextOfABanner) {
  const std::pair<const char*, const char*> rows[] = {
      {"Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production", "19.0.0.0.0"},
      {"Oracle Database 11g Release 11.2.0.4.0 - 64bit Production", "11.2.0.4.0"},
      {"Oracle9i Release 9.2.0.1.0 - Production", "9.2.0.1.0"},
      {"Release 19.3.0.0.0", ""},  // no blank after the number
      {"no version here", ""},
      {".5 x", ""},
  };
  for (const auto& [banner, version] : rows) EXPECT_EQ(ExtractVersionText(banner), version) << banner;
}

}  // namespace
}  // namespace kx

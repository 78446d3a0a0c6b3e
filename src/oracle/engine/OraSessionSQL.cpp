#include "oracle/engine/OraSessionSQL.h"

#include "core/KxExceptions.h"
#include "core/KxFormat.h"

namespace kx {

namespace {

// Oracle's limit for an identifier, in bytes (12.2 and later).
constexpr size_t kOraIdentifierMax = 128;

bool IsAsciiLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

bool IsPlainOraIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kOraIdentifierMax || !IsAsciiLetter(name[0])) return false;
  for (char ch : name)
    if (!IsAsciiLetter(ch) && !(ch >= '0' && ch <= '9') && ch != '_' && ch != '$' && ch != '#') return false;
  return true;
}

bool IsQuotedOraIdentifier(std::string_view name) {
  if (name.size() < 3 || name.front() != '"' || name.back() != '"') return false;
  const std::string_view inner = name.substr(1, name.size() - 2);
  return inner.size() <= kOraIdentifierMax && inner.find('"') == std::string_view::npos &&
         inner.find('\0') == std::string_view::npos;
}

// The same text with " NAME '<name>'" after it when a name is set.
std::string WithTransactionName(std::string text, std::string_view name) {
  if (!name.empty()) text += " NAME " + QuoteOraLiteral(name);
  return text;
}

std::string AsBlock(const std::string& statement) { return "begin " + statement + "; end;"; }

}  // namespace

std::string QuoteOraLiteral(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) throw Exception(SZeroInOraLiteral);
  std::string result;
  result.reserve(value.size() + 2);
  result += '\'';
  for (char ch : value) {
    result += ch;
    if (ch == '\'') result += '\'';
  }
  result += '\'';
  return result;
}

std::string CheckOraIdentifier(std::string_view name, std::string_view what) {
  if (!IsPlainOraIdentifier(name) && !IsQuotedOraIdentifier(name)) {
    // The refused text goes into the message as a literal, so that a zero
    // byte or a line break in it shows.
    std::string shown;
    for (char ch : name) shown += static_cast<unsigned char>(ch) < 32 ? '?' : ch;
    throw Exception(Format(SInvalidOraIdentifier, {std::string(what), "\"" + shown + "\""}));
  }
  return std::string(name);
}

std::string OraSessionParameterSQL(std::string_view name, std::string_view value) {
  return "ALTER SESSION SET " + std::string(name) + "=" + QuoteOraLiteral(value);
}

std::string OraCurrentSchemaSQL(std::string_view schema) {
  return "ALTER SESSION SET CURRENT_SCHEMA = " + CheckOraIdentifier(schema, "schema name");
}

std::string OraOptimizerModeSQL(TOptimizerMode mode, uint16_t serverVersion) {
  if (mode == omDefault) return {};
  if (serverVersion < 9000 && mode >= omFirstRows1000 && mode <= omFirstRows1) mode = omFirstRows;
  static constexpr const char* kModeTexts[] = {
      "",           "FIRST_ROWS_1000", "FIRST_ROWS_100", "FIRST_ROWS_10", "FIRST_ROWS_1",
      "FIRST_ROWS", "ALL_ROWS",        "CHOOSE",         "RULE",
  };
  if (mode >= std::size(kModeTexts)) return {};
  return std::string("ALTER SESSION SET OPTIMIZER_MODE = ") + kModeTexts[mode];
}

void CheckOraClientIdentifier(std::string_view identifier) {
  size_t i = 0;
  while (i < identifier.size() && static_cast<unsigned char>(identifier[i]) <= ' ') ++i;
  if (i < identifier.size() && identifier[i] == ':') throw Exception(SClientIdentifierColon);
}

std::string OraSessionInfoSQL(uint16_t serverVersion, TOraCharsetQuery query, std::string_view charsetName) {
  std::string text =
      "declare  cursor NlsParamsCursor is    SELECT * FROM nls_session_parameters;begin  SELECT "
      "Nvl(Lengthb(Chr(16777216)), Nvl(Lengthb(Chr(65536)), Nvl(Lengthb(Chr(256)), 1))), Nvl(Lengthb(Chr(1)), 1)    "
      "INTO :MaxCharLength, :MinCharLength FROM sys.dual;  for NlsRecord in NlsParamsCursor loop    if "
      "NlsRecord.parameter = 'NLS_DATE_LANGUAGE' then      :NlsDateLanguage := NlsRecord.value;    elsif "
      "NlsRecord.parameter = 'NLS_DATE_FORMAT' then      :NlsDateFormat := NlsRecord.value;    elsif "
      "NlsRecord.parameter = 'NLS_NUMERIC_CHARACTERS' then      :NlsNumericCharacters := NlsRecord.value;";
  if (serverVersion >= 8000)
    text +=
        "    elsif NlsRecord.parameter = 'NLS_TIMESTAMP_FORMAT' then      :NlsTimeStampFormat := NlsRecord.value;    "
        "elsif NlsRecord.parameter = 'NLS_TIMESTAMP_TZ_FORMAT' then      :NlsTimeStampTZFormat := NlsRecord.value;";
  text += "    end if;  end loop;";
  switch (query) {
    case TOraCharsetQuery::None: break;
    case TOraCharsetQuery::ByName:
      text += "  SELECT NLS_CHARSET_ID(" + QuoteOraLiteral(charsetName) + ") INTO :CharsetId FROM SYS.DUAL;";
      break;
    case TOraCharsetQuery::Zero: text += "  SELECT 0 INTO :CharsetId FROM SYS.DUAL;"; break;
    case TOraCharsetQuery::ClientCharset:
      text +=
          "  SELECT NLS_CHARSET_ID(CLIENT_CHARSET) INTO :CharsetId FROM V$SESSION_CONNECT_INFO WHERE SID = "
          "SYS_CONTEXT('USERENV', 'SID') AND ROWNUM <= 1;";
      break;
  }
  return text + "end;";
}

std::vector<std::string_view> OraSessionInfoPlaceholders(uint16_t serverVersion, TOraCharsetQuery query) {
  std::vector<std::string_view> names{"MaxCharLength", "MinCharLength", "NlsDateLanguage", "NlsDateFormat",
                                      "NlsNumericCharacters"};
  if (serverVersion >= 8000) {
    names.push_back("NlsTimeStampFormat");
    names.push_back("NlsTimeStampTZFormat");
  }
  if (query != TOraCharsetQuery::None) names.push_back("CharsetId");
  return names;
}

std::string OraSavepointSQL(std::string_view name) {
  return "SAVEPOINT " + CheckOraIdentifier(name, "savepoint name");
}

std::string OraRollbackToSavepointSQL(std::string_view name) {
  return "ROLLBACK TO SAVEPOINT " + CheckOraIdentifier(name, "savepoint name");
}

std::vector<std::string> OraLocalTransactionSQL(std::string_view rollbackSegment, std::string_view name,
                                                bool readOnly, TKxIsolationLevel isolation) {
  std::vector<std::string> blocks;
  if (!rollbackSegment.empty() && (readOnly || isolation == ilSnapshot)) throw Exception(SRollbackSegmentWithMode);
  if (!rollbackSegment.empty())
    blocks.push_back(AsBlock(WithTransactionName(
        "SET TRANSACTION USE ROLLBACK SEGMENT " + CheckOraIdentifier(rollbackSegment, "rollback segment"), name)));
  if (readOnly)
    blocks.push_back(AsBlock(WithTransactionName("SET TRANSACTION READ ONLY", name)));
  else if (isolation == ilSnapshot)
    blocks.push_back(AsBlock(WithTransactionName("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE", name)));
  else if (isolation != ilReadCommitted)
    throw Exception(SUnsupportedIsolationLevel);
  if (blocks.empty() && !name.empty()) blocks.push_back(AsBlock("SET TRANSACTION NAME " + QuoteOraLiteral(name)));
  return blocks;
}

std::string OraLocalTransactionIdSQL(bool create) {
  return std::string("begin  :result := sys.dbms_transaction.local_transaction_id") + (create ? "(true)" : "") +
         "; end;";
}

std::string ExtractVersionText(std::string_view banner) {
  const size_t dot = banner.find('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  size_t start = dot - 1;
  if (start > 0 && banner[start - 1] >= '0' && banner[start - 1] <= '9') --start;
  const size_t blank = banner.find(' ', start);
  if (blank == std::string_view::npos) return {};
  return std::string(banner.substr(start, blank - start));
}

}  // namespace kx

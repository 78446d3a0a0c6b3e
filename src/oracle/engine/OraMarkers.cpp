// Parameter markers and the statement kind of Oracle SQL text.
#include "oracle/engine/OraMarkers.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraParser.h"

namespace kx {

namespace {

// Codes of the SQL word list (KxSQLParser.cpp) and of the symbol list.
constexpr int32_t kMarkColon = 16;
constexpr int32_t kMarkQuestion = 21;
constexpr int32_t kMarkBEGIN = 103;
constexpr int32_t kMarkDELETE = 108;
constexpr int32_t kMarkINSERT = 121;
constexpr int32_t kMarkRETURNING = 143;
constexpr int32_t kMarkSET = 148;
constexpr int32_t kMarkUPDATE = 153;
// Words and keywords have codes from 100 on; below are symbols and the
// base lexer's AND, NOT and OR.
constexpr int32_t kFirstKeywordCode = 100;

// The kind a statement's leading keyword gives; qtUnknown for the others.
TParsedSQLType KindOfKeyword(int32_t code) {
  switch (code) {
    case kMarkDELETE: return qtDelete;
    case kMarkINSERT: return qtInsert;
    case lxSELECT:
    case lxWITH: return qtSelect;
    case kMarkUPDATE: return qtUpdate;
    default: return qtUnknown;
  }
}

// The parameter a marker's name names, or null.
TParamDesc* FindMarkerParam(const TParamDescs& params, std::string_view name) {
  for (int32_t i = 0; i < params.Count(); ++i)
    if (TParamDesc* param = params.GetItem(i); param && OraSamePlaceholderName(param->GetName(), name)) return param;
  return nullptr;
}

void ConfigureMarkerLexer(TOraParser& parser) {
  parser.SkipComments = true;
  parser.DecimalChar = '.';
  // Parameter names keep their spelling even when they are keywords.
  parser.UpperKeywords = false;
}

}  // namespace

std::string OraParseSQLMarkers(const std::string& sql, TParamDescs* params, bool paramCheck,
                               TParsedSQLType& sqlType, const TAddOraParam& addParam) {
  if (!paramCheck || !params) return sql;
  sqlType = qtUnknown;
  params->Clear();
  auto newParam = [&]() -> TParamDesc* {
    if (addParam) return addParam();
    auto param = std::make_unique<TOraParamDesc>();
    TParamDesc* result = param.get();
    params->Add(std::unique_ptr<TKxObject>(param.release()));
    return result;
  };

  std::vector<int64_t> questionMarks;
  questionMarks.reserve(32);
  TOraParser parser(sql);
  ConfigureMarkerLexer(parser);
  int32_t context = 0;
  bool inReturning = false;
  std::string text;
  for (int32_t code = parser.GetNext(text); code != lkEnd; code = parser.GetNext(text)) {
    if (code != kMarkColon && code != kMarkQuestion) {
      // Markers in DDL and trigger bodies (:new, :old) are not parameters;
      // outside CREATE, TRIGGER is a word like any other.
      if (code == lxCREATE) break;
      if (context == 0) {
        if (code >= kFirstKeywordCode) {
          context = code;
          sqlType = KindOfKeyword(code);
        }
      } else if (code == lxFROM || code == kMarkSET || code == lxWHERE) {
        inReturning = false;
      } else if (code == kMarkRETURNING) {
        inReturning = true;
      }
      continue;
    }
    std::string name;
    if (code == kMarkQuestion) {
      // The "?" is the one character before the lexer's position.
      questionMarks.push_back(parser.CurrPos() - 1);
      name = "p" + std::to_string(questionMarks.size());
    } else {
      const int32_t nameCode = parser.GetNext(name);
      if (nameCode != lkIdent && nameCode < kFirstKeywordCode) continue;
    }
    const bool insertOrUpdate = sqlType == qtInsert || sqlType == qtUpdate;
    if (TParamDesc* known = FindMarkerParam(*params, name)) {
      if (insertOrUpdate && inReturning)
        if (auto* oraParam = dynamic_cast<TOraParamDesc*>(known)) oraParam->SetReturningFlag(true);
      continue;
    }
    TParamDesc* param = newParam();
    param->SetName(name);
    if (insertOrUpdate && !inReturning)
      if (auto* oraParam = dynamic_cast<TOraParamDesc*>(param)) oraParam->SetReturningFlag(false);
  }

  if (questionMarks.empty()) return sql;
  std::string result;
  result.reserve(sql.size() + 3 * questionMarks.size());
  size_t from = 0;
  for (size_t k = 0; k < questionMarks.size(); ++k) {
    const size_t at = static_cast<size_t>(questionMarks[k]);
    result.append(sql, from, at - from);
    result += ":p";
    result += std::to_string(k + 1);
    from = at + 1;
  }
  result.append(sql, from, std::string::npos);
  return result;
}

bool OraHasNumericMarkers(const std::string& sql) {
  TOraParser parser(sql);
  ConfigureMarkerLexer(parser);
  std::string text;
  for (int32_t code = parser.GetNext(text); code != lkEnd; code = parser.GetNext(text)) {
    if (code == lxCREATE) return false;
    if (code != kMarkColon) continue;
    code = parser.GetNext(text);
    if (code == lkEnd) return false;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return true;
  }
  return false;
}

TParsedSQLType OraClassifySQL(std::string_view sql) {
  TOraParser parser(sql);
  ConfigureMarkerLexer(parser);
  int32_t code = parser.GetNextCode();
  while (code == lxLeftBracket) code = parser.GetNextCode();
  return KindOfKeyword(code);
}

}  // namespace kx

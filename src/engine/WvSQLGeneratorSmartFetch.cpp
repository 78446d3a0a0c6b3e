// The generator's statements of smart fetch: the split of the user's
// statement, the meta-info, key-only and data-by-key statements.
#include <algorithm>

#include "core/KxCollation.h"
#include "core/KxSQLParser.h"
#include "engine/KxCommand.h"
#include "engine/KxRecordSet.h"
#include "engine/KxSmartFetch.h"
#include "engine/KxSQLInfo.h"
#include "engine/WvSQLGenerator.h"

namespace kx {

namespace {

// Turns one SELECT into the statements of a staged fetch: one for the column layout, one that
// lists keys, and one that reads full rows for a block of keys. PrepareSmartFetchSQL must run
// first for the last of these, since it leaves the head, the tail and the re-based markers in the
// TSmartFetchInfo that GenerateSmartFetchDataByKeySQL joins around a key condition. Both calls
// must go to the same generator, because a tail marker is recognised by the address of that
// object's Tail builder. The text builders are shared state, so a new statement starts with Clear.
constexpr std::string_view kSmartFetchMacroChar = "&";

const TSQLParserClass& SmartFetchParserClass(const TKxCommand* command) {
  // Without a command, or when it names no parser class, the base parser reads the statement.
  const TSQLParserClass* parserClass = command ? command->GetParserClass() : nullptr;
  return parserClass ? *parserClass : TSQLParser::Class();
}

// The stored type a key parameter is bound as: values kept outside the
// record are bound as their inline forms.
uint16_t KeyParamDataType(uint16_t dataType) {
  switch (dataType) {
    case dtExtString: return dtString;
    case dtExtWideString: return dtWideString;
    case dtExtVarBytes: return dtVarBytes;
    default: return dataType;
  }
}

}  // namespace

TSmartFetchInfo::TSmartFetchInfo(TSQLGenerator& generator) : Generator(generator.Clone()) {}

TSmartFetchInfo::~TSmartFetchInfo() = default;

// Positions in markers count from 1, while insertPos is the number of characters that stay in the
// head. With insertPos 40, a marker at 45 therefore becomes position 5 of the tail.
void TWvSQLGenerator::PrepareSmartFetchSQL(const std::string& sql, TSmartFetchInfo& info) {
  std::string opening;
  int64_t bracketPos = -1, insertPos = -1;
  SQLWhereInsertPoint(sql, opening, SmartFetchParserClass(FCommand), false, kSmartFetchMacroChar, bracketPos,
                      insertPos);
  if (insertPos < 0) throw ESmartFetchError(SOnlySelectAllowed);
  // An existing condition gets an opening bracket in front.
  const bool bracket = insertPos >= bracketPos;
  for (int32_t i = 0; i < info.ParamsInfo.Count(); ++i) {
    TWvParamInfo& param = *info.ParamsInfo.GetItem(i);
    // A marker already tied to a builder has been re-based and must not move again.
    if (param.SB) continue;
    if (param.StartPosition > insertPos) {
      param.SB = &Tail;
      param.StartPosition -= static_cast<int32_t>(insertPos);
      param.EndPosition -= static_cast<int32_t>(insertPos);
    } else if (bracket && param.StartPosition >= bracketPos) {
      // The bracket inserted below pushes later head markers one place right: with bracketPos 23,
      // a marker at 25 moves to 26.
      ++param.StartPosition;
      ++param.EndPosition;
    }
  }
  info.HeadSQL = sql.substr(0, static_cast<size_t>(insertPos)) + opening;
  if (bracket) info.HeadSQL.insert(static_cast<size_t>(bracketPos - 1), "(");
  info.TailSQL = sql.substr(static_cast<size_t>(insertPos));
}

void TWvSQLGenerator::GenerateSmartFetchMetaInfoSQL(std::string& text) {
  // No source row passes 1=0, so the statement describes its columns without fetching the table.
  text = SQLAddWhere(SmartFetchSourceSQL(), "1=0", SmartFetchParserClass(FCommand), false, kSmartFetchMacroChar);
}

void TWvSQLGenerator::AddSelectItem(TKxFieldDesc* field, bool first) {
  if (!first) FieldList.Append(", ");
  FieldList.Append(GetActualFieldName(field, true));
  // The alias keeps the column under the record set's field name: actual name ID with name CustId
  // gives "ID AS CustId". Names that differ only in ASCII case need none.
  if (!SameTextAscii(field->Name, field->ActualName)) {
    FieldList.Append(" AS ");
    const TSQLInfo& sqlInfo = *GetSQLInfo();
    FieldList.Append(GetQuoteNames() ? sqlInfo.QuoteDefault(field->Name) : sqlInfo.QuoteIfNeed(field->Name));
  }
}

void TWvSQLGenerator::GenerateSmartFetchKeyOnlySQL(std::string& text, const std::vector<TKxFieldDesc*>& dataFields) {
  text.clear();
  Clear();
  std::vector<TKxFieldDesc*> keyFields;
  FRecordSet->GetKeyFields(keyFields, false);
  if (keyFields.empty()) throw ESmartFetchError(SNoKeyFields);
  bool first = true;
  for (TKxFieldDesc* field : keyFields) {
    AddSelectItem(field, first);
    first = false;
  }
  for (TKxFieldDesc* field : dataFields)
    if (std::find(keyFields.begin(), keyFields.end(), field) == keyFields.end()) AddSelectItem(field, false);

  // The statement's own select list gives way to the key list.
  const std::string sql = SmartFetchSourceSQL();
  std::unique_ptr<TSQLParser> lexer = SmartFetchParserClass(FCommand).Create(sql);
  lexer->SkipBlanks = false;
  // A SELECT or FROM inside a comment must not count as a keyword.
  lexer->SkipComments = true;
  std::string lexeme;
  int32_t depth = 0;
  int64_t selectEnd = -1;
  // A WITH list stands in brackets: its SELECTs are not at depth 0.
  for (int32_t code = lexer->GetNext(lexeme); code != lkEnd; code = lexer->GetNext(lexeme)) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket && depth > 0) --depth;
    if (depth == 0 && code == lxSELECT) {
      selectEnd = lexer->CurrPos();
      break;
    }
  }
  if (selectEnd < 0) return;
  int64_t fromStart = -1;
  // The scan goes on from the SELECT at the same depth, so the FROM in EXTRACT(YEAR FROM D) is
  // passed over. For "SELECT A, B FROM T" selectEnd is 6 and fromStart 16 - 4 = 12; with key ID
  // the result is "SELECT ID, A, B FROM T".
  for (int32_t code = lexer->GetNext(lexeme); code != lkEnd; code = lexer->GetNext(lexeme)) {
    if (code == lxLeftBracket) ++depth;
    if (code == lxRightBracket && depth > 0) --depth;
    if (depth == 0 && code == lxFROM) {
      fromStart = lexer->CurrPos() - static_cast<int64_t>(lexeme.size());
      break;
    }
  }
  if (fromStart < 0) return;
  Header.Append(std::string_view(sql).substr(0, static_cast<size_t>(selectEnd)));
  Header.Append(" ");
  Middle.Append(" ");
  Middle.Append(std::string_view(sql).substr(static_cast<size_t>(fromStart)));
  text = GetText();
}

void TWvSQLGenerator::GenerateSmartFetchDataByKeySQL(std::string& text, TSmartFetchInfo& info,
                                                     TWvParamsInfo& params, PItemHeader firstItem, int32_t count) {
  Clear();
  UnnamedParams = true;
  params.Clear();
  for (int32_t i = 0; i < info.ParamsInfo.Count(); ++i) params.Add()->Assign(*info.ParamsInfo.GetItem(i));
  // Entries from this index on are key markers, which the parameter loop relies on.
  const int32_t userParams = params.Count();

  // The record each key marker takes its value from, by occurrence.
  std::vector<void*> records;
  Condition.Append("(");
  PItemHeader item = firstItem;
  for (int32_t row = 0; row < count && item; ++row, item = item->Next) {
    void* record = TBlockManager::GetRecordBuffer(item);
    if (row > 0) Condition.Append(" OR ");
    const bool several = info.KeyFieldList.size() > 1;
    if (several) Condition.Append("(");
    for (size_t k = 0; k < info.KeyFieldList.size(); ++k) {
      TKxFieldDesc* field = info.KeyFieldList[k];
      if (k > 0) Condition.Append(" AND ");
      Condition.Append("(");
      Condition.Append(GetActualFieldName(field, true));
      // A comparison with NULL by "=" is never true, so a null key part is tested with IS NULL and
      // adds neither a marker nor an entry in records. For keys A, B and the rows (1, NULL) and
      // (2, 5), records holds row 1 once and row 2 twice.
      if (FRecordSet->GetNull(field, record)) {
        Condition.Append(" IS NULL");
      } else {
        Condition.Append("=");
        // A new occurrence is forced for each value, so that markers and records stay in step; the
        // row number serves as the name's index.
        AddParam(params, Condition, field, stCustom, pdInput, row, false, true);
        records.push_back(record);
      }
      Condition.Append(")");
    }
    if (several) Condition.Append(")");
  }
  Condition.Append(") ");

  const TSQLInfo& sqlInfo = *GetSQLInfo();
  const bool convertEOL = FRecordSet->NeedConvertEOL();
  for (int32_t i = userParams; i < params.Count(); ++i) {
    TWvParamInfo& occurrence = *params.GetItem(i);
    TKxFieldDesc* field = occurrence.FieldDesc;
    void* record = records[static_cast<size_t>(i - userParams)];
    TParamDesc* param = FCommand->AddParam();
    param->SetName(sqlInfo.UnQuote(occurrence.ParamName));
    param->SetParamType(occurrence.ParamType);
    param->SetDataType(KeyParamDataType(field->DataType));
    param->SetSubDataType(field->SubDataType);
    param->SetNational(field->IsNational);
    param->SetSize(field->Length);
    param->SetEncryptor(field->EncryptionMethod);
    param->ConvertEOL = convertEOL;
    occurrence.ParamRef = param;
    if (field->IsBlobOrObject) {
      param->SetObject(FRecordSet->GetFieldObject(field, record));
    } else {
      TVariant value;
      FRecordSet->GetFieldAsVariant(field, record, value);
      param->SetValue(value);
    }
  }

  Header.Append(info.HeadSQL);
  Tail.Append(info.TailSQL);
  text = GetText();

  // Positions in the whole text, builder by builder.
  int32_t offset = 0;
  // The order must match GetText. With a head of 100 characters, a condition of 30 and the other
  // builders empty, a condition marker at 8 becomes 108 and a tail marker at 5 becomes 135. The
  // user's head markers have no builder and already count from the start of the text.
  for (const AnsiStringBuilder* sb : {&Header, &FieldList, &Middle, &ValueList, &Condition, &Tail}) {
    for (int32_t i = 0; i < params.Count(); ++i) {
      TWvParamInfo& occurrence = *params.GetItem(i);
      if (occurrence.SB != sb) continue;
      occurrence.StartPosition += offset;
      occurrence.EndPosition += offset;
    }
    offset += sb->Length();
  }

  // The tail's markers follow the condition's, in the occurrences and in
  // the command's parameters, so that both keep the order of the text.
  std::vector<TWvParamInfo*> tail;
  for (int32_t i = 0; i < userParams; ++i)
    if (params.GetItem(i)->SB == &Tail) tail.push_back(params.GetItem(i));
  TParamDescs& commandParams = FCommand->Params();
  for (TWvParamInfo* occurrence : tail) {
    // The base class's Add takes the extracted object back; the list's own Add creates a new
    // entry.
    params.TKxObjectList::Add(params.Extract(occurrence));
    TParamDesc* param = occurrence->ParamRef ? occurrence->ParamRef : commandParams.FindParam(occurrence->ParamName);
    bool usedBefore = false;
    for (int32_t i = 0; i < params.Count() && !usedBefore; ++i) {
      const TWvParamInfo& other = *params.GetItem(i);
      if (other.SB == &Tail) break;
      // A command parameter that also serves a marker ahead of the first tail marker keeps its
      // earlier place.
      usedBefore = other.ParamRef == param ||
                   (!other.ParamRef && SameTextAscii(other.ParamName, occurrence->ParamName));
    }
    if (param && !usedBefore && commandParams.IndexOf(param) >= 0) commandParams.Add(commandParams.Extract(param));
  }
  // Positions now refer to the whole text, so the link to a builder is dropped.
  for (int32_t i = 0; i < params.Count(); ++i) params.GetItem(i)->SB = nullptr;
}

}  // namespace kx

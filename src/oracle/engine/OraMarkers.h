// Parameter markers and the statement kind of Oracle SQL text.
//
// The Oracle call interface binds by name, so the engine turns the text a
// caller gives into a named-marker text and a parameter list: each
// ":name" marker becomes one parameter (names compared as the server
// reads them, OraSamePlaceholderName; the first spelling kept), and the
// k-th "?" marker is rewritten to
// ":pk" and gives the parameter pk.  Markers inside string literals
// (q-quoted ones too), comments, wrapped PL/SQL bodies, DDL and trigger
// bodies are not parameters.  The same scan classifies the statement
// (select, insert, update, delete) and tells, for INSERT and UPDATE, which
// parameters stand only in the RETURNING clause.
//
// These are the steps of the Oracle command's ParseSQL and ParseSQLType;
// the command supplies the parameter factory so that new parameters get
// their owner.  The functions keep no state and may run on any thread; the
// parameter list belongs to the caller.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/KxCommand.h"
#include "engine/KxParamDesc.h"

namespace kx {

// Makes a new parameter appended to the list being built (the command's
// AddParam); it should be a TOraParamDesc for the RETURNING marks to stick.
using TAddOraParam = std::function<TParamDesc*()>;

// The text to prepare.  With `paramCheck` off or no `params`, the text as
// it is and nothing else touched.  Otherwise `params` is emptied and
// rebuilt from the markers (through `addParam`, or as plain TOraParamDescs
// appended to `params` when it is empty), `sqlType` is set from the first
// keyword (qtUnknown when none of SELECT, WITH, INSERT, UPDATE, DELETE),
// and "?" markers are rewritten to ":p1", ":p2", ...
std::string OraParseSQLMarkers(const std::string& sql, TParamDescs* params, bool paramCheck,
                               TParsedSQLType& sqlType, const TAddOraParam& addParam = {});

// Whether the text holds a numeric marker (":1") where a parameter could
// stand: outside literals and comments, before any CREATE.  Such
// a marker is no parameter; callers use this to say so when the values do
// not match the parameters.
bool OraHasNumericMarkers(const std::string& sql);

// The kind of a processed text by its first lexeme after any "(":
// qtSelect, qtInsert, qtUpdate, qtDelete, else qtUnknown.
TParsedSQLType OraClassifySQL(std::string_view sql);

}  // namespace kx

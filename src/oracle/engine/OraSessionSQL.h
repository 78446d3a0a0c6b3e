// The SQL texts the Oracle connection and transaction send for themselves:
// session settings, the session-information block, savepoints and the
// SET TRANSACTION statements.
//
// Values that come from connection or transaction properties never reach a
// text as they stand.  A value that is data (an NLS value, a transaction
// name, a character-set name) becomes a string literal with its quotes
// doubled; a value that names an object (a schema, a savepoint, a rollback
// segment) must be a plain identifier (a letter, then letters, digits, "_",
// "$" and "#") or a quoted one (no double quote and no zero byte inside,
// 1 to 128 characters between the quotes), and is refused otherwise.  So a
// property can change what a statement sets, never which statement runs.
//
// Everything here is a pure function of its arguments; any thread may call
// it.  Refusals are plain exceptions with the texts below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/KxTransaction.h"
#include "oracle/engine/OraProps.h"

namespace kx {

// What, and the text refused.
inline constexpr const char* SInvalidOraIdentifier = "Invalid %s: %s is neither a plain nor a quoted identifier";
inline constexpr const char* SZeroInOraLiteral = "A text sent to the server in a string literal holds a zero byte";
inline constexpr const char* SUnsupportedIsolationLevel = "Unsupported transaction isolation level";
inline constexpr const char* SRollbackSegmentWithMode =
    "A rollback segment cannot be combined with a read-only or serializable transaction";
inline constexpr const char* SClientIdentifierColon = "The first character of the ClientIdentifier should not be ':'";

// Texts sent as they are.
inline constexpr const char* kOraPingSQL = "Begin Null; End;";
inline constexpr const char* kOraClientIdentifierSQL = "BEGIN DBMS_SESSION.SET_IDENTIFIER(:a); END;";
inline constexpr const char* kOraCurrentSchemaSQL = "begin  :Result := SYS_CONTEXT ('USERENV', 'CURRENT_SCHEMA');end;";
inline constexpr const char* kOraSessionUserSQL = "begin  :Result := SYS_CONTEXT ('USERENV', 'SESSION_USER');end;";
inline constexpr const char* kOraProductVersionSQL =
    "begin SELECT Product, Version INTO :Product, :Version FROM SYS.PRODUCT_COMPONENT_VERSION WHERE Upper(Product) "
    "LIKE '%ORACLE%'; end;";
// The key of a table: its primary-key columns in key order, else the
// columns of its first unique index, joined with ';' into :KEY_LIST; an
// empty :TABLE_OWNER becomes the session's current schema.
inline constexpr const char* kOraKeyListSQL =
    "DECLARE   OLD_INDEX_OWNER VARCHAR2(128) := NULL;  OLD_INDEX_NAME VARCHAR2(128) := NULL;BEGIN  "
    ":KEY_LIST := NULL;  IF :TABLE_OWNER IS NULL THEN    "
    ":TABLE_OWNER := SYS_CONTEXT ('USERENV', 'CURRENT_SCHEMA');  END IF;  FOR cc IN (    "
    "SELECT /*+ RULE */      cc.COLUMN_NAME    FROM      ALL_CONSTRAINTS c, ALL_CONS_COLUMNS cc    "
    "WHERE      c.OWNER = :TABLE_OWNER AND      c.TABLE_NAME = :TABLE_NAME AND      "
    "c.CONSTRAINT_TYPE = 'P' AND      c.OWNER = cc.OWNER AND      "
    "c.CONSTRAINT_NAME = cc.CONSTRAINT_NAME    ORDER BY cc.POSITION  )  LOOP    "
    "IF :KEY_LIST IS NULL THEN      :KEY_LIST :=  cc.COLUMN_NAME;    ELSE      "
    ":KEY_LIST := :KEY_LIST || ';' || cc.COLUMN_NAME;    END IF;  END LOOP;  "
    "IF :KEY_LIST IS NOT NULL THEN    RETURN;  END IF;  FOR ic IN (    SELECT /*+ RULE */      "
    "ic.INDEX_OWNER,      ic.INDEX_NAME,      ic.COLUMN_NAME    FROM      "
    "ALL_INDEXES i, ALL_IND_COLUMNS ic    WHERE      i.TABLE_OWNER = :TABLE_OWNER AND      "
    "i.TABLE_NAME = :TABLE_NAME AND      i.UNIQUENESS = 'UNIQUE' AND      "
    "i.OWNER = ic.INDEX_OWNER AND      i.INDEX_NAME = ic.INDEX_NAME    "
    "ORDER BY DECODE(IC.INDEX_OWNER, :TABLE_OWNER, 1, 'PUBLIC', 2, 3),             "
    "IC.INDEX_OWNER, IC.TABLE_OWNER, IC.TABLE_NAME, IC.INDEX_NAME, IC.COLUMN_POSITION  )  LOOP    "
    "IF (OLD_INDEX_OWNER IS NULL) AND (OLD_INDEX_NAME IS NULL) THEN      :KEY_LIST := ic.COLUMN_NAME;    "
    "ELSE      IF (OLD_INDEX_OWNER != ic.INDEX_OWNER) OR (OLD_INDEX_NAME != ic.INDEX_NAME) THEN        "
    "EXIT;      END IF;      :KEY_LIST := :KEY_LIST || ';' || ic.COLUMN_NAME;    END IF;    "
    "OLD_INDEX_OWNER := ic.INDEX_OWNER;    OLD_INDEX_NAME := ic.INDEX_NAME;  END LOOP;END;";

// 'value' with every ' doubled; a zero byte raises SZeroInOraLiteral.
std::string QuoteOraLiteral(std::string_view value);
// The name unchanged when it is a plain or a quoted identifier; otherwise
// raises SInvalidOraIdentifier naming `what`.
std::string CheckOraIdentifier(std::string_view name, std::string_view what);

// "ALTER SESSION SET <name>=<value as a literal>"; name is one of the five
// fixed NLS parameter names.
std::string OraSessionParameterSQL(std::string_view name, std::string_view value);
// "ALTER SESSION SET CURRENT_SCHEMA = <schema>", the schema an identifier.
std::string OraCurrentSchemaSQL(std::string_view schema);
// "ALTER SESSION SET OPTIMIZER_MODE = <mode>"; empty for omDefault.  Below
// server version 9000 the FIRST_ROWS_n modes become FIRST_ROWS.
std::string OraOptimizerModeSQL(TOptimizerMode mode, uint16_t serverVersion);
// Raises SClientIdentifierColon when the identifier, past its leading
// blanks and control characters, begins with ":".
void CheckOraClientIdentifier(std::string_view identifier);

// How the session-information block asks for the session character set.
enum class TOraCharsetQuery : uint8_t { None, ByName, Zero, ClientCharset };
// The session-information block: the character lengths, the NLS values
// (the two timestamp formats from server version 8000) and the character-set
// id as `query` asks (ByName: NLS_CHARSET_ID of the name as a literal).
std::string OraSessionInfoSQL(uint16_t serverVersion, TOraCharsetQuery query, std::string_view charsetName);
// The placeholders of that block, in order: the block is a fixed text, so
// its parameters come from this list rather than from reading it.
std::vector<std::string_view> OraSessionInfoPlaceholders(uint16_t serverVersion, TOraCharsetQuery query);

// "SAVEPOINT <name>" and "ROLLBACK TO SAVEPOINT <name>", the name an
// identifier.
std::string OraSavepointSQL(std::string_view name);
std::string OraRollbackToSavepointSQL(std::string_view name);
// The block a local transaction start sends: the rollback segment (an
// identifier), or READ ONLY or SERIALIZABLE, or the name alone; with
// " NAME '<name>'" when a name is set.  Isolation levels other than read
// committed and snapshot raise SUnsupportedIsolationLevel.  SET TRANSACTION
// must be the first statement of a transaction, so a rollback segment
// together with READ ONLY or SERIALIZABLE cannot be sent as two statements
// (the second fails with ORA-01453 after the first has begun the
// transaction): that combination raises SRollbackSegmentWithMode before
// anything is sent.
std::vector<std::string> OraLocalTransactionSQL(std::string_view rollbackSegment, std::string_view name,
                                                bool readOnly, TKxIsolationLevel isolation);
// The block that reads the local transaction id (creating one when asked).
std::string OraLocalTransactionIdSQL(bool create);

// The version number out of a server banner: from the digit (or two
// digits) before the first "." up to the next blank; empty when no blank
// follows or there is no ".".
std::string ExtractVersionText(std::string_view banner);

}  // namespace kx

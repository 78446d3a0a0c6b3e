// The interface through which a record set and its owner ask for generated
// SQL.
//
// TSQLGenerator is what the engine classes know of a statement generator:
// the whole-table, row-count, value-select and empty-table statements the
// owner asks for, and the four statements of a staged (smart) fetch that
// the record set asks for.  TWvSQLGenerator (WvSQLGenerator.h) is the
// engine's implementation; a dialect derives its own generator from that.
// A generator is attached to one record set and used by one thread at a
// time; Clone makes an independent generator for the same record set (the
// caller owns it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/KxObject.h"
#include "memdata/BlockManager.h"

namespace kx {

class TKxFieldDesc;
class TSmartFetchInfo;
class TWvParamsInfo;

class TSQLGenerator : public TKxObject {
  KX_DECLARE_CLASS(TSQLGenerator, TKxObject)

 public:
  TSQLGenerator() = default;
  ~TSQLGenerator() override = default;
  TSQLGenerator(const TSQLGenerator&) = delete;
  TSQLGenerator& operator=(const TSQLGenerator&) = delete;

  // A new generator of the same class, with a new service of the same
  // class, attached to the same record set.
  virtual std::unique_ptr<TSQLGenerator> Clone() = 0;
  // Every row of a table, ordered by orderFields (a ready ORDER BY list)
  // when that is not blank.
  virtual void GenerateTableSQL(std::string& text, const std::string& tableName, const std::string& orderFields) = 0;
  // The row count of the owner's statement (as the user wrote it, or as
  // processed for execution).
  virtual void GenerateRecCountSQL(std::string& text, bool useUserSQL) = 0;
  virtual void GenerateSelectValues(std::string& text, const std::string& values) = 0;
  virtual void GenerateEmptyTableSQL(std::string& text, const std::string& tableName) = 0;

  // Smart fetch (see KxSmartFetch.h): the statement that returns no rows,
  // the one that returns the key columns (and dataFields), the one that
  // returns the rows of `count` records from firstItem on, and the split of
  // the user's statement that the last one is built from.
  virtual void GenerateSmartFetchMetaInfoSQL(std::string& text) = 0;
  virtual void GenerateSmartFetchKeyOnlySQL(std::string& text, const std::vector<TKxFieldDesc*>& dataFields) = 0;
  virtual void GenerateSmartFetchDataByKeySQL(std::string& text, TSmartFetchInfo& info, TWvParamsInfo& params,
                                              PItemHeader firstItem, int32_t count) = 0;
  virtual void PrepareSmartFetchSQL(const std::string& sql, TSmartFetchInfo& info) = 0;
};

}  // namespace kx

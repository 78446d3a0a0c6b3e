// Smart fetch: reading a query in stages.
//
// A record set in smart-fetch mode first describes its result through a
// statement that returns no rows (sfMetaInfo), then reads the key columns of
// every row (sfKeyOnly), and completes a record only when it is read, by
// fetching the full rows of a block of neighbouring records by their keys
// (sfDataByKey).  The record set drives the stages (KxRecordSetSmartFetch.cpp)
// and keeps their state in a TSmartFetchInfo; the statements come from a
// clone of its SQL generator (WvSQLGenerator.h), which the info owns.
//
// Per record, while smart fetch is on, three areas follow the record's other
// areas (the record set's InitRecordSize places them; offsets in the record
// set): the fetched status (TFetchedStatus, 1 byte), the reference-count
// index (int32, -1 = none) and the item reference (pointer to the item the
// record is or was copied from, 8 bytes).
//
// The info belongs to one record set and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "engine/KxParamDesc.h"

namespace kx {

class TKxFieldDesc;
class TSQLGenerator;

inline constexpr const char* SNoKeyFields = "Key fields not found";
inline constexpr const char* SNoDataToFetch = "There is no data to fetch";
inline constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
inline constexpr const char* SFieldsNotCorresponding =
    "Fields of received result set do not correspond to fields of source dataset";
inline constexpr const char* SRecordNotFound = "Record is not found";
inline constexpr const char* SUnknownSmartFetchMode = "Unknown smart fetch mode";

struct ESmartFetchError : TExceptionClass<ESmartFetchError, Exception, "ESmartFetchError"> {
  using TExceptionClass::TExceptionClass;
};

enum TSmartFetchState : uint8_t { sfNone, sfMetaInfo, sfKeyOnly, sfDataByKey };

// fsNotFetched: the record holds its key values only; fsFetched: its full
// row; fsFree: it left the live block while copies still hold its values.
enum TFetchedStatus : uint8_t { fsNotFetched, fsFetched, fsFree };

// An entry of the reference-count table of values shared by a record and
// its copies: in use, and 100 + the number of holders (101 = one).
struct TItemRefCount {
  uint8_t InUse = 0;
  uint8_t Count = 0;
};
inline constexpr uint8_t kOneRefCount = 101;
// The table grows by this many entries when no entry is free.
inline constexpr int32_t kRefCountGrowth = 64;

class TSmartFetchInfo {
 public:
  // Generator := a clone of generator.
  explicit TSmartFetchInfo(TSQLGenerator& generator);
  ~TSmartFetchInfo();
  TSmartFetchInfo(const TSmartFetchInfo&) = delete;
  TSmartFetchInfo& operator=(const TSmartFetchInfo&) = delete;

  std::unique_ptr<TSQLGenerator> Generator;
  // The command carries a data-by-key statement whose key parameters go
  // before the next one is made.
  bool DataByKeySQLReady = false;
  // The parameter markers of the user's statement.
  TWvParamsInfo ParamsInfo;
  std::vector<TKxFieldDesc*> KeyFieldList;
  // The user's statement up to where conditions go, with the opening of the
  // condition; and the rest of it.
  std::string HeadSQL;
  std::string TailSQL;
};

}  // namespace kx

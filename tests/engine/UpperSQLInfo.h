// The SQL info of a server that folds unquoted names to upper case.
#pragma once

#include "engine/KxSQLInfo.h"

namespace kx {

class TUpperSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  TIdentCase IdentCase() const override { return icUpper; }
};

}  // namespace kx

// Which rows of the record list the filter hides.
#include <cstring>

#include "memdata/Condition.h"
#include "memdata/MemData.h"

namespace kx {

bool TMemData::IsFiltered() const {
  return CachedUpdates || FilterFunc || (Filter && Filter->Root) || FilterFunc2;
}

bool TMemData::CheckOmitted(PItemHeader item) {
  if (!item) return true;
  bool omit;
  if (CachedUpdates && !(FilterItemTypes & ItemTypeBit(static_cast<TItemStatus>(item->Status)))) {
    omit = true;
  } else {
    TExpressionNode* expression = Filter ? Filter->Root : nullptr;
    EvalRecBuf = TBlockManager::GetRecordBuffer(item);
    // Hooks and expressions that read calculated fields see a copy with the
    // calculated area filled.
    if (CalcRecordSize > 0 &&
        (FilterFunc || FilterFunc2 || (expression && expression->UsesCalcFields))) {
      CalcCompareBuf1.resize(static_cast<size_t>(RecordSize) + static_cast<size_t>(CalcRecordSize));
      if (OnGetCachedBuffer)
        OnGetCachedBuffer(CalcCompareBuf1.data(), EvalRecBuf);
      else
        std::memcpy(CalcCompareBuf1.data(), EvalRecBuf, static_cast<size_t>(RecordSize));
      EvalRecBuf = CalcCompareBuf1.data();
    }
    const auto expressionFails = [this, expression] {
      TVariant value;
      bool usesCalc = false;
      Evaluate(expression, value, usesCalc);
      return !value.AsBoolean();
    };
    omit = (FilterFunc && !FilterFunc(EvalRecBuf)) || (FilterFunc2 && !FilterFunc2(EvalRecBuf)) ||
           (expression && expressionFails()) || (FilterFunc3 && !FilterFunc3(EvalRecBuf));
  }
  if (!NoFilterResultCache) item->FilterResult = omit ? fsOmitted : fsNotOmitted;
  return omit;
}

}  // namespace kx

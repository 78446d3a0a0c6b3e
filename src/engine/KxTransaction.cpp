/*
 * Holds the part of a transaction that needs no server: the list of borrowed connections, the two
 * properties, the active flag and the checks on it. Nothing here starts or ends a transaction; the
 * flag changes only by being taken over in AssignConnect, and the checks raise when it does not
 * suit the caller.
 */
#include "engine/KxTransaction.h"

#include <algorithm>

#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "engine/KxProps.h"

namespace kx {

// --- TKxConnections --------------------------------------------------------

TKxConnection* TKxConnections::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(SListIndexError, {index}));
  return FItems[static_cast<size_t>(index)];
}

int32_t TKxConnections::IndexOf(const TKxConnection* connection) const {
  auto it = std::find(FItems.begin(), FItems.end(), connection);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TKxConnections::Remove(const TKxConnection* connection) {
  auto it = std::find(FItems.begin(), FItems.end(), connection);
  if (it != FItems.end()) FItems.erase(it);
}

// --- TKxTransaction --------------------------------------------------------

bool TKxTransaction::AddConnection(TKxConnection* connection) {
  if (FConnections.IndexOf(connection) >= 0) return false;
  FConnections.Add(connection);
  return true;
}

bool TKxTransaction::RemoveConnection(TKxConnection* connection) {
  if (FConnections.IndexOf(connection) < 0) return false;
  FConnections.Remove(connection);
  return true;
}

bool TKxTransaction::SetProp(int32_t prop, const TVariant& value) {
  switch (prop) {
    case prpIsolationLevel:
      // The value is cut to its low 8 bits before the cast, and no check is made that it names a
      // listed level.
      FIsolationLevel = static_cast<TKxIsolationLevel>(static_cast<uint8_t>(value.AsInt64()));
      return true;
    case prpTransactionReadOnly:
      FReadOnly = value.AsBoolean();
      return true;
    default:
      // Must not return: no return statement follows it, here or in GetProp.
      UnknownPropCode(prop);
  }
}

bool TKxTransaction::GetProp(int32_t prop, TVariant& value) {
  switch (prop) {
    case prpIsolationLevel:
      value = TVariant(static_cast<int32_t>(FIsolationLevel));
      return true;
    case prpTransactionReadOnly:
      value = TVariant(FReadOnly);
      return true;
    default:
      UnknownPropCode(prop);
  }
}

void TKxTransaction::AssignConnect(TKxTransaction* source) {
  FActive = source->FActive;
  // Ownership is only ever given up here. Taking over an inactive transaction leaves
  // FOwnTransaction as it was.
  if (FActive) FOwnTransaction = false;
}

void TKxTransaction::ReleaseSavepoint(const std::string&) { throw Exception(SOperationNotSupported); }
void TKxTransaction::CommitRetaining() { throw Exception(SOperationNotSupported); }
void TKxTransaction::RollbackRetaining() { throw Exception(SOperationNotSupported); }

void TKxTransaction::CheckInactive() {
  // Asks the virtual GetInTransaction rather than FActive, so a class that overrides it decides
  // the outcome of both checks.
  if (GetInTransaction()) throw Exception(SInTransaction);
}

void TKxTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception(SNotInTransaction);
}

}  // namespace kx

// A scope in which a blob shows its rollback copy.
//
// Reads of a field's old value (a cached blob's content before its first
// change) switch the blob to its rollback copy for one operation and back
// afterwards, also when the operation fails.  A blob that has no rollback
// copy, or already shows it for an outer scope, is left as it is, and the
// scope then changes nothing on leaving either.  The blob is borrowed; it
// must outlive the scope.  Not thread-safe (a blob belongs to one thread).
#pragma once

#include "memdata/Blob.h"

namespace kx {

class TBlobRollbackScope {
 public:
  // show false: the scope does nothing.
  TBlobRollbackScope(TBlob* blob, bool show)
      : FBlob(show && blob && blob->HasRollback() && !blob->IsShowingRollback() ? blob
                                                                                : nullptr) {
    if (FBlob) FBlob->ShowRollback(true);
  }
  ~TBlobRollbackScope() {
    if (FBlob) FBlob->ShowRollback(false);
  }
  TBlobRollbackScope(const TBlobRollbackScope&) = delete;
  TBlobRollbackScope& operator=(const TBlobRollbackScope&) = delete;

 private:
  TBlob* FBlob;
};

}  // namespace kx

// The server cursor of an Oracle command: an OCI 8 statement handle (always
// in direct mode) or an Oracle 7 cursor data area.
//
// TOraCursor records how its statement handle was obtained so that it is
// released the same way (OCIHandleFree, OCIStmtRelease, or OCIStmtRelease
// into the session's statement cache), holds one counted reference to the
// service context it works in while bound, and applies the row-prefetch
// setting to each handle it stores.  A command owns one cursor; REF-cursor
// parameters and columns share others as counted values.  A cursor belongs
// to the thread that runs its command and has no lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/KxCommand.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"

namespace kx {


enum TStatementMode : uint8_t {
  smUnknown,
  smAllocated,  // OCIHandleAlloc: freed by OCIHandleFree
  smPrepared,   // OCIStmtPrepare2 without the cache: OCIStmtRelease mode 0
  smCached,     // OCIStmtPrepare2 with the cache: OCIStmtRelease mode 0 back
                // into the cache when kept, else mode 16 (not kept)
};

class TOraCursor : public TKxCursor {
  KX_DECLARE_CLASS(TOraCursor, TKxCursor)

 public:
  // csInactive, no handle, no service context, mode smUnknown.
  TOraCursor();

  // Frees the server resources (the owning connection goes).
  void Disconnect() override { FreeCursor(); }
  // Executed, or fetching.
  bool CanFetch() override;

  // Binds to a service context and call style; a change of either frees
  // what the cursor held first.  Nothing when both are unchanged.
  void Init(TOCISvcCtx* svcCtx, TOCICallStyle callStyle);
  // Replaces the counted service-context reference.
  void SetSvcCtx(TOCISvcCtx* svcCtx);
  // OCI 8: allocates a handle now when the mode is smAllocated, or when the
  // mode is not smCached and the client needs its own handle (direct mode,
  // clients before 12.0); otherwise only records the mode for the prepare.
  // Oracle 7: allocates the data area.  "OCI is not inizialized" without a
  // call style.
  void AllocCursor(TStatementMode mode);
  // Requires OCI80 ("Need Oracle 8 Call Interface"); allocates on demand.
  void* GetOCIStmt();
  void** GetOCIStmtPtr();
  // Requires OCI73 ("Need Oracle 7.3 Call Interface"); allocates on demand.
  void* GetCDA();
  // The stored handle, null when none: no allocation, no check.
  void* GetStmtHandle() const { return FHandle; }
  // The Oracle 7 data area, null when none: no allocation, no check.
  const uint8_t* GetCDAIfAny() const { return FCDA.get(); }
  // Stores a handle and applies the prefetch setting to it.
  void SetOCIStmt(void* handle);
  // Releases the handle as its mode says (not when the session's handle
  // is already gone in client-library mode); the cell is cleared after a
  // successful release.
  void FreeStmtHandle();
  // Frees the data area or the handle, then the service-context reference.
  void FreeCursor();
  void SetPrefetchRows(int32_t value);
  void SetFetchRows(int32_t value);

  TOCISvcCtx* GetSvcCtx() const { return FSvcCtx; }
  TOCICallStyle GetCallStyle() const { return FCallStyle; }
  void SetCallStyle(TOCICallStyle value) { FCallStyle = value; }
  TStatementMode GetStatementMode() const { return FStatementMode; }
  void SetStatementMode(TStatementMode value) { FStatementMode = value; }
  // Whether the release of an smCached handle returns it to the session's
  // statement cache; cleared by every release.  Only a statement that its
  // command prepared for the cache and that never failed is kept: the
  // cache hands a kept statement out again without a new parse.
  bool GetKeepInCache() const { return FKeepInCache; }
  void SetKeepInCache(bool value) { FKeepInCache = value; }
  int32_t GetPrefetchRows() const { return FPrefetchRows; }
  // The prefetch count the last ApplyPrefetch computed (tests).
  int32_t PrefetchCount() const;

  TCursorState State = csInactive;
  // Set by the command's property 1013; read by the execution.
  bool Scrollable = false;
  // A define of the statement hands its data to a call-back (set by the
  // command's dynamic define); cleared with the statement's handle and by
  // each prepare.
  bool DefinesCallBack = false;

 protected:
  ~TOraCursor() override;

 private:
  // Nothing for status 0, else the client interface's status check.
  void Check(int32_t status);
  bool NeedsOwnHandle() const;
  void ApplyPrefetch();

  // The Oracle 7 cursor data area (kCDASize bytes), zero-filled.
  std::unique_ptr<uint8_t[]> FCDA;
  void* FHandle = nullptr;
  TStatementMode FStatementMode = smUnknown;
  bool FKeepInCache = false;
  TOCISvcCtx* FSvcCtx = nullptr;
  TOCICallStyle FCallStyle = TOCICallStyle::None;
  int32_t FPrefetchRows = 0;
  int32_t FFetchRows = 0;
};

}  // namespace kx

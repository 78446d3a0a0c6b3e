#include "oracle/engine/OraCursor.h"

#include <algorithm>
#include <cstring>

#include "oracle/call/OraCall.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/engine/OraConnection.h"

namespace kx {

namespace {

// Statement-handle attributes and release modes of the call interface.
constexpr uint32_t kAttrPrefetchRows = 11;
constexpr uint32_t kAttrPrefetchMemory = 13;
constexpr uint32_t kStmtReleaseDefault = 0;
constexpr uint32_t kStmtReleaseCacheDelete = 16;
// The prefetch count derived from the rows per fetch is capped here.
constexpr int32_t kMaxDerivedPrefetch = 101;

}  // namespace

TOraCursor::TOraCursor() = default;

TOraCursor::~TOraCursor() {
  try {
    FreeCursor();
  } catch (...) {
  }
  // A handle a failed release left behind still goes with the session.
}

bool TOraCursor::CanFetch() { return State == csExecuted || State == csFetching || State == csFetchingAll; }

void TOraCursor::Init(TOCISvcCtx* svcCtx, TOCICallStyle callStyle) {
  if (svcCtx == FSvcCtx && callStyle == FCallStyle) return;
  FreeCursor();
  SetSvcCtx(svcCtx);
  FCallStyle = callStyle;
}

void TOraCursor::SetSvcCtx(TOCISvcCtx* svcCtx) {
  if (svcCtx == FSvcCtx) return;
  if (svcCtx) svcCtx->AddRef();
  if (FSvcCtx) FSvcCtx->ReleaseRef();
  FSvcCtx = svcCtx;
}

bool TOraCursor::NeedsOwnHandle() const {
  return FSvcCtx && FSvcCtx->Home && (FSvcCtx->Home->IsDirect() || FSvcCtx->Home->Version < 12000);
}

void TOraCursor::AllocCursor(TStatementMode mode) {
  if (FCallStyle == TOCICallStyle::None && FSvcCtx && FSvcCtx->Home) FCallStyle = FSvcCtx->Home->CallStyle;
  switch (FCallStyle) {
    case TOCICallStyle::OCI73:
      if (!FCDA) FCDA = std::make_unique<uint8_t[]>(kCDASize);
      return;
    case TOCICallStyle::OCI80:
      if (FHandle) return;
      if (mode == smAllocated || (mode != smCached && NeedsOwnHandle())) {
        if (!FSvcCtx) throw Exception(SOCINotInited);
        void* handle = nullptr;
        Check(FSvcCtx->OCI8API->OCIHandleAlloc(FSvcCtx->EnvHandle, &handle, OCI_HTYPE_STMT, 0, nullptr));
        SetOCIStmt(handle);
        FStatementMode = smAllocated;
      } else {
        FStatementMode = mode;
      }
      return;
    default: throw Exception(SOCINotInited);
  }
}

void* TOraCursor::GetOCIStmt() {
  if (FCallStyle != TOCICallStyle::OCI80) throw Exception(SNeedOCI80);
  if (!FHandle) AllocCursor(smAllocated);
  return FHandle;
}

void** TOraCursor::GetOCIStmtPtr() {
  GetOCIStmt();
  return &FHandle;
}

void* TOraCursor::GetCDA() {
  if (FCallStyle != TOCICallStyle::OCI73) throw Exception(SNeedOCI73);
  if (!FCDA) FCDA = std::make_unique<uint8_t[]>(kCDASize);
  return FCDA.get();
}

void TOraCursor::SetOCIStmt(void* handle) {
  FHandle = handle;
  DefinesCallBack = false;
  if (handle) ApplyPrefetch();
}

void TOraCursor::FreeStmtHandle() {
  if (!FHandle) return;
  if (FSvcCtx && (FSvcCtx->Handle || (FSvcCtx->Home && FSvcCtx->Home->IsDirect()))) {
    TOCI8API& api = *FSvcCtx->OCI8API;
    // Freeing a statement closes its cursor, which against a server
    // without deferred closes is a call of its own that waits for the
    // server's answer.
    switch (FStatementMode) {
      case smAllocated:
        Check(OCIBlocking(*FSvcCtx, [&] { return api.OCIHandleFree(FHandle, OCI_HTYPE_STMT); }));
        break;
      case smPrepared:
        Check(OCIBlocking(*FSvcCtx, [&] {
          return api.OCIStmtRelease(FHandle, FSvcCtx->ErrorHandle, nullptr, 0, kStmtReleaseDefault);
        }));
        break;
      case smCached:
        Check(OCIBlocking(*FSvcCtx, [&] {
          return api.OCIStmtRelease(FHandle, FSvcCtx->ErrorHandle, nullptr, 0,
                                    FKeepInCache ? kStmtReleaseDefault : kStmtReleaseCacheDelete);
        }));
        break;
      default: break;
    }
  }
  FHandle = nullptr;
  FStatementMode = smUnknown;
  FKeepInCache = false;
  DefinesCallBack = false;
}

void TOraCursor::FreeCursor() {
  if (FCDA) {
    if (FCallStyle != TOCICallStyle::OCI73) throw Exception(SNeedOCI73);
    FCDA.reset();
  }
  if (FHandle) {
    if (FCallStyle != TOCICallStyle::OCI80) throw Exception(SNeedOCI80);
    FreeStmtHandle();
  }
  SetSvcCtx(nullptr);
}

void TOraCursor::SetPrefetchRows(int32_t value) {
  if (value == FPrefetchRows) return;
  FPrefetchRows = value;
  ApplyPrefetch();
}

void TOraCursor::SetFetchRows(int32_t value) {
  if (value == FFetchRows) return;
  FFetchRows = value;
  ApplyPrefetch();
}

int32_t TOraCursor::PrefetchCount() const {
  if (FPrefetchRows < 0) return 0;
  if (FPrefetchRows > 0) return FPrefetchRows;
  return std::clamp(FFetchRows + 1, 1, kMaxDerivedPrefetch);
}

void TOraCursor::ApplyPrefetch() {
  if (!FSvcCtx || !FHandle || !FSvcCtx->Home || FSvcCtx->Home->Version <= 8999) return;
  TOCI8API& api = *FSvcCtx->OCI8API;
  uint32_t count = static_cast<uint32_t>(PrefetchCount());
  Check(api.OCIAttrSet(FHandle, OCI_HTYPE_STMT, &count, 0, kAttrPrefetchRows, FSvcCtx->ErrorHandle));
  if (count == 0)
    Check(api.OCIAttrSet(FHandle, OCI_HTYPE_STMT, &count, 0, kAttrPrefetchMemory, FSvcCtx->ErrorHandle));
}

void TOraCursor::Check(int32_t status) {
  if (status != OCI_SUCCESS && FSvcCtx) FSvcCtx->OCI8API->CheckOCIResult(status, FSvcCtx);
}

}  // namespace kx

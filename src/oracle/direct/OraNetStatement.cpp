// The statement handle: execution, the statement calls and their replies,
// describe and close.
#include "oracle/direct/OraNetStatement.h"

#include <algorithm>

#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

TNetStatement::TNetStatement(TNetHandle* owner) : TNetHandle(owner) {}

TNetStatement::~TNetStatement() {
  for (auto& result : ImplicitResults) result->ParentStatement = nullptr;
  if (ParentStatement) {
    auto& siblings = ParentStatement->ImplicitResults;
    for (auto& sibling : siblings)
      if (sibling.get() == this) (void)sibling.release();
    siblings.erase(std::remove(siblings.begin(), siblings.end(), nullptr), siblings.end());
  }
}

TNetBindRefs TNetStatement::BindRefs() const {
  TNetBindRefs refs;
  refs.reserve(Binds.size());
  for (const auto& bind : Binds) refs.push_back(bind.get());
  return refs;
}

int32_t TNetStatement::GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  return TNetHandle::GetAttr(value, size, attribute, errorHandle);
}

int32_t TNetStatement::SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  return TNetHandle::SetAttr(value, size, attribute, errorHandle);
}

int32_t TNetStatement::GetParam(TNetErrorHandle* errorHandle, void** descriptor, uint32_t position) {
  return TNetHandle::GetParam(errorHandle, descriptor, position);
}

// The calls themselves are not written yet: a fetch that needs the wire
// fails instead.
void TNetStatement::SendCall(uint32_t, std::string_view, TNetDefineList*, TNetBindRefs*) { RaiseNotSupported(); }

int32_t TNetStatement::ReadReply(TNetErrorHandle*, uint32_t, TNetDefineList*, TNetBindRefs*) { RaiseNotSupported(); }

int32_t TNetStatement::DescribeOnly(TNetErrorHandle*) { return OCI_ERROR; }

}  // namespace kx

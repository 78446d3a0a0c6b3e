// Weak stand-ins for the statement calls (execution, their replies,
// describe), so that the fetch and row decoder link and run on their own in
// tests and fuzz targets; a program that links the real calls uses those.
// Each stand-in fails: a fetch that would need the wire reports an error.
#pragma once

#include <cstdint>
#include <string_view>

#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

[[gnu::weak]] void TNetStatement::SendCall(uint32_t, std::string_view, TNetDefineList*, TNetBindRefs*) {
  RaiseNotSupported();
}
[[gnu::weak]] int32_t TNetStatement::ReadReply(TNetErrorHandle*, uint32_t, TNetDefineList*, TNetBindRefs*) {
  RaiseNotSupported();
}
[[gnu::weak]] int32_t TNetStatement::DescribeOnly(TNetErrorHandle*) { return OCI_ERROR; }

}  // namespace kx

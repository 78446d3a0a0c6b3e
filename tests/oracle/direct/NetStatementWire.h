// A direct-mode statement over the in-memory transport, its service context
// set up as a session with a release 12.1 server: AL32UTF8 (873) database
// and session character sets, AL16UTF16 (2000) national character set,
// 4000-byte VARCHAR2 limits, and the TTC version given (13 by default, the
// one 12.1 negotiates).  The statement's marshaller is the context's, so
// what it writes is in Wire.Sent() and what it reads is served through
// Wire.Serve().  Header-only; one thread at a time.
#pragma once

#include <cstdint>

#include "NetTtcStream.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx::test {

struct TNetStatementWire {
  explicit TNetStatementWire(uint8_t ttcVersion = 13) : Wire(ttcVersion), Statement(&Wire.Environment) {
    TNetServiceContext& c = Wire.Context;
    c.VersionNumber = 12100;
    c.ServerVersion = 12100;
    c.MaxVarchar = 4000;
    c.MaxStringSize = 4000;
    c.Charsets.SetSessionCharsetId(873);
    c.Charsets.SetServerCharsetId(873);
    c.Charsets.SetServerNcharCharsetId(2000);
    c.Charsets.SetTtcVersion(ttcVersion);
    Statement.ServiceContext = &c;
    Statement.Marshaller = &c.GetMarshaller();
  }

  TNetContextWire Wire;
  TNetStatement Statement;
};

}  // namespace kx::test

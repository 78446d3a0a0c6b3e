// What the object tests share: a connected session in each home (direct
// mode, stand-in client 19.3 and 9.2) on the TNS test server, types made
// per home (the homes share the server's one database), and the type cache
// dropped when the session ends so no descriptor outlives its context.
#pragma once

#include <memory>
#include <string>

#include "../engine/OraCommandTestSupport.h"
#include "oracle/objects/OraObjectTypes.h"
#include "oracle/objects/OraObjects.h"

namespace kx::oraobjectstest {

using namespace kx::oraenginetest;

class TOraObjectsServerTest : public TOraCommandServerTest {
 protected:
  void TearDown() override {
    if (FConnection) {
      if (ObjectTypes()) ObjectTypes()->ClearTypes(FConnection->GetSvcCtx(), false);
      FConnection->Disconnect();
      FConnection.reset();
    }
    TOraCommandServerTest::TearDown();
  }
  TOCIConnection& Session() {
    if (!FConnection) FConnection = Connected();
    return *FConnection;
  }
  TOCISvcCtx* SvcCtx() { return Session().GetSvcCtx(); }
  // A name of this home ("ADDR_T" -> "ADDR_T_DIRECT").
  std::string Name(const std::string& stem) const {
    std::string label = Case().Label;
    for (char& c : label) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem + "_" + label;
  }
  void Exec(const std::string& sql) { Run(Session(), sql); }
  // Runs sql, ignoring the error it raises (a DROP of what is not there).
  void TryExec(const std::string& sql) {
    try {
      Run(Session(), sql);
    } catch (const Exception&) {
    }
  }
  bool IsClient92() const { return GetParam() == THome::Client92; }

  std::unique_ptr<TOCIConnection> FConnection;
};

}  // namespace kx::oraobjectstest

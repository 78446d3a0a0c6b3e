// What the object tests share: a connected session in each home (direct
// mode, stand-in client 19.3 and 9.2) on the TNS test server, types made
// per home (the homes share the server's one database), and the type cache
// dropped when the session ends so no descriptor outlives its context.
// Record sets opened by a test live until the test ends, before the type
// cache is dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../call/NotLinkedText.h"
#include "../engine/OraCommandTestSupport.h"
#include "../engine/OraSessionTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/BlockManager.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/objects/OraObjectTypes.h"
#include "oracle/objects/OraObjects.h"

namespace kx::oraobjectstest {

using namespace kx::oraenginetest;

class TOraObjectsServerTest : public TOraCommandServerTest {
 protected:
  void TearDown() override {
    Sets.clear();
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
  // Whether message is the text of a call through an entry that this
  // home's table lacks: the entry named, and direct mode or the home's
  // library and client version among the places.
  ::testing::AssertionResult IsNotLinked(const std::string& message, const std::string& entry) {
    const TOracleHome* home = SvcCtx()->Home;
    const std::string place = home->IsDirect() ? "direct mode" : home->OCIDLL + " " + home->VersionText;
    return oracall_test::IsNotLinkedText(message, entry, place);
  }

  // A record set over sql on the session, opened with every row fetched,
  // kept until the test ends.
  TOCIRecordSet& Open(const std::string& sql) {
    std::unique_ptr<TKxRecordSet> made = Session().GetRecordSetClass()();
    auto* set = static_cast<TOCIRecordSet*>(made.release());
    Sets.emplace_back(set);
    set->SetConnection(&Session());
    set->SetSQL(sql);
    set->SetProp(prpFetchAll, TVariant(true));
    set->Open();
    return *set;
  }
  static std::vector<uint8_t*> Records(TOCIRecordSet& set) { return RecordsOf(set); }
  // The value object of a record's field (null when it is not a T).
  template <class T>
  static T* ValueAt(TOCIRecordSet& set, uint8_t* record, const std::string& name) {
    return dynamic_cast<T*>(set.GetFieldObject(set.FieldByName(name), record));
  }
  // A parameter of the command, its type and direction set, holding value
  // when one is given.
  static TOraParamDesc& Param(TOCICommand& command, const std::string& name, uint16_t dataType,
                              TParamDirection direction, TSharedObject* value) {
    auto& param = *static_cast<TOraParamDesc*>(command.Params().ParamByName(name));
    param.SetDataType(dataType);
    param.SetParamType(direction);
    if (value) param.SetObject(value);
    return param;
  }
  // An input parameter.
  static TOraParamDesc& Param(TOCICommand& command, const std::string& name, uint16_t dataType,
                              TSharedObject* value = nullptr) {
    return Param(command, name, dataType, pdInput, value);
  }

  std::unique_ptr<TOCIConnection> FConnection;
  std::vector<std::unique_ptr<TOCIRecordSet>> Sets;
};

}  // namespace kx::oraobjectstest

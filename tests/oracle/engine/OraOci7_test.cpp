// The Oracle 7.3 call style against the test server, on both roads to it:
// the 7.3 stand-in client library (a home that offers that style only) and
// the 19.3 stand-in with prpUseOCI7.  Cursor data areas, their binds,
// defines, LONG pieces, errors and texts, ROWIDs, REF cursors, breaks and
// the transaction calls.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OraCommandTestSupport.h"
#include "engine/KxProps.h"
#include "memdata/Blob.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraHome.h"
#include "oracle/engine/OraCommand.h"
#include "oracle/engine/OraParamDesc.h"
#include "oracle/engine/OraProps.h"
#include "oracle/engine/OraRecordSet.h"
#include "oracle/engine/OraTransaction.h"

namespace kx {
namespace {

using oraenginetest::OutcomeOf;
using oraenginetest::THome;
using oraenginetest::TOraCommandServerTest;
using oraenginetest::TOutcome;

class OraOci7Test : public TOraCommandServerTest {
 protected:
  TOraParamDesc& Param(TOCICommand& command, const std::string& name) {
    auto* param = dynamic_cast<TOraParamDesc*>(command.Params().FindParam(name));
    EXPECT_NE(param, nullptr) << name;
    return *param;
  }
};

INSTANTIATE_TEST_SUITE_P(Homes, OraOci7Test, ::testing::Values(THome::Client73, THome::UseOCI7),
                         oraenginetest::HomeName);

TEST_P(OraOci7Test, TheSessionUsesTheOracle7Style) {
  auto connection = Connected();
  EXPECT_EQ(connection->GetCallStyle(), TOCICallStyle::OCI73);
  EXPECT_EQ(connection->GetCallStyleCommand(), TOCICallStyle::OCI73);
  EXPECT_NE(connection->GetLDA(), nullptr);
  // The 7.3 home offers that style alone; the 19.3 one both.
  const TOCICallStyleSet flags = Home()->Flags;
  EXPECT_TRUE(HasCallStyle(flags, TOCICallStyle::OCI73));
  EXPECT_EQ(HasCallStyle(flags, TOCICallStyle::OCI80), GetParam() == THome::UseOCI7);
  EXPECT_EQ(Integers(*connection, "select 7 from dual"), std::vector<int32_t>{7});
  connection->Disconnect();
}

}  // namespace
}  // namespace kx

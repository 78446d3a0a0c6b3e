// A session's transport in a process forked from the one that opened it:
// every send, receive and break is refused before the transport is
// touched, nothing closes the transport, and the refusal maps
// to "not connected" in an error handle (the call layer reads any failure
// on another process's session as the refusal).  The child is simulated in
// process (SimulatedFork.h).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "NetMemoryVio.h"
#include "NetOutcome.h"
#include "SimulatedFork.h"
#include "TestHex.h"
#include "TnsPeer.h"
#include "core/KxFork.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetPacket.h"

namespace kx {
namespace {

using test::NetOutcome;
using test::TSimulatedChild;
using test::TNetMemoryVio;

const std::string kRefused = std::string("EForkedAway: ") + SForkedAway;

TEST(NetForkTest, AChildNeitherSendsNorReceivesNorBreaksOnTheParentsTransport) {
  struct Row {
    const char* Name;
    std::function<void(TNetMarshaller&)> Use;
  };
  const Row rows[] = {
      {"a request", [](TNetMarshaller& m) {
         m.WriteUB1(3);
         m.FlushData(0);
       }},
      {"a batched request", [](TNetMarshaller& m) {
         m.BatchSends();
         m.WriteUB1(3);
         m.FlushData(0);
         m.ReadUB1();
       }},
      {"a read", [](TNetMarshaller& m) { m.ReadUB1(); }},
      {"a break", [](TNetMarshaller& m) { m.SendBreak(); }},
      {"a reset", [](TNetMarshaller& m) { m.Reset(); }},
  };
  for (const Row& row : rows) {
    // The server's reply waits on the transport, unread.
    TNetMemoryVio vio(tnspeer::Data(test::FromHex("07")));
    TNetMarshaller m;
    m.SetTransport(&vio);
    {
      TSimulatedChild child;
      EXPECT_FALSE(m.OpenedHere()) << row.Name;
      EXPECT_EQ(NetOutcome([&] {
                  row.Use(m);
                  return std::string("went");
                }),
                kRefused)
          << row.Name;
      m.MarkBroken();
      m.Disconnect();
      EXPECT_TRUE(vio.Output.empty()) << row.Name;
      EXPECT_EQ(vio.InputPos, 0u) << row.Name;
      EXPECT_TRUE(vio.GetConnected()) << row.Name;
    }
  }
}

TEST(NetForkTest, TheParentGoesOnWithItsTransport) {
  TNetMemoryVio vio(tnspeer::Data(test::FromHex("07")));
  TNetMarshaller m;
  m.SetTransport(&vio);
  {
    TSimulatedChild child;
    EXPECT_EQ(NetOutcome([&] {
                m.SendBreak();
                return std::string("went");
              }),
              kRefused);
  }
  // The child's refusals changed nothing of the parent's stream.
  EXPECT_TRUE(m.OpenedHere());
  m.SendBreak();
  EXPECT_EQ(vio.Output.size(), 11u);
  EXPECT_EQ(m.ReadUB1(), 7);
  // A transport given in the child is the child's.
  TSimulatedChild child;
  TNetMemoryVio own(tnspeer::Data(test::FromHex("09")));
  m.SetTransport(&own);
  EXPECT_TRUE(m.OpenedHere());
  EXPECT_EQ(m.ReadUB1(), 9);
}

TEST(NetForkTest, ARefusalIsNotConnectedInTheErrorHandle) {
  TNetErrorHandle errors(nullptr);
  EXPECT_EQ(MapException(std::make_exception_ptr(EForkedAway(SForkedAway)), &errors, "db:1521"), -1);
  EXPECT_EQ(errors.Code, 3114);
  EXPECT_EQ(errors.Message, SForkedAway);
}

}  // namespace
}  // namespace kx

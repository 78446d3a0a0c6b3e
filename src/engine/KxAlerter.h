// The alerter base: named database events sent and received by a client.
//
// TKxAlerter holds what every alerter has: the owning connection and
// transaction (borrowed), the names of the events to listen for, whether
// it listens, and the two callbacks through which received events and
// listening errors reach the client.  Sending, starting and stopping are
// the dialect's (the Oracle alerter: database alerts or pipes, with a
// listening thread of its own, from which it calls the callbacks).
//
// An alerter is configured and started by one thread; the callbacks run on
// whatever thread the dialect listens on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/KxExceptions.h"
#include "core/KxObject.h"
#include "core/KxVariant.h"

namespace kx {

class TKxConnection;
class TKxTransaction;

using TKxAlerterEventCallback = std::function<void(const std::string& eventName, const std::string& message)>;
using TKxAlerterErrorCallback = std::function<void(const Exception& e)>;

class TKxAlerter : public TKxObject {
  KX_DECLARE_CLASS(TKxAlerter, TKxObject)

 public:
  // No connection, no event names, not active.
  TKxAlerter() = default;
  ~TKxAlerter() override = default;
  TKxAlerter(const TKxAlerter&) = delete;
  TKxAlerter& operator=(const TKxAlerter&) = delete;

  virtual void SetConnection(TKxConnection* connection) { Connection = connection; }
  virtual void SetTransaction(TKxTransaction* transaction) { Transaction = transaction; }
  // Code 5 (auto-commit) is accepted and changes nothing here; any other
  // code fails an assertion naming it.
  virtual bool SetProp(int32_t prop, const TVariant& value);
  // The base reads no code: every code fails the assertion.
  virtual bool GetProp(int32_t prop, TVariant& value);
  virtual void SendEvent(const std::string& eventName, const std::string& message) = 0;
  // Registers the events of EventNames and starts listening (Active on).
  virtual void Start() = 0;
  // Stops listening (Active off).
  virtual void Stop() = 0;
  virtual bool GetActive() { return Active; }

  TKxConnection* Connection = nullptr;
  TKxTransaction* Transaction = nullptr;
  std::vector<std::string> EventNames;
  bool Active = false;
  TKxAlerterEventCallback OnEvent;
  TKxAlerterErrorCallback OnError;
};

}  // namespace kx

// The `connection_pool` object: pooling of engine connections, switched on
// and tuned from Python.
//
// The module attribute `connection_pool` (the pooling object) holds the
// process-wide switch `enabled` (off at import) and the settings of every
// pool id; its own size attributes address pool 0, the default pool.
// `connection_pool[n]` makes a settings object for pool id n; the settings
// of n come into being, with the defaults, when one of its attributes is
// first read or written.  A connection names its pool with the key PoolId
// and, while pooling is enabled and the key DisablePooling is off, asks
// CurrentPooling() for the settings when it opens (Python_Connection).
//
// The engine's pools behind it are the overflow pools of
// TPythonConnectionPoolManager: they hand out connections that earlier
// users closed and otherwise tell the connection which pool its own new
// connection joins, so closing it hands it back there.
//
// Ownership: the pooling object owns its twin TPythonConnectionPooling and
// through it every settings item; a settings object holds a counted
// reference to the pooling object it was made from, so its item never goes
// before it.  Everything here runs under the interpreter lock; the engine's
// pool manager has its own locks and validation thread.
#pragma once
#include <cstdint>
#include <map>

#include "engine/KxConnectionPool.h"
#include "python/Python_Classes.h"

namespace kx::python {

// The settings of one pool id.  The defaults are those of a new item.
struct TPythonConnectionPool {
  int32_t PoolId = 0;
  int32_t MinPoolSize = 0;
  int32_t MaxPoolSize = 100;
  // Milliseconds a pooled connection may live from its logon; 0: no limit.
  int32_t ConnectionLifetime = 0;
  // Check an idle connection before handing it out again.
  bool Validate = false;
};

// The settings items, at most one per pool id.
class TPythonConnectionPools {
 public:
  // The item of the pool id, or null.
  TPythonConnectionPool* Find(int32_t poolId);
  // A new item with the pool id and the settings, checked as the setters
  // check them; a plain exception when the pool id has an item already.
  TPythonConnectionPool& Add(int32_t poolId, const TPythonConnectionPool& settings);
  // The item of the pool id, added with the defaults when missing.
  TPythonConnectionPool& Get(int32_t poolId);

 private:
  std::map<int32_t, TPythonConnectionPool> FItems;
};

// The twin of a pooling object: the switch and the settings; made with the
// item of the default pool id.
class TPythonConnectionPooling {
 public:
  TPythonConnectionPooling();

  bool Enabled = false;
  TPythonConnectionPools& Pools() { return FPools; }

 private:
  TPythonConnectionPools FPools;
};

// The engine's manager of the module's pools: overflow pools, one manager
// per process, its index in the engine's list kept here.
class TPythonConnectionPoolManager : public TKxOverflowConnectionPoolManager {
  KX_DECLARE_CLASS(TPythonConnectionPoolManager, TKxOverflowConnectionPoolManager)

 public:
  static int32_t GetPoolManagerIndex();
  static void SetPoolManagerIndex(int32_t index);
};

// The settings of the module's current `connection_pool` object (the one
// the latest import made), or null before the first import.
TPythonConnectionPooling* CurrentPooling();

// Makes a pooling object and adds it to the module as `connection_pool`,
// making it the current one.
void AddConnectionPool(PyObject* module);

// The pooling object's type and the settings object's type, both named
// "connection_pool".
extern PyTypeObject ConnectionPoolingType;
extern PyTypeObject ConnectionPoolType;
void FillConnectionPoolTypes();

}  // namespace kx::python

/*
 * Keeps the settings of connection pools by pool id and lets Python read and change them through a
 * pooling object and the per-id settings objects that indexing it gives. Both kinds of object
 * share one layout and point at the same TPythonConnectionPooling, so a change made through one is
 * seen through the others. The size and validate accessors go through PoolItemOf, which adds an
 * entry with default settings for an id it does not find. FillConnectionPoolTypes must run first,
 * then PyType_Ready on both types, then AddConnectionPool, which makes a new pooling object the
 * current one.
 */
#include "python/Python_Pool.h"

#include <structmember.h>

#include <limits>
#include <string>

#include "core/KxFormat.h"
#include "python/Python_Error.h"

namespace kx::python {

namespace {

// The index of the module's manager in the engine's list; -1 while it has
// none.
int32_t gPythonPoolManagerIndex = -1;

// The current pooling object: a counted reference, replaced by each import
// and kept to the end of the process (dropping it after the interpreter is
// gone would free an object without one).
PyObject* gCurrentPooling = nullptr;

// The interpreter object of both types.  In the pooling object PoolId is
// the default pool id, Pooling its own twin and Owner null; in a settings
// object Pooling is the twin of Owner, the pooling object it came from.
struct TPyConnectionPoolObject {
  PyObject_HEAD
  int PoolId;
  // Owned by the pooling object, which deletes it; a settings object only borrows it and relies on
  // Owner to keep it alive.
  TPythonConnectionPooling* Pooling;
  PyObject* Owner;
};

TPyConnectionPoolObject* AsPool(PyObject* self) { return reinterpret_cast<TPyConnectionPoolObject*>(self); }

// Looks the entry up on each call instead of keeping a pointer in the Python object. Because Get
// adds a missing id, even reading an attribute or taking the repr of connection_pool[7] creates
// pool 7 with default settings.
TPythonConnectionPool& PoolItemOf(PyObject* self) {
  return AsPool(self)->Pooling->Pools().Get(static_cast<int32_t>(AsPool(self)->PoolId));
}

// The three integer settings: the field an attribute reads and writes, the
// attribute's name, and the text that refuses a value out of range.
struct TPoolSizeSetting {
  int32_t TPythonConnectionPool::*Field;
  const char* Name;
  const char* Invalid;
};

const TPoolSizeSetting kPoolMinSize{&TPythonConnectionPool::MinPoolSize, "min_size", "Invalid pool size"};
const TPoolSizeSetting kPoolMaxSize{&TPythonConnectionPool::MaxPoolSize, "max_size", "Invalid value"};
const TPoolSizeSetting kPoolLifetime{&TPythonConnectionPool::ConnectionLifetime, "lifetime",
                                     "Invalid connection lifetime"};
// Add runs through this table to check a whole set of settings, so an integer setting left out of
// it would be stored there without a range check.
const TPoolSizeSetting* const kPoolSizeSettings[] = {&kPoolMinSize, &kPoolMaxSize, &kPoolLifetime};

// A getset closure is a plain void pointer, hence the const_cast; the accessors cast it back to
// const and never write through it.
void* SizeClosure(const TPoolSizeSetting& setting) { return const_cast<TPoolSizeSetting*>(&setting); }

// The repr of a refused value, cut to a length a message can show.
std::string ShownValue(PyObject* value) {
  TPyRef text(RunCallerCode(PyObject_Repr, value));
  Py_ssize_t size = 0;
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.Get(), &size) : nullptr;
  if (!utf8) {
    // A repr that fails, or that has no UTF-8 form, leaves a Python error set; it is dropped so
    // that the caller's own message is the one raised.
    PyErr_Clear();
    return std::string("a value of type ") + Py_TYPE(value)->tp_name;
  }
  std::string shown(utf8, static_cast<size_t>(size));
  constexpr size_t kLongest = 40;
  if (shown.size() > kLongest) {
    // Leaves room for the three dots, then steps back while the first byte to be cut off is a
    // UTF-8 continuation byte, so no character is split. If a two-byte character starts at byte
    // 36, cut goes from 37 to 36 and the result is 39 bytes long.
    size_t cut = kLongest - 3;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return shown;
}

// "invalid param type", naming the setting, what it takes and the value
// given (none: the attribute was deleted).
[[noreturn]] void RaisePoolParamType(const char* name, const char* takes, PyObject* value) {
  // Setting min_size to the string 'a' gives "invalid param type: min_size takes an int, not 'a'".
  std::string text = std::string("invalid param type: ") + name;
  if (!value)
    text += " cannot be deleted";
  else
    text += std::string(" takes ") + takes + ", not " + ShownValue(value);
  throw EPythonModuleError("ProgrammingError", text);
}

// ---- attributes ----

PyObject* GetPoolSize(PyObject* self, void* closure) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TPoolSizeSetting& setting = *static_cast<const TPoolSizeSetting*>(closure);
    return CheckPy(PyLong_FromLong(PoolItemOf(self).*setting.Field));
  });
}

// Refuses a wrong type before the pool is looked up, so that failure adds no entry; a value out of
// range is refused after the lookup, when the entry may already have been added.
int SetPoolSize(PyObject* self, PyObject* value, void* closure) {
  return Guarded<int>("OperationalError", -1, [&] {
    const TPoolSizeSetting& setting = *static_cast<const TPoolSizeSetting*>(closure);
    if (ClassifyPythonObject(value) != ptLong) RaisePoolParamType(setting.Name, "an int", value);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
    // On overflow the call also returns -1 but sets no Python error, and -1 can be a real input
    // too, so only the pending error tells a failure apart.
    if (number == -1 && PyErr_Occurred()) throw EPythonError();
    TPythonConnectionPool& item = PoolItemOf(self);
    // The overflow test has to come first, since number is then -1 and not the value given.
    if (overflow == 0 && number == item.*setting.Field) return 0;
    // A value the 32-bit setting cannot hold is refused like a negative one.
    if (overflow != 0 || number < 0 || number > std::numeric_limits<int32_t>::max())
      throw Exception(std::string(setting.Invalid) + ": " + setting.Name + " = " + ShownValue(value) +
                      " (0 to 2147483647)");
    item.*setting.Field = static_cast<int32_t>(number);
    return 0;
  });
}

bool PoolFlagValue(const char* name, PyObject* value) {
  if (ClassifyPythonObject(value) != ptBool) RaisePoolParamType(name, "True or False", value);
  return value == Py_True;
}

PyObject* GetPoolValidate(PyObject* self, void*) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] { return PyBool_FromLong(PoolItemOf(self).Validate); });
}

int SetPoolValidate(PyObject* self, PyObject* value, void*) {
  return Guarded<int>("OperationalError", -1, [&] {
    const bool flag = PoolFlagValue("validate", value);
    // The flag is worked out before this lookup, so a refused value does not create the pool's
    // entry.
    PoolItemOf(self).Validate = flag;
    return 0;
  });
}

// Needs no Guarded wrapper, as it only reads a field and looks up no pool.
PyObject* GetPoolingEnabled(PyObject* self, void*) { return PyBool_FromLong(AsPool(self)->Pooling->Enabled); }

int SetPoolingEnabled(PyObject* self, PyObject* value, void*) {
  return Guarded<int>("OperationalError", -1, [&] {
    AsPool(self)->Pooling->Enabled = PoolFlagValue("enabled", value);
    return 0;
  });
}

// ---- slots ----

PyObject* PoolingNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    if (CountArguments(args, kwargs) != 0)
      throw EPythonModuleError("ProgrammingError", "incorrect number of arguments");
    TPyRef self(CheckPy(type->tp_alloc(type, 0)));
    TPyConnectionPoolObject* object = AsPool(self.Get());
    object->PoolId = 0;
    object->Owner = nullptr;
    // Assigned last: tp_alloc fills the object with zeros, so if this constructor throws,
    // PoolingDealloc finds a null pointer to delete.
    object->Pooling = new TPythonConnectionPooling();
    return self.Release();
  });
}

// Cannot run while a settings object is alive, because each one holds a counted reference in its
// Owner.
void PoolingDealloc(PyObject* self) {
  delete AsPool(self)->Pooling;
  Py_TYPE(self)->tp_free(self);
}

// Leaves Pooling alone, as it belongs to Owner. Dropping Owner may free the pooling object and its
// settings at once, so Pooling must not be used after that.
void PoolDealloc(PyObject* self) {
  Py_CLEAR(AsPool(self)->Owner);
  Py_TYPE(self)->tp_free(self);
}

// connection_pool[n]: the settings of pool id n.
PyObject* PoolingItem(PyObject* self, Py_ssize_t index) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    // The type has no sq_length, so the interpreter does not add a length to negative indexes:
    // connection_pool[-1] arrives as -1 and names pool id -1. The test matters where Py_ssize_t is
    // wider than the 32-bit id.
    if (index < std::numeric_limits<int32_t>::min() || index > std::numeric_limits<int32_t>::max()) {
      PyErr_SetString(PyExc_IndexError, "pool id out of range");
      throw EPythonError();
    }
    // A raw pointer is enough here because nothing after the allocation can throw. The pool's
    // entry is not created yet; that waits for the first use of a setting.
    PyObject* object = CheckPy(ConnectionPoolType.tp_alloc(&ConnectionPoolType, 0));  // new reference
    AsPool(object)->PoolId = static_cast<int>(index);
    AsPool(object)->Pooling = AsPool(self)->Pooling;
    AsPool(object)->Owner = Py_NewRef(self);
    return object;
  });
}

// Without this the interpreter would iterate through the item slot over
// every pool id there is.
PyObject* PoolingIter(PyObject*) {
  PyErr_SetString(PyExc_TypeError, "'connection_pool' object is not iterable");
  return nullptr;
}

PyObject* PoolRepr(PyObject* self) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TPythonConnectionPool& item = PoolItemOf(self);
    return CheckPy(PyUnicode_FromFormat("<connection_pool object at %p; size = %d, max_connections = %d, lifetime = %d>",
                                        self, item.MinPoolSize, item.MaxPoolSize, item.ConnectionLifetime));
  });
}

PyObject* PoolingRepr(PyObject* self) {
  return Guarded<PyObject*>("OperationalError", nullptr, [&] {
    const TPythonConnectionPool& item = PoolItemOf(self);
    return CheckPy(PyUnicode_FromFormat(
        "<connection_pool object at %p; enabled=%s, size = %d, max_connections = %d, lifetime = %d, validate = %s>",
        self, AsPool(self)->Pooling->Enabled ? "True" : "False", item.MinPoolSize, item.MaxPoolSize,
        item.ConnectionLifetime, item.Validate ? "True" : "False"));
  });
}

constexpr const char* kPoolMinSizeDoc =
    "The number of idle connections the pool keeps when it trims itself (default 0).\n";
constexpr const char* kPoolMaxSizeDoc = "The most idle connections the pool keeps (default 100).\n";
constexpr const char* kPoolLifetimeDoc =
    "Milliseconds a pooled connection may live from its logon; 0, the default,\n"
    "means no limit.\n";
constexpr const char* kPoolValidateDoc =
    "Whether an idle connection is checked with the server before it is used\n"
    "again (default `False`).\n";

// Shared by both tables, so the pooling object offers the default pool's settings under the same
// names. The closure tells the common size accessors which field to use.
#define KX_POOL_SETTINGS_GETSET                                                  \
  {"min_size", GetPoolSize, SetPoolSize, kPoolMinSizeDoc, SizeClosure(kPoolMinSize)},             \
  {"max_size", GetPoolSize, SetPoolSize, kPoolMaxSizeDoc, SizeClosure(kPoolMaxSize)},             \
  {"lifetime", GetPoolSize, SetPoolSize, kPoolLifetimeDoc, SizeClosure(kPoolLifetime)},           \
  {"validate", GetPoolValidate, SetPoolValidate, kPoolValidateDoc, nullptr}

PyGetSetDef gPoolGetSet[] = {
    KX_POOL_SETTINGS_GETSET,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef gPoolingGetSet[] = {
    {"enabled", GetPoolingEnabled, SetPoolingEnabled,
     "Whether new connections are pooled (default `False`); a connection can opt\n"
     "out with the key DisablePooling.\n",
     nullptr},
    KX_POOL_SETTINGS_GETSET,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef KX_POOL_SETTINGS_GETSET

// T_INT reads a C int, so PoolId in the object must stay an int. On the pooling object the id
// reads as 0.
PyMemberDef gPoolMembers[] = {
    {"id", T_INT, offsetof(TPyConnectionPoolObject, PoolId), READONLY, "The pool id (the key PoolId).\n"},
    {nullptr, 0, 0, 0, nullptr},
};

PySequenceMethods gPoolingSequence{};

// Without Py_TPFLAGS_BASETYPE neither type can be subclassed from Python. Garbage collection
// support is not needed for Owner, since the reference runs only from a settings object to its
// pooling object and forms no cycle.
void FillPoolTypeCommon(PyTypeObject& t) {
  Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
  t.tp_name = "oracle.connection_pool";
  t.tp_basicsize = sizeof(TPyConnectionPoolObject);
  t.tp_itemsize = 0;
  t.tp_flags = Py_TPFLAGS_DEFAULT;
  t.tp_members = gPoolMembers;
}

}  // namespace

// ---- TPythonConnectionPools ----

TPythonConnectionPool* TPythonConnectionPools::Find(int32_t poolId) {
  auto found = FItems.find(poolId);
  return found == FItems.end() ? nullptr : &found->second;
}

// All checks come before the insertion, so a refused call leaves the map as it was. The id stored
// is the argument, whatever PoolId the settings passed in carry.
TPythonConnectionPool& TPythonConnectionPools::Add(int32_t poolId, const TPythonConnectionPool& settings) {
  if (Find(poolId)) throw Exception(Format("A pool with PoolId = %d already exists", {poolId}));
  for (const TPoolSizeSetting* setting : kPoolSizeSettings)
    if (settings.*setting->Field < 0)
      throw Exception(Format("%s: %s = %d (0 to 2147483647)",
                             {setting->Invalid, setting->Name, settings.*setting->Field}));
  TPythonConnectionPool& item = FItems[poolId];
  item = settings;
  item.PoolId = poolId;
  return item;
}

TPythonConnectionPool& TPythonConnectionPools::Get(int32_t poolId) {
  if (TPythonConnectionPool* item = Find(poolId)) return *item;
  return Add(poolId, TPythonConnectionPool{});
}

// ---- TPythonConnectionPooling ----

TPythonConnectionPooling::TPythonConnectionPooling() { FPools.Add(0, TPythonConnectionPool{}); }

// ---- TPythonConnectionPoolManager ----

int32_t TPythonConnectionPoolManager::GetPoolManagerIndex() { return gPythonPoolManagerIndex; }

void TPythonConnectionPoolManager::SetPoolManagerIndex(int32_t index) { gPythonPoolManagerIndex = index; }

// ---- the module's object ----

TPythonConnectionPooling* CurrentPooling() { return gCurrentPooling ? AsPool(gCurrentPooling)->Pooling : nullptr; }

// Each call starts with fresh default settings. PyModule_AddObjectRef takes its own reference, so
// the one held here can pass to gCurrentPooling; if adding fails, the previous pooling object
// stays current. Py_XSETREF stores the new pointer before it releases the old object, so the
// global never points at a freed one.
void AddConnectionPool(PyObject* module) {
  TPyRef pooling(CheckPy(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(&ConnectionPoolingType))));
  CheckPy(PyModule_AddObjectRef(module, "connection_pool", pooling.Get()));
  Py_XSETREF(gCurrentPooling, pooling.Release());
}

PyTypeObject ConnectionPoolingType{};
PyTypeObject ConnectionPoolType{};

// Sets no tp_alloc or tp_free; PyType_Ready fills them in from the base type, and the slots above
// call them. The pool type gets no tp_new, so Python code cannot construct one directly and
// settings objects come from PoolingItem.
void FillConnectionPoolTypes() {
  PyTypeObject& pool = ConnectionPoolType;
  FillPoolTypeCommon(pool);
  pool.tp_dealloc = PoolDealloc;
  pool.tp_repr = PoolRepr;
  pool.tp_getset = gPoolGetSet;
  pool.tp_doc = "The settings of one connection pool, `connection_pool[pool_id]`.\n";

  PyTypeObject& pooling = ConnectionPoolingType;
  FillPoolTypeCommon(pooling);
  pooling.tp_dealloc = PoolingDealloc;
  pooling.tp_repr = PoolingRepr;
  pooling.tp_getset = gPoolingGetSet;
  pooling.tp_new = PoolingNew;
  pooling.tp_iter = PoolingIter;
  gPoolingSequence.sq_item = PoolingItem;
  pooling.tp_as_sequence = &gPoolingSequence;
  pooling.tp_doc =
      "Pooling of connections: `enabled` switches it on for connections opened\n"
      "afterwards; the other attributes are the settings of the default pool, and\n"
      "`connection_pool[pool_id]` answers the settings of the pool a connection\n"
      "names with the key PoolId.\n";
}

}  // namespace kx::python

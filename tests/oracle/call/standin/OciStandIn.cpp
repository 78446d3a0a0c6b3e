// A stand-in for the Oracle client library, loaded by the tests through
// OCIDLL so that homes, tables, environments and service contexts run their
// real dlopen/dlsym road.  It is no Oracle: it exports a chosen set of the
// call-interface names, keeps handles as small records, answers from small
// tables and writes every call into a log the tests read.
//
// One source, built once per client it imitates (KX_STANDIN_VERSION):
//   800   exports no version probe at all             -> a client 8.0
//   817   OCIEnvCreate                                -> 8.1
//   1020  OCIClientVersion (10.2.0.4.0) and the 9.x/10.1 probes, no
//         OCILobRead2                                 -> 10.2
//   1900  OCIClientVersion (19.3.0.0.0), every probe  -> 19
// Every build also exports names that the table must leave empty whatever
// the library has (the direct-only entries, the optional XML stream entry)
// and names of groups that only newer clients admit, so the fill rules show.
//
// The StandIn* functions are the tests' controls: reset, the version the
// client reports, failures to inject, live handles and the call log.  All
// state sits behind one lock.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#ifndef KX_STANDIN_VERSION
#error KX_STANDIN_VERSION must name the client version to imitate
#endif

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kSuccess = 0;
constexpr int32_t kError = -1;
constexpr int32_t kInvalidHandle = -2;
constexpr int32_t kNoData = 100;
constexpr uint32_t kEnvType = 1;
constexpr uint32_t kErrorType = 2;
constexpr uint32_t kSvcCtxType = 3;
constexpr uint32_t kUtf16Mode = 0x4000;
constexpr uint32_t kAttrEnvUtf16 = 209;

struct Handle {
  uint32_t Type = 0;
  bool Descriptor = false;
  uint32_t Mode = 0;       // environments: the creation mode
  Handle* Env = nullptr;   // the environment it was made from
  int32_t ErrorCode = 0;   // error handles: the current error
  std::string ErrorText;   // UTF-8
  std::map<uint32_t, std::vector<uint8_t>> Attributes;
};

struct Failure {
  int32_t Status;
  int32_t Code;
  std::string Text;
};

struct ClientVersion {
  int32_t Parts[5];
};

ClientVersion DefaultClientVersion() {
#if KX_STANDIN_VERSION == 1900
  return {{19, 3, 0, 0, 0}};
#else
  return {{10, 2, 0, 4, 0}};
#endif
}

struct State {
  std::mutex Lock;
  std::set<Handle*> Live;
  std::map<std::string, Failure> Failures;
  std::string Log;
  ClientVersion Version = DefaultClientVersion();
  uint32_t InitializeMode = 0;  // from OCIInitialize, for OCIEnvInit
};

State& TheState() {
  static State state;
  return state;
}

void AppendNumber(std::string& out, int64_t value, int base = 10) {
  char text[24];
  if (base == 16) out += "0x";
  auto [end, ec] = std::to_chars(text, text + sizeof(text), value, base);
  (void)ec;
  out.append(text, end);
}

// One log line: the function name and its interesting arguments.
void LogCall(State& state, std::string_view name, std::initializer_list<std::pair<int64_t, int>> args = {}) {
  state.Log.append(name);
  for (auto [value, base] : args) {
    state.Log += ' ';
    AppendNumber(state.Log, value, base);
  }
  state.Log += '\n';
}

Handle* LiveHandle(State& state, const void* p) {
  auto* handle = static_cast<Handle*>(const_cast<void*>(p));
  return state.Live.count(handle) ? handle : nullptr;
}

// The failure injected for the next call of `name`, taken out of the table.
bool TakeFailure(State& state, std::string_view name, Failure& failure) {
  auto it = state.Failures.find(std::string(name));
  if (it == state.Failures.end()) return false;
  failure = it->second;
  state.Failures.erase(it);
  return true;
}

void SetError(Handle* errorHandle, int32_t code, std::string text) {
  if (!errorHandle || errorHandle->Type != kErrorType) return;
  errorHandle->ErrorCode = code;
  errorHandle->ErrorText = std::move(text);
}

// Logs the call and answers an injected failure, recording its error in
// the call's error handle.  True when the call is to return `status`.
bool Enter(State& state, std::string_view name, std::initializer_list<std::pair<int64_t, int>> args,
           const void* errorHandle, int32_t& status) {
  LogCall(state, name, args);
  Failure failure;
  if (!TakeFailure(state, name, failure)) return false;
  SetError(LiveHandle(state, errorHandle), failure.Code, failure.Text);
  status = failure.Status;
  return true;
}

Handle* NewHandle(State& state, uint32_t type, bool descriptor, Handle* env) {
  auto* handle = new Handle;
  handle->Type = type;
  handle->Descriptor = descriptor;
  handle->Env = env;
  state.Live.insert(handle);
  return handle;
}

int32_t FreeHandle(State& state, void* p, uint32_t type, bool descriptor) {
  Handle* handle = LiveHandle(state, p);
  if (!handle || handle->Type != type || handle->Descriptor != descriptor) return kInvalidHandle;
  state.Live.erase(handle);
  delete handle;
  return kSuccess;
}

// UTF-8 (as the tests write it) to UTF-16LE bytes; enough for the texts
// the tests use: one-, two- and three-byte sequences, and four-byte ones
// as surrogate pairs.
std::vector<uint8_t> Utf16Bytes(std::string_view text) {
  std::vector<uint8_t> out;
  auto put = [&out](uint32_t unit) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, len = 2;
    }
    for (size_t k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// Copies an error text into a caller's buffer in the environment's form,
// cut to the buffer with its terminator.
void CopyErrorText(const std::string& text, bool utf16, void* buffer, uint32_t bufferSize) {
  if (!buffer || bufferSize == 0) return;
  std::vector<uint8_t> bytes = utf16 ? Utf16Bytes(text) : std::vector<uint8_t>(text.begin(), text.end());
  const uint32_t terminator = utf16 ? 2 : 1;
  if (bufferSize < terminator) return;
  uint32_t count = static_cast<uint32_t>(bytes.size());
  if (count > bufferSize - terminator) count = (bufferSize - terminator) & (utf16 ? ~1u : ~0u);
  std::memcpy(buffer, bytes.data(), count);
  std::memset(static_cast<uint8_t*>(buffer) + count, 0, terminator);
}

int32_t NewEnvironment(State& state, void** envp, uint32_t mode) {
  if (!envp) return kInvalidHandle;
  Handle* env = NewHandle(state, kEnvType, false, nullptr);
  env->Mode = mode;
  env->Env = env;
  *envp = env;
  return kSuccess;
}

// A function present only so that the table has something to find under
// its name; never called with arguments.
#define STANDIN_PRESENT(Name)                  \
  STANDIN_EXPORT int32_t Name() {              \
    State& state = TheState();                 \
    std::lock_guard lock(state.Lock);          \
    LogCall(state, #Name);                     \
    return kSuccess;                           \
  }

}  // namespace

// ---- controls ----

STANDIN_EXPORT void StandInReset() {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  state.Failures.clear();
  state.Log.clear();
  state.Version = DefaultClientVersion();
  state.InitializeMode = 0;
}

STANDIN_EXPORT void StandInSetClientVersion(int32_t major, int32_t minor, int32_t update, int32_t patch,
                                            int32_t port) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  state.Version = {{major, minor, update, patch, port}};
}

// The next call of `function` returns `status`, with code and text as its
// error (for OCIErrorGet: as the error it reports).
STANDIN_EXPORT void StandInFailNext(const char* function, int32_t status, int32_t code, const char* text) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  state.Failures[function] = {status, code, text ? text : ""};
}

STANDIN_EXPORT void StandInSetError(void* errorHandle, int32_t code, const char* text) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  SetError(LiveHandle(state, errorHandle), code, text ? text : "");
}

// Live handles (descriptors included) of a type; type 0 counts all.
STANDIN_EXPORT int32_t StandInLiveHandles(uint32_t type) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t count = 0;
  for (const Handle* handle : state.Live)
    if (type == 0 || handle->Type == type) ++count;
  return count;
}

// The log since the last reset; returns its full length and copies what
// fits, zero-terminated.
STANDIN_EXPORT size_t StandInLog(char* buffer, size_t size) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  if (buffer && size > 0) {
    const size_t count = state.Log.size() < size - 1 ? state.Log.size() : size - 1;
    std::memcpy(buffer, state.Log.data(), count);
    buffer[count] = 0;
  }
  return state.Log.size();
}

// ---- the client's version ----

#if KX_STANDIN_VERSION >= 1020
STANDIN_EXPORT void OCIClientVersion(int32_t* major, int32_t* minor, int32_t* update, int32_t* patch,
                                     int32_t* port) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  LogCall(state, "OCIClientVersion");
  int32_t* out[5] = {major, minor, update, patch, port};
  for (int i = 0; i < 5; ++i)
    if (out[i]) *out[i] = state.Version.Parts[i];
}
STANDIN_PRESENT(OCISessionPoolCreate)
STANDIN_PRESENT(OCIStmtFetch2)
STANDIN_PRESENT(OCILobWrite2)
#endif
#if KX_STANDIN_VERSION >= 1900
STANDIN_PRESENT(OCIArrayDescriptorFree)
#endif

// ---- environments ----

STANDIN_EXPORT int32_t OCIInitialize(uint32_t mode, void*, void*, void*, void*) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIInitialize", {{mode, 16}}, nullptr, status)) return status;
  state.InitializeMode = mode;
  return kSuccess;
}

STANDIN_EXPORT int32_t OCIEnvInit(void** envp, uint32_t mode, size_t, void**) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIEnvInit", {{mode, 16}}, nullptr, status)) return status;
  return NewEnvironment(state, envp, state.InitializeMode);
}

#if KX_STANDIN_VERSION >= 817
STANDIN_EXPORT int32_t OCIEnvCreate(void** envp, uint32_t mode, void*, void*, void*, void*, size_t, void**) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIEnvCreate", {{mode, 16}}, nullptr, status)) return status;
  return NewEnvironment(state, envp, mode);
}

STANDIN_EXPORT int32_t OCIEnvNlsCreate(void** envp, uint32_t mode, void*, void*, void*, void*, size_t, void**,
                                       uint16_t charset, uint16_t nationalCharset) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIEnvNlsCreate", {{mode, 16}, {charset, 10}, {nationalCharset, 10}}, nullptr, status))
    return status;
  return NewEnvironment(state, envp, mode);
}
#endif

// ---- handles and descriptors ----

STANDIN_EXPORT int32_t OCIHandleAlloc(const void* parent, void** handlep, uint32_t type, size_t, void**) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIHandleAlloc", {{type, 10}}, nullptr, status)) return status;
  Handle* env = LiveHandle(state, parent);
  if (!env || env->Type != kEnvType || !handlep || type < 2 || type > 9) return kInvalidHandle;
  *handlep = NewHandle(state, type, false, env);
  return kSuccess;
}

STANDIN_EXPORT int32_t OCIHandleFree(void* handle, uint32_t type) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIHandleFree", {{type, 10}}, nullptr, status)) return status;
  return FreeHandle(state, handle, type, false);
}

STANDIN_EXPORT int32_t OCIDescriptorAlloc(const void* parent, void** descriptorp, uint32_t type, size_t, void**) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIDescriptorAlloc", {{type, 10}}, nullptr, status)) return status;
  Handle* env = LiveHandle(state, parent);
  if (!env || env->Type != kEnvType || !descriptorp || type < 50 || type > 80) return kInvalidHandle;
  *descriptorp = NewHandle(state, type, true, env);
  return kSuccess;
}

STANDIN_EXPORT int32_t OCIDescriptorFree(void* descriptor, uint32_t type) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIDescriptorFree", {{type, 10}}, nullptr, status)) return status;
  return FreeHandle(state, descriptor, type, true);
}

// ---- attributes and errors ----

STANDIN_EXPORT int32_t OCIAttrGet(const void* target, uint32_t type, void* value, uint32_t* size,
                                  uint32_t attribute, void* errorHandle) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCIAttrGet", {{type, 10}, {attribute, 10}}, errorHandle, status)) return status;
  Handle* handle = LiveHandle(state, target);
  if (!handle || handle->Type != type || !value) return kInvalidHandle;
  if (type == kEnvType && attribute == kAttrEnvUtf16) {
    *static_cast<uint8_t*>(value) = (handle->Mode & kUtf16Mode) ? 1 : 0;
    if (size) *size = 1;
    return kSuccess;
  }
  auto it = handle->Attributes.find(attribute);
  if (it == handle->Attributes.end()) {
    SetError(LiveHandle(state, errorHandle), 24315, "ORA-24315: illegal attribute type\n");
    return kError;
  }
  std::memcpy(value, it->second.data(), it->second.size());
  if (size) *size = static_cast<uint32_t>(it->second.size());
  return kSuccess;
}

STANDIN_EXPORT int32_t OCIAttrSet(void* target, uint32_t type, void* value, uint32_t size, uint32_t attribute,
                                  void* errorHandle) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  // Integer attributes come with size 0: four bytes.
  const uint32_t bytes = size == 0 ? 4 : size;
  int64_t shown = 0;
  if (bytes == 4 && value) {
    int32_t v;
    std::memcpy(&v, value, 4);
    shown = v;
  }
  int32_t status = kSuccess;
  if (Enter(state, "OCIAttrSet", {{type, 10}, {attribute, 10}, {shown, 10}}, errorHandle, status)) return status;
  Handle* handle = LiveHandle(state, target);
  if (!handle || handle->Type != type || !value) return kInvalidHandle;
  const auto* p = static_cast<const uint8_t*>(value);
  handle->Attributes[attribute].assign(p, p + bytes);
  return kSuccess;
}

STANDIN_EXPORT int32_t OCIErrorGet(void* handle, uint32_t recordNumber, void*, int32_t* errorCode, void* buffer,
                                   uint32_t bufferSize, uint32_t type) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  LogCall(state, "OCIErrorGet", {{recordNumber, 10}, {bufferSize, 10}, {type, 10}});
  Handle* errorHandle = LiveHandle(state, handle);
  if (!errorHandle || type != kErrorType || errorHandle->Type != kErrorType) return kInvalidHandle;
  const bool utf16 = errorHandle->Env && (errorHandle->Env->Mode & kUtf16Mode);
  Failure failure;
  if (TakeFailure(state, "OCIErrorGet", failure)) {
    if (errorCode) *errorCode = failure.Code;
    CopyErrorText(failure.Text, utf16, buffer, bufferSize);
    return failure.Status;
  }
  if (recordNumber != 1 || errorHandle->ErrorCode == 0) return kNoData;
  if (errorCode) *errorCode = errorHandle->ErrorCode;
  CopyErrorText(errorHandle->ErrorText, utf16, buffer, bufferSize);
  return kSuccess;
}

// ---- sessions ----

STANDIN_EXPORT int32_t OCISessionGet(void* env, void* errorHandle, void** svcCtx, void*, const void*,
                                     uint32_t poolNameLength, const void*, uint32_t, void**, uint32_t*,
                                     int32_t* found, uint32_t mode) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCISessionGet", {{poolNameLength, 10}, {mode, 10}}, errorHandle, status)) return status;
  Handle* environment = LiveHandle(state, env);
  if (!environment || environment->Type != kEnvType || !svcCtx) return kInvalidHandle;
  *svcCtx = NewHandle(state, kSvcCtxType, false, environment);
  if (found) *found = 0;
  return kSuccess;
}

STANDIN_EXPORT int32_t OCISvcCtxToLda(void* svcCtx, void* errorHandle, void*) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCISvcCtxToLda", {}, errorHandle, status)) return status;
  return LiveHandle(state, svcCtx) ? kSuccess : kInvalidHandle;
}

STANDIN_EXPORT int32_t OCILdaToSvcCtx(void** svcCtx, void* errorHandle, void*) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  int32_t status = kSuccess;
  if (Enter(state, "OCILdaToSvcCtx", {}, errorHandle, status)) return status;
  return svcCtx && LiveHandle(state, *svcCtx) ? kSuccess : kInvalidHandle;
}

// ---- names that show the fill rules ----

// The OCI 8 groups every client has.
STANDIN_PRESENT(OCILobRead)
STANDIN_PRESENT(OCINumberAssign)
STANDIN_PRESENT(ociepgoe)
// Direct-only entries: the table leaves them empty even when a library has
// the names.
STANDIN_PRESENT(OCIStmtPrepareDirect)
STANDIN_PRESENT(OCIObjectGetValueDirect)
STANDIN_PRESENT(OCIObjectGetRefDirect)
// Admitted from client 8.1, 9.0 and 10.0: exported by every build, so that
// an older version leaves them empty although the library has them.
STANDIN_PRESENT(OCIDirPathAbort)
STANDIN_PRESENT(OCIDateTimeCheck)
STANDIN_PRESENT(OCIRowidToChar)
STANDIN_PRESENT(OCIStmtPrepare2)
STANDIN_PRESENT(OCIPStreamRead)
#if KX_STANDIN_VERSION != 1020
STANDIN_PRESENT(OCILobRead2)
#endif
// The Oracle 7 interface, in the old clients only.
#if KX_STANDIN_VERSION < 1020
STANDIN_EXPORT int32_t opinit(uint32_t mode) {
  State& state = TheState();
  std::lock_guard lock(state.Lock);
  LogCall(state, "opinit", {{mode, 10}});
  return kSuccess;
}
STANDIN_PRESENT(olog)
#endif

#include "core/KxProcess.h"

#include <dlfcn.h>
#if defined(__GLIBC__)
#include <link.h>
#endif
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>

#include "core/KxFork.h"

namespace kx {

namespace {

// One call handed to the main thread.  The caller waits on the future, so
// Method outlives the request's run; the promise's state is shared, so the
// caller may leave as soon as it is fulfilled.
struct TSyncRequest {
  const std::function<void()>* Method;
  std::promise<void> Done;
};

// A forked child starts a new queue (RenewSyncQueue): the callers of the
// requests left in the inherited one are threads of the parent.
struct TSyncQueue {
  std::mutex Lock;
  std::deque<TSyncRequest> Requests;
};
TForkRenewed<TSyncQueue> gSyncQueue;

// The path of the binary that holds this code, as the dynamic loader knows
// it, symbolic links resolved; empty when the lookup fails.
std::string ModulePath() {
  void* anchor = reinterpret_cast<void*>(&GetModuleFileName);
  Dl_info info{};
  const char* path = nullptr;
#if defined(__GLIBC__)
  struct link_map* map = nullptr;
  if (dladdr1(anchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
  // The main program's entry has an empty name, and dli_fname then holds
  // argv[0], which may be relative to a directory we have since left.
  path = (map && map->l_name && map->l_name[0]) ? map->l_name : "/proc/self/exe";
#else
  if (dladdr(anchor, &info) == 0) return {};
  path = info.dli_fname;
#endif
  if (!path || !*path) path = info.dli_fname;
  if (!path || !*path) return {};
  if (char* resolved = realpath(path, nullptr)) {
    std::string result(resolved);
    std::free(resolved);
    return result;
  }
  return info.dli_fname ? std::string(info.dli_fname) : std::string();
}

}  // namespace

TIsClassFunc IsClassHook = nullptr;

bool IsClassByName(const TKxObject* obj, const TClassInfo* aClass) {
  return InheritsFromClassName(obj, aClass->Name);
}

bool IsClassByReference(const TKxObject* obj, const TClassInfo* aClass) {
  return obj && obj->ClassType()->InheritsFrom(aClass);
}

bool InheritsFromClassName(const TKxObject* obj, std::string_view name) {
  if (!obj) return false;
  for (const TClassInfo* c = obj->ClassType(); c; c = c->Parent)
    if (name == c->Name) return true;
  return false;
}

void InstallIsClassHook() { IsClassHook = &IsClassByName; }

void RemoveIsClassHook() { IsClassHook = nullptr; }

std::unique_ptr<TEvent> CreateEventObject(bool initialState) {
  return std::make_unique<TEvent>(true, initialState);
}

bool IsMainThread() {
#if defined(__APPLE__)
  return pthread_main_np() != 0;
#else
  return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
#endif
}

bool IsCurrentThread(pthread_t threadId) { return pthread_equal(threadId, pthread_self()) != 0; }

void SynchronizeMethod(TThread*, const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  std::future<void> done;
  {
    TSyncQueue& queue = *gSyncQueue;
    std::lock_guard<std::mutex> lock(queue.Lock);
    queue.Requests.push_back(TSyncRequest{&method, {}});
    done = queue.Requests.back().Done.get_future();
  }
  done.get();  // raises the routine's exception, if any
}

void RenewSyncQueue() { gSyncQueue.Renew(); }

void SynchronizeMethod(void (*proc)()) { SynchronizeMethod(nullptr, std::function<void()>(proc)); }

bool CheckSynchronize() {
  if (!IsMainThread()) return false;
  std::deque<TSyncRequest> batch;
  {
    TSyncQueue& queue = *gSyncQueue;
    std::lock_guard<std::mutex> lock(queue.Lock);
    batch.swap(queue.Requests);
  }
  for (TSyncRequest& request : batch) {
    try {
      (*request.Method)();
      request.Done.set_value();
    } catch (...) {
      request.Done.set_exception(std::current_exception());
    }
  }
  return !batch.empty();
}

std::string GetModuleFileName() {
  const std::string path = ModulePath();
  return path.substr(path.rfind('/') + 1);
}

std::string GetModuleDirectory() {
  const std::string path = ModulePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace kx

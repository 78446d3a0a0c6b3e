// Class tests, events and routines about the running process.
//
// IsClassHook is the process-wide class test that the rest of the library
// calls to ask whether an object is of a given class.  It is null until the
// core start-up installs IsClassByName (this library always runs loaded
// into a host process, where class identities are not to be trusted across
// modules, so classes are matched by name) and is only read afterwards.
//
// SynchronizeMethod runs a routine on the process's main thread.  A host
// interpreter has no message loop of ours, so a routine handed over by
// another thread waits in a queue until the main thread calls
// CheckSynchronize (the module's entry points do on every call); the caller
// blocks until it has run and receives any exception it raised.  On the
// main thread the routine simply runs.
//
// Everything here is thread-safe; none of the routines raises except where
// noted.
#pragma once

#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxObject.h"
#include "core/KxPersistent.h"
#include "core/KxSync.h"

namespace kx {

using TIsClassFunc = bool (*)(const TKxObject* obj, const TClassInfo* aClass);

// The installed class test; null before start-up.
extern TIsClassFunc IsClassHook;

// InheritsFromClassName(obj, aClass->Name).
bool IsClassByName(const TKxObject* obj, const TClassInfo* aClass);
// False for null obj; true when obj's class is aClass or descends from it.
bool IsClassByReference(const TKxObject* obj, const TClassInfo* aClass);
// False for null obj; true when obj's class or an ancestor bears exactly
// `name` (case-sensitive).
bool InheritsFromClassName(const TKxObject* obj, std::string_view name);

// Start-up step: installs IsClassByName as IsClassHook; the shut-down step
// removes it.
void InstallIsClassHook();
void RemoveIsClassHook();

// A new manual-reset event in the given state; the caller owns it.
std::unique_ptr<TEvent> CreateEventObject(bool initialState);

// Whether the calling thread is the process's main (initial) thread.
bool IsMainThread();
bool IsCurrentThread(pthread_t threadId);

// Runs method on the main thread and waits for it; an exception it raises
// is raised again in the caller.  `thread` names the calling thread and may
// be null; it does not change what happens.
void SynchronizeMethod(TThread* thread, const std::function<void()>& method);
void SynchronizeMethod(void (*proc)());
template <class T>
void SynchronizeMethod(T* obj, void (T::*method)()) {
  SynchronizeMethod(nullptr, [obj, method] { (obj->*method)(); });
}
// On the main thread: runs every routine queued by SynchronizeMethod, in
// the order queued, and answers whether any ran.  Elsewhere: does nothing
// and answers false.
bool CheckSynchronize();
// In a forked child: a new queue, the inherited one left as it is.
void RenewSyncQueue();

// True when both the routine parts and both the object parts are equal.
inline bool SameMethod(const void* codeA, const void* dataA, const void* codeB, const void* dataB) {
  return codeA == codeB && dataA == dataB;
}

// The file name, without directory, of the binary that holds this library,
// symbolic links resolved; empty when it cannot be found.
std::string GetModuleFileName();
// The directory of that file, ending in "/"; empty when it cannot be found.
std::string GetModuleDirectory();

// dest->Assign(source).
inline void AssignPersistent(const TPersistent* source, TPersistent* dest) { dest->Assign(source); }

}  // namespace kx

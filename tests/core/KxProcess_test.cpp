/*
 * Tests runtime class checks, events, thread identity, calls handed to the main thread, module
 * paths and copying between persistent objects. The class tests share four small classes; the
 * remaining tests mostly build their own objects. The calls made with SynchronizeMethod on another
 * thread run when the main thread calls CheckSynchronize, so these tests count on running on the
 * main thread themselves. PlainRoutine reports through two globals, which the test using it reads
 * after joining its worker.
 */
#include "core/KxProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/KxExceptions.h"
#include "core/KxLists.h"

namespace kx {
namespace {

class TBase : public TKxObject {
  KX_DECLARE_CLASS(TBase, TKxObject)
};
class TDerived : public TBase {
  KX_DECLARE_CLASS(TDerived, TBase)
};
// Differs from TBase by one letter's case and derives from the root, so a comparison blind to case
// would wrongly match the two.
class Tbase : public TKxObject {
  KX_DECLARE_CLASS(Tbase, TKxObject)
};

namespace elsewhere {
// Unrelated to kx::TBase, but declared under the same name.
class TBase : public TKxObject {
  KX_DECLARE_CLASS(TBase, TKxObject)
};
}  // namespace elsewhere

// Nothing here sets the hook, so it must already be in place when the tests start. The table in
// the next test relies on that when it expects the hook to answer by name.
TEST(ClassTest, StartupInstallsTheNameTest) { EXPECT_EQ(IsClassHook, &IsClassByName); }

// The two tests part only for classes of the same name: elsewhere::TBase passes as TBase by name,
// not by reference. A null object is no instance of anything.
TEST(ClassTest, ByNameAndByReference) {
  TKxObject root;
  TBase base;
  TDerived derived;
  Tbase lower;
  elsewhere::TBase namesake;
  struct Row {
    const char* what;
    const TKxObject* obj;
    const TClassInfo* cls;
    bool byName;
    bool byReference;
  } rows[] = {
      {"null object", nullptr, TBase::StaticClass(), false, false},
      {"same class", &base, TBase::StaticClass(), true, true},
      {"derived class", &derived, TBase::StaticClass(), true, true},
      {"root class", &derived, TKxObject::StaticClass(), true, true},
      {"parent is not child", &base, TDerived::StaticClass(), false, false},
      {"root is not child", &root, TBase::StaticClass(), false, false},
      {"unrelated, same name", &namesake, TBase::StaticClass(), true, false},
      {"same name, other way", &derived, elsewhere::TBase::StaticClass(), true, false},
      {"name differs in case", &lower, TBase::StaticClass(), false, false},
      {"name differs in case, reversed", &base, Tbase::StaticClass(), false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsClassHook(r.obj, r.cls), r.byName) << r.what;
    EXPECT_EQ(IsClassByName(r.obj, r.cls), r.byName) << r.what;
    EXPECT_EQ(IsClassByReference(r.obj, r.cls), r.byReference) << r.what;
  }
}

// The whole name must match: other case, a trailing blank and an empty name all fail. The root
// answers to "TObject", not to its C++ name TKxObject.
TEST(ClassTest, InheritsFromClassNameIsExact) {
  TDerived derived;
  struct Row {
    const TKxObject* obj;
    const char* name;
    bool want;
  } rows[] = {
      {&derived, "TDerived", true}, {&derived, "TBase", true},   {&derived, "TObject", true},
      {&derived, "tbase", false},   {&derived, "TBase ", false}, {&derived, "", false},
      {nullptr, "TObject", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(InheritsFromClassName(r.obj, r.name), r.want) << "name '" << r.name << "'";
}

TEST(Process, EventObjectIsManualReset) {
  std::unique_ptr<TEvent> off = CreateEventObject(false);
  EXPECT_FALSE(off->WaitFor(0));
  off->SetEvent();
  EXPECT_TRUE(off->WaitFor(0));
  // A second wait succeeds because the first one left the event set; only ResetEvent clears it.
  EXPECT_TRUE(off->WaitFor(0)) << "a wait reset the event";
  off->ResetEvent();
  EXPECT_FALSE(off->WaitFor(0));
  EXPECT_TRUE(CreateEventObject(true)->WaitFor(0));
}

TEST(Process, ThreadTests) {
  EXPECT_TRUE(IsMainThread());
  EXPECT_TRUE(IsCurrentThread(pthread_self()));
  // Both flags start at the opposite of the expected result, so a worker that never ran would fail
  // the test.
  std::atomic<bool> workerMain{true}, workerSelf{false};
  pthread_t workerId{};
  {
    TThread worker([&] {
      workerMain = IsMainThread();
      workerId = pthread_self();
      workerSelf = IsCurrentThread(workerId);
    });
    worker.Join();
    EXPECT_FALSE(IsCurrentThread(worker.Handle()));
  }
  EXPECT_FALSE(workerMain.load());
  EXPECT_TRUE(workerSelf.load());
}

// Code and data must both be equal. A null in either place is compared like any other value, so
// two null code pointers with the same data match.
TEST(Process, SameMethod) {
  int a = 0, b = 0;
  // The two functions are never called here; they only supply two distinct code addresses.
  void* f = reinterpret_cast<void*>(&GetModuleFileName);
  void* g = reinterpret_cast<void*>(&GetModuleDirectory);
  struct Row {
    const void *codeA, *dataA, *codeB, *dataB;
    bool want;
  } rows[] = {
      {f, &a, f, &a, true},  {f, &a, f, &b, false},          {f, &a, g, &a, false},
      {f, nullptr, f, nullptr, true}, {nullptr, &a, nullptr, &a, true},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(SameMethod(r.codeA, r.dataA, r.codeB, r.dataB), r.want) << "row " << i;
  }
}

// A plain function pointer carries no context, so PlainRoutine can report its runs only through
// globals.
int gPlainRuns = 0;
bool gPlainOnMain = false;
void PlainRoutine() {
  ++gPlainRuns;
  gPlainOnMain = IsMainThread();
}

struct TCounter {
  int Runs = 0;
  bool OnMain = false;
  void Bump() {
    ++Runs;
    OnMain = IsMainThread();
  }
};

// On the main thread the call runs before SynchronizeMethod returns: nothing is left for
// CheckSynchronize, and an exception goes straight to the caller.
TEST(Synchronize, MainThreadRunsDirectly) {
  int runs = 0;
  SynchronizeMethod(nullptr, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(CheckSynchronize()) << "a main-thread call was queued";
  EXPECT_THROW(SynchronizeMethod(nullptr, [] { throw EKxError(1, "direct"); }), EKxError);
}

TEST(Synchronize, OtherThreadsWaitForTheMainThread) {
  gPlainRuns = 0;
  TCounter counter;
  std::atomic<bool> finished{false};
  std::atomic<bool> workerDrained{true};
  bool lambdaOnMain = false;
  int seenAfterReturn = -1;
  int errorCode = 0;
  std::string errorText;
  TThread worker([&] {
    // Called off the main thread, CheckSynchronize must run nothing and return false.
    workerDrained = CheckSynchronize();
    SynchronizeMethod(nullptr, [&] { lambdaOnMain = IsMainThread(); });
    SynchronizeMethod(&PlainRoutine);
    SynchronizeMethod(&counter, &TCounter::Bump);
    // Read right after the call returns: 1 shows that the main thread had already finished Bump by
    // then.
    seenAfterReturn = counter.Runs;
    // An exception thrown while the main thread runs the call comes out of SynchronizeMethod on
    // the worker, with its code and text.
    try {
      SynchronizeMethod(nullptr, [] { throw EKxError(42, "from the main thread"); });
    } catch (const EKxError& e) {
      errorCode = e.ErrorCode;
      errorText = e.Message();
    }
    // Must stay last: it ends the main thread's loop, and a call made after it would wait for a
    // drain that no longer comes.
    finished = true;
  });
  int drains = 0;
  // Joining before this loop would deadlock, since the worker waits for the main thread to run its
  // calls. Four calls, each pending alone, make four successful drains.
  while (!finished.load()) {
    if (CheckSynchronize()) ++drains;
    std::this_thread::yield();
  }
  worker.Join();
  EXPECT_FALSE(workerDrained.load());
  EXPECT_EQ(drains, 4) << "each call waits for its own run";
  EXPECT_TRUE(lambdaOnMain);
  EXPECT_EQ(gPlainRuns, 1);
  EXPECT_TRUE(gPlainOnMain);
  EXPECT_EQ(counter.Runs, 1);
  EXPECT_TRUE(counter.OnMain);
  EXPECT_EQ(seenAfterReturn, 1);
  EXPECT_EQ(errorCode, 42);
  EXPECT_EQ(errorText, "from the main thread");
  EXPECT_FALSE(CheckSynchronize());
}

TEST(Process, ModuleFileAndDirectory) {
  // The core library is linked into this test program, so the module that
  // holds it is the running executable.
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(GetModuleFileName(), exe.filename().string());
  const std::string dir = GetModuleDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir + GetModuleFileName(), exe.string());

  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back below for later tests.
  // The check in between is an EXPECT, which lets the test go on to that line even when it fails.
  std::filesystem::current_path("/");
  EXPECT_EQ(GetModuleDirectory() + GetModuleFileName(), exe.string()) << "depends on the cwd";
  std::filesystem::current_path(cwd);
}

TEST(Process, AssignPersistentCopiesThroughAssign) {
  TStrValueStringList source, dest;
  source.Add("k", "v");
  AssignPersistent(&source, &dest);
  ASSERT_EQ(dest.Count(), 1);
  EXPECT_EQ(dest.GetValue(0), "v");
}

}  // namespace
}  // namespace kx

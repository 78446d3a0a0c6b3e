#include "memdata/SharedObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace kx {
namespace {

int gDestroyed = 0;

class TProbe : public TSharedObject {
  KX_DECLARE_CLASS(TProbe, TSharedObject)

 protected:
  ~TProbe() override { ++gDestroyed; }
};

TEST(SharedObject, LastReleaseDestroys) {
  gDestroyed = 0;
  auto* p = new TProbe;
  EXPECT_EQ(p->RefCount(), 1);
  p->AddRef();
  EXPECT_EQ(p->RefCount(), 2);
  p->Release();
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(p->RefCount(), 1);
  p->Release();
  EXPECT_EQ(gDestroyed, 1);
  ReleaseRef(nullptr);
}

TEST(SharedObject, InterfaceReferenceCounts) {
  gDestroyed = 0;
  auto* p = new TProbe;
  IKxUnknown* intf = Marshal::GetIUnknownForObject(p);
  EXPECT_EQ(p->RefCount(), 2);
  Marshal::AddRef(intf);
  EXPECT_EQ(p->RefCount(), 3);
  Marshal::Release(intf);
  Marshal::Release(intf);
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(Marshal::GetIUnknownForObject(nullptr), nullptr);
  Marshal::Release(intf);
  EXPECT_EQ(gDestroyed, 1);
}

TEST(SharedObject, HandleIsTheObject) {
  auto* p = new TProbe;
  EXPECT_EQ(p->GetHandle(), p);
  EXPECT_EQ(p->GetHandle(), p);
  EXPECT_EQ(p->RefCount(), 1);
  p->Release();
}

// A stand-in for the blob class that can put its count where a stale
// reference would find it.
class TBlob : public TSharedObject {
  KX_DECLARE_CLASS(TBlob, TSharedObject)

 public:
  void ForceCount(int32_t n) { FRefCount = n; }
};

TEST(SharedObject, ReleaseAtZeroRaisesWithClassName) {
  auto* blob = new TBlob;
  for (int32_t bad : {0, -2}) {
    blob->ForceCount(bad);
    try {
      blob->Release();
      FAIL();
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.Message(), "TBlob.Free RefCount = " + std::to_string(bad));
    }
    EXPECT_EQ(blob->RefCount(), bad);  // unchanged
  }
  blob->ForceCount(0);
  try {
    blob->CheckValid();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid SharedObject");
  }
  blob->ForceCount(1);
  blob->CheckValid();
  blob->Release();
}

TEST(SharedObject, VariantCarriage) {
  auto* p = new TProbe;
  TVariant v;
  SharedObjectToVariant(p, v);
  EXPECT_EQ(v.VarType(), varByRef);
  EXPECT_EQ(VariantToSharedObject(v), p);
  EXPECT_EQ(p->RefCount(), 1);
  EXPECT_EQ(VariantToSharedObject(TVariant::Null()), nullptr);
  EXPECT_EQ(VariantToSharedObject(TVariant()), nullptr);
  EXPECT_EQ(VariantToSharedObject(TVariant::FromByRef(nullptr)), nullptr);
  EXPECT_THROW(VariantToSharedObject(TVariant(int32_t(1))), EAssertionFailed);
  struct TNotShared : TKxObject {
    uint64_t a = 0, b = 0;
  } other;
  try {
    VariantToSharedObject(TVariant::FromByRef(&other));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid SharedObject");
  }
  p->Release();
}

// Payloads that are not live shared objects are refused without being read
// (the sanitizers report any read of the foreign or freed block).  Only
// builds with the registry promise that; the others read a cookie.
TEST(SharedObject, ForeignAndFreedPayloadsAreNotRead) {
  if (!TSharedObject::KeepsRegistry) GTEST_SKIP() << "no registry in this build";
  auto small = std::make_unique<uint32_t>(0x4A424F53);
  auto live = TSharedRef<TProbe>::Adopt(new TProbe);
  // Freed last, so that no later object can take over its address.
  auto* freed = new TProbe;
  void* freedAddress = freed;
  freed->Release();
  struct Row {
    const char* label;
    void* payload;
    bool shared;
  } rows[] = {
      {"4-byte block", small.get(), false},
      {"freed object", freedAddress, false},
      {"inside a live object", reinterpret_cast<char*>(live.Get()) + 8, false},
      {"live object", live.Get(), true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TSharedObject::IsSharedObject(r.payload), r.shared) << r.label;
    TVariant v = TVariant::FromByRef(r.payload);
    if (r.shared) {
      EXPECT_EQ(VariantToSharedObject(v), r.payload) << r.label;
      continue;
    }
    try {
      VariantToSharedObject(v);
      ADD_FAILURE() << r.label;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid SharedObject") << r.label;
    }
  }
}

TEST(SharedObject, RegistryUnderConcurrentCreation) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&failures, t] {
      std::vector<TSharedRef<TProbe>> mine;
      for (int i = 0; i < 3000; ++i) {
        mine.push_back(TSharedRef<TProbe>::Adopt(new TProbe));
        if (i % 3 == 2) mine.erase(mine.begin() + i % static_cast<int>(mine.size()));
        for (size_t k = mine.size() >= 4 ? mine.size() - 4 : 0; k < mine.size(); ++k)
          if (!TSharedObject::IsSharedObject(mine[k].Get())) ++failures[t];
      }
      // Removals in between leave every live object findable.
      for (const auto& obj : mine)
        if (!TSharedObject::IsSharedObject(obj.Get())) ++failures[t];
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(SharedObject, SharedRefHoldsOneReference) {
  gDestroyed = 0;
  {
    auto a = TSharedRef<TProbe>::Adopt(new TProbe);
    auto b = a;
    EXPECT_EQ(a->RefCount(), 2);
    TSharedRef<TProbe> c = std::move(b);
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(gDestroyed, 1);
}

TEST(SharedObject, AssignRefMovesOneHolder) {
  gDestroyed = 0;
  auto* a = new TProbe;
  auto* b = new TProbe;
  TProbe* field = nullptr;
  AssignRef(field, a);
  EXPECT_EQ(a->RefCount(), 2);
  AssignRef(field, a);  // the same object: no change
  EXPECT_EQ(a->RefCount(), 2);
  AssignRef(field, b);
  EXPECT_EQ(a->RefCount(), 1);
  EXPECT_EQ(b->RefCount(), 2);
  a->Release();
  EXPECT_EQ(gDestroyed, 1);
  b->Release();  // field is now the only holder
  EXPECT_EQ(gDestroyed, 1);
  AssignRef(field, static_cast<TProbe*>(nullptr));
  EXPECT_EQ(field, nullptr);
  EXPECT_EQ(gDestroyed, 2);
}

TEST(SharedObject, VariantObjectHoldsValue) {
  auto v = TSharedRef<TVariantObject>::Adopt(new TVariantObject);
  v->Value = TVariant("text");
  EXPECT_EQ(v->Value.AsString(), "text");
  EXPECT_STREQ(v->ClassName(), "TVariantObject");
}

TEST(SharedObject, UnitServices) {
  // Data objects of earlier tests move the counter on; the start-up step
  // sets it back.
  SharedObjectStartup();
  EXPECT_EQ(RefreshCounter.load(), 1);
  EXPECT_EQ(BlockAllocSize, 16384);
  std::string text = "x";
  StringHook(text);
  EXPECT_EQ(text, "");
  NotifyLongOperationStart(nullptr);  // no hook: nothing happens
  NotifyLongOperationEnd();
  static int calls;
  calls = 0;
  LongOperationEndHook = [] { ++calls; };
  NotifyLongOperationEnd();
  LongOperationEndHook = nullptr;
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(RaiseError("boom"), Exception);
}

// Data objects on several threads take generations at once: none is lost
// and none is handed out twice.
TEST(SharedObject, RefreshCounterIsAtomic) {
  const int32_t before = RefreshCounter.load();
  constexpr int kThreads = 4, kEach = 20000;
  std::vector<std::vector<int32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(++RefreshCounter);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(RefreshCounter.load(), before + kThreads * kEach);
  std::vector<bool> seen(kThreads * kEach, false);
  for (const auto& list : taken)
    for (int32_t g : list) {
      ASSERT_GT(g, before);
      ASSERT_LE(g, before + kThreads * kEach);
      EXPECT_FALSE(seen[static_cast<size_t>(g - before - 1)]) << g;
      seen[static_cast<size_t>(g - before - 1)] = true;
    }
  RefreshCounter.store(before);
}

}  // namespace
}  // namespace kx

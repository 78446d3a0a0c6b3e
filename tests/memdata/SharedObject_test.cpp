#include "memdata/SharedObject.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(RefreshCounter, 1);
  EXPECT_EQ(BlockAllocSize, 16384);
  std::string text = "x";
  StringHook(text);
  EXPECT_EQ(text, "");
  NotifyLongOperationStart(nullptr);  // no hook: nothing happens
  NotifyLongOperationEnd();
  static int calls = 0;
  LongOperationEndHook = [] { ++calls; };
  NotifyLongOperationEnd();
  LongOperationEndHook = nullptr;
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(RaiseError("boom"), Exception);
}

}  // namespace
}  // namespace kx

// The class root of the library.
//
// Every class that takes part in class tests derives from TKxObject and
// declares itself with KX_DECLARE_CLASS(Name, Parent), which gives it a
// static TClassInfo: its declared name and its parent's info.  Class tests
// (IsClassHook and friends) walk that chain, so a class is identified by its
// name, not by its C++ type.  TClassInfo objects are immutable statics and
// may be read from any thread.
#pragma once

#include <cstring>

namespace kx {

struct TClassInfo {
  const char* Name;
  const TClassInfo* Parent;

  bool InheritsFrom(const TClassInfo* other) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
      if (c == other) return true;
    return false;
  }
};

class TKxObject {
 public:
  virtual ~TKxObject() = default;

  static const TClassInfo* StaticClass() {
    static const TClassInfo info{"TObject", nullptr};
    return &info;
  }
  virtual const TClassInfo* ClassType() const { return StaticClass(); }
  const char* ClassName() const { return ClassType()->Name; }
};

// dynamic_cast<T*>, with the common case (an object of class T itself)
// answered by one compare of class infos instead of the run-time walk of
// the type tree.  T must declare its own class (KX_DECLARE_CLASS): one that
// did not would answer its parent's info.
template <class T, class U>
T* ClassCast(U* object) {
  if (!object) return nullptr;
  if (object->ClassType() == T::StaticClass()) return static_cast<T*>(object);
  return dynamic_cast<T*>(object);
}

}  // namespace kx

// Declares the class info of a TKxObject descendant.  Name must be the class's
// own identifier: class tests compare it.
#define KX_DECLARE_CLASS(Name, ParentClass)                                   \
 public:                                                                      \
  static const ::kx::TClassInfo* StaticClass() {                              \
    static const ::kx::TClassInfo info{#Name, ParentClass::StaticClass()};    \
    return &info;                                                             \
  }                                                                           \
  const ::kx::TClassInfo* ClassType() const override { return StaticClass(); }

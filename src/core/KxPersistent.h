// The assignable base class.
//
// TPersistent is the root of objects that copy themselves into one another:
// Dest.Assign(Source) asks Source to copy itself into Dest through Source's
// virtual AssignTo, and a class that does not know the destination leaves
// it to the base, which refuses with EConvertError "Cannot assign a <source
// class> to a <destination class>".  Neither operation locks; callers own
// both objects for the length of the call.
#pragma once

#include "core/KxObject.h"

namespace kx {

class TPersistent : public TKxObject {
  KX_DECLARE_CLASS(TPersistent, TKxObject)

 public:
  // Copies source into this object through source->AssignTo(this); a null
  // source raises the assignment error naming "nil".
  virtual void Assign(const TPersistent* source);
  // Copies this object into dest; the base raises the assignment error.
  virtual void AssignTo(TPersistent* dest) const;

 protected:
  // Raises EConvertError "Cannot assign a <source or nil> to a <this class>".
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace kx

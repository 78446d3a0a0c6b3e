// The assignable base class.
//
// TPersistent is the root of objects that copy themselves into one another:
// Dest.Assign(Source) asks Source to copy itself into Dest through Source's
// virtual AssignTo, and a class that does not know the destination leaves
// it to the base, which refuses with EConvertError "Cannot assign a <source
// class> to a <destination class>".  Neither operation locks; callers own
// both objects for the length of the call.
//
// Stored object data: an object's state kept as named property values
// (a stored component's data) goes through a filer.  DefineProperties is
// the object's hook for properties that are not plain fields: it declares
// each by name with a reader, a writer and whether there is data to keep.
// TPropertyWriter collects the values of the declared properties that have
// data; TPropertyReader hands stored values to the readers of the
// properties of the same names (compared without regard to ASCII case, as
// property names are) and keeps the values no declared property took.
// Values are variants: text, integers, booleans.  Filers are used by one
// thread with their object.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/KxObject.h"
#include "core/KxVariant.h"

namespace kx {

class TFiler;

class TPersistent : public TKxObject {
  KX_DECLARE_CLASS(TPersistent, TKxObject)

 public:
  // Copies source into this object through source->AssignTo(this); a null
  // source raises the assignment error naming "nil".
  virtual void Assign(const TPersistent* source);
  // Copies this object into dest; the base raises the assignment error.
  virtual void AssignTo(TPersistent* dest) const;
  // Declares the properties kept in stored data beyond the plain fields;
  // none here.
  virtual void DefineProperties(TFiler& filer) { (void)filer; }

 protected:
  // Raises EConvertError "Cannot assign a <source or nil> to a <this class>".
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

// The one interface DefineProperties talks to.
class TFiler {
 public:
  using TReadProc = std::function<void(const TVariant& value)>;
  using TWriteProc = std::function<TVariant()>;

  virtual ~TFiler() = default;
  // A property called `name`: read takes a stored value (null: the property
  // is never read), write gives the value to store (null: never written)
  // and is asked only when hasData.
  virtual void DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc& write,
                              bool hasData) = 0;
};

// Stored values handed to an object's declared properties.
class TPropertyReader : public TFiler {
 public:
  explicit TPropertyReader(std::vector<std::pair<std::string, TVariant>> values) : FValues(std::move(values)) {}
  // Each stored value of a declared property's name goes to its reader, in
  // the stored order, and leaves the values not taken.
  void DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc& write, bool hasData) override;
  // Runs the object's DefineProperties over the stored values.
  void ReadProperties(TPersistent& object) { object.DefineProperties(*this); }
  // The stored values no declared property took, in the stored order.
  const std::vector<std::pair<std::string, TVariant>>& Unread() const { return FValues; }

 private:
  std::vector<std::pair<std::string, TVariant>> FValues;
};

// The values of an object's declared properties, in declaration order.
class TPropertyWriter : public TFiler {
 public:
  void DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc& write, bool hasData) override;
  // Runs the object's DefineProperties and collects what it writes.
  void WriteProperties(TPersistent& object) { object.DefineProperties(*this); }
  const std::vector<std::pair<std::string, TVariant>>& Values() const { return FValues; }

 private:
  std::vector<std::pair<std::string, TVariant>> FValues;
};

}  // namespace kx

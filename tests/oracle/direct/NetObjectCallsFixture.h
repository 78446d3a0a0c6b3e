// What the tests of direct mode's object routines share: a session whose
// type cache reads a fake dictionary, the handles the routines take, and a
// type looked up by name through them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "NetObjectTypes.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetObjects.h"

namespace kx::test {

struct TObjectCallsFixture {
  // The session's type cache owns source.
  explicit TObjectCallsFixture(TFakeTypeSource* source) : Source(source) {
    Session.Context.TypeCache().SetSource(std::unique_ptr<TNetTypeSource>(Source));
  }

  // The type's handle, pinned by name.
  void* Type(const char* schema, const char* name) {
    void* type = nullptr;
    EXPECT_EQ(DirectOCITypeByName(Env, Err, Context, schema, static_cast<uint32_t>(std::strlen(schema)), name,
                                  static_cast<uint32_t>(std::strlen(name)), nullptr, 0, 10, 0, &type),
              OCI_SUCCESS)
        << Error.Message;
    return type;
  }

  TObjectSession Session;
  TFakeTypeSource* Source;
  TNetErrorHandle Error{&Session.Environment};
  void* Env = Session.Environment.AsHandle();
  void* Err = Error.AsHandle();
  void* Context = Session.Context.AsHandle();
};

}  // namespace kx::test

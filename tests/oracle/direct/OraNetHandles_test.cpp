// Tests of the direct-mode handle objects: creation by OCI type, the owner
// chain and its text form, the attribute tables, text attribute results and
// the reference-counted holder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TestHex.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"

using namespace kx;
using kx::test::ToHex;

namespace oranet_handles_test {

// A shared-holder target that reports its destruction.
class TCountedTarget : public TKxObject {
 public:
  // The counter is borrowed by reference, so it must outlive the target. The tests declare it
  // before any holder for that reason.
  explicit TCountedTarget(int& destroyed) : FDestroyed(destroyed) {}
  ~TCountedTarget() override { ++FDestroyed; }

 private:
  int& FDestroyed;
};

// The size is a byte count, not a character count: five narrow characters give ten hex digits. A
// null address yields "(null)" and the size is not looked at.
std::string ReturnedHex(void* address, uint32_t size) {
  return address ? ToHex(static_cast<const uint8_t*>(address), size) : "(null)";
}

}  // namespace oranet_handles_test

using namespace oranet_handles_test;

TEST(OraNetHandles, HandleTypesMakeTheirClasses) {
  // Stands first so that it outlives the handles made below, which point back to it as their
  // owner.
  TNetEnvironmentHandle environment(0);
  struct TCase {
    uint32_t Type;
    const char* ClassName;  // null: the type is refused
  };
  const TCase cases[] = {
      {OCI_HTYPE_ERROR, "TNetErrorHandle"},
      {OCI_HTYPE_SERVER, "TNetServerHandle"},
      {OCI_HTYPE_SESSION, "TNetSessionHandle"},
      {OCI_HTYPE_DESCRIBE, "TNetDescribeHandle"},
      {0, nullptr},
      {OCI_HTYPE_ENV, nullptr},  // environments come from OCIEnvCreate only
      {OCI_HTYPE_BIND, nullptr},
      {OCI_HTYPE_DEFINE, nullptr},
      {10, nullptr},
      {OCI_DTYPE_ROWID, nullptr},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TNetHandle> handle = CreateNetHandle(c.Type, &environment);
    // A refused type comes back as an empty pointer, so the row ends here, before anything is
    // dereferenced.
    if (!c.ClassName) {
      EXPECT_EQ(handle, nullptr) << c.Type;
      continue;
    }
    ASSERT_NE(handle, nullptr) << c.Type;
    EXPECT_STREQ(handle->ClassName(), c.ClassName) << c.Type;
    EXPECT_EQ(handle->Owner(), &environment) << c.Type;
  }
}

TEST(OraNetHandles, DescriptorTypesMakeTheirClasses) {
  TNetEnvironmentHandle environment(0);
  struct TCase {
    uint32_t Type;
    const char* ClassName;
  };
  // Several types share one class, so the class name alone cannot show that the requested type
  // reached the object. The checks on the held value below cover that.
  const TCase cases[] = {
      {OCI_DTYPE_ROWID, "TNetRowidDescriptor"},
      {OCI_DTYPE_INTERVAL_YM, "TNetIntervalDescriptor"},
      {OCI_DTYPE_INTERVAL_DS, "TNetIntervalDescriptor"},
      {OCI_DTYPE_TIMESTAMP, "TNetTimestampDescriptor"},
      {OCI_DTYPE_TIMESTAMP_TZ, "TNetTimestampDescriptor"},
      {OCI_DTYPE_TIMESTAMP_LTZ, "TNetTimestampDescriptor"},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TNetHandle> descriptor = CreateNetDescriptor(c.Type, &environment);
    ASSERT_NE(descriptor, nullptr) << c.Type;
    EXPECT_STREQ(descriptor->ClassName(), c.ClassName) << c.Type;
    EXPECT_TRUE(descriptor->ClassType()->InheritsFrom(TNetDescriptor::StaticClass())) << c.Type;
    // The cast yields null for the other descriptor classes, so this check runs for the three
    // timestamp types only. The value must remember which of the three it was made for and start
    // empty.
    if (auto* timestamp = dynamic_cast<TNetTimestampDescriptor*>(descriptor.get())) {
      EXPECT_EQ(timestamp->Value.DescriptorType(), static_cast<int32_t>(c.Type));
      EXPECT_TRUE(timestamp->Value.IsEmpty());
    }
    if (auto* interval = dynamic_cast<TNetIntervalDescriptor*>(descriptor.get())) {
      // Both interval types make the same class; the value tells them apart, year-month for one
      // and not for the other.
      EXPECT_EQ(interval->Value->IsYearMonth(), c.Type == OCI_DTYPE_INTERVAL_YM);
      EXPECT_TRUE(interval->Value->IsEmpty());
    }
  }
  // Refusal is a null result here too, as with handles.
  for (uint32_t type : {0u, 1u, 2u, 51u, 52u, 53u, 55u, 57u, 58u, 59u, 60u, 61u, 64u, 65u, 66u, 67u, 71u, 72u,
                        73u, 75u, 200u})
    EXPECT_EQ(CreateNetDescriptor(type, &environment), nullptr) << type;
  auto rowid = CreateNetDescriptor(OCI_DTYPE_ROWID, &environment);
  // Twenty-six hex digits are 13 bytes: a new descriptor starts with its physical rowid zeroed.
  EXPECT_EQ(ToHex(static_cast<TNetRowidDescriptor*>(rowid.get())->PhysicalRowid), "00000000000000000000000000");
}

TEST(OraNetHandles, InstancesAreCounted) {
  // The count is shared by the whole process, so the test compares against a starting value
  // instead of assuming zero.
  const int64_t before = TNetHandle::InstanceCount();
  {
    TNetEnvironmentHandle environment(0);
    auto error = CreateNetHandle(OCI_HTYPE_ERROR, &environment);
    auto timestamp = CreateNetDescriptor(OCI_DTYPE_TIMESTAMP_TZ, &environment);
    // The three are the environment, the error handle and the timestamp descriptor: environments
    // and descriptors count like other handles.
    EXPECT_EQ(TNetHandle::InstanceCount(), before + 3);
    // Destroying one descriptor takes the count from three above the start to two; leaving the
    // block removes the remaining two.
    timestamp.reset();
    EXPECT_EQ(TNetHandle::InstanceCount(), before + 2);
  }
  EXPECT_EQ(TNetHandle::InstanceCount(), before);
}

TEST(OraNetHandles, HandleValueIsTheObject) {
  TNetEnvironmentHandle environment(0);
  TNetErrorHandle error(&environment);
  // Callers hold handles as untyped pointers. The value must be the same on each call and lead
  // back to the same object, whether read as the base class or as the concrete one.
  void* value = error.AsHandle();
  EXPECT_EQ(value, error.AsHandle());
  EXPECT_EQ(TNetHandle::FromHandle(value), &error);
  EXPECT_EQ(TNetHandle::HandleAs<TNetErrorHandle>(value), &error);
  EXPECT_EQ(TNetHandle::FromHandle(nullptr), nullptr);
}

TEST(OraNetHandles, TextFormFollowsTheEnvironmentAtTheRoot) {
  // The mode is a bit mask: the two flags are picked out from among others, and the second
  // environment shows that unrelated bits set neither.
  TNetEnvironmentHandle utf16(OCI_UTF16 | OCI_NCHAR_LITERAL_REPLACE_ON | OCI_OBJECT);
  TNetEnvironmentHandle plain(OCI_THREADED | OCI_OBJECT);
  EXPECT_TRUE(utf16.Utf16);
  EXPECT_TRUE(utf16.NCharLiteralReplace);
  EXPECT_FALSE(plain.Utf16);
  EXPECT_FALSE(plain.NCharLiteralReplace);
  TNetServerHandle server(&utf16);
  // Two steps from the root: the descriptor belongs to the server handle, which belongs to the
  // environment. The text form is found by following the owners upwards.
  TNetTimestampDescriptor nested(&server, OCI_DTYPE_TIMESTAMP);
  EXPECT_EQ(nested.Environment(), &utf16);
  EXPECT_TRUE(nested.Utf16());
  EXPECT_TRUE(TNetHandle::Utf16Of(nested.AsHandle()));
  // With no owner there is no environment to ask, and the text form falls back to narrow bytes
  // instead of failing.
  TNetErrorHandle orphan(nullptr);
  EXPECT_EQ(orphan.Environment(), nullptr);
  EXPECT_FALSE(orphan.Utf16());
  EXPECT_FALSE(TNetHandle::Utf16Of(nullptr));
  TNetErrorHandle plainError(&plain);
  EXPECT_FALSE(plainError.Utf16());
}

TEST(OraNetHandles, AttributeTables) {
  TNetEnvironmentHandle environment(0);
  TNetErrorHandle error(&environment);
  TNetServerHandle server(&environment);
  TNetSessionHandle session(&environment);
  TNetRowidDescriptor rowid(&environment);
  TNetTimestampDescriptor timestamp(&environment, OCI_DTYPE_TIMESTAMP);
  enum TWay { Get, Set };
  struct TCase {
    TNetHandle* Handle;
    uint32_t Attribute;
    TWay Way;
    int32_t Status;
  };
  // The three session texts can be set, but reading the user name or password back is refused. An
  // attribute that a handle does not support answers OCI_INVALID_HANDLE, although the handle
  // itself is valid.
  const TCase cases[] = {
      {&environment, OCI_ATTR_ENV_UTF16, Get, OCI_SUCCESS},
      {&environment, OCI_ATTR_ENV_UTF16, Set, OCI_SUCCESS},
      {&environment, OCI_ATTR_USERNAME, Get, OCI_INVALID_HANDLE},
      {&environment, OCI_ATTR_USERNAME, Set, OCI_INVALID_HANDLE},
      {&session, OCI_ATTR_USERNAME, Set, OCI_SUCCESS},
      {&session, OCI_ATTR_PASSWORD, Set, OCI_SUCCESS},
      {&session, OCI_ATTR_CLIENT_IDENTIFIER, Set, OCI_SUCCESS},
      {&session, OCI_ATTR_USERNAME, Get, OCI_INVALID_HANDLE},
      {&session, OCI_ATTR_PASSWORD, Get, OCI_INVALID_HANDLE},
      {&session, OCI_ATTR_ENV_UTF16, Set, OCI_INVALID_HANDLE},
      {&error, OCI_ATTR_ENV_UTF16, Get, OCI_INVALID_HANDLE},
      {&error, OCI_ATTR_USERNAME, Set, OCI_INVALID_HANDLE},
      {&server, OCI_ATTR_ENV_UTF16, Get, OCI_INVALID_HANDLE},
      {&server, 6, Set, OCI_INVALID_HANDLE},
      {&rowid, 1, Get, OCI_INVALID_HANDLE},
      {&timestamp, 1, Get, OCI_INVALID_HANDLE},
  };
  for (const TCase& c : cases) {
    // Two bytes make a whole text in either form: "ab" as narrow bytes, or one UTF-16 unit. That
    // matters because the second row sets the environment's UTF-16 attribute before the session
    // rows run.
    uint8_t value[8] = {'a', 'b', 0, 0, 0, 0, 0, 0};
    uint32_t size = 2;
    const int32_t status = c.Way == Get ? c.Handle->GetAttr(value, &size, c.Attribute, &error)
                                        : c.Handle->SetAttr(value, size, c.Attribute, &error);
    EXPECT_EQ(status, c.Status) << c.Handle->ClassName() << " attribute " << c.Attribute
                                << (c.Way == Get ? " get" : " set");
  }
  // These handles have no numbered parameters, unlike the error handle, which hands out its batch
  // errors this way. A refusal must leave the caller's pointer untouched.
  for (const TNetHandle* handle : {static_cast<TNetHandle*>(&environment), static_cast<TNetHandle*>(&session)}) {
    void* descriptor = nullptr;
    EXPECT_EQ(const_cast<TNetHandle*>(handle)->GetParam(&error, &descriptor, 1), OCI_INVALID_HANDLE);
    EXPECT_EQ(descriptor, nullptr);
  }
  // Refused attributes record nothing.
  EXPECT_EQ(error.Code, 0);
}

TEST(OraNetHandles, EnvironmentUtf16Attribute) {
  for (uint32_t mode : {0u, static_cast<uint32_t>(OCI_UTF16)}) {
    TNetEnvironmentHandle environment(mode);
    // The filler bytes show how far the call writes: an answer wider than one byte would overwrite
    // more than the first of them.
    uint8_t value[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(environment.GetAttr(value, nullptr, OCI_ATTR_ENV_UTF16, nullptr), OCI_SUCCESS);
    // One byte wide.
    EXPECT_EQ(ToHex(value, 4), mode ? "01eeeeee" : "00eeeeee");
  }
  TNetEnvironmentHandle environment(0);
  // The session is made while the environment is still narrow. Its text is nevertheless read as
  // UTF-16 after the switch, so the form is looked up at the time of the call, not fixed at
  // creation.
  TNetSessionHandle session(&environment);
  uint8_t on = 1;
  ASSERT_EQ(environment.SetAttr(&on, 1, OCI_ATTR_ENV_UTF16, nullptr), OCI_SUCCESS);
  EXPECT_TRUE(environment.Utf16);
  // Texts set from now on are read as UTF-16.
  const char16_t user[] = u"SCOTT";
  // The length is in bytes and leaves out the terminator: five characters of two bytes give 10.
  ASSERT_EQ(session.SetAttr(const_cast<char16_t*>(user), 10, OCI_ATTR_USERNAME, nullptr), OCI_SUCCESS);
  EXPECT_EQ(session.UserName, "SCOTT");
  uint8_t off = 0;
  ASSERT_EQ(environment.SetAttr(&off, 1, OCI_ATTR_ENV_UTF16, nullptr), OCI_SUCCESS);
  EXPECT_FALSE(environment.Utf16);
}

TEST(OraNetHandles, SessionTextsAreConvertedFromTheCallersForm) {
  struct TCase {
    uint32_t Mode;
    uint32_t Attribute;
    std::u16string Wide;  // given as UTF-16LE in a UTF-16 environment
    std::string Narrow;   // given as bytes otherwise
    const char* Stored;
  };
  // From UTF-16 the accented letter U+00E9 is stored as the UTF-8 bytes C3 A9. In a narrow
  // environment the bytes are kept as given, even a lone E9, which is not valid UTF-8. An empty
  // text is accepted.
  const TCase cases[] = {
      {OCI_UTF16, OCI_ATTR_USERNAME, u"SCOTT", "", "SCOTT"},
      {OCI_UTF16, OCI_ATTR_PASSWORD, u"ti\u00e9ger", "", "ti\xC3\xA9ger"},
      {OCI_UTF16, OCI_ATTR_CLIENT_IDENTIFIER, u"app-1", "", "app-1"},
      {0, OCI_ATTR_USERNAME, u"", "sc\xE9", "sc\xE9"},
      {0, OCI_ATTR_PASSWORD, u"", "tiger", "tiger"},
      {0, OCI_ATTR_CLIENT_IDENTIFIER, u"", "", ""},
  };
  for (const TCase& c : cases) {
    TNetEnvironmentHandle environment(c.Mode);
    TNetSessionHandle session(&environment);
    const void* value = c.Mode ? static_cast<const void*>(c.Wide.data()) : c.Narrow.data();
    // Sizes are passed in bytes, so the wide length is doubled: the six-character password gives
    // 12.
    const uint32_t size = static_cast<uint32_t>(c.Mode ? c.Wide.size() * 2 : c.Narrow.size());
    ASSERT_EQ(session.SetAttr(const_cast<void*>(value), size, c.Attribute, nullptr), OCI_SUCCESS) << c.Stored;
    const std::string& stored = c.Attribute == OCI_ATTR_USERNAME   ? session.UserName
                                : c.Attribute == OCI_ATTR_PASSWORD ? session.Password
                                                                   : session.ClientIdentifier;
    EXPECT_EQ(stored, c.Stored) << c.Attribute;
  }
}

TEST(OraNetHandles, ReturnTextKeepsTheLastTextReadFromTheHandle) {
  TNetEnvironmentHandle utf16(OCI_UTF16);
  TNetEnvironmentHandle plain(0);
  // Owned by the narrow environment, yet the UTF-16 rows below get wide text: the environment
  // passed to the call decides the form, not the handle's owner.
  TNetHandle handle(&plain);
  struct TCase {
    const TNetEnvironmentHandle* Environment;
    const char* Text;
    const char* Expected;  // hex, "(null)" for no address
  };
  const TCase cases[] = {
      {&plain, "EMPNO", "454d504e4f"},
      {&plain, "caf\xC3\xA9", "636166c3a9"},
      {&utf16, "caf\xC3\xA9", "630061006600e900"},
      {&utf16, "", "(null)"},
      {&plain, "", "(null)"},
      {nullptr, "X", "58"},
  };
  for (const TCase& c : cases) {
    // Both outputs start with values no row expects, so the empty texts show that the call really
    // writes a null address and a zero size.
    void* address = reinterpret_cast<void*>(1);
    uint32_t size = 99;
    ASSERT_EQ(handle.ReturnText(c.Environment, &address, &size, c.Text), OCI_SUCCESS);
    EXPECT_EQ(ReturnedHex(address, size), c.Expected) << c.Text;
    // Two hex digits stand for one byte, so "630061006600e900" with its 16 digits means a size of
    // 8.
    EXPECT_EQ(size, std::string(c.Expected) == "(null)" ? 0u : std::strlen(c.Expected) / 2) << c.Text;
  }
  // A second text replaces the first; no terminator is added.
  void* first = nullptr;
  void* second = nullptr;
  uint32_t size = 0;
  handle.ReturnText(&plain, &first, &size, "DEPTNO");
  handle.ReturnText(&plain, &second, &size, "SAL");
  // Only the second address is read. The handle keeps a single text, so the first address cannot
  // be relied on once the second call has been made.
  EXPECT_EQ(ReturnedHex(second, size), "53414c");
}

TEST(OraNetHandles, SharedRefCounts) {
  int destroyed = 0;
  // Release on a count of 2 keeps the target; the last one frees both.
  auto* ref = new TNetSharedRef(std::make_unique<TCountedTarget>(destroyed));
  // A new holder already counts its creator, so one Release without any AddRef is enough to free
  // it.
  EXPECT_EQ(ref->RefCount(), 1);
  EXPECT_TRUE(ref->IsAssigned());
  ref->AddRef();
  TNetSharedRef::Release(ref);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(ref->RefCount(), 1);
  EXPECT_TRUE(ref->IsAssigned());
  // This gives up the last reference, so the pointer must not be used afterwards; only the outside
  // counter can still be checked.
  TNetSharedRef::Release(ref);
  EXPECT_EQ(destroyed, 1);
  TNetSharedRef::Release(nullptr);
  TNetSharedRef::ReleaseAndClear(nullptr);

  // ReleaseAndClear frees the target at once; the holder lives on, empty,
  // while others hold it.
  ref = new TNetSharedRef(std::make_unique<TCountedTarget>(destroyed));
  ref->AddRef();
  // The counter carries on from the first half, going from 1 to 2 here, while the reference count
  // drops from 2 to 1.
  TNetSharedRef::ReleaseAndClear(ref);
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(ref->IsAssigned());
  EXPECT_EQ(ref->RefCount(), 1);
  // The holder outlived its target and still has one reference, which has to be given up or the
  // holder would leak.
  TNetSharedRef::Release(ref);

  // An empty holder.
  ref = new TNetSharedRef(nullptr);
  EXPECT_FALSE(ref->IsAssigned());
  // This was the sole reference, so no further Release may follow.
  TNetSharedRef::ReleaseAndClear(ref);
}

TEST(OraNetHandles, SharedRefPointerBetweenServiceContextAndStatements) {
  int destroyed = 0;
  // The raw pointer is kept for comparison only; ownership passes to the context on the next line.
  auto* target = new TCountedTarget(destroyed);
  TNetSharedRefPtr context(std::unique_ptr<TKxObject>{target});
  {
    // A statement starts with an empty holder of its own and takes the
    // context's when it executes.
    TNetSharedRefPtr statement(std::unique_ptr<TKxObject>{});
    EXPECT_EQ(statement.Target(), nullptr);
    // Assignment shares the holder itself, not just the target, so both pointers see the same
    // count and the same later clearing.
    statement = context;
    EXPECT_EQ(statement.Get(), context.Get());
    EXPECT_EQ(context.Get()->RefCount(), 2);
    // A move hands over the existing reference, so the count stays at 2.
    TNetSharedRefPtr moved(std::move(statement));
    EXPECT_EQ(context.Get()->RefCount(), 2);
    EXPECT_EQ(moved.Target(), target);
  }
  // Both inner pointers are gone by now, but only the moved-to one held a reference: the count
  // falls from 2 to 1, not to 0.
  EXPECT_EQ(context.Get()->RefCount(), 1);
  EXPECT_EQ(destroyed, 0);

  // The context goes first: its packet layer goes with it, and a statement
  // still holding the holder finds it empty.
  TNetSharedRefPtr statement = context;
  context.ReleaseAndClear();
  EXPECT_EQ(destroyed, 1);
  // The context has let go of the holder altogether, while the statement keeps the holder and
  // finds no target in it.
  EXPECT_EQ(context.Get(), nullptr);
  EXPECT_EQ(statement.Target(), nullptr);
  EXPECT_EQ(statement.Get()->RefCount(), 1);
}

TEST(OraNetHandles, ErrorHandleHandsOutTheBatchErrors) {
  // Two failed rows as the call-status reader records them (offset, code,
  // message); attribute 73 counts them, OCIParamGet fills the caller's
  // error handle with one, whose attribute 74 is its row.
  TNetEnvironmentHandle environment(0);
  TNetErrorHandle error(&environment);
  // The list takes ownership of each entry. The row offset is separate from the position in the
  // list: the entry at position 1 belongs to row 3.
  error.Errors.Add(std::make_unique<TNetErrorEntry>(1, 1, "ORA-00001: unique constraint (S.PK) violated\n"));
  error.Errors.Add(std::make_unique<TNetErrorEntry>(3, 1400, "ORA-01400: cannot insert NULL\n"));
  uint32_t count = 0;
  uint32_t size = 0;
  ASSERT_EQ(error.GetAttr(&count, &size, 73, &error), OCI_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, 4u);
  TNetErrorHandle row(&environment);
  // The handle goes in as well as out: the call fills the object it already names instead of
  // making a new one.
  void* rowHandle = row.AsHandle();
  const struct {
    uint32_t Position;
    uint32_t Offset;
    int32_t Code;
    const char* Message;
  } cases[] = {{0, 1, 1, "ORA-00001: unique constraint (S.PK) violated\n"},
               {1, 3, 1400, "ORA-01400: cannot insert NULL\n"}};
  for (const auto& c : cases) {
    // Positions start at 0. Each pass refills the same row handle, so its offset, code and message
    // must all be replaced.
    ASSERT_EQ(error.GetParam(&error, &rowHandle, c.Position), OCI_SUCCESS) << c.Position;
    EXPECT_EQ(rowHandle, row.AsHandle()) << "the caller's handle is filled";
    uint32_t offset = 99;
    ASSERT_EQ(row.GetAttr(&offset, nullptr, 74, &error), OCI_SUCCESS);
    EXPECT_EQ(offset, c.Offset) << c.Position;
    EXPECT_EQ(row.Code, c.Code) << c.Position;
    EXPECT_EQ(row.Message, c.Message) << c.Position;
  }
  // Past the last one: ORA-24334 on the error handle; no handle to fill.
  EXPECT_EQ(error.GetParam(&error, &rowHandle, 2), OCI_ERROR);
  EXPECT_EQ(error.Code, 24334);
  void* none = nullptr;
  // Position 0 exists, so it is the null handle alone that causes this refusal.
  EXPECT_EQ(error.GetParam(&error, &none, 0), OCI_INVALID_HANDLE);
  // Other attributes stay unanswered.
  EXPECT_EQ(error.GetAttr(&count, &size, 31, &error), OCI_INVALID_HANDLE);
}

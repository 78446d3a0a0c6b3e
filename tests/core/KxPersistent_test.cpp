// Stored properties through the filer: what a writer collects of an
// object's declared properties, and how a reader hands stored values to
// them (names without regard to ASCII case; values no property takes are
// kept).
#include "core/KxPersistent.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kx {
namespace {

// Two declared properties over plain members: "Name" (text, stored when
// not empty) and "Count" (integer, read only).
class TStoredThing : public TPersistent {
 public:
  void DefineProperties(TFiler& filer) override {
    filer.DefineProperty(
        "Name", [this](const TVariant& value) { Name = value.AsString(); },
        [this] { return TVariant(AnsiString(Name)); }, !Name.empty());
    filer.DefineProperty(
        "Count", [this](const TVariant& value) { Count = value.AsInt32(); }, nullptr, true);
  }
  std::string Name;
  int32_t Count = 0;
};

using TValues = std::vector<std::pair<std::string, TVariant>>;

TEST(PersistentFiler, WriterKeepsDeclaredPropertiesWithData) {
  TStoredThing thing;
  TPropertyWriter empty;
  empty.WriteProperties(thing);
  EXPECT_TRUE(empty.Values().empty());
  thing.Name = "abc";
  thing.Count = 7;  // read only: never written
  TPropertyWriter writer;
  writer.WriteProperties(thing);
  ASSERT_EQ(writer.Values().size(), 1u);
  EXPECT_EQ(writer.Values()[0].first, "Name");
  EXPECT_EQ(writer.Values()[0].second.AsString(), "abc");
}

TEST(PersistentFiler, ReaderGivesStoredValuesToTheirProperties) {
  TStoredThing thing;
  TPropertyReader reader(TValues{{"NAME", TVariant(AnsiString("x"))},
                                 {"Other", TVariant(int32_t{1})},
                                 {"count", TVariant(int32_t{42})}});
  reader.ReadProperties(thing);
  EXPECT_EQ(thing.Name, "x");
  EXPECT_EQ(thing.Count, 42);
  ASSERT_EQ(reader.Unread().size(), 1u);
  EXPECT_EQ(reader.Unread()[0].first, "Other");

  // A round trip through a writer and a reader gives the stored value back.
  TStoredThing source;
  source.Name = "round";
  TPropertyWriter writer;
  writer.WriteProperties(source);
  TStoredThing copy;
  TPropertyReader back(writer.Values());
  back.ReadProperties(copy);
  EXPECT_EQ(copy.Name, "round");
  EXPECT_TRUE(back.Unread().empty());

  // The base object declares nothing: every value stays unread.
  TPersistent plain;
  TPropertyReader untouched(TValues{{"Name", TVariant(AnsiString("y"))}});
  untouched.ReadProperties(plain);
  EXPECT_EQ(untouched.Unread().size(), 1u);
}

}  // namespace
}  // namespace kx

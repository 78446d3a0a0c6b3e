/*
 * Checks how a connection string is split into name/value items, how those items reach the
 * properties behind a table of registered keys, and how the same table turns the current values
 * back into text. The builders see the values only through the getter and setter of a TPropStore,
 * so a test can inspect results, log the order of writes, or make a write fail. Most tests use a
 * chain: TOuterBuilder takes its own keys and leaves the others to the TTestBuilder set as its
 * extension, both working on one store. Errors are compared as full messages, so a change of their
 * wording breaks tests here.
 */
#include "engine/KxConnectionString.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "engine/KxProps.h"

namespace kx {
// Named, so the helpers stay apart from other tests in the unity build.
namespace connstr_test {
namespace {

// Property codes of the test keys beside the engine's own.
constexpr int32_t kDirect = 901;
constexpr int32_t kPort = 902;
constexpr int32_t kSchema = 903;
constexpr int32_t kCharset = 904;
constexpr int32_t kMode = 905;
constexpr int32_t kPoolId = 906;
constexpr int32_t kAutocommit = 907;
// A key registered with this code is recognised in a text, yet neither applying it nor resetting
// to defaults reaches the setter.
constexpr int32_t kHidden = -8;

// The position of a name is the value stored for it, so tkLocal is 0 and tkUTC is 1; reordering
// the names would change what the TimeKind rows expect.
const TEnumTypeInfo kTimeKinds{"tkLocal", "tkUTC"};
const TEnumTypeInfo kModes{"cmNormal", "cmSysDBA"};

// The owner of the values: property codes to variants, with a log of the
// setter calls and a way to make the setter fail.
struct TPropStore {
  std::map<int32_t, TVariant> Values;
  // Gets an entry only after BeforeSet has returned, so a refused write doesn't show up here.
  std::vector<int32_t> SetLog;
  // May throw to play a property that refuses its value; an empty function means that each write
  // succeeds.
  std::function<void(int32_t, const TVariant&)> BeforeSet;

  // The returned function captures this store by pointer, so the store has to outlive the builder
  // and stay where it is. The tests ensure that by declaring the store before the builder.
  TGetConnectionStringParamMethod Getter() {
    return [this](int32_t code) {
      auto it = Values.find(code);
      // A code never written reads as Null, which the builder leaves out of the text; Empty would
      // raise an error instead.
      return it == Values.end() ? TVariant::Null() : it->second;
    };
  }
  TSetConnectionStringParamMethod Setter() {
    return [this](int32_t code, const TVariant& value) {
      // Runs before the log and the map are touched, so a throw leaves the previous value in
      // place.
      if (BeforeSet) BeforeSet(code, value);
      SetLog.push_back(code);
      Values[code] = value;
    };
  }
  // The marker "<unset>" keeps a code that was never written apart from one that holds an empty
  // text.
  std::string Text(int32_t code) { return Values.count(code) ? Values[code].AsString() : "<unset>"; }
};

// Keys of every kind, as a dialect's builder registers them.
class TTestBuilder : public TKxConnectionStringBuilder {
  KX_DECLARE_CLASS(TTestBuilder, TKxConnectionStringBuilder)

 public:
  using TKxConnectionStringBuilder::TKxConnectionStringBuilder;

  // Filled while a text is parsed, in the order of its items; the flag tells whether the value was
  // taken as a quoted one.
  std::vector<std::pair<std::string, bool>> Validated;

 protected:
  void InitParams() override {
    TKxConnectionStringBuilder::InitParams();
    // Has to stay the first key registered here, since RegistrationAndLookup expects it right
    // after the two keys of the outer builder.
    AddParam(ppHighest, "Direct", {}, kDirect, varBoolean, TVariant(false));
    AddParam(ppHigh, "Data Source", {"Server"}, prpServer, varString, TVariant(""));
    AddParam(ppNormal, "User ID", {"UserID", "UID"}, prpUsername, varString, TVariant(""));
    AddParam(ppNormal, "Password", {"PWD"}, prpPassword, varString, TVariant(""));
    AddParam(ppNormal, "Port", {}, kPort, varInteger, TVariant(int32_t{1521}));
    // The prefix "tk" is optional on reading and dropped on writing: both "UTC" and "tkUTC" give
    // 1, and 1 is written as "UTC".
    AddParam(ppNormal, "TimeKind", {}, prpTimeKind, varEnumeration, TVariant(int32_t{tkLocal}), &kTimeKinds, "tk");
    // Without a prefix argument just the full names count, so "cmSysDBA" gives 1 and "SysDBA" is
    // refused.
    AddParam(ppNormal, "Mode", {}, kMode, varEnumeration, TVariant(int32_t{0}), &kModes);
    // Null as the default means that there is none: a reset leaves the value alone, and any value
    // other than Null is written, even an empty text.
    AddParam(ppLow, "Schema", {}, kSchema, varString, TVariant::Null());
    // The last list holds further values that are left out of the text like the default, so
    // "none", "auto" and "default" all write nothing while an empty text writes "Charset=".
    AddParamFull(ppLow, "Charset", {}, kCharset, varString, TVariant("default"), {TVariant("none"), TVariant("auto")});
    AddParam(ppLowest, "Http Password", {}, prpHttpPassword, varString, TVariant(""));
    AddParam(ppLowest, "Hidden", {}, kHidden, varString, TVariant(""));
  }
  // Records without judging, so the hook never rejects an item and the parser's own errors stay
  // visible.
  void ValidateParam(const std::string& name, const std::string&, bool quoted) override {
    Validated.emplace_back(name, quoted);
  }
};

// A builder of its own keys that chains TTestBuilder, as the Python builder
// chains the Oracle one.
class TOuterBuilder : public TConnectionStringBuilder {
  KX_DECLARE_CLASS(TOuterBuilder, TConnectionStringBuilder)

 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

 protected:
  void InitParams() override {
    // Registered before Autocommit although its priority is lower, which lets the tests tell
    // registration order (PoolId at index 0) from the order of application (Autocommit first).
    AddParam(ppLow, "PoolId", {"pool_id"}, kPoolId, varInteger, TVariant(int32_t{0}));
    AddParam(ppNormal, "Autocommit", {}, kAutocommit, varBoolean, TVariant(true));
  }
  bool IsUnknownParamAllowed(const std::string& name, const std::string& value) override {
    // Lets an unknown name pass without effect if it is DATABASE in any case and has no value:
    // "database=" is skipped, while "DATABASE=x" still raises the unknown name error.
    return value.empty() && UpperCaseAscii(name) == "DATABASE";
  }
};

std::unique_ptr<TConnectionStringBuilder> MakeTest(TPropStore& store) {
  return TConnectionStringBuilder::Create<TTestBuilder>(store.Getter(), store.Setter());
}

std::unique_ptr<TConnectionStringBuilder> MakeOuter(TPropStore& store) {
  auto builder = TConnectionStringBuilder::Create<TOuterBuilder>(store.Getter(), store.Setter());
  // Gives the outer builder an extension that works on the same store, so a key of either builder
  // ends up in one map and one log.
  builder->SetExtStringBuilderClass(TConnectionStringBuilder::ClassOf<TTestBuilder>());
  return builder;
}

// The message of the exception `f` raises, prefixed with "!" and its class
// ("!EConnectionStringError: ..."); the empty text when it raises nothing.
template <class F>
std::string ErrorOf(F&& f) {
  // Catches Exception and what derives from it; anything else goes on to the test framework and
  // fails the test.
  try {
    f();
  } catch (const Exception& e) {
    // The "!" can't be mistaken for parsed items, because Describe returns either an empty text or
    // one that starts with "[".
    return std::string("!") + e.ClassName() + ": " + e.Message();
  }
  return "";
}

using TItems = std::vector<std::pair<std::string, std::string>>;

std::string Describe(const TItems& items) {
  std::string out;
  // The brackets and the bar make blanks at the edges of a name or value visible, as in
  // "[Password| a ]".
  for (const auto& [name, value] : items) out += "[" + name + "|" + value + "]";
  return out;
}

// The items of a text, or the error as ErrorOf gives it.
std::string ParseToText(std::string_view text) {
  // Stays empty, since parsing applies nothing; it is here because Create refuses a missing getter
  // or setter.
  TPropStore store;
  auto builder = MakeTest(store);
  TItems items;
  std::string error = ErrorOf([&] {
    auto list = builder->ParseConnectionString(text);
    for (int32_t i = 0; i < list->Count(); ++i) items.emplace_back(list->GetName(i), list->GetValue(i));
  });
  return error.empty() ? Describe(items) : error;
}

// The parser compares names without regard to case but knows nothing of aliases: "User ID=a;user
// id=b" is a duplicate, while "User ID=a;UID=b" gives two items and the clash is settled when they
// are applied.
TEST(ConnectionStringParse, Items) {
  // Raised for a control character between other characters of an unquoted value. At the edge of
  // an item the same character is trimmed like a blank, and within quotes it is kept. Tab, CR and
  // LF are accepted inside a value as well.
  const std::string kBadControl = "!Exception: Parser: The unknown symbol $01  '\x01'";
  struct Row {
    // A value counts as quoted only if the closing quote is its last character apart from blanks,
    // so "a" b keeps its quotes. A quote left open is plain text when the value runs to the end of
    // the text, but an error when a ';' follows. Single quotes protect nothing: 'a;b' is split at
    // the ';', and the rest has no '='.
    std::string text;
    // Either the items as Describe writes them or the error as ErrorOf writes it; an empty text
    // means no items and no error.
    std::string want;
  } rows[] = {
      {"", ""},
      {"  \t ", ""},
      {"User ID=scott;Password=tiger", "[User ID|scott][Password|tiger]"},
      {" User ID = scott ; Password = tiger ; ", "[User ID|scott][Password|tiger]"},
      {";;User ID=a;; ;", "[User ID|a]"},
      {"User ID=a;Password=b=c", "[User ID|a][Password|b=c]"},
      {"Password=", "[Password|]"},
      {"Password=a b  c", "[Password|a b  c]"},
      // Quoting.
      {"Password=\"a;b=c\";User ID=x", "[Password|a;b=c][User ID|x]"},
      {"Password=\"a\"\"b\"", "[Password|a\"b]"},
      {"Password=\"\"\"\"", "[Password|\"]"},
      {"Password=\"\"", "[Password|]"},
      {"Password=  \" a \"  ", "[Password| a ]"},
      {"Password=\"a\" b", "[Password|\"a\" b]"},
      {"Password=a\"b\"", "[Password|a\"b\"]"},
      {"Password=\"abc", "[Password|\"abc]"},
      {"Password=a\"b", "[Password|a\"b]"},
      {"Password=\"ab;User ID=x", "!EConnectionStringError: Connection parameter value has an unclosed quote: Password"},
      {"Password=a\"b;c", "!EConnectionStringError: Connection parameter value has an unclosed quote: Password"},
      {"Password='a';User ID=x", "[Password|'a'][User ID|x]"},
      {"Password='a;b'", "!EConnectionStringError: Connection parameter without '=': b'"},
      // Comment openers, keywords and other characters are ordinary text.
      {"Password=a/*b;User ID=x", "[Password|a/*b][User ID|x]"},
      {"Password=a/*b*/c;User ID=x", "[Password|a/*b*/c][User ID|x]"},
      {"Password=a//b;User ID=x", "[Password|a//b][User ID|x]"},
      {"Password=x and y;Mode=or", "[Password|x and y][Mode|or]"},
      {"Password=Not;User ID=\"and\"", "[Password|Not][User ID|and]"},
      {"Password=caf\xC3\xA9;User ID=\xE6\x97\xA5", "[Password|caf\xC3\xA9][User ID|\xE6\x97\xA5]"},
      {"Password=a\tb\r\nc", "[Password|a\tb\r\nc]"},
      {"Password=1.5e3", "[Password|1.5e3]"},
      {"Password=$x{}[]\\|~`^", "[Password|$x{}[]\\|~`^]"},
      {"Password=\"\x01\"", "[Password|\x01]"},
      {"\x01User ID=a\x02", "[User ID|a]"},
      {"Password=a\x01", "[Password|a]"},
      {"Password=a\x01" "b", kBadControl},
      // Names.
      {"=a", "!EConnectionStringError: Connection parameter name missing"},
      {" ; = a", "!EConnectionStringError: Connection parameter name missing"},
      {"User ID", "!EConnectionStringError: Connection parameter without '=': User ID"},
      {"User ID;Password=x", "!EConnectionStringError: Connection parameter without '=': User ID"},
      {"User ID=a;Password", "!EConnectionStringError: Connection parameter without '=': Password"},
      {"User ID=a;user id=b", "!EConnectionStringError: Connection parameter can't be added twice: user id"},
      {"User ID=a;UID=b", "[User ID|a][UID|b]"},
      {"\"Na=me\"=x", "[\"Na=me\"|x]"},
  };
  // Each row gets a store and builder of its own inside ParseToText, and EXPECT lets the remaining
  // rows run after a mismatch.
  for (const Row& r : rows) EXPECT_EQ(ParseToText(r.text), r.want) << "text: " << r.text;
}

TEST(ConnectionStringParse, ValidateHookSeesEveryItemWithItsQuotedFlag) {
  TPropStore store;
  auto builder = MakeTest(store);
  // Valid because MakeTest always creates a TTestBuilder; the cast is needed to reach Validated.
  auto& test = static_cast<TTestBuilder&>(*builder);
  // None of these names is registered, which is fine here, as names are looked up when items are
  // applied and not when they are parsed.
  builder->ParseConnectionString("A=\"x\";B=y;C=\"z");
  // C is reported as unquoted because its quote is never closed and so belongs to the value.
  std::vector<std::pair<std::string, bool>> want = {{"A", true}, {"B", false}, {"C", false}};
  EXPECT_EQ(test.Validated, want);
}

TEST(ConnectionStringParse, RandomTextsRaiseOrParseButNeverCrash) {
  const std::vector<std::string> pieces = {"a", "Key", " ", "\t", ";", "=", "\"", "\"\"", "'", "/*", "*/", "//",
                                           "AND", "or", "\xC3\xA9", "\x01", "\r\n", "1.5", "$", "\\"};
  // A fixed seed gives the same texts on each run and platform, since the standard defines the
  // output of mt19937. The remainders below keep it so; the standard distributions may differ
  // between libraries.
  std::mt19937 random(20240517);
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    // Gives 0 to 11 pieces, so the empty text is among the cases.
    int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
    TPropStore store;
    auto builder = MakeTest(store);
    // Raising an Exception is an accepted outcome for a random text; what must hold is that an
    // accepted text yields properly trimmed names.
    try {
      auto items = builder->ParseConnectionString(text);
      for (int32_t i = 0; i < items->Count(); ++i) {
        const std::string& name = items->GetName(i);
        // Has to stop the test, because front() and back() are undefined on an empty string.
        ASSERT_FALSE(name.empty()) << "text: " << text;
        // The cast matters where char is signed: the first byte of a UTF-8 sequence such as \xC3
        // would be negative there and compare as less than a blank.
        EXPECT_GT(static_cast<uint8_t>(name.front()), ' ') << "text: " << text;
        EXPECT_GT(static_cast<uint8_t>(name.back()), ' ') << "text: " << text;
      }
    } catch (const Exception&) {
    }
  }
}

// ---- applying

struct TApplyRow {
  std::string text;
  // "code=value" pairs the store must hold after applying, or an error.
  std::vector<std::pair<int32_t, std::string>> want;
  // The whole text ErrorOf must return, empty if applying must succeed.
  std::string error;
};

void CheckApply(const TApplyRow& r) {
  TPropStore store;
  // With the chained builder a row may mix keys of both builders and also cover names that neither
  // of them knows.
  auto builder = MakeOuter(store);
  std::string error = ErrorOf([&] { builder->SetConnectionString(r.text); });
  EXPECT_EQ(error, r.error) << "text: " << r.text;
  // Looks at the listed codes only, so a row says nothing about other properties that its text may
  // have changed.
  for (const auto& [code, value] : r.want) EXPECT_EQ(store.Text(code), value) << "text: " << r.text << ", code " << code;
}

// A key and its aliases lead to one code and the last item wins: "user id=a;USERID=b" leaves b.
// Blanks inside a name count, so "User  ID" with two of them is unknown.
TEST(ConnectionStringApply, ValuesByType) {
  // Followed by the item as name=value, a line break and the reason given by the conversion.
  const std::string kInvalid = "!EConnectionStringError: Invalid connection parameter or value:\r\n  ";
  // Integers must fit 32 bits: -2147483648 is accepted and 2147483648, one above the maximum, is
  // not. A boolean may be a word or a finite number, where anything but zero is True, so 2.5 is
  // True, -0.0 is False and "inf" is refused.
  TApplyRow rows[] = {
      {"User ID=scott;PWD=tiger;Server=db", {{prpUsername, "scott"}, {prpPassword, "tiger"}, {prpServer, "db"}}, ""},
      {"user id=a;USERID=b", {{prpUsername, "b"}}, ""},
      {"Password=a;PWD=b", {{prpPassword, "b"}}, ""},
      {"UserID=x", {{prpUsername, "x"}}, ""},
      {"User  ID=x", {}, "!EConnectionStringError: Connection parameter name is unknown: User  ID"},
      {"Port=1522", {{kPort, "1522"}}, ""},
      {"Port=+7", {{kPort, "7"}}, ""},
      {"Port=-2147483648", {{kPort, "-2147483648"}}, ""},
      {"Port=2147483648", {}, kInvalid + "Port=2147483648\r\n\"2147483648\" is an invalid integer"},
      {"Port=abc", {}, kInvalid + "Port=abc\r\n\"abc\" is an invalid integer"},
      {"Port=0x10", {}, kInvalid + "Port=0x10\r\n\"0x10\" is an invalid integer"},
      {"Direct=true", {{kDirect, "True"}}, ""},
      {"Direct=FALSE", {{kDirect, "False"}}, ""},
      {"Direct=1", {{kDirect, "True"}}, ""},
      {"Direct=0", {{kDirect, "False"}}, ""},
      {"Direct=2.5", {{kDirect, "True"}}, ""},
      {"Direct=-0.0", {{kDirect, "False"}}, ""},
      {"Direct=yes", {}, kInvalid + "Direct=yes\r\n\"yes\" is not a valid boolean."},
      {"Direct=inf", {}, kInvalid + "Direct=inf\r\n\"inf\" is not a valid boolean."},
      {"TimeKind=UTC", {{prpTimeKind, "1"}}, ""},
      {"TimeKind=tkUTC", {{prpTimeKind, "1"}}, ""},
      {"TimeKind=utc", {{prpTimeKind, "1"}}, ""},
      {"TimeKind=Local", {{prpTimeKind, "0"}}, ""},
      {"TimeKind=GMT", {}, kInvalid + "TimeKind=GMT\r\n\"GMT\" is not one of: Local, UTC"},
      {"TimeKind=", {}, kInvalid + "TimeKind=\r\n\"\" is not one of: Local, UTC"},
      {"Mode=cmSysDBA", {{kMode, "1"}}, ""},
      {"Mode=SysDBA", {}, kInvalid + "Mode=SysDBA\r\n\"SysDBA\" is not one of: cmNormal, cmSysDBA"},
      {"Schema=\"a;b\"", {{kSchema, "a;b"}}, ""},
      {"Password=or", {{prpPassword, "or"}}, ""},
      // The extension's keys and the outer builder's.
      {"pool_id=5;User ID=a", {{kPoolId, "5"}, {prpUsername, "a"}}, ""},
      {"Autocommit=false", {{kAutocommit, "False"}}, ""},
      // Items no builder takes.
      {"Foo=1", {}, "!EConnectionStringError: Connection parameter name is unknown: Foo"},
      {"database=;User ID=a", {{prpUsername, "a"}}, ""},
      {"DATABASE=x", {}, "!EConnectionStringError: Connection parameter name is unknown: DATABASE"},
      // The ignored code is consumed but never set.
      {"Hidden=x", {{kHidden, "<unset>"}}, ""},
  };
  for (const TApplyRow& r : rows) CheckApply(r);
}

TEST(ConnectionStringApply, PriorityFirstThenTextOrderThenExtension) {
  TPropStore store;
  auto builder = MakeOuter(store);
  // Schema stands first and Direct last, although they are the lowest and the highest of the
  // extension's keys named here, so a builder that just followed the text would fail.
  builder->SetConnectionString("Schema=s;PoolId=1;Port=1;User ID=u;Autocommit=true;Server=x;Direct=true");
  // Outer builder: Autocommit (normal), PoolId (low); then the extension:
  // Direct (highest), Server (high), Port and User ID (normal, text order),
  // Schema (low).
  std::vector<int32_t> want = {kAutocommit, kPoolId, kDirect, prpServer, kPort, prpUsername, kSchema};
  // Comparing the whole log also catches a key that is set twice or not at all.
  EXPECT_EQ(store.SetLog, want);
}

TEST(ConnectionStringApply, SetterFailuresAreWrappedAndSecretsHidden) {
  TPropStore store;
  auto builder = MakeTest(store);
  store.BeforeSet = [](int32_t code, const TVariant&) {
    if (code == kPort) throw Exception("port refused");
    if (code == prpPassword || code == prpHttpPassword) throw Exception("no");
  };
  // A plain Exception from the setter is wrapped, so the message names the item as well as the
  // reason.
  EXPECT_EQ(ErrorOf([&] { builder->SetConnectionString("Port=7"); }),
            "!EConnectionStringError: Invalid connection parameter or value:\r\n  Port=7\r\nport refused");
  // The message uses the registered name Password even though the text said PWD, and the value is
  // masked, so a refused password can't leak through an error text.
  EXPECT_EQ(ErrorOf([&] { builder->SetConnectionString("PWD=tiger"); }),
            "!EConnectionStringError: Invalid connection parameter or value:\r\n  Password=***\r\nno");
  EXPECT_EQ(ErrorOf([&] { builder->SetConnectionString("Http Password=tiger"); }),
            "!EConnectionStringError: Invalid connection parameter or value:\r\n  Http Password=***\r\nno");
  // An error that already is an EConnectionStringError must pass unchanged, not be wrapped a
  // second time.
  store.BeforeSet = [](int32_t, const TVariant&) { throw EConnectionStringError("as raised"); };
  EXPECT_EQ(ErrorOf([&] { builder->SetConnectionString("Port=7"); }), "!EConnectionStringError: as raised");
}

TEST(ConnectionStringApply, ItemsBeforeAFailureStayApplied) {
  TPropStore store;
  auto builder = MakeTest(store);
  // Both keys have normal priority and go in text order, so the user is stored before "x" fails to
  // convert. SetConnectionString undoes nothing; AssignConnectionString does.
  EXPECT_NE(ErrorOf([&] { builder->SetConnectionString("User ID=a;Port=x"); }), "");
  EXPECT_EQ(store.Text(prpUsername), "a");
}

// ---- assigning

TEST(ConnectionStringAssign, ResetsEveryKeyOfTheChainFirst) {
  TPropStore store;
  auto builder = MakeOuter(store);
  builder->AssignConnectionString("User ID=a;Password=p;PoolId=3;Schema=s");
  // Names one key only, so what the other keys hold afterwards comes from the reset: Password goes
  // from p to empty and PoolId from 3 to 0.
  builder->AssignConnectionString("User ID=b");
  EXPECT_EQ(store.Text(prpUsername), "b");
  EXPECT_EQ(store.Text(prpPassword), "");
  EXPECT_EQ(store.Text(kPoolId), "0");
  // Neither text mentions this key; its value comes from the default written by the reset.
  EXPECT_EQ(store.Text(kAutocommit), "True");
  // A key without a default keeps its value.
  EXPECT_EQ(store.Text(kSchema), "s");
}

TEST(ConnectionStringAssign, TheTextInForceChangesNothing) {
  TPropStore store;
  auto builder = MakeOuter(store);
  builder->AssignConnectionString("User ID=a;Port=5");
  std::string text = builder->GetConnectionString();
  // Drops the writes of the first assignment, so that any entry found later stems from the second
  // one.
  store.SetLog.clear();
  builder->AssignConnectionString(text);
  // A reset followed by applying the same text would give equal values too, but would leave its
  // writes in the log.
  EXPECT_TRUE(store.SetLog.empty());
}

TEST(ConnectionStringAssign, FailureRestoresThePreviousText) {
  TPropStore store;
  auto builder = MakeOuter(store);
  // The password starts with a blank and contains a ';', so it survives a restore only if the
  // saved text quotes it correctly.
  builder->AssignConnectionString("User ID=a;Port=5;Password=\" p;q\"");
  // Reads User ID=a;Password=" p;q";Port=5, since keys of equal priority are written in the order
  // of registration, not in that of the assigned text.
  std::string before = builder->GetConnectionString();
  struct Row {
    const char* text;
    const char* error;
  } rows[] = {
      {"User ID=b;Port=abc", "Invalid connection parameter or value:\r\n  Port=abc\r\n\"abc\" is an invalid integer"},
      {"User ID=b;Nope=1", "Connection parameter name is unknown: Nope"},
      {"User ID=b;User ID=c", "Connection parameter can't be added twice: User ID"},
      {"User ID=b;TimeKind=Mars", "Invalid connection parameter or value:\r\n  TimeKind=Mars\r\n\"Mars\" is not one of: Local, UTC"},
  };
  // All rows share one builder and store, so a row that isn't restored fully also upsets the rows
  // after it.
  for (const Row& r : rows) {
    EXPECT_EQ(ErrorOf([&] { builder->AssignConnectionString(r.text); }),
              std::string("!EConnectionStringError: ") + r.error)
        << r.text;
    EXPECT_EQ(builder->GetConnectionString(), before) << r.text;
    // Reads the store directly, so the check doesn't depend on the writing code that produced the
    // text compared above.
    EXPECT_EQ(store.Text(prpPassword), " p;q") << r.text;
  }
}

TEST(ConnectionStringAssign, AFailingRestoreRaisesItsOwnErrorOnce) {
  TPropStore store;
  auto builder = MakeTest(store);
  // Done before the failing setter is installed, so there is a valid previous text to go back to.
  builder->AssignConnectionString("Port=5");
  int failures = 0;
  // Trace for "Port=6": the reset writes 1521, which passes; writing 6 is refused as failure 1;
  // the restore begins with another reset, whose 1521 is now refused as failure 2.
  store.BeforeSet = [&](int32_t code, const TVariant& value) {
    // From the first failure on, every write of the port fails.
    if (code == kPort && (failures > 0 || value.AsString() == "6")) {
      ++failures;
      // The number in the message shows which of the failures reached the caller.
      throw Exception("refused " + std::to_string(failures));
    }
  };
  // The restore resets the port to its default, which fails; that error is
  // raised and the restore is not restored in turn.
  EXPECT_EQ(ErrorOf([&] { builder->AssignConnectionString("Port=6"); }), "!Exception: refused 2");
  // A third failure would mean that the failed restore had started another one.
  EXPECT_EQ(failures, 2);
}

// ---- building

TEST(ConnectionStringBuild, WrittenText) {
  struct Row {
    // Put into the store as they are, without the setter or a conversion, so a key may hold a type
    // that reading a text wouldn't give it, such as a text or a boolean for Port.
    std::vector<std::pair<int32_t, TVariant>> values;
    // A value is quoted if it contains ';', '=' or a double quote, or has a blank or control
    // character at either end. Quotes inside are doubled, so "x" with its quotes becomes """x""".
    // A blank in the middle needs no quoting.
    std::string want;
  } rows[] = {
      {{}, ""},
      {{{prpUsername, TVariant("scott")}, {prpPassword, TVariant("tiger")}}, "User ID=scott;Password=tiger"},
      // By priority, then in registration order.
      {{{kSchema, TVariant("s")}, {prpUsername, TVariant("u")}, {prpServer, TVariant("db")}, {kDirect, TVariant(true)}},
       "Direct=True;Data Source=db;User ID=u;Schema=s"},
      // Defaults and omitted values are left out.
      {{{kPort, TVariant(int32_t{1521})}, {kDirect, TVariant(false)}, {prpTimeKind, TVariant(int32_t{0})}}, ""},
      {{{kCharset, TVariant("none")}}, ""},
      {{{kCharset, TVariant("auto")}}, ""},
      {{{kCharset, TVariant("default")}}, ""},
      {{{kCharset, TVariant("")}}, "Charset="},
      {{{kPort, TVariant(int32_t{1522})}, {prpTimeKind, TVariant(int32_t{1})}, {kMode, TVariant(int32_t{1})}},
       "Port=1522;TimeKind=UTC;Mode=cmSysDBA"},
      // A number key given text, an empty text, a boolean.
      {{{kPort, TVariant("77")}}, "Port=77"},
      {{{kPort, TVariant("")}}, ""},
      {{{kPort, TVariant(true)}}, "Port=-1"},
      // A key without a default is written whatever it holds, unless null.
      {{{kSchema, TVariant("")}}, "Schema="},
      {{{kSchema, TVariant::Null()}}, ""},
      // Quoting.
      {{{prpPassword, TVariant("a;b")}}, "Password=\"a;b\""},
      {{{prpPassword, TVariant("a=b")}}, "Password=\"a=b\""},
      {{{prpPassword, TVariant("a\"b")}}, "Password=\"a\"\"b\""},
      {{{prpPassword, TVariant("\"x\"")}}, "Password=\"\"\"x\"\"\""},
      {{{prpPassword, TVariant(" a")}}, "Password=\" a\""},
      {{{prpPassword, TVariant("a\t")}}, "Password=\"a\t\""},
      {{{prpPassword, TVariant("a\x01")}}, "Password=\"a\x01\""},
      {{{prpPassword, TVariant("a b")}}, "Password=a b"},
      {{{prpPassword, TVariant("'a' /*b*/ or")}}, "Password='a' /*b*/ or"},
  };
  // No defaults are set first, so the codes a row doesn't list read as Null and add nothing to the
  // text.
  for (const Row& r : rows) {
    TPropStore store;
    auto builder = MakeTest(store);
    for (const auto& [code, value] : r.values) store.Values[code] = value;
    EXPECT_EQ(builder->GetConnectionString(), r.want) << "want: " << r.want;
  }
}

TEST(ConnectionStringBuild, ValuesWithoutTextRaiseInternalError) {
  const std::string kInternal = "!EConnectionStringError: Internal error\r\nConnection parameter: ";
  struct Row {
    int32_t code;
    // TVariant() is Empty, which is an error, unlike Null. Mode has two names, so 2 is out of
    // range. Direct refuses the integer 1 here, although the text "1" is accepted on reading. Port
    // refuses 1.5 because it isn't a whole number.
    TVariant value;
    std::string want;
  } rows[] = {
      {prpUsername, TVariant(), kInternal + "User ID\r\nValue can't be Empty"},
      {kMode, TVariant(int32_t{2}), kInternal + "Mode\r\nCould not convert into enumeration"},
      {kMode, TVariant(2.0), kInternal + "Mode\r\nCould not convert into enumeration"},
      {kDirect, TVariant(int32_t{1}), kInternal + "Direct\r\nCould not convert into boolean value"},
      {kPort, TVariant(1.5), kInternal + "Port\r\nCould not convert into ordinal value"},
  };
  for (const Row& r : rows) {
    TPropStore store;
    auto builder = MakeTest(store);
    store.Values[r.code] = r.value;
    EXPECT_EQ(ErrorOf([&] { builder->GetConnectionString(); }), r.want) << r.want;
  }
}

TEST(ConnectionStringBuild, AfterDefaultsTheTextIsEmpty) {
  TPropStore store;
  auto builder = MakeOuter(store);
  // Each builder of the chain has a key table of its own, so defaults are set on both.
  builder->ExtStringBuilder()->InitDefaultValues();
  builder->InitDefaultValues();
  // Values equal to their defaults are left out, and Schema, having no default, is still Null and
  // left out too.
  EXPECT_EQ(builder->GetConnectionString(), "");
  EXPECT_EQ(store.Text(kHidden), "<unset>");
}

TEST(ConnectionStringBuild, DisplayTextHidesSecretsOnly) {
  TPropStore store;
  auto builder = MakeOuter(store);
  builder->AssignConnectionString("User ID=scott;Password=\"ti;ger\";Http Password=x;PoolId=2");
  // The outer builder's keys come first whatever their priority: PoolId is low, yet it precedes
  // User ID, which is normal.
  EXPECT_EQ(builder->GetConnectionString(), "PoolId=2;User ID=scott;Password=\"ti;ger\";Http Password=x");
  // The mask replaces the quotes along with the value. This text mustn't be assigned back, as ***
  // would then become the password.
  EXPECT_EQ(builder->GetDisplayConnectionString(), "PoolId=2;User ID=scott;Password=***;Http Password=***");
}

// ---- round trips

// Sets the text keys of a fresh builder, writes them, parses the text into a
// second builder and compares what each store holds.
void CheckRoundTrip(const std::vector<std::pair<int32_t, std::string>>& values, const std::string& label) {
  TPropStore first;
  auto writer = MakeOuter(first);
  // Starts from a full set of values, so that the text carries just what differs from the
  // defaults.
  writer->ExtStringBuilder()->InitDefaultValues();
  writer->InitDefaultValues();
  // Marked as UTF-8 because the test values hold multi-byte characters as raw bytes.
  for (const auto& [code, value] : values) first.Values[code] = TVariant(AnsiString(value, CP_UTF8));
  std::string text = writer->GetConnectionString();

  // A separate store, so a value can get here only through the text or as a default.
  TPropStore second;
  auto reader = MakeOuter(second);
  // Needed for values equal to their default. With an empty password alone the text is empty,
  // which equals the reader's current text, so the assignment would write nothing and the password
  // would read "<unset>".
  reader->ExtStringBuilder()->InitDefaultValues();
  reader->InitDefaultValues();
  std::string error = ErrorOf([&] { reader->AssignConnectionString(text); });
  // Leaves just this function when it fails, so a calling loop has to check for failures itself.
  ASSERT_EQ(error, "") << label << " text: " << text;
  for (const auto& [code, value] : values)
    EXPECT_EQ(second.Text(code), value) << label << " text: " << text << " code " << code;
}

// Values that would come back changed if quoting went wrong: blanks and control characters at the
// edges, separators, and quotes in various places. Others look like comments, keywords or numbers
// and must stay plain text. The bytes \xFF\xFE aren't valid UTF-8.
const std::vector<std::string> kAwkwardValues = {
    "",        " ",          "a b",   " lead",       "trail ",     "\"",       "\"\"",         "\"x\"",
    "a\"b",    ";",          "=",     "a=b;c=d",     "/*",         "a/*b",     "*/",           "//x",
    "'",       "'a;b'",      "AND",   "or",          "Not x",      "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
    "\x01",    "a\tb",       "\r\n",  "tab\t",       "\x7F",       "\xFF\xFE", "\" a \"",       "x\"",
    "\"x",     "a\"\"b",     "1.5",   "True",        "\\\"",       ";;",       "\"=\"",
};

TEST(ConnectionStringRoundTrip, AwkwardValues) {
  for (const std::string& value : kAwkwardValues) {
    CheckRoundTrip({{prpPassword, value}}, "value [" + value + "]");
    // With three keys a quoting error in one value can also spill into the next item. Schema has
    // no default, so here even the empty value is written.
    CheckRoundTrip({{prpUsername, value}, {prpPassword, value}, {kSchema, value}}, "three of [" + value + "]");
  }
}

TEST(ConnectionStringRoundTrip, RandomKeysAndValues) {
  const int32_t codes[] = {prpServer, prpUsername, prpPassword, kSchema, kCharset, prpHttpPassword};
  std::mt19937 random(7);
  for (int n = 0; n < 10000; ++n) {
    std::vector<std::pair<int32_t, std::string>> values;
    for (int32_t code : codes) {
      // Leaves each key out in about half of the cases, so the texts vary in which items stand
      // side by side.
      if (random() % 2) continue;
      std::string value;
      int pieces = static_cast<int>(random() % 4);
      // Joining up to three values gives mixtures that the list lacks, and no piece at all gives
      // an empty value.
      for (int i = 0; i < pieces; ++i) value += kAwkwardValues[random() % kAwkwardValues.size()];
      // A Charset of "none" or "auto" isn't written, so the reader would end up with "default" and
      // the comparison would fail without any error in the quoting.
      if (code == kCharset && (value == "none" || value == "auto" || value == "default")) continue;
      values.emplace_back(code, value);
    }
    CheckRoundTrip(values, "case " + std::to_string(n));
    // Stops at the first failing case, whose number is in the message, instead of reporting
    // thousands more.
    if (HasFailure()) return;
  }
}

// ---- the key table

TEST(ConnectionStringParams, RegistrationAndLookup) {
  TPropStore store;
  auto builder = MakeOuter(store);
  TConnectionStringBuilder* ext = builder->ExtStringBuilder();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(builder->ParamCount(), 2);
  EXPECT_EQ(builder->IndexOfParam(kAutocommit), 1);
  // IndexOfParam searches the builder's own table, whereas FindParam goes on to the extension and
  // returns the very same entry.
  EXPECT_EQ(builder->IndexOfParam(prpUsername), -1);
  EXPECT_EQ(builder->FindParam(prpUsername), ext->FindParam(prpUsername));
  EXPECT_EQ(builder->FindParam(12345), nullptr);
  EXPECT_EQ(builder->FindParamByName("user id")->Code, prpUsername);
  EXPECT_EQ(builder->FindParamByName("uid")->Code, prpUsername);
  EXPECT_EQ(builder->FindParamByName("POOL_ID")->Code, kPoolId);
  EXPECT_EQ(builder->FindParamByName("UserId")->Code, prpUsername);
  // Names match apart from case, and an underscore isn't skipped; POOL_ID is found because pool_id
  // is registered as an alias.
  EXPECT_EQ(builder->FindParamByName("User_ID"), nullptr);

  std::vector<TConnectionStringParam*> all = builder->GetAllParams();
  // Stops the test on a wrong size, since the lines below index into the list.
  ASSERT_EQ(all.size(), static_cast<size_t>(2 + ext->ParamCount()));
  // The list has the outer builder's keys first and keeps the order of registration, so PoolId
  // comes before Autocommit despite its lower priority.
  EXPECT_EQ(all[0]->Name, "PoolId");
  EXPECT_EQ(all[2]->Name, "Direct");

  // A second key with a code takes the first one's place.
  int32_t index = ext->IndexOfParam(kPort);
  static_cast<TTestBuilder*>(ext)->AddParam(ppLow, "Port Number", {"PortNo"}, kPort, varInteger, TVariant(int32_t{1}));
  EXPECT_EQ(ext->IndexOfParam(kPort), index);
  EXPECT_EQ(ext->GetParam(index)->Name, "Port Number");
  // The old entry is gone with its name, not merely hidden behind the new one.
  EXPECT_EQ(ext->FindParamByName("Port"), nullptr);
  ext->DeleteParam(kPort);
  EXPECT_EQ(ext->FindParam(kPort), nullptr);
  // Deleting a code that is no longer registered must pass without an exception.
  ext->DeleteParam(kPort);
}

TEST(ConnectionStringParams, ExtensionClassProperty) {
  TPropStore store;
  auto builder = MakeOuter(store);
  TConnectionStringBuilder* ext = builder->ExtStringBuilder();
  builder->ChangeExtStringBuilderClass(TConnectionStringBuilder::ClassOf<TTestBuilder>());
  // Asking for the class already in use keeps the existing object, so pointers to it and changes
  // to its key table stay valid.
  EXPECT_EQ(builder->ExtStringBuilder(), ext);
  builder->SetExtStringBuilderClass(TConnectionStringBuilder::ClassOf<TTestBuilder>());
  // Checks that an extension exists, not that it is the same object; ext isn't used after the call
  // above.
  EXPECT_NE(builder->ExtStringBuilder(), nullptr);
  builder->ChangeExtStringBuilderClass(nullptr);
  EXPECT_EQ(builder->ExtStringBuilder(), nullptr);
  EXPECT_EQ(builder->ExtStringBuilderClass(), nullptr);
  // Shows that the key really came from the extension: once that is removed, the same name is
  // unknown.
  EXPECT_EQ(ErrorOf([&] { builder->SetConnectionString("User ID=a"); }),
            "!EConnectionStringError: Connection parameter name is unknown: User ID");
}

TEST(ConnectionStringParams, MissingMethodsAreProgrammingErrors) {
  TPropStore store;
  // Both methods are checked on creation, so a missing one shows up before any text is read or
  // written.
  EXPECT_THROW(TConnectionStringBuilder::Create<TTestBuilder>(nullptr, store.Setter()), EAssertionFailed);
  EXPECT_THROW(TConnectionStringBuilder::Create<TTestBuilder>(store.Getter(), nullptr), EAssertionFailed);
}

TEST(ConnectionStringParams, QuotingHelpers) {
  struct Row {
    const char* text;
    bool quoted;
  } rows[] = {{"\"\"", true}, {"\"a\"", true}, {"\"", false}, {"a\"", false}, {"\"a", false}, {"", false}};
  // A single quote character isn't a quoted value, because it can't be both the opening and the
  // closing one.
  for (const Row& r : rows) EXPECT_EQ(TConnectionStringBuilder::IsQuotedValue(r.text), r.quoted) << r.text;
  EXPECT_EQ(TConnectionStringBuilder::GetSpecialChars(), ";=");
}

}  // namespace
}  // namespace connstr_test
}  // namespace kx

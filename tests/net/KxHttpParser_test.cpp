/*
 * Checks the text helpers of the HTTP parser and three small value classes by calling them
 * directly, with no network. Most tests hold a table of rows, each pairing an input with the exact
 * result wanted, and a loop runs every row and names it when it fails. Expectations go on after a
 * mismatch, so one run reports all wrong rows. Outputs are often filled with old values first, to
 * prove that a call overwrites them. The tests share no state and can run in any order.
 */
#include "net/KxHttpParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CLREncoding.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

// ---- ParseURL

struct TUrlParts {
  // The rows below fill these members by position, so their order must stay as it is. Each part
  // keeps its delimiter: the scheme ends with ":", the port starts with ":", and params, query and
  // fragment start with ";", "?" and "#". User and password come without theirs.
  std::string Scheme, User, Password, Host, PortText, Path, Document, Params, Query, Fragment;
};

// Starts from empty parts, so it cannot tell a cleared output from an untouched one; the test that
// prefills them with "x" covers that.
TUrlParts Parse(std::string_view url) {
  TUrlParts p;
  TLqHttpParser::ParseURL(url, p.Scheme, p.User, p.Password, p.Host, p.PortText, p.Path, p.Document,
                          p.Params, p.Query, p.Fragment);
  return p;
}

TEST(HttpParser, ParseURLSplitsEveryPart) {
  // A dot anywhere in the path makes the text after the last "/" the document: "/docs.old/x" gives
  // "/docs.old/" and "x". Without a dot the whole text stays in Path, as with "/dir/sub". An
  // absent path becomes "/".
  struct Row {
    const char* url;
    TUrlParts want;
  } rows[] = {
      {"http://u:p@h:81/a/b.php;s=1?q=2#f",
       {"http:", "u", "p", "h", ":81", "/a/", "b.php", ";s=1", "?q=2", "#f"}},
      {"h", {"", "", "", "h", "", "/", "", "", "", ""}},
      {"http://h/dir/sub", {"http:", "", "", "h", "", "/dir/sub", "", "", "", ""}},
      {"http://h/docs.old/x", {"http:", "", "", "h", "", "/docs.old/", "x", "", "", ""}},
      // A bracketed IPv6 host loses its brackets; the port follows the "]".
      {"http://[::1]:8080/", {"http:", "", "", "::1", ":8080", "/", "", "", "", ""}},
      {"http://u:p@[fe80::1%25eth0]/x", {"http:", "u", "p", "fe80::1%25eth0", "", "/x", "", "", "", ""}},
      {"[2001:db8::7]:443", {"", "", "", "2001:db8::7", ":443", "/", "", "", "", ""}},
      // An unclosed bracket is cut like any other host.
      {"http://[::1/", {"http:", "", "", "[", "::1", "/", "", "", "", ""}},
      {"https://example.com", {"https:", "", "", "example.com", "", "/", "", "", "", ""}},
      {"//h:1/x.y", {"", "", "", "h", ":1", "/", "x.y", "", "", ""}},
      // No "//": the text before the first "/" is the host; a leading "/"
      // means there is none.
      {"h:8080/p", {"", "", "", "h", ":8080", "/p", "", "", "", ""}},
      {"/a/b.c?x", {"", "", "", "", "", "/a/", "b.c", "", "?x", ""}},
      // The "?" and "#" are found before the path is cut; params only in what
      // is left of the path.
      {"http://h/a?b;c#d?e", {"http:", "", "", "h", "", "/a", "", "", "?b;c", "#d?e"}},
      {"http://h/a;p/b.c", {"http:", "", "", "h", "", "/a", "", ";p/b.c", "", ""}},
      // User without a password; the first "@" ends the user part.
      {"ftp://me@h/", {"ftp:", "me", "", "h", "", "/", "", "", "", ""}},
      {"http://a:b:c@d@h/", {"http:", "a", "b:c", "d@h", "", "/", "", "", "", ""}},
      // A scheme needs ":" followed by "/"; digits, "+", "-", "." belong to it.
      {"whois++://h", {"whois++:", "", "", "h", "", "/", "", "", "", ""}},
      {"mailto:x", {"", "", "", "mailto", ":x", "/", "", "", "", ""}},
      {"a:/", {"a:", "", "", "", "", "/", "", "", "", ""}},
      {"", {"", "", "", "", "", "/", "", "", "", ""}},
      {"http://", {"http:", "", "", "", "", "/", "", "", "", ""}},
  };
  for (const Row& r : rows) {
    const TUrlParts got = Parse(r.url);
    SCOPED_TRACE(r.url);
    EXPECT_EQ(got.Scheme, r.want.Scheme);
    EXPECT_EQ(got.User, r.want.User);
    EXPECT_EQ(got.Password, r.want.Password);
    EXPECT_EQ(got.Host, r.want.Host);
    EXPECT_EQ(got.PortText, r.want.PortText);
    EXPECT_EQ(got.Path, r.want.Path);
    EXPECT_EQ(got.Document, r.want.Document);
    EXPECT_EQ(got.Params, r.want.Params);
    EXPECT_EQ(got.Query, r.want.Query);
    EXPECT_EQ(got.Fragment, r.want.Fragment);
  }
}

TEST(HttpParser, ParseURLClearsOutputsAndRejoinsTheTarget) {
  // Every output holds "x" beforehand, so a part that ParseURL leaves alone would show up in the
  // joined text below.
  TUrlParts p{"x", "x", "x", "x", "x", "x", "x", "x", "x", "x"};
  TLqHttpParser::ParseURL("h", p.Scheme, p.User, p.Password, p.Host, p.PortText, p.Path, p.Document,
                          p.Params, p.Query, p.Fragment);
  // The joined text is empty only if each of the eight parts is. Host and Path are left out
  // because "h" gives them "h" and "/".
  EXPECT_EQ(p.Scheme + p.User + p.Password + p.PortText + p.Document + p.Params + p.Query + p.Fragment, "");

  // The request target is the five path parts joined: nothing of the path is lost.
  const TUrlParts q = Parse("http://h:1/dir/file.php;a=b?x=1#top");
  // The parts are "/dir/", "file.php", ";a=b", "?x=1" and "#top". Because each keeps its
  // delimiter, plain joining restores the target.
  EXPECT_EQ(q.Path + q.Document + q.Params + q.Query + q.Fragment, "/dir/file.php;a=b?x=1#top");
}

// ---- Header lines and lists

TEST(HttpParser, SplitHeader) {
  // The line is cut at its first colon, so "X:\t a:b \r" keeps the second one in the value "a:b".
  // The value is trimmed at both ends, but the name is not: "Name : v " leaves "Name " with its
  // blank.
  struct Row {
    const char* line;
    const char* name;
    const char* value;
  } rows[] = {
      {"Name : v ", "Name ", "v"},
      {"Content-Length: 10", "Content-Length", "10"},
      {"X:\t a:b \r", "X", "a:b"},
      {"NoColon", "NoColon", ""},
      {":v", "", "v"},
      {"N:", "N", ""},
      {"", "", ""},
  };
  for (const Row& r : rows) {
    // Both outputs hold old text, so a line without a colon must still empty the value.
    std::string name = "old", value = "old";
    TLqHttpParser::SplitHeader(r.line, name, value);
    EXPECT_EQ(name, r.name) << r.line;
    EXPECT_EQ(value, r.value) << r.line;
  }
}

TEST(HttpParser, SplitToArray) {
  struct Row {
    const char* text;
    std::vector<std::string> want;
  } rows[] = {
      {"a; b;", {"a", "b"}},
      {"a;;b", {"a", "", "b"}},
      {"a=1; Path=/; HttpOnly", {"a=1", "Path=/", "HttpOnly"}},
      {"", {}},
      {";", {""}},
      // Only an empty tail is dropped; a blank one is a piece, trimmed.
      {"a; ", {"a", ""}},
      {" x ", {"x"}},
  };
  for (const Row& r : rows) {
    // The old entry must be gone afterwards: the pieces replace the content of the array, and an
    // empty text leaves it empty.
    std::vector<std::string> parts{"stale"};
    TLqHttpParser::SplitToArray(parts, r.text, ';');
    EXPECT_EQ(parts, r.want) << r.text;
  }
}

TEST(HttpParser, ContainsToken) {
  // A whole piece has to match, after trimming and without regard to case; "chunkedx" therefore
  // does not contain "chunked".
  struct Row {
    const char* token;
    const char* list;
    bool want;
  } rows[] = {
      {"chunked", "gzip, CHUNKED", true},
      {"chunked", "chunked", true},
      {"chunked", " chunked ,gzip", true},
      {"chunked", "gzip", false},
      {"chunked", "chunkedx, gzip", false},
      {"chunked", "", false},
      // The empty piece after the last comma does not count, inner ones do.
      {"", "a,", false},
      {"", "a, ,b", true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(TLqHttpParser::ContainsToken(r.token, r.list), r.want) << r.token << " in " << r.list;
}

TEST(HttpParser, SetToken) {
  // An empty newToken removes the piece. A replacement after another piece is written behind ", "
  // whatever stood there: in "a,b,c" changing "b" to "x" keeps "a", adds ", x" and then the
  // untouched rest ",c". Removing the first piece leaves the blank that followed its comma, hence
  // " Upgrade".
  struct Row {
    const char* list;
    const char* token;
    const char* newToken;
    const char* want;
  } rows[] = {
      {"close", "close", "", ""},
      {"", "keep-alive", "keep-alive", "keep-alive"},
      {"Upgrade", "keep-alive", "keep-alive", "Upgrade, keep-alive"},
      {"a,b,c", "b", "", "a,c"},
      {"a, b", "b", "x", "a, x"},
      // A matching piece with a comma after it.
      {"close, Upgrade", "CLOSE", "keep-alive", "keep-alive, Upgrade"},
      {"close, Upgrade", "close", "", " Upgrade"},
      {"a, b, c", "b", "x", "a, x, c"},
      {"a,b,c", "b", "x", "a, x,c"},
      // The last piece: removed with the comma before it.
      {"a, b", "b", "", "a"},
      {"Upgrade, keep-alive", "keep-alive", "keep-alive", "Upgrade, keep-alive"},
      {"keep-alive", "keep-alive", "close", "close"},
      // Only the first match changes.
      {"x, x", "x", "y", "y, x"},
      // No match: nothing to remove, or appended.
      {"a", "b", "", "a"},
      {"", "b", "", ""},
  };
  // The quotes around the list make leading and trailing blanks visible in a failure message.
  for (const Row& r : rows)
    EXPECT_EQ(TLqHttpParser::SetToken(r.list, r.token, r.newToken), r.want)
        << "'" << r.list << "' " << r.token << " -> " << r.newToken;
}

TEST(HttpParser, GetTokenAndCountTokens) {
  // Pieces are counted from 1 and returned untrimmed, as " a " shows. An empty result is
  // ambiguous: it stands for an empty piece, as in "a,,c", and also for a number out of range.
  struct Row {
    const char* text;
    int32_t n;
    const char* want;
  } rows[] = {
      {"a,b,c", 1, "a"}, {"a,b,c", 2, "b"}, {"a,b,c", 3, "c"}, {"a,b,c", 4, ""},
      {"a,b,c", 0, ""},  {"a,b,c", -1, ""}, {"abc", 1, "abc"}, {"a,,c", 2, ""},
      {"a,", 2, ""},     {"", 1, ""},       {" a ,b", 1, " a "},
  };
  for (const Row& r : rows)
    EXPECT_EQ(TLqHttpParser::GetToken(r.text, ',', r.n), r.want) << r.text << " #" << r.n;

  // The count is one more than the number of separators, except that an empty text has none. So
  // "," counts as two empty pieces.
  struct CountRow {
    const char* text;
    int32_t want;
  } counts[] = {{"", 0}, {"a", 1}, {",", 2}, {"a,b,c", 3}, {"a;b", 1}};
  for (const CountRow& r : counts) EXPECT_EQ(TLqHttpParser::CountTokens(r.text, ','), r.want) << r.text;
}

// ---- UrlEncode

TEST(HttpParser, UrlEncodeUtf8MatchesPythonQuotePlus) {
  // Expected texts from Python: urllib.parse.quote_plus(s, safe="*"), with
  // "~" (which Python leaves alone) written as %7E.
  struct Row {
    // A std::string and not a char pointer, because one row holds a zero byte that would end a C
    // string. In the row with "Gr" the literal is split before "e", as the compiler would
    // otherwise read that letter as a further hex digit of \x9F.
    std::string text;
    const char* want;
  } rows[] = {
      {"a b&c", "a+b%26c"},
      {"*-._~", "*-._%7E"},
      {"Gr\xC3\xBC\xC3\x9F" "e, Welt!", "Gr%C3%BC%C3%9Fe%2C+Welt%21"},
      {"100% /?#[]@", "100%25+%2F%3F%23%5B%5D%40"},
      {"tab\there", "tab%09here"},
      {"a+b=c", "a%2Bb%3Dc"},
      {std::string("\x00\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TLqHttpParser::UrlEncode(r.text), r.want) << r.text;
    // Naming UTF-8 must give the same text as leaving the encoding out.
    EXPECT_EQ(TLqHttpParser::UrlEncode(r.text, Encoding::UTF8()), r.want) << r.text;
  }
  // Every one of the 66 unreserved characters stands for itself.
  EXPECT_EQ(TLqHttpParser::UrlEncode(std::string(TLqHttpParser::UnreservedChars)),
            TLqHttpParser::UnreservedChars);
}

// An unreserved character is written as itself and not as its encoded bytes, so in UTF-16 "a"
// stays "a" without a "%00", while "&" gives both of its bytes, "%26%00".
TEST(HttpParser, UrlEncodeOtherEncodings) {
  // UTF-16: each character's two bytes, low first.
  EXPECT_EQ(TLqHttpParser::UrlEncode("a&?", Encoding::Unicode()), "a%26%00%3F%00");
  // A code page that has no form for a lone byte of a UTF-8 sequence writes
  // "?", so the byte goes as a character reference; "?" itself is encoded.
  const Encoding* latin1 = Encoding::GetEncoding(28591);
  // Each byte is taken by itself: C3 is 195 and BC is 188, so two references come out and not one
  // for the whole character.
  EXPECT_EQ(TLqHttpParser::UrlEncode("\xC3\xBC?", latin1), "&#195;&#188;%3F");
}

// ---- TLqVersion

TEST(HttpVersion, ParseAcceptsOneToThreeDots) {
  // The value -1 stands for a part that the text does not have. An empty part between dots counts
  // as 0, so "1..2" reads as 1, 0, 2 and "." as 0, 0.
  struct Row {
    const char* text;
    int32_t major, minor, build, revision;
  } rows[] = {
      {"1.1", 1, 1, -1, -1},
      {"2.0.3.4", 2, 0, 3, 4},
      {"1.0.7", 1, 0, 7, -1},
      {"1..2", 1, 0, 2, -1},
      {".", 0, 0, -1, -1},
      {"1.134217727", 1, 134217727, -1, -1},
      {"007.010", 7, 10, -1, -1},
  };
  for (const Row& r : rows) {
    // The nines prove that Parse resets the parts a short text leaves out: after "1.1" both Build
    // and Revision must be -1.
    TLqVersion v(9, 9, 9, 9);
    v.Parse(r.text);
    EXPECT_TRUE(v.Equals(TLqVersion(r.major, r.minor, r.build, r.revision)))
        << r.text << " -> " << v.ToString();
  }
}

TEST(HttpVersion, ParseRefusesOtherTexts) {
  // Too few or too many dots, blanks, signs, letters and numbers that are too large are all
  // refused. The limit lies between 134217727, accepted above, and 134217728.
  const char* bad[] = {"1", "", "1.2.3.4.5", "1.x", "1.134217728", "99999999999999999999.1",
                       "1. 1", "-1.0", "1.1 ", "HTTP/1.1"};
  for (const char* text : bad) {
    TLqVersion v;
    try {
      v.Parse(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid version format") << text;
    }
  }
  // Numbers stored before the fault stay.
  TLqVersion v(5, 5, 5, 5);
  // The parts are stored as they are read, so 3 and 4 are in place when "x" raises, and Build
  // still has its 5. A caller that catches the error holds a mixture of old and new numbers.
  EXPECT_THROW(v.Parse("3.4.x"), EConvertError);
  EXPECT_EQ(v.Major, 3);
  EXPECT_EQ(v.Minor, 4);
  EXPECT_EQ(v.Build, 5);
}

// Only -1 counts as absent; another negative number is written, as in "2147483647.-3". An absent
// Build is skipped without a trace, so 1, 2, -1, 5 gives "1.2.5", which Parse would read as Build
// 5.
TEST(HttpVersion, ToStringWritesEachPresentPart) {
  struct Row {
    TLqVersion version;
    const char* want;
  };
  const Row rows[] = {
      {{1, 1}, "1.1"},   {{1, 2, -1, 5}, "1.2.5"}, {{1, 2, 3}, "1.2.3"},
      {{1, 2, 3, 4}, "1.2.3.4"}, {{0, 0}, "0.0"}, {{2147483647, -3}, "2147483647.-3"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.version.ToString(), r.want);
  // Text forms that parse come back unchanged.
  for (const char* text : {"1.0", "1.1", "2.0.3.4", "10.20.30"}) {
    TLqVersion v;
    v.Parse(text);
    EXPECT_EQ(v.ToString(), text);
  }
}

TEST(HttpVersion, EqualsAndAssign) {
  EXPECT_TRUE(TLqVersion(1, 1).Equals(TLqVersion(1, 1, -1, -1)));
  // An absent part differs from a zero one: "1.1" does not equal "1.1.0".
  EXPECT_FALSE(TLqVersion(1, 1).Equals(TLqVersion(1, 1, 0)));
  EXPECT_FALSE(TLqVersion(1, 1, 2, 3).Equals(TLqVersion(1, 1, 2, 4)));
  EXPECT_FALSE(TLqVersion(1, 0).Equals(TLqVersion(0, 1)));

  TLqVersion target(9, 9, 9, 9);
  const TLqVersion source(1, 2, -1, 4);
  // The absent Build is copied too, so the 9 in the target has to become -1.
  target.Assign(&source);
  EXPECT_TRUE(target.Equals(source));

  TLqNetworkCredential other;
  // Assigning between unrelated classes raises an error and does not copy what happens to fit.
  EXPECT_THROW(other.Assign(&source), EConvertError);
}

TEST(NetworkCredential, AssignCopiesAllThree) {
  TLqNetworkCredential source;
  // Three different values, so that fields copied crosswise would be noticed.
  source.Domain = "d";
  source.Password = "p";
  source.UserName = "u";
  TLqNetworkCredential target;
  target.Assign(&source);
  EXPECT_EQ(target.Domain, "d");
  EXPECT_EQ(target.Password, "p");
  EXPECT_EQ(target.UserName, "u");
  TLqVersion version;
  EXPECT_THROW(version.Assign(&source), EConvertError);
}

TEST(WebProxy, DefaultsAndAssign) {
  TLqWebProxy source;
  EXPECT_EQ(source.Address, "");
  EXPECT_EQ(source.Port, 8080);
  EXPECT_EQ(source.SocksVersion, svNoSocks);
  EXPECT_EQ(source.Credentials().UserName, "");

  source.Address = "proxy";
  source.Port = 3128;
  source.SocksVersion = svSocks5;
  TLqNetworkCredential credentials;
  credentials.UserName = "u";
  credentials.Password = "p";
  credentials.Domain = "d";
  source.SetCredentials(credentials);
  // SetCredentials copies the values, so a later change to the caller's object must not reach the
  // proxy.
  credentials.UserName = "changed";
  EXPECT_EQ(source.Credentials().UserName, "u");

  TLqWebProxy target;
  target.Assign(&source);
  EXPECT_EQ(target.Address, "proxy");
  EXPECT_EQ(target.Port, 3128);
  EXPECT_EQ(target.SocksVersion, svSocks5);
  EXPECT_EQ(target.Credentials().UserName, "u");
  EXPECT_EQ(target.Credentials().Password, "p");
  EXPECT_EQ(target.Credentials().Domain, "d");
  // Equal values in separate objects: Assign must not make both proxies share one credentials
  // object.
  EXPECT_NE(&target.Credentials(), &source.Credentials());

  // Assigning an object to itself must not lose its values, for instance by clearing the target
  // before reading the source.
  target.Assign(&target);
  EXPECT_EQ(target.Credentials().UserName, "u");
  TLqVersion other;
  EXPECT_THROW(other.Assign(&source), EConvertError);
}

}  // namespace
}  // namespace kx

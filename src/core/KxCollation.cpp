#include "core/KxCollation.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/KxUnicode.h"
#include "core/KxUtf.h"

namespace kx {

namespace {

// The locale the environment names for collation, or none when it names
// nothing or only the plain C locale.
const char* EnvironmentLocaleName() {
  for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      std::string_view name(v);
      return name == "C" || name == "POSIX" ? nullptr : v;
    }
  }
  return nullptr;
}

// A process without a configured locale still holds Unicode text, so it
// gets C.UTF-8 (code-point order, Unicode case mapping) rather than the
// ASCII-only C locale.  CodePointOrder: the locale collates by code point
// (the C locales), so sort keys need no transformation.
struct TCollation {
  locale_t Locale = nullptr;
  bool CodePointOrder = true;
};

bool IsCodePointLocaleName(std::string_view name) {
  return name == "C" || name == "POSIX" || name == "C.UTF-8" || name == "C.utf8" ||
         name == "C.UTF8" || name == "C.utf-8";
}

const TCollation& Collation() {
  static const TCollation collation = [] {
    const int mask = LC_COLLATE_MASK | LC_CTYPE_MASK;
    TCollation c;
    if (const char* name = EnvironmentLocaleName()) {
      c.Locale = newlocale(mask, name, static_cast<locale_t>(0));
      c.CodePointOrder = !c.Locale || IsCodePointLocaleName(name);
    }
    if (!c.Locale) c.Locale = newlocale(mask, "C.UTF-8", static_cast<locale_t>(0));
    if (!c.Locale) c.Locale = newlocale(mask, "C", static_cast<locale_t>(0));
    return c;
  }();
  return collation;
}

locale_t CollationLocale() { return Collation().Locale; }

// UTF-16 <-> the C library's 32-bit wide characters; unpaired surrogates
// pass through as themselves.
std::wstring ToWide(std::u16string_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0, len; i < s.size(); i += len)
    out += static_cast<wchar_t>(ReadUtf16CodePoint(s.data() + i, s.size() - i, len));
  return out;
}

std::u16string FromWide(const std::wstring& s) {
  std::u16string out;
  out.reserve(s.size());
  char16_t units[2];
  for (wchar_t w : s) out.append(units, WriteUtf16CodePoint(static_cast<char32_t>(w), units));
  return out;
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Collates two wide strings that may contain zero characters: the parts
// between zeros are collated in turn.
int Collate(const std::wstring& a, const std::wstring& b) {
  locale_t l = CollationLocale();
  size_t ia = 0, ib = 0;
  for (;;) {
    int r = l ? wcscoll_l(a.c_str() + ia, b.c_str() + ib, l) : wcscmp(a.c_str() + ia, b.c_str() + ib);
    if (r) return Sign(r);
    size_t na = wcslen(a.c_str() + ia), nb = wcslen(b.c_str() + ib);
    ia += na + 1;
    ib += nb + 1;
    bool endA = ia > a.size(), endB = ib > b.size();
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
  }
}

std::wstring MapCase(std::wstring s, bool upper) {
  locale_t l = CollationLocale();
  for (wchar_t& c : s) {
    wint_t w = static_cast<wint_t>(c);
    c = static_cast<wchar_t>(l ? (upper ? towupper_l(w, l) : towlower_l(w, l))
                               : (upper ? towupper(w) : towlower(w)));
  }
  return s;
}

// Code points as generalized UTF-8: byte order is code-point order, and
// a zero character is the zero byte, below every other.
void AppendCodePointKey(std::string& key, const std::wstring& s) {
  for (wchar_t w : s) {
    const auto c = static_cast<uint32_t>(w);
    if (c < 0x80) {
      key += static_cast<char>(c);
    } else if (c < 0x800) {
      key += static_cast<char>(0xC0 | (c >> 6));
      key += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      key += static_cast<char>(0xE0 | (c >> 12));
      key += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      key += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      key += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      key += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      key += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      key += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// The transformed parts between zero characters (as Collate compares them),
// each weight as 4 big-endian bytes, parts separated by 4 zero bytes:
// weights are never 0, and the C library compares them unsigned.
void AppendTransformedKey(std::string& key, const std::wstring& s, locale_t l) {
  std::wstring weights;
  for (size_t start = 0;;) {
    const wchar_t* part = s.c_str() + start;
    const size_t partLength = wcslen(part);
    weights.resize(partLength * 4 + 16);
    size_t n = wcsxfrm_l(weights.data(), part, weights.size(), l);
    if (n >= weights.size()) {
      weights.resize(n + 1);
      n = wcsxfrm_l(weights.data(), part, weights.size(), l);
    }
    for (size_t i = 0; i < n; ++i) {
      const auto w = static_cast<uint32_t>(weights[i]);
      const char bytes[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16),
                             static_cast<char>(w >> 8), static_cast<char>(w)};
      key.append(bytes, 4);
    }
    start += partLength + 1;
    if (start > s.size()) break;
    key.append(4, '\0');
  }
}

}  // namespace

int WideCompareStr(std::u16string_view a, std::u16string_view b) {
  return Collate(ToWide(a), ToWide(b));
}

int WideCompareText(std::u16string_view a, std::u16string_view b) {
  return Collate(MapCase(ToWide(a), false), MapCase(ToWide(b), false));
}

std::u16string WideUpperCase(std::u16string_view s) { return FromWide(MapCase(ToWide(s), true)); }
std::u16string WideLowerCase(std::u16string_view s) { return FromWide(MapCase(ToWide(s), false)); }

int AnsiCompareStr(std::string_view a, std::string_view b) {
  return WideCompareStr(Utf8ToUtf16(a), Utf8ToUtf16(b));
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  return WideCompareText(Utf8ToUtf16(a), Utf8ToUtf16(b));
}

bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

std::string AnsiUpperCase(std::string_view s) { return Utf16ToUtf8(WideUpperCase(Utf8ToUtf16(s))); }
std::string AnsiLowerCase(std::string_view s) { return Utf16ToUtf8(WideLowerCase(Utf8ToUtf16(s))); }

bool AnsiSortKey(std::string_view s, bool ignoreCase, std::string& key) {
  if (Collation().CodePointOrder &&
      std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII is its own code-point key; the C locales fold only its letters.
    if (!ignoreCase) return false;
    key.assign(s);
    for (char& c : key) c = LowerAscii(c);
    return true;
  }
  WideSortKey(Utf8ToUtf16(s), ignoreCase, key);
  return true;
}

void WideSortKey(std::u16string_view s, bool ignoreCase, std::string& key) {
  std::wstring w = ToWide(s);
  if (ignoreCase) w = MapCase(std::move(w), false);
  key.clear();
  const TCollation& c = Collation();
  if (c.CodePointOrder || !c.Locale)
    AppendCodePointKey(key, w);
  else
    AppendTransformedKey(key, w, c.Locale);
}

int CompareTextAscii(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(UpperAscii(a[i])), y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

bool StartsWithTextAscii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && CompareTextAscii(s.substr(0, prefix.size()), prefix) == 0;
}

std::string UpperCaseAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string LowerCaseAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

}  // namespace kx

// Locale-aware comparison and case mapping of text.
//
// The collation locale is taken once from the environment (LC_ALL, then
// LC_COLLATE, then LANG) as a private locale object: the process's own locale
// is never changed.  When the environment names no locale, only C/POSIX, or
// one that is not installed, the library uses C.UTF-8 (code-point order with
// Unicode case mapping).  8-bit text here is UTF-8; callers holding text in
// another code page convert it first.  Comparisons return -1, 0 or 1.  All
// routines are thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kx {

int WideCompareStr(std::u16string_view a, std::u16string_view b);
int WideCompareText(std::u16string_view a, std::u16string_view b);  // ignoring case
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);  // ignoring case
bool AnsiSameText(std::string_view a, std::string_view b);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// Sort keys: byte strings whose order (unsigned bytes, a proper prefix
// first) is the order WideCompareStr / AnsiCompareStr give the texts they
// were made from, or WideCompareText / AnsiCompareText with ignoreCase.  A
// sort of many texts makes each key once and then compares bytes instead of
// collating every pair.  AnsiSortKey returns false, leaving key untouched,
// when the text is its own key.  Keys made in one process compare only with
// keys of the same process.
bool AnsiSortKey(std::string_view s, bool ignoreCase, std::string& key);
void WideSortKey(std::u16string_view s, bool ignoreCase, std::string& key);

// ASCII-only case folding, for names, keywords and format letters that are
// ASCII by definition: only a-z and A-Z change, every other byte (UTF-8
// sequences included) stays as it is.  No locale is read.  The comparison
// orders the folded bytes as unsigned values; a proper prefix sorts first.
constexpr char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
int CompareTextAscii(std::string_view a, std::string_view b);
bool SameTextAscii(std::string_view a, std::string_view b);
bool StartsWithTextAscii(std::string_view s, std::string_view prefix);
std::string UpperCaseAscii(std::string_view s);
std::string LowerCaseAscii(std::string_view s);

}  // namespace kx

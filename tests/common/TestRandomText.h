// Random texts for the robustness tests of the parsers of outside text.
//
// A TRandomText draws from a fixed-seed generator, so that every run sees
// the same inputs and a failure names the input that caused it.  A text is
// a run of pieces: most come from the parser's own alphabet (its words,
// symbols and number forms, given by the test), the others are hostile:
// zero bytes, control characters, bytes 0x80-0xFF that form no UTF-8 or
// broken UTF-8, and, in UTF-16 texts, lone surrogates and noncharacters.
// Nothing here is thread-safe; each test owns its generator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

#include "core/CoreUtils.h"

namespace kx::testing {

class TRandomText {
 public:
  explicit TRandomText(uint64_t seed) : FEngine(seed) {}

  // A number in 0 .. bound - 1 (bound > 0).
  size_t Below(size_t bound) { return static_cast<size_t>(FEngine() % bound); }
  bool OneIn(size_t n) { return Below(n) == 0; }

  template <typename T>
  const T& Pick(std::initializer_list<T> items) {
    return items.begin()[Below(items.size())];
  }

  // Up to maxPieces pieces; one in `hostileOneIn` is a hostile byte run.
  std::string Text(std::initializer_list<std::string_view> alphabet, size_t maxPieces,
                   size_t hostileOneIn = 8) {
    std::string out;
    for (size_t n = Below(maxPieces + 1); n > 0; --n) {
      if (OneIn(hostileOneIn))
        out += HostileBytes();
      else
        out += alphabet.begin()[Below(alphabet.size())];
    }
    return out;
  }

  // The same in UTF-16: the alphabet's bytes widened one to one, with
  // hostile units among them.
  std::u16string WideText(std::initializer_list<std::string_view> alphabet, size_t maxPieces,
                          size_t hostileOneIn = 8) {
    std::u16string out;
    for (size_t n = Below(maxPieces + 1); n > 0; --n) {
      if (OneIn(hostileOneIn)) {
        out += HostileUnit();
      } else {
        for (char c : alphabet.begin()[Below(alphabet.size())])
          out += static_cast<char16_t>(static_cast<unsigned char>(c));
      }
    }
    return out;
  }

  // The text after one to three random edits: a byte dropped, a piece of
  // the alphabet put in, or a hostile byte run put in.
  std::string Edited(std::string text, std::initializer_list<std::string_view> alphabet) {
    for (size_t edits = 1 + Below(3); edits > 0; --edits) {
      const size_t at = Below(text.size() + 1);
      switch (Below(3)) {
        case 0:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 1: text.insert(at, alphabet.begin()[Below(alphabet.size())]); break;
        default: text.insert(at, HostileBytes());
      }
    }
    return text;
  }

  std::string HostileBytes() {
    switch (Below(8)) {
      case 0: return std::string(1, '\0');
      case 1: return std::string(1, static_cast<char>(1 + Below(31)));  // controls
      case 2: return "\x7F";
      case 3: return std::string(1, static_cast<char>(0x80 + Below(0x80)));
      case 4: return "\xC3";                   // a lead byte without its continuation
      case 5: return "\xED\xA0\x80";           // an encoded surrogate
      case 6: return "\xF4\x90\x80\x80";       // beyond U+10FFFF
      default: return "\xE2\x82\xAC";          // a whole three-byte character
    }
  }

  std::u16string HostileUnit() {
    switch (Below(7)) {
      case 0: return std::u16string(1, u'\0');
      case 1: return std::u16string(1, static_cast<char16_t>(0xD800 + Below(0x400)));  // lone high
      case 2: return std::u16string(1, static_cast<char16_t>(0xDC00 + Below(0x400)));  // lone low
      case 3: return u"\xDBFF\xDFFF";  // the last pair
      case 4: return u"\xFFFF";
      case 5: return std::u16string(1, static_cast<char16_t>(0x80 + Below(0x780)));
      default: return std::u16string(1, static_cast<char16_t>(1 + Below(31)));
    }
  }

 private:
  std::mt19937_64 FEngine;
};

// The bytes of a text as C escapes, for failure messages.
inline std::string Escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x" + IntToHex(c, 2);
    }
  }
  return out;
}

inline std::string Escaped(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != u'\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\u" + IntToHex(c, 4);
    }
  }
  return out;
}

}  // namespace kx::testing

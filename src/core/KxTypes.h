// Basic value types shared by every subsystem.
//
// TBytes is the counted byte buffer of every encoding, crypto and wire
// routine: a plain std::vector, so an empty array owns no storage.  An
// AnsiString is 8-bit text that carries the code page its bytes are in; a
// code page of 0 means "the process's default 8-bit code page".  Wide text is
// UTF-16 in std::u16string.  All of these are plain values: no sharing, no
// locking; callers synchronise shared instances themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

using TBytes = std::vector<uint8_t>;
using WideString = std::u16string;
using WideChar = char16_t;

// Code page numbers that the library names.  CP_ACP stands for the process's
// default 8-bit code page, resolved when the text is converted.
inline constexpr uint16_t CP_ACP = 0;
inline constexpr uint16_t CP_UTF16LE = 1200;
inline constexpr uint16_t CP_UTF16BE = 1201;
inline constexpr uint16_t CP_ASCII = 20127;
inline constexpr uint16_t CP_UTF8 = 65001;

struct AnsiString {
  std::string Data;
  uint16_t CodePage = CP_ACP;

  AnsiString() = default;
  AnsiString(std::string data, uint16_t codePage = CP_ACP)
      : Data(std::move(data)), CodePage(codePage) {}
  AnsiString(const char* text, uint16_t codePage = CP_ACP)
      : Data(text ? text : ""), CodePage(codePage) {}

  size_t size() const { return Data.size(); }
  bool empty() const { return Data.empty(); }
  const char* c_str() const { return Data.c_str(); }
  // Two 8-bit strings are equal when their bytes are; the tag is metadata.
  friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.Data == b.Data; }
};

}  // namespace kx

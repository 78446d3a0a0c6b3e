#include "net/KxHttpParser.h"

#include <algorithm>
#include <charconv>

#include "core/CLREncoding.h"
#include "core/CoreUtils.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxFunctions.h"
#include "core/KxUtf.h"

namespace kx {

namespace {

constexpr bool IsSchemeChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

constexpr bool IsUrlUnreserved(char c) {
  return TLqHttpParser::UnreservedChars.find(c) != std::string_view::npos;
}

// s without the characters below 33 at both ends, as a view into s.
std::string_view TrimView(std::string_view s) {
  auto trimmed = [](char c) { return static_cast<uint8_t>(c) <= ' '; };
  size_t b = 0, e = s.size();
  while (b < e && trimmed(s[b])) ++b;
  while (e > b && trimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Moves the text of w from the first `delimiter` on into `part`.
void CutFrom(std::string& w, char delimiter, std::string& part) {
  const size_t at = w.find(delimiter);
  if (at == std::string::npos) return;
  part = w.substr(at);
  w.erase(at);
}

// One piece of a comma list: [begin, end) of the list, and whether a comma
// follows it.
struct TListPiece {
  size_t Begin;
  size_t End;
  bool HasComma;
};

// The first piece of list whose trimmed text equals token ignoring ASCII
// case.  The piece after the last comma counts only when not empty, unless
// every piece is to be considered (SetToken looks at an empty last piece).
bool FindListPiece(std::string_view list, std::string_view token, bool emptyLastPieceCounts,
                   TListPiece& found) {
  size_t begin = 0;
  for (;;) {
    const size_t comma = list.find(',', begin);
    const bool hasComma = comma != std::string_view::npos;
    const size_t end = hasComma ? comma : list.size();
    const bool counts = hasComma || emptyLastPieceCounts || end > begin;
    if (counts && SameTextAscii(TrimView(list.substr(begin, end - begin)), token)) {
      found = {begin, end, hasComma};
      return true;
    }
    if (!hasComma) return false;
    begin = comma + 1;
  }
}

}  // namespace

// ---- TLqHttpParser

void TLqHttpParser::ParseURL(std::string_view url, std::string& scheme, std::string& user,
                             std::string& password, std::string& host, std::string& portText,
                             std::string& path, std::string& document, std::string& params,
                             std::string& query, std::string& fragment) {
  scheme.clear();
  user.clear();
  password.clear();
  host.clear();
  portText.clear();
  path.clear();
  document.clear();
  params.clear();
  query.clear();
  fragment.clear();
  std::string w(url);

  if (w.size() >= 3) {
    size_t i = 0;
    while (i < w.size() - 2 && IsSchemeChar(w[i])) ++i;
    if (w[i] == ':' && w[i + 1] == '/') {
      scheme = w.substr(0, i + 1);
      w.erase(0, i + 1);
    }
  }
  CutFrom(w, '#', fragment);
  CutFrom(w, '?', query);

  if (w.starts_with("//")) {
    const size_t slash = w.find('/', 2);
    if (slash == std::string::npos) {
      host = w.substr(2);
      w.clear();
    } else {
      host = w.substr(2, slash - 2);
      w.erase(0, slash);
    }
  } else {
    const size_t slash = w.find('/');
    if (slash == std::string::npos) {
      host = std::move(w);
      w.clear();
    } else if (slash > 0) {
      host = w.substr(0, slash);
      w.erase(0, slash);
    }
  }

  CutFrom(w, ';', params);
  if (w.find('.') != std::string::npos) {
    const size_t slash = w.rfind('/');
    if (slash != std::string::npos) {
      document = w.substr(slash + 1);
      w.erase(slash + 1);
    }
  }
  path = w.empty() ? std::string("/") : std::move(w);

  if (host.empty()) return;
  const size_t at = host.find('@');
  if (at != std::string::npos) {
    user = host.substr(0, at);
    host.erase(0, at + 1);
    const size_t colon = user.find(':');
    if (colon != std::string::npos) {
      password = user.substr(colon + 1);
      user.erase(colon);
    }
  }
  // A bracketed IPv6 address: the host is the address without its
  // brackets, the port text whatever follows the "]".
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close != std::string::npos) {
      portText = host.substr(close + 1);
      host = host.substr(1, close - 1);
      return;
    }
  }
  CutFrom(host, ':', portText);
}

void TLqHttpParser::SplitHeader(std::string_view line, std::string& name, std::string& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    name.assign(line);
    value.clear();
    return;
  }
  name.assign(line.substr(0, colon));
  value.assign(TrimView(line.substr(colon + 1)));
}

void TLqHttpParser::SplitToArray(std::vector<std::string>& parts, std::string_view text, char separator) {
  parts.clear();
  size_t begin = 0;
  for (;;) {
    const size_t sep = text.find(separator, begin);
    if (sep == std::string_view::npos) break;
    parts.emplace_back(TrimView(text.substr(begin, sep - begin)));
    begin = sep + 1;
  }
  if (begin < text.size()) parts.emplace_back(TrimView(text.substr(begin)));
}

bool TLqHttpParser::ContainsToken(std::string_view token, std::string_view list) {
  TListPiece piece;
  return FindListPiece(list, token, false, piece);
}

std::string TLqHttpParser::SetToken(std::string_view list, std::string_view token,
                                    std::string_view newToken) {
  TListPiece piece;
  std::string result;
  if (!FindListPiece(list, token, true, piece)) {
    if (list.empty()) return std::string(newToken);
    result.assign(list);
    if (!newToken.empty()) {
      result += ", ";
      result += newToken;
    }
    return result;
  }
  if (piece.HasComma) {
    // The piece's comma stays when the piece is replaced, goes with it when
    // the piece is removed.
    const std::string_view before = list.substr(0, piece.Begin);
    if (newToken.empty()) {
      result.assign(before);
      result += list.substr(piece.End + 1);
    } else {
      result.assign(before);
      if (piece.Begin > 0) result += ' ';
      result += newToken;
      result += list.substr(piece.End);
    }
    return result;
  }
  // The last piece: removing it takes the comma before it.
  if (piece.Begin == 0) return std::string(newToken);
  if (newToken.empty()) return std::string(list.substr(0, piece.Begin - 1));
  result.assign(list.substr(0, piece.Begin));
  result += ' ';
  result += newToken;
  return result;
}

std::string TLqHttpParser::GetToken(std::string_view text, char separator, int32_t n) {
  if (n <= 0) return {};
  size_t begin = 0;
  for (int32_t i = 1; i < n; ++i) {
    const size_t sep = text.find(separator, begin);
    if (sep == std::string_view::npos) return {};
    begin = sep + 1;
  }
  const size_t end = text.find(separator, begin);
  if (end == std::string_view::npos) return std::string(text.substr(begin));
  return std::string(text.substr(begin, end - begin));
}

int32_t TLqHttpParser::CountTokens(std::string_view text, char separator) {
  if (text.empty()) return 0;
  return 1 + static_cast<int32_t>(std::count(text.begin(), text.end(), separator));
}

std::string TLqHttpParser::UrlEncode(const AnsiString& text, const Encoding* encoding) {
  if (!encoding) encoding = Encoding::Default();
  std::string result;
  result.reserve(text.size());
  TBytes scratch;
  AnsiString character(std::string(), text.CodePage);
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t p = 1;
  while (p <= length) {
    const char c = text.Data[p - 1];
    if (c == ' ') {
      result += '+';
      ++p;
      continue;
    }
    if (IsUrlUnreserved(c)) {
      result += c;
      ++p;
      continue;
    }
    int32_t charLen = 1;
    const int32_t code = CodePointAt(text.Data, p, charLen);
    if (scratch.empty()) scratch.resize(static_cast<size_t>(encoding->GetMaxByteCount(2)));
    // The character on its own: an encoding counts the characters of the
    // text it is given after widening it, which are not the bytes counted
    // here once the text holds a multi-byte character.
    character.Data.assign(text.Data, static_cast<size_t>(p - 1), static_cast<size_t>(charLen));
    const int32_t written = encoding->GetAnsiBytesInto(character, 1, charLen, scratch, 0);
    bool encodable = written >= 1;
    for (int32_t i = 0; encodable && i < written; ++i)
      if (scratch[i] == '?' && c != '?') encodable = false;
    if (encodable) {
      for (int32_t i = 0; i < written; ++i) {
        char pair[2];
        BytesToHexA(&scratch[i], pair, 1);
        result += '%';
        result.append(pair, sizeof pair);
      }
    } else {
      char digits[12];
      const auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), code);
      result += "&#";
      result.append(digits, end);
      result += ';';
    }
    p += charLen;
  }
  return result;
}

// ---- TLqVersion

void TLqVersion::AssignTo(TPersistent* dest) const {
  auto* target = dynamic_cast<TLqVersion*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  target->Major = Major;
  target->Minor = Minor;
  target->Build = Build;
  target->Revision = Revision;
}

bool TLqVersion::Equals(const TLqVersion& other) const {
  return Major == other.Major && Minor == other.Minor && Build == other.Build && Revision == other.Revision;
}

std::string TLqVersion::ToString() const {
  std::string result = IntToStr(Major);
  result += '.';
  result += IntToStr(Minor);
  if (Build >= 0) {
    result += '.';
    result += IntToStr(Build);
  }
  if (Revision >= 0) {
    result += '.';
    result += IntToStr(Revision);
  }
  return result;
}

void TLqVersion::Parse(std::string_view text) {
  // 2^27 - 1: the largest number a part may hold.
  constexpr int32_t kMaxPart = 134217727;
  int32_t dots = 0;
  int32_t value = 0;
  for (const char c : text) {
    if (c == '.') {
      switch (dots) {
        case 0: Major = value; break;
        case 1: Minor = value; break;
        case 2: Build = value; break;
        default: throw EConvertError(SInvalidVersion);
      }
      ++dots;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      if (value > (kMaxPart - (c - '0')) / 10) throw EConvertError(SInvalidVersion);
      value = value * 10 + (c - '0');
    } else {
      throw EConvertError(SInvalidVersion);
    }
  }
  switch (dots) {
    case 0:
      throw EConvertError(SInvalidVersion);
    case 1:
      Minor = value;
      Build = -1;
      Revision = -1;
      break;
    case 2:
      Build = value;
      Revision = -1;
      break;
    default:
      Revision = value;
      break;
  }
}

// ---- TLqNetworkCredential

void TLqNetworkCredential::AssignTo(TPersistent* dest) const {
  auto* target = dynamic_cast<TLqNetworkCredential*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  target->Domain = Domain;
  target->Password = Password;
  target->UserName = UserName;
}

// ---- TLqWebProxy

TLqWebProxy::TLqWebProxy() : FCredentials(std::make_unique<TLqNetworkCredential>()) {}

TLqWebProxy::~TLqWebProxy() = default;

void TLqWebProxy::AssignTo(TPersistent* dest) const {
  auto* target = dynamic_cast<TLqWebProxy*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  target->Address = Address;
  target->Port = Port;
  target->SocksVersion = SocksVersion;
  target->FCredentials->Assign(FCredentials.get());
}

}  // namespace kx

/*
 * Renders a request's properties and added fields as header text, converts header collections to
 * and from name=value lines, and bounds what a reply's collection may hold. The request version of
 * GetText pulls values through the TLqWebRequestHeaderSource interface, so the request stays the
 * single holder of its settings. The rendering methods refill one text buffer per collection, even
 * though they are const, and return a copy; two threads must not render the same collection at
 * once. The CheckName overrides raise to refuse a field.
 */
#include "net/KxHttpHeaders.h"

#include "core/CLREncoding.h"
#include "core/KxCollation.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxTime.h"
#include "crypto/KxBase64.h"

namespace kx {

namespace {

struct TRequestMethodInfo {
  std::string_view Word;
  // Lets GetText write Content-Type and Content-Length. DELETE and TRACE have it set, while GET,
  // HEAD and CONNECT do not.
  bool WritesContentLines;
};

// By TLqRequestMethod value.
constexpr TRequestMethodInfo kRequestMethods[] = {
    {"GET", false},    {"HEAD", false},  {"OPTIONS", true}, {"POST", true},  {"PUT", true},
    {"DELETE", true},  {"TRACE", true},  {"CONNECT", false}, {"PATCH", true},
};

// A lone CR or LF counts too, because some receivers end a header line at either one.
bool HoldsLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A cookie item goes in double quotes when it holds a control character or
// blank, a double quote or the ";" that separates the items.
bool CookieNeedsQuotes(std::string_view item) {
  // Without the cast, bytes from 128 up would be negative where char is signed and would force
  // quotes around UTF-8 text.
  for (const char c : item)
    if (static_cast<uint8_t>(c) < 33 || c == '"' || c == ';') return true;
  return false;
}

void AppendCookieItem(std::string& out, std::string_view item) {
  if (!CookieNeedsQuotes(item)) {
    out += item;
    return;
  }
  out += '"';
  for (const char c : item) {
    // An inner quote is doubled: a"b comes out as "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The items joined by ";"; a list of one empty item is two double quotes.
std::string CookieText(const std::vector<std::string>& cookies) {
  // Joining would yield empty text here, the same as for an empty list.
  if (cookies.size() == 1 && cookies[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < cookies.size(); ++i) {
    if (i > 0) out += ';';
    AppendCookieItem(out, cookies[i]);
  }
  return out;
}

// "Basic " and the Base64 text of the UTF-8 bytes of "user:password"; empty
// unless both are given.
std::string BasicAuthorization(const TLqNetworkCredential& credentials) {
  // The empty result makes lineIfGiven leave the whole field out, so a user name without a
  // password sends no credentials.
  if (credentials.UserName.empty() || credentials.Password.empty()) return {};
  const TBytes plain = Encoding::Default()->GetAnsiBytes(
      AnsiString(credentials.UserName + ":" + credentials.Password, CP_UTF8));
  // User "a" with password "b" gives the bytes of "a:b" and so the text "YTpi".
  const TBytes text = TBase64::Encode(plain);
  std::string result = "Basic ";
  result.append(text.begin(), text.end());
  return result;
}

}  // namespace

// The value indexes the table unchecked, so a new method needs its row at the matching place.
std::string_view RequestMethodWord(TLqRequestMethod method) { return kRequestMethods[method].Word; }

bool IsBodyMethod(TLqRequestMethod method) { return kRequestMethods[method].WritesContentLines; }

// ---- TLqRequestCachePolicy

void TLqRequestCachePolicy::AssignTo(TPersistent* dest) const {
  // The cast gives null for a null or foreign destination, which the base class then handles.
  auto* target = dynamic_cast<TLqRequestCachePolicy*>(dest);
  if (!target) {
    TPersistent::AssignTo(dest);
    return;
  }
  target->Level = Level;
}

// ---- TLqWebHeaderCollection

TLqWebHeaderCollection::TLqWebHeaderCollection() = default;

AnsiStringBuilder& TLqWebHeaderCollection::StartText() const {
  FText.SetLength(0);
  return FText;
}

void TLqWebHeaderCollection::AppendLine(std::string_view name, std::string_view value) const {
  FText.Append(name);
  FText.Append(": ");
  FText.Append(value);
  FText.Append("\r\n");
}

std::string TLqWebHeaderCollection::GetText() const {
  StartText();
  for (int32_t i = 0; i < Count(); ++i) AppendLine(GetName(i), GetValue(i));
  return std::string(FText.Text());
}

std::string TLqWebHeaderCollection::GetNameValueText() const {
  AnsiStringBuilder& text = StartText();
  for (int32_t i = 0; i < Count(); ++i) {
    text.Append(GetName(i));
    text.AppendChar('=');
    text.Append(GetValue(i));
    text.Append("\r\n");
  }
  return std::string(text.Text());
}

void TLqWebHeaderCollection::SetNameValueText(std::string_view text) {
  BeginUpdate();
  try {
    // The old items go first, so when Add raises, the collection keeps just the lines added before
    // the failure.
    Clear();
    size_t begin = 0;
    while (begin < text.size()) {
      // CR LF counts as one break: in "a=1\r\nb=2" end is 3 and next is 5. A break at the very end
      // adds no empty item, since begin then equals the size.
      size_t end = text.find_first_of("\r\n", begin);
      size_t next;
      if (end == std::string_view::npos)
        next = end = text.size();
      else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        next = end + 2;
      else
        next = end + 1;
      const std::string_view line = text.substr(begin, end - begin);
      // Splitting at the first "=" leaves later ones in the value: "X=a=b" gives name X and value
      // "a=b".
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos)
        Add(line, {});
      else
        Add(line.substr(0, eq), line.substr(eq + 1));
      begin = next;
    }
  } catch (...) {
    // Balances BeginUpdate on the failure path as well.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// ---- TLqWebRequestHeaderCollection

std::string TLqWebRequestHeaderCollection::GetText() const {
  TLqWebRequestHeaderSource& request = FRequest;
  const AnsiStringBuilder& text = StartText();
  // Every field of the request passes this check before it is appended. A raise leaves partial
  // text in the buffer, which the next StartText clears.
  auto line = [this](std::string_view name, std::string_view value) {
    if (HoldsLineBreak(name) || HoldsLineBreak(value)) throw Exception(Format(SHeaderLineBreak, {name}));
    AppendLine(name, value);
  };
  auto lineIfGiven = [&line](std::string_view name, std::string_view value) {
    if (!value.empty()) line(name, value);
  };

  if (!request.GetHost().empty())
    line("Host", request.GetHost());
  else
    line("Host", request.GetUrlHost() + request.GetUrlPortText());

  const TLqWebProxy& proxy = request.GetProxy();
  const TLqRequestMethod method = request.GetMethod();
  // SOCKS proxies are left out: these fields are for an HTTP proxy that receives a CONNECT.
  if (!proxy.Address.empty() && proxy.SocksVersion == svNoSocks && method == rmCONNECT) {
    if (request.GetKeepAlive()) line("Proxy-Connection", "keep-alive");
    line("Port", IntToStr(request.GetUrlPort()));
    lineIfGiven("Proxy-Authorization", BasicAuthorization(proxy.Credentials()));
  }

  // The CONNECT that opens a tunnel through a proxy carries nothing else of
  // the request: the request itself follows through the tunnel.
  const bool tunnelConnect = method == rmCONNECT && request.GetSavedMethod() != rmCONNECT;
  // A CONNECT the caller asked for has the same saved method, so it takes this branch and keeps
  // its own fields.
  if (!tunnelConnect) {
    switch (request.GetCachePolicy().Level) {
      case clNoCacheNoStore:
        line("Cache-Control", "no-store,no-cache");
        line("Pragma", "no-cache");
        break;
      case clReload:
        line("Cache-Control", "no-cache");
        line("Pragma", "no-cache");
        break;
      case clDefault:
        break;
    }
    lineIfGiven("Authorization", BasicAuthorization(request.GetCredentials()));
    lineIfGiven("Upgrade", request.GetUpgrade());
    // Must run before GetConnection is read, as it may change that value to match KeepAlive.
    request.UpdateConnectionHeader();
    lineIfGiven("Connection", request.GetConnection());
    if (request.GetDate() != 0) line("Date", FormatHttpDate(request.GetDate()));
    lineIfGiven("Transfer-Encoding", request.GetTransferEncoding());
    lineIfGiven("Accept", request.GetAccept());
    lineIfGiven("Expect", request.GetExpect());
    lineIfGiven("From", request.GetFrom());
    if (request.GetIfModifiedSince() != 0)
      line("If-Modified-Since", FormatHttpDate(request.GetIfModifiedSince()));
    lineIfGiven("Range", request.GetRange());
    lineIfGiven("Referer", request.GetReferer());
    if (!request.GetCookies().empty()) line("Cookie", CookieText(request.GetCookies()));
    if (IsBodyMethod(method)) {
      lineIfGiven("Content-Type", request.GetContentType());
      // Zero is a real length and is written; -1, the request's default, means not given. A
      // chunked body carries its own framing, so no length may go with it.
      if (request.GetContentLength() >= 0 && !request.GetSendChunked())
        line("Content-Length", IntToStr(request.GetContentLength()));
    }
    for (int32_t i = 0; i < Count(); ++i) line(GetName(i), GetValue(i));
  }

  // Outside the branch, so a tunnel's CONNECT names the user agent too.
  lineIfGiven("User-Agent", request.GetUserAgent());
  return std::string(text.Text());
}

// An assigned handler replaces the protected-name check entirely, so it alone decides what is
// refused.
void TLqWebRequestHeaderCollection::CheckName(std::string_view name, std::string_view value) {
  if (OnCheckNewStrValue) {
    OnCheckNewStrValue(name, value);
    return;
  }
  for (const std::string_view protectedName : kProtectedNames)
    if (SameTextAscii(name, protectedName)) throw Exception(Format(SSetProtectedHeader, {name}));
}

// ---- TLqWebResponseHeaderCollection

void TLqWebResponseHeaderCollection::CheckName(std::string_view name, std::string_view value) {
  // The new field is not counted yet, so a collection already at the limit refuses it.
  if (Count() >= kMaxHeaderFields) throw Exception(Format(SHeaderFieldsTooMany, {kMaxHeaderFields}));
  // A sum over at most kMaxHeaderFields items: no running total to keep
  // right across deletes and clears.
  constexpr size_t kLineOverhead = 4;
  // The overhead is the ": " and line break AppendLine writes: "Age" with "10" counts 3 + 2 + 4 =
  // 9 bytes. A block of exactly the maximum size still passes.
  size_t size = name.size() + value.size() + kLineOverhead;
  for (int32_t i = 0; i < Count(); ++i) size += GetName(i).size() + GetValue(i).size() + kLineOverhead;
  if (size > static_cast<size_t>(kMaxHeaderBlockSize))
    throw Exception(Format(SHeaderBlockTooLarge, {kMaxHeaderBlockSize}));
}

}  // namespace kx

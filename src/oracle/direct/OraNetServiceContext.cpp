// The direct-mode service context: TTC call framing, piggy-backs and the
// call status.
#include "oracle/direct/OraNetServiceContext.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "core/KxLists.h"
#include "core/KxTime.h"
#include "core/KxUtf.h"
#include "net/KxVio.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetAddress.h"
#include "oracle/direct/OraNetAno.h"
#include "oracle/direct/OraNetCharset.h"
#include "oracle/direct/OraNetNegotiation.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetPacket.h"
#include "oracle/direct/OraNetSettings.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

constexpr std::string_view kServiceContextUnit = "OraNetServiceContext";

// The connect time-out bounds the whole opening, from the TCP connect to
// the session set up after the logon (TNetMarshaller::BeginOpening).
class TNetOpening {
 public:
  TNetOpening(TNetMarshaller& marshaller, uint32_t seconds) : FMarshaller(marshaller) {
    FMarshaller.BeginOpening(static_cast<int32_t>(std::min<uint32_t>(seconds, INT32_MAX)));
  }
  ~TNetOpening() { FMarshaller.EndOpening(); }
  TNetOpening(const TNetOpening&) = delete;
  TNetOpening& operator=(const TNetOpening&) = delete;

 private:
  TNetMarshaller& FMarshaller;
};

// Fields 20 and 21 of the error block (batch error codes, batch row
// offsets) as servers send them, behind their count when it is not 0:
//   UB1 0xFE                      the list holds chunked values
//   count x (chunk length, value) the chunk length is a UB4 when big CLR
//                                 chunks were negotiated, else one byte
//   UB1 0                         end of the list
// A first byte other than 0xFE is followed by the count values alone.  Each
// value takes at least one byte, so a count larger than the stream ends
// with it (EDBError 3113), never in an allocation of that size.
constexpr uint8_t kBatchListChunked = 0xFE;

template <class Value>
std::vector<Value> ReadBatchList(TNetMarshaller& m, uint32_t count, bool bigChunks, Value (TNetMarshaller::*read)()) {
  std::vector<Value> values;
  if (count == 0) return values;
  const bool chunked = m.ReadUB1() == kBatchListChunked;
  for (uint32_t i = 0; i < count; ++i) {
    if (chunked) {
      if (bigChunks)
        m.ReadUB4();
      else
        m.ReadUB1();
    }
    values.push_back((m.*read)());
  }
  if (chunked && m.ReadUB1() != 0) m.RaiseProtocolError();
  return values;
}

// The first byte of a UB4 in the variable-length form is its length, 0 to
// 4; a CLR of a server message starts with its length, which "ORA-n" alone
// exceeds.
constexpr uint8_t kWideCodeFirstByteMax = 4;

bool HasCapsBit(std::span<const uint8_t> caps, size_t index, uint8_t bit) {
  return caps.size() > index && (caps[index] & bit) != 0;
}

template <class Value>
int32_t ValueAt(const std::vector<Value>& values, size_t index) {
  return index < values.size() ? static_cast<int32_t>(values[index]) : 0;
}

// Server texts arrive in the session character set; as UTF-8, what is not
// well-formed becomes "?" here so the error handle holds valid UTF-8 only.
std::string ServerText(TNetSessionCharsets& charsets, std::span<const uint8_t> bytes) {
  const Encoding* wire = charsets.GetTextEncoding();
  if (wire != Encoding::UTF8()) return charsets.WireToText(bytes);
  return std::move(EncodeUtf8(DecodeUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()})).Data);
}

uint32_t ClampedSduRequest() {
  const int32_t requested = DirectModeSettings().RequestedSdu;
  return requested > 0 ? static_cast<uint32_t>(requested) : 0;
}

// Oracle's UTF-8 family: AL24UTFFSS 870, UTF8 871, UTFE 872, AL32UTF8 873.
constexpr int32_t kFirstUtf8CharsetId = 870;
constexpr int32_t kLastUtf8CharsetId = 873;

std::string_view TrimCharsetName(std::string_view name) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return name;
}

// The session character set a caller asks for: a UTF-8 family id, or the
// UTF-16 of a UTF-16 client (1000, which no name gives), becomes the UTF-8
// id a server of versionNumber knows; the name table's DEFAULT (-1) leaves
// the choice to the connect, as no request at all does.
uint16_t RequestedCharsetId(int32_t id, uint16_t versionNumber) {
  if (id < 0) return 0;
  if ((id >= kFirstUtf8CharsetId && id <= kLastUtf8CharsetId) || id == kOraCharsetUtf16)
    return Utf8CharsetIdForVersion(versionNumber);
  return static_cast<uint16_t>(id);
}

// ---- Session setup

// Release numbers and TTC versions from which the server takes each piece
// of the setup block.
constexpr int32_t kSetupIdentifierRelease = 9000;
constexpr int32_t kSetupTimeZoneRelease = 8100;
constexpr uint8_t kSetupDbTimeZoneTtc = 8;
constexpr uint8_t kSetupMaxStringFirstTtc = 13;
constexpr uint8_t kSetupMaxStringLastTtc = 16;
constexpr int32_t kSetupMaxStringRelease = 12100;
// From this TTC version the negotiation itself says the longest VARCHAR2.
constexpr uint8_t kSetupMaxStringSizeTtc = 17;
// The standard and the extended limit of a VARCHAR2 column.
constexpr int64_t kSetupStandardVarchar = 4000;
constexpr int64_t kSetupExtendedVarchar = 32767;

// External types of the setup binds: VARCHAR2, INTEGER, and the VARCHAR
// whose length comes back in the length array.
constexpr uint16_t kSetupTypeVarchar2 = 1;
constexpr uint16_t kSetupTypeInteger = 3;
constexpr uint16_t kSetupTypeVarchar = 9;
// Buffer sizes of the text out binds.
constexpr int32_t kSetupZoneSize = 30;
constexpr int32_t kSetupVersionTextSize = 4000;

// One bind of an internal block: the caller's buffers as the bind routines
// take them.
struct TSetupBind {
  std::string_view Name;
  uint16_t DataType;
  void* Value;
  int32_t Size;
  int16_t* Indicator;
  uint16_t* Length;
};

// Runs a PL/SQL block of the fixed texts once on a statement of its own,
// through the routines a caller uses; `placeholders` are the texts'
// placeholder lists, so the text is not read again.  Text binds hold
// session character-set bytes.  A failure raises EDBError with the code and
// text the error handle got, which MapException then reports as they are.
void RunInternalBlock(TNetServiceContext& context, std::string text, std::span<const std::string_view> placeholders,
                      std::span<const TSetupBind> binds) {
  TNetErrorHandle errors(&context);
  TNetStatement statement(&context);
  statement.ServiceContext = &context;
  statement.SqlText = std::move(text);
  statement.PrepareBlock(placeholders);
  int32_t status = OCI_SUCCESS;
  for (const TSetupBind& item : binds) {
    if (status != OCI_SUCCESS) break;
    // Names are caller text: UTF-16 in a UTF-16 environment.
    const std::u16string wide(item.Name.begin(), item.Name.end());
    const bool utf16 = statement.Utf16();
    const void* name = utf16 ? static_cast<const void*>(wide.data()) : item.Name.data();
    const auto nameLength = static_cast<int32_t>(utf16 ? wide.size() * 2 : item.Name.size());
    TNetBind* bind = nullptr;
    status = statement.BindByName(&errors, &bind, name, nameLength, item.Value, item.Size, item.DataType,
                                  item.Indicator, item.Length, 0, nullptr);
    if (status == OCI_SUCCESS && item.DataType != kSetupTypeInteger)
      bind->CharsetId = context.Charsets.GetCharsetId();
  }
  if (status == OCI_SUCCESS) status = statement.Execute(&errors, 1, 0, 0);
  if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) RaiseDBError(errors.Code, errors.Message);
}

// A text out bind as UTF-8 ("" when it came back null), decoded from the
// session character set.
std::string SetupOutText(TNetServiceContext& context, const std::vector<uint8_t>& buffer, int16_t indicator,
                         uint16_t length) {
  if (indicator == -1) return {};
  const std::span<const uint8_t> bytes(buffer.data(), std::min<size_t>(length, buffer.size()));
  if (bytes.empty()) return {};
  return std::move(
      EncodeUtf8(context.Charsets.GetSessionEncoding()->GetStringRange(bytes, 0, static_cast<int32_t>(bytes.size())))
          .Data);
}

bool ReadSetupDecimal(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// ---- The fixed texts of the session setup

namespace {

constexpr std::string_view kVersionPlaceholders[] = {"Product", "Version"};
constexpr std::string_view kIdentifierPlaceholders[] = {"ClientIdentifier"};
// The exception handler sets the out bind too.
constexpr std::string_view kDbTimeZonePlaceholders[] = {"TimeZone", "TimeZone"};
constexpr std::string_view kMaxStringPlaceholders[] = {"MaxStrLen"};

}  // namespace

const TNetSetupText kNetServerVersionBlock{
    "begin   SELECT Product, Version INTO :Product, :Version     FROM SYS.PRODUCT_COMPONENT_VERSION     "
    "WHERE Upper(Product) LIKE '%ORACLE%'; end;",
    kVersionPlaceholders};
// The pieces; each catches its own errors, so one the server refuses
// leaves the others running.
const TNetSetupText kNetSetupIdentifierPiece{
    " BEGIN "
    "  DBMS_SESSION.SET_IDENTIFIER(:ClientIdentifier); "
    " EXCEPTION "
    "  WHEN OTHERS THEN "
    "   NULL; "
    " END; ",
    kIdentifierPlaceholders};
// The offset goes between these two as a quoted literal inside the quoted
// statement text.
const TNetSetupText kNetSetupTimeZoneHead{
    " BEGIN "
    "  EXECUTE IMMEDIATE 'alter session set "
    "TIME_ZONE"
    " = ''",
    {}};
const TNetSetupText kNetSetupTimeZoneTail{
    "'''; "
    " EXCEPTION "
    "  WHEN OTHERS THEN "
    "   NULL; "
    " END; ",
    {}};
const TNetSetupText kNetSetupDbTimeZonePiece{
    " BEGIN "
    "  SELECT TZ_OFFSET(DBTIMEZONE) INTO :TimeZone FROM SYS.DUAL; "
    " EXCEPTION "
    "  WHEN OTHERS THEN "
    "   :TimeZone := '+00:00'; "
    " END; ",
    kDbTimeZonePlaceholders};
const TNetSetupText kNetSetupMaxStringPiece{
    " BEGIN "
    "  SELECT LENGTH(RPAD('X', 32767, 'X')) INTO :MaxStrLen FROM DUAL; "
    " EXCEPTION "
    "  WHEN OTHERS THEN "
    "   NULL; "
    " END; ",
    kMaxStringPlaceholders};

uint8_t NetCallStatusFields(std::span<const uint8_t> clientCompileCaps, std::span<const uint8_t> serverCompileCaps) {
  if (clientCompileCaps.empty() || serverCompileCaps.empty()) return 0;
  const auto both = [&](size_t index, uint8_t bit) {
    return HasCapsBit(clientCompileCaps, index, bit) && HasCapsBit(serverCompileCaps, index, bit);
  };
  uint8_t fields = 0;
  const bool endOfCall = both(kNetCapsTtc1, kNetCapsEndOfCallStatus);
  if (endOfCall) fields |= kNetStatusEndOfCall;
  if (HasCapsBit(serverCompileCaps, kNetCapsOci1, kNetCapsSequence)) fields |= kNetStatusSequence;
  if (both(kNetCapsTtc3, kNetCapsBigChunks)) fields |= kNetStatusBigChunks;
  if (clientCompileCaps.size() > kNetCapsFieldVersion && serverCompileCaps.size() > kNetCapsFieldVersion) {
    const uint8_t fieldVersion =
        std::min(clientCompileCaps[kNetCapsFieldVersion], serverCompileCaps[kNetCapsFieldVersion]);
    if (fieldVersion >= kNetFieldVersionWide) fields |= kNetStatusWide;
    if (fieldVersion >= kNetFieldVersion20c) fields |= kNetStatus20c;
    if (fieldVersion >= kNetFieldVersionWide && !endOfCall) fields |= kNetStatusWideUnsettled;
  }
  return fields;
}

void NetReadEndOfCall(TNetMarshaller& marshaller) {
  if (marshaller.CallStatusFields & kNetStatusEndOfCall) marshaller.ReadUB4();
  if (marshaller.CallStatusFields & kNetStatusSequence) marshaller.ReadUB2();
}

uint16_t NetReadLeadingErrorCode(TNetMarshaller& marshaller) {
  NetReadEndOfCall(marshaller);
  marshaller.ReadUB4();
  return marshaller.ReadUB2();
}

// ---- TNetServiceContext ----

TNetServiceContext::TNetServiceContext(TNetHandle* environment)
    : TNetHandle(environment),
      MarshallerRef(std::make_unique<TNetMarshaller>(ClampedSduRequest())),
      SetCaps15(!DirectModeSettings().DisableCapability15),
      UtcOffsetMinutes(GetLocalUtcOffsetMinutes()) {
  Marshaller = static_cast<TNetMarshaller*>(MarshallerRef.Target());
  Marshaller->WideApi = Utf16() ? 1 : 0;
}

TNetServiceContext::~TNetServiceContext() {
  MarshallerRef.ReleaseAndClear();
  Marshaller = nullptr;
}

TNetMarshaller& TNetServiceContext::GetMarshaller() const {
  TKxObject* target = MarshallerRef.Target();
  if (!target) RaiseDBError(kNetPacketWriterFailure, SNetPacketWriterFailure);
  return *static_cast<TNetMarshaller*>(target);
}

int32_t TNetServiceContext::GetAttr(void* value, uint32_t* size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrEnvironment:
      if (value) *static_cast<void**>(value) = Environment() ? Environment()->AsHandle() : nullptr;
      return OCI_SUCCESS;
    case kNetAttrCharsetId:
      if (value) std::memcpy(value, &SessionCharsetId, sizeof SessionCharsetId);
      if (size) *size = sizeof SessionCharsetId;
      return OCI_SUCCESS;
    default:
      return TNetHandle::GetAttr(value, size, attribute, errorHandle);
  }
}

int32_t TNetServiceContext::SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  switch (attribute) {
    case kNetAttrServer:
      Server = TNetHandle::HandleAs<TNetServerHandle>(value);
      return OCI_SUCCESS;
    case kNetAttrSession:
      Session = TNetHandle::HandleAs<TNetSessionHandle>(value);
      return OCI_SUCCESS;
    case kNetAttrConnectTimeout: {
      if (!value) return OCI_ERROR;
      int32_t seconds = 0;
      std::memcpy(&seconds, value, sizeof seconds);
      ConnectTimeout = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
      return OCI_SUCCESS;
    }
    case kNetAttrOpeningLeft: {
      if (!value) return OCI_ERROR;
      int32_t milliseconds = 0;
      std::memcpy(&milliseconds, value, sizeof milliseconds);
      if (milliseconds > 0)
        GetMarshaller().ContinueOpening(milliseconds);
      else
        GetMarshaller().EndOpening();
      return OCI_SUCCESS;
    }
    case kNetAttrMinLogonScheme: {
      if (!value) return OCI_ERROR;
      int32_t scheme = 0;
      std::memcpy(&scheme, value, sizeof scheme);
      if (scheme < lsPositional || scheme > ls12c) return OCI_ERROR;
      MinLogonScheme = static_cast<TNetLogonScheme>(scheme);
      MinLogonSchemeSet = true;
      return OCI_SUCCESS;
    }
    case kNetAttrCharsetName: {
      const std::string name = ReadCallerText(Utf16(), value, value ? size : 0);
      int32_t id = 0;
      if (!OraCharsetNames().TryGetValue(TrimCharsetName(name), id)) throw Exception(SNetUnknownCharset);
      if (id >= 0) {
        const std::string refusal = OraSessionCharsetRefusal(static_cast<uint16_t>(id));
        if (!refusal.empty()) throw Exception(refusal);
      }
      SessionCharsetId = RequestedCharsetId(id, VersionNumber);
      return OCI_SUCCESS;
    }
    case kNetAttrCharsetId: {
      if (!value) return OCI_ERROR;
      uint16_t id = 0;
      std::memcpy(&id, value, sizeof id);
      SessionCharsetId = RequestedCharsetId(id, VersionNumber);
      return OCI_SUCCESS;
    }
    case kNetAttrIPVersion:
      if (!value) return OCI_ERROR;
      GetMarshaller().IPVersion = *static_cast<const uint8_t*>(value);
      return OCI_SUCCESS;
    case kNetAttrIOHandler: {
      TKxIOHandler* handler = static_cast<TKxIOHandler*>(value);
      GetMarshaller().IOHandler = handler ? TKxIOHandlerGetter([handler] { return handler; }) : nullptr;
      return OCI_SUCCESS;
    }
    case kNetAttrSSLOptions:
      GetMarshaller().SSLOptions = static_cast<TSSLOptions*>(value);
      return OCI_SUCCESS;
    case kNetAttrHttpOptions:
      GetMarshaller().HttpOptions = static_cast<THttpOptions*>(value);
      return OCI_SUCCESS;
    case kNetAttrProxyOptions:
      GetMarshaller().ProxyOptions = static_cast<const TProxyOptions*>(value);
      return OCI_SUCCESS;
    default:
      return TNetHandle::SetAttr(value, size, attribute, errorHandle);
  }
}

// ---- Connection

void TNetServiceContext::Connect(bool passwordChange) {
  TNetMarshaller& m = GetMarshaller();
  const TNetAddressList list = BuildAddressList(Server ? Server->ServerText : std::string());
  m.IntRep = {0, 0, 0, 1};
  // A refused logon leaves its connection up and protected; the packets of
  // the new one are clear until its own exchange (the ACCEPT's reader
  // wipes the old keys, but it must first read the ACCEPT unprotected).
  if (m.Ano) m.Ano->Active = false;
  const int32_t timeout = static_cast<int32_t>(std::min<uint32_t>(ConnectTimeout, INT32_MAX));
  m.Connect(list, timeout, !Session || Session->UserName.empty());
  try {
    NegotiateSession(*this, passwordChange);
  } catch (...) {
    m.Disconnect();
    throw;
  }
}

void TNetServiceContext::Disconnect() {
  std::exception_ptr failure;
  try {
    GetMarshaller().Disconnect();
  } catch (...) {
    failure = std::current_exception();
  }
  LoggedOn = false;
  CursorsToClose.clear();
  LobsToFree.clear();
  LogonMessage.reset();
  if (failure) std::rethrow_exception(failure);
}

// ---- Session

TNetSessionKeyMixer TNetServiceContext::SessionKeyMixer() {
  TNetAnoNegotiator* ano = GetMarshaller().Ano.get();
  if (!ano || !ano->Active) return nullptr;
  return [ano](const TBytes& key) { ano->MixSessionKey(key); };
}

int32_t TNetServiceContext::Logon(TNetErrorHandle* errorHandle, uint32_t mode) {
  if (LoggedOn) return OCI_ERROR;
  std::optional<TNetOpening> opening;
  try {
    opening.emplace(GetMarshaller(), ConnectTimeout);
    Connect(false);
  } catch (...) {
    return MapException(std::current_exception(), errorHandle, nullptr);
  }
  try {
    const std::string_view user = Session ? std::string_view(Session->UserName) : std::string_view();
    const std::string_view password = Session ? std::string_view(Session->Password) : std::string_view();
    if (!user.empty() && password.empty()) RaiseDBError(kNetNullPasswordCode, SNetNullPassword);
    int32_t status = NetLogonExchange(*this, errorHandle, user, password, mode, LogonMessage, SessionKeyMixer());
    if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) return status;
    const int32_t versionStatus = VersionCall(errorHandle);
    if (versionStatus != OCI_SUCCESS) status = versionStatus;
    if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) {
      Disconnect();
      return status;
    }
    SetUpSession(errorHandle);
    LoggedOn = true;
    GetMarshaller().BreakOnInterrupt = true;
    return status;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      Disconnect();
    } catch (...) {  // the logon's failure is the one reported
    }
    return MapException(error, errorHandle, nullptr);
  }
}

// ---- Server version

int32_t TNetServiceContext::ServerVersionOf(uint32_t release) {
  return static_cast<int32_t>((release >> 24) * 1000 + ((release >> 20) & 15) * 100 + ((release >> 12) & 15) * 10 +
                              ((release >> 8) & 15));
}

int32_t TNetServiceContext::VersionCall(TNetErrorHandle* errorHandle) {
  TNetMarshaller& m = GetMarshaller();
  SendFunction(kNetFunctionVersion);
  m.WriteUB1(1);  // banner buffer: pointer, its size
  m.WriteUB4(256);
  m.WriteUB1(1);  // banner length and release number: pointers
  m.WriteUB1(1);
  const uint8_t message = m.ReadMessageType();
  if (message == mtStatus) {
    int32_t code = 0;
    return ReadCallStatus(errorHandle, code, nullptr);
  }
  if (message != mtParameters) m.RaiseProtocolError();
  int32_t count = 0;
  const TBytes banner = m.ReadBytesUB4CLR(count);  // UTF-8, kept as it came
  Banner.assign(banner.begin(), banner.begin() + std::clamp<int32_t>(count, 0, static_cast<int32_t>(banner.size())));
  ServerVersion = ServerVersionOf(m.ReadUB4());
  return ReadCallEnd(errorHandle);
}

int32_t TNetServiceContext::ServerVersionOfText(std::string_view text) {
  int32_t result = 0;
  for (size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.')) {
    int32_t number = 0;
    if (!ReadSetupDecimal(text.substr(0, dot), number) || number < 0 || result > (INT32_MAX - number) / 10) return 0;
    result = result * 10 + number;
    text.remove_prefix(dot + 1);
  }
  return result;
}

int32_t TNetServiceContext::GetServerVersion(TNetErrorHandle*) {
  if (ServerVersion != 0) return ServerVersion;
  std::vector<uint8_t> product(kSetupVersionTextSize), version(kSetupVersionTextSize);
  int16_t productIndicator = -1, versionIndicator = -1;
  uint16_t productLength = 0, versionLength = 0;
  const TSetupBind binds[] = {
      {"Product", kSetupTypeVarchar, product.data(), kSetupVersionTextSize, &productIndicator, &productLength},
      {"Version", kSetupTypeVarchar, version.data(), kSetupVersionTextSize, &versionIndicator, &versionLength},
  };
  RunInternalBlock(*this, std::string(kNetServerVersionBlock.Text), kNetServerVersionBlock.Placeholders, binds);
  ServerVersion = ServerVersionOfText(SetupOutText(*this, version, versionIndicator, versionLength));
  return ServerVersion;
}

// ---- Session setup

std::string TNetServiceContext::SessionZoneText(int32_t offsetMinutes) {
  constexpr int32_t kMinutesPerDay = 24 * 60;
  if (offsetMinutes <= -kMinutesPerDay || offsetMinutes >= kMinutesPerDay) return "+0:00";
  const int32_t magnitude = std::abs(offsetMinutes);
  std::string text(1, offsetMinutes < 0 ? '-' : '+');
  char digits[8];
  const auto hours = std::to_chars(digits, digits + sizeof digits, magnitude / 60);
  text.append(digits, hours.ptr);
  const int32_t minutes = magnitude % 60;
  text += ':';
  text += static_cast<char>('0' + minutes / 10);
  text += static_cast<char>('0' + minutes % 10);
  return text;
}

int32_t TNetServiceContext::ZoneOffsetMinutesOf(std::string_view text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return 0;
  // The sign of TZH holds for TZM too: "-00:30" is half an hour west.
  std::string_view hoursText = text.substr(0, colon);
  const bool west = hoursText.front() == '-';
  if (west || hoursText.front() == '+') hoursText.remove_prefix(1);
  int32_t hours = 0, minutes = 0;
  if (!ReadSetupDecimal(hoursText, hours) || !ReadSetupDecimal(text.substr(colon + 1), minutes)) return 0;
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return 0;
  const int32_t total = hours * 60 + minutes;
  return west ? -total : total;
}

void TNetServiceContext::SetUpSession(TNetErrorHandle* errorHandle) {
  ServerVersion = GetServerVersion(errorHandle);
  std::string pieces;
  std::vector<std::string_view> placeholders;
  std::vector<TSetupBind> binds;
  auto add = [&](const TNetSetupText& piece) {
    pieces += piece.Text;
    placeholders.insert(placeholders.end(), piece.Placeholders.begin(), piece.Placeholders.end());
  };

  TBytes identifier;
  const std::string_view clientIdentifier = Session ? std::string_view(Session->ClientIdentifier) : std::string_view();
  if (ServerVersion >= kSetupIdentifierRelease && !clientIdentifier.empty()) {
    // Held as UTF-8; sent as the session's bytes in a bind, never pasted
    // into the text.
    identifier = Charsets.TextToWire(clientIdentifier);
    add(kNetSetupIdentifierPiece);
    binds.push_back({"ClientIdentifier", kSetupTypeVarchar2, identifier.data(),
                     static_cast<int32_t>(std::min<size_t>(identifier.size(), INT32_MAX)), nullptr, nullptr});
  }
  if (ServerVersion >= kSetupTimeZoneRelease) {
    add(kNetSetupTimeZoneHead);
    pieces += SessionZoneText(UtcOffsetMinutes);
    add(kNetSetupTimeZoneTail);
  }
  std::vector<uint8_t> zone(kSetupZoneSize);
  int16_t zoneIndicator = -1;
  uint16_t zoneLength = 0;
  if (TtcVersion >= kSetupDbTimeZoneTtc) {
    add(kNetSetupDbTimeZonePiece);
    binds.push_back({"TimeZone", kSetupTypeVarchar, zone.data(), kSetupZoneSize, &zoneIndicator, &zoneLength});
  }
  int32_t maxStringLength = 0;
  int16_t maxStringIndicator = -1;
  const bool queryMaxString = TtcVersion >= kSetupMaxStringFirstTtc && TtcVersion <= kSetupMaxStringLastTtc &&
                              ServerVersion >= kSetupMaxStringRelease;
  if (queryMaxString) {
    add(kNetSetupMaxStringPiece);
    binds.push_back(
        {"MaxStrLen", kSetupTypeInteger, &maxStringLength, sizeof maxStringLength, &maxStringIndicator, nullptr});
  } else if (TtcVersion >= kSetupMaxStringSizeTtc) {
    MaxVarchar = MaxStringSize;
  }

  if (!pieces.empty()) RunInternalBlock(*this, "BEGIN " + pieces + " END;", placeholders, binds);
  DbTimeZoneMinutes = ZoneOffsetMinutesOf(SetupOutText(*this, zone, zoneIndicator, zoneLength));
  if (queryMaxString) {
    const int64_t value = maxStringIndicator == -1 ? 0 : maxStringLength;
    MaxVarchar = static_cast<uint32_t>(std::clamp(value, kSetupStandardVarchar, kSetupExtendedVarchar));
  }
}

int32_t TNetServiceContext::GetVersionBanner(void* buffer, uint32_t size) {
  const std::string_view text = VersionNumber < 8001 ? std::string_view("Oracle7") : std::string_view(Banner);
  auto* out = static_cast<uint8_t*>(buffer);
  if (!out) return OCI_SUCCESS;
  if (Utf16()) {
    if (size < 2) return OCI_SUCCESS;
    const std::u16string units = DecodeUtf8(text);
    const size_t room = (size & ~1u) - 2;
    const size_t bytes = std::min(room, units.size() * 2);
    if (bytes) std::memcpy(out, units.data(), bytes);
    out[bytes] = 0;
    out[bytes + 1] = 0;
  } else {
    if (size < 1) return OCI_SUCCESS;
    const size_t bytes = std::min<size_t>(size - 1, text.size());
    if (bytes) std::memcpy(out, text.data(), bytes);
    out[bytes] = 0;
  }
  return OCI_SUCCESS;
}

int32_t TNetServiceContext::Logoff(TNetErrorHandle* errorHandle) {
  if (!LoggedOn) return OCI_ERROR;
  // The session ends whatever the server answers; only a server that did
  // not answer within the bound set on the waits is reported, so that a
  // close cut short says so.
  std::exception_ptr timedOut;
  try {
    SendPiggybacks();
    SendFunction(kNetFunctionLogoff);
    ReadCallEnd(errorHandle);
  } catch (const SocketException& e) {
    if (e.ErrorCode == ETIMEDOUT) timedOut = std::current_exception();
  } catch (...) {
  }
  const int32_t status = timedOut ? MapException(timedOut, errorHandle, nullptr) : OCI_SUCCESS;
  try {
    Disconnect();
  } catch (...) {
  }
  return status;
}

int32_t TNetServiceContext::ChangePassword(TNetErrorHandle* errorHandle, std::string_view user,
                                           std::string_view oldPassword, std::string_view newPassword) {
  try {
    int32_t status;
    if (!LoggedOn) {
      TNetOpening opening(GetMarshaller(), ConnectTimeout);
      Connect(true);
      try {
        status = NetChangePasswordExchange(*this, errorHandle, user, oldPassword, newPassword, LogonMessage);
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
          Disconnect();
        } catch (...) {  // the exchange's failure is the one reported
        }
        std::rethrow_exception(error);
      }
    } else {
      auto* keyValue = dynamic_cast<TNetKeyValueLogonMessage*>(LogonMessage.get());
      if (!keyValue) RaiseNotSupported();
      keyValue->SendWithNewPassword(user, oldPassword, newPassword, 0);
      status = keyValue->ReceiveWithNewPassword(errorHandle);
    }
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
      // The server keys its protection again after every successful second
      // round, the password change's too.
      const TNetSessionKeyMixer mixer = SessionKeyMixer();
      if (mixer && TtcVersion > 4 && LogonMessage && !LogonMessage->CombinedSessionKey().empty())
        mixer(LogonMessage->CombinedSessionKey());
      LoggedOn = true;
      GetMarshaller().BreakOnInterrupt = true;
    }
    return status;
  } catch (...) {
    return MapException(std::current_exception(), errorHandle, nullptr);
  }
}

// ---- Calls

void TNetServiceContext::SendFunction(uint8_t functionCode) {
  TNetMarshaller& m = GetMarshaller();
  m.WriteUB1(mtFunction);
  m.WriteUB1(functionCode);
  m.WriteUB1(0);
}

void TNetServiceContext::AbandonCall(bool partSent) noexcept {
  TNetMarshaller& m = GetMarshaller();
  m.DiscardPendingData();
  if (!partSent) return;
  // The server holds the first part of a request it cannot finish: a break
  // makes it drop the call and answer with its cancel error, after which
  // both sides start afresh.
  try {
    try {
      m.SendBreak();
      m.ReadNextPacket();
    } catch (const ENetBreak&) {
      int32_t code = 0;
      ReadCallStatus(nullptr, code, nullptr);
      // The cancel error is the whole reply.
      m.ReadPos = m.ReadSize;
      return;
    }
  } catch (...) {
  }
  // Anything else leaves the two sides out of step for good.
  m.Disconnect();
}

int32_t TNetServiceContext::ReadCallEnd(TNetErrorHandle* errorHandle) {
  TNetMarshaller& m = GetMarshaller();
  const uint8_t type = m.ReadMessageType();
  if (type == mtStatus) return ReadCallStatusNoCode(errorHandle, nullptr);
  if (type != mtEndOfCall) m.RaiseProtocolError();
  NetReadEndOfCall(m);
  return OCI_SUCCESS;
}

int32_t TNetServiceContext::ReadCallStatusNoCode(TNetErrorHandle* errorHandle, TNetStatementStatus* statement) {
  int32_t errorCode = 0;
  return ReadCallStatus(errorHandle, errorCode, statement);
}

int32_t TNetServiceContext::ReadCallStatus(TNetErrorHandle* errorHandle, int32_t& errorCode,
                                           TNetStatementStatus* statement) {
  TNetMarshaller& m = GetMarshaller();
  uint8_t fields = m.CallStatusFields;
  NetReadEndOfCall(m);
  uint64_t rowCount = m.ReadUB4();
  int32_t code = m.ReadUB2();
  m.ReadUB2();
  m.ReadUB2();
  const uint16_t cursorId = m.ReadUB2();
  const uint16_t errorOffset = m.ReadUB2();
  const uint8_t sqlCommand = m.ReadUB1();
  m.ReadUB1();
  m.ReadUB2();
  m.ReadUB2();
  m.ReadUB1();
  const uint8_t warningFlags = m.ReadUB1();
  TNetRowid rowid{};
  m.ReadRowid(rowid);
  m.ReadUB4();
  m.ReadUB1();
  m.ReadUB1();
  m.ReadUB2();
  m.ReadUB4();

  TBytes urowid;
  std::vector<uint16_t> batchCodes;
  std::vector<uint32_t> batchOffsets;
  std::vector<std::string> batchMessages;
  if (m.TtcVersion >= 6) {
    m.ReadUrowid(rowid, urowid);
    const bool bigChunks = (fields & kNetStatusBigChunks) != 0;
    batchCodes = ReadBatchList(m, m.ReadUB2(), bigChunks, &TNetMarshaller::ReadUB2);
    batchOffsets = ReadBatchList(m, m.ReadUB4(), bigChunks, &TNetMarshaller::ReadUB4);
    const uint16_t messageCount = m.ReadUB2();
    if (messageCount != 0) {
      m.ReadUB1();
      for (uint16_t i = 0; i < messageCount; ++i) {
        const AnsiString text = EncodeUtf8(m.ReadTextWithEncoding(Charsets.GetTextEncoding()));
        batchMessages.push_back(text.Data);
        m.ReadUB1();
        m.ReadUB1();
      }
    }
  }
  if (fields & kNetStatusWideUnsettled) {
    // The first call status of the connection ends its packet: what
    // follows the batch lists here is WIDE's, or the message's CLR.
    const bool wide = m.ReadPos < m.ReadSize && (code == 0 || m.ReadBuffer[m.ReadPos] <= kWideCodeFirstByteMax);
    fields &= static_cast<uint8_t>(~kNetStatusWideUnsettled);
    if (!wide) fields &= static_cast<uint8_t>(~(kNetStatusWide | kNetStatus20c));
    m.CallStatusFields = fields;
  }
  if (fields & kNetStatusWide) {
    const uint32_t wideCode = m.ReadUB4();
    if (wideCode != 0) code = static_cast<int32_t>(wideCode);
    rowCount = m.ReadUB8();
  }
  if (fields & kNetStatus20c) {
    m.ReadUB4();
    m.ReadUB4();
  }

  std::string message;
  if (code != 0) message = ServerText(Charsets, m.ReadCLR());
  errorCode = code;

  if (errorHandle) {
    errorHandle->Errors.Clear();
    for (size_t i = 0; i < batchMessages.size(); ++i)
      errorHandle->Errors.Add(std::make_unique<TNetErrorEntry>(ValueAt(batchOffsets, i), ValueAt(batchCodes, i),
                                                               std::move(batchMessages[i])));
    errorHandle->Code = code;
  }
  if (statement) {
    if (statement->CursorId == 0) {
      statement->CursorId = cursorId;
      if (cursorId == 0) statement->State = 1;
    }
    statement->RowCount = rowCount;
    statement->ErrorOffset = errorOffset;
    statement->SqlCommand = sqlCommand;
    statement->LastRowid = rowid;
    statement->LastUrowid = std::move(urowid);
  }

  if (code != 0) {
    if (errorHandle) errorHandle->Message = std::move(message);
    return OCI_ERROR;
  }
  if ((warningFlags & kNetWarningCompileErrors) == kNetWarningCompileErrors) {
    if (errorHandle) errorHandle->SetError(kNetCompileErrorCode, SNetCompileError);
    return OCI_SUCCESS_WITH_INFO;
  }
  if (errorHandle) errorHandle->Message.clear();
  return OCI_SUCCESS;
}

int32_t TNetServiceContext::ReadWarning(TNetErrorHandle* errorHandle, bool* endsPacket) {
  TNetMarshaller& m = GetMarshaller();
  const uint16_t code = m.ReadUB2();
  // The text's length, then flags; the text follows as that many bytes
  // (no length byte of its own: python-oracledb reads it so).
  const uint16_t length = m.ReadUB2();
  m.ReadUB2();
  if (errorHandle) errorHandle->Code = code;
  int32_t status = OCI_SUCCESS;
  if (code != 0) {
    std::string message = ServerText(Charsets, m.ReadBytes(length));
    if (errorHandle) errorHandle->Message = std::move(message);
    status = OCI_SUCCESS_WITH_INFO;
  }
  if (endsPacket) *endsPacket = m.ReadPos >= m.ReadSize;
  m.ReadPos = m.ReadSize;
  return status;
}

int32_t TNetServiceContext::TransactionCall(uint8_t functionCode, TNetErrorHandle* errorHandle) {
  try {
    if (!LoggedOn) AssertionFailure(kServiceContextUnit);
    SendPiggybacks();
    SendFunction(functionCode);
    return ReadCallEnd(errorHandle);
  } catch (...) {
    return MapException(std::current_exception(), errorHandle, nullptr);
  }
}

int32_t TNetServiceContext::Commit(TNetErrorHandle* errorHandle) {
  return TransactionCall(kNetFunctionCommit, errorHandle);
}

int32_t TNetServiceContext::Rollback(TNetErrorHandle* errorHandle) {
  return TransactionCall(kNetFunctionRollback, errorHandle);
}

int32_t TNetServiceContext::MapException(std::exception_ptr error, TNetErrorHandle* errorHandle,
                                         TNetStatementStatus* statement) {
  // The connection's address text, when the packet layer is still there to
  // say it; the mapping itself is the packet layer's.
  const auto* marshaller = static_cast<const TNetMarshaller*>(MarshallerRef.Target());
  const std::string_view addressText = marshaller ? std::string_view(marshaller->AddressText) : std::string_view();
  return kx::MapException(error, errorHandle, addressText, [&](TNetErrorHandle* handle, int32_t& code) {
    return ReadCallStatus(handle, code, statement);
  });
}

// ---- Piggy-backs

void TNetServiceContext::AddCursorToClose(uint32_t cursorId) { CursorsToClose.push_back(cursorId); }

void TNetServiceContext::AddLobToFree(std::span<const uint8_t> locator) {
  if (locator.size() < 2) return;
  const size_t length = static_cast<size_t>(locator[0] << 8 | locator[1]);
  if (locator.size() < 2 + length) return;
  LobsToFree.emplace_back(locator.begin(), locator.begin() + static_cast<ptrdiff_t>(2 + length));
}

void TNetServiceContext::SendPiggybacks() {
  SendFreeLobs();
  SendCloseCursors();
}

void TNetServiceContext::SendCloseCursors() {
  if (CursorsToClose.empty()) return;
  TNetMarshaller& m = GetMarshaller();
  m.WriteUB1(mtPiggyback);
  m.WriteUB1(kNetFunctionCloseCursors);
  m.WriteUB1(0);
  m.WritePointer();
  m.WriteUB4(static_cast<uint32_t>(CursorsToClose.size()));
  m.WriteUB4Array(CursorsToClose);
  CursorsToClose.clear();
}

void TNetServiceContext::SendFreeLobs() {
  if (LobsToFree.empty()) return;
  TNetMarshaller& m = GetMarshaller();
  for (size_t first = 0; first < LobsToFree.size();) {
    const size_t end = std::min(first + static_cast<size_t>(kNetLobsPerPiggyback), LobsToFree.size());
    uint32_t totalSize = 0;
    for (size_t i = first; i < end; ++i) totalSize += static_cast<uint32_t>(LobsToFree[i].size());

    m.WriteUB1(mtPiggyback);
    m.WriteUB1(kNetFunctionLobOperation);
    m.WriteUB1(0);
    m.WritePointer();
    m.WriteUB4(totalSize);
    m.WriteNullPointer();
    m.WriteUB4(0);
    m.WriteUB4(0);
    m.WriteUB4(0);
    m.WriteNullPointer();
    m.WriteNullPointer();
    m.WriteNullPointer();
    m.WriteUB4(kNetLobOpFreeTemporaryArray);
    m.WriteNullPointer();
    m.WriteUB4(0);
    m.WriteUB4(0);
    m.WriteUB4(0);
    m.WriteNullPointer();
    for (int i = 0; i < 3; ++i) {
      m.WriteNullPointer();
      m.WriteUB2(0);
    }
    for (size_t i = first; i < end; ++i) m.WriteBytes(LobsToFree[i]);
    first = end;
  }
  LobsToFree.clear();
}

// ---- Break

int32_t TNetServiceContext::Break(TNetErrorHandle* errorHandle) {
  try {
    if (!LoggedOn) AssertionFailure(kServiceContextUnit);
    GetMarshaller().SendBreak();
    return OCI_SUCCESS;
  } catch (...) {
    return MapException(std::current_exception(), errorHandle, nullptr);
  }
}

}  // namespace kx

#include "oracle/call/OraValues.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "core/KxDateTime.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "memdata/FieldDesc.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"
#include "oracle/call/OraProcessFormatModels.h"

namespace kx {
namespace {

// Text buffers handed to the client: characters, doubled in UTF-16.
constexpr uint32_t kValueTextChars = 255;
// The text-minimum model's 64 characters and the terminator the copy-out
// adds: a 64-character text arrives whole.
constexpr uint32_t kNumberTextChars = 64 + 1;
constexpr int32_t kOraErrStringTooLong = 1877;
constexpr const char* SInvalidClassCast = "Invalid class typecast";

// "+5:+30", "-3:-30": each part signed on its own, as the setter of the
// zone builds it.
std::string OffsetZoneText(int hour, int minute) {
  return (hour >= 0 ? "+" : "") + IntToStr(hour) + ":" + (minute >= 0 ? "+" : "") + IntToStr(minute);
}

// The NLS parameters that make the client read and write numbers with the
// process's separators.
std::string NumberNlsParams() {
  const TFormatSettings& fs = FormatSettings();
  return std::string("NLS_NUMERIC_CHARACTERS='") + fs.DecimalSeparator + fs.ThousandSeparator + "'";
}

// Plain decimal text of "<mantissa>e<exponent>" for the client-side reader,
// which takes no exponent.  False for text that is not of that shape.
bool ExpandExponent(const std::string& text, std::string& plain) {
  const char sep = FormatSettings().DecimalSeparator;
  size_t begin = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  if (begin == std::string::npos) return false;
  std::string_view s(text.data() + begin, last - begin + 1);
  const size_t e = s.find_first_of("eE");
  if (e == std::string_view::npos) return false;
  std::string_view mantissa = s.substr(0, e), exponent = s.substr(e + 1);
  bool negative = false;
  if (!mantissa.empty() && (mantissa[0] == '+' || mantissa[0] == '-')) {
    negative = mantissa[0] == '-';
    mantissa.remove_prefix(1);
  }
  if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
  int32_t shift = 0;
  auto [end, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), shift);
  // Beyond +-200 places no NUMBER is left (10^-130 .. 10^126 with 40 digits).
  if (exponent.empty() || ec != std::errc() || end != exponent.data() + exponent.size() || shift < -200 ||
      shift > 200)
    return false;
  std::string digits;
  int32_t point = -1;
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == sep && point < 0) {
      point = static_cast<int32_t>(digits.size());
    } else {
      return false;
    }
  }
  if (digits.empty()) return false;
  if (point < 0) point = static_cast<int32_t>(digits.size());
  point += shift;
  if (point <= 0) {
    digits.insert(0, static_cast<size_t>(-point) + 1, '0');
    point = 1;
  } else if (point > static_cast<int32_t>(digits.size())) {
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
  }
  plain = negative ? "-" : "";
  plain.append(digits, 0, static_cast<size_t>(point));
  if (static_cast<size_t>(point) < digits.size()) {
    plain += sep;
    plain.append(digits, static_cast<size_t>(point));
  }
  return true;
}

}  // namespace

// ---- TOraValueObject ----

TOraValueObject::TOraValueObject(TOCIEnvironment* environment)
    : FEnvironment(environment), FIndicator(&FOwnIndicator), FHandleType(environment ? htNative : htLocal) {
  if (FEnvironment) FEnvironment->AddRef();
}

TOraValueObject::~TOraValueObject() {
  if (FEnvironment) FEnvironment->ReleaseRef();
}

void TOraValueObject::SwapEnvironment(TOCIEnvironment* environment) {
  if (environment) environment->AddRef();
  if (FEnvironment) FEnvironment->ReleaseRef();
  FEnvironment = environment;
  FHandleType = environment ? htNative : htLocal;
}

TOCI8API& TOraValueObject::API() const {
  // A home of the Oracle 7 call style alone has no OCI 8 value routines.
  TOCI8API* api = FEnvironment->Home()->GetOCI8API();
  if (!api) throw Exception(SNeedOCI80);
  return *api;
}
void* TOraValueObject::EnvHandle() const { return FEnvironment->EnvHandle(); }
void* TOraValueObject::ErrorHandle() const { return FEnvironment->ErrorHandle(); }
bool TOraValueObject::Unicode() const { return FEnvironment->Unicode(); }

void TOraValueObject::Check(int32_t status) const {
  // A call that succeeded needs no table: every value read makes one.
  if (status != OCI_SUCCESS) TOraError::CheckStatus(API().OCIErrorGet, status, Unicode(), ErrorHandle());
}

void TOraValueObject::AllocDescriptor(void*& descriptor, int32_t descriptorType) {
  if (descriptor) return;
  AllocDescriptor(descriptor, descriptorType, API());
}

void TOraValueObject::AllocDescriptor(void*& descriptor, int32_t descriptorType, TOCI8API& api) {
  if (descriptor) return;
  Check(api.OCIDescriptorAlloc(EnvHandle(), &descriptor, static_cast<uint32_t>(descriptorType), 0, nullptr));
  FHandleType = htNative;
}

void TOraValueObject::FreeDescriptor(void*& descriptor, int32_t descriptorType, TOCI8API* api) {
  if (!descriptor) return;
  void* freed = std::exchange(descriptor, nullptr);
  const bool owned = FHandleType == htNative;
  SetIsNull(true);
  if (FEnvironment) FHandleType = htNative;
  if (owned && FEnvironment)
    Check((api ? *api : API()).OCIDescriptorFree(freed, static_cast<uint32_t>(descriptorType)));
}

void TOraValueObject::AttachSharedDescriptor(void*& descriptor, void* shared) {
  descriptor = shared;
  if (shared) {
    FHandleType = htShared;
    SetIsNull(false);
  }
}

// ---- TOraTimeStamp ----

namespace {

int32_t TimeStampDescriptorType(uint16_t dataType) {
  switch (dataType) {
    case dtSQLTimeStamp:
    case dtTimeStamp:
    case dtTimeStampLTZ:
      return OCI_DTYPE_TIMESTAMP;
    case dtTimeStampTZ:
      return OCI_DTYPE_TIMESTAMP_TZ;
    default:
      AssertionFailure("OraValues");
  }
}

int32_t IntervalDescriptorType(uint16_t dataType) {
  switch (dataType) {
    case dtIntervalYM:
      return static_cast<int32_t>(OCI_DTYPE_INTERVAL_YM);
    case dtIntervalDS:
      return static_cast<int32_t>(OCI_DTYPE_INTERVAL_DS);
    default:
      AssertionFailure("OraValues");
  }
}

TOCIEnvironment* EnvironmentOf(TOCISvcCtx* svcCtx) { return svcCtx ? svcCtx->Environment : nullptr; }

}  // namespace

TOraTimeStamp::TOraTimeStamp(TOCIEnvironment* environment, uint16_t dataType)
    : TOraValueObject(environment), FDescriptorType(TimeStampDescriptorType(dataType)) {}

TSharedRef<TOraTimeStamp> TOraTimeStamp::Create(TOCISvcCtx* svcCtx, uint16_t dataType) {
  return CreateWithEnvironment(EnvironmentOf(svcCtx), dataType);
}
TSharedRef<TOraTimeStamp> TOraTimeStamp::CreateLocal(uint16_t dataType) {
  return CreateWithEnvironment(nullptr, dataType);
}
TSharedRef<TOraTimeStamp> TOraTimeStamp::CreateWithEnvironment(TOCIEnvironment* environment, uint16_t dataType) {
  return TSharedRef<TOraTimeStamp>::Adopt(new TOraTimeStamp(environment, dataType));
}

TOraTimeStamp::~TOraTimeStamp() {
  // One freed already (a parameter array frees its items' descriptors
  // through its own table) has nothing left.
  if (!FLocal && !FDescriptor) return;
  try {
    FreeDateTime();
  } catch (const Exception&) {
    // A descriptor the client refuses to free is not worth a failing release.
  }
}

void TOraTimeStamp::AllocDateTime() {
  if (FEnvironment) {
    AllocDescriptor(FDescriptor, FDescriptorType);
  } else if (!FLocal) {
    FLocal = std::make_unique<TOCIDateTime>(FDescriptorType);
  }
}

void TOraTimeStamp::FreeDateTime(TOCI8API* api) {
  if (FLocal) SetIsNull(true);
  FLocal.reset();
  FreeDescriptor(FDescriptor, FDescriptorType, api);
}

void* TOraTimeStamp::GetOCIDateTime() {
  AllocDateTime();
  return FDescriptor;
}

void** TOraTimeStamp::GetOCIDateTimePtr() {
  AllocDateTime();
  return &FDescriptor;
}

TOCIDateTime& TOraTimeStamp::GetLocal() {
  if (FEnvironment) AssertionFailure("OraValues");
  AllocDateTime();
  return *FLocal;
}

void TOraTimeStamp::AttachDescriptor(void* descriptor) {
  FreeDateTime();
  AttachSharedDescriptor(FDescriptor, descriptor);
}

void TOraTimeStamp::SetDescriptorType(int32_t descriptorType) {
  if (descriptorType == FDescriptorType) return;
  if (descriptorType < OCI_DTYPE_TIMESTAMP || descriptorType > OCI_DTYPE_TIMESTAMP_LTZ)
    AssertionFailure("OraValues");
  FreeDateTime();
  FDescriptorType = descriptorType;
}

void TOraTimeStamp::SetFormat(const std::string& format) {
  if (!format.empty())
    FFormat = format;
  else
    FFormat = FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ ? OraFormatAddTZ() : OraFormatDateTime(FPrecision > 0);
}

void TOraTimeStamp::Construct(int16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                              uint8_t second, uint32_t nanoseconds, const std::string& zoneText) {
  if (FEnvironment && zoneText.empty()) {
    Construct(API(), year, month, day, hour, minute, second, nanoseconds);
    return;
  }
  AllocDateTime();
  if (FEnvironment) {
    TOCIText zone(zoneText, Unicode());
    Check(API().OCIDateTimeConstruct(EnvHandle(), ErrorHandle(), FDescriptor, year, month, day, hour, minute, second,
                                     nanoseconds, zone.Ptr(), zone.Size()));
  } else {
    FLocal->Construct(year, month, day, hour, minute, second, nanoseconds, zoneText);
  }
  SetIsNull(false);
}

void TOraTimeStamp::Construct(TOCI8API& api, int16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                              uint8_t second, uint32_t nanoseconds) {
  AllocDescriptor(FDescriptor, FDescriptorType, api);
  Check(api.OCIDateTimeConstruct(EnvHandle(), ErrorHandle(), FDescriptor, year, month, day, hour, minute, second,
                                 nanoseconds, nullptr, 0));
  SetIsNull(false);
}

void TOraTimeStamp::PrepareBind(TOCIEnvironment* environment, int32_t descriptorType) {
  SetEnvironment(environment);
  if (FDescriptorType != descriptorType) {
    // A new descriptor type drops the descriptor: the wall time is carried
    // over by hand.
    const bool isNull = GetIsNull();
    int16_t year = 0;
    uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t nanoseconds = 0;
    if (!isNull) {
      GetDate(year, month, day);
      GetTime(hour, minute, second, nanoseconds);
    }
    SetDescriptorType(descriptorType);
    AllocDateTime();
    if (!isNull) Construct(year, month, day, hour, minute, second, nanoseconds, std::string());
    SetIsNull(isNull);
  }
  AllocDateTime();
}

void TOraTimeStamp::GetDate(int16_t& year, uint8_t& month, uint8_t& day) {
  AllocDateTime();
  if (FEnvironment) {
    Check(API().OCIDateTimeGetDate(EnvHandle(), ErrorHandle(), FDescriptor, &year, &month, &day));
  } else {
    int y = 0, m = 0, d = 0;
    FLocal->GetDate(y, m, d);
    year = static_cast<int16_t>(y);
    month = static_cast<uint8_t>(m);
    day = static_cast<uint8_t>(d);
  }
}

void TOraTimeStamp::GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint32_t& nanoseconds) {
  AllocDateTime();
  if (FEnvironment) {
    Check(API().OCIDateTimeGetTime(EnvHandle(), ErrorHandle(), FDescriptor, &hour, &minute, &second, &nanoseconds));
  } else {
    int h = 0, mi = 0, s = 0;
    FLocal->GetTime(h, mi, s, nanoseconds);
    hour = static_cast<uint8_t>(h);
    minute = static_cast<uint8_t>(mi);
    second = static_cast<uint8_t>(s);
  }
}

void TOraTimeStamp::GetDateAndTime(int16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute,
                                   uint8_t& second, uint32_t& nanoseconds) {
  // A fetched value has its descriptor: no allocation call for it.
  if (!FDescriptor) AllocDateTime();
  if (!FEnvironment) {
    GetDate(year, month, day);
    GetTime(hour, minute, second, nanoseconds);
    return;
  }
  // One look-up of the table and the handles for both calls.
  TOCI8API& api = API();
  void* const env = EnvHandle();
  void* const error = ErrorHandle();
  Check(api.OCIDateTimeGetDate(env, error, FDescriptor, &year, &month, &day));
  Check(api.OCIDateTimeGetTime(env, error, FDescriptor, &hour, &minute, &second, &nanoseconds));
}

void TOraTimeStamp::GetTimeZoneOffset(int8_t& hour, int8_t& minute) {
  AllocDateTime();
  if (FEnvironment) {
    Check(API().OCIDateTimeGetTimeZoneOffset(EnvHandle(), ErrorHandle(), FDescriptor, &hour, &minute));
  } else {
    int h = 0, m = 0;
    FLocal->GetTimeZoneOffset(h, m);
    hour = static_cast<int8_t>(h);
    minute = static_cast<int8_t>(m);
  }
}

std::string TOraTimeStamp::GetTimeZoneName() {
  AllocDateTime();
  if (!FEnvironment) return FLocal->GetTimeZoneText();
  std::array<uint8_t, kValueTextChars> buffer{};
  uint32_t length = kValueTextChars;
  Check(API().OCIDateTimeGetTimeZoneName(EnvHandle(), ErrorHandle(), FDescriptor, buffer.data(), &length));
  return OCITextToString(buffer.data(), std::min<uint32_t>(length, kValueTextChars), Unicode());
}

void TOraTimeStamp::GetZoneTextOrEmpty(std::string& zone) {
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP) return;
  try {
    zone = GetTimeZoneName();
  } catch (const Exception&) {
    // A value without a readable zone is rebuilt in the local one.
    zone.clear();
  }
}

void TOraTimeStamp::SetDate(int16_t year, uint8_t month, uint8_t day) {
  uint8_t hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  GetTime(hour, minute, second, nanoseconds);
  std::string zone;
  GetZoneTextOrEmpty(zone);
  Construct(year, month, day, hour, minute, second, nanoseconds, zone);
}

void TOraTimeStamp::SetTime(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanoseconds) {
  int16_t year = 0;
  uint8_t month = 0, day = 0;
  GetDate(year, month, day);
  std::string zone;
  GetZoneTextOrEmpty(zone);
  Construct(year, month, day, hour, minute, second, nanoseconds, zone);
}

void TOraTimeStamp::SetTimeZoneOffset(int8_t hour, int8_t minute) {
  int16_t year = 0;
  uint8_t month = 0, day = 0, h = 0, mi = 0, s = 0;
  uint32_t nanoseconds = 0;
  GetDate(year, month, day);
  GetTime(h, mi, s, nanoseconds);
  Construct(year, month, day, h, mi, s, nanoseconds, OffsetZoneText(hour, minute));
  Validate();
}

void TOraTimeStamp::Validate() {
  AllocDateTime();
  uint32_t valid = 0;
  if (FEnvironment)
    Check(API().OCIDateTimeCheck(EnvHandle(), ErrorHandle(), FDescriptor, &valid));
  else
    valid = FLocal->Check();
  if (valid != 0) throw Exception(SInvalidTimeStamp);
}

std::string TOraTimeStamp::GetAsString() {
  if (GetIsNull()) return std::string();
  if (FFormat.empty()) SetFormat(std::string());
  AllocDateTime();
  try {
    if (!FEnvironment) return FLocal->ToText(FFormat, FPrecision);
    const bool unicode = Unicode();
    std::string buffer(static_cast<size_t>(kValueTextChars) * OCICharSize(unicode), '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    TOCIText format(FFormat, unicode);
    Check(API().OCIDateTimeToText(EnvHandle(), ErrorHandle(), FDescriptor, format.Ptr(),
                                  static_cast<uint8_t>(std::min<uint32_t>(format.Size(), 255)), FPrecision, nullptr,
                                  0, &size, buffer.data()));
    return OCITextToString(buffer.data(), std::min<uint32_t>(size, static_cast<uint32_t>(buffer.size())), unicode);
  } catch (const EOraError& e) {
    if (e.ErrorCode == kOraErrStringTooLong) return std::string();
    throw;
  } catch (const EConvertError&) {
    return std::string();
  }
}

void TOraTimeStamp::SetAsString(const std::string& text) {
  if (text.empty()) {
    SetIsNull(true);
    return;
  }
  if (FFormat.empty()) SetFormat(std::string());
  if (FEnvironment) {
    // The text is read into a new descriptor so that a failure leaves the
    // old value as it was.
    AllocDateTime();
    void* old = std::exchange(FDescriptor, nullptr);
    const THandleType oldType = FHandleType;
    const int16_t oldIndicator = *FIndicator;
    try {
      AllocDateTime();
      const bool unicode = Unicode();
      TOCIText value(text, unicode), format(FFormat, unicode);
      Check(API().OCIDateTimeFromText(EnvHandle(), ErrorHandle(), value.Ptr(), value.Size(), format.Ptr(),
                                      static_cast<uint8_t>(std::min<uint32_t>(format.Size(), 255)), nullptr, 0,
                                      FDescriptor));
    } catch (...) {
      if (FDescriptor) API().OCIDescriptorFree(FDescriptor, static_cast<uint32_t>(FDescriptorType));
      FDescriptor = old;
      FHandleType = oldType;
      *FIndicator = oldIndicator;
      throw;
    }
    if (oldType == htNative) API().OCIDescriptorFree(old, static_cast<uint32_t>(FDescriptorType));
  } else {
    AllocDateTime();
    FLocal->FromText(text, FFormat);
  }
  SetIsNull(false);
}

double TOraTimeStamp::GetAsDateTime() {
  if (GetIsNull()) return 0;
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  GetDate(year, month, day);
  GetTime(hour, minute, second, nanoseconds);
  // EncodeDate refuses years below 1, so a BC date is a conversion error
  // rather than the AD date of the same number.
  const double date = EncodeDate(year, month, day);
  return ComposeDateTime(date, EncodeTime(hour, minute, second, static_cast<int>(nanoseconds / 1000000)));
}

void TOraTimeStamp::SetAsDateTime(double value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  if (year == 0) throw EConvertError(SInvalidTimeStamp);
  Construct(static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
            static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
            static_cast<uint32_t>(msec) * 1000000u, std::string());
}

std::unique_ptr<TOCIDateTime> TOraTimeStamp::ToLocalCopy() {
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  GetDate(year, month, day);
  GetTime(hour, minute, second, nanoseconds);
  std::string zone;
  if (FDescriptorType == OCI_DTYPE_TIMESTAMP_TZ) zone = GetTimeZoneName();
  auto copy = std::make_unique<TOCIDateTime>(FDescriptorType);
  copy->Construct(year, month, day, hour, minute, second, nanoseconds, zone);
  return copy;
}

std::unique_ptr<TOCIDateTime> TOraTimeStamp::ToLocalCopyAs(int32_t descriptorType) {
  auto copy = ToLocalCopy();
  if (descriptorType != OCI_DTYPE_TIMESTAMP_LTZ || copy->DescriptorType() != OCI_DTYPE_TIMESTAMP_TZ) return copy;
  // Both types store UTC in bytes 0..10: the instant moves as it is, to be
  // read in the process's zone.
  auto moved = std::make_unique<TOCIDateTime>(descriptorType);
  const std::span<const uint8_t> bytes = copy->Bytes();
  moved->SetBytes(bytes.first(std::min(bytes.size(), OraTimeStampSize)));
  return moved;
}

void TOraTimeStamp::FromLocalCopy(const TOCIDateTime& copy) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t nanoseconds = 0;
  copy.GetDate(year, month, day);
  copy.GetTime(hour, minute, second, nanoseconds);
  std::string zone;
  if (copy.DescriptorType() == OCI_DTYPE_TIMESTAMP_TZ) zone = copy.GetTimeZoneText();
  Construct(static_cast<int16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
            static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second), nanoseconds, zone);
}

void TOraTimeStamp::SetEnvironment(TOCIEnvironment* environment) {
  if (environment == FEnvironment) return;
  const bool isNull = GetIsNull();
  std::unique_ptr<TOCIDateTime> copy;
  if (!isNull) copy = ToLocalCopy();
  FreeDateTime();
  SwapEnvironment(environment);
  SetIsNull(isNull);
  if (copy) FromLocalCopy(*copy);
}

void TOraTimeStamp::AssignTo(TOraTimeStamp& destination) {
  if (&destination == this) return;
  if (destination.FDescriptorType != OCI_DTYPE_TIMESTAMP_LTZ && FDescriptorType != OCI_DTYPE_TIMESTAMP)
    destination.SetDescriptorType(FDescriptorType);
  destination.AllocDateTime();
  if (FFormat.empty())
    destination.SetFormat(std::string());
  else
    destination.FFormat = FFormat;
  destination.FPrecision = FPrecision;
  *destination.FIndicator = *FIndicator;
  if (GetIsNull()) return;
  if (destination.FDescriptorType != FDescriptorType) {
    // Only a WITH LOCAL TIME ZONE destination keeps its own type; the
    // descriptor copy would hand it the source's.
    destination.FromLocalCopy(*ToLocalCopyAs(destination.FDescriptorType));
  } else if (!FEnvironment && !destination.FEnvironment) {
    AllocDateTime();
    destination.FLocal->Assign(*FLocal);
  } else if (FEnvironment != destination.FEnvironment) {
    destination.FromLocalCopy(*ToLocalCopy());
  } else {
    AllocDateTime();
    Check(API().OCIDateTimeAssign(EnvHandle(), ErrorHandle(), FDescriptor, destination.FDescriptor));
  }
}

int TOraTimeStamp::Compare(TOraTimeStamp& other) {
  if (FEnvironment && FEnvironment == other.FEnvironment) {
    int32_t result = 0;
    Check(API().OCIDateTimeCompare(EnvHandle(), ErrorHandle(), GetOCIDateTime(), other.GetOCIDateTime(), &result));
    return result;
  }
  if (GetIsNull() || other.GetIsNull()) throw Exception(SOra01870);
  if (!FEnvironment && !other.FEnvironment) return GetLocal().Compare(other.GetLocal());
  return ToLocalCopy()->Compare(*other.ToLocalCopy());
}

// ---- TOraInterval ----

TOraInterval::TOraInterval(TOCIEnvironment* environment, uint16_t dataType)
    : TOraValueObject(environment), FDescriptorType(IntervalDescriptorType(dataType)) {}

TSharedRef<TOraInterval> TOraInterval::Create(TOCISvcCtx* svcCtx, uint16_t dataType) {
  return CreateWithEnvironment(EnvironmentOf(svcCtx), dataType);
}
TSharedRef<TOraInterval> TOraInterval::CreateLocal(uint16_t dataType) {
  return CreateWithEnvironment(nullptr, dataType);
}
TSharedRef<TOraInterval> TOraInterval::CreateWithEnvironment(TOCIEnvironment* environment, uint16_t dataType) {
  return TSharedRef<TOraInterval>::Adopt(new TOraInterval(environment, dataType));
}

TOraInterval::~TOraInterval() {
  try {
    FreeInterval();
  } catch (const Exception&) {
    // As for timestamps: the release goes on.
  }
}

std::unique_ptr<TOCIInterval> TOraInterval::NewLocal() const {
  if (IsYearMonth()) return std::make_unique<TOCIIntervalYM>();
  return std::make_unique<TOCIIntervalDS>();
}

void TOraInterval::AllocInterval() {
  if (FEnvironment) {
    AllocDescriptor(FDescriptor, FDescriptorType);
  } else if (!FLocal) {
    FLocal.Make(IsYearMonth());
  }
}

void TOraInterval::FreeInterval() {
  if (FLocal) SetIsNull(true);
  FLocal.Drop();
  FreeDescriptor(FDescriptor, FDescriptorType);
}

void* TOraInterval::GetOCIInterval() {
  AllocInterval();
  return FDescriptor;
}

void** TOraInterval::GetOCIIntervalPtr() {
  AllocInterval();
  return &FDescriptor;
}

TOCIInterval& TOraInterval::GetLocal() {
  if (FEnvironment) AssertionFailure("OraValues");
  AllocInterval();
  return *FLocal;
}

void TOraInterval::AttachDescriptor(void* descriptor) {
  FreeInterval();
  AttachSharedDescriptor(FDescriptor, descriptor);
}

void TOraInterval::SetDescriptorType(int32_t descriptorType) {
  if (descriptorType == FDescriptorType) return;
  if (descriptorType != static_cast<int32_t>(OCI_DTYPE_INTERVAL_YM) &&
      descriptorType != static_cast<int32_t>(OCI_DTYPE_INTERVAL_DS))
    AssertionFailure("OraValues");
  FreeInterval();
  FDescriptorType = descriptorType;
}

void TOraInterval::GetYearMonth(int32_t& years, int32_t& months) {
  AllocInterval();
  if (FEnvironment) {
    Check(API().OCIIntervalGetYearMonth(EnvHandle(), ErrorHandle(), &years, &months, FDescriptor));
  } else {
    if (!FLocal->IsYearMonth()) throw Exception(SInvalidClassCast);
    FLocal->GetYearMonth(years, months);
  }
}

void TOraInterval::GetDaySecond(int32_t& days, int32_t& hours, int32_t& minutes, int32_t& seconds,
                                int32_t& nanoseconds) {
  AllocInterval();
  if (FEnvironment) {
    Check(API().OCIIntervalGetDaySecond(EnvHandle(), ErrorHandle(), &days, &hours, &minutes, &seconds, &nanoseconds,
                                        FDescriptor));
  } else {
    if (FLocal->IsYearMonth()) throw Exception(SInvalidClassCast);
    FLocal->GetDaySecond(days, hours, minutes, seconds, nanoseconds);
  }
}

void TOraInterval::ClearValue() {
  if (!FEnvironment) return;
  TOCINumberValue zero{};
  const int64_t value = 0;
  Check(API().OCINumberFromInt(ErrorHandle(), &value, sizeof(value), 2 /* signed */, &zero));
  Check(API().OCIIntervalFromNumber(EnvHandle(), ErrorHandle(), FDescriptor, &zero));
}

void TOraInterval::SetYearMonth(int32_t years, int32_t months) {
  AllocInterval();
  if (FEnvironment) {
    ClearValue();
    Check(API().OCIIntervalSetYearMonth(EnvHandle(), ErrorHandle(), years, months, FDescriptor));
  } else {
    if (!FLocal->IsYearMonth()) throw Exception(SInvalidClassCast);
    FLocal->SetYearMonth(years, months);
  }
  SetIsNull(false);
}

void TOraInterval::SetDaySecond(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                                int32_t nanoseconds) {
  AllocInterval();
  if (FEnvironment) {
    ClearValue();
    Check(API().OCIIntervalSetDaySecond(EnvHandle(), ErrorHandle(), days, hours, minutes, seconds, nanoseconds,
                                        FDescriptor));
  } else {
    if (FLocal->IsYearMonth()) throw Exception(SInvalidClassCast);
    FLocal->SetDaySecond(days, hours, minutes, seconds, nanoseconds);
  }
  SetIsNull(false);
}

void TOraInterval::SetDaySecondOfSpan(int32_t days, int32_t seconds, int32_t microseconds) {
  // Every field of an interval carries the sign.  The days stay apart from
  // the part of the day: 999999999 days of microseconds pass 2^63.
  constexpr int64_t kMicrosPerDay = 86400000000LL;
  const int64_t ofDay = static_cast<int64_t>(seconds) * 1000000 + microseconds;
  const bool negative = days < 0;
  int64_t whole = days;
  int64_t rest = ofDay;
  if (negative) {
    // -n days + r = -((n - 1) days + (a day - r)) for 0 < r < a day.
    whole = ofDay > 0 ? -static_cast<int64_t>(days) - 1 : -static_cast<int64_t>(days);
    rest = ofDay > 0 ? kMicrosPerDay - ofDay : 0;
  }
  const int32_t sign = negative ? -1 : 1;
  const int64_t secondsOfDay = rest / 1000000;
  SetDaySecond(sign * static_cast<int32_t>(whole), sign * static_cast<int32_t>(secondsOfDay / 3600),
               sign * static_cast<int32_t>(secondsOfDay / 60 % 60), sign * static_cast<int32_t>(secondsOfDay % 60),
               sign * static_cast<int32_t>(rest % 1000000 * 1000));
}

void TOraInterval::Validate() {
  AllocInterval();
  uint32_t valid = 0;
  if (FEnvironment)
    Check(API().OCIIntervalCheck(EnvHandle(), ErrorHandle(), FDescriptor, &valid));
  else
    valid = FLocal->Check();
  if (valid != 0) throw Exception(SInvalidInterval);
}

std::string TOraInterval::GetAsString() {
  if (GetIsNull()) return std::string();
  AllocInterval();
  if (!FEnvironment) return FLocal->ToText(FLeadPrecision, FFractionPrecision);
  const bool unicode = Unicode();
  // On the stack: every fetched YEAR TO MONTH value passes here.
  char buffer[2 * kValueTextChars] = {};
  const size_t size = static_cast<size_t>(kValueTextChars) * OCICharSize(unicode);
  size_t length = 0;
  Check(API().OCIIntervalToText(EnvHandle(), ErrorHandle(), FDescriptor, FLeadPrecision, FFractionPrecision,
                                buffer, size, &length));
  return OCITextToString(buffer, static_cast<uint32_t>(std::min(length, size)), unicode);
}

void TOraInterval::SetAsString(const std::string& text) {
  if (text.empty()) {
    SetIsNull(true);
    return;
  }
  AllocInterval();
  if (FEnvironment) {
    TOCIText value(text, Unicode());
    Check(API().OCIIntervalFromText(EnvHandle(), ErrorHandle(), value.Ptr(), value.Size(), FDescriptor));
  } else {
    FLocal->FromText(text);
  }
  Validate();
  SetIsNull(false);
}

std::unique_ptr<TOCIInterval> TOraInterval::ToLocalCopy() {
  auto copy = NewLocal();
  CopyInto(*copy);
  return copy;
}

void TOraInterval::CopyInto(TOCIInterval& copy) {
  if (copy.IsYearMonth()) {
    int32_t years = 0, months = 0;
    GetYearMonth(years, months);
    copy.SetYearMonth(years, months);
  } else {
    int32_t days = 0, hours = 0, minutes = 0, seconds = 0, nanoseconds = 0;
    GetDaySecond(days, hours, minutes, seconds, nanoseconds);
    copy.SetDaySecond(days, hours, minutes, seconds, nanoseconds);
  }
}

void TOraInterval::FromLocalCopy(const TOCIInterval& copy) {
  if (copy.IsYearMonth()) {
    int32_t years = 0, months = 0;
    copy.GetYearMonth(years, months);
    SetYearMonth(years, months);
  } else {
    int32_t days = 0, hours = 0, minutes = 0, seconds = 0, nanoseconds = 0;
    copy.GetDaySecond(days, hours, minutes, seconds, nanoseconds);
    SetDaySecond(days, hours, minutes, seconds, nanoseconds);
  }
}

void TOraInterval::SetEnvironment(TOCIEnvironment* environment) {
  if (environment == FEnvironment) return;
  const bool isNull = GetIsNull();
  std::unique_ptr<TOCIInterval> copy;
  if (!isNull) copy = ToLocalCopy();
  FreeInterval();
  SwapEnvironment(environment);
  SetIsNull(isNull);
  if (copy) FromLocalCopy(*copy);
}

void TOraInterval::AssignTo(TOraInterval& destination) {
  if (&destination == this) return;
  destination.SetDescriptorType(FDescriptorType);
  destination.AllocInterval();
  destination.FFractionPrecision = FFractionPrecision;
  destination.FLeadPrecision = FLeadPrecision;
  *destination.FIndicator = *FIndicator;
  if (GetIsNull()) return;
  if (!FEnvironment && !destination.FEnvironment) {
    AllocInterval();
    destination.FLocal->Assign(*FLocal);
  } else if (!destination.FEnvironment) {
    // Read straight into the client-side value: one call, no copy between.
    CopyInto(*destination.FLocal);
  } else if (FEnvironment != destination.FEnvironment) {
    destination.FromLocalCopy(*ToLocalCopy());
  } else {
    AllocInterval();
    Check(API().OCIIntervalAssign(EnvHandle(), ErrorHandle(), FDescriptor, destination.FDescriptor));
  }
}

int TOraInterval::Compare(TOraInterval& other) {
  if (FEnvironment && FEnvironment == other.FEnvironment) {
    int32_t result = 0;
    Check(API().OCIIntervalCompare(EnvHandle(), ErrorHandle(), GetOCIInterval(), other.GetOCIInterval(), &result));
    return result;
  }
  if (GetIsNull() || other.GetIsNull()) throw Exception(SOra01870);
  if (!FEnvironment && !other.FEnvironment) return GetLocal().Compare(other.GetLocal());
  return ToLocalCopy()->Compare(*other.ToLocalCopy());
}

// ---- TOraNumber ----

TOraNumber::TOraNumber(TOCIEnvironment* environment) : TOraValueObject(environment) {}

TSharedRef<TOraNumber> TOraNumber::Create(TOCISvcCtx* svcCtx) { return CreateWithEnvironment(EnvironmentOf(svcCtx)); }
TSharedRef<TOraNumber> TOraNumber::CreateLocal() { return CreateWithEnvironment(nullptr); }
TSharedRef<TOraNumber> TOraNumber::CreateWithEnvironment(TOCIEnvironment* environment) {
  return TSharedRef<TOraNumber>::Adopt(new TOraNumber(environment));
}

TOraNumber::~TOraNumber() = default;

void TOraNumber::SetEnvironment(TOCIEnvironment* environment) {
  if (environment == FEnvironment) return;
  const THandleType kept = FHandleType;
  SwapEnvironment(environment);
  if (kept == htShared) FHandleType = htShared;
}

std::span<const uint8_t> TOraNumber::Value() const {
  if (FBuffer->Length < 1 || FBuffer->Length > kOraNumberMaxBytes) throw Exception(SOraNumberInvalidBytes);
  return FBuffer->Value();
}

bool TOraNumber::SameEnvironment(const TOraNumber& other) const {
  return FEnvironment && FEnvironment == other.FEnvironment;
}

void TOraNumber::AssignTo(TOraNumber& destination) {
  if (&destination == this) return;
  *destination.FIndicator = *FIndicator;
  if (GetIsNull()) return;
  if (SameEnvironment(destination))
    Check(API().OCINumberAssign(ErrorHandle(), FBuffer, destination.FBuffer));
  else
    *destination.FBuffer = *FBuffer;
}

int TOraNumber::Compare(TOraNumber& other) {
  if (SameEnvironment(other)) {
    int32_t result = 0;
    Check(API().OCINumberCmp(ErrorHandle(), FBuffer, other.FBuffer, &result));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
  }
  return TOCINumber::Compare(Value(), other.Value());
}

int64_t TOraNumber::GetAsLargeInt() {
  if (GetIsNull()) return 0;
  if (!FEnvironment) return TOCINumber::ToInt64(Value());
  int64_t result = 0;
  Check(API().OCINumberToInt(ErrorHandle(), FBuffer, sizeof(result), 2 /* signed */, &result));
  return result;
}

bool TOraNumber::TryGetExactInt64(int64_t& value) {
  if (GetIsNull() || (FEnvironment && FEnvironment->Home()->Version < 8100)) return false;
  if (FBuffer->Length < 1 || FBuffer->Length > kOraNumberMaxBytes) return false;
  const std::span<const uint8_t> bytes = Value();
  try {
    return !TOCINumber::IsInfinity(bytes) && !TOCINumber::HasFraction(bytes) && TOCINumber::TryToInt64(bytes, value);
  } catch (const Exception&) {
    // Malformed bytes: the text routine says what is wrong with them.
    return false;
  }
}

bool TOraNumber::TryGetFractionAsFloat(double& value) {
  if (GetIsNull() || (FEnvironment && FEnvironment->Home()->Version < 8100)) return false;
  if (FBuffer->Length < 1 || FBuffer->Length > kOraNumberMaxBytes) return false;
  const std::span<const uint8_t> bytes = Value();
  try {
    // Both readings are correctly rounded from the same exact digits, so
    // the double is the one the text gives.
    if (TOCINumber::IsInfinity(bytes) || !TOCINumber::HasFraction(bytes)) return false;
    value = TOCINumber::ToDouble(bytes);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void TOraNumber::SetAsLargeInt(int64_t value) {
  if (FEnvironment)
    Check(API().OCINumberFromInt(ErrorHandle(), &value, sizeof(value), 2 /* signed */, FBuffer));
  else
    TOCINumber::FromInt64(value, *FBuffer);
  SetIsNull(false);
}

int32_t TOraNumber::GetAsInteger() {
  const int64_t value = GetAsLargeInt();
  if (value < INT32_MIN || value > INT32_MAX) throw Exception(SOraNumberOverflow);
  return static_cast<int32_t>(value);
}

void TOraNumber::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

double TOraNumber::GetAsFloat() {
  if (GetIsNull()) return 0;
  if (!FEnvironment) return TOCINumber::ToDouble(Value());
  double result = 0;
  Check(API().OCINumberToReal(ErrorHandle(), FBuffer, sizeof(result), &result));
  return result;
}

void TOraNumber::SetAsFloat(double value) {
  if (FEnvironment)
    Check(API().OCINumberFromReal(ErrorHandle(), &value, sizeof(value), FBuffer));
  else
    TOCINumber::FromDouble(value, *FBuffer);
  SetIsNull(false);
}

TBcd TOraNumber::GetAsBCD() {
  TBcd bcd{};
  if (GetIsNull()) return bcd;
  TOCINumber::ToBCD(Value(), bcd);
  return bcd;
}

void TOraNumber::SetAsBCD(const TBcd& value) {
  TOCINumberValue number{};
  TOCINumber::FromBCD(value, number);
  *FBuffer = number;
  SetIsNull(false);
}

std::string TOraNumber::GetAsString() {
  if (GetIsNull()) return std::string();
  const char sep = FormatSettings().DecimalSeparator;
  if (FEnvironment && FEnvironment->Home()->Version < 8100) {
    // Old clients have no text routine: the double's text.
    return FloatToStr(GetAsFloat());
  }
  if (FBuffer->Length == 1 && FBuffer->Bytes[0] == kOraNumberNegativeInfinity) return "-~";
  if (FBuffer->Length == 2 && FBuffer->Bytes[0] == kOraNumberPositiveInfinity[0] &&
      FBuffer->Bytes[1] == kOraNumberPositiveInfinity[1])
    return "~";
  std::string text;
  if (FEnvironment) {
    const bool unicode = Unicode();
    // Call texts borrow their strings: these must outlive them.
    const std::string formatText = "TM9", nlsText = NumberNlsParams();
    TOCIText format(formatText, unicode), nls(nlsText, unicode);
    std::string buffer(static_cast<size_t>(kNumberTextChars) * OCICharSize(unicode), '\0');
    uint32_t size = static_cast<uint32_t>(buffer.size());
    Check(API().OCINumberToText(ErrorHandle(), FBuffer, format.Ptr(), format.Size(), nls.Ptr(), nls.Size(), &size,
                                buffer.data()));
    text = OCITextToString(buffer.data(), std::min<uint32_t>(size, static_cast<uint32_t>(buffer.size())), unicode);
  } else {
    text = TOCINumber::ToText(Value());
  }
  if (!text.empty() && text[0] == sep)
    text.insert(0, 1, '0');
  else if (text.size() > 1 && text[0] == '-' && text[1] == sep)
    text.insert(1, 1, '0');
  return text;
}

void TOraNumber::SetAsString(const std::string& text) {
  if (text.empty()) {
    SetIsNull(true);
    return;
  }
  if (text == "-~") {
    *FBuffer = TOCINumberValue{};
    FBuffer->Length = 1;
    FBuffer->Bytes[0] = kOraNumberNegativeInfinity;
  } else if (text == "~") {
    *FBuffer = TOCINumberValue{};
    FBuffer->Length = 2;
    FBuffer->Bytes[0] = kOraNumberPositiveInfinity[0];
    FBuffer->Bytes[1] = kOraNumberPositiveInfinity[1];
  } else if (FEnvironment) {
    // Read into a buffer of its own: a rejected text leaves the value as it
    // was.
    TOCINumberValue number{};
    const bool unicode = Unicode();
    const std::string modelText = NumberFormatOf(text), nlsText = NumberNlsParams();
    TOCIText value(text, unicode), model(modelText, unicode), nls(nlsText, unicode);
    Check(API().OCINumberFromText(ErrorHandle(), value.Ptr(), value.Size(), model.Ptr(), model.Size(), nls.Ptr(),
                                  nls.Size(), &number));
    *FBuffer = number;
  } else {
    std::string plain;
    TOCINumberValue number{};
    if (text.find_first_of("eE") != std::string::npos) {
      if (!ExpandExponent(text, plain)) throw EConvertError(kx::Format(SOraNumberNotValid, {text}));
      TOCINumber::FromText(plain, number);
    } else {
      TOCINumber::FromText(text, number);
    }
    *FBuffer = number;
  }
  SetIsNull(false);
}

void TOraNumber::SetOCINumberPtr(TOCINumberValue* buffer) {
  FBuffer = buffer;
  FHandleType = htShared;
}

void TOraNumber::SetOCINumber(const TOCINumberValue& value) {
  *FBuffer = value;
  SetIsNull(false);
}

std::string NumberFormatOf(const std::string& text) {
  if (text.empty()) return std::string();
  const TFormatSettings& fs = FormatSettings();
  const bool sign = text[0] == '+' || text[0] == '-';
  if (text.find_first_of("eE") != std::string::npos)
    return sign ? "S9D99999999999999999999999999999999999999999EEEE"
                : "9D99999999999999999999999999999999999999999EEEE";
  std::string model(text.size(), '9');
  bool seenSeparator = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 0 && sign) {
      model[i] = 'S';
    } else if (c == fs.DecimalSeparator && !seenSeparator) {
      model[i] = 'D';
      seenSeparator = true;
    } else if (c == fs.ThousandSeparator && !seenSeparator && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
      model[i] = 'G';
    }
  }
  const size_t limit = sign ? 64 : 63;
  if (model.size() > limit) model.resize(limit);
  return model;
}

}  // namespace kx

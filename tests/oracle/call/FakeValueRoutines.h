// Test helper: a direct-mode environment whose value routines are small
// stand-ins built on the byte-format classes (OraDateTime.h, OraInterval.h,
// OraNumber.h), so the value objects' environment form runs through the
// function table the way it does over a client library.  The stand-ins
// count live descriptors per type, keep the last error for OCIErrorGet
// (an ORA-nnnnn message gives its code) and record the NUMBER format
// models they receive.  One environment at a time; not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/KxExceptions.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraHome.h"
#include "oracle/call/OraInterval.h"
#include "oracle/call/OraNumber.h"

namespace oracall_values_fake {

// What a descriptor pointer from DescriptorAlloc points to. Type decides which member is set: 68
// to 70 fill DateTime, 62 and 63 fill Interval, and other types leave both null, so a date-time or
// interval routine may only be given a descriptor of its own kind.
struct TDescriptor {
  uint32_t Type = 0;
  std::unique_ptr<kx::TOCIDateTime> DateTime;
  std::unique_ptr<kx::TOCIInterval> Interval;
  std::string RowIdText;
};

struct TState {
  // Raised by DescriptorAlloc and lowered by DescriptorFree; a type stays in the map with count 0
  // once all its descriptors are freed.
  std::map<uint32_t, int> Live;  // descriptors by type
  // Environments and other handles share this one count, since HandleFree lowers it for both.
  int Handles = 0;
  std::string Error;
  // 0 means that no error was recorded. A later successful call does not clear it; only a new Fail
  // or a fresh TState changes it.
  int32_t ErrorCode = 0;
  std::vector<std::string> NumberModels;
  // What AttrGet answers when asked for the row id. OCI_ERROR also records an error text; another
  // status is returned as it is, with nothing recorded.
  int32_t RowIdAttrStatus = kx::OCI_SUCCESS;
  std::string NextRowId = "AAASAwAAEAAAAh6AAA";
  bool FailRowIdToChar = false;
};

// A static local of an inline function is one object for the whole program, so test sources that
// include this header separately still share the same state.
inline TState& State() {
  static TState state;
  return state;
}

// Only the addresses of these two objects matter, as non-null handles. Every environment gets the
// same address, so handles can be counted but not told apart.
inline int EnvObject = 0;
inline int HandleObject = 0;

// Drops const so that one helper serves both the const and the plain descriptor parameters of the
// table. It checks neither for null nor for the descriptor's type.
inline TDescriptor* D(const void* p) { return static_cast<TDescriptor*>(const_cast<void*>(p)); }

// Returns OCI_ERROR so that a routine can record the error and leave in one statement; ErrorGet
// hands out the code and message afterwards.
inline int32_t Fail(int32_t code, const std::string& message) {
  State().ErrorCode = code;
  State().Error = message;
  return kx::OCI_ERROR;
}

// Runs f; an exception becomes OCI_ERROR with its message kept.
template <class F>
int32_t Guard(F f) {
  // Only kx::Exception is turned into a status; an exception of another kind passes through to the
  // caller.
  try {
    f();
    return kx::OCI_SUCCESS;
  } catch (const kx::Exception& e) {
    // The code reported for a message without an ORA- number. from_chars leaves it unchanged when
    // no digits follow the prefix.
    int32_t code = 20000;
    const std::string& m = e.Message();
    // The five characters after "ORA-" are parsed: "ORA-01867: ..." gives the range 4 to 9,
    // "01867", and so code 1867. The min keeps the range inside a message shorter than nine
    // characters.
    if (m.rfind("ORA-", 0) == 0) std::from_chars(m.data() + 4, m.data() + std::min<size_t>(m.size(), 9), code);
    return Fail(code, m);
  }
}

// A view of the caller's bytes, which need no terminating zero. Nothing is copied, so it holds
// only as long as the caller's buffer.
inline std::string_view Text(const void* p, size_t n) { return {static_cast<const char*>(p), n}; }

// Copies at most capacity bytes and reports how many in length; a longer text is cut without an
// error. With 18 characters and a capacity of 10, ten bytes are written. No terminating zero is
// added.
inline void PutText(const std::string& text, void* buffer, size_t capacity, size_t& length) {
  length = std::min(text.size(), capacity);
  std::memcpy(buffer, text.data(), length);
}

// ---- handles ----

inline int32_t EnvCreate(void** environment, uint32_t, void*, kx::TOCIMalloc, kx::TOCIRealloc, kx::TOCIMfree, size_t,
                         void**) {
  ++State().Handles;
  *environment = &EnvObject;
  return kx::OCI_SUCCESS;
}
inline int32_t HandleAlloc(const void*, void** handle, uint32_t, size_t, void**) {
  ++State().Handles;
  *handle = &HandleObject;
  return kx::OCI_SUCCESS;
}
inline int32_t HandleFree(void*, uint32_t) {
  // Neither the handle nor its type is looked at, because all handles are the addresses of two
  // static objects and there is nothing to delete.
  --State().Handles;
  return kx::OCI_SUCCESS;
}
inline int32_t DescriptorAlloc(const void*, void** descriptor, uint32_t type, size_t, void**) {
  // Held by a unique_ptr until release, so a value constructor that throws leaves no half-made
  // descriptor behind. From then on the caller owns it and must give it back to DescriptorFree.
  auto d = std::make_unique<TDescriptor>();
  d->Type = type;
  if (type >= 68 && type <= 70) d->DateTime = std::make_unique<kx::TOCIDateTime>(static_cast<int32_t>(type));
  if (type == 62) d->Interval = std::make_unique<kx::TOCIIntervalYM>();
  if (type == 63) d->Interval = std::make_unique<kx::TOCIIntervalDS>();
  ++State().Live[type];
  *descriptor = d.release();
  return kx::OCI_SUCCESS;
}
inline int32_t DescriptorFree(void* descriptor, uint32_t type) {
  // A descriptor must be freed under the type it was allocated with. On a mismatch it is neither
  // deleted nor uncounted, so the check at the end of TFakeEnvironment reports it.
  if (!descriptor || D(descriptor)->Type != type) return kx::OCI_INVALID_HANDLE;
  --State().Live[type];
  delete D(descriptor);
  return kx::OCI_SUCCESS;
}
inline int32_t ErrorGet(void*, uint32_t, void*, int32_t* errorCode, void* buffer, uint32_t bufferSize, uint32_t) {
  if (State().ErrorCode == 0) return kx::OCI_NO_DATA;
  *errorCode = State().ErrorCode;
  size_t length = 0;
  // One byte is kept for the terminating zero: a buffer of 512 takes up to 511 characters.
  // bufferSize must be at least 1, as 0 - 1 would wrap to a huge unsigned capacity.
  PutText(State().Error, buffer, bufferSize - 1, length);
  static_cast<char*>(buffer)[length] = 0;
  return kx::OCI_SUCCESS;
}
inline int32_t AttrGet(const void*, uint32_t handleType, void* value, uint32_t*, uint32_t attribute, void*) {
  // Just this one pair of handle type and attribute is served; other requests are refused without
  // recording an error.
  if (handleType != 4 || attribute != 19) return kx::OCI_INVALID_HANDLE;
  if (State().RowIdAttrStatus == kx::OCI_ERROR) return Fail(1002, "ORA-01002: fetch out of sequence");
  if (State().RowIdAttrStatus != kx::OCI_SUCCESS) return State().RowIdAttrStatus;
  // Here value is the descriptor itself, not a place to store a pointer: its text is filled in
  // place, and RowidToChar reads it from there later.
  D(value)->RowIdText = State().NextRowId;
  return kx::OCI_SUCCESS;
}
inline int32_t RowidToChar(void* rowid, void* buffer, uint16_t* length, void*) {
  if (State().FailRowIdToChar) return Fail(1410, "ORA-01410: invalid ROWID");
  size_t n = 0;
  // length works both ways: the buffer's capacity on entry, the number of bytes written on return.
  PutText(D(rowid)->RowIdText, buffer, *length, n);
  *length = static_cast<uint16_t>(n);
  return kx::OCI_SUCCESS;
}

// ---- date-time ----

inline int32_t DateTimeConstruct(void*, void*, void* dt, int16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi,
                                 uint8_t s, uint32_t ns, const void* zone, size_t zoneLength) {
  // A null zone becomes an empty text, so its length is not looked at in that case.
  return Guard([&] { D(dt)->DateTime->Construct(y, mo, d, h, mi, s, ns, zone ? Text(zone, zoneLength) : ""); });
}
inline int32_t DateTimeCheck(void*, void*, const void* dt, uint32_t* valid) {
  return Guard([&] { *valid = D(dt)->DateTime->Check(); });
}
inline int32_t DateTimeFromText(void*, void*, const void* text, size_t length, const void* format,
                                uint8_t formatLength, const void*, size_t, void* dt) {
  return Guard([&] { D(dt)->DateTime->FromText(Text(text, length), Text(format, formatLength)); });
}
inline int32_t DateTimeToText(void*, void*, const void* dt, const void* format, uint8_t formatLength,
                              uint8_t precision, const void*, size_t, uint32_t* size, void* buffer) {
  return Guard([&] {
    size_t n = 0;
    // size holds the capacity on entry and the written length on return. If ToText throws, it
    // keeps the capacity, because it is assigned last.
    PutText(D(dt)->DateTime->ToText(Text(format, formatLength), precision), buffer, *size, n);
    *size = static_cast<uint32_t>(n);
  });
}
inline int32_t DateTimeGetDate(void*, void*, const void* dt, int16_t* y, uint8_t* mo, uint8_t* d) {
  return Guard([&] {
    int yy = 0, mm = 0, dd = 0;
    // The value class works with int, the table with narrower types. Going through locals also
    // means the caller's fields stay untouched when GetDate throws.
    D(dt)->DateTime->GetDate(yy, mm, dd);
    *y = static_cast<int16_t>(yy);
    *mo = static_cast<uint8_t>(mm);
    *d = static_cast<uint8_t>(dd);
  });
}
inline int32_t DateTimeGetTime(void*, void*, void* dt, uint8_t* h, uint8_t* mi, uint8_t* s, uint32_t* ns) {
  return Guard([&] {
    int hh = 0, mm = 0, ss = 0;
    D(dt)->DateTime->GetTime(hh, mm, ss, *ns);
    *h = static_cast<uint8_t>(hh);
    *mi = static_cast<uint8_t>(mm);
    *s = static_cast<uint8_t>(ss);
  });
}
inline int32_t DateTimeGetTimeZoneOffset(void*, void*, const void* dt, int8_t* h, int8_t* m) {
  return Guard([&] {
    int hh = 0, mm = 0;
    D(dt)->DateTime->GetTimeZoneOffset(hh, mm);
    *h = static_cast<int8_t>(hh);
    *m = static_cast<int8_t>(mm);
  });
}
inline int32_t DateTimeGetTimeZoneName(void*, void*, const void* dt, uint8_t* buffer, uint32_t* length) {
  return Guard([&] {
    size_t n = 0;
    PutText(D(dt)->DateTime->GetTimeZoneText(), buffer, *length, n);
    *length = static_cast<uint32_t>(n);
  });
}
inline int32_t DateTimeAssign(void*, void*, const void* from, void* to) {
  // Copies into the value the target already holds, so both descriptors must have been allocated
  // with a date-time type.
  return Guard([&] { D(to)->DateTime->Assign(*D(from)->DateTime); });
}
inline int32_t DateTimeCompare(void*, void*, const void* a, const void* b, int32_t* result) {
  return Guard([&] { *result = D(a)->DateTime->Compare(*D(b)->DateTime); });
}

// ---- intervals ----

inline int32_t IntervalFromText(void*, void*, const void* text, size_t length, void* iv) {
  return Guard([&] { D(iv)->Interval->FromText(Text(text, length)); });
}
inline int32_t IntervalToText(void*, void*, const void* iv, uint8_t lead, uint8_t fraction, void* buffer,
                              size_t capacity, size_t* length) {
  return Guard([&] { PutText(D(iv)->Interval->ToText(lead, fraction), buffer, capacity, *length); });
}
inline int32_t IntervalCheck(void*, void*, const void* iv, uint32_t* valid) {
  return Guard([&] { *valid = D(iv)->Interval->Check(); });
}
inline int32_t IntervalAssign(void*, void*, const void* from, void* to) {
  return Guard([&] { D(to)->Interval->Assign(*D(from)->Interval); });
}
inline int32_t IntervalCompare(void*, void*, void* a, void* b, int32_t* result) {
  return Guard([&] { *result = D(a)->Interval->Compare(*D(b)->Interval); });
}
inline int32_t IntervalSetYearMonth(void*, void*, int32_t y, int32_t m, void* iv) {
  return Guard([&] { D(iv)->Interval->SetYearMonth(y, m); });
}
inline int32_t IntervalGetYearMonth(void*, void*, int32_t* y, int32_t* m, const void* iv) {
  // The kind is tested first, so reading a day-to-second interval as years and months gives error
  // 1867 rather than fields. IntervalGetDaySecond does the reverse.
  if (!D(iv)->Interval->IsYearMonth()) return Fail(1867, "ORA-01867: the interval is invalid");
  return Guard([&] { D(iv)->Interval->GetYearMonth(*y, *m); });
}
inline int32_t IntervalSetDaySecond(void*, void*, int32_t d, int32_t h, int32_t mi, int32_t s, int32_t ns,
                                    void* iv) {
  return Guard([&] { D(iv)->Interval->SetDaySecond(d, h, mi, s, ns); });
}
inline int32_t IntervalGetDaySecond(void*, void*, int32_t* d, int32_t* h, int32_t* mi, int32_t* s, int32_t* ns,
                                    const void* iv) {
  if (D(iv)->Interval->IsYearMonth()) return Fail(1867, "ORA-01867: the interval is invalid");
  return Guard([&] { D(iv)->Interval->GetDaySecond(*d, *h, *mi, *s, *ns); });
}
inline int32_t IntervalFromNumber(void*, void*, void* iv, void* number) {
  return Guard([&] { kx::IntervalSelf(*D(iv)->Interval, static_cast<kx::TOCINumberValue*>(number)->Value()); });
}

// ---- NUMBER ----

inline kx::TOCINumberValue& N(const void* p) { return *static_cast<kx::TOCINumberValue*>(const_cast<void*>(p)); }

inline int32_t NumberAssign(void*, const void* from, void* to) {
  N(to) = N(from);
  return kx::OCI_SUCCESS;
}
inline int32_t NumberCmp(void*, const void* a, const void* b, int32_t* result) {
  return Guard([&] { *result = kx::TOCINumber::Compare(N(a).Value(), N(b).Value()); });
}
inline int32_t NumberFromInt(void*, const void* integer, uint32_t length, uint32_t, void* number) {
  // Only 8-byte integers are handled. The sign flag is ignored, so the bytes are always read as a
  // signed int64_t.
  if (length != 8) return Fail(22053, "ORA-22053: overflow error");
  int64_t value = 0;
  std::memcpy(&value, integer, 8);
  kx::TOCINumber::FromInt64(value, N(number));
  return kx::OCI_SUCCESS;
}
inline int32_t NumberToInt(void*, const void* number, uint32_t length, uint32_t, void* result) {
  if (length != 8) return Fail(22053, "ORA-22053: overflow error");
  return Guard([&] {
    // The conversion comes before the copy: a number that makes ToInt64 throw leaves the caller's
    // result unchanged.
    const int64_t value = kx::TOCINumber::ToInt64(N(number).Value());
    std::memcpy(result, &value, 8);
  });
}
inline int32_t NumberFromReal(void*, const void* real, uint32_t length, void* number) {
  if (length != 8) return Fail(22053, "ORA-22053: overflow error");
  double value = 0;
  std::memcpy(&value, real, 8);
  return Guard([&] { kx::TOCINumber::FromDouble(value, N(number)); });
}
inline int32_t NumberToReal(void*, const void* number, uint32_t length, void* result) {
  if (length != 8) return Fail(22053, "ORA-22053: overflow error");
  const double value = kx::TOCINumber::ToDouble(N(number).Value());
  std::memcpy(result, &value, 8);
  return kx::OCI_SUCCESS;
}
inline int32_t NumberFromText(void*, const void* text, uint32_t length, const void* format, uint32_t formatLength,
                              const void*, uint32_t, void* number) {
  // The model is recorded before the conversion, so it is kept even when the text is rejected. It
  // has no influence on the conversion itself, which sees only the text.
  State().NumberModels.emplace_back(Text(format, formatLength));
  return Guard([&] { kx::TOCINumber::FromText(Text(text, length), N(number)); });
}
// The format is ignored and, unlike in NumberFromText, not recorded.
inline int32_t NumberToText(void*, const void* number, const void*, uint32_t, const void*, uint32_t,
                            uint32_t* size, void* buffer) {
  return Guard([&] {
    size_t n = 0;
    PutText(kx::TOCINumber::ToText(N(number).Value()), buffer, *size, n);
    *size = static_cast<uint32_t>(n);
  });
}

inline void Install() {
  kx::TOCI8Entries& e = kx::DirectOCIRoutines();
  // Clearing the table first leaves entries not assigned below at their default instead of holding
  // a routine set earlier.
  e = kx::TOCI8Entries();
  e.OCIEnvCreate = EnvCreate;
  e.OCIHandleAlloc = HandleAlloc;
  e.OCIHandleFree = HandleFree;
  e.OCIDescriptorAlloc = DescriptorAlloc;
  e.OCIDescriptorFree = DescriptorFree;
  e.OCIErrorGet = ErrorGet;
  e.OCIAttrGet = AttrGet;
  e.OCIRowidToChar = RowidToChar;
  e.OCIDateTimeConstruct = DateTimeConstruct;
  e.OCIDateTimeCheck = DateTimeCheck;
  e.OCIDateTimeFromText = DateTimeFromText;
  e.OCIDateTimeToText = DateTimeToText;
  e.OCIDateTimeGetDate = DateTimeGetDate;
  e.OCIDateTimeGetTime = DateTimeGetTime;
  e.OCIDateTimeGetTimeZoneOffset = DateTimeGetTimeZoneOffset;
  e.OCIDateTimeGetTimeZoneName = DateTimeGetTimeZoneName;
  e.OCIDateTimeAssign = DateTimeAssign;
  e.OCIDateTimeCompare = DateTimeCompare;
  e.OCIIntervalFromText = IntervalFromText;
  e.OCIIntervalToText = IntervalToText;
  e.OCIIntervalCheck = IntervalCheck;
  e.OCIIntervalAssign = IntervalAssign;
  e.OCIIntervalCompare = IntervalCompare;
  e.OCIIntervalSetYearMonth = IntervalSetYearMonth;
  e.OCIIntervalGetYearMonth = IntervalGetYearMonth;
  e.OCIIntervalSetDaySecond = IntervalSetDaySecond;
  e.OCIIntervalGetDaySecond = IntervalGetDaySecond;
  e.OCIIntervalFromNumber = IntervalFromNumber;
  e.OCINumberAssign = NumberAssign;
  e.OCINumberCmp = NumberCmp;
  e.OCINumberFromInt = NumberFromInt;
  e.OCINumberToInt = NumberToInt;
  e.OCINumberFromReal = NumberFromReal;
  e.OCINumberToReal = NumberToReal;
  e.OCINumberFromText = NumberFromText;
  e.OCINumberToText = NumberToText;
}

// The direct home of a list of its own, with the stand-in routines behind
// its table and one initialised 8-bit environment.  At the end every
// descriptor made through it must have been freed.
class TFakeEnvironment {
 public:
  TFakeEnvironment() {
    State() = TState();
    Install();
    FHomes = std::make_unique<kx::TOracleHomes>();
    kx::TOracleHome* home = FHomes->GetDirectHome();
    home->LoadOCI();
    FEnvironment = home->GetEnvironment(true, false, 0);
    FEnvironment->Init();
    // This reference keeps the environment for the fixture's lifetime; the destructor gives it
    // back with ReleaseRef.
    FEnvironment->AddRef();
    FOther = home->GetEnvironment(true, false, 0);
    FOther->Init();
    FOther->AddRef();
  }
  ~TFakeEnvironment() {
    FOther->ReleaseRef();
    FEnvironment->ReleaseRef();
    FHomes.reset();
    kx::DirectOCIRoutines() = kx::TOCI8Entries();
    // A count above zero is a descriptor that was never freed; the entries cover each type
    // allocated since the constructor reset the state.
    for (auto [type, count] : State().Live) EXPECT_EQ(count, 0) << "descriptors of type " << type << " left";
    EXPECT_EQ(State().Handles, 0);
  }
  TFakeEnvironment(const TFakeEnvironment&) = delete;
  TFakeEnvironment& operator=(const TFakeEnvironment&) = delete;

  kx::TOCIEnvironment* Get() const { return FEnvironment; }
  // A second environment of the same home.
  kx::TOCIEnvironment* Other() const { return FOther; }
  // Reached through the first environment's home, which Other() shares, so it serves both.
  kx::TOCI8API& API() const { return *FEnvironment->Home()->GetOCI8API(); }

 private:
  std::unique_ptr<kx::TOracleHomes> FHomes;
  // Plain pointers, each backed by one counted reference taken in the constructor. Tests must not
  // use them after the fixture is gone.
  kx::TOCIEnvironment* FEnvironment;
  kx::TOCIEnvironment* FOther;
};

}  // namespace oracall_values_fake

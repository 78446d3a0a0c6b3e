// Timestamp, interval and NUMBER values shared by columns, parameters,
// object attributes and collection elements.
//
// TOraTimeStamp (TIMESTAMP, WITH TIME ZONE, WITH LOCAL TIME ZONE),
// TOraInterval (YEAR TO MONTH, DAY TO SECOND) and TOraNumber are counted
// TSharedObjects.  A value either lives in an Oracle environment, and is
// then a call-interface descriptor (or a 22-byte NUMBER buffer) handled
// through the environment's function table, or has no environment and keeps
// a client-side value of OraDateTime.h, OraInterval.h or OraNumber.h.  The
// interface is the same in both forms, and SetEnvironment moves a value
// between environments (or out of one) without losing its content.
//
// Ownership: a value holds one reference to its environment.  It owns its
// descriptor or buffer while its handle type is htNative (or htLocal); an
// htShared descriptor or buffer belongs to someone else (an object
// attribute, a record buffer) and is never freed here.  Descriptors are
// allocated on first use, not at creation.  The null indicator can be
// redirected to an outside indicator (record sets and objects keep theirs).
//
// Failures: Oracle calls raise EOraError through the table's error reading;
// client-side values raise the messages of their units; Validate raises
// "Invalid timestamp" or "Invalid interval".  A value is used by one thread
// at a time; only the reference counts are atomic.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/KxFunctions.h"
#include "memdata/RecycledBlocks.h"
#include "memdata/SharedObject.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraDateTime.h"
#include "oracle/call/OraInterval.h"
#include "oracle/call/OraNumber.h"

namespace kx {

class TOCIEnvironment;
class TOCISvcCtx;
class TOCI8API;

// Who owns a value's descriptor or buffer.
enum THandleType : uint8_t {
  htLocal,   // no environment: a client-side value
  htNative,  // the value owns its descriptor or buffer
  htShared,  // someone else owns it; never freed here
};

inline constexpr const char* SInvalidTimeStamp = "Invalid timestamp";
inline constexpr const char* SInvalidInterval = "Invalid interval";

// The environment, the indicator and the handle type of the three values.
class TOraValueObject : public TSharedObject {
  KX_DECLARE_CLASS(TOraValueObject, TSharedObject)

 public:
  TOCIEnvironment* Environment() const { return FEnvironment; }
  THandleType HandleType() const { return FHandleType; }
  bool GetIsNull() const { return *FIndicator < 0; }
  void SetIsNull(bool isNull) { *FIndicator = isNull ? -1 : 0; }
  // The indicator in use; null points back at the value's own.
  int16_t* IndicatorPtr() const { return FIndicator; }
  void SetIndicatorPtr(int16_t* indicator) { FIndicator = indicator ? indicator : &FOwnIndicator; }

  // Moves the value into `environment` (null: client-side), keeping it.
  virtual void SetEnvironment(TOCIEnvironment* environment) = 0;
  void Disconnect() override { SetEnvironment(nullptr); }
  // Raises the error of a call status through the environment's table.
  void Check(int32_t status) const;
  // htNative becomes htShared: the descriptor now belongs to an attribute.
  void DisownDescriptor() {
    if (FHandleType == htNative) FHandleType = htShared;
  }

 protected:
  // Takes a reference to `environment` (may be null).
  explicit TOraValueObject(TOCIEnvironment* environment);
  ~TOraValueObject() override;

  // Releases the old environment, takes the new one; htNative with an
  // environment, htLocal without.
  void SwapEnvironment(TOCIEnvironment* environment);
  TOCI8API& API() const;
  void* EnvHandle() const;
  void* ErrorHandle() const;
  bool Unicode() const;
  // The descriptor of a value in an environment: allocated (htNative) when
  // there is none; freed (null afterwards) when it is the value's own;
  // taken from elsewhere (htShared, not null; null empties).
  void AllocDescriptor(void*& descriptor, int32_t descriptorType);
  void AllocDescriptor(void*& descriptor, int32_t descriptorType, TOCI8API& api);
  // `api`: the environment's table when the caller has read it already.
  void FreeDescriptor(void*& descriptor, int32_t descriptorType, TOCI8API* api = nullptr);
  void AttachSharedDescriptor(void*& descriptor, void* shared);

  TOCIEnvironment* FEnvironment = nullptr;
  int16_t* FIndicator;
  int16_t FOwnIndicator = -1;
  THandleType FHandleType;
};

// One is made per item of a timestamp parameter array and per fetched row of
// a timestamp column: its memory comes from the thread's recycled blocks.
class TOraTimeStamp : public TOraValueObject, public TRecycled<TOraTimeStamp> {
  KX_DECLARE_CLASS(TOraTimeStamp, TOraValueObject)

 public:
  // dtSQLTimeStamp, dtTimeStamp and dtTimeStampLTZ give descriptor type 68,
  // dtTimeStampTZ 69; any other type is an assertion failure.
  TOraTimeStamp(TOCIEnvironment* environment, uint16_t dataType);
  static TSharedRef<TOraTimeStamp> Create(TOCISvcCtx* svcCtx, uint16_t dataType);
  static TSharedRef<TOraTimeStamp> CreateLocal(uint16_t dataType);
  static TSharedRef<TOraTimeStamp> CreateWithEnvironment(TOCIEnvironment* environment, uint16_t dataType);

  void SetEnvironment(TOCIEnvironment* environment) override;
  // Source.AssignTo(this).
  void Assign(TOraTimeStamp& source) { source.AssignTo(*this); }
  void AssignTo(TOraTimeStamp& destination);
  // -1, 0, 1; values that cannot be compared raise ORA-01870.
  int Compare(TOraTimeStamp& other);

  void AllocDateTime();
  // `api`: the table of the value's environment, read once by a caller
  // that frees many values.
  void FreeDateTime(TOCI8API* api = nullptr);
  // The descriptor as it is: null when none is allocated yet.
  void* DescriptorOrNull() const { return FDescriptor; }
  // The descriptor (allocated first) and the address of the cell holding it.
  void* GetOCIDateTime();
  void** GetOCIDateTimePtr();
  // The client-side value (made first); only without an environment.
  TOCIDateTime& GetLocal();
  // Takes a descriptor owned elsewhere (htShared, not null); null empties.
  void AttachDescriptor(void* descriptor);
  int32_t DescriptorType() const { return FDescriptorType; }
  // A different type frees the current descriptor first.
  void SetDescriptorType(int32_t descriptorType);
  uint8_t Precision() const { return FPrecision; }
  void SetPrecision(uint8_t precision) { FPrecision = precision; }
  const std::string& Format() const { return FFormat; }
  // Empty text sets the default model of the descriptor type.
  void SetFormat(const std::string& format);

  // Sets the whole value (and makes it not null).  An empty zone text takes
  // the local zone.
  void Construct(int16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                 uint32_t nanoseconds, const std::string& zoneText);
  // The same without zone text for a value in an environment whose table
  // `api` is, read once by a caller that sets many values: the descriptor
  // of a fresh value is allocated in the same step.
  void Construct(TOCI8API& api, int16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                 uint8_t second, uint32_t nanoseconds);
  // Ready to be bound in `environment` as `descriptorType`: moved there
  // (value kept), retyped (wall time kept) and its descriptor allocated.
  void PrepareBind(TOCIEnvironment* environment, int32_t descriptorType);
  void GetDate(int16_t& year, uint8_t& month, uint8_t& day);
  void GetTime(uint8_t& hour, uint8_t& minute, uint8_t& second, uint32_t& nanoseconds);
  // GetDate and GetTime in one.
  void GetDateAndTime(int16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute, uint8_t& second,
                      uint32_t& nanoseconds);
  void GetTimeZoneOffset(int8_t& hour, int8_t& minute);
  std::string GetTimeZoneName();
  // Replace one half, keeping the other (and the zone of types 69 and 70).
  void SetDate(int16_t year, uint8_t month, uint8_t day);
  void SetTime(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanoseconds);
  // Zone text "+5:+30" / "-3:-30" with the current date and time; validated.
  void SetTimeZoneOffset(int8_t hour, int8_t minute);
  // Raises SInvalidTimeStamp for an invalid value.
  void Validate();

  // Empty text for null or for a value the format cannot print.
  std::string GetAsString();
  // Empty text: null.
  void SetAsString(const std::string& text);
  // Days since 1899-12-30; 0 for null.  A date outside years 1 to 9999 (a
  // BC date among them) raises EConvertError.
  double GetAsDateTime();
  void SetAsDateTime(double value);

 protected:
  ~TOraTimeStamp() override;

 private:
  // A client-side copy of the value (not null).
  std::unique_ptr<TOCIDateTime> ToLocalCopy();
  // The copy in another type: the same instant from WITH TIME ZONE into
  // WITH LOCAL TIME ZONE, else the same wall clock.
  std::unique_ptr<TOCIDateTime> ToLocalCopyAs(int32_t descriptorType);
  void FromLocalCopy(const TOCIDateTime& copy);
  void GetZoneTextOrEmpty(std::string& zone);

  void* FDescriptor = nullptr;
  std::unique_ptr<TOCIDateTime> FLocal;
  int32_t FDescriptorType;
  uint8_t FPrecision = 6;
  std::string FFormat;
};

// One is made per fetched row of an interval column: its memory comes from
// the thread's recycled blocks.
class TOraInterval : public TOraValueObject, public TRecycled<TOraInterval> {
  KX_DECLARE_CLASS(TOraInterval, TOraValueObject)

 public:
  // dtIntervalYM gives descriptor type 62, dtIntervalDS 63; any other type
  // is an assertion failure.
  TOraInterval(TOCIEnvironment* environment, uint16_t dataType);
  static TSharedRef<TOraInterval> Create(TOCISvcCtx* svcCtx, uint16_t dataType);
  static TSharedRef<TOraInterval> CreateLocal(uint16_t dataType);
  static TSharedRef<TOraInterval> CreateWithEnvironment(TOCIEnvironment* environment, uint16_t dataType);

  void SetEnvironment(TOCIEnvironment* environment) override;
  void Assign(TOraInterval& source) { source.AssignTo(*this); }
  void AssignTo(TOraInterval& destination);
  int Compare(TOraInterval& other);

  void AllocInterval();
  void FreeInterval();
  void* GetOCIInterval();
  void** GetOCIIntervalPtr();
  TOCIInterval& GetLocal();
  void AttachDescriptor(void* descriptor);
  int32_t DescriptorType() const { return FDescriptorType; }
  void SetDescriptorType(int32_t descriptorType);
  uint8_t FractionPrecision() const { return FFractionPrecision; }
  void SetFractionPrecision(uint8_t precision) { FFractionPrecision = precision; }
  uint8_t LeadPrecision() const { return FLeadPrecision; }
  void SetLeadPrecision(uint8_t precision) { FLeadPrecision = precision; }

  // Client-side, the other kind's reading raises "Invalid class typecast".
  void GetYearMonth(int32_t& years, int32_t& months);
  void GetDaySecond(int32_t& days, int32_t& hours, int32_t& minutes, int32_t& seconds, int32_t& nanoseconds);
  void SetYearMonth(int32_t years, int32_t months);
  void SetDaySecond(int32_t days, int32_t hours, int32_t minutes, int32_t seconds, int32_t nanoseconds);
  // The same from a day count and a part of a day that is never negative
  // (0 <= seconds < 86400, 0 <= microseconds < 10^6), as a normalised
  // time span keeps them: -1.5 days is -2 days + 43200 seconds.
  void SetDaySecondOfSpan(int32_t days, int32_t seconds, int32_t microseconds);
  // Raises SInvalidInterval for an invalid value.
  void Validate();

  std::string GetAsString();
  void SetAsString(const std::string& text);

 protected:
  ~TOraInterval() override;

 private:
  bool IsYearMonth() const { return FDescriptorType == static_cast<int32_t>(OCI_DTYPE_INTERVAL_YM); }
  // The zero interval in the descriptor, before the setters write it.
  void ClearValue();
  std::unique_ptr<TOCIInterval> NewLocal() const;
  std::unique_ptr<TOCIInterval> ToLocalCopy();
  // Writes the value (not null) into a client-side interval of its kind.
  void CopyInto(TOCIInterval& copy);
  void FromLocalCopy(const TOCIInterval& copy);

  // The client-side value, in the object itself (a fetched interval is
  // one, made per row).
  TOCIIntervalInPlace FLocal;

  void* FDescriptor = nullptr;
  int32_t FDescriptorType;
  uint8_t FFractionPrecision = 6;
  uint8_t FLeadPrecision = 2;
};

class TOraNumber : public TOraValueObject {
  KX_DECLARE_CLASS(TOraNumber, TOraValueObject)

 public:
  explicit TOraNumber(TOCIEnvironment* environment);
  static TSharedRef<TOraNumber> Create(TOCISvcCtx* svcCtx);
  static TSharedRef<TOraNumber> CreateLocal();
  static TSharedRef<TOraNumber> CreateWithEnvironment(TOCIEnvironment* environment);

  // Swaps the environment only: the buffer has one layout in both forms.
  void SetEnvironment(TOCIEnvironment* environment) override;
  void Assign(TOraNumber& source) { source.AssignTo(*this); }
  void AssignTo(TOraNumber& destination);
  // By value; nulls are not tested.
  int Compare(TOraNumber& other);

  // 0 for null; beyond 64 bits (or 32) raises ORA-01426.
  int64_t GetAsLargeInt();
  void SetAsLargeInt(int64_t value);
  int32_t GetAsInteger();
  void SetAsInteger(int32_t value);
  // 0 for null; the nearest double.
  double GetAsFloat();
  void SetAsFloat(double value);
  // The zero record for null.
  TBcd GetAsBCD();
  // More than 40 significant digits raise "Cannot convert BCD to Number".
  void SetAsBCD(const TBcd& value);
  // Empty for null; "~" and "-~" for the infinities; "0.5", never ".5".
  std::string GetAsString();
  // True with the value when it is a whole number within 64 bits whose
  // GetAsString text is its exact digits (read from the bytes, no text);
  // false for null, the infinities, a fraction, a wider value, bytes no
  // number has and a client whose text routine goes through a double.
  bool TryGetExactInt64(int64_t& value);
  // True with the double nearest the value when it has a fraction, read
  // from the bytes: the double that the GetAsString text reads back as.
  // False for null, a whole value, the infinities, bytes no number has and
  // a client whose text routine goes through a double.
  bool TryGetFractionAsFloat(double& value);
  // Empty: null.  Plain decimal text, or with an exponent (1.5E+10).
  void SetAsString(const std::string& text);

  // Uses a buffer owned elsewhere (htShared), which must outlive the object.
  void SetOCINumberPtr(TOCINumberValue* buffer);
  TOCINumberValue* GetOCINumberPtr() const { return FBuffer; }
  TOCINumberValue GetOCINumber() const { return *FBuffer; }
  // Copies the 22 bytes in; not null.
  void SetOCINumber(const TOCINumberValue& value);

 protected:
  ~TOraNumber() override;

 private:
  // The value bytes; checked to be 1 to 21.
  std::span<const uint8_t> Value() const;
  bool SameEnvironment(const TOraNumber& other) const;

  // The value lives in the object itself (one allocation a number) until
  // SetOCINumberPtr points it elsewhere.
  TOCINumberValue FOwnBuffer{};
  TOCINumberValue* FBuffer = &FOwnBuffer;
};

// The format model that OCINumberFromText needs for `text`: S for a sign,
// D for the first decimal separator, G for a group separator between
// digits before it, 9 for the rest; any e or E gives the scientific model.
std::string NumberFormatOf(const std::string& text);

}  // namespace kx

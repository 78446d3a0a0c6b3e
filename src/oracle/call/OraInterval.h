// Oracle INTERVAL values as bytes, without the client library.
//
// TOCIIntervalYM (INTERVAL YEAR TO MONTH) and TOCIIntervalDS (INTERVAL DAY
// TO SECOND) hold one interval in Oracle's published internal form; direct
// mode's interval descriptors hold one each, and the interval value object
// makes one when it has no Oracle environment.  An object holds its bytes
// in place (no allocation after construction) and is used by one thread at
// a time.  Failures raise Exception with Oracle's
// message texts (the SOraInterval... constants).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "oracle/call/OraDateTime.h"

namespace kx {

// Layouts, fixed by the server and the client library.  Every field of one
// interval carries the same sign.
//
// YEAR TO MONTH, 4 + 1 = 5 bytes:
//   0..3   years + 2^31, unsigned 32-bit big-endian
//   4      months + 60
// DAY TO SECOND, 4 + 1 + 1 + 1 + 4 = 11 bytes:
//   0..3   days + 2^31, unsigned 32-bit big-endian
//   4      hours + 60
//   5      minutes + 60
//   6      seconds + 60
//   7..10  nanoseconds + 2^31, unsigned 32-bit big-endian
inline constexpr int kOraIntervalYMSize = 5;
inline constexpr int kOraIntervalDSSize = 11;
inline constexpr uint32_t kOraIntervalBias32 = 0x80000000u;
inline constexpr int kOraIntervalBias8 = 60;

// Check bits.
inline constexpr uint32_t kOraIntervalDaysTooLarge = 0x0001;    // DS: |days| beyond the precision
inline constexpr uint32_t kOraIntervalDaysTooSmall = 0x0002;    // DS: days below -(10^p - 1)
inline constexpr uint32_t kOraIntervalBadMonths = 0x0004;       // YM: |months| > 11 or sign
inline constexpr uint32_t kOraIntervalYearsTooLarge = 0x0010;   // YM: |years| beyond the precision
inline constexpr uint32_t kOraIntervalYearsTooSmall = 0x0020;   // YM: years below -(10^p - 1)
inline constexpr uint32_t kOraIntervalBadHours = 0x0040;        // DS: sign, or |hours| > 23
inline constexpr uint32_t kOraIntervalBadMinutes = 0x0100;      // DS: sign, or |minutes| > 59
inline constexpr uint32_t kOraIntervalBadSeconds = 0x0400;      // DS: sign, or |seconds| > 59
inline constexpr uint32_t kOraIntervalBadFraction = 0x1000;     // DS: sign, or |ns| > 999,999,999

// Messages.
inline constexpr const char* SOraIntervalNotComparable = SOra01870;
// Value bytes (%d of them) that are not an interval of the kind.
inline constexpr const char* SOraIntervalBytes = "%d bytes are no interval value";
inline constexpr const char* SOraIntervalInvalid = "ORA-01867: the interval is invalid";
inline constexpr const char* SOraIntervalLeadingPrecision =
    "ORA-01873: the leading pricision of interval is too small";
inline constexpr const char* SOraIntervalMonth = "ORA-01843: not a valid month";
inline constexpr const char* SOraIntervalHour = SOra01850;
inline constexpr const char* SOraIntervalMinutes = SOra01851;
inline constexpr const char* SOraIntervalSeconds = SOra01852;

class TOCIInterval : public TKxObject {
  KX_DECLARE_CLASS(TOCIInterval, TKxObject)

 public:
  // Empty, leading precision 2, fraction precision 6.
  TOCIInterval() = default;
  TOCIInterval(const TOCIInterval&) = delete;
  TOCIInterval& operator=(const TOCIInterval&) = delete;

  bool IsEmpty() const { return FSize == 0; }
  // True for YEAR TO MONTH, false for DAY TO SECOND.
  virtual bool IsYearMonth() const = 0;
  // The value bytes; empty for an empty interval.  Valid until the next
  // change of the interval.
  std::span<const uint8_t> Data() const { return {FData.data(), FSize}; }
  // Takes value bytes as the wire carries them (5 for YEAR TO MONTH, 11
  // for DAY TO SECOND); another count raises EConvertError.
  void SetData(std::span<const uint8_t> bytes);
  // Precisions are cut to 9 and 0 counts as 1 wherever they are used.
  uint8_t LeadPrecision() const { return FLeadPrecision; }
  void SetLeadPrecision(uint8_t precision) { FLeadPrecision = precision; }
  uint8_t FractionPrecision() const { return FFractionPrecision; }
  void SetFractionPrecision(uint8_t precision) { FFractionPrecision = precision; }

  // The bytes of the zero interval (every field 0, so biased).
  virtual void InitData() = 0;
  // The bits of the fields that are out of range (0 when valid); an empty
  // interval is valid.
  virtual uint32_t Check() const = 0;
  // Reads the text form; nothing is stored when a field fails (InitData may
  // already have made the zero bytes).
  virtual void FromText(std::string_view text) = 0;
  // The text form, fields zero-padded to the precisions; empty text for an
  // empty interval.  Fields of mixed signs raise SOraIntervalInvalid.
  virtual std::string ToText(int leadPrecision, int fractionPrecision) const = 0;

  // Copies bytes and precisions from an interval of the same kind; another
  // kind raises SOraIntervalNotComparable.
  void Assign(const TOCIInterval& source);
  // -1, 0 or 1 by value; another kind, or an empty side, raises
  // SOraIntervalNotComparable.
  int Compare(const TOCIInterval& other) const;

  // YEAR TO MONTH only (a precondition): writes the fields, making the bytes
  // first when empty; reading an empty interval gives zeros.
  void SetYearMonth(int32_t years, int32_t months);
  void GetYearMonth(int32_t& years, int32_t& months) const;
  // DAY TO SECOND only (a precondition).
  void SetDaySecond(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                    int32_t nanoseconds);
  void GetDaySecond(int32_t& days, int32_t& hours, int32_t& minutes, int32_t& seconds,
                    int32_t& nanoseconds) const;

 protected:
  // Makes the bytes of `size`, all 0.
  void ResetData(uint8_t size);

  std::array<uint8_t, kOraIntervalDSSize> FData{};
  uint8_t FSize = 0;
  uint8_t FLeadPrecision = 2;
  uint8_t FFractionPrecision = 6;
};

// [sign] years "-" months, such as +02-05 or -1-3.
class TOCIIntervalYM final : public TOCIInterval {
  KX_DECLARE_CLASS(TOCIIntervalYM, TOCIInterval)

 public:
  bool IsYearMonth() const override { return true; }
  void InitData() override;
  uint32_t Check() const override;
  void FromText(std::string_view text) override;
  // The fraction precision is not used.
  std::string ToText(int leadPrecision, int fractionPrecision) const override;
};

// [sign] days " " hh ":" mi ":" ss "." fraction, all five parts present,
// such as +01 02:03:04.500000.
class TOCIIntervalDS final : public TOCIInterval {
  KX_DECLARE_CLASS(TOCIIntervalDS, TOCIInterval)

 public:
  bool IsYearMonth() const override { return false; }
  void InitData() override;
  uint32_t Check() const override;
  void FromText(std::string_view text) override;
  std::string ToText(int leadPrecision, int fractionPrecision) const override;
};

// An interval of either kind made in place, inside its owner (no allocation
// of its own: one is made per fetched row).  Make constructs the kind,
// ending one made before; Drop ends it; the holder is empty (false) between.
class TOCIIntervalInPlace {
 public:
  TOCIIntervalInPlace() {}
  ~TOCIIntervalInPlace() { Drop(); }
  TOCIIntervalInPlace(const TOCIIntervalInPlace&) = delete;
  TOCIIntervalInPlace& operator=(const TOCIIntervalInPlace&) = delete;

  TOCIInterval* Make(bool yearMonth);
  void Drop() noexcept;
  explicit operator bool() const { return FValue != nullptr; }
  TOCIInterval* operator->() const { return FValue; }
  TOCIInterval& operator*() const { return *FValue; }

 private:
  union {
    TOCIIntervalYM FYearMonth;
    TOCIIntervalDS FDaySecond;
  };
  TOCIInterval* FValue = nullptr;
};

// Sets the interval from a NUMBER's value bytes: years for YEAR TO MONTH,
// days for DAY TO SECOND, rounded half away from zero to whole months or
// nanoseconds.  A result beyond the interval's leading precision raises
// SOraIntervalLeadingPrecision; an infinity raises the NUMBER overflow error.
void IntervalSelf(TOCIInterval& interval, std::span<const uint8_t> number);

}  // namespace kx

// Oracle errors and status checks.
#include "oracle/call/OraError.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "core/KxUtf.h"

namespace kx {

namespace {

// The 32-bit absolute value; the one negative number without one stays
// the largest positive number.
int32_t OraErrorAbs(int32_t code) {
  if (code == std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::max();
  return code < 0 ? -code : code;
}

// The zero-terminated text of an error-text buffer: UTF-16 units (converted
// to UTF-8) or bytes.  The buffer ends in two zero bytes the call never
// writes, so the text always ends inside it.
std::string OraErrorBufferText(const std::vector<uint8_t>& buffer, bool unicode) {
  if (!unicode) return std::string(reinterpret_cast<const char*>(buffer.data()));
  std::u16string units;
  for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
    char16_t unit;
    std::memcpy(&unit, buffer.data() + i, 2);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return EncodeUtf8(units).Data;
}

// The code of an "ORA-nnnnn" text: the number of the five characters after
// "ORA-" when the text begins so and they are one; else `code`.
int32_t OraCodeOfText(const std::string& message, int32_t code) {
  if (message.compare(0, 4, "ORA-") != 0) return code;
  std::string_view digits = std::string_view(message).substr(4, 5);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return code;
  return value;
}

std::string DecimalText(int64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof(text), value);
  (void)ec;
  return std::string(text, end);
}

}  // namespace

int32_t TOraError::GetErrorText(TOCIErrorGet errorGet, int32_t status, bool unicode, void* errorHandle,
                                std::string& message) {
  int32_t code = status;
  switch (status) {
    case OCI_SUCCESS:
      return 0;
    case OCI_SUCCESS_WITH_INFO:
    case OCI_NO_DATA:
    case OCI_ERROR: {
      const uint32_t size = kOraErrorTextChars * (unicode ? 2 : 1);
      std::vector<uint8_t> buffer(size + 2, 0);
      const int32_t result = errorGet(errorHandle, 1, nullptr, &code, buffer.data(), size, OCI_HTYPE_ERROR);
      message = OraErrorBufferText(buffer, unicode);
      switch (result) {
        case OCI_ERROR:
          code = OraCodeOfText(message, code);
          break;
        case OCI_SUCCESS:
          if (message.empty()) message = "ORA-" + DecimalText(code);
          break;
        case OCI_SUCCESS_WITH_INFO:
          message = "OCI_SUCCESS_WITH_INFO";
          break;
        case OCI_NO_DATA:
          message = "OCI_NO_DATA";
          break;
        default:
          break;
      }
      break;
    }
    case OCI_NEED_DATA:
      message = "OCI_NEED_DATA";
      code = OCI_NEED_DATA;
      break;
    case OCI_INVALID_HANDLE:
      message = "OCI_INVALID_HANDLE";
      code = 2;
      break;
    default:
      message = "Unknown error: ORA-" + DecimalText(status);
      break;
  }
  return OraErrorAbs(code);
}

void TOraError::CheckStatus(TOCIErrorGet errorGet, int32_t status, bool unicode, void* errorHandle) {
  std::string message;
  const int32_t code = GetErrorText(errorGet, status, unicode, errorHandle, message);
  if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) return;
  size_t length = message.size();
  while (length > 0 && static_cast<unsigned char>(message[length - 1]) < 33) --length;
  message.resize(length);
  throw EOraError(code, std::move(message));
}

void TOraError::Check(TOCIErrorGet errorGet, int32_t status, bool unicode, void* errorHandle) {
  if (status != OCI_SUCCESS) CheckStatus(errorGet, status, unicode, errorHandle);
}

void RaiseOraError(int32_t errorCode, const std::string& message) { throw EOraError(errorCode, message); }

void RaiseOCIException(const std::string& message) { throw Exception(message); }

}  // namespace kx

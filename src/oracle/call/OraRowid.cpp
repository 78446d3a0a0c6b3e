#include "oracle/call/OraRowid.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/CoreUtils.h"
#include "core/KxExceptions.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraError.h"

namespace kx {
namespace {

constexpr char kRowIdDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kStatementHandleType = 4;

void RequireSize(std::span<const uint8_t> bytes, size_t size) {
  if (bytes.size() < size) throw EConvertError("ROWID structure too short");
}

template <class T>
T HostAt(std::span<const uint8_t> bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

uint32_t BigEndianAt(std::span<const uint8_t> bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value << 8 | bytes[at + i];
  return value;
}

std::string BigEndianBase64(uint32_t value, size_t width) {
  uint8_t bytes[4];
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  return EncodeRowIdBase64(bytes, width, width == 4 ? 4 : 2);
}

std::string ExtendedRowId(uint32_t object, uint32_t file, uint32_t block, uint32_t row) {
  return BigEndianBase64(object, 4) + BigEndianBase64(file & 0xFFFF, 2) + BigEndianBase64(block, 4) +
         BigEndianBase64(row & 0xFFFF, 2);
}

std::string RestrictedRowId(uint32_t block, uint32_t row, uint32_t file) {
  return IntToHex(block, 8) + "." + IntToHex(row, 4) + "." + IntToHex(file, 4);
}

// Frees the descriptor when the read is over, whatever way it ends.
class TRowIdDescriptor {
 public:
  TRowIdDescriptor(TOCI8API& api, void* envHandle, void* errorHandle, bool unicode) : FApi(api) {
    TOraError::Check(api.OCIErrorGet,
                     api.OCIDescriptorAlloc(envHandle, &FDescriptor, OCI_DTYPE_ROWID, 0, nullptr), unicode,
                     errorHandle);
  }
  ~TRowIdDescriptor() {
    if (FDescriptor) FApi.OCIDescriptorFree(FDescriptor, OCI_DTYPE_ROWID);
  }
  TRowIdDescriptor(const TRowIdDescriptor&) = delete;
  TRowIdDescriptor& operator=(const TRowIdDescriptor&) = delete;
  void* Get() const { return FDescriptor; }

 private:
  TOCI8API& FApi;
  void* FDescriptor = nullptr;
};

}  // namespace

std::string EncodeRowIdBase64(const uint8_t* bytes, size_t count, int leadBits) {
  std::string out;
  out.reserve((8 * count + static_cast<size_t>(leadBits) + 5) / 6);
  uint32_t pending = 0;  // bits not yet written, in the low `held` bits
  int held = leadBits;
  for (size_t i = 0; i < count; ++i) {
    pending = pending << 8 | bytes[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kRowIdDigits[(pending >> held) & 63];
    }
    pending &= (1u << held) - 1;
  }
  if (held > 0) out += kRowIdDigits[(pending << (6 - held)) & 63];
  return out;
}

uint32_t NormalizeRowIdNumber(uint32_t value) {
  return value != 0 && (value & 0xFF) == 0 ? value >> 8 : value;
}

std::string RowIdToText(std::span<const uint8_t> ora7Area) {
  RequireSize(ora7Area, kOra7RowIdAreaRead);
  const uint32_t object = HostAt<uint32_t>(ora7Area, 0);
  const uint32_t file = HostAt<uint16_t>(ora7Area, 4);
  const uint32_t block = HostAt<uint32_t>(ora7Area, 8);
  const uint32_t row = HostAt<uint16_t>(ora7Area, 12);
  if (object != 0) return ExtendedRowId(object, file, block, row);
  return RestrictedRowId(block, row, file);
}

std::string RowIdRecToText(std::span<const uint8_t> oci80Record) {
  RequireSize(oci80Record, kOci80RowIdRecordSize);
  const uint32_t object = HostAt<uint32_t>(oci80Record, 0);
  const uint32_t file = HostAt<uint16_t>(oci80Record, 4);
  const uint32_t block = HostAt<uint32_t>(oci80Record, 8);
  const uint32_t row = HostAt<uint16_t>(oci80Record, 12);
  if (object != 0) return ExtendedRowId(object, file, block, row);
  return RestrictedRowId(NormalizeRowIdNumber(block), NormalizeRowIdNumber(row), file);
}

std::string URowIdToText(std::span<const uint8_t> oci81Bytes) {
  RequireSize(oci81Bytes, kOci81RowIdSize);
  const uint8_t* p = oci81Bytes.data();
  if (BigEndianAt(oci81Bytes, 1, 4) != 0)
    return EncodeRowIdBase64(p + 1, 4, 4) + EncodeRowIdBase64(p + 5, 2, 2) + EncodeRowIdBase64(p + 7, 4, 4) +
           EncodeRowIdBase64(p + 11, 2, 2);
  return RestrictedRowId(BigEndianAt(oci81Bytes, 7, 4), BigEndianAt(oci81Bytes, 11, 2),
                         BigEndianAt(oci81Bytes, 5, 2));
}

std::string LogicalRowIdToText(std::span<const uint8_t> bytes, size_t length) {
  if (length < 1 || length > bytes.size()) throw EConvertError("ROWID structure too short");
  return "*" + EncodeRowIdBase64(bytes.data() + 1, length - 1, 0);
}

std::string ReadStatementRowId(TOCI8API& api, uint16_t clientVersion, void* envHandle, void* errorHandle,
                               void* statement, bool unicode) {
  if (clientVersion < 9000) RaiseOCIException("ROWID text needs a client from 9.0 on");
  // Each read frees its descriptor: a ROWID per executed row would
  // otherwise keep one descriptor alive for the life of the environment.
  TRowIdDescriptor rowid(api, envHandle, errorHandle, unicode);
  const int32_t status = api.OCIAttrGet(statement, kStatementHandleType, rowid.Get(), nullptr,
                                        OCI_ATTR_ROWID, errorHandle);
  if (status == OCI_NO_DATA) return std::string();
  TOraError::Check(api.OCIErrorGet, status, unicode, errorHandle);
  char buffer[kRowIdTextBufferSize];
  uint16_t length = kRowIdTextBufferSize;
  TOraError::Check(api.OCIErrorGet, api.OCIRowidToChar(rowid.Get(), buffer, &length, errorHandle), unicode,
                   errorHandle);
  return std::string(buffer, std::min<size_t>(length, kRowIdTextBufferSize));
}

}  // namespace kx

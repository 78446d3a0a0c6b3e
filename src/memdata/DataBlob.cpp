#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "memdata/Blob.h"
#include "memdata/BlobRollback.h"
#include "memdata/Data.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

// Text between the two blob forms, 8-bit in the default code page.  UTF-16
// units are copied out of the byte buffers, which need not be aligned.
std::u16string BlobBytesToWide(const void* bytes, size_t count) {
  return AnsiStringToWide(AnsiString(std::string(static_cast<const char*>(bytes), count), CP_ACP));
}
std::string BlobUnitsToAnsi(const void* bytes, size_t units) {
  std::u16string w(units, u'\0');
  if (units) std::memcpy(w.data(), bytes, units * 2);
  return WideToAnsiString(w, CP_ACP).Data;
}

uint32_t CheckedBlobBytes(uint64_t n) {
  if (n > UINT32_MAX) throw EIntOverflow(SBlobTooLarge);
  return static_cast<uint32_t>(n);
}

}  // namespace

uint32_t TData::GetBlobSize(TFieldDesc* field, void* recBuf, bool oldValue, bool wantUnicode) {
  // The blob first: a field that is no blob field is refused, null or not.
  TBlob* blob = GetBlob(field, recBuf);
  if (GetNull(field, recBuf)) return 0;
  return GetBlobSizeAs(blob, oldValue, wantUnicode);
}

uint32_t TData::GetBlobSizeAs(TBlob* blob, bool oldValue, bool wantUnicode) {
  TBlobRollbackScope oldContent(blob, oldValue);
  if (blob->IsUnicode() == wantUnicode) return blob->GetSize();
  return wantUnicode ? blob->GetWideSize() : blob->GetAnsiSize();
}

uint32_t TData::ReadBlob(TBlob* blob, uint32_t position, uint32_t count, void* dest, bool oldValue,
                         bool wantUnicode) {
  TBlobRollbackScope oldContent(blob, oldValue);
  if (blob->IsUnicode() == wantUnicode) return blob->Read(position, count, dest);

  // The byte range of the blob's own form that the wanted range covers,
  // cut at the end of the content (positions past it read nothing).
  const uint32_t size = blob->GetSize();
  uint32_t start, n;
  if (wantUnicode) {
    start = blob->WideToAnsiPosition(position);
    if (start >= size) return 0;
    n = count == 0 ? size - start : std::min(blob->WideToAnsiPosition(count), size - start);
  } else {
    if (uint64_t{position} * 2 >= size) return 0;
    start = blob->AnsiToWidePosition(position);
    n = count == 0 || uint64_t{count} * 2 > size - start ? size - start
                                                         : blob->AnsiToWidePosition(count);
  }
  std::string raw(n, '\0');
  raw.resize(blob->Read(start, n, raw.data()));

  if (wantUnicode) {
    // Each byte gives one UTF-16 unit at most: never more than 2 * n bytes,
    // which is within count.
    const std::u16string text = BlobBytesToWide(raw.data(), raw.size());
    std::memcpy(dest, text.data(), text.size() * 2);
    return static_cast<uint32_t>(text.size() * 2);
  }
  // A character may take several 8-bit bytes: a counted read never
  // delivers more than count of them.
  const std::string text = BlobUnitsToAnsi(raw.data(), raw.size() / 2);
  const size_t delivered = count == 0 ? text.size() : std::min<size_t>(text.size(), count);
  std::memcpy(dest, text.data(), delivered);
  return static_cast<uint32_t>(delivered);
}

uint32_t TData::ReadBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count,
                              void* dest, bool oldValue, bool wantUnicode) {
  return ReadBlob(GetBlob(field, recBuf), position, count, dest, oldValue, wantUnicode);
}

void TData::WriteBlob(TBlob* blob, uint32_t position, uint32_t count, const void* source,
                      bool sourceIsUnicode) {
  blob->SetCached();
  if (blob->IsUnicode() == sourceIsUnicode) {
    blob->Write(position, count, source);
    return;
  }
  // A position past the end writes at the end, as Write itself does; the
  // position is mapped only where it lies inside the content.
  const uint32_t size = blob->GetSize();
  if (!sourceIsUnicode) {
    const std::u16string text = BlobBytesToWide(source, count);
    const uint32_t start = position > size / 2 ? size : blob->AnsiToWidePosition(position);
    blob->Write(start, CheckedBlobBytes(uint64_t{text.size()} * 2), text.data());
  } else {
    const std::string text = BlobUnitsToAnsi(source, count / 2);
    blob->Write(blob->WideToAnsiPosition(position), CheckedBlobBytes(text.size()), text.data());
  }
}

void TData::WriteBlobField(TFieldDesc* field, void* recBuf, uint32_t position, uint32_t count,
                           const void* source, bool sourceIsUnicode) {
  WriteBlob(GetBlob(field, recBuf), position, count, source, sourceIsUnicode);
  SetNull(field, recBuf, false);
}

uint32_t TData::TruncateBlob(TBlob* blob, uint32_t size, bool sizeIsUnicode) {
  blob->SetCached();
  if (sizeIsUnicode != blob->IsUnicode()) {
    if (sizeIsUnicode)
      size = blob->WideToAnsiPosition(size);
    else
      // A size beyond what the content could reach cuts nothing.
      size = uint64_t{size} * 2 > UINT32_MAX ? UINT32_MAX : blob->AnsiToWidePosition(size);
  }
  blob->Truncate(size);
  return size;
}

void TData::TruncateBlobField(TFieldDesc* field, void* recBuf, uint32_t size, bool sizeIsUnicode) {
  if (TruncateBlob(GetBlob(field, recBuf), size, sizeIsUnicode) == 0) SetNull(field, recBuf, true);
}

void TData::SetBlobSize(TBlob* blob, uint32_t newSize, bool oldValue, bool sizeIsUnicode) {
  TBlobRollbackScope oldContent(blob, oldValue);
  if (blob->IsUnicode() == sizeIsUnicode) {
    blob->SetSize(newSize);
  } else if (sizeIsUnicode) {
    const uint32_t wideSize = blob->GetWideSize();
    if (wideSize < newSize)
      blob->SetSize(CheckedBlobBytes(uint64_t{blob->GetSize()} + (newSize - wideSize) / 2));
    else
      blob->SetSize(blob->WideToAnsiPosition(newSize));
  } else {
    const uint32_t ansiSize = blob->GetAnsiSize();
    if (ansiSize < newSize)
      blob->SetSize(CheckedBlobBytes(uint64_t{blob->GetSize()} + 2 * uint64_t{newSize - ansiSize}));
    else
      blob->SetSize(blob->AnsiToWidePosition(newSize));
  }
}

void TData::SetBlobFieldSize(TFieldDesc* field, void* recBuf, uint32_t newSize, bool oldValue,
                             bool sizeIsUnicode) {
  TBlob* blob = GetBlob(field, recBuf);
  SetNull(field, recBuf, false);
  SetBlobSize(blob, newSize, oldValue, sizeIsUnicode);
}

}  // namespace kx

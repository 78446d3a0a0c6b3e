// LOB locators and the LOB function call of direct mode.
#include "oracle/direct/OraNetLob.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

#include "core/CLREncoding.h"
#include "core/KxUtf.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraDirectAPI.h"
#include "oracle/direct/OraNetCalls.h"
#include "oracle/direct/OraNetCharset.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatementCalls.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// The reply's return-value message and the end of a call without status.
constexpr uint8_t kLobReplyParameters = 8;
constexpr uint8_t kLobReplyEnd = 9;
constexpr uint8_t kLobReplyStatus = 4;

// The file-open call's amount: the open mode the server expects (read
// only).
constexpr uint32_t kLobFileOpenReadOnly = 11;
// CreateTemporary's LOB kind for a CLOB; every other kind makes a BLOB,
// whose character set id is sent as 1.
constexpr uint8_t kLobKindClob = 2;
constexpr uint16_t kLobBinaryCharsetId = 1;
// Handle type 4 (statement) and attribute 32 for the trim block.
constexpr uint32_t kLobStatementHandle = 4;
constexpr uint16_t kLobBindInteger = 3;
constexpr const char* SLobTrimBlock = "begin dbms_lob.trim(:1,:2); end;";
// A read of a value held inside the image: an offset past the value's end,
// and an image whose stated value length runs past its own end.
constexpr int32_t kLobBadOffsetCode = 24801;
constexpr const char* SLobBadOffset = "ORA-24801: illegal parameter value in OCI lob function\n";
constexpr int32_t kLobBadImageCode = 22275;
constexpr const char* SLobBadImage = "ORA-22275: invalid LOB locator specified\n";

uint16_t ImageGet16(const TBytes& image, size_t at) { return static_cast<uint16_t>(image[at] << 8 | image[at + 1]); }

void ImagePut16(TBytes& image, size_t at, size_t value) {
  image[at] = static_cast<uint8_t>(value >> 8);
  image[at + 1] = static_cast<uint8_t>(value);
}

// The image holds the value itself.
bool ImageHoldsValue(const TBytes& image) {
  return image.size() > kLobImageInlineFlag && image[kLobImageInlineFlag] == 1;
}

bool IsUtf16(const Encoding* encoding) {
  return encoding == Encoding::Unicode() || encoding == Encoding::BigEndianUnicode();
}

// What a conversion into a caller's buffer delivered: the amount (UTF-8
// bytes, UTF-16 units, or the bytes divided by the unit size), whether the
// whole text fitted, and else the source's units the delivered text came
// from (UTF-16 units of UTF-16 text, else characters).
struct TConverted {
  uint32_t Amount;
  bool Whole;
  uint32_t Taken;
};

// The text of `data` as UTF-16 units, each unit of UTF-16 text its own.
std::u16string SourceUnits(const Encoding* source, const TBytes& data) {
  if (!IsUtf16(source)) return source == Encoding::UTF8() ? DecodeUtf8({reinterpret_cast<const char*>(data.data()),
                                                                       data.size()})
                                                          : source->GetString(data);
  std::u16string units(data.size() / 2, u'\0');
  const bool bigEndian = source == Encoding::BigEndianUnicode();
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(bigEndian ? data[2 * i] << 8 | data[2 * i + 1] : data[2 * i + 1] << 8 | data[2 * i]);
  return units;
}

// Received data in the source encoding into the caller's buffer in the
// destination encoding, in whole characters: when the whole does not fit,
// what is delivered ends before the first character that does not, and no
// character is left out or replaced for want of room (the caller reads on
// from there).
TConverted ConvertInto(const Encoding* source, const Encoding* destination, const TBytes& data, uint8_t* buffer,
                       uint32_t bufferLength, uint32_t unit) {
  unit = std::max<uint32_t>(unit, 1);
  // The bounded converters answer the size needed for a null buffer.
  if (!buffer || bufferLength == 0) return {0, true, 0};
  if (IsUtf16(source) && destination == Encoding::UTF8()) {
    const uint32_t chars = static_cast<uint32_t>(data.size() / 2);
    const bool bigEndian = source == Encoding::BigEndianUnicode();
    // One byte to spare: the converter keeps the last of the buffer for
    // the text's last character.
    if (Utf16BytesToUtf8Buffer(nullptr, 0, data.data(), chars, bigEndian) < bufferLength)
      return {Utf16BytesToUtf8Buffer(buffer, bufferLength, data.data(), chars, bigEndian), true, 0};
  } else if (source == Encoding::UTF8() && destination == Encoding::Unicode()) {
    const uint32_t size = static_cast<uint32_t>(data.size());
    if (uint64_t{Utf8ToUtf16Buffer(nullptr, 0, data.data(), size)} * 2 <= bufferLength) {
      std::u16string units(bufferLength / 2, u'\0');
      const uint32_t written = Utf8ToUtf16Buffer(units.data(), static_cast<uint32_t>(units.size()), data.data(), size);
      std::memcpy(buffer, units.data(), static_cast<size_t>(written) * 2);
      return {written, true, 0};
    }
  } else {
    const TBytes converted = Encoding::Convert(source, destination, data);
    if (converted.size() <= bufferLength) {
      if (!converted.empty()) std::memcpy(buffer, converted.data(), converted.size());
      return {static_cast<uint32_t>(converted.size() / unit), true, 0};
    }
  }
  // Too long for the buffer: character by character, each converted as the
  // whole would have been, until one does not fit.
  const std::u16string text = SourceUnits(source, data);
  const bool unitsCount = IsUtf16(source);
  uint32_t used = 0;
  uint32_t taken = 0;
  uint8_t one[16];
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1]) ? 2 : 1;
    const std::u16string_view character(text.data() + i, length);
    TBytes other;
    const uint8_t* bytes = one;
    size_t size = 0;
    if (destination == Encoding::UTF8()) {
      size = Utf16ToUtf8Buffer(one, sizeof one, character.data(), static_cast<uint32_t>(length));
    } else if (destination == Encoding::Unicode()) {
      std::memcpy(one, character.data(), length * 2);
      size = length * 2;
    } else {
      other = destination->GetBytes(character);
      bytes = other.data();
      size = other.size();
    }
    if (size > bufferLength - used) break;
    if (size > 0) std::memcpy(buffer + used, bytes, size);
    used += static_cast<uint32_t>(size);
    taken += unitsCount ? static_cast<uint32_t>(length) : 1;
    i += length;
  }
  return {used / unit, i == text.size(), taken};
}

}  // namespace

// ---- TNetLobLocator ----

TNetLobLocator::TNetLobLocator(TNetHandle* owner, uint32_t descriptorType)
    : TNetDescriptor(owner), LobType(descriptorType == kNetDescriptorFile ? kNetLobBfile : 0) {}

TNetLobLocator::TNetLobLocator(TNetHandle* owner, uint16_t lobType, uint8_t charsetForm)
    : TNetDescriptor(owner), LobType(lobType), CharsetForm(charsetForm) {}

int32_t TNetLobLocator::SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) {
  if (attribute != kNetAttrLobEmpty) return TNetDescriptor::SetAttr(value, size, attribute, errorHandle);
  EmptyValue = 0;
  if (value) std::memcpy(&EmptyValue, value, sizeof EmptyValue);
  return OCI_SUCCESS;
}

std::unique_ptr<TNetLobPrefetch> TNetLobLocator::ReadPrefetch(TNetMarshaller& marshaller, uint16_t defineType,
                                                              uint32_t prefetchSize) {
  auto record = std::make_unique<TNetLobPrefetch>();
  record->Length = marshaller.ReadUB4();
  record->ChunkSize = marshaller.ReadUB4();
  if (prefetchSize > 0) {
    if (defineType == kNetLobClob) {
      if (marshaller.ReadUB1() == 1) record->CharsetId = marshaller.ReadUB2();
      (void)marshaller.ReadUB1();
    }
    // The reader grows with the bytes that arrive, never on the length.
    marshaller.ReadCLR(record->Data);
    if (prefetchSize < record->Length) record->Data.clear();
  }
  return record;
}

void TNetLobLocator::TakeCell(uint16_t dataType, uint8_t charsetForm, TNetCell& cell, int16_t& indicator,
                              uint32_t& length) {
  LobType = dataType;
  CharsetForm = charsetForm != 0 ? charsetForm : 1;
  Locator = cell.Value;
  Prefetch = std::move(cell.Prefetch);
  PollOffset = 0;
  if (ImageIsTemporary()) IsTemporary = 1;
  length = static_cast<uint32_t>(Locator.size());
  bool present = false;
  if (Locator.size() > 3) {
    const size_t stated = ImageGet16(Locator, 0);
    if (stated + 2 >= length && stated + 1 >= 3) {
      const size_t last = std::min(stated + 1, Locator.size() - 1);
      present = std::any_of(Locator.begin() + 3, Locator.begin() + static_cast<ptrdiff_t>(last) + 1,
                            [](uint8_t b) { return b != 0; });
    }
  }
  if (!present) {
    indicator = -1;
    length = 0;
  }
}

bool TNetLobLocator::ImageIsTemporary() const {
  return Locator.size() > kLobImageFlags4 && (Locator[kLobImageFlags1] & kLobImageTemporary1) != 0 &&
         (Locator[kLobImageFlags4] & kLobImageTemporary4) != 0;
}

const Encoding* TNetLobLocator::LobDataEncoding(TNetServiceContext& context, bool forRead, uint8_t charsetForm,
                                                uint16_t& charsetId) const {
  TNetSessionCharsets& charsets = context.Charsets;
  charsetId = charsets.GetCharsetId();
  if (Locator.size() > kLobImageFlags3 && (Locator[kLobImageFlags3] & kLobImageVariableWidth) != 0) {
    const int32_t release = static_cast<uint16_t>(context.ServerVersion) / 10;
    if (release == 816 || release == 817) return Encoding::Unicode();
    if (context.TtcVersion > 8) return Encoding::BigEndianUnicode();
    return OracleIntArrayEncoding::Instance();
  }
  const bool old = context.ServerVersion / 100 == 81;
  if (charsetForm == 2) return forRead || !old ? charsets.GetNcharEncoding() : charsets.GetSessionEncoding();
  if (forRead && old) {
    charsetId = charsets.GetServerCharsetId();
    return charsets.GetServerEncoding();
  }
  return charsets.GetSessionEncoding();
}

namespace {

// The caller's side of a character LOB transfer: its encoding, its unit size
// and the largest character.
struct TLobCallerSide {
  const Encoding* CallerEncoding;
  uint32_t Unit;
  uint32_t MaxChar;
  bool Utf16;
};

TLobCallerSide LobCallerSide(TNetServiceContext& context, bool environmentUtf16, uint16_t charsetId,
                             uint16_t fallbackCharsetId) {
  TNetSessionCharsets& charsets = context.Charsets;
  if (environmentUtf16 || charsetId == kOraCharsetUtf16) return {Encoding::Unicode(), 2, 2, true};
  const uint16_t sized = charsetId != 0 ? charsetId : fallbackCharsetId;
  // A caller naming no set takes the session's as its own text.
  const Encoding* encoding = charsets.EncodingForCharset(charsetId == 0 ? charsets.GetCharsetId() : charsetId);
  return {encoding, static_cast<uint32_t>(OraCharsetUnitSize(sized)),
          static_cast<uint32_t>(OraCharsetMaxCharSize(sized)), false};
}

}  // namespace

int32_t TNetLobLocator::GetLength(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t& length) {
  if (Prefetch) {
    length = static_cast<uint32_t>(Prefetch->Length);
    return OCI_SUCCESS;
  }
  if (!context) return OCI_INVALID_HANDLE;
  int32_t status = OCI_ERROR;
  try {
    TNetLobOperation call(*context, kNetLobOpGetLength, &Locator, 0, static_cast<uint32_t>(Locator.size()));
    call.SendAmount = 1;
    status = call.Run(errorHandle, true, false);
    length = call.Amount;
  } catch (...) {
    return context->MapException(std::current_exception(), errorHandle, nullptr);
  }
  if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
    Prefetch = std::make_unique<TNetLobPrefetch>();
    Prefetch->Length = length;
  }
  return status;
}

int32_t TNetLobLocator::Read(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t& amount,
                             uint32_t offset, uint8_t* buffer, uint32_t bufferLength, uint16_t charsetId,
                             uint8_t charsetForm) {
  if (!context) return OCI_INVALID_HANDLE;
  if (!buffer) bufferLength = 0;
  const bool piecewise = amount == 0;
  if (piecewise) {
    if (PollOffset == 0) {
      const int32_t status = GetLength(context, errorHandle, LobLength);
      if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) return status;
      offset = 1;
    } else {
      offset = PollOffset;
    }
  }
  if (ImageHoldsValue(Locator)) {
    // The value inside the image, from its 1-based offset.
    const uint32_t held = Locator.size() >= kLobImageInlineValue ? ImageGet16(Locator, kLobImageInlineLength) : 0;
    const uint32_t first = std::max<uint32_t>(offset, 1);
    if (kLobImageInlineValue + static_cast<size_t>(held) > Locator.size()) {
      if (errorHandle) errorHandle->SetError(kLobBadImageCode, SLobBadImage);
      return OCI_ERROR;
    }
    if (first > held + 1) {
      if (errorHandle) errorHandle->SetError(kLobBadOffsetCode, SLobBadOffset);
      return OCI_ERROR;
    }
    if (amount == 0) amount = held - first + 1;
    amount = std::min({amount, held - first + 1, bufferLength});
    if (amount > 0) std::memcpy(buffer, Locator.data() + kLobImageInlineValue + first - 1, amount);
    PollOffset = 0;
    return OCI_SUCCESS;
  }
  const uint32_t start = offset;
  const int32_t status =
      ReadChunk(*context, errorHandle, amount, offset, buffer, bufferLength, charsetId, charsetForm);
  // A piece that moved nothing ends the read: the value is shorter than
  // its length said, and asking again would never end.  Reaching the
  // stated length ends it too, unless text reaches it with a full piece.
  // Past the stated length, or text at it with a full piece (a server
  // counting characters where UTF-16 units are meant states a length
  // short of the units it sends), the read goes on until a piece moves
  // nothing, so that nothing sent is cut.
  const bool over = (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) || offset == start ||
                    (offset - 1 == LobLength && !(IsCharacter() && FLastPieceFull));
  PollOffset = over ? 0 : offset;
  if (over || !piecewise) FPieceBytes = TBytes();
  if (over) return status;
  return piecewise ? OCI_NEED_DATA : OCI_SUCCESS;
}

int32_t TNetLobLocator::ReadChunk(TNetServiceContext& context, TNetErrorHandle* errorHandle, uint32_t& amount,
                                  uint32_t& offset, uint8_t* buffer, uint32_t bufferLength, uint16_t charsetId,
                                  uint8_t charsetForm) {
  const bool character = IsCharacter();
  TLobCallerSide caller{nullptr, 1, 1, false};
  if (character) caller = LobCallerSide(context, Utf16(), charsetId, context.Charsets.GetCharsetId());
  const uint32_t wanted = amount > 0 ? amount : bufferLength / caller.MaxChar;
  FLastPieceFull = false;

  // The encoding of prefetched text.
  const auto prefetchEncoding = [&]() -> const Encoding* {
    if (Prefetch->CharsetId == kOraCharsetUtf16 || Prefetch->CharsetId == kOraCharsetAl16Utf16 || CharsetForm == 2)
      return Encoding::BigEndianUnicode();
    if (IsUtf8CharsetId(Prefetch->CharsetId)) return context.Charsets.WireEncodingForCharset(Prefetch->CharsetId);
    return context.Charsets.GetSessionEncoding();
  };
  // Prefetched data stands for the whole value only when it holds the
  // stated length (bytes of a BLOB, units of UTF-16 text) and a copy of it
  // fits the buffer; other data (from a server whose stated length is
  // short, or that cut the data to its prefetch size) is dropped, and the
  // value read from the server.
  // It stands for the value from its start only: a read from a later
  // offset goes to the server.
  if (Prefetch && !Prefetch->Data.empty()) {
    const Encoding* source = character ? prefetchEncoding() : nullptr;
    const bool counted = !character || source == Encoding::BigEndianUnicode();
    const uint64_t held = Prefetch->Data.size() / (character ? 2 : 1);
    const bool copied = !character || source == caller.CallerEncoding;
    if ((counted && held != Prefetch->Length) || (copied && Prefetch->Data.size() > bufferLength))
      Prefetch->Data.clear();
  }
  if (Prefetch && (Prefetch->Length == 0 || (offset <= 1 && !Prefetch->Data.empty()))) {
    TBytes& data = Prefetch->Data;
    const Encoding* source = character ? prefetchEncoding() : nullptr;
    // Text that does not fit the buffer once converted is read from the
    // server instead.
    bool whole = true;
    if (character && source != caller.CallerEncoding) {
      const TConverted converted = ConvertInto(source, caller.CallerEncoding, data, buffer, bufferLength, caller.Unit);
      amount = converted.Amount;
      whole = converted.Whole;
    } else {
      const size_t copied = std::min<size_t>(data.size(), bufferLength);
      if (copied > 0) std::memcpy(buffer, data.data(), copied);
      amount = static_cast<uint32_t>(copied / caller.Unit);
    }
    data.clear();
    if (whole) {
      // The whole value came with the row: the read is over.
      offset += static_cast<uint32_t>(Prefetch->Length);
      return OCI_SUCCESS;
    }
  }

  enum { kPlain, kSwap, kConvert } mode = kPlain;
  const Encoding* wire = nullptr;
  uint16_t sentCharsetId = 0;
  if (character) {
    wire = LobDataEncoding(context, true, charsetForm != 0 ? charsetForm : CharsetForm, sentCharsetId);
    if (wire == caller.CallerEncoding)
      mode = kPlain;
    else if (wire == Encoding::BigEndianUnicode() && caller.CallerEncoding == Encoding::Unicode())
      mode = kSwap;
    else
      mode = kConvert;
  }
  TNetLobOperation call(context, kNetLobOpRead, &Locator, 0, static_cast<uint32_t>(Locator.size()));
  call.SendAmount = 1;
  call.Amount = wanted;
  call.SourceOffset = offset;
  call.CharsetId = sentCharsetId;
  if (mode != kConvert) call.SetData(buffer, bufferLength);
  // A converted piece arrives in the array the previous piece grew.
  struct TPieceBytes {
    TBytes& Kept;
    TBytes& Received;
    ~TPieceBytes() { Kept.swap(Received); }
  } pieceBytes{FPieceBytes, call.ReceivedData};
  if (mode == kConvert) {
    FPieceBytes.clear();
    FPieceBytes.swap(call.ReceivedData);
    // A converted piece is gathered whole first: as long as the amount
    // asked allows (4 bytes a character at most, whatever the wire's
    // encoding), not only as long as a value of unknown size may be.
    call.ReceiveLimit = static_cast<int32_t>(std::clamp<uint64_t>(
        uint64_t{wanted} * 4, static_cast<uint64_t>(NetDefaultValueLimit()), uint64_t{INT32_MAX}));
  }
  const int32_t status = call.Run(errorHandle, true, false);
  if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) return status;
  amount = call.Amount;
  FLastPieceFull = wanted > 0 && amount >= wanted;
  // A piece that ends on the first half of a surrogate pair leaves that
  // half to the next piece, which then starts with the whole character.
  if (IsUtf16(wire) && amount > 1) {
    TBytes& received = call.ReceivedData;
    uint8_t* data = mode == kConvert ? received.data() : buffer;
    const uint32_t size = (mode == kConvert ? static_cast<uint32_t>(received.size()) : call.DataSize) & ~1u;
    if (size >= 2) {
      const uint32_t last = size - 2;
      const uint16_t unit = wire == Encoding::BigEndianUnicode()
                                ? static_cast<uint16_t>(data[last] << 8 | data[last + 1])
                                : static_cast<uint16_t>(data[last + 1] << 8 | data[last]);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (mode == kConvert)
          received.resize(last);
        else
          call.DataSize = last;
        --amount;
      }
    }
  }
  const uint32_t receivedUnits = amount;
  offset += amount;
  switch (mode) {
    case kPlain:
      amount = buffer ? call.DataSize / caller.Unit : 0;
      break;
    case kSwap:
      if (buffer)
        SwapUtf16InPlace(buffer, std::min(amount * 2, call.DataSize));
      else
        amount = 0;
      break;
    case kConvert: {
      const TConverted converted =
          ConvertInto(wire, caller.CallerEncoding, call.ReceivedData, buffer, bufferLength, caller.Unit);
      amount = converted.Amount;
      // The characters that did not fit are read again from their start.
      if (!converted.Whole) offset -= receivedUnits - std::min(converted.Taken, receivedUnits);
      break;
    }
  }
  if (Prefetch) Prefetch->Data.clear();
  return status;
}

int32_t TNetLobLocator::Write(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t& amount,
                              uint32_t offset, const uint8_t* buffer, uint32_t bufferLength, uint16_t charsetId,
                              uint8_t charsetForm) {
  if (!context) return OCI_INVALID_HANDLE;
  Prefetch.reset();
  const bool character = IsCharacter();
  uint32_t bytes = amount;
  TLobCallerSide caller{nullptr, 1, 1, false};
  if (character) {
    caller = LobCallerSide(*context, Utf16(), charsetId, context->Charsets.GetServerCharsetId());
    if (bufferLength > 0) bytes = caller.Utf16 ? amount * 2 : caller.Unit > 1 ? amount * caller.Unit : amount;
  }
  bufferLength = std::min(bufferLength, bytes);
  std::span<const uint8_t> data(buffer, buffer ? bufferLength : 0);
  uint16_t sentCharsetId = 0;
  int32_t status = OCI_ERROR;
  try {
    TBytes& converted = context->GetMarshaller().ConvertBuffer;
    struct TKeptCapacity {
      TBytes& Buffer;
      ~TKeptCapacity() {
        if (Buffer.capacity() > kNetKeptConvertCapacity) TBytes().swap(Buffer);
      }
    } kept{converted};
    if (character) {
      const Encoding* wire =
          LobDataEncoding(*context, false, charsetForm != 0 ? charsetForm : CharsetForm, sentCharsetId);
      if (caller.CallerEncoding == Encoding::Unicode() && wire == Encoding::BigEndianUnicode()) {
        converted.resize(data.size() & ~size_t{1});
        SwapUtf16Copy(data.data(), converted.data(), static_cast<uint32_t>(converted.size()));
        data = converted;
      } else if (caller.CallerEncoding == Encoding::UTF8() && IsUtf16(wire)) {
        DecodeUtf8Bytes({reinterpret_cast<const char*>(data.data()), data.size()},
                        wire == Encoding::BigEndianUnicode(), converted);
        data = converted;
      } else if (wire != caller.CallerEncoding) {
        converted = Encoding::Convert(caller.CallerEncoding, wire, data);
        data = converted;
      }
      bytes = static_cast<uint32_t>(data.size());
    }
    TNetLobOperation call(*context, kNetLobOpWrite, &Locator, 0, static_cast<uint32_t>(Locator.size()));
    call.SendAmount = 1;
    call.SourceOffset = offset;
    call.CharsetId = sentCharsetId;
    call.SetData(const_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    status = call.Run(errorHandle, true, true);
    amount = character ? call.Amount : bytes;
  } catch (...) {
    return context->MapException(std::current_exception(), errorHandle, nullptr);
  }
  return status;
}

int32_t TNetLobLocator::Trim(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t newLength) {
  if (!context) return OCI_INVALID_HANDLE;
  void* error = errorHandle ? errorHandle->AsHandle() : nullptr;
  const auto failed = [](int32_t status) { return status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO; };
  Prefetch.reset();
  uint32_t length = 0;
  int32_t status = GetLength(context, errorHandle, length);
  if (failed(status)) return status;
  if (length == 0) return OCI_SUCCESS;
  void* statement = nullptr;
  status = DirectOCIHandleAlloc(context->Environment(), &statement, kLobStatementHandle, 0, nullptr);
  if (failed(status)) return status;
  struct TStatementGuard {
    void* Handle;
    ~TStatementGuard() { DirectOCIHandleFree(Handle, kLobStatementHandle); }
  } guard{statement};
  // The block's text travels in the environment's form.
  const std::string_view block(SLobTrimBlock);
  TBytes text(block.begin(), block.end());
  if (Utf16()) {
    const std::u16string units = DecodeUtf8(block);
    text.assign(reinterpret_cast<const uint8_t*>(units.data()),
                reinterpret_cast<const uint8_t*>(units.data()) + units.size() * 2);
  }
  status = DirectOCIStmtPrepareDirect(context->AsHandle(), statement, error, text.data(),
                                      static_cast<uint32_t>(text.size()), 1, 0);
  if (failed(status)) return status;
  void* self = AsHandle();
  void* lobBind = nullptr;
  void* lengthBind = nullptr;
  status = DirectOCIBindByPos(statement, &lobBind, error, 1, &self, sizeof self, LobType, nullptr, nullptr, nullptr, 0,
                              nullptr, 0);
  if (failed(status)) return status;
  uint32_t trimmed = newLength;
  status = DirectOCIBindByPos(statement, &lengthBind, error, 2, &trimmed, sizeof trimmed, kLobBindInteger, nullptr,
                              nullptr, nullptr, 0, nullptr, 0);
  if (failed(status)) return status;
  uint8_t form = CharsetForm;
  status = DirectOCIAttrSet(lengthBind, OCI_HTYPE_BIND, &form, 1, kNetAttrCharsetForm, error);
  if (failed(status)) return status;
  status = DirectOCIStmtExecute(context->AsHandle(), statement, error, 1, 0, nullptr, nullptr, 0);
  // The length call above left a record of the old length.
  Prefetch.reset();
  return failed(status) ? status : OCI_SUCCESS;
}

int32_t TNetLobLocator::CreateTemporary(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint16_t,
                                        uint8_t charsetForm, uint8_t lobKind, bool cache, uint16_t duration) {
  if (!context) return OCI_INVALID_HANDLE;
  if (Locator.size() < kLobTemporaryImageSize) Locator.resize(kLobTemporaryImageSize, 0);
  Locator[1] = kLobImageMarker;
  uint16_t sentCharsetId = kLobBinaryCharsetId;
  if (lobKind == kLobKindClob) {
    LobType = kNetLobClob;
    CharsetForm = charsetForm != 0 ? charsetForm : 1;
    sentCharsetId = CharsetForm == 2 ? context->Charsets.GetServerNcharCharsetId() : context->Charsets.GetCharsetId();
  } else {
    LobType = kNetLobBlob;
    CharsetForm = 0;
  }
  Cached = cache ? 1 : 0;
  Duration = duration;
  int32_t status = OCI_ERROR;
  try {
    TNetLobOperation call(*context, kNetLobOpCreateTemporary, &Locator, 0, kLobTemporaryImageSize);
    call.SendAmount = 1;
    call.Amount = Duration;
    call.SourceOffset = CharsetForm;
    call.DestOffset = LobType;
    call.DestLength = Duration;
    call.WantFlag = 1;
    call.CharsetId = sentCharsetId;
    if (Cached) call.ScnArray.assign(1, 1);
    status = call.Run(errorHandle, true, false);
  } catch (...) {
    return context->MapException(std::current_exception(), errorHandle, nullptr);
  }
  IsTemporary = 1;
  return status;
}

int32_t TNetLobLocator::FreeTemporary(TNetServiceContext* context, TNetErrorHandle* errorHandle) {
  if (!IsTemporary) return OCI_ERROR;
  if (!context) return OCI_INVALID_HANDLE;
  if (context->TtcVersion >= 9) {
    context->AddLobToFree(Locator);
  } else {
    const int32_t status = SimpleCall(context, errorHandle, kNetLobOpFreeTemporary);
    IsTemporary = 0;
    if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) return status;
  }
  Locator.clear();
  return OCI_SUCCESS;
}

int32_t TNetLobLocator::SimpleCall(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t operation) {
  if (!context) return OCI_INVALID_HANDLE;
  try {
    TNetLobOperation call(*context, operation, &Locator, 0, static_cast<uint32_t>(Locator.size()));
    if (operation == kNetLobOpFileOpen) {
      call.SendAmount = 1;
      call.Amount = kLobFileOpenReadOnly;
    }
    return call.Run(errorHandle, true, false);
  } catch (...) {
    return context->MapException(std::current_exception(), errorHandle, nullptr);
  }
}

int32_t TNetLobLocator::FileExists(TNetServiceContext* context, TNetErrorHandle* errorHandle, bool& exists) {
  if (!IsFile()) return OCI_ERROR;
  if (!context) return OCI_INVALID_HANDLE;
  Locator.resize(kLobFileImageSize, 0);
  Locator[1] = kLobImageMarker;
  try {
    TNetLobOperation call(*context, kNetLobOpFileExists, &Locator, 0, kLobFileImageSize);
    call.WantFlag = 1;
    const int32_t status = call.Run(errorHandle, true, false);
    exists = call.ResultFlag != 0;
    return status;
  } catch (...) {
    return context->MapException(std::current_exception(), errorHandle, nullptr);
  }
}

int32_t TNetLobLocator::FileOpen(TNetServiceContext* context, TNetErrorHandle* errorHandle) {
  if (!IsFile()) return OCI_ERROR;
  const int32_t status = SimpleCall(context, errorHandle, kNetLobOpFileOpen);
  FileOpened = status == OCI_SUCCESS ? 1 : 0;
  return status;
}

int32_t TNetLobLocator::FileClose(TNetServiceContext* context, TNetErrorHandle* errorHandle) {
  if (!IsFile()) return OCI_ERROR;
  const int32_t status = SimpleCall(context, errorHandle, kNetLobOpFileClose);
  FileOpened = 0;
  return status;
}

int32_t TNetLobLocator::GetFileName(uint8_t* directory, uint16_t* directoryLength, uint8_t* fileName,
                                    uint16_t* fileNameLength) const {
  // An image too short for the names it announces names nothing past its
  // end.
  size_t d = 0;
  size_t f = 0;
  if (Locator.size() >= kLobImageDirectory + 2) d = ImageGet16(Locator, kLobImageDirectory);
  const size_t nameLengthAt = kLobImageDirectory + 2 + d;
  if (nameLengthAt + 2 > Locator.size())
    d = 0;
  else
    f = ImageGet16(Locator, nameLengthAt);
  if (nameLengthAt + 2 + f > Locator.size()) f = 0;
  const struct {
    uint8_t* Buffer;
    uint16_t* Length;
    size_t Size;
    size_t At;
  } parts[] = {{directory, directoryLength, d, kLobImageDirectory + 2},
               {fileName, fileNameLength, f, nameLengthAt + 2}};
  for (const auto& part : parts) {
    if (!part.Buffer || !part.Length) continue;
    const uint16_t capacity = *part.Length;
    *part.Length = static_cast<uint16_t>(part.Size);
    if (capacity < part.Size) return OCI_ERROR;
    if (part.Size > 0) std::memcpy(part.Buffer, Locator.data() + part.At, part.Size);
  }
  return OCI_SUCCESS;
}

int32_t TNetLobLocator::SetFileName(const uint8_t* directory, uint16_t directoryLength, const uint8_t* fileName,
                                    uint16_t fileNameLength) {
  if (Locator.empty()) {
    // An empty BFILE image: its length, the marker bytes a server expects
    // of a file locator built by the client, no names.
    Locator.assign(20, 0);
    ImagePut16(Locator, 0, 20);
    Locator[3] = 1;
    Locator[4] = 8;
    Locator[5] = 8;
    Locator[9] = 1;
  }
  TBytes oldDirectory(UINT16_MAX);
  TBytes oldName(UINT16_MAX);
  uint16_t oldDirectoryLength = UINT16_MAX;
  uint16_t oldNameLength = UINT16_MAX;
  if (!directory || !fileName) GetFileName(oldDirectory.data(), &oldDirectoryLength, oldName.data(), &oldNameLength);
  if (!directory) {
    directory = oldDirectory.data();
    directoryLength = oldDirectoryLength;
  }
  if (!fileName) {
    fileName = oldName.data();
    fileNameLength = oldNameLength;
  }
  TBytes image(Locator.begin(), Locator.begin() + static_cast<ptrdiff_t>(std::min<size_t>(15, Locator.size())));
  image.resize(15, 0);
  image.push_back(0);
  image.push_back(static_cast<uint8_t>(directoryLength >> 8));
  image.push_back(static_cast<uint8_t>(directoryLength));
  image.insert(image.end(), directory, directory + directoryLength);
  image.push_back(static_cast<uint8_t>(fileNameLength >> 8));
  image.push_back(static_cast<uint8_t>(fileNameLength));
  image.insert(image.end(), fileName, fileName + fileNameLength);
  ImagePut16(image, 0, image.size() - 2);
  Locator = std::move(image);
  return OCI_SUCCESS;
}

// ---- TNetLobOperation ----

TNetLobOperation::TNetLobOperation(TNetServiceContext& context, uint32_t operation, TBytes* sourceLocator,
                                   uint32_t sourceStart, uint32_t sourceLength)
    : Marshaller(&context.GetMarshaller()),
      ServiceContext(&context),
      Operation(operation),
      SourceLocator(sourceLocator),
      SourceLength(sourceLength),
      SourceStart(sourceStart) {}

void TNetLobOperation::SetData(uint8_t* buffer, uint32_t size) {
  DataBuffer = buffer;
  DataSize = size;
  ReceivedData.clear();
}

// The call, with the TTC writers (TTC is the negotiated version):
//   UB1 3, UB1 96, UB1 0                       function header
//   UB1 source?, UB4 source length             (UB1 0, UB1 0 without one)
//   UB1 destination?, UB4 destination length
//   UB4, UB4   source and destination offsets below TTC 9, else 0, 0
//   UB1 character set?
//   UB1 amount? below TTC 9, else 0
//   UB1 flag wanted?
//   UB4 operation
//   UB1 SCN array?, UB4 its element count
//   from TTC 9: UB4 source offset, UB4 destination offset, UB1 amount?;
//     from TTC 10 six UB1 0 (three empty arrays: pointer and length)
//   the source locator bytes, the destination locator bytes (raw)
//   UB4 character set id (when sent)
//   UB4 amount below TTC 9 (when sent)
//   the SCN array, each byte as a UB4
//   UB4 amount from TTC 9 (when sent)
void TNetLobOperation::WriteRequest() {
  TNetMarshaller& m = *Marshaller;
  const uint8_t ttc = ServiceContext->TtcVersion;
  m.WriteUB1(mtFunction);
  m.WriteUB1(kNetFunctionLobOperation);
  m.WriteUB1(0);
  if (SourceLocator) {
    m.WriteBool(SourceLength > 0);
    m.WriteUB4(SourceLength);
  } else {
    m.WriteUB1(0);
    m.WriteUB1(0);
  }
  if (!DestLocator.empty()) {
    m.WriteUB1(1);
    DestLength = static_cast<uint32_t>(DestLocator.size());
  } else {
    m.WriteUB1(0);
  }
  m.WriteUB4(DestLength);
  m.WriteUB4(ttc < 9 ? SourceOffset : 0);
  m.WriteUB4(ttc < 9 ? DestOffset : 0);
  m.WriteBool(CharsetId != 0);
  m.WriteUB1(ttc < 9 ? SendAmount : 0);
  m.WriteBool(WantFlag != 0);
  m.WriteUB4(Operation);
  m.WriteBool(!ScnArray.empty());
  m.WriteUB4(static_cast<uint32_t>(ScnArray.size()));
  if (ttc >= 9) {
    m.WriteUB4(SourceOffset);
    m.WriteUB4(DestOffset);
    m.WriteUB1(SendAmount);
    if (ttc >= 10) m.WriteZeros(6);
  }
  if (SourceLocator && SourceLength > 0)
    m.WriteBytes(SourceLocator->data() + SourceStart, static_cast<int32_t>(SourceLength));
  if (!DestLocator.empty()) m.WriteBytes(DestLocator);
  if (CharsetId != 0) m.WriteUB4(CharsetId);
  if (SendAmount && ttc < 9) m.WriteUB4(Amount);
  for (uint8_t element : ScnArray) m.WriteUB4(element);
  if (SendAmount && ttc >= 9) m.WriteUB4(Amount);
}

void TNetLobOperation::WriteData() {
  TNetMarshaller& m = *Marshaller;
  m.WriteUB1(kNetMessageLobData);
  static const uint8_t none = 0;
  m.WriteCLR(DataSize > 0 ? DataBuffer : &none, static_cast<int32_t>(DataSize));
}

void TNetLobOperation::ReadReturnValues() {
  TNetMarshaller& m = *Marshaller;
  if (SourceLocator && SourceLength > 0) {
    if (SourceLocator->size() < static_cast<size_t>(SourceStart) + SourceLength)
      SourceLocator->resize(static_cast<size_t>(SourceStart) + SourceLength);
    m.ReadRaw(SourceLocator->data() + SourceStart, static_cast<int32_t>(SourceLength));
  }
  if (!DestLocator.empty()) m.ReadRaw(DestLocator.data(), static_cast<int32_t>(DestLocator.size()));
  if (CharsetId != 0) CharsetId = m.ReadUB2();
  if (SendAmount) {
    const int64_t amount = m.ReadVarInt();
    if (amount < 0 || amount > INT32_MAX) Marshaller->RaiseProtocolError();
    Amount = static_cast<uint32_t>(amount);
  }
  if (WantFlag) ResultFlag = m.ReadUB2();
}

void TNetLobOperation::ReadLobData(uint32_t capacity) {
  TNetMarshaller& m = *Marshaller;
  if (DataBuffer) {
    DataSize =
        static_cast<uint32_t>(m.ReadCLRInto(DataBuffer, static_cast<int32_t>(std::min<uint32_t>(capacity, INT32_MAX))));
  } else {
    m.ReadCLR(ReceivedData, ReceiveLimit);
    DataSize = static_cast<uint32_t>(ReceivedData.size());
  }
}

int32_t TNetLobOperation::ReadReply(TNetErrorHandle* errorHandle) {
  const uint32_t capacity = DataSize;
  DataSize = 0;
  try {
    TNetMarshaller& m = *Marshaller;
    for (;;) {
      switch (m.ReadMessageType()) {
        case kLobReplyParameters:
          ReadReturnValues();
          break;
        case kNetMessageLobData:
          ReadLobData(capacity);
          break;
        case kLobReplyEnd:
          NetReadEndOfCall(m);
          return OCI_SUCCESS;
        case kLobReplyStatus:
          return ServiceContext->ReadCallStatusNoCode(errorHandle, nullptr);
        default:
          Marshaller->RaiseProtocolError();
      }
    }
  } catch (...) {
    return ServiceContext->MapException(std::current_exception(), errorHandle, nullptr);
  }
}

int32_t TNetLobOperation::Run(TNetErrorHandle* errorHandle, bool piggybacks, bool withData) {
  try {
    if (piggybacks) ServiceContext->SendPiggybacks();
    // A write's data goes in as few sends as its size allows.
    if (withData) Marshaller->BatchSends();
    WriteRequest();
    if (withData) WriteData();
  } catch (...) {
    return ServiceContext->MapException(std::current_exception(), errorHandle, nullptr);
  }
  return ReadReply(errorHandle);
}

// ---- routines ----

namespace {

TNetLobLocator* LocatorOf(const void* locator) { return TNetHandle::HandleAs<TNetLobLocator>(locator); }
TNetServiceContext* LobContextOf(void* serviceContext) {
  return TNetHandle::HandleAs<TNetServiceContext>(serviceContext);
}
TNetErrorHandle* LobErrorOf(void* errorHandle) { return TNetHandle::HandleAs<TNetErrorHandle>(errorHandle); }

}  // namespace

int32_t DirectOCILobCharSetForm(void*, void*, const void* locator, uint8_t* form) {
  if (!locator) return OCI_INVALID_HANDLE;
  if (form) *form = LocatorOf(locator)->CharsetForm;
  return OCI_SUCCESS;
}

int32_t DirectOCILobCreateTemporary(void* serviceContext, void* errorHandle, void* locator, uint16_t charsetId,
                                    uint8_t charsetForm, uint8_t lobType, int32_t cache, uint16_t duration) {
  if (!locator) return OCI_INVALID_HANDLE;
  return LocatorOf(locator)->CreateTemporary(LobContextOf(serviceContext), LobErrorOf(errorHandle), charsetId,
                                             charsetForm, lobType, cache != 0, duration);
}

int32_t DirectOCILobFreeTemporary(void* serviceContext, void* errorHandle, void* locator) {
  if (!locator) return OCI_INVALID_HANDLE;
  return LocatorOf(locator)->FreeTemporary(LobContextOf(serviceContext), LobErrorOf(errorHandle));
}

int32_t DirectOCILobIsTemporary(void*, void*, void* locator, int32_t* isTemporary) {
  if (!locator) return OCI_INVALID_HANDLE;
  if (isTemporary) *isTemporary = LocatorOf(locator)->IsTemporary ? -1 : 0;
  return OCI_SUCCESS;
}

int32_t DirectOCILobFileClose(void* serviceContext, void* errorHandle, void* file) {
  if (!file) return OCI_INVALID_HANDLE;
  return LocatorOf(file)->FileClose(LobContextOf(serviceContext), LobErrorOf(errorHandle));
}

int32_t DirectOCILobFileExists(void* serviceContext, void* errorHandle, void* file, int32_t* flag) {
  if (!file) return OCI_INVALID_HANDLE;
  bool exists = false;
  const int32_t status = LocatorOf(file)->FileExists(LobContextOf(serviceContext), LobErrorOf(errorHandle), exists);
  if (flag) *flag = exists ? 1 : 0;
  return status;
}

int32_t DirectOCILobFileGetName(void*, void*, const void* file, void* directory, uint16_t* directoryLength,
                                void* fileName, uint16_t* fileNameLength) {
  if (!file) return OCI_INVALID_HANDLE;
  return LocatorOf(file)->GetFileName(static_cast<uint8_t*>(directory), directoryLength,
                                      static_cast<uint8_t*>(fileName), fileNameLength);
}

int32_t DirectOCILobFileIsOpen(void*, void*, void* file, int32_t* flag) {
  if (!file) return OCI_INVALID_HANDLE;
  const TNetLobLocator* target = LocatorOf(file);
  if (!target->IsFile()) return OCI_ERROR;
  if (flag) *flag = target->FileOpened ? 1 : 0;
  return OCI_SUCCESS;
}

int32_t DirectOCILobFileOpen(void* serviceContext, void* errorHandle, void* file, uint8_t) {
  if (!file) return OCI_INVALID_HANDLE;
  return LocatorOf(file)->FileOpen(LobContextOf(serviceContext), LobErrorOf(errorHandle));
}

int32_t DirectOCILobFileSetName(void*, void*, void** file, const void* directory, uint16_t directoryLength,
                                const void* fileName, uint16_t fileNameLength) {
  if (!file || !*file) return OCI_ERROR;
  return LocatorOf(*file)->SetFileName(static_cast<const uint8_t*>(directory), directoryLength,
                                       static_cast<const uint8_t*>(fileName), fileNameLength);
}

int32_t DirectOCILobGetLength(void* serviceContext, void* errorHandle, void* locator, uint32_t* length) {
  if (!locator) return OCI_INVALID_HANDLE;
  uint32_t value = 0;
  const int32_t status = LocatorOf(locator)->GetLength(LobContextOf(serviceContext), LobErrorOf(errorHandle), value);
  if (length) *length = value;
  return status;
}

int32_t DirectOCILobLocatorIsInit(void*, void*, const void* locator, int32_t* isInitialized) {
  if (!locator) return OCI_INVALID_HANDLE;
  if (isInitialized) *isInitialized = LocatorOf(locator)->Locator.empty() ? 0 : 1;
  return OCI_SUCCESS;
}

int32_t DirectOCILobRead(void* serviceContext, void* errorHandle, void* locator, uint32_t* amount, uint32_t offset,
                         void* buffer, uint32_t bufferLength, void*, TOCICallbackLobRead, uint16_t charsetId,
                         uint8_t charsetForm) {
  if (!locator || !amount) return OCI_INVALID_HANDLE;
  TNetLobLocator* target = LocatorOf(locator);
  TNetErrorHandle* error = LobErrorOf(errorHandle);
  try {
    return target->Read(LobContextOf(serviceContext), error, *amount, offset, static_cast<uint8_t*>(buffer),
                        bufferLength, charsetId, charsetForm);
  } catch (...) {
    target->PollOffset = 0;
    TNetServiceContext* context = LobContextOf(serviceContext);
    return context ? context->MapException(std::current_exception(), error, nullptr) : OCI_ERROR;
  }
}

int32_t DirectOCILobTrim(void* serviceContext, void* errorHandle, void* locator, uint32_t newLength) {
  if (!locator) return OCI_INVALID_HANDLE;
  TNetServiceContext* context = LobContextOf(serviceContext);
  TNetErrorHandle* error = LobErrorOf(errorHandle);
  try {
    return LocatorOf(locator)->Trim(context, error, newLength);
  } catch (...) {
    return context ? context->MapException(std::current_exception(), error, nullptr) : OCI_ERROR;
  }
}

int32_t DirectOCILobWrite(void* serviceContext, void* errorHandle, void* locator, uint32_t* amount, uint32_t offset,
                          void* buffer, uint32_t bufferLength, uint8_t, void*, TOCICallbackLobWrite, uint16_t charsetId,
                          uint8_t charsetForm) {
  if (!locator || !amount) return OCI_INVALID_HANDLE;
  TNetServiceContext* context = LobContextOf(serviceContext);
  TNetErrorHandle* error = LobErrorOf(errorHandle);
  try {
    return LocatorOf(locator)->Write(context, error, *amount, offset, static_cast<const uint8_t*>(buffer), bufferLength,
                                     charsetId, charsetForm);
  } catch (...) {
    return context ? context->MapException(std::current_exception(), error, nullptr) : OCI_ERROR;
  }
}

// ---- registration ----

// The entries this unit fills, by entry name; the routine of entry X is
// DirectX.
// clang-format off
#define KX_NET_LOB_ROUTINES(X) \
  X(OCILobCharSetForm) X(OCILobCreateTemporary) X(OCILobFreeTemporary) X(OCILobIsTemporary) \
  X(OCILobFileClose) X(OCILobFileExists) X(OCILobFileGetName) X(OCILobFileIsOpen) X(OCILobFileOpen) \
  X(OCILobFileSetName) X(OCILobGetLength) X(OCILobLocatorIsInit) X(OCILobRead) X(OCILobTrim) X(OCILobWrite)
// clang-format on

void RegisterDirectOCILobRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_REGISTER(Name) routines.Name = Direct##Name;
  KX_NET_LOB_ROUTINES(KX_NET_REGISTER)
#undef KX_NET_REGISTER
}

void UnregisterDirectOCILobRoutines() {
  TOCI8Entries& routines = DirectOCIRoutines();
#define KX_NET_UNREGISTER(Name) routines.Name = KX_OCI_NOT_LINKED(Name);
  KX_NET_LOB_ROUTINES(KX_NET_UNREGISTER)
#undef KX_NET_UNREGISTER
}

#undef KX_NET_LOB_ROUTINES

}  // namespace kx

// Bind and define descriptions and bind values on the wire.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/CLREncoding.h"
#include "core/KxFormat.h"
#include "core/KxUtf.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraNumber.h"
#include "oracle/call/OraTimeZone.h"
#include "oracle/direct/OraNetBinaryFloat.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetStrings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// External type codes the bind encoder tells apart (the shared ones are in
// OraNetParams.h).
constexpr uint16_t kBindInteger = 3;
constexpr uint16_t kBindFloat = 4;
constexpr uint16_t kBindVarnum = 6;
constexpr uint16_t kBindVarchar = 9;
constexpr uint16_t kBindDate = 12;
constexpr uint16_t kBindBinaryFloat = 21;
constexpr uint16_t kBindBinaryDouble = 22;
constexpr uint16_t kBindRaw = 23;
constexpr uint16_t kBindUnsigned = 68;
constexpr uint16_t kBindBinaryFloatNative = 100;
constexpr uint16_t kBindBinaryDoubleNative = 101;
constexpr uint16_t kBindCursor = 102;
constexpr uint16_t kBindRowidDescriptor = 104;
constexpr uint16_t kBindObject = 108;
constexpr uint16_t kBindRef = 110;
constexpr uint16_t kBindClob = 112;
constexpr uint16_t kBindBlob = 113;
constexpr uint16_t kBindBfile = 114;
constexpr uint16_t kBindCfile = 115;
constexpr uint16_t kBindResultSet = 116;
constexpr uint16_t kBindTimeStamp = 187;
constexpr uint16_t kBindTimeStampTZ = 188;
constexpr uint16_t kBindIntervalYM = 189;
constexpr uint16_t kBindIntervalDS = 190;
constexpr uint16_t kBindTimeStampLTZ = 232;

// Types whose description has a fixed wire type and maximum length.
struct TFixedBindWire {
  // WriteParamMetadata searches this table before its switch, comparing this byte with the low
  // byte of the parameter's type code. A type listed here therefore does not reach the switch.
  uint8_t DataType;
  uint8_t WireType;
  // Replaces the caller's ValueSize in the description. For a bind it also becomes DataSize, the
  // limit EncodeBindValue holds the encoded bytes to: a kBindInteger in an 8-byte buffer is
  // described with 22, not 8.
  uint32_t MaxLength;
};

// NUMBER bytes are at most 1 + 20 digits; the description asks for 22 as
// the client library does.  A VARNUM goes as the NUMBER bytes after its
// length byte, so it is described as a NUMBER.  Timestamps 7 + 4 (+ 2 zone bytes), intervals
// 4 + 1 and 4 + 1 + 1 + 1 + 4 (OraDateTime.h, OraInterval.h).
constexpr TFixedBindWire kFixedBindWires[] = {
    {kNetTypeNumber, 2, 22},          {kBindInteger, 2, 22},         {kBindFloat, 2, 22},
    {kBindUnsigned, 2, 22},           {kBindVarnum, 2, 22},          {kBindBinaryFloat, 100, 4},    {kBindBinaryDouble, 101, 8},
    {kBindCursor, 102, 1},            {kBindResultSet, 102, 1},      {kBindObject, 109, 0x7FFFFFFF},
    {kBindRef, 111, 36},              {kBindTimeStamp, 180, 11},     {kBindTimeStampTZ, 181, 13},
    {kBindIntervalYM, 182, 5},        {kBindIntervalDS, 183, 11},    {kBindTimeStampLTZ, 231, 11},
};

// Parameter flags: 1 every parameter, 2 binary data, 0x40 a PL/SQL array,
// 0x80 a parameter without a type.
constexpr uint8_t kBindParamFlagBase = 0x01;
constexpr uint8_t kBindParamFlagRaw = 0x03;
constexpr uint8_t kBindParamFlagArray = 0x40;
// Takes the place of the base flag instead of being added to it, so an untyped parameter goes with
// 0x80, or 0xC0 when it is also an array.
constexpr uint8_t kBindParamFlagUntyped = 0x80;
// Second flags: the LOB brings its length and data with the row.
constexpr uint32_t kBindParamFlag2LobPrefetch = 0x2000000;

// The longest bind value of a PL/SQL block: 0xFFFE from TTC version 11, 0x7F00
// below.
constexpr uint32_t kBindPlsqlMaxLength = 0xFFFE;
constexpr uint32_t kBindPlsqlMaxLengthOld = 0x7F00;
constexpr uint32_t kBindLongUnbounded = 0x7FFFFFFF;
// Buffers from this size up are described as kBindLongUnbounded without any multiplication. Just
// below it, 0x1FFFFFFF * 3 = 0x5FFFFFFD still fits under 0x7FFFFFFF.
constexpr uint32_t kBindLongUnboundedFrom = 0x20000000;

// Bind row message (row data).
constexpr uint8_t kBindRowMessage = 7;
// The direction byte of a bind that carries a value to the server.
constexpr uint8_t kBindDirectionIn = 0x20;

// Pieces of a dynamic bind (OCI_ONE_PIECE .. OCI_LAST_PIECE) and the
// callback's "go on" answer (OCI_CONTINUE).
constexpr uint8_t kBindPieceOne = 0;
// The gathering loop hands the callback First on the first call and Next afterwards. The callback
// ends the value by setting Last or One in the same variable.
constexpr uint8_t kBindPieceFirst = 1;
constexpr uint8_t kBindPieceNext = 2;
constexpr uint8_t kBindPieceLast = 3;
constexpr int32_t kBindCallbackContinue = -24200;
// Empty pieces in a row after which a callback is taken to never finish.
constexpr int32_t kBindMaxEmptyPieces = 65536;

constexpr int32_t kBindMissingNullCode = 1480;
constexpr const char* SBindMissingNull = "ORA-01480: trailing null missing from STR bind value";
// What a server answers a value longer than its description allows.
constexpr int32_t kBindTooLongCode = 3146;
constexpr const char* SBindTooLong = "ORA-03146: invalid buffer length for TTC field";
constexpr int32_t kBindConversionCode = 1460;
constexpr const char* SBindConversion = "ORA-01460: unimplemented or unreasonable conversion requested";
// A double that NUMBER cannot hold (an infinity, a magnitude outside
// 10^-130 .. 10^126): the client library's own code for a number it cannot
// convert (OCI-22053, overflow error), a refusal of the client's, never a
// server's code.
constexpr int32_t kBindNumberOverflowCode = 22053;
constexpr int32_t kBindNotBoundCode = 1008;
constexpr const char* SBindNotBound = "ORA-01008: not all variables bound";
constexpr int32_t kBindCallbackCode = 24343;
constexpr const char* SBindCallback = "ORA-24343: user defined callback error";

// The largest uint64_t has 20 digits, so 24 characters are enough for to_chars and its error code
// needs no check.
std::string BindDecimal(uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Builds a message such as "(bind :B1 of 30 bytes, at most 20)"; a bind without a name is called
// "value". Callers rely on this not returning, since the code after a failed length test reads or
// copies the bytes.
[[noreturn]] void RaiseBindTooLong(const TNetBind& bind, uint64_t length, uint64_t maximum) {
  std::string message = SBindTooLong;
  message += " (bind ";
  message += bind.Name.empty() ? std::string("value") : ":" + bind.Name;
  message += " of " + BindDecimal(length) + " bytes, at most " + BindDecimal(maximum) + ")\n";
  RaiseDBError(kBindTooLongCode, std::move(message));
}

// Copies instead of dereferencing because the address comes from the caller's base plus a
// caller-chosen stride, which need not be aligned for T.
template <class T>
T ReadBindScalar(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

bool IsTextBindType(uint16_t type) {
  return type == kNetTypeVarchar2 || type == kNetTypeString || type == kNetTypeChar || type == kNetTypeCharZ;
}

// For these types the value ends at a zero unit inside the buffer and a length pointer is ignored.
// A missing zero is an error, while the other text types may fill the buffer completely.
bool IsTerminatedBindType(uint16_t type) { return type == kNetTypeString || type == kNetTypeCharZ; }

// The two ids differ in byte order: EncodeBindText takes kOraCharsetUtf16 as host order and swaps
// kOraCharsetAl16Utf16 to host order before any conversion.
bool IsUtf16BindCharset(uint16_t id) { return id == kOraCharsetUtf16 || id == kOraCharsetAl16Utf16; }

// The handle a descriptor-typed element holds (OCIDateTime*, OCIStmt* ...).
TNetHandle* BindHandleAt(const uint8_t* value) {
  // The element holds a pointer to the handle, so one more load is needed. Object and REF binds
  // differ: there the element's address is itself the handle, and WriteBindElement skips this
  // helper.
  return TNetHandle::FromHandle(ReadBindScalar<void*>(value));
}

// The positions of one element; the natural stride when no array of
// structures was set (ValueSize, 2, 2), as the client library does.
struct TBindElementAt {
  const uint8_t* Value;
  const uint8_t* Indicator;
  const uint8_t* Length;
};

// With ValueSize 20 and no skips set, index 3 gives the value at byte 60 and the indicator and
// length at byte 6. With a ValueSkip of 64 the value is at byte 192. PlanBindRows repeats these
// defaults, so both must change together.
TBindElementAt BindElementAt(const TNetBind& bind, uint32_t index) {
  const size_t valueSkip = bind.ValueSkip ? bind.ValueSkip : static_cast<size_t>(std::max(bind.ValueSize, 0));
  const size_t indicatorSkip = bind.IndicatorSkip ? bind.IndicatorSkip : sizeof(int16_t);
  const size_t lengthSkip = bind.LengthSkip ? bind.LengthSkip : sizeof(uint16_t);
  auto at = [index](const void* base, size_t skip) {
    // A null base has to stay null for every index. Adding the offset would yield a non-null
    // address, and the later tests for a missing indicator or length would read from it.
    return base ? static_cast<const uint8_t*>(base) + index * skip : nullptr;
  };
  return {at(bind.ValuePtr, valueSkip), at(bind.IndicatorPtr, indicatorSkip), at(bind.LengthPtr, lengthSkip)};
}

// The number of elements an array bind sends: the caller's current count
// when given (never past the maximum), else the maximum.
uint32_t BindElementCount(const TNetBind& bind) {
  if (!bind.CurrentElementsPtr) return bind.MaxArrayLength;
  return std::min(ReadBindScalar<uint32_t>(reinterpret_cast<const uint8_t*>(bind.CurrentElementsPtr)),
                  bind.MaxArrayLength);
}

// A REF CURSOR's id in the variable form: 0; 1 and the id; 2 and the id's two
// bytes big-endian.
size_t BindCursorIdBytes(uint32_t cursorId, uint8_t (&out)[3]) {
  // Returns how many bytes of out are filled, which the caller passes on as the CLR length. Id 255
  // gives 01 FF and 2; id 300 (0x012C) gives 02 01 2C and 3.
  if (cursorId == 0) {
    out[0] = 0;
    return 1;
  }
  if (cursorId < 256) {
    out[0] = 1;
    out[1] = static_cast<uint8_t>(cursorId);
    return 2;
  }
  out[0] = 2;
  out[1] = static_cast<uint8_t>(cursorId >> 8);
  out[2] = static_cast<uint8_t>(cursorId);
  return 3;
}

}  // namespace

// A value held back until the other values of its row are written; WriteBindRow sends these at the
// end of the row in the order they were added. Bind and the three addresses are borrowed from the
// statement and the caller, and only Bytes is owned.
struct TNetStatement::TDeferredBindValue {
  TNetBind* Bind;
  // Text values: their bytes.  LONG and LONG RAW: gathered when written.
  TBytes Bytes;
  // True for LONG and LONG RAW, whose bytes WriteDynamicBindValue fetches at the end of the row
  // through the three addresses below. False means Bytes already holds the encoded value and the
  // addresses are not read.
  bool Dynamic;
  const uint8_t* Value;
  const uint8_t* Indicator;
  const uint8_t* Length;
};

// ---- descriptions

void TNetStatement::RequireBoundBinds() const {
  // An EXPLAIN may run with unbound variables. WriteParamMetadata then describes such a bind as
  // untyped and WriteBindRow sends no value for it.
  if (StatementKind == skExplain) return;
  for (const std::unique_ptr<TNetBind>& bind : Binds)
    if (bind->DataType == 0)
      RaiseDBError(kBindNotBoundCode, std::string(SBindNotBound) + " (:" + bind->Name + ")\n");
}

// Turns the caller's buffer size, counted in the client's character set, into the most bytes the
// text may take on the wire. Defines and binds follow separate rules, since the text is converted
// in opposite directions. The arithmetic is in 64 bits so that the multiplications cannot wrap
// before the cap.
uint32_t TNetStatement::CharacterMaxLength(const TNetParamDescriptor& param, bool isBind) const {
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  const uint8_t type = static_cast<uint8_t>(param.DataType);
  uint64_t length = static_cast<uint64_t>(std::max(param.ValueSize, 0));
  const bool utf16 = param.CharsetId == kOraCharsetUtf16;
  if (!isBind) {
    uint16_t charset = param.CharsetId ? param.CharsetId : charsets.GetCharsetId();
    // UTF-16 is the caller's side only, so the growth is reckoned with the UTF-8 set that suits
    // the server's version. A 100-byte buffer holds 50 units; at 3 bytes a character that asks for
    // 150, and the result is capped at 4000.
    if (utf16) charset = Utf8CharsetIdForVersion(ServiceContext->VersionNumber);
    if (param.CharsetForm == 2 && !utf16) return static_cast<uint32_t>(std::min<uint64_t>(length * 2, UINT32_MAX));
    if (utf16)
      return static_cast<uint32_t>(
          std::min<uint64_t>(length / 2 * static_cast<uint64_t>(OraCharsetMaxCharSize(charset)), 4000));
    return static_cast<uint32_t>(length);
  }
  const uint32_t terminator = utf16 ? 2 : 1;
  // The terminator is not sent, so it is taken off the length: a 21-byte string buffer counts as
  // 20. A buffer of no more than the terminator keeps that size, because a length of 0 would later
  // read as "no limit" in EncodeBindValue.
  if (length == 0)
    length = terminator;
  else if (IsTerminatedBindType(type) && length > terminator)
    length -= terminator;
  const uint16_t clientCharset = param.CharsetId ? param.CharsetId : charsets.GetClientCharsetId();
  const uint64_t unit = static_cast<uint64_t>(OraCharsetUnitSize(clientCharset));
  // At most one growth rule applies, and the national form is tested first because its text goes
  // to the national set whatever the session uses. Where client and session sets differ, 20 bytes
  // of a one-byte set become 80 if the session's widest character takes 4. The last rule rounds
  // up: 3 bytes become 5.
  if (param.CharsetForm == 2)
    length = length * static_cast<uint64_t>(OraCharsetMaxCharSize(charsets.GetServerNcharCharsetId())) / unit;
  else if (utf16)
    length = length / 2 * static_cast<uint64_t>(OraCharsetMaxCharSize(charsets.GetServerCharsetId()));
  else if (charsets.GetCharsetId() != clientCharset)
    length = length * static_cast<uint64_t>(OraCharsetMaxCharSize(charsets.GetCharsetId())) / unit;
  else if (BindTextEncoding() != Encoding::UTF8() && BindTextEncoding() != charsets.EncodingForCharset(clientCharset))
    length = (length * 3 + 1) / 2;  // a 4-byte character of UTF-8 takes 6 in UTF8's surrogate form
  // The cap applies to the described length and not to the buffer. A larger buffer is accepted,
  // and EncodeBindValue raises only when the encoded value itself is longer than the description.
  const uint64_t limit = IsPlsql() ? (ServiceContext->TtcVersion >= 11 ? kBindPlsqlMaxLength : kBindPlsqlMaxLengthOld)
                                   : ServiceContext->MaxVarchar;
  return static_cast<uint32_t>(std::min(length, limit));
}

// Gives the described length of a LONG, enlarged where conversion may lengthen the text.
// IsDeferredBind later compares the result with ValueSize to learn whether growth was counted
// here.
uint32_t TNetStatement::LongMaxLength(const TNetParamDescriptor& param) const {
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  const uint64_t length = static_cast<uint64_t>(std::max(param.ValueSize, 0));
  const auto bounded = [](uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, kBindLongUnbounded));
  };
  // The text will be converted to UTF-8 and is allowed three bytes for each of the caller's: 1000
  // becomes 3000. From kBindLongUnboundedFrom up the length is simply unbounded.
  if (IsUtf8CharsetId(charsets.GetCharsetId()) && !IsUtf8CharsetId(param.CharsetId))
    return length >= kBindLongUnboundedFrom ? kBindLongUnbounded : bounded(length * 3);
  if (IsPlsql()) {
    if (length >= kBindLongUnboundedFrom) return kBindLongUnbounded;
    const int32_t maxChar = OraCharsetMaxCharSize(charsets.GetServerCharsetId());
    // The factor is the server set's widest character, but no more than 3, so a 4-byte set also
    // turns 1000 into 3000.
    return bounded(length * static_cast<uint64_t>(maxChar > 3 ? 3 : maxChar));
  }
  return static_cast<uint32_t>(length);
}

// Writes one description, for a bind or for a define. For a bind it also stores DataSize, which
// IsDeferredBind, EncodeBindValue and PlanBindRows read, so the rows must be written after a
// description has set it.
void TNetStatement::WriteParamMetadata(TNetParamDescriptor& param) {
  // Binds and defines share this method and the descriptor base class; the object's real type
  // decides which length, flag and character set rules apply.
  const bool isBind = dynamic_cast<TNetBind*>(&param) != nullptr;
  const uint8_t type = static_cast<uint8_t>(param.DataType);
  uint8_t wireType = type;
  uint32_t maxLength = static_cast<uint32_t>(std::max(param.ValueSize, 0));
  uint8_t flags = kBindParamFlagBase;
  uint32_t flags2 = 0;
  uint32_t charSize = param.CharSize;
  const auto* fixed = std::find_if(std::begin(kFixedBindWires), std::end(kFixedBindWires),
                                   [type](const TFixedBindWire& w) { return w.DataType == type; });
  if (fixed != std::end(kFixedBindWires)) {
    wireType = fixed->WireType;
    maxLength = fixed->MaxLength;
  } else {
    switch (type) {
      case 0:
        flags = kBindParamFlagUntyped;
        break;
      case kNetTypeVarchar2:
      case kNetTypeString:
      case kNetTypeRowid:
      // A rowid descriptor is sent as text, which EncodeBindValue makes with RowidDescriptorText,
      // so it is described like a VARCHAR2.
      case kBindRowidDescriptor:
        wireType = kNetTypeVarchar2;
        maxLength = CharacterMaxLength(param, isBind);
        break;
      case kNetTypeChar:
      case kNetTypeCharZ:
        wireType = kNetTypeChar;
        maxLength = CharacterMaxLength(param, isBind);
        break;
      case kNetTypeLong:
        maxLength = LongMaxLength(param);
        break;
      case kBindRaw:
        // An empty RAW buffer is still described with one byte. A DataSize of 0 would switch off
        // the length check in EncodeBindValue.
        if (isBind && maxLength == 0) maxLength = 1;
        flags = kBindParamFlagRaw;
        break;
      case kBindClob:
      case kBindBlob:
      case kBindBfile:
      case kBindCfile:
        maxLength = 4;
        // With prefetch the character size slot carries the number of bytes to prefetch. The wire
        // gets the full number while the 16-bit field is held at its maximum: 100000 is sent as
        // 100000 and kept as 65535.
        if (ServiceContext->ServerVersion >= 11000 && param.LobPrefetch) {
          flags2 = kBindParamFlag2LobPrefetch;
          if (param.LobPrefetchSize > 0) {
            charSize = param.LobPrefetchSize;
            param.CharSize = static_cast<uint16_t>(std::min<uint32_t>(charSize, UINT16_MAX));
          }
        }
        break;
      default:
        break;
    }
  }
  // Added after the switch because several cases assign flags outright and would wipe it. An array
  // of RAW ends up with 0x43.
  if (isBind && param.MaxArrayLength > 0) flags |= kBindParamFlagArray;
  // Kept for the rows: it is the most bytes a value of this bind may have once encoded.
  if (isBind) param.DataSize = maxLength;

  TNetMarshaller& m = *Marshaller;
  // The order and widths of the writes from here on are the message layout. Fields that depend on
  // a version must be left out completely for the others, or the server would read the following
  // fields from the wrong place.
  m.WriteUB1(wireType);
  m.WriteUB1(flags);
  m.WriteUB1(0);  // precision
  m.WriteUB1(0);  // scale
  m.WriteUB4(maxLength);
  m.WriteUB4(param.MaxArrayLength);
  m.WriteUB4(flags2);
  if (ServiceContext->VersionNumber >= 8000) {
    if (param.TypeDescriptor) {
      const TBytes& oid = param.TypeDescriptor->Oid;
      // The type's identifier goes with its length twice, once as a UB4 and once inside the CLR.
      // Without a type descriptor a zero byte and a zero version stand in its place.
      m.WriteUB4(static_cast<uint32_t>(oid.size()));
      m.WriteCLR(oid.data(), static_cast<int32_t>(oid.size()));
      m.WriteUB4(static_cast<uint32_t>(param.TypeDescriptor->Version));
    } else {
      m.WriteUB1(0);
      m.WriteUB4(0);
    }
  }
  if (isBind) {
    // The label follows the wire type and not the caller's type, because several caller types are
    // turned into VARCHAR2 or CHAR text above.
    m.WriteUB4(BindCharsetLabel(param, wireType));
    m.WriteUB1(param.CharsetForm == 2 ? 2 : 1);
  } else if (param.CharsetForm == 2) {
    m.WriteUB4(wireType == kBindClob ? 0 : ServiceContext->Charsets.GetServerNcharCharsetId());
    m.WriteUB1(2);
  } else {
    m.WriteUB4(0);
    m.WriteUB1(1);
  }
  if (ServiceContext->TtcVersion >= 7) m.WriteUB4(charSize);
}

// A server reads a bind's text by this label, not by the set the session
// announced: text binds carry the program's text (UTF-8, whatever set the
// session names), national text the national encoding's bytes.  LONG and
// VARCHAR values go as the caller gave them: in a set the caller named,
// under its id (a LONG is made UTF-8 for a UTF-8 session).  Values that
// are no text (and LOB locators) name none.
uint16_t TNetStatement::BindCharsetLabel(const TNetParamDescriptor& param, uint8_t wireType) {
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  const uint16_t utf8 = Utf8CharsetIdForVersion(ServiceContext->VersionNumber);
  // These two wire types cover the text binds, which EncodeBindText has put into the wire
  // encoding, so the caller's own character set no longer matters for the label.
  const bool converted = wireType == kNetTypeVarchar2 || wireType == kNetTypeChar;
  const bool asGiven = wireType == kNetTypeLong || wireType == kBindVarchar;
  // The label has to name the encoding EncodeBindText really produced for national text. A
  // big-endian UTF-16 national encoding is therefore labelled AL16UTF16, and the server's national
  // id is used otherwise from TTC version 8.
  if (param.CharsetForm == 2) {
    if (wireType == kBindClob) return 0;
    if (!converted && !asGiven) return charsets.GetServerNcharCharsetId();
    const Encoding* national = charsets.GetNcharEncoding();
    if (national == Encoding::BigEndianUnicode()) return kOraCharsetAl16Utf16;
    return ServiceContext->TtcVersion >= 8 ? charsets.GetServerNcharCharsetId() : utf8;
  }
  if (converted) return utf8;
  if (!asGiven) return 0;
  // The caller's id goes out only when it is set, differs from the session's and is not UTF-8. A
  // LONG in a UTF-8 session is the exception: WriteDynamicBindValue converts it, so it has to be
  // labelled UTF-8 even if the caller named another set.
  const uint16_t own = param.CharsetId;
  const uint16_t session = charsets.GetCharsetId();
  if (own == 0 || own == session || IsUtf8CharsetId(own) || (wireType == kNetTypeLong && IsUtf8CharsetId(session)))
    return utf8;
  return own;
}

// ---- deferral

bool TNetStatement::ExceedsLongLimit(const TNetBind& bind, uint32_t limit) const {
  // A character size set on the bind decides alone, and the byte length is then not looked at.
  if (bind.CharSize > 0) return bind.CharSize > limit;
  if (bind.DataSize > limit) return true;
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  // In these cases no further growth is reckoned with, and a DataSize within the limit is enough.
  if ((ServiceContext->TtcVersion >= 15 && limit <= 4000) || bind.CharsetForm == 2 ||
      charsets.GetCharsetId() == charsets.GetServerCharsetId())
    return false;
  const uint64_t maxChar =
      static_cast<uint64_t>(std::min(OraCharsetMaxCharSize(charsets.GetServerCharsetId()), 3));
  // Allows for growth in the server's set, at most threefold: 2000 bytes with a factor of 3 count
  // as 6000 and exceed a limit of 4000. The product is taken in 64 bits because DataSize can be
  // near 0x7FFFFFFF.
  return uint64_t{bind.DataSize} * maxChar > limit;
}

// Tells whether a value has to wait for the end of its row. WriteBindElement asks this for each
// element, and the answer depends on the description and the session, not on the length of the
// value at hand.
bool TNetStatement::IsDeferredBind(const TNetBind& bind) const {
  if (!IsTextBindType(bind.DataType) && bind.DataType != kNetTypeLong && bind.DataType != kNetTypeLongRaw)
    return false;
  // Values of a PL/SQL block stay in the order of the binds, whatever their length.
  if (IsPlsql()) return false;
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  if (IsTextBindType(bind.DataType)) {
    if (IsUtf8CharsetId(charsets.GetCharsetId()) && !IsUtf8CharsetId(bind.CharsetId) &&
        ServiceContext->TtcVersion >= 15)
      return bind.DataSize > ServiceContext->MaxVarchar;
    return ExceedsLongLimit(bind, ServiceContext->MaxVarchar);
  }
  if (bind.DataType == kNetTypeLong) {
    // Equal sizes mean LongMaxLength added nothing for conversion, so ExceedsLongLimit has to
    // allow for it. When they differ the growth is already in DataSize, and counting it again
    // would defer too early.
    if (bind.DataSize == static_cast<uint32_t>(std::max(bind.ValueSize, 0)))
      return ExceedsLongLimit(bind, ServiceContext->MaxStringSize);
    return bind.DataSize > ServiceContext->MaxStringSize;
  }
  if (bind.DataType == kNetTypeLongRaw) return bind.DataSize > ServiceContext->MaxStringSize;
  return false;
}

// ---- values

const Encoding* TNetStatement::BindTextEncoding() const {
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  const uint16_t session = charsets.GetCharsetId();
  // A UTF-8 session does not use its own encoding object: the UTF-8 form depends on the server's
  // version, and BindCharsetLabel derives its id from the same version. The two must agree or the
  // server misreads the text.
  if (!IsUtf8CharsetId(session)) return charsets.GetSessionEncoding();
  return charsets.WireEncodingForCharset(Utf8CharsetIdForVersion(ServiceContext->VersionNumber));
}

// Finds the length of the caller's text, then converts it to the encoding the bind is labelled
// with. The result is a view of BindValueBytes and lasts until the next value is encoded. Empty
// text gives an empty span, which is sent just like a null.
std::span<const uint8_t> TNetStatement::EncodeBindText(const TNetBind& bind, const uint8_t* value,
                                                       const uint8_t* length) {
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  const uint16_t sourceId = bind.CharsetId ? bind.CharsetId : charsets.GetClientCharsetId();
  const Encoding* target = bind.CharsetForm == 2 ? charsets.GetNcharEncoding() : BindTextEncoding();
  const bool terminated = IsTerminatedBindType(bind.DataType);
  const size_t size = static_cast<size_t>(std::max(bind.ValueSize, 0));
  TBytes& out = BindValueBytes;
  out.clear();

  if (IsUtf16BindCharset(sourceId)) {
    // Counted in whole units: a 7-byte buffer holds 3, and the odd byte is not read.
    const size_t capacity = size / 2;
    auto unitAt = [value](size_t i) { return ReadBindScalar<char16_t>(value + 2 * i); };
    size_t count = 0;
    if (terminated) {
      while (count < capacity && unitAt(count) != 0) ++count;
      if (count == capacity) RaiseDBError(kBindMissingNullCode, std::string(SBindMissingNull) + "\n");
    } else if (length) {
      // Host-order UTF-16 lengths count units; AL16UTF16 ones, as the
      // client libraries that bind it give them, count bytes.
      const uint16_t given = ReadBindScalar<uint16_t>(length);
      // An odd byte count would split a unit. A given length of 10 means 5 units for AL16UTF16 but
      // 10 units for host-order UTF-16.
      if (sourceId == kOraCharsetAl16Utf16 && given % 2 != 0)
        RaiseDBError(kBindConversionCode, std::string(SBindConversion) + "\n");
      count = sourceId == kOraCharsetAl16Utf16 ? given / 2 : given;
      if (count > capacity) RaiseBindTooLong(bind, uint64_t{count} * 2, uint64_t{capacity} * 2);
    } else {
      while (count < capacity && unitAt(count) != 0) ++count;
    }
    if (count == 0) return {};
    // The units are copied so that they are aligned and can be swapped in place without touching
    // the caller's buffer. After the swap BindUnits is in host order for both ids, which the
    // conversions below expect.
    BindUnits.resize(count);
    std::memcpy(BindUnits.data(), value, count * 2);
    if (sourceId == kOraCharsetAl16Utf16) SwapUtf16InPlace(BindUnits.data(), static_cast<uint32_t>(count * 2));
    if (target == Encoding::BigEndianUnicode()) {
      out.resize(count * 2);
      SwapUtf16Copy(BindUnits.data(), out.data(), static_cast<uint32_t>(count * 2));
    } else if (target == Encoding::UTF8()) {
      // One UTF-16 unit never takes more than 3 UTF-8 bytes (a pair takes 4).
      out.resize(count * 3);
      // The buffer was sized for the worst case and is now cut to what the conversion wrote.
      out.resize(Utf16ToUtf8Buffer(out.data(), static_cast<uint32_t>(out.size()), BindUnits.data(),
                                   static_cast<uint32_t>(count)));
    } else {
      out = target->GetBytes(std::u16string_view(BindUnits.data(), count));
    }
  } else {
    const uint8_t* end = value + size;
    size_t count = 0;
    if (terminated) {
      // The search stops at the end of the buffer, so a value without a terminator raises instead
      // of running into the memory behind it.
      const auto* zero = std::find(value, end, uint8_t{0});
      if (zero == end) RaiseDBError(kBindMissingNullCode, std::string(SBindMissingNull) + "\n");
      count = static_cast<size_t>(zero - value);
    } else if (length) {
      count = ReadBindScalar<uint16_t>(length);
      // The caller's length is checked before the bytes are read; a length of 30 in a 20-byte
      // buffer is refused.
      if (count > size) RaiseBindTooLong(bind, count, size);
    } else {
      count = static_cast<size_t>(std::find(value, end, uint8_t{0}) - value);
    }
    if (count == 0) return {};
    const Encoding* source = charsets.EncodingForCharset(sourceId);
    const std::span<const uint8_t> bytes(value, count);
    if (source == target) {
      out.assign(bytes.begin(), bytes.end());
    } else if (source == Encoding::UTF8() && target == Encoding::BigEndianUnicode()) {
      // UTF-8 text never has more UTF-16 units than bytes, since even a 4-byte character gives
      // only 2 units. So count units are room enough.
      BindUnits.resize(count);
      const uint32_t units =
          Utf8ToUtf16Buffer(BindUnits.data(), static_cast<uint32_t>(count), value, static_cast<uint32_t>(count));
      out.resize(size_t{units} * 2);
      SwapUtf16Copy(BindUnits.data(), out.data(), units * 2);
    } else {
      out = Encoding::Convert(source, target, bytes);
    }
  }
  return out;
}

// The element holds a pointer to a descriptor. A null pointer or a descriptor without a value
// gives an empty span, sent as a null; a descriptor of the wrong class raises.
std::span<const uint8_t> TNetStatement::EncodeBindDateTime(const TNetBind& bind, const uint8_t* value) {
  TBytes& out = BindValueBytes;
  out.clear();
  TNetHandle* handle = BindHandleAt(value);
  if (!handle) return {};
  if (bind.DataType == kBindIntervalYM || bind.DataType == kBindIntervalDS) {
    auto* interval = ClassCast<TNetIntervalDescriptor>(handle);
    if (!interval) RaiseDBError(kBindConversionCode, std::string(SBindConversion) + "\n");
    out.assign(interval->Value->Data().begin(), interval->Value->Data().end());
    return out;
  }
  auto* timestamp = ClassCast<TNetTimestampDescriptor>(handle);
  if (!timestamp) RaiseDBError(kBindConversionCode, std::string(SBindConversion) + "\n");
  // This is a view of the descriptor's own bytes. For a plain TIMESTAMP it is returned as it is,
  // so the result is valid only while the descriptor is left unchanged.
  const std::span<const uint8_t> stored = timestamp->Value.Bytes();
  if (stored.empty()) return {};
  // A plain TIMESTAMP goes as the descriptor holds it.
  if (bind.DataType == kBindTimeStamp) return stored;
  TOCIDateTimeBytes moved;
  if (bind.DataType == kBindTimeStampTZ) {
    TimeStampTZToUTC(moved, stored, ServiceContext->TzMismatch);
  } else if (bind.DataType == kBindTimeStampLTZ) {
    // The value is a reading of the session's clock; the server reads a
    // WITH LOCAL TIME ZONE value in the database's zone.
    TOCIDateTimeBytes clock;
    ShownClock(clock, timestamp->Value);
    SessionToLocalTimeZone(moved, clock.Bytes(), SessionZone(), ServiceContext->DbTimeZoneMinutes);
  } else {
    moved.Assign(stored);
  }
  out.assign(moved.Bytes().begin(), moved.Bytes().end());
  return out;
}

// The returned span may point into BindValueBytes, into a descriptor or into the caller's buffer.
// It must be used before the next value is encoded, which is why WriteBindElement copies the bytes
// of a deferred value.
std::span<const uint8_t> TNetStatement::EncodeBindValue(const TNetBind& bind, const uint8_t* value,
                                                        const uint8_t* length) {
  TBytes& out = BindValueBytes;
  out.clear();
  if (!value) return {};
  const size_t size = static_cast<size_t>(std::max(bind.ValueSize, 0));
  std::span<const uint8_t> bytes;
  switch (bind.DataType) {
    case kNetTypeVarchar2:
    case kNetTypeString:
    case kNetTypeChar:
    case kNetTypeCharZ:
      bytes = EncodeBindText(bind, value, length);
      break;
    case kBindInteger:
    case kBindUnsigned: {
      // Without a size there is nothing to read. The width rules below would otherwise take a byte
      // from an empty buffer.
      if (size == 0) RaiseBindTooLong(bind, 1, 0);
      TOCINumberValue number;
      if (bind.DataType == kBindInteger) {
        // Odd sizes fall back to the next smaller integer: 1 reads 8 bits, 2 and 3 read 16, 4 to 7
        // read 32, and 8 or more read 64. The read therefore stays within the buffer.
        const int64_t v = size <= 1   ? ReadBindScalar<int8_t>(value)
                          : size <= 3 ? ReadBindScalar<int16_t>(value)
                          : size > 7  ? ReadBindScalar<int64_t>(value)
                                      : ReadBindScalar<int32_t>(value);
        TOCINumber::FromInt64(v, number);
      } else {
        const uint64_t v = size < 2   ? ReadBindScalar<uint8_t>(value)
                           : size <= 3 ? ReadBindScalar<uint16_t>(value)
                           : size > 7  ? ReadBindScalar<uint64_t>(value)
                                       : ReadBindScalar<uint32_t>(value);
        // FromInt64 takes a signed value, so numbers from 9223372036854775808 up go through their
        // decimal text; a cast would make them negative.
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
          TOCINumber::FromInt64(static_cast<int64_t>(v), number);
        else
          TOCINumber::FromText(BindDecimal(v), number);
      }
      out.assign(number.Value().begin(), number.Value().end());
      bytes = out;
      break;
    }
    case kBindFloat: {
      // A 4-byte buffer holds a float, as the client library reads it.
      if (size != sizeof(float) && size != sizeof(double)) RaiseBindTooLong(bind, size, sizeof(double));
      TOCINumberValue number;
      const double v = size == sizeof(float) ? double{ReadBindScalar<float>(value)} : ReadBindScalar<double>(value);
      // A NUMBER column could hold an infinity in its legacy form, but a
      // float bound for a NUMBER is refused as other clients refuse it; the
      // specials travel as BINARY_DOUBLE or BINARY_FLOAT binds.
      if (std::isinf(v)) RaiseDBError(kBindNumberOverflowCode, Format(SOraNumberNotValid, {FloatToStr(v)}));
      // The exception of the number conversion is turned into a database error with the client's
      // overflow code, keeping its message.
      try {
        TOCINumber::FromDouble(v, number);
      } catch (const Exception& e) {
        RaiseDBError(kBindNumberOverflowCode, e.Message());
      }
      out.assign(number.Value().begin(), number.Value().end());
      bytes = out;
      break;
    }
    case kBindVarnum: {
      // The first byte counts the NUMBER bytes behind it. With a 22-byte buffer and a first byte
      // of 3, bytes 1 to 3 are sent. A size of 0 gives a count of 0 and fails the next test, since
      // one byte is still needed.
      const size_t count = size > 0 ? value[0] : 0;
      if (count + 1 > size) RaiseBindTooLong(bind, count + 1, size);
      out.assign(value + 1, value + 1 + count);
      bytes = out;
      break;
    }
    case kBindBinaryFloat:
    case kBindBinaryFloatNative: {
      if (size < sizeof(float)) RaiseBindTooLong(bind, sizeof(float), size);
      const auto wire = TNetBinaryFloat::ToBytes(ReadBindScalar<float>(value));
      // Copied to the member buffer because wire ends with this block and the returned span must
      // outlive it.
      out.assign(wire.begin(), wire.end());
      bytes = out;
      break;
    }
    case kBindBinaryDouble:
    case kBindBinaryDoubleNative: {
      if (size < sizeof(double)) RaiseBindTooLong(bind, sizeof(double), size);
      const auto wire = TNetBinaryDouble::ToBytes(ReadBindScalar<double>(value));
      out.assign(wire.begin(), wire.end());
      bytes = out;
      break;
    }
    case kBindTimeStamp:
    case kBindTimeStampTZ:
    case kBindTimeStampLTZ:
    case kBindIntervalYM:
    case kBindIntervalDS:
      bytes = EncodeBindDateTime(bind, value);
      break;
    case kBindRowidDescriptor: {
      auto* rowid = dynamic_cast<TNetRowidDescriptor*>(BindHandleAt(value));
      // A null handle or one of another class leaves the value empty, which is sent as a null and
      // does not raise.
      if (rowid) {
        const std::string text = RowidDescriptorText(*rowid);
        out.assign(text.begin(), text.end());
      }
      bytes = out;
      break;
    }
    default: {
      // NUMBER, DATE, RAW and LONG values, among others, arrive here. Without a length pointer the
      // whole buffer is the value, with no search for a terminator.
      const size_t count = length ? ReadBindScalar<uint16_t>(length) : size;
      if (count > size) RaiseBindTooLong(bind, count, size);
      // The caller's bytes as they are: every use copies them at once.
      bytes = std::span<const uint8_t>(value, count);
      break;
    }
  }
  // The last check sees the encoded length, so text that fits its buffer can still fail after
  // growing: 41 bytes against a described 40 raise. A DataSize of 0 means no limit was set.
  if (bind.DataSize > 0 && bytes.size() > bind.DataSize) RaiseBindTooLong(bind, bytes.size(), bind.DataSize);
  return bytes;
}

// Gathers the whole value of a LONG or LONG RAW, from a plain buffer or piece by piece from the
// caller's callback, and writes it as one CLR. A value that is null or has no bytes goes out with
// length 0.
void TNetStatement::WriteDynamicBindValue(TNetBind& bind, const uint8_t* value, const uint8_t* indicator,
                                          const uint8_t* length) {
  TNetMarshaller& m = *Marshaller;
  TBytes gathered;
  if (!bind.InCallback) {
    // A LONG bound to a plain buffer: its bytes, as any other value.
    if (!indicator || ReadBindScalar<int16_t>(indicator) == 0) {
      const auto bytes = EncodeBindValue(bind, value, length);
      gathered.assign(bytes.begin(), bytes.end());
    }
  } else {
    const auto callback = reinterpret_cast<TOCICallbackInBind>(bind.InCallback);
    uint8_t piece = kBindPieceFirst;
    int32_t emptyPieces = 0;
    for (;;) {
      void* buffer = nullptr;
      uint32_t count = 0;
      void* pieceIndicator = nullptr;
      // The callback fills in the buffer, its length, the piece and a null indicator for the
      // current row. An answer other than "continue" abandons the statement with an error, since a
      // half-gathered value cannot be sent.
      if (callback(bind.InContext, bind.CallerBind().AsHandle(), BindRow, 0, &buffer, &count, &piece, &pieceIndicator) !=
          kBindCallbackContinue)
        RaiseDBError(kBindCallbackCode, std::string(SBindCallback) + "\n");
      const int16_t pieceNull =
          pieceIndicator ? ReadBindScalar<int16_t>(static_cast<const uint8_t*>(pieceIndicator)) : 0;
      if (count > 0 && pieceNull == 0 && buffer) {
        // The total must fit the int32_t length that WriteCLR takes, so it is checked before the
        // piece is appended.
        if (gathered.size() + count > kBindLongUnbounded)
          RaiseBindTooLong(bind, gathered.size() + count, kBindLongUnbounded);
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        gathered.insert(gathered.end(), bytes, bytes + count);
        // Only empty pieces in direct succession count towards the limit; a slow source that
        // returns data now and then is not cut off.
        emptyPieces = 0;
      } else if (++emptyPieces > kBindMaxEmptyPieces) {
        RaiseDBError(kBindCallbackCode, std::string(SBindCallback) + " (no last piece)\n");
      }
      // Tested after the bytes were appended, so data handed over together with the last piece is
      // kept.
      if (piece == kBindPieceLast || piece == kBindPieceOne) break;
      if (piece == kBindPieceFirst) piece = kBindPieceNext;
    }
  }
  TNetSessionCharsets& charsets = ServiceContext->Charsets;
  // Converted only once all pieces are joined, because a character may be split between two
  // pieces. LONG RAW is binary and is left as it is.
  if (bind.DataType == kNetTypeLong && !gathered.empty() && IsUtf8CharsetId(charsets.GetCharsetId())) {
    const Encoding* source =
        charsets.EncodingForCharset(bind.CharsetId ? bind.CharsetId : charsets.GetClientCharsetId());
    if (source != BindTextEncoding()) gathered = Encoding::Convert(source, BindTextEncoding(), gathered);
  }
  m.WriteCLR(gathered.data(), static_cast<int32_t>(gathered.size()));
}

// ---- bind rows

void TNetStatement::WriteBindElement(TNetBind& bind, uint32_t index, std::vector<TDeferredBindValue>& deferred) {
  TNetMarshaller& m = *Marshaller;
  const TBindElementAt element = BindElementAt(bind, index);
  // Any indicator other than 0 sends a null; without an indicator the value counts as present.
  const bool present = !element.Indicator || ReadBindScalar<int16_t>(element.Indicator) == 0;
  // Gives WriteCLR a valid address for values of length 0, whose span may have a null pointer.
  const uint8_t none = 0;
  switch (bind.DataType) {
    case kBindClob:
    case kBindBlob:
    case kBindBfile:
    case kBindCfile:
    {
      // The image the caller's locator holds, cut to the length its first
      // two bytes give, behind a UB4 with its length.
      const auto* locator = present && element.Value ? dynamic_cast<TNetLobLocator*>(BindHandleAt(element.Value))
                                                      : nullptr;
      std::span<const uint8_t> image;
      if (locator) image = locator->Locator;
      if (!image.empty() && Marshaller->TtcVersion >= 6) {
        // The first two bytes hold the big-endian length of what follows them: 00 54 means 84 + 2
        // = 86 bytes. The smaller of this and the held size is used, so a wrong length cannot read
        // past the image.
        if (image.size() >= 2) image = image.first(std::min<size_t>(image.size(), (image[0] << 8 | image[1]) + 2u));
        m.WriteUB4(static_cast<uint32_t>(image.size()));
      }
      m.WriteCLR(image.empty() ? &none : image.data(), static_cast<int32_t>(image.size()));
      return;
    }
    case kNetTypeLong:
    case kNetTypeLongRaw:
      // A deferred LONG only records its addresses here. Its callback is not called until
      // WriteBindRow reaches the end of the row.
      if (IsDeferredBind(bind))
        deferred.push_back({&bind, {}, true, element.Value, element.Indicator, element.Length});
      else
        WriteDynamicBindValue(bind, element.Value, element.Indicator, element.Length);
      return;
    case kBindCursor:
    case kBindResultSet: {
      // A missing handle, or one that is no statement, sends cursor id 0. The indicator is not
      // looked at for cursors.
      auto* cursor = element.Value ? dynamic_cast<TNetStatement*>(BindHandleAt(element.Value)) : nullptr;
      uint8_t id[3];
      const size_t count = BindCursorIdBytes(cursor ? cursor->CursorId : 0, id);
      m.WriteCLR(id, static_cast<int32_t>(count));
      return;
    }
    case kBindObject: {
      // The bind's value is the object itself; without an indicator, or
      // null, it sends an empty image.
      TBytes image;
      auto* object = element.Value ? dynamic_cast<TNetObjectValue*>(TNetHandle::FromHandle(element.Value)) : nullptr;
      if (element.Indicator && ReadBindScalar<int16_t>(element.Indicator) == 0 && object && bind.TypeDescriptor)
        image = bind.TypeDescriptor->Pickle(*object);
      // This header goes out for a null object too, with an image length of 0; only the CLR with
      // the image itself is then left out.
      m.WriteZeros(3);
      m.WriteUB2(0);
      m.WriteUB4(static_cast<uint32_t>(image.size()));
      m.WriteUB4(1);
      if (!image.empty()) m.WriteCLR(image.data(), static_cast<int32_t>(image.size()));
      return;
    }
    case kBindRef: {
      auto* ref = element.Value ? dynamic_cast<TNetRefValue*>(TNetHandle::FromHandle(element.Value)) : nullptr;
      // As with objects, a REF without an indicator is sent as a null.
      const bool sent = element.Indicator && ReadBindScalar<int16_t>(element.Indicator) == 0 && ref;
      if (sent && !ref->RefBytes.empty())
        m.WriteCLR(ref->RefBytes.data(), static_cast<int32_t>(ref->RefBytes.size()));
      else
        m.WriteCLR(&none, 0);
      return;
    }
    default:
      break;
  }
  const std::span<const uint8_t> bytes =
      present ? EncodeBindValue(bind, element.Value, element.Length) : std::span<const uint8_t>();
  if (IsDeferredBind(bind))
    deferred.push_back(
        {&bind, TBytes(bytes.begin(), bytes.end()), false, element.Value, element.Indicator, element.Length});
  else
    m.WriteCLR(bytes.empty() ? &none : bytes.data(), static_cast<int32_t>(bytes.size()));
}

// ---- rows straight into the packet

bool TNetStatement::PlanBindRows(const TNetBindRefs& binds) {
  BindRowPlan.clear();
  BindRowStarts = false;
  BindRowMaxBytes = 0;
  // WriteBindRowDirect puts a single length byte before each value, so it serves only this CLR
  // form.
  if (Marshaller->ClrRep != 2) return false;
  for (size_t i = 0; i < binds.size(); ++i) {
    // A bind beyond the end of BindDirections counts as inbound. WriteBindRow has the same test,
    // and the two must select the same binds.
    if (i < BindDirections.size() && !(BindDirections[i] & kBindDirectionIn)) continue;
    const TNetBind& bind = *binds[i];
    // Set before the type is looked at, because WriteBindRow also writes the message byte for an
    // inbound bind without a type, though no value follows it.
    BindRowStarts = true;
    if (bind.MaxArrayLength > 0) return false;
    TBindRowDirect direct{};
    // The types whose value EncodeBindValue takes as the caller's bytes
    // and WriteBindElement sends without deferral, and the plain TIMESTAMP
    // descriptor, which goes as it holds its bytes.
    switch (bind.DataType) {
      case 0:
        continue;
      case kNetTypeNumber:
      case kBindDate:
      case kBindRaw:
        direct.Kind = TBindRowDirect::TKind::CallerBytes;
        break;
      case kBindTimeStamp:
        direct.Kind = TBindRowDirect::TKind::TimeStamp;
        break;
      default:
        return false;
    }
    direct.Size = static_cast<size_t>(std::max(bind.ValueSize, 0));
    direct.Value = static_cast<const uint8_t*>(bind.ValuePtr);
    direct.Indicator = reinterpret_cast<const uint8_t*>(bind.IndicatorPtr);
    direct.Length = reinterpret_cast<const uint8_t*>(bind.LengthPtr);
    direct.ValueSkip = bind.ValueSkip ? bind.ValueSkip : direct.Size;
    direct.IndicatorSkip = bind.IndicatorSkip ? bind.IndicatorSkip : sizeof(int16_t);
    direct.LengthSkip = bind.LengthSkip ? bind.LengthSkip : sizeof(uint16_t);
    // Longer values go by the general writer: the caller's or the
    // description's limit is passed (it raises), or a CLR's long form.
    size_t most = direct.Kind == TBindRowDirect::TKind::TimeStamp ? OraTimeStampTZSize : direct.Size;
    // A value may use neither more than its buffer nor more than its description, nor more than
    // one length byte can announce in the short form. A RAW buffer of 2000 bytes thus stays in the
    // plan, and only rows whose value is too long for it go the general way.
    if (bind.DataSize > 0) most = std::min<size_t>(most, bind.DataSize);
    direct.MaxBytes = std::min<size_t>(most, kClrMaxShort);
    // One length byte and the longest value for each bind; the sum is the room WriteBindRowDirect
    // asks for, so its copies need no checks of their own against the packet's end.
    BindRowMaxBytes += 1 + direct.MaxBytes;
    BindRowPlan.push_back(direct);
  }
  if (BindRowStarts) ++BindRowMaxBytes;
  return true;
}

// Writes one row by the plan, or returns false with neither the packet position nor BindRow moved.
// Bytes already copied into the reserved room do not count until Wrote is called, so WriteBindRow
// can start the same row afresh.
bool TNetStatement::WriteBindRowDirect() {
  TNetMarshaller& m = *Marshaller;
  // Room for the longest row the plan allows; the bytes go in one pass
  // and count only once the row is whole.
  uint8_t* const start = m.RoomFor(BindRowMaxBytes);
  if (!start) return false;
  uint8_t* at = start;
  if (BindRowStarts) *at++ = kBindRowMessage;
  const size_t row = BindRow;
  for (const TBindRowDirect& direct : BindRowPlan) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const bool present =
        !direct.Indicator || ReadBindScalar<int16_t>(direct.Indicator + row * direct.IndicatorSkip) == 0;
    if (present && direct.Value) {
      const uint8_t* value = direct.Value + row * direct.ValueSkip;
      if (direct.Kind == TBindRowDirect::TKind::TimeStamp) {
        if (TNetHandle* handle = BindHandleAt(value)) {
          // The cast below needs exactly this class. Any other handle is left to the general
          // writer, which raises if the class does not fit.
          if (handle->ClassType() != TNetTimestampDescriptor::StaticClass()) return false;
          const std::span<const uint8_t> stored = static_cast<TNetTimestampDescriptor*>(handle)->Value.Bytes();
          data = stored.data();
          size = stored.size();
        }
      } else {
        data = value;
        size = direct.Length ? ReadBindScalar<uint16_t>(direct.Length + row * direct.LengthSkip) : direct.Size;
      }
      // Checked before the length byte is written: a larger size would not fit the reserved room,
      // and the general writer either raises for it or uses the long form.
      if (size > direct.MaxBytes) return false;
    }
    *at++ = static_cast<uint8_t>(size);
    // The sizes a DATE and a TIMESTAMP have, copied at a fixed size.
    if (size == OraDateSize)
      std::memcpy(at, data, OraDateSize);
    else if (size == OraTimeStampSize)
      std::memcpy(at, data, OraTimeStampSize);
    else if (size != 0)
      std::memcpy(at, data, size);
    at += size;
  }
  // The row counts from here on; no return of false may follow, or the row would be sent twice.
  m.Wrote(static_cast<size_t>(at - start));
  ++BindRow;
  return true;
}

// Writes rows from BindRow onwards. The direct writer may decline a single row, for instance for
// want of room; only that row takes the general writer and the next one tries the direct way
// again. Either writer moves BindRow on by one.
void TNetStatement::WriteBindRows(TNetBindRefs& binds, uint32_t rows) {
  if (rows == 0) return;
  if (!PlanBindRows(binds)) {
    for (uint32_t i = 0; i < rows; ++i) WriteBindRow(binds);
    return;
  }
  for (uint32_t i = 0; i < rows; ++i)
    if (!WriteBindRowDirect()) WriteBindRow(binds);
}

void TNetStatement::WriteBindRow(TNetBindRefs& binds) {
  TNetMarshaller& m = *Marshaller;
  std::vector<TDeferredBindValue> deferred;
  // The message byte goes before the first inbound bind, so a statement with output binds only
  // writes nothing for the row.
  bool started = false;
  for (size_t i = 0; i < binds.size(); ++i) {
    if (i < BindDirections.size() && !(BindDirections[i] & kBindDirectionIn)) continue;
    TNetBind& bind = *binds[i];
    if (!started) {
      m.WriteUB1(kBindRowMessage);
      started = true;
    }
    if (bind.MaxArrayLength > 0) {
      // An array sends its element count, even when it is 0, and then its elements from index 0.
      // The other binds take the element at BindRow.
      const uint32_t count = BindElementCount(bind);
      m.WriteUB4(count);
      for (uint32_t e = 0; e < count; ++e) WriteBindElement(bind, e, deferred);
    } else if (bind.DataType != 0) {
      WriteBindElement(bind, BindRow, deferred);
    }
  }
  // Long values come after the short ones, in the order of their binds. The addresses they hold
  // must still be valid here, as must the caller's callback data.
  for (TDeferredBindValue& value : deferred) {
    if (value.Dynamic)
      WriteDynamicBindValue(*value.Bind, value.Value, value.Indicator, value.Length);
    else
      m.WriteCLR(value.Bytes.data(), static_cast<int32_t>(value.Bytes.size()));
  }
  ++BindRow;
}

}  // namespace kx

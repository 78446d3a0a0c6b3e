#include "oracle/call/OraLob.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/KxCollation.h"
#include "core/KxUtf.h"
#include "core/KxWaitHook.h"
#include "oracle/call/OraCall.h"
#include "oracle/call/OraCharset.h"
#include "oracle/call/OraEnvironment.h"
#include "oracle/call/OraError.h"
#include "oracle/call/OraHome.h"

namespace kx {
namespace {

// Temporary LOB kinds and duration of OCILobCreateTemporary.
constexpr uint8_t kLobTempBlob = 1;
constexpr uint8_t kLobTempClob = 2;
constexpr uint16_t kLobDurationSession = 10;
// Character-set forms.
constexpr uint8_t kLobFormImplicit = 1;
constexpr uint8_t kLobFormNational = 2;
// UTF-16 in host byte order: the id of reads and writes of a UTF-16 body.
constexpr uint16_t kLobCharsetUtf16 = 1000;
// The UTF-8 character sets (UTF8 870 to 873, AL32UTF8 873).
constexpr uint16_t kLobCharsetUtf8First = 870;
constexpr uint16_t kLobCharsetUtf8Last = 873;
// OCILobRead2 "to the end": the largest 32-bit amount, no character count.
constexpr uint64_t kLobReadAll = 4294967295u;
constexpr uint8_t kLobPieceFirst = 1;
constexpr uint8_t kLobPieceNext = 2;
constexpr uint8_t kLobOnePiece = 0;
constexpr uint8_t kLobFileReadOnly = 1;
constexpr uint32_t kLobAttrEmpty = 45;
// Oracle error of OCILobFileExists for a directory or file that is not there.
constexpr int32_t kLobNoSuchFile = 22285;
constexpr uint16_t kLobClient81 = 8100;
constexpr uint16_t kLobClient90 = 9000;
constexpr uint16_t kLobClient100 = 10000;
constexpr uint16_t kLobClient110 = 11000;
// Characters of each name buffer of OCILobFileGetName.
constexpr uint32_t kLobFileNameChars = 255;

// Whether an 8-bit body's piece may end inside a UTF-8 character: the UTF-8
// sets, and 0, the client's own set, in which this program's 8-bit text is
// UTF-8.
bool IsUtf8LobCharset(uint16_t charsetId) {
  return charsetId == 0 || (charsetId >= kLobCharsetUtf8First && charsetId <= kLobCharsetUtf8Last);
}

// The largest body read into one piece of its own size (a piece's size is
// a 32-bit signed count, its header included).
constexpr uint64_t kMaxWholeLobPiece = INT32_MAX - 4096;

// Units one read of a LOB with caching off asks for at most, and the most
// bytes of 8-bit text a UTF-16 unit can make.
constexpr uint64_t kUncachedReadUnits = 65536;
constexpr uint32_t kMaxBytesPerUnit = 4;

uint32_t ClampToSize(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Text held `width` bytes a character (1: Latin-1, 4: code points) from
// character `at` on as UTF-16 units into `out` (room for `room` units, at
// least 2): the units written, never the first of a pair alone; `at`
// moves past the characters taken.
size_t TextUnits(std::span<const uint8_t> storage, uint8_t width, size_t& at, char16_t* out, size_t room) {
  const size_t characters = storage.size() / width;
  if (width == 1) {
    const size_t n = std::min(room, characters - at);
    WidenToUtf16Units(storage.data() + at, out, n);
    at += n;
    return n;
  }
  size_t made = 0;
  for (; at < characters; ++at) {
    uint32_t c;
    std::memcpy(&c, storage.data() + at * 4, 4);
    if (made + (c < 0x10000 ? 1 : 2) > room) break;
    made += WriteUtf16CodePoint(c, out + made);
  }
  return made;
}

// Calls put(units, count, more) for each run of UTF-16 made from text held
// `width` bytes a character, one write's worth at a time; `more` tells
// whether runs follow.
template <class Put>
void ForEachTextRun(std::span<const uint8_t> storage, uint8_t width, Put&& put) {
  std::vector<char16_t> units(static_cast<size_t>(LobWritePieceSize) / 2);
  const size_t characters = storage.size() / width;
  for (size_t at = 0; at < characters;) {
    const size_t made = TextUnits(storage, width, at, units.data(), units.size());
    put(units.data(), made, at < characters);
  }
}

}  // namespace

// ---- TOraLob ----

TOraLob::TOraLob(TOCISvcCtx* svcCtx)
    : TCompressedBlob(false), FSvcCtx(svcCtx), FLocatorCell(std::make_unique<void*>(nullptr)) {}

TOraLob::~TOraLob() {
  try {
    FreeValue();
  } catch (const Exception&) {
    // A server that refuses to free a temporary LOB is not worth a failing
    // release; the session frees it at its end.
  }
}

uint32_t TOraLob::DescriptorType() const { return OCI_DTYPE_LOB; }

void TOraLob::Check(int32_t status) const { FSvcCtx->OCI8API->CheckOCIStatus(status, FSvcCtx); }

uint16_t TOraLob::ClientVersion() const { return FSvcCtx && FSvcCtx->Home ? FSvcCtx->Home->Version : 0; }

void TOraLob::AllocLob() {
  if (LocatorCell()) return;
  CheckSession();
  void* locator = nullptr;
  Check(FSvcCtx->OCI8API->OCIDescriptorAlloc(FSvcCtx->EnvHandle, &locator, DescriptorType(), 0, nullptr));
  LocatorCell() = locator;
  FOwnsLocator = true;
}

void* TOraLob::GetOCILobLocator() {
  AllocLob();
  return LocatorCell();
}

void** TOraLob::GetOCILobLocatorPtr() {
  AllocLob();
  return FLocatorCell.get();
}

TOraLob* TOraLob::AttachLocator(void* locator) {
  FreeValue();
  FServerBodyEmpty = false;
  LocatorCell() = locator;
  if (!locator) return nullptr;
  FOwnsLocator = false;
  return this;
}

void TOraLob::FreeValue() {
  void*& locator = LocatorCell();
  if (!locator) return;
  // The descriptor goes even when the server refuses to free the temporary
  // LOB; the error passes on afterwards.
  std::exception_ptr failure;
  try {
    if (FOwnsLocator && FSvcCtx && IsTemporary() && LocatorIsInit())
      Check(OCIBlocking(*FSvcCtx, [&] {
        return FSvcCtx->OCI8API->OCILobFreeTemporary(FSvcCtx->Handle, FSvcCtx->ErrorHandle, locator);
      }));
  } catch (...) {
    failure = std::current_exception();
  }
  void* freed = std::exchange(locator, nullptr);
  const bool owned = std::exchange(FOwnsLocator, false);
  FServerBodyEmpty = false;
  CharsetForm = 0;
  if (owned && FSvcCtx) FSvcCtx->OCI8API->OCIDescriptorFree(freed, OCI_DTYPE_LOB);
  if (failure) std::rethrow_exception(failure);
}

TSharedRef<TBlob> TOraLob::CreateOfSameKind() const {
  TSharedRef<TOraLob> made = Create(FSvcCtx);
  made->LobType = LobType;
  made->MaxCharSize = MaxCharSize;
  made->CharsetId = CharsetId;
  made->CharsetForm = CharsetForm;
  made->SetIsUnicode(IsUnicode());
  return TSharedRef<TBlob>::Adopt(made.Detach());
}

void TOraLob::CheckAlloc() const {
  if (!*FLocatorCell) RaiseOCIException(SLobNotAllocated);
}

void TOraLob::CheckSession() const {
  if (!FSvcCtx) RaiseOCIException(SLobSvcCtxNotDefined);
}

void TOraLob::CheckInit() {
  if (!LocatorIsInit()) RaiseOCIException(SLobNotInited);
}

bool TOraLob::LocatorIsInit() {
  CheckAlloc();
  CheckSession();
  int32_t flag = 0;
  Check(FSvcCtx->OCI8API->OCILobLocatorIsInit(FSvcCtx->EnvHandle, FSvcCtx->ErrorHandle, LocatorCell(), &flag));
  return flag != 0;
}

bool TOraLob::IsTemporary() {
  if (ClientVersion() < kLobClient81) return false;
  CheckAlloc();
  int32_t flag = 0;
  Check(FSvcCtx->OCI8API->OCILobIsTemporary(FSvcCtx->EnvHandle, FSvcCtx->ErrorHandle, LocatorCell(), &flag));
  return flag != 0;
}

uint32_t TOraLob::GetLength() {
  CheckAlloc();
  CheckSession();
  if (!LocatorIsInit()) return 0;
  uint32_t length = 0;
  TOCISvcCtx& ctx = *FSvcCtx;
  void* locator = LocatorCell();
  Check(OCIBlocking(ctx, [&] { return ctx.OCI8API->OCILobGetLength(ctx.Handle, ctx.ErrorHandle, locator, &length); }));
  return length;
}

void TOraLob::ReadCharsetForm() {
  if (CharsetForm != 0) return;
  uint8_t form = 0;
  Check(FSvcCtx->OCI8API->OCILobCharSetForm(FSvcCtx->EnvHandle, FSvcCtx->ErrorHandle, LocatorCell(), &form));
  CharsetForm = form;
  if (form == kLobFormNational) LobType = ltNClob;
}

void TOraLob::CreateTemporary(TLobType lobType) {
  CheckSession();
  FSvcCtx->Home->CheckOCI81();
  FreeValue();
  uint8_t tempType = 0;
  switch (lobType) {
    case ltBlob:
      CharsetForm = kLobFormImplicit;
      tempType = kLobTempBlob;
      break;
    case ltClob:
      CharsetForm = kLobFormImplicit;
      tempType = kLobTempClob;
      break;
    case ltNClob:
      CharsetForm = kLobFormNational;
      tempType = kLobTempClob;
      break;
    default:
      throw Exception(SLobInvalidType);
  }
  LobType = lobType;
  AllocLob();
  const uint8_t form = ClientVersion() >= kLobClient90 ? CharsetForm : 0;
  Check(OCIBlocking(*FSvcCtx, [&] {
    return FSvcCtx->OCI8API->OCILobCreateTemporary(FSvcCtx->Handle, FSvcCtx->ErrorHandle, LocatorCell(), 0, form,
                                                   tempType, FLobCached ? 1 : 0, kLobDurationSession);
  }));
  FServerBodyEmpty = true;
}

void TOraLob::SetCached(bool value) {
  if (value == FLobCached) return;
  if (!value && !GetData()->IsNullValue()) {
    EndBorrowedBody();
    GetData()->Truncate(0);
    NeedRead = true;
  }
  FLobCached = value;
}

void TOraLob::SetEmptyLocator() {
  uint32_t empty = 0;
  Check(FSvcCtx->OCI8API->OCIAttrSet(GetOCILobLocator(), OCI_DTYPE_LOB, &empty, 0, kLobAttrEmpty,
                                     FSvcCtx->ErrorHandle));
}

void TOraLob::EnableBuffering() {
  CheckAlloc();
  CheckSession();
  Check(FSvcCtx->OCI8API->OCILobEnableBuffering(FSvcCtx->Handle, FSvcCtx->ErrorHandle, LocatorCell()));
}

void TOraLob::DisableBuffering() {
  CheckAlloc();
  CheckSession();
  Check(FSvcCtx->OCI8API->OCILobDisableBuffering(FSvcCtx->Handle, FSvcCtx->ErrorHandle, LocatorCell()));
}

void TOraLob::CheckValue() {
  if (BorrowsBody()) AdoptBorrowedBody();
  if (NeedRead) ReadLob();
}

bool TOraLob::IsNull() { return !BorrowsBody() && TBlob::IsNull(); }

bool TOraLob::IsEmpty() { return !BorrowsBody() && TBlob::IsEmpty(); }

uint32_t TOraLob::GetSize() {
  if (BorrowsBody()) return static_cast<uint32_t>(FBorrowedSize);
  // The byte size of 8-bit text is known from its length only in a
  // single-byte character set; one not known yet counts as multi-byte.
  if (NeedRead && MaxCharSize != 1 && !IsUnicode() && LobType != ltBlob) CheckValue();
  if (NeedRead) {
    const uint32_t size = ClampToSize(uint64_t{GetLength()} * GetCharSize());
    if (size == 0) NeedRead = false;
    return size;
  }
  return TBlob::GetSize();
}

uint32_t TOraLob::GetAnsiSize() {
  if (IsUnicode() || BorrowsBody()) CheckValue();
  return TBlob::GetAnsiSize();
}

uint32_t TOraLob::GetWideSize() {
  if (BorrowsBody()) CheckValue();
  if (NeedRead && !IsUnicode()) {
    // The server counts a character LOB in UTF-16 units: two bytes each.
    const uint32_t length = GetLength();
    if (length == 0) NeedRead = false;
    return ClampToSize(uint64_t{length} * 2);
  }
  return TBlob::GetWideSize();
}

uint32_t TOraLob::Read(uint32_t position, uint32_t count, void* dest) {
  // Text that is not UTF-16 where it is becomes the pieces first.
  if (BorrowsBody() && FBorrowedWidth != 0 && FBorrowedWidth != 2) CheckValue();
  if (BorrowsBody()) {
    if (position >= FBorrowed.size()) return 0;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(FBorrowed.size()) - position);
    if (n > 0) std::memcpy(dest, FBorrowed.data() + position, n);
    return n;
  }
  if (FLobCached) return TBlob::Read(position, count, dest);
  CheckAlloc();
  CheckSession();
  if (!LocatorIsInit()) return 0;
  ReadCharsetForm();
  if (count == 0) {
    // To the end, as the pieces would give it.  The size of 8-bit text in
    // a multi-byte set needs the body, which is then held.
    const uint32_t size = GetSize();
    if (FLobCached) return TBlob::Read(position, count, dest);
    if (size <= position) return 0;
    count = size - position;
  }
  auto* out = static_cast<uint8_t*>(dest);
  if (LobType == ltBlob) return ReadAt(uint64_t{position} + 1, count, out, count);
  // Position and count are bytes of the body as the pieces hold it; the
  // server counts a character LOB in UTF-16 units.  A UTF-16 body's byte
  // is at unit position / 2; 8-bit text's bytes are not counted by the
  // server at all, so the text before the position is read to find where
  // it starts.  The units asked for reach past the end of the range (a
  // unit gives at least one byte), by one more so that a pair cut at the
  // end comes whole; what arrives is copied where it overlaps the range.
  const bool wide = IsUnicode();
  const uint64_t end = uint64_t{position} + count;
  uint64_t unitAt = wide ? position / 2 : 0;
  uint64_t byteAt = wide ? unitAt * 2 : 0;
  uint32_t delivered = 0;
  std::vector<uint8_t> buffer;
  while (byteAt < end) {
    const uint64_t units = std::min<uint64_t>((end - byteAt + 1) / (wide ? 2 : 1) + 1, kUncachedReadUnits);
    buffer.resize(static_cast<size_t>(units) * (wide ? 2 : kMaxBytesPerUnit));
    const uint32_t got =
        ReadAt(unitAt + 1, static_cast<uint32_t>(units), buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (got == 0) break;
    const uint64_t from = std::max<uint64_t>(byteAt, position);
    const uint64_t to = std::min<uint64_t>(byteAt + got, end);
    if (to > from) {
      std::memcpy(out + (from - position), buffer.data() + (from - byteAt), static_cast<size_t>(to - from));
      delivered = static_cast<uint32_t>(to - position);
    }
    // The units the bytes hold: a read that ends inside a character (no
    // home sends one) would not move on.
    const uint64_t taken = wide ? got / 2 : Utf8ToUtf16Buffer(nullptr, 0, buffer.data(), got);
    if (taken == 0) break;
    byteAt += wide ? taken * 2 : got;
    unitAt += taken;
  }
  return delivered;
}

uint32_t TOraLob::ReadAt(uint64_t offset, uint32_t amount, uint8_t* dest, uint32_t bufferLength) {
  const uint16_t charsetId = IsUnicode() ? kLobCharsetUtf16 : LobType == ltBlob ? 0 : CharsetId;
  TOCI8API& api = *FSvcCtx->OCI8API;
  int32_t status;
  uint32_t result;
  void* locator = LocatorCell();
  if (ClientVersion() >= kLobClient100) {
    uint64_t byteAmount = amount, charAmount = amount;
    status = OCIBlocking(*FSvcCtx, [&] {
      return api.OCILobRead2(FSvcCtx->Handle, FSvcCtx->ErrorHandle, locator, &byteAmount, &charAmount, offset, dest,
                             bufferLength, kLobPieceFirst, nullptr, nullptr, charsetId, CharsetForm);
    });
    result = ClampToSize(byteAmount);
  } else {
    if (offset > UINT32_MAX) return 0;
    uint32_t read = amount;
    status = OCIBlocking(*FSvcCtx, [&] {
      return api.OCILobRead(FSvcCtx->Handle, FSvcCtx->ErrorHandle, locator, &read, static_cast<uint32_t>(offset), dest,
                            bufferLength, nullptr, nullptr, charsetId, CharsetForm);
    });
    result = ClampToSize(uint64_t{read} * GetCharSize());
  }
  if (status != OCI_NEED_DATA) Check(status);
  // Never more than the buffer, whatever the amount says.
  return std::min(result, bufferLength);
}

void TOraLob::Write(uint32_t position, uint32_t count, const void* source) {
  // A body not read yet is read first: the write changes part of it.
  CheckValue();
  SetCached(true);
  TBlob::Write(position, count, source);
}

void TOraLob::Clear() {
  EndBorrowedBody();
  NeedRead = false;
  TBlob::Clear();
}

void TOraLob::Truncate(uint32_t newSize) {
  if (newSize != 0) {
    CheckValue();
  } else {
    EndBorrowedBody();
    NeedRead = false;
  }
  TBlob::Truncate(newSize);
}

uint32_t TOraLob::GetCharSize() const { return IsUnicode() ? 2 : 1; }

void TOraLob::ReadLob() { ReadLobBlocks(nullptr, -1); }

void TOraLob::ReadLobBlocks(PPieceHeader* spare, int64_t count, bool stopOnInterrupt) {
  EndBorrowedBody();
  NeedRead = false;
  // The locator may have been filled by a statement since it was made.
  FServerBodyEmpty = false;
  CheckAlloc();
  CheckSession();
  TKxBlobData& data = *GetData();
  data.Truncate(0);
  if (LocatorIsInit()) {
    ReadCharsetForm();
    const uint16_t charsetId = IsUnicode() ? kLobCharsetUtf16 : CharsetId;
    const uint16_t version = ClientVersion();
    const uint32_t length = count >= 0 || FSvcCtx->Home->IsDirect() ? GetLength() : 0;
    // The buffer never grows past the larger piece size on the announced
    // length: the pieces grow only as bytes arrive.
    uint32_t bufferSize = static_cast<uint32_t>(data.GetLargestPieceSize());
    if (length < bufferSize) bufferSize = std::max(static_cast<uint32_t>(data.PieceSize()), length);
    bufferSize = std::max<uint32_t>(bufferSize, 1);
    // A body whose bytes the length gives (a BLOB's bytes, UTF-16 units)
    // and that takes more than one read goes into one piece of its size and
    // one buffer more, read in the same steps with the same buffer size:
    // one allocation of about the value's size, which the allocator keeps
    // for the next one, instead of a fresh piece a read.  A spare piece of
    // that size or more is that allocation, its pages touched already.
    // Bytes beyond it (a body that grew meanwhile) go on in pieces of their
    // own.
    const uint64_t knownBytes = LobType == ltBlob || IsUnicode() ? uint64_t{length} * GetCharSize() : 0;
    PPieceHeader whole = nullptr;
    if (knownBytes > bufferSize && knownBytes + bufferSize <= kMaxWholeLobPiece) {
      if (spare && *spare && static_cast<uint64_t>((*spare)->Size) >= knownBytes + bufferSize) {
        whole = std::exchange(*spare, nullptr);
        whole->Used = 0;
      } else {
        whole = TKxBlobData::AllocPiece(static_cast<int32_t>(knownBytes + bufferSize));
      }
    }
    struct TWholeGuard {
      TKxBlobData& Data;
      PPieceHeader& Piece;
      ~TWholeGuard() {
        if (Piece) Data.FreePiece(Piece);
      }
    } wholeGuard{data, whole};
    // The whole piece, once it is full or the read is over, joins the
    // content before anything read after it.
    const auto settleWhole = [&] {
      if (!whole) return;
      if (whole->Used == 0) {
        data.FreePiece(whole);
        whole = nullptr;
        return;
      }
      PPieceHeader piece = std::exchange(whole, nullptr);
      if (piece->Used < piece->Size / 2) data.CompressPiece(piece);
      data.AppendPiece(piece);
    };
    TOCI8API& api = *FSvcCtx->OCI8API;
    uint8_t pieceState = kLobPieceFirst;
    for (;;) {
      if (stopOnInterrupt && OCICallInterrupted(true)) {
        data.Truncate(0);
        NeedRead = true;
        RaiseOCICallCancelled();
      }
      // No room for one more read: a body longer than announced goes on in
      // pieces of its own.
      if (whole && static_cast<uint32_t>(whole->Size - whole->Used) < bufferSize) settleWhole();
      const bool intoWhole = whole != nullptr;
      const bool fromSpare = !intoWhole && spare && *spare && static_cast<uint32_t>((*spare)->Size) >= bufferSize;
      PPieceHeader piece = intoWhole   ? nullptr
                           : fromSpare ? *spare
                                       : TKxBlobData::AllocPiece(static_cast<int32_t>(bufferSize));
      uint8_t* into = intoWhole ? PieceData(whole) + whole->Used : PieceData(piece);
      const uint32_t room = bufferSize;
      int32_t status;
      uint32_t bytesRead;
      try {
        if (version >= kLobClient100) {
          uint64_t byteAmount = kLobReadAll, charAmount = 0;
          if (version >= kLobClient110 && count > 0 && pieceState == kLobPieceFirst && length <= count)
            byteAmount = charAmount = length;
          void* locator = LocatorCell();
          status = OCIBlocking(*FSvcCtx, [&] {
            return api.OCILobRead2(FSvcCtx->Handle, FSvcCtx->ErrorHandle, locator, &byteAmount, &charAmount, 1, into,
                                   room, pieceState, nullptr, nullptr, charsetId, CharsetForm);
          });
          pieceState = kLobPieceNext;
          bytesRead = ClampToSize(byteAmount & 0xFFFFFFFFu);
        } else {
          uint32_t amount = 0;
          void* locator = LocatorCell();
          status = OCIBlocking(*FSvcCtx, [&] {
            return api.OCILobRead(FSvcCtx->Handle, FSvcCtx->ErrorHandle, locator, &amount, 1, into, room, nullptr,
                                  nullptr, charsetId, CharsetForm);
          });
          bytesRead = LobType == ltBlob ? amount : ClampToSize(uint64_t{amount} * GetCharSize());
        }
        const auto used = static_cast<int32_t>(std::min(bytesRead, room));
        if (intoWhole)
          whole->Used += used;
        else
          piece->Used = used;
        if (status != OCI_NEED_DATA) Check(status);
      } catch (...) {
        if (piece && !fromSpare) data.FreePiece(piece);
        throw;
      }
      if (intoWhole) {
        if (bytesRead == 0 || status != OCI_NEED_DATA) {
          settleWhole();
          if (!data.FirstPiece()) data.Write(0, 0, nullptr);
          break;
        }
        continue;
      }
      if (piece->Used == 0) {
        if (!fromSpare) data.FreePiece(piece);
        NeedRead = false;
        if (!data.FirstPiece()) data.Write(0, 0, nullptr);
        break;
      }
      const bool halfEmpty = piece->Used < piece->Size / 2;
      if (fromSpare && halfEmpty) {
        PPieceHeader copy = TKxBlobData::AllocPiece(piece->Used);
        std::memcpy(PieceData(copy), PieceData(piece), static_cast<size_t>(piece->Used));
        copy->Used = piece->Used;
        data.AppendPiece(copy);
      } else {
        if (fromSpare) *spare = nullptr;
        if (halfEmpty) data.CompressPiece(piece);
        data.AppendPiece(piece);
      }
      if (status != OCI_NEED_DATA) break;
    }
  }
  NeedRead = false;
  FLobCached = true;
}

void TOraLob::WriteLob() {
  CheckAlloc();
  CheckSession();
  CheckInit();
  ReadCharsetForm();
  TOCI8API& api = *FSvcCtx->OCI8API;
  // The body replaces the server's whole: a LOB that may hold anything,
  // a temporary one written before included, is emptied first.  Only a
  // temporary LOB this value has just made is known to be empty.
  if (!std::exchange(FServerBodyEmpty, false)) {
    void* locator = LocatorCell();
    Check(OCIBlocking(*FSvcCtx, [&] { return api.OCILobTrim(FSvcCtx->Handle, FSvcCtx->ErrorHandle, locator, 0); }));
  }
  const bool character = LobType != ltBlob;
  const bool unicode = IsUnicode();
  if (!unicode && character && FSvcCtx->Unicode) RaiseOCIException(SLobNeedUnicode);
  const uint16_t charsetId = unicode ? kLobCharsetUtf16 : CharsetId;
  const bool carryTails = !unicode && character && IsUtf8LobCharset(charsetId);
  // Bytes of an unfinished UTF-8 character at the end of a write, sent at
  // the start of the next one: the client converts each write on its own.
  std::vector<uint8_t> carry;
  uint32_t carried = 0;
  uint32_t offset = 1;
  // A run of contiguous bytes (a piece, or the borrowed body) goes in
  // writes of LobWritePieceSize bytes; `more` says whether bytes follow it.
  const auto sendRun = [&](const uint8_t* run, uint32_t used, bool more) {
    for (uint32_t position = 0; position < used;) {
      const uint32_t chunk = std::min<uint32_t>(used - position, LobWritePieceSize);
      const bool last = position + chunk == used && !more;
      const uint8_t* bytes = run + position;
      uint32_t length = chunk;
      position += chunk;
      if (carried > 0) {
        std::memcpy(carry.data() + carried, bytes, length);
        bytes = carry.data();
        length += carried;
        carried = 0;
      }
      // The last write sends what it has: a value that ends inside a
      // character goes to the server's converter as it is.
      if (carryTails && !last) carried = Utf8IncompleteTail(bytes, length);
      const uint32_t sent = length - carried;
      uint32_t amount = unicode && character ? sent / GetCharSize() : sent;
      if (sent > 0 && StopOnInterrupt && OCICallInterrupted()) RaiseOCICallCancelled();
      if (sent > 0) {
        void* locator = LocatorCell();
        // The call only reads the buffer.
        void* buffer = const_cast<uint8_t*>(bytes);
        Check(OCIBlocking(*FSvcCtx, [&] {
          return api.OCILobWrite(FSvcCtx->Handle, FSvcCtx->ErrorHandle, locator, &amount, offset, buffer, sent,
                                 kLobOnePiece, nullptr, nullptr, charsetId, CharsetForm);
        }));
        offset += amount;
      }
      if (carried > 0) {
        // Room for a whole write after a carried tail of at most 5 bytes.
        if (carry.empty()) carry.resize(static_cast<size_t>(LobWritePieceSize) + 5);
        std::memmove(carry.data(), bytes + sent, carried);
      }
    }
  };
  if (BorrowsBody()) {
    if (FBorrowedWidth == 0 || FBorrowedWidth == 2) {
      sendRun(FBorrowed.data(), static_cast<uint32_t>(FBorrowed.size()), false);
      return;
    }
    // Each write's UTF-16 made from the text into one buffer.
    ForEachTextRun(FBorrowed, FBorrowedWidth, [&](const char16_t* units, size_t count, bool more) {
      sendRun(reinterpret_cast<const uint8_t*>(units), static_cast<uint32_t>(count * 2), more);
    });
    return;
  }
  TKxBlobData& data = *GetData();
  data.Defragment(LobWritePieceSize);
  const auto bytesFollow = [](PPieceHeader piece) {
    for (PPieceHeader p = piece->Next; p; p = p->Next)
      if (p->Used > 0) return true;
    return false;
  };
  // A piece longer than one write (Defragment keeps longer ones whole)
  // goes in several.
  for (PPieceHeader piece = data.FirstPiece(); piece; piece = piece->Next)
    sendRun(PieceData(piece), static_cast<uint32_t>(std::max(piece->Used, 0)), bytesFollow(piece));
}

void TOraLob::BorrowBody(std::span<const uint8_t> body) {
  if (body.size() > UINT32_MAX) RaiseOCIException("the value is too long for a LOB");
  Clear();
  // Marks the value present, also when the body is empty.
  TBlob::Write(0, 0, nullptr);
  if (!body.empty()) {
    FBorrowed = body;
    FBorrowedSize = body.size();
  }
}

void TOraLob::BorrowText(std::span<const uint8_t> storage, uint8_t width, size_t units) {
  if (width != 1 && width != 2 && width != 4) RaiseOCIException("Invalid character width.");
  if (units > UINT32_MAX / 2) RaiseOCIException("the text is too long for a LOB");
  BorrowBody({});
  SetIsUnicode(true);
  if (!storage.empty()) {
    FBorrowed = storage;
    FBorrowedWidth = width;
    FBorrowedSize = units * 2;
  }
}

void TOraLob::EndBorrowedBody() {
  FBorrowed = {};
  FBorrowedWidth = 0;
  FBorrowedSize = 0;
}

void TOraLob::AdoptBorrowedBody() {
  const std::span<const uint8_t> body = FBorrowed;
  const uint8_t width = FBorrowedWidth;
  EndBorrowedBody();
  if (width == 0 || width == 2) {
    TBlob::Write(0, static_cast<uint32_t>(body.size()), body.data());
    return;
  }
  uint32_t position = 0;
  ForEachTextRun(body, width, [&](const char16_t* units, size_t count, bool) {
    TBlob::Write(position, static_cast<uint32_t>(count * 2), units);
    position += static_cast<uint32_t>(count * 2);
  });
}

// ---- TOraFile ----

TOraFile::TOraFile(TOCISvcCtx* svcCtx) : TOraLob(svcCtx) { LobType = ltBlob; }

uint32_t TOraFile::DescriptorType() const { return OCI_DTYPE_FILE; }

TSharedRef<TBlob> TOraFile::CreateOfSameKind() const {
  TSharedRef<TOraFile> made = Create(FSvcCtx);
  made->CharsetId = CharsetId;
  made->CharsetForm = CharsetForm;
  return TSharedRef<TBlob>::Adopt(made.Detach());
}

void TOraFile::FreeValue() {
  void*& locator = LocatorCell();
  if (!locator) return;
  void* freed = std::exchange(locator, nullptr);
  if (std::exchange(FOwnsLocator, false) && FSvcCtx) FSvcCtx->OCI8API->OCIDescriptorFree(freed, OCI_DTYPE_FILE);
}

void TOraFile::Open() {
  CheckAlloc();
  CheckSession();
  if (LocatorIsInit())
    Check(OCIBlocking(*FSvcCtx, [&] {
      return FSvcCtx->OCI8API->OCILobFileOpen(FSvcCtx->Handle, FSvcCtx->ErrorHandle, LocatorCell(), kLobFileReadOnly);
    }));
}

void TOraFile::Close() {
  CheckAlloc();
  CheckSession();
  if (LocatorIsInit())
    Check(OCIBlocking(*FSvcCtx, [&] {
      return FSvcCtx->OCI8API->OCILobFileClose(FSvcCtx->Handle, FSvcCtx->ErrorHandle, LocatorCell());
    }));
}

bool TOraFile::IsOpen() {
  if (!Locator() || !LocatorIsInit()) return false;
  int32_t flag = 0;
  Check(OCIBlocking(*FSvcCtx, [&] {
    return FSvcCtx->OCI8API->OCILobFileIsOpen(FSvcCtx->Handle, FSvcCtx->ErrorHandle, LocatorCell(), &flag);
  }));
  return flag != 0;
}

bool TOraFile::Exists() {
  if (!Locator() || !LocatorIsInit() || GetFileName().empty()) return false;
  int32_t flag = 0;
  TOCI8API& api = *FSvcCtx->OCI8API;
  const int32_t status = OCIBlocking(
      *FSvcCtx, [&] { return api.OCILobFileExists(FSvcCtx->Handle, FSvcCtx->ErrorHandle, LocatorCell(), &flag); });
  if (status != OCI_SUCCESS) {
    if (api.GetOraErrorCode(status, FSvcCtx) == kLobNoSuchFile) return false;
    api.CheckOCIResult(status, FSvcCtx);
  }
  return flag != 0;
}

std::string TOraFile::GetNamePart(bool directory) {
  if (!Locator() || !LocatorIsInit()) return std::string();
  const bool unicode = FSvcCtx->Unicode;
  const uint32_t size = static_cast<uint32_t>(OCICharSize(unicode)) * kLobFileNameChars;
  std::vector<uint8_t> dir(size), name(size);
  uint16_t dirLength = static_cast<uint16_t>(size), nameLength = static_cast<uint16_t>(size);
  Check(FSvcCtx->OCI8API->OCILobFileGetName(FSvcCtx->EnvHandle, FSvcCtx->ErrorHandle, LocatorCell(), dir.data(),
                                            &dirLength, name.data(), &nameLength));
  std::string result = directory ? OCITextToString(dir.data(), std::min<uint32_t>(dirLength, size), unicode)
                                 : OCITextToString(name.data(), std::min<uint32_t>(nameLength, size), unicode);
  if (result.size() == 1 && result[0] == '\0') result.clear();
  return result;
}

std::string TOraFile::GetFileDir() { return GetNamePart(true); }
std::string TOraFile::GetFileName() { return GetNamePart(false); }

void TOraFile::SetFileDir(const std::string& dir) { SetFileLocation(AnsiUpperCase(dir), GetFileName()); }
void TOraFile::SetFileName(const std::string& name) { SetFileLocation(GetFileDir(), name); }

void TOraFile::SetFileLocation(const std::string& dir, const std::string& name) {
  CheckAlloc();
  CheckSession();
  if (FPending && !FSaved) EnableRollback();
  const bool unicode = FSvcCtx->Unicode;
  const TOCIText dirText = StringToOCIText(dir, unicode);
  const TOCIText nameText = StringToOCIText(name, unicode);
  // An empty text goes as one zero character, not as length 0.
  const auto lengthOf = [unicode](const TOCIText& text) {
    return static_cast<uint16_t>(text.Size() == 0 ? OCICharSize(unicode) : text.Size());
  };
  Check(FSvcCtx->OCI8API->OCILobFileSetName(FSvcCtx->EnvHandle, FSvcCtx->ErrorHandle, FLocatorCell.get(),
                                            dirText.Ptr(), lengthOf(dirText), nameText.Ptr(), lengthOf(nameText)));
}

void TOraFile::EnableRollback() {
  FSavedFileDir = GetFileDir();
  FSavedFileName = GetFileName();
  FSaved = true;
}

void TOraFile::Commit() {
  FSaved = false;
  FPending = false;
}

void TOraFile::Cancel() {
  if (FSaved) {
    SetFileName(FSavedFileName);
    SetFileDir(FSavedFileDir);
    if (FLobCached) {
      Refresh();
    } else if (!GetData()->IsNullValue()) {
      GetData()->Truncate(0);
      NeedRead = true;
    }
  }
  FSaved = false;
  FPending = false;
}

void TOraFile::Refresh() {
  CheckAlloc();
  CheckSession();
  if (GetData()->IsNullValue()) return;
  GetData()->Truncate(0);
  if (!ReadWhole()) Clear();
}

bool TOraFile::ReadWhole() {
  if (!Exists()) return false;
  Open();
  try {
    ReadLob();
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return true;
}

void TOraFile::CheckValue() {
  if (!NeedRead) return;
  if (!Exists()) {
    Clear();
    return;
  }
  Open();
  try {
    ReadLob();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

}  // namespace kx

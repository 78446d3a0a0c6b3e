#include "memdata/Blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/CLREncoding.h"
#include "core/KxExceptions.h"
#include "core/KxUtf.h"
#include "memdata/MemDataMessages.h"

namespace kx {

namespace {

const char kInvalidBlob[] = "Invalid BLOB";
const char kBlobMustBeCached[] = "Blob must be in cached mode";

// Texts of the internal consistency checks.
const char kBadPieceSize[] = "Invalid blob piece size";
const char kForeignPiece[] = "Blob piece belongs to another blob";
const char kLinkedPiece[] = "Blob piece is already linked";
const char kWriteGap[] = "Blob write would leave a gap";
const char kNotUnicode[] = "Blob is not Unicode";
const char kIsUnicode[] = "Blob is Unicode";
const char kNilBlobData[] = "Blob data is nil";
const char kShowingRollback[] = "Blob shows its rollback copy";

constexpr uint64_t kMaxBlobSize = std::numeric_limits<uint32_t>::max();
// A piece's Size is an int32, so one piece holds at most this much.
constexpr uint64_t kMaxPieceSize = std::numeric_limits<int32_t>::max();
// The buffer through which CopyFromBlob copies.
constexpr uint32_t kCopyBufferSize = 65536;

[[noreturn]] void RaiseSizeOverflow() {
  throw EIntOverflow(SBlobTooLarge);
}

uint32_t CheckedSize(uint64_t n) {
  if (n > kMaxBlobSize) RaiseSizeOverflow();
  return static_cast<uint32_t>(n);
}

uint64_t UsedOf(const TPieceHeader* p) { return static_cast<uint32_t>(p->Used); }

// 8-bit text in the process's default code page <-> UTF-16.
WideString DefaultAnsiToWide(std::string_view s) { return AnsiStringToWide(AnsiString(std::string(s), CP_ACP)); }
std::string WideToDefaultAnsi(std::u16string_view s) { return WideToAnsiString(s, CP_ACP).Data; }

// Frees a chain of loose pieces (not linked into any content).
void FreeLooseChain(PPieceHeader p) {
  while (p) {
    PPieceHeader next = p->Next;
    std::free(p);
    p = next;
  }
}

// Appends a loose piece to a loose chain.
void ChainLoose(PPieceHeader& head, PPieceHeader& tail, PPieceHeader p) {
  p->Prev = tail;
  p->Next = nullptr;
  if (tail)
    tail->Next = p;
  else
    head = p;
  tail = p;
}

}  // namespace

// ---- TKxBlobData ----------------------------------------------------------

TKxBlobData::~TKxBlobData() { FreeChain(); }

void TKxBlobData::FreeChain() {
  FreeLooseChain(FFirstPiece);
  FFirstPiece = FLastPiece = nullptr;
  FEndKnown = true;
  FSize = 0;
  FEndPiece = nullptr;
  FEndStart = 0;
}

void TKxBlobData::LinkAfter(PPieceHeader after, PPieceHeader piece) {
  piece->Blob = Identity();
  piece->Prev = after;
  if (after) {
    piece->Next = after->Next;
    after->Next = piece;
  } else {
    piece->Next = FFirstPiece;
    FFirstPiece = piece;
  }
  if (piece->Next)
    piece->Next->Prev = piece;
  else
    FLastPiece = piece;
}

uint64_t TKxBlobData::KnownSize() {
  if (FEndKnown) return FSize;
  uint64_t s = 0;
  FEndPiece = FFirstPiece;
  FEndStart = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
    if (p->Used > 0) {
      FEndPiece = p;
      FEndStart = s;
    }
    s += UsedOf(p);
  }
  FSize = s;
  FEndKnown = true;
  return s;
}

uint32_t TKxBlobData::GetSize() const {
  uint64_t total = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) total += UsedOf(p);
  return CheckedSize(total);
}

void TKxBlobData::SetSize(uint32_t newSize) {
  uint32_t size = GetSize();
  if (newSize <= size) {
    Truncate(newSize);
    return;
  }
  ForgetEnd();
  // Built loose first, so that a failed allocation leaves the content as it was.
  PPieceHeader head = nullptr, tail = nullptr;
  try {
    for (uint64_t left = newSize - size; left > 0;) {
      int32_t n = static_cast<int32_t>(std::min(left, kMaxPieceSize));
      PPieceHeader p = AllocPiece(n);
      std::memset(PieceData(p), 0, static_cast<size_t>(n));
      p->Used = n;
      ChainLoose(head, tail, p);
      left -= static_cast<uint64_t>(n);
    }
  } catch (...) {
    FreeLooseChain(head);
    throw;
  }
  PPieceHeader last = LastPiece();
  while (head) {
    PPieceHeader next = head->Next;
    head->Next = nullptr;
    LinkAfter(last, head);
    last = head;
    head = next;
  }
}

void TKxBlobData::Clear() {
  Truncate(0);
  FIsNull = true;
}

void TKxBlobData::Truncate(uint32_t newSize) {
  if (newSize == 0) {
    FreeChain();
    return;
  }
  ForgetEnd();
  uint64_t s = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
    if (s + UsedOf(p) > newSize) p->Used = static_cast<int32_t>(newSize - std::min<uint64_t>(s, newSize));
    s += UsedOf(p);
  }
}

uint32_t TKxBlobData::Read(uint32_t position, uint32_t count, void* dest) const {
  if (!FFirstPiece) return 0;
  uint32_t size = GetSize();
  if (size < position) return 0;
  if (count == 0) count = size;
  if (uint64_t(position) + count > size) count = size - position;
  const uint64_t end = uint64_t(position) + count;
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint64_t s = 0;
  for (PPieceHeader p = FFirstPiece; p && s < end; p = p->Next) {
    uint64_t pieceEnd = s + UsedOf(p);
    if (pieceEnd > position) {
      uint64_t from = std::max<uint64_t>(position, s);
      uint64_t to = std::min(pieceEnd, end);
      if (to > from) {
        std::memcpy(out, PieceData(p) + (from - s), static_cast<size_t>(to - from));
        out += to - from;
      }
    }
    s = pieceEnd;
  }
  return static_cast<uint32_t>(out - static_cast<uint8_t*>(dest));
}

void TKxBlobData::Write(uint32_t position, uint32_t count, const void* source) {
  uint64_t total = KnownSize();
  uint64_t pos = std::min<uint64_t>(position, total);
  const uint64_t end = pos + count;
  if (end > kMaxBlobSize) RaiseSizeOverflow();
  FIsNull = false;
  if (count == 0) return;

  const uint8_t* src = static_cast<const uint8_t*>(source);
  // A write at the end starts in the piece where the content ends: no piece
  // before it takes any of the bytes.
  const bool atEnd = pos == total;
  PPieceHeader p = atEnd ? FEndPiece : FFirstPiece, last = nullptr;
  uint64_t s = atEnd ? FEndStart : 0;  // start of piece p in the content
  PPieceHeader endPiece = FEndPiece;
  uint64_t endStart = FEndStart;
  FEndKnown = false;  // until the write has gone through
  while (pos < end) {
    if (!p) {
      // The chain ends where the content does: every byte before `pos`
      // lies in the pieces walked so far.
      if (pos != s) throw EAssertionFailed(kWriteGap);
      uint64_t size = count;
      int32_t largest = GetLargestPieceSize();
      if (largest > 0) size = std::min<uint64_t>(size, static_cast<uint64_t>(largest));
      p = AllocPiece(static_cast<int32_t>(std::min(size, kMaxPieceSize)));
      LinkAfter(last, p);
    }
    uint64_t used = UsedOf(p);
    if (pos < s + used) {
      // Overwrite bytes the piece already holds.
      uint64_t n = std::min(s + used - pos, end - pos);
      std::memcpy(PieceData(p) + (pos - s), src, static_cast<size_t>(n));
      pos += n;
      src += n;
    }
    if (pos < end && pos == s + used && pos == total) {
      // The content ends in this piece: fill its spare capacity.  A piece
      // with content after it keeps its spare room unused, or the new bytes
      // would land before that content instead of over it.
      uint64_t capacity = static_cast<uint64_t>(std::max(p->Size, 0));
      uint64_t n = std::min(capacity > used ? capacity - used : 0, end - pos);
      if (n > 0) {
        std::memcpy(PieceData(p) + used, src, static_cast<size_t>(n));
        p->Used += static_cast<int32_t>(n);
        pos += n;
        total += n;
        src += n;
        endPiece = p;
        endStart = s;
      }
    }
    s += UsedOf(p);
    last = p;
    p = p->Next;
  }
  FSize = total;
  FEndPiece = endPiece;
  FEndStart = endStart;
  FEndKnown = true;
}

PPieceHeader TKxBlobData::AllocPiece(int32_t size) {
  if (size <= 0) throw EAssertionFailed(kBadPieceSize);
  void* block = std::malloc(PieceHeaderSize + static_cast<size_t>(size));
  if (!block) throw EOutOfMemory(SOutOfMemory);
  PPieceHeader p = static_cast<PPieceHeader>(block);
  p->Blob = 0;
  p->Size = size;
  p->Used = 0;
  p->Prev = nullptr;
  p->Next = nullptr;
  return p;
}

void TKxBlobData::AppendPiece(PPieceHeader piece) {
  if (piece->Blob != 0) throw EAssertionFailed(kLinkedPiece);
  const uint64_t total = KnownSize();
  CheckedSize(total + UsedOf(piece));
  LinkAfter(FLastPiece, piece);
  FIsNull = false;
  FSize = total + UsedOf(piece);
  if (piece->Used > 0 || !FEndPiece) {
    FEndPiece = piece;
    FEndStart = total;
  }
}

void TKxBlobData::DeletePiece(PPieceHeader piece) {
  if (piece->Blob != Identity()) throw EAssertionFailed(kForeignPiece);
  ForgetEnd();
  if (piece->Prev)
    piece->Prev->Next = piece->Next;
  else
    FFirstPiece = piece->Next;
  if (piece->Next)
    piece->Next->Prev = piece->Prev;
  else
    FLastPiece = piece->Prev;
  piece->Blob = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
}

void TKxBlobData::FreePiece(PPieceHeader piece) {
  if (!piece) return;
  if (piece->Blob != 0) DeletePiece(piece);
  std::free(piece);
}

void TKxBlobData::ReallocPiece(PPieceHeader& piece, int32_t newSize) {
  if (newSize < 0) throw EAssertionFailed(kBadPieceSize);
  if (piece->Blob != 0 && piece->Blob != Identity()) throw EAssertionFailed(kForeignPiece);
  if (newSize == 0) {
    FreePiece(piece);
    piece = nullptr;
    return;
  }
  if (newSize == piece->Size) return;
  void* block = std::realloc(piece, PieceHeaderSize + static_cast<size_t>(newSize));
  if (!block) throw EOutOfMemory(SOutOfMemory);
  PPieceHeader p = static_cast<PPieceHeader>(block);
  p->Size = newSize;
  if (p->Used > newSize) p->Used = newSize;
  if (p->Blob != 0) {
    ForgetEnd();
    if (p->Prev)
      p->Prev->Next = p;
    else
      FFirstPiece = p;
    if (p->Next)
      p->Next->Prev = p;
    else
      FLastPiece = p;
  }
  piece = p;
}

void TKxBlobData::CompressPiece(PPieceHeader& piece) {
  if (piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

void TKxBlobData::CompressPieces() {
  for (PPieceHeader p = FFirstPiece; p;) {
    PPieceHeader next = p->Next;
    CompressPiece(p);
    p = next;
  }
}

void TKxBlobData::FreeAllPieces() {
  for (PPieceHeader p = FFirstPiece; p; p = p->Next)
    if (p->Used > 0 && p->Used < p->Size) ReallocPiece(p, p->Used);
}

bool TKxBlobData::IsEmpty() const {
  // Leading empty pieces (an empty piece appended before the data) do not
  // make non-empty content empty.
  for (PPieceHeader p = FFirstPiece; p; p = p->Next)
    if (p->Used > 0) return false;
  return true;
}

void TKxBlobData::Defragment(int32_t pieceSize) {
  if (!FFirstPiece) return;
  ForgetEnd();
  const uint64_t total = GetSize();
  uint64_t target = pieceSize <= 0 || static_cast<uint64_t>(pieceSize) > total ? total : pieceSize;
  target = std::min(target, kMaxPieceSize);

  // Pass the pieces that already hold the target size (or all the rest),
  // dropping empty ones, up to the first fragmented piece.
  uint64_t ahead = total;  // bytes from piece p on
  PPieceHeader p = FFirstPiece;
  while (p) {
    PPieceHeader next = p->Next;
    uint64_t used = UsedOf(p);
    if (used == 0)
      FreePiece(p);
    else if (used < target && used < ahead)
      break;
    else
      ahead -= used;
    p = next;
  }
  if (!p) return;

  // Compaction: p grows to the target and takes the following bytes; then
  // pieces of the target size (the last of what is left) take the rest.
  // Each source piece is freed as soon as its bytes have moved.
  PPieceHeader dest = p;
  ReallocPiece(dest, static_cast<int32_t>(std::min(target, ahead)));
  uint64_t left = ahead - UsedOf(dest);
  PPieceHeader src = dest->Next;
  uint64_t srcOff = 0;
  try {
    while (left > 0) {
      while (src && srcOff >= UsedOf(src)) {
        PPieceHeader next = src->Next;
        FreePiece(src);
        src = next;
        srcOff = 0;
      }
      if (!src) break;
      if (dest->Used >= dest->Size) {
        PPieceHeader fresh = AllocPiece(static_cast<int32_t>(std::min(target, left)));
        LinkAfter(dest, fresh);
        dest = fresh;
      }
      uint64_t n = std::min<uint64_t>(dest->Size - dest->Used, UsedOf(src) - srcOff);
      std::memcpy(PieceData(dest) + dest->Used, PieceData(src) + srcOff, static_cast<size_t>(n));
      dest->Used += static_cast<int32_t>(n);
      srcOff += n;
      left -= n;
    }
  } catch (...) {
    // Keep the content whole: the partly moved source keeps only its rest.
    if (src && srcOff > 0) {
      std::memmove(PieceData(src), PieceData(src) + srcOff, static_cast<size_t>(UsedOf(src) - srcOff));
      src->Used -= static_cast<int32_t>(srcOff);
    }
    throw;
  }
  while (dest->Next) FreePiece(dest->Next);
}

void TKxBlobData::CopyTo(TKxBlobData& dest) {
  if (&dest == this) return;
  dest.Truncate(0);
  dest.FIsNull = FIsNull;
  if (!FFirstPiece) return;
  const uint32_t size = GetSize();

  // The copy, in one piece (more only past the largest piece size).
  PPieceHeader head = nullptr, tail = nullptr;
  try {
    for (uint32_t done = 0; done < size;) {
      int32_t n = static_cast<int32_t>(std::min<uint64_t>(size - done, kMaxPieceSize));
      PPieceHeader p = AllocPiece(n);
      ChainLoose(head, tail, p);
      p->Used = static_cast<int32_t>(Read(done, static_cast<uint32_t>(n), PieceData(p)));
      done += static_cast<uint32_t>(n);
    }
  } catch (...) {
    FreeLooseChain(head);
    throw;
  }

  // dest takes over this chain; this content keeps the copy.
  dest.FFirstPiece = FFirstPiece;
  dest.FLastPiece = FLastPiece;
  dest.ForgetEnd();
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) p->Blob = dest.Identity();
  FFirstPiece = head;
  FLastPiece = tail;
  ForgetEnd();
  for (PPieceHeader p = head; p; p = p->Next) p->Blob = Identity();
}

template <typename Unit>
void TKxBlobData::ConvertLineBreaks(bool addCR) {
  constexpr uint64_t kUnit = sizeof(Unit);
  constexpr Unit kCR = 13, kLF = 10;
  const uint64_t pieceSize = FPieceSize > 0 ? static_cast<uint64_t>(FPieceSize) : DefaultPieceSize;
  // Most units one step writes (LF -> CR LF).
  const uint64_t stepRoom = (addCR ? 2 : 1) * kUnit;

  uint64_t remaining = GetSize();  // input bytes not yet converted
  // The old chain is detached and consumed from its front; the new pieces
  // are linked into this content as they are made.
  PPieceHeader in = FFirstPiece;
  uint64_t inOff = 0;
  FFirstPiece = FLastPiece = nullptr;
  ForgetEnd();
  PPieceHeader out = nullptr;

  auto consume = [&](uint64_t n) {
    inOff += n;
    remaining -= n;
    while (in && inOff >= UsedOf(in)) {
      inOff -= UsedOf(in);
      PPieceHeader next = in->Next;
      std::free(in);
      in = next;
    }
  };
  // Copies up to n input bytes, starting at the cursor, to buf.
  auto peek = [&](uint8_t* buf, uint64_t n) {
    uint64_t got = 0, off = inOff;
    for (PPieceHeader p = in; p && got < n; p = p->Next, off = 0) {
      uint64_t k = std::min(UsedOf(p) - off, n - got);
      std::memcpy(buf + got, PieceData(p) + off, static_cast<size_t>(k));
      got += k;
    }
    return got;
  };
  auto ensureRoom = [&](uint64_t need) {
    if (out && static_cast<uint64_t>(out->Size - out->Used) >= need) return;
    uint64_t size = addCR ? (remaining < pieceSize / 2 ? 2 * remaining : pieceSize)
                          : std::min(remaining, pieceSize);
    PPieceHeader p = AllocPiece(static_cast<int32_t>(std::max(size, need)));
    LinkAfter(out, p);
    out = p;
  };
  auto emit = [&](const void* data, uint64_t n) {
    std::memcpy(PieceData(out) + out->Used, data, static_cast<size_t>(n));
    out->Used += static_cast<int32_t>(n);
  };

  try {
    consume(0);
    while (remaining >= kUnit) {
      // A run of ordinary units inside the current piece moves at once.
      const uint8_t* base = PieceData(in) + inOff;
      uint64_t units = (UsedOf(in) - inOff) / kUnit, run = 0;
      for (Unit u; run < units; ++run) {
        std::memcpy(&u, base + run * kUnit, kUnit);
        if (u == kCR || u == kLF) break;
      }
      ensureRoom(stepRoom);
      if (run > 0) {
        uint64_t n = std::min(run, (out->Size - out->Used) / kUnit) * kUnit;
        emit(base, n);
        consume(n);
        continue;
      }
      // A line-break unit, or one split over two pieces: look at it and the
      // next unit wherever they lie.
      uint8_t pair[2 * kUnit];
      uint64_t got = peek(pair, 2 * kUnit);
      Unit u, v = 0;
      std::memcpy(&u, pair, kUnit);
      if (got == 2 * kUnit) std::memcpy(&v, pair + kUnit, kUnit);
      bool crlf = u == kCR && v == kLF;
      if (addCR && (crlf || u == kLF)) {
        const Unit both[2] = {kCR, kLF};
        emit(both, 2 * kUnit);
        consume(crlf ? 2 * kUnit : kUnit);
      } else if (!addCR && crlf) {
        emit(&kLF, kUnit);
        consume(2 * kUnit);
      } else {
        emit(&u, kUnit);
        consume(kUnit);
      }
    }
    if (remaining > 0) {
      // A trailing odd byte of UTF-16 content is kept as it is.
      uint8_t tail[kUnit];
      uint64_t n = peek(tail, remaining);
      ensureRoom(n);
      emit(tail, n);
      consume(n);
    }
  } catch (...) {
    // Out of memory: keep the converted part and put the unconverted rest
    // after it, so that no byte is lost.
    if (in) {
      if (inOff > 0) {
        std::memmove(PieceData(in), PieceData(in) + inOff, static_cast<size_t>(UsedOf(in) - inOff));
        in->Used -= static_cast<int32_t>(inOff);
      }
      in->Prev = out;
      if (out)
        out->Next = in;
      else
        FFirstPiece = in;
      for (PPieceHeader p = in; p; p = p->Next) {
        p->Blob = Identity();
        FLastPiece = p;
      }
    }
    throw;
  }
  FreeLooseChain(in);  // only empty pieces can be left
}

void TKxBlobData::AddCR() { ConvertLineBreaks<uint8_t>(true); }
void TKxBlobData::RemoveCR() { ConvertLineBreaks<uint8_t>(false); }
void TKxBlobData::AddCRUnicode() { ConvertLineBreaks<char16_t>(true); }
void TKxBlobData::RemoveCRUnicode() { ConvertLineBreaks<char16_t>(false); }

uint32_t TKxBlobData::GetAnsiSize() const {
  uint64_t total = 0;
  // The bytes of the piece that do not make a whole code unit, or that end in
  // the first half of a surrogate pair, wait for the next piece.
  std::string bytes;
  WideString units;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
    bytes.append(reinterpret_cast<const char*>(PieceData(p)), static_cast<size_t>(UsedOf(p)));
    units.resize(bytes.size() / 2);
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    if (!units.empty() && IsHighSurrogate(units.back())) units.pop_back();
    total += WideToDefaultAnsi(units).size();
    bytes.erase(0, units.size() * 2);
  }
  if (!bytes.empty()) {
    // What is left: a lone first half, and an odd byte copied into one more
    // unit (the rest zero), as GetAsWideString reads them.
    units.assign((bytes.size() + 1) / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), bytes.size());
    total += WideToDefaultAnsi(units).size();
  }
  return CheckedSize(total);
}

uint32_t TKxBlobData::GetWideSize() const {
  uint64_t total = 0;
  for (PPieceHeader p = FFirstPiece; p; p = p->Next) {
    std::string_view bytes(reinterpret_cast<const char*>(PieceData(p)), static_cast<size_t>(UsedOf(p)));
    total += 2 * static_cast<uint64_t>(DefaultAnsiToWide(bytes).size());
  }
  return CheckedSize(total);
}

uint32_t TKxBlobData::AnsiToWidePosition(uint32_t pos) const { return CheckedSize(uint64_t(pos) * 2); }

// ---- TBlob ----------------------------------------------------------------

TBlob::TBlob(bool isUnicode) : FData(TKxBlobData::Create()), FIsUnicode(isUnicode) {}

TBlob::~TBlob() {
  FTag = 0;
  // A blob released while showing its rollback copy still frees its content.
  if (FSavedData) FData = std::move(FSavedData);
}

TSharedRef<TBlob> TBlob::CreateOfSameKind() const { return Create(FIsUnicode); }

TSharedRef<TKxBlobData> TBlob::CreateBlobData() const { return TKxBlobData::Create(); }

void TBlob::EnableRollback() {
  CheckCached();
  TSharedRef<TKxBlobData> rollback = CreateBlobData();
  FData->CopyTo(*rollback);
  FRollback = std::move(rollback);
}

uint32_t TBlob::GetSize() { return FData->GetSize(); }

void TBlob::SetSize(uint32_t newSize) { FData->SetSize(newSize); }

void TBlob::SetIsUnicode(bool value) {
  if (value == FIsUnicode) return;
  CheckValue();
  if (FData->IsEmpty()) {
    FIsUnicode = value;
    return;
  }
  std::string text = GetAsString();
  FIsUnicode = value;
  SetAsString(text);
}

uint32_t TBlob::GetAnsiSize() {
  if (!FIsUnicode) throw EAssertionFailed(kNotUnicode);
  return FData->GetAnsiSize();
}

uint32_t TBlob::GetWideSize() {
  if (FIsUnicode) throw EAssertionFailed(kIsUnicode);
  return FData->GetWideSize();
}

uint32_t TBlob::Read(uint32_t position, uint32_t count, void* dest) {
  CheckValid();
  CheckValue();
  return FData->Read(position, count, dest);
}

void TBlob::Write(uint32_t position, uint32_t count, const void* source) {
  CheckValid();
  BeginChange();
  FData->Write(position, count, source);
}

void TBlob::Clear() {
  CheckNotShowingRollback();
  if (IsNull()) {
    if (FData->FirstPiece()) FData->Clear();
    return;
  }
  BeginChange();
  FData->Clear();
}

void TBlob::Truncate(uint32_t newSize) {
  BeginChange();
  FData->Truncate(newSize);
}

void TBlob::Defragment(int32_t pieceSize) { FData->Defragment(pieceSize); }

int32_t TBlob::ChunkSize() const {
  int32_t size = FData->PieceSize();
  return size > 0 ? size : DefaultPieceSize;
}

void TBlob::LoadFromStream(TStream& stream) {
  const int64_t size = stream.GetSize();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxBlobSize) RaiseSizeOverflow();
  Clear();
  if (size == 0) return;
  stream.Seek(0, soBeginning);
  const int32_t chunk = ChunkSize();
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  for (uint32_t done = 0; done < size;) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, size - done));
    stream.ReadBuffer(buffer.data(), n);
    Write(done, static_cast<uint32_t>(n), buffer.data());
    done += static_cast<uint32_t>(n);
  }
}

void TBlob::SaveToStream(TStream& stream) {
  stream.SetSize(0);
  const uint32_t size = GetSize();
  const int32_t chunk = ChunkSize();
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  for (uint32_t done = 0; done < size;) {
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(chunk), size - done);
    uint32_t got = Read(done, n, buffer.data());
    if (got == 0) break;
    stream.WriteBuffer(buffer.data(), static_cast<int32_t>(got));
    done += got;
  }
}

void TBlob::Commit() {
  ShowRollback(false);
  FRollback = {};
}

void TBlob::Cancel() {
  ShowRollback(false);
  if (FRollback) FData = std::move(FRollback);
}

void TBlob::CheckValid() const {
  if (FTag != kLiveTag) throw Exception(kInvalidBlob);
}

void TBlob::CheckCached() const {
  if (!FCached) throw Exception(kBlobMustBeCached);
}

void TBlob::CheckNotShowingRollback() const {
  if (IsShowingRollback()) throw EAssertionFailed(kShowingRollback);
}

void TBlob::ShowRollback(bool value) {
  if (value) {
    if (!FSavedData && FRollback) {
      FSavedData = std::move(FData);
      FData = FRollback;
    }
  } else if (FSavedData) {
    FData = std::move(FSavedData);
  }
}

bool TBlob::IsNull() {
  CheckValue();
  return FData->IsNullValue();
}

bool TBlob::IsEmpty() {
  CheckValue();
  return FData->IsEmpty();
}

void TBlob::SetData(TKxBlobData* value) {
  if (!value) throw EAssertionFailed(kNilBlobData);
  if (value == FData.Get()) return;
  CheckNotShowingRollback();
  FData = TSharedRef<TKxBlobData>::Share(value);
}

void TBlob::Assign(const TBlob& source) { SetData(source.GetData()); }

TSharedRef<TBlob> TBlob::Clone(bool fromRollback, bool shareData) {
  TSharedRef<TBlob> result = CreateOfSameKind();
  if (fromRollback) {
    const bool showing = IsShowingRollback();
    ShowRollback(true);
    try {
      result->Assign(*this);
    } catch (...) {
      ShowRollback(showing);
      throw;
    }
    ShowRollback(showing);
  } else if (shareData) {
    result->Assign(*this);
  }
  return result;
}

void TBlob::CopyFromBlob(TBlob& source) {
  if (source.GetData() == GetData()) {
    // The same content already: clearing it first would lose it.
    FIsUnicode = source.IsUnicode();
    return;
  }
  Clear();
  SetIsUnicode(source.IsUnicode());
  std::vector<uint8_t> buffer(kCopyBufferSize);
  uint32_t done = 0;
  while (uint32_t n = source.Read(done, kCopyBufferSize, buffer.data())) {
    Write(done, n, buffer.data());
    done += n;
  }
  // An empty value that is not null stays not null in the copy.
  if (done == 0 && !source.IsNull()) Write(0, 0, nullptr);
}

std::string TBlob::GetAsString() {
  if (FIsUnicode) return WideToDefaultAnsi(GetAsWideString());
  std::string text(GetSize(), '\0');
  if (!text.empty()) text.resize(Read(0, static_cast<uint32_t>(text.size()), text.data()));
  return text;
}

void TBlob::SetAsString(std::string_view value) {
  if (FIsUnicode) {
    SetAsWideString(DefaultAnsiToWide(value));
    return;
  }
  SetAsBytes(value.data(), value.size());
}

WideString TBlob::GetAsWideString() {
  if (!FIsUnicode) return DefaultAnsiToWide(GetAsString());
  const uint32_t size = GetSize();
  WideString text((uint64_t(size) + 1) / 2, u'\0');
  if (size > 0) text.resize((uint64_t(Read(0, size, text.data())) + 1) / 2);
  return text;
}

void TBlob::SetAsWideString(std::u16string_view value) {
  if (!FIsUnicode) {
    AnsiString utf8 = EncodeUtf8(value);
    SetAsBytes(utf8.Data.data(), utf8.Data.size());
    return;
  }
  SetAsBytes(value.data(), 2 * uint64_t(value.size()));
}

TBytes TBlob::GetAsBytes() {
  TBytes bytes(GetSize());
  if (!bytes.empty()) bytes.resize(Read(0, static_cast<uint32_t>(bytes.size()), bytes.data()));
  return bytes;
}

void TBlob::SetAsBytes(const TBytes& value) { SetAsBytes(value.data(), value.size()); }

void TBlob::SetAsBytes(const void* data, size_t length) {
  const uint32_t count = CheckedSize(length);
  Clear();
  Write(0, count, data);
}

void TBlob::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead);
  LoadFromStream(stream);
}

void TBlob::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

uint32_t TBlob::AnsiToWidePosition(uint32_t pos) const {
  if (!FIsUnicode) throw EAssertionFailed(kNotUnicode);
  return FData->AnsiToWidePosition(pos);
}

uint32_t TBlob::WideToAnsiPosition(uint32_t pos) const {
  if (FIsUnicode) throw EAssertionFailed(kIsUnicode);
  return FData->WideToAnsiPosition(pos);
}

void TBlob::AddCR() {
  CheckValid();
  CheckValue();
  BeginChange();
  if (FIsUnicode)
    FData->AddCRUnicode();
  else
    FData->AddCR();
}

void TBlob::RemoveCR() {
  CheckValid();
  CheckValue();
  BeginChange();
  if (FIsUnicode)
    FData->RemoveCRUnicode();
  else
    FData->RemoveCR();
}

// ---- TCompressedBlob ------------------------------------------------------

TSharedRef<TBlob> TCompressedBlob::CreateOfSameKind() const {
  return TSharedRef<TBlob>::Adopt(new TCompressedBlob(IsUnicode()));
}

}  // namespace kx

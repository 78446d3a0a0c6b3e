// Large values held in memory as chains of pieces.
//
// TKxBlobData is the reference-counted content of a large value (a long
// text, a long byte string, a LOB's body): a doubly linked chain of pieces,
// each one raw block holding a TPieceHeader followed by its data.  The
// content is the concatenation of the Used bytes of the pieces in chain
// order; pieces may have spare capacity and may be empty.  Content grows by
// whole pieces and is never copied to append.  Fetch code fills it directly:
// AllocPiece, write into PieceData, set *PieceUsedPtr, AppendPiece.  The
// Used of a piece already linked into a content is changed only through
// TKxBlobData's operations: the content keeps its size and where it ends, so
// that appends (Write at the end, AppendPiece) cost the same however many
// pieces it holds.
//
// TBlob is the value object callers see: it holds a TKxBlobData (shared with
// other blobs through Assign), keeps its text form (8-bit text in the
// process's default code page, or UTF-16 in native byte order), and in
// cached mode keeps a rollback copy of the content as it was before the
// first change (Commit drops it, Cancel goes back to it).
//
// Both are TSharedObjects: the creator holds the first reference; hold them
// through TSharedRef.  Neither is thread-safe: a blob and its content belong
// to one thread at a time (only their reference counts are atomic).
// Positions, counts and sizes are unsigned 32-bit; an operation whose result
// would exceed 4294967295 bytes raises EIntOverflow and changes nothing.
// Internal consistency checks raise EAssertionFailed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/KxStreams.h"
#include "core/KxTypes.h"
#include "memdata/SharedObject.h"

namespace kx {

class TKxBlobData;

// Header of every piece; the piece's Size data bytes follow it in the same
// raw block (malloc'd as sizeof(TPieceHeader) + Size, freed as one block).
// Fetch code and the LOB code address these fields directly, so the order
// and widths are fixed.  Native byte order; on a 64-bit build:
//
//   offset  0  Blob  pointer-sized  identity of the owning TKxBlobData, 0 while loose
//   offset  8  Size  int32          capacity of the data in bytes
//   offset 12  Used  int32          bytes of the data in use, 0 .. Size
//   offset 16  Prev  pointer        previous piece, null for the first
//   offset 24  Next  pointer        next piece, null for the last
//   offset 32  data                 8 + 4 + 4 + 8 + 8 = 32-byte header
//
// (A 32-bit build has 4-byte pointers: header of 4 + 4 + 4 + 4 + 4 = 20.)
// The data's offset is PieceHeaderSize on every path (allocation, resizing,
// PieceData); no other figure is used for it.
struct TPieceHeader {
  intptr_t Blob;
  int32_t Size;
  int32_t Used;
  TPieceHeader* Prev;
  TPieceHeader* Next;
};
using PPieceHeader = TPieceHeader*;

static_assert(offsetof(TPieceHeader, Blob) == 0);
static_assert(offsetof(TPieceHeader, Size) == sizeof(void*));
static_assert(offsetof(TPieceHeader, Used) == sizeof(void*) + 4);
static_assert(offsetof(TPieceHeader, Prev) == sizeof(void*) + 8);
static_assert(offsetof(TPieceHeader, Next) == 2 * sizeof(void*) + 8);
static_assert(sizeof(TPieceHeader) == 3 * sizeof(void*) + 8);

// Bytes from the start of a piece's block to its data.
inline constexpr size_t PieceHeaderSize = sizeof(TPieceHeader);

// Default sizes of a content's output pieces (conversions, stream copies)
// and of the largest piece Write makes.  The long-column readers of the
// record sets use DefaultPieceSize as their chunk size too.
inline constexpr int32_t DefaultPieceSize = 65502;
inline constexpr int32_t DefaultLargePieceSize = 1114078;

// The data of a piece, and the address of its Used field; null for null.
inline uint8_t* PieceData(PPieceHeader piece) {
  return piece ? reinterpret_cast<uint8_t*>(piece) + PieceHeaderSize : nullptr;
}
inline int32_t* PieceUsedPtr(PPieceHeader piece) { return piece ? &piece->Used : nullptr; }
// The next piece of the chain; null for null.
inline PPieceHeader PieceNext(PPieceHeader piece) { return piece ? piece->Next : nullptr; }

class TKxBlobData : public TSharedObject {
  KX_DECLARE_CLASS(TKxBlobData, TSharedObject)

 public:
  // Empty and null; piece sizes from the defaults.
  TKxBlobData() = default;
  static TSharedRef<TKxBlobData> Create() { return TSharedRef<TKxBlobData>::Adopt(new TKxBlobData); }

  // The sum of Used over the pieces.
  virtual uint32_t GetSize() const;
  // Smaller: Truncate(newSize); larger: appends newSize - size zero bytes
  // in a new fully used piece.  The null mark is not changed.
  virtual void SetSize(uint32_t newSize);
  // Truncate(0), then marks the content null.
  virtual void Clear();
  // Cuts the content to newSize bytes: 0 frees every piece; otherwise the
  // pieces past the cut keep their memory with Used 0.  A newSize at or
  // above the size changes nothing.
  virtual void Truncate(uint32_t newSize);
  // Copies up to count bytes from position to dest (count 0: everything
  // from position on); returns the bytes copied, 0 past the end.
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest) const;
  // Writes count bytes at position (past the end: at the end), filling the
  // spare capacity where the content ends before adding pieces; marks the
  // content not null, also for count 0.
  virtual void Write(uint32_t position, uint32_t count, const void* source);

  // ---- pieces ----
  // A loose piece of size data bytes (> 0, else EAssertionFailed), Used 0,
  // data not cleared.  EOutOfMemory when the block cannot be had.
  static PPieceHeader AllocPiece(int32_t size);
  // Links a loose piece after the last one and marks the content not null.
  void AppendPiece(PPieceHeader piece);
  // Unlinks a piece of this content; it becomes loose.
  void DeletePiece(PPieceHeader piece);
  // Unlinks the piece when it is linked, then frees it.
  void FreePiece(PPieceHeader piece);
  // Resizes a loose piece or one of this content (it may move; links are
  // repaired and `piece` is updated).  0 frees it and sets `piece` null;
  // Used is cut to the new size.
  void ReallocPiece(PPieceHeader& piece, int32_t newSize);
  // Shrinks a piece to its Used bytes (an empty one is freed, `piece` null).
  void CompressPiece(PPieceHeader& piece);
  void CompressPieces();
  // Shrinks every piece that holds bytes to its Used bytes; empty pieces
  // keep their memory (nothing is freed or unlinked).
  void FreeAllPieces();

  PPieceHeader FirstPiece() const { return FFirstPiece; }
  PPieceHeader LastPiece() const { return FLastPiece; }
  // The value linked pieces carry in their Blob field.
  intptr_t Identity() const { return reinterpret_cast<intptr_t>(this); }

  // ---- whole content ----
  // Rewrites the content from its first fragmented piece on into pieces of
  // pieceSize bytes (0, or more than the size: one piece); frees empty pieces.
  void Defragment(int32_t pieceSize);
  // Makes dest hold the same content and null mark: dest takes over this
  // chain and this content gets a copy of it in one piece.
  void CopyTo(TKxBlobData& dest);
  int32_t GetLargestPieceSize() const { return FPieceSize > FLargePieceSize ? FPieceSize : FLargePieceSize; }
  // No piece holds a byte (normally: no first piece, or it is empty).
  bool IsEmpty() const;
  // Marked null and empty.
  bool IsNullValue() const { return FIsNull && IsEmpty(); }
  // Line-break conversion of the whole content: AddCR turns every line feed
  // not preceded by a carriage return into CR LF, RemoveCR turns every CR LF
  // into LF.  The content is rebuilt into new pieces.
  void AddCR();
  void RemoveCR();
  void AddCRUnicode();
  void RemoveCRUnicode();
  // The size of UTF-16 content as 8-bit text: the length GetAsString gives,
  // also when a code unit or a surrogate pair is split over two pieces (a
  // trailing odd byte counts as one unit).
  uint32_t GetAnsiSize() const;
  // The size of 8-bit content as UTF-16 (bytes), converting one piece at a
  // time: a multi-byte character split over two pieces counts as two halves.
  uint32_t GetWideSize() const;
  // A position in 8-bit units mapped onto UTF-16 content, and back.
  uint32_t AnsiToWidePosition(uint32_t pos) const;
  uint32_t WideToAnsiPosition(uint32_t pos) const { return pos / 2; }

  bool IsNull() const { return FIsNull; }
  void SetIsNull(bool value) { FIsNull = value; }
  int32_t PieceSize() const { return FPieceSize; }
  void SetPieceSize(int32_t value) { FPieceSize = value; }
  int32_t LargePieceSize() const { return FLargePieceSize; }
  void SetLargePieceSize(int32_t value) { FLargePieceSize = value; }

 protected:
  ~TKxBlobData() override;

 private:
  template <typename Unit>
  void ConvertLineBreaks(bool addCR);
  // Links a loose piece after `after` (null: first) with this identity.
  void LinkAfter(PPieceHeader after, PPieceHeader piece);
  void FreeChain();
  // The content's size, from the kept end when it is known, else summed
  // (and the end found) once.
  uint64_t KnownSize();
  // Every change but an append forgets the end; the next append finds it.
  void ForgetEnd() { FEndKnown = false; }

  PPieceHeader FFirstPiece = nullptr;
  PPieceHeader FLastPiece = nullptr;
  // Where the content ends, valid while FEndKnown: its size, the last piece
  // holding bytes (the first piece when none does; null without pieces) and
  // that piece's offset in the content.
  bool FEndKnown = true;
  uint64_t FSize = 0;
  PPieceHeader FEndPiece = nullptr;
  uint64_t FEndStart = 0;
  int32_t FPieceSize = DefaultPieceSize;
  int32_t FLargePieceSize = DefaultLargePieceSize;
  bool FIsNull = true;
};

class TBlob : public TSharedObject {
  KX_DECLARE_CLASS(TBlob, TSharedObject)

 public:
  static constexpr uint8_t kLiveTag = 221;

  // An empty, null blob.  Its content is a plain TKxBlobData; a descendant
  // with its own content class installs one with SetData.
  explicit TBlob(bool isUnicode = false);
  static TSharedRef<TBlob> Create(bool isUnicode = false) {
    return TSharedRef<TBlob>::Adopt(new TBlob(isUnicode));
  }

  // A new empty blob of this class with the same text form.
  virtual TSharedRef<TBlob> CreateOfSameKind() const;
  virtual TSharedRef<TKxBlobData> CreateBlobData() const;
  // Called before content is read; a descendant fetches its content here.
  virtual void CheckValue() {}
  // Takes the rollback copy; raises "Blob must be in cached mode" outside
  // cached mode.
  virtual void EnableRollback();
  // GetSize, GetAnsiSize and GetWideSize are not const: a descendant may
  // fetch its content (or its size) on demand.
  virtual uint32_t GetSize();
  // No rollback copy is taken.
  virtual void SetSize(uint32_t newSize);
  // Switches the text form, converting non-empty content.
  virtual void SetIsUnicode(bool value);
  // The content's size in the other text form; EAssertionFailed when the
  // blob is not (GetAnsiSize) or is (GetWideSize) UTF-16.
  virtual uint32_t GetAnsiSize();
  virtual uint32_t GetWideSize();
  // Drops what a descendant holds outside the pieces.
  virtual void FreeValue() {}
  // As TKxBlobData::Read, after CheckValid and CheckValue.
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest);
  // Write, Clear, Truncate, AddCR and RemoveCR change the real content
  // only: while the rollback copy is shown they raise EAssertionFailed, as
  // SetData does, and change nothing.
  // As TKxBlobData::Write, after CheckValid and the rollback rule.
  virtual void Write(uint32_t position, uint32_t count, const void* source);
  // Empties the content and marks it null.
  virtual void Clear();
  virtual void Truncate(uint32_t newSize);
  virtual void Defragment(int32_t pieceSize = 0);
  // Replaces the content with the whole stream's, from its beginning.
  virtual void LoadFromStream(TStream& stream);
  // Replaces the stream's data with the content.
  virtual void SaveToStream(TStream& stream);
  // Keeps the changes: drops the rollback copy.
  virtual void Commit();
  // Drops the changes: the rollback copy becomes the content again.
  virtual void Cancel();

  // "Invalid BLOB" unless the blob is alive.
  void CheckValid() const;
  // "Blob must be in cached mode" unless it is.
  void CheckCached() const;
  // Cached mode on (the default) or off.  Switching it off keeps a rollback
  // copy already taken (Commit or Cancel still settle it); changes made
  // meanwhile take none.
  void SetCached(bool value = true) { FCached = value; }
  bool Cached() const { return FCached; }
  bool HasRollback() const { return static_cast<bool>(FRollback); }
  bool IsShowingRollback() const { return static_cast<bool>(FSavedData); }
  // true: reads see the rollback copy (when there is one); false: back to
  // the real content.  Always undone before the blob's data is replaced.
  void ShowRollback(bool value);
  // CheckValue, then: marked null and empty.
  virtual bool IsNull();
  // CheckValue, then: no content.
  virtual bool IsEmpty();
  bool IsUnicode() const { return FIsUnicode; }
  uint8_t Tag() const { return FTag; }

  // The content object (borrowed).
  TKxBlobData* GetData() const { return FData.Get(); }
  // Shares `value` as the content; EAssertionFailed for null or while the
  // rollback copy is shown.
  void SetData(TKxBlobData* value);
  // Shares source's content: changes through either show in both.
  void Assign(const TBlob& source);
  // A blob of this class: sharing the rollback copy (or, without one, the
  // current content) with fromRollback, sharing the content with shareData,
  // else empty.
  TSharedRef<TBlob> Clone(bool fromRollback = false, bool shareData = true);
  // Replaces the content and text form with source's (a copy).
  void CopyFromBlob(TBlob& source);

  // 8-bit text in the process's default code page (UTF-16 content is
  // converted; 8-bit content is returned as it is).
  std::string GetAsString();
  std::string ReadAsString() { return GetAsString(); }
  void SetAsString(std::string_view value);
  // UTF-16 text (8-bit content is converted from the default code page).
  WideString GetAsWideString();
  // Stores UTF-16 as it is, or for an 8-bit blob its UTF-8 form.
  void SetAsWideString(std::u16string_view value);
  TBytes GetAsBytes();
  void SetAsBytes(const TBytes& value);
  void SetAsBytes(const void* data, size_t length);
  // The file is read whole (others may read it meanwhile); SaveToFile
  // creates it anew.  Stream errors pass through.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);

  // EAssertionFailed unless UTF-16 (AnsiToWidePosition) / 8-bit.
  uint32_t AnsiToWidePosition(uint32_t pos) const;
  uint32_t WideToAnsiPosition(uint32_t pos) const;
  // Line-break conversion in the blob's text form, after CheckValid,
  // CheckValue and the rollback rule.
  void AddCR();
  void RemoveCR();

  // ---- pieces of the content (no rollback copy, no validity check) ----
  PPieceHeader FirstPiece() const { return FData->FirstPiece(); }
  static PPieceHeader AllocPiece(int32_t size) { return TKxBlobData::AllocPiece(size); }
  void ReallocPiece(PPieceHeader& piece, int32_t newSize) { FData->ReallocPiece(piece, newSize); }
  void FreePiece(PPieceHeader piece) { FData->FreePiece(piece); }
  void AppendPiece(PPieceHeader piece) { FData->AppendPiece(piece); }
  void DeletePiece(PPieceHeader piece) { FData->DeletePiece(piece); }
  void CompressPiece(PPieceHeader& piece) { FData->CompressPiece(piece); }
  void CompressPieces() { FData->CompressPieces(); }
  void FreeAllPieces() { FData->FreeAllPieces(); }
  int32_t GetPieceSize() const { return FData->PieceSize(); }
  void SetPieceSize(int32_t value) { FData->SetPieceSize(value); }
  void SetLargePieceSize(int32_t value) { FData->SetLargePieceSize(value); }
  int32_t GetLargestPieceSize() const { return FData->GetLargestPieceSize(); }

 protected:
  ~TBlob() override;

 private:
  // Refuses a change of the content while the rollback copy is shown.
  void CheckNotShowingRollback() const;
  // The rollback rule: in cached mode the first change takes the copy.
  void BeginChange() {
    CheckNotShowingRollback();
    if (FCached && !FRollback) EnableRollback();
  }
  // The chunk size of stream copies: PieceSize, or the default when unset.
  int32_t ChunkSize() const;

  TSharedRef<TKxBlobData> FData;
  bool FIsUnicode;
  bool FCached = false;
  TSharedRef<TKxBlobData> FRollback;
  // The real content while the rollback copy is shown.
  TSharedRef<TKxBlobData> FSavedData;
  uint8_t FTag = kLiveTag;
};

// The blob class of blob fields, and the parent of the Oracle LOB values.
class TCompressedBlob : public TBlob {
  KX_DECLARE_CLASS(TCompressedBlob, TBlob)

 public:
  using TBlob::TBlob;
  static TSharedRef<TCompressedBlob> Create(bool isUnicode = false) {
    return TSharedRef<TCompressedBlob>::Adopt(new TCompressedBlob(isUnicode));
  }

  TSharedRef<TBlob> CreateOfSameKind() const override;

 protected:
  ~TCompressedBlob() override = default;
};

}  // namespace kx

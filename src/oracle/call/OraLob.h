// LOB and BFILE values: CLOB, NCLOB and BLOB columns and parameters, and
// BFILEs, as blobs whose body lives on the server.
//
// TOraLob is a TCompressedBlob that holds an OCI LOB locator (descriptor type
// 50) and reads and writes its body through the function table of a service
// context.  A fetched LOB holds only its locator and NeedRead: the first
// operation that needs the content reads the whole body into the pieces
// (lazily; with caching off, Read goes to the server each time and the
// pieces stay empty).  WriteLob replaces the server body with the local
// content.  A value may instead borrow its content from the caller's memory
// (BorrowBody, or BorrowText for text whose UTF-16 each write makes from
// it) for the length of one call, so that a large body goes to the server
// without a copy of its own.  TOraFile is the read-only BFILE (descriptor type 56) whose
// locator names a directory alias and a file name.
//
// Ownership: the value does not count its service context: its owner (a
// connection's parameter or record set) keeps that alive, and Disconnect
// drops the locator before it goes.  The locator lives in a cell of the
// value's own, whose address define and bind calls receive.  A locator the
// value allocated is freed with it (a temporary LOB is freed on the server
// first); one attached from an object attribute belongs to the object.
//
// Failures: a missing locator, service context or uninitialised locator
// raise the plain exceptions below; every call status other than success
// (and need-data inside the read loops) raises EOraError through the
// table's error reading.  A value is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "memdata/Blob.h"

namespace kx {

class TOCISvcCtx;

enum TLobType : uint8_t { ltBlob = 0, ltClob = 1, ltNClob = 2 };

inline constexpr const char* SLobNotAllocated = "Lob is not allocated";
inline constexpr const char* SLobSvcCtxNotDefined = "OCISvcCtx is not defined";
inline constexpr const char* SLobNotInited = "Lob locator should be inited";
inline constexpr const char* SLobInvalidType = "Invalid LOB type.";
inline constexpr const char* SLobNeedUnicode = "IsUnicode must be set to True for CLOB in Unicode OCI environment";

// Bytes of a piece WriteLob sends in one OCILobWrite call: the body is
// rewritten into pieces of this size first.
inline constexpr int32_t LobWritePieceSize = 61440;

class TOraLob : public TCompressedBlob {
  KX_DECLARE_CLASS(TOraLob, TCompressedBlob)

 public:
  // Empty, null, 8-bit; no locator yet.  `svcCtx` may be null (set later).
  explicit TOraLob(TOCISvcCtx* svcCtx);
  static TSharedRef<TOraLob> Create(TOCISvcCtx* svcCtx) { return TSharedRef<TOraLob>::Adopt(new TOraLob(svcCtx)); }

  // ---- the locator ----
  TOCISvcCtx* GetOCISvcCtx() const { return FSvcCtx; }
  void SetOCISvcCtx(TOCISvcCtx* svcCtx) { FSvcCtx = svcCtx; }
  // Nothing when a locator is held; else a new descriptor (type 50, a
  // BFILE's 56) on the service context's environment, owned by the value.
  virtual void AllocLob();
  // The locator, allocated first when none is held; the address of its cell.
  void* GetOCILobLocator();
  void** GetOCILobLocatorPtr();
  // The locator held, or null; never allocates.
  void* Locator() const { return *FLocatorCell; }
  // FreeValue, then holds `locator` (owned elsewhere); this value, or null
  // for a null locator.
  TOraLob* AttachLocator(void* locator);
  // Frees a temporary LOB on the server and an owned locator.
  void FreeValue() override;
  void Disconnect() override { FreeValue(); }
  TSharedRef<TBlob> CreateOfSameKind() const override;

  // ---- checks ----
  void CheckAlloc() const;
  void CheckSession() const;
  void CheckInit();

  // ---- server queries ----
  bool LocatorIsInit();
  // False before client 8.1.
  bool IsTemporary();
  // In characters for CLOB and NCLOB, in bytes for BLOB and BFILE; 0 for
  // a locator that is not initialised.
  uint32_t GetLength();
  // Asks the locator for its form once; form 2 makes it an NCLOB.
  void ReadCharsetForm();
  // A new temporary LOB of `lobType` on the server (session duration); the
  // pieces are kept.  "Invalid LOB type." for an unknown type.
  void CreateTemporary(TLobType lobType);
  // Caching off on a value that is not null empties the pieces and sets
  // NeedRead.  Hides TBlob::SetCached (the rollback mode, left off here).
  void SetCached(bool value);
  bool Cached() const { return FLobCached; }
  // The locator then stands for an empty LOB.
  void SetEmptyLocator();
  void EnableBuffering();
  void DisableBuffering();

  // ---- content ----
  void CheckValue() override;
  // A borrowed body answers without being copied.
  bool IsNull() override;
  bool IsEmpty() override;
  uint32_t GetSize() override;
  // The other text form's size; an unread UTF-16 body is read first (its
  // 8-bit size is not known from its length), an unread 8-bit body counts
  // two bytes per unit of the server's length.
  uint32_t GetAnsiSize() override;
  uint32_t GetWideSize() override;
  // With caching off each read goes to the server, and gives the bytes
  // the pieces would give: `position` and `count` are bytes of the body (a
  // UTF-16 body's, or 8-bit text's, whose bytes before the position are
  // read from the server to find where it is); count 0 reads to the end.
  uint32_t Read(uint32_t position, uint32_t count, void* dest) override;
  void Write(uint32_t position, uint32_t count, const void* source) override;
  void Clear() override;
  void Truncate(uint32_t newSize) override;
  // 2 for a UTF-16 body, else 1; a BFILE always 1.
  virtual uint32_t GetCharSize() const;
  // The whole server body into the pieces.
  void ReadLob();
  // `spare` (may be null) offers a loose piece for reuse: taken (*spare
  // null) when the body is read into it, kept when it is only copied from;
  // `count` -1 reads to the end without asking the length.
  // stopOnInterrupt: asks the host before each read whether the user
  // interrupted the call (OCICallInterrupted, once a slice) and, when so,
  // stops with ORA-01013, the value left unread (a query's LOB, which goes
  // with the rows of the fetch that failed).
  void ReadLobBlocks(PPieceHeader* spare, int64_t count, bool stopOnInterrupt = false);
  // Replaces the server's whole body with the pieces (or the borrowed
  // body): the server's LOB is trimmed to 0 first, unless it is a temporary
  // LOB CreateTemporary has just made and nothing has written since.
  void WriteLob();

  // ---- a borrowed body ----
  // The content becomes `body`, in memory the caller owns and keeps
  // unchanged in size until it ends the borrowing (EndBorrowedBody, or
  // anything that replaces the content: Clear, Truncate to 0, ReadLob).
  // Empties the pieces and marks the value present; the text form is kept.
  // WriteLob sends the body from where it is, IsNull, IsEmpty, GetSize and
  // Read answer from it; anything that changes the content or needs it in
  // the pieces (CheckValue) copies it into them first, which ends the
  // borrowing.
  void BorrowBody(std::span<const uint8_t> body);
  // The same with text whose UTF-16 (host order) is the body: `storage`
  // holds its characters `width` bytes each (1: Latin-1, 2: UTF-16 units, 4:
  // code points, none of them a surrogate), `units` UTF-16 units in all.
  // The value becomes a UTF-16 one.  WriteLob makes each write's UTF-16
  // from the storage (a pair is never split over two writes).
  void BorrowText(std::span<const uint8_t> storage, uint8_t width, size_t units);
  bool BorrowsBody() const { return FBorrowed.data() != nullptr; }
  // Forgets a borrowed body: the value is then present and empty.  Nothing
  // when none is borrowed.
  void EndBorrowedBody();

  uint16_t CharsetId = 0;
  // 0 not known yet, 1 implicit, 2 national.
  uint8_t CharsetForm = 0;
  TLobType LobType = ltClob;
  // Bytes per character of the server's set; 0 not known (the size of an
  // unread 8-bit body then needs the body).
  uint8_t MaxCharSize = 0;
  bool NeedRead = false;
  // WriteLob asks the host between writes whether the user interrupted
  // (OCICallInterrupted) and, when so, stops with ORA-01013: the LOB of a
  // statement's value, written before the statement runs.
  bool StopOnInterrupt = false;

 protected:
  ~TOraLob() override;

  // The descriptor type of AllocLob and FreeValue.
  virtual uint32_t DescriptorType() const;
  // Raises the error of a failed status through the service context.
  void Check(int32_t status) const;
  uint16_t ClientVersion() const;
  void*& LocatorCell() { return *FLocatorCell; }

  TOCISvcCtx* FSvcCtx;
  std::unique_ptr<void*> FLocatorCell;
  bool FOwnsLocator = false;
  bool FLobCached = true;
  // The server's LOB is a temporary one CreateTemporary made, not written
  // since: WriteLob need not trim it.
  bool FServerBodyEmpty = false;

 private:
  // Copies a borrowed body into the pieces and ends the borrowing.
  void AdoptBorrowedBody();
  // One read from the server: `amount` units (bytes of a BLOB, UTF-16 units
  // of text) from the 1-based unit `offset` into `dest`, in the body's form;
  // the bytes received.
  uint32_t ReadAt(uint64_t offset, uint32_t amount, uint8_t* dest, uint32_t bufferLength);

  std::span<const uint8_t> FBorrowed;
  // Bytes of a borrowed character: 0 when the body is the storage as it is.
  uint8_t FBorrowedWidth = 0;
  // Bytes of the borrowed body (its UTF-16 for text).
  size_t FBorrowedSize = 0;
};

class TOraFile : public TOraLob {
  KX_DECLARE_CLASS(TOraFile, TOraLob)

 public:
  explicit TOraFile(TOCISvcCtx* svcCtx);
  static TSharedRef<TOraFile> Create(TOCISvcCtx* svcCtx) {
    return TSharedRef<TOraFile>::Adopt(new TOraFile(svcCtx));
  }

  void SetPendingFlag() { FPending = true; }
  // Open read-only and close on the server (nothing for an uninitialised
  // locator).
  void Open();
  void Close();
  bool IsOpen();
  // False for no locator, an uninitialised one, an empty name, or ORA-22285.
  bool Exists();
  std::string GetFileDir();
  std::string GetFileName();
  // The alias goes in upper case.
  void SetFileDir(const std::string& dir);
  void SetFileName(const std::string& name);
  void SetFileLocation(const std::string& dir, const std::string& name);
  // Empties the pieces and reads the file again (Clear when it is gone).
  void Refresh();
  // Reads the whole body, opening and closing the file around the read;
  // false, with nothing read, when the file is not there.
  bool ReadWhole();

  void CheckValue() override;
  void EnableRollback() override;
  void FreeValue() override;
  void Commit() override;
  void Cancel() override;
  uint32_t GetCharSize() const override { return 1; }
  TSharedRef<TBlob> CreateOfSameKind() const override;

 protected:
  ~TOraFile() override = default;
  uint32_t DescriptorType() const override;

 private:
  // The directory part (true) or the file-name part of the locator.
  std::string GetNamePart(bool directory);

  bool FPending = false;
  std::string FSavedFileDir;
  std::string FSavedFileName;
  bool FSaved = false;
};

}  // namespace kx

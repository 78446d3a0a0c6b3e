// String builders and byte streams.
//
// AnsiStringBuilder and WideStringBuilder build 8-bit and UTF-16 text piece
// by piece: every growth adds half the old capacity on top of what is
// needed, so appending is amortised, and ToString makes the only copy.
// MemoryStream is a growable in-memory byte array with a position (not a
// TStream).  TStream is the library's abstract byte stream, TFileStream the
// plain file stream over a POSIX descriptor, and TBufferedFileStream a file
// stream that passes small reads and writes through one memory block.
//
// Indexes and counts given to the builders and to MemoryStream are
// preconditions the caller meets; they are not checked.  None of these
// objects is thread-safe: each belongs to one thread at a time.  File errors
// are raised as EStreamError descendants carrying the system's message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/KxExceptions.h"
#include "core/KxObject.h"
#include "core/KxTypes.h"

namespace kx {

// Storage and growth rules shared by the two builders; Char is char or
// char16_t.  Capacity is the length of Chars; characters past Length are not
// part of the text (zero where nothing was ever written).
template <typename Char>
class TStringBuilderOf : public TKxObject {
 public:
  using View = std::basic_string_view<Char>;

  explicit TStringBuilderOf(int32_t capacity);
  TStringBuilderOf(View value, int32_t capacity);

  int32_t Length() const { return FLength; }
  int32_t Capacity() const { return static_cast<int32_t>(FChars.size()); }
  // The characters in use; valid until the next change.
  View Text() const { return View(FChars.data(), FLength); }

  // Adds the characters of s; nothing for an empty s.
  void Append(View s);
  // Adds count characters of s from the 0-based startIndex.
  void Append(View s, int32_t startIndex, int32_t count);
  // Adds repeatCount copies of c; nothing when repeatCount <= 0.
  void Append(Char c, int32_t repeatCount);
  void AppendChar(Char c);
  // Adds other's text; nothing for a null or empty other.
  void AppendBuilder(const TStringBuilderOf* other);
  // Puts s at index (0 <= index <= Length), shifting the rest right.
  void Insert(int32_t index, View s);
  // Replaces every occurrence of oldValue, left to right; the replacement
  // text is not searched again.  An empty oldValue replaces nothing.
  void Replace(View oldValue, View newValue);
  // Growth, then Length := newLength.  A smaller length keeps the capacity.
  void SetLength(int32_t newLength);
  // The stored character at index, or 0 outside 0 .. capacity - 1.
  Char GetChar(int32_t index) const;

 protected:
  // Makes the capacity newCapacity, keeping the stored characters.
  void Grow(int64_t newCapacity);

  std::basic_string<Char> FChars;
  int32_t FLength = 0;
};

extern template class TStringBuilderOf<char>;
extern template class TStringBuilderOf<char16_t>;

class AnsiStringBuilder : public TStringBuilderOf<char> {
 public:
  using TStringBuilderOf<char>::TStringBuilderOf;
  using TStringBuilderOf<char>::Append;
  KX_DECLARE_CLASS(AnsiStringBuilder, TKxObject)

  // Overloads that keep a literal or std::string from being ambiguous
  // between the view and the AnsiString form.
  void Append(const char* s) { Append(View(s)); }
  void Append(const std::string& s) { Append(View(s)); }
  void Append(const AnsiString& s) { Append(View(s.Data)); }
  // Adds count bytes of b from the 0-based startIndex.
  void Append(const TBytes& b, int32_t startIndex, int32_t count);

  // The text in use, tagged with the process's default 8-bit code page.
  AnsiString ToString() const { return AnsiString(std::string(Text()), CP_ACP); }
};

class WideStringBuilder : public TStringBuilderOf<char16_t> {
 public:
  using TStringBuilderOf<char16_t>::TStringBuilderOf;
  using TStringBuilderOf<char16_t>::Append;
  KX_DECLARE_CLASS(WideStringBuilder, TKxObject)

  void Append(const char16_t* s) { Append(View(s)); }
  void Append(const WideString& s) { Append(View(s)); }

  WideString ToString() const { return WideString(Text()); }
};

// A growable byte array with a position.  Size is the largest extent that
// writes and SetLength asked for; reads go up to the capacity.
class MemoryStream : public TKxObject {
 public:
  KX_DECLARE_CLASS(MemoryStream, TKxObject)

  explicit MemoryStream(int32_t capacity = 0);

  // Copies count bytes from buffer + offset to the position and advances it;
  // nothing when count <= 0 or the position is negative.
  void Write(const TBytes& buffer, int32_t offset, int32_t count);
  void Write(const void* buffer, int32_t offset, int32_t count);
  void WriteByte(uint8_t b);
  // Copies up to count bytes (no further than the capacity) from the
  // position to buffer + offset; returns the bytes copied.
  int32_t Read(TBytes& buffer, int32_t offset, int32_t count);
  int32_t Read(void* buffer, int32_t offset, int32_t count);
  // The byte at the position (which must be below the capacity), then +1.
  uint8_t ReadByte();
  // Origin 0: from the start, 1: from the position, 2: back from the
  // capacity; the position is clamped to 0 .. capacity and returned.
  int32_t Seek(int32_t offset, int32_t origin);
  void SetLength(int32_t value);
  // The storage itself (its length is the capacity).
  TBytes& GetBuffer() { return FData; }
  // A copy of the bytes before the position.
  TBytes ToArray() const;
  void Close();

  int32_t Position() const { return FPosition; }
  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return static_cast<int32_t>(FData.size()); }

 private:
  void EnsureRoom(int64_t required);

  TBytes FData;
  int32_t FPosition = 0;
  int32_t FSize = 0;
};

// --- Byte streams --------------------------------------------------------

enum TSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

struct EReadError : TExceptionClass<EReadError, EStreamError, "EReadError"> {
  using TExceptionClass::TExceptionClass;
};
struct EWriteError : TExceptionClass<EWriteError, EStreamError, "EWriteError"> {
  using TExceptionClass::TExceptionClass;
};
struct EFOpenError : TExceptionClass<EFOpenError, EStreamError, "EFOpenError"> {
  using TExceptionClass::TExceptionClass;
};
struct EFCreateError : TExceptionClass<EFCreateError, EStreamError, "EFCreateError"> {
  using TExceptionClass::TExceptionClass;
};

// Abstract byte stream.  Read and Write move at most count bytes and return
// how many moved (0 at the end of the data).
class TStream : public TKxObject {
 public:
  KX_DECLARE_CLASS(TStream, TKxObject)

  // Changes the size of the stream's data; the base raises EStreamError.
  virtual void SetSize(int64_t newSize);
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Moves the position and returns it.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  // The size, found by seeking to the end and back.
  int64_t GetSize();
  // Read/Write all of count bytes or raise EReadError/EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
};

// File open modes: one access mode, or fmCreate (create or truncate, then
// read and write).
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmCreate = 0xFF00;

// A file opened by name.  Open failures raise EFOpenError / EFCreateError,
// read and write failures EReadError / EWriteError, with the system's text.
class TFileStream : public TStream {
 public:
  KX_DECLARE_CLASS(TFileStream, TStream)

  // rights are the permission bits of a created file; 0 takes 0666 (less
  // the process's umask).
  TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights = 0);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Seeks (through the virtual Seek) to newSize, then cuts or extends the
  // file there.
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  const std::string& FileName() const { return FFileName; }
  // False for a file opened with fmOpenWrite.
  bool Readable() const { return FReadable; }

 private:
  std::string FFileName;
  int FHandle = -1;
  bool FReadable = true;
};

// A file stream that serves reads and writes smaller than BufferSize from
// one block of memory holding the file bytes BufferStart .. BufferEnd - 1.
// Moving to another region first writes pending bytes back; larger reads
// and writes go to the file directly.  The destructor writes pending bytes
// but cannot report a failure: call Flush to see it.
class TBufferedFileStream : public TFileStream {
 public:
  KX_DECLARE_CLASS(TBufferedFileStream, TFileStream)

  TBufferedFileStream(const std::string& fileName, uint16_t mode, int32_t bufferSize = 32768);
  ~TBufferedFileStream() override;

  // Writes pending bytes to the file.
  void Flush();

  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  int32_t BufferSize() const { return FBufferSize; }

 private:
  // Writes pending bytes; then with reload reads the block at the position,
  // without it leaves the buffer empty at the position.
  void Sync(bool reload);

  int64_t FPosition = 0;
  int64_t FBufferStart = 0;
  int64_t FBufferEnd = 0;
  std::unique_ptr<uint8_t[]> FBlock;
  int32_t FBufferSize;
  bool FDirty = false;
  bool FBuffering = false;
};

}  // namespace kx

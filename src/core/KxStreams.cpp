/*
 * Implements the growable text and byte buffers and the POSIX file streams. The builders and
 * MemoryStream treat the length of their container as the capacity and keep int32_t cursors beside
 * it, so an appending call first makes room, then copies, then advances the cursor. TFileStream
 * loops on the descriptor until the count is met, the file ends or an error raises.
 * TBufferedFileStream lays a window of file bytes over that: FPosition is the logical position,
 * the descriptor may stand elsewhere, and Sync is the one place that writes the window back and
 * brings the two together.
 */
#include "core/KxStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/KxFormat.h"

namespace kx {

namespace {

// Lengths and positions are int32_t, so growth is computed in int64_t and compared with this limit
// before it is narrowed.
constexpr int64_t kMaxCapacity = std::numeric_limits<int32_t>::max();

constexpr const char* SReadError = "Stream read error";
constexpr const char* SWriteError = "Stream write error";
constexpr const char* SSetSizeError = "Stream size cannot be changed";
constexpr const char* SSeekError = "Stream seek error";
constexpr const char* SFCreateError = "Cannot create file \"%s\"";
constexpr const char* SFOpenError = "Cannot open file \"%s\"";

// Text, ". " and the system's message for the error number err.
std::string WithSystemMessage(const std::string& text, int err) { return text + ". " + std::strerror(err); }

}  // namespace

// --- TStringBuilderOf -----------------------------------------------------

template <typename Char>
TStringBuilderOf<Char>::TStringBuilderOf(int32_t capacity) {
  // Capacity() reads FChars.size(), so this must be resize, not reserve; it also zero-fills the
  // unused characters.
  FChars.resize(static_cast<size_t>(std::max(capacity, 0)));
}

template <typename Char>
TStringBuilderOf<Char>::TStringBuilderOf(View value, int32_t capacity) : TStringBuilderOf(capacity) {
  Append(value);
}

template <typename Char>
void TStringBuilderOf<Char>::Grow(int64_t newCapacity) {
  if (newCapacity > kMaxCapacity) throw EOutOfMemory(SOutOfMemory);
  FChars.resize(static_cast<size_t>(newCapacity));
}

template <typename Char>
void TStringBuilderOf<Char>::Append(View s) {
  Append(s, 0, static_cast<int32_t>(s.size()));
}

template <typename Char>
void TStringBuilderOf<Char>::Append(View s, int32_t startIndex, int32_t count) {
  if (count <= 0) return;
  int64_t c = Capacity();
  // With capacity 16, length 10 and count 10, only 6 places are free, so the new capacity is 10 +
  // 10 + 8 = 28.
  if (c - FLength < count) Grow(int64_t{count} + FLength + c / 2);
  std::copy_n(s.data() + startIndex, count, FChars.data() + FLength);
  FLength += count;
}

template <typename Char>
void TStringBuilderOf<Char>::Append(Char ch, int32_t repeatCount) {
  if (repeatCount <= 0) return;
  Append(std::basic_string<Char>(static_cast<size_t>(repeatCount), ch));
}

template <typename Char>
void TStringBuilderOf<Char>::AppendChar(Char ch) {
  int64_t c = Capacity();
  // The + 1 lets a builder of capacity 0 grow: 0 / 2 + 0 + 1 = 1.
  if (FLength >= c) Grow(c / 2 + FLength + 1);
  FChars[FLength++] = ch;
}

template <typename Char>
void TStringBuilderOf<Char>::AppendBuilder(const TStringBuilderOf* other) {
  if (other && other->FLength > 0) Append(other->Text());
}

template <typename Char>
void TStringBuilderOf<Char>::Insert(int32_t index, View s) {
  int32_t n = static_cast<int32_t>(s.size());
  if (n == 0) return;
  int64_t c = Capacity();
  if (c - FLength < n) Grow(int64_t{n} + FLength + c / 2);
  Char* p = FChars.data();
  // The tail moves right over itself, so it is copied from its end. Inserting "bc" at 1 into "ad"
  // first moves "d" from 1 to 3, then fills 1 and 2.
  std::copy_backward(p + index, p + FLength, p + FLength + n);
  std::copy_n(s.data(), n, p + index);
  FLength += n;
}

// Edits the text in place, moving the tail after each match. Replacing "ab" by "xyz" in "abc"
// writes "xy" over the match, shifts "c" one place right and puts "z" in the gap.
template <typename Char>
void TStringBuilderOf<Char>::Replace(View oldValue, View newValue) {
  const int32_t o = static_cast<int32_t>(oldValue.size());
  const int32_t n = static_cast<int32_t>(newValue.size());
  if (o == 0) return;
  int32_t p = 0;
  while (p + o <= FLength) {
    if (!std::equal(oldValue.begin(), oldValue.end(), FChars.data() + p)) {
      ++p;
      continue;
    }
    Char* d = FChars.data();
    if (n < o) {
      std::copy_n(newValue.data(), n, d + p);
      std::copy(d + p + o, d + FLength, d + p + n);
    } else if (n > o) {
      int64_t c = Capacity();
      if (c - FLength < n - o) Grow(int64_t{n - o} + c / 2 + FLength);
      // Grow may have moved the storage, so the pointer is fetched again.
      d = FChars.data();
      std::copy_n(newValue.data(), o, d + p);
      std::copy_backward(d + p + o, d + FLength, d + FLength + (n - o));
      std::copy_n(newValue.data() + o, n - o, d + p + o);
    } else {
      std::copy_n(newValue.data(), n, d + p);
    }
    FLength += n - o;
    // Stepping over the replacement keeps it from being matched again. Replacing "a" by "aa" in
    // "aa" goes from p = 0 to 2 to 4 and ends with "aaaa"; without the step it would not end.
    p += n;
  }
}

template <typename Char>
void TStringBuilderOf<Char>::SetLength(int32_t newLength) {
  int64_t c = Capacity();
  if (c - FLength < newLength) Grow(int64_t{FLength} + newLength + c / 2);
  FLength = newLength;
}

template <typename Char>
Char TStringBuilderOf<Char>::GetChar(int32_t index) const {
  // The bound is the capacity, not the length: after SetLength(2) on "abcd", index 3 still gives
  // 'd'.
  if (index < 0 || index >= Capacity()) return Char(0);
  return FChars[index];
}

// The member templates are defined only in this source file and the header declares these two
// instantiations extern, so another Char type needs its own line here to link.
template class TStringBuilderOf<char>;
template class TStringBuilderOf<char16_t>;

void AnsiStringBuilder::Append(const TBytes& b, int32_t startIndex, int32_t count) {
  if (count <= 0) return;
  Append(View(reinterpret_cast<const char*>(b.data()) + startIndex, static_cast<size_t>(count)));
}

// --- MemoryStream ---------------------------------------------------------

MemoryStream::MemoryStream(int32_t capacity) : FData(static_cast<size_t>(std::max(capacity, 0))) {}

void MemoryStream::EnsureRoom(int64_t required) {
  int64_t c = Capacity();
  if (c < required) {
    // Capacity 100 with 101 required grows to 150. Near the limit the extra half is dropped, and
    // only a requirement that is itself too large raises.
    int64_t grown = std::max(required, c + c / 2);
    if (grown > kMaxCapacity) grown = required;
    if (grown > kMaxCapacity) throw EOutOfMemory(SOutOfMemory);
    FData.resize(static_cast<size_t>(grown));
  }
  FSize = static_cast<int32_t>(required);
}

void MemoryStream::Write(const TBytes& buffer, int32_t offset, int32_t count) {
  Write(buffer.data(), offset, count);
}

void MemoryStream::Write(const void* buffer, int32_t offset, int32_t count) {
  if (count <= 0 || FPosition < 0) return;
  EnsureRoom(int64_t{FPosition} + count);
  std::memcpy(FData.data() + FPosition, static_cast<const uint8_t*>(buffer) + offset, static_cast<size_t>(count));
  FPosition += count;
}

void MemoryStream::WriteByte(uint8_t b) {
  EnsureRoom(int64_t{FPosition} + 1);
  FData[FPosition++] = b;
}

int32_t MemoryStream::Read(TBytes& buffer, int32_t offset, int32_t count) {
  return Read(buffer.data(), offset, count);
}

int32_t MemoryStream::Read(void* buffer, int32_t offset, int32_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  // After Close the position may lie beyond the (empty) storage.
  int32_t n = std::min(count, Capacity() - FPosition);
  if (n <= 0) return 0;
  std::memcpy(static_cast<uint8_t*>(buffer) + offset, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

uint8_t MemoryStream::ReadByte() { return FData[FPosition++]; }

int32_t MemoryStream::Seek(int32_t offset, int32_t origin) {
  int64_t p = FPosition;
  switch (origin) {
    case 0: p = offset; break;
    case 1: p += offset; break;
    // The offset is subtracted, unlike soEnd in TStream: capacity 100 and offset 10 give position
    // 90.
    case 2: p = int64_t{Capacity()} - offset; break;
    default: break;
  }
  FPosition = static_cast<int32_t>(std::clamp<int64_t>(p, 0, Capacity()));
  return FPosition;
}

void MemoryStream::SetLength(int32_t value) {
  if (value > FSize) EnsureRoom(value);
  // The position moves to the new length as well, so a following ToArray returns that many bytes.
  FPosition = value;
}

TBytes MemoryStream::ToArray() const {
  // Close drops the storage but leaves the position, so the position can exceed the capacity here.
  int32_t n = std::clamp(FPosition, 0, Capacity());
  return TBytes(FData.begin(), FData.begin() + n);
}

// Swapping with an empty array releases the memory, which clear() would keep.
void MemoryStream::Close() { TBytes().swap(FData); }

// --- TStream --------------------------------------------------------------

void TStream::SetSize(int64_t) { throw EStreamError(SSetSizeError); }

// Seek is virtual, so this works for any descendant. If a Seek raises, the position may not be
// restored.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError(SWriteError);
}

// --- TFileStream ----------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights) : FFileName(fileName) {
  // fmCreate is compared as a whole first, because its low two bits are 0 and would otherwise
  // decode as fmOpenRead.
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                     static_cast<mode_t>(rights ? rights : 0666));
    if (FHandle < 0) {
      // errno is saved before the message is built, since the calls that build it may change
      // errno.
      const int err = errno;
      throw EFCreateError(WithSystemMessage(Format(SFCreateError, {fileName}), err));
    }
  } else {
    int access = (mode & 3) == fmOpenWrite       ? O_WRONLY
                 : (mode & 3) == fmOpenReadWrite ? O_RDWR
                                                 : O_RDONLY;
    FReadable = access != O_WRONLY;
    FHandle = ::open(fileName.c_str(), access | O_CLOEXEC);
    if (FHandle < 0) {
      const int err = errno;
      throw EFOpenError(WithSystemMessage(Format(SFOpenError, {fileName}), err));
    }
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::SetSize(int64_t newSize) {
  Seek(newSize, soBeginning);
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError(WithSystemMessage(SSetSizeError, errno));
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  // read may deliver fewer bytes than asked, so the loop goes on until the count is met or 0 marks
  // the end of the file. A signal that interrupts the call before any data arrives only causes a
  // retry.
  while (done < count) {
    ssize_t r = ::read(FHandle, p + done, static_cast<size_t>(count - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw EReadError(WithSystemMessage(SReadError, errno));
    }
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t r = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw EWriteError(WithSystemMessage(SWriteError, errno));
    }
    done += static_cast<int32_t>(r);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soCurrent ? SEEK_CUR : origin == soEnd ? SEEK_END : SEEK_SET;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError(WithSystemMessage(SSeekError, errno));
  return r;
}

// --- TBufferedFileStream --------------------------------------------------

TBufferedFileStream::TBufferedFileStream(const std::string& fileName, uint16_t mode, int32_t bufferSize)
    : TFileStream(fileName, mode, 0),
      FBlock(new uint8_t[static_cast<size_t>(std::max(bufferSize, 1))]),
      FBufferSize(std::max(bufferSize, 1)) {
  // The base constructor has already opened the file, so the first block can be loaded. With a
  // bufferSize of 1 or less, no transfer is smaller than the buffer and all of them go straight to
  // the file.
  FBuffering = true;
  Sync(true);
}

TBufferedFileStream::~TBufferedFileStream() {
  try {
    Sync(false);
  } catch (...) {
    // A destructor cannot report the failure; Flush does.
  }
}

void TBufferedFileStream::Flush() { Sync(false); }

// FBlock[0] holds the file byte at FBufferStart, and the window never exceeds FBufferSize bytes.
// FPosition may lie outside the window until the next transfer calls this.
void TBufferedFileStream::Sync(bool reload) {
  if (FDirty) {
    TFileStream::Seek(FBufferStart, soBeginning);
    int32_t n = static_cast<int32_t>(FBufferEnd - FBufferStart);
    if (TFileStream::Write(FBlock.get(), n) != n) throw EWriteError(SWriteError);
    // Cleared only after the whole write succeeded, so a failed write-back leaves the bytes
    // pending for another try.
    FDirty = false;
  }
  TFileStream::Seek(FPosition, soBeginning);
  FBufferStart = FPosition;
  FBufferEnd = FBufferStart;
  // A write-only file has nothing to reload; writes then fill the buffer
  // from the position on.
  if (reload && Readable()) FBufferEnd += TFileStream::Read(FBlock.get(), FBufferSize);
}

int32_t TBufferedFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t n;
  if (count < FBufferSize) {
    // With an 8-byte window over 0 to 8, reading 4 bytes at position 6 needs byte 9, so the window
    // is reloaded from 6. If the bytes still fall short after that, the file has ended and n is
    // smaller than count.
    if (FPosition < FBufferStart || FBufferEnd < FPosition + count) Sync(true);
    n = static_cast<int32_t>(std::min<int64_t>(count, FBufferEnd - FPosition));
    std::memcpy(buffer, FBlock.get() + (FPosition - FBufferStart), static_cast<size_t>(n));
  } else {
    // Pending bytes must reach the file before it is read directly, and the descriptor must stand
    // at FPosition. The window is left empty, so the next small transfer loads a new one.
    Sync(false);
    n = TFileStream::Read(buffer, count);
  }
  FPosition += n;
  return n;
}

int32_t TBufferedFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (count < FBufferSize) {
    // A position past the valid bytes would leave stale buffer bytes in
    // the gap, which the next write-back would put into the file.
    if (FPosition < FBufferStart || FPosition > FBufferEnd || FBufferStart + FBufferSize < FPosition + count)
      Sync(true);
    std::memcpy(FBlock.get() + (FPosition - FBufferStart), buffer, static_cast<size_t>(count));
    FDirty = true;
    FPosition += count;
    // Overwriting inside the window leaves its end alone; only writing past the end extends it.
    if (FBufferEnd < FPosition) FBufferEnd = FPosition;
    return count;
  }
  Sync(false);
  int32_t n = TFileStream::Write(buffer, count);
  FPosition += n;
  return n;
}

int64_t TBufferedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!FBuffering) {
    FPosition = TFileStream::Seek(offset, origin);
    return FPosition;
  }
  switch (origin) {
    case soBeginning:
      // Within the window only FPosition changes and no system call is made. Outside it, pending
      // bytes are written now and the new region is loaded by the next small transfer.
      if (offset < FBufferStart || FBufferEnd < offset) Sync(false);
      FPosition = offset;
      break;
    case soCurrent:
      if (FPosition + offset < FBufferStart || FBufferEnd < FPosition + offset) Sync(false);
      FPosition += offset;
      break;
    case soEnd:
      // Pending bytes may extend the file, so they are written before its end is looked up.
      Sync(false);
      FPosition = TFileStream::Seek(offset, soEnd);
      break;
  }
  return FPosition;
}

void TBufferedFileStream::SetSize(int64_t newSize) {
  // A window reaching past the new size is written back and emptied first; otherwise a later
  // write-back could lengthen the file again.
  if (newSize < FBufferEnd) Sync(false);
  // TFileStream::SetSize calls the virtual Seek, which lands in the override above. With the flag
  // off it moves the real descriptor and sets FPosition to match.
  FBuffering = false;
  try {
    TFileStream::SetSize(newSize);
  } catch (...) {
    // The flag is restored on failure too, or later seeks would bypass the window.
    FBuffering = true;
    throw;
  }
  FBuffering = true;
}

}  // namespace kx

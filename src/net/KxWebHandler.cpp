/*
 * Buffers the traffic of a web connection on top of the raw Read and Write calls. Outgoing bytes
 * go straight to Write unless buffering is on; then they collect in one block that goes out when
 * full or when buffering ends. Incoming bytes land in a read buffer whose unread part lies between
 * FReadPosition and FReadCount; the block, stream and line readers take from it first and go to
 * Read only when it runs short. These readers share that window, so a line can be read first and
 * the bytes after it as a block.
 */
#include "net/KxWebHandler.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "core/CLREncoding.h"
#include "core/KxCancellationToken.h"
#include "core/KxExceptions.h"
#include "core/KxFormat.h"
#include "core/KxStreams.h"
#include "memdata/MemDataMessages.h"
#include "net/KxVio.h"

namespace kx {

TKxWebHandler::TKxWebHandler() : FScratchBuffer(kScratchBufferSize), FReadBuffer(kReadBufferSize) {}

TKxWebHandler::~TKxWebHandler() = default;

bool TKxWebHandler::CheckForData(int32_t) { return FReadPosition < FReadCount; }

// The last reference deletes the object, so a caller must not touch it after its own Release.
void TKxWebHandler::Release() {
  if (FRefCount <= 0) throw EAssertionFailed(Format(SFreeRefCount, {ClassName(), FRefCount}));
  if (FRefCount == 1)
    delete this;
  else
    --FRefCount;
}

// ---- Writing

void TKxWebHandler::BeginWriteBuffering() {
  // The block is allocated on first use and kept for later rounds of buffering.
  if (FWriteBuffer.empty()) FWriteBuffer.resize(kWriteBufferSize);
  FWriteBuffering = true;
}

void TKxWebHandler::EndWriteBuffering() {
  FWriteBuffering = false;
  // The count is zeroed before the Write, so if that raises, the same bytes are not sent again
  // later.
  const int32_t count = std::exchange(FWriteCount, 0);
  if (count > 0) Write(FWriteBuffer.data(), 0, count);
}

int32_t TKxWebHandler::WriteBytes(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (!FWriteBuffering) return Write(buffer, offset, count);
  // Only an empty block may be bypassed; with bytes waiting in it, a direct write would overtake
  // them.
  if (FWriteCount == 0 && count >= kWriteBufferSize) {
    Write(buffer, offset, count);
    return count;
  }
  if (count <= 0) return count;
  // With 10 bytes of room left and a count of 25, taken is 10, the full block goes out and a rest
  // of 15 is written directly or starts the next block, depending on kDirectWriteRemainder.
  const int32_t taken = std::min(count, kWriteBufferSize - FWriteCount);
  std::memcpy(FWriteBuffer.data() + FWriteCount, buffer + offset, static_cast<size_t>(taken));
  FWriteCount += taken;
  if (FWriteCount == kWriteBufferSize) {
    FWriteCount = 0;
    Write(FWriteBuffer.data(), 0, kWriteBufferSize);
    const int32_t rest = count - taken;
    if (rest >= kDirectWriteRemainder) {
      Write(buffer, offset + taken, rest);
    } else if (rest > 0) {
      std::memcpy(FWriteBuffer.data(), buffer + offset + taken, static_cast<size_t>(rest));
      FWriteCount = rest;
    }
  }
  return count;
}

int32_t TKxWebHandler::WriteAllBytes(const TBytes& bytes) {
  return WriteBytes(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

void TKxWebHandler::WriteLine(std::string_view text, const Encoding* encoding) {
  if (!encoding) encoding = Encoding::Default();
  AnsiString line(std::string(text), CP_ACP);
  line.Data += "\r\n";
  // Four bytes per character hold the line in any encoding.
  const size_t room = line.size() * 4;
  if (FScratchBuffer.size() < room) FScratchBuffer.resize(room);
  const int32_t length = static_cast<int32_t>(line.size());
  const int32_t written = encoding->GetAnsiBytesInto(line, 1, length, FScratchBuffer, 0);
  WriteBytes(FScratchBuffer.data(), 0, written);
}

// ---- Reading

void TKxWebHandler::Compact() {
  // An emptied buffer just rewinds. Unread bytes are moved to the front only once a whole
  // kReadBufferSize has been consumed, which takes a grown buffer, so small reads don't each cost
  // a move.
  if (FReadPosition == FReadCount) {
    FReadPosition = FReadCount = 0;
  } else if (FReadPosition >= kReadBufferSize) {
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadPosition, static_cast<size_t>(Buffered()));
    FReadCount -= FReadPosition;
    FReadPosition = 0;
  }
}

void TKxWebHandler::GrowReadBuffer() { FReadBuffer.resize(FReadBuffer.size() + kReadBufferSize); }

// Drops unread bytes and gives back the room gained by growing.
void TKxWebHandler::ResetReadBuffer() {
  FReadBuffer.resize(kReadBufferSize);
  FReadPosition = FReadCount = 0;
}

// Makes at most one Read, so the result can still be below need and callers must check it. A
// negative timeoutMs skips CheckForData and goes straight to Read.
int32_t TKxWebHandler::FillReadBuffer(int32_t need, int32_t timeoutMs) {
  if (Buffered() < need && (timeoutMs < 0 || CheckForData(timeoutMs))) {
    if (static_cast<int64_t>(FReadCount) + need > static_cast<int64_t>(FReadBuffer.size())) GrowReadBuffer();
    const int32_t got = Read(FReadBuffer.data(), FReadCount, GetReadBufferSize() - FReadCount);
    if (got > 0) FReadCount += got;
  }
  return Buffered();
}

int32_t TKxWebHandler::ReadFromBuffer(uint8_t* buffer, int32_t offset, int32_t count) {
  const int32_t taken = std::clamp(count, 0, Buffered());
  if (taken == 0) return 0;
  // A null buffer skips the bytes: they are consumed and counted but not copied.
  if (buffer) std::memcpy(buffer + offset, FReadBuffer.data() + FReadPosition, static_cast<size_t>(taken));
  FReadPosition += taken;
  Compact();
  return taken;
}

int32_t TKxWebHandler::ReadFromBufferToStream(TStream* stream, int32_t count) {
  const int32_t taken = std::clamp(count, 0, Buffered());
  if (taken == 0) return 0;
  if (!stream) AssertionFailure("KxWebHandler");
  stream->WriteBuffer(FReadBuffer.data() + FReadPosition, taken);
  FReadPosition += taken;
  Compact();
  return taken;
}

// Buffered bytes go first, then one Read at most, so fewer than count bytes may come back. A
// failed Read is not reported here: the result is just what was already taken.
int32_t TKxWebHandler::ReadBytes(uint8_t* buffer, int32_t offset, int32_t count) {
  const int32_t fromBuffer = ReadFromBuffer(buffer, offset, count);
  const int32_t wanted = count - fromBuffer;
  if (wanted <= 0) return fromBuffer;
  if (FReadPosition != 0 || FReadCount != 0) throw Exception(SReadNoWaitInternalError);
  // Large remainders go straight into the caller's memory, saving a copy; a skip has no target and
  // must pass through the read buffer.
  if (buffer && wanted >= kDirectReadSize) {
    const int32_t got = Read(buffer, offset + fromBuffer, wanted);
    return fromBuffer + std::max(got, 0);
  }
  const int32_t got = Read(FReadBuffer.data(), 0, GetReadBufferSize());
  if (got < 1) return fromBuffer;
  FReadCount = got;
  return fromBuffer + ReadFromBuffer(buffer, buffer ? offset + fromBuffer : 0, wanted);
}

int32_t TKxWebHandler::ReadToStream(TStream* stream, int32_t count) {
  const int32_t fromBuffer = ReadFromBufferToStream(stream, count);
  const int32_t wanted = count - fromBuffer;
  if (wanted <= 0) return fromBuffer;
  if (FReadPosition != 0 || FReadCount != 0) throw Exception(SReadNoWaitInternalError);
  const int32_t got = Read(FReadBuffer.data(), 0, GetReadBufferSize());
  if (got < 1) return fromBuffer;
  FReadCount = got;
  return fromBuffer + ReadFromBufferToStream(stream, wanted);
}

void TKxWebHandler::ReadLine(std::string& text, const Encoding* encoding, TLqCancellationToken* token,
                             int32_t maxLength) {
  text.clear();
  if (!GetConnected()) return;
  if (!encoding) encoding = Encoding::Default();

  // The CR of a CR LF may end one raw read and its LF begin the next.
  uint8_t previous = 0;
  // Kept across reads, so bytes already searched aren't scanned again; growing the buffer leaves
  // its indexes valid.
  int32_t scanned = FReadPosition;
  int32_t lineFeed = -1;
  for (;;) {
    for (; scanned < FReadCount; ++scanned) {
      const uint8_t b = FReadBuffer[scanned];
      if (b == '\n' && previous == '\r') {
        lineFeed = scanned;
        break;
      }
      previous = b;
    }
    if (lineFeed >= 0) break;
    // Without a line end so far, the line already holds every buffered byte
    // but a last CR.
    if (Buffered() > static_cast<int64_t>(maxLength) + 1) throw Exception(SStringIsTooLarge);
    if (FReadCount == GetReadBufferSize()) GrowReadBuffer();
    const int32_t got = Read(FReadBuffer.data(), FReadCount, GetReadBufferSize() - FReadCount);
    if (got < 1) RaiseLastError();
    FReadCount += got;
    if (token) token->ThrowIfCancellationRequested();
  }

  // Leaves out the CR: for "OK\r\n" at position 0 the line feed is at 3, the length is 2 and
  // reading goes on at 4.
  const int32_t length = lineFeed - 1 - FReadPosition;
  if (length > maxLength) throw Exception(SStringIsTooLarge);
  text = encoding->GetAnsiStringRange(std::span<const uint8_t>(FReadBuffer.data(), FReadBuffer.size()),
                                      FReadPosition, length).Data;
  FReadPosition = lineFeed + 1;
  Compact();
}

}  // namespace kx

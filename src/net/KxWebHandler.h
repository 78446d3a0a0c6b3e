// The buffered byte endpoint under the HTTP client.
//
// TKxWebHandler gives the HTTP request and response code buffered reading
// (bytes, lines ended by CR LF, "at least n bytes available") and optional
// buffered writing on top of five raw operations that a subclass supplies
// (the secure connection maps them onto a transport).  Header lines and
// small body reads are served from one read buffer of 32 KB; body reads of
// 2048 bytes or more go straight into the caller's memory once the buffered
// bytes are used, and the buffer is compacted only after 32 KB have been
// consumed, so short reads move no memory.
//
// Ownership: a request and its response share one endpoint, so it is
// reference counted.  The creator holds the first reference; every further
// holder calls AddRef, every holder Release, and the last Release destroys
// the object (TKxWebHandlerRef does this for a scope or a field).  The count
// is a plain integer and the buffers take no lock: one thread at a time uses
// an endpoint, and a request hands it to its response on the same thread.
//
// Failures: raw sends raise; a raw receive that brings nothing makes
// ReadLine raise through RaiseLastError, while ReadBytes returns what it
// has.  A line longer than the limit given to ReadLine raises
// SStringIsTooLarge instead of buffering without end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/KxObject.h"
#include "core/KxTypes.h"
#include "memdata/SharedObject.h"

namespace kx {

class Encoding;              // core/CLREncoding.h
class TLqCancellationToken;  // core/KxCancellationToken.h
class TStream;               // core/KxStreams.h

class TKxWebHandler : public TKxObject {
  KX_DECLARE_CLASS(TKxWebHandler, TKxObject)

 public:
  // The read buffer's first size, its growth step and how much must have
  // been consumed before the unread bytes move to its start.
  static constexpr int32_t kReadBufferSize = 32768;
  static constexpr int32_t kScratchBufferSize = 32768;
  static constexpr int32_t kWriteBufferSize = 16384;
  // With buffered writing, what is left of a write after the buffer filled
  // goes out directly from this size on (16384 - 2048).
  static constexpr int32_t kDirectWriteRemainder = 14336;
  // ReadBytes receives straight into the caller's memory from this size on.
  static constexpr int32_t kDirectReadSize = 2048;
  // The longest line ReadLine accepts by default (3.125 MiB) and the
  // longest HTTP status, header, chunk-size or trailer line: the reader of
  // a reply passes it, so that a peer cannot make it buffer megabytes for
  // one header line.
  static constexpr int32_t kMaxLineLength = 3276800;
  static constexpr int32_t kMaxHeaderLineLength = 65536;

  TKxWebHandler();
  TKxWebHandler(const TKxWebHandler&) = delete;
  TKxWebHandler& operator=(const TKxWebHandler&) = delete;

  // ---- Raw operations of the subclass

  // One send of count bytes from buffer + offset; raises on failure.
  virtual int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual bool GetConnected() = 0;
  // Raises the exception that explains why a raw Read brought nothing.
  [[noreturn]] virtual void RaiseLastError() = 0;
  // One receive of at most count bytes into buffer + offset: the count, 0
  // or less when nothing came.
  virtual int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  // True when unread bytes are buffered; the base does not wait (a
  // subclass also waits up to timeoutMs on its transport).
  virtual bool CheckForData(int32_t timeoutMs);

  // ---- References

  int32_t RefCount() const { return FRefCount; }
  void AddRef() { ++FRefCount; }
  // Drops one holder; the last one destroys the object.  A count of 0 or
  // less raises EAssertionFailed "<Class>.Free RefCount = <n>".
  void Release();

  // ---- Writing

  // Collects writes in a 16384-byte buffer from now on.
  void BeginWriteBuffering();
  // Stops collecting and sends what was collected.
  void EndWriteBuffering();
  // Sends count bytes, or collects them while write buffering is on;
  // returns count (without buffering: what Write returned).
  int32_t WriteBytes(const uint8_t* buffer, int32_t offset, int32_t count);
  int32_t WriteAllBytes(const TBytes& bytes);
  // Sends text and CR LF encoded with encoding (null: UTF-8).
  void WriteLine(std::string_view text, const Encoding* encoding = nullptr);

  // ---- Reading

  // Drops every buffered byte and brings the read buffer back to its first
  // size.
  void ResetReadBuffer();
  // When fewer than need bytes are buffered and (timeoutMs < 0 or
  // CheckForData(timeoutMs)), one raw Read into the buffer.  Returns the
  // bytes buffered, which may still be fewer than need.
  int32_t FillReadBuffer(int32_t need, int32_t timeoutMs);
  // Takes up to count buffered bytes (none for count <= 0) into buffer +
  // offset, or drops them for a null buffer; no raw read.  Returns their
  // number.
  int32_t ReadFromBuffer(uint8_t* buffer, int32_t offset, int32_t count);
  // The same into stream (which must be given while bytes are buffered).
  int32_t ReadFromBufferToStream(TStream* stream, int32_t count);
  // The buffered bytes, then, while more are wanted, one raw Read: into the
  // caller's memory for 2048 bytes and more, else into the read buffer.
  // Returns the bytes got (null buffer: dropped).
  int32_t ReadBytes(uint8_t* buffer, int32_t offset, int32_t count);
  // As ReadBytes, always through the read buffer, into stream.
  int32_t ReadToStream(TStream* stream, int32_t count);
  // text := the next line without its CR LF (a lone CR or LF belongs to the
  // line), decoded with encoding (null: UTF-8).  Empty, reading nothing,
  // when not connected.  Reads the transport until a CR LF is buffered;
  // after each raw Read the token, when given, raises if cancelled.  A raw
  // Read that brings nothing raises through RaiseLastError; a line longer
  // than maxLength bytes raises Exception SStringIsTooLarge.
  void ReadLine(std::string& text, const Encoding* encoding = nullptr, TLqCancellationToken* token = nullptr,
                int32_t maxLength = kMaxLineLength);

  // The read buffer's state: 0 <= position <= count <= size.
  int32_t GetReadPosition() const { return FReadPosition; }
  int32_t GetReadCount() const { return FReadCount; }
  int32_t GetReadBufferSize() const { return static_cast<int32_t>(FReadBuffer.size()); }
  int32_t GetWriteCount() const { return FWriteCount; }

 protected:
  // Only Release destroys an endpoint.
  ~TKxWebHandler() override;

  int32_t FRefCount = 1;

 private:
  int32_t Buffered() const { return FReadCount - FReadPosition; }
  // After a consuming read: an emptied buffer starts over at 0; 32 KB
  // consumed moves the unread bytes to the start.
  void Compact();
  void GrowReadBuffer();

  TBytes FScratchBuffer;
  TBytes FWriteBuffer;
  int32_t FWriteCount = 0;
  bool FWriteBuffering = false;
  TBytes FReadBuffer;
  int32_t FReadPosition = 0;
  int32_t FReadCount = 0;
};

// Release of an endpoint that may be absent.
inline void ReleaseRef(TKxWebHandler* handler) {
  if (handler) handler->Release();
}

// One counted reference to an endpoint (see TSharedRef).
using TKxWebHandlerRef = TSharedRef<TKxWebHandler>;

}  // namespace kx

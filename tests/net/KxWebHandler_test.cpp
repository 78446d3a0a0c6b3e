/*
 * Checks reference counting, buffered reading of lines and bytes, and buffered writing of
 * TKxWebHandler against a peer held in memory. A test scripts the incoming data as a queue of
 * chunks, drives the handler and compares the data returned as well as the raw reads and writes
 * recorded, because their number and size are part of the expected behaviour. Lines and byte runs
 * share one read buffer, so what one call leaves over has to turn up in the next. Endpoints live
 * on the heap and go away through their reference count, mostly by way of MakeEndpoint.
 */
#include "net/KxWebHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "TestStreams.h"
#include "core/CLREncoding.h"
#include "core/KxCancellationToken.h"
#include "core/KxExceptions.h"
#include "net/KxVio.h"

namespace kx {
namespace {

// An in-memory peer: each raw Read hands out as much of the next incoming
// chunk as fits (the rest waits for the next Read); with nothing left it
// gives 0, as a closed connection does.  Raw writes are recorded one by one.
class TScriptedEndpoint : public TKxWebHandler {
 public:
  // The optional flag is set by the destructor, which lets a test see the moment of destruction
  // without touching the dead object.
  explicit TScriptedEndpoint(std::deque<std::string> incoming = {}, bool* destroyed = nullptr)
      : Incoming(std::move(incoming)), FDestroyed(destroyed) {}

  // A write of 0 bytes is recorded as an empty entry, so tests can tell a raw call without data
  // from no call at all. That branch also avoids arithmetic on a buffer pointer that may be null.
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override {
    if (count > 0)
      Sent.emplace_back(reinterpret_cast<const char*>(buffer) + offset, static_cast<size_t>(count));
    else
      Sent.emplace_back();
    return count;
  }
  bool GetConnected() override { return Connected; }
  // Ends a ReadLine whose peer has stopped: the SocketException thrown here is what the caller of
  // ReadLine sees.
  [[noreturn]] void RaiseLastError() override { throw SocketException("connection closed", 104); }
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) override {
    ReadRequests.push_back(count);
    if (Incoming.empty()) return 0;
    std::string& chunk = Incoming.front();
    const size_t n = std::min(static_cast<size_t>(count), chunk.size());
    std::memcpy(buffer + offset, chunk.data(), n);
    // Counts the bytes that have left the peer, including those still waiting in the read buffer,
    // so the limit tests can tell how far reading went.
    TakenFromPeer += n;
    chunk.erase(0, n);
    if (chunk.empty()) Incoming.pop_front();
    return static_cast<int32_t>(n);
  }
  bool CheckForData(int32_t timeoutMs) override {
    CheckTimeouts.push_back(timeoutMs);
    // The answer comes from the base class, so its own logic stays under test; the override only
    // notes the time-out.
    return TKxWebHandler::CheckForData(timeoutMs);
  }

  // Forces a count that normal use does not produce, for the test of the assertion in Release.
  void SetRefCount(int32_t value) { FRefCount = value; }

  std::deque<std::string> Incoming;
  std::vector<std::string> Sent;
  std::vector<int32_t> ReadRequests;
  std::vector<int32_t> CheckTimeouts;
  size_t TakenFromPeer = 0;
  bool Connected = true;

 protected:
  // Protected, so code outside the class can neither delete an endpoint nor place one on the
  // stack; destruction goes through Release.
  ~TScriptedEndpoint() override {
    if (FDestroyed) *FDestroyed = true;
  }

 private:
  bool* FDestroyed;
};

using TEndpointRef = TSharedRef<TScriptedEndpoint>;

TEndpointRef MakeEndpoint(std::deque<std::string> incoming = {}) {
  // A new endpoint already has a count of 1. Adopt takes over that reference without adding
  // another, so the last holder's release destroys the object.
  return TEndpointRef::Adopt(new TScriptedEndpoint(std::move(incoming)));
}

// The unread bytes lie between read position and read count, and the count cannot exceed the
// buffer size. Calls that move, grow or reset the buffer have to keep this order.
void ExpectBufferInvariant(const TKxWebHandler& h) {
  EXPECT_LE(0, h.GetReadPosition());
  EXPECT_LE(h.GetReadPosition(), h.GetReadCount());
  EXPECT_LE(h.GetReadCount(), h.GetReadBufferSize());
}

// ---- References

TEST(WebHandler, ReleaseDestroysWithTheLastHolder) {
  bool destroyed = false;
  auto* endpoint = new TScriptedEndpoint({}, &destroyed);
  // The creator holds the first reference, which is why one AddRef needs two Release calls before
  // the object goes.
  EXPECT_EQ(endpoint->RefCount(), 1);
  endpoint->AddRef();
  endpoint->Release();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(endpoint->RefCount(), 1);
  endpoint->Release();
  EXPECT_TRUE(destroyed);

  // Releasing a null pointer is accepted and does nothing.
  ReleaseRef(static_cast<TKxWebHandler*>(nullptr));

  destroyed = false;
  {
    TKxWebHandlerRef first = TKxWebHandlerRef::Adopt(new TScriptedEndpoint({}, &destroyed));
    TKxWebHandlerRef second = first;
    EXPECT_EQ(first->RefCount(), 2);
    // Assigning an empty reference gives up this holder's count; the object lives on through the
    // second one.
    first = TKxWebHandlerRef();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(second->RefCount(), 1);
  }
  EXPECT_TRUE(destroyed);
}

TEST(WebHandler, ReleaseOfACountBelowOneIsAnAssertion) {
  bool destroyed = false;
  auto* endpoint = new TScriptedEndpoint({}, &destroyed);
  endpoint->SetRefCount(0);
  try {
    endpoint->Release();
    ADD_FAILURE() << "released";
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "TKxWebHandler.Free RefCount = 0");
  }
  // The assertion comes before any destruction, so the object can still be used here. Setting the
  // count back to 1 lets the next Release free it properly.
  EXPECT_FALSE(destroyed);
  endpoint->SetRefCount(1);
  endpoint->Release();
  EXPECT_TRUE(destroyed);
}

// ---- ReadLine

TEST(WebHandler, ReadLineFindsCrLfAcrossRawReads) {
  struct Row {
    const char* label;
    std::deque<std::string> incoming;
    std::vector<std::string> lines;
    size_t rawReads;  // raw reads made for all the lines
  } rows[] = {
      {"two lines in one read", {"ab\r\ncd\r\n"}, {"ab", "cd"}, 1},
      {"CR ends a read, LF starts the next", {"ab\r", "\ncd\r\n"}, {"ab", "cd"}, 2},
      {"one byte per read", {"x", "\r", "\n"}, {"x"}, 3},
      {"lone LF and CR belong to the line", {"a\nb\rc\r\r\n"}, {"a\nb\rc\r"}, 1},
      {"empty lines", {"\r\n\r\nz\r\n"}, {"", "", "z"}, 1},
      {"LF CR is no line end", {"a\n\r", "b\r\n"}, {"a\n\rb"}, 2},
      {"binary bytes", {std::string("\x00\xFF\x80\r\n", 5)}, {std::string("\x00\xFF\x80", 3)}, 1},
  };
  for (const Row& r : rows) {
    TEndpointRef h = MakeEndpoint(r.incoming);
    for (const std::string& want : r.lines) {
      // The old content shows that ReadLine replaces the text and does not append to it.
      std::string got = "stale";
      h->ReadLine(got);
      EXPECT_EQ(got, want) << r.label;
      ExpectBufferInvariant(*h);
    }
    // Counts the reads for all lines of the row. When "ab\\r" is followed by "\\ncd\\r\\n", the
    // first line needs both reads, but the second read also brings "cd", so the next line costs
    // none and the total is 2.
    EXPECT_EQ(h->ReadRequests.size(), r.rawReads) << r.label;
    // Once the last buffered byte is handed out, position and count both go back to 0, so the
    // buffer's full room is available again.
    EXPECT_EQ(h->GetReadCount(), 0) << r.label;
  }
}

TEST(WebHandler, ReadLineWhenNotConnectedReadsNothing) {
  TEndpointRef h = MakeEndpoint({"ab\r\n"});
  h->Connected = false;
  std::string text = "stale";
  h->ReadLine(text);
  // The text is cleared even though nothing is read, so a caller does not go on with an old line.
  EXPECT_EQ(text, "");
  EXPECT_TRUE(h->ReadRequests.empty());
}

TEST(WebHandler, ReadLineRaisesWhenThePeerStops) {
  // In each case the next raw read gives 0 before CR LF is complete. A partial line is not
  // returned, not even one that already ends in CR.
  for (const char* sent : {"", "partial line", "ends in CR\r"}) {
    TEndpointRef h = MakeEndpoint({sent});
    std::string text;
    EXPECT_THROW(h->ReadLine(text), SocketException) << sent;
  }
}

TEST(WebHandler, ReadLineDecodesWithTheGivenEncoding) {
  // The line end is searched for in the raw bytes and the encoding applies only to what precedes
  // it: four bytes of two-byte characters, then a plain CR LF. The explicit length keeps the zero
  // bytes in the string.
  TEndpointRef h = MakeEndpoint({std::string("a\0b\0\r\n", 6)});
  std::string text;
  h->ReadLine(text, Encoding::Unicode());
  EXPECT_EQ(text, "ab");
}

TEST(WebHandler, ReadLineTestsTheTokenAfterEachRawRead) {
  TLqCancellationToken token;
  token.Cancel();
  // A line that is buffered already is handed out without a test.
  TEndpointRef h = MakeEndpoint({"one\r\ntw", "o\r\n"});
  // Brings in the first chunk, which holds a full line and the start of the next one.
  h->FillReadBuffer(1, -1);
  std::string text;
  h->ReadLine(text, nullptr, &token);
  EXPECT_EQ(text, "one");
  // The second line needs a raw read. The token is tested after it, so the call raises although
  // the bytes that complete the line have arrived, and two reads are counted.
  EXPECT_THROW(h->ReadLine(text, nullptr, &token), OperationCanceledException);
  EXPECT_EQ(h->ReadRequests.size(), 2u);

  TLqCancellationToken idle;
  TEndpointRef other = MakeEndpoint({"a", "b\r\n"});
  other->ReadLine(text, nullptr, &idle);
  EXPECT_EQ(text, "ab");
}

TEST(WebHandler, ReadLineLimitsTheLineLength) {
  struct Row {
    const char* label;
    int32_t maxLength;
    std::deque<std::string> incoming;
    bool accepted;
  } rows[] = {
      {"at the limit", 10, {"0123456789\r\n"}, true},
      {"at the limit, CR LF split", 10, {"0123456789\r", "\n"}, true},
      {"one byte over, one read", 10, {"0123456789A\r\n"}, false},
      {"one byte over, byte by byte",
       10,
       {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "\r", "\n"},
       false},
      {"header line limit", TKxWebHandler::kMaxHeaderLineLength,
       {std::string(65536, 'h') + "\r\n"}, true},
      {"header line limit + 1", TKxWebHandler::kMaxHeaderLineLength,
       {std::string(40000, 'h'), std::string(25537, 'h'), "\r\n"}, false},
  };
  // The limit applies to the text without its CR LF. Ten characters and a CR are 11 bytes with no
  // line end yet, and must not be refused because an LF may follow. The last row has 40000 + 25537
  // = 65537 characters, one too many.
  for (const Row& r : rows) {
    TEndpointRef h = MakeEndpoint(r.incoming);
    std::string text;
    try {
      h->ReadLine(text, nullptr, nullptr, r.maxLength);
      EXPECT_TRUE(r.accepted) << r.label;
      EXPECT_EQ(text.size(), static_cast<size_t>(r.maxLength)) << r.label;
    } catch (const Exception& e) {
      EXPECT_FALSE(r.accepted) << r.label;
      EXPECT_STREQ(e.what(), "Read string is too large to process") << r.label;
    }
  }

  // Byte by byte, the limit stops reading two bytes past it at the latest.
  std::deque<std::string> bytes(100, "z");
  TEndpointRef h = MakeEndpoint(bytes);
  std::string text;
  EXPECT_THROW(h->ReadLine(text, nullptr, nullptr, 10), Exception);
  // Ten bytes of text plus two for a possible CR LF make 12; with more than that and no line end,
  // the line cannot fit any longer.
  EXPECT_LE(h->TakenFromPeer, 12u);
}

TEST(WebHandler, ReadLineStopsAnEndlessLineAtTheDefaultLimit) {
  // A peer that sends 4 MB without a line end, 64 KB at a time.
  std::deque<std::string> incoming(64, std::string(65536, 'x'));
  TEndpointRef h = MakeEndpoint(incoming);
  std::string text;
  try {
    h->ReadLine(text);
    ADD_FAILURE() << "line accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Read string is too large to process");
  }
  EXPECT_GT(h->TakenFromPeer, static_cast<size_t>(TKxWebHandler::kMaxLineLength));
  // The excess shows only after the bytes have been read, so somewhat more than the limit is
  // taken. The upper bound allows for reading ahead but is far below the 4 MB on offer.
  EXPECT_LT(h->TakenFromPeer, static_cast<size_t>(TKxWebHandler::kMaxLineLength) + 2 * 65536);
}

// ---- Bytes

TEST(WebHandler, ReadBytesTakesTheBufferThenOneRawRead) {
  // 4 bytes left over from a line, 10 wanted: the 4, then one raw read of
  // up to the whole read buffer, of which 6 are taken and the rest stays.
  TEndpointRef h = MakeEndpoint({"L\r\n1234", "567890abc"});
  std::string line;
  h->ReadLine(line);
  // Filled from offset 1, so that the untouched first byte shows that the offset is honoured.
  uint8_t out[16] = {};
  EXPECT_EQ(h->ReadBytes(out, 1, 10), 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 1, 10), "1234567890");
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(h->ReadRequests.back(), TKxWebHandler::kReadBufferSize);
  EXPECT_EQ(h->GetReadCount() - h->GetReadPosition(), 3);
  // The 3 buffered bytes are returned although 10 were wanted and the peer has nothing more: a
  // short count is not an error here, unlike in ReadLine.
  EXPECT_EQ(h->ReadBytes(out, 0, 10), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
  EXPECT_EQ(h->ReadBytes(out, 0, 10), 0);  // the peer has stopped
  EXPECT_EQ(h->ReadBytes(out, 0, 0), 0);
  EXPECT_EQ(h->ReadBytes(out, 0, -5), 0);
}

TEST(WebHandler, ReadBytesOfAtLeast2048GoStraightToTheCaller) {
  const std::string body(5000, 'b');
  TEndpointRef h = MakeEndpoint({"ab", body});
  std::vector<uint8_t> out(6000);
  // Puts "ab" into the read buffer and leaves the body with the peer, so the next call has to
  // combine both sources.
  EXPECT_EQ(h->FillReadBuffer(2, -1), 2);
  EXPECT_EQ(h->ReadBytes(out.data(), 0, 2050), 2050);
  // 2 from the buffer, then a raw read of the 2048 still wanted into out.
  EXPECT_EQ(h->ReadRequests.back(), 2048);
  EXPECT_EQ(h->GetReadCount(), 0);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 2050), "ab" + std::string(2048, 'b'));

  // 2047 wanted go through the read buffer.
  EXPECT_EQ(h->ReadBytes(out.data(), 0, 2047), 2047);
  EXPECT_EQ(h->ReadRequests.back(), TKxWebHandler::kReadBufferSize);
  // The direct read left 2952 bytes of the body. They all came into the buffer, and 2047 were
  // handed out, which leaves 905 for the call below.
  EXPECT_EQ(h->GetReadCount() - h->GetReadPosition(), 5000 - 2048 - 2047);

  // Without a buffer the bytes are read and dropped.
  EXPECT_EQ(h->ReadBytes(nullptr, 0, 4000), 905);
  EXPECT_EQ(h->GetReadCount(), 0);
}

TEST(WebHandler, FillReadBufferMakesAtMostOneRawRead) {
  TEndpointRef h = MakeEndpoint({"ab"});
  // Nothing buffered: the check says no, and nothing is read.
  EXPECT_EQ(h->FillReadBuffer(1, 0), 0);
  EXPECT_EQ(h->CheckTimeouts, std::vector<int32_t>{0});
  EXPECT_TRUE(h->ReadRequests.empty());
  // A negative time-out reads without asking.
  EXPECT_EQ(h->FillReadBuffer(1, -1), 2);
  EXPECT_EQ(h->CheckTimeouts.size(), 1u);
  EXPECT_EQ(h->ReadRequests.size(), 1u);
  // 2 buffered, 5 wanted, nothing arriving: one CheckForData(0), which the
  // buffered bytes answer, and a read that brings nothing.
  EXPECT_EQ(h->FillReadBuffer(5, 0), 2);
  EXPECT_EQ(h->CheckTimeouts, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(h->ReadRequests.size(), 2u);
  // Enough buffered, or need -1: neither a check nor a read.
  EXPECT_EQ(h->FillReadBuffer(2, 0), 2);
  EXPECT_EQ(h->FillReadBuffer(-1, -1), 2);
  EXPECT_EQ(h->CheckTimeouts.size(), 2u);
  EXPECT_EQ(h->ReadRequests.size(), 2u);

  // One read even when it brings fewer than needed.
  h->Incoming = {"c", "d"};
  // Two bytes were buffered and "c" makes three. The call returns with fewer than the four needed
  // and leaves "d" with the peer, so callers must check the count.
  EXPECT_EQ(h->FillReadBuffer(4, 100), 3);
  EXPECT_EQ(h->CheckTimeouts.back(), 100);
  EXPECT_EQ(h->ReadRequests.size(), 3u);
}

TEST(WebHandler, FillReadBufferGrowsAFullBuffer) {
  TEndpointRef h = MakeEndpoint({std::string(TKxWebHandler::kReadBufferSize, 'a'), "bc"});
  EXPECT_EQ(h->FillReadBuffer(TKxWebHandler::kReadBufferSize, -1), TKxWebHandler::kReadBufferSize);
  EXPECT_EQ(h->GetReadBufferSize(), TKxWebHandler::kReadBufferSize);
  EXPECT_EQ(h->FillReadBuffer(TKxWebHandler::kReadBufferSize + 2, -1), TKxWebHandler::kReadBufferSize + 2);
  // The buffer doubles although only 2 more bytes were needed, and the bytes already in it are
  // kept.
  EXPECT_EQ(h->GetReadBufferSize(), 2 * TKxWebHandler::kReadBufferSize);
  h->ResetReadBuffer();
  EXPECT_EQ(h->GetReadBufferSize(), TKxWebHandler::kReadBufferSize);
  EXPECT_EQ(h->GetReadCount(), 0);
  EXPECT_EQ(h->GetReadPosition(), 0);
}

TEST(WebHandler, ReadsToStreams) {
  TEndpointRef h = MakeEndpoint({"hello world"});
  test::TInMemoryStream stream;
  EXPECT_EQ(h->ReadToStream(&stream, 5), 5);
  EXPECT_EQ(stream.Data, "hello");
  // Takes only what is buffered: 100 are asked for, but the 6 bytes left of the chunk are all
  // there is, and no raw read is made for more.
  EXPECT_EQ(h->ReadFromBufferToStream(&stream, 100), 6);
  EXPECT_EQ(stream.Data, "hello world");
  EXPECT_EQ(h->ReadToStream(&stream, 5), 0);
  // A null stream is accepted as long as there is nothing to hand over; with buffered bytes, as
  // below, it is an assertion failure.
  EXPECT_EQ(h->ReadFromBufferToStream(nullptr, 5), 0);

  TEndpointRef other = MakeEndpoint({"xyz"});
  other->FillReadBuffer(1, -1);
  EXPECT_THROW(other->ReadFromBufferToStream(nullptr, 2), EAssertionFailed);
}

// Lines and byte runs of random sizes, cut into raw reads at random, come
// back exactly as a plain model of the stream says; the buffer is compacted
// many times on the way.
TEST(WebHandler, RandomLinesAndBytesMatchTheModel) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    struct Op {
      bool isLine;
      std::string data;
    };
    std::vector<Op> ops;
    std::string stream;
    for (int i = 0; i < 300; ++i) {
      Op op{random() % 3 != 0, {}};
      // One size in five ranges up to 5999 bytes and so can pass the 2048 limit for direct reads;
      // the others stay below 40 and share the buffer with their neighbours.
      const size_t size = random() % 5 == 0 ? random() % 6000 : random() % 40;
      for (size_t k = 0; k < size; ++k) {
        static constexpr char kAlphabet[] = "ab\r\n\x00\xff";
        op.data += kAlphabet[random() % 6];
      }
      // A line must not hold CR LF, nor end in CR (it would join its CR LF).
      if (op.isLine) {
        // The search starts again after each erased CR, because removing one from CR CR LF brings
        // the earlier CR next to the LF.
        for (size_t at; (at = op.data.find("\r\n")) != std::string::npos;) op.data.erase(at, 1);
        if (!op.data.empty() && op.data.back() == '\r') op.data.back() = 'a';
      }
      stream += op.data;
      if (op.isLine) stream += "\r\n";
      ops.push_back(std::move(op));
    }
    std::deque<std::string> chunks;
    for (size_t at = 0; at < stream.size();) {
      const size_t n = std::min(stream.size() - at, static_cast<size_t>(1 + random() % 9000));
      chunks.push_back(stream.substr(at, n));
      at += n;
    }

    TEndpointRef h = MakeEndpoint(chunks);
    std::vector<uint8_t> out(6000);
    for (size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      std::string got;
      if (op.isLine) {
        h->ReadLine(got);
      } else {
        const int32_t wanted = static_cast<int32_t>(op.data.size());
        int32_t total = 0;
        // ReadBytes makes at most one raw read and may return less than wanted, so the test loops
        // as any caller must that needs an exact count.
        while (total < wanted) {
          const int32_t n = h->ReadBytes(out.data(), total, wanted - total);
          ASSERT_GT(n, 0) << "round " << round << " op " << i;
          total += n;
        }
        got.assign(out.begin(), out.begin() + wanted);
      }
      ASSERT_EQ(got, op.data) << "round " << round << " op " << i << (op.isLine ? " line" : " bytes");
      ExpectBufferInvariant(*h);
      if (h->GetReadPosition() == h->GetReadCount()) {
        // A buffer that has been read to its end must be reset at once, not at the next fill.
        EXPECT_EQ(h->GetReadCount(), 0);
      }
    }
    // Nothing is left with the peer and nothing was counted twice, so the operations used up
    // exactly the stream built above.
    EXPECT_EQ(h->TakenFromPeer, stream.size());
  }
}

// ---- Writing

TEST(WebHandler, WriteBytesWithAndWithoutBuffering) {
  struct Row {
    const char* label;
    bool buffering;
    std::vector<int32_t> writes;
    std::vector<size_t> rawBeforeEnd;  // raw write sizes before EndWriteBuffering
    std::vector<size_t> rawAfterEnd;   // and those it adds
  } rows[] = {
      {"unbuffered", false, {10, 0, 20000}, {10, 0, 20000}, {}},
      {"fill and keep the rest", true, {10000, 10000}, {16384}, {3616}},
      {"large write into an empty buffer", true, {16384}, {16384}, {}},
      {"larger write into an empty buffer", true, {20000}, {20000}, {}},
      {"rest of 14336 goes direct", true, {100, 30620}, {16384, 14336}, {}},
      {"rest of 14335 is kept", true, {100, 30619}, {16384}, {14335}},
      {"exact fill", true, {16000, 384}, {16384}, {}},
      {"nothing collected", true, {0}, {}, {}},
      {"small writes", true, {1, 2, 3}, {}, {6}},
  };
  // The expected sizes follow from a buffer of 16384 bytes. After 100 bytes there is room for
  // 16284 more, so a write of 30620 fills it and leaves 14336, which go out directly; with 30619
  // the remaining 14335 are kept until the end.
  for (const Row& r : rows) {
    TEndpointRef h = MakeEndpoint();
    if (r.buffering) h->BeginWriteBuffering();
    std::string expected;
    for (const int32_t count : r.writes) {
      std::vector<uint8_t> data(static_cast<size_t>(count));
      for (int32_t k = 0; k < count; ++k)
        data[static_cast<size_t>(k)] = static_cast<uint8_t>(expected.size() + static_cast<size_t>(k) * 7);
      expected.append(data.begin(), data.end());
      EXPECT_EQ(h->WriteBytes(data.data(), 0, count), count) << r.label;
    }
    std::vector<size_t> sizes;
    for (const std::string& s : h->Sent) sizes.push_back(s.size());
    EXPECT_EQ(sizes, r.rawBeforeEnd) << r.label;
    // Sends what is still collected. In the unbuffered row there is nothing to send, and the call
    // adds no raw write.
    h->EndWriteBuffering();
    sizes.clear();
    for (size_t k = r.rawBeforeEnd.size(); k < h->Sent.size(); ++k) sizes.push_back(h->Sent[k].size());
    EXPECT_EQ(sizes, r.rawAfterEnd) << r.label;
    std::string all;
    for (const std::string& s : h->Sent) all += s;
    // Whatever the split into raw writes, their concatenation must equal the input, so buffered
    // and direct parts may not overtake each other.
    EXPECT_EQ(all, expected) << r.label;
    EXPECT_EQ(h->GetWriteCount(), 0) << r.label;
  }
}

TEST(WebHandler, WriteBytesHonoursTheOffset) {
  TEndpointRef h = MakeEndpoint();
  const TBytes data = {'x', 'a', 'b', 'c'};
  h->BeginWriteBuffering();
  h->WriteBytes(data.data(), 1, 3);
  EXPECT_EQ(h->WriteAllBytes(data), 4);
  h->EndWriteBuffering();
  // Both writes are collected and leave as a single raw write; the first skips the leading x, the
  // second sends all four bytes.
  ASSERT_EQ(h->Sent.size(), 1u);
  EXPECT_EQ(h->Sent[0], "abcxabc");
}

TEST(WebHandler, WriteLineEncodesTheTextAndCrLf) {
  struct Row {
    std::string text;
    const Encoding* encoding;
    std::string want;
  } rows[] = {
      {"5;a=b", nullptr, "5;a=b\r\n"},
      {"", nullptr, "\r\n"},
      {"\xC3\xBC", nullptr, "\xC3\xBC\r\n"},
      {"ab", Encoding::Unicode(), std::string("a\0b\0\r\0\n\0", 8)},
      {std::string(20000, 'q'), Encoding::Unicode(), ""},
  };
  for (Row& r : rows) {
    // A row with no expected bytes gets them computed here: each character followed by a zero
    // byte, which is the little-endian two-byte form of this plain text.
    if (r.want.empty()) {
      for (const char c : r.text + "\r\n") {
        r.want += c;
        r.want += '\0';
      }
    }
    TEndpointRef h = MakeEndpoint();
    h->WriteLine(r.text, r.encoding);
    // Text and line end go out in one raw write, even for the long row with (20000 + 2) * 2 =
    // 40004 bytes. The CR LF is encoded along with the text.
    ASSERT_EQ(h->Sent.size(), 1u);
    EXPECT_EQ(h->Sent[0], r.want) << r.text.substr(0, 10);
  }
}

}  // namespace
}  // namespace kx

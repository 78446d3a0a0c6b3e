/*
 * Tests piece-chained blob content at two levels: the reference-counted content object that owns
 * the chain, and the blob object that adds a text form, a cached mode and a rollback copy. Helpers
 * build chains with chosen lengths and spare room, so the expected results can name the piece
 * layout as well as the bytes. Most content tests make a change, read the bytes back through
 * Content, then walk the links with ExpectChainSound. Two mixed tests keep a plain string as a
 * model and compare it with the chain after the operations. The expected 8-bit sizes assume UTF-8
 * as the default code page, except in the one test that switches the code page for its own run.
 */
#include "memdata/Blob.h"

#include "core/KxCodePage.h"
#include "TestStreams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kx {
namespace {

using DataRef = TSharedRef<TKxBlobData>;

// One piece of a hand-built chain: its bytes and spare capacity.
struct PieceSpec {
  std::string bytes;
  // Bytes allocated beyond the text: {"abc", 2} makes a piece with Size 5 and Used 3, so a write
  // at its end has room for two bytes before a new piece is needed.
  int32_t spare = 0;
};

// The result is loose (its Blob is 0) and belongs to the caller until AppendPiece succeeds. When
// an append is refused, the caller still has to free it through FreePiece.
PPieceHeader NewPiece(const std::string& bytes, int32_t spare = 0) {
  // An empty piece needs some capacity: pieces are never of size 0.
  int32_t size = static_cast<int32_t>(bytes.size()) + spare;
  // With no bytes and no spare the size would be 0, which AllocPiece refuses with an assertion.
  // The piece then gets Size 1 and Used 0, so such an "empty" piece has one byte of room.
  PPieceHeader p = TKxBlobData::AllocPiece(size > 0 ? size : 1);
  std::memcpy(PieceData(p), bytes.data(), bytes.size());
  *PieceUsedPtr(p) = static_cast<int32_t>(bytes.size());
  return p;
}

// The specs are appended in order, so a list index is also a position in the chain. Appending
// clears the null mark: a content made from a non-empty list is not null even if its pieces hold
// no bytes, while an empty list leaves it null.
DataRef MakeData(const std::vector<PieceSpec>& pieces) {
  DataRef d = TKxBlobData::Create();
  for (const auto& s : pieces) d->AppendPiece(NewPiece(s.bytes, s.spare));
  return d;
}

std::string Content(const TKxBlobData& d) {
  std::string s(d.GetSize(), '\0');
  // The string is cut to the count Read returns, so a short read shows as a shorter string instead
  // of passing as trailing zeros. The guard keeps a count of 0 away from Read, where it means "to
  // the end".
  if (!s.empty()) s.resize(d.Read(0, static_cast<uint32_t>(s.size()), s.data()));
  return s;
}

// Empty pieces are listed as 0 and not skipped, so an expected vector such as {2, 0, 3} fixes
// where the bytes lie and also which empty pieces remain.
std::vector<int32_t> Useds(const TKxBlobData& d) {
  std::vector<int32_t> v;
  for (PPieceHeader p = d.FirstPiece(); p; p = p->Next) v.push_back(p->Used);
  return v;
}

// Capacities, to be read beside Useds: equal vectors mean that no piece has spare room.
std::vector<int32_t> Sizes(const TKxBlobData& d) {
  std::vector<int32_t> v;
  for (PPieceHeader p = d.FirstPiece(); p; p = p->Next) v.push_back(p->Size);
  return v;
}

// Every piece carries the owner's identity, the links agree both ways and
// the content knows its last piece.
void ExpectChainSound(const TKxBlobData& d, const std::string& label = "") {
  // Trails the walk by one piece. After the loop it is the last piece, or null for an empty chain,
  // which is what LastPiece must return in both cases.
  PPieceHeader prev = nullptr;
  for (PPieceHeader p = d.FirstPiece(); p; prev = p, p = p->Next) {
    EXPECT_EQ(p->Blob, d.Identity()) << label;
    EXPECT_EQ(p->Prev, prev) << label;
    EXPECT_GE(p->Used, 0) << label;
    EXPECT_LE(p->Used, p->Size) << label;
  }
  EXPECT_EQ(d.LastPiece(), prev) << label;
}

// A length of 0 makes an empty piece, and text left after the last length becomes one more piece.
// Only the last length may run past the end: substr clips it there, but a further length would
// start beyond the text and substr would throw.
std::vector<PieceSpec> Split(const std::string& s, const std::vector<size_t>& lengths) {
  std::vector<PieceSpec> v;
  size_t at = 0;
  for (size_t n : lengths) {
    v.push_back({s.substr(at, n)});
    at += n;
  }
  if (at < s.size()) v.push_back({s.substr(at)});
  return v;
}

// Copies the units as they lie in memory, two bytes each, so the byte order is the machine's own.
// The result can then be cut at odd offsets, which a UTF-16 string cannot.
std::string Bytes(std::u16string_view w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

using TStringStream = test::TInMemoryStream;

// ---- pieces ---------------------------------------------------------------

TEST(BlobPieces, HeaderLayoutAndAccessors) {
  PPieceHeader p = TKxBlobData::AllocPiece(10);
  EXPECT_EQ(p->Blob, 0);
  EXPECT_EQ(p->Size, 10);
  EXPECT_EQ(p->Used, 0);
  EXPECT_EQ(p->Prev, nullptr);
  EXPECT_EQ(p->Next, nullptr);
  // The header is three pointer-sized fields and two 4-byte ones, with the data directly behind
  // it: 3 * 8 + 8 = 32 bytes with 8-byte pointers. Padding between the fields would break this
  // sum.
  EXPECT_EQ(PieceData(p), reinterpret_cast<uint8_t*>(p) + 3 * sizeof(void*) + 8);
  EXPECT_EQ(PieceData(p), reinterpret_cast<uint8_t*>(p) + PieceHeaderSize);
  if (sizeof(void*) == 8) {
    EXPECT_EQ(PieceHeaderSize, 32u);  // 8 + 4 + 4 + 8 + 8
  }
  EXPECT_EQ(PieceUsedPtr(p), &p->Used);
  EXPECT_EQ(PieceData(nullptr), nullptr);
  EXPECT_EQ(PieceUsedPtr(nullptr), nullptr);
  EXPECT_EQ(PieceNext(nullptr), nullptr);
  // FreePiece is called on a content even for a piece that was never linked, so an empty content
  // is made just to release p.
  DataRef d = TKxBlobData::Create();
  d->FreePiece(p);

  for (int32_t bad : {0, -1}) EXPECT_THROW(TKxBlobData::AllocPiece(bad), EAssertionFailed) << bad;
}

TEST(BlobPieces, AppendDeleteFree) {
  DataRef d = TKxBlobData::Create();
  EXPECT_TRUE(d->IsNull());
  PPieceHeader a = NewPiece("ab"), b = NewPiece("cd"), c = NewPiece("ef");
  d->AppendPiece(a);
  EXPECT_FALSE(d->IsNull());  // fetched content is a value, not NULL
  d->AppendPiece(b);
  d->AppendPiece(c);
  EXPECT_EQ(d->FirstPiece(), a);
  EXPECT_EQ(PieceNext(a), b);
  ExpectChainSound(*d);
  // A piece still linked must be refused: linking b a second time would overwrite its Prev and
  // Next and cut or loop the chain.
  EXPECT_THROW(d->AppendPiece(b), EAssertionFailed);  // already linked

  // DeletePiece unlinks without freeing. That is why b can be read on the next line, and why a and
  // b have to be freed by hand at the end of the test.
  d->DeletePiece(b);  // middle
  EXPECT_EQ(b->Blob, 0);
  EXPECT_EQ(Content(*d), "abef");
  ExpectChainSound(*d);
  d->DeletePiece(a);  // first
  EXPECT_EQ(d->FirstPiece(), c);
  ExpectChainSound(*d);

  // Ownership is checked by the identity stored in the piece: c belongs to d, so another content
  // may neither unlink nor free it.
  DataRef other = TKxBlobData::Create();
  EXPECT_THROW(other->DeletePiece(c), EAssertionFailed);
  EXPECT_THROW(other->FreePiece(c), EAssertionFailed);
  EXPECT_EQ(Content(*d), "ef");  // unchanged by the refused calls

  d->FreePiece(c);  // linked: unlinked, then freed
  EXPECT_EQ(d->FirstPiece(), nullptr);
  d->FreePiece(a);  // loose
  d->FreePiece(b);
  d->FreePiece(nullptr);
}

TEST(BlobPieces, ReallocRepairsLinks) {
  DataRef d = MakeData({{"ab"}, {"cd", 2}, {"ef"}});
  // A named variable is needed because ReallocPiece changes the caller's pointer: the block may
  // move, and after a call with size 0 the pointer is null. Copies of the old pointer held
  // elsewhere must not be used after the call.
  PPieceHeader mid = d->FirstPiece()->Next;
  d->ReallocPiece(mid, 1 << 20);  // large enough to move the block
  EXPECT_EQ(mid->Size, 1 << 20);
  EXPECT_EQ(d->FirstPiece()->Next, mid);
  ExpectChainSound(*d);
  EXPECT_EQ(Content(*d), "abcdef");

  // The first piece has no predecessor whose Next could be repaired. If the block moves, the
  // content's own pointer to the chain's start must follow it.
  PPieceHeader first = d->FirstPiece();
  d->ReallocPiece(first, 1 << 20);
  EXPECT_EQ(d->FirstPiece(), first);
  ExpectChainSound(*d);

  // The piece held "cd" with Used 2. Shrinking it to one byte drops the "d", so the content goes
  // from "abcdef" to "abcef".
  d->ReallocPiece(mid, 1);  // Used is cut to the new size
  EXPECT_EQ(mid->Used, 1);
  EXPECT_EQ(Content(*d), "abcef");

  // Size 0 means free: the piece leaves the chain, its remaining byte "c" goes with it, and its
  // neighbours are joined.
  d->ReallocPiece(mid, 0);
  EXPECT_EQ(mid, nullptr);
  EXPECT_EQ(Content(*d), "abef");
  ExpectChainSound(*d);

  // Reallocating a loose piece must leave it loose, although it goes through d. Its size falls
  // from 2 + 6 = 8 to 4, and the two used bytes still fit.
  PPieceHeader loose = NewPiece("xy", 6);
  d->ReallocPiece(loose, 4);
  EXPECT_EQ(loose->Size, 4);
  EXPECT_EQ(loose->Blob, 0);
  EXPECT_EQ(Content(*d), "abef");
  d->FreePiece(loose);
}

TEST(BlobPieces, CompressPieces) {
  // The sizes start as 5, 4, 3 and 2. Compressing cuts each piece to its used bytes and drops the
  // empty second one, which leaves 2, 3 and 1.
  DataRef d = MakeData({{"ab", 3}, {"", 4}, {"cde"}, {"f", 1}});
  d->CompressPieces();
  EXPECT_EQ(Useds(*d), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(Content(*d), "abcdef");
  ExpectChainSound(*d);

  // CompressPiece sets the caller's pointer to null when it frees an empty piece, so it is given a
  // variable. The piece is emptied by hand through its Used field, which takes "ab" out of the
  // content.
  PPieceHeader p = d->FirstPiece();
  *PieceUsedPtr(p) = 0;
  d->CompressPiece(p);  // an empty piece is freed
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Content(*d), "cdef");
  ExpectChainSound(*d);
}

// ---- content --------------------------------------------------------------

TEST(BlobData, NewContentIsEmptyAndNull) {
  DataRef d = TKxBlobData::Create();
  // IsNull is a mark kept apart from the bytes, while IsNullValue needs both the mark and no
  // bytes. They agree here and part in the next test, where the mark is set over real data.
  EXPECT_TRUE(d->IsNull());
  EXPECT_TRUE(d->IsEmpty());
  EXPECT_TRUE(d->IsNullValue());
  EXPECT_EQ(d->GetSize(), 0u);
  EXPECT_EQ(d->PieceSize(), 65502);
  EXPECT_EQ(d->LargePieceSize(), 1114078);
  // The largest piece size is the greater of the two settings: first the large size, 1114078, then
  // the ordinary one once that has been raised to 2000000.
  EXPECT_EQ(d->GetLargestPieceSize(), 1114078);
  d->SetPieceSize(2000000);
  EXPECT_EQ(d->GetLargestPieceSize(), 2000000);
}

TEST(BlobData, EmptyPiecesBeforeTheDataDoNotHideIt) {
  DataRef d = MakeData({{"", 4}, {"abc"}});
  // AppendPiece has cleared the mark, so it is set again by hand to get a content that is marked
  // null but has bytes. Looking at the first piece alone would report it empty, as that piece has
  // Used 0.
  d->SetIsNull(true);
  EXPECT_FALSE(d->IsEmpty());
  EXPECT_FALSE(d->IsNullValue());
}

TEST(BlobData, WriteAtAnyOffset) {
  // Each row gives the chain before, one write, and both the text and the used counts after. In
  // the row over the end, "WXYZ" at 2 replaces "c" with W, puts X and Y into the two spare bytes
  // and Z into a new piece, hence {5, 1}.
  struct Row {
    const char* label;
    std::vector<PieceSpec> pieces;
    uint32_t position;
    std::string bytes;
    std::string expected;
    std::vector<int32_t> useds;
  } rows[] = {
      {"empty, past the end", {}, 100, "0123456789", "0123456789", {10}},
      {"overwrite inside a piece", {{"abcdef"}}, 2, "XY", "abXYef", {6}},
      {"across pieces", {{"abc"}, {"def"}}, 2, "XYZ", "abXYZf", {3, 3}},
      {"over the end: spare first, then a new piece", {{"abc", 2}}, 2, "WXYZ", "abWXYZ", {5, 1}},
      {"past the end appends", {{"abc", 1}}, 9, "XY", "abcXY", {4, 1}},
      // A piece with spare room in the middle of the content is not a
      // place to insert: the bytes after it are overwritten.
      {"spare room inside the content", {{"ab", 8}, {"cdef"}}, 2, "XY", "abXYef", {2, 4}},
      {"end of a piece with spare room", {{"ab", 8}, {"cdef"}}, 5, "Z", "abcdeZ", {2, 4}},
      {"trailing empty pieces are reused", {{"ab"}, {"", 2}, {"", 2}}, 2, "cdef", "abcdef", {2, 2, 2}},
      {"count 0", {{"ab"}}, 1, "", "ab", {2}},
  };
  for (const auto& r : rows) {
    DataRef d = MakeData(r.pieces);
    d->Write(r.position, static_cast<uint32_t>(r.bytes.size()), r.bytes.data());
    EXPECT_EQ(Content(*d), r.expected) << r.label;
    EXPECT_EQ(Useds(*d), r.useds) << r.label;
    // This holds for the row with count 0 too: a write makes the value not null whatever its
    // length.
    EXPECT_FALSE(d->IsNull()) << r.label;
    ExpectChainSound(*d, r.label);
  }
}

TEST(BlobData, WriteMakesPiecesOfTheCountUpToTheLargestSize) {
  DataRef d = TKxBlobData::Create();
  d->Write(0, 10, "0123456789");
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{10}));
  d->Write(10, 2, "ab");
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{10, 2}));

  DataRef small = TKxBlobData::Create();
  small->SetPieceSize(3);
  small->SetLargePieceSize(4);
  // The piece size is the count capped at the largest setting, min(10, 4) = 4, and it is used for
  // every piece of the write. The last piece therefore has room for 4 bytes while holding 2.
  small->Write(0, 10, "0123456789");
  EXPECT_EQ(Sizes(*small), (std::vector<int32_t>{4, 4, 4}));
  EXPECT_EQ(Useds(*small), (std::vector<int32_t>{4, 4, 2}));
  EXPECT_EQ(Content(*small), "0123456789");
}

TEST(BlobData, WriteOfNothingMakesTheValueNotNull) {
  DataRef d = TKxBlobData::Create();
  // A null source pointer is accepted with a count of 0. The write makes no piece and changes only
  // the null mark, which is how an empty value differs from NULL.
  d->Write(0, 0, nullptr);
  EXPECT_FALSE(d->IsNull());
  EXPECT_FALSE(d->IsNullValue());
  EXPECT_EQ(d->FirstPiece(), nullptr);
  d->Clear();
  EXPECT_TRUE(d->IsNullValue());
}

TEST(BlobData, SizesPast4GBAreRefused) {
  // Pieces that claim more than they hold stand in for 2 GB each; only
  // sizes are computed from them.
  DataRef d = TKxBlobData::Create();
  for (int i = 0; i < 2; ++i) {
    PPieceHeader p = TKxBlobData::AllocPiece(16);
    // Two pieces claiming 2147483647 bytes each add up to 4294967294, or 0xFFFFFFFE, just below
    // the 32-bit limit. From here on nothing may read or copy this content, since each piece
    // really has 16 bytes.
    p->Used = INT32_MAX;
    d->AppendPiece(p);
  }
  EXPECT_EQ(d->GetSize(), 0xFFFFFFFEu);
  PPieceHeader more = NewPiece("ab");
  // Two more bytes would make exactly 2^32. The refusal has to come before the piece is linked, so
  // that it stays the caller's to free.
  EXPECT_THROW(d->AppendPiece(more), EIntOverflow);
  EXPECT_EQ(more->Blob, 0);  // left loose
  d->FreePiece(more);

  char byte = 'x';
  // The mark is set so that the failed write can be seen to leave it alone: clearing it before the
  // range check would turn a refused write into a change.
  d->SetIsNull(true);
  EXPECT_THROW(d->Write(0xFFFFFFFEu, 2, &byte), EIntOverflow);
  EXPECT_TRUE(d->IsNull());  // nothing changed
  EXPECT_EQ(d->GetSize(), 0xFFFFFFFEu);
  // The position is doubled: 0x80000000 * 2 is 2^32 and does not fit in 32 bits, while 0x7FFFFFFF
  // * 2 = 0xFFFFFFFE still does.
  EXPECT_THROW(d->AnsiToWidePosition(0x80000000u), EIntOverflow);
  EXPECT_EQ(d->AnsiToWidePosition(0x7FFFFFFFu), 0xFFFFFFFEu);
  d->Truncate(0);

  auto blob = TBlob::Create();
  blob->SetAsString("keep");
  // Only one byte stands behind the pointer, so the length must be refused before anything is read
  // from it. The old text shows that the blob was not cleared first either.
  EXPECT_THROW(blob->SetAsBytes(&byte, size_t(1) << 32), EIntOverflow);
  EXPECT_EQ(blob->GetAsString(), "keep");
}

TEST(BlobData, SetSize) {
  DataRef d = TKxBlobData::Create();
  d->SetSize(5);
  EXPECT_EQ(Content(*d), std::string(5, '\0'));
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{5}));
  EXPECT_TRUE(d->IsNull());  // the mark is not SetSize's business
  d->Write(0, 3, "abc");
  d->SetSize(2);
  EXPECT_EQ(Content(*d), "ab");
  // Growing from 2 to 4 adds a second piece with two zero bytes, so the used counts are {2, 2}.
  // The old "c" at offset 2 must not come back into view.
  d->SetSize(4);
  EXPECT_EQ(Content(*d), std::string("ab\0\0", 4));
  EXPECT_EQ(Useds(*d), (std::vector<int32_t>{2, 2}));
  d->SetSize(4);
  EXPECT_EQ(Useds(*d), (std::vector<int32_t>{2, 2}));
  ExpectChainSound(*d);
  d->SetSize(0);
  EXPECT_EQ(d->FirstPiece(), nullptr);
}

TEST(BlobData, TruncateAcrossPieces) {
  DataRef d = MakeData({{"ab"}, {"cdef"}, {"gh"}});
  // The cut at 3 falls in the second piece: "ab" stays whole, "cdef" keeps one byte and "gh" keeps
  // none. The pieces stay linked with their capacity for later writes.
  d->Truncate(3);
  EXPECT_EQ(Useds(*d), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{2, 4, 2}));  // memory kept
  EXPECT_EQ(Content(*d), "abc");
  d->Truncate(10);
  EXPECT_EQ(Content(*d), "abc");
  // Three bytes fill the second piece up to 4 and the fourth goes into the emptied third piece, so
  // no new memory is needed.
  d->Write(3, 4, "WXYZ");  // refills the kept memory in order
  EXPECT_EQ(Content(*d), "abcWXYZ");
  EXPECT_EQ(Useds(*d), (std::vector<int32_t>{2, 4, 1}));
  // Zero is a special case: the pieces are freed instead of kept. The value becomes empty but not
  // null, which sets Truncate(0) apart from Clear.
  d->Truncate(0);
  EXPECT_EQ(d->FirstPiece(), nullptr);
  EXPECT_FALSE(d->IsNull());
}

TEST(BlobData, Read) {
  DataRef d = MakeData({{"ab", 3}, {""}, {"cde"}, {"f"}});
  // A count of 0 reads to the end, a count that is too large is clipped, and a position at or past
  // the end gives nothing. Position 1 with count 3 takes "b" from the first piece, passes the
  // empty one and takes "cd" from the third.
  struct Row {
    uint32_t position, count;
    std::string expected;
  } rows[] = {
      {0, 0, "abcdef"}, {1, 3, "bcd"},  {4, 0, "ef"}, {5, 100, "f"},
      {6, 10, ""},      {7, 1, ""},     {0, 2, "ab"}, {2, 1, "c"},
  };
  for (const auto& r : rows) {
    // The filler shows that Read leaves the buffer beyond the returned count untouched. Sixteen
    // bytes are enough for the longest result, which is 6.
    std::string buf(16, '#');
    uint32_t n = d->Read(r.position, r.count, buf.data());
    EXPECT_EQ(buf.substr(0, n), r.expected) << r.position << "," << r.count;
    EXPECT_EQ(buf.substr(n), std::string(16 - n, '#')) << r.position << "," << r.count;
  }
  char c;
  EXPECT_EQ(TKxBlobData::Create()->Read(0, 0, &c), 0u);
}

TEST(BlobData, Defragment) {
  struct Row {
    const char* label;
    std::vector<PieceSpec> pieces;
    int32_t pieceSize;
    std::vector<int32_t> useds;
  } rows[] = {
      {"one piece of all", {{"abc"}, {""}, {"defg"}}, 0, {7}},
      {"size above the total", {{"abc", 5}, {"defg"}}, 50, {7}},
      {"pieces of the size", {{"ab"}, {"cd"}, {"ef"}, {"g"}}, 3, {3, 3, 1}},
      {"nothing to do", {{"abc"}, {"def"}, {"g"}}, 3, {3, 3, 1}},
      {"a larger piece is passed", {{"abcdef"}, {"g"}, {"h"}}, 3, {6, 2}},
      {"empty pieces only", {{"", 2}, {"", 3}}, 0, {}},
      {"empty pieces are dropped everywhere", {{"abc"}, {""}, {"def"}, {"", 4}}, 3, {3, 3}},
      {"no pieces", {}, 0, {}},
  };
  for (const auto& r : rows) {
    DataRef d = MakeData(r.pieces);
    std::string before = Content(*d);
    // Size 0 gathers everything into one piece. With size 3, "abcdef" is already large enough and
    // is left as it is, while the "g" and "h" after it are joined into one piece of 2.
    d->Defragment(r.pieceSize);
    EXPECT_EQ(Content(*d), before) << r.label;
    EXPECT_EQ(Useds(*d), r.useds) << r.label;
    ExpectChainSound(*d, r.label);
  }
  DataRef d = MakeData({{"abc"}, {""}, {"defg"}});
  d->Defragment(0);
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{7}));
}

TEST(BlobData, DefragmentManyPieces) {
  // The fixed seed gives the same sequence on every run, so a failure can be repeated. Lengths
  // come from 0 to 39, which puts empty pieces in the chain as well.
  std::mt19937 rng(7);
  std::string text;
  std::vector<size_t> cuts;
  for (int i = 0; i < 200; ++i) {
    size_t n = rng() % 40;
    cuts.push_back(n);
    for (size_t k = 0; k < n; ++k) text += static_cast<char>('a' + rng() % 26);
  }
  for (int32_t size : {0, 1, 7, 64, 1000}) {
    DataRef d = MakeData(Split(text, cuts));
    d->Defragment(size);
    EXPECT_EQ(Content(*d), text) << size;
    ExpectChainSound(*d);
    // Pieces at or above the target are passed; from the first smaller
    // one on, every piece but the last holds exactly the target.
    const int32_t target = size == 0 ? int32_t(text.size()) : std::min(size, int32_t(text.size()));
    std::vector<int32_t> u = Useds(*d);
    // Skips the leading pieces that were large enough to be left alone. With size 1 every piece
    // that has bytes qualifies, so that run only checks that the empty ones are gone.
    size_t i = 0;
    while (i < u.size() && u[i] >= target) ++i;
    for (; i + 1 < u.size(); ++i) EXPECT_EQ(u[i], target) << size;
    for (int32_t n : u) EXPECT_GT(n, 0) << size;
  }
}

TEST(BlobData, CopyTo) {
  DataRef src = MakeData({{"ab", 2}, {""}, {"cde"}});
  DataRef dst = MakeData({{"old"}});
  src->SetIsNull(true);
  // The copy changes the source's layout: the source ends up with one new piece of 5 bytes and the
  // target receives its old chain. Pointers to the source's pieces taken before the call therefore
  // lead into the target afterwards.
  src->CopyTo(*dst);
  EXPECT_EQ(Content(*src), "abcde");
  EXPECT_EQ(Content(*dst), "abcde");
  EXPECT_TRUE(dst->IsNull());
  EXPECT_EQ(Sizes(*src), (std::vector<int32_t>{5}));  // one contiguous copy
  EXPECT_EQ(Useds(*dst), (std::vector<int32_t>{2, 0, 3}));  // the old chain
  ExpectChainSound(*src);
  ExpectChainSound(*dst);

  // Each side can now work on its own pieces.
  PPieceHeader empty = dst->FirstPiece()->Next;
  // This succeeds only because the pieces handed over now carry the target's identity; DeletePiece
  // refuses a piece that belongs to another content.
  dst->DeletePiece(empty);
  dst->FreePiece(empty);
  dst->CompressPieces();
  src->CompressPieces();
  src->Write(0, 1, "X");
  EXPECT_EQ(Content(*src), "Xbcde");
  EXPECT_EQ(Content(*dst), "abcde");

  DataRef none = TKxBlobData::Create();
  // An empty source still overwrites the target: its pieces go and the null mark is copied, so the
  // old text does not survive.
  none->CopyTo(*dst);
  EXPECT_EQ(dst->FirstPiece(), nullptr);
  EXPECT_TRUE(dst->IsNull());

  // Pieces with no bytes in them copy as empty content.
  DataRef hollow = MakeData({{"", 3}});
  hollow->CopyTo(*dst);
  EXPECT_TRUE(dst->IsEmpty());
  EXPECT_FALSE(dst->IsNull());

  src->CopyTo(*src);
  EXPECT_EQ(Content(*src), "Xbcde");
}

// A plain reference for the line-break conversions on flat text.
template <typename S>
S ReferenceLineBreaks(const S& in, bool addCR) {
  S out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A CR counts as part of a pair only if the next character is LF. In CR CR LF the first CR is
    // copied as it is and the other two form the pair, so adding leaves the text alone and
    // removing gives CR LF.
    bool crlf = in[i] == 13 && i + 1 < in.size() && in[i + 1] == 10;
    if (addCR && in[i] == 10) {
      out += {13, 10};
    } else if (addCR && crlf) {
      out += {13, 10};
      ++i;
    } else if (!addCR && crlf) {
      // The cast to the string's own character type lets the same code serve 8-bit and UTF-16
      // text.
      out += typename S::value_type(10);
      ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

TEST(BlobData, LineBreaks8Bit) {
  struct Row {
    const char* label;
    std::vector<PieceSpec> pieces;
    std::string addCR, removeCR;
  } rows[] = {
      {"lone LF", {{"a\nb"}}, "a\r\nb", "a\nb"},
      {"pair split over pieces", {{"a\r"}, {"\nb"}}, "a\r\nb", "a\nb"},
      {"LF ends a piece", {{"a\n"}, {"b"}}, "a\r\nb", "a\nb"},
      {"CR CR LF", {{"\r\r\n"}}, "\r\r\n", "\r\n"},
      {"lone CR", {{"a\r"}, {"b\r"}}, "a\rb\r", "a\rb\r"},
      {"LF LF", {{"\n"}, {""}, {"\n"}}, "\r\n\r\n", "\n\n"},
      {"nothing", {{"", 3}}, "", ""},
  };
  for (const auto& r : rows) {
    DataRef d = MakeData(r.pieces);
    // The conversion must remember a CR at the end of a piece. For "a\r" followed by "\nb",
    // looking at the second piece alone would find a lone LF and give CR CR LF.
    d->AddCR();
    EXPECT_EQ(Content(*d), r.addCR) << r.label;
    ExpectChainSound(*d, r.label);
    d = MakeData(r.pieces);
    d->RemoveCR();
    EXPECT_EQ(Content(*d), r.removeCR) << r.label;
    ExpectChainSound(*d, r.label);
  }
  // Round trip
  DataRef d = MakeData({{"a\nb"}});
  d->AddCR();
  d->RemoveCR();
  EXPECT_EQ(Content(*d), "a\nb");
}

TEST(BlobData, LineBreakOutputPieces) {
  DataRef d = MakeData({{"ab\ncd\nef"}});  // 8 bytes: room for twice that
  d->AddCR();
  // The output piece gets twice the input size, 8 * 2 = 16, which covers text made of LF alone.
  // Two line breaks gain a CR each, so 10 bytes of it are used.
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{16}));
  EXPECT_EQ(Useds(*d), (std::vector<int32_t>{10}));
  d->RemoveCR();  // one piece of the input size
  EXPECT_EQ(Sizes(*d), (std::vector<int32_t>{10}));
  EXPECT_EQ(Useds(*d), (std::vector<int32_t>{8}));
  EXPECT_EQ(Content(*d), "ab\ncd\nef");

  d->SetPieceSize(4);  // input of 8 is not below half of 4: pieces of 4
  d->AddCR();
  EXPECT_EQ(Content(*d), "ab\r\ncd\r\nef");
  // The 10 bytes of output need at least three pieces under this limit, so the conversion has to
  // move on to a new output piece in mid-text.
  for (int32_t s : Sizes(*d)) EXPECT_LE(s, 4);
  ExpectChainSound(*d);
}

TEST(BlobData, LineBreaksRandomSplits) {
  std::mt19937 rng(11);
  const char alphabet[] = {'a', '\r', '\n'};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    size_t len = rng() % 60;
    for (size_t i = 0; i < len; ++i) text += alphabet[rng() % 3];
    std::vector<size_t> cuts;
    // Lengths are drawn until they cover the text. Only the last one can pass the end, which is
    // the case Split allows; lengths of 0 make empty pieces.
    for (size_t at = 0; at < len;) {
      size_t n = rng() % 5;
      cuts.push_back(n);
      at += n;
    }
    // Sizes run from 1 to 9. With pieces of 1 byte the CR and LF of a pair must land in different
    // output pieces.
    int32_t pieceSize = 1 + static_cast<int32_t>(rng() % 9);
    for (bool addCR : {true, false}) {
      DataRef d = MakeData(Split(text, cuts));
      d->SetPieceSize(pieceSize);
      addCR ? d->AddCR() : d->RemoveCR();
      EXPECT_EQ(Content(*d), ReferenceLineBreaks(text, addCR)) << round << (addCR ? " add" : " remove");
      ExpectChainSound(*d);
    }
  }
}

TEST(BlobData, LineBreaksUtf16) {
  const std::u16string text = u"a\nb\r\nc\r";
  // Splits at odd byte counts put halves of one unit in two pieces.
  for (std::vector<size_t> cuts : std::vector<std::vector<size_t>>{{}, {2}, {3}, {5, 1}, {7}, {1, 1, 1, 1, 1, 1}}) {
    for (bool addCR : {true, false}) {
      DataRef d = MakeData(Split(Bytes(text), cuts));
      addCR ? d->AddCRUnicode() : d->RemoveCRUnicode();
      EXPECT_EQ(Content(*d), Bytes(ReferenceLineBreaks(text, addCR))) << cuts.size() << addCR;
      ExpectChainSound(*d);
    }
  }
  // A trailing odd byte is kept.
  DataRef d = MakeData({{Bytes(u"\n") + "z"}});
  d->AddCRUnicode();
  EXPECT_EQ(Content(*d), Bytes(u"\r\n") + "z");
}

// UTF-16 content counted in 8-bit text (the default code page is UTF-8
// here) whatever the pieces' sizes: expected sizes from Python,
// len(text.encode("utf-8")).
TEST(BlobData, AnsiSizeCountsEveryByte) {
  struct Row {
    const char* label;
    std::u16string text;
    std::vector<size_t> cuts;  // piece sizes in bytes; the rest is one piece
    uint32_t expected;
  } rows[] = {
      {"3-byte pieces", u"abcdefghi", {3, 3, 3, 3, 3}, 9},
      {"one piece", u"abcdefghi", {}, 9},
      {"odd and even pieces", u"h\u00e9llo", {1, 2, 3}, 6},
      {"unit split in the middle", u"h\u00e9llo", {3}, 6},
      {"pair split between halves", u"a\U0001F600b", {4}, 6},
      {"pair split inside a half", u"a\U0001F600b", {3, 2}, 6},
      {"pair split after one byte", u"a\U0001F600b", {5}, 6},
      {"empty pieces between", u"h\u00e9llo w\u00f6rld \U0001F600!", {7, 0, 0, 11, 1, 1}, 19},
  };
  for (const Row& r : rows) {
    DataRef d = MakeData(Split(Bytes(r.text), r.cuts));
    EXPECT_EQ(d->GetAnsiSize(), r.expected) << r.label;
  }
  // Random splits of one text give the size of the whole.
  const std::u16string text = u"h\u00e9llo w\u00f6rld \U0001F600!";
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<size_t> cuts;
    // The loop step uses the length just pushed, so the lengths are drawn until they reach the
    // text's byte count. The comma keeps both actions in the loop body.
    for (size_t at = 0; at < text.size() * 2;) cuts.push_back(rng() % 6), at += cuts.back();
    EXPECT_EQ(MakeData(Split(Bytes(text), cuts))->GetAnsiSize(), 19u) << round;
  }
  // A trailing odd byte counts as GetAsString has it, however it is split.
  for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{1, 1, 1, 1}, std::vector<size_t>{3}}) {
    auto b = TBlob::Create(true);
    for (const PieceSpec& piece : Split(Bytes(u"ab") + "c", cuts)) b->AppendPiece(NewPiece(piece.bytes));
    EXPECT_EQ(b->GetSize(), 5u);
    // The expected value comes from GetAsString and not from a constant, so the size query and the
    // real conversion are held to the same treatment of the half unit.
    EXPECT_EQ(b->GetAnsiSize(), b->GetAsString().size()) << cuts.size();
  }
}

TEST(BlobData, SizesInTheOtherForm) {
  // "héllo": UTF-8 68 C3 A9 6C 6C 6F (6 bytes), 5 UTF-16 units.
  DataRef ansi = MakeData({{"h\xC3\xA9llo"}});
  EXPECT_EQ(ansi->GetWideSize(), 10u);
  DataRef wide = MakeData({{Bytes(u"h\u00e9"), 0}, {Bytes(u"llo")}});
  EXPECT_EQ(wide->GetAnsiSize(), 6u);
  // A character split over two pieces is converted in two halves.
  DataRef split = MakeData({{"h\xC3"}, {"\xA9llo"}});
  // Each half of the split character is invalid UTF-8 on its own and becomes one unit, so there
  // are 6 units, or 12 bytes, where the unsplit text gives 10. Unlike GetAnsiSize, this size
  // depends on where the pieces are cut.
  EXPECT_EQ(split->GetWideSize(), 12u);
  // Positions are converted by arithmetic and not by reading the text: 3 * 2 = 6, and 7 / 2 = 3
  // rounded down. The two-byte letter before the position makes no difference.
  EXPECT_EQ(wide->AnsiToWidePosition(3), 6u);
  EXPECT_EQ(wide->WideToAnsiPosition(7), 3u);
}

// Appending at the end, by Write and by AppendPiece, keeps the pieces the
// writes make (one per write of its count) and a sound chain however long
// it grows.
TEST(BlobData, ManySmallAppendsKeepThePieceLayout) {
  DataRef d = TKxBlobData::Create();
  std::string model;
  constexpr int kAppends = 40000;
  for (int i = 0; i < kAppends; ++i) {
    char bytes[10];
    for (int k = 0; k < 10; ++k) bytes[k] = static_cast<char>('a' + (i + k) % 26);
    switch (i % 4) {
      case 0:  // at the end, position tracked by the caller
      case 1:
        d->Write(static_cast<uint32_t>(model.size()), 10, bytes);
        break;
      case 2:  // past the end: written at the end
        // The position is far past the end, yet position plus count still fits in 32 bits:
        // 0xFFFFFFF0 + 10 = 0xFFFFFFFA. A sum beyond that range would risk the overflow error.
        d->Write(0xFFFFFFF0u, 10, bytes);
        break;
      case 3:  // a filled piece appended, as fetch code does
        d->AppendPiece(NewPiece(std::string(bytes, 10)));
        break;
    }
    model.append(bytes, 10);
  }
  EXPECT_EQ(d->GetSize(), model.size());
  EXPECT_EQ(Content(*d), model);
  ExpectChainSound(*d);
  std::vector<int32_t> sizes = Sizes(*d);
  // Each append leaves one piece of exactly its 10 bytes, whether it was a write or a ready-made
  // piece. Rounding sizes up or merging pieces would change this count.
  EXPECT_EQ(sizes.size(), size_t(kAppends));
  EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 10), kAppends);
  // Spare room at the end, and empty pieces after it, are filled first.
  d->AppendPiece(NewPiece("xy", 3));
  d->AppendPiece(NewPiece("", 4));
  // Of the 8 bytes, 3 fill the spare room behind "xy", 4 fill the empty piece and the last one
  // needs a new piece, which gives 5, 4 and 1 used.
  d->Write(d->GetSize(), 8, "12345678");
  model += "xy12345678";
  EXPECT_EQ(Content(*d), model);
  std::vector<int32_t> useds = Useds(*d);
  EXPECT_EQ(std::vector<int32_t>(useds.end() - 3, useds.end()), (std::vector<int32_t>{5, 4, 1}));
  ExpectChainSound(*d);
}

// Every content operation mixed with appends, against a plain string.
TEST(BlobData, RandomOperationsAgainstAModel) {
  std::mt19937 rng(23);
  // Returns 0 for n = 0, since a remainder by zero is undefined and the model can be empty at any
  // step.
  auto pick = [&rng](size_t n) { return n ? rng() % n : 0; };
  auto randomBytes = [&rng](size_t n) {
    std::string b(n, '\0');
    for (char& c : b) c = static_cast<char>('A' + rng() % 26);
    return b;
  };
  // Finds a piece by index and sets start to the offset of its first byte in the whole content.
  // The index must be below the number of pieces, or the walk runs off the end of the chain.
  auto pieceAt = [](const TKxBlobData& d, size_t index, size_t& start) {
    start = 0;
    PPieceHeader p = d.FirstPiece();
    for (; index > 0; --index) start += static_cast<size_t>(p->Used), p = p->Next;
    return p;
  };
  DataRef d = TKxBlobData::Create();
  // Small limits make ordinary writes of up to 29 bytes spill over several pieces.
  d->SetPieceSize(16);
  d->SetLargePieceSize(24);
  std::string model;
  for (int step = 0; step < 6000; ++step) {
    const size_t pieces = Useds(*d).size();
    const int op = static_cast<int>(rng() % 14);
    std::string label = "step " + std::to_string(step) + " op " + std::to_string(op);
    switch (op) {
      case 0: case 1: case 2: case 3: {  // append by Write
        std::string b = randomBytes(pick(30));
        // The position is the end, or 50 or 100 bytes beyond it. All three must append without a
        // gap, so the model only adds b.
        d->Write(static_cast<uint32_t>(model.size() + pick(3) * 50), static_cast<uint32_t>(b.size()), b.data());
        model += b;
        break;
      }
      case 4: {  // append a piece with spare room, or an empty one
        std::string b = randomBytes(pick(12));
        d->AppendPiece(NewPiece(b, static_cast<int32_t>(pick(5))));
        model += b;
        break;
      }
      case 5: {  // overwrite, possibly past the end
        size_t at = pick(model.size() + 1);
        std::string b = randomBytes(pick(40));
        d->Write(static_cast<uint32_t>(at), static_cast<uint32_t>(b.size()), b.data());
        // Replaces as many characters as the model still has after the position, but inserts all
        // of b. With 10 characters, position 8 and 5 new bytes, two are replaced and the length
        // becomes 13.
        model.replace(at, std::min(b.size(), model.size() - at), b);
        break;
      }
      case 6: {
        size_t n = pick(model.size() + 5);
        d->Truncate(static_cast<uint32_t>(n));
        // Truncate never grows the content, so a length above the current one leaves the model
        // alone; SetSize in the next case is the one that extends with zeros.
        if (n < model.size()) model.resize(n);
        break;
      }
      case 7: {
        size_t n = model.size() + pick(20);
        d->SetSize(static_cast<uint32_t>(n));
        model.resize(n, '\0');
        break;
      }
      case 8: {
        if (!pieces) break;
        size_t start;
        PPieceHeader p = pieceAt(*d, pick(pieces), start);
        // The model is cut first because p->Used can no longer be read once the piece has been
        // freed.
        model.erase(start, static_cast<size_t>(p->Used));
        d->FreePiece(p);
        break;
      }
      case 9: {
        if (!pieces) break;
        size_t start;
        PPieceHeader p = pieceAt(*d, pick(pieces), start);
        // The new size is never below the old one, so no used byte is lost and the model stays as
        // it is; what is tested is the repair of the links.
        d->ReallocPiece(p, p->Size + static_cast<int32_t>(pick(4096)));
        break;
      }
      case 10:
        if (rng() % 2)
          d->CompressPieces();
        else
          d->FreeAllPieces();
        break;
      case 11:
        d->Defragment(static_cast<int32_t>(pick(50)));
        break;
      case 12: {
        DataRef other = TKxBlobData::Create();
        // CopyTo is tried in both directions. Either way both contents must hold the model's bytes
        // afterwards, and the release of the other one at the end of the case must not take d's
        // pieces with it.
        if (rng() % 2) {
          d->CopyTo(*other);
        } else {
          other->Write(0, static_cast<uint32_t>(model.size()), model.data());
          other->CopyTo(*d);
        }
        ExpectChainSound(*other, label);
        EXPECT_EQ(Content(*other), model) << label;
        break;
      }
      case 13:
        if (rng() % 8 == 0) {
          d->Clear();
          model.clear();
        } else if (rng() % 2) {
          d->AddCR();
          d->RemoveCR();  // the model has no line breaks: both keep it
        }
        break;
    }
    // Stops at the first step that differs, whose label names the operation. Going on would report
    // the same damage again at each later step.
    ASSERT_EQ(Content(*d), model) << label;
    ExpectChainSound(*d, label);
    if (::testing::Test::HasFailure()) return;
    // Bounds the text, because each step compares and walks the whole content.
    if (model.size() > 3000) {
      d->Truncate(100);
      model.resize(100);
    }
  }
}

// ---- blobs ----------------------------------------------------------------

TEST(Blob, NullAndEmpty) {
  auto b = TBlob::Create();
  EXPECT_TRUE(b->IsNull());
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_EQ(b->Tag(), 221);
  // Storing no bytes is still a value: empty, but not null. Only Clear brings the null state back.
  b->SetAsBytes(TBytes{});
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_FALSE(b->IsNull());
  b->Clear();
  EXPECT_TRUE(b->IsNull());
  b->SetAsString("x");
  EXPECT_FALSE(b->IsNull());
  b->Clear();
  EXPECT_TRUE(b->IsNull());
  EXPECT_EQ(b->GetSize(), 0u);
}

TEST(Blob, CachedRollbackAndCommit) {
  auto b = TBlob::Create();
  EXPECT_FALSE(b->Cached());
  b->SetAsString("abc");
  EXPECT_FALSE(b->HasRollback());  // not cached: no copy
  try {
    b->EnableRollback();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Blob must be in cached mode");
  }

  // Turning the mode on takes no copy by itself; the first change after it does. The Commit finds
  // nothing to drop here, and "abc" stays the text to return to.
  b->SetCached();
  b->Commit();
  b->SetAsString("xyz");
  EXPECT_TRUE(b->HasRollback());
  b->Cancel();
  EXPECT_EQ(b->GetAsString(), "abc");
  EXPECT_FALSE(b->HasRollback());

  b->SetAsString("1");
  // Later changes must not renew the copy. If they did, Cancel would return to "1" or "12" instead
  // of the last committed text.
  b->Write(1, 1, "2");
  b->SetAsString("3");  // the first copy is kept
  b->Cancel();
  EXPECT_EQ(b->GetAsString(), "abc");

  b->SetAsString("new");
  b->Commit();
  EXPECT_FALSE(b->HasRollback());
  b->Cancel();  // nothing to go back to
  EXPECT_EQ(b->GetAsString(), "new");

  struct Row {
    const char* label;
    void (*change)(TBlob&);
  } rows[] = {
      {"Truncate", [](TBlob& x) { x.Truncate(1); }},
      {"Clear", [](TBlob& x) { x.Clear(); }},
      {"AddCR", [](TBlob& x) { x.AddCR(); }},
      {"RemoveCR", [](TBlob& x) { x.RemoveCR(); }},
      {"Write", [](TBlob& x) { x.Write(0, 1, "Z"); }},
  };
  for (const auto& r : rows) {
    auto c = TBlob::Create();
    // Set before cached mode is on, so this text is the starting state and not a change. It has
    // both kinds of line break, which gives AddCR and RemoveCR something to alter.
    c->SetAsString("a\r\nb\nc");
    c->SetCached();
    r.change(*c);
    EXPECT_TRUE(c->HasRollback()) << r.label;
    c->Cancel();
    EXPECT_EQ(c->GetAsString(), "a\r\nb\nc") << r.label;
    EXPECT_FALSE(c->IsNull()) << r.label;
  }

  // Cancel brings NULL back too.
  auto n = TBlob::Create();
  n->SetCached();
  n->SetAsString("v");
  n->Cancel();
  EXPECT_TRUE(n->IsNull());
  // Clearing what is already null takes no copy.
  n->Clear();
  EXPECT_FALSE(n->HasRollback());
}

TEST(Blob, ShowRollback) {
  auto b = TBlob::Create();
  b->SetAsString("old");
  b->SetCached();
  b->ShowRollback(true);  // no copy yet: nothing to show
  EXPECT_FALSE(b->IsShowingRollback());
  b->SetAsString("new");
  b->ShowRollback(true);
  EXPECT_TRUE(b->IsShowingRollback());
  EXPECT_EQ(b->GetAsString(), "old");
  auto other = TKxBlobData::Create();
  // Replacing the content while the copy is shown would mix up the two, so it is refused. A null
  // content is refused even when nothing is being shown.
  EXPECT_THROW(b->SetData(other.Get()), EAssertionFailed);
  b->ShowRollback(false);
  EXPECT_FALSE(b->IsShowingRollback());
  EXPECT_EQ(b->GetAsString(), "new");
  EXPECT_THROW(b->SetData(nullptr), EAssertionFailed);

  // Commit and Cancel while the copy is shown act on the real content.
  b->ShowRollback(true);
  // Cancel first leaves the shown state and then restores the copy, so the caller need not call
  // ShowRollback(false) before it. Commit below likewise keeps "newer" and not the text on view.
  b->Cancel();
  EXPECT_FALSE(b->IsShowingRollback());
  EXPECT_EQ(b->GetAsString(), "old");
  b->SetAsString("newer");
  b->ShowRollback(true);
  b->Commit();
  EXPECT_EQ(b->GetAsString(), "newer");

  // Released while showing: its content is still freed (ASan checks).
  auto c = TBlob::Create();
  c->SetCached();
  c->SetAsString("x");
  c->ShowRollback(true);
}

TEST(Blob, Clone) {
  auto b = TCompressedBlob::Create(false);
  b->SetAsString("old");
  b->SetCached();
  b->SetAsString("new");

  // The first argument asks for the rollback copy as the source. The clone keeps the class of the
  // original, and the original still shows its new text afterwards.
  auto fromRollback = b->Clone(true, false);
  EXPECT_STREQ(fromRollback->ClassName(), "TCompressedBlob");
  EXPECT_EQ(fromRollback->GetAsString(), "old");
  EXPECT_FALSE(b->IsShowingRollback());
  EXPECT_EQ(b->GetAsString(), "new");

  // The second argument makes both blobs use one content object, so a write through either is seen
  // by the other. With both arguments false the clone gets a content of its own, which is null.
  auto shared = b->Clone(false, true);
  EXPECT_EQ(shared->GetData(), b->GetData());
  shared->Write(0, 1, "N");
  EXPECT_EQ(b->GetAsString(), "New");
  b->Write(1, 1, "E");
  EXPECT_EQ(shared->GetAsString(), "NEw");

  auto empty = b->Clone(false, false);
  EXPECT_TRUE(empty->IsNull());
  EXPECT_NE(empty->GetData(), b->GetData());

  b->ShowRollback(true);  // the shown state survives a clone
  auto whileShown = b->Clone(true, false);
  EXPECT_TRUE(b->IsShowingRollback());
  EXPECT_EQ(whileShown->GetAsString(), "old");
  b->ShowRollback(false);

  auto plain = TBlob::Create(true);
  plain->SetAsWideString(u"cur");
  // With no rollback copy to take, the first argument falls back to the current content, so the
  // clone is not left empty.
  auto c = plain->Clone(true, false);  // no copy: the current content
  EXPECT_STREQ(c->ClassName(), "TBlob");
  EXPECT_TRUE(c->IsUnicode());
  EXPECT_EQ(c->GetAsWideString(), u"cur");
}

TEST(Blob, AssignSharesContent) {
  auto a = TBlob::Create();
  auto b = TBlob::Create();
  a->SetAsString("shared");
  // A plain pointer that adds no reference, so the counts below are those of the blobs alone. It
  // stays valid because a holds the content to the end.
  TKxBlobData* data = a->GetData();
  EXPECT_EQ(data->RefCount(), 1);
  b->Assign(*a);
  EXPECT_EQ(data->RefCount(), 2);
  b->Assign(*a);  // same object: nothing
  EXPECT_EQ(data->RefCount(), 2);
  EXPECT_EQ(b->GetAsString(), "shared");
  // Releasing b drops its one reference and leaves the content to a. A count still at 2 would mean
  // a leak, and a count of 0 would free data still in use.
  b = {};
  EXPECT_EQ(data->RefCount(), 1);
}

TEST(Blob, TextAndByteViews) {
  // Vectors: Python "h\u00e9llo".encode("utf-8") and .encode("utf-16-le").
  const std::string utf8 = "h\xC3\xA9llo";
  // The length is given because the text has zero bytes; without it the string would end after
  // "h".
  const std::string utf16le("h\0\xE9\0l\0l\0o\0", 10);

  auto a = TBlob::Create(false);
  a->SetAsString(utf8);
  EXPECT_EQ(a->GetAsWideString(), u"h\u00e9llo");
  EXPECT_EQ(a->GetAsBytes(), TBytes(utf8.begin(), utf8.end()));
  EXPECT_EQ(a->GetWideSize(), 10u);
  // A size or position in the other form can be asked only of the form that differs: an 8-bit blob
  // answers for wide text and a UTF-16 blob for 8-bit text. The opposite question is an assertion
  // failure, not a plain GetSize.
  EXPECT_THROW(a->GetAnsiSize(), EAssertionFailed);
  EXPECT_THROW(a->AnsiToWidePosition(1), EAssertionFailed);
  EXPECT_EQ(a->WideToAnsiPosition(5), 2u);
  a->SetAsWideString(u"h\u00e9llo");  // stored as UTF-8
  EXPECT_EQ(a->GetAsString(), utf8);

  auto w = TBlob::Create(true);
  w->SetAsWideString(u"h\u00e9llo");
  TBytes bytes = w->GetAsBytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), utf16le);
  EXPECT_EQ(w->GetAsString(), utf8);
  EXPECT_EQ(w->GetAnsiSize(), 6u);
  EXPECT_THROW(w->GetWideSize(), EAssertionFailed);
  EXPECT_THROW(w->WideToAnsiPosition(1), EAssertionFailed);
  EXPECT_EQ(w->AnsiToWidePosition(3), 6u);
  w->SetAsString(utf8);
  EXPECT_EQ(w->GetAsWideString(), u"h\u00e9llo");

  // An odd byte count reads as a last half-filled unit.
  w->SetAsBytes("a\0b", 3);
  // Three bytes make two units: 'a' with its zero byte, and 'b' with its missing high byte taken
  // as 0, which is U+0062.
  EXPECT_EQ(w->GetAsWideString(), std::u16string(u"a\u0062", 2));

  // Switching the form converts the content.
  auto s = TBlob::Create(false);
  s->SetAsString("abc");
  // The setter rewrites the bytes as well as the flag: "abc" grows from 3 to 6 bytes, and
  // switching back restores it.
  s->SetIsUnicode(true);
  EXPECT_EQ(s->GetSize(), 6u);
  TBytes six = s->GetAsBytes();
  EXPECT_EQ(std::string(six.begin(), six.end()), std::string("a\0b\0c\0", 6));
  s->SetIsUnicode(false);
  EXPECT_EQ(s->GetAsString(), "abc");
  auto e = TBlob::Create(false);
  e->SetIsUnicode(true);  // empty: only the flag
  EXPECT_TRUE(e->IsUnicode());
  EXPECT_TRUE(e->IsNull());
}

// Runs the test body with the process's default code page read from
// LC_ALL = `locale`, and puts the environment back after.
class DefaultCodePage {
 public:
  explicit DefaultCodePage(const char* locale) {
    // The value is copied into a string because setenv may change the storage that getenv points
    // to. An empty optional records that the variable was not set, so the destructor can remove it
    // again.
    if (const char* v = std::getenv("LC_ALL")) FSaved = v;
    setenv("LC_ALL", locale, 1);
    InitDefaultSystemCodePage();
  }
  ~DefaultCodePage() {
    if (FSaved)
      setenv("LC_ALL", FSaved->c_str(), 1);
    else
      unsetenv("LC_ALL");
    // Must follow the change of the environment, since the code page is read from it. Done
    // earlier, it would leave later tests running with the wrong one.
    InitDefaultSystemCodePage();
  }

 private:
  std::optional<std::string> FSaved;
};

TEST(Blob, TextViewsFollowTheDefaultCodePage) {
  // Lives to the end of the test, so its destructor also restores the code page when the ASSERT
  // below leaves early. Each of the six letters is one byte in this page and two in UTF-16, which
  // gives the sizes 6 and 12.
  DefaultCodePage cp1251("ru_RU.CP1251");
  ASSERT_EQ(DefaultSystemCodePage(), 1251u);
  // Python: "\u041f\u0440\u0438\u0432\u0435\u0442".encode("cp1251")
  const std::string ansi = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::u16string wide = u"\u041f\u0440\u0438\u0432\u0435\u0442";

  auto w = TBlob::Create(true);
  w->SetAsWideString(wide);
  EXPECT_EQ(w->GetAsString(), ansi);
  EXPECT_EQ(w->GetAnsiSize(), 6u);
  auto a = TBlob::Create(false);
  a->SetAsString(ansi);
  EXPECT_EQ(a->GetAsWideString(), wide);
  EXPECT_EQ(a->GetWideSize(), 12u);
  a->SetIsUnicode(true);
  EXPECT_EQ(a->GetAsWideString(), wide);
  EXPECT_EQ(a->GetSize(), 12u);
  a->SetIsUnicode(false);
  EXPECT_EQ(a->GetAsString(), ansi);
}

TEST(Blob, EmptyTextIsNotNull) {
  for (bool unicode : {false, true}) {
    auto b = TBlob::Create(unicode);
    b->SetAsString("");
    EXPECT_FALSE(b->IsNull()) << unicode;
    // Back to null in between, so that the second setter has to clear the mark itself and cannot
    // pass on the first one's result.
    b->Clear();
    b->SetAsWideString(u"");
    EXPECT_FALSE(b->IsNull()) << unicode;
    EXPECT_EQ(b->GetAsString(), "") << unicode;
  }
}

TEST(Blob, PieceOperationsThroughTheBlob) {
  auto b = TBlob::Create();
  PPieceHeader p = TBlob::AllocPiece(8);
  std::memcpy(PieceData(p), "abc", 3);
  *PieceUsedPtr(p) = 3;
  b->AppendPiece(p);
  PPieceHeader q = TBlob::AllocPiece(8);
  std::memcpy(PieceData(q), "de", 2);
  *PieceUsedPtr(q) = 2;
  b->AppendPiece(q);
  EXPECT_FALSE(b->IsNull());
  EXPECT_EQ(b->FirstPiece(), p);
  b->CompressPieces();
  EXPECT_EQ(Sizes(*b->GetData()), (std::vector<int32_t>{3, 2}));
  // Called without an argument it joins everything, as size 0 does on the content: the pieces of 3
  // and 2 become one of 5.
  b->Defragment();
  EXPECT_EQ(Sizes(*b->GetData()), (std::vector<int32_t>{5}));
  EXPECT_EQ(b->GetAsString(), "abcde");
  b->SetPieceSize(10);
  b->SetLargePieceSize(20);
  EXPECT_EQ(b->GetPieceSize(), 10);
  EXPECT_EQ(b->GetLargestPieceSize(), 20);
  b->SetSize(7);
  EXPECT_EQ(b->GetAsString(), std::string("abcde\0\0", 7));
}

TEST(Blob, LineBreaksFollowTheForm) {
  auto a = TBlob::Create(false);
  a->SetAsString("x\ny");
  a->AddCR();
  EXPECT_EQ(a->GetAsString(), "x\r\ny");
  auto w = TBlob::Create(true);
  w->SetAsWideString(u"x\r\ny\n");
  // The blob picks the 8-bit or the UTF-16 conversion by its form. The 8-bit one would look for CR
  // and LF in adjacent bytes, which UTF-16 separates with a zero byte.
  w->RemoveCR();
  EXPECT_EQ(w->GetAsWideString(), u"x\ny\n");
  w->AddCR();
  EXPECT_EQ(w->GetAsWideString(), u"x\r\ny\r\n");
}

TEST(Blob, CopyFromBlob) {
  std::string big(200000, '\0');
  // The step of 7 runs through all 256 byte values, zero and the line-break bytes included, so a
  // copy that treated the data as text would be noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  auto src = TBlob::Create(true);
  src->SetAsBytes(big.data(), big.size());
  auto dst = TBlob::Create(false);
  dst->SetAsString("previous");
  dst->CopyFromBlob(*src);
  // The target was 8-bit and takes over the source's form along with its bytes. Keeping its own
  // flag would make the same bytes read as different text.
  EXPECT_TRUE(dst->IsUnicode());
  EXPECT_NE(dst->GetData(), src->GetData());
  TBytes got = dst->GetAsBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), big);

  auto emptyValue = TBlob::Create();
  emptyValue->SetAsString("");
  dst->CopyFromBlob(*emptyValue);
  EXPECT_FALSE(dst->IsNull());
  EXPECT_TRUE(dst->IsEmpty());
  auto nullValue = TBlob::Create();
  dst->CopyFromBlob(*nullValue);
  EXPECT_TRUE(dst->IsNull());

  auto sharing = TBlob::Create();
  // Both blobs now have the same content object. Emptying the target before reading the source
  // would destroy the very data to be copied.
  sharing->Assign(*src);
  sharing->CopyFromBlob(*src);  // same content: kept, not cleared
  EXPECT_EQ(sharing->GetSize(), big.size());
  EXPECT_TRUE(sharing->IsUnicode());
  src->CopyFromBlob(*src);
  EXPECT_EQ(src->GetSize(), big.size());
}

TEST(Blob, Streams) {
  auto b = TBlob::Create();
  b->SetPieceSize(7);  // several chunks per copy
  TStringStream in;
  in.Data = "the whole stream, from its start";
  // Loading must start at the beginning whatever the stream's position is. The last part of the
  // test relies on this too, when it loads from the same stream again.
  in.Pos = 10;
  b->LoadFromStream(in);
  EXPECT_EQ(b->GetAsString(), in.Data);
  EXPECT_FALSE(b->IsNull());

  TStringStream out;
  // Longer than the text to be saved and positioned in the middle, so saving has to rewind the
  // stream and also cut off the old tail.
  out.Data = std::string(100, 'z');
  out.Pos = 50;
  b->SaveToStream(out);
  EXPECT_EQ(out.Data, in.Data);

  TStringStream empty;
  b->LoadFromStream(empty);
  // An empty stream loads as NULL, unlike SetAsBytes with no bytes, which gives an empty value
  // that is not null.
  EXPECT_TRUE(b->IsNull());
  b->SaveToStream(out);
  EXPECT_EQ(out.Data, "");

  // Cached: loading is a change that Cancel undoes.
  auto c = TBlob::Create();
  c->SetAsString("before");
  c->SetCached();
  c->LoadFromStream(in);
  c->Cancel();
  EXPECT_EQ(c->GetAsString(), "before");
}

TEST(Blob, Files) {
  char dir[] = "/tmp/blob_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/data.bin";
  std::string payload(150000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  {
    // The inner scope closes the stream, so the old file is fully written before SaveToFile
    // replaces it. It is twice as long as the payload, and a file that was not truncated would
    // keep a tail of 'q'.
    std::ofstream f(path, std::ios::binary);
    f << std::string(300000, 'q');  // replaced, not overwritten in part
  }
  auto b = TBlob::Create();
  b->SetAsBytes(payload.data(), payload.size());
  b->SaveToFile(path);
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), payload);

  auto c = TBlob::Create();
  c->LoadFromFile(path);
  EXPECT_EQ(c->GetSize(), payload.size());
  TBytes got = c->GetAsBytes();
  EXPECT_EQ(std::string(got.begin(), got.end()), payload);

  c->SetAsString("kept");
  // The file has to be opened before the blob is cleared, or a missing file would cost the old
  // text.
  EXPECT_THROW(c->LoadFromFile(std::string(dir) + "/missing"), EFOpenError);
  EXPECT_EQ(c->GetAsString(), "kept");
  // The file goes first because rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

// Reading the old value of a field shows the rollback copy; changing the
// blob meanwhile would change that copy, and Cancel would then bring back
// the changed text.
TEST(Blob, ChangesWhileShowingTheRollbackAreRefused) {
  struct Row {
    const char* label;
    void (*change)(TBlob&);
  } rows[] = {
      {"Write", [](TBlob& x) { x.Write(0, 1, "Z"); }},
      {"Write at the end", [](TBlob& x) { x.Write(x.GetSize(), 1, "Z"); }},
      {"Truncate", [](TBlob& x) { x.Truncate(1); }},
      {"Clear", [](TBlob& x) { x.Clear(); }},
      {"AddCR", [](TBlob& x) { x.AddCR(); }},
      {"RemoveCR", [](TBlob& x) { x.RemoveCR(); }},
      {"SetAsString", [](TBlob& x) { x.SetAsString("other"); }},
  };
  // The null case matters most for Clear: clearing a null value normally has nothing to do, yet
  // while the copy is shown it must still be refused and not quietly accepted.
  for (bool oldIsNull : {false, true}) {
    for (const auto& r : rows) {
      const std::string label = std::string(r.label) + (oldIsNull ? ", old value null" : "");
      auto b = TBlob::Create();
      if (!oldIsNull) b->SetAsString("o\nld");
      b->SetCached();
      b->SetAsString("n\new");
      b->ShowRollback(true);
      ASSERT_TRUE(b->IsShowingRollback()) << label;
      try {
        r.change(*b);
        ADD_FAILURE() << label;
      } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.Message(), "Blob shows its rollback copy") << label;
      }
      // A refused change must leave all three things as they were: the shown state, the copy on
      // view and, after switching back, the new text. The Cancel that follows proves the copy
      // itself was not altered.
      EXPECT_TRUE(b->IsShowingRollback()) << label;
      EXPECT_EQ(b->IsNull(), oldIsNull) << label;
      EXPECT_EQ(b->GetAsString(), oldIsNull ? "" : "o\nld") << label;
      b->ShowRollback(false);
      EXPECT_EQ(b->GetAsString(), "n\new") << label;
      b->Cancel();
      EXPECT_EQ(b->IsNull(), oldIsNull) << label;
      EXPECT_EQ(b->GetAsString(), oldIsNull ? "" : "o\nld") << label;
    }
  }
}

TEST(Blob, CachedModeSwitchesOnAndOff) {
  auto b = TBlob::Create();
  b->SetAsString("a");
  b->SetCached(true);
  b->SetAsString("b");
  EXPECT_TRUE(b->HasRollback());
  // Off: the copy taken stays to be settled; changes take none.
  b->SetCached(false);
  EXPECT_FALSE(b->Cached());
  b->SetAsString("c");
  EXPECT_TRUE(b->HasRollback());
  // The copy taken before the mode was switched off can still be settled. It holds "a", so both
  // later texts, "b" and "c", are undone at once.
  b->Cancel();
  EXPECT_EQ(b->GetAsString(), "a");
  b->SetAsString("d");
  EXPECT_FALSE(b->HasRollback());
  try {
    b->EnableRollback();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Blob must be in cached mode");
  }
  // On again: the next change keeps the content before it.
  b->SetCached();
  EXPECT_TRUE(b->Cached());
  b->SetAsString("e");
  b->Cancel();
  EXPECT_EQ(b->GetAsString(), "d");
}

TEST(Blob, FreeAllPiecesShrinksAndFreesNothing) {
  auto b = TBlob::Create();
  const std::vector<PieceSpec> specs = {{"ab", 3}, {"", 4}, {"cde"}, {"f", 100000}};
  for (const PieceSpec& spec : specs) b->AppendPiece(NewPiece(spec.bytes, spec.spare));
  b->FreeAllPieces();
  // Despite the name, the pieces stay: each is shrunk to its used bytes, and the empty one keeps
  // both its place and its size of 4. CompressPieces differs in that it drops empty pieces.
  EXPECT_EQ(Useds(*b->GetData()), (std::vector<int32_t>{2, 0, 3, 1}));
  EXPECT_EQ(Sizes(*b->GetData()), (std::vector<int32_t>{2, 4, 3, 1}));
  EXPECT_EQ(b->GetAsString(), "abcdef");
  ExpectChainSound(*b->GetData());
  b->Write(6, 2, "gh");  // the shrunk last piece has no room: a new one
  EXPECT_EQ(b->GetAsString(), "abcdefgh");
  EXPECT_EQ(Sizes(*b->GetData()), (std::vector<int32_t>{2, 4, 3, 1, 2}));
}

TEST(Blob, ReadAsStringIsTheEightBitText) {
  auto a = TBlob::Create(false);
  a->SetAsBytes(TBytes{'h', 0xC3, 0xA9, 'l', 'l', 'o'});
  EXPECT_EQ(a->ReadAsString(), "h\xC3\xA9llo");
  // Python: "h\u00e9llo".encode("utf-8"), the default code page here.
  auto w = TBlob::Create(true);
  w->SetAsWideString(u"h\u00e9llo");
  EXPECT_EQ(w->ReadAsString(), "h\xC3\xA9llo");
  EXPECT_EQ(TBlob::Create()->ReadAsString(), "");
}

// A blob whose content is fetched on demand answers its sizes through the
// base class: GetSize, GetAnsiSize and GetWideSize may change it.
class TLazyBlob : public TBlob {
 public:
  TLazyBlob(bool isUnicode, std::u16string source) : TBlob(isUnicode), FSource(std::move(source)) {}
  // Counts real fetches, so the test can tell a cached answer from a second load.
  int Loads = 0;

  uint32_t GetSize() override {
    Load();
    return TBlob::GetSize();
  }
  uint32_t GetAnsiSize() override {
    Load();
    return TBlob::GetAnsiSize();
  }
  uint32_t GetWideSize() override {
    Load();
    return TBlob::GetWideSize();
  }

 private:
  void Load() {
    if (FLoaded) return;
    // Set before the content is stored: if SetAsWideString asked for a size on the way, Load would
    // return at once instead of calling itself without end.
    FLoaded = true;
    ++Loads;
    SetAsWideString(FSource);
  }
  std::u16string FSource;
  bool FLoaded = false;
};

TEST(Blob, SizesMayFetchTheContent) {
  // Python: len("h\u00e9llo".encode("utf-8")) == 6, len("h\u00e9llo") == 5.
  struct Row {
    bool unicode;
    // A member pointer to the base method still makes a virtual call, so each row runs the
    // override that loads first.
    uint32_t (TBlob::*size)();
    uint32_t expected;
  } rows[] = {
      {true, &TBlob::GetSize, 10},
      {true, &TBlob::GetAnsiSize, 6},
      {false, &TBlob::GetSize, 6},
      {false, &TBlob::GetWideSize, 10},
  };
  for (const Row& r : rows) {
    auto lazy = TSharedRef<TLazyBlob>::Adopt(new TLazyBlob(r.unicode, u"h\u00e9llo"));
    TBlob& base = *lazy;
    EXPECT_EQ((base.*r.size)(), r.expected) << r.unicode << " " << r.expected;
    // The same question again must give the same answer without another fetch, which the Loads
    // check below confirms. In the 8-bit rows the wide source is stored as 6 bytes of UTF-8 and
    // its wide size is 5 units * 2 = 10.
    EXPECT_EQ((base.*r.size)(), r.expected) << r.unicode << " " << r.expected;
    EXPECT_EQ(lazy->Loads, 1);
  }
}

}  // namespace
}  // namespace kx

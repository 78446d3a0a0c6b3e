/*
 * Checks a Base64 encoder and decoder at three levels: whole arrays, ranges or blocks inside an
 * array, and streams, followed by the small byte helpers for rotation, swapping, XOR, comparison
 * and endian access. Fixed vectors pin down the exact output first. The stream tests then take the
 * array calls as their reference, so a fault in the array code can show up in them too. Random
 * input comes from generators with fixed seeds, which makes a failing run repeatable.
 */
#include "crypto/KxBase64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "TestStreams.h"
#include "core/KxExceptions.h"
#include "core/KxStreams.h"

namespace kx {
namespace {

using test::TInMemoryStream;

// B and S carry test data between text and TBytes. A plain literal passed to B ends at its first
// zero byte, because the string_view measures it that way, so data with zeros has to be built by
// hand.
TBytes B(std::string_view s) { return TBytes(s.begin(), s.end()); }
std::string S(const TBytes& b) { return std::string(b.begin(), b.end()); }

// RFC 4648, section 10.
TEST(Base64, Rfc4648Vectors) {
  const struct {
    const char* Data;
    const char* Text;
  } rows[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(S(TBase64::Encode(B(row.Data))), row.Text) << row.Data;
    EXPECT_EQ(S(TBase64::Decode(B(row.Text))), row.Data) << row.Text;
  }
}

// 256 bytes are 85 groups of three and one byte over, so the text has 344 characters and ends in
// two fill signs.
TEST(Base64, EncodeAllByteValues) {
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // Python: base64.b64encode(bytes(range(256)))
  const std::string text = S(TBase64::Encode(all));
  // The first 15 bytes, 0 to 14, make these 20 characters. At the other end "/P3+" stands for FC
  // FD FE and "/w==" for the lone FF.
  EXPECT_EQ(text.substr(0, 20), "AAECAwQFBgcICQoLDA0O");
  EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
  EXPECT_EQ(TBase64::Decode(B(text)), all);
}

TEST(Base64, RoundTripEveryLength) {
  // The fixed seed gives the same data on each run, so a reported length can be tried again.
  std::mt19937 rng(5);
  for (size_t n = 0; n < 200; ++n) {
    TBytes data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    TBytes text = TBase64::Encode(data);
    // Each started group of three bytes takes four characters: for n = 4, (4 + 2) / 3 is 2 and the
    // text has 8.
    ASSERT_EQ(text.size(), (n + 2) / 3 * 4) << n;
    ASSERT_EQ(TBase64::Decode(text), data) << n;
  }
}

TEST(Base64, DecodeSkipsAndStops) {
  // In the row with the two-byte character, the literal is split after \xA9 because a hex escape
  // takes in as many hex digits as follow; joined, the 9 would become part of the escape.
  const struct {
    std::string Text;
    const char* Data;
  } rows[] = {
      {"Zm9v\r\nYmFy", "foobar"},          // line breaks skipped
      {" Zm 9v\tYm Fy ", "foobar"},        // blanks skipped
      {"Zm\xC3\xA9" "9vYmFy", "foobar"},   // codes of 128 and up skipped
      {"Zm9v*Ym!Fy", "foobar"},            // other characters skipped
      {"Zm9vYg", "foob"},                  // no fill: 2 last digits give 1 byte
      {"Zm9vYmE", "fooba"},                // 3 last digits give 2 bytes
      {"Zm9v=YmFy", "foo"},                // the first fill ends the text
      {"Zg==Zm9v", "f"},
      {"Z", ""},                           // 6 bits make no byte
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(S(TBase64::Decode(B(row.Text))), row.Data) << row.Text;
}

TEST(Base64, Ranges) {
  // The arguments are offset and count: four bytes from index 2 are "foob". The decoding below
  // counts characters instead: "Zm9vYm" gives three bytes from its first group and one more from
  // the 12 bits of "Ym".
  EXPECT_EQ(S(TBase64::EncodeRange(B("xxfoobarxx"), 2, 4)), "Zm9vYg==");
  EXPECT_EQ(S(TBase64::DecodeRange(B("..Zm9vYmFy.."), 2, 6)), "foob");
  uint8_t out[16] = {};
  // Starting at -1 shows that the call sets the count itself.
  int32_t n = -1;
  // Reads "oo" from index 1 and writes its four characters from out[3] on; n receives the number
  // of characters written, not the end position.
  TBase64::EncodeBlock(reinterpret_cast<const uint8_t*>("foob"), 1, 2, out, 3, n);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 3, 4), "b28=");
  // n still holds 4 here, so an empty block has to reset it to 0.
  TBase64::EncodeBlock(out, 0, 0, out, 0, n);
  EXPECT_EQ(n, 0);
  // A negative count is an empty range, not a size wrapped to 2^64.
  for (int32_t count : {-1, -5, INT32_MIN}) {
    EXPECT_TRUE(TBase64::EncodeRange(B("foobar"), 0, count).empty()) << count;
    EXPECT_TRUE(TBase64::DecodeRange(B("Zm9vYmFy"), 0, count).empty()) << count;
  }
}

// A range that reaches outside its array is refused before a byte is read;
// an empty or negative count reads nothing and is never refused.
TEST(Base64, RangeOutsideTheArrayIsRefused) {
  // One array serves both directions. For example, offset 4 and count 4 select "YmFy", which
  // encodes to "WW1GeQ==" and decodes to "bar". Offset 7 with count 2 would end at 9, one past the
  // array. In the row {1, INT32_MAX} the sum does not fit in 32 bits, so a bounds check that adds
  // the two as int32_t could miss it.
  const TBytes data = B("Zm9vYmFy");  // 8 bytes, also 8 Base64 digits
  const struct {
    int32_t Offset, Count;
    const char* Encoded;  // nullptr: refused
    const char* Decoded;
  } rows[] = {
      {0, 8, "Wm05dlltRnk=", "foobar"},
      {4, 4, "WW1GeQ==", "bar"},
      {8, 0, "", ""},
      {100, 0, "", ""},
      {-7, -1, "", ""},
      {7, 2, nullptr, nullptr},
      {8, 1, nullptr, nullptr},
      {-1, 2, nullptr, nullptr},
      {INT32_MIN, 4, nullptr, nullptr},
      {1, INT32_MAX, nullptr, nullptr},
      {INT32_MAX, INT32_MAX, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    const std::string label = std::to_string(row.Offset) + ", " + std::to_string(row.Count);
    for (bool encode : {true, false}) {
      const char* want = encode ? row.Encoded : row.Decoded;
      try {
        const TBytes got = encode ? TBase64::EncodeRange(data, row.Offset, row.Count)
                                  : TBase64::DecodeRange(data, row.Offset, row.Count);
        // Reaching this line with a null expectation means that a bad range was accepted. The test
        // of want below keeps the null pointer out of the string comparison.
        EXPECT_TRUE(want) << label << (encode ? " encode" : " decode") << ": taken";
        if (want) {
          EXPECT_EQ(S(got), want) << label << (encode ? " encode" : " decode");
        }
      } catch (const Exception& e) {
        EXPECT_FALSE(want) << label << (encode ? " encode" : " decode") << ": " << e.Message();
        EXPECT_EQ(e.Message(), "Invalid input arguments") << label;
      }
    }
  }
}

// The piece-wise decoder reports the bytes of completed groups and the
// characters to read again with the next piece.
TEST(Base64, DecodeBlockPieces) {
  // Remaining counts the characters behind the last complete group, blanks included: after
  // "Zm9vYmFy" the space, CR and LF give 3. Once the end flag is set, the bytes of those
  // characters are already part of OutCount, as with "Yg==" (4 bytes, 4 remaining), so a caller
  // that read them again would decode them twice.
  const struct {
    const char* Text;
    bool EndIn;
    int32_t OutCount, Remaining;
    bool EndOut;
  } rows[] = {
      {"Zm9vYm", false, 3, 2, false},    // "Ym" waits for the next piece
      {"Zm9vYm", true, 4, 2, true},      // last piece: the partial group counts
      {"Zm9vYmFy \r\n", false, 6, 3, false},
      {"Zm9", false, 0, 3, false},       // no group completed
      {"Zm9vYg==", false, 4, 4, true},   // the fill ends it: every byte counts
      {"", false, 0, 0, false},
  };
  for (const auto& row : rows) {
    TBytes text = B(row.Text);
    uint8_t out[16];
    int32_t outCount = -1, remaining = -1;
    // The flag goes in as "this is the last piece" and comes out as "the text has ended", so it
    // needs a variable of its own beside the constant row.
    bool end = row.EndIn;
    TBase64::DecodeBlock(text.data(), 0, static_cast<int32_t>(text.size()), out, 0, outCount, remaining, end);
    EXPECT_EQ(outCount, row.OutCount) << row.Text;
    EXPECT_EQ(remaining, row.Remaining) << row.Text;
    EXPECT_EQ(end, row.EndOut) << row.Text;
  }
}

TBytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  TBytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

TEST(Base64, EncodeStream) {
  TBytes data = RandomBytes(200000, 1);
  // The first limit is larger than the source and so has no effect. With the second, 1000 is 333
  // groups and one byte, so reads end inside a group; a short read must not be taken for the end
  // of the data and filled up.
  for (int32_t maxRead : {1 << 30, 1000}) {
    TBytes source = B("skip");
    source.insert(source.end(), data.begin(), data.end());
    TInMemoryStream in(source, maxRead), out(B("keep"));
    // Both streams start behind a four-byte prefix: "skip" must not be encoded and "keep" must
    // survive in front of the output.
    in.Pos = 4;
    out.Pos = 4;
    TBase64::EncodeStream(&in, &out);
    TBytes want = B("keep"), text = TBase64::Encode(data);
    want.insert(want.end(), text.begin(), text.end());
    EXPECT_EQ(out.Bytes(), want) << "reads of at most " << maxRead;
  }
}

// Line breaks every 76 characters put groups across the 65535-character
// chunk boundaries; the result equals decoding the whole text at once.
TEST(Base64, DecodeStream) {
  TBytes data = RandomBytes(150000, 2);
  TBytes text = TBase64::Encode(data), wrapped;
  for (size_t i = 0; i < text.size(); ++i) {
    wrapped.push_back(text[i]);
    if (i % 76 == 75) wrapped.insert(wrapped.end(), {'\r', '\n'});
  }
  // Three chunks of 65535 are 196605 characters, so a text above 200000 needs a fourth and crosses
  // several boundaries.
  ASSERT_GT(wrapped.size(), 200000u);
  for (int32_t maxRead : {1 << 30, 777}) {
    // The target begins with 300000 bytes while only 150000 are decoded, so the comparison fails
    // if the old tail is left in place.
    TInMemoryStream in(wrapped, maxRead), out(TBytes(300000, 0xEE));
    TBase64::DecodeStream(&in, &out);
    EXPECT_EQ(out.Bytes(), data) << "reads of at most " << maxRead;  // cut at the end of what was written
  }
}

TEST(Base64, DecodeStreamEdges) {
  const struct {
    const char* Name;
    TBytes Text;
    TBytes Data;
  } rows[] = {
      // Chunks of blanks holding fewer than 4 digits each still move on.
      {"sparse digits", [] {
         // The four digits lie in four different stretches of 65535 characters, so no single chunk
         // completes a group. A decoder that went back to the last complete group each time would
         // read the same blanks again without end.
         TBytes t(200000, ' ');
         t[10] = 'Z'; t[70000] = 'm'; t[140000] = '9'; t[199999] = 'v';
         return t;
       }(), B("foo")},
      {"fill in the middle", B("Zm9vYg==Zm9v"), B("foob")},
      {"no fill", B("Zm9vYmE"), B("fooba")},
      {"empty", TBytes{}, TBytes{}},
      {"exactly one chunk", [] {
         // The last digit is the very last character of the chunk, so the group completes exactly
         // there and the next read finds nothing.
         TBytes t(65535, '\n');
         t[0] = 'Z'; t[1] = 'm'; t[2] = '9'; t[65534] = 'v';
         return t;
       }(), B("foo")},
  };
  for (const auto& row : rows) {
    TInMemoryStream in(row.Text), out;
    TBase64::DecodeStream(&in, &out);
    EXPECT_EQ(out.Data, S(row.Data)) << row.Name;
  }
}

TEST(Base64, StreamArguments) {
  TInMemoryStream a, b;
  // Null source, null target, and one stream used as both. The first element spells out the pair
  // type so that the braces after it can convert to it.
  for (auto [src, dst] : {std::pair<TStream*, TStream*>{nullptr, &b}, {&a, nullptr}, {&a, &a}}) {
    for (auto fn : {&TBase64::EncodeStream, &TBase64::DecodeStream}) {
      try {
        fn(src, dst);
        ADD_FAILURE() << "bad streams taken";
      } catch (const Exception& e) {
        // The handler would also take derived classes; comparing the name pins the exact one.
        EXPECT_STREQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), "Invalid input arguments");
      }
    }
  }
}

TEST(ByteRoutines, RotateAndSwap) {
  EXPECT_EQ(RotateLeft32(0x80000001u, 1), 0x00000003u);
  // The count works modulo 32, so 33 turns by one bit. The count 0 in the next row matters because
  // a shift by 32 - 0 bits would be undefined in C++.
  EXPECT_EQ(RotateLeft32(0x80000001u, 33), 0x00000003u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(RotateLeft32(0x12345678u, 8), 0x34567812u);
  const uint32_t reversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (uint32_t v = 0; v < 16; ++v) {
    EXPECT_EQ(Reverse4Bits(v), reversed[v]) << v;
    EXPECT_EQ(Reverse4Bits(v | 0xF0), reversed[v]) << v;  // high bits ignored
  }
  EXPECT_EQ(ByteSwap32(0x01020304u), 0x04030201u);
  EXPECT_EQ(ByteSwap64(0x0102030405060708ull), 0x0807060504030201ull);

  uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8}, other[8] = {};
  // The count is in words, not bytes: 2 covers all eight bytes. The later calls pass the same
  // array as source and target, so swapping in place has to work as well.
  ByteSwap32Array(words, other, 2);
  EXPECT_EQ(TBytes(other, other + 8), (TBytes{4, 3, 2, 1, 8, 7, 6, 5}));
  ByteSwap32Array(words, words, 2);
  EXPECT_EQ(TBytes(words, words + 8), (TBytes{4, 3, 2, 1, 8, 7, 6, 5}));
  ByteSwap64Array(other, other, 1);
  EXPECT_EQ(TBytes(other, other + 8), (TBytes{5, 6, 7, 8, 1, 2, 3, 4}));

  uint8_t r[6] = {1, 2, 3, 4, 5, 6};
  // Indices 1 to 4 are turned around while the bytes at both ends stay.
  ReverseBytes(r, 1, 4);
  EXPECT_EQ(TBytes(r, r + 6), (TBytes{1, 5, 4, 3, 2, 6}));
}

TEST(ByteRoutines, XorBlock) {
  uint8_t buffer[12] = {};
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  XorBlock(buffer, 1, data, 6);  // one word from byte 4, then two bytes
  EXPECT_EQ(TBytes(buffer, buffer + 12), (TBytes{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}));
  // XOR with the same data again restores the zeros, which also shows that nothing outside the six
  // bytes was touched.
  XorBlock(buffer, 1, data, 6);
  EXPECT_EQ(TBytes(buffer, buffer + 12), TBytes(12, 0));
  XorBlock(nullptr, 0, data, 6);  // does nothing
}

// The result is the right byte minus the left one at the first difference, so its sign is opposite
// to the usual memcmp order: 2 against 5 gives 3. Bytes count as unsigned, hence -255 for FF
// against 0.
TEST(ByteRoutines, CompareBytes) {
  const struct {
    TBytes A, B;
    int32_t Want;
  } rows[] = {
      {{1, 2}, {1, 2}, 0},
      {{1, 2}, {1, 5}, 3},
      {{5}, {1}, -4},
      {{1, 9, 0}, {2, 0, 0}, 1},  // the first difference decides
      {{0, 0xFF}, {0, 0}, -255},
      {{}, {}, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(CompareBytes(rows[i].A.data(), rows[i].B.data(), static_cast<int32_t>(rows[i].A.size())), rows[i].Want)
        << "row " << i;
}

TEST(ByteRoutines, EndianAccess) {
  uint8_t b[10] = {};
  // Offset 1 makes the access unaligned, and the zeros on both sides show that exactly four bytes
  // are written.
  WriteUInt32(0x11223344u, b, 1);
  EXPECT_EQ(TBytes(b, b + 6), (TBytes{0, 0x44, 0x33, 0x22, 0x11, 0}));
  EXPECT_EQ(ReadUInt32(b, 1), 0x11223344u);
  WriteUInt32BE(0x11223344u, b, 1);
  EXPECT_EQ(TBytes(b, b + 6), (TBytes{0, 0x11, 0x22, 0x33, 0x44, 0}));
  EXPECT_EQ(ReadUInt32BE(b, 1), 0x11223344u);
  // Byte 1 keeps the 0x11 of the write before, since this one begins at index 2.
  WriteUInt64BE(0x0102030405060708ull, b, 2);
  EXPECT_EQ(TBytes(b, b + 10), (TBytes{0, 0x11, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ReadUInt64BE(b, 2), 0x0102030405060708ull);
}

TEST(ByteRoutines, LcgScramble) {
  // State := (State ^ b) * 1664525 + 1013904223 per byte, computed in Python.
  uint8_t buf[6] = {0, 1, 2, 3, 0xFF, 0x80};
  // The first byte, 0, takes the state from 0x12345678 to 0x75432777, and the top byte of that
  // state, 0x75, replaces it in the buffer. The last stored byte, 0xE0, is likewise the top byte
  // of the returned state. Without a buffer the state comes back unchanged.
  EXPECT_EQ(LcgScramble(0x12345678u, buf, 6), 0xE0AFBFCDu);
  EXPECT_EQ(TBytes(buf, buf + 6), (TBytes{0x75, 0xCD, 0x0E, 0xCA, 0xB0, 0xE0}));
  EXPECT_EQ(LcgScramble(42, nullptr, 6), 42u);
}

}  // namespace
}  // namespace kx

/*
 * Pins down the byte conversion, raw memory, block copy and pointer helpers of core/CLRClasses.h.
 * Expected images are written out byte by byte in little-endian order, and many reads and writes
 * start at odd offsets so that unaligned access is covered too. The heap tests also fix who owns a
 * block after a resize, a release or a failed request. Copy tests compare whole destinations, so
 * that a stray write beside the target shows as well. Each test sets up its own data and can run
 * alone.
 */
#include "core/CLRClasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/KxExceptions.h"

namespace kx {
namespace {

TEST(BitConverter, GetBytesGivesNativeLittleEndianImages) {
  // The images follow from the values: -2 in 16 bits is 0xFFFE, stored as FE FF.
  struct Row {
    const char* name;
    TBytes got, want;
  } rows[] = {
      {"int16", BitConverter::GetBytes(int16_t{-2}), {0xFE, 0xFF}},
      {"uint16", BitConverter::GetBytes(uint16_t{0x1234}), {0x34, 0x12}},
      {"int32", BitConverter::GetBytes(int32_t{0x11223344}), {0x44, 0x33, 0x22, 0x11}},
      {"int64", BitConverter::GetBytes(int64_t{0x0102030405060708}), {8, 7, 6, 5, 4, 3, 2, 1}},
      // IEEE 754: 1.0f = 0x3F800000, -2.0 = 0xC000000000000000.
      {"float", BitConverter::GetBytes(1.0f), {0x00, 0x00, 0x80, 0x3F}},
      {"double", BitConverter::GetBytes(-2.0), {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  // The images above and the readers' expected values below presuppose this byte order.
  EXPECT_TRUE(BitConverter::IsLittleEndian());
}

TEST(BitConverter, ReadersTakeTheBytesAtTheIndex) {
  // The same two bytes read as signed and as unsigned: -1 and 65535.
  const TBytes ff = {0xFF, 0xFF};
  EXPECT_EQ(BitConverter::ToInt16(ff, 0), -1);
  EXPECT_EQ(BitConverter::ToUInt16(ff, 0), 65535);

  // A byte of padding first, so every read is also unaligned.
  const TBytes data = {0xEE, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
  EXPECT_EQ(BitConverter::ToUInt16(data, 1), 0x5678);
  EXPECT_EQ(BitConverter::ToInt32(data, 1), 0x12345678);
  // Index 5 is where the last four bytes start: F0 DE BC 9A, least significant first, give
  // 0x9ABCDEF0.
  EXPECT_EQ(BitConverter::ToUInt32(data, 5), 0x9ABCDEF0u);
  EXPECT_EQ(BitConverter::ToInt64(data, 1), static_cast<int64_t>(0x9ABCDEF012345678));
  // The overloads for raw pointers take the index in bytes as well, and must agree with the array
  // ones.
  EXPECT_EQ(BitConverter::ToUInt16(data.data(), 1), 0x5678);
  EXPECT_EQ(BitConverter::ToInt32(data.data(), 1), 0x12345678);
  EXPECT_EQ(BitConverter::ToInt64(data.data(), 1), static_cast<int64_t>(0x9ABCDEF012345678));

  // After the padding byte come two images of 1.5: the float 0x3FC00000 at index 1 and the double
  // 0x3FF8000000000000 at index 5.
  const TBytes floats = {0xAA, 0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  EXPECT_EQ(BitConverter::ToSingle(floats, 1), 1.5f);
  EXPECT_EQ(BitConverter::ToDouble(floats, 5), 1.5);
  EXPECT_EQ(BitConverter::ToDouble(floats.data(), 5), 1.5);
}

TEST(BitConverter, BitReinterpretation) {
  // 1.0: sign 0, biased exponent 1023, significand 0.
  constexpr int64_t kOne = int64_t{1023} << 52;
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(1.0), kOne);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(kOne), 1.0);
  // Negative zero has the sign bit and no other, which is INT64_MIN. Compared as doubles, 0.0 and
  // -0.0 would be equal, so the bits are compared.
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(-0.0), INT64_MIN);
  EXPECT_EQ(KxBitConverter::Int32BitsToSingle(0x3F800000), 1.0f);
  // -2.0f has sign 1 and biased exponent 128, hence 0xC0000000; the cast is there because the
  // literal exceeds the range of int32_t.
  EXPECT_EQ(KxBitConverter::SingleToInt32Bits(-2.0f), static_cast<int32_t>(0xC0000000));
}

TEST(KxBitConverter, ExtendedImage) {
  // x87 extended: 64-bit significand with explicit integer bit, then sign and
  // exponent (bias 16383).  1.0 = 8000000000000000 / 3FFF;
  // -2.5 = 1.01b * 2^1 = A000000000000000 / C000.
  struct Row {
    long double value;
    TBytes image;
  } rows[] = {
      {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-2.5L, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // The image is ten bytes long, whatever padding long double has in memory. For -2.5 the exponent
  // is 16383 + 1 = 0x4000, and the sign bit makes it 0xC000, stored as 00 C0.
  for (const Row& r : rows) {
    EXPECT_EQ(KxBitConverter::GetBytes(r.value), r.image) << static_cast<double>(r.value);
    EXPECT_EQ(KxBitConverter::ToExtended(r.image), r.value) << static_cast<double>(r.value);
  }
  // A third has no finite binary form, so it fills the significand. Exact equality would fail if
  // the value passed through a double on the way.
  const long double third = 1.0L / 3.0L;
  EXPECT_EQ(KxBitConverter::ToExtended(KxBitConverter::GetBytes(third)), third);
}

// The values written at offsets 3, 5, 9, 17 and 25 lie end to end, each starting where the
// previous one stops, so all of them are unaligned. The last ends before byte 33, well inside the
// 64 bytes.
TEST(Marshal, ReadsAndWritesAtOffsets) {
  void* p = Marshal::AllocHGlobal(64);
  ASSERT_NE(p, nullptr);
  Marshal::WriteByte(p, 0xFF);
  Marshal::WriteByte(p, 1, 0x80);
  // One stored byte, 0xFF, read as unsigned and then as signed.
  EXPECT_EQ(Marshal::ReadByte(p), 0xFF);
  EXPECT_EQ(Marshal::ReadSByte(p), -1);
  EXPECT_EQ(Marshal::ReadSByte(p, 1), -128);

  Marshal::WriteInt16(p, 3, -2);  // unaligned
  EXPECT_EQ(Marshal::ReadInt16(p, 3), -2);
  EXPECT_EQ(Marshal::ReadUInt16(p, 3), 0xFFFE);
  EXPECT_EQ(Marshal::ReadByte(p, 3), 0xFE);  // least significant byte first

  Marshal::WriteInt32(p, 5, -123456789);
  EXPECT_EQ(Marshal::ReadInt32(p, 5), -123456789);
  Marshal::WriteInt64(p, 9, INT64_MIN + 5);
  EXPECT_EQ(Marshal::ReadInt64(p, 9), INT64_MIN + 5);
  Marshal::WriteDouble(p, 17, -0.125);
  EXPECT_EQ(Marshal::ReadDouble(p, 17), -0.125);
  // The address of p itself serves as a pointer value to store; it is compared and not followed.
  Marshal::WriteIntPtr(p, 25, &p);
  EXPECT_EQ(Marshal::ReadIntPtr(p, 25), static_cast<void*>(&p));

  // The forms without an offset all start at p and overwrite one another, so each value is read
  // back before the next write.
  Marshal::WriteInt32(p, 7);
  EXPECT_EQ(Marshal::ReadInt32(p), 7);
  Marshal::WriteInt64(p, -7);
  EXPECT_EQ(Marshal::ReadInt64(p), -7);
  Marshal::WriteDouble(p, 2.5);
  EXPECT_EQ(Marshal::ReadDouble(p), 2.5);
  Marshal::WriteIntPtr(p, nullptr);
  EXPECT_EQ(Marshal::ReadIntPtr(p), nullptr);
  Marshal::WriteInt16(p, 0x1234);
  EXPECT_EQ(Marshal::ReadUInt16(p), 0x1234);

  // Negative offsets count back from the address.
  uint8_t* mid = static_cast<uint8_t*>(p) + 32;
  // mid is p + 32, so offset -4 lands on byte 28, which the next line reads from the start of the
  // block.
  Marshal::WriteInt32(mid, -4, 0x0A0B0C0D);
  EXPECT_EQ(Marshal::ReadInt32(p, 28), 0x0A0B0C0D);
  Marshal::FreeHGlobal(p);
}

TEST(Marshal, HeapBlocks) {
  // Freeing null must be accepted, and a request for zero bytes yields null instead of an empty
  // block.
  Marshal::FreeHGlobal(nullptr);
  EXPECT_EQ(Marshal::AllocHGlobal(0), nullptr);

  // Resizing a null pointer allocates, so a caller can grow a buffer from nothing with one call.
  auto* p = static_cast<uint8_t*>(Marshal::ReAllocHGlobal(nullptr, 4));
  ASSERT_NE(p, nullptr);
  for (uint8_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(i + 1);
  // The block may move when it grows, so the result replaces p; the first and last of the four
  // bytes show that the contents came along.
  p = static_cast<uint8_t*>(Marshal::ReAllocHGlobal(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[3], 4);
  p = static_cast<uint8_t*>(Marshal::ReAllocHGlobal(p, 2));
  EXPECT_EQ(p[1], 2);
  // Size 0 releases the block and returns null, which is why no FreeHGlobal follows.
  EXPECT_EQ(Marshal::ReAllocHGlobal(p, 0), nullptr);  // frees
}

#if !defined(__SANITIZE_ADDRESS__)
// Failure is reported by an exception, not by a null result. A failed resize leaves the old block
// with the caller, who still has to free it.
TEST(Marshal, ExhaustedHeapRaises) {
  // The sanitizer's allocator aborts on such a request instead of failing it.
  EXPECT_THROW(Marshal::AllocHGlobal(SIZE_MAX / 2), EOutOfMemory);
  void* p = Marshal::AllocHGlobal(8);
  EXPECT_THROW(Marshal::ReAllocHGlobal(p, SIZE_MAX / 2), EOutOfMemory);
  Marshal::FreeHGlobal(p);  // still valid after the failed resize
}
#endif

TEST(Marshal, CopiesBetweenArraysAndRawMemory) {
  const TBytes src = {1, 2, 3, 4, 5};
  uint8_t raw[5] = {0, 0, 0, 0, 0};
  // The index applies to the array, not to the pointer: three bytes from index 1 (2, 3, 4) go to
  // the start of raw, and the last two bytes stay 0.
  Marshal::CopyToPtr(src, 1, raw, 3);
  EXPECT_EQ(TBytes(raw, raw + 5), (TBytes{2, 3, 4, 0, 0}));

  // The array has its full size before the copy; the three bytes then land at indexes 2 to 4.
  TBytes dst(5, 0);
  Marshal::CopyFromPtr(raw, dst, 2, 3);
  EXPECT_EQ(dst, (TBytes{0, 0, 2, 3, 4}));

  // A count of 0 or less touches neither side, even with an empty array.
  for (int32_t len : {0, -1, INT32_MIN}) {
    uint8_t guard[3] = {7, 7, 7};
    // With an empty array even index 0 lies past the end, so the count has to be looked at before
    // an element is addressed.
    TBytes empty;
    Marshal::CopyToPtr(empty, 0, guard, len);
    Marshal::CopyFromPtr(guard, empty, 0, len);
    TBytes some = {9, 9};
    Marshal::CopyToPtr(some, 0, guard, len);
    Marshal::CopyFromPtr(guard, some, 0, len);
    EXPECT_EQ(TBytes(guard, guard + 3), (TBytes{7, 7, 7})) << len;
    EXPECT_EQ(some, (TBytes{9, 9})) << len;
    EXPECT_TRUE(empty.empty()) << len;
  }
}

TEST(Marshal, PtrToString) {
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr).Data, "");
  const char text[] = "ab\0cd";
  // Without a count the text ends at the first zero byte, so "cd" is left out; with a count of 5
  // the zero byte is ordinary data.
  AnsiString zero = Marshal::PtrToStringAnsi(text);
  EXPECT_EQ(zero.Data, "ab");
  EXPECT_EQ(zero.CodePage, CP_ACP);
  AnsiString counted = Marshal::PtrToStringAnsi(text, 5);
  EXPECT_EQ(counted.Data, std::string("ab\0cd", 5));  // zero bytes stay
  EXPECT_EQ(counted.CodePage, CP_ACP);
  EXPECT_EQ(Marshal::PtrToStringAnsi(text, 0).Data, "");

  // UTF-16 "h\u00e9!" then a terminator, placed at an odd address.
  alignas(2) uint8_t wide[12] = {0xCC, 'h', 0, 0xE9, 0, '!', 0, 0, 0, 'x', 0};
  // The terminator is the pair of zero bytes at indexes 7 and 8; the 'x' behind it would appear if
  // the scan ran on.
  EXPECT_EQ(Marshal::PtrToStringUni(wide + 1), u"h\u00e9!");
  // The count is in UTF-16 units, not bytes: 2 gives two characters. A count of 4 takes in the
  // terminator as a character, so the expected string needs its explicit length.
  EXPECT_EQ(Marshal::PtrToStringUni(wide + 1, 2), u"h\u00e9");
  EXPECT_EQ(Marshal::PtrToStringUni(wide + 1, 4), std::u16string(u"h\u00e9!\0", 4));
  EXPECT_EQ(Marshal::PtrToStringUni(nullptr), u"");
}

// Asks whether the call compiles for the value category of S: std::string& stands for a named
// string, plain std::string for a temporary.
template <typename S>
concept CanTakeAnsiPtrOf = requires(S&& s) { Marshal::StringToPtrAnsi(std::forward<S>(s)); };
// The pointer would dangle at once, so temporaries do not compile.
static_assert(CanTakeAnsiPtrOf<std::string&> && CanTakeAnsiPtrOf<const AnsiString&>);
static_assert(!CanTakeAnsiPtrOf<std::string> && !CanTakeAnsiPtrOf<AnsiString>);

TEST(Marshal, StringToPtrUsesTheStringsOwnCharacters) {
  std::string s = "abc";
  // No copy is made: the pointer is the string's own buffer, so it lasts no longer than the string
  // and may be invalidated by changing it.
  EXPECT_EQ(Marshal::StringToPtrAnsi(s), s.data());
  AnsiString a("xyz", CP_UTF8);
  EXPECT_EQ(Marshal::StringToPtrAnsi(a), a.Data.data());
  WideString w = u"w";
  EXPECT_EQ(Marshal::StringToPtrUni(w), w.data());

  // Empty strings are the exception: the result is a valid pointer to a terminator, but not into
  // the string passed in.
  std::string e1, e2;
  const char* p1 = Marshal::StringToPtrAnsi(e1);
  ASSERT_NE(p1, nullptr);
  EXPECT_EQ(*p1, '\0');
  EXPECT_EQ(p1, Marshal::StringToPtrAnsi(e2));  // one shared empty text
  WideString we;
  const char16_t* pw = Marshal::StringToPtrUni(we);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(*pw, u'\0');
  // p1 is the text shared by empty strings, and the call must accept it.
  Marshal::FreeStringPtr(p1);
  EXPECT_EQ(s, "abc");
}

TEST(Buffer, OverlappingCopiesWithinOneArrayMatchACopyThroughATemporary) {
  // Distinct values make any misplaced byte visible. Sixteen bytes are just enough, as the
  // farthest copy starts at 8 and takes 8.
  TBytes base(16);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<uint8_t>(i + 1);
  // Every source/destination pair, so the source lies before, on and after
  // the destination with every amount of overlap.
  for (int32_t src = 0; src <= 8; ++src)
    for (int32_t dst = 0; dst <= 8; ++dst)
      for (int32_t count = -1; count <= 8; ++count) {
        // For a count of -1 or 0 the expected result stays equal to base.
        TBytes want = base;
        if (count > 0) {
          TBytes temp(base.begin() + src, base.begin() + src + count);
          std::copy(temp.begin(), temp.end(), want.begin() + dst);
        }
        TBytes got = base;
        // One array is both source and destination. With src 0, dst 1 and count 3, a plain forward
        // loop would spread the first byte, giving 1 1 1 1 instead of 1 1 2 3.
        Buffer::BlockCopy(got, src, got, dst, count);
        EXPECT_EQ(got, want) << "src " << src << " dst " << dst << " count " << count;

        TBytes raw = base;
        Buffer::BlockCopyPtr(raw.data(), src, raw.data(), dst, count);
        EXPECT_EQ(raw, want) << "ptr: src " << src << " dst " << dst << " count " << count;
      }
}

TEST(Buffer, EveryCombinationOfArraysBlocksAndRawMemory) {
  const TBytes src = {1, 2, 3, 4, 5, 6};
  uint8_t block[6] = {1, 2, 3, 4, 5, 6};
  // Every variant copies three bytes from offset 2 to offset 1, so 3, 4, 5 land at indexes 1 to 3
  // and one expected value serves them all.
  const TBytes want = {0, 3, 4, 5, 0, 0};
  // A zeroed destination for each array variant, so that one which copies nothing cannot pass on
  // the bytes left by the one before.
  auto fresh = [] { return TBytes(6, 0); };
  auto asBytes = [](const uint8_t* p) { return TBytes(p, p + 6); };

  TBytes d = fresh();
  Buffer::BlockCopy(src, 2, d, 1, 3);
  EXPECT_EQ(d, want) << "BlockCopy";

  uint8_t fixed[6] = {};
  Buffer::BlockCopyFixed(block, 2, fixed, 1, 3);
  EXPECT_EQ(asBytes(fixed), want) << "BlockCopyFixed";

  d = fresh();
  Buffer::BlockCopyFixedToArray(block, 2, d, 1, 3);
  EXPECT_EQ(d, want) << "BlockCopyFixedToArray";

  uint8_t raw[6] = {};
  Buffer::BlockCopyToPtr(block, 2, raw, 1, 3);
  EXPECT_EQ(asBytes(raw), want) << "BlockCopyToPtr from a block";
  uint8_t raw2[6] = {};
  Buffer::BlockCopyToPtr(src, 2, raw2, 1, 3);
  EXPECT_EQ(asBytes(raw2), want) << "BlockCopyToPtr from an array";

  uint8_t fixed2[6] = {};
  Buffer::BlockCopyPtrToFixed(block, 2, fixed2, 1, 3);
  EXPECT_EQ(asBytes(fixed2), want) << "BlockCopyPtrToFixed";

  d = fresh();
  Buffer::BlockCopyFromPtr(block, 2, d, 1, 3);
  EXPECT_EQ(d, want) << "BlockCopyFromPtr";
  // Copying into an array overwrites elements in place and leaves its length as it was.
  EXPECT_EQ(d.size(), 6u);

  EXPECT_EQ(Buffer::GetByte(src, 4), 5);
  Buffer::SetByte(d, 5, 0xAB);
  EXPECT_EQ(d[5], 0xAB);
}

TEST(PointerRoutines, OffsetAndSubtract) {
  uint8_t bytes[16];
  uint8_t* p = PtrOffset(bytes, 10);
  EXPECT_EQ(p, bytes + 10);
  EXPECT_EQ(PtrOffset(p, -10), bytes);
  const void* v = bytes;
  EXPECT_EQ(PtrOffset(v, 3), static_cast<const void*>(bytes + 3));
  int32_t words[4];
  // Eight bytes are two int32_t elements, hence words[2]; counted in elements the result would lie
  // outside the array.
  EXPECT_EQ(PtrOffset(words, 8), &words[2]);  // bytes, not elements
  // The result is first minus second, in bytes, and it keeps its sign.
  EXPECT_EQ(PtrSubtract(bytes + 12, bytes + 2), 10);
  EXPECT_EQ(PtrSubtract(bytes + 2, bytes + 12), -10);
}

TEST(PointerRoutines, CompareOrdersAddressesAsUnsignedNumbers) {
  // Addresses that differ in the top bit: a signed comparison would put the
  // high one below.
  const void* high = reinterpret_cast<const void*>(uintptr_t{0x8000000000000000});
  // These made-up addresses are compared as numbers and never dereferenced.
  const void* low = reinterpret_cast<const void*>(uintptr_t{0x1000});
  EXPECT_EQ(PtrCompare(high, low), 1);
  EXPECT_EQ(PtrCompare(low, high), -1);
  EXPECT_EQ(PtrCompare(low, low), 0);
  // Each offset is added to its pointer before the comparison: 0x1010 against 0x1008.
  EXPECT_EQ(PtrCompare(low, 0x10, low, 0x8), 1);
  EXPECT_EQ(PtrCompare(low, 0, low, 0), 0);
  // A negative offset moves below the base: 0xFF0 against 0x1010.
  EXPECT_EQ(PtrCompare(low, int64_t{-0x10}, low, int64_t{0x10}), -1);
  EXPECT_EQ(PtrCompare(high, int64_t{0x1000}, low, int64_t{0x7FFFFFFF}), 1);
  // Different bases and offsets with the same sum, 0x3000, compare equal.
  EXPECT_EQ(PtrCompare(low, 0x2000, reinterpret_cast<const void*>(uintptr_t{0x2000}), 0x1000), 0);
}

TEST(PointerRoutines, IsBitSetTestsMemberBitModulo256) {
  TBitSet256 set{};
  // Member n is bit n % 32 of word n / 32, so 44 is bit 12 of word 1 and 255 the top bit of word
  // 7.
  set[44 / 32] |= 1u << (44 % 32);  // member 44
  set[7] |= 1u << 31;               // member 255
  // Numbers past 255 wrap round: 300 - 256 = 44 and 511 - 256 = 255, both in the set. 43 and 45
  // check that the neighbours of a member stay out.
  struct Row {
    uint32_t bit;
    bool want;
  } rows[] = {{44, true}, {300, true}, {45, false}, {43, false}, {255, true}, {511, true}, {0, false}, {256 + 255, true}};
  for (const Row& r : rows) EXPECT_EQ(IsBitSet(r.bit, set), r.want) << r.bit;
}

TEST(PointerRoutines, SwapLongBytes) {
  EXPECT_EQ(SwapLongBytes(0x11223344u), 0x44332211u);
  // The lowest byte moves to the top and nothing is sign-extended on the way.
  EXPECT_EQ(SwapLongBytes(0x000000FFu), 0xFF000000u);
}

}  // namespace
}  // namespace kx

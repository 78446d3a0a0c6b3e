/*
 * Pins the growth arithmetic of the string builders, the position and capacity rules of the memory
 * stream, and the buffering of the file stream. Most tests run one object through a chain of
 * calls, so each expected number depends on the calls before it and the order must be kept. The
 * file stream tests compare two views: what the stream reads back, and what a second handle finds
 * in the file. A TempFile is declared ahead of the streams on it, so they are destroyed, and their
 * pending bytes written, before the file is removed.
 */
#include "core/KxStreams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace kx {
namespace {

TEST(StringBuilder, GrowthRules) {
  // Capacity 4 and length 0 take ten characters: 10 + 0 + 2 = 12. Two more fit without growth, and
  // the thirteenth gives 6 + 12 + 1 = 19.
  AnsiStringBuilder b(4);
  b.Append("0123456789");  // rule A: 10 + 0 + 4 div 2
  EXPECT_EQ(b.Capacity(), 12);
  b.Append("ab");  // fits exactly
  EXPECT_EQ(b.Capacity(), 12);
  EXPECT_EQ(b.Length(), 12);
  b.AppendChar('c');  // rule B: 12 div 2 + 12 + 1
  EXPECT_EQ(b.Capacity(), 19);
  // An empty append neither grows the storage nor changes the length.
  b.Append("");
  EXPECT_EQ(b.Capacity(), 19);
  EXPECT_EQ(b.Length(), 13);
  EXPECT_EQ(b.ToString().Data, "0123456789abc");

  // Three characters in a capacity of 10; the last term of rule C is half the old capacity, 10 div
  // 2 = 5.
  AnsiStringBuilder c(10);
  c.Append("abc");
  c.SetLength(8);  // 7 free >= 8? no: rule C gives 3 + 8 + 5
  EXPECT_EQ(c.Capacity(), 16);
  EXPECT_EQ(c.Length(), 8);
  // The explicit length 8 is needed on the expected side, since a plain C string would end at the
  // first zero.
  EXPECT_EQ(std::string(c.Text()), std::string("abc\0\0\0\0\0", 8));
  c.SetLength(0);
  EXPECT_EQ(c.ToString().Data, "");
  EXPECT_EQ(c.Capacity(), 16);
  // GetChar is bounded by the capacity, not the length: index 0 still reads after SetLength(0),
  // while 16 and -1 lie outside the storage and give zero.
  EXPECT_EQ(c.GetChar(0), 'a');  // the storage keeps what was written
  EXPECT_EQ(c.GetChar(16), '\0');
  EXPECT_EQ(c.GetChar(-1), '\0');
}

// The appends build "xworld---BC!"; counts of zero or less, a null builder and an empty one add
// nothing. The inserts then count positions in the text as it stands, so "__" at 2 lands after
// "<x".
TEST(StringBuilder, AppendForms) {
  AnsiStringBuilder b("x", 0);
  b.Append(std::string("hello world"), 6, 5);
  b.Append('-', 3);
  b.Append('-', 0);
  b.Append('-', -2);
  TBytes bytes = {'A', 'B', 'C', 'D'};
  b.Append(bytes, 1, 2);
  b.Append(bytes, 0, 0);
  AnsiStringBuilder other(0);
  other.Append(AnsiString("!"));
  b.AppendBuilder(&other);
  b.AppendBuilder(nullptr);
  AnsiStringBuilder empty(0);
  b.AppendBuilder(&empty);
  b.Insert(0, "<");
  b.Insert(b.Length(), ">");
  b.Insert(2, "__");
  EXPECT_EQ(b.ToString().Data, "<x__world---BC!>");
  EXPECT_EQ(b.ToString().CodePage, CP_ACP);
}

// Matches are taken left to right without overlap, and replacement text is not searched again:
// "ababa" with "ab" to "x" gives "xxa", and "a" to "aa" ends. An empty search text changes
// nothing.
TEST(StringBuilder, Replace) {
  struct Row {
    const char *text, *from, *to, *want;
  } rows[] = {
      {"ababa", "ab", "x", "xxa"},
      {"aba", "a", "aa", "aabaa"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "zz", "abc"},
      {"abcabc", "bc", "XY", "aXYaXY"},
      {"abc", "abcd", "x", "abc"},
      {"select 1;select 2", ";", ",\n", "select 1,\nselect 2"},
      {"xxxx", "xx", "", ""},
  };
  for (const Row& r : rows) {
    AnsiStringBuilder b(r.text, 2);
    b.Replace(r.from, r.to);
    EXPECT_EQ(b.ToString().Data, r.want) << r.text << " / " << r.from << " / " << r.to;
  }
  // Growth of a replacement: capacity 3, length 3, gap 1 -> 1 + 1 + 3.
  AnsiStringBuilder g(3);
  g.Append("aba");
  g.Replace("b", "bb");
  EXPECT_EQ(g.Capacity(), 5);
}

// The wide builder grows by the same sum, 10 + 0 + 2 = 12. Each euro sign becomes three letters,
// and the inserted bracket moves the accented letter from index 10 to 11.
TEST(StringBuilder, Wide) {
  WideStringBuilder b(4);
  b.Append(u"0123456789");
  EXPECT_EQ(b.Capacity(), 12);
  b.AppendChar(u'\u00e9');
  b.Append(u'\u20ac', 2);
  b.Replace(u"\u20ac", u"EUR");
  b.Insert(0, u"[");
  EXPECT_EQ(b.ToString(), u"[0123456789\u00e9EUREUR");
  EXPECT_EQ(b.GetChar(11), u'\u00e9');
}

// ToArray follows the position, not the size: five bytes after the write, none after seeking to 0.
TEST(MemoryStream, WriteReadSeek) {
  MemoryStream m(0);
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  m.Write(data, 1, 5);
  EXPECT_EQ(m.ToArray(), (TBytes{2, 3, 4, 5, 6}));
  EXPECT_EQ(m.Size(), 5);
  EXPECT_EQ(m.Capacity(), 5);
  EXPECT_EQ(m.Seek(0, 0), 0);
  EXPECT_TRUE(m.ToArray().empty());

  TBytes out(4, 0);
  EXPECT_EQ(m.Read(out, 1, 3), 3);
  EXPECT_EQ(out, (TBytes{0, 2, 3, 4}));
  EXPECT_EQ(m.ReadByte(), 5);
  // Four bytes are read by now, so one is left of a capacity of 5.
  EXPECT_EQ(m.Read(out, 0, 4), 1);  // up to the capacity
  EXPECT_EQ(m.Read(out, 0, 4), 0);

  // Origin 2 subtracts the offset from the capacity: 5 - 2 = 3.
  EXPECT_EQ(m.Seek(2, 2), 3);   // back from the capacity
  EXPECT_EQ(m.Seek(-9, 1), 0);  // clamped
  EXPECT_EQ(m.Seek(99, 0), 5);
  EXPECT_EQ(m.Seek(1, 7), 5);  // unknown origin leaves it

  // The position is 5, so 6 bytes are needed; 5 + 5 div 2 = 7 is larger and wins.
  m.WriteByte(7);  // rule D: max(6, 5 + 2)
  EXPECT_EQ(m.Capacity(), 7);
  EXPECT_EQ(m.Size(), 6);
  // A shorter length moves the position but leaves the size at 6; a length past the capacity
  // raises capacity, size and position to 20.
  m.SetLength(3);
  EXPECT_EQ(m.Position(), 3);
  EXPECT_EQ(m.Size(), 6);
  m.SetLength(20);
  EXPECT_EQ(m.Capacity(), 20);
  EXPECT_EQ(m.Size(), 20);
  EXPECT_EQ(m.GetBuffer().size(), 20u);

  m.Write(data, 0, 0);
  m.Write(data, 0, -1);
  EXPECT_EQ(m.Position(), 20);
  m.Close();
  EXPECT_EQ(m.Capacity(), 0);
  EXPECT_EQ(m.Read(out, 0, 4), 0);  // the position lies past the storage
  EXPECT_TRUE(m.ToArray().empty());
}

class TempFile {
 public:
  TempFile() {
    // mkstemp overwrites the six X characters, so the name must be a writable array.
    char name[] = "/tmp/kxstreamXXXXXX";
    int fd = mkstemp(name);
    close(fd);
    Path = name;
  }
  ~TempFile() { std::remove(Path.c_str()); }
  // Opens the file anew, so it shows just what has left a stream's buffer.
  std::string Contents() const {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void Put(const std::string& s) const {
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f << s;
  }
  std::string Path;
};

// Four bytes stay pending in a buffer of 16, yet the stream must read them back at 100 before the
// file holds them. After the flush the file is 100 + 4 = 104 bytes long.
TEST(BufferedFileStream, SmallWritesAreBuffered) {
  TempFile f;
  TBufferedFileStream s(f.Path, fmCreate, 16);
  EXPECT_EQ(s.Seek(100, soBeginning), 100);
  EXPECT_EQ(s.Write("WXYZ", 4), 4);
  EXPECT_EQ(f.Contents(), "");  // still in the buffer
  EXPECT_EQ(s.Seek(0, soBeginning), 0);
  char buf[5] = {};
  EXPECT_EQ(s.Read(buf, 4), 4);  // the hole before 100 reads as zeros
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_EQ(s.Seek(100, soBeginning), 100);
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "WXYZ");
  s.Flush();
  std::string c = f.Contents();
  ASSERT_EQ(c.size(), 104u);
  EXPECT_EQ(c.substr(100), "WXYZ");
  EXPECT_EQ(s.GetSize(), 104);
}

TEST(BufferedFileStream, LargeTransfersGoStraightToTheFile) {
  TempFile f;
  {
    TBufferedFileStream s(f.Path, fmCreate, 16);
    s.Write("ab", 2);  // pending
    std::string big(16, 'x');
    s.Write(big.data(), 16);  // the pending bytes go first, then these
    EXPECT_EQ(f.Contents(), "ab" + big);
    s.Write("cd", 2);
  }  // the destructor writes the pending bytes
  EXPECT_EQ(f.Contents(), "ab" + std::string(16, 'x') + "cd");

  TBufferedFileStream r(f.Path, fmOpenRead, 16);
  char buf[32] = {};
  EXPECT_EQ(r.Read(buf, 32), 20);
  EXPECT_EQ(std::string(buf, 20), "ab" + std::string(16, 'x') + "cd");
}

// The first read may leave the opening bytes in the buffer. The direct read at 20 gets 4 of 16
// bytes and ends at 24, so "yz" must land there and not where the old buffer began.
TEST(BufferedFileStream, ShortDirectReadLeavesNoStaleBytes) {
  TempFile f;
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWX";
  f.Put(text);
  {
    TBufferedFileStream s(f.Path, fmOpenReadWrite, 16);
    char buf[16];
    EXPECT_EQ(s.Read(buf, 4), 4);
    s.Seek(20, soBeginning);
    EXPECT_EQ(s.Read(buf, 16), 4);  // direct, stops at the end
    EXPECT_EQ(std::string(buf, 4), "UVWX");
    s.Write("yz", 2);
    s.Flush();
  }
  EXPECT_EQ(f.Contents(), text + "yz");
}

TEST(BufferedFileStream, SeekFromEndAndSetSize) {
  TempFile f;
  f.Put("0123456789");
  TBufferedFileStream s(f.Path, fmOpenReadWrite, 16);
  EXPECT_EQ(s.Seek(0, soEnd), 10);
  s.Write("ab", 2);
  // Cuts the file while "ab" was written at 10; neither byte may reappear, and the position moves
  // to the new end, 4.
  s.SetSize(4);
  EXPECT_EQ(s.Seek(0, soCurrent), 4);
  s.Write("Z", 1);
  s.Flush();
  EXPECT_EQ(f.Contents(), "0123Z");
}

TEST(BufferedFileStream, WriteOnlyFile) {
  TempFile f;
  f.Put("0123456789");
  {
    // A stream opened for writing alone cannot read the bytes around its write, so exactly the two
    // bytes at offset 2 may change.
    TBufferedFileStream s(f.Path, fmOpenWrite, 8);
    s.Seek(2, soBeginning);
    s.Write("ab", 2);
  }
  EXPECT_EQ(f.Contents(), "01ab456789");
}

TEST(FileStream, OpenErrors) {
  EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
  try {
    TFileStream("/nonexistent-dir/x", fmOpenRead);
  } catch (const EFOpenError& e) {
    // rfind with position 0 tests for a prefix; the text after it is left open.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"/nonexistent-dir/x\". ", 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace kx

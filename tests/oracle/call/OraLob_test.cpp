// TOraLob and TOraFile over a function table whose LOB routines are a small
// in-memory server: each locator's body as bytes, every read and write call
// recorded, so the piece rules (what each OCILobWrite sends, how reads ask)
// are checked against hand-computed figures without a server.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "FakeValueRoutines.h"
#include "oracle/call/OraLob.h"

namespace kx {
namespace {

using oracall_values_fake::TFakeEnvironment;

// The server side of one locator.
struct TFakeLob {
  std::string Body;       // bytes as the caller's character set gives them
  bool Temporary = false;
  bool Utf16 = false;     // the body holds UTF-16 (2 bytes a character)
  bool Blob = false;
};

// One OCILobWrite or OCILobRead/OCILobRead2 call.
struct TLobCall {
  std::string Data;  // written bytes
  uint32_t Offset = 0;
  uint64_t ByteAmount = 0;
  uint64_t CharAmount = 0;
  uint16_t CharsetId = 0;
};

struct TLobFakeState {
  std::map<const void*, TFakeLob> Lobs;
  std::vector<TLobCall> Writes;
  std::vector<TLobCall> Reads;
  // Bytes one polling read hands out at most.
  uint32_t PollPiece = 4000;
  uint32_t PollOffset = 0;
};

TLobFakeState& Fake() {
  static TLobFakeState state;
  return state;
}

// Characters of a body: UTF-8 lead bytes, UTF-16 units, or bytes.
uint32_t LobChars(const TFakeLob& lob) {
  if (lob.Blob) return static_cast<uint32_t>(lob.Body.size());
  if (lob.Utf16) return static_cast<uint32_t>(lob.Body.size() / 2);
  uint32_t chars = 0;
  for (unsigned char c : lob.Body) chars += (c & 0xC0) != 0x80;
  return chars;
}

int32_t FakeIsInit(void*, void*, const void* locator, int32_t* flag) {
  *flag = Fake().Lobs.count(locator) ? 1 : 0;
  return OCI_SUCCESS;
}
int32_t FakeIsTemporary(void*, void*, void* locator, int32_t* flag) {
  auto found = Fake().Lobs.find(locator);
  *flag = found != Fake().Lobs.end() && found->second.Temporary;
  return OCI_SUCCESS;
}
int32_t FakeCharSetForm(void*, void*, const void*, uint8_t* form) {
  *form = 1;
  return OCI_SUCCESS;
}
int32_t FakeGetLength(void*, void*, void* locator, uint32_t* length) {
  *length = LobChars(Fake().Lobs.at(locator));
  return OCI_SUCCESS;
}
int32_t FakeCreateTemporary(void*, void*, void* locator, uint16_t, uint8_t, uint8_t lobType, int32_t, uint16_t) {
  TFakeLob& lob = Fake().Lobs[locator];
  lob = TFakeLob();
  lob.Temporary = true;
  lob.Blob = lobType == 1;
  return OCI_SUCCESS;
}
int32_t FakeFreeTemporary(void*, void*, void* locator) {
  Fake().Lobs.erase(locator);
  return OCI_SUCCESS;
}
int32_t FakeTrim(void*, void*, void* locator, uint32_t length) {
  Fake().Lobs.at(locator).Body.resize(length);
  return OCI_SUCCESS;
}
int32_t FakeWrite(void*, void*, void* locator, uint32_t* amount, uint32_t offset, void* buffer, uint32_t length,
                  uint8_t, void*, TOCICallbackLobWrite, uint16_t charsetId, uint8_t) {
  TFakeLob& lob = Fake().Lobs.at(locator);
  const std::string data(static_cast<const char*>(buffer), length);
  Fake().Writes.push_back({data, offset, *amount, 0, charsetId});
  lob.Body += data;
  // The amount written: characters of what arrived.
  TFakeLob piece = lob;
  piece.Body = data;
  *amount = LobChars(piece);
  return OCI_SUCCESS;
}
// Polling read (amount 0): PollPiece bytes at a time, 99 while more follow.
int32_t FakeRead(void*, void*, void* locator, uint32_t* amount, uint32_t offset, void* buffer, uint32_t bufferLength,
                 void*, TOCICallbackLobRead, uint16_t charsetId, uint8_t) {
  const TFakeLob& lob = Fake().Lobs.at(locator);
  Fake().Reads.push_back({"", offset, *amount, 0, charsetId});
  uint32_t start = Fake().PollOffset;
  uint32_t count = std::min({Fake().PollPiece, bufferLength, static_cast<uint32_t>(lob.Body.size()) - start});
  if (*amount > 0) {
    // A counted read from the offset: characters for a character LOB of
    // single-byte text (UTF-16 units of a UTF-16 body), bytes otherwise.
    start = (offset - 1) * (lob.Utf16 ? 2u : 1u);
    count = std::min({*amount * (lob.Utf16 ? 2u : 1u), bufferLength,
                      static_cast<uint32_t>(lob.Body.size()) - std::min<uint32_t>(start, lob.Body.size())});
    std::memcpy(buffer, lob.Body.data() + start, count);
    *amount = lob.Utf16 ? count / 2 : count;
    return OCI_SUCCESS;
  }
  std::memcpy(buffer, lob.Body.data() + start, count);
  Fake().PollOffset = start + count;
  *amount = lob.Utf16 ? count / 2 : count;
  if (Fake().PollOffset < lob.Body.size()) return OCI_NEED_DATA;
  Fake().PollOffset = 0;
  return OCI_SUCCESS;
}
int32_t FakeRead2(void*, void*, void* locator, uint64_t* byteAmount, uint64_t* charAmount, uint64_t offset,
                  void* buffer, uint64_t bufferLength, uint8_t, void*, TOCICallbackLobRead2, uint16_t charsetId,
                  uint8_t) {
  const TFakeLob& lob = Fake().Lobs.at(locator);
  Fake().Reads.push_back({"", static_cast<uint32_t>(offset), *byteAmount, *charAmount, charsetId});
  const uint32_t start = Fake().PollOffset;
  const bool toTheEnd = *byteAmount == 4294967295u && *charAmount == 0;
  uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(
      {toTheEnd ? Fake().PollPiece : *byteAmount, bufferLength, lob.Body.size() - start}));
  std::memcpy(buffer, lob.Body.data() + start, count);
  *byteAmount = count;
  *charAmount = count;
  if (toTheEnd && start + count < lob.Body.size()) {
    Fake().PollOffset = start + count;
    return OCI_NEED_DATA;
  }
  Fake().PollOffset = 0;
  return OCI_SUCCESS;
}

class OraLobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake() = TLobFakeState();
    FSvcCtx = new TOCISvcCtx(FEnv.Get(), false);
    TOCI8API& api = *FSvcCtx->OCI8API;
    api.OCILobLocatorIsInit = FakeIsInit;
    api.OCILobIsTemporary = FakeIsTemporary;
    api.OCILobCharSetForm = FakeCharSetForm;
    api.OCILobGetLength = FakeGetLength;
    api.OCILobCreateTemporary = FakeCreateTemporary;
    api.OCILobFreeTemporary = FakeFreeTemporary;
    api.OCILobTrim = FakeTrim;
    api.OCILobWrite = FakeWrite;
    api.OCILobRead = FakeRead;
    api.OCILobRead2 = FakeRead2;
    FSvcCtx->AddRef();
    FSavedVersion = FSvcCtx->Home->Version;
  }
  void TearDown() override {
    FSvcCtx->Home->Version = FSavedVersion;
    FSvcCtx->ReleaseRef();
  }
  // A LOB whose locator the fake server knows, holding `body`, unread.
  TSharedRef<TOraLob> ServerLob(const std::string& body, TLobType type, bool utf16 = false) {
    TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
    lob->LobType = type;
    lob->SetIsUnicode(utf16);
    TFakeLob& server = Fake().Lobs[lob->GetOCILobLocator()];
    server.Body = body;
    server.Utf16 = utf16;
    server.Blob = type == ltBlob;
    lob->NeedRead = true;
    return lob;
  }

  TFakeEnvironment FEnv;
  TOCISvcCtx* FSvcCtx = nullptr;
  uint16_t FSavedVersion = 0;
};

// "a" then euro signs (3 bytes each) to `bytes` bytes.
std::string LobTestEuros(size_t bytes) {
  std::string text = "a";
  while (text.size() + 3 <= bytes) text += "\xE2\x82\xAC";
  return text;
}

TEST_F(OraLobTest, WritePiecesEndOnWholeCharactersAndNoByteIsLost) {
  // 61440-byte pieces of "a" + euro signs end inside a euro sign (61439 is
  // not a multiple of 3); the cut bytes go with the next piece.  A value
  // that itself ends in a cut character sends those bytes too.  Charset 0
  // is the client's own (UTF-8 text here) and carries like 873.
  struct TCase {
    const char* Label;
    std::string Body;
    uint16_t CharsetId;
  };
  const TCase cases[] = {
      {"euros 70000 in AL32UTF8", LobTestEuros(70000), 873},
      {"euros 200000 in the client's set", LobTestEuros(200000), 0},
      {"euros 70000 in UTF8", LobTestEuros(70000), 871},
      {"ends inside a character", std::string("ab\xE2\x82", 4), 873},
      {"long value ending inside a character", LobTestEuros(70000) + std::string("\xE2\x82", 2), 873},
  };
  // Each body from the pieces and borrowed from the caller's memory: the
  // same writes.
  for (const TCase& c : cases) {
    for (const bool borrowed : {false, true}) {
      const std::string label = std::string(c.Label) + (borrowed ? " borrowed" : "");
      Fake().Writes.clear();
      TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
      lob->CharsetId = c.CharsetId;
      lob->CreateTemporary(ltClob);
      if (borrowed)
        lob->BorrowBody({reinterpret_cast<const uint8_t*>(c.Body.data()), c.Body.size()});
      else
        lob->SetAsString(c.Body);
      lob->WriteLob();
      std::string sent;
      uint32_t offset = 1;
      for (size_t i = 0; i < Fake().Writes.size(); ++i) {
        const TLobCall& w = Fake().Writes[i];
        EXPECT_EQ(w.Offset, offset) << label << " write " << i;
        EXPECT_EQ(w.ByteAmount, w.Data.size()) << label << " write " << i;
        // 61440 bytes a write, and at most the 2 bytes of a cut euro sign
        // carried in front.
        EXPECT_LE(w.Data.size(), 61440u + 2) << label << " write " << i;
        EXPECT_EQ(w.CharsetId, c.CharsetId) << label;
        sent += w.Data;
        // Every write but the last ends on a whole character: in "a" + euro
        // signs the bytes so far are 1 + 3k.
        if (i + 1 < Fake().Writes.size()) {
          EXPECT_EQ((sent.size() - 1) % 3, 0u) << label << " write " << i;
        }
        // The amount returned (characters) moves the offset.
        TFakeLob counted;
        counted.Body = w.Data;
        offset += LobChars(counted);
      }
      EXPECT_EQ(sent.size(), c.Body.size()) << label;
      EXPECT_TRUE(sent == c.Body) << label;
    }
  }
}

TEST_F(OraLobTest, ABorrowedBodyIsReadInPlaceUntilTheContentChanges) {
  std::string body(150000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  const auto bytes = [](const std::string& text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
  lob->CreateTemporary(ltBlob);
  lob->BorrowBody(bytes(body));
  EXPECT_TRUE(lob->BorrowsBody());
  EXPECT_FALSE(lob->IsNull());
  EXPECT_FALSE(lob->IsEmpty());
  EXPECT_EQ(lob->GetSize(), body.size());
  // Reads see the caller's memory itself, changes included.
  body[1000] = 'Q';
  char got[4] = {};
  EXPECT_EQ(lob->Read(999, 4, got), 4u);
  EXPECT_EQ(std::string(got, 4), body.substr(999, 4));
  EXPECT_EQ(lob->Read(static_cast<uint32_t>(body.size()) - 2, 4, got), 2u);
  EXPECT_EQ(lob->Read(static_cast<uint32_t>(body.size()), 4, got), 0u);
  // WriteLob sends the body in writes of 61440 bytes.
  Fake().Writes.clear();
  lob->WriteLob();
  ASSERT_EQ(Fake().Writes.size(), 3u);
  EXPECT_EQ(Fake().Writes[0].Data.size(), 61440u);
  EXPECT_EQ(Fake().Writes[2].Offset, 2u * 61440 + 1);
  EXPECT_TRUE(Fake().Lobs.at(lob->Locator()).Body == body);
  EXPECT_TRUE(lob->BorrowsBody());
  // A change copies the body first: later changes of the caller's memory
  // no longer show, nor does its end.
  lob->Write(0, 1, "X");
  EXPECT_FALSE(lob->BorrowsBody());
  const std::string copied = "X" + body.substr(1);
  body.assign(body.size(), 'z');
  lob->EndBorrowedBody();
  std::string all(copied.size(), '\0');
  EXPECT_EQ(lob->Read(0, static_cast<uint32_t>(all.size()), all.data()), copied.size());
  EXPECT_TRUE(all == copied);
  // Ending, clearing and truncating to nothing forget the body; an empty
  // one leaves the value present and empty.
  const std::function<void(TOraLob&)> endings[] = {
      [](TOraLob& l) { l.EndBorrowedBody(); },
      [](TOraLob& l) { l.Clear(); },
      [](TOraLob& l) { l.Truncate(0); },
  };
  for (size_t i = 0; i < std::size(endings); ++i) {
    lob->BorrowBody(bytes(body));
    endings[i](*lob);
    EXPECT_FALSE(lob->BorrowsBody()) << "ending " << i;
    EXPECT_EQ(lob->GetSize(), 0u) << "ending " << i;
  }
  lob->BorrowBody({});
  EXPECT_FALSE(lob->BorrowsBody());
  EXPECT_FALSE(lob->IsNull());
  EXPECT_TRUE(lob->IsEmpty());
}

TEST_F(OraLobTest, BorrowedTextOfEachWidthGoesAsItsUtf16InWholeCharacters) {
  // Text held one, two or four bytes a character; each write's UTF-16 is
  // made from it, never ending on the first unit of a pair.  An odd count
  // of units before the pairs puts one across every 30720-unit write.
  std::vector<uint8_t> latin1(70000);
  for (size_t i = 0; i < latin1.size(); ++i) latin1[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<char16_t> bmp(70001);
  for (size_t i = 0; i < bmp.size(); ++i) bmp[i] = static_cast<char16_t>(0x20 + i % 0xD000);
  std::vector<char32_t> wide{U'a'};
  for (int i = 0; i < 40000; ++i) wide.push_back(i % 3 == 0 ? U'\u20AC' : U'\U0001F600' + static_cast<char32_t>(i % 64));
  wide.push_back(U'z');
  const auto utf16Of = [](auto chars) {
    std::u16string units;
    for (const char32_t c : chars) {
      if (c < 0x10000) {
        units += static_cast<char16_t>(c);
      } else {
        units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      }
    }
    return units;
  };
  struct TCase {
    const char* Label;
    std::span<const uint8_t> Storage;
    uint8_t Width;
    std::u16string Units;
  };
  const TCase cases[] = {
      {"latin-1", {latin1.data(), latin1.size()}, 1, utf16Of(latin1)},
      {"bmp", {reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size() * 2}, 2, utf16Of(bmp)},
      {"beyond the bmp", {reinterpret_cast<const uint8_t*>(wide.data()), wide.size() * 4}, 4, utf16Of(wide)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::string expected(reinterpret_cast<const char*>(c.Units.data()), c.Units.size() * 2);
    for (const bool readFirst : {false, true}) {
      Fake().Writes.clear();
      TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
      lob->CreateTemporary(ltClob);
      // The server counts the UTF-16 it is sent in units.
      Fake().Lobs.at(lob->Locator()).Utf16 = true;
      lob->BorrowText(c.Storage, c.Width, c.Units.size());
      EXPECT_TRUE(lob->BorrowsBody());
      EXPECT_TRUE(lob->IsUnicode());
      EXPECT_FALSE(lob->IsEmpty());
      EXPECT_EQ(lob->GetSize(), expected.size());
      if (readFirst) {
        // A read takes the UTF-16: text of width 1 or 4 becomes the pieces.
        std::string all(expected.size() + 2, '\0');
        EXPECT_EQ(lob->Read(0, static_cast<uint32_t>(all.size()), all.data()), expected.size());
        EXPECT_TRUE(all.substr(0, expected.size()) == expected);
        EXPECT_EQ(lob->BorrowsBody(), c.Width == 2);
      }
      lob->WriteLob();
      std::string sent;
      uint32_t offset = 1;
      for (size_t i = 0; i < Fake().Writes.size(); ++i) {
        const TLobCall& w = Fake().Writes[i];
        EXPECT_EQ(w.Offset, offset) << "write " << i;
        EXPECT_EQ(w.CharsetId, 1000) << "write " << i;
        EXPECT_LE(w.Data.size(), 61440u) << "write " << i;
        EXPECT_EQ(w.Data.size() % 2, 0u) << "write " << i;
        EXPECT_EQ(w.ByteAmount, w.Data.size() / 2) << "write " << i;
        char16_t last;
        std::memcpy(&last, w.Data.data() + w.Data.size() - 2, 2);
        // (The pieces of a body copied by the read are cut as pieces are.)
        if (lob->BorrowsBody()) {
          EXPECT_FALSE(last >= 0xD800 && last < 0xDC00) << "write " << i << " ends inside a pair";
        }
        sent += w.Data;
        offset += static_cast<uint32_t>(w.Data.size() / 2);
      }
      EXPECT_GE(Fake().Writes.size(), 3u);
      EXPECT_TRUE(sent == expected);
    }
  }
  // Empty text: present, empty, nothing borrowed; a width of no kind is
  // refused.
  TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
  lob->CreateTemporary(ltClob);
  lob->BorrowText({}, 1, 0);
  EXPECT_FALSE(lob->BorrowsBody());
  EXPECT_FALSE(lob->IsNull());
  EXPECT_TRUE(lob->IsEmpty());
  EXPECT_THROW(lob->BorrowText({latin1.data(), 3}, 3, 1), Exception);
}

TEST_F(OraLobTest, AnEmptyReadLeavesANotNullEmptyBody) {
  TSharedRef<TOraLob> lob = ServerLob("", ltClob);
  EXPECT_FALSE(lob->IsNull());
  EXPECT_FALSE(lob->NeedRead);
  EXPECT_EQ(lob->GetSize(), 0u);
}

TEST_F(OraLobTest, ReadsAskAsTheClientVersionAllows) {
  // 10000 bytes: a 10.2 client reads to the end in polling pieces; an 11.2
  // client asked for 10000 reads exactly the length in one call; a 9.2
  // client polls with OCILobRead and amount 0.
  std::string body(10000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13);
  Fake().PollPiece = 4000;

  FSvcCtx->Home->Version = 10200;
  TSharedRef<TOraLob> lob = ServerLob(body, ltBlob);
  lob->ReadLob();
  ASSERT_EQ(Fake().Reads.size(), 3u);
  for (const TLobCall& r : Fake().Reads) {
    EXPECT_EQ(r.ByteAmount, 4294967295u);
    EXPECT_EQ(r.CharAmount, 0u);
    EXPECT_EQ(r.Offset, 1u);
  }
  EXPECT_TRUE(lob->GetAsString() == body);

  Fake().Reads.clear();
  FSvcCtx->Home->Version = 11200;
  lob = ServerLob(body, ltBlob);
  lob->ReadLobBlocks(nullptr, 10000);
  ASSERT_EQ(Fake().Reads.size(), 1u);
  EXPECT_EQ(Fake().Reads[0].ByteAmount, 10000u);
  EXPECT_EQ(Fake().Reads[0].CharAmount, 10000u);
  EXPECT_TRUE(lob->GetAsString() == body);

  Fake().Reads.clear();
  FSvcCtx->Home->Version = 9200;
  lob = ServerLob(body, ltBlob);
  EXPECT_TRUE(lob->GetAsString() == body);
  ASSERT_EQ(Fake().Reads.size(), 3u);
  EXPECT_EQ(Fake().Reads[0].ByteAmount, 0u);
}

TEST_F(OraLobTest, SizesOfAnUnreadBody) {
  // An NCLOB of 5 characters in UTF-16: 10 bytes, from the length alone.
  TSharedRef<TOraLob> nclob = ServerLob(std::string("a\0b\0c\0d\0e\0", 10), ltNClob, true);
  EXPECT_EQ(nclob->GetSize(), 10u);
  EXPECT_TRUE(nclob->NeedRead);
  EXPECT_TRUE(Fake().Reads.empty());

  // 8-bit text of a set whose character size is not known: 1 + 3 x 3 bytes
  // for 4 characters; the size needs the body.
  TSharedRef<TOraLob> clob = ServerLob(LobTestEuros(10), ltClob);
  EXPECT_EQ(clob->GetSize(), 10u);
  EXPECT_FALSE(clob->NeedRead);

  // Its UTF-16 size: 4 characters, 8 bytes, also from the length.
  TSharedRef<TOraLob> wide = ServerLob(LobTestEuros(10), ltClob);
  EXPECT_EQ(wide->GetWideSize(), 8u);
  EXPECT_TRUE(wide->NeedRead);

  // A single-byte set: the length is the size.
  TSharedRef<TOraLob> single = ServerLob("abcd", ltClob);
  single->MaxCharSize = 1;
  EXPECT_EQ(single->GetSize(), 4u);
  EXPECT_TRUE(single->NeedRead);
}

TEST_F(OraLobTest, AWriteIntoAnUnreadBodyKeepsTheRest) {
  TSharedRef<TOraLob> lob = ServerLob("hello", ltClob);
  lob->Write(5, 6, " world");
  EXPECT_EQ(lob->GetAsString(), "hello world");
}

// With caching off a read goes to the server and gives the bytes the pieces
// would: a BLOB's from the byte after the position, a UTF-16 body's from
// the unit that holds the position's byte, 8-bit text's from its start (the
// server does not count its bytes), the bytes before the position dropped.
TEST_F(OraLobTest, WithCachingOffReadsGoToTheServerFromTheUnitThatHoldsThePosition) {
  const std::string wide("0\0" "1\0" "2\0" "3\0" "4\0" "5\0", 12);
  const struct {
    const char* Label;
    std::string Body;
    TLobType Type;
    bool Utf16;
    uint32_t Position;
    uint32_t Count;
    std::string Expected;
    uint32_t Offset;
  } cases[] = {
      {"blob", "0123456789", ltBlob, false, 3, 4, "3456", 4},
      {"8-bit text", "0123456789", ltClob, false, 3, 4, "3456", 1},
      {"UTF-16 at a unit", wide, ltClob, true, 6, 4, std::string("3\0" "4\0", 4), 4},
      {"UTF-16 inside a unit", wide, ltClob, true, 7, 2, std::string("\0" "4", 2), 4},
      {"past the end", "0123", ltClob, false, 6, 2, "", 1},
  };
  for (const auto& c : cases) {
    Fake().Reads.clear();
    TSharedRef<TOraLob> lob = ServerLob(c.Body, c.Type, c.Utf16);
    lob->MaxCharSize = 1;
    lob->SetCached(false);
    std::string part(c.Count, '\0');
    part.resize(lob->Read(c.Position, c.Count, part.data()));
    EXPECT_EQ(part, c.Expected) << c.Label;
    ASSERT_FALSE(Fake().Reads.empty()) << c.Label;
    EXPECT_EQ(Fake().Reads[0].Offset, c.Offset) << c.Label;
    EXPECT_TRUE(lob->GetData()->IsEmpty()) << c.Label;
  }
}

TEST_F(OraLobTest, ChecksRaiseTheirMessages) {
  struct TCase {
    const char* Label;
    std::function<void()> Action;
    const char* Message;
  };
  TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
  TSharedRef<TOraLob> orphan = TOraLob::Create(nullptr);
  const TCase cases[] = {
      {"no locator", [&] { lob->GetLength(); }, "Lob is not allocated"},
      {"no service context", [&] { orphan->AllocLob(); }, "OCISvcCtx is not defined"},
      {"uninitialised locator", [&] { lob->AllocLob(); lob->WriteLob(); }, "Lob locator should be inited"},
      {"type 3", [&] { lob->CreateTemporary(static_cast<TLobType>(3)); }, "Invalid LOB type."},
  };
  for (const TCase& c : cases) {
    std::string message = "(no error)";
    try {
      c.Action();
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.Message) << c.Label;
  }
}

TEST_F(OraLobTest, TemporaryLobsAreFreedWithTheValue) {
  void* locator = nullptr;
  {
    TSharedRef<TOraLob> lob = TOraLob::Create(FSvcCtx);
    lob->CreateTemporary(ltBlob);
    locator = lob->Locator();
    EXPECT_TRUE(lob->IsTemporary());
    EXPECT_EQ(Fake().Lobs.count(locator), 1u);
  }
  EXPECT_EQ(Fake().Lobs.count(locator), 0u);
}

}  // namespace
}  // namespace kx

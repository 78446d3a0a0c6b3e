// TTC protocol and data-type negotiation.
#include "oracle/direct/OraNetNegotiation.h"

#include <algorithm>
#include <vector>

#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetPacket.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSettings.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

// The release numbers of TTC version 6 by field version 0..15.
constexpr uint16_t kFieldVersionNumbers[kNetMaxFieldVersion + 1] = {
    8100, 8200, 9020, 10100, 10200, 11100, 11200, 12000, 12100, 12200, 12200, 18000, 19000, 19000, 19000, 20000};

// The whole first message is fixed: the message code, the zero-ended version list and the
// zero-ended banner go out as they stand, so nothing about the session has to be known before it
// is sent.
constexpr uint8_t kProtocolRequest[] = {
    mtProtocol,
    6, 5, 4, 3, 2, 1, 0,  // the TTC versions offered, ended by 0
    'N', 'E', 'T', '_', 'T', 'T', 'C', '-', '8', '.', '1', '.', '0', 0,
};
// One message code, seven bytes of version list and the banner with its closing 0. Offering
// another version or changing the banner's length breaks the build here until the sizes agree
// again.
static_assert(sizeof kProtocolRequest == 1 + 7 + kNetProtocolBannerSize);

// The client's capability vectors at TTC version 13; versions 6 to 12 send
// the first 24 compile-time bytes and the runtime byte 02 alone.
constexpr uint8_t kCompileCaps[kNetCompileCapsSize] = {
    0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
    0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x1A,
};
constexpr uint8_t kRuntimeCaps[kNetRuntimeCapsSize] = {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x06};
constexpr uint8_t kRuntimeCapsBefore13 = 0x02;
// Byte 23 of the compile-time capabilities gains these from the versions
// given.
constexpr uint8_t kCapsFeatures9 = 0x02;
constexpr uint8_t kCapsFeatures11 = 0x40;
// The three logon values are masks: NetClientCompileCaps picks one and ANDs it with the server's
// own byte, so a bit goes out when both sides have it.
constexpr uint8_t kCapsLogonCurrent = 47;
constexpr uint8_t kCapsLogonPasswordChange = 5;
constexpr uint8_t kCapsLogonLegacy = 15;
constexpr uint8_t kCapsByte15Value = 40;
// Byte 15's end-of-call status bit, announced always (OraNetServiceContext.h
// says why): go-ora sends 0x29 there, python-oracledb sets the bit too.
constexpr uint8_t kCapsByte15EndOfCall = kNetCapsEndOfCallStatus;

constexpr uint8_t kTimeZoneMarker = 0x80;
// Added to the hour and minute parts of the time zone so that negative parts still fit an unsigned
// byte; minutes of -59..59 become 1..119.
constexpr int32_t kTimeZoneBias = 60;
constexpr uint8_t kTimeZoneTrailer[] = {0xD0, 0x07};

// ---- Type representation lists
//
// A run of data types First..Last, each converted to itself (kSelf) or to
// Conversion; Representation and Closing follow each entry whose
// conversion is not 0.  Closing is 0 except where a stored image has
// another value in that place.
constexpr uint16_t kSelf = 0xFFFF;

// First and Last are both included. The fields for types are 16 bits wide because the lists hold
// types above 255.
struct TNetTypeRun {
  uint16_t First;
  uint16_t Last;
  uint16_t Conversion;
  uint8_t Representation;
  uint8_t Closing;
};

// The order of the runs is part of the message and isn't numeric. It also decides where the image
// for versions 5 to 12 is cut: kTypeEntriesTtc5 counts entries from the top, and 296 falls exactly
// at the end of the run 590..592, so the last four runs go to version 13 and later alone. A run
// inserted or moved across that point changes the older image too.
constexpr TNetTypeRun kTypeRunsTtc13[] = {
    {1, 1, kSelf, 1, 0},       {2, 2, kSelf, 10, 0},      {8, 8, kSelf, 1, 0},       {12, 12, kSelf, 10, 0},
    {23, 33, kSelf, 1, 0},     {10, 11, kSelf, 1, 0},     {40, 41, kSelf, 1, 0},     {117, 117, kSelf, 1, 0},
    {120, 120, kSelf, 1, 0},   {290, 294, kSelf, 1, 0},   {298, 313, kSelf, 1, 0},   {315, 323, kSelf, 1, 0},
    {327, 329, kSelf, 1, 0},   {331, 331, kSelf, 1, 0},   {333, 346, kSelf, 1, 0},   {348, 349, kSelf, 1, 0},
    {354, 355, kSelf, 1, 0},   {359, 359, kSelf, 1, 0},   {363, 363, kSelf, 1, 0},   {380, 391, kSelf, 1, 0},
    {393, 401, kSelf, 1, 0},   {404, 407, kSelf, 1, 0},   {413, 427, kSelf, 1, 0},   {429, 433, kSelf, 1, 0},
    {449, 450, kSelf, 1, 0},   {454, 463, kSelf, 1, 0},   {466, 486, kSelf, 1, 0},   {490, 496, kSelf, 1, 0},
    {498, 502, kSelf, 1, 0},   {509, 510, kSelf, 1, 0},   {513, 514, kSelf, 1, 0},   {516, 543, kSelf, 1, 0},
    {560, 560, kSelf, 1, 0},   {565, 565, kSelf, 1, 0},   {572, 576, kSelf, 1, 0},   {578, 578, kSelf, 1, 0},
    {580, 585, kSelf, 1, 0},   {3, 4, 2, 10, 0},          {5, 5, 1, 1, 0},           {6, 7, 2, 10, 0},
    {9, 9, 1, 1, 0},           {13, 14, 0, 0, 0},         {15, 15, 23, 1, 0},        {16, 22, 0, 0, 0},
    {39, 39, 120, 1, 0},       {58, 58, 0, 0, 0},         {68, 68, 2, 10, 0},        {69, 70, 0, 0, 0},
    {74, 74, 0, 0, 0},         {76, 76, 0, 0, 0},         {91, 91, 2, 10, 0},        {94, 94, 1, 1, 0},
    {95, 95, 23, 1, 0},        {96, 96, kSelf, 1, 0},     {97, 97, 96, 1, 0},        {100, 102, kSelf, 1, 0},
    {104, 104, 11, 1, 0},      {105, 105, 0, 0, 0},       {106, 106, kSelf, 1, 0},   {108, 108, 109, 1, 0},
    {109, 109, kSelf, 1, 0},   {110, 110, 111, 1, 0},     {111, 115, kSelf, 1, 0},   {116, 116, 102, 1, 0},
    {118, 119, 0, 0, 0},       {121, 123, 0, 0, 0},       {136, 136, 0, 0, 0},       {146, 146, kSelf, 1, 0},
    {147, 147, 0, 0, 0},       {152, 154, 2, 10, 0},      {155, 155, 1, 1, 0},       {156, 156, 12, 10, 0},
    {172, 172, 2, 10, 0},      {178, 183, kSelf, 1, 0},   {184, 184, 12, 10, 0},     {185, 190, kSelf, 1, 0},
    {191, 192, 0, 0, 0},       {195, 195, 112, 1, 0},     {196, 196, 113, 1, 0},     {197, 197, 114, 1, 0},
    {208, 208, kSelf, 1, 0},   {209, 209, 0, 0, 0},       {231, 231, kSelf, 1, 0},   {232, 232, 231, 1, 0},
    {233, 233, kSelf, 1, 0},   {241, 241, 109, 1, 0},     {515, 515, 0, 0, 0},       {590, 592, kSelf, 1, 0},
    {613, 616, kSelf, 1, 0},   {611, 611, kSelf, 1, 0},   {593, 605, kSelf, 1, 0},   {622, 632, kSelf, 1, 0},
};

// The stored image of TTC version 4.  Its entry for type 39 closes with 93
// where the others have 0; peers expect the image byte for byte.
constexpr TNetTypeRun kTypeRunsTtc4[] = {
    {1, 1, kSelf, 1, 0},      {2, 2, kSelf, 10, 0},     {8, 8, kSelf, 1, 0},       {12, 12, kSelf, 10, 0},
    {23, 33, kSelf, 1, 0},    {10, 11, kSelf, 1, 0},    {34, 38, kSelf, 1, 0},     {40, 67, kSelf, 1, 0},
    {71, 73, kSelf, 1, 0},    {75, 75, kSelf, 1, 0},    {77, 87, kSelf, 1, 0},     {89, 90, kSelf, 1, 0},
    {92, 93, kSelf, 1, 0},    {98, 99, kSelf, 1, 0},    {103, 103, kSelf, 1, 0},   {107, 107, kSelf, 1, 0},
    {117, 117, kSelf, 1, 0},  {120, 120, kSelf, 1, 0},  {124, 145, kSelf, 1, 0},   {148, 151, kSelf, 1, 0},
    {157, 171, kSelf, 1, 0},  {173, 177, kSelf, 1, 0},  {180, 183, kSelf, 1, 0},   {231, 231, kSelf, 1, 0},
    {3, 4, 2, 10, 0},         {5, 5, 1, 1, 0},          {6, 7, 2, 10, 0},          {9, 9, 1, 1, 0},
    {13, 14, 0, 0, 0},        {15, 15, 23, 1, 0},       {16, 22, 0, 0, 0},         {39, 39, 120, 1, 93},
    {1, 1, 38, 1, 0},         {58, 58, 0, 0, 0},        {68, 68, 2, 10, 0},        {69, 70, 0, 0, 0},
    {74, 74, 0, 0, 0},        {76, 76, 0, 0, 0},        {88, 88, 0, 0, 0},         {91, 91, 2, 10, 0},
    {94, 94, 1, 1, 0},        {95, 95, 23, 1, 0},       {96, 96, kSelf, 1, 0},     {97, 97, 96, 1, 0},
    {100, 101, 0, 0, 0},      {102, 102, kSelf, 1, 0},  {104, 105, 0, 0, 0},       {106, 106, kSelf, 1, 0},
    {107, 107, 0, 0, 0},      {108, 108, 109, 1, 0},    {109, 109, kSelf, 1, 0},   {110, 110, 111, 1, 0},
    {111, 115, kSelf, 1, 0},  {116, 116, 102, 1, 0},    {118, 119, 0, 0, 0},       {121, 123, 0, 0, 0},
    {136, 136, 0, 0, 0},      {146, 146, kSelf, 1, 0},  {147, 147, 0, 0, 0},       {152, 154, 2, 10, 0},
    {155, 155, 1, 1, 0},      {156, 156, 12, 10, 0},    {172, 172, 2, 10, 0},      {174, 174, 0, 0, 0},
};

// Entries of the version-13 list in the single-byte image of versions 5 to
// 12.
constexpr size_t kTypeEntriesTtc5 = 296;

// The values of at most maxEntries entries of the runs, without the
// closing data type 0.
std::vector<uint16_t> ExpandTypeRuns(std::span<const TNetTypeRun> runs, size_t maxEntries) {
  std::vector<uint16_t> values;
  size_t entries = 0;
  for (const TNetTypeRun& run : runs) {
    // The counter is wider than Last, so a run ending at 65535 would still end the loop instead of
    // wrapping to 0.
    for (uint32_t type = run.First; type <= run.Last; ++type) {
      // The limit counts entries, not bytes or values, and can stop in the middle of a run.
      if (entries++ == maxEntries) return values;
      const uint16_t conversion = run.Conversion == kSelf ? static_cast<uint16_t>(type) : run.Conversion;
      values.push_back(static_cast<uint16_t>(type));
      values.push_back(conversion);
      // An entry is four values long with a conversion and two without: {15, 15, 23, 1, 0} gives
      // 15, 23, 1, 0, while {13, 14, 0, 0, 0} gives 13, 0, 14, 0.
      if (conversion != 0) {
        values.push_back(run.Representation);
        values.push_back(run.Closing);
      }
    }
  }
  return values;
}

// Keeps the low byte of each value, so type 290 (0x0122) goes out as 34. The final 0 stands where
// the next data type would be and ends the list.
TBytes ByteImage(std::span<const TNetTypeRun> runs, size_t maxEntries) {
  TBytes image;
  for (uint16_t value : ExpandTypeRuns(runs, maxEntries)) image.push_back(static_cast<uint8_t>(value));
  image.push_back(0);
  return image;
}

// Writes each value as two bytes, high byte first, so type 290 becomes 01 22. The closing 0 is
// added before the conversion and therefore takes two bytes as well.
TBytes WordImage(std::span<const TNetTypeRun> runs) {
  TBytes image;
  std::vector<uint16_t> values = ExpandTypeRuns(runs, SIZE_MAX);
  values.push_back(0);
  for (uint16_t value : values) {
    image.push_back(static_cast<uint8_t>(value >> 8));
    image.push_back(static_cast<uint8_t>(value));
  }
  return image;
}

}  // namespace

// ---- TTC versions

TNetTtcVersion NetTtcVersionOf(uint8_t serverTtc, uint8_t fieldVersion) {
  switch (serverTtc) {
    case 4:
      return {4, 7230};
    case 5:
      return {5, 8030};
    case 6: {
      // A field version above the table's end is treated as the highest known one, which keeps the
      // index in range: 7 gives TTC version 13 and 12000, while 40 is cut to 15 and gives 21 and
      // 20000.
      const uint8_t h = std::min(fieldVersion, kNetMaxFieldVersion);
      return {static_cast<uint8_t>(6 + h), kFieldVersionNumbers[h]};
    }
    default:
      RaiseDBError(kNetProtocolError, SNetProtocolError);
  }
}

// ---- Message 1

void SendProtocolRequest(TNetMarshaller& marshaller) { marshaller.WriteBytes(kProtocolRequest); }

// Reads the reply strictly in wire order and leaves in the context what the second message depends
// on: the character sets, the capability vectors and the TTC version. Fields without use here are
// still read, since each read moves the position on to the next one.
void ReadProtocolReply(TNetServiceContext& context) {
  TNetMarshaller& m = context.GetMarshaller();
  if (m.ReadUB1() != mtProtocol) m.RaiseProtocolError();
  const uint8_t serverTtc = m.ReadUB1();
  // Field version 0 serves two ends: an unsupported server version is refused before the rest is
  // parsed, and a version 6 server whose capabilities are too short to hold a field version stays
  // at TTC version 6 and 8100.
  TNetTtcVersion version = NetTtcVersionOf(serverTtc, 0);
  m.ReadUB1();
  m.ReadNullTerminated(kNetServerBannerMax);
  context.ServerCharsetId = m.ReadUB2();
  m.ReadUB1();
  // A count of five-byte elements, which are passed over unread.
  const uint16_t elements = m.ReadUB2();
  m.Skip(elements * 5);

  context.ServerNcharsetId = 0;
  if (serverTtc > 4) {
    // The high byte is read in a statement of its own because C++ doesn't fix the order in which
    // the operands of | are evaluated; two reads in one expression could swap the bytes.
    const uint8_t high = m.ReadUB1();
    const int32_t length = high << 8 | m.ReadUB1();
    const TBytes block = m.ReadBytes(length);
    // The national character set sits behind two variable parts whose
    // lengths are bytes 5 and 6.
    const size_t at = block.size() >= 7 ? static_cast<size_t>(block[5]) + block[6] + 9 : SIZE_MAX;
    // SIZE_MAX marks a block too short to hold bytes 5 and 6. It must be tested first, since at +
    // 1 would wrap to 0 and pass the range check. With parts of 4 and 6 bytes, at is 19 and the
    // block needs at least 21 bytes.
    if (at == SIZE_MAX || at + 1 >= block.size()) m.RaiseProtocolError();
    context.ServerNcharsetId = static_cast<uint16_t>(block[at] << 8 | block[at + 1]);
  }
  // Cleared for every server, so that a context used before doesn't carry old vectors into a
  // session with version 4 or 5, which sends none.
  context.ServerCompileCaps.clear();
  context.ServerRuntimeCaps.clear();
  if (serverTtc > 5) {
    // Each vector is preceded by its length in one byte; the inner read takes that byte before the
    // outer one takes the vector.
    context.ServerCompileCaps = m.ReadBytes(m.ReadUB1());
    context.ServerRuntimeCaps = m.ReadBytes(m.ReadUB1());
    if (context.ServerCompileCaps.size() > kNetCapsFieldVersion)
      version = NetTtcVersionOf(serverTtc, context.ServerCompileCaps[kNetCapsFieldVersion]);
  }
  context.TtcVersion = version.TtcVersion;
  context.VersionNumber = version.VersionNumber;
  m.TtcVersion = version.TtcVersion;
}

// ---- Message 2

TBytes NetClientCompileCaps(uint8_t ttcVersion, std::span<const uint8_t> serverCompileCaps, bool passwordChange,
                            bool setCaps15, bool legacy) {
  // Below version 6 the vector is empty, and SendDataTypeRequest then leaves out the length bytes
  // as well.
  if (ttcVersion < 6) return {};
  const size_t size = ttcVersion >= 13 ? kNetCompileCapsSize : kNetCompileCapsSizeBefore13;
  TBytes caps(kCompileCaps, kCompileCaps + size);
  // The two additions build on each other. The table holds 01 in this byte, so versions 9 and 10
  // send 03 and versions from 11 on send 43 hexadecimal.
  if (ttcVersion >= 9) caps[kNetCapsFeatures] |= kCapsFeatures9;
  if (ttcVersion >= 11) caps[kNetCapsFeatures] |= kCapsFeatures11;
  // If the server's vector doesn't reach this byte, there is nothing to intersect with and the
  // table's value is sent. Otherwise a server byte of 9 against the legacy mask 15 gives 9, and
  // against the password change mask 5 gives 1.
  if (serverCompileCaps.size() > kNetCapsLogon) {
    uint8_t logon;
    if (!legacy && ttcVersion >= 13)
      logon = kCapsLogonCurrent;
    else
      logon = passwordChange ? kCapsLogonPasswordChange : kCapsLogonLegacy;
    caps[kNetCapsLogon] = logon & serverCompileCaps[kNetCapsLogon];
  }
  caps[kNetCapsByte15] = setCaps15 ? kCapsByte15Value | kCapsByte15EndOfCall : kCapsByte15EndOfCall;
  return caps;
}

TBytes NetClientRuntimeCaps(uint8_t ttcVersion) {
  if (ttcVersion < 6) return {};
  if (ttcVersion >= 13) return TBytes(kRuntimeCaps, kRuntimeCaps + kNetRuntimeCapsSize);
  return TBytes{kRuntimeCapsBefore13};
}

TNetTimeZoneBlock NetTimeZoneBlock(int32_t utcOffsetMinutes, uint8_t timeZoneByte) {
  // C++ division truncates toward zero, so both parts keep the sign of the
  // whole: -330 minutes is -5 hours and -30 minutes.
  const int32_t behind = -utcOffsetMinutes;
  // Bytes not assigned below go out as 0.
  TNetTimeZoneBlock block{};
  block[0] = kTimeZoneMarker;
  // For UTC+5:30 the offset is 330 and behind is -330, so the two bytes are 60 - 5 = 55 and 60 -
  // 30 = 30. For UTC-5 they are 65 and 60.
  block[4] = static_cast<uint8_t>(kTimeZoneBias + behind / 60);
  block[5] = static_cast<uint8_t>(kTimeZoneBias + behind % 60);
  block[7] = kTimeZoneMarker;
  block[kNetTimeZoneByteAt] = timeZoneByte;
  return block;
}

// The choice rests on the length of the server's compile-time vector as well as on the version, so
// ReadProtocolReply must have run. Versions 13 to 16 and those above 18 share 26 once the vector
// is longer than 41 bytes.
uint8_t NetTimeZoneByte(uint8_t ttcVersion, size_t serverCompileCapsLength) {
  if (ttcVersion < 13) return 0;
  if (serverCompileCapsLength <= 41) return 18;
  if (ttcVersion == 18) return 32;
  if (ttcVersion == 17) return 31;
  return 26;
}

std::span<const uint8_t> NetTypeRepresentationImage(uint8_t ttcVersion) {
  // The images are built on the first call and kept as statics, so the returned span stays valid
  // after the function returns.
  static const TBytes image4 = ByteImage(kTypeRunsTtc4, SIZE_MAX);
  static const TBytes image5 = ByteImage(kTypeRunsTtc13, kTypeEntriesTtc5);
  static const TBytes image13 = WordImage(kTypeRunsTtc13);
  if (ttcVersion < 5) return image4;
  if (ttcVersion < 13) return image5;
  return image13;
}

// Needs the TTC version and server capabilities from ReadProtocolReply and a settled
// SessionCharsetId. What is sent here also fixes how the marshaller must read later replies, so
// its fields change along with the message.
void SendDataTypeRequest(TNetServiceContext& context, uint8_t timeZoneByte, bool passwordChange) {
  TNetMarshaller& m = context.GetMarshaller();
  const uint8_t ttc = context.TtcVersion;
  m.WriteUB1(mtDataTypes);
  m.WriteUB2(context.SessionCharsetId);
  m.WriteUB2(context.SessionCharsetId);
  m.ClrRep = 2;
  m.WriteUB1(m.ClrRep);
  // Reset first, so that a server below version 6, which gets no capability vector, is read
  // without extra call status fields.
  m.CallStatusFields = 0;
  if (ttc >= 6) {
    const TBytes compileCaps =
        NetClientCompileCaps(ttc, context.ServerCompileCaps, passwordChange, context.SetCaps15,
                             DirectModeSettings().LegacyCompileCapabilities);
    // The server shapes its call status by the vector it receives here.
    m.CallStatusFields = NetCallStatusFields(compileCaps, context.ServerCompileCaps);
    const TBytes runtimeCaps = NetClientRuntimeCaps(ttc);
    m.WriteUB1(static_cast<uint8_t>(compileCaps.size()));
    m.WriteBytes(compileCaps);
    m.WriteUB1(static_cast<uint8_t>(runtimeCaps.size()));
    m.WriteBytes(runtimeCaps);
  }
  if (ttc >= 13) {
    m.WriteBytes(NetTimeZoneBlock(context.UtcOffsetMinutes, timeZoneByte));
    m.WriteBytes(kTimeZoneTrailer);
    // In force while the reply to this message is read; ReadDataTypeReply replaces it at its end.
    m.IntRep = {0, 0, 1, 1};
  }
  m.WriteBytes(NetTypeRepresentationImage(ttc));
}

void ReadDataTypeReply(TNetServiceContext& context, uint8_t timeZoneByte) {
  TNetMarshaller& m = context.GetMarshaller();
  const bool words = context.TtcVersion >= 13;
  if (m.ReadUB1() != mtDataTypes) m.RaiseProtocolError();
  // Versions below 13 have no time zone block in the reply, so for them the flag stays false.
  context.TzMismatch = false;
  if (words) {
    TNetTimeZoneBlock block{};
    m.ReadRaw(block.data(), static_cast<int32_t>(block.size()));
    context.TzMismatch = block[kNetTimeZoneByteAt] != timeZoneByte;
  }
  // A single 0 can be a conversion or a closing value, so the end is known by two in a row: the 0
  // that ends the last entry and the 0 in place of the next type. In the form sent by this client,
  // 13, 0, 0 ends the list, and so does 15, 23, 1, 0, 0.
  bool lastWasZero = false;
  for (int32_t count = 0;; ++count) {
    // Bounds the loop when the double 0 doesn't come; the values read include the closing pair.
    if (count == kNetDataTypeReplyMax) m.RaiseProtocolError();
    const uint16_t value = words ? m.ReadUB2() : m.ReadUB1();
    if (value == 0 && lastWasZero) break;
    lastWasZero = value == 0;
  }
  // Set after the last value is read, because the list itself still arrives under the
  // representation chosen for the request.
  m.IntRep = {0, 1, 1, 1};
}

// ---- Both

void NegotiateSession(TNetServiceContext& context, bool passwordChange) {
  // The steps depend on each other: the first reply gives the version and character sets, from
  // these come the session character set and the time zone byte, and the second message sends
  // both.
  TNetMarshaller& m = context.GetMarshaller();
  m.IntRep[1] = 2;
  m.IntRep[2] = 1;
  SendProtocolRequest(m);
  ReadProtocolReply(context);

  const uint16_t utf8 = Utf8CharsetIdForVersion(context.VersionNumber);
  // With no character set requested, the UTF-8 id that fits the server version is used. A
  // requested UTF-8 id isn't taken literally: a server on 871 or 873 gets its own id back, so a
  // request for 871 becomes 873 against an 873 server, and other servers get the version's id. A
  // request for a character set other than UTF-8 is kept.
  if (context.SessionCharsetId == 0) {
    context.SessionCharsetId = utf8;
  } else if (IsUtf8CharsetId(context.SessionCharsetId)) {
    const uint16_t server = context.ServerCharsetId;
    context.SessionCharsetId = server == 871 || server == 873 ? server : utf8;
  }

  const uint8_t ttc = context.TtcVersion;
  // TTC version 15 corresponds to field version 9, that is 12200 in the table. From there on
  // MaxStringSize is 32767 while MaxVarchar remains 4000.
  context.MaxIdentifierLength = ttc >= 15 ? 128 : 30;
  context.MaxVarchar = ttc >= 5 ? 4000 : 2000;
  context.MaxStringSize = ttc >= 15 ? 32767 : context.MaxVarchar;

  // Computed once and passed to both calls, because the reply is compared with the very byte that
  // was sent.
  const uint8_t timeZoneByte = NetTimeZoneByte(ttc, context.ServerCompileCaps.size());
  SendDataTypeRequest(context, timeZoneByte, passwordChange);
  ReadDataTypeReply(context, timeZoneByte);

  // Filled last, when the session character set is settled and both exchanges have succeeded.
  TNetSessionCharsets& charsets = context.Charsets;
  charsets.SetTtcVersion(ttc);
  charsets.SetCompatibilityVersion(context.VersionNumber);
  charsets.SetServerCharsetId(context.ServerCharsetId);
  charsets.SetServerNcharCharsetId(context.ServerNcharsetId);
  charsets.SetSessionCharsetId(context.SessionCharsetId);
}

}  // namespace kx

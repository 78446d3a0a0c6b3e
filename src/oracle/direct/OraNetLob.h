// LOB and BFILE locators of direct mode and the LOB function call that
// reads, writes and manages their values on the server.
//
// A TNetLobLocator is the descriptor behind an OCI LOB locator (descriptor
// types 50 and 56): the locator image the server handed out for a CLOB,
// NCLOB, BLOB or BFILE, stored and sent back byte for byte, plus the client
// state of a piecewise read, a temporary LOB, an open BFILE and the length
// and data that came with the row (the prefetch record).  Each operation
// reaches the server through one TNetLobOperation (TTC function 96), made,
// sent, answered and freed inside the operation; trimming runs a PL/SQL
// block instead.  Every operation returns an OCI status: server errors come
// back as the call's status with the error handle filled, and the failures
// of reading a reply go through the service context's MapException.
//
// The locator owns its prefetch record; the service context must outlive
// every operation that uses it.  Neither class is locked: one thread drives
// a connection at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/KxTypes.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetHandles.h"
#include "oracle/direct/OraNetMarshal.h"
#include "oracle/direct/OraNetParams.h"

namespace kx {

class Encoding;
class TNetMarshaller;
class TNetServiceContext;

// LOB types (external type codes); 112 and 115 hold characters.
inline constexpr uint16_t kNetLobClob = 112;
inline constexpr uint16_t kNetLobBlob = 113;
inline constexpr uint16_t kNetLobBfile = 114;
inline constexpr uint16_t kNetLobCfile = 115;

// Descriptor types of DirectOCIDescriptorAlloc.
inline constexpr uint32_t kNetDescriptorLob = 50;
inline constexpr uint32_t kNetDescriptorFile = 56;

// Attribute 45 (OCI_ATTR_LOBEMPTY): 4 bytes, only stored.
inline constexpr uint32_t kNetAttrLobEmpty = 45;

// LOB operation codes of function 96.
inline constexpr uint32_t kNetLobOpGetLength = 0x1;
inline constexpr uint32_t kNetLobOpRead = 0x2;
inline constexpr uint32_t kNetLobOpWrite = 0x40;
inline constexpr uint32_t kNetLobOpFileOpen = 0x100;
inline constexpr uint32_t kNetLobOpCreateTemporary = 0x110;
inline constexpr uint32_t kNetLobOpFreeTemporary = 0x111;
inline constexpr uint32_t kNetLobOpFileClose = 0x200;
inline constexpr uint32_t kNetLobOpFileExists = 0x800;

// Message 14 carries LOB data, both ways: UB1 14, then a CLR.
inline constexpr uint8_t kNetMessageLobData = 14;

// Bytes of the locator image this side reads or writes (offsets from 0,
// 16-bit values big-endian); the rest is the server's and travels as
// received.
//   0-1      image length less 2
//   4 & 0x80 and 7 & 0x01   both set: a temporary LOB
//   6 & 0x80 the LOB's character set is variable-width: its data travels
//            as UTF-16
//   94-95    length of a value held inside the image
//   101      1: the image holds the value (looked at only in an image
//            longer than 101 bytes)
//   102 on   that value
//   BFILE: 16-17 directory alias length D, 18 the alias, 18 + D the file
//          name length F (2 bytes), 20 + D the file name
inline constexpr size_t kLobImageFlags1 = 4;
inline constexpr size_t kLobImageFlags3 = 6;
inline constexpr size_t kLobImageFlags4 = 7;
inline constexpr uint8_t kLobImageTemporary1 = 0x80;
inline constexpr uint8_t kLobImageTemporary4 = 0x01;
inline constexpr uint8_t kLobImageVariableWidth = 0x80;
inline constexpr size_t kLobImageInlineLength = 94;
inline constexpr size_t kLobImageInlineFlag = 101;
inline constexpr size_t kLobImageInlineValue = 102;
inline constexpr size_t kLobImageDirectory = 16;
// A temporary LOB's image as sent to be created: 40 bytes, byte 1 84; a
// BFILE image as sent to ask whether the file exists: 86 bytes, byte 1 84.
inline constexpr size_t kLobTemporaryImageSize = 40;
inline constexpr size_t kLobFileImageSize = 86;
inline constexpr uint8_t kLobImageMarker = 84;

class TNetLobLocator : public TNetDescriptor {
  KX_DECLARE_CLASS(TNetLobLocator, TNetDescriptor)

 public:
  // A locator of descriptor type 50 (LobType 0 until filled) or 56 (114).
  TNetLobLocator(TNetHandle* owner, uint32_t descriptorType);
  // A locator of a known type and form (fetch, object images).
  TNetLobLocator(TNetHandle* owner, uint16_t lobType, uint8_t charsetForm);

  // Attribute 45 stores EmptyValue (0 without a value); others go to the
  // base.
  int32_t SetAttr(void* value, uint32_t size, uint32_t attribute, TNetErrorHandle* errorHandle) override;

  // The LOB part of a row ahead of its locator, for a define with LOB
  // prefetch: UB4 length, UB4 chunk size; with a prefetch size, for a CLOB
  // a UB1 flag (1: UB2 character set follows) and a UB1, then the data as
  // a CLR, dropped when the LOB is longer than the prefetch size.
  static std::unique_ptr<TNetLobPrefetch> ReadPrefetch(TNetMarshaller& marshaller, uint16_t defineType,
                                                       uint32_t prefetchSize);

  // A fetched LOB cell into this locator: the define's type and form (1 for
  // 0), the cell's bytes and prefetch record (moved), the temporary flag of
  // the image.  length := the image length; indicator -1 (and length 0)
  // unless the image holds more than 3 bytes, its length bytes cover it and
  // one of bytes 3 .. L + 1 is not 0.
  void TakeCell(uint16_t dataType, uint8_t charsetForm, TNetCell& cell, int16_t& indicator, uint32_t& length);

  bool IsCharacter() const { return LobType == kNetLobClob || LobType == kNetLobCfile; }
  bool IsFile() const { return LobType == kNetLobBfile || LobType == kNetLobCfile; }
  // Bytes 4 and 7 of the image mark a temporary LOB.
  bool ImageIsTemporary() const;

  // ---- operations (OCI statuses)

  int32_t GetLength(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t& length);
  // Amount 0 on entry reads piecewise: 99 while data remains.  Amount is
  // in characters for a character LOB (bytes of a binary one) both ways.
  int32_t Read(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t& amount, uint32_t offset,
               uint8_t* buffer, uint32_t bufferLength, uint16_t charsetId, uint8_t charsetForm);
  int32_t Write(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t& amount, uint32_t offset,
                const uint8_t* buffer, uint32_t bufferLength, uint16_t charsetId, uint8_t charsetForm);
  int32_t Trim(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t newLength);
  int32_t CreateTemporary(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint16_t charsetId,
                          uint8_t charsetForm, uint8_t lobKind, bool cache, uint16_t duration);
  int32_t FreeTemporary(TNetServiceContext* context, TNetErrorHandle* errorHandle);
  int32_t FileExists(TNetServiceContext* context, TNetErrorHandle* errorHandle, bool& exists);
  int32_t FileOpen(TNetServiceContext* context, TNetErrorHandle* errorHandle);
  int32_t FileClose(TNetServiceContext* context, TNetErrorHandle* errorHandle);
  // Each part whose buffer and length are given: its length out; -1 when
  // the capacity given is smaller, after writing the length.
  int32_t GetFileName(uint8_t* directory, uint16_t* directoryLength, uint8_t* fileName, uint16_t* fileNameLength) const;
  // A null part keeps the image's current value.
  int32_t SetFileName(const uint8_t* directory, uint16_t directoryLength, const uint8_t* fileName,
                      uint16_t fileNameLength);

  TBytes Locator;
  uint16_t LobType = 0;
  uint32_t EmptyValue = 0;
  uint32_t PollOffset = 0;
  uint8_t IsTemporary = 0;
  uint16_t Duration = 0;
  uint8_t Cached = 0;
  uint8_t CharsetForm = 1;
  uint32_t LobLength = 0;
  std::unique_ptr<TNetLobPrefetch> Prefetch;
  uint8_t FileOpened = 0;

 private:
  // The encoding of the LOB's data on the wire and the character-set id
  // sent with it.
  const Encoding* LobDataEncoding(TNetServiceContext& context, bool forRead, uint8_t charsetForm,
                                  uint16_t& charsetId) const;
  int32_t ReadChunk(TNetServiceContext& context, TNetErrorHandle* errorHandle, uint32_t& amount, uint32_t& offset,
                    uint8_t* buffer, uint32_t bufferLength, uint16_t charsetId, uint8_t charsetForm);
  int32_t SimpleCall(TNetServiceContext* context, TNetErrorHandle* errorHandle, uint32_t operation);

  // The received bytes of a piece that is converted, kept from one piece of
  // a piecewise read to the next (its capacity is what earlier pieces
  // brought) and freed when the read ends.
  TBytes FPieceBytes;
  // The last piece read from the server moved all it was asked for: more
  // may follow, whatever the stated length says.
  bool FLastPieceFull = false;
};

// One LOB function call (function 96).
class TNetLobOperation : public TKxObject {
  KX_DECLARE_CLASS(TNetLobOperation, TKxObject)

 public:
  // sourceLocator is shared: the reply rewrites sourceLength bytes of it
  // from sourceStart in place.
  TNetLobOperation(TNetServiceContext& context, uint32_t operation, TBytes* sourceLocator, uint32_t sourceStart,
                   uint32_t sourceLength);

  void SetData(uint8_t* buffer, uint32_t size);
  // The call message (see OraNetLob.cpp for its layout).
  void WriteRequest();
  // Message 14 with DataSize bytes of DataBuffer.
  void WriteData();
  // The reply up to its end-of-call or call status; failures become the
  // status through MapException.
  int32_t ReadReply(TNetErrorHandle* errorHandle);
  // SendPiggybacks (when asked), WriteRequest, WriteData (when data is
  // given for a write), then ReadReply; failures of the sending through
  // MapException as well.
  int32_t Run(TNetErrorHandle* errorHandle, bool piggybacks, bool withData);

  TNetMarshaller* Marshaller;
  TNetServiceContext* ServiceContext;
  uint8_t WantFlag = 0;
  uint8_t SendAmount = 0;
  uint16_t CharsetId = 0;
  TBytes DestLocator;
  uint32_t DestOffset = 0;
  uint32_t DestLength = 0;
  uint16_t ResultFlag = 0;
  uint32_t Amount = 0;
  uint32_t Operation;
  TBytes ScnArray;
  TBytes* SourceLocator;
  uint32_t SourceLength;
  uint32_t SourceStart;
  uint32_t SourceOffset = 0;
  uint8_t* DataBuffer = nullptr;
  uint32_t DataSize = 0;
  TBytes ReceivedData;
  // The most bytes ReceivedData takes from one data message.
  int32_t ReceiveLimit = NetDefaultValueLimit();

 private:
  void ReadReturnValues();
  void ReadLobData(uint32_t capacity);
};

// ---- the routines behind the function table

int32_t DirectOCILobCharSetForm(void* environment, void* errorHandle, const void* locator, uint8_t* form);
int32_t DirectOCILobCreateTemporary(void* serviceContext, void* errorHandle, void* locator, uint16_t charsetId,
                                    uint8_t charsetForm, uint8_t lobType, int32_t cache, uint16_t duration);
int32_t DirectOCILobFreeTemporary(void* serviceContext, void* errorHandle, void* locator);
// Writes -1 (not 1) for a temporary LOB, else 0.
int32_t DirectOCILobIsTemporary(void* environment, void* errorHandle, void* locator, int32_t* isTemporary);
int32_t DirectOCILobFileClose(void* serviceContext, void* errorHandle, void* file);
int32_t DirectOCILobFileExists(void* serviceContext, void* errorHandle, void* file, int32_t* flag);
int32_t DirectOCILobFileGetName(void* environment, void* errorHandle, const void* file, void* directory,
                                uint16_t* directoryLength, void* fileName, uint16_t* fileNameLength);
// File locators only (else -1): 1 when opened through FileOpen.
int32_t DirectOCILobFileIsOpen(void* serviceContext, void* errorHandle, void* file, int32_t* flag);
// The mode is not used.
int32_t DirectOCILobFileOpen(void* serviceContext, void* errorHandle, void* file, uint8_t mode);
// -1 without recording an error when *file holds no locator.
int32_t DirectOCILobFileSetName(void* environment, void* errorHandle, void** file, const void* directory,
                                uint16_t directoryLength, const void* fileName, uint16_t fileNameLength);
int32_t DirectOCILobGetLength(void* serviceContext, void* errorHandle, void* locator, uint32_t* length);
// 1 when the locator holds an image.
int32_t DirectOCILobLocatorIsInit(void* environment, void* errorHandle, const void* locator, int32_t* isInitialized);
// The callback arguments are not used.
int32_t DirectOCILobRead(void* serviceContext, void* errorHandle, void* locator, uint32_t* amount, uint32_t offset,
                         void* buffer, uint32_t bufferLength, void* context, TOCICallbackLobRead callback,
                         uint16_t charsetId, uint8_t charsetForm);
int32_t DirectOCILobTrim(void* serviceContext, void* errorHandle, void* locator, uint32_t newLength);
// The piece and callback arguments are not used.
int32_t DirectOCILobWrite(void* serviceContext, void* errorHandle, void* locator, uint32_t* amount, uint32_t offset,
                          void* buffer, uint32_t bufferLength, uint8_t piece, void* context,
                          TOCICallbackLobWrite callback, uint16_t charsetId, uint8_t charsetForm);

void RegisterDirectOCILobRoutines();
void UnregisterDirectOCILobRoutines();

}  // namespace kx

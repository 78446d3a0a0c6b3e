// XMLType values turned into text or a CLOB and made from them, by
// anonymous PL/SQL blocks on the value's service context: the server alone
// knows how to parse and print XML, so the value is only ever its image.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetLob.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"

namespace kx {

namespace {

constexpr const char* SXmlFromText = "DECLARE VAL VARCHAR2(4000) := :1; BEGIN :2 := XMLTYPE(VAL); END;";
constexpr const char* SXmlFromClob = "DECLARE VAL CLOB := :1; BEGIN :2 := XMLTYPE(VAL); END;";
constexpr const char* SXmlToClob = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.GetClobVal; END;";
constexpr const char* SXmlToText = "DECLARE XML SYS.XMLTYPE := :1; BEGIN :2 := XML.GetStringVal; END;";

constexpr uint16_t kXmlText = 1;
constexpr uint16_t kXmlClob = 112;
// GetStringVal's result: the largest VARCHAR2 of a PL/SQL block.
constexpr uint16_t kXmlTextBuffer = 16384;

// A successful block whose result stayed null: no data.
int32_t NullResult(int32_t status, int16_t indicator) {
  return status == OCI_SUCCESS && indicator == -1 ? OCI_NO_DATA : status;
}

}  // namespace

int32_t XmlTypeFromText(TNetServiceContext& context, const std::string& text, TNetXmlTypeValue& value,
                        TNetErrorHandle* errorHandle) {
  TNetBlockRun block(context, SXmlFromText, errorHandle);
  block.BindText(1, text);
  block.BindValue(2, value);
  return block.Execute();
}

int32_t XmlTypeFromClob(TNetServiceContext& context, TNetLobLocator& clob, TNetXmlTypeValue& value,
                        TNetErrorHandle* errorHandle) {
  TNetBlockRun block(context, SXmlFromClob, errorHandle);
  void* locator = clob.AsHandle();
  int16_t indicator = 0;
  block.Bind(1, &locator, sizeof locator, kXmlClob, &indicator, nullptr);
  block.BindValue(2, value);
  return block.Execute();
}

int32_t XmlTypeToClob(TNetServiceContext& context, TNetXmlTypeValue& value, TNetErrorHandle* errorHandle,
                      std::unique_ptr<TNetLobLocator>& clob) {
  clob.reset();
  TNetBlockRun block(context, SXmlToClob, errorHandle);
  block.BindValue(1, value);
  auto locator = std::make_unique<TNetLobLocator>(context.Environment(), kXmlClob, 1);
  void* handle = locator->AsHandle();
  int16_t indicator = -1;
  block.Bind(2, &handle, sizeof handle, kXmlClob, &indicator, nullptr);
  // The indicator is read after the block ran: taken in the same call as
  // Execute, its value could be read before the reply set it.
  const int32_t executed = block.Execute();
  const int32_t status = NullResult(executed, indicator);
  if (status == OCI_SUCCESS) clob = std::move(locator);
  return status;
}

int32_t XmlTypeToText(TNetServiceContext& context, TNetXmlTypeValue& value, TNetErrorHandle* errorHandle,
                      std::string& text) {
  text.clear();
  TNetBlockRun block(context, SXmlToText, errorHandle);
  block.BindValue(1, value);
  std::string buffer(kXmlTextBuffer, '\0');
  int16_t indicator = -1;
  uint16_t length = 0;
  block.Bind(2, buffer.data(), kXmlTextBuffer, kXmlText, &indicator, &length);
  const int32_t executed = block.Execute();
  const int32_t status = NullResult(executed, indicator);
  if (status == OCI_SUCCESS) text.assign(buffer.data(), std::min<size_t>(length, buffer.size()));
  return status;
}

}  // namespace kx

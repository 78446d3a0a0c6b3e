// Replays the checked-in fuzz corpus (tests/fuzz/corpus/<target>/) through
// the fuzz targets' entry functions under the sanitizers of this build: an
// input that once crashed, leaked or read out of bounds must not again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define LLVMFuzzerTestOneInput FuzzNetMarshal
#include "../../fuzz/FuzzNetMarshal.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetCharset
#include "../../fuzz/FuzzNetCharset.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetRowid
#include "../../fuzz/FuzzNetRowid.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetCrypt
#include "../../fuzz/FuzzNetCrypt.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetCallStatus
#include "../../fuzz/FuzzNetCallStatus.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetNegotiation
#include "../../fuzz/FuzzNetNegotiation.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetPacket
#include "../../fuzz/FuzzNetPacket.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetAno
#include "../../fuzz/FuzzNetAno.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetRowData
#include "../../fuzz/FuzzNetRowData.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetStatementReply
#include "../../fuzz/FuzzNetStatementReply.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetDescribeReply
#include "../../fuzz/FuzzNetDescribeReply.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetLobReply
#include "../../fuzz/FuzzNetLobReply.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetImage
#include "../../fuzz/FuzzNetImage.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetExecuteRows
#include "../../fuzz/FuzzNetExecuteRows.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetTypeDictionary
#include "../../fuzz/FuzzNetTypeDictionary.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetAddress
#include "../../fuzz/FuzzNetAddress.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzConnectionString
#include "../../fuzz/FuzzConnectionString.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetLogonReply
#include "../../fuzz/FuzzNetLogonReply.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetOpaqueValue
#include "../../fuzz/FuzzNetOpaqueValue.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetProxyReply
#include "../../fuzz/FuzzNetProxyReply.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetHttpReply
#include "../../fuzz/FuzzNetHttpReply.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzNetXmlText
#include "../../fuzz/FuzzNetXmlText.cpp"
#undef LLVMFuzzerTestOneInput

namespace kx {
namespace {

using TFuzzEntry = int (*)(const uint8_t* data, size_t size);

struct TTarget {
  const char* Name;
  TFuzzEntry Entry;
};

const TTarget kTargets[] = {
    {"net_marshal", FuzzNetMarshal},
    {"net_charset", FuzzNetCharset},
    {"net_rowid", FuzzNetRowid},
    {"net_crypt", FuzzNetCrypt},
    {"net_call_status", FuzzNetCallStatus},
    {"net_negotiation", FuzzNetNegotiation},
    {"net_packet", FuzzNetPacket},
    {"net_ano", FuzzNetAno},
    {"net_row_data", FuzzNetRowData},
    {"net_statement_reply", FuzzNetStatementReply},
    {"net_describe_reply", FuzzNetDescribeReply},
    {"net_lob_reply", FuzzNetLobReply},
    {"net_image", FuzzNetImage},
    {"net_execute_rows", FuzzNetExecuteRows},
    {"net_type_dictionary", FuzzNetTypeDictionary},
    {"net_address", FuzzNetAddress},
    {"connection_string", FuzzConnectionString},
    {"net_logon_reply", FuzzNetLogonReply},
    {"net_opaque_value", FuzzNetOpaqueValue},
    {"net_proxy_reply", FuzzNetProxyReply},
    {"net_http_reply", FuzzNetHttpReply},
    {"net_xml_text", FuzzNetXmlText},
};

std::filesystem::path CorpusRoot() { return std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus"; }

TEST(FuzzReplayTest, CheckedInCorpusRunsClean) {
  for (const TTarget& target : kTargets) {
    const std::filesystem::path dir = CorpusRoot() / target.Name;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    EXPECT_GE(files.size(), 10u) << target.Name;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      SCOPED_TRACE(file.string());
      EXPECT_EQ(target.Entry(data.data(), data.size()), 0);
    }
  }
}

}  // namespace
}  // namespace kx

// The dictionary source of type descriptors: the server's pickler package
// for a type's shape, and SYS.ALL_TYPES, SYS.ALL_TYPE_ATTRS and
// SYS.ALL_COLL_TYPES for what the shape leaves out.  Each request runs on a
// statement of its own over the service context.
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/CLREncoding.h"
#include "core/KxFormat.h"
#include "core/KxUtf.h"
#include "oracle/call/OraCallProto.h"
#include "oracle/direct/OraNetCharset.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetStatement.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx {

namespace {

constexpr uint16_t kDictText = 1;
constexpr uint16_t kDictInteger = 3;
constexpr uint16_t kDictDefineText = 9;
constexpr uint16_t kDictRaw = 23;
constexpr uint16_t kDictLongRaw = 24;
// The shape and layout outputs are LONG RAW of any length: they are taken
// piece by piece, each piece at most this long, into a buffer that grows.
constexpr uint32_t kDictPieceSize = 32768;
constexpr int32_t kDictLongUnbounded = INT32_MAX;
constexpr int32_t kDictPieceContinue = -24200;
constexpr uint8_t kDictPieceOne = 0;
constexpr size_t kDictOidSize = 16;

// A whole LONG RAW out value gathered from its pieces.
struct TLongOutput {
  TBytes Bytes;
  size_t Used = 0;
  uint32_t Room = 0;
  int16_t Indicator = -1;
  uint16_t ReturnCode = 0;

  // What arrived: the pieces before the last and the last piece's length.
  TBytes Take() {
    if (Indicator != 0) return {};
    Bytes.resize(std::min(Bytes.size(), Used + Room));
    return std::move(Bytes);
  }

  static int32_t Piece(void* context, void*, uint32_t, uint32_t, void** buffer, uint32_t** length, uint8_t* piece,
                       void** indicator, uint16_t** returnCode) {
    auto& out = *static_cast<TLongOutput*>(context);
    // The room of the piece before holds what was delivered into it.
    out.Used = *piece == kDictPieceOne ? 0 : out.Used + out.Room;
    out.Bytes.resize(out.Used + kDictPieceSize);
    out.Room = kDictPieceSize;
    *buffer = out.Bytes.data() + out.Used;
    *length = &out.Room;
    *indicator = &out.Indicator;
    *returnCode = &out.ReturnCode;
    return kDictPieceContinue;
  }
};

constexpr const char* kShapeBlockWithSchema =
    "begin :1 := sys.dbms_pickler.get_type_shape(:2,:3,:4,:5,:6,:7); end;";
constexpr const char* kShapeBlockCurrentSchema =
    "begin :1 := sys.dbms_pickler.get_type_shape(SYS_CONTEXT('USERENV','CURRENT_SCHEMA'),:3,:4,:5,:6,:7); end;";
constexpr const char* kNamesQuery =
    "SELECT OWNER, TYPE_NAME, SUPERTYPE_OWNER, SUPERTYPE_NAME FROM SYS.ALL_TYPES WHERE TYPE_OID = :1";
constexpr const char* kAttrsQuery =
    "SELECT ATTR_NAME, ATTR_TYPE_OWNER, ATTR_TYPE_NAME, CHARACTER_SET_NAME, CHAR_USED FROM SYS.ALL_TYPE_ATTRS "
    "WHERE OWNER = :1 AND TYPE_NAME = :2 ORDER BY ATTR_NO";
constexpr const char* kSubtypesQuery =
    "SELECT OWNER, TYPE_NAME FROM SYS.ALL_TYPES WHERE SUPERTYPE_OWNER = :1 AND SUPERTYPE_NAME = :2";
// The direct subtypes of one type read in one fetch; a wider hierarchy
// keeps the rest unloaded (their images read as the supertype).
constexpr uint32_t kSubtypesMax = 256;
constexpr const char* kElementQuery =
    "SELECT ELEM_TYPE_OWNER, ELEM_TYPE_NAME FROM SYS.ALL_COLL_TYPES WHERE OWNER = :1 AND TYPE_NAME = :2";
constexpr const char* kElementCharUsedQuery =
    "SELECT CHAR_USED FROM SYS.ALL_COLL_TYPES WHERE OWNER = :1 AND TYPE_NAME = :2";

// A dictionary reply with some rows but fewer than the type needs.
constexpr int32_t kDictShortReplyCode = 1403;
constexpr const char* SDictShortReply = "ORA-01403: no data found (%s of %s rows of the type dictionary)";

// The releases from which a type may be named without its schema in the
// first form of the block.
constexpr int32_t kShapeSchemaRelease = 9999;

class TDictionaryTypeSource : public TNetTypeSource {
 public:
  explicit TDictionaryTypeSource(TNetServiceContext& context) : FContext(context) {}

  TNetTypeShape GetTypeShape(const std::string& schema, const std::string& name) override {
    TStatementRun run(FContext);
    const bool withSchema = !schema.empty() || FContext.ServerVersion > kShapeSchemaRelease;
    run.Prepare(withSchema ? kShapeBlockWithSchema : kShapeBlockCurrentSchema);
    TNetTypeShape shape;
    int32_t result = 0;
    int16_t resultIndicator = -1;
    run.BindInteger(1, &result, &resultIndicator);
    TBytes schemaBytes, nameBytes;
    int16_t schemaIndicator = -1, nameIndicator = 0;
    // Binds go by position among the placeholders the text has: without
    // :2 the name is the second.
    uint32_t position = 2;
    if (withSchema) {
      schemaBytes = WireText(schema);
      if (!schema.empty()) schemaIndicator = 0;
      run.BindText(position++, schemaBytes, &schemaIndicator);
    }
    nameBytes = WireText(name);
    run.BindText(position++, nameBytes, &nameIndicator);
    shape.Oid.assign(kDictOidSize, 0);
    int16_t oidIndicator = -1;
    uint16_t oidLength = kDictOidSize;
    run.Bind(position++, shape.Oid.data(), static_cast<int32_t>(kDictOidSize), kDictRaw, &oidIndicator, &oidLength);
    int16_t versionIndicator = -1;
    run.BindInteger(position++, &shape.Version, &versionIndicator);
    TLongOutput description, layout;
    run.BindLongOutput(position++, description);
    run.BindLongOutput(position++, layout);
    run.Execute(1);
    shape.Result = resultIndicator == 0 ? result : 0;
    shape.Oid.resize(oidIndicator == 0 ? std::min<size_t>(oidLength, kDictOidSize) : 0);
    shape.Description = description.Take();
    shape.Layout = layout.Take();
    return shape;
  }

  TNetTypeNames LoadNames(std::span<const uint8_t> oid) override {
    TStatementRun run(FContext);
    run.Prepare(kNamesQuery);
    TBytes oidBytes(oid.begin(), oid.end());
    int16_t oidIndicator = 0;
    uint16_t oidLength = static_cast<uint16_t>(oidBytes.size());
    run.Bind(1, oidBytes.data(), static_cast<int32_t>(oidBytes.size()), kDictRaw, &oidIndicator, &oidLength);
    const auto rows = run.Query(4, 1, 1);
    TNetTypeNames names;
    names.Schema = rows[0][0];
    names.Name = rows[0][1];
    names.SuperSchema = rows[0][2];
    names.SuperName = rows[0][3];
    return names;
  }

  std::vector<TNetTypeAttrRow> LoadAttributes(const std::string& schema, const std::string& name,
                                              int32_t count) override {
    TStatementRun run(FContext);
    PrepareForType(run, kAttrsQuery, schema, name);
    std::vector<TNetTypeAttrRow> result;
    // A row for every top-level attribute: a type whose attributes stayed
    // unnamed could not be read by name.
    const auto need = static_cast<uint32_t>(std::max(count, 1));
    for (const auto& row : run.Query(5, need, need))
      result.push_back({row[0], row[1], row[2], row[3], row[4]});
    return result;
  }

  std::pair<std::string, std::string> LoadElementType(const std::string& schema, const std::string& name) override {
    TStatementRun run(FContext);
    PrepareForType(run, kElementQuery, schema, name);
    const auto rows = run.Query(2, 1, 1);
    return {rows[0][0], rows[0][1]};
  }

  std::string LoadElementCharUsed(const std::string& schema, const std::string& name) override {
    TStatementRun run(FContext);
    PrepareForType(run, kElementCharUsedQuery, schema, name);
    return run.Query(1, 1, 1)[0][0];
  }

  std::vector<std::pair<std::string, std::string>> LoadSubtypes(const std::string& schema,
                                                                const std::string& name) override {
    TStatementRun run(FContext);
    PrepareForType(run, kSubtypesQuery, schema, name);
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& row : run.Query(2, kSubtypesMax, 0)) result.emplace_back(row[0], row[1]);
    return result;
  }

 private:
  // A name as the program's UTF-8 text, which its bind names as such: the
  // server reads it whatever set the session announced.
  static TBytes WireText(const std::string& text) { return TBytes(text.begin(), text.end()); }

  // One statement on the context; every status other than success (and
  // success with information) raises the error it left.
  class TStatementRun {
   public:
    explicit TStatementRun(TNetServiceContext& context)
        : FContext(context), FErrors(&context), FStatement(&context) {
      FStatement.ServiceContext = &context;
    }

    void Prepare(const char* text) {
      FStatement.SqlText = text;
      Check(FStatement.Prepare(&FErrors));
    }
    void Bind(uint32_t position, void* value, int32_t size, uint16_t dataType, int16_t* indicator,
              uint16_t* length) {
      TNetBind* bind = nullptr;
      Check(FStatement.BindByPos(&FErrors, &bind, position, value, size, dataType, indicator, length, 0, nullptr));
      if (dataType == kDictText) {
        const uint16_t session = FContext.Charsets.GetCharsetId();
        bind->CharsetId = IsUtf8CharsetId(session) ? session : Utf8CharsetIdForVersion(FContext.VersionNumber);
      }
    }
    void BindText(uint32_t position, TBytes& bytes, int16_t* indicator) {
      FLengths.push_back(static_cast<uint16_t>(std::min<size_t>(bytes.size(), UINT16_MAX)));
      Bind(position, bytes.empty() ? nullptr : bytes.data(), static_cast<int32_t>(bytes.size()), kDictText,
           indicator, &FLengths.back());
    }
    // An out-only LONG RAW of any length, taken by pieces into output.
    void BindLongOutput(uint32_t position, TLongOutput& output) {
      TNetBind* bind = nullptr;
      Check(FStatement.BindByPos(&FErrors, &bind, position, nullptr, kDictLongUnbounded, kDictLongRaw,
                                 &output.Indicator, nullptr, 0, nullptr));
      bind->SetDynamic(nullptr, nullptr, &output, reinterpret_cast<void*>(&TLongOutput::Piece));
    }
    // Binds text the run keeps; null binds a null.
    void BindOwnText(uint32_t position, TBytes bytes, bool null) {
      FTexts.push_back(std::move(bytes));
      FIndicators.push_back(null ? -1 : 0);
      BindText(position, FTexts.back(), &FIndicators.back());
    }
    void BindInteger(uint32_t position, int32_t* value, int16_t* indicator) {
      Bind(position, value, sizeof *value, kDictInteger, indicator, nullptr);
    }
    void Execute(uint32_t iterations) { Check(FStatement.Execute(&FErrors, iterations, 0, 0)); }

    // Runs the query and fetches up to `rows` rows of `columns` texts.  A
    // reply with fewer than `need` rows raises: the server's error when it
    // gave one, else ORA-01403 when no row came, else kDictShortReplyCode
    // (a fetch may report success and deliver fewer rows than asked).
    std::vector<std::vector<std::string>> Query(uint32_t columns, uint32_t rows, uint32_t need) {
      Execute(0);
      // (maximum identifier length + 1) characters, two bytes each in a
      // UTF-16 environment, rounded up to even.
      const int32_t chars = (FContext.TtcVersion >= 15 ? 128 : 30) + 1;
      const bool utf16 = FContext.Utf16();
      int32_t width = chars * (utf16 ? 2 : 1);
      width += width & 1;
      std::vector<std::vector<uint8_t>> buffers(columns, std::vector<uint8_t>(static_cast<size_t>(width) * rows));
      std::vector<std::vector<int16_t>> indicators(columns, std::vector<int16_t>(rows, -1));
      std::vector<std::vector<uint16_t>> lengths(columns, std::vector<uint16_t>(rows, 0));
      for (uint32_t c = 0; c < columns; ++c) {
        TNetDefine* define = nullptr;
        Check(FStatement.DefineByPos(&define, c + 1, buffers[c].data(), width, kDictDefineText,
                                     indicators[c].data(), lengths[c].data()));
        define->SetArrayOfStruct(static_cast<uint32_t>(width), sizeof(int16_t), sizeof(uint16_t), 0);
        // A define hands text over in the environment's form only when
        // asked to: UTF-16, whose lengths count units, in a UTF-16
        // environment.
        if (utf16) define->CharsetId = kOraCharsetUtf16;
      }
      const int32_t status = FStatement.Fetch(&FErrors, rows);
      if (status != OCI_NO_DATA) Check(status);
      // The rows the fetch wrote into the buffers: a row count the status
      // claims without the rows behind it leaves buffers unwritten.
      const uint32_t fetched = std::min(FStatement.DefineRow, rows);
      if (fetched < need) {
        if (fetched == 0) Check(OCI_ERROR);
        RaiseDBError(kDictShortReplyCode, Format(SDictShortReply, {IntToStr(fetched), IntToStr(need)}));
      }
      std::vector<std::vector<std::string>> result(fetched, std::vector<std::string>(columns));
      for (uint32_t r = 0; r < fetched; ++r)
        for (uint32_t c = 0; c < columns; ++c) {
          if (indicators[c][r] < 0) continue;
          const uint8_t* at = buffers[c].data() + static_cast<size_t>(width) * r;
          const size_t bytes = static_cast<size_t>(lengths[c][r]) * (utf16 ? 2 : 1);
          result[r][c] = ReadCallerText(utf16, at, std::min<size_t>(bytes, static_cast<size_t>(width)));
        }
      return result;
    }

   private:
    void Check(int32_t status) {
      if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) return;
      if (FErrors.Code == 0) FErrors.SetError(1403, "ORA-01403: no data found\n");
      RaiseDBError(FErrors.Code, FErrors.Message);
    }

    TNetServiceContext& FContext;
    TNetErrorHandle FErrors;
    TNetStatement FStatement;
    // Stable addresses: the statement keeps pointers to them.
    std::deque<uint16_t> FLengths;
    std::deque<TBytes> FTexts;
    std::deque<int16_t> FIndicators;
  };

  // Prepares one of the queries whose binds are a type's schema (null when
  // empty) and name.
  void PrepareForType(TStatementRun& run, const char* query, const std::string& schema,
                      const std::string& name) const {
    run.Prepare(query);
    run.BindOwnText(1, WireText(schema), schema.empty());
    run.BindOwnText(2, WireText(name), false);
  }

  TNetServiceContext& FContext;
};

}  // namespace

std::unique_ptr<TNetTypeSource> CreateDictionaryTypeSource(TNetServiceContext& context) {
  return std::make_unique<TDictionaryTypeSource>(context);
}

}  // namespace kx

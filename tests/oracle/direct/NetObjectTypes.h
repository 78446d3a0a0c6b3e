// Object types built by hand for the object tests and the image fuzz
// target: type descriptions written byte by byte from their documented
// layout (an 18-byte head, one code per attribute with its parameters, end
// code 42, then the final and prefix bytes at 11 + distance + 2 + 2 x
// count), parsed by the descriptor, with names and named types filled in
// as the dictionary would.  A service context without a transport carries
// the session values the picklers read.  Header-only.
#pragma once

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "core/KxTypes.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx::test {

// Attribute codes of the type description.
namespace shape {
inline constexpr uint8_t kChar = 1, kDate = 2, kNumber = 3, kFloat = 5, kVarchar2 = 7, kInteger = 8, kRef = 9,
                         kRaw = 19, kTimestamp = 21, kTimestampTZ = 23, kInterval = 24, kNamed = 27,
                         kCollection = 28, kClob = 29, kBlob = 30, kTimestampLTZ = 33, kBinaryFloat = 37,
                         kEmbedded = 39, kEnd = 42, kBinaryDouble = 45;
// Kind bytes of kNamed.
inline constexpr uint8_t kNamedOpaque = 58, kNamedObject = 250, kNamedCollection = 251;
}  // namespace shape

// A type description of version 3 around `codes` (which carry their own
// end codes), with the final byte and the prefix byte after them.
inline TBytes TypeShape(std::initializer_list<uint8_t> codes, bool notFinal = true, uint8_t prefixByte = 1,
                        bool opaque = false) {
  TBytes b(18, 0);
  b[5] = 3;
  b[10] = opaque ? 0xFF : 0;
  b.insert(b.end(), codes.begin(), codes.end());
  // The count at 8 is 0, so the flags sit at 11 + d + 2.
  const uint32_t distance = static_cast<uint32_t>(b.size()) - 13;
  for (int k = 0; k < 4; ++k) b[14 + static_cast<size_t>(k)] = static_cast<uint8_t>(distance >> (24 - 8 * k));
  b.push_back(notFinal ? 1 : 0);
  b.push_back(prefixByte);
  return b;
}

inline TBytes TypeOid(uint8_t seed) {
  TBytes oid(16);
  for (size_t k = 0; k < oid.size(); ++k) oid[k] = static_cast<uint8_t>(seed + k);
  return oid;
}

inline std::unique_ptr<TNetTypeDescriptor> MakeType(TNetServiceContext* context, std::string schema,
                                                    std::string name, const TBytes& description,
                                                    std::vector<std::string> attrNames = {}, uint8_t oidSeed = 0x10,
                                                    int32_t version = 1) {
  auto type = std::make_unique<TNetTypeDescriptor>(context, std::move(schema), std::move(name));
  type->ParseShape(description);
  type->ParseLayout(TBytes(8, 0));
  type->Oid = TypeOid(oidSeed);
  type->Version = version;
  const auto& all = type->AllAttributes();
  for (size_t i = 0; i < all.size() && i < attrNames.size(); ++i) all[i]->Name = attrNames[i];
  return type;
}

// Links attribute `index` (or the element, for -1) to its named type.
inline void LinkNamed(TNetTypeDescriptor& type, int32_t index, TNetTypeDescriptor& named) {
  TNetAttributeDescriptor& attr = index < 0 ? *type.Element() : *type.AllAttributes()[static_cast<size_t>(index)];
  attr.TypeDescriptor = &named;
  attr.TypeOid = named.Oid;
  if (index < 0) attr.TypeCode = static_cast<uint16_t>(named.Kind);
}

// AL32UTF8 database and session, AL16UTF16 national character set.
struct TObjectSession {
  explicit TObjectSession(uint8_t ttc = 11, int32_t dbZoneMinutes = 0) : Environment(0), Context(&Environment) {
    Context.TtcVersion = ttc;
    Context.ServerVersion = 19000;
    Context.DbTimeZoneMinutes = dbZoneMinutes;
    Context.Charsets.SetServerCharsetId(873);
    Context.Charsets.SetSessionCharsetId(873);
    Context.Charsets.SetServerNcharCharsetId(2000);
    Context.Charsets.SetTtcVersion(ttc);
  }

  TNetEnvironmentHandle Environment;
  TNetServiceContext Context;
};

// The dictionary of a small schema: HR.POINT (X, Y NUMBER), HR.NODE (V
// NUMBER, NEXT REF NODE), HR.POINTS (VARRAY(10) OF POINT).
class TFakeTypeSource : public TNetTypeSource {
 public:
  struct TType {
    TBytes Oid;
    TBytes Shape;
    std::vector<TNetTypeAttrRow> Attrs;
    std::pair<std::string, std::string> Element;
  };

  TFakeTypeSource() {
    Types["HR.POINT"] = {TypeOid(0x30), TypeShape({shape::kNumber, 0, 0, shape::kNumber, 0, 0, shape::kEnd}),
                         {{"X", "", "", "", ""}, {"Y", "", "", "", ""}}, {}};
    Types["HR.NODE"] = {TypeOid(0x40), TypeShape({shape::kNumber, 0, 0, shape::kRef, shape::kEnd}),
                        {{"V", "", "", "", ""}, {"NEXT", "HR", "NODE", "", ""}}, {}};
    Types["HR.POINTS"] = {TypeOid(0x50),
                          TypeShape({shape::kCollection, 0, 0, 0, 0, 0, 0, 0, 10, 3, shape::kEnd, shape::kNamed, 0, 0, 0, 0,
                                     shape::kNamedObject}),
                          {}, {"HR", "POINT"}};
  }

  TNetTypeShape GetTypeShape(const std::string& schema, const std::string& name) override {
    ++ShapeCalls;
    TNetTypeShape shape;
    const auto found = Types.find((schema.empty() ? "HR" : schema) + "." + name);
    if (found == Types.end() || Unshaped.count(found->first)) {
      shape.Result = 1;
      return shape;
    }
    shape.Oid = found->second.Oid;
    shape.Version = 1;
    shape.Description = found->second.Shape;
    shape.Layout = TBytes(8, 0);
    return shape;
  }
  TNetTypeNames LoadNames(std::span<const uint8_t> oid) override {
    for (const auto& [key, type] : Types)
      if (std::equal(type.Oid.begin(), type.Oid.end(), oid.begin(), oid.end()))
        return {"HR", key.substr(3), "", ""};
    RaiseDBError(1403, "ORA-01403: no data found\n");
  }
  std::vector<TNetTypeAttrRow> LoadAttributes(const std::string& schema, const std::string& name, int32_t) override {
    return Types.at(schema + "." + name).Attrs;
  }
  std::pair<std::string, std::string> LoadElementType(const std::string& schema, const std::string& name) override {
    return Types.at(schema + "." + name).Element;
  }

  std::map<std::string, TType> Types;
  // Types LoadNames names whose shape query finds nothing.
  std::set<std::string> Unshaped;
  int32_t ShapeCalls = 0;
};

// SYS.ANYDATA's and SYS.XMLTYPE's OIDs, as a server's dictionary gives them.
inline const TBytes kAnyDataOid = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x11};
inline const TBytes kXmlTypeOid = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01, 0x10};

// The schema above with the two opaque SYS types, found by name and by OID.
class TOpaqueTypeSource : public TFakeTypeSource {
 public:
  TOpaqueTypeSource() {
    const TBytes opaque = TypeShape({shape::kNamed, 0, 0, 0, 0, shape::kNamedOpaque, shape::kEnd}, true, 1, true);
    Types["SYS.ANYDATA"] = {kAnyDataOid, opaque, {}, {}};
    Types["SYS.XMLTYPE"] = {kXmlTypeOid, opaque, {}, {}};
  }
  TNetTypeNames LoadNames(std::span<const uint8_t> oid) override {
    if (std::equal(oid.begin(), oid.end(), kAnyDataOid.begin(), kAnyDataOid.end())) return {"SYS", "ANYDATA", "", ""};
    if (std::equal(oid.begin(), oid.end(), kXmlTypeOid.begin(), kXmlTypeOid.end())) return {"SYS", "XMLTYPE", "", ""};
    return TFakeTypeSource::LoadNames(oid);
  }
};

}  // namespace kx::test

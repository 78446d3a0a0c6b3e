// Fuzz target: object images read into values of a set of hand-made types,
// and type descriptions as the server's pickler package sends them.
//
// Input: a configuration byte (bits 0-3 the type: 0 scalars of every kind,
// 1 embedded objects, 2 a nested object, 3 a VARRAY(5) of NUMBER, 4 a
// nested table of VARCHAR2, 5 a VARRAY of objects, 6 XMLType, 7 ANYDATA,
// 8 and above: the rest of the input is a type description instead of an
// image; bit 4 TTC version 15 instead of 11; bit 5 a database zone of
// +5:30; bit 6 takes bits 0-3 from a second set of types: 0 BFILE and REF
// attributes, the rest a type description), then the image.  A read either fails with a direct-mode error or
// gives a value whose image reads back into an equal image.  A description
// either fails the same way or gives a type whose empty value writes an
// image that reads back.
#include <cstring>
#include <memory>
#include <vector>

#include "../oracle/direct/NetObjectTypes.h"
#include "FuzzSupport.h"
#include "core/KxExceptions.h"
#include "oracle/direct/OraNetObjects.h"
#include "oracle/direct/OraNetServiceContext.h"
#include "oracle/direct/OraNetSupport.h"

namespace kx::fuzz::image {

namespace sh = test::shape;

// The types, made once per session kind.
struct TImageTypes {
  explicit TImageTypes(uint8_t ttc, int32_t zone) : Session(ttc, zone) {
    TNetServiceContext* c = &Session.Context;
    Types.push_back(test::MakeType(
        c, "", "SCALARS",
        test::TypeShape({sh::kNumber, 0, 0, sh::kFloat, 20, sh::kVarchar2, 0, 40, 1, 0x03, 0x69, sh::kChar, 0, 10, 2,
                         0x07, 0xD0, sh::kDate, sh::kRaw, 0, 16, sh::kBinaryFloat, sh::kBinaryDouble, sh::kTimestamp,
                         6, sh::kTimestampTZ, 6, sh::kTimestampLTZ, 6, sh::kInterval, 7, 2, 0, sh::kInterval, 10, 2,
                         6, sh::kClob, sh::kBlob, sh::kInteger, sh::kEnd})));
    Types.push_back(test::MakeType(
        c, "", "EMBEDDED",
        test::TypeShape({sh::kNumber, 0, 0, sh::kEmbedded, sh::kDate, sh::kEmbedded, sh::kNumber, 0, 0, sh::kEnd,
                         sh::kVarchar2, 0, 9, 1, 0x03, 0x69, sh::kEnd, sh::kNumber, 0, 0, sh::kEnd},
                        false)));
    Inner = test::MakeType(c, "", "INNER", test::TypeShape({sh::kNumber, 0, 0, sh::kVarchar2, 0, 9, 1, 3, 0x69,
                                                            sh::kEnd}));
    Types.push_back(test::MakeType(
        c, "", "OUTER", test::TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedObject, sh::kDate, sh::kEnd})));
    test::LinkNamed(*Types.back(), 0, *Inner);
    Types.push_back(test::MakeType(
        c, "", "NUMS", test::TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 5, 3, sh::kEnd, sh::kNumber, 0, 0})));
    Types.push_back(test::MakeType(c, "", "NAMES",
                                   test::TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 0, 2, sh::kEnd,
                                                    sh::kVarchar2, 0, 20, 1, 0x03, 0x69})));
    Types.push_back(test::MakeType(c, "", "INNERS",
                                   test::TypeShape({sh::kCollection, 0, 0, 0, 0, 0, 0, 0, 100, 3, sh::kEnd,
                                                    sh::kNamed, 0, 0, 0, 0, sh::kNamedObject})));
    test::LinkNamed(*Types.back(), -1, *Inner);
    Types.push_back(test::MakeType(
        c, "SYS", "XMLTYPE", test::TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedOpaque, sh::kEnd}, true, 1, true)));
    Types.push_back(test::MakeType(
        c, "SYS", "ANYDATA", test::TypeShape({sh::kNamed, 0, 0, 0, 0, sh::kNamedOpaque, sh::kEnd}, true, 1, true)));
    // 31: a BFILE attribute.
    MoreTypes.push_back(
        test::MakeType(c, "", "LOCATORS", test::TypeShape({31, sh::kRef, sh::kNumber, 0, 0, 31, sh::kEnd})));
  }

  test::TObjectSession Session;
  std::unique_ptr<TNetTypeDescriptor> Inner;
  std::vector<std::unique_ptr<TNetTypeDescriptor>> Types;
  std::vector<std::unique_ptr<TNetTypeDescriptor>> MoreTypes;
};

TImageTypes& TypesFor(bool ttc15, bool zone) {
  static TImageTypes* types[4] = {};
  TImageTypes*& slot = types[(ttc15 ? 2 : 0) + (zone ? 1 : 0)];
  if (!slot) slot = new TImageTypes(ttc15 ? 15 : 11, zone ? 330 : 0);
  return *slot;
}

}  // namespace kx::fuzz::image

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::fuzz::image;
  fuzz::EnsureStarted();
  fuzz::TFuzzInput input(data, size);
  const uint8_t config = input.Byte();
  const std::span<const uint8_t> bytes = input.Rest();
  TImageTypes& types = TypesFor((config & 0x10) != 0, (config & 0x20) != 0);
  TNetEnvironmentHandle& environment = types.Session.Environment;

  const size_t which = config & 0x0F;
  const auto& set = (config & 0x40) ? types.MoreTypes : types.Types;
  if (which >= set.size()) {
    TNetTypeDescriptor type(&types.Session.Context, "", "T");
    if (!fuzz::ReadsCleanly([&] {
          type.ParseShape(bytes);
          type.ParseLayout(TBytes(8, 0));
        }))
      return 0;
    int64_t end = 0;
    for (const auto& attr : type.AllAttributes()) {
      KX_FUZZ_CHECK(attr->StorageSize >= 0);
      KX_FUZZ_CHECK(attr->StorageOffset == end);
      end += attr->StorageSize;
      KX_FUZZ_CHECK(attr->EmbeddedCount >= 0);
    }
    KX_FUZZ_CHECK(type.InstanceSize == end);
    std::unique_ptr<TNetObjectValue> value = type.CreateValue(&environment, kNetDurationSession);
    if (!value) return 0;
    TBytes image;
    if (!fuzz::ReadsCleanly([&] { image = type.Pickle(*value); })) return 0;
    std::unique_ptr<TNetObjectValue> back = type.CreateValue(&environment, kNetDurationSession);
    KX_FUZZ_CHECK(fuzz::ReadsCleanly([&] { type.Unpickle(image, *back); }));
    return 0;
  }

  const TNetTypeDescriptor& type = *set[which];
  std::unique_ptr<TNetObjectValue> value = type.CreateValue(&environment, kNetDurationSession);
  KX_FUZZ_CHECK(value != nullptr);
  if (!fuzz::ReadsCleanly([&] { type.Unpickle(bytes, *value); })) return 0;
  // What was read writes an image (unless a text is too long for one) that
  // reads back into the same image.
  TBytes image;
  if (!fuzz::ReadsCleanly([&] { image = type.Pickle(*value); })) return 0;
  std::unique_ptr<TNetObjectValue> again = type.CreateValue(&environment, kNetDurationSession);
  KX_FUZZ_CHECK(fuzz::ReadsCleanly([&] { type.Unpickle(image, *again); }));
  TBytes second;
  KX_FUZZ_CHECK(fuzz::ReadsCleanly([&] { second = type.Pickle(*again); }));
  KX_FUZZ_CHECK(second == image);
  return 0;
}

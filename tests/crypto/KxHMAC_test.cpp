/*
 * Checks THMAC from two sides: against a table of known results, and against MACs that OpenSSL
 * computes at run time for the same key and message. A THMAC is built from a hash class and a key.
 * A message then goes in either whole through ComputeHash, or piecewise through Update and
 * TransformFinalBlock, with the result read from HashValue. The tests that compare MACs turn both
 * sides into hex text, so a mismatch prints readably. Several tests keep one object for many
 * messages on purpose, because state left over from an earlier message would show up as a wrong
 * later result.
 */
#include "crypto/KxHMAC.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <random>

#include "HashTestUtil.h"
#include "core/KxExceptions.h"

namespace kx {
namespace {

using test::ForEachShaPath;
using test::FromHex;
using test::HashByName;
using test::Pattern;
using test::Text;
using test::ToHex;

// One known answer, held as text so that the table stays a plain constant array. FromHex turns the
// key and message into bytes when a test uses the row.
struct HmacRow {
  // The name handed to HashByName to find the hash class, so it must be spelled the way that
  // lookup expects. It is also printed when a row fails.
  const char* Hash;
  // Two hex digits per key byte: 32 digits make a 16-byte key. The length matters as much as the
  // content, since it decides whether the key is padded or hashed first.
  const char* KeyHex;
  // The message bytes in the same hex form as the key.
  const char* DataHex;
  // The expected result, compared as text with what ToHex returns, so it must use the same letter
  // case and no separators. It has to be the full digest, because its length is checked against
  // GetHashSize; a truncated MAC would fail there.
  const char* Mac;
};

// The test cases of RFC 2202 (HMAC-MD5, HMAC-SHA-1) and RFC 4231 (HMAC-SHA-224
// to -512, full-length results), keys of exactly one block (used as they
// are) and of one byte more (hashed first), every other hash class, and
// empty messages.  Values from Python's hmac and, for MD4 and MD2 (with the
// 64-byte block this library gives them), from pycryptodome; see
// gen_hash_vectors.py.
const HmacRow kHmacVectors[] = {
    {"MD5", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "9294727a3638bb1c13f48ef8158bfc9d"},
    {"SHA-1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"MD5", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "750c783e6ab0b503eaa86e310a5db738"},
    {"SHA-1", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"MD5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "56be34521d144c88dbb8c733f0e8b3f6"},
    {"SHA-1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {"MD5", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "697eaf0aca3a3aea3a75164746ffaa79"},
    {"SHA-1", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {"MD5", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "56461ef2342edc00f9bab995690efd4c"},
    {"SHA-1", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {"MD5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {"SHA-1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"MD5", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "6f630fad67cda0ee1fb1f562db3aa53e"},
    {"SHA-1", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {"SHA-224", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"SHA-256", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"SHA-384", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {"SHA-512", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"SHA-224", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {"SHA-256", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"SHA-384", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {"SHA-512", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"SHA-224", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {"SHA-256", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"SHA-384", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {"SHA-512", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {"SHA-224", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {"SHA-256", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {"SHA-384", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {"SHA-512", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {"SHA-224", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "0e2aea68a90c8d37c988bcdb9fca6fa8099cd857c7ec4a1815cac54c"},
    {"SHA-256", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
    {"SHA-384", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "3abf34c3503b2a23a46efc619baef897f4c8e42c934ce55ccbae9740fcbc1af4ca62269e2a37cd88ba926341efe4aeea"},
    {"SHA-512", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "415fad6271580a531d4179bc891d87a650188707922a4fbb36663a1eb16da008711c5b50ddd0fc235084eb9d3364a1454fb2ef67cd1d29fe6773068ea266e96b"},
    {"SHA-224", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {"SHA-256", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"SHA-384", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {"SHA-512", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {"SHA-224", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {"SHA-256", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"SHA-384", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {"SHA-512", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
    {"MD5", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8", "616263", "cb8f918bad1cb9865aa29ddb3336ff04"},
    {"MD5", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7", "616263", "6f29e38792e39d66a1bcba7717000ad1"},
    {"SHA-256", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8", "616263", "b67ba6a6368c6cd032d1c7056696afe59e099bc03c1a65b6196e4d5bd3fc864e"},
    {"SHA-256", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7", "616263", "534c4ff2fb4ee4bff69bc634ca780c196e71c5a0c0dd4cdce22e1ab01a41b42b"},
    {"SHA-384", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7e60524436281a0bfdefd1c3b5a7998b7d6f51433527190afceed0c2b4a6988a7c6e504234261809fbeddfc1b3a597897b6d5f4133251708faecdec0b2a4968", "616263", "452374fa67ff32a4884fa76794e1aecc2d2bd7ed81027d306fb7ca3b5e40ffd9ac93234ee8cea1d410765da7bdd9e222"},
    {"SHA-384", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7e60524436281a0bfdefd1c3b5a7998b7d6f51433527190afceed0c2b4a6988a7c6e504234261809fbeddfc1b3a597897b6d5f4133251708faecdec0b2a496887", "616263", "d75542b375ebfc563869486304ea17bb0e4712eff2a49421f0304c3721389aab3fae3043ad963673b0cb9dd89df1fa42"},
    {"SHA-512", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7e60524436281a0bfdefd1c3b5a7998b7d6f51433527190afceed0c2b4a6988a7c6e504234261809fbeddfc1b3a597897b6d5f4133251708faecdec0b2a4968", "616263", "96a48c40b9b681df5ea240ea466196f9d7cbb746261401447803070b0d554bf956b29cafacf9566ce2a3c45a75d359e335b7f65ce53fa8f233aded5f0423f13e"},
    {"SHA-512", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7e60524436281a0bfdefd1c3b5a7998b7d6f51433527190afceed0c2b4a6988a7c6e504234261809fbeddfc1b3a597897b6d5f4133251708faecdec0b2a496887", "616263", "910a6893ef53242499c835e1ebce8b3be47ea53cffc4bff07a9476c1f29d0ec3b699d7236269e203e18b15837af16e528f6b1ca2ae426becb689aaf55846099c"},
    {"MD4", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "be192c588a8e914d8a59b474a828128f"},
    {"MD2", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "076f10bf543369f815d3aa31c24ad53c"},
    {"MD2", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7e605244362", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "e915c186462a8bde2dc7a721fa7c80e1"},
    {"BLAKE2b", "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "6ff884f8ddc2a6586b3c98a4cd6ebdf14ec10204b6710073eb5865ade37a2643b8807c1335d107ecdb9ffeaeb6828c4625ba172c66379efcd222c2de11727ab4"},
    {"BLAKE2b", "0726456483a2c1e0ff1e3d5c7b9ab9d8f71635547392b1d0ef0e2d4c6b8aa9c8e70625446382a1c0dffe1d3c5b7a99b8d7f61534537291b0cfee0d2c4b6a89a8c7e60524436281a0bfdefd1c3b5a7998b7d6f51433527190afceed0c2b4a6988a7c6e504234261809fbeddfc1b3a597897b6d5f4133251708faecdec0b2a496887", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "062f38902c8bcfd0d5c8f45896bacf84c52445e881970d8e60f198bf19d5b7f6305a1ca122bd97d7968d16be55103c043ef02cef6f666616ce3c4216ae0b8c52"},
    {"SHA-256", "6b6579", "", "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
    {"SHA-512", "6b6579", "", "84fa5aa0279bbc473267d05a53ea03310a987cecc4c1535ff29b6d76b8f1444a728df3aadb89d4a9a6709e1998f373566e8f824a8ca93b1821f0b69bc2a2f65e"},
    {"SHA-256", "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
};

// Runs each row through a newly built object, so key set-up is exercised again for every key in
// the table. Reuse of one object is left to the later tests.
TEST(HMAC, Vectors) {
  // The lambda goes through the whole table each time it is called. Its path argument changes
  // nothing inside; it only labels the failure message, so that a fault in one SHA code path can
  // be told from a fault in the others.
  ForEachShaPath([](const char* path) {
    // The loop counts instead of ranging over the rows because the same hash name occurs in many
    // of them, and only the index tells which row failed.
    for (size_t i = 0; i < std::size(kHmacVectors); ++i) {
      const HmacRow& row = kHmacVectors[i];
      THMAC hmac(HashByName(row.Hash).Class, FromHex(row.KeyHex));
      // The size is in bytes and the text has two digits per byte, so an MD5 row compares 16 * 2
      // with 32 characters and a SHA-512 row 64 * 2 with 128. The cast keeps both sides signed.
      EXPECT_EQ(hmac.GetHashSize() * 2, static_cast<int32_t>(std::strlen(row.Mac))) << "row " << i;
      // No Initialize comes first: a newly constructed object must be ready to take a message at
      // once. EXPECT rather than ASSERT lets the remaining rows run after a failure, which shows
      // whether one hash or many are affected.
      EXPECT_EQ(ToHex(hmac.ComputeHash(FromHex(row.DataHex))), row.Mac)
          << "row " << i << ": HMAC-" << row.Hash << " (" << path << ")";
    }
  });
}

// One object serves many messages: ComputeHash restarts by itself, and
// after TransformFinalBlock Initialize does.
TEST(HMAC, ReuseAndPieces) {
  // The rows are picked by position. The table starts with MD5 and SHA-1 in turn, so index 0 is
  // the first MD5 case and index 2 the second; a row inserted before them would shift both.
  const HmacRow& jefe = kHmacVectors[2];  // RFC 2202 case 2, HMAC-MD5
  // Only the message of this row is used. It is hashed under the other row's key, so its own Mac
  // does not apply and the test can only ask for a different result.
  const HmacRow& hiThere = kHmacVectors[0];
  // Guards the index above. The object below is fixed to MD5, so if the table were reordered and
  // another hash stood here, the test stops now instead of reporting misleading mismatches.
  ASSERT_STREQ(jefe.Hash, "MD5");
  THMAC hmac(HashClassOf<THash_MD5>(), FromHex(jefe.KeyHex));
  // Three calls in a row with no Initialize between them: the message, another one, then the first
  // again. The middle result must differ, which rules out a stale value being returned, and the
  // third must equal the first, which shows that nothing of the second message was carried over.
  EXPECT_EQ(ToHex(hmac.ComputeHash(FromHex(jefe.DataHex))), jefe.Mac);
  EXPECT_NE(ToHex(hmac.ComputeHash(FromHex(hiThere.DataHex))), jefe.Mac);
  EXPECT_EQ(ToHex(hmac.ComputeHash(FromHex(jefe.DataHex))), jefe.Mac);

  // The same message now goes in piecewise, straight after ComputeHash. There is no Initialize
  // here either, so ComputeHash must have left the object ready for Update as well.
  TBytes data = FromHex(jefe.DataHex);
  // The second argument is an offset into the array, not a moved pointer. The message has 28
  // bytes, so the pieces start at 0, 5, 10, 15, 20 and 25, and std::min cuts the last one to 3
  // bytes so that it does not run past the end.
  for (int32_t at = 0; at < static_cast<int32_t>(data.size()); at += 5)
    hmac.Update(data.data(), at, std::min<int32_t>(5, static_cast<int32_t>(data.size()) - at));
  // Ends the message without adding data. A null pointer must be accepted here because the count
  // is zero, and HashValue is read only after this call.
  hmac.TransformFinalBlock(nullptr, 0, 0);
  EXPECT_EQ(ToHex(hmac.HashValue()), jefe.Mac);
  // Finishing the message must also clear the in-progress state, even though the result can still
  // be read from the object.
  EXPECT_FALSE(hmac.InProgress());
  // Needed before the next message, as the last one was ended by TransformFinalBlock and not by
  // ComputeHash.
  hmac.Initialize();
  // The opposite extreme to the loop above: no Update at all, with the whole message handed to the
  // final call. The MAC must be the same however the bytes are divided.
  hmac.TransformFinalBlock(data.data(), 0, static_cast<int32_t>(data.size()));
  EXPECT_EQ(ToHex(hmac.HashValue()), jefe.Mac);
}

// Covers what the class reports about itself and how the constructor refuses a missing hash class;
// no MAC is computed here.
TEST(HMAC, Class) {
  THMAC hmac(HashClassOf<THash_SHA2_384>(), Text("k"));
  // The size comes from the hash given to the constructor: 384 bits are 48 bytes.
  EXPECT_EQ(hmac.GetHashSize(), 48);
  // The static form has no object to ask, and the size depends on the hash chosen for each object,
  // so the class as a whole reports 0. Code that needs the real size must call GetHashSize on an
  // instance.
  EXPECT_EQ(THMAC::HashSizeOf(), 0);
  EXPECT_STREQ(hmac.ClassName(), "THMAC");
  EXPECT_TRUE(hmac.ClassType()->InheritsFrom(TKeyedHashAlgorithm::StaticClass()));
  // A try block is used instead of a plain throw check because both the class name and the message
  // text are examined.
  try {
    THMAC bad(nullptr, Text("k"));
    // Reached only if the constructor did not throw. FAIL records the failure and returns from the
    // test, so the handler below does not hide it.
    FAIL() << "a null hash class was taken";
  } catch (const Exception& e) {
    // The handler also catches classes derived from Exception, so the name is compared to pin down
    // the exact one.
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Invalid input arguments");
  }
}

// Random keys (shorter and longer than the block) and messages against
// OpenSSL's HMAC.
TEST(HMAC, MatchesOpenSsl) {
  // The fixed seed makes every run draw the same keys and messages. The generator lives outside
  // the lambda and is captured by reference, so the sequence continues from one path and hash to
  // the next; adding or removing a hash changes the inputs of those that follow.
  std::mt19937 rng(77);
  ForEachShaPath([&](const char* path) {
    for (const auto& [kind, md] : test::OpenSslCounterparts()) {
      for (int trial = 0; trial < 25; ++trial) {
        // Key lengths run from 0 to 299 and message lengths from 0 to 1999. With a 64-byte block,
        // the 235 lengths from 65 to 299 take the hash-the-key-first route and the other 65 are
        // padded, so 25 trials very likely meet both.
        TBytes key(rng() % 300), message(rng() % 2000);
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        for (auto& b : message) b = static_cast<uint8_t>(rng());
        // OpenSSL is not told the size of the buffer, so it must hold the largest digest there is.
        // The true length comes back in len.
        TBytes want(EVP_MAX_MD_SIZE);
        unsigned len = 0;
        // HMAC returns null on failure, which this catches before the buffer is used. An ASSERT
        // inside the lambda returns from the lambda only, so it ends the current call and not
        // necessarily the whole test.
        ASSERT_TRUE(HMAC(md, key.data(), static_cast<int>(key.size()), message.data(), message.size(),
                         want.data(), &len));
        // Cuts off the unused tail. Without it a 32-byte digest would be compared together with
        // the zeros behind it and never match.
        want.resize(len);
        // The key is given at construction, so each trial with its new key needs a new object.
        THMAC hmac(kind.Class, key);
        ASSERT_EQ(ToHex(hmac.ComputeHash(message)), ToHex(want))
            << "HMAC-" << kind.Name << " key " << key.size() << " message " << message.size() << " (" << path << ")";
      }
    }
  });
}

// Block hashes resume every message from the states after the key pads.
// One object per hash serves every message length from 0 to 300 bytes,
// which crosses the padding boundaries of both block sizes in the inner
// hash, whole and fed in two pieces, against OpenSSL's HMAC.
TEST(HMAC, EveryShortLengthMatchesOpenSsl) {
  // The key is shorter than a block, so it is padded and not hashed first. Key and message stay
  // fixed while only the message length varies.
  const TBytes key = Pattern(37), message = Pattern(300);
  ForEachShaPath([&](const char* path) {
    for (const auto& [kind, md] : test::OpenSslCounterparts()) {
      // Built outside the length loop, so key set-up happens once and 301 lengths, each hashed
      // twice, depend on the object returning to the same starting state.
      THMAC hmac(kind.Class, key);
      // The upper bound is included. With a 64-byte block and an 8-byte length field, 55 message
      // bytes plus one marker byte just fill a block (55 + 1 + 8 = 64), while 56 need another one;
      // with 128-byte blocks and a 16-byte length the step lies between 111 and 112. Testing every
      // length meets such steps without listing them.
      for (int32_t n = 0; n <= static_cast<int32_t>(message.size()); ++n) {
        TBytes want(EVP_MAX_MD_SIZE);
        unsigned len = 0;
        ASSERT_TRUE(HMAC(md, key.data(), static_cast<int>(key.size()), message.data(), static_cast<size_t>(n),
                         want.data(), &len));
        want.resize(len);
        // ComputeHash takes a whole array, so the first n bytes are copied out; for n = 0 this is
        // an empty array.
        const TBytes part(message.begin(), message.begin() + n);
        ASSERT_EQ(ToHex(hmac.ComputeHash(part)), ToHex(want))
            << "HMAC-" << kind.Name << " message " << n << " (" << path << ")";
        // ComputeHash has already restarted the object, so this also checks that Initialize does
        // no harm to one that is ready.
        hmac.Initialize();
        // Integer division moves the split along with the length: n = 100 gives 33 and 67 bytes, n
        // = 300 gives 100 and 200. For n below 3 the first piece is empty, so an Update of zero
        // bytes must leave the state unchanged.
        hmac.Update(message.data(), 0, n / 3);
        // The rest is counted as n - n / 3, not as two thirds, so that the rounding loses no byte:
        // for n = 100 it is 67, not 66.
        hmac.TransformFinalBlock(message.data(), n / 3, n - n / 3);
        ASSERT_EQ(ToHex(hmac.HashValue()), ToHex(want))
            << "HMAC-" << kind.Name << " message " << n << " in two pieces (" << path << ")";
        // The piecewise message ended with TransformFinalBlock, so the object is made ready again
        // here for the ComputeHash of the next length.
        hmac.Initialize();
      }
    }
  });
}

}  // namespace
}  // namespace kx

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

namespace vorn {
namespace {

TEST(Error, OutermostMessageAndChain) {
  Error e = Error("No such file or directory (os error 2)").wrap("写入临时配置文件失败");
  EXPECT_EQ(e.message(), "写入临时配置文件失败");
  EXPECT_EQ(e.chain_text(), "写入临时配置文件失败: No such file or directory (os error 2)");
  EXPECT_EQ(fmt("a {} b {}", "{}", "x"), "a {} b x");
}

TEST(Json, DuplicateKeysFailStrictParse) {
  auto r = json::parse_strict(R"({"a":1,"b":{"c":1,"c":2}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate field `c`");
  auto args = json::parse_args(R"({"x":{"k":1,"k":2},"y":3})");
  ASSERT_TRUE(args);
  EXPECT_EQ(args->duplicates.at("x"), "k");
  EXPECT_FALSE(args->duplicates.contains("y"));
}

TEST(Json, IntegerKindsAndMessages) {
  EXPECT_EQ(json::read_u16(json::Value(70000)).error().message(), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(json::read_u32(json::Value(-1)).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::read_u32(json::Value(1.5)).error().message(), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(json::read_string(json::Value(nullptr)).error().message(), "invalid type: null, expected a string");
  EXPECT_EQ(*json::read_u32(json::Value(0)), 0u);
  auto big = json::parse_strict("18446744073709551615");
  ASSERT_TRUE(big);
  EXPECT_FALSE(json::read_i64(*big));
  EXPECT_EQ(*json::read_i64(json::Value(-3)), -3);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // The Unicode standard's example: one U+FFFD per maximal subpart.
  EXPECT_EQ(utf8::decode_lossy("a\xF1\x80\x80" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8::decode_lossy("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(utf8::is_valid("中文"));
  EXPECT_FALSE(utf8::is_valid("\xC0\x80"));
  EXPECT_EQ(utf8::complete_prefix("ab\xE4\xB8"), 2u);
  EXPECT_EQ(utf8::trim("\xE3\x80\x80 x \xC2\xA0"), "x");
}

TEST(Uuid, FormsAndVersions) {
  Uuid a = Uuid::v4();
  EXPECT_EQ(a.version(), 4);
  EXPECT_EQ(*parse_uuid(a.to_string()), a);
  Uuid b = Uuid::v7_at(1700000000000);
  EXPECT_EQ(b.version(), 7);
  EXPECT_EQ(b.to_string().substr(0, 13), "018bcfe5-6800");
  EXPECT_TRUE(parse_uuid("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  EXPECT_TRUE(parse_uuid("67e5504410b1426f9247bb680e5fe0c8"));
  EXPECT_FALSE(parse_uuid("not-a-uuid"));
  EXPECT_FALSE(parse_uuid(""));
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(base64::encode("hi"), "aGk=");
  EXPECT_EQ(*base64::decode("aGk="), "hi");
  EXPECT_EQ(*base64::decode(""), "");
  EXPECT_EQ(base64::decode("aGk").error().message(), "Invalid padding");
  EXPECT_EQ(base64::decode("aG!=").error().message(), "Invalid symbol 33, offset 2.");
  EXPECT_EQ(base64::decode("aGl=").error().message(), "Invalid last symbol 108, offset 2.");
  EXPECT_EQ(base64::decode("a").error().message(), "Invalid input length: 1");
}

}  // namespace
}  // namespace vorn

/*
 * Pins down which JSON forms count as a message, which error each rejected form gives, and how
 * blocks are written. Inputs are JSON text that `read` parses and passes to `read_message`, so
 * these tests also cover the reading of roles, contents and blocks beneath it. Written blocks are
 * compared as dumped strings, in which keys appear in sorted order.
 */
#include "providers/message.hpp"

#include <gtest/gtest.h>

namespace vorn::providers {
namespace {

// A second copy of the text, since the one in the implementation has internal linkage. A change of
// wording has to be made in both places.
constexpr const char* kUntagged = "data did not match any variant of untagged enum MessageContent";

// `text` must be valid JSON: the parsed value is used right after the check, and EXPECT does not
// stop the function.
Result<Message> read(std::string_view text) {
  auto v = json::parse_strict(text);
  EXPECT_TRUE(v) << text;
  return read_message(*v);
}

TEST(MessageRead, AcceptedForms) {
  auto empty_text = read(R"({"role":"user","content":""})");
  ASSERT_TRUE(empty_text);
  EXPECT_EQ(*empty_text, (Message{Role::User, std::string()}));

  // The empty array has to come back as an empty list, not as empty text, and the unknown key
  // `extra` does not matter.
  auto empty_blocks = read(R"({"role":"assistant","content":[],"extra":1})");
  ASSERT_TRUE(empty_blocks);
  EXPECT_EQ(*empty_blocks, (Message{Role::Assistant, std::vector<ContentBlock>{}}));

  auto pair = read(R"(["tool","done"])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (Message{Role::Tool, std::string("done")}));

  // `type` may come last; unknown keys inside blocks are ignored; a null input is a value.
  auto blocks = read(R"({"content":[{"text":"hi","type":"text","x":true},
      {"id":"c1","input":null,"name":"ls","type":"tool_use"},
      {"tool_use_id":"c1","content":"out","type":"tool_result"}],"role":"tool"})");
  ASSERT_TRUE(blocks) << blocks.error().message();
  const auto& list = std::get<std::vector<ContentBlock>>(blocks->content);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::get<TextBlock>(list[0]).text, "hi");
  EXPECT_TRUE(std::get<ToolUseBlock>(list[1]).input.is_null());
  EXPECT_FALSE(std::get<ToolResultBlock>(list[2]).is_error);
}

struct RejectCase {
  const char* json;
  const char* error;  // exact text, or nullptr when only the failure matters
};

class MessageReject : public ::testing::TestWithParam<RejectCase> {};

// Failure is asserted before `error()` is used, because a successful result holds no error.
TEST_P(MessageReject, FailsWholeMessage) {
  auto m = read(GetParam().json);
  ASSERT_FALSE(m) << GetParam().json;
  if (GetParam().error) {
    EXPECT_EQ(m.error().message(), GetParam().error);
  }
}

// Any fault inside the content gives the same text, whether it is an unknown type, a missing input
// or a null `is_error`. Faults in the role or a missing field are named exactly. The last two rows
// are arrays of one and three elements, where only two are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageReject,
    ::testing::Values(
        RejectCase{R"({"role":"user","content":[{"type":"tool_use","id":"a","name":"b"}]})", kUntagged},
        RejectCase{R"({"role":"user","content":[{"type":"image","text":"x"}]})", kUntagged},
        RejectCase{R"({"role":"user","content":{"type":"text","text":"x"}})", kUntagged},
        RejectCase{R"({"role":"user","content":null})", kUntagged},
        RejectCase{R"({"role":"user","content":5})", kUntagged},
        RejectCase{R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"x","is_error":null}]})",
                   kUntagged},
        RejectCase{R"({"role":"user","content":[{"type":"text","text":1}]})", kUntagged},
        RejectCase{R"({"role":"User","content":"x"})",
                   "unknown variant `User`, expected one of `user`, `assistant`, `tool`"},
        RejectCase{R"({"content":"x"})", "missing field `role`"},
        RejectCase{R"({"role":"user"})", "missing field `content`"},
        RejectCase{R"(["user"])", nullptr}, RejectCase{R"(["user","a","b"])", nullptr}));

// A good first message does not save the list when the second has an unknown role. The second list
// shows that the object and array forms may be mixed.
TEST(MessageRead, ListFailsOnFirstBadElement) {
  auto v = json::parse_strict(R"([{"role":"user","content":"a"},{"role":"bot","content":"b"}])");
  EXPECT_FALSE(read_messages(*v));
  auto ok = json::parse_strict(R"([{"role":"user","content":"a"},["assistant","b"]])");
  auto list = read_messages(*ok);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

TEST(MessageWrite, BlocksCarryEveryField) {
  EXPECT_EQ(json::dump(write_block(ToolResultBlock{"c1", "out", false})),
            R"({"content":"out","is_error":false,"tool_use_id":"c1","type":"tool_result"})");
  // The input is given with "z" before "a" and written with "a" first, so the order of the
  // arguments' keys is not preserved.
  EXPECT_EQ(json::dump(write_block(ToolUseBlock{"c1", "ls", json::Value{{"z", 1}, {"a", 2}}})),
            R"({"id":"c1","input":{"a":2,"z":1},"name":"ls","type":"tool_use"})");
  EXPECT_EQ(json::dump(write_block(TextBlock{"hi"})), R"({"text":"hi","type":"text"})");
}

}  // namespace
}  // namespace vorn::providers

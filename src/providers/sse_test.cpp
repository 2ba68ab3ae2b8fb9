#include "providers/sse.hpp"

#include <gtest/gtest.h>

#include "providers/testing/fake_http.hpp"

namespace vorn::providers {
namespace {

using testing::FakeBody;

std::vector<std::string> transcript(std::vector<std::string> pieces, std::optional<std::string> failure = {}) {
  SseReader reader(std::make_unique<FakeBody>(std::move(pieces), std::move(failure)));
  std::vector<std::string> out;
  while (auto item = reader.next()) {
    if (auto* ev = std::get_if<SseEvent>(&*item)) out.push_back(ev->event + "|" + ev->data);
    else out.push_back("ERR " + std::get<ProviderError>(*item).display());
  }
  return out;
}

// Feeding the same body whole, split in two at every byte boundary, and one byte at a time must
// give the same items.
void expect_split_invariant(const std::string& body, const std::vector<std::string>& expected) {
  EXPECT_EQ(transcript({body}), expected);
  for (size_t k = 0; k <= body.size(); ++k) {
    ASSERT_EQ(transcript({body.substr(0, k), body.substr(k)}), expected) << "split at " << k;
  }
  EXPECT_EQ(transcript(testing::pieces_of(body, 1)), expected);
}

struct ParseCase {
  const char* name;
  std::string body;
  std::vector<std::string> items;
};

class SseParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SseParse, SameItemsAtEverySplit) { expect_split_invariant(GetParam().body, GetParam().items); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SseParse,
    ::testing::Values(
        ParseCase{"bom", "\xEF\xBB\xBF" "data: {\"a\":1}\n\n", {"message|{\"a\":1}"}},
        ParseCase{"two_data_lines", "data: a\ndata: b\n\n", {"message|a\nb"}},
        ParseCase{"crlf_and_cr", "event: x\r\ndata: 1\r\n\r\ndata:2\r\rdata: 3\n\n",
                  {"x|1", "message|2", "message|3"}},
        ParseCase{"multibyte", "data: 你好\n\n", {"message|你好"}},
        ParseCase{"unfinished_last", "data: a\n\ndata: b\n", {"message|a"}},
        ParseCase{"event_without_data", "event: ping\n\ndata: x\n\n", {"message|x"}},
        ParseCase{"comments_ids_retry", ": hi\nid: 7\nretry: 10\nfoo: bar\ndata\n\n", {"message|"}},
        ParseCase{"only_one_space_stripped", "data:  two\n\n", {"message| two"}},
        ParseCase{"bom_only_at_start", "data: a\n\n\xEF\xBB\xBF" "data: b\n\n", {"message|a"}},
        ParseCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseReader, FailuresBecomeProtocolErrors) {
  // The body fails in the middle: the event before the failure arrives, the open one is lost.
  EXPECT_EQ(transcript({"data: a\n\ndata: b"}, "Connection reset"),
            (std::vector<std::string>{
                "message|a", "ERR 协议解析失败: SSE 解析: Transport error: HTTP 失败: Connection reset"}));
  // A truncated multi-byte character at the end of the body.
  EXPECT_EQ(transcript({"data: a\n\n\xE4\xBD"}),
            (std::vector<std::string>{"message|a",
                                      "ERR 协议解析失败: SSE 解析: UTF8 error: incomplete utf-8 byte sequence from index 0"}));
  // A byte that can never start a character: nothing after it is read.
  EXPECT_EQ(transcript({"data: a\n\n\xFF", "data: b\n\n"}),
            (std::vector<std::string>{"message|a",
                                      "ERR 协议解析失败: SSE 解析: UTF8 error: invalid utf-8 sequence of 1 bytes from index 0"}));
  EXPECT_EQ(transcript({"data: \xE4\xBD" "x\n\n"}),
            (std::vector<std::string>{"ERR 协议解析失败: SSE 解析: UTF8 error: invalid utf-8 sequence of 2 bytes from index 0"}));
}

}  // namespace
}  // namespace vorn::providers

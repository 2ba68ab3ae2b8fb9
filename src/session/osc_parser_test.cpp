/*
 * Checks the two sequence scanners against tables of byte streams, each paired with the result it
 * must give. A parameterised test runs each table entry through fresh scanners, cutting the stream
 * in two at many places, so state carried between chunks is exercised as much as the parsing. Two
 * plain tests cover what the tables leave out: notification scanning after an oversized body, and
 * the payload parser called directly with different home folders.
 */
#include <gtest/gtest.h>

#include "session/osc_parser.hpp"

using namespace vorn::session;

namespace {

using L = NotificationLevel;
using S = NotificationSource;

// One stream and the records it must yield, in order; an empty `expected` means the stream must
// produce nothing.
struct NotifyCase {
  std::string name;
  std::string stream;
  std::vector<ParsedNotification> expected;
};

// ESC has to stay above ST, which is built from it: globals of one source file are initialised in
// the order they are defined.
const std::string ESC = "\x1b";
const std::string BEL = "\x07";
const std::string ST = ESC + "\\";

std::vector<NotifyCase> notify_cases() {
  // The size limit counts the number and its semicolon: "9;" plus 8190 letters is exactly kMaxBody
  // (8192) and is kept, one letter more is dropped. 4294967305 is 2^32 + 9, so a number that
  // wrapped to 32 bits would pass for 9.
  return {
      {"osc9_bel", ESC + "]9;build finished" + BEL, {{L::Done, "build finished", S::Osc9}}},
      {"osc9_st", ESC + "]9;build finished" + ST, {{L::Done, "build finished", S::Osc9}}},
      {"osc9_keeps_semicolons", ESC + "]9;a;b=c" + BEL, {{L::Done, "a;b=c", S::Osc9}}},
      {"osc9_empty", ESC + "]9;" + BEL, {{L::Done, "", S::Osc9}}},
      {"plus_number", ESC + "]+9;x" + BEL, {{L::Done, "x", S::Osc9}}},
      {"no_semicolon", ESC + "]9" + BEL, {}},
      {"minus_number", ESC + "]-9;x" + BEL, {}},
      {"space_number", ESC + "] 9;x" + BEL, {}},
      {"number_too_big", ESC + "]4294967305;x" + BEL, {}},
      {"invalid_utf8", ESC + "]9;\xff" + BEL, {}},
      {"osc7_ignored", ESC + "]7;file:///tmp" + BEL, {}},
      {"osc99_warning", ESC + "]99;LeVeL = Warning ;deploy" + BEL, {{L::Waiting, "deploy", S::Osc99}}},
      {"osc99_error_two_parts", ESC + "]99;level=error;a;b" + BEL, {{L::Error, "a;b", S::Osc99}}},
      {"osc99_other_key_dropped", ESC + "]99;i=1;hello" + BEL, {{L::Done, "hello", S::Osc99}}},
      {"osc99_leading_semicolon", ESC + "]99;;hello" + BEL, {{L::Done, ";hello", S::Osc99}}},
      {"osc99_empty_level", ESC + "]99;level=;x" + BEL, {{L::Done, "x", S::Osc99}}},
      {"osc99_later_level_wins", ESC + "]99;level=error;level=info;x" + BEL, {{L::Done, "x", S::Osc99}}},
      {"osc777_title_body", ESC + "]777;notify;Build;done ok" + BEL, {{L::Done, "Build: done ok", S::Osc777}}},
      {"osc777_caps_empty_title", ESC + "]777;NOTIFY;;body" + BEL, {{L::Done, "body", S::Osc777}}},
      {"osc777_title_only", ESC + "]777;notify;Title" + BEL, {{L::Done, "Title", S::Osc777}}},
      {"osc777_alone", ESC + "]777;notify" + BEL, {{L::Done, "", S::Osc777}}},
      {"osc777_body_semicolons", ESC + "]777;notify;T;a;b" + BEL, {{L::Done, "T: a;b", S::Osc777}}},
      {"osc777_not_notify", ESC + "]777;other;T;b" + BEL, {}},
      // ESC inside a body that is not followed by "\" stays part of it, with the byte after it.
      {"esc_bracket_inside_body", ESC + "]9;a" + ESC + "]9;b" + BEL, {{L::Done, "a\x1b]9;b", S::Osc9}}},
      {"esc_bel_does_not_end", ESC + "]9;a" + ESC + BEL + "z" + BEL, {{L::Done, "a\x1b\x07z", S::Osc9}}},
      {"two_in_order", "x" + ESC + "]9;one" + BEL + "y" + ESC + "]777;notify;two" + ST,
       {{L::Done, "one", S::Osc9}, {L::Done, "two", S::Osc777}}},
      {"amid_other_escapes", ESC + "[1;31mred" + ESC + "[0m " + ESC + ESC + "]9;no" + BEL + "text " + ESC + "]9;x" + BEL + ESC + "[K",
       {{L::Done, "x", S::Osc9}}},
      {"oversized_body_dropped", ESC + "]9;" + std::string(8191, 'a') + BEL, {}},
      {"largest_body_kept", ESC + "]9;" + std::string(8190, 'a') + BEL, {{L::Done, std::string(8190, 'a'), S::Osc9}}},
  };
}

class NotifyScanner : public ::testing::TestWithParam<NotifyCase> {};

// Every split of the stream into two chunks must give the same records as one chunk.
TEST_P(NotifyScanner, SameRecordsForEverySplit) {
  const auto& c = GetParam();
  // Short streams are cut at every byte, both ends included, so one chunk may be empty. Longer
  // ones are cut every 97 bytes: the 8195 bytes of largest_body_kept take 85 cuts, not 8196.
  for (size_t cut = 0; cut <= c.stream.size(); cut += (c.stream.size() > 100 ? 97 : 1)) {
    // Scanner and list are new for each cut, since the scanner keeps its state and feed() appends.
    OscNotifyScanner scanner;
    std::vector<ParsedNotification> out;
    scanner.feed(c.stream.substr(0, cut), out);
    scanner.feed(c.stream.substr(cut), out);
    EXPECT_EQ(out, c.expected) << "cut at " << cut;
  }
  // Byte by byte as well.
  OscNotifyScanner scanner;
  std::vector<ParsedNotification> out;
  // Each view points at the loop variable, so the scanner must have copied whatever it needs
  // before the next byte.
  for (char ch : c.stream) scanner.feed(std::string_view(&ch, 1), out);
  EXPECT_EQ(out, c.expected);
}

// The case name becomes part of the test name, so it must be unique in its table and use just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, NotifyScanner, ::testing::ValuesIn(notify_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(NotifyScannerLimits, TerminatorAfterDroppedBodyIsOrdinaryOutput) {
  OscNotifyScanner scanner;
  std::vector<ParsedNotification> out;
  // "9;" and 8191 letters make 8193 bytes, one over kMaxBody, so the body is already too long
  // before its terminator arrives in the next chunk.
  scanner.feed(ESC + "]9;" + std::string(8191, 'a'), out);
  scanner.feed(BEL + "tail" + ESC + "]9;next" + BEL, out);
  // The outer parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(out, (std::vector<ParsedNotification>{{L::Done, "next", S::Osc9}}));
}

// `expected` is the last directory the whole stream reports, or nullopt when it must report none.
struct Osc7Case {
  std::string name;
  std::string stream;
  std::optional<std::string> expected;
};

// Unlike the notification numbers, where "+9" counts as 9, "07" is not accepted for 7 here. In
// oversized_payload the 4097 letters alone exceed kMaxBuffer (4096).
std::vector<Osc7Case> osc7_cases() {
  return {
      {"host_and_percent", ESC + "]7;file://mac.local/Users/me/My%20Dir" + BEL, "/Users/me/My Dir"},
      {"empty_host", ESC + "]7;file:///tmp" + ST, "/tmp"},
      {"plus_unchanged", ESC + "]7;file:///a+b" + BEL, "/a+b"},
      {"upper_hex", ESC + "]7;file:///%E4%B8%AD" + BEL, "/中"},
      {"host_no_path", ESC + "]7;file://host" + BEL, std::nullopt},
      {"lone_percent", ESC + "]7;file:///a%" + BEL, std::nullopt},
      {"percent_one_digit", ESC + "]7;file:///a%2" + BEL, std::nullopt},
      {"percent_not_hex", ESC + "]7;file:///a%zz" + BEL, std::nullopt},
      {"decodes_to_invalid_utf8", ESC + "]7;file:///%ff" + BEL, std::nullopt},
      {"tilde_spaces", ESC + "]7; ~ " + BEL, "/home/tester"},
      {"tilde_slash", ESC + "]7;~/src" + BEL, "/home/tester/src"},
      {"plain_path", ESC + "]7;/tmp" + BEL, std::nullopt},
      {"number_77", ESC + "]77;file:///tmp" + BEL, std::nullopt},
      {"number_07", ESC + "]07;file:///tmp" + BEL, std::nullopt},
      {"notification_skipped", ESC + "]9;file:///tmp" + BEL, std::nullopt},
      {"two_last_wins", ESC + "]7;file:///one" + BEL + ESC + "]7;file:///two" + ST, "/two"},
      {"other_osc_ended_by_esc", ESC + "]0;title" + ESC + "]7;file:///x" + BEL, std::nullopt},
      {"oversized_payload", ESC + "]7;file://" + std::string(4097, 'a') + "/x" + BEL, std::nullopt},
      {"amid_other_escapes", ESC + "[32m$ " + ESC + "[0m" + ESC + "]7;file:///tmp" + BEL + ESC + "[?2004h", "/tmp"},
  };
}

class Osc7ScannerTest : public ::testing::TestWithParam<Osc7Case> {};

TEST_P(Osc7ScannerTest, SameDirectoryForEverySplit) {
  const auto& c = GetParam();
  for (size_t cut = 0; cut <= c.stream.size(); cut += (c.stream.size() > 100 ? 97 : 1)) {
    // A fixed home keeps the tilde cases independent of the machine running them.
    Osc7Scanner scanner(std::string("/home/tester"));
    auto first = scanner.feed(c.stream.substr(0, cut));
    auto second = scanner.feed(c.stream.substr(cut));
    // The later chunk wins when it reports a directory. In two_last_wins, a cut between the
    // sequences gives "/one" then "/two"; a cut at the very end leaves `second` empty, and `first`
    // already holds "/two".
    EXPECT_EQ(second ? second : first, c.expected) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Osc7ScannerTest, ::testing::ValuesIn(osc7_cases()),
                         [](const auto& info) { return info.param.name; });

// A tilde cannot be resolved without a home, so the result is then nullopt. With "/" as home,
// "~/a" must become "/a", not "//a". A payload of blanks gives nothing even when the home is
// known.
TEST(Osc7Payload, HomeUnknownOrEndingInSlash) {
  EXPECT_EQ(parse_osc7_payload("~", std::nullopt), std::nullopt);
  EXPECT_EQ(parse_osc7_payload("~/a", std::nullopt), std::nullopt);
  EXPECT_EQ(parse_osc7_payload("~/a", std::string("/")), "/a");
  EXPECT_EQ(parse_osc7_payload("   ", std::string("/")), std::nullopt);
}

}  // namespace

/*
 * Tests the core helpers: errors, JSON reading, UTF-8, UUIDs, base64, number text, atomic file
 * writes and the folder lookup. Most tests run a table of inputs against exact results or exact
 * failure messages, so a change in wording fails them as surely as a change in behaviour. The file
 * tests work in a temporary folder that a fixture creates and removes. The folder tests build on
 * that fixture and also save and restore the environment variables they change, because those
 * belong to the whole process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"

namespace vorn {
namespace {

TEST(Error, OutermostMessageAndChain) {
  Error e = Error("No such file or directory (os error 2)").wrap("写入临时配置文件失败");
  EXPECT_EQ(e.message(), "写入临时配置文件失败");
  EXPECT_EQ(e.chain_text(), "写入临时配置文件失败: No such file or directory (os error 2)");
  // Inserted text is not scanned for placeholders again: the "{}" given as the first argument
  // stays, and "x" goes to the second placeholder of the format.
  EXPECT_EQ(fmt("a {} b {}", "{}", "x"), "a {} b x");
}

// The two parsers treat a repeated key differently. The strict one fails the whole text, while
// parse_args succeeds and records the key under the argument that holds it.
TEST(Json, DuplicateKeysFailStrictParse) {
  auto r = json::parse_strict(R"({"a":1,"b":{"c":1,"c":2}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate field `c`");
  auto args = json::parse_args(R"({"x":{"k":1,"k":2},"y":3})");
  ASSERT_TRUE(args);
  // The map goes from the argument's name to the repeated key inside it, here from `x` to `k`.
  EXPECT_EQ(args->duplicates.at("x"), "k");
  EXPECT_FALSE(args->duplicates.contains("y"));
}

TEST(Json, IntegerKindsAndMessages) {
  // A whole number outside the range is an "invalid value", while a number of the wrong kind, such
  // as 1.5, is an "invalid type".
  EXPECT_EQ(json::read_u16(json::Value(70000)).error().message(), "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(json::read_u32(json::Value(-1)).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::read_u32(json::Value(1.5)).error().message(), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(json::read_string(json::Value(nullptr)).error().message(), "invalid type: null, expected a string");
  EXPECT_EQ(*json::read_u32(json::Value(0)), 0u);
  // The largest unsigned 64-bit number must survive parsing, although it is too big for a signed
  // reader.
  auto big = json::parse_strict("18446744073709551615");
  ASSERT_TRUE(big);
  EXPECT_FALSE(json::read_i64(*big));
  EXPECT_EQ(*json::read_i64(json::Value(-3)), -3);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  // The Unicode standard's example: one U+FFFD per maximal subpart.
  EXPECT_EQ(utf8::decode_lossy("a\xF1\x80\x80" "b"), "a\xEF\xBF\xBD" "b");
  // E0 needs a second byte from A0 to BF, so 80 cannot continue it and each of the two bytes is
  // replaced separately.
  EXPECT_EQ(utf8::decode_lossy("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::decode_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(utf8::is_valid("中文"));
  // C0 80 is an overlong spelling of NUL, which UTF-8 forbids.
  EXPECT_FALSE(utf8::is_valid("\xC0\x80"));
  // E4 B8 is the start of a three-byte character, so only the two letters before it are complete.
  EXPECT_EQ(utf8::complete_prefix("ab\xE4\xB8"), 2u);
  EXPECT_EQ(utf8::trim("\xE3\x80\x80 x \xC2\xA0"), "x");
}

TEST(Uuid, FormsAndVersions) {
  Uuid a = Uuid::v4();
  EXPECT_EQ(a.version(), 4);
  EXPECT_EQ(*parse_uuid(a.to_string()), a);
  Uuid b = Uuid::v7_at(1700000000000);
  EXPECT_EQ(b.version(), 7);
  // The first 48 bits of a version 7 id are the time in milliseconds: 1700000000000 is
  // 018bcfe56800 in hexadecimal, with a hyphen after the eighth digit.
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
  // 33 is the byte value of "!", and offsets count from zero.
  EXPECT_EQ(base64::decode("aG!=").error().message(), "Invalid symbol 33, offset 2.");
  // "l" stands for 37, whose low two bits are 01. Those bits belong to no byte and must be zero,
  // as they are in "k", which is 36.
  EXPECT_EQ(base64::decode("aGl=").error().message(), "Invalid last symbol 108, offset 2.");
  EXPECT_EQ(base64::decode("a").error().message(), "Invalid input length: 1");
}


// ---- JSON ----------------------------------------------------------------------------------

struct IntegerCase {
  // The number as it is spelled in the JSON text, so that "1.0" and "1e2" reach the parser
  // unchanged.
  const char* lexeme;
  const char* u16, *u32, *u64, *i64;  // the read value's text, or the exact failure message
};

// These overloads turn a result into one string, the value or the failure message, so a single
// table column can expect either.
std::string show(const Result<uint16_t>& r) { return r ? std::to_string(*r) : r.error().message(); }
std::string show(const Result<uint32_t>& r) { return r ? std::to_string(*r) : r.error().message(); }
std::string show(const Result<uint64_t>& r) { return r ? std::to_string(*r) : r.error().message(); }
std::string show(const Result<int64_t>& r) { return r ? std::to_string(*r) : r.error().message(); }

// The rows sit on both sides of the type limits: 65535 is the last value read_u16 takes and 65536
// the first it refuses. A fraction or an exponent makes a number floating point even when its
// value is whole, and the message then quotes the value, so 1e2 appears as 100.0.
TEST(Json, IntegerReadersTakeIntegerLexemesInRangeOnly) {
  const IntegerCase cases[] = {
      {"0", "0", "0", "0", "0"},
      {"-0", "0", "0", "0", "0"},
      {"65535", "65535", "65535", "65535", "65535"},
      {"65536", "invalid value: integer `65536`, expected u16", "65536", "65536", "65536"},
      {"4294967296", "invalid value: integer `4294967296`, expected u16",
       "invalid value: integer `4294967296`, expected u32", "4294967296", "4294967296"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected u16",
       "invalid value: integer `18446744073709551615`, expected u32", "18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u16",
       "invalid value: integer `-9223372036854775808`, expected u32",
       "invalid value: integer `-9223372036854775808`, expected u64", "-9223372036854775808"},
      {"-1", "invalid value: integer `-1`, expected u16", "invalid value: integer `-1`, expected u32",
       "invalid value: integer `-1`, expected u64", "-1"},
      {"1.0", "invalid type: floating point `1.0`, expected u16", "invalid type: floating point `1.0`, expected u32",
       "invalid type: floating point `1.0`, expected u64", "invalid type: floating point `1.0`, expected i64"},
      {"1e2", "invalid type: floating point `100.0`, expected u16", "invalid type: floating point `100.0`, expected u32",
       "invalid type: floating point `100.0`, expected u64", "invalid type: floating point `100.0`, expected i64"},
      {"\"7\"", "invalid type: string \"7\", expected u16", "invalid type: string \"7\", expected u32",
       "invalid type: string \"7\", expected u64", "invalid type: string \"7\", expected i64"},
      {"true", "invalid type: boolean `true`, expected u16", "invalid type: boolean `true`, expected u32",
       "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_strict(c.lexeme);
    // Each lexeme is valid JSON, so the refusals below come from the typed readers and not from
    // the parser.
    ASSERT_TRUE(v) << c.lexeme;
    EXPECT_EQ(show(json::read_u16(*v)), c.u16) << c.lexeme;
    EXPECT_EQ(show(json::read_u32(*v)), c.u32) << c.lexeme;
    EXPECT_EQ(show(json::read_u64(*v)), c.u64) << c.lexeme;
    EXPECT_EQ(show(json::read_i64(*v)), c.i64) << c.lexeme;
  }
}

// Quotes, backslashes and newlines are escaped in a quoted string, and other control characters
// appear in the braced form, as U+0001 does here. Lists and objects are named by kind only,
// without their contents.
TEST(Json, DescribesValuesAsTheMessagesQuoteThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "null"},
      {"false", "boolean `false`"},
      {"-5", "integer `-5`"},
      {"2.5", "floating point `2.5`"},
      {R"("a\"b\\c\n\u0001")", R"(string "a\"b\\c\n\u{1}")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [text, described] : cases) EXPECT_EQ(json::describe(*json::parse_strict(text)), described) << text;
  EXPECT_EQ(json::read_bool(json::Value("x")).error().message(), "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(json::read_f64(json::Value("x")).error().message(), "invalid type: string \"x\", expected f64");
  // A float reader accepts a whole number, while the integer readers refuse a floating point one.
  EXPECT_EQ(*json::read_f32(json::Value(1)), 1.0f);
  // The message is about the element that failed, the 2, and not about the list.
  EXPECT_EQ(json::read_string_list(*json::parse_strict(R"(["a",2])")).error().message(),
            "invalid type: integer `2`, expected a string");
  EXPECT_EQ(json::read_string_list(json::Value("a")).error().message(), "invalid type: string \"a\", expected a sequence");
}

TEST(Json, StrictParseRefusesSyntaxErrorsBadUtf8AndDuplicatesAtAnyDepth) {
  EXPECT_FALSE(json::parse_strict("{"));
  // Text after the first complete value is an error, not ignored.
  EXPECT_FALSE(json::parse_strict("{\"a\":1} x"));
  EXPECT_FALSE(json::parse_strict("\"\xFF\""));
  // The repeated key sits four containers deep, inside an object in a list, so the check has to
  // cover the whole tree.
  EXPECT_EQ(json::parse_strict(R"([{"a":{"b":[{"c":1,"c":2}]}}])").error().message(), "duplicate field `c`");
  // Equal keys in sibling objects are not duplicates.
  EXPECT_TRUE(json::parse_strict(R"([{"a":1},{"a":2},{"x":{"a":3}}])"));
  // An argument is refused only when it is read; its siblings still read.
  auto args = json::parse_args(R"({"a":1,"a":2,"b":{"k":{"z":1,"z":2}}})");
  ASSERT_TRUE(args);
  // When the argument itself is repeated, its name is recorded against itself; a repeat further
  // down is recorded by the inner key, as for `b`.
  EXPECT_EQ(args->duplicates.at("a"), "a");
  EXPECT_EQ(args->duplicates.at("b"), "z");
}

// Writes all the openings and then all the closings with nothing between, so nested(2) is "[[]]".
// With an opening such as {"a": the innermost object has no value, which makes the text invalid
// JSON.
std::string nested(size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += open;
  for (size_t i = 0; i < levels; ++i) out += close;
  return out;
}

// A page call: duplicates inside `args` belong to the argument they sit in, duplicates of the
// message's own keys fail the message, and the arguments are handed over as parsed.
TEST(Json, PageMessageAttributesDuplicatesToTheirArgument) {
  // `url` is itself repeated and `cfg` hides a repeated `k` inside a list. `ok` and `y` also have
  // a `k`, but one each, so neither may be marked.
  auto m = json::parse_page_message(
      R"({"cmd":"c","args":{"url":"a","url":"b","cfg":{"x":[{"k":1,"k":2}]},"ok":{"k":1},"y":{"k":2}}})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->command, "c");
  EXPECT_EQ(m->args.duplicates.at("url"), "url");
  EXPECT_EQ(m->args.duplicates.at("cfg"), "k");
  EXPECT_FALSE(m->args.duplicates.contains("ok"));
  EXPECT_FALSE(m->args.duplicates.contains("y"));
  // The arguments can be read from the object even though some of their neighbours are marked as
  // repeated.
  EXPECT_EQ(m->args.object["y"], (json::Value{{"k", 2}}));

  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted with empty arguments
  } cases[] = {
      {R"({"cmd":"c"})", nullptr},
      {R"({"cmd":"c","args":null})", nullptr},
      {R"({"cmd":"a","cmd":"b","args":{}})", "duplicate field `cmd`"},
      {R"({"cmd":"c","args":{},"args":{}})", "duplicate field `args`"},
      {R"({"args":{}})", R"(expected {"cmd": name, "args": {...}})"},
      {R"({"cmd":5})", R"(expected {"cmd": name, "args": {...}})"},
      {R"(["c"])", R"(expected {"cmd": name, "args": {...}})"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_page_message(c.text);
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      // Leaving `args` out and sending null both give an empty object, so a command can look up
      // its arguments without a null check.
      EXPECT_EQ(r->args.object, json::Value::object()) << c.text;
    }
  }
  // Duplicates in members that are not the arguments are not looked at.
  EXPECT_TRUE(json::parse_page_message(R"({"cmd":"c","x":{"k":1,"k":2},"args":{}})"));
}

// Deep nesting is refused while reading, whatever the nesting is made of; the limit itself reads.
TEST(Json, DeepNestingIsRefusedNotBuilt) {
  // The message object and `args` take two levels, which leaves kMaxDepth - 2 for the value.
  const std::string at_limit = nested(json::kMaxDepth - 2);
  EXPECT_TRUE(json::parse_page_message(R"({"cmd":"c","args":{"v":)" + at_limit + "}}"));
  // One level too many, then 200000 levels of lists, of objects and of both in turn. The forms
  // with objects lack an innermost value, so the expected message also shows that the limit is
  // reported before the reader gets to that syntax error.
  for (const std::string& deep :
       {nested(json::kMaxDepth - 1), nested(200000), nested(200000, "{\"a\":", "}"), nested(200000, "[{\"a\":", "}]")}) {
    auto m = json::parse_page_message(R"({"cmd":"c","args":{"v":)" + deep + "}}");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "recursion limit exceeded");
  }
  EXPECT_EQ(json::parse_args(R"({"v":)" + nested(200000) + "}").error().message(), "recursion limit exceeded");
  // Only the outer object surrounds the value here, so one more level fits than in a page message.
  EXPECT_TRUE(json::parse_args(R"({"v":)" + nested(json::kMaxDepth - 1) + "}"));
}

TEST(Json, PageTextRepairReplacesLoneSurrogatesAndBadBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(["\ud800"])", R"(["\ufffd"])"},
      {R"(["a\uDC00b"])", R"(["a\ufffdb"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},  // the pair after the lone one stays
      {R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
      {R"(["\\ud800"])", R"(["\\ud800"])"},  // an escaped backslash, then plain text
      {R"({"\ud800":1})", R"({"\ufffd":1})"},
      {"[\"a\xFF\"]", "[\"a\xEF\xBF\xBD\"]"},
      {R"(["plain"])", R"(["plain"])"},
  };
  for (const auto& c : cases) {
    std::string repaired = json::repair_page_text(c.in);
    EXPECT_EQ(repaired, c.out) << c.in;
    // Replacing text is not enough; the result must also pass the strict parser.
    EXPECT_TRUE(json::parse_strict(repaired)) << repaired;
  }
  // After parsing, the replaced escape has become the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(json::parse_strict(json::repair_page_text(R"(["x\udfff"])"))->at(0), "x\xEF\xBF\xBD");
}

TEST(Json, PeekFindsTheCommandWithoutReadingTheRest) {
  // Far deeper than the parser allows, yet the peek has to pass over it and still find the member
  // that follows.
  const std::string deep = nested(200000);
  struct Case {
    std::string text;
    std::optional<std::string> cmd;
  } cases[] = {
      {R"({"cmd":"browser_forward_hotkey","args":{}})", "browser_forward_hotkey"},
      {R"( { "args" : {"cmd":"inner"} , "cmd" : "outer" } )", "outer"},
      {R"({"n":-1.5e3,"t":true,"z":null,"s":"a\"}","cmd":"x"})", "x"},
      {R"({"args":)" + deep + R"(,"cmd":"late"})", "late"},
      {R"({"args":{}})", std::nullopt},
      {R"({"cmd":5})", std::nullopt},
      {R"({"cmd":"a\u0062"})", std::nullopt},
      {R"({"cmd":"unterminated)", std::nullopt},
      {R"(["cmd","x"])", std::nullopt},
      {"", std::nullopt},
  };
  // Only a member of the outermost object counts, so the `cmd` inside `args` is passed over. An
  // escaped quote or a brace inside a string must not end the skipping early. A name written with
  // an escape gives no result rather than a decoded one. The printed text is cut to 80 characters
  // because one case is hundreds of thousands long.
  for (const auto& c : cases) EXPECT_EQ(json::peek_string_member(c.text, "cmd"), c.cmd) << c.text.substr(0, 80);
}

// Covers the three ways to read a field. The object has `n`, `t` and a null `s`, and `m` is
// absent, so absent and null can be told apart.
TEST(Json, ObjectReaderFieldsRequiredOptionalAndDefaulted) {
  auto v = *json::parse_strict(R"({"n":3,"s":null,"t":"x"})");
  auto r = json::ObjectReader::open(v, "struct Thing");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->required("n", json::read_u32), 3u);
  EXPECT_EQ(r->required("m", json::read_u32).error().message(), "missing field `m`");
  // A null field is present, so a required read reports its type and not a missing field.
  EXPECT_EQ(r->required("s", json::read_string).error().message(), "invalid type: null, expected a string");
  // An optional read treats null as no value and does not pass it to the string reader.
  EXPECT_EQ(*r->optional("s", json::read_string), std::nullopt);
  EXPECT_EQ(*r->optional("t", json::read_string), std::optional<std::string>("x"));
  EXPECT_EQ(*r->with_default<uint32_t>("m", json::read_u32, 9u), 9u);
  // Opening something that is not an object fails with the caller's own description of what was
  // expected.
  EXPECT_EQ(json::ObjectReader::open(json::Value(1), "struct Thing").error().message(),
            "invalid type: integer `1`, expected struct Thing");
}

TEST(Json, DumpNeverThrowsOnInvalidUtf8) {
  // FF occurs in no valid UTF-8 text, so the dump has to replace it to produce valid JSON.
  json::Value v = std::string("a\xFF");
  EXPECT_EQ(json::dump(v), "\"a\xEF\xBF\xBD\"");
  json::Record r = json::Record::object();
  // The keys are added in reverse alphabetical order to show that a Record keeps insertion order
  // when written.
  r["z"] = 1;
  r["a"] = "中";
  EXPECT_EQ(json::dump(r), R"({"z":1,"a":"中"})");
}

// ---- UTF-8 ---------------------------------------------------------------------------------

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// `name` only labels a failure, since many of the byte strings cannot be printed.
struct LossyCase {
  std::string name, bytes, decoded;
};

// The number of replacements depends on where a sequence stops being possible. F0 9F 98 could
// still become a character, so together they give one. In ED A0 80 the second byte is already out
// of range for ED, so the three bytes give three.
TEST(Utf8, LossyDecodingTable) {
  const LossyCase cases[] = {
      // The standard's worked example: each maximal subpart becomes one replacement character.
      {"StandardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"Valid", "a中\xF0\x9F\x98\x80", "a中\xF0\x9F\x98\x80"},
      {"OverlongTwoByte", "\xC0\xAF", R + R},
      {"OverlongThreeByte", "\xE0\x80\xAF", R + R + R},
      {"OverlongFourByte", "\xF0\x80\x80\xAF", R + R + R + R},
      {"Surrogate", "\xED\xA0\x80", R + R + R},
      {"AboveMax", "\xF4\x90\x80\x80", R + R + R + R},
      {"NeverUsedLead", "\xF5\x80", R + R},
      {"LoneContinuation", "a\x80" "b", "a" + R + "b"},
      {"TruncatedThenAscii", "\xF0\x9F\x98" "a", R + "a"},
      {"TruncatedAtEnd", "ab\xE4\xB8", "ab" + R},
      {"TruncatedThenLead", "\xE4\xE4\xB8\xAD", R + "中"},
      {"HighestScalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.bytes), c.decoded) << c.name;
    // Valid text is exactly the text that decoding leaves unchanged. The comparison works because
    // no input in the table contains a real U+FFFD.
    EXPECT_EQ(utf8::is_valid(c.bytes), c.bytes == c.decoded) << c.name;
    EXPECT_TRUE(utf8::is_valid(utf8::decode_lossy(c.bytes))) << c.name;
  }
}

// Each number is how many bytes can be decoded now. E4 B8 at the end may still be completed, so it
// is held back. In E4 41 the sequence is already broken, so waiting would not help and all bytes
// count.
TEST(Utf8, CompletePrefixHoldsBackOnlyAValidSequenceCutAtTheEnd) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},          {"abc", 3},          {"a\xE4", 1},          {"a\xE4\xB8", 1},
      {"a\xE4\xB8\xAD", 4}, {"\xF0\x9F\x98", 0}, {"a\xFF", 2},        {"a\xE4\x41", 3},
      {"\xED\xA0", 2},  // a surrogate can never complete, so nothing is held back
  };
  // A failure prints the length, because the bytes themselves may not be readable.
  for (const auto& [bytes, prefix] : cases) EXPECT_EQ(utf8::complete_prefix(bytes), prefix) << bytes.size();
}

TEST(Utf8, TrimRemovesWhiteSpacePropertyCharactersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85x\xC2\xA0", "x"},                          // U+0085, U+00A0
      {"\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x"},      // U+1680, U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+2028, U+2029, U+202F, U+205F
      {"\xE3\x80\x80中 文\xE3\x80\x80", "中 文"},             // U+3000 outside, a space inside stays
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // U+200B and U+FEFF are not White_Space
      {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                  // nor is U+180E
      {"  \xE3\x80\x80 ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},
  };
  // The last row shows that an invalid byte is kept as content while the spaces around it are
  // removed.
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(utf8::trim(text), trimmed) << text;
}

// ---- UUID ----------------------------------------------------------------------------------

TEST(Uuid, GeneratedIdsCarryVersionAndVariant) {
  // Collects the texts so that the size check after the loop catches any repeated id.
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    Uuid u = Uuid::v4();
    std::string text = u.to_string();
    EXPECT_EQ(text.size(), 36u);
    // Index 14 follows eight digits, a hyphen, four digits and another hyphen, and holds the
    // version.
    EXPECT_EQ(text[14], '4');
    // Index 19 opens the fourth group. Its top two bits are fixed to 10, which leaves only 8, 9, a
    // or b.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    // Lowers a copy and compares it with the text, which proves that no digit was written in upper
    // case.
    EXPECT_EQ(text, [&] { std::string l = text; for (auto& c : l) c = static_cast<char>(std::tolower(c)); return l; }());
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);

  Uuid early = Uuid::v7_at(1700000000000), late = Uuid::v7_at(1700000000001);
  // The times differ by one millisecond, so the leading time bits alone decide the order, whatever
  // the random bits are.
  EXPECT_LT(early, late);
  EXPECT_EQ(late.to_string().substr(0, 13), "018bcfe5-6801");
  EXPECT_EQ(late.to_string()[14], '7');
  EXPECT_NE(std::string("89ab").find(late.to_string()[19]), std::string::npos);
  EXPECT_EQ(Uuid::v7().version(), 7);
}

// Half of the ids made within one millisecond used to sort before the id made just before them,
// so a conversation list ordered by id showed new conversations out of order.
TEST(Uuid, V7IdsMadeInARowIncreaseEvenWithinOneMillisecond) {
  Uuid previous = Uuid::v7();
  // A tight loop of this length makes many ids in the same millisecond, where the time bits are
  // equal and the rest of the id must supply the order.
  for (int i = 0; i < 20000; ++i) {
    Uuid next = Uuid::v7();
    // Stops at the first pair out of order, so a broken generator does not print thousands of
    // failures.
    ASSERT_LT(previous, next) << previous.to_string() << " then " << next.to_string();
    ASSERT_EQ(next.version(), 7);
    // Whatever keeps the ids increasing must not spill into the fixed version and variant bits.
    ASSERT_NE(std::string("89ab").find(next.to_string()[19]), std::string::npos);
    previous = next;
  }
}

// Upper case, no hyphens, the urn prefix and braces are spellings of one value, so ids from
// different sources compare equal.
TEST(Uuid, ParsesEveryAcceptedFormToTheSameValue) {
  const Uuid want = *parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0c8");
  for (const char* form : {"67E55044-10B1-426F-9247-BB680E5FE0C8", "67e5504410b1426f9247bb680e5fe0c8",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}"}) {
    auto u = parse_uuid(form);
    ASSERT_TRUE(u) << form;
    EXPECT_EQ(*u, want) << form;
  }
  // The output is lower case with hyphens, whichever form was read.
  EXPECT_EQ(want.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
}

// Characters are counted from one in these messages and groups from zero: the final "g" of a
// 36-character text is at 36, while the fifth group is called group 4. In the row with nine digits
// before the first hyphen, the ninth digit is reported because a hyphen has to stand there.
TEST(Uuid, RefusesMalformedTextWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"67e550440-10b-426f-9247-bb680e5fe0c8", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `0` at 9"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 36"},
      {"67e5504410b1426f9247bb680e5fe0cX", "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `X` at 32"},
  };
  for (const auto& [text, message] : cases) {
    auto r = parse_uuid(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

// ---- base64 --------------------------------------------------------------------------------

TEST(Base64, RoundTripsEveryTailLength) {
  // The explicit length keeps the leading NUL, which a plain C string would lose. These three
  // bytes also produce "/" and "+", the last two symbols of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xFF\xFE", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64::encode(bytes), text);
    EXPECT_EQ(*base64::decode(text), bytes) << text;
  }
}

// Covers one reason after another: bytes outside the alphabet, including a newline and the "-" and
// "_" of the URL variant, then a bad length, wrong padding and stray bits.
TEST(Base64, StrictDecodingErrorsTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm_v", "Invalid symbol 95, offset 2."},
      {"Zg=A", "Invalid symbol 61, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"====", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  // Two rows are easy to misread. "Zg=A" blames the "=" at offset 2, not the "A" that follows it.
  // "====" has no symbols at all, so it needs no padding and any is wrong.
  for (const auto& [text, message] : cases) {
    auto r = base64::decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message) << text;
  }
}

// ---- numbers -------------------------------------------------------------------------------

TEST(Numbers, ShortestPlainFloatText) {
  // Whole numbers keep ".0", negative zero keeps its sign, and very large or small values are
  // written out in full instead of with an exponent.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"}, {100.0, "100.0"}, {0.0, "0.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"}, {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"}, {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_f64_plain(value), text);
  // A float cannot hold 1.2 exactly; widened to double, the nearest float reads as
  // 1.2000000476837158, and that text is expected instead of "1.2".
  EXPECT_EQ(format_f32_widened(1.2f), "1.2000000476837158");
  // The sign bit of a NaN shows in the text, although a NaN has no numeric sign.
  EXPECT_EQ(format_f64_plain(-std::numeric_limits<double>::quiet_NaN()), "-nan");
}

// ---- files and folders ---------------------------------------------------------------------

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/vorn-core-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed removal cannot disturb the
    // result of the test.
    std::filesystem::remove_all(dir_, ec);
  }
  size_t entries() const {
    // Counts the direct children only, which is enough to notice a temporary file left beside the
    // target.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

using WriteAtomic = TempDir;

TEST_F(WriteAtomic, ReplacesTheFileWithExactlyTheAskedModeAndLeavesNoTemporary) {
  const auto path = dir_ / "f.json";
  // The stream is a temporary object, so the file is written and closed by the end of this
  // statement.
  std::ofstream(path) << "old";
  // Under this mask a plain creation with 0644 would end up as 0600. The test passes only if the
  // write sets the mode regardless of the mask. The old mask is put back before the first
  // assertion, because an ASSERT returns early and the mask applies to the whole process.
  const mode_t old_mask = ::umask(077);
  auto r = fs::write_atomic(path, "new", 0644);
  ::umask(old_mask);
  ASSERT_TRUE(r);
  EXPECT_EQ(*fs::read_file(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Drops the file type bits and keeps the permission bits with setuid, setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WriteAtomic, FailuresKeepTheOldFileAndCleanUp) {
  // The parent folder does not exist, and the write reports that instead of creating it.
  auto missing = fs::write_atomic(dir_ / "no-such-folder" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  // A folder in the file's place makes the final rename fail; the temporary file goes away.
  std::filesystem::create_directories(dir_ / "taken" / "inner");
  auto blocked = fs::write_atomic(dir_ / "taken", "x");
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(), ::testing::HasSubstr("(os error"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken" / "inner"));
  // Only `taken` may be left, so neither of the two failed writes leaves anything in the folder.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, ReadFileHonoursTheLimitAndReportsOsErrors) {
  std::ofstream(dir_ / "f") << "0123456789";
  EXPECT_EQ(*fs::read_file(dir_ / "f"), "0123456789");
  // A file longer than the limit is cut to its first bytes and is not an error; a limit of zero
  // gives empty text.
  EXPECT_EQ(*fs::read_file(dir_ / "f", 4), "0123");
  EXPECT_EQ(*fs::read_file(dir_ / "f", 0), "");
  EXPECT_EQ(fs::read_file(dir_ / "none").error().message(), "No such file or directory (os error 2)");
  // A folder can be opened for reading, and the system refuses only the read itself, so this
  // covers a failure after the open.
  EXPECT_EQ(fs::read_file(dir_).error().message(), "Is a directory (os error 21)");
  // The length is given because a string built from the literal alone would end before the NUL.
  EXPECT_TRUE(fs::has_nul(std::string("a\0b", 3)));
  EXPECT_FALSE(fs::has_nul("ab"));
}

class Paths : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    for (const char* name : {"HOME", "VORN_HOME", "XDG_DATA_HOME"}) {
      // Records whether each variable existed, since an unset variable and an empty one have to be
      // restored differently.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      else saved_.emplace_back(name, std::nullopt);
    }
  }
  // Undoes the changes to the environment before the folder goes, so later tests do not inherit a
  // HOME that points to a removed folder.
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    TempDir::TearDown();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Paths, HomeDataRootAndApplicationSupport) {
  // Starts with only HOME set, so the three results are the defaults below it.
  setenv("HOME", dir_.c_str(), 1);
  unsetenv("VORN_HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(*paths::config_dir(), dir_ / ".vorn");
  EXPECT_EQ(*paths::data_root(), dir_ / ".vorn");
  EXPECT_EQ(*paths::app_support_dir(), dir_ / ".local" / "share");

  // The two overrides name different folders, so a function that reads the wrong variable gives a
  // visibly wrong path.
  setenv("VORN_HOME", (dir_ / "data").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
  EXPECT_EQ(*paths::config_dir(), dir_ / ".vorn");  // the settings folder ignores VORN_HOME
  EXPECT_EQ(*paths::data_root(), dir_ / "data");
  EXPECT_EQ(*paths::app_support_dir(), dir_ / "xdg");

  // An empty variable counts as unset.
  setenv("VORN_HOME", "", 1);
  EXPECT_EQ(*paths::data_root(), dir_ / ".vorn");
  // With HOME empty the lookup has to find another source, and the result must differ from the
  // temporary folder used as HOME until now.
  setenv("HOME", "", 1);
  auto home = paths::home_dir();
  ASSERT_TRUE(home);  // from the password database
  EXPECT_FALSE(home->empty());
  EXPECT_NE(*home, dir_);
}

}  // namespace
}  // namespace vorn

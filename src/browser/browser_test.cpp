/*
 * Checks the browser helpers that need neither a window nor a host: address parsing, the refusal
 * of the app's own scheme, script building, shortcut matching and the clamping of bounds. The
 * parsing and escaping tests walk tables of inputs and expected results, while the others call the
 * helpers directly.
 */
#include <gtest/gtest.h>

#include "browser/ops.hpp"
#include "browser/scripts.hpp"
#include "browser/url.hpp"

namespace vorn::browser {
namespace {

TEST(Url, ParsesAbsoluteAddressesWithGlib) {
  struct Case {
    const char* input;
    const char* text;    // null: refused
    const char* scheme;
    const char* origin;
  } cases[] = {
      {"about:blank", "about:blank", "about", ""},
      {"https://example.com", "https://example.com/", "https", "https://example.com"},
      {"HTTPS://Example.COM:443/a?b#c", "https://Example.COM/a?b#c", "https", "https://example.com"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "http", "http://127.0.0.1:8080"},
      {"http://[::1]:8080/", "http://[::1]:8080/", "http", "http://[::1]:8080"},
      {"  http://localhost:3000/  ", "http://localhost:3000/", "http", "http://localhost:3000"},
      {"file:///tmp/a.html", "file:///tmp/a.html", "file", ""},
      {"ftp://host/file", "ftp://host/file", "ftp", "ftp://host"},
      {"data:text/html,<p>x</p>", "data:text/html,<p>x</p>", "data", ""},
      {"notaurl", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
      {"//example.com/path", nullptr, nullptr, nullptr},
      {"http://", nullptr, nullptr, nullptr},
      {"https:///path", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // Refused rows have null for scheme and origin as well, so the loop must move on before
    // comparing them.
    if (!c.text) {
      EXPECT_FALSE(url) << c.input << " -> " << (url ? url->text : "");
      if (!url) {
        EXPECT_FALSE(url.error().message().empty());
      }
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error().message();
    EXPECT_EQ(url->text, c.text) << c.input;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->origin, c.origin) << c.input;
  }
  EXPECT_FALSE(parse_url(std::string("http://a\0b/", 11)));
}

TEST(Url, TabsNeverOpenTheAppScheme) {
  // Capitals and a missing double slash must not get around the rule, which compares the parsed
  // scheme and not the typed text.
  for (const char* text : {"vorn://localhost/index.html", "VORN://localhost/", "vorn:index.html"}) {
    auto url = parse_tab_url(text);
    ASSERT_FALSE(url) << text;
    EXPECT_TRUE(url.error().message().starts_with("URL 解析失败: vorn: ")) << url.error().message();
  }
  EXPECT_TRUE(parse_tab_url("bare").error().message().starts_with("URL 解析失败: "));
}

// U+2028 and U+2029 are line terminators in JavaScript and are escaped. The ellipsis shares their
// first two bytes, E2 80, yet must pass unchanged, so the third byte has to decide.
TEST(Scripts, EscapeKeepsEveryTextInsideItsLiteral) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {R"(a"b'c)", R"(a\"b\'c)"},
      {R"(back\slash)", R"(back\\slash)"},
      {"\\\"", R"(\\\")"},
      {"line\r\nbreak", R"(line\r\nbreak)"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"(\u2028|\u2029)"},
      {"中文", "中文"},
      {"\xE2\x80\xA6", "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_js_string(c.in), c.out) << c.in;
  std::string fill = fill_script("r\"1", "a\nb");
  EXPECT_NE(fill.find(R"(vornFind("r\"1"))"), std::string::npos);
  EXPECT_NE(fill.find(R"(el.value = "a\nb";)"), std::string::npos);
}

TEST(Scripts, NumbersAndTheSnapshotRequest) {
  // Numbers are written into scripts in plain decimal, without an exponent: 1e21 becomes a 1 with
  // 21 zeros, and negative zero loses its sign.
  EXPECT_EQ(plain_number(300.0), "300");
  EXPECT_EQ(plain_number(1250.5), "1250.5");
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_number(0.000001), "0.000001");
  EXPECT_EQ(plain_number(-0.0), "0");
  EXPECT_EQ(scroll_script(500), "window.scrollTo(0, 500);");
  std::string snap = snapshot_script("snap-1234");
  EXPECT_EQ(snap.find("__REQ_ID__"), std::string::npos);
  EXPECT_NE(snap.find("var REQ = \"snap-1234\";"), std::string::npos);
  EXPECT_TRUE(snap.starts_with("(function () {"));
  EXPECT_NE(hotkey_forwarder_script().find("isTrusted"), std::string::npos);
}

TEST(Scripts, OnlyTheWindowsModifierForwardsAShortcut) {
  // Either the first flag alone or the second and third together qualify, and the key must be a
  // known one too: r is refused even with the first flag set.
  EXPECT_TRUE(is_forwarded_hotkey("w", true, false, false));
  EXPECT_TRUE(is_forwarded_hotkey("t", false, true, true));
  EXPECT_TRUE(is_forwarded_hotkey(",", true, false, false));
  EXPECT_FALSE(is_forwarded_hotkey("w", false, true, false)) << "plain Ctrl+W is the page's";
  EXPECT_FALSE(is_forwarded_hotkey("r", true, false, false));
  EXPECT_FALSE(is_forwarded_hotkey("", true, true, true));
}

TEST(Bounds, ClampedBeforeAnyConversion) {
  // NaN becomes 0, whereas finite values stop at the nearest limit. Width and height have 0 as
  // their lower limit, so -5 gives 0.
  Rect r = clamp_rect({std::nan(""), -1e300, 1e300, -5});
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, -100000);
  EXPECT_EQ(r.w, 100000);
  EXPECT_EQ(r.h, 0);
  Rect same = clamp_rect({1.5, 2, 300, 400});
  EXPECT_EQ(same.x, 1.5);
  EXPECT_EQ(same.h, 400);
}

}  // namespace
}  // namespace vorn::browser

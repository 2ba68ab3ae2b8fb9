// The settings record in its two text forms: the TOML writer against golden files, both readers
// against tables of documents, and the JSON form's exact text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/fs.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"

namespace vorn::settings {
namespace {

std::string golden(const std::string& name) {
  auto text = fs::read_file(std::string(VORN_SOURCE_DIR) + "/src/settings/testdata/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : "";
}

AppSettings full_settings() {
  AppSettings s;
  s.terminal.font_family = "Fira \"Code\" \\ 等宽\t字体\x1F";
  s.terminal.font_size = 15;
  s.terminal.line_height = 1.2f;
  s.terminal.cursor_style = CursorStyle::Bar;
  s.terminal.theme = "dracula";
  s.shell.default_shell = "/bin/zsh";
  s.providers["anthropic"] = {true, "sk-ant-test", ""};
  s.providers["my provider.x"] = {false, "", "https://example.test/v1"};
  s.safety.whitelist = {"git status", "ls -la", "echo \"hi\""};
  s.safety.show_low_auto_approved = true;
  s.browser.max_active_tabs = 0;
  s.browser.suspend_timer_minutes = 4294967295u;
  s.ui.activity_bar_position = ActivityBarPosition::Top;
  s.ui.theme_mode = ThemeMode::Light;
  s.ui.ai_sidebar_position = PanelSide::Left;
  s.ui.file_tree_position = PanelSide::Right;
  s.ui.file_tree_width = 180;
  s.ui.ai_sidebar_width = 600;
  s.ui.file_preview_dialog = DialogRect{100.0f, -0.0f, 640.5f, 0.1f};
  s.ui.confirm_quit = false;
  s.notifications.sound = false;
  s.privacy.analytics_opt_in = false;
  s.editor.open_files = {"/tmp/项目/a.txt"};
  s.editor.active_file = "/tmp/项目/a.txt";
  return s;
}

AppSettings one_provider_settings() {
  AppSettings s;
  s.terminal.font_family = "";
  s.terminal.font_size = 65535;
  s.terminal.line_height = 0.0f;
  s.terminal.cursor_style = CursorStyle::Underline;
  s.providers["anthropic"] = {true, "k", ""};
  s.safety.whitelist = {"npm test"};
  s.ui.activity_bar_position = ActivityBarPosition::Bottom;
  s.ui.theme_mode = ThemeMode::Auto;
  s.editor.open_files = {"a", "b"};
  return s;
}

struct GoldenCase {
  std::string file;
  std::function<AppSettings()> make;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.file; }

class TomlGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(TomlGolden, WriterMatchesFileByteForByteAndReadsBack) {
  const AppSettings settings = GetParam().make();
  auto text = settings_to_toml(settings);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, golden(GetParam().file));
  auto back = settings_from_toml(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, settings);
  EXPECT_EQ(std::signbit(back->ui.file_preview_dialog.value_or(DialogRect{}).y),
            std::signbit(settings.ui.file_preview_dialog.value_or(DialogRect{}).y));
}

INSTANTIATE_TEST_SUITE_P(Files, TomlGolden,
                         ::testing::Values(GoldenCase{"default.toml", default_settings},
                                           GoldenCase{"full.toml", full_settings},
                                           GoldenCase{"one_provider.toml", one_provider_settings}),
                         [](const auto& info) {
                           std::string name = info.param.file.substr(0, info.param.file.find('.'));
                           std::erase(name, '_');
                           return name;
                         });

TEST(SettingsModel, DefaultsHaveNoProvidersAndNoOptionalKeys) {
  AppSettings d = default_settings();
  EXPECT_TRUE(d.providers.empty());
  EXPECT_FALSE(d.ui.file_preview_dialog);
  EXPECT_FALSE(d.editor.active_file);
  EXPECT_EQ(d.terminal.font_family.size(), 87u);
  EXPECT_STREQ(to_word(ActivityBarPosition::Bottom), "bottom");
  EXPECT_STREQ(to_word(CursorStyle::Underline), "underline");
}

std::string line_height_line(float f) {
  AppSettings s;
  s.terminal.line_height = f;
  auto text = settings_to_toml(s);
  EXPECT_TRUE(text);
  auto at = text->find("line_height = ");
  return text->substr(at, text->find('\n', at) - at);
}

TEST(TomlWriter, FloatsInShortestPlainTextOfTheWidenedValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::string> cases[] = {
      {1.5f, "1.5"},   {100.0f, "100.0"},       {1.2f, "1.2000000476837158"}, {0.0f, "0.0"},
      {-0.0f, "-0.0"}, {1e20f, "100000002004087734272.0"}, {nan, "nan"}, {-nan, "-nan"},
      {inf, "inf"},    {-inf, "-inf"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(line_height_line(value), "line_height = " + text);
}

TEST(TomlWriter, QuotesProviderIdsThatAreNotBareKeys) {
  AppSettings s;
  s.providers[""] = {};
  s.providers["a-b_9"] = {};
  s.providers["中"] = {};
  auto text = settings_to_toml(s);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::HasSubstr("\n[providers.\"\"]\n"));
  EXPECT_THAT(*text, ::testing::HasSubstr("\n[providers.a-b_9]\n"));
  EXPECT_THAT(*text, ::testing::HasSubstr("\n[providers.\"中\"]\n"));
  EXPECT_THAT(*text, ::testing::Not(::testing::HasSubstr("[providers]")));
  auto back = settings_from_toml(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->providers, s.providers);
}

TEST(TomlWriter, RefusesTextThatIsNotUtf8) {
  AppSettings s;
  s.editor.open_files = {"ok", "\xFF"};
  EXPECT_FALSE(settings_to_toml(s));
}

// ---- reading: the same rules for both forms ------------------------------------------------

struct ReadCase {
  std::string name;
  std::string toml;
  std::function<void(AppSettings&)> expect;  // applied to the defaults; null: the read fails
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class TomlRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TomlRead, AppliesTheReadingRules) {
  const ReadCase& c = GetParam();
  auto r = settings_from_toml(c.toml);
  if (!c.expect) {
    EXPECT_FALSE(r) << c.toml;
    return;
  }
  ASSERT_TRUE(r) << r.error().message();
  AppSettings want = default_settings();
  c.expect(want);
  EXPECT_EQ(*r, want);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, TomlRead,
    ::testing::Values(
        ReadCase{"Empty", "", [](AppSettings&) {}},
        ReadCase{"OnlyConfirmQuit", "[ui]\nconfirm_quit = false\n", [](AppSettings& s) { s.ui.confirm_quit = false; }},
        ReadCase{"ProviderWithOnlyKey", "[providers.acme]\napi_key = \"k\"\n",
                 [](AppSettings& s) { s.providers["acme"] = {true, "k", ""}; }},
        ReadCase{"IntegerLineHeight", "[terminal]\nline_height = 2\n", [](AppSettings& s) { s.terminal.line_height = 2.0f; }},
        ReadCase{"UnknownSectionsAndKeysIgnored",
                 "when = 1979-05-27\n[extra]\na = 1\n[terminal]\nfont_size = 14\nfancy = true\n",
                 [](AppSettings& s) { s.terminal.font_size = 14; }},
        ReadCase{"InlineTables", "ui = { file_preview_dialog = { x = 1, y = 2.5, w = 3, h = 4 } }\n",
                 [](AppSettings& s) { s.ui.file_preview_dialog = DialogRect{1, 2.5f, 3, 4}; }},
        ReadCase{"LargestValues", "[terminal]\nfont_size = 65535\n[browser]\nmax_active_tabs = 4294967295\n",
                 [](AppSettings& s) {
                   s.terminal.font_size = 65535;
                   s.browser.max_active_tabs = 4294967295u;
                 }},
        ReadCase{"FontSizeTooLarge", "[terminal]\nfont_size = 70000\n", nullptr},
        ReadCase{"FontSizeNegative", "[terminal]\nfont_size = -1\n", nullptr},
        ReadCase{"FontSizeFraction", "[terminal]\nfont_size = 13.5\n", nullptr},
        ReadCase{"FontSizeString", "[terminal]\nfont_size = \"13\"\n", nullptr},
        ReadCase{"WidthWrittenAsFloat", "[ui]\nfile_tree_width = 240.0\n", nullptr},
        ReadCase{"CapitalisedWord", "[ui]\ntheme_mode = \"Dark\"\n", nullptr},
        ReadCase{"WordAsTable", "[terminal]\ncursor_style = { block = 1 }\n", nullptr},
        ReadCase{"DialogWithoutHeight", "[ui.file_preview_dialog]\nx = 1.0\ny = 2.0\nw = 3.0\n", nullptr},
        ReadCase{"LineHeightNan", "[terminal]\nline_height = nan\n", nullptr},
        ReadCase{"LineHeightInf", "[terminal]\nline_height = -inf\n", nullptr},
        ReadCase{"DialogBeyondFloatRange", "[ui.file_preview_dialog]\nx = 1e300\ny = 0\nw = 0\nh = 0\n", nullptr},
        ReadCase{"MixedWhitelist", "[safety]\nwhitelist = [\"a\", 1]\n", nullptr},
        ReadCase{"SectionAsString", "terminal = \"x\"\n", nullptr},
        ReadCase{"SectionAsArray", "[[terminal]]\nfont_size = 1\n", nullptr},
        ReadCase{"ProviderAsString", "[providers]\nacme = \"k\"\n", nullptr},
        ReadCase{"DateForText", "[editor]\nactive_file = 1979-05-27T07:32:00Z\n", nullptr},
        ReadCase{"SyntaxError", "[terminal\n", nullptr},
        ReadCase{"KeyDefinedTwice", "[ui]\nconfirm_quit = true\nconfirm_quit = false\n", nullptr}),
    [](const auto& info) { return info.param.name; });

struct JsonCase {
  std::string name;
  std::string json;
  std::string error;  // empty: the read succeeds
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonRead : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonRead, FailsWithAMessageNamingTheValue) {
  const JsonCase& c = GetParam();
  auto value = json::parse_strict(c.json);
  ASSERT_TRUE(value);
  auto r = settings_from_json(*value);
  if (c.error.empty()) {
    EXPECT_TRUE(r) << r.error().message();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonRead,
    ::testing::Values(
        JsonCase{"NotAnObject", R"("x")", R"(invalid type: string "x", expected struct AppSettings)"},
        JsonCase{"Null", "null", "invalid type: null, expected struct AppSettings"},
        JsonCase{"SectionNull", R"({"terminal":null})", "invalid type: null, expected struct TerminalSettings"},
        JsonCase{"SectionArray", R"({"ui":[]})", "invalid type: sequence, expected struct UiSettings"},
        JsonCase{"ProvidersNull", R"({"providers":null})", "invalid type: null, expected a map"},
        JsonCase{"ProviderEntryString", R"({"providers":{"a":"k"}})",
                 R"(invalid type: string "k", expected struct ProviderConfig)"},
        JsonCase{"IntegerWithFraction", R"({"ui":{"file_tree_width":240.0}})",
                 "invalid type: floating point `240.0`, expected u32"},
        JsonCase{"IntegerWithExponent", R"({"ui":{"file_tree_width":2e2}})",
                 "invalid type: floating point `200.0`, expected u32"},
        JsonCase{"NegativeInteger", R"({"browser":{"max_active_tabs":-1}})",
                 "invalid value: integer `-1`, expected u32"},
        JsonCase{"TooLargeU16", R"({"terminal":{"font_size":65536}})", "invalid value: integer `65536`, expected u16"},
        JsonCase{"TooLargeU32", R"({"browser":{"suspend_timer_minutes":4294967296}})",
                 "invalid value: integer `4294967296`, expected u32"},
        JsonCase{"NullForPlainKey", R"({"terminal":{"font_size":null}})", "invalid type: null, expected u16"},
        JsonCase{"WordWithCapital", R"({"ui":{"theme_mode":"Dark"}})",
                 "unknown variant `Dark`, expected one of `auto`, `dark`, `light`"},
        JsonCase{"SideWord", R"({"ui":{"ai_sidebar_position":"up"}})", "unknown variant `up`, expected `left` or `right`"},
        JsonCase{"WordNotString", R"({"terminal":{"cursor_style":1}})", "invalid type: integer `1`, expected variant identifier"},
        JsonCase{"DialogWithoutHeight", R"({"ui":{"file_preview_dialog":{"x":1,"y":2,"w":3}}})", "missing field `h`"},
        JsonCase{"FloatBeyondRange", R"({"terminal":{"line_height":1e39}})",
                 "invalid value: floating point `999999999999999939709166371603178586112.0`, expected a finite f32"},
        JsonCase{"BooleanAsString", R"({"providers":{"a":{"enabled":"yes"}}})",
                 R"(invalid type: string "yes", expected a boolean)"},
        JsonCase{"WhitelistItem", R"({"safety":{"whitelist":["a",null]}})", "invalid type: null, expected a string"},
        JsonCase{"NullOptionalKeys", R"({"ui":{"file_preview_dialog":null},"editor":{"active_file":null}})", ""},
        JsonCase{"UnknownMembers", R"({"x":1,"ui":{"y":[],"file_preview_dialog":{"x":1,"y":2,"w":3,"h":4,"z":5}}})", ""}),
    [](const auto& info) { return info.param.name; });

TEST(JsonRead, MissingKeysTakeDefaultsAndFloatsKeepTheNearest32BitValue) {
  auto r = settings_from_json(*json::parse_strict(
      R"({"terminal":{"line_height":1.4500000000000002,"font_size":100},"editor":{"active_file":"a"},"zzz":{}})"));
  ASSERT_TRUE(r);
  AppSettings want = default_settings();
  want.terminal.line_height = 1.45f;
  want.terminal.font_size = 100;
  want.editor.active_file = "a";
  EXPECT_EQ(*r, want);
}

// ---- writing the JSON form -----------------------------------------------------------------

TEST(JsonWrite, DefaultsInDeclaredOrderCompact) {
  EXPECT_EQ(json::dump(settings_to_json(default_settings())),
            R"({"terminal":{"font_family":"'JetBrains Mono', 'SF Mono', Menlo, Consolas, 'Cascadia Code', 'Courier New', monospace","font_size":13,"line_height":1.5,"cursor_style":"block","theme":"default"},)"
            R"("shell":{"default_shell":""},"providers":{},"safety":{"whitelist":[],"show_low_auto_approved":false},)"
            R"("browser":{"max_active_tabs":3,"suspend_timer_minutes":5},)"
            R"("ui":{"activity_bar_position":"right","theme_mode":"dark","ai_sidebar_position":"right","file_tree_position":"left","file_tree_width":240,"ai_sidebar_width":360,"confirm_quit":true},)"
            R"("notifications":{"sound":true},"privacy":{"analytics_opt_in":true},"editor":{"open_files":[]}})");
}

TEST(JsonWrite, MasksApiKeysAndWritesOptionalKeysOnlyWhenPresent) {
  AppSettings s = full_settings();
  s.terminal.line_height = 1.45f;
  s.ui.file_preview_dialog->h = std::numeric_limits<float>::infinity();
  const std::string text = json::dump(settings_to_json(s));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("font_family":"Fira \"Code\" \\ 等宽\t字体\u001f")"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("line_height":1.45,)"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        R"("providers":{"anthropic":{"enabled":true,"api_key":"","base_url":""},)"
                        R"("my provider.x":{"enabled":false,"api_key":"","base_url":"https://example.test/v1"}})"));
  EXPECT_THAT(text, ::testing::HasSubstr(
                        R"("file_preview_dialog":{"x":100.0,"y":-0.0,"w":640.5,"h":null},"confirm_quit":false})"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"("editor":{"open_files":["/tmp/项目/a.txt"],"active_file":"/tmp/项目/a.txt"}})"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("sk-ant-test")));

  // Everything but the keys survives the trip through the JSON form.
  s.ui.file_preview_dialog->h = 0.1f;
  auto back = settings_from_json(json::Value::parse(json::dump(settings_to_json(s))));
  ASSERT_TRUE(back);
  for (auto& [id, p] : s.providers) p.api_key.clear();
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace vorn::settings

/*
 * Checks how .env text is parsed, how keys are masked, which source wins for a setting, and how
 * provider maps are filled and swapped. The tests that resolve settings create an EnvGuard first,
 * because load_dotenv() and register_builtin_providers() depend on HOME and the process
 * environment; the guard has to outlive those calls. The registry tests need no environment and
 * use a stub provider instead.
 */
#include "providers/registry.hpp"

#include <gtest/gtest.h>

#include "providers/dotenv.hpp"
#include "providers/testing/env_guard.hpp"

namespace vorn::providers {
namespace {

using testing::EnvGuard;
using settings::ProviderConfig;
using settings::ProviderMap;

TEST(Dotenv, Syntax) {
  ::setenv("VORNDOTENVTEST", "from-env", 1);
  // References are expanded while parsing, so the variable must be set before this call and may be
  // removed right after it. Its name has no underscore because an underscore ends a reference:
  // $VORNDOTENVTEST_tail gives "from-env" followed by "_tail".
  DotenvMap m = parse_dotenv(
      "# comment\n"
      "\n"
      "export OPENAI_API_KEY=sk-export\n"
      "  SPACED = value   # trailing comment\n"
      "TWO_WORDS=one two\n"
      "SINGLE='lit $HOME \\n'\n"
      "DOUBLE=\"a\\\"b\\nc\\$d\"\n"
      "MIXED=ab'cd'\"ef\"\n"
      "MULTI=\"line1\nline2\"\n"
      "REF=${SPACED}-$VORNDOTENVTEST-$MISSING.x\n"
      "UNDERSCORE_ENDS_NAME=$VORNDOTENVTEST_tail\n"
      "LITERAL_DOLLAR=\\$VORNDOTENVTEST$\n"
      "BADESC=\"\\q\"\n"
      "1BAD=x\n"
      "dotted.name=ok\n"
      "EMPTY=\n"
      "DUP=first\n"
      "DUP=second\n"
      "CRLF=v\r\n");
  ::unsetenv("VORNDOTENVTEST");
  // The whole map is compared, so the absence of BADESC and 1BAD matters too: a bad line is
  // dropped and the lines after it still count. REF joins "value" from an earlier line, "from-env"
  // from the environment and nothing for MISSING, which gives "value-from-env-.x".
  std::map<std::string, std::string> expected = {
      {"OPENAI_API_KEY", "sk-export"}, {"SPACED", "value"},       {"SINGLE", "lit $HOME \\n"},
      {"DOUBLE", "a\"b\nc$d"},         {"MIXED", "abcdef"},       {"MULTI", "line1\nline2"},
      {"REF", "value-from-env-.x"},
      {"UNDERSCORE_ENDS_NAME", "from-env_tail"}, {"LITERAL_DOLLAR", "$VORNDOTENVTEST$"},    {"dotted.name", "ok"},     {"EMPTY", ""},
      {"DUP", "second"},               {"CRLF", "v"}};
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((std::map<std::string, std::string>(m.begin(), m.end())), expected);
}

TEST(Masking, CountsCharacters) {
  // Eight characters still get eight bullets, since max(8-7, 8) is 8, so the mask hides how short
  // the key is; twenty get 20-7 = 13. The Chinese key is 30 bytes but 10 characters, so cutting by
  // bytes would fail here.
  struct Case {
    std::string key, mask;
  } cases[] = {
      {"", ""},
      {"abcdefg", "•••••••"},
      {"abcdefgh", "abc••••••••efgh"},
      {"abcdefghijklmnopqrst", "abc•••••••••••••qrst"},
      {"密钥一二三四五六七八", "密钥一••••••••五六七八"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_api_key(c.key), c.mask) << c.key;
  std::string bullets;
  for (int i = 0; i < 33; ++i) bullets += "•";
  EXPECT_EQ(mask_api_key(std::string(40, 'k')), "kkk" + bullets + "kkkk");
}

TEST(KeyResolution, EnvThenDotenvThenSettings) {
  EnvGuard env;
  // Set but empty, so the lookup must fall through to the .env value.
  env.set("DEEPSEEK_API_KEY", "");
  env.write_dotenv("DEEPSEEK_API_KEY=from-dotenv\nQWEN_BASE_URL=http://dotenv/qwen\n");
  env.set("OPENAI_API_KEY", "sk-env-key");
  // "mystery" matches no catalogue id and must be ignored; deepseek and moonshot have no entry,
  // which counts as enabled.
  ProviderMap config = {{"openai", ProviderConfig{false, "sk-config", ""}},
                        {"zhipu", ProviderConfig{true, "zhipu-config-key", ""}},
                        {"qwen", ProviderConfig{true, "q-key-123", ""}},
                        {"mystery", ProviderConfig{true, "x", ""}}};
  DotenvMap dotenv = load_dotenv();

  auto deepseek = provider_view(ProviderKind::DeepSeek, config, dotenv);
  EXPECT_EQ(deepseek.key_source, KeySource::Dotenv);
  EXPECT_EQ(deepseek.api_key_masked, mask_api_key("from-dotenv"));
  auto openai = provider_view(ProviderKind::OpenAI, config, dotenv);
  EXPECT_FALSE(openai.enabled);
  EXPECT_EQ(openai.key_source, KeySource::Env);
  EXPECT_EQ(provider_view(ProviderKind::Zhipu, config, dotenv).key_source, KeySource::Config);
  auto moonshot = provider_view(ProviderKind::Moonshot, config, dotenv);
  EXPECT_EQ(moonshot.key_source, KeySource::None);
  EXPECT_EQ(moonshot.api_key_masked, "");
  EXPECT_TRUE(moonshot.enabled);
  auto qwen = provider_view(ProviderKind::Qwen, config, dotenv);
  // The view shows the address from the settings, not the one that the .env file supplies.
  EXPECT_EQ(qwen.base_url, "");
  EXPECT_EQ(qwen.default_base_url, "https://dashscope.aliyuncs.com/compatible-mode/v1");

  EXPECT_EQ(json::dump(to_json(moonshot)),
            R"({"id":"moonshot","display_name":"Moonshot Kimi","enabled":true,"api_key_masked":"","key_source":"none",)"
            R"("base_url":"","default_base_url":"https://api.moonshot.cn/v1","models":[)"
            R"({"id":"kimi-k2-0905-preview","display_name":"Kimi K2","context_window":128000},)"
            R"({"id":"moonshot-v1-32k","display_name":"Moonshot V1 32K","context_window":32000}]})");

  ProviderRegistry registry;
  // Uses the default client factory; building the providers sends no request.
  register_builtin_providers(registry, config);
  std::vector<std::string> ids;
  // The map iterates in key order, so the expected list is alphabetical, not in catalogue order.
  for (const auto& [id, p] : registry) ids.push_back(id);
  // openai is disabled despite its environment key; moonshot and anthropic have no key.
  EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "qwen", "zhipu"}));
  EXPECT_EQ(registry.at("zhipu")->display_name(), "智谱 GLM");
  EXPECT_EQ(registry.at("qwen")->models().size(), 3u);
}

TEST(KeyResolution, SettingValuesAreTakenExactly) {
  EnvGuard env;
  env.write_dotenv("ANTHROPIC_BASE_URL=http://from-dotenv\n");
  DotenvMap dotenv = load_dotenv();
  EXPECT_EQ(resolve_setting(dotenv, "ANTHROPIC_BASE_URL", "http://configured"), "http://from-dotenv");
  EXPECT_EQ(resolve_setting(dotenv, "ANTHROPIC_API_KEY", " key "), " key ");
  EXPECT_EQ(resolve_setting(dotenv, "ANTHROPIC_API_KEY", ""), std::nullopt);
  // These bytes are not valid UTF-8, and the .env map holds only the address, so the lookup
  // reaches the configured value.
  env.set("ANTHROPIC_API_KEY", "\xFF\xFE");
  EXPECT_EQ(resolve_setting(dotenv, "ANTHROPIC_API_KEY", "cfg"), "cfg");
}

// The least a Provider needs to be filed in a registry: its id is whatever the test passes in.
struct Named final : Provider {
  explicit Named(std::string id) : id_(std::move(id)) {}
  std::string_view id() const override { return id_; }
  std::string_view display_name() const override { return id_; }
  std::vector<ModelInfo> models() const override { return {}; }
  ProviderCapabilities capabilities() const override { return {}; }
  ChatStreamResult chat_stream(ChatRequest, CancelHandle) const override {
    return std::unexpected(ProviderError::config("unused"));
  }
  // id() and display_name() return views into this string, so they are valid only while the object
  // lives.
  std::string id_;
};

TEST(Registry, KeyedInsertReplacesAndReleases) {
  ProviderRegistry map;
  auto first = std::make_shared<const Named>("a");
  std::weak_ptr<const Named> watch = first;
  // Moving `first` leaves the map as the only owner, so `watch` expires only if the replacement
  // below really releases the old object.
  register_object(map, std::move(first));
  register_object(map, std::make_shared<const Named>("b"));
  auto second = std::make_shared<const Named>("a");
  // Passed as a copy so that the test can still compare pointers afterwards.
  register_object(map, second);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a"), second);
  EXPECT_TRUE(watch.expired());
}

TEST(Registry, OlderRebuildNeverOverwritesNewer) {
  SharedRegistry shared;
  // The tickets are 1 and 2. Installing 2 first imitates a slow rebuild that finishes late; ticket
  // 1 must then be refused and its map dropped whole, not merged.
  uint64_t older = shared.take_ticket(), newer = shared.take_ticket();
  EXPECT_TRUE(shared.install({{"new", std::make_shared<const Named>("new")}}, newer));
  EXPECT_FALSE(shared.install({{"old", std::make_shared<const Named>("old")}}, older));
  EXPECT_NE(shared.find("new"), nullptr);
  EXPECT_EQ(shared.find("old"), nullptr);
}

}  // namespace
}  // namespace vorn::providers

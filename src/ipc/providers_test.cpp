#include <gtest/gtest.h>

#include <thread>

#include "ipc/commands.hpp"
#include "ipc/testing.hpp"
#include "orchestrator/state.hpp"
#include "providers/testing/env_guard.hpp"
#include "providers/testing/local_server.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace vorn::ipc {
namespace {

using providers::testing::EnvGuard;
using providers::testing::LocalServer;
using providers::testing::Reply;

class ProvidersCommands : public ::testing::Test {
 protected:
  ProvidersCommands() {
    states.settings = std::make_shared<settings::SettingsState>(settings::AppSettings{});
    states.ai = std::make_shared<agent::AiState>(providers::ProviderRegistry{});
  }

  Result<json::Record> run(std::string_view name, std::string_view args) {
    const Command* c = testing::find(providers_commands(), name);
    EXPECT_NE(c, nullptr) << name;
    return testing::invoke(*c, args, states, app);
  }
  Result<json::Record> save(std::string_view id, bool enabled, std::string_view key, std::string_view base) {
    json::Value payload = {{"id", id}, {"enabled", enabled}, {"api_key", key}, {"base_url", base}};
    return run("providers_save_config", json::dump(json::Value{{"payload", payload}}));
  }
  size_t changed_events() {
    size_t n = 0;
    for (const auto& e : app.events()) n += e.name == "providers:changed" && e.payload.is_null();
    return n;
  }
  std::vector<std::string> registered() {
    std::vector<std::string> ids;
    for (const auto& [id, p] : states.ai->registry->snapshot()) ids.push_back(id);
    return ids;
  }

  EnvGuard env;
  testing::RecordingApp app;
  ManagedStates states;
};

TEST_F(ProvidersCommands, GetConfigListsSixMaskedViews) {
  env.set("ANTHROPIC_API_KEY", "sk-ant-0123456789");
  states.settings->settingsLocked().providers["qwen"] = {false, "qwen-key-abcdef", "http://q"};
  auto out = run("providers_get_config", "{}");
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_EQ(out->size(), 6u);
  std::vector<std::string> ids;
  for (const auto& v : *out) ids.push_back(v["id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"deepseek", "qwen", "zhipu", "moonshot", "openai", "anthropic"}));
  EXPECT_EQ((*out)[5]["api_key_masked"], "sk-••••••••••6789");
  EXPECT_EQ((*out)[5]["key_source"], "env");
  EXPECT_EQ((*out)[1]["enabled"], false);
  EXPECT_EQ((*out)[1]["base_url"], "http://q");
  EXPECT_EQ((*out)[1]["key_source"], "config");
  EXPECT_EQ(json::dump(*out).find("qwen-key-abcdef"), std::string::npos);
}

TEST_F(ProvidersCommands, SaveUpdatesFileLiveSettingsAndRegistry) {
  ASSERT_TRUE(save("openai", true, "sk-first", "http://one"));
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(registered(), std::vector<std::string>{"openai"});

  // An empty key keeps the stored one; an empty base address clears the stored one.
  ASSERT_TRUE(save("openai", true, "", ""));
  auto live = states.settings->snapshot().providers.at("openai");
  EXPECT_EQ(live, (settings::ProviderConfig{true, "sk-first", ""}));
  EXPECT_EQ(settings::load_settings().providers.at("openai"), live);

  ASSERT_TRUE(save("openai", true, "sk-second", "http://two"));
  EXPECT_EQ(states.settings->snapshot().providers.at("openai").api_key, "sk-second");

  // A provider without any key is saved but not registered.
  ASSERT_TRUE(save("moonshot", true, "", ""));
  EXPECT_EQ(states.settings->snapshot().providers.count("moonshot"), 1u);
  EXPECT_EQ(registered(), std::vector<std::string>{"openai"});

  // Disabled beats a key from the environment; the view still lists it.
  env.set("DEEPSEEK_API_KEY", "sk-env");
  ASSERT_TRUE(save("deepseek", false, "", ""));
  EXPECT_EQ(registered(), std::vector<std::string>{"openai"});
  auto views = run("providers_get_config", "{}");
  EXPECT_EQ((*views)[0]["enabled"], false);
  EXPECT_EQ((*views)[0]["key_source"], "env");
  EXPECT_EQ(changed_events(), 5u);
}

TEST_F(ProvidersCommands, SaveRefusals) {
  auto wrong_case = save("OpenAI", true, "k", "");
  ASSERT_FALSE(wrong_case);
  EXPECT_EQ(wrong_case.error().message(), "未知 provider id: OpenAI");

  auto missing = run("providers_save_config", R"({"payload":{"id":"openai","enabled":true,"api_key":""}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "invalid args `payload` for command `providers_save_config`: missing field `base_url`");
  auto twice = run("providers_save_config",
                   R"({"payload":{"id":"openai","id":"qwen","enabled":true,"api_key":"","base_url":""}})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "invalid args `payload` for command `providers_save_config`: duplicate field `id`");

  // A failed save leaves the live settings and the registry alone and announces nothing.
  std::filesystem::create_directories(env.home());
  (void)fs::write_atomic(env.home() / ".vorn", "not a folder");
  auto failed = save("openai", true, "sk-x", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "创建配置目录失败");
  EXPECT_TRUE(states.settings->snapshot().providers.empty());
  EXPECT_TRUE(registered().empty());
  EXPECT_EQ(changed_events(), 0u);
}

// Saves that overlap must leave the registry matching the settings that were saved last, whatever
// order their rebuilds finish in.
TEST_F(ProvidersCommands, OverlappingSavesEndConsistent) {
  env.set("OPENAI_API_KEY", "sk-env");
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([this, i] { ASSERT_TRUE(save("openai", i % 2 == 0, "", "")); });
    for (auto& t : threads) t.join();
    bool enabled = states.settings->snapshot().providers.at("openai").enabled;
    EXPECT_EQ(states.ai->registry->find("openai") != nullptr, enabled) << "round " << round;
  }
}

TEST_F(ProvidersCommands, TestConnectionAgainstLocalServer) {
  auto never = run("providers_test_connection", R"({"id":"zhipu"})");
  ASSERT_TRUE(never);
  EXPECT_EQ(json::dump(*never), R"({"ok":false,"elapsed_ms":0,"message":"provider 未配置或已禁用"})");

  LocalServer server;
  server.push(Reply::stream({"data: {\"choices\":[{\"delta\":{\"content\":\"p\"}}]}\n\n", "data: [DONE]\n\n"}));
  server.push(Reply::status(401, "Unauthorized", "{}"));
  server.push(Reply::status(429, "Too Many Requests", "{}"));
  env.set("OPENAI_BASE_URL", server.base_url());
  ASSERT_TRUE(save("openai", true, "sk-local", ""));

  auto ok = run("providers_test_connection", R"({"id":"openai"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["ok"], true);
  EXPECT_EQ((*ok)["message"], "OK (" + std::to_string((*ok)["elapsed_ms"].get<uint64_t>()) + " ms)");
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer sk-local");
  EXPECT_EQ(server.requests().at(0).path, "/v1/chat/completions");
  EXPECT_EQ((*run("providers_test_connection", R"({"id":"openai"})"))["message"], "API key 无效（401/403）");
  EXPECT_EQ((*run("providers_test_connection", R"({"id":"openai"})"))["message"], "触发限流（429）");

  // A 2xx answer whose first chunk is an error is a failed test, with the service's words.
  server.push(Reply::stream({"data: {\"error\":{\"message\":\"model not found\",\"type\":\"invalid_request_error\"}}\n\n"}));
  auto refused = run("providers_test_connection", R"({"id":"openai"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["message"], "其他: model not found");
}

}  // namespace
}  // namespace vorn::ipc

// providers_get_config, providers_save_config, providers_test_connection: the settings page's
// view of the model services. Keys leave the back end only masked.
#include "ipc/commands.hpp"
#include "orchestrator/state.hpp"
#include "providers/connection_check.hpp"
#include "providers/registry.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"

namespace vorn::ipc {
namespace {

struct ProviderSavePayload {
  std::string id;
  bool enabled = true;
  std::string api_key;
  std::string base_url;
};

Result<ProviderSavePayload> read_save_payload(const json::Value& v) {
  VORN_TRY(obj, json::ObjectReader::open(v, "struct ProviderSavePayload"));
  VORN_TRY(id, obj.required("id", json::read_string));
  VORN_TRY(enabled, obj.required("enabled", json::read_bool));
  VORN_TRY(api_key, obj.required("api_key", json::read_string));
  VORN_TRY(base_url, obj.required("base_url", json::read_string));
  return ProviderSavePayload{std::move(id), enabled, std::move(api_key), std::move(base_url)};
}

// The settings lock is waited for without holding a worker (lock_then / read_then); the
// connection test waits for the network without holding a thread.

Result<json::Record> providers_get_config(Call& call) {
  auto reply = call.defer();
  call.states().settings->read_then(call.app().runtime(), [reply](settings::AppSettings copy) {
    providers::DotenvMap dotenv = providers::load_dotenv();
    json::Record out = json::Record::array();
    for (const auto& entry : providers::catalogue())
      out.push_back(to_json(provider_view(entry.kind, copy.providers, dotenv)));
    reply.answer(std::move(out));
  });
  return json::Record(nullptr);
}

Result<json::Record> providers_save_config(Call& call) {
  VORN_TRY(payload, call.record("payload", read_save_payload));
  if (!providers::kind_of(payload.id)) return fail(fmt("未知 provider id: {}", payload.id));

  auto reply = call.defer();
  auto& state = *call.states().settings;
  auto& registry = *call.states().ai->registry;
  auto& app = call.app();
  state.lock_then(app.runtime(), [reply, &state, &registry, &app, payload = std::move(payload)](auto guard) {
    settings::AppSettings copy = state.settingsLocked();
    auto [entry, added] = copy.providers.try_emplace(payload.id, settings::ProviderConfig{true, "", ""});
    settings::ProviderConfig& config = entry->second;
    config.enabled = payload.enabled;
    if (!payload.api_key.empty()) config.api_key = payload.api_key;
    config.base_url = payload.base_url;
    if (auto saved = settings::save_settings(copy); !saved) {
      guard.unlock();
      return reply.answer(std::unexpected(std::move(saved).error()));
    }
    settings::ProviderMap saved_providers = copy.providers;
    state.settingsLocked() = std::move(copy);
    // Taken while the settings are still held, so the ticket order is the order of the saves.
    uint64_t ticket = registry.take_ticket();
    guard.unlock();

    providers::ProviderRegistry rebuilt;
    providers::register_builtin_providers(rebuilt, saved_providers);
    registry.install(std::move(rebuilt), ticket);
    app.emit("providers:changed", json::Record(nullptr));
    reply.answer(json::Record(nullptr));
  });
  return json::Record(nullptr);
}

Result<json::Record> providers_test_connection(Call& call) {
  VORN_TRY(id, call.text("id"));
  auto provider = call.states().ai->registry->find(id);
  auto reply = call.defer();
  // Up to ten seconds of network, waited for by the HTTP client's own thread: no thread of either
  // pool is held meanwhile.
  providers::test_connection_async(std::move(provider), std::chrono::seconds(10),
                                   [reply](providers::ConnectionTestResult result) { reply.answer(to_json(result)); });
  return json::Record(nullptr);
}

constexpr Command kCommands[] = {
    {"providers_get_config", RunMode::Task, providers_get_config},
    {"providers_save_config", RunMode::Task, providers_save_config},
    {"providers_test_connection", RunMode::Task, providers_test_connection},
};

}  // namespace

std::span<const Command> providers_commands() { return kCommands; }

}  // namespace vorn::ipc

// settings_get, settings_update, settings_reset: the page's way to the live settings. The page
// never sees or changes the providers: their API keys go out empty, and an update keeps the
// live provider map whatever the page sent.
#include <algorithm>

#include "ipc/commands.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_json.hpp"

namespace vorn::ipc {
namespace {

using settings::AppSettings;

constexpr uint32_t kMinPanelWidth = 180;
constexpr uint32_t kMaxPanelWidth = 600;

// Each command waits for the settings lock without holding a worker (lock_then) and answers
// from the continuation that holds it.

Result<json::Record> settings_get(Call& call) {
  auto reply = call.defer();
  // Copy under the lock, write the JSON after letting go.
  call.states().settings->read_then(call.app().runtime(), [reply](AppSettings copy) {
    reply.answer(settings::settings_to_json(copy));
  });
  return json::Record(nullptr);
}

Result<json::Record> settings_update(Call& call) {
  // Read before the lock: a value that cannot be read changes nothing.
  VORN_TRY(incoming, call.record("settings", settings::settings_from_json));
  auto reply = call.defer();
  auto& state = *call.states().settings;
  state.lock_then(call.app().runtime(), [reply, &state, incoming = std::move(incoming)](auto guard) mutable {
    AppSettings& live = state.settingsLocked();
    incoming.providers = live.providers;
    incoming.ui.file_tree_width = std::clamp(incoming.ui.file_tree_width, kMinPanelWidth, kMaxPanelWidth);
    incoming.ui.ai_sidebar_width = std::clamp(incoming.ui.ai_sidebar_width, kMinPanelWidth, kMaxPanelWidth);
    live = incoming;
    // Saved under the lock so two saves never overlap and the file follows the last change.
    Result<void> saved = settings::save_settings(incoming);
    guard.unlock();
    if (!saved) return reply.answer(std::unexpected(std::move(saved).error()));
    reply.answer(json::Record(nullptr));
  });
  return json::Record(nullptr);
}

Result<json::Record> settings_reset(Call& call) {
  auto reply = call.defer();
  auto& state = *call.states().settings;
  state.lock_then(call.app().runtime(), [reply, &state](auto guard) {
    const AppSettings defaults = settings::default_settings();
    state.settingsLocked() = defaults;
    Result<void> saved = settings::save_settings(defaults);
    guard.unlock();
    if (!saved) return reply.answer(std::unexpected(std::move(saved).error()));
    reply.answer(settings::settings_to_json(defaults));
  });
  return json::Record(nullptr);
}

constexpr Command kCommands[] = {
    {"settings_get", RunMode::Task, settings_get},
    {"settings_update", RunMode::Task, settings_update},
    {"settings_reset", RunMode::Task, settings_reset},
};

}  // namespace

std::span<const Command> settings_commands() { return kCommands; }

}  // namespace vorn::ipc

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

Result<json::Record> settings_get(Call& call) {
  // Copy under the lock, write the JSON after letting go.
  AppSettings copy = call.states().settings->snapshot();
  return settings::settings_to_json(copy);
}

Result<json::Record> settings_update(Call& call) {
  // Read before the lock: a value that cannot be read changes nothing.
  VORN_TRY(incoming, call.record("settings", settings::settings_from_json));
  auto& state = *call.states().settings;
  Result<void> saved;
  {
    auto lock = state.lock();
    AppSettings& live = state.settingsLocked();
    incoming.providers = live.providers;
    incoming.ui.file_tree_width = std::clamp(incoming.ui.file_tree_width, kMinPanelWidth, kMaxPanelWidth);
    incoming.ui.ai_sidebar_width = std::clamp(incoming.ui.ai_sidebar_width, kMinPanelWidth, kMaxPanelWidth);
    live = incoming;
    // Saved under the lock so two saves never overlap and the file follows the last change.
    saved = settings::save_settings(incoming);
  }
  if (!saved) return std::unexpected(std::move(saved).error());
  return json::Record(nullptr);
}

Result<json::Record> settings_reset(Call& call) {
  const AppSettings defaults = settings::default_settings();
  auto& state = *call.states().settings;
  Result<void> saved;
  {
    auto lock = state.lock();
    state.settingsLocked() = defaults;
    saved = settings::save_settings(defaults);
  }
  if (!saved) return std::unexpected(std::move(saved).error());
  return settings::settings_to_json(defaults);
}

constexpr Command kCommands[] = {
    {"settings_get", RunMode::Task, settings_get},
    {"settings_update", RunMode::Task, settings_update},
    {"settings_reset", RunMode::Task, settings_reset},
};

}  // namespace

std::span<const Command> settings_commands() { return kCommands; }

}  // namespace vorn::ipc

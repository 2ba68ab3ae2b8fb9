// safety_validate_pattern, safety_test_match: the settings dialog checks a whitelist pattern and
// tries a command against the list it is editing. Neither reads nor writes the settings.
#include "ipc/commands.hpp"
#include "safety/whitelist.hpp"

namespace vorn::ipc {
namespace {

Result<json::Record> safety_validate_pattern(Call& call) {
  VORN_TRY(pattern, call.text("pattern"));
  VORN_TRY_VOID(safety::validate_glob(pattern));
  return json::Record(nullptr);
}

Result<json::Record> safety_test_match(Call& call) {
  VORN_TRY(cmd, call.text("cmd"));
  VORN_TRY(patterns, call.texts("patterns"));
  auto matched = safety::match_whitelist(safety::compile_whitelist(patterns), cmd);
  if (!matched) return json::Record(nullptr);
  return json::Record(*matched);
}

const Command kCommands[] = {
    {"safety_validate_pattern", RunMode::Task, &safety_validate_pattern},
    {"safety_test_match", RunMode::Task, &safety_test_match},
};

}  // namespace

std::span<const Command> safety_commands() { return kCommands; }

}  // namespace vorn::ipc

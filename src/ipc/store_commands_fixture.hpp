#pragma once
// Fixture for tests of the commands that keep their data in the stores: a temporary home (so the
// databases land there and never in the user's folders), a recording app and a store handle that
// opens nothing until a command first uses it.
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "ipc/testing.hpp"
#include "store/testing.hpp"
#include "store/vorn_db.hpp"

namespace vorn::ipc::testing {

template <std::span<const Command> (*Table)()>
class StoreCommandsTest : public ::testing::Test {
 protected:
  store::testing::TempHome t;
  RecordingApp app;
  ManagedStates states{.db = store::VornDb::create()};

  // Runs the command `name` of this fixture's table with `args` as JSON text.
  Result<json::Record> call(std::string_view name, std::string_view args) {
    const Command* command = find(Table(), name);
    EXPECT_NE(command, nullptr) << name;
    return invoke(*command, args, states, app);
  }
};

}  // namespace vorn::ipc::testing

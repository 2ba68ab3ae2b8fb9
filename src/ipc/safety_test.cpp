// safety_validate_pattern and safety_test_match as the settings page calls them.
#include <gtest/gtest.h>

#include "ipc/commands.hpp"
#include "ipc/testing.hpp"

namespace vorn::ipc {
namespace {

class SafetyCommands : public ::testing::Test {
 protected:
  Result<json::Record> call(std::string_view name, std::string_view args) {
    const Command* command = testing::find(safety_commands(), name);
    EXPECT_NE(command, nullptr) << name;
    EXPECT_EQ(command->mode, RunMode::Task);
    return testing::invoke(*command, args, states_, app_);
  }
  ManagedStates states_;
  testing::RecordingApp app_;
};

TEST_F(SafetyCommands, ValidatePatternAnswersNullOrTheGlobFault) {
  auto ok = call("safety_validate_pattern", R"({"pattern":"git *"})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_null());
  struct Case {
    const char* args;
    const char* error;
  };
  for (const Case& c : {Case{R"({"pattern":"a[b"})", "error parsing glob 'a[b': unclosed character class; missing ']'"},
                        Case{R"({"pattern":"a**b"})", "error parsing glob 'a**b': invalid use of **; must be one path component"},
                        Case{R"({"pattern":" {x"})",
                             "error parsing glob ' {x': unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"}}) {
    auto r = call("safety_validate_pattern", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_FALSE(call("safety_validate_pattern", R"({"pattern":5})"));
}

TEST_F(SafetyCommands, TestMatchAnswersTheFirstMatchingPatternAndSkipsBadOnes) {
  struct Case {
    const char* args;
    std::string answer;
  };
  for (const Case& c : {Case{R"({"cmd":"npm test","patterns":["{bad","npm *","npm test"]})", R"("npm *")"},
                        Case{R"({"cmd":"npm test; rm x","patterns":["npm *"]})", "null"},
                        Case{R"({"cmd":"ls","patterns":[]})", "null"}}) {
    auto r = call("safety_test_match", c.args);
    ASSERT_TRUE(r) << c.args;
    EXPECT_EQ(json::dump(*r), c.answer) << c.args;
  }
  EXPECT_FALSE(call("safety_test_match", R"({"cmd":"ls"})")) << "patterns is required";
}

}  // namespace
}  // namespace vorn::ipc

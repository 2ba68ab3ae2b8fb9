#pragma once
// The second safety layer for shell commands the model proposes: rates a command read-only,
// default or destructive. The tool loop runs it for every run_command call that passed the
// blacklist; run_command's own risk uses it too.
//
// Threads: any thread; the rule tables are built once on first use and only read afterwards.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::safety {

enum class RiskLevel : uint8_t { Low = 0, High = 1, Destructive = 2 };

// "low", "high", "destructive": the words of the "ai:" events.
std::string_view risk_level_name(RiskLevel level);

struct RiskAssessment {
  std::string reason;  // shown to the user
  RiskLevel level = RiskLevel::High;
  bool operator==(const RiskAssessment&) const = default;
};

inline constexpr std::string_view kDefaultReason = "默认（无明显风险信号 / 无明显安全信号）";

// Never fails. Destructive patterns win over everything; control characters, shell operators and
// read-only words whose arguments run or write things keep a command off the read-only level.
RiskAssessment classify_command(std::string_view cmd);

// Whether `text` holds a C0 control character other than TAB, DEL or a C1 control character.
// A shell's line editor acts on these (carriage return ends the line, Ctrl-U and Ctrl-W erase
// what came before), so the text that runs would not be the text that was checked.
bool has_control_characters(std::string_view text);

}  // namespace vorn::safety

/*
 * Searches a command for a fixed table of destructive patterns and returns the label of the first
 * that matches. The expressions are compiled on the first call and reused by later ones.
 */
#include "safety/blacklist.hpp"

#include <vector>

#include "safety/pattern.hpp"

namespace vorn::safety {
namespace {

struct Rule {
  std::string_view expression;
  std::string_view label;
};

// Table order decides which label is reported. "rm -rf /tmp" matches neither rm rule, since both
// need a space or the end after the root.
constexpr Rule kBlacklistRules[] = {
    {R"(\brm\s+(-[rRfF]+\s+)+/(\s|$))", "rm -rf / 删根"},
    {R"(\bdd\s+.*\bof=/dev/)", "dd 写设备文件"},
    {R"(\bmkfs(\.|\s))", "mkfs 格式化"},
    {R"(:\(\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;)", "fork bomb"},
    // The first rule misses every file under the root ("/*") and the root after other options
    // ("--", "--no-preserve-root").
    {R"(\brm\s+(?:-\S*\s+)+/\*?(?:\s|$))", "rm -rf / 删根"},
};

struct CompiledRule {
  Pattern pattern;
  std::string_view label;
};

const std::vector<CompiledRule>& blacklist_rules() {
  static const std::vector<CompiledRule> rules = [] {
    std::vector<CompiledRule> out;
    // compile_fixed() aborts the process on a bad expression, so a faulty rule shows at the first
    // check, not at startup.
    for (const Rule& rule : kBlacklistRules) out.push_back({compile_fixed(rule.expression), rule.label});
    return out;
  }();
  return rules;
}

}  // namespace

std::optional<std::string> match_blacklist(std::string_view cmd) {
  for (const CompiledRule& rule : blacklist_rules())
    if (rule.pattern.search(cmd)) return std::string(rule.label);
  return std::nullopt;
}

}  // namespace vorn::safety

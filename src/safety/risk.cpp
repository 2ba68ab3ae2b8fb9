#include "safety/risk.hpp"

#include <array>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "safety/pattern.hpp"

namespace vorn::safety {
namespace {

struct Rule {
  std::string_view expression;
  std::string_view label;
};

constexpr Rule kRiskRules[] = {
    {R"(\bsudo\b)", "sudo 提权"},
    {R"(\bdoas\b)", "doas 提权"},
    {R"(\bchmod\s+(-R\s+)?(777|666|a\+w)\b)", "chmod 开放写权限"},
    {R"(\bchown\s+-R\b)", "chown -R 递归改 owner"},
    {R"(\bgit\s+push\s+(.*--force\b|.*-f\b))", "git push --force 强推"},
    {R"(\bgit\s+(reset\s+--hard|clean\s+-[a-zA-Z]*f))", "git reset --hard / clean -f"},
    {R"((?i)\bdrop\s+(table|database|schema)\b)", "SQL drop 删表/库"},
    {R"(\bkubectl\s+delete\b)", "kubectl delete"},
    {R"(\bdocker\s+(rm\b|rmi\b|system\s+prune\b))", "docker rm/rmi/prune"},
    {R"(\bkill(all)?\s+-9\b)", "kill -9 强杀"},
    {R"(\b(npm|cargo|pnpm)\s+publish\b)", "包发布 publish"},
    {R"(>\s*(/etc/|~/\.ssh/|/usr/|/var/|/boot/))", "重定向到系统目录"},
    {R"(\bfind\b.*\s(-delete\b|-exec\s+rm\b))", "find -delete / -exec rm"},
};

struct CompiledRule {
  Pattern pattern;
  std::string_view label;
};

const std::vector<CompiledRule>& risk_rules() {
  static const std::vector<CompiledRule> rules = [] {
    std::vector<CompiledRule> out;
    for (const Rule& rule : kRiskRules) out.push_back({compile_fixed(rule.expression), rule.label});
    return out;
  }();
  return rules;
}

constexpr std::string_view kReadOnlyPairs[] = {
    "npm ls",     "git log",    "pnpm ls",    "git diff",   "git show",   "npm list",
    "pnpm why",   "pnpm list",  "yarn list",  "git status", "git branch", "git remote",
    "git config", "cargo tree", "cargo metadata", "cargo --version",
};

constexpr std::string_view kReadOnlyWords[] = {
    "ls",   "pwd",    "whoami", "date",   "uptime", "uname",  "hostname",  "id",   "echo",
    "printf", "true", "false",  "which",  "type",   "env",    "cat",       "less", "more",
    "head", "tail",   "file",   "stat",   "wc",     "md5sum", "sha256sum", "grep", "egrep",
    "fgrep", "find",  "rg",     "ag",     "locate", "ps",     "top",       "lsof", "netstat",
    "ss",   "dig",    "nslookup", "ifconfig", "ip",
};

template <size_t N>
bool contains(const std::string_view (&table)[N], std::string_view word) {
  for (std::string_view entry : table)
    if (entry == word) return true;
  return false;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  size_t start = std::string_view::npos;
  while (at < text.size()) {
    size_t len = 1;
    char32_t c = static_cast<unsigned char>(text[at]);
    // Decode just enough to test the white-space property; the text is trimmed valid UTF-8 or
    // is treated byte by byte where it is not.
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC0) {
      len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (at + len <= text.size() && utf8::is_valid(text.substr(at, len))) {
        c = lead & (0x7F >> len);
        for (size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
      } else {
        len = 1;
      }
    }
    bool space = utf8::is_white_space(c);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
    at += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool has_shell_operator(std::string_view t) {
  for (char c : t)
    if (c == ';' || c == '`' || c == '\n' || c == '\r' || c == '>' || c == '<' || c == '|' || c == '&') return true;
  return t.find("$(") != std::string_view::npos;
}

RiskAssessment default_level() { return {std::string(kDefaultReason), RiskLevel::High}; }

}  // namespace

std::string_view risk_level_name(RiskLevel level) {
  switch (level) {
    case RiskLevel::Low: return "low";
    case RiskLevel::High: return "high";
    case RiskLevel::Destructive: return "destructive";
  }
  return "high";
}

bool has_control_characters(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return true;
    // U+0080..U+009F encode as C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  // A terminal may read stray bytes of broken UTF-8 as 8-bit controls; such text is never what
  // a model meant to type.
  return !utf8::is_valid(text);
}

RiskAssessment classify_command(std::string_view cmd) {
  std::string_view t = utf8::trim(cmd);
  if (t.empty()) return default_level();
  for (const CompiledRule& rule : risk_rules())
    if (rule.pattern.search(t)) return {fmt("DESTRUCTIVE：{}", rule.label), RiskLevel::Destructive};
  if (has_control_characters(cmd)) return default_level();
  if (has_shell_operator(t)) return default_level();
  auto words = split_words(t);
  if (words.size() >= 2) {
    std::string pair = std::string(words[0]) + " " + std::string(words[1]);
    if (contains(kReadOnlyPairs, pair)) return {fmt("只读命令 {}", pair), RiskLevel::Low};
  }
  if (contains(kReadOnlyWords, words[0])) return {fmt("只读命令 {}", words[0]), RiskLevel::Low};
  return default_level();
}

}  // namespace vorn::safety

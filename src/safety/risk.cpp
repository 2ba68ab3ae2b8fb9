#include "safety/risk.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/utf8.hpp"
#include "safety/pattern.hpp"

namespace vorn::safety {
namespace {

// git's global options that may stand between "git" and its subcommand.
#define GIT_PREFIX \
  R"(\bgit(?:\s+(?:-[Cc]\s+(?:'[^']*'|"[^"]*"|\S+)|--(?:git-dir|work-tree|namespace|super-prefix|config-env)\s+\S+|-\S+))*\s+)"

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
    // Beyond the forms above: flags anywhere after rm, git's global options (-C dir, -c k=v,
    // --git-dir ...) before the subcommand, and the other ways a push overwrites or deletes
    // remote branches.
    {R"(\brm(?:\s+\S+)*?\s+(?:-[a-zA-Z]*[rRf][a-zA-Z]*|--recursive|--force)(?=\s|$))", "rm -r/-f 递归或强制删除"},
    {GIT_PREFIX R"(push\b.*(?:\s--force|\s-[a-zA-Z]*f\b|\s\+\S|\s:\S|\s--delete\b|\s-d\b))",
     "git push 强推或删除远端分支"},
    {GIT_PREFIX R"((?:reset\s+(?:\S+\s+)*?--hard\b|clean\s+(?:\S+\s+)*?(?:-[a-zA-Z]*f|--force\b)))",
     "git reset --hard / clean -f"},
    {R"(\bkubectl\b.*\sdelete\b)", "kubectl delete"},
    {R"(\bdocker(?:\s+compose|-compose)\b.*\sdown\b.*(?:\s-[a-zA-Z]*v\b|\s--volumes\b))",
     "docker compose down -v 删除数据卷"},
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

constexpr std::string_view kControlReason = "含控制字符（回车、Ctrl-U、Ctrl-W 等会改写实际执行的命令）";

using Words = std::span<const std::string_view>;

bool has_word(Words words, std::initializer_list<std::string_view> wanted) {
  for (std::string_view w : words)
    for (std::string_view x : wanted)
      if (w == x) return true;
  return false;
}

bool has_prefix(Words words, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view w : words)
    for (std::string_view p : prefixes)
      if (w.starts_with(p)) return true;
  return false;
}

// Text the shell turns into something else before it runs: "$" expands variables (API keys live
// in the environment), parentheses start zsh glob qualifiers and =(...) process substitution,
// both of which run commands, and "!" recalls earlier command lines in an interactive shell.
std::optional<std::string_view> expansion_reason(std::string_view t) {
  if (t.find('$') != std::string_view::npos) return "展开 $ 变量（环境变量中可能有密钥）";
  if (t.find_first_of("()") != std::string_view::npos) return "含括号（zsh 的 glob 限定符与 =(…) 会执行命令）";
  if (t.find('!') != std::string_view::npos) return "含 !（交互式 shell 的历史展开会换成其他命令）";
  return std::nullopt;
}

// A path argument that leaves the working directory: absolute, from a home folder, or through
// "..". An option's value after "=" counts as well.
bool leaves_folder(std::string_view word) {
  if (auto eq = word.find('='); word.starts_with("-") && eq != std::string_view::npos) word = word.substr(eq + 1);
  else if (word.starts_with("-")) return false;
  if (word.starts_with("/") || word.starts_with("~")) return true;
  return word == ".." || word.starts_with("../") || word.ends_with("/..") || word.find("/../") != std::string_view::npos;
}

constexpr std::string_view kContentReaders[] = {"cat",  "head", "tail", "file",   "stat",      "wc", "md5sum",
                                                "sha256sum", "grep", "egrep", "fgrep", "rg", "ag"};

std::string runs_or_writes(std::string_view what) { return fmt("{} 会执行命令或写入", what); }

// Why a read-only first word is not read-only with these arguments, if it is not.
std::optional<std::string> word_reason(std::string_view word, Words args) {
  if (word == "less" || word == "more" || word == "top") return fmt("{} 不会自行结束", word);
  if (word == "env") return std::string("env 会输出环境变量（可能含密钥）或执行命令");
  if (word == "find" && has_prefix(args, {"-exec", "-ok", "-delete", "-fprint", "-fls"}))
    return runs_or_writes("find -exec/-ok/-delete/-fprint/-fls");
  if (word == "rg" && has_prefix(args, {"--pre"})) return runs_or_writes("rg --pre");
  if (word == "ps") {
    // BSD-style "e" shows every process's environment, keys included.
    for (std::string_view a : args)
      if (!a.starts_with("-") && a.find('e') != std::string_view::npos) return std::string("ps e 会输出进程环境变量（可能含密钥）");
  }
  if (word == "ip" && has_word(args, {"add", "append", "change", "chg", "del", "delete", "replace", "set", "flush",
                                      "exec", "prepend", "restore", "update", "attach", "detach", "-b", "-batch",
                                      "-force"}))
    return runs_or_writes("ip 的修改子命令");
  if (word == "ifconfig") {
    size_t positional = 0;
    for (std::string_view a : args)
      if (!a.starts_with("-")) ++positional;
    if (positional > 1) return runs_or_writes("ifconfig 带设置参数");
  }
  if (word == "date") {
    for (size_t i = 0; i < args.size(); ++i) {
      std::string_view a = args[i];
      if (a == "-d" || a == "--date" || a == "-r" || a == "--reference") {
        ++i;
        continue;
      }
      if (a == "-s" || a.starts_with("--set") || (!a.starts_with("-") && !a.starts_with("+")))
        return runs_or_writes("date 设置时间");
    }
  }
  if (word == "hostname") {
    for (std::string_view a : args) {
      bool reads = a == "-f" || a == "--fqdn" || a == "--long" || a == "-s" || a == "--short" || a == "-i" ||
                   a == "--ip-address" || a == "-I" || a == "--all-ip-addresses" || a == "-d" || a == "--domain" ||
                   a == "-A" || a == "--all-fqdns" || a == "-a" || a == "--alias" || a == "-y" || a == "-V" ||
                   a == "--version" || a == "-h" || a == "--help";
      if (!reads) return runs_or_writes("hostname 设置主机名");
    }
  }
  if (std::find(std::begin(kContentReaders), std::end(kContentReaders), word) != std::end(kContentReaders)) {
    for (std::string_view a : args)
      if (leaves_folder(a)) return std::string("读取工作目录外的文件");
  }
  return std::nullopt;
}

std::optional<std::string> pair_reason(std::string_view pair, Words args) {
  if (pair == "git diff" || pair == "git log" || pair == "git show") {
    if (has_prefix(args, {"--output", "--ext-diff"})) return runs_or_writes(fmt("{} --output/--ext-diff", pair));
    if (has_word(args, {"--no-index"})) return std::string("读取工作目录外的文件");
  }
  if (pair == "git config") {
    // Reading: a lookup by name, a listing, or their scope and format options.
    size_t positional = 0;
    bool lookup = false;
    for (std::string_view a : args) {
      if (a == "--get" || a == "--get-all" || a == "--get-regexp" || a == "--get-urlmatch" || a == "get") {
        lookup = true;
      } else if (a == "--list" || a == "-l" || a == "list" || a == "--show-origin" || a == "--show-scope" ||
                 a == "--global" || a == "--system" || a == "--local" || a == "--worktree" || a == "--name-only" ||
                 a == "-z" || a == "--null" || a == "--bool" || a == "--int" || a == "--path" || a == "--includes" ||
                 a == "--no-includes" || a.starts_with("--type=")) {
      } else if (a.starts_with("-")) {
        return runs_or_writes("git config 的修改选项");
      } else {
        ++positional;
      }
    }
    if (positional > (lookup ? 2u : 1u)) return runs_or_writes("git config 设置值");
  }
  if (pair == "git branch") {
    bool listing = false;
    for (std::string_view a : args) {
      if (a == "-d" || a == "-D" || a == "--delete" || a == "-m" || a == "-M" || a == "--move" || a == "-c" ||
          a == "-C" || a == "--copy" || a == "-f" || a == "--force" || a == "-u" || a.starts_with("--set-upstream") ||
          a == "--unset-upstream" || a == "--edit-description" || a == "-t" || a.starts_with("--track") ||
          a == "--no-track")
        return runs_or_writes("git branch 的修改选项");
      if (a == "-l" || a == "--list" || a == "-a" || a == "--all" || a == "-r" || a == "--remotes" ||
          a.starts_with("--contains") || a.starts_with("--no-contains") || a.starts_with("--merged") ||
          a.starts_with("--no-merged") || a.starts_with("--points-at"))
        listing = true;
      else if (!a.starts_with("-") && !listing)
        return runs_or_writes("git branch 新建分支");
    }
  }
  if (pair == "git remote" && !args.empty()) {
    std::string_view sub = args[0];
    if (sub != "-v" && sub != "--verbose" && sub != "show" && sub != "get-url") return runs_or_writes("git remote 的修改子命令");
  }
  return std::nullopt;
}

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
  if (has_control_characters(cmd)) return {std::string(kControlReason), RiskLevel::High};
  if (has_shell_operator(t)) return default_level();
  if (auto reason = expansion_reason(t)) return {std::string(*reason), RiskLevel::High};
  auto words = split_words(t);
  if (words.size() >= 2) {
    std::string pair = std::string(words[0]) + " " + std::string(words[1]);
    if (contains(kReadOnlyPairs, pair)) {
      if (auto reason = pair_reason(pair, std::span(words).subspan(2))) return {*reason, RiskLevel::High};
      return {fmt("只读命令 {}", pair), RiskLevel::Low};
    }
  }
  if (contains(kReadOnlyWords, words[0])) {
    if (auto reason = word_reason(words[0], std::span(words).subspan(1))) return {*reason, RiskLevel::High};
    return {fmt("只读命令 {}", words[0]), RiskLevel::Low};
  }
  return default_level();
}

}  // namespace vorn::safety

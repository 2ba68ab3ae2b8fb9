/*
 * Turns a tool call into input for a terminal tab, and the tab's retained text back into an
 * answer. check_run_command and execute both parse through read_run_command_args, so a call that
 * one refuses as invalid the other refuses with the same error. execute then picks a tab, reads
 * its tail, writes the command, pauses, reads the tail again and passes the difference through
 * new_output and command_answer. It does not consult the blacklist or whitelist itself, so a
 * caller has to act on check_run_command's result first.
 */
#include "tools/run_command.hpp"

#include "core/utf8.hpp"
#include "safety/blacklist.hpp"
#include "session/manager.hpp"
#include "tools/ansi.hpp"
#include "tools/args.hpp"
#include "tools/schema.hpp"

namespace vorn::tools {
namespace {

constexpr std::string_view kNoActiveTab = "无活跃 tab —— 用户需要先打开一个终端 tab";
// Both reads in execute use this same window, so the later text can start with the earlier one
// until lines drop off the top.
constexpr size_t kBaselineLines = 10000;
constexpr size_t kFallbackLines = 50;

// The longest prefix of at most `cap` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, size_t cap) {
  if (text.size() <= cap) return text;
  // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut falls
  // inside a character, so it moves back to the lead byte: with cap 2000 and a three-byte
  // character at 1998, end goes 2000, 1999, 1998.
  size_t end = cap;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::expected<RunCommandArgs, ToolError> read_run_command_args(const ToolInput& input) {
  auto invalid = [](const Error& e) {
    return std::unexpected(ToolError::invalid_args(fmt("run_command 参数: {}", e.message())));
  };
  // The order of the names is also the order of array arguments: the first element is session_id,
  // the second cmd.
  auto reader = ArgsReader::open(input, {"session_id", "cmd"});
  if (!reader) return invalid(reader.error());
  auto session_id = reader->optional("session_id", json::read_string);
  if (!session_id) return invalid(session_id.error());
  auto cmd = reader->required("cmd", json::read_string);
  if (!cmd) return invalid(cmd.error());
  // Tested before the general control character check so that a line feed gets its own message.
  if (cmd->find('\n') != std::string::npos)
    return std::unexpected(ToolError::invalid_args("cmd 不能含换行符（一次只能跑一条命令）"));
  if (safety::has_control_characters(*cmd))
    return std::unexpected(
        ToolError::invalid_args("cmd 不能含控制字符（回车、Ctrl-U、Ctrl-W、DEL 等会改写实际执行的命令）"));
  return RunCommandArgs{std::move(*session_id), std::move(*cmd)};
}

std::expected<CommandCheck, ToolError> check_run_command(const ToolInput& input,
                                                         const safety::CompiledWhitelist* whitelist) {
  auto args = read_run_command_args(input);
  if (!args) return std::unexpected(args.error());
  CommandCheck check;
  check.cmd = std::move(args->cmd);
  // From here on use check.cmd: args->cmd has been moved from.
  check.blacklist_label = safety::match_blacklist(check.cmd);
  check.risk = safety::classify_command(check.cmd);
  if (!check.blacklist_label && check.risk.level == safety::RiskLevel::High && whitelist)
    check.whitelist_pattern = safety::match_whitelist(*whitelist, check.cmd);
  return check;
}

std::expected<std::string, ToolError> choose_tab(const std::optional<std::string>& session_id,
                                                 const ToolContext& context) {
  std::string_view wanted = session_id ? utf8::trim(*session_id) : std::string_view();
  // The comparison is case-sensitive: " Active " is trimmed to "Active", matches no alias and is
  // taken as a tab id.
  bool alias = wanted.empty() || wanted == "main" || wanted == "active" || wanted == "current" || wanted == "default";
  if (!alias) return std::string(wanted);
  if (!context.active_session_id) return std::unexpected(ToolError::session_not_found(std::string(kNoActiveTab)));
  return *context.active_session_id;
}

std::string new_output(std::string_view before, std::string_view after,
                       const std::function<std::optional<std::string>()>& fallback) {
  // The strict size test sends an unchanged tab to the fallback instead of answering with an empty
  // suffix.
  if (after.size() > before.size() && after.starts_with(before)) return std::string(after.substr(before.size()));
  return fallback().value_or("");
}

std::string command_answer(std::string_view fresh) {
  std::string stripped = strip_ansi(fresh);
  // Tested after stripping, so output made only of escape sequences counts as no output.
  if (stripped.empty()) return "[5 秒内无输出 —— 命令可能仍在执行，可稍后再调 get_terminal_history 查看]";
  if (stripped.size() <= kRunCommandOutputCap) return stripped;
  return fmt("{}\n\n[输出过长已截断到前 {} 字节；输出可能未完整]", cut_at_boundary(stripped, kRunCommandOutputCap),
             std::to_string(kRunCommandOutputCap));
}

std::string_view RunCommandTool::description() const {
  return "在指定终端 tab 执行命令并返回输出。会询问用户确认（除非命中信任白名单）。";
}

json::Value RunCommandTool::parameters() const {
  return object_schema(
      {{"session_id", "string", "目标终端 tab 的 session UUID。**绝大多数情况留空或省略**，系统会自动用当前活跃 tab。"},
       {"cmd", "string", "要执行的 shell 命令，**不要**附换行（系统会自动加）"}},
      {{"cmd"}});
}

safety::RiskLevel RunCommandTool::risk(const json::Value& args) const {
  ToolInput input(args);
  auto read = ArgsReader::open(input, {"session_id", "cmd"});
  if (!read) return safety::RiskLevel::High;
  auto cmd = read->required("cmd", json::read_string);
  if (!cmd || cmd->empty()) return safety::RiskLevel::High;
  return safety::classify_command(*cmd).level;
}

ToolResult RunCommandTool::execute(ToolInput input, const ToolContext& context, const Cancellation& cancel) const {
  auto args = read_run_command_args(input);
  if (!args) return std::unexpected(args.error());
  auto tab = choose_tab(args->session_id, context);
  if (!tab) return std::unexpected(tab.error());
  if (!context.sessions) return std::unexpected(ToolError::session_not_found(*tab));
  session::SessionState& sessions = *context.sessions;

  // Has to come before the write, or the command's output would be part of the baseline. It also
  // finds an unknown tab before anything is typed.
  auto before = session::read_session_tail(sessions, *tab, kBaselineLines);
  if (!before) return std::unexpected(ToolError::session_not_found(*tab));
  auto written = session::write_to_session(sessions, *tab, args->cmd + "\n");
  if (!written) return std::unexpected(ToolError::failed(fmt("写入 PTY 失败: {}", written.error().message())));
  // By now the command has been typed; cancelling ends only the wait for its output.
  if (!pause_(cancel)) return std::unexpected(ToolError::failed("已取消"));
  auto after = session::read_session_tail(sessions, *tab, kBaselineLines);
  if (!after) return std::unexpected(ToolError::session_not_found(*tab));

  std::string fresh = new_output(*before, *after, [&] { return session::read_session_tail(sessions, *tab, kFallbackLines); });
  return ToolOutcome{command_answer(fresh), false};
}

}  // namespace vorn::tools

/*
 * Answers with the last lines of one tab, or with the lines of all tabs that hold a keyword. Both
 * tools read their arguments, clamp the requested count, fetch text from the session layer and
 * strip escape sequences from it. The history tool picks its tab with run_command's choose_tab, so
 * a missing id or an alias means the same tab in both, and it puts the text of metadata_block in
 * front when there is any. An unknown tab is an error, while a search without hits is an ordinary
 * answer.
 */
#include "tools/terminal_history.hpp"

#include "core/utf8.hpp"
#include "session/manager.hpp"
#include "tools/ansi.hpp"
#include "tools/args.hpp"
#include "tools/run_command.hpp"
#include "tools/schema.hpp"

namespace vorn::tools {
namespace {

constexpr uint32_t kLinesDefault = 50;
// The schema announces this as the maximum, and execute still clamps to it: a request for 10000
// lines reads 500.
constexpr uint32_t kLinesCap = 500;
constexpr uint32_t kResultsDefault = 10;
// Not part of the schema, only applied in execute: max_results 100 gives at most 50 hits.
constexpr uint32_t kResultsCap = 50;

}  // namespace

std::string metadata_block(const session::TabMetadata& metadata) {
  std::vector<std::string> parts;
  // The dirty mark and the unpushed count belong to the branch part; without a branch neither is
  // shown.
  if (metadata.git_branch) {
    std::string part = fmt("分支: {}", *metadata.git_branch);
    if (metadata.git_dirty) part += "（dirty）";
    // An unknown count and a count of zero both print nothing.
    if (metadata.git_unpushed_count && *metadata.git_unpushed_count != 0)
      part += fmt("（{} commits 未推送）", std::to_string(*metadata.git_unpushed_count));
    parts.push_back(std::move(part));
  }
  if (metadata.cwd) parts.push_back(fmt("cwd: {}", *metadata.cwd));
  if (!metadata.listening_ports.empty()) {
    std::string ports;
    for (size_t i = 0; i < metadata.listening_ports.size(); ++i) {
      if (i) ports += ", ";
      ports += std::to_string(metadata.listening_ports[i]);
    }
    parts.push_back(fmt("监听端口: {}", ports));
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " / ";
    out += parts[i];
  }
  return out;
}

std::string_view GetTerminalHistoryTool::description() const {
  return "获取指定终端 tab 最近 N 行输出（包括命令和回显）。";
}

json::Value GetTerminalHistoryTool::parameters() const {
  // The empty list keeps "required" in the schema as []; passing no list would drop the key.
  return object_schema({{"session_id", "string", "终端 tab 的 session UUID。**绝大多数情况留空**，系统会自动用当前活跃 tab。"},
                        {"lines", "integer", std::nullopt, kLinesDefault, kLinesCap}},
                       std::initializer_list<std::string_view>{});
}

ToolResult GetTerminalHistoryTool::execute(ToolInput args, const ToolContext& context, const Cancellation&) const {
  auto invalid = [](const Error& e) {
    return std::unexpected(ToolError::invalid_args(fmt("get_terminal_history: {}", e.message())));
  };
  auto reader = ArgsReader::open(args, {"session_id", "lines"});
  if (!reader) return invalid(reader.error());
  auto session_id = reader->optional("session_id", json::read_string);
  if (!session_id) return invalid(session_id.error());
  auto lines = reader->with_default<uint32_t>("lines", json::read_u32, kLinesDefault);
  if (!lines) return invalid(lines.error());
  // Zero is not raised to a minimum; it gives an empty history.
  uint32_t n = std::min(*lines, kLinesCap);

  auto tab = choose_tab(*session_id, context);
  if (!tab) return std::unexpected(tab.error());
  if (!context.sessions) return std::unexpected(ToolError::session_not_found(*tab));
  auto tail = session::read_session_tail(*context.sessions, *tab, n);
  if (!tail) return std::unexpected(ToolError::session_not_found(*tab));
  std::string history = strip_ansi(*tail);

  std::string block;
  // A tab id that is not a UUID just goes without the information block.
  if (auto id = parse_uuid(*tab)) {
    // Never wait for the metadata poller: the block is a courtesy.
    if (auto metadata = context.sessions->metadata().try_get(*id)) block = metadata_block(*metadata);
  }
  // Without a block the history goes out bare, with no headings.
  if (block.empty()) return ToolOutcome{std::move(history), false};
  return ToolOutcome{fmt("{}\n\n=== 终端历史 ===\n{}", fmt("=== 当前 tab 元信息 ===\n{}", block), history), false};
}

std::string_view SearchHistoryTool::description() const { return "在所有终端 tab 的输出中搜索包含关键字的行。"; }

json::Value SearchHistoryTool::parameters() const {
  return object_schema({{"query", "string"}, {"max_results", "integer", std::nullopt, kResultsDefault}}, {{"query"}});
}

ToolResult SearchHistoryTool::execute(ToolInput args, const ToolContext& context, const Cancellation&) const {
  auto invalid = [](const Error& e) {
    return std::unexpected(ToolError::invalid_args(fmt("search_history: {}", e.message())));
  };
  auto reader = ArgsReader::open(args, {"query", "max_results"});
  if (!reader) return invalid(reader.error());
  auto query = reader->required("query", json::read_string);
  if (!query) return invalid(query.error());
  auto max_results = reader->with_default<uint32_t>("max_results", json::read_u32, kResultsDefault);
  if (!max_results) return invalid(max_results.error());
  uint32_t m = std::min(*max_results, kResultsCap);

  auto none = [&] { return ToolOutcome{fmt("未找到包含 '{}' 的输出", *query), false}; };
  // An empty query, a limit of zero and a context without sessions skip the search and give the
  // same answer as a search that finds nothing.
  if (query->empty() || m == 0 || !context.sessions) return none();
  auto hits = session::search_sessions(*context.sessions, *query, m);
  if (hits.empty()) return none();
  std::string out;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) out += '\n';
    // The copy into a std::string is made in the same statement, while the stripped temporary that
    // trim works on still exists.
    std::string line(utf8::trim(strip_ansi(hits[i].line)));
    // The first eight characters of the id label the hit; substr takes a shorter id whole.
    out += fmt("[{}] {}", std::string_view(hits[i].session_id).substr(0, 8), line);
  }
  return ToolOutcome{std::move(out), false};
}

}  // namespace vorn::tools

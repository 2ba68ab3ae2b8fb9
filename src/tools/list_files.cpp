/*
 * Lists a folder as relative paths, one per line, with a slash after each directory. `execute`
 * checks the arguments, resolves the folder through the sandbox and passes it to `walk`, which
 * adds lines depth first to one shared vector. `walk` has no sandbox check of its own: it relies
 * on a resolved start and on not following links. It may gather one line more than the limit, and
 * that extra line tells `execute` to cut the list and add a note.
 */
#include "tools/list_files.hpp"

#include <algorithm>
#include <array>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "tools/args.hpp"
#include "tools/sandbox.hpp"
#include "tools/schema.hpp"

namespace vorn::tools {
namespace {

// Applies to files and folders at each level, but not to the listed folder itself: asking for
// "build" does list its contents.
constexpr std::array<std::string_view, 12> kSkippedNames = {
    ".git", "dist", "venv", ".next", "build", ".idea", ".venv", "target", ".cache", ".vscode", "__pycache__",
    "node_modules",
};

void walk(const stdfs::path& dir, const stdfs::path& root, uint32_t depth, const ProtectedPaths& secrets,
          std::vector<std::string>& lines) {
  if (depth == 0 || lines.size() > kListFilesLimit) return;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return;
  struct Entry {
    std::string name;  // raw bytes, for the byte-order sort
    bool directory;
  };
  std::vector<Entry> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // Does not follow links, so a link to a folder counts as a plain entry and cannot lead the
    // walk into a cycle or out of the sandbox.
    auto status = it->symlink_status(type_ec);
    if (type_ec) continue;
    entries.push_back({it->path().filename().string(), stdfs::is_directory(status)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& entry : entries) {
    if (lines.size() > kListFilesLimit) return;
    std::string name = utf8::decode_lossy(entry.name);
    if (std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end()) continue;
    // Built from the raw bytes, as the decoded name may contain replacement characters and match
    // no real file.
    stdfs::path p = dir / entry.name;
    // Secrets are neither listed nor entered, like the skipped folders.
    if (secrets.contains(p)) continue;
    // Lexically: resolving would name a link's target instead of the link.
    stdfs::path q = p.lexically_relative(root);
    if (q.empty()) q = p;
    std::string line = utf8::decode_lossy(q.string());
    if (entry.directory) line += "/";
    lines.push_back(std::move(line));
    if (entry.directory) walk(p, root, depth - 1, secrets, lines);
  }
}

}  // namespace

std::string_view ListFilesTool::description() const {
  return "列出目录内容。仅限工作目录内。自动跳过 .git/node_modules/target 等大目录。";
}

json::Value ListFilesTool::parameters() const {
  return object_schema({{"dir", "string", "目录路径（相对工作目录）。'.' 表示工作目录根"},
                        {"max_depth", "integer", "递归深度。1 = 只列直接子项，2 = 含一层子目录", 1}},
                       {{"dir"}});
}

ToolResult ListFilesTool::execute(ToolInput args, const ToolContext& context, const Cancellation&) const {
  auto invalid = [](const Error& e) { return std::unexpected(ToolError::invalid_args(fmt("list_files 参数: {}", e.message()))); };
  auto reader = ArgsReader::open(args, {"dir", "max_depth"});
  if (!reader) return invalid(reader.error());
  auto dir = reader->required("dir", json::read_string);
  if (!dir) return invalid(dir.error());
  auto max_depth = reader->with_default<uint32_t>("max_depth", json::read_u32, 1);
  if (!max_depth) return invalid(max_depth.error());
  // System calls end a path at the first NUL, so the rest of the name would be silently dropped.
  if (fs::has_nul(*dir)) return std::unexpected(ToolError::invalid_args("list_files 参数: dir 含 NUL 字符"));

  stdfs::path target;
  if (dir->empty() || *dir == ".") target = stdfs::path(context.cwd);
  else if (dir->front() == '/') target = stdfs::path(*dir);
  else target = stdfs::path(context.cwd) / *dir;
  auto resolved = resolve_in_sandbox(context.cwd, target, "目录不存在: {}");
  if (!resolved) return std::unexpected(resolved.error());

  std::vector<std::string> lines;
  walk(resolved->target, resolved->target, *max_depth, ProtectedPaths(), lines);
  bool cut = lines.size() > kListFilesLimit;
  if (cut) lines.resize(kListFilesLimit);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  if (cut) out += fmt("\n[已截断到前 {} 项]", std::to_string(kListFilesLimit));
  return ToolOutcome{std::move(out), false};
}

}  // namespace vorn::tools

// The file panel's commands: fs_tree, fs_read_text and fs_read_preview answer on the delivering
// thread; file_write checks its path there and writes on the blocking pool.
#include <cerrno>
#include <exception>

#include "core/fs.hpp"
#include "files/files.hpp"
#include "ipc/commands.hpp"
#include "runtime/runtime.hpp"

namespace vorn::ipc {
namespace {

Result<json::Record> fs_tree(Call& call) {
  VORN_TRY(path, call.text("path"));
  VORN_TRY(max_depth, call.u32("maxDepth"));
  VORN_TRY(tree, files::build_fs_tree(path, max_depth));
  return files::to_json(tree);
}

Result<json::Record> fs_read_text(Call& call) {
  VORN_TRY(path, call.text("path"));
  VORN_TRY(max_bytes, call.u32("maxBytes"));
  VORN_TRY(text, files::read_text(path, max_bytes));
  return json::Record(std::move(text));
}

Result<json::Record> fs_read_preview(Call& call) {
  VORN_TRY(path, call.text("path"));
  return files::read_file_preview(path);
}

Result<json::Record> file_write(Call& call) {
  VORN_TRY(path, call.text("path"));
  VORN_TRY(content, call.text("content"));
  if (path.empty() || path.front() != '/') return fail(fmt("path 必须是绝对路径：{}", path));
  auto write_failure = [&path](std::string_view reason) { return fail(fmt("写文件失败：{}：{}", path, reason)); };
  const std::string normalised = files::normalise(path);
  if (files::under_system_folder(normalised)) return fail(fmt("禁止写入系统目录：{}", path));
  // Everything below touches the file system, which would silently cut the path at a NUL.
  if (fs::has_nul(path)) return write_failure(os_error_text(EINVAL));
  // Links are resolved before the check so a link cannot carry the write into a system folder,
  // and the resolved path is the one opened, so what was checked is what gets written.
  auto resolved = files::resolve_links(normalised);
  if (!resolved) return write_failure(resolved.error().message());
  if (files::under_system_folder(*resolved)) return fail(fmt("禁止写入系统目录：{}", path));
  try {
    auto written = call.app()
                       .runtime()
                       .blocking([target = std::move(*resolved), content = std::move(content)] {
                         return files::write_in_place(target, content);
                       })
                       .get();
    if (!written) return write_failure(written.error().message());
  } catch (const std::exception&) {
    return write_failure("background task failed");
  }
  return json::Record();
}

constexpr Command kCommands[] = {
    {"fs_tree", RunMode::Inline, fs_tree},
    {"fs_read_text", RunMode::Direct, fs_read_text},
    {"fs_read_preview", RunMode::Inline, fs_read_preview},
    {"file_write", RunMode::Task, file_write},
};

}  // namespace

std::span<const Command> fs_commands() { return kCommands; }

}  // namespace vorn::ipc

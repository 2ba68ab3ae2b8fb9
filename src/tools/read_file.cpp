#include "tools/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "tools/args.hpp"
#include "tools/sandbox.hpp"
#include "tools/schema.hpp"

namespace vorn::tools {
namespace {

// Reads at most `limit` bytes of a regular file. The file is opened without blocking and checked
// before anything is read, so a FIFO, a terminal or a device such as /dev/zero can neither hang
// the run nor fill memory.
Result<std::string> read_regular_file(const stdfs::path& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_errno(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_errno(errno);
  if (S_ISDIR(st.st_mode)) return fail_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("不是普通文件");
  std::string out;
  char buffer[65536];
  while (out.size() < limit) {
    size_t want = std::min(sizeof buffer, limit - out.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::string_view ReadFileTool::description() const { return "读取文本文件内容。仅限工作目录内的文件。"; }

json::Value ReadFileTool::parameters() const {
  return object_schema({{"path", "string", "文件路径。相对路径基于工作目录。"}}, {{"path"}});
}

ToolResult ReadFileTool::execute(ToolInput args, const ToolContext& context, const Cancellation&) const {
  auto reader = ArgsReader::open(args, {"path"});
  Result<std::string> path = reader ? reader->required("path", json::read_string)
                                    : Result<std::string>(std::unexpected(reader.error()));
  if (!path) return std::unexpected(ToolError::invalid_args(fmt("read_file 参数: {}", path.error().message())));
  if (fs::has_nul(*path)) return std::unexpected(ToolError::invalid_args("read_file 参数: path 含 NUL 字符"));

  stdfs::path target = !path->empty() && path->front() == '/' ? stdfs::path(*path) : stdfs::path(context.cwd) / *path;
  if (path->empty()) target = stdfs::path(context.cwd);
  auto resolved = resolve_in_sandbox(context.cwd, target, "文件不存在: {}");
  if (!resolved) return std::unexpected(resolved.error());

  // One byte past the limit tells a file that is over it from one that is exactly at it.
  auto bytes = read_regular_file(resolved->target, kReadFileLimit + 1);
  if (!bytes) return std::unexpected(ToolError::failed(fmt("读文件失败: {}", bytes.error().message())));
  if (bytes->size() <= kReadFileLimit) return ToolOutcome{utf8::decode_lossy(*bytes), false};
  bytes->resize(kReadFileLimit);
  return ToolOutcome{utf8::decode_lossy(*bytes) + "\n\n[文件过大已截断到前 1MB]", false};
}

}  // namespace vorn::tools

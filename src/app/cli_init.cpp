// `vorn init [path] [--name NAME]`: turns a directory into a project from a terminal, through
// the same project set-up the window uses. Idempotent: an existing marker is reported and left.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/cli.hpp"
#include "core/utf8.hpp"
#include "scope/marker.hpp"
#include "scope/paths.hpp"
#include "store/vorn_db.hpp"

namespace vorn::app {
namespace {

constexpr std::string_view kUsage =
    "用法: vorn init [path] [--name NAME]\n"
    "\n"
    "  在 path（默认当前目录）下创建 .vorn/project.json + .gitignore，\n"
    "  并把项目注册到全局 db。已存在 marker 时幂等返回。\n"
    "\n"
    "选项:\n"
    "  --name NAME    项目展示名（默认取 path 末段目录名）\n"
    "  -h, --help     显示此帮助\n";

// `path` is filled on every successful parse, from the current directory if need be. `name` stays
// empty without --name, because the default is taken later from the resolved root.
struct InitArgs {
  std::string path;
  std::optional<std::string> name;
};
struct HelpRequested {};
struct UsageError {
  std::string message;
};
using Parsed = std::variant<InitArgs, HelpRequested, UsageError>;

// Output failures are ignored: the exit status tells the outcome.
void write(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void print_init_usage(FILE* stream) { write(stream, kUsage); }

// Reads left to right and stops at the first help flag or error: "-h a b" gives help, while "a b
// -h" is refused for the surplus "b".
Parsed parse_init_args(const std::vector<std::string>& args) {
  std::optional<std::string> path;
  std::optional<std::string> name;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return HelpRequested{};
    if (arg == "--name") {
      if (name) return UsageError{"--name 只能指定一次"};
      if (i + 1 >= args.size()) return UsageError{"--name 后缺少值"};
      if (args[i + 1].empty()) return UsageError{"--name 值不能为空"};
      // The next argument is taken as the value whatever it looks like, so "--name --x" names the
      // project "--x".
      name = args[++i];
      continue;
    }
    if (arg.starts_with("--name=")) {
      if (name) return UsageError{"--name 只能指定一次"};
      // 7 is the length of "--name=".
      std::string value = arg.substr(7);
      if (value.empty()) return UsageError{"--name 值不能为空"};
      name = std::move(value);
      continue;
    }
    // Only a double dash marks an unknown option; a word such as "-x" goes on to be taken as the
    // path.
    if (arg.size() >= 2 && arg.starts_with("--")) return UsageError{"未知参数：" + arg};
    if (path) return UsageError{"多余的位置参数：" + arg};
    // An empty argument also counts as the given path. It does not fall back to the current
    // directory and fails later at stat.
    path = arg;
  }
  if (!path) {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return UsageError{"读取当前目录失败: " + os_error_text(errno)};
    path = buf;
  }
  return InitArgs{std::move(*path), std::move(name)};
}

// The last component as text, or none for "/" and for paths that end in "." or "..".
std::optional<std::string> last_component(const std::string& path) {
  // Trailing slashes are skipped first. For "/a/b/" `end` is 3 and `start` is 2, so the part is
  // the one character at index 3, "b". A path of slashes alone, or an empty one, has no component.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return std::nullopt;
  size_t start = path.find_last_of('/', end);
  std::string part = path.substr(start == std::string::npos ? 0 : start + 1,
                                 end - (start == std::string::npos ? 0 : start + 1) + 1);
  if (part == "." || part == "..") return std::nullopt;
  return part;
}

}  // namespace

int cli_init(const std::vector<std::string>& args) {
  Parsed parsed = parse_init_args(args);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    print_init_usage(stdout);
    return 0;
  }
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    write(stderr, "用法错误: " + error->message + "\n");
    print_init_usage(stderr);
    return 2;
  }
  const InitArgs& init = std::get<InitArgs>(parsed);

  struct stat st {};
  // stat follows symbolic links, so a link to a directory passes the check below.
  if (::stat(init.path.c_str(), &st) != 0) {
    write(stderr, "初始化失败: " + init.path + " 不存在\n");
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    write(stderr, "初始化失败: " + init.path + " 不是目录\n");
    return 1;
  }
  // `root` keeps the path's raw bytes for all file work; `root_text` is only for printing.
  // Decoding `root` itself would point at a different folder when the name is not valid UTF-8.
  const std::string root = scope::canonical_or_given(init.path);
  const std::string root_text = utf8::decode_lossy(root);
  std::string name;
  if (init.name) {
    name = *init.name;
  } else {
    auto last = last_component(root);
    name = last ? utf8::decode_lossy(*last) : std::string();
    // Reached when the root has no usable last component, as with "/".
    if (name.empty()) name = "vorn";
  }

  // Two levels of outcome: the outer result fails when a marker cannot be read, the inner value is
  // empty when there is none. A failure ends here, before init_project could touch the broken
  // marker.
  auto existing = scope::read_marker(root);
  if (!existing) {
    write(stderr, "初始化失败: 解析既有 marker 失败: " + existing.error().message() + "\n");
    return 1;
  }
  if (*existing) {
    const scope::ProjectMarker& m = **existing;
    // Prints the name stored in the marker; a --name given on this run has no effect.
    write(stdout, root_text + " 已是 vorn 项目（\"" + m.name + "\"，UUID=" + m.id.to_string() + "）\n");
    return 0;
  }

  int status = 0;
  {
    // This command's own store handle; it closes what it opened when it goes out of scope.
    auto db = store::VornDb::create();
    auto created = scope::init_project(root, name, *db);
    if (created) {
      write(stdout, "已在 " + created->root_path + " 初始化项目\"" + created->name + "\"，UUID=" + created->uuid + "\n");
    } else {
      write(stderr, "初始化失败: " + created.error().message() + "\n");
      status = 1;
    }
  }
  return status;
}

}  // namespace vorn::app

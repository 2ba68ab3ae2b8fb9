/*
 * Lists folders as nested nodes and reads the start of text files, both after the path check has
 * given a canonical path. The walk recurses with one level less each time and collects folders and
 * files apart, so each group can be sorted before they are joined under the parent. File-system
 * calls use the raw bytes of a path, while the nodes and error texts hold decoded copies meant for
 * display. Trouble below the root leaves entries out or lists empty, so the tree call fails only
 * at the path check.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "files/files.hpp"
#include "files/paths.hpp"

namespace vorn::files {
namespace {

constexpr std::array<std::string_view, 15> kSkippedNames = {
    ".git", ".hg",        ".svn",        "node_modules", "target", "dist",        ".next",        "__pycache__",
    ".venv", "venv", ".idea", ".vscode", ".DS_Store", ".mypy_cache", ".pytest_cache"};

// The root already ends in a slash, so joining "etc" to it must give "/etc" and not "//etc".
std::string join(const std::string& dir, std::string_view name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

FsNode walk_dir(const std::string& path, uint32_t depth) {
  FsNode node;
  size_t slash = path.find_last_of('/');
  std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  node.name = utf8::decode_lossy(last.empty() ? std::string_view(path) : last);
  node.path = utf8::decode_lossy(path);
  node.is_dir = true;
  // Leaving before children is set keeps "not listed" (null) apart from "listed but empty or
  // unreadable" (an empty array).
  if (depth == 0) return node;
  node.children.emplace();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return node;
  std::vector<FsNode> dirs, files;
  int fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string_view raw = entry->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = utf8::decode_lossy(raw);
    if (std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end()) continue;
    unsigned char type = entry->d_type;
    // Some file systems do not report a type in the listing. The lookup does not follow links, and
    // whatever is neither file nor folder is marked as a link, which the branches below drop.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    // Built from the raw name, because a lossily decoded one may no longer name the entry on disk.
    std::string child = join(path, raw);
    if (type == DT_REG) {
      files.push_back(FsNode{name, utf8::decode_lossy(child), false, std::nullopt});
    } else if (type == DT_DIR) {
      // Depth is at least 1 here, so the subtraction cannot wrap. The parent's listing stays open
      // during the call, which costs one descriptor per level.
      dirs.push_back(walk_dir(child, depth - 1));
    }
  }
  ::closedir(dir);
  auto by_name = [](const FsNode& a, const FsNode& b) { return a.name < b.name; };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  for (auto& d : dirs) node.children->push_back(std::move(d));
  for (auto& f : files) node.children->push_back(std::move(f));
  return node;
}

}  // namespace

json::Record to_json(const FsNode& node) {
  json::Record out = json::Record::object();
  out["name"] = node.name;
  out["path"] = node.path;
  out["kind"] = node.is_dir ? "dir" : "file";
  if (node.children) {
    json::Record list = json::Record::array();
    for (const auto& child : *node.children) list.push_back(to_json(child));
    out["children"] = std::move(list);
  } else {
    out["children"] = nullptr;
  }
  return out;
}

Result<FsNode> build_fs_tree(const std::string& path, uint32_t max_depth) {
  VORN_TRY(checked, check_path(path, Want::Directory));
  return walk_dir(checked.canonical, max_depth);
}

Result<std::string> read_text(const std::string& path, uint32_t max_bytes) {
  VORN_TRY(checked, check_path(path, Want::File));
  auto failure = [&](int err) {
    return fail(fmt("读文件失败：{}：{}", utf8::decode_lossy(checked.canonical), os_error_text(err)));
  };
  int fd = ::open(checked.canonical.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::string kept;
  bool has_zero = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    if (chunk.find('\0') != std::string_view::npos) has_zero = true;
    // Tops up to the limit: with 70000 allowed, a first chunk of 65536 is kept whole and the next
    // gives 4464 bytes. Later chunks are searched for zeros but not stored.
    if (kept.size() < max_bytes) kept.append(chunk.substr(0, max_bytes - kept.size()));
  }
  ::close(fd);
  if (has_zero) return fail("看起来是二进制文件");
  return utf8::decode_lossy(kept);
}

}  // namespace vorn::files

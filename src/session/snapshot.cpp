#include "session/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/paths.hpp"

namespace vorn::session {

namespace {

Result<TabSnapshot> read_tab(const json::Value& value) {
  VORN_TRY(obj, json::ObjectReader::open(value, "struct TabSnapshot"));
  TabSnapshot tab;
  VORN_TRY(tab_id, obj.required("tab_id", json::read_string));
  VORN_TRY(title, obj.required("title", json::read_string));
  VORN_TRY(cwd, obj.optional("cwd", json::read_string));
  VORN_TRY(unread, obj.required("unread", json::read_u32));
  tab.tab_id = std::move(tab_id);
  tab.title = std::move(title);
  tab.cwd = std::move(cwd);
  tab.unread = unread;
  return tab;
}

Result<std::vector<TabSnapshot>> read_tabs(const json::Value& value) {
  if (!value.is_array()) return fail(json::invalid_type(value, "a sequence"));
  std::vector<TabSnapshot> tabs;
  for (const auto& v : value) {
    VORN_TRY(tab, read_tab(v));
    tabs.push_back(std::move(tab));
  }
  return tabs;
}

// Creates a folder that only this user can use, or checks that an existing one is such a folder
// (ours, not a link, no access for others).
Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) return fail_errno(errno);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) < 0) return fail_errno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return fail_errno(EPERM);
  return {};
}

}  // namespace

Result<SessionSnapshot> read_snapshot(const json::Value& value) {
  VORN_TRY(obj, json::ObjectReader::open(value, "struct SessionSnapshot"));
  SessionSnapshot s;
  VORN_TRY(version, obj.required("schema_version", json::read_u32));
  VORN_TRY(saved, obj.required("saved_at_ms", json::read_u64));
  VORN_TRY(tabs, obj.required("tabs", read_tabs));
  VORN_TRY(active, obj.optional("active_tab_id", json::read_string));
  s.schema_version = version;
  s.saved_at_ms = saved;
  s.tabs = std::move(tabs);
  s.active_tab_id = std::move(active);
  return s;
}

json::Record to_json(const SessionSnapshot& snapshot) {
  json::Record r = json::Record::object();
  r["schema_version"] = snapshot.schema_version;
  r["saved_at_ms"] = snapshot.saved_at_ms;
  json::Record tabs = json::Record::array();
  for (const auto& t : snapshot.tabs) {
    json::Record tab = json::Record::object();
    tab["tab_id"] = t.tab_id;
    tab["title"] = t.title;
    tab["cwd"] = t.cwd ? json::Record(*t.cwd) : json::Record(nullptr);
    tab["unread"] = t.unread;
    tabs.push_back(std::move(tab));
  }
  r["tabs"] = std::move(tabs);
  r["active_tab_id"] = snapshot.active_tab_id ? json::Record(*snapshot.active_tab_id) : json::Record(nullptr);
  return r;
}

std::string snapshot_text(const SessionSnapshot& snapshot) {
  return to_json(snapshot).dump(2, ' ', false, json::Record::error_handler_t::replace);
}

std::filesystem::path private_fallback_root() {
  return std::filesystem::temp_directory_path() / ("vorn-" + std::to_string(::getuid()));
}

std::filesystem::path snapshot_path_in(const std::optional<std::filesystem::path>& app_support) {
  if (app_support) return *app_support / "vorn" / "sessions" / "last.json";
  return private_fallback_root() / "sessions" / "last.json";
}

std::filesystem::path snapshot_path() { return snapshot_path_in(paths::app_support_dir()); }

Result<void> save_snapshot(const std::filesystem::path& path, const SessionSnapshot& snapshot) {
  std::string text = snapshot_text(snapshot);
  if (text.size() > kSnapshotLimit) {
    return fail(fmt("snapshot 过大 ({} bytes > {} 上限)", std::to_string(text.size()), std::to_string(kSnapshotLimit)));
  }
  std::error_code ec;
  auto dir = path.parent_path();
  if (dir.parent_path() == private_fallback_root()) {
    // The fallback under the shared temporary folder must be ours alone before we write into it.
    if (auto r = ensure_private_dir(dir.parent_path()); !r) {
      return fail(fmt("创建 snapshot 目录失败：{}", r.error().message()));
    }
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fmt("创建 snapshot 目录失败：{}", os_error_text(ec.value())));
  // O_NOFOLLOW: a link planted at the file's place must not redirect the write elsewhere. Such a
  // link is replaced by the file instead, or every later save would fail on it.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd = ::open(path.c_str(), flags | O_EXCL, 0644);
  if (fd < 0) return fail(fmt("写 snapshot 失败：{}", os_error_text(errno)));
  auto w = fs::write_all(fd, text);
  ::close(fd);
  if (!w) return fail(fmt("写 snapshot 失败：{}", w.error().message()));
  return {};
}

Result<std::optional<SessionSnapshot>> load_snapshot(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) < 0) return std::optional<SessionSnapshot>();
  // Read on the page's delivery thread at start-up: whatever stands at the path is opened without
  // blocking, refused unless it is a regular file, and read only one byte past the limit.
  auto file = fs::read_regular_file(path, kSnapshotLimit + 1);
  if (!file) return fail(fmt("读 snapshot 失败：{}", file.error().message()));
  if (file->bytes.size() > kSnapshotLimit) return std::optional<SessionSnapshot>();
  auto value = json::parse_strict(file->bytes);
  if (!value) return std::optional<SessionSnapshot>();
  auto snapshot = read_snapshot(*value);
  if (!snapshot || snapshot->schema_version != 1) return std::optional<SessionSnapshot>();
  return std::optional<SessionSnapshot>(std::move(*snapshot));
}

Result<void> delete_snapshot(const std::filesystem::path& path) {
  struct stat st{};
  // lstat: a link at the path, even one whose target is gone, is what a fresh start removes.
  if (::lstat(path.c_str(), &st) < 0) return {};
  if (::unlink(path.c_str()) < 0) return fail(fmt("删 snapshot 失败：{}", os_error_text(errno)));
  return {};
}

}  // namespace vorn::session

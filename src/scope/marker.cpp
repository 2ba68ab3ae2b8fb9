/*
 * Reads, writes and creates the marker that makes a directory a project. read_marker loads
 * .vorn/project.json with a size limit, checks that it is UTF-8 and hands the text to
 * parse_marker; serialize_marker produces the same layout for writing. init_project ties it
 * together: it makes a new id, writes marker and .gitignore, then registers the project in the
 * global database and opens its own database. The first failing step ends it, and its error is
 * folded into one message that names that step.
 */
#include "scope/marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "scope/paths.hpp"
#include "store/global_repo.hpp"

namespace vorn::scope {

namespace stdfs = std::filesystem;

// The header's extern declaration gives this const external linkage, so the include above must
// stay. The "*.tmp" line also covers the temporary names used by write_marker_file.
const std::string_view kProjectGitignore = "# vorn 自动生成：本机本地数据，不入 git\ncache/\n*.tmp\n*.log\n";

namespace {

constexpr size_t kMarkerReadLimit = 1 << 20;

stdfs::path marker_path(const std::string& dir) { return stdfs::path(dir) / ".vorn" / "project.json"; }

Result<std::string> optional_text(const json::ObjectReader& object, std::string_view key) {
  return object.with_default<std::string>(key, json::read_string, std::string());
}

// id, name and created_at must be present. A missing or null binding or settings object leaves its
// two strings empty, and so does a missing key inside one. Each VORN_TRY returns its error at
// once.
Result<ProjectMarker> parse_marker(const std::string& text) {
  VORN_TRY(value, json::parse_strict(text));
  VORN_TRY(object, json::ObjectReader::open(value, "struct ProjectMarker"));
  VORN_TRY(id_text, object.required("id", json::read_string));
  VORN_TRY(id, parse_uuid(id_text));
  VORN_TRY(name, object.required("name", json::read_string));
  VORN_TRY(created_at, object.required("created_at", json::read_string));
  // Filled by position, so the order must follow the fields of ProjectMarker; the last four are
  // strings and a swap would still compile.
  ProjectMarker m{id, std::move(name), std::move(created_at), {}, {}, {}, {}};
  if (const json::Value* b = object.find("binding"); b && !b->is_null()) {
    VORN_TRY(binding, json::ObjectReader::open(*b, "struct Binding"));
    VORN_TRY(first, optional_text(binding, "first_seen_path"));
    VORN_TRY(last, optional_text(binding, "last_seen_path"));
    m.first_seen_path = std::move(first);
    m.last_seen_path = std::move(last);
  }
  if (const json::Value* s = object.find("settings"); s && !s->is_null()) {
    VORN_TRY(settings, json::ObjectReader::open(*s, "struct ProjectSettings"));
    VORN_TRY(provider, optional_text(settings, "default_provider"));
    VORN_TRY(model, optional_text(settings, "default_model"));
    m.default_provider = std::move(provider);
    m.default_model = std::move(model);
  }
  return m;
}

// A JSON string with standard escaping and UTF-8 kept as it is.
std::string json_string(std::string_view text) {
  // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing; the name given to
  // init_project reaches this point as it came.
  return json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

Result<void> create_vorn_dir(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(Error(os_error_text(ec.value())).wrap(fmt("创建 .vorn/ 失败: {}", dir.string())));
  return {};
}

// Two initialisations of one folder at once must not write through the same temporary file,
// so each takes a name of its own, created exclusively.
Result<void> write_marker_file(const stdfs::path& vorn_dir, const std::string& text) {
  uint8_t random[8];
  random_bytes(random, sizeof random);
  static const char* hex = "0123456789abcdef";
  std::string suffix;
  for (uint8_t b : random) {
    suffix += hex[b >> 4];
    suffix += hex[b & 15];
  }
  stdfs::path tmp = vorn_dir / (".project.json." + suffix + ".tmp");
  stdfs::path final_path = vorn_dir / "project.json";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno).wrap(fmt("创建 marker tmp 失败: {}", tmp.string())));
  if (auto w = fs::write_all(fd, text); !w) {
    ::close(fd);
    return fail(std::move(w).error().wrap(fmt("写 marker tmp 失败: {}", tmp.string())));
  }
  // The data must be on disk before the rename; otherwise a crash could leave project.json naming
  // an empty or partial file.
  if (auto s = fs::sync_fd(fd); !s) {
    ::close(fd);
    return fail(std::move(s).error().wrap("sync marker tmp 失败"));
  }
  ::close(fd);
  // Both names lie in the same directory, so rename swaps the file in one step and a reader sees
  // the old marker or the new one.
  if (::rename(tmp.c_str(), final_path.c_str()) != 0)
    return fail(Error::from_errno(errno).wrap(fmt("rename marker 失败: {}", final_path.string())));
  return {};
}

Result<void> write_gitignore(const stdfs::path& vorn_dir) {
  VORN_TRY_VOID(create_vorn_dir(vorn_dir));
  stdfs::path path = vorn_dir / ".gitignore";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno(errno).wrap(fmt("写 .gitignore 失败: {}", path.string())));
  auto w = fs::write_all(fd, kProjectGitignore);
  ::close(fd);
  if (!w) return fail(std::move(w).error().wrap(fmt("写 .gitignore 失败: {}", path.string())));
  return {};
}

// The caller sees one text: the step's template holding the inner outermost message.
Error combined(Error inner, std::string_view pattern) {
  // Formatted before inner is moved from. A NUL in the root thus reads "写 marker 失败: 路径含有 NUL 字节".
  std::string text = fmt(pattern, inner.message());
  return std::move(inner).wrap(std::move(text));
}

}  // namespace

Result<std::optional<ProjectMarker>> read_marker(const std::string& dir) {
  if (fs::has_nul(dir)) return std::optional<ProjectMarker>();
  stdfs::path path = marker_path(dir);
  struct stat st {};
  // Any failure of stat, not just a missing file, counts as no marker; errors start with a file
  // that is there but cannot be read or parsed.
  if (::stat(path.c_str(), &st) != 0) return std::optional<ProjectMarker>();
  // A marker is a few hundred bytes; whatever stands there is read as a regular file and only so
  // far, so a FIFO or a link to a device can neither hang a resolution nor fill memory.
  auto file = fs::read_regular_file(path, kMarkerReadLimit + 1);
  Result<std::string> text = file ? Result<std::string>(std::move(file->bytes)) : std::unexpected(std::move(file).error());
  // One byte more than the limit was asked for, so a file of exactly 1 MiB passes and a longer one
  // shows itself here.
  if (text && text->size() > kMarkerReadLimit) text = std::unexpected(Error("File too large"));
  if (text && !utf8::is_valid(*text)) text = std::unexpected(Error("stream did not contain valid UTF-8"));
  if (!text) return fail(std::move(text).error().wrap(fmt("读 marker 失败: {}", path.string())));
  auto marker = parse_marker(*text);
  if (!marker) return fail(std::move(marker).error().wrap(fmt("解析 marker JSON 失败: {}", path.string())));
  return std::optional<ProjectMarker>(std::move(*marker));
}

std::string serialize_marker(const ProjectMarker& m) {
  std::string out = "{\n";
  // value goes in raw and must already be JSON; that lets "{" open a nested object. comma is false
  // for an opening brace and for the last key of an object.
  auto field = [&out](int indent, std::string_view key, std::string_view value, bool comma) {
    out.append(static_cast<size_t>(indent), ' ');
    out += json_string(key) + ": " + std::string(value) + (comma ? ",\n" : "\n");
  };
  field(2, "id", json_string(m.id.to_string()), true);
  field(2, "name", json_string(m.name), true);
  field(2, "created_at", json_string(m.created_at), true);
  field(2, "binding", "{", false);
  field(4, "first_seen_path", json_string(m.first_seen_path), true);
  field(4, "last_seen_path", json_string(m.last_seen_path), false);
  out += "  },\n";
  field(2, "settings", "{", false);
  field(4, "default_provider", json_string(m.default_provider), true);
  field(4, "default_model", json_string(m.default_model), false);
  out += "  }\n}";
  return out;
}

std::string rfc3339_utc(int64_t seconds, uint32_t nanos) {
  std::tm tm{};
  time_t t = static_cast<time_t>(seconds);
  // A time that cannot be converted, or a year that would not fit four digits, becomes the epoch.
  if (!::gmtime_r(&t, &tm) || tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999) return "1970-01-01T00:00:00Z";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    // Nine digits keep the leading zeros: 5000000 gives "005000000", trimmed to "005". As nanos is
    // not zero, the trimming stops at a digit.
    std::snprintf(buf, sizeof buf, "%09u", nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

Result<ProjectInitResult> init_project(const std::string& root, const std::string& name, store::VornDb& db) {
  if (auto nul = check_no_nul(root); !nul) return fail(combined(std::move(nul).error(), "写 marker 失败: {}"));
  const std::string canonical = canonical_or_given(root);
  // File access keeps the raw path bytes in canonical; JSON, database and result take this text,
  // which may differ where the path is not valid UTF-8.
  std::string root_text = utf8::decode_lossy(canonical);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Uuid id = Uuid::v7();
  ProjectMarker marker{id,        name,      rfc3339_utc(now.tv_sec, static_cast<uint32_t>(now.tv_nsec)),
                       root_text, root_text, {},
                       {}};
  std::string id_text = id.to_string();

  stdfs::path vorn_dir = stdfs::path(canonical) / ".vorn";
  auto write = [&]() -> Result<void> {
    VORN_TRY_VOID(create_vorn_dir(vorn_dir));
    return write_marker_file(vorn_dir, serialize_marker(marker));
  };
  if (auto w = write(); !w) return fail(combined(std::move(w).error(), "写 marker 失败: {}"));
  if (auto g = write_gitignore(vorn_dir); !g) return fail(combined(std::move(g).error(), "写 .gitignore 失败: {}"));

  // Comes after the files, so a folder that cannot be written is not registered.
  auto registered = db.with_global_db([&](store::Db& conn) {
    return store::upsert_project(conn, id_text, name, fs::unix_seconds(), root_text);
  });
  if (!registered) return fail(combined(std::move(registered).error(), "注册全局 projects 失败: {}"));

  // The body does nothing: opening the database for this id is what creates it.
  auto created = db.with_scope_db(id_text, [](store::Db&) -> Result<void> { return {}; });
  if (!created) return fail(combined(std::move(created).error(), "创建项目 db 失败: {}"));

  return ProjectInitResult{id_text, root_text, name};
}

}  // namespace vorn::scope

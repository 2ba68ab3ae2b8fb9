/*
 * Builds the preview record for one file, choosing its kind from the extension of the canonical
 * path and then from size and content. The path check supplies that path and the size; a size over
 * the limit ends the work before anything is read. Images leave early as base64, while the rest
 * must pass the zero-byte and UTF-8 checks before being split into markdown, code and text. The
 * size is checked again after reading, because the file may grow between the two steps.
 */
#include <array>
#include <utility>

#include "core/base64.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "files/files.hpp"
#include "files/paths.hpp"

namespace vorn::files {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kImageTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
}};

// Keys are lower case, as lookups lower the extension first. The count must match the rows: one
// too high leaves a blank pair at the end, which the empty extension of a name like "archive."
// would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 39> kLanguages = {{
    {"c", "c"},           {"h", "c"},
    {"ts", "typescript"}, {"tsx", "typescript"}, {"mts", "typescript"}, {"cts", "typescript"},
    {"js", "javascript"}, {"jsx", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"},
    {"rs", "rust"},       {"py", "python"},      {"go", "go"},          {"rb", "ruby"},
    {"sh", "bash"},       {"zsh", "bash"},       {"bash", "bash"},
    {"kt", "kotlin"},     {"kts", "kotlin"},
    {"cc", "cpp"},        {"cpp", "cpp"},        {"cxx", "cpp"},        {"hpp", "cpp"},  {"hxx", "cpp"},
    {"yml", "yaml"},      {"yaml", "yaml"},
    {"htm", "html"},      {"html", "html"},      {"vue", "html"},
    {"css", "css"},       {"scss", "css"},       {"sass", "css"},
    {"sql", "sql"},       {"lua", "lua"},        {"toml", "toml"},      {"json", "json"},
    {"java", "java"},     {"swift", "swift"},    {"dockerfile", "dockerfile"},
}};

// Changes just A to Z, so the result does not depend on the locale and bytes of multi-byte
// characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The extension of the last component: none for "..", for names without a dot and for names
// whose only dot leads (".bashrc"); "" for a trailing dot; none when not UTF-8.
std::optional<std::string> extension_of(const std::string& canonical) {
  size_t slash = canonical.find_last_of('/');
  std::string_view name = slash == std::string::npos ? std::string_view(canonical)
                                                     : std::string_view(canonical).substr(slash + 1);
  if (name == "..") return std::nullopt;
  // The last dot decides: "a.tar.gz" gives "gz" and "archive." gives an empty extension, while a
  // dot at position 0 marks a hidden file and gives none.
  size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!utf8::is_valid(ext)) return std::nullopt;
  return ascii_lower(ext);
}

json::Record too_large(uint64_t size, uint64_t limit) {
  json::Record out = json::Record::object();
  out["kind"] = "too_large";
  out["size"] = size;
  out["max_size"] = limit;
  return out;
}

}  // namespace

std::optional<std::string_view> language_for_extension(std::string_view extension) {
  std::string lower = ascii_lower(extension);
  for (const auto& [ext, language] : kLanguages)
    if (ext == lower) return language;
  return std::nullopt;
}

Result<json::Record> read_file_preview(const std::string& path) {
  VORN_TRY(checked, check_path(path, Want::File));
  const uint64_t size = static_cast<uint64_t>(checked.st.st_size);
  // Taken from the canonical path, so a link "x.md" to "y.txt" is treated as "txt".
  const std::optional<std::string> ext = extension_of(checked.canonical);
  auto read_bounded = [&](uint64_t limit) -> Result<std::string> {
    // One byte past the limit tells a file that grew since its size was read; more is never held.
    auto bytes = fs::read_file(checked.canonical, static_cast<size_t>(limit + 1));
    if (!bytes)
      return fail(fmt("读文件失败：{}：{}", utf8::decode_lossy(checked.canonical), bytes.error().message()));
    return bytes;
  };

  std::optional<std::string_view> mime;
  if (ext)
    for (const auto& [e, m] : kImageTypes)
      if (e == *ext) mime = m;
  if (mime) {
    // The image test runs before the text limit, so an SVG of 2 MiB is still shown although text
    // of that size is refused.
    if (size > kImageLimit) return too_large(size, kImageLimit);
    VORN_TRY(bytes, read_bounded(kImageLimit));
    // Reached when the file grew after the stat. The size reported is then the number of bytes
    // read, at most 5242881.
    if (bytes.size() > kImageLimit) return too_large(bytes.size(), kImageLimit);
    json::Record out = json::Record::object();
    out["kind"] = "image";
    out["mime"] = std::string(*mime);
    out["base64"] = base64::encode(bytes);
    return out;
  }

  if (size > kTextLimit) return too_large(size, kTextLimit);
  VORN_TRY(bytes, read_bounded(kTextLimit));
  // The read asks for 1048577 bytes, so getting more than the limit means the file has grown since
  // the size check above.
  const bool truncated = bytes.size() > kTextLimit;
  std::string_view whole = bytes;
  // A file that grew past the limit is judged on what was read, up to a character cut there.
  std::string_view judged = truncated ? whole.substr(0, utf8::complete_prefix(whole)) : whole;
  // A zero byte is valid UTF-8 and needs its own search.
  if (whole.find('\0') != std::string_view::npos || !utf8::is_valid(judged)) {
    json::Record out = json::Record::object();
    out["kind"] = "binary";
    out["reason"] = "包含非 UTF-8 / NUL 字节";
    return out;
  }
  // Drops the extra byte that was read to detect growth, so the page receives no more than the
  // limit's worth of file bytes.
  std::string content = utf8::decode_lossy(whole.substr(0, std::min<size_t>(whole.size(), kTextLimit)));
  json::Record out = json::Record::object();
  if (ext && (*ext == "md" || *ext == "markdown")) {
    out["kind"] = "markdown";
    out["content"] = std::move(content);
  } else if (auto language = ext ? language_for_extension(*ext) : std::nullopt) {
    out["kind"] = "code";
    out["content"] = std::move(content);
    out["language"] = std::string(*language);
  } else {
    out["kind"] = "text";
    out["content"] = std::move(content);
  }
  // Set last because the record keeps its keys in insertion order and "truncated" closes all three
  // text-like kinds.
  out["truncated"] = truncated;
  return out;
}

}  // namespace vorn::files

/*
 * Refuses, canonicalizes and shortens path strings. canonicalize asks the file system, while
 * parent_dir works on the text alone: it cuts the path into components with split, drops the last
 * and joins the rest.
 */
#include "scope/paths.hpp"

#include <climits>
#include <cstdlib>
#include <vector>

#include "core/fs.hpp"

namespace vorn::scope {

Result<void> check_no_nul(std::string_view path) {
  if (fs::has_nul(path)) return fail("路径含有 NUL 字节");
  return {};
}

std::optional<std::string> canonicalize(const std::string& path) {
  if (fs::has_nul(path)) return std::nullopt;
  // With a null buffer realpath allocates the result, which must be freed.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string canonical_or_given(const std::string& path) { return canonicalize(path).value_or(path); }

namespace {
struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

Components split(std::string_view path) {
  // The parts are views into path and must not outlive it. "/a//b/." gives rooted with "a" and
  // "b"; "./a" keeps its "."; ".." is an ordinary part.
  Components c;
  c.rooted = !path.empty() && path.front() == '/';
  size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // A leading "." of a relative path is a component of its own; inner ones are not.
    if (!part.empty() && (part != "." || (first && !c.rooted))) c.parts.push_back(part);
    if (!part.empty() || j != i) first = false;
    i = j + 1;
  }
  return c;
}
}  // namespace

std::optional<std::string> parent_dir(std::string_view path) {
  Components c = split(path);
  if (c.parts.empty()) return std::nullopt;
  c.parts.pop_back();
  // Only the root slash is set here, so the loop puts separators just between parts: "/a/b/c"
  // gives "/a/b".
  std::string out = c.rooted ? "/" : "";
  for (size_t i = 0; i < c.parts.size(); ++i) {
    if (i) out += '/';
    out += c.parts[i];
  }
  return out;
}

}  // namespace vorn::scope

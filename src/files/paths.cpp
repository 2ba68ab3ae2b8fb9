/*
 * Resolves the path first and stats the result, so the metadata and the kind check describe the
 * canonical path that callers go on to open.
 */
#include "files/paths.hpp"

#include <cerrno>
#include <cstdlib>

#include "core/fs.hpp"
#include "core/utf8.hpp"

namespace vorn::files {

Result<CheckedPath> check_path(const std::string& path, Want want) {
  // c_str() ends at the first NUL for realpath, so "/etc/hostname\0x" would otherwise be checked
  // as "/etc/hostname".
  if (fs::has_nul(path)) return fail(fmt("路径无法 canonicalize：{}：{}", path, "路径含有 NUL 字节"));
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return fail(fmt("路径无法 canonicalize：{}：{}", path, os_error_text(errno)));
  CheckedPath out;
  out.canonical = resolved;
  std::free(resolved);
  std::string shown = utf8::decode_lossy(out.canonical);
  if (::stat(out.canonical.c_str(), &out.st) != 0)
    return fail(fmt("读不到 metadata：{}：{}", shown, os_error_text(errno)));
  if (want == Want::Directory && !S_ISDIR(out.st.st_mode)) return fail(fmt("不是目录：{}", shown));
  if (want == Want::File && !S_ISREG(out.st.st_mode)) return fail(fmt("不是文件：{}", shown));
  return out;
}

}  // namespace vorn::files

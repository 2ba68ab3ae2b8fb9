#pragma once
// The path checks that open every read command of the file panel.
#include <sys/stat.h>

#include <string>

#include "core/error.hpp"

namespace vorn::files {

enum class Want { Directory, File };

struct CheckedPath {
  std::string canonical;
  struct stat st {};
};

// Canonicalizes, reads the metadata (following links) and checks the kind, failing with
// "路径无法 canonicalize：{}：{}", "读不到 metadata：{}：{}", "不是目录：{}" or "不是文件：{}".
// A path holding a NUL byte is refused before any file-system call.
Result<CheckedPath> check_path(const std::string& path, Want want);

}  // namespace vorn::files

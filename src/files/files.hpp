#pragma once
// The file tree, text reading, preview and saving behind the page's file panel and editor.
// Paths are raw bytes; texts shown to the page are decoded lossily.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vorn::files {

struct FsNode {
  std::string name;
  std::string path;
  bool is_dir = false;
  // None for files and for directories listed with no depth left.
  std::optional<std::vector<FsNode>> children;
};

// {"name", "path", "kind", "children"} in that order.
json::Record to_json(const FsNode& node);

// The canonical directory walked to `max_depth` levels. Symbolic links below the root, and
// entries named like build or tool folders (.git, node_modules, ...), are left out; directories
// come first, each group sorted by name bytes. Unreadable parts below the root shrink the tree
// silently.
Result<FsNode> build_fs_tree(const std::string& path, uint32_t max_depth);

// At most `max_bytes` of the file, decoded lossily. The whole file is still read to refuse one
// holding a zero byte anywhere ("看起来是二进制文件"), but only the kept bytes are held.
Result<std::string> read_text(const std::string& path, uint32_t max_bytes);

inline constexpr uint64_t kImageLimit = 5242880;
inline constexpr uint64_t kTextLimit = 1048576;

// The file classified for display: markdown, code (with its language), text, image (base64),
// binary or too_large, as the JSON record the page receives.
Result<json::Record> read_file_preview(const std::string& path);

// Language id of an extension (compared in ASCII lower case), or none.
std::optional<std::string_view> language_for_extension(std::string_view extension);

// --- saving ---

// Drops empty and "." components and lets ".." remove the one before it; `path` is absolute.
std::string normalise(std::string_view path);

// The path with every symbolic link resolved as far as it exists (dangling links included),
// the missing rest joined back. Fails only on a link loop.
Result<std::string> resolve_links(const std::string& normalised);

// Whether the path lies under a folder of the system ("/etc/", "/System/", "/usr/",
// "/Library/System/").
bool under_system_folder(std::string_view path);

// Writes `content` over the file in place (an existing file keeps its inode, owner and
// permission bits; a new one gets 0666 less the umask). If the write fails part-way, the former
// content is put back before the error returns. The error is the system's text.
Result<void> write_in_place(const std::string& path, std::string_view content);

}  // namespace vorn::files

#include "scope/memory.hpp"

#include <filesystem>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "store/vorn_db.hpp"

namespace vorn::scope {

const char* const kGlobalMemoryHeading = "\n\n=== 用户全局偏好（~/.vorn/MEMORY.md）===\n";
const char* const kProjectMemoryHeading = "\n\n=== 项目记忆（项目根/.vorn/MEMORY.md）===\n";

std::optional<std::string> load_memory_file(const std::string& path) {
  if (fs::has_nul(path)) return std::nullopt;
  // The file is the user's, of any size and kind: it is read as a regular file only, checked for
  // UTF-8 as a stream, and only the part that can reach the prompt is kept in memory.
  std::string head;
  std::string pending;  // an incomplete sequence at the end of the last piece
  uint64_t size = 0;
  bool valid = true;
  auto scanned = fs::scan_regular_file(path, [&](std::string_view piece) {
    size += piece.size();
    if (head.size() <= kMemoryLimit) head.append(piece.substr(0, kMemoryLimit + 1 - head.size()));
    if (!valid) return;
    std::string data = pending + std::string(piece);
    utf8::Scan scan = utf8::scan(data);
    if (scan.error_len) valid = false;
    pending = data.substr(scan.valid_up_to);
  });
  if (!scanned || !valid || !pending.empty()) return std::nullopt;
  if (size <= kMemoryLimit) return head;
  size_t cut = kMemoryLimit;
  while (cut > 0 && (static_cast<unsigned char>(head[cut]) & 0xC0) == 0x80) --cut;
  return head.substr(0, cut) + fmt("\n[…已截断，原文 {} 字节]\n", std::to_string(size));
}

std::string system_prompt_with_memory(const std::string& prompt, const store::ScopeDto& scope) {
  std::string out = prompt;
  if (auto root = store::data_root()) {
    if (auto text = load_memory_file((*root / "MEMORY.md").string())) out += kGlobalMemoryHeading + *text;
  }
  if (scope.kind == store::ScopeDto::Kind::Project) {
    auto path = std::filesystem::path(scope.root_path) / ".vorn" / "MEMORY.md";
    if (auto text = load_memory_file(path.string())) out += kProjectMemoryHeading + *text;
  }
  return out;
}

}  // namespace vorn::scope

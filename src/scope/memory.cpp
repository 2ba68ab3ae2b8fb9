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
  auto text = fs::read_file(path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  if (text->size() <= kMemoryLimit) return std::move(*text);
  size_t cut = kMemoryLimit;
  while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
  return text->substr(0, cut) + fmt("\n[…已截断，原文 {} 字节]\n", std::to_string(text->size()));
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

#pragma once
// The user's memory files, appended to the agent's system prompt on every run. Nothing is
// cached, so an edit takes effect at the next message.
#include <optional>
#include <string>

#include "store/scope_dto.hpp"

namespace vorn::scope {

inline constexpr size_t kMemoryLimit = 4096;
extern const char* const kGlobalMemoryHeading;
extern const char* const kProjectMemoryHeading;

// The file's UTF-8 text, cut at a character boundary to at most 4096 bytes plus a note with the
// full size; none for any failure (missing, unreadable, not UTF-8). Blocking.
std::optional<std::string> load_memory_file(const std::string& path);

// The prompt followed by the global memory (MEMORY.md in the data root) and, for a project scope,
// the project's .vorn/MEMORY.md, each under its heading. Never fails. Blocking.
std::string system_prompt_with_memory(const std::string& prompt, const store::ScopeDto& scope);

}  // namespace vorn::scope

#pragma once
// The pieces of the budget check, separate from the process entry so they can be tested.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorn::lumetra {

constexpr int kTimedRuns = 10;
constexpr uint64_t kStartBudgetMs = 200;
constexpr int kSessions = 5;
constexpr uint64_t kMemoryBudgetMb = 80;

// The release executable's locations, in the order they are tried.
std::vector<std::filesystem::path> candidates();
// The first candidate that exists, or the stop message that lists them all.
Result<std::filesystem::path> find_binary(const std::vector<std::filesystem::path>& candidates);

// Element 5 of the ten sorted durations (the upper middle value).
uint64_t median_ms(std::vector<uint64_t> durations);

// `ps -o rss=` output: kilobytes. None when it holds no usable figure: nothing measured is never
// taken for a small figure.
std::optional<uint64_t> parse_rss_kb(std::string_view text);
uint64_t kb_to_mb(uint64_t kb);

std::string start_line(uint64_t median);
std::string memory_line(uint64_t mb);

// Runs `path --version` with inherited standard streams; the elapsed whole milliseconds, or
// the stop message ("启动 vorn 失败: ...", "assertion failed: status.success()").
Result<uint64_t> timed_run(const std::filesystem::path& path);
// Runs `ps -o rss= -p <pid>` and gives its standard output.
Result<std::string> ps_rss_output(int pid);

}  // namespace vorn::lumetra

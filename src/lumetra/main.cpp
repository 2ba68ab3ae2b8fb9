// lumetra: checks the start time of the release `vorn` and the memory of five idle terminal
// sessions against their budgets. Exit 0: both met; 1: one exceeded; 2: could not measure.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "lumetra/checks.hpp"
#include "session/manager.hpp"

using namespace vorn;
using namespace vorn::lumetra;

namespace {

[[noreturn]] void stop(const std::string& message) {
  std::cout.flush();
  std::cerr << message << "\n";
  std::cerr.flush();
  std::_Exit(2);
}

}  // namespace

int main() {
  bool failed = false;
  auto binary = find_binary(candidates());
  if (!binary) stop(binary.error().message());
  std::cout << "二进制路径：" << binary->string() << "\n" << std::flush;

  (void)timed_run(*binary);  // warm-up: its outcome does not matter
  std::vector<uint64_t> durations;
  for (int i = 0; i < kTimedRuns; ++i) {
    auto ms = timed_run(*binary);
    if (!ms) stop(ms.error().message());
    durations.push_back(*ms);
  }
  uint64_t median = median_ms(durations);
  std::cout << start_line(median) << "\n";
  if (median > kStartBudgetMs) {
    std::cout.flush();
    std::cerr << "    失败：超出预算\n";
    failed = true;
  } else {
    std::cout << "    通过\n";
  }
  std::cout.flush();

  uint64_t kb = 0;
  {
    auto manager = std::make_unique<session::SessionManager>();
    std::vector<Uuid> ids;
    for (int i = 0; i < kSessions; ++i) {
      auto id = manager->open(session::SessionConfig{"/bin/zsh", std::nullopt, 80, 24});
      if (!id) stop("开 session 失败: " + id.error().message());
      ids.push_back(*id);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto output = ps_rss_output(static_cast<int>(::getpid()));
    if (!output) stop(output.error().message());
    auto parsed = parse_rss_kb(*output);
    // A reading without a figure is a failure to measure, never a pass.
    if (!parsed) stop("ps 失败: 读不到 RSS 数值");
    kb = *parsed;
    for (const auto& id : ids) (void)manager->close(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  uint64_t mb = kb_to_mb(kb);
  std::cout << memory_line(mb) << "\n";
  if (mb > kMemoryBudgetMb) {
    std::cout.flush();
    std::cerr << "    失败：超出预算\n";
    failed = true;
  } else {
    std::cout << "    通过\n";
  }
  if (failed) {
    std::cout.flush();
    return 1;
  }
  std::cout << "\n全部通过 ✅\n";
  std::cout.flush();
  return 0;
}

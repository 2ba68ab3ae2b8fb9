// Throughput of the command checks the agent runs on every proposed shell command: the
// classifier (goal: at least 100,000 commands per second), the blacklist and a compiled
// whitelist of twenty patterns. Prints figures; never fails on a slow machine.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "safety/blacklist.hpp"
#include "safety/risk.hpp"
#include "safety/whitelist.hpp"

using namespace vorn::safety;

namespace {

// Each pass runs all 20 in this order. Plain commands are mixed with pipes, chains, quoting and
// deletions, so a figure is an average over the mix and changes when the list does.
const std::vector<std::string> kCommands = {
    "ls -la",
    "git status -sb",
    "cat src/main.cpp",
    "rg TODO src --type cpp",
    "git log --oneline -20",
    "npm test",
    "cargo build --release",
    "sudo apt-get install foo",
    "rm -rf build",
    "git push origin main",
    "git -C repo push --force origin main",
    "find . -name '*.o' -delete",
    "echo $OPENAI_API_KEY",
    "docker compose up -d",
    "kubectl get pods -n prod",
    "cat a | grep b | sort | uniq -c",
    "make -j8 all",
    "python3 -m pytest tests/test_api.py -k login",
    "git diff HEAD~3 -- src/ include/",
    "ls -la /tmp && echo done",
};

// Times `check` over whole passes of kCommands for at least 1.5 seconds. `check` returns a number
// that is added to a checksum; printing the sum keeps the compiler from dropping the calls.
template <class F>
void measure(const char* what, F&& check) {
  using Clock = std::chrono::steady_clock;
  size_t sink = 0;
  for (const auto& c : kCommands) sink += check(c);  // warm the tables and the JIT
  // The warm-up pass is in the checksum but not in this count.
  size_t done = 0;
  auto start = Clock::now();
  auto until = start + std::chrono::milliseconds(1500);
  // The clock is read once per pass, which spreads its cost over 20 commands. The last pass may
  // overrun the limit, so the elapsed time is measured afresh below: 3,000,000 commands in 1.50 s
  // print as 2,000,000 per second.
  while (Clock::now() < until) {
    for (const auto& c : kCommands) sink += check(c);
    done += kCommands.size();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The checksum grows with the number of passes, so it differs between runs of different speed.
  std::printf("%-22s %12.0f commands/s  (%zu in %.2f s, checksum %zu)\n", what, done / seconds, done, seconds, sink);
}

}  // namespace

int main() {
  std::vector<std::string> patterns;
  for (const char* p : {"npm *", "pnpm *", "yarn *", "cargo build*", "cargo test*", "make*", "git status*",
                        "git log*", "git diff*", "python3 -m pytest *", "pytest*", "go test *", "go build *",
                        "docker compose up*", "docker ps*", "kubectl get *", "ls*", "cat *", "rg *", "node *"})
    patterns.push_back(p);
  // Compiled once, outside the timed loops, so the whitelist figures cover matching alone.
  CompiledWhitelist whitelist = compile_whitelist(patterns);

  std::printf("bench_safety: %zu distinct commands, goal >= 100000 commands/s for the classifier\n", kCommands.size());
  measure("classify_command", [](const std::string& c) { return static_cast<size_t>(classify_command(c).level); });
  measure("match_blacklist", [](const std::string& c) { return match_blacklist(c).has_value() ? 1u : 0u; });
  measure("match_whitelist (20)", [&](const std::string& c) { return match_whitelist(whitelist, c).has_value() ? 1u : 0u; });
  // A blacklist hit does not cut the work short: the classifier runs for each command. The
  // whitelist is consulted only at High risk, so this figure also depends on how many commands
  // reach that level.
  measure("all three", [&](const std::string& c) {
    size_t n = match_blacklist(c).has_value();
    auto risk = classify_command(c);
    if (risk.level == RiskLevel::High) n += match_whitelist(whitelist, c).has_value();
    return n + static_cast<size_t>(risk.level);
  });
  return 0;
}

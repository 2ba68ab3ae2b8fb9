// Resident memory of this process holding five idle zsh sessions, measured with `ps -o rss=` as
// lumetra does (budget 80 MB, goal < 12 MB).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "session/manager.hpp"

namespace {

// Returns the figure in kilobytes, or -1 when ps cannot be started or prints no number. It covers
// this process alone, not the zsh children.
long rss_kb() {
  std::string cmd = "ps -o rss= -p " + std::to_string(getpid());
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long kb = -1;
  if (std::fscanf(p, "%ld", &kb) != 1) kb = -1;
  pclose(p);
  return kb;
}

}  // namespace

// The figure is taken while all five sessions are still open; they are closed before it is
// checked. Exit code 1 means a session failed to open, 2 that ps gave nothing.
int main() {
  long before = rss_kb();
  auto manager = std::make_unique<vorn::session::SessionManager>();
  std::vector<vorn::Uuid> ids;
  for (int i = 0; i < 5; ++i) {
    auto id = manager->open(vorn::session::SessionConfig{"/bin/zsh", std::nullopt, 80, 24});
    if (!id) return std::fprintf(stderr, "open: %s\n", id.error().message().c_str()), 1;
    ids.push_back(*id);
  }
  // Gives the shells time to finish starting, so that they are idle when measured.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long with = rss_kb();
  for (const auto& id : ids) (void)manager->close(id);
  if (before < 0 || with < 0) return std::fprintf(stderr, "ps gave no figure\n"), 2;
  std::printf("rss before sessions: %.1f MB\n", before / 1024.0);
  std::printf("rss with 5 idle sessions: %.1f MB (budget 80 MB, goal < 12 MB)\n", with / 1024.0);
  std::printf("cost of the sessions: %.1f MB\n", (with - before) / 1024.0);
  return 0;
}

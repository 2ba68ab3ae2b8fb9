#pragma once
// Runs the built `vorn` as a user would and collects what it wrote, for the command-line tests.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::app::testing {

struct Outcome {
  int status = -1;
  std::string out, err;
};

inline std::string drain(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// The child has no display, so a path that opens the window fails fast instead of showing one.
inline Outcome run_vorn(std::vector<std::string> args, const std::optional<std::filesystem::path>& cwd = {}) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  std::string exe = std::string(VORN_BINARY_DIR) + "/bin/vorn";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (cwd && chdir(cwd->c_str()) != 0) _exit(126);
    std::vector<char*> argv{exe.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome o;
  // Both pipes are read at once so a child filling one of them never stalls on the other.
  std::thread err_reader([&] { o.err = drain(err[0]); });
  o.out = drain(out[0]);
  err_reader.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

}  // namespace vorn::app::testing

#include "platform/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

extern char** environ;

namespace vorn::platform {

std::string_view system_opener() { return "xdg-open"; }

Result<void> open_with_system(std::string_view target) {
  // An argument vector holds C strings: the part after a NUL would be lost without a word.
  if (target.find('\0') != std::string_view::npos) return fail_errno(EINVAL);
  std::string program(system_opener());
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp reports a failed exec (missing program, no permission) as its return value.
  int err = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (err != 0) return fail_errno(err);

  // The opener usually hands the address on and exits at once; waiting for this one pid keeps
  // the process table clean without touching children that other parts of the program own.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace vorn::platform

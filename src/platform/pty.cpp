/*
 * Opens pseudo-terminals, starts a command on one and tracks its exit. open_pty yields both ends;
 * the secondary goes to spawn_on_pty, which forks, makes the child a session leader on that
 * terminal and learns over a close-on-exec pipe whether the program started. The master stays with
 * the caller for resizing and for duplicate reader descriptors, and ReadStop can wake a reader
 * waiting on it. ChildProcess guards its reaped flag with a mutex, since one thread waits while
 * others may signal.
 */
#include "platform/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vorn::platform {

// The lock is held across both the check and kill, so wait() cannot reap the child between them.
bool ChildProcess::signal(int sig) {
  std::lock_guard lock(mutex_);
  if (reaped_) return false;
  return ::kill(pid_, sig) == 0;
}

void ChildProcess::wait() {
  // Wait without reaping first: while the child is a zombie its pid cannot be reused, so signal()
  // may still use it; the reap happens only after the flag is set under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  reaped_ = true;
  int status = 0;
  // The child has exited by now, so this returns at once and the lock is held only briefly.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ChildProcess::reaped() {
  std::lock_guard lock(mutex_);
  return reaped_;
}

PtyMaster::~PtyMaster() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> PtyMaster::resize(uint16_t rows, uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(fd_, TIOCSWINSZ, &ws) < 0) return fail_errno(errno);
  return {};
}

Result<int> PtyMaster::clone_reader() {
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail_errno(errno);
  return fd;
}

Result<std::shared_ptr<ReadStop>> ReadStop::create() {
  int fds[2];
  // Both ends are non-blocking so that raise() cannot hang on a full pipe.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) < 0) return fail_errno(errno);
  return std::shared_ptr<ReadStop>(new ReadStop(fds[0], fds[1]));
}

ReadStop::~ReadStop() {
  ::close(read_fd_);
  ::close(write_fd_);
}

void ReadStop::raise() {
  char byte = 1;
  // A full pipe already holds a stop; nothing more is needed.
  while (::write(write_fd_, &byte, 1) < 0 && errno == EINTR) {
  }
}

bool ReadStop::wait_readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {read_fd_, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // let the read report the failure
    // The stop wins even when output is waiting. Its byte is never read, so later calls return
    // false as well.
    if (fds[1].revents) return false;
    return true;
  }
}

Result<PtyPair> open_pty(uint16_t rows, uint16_t cols) {
  int master = -1, secondary = -1;
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::openpty(&master, &secondary, nullptr, nullptr, &ws) < 0) return fail_errno(errno);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(secondary, F_SETFD, FD_CLOEXEC);
  PtyPair pair;
  pair.master = std::make_unique<PtyMaster>(master);
  pair.secondary = secondary;
  return pair;
}

namespace {

std::vector<std::string> build_environment(const PtyCommand& command) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    // An entry without '=' counts as all key, because substr accepts npos as a length.
    std::string_view key = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : command.env) {
      if (k == key) replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : command.env) out.push_back(k + "=" + v);
  return out;
}

[[noreturn]] void child_fail(int report_fd) {
  int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> spawn_on_pty(int secondary, const PtyCommand& command) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> env = build_environment(command);
  std::vector<char*> envp;
  // These pointers refer into the strings of env, so env must not change before exec.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = command.program;
  std::vector<char*> argv{program.data(), nullptr};
  std::string cwd = command.cwd.value_or("");

  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) {
    int err = errno;
    ::close(secondary);
    return fail_errno(err);
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(secondary);
    ::close(report[0]);
    ::close(report[1]);
    return fail_errno(err);
  }
  if (pid == 0) {
    ::close(report[0]);
    // Blocked and ignored signals survive exec, so both are reset; otherwise the program could
    // miss Ctrl-C or a hang-up.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
      ::signal(sig, SIG_DFL);
    }
    // Only a session leader can take a controlling terminal, so setsid must come before TIOCSCTTY.
    if (::setsid() < 0) child_fail(report[1]);
    if (::ioctl(secondary, TIOCSCTTY, 0) < 0) child_fail(report[1]);
    if (::dup2(secondary, 0) < 0 || ::dup2(secondary, 1) < 0 || ::dup2(secondary, 2) < 0) child_fail(report[1]);
    if (secondary > 2) ::close(secondary);
    // Descriptors some library opened without close-on-exec must not leak into the user's shell.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // A directory that cannot be entered leaves the shell where we are, as a terminal would.
    if (!cwd.empty() && ::chdir(cwd.c_str()) < 0) {
    }
    if (std::strchr(program.c_str(), '/')) {
      ::execve(program.c_str(), argv.data(), envp.data());
    } else {
      ::execvpe(program.c_str(), argv.data(), envp.data());
    }
    child_fail(report[1]);
  }
  ::close(report[1]);
  ::close(secondary);
  int err = 0;
  ssize_t n;
  // A successful exec closes the child's write end and read returns 0; a failure sends the errno
  // instead. The parent's own write end must already be closed, or the end of the pipe would never
  // be seen.
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  auto child = std::make_shared<ChildProcess>(pid);
  if (n == static_cast<ssize_t>(sizeof err)) {
    // The failed child is reaped here, as the caller gets no handle to do it with.
    child->wait();
    return fail_errno(err);
  }
  return child;
}

}  // namespace vorn::platform

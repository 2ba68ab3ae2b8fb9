#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/uuid.hpp"

namespace vorn::fs {

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

Result<std::string> read_file(const stdfs::path& path, std::optional<size_t> limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  std::string out;
  char buf[65536];
  while (!limit || out.size() < *limit) {
    size_t want = sizeof buf;
    if (limit) want = std::min(want, *limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

// Opens `path` for reading without blocking and checks that it is a regular file.
Result<int> open_regular(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Not a regular file");
  }
  return fd;
}

}  // namespace

Result<void> scan_regular_file(const stdfs::path& path, const std::function<void(std::string_view)>& chunk) {
  VORN_TRY(fd, open_regular(path));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail_errno(err);
    }
    if (n == 0) break;
    chunk(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  return {};
}

Result<RegularFile> read_regular_file(const stdfs::path& path, size_t limit) {
  VORN_TRY(fd, open_regular(path));
  RegularFile out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) out.size = static_cast<uint64_t>(st.st_size);
  char buf[65536];
  while (out.bytes.size() < limit) {
    size_t want = std::min(sizeof buf, limit - out.bytes.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail_errno(err);
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A file that grew while it was read reports at least what was read.
  out.size = std::max<uint64_t>(out.size, out.bytes.size());
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> write_all_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

Result<void> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  return {};
}

Result<void> write_atomic(const stdfs::path& path, std::string_view bytes, mode_t mode) {
  stdfs::path tmp = path;
  tmp += ".tmp-" + Uuid::v4().to_string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail_errno(errno);
  auto cleanup = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  // The creation mask may have taken bits away; the caller asked for exactly `mode`.
  if (::fchmod(fd, mode) != 0) return cleanup(Error::from_errno(errno));
  if (auto w = write_all(fd, bytes); !w) return cleanup(w.error());
  if (auto s = sync_fd(fd); !s) return cleanup(s.error());
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail_errno(err);
  }
  return {};
}

int64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

int64_t unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace vorn::fs

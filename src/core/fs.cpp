/*
 * Reads, scans and writes files over raw POSIX descriptors, returning failures as Result values.
 * The readers share one chunk loop and differ in how they open the path and what they do with the
 * pieces. Atomic writing chains the lower-level helpers: create a temporary file, write
 * everything, sync, close, then rename. Functions that open a descriptor also close it, while
 * those given one leave it open.
 */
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

namespace {

// Hands `chunk` what `fd` gives until its end or until `limit` bytes have been read.
Result<void> read_chunks(int fd, std::optional<size_t> limit, const std::function<void(std::string_view)>& chunk) {
  char buf[65536];
  size_t done = 0;
  while (!limit || done < *limit) {
    // Asking only for the remainder keeps the total within the limit: with 100000, a full first
    // read of 65536 leaves at most 34464 for the next.
    size_t want = limit ? std::min(sizeof buf, *limit - done) : sizeof buf;
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    // The view points into the stack buffer, which the next read overwrites, so a callback must
    // copy what it wants to keep.
    chunk(std::string_view(buf, static_cast<size_t>(n)));
  }
  return {};
}

// Opens `path` for reading without blocking and checks that it is a regular file.
Result<int> open_regular(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail_errno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may itself change errno.
    int err = errno;
    ::close(fd);
    return fail_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Not a regular file");
  }
  // On success the caller owns the descriptor and must close it.
  return fd;
}

}  // namespace

Result<std::string> read_file(const stdfs::path& path, std::optional<size_t> limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  std::string out;
  auto r = read_chunks(fd, limit, [&out](std::string_view piece) { out.append(piece); });
  ::close(fd);
  // An error midway discards the bytes gathered so far; callers never get a partial result.
  if (!r) return std::unexpected(std::move(r).error());
  return out;
}

Result<void> scan_regular_file(const stdfs::path& path, const std::function<void(std::string_view)>& chunk) {
  VORN_TRY(fd, open_regular(path));
  auto r = read_chunks(fd, std::nullopt, chunk);
  ::close(fd);
  return r;
}

Result<RegularFile> read_regular_file(const stdfs::path& path, size_t limit) {
  VORN_TRY(fd, open_regular(path));
  RegularFile out;
  struct stat st {};
  // Size comes from the descriptor because reading stops at the limit: a 5000-byte file read with
  // limit 1000 yields 1000 bytes and size 5000.
  if (::fstat(fd, &st) == 0) out.size = static_cast<uint64_t>(st.st_size);
  auto r = read_chunks(fd, limit, [&out](std::string_view piece) { out.bytes.append(piece); });
  ::close(fd);
  if (!r) return std::unexpected(std::move(r).error());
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
    // pwrite leaves the descriptor's own position alone, so the offset must advance here along
    // with the remaining bytes.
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
  // Appending to the full path keeps the temporary file in the target's folder, since rename
  // cannot cross filesystems.
  tmp += ".tmp-" + Uuid::v4().to_string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail_errno(errno);
  // Takes a finished Error, so the errno text is fixed before close and unlink can change errno.
  auto cleanup = [&](Error e) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(e));
  };
  // The creation mask may have taken bits away; the caller asked for exactly `mode`.
  if (::fchmod(fd, mode) != 0) return cleanup(Error::from_errno(errno));
  if (auto w = write_all(fd, bytes); !w) return cleanup(w.error());
  // Must precede the rename; otherwise a crash could leave the final name pointing at data that
  // never reached the disk.
  if (auto s = sync_fd(fd); !s) return cleanup(s.error());
  ::close(fd);
  // The descriptor is already closed here, so this branch only unlinks; calling cleanup would
  // close it twice.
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

#pragma once
// File helpers shared by every area. I/O failures come back as values carrying the system's
// text ("No such file or directory (os error 2)").
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorn::fs {

namespace stdfs = std::filesystem;

// Paths from the page or a model may carry a NUL, which the C library would silently cut short.
bool has_nul(std::string_view path);

// Whole-file read. `limit` bounds how much is read (the caller learns of a larger file by
// getting exactly `limit` bytes back).
Result<std::string> read_file(const stdfs::path& path, std::optional<size_t> limit = std::nullopt);

// A regular file read without ever waiting on what stands at the path: it is opened
// non-blocking (a FIFO would otherwise wait for a writer forever) and anything that is not a
// regular file after links are followed (a FIFO, a device such as /dev/zero, a folder) is refused
// with "Not a regular file", so a planted path can neither hang the reader nor fill its memory.
// At most `limit` bytes are kept; `size` is the whole file's size.
struct RegularFile {
  std::string bytes;
  uint64_t size = 0;
};
Result<RegularFile> read_regular_file(const stdfs::path& path, size_t limit);

// Calls `chunk` with the file's bytes in pieces, with the same refusals as read_regular_file; for
// checks that must see a whole file of any size without holding it in memory.
Result<void> scan_regular_file(const stdfs::path& path, const std::function<void(std::string_view)>& chunk);

// Writes `bytes` to `path` by way of a temporary file in the same folder that is created
// exclusively (O_EXCL | O_NOFOLLOW) with `mode`, flushed with fsync and renamed into place, so
// readers see the old file or the new one, never a mix. The temporary name is unique per call.
Result<void> write_atomic(const stdfs::path& path, std::string_view bytes, mode_t mode = 0644);

// Writes all of `bytes` to an open descriptor, continuing after partial writes and EINTR.
Result<void> write_all(int fd, std::string_view bytes);
// Writes all of `bytes` at `offset` (pwrite), continuing after partial writes and EINTR.
Result<void> write_all_at(int fd, std::string_view bytes, off_t offset);
// fsync, repeated while interrupted.
Result<void> sync_fd(int fd);

// Unix seconds / milliseconds of the system clock (0 before the epoch).
int64_t unix_seconds();
int64_t unix_millis();

}  // namespace vorn::fs

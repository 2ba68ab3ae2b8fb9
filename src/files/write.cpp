#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/fs.hpp"
#include "files/files.hpp"

namespace vorn::files {
namespace {

constexpr std::array<std::string_view, 4> kSystemPrefixes = {"/etc/", "/System/", "/usr/", "/Library/System/"};
// The kernel's own limit on links followed while resolving one path.
constexpr int kMaxLinkHops = 40;

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Copies `size` bytes from `from` to `to`, both from offset 0, without holding them in memory
// (the kernel copies, or shares the blocks where the file system can).
Result<void> copy_range(int from, int to, uint64_t size) {
  off_t in = 0, out = 0;
  while (static_cast<uint64_t>(in) < size) {
    ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<size_t>(size - static_cast<uint64_t>(in)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
    if (n < 0) return fail_errno(errno);
    if (n == 0) return {};  // the file got shorter meanwhile: what is there has been copied
  }
  // A copy the kernel would not do goes through a small buffer instead.
  char buf[65536];
  while (static_cast<uint64_t>(in) < size) {
    ssize_t n = ::pread(from, buf, std::min<uint64_t>(sizeof buf, size - static_cast<uint64_t>(in)), in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    if (n == 0) break;
    VORN_TRY_VOID(fs::write_all_at(to, std::string_view(buf, static_cast<size_t>(n)), out));
    in += n;
    out += n;
  }
  return {};
}

// A nameless file beside `path` (so on the same file system where the copy can share blocks),
// else in the temporary folder; it disappears when closed.
Result<int> open_aside(const std::string& path) {
  int fd = ::open(parent_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string tmp = (std::filesystem::temp_directory_path() / "vorn-write-XXXXXX").string();
  fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  ::unlink(tmp.c_str());
  return fd;
}

// Writes over the old bytes first and cuts the length last, so blocks reserved for the new
// content are not given back before they are used.
Result<void> replace_content(int fd, std::string_view content) {
  VORN_TRY_VOID(fs::write_all_at(fd, content, 0));
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return fail_errno(errno);
  return {};
}

}  // namespace

std::string normalise(std::string_view path) {
  std::vector<std::string> kept;
  for (auto& part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out;
  for (const auto& part : kept) out += "/" + part;
  return out.empty() ? "/" : out;
}

Result<std::string> resolve_links(const std::string& normalised) {
  std::deque<std::string> pending;
  for (auto& part : components(normalised)) pending.push_back(std::move(part));
  std::string resolved = "/";
  int hops = 0;
  bool exists = true;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      resolved = parent_of(resolved);
      continue;
    }
    std::string candidate = joined(resolved, part);
    struct stat st {};
    if (!exists || ::lstat(candidate.c_str(), &st) != 0) {
      // Past the last existing component the rest is joined back as written.
      exists = false;
      resolved = std::move(candidate);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    // A link is followed even when it dangles: opening the path would create its target.
    if (++hops > kMaxLinkHops) return fail_errno(ELOOP);
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
    if (n < 0) return fail_errno(errno);
    target.resize(static_cast<size_t>(n));
    auto parts = components(target);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    if (!target.empty() && target.front() == '/') resolved = "/";
  }
  return resolved;
}

bool under_system_folder(std::string_view path) {
  for (auto prefix : kSystemPrefixes)
    if (path.starts_with(prefix)) return true;
  return false;
}

Result<void> write_in_place(const std::string& path, std::string_view content) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    bool readable = true;
    if (fd < 0 && errno == EACCES) {
      // A file we may write but not read: its content cannot be kept aside.
      fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      readable = false;
    }
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // created meanwhile: write over it as an existing file
      if (fd < 0) return fail_errno(errno);
      // A new file is written whole or not at all: the space is reserved first, and a write
      // that fails anyway takes the half-written file away again.
      Result<void> w = {};
      if (!content.empty() && ::fallocate(fd, 0, 0, static_cast<off_t>(content.size())) != 0 &&
          (errno == ENOSPC || errno == EDQUOT))
        w = fail_errno(errno);
      if (w) w = fs::write_all_at(fd, content, 0);
      ::close(fd);
      if (!w) ::unlink(path.c_str());
      return w;
    }
    if (fd < 0) return fail_errno(errno);

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return fail_errno(err);
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe takes the bytes as a stream: nothing to cut or keep aside, and the
      // write it did is the answer.
      auto w = fs::write_all(fd, content);
      ::close(fd);
      return w;
    }
    // The former content is kept aside, in a nameless file rather than in memory (it may be many
    // gigabytes), so a write that fails part-way (disk full, I/O error, file size limit) puts it
    // back instead of leaving the file cut short. Without room for that copy, nothing is changed.
    int aside = -1;
    const uint64_t former_size = static_cast<uint64_t>(st.st_size);
    if (readable && former_size > 0) {
      auto opened = open_aside(path);
      Result<void> kept = opened ? copy_range(fd, *opened, former_size) : Result<void>(std::unexpected(opened.error()));
      if (!kept) {
        if (opened) ::close(*opened);
        ::close(fd);
        return kept;
      }
      aside = *opened;
    }
    // Reserving the space first turns the usual failure, a full disk, into one that changes
    // nothing at all.
    if (static_cast<off_t>(content.size()) > st.st_size) {
      if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
          (errno == ENOSPC || errno == EDQUOT)) {
        int err = errno;
        if (aside >= 0) ::close(aside);
        ::close(fd);
        return fail_errno(err);
      }
    }
    auto w = replace_content(fd, content);
    if (!w && aside >= 0 && copy_range(aside, fd, former_size)) (void)::ftruncate(fd, static_cast<off_t>(former_size));
    if (aside >= 0) ::close(aside);
    ::close(fd);
    return w;
  }
}

}  // namespace vorn::files

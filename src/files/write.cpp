#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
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

Result<void> pwrite_all(int fd, std::string_view bytes) {
  off_t offset = 0;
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

Result<std::string> pread_all(int fd, size_t size) {
  std::string out(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// Writes over the old bytes first and cuts the length last, so blocks reserved for the new
// content are not given back before they are used.
Result<void> replace_content(int fd, std::string_view content) {
  VORN_TRY_VOID(pwrite_all(fd, content));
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
      auto w = pwrite_all(fd, content);
      ::close(fd);
      return w;
    }
    if (fd < 0) return fail_errno(errno);

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return fail_errno(err);
    }
    // The former content is kept aside, so a write that fails part-way (disk full, I/O error,
    // file size limit) puts it back instead of leaving the file cut short.
    std::optional<std::string> former;
    if (readable && st.st_size > 0) {
      auto old = pread_all(fd, static_cast<size_t>(st.st_size));
      if (!old) {
        ::close(fd);
        return fail(std::move(old).error());
      }
      former = std::move(*old);
    }
    // Reserving the space first turns the usual failure, a full disk, into one that changes
    // nothing at all.
    if (static_cast<off_t>(content.size()) > st.st_size) {
      if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size())) != 0 &&
          (errno == ENOSPC || errno == EDQUOT)) {
        int err = errno;
        ::close(fd);
        return fail_errno(err);
      }
    }
    auto w = replace_content(fd, content);
    if (!w && former) (void)replace_content(fd, *former);
    ::close(fd);
    return w;
  }
}

}  // namespace vorn::files

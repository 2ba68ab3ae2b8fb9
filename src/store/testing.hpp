#pragma once
// Test fixture support: a temporary folder that stands in for HOME and VORN_HOME, so tests never
// touch the user's files. Header-only; used by the tests of store, scope, files, ipc and init.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorn::store::testing {

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    // Canonical, so paths that the code canonicalizes compare equal to the ones tests build.
    root_ = std::filesystem::canonical(pattern);
    std::filesystem::create_directories(home());
    save("HOME", old_home_);
    save("VORN_HOME", old_vorn_home_);
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("VORN_HOME", data().c_str(), 1);
  }
  ~TempHome() {
    restore("HOME", old_home_);
    restore("VORN_HOME", old_vorn_home_);
    std::error_code ec;
    // Folders made unreadable by a test must be searchable again before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(
             root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data() const { return root_ / "data"; }
  // A folder for the test's own files, created on demand.
  std::filesystem::path dir(const std::string& name) const {
    auto p = root_ / "work" / name;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  static void save(const char* name, std::optional<std::string>& slot) {
    if (const char* v = ::getenv(name)) slot = v;
  }
  static void restore(const char* name, const std::optional<std::string>& slot) {
    if (slot) ::setenv(name, slot->c_str(), 1);
    else ::unsetenv(name);
  }
  std::filesystem::path root_;
  std::optional<std::string> old_home_, old_vorn_home_;
};

// Writes a whole file, creating its folder.
inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

inline std::string read_text(const std::filesystem::path& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace vorn::store::testing

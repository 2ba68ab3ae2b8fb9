// The program as a user starts it: the command line never maps the window libraries, and a
// start without a display fails the documented way instead of crashing.
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
};

Outcome run(const std::string& command) {
  Outcome r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) r.output.append(buf.data(), n);
  int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

struct TempHome {
  std::filesystem::path path;
  TempHome() {
    char tmpl[] = "/tmp/vorn-startup-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempHome() { std::filesystem::remove_all(path); }
};

const std::string kVorn = std::string(VORN_BINARY_DIR) + "/bin/vorn";

TEST(Startup, VersionNeverLoadsTheWindowLibraries) {
  TempHome home;
  Outcome r = run("env HOME=" + home.path.string() + " LD_DEBUG=files " + kVorn + " --version");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("vorn 0.9.0\n"), std::string::npos);
  for (const char* lib : {"libgtk", "libwebkit2gtk", "libvorn_gui"})
    EXPECT_EQ(r.output.find(lib), std::string::npos) << lib << " was loaded";
}

TEST(Startup, WithoutADisplayExitsWith101AndTheStartupMessage) {
  TempHome home;
  Outcome r = run("env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + home.path.string() + " XDG_DATA_HOME=" +
              home.path.string() + "/data " + kVorn);
  EXPECT_EQ(r.status, 101) << r.output;
  EXPECT_NE(r.output.find("vorn 启动失败: "), std::string::npos) << r.output;
  // Reading the settings at start creates no file.
  EXPECT_FALSE(std::filesystem::exists(home.path / ".vorn" / "config.toml"));
}

}  // namespace

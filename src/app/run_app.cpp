#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/cli.hpp"

#ifndef VORN_GUI_MODULE_NAME
#define VORN_GUI_MODULE_NAME "libvorn_gui.so"
#endif

namespace vorn::app {
namespace {

[[noreturn]] void startup_failure(const std::string& cause) {
  std::fprintf(stderr, "vorn 启动失败: %s\n", cause.c_str());
  std::exit(101);
}

// The module sits beside the executable.
std::string module_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return VORN_GUI_MODULE_NAME;
  return (exe.parent_path() / VORN_GUI_MODULE_NAME).string();
}

}  // namespace

void run_app(const std::vector<std::string>& args) {
  void* module = dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) startup_failure(std::string("无法加载窗口模块: ") + dlerror());
  using Entry = int (*)(int, const char* const*);
  auto entry = reinterpret_cast<Entry>(dlsym(module, "vorn_gui_main"));
  if (!entry) startup_failure("窗口模块缺少入口 vorn_gui_main");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int code = entry(static_cast<int>(args.size()), argv.data());
  // The window's worker threads may still be running: end the process without running static
  // destructors under their feet. The exit handlers have already recorded and flushed.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vorn::app

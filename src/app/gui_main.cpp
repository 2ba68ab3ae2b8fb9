// Entry of the window module: builds the start-up runtime, reads the settings, sets up the
// plugins and the managed states, and runs the GTK window until the application ends.
#include <cstdio>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "app/app_config.hpp"
#include "app/application.hpp"
#include "runtime/runtime.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/log.hpp"

namespace vorn::app {
settings::AppSettings load_settings_value();
}

namespace {

int startup_failure(const std::string& cause) {
  std::fprintf(stderr, "vorn 启动失败: %s\n", cause.c_str());
  return 101;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vorn_gui_main(int argc, const char* const* argv) {
  using namespace vorn;
  // Lives for the whole process: the exit flush runs on it after the event loop has ended.
  static Runtime* startup_runtime = nullptr;
  shell::gtk::prepare_engine();
  try {
    startup_runtime = new Runtime();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorn: 无法启动异步运行时: %s\n", e.what());
    return 101;
  }

  settings::AppSettings first = app::load_settings_value();

  if (auto logged = shell::init_logging(); !logged) spdlog::warn("{}", logged.error().chain_text());
  auto& analytics = *new shell::Analytics({VORN_ANALYTICS_KEY, VORN_ANALYTICS_URL, std::chrono::milliseconds(2000)},
                                          shell::make_curl_transport());

  ipc::ManagedStates states = app::create_managed_states(first);

  shell::gtk::Options options;
  options.window = app::main_window_config();
  options.assets = shell::embedded_assets();
  options.app_id = std::string(app::kIdentifier);
  // The test-mode switch is ours to find; nothing of the command line goes to GTK.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--automation") options.automation = true;
  if (argc > 0 && argv[0]) options.program_name = argv[0];
  options.browser_tab_may_call = app::browser_tab_may_call;

  auto shell = shell::gtk::create(std::move(options));
  if (!shell) return startup_failure(shell.error().message());

  // The shell, the application and its states live until the process ends: nothing is torn down
  // behind the exit handler, so a task still running on a worker cannot hold the exit up.
  shell::Shell* window = shell->release();
  auto* application = new app::Application(*window, std::move(states), analytics, startup_runtime);
  application->install();
  int code = window->run();
  // Flush only: worker threads may still log while the process ends.
  spdlog::default_logger()->flush();
  return code;
}

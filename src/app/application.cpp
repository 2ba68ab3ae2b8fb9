#include "app/application.hpp"

#include <spdlog/spdlog.h>

#include "app/app_config.hpp"
#include "app/notification_feed.hpp"
#include "ipc/commands.hpp"
#include "runtime/runtime.hpp"

// Each area's state exists once the area is built; until then it stays null and its commands are
// not in the table either.
#if defined(VORN_APP_HAS_SESSION) && __has_include("session/manager.hpp") && \
    __has_include("session/cwd_poller.hpp") && __has_include("session/metadata.hpp")
#include "session/cwd_poller.hpp"
#include "session/manager.hpp"
#include "session/metadata.hpp"
#define VORN_WITH_SESSIONS 1
#endif
#if defined(VORN_APP_HAS_SETTINGS) && __has_include("settings/settings_file.hpp")
#include "settings/settings_file.hpp"
#define VORN_WITH_SETTINGS_FILE 1
#endif
#if defined(VORN_APP_HAS_ORCHESTRATOR) && __has_include("orchestrator/state.hpp")
#include "orchestrator/state.hpp"
#include "orchestrator/registry_tools.hpp"
#include "tools/tool.hpp"
#include "providers/registry.hpp"
#define VORN_WITH_AI 1
#endif
#if defined(VORN_APP_HAS_STORE) && __has_include("store/vorn_db.hpp")
#include "store/vorn_db.hpp"
#define VORN_WITH_STORE 1
#endif
#if defined(VORN_APP_HAS_BROWSER) && __has_include("browser/state.hpp")
#include "app/browser_host.hpp"
#include "browser/ops.hpp"
#include "browser/state.hpp"
#define VORN_WITH_BROWSER 1
#endif
#if defined(VORN_APP_HAS_PLATFORM) && __has_include("platform/system_monitor.hpp")
#include "platform/system_monitor.hpp"
#define VORN_WITH_MONITOR 1
#endif

namespace vorn::app {

settings::AppSettings load_settings_value() {
#ifdef VORN_WITH_SETTINGS_FILE
  return settings::load_settings();
#else
  return settings::AppSettings{};
#endif
}

ipc::ManagedStates create_managed_states([[maybe_unused]] const settings::AppSettings& first) {
  ipc::ManagedStates s;
#ifdef VORN_WITH_SESSIONS
  s.sessions = session::make_session_state();
#endif
  s.settings = std::make_shared<settings::SettingsState>(load_settings_value());
#ifdef VORN_WITH_BROWSER
  s.browser = std::make_shared<browser::BrowserState>();
#endif
#ifdef VORN_WITH_AI
  // Built from the first settings value: the two reads are independent copies.
  providers::ProviderRegistry registry;
  providers::register_builtin_providers(registry, first.providers);
  // The ten tools, registered once; runs bind them to their own context. The browser's state
  // goes in too: a navigation's risk depends on the tabs that are open.
  tools::ToolOptions tool_options;
  tool_options.browser = s.browser;
  s.ai = std::make_shared<agent::AiState>(std::move(registry),
                                          agent::registry_agent_tools(tools::build_tool_registry(std::move(tool_options))));
#endif
#ifdef VORN_WITH_STORE
  s.db = store::VornDb::create();
#endif
#ifdef VORN_WITH_MONITOR
  s.monitor = platform::make_system_monitor_state();
#endif
#ifdef VORN_WITH_SESSIONS
  s.cwd_poller = session::make_cwd_poller();
#endif
  return s;
}

Runtime& ShellAppHandle::runtime() {
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<Runtime>(); });
  return *runtime_;
}

Application::Application(shell::Shell& shell, ipc::ManagedStates states, shell::Analytics& analytics,
                         Runtime* exit_runtime)
    : shell_(shell),
      handle_(shell),
      states_(std::move(states)),
      analytics_(analytics),
      exit_runtime_(exit_runtime),
      router_(ipc::all_commands(), handle_, states_) {
  attach_browser();
#if defined(VORN_WITH_SESSIONS) && defined(VORN_APP_HAS_NOTIFICATION_FEED)
  if (states_.sessions) {
    auto feed = std::make_shared<NotificationFeed>(handle_);
    states_.sessions->set_notification_sink(feed);
    notification_feed_ = feed;
  }
#endif
}

Application::~Application() = default;

void Application::attach_browser() {
#ifdef VORN_WITH_BROWSER
  if (!states_.browser) return;
  auto host = std::make_shared<ShellWebviewHost>(shell_);
  states_.browser->attach(host, &handle_);
  browser_host_ = host;
#endif
}

void Application::install() {
  shell_.on_page_call([this](shell::PageCall call) { handle_page_call(std::move(call)); });
  shell_.on_close_requested([this](std::string_view label) { return on_close_requested(label); });
  shell_.on_ready([this] { setup(); });
  shell_.on_exit([this] { on_exit(); });
#ifdef VORN_WITH_BROWSER
  if (browser_host_) std::static_pointer_cast<ShellWebviewHost>(browser_host_)->install(states_.browser);
#endif
  shell_.on_page_reloaded([this] { on_page_reloaded(); });
}

void Application::on_page_reloaded() {
#ifdef VORN_WITH_BROWSER
  // The reloaded page starts with an empty browser panel: the old tabs' webviews would lie over
  // it out of reach.
  if (states_.browser) {
    auto browser = states_.browser;
    handle_.runtime().spawn([browser] { browser::close_all(*browser); });
  }
#endif
#ifdef VORN_WITH_SESSIONS
  // The reloaded page starts with no tabs and never learns the old sessions' ids: their shells
  // would run on out of reach (and their output would wait forever for a page to take it).
  if (!states_.sessions) return;
  auto sessions = states_.sessions;
  auto poller = states_.cwd_poller;
  handle_.runtime().spawn([sessions, poller] {
    for (const auto& s : sessions->manager().list()) (void)session::close_tab_session(*sessions, poller.get(), s->id());
  });
#endif
}

void Application::handle_page_call(shell::PageCall call) {
  ipc::Invocation& inv = call.invocation;
  if (!inv.responder) return;
  // Pages in browser tabs are other people's sites: they reach only the two callbacks of the
  // scripts injected into them, and nothing of the shell.
  if (call.origin == shell::Origin::BrowserTab && !browser_tab_may_call(inv.command)) {
    inv.responder->reject(json::Record(fmt("Command {} not allowed from this page", inv.command)));
    return;
  }
  if (inv.command.starts_with("plugin:")) {
    shell_operation(std::move(inv));
    return;
  }
  router_.handle(std::move(inv));
}

void Application::shell_operation(ipc::Invocation inv) {
  auto responder = inv.responder;
  const std::string op = inv.command;
  if (!page_may_call_shell_operation(op)) {
    responder->reject(json::Record(fmt("operation {} not allowed", op)));
    return;
  }
  ipc::Call call(std::move(inv), handle_, states_);
  auto optional_text = [&](std::string_view key) -> Result<std::string> {
    auto v = call.value(key);
    if (!v || (*v)->is_null()) return std::string();
    return call.text(key);
  };
  Result<json::Record> result = json::Record(nullptr);
  if (op == "plugin:notification|is_permission_granted") {
    result = json::Record(true);
  } else if (op == "plugin:notification|request_permission") {
    result = json::Record("granted");
  } else if (op == "plugin:notification|notify") {
    auto title = call.text("title");
    auto body = optional_text("body");
    // The page's `silent` follows the user's notification-sound setting.
    auto silent = call.value("silent");
    bool quiet = silent && (*silent)->is_boolean() && (*silent)->get<bool>();
    if (!title) result = std::unexpected(title.error());
    else if (!body) result = std::unexpected(body.error());
    else shell_.notify(std::move(*title), std::move(*body),
                       quiet ? shell::NotificationSound::Silent : shell::NotificationSound::Default);
  } else if (op == "plugin:analytics|track") {
    auto name = call.text("name");
    json::Value props = json::Value::object();
    if (auto p = call.value("props"); p && (*p)->is_object()) props = **p;
    if (!name) result = std::unexpected(name.error());
    else analytics_.track(std::move(*name), std::move(props));
  }
  if (result) responder->resolve(std::move(*result));
  else responder->reject(json::Record(result.error().message()));
}

shell::CloseDecision Application::on_close_requested(std::string_view window_label) {
  if (window_label != kMainWindow) return shell::CloseDecision::Allow;
  bool confirm = true;
  if (states_.settings) {
    // Never wait here: this is the window's thread, and a settings save may hold the lock. A busy
    // lock counts as confirmation on.
    auto lock = states_.settings->try_lock();
    if (lock.owns_lock()) confirm = states_.settings->settingsLocked().ui.confirm_quit;
  }
  if (!confirm) return shell::CloseDecision::Allow;
  handle_.emit("app:confirm-quit-requested", nullptr);
  return shell::CloseDecision::Cancel;
}

void Application::setup() {
  [[maybe_unused]] Runtime& rt = handle_.runtime();
#ifdef VORN_WITH_BROWSER
  if (browser_host_) std::static_pointer_cast<ShellWebviewHost>(browser_host_)->window_ready();
#endif
#ifdef VORN_WITH_MONITOR
  if (states_.monitor) {
    auto monitor = states_.monitor;
    auto sessions = states_.sessions;
    rt.spawn([this, monitor, sessions, &rt] {
      std::function<uint64_t()> count = [] { return uint64_t{0}; };
#ifdef VORN_WITH_SESSIONS
      if (sessions) count = session::session_counter(sessions);
#endif
      platform::start_metrics_loop(rt, handle_, *monitor, std::move(count));
    });
  }
#endif
#ifdef VORN_WITH_SESSIONS
  if (states_.sessions) {
    auto sessions = states_.sessions;
    rt.spawn([sessions, &rt] { session::start_metadata_poller(rt, sessions); });
  }
  if (states_.cwd_poller) {
    auto poller = states_.cwd_poller;
    rt.spawn([this, poller, &rt] { session::start_cwd_poller(rt, handle_, poller); });
  }
#endif
  analytics_.track("app_started");
}

void Application::on_exit() {
  analytics_.track("app_exited");
  auto flush = [this] { return analytics_.flush(); };
  Result<void> flushed = exit_runtime_ ? exit_runtime_->blocking(flush).get() : flush();
  if (!flushed) spdlog::warn("{}", flushed.error().chain_text());
}

}  // namespace vorn::app

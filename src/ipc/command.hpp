#pragma once
// What every IPC command sees: the invocation from the page, typed argument readers that produce
// the router's argument errors, the application handle and the managed states.
//
// Each area file (session.cpp, settings.cpp, fs.cpp, ...) exports its commands as a table; the
// router in app/ joins the tables. A command body reads its own arguments in the documented order
// and returns the answer or the error whose outermost message the page gets.
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"

namespace vorn {
class Runtime;
namespace settings { class SettingsState; }
namespace session { class SessionState; class CwdPoller; }
namespace store { class VornDb; }
namespace agent { class AiState; }
namespace browser { class BrowserState; }
namespace platform { class SystemMonitorState; }
}  // namespace vorn

namespace vorn::ipc {

// The shell's channel back to the page; answered exactly once.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(json::Record value) = 0;
  virtual void reject(json::Record value) = 0;
};

struct Invocation {
  std::string command;
  // None when the page sent a raw byte payload instead of a JSON object.
  std::optional<json::Args> args;
  std::shared_ptr<Responder> responder;
  // Label of the webview the call came from ("main" for the app page, a tab's label for a
  // browser-tab page); set by the shell from the receiving webview, never from the message.
  std::string webview = "main";
};

// What a command may do to the application: emit events, start work, end the process.
class AppHandle : public EventSink {
 public:
  virtual Runtime& runtime() = 0;
  // Ends the process with `code` after the exit handlers ran. Any thread.
  virtual void exit(int code) = 0;
};

// Created once at start-up, shared by reference; a command takes only what it names. Every member
// starts empty, so a designated initializer names only the states it sets.
struct ManagedStates {
  std::shared_ptr<session::SessionState> sessions{};
  std::shared_ptr<settings::SettingsState> settings{};
  std::shared_ptr<agent::AiState> ai{};
  std::shared_ptr<store::VornDb> db{};
  std::shared_ptr<platform::SystemMonitorState> monitor{};
  std::shared_ptr<browser::BrowserState> browser{};
  std::shared_ptr<session::CwdPoller> cwd_poller{};
};

// The answer of a call given after its body has returned, from any thread: a command that waits
// (for a lock, the network, a terminal that reads slowly) parks the answer here instead of holding
// a worker. Copies share one answer; only the first answer() reaches the page, and when the last
// copy goes away unanswered the call is rejected, so the page never waits forever.
class Deferred {
 public:
  Deferred(std::shared_ptr<Responder> responder, std::string command);
  void answer(Result<json::Record> result) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Call {
 public:
  Call(Invocation invocation, AppHandle& app, ManagedStates& states)
      : invocation_(std::move(invocation)), app_(app), states_(states) {}

  const std::string& command() const { return invocation_.command; }
  // Label of the webview that sent the call ("main" for the app page).
  const std::string& webview() const { return invocation_.webview; }
  AppHandle& app() { return app_; }
  ManagedStates& states() { return states_; }
  Responder& responder() { return *invocation_.responder; }

  // Takes the answer out of the body's hands: the router then ignores what the body returns.
  // Read the arguments first, so their errors still come back as the body's result.
  Deferred defer();
  bool deferred() const { return deferred_; }

  // Each reader fails with "invalid args `key` for command `name`: <reason>".
  Result<std::string> text(std::string_view key) const;
  Result<uint16_t> u16(std::string_view key) const;
  Result<uint32_t> u32(std::string_view key) const;
  Result<int64_t> i64(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<Uuid> uuid(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;

  // A record read by its owner's reader: Result<T>(const json::Value&).
  template <class Reader>
  auto record(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const json::Value&>())) {
    auto v = value(key);
    if (!v) return std::unexpected(std::move(v).error());
    auto r = reader(**v);
    if (!r) return std::unexpected(argument_error(key, r.error().message()));
    return r;
  }

  // The raw value of an argument: missing keys, byte payloads and duplicated fields inside it
  // already fail here with the argument error.
  Result<const json::Value*> value(std::string_view key) const;
  Error argument_error(std::string_view key, std::string_view reason) const;

 private:
  template <class T, class Reader>
  Result<T> read(std::string_view key, Reader reader) const;

  Invocation invocation_;
  AppHandle& app_;
  ManagedStates& states_;
  bool deferred_ = false;
};

// Inline and Direct run on the delivering thread, Task on a runtime worker, Blocking on the
// blocking pool: for the few commands that wait for something another call delivers (a page's
// snapshot answer), so the wait never holds the workers that deliver it.
enum class RunMode { Inline, Direct, Task, Blocking };

// A command's body: reads its arguments from the call and returns the answer (JSON null for
// commands without a result) or the failure, or hands the answer to call.defer().
using Body = Result<json::Record> (*)(Call&);

struct Command {
  std::string_view name;
  RunMode mode;
  Body body;
};

}  // namespace vorn::ipc

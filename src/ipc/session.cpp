// Terminal session commands: open, write, resize, close, the shell's directory, whether it runs a
// command, the tab's metadata, and the tab snapshot file.
#include <array>

#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "ipc/commands.hpp"
#include "session/cwd_poller.hpp"
#include "session/manager.hpp"
#include "session/metadata.hpp"
#include "session/snapshot.hpp"
#include "settings/settings.hpp"

namespace vorn::ipc {

namespace {

using session::SessionConfig;

Result<std::optional<std::string>> read_optional_text(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  VORN_TRY(s, json::read_string(v));
  return std::optional<std::string>(std::move(s));
}

// The configuration as an object, or as an array of its four values in declaration order.
Result<SessionConfig> read_session_config(const json::Value& value) {
  SessionConfig cfg;
  if (value.is_array()) {
    if (value.size() < 4) {
      return fail(fmt("invalid length {}, expected struct SessionConfig with 4 elements", std::to_string(value.size())));
    }
    if (value.size() > 4) return fail(fmt("invalid length {}, expected fewer elements in array", std::to_string(value.size())));
    VORN_TRY(shell, read_optional_text(value[0]));
    VORN_TRY(cwd, read_optional_text(value[1]));
    VORN_TRY(cols, json::read_u16(value[2]));
    VORN_TRY(rows, json::read_u16(value[3]));
    return SessionConfig{std::move(shell), std::move(cwd), cols, rows};
  }
  VORN_TRY(obj, json::ObjectReader::open(value, "struct SessionConfig"));
  VORN_TRY(shell, obj.optional("shell", json::read_string));
  VORN_TRY(cwd, obj.optional("cwd", json::read_string));
  VORN_TRY(cols, obj.required("cols", json::read_u16));
  VORN_TRY(rows, obj.required("rows", json::read_u16));
  return SessionConfig{std::move(shell), std::move(cwd), cols, rows};
}

session::SessionState& sessions(Call& call) { return *call.states().sessions; }

Result<json::Record> session_open(Call& call) {
  VORN_TRY(cfg, call.record("cfg", read_session_config));
  auto open = [&sessions = *call.states().sessions, poller = call.states().cwd_poller.get(), &app = call.app()](
                  const SessionConfig& cfg) -> Result<json::Record> {
    // The page acknowledges what its terminal has written (session_ack), so a flood waits for the
    // page instead of piling up in the window's event queue.
    VORN_TRY(id, session::open_tab_session(sessions, poller, app.runtime(), app, cfg, session::FlowWindow::for_page()));
    return json::Record(id.to_string());
  };
  if (cfg.shell || !call.states().settings) return open(cfg);
  // The configured shell is read under the settings lock, waited for without holding a worker.
  auto reply = call.defer();
  call.states().settings->lock_then(call.app().runtime(), [reply, open, cfg,
                                                           &state = *call.states().settings](auto guard) mutable {
    const auto& configured = state.settingsLocked().shell.default_shell;
    if (!configured.empty()) cfg.shell = configured;
    guard.unlock();
    reply.answer(open(cfg));
  });
  return json::Record(nullptr);
}

Result<json::Record> session_write(Call& call) {
  VORN_TRY(id, call.uuid("id"));
  VORN_TRY(text, call.text("bytesBase64"));
  auto bytes = base64::decode(text);
  if (!bytes) return fail(fmt("base64 解码失败: {}", bytes.error().message()));
  // The write is queued behind the tab's earlier ones and answered once done; a program that does
  // not read holds up nothing but its own tab.
  auto reply = call.defer();
  sessions(call).manager().write_bytes_async(id, std::move(*bytes), [reply](Result<void> written) {
    if (!written) return reply.answer(std::unexpected(std::move(written).error()));
    reply.answer(json::Record(nullptr));
  });
  return json::Record(nullptr);
}

// The page's terminal has written `bytes` more of the session's output.
Result<json::Record> session_ack(Call& call) {
  VORN_TRY(id, call.uuid("id"));
  VORN_TRY(bytes, call.u32("bytes"));
  VORN_TRY_VOID(session::ack_output(sessions(call), id, bytes));
  return json::Record(nullptr);
}

Result<json::Record> session_resize(Call& call) {
  VORN_TRY(id, call.uuid("id"));
  VORN_TRY(cols, call.u16("cols"));
  VORN_TRY(rows, call.u16("rows"));
  VORN_TRY_VOID(sessions(call).manager().resize(id, cols, rows));
  return json::Record(nullptr);
}

Result<json::Record> session_close(Call& call) {
  VORN_TRY(id, call.uuid("id"));
  VORN_TRY_VOID(session::close_tab_session(sessions(call), call.states().cwd_poller.get(), id));
  return json::Record(nullptr);
}

Result<json::Record> session_current_cwd(Call& call) {
  VORN_TRY(id, call.text("id"));
  auto cwd = session::session_cwd(sessions(call), id);
  return cwd ? json::Record(*cwd) : json::Record(nullptr);
}

Result<json::Record> session_has_running_command(Call& call) {
  VORN_TRY(id, call.uuid("id"));
  auto found = sessions(call).manager().get(id);
  if (!found || !(*found)->pid()) return json::Record(false);
  uint32_t pid = *(*found)->pid();
  found->reset();
  // The command runs on the blocking pool, where reading the process table may take its time
  // without holding a worker.
  return json::Record(session::shell_has_child_process(pid));
}

Result<json::Record> tab_get_metadata(Call& call) {
  VORN_TRY(id, call.uuid("id"));
  auto record = sessions(call).metadata().get(id);
  return record ? session::to_json(*record) : json::Record(nullptr);
}

Result<json::Record> session_snapshot_save(Call& call) {
  VORN_TRY(snapshot, call.record("snapshot", session::read_snapshot));
  VORN_TRY_VOID(session::save_snapshot(session::snapshot_path(), snapshot));
  return json::Record(nullptr);
}

Result<json::Record> session_snapshot_load(Call&) {
  VORN_TRY(snapshot, session::load_snapshot(session::snapshot_path()));
  return snapshot ? session::to_json(*snapshot) : json::Record(nullptr);
}

Result<json::Record> session_snapshot_clear(Call&) {
  VORN_TRY_VOID(session::delete_snapshot(session::snapshot_path()));
  return json::Record(nullptr);
}

constexpr std::array kCommands{
    Command{"session_open", RunMode::Task, session_open},
    // On the delivering thread, so a tab's writes keep the order the page sent them in; the body
    // only decodes and queues, it never waits for the terminal.
    Command{"session_write", RunMode::Inline, session_write},
    Command{"session_ack", RunMode::Inline, session_ack},
    Command{"session_resize", RunMode::Task, session_resize},
    Command{"session_close", RunMode::Task, session_close},
    Command{"session_current_cwd", RunMode::Task, session_current_cwd},
    Command{"session_has_running_command", RunMode::Blocking, session_has_running_command},
    Command{"tab_get_metadata", RunMode::Task, tab_get_metadata},
    Command{"session_snapshot_save", RunMode::Direct, session_snapshot_save},
    Command{"session_snapshot_load", RunMode::Inline, session_snapshot_load},
    Command{"session_snapshot_clear", RunMode::Inline, session_snapshot_clear},
};

}  // namespace

std::span<const Command> session_commands() { return kCommands; }

}  // namespace vorn::ipc

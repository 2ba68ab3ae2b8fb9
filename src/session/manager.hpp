#pragma once
// The session table and the managed state of the terminal sessions, with the operations the
// commands, the pollers, the metrics and the agent's terminal tools use.
//
// Locks: every map here has its own mutex, held for one map operation; no two are held at once
// and none is held while a shell is started or an event is emitted.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"
#include "core/uuid.hpp"
#include "runtime/runtime.hpp"
#include "session/metadata_cache.hpp"
#include "session/notification.hpp"
#include "session/output_task.hpp"
#include "session/pty_session.hpp"

namespace vorn::session {

class CwdPoller;

class SessionManager {
 public:
  // Starts the shell and inserts the session; the id it answers.
  Result<Uuid> open(const SessionConfig& config);
  // "session 不存在: {id}".
  Result<std::shared_ptr<PtySession>> get(const Uuid& id) const;
  // Removes the table's reference; the removed session is handed back so the caller can hang its
  // shell up. "session 不存在: {id}" when there is none.
  Result<std::shared_ptr<PtySession>> remove(const Uuid& id);
  Result<void> close(const Uuid& id);
  std::vector<std::shared_ptr<PtySession>> list() const;
  size_t count() const;

  // Blocks until written: blocking pool or threads of one's own only (see PtySession::write).
  Result<void> write_bytes(const Uuid& id, std::string_view bytes) const;
  // Queues the bytes and returns at once; `done` gets "session 不存在: {id}" or the write's outcome.
  void write_bytes_async(const Uuid& id, std::string bytes, WriteDone done) const;
  Result<void> resize(const Uuid& id, uint16_t cols, uint16_t rows) const;

  // Used by open(); public so tests and tools can insert a session they spawned.
  void insert(std::shared_ptr<PtySession> session);

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<PtySession>> sessions_;
};

class SessionState {
 public:
  SessionManager& manager() { return manager_; }
  MetadataCache& metadata() { return metadata_; }

  void set_notification_sink(std::shared_ptr<NotificationSink> sink);
  std::shared_ptr<NotificationSink> notification_sink() const;

  // Stores the task's handle; one already stored under the id is dropped (it keeps running).
  void put_output_task(const Uuid& id, std::shared_ptr<OutputTask> task);
  std::shared_ptr<OutputTask> take_output_task(const Uuid& id);
  std::shared_ptr<OutputTask> output_task(const Uuid& id) const;

 private:
  SessionManager manager_;
  MetadataCache metadata_;
  mutable std::mutex sink_mutex_;
  std::shared_ptr<NotificationSink> notifications_;
  mutable std::mutex tasks_mutex_;
  std::map<Uuid, std::shared_ptr<OutputTask>> output_tasks_;
};

std::shared_ptr<SessionState> make_session_state();

// The live count of the session table, for the metrics loop.
std::function<uint64_t()> session_counter(std::shared_ptr<SessionState> state);

// Opens a tab's session: starts the shell, seeds its metadata, tracks its directory (when the
// poller is given and the pid known) and starts its output task, with flow control when a window
// is given (the page then acknowledges what it has written, see ack_output). Answers the id.
Result<Uuid> open_tab_session(SessionState& state, CwdPoller* poller, Runtime& runtime, EventSink& sink,
                              const SessionConfig& config, std::optional<FlowWindow> window = std::nullopt);

// The page has written `bytes` more of the session's output. "session 不存在: {id}" when the
// session has no output task (closed, or never opened).
Result<void> ack_output(SessionState& state, const Uuid& id, size_t bytes);

// Closes a tab's session: aborts the output task, drops the metadata, untracks the directory,
// removes it from the table and hangs the shell up with SIGHUP. The first three happen even when
// the table has no such session ("session 不存在: {id}").
Result<void> close_tab_session(SessionState& state, CwdPoller* poller, const Uuid& id);

// For the agent and the commands; each takes the id as text.
// "session id 解析失败: {text}", then as write_bytes.
Result<void> write_to_session(SessionState& state, std::string_view id_text, std::string_view bytes);
// The last `lines` lines of the retained output; none for a bad id or an unknown session.
std::optional<std::string> read_session_tail(SessionState& state, std::string_view id_text, size_t lines);
// The shell's working directory as text (invalid UTF-8 replaced); none when unknown.
std::optional<std::string> session_cwd(SessionState& state, std::string_view id_text);
struct SearchHit {
  std::string session_id;
  std::string line;
};
std::vector<SearchHit> search_sessions(SessionState& state, std::string_view query, size_t max_results);

// Lines of lossily decoded output as the tail and search see them: "\r\n" ends a line like "\n",
// and a final "\n" opens no empty line.
std::vector<std::string> split_output_lines(std::string_view bytes);

}  // namespace vorn::session

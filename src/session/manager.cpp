/*
 * Owns the open terminal sessions by id and ties each tab's session to its output task, metadata
 * and directory tracking. SessionManager looks a session up under its mutex and hands out a shared
 * pointer, so writing, resizing and reading happen with the lock released. open_tab_session starts
 * the session first and then attaches the rest; close_tab_session detaches them first and ends the
 * session last. The text functions work on a snapshot of a session's output.
 */
#include "session/manager.hpp"

#include <signal.h>

#include "core/utf8.hpp"
#include "session/cwd_poller.hpp"

namespace vorn::session {

namespace {
Error missing(const Uuid& id) { return Error(fmt("session 不存在: {}", id.to_string())); }
}  // namespace

void SessionManager::insert(std::shared_ptr<PtySession> session) {
  std::lock_guard lock(mutex_);
  // std::move is only a cast here: the pointer is emptied inside the assignment, after
  // session->id() has been read for the key.
  sessions_[session->id()] = std::move(session);
}

// The shell is started without the mutex, so a slow start does not hold up other sessions.
Result<Uuid> SessionManager::open(const SessionConfig& config) {
  auto session = spawn_pty_session(config);
  if (!session) return fail(std::move(session).error());
  Uuid id = (*session)->id();
  insert(std::move(*session));
  return id;
}

// The returned pointer shares ownership, so the session stays usable for the caller even if it is
// removed meanwhile.
Result<std::shared_ptr<PtySession>> SessionManager::get(const Uuid& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return fail(missing(id));
  return it->second;
}

Result<std::shared_ptr<PtySession>> SessionManager::remove(const Uuid& id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return fail(missing(id));
  // The pointer is moved out before the entry is erased, so the session cannot be destroyed under
  // the mutex.
  auto session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

// Drops the manager's reference after the lock is gone; the session ends here only if nobody else
// holds it. No signal is sent, unlike in close_tab_session.
Result<void> SessionManager::close(const Uuid& id) {
  auto removed = remove(id);
  if (!removed) return fail(std::move(removed).error());
  return {};
}

std::vector<std::shared_ptr<PtySession>> SessionManager::list() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<PtySession>> out;
  for (const auto& [_, s] : sessions_) out.push_back(s);
  return out;
}

size_t SessionManager::count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

Result<void> SessionManager::write_bytes(const Uuid& id, std::string_view bytes) const {
  VORN_TRY(session, get(id));
  return session->write(bytes);
}

// For an unknown id, done runs at once on the calling thread, before this function returns.
void SessionManager::write_bytes_async(const Uuid& id, std::string bytes, WriteDone done) const {
  auto session = get(id);
  if (!session) return done(std::unexpected(std::move(session).error()));
  (*session)->write_async(std::move(bytes), std::move(done));
}

Result<void> SessionManager::resize(const Uuid& id, uint16_t cols, uint16_t rows) const {
  VORN_TRY(session, get(id));
  return session->resize(cols, rows);
}

// Reaches only sessions opened afterwards, because open_tab_session hands the current sink to the
// output task when it starts.
void SessionState::set_notification_sink(std::shared_ptr<NotificationSink> sink) {
  std::lock_guard lock(sink_mutex_);
  notifications_ = std::move(sink);
}

std::shared_ptr<NotificationSink> SessionState::notification_sink() const {
  std::lock_guard lock(sink_mutex_);
  return notifications_;
}

void SessionState::put_output_task(const Uuid& id, std::shared_ptr<OutputTask> task) {
  std::lock_guard lock(tasks_mutex_);
  output_tasks_[id] = std::move(task);
}

// Taking removes the entry, so of two concurrent closers only one receives the task and the other
// gets null.
std::shared_ptr<OutputTask> SessionState::take_output_task(const Uuid& id) {
  std::lock_guard lock(tasks_mutex_);
  auto it = output_tasks_.find(id);
  if (it == output_tasks_.end()) return nullptr;
  auto task = std::move(it->second);
  output_tasks_.erase(it);
  return task;
}

std::shared_ptr<OutputTask> SessionState::output_task(const Uuid& id) const {
  std::lock_guard lock(tasks_mutex_);
  auto it = output_tasks_.find(id);
  return it == output_tasks_.end() ? nullptr : it->second;
}

std::shared_ptr<SessionState> make_session_state() { return std::make_shared<SessionState>(); }

std::function<uint64_t()> session_counter(std::shared_ptr<SessionState> state) {
  // The lambda owns a share of the state, so the counter stays valid for as long as it is kept.
  return [state] { return static_cast<uint64_t>(state->manager().count()); };
}

// Tracking and metadata are in place before the output task starts. If opening fails, nothing has
// been registered and there is nothing to undo.
Result<Uuid> open_tab_session(SessionState& state, CwdPoller* poller, Runtime& runtime, EventSink& sink,
                              const SessionConfig& config, std::optional<FlowWindow> window) {
  VORN_TRY(id, state.manager().open(config));
  state.metadata().put(id, TabMetadata{});
  auto session = state.manager().get(id);
  if (!session) return id;  // closed already by someone else: nothing more to wire up
  if (poller && (*session)->pid()) poller->track(id.to_string(), *(*session)->pid());
  state.put_output_task(id, OutputTask::start(runtime, sink, state.notification_sink(), *session, window));
  return id;
}

Result<void> ack_output(SessionState& state, const Uuid& id, size_t bytes) {
  auto task = state.output_task(id);
  if (!task) return fail(missing(id));
  task->ack(bytes);
  return {};
}

// The first three steps tolerate absent entries, so leftovers are cleared even when the manager no
// longer knows the id; only then is the error returned.
Result<void> close_tab_session(SessionState& state, CwdPoller* poller, const Uuid& id) {
  if (auto task = state.take_output_task(id)) task->abort();
  state.metadata().remove(id);
  if (poller) poller->untrack(id.to_string());
  auto removed = state.manager().remove(id);
  if (!removed) return fail(std::move(removed).error());
  // SIGHUP ends the shell and whatever runs in the terminal's foreground; no line feed is written,
  // so a half-typed command never runs. Then the session is released here (or by its last
  // holder), which closes every handle of the terminal's controlling side: the system hangs the
  // terminal up, which also ends a shell that ignores the signal.
  if (auto child = (*removed)->child()) child->signal(SIGHUP);
  removed->reset();
  return {};
}

Result<void> write_to_session(SessionState& state, std::string_view id_text, std::string_view bytes) {
  auto id = parse_uuid(id_text);
  if (!id) return fail(fmt("session id 解析失败: {}", id_text));
  return state.manager().write_bytes(*id, bytes);
}

// Cuts at line feeds and drops one carriage return before each. "a\r\nb\n" gives "a" and "b": a
// final line feed adds no empty line, while a blank line in the middle is kept. An unterminated
// last line is returned as it is, including a trailing carriage return.
std::vector<std::string> split_output_lines(std::string_view bytes) {
  std::string text = utf8::decode_lossy(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::optional<std::string> read_session_tail(SessionState& state, std::string_view id_text, size_t lines) {
  auto id = parse_uuid(id_text);
  if (!id) return std::nullopt;
  auto session = state.manager().get(*id);
  if (!session) return std::nullopt;
  // Checked after the lookup, so asking for zero lines of an existing session gives an empty
  // string and an unknown session still gives none.
  if (lines == 0) return std::string();
  auto all = split_output_lines((*session)->output_snapshot());
  // The comparison keeps the unsigned subtraction from wrapping: 10 lines with 3 wanted start at
  // 7, 2 lines with 3 wanted start at 0.
  size_t from = all.size() > lines ? all.size() - lines : 0;
  std::string out;
  for (size_t i = from; i < all.size(); ++i) {
    if (i > from) out += '\n';
    out += all[i];
  }
  return out;
}

std::optional<std::string> session_cwd(SessionState& state, std::string_view id_text) {
  auto id = parse_uuid(id_text);
  if (!id) return std::nullopt;
  auto session = state.manager().get(*id);
  if (!session) return std::nullopt;
  // Asks the process table now and does not use the poller's last value, so it also works for
  // untracked shells.
  auto cwd = shell_cwd((*session)->pid());
  if (!cwd) return std::nullopt;
  return utf8::decode_lossy(cwd->string());
}

std::vector<SearchHit> search_sessions(SessionState& state, std::string_view query, size_t max_results) {
  std::vector<SearchHit> hits;
  if (query.empty() || max_results == 0) return hits;
  // list() returns a copy, so the manager's mutex is not held during the search.
  for (const auto& session : state.manager().list()) {
    if (hits.size() >= max_results) break;
    std::string id = session->id().to_string();
    for (auto& line : split_output_lines(session->output_snapshot())) {
      if (hits.size() >= max_results) break;
      // A plain case-sensitive match that yields a line once, however often the query occurs in
      // it. The line is moved only after the test, as it is not needed again.
      if (line.find(query) != std::string::npos) hits.push_back({id, std::move(line)});
    }
  }
  return hits;
}

}  // namespace vorn::session

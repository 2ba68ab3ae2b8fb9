#include "session/output_task.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "session/cwd_poller.hpp"

namespace vorn::session {

namespace {
// Events sent before the task yields its worker to other work.
constexpr int kBatch = 8;

std::optional<std::string> home_text() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return utf8::decode_lossy(home->string());
}
}  // namespace

void FlowPacer::acknowledged(size_t bytes, Clock::time_point now) {
  if (window_.budget.count() <= 0 || window_.max_high <= window_.high) return;
  if (sample_start_ == Clock::time_point{}) sample_start_ = now;
  sample_bytes_ += bytes;
  const auto span = now - sample_start_;
  if (span < kQuickSample) return;
  // A span that began before a pause in the output counts the pause too: after a quiet time the
  // window starts again from the floor.
  const double sample = static_cast<double>(sample_bytes_) / std::chrono::duration<double>(span).count();
  // Up at once, down gently: a page that draws faster should get its window in one step, and one
  // slow span (a frame that took long) should not close it.
  if (span < kSample) {
    if (sample > rate_) follow(sample);
    return;
  }
  follow(sample > rate_ ? sample : (rate_ + sample) / 2);
  sample_start_ = now;
  sample_bytes_ = 0;
}

void FlowPacer::follow(double rate) {
  rate_ = rate;
  const double wanted = rate_ * std::chrono::duration<double>(window_.budget).count();
  high_ = std::clamp(static_cast<size_t>(wanted), window_.high, window_.max_high);
}

size_t FlowPacer::low() const {
  if (window_.high == 0) return window_.low;
  return static_cast<size_t>(static_cast<double>(high_) * static_cast<double>(window_.low) /
                             static_cast<double>(window_.high));
}

OutputTask::OutputTask(Runtime& runtime, EventSink& sink, std::shared_ptr<NotificationSink> notifications,
                       std::shared_ptr<PtySession> session, std::optional<FlowWindow> window)
    : runtime_(runtime),
      sink_(sink),
      notifications_(std::move(notifications)),
      id_text_(session->id().to_string()),
      session_(std::move(session)),
      osc7_scanner_(home_text()) {
  if (window) pacer_.emplace(*window);
}

std::shared_ptr<OutputTask> OutputTask::start(Runtime& runtime, EventSink& sink,
                                              std::shared_ptr<NotificationSink> notifications,
                                              std::shared_ptr<PtySession> session,
                                              std::optional<FlowWindow> window) {
  auto task = std::make_shared<OutputTask>(runtime, sink, std::move(notifications), session, window);
  // The waker holds the task only weakly: the session's channel must not keep its task alive.
  std::weak_ptr<OutputTask> weak = task;
  session->channel().set_waker([weak, &runtime] {
    if (auto t = weak.lock()) runtime.spawn([t] { t->drain(); });
  });
  runtime.spawn([task] { task->drain(); });
  return task;
}

void OutputTask::abort() {
  std::lock_guard lock(mutex_);
  release();
}

void OutputTask::release() {
  if (done_) return;
  done_ = true;
  if (session_) session_->channel().detach();
  session_.reset();
}

void OutputTask::ack(size_t bytes) {
  {
    std::lock_guard lock(flow_mutex_);
    unacked_ -= std::min(bytes, unacked_);
    if (pacer_) pacer_->acknowledged(bytes, FlowPacer::Clock::now());
  }
  resume_if_room();
}

void OutputTask::reset_flow() {
  {
    std::lock_guard lock(flow_mutex_);
    unacked_ = 0;
  }
  resume_if_room();
}

size_t OutputTask::unacknowledged() const {
  std::lock_guard lock(flow_mutex_);
  return unacked_;
}

void OutputTask::resume_if_room() {
  {
    std::lock_guard lock(flow_mutex_);
    if (!paused_ || !pacer_ || unacked_ > pacer_->low()) return;
    paused_ = false;
  }
  runtime_.spawn([self = shared_from_this()] { self->drain(); });
}

bool OutputTask::pause_if_full() {
  std::lock_guard lock(flow_mutex_);
  if (!pacer_ || unacked_ < pacer_->high()) return false;
  paused_ = true;
  return true;
}

size_t OutputTask::room() const {
  if (!pacer_) return kMaxEventBytes;
  std::lock_guard lock(flow_mutex_);
  return unacked_ >= pacer_->high() ? 0 : std::min(kMaxEventBytes, pacer_->high() - unacked_);
}

void OutputTask::drain() {
  auto self = shared_from_this();
  for (int handled = 0; handled < kBatch; ++handled) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    if (pause_if_full()) return;  // ack() brings us back
    // Chunks waiting together go out as one event: a flood then costs the page a few large
    // evaluations instead of thousands of small ones.
    const size_t limit = room();
    std::string batch;
    std::string chunk;
    OutputChannel::Poll last = OutputChannel::Poll::Chunk;
    while (batch.size() < limit) {
      last = session_->channel().try_recv(chunk);
      if (last != OutputChannel::Poll::Chunk) break;
      if (batch.empty()) batch = std::move(chunk);
      else batch += chunk;
    }
    if (!batch.empty()) {
      if (pacer_) {
        std::lock_guard flow(flow_mutex_);
        unacked_ += batch.size();
      }
      handle(std::move(batch));
    }
    if (last == OutputChannel::Poll::End) {
      json::Record payload = json::Record::object();
      payload["session_id"] = id_text_;
      sink_.emit("session:exit", std::move(payload));
      done_ = true;
      session_.reset();
      return;
    }
    if (last == OutputChannel::Poll::Empty) return;  // the waker brings us back
  }
  runtime_.spawn([self] { self->drain(); });
}

void OutputTask::handle(std::string chunk) {
  // Scanned before the bytes go, so they can go without a copy; the events still follow them.
  std::vector<ParsedNotification> found;
  notify_scanner_.feed(chunk, found);
  auto dir = osc7_scanner_.feed(chunk);

  json::Record data = json::Record::object();
  data["session_id"] = id_text_;
  sink_.emit_bytes("session:data", std::move(data), std::move(chunk));

  if (notifications_) {
    for (auto& n : found) {
      notifications_->notify(Notification{id_text_, std::move(n.message),
                                          static_cast<uint64_t>(std::max<int64_t>(0, fs::unix_millis())),
                                          n.level, n.source});
    }
  }
  if (dir) emit_cwd_changed(sink_, id_text_, *dir);
}

}  // namespace vorn::session

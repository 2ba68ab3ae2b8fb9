#pragma once
// One agent run's stop switch and the approvals it waits for.
//
// Threads: a run executes on one blocking-pool thread; abort() and the approval commands come
// from workers. abort() returns only once no event of the run is being emitted, and no event is
// emitted afterwards, so a cancelled or replaced run says nothing more.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "providers/provider.hpp"

namespace vorn::agent {

class PendingApprovals;

class RunControl {
 public:
  RunControl(uint64_t id, std::shared_ptr<PendingApprovals> pending);

  uint64_t id() const { return id_; }

  // Stops the run at its next waiting point: the model stream is cancelled, its approval waits
  // end as refusals and are dropped from the table, and nothing more is emitted. Idempotent.
  // Any thread.
  void abort();
  bool aborted() const;

  // Handed to the provider so a running stream stops on abort().
  const providers::CancelHandle& stream_cancel() const { return cancel_; }

  // Runs `emit` unless the run was aborted; abort() waits for an emit in progress, so an event
  // is either out before abort() returns or never. Gives whether it ran.
  template <class F>
  bool emit(F&& emit) {
    std::lock_guard lock(emit_mutex_);
    if (aborted_) return false;
    emit();
    return true;
  }

 private:
  const uint64_t id_;
  std::shared_ptr<PendingApprovals> pending_;
  providers::CancelHandle cancel_ = std::make_shared<providers::Cancellation>();
  mutable std::mutex emit_mutex_;
  bool aborted_ = false;
};

// Call id to the waiting approval. Each entry remembers its run, so an answer reaches only the
// run that asked, and a cancelled run's questions disappear with it.
class PendingApprovals {
 public:
  enum class Outcome { Approved, Rejected, Closed, TimedOut };

  struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> decision;
    bool closed = false;
  };

  // Files a question; an earlier one under the same id is closed (its waiter sees a refusal).
  std::shared_ptr<Waiter> ask(const std::string& call_id, uint64_t run_id);

  // Waits for the decision, a close or `timeout`; removes the entry unless an answer already did.
  Outcome wait(const std::string& call_id, const std::shared_ptr<Waiter>& waiter, std::chrono::milliseconds timeout);

  // Answers the question `call_id` if it belongs to run `run_id`; otherwise nothing happens.
  // Gives whether a waiter was answered.
  bool resolve(const std::string& call_id, bool decision, uint64_t run_id);

  // Closes and drops every question of run `run_id`.
  void drop_run(uint64_t run_id);

  size_t size() const;
  bool contains(const std::string& call_id) const;

 private:
  struct Entry {
    uint64_t run_id;
    std::shared_ptr<Waiter> waiter;
  };
  static void close(Waiter& waiter);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vorn::agent

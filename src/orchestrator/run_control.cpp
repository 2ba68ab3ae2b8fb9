/*
 * Stops a run and settles the approvals it waits for. An approval is filed with ask(), the run's
 * thread blocks in wait(), and another thread ends that wait through resolve(), a newer ask() or
 * drop_run(), which abort() calls. The table's mutex and a waiter's mutex are never held together:
 * waiters are taken out of the table first and signalled after its lock is released.
 */
#include "orchestrator/run_control.hpp"

#include <vector>

namespace vorn::agent {

RunControl::RunControl(uint64_t id, std::shared_ptr<PendingApprovals> pending)
    : id_(id), pending_(std::move(pending)) {}

void RunControl::abort() {
  {
    // emit() holds this mutex while it sends, so taking it waits for an event in progress; the
    // callback given to emit() must therefore not call abort() or aborted() on the same control.
    std::lock_guard lock(emit_mutex_);
    if (aborted_) return;
    aborted_ = true;
  }
  cancel_->cancel();
  // Comes after the flag is set: a question filed too late to be dropped here is asked by a thread
  // that then sees aborted().
  if (pending_) pending_->drop_run(id_);
}

bool RunControl::aborted() const {
  std::lock_guard lock(emit_mutex_);
  return aborted_;
}

void PendingApprovals::close(Waiter& waiter) {
  {
    std::lock_guard lock(waiter.mutex);
    waiter.closed = true;
  }
  waiter.changed.notify_all();
}

std::shared_ptr<PendingApprovals::Waiter> PendingApprovals::ask(const std::string& call_id, uint64_t run_id) {
  auto waiter = std::make_shared<Waiter>();
  std::shared_ptr<Waiter> replaced;
  {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(call_id, Entry{run_id, waiter});
    if (!inserted) {
      replaced = std::move(it->second.waiter);
      it->second = Entry{run_id, waiter};
    }
  }
  if (replaced) close(*replaced);
  return waiter;
}

PendingApprovals::Outcome PendingApprovals::wait(const std::string& call_id, const std::shared_ptr<Waiter>& waiter,
                                                 std::chrono::milliseconds timeout) {
  Outcome outcome;
  {
    std::unique_lock lock(waiter->mutex);
    // The predicate is tested before sleeping, so an answer given before the wait began is not
    // lost.
    bool settled = waiter->changed.wait_for(lock, timeout, [&] { return waiter->decision || waiter->closed; });
    if (waiter->decision)
      outcome = *waiter->decision ? Outcome::Approved : Outcome::Rejected;
    else
      outcome = settled ? Outcome::Closed : Outcome::TimedOut;
  }
  if (outcome == Outcome::Closed || outcome == Outcome::TimedOut) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(call_id);
    // If a second ask() reused "c1", the entry now holds the newer waiter and must survive the
    // older one's exit.
    if (it != entries_.end() && it->second.waiter == waiter) entries_.erase(it);
  }
  return outcome;
}

bool PendingApprovals::resolve(const std::string& call_id, bool decision, uint64_t run_id) {
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(call_id);
    // An answer from the wrong run leaves the question open for the right one.
    if (it == entries_.end() || it->second.run_id != run_id) return false;
    waiter = std::move(it->second.waiter);
    entries_.erase(it);
  }
  {
    std::lock_guard lock(waiter->mutex);
    if (waiter->closed || waiter->decision) return false;
    waiter->decision = decision;
  }
  waiter->changed.notify_all();
  return true;
}

void PendingApprovals::drop_run(uint64_t run_id) {
  std::vector<std::shared_ptr<Waiter>> dropped;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.run_id == run_id) {
        dropped.push_back(std::move(it->second.waiter));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : dropped) close(*w);
}

size_t PendingApprovals::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool PendingApprovals::contains(const std::string& call_id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(call_id);
}

}  // namespace vorn::agent

/*
 * Keeps the per-session records behind a shared mutex and turns a record into JSON for display.
 * Lookups hand out copies, so a caller can use a record after the lock is gone.
 */
#include "session/metadata_cache.hpp"

#include <mutex>

namespace vorn::session {

// Absent values become null rather than missing keys, so a reader finds the same five keys in each
// record.
json::Record to_json(const TabMetadata& m) {
  json::Record r = json::Record::object();
  r["git_branch"] = m.git_branch ? json::Record(*m.git_branch) : json::Record(nullptr);
  r["git_dirty"] = m.git_dirty;
  r["git_unpushed_count"] = m.git_unpushed_count ? json::Record(*m.git_unpushed_count) : json::Record(nullptr);
  r["cwd"] = m.cwd ? json::Record(*m.cwd) : json::Record(nullptr);
  json::Record ports = json::Record::array();
  for (uint16_t p : m.listening_ports) ports.push_back(p);
  r["listening_ports"] = std::move(ports);
  return r;
}

void MetadataCache::put(const Uuid& id, TabMetadata record) {
  std::unique_lock lock(mutex_);
  entries_[id] = std::move(record);
}

bool MetadataCache::replace_existing(const Uuid& id, TabMetadata record) {
  std::unique_lock lock(mutex_);
  // find rather than operator[], which would recreate a removed entry. Lookup and store share one
  // lock, so no remove can slip between them.
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second = std::move(record);
  return true;
}

void MetadataCache::remove(const Uuid& id) {
  std::unique_lock lock(mutex_);
  entries_.erase(id);
}

std::optional<TabMetadata> MetadataCache::get(const Uuid& id) const {
  std::shared_lock lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<TabMetadata> MetadataCache::try_get(const Uuid& id) const {
  std::shared_lock lock(mutex_, std::try_to_lock);
  // The caller gets the same empty answer for a busy lock as for an unknown session.
  if (!lock.owns_lock()) return std::nullopt;
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<Uuid> MetadataCache::ids() const {
  std::shared_lock lock(mutex_);
  std::vector<Uuid> out;
  for (const auto& [id, _] : entries_) out.push_back(id);
  return out;
}

}  // namespace vorn::session

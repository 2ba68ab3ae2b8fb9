#pragma once
// What a tab shows beside its title (git state, listening ports, directory), one record per
// session, filled by the metadata poller.
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/uuid.hpp"

namespace vorn::session {

struct TabMetadata {
  std::optional<std::string> git_branch;
  bool git_dirty = false;
  std::optional<uint32_t> git_unpushed_count;
  std::optional<std::string> cwd;
  std::vector<uint16_t> listening_ports;
  bool operator==(const TabMetadata&) const = default;
};

json::Record to_json(const TabMetadata& m);

// Many readers or one writer, each holding the lock for one map operation.
class MetadataCache {
 public:
  void put(const Uuid& id, TabMetadata record);
  // Replaces the record only while the session still has an entry, so a session closed during a
  // poller pass does not get its entry back. Returns whether it stored.
  bool replace_existing(const Uuid& id, TabMetadata record);
  void remove(const Uuid& id);
  std::optional<TabMetadata> get(const Uuid& id) const;
  // None when a writer holds the lock at this instant (for callers that must not wait).
  std::optional<TabMetadata> try_get(const Uuid& id) const;
  std::vector<Uuid> ids() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<Uuid, TabMetadata> entries_;
};

}  // namespace vorn::session

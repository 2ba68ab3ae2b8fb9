#pragma once
// update_check: asks the static release feed whether a newer version than the running one exists.
// Every failure is answered inside the result record, never as a command error, because the page
// only wants to know whether to show the update badge.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "net/http_client.hpp"

namespace vorn::ipc::update {

// The running version and the feed address, fixed when the program is built.
std::string_view current_version();
std::string_view feed_url();

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  std::optional<std::string> tag;
  bool operator==(const Version&) const = default;
};

// Lenient on purpose: feeds are written by hand, so a malformed part reads as 0 instead of
// failing the whole check.
Version parse_version(std::string_view text);
bool is_newer_version(std::string_view latest, std::string_view current);
// Trimmed; more than 500 characters are cut to 500 and "…" is appended.
std::string truncate_release_notes(std::string_view notes);

// Fetches `url` and answers the UpdateCheckResult record. `timeout` bounds the whole request,
// from sending it until the body has been read.
json::Record check_for_update(std::string_view url,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
// The same without holding a thread while the network is waited for: `done` gets the record on
// the HTTP client's thread (or the caller's, for a request that cannot be sent) and must not wait.
void check_for_update_async(std::string_view url, std::chrono::milliseconds timeout,
                            std::function<void(json::Record)> done, net::Client& client = net::Client::shared());

}  // namespace vorn::ipc::update

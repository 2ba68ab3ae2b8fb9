#pragma once
// The usage-analytics plugin: events are queued in memory and sent in one batch, with the
// application key, when the queue is flushed. The service address and key are build settings;
// with no address the events stay local. A flush never waits longer than its bound, so a
// service that does not answer cannot hold the exit up.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vorn::shell {

class AnalyticsTransport {
 public:
  virtual ~AnalyticsTransport() = default;
  // POSTs `body` (JSON) to `url`, giving up after `timeout`.
  virtual Result<void> post(const std::string& url, const std::string& body, std::chrono::milliseconds timeout) = 0;
};

// Through the process's HTTP client (libcurl): TLS verification on, no redirects.
std::unique_ptr<AnalyticsTransport> make_curl_transport();

struct AnalyticsConfig {
  std::string key;
  std::string url;  // empty: keep events local
  std::chrono::milliseconds flush_timeout{2000};
};

class Analytics {
 public:
  Analytics(AnalyticsConfig config, std::unique_ptr<AnalyticsTransport> transport);

  // Queues an event. Any thread; never blocks on the network.
  void track(std::string name, json::Value props = json::Value::object());

  // Sends the queued events in one request bounded by the flush timeout. Sent or given up, they
  // leave the queue; without a service address nothing is sent and they stay. Any thread.
  Result<void> flush();

  std::vector<std::string> queued_names() const;

 private:
  AnalyticsConfig config_;
  std::unique_ptr<AnalyticsTransport> transport_;
  mutable std::mutex mutex_;
  json::Value queue_ = json::Value::array();
};

}  // namespace vorn::shell

#include "shell/analytics.hpp"

#include <curl/curl.h>

#include "core/fs.hpp"

namespace vorn::shell {

namespace {

class CurlTransport final : public AnalyticsTransport {
 public:
  Result<void> post(const std::string& url, const std::string& body, std::chrono::milliseconds timeout) override {
    CURL* curl = curl_easy_init();
    if (!curl) return fail("curl_easy_init 失败");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) return fail(std::string("发送统计事件失败: ") + curl_easy_strerror(rc));
    if (status < 200 || status >= 300) return fail("发送统计事件失败: HTTP " + std::to_string(status));
    return {};
  }
};

}  // namespace

std::unique_ptr<AnalyticsTransport> make_curl_transport() { return std::make_unique<CurlTransport>(); }

Analytics::Analytics(AnalyticsConfig config, std::unique_ptr<AnalyticsTransport> transport)
    : config_(std::move(config)), transport_(std::move(transport)) {}

void Analytics::track(std::string name, json::Value props) {
  json::Value event = json::Value::object();
  event["name"] = std::move(name);
  event["props"] = std::move(props);
  event["timestamp_ms"] = fs::unix_millis();
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(event));
}

Result<void> Analytics::flush() {
  if (config_.url.empty() || !transport_) return {};
  json::Value batch = json::Value::object();
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return {};
    batch["events"] = std::exchange(queue_, json::Value::array());
  }
  batch["key"] = config_.key;
  return transport_->post(config_.url, json::dump(batch), config_.flush_timeout);
}

std::vector<std::string> Analytics::queued_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& e : queue_) names.push_back(e["name"].get<std::string>());
  return names;
}

}  // namespace vorn::shell

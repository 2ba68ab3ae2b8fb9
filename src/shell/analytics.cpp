#include "shell/analytics.hpp"


#include "core/fs.hpp"
#include "net/http_client.hpp"

namespace vorn::shell {

namespace {

// Posts through the process's HTTP client. The flush waits for its answer on the caller's thread,
// which is the exit path, never a worker.
class CurlTransport final : public AnalyticsTransport {
 public:
  Result<void> post(const std::string& url, const std::string& body, std::chrono::milliseconds timeout) override {
    net::Request request;
    request.method = net::Method::Post;
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body;
    request.timeout = timeout;
    request.connect_timeout = timeout;
    // The service's answer carries nothing the flush needs: its body is read and dropped.
    auto response = net::fetch_blocking(net::Client::shared(), std::move(request), 0);
    if (!response) return fail("发送统计事件失败: " + response.error().message());
    uint16_t status = response->head.status;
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

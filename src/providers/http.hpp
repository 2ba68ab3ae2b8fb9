#pragma once
// The HTTP transport of the providers, behind a small interface so tests can script answers.
// The real client is the process's shared one (net/http_client.hpp): TLS verification stays on,
// redirects are never followed (an API key must not travel to wherever a Location header
// points), proxies come from the usual *_proxy variables, and one whole-request time-out covers
// the streamed body too.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "net/http_client.hpp"
#include "providers/provider.hpp"

namespace vorn::providers {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // always a POST
};

// A response body read as it arrives. Errors carry the client's own text.
class ResponseBody {
 public:
  virtual ~ResponseBody() = default;
  // The next non-empty piece, none at the end of the body, or the failure that ended it.
  virtual Result<std::optional<std::string>> next_chunk() = 0;
  // Whether next_chunk() would return without waiting.
  virtual bool ready() const { return true; }
  // Calls `wake` once, on any thread, as soon as next_chunk() would return without waiting (at
  // once when it already would). Lets a reader wait for the body without holding a thread.
  virtual void when_ready(std::function<void()> wake) { wake(); }
};

struct HttpResponse {
  uint16_t status = 0;
  std::string content_type;  // as the response declared it, "" when absent
  std::unique_ptr<ResponseBody> body;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends `request` and returns once the response head has arrived. Fails with the client's text
  // when the request cannot be built or sent or no head arrives. `cancel` may be null.
  virtual Result<HttpResponse> post(const HttpRequest& request, CancelHandle cancel) const = 0;

  // The same exchange without holding the caller's thread: `done` gets what post() would return,
  // on any thread, and must not wait. A body that is not a success arrives already read, so the
  // error text can be taken without waiting.
  using PostDone = std::function<void(Result<HttpResponse>)>;
  virtual void post_async(const HttpRequest& request, CancelHandle cancel, PostDone done) const {
    done(post(request, std::move(cancel)));
  }
};

// The shared client with a whole-request time-out. A reader that falls behind pauses the
// transfer instead of letting the body pile up in memory.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(120),
                          net::Client& client = net::Client::shared());
  Result<HttpResponse> post(const HttpRequest& request, CancelHandle cancel) const override;
  void post_async(const HttpRequest& request, CancelHandle cancel, PostDone done) const override;

 private:
  std::chrono::milliseconds timeout_;
  net::Client& client_;
};

using net::status_text;

// Reads the rest of a body as text, decoded by the charset of `content_type` (UTF-8 when none,
// invalid bytes replaced); a failure to read gives "".
std::string read_body_text(ResponseBody& body, std::string_view content_type);

}  // namespace vorn::providers

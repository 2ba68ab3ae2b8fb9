#pragma once
// The HTTP transport of the providers, behind a small interface so tests can script answers.
// The real client is libcurl: TLS verification stays on, redirects are never followed (an API
// key must not travel to wherever a Location header points), proxies come from the usual
// *_proxy variables, and one whole-request time-out covers the streamed body too.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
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
};

// libcurl with a whole-request time-out. Creating one never fails; a libcurl that cannot start
// stops the process, since no provider could work without it.
class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  Result<HttpResponse> post(const HttpRequest& request, CancelHandle cancel) const override;

 private:
  std::chrono::milliseconds timeout_;
};

// "400 Bad Request"; a code without a standard phrase gives "529 <unknown status code>".
std::string status_text(uint16_t status);

// Reads the rest of a body as text, decoded by the charset of `content_type` (UTF-8 when none,
// invalid bytes replaced); a failure to read gives "".
std::string read_body_text(ResponseBody& body, std::string_view content_type);

}  // namespace vorn::providers

#pragma once
// Pieces both wire protocols share: the mapping of a response head to a stream or an error, the
// widened temperature and the strict reading of one streamed record.
#include <cmath>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "providers/decoded_stream.hpp"
#include "providers/http.hpp"
#include "providers/provider.hpp"

namespace vorn::providers {

// 2xx gives the stream built by `make_stream`, 401/403 Auth and 429 RateLimited without reading
// the body, any other status Other with "HTTP {}: {}" and the whole body text.
template <class MakeStream>
ChatStreamResult map_response(Result<HttpResponse> response, MakeStream make_stream) {
  if (!response) return std::unexpected(ProviderError::http(response.error().message()));
  uint16_t status = response->status;
  if (status >= 200 && status <= 299) return make_stream(std::move(response->body));
  if (status == 401 || status == 403) return std::unexpected(ProviderError::auth());
  if (status == 429) return std::unexpected(ProviderError::rate_limited());
  std::string text = read_body_text(*response->body, response->content_type);
  return std::unexpected(ProviderError::other(fmt("HTTP {}: {}", status_text(status), text)));
}

// Sends `request`; a 2xx answer's body is read as server-sent items and turned into events by
// `Decoder`, any other answer becomes the error above.
template <class Decoder>
ChatStreamResult post_and_decode(const HttpClient& client, const HttpRequest& request, CancelHandle cancel) {
  return map_response(client.post(request, std::move(cancel)), [](std::unique_ptr<ResponseBody> body) {
    return ChatStreamResult(std::make_unique<DecodedStream<Decoder>>(std::move(body)));
  });
}

template <class Decoder>
void post_and_decode_async(const HttpClient& client, const HttpRequest& request, CancelHandle cancel,
                           Provider::StreamDone done) {
  client.post_async(request, std::move(cancel), [done = std::move(done)](Result<HttpResponse> response) {
    done(map_response(std::move(response), [](std::unique_ptr<ResponseBody> body) {
      return ChatStreamResult(std::make_unique<DecodedStream<Decoder>>(std::move(body)));
    }));
  });
}

// The compact request text. Like json::dump (keys in ascending order), except that every float is
// written in plain decimal form, never with an exponent: 1e-7 goes out as 0.0000001 and 1e21 as
// 1000000000000000000000.0, each the shortest such text that reads back as the same number.
std::string dump_request(const json::Value& body);

// A 32-bit temperature goes out with the digits of its 64-bit widening; non-finite as null.
inline json::Value widened_temperature(float temperature) {
  if (!std::isfinite(temperature)) return nullptr;
  return json::Value(static_cast<double>(temperature));
}

// Unsigned 32-bit counter that may be absent (0) but not null or negative.
inline Result<uint32_t> counter(const json::ObjectReader& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v) return 0u;
  return json::read_u32(*v);
}

}  // namespace vorn::providers

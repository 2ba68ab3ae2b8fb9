#pragma once
// The Anthropic messages interface: the request body and headers, and the decoder of its
// streamed answer.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "providers/http.hpp"
#include "providers/provider.hpp"
#include "providers/sse.hpp"

namespace vorn::providers {

// The compact body, keys sorted at every depth.
std::string anthropic_request_body(const ChatRequest& request);

// Turns one server-sent item into events; keeps which content blocks are open tool calls.
class AnthropicDecoder {
 public:
  void decode(const SseItem& item, std::vector<StreamEvent>& out);

 private:
  std::map<uint32_t, std::string> blocks_;  // content block index -> tool-call id
};

class AnthropicProvider final : public Provider {
 public:
  AnthropicProvider(std::string id, std::string display_name, std::string base_url, std::string api_key,
                    std::string version, std::vector<ModelInfo> models, std::shared_ptr<const HttpClient> client);

  std::string_view id() const override { return id_; }
  std::string_view display_name() const override { return display_name_; }
  std::vector<ModelInfo> models() const override { return models_; }
  ProviderCapabilities capabilities() const override { return {}; }
  ChatStreamResult chat_stream(ChatRequest request, CancelHandle cancel = nullptr) const override;
  void chat_stream_async(ChatRequest request, CancelHandle cancel, StreamDone done) const override;

 private:
  HttpRequest http_request(const ChatRequest& request) const;

  std::string id_;
  std::string display_name_;
  std::string base_url_;
  std::string api_key_;
  std::string version_;
  std::vector<ModelInfo> models_;
  std::shared_ptr<const HttpClient> client_;
};

}  // namespace vorn::providers

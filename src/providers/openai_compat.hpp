#pragma once
// Services that speak the streamed chat-completions interface: the request body and headers, and
// the decoder that turns position-keyed tool-call pieces back into calls keyed by id.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "providers/http.hpp"
#include "providers/provider.hpp"
#include "providers/sse.hpp"

namespace vorn::providers {

// The compact body, keys sorted at every depth (inside `arguments` too).
std::string openai_request_body(const ChatRequest& request);

class OpenAIChunkDecoder {
 public:
  void decode(const SseItem& item, std::vector<StreamEvent>& out);

 private:
  std::map<uint32_t, std::string> call_ids_;
  std::set<uint32_t> started_;
  std::optional<std::string> finish_reason_;
};

class OpenAICompatProvider final : public Provider {
 public:
  OpenAICompatProvider(std::string id, std::string display_name, std::string base_url, std::string api_key,
                       std::vector<ModelInfo> models, std::shared_ptr<const HttpClient> client);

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
  std::vector<ModelInfo> models_;
  std::shared_ptr<const HttpClient> client_;
};

}  // namespace vorn::providers

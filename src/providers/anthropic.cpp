/*
 * Translates between the program's chat types and the Anthropic messages protocol. Outgoing,
 * http_request joins the address, the headers and the JSON from anthropic_request_body, and both
 * chat_stream variants post it with AnthropicDecoder as the decoder. Incoming, decode takes one
 * server-sent item at a time, parses it strictly and lets decode_record turn it into stream
 * events. The decoder's block map links the index in later records to the tool call opened under
 * it, so items must arrive in stream order. A bad record becomes a StreamError event and decoding
 * can go on with the next.
 */
#include "providers/anthropic.hpp"

#include "providers/wire.hpp"

namespace vorn::providers {

std::string anthropic_request_body(const ChatRequest& request) {
  json::Value messages = json::Value::array();
  for (const auto& m : request.messages) {
    const auto* text = std::get_if<std::string>(&m.content);
    // A tool message can only carry results as blocks; as plain text it has no place in this
    // protocol and is left out.
    if (m.role == Role::Tool && text) continue;
    json::Value out = json::Value::object();
    // Every role other than Assistant is sent as "user", which is how tool results travel in this
    // protocol.
    out["role"] = m.role == Role::Assistant ? "assistant" : "user";
    if (text) {
      out["content"] = *text;
    } else {
      json::Value blocks = json::Value::array();
      for (const auto& b : std::get<std::vector<ContentBlock>>(m.content)) blocks.push_back(write_block(b));
      out["content"] = std::move(blocks);
    }
    messages.push_back(std::move(out));
  }
  json::Value body = json::Value::object();
  body["max_tokens"] = request.max_tokens;
  body["messages"] = std::move(messages);
  body["model"] = request.model;
  body["stream"] = true;
  // Presence decides, not content: an empty system string is still sent as "".
  if (request.system) body["system"] = *request.system;
  // The float is widened to a double, so 0.7f is written as 0.699999988079071; infinity and NaN
  // come out as null.
  body["temperature"] = widened_temperature(request.temperature);
  // Without tools the key is left out altogether, not sent as an empty array.
  if (!request.tools.empty()) {
    json::Value tools = json::Value::array();
    for (const auto& t : request.tools) {
      tools.push_back({{"description", t.description}, {"input_schema", t.input_schema}, {"name", t.name}});
    }
    body["tools"] = std::move(tools);
  }
  return dump_request(body);
}

namespace {

// No reason and an unknown reason differ: a missing or null one gives nothing, so no Finish is
// emitted, while an unlisted one such as "refusal" gives Other and still finishes the stream.
std::optional<StopReason> stop_reason_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "end_turn") return StopReason::EndTurn;
  if (*text == "tool_use") return StopReason::ToolUse;
  if (*text == "max_tokens") return StopReason::MaxTokens;
  if (*text == "stop_sequence") return StopReason::StopSequence;
  return StopReason::Other;
}

// A counter that is absent reads as 0, so {"input_tokens":12} gives 12 and 0. A negative or null
// counter fails the whole record.
Result<Usage> read_usage(const json::Value& v) {
  VORN_TRY(obj, json::ObjectReader::open(v, "struct AnthropicUsage"));
  VORN_TRY(input, counter(obj, "input_tokens"));
  VORN_TRY(output, counter(obj, "output_tokens"));
  return Usage{input, output};
}

Error unknown_variant(const std::string& tag, std::string_view expected) {
  return Error("unknown variant `" + tag + "`, expected " + std::string(expected));
}

// Reads one record and appends what it means. The block map changes only for a record that read
// completely, so a malformed record leaves no trace but its error.
Result<void> decode_record(const json::Value& v, std::map<uint32_t, std::string>& blocks,
                           std::vector<StreamEvent>& out) {
  VORN_TRY(obj, json::ObjectReader::open(v, "internally tagged enum AnthropicEvent"));
  VORN_TRY(type, obj.required("type", json::read_string));
  if (type == "message_start") {
    VORN_TRY(message, obj.required("message", [](const json::Value& m) {
      return json::ObjectReader::open(m, "struct AnthropicMessageStart");
    }));
    // The id is read only to insist that it is there; its value is not used.
    VORN_TRY(id, message.required("id", json::read_string));
    (void)id;
    VORN_TRY(usage, message.optional("usage", read_usage));
    if (usage) out.push_back(*usage);
    return {};
  }
  if (type == "content_block_start") {
    VORN_TRY(index, obj.required("index", json::read_u32));
    VORN_TRY(block, obj.required("content_block", [](const json::Value& b) {
      return json::ObjectReader::open(b, "internally tagged enum AnthropicContentBlock");
    }));
    VORN_TRY(block_type, block.required("type", json::read_string));
    if (block_type == "text") {
      // The opening text must be present but is discarded; only text_delta records produce text.
      VORN_TRY(text, block.required("text", json::read_string));
      (void)text;
      return {};
    }
    if (block_type == "tool_use") {
      VORN_TRY(id, block.required("id", json::read_string));
      VORN_TRY(name, block.required("name", json::read_string));
      // The id is copied into the map before the next line moves it away, so these two steps
      // cannot be swapped. A second start with the same index replaces the earlier id.
      blocks[index] = id;
      out.push_back(ToolCallStart{std::move(id), std::move(name)});
      return {};
    }
    // The index is not entered in the map, so argument fragments that follow for this block are
    // dropped unless an earlier call is still open under it.
    return std::unexpected(unknown_variant(block_type, "`text` or `tool_use`"));
  }
  if (type == "content_block_delta") {
    VORN_TRY(index, obj.required("index", json::read_u32));
    VORN_TRY(delta, obj.required("delta", [](const json::Value& d) {
      return json::ObjectReader::open(d, "internally tagged enum AnthropicDelta");
    }));
    VORN_TRY(delta_type, delta.required("type", json::read_string));
    if (delta_type == "text_delta") {
      VORN_TRY(text, delta.required("text", json::read_string));
      out.push_back(TextDelta{std::move(text)});
      return {};
    }
    if (delta_type == "input_json_delta") {
      VORN_TRY(partial, delta.required("partial_json", json::read_string));
      // The record carries only an index, and the map supplies the call's id. A fragment for an
      // index with no open call is ignored without an error.
      if (auto it = blocks.find(index); it != blocks.end())
        out.push_back(ToolCallArgsDelta{it->second, std::move(partial)});
      return {};
    }
    return std::unexpected(unknown_variant(delta_type, "`text_delta` or `input_json_delta`"));
  }
  if (type == "content_block_stop") {
    VORN_TRY(index, obj.required("index", json::read_u32));
    // Only tool calls are in the map, so the stop of a text block, or a repeated stop, yields no
    // event. Erasing the entry is what makes a repeat harmless.
    if (auto it = blocks.find(index); it != blocks.end()) {
      out.push_back(ToolCallEnd{std::move(it->second)});
      blocks.erase(it);
    }
    return {};
  }
  if (type == "message_delta") {
    VORN_TRY(delta, obj.required("delta", [](const json::Value& d) {
      return json::ObjectReader::open(d, "struct AnthropicMessageDelta");
    }));
    VORN_TRY(stop, delta.optional("stop_reason", json::read_string));
    VORN_TRY(usage, obj.required("usage", read_usage));
    // Input tokens are reported as 0 here, whatever the record says, because message_start already
    // reported them. Usage goes out before Finish, so Finish is the last event of this record.
    out.push_back(Usage{0, usage.output_tokens});
    if (auto reason = stop_reason_of(stop)) out.push_back(Finish{*reason});
    return {};
  }
  if (type == "message_stop" || type == "ping") return {};
  if (type == "error") {
    VORN_TRY(error, obj.required("error", [](const json::Value& e) {
      return json::ObjectReader::open(e, "struct AnthropicErrorData");
    }));
    VORN_TRY(message, error.required("message", json::read_string));
    out.push_back(StreamError{std::move(message)});
    return {};
  }
  return std::unexpected(unknown_variant(
      type,
      "one of `message_start`, `content_block_start`, `content_block_delta`, `content_block_stop`, "
      "`message_delta`, `message_stop`, `ping`, `error`"));
}

}  // namespace

void AnthropicDecoder::decode(const SseItem& item, std::vector<StreamEvent>& out) {
  // A failure of the transport or of the event framing arrives as an item too and is passed on as
  // an event.
  if (const auto* error = std::get_if<ProviderError>(&item)) {
    out.push_back(StreamError{error->display()});
    return;
  }
  const auto& ev = std::get<SseEvent>(item);
  // Empty data is not valid JSON and would be reported as an error if it went further.
  if (ev.event == "ping" || ev.data.empty()) return;
  auto value = json::parse_strict(ev.data);
  // Events are gathered here first and reach out only when the whole record has succeeded.
  std::vector<StreamEvent> decoded;
  // Bad JSON and a well-formed record of the wrong shape end in the same error branch, which
  // quotes the raw data.
  Result<void> r = value ? decode_record(*value, blocks_, decoded) : Result<void>(std::unexpected(value.error()));
  if (!r) {
    out.push_back(StreamError{fmt("解析 Anthropic event: {}; data={}", r.error().message(), ev.data)});
    return;
  }
  for (auto& e : decoded) out.push_back(std::move(e));
}

AnthropicProvider::AnthropicProvider(std::string id, std::string display_name, std::string base_url,
                                     std::string api_key, std::string version, std::vector<ModelInfo> models,
                                     std::shared_ptr<const HttpClient> client)
    : id_(std::move(id)),
      display_name_(std::move(display_name)),
      base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      version_(std::move(version)),
      models_(std::move(models)),
      client_(std::move(client)) {}

HttpRequest AnthropicProvider::http_request(const ChatRequest& request) const {
  HttpRequest http;
  // The base address is used as it stands, so one that ends in a slash gives a double slash before
  // "messages".
  http.url = fmt("{}/messages", base_url_);
  http.headers = {{"x-api-key", api_key_}, {"anthropic-version", version_}, {"content-type", "application/json"}};
  http.body = anthropic_request_body(request);
  return http;
}

ChatStreamResult AnthropicProvider::chat_stream(ChatRequest request, CancelHandle cancel) const {
  return post_and_decode<AnthropicDecoder>(*client_, http_request(request), std::move(cancel));
}

void AnthropicProvider::chat_stream_async(ChatRequest request, CancelHandle cancel, StreamDone done) const {
  post_and_decode_async<AnthropicDecoder>(*client_, http_request(request), std::move(cancel), std::move(done));
}

}  // namespace vorn::providers

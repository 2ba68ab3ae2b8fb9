/*
 * Turns a neutral chat request into a POST to a chat-completions endpoint and the streamed answer
 * back into neutral events. On the way out, the messages are flattened into the wire's roles and
 * combined with URL and headers. On the way back, the decoder takes SSE items in order, checks
 * each chunk's shape before it emits anything from it, and carries call ids and the finish reason
 * from one chunk to the next. That state is not fully reset at `[DONE]`, so a decoder belongs to a
 * single stream.
 */
#include "providers/openai_compat.hpp"

#include "providers/wire.hpp"

namespace vorn::providers {
namespace {

// Texts are joined without a separator, so "a" and "b" give "ab". Other blocks are skipped, and a
// list without text gives an empty string.
std::string joined_text(const std::vector<ContentBlock>& blocks) {
  std::string out;
  for (const auto& b : blocks)
    if (const auto* t = std::get_if<TextBlock>(&b)) out += t->text;
  return out;
}

// On this wire the arguments are a string that holds JSON, not a nested object: an input {"a":1}
// is sent as the text `{"a":1}`. A value that cannot be written becomes an empty object, so one
// bad call in the history does not block the whole request.
std::string arguments_text(const json::Value& input) {
  try {
    // Only to learn whether the value can be written at all (invalid UTF-8 cannot).
    (void)input.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
  return dump_request(input);
}

// One message may add no wire message, one or several. The content is either text or blocks, so
// when `text` is null `blocks` is set, which the dereferences below rely on.
void append_wire_messages(const Message& m, json::Value& out) {
  const auto* text = std::get_if<std::string>(&m.content);
  const auto* blocks = std::get_if<std::vector<ContentBlock>>(&m.content);
  switch (m.role) {
    case Role::User:
      out.push_back({{"role", "user"}, {"content", text ? *text : joined_text(*blocks)}});
      return;
    case Role::Assistant: {
      json::Value msg = {{"role", "assistant"}, {"content", text ? *text : joined_text(*blocks)}};
      if (blocks) {
        json::Value calls = json::Value::array();
        for (const auto& b : *blocks) {
          if (const auto* use = std::get_if<ToolUseBlock>(&b)) {
            calls.push_back({{"id", use->id},
                             {"type", "function"},
                             {"function", {{"name", use->name}, {"arguments", arguments_text(use->input)}}}});
          }
        }
        // The key is left out when there are no calls. A message made only of calls still carries
        // `content`, as an empty string.
        if (!calls.empty()) msg["tool_calls"] = std::move(calls);
      }
      out.push_back(std::move(msg));
      return;
    }
    case Role::Tool:
      // A wire message with role "tool" has to name the call it answers. Plain text has no call
      // id, so it is sent as a user message instead.
      if (text) {
        out.push_back({{"role", "user"}, {"content", *text}});
        return;
      }
      // Each result becomes its own message, tied to its call by id: three results give three
      // messages. Other blocks are dropped, and an empty list adds nothing.
      for (const auto& b : *blocks) {
        if (const auto* result = std::get_if<ToolResultBlock>(&b)) {
          out.push_back({{"role", "tool"}, {"tool_call_id", result->tool_use_id}, {"content", result->content}});
        }
      }
      return;
  }
}

}  // namespace

// The system text goes in as the first message, since this format has no separate field for it.
// The same request always gives the same body, which the tests use to check what was sent.
std::string openai_request_body(const ChatRequest& request) {
  json::Value messages = json::Value::array();
  if (request.system) messages.push_back({{"role", "system"}, {"content", *request.system}});
  for (const auto& m : request.messages) append_wire_messages(m, messages);

  json::Value body = json::Value::object();
  body["model"] = request.model;
  body["messages"] = std::move(messages);
  body["max_tokens"] = request.max_tokens;
  body["stream"] = true;
  // Without this option the service leaves token counts out of a streamed answer.
  body["stream_options"] = {{"include_usage", true}};
  body["temperature"] = widened_temperature(request.temperature);
  if (!request.tools.empty()) {
    json::Value tools = json::Value::array();
    for (const auto& t : request.tools) {
      tools.push_back({{"type", "function"},
                       {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
    }
    body["tools"] = std::move(tools);
  }
  return dump_request(body);
}

namespace {

// One fragment of a tool call. A call is spread over many chunks, and `index` is what ties its
// pieces together, since the id and the name normally come only with the first.
struct ToolCallPiece {
  uint32_t index = 0;
  std::optional<std::string> id;
  bool has_function = false;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
};

struct Choice {
  std::optional<std::string> content;
  std::vector<ToolCallPiece> tool_calls;
  std::optional<std::string> finish_reason;
};

struct Chunk {
  // A service that fails after it has answered 2xx sends {"error": …} in place of a chunk.
  std::optional<std::string> error;
  std::optional<Usage> usage;
  std::vector<Choice> choices;
};

Result<ToolCallPiece> read_tool_call(const json::Value& v) {
  VORN_TRY(obj, json::ObjectReader::open(v, "struct OpenAIToolCallDelta"));
  ToolCallPiece piece;
  VORN_TRY(index, counter(obj, "index"));
  piece.index = index;
  VORN_TRY(id, obj.optional("id", json::read_string));
  piece.id = std::move(id);
  // A missing or null `function` leaves `has_function` false, and the decoder then takes at most
  // an id from the piece.
  if (const json::Value* f = obj.find("function"); f && !f->is_null()) {
    VORN_TRY(fn, json::ObjectReader::open(*f, "struct OpenAIFunctionDelta"));
    piece.has_function = true;
    VORN_TRY(name, fn.optional("name", json::read_string));
    VORN_TRY(args, fn.optional("arguments", json::read_string));
    piece.name = std::move(name);
    piece.arguments = std::move(args);
  }
  return piece;
}

Result<Choice> read_choice(const json::Value& v) {
  VORN_TRY(obj, json::ObjectReader::open(v, "struct OpenAIChoice"));
  Choice choice;
  if (const json::Value* d = obj.find("delta")) {
    VORN_TRY(delta, json::ObjectReader::open(*d, "struct OpenAIDelta"));
    VORN_TRY(content, delta.optional("content", json::read_string));
    choice.content = std::move(content);
    if (const json::Value* calls = delta.find("tool_calls")) {
      if (!calls->is_array()) return std::unexpected(json::invalid_type(*calls, "a sequence"));
      for (const auto& c : *calls) {
        VORN_TRY(piece, read_tool_call(c));
        choice.tool_calls.push_back(std::move(piece));
      }
    }
  }
  VORN_TRY(finish, obj.optional("finish_reason", json::read_string));
  choice.finish_reason = std::move(finish);
  return choice;
}

Result<Chunk> read_chunk(const json::Value& v) {
  VORN_TRY(obj, json::ObjectReader::open(v, "struct OpenAIChunk"));
  Chunk chunk;
  // An error is looked for first, and when there is one the rest of the chunk is ignored. The text
  // is the object's `message` if that is a string, the error itself if it is a string, and
  // otherwise its JSON: {"code":5} is shown just like that. A null error counts as none.
  if (const json::Value* e = obj.find("error"); e && !e->is_null()) {
    const json::Value* message = e->is_object() && e->contains("message") ? &(*e)["message"] : nullptr;
    if (message && message->is_string()) chunk.error = message->get<std::string>();
    else if (e->is_string()) chunk.error = e->get<std::string>();
    else chunk.error = json::dump(*e);
    return chunk;
  }
  if (const json::Value* choices = obj.find("choices")) {
    if (!choices->is_array()) return std::unexpected(json::invalid_type(*choices, "a sequence"));
    for (const auto& c : *choices) {
      VORN_TRY(choice, read_choice(c));
      chunk.choices.push_back(std::move(choice));
    }
  }
  // Services send a null `usage` in chunks that have no counts yet, so null is treated like a
  // missing key.
  if (const json::Value* u = obj.find("usage"); u && !u->is_null()) {
    VORN_TRY(usage, json::ObjectReader::open(*u, "struct OpenAIUsage"));
    VORN_TRY(prompt, counter(usage, "prompt_tokens"));
    VORN_TRY(completion, counter(usage, "completion_tokens"));
    chunk.usage = Usage{prompt, completion};
  }
  return chunk;
}

// A stream that reaches `[DONE]` without giving a reason counts as a normal end. Reasons not
// listed here, such as "content_filter", become `Other`.
StopReason stop_reason_of(const std::optional<std::string>& reason) {
  if (!reason || *reason == "stop") return StopReason::EndTurn;
  if (*reason == "tool_calls") return StopReason::ToolUse;
  if (*reason == "length") return StopReason::MaxTokens;
  return StopReason::Other;
}

}  // namespace

// Appends whatever the item yields to `out`, which may be nothing. An error is passed on as an
// event and leaves the stored state as it was.
void OpenAIChunkDecoder::decode(const SseItem& item, std::vector<StreamEvent>& out) {
  if (const auto* error = std::get_if<ProviderError>(&item)) {
    out.push_back(StreamError{error->display()});
    return;
  }
  const std::string& data = std::get<SseEvent>(item).data;
  if (data == "[DONE]") {
    // The wire has no end mark for a single call, so the calls are closed here, before the finish
    // event. Clearing the ids keeps a repeated `[DONE]` from closing them twice.
    for (auto& [index, id] : call_ids_) out.push_back(ToolCallEnd{id});
    call_ids_.clear();
    out.push_back(Finish{stop_reason_of(finish_reason_)});
    return;
  }
  if (data.empty()) return;
  auto value = json::parse_strict(data);
  // Broken JSON and JSON of the wrong shape end in the same error, which quotes the raw data. As
  // the whole chunk is read first, a bad chunk emits none of its parts.
  Result<Chunk> chunk = value ? read_chunk(*value) : Result<Chunk>(std::unexpected(value.error()));
  if (!chunk) {
    out.push_back(StreamError{fmt("解析 OpenAI chunk: {}; data={}", chunk.error().message(), data)});
    return;
  }
  if (chunk->error) {
    out.push_back(StreamError{std::move(*chunk->error)});
    return;
  }
  if (chunk->usage) out.push_back(*chunk->usage);
  for (auto& choice : chunk->choices) {
    if (choice.content && !choice.content->empty()) out.push_back(TextDelta{std::move(*choice.content)});
    for (auto& piece : choice.tool_calls) {
      // Ids are remembered by position. A first piece with index 0, id "c1" and name "ls" gives a
      // start for c1; a later piece with only index 0 and arguments finds "c1" here and gives an
      // arguments delta. An empty id does not overwrite a known one.
      if (piece.id && !piece.id->empty()) call_ids_[piece.index] = *piece.id;
      auto known = call_ids_.find(piece.index);
      // A piece for a position that never got an id cannot be attributed to any call.
      if (known == call_ids_.end()) continue;
      const std::string& id = known->second;
      // The start is sent once per position, even if later pieces repeat the name.
      if (piece.has_function && piece.name && !started_.contains(piece.index)) {
        out.push_back(ToolCallStart{id, std::move(*piece.name)});
        started_.insert(piece.index);
      }
      if (piece.has_function && piece.arguments && !piece.arguments->empty())
        out.push_back(ToolCallArgsDelta{id, std::move(*piece.arguments)});
    }
    // Only stored, because usage may still follow in a later chunk; `[DONE]` sends it. Chunks
    // without a reason leave it alone.
    if (choice.finish_reason) finish_reason_ = std::move(choice.finish_reason);
  }
}

OpenAICompatProvider::OpenAICompatProvider(std::string id, std::string display_name, std::string base_url,
                                           std::string api_key, std::vector<ModelInfo> models,
                                           std::shared_ptr<const HttpClient> client)
    : id_(std::move(id)),
      display_name_(std::move(display_name)),
      base_url_(std::move(base_url)),
      api_key_(std::move(api_key)),
      models_(std::move(models)),
      client_(std::move(client)) {}

// The path is appended with a slash, so a base ending in "/v1" gives "/v1/chat/completions" and
// should not end in a slash itself. Key and URL go in unchecked here; the tests expect control
// characters in either to fail before anything is sent.
HttpRequest OpenAICompatProvider::http_request(const ChatRequest& request) const {
  HttpRequest http;
  http.url = fmt("{}/chat/completions", base_url_);
  http.headers = {{"Authorization", fmt("Bearer {}", api_key_)}, {"Content-Type", "application/json"}};
  http.body = openai_request_body(request);
  return http;
}

// The HTTP request is complete before the call, so nothing later refers back to `request`. The
// asynchronous form below builds the same one and differs in passing the outcome to `done`.
ChatStreamResult OpenAICompatProvider::chat_stream(ChatRequest request, CancelHandle cancel) const {
  return post_and_decode<OpenAIChunkDecoder>(*client_, http_request(request), std::move(cancel));
}

void OpenAICompatProvider::chat_stream_async(ChatRequest request, CancelHandle cancel, StreamDone done) const {
  post_and_decode_async<OpenAIChunkDecoder>(*client_, http_request(request), std::move(cancel), std::move(done));
}

}  // namespace vorn::providers

/*
 * Turns the provider-neutral values into text and JSON: stop reasons into names, errors into the
 * message a user reads, stream events into single lines, and model lists into a JSON field. The
 * functions share no state; describe() relies on stop_reason_name() for its finish line.
 */
#include "providers/provider.hpp"

namespace vorn::providers {

std::string_view stop_reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::EndTurn: return "end_turn";
    case StopReason::ToolUse: return "tool_use";
    case StopReason::MaxTokens: return "max_tokens";
    case StopReason::StopSequence: return "stop_sequence";
    case StopReason::Other: return "other";
  }
  // Reached only by a value outside the enum, which then reads as "other".
  return "other";
}

std::string ProviderError::display() const {
  switch (kind_) {
    case Kind::Http: return fmt("HTTP 失败: {}", detail_);
    // The kinds with fixed text ignore detail_, which their factories leave empty.
    case Kind::Auth: return "鉴权失败（401/403）：检查 API key";
    case Kind::RateLimited: return "限流（429）：稍后重试";
    case Kind::Protocol: return fmt("协议解析失败: {}", detail_);
    case Kind::Config: return fmt("配置错误: {}", detail_);
    case Kind::Timeout: return "超时";
    case Kind::Other: return fmt("其他: {}", detail_);
  }
  return detail_;
}

std::string describe(const StreamEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        // Text and argument fragments are written as JSON strings, so a newline in them becomes \n
        // and the event stays on one line. Ids, names and error messages go in unescaped.
        if constexpr (std::is_same_v<T, TextDelta>) return "text " + json::dump(json::Value(e.text));
        else if constexpr (std::is_same_v<T, ToolCallStart>) return "start " + e.id + " " + e.name;
        else if constexpr (std::is_same_v<T, ToolCallArgsDelta>) return "args " + e.id + " " + json::dump(json::Value(e.fragment));
        else if constexpr (std::is_same_v<T, ToolCallEnd>) return "end " + e.id;
        else if constexpr (std::is_same_v<T, Usage>)
          return "usage " + std::to_string(e.input_tokens) + " " + std::to_string(e.output_tokens);
        else if constexpr (std::is_same_v<T, Finish>) return "finish " + std::string(stop_reason_name(e.reason));
        else return "error " + e.message;
      },
      event);
}

void write_models_field(json::Record& object, const std::vector<ModelInfo>& models) {
  // Starts as an array, so an empty model list is written as [] and not as null.
  json::Record list = json::Record::array();
  for (const auto& m : models) {
    json::Record item = json::Record::object();
    item["id"] = m.id;
    item["display_name"] = m.display_name;
    item["context_window"] = m.context_window;
    list.push_back(std::move(item));
  }
  object["models"] = std::move(list);
}

}  // namespace vorn::providers

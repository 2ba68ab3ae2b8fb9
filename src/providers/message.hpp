#pragma once
// The provider-neutral conversation: what the chat panel sends and what the agent appends while
// it runs. Each provider turns it into its own wire format; nothing here checks that tool results
// answer existing calls or that roles alternate.
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vorn::providers {

enum class Role { User, Assistant, Tool };

struct TextBlock {
  std::string text;
  bool operator==(const TextBlock&) const = default;
};
struct ToolUseBlock {
  std::string id;
  std::string name;
  json::Value input;  // the call's arguments as a value, never as text
  bool operator==(const ToolUseBlock&) const = default;
};
struct ToolResultBlock {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;
  bool operator==(const ToolResultBlock&) const = default;
};
using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock>;

// Plain text, or an ordered (possibly empty) list of blocks.
using MessageContent = std::variant<std::string, std::vector<ContentBlock>>;

struct Message {
  Role role = Role::User;
  MessageContent content;
  bool operator==(const Message&) const = default;
};

// Reads one message: an object with `role` and `content`, or a two-element array [role, content].
Result<Message> read_message(const json::Value& value);
// Reads a JSON array of messages; the first failure rejects the whole list.
Result<std::vector<Message>> read_messages(const json::Value& value);

// The block as a JSON object: `type` plus every field of its variant (`is_error` always).
json::Value write_block(const ContentBlock& block);

}  // namespace vorn::providers

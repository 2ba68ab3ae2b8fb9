/*
 * Reads conversation messages from JSON and writes single content blocks back. Data flows down
 * from the list to each message, then to its role and content, and for array content on to each
 * block. The first failure travels back up and rejects everything above it. Errors in the role or
 * the message's own shape keep their own text, while a failure inside the content is replaced by
 * one fixed text. No state is kept between calls.
 */
#include "providers/message.hpp"

namespace vorn::providers {
namespace {

constexpr std::string_view kUntagged = "data did not match any variant of untagged enum MessageContent";

// The match is exact and case-sensitive, so "User" is rejected. The string check has to come
// first, since `get_ref` throws on a value of another type.
Result<Role> read_role(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "user") return Role::User;
  if (s == "assistant") return Role::Assistant;
  if (s == "tool") return Role::Tool;
  return fail("unknown variant `" + s + "`, expected one of `user`, `assistant`, `tool`");
}

// A block only ever fails as part of its content array, whose caller replaces the reason with
// the fixed untagged-content text, so the reason here is never shown.
Result<ContentBlock> read_block(const json::Value& v) {
  VORN_TRY(obj, json::ObjectReader::open(v, "internally tagged enum ContentBlock"));
  VORN_TRY(tag, obj.required("type", json::read_string));
  if (tag == "text") {
    VORN_TRY(text, obj.required("text", json::read_string));
    return TextBlock{std::move(text)};
  }
  if (tag == "tool_use") {
    VORN_TRY(id, obj.required("id", json::read_string));
    VORN_TRY(name, obj.required("name", json::read_string));
    // Looked up by hand so that an explicit null counts as an input and is kept; only a missing
    // key is an error.
    const json::Value* input = obj.find("input");
    if (!input) return std::unexpected(json::missing_field("input"));
    return ToolUseBlock{std::move(id), std::move(name), *input};
  }
  if (tag == "tool_result") {
    VORN_TRY(id, obj.required("tool_use_id", json::read_string));
    VORN_TRY(content, obj.required("content", json::read_string));
    // A missing `is_error` means false, but one that is present has to be a boolean: null rejects
    // the block.
    bool is_error = false;
    if (const json::Value* e = obj.find("is_error")) {
      VORN_TRY(flag, json::read_bool(*e));
      is_error = flag;
    }
    return ToolResultBlock{std::move(id), std::move(content), is_error};
  }
  return fail("unknown variant `" + tag + "`, expected one of `text`, `tool_use`, `tool_result`");
}

// A string stays text even when empty, and an empty array stays an empty list, so the two remain
// distinct. One bad block rejects the whole content; blocks are not skipped.
Result<MessageContent> read_content(const json::Value& v) {
  if (v.is_string()) return MessageContent(v.get<std::string>());
  if (v.is_array()) {
    std::vector<ContentBlock> blocks;
    blocks.reserve(v.size());
    for (const auto& item : v) {
      auto block = read_block(item);
      if (!block) return fail(std::string(kUntagged));
      blocks.push_back(std::move(*block));
    }
    return MessageContent(std::move(blocks));
  }
  return fail(std::string(kUntagged));
}

}  // namespace

Result<Message> read_message(const json::Value& value) {
  if (value.is_array()) {
    // The length is checked before indexing, because reading past the end of a const JSON array is
    // undefined.
    if (value.size() != 2)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Message with 2 elements");
    VORN_TRY(role, read_role(value[0]));
    VORN_TRY(content, read_content(value[1]));
    return Message{role, std::move(content)};
  }
  VORN_TRY(obj, json::ObjectReader::open(value, "struct Message"));
  // The role is read first, so when both fields are bad the caller sees the error about the role.
  VORN_TRY(role, obj.required("role", read_role));
  VORN_TRY(content, obj.required("content", read_content));
  return Message{role, std::move(content)};
}

// An empty array gives an empty list. Messages read before a failure are discarded with it, so a
// caller never gets part of a conversation.
Result<std::vector<Message>> read_messages(const json::Value& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<Message> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    VORN_TRY(message, read_message(item));
    out.push_back(std::move(message));
  }
  return out;
}

json::Value write_block(const ContentBlock& block) {
  json::Value out = json::Value::object();
  std::visit(
      [&out](const auto& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, TextBlock>) {
          out["type"] = "text";
          out["text"] = b.text;
        } else if constexpr (std::is_same_v<T, ToolUseBlock>) {
          out["type"] = "tool_use";
          out["id"] = b.id;
          out["name"] = b.name;
          out["input"] = b.input;
        } else {
          // This branch takes whatever is not one of the two types above. A new alternative in
          // `ContentBlock` needs its own branch, or it is treated as a tool result here.
          out["type"] = "tool_result";
          out["tool_use_id"] = b.tool_use_id;
          out["content"] = b.content;
          out["is_error"] = b.is_error;
        }
      },
      block);
  return out;
}

}  // namespace vorn::providers

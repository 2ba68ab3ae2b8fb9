#include "shell/shell.hpp"

#include "core/base64.hpp"

namespace vorn::shell {

namespace {
constexpr std::string_view kScriptHead = "window.__vorn_event&&window.__vorn_event(";
constexpr std::string_view kScriptTail = ");";
constexpr const char* kBytesField = "bytes_base64";
constexpr uint32_t kNoBytes = 0xFFFFFFFF;
}  // namespace

std::string event_script(std::string_view event, const json::Record& payload) {
  std::string script(kScriptHead);
  script += json::dump(json::Record(std::string(event)));
  script += ',';
  script += json::dump(payload);
  script += kScriptTail;
  return script;
}

QueuedEvent::QueuedEvent(std::string_view event, json::Record payload) : name(event) {
  if (payload.is_object()) {
    auto field = payload.find(kBytesField);
    if (field != payload.end() && field->is_string()) {
      bytes_base64 = std::move(field->get_ref<std::string&>());
      payload.erase(field);
    }
  }
  payload_json = json::dump(payload);
}

namespace {
// The payload's JSON with "bytes_base64" back in it, as its last field (the payload is an object:
// only objects have it kept apart). Escaped as JSON: the field holds whatever the sender put there.
std::string payload_with_bytes(const QueuedEvent& e) {
  if (!e.bytes_base64) return e.payload_json;
  std::string payload(e.payload_json, 0, e.payload_json.size() - 1);
  if (e.payload_json.size() > 2) payload += ',';
  payload += '"';
  payload += kBytesField;
  payload += "\":";
  payload += json::dump(json::Record(*e.bytes_base64));
  payload += '}';
  return payload;
}
}  // namespace

std::string events_script(const std::vector<QueuedEvent>& events) {
  std::string script;
  for (const auto& e : events) {
    script += kScriptHead;
    script += json::dump(json::Record(e.name));
    script += ',';
    script += payload_with_bytes(e);
    script += kScriptTail;
  }
  return script;
}

namespace {
std::string u32_bytes(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Terminal output of one session that follows itself in a batch goes to the page as one event,
// up to this size: the widget then parses it in one go instead of yielding to a redraw after each
// small piece, which halved its rate while it rebuilt its scrollback after `clear`. Larger would
// hold the page's thread too long in one piece.
constexpr std::string_view kJoinedEvent = "session:data";
constexpr size_t kMaxJoinedBytes = 128u << 10;
}  // namespace

std::string events_frames(const std::vector<QueuedEvent>& events) {
  size_t total = 0;
  for (const auto& e : events) total += 12 + e.size();
  std::string frames;
  frames.reserve(total);
  // The frame that output of the same session may still join: where its bytes' length is written,
  // that length, and its payload.
  size_t joinable_at = std::string::npos;
  uint32_t joinable_bytes = 0;
  const std::string* joinable_payload = nullptr;
  for (const auto& e : events) {
    std::optional<std::string> bytes;
    if (e.bytes_base64) {
      if (auto decoded = base64::decode(*e.bytes_base64)) bytes = std::move(*decoded);
    }
    const bool output = bytes && e.name == kJoinedEvent;
    if (output && joinable_at != std::string::npos && *joinable_payload == e.payload_json &&
        joinable_bytes + bytes->size() <= kMaxJoinedBytes) {
      joinable_bytes += static_cast<uint32_t>(bytes->size());
      frames.replace(joinable_at, 4, u32_bytes(joinable_bytes));
      frames += *bytes;
      continue;
    }
    // Text that is not Base64 stays in the payload as it came.
    const std::string payload = bytes ? e.payload_json : payload_with_bytes(e);
    frames += u32_bytes(static_cast<uint32_t>(e.name.size()));
    frames += u32_bytes(static_cast<uint32_t>(payload.size()));
    joinable_at = output ? frames.size() : std::string::npos;
    joinable_bytes = output ? static_cast<uint32_t>(bytes->size()) : 0;
    joinable_payload = &e.payload_json;
    frames += u32_bytes(bytes ? static_cast<uint32_t>(bytes->size()) : kNoBytes);
    frames += e.name;
    frames += payload;
    if (bytes) frames += *bytes;
  }
  return frames;
}

}  // namespace vorn::shell

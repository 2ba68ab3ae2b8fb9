#include "shell/shell.hpp"

#include "core/base64.hpp"
#include "shell/frames.hpp"

namespace vorn::shell {

namespace {
constexpr std::string_view kScriptHead = "window.__vorn_event&&window.__vorn_event(";
constexpr std::string_view kScriptTail = ");";
constexpr const char* kBytesField = "bytes_base64";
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
      auto& text = field->get_ref<std::string&>();
      if (auto decoded = base64::decode(text)) {
        bytes = std::move(*decoded);
      } else {
        bytes = std::move(text);
        bytes_are_text = true;
      }
      payload.erase(field);
    }
  }
  payload_json = json::dump(payload);
}

QueuedEvent::QueuedEvent(std::string_view event, json::Record payload, std::string raw)
    : name(event), payload_json(json::dump(payload)), bytes(std::move(raw)) {}

namespace {
// The payload's JSON with "bytes_base64" back in it, as its last field (the payload is an object:
// only objects have it kept apart). Escaped as JSON: the field holds whatever the sender put there.
std::string payload_with_bytes(const QueuedEvent& e) {
  if (!e.bytes) return e.payload_json;
  std::string payload(e.payload_json, 0, e.payload_json.size() - 1);
  if (e.payload_json.size() > 2) payload += ',';
  payload += '"';
  payload += kBytesField;
  payload += "\":";
  payload += json::dump(json::Record(e.bytes_are_text ? *e.bytes : base64::encode(*e.bytes)));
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

std::string events_frames(const std::vector<QueuedEvent>& events) {
  size_t total = 0;
  for (const auto& e : events) total += 12 + e.size();
  std::string out;
  out.reserve(total);
  frames::Writer writer(out);
  for (const auto& e : events) {
    if (!e.bytes || e.bytes_are_text) {
      // Text that is not Base64 stays in the payload as it came.
      writer.add(e.name, payload_with_bytes(e), nullptr);
      continue;
    }
    const std::string_view view(*e.bytes);
    writer.add(e.name, e.payload_json, &view);
  }
  return out;
}

}  // namespace vorn::shell

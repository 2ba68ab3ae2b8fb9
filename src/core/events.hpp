#pragma once
// The one way back-end areas talk to the page: named events with a JSON payload. The window
// shell implements it; tests and lumetra use recording or discarding sinks.
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "core/json.hpp"

namespace vorn {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread. Events of one sender reach the page in the order they were emitted.
  virtual void emit(std::string_view event, json::Record payload) = 0;
  // Any thread. As emit(), with `bytes` as the payload's "bytes_base64" on the page. A sink that
  // can hand the page bytes as they are takes them so, without the Base64 round trip.
  virtual void emit_bytes(std::string_view event, json::Record payload, std::string bytes) {
    payload["bytes_base64"] = base64::encode(bytes);
    emit(event, std::move(payload));
  }
};

class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, json::Record) override {}
  void emit_bytes(std::string_view, json::Record, std::string) override {}
};

}  // namespace vorn

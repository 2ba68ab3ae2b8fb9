#pragma once
// The one way back-end areas talk to the page: named events with a JSON payload. The window
// shell implements it; tests and lumetra use recording or discarding sinks.
#include <string_view>

#include "core/json.hpp"

namespace vorn {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread. Events of one sender reach the page in the order they were emitted.
  virtual void emit(std::string_view event, json::Record payload) = 0;
};

class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, json::Record) override {}
};

}  // namespace vorn

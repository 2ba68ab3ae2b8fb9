#pragma once
// The notification feed: terminal sessions and the agent hand it their notification records, and
// it sends each one to the page as "notification:received". It keeps nothing, so a notification
// raised while no page listens is lost.
#if __has_include("session/notification.hpp")
#include "core/events.hpp"
#include "core/json.hpp"
#include "session/notification.hpp"

#define VORN_APP_HAS_NOTIFICATION_FEED 1

namespace vorn::app {

// {session_id, level, message, source, timestamp_ms}, in this order, every member present.
json::Record notification_payload(const session::Notification& n);

void emit_notification(EventSink& sink, const session::Notification& n);

class NotificationFeed final : public session::NotificationSink {
 public:
  explicit NotificationFeed(EventSink& sink) : sink_(sink) {}
  void notify(const session::Notification& n) override { emit_notification(sink_, n); }

 private:
  EventSink& sink_;
};

}  // namespace vorn::app
#endif

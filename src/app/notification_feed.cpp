/*
 * Turns a session's notification record into the JSON object the page receives and sends it as a
 * single event. Two switches spell the level and source as fixed words, the other members go
 * through unchanged, and the feed class only forwards to the emitter here.
 */
#include "app/notification_feed.hpp"

#ifdef VORN_APP_HAS_NOTIFICATION_FEED
namespace vorn::app {

namespace {

// The words are part of the page's contract, so the feed spells them itself.
const char* level_word(session::NotificationLevel level) {
  switch (level) {
    case session::NotificationLevel::Running: return "running";
    case session::NotificationLevel::Waiting: return "waiting";
    case session::NotificationLevel::Done: return "done";
    case session::NotificationLevel::Error: return "error";
  }
  // Reached only by a value outside the enumerators above. Leaving out a default label lets the
  // compiler warn when a level is added without a word.
  return "done";
}

const char* source_word(session::NotificationSource source) {
  switch (source) {
    case session::NotificationSource::AiToolLoop: return "ai_tool_loop";
    case session::NotificationSource::Osc9: return "osc9";
    case session::NotificationSource::Osc99: return "osc99";
    case session::NotificationSource::Osc777: return "osc777";
  }
  return "osc9";
}

}  // namespace

json::Record notification_payload(const session::Notification& n) {
  json::Record r = json::Record::object();
  r["session_id"] = n.session_id;
  r["level"] = level_word(n.level);
  r["message"] = n.message;
  r["source"] = source_word(n.source);
  r["timestamp_ms"] = n.timestamp_ms;
  return r;
}

void emit_notification(EventSink& sink, const session::Notification& n) {
  sink.emit("notification:received", notification_payload(n));
}

}  // namespace vorn::app
#endif

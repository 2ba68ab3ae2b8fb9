/*
 * Turns a response body that arrives in arbitrary pieces into a sequence of events and errors.
 * feed() passes on only complete UTF-8, take_text() cuts it into lines, and process_line()
 * collects fields until a blank line queues an event. SseReader drains that queue before it reads
 * another chunk, so one chunk may serve several calls. Once the body ends or fails, finish()
 * discards the open event and at most one error follows.
 */
#include "providers/sse.hpp"

#include "core/utf8.hpp"

#include <cstdint>

namespace vorn::providers {
void SseParser::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  if (undecodable_) {
    undecoded_.append(bytes);
    return;
  }
  std::string_view text;
  // Declared out here because `text` may point into it until take_text() returns.
  std::string joined;
  if (undecoded_.empty()) {
    text = bytes;
  } else {
    joined = std::move(undecoded_) + std::string(bytes);
    undecoded_.clear();
    text = joined;
  }
  utf8::Scan st = utf8::scan(text);
  if (!st.ok) {
    // Keeps the tail from the first byte that did not decode. Without error_len it is only a cut
    // character: E4 BD waits here until A0 completes it.
    undecoded_.assign(text.substr(st.valid_up_to));
    if (st.error_len) undecodable_ = true;
    text = text.substr(0, st.valid_up_to);
  }
  take_text(text);
}

void SseParser::take_text(std::string_view text) {
  // A chunk holding only part of a character must not use up the byte order mark check below.
  if (text.empty()) return;
  if (!started_) {
    started_ = true;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  }
  while (!text.empty()) {
    // A CR has already ended the line, so an LF after it, even in the next chunk, is skipped.
    // Otherwise "event: x\r\n" would seem to be followed by a blank line, which clears the type.
    if (after_cr_) {
      after_cr_ = false;
      if (text.front() == '\n') {
        text.remove_prefix(1);
        continue;
      }
    }
    size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      line_.append(text);
      return;
    }
    if (line_.empty()) {
      process_line(text.substr(0, end));
    } else {
      line_.append(text.substr(0, end));
      process_line(line_);
      line_.clear();
    }
    after_cr_ = text[end] == '\r';
    text.remove_prefix(end + 1);
  }
}

void SseParser::process_line(std::string_view line) {
  if (line.empty()) {
    // A bare "data" line leaves one line feed here, so it still yields an event, with empty data.
    if (data_.empty()) {
      event_type_.clear();
      return;
    }
    data_.pop_back();  // the line feed after the last value
    SseEvent ev{event_type_.empty() ? std::string("message") : std::move(event_type_), std::move(data_)};
    ready_.push_back(std::move(ev));
    data_.clear();
    event_type_.clear();
    return;
  }
  if (line.front() == ':') return;
  std::string_view field = line, value;
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
  } else if (field == "event") {
    event_type_.assign(value);
  } else if (field == "id") {
    // Kept as the standard asks, although providers never resume a stream.
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  }
  // "retry" and unknown fields change nothing here: there is no reconnection.
}

// Scans the kept bytes again to word the error, so the index counts from their start, not from the
// start of the body. Events already queued stay available to pop().
std::optional<std::string> SseParser::finish() {
  line_.clear();
  data_.clear();
  event_type_.clear();
  if (undecoded_.empty()) return std::nullopt;
  utf8::Scan st = utf8::scan(undecoded_);
  undecoded_.clear();
  if (st.error_len)
    return "UTF8 error: invalid utf-8 sequence of " + std::to_string(*st.error_len) + " bytes from index " +
           std::to_string(st.valid_up_to);
  return "UTF8 error: incomplete utf-8 byte sequence from index " + std::to_string(st.valid_up_to);
}

std::optional<SseEvent> SseParser::pop() {
  if (ready_.empty()) return std::nullopt;
  SseEvent ev = std::move(ready_.front());
  ready_.pop_front();
  return ev;
}

std::optional<SseItem> SseReader::next() {
  bool would_wait = false;
  return poll_or_wait(would_wait, true);
}

std::optional<SseItem> SseReader::poll(bool& would_wait) {
  would_wait = false;
  return poll_or_wait(would_wait, false);
}

std::optional<SseItem> SseReader::poll_or_wait(bool& would_wait, bool may_wait) {
  while (true) {
    if (auto ev = parser_.pop()) return SseItem(std::move(*ev));
    if (ended_) return std::nullopt;
    // An empty result also means the end, so would_wait is what tells a quiet body from a finished
    // one.
    if (!may_wait && !body_->ready()) {
      would_wait = true;
      return std::nullopt;
    }
    auto chunk = body_->next_chunk();
    if (!chunk) {
      ended_ = true;
      // Only resets the parser; its UTF-8 error is dropped because the transport error is reported
      // instead.
      parser_.finish();
      std::string transport = ProviderError::http(chunk.error().message()).display();
      return SseItem(ProviderError::protocol("SSE 解析: Transport error: " + transport));
    }
    if (!*chunk) {
      ended_ = true;
      if (auto utf8_error = parser_.finish()) return SseItem(ProviderError::protocol("SSE 解析: " + *utf8_error));
      continue;
    }
    parser_.feed(**chunk);
  }
}

}  // namespace vorn::providers

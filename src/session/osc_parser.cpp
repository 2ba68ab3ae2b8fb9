/*
 * Picks notifications and directory reports out of terminal output that arrives in arbitrary
 * chunks. Two scanners walk the bytes with the shared scan loop and keep state and buffer between
 * calls, so a sequence split across chunks is still recognised; each scanner needs the chunks in
 * order. Once a terminator arrives, BEL or ESC followed by a backslash, the collected text goes to
 * a parse function that holds no state. Malformed or oversized sequences are dropped without an
 * error.
 */
#include "session/osc_parser.hpp"

#include <algorithm>
#include <cctype>

#include "core/utf8.hpp"

namespace vorn::session {

const char* to_word(NotificationLevel level) {
  switch (level) {
    case NotificationLevel::Running: return "running";
    case NotificationLevel::Waiting: return "waiting";
    case NotificationLevel::Done: return "done";
    case NotificationLevel::Error: return "error";
  }
  // Reached only by a value outside the enumerators, for instance one made by a cast.
  return "done";
}

const char* to_word(NotificationSource source) {
  switch (source) {
    case NotificationSource::AiToolLoop: return "ai_tool_loop";
    case NotificationSource::Osc9: return "osc9";
    case NotificationSource::Osc99: return "osc99";
    case NotificationSource::Osc777: return "osc777";
  }
  return "osc9";
}

namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;

// Feeds a scanner's `step` the bytes of `chunk` that can matter to it. Outside a sequence only an
// ESC does, and plain text is nearly all of a flood: the scan jumps to the next ESC instead of
// looking at every byte.
template <class State, class Step>
void scan(std::string_view chunk, State& state, Step step) {
  // For "ab", ESC, "]9;hi", BEL the search jumps to index 2 and enters Escape; the loop's
  // increment passes the ESC, so the first byte step sees is "]". An ESC at the end of a chunk
  // leaves Escape set for the next one.
  for (size_t at = 0; at < chunk.size(); ++at) {
    if (state == State::Ground) {
      at = chunk.find(kEsc, at);
      if (at == std::string_view::npos) return;
      state = State::Escape;
    } else {
      step(chunk[at]);
    }
  }
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 127 may have, hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One or more decimal digits after an optional "+", fitting in 32 bits.
std::optional<uint32_t> parse_u32(std::string_view s) {
  // "+9" gives 9; "+" alone, "9a" and 4294967296 give none.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Splits at semicolons. Parts without "=" form the message, a "level" part sets the level, and
// other key=value parts are dropped: "id=1;level=warning;build;done" becomes Waiting with
// "build;done". The last level wins, and an unknown one means Done.
ParsedNotification parse_osc99(std::string_view rest) {
  NotificationLevel level = NotificationLevel::Done;
  std::vector<std::string_view> message_parts;
  size_t start = 0;
  for (;;) {
    size_t semi = rest.find(';', start);
    std::string_view part = rest.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      message_parts.push_back(part);
    } else if (lower_ascii(utf8::trim(part.substr(0, eq))) == "level") {
      std::string value = lower_ascii(utf8::trim(part.substr(eq + 1)));
      level = value == "error" ? NotificationLevel::Error
              : value == "warning" ? NotificationLevel::Waiting
                                   : NotificationLevel::Done;
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  // Joined with the semicolons the split took out, so a message that contains them comes back
  // whole.
  std::string message;
  for (size_t i = 0; i < message_parts.size(); ++i) {
    if (i) message += ';';
    message += message_parts[i];
  }
  return {level, std::move(message), NotificationSource::Osc99};
}

// Cuts at the first two semicolons only, so the body may contain more: "notify;Build;a;b" has the
// title "Build" and the body "a;b", giving "Build: a;b". With one of the two empty, the other
// stands alone without the colon.
std::optional<ParsedNotification> parse_osc777(std::string_view rest) {
  std::string_view pieces[3];
  size_t n = 0;
  size_t start = 0;
  while (n < 2) {
    size_t semi = rest.find(';', start);
    if (semi == std::string_view::npos) break;
    pieces[n++] = rest.substr(start, semi - start);
    start = semi + 1;
  }
  pieces[n++] = rest.substr(start);
  if (lower_ascii(pieces[0]) != "notify") return std::nullopt;
  std::string_view title = n > 1 ? pieces[1] : std::string_view();
  std::string_view body = n > 2 ? pieces[2] : std::string_view();
  std::string message;
  if (!title.empty() && !body.empty()) {
    message = std::string(title) + ": " + std::string(body);
  } else if (!title.empty()) {
    message = title;
  } else {
    message = body;
  }
  return ParsedNotification{NotificationLevel::Done, std::move(message), NotificationSource::Osc777};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Takes the text between "ESC ]" and the terminator, such as "9;hello". Other sequence numbers,
// for example 0 for a window title, are ordinary terminal traffic and give none.
std::optional<ParsedNotification> parse_osc_notification(std::string_view body) {
  auto semi = body.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  auto number = parse_u32(body.substr(0, semi));
  if (!number) return std::nullopt;
  std::string_view rest = body.substr(semi + 1);
  if (!utf8::is_valid(rest)) return std::nullopt;
  switch (*number) {
    case 9: return ParsedNotification{NotificationLevel::Done, std::string(rest), NotificationSource::Osc9};
    case 99: return parse_osc99(rest);
    case 777: return parse_osc777(rest);
    default: return std::nullopt;
  }
}

std::optional<std::string> parse_osc7_payload(std::string_view payload, const std::optional<std::string>& home) {
  if (!utf8::is_valid(payload)) return std::nullopt;
  std::string_view text = utf8::trim(payload);
  if (text.empty()) return std::nullopt;
  constexpr std::string_view kScheme = "file://";
  if (text.starts_with(kScheme)) {
    std::string_view after = text.substr(kScheme.size());
    auto slash = after.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view path = after.substr(slash);
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] != '%') {
        decoded += path[i];
        continue;
      }
      // Both hex digits must be present: in "/a%2" the percent sign is at 2 and the size is 4, so
      // the whole payload is refused.
      if (i + 2 >= path.size()) return std::nullopt;
      int hi = hex_value(path[i + 1]);
      int lo = hex_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked again after decoding, because escapes such as %FF can produce invalid UTF-8 from
    // valid text.
    if (!utf8::is_valid(decoded) || !decoded.starts_with('/')) return std::nullopt;
    return decoded;
  }
  if (text == "~") {
    if (!home) return std::nullopt;
    return *home;
  }
  if (text.starts_with("~/")) {
    if (!home) return std::nullopt;
    std::string out = *home;
    // Avoids a double slash when home itself ends in one, as "/" does.
    if (!out.ends_with('/')) out += '/';
    out += text.substr(2);
    return out;
  }
  // Anything else is refused, including a bare "/tmp" and "~name".
  return std::nullopt;
}

// A body of exactly kMaxBody bytes is kept. One byte more discards it all, and the remainder
// passes as plain text until the next ESC.
void OscNotifyScanner::append(char c) {
  buffer_ += c;
  if (buffer_.size() > kMaxBody) {
    buffer_.clear();
    state_ = State::Ground;
  }
}

void OscNotifyScanner::finish(std::vector<ParsedNotification>& out) {
  if (auto n = parse_osc_notification(buffer_)) out.push_back(std::move(*n));
  buffer_.clear();
  state_ = State::Ground;
}

void OscNotifyScanner::feed(std::string_view chunk, std::vector<ParsedNotification>& out) {
  scan(chunk, state_, [&](char c) {
    switch (state_) {
      // Not reached: scan handles Ground itself and calls this only inside a sequence.
      case State::Ground:
        break;
      case State::Escape:
        if (c == ']') {
          buffer_.clear();
          state_ = State::Body;
        } else {
          // Another kind of sequence, such as the "ESC [" of a colour change; its remaining bytes
          // are skipped as plain text.
          state_ = State::Ground;
        }
        break;
      case State::Body:
        if (c == kBel) {
          finish(out);
        } else if (c == kEsc) {
          state_ = State::BodyEscape;
        } else {
          append(c);
        }
        break;
      case State::BodyEscape:
        if (c == '\\') {
          finish(out);
        } else {
          // The ESC was not a terminator, so it joins the body with the byte after it. The state
          // is set before append, because append may overflow and return to Ground, which a later
          // assignment would undo.
          state_ = State::Body;
          buffer_ += kEsc;
          append(c);
        }
        break;
    }
  });
}

void Osc7Scanner::append(char c) {
  buffer_ += c;
  if (buffer_.size() > kMaxBuffer) {
    buffer_.clear();
    state_ = State::Ground;
  }
}

// Answers the last valid directory completed in this chunk, or none; earlier ones are already out
// of date.
std::optional<std::string> Osc7Scanner::feed(std::string_view chunk) {
  std::optional<std::string> last;
  scan(chunk, state_, [&](char c) {
    switch (state_) {
      case State::Ground:
        break;
      case State::Escape:
        if (c == ']') {
          buffer_.clear();
          state_ = State::Number;
        } else {
          state_ = State::Ground;
        }
        break;
      case State::Number:
        if (c == kBel || c == kEsc) {
          buffer_.clear();
          state_ = State::Ground;
        } else if (c == ';' && buffer_ == "7") {
          buffer_.clear();
          state_ = State::Payload;
        } else {
          append(c);
        }
        break;
      case State::Payload:
        if (c == kBel) {
          // A payload that doesn't parse leaves an earlier directory from the same chunk in place.
          if (auto dir = parse_osc7_payload(buffer_, home_)) last = std::move(dir);
          buffer_.clear();
          state_ = State::Ground;
        } else if (c == kEsc) {
          state_ = State::PayloadEscape;
        } else {
          append(c);
        }
        break;
      case State::PayloadEscape:
        if (c == '\\') {
          if (auto dir = parse_osc7_payload(buffer_, home_)) last = std::move(dir);
          buffer_.clear();
          state_ = State::Ground;
        } else {
          // Same order as in the notification scanner: append has the final say on the state.
          state_ = State::Payload;
          buffer_ += kEsc;
          append(c);
        }
        break;
    }
  });
  return last;
}

}  // namespace vorn::session

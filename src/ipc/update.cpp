/*
 * Fetches a small JSON release feed over HTTP, compares its version with the built-in one and
 * turns success and failure alike into a record with the same six members. The asynchronous check
 * gathers the exchange in a FeedState shared by the client's handlers, and once the exchange is
 * done that state and its outcome become the record. The blocking check wraps the asynchronous one
 * in a promise. The update_check command instead passes a deferred reply as the callback, so its
 * own return value is not the answer.
 */
#include "ipc/update.hpp"

#include <charconv>
#include <future>
#include <string>

#include "core/utf8.hpp"
#include "ipc/commands.hpp"
#include "runtime/runtime.hpp"

#if !defined(VORN_UPDATE_FEED_HOST) || !defined(VORN_VERSION)
#error "the build passes VORN_UPDATE_FEED_HOST and VORN_VERSION"
#endif

namespace vorn::ipc::update {
namespace {

constexpr size_t kNotesLimit = 500;
// A release feed is a few hundred bytes; anything past this is not a feed and is not kept.
constexpr size_t kMaxFeedBytes = 1 << 20;
constexpr std::string_view kFeedPath = "/assets/vorn/latest.json";

// A number is an unsigned 32-bit decimal with an optional leading "+"; anything else reads as 0.
uint32_t parse_number(std::string_view text) {
  // std::from_chars accepts no leading plus, so one is taken off first; in "++1" the second stays
  // and the part reads as 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow and trailing characters both end here: "4294967296" sets ec, while "9x" stops before
  // the end of the text.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

struct LatestJson {
  std::string version;
  std::optional<std::string> download_url;
  std::optional<std::string> notes;
};

// Null means absent, but a value that is neither null nor a string is still an error. The array
// form needs this because its places cannot be left out.
Result<std::optional<std::string>> optional_text(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  VORN_TRY(text, json::read_string(v));
  return std::optional(std::move(text));
}

// The feed is either an object with named members or a positional array of two or three values,
// in the member order; both come from the same hand-written file format.
Result<LatestJson> read_latest(const json::Value& doc) {
  LatestJson out;
  if (doc.is_array()) {
    // Two values leave notes unset; one or four refuse the whole feed.
    if (doc.size() < 2 || doc.size() > 3)
      return fail(fmt("invalid length {}, expected struct LatestJson with 3 elements", std::to_string(doc.size())));
    VORN_TRY(version, json::read_string(doc[0]));
    VORN_TRY(url, optional_text(doc[1]));
    out.version = std::move(version);
    out.download_url = std::move(url);
    if (doc.size() == 3) {
      VORN_TRY(notes, optional_text(doc[2]));
      out.notes = std::move(notes);
    }
    return out;
  }
  VORN_TRY(reader, json::ObjectReader::open(doc, "struct LatestJson"));
  VORN_TRY(version, reader.required("version", json::read_string));
  VORN_TRY(url, reader.optional("download_url", json::read_string));
  VORN_TRY(notes, reader.optional("notes", json::read_string));
  out.version = std::move(version);
  out.download_url = std::move(url);
  out.notes = std::move(notes);
  return out;
}

// Sets the same members in the same order as the success record in answer_of, so a change to one
// has to be made in the other as well.
json::Record failure(std::string text) {
  json::Record r = json::Record::object();
  r["available"] = false;
  r["current_version"] = std::string(current_version());
  r["latest_version"] = nullptr;
  r["release_url"] = nullptr;
  r["release_notes"] = nullptr;
  r["error"] = std::move(text);
  return r;
}

json::Record optional_record(const std::optional<std::string>& v) {
  return v ? json::Record(*v) : json::Record(nullptr);
}

bool is_success(long status) { return status >= 200 && status < 300; }

json::Record status_failure(uint16_t status) {
  return failure(fmt("latest.json 返 {}", net::status_text(status)));
}

// What the feed's exchange has gathered by the time it ends.
struct FeedState {
  net::Head head;
  // Separates a request that got no reply from one whose body broke off, which are reported with
  // different texts.
  bool head_done = false;
  bool stopped_for_status = false;
  bool too_large = false;
  std::string body;
};

// The order of the checks decides the text. The stops recorded by on_data come before `outcome`,
// so the reason noted there wins over whatever the cut exchange reports. After them a missing
// head, a bad status and a broken body are told apart, in that order.
json::Record answer_of(const FeedState& t, const Result<void>& outcome) {
  if (t.stopped_for_status) return status_failure(t.head.status);
  if (t.too_large) return failure(fmt("解析 latest.json 失败: latest.json 超过 {} 字节", std::to_string(kMaxFeedBytes)));
  if (!outcome) {
    const std::string& cause = outcome.error().message();
    if (!t.head_done) return failure(fmt("请求 latest.json 失败: {}", cause));
    if (!is_success(t.head.status)) return status_failure(t.head.status);
    return failure(fmt("解析 latest.json 失败: {}", cause));
  }
  // A reply without a body, such as an empty 302, can finish without on_data having seen its
  // status, so the status is tested here too.
  if (!is_success(t.head.status)) return status_failure(t.head.status);

  auto doc = json::parse_strict(t.body);
  if (!doc) return failure(fmt("解析 latest.json 失败: {}", doc.error().message()));
  auto latest = read_latest(*doc);
  if (!latest) return failure(fmt("解析 latest.json 失败: {}", latest.error().message()));

  std::string version = latest->version;
  // Takes off a single "v": "v0.9.1" becomes "0.9.1", but "vv1.0" becomes "v1.0", whose major part
  // then reads as 0.
  if (!version.empty() && version.front() == 'v') version.erase(0, 1);
  json::Record r = json::Record::object();
  r["available"] = is_newer_version(version, current_version());
  r["current_version"] = std::string(current_version());
  r["latest_version"] = version;
  r["release_url"] = optional_record(latest->download_url);
  r["release_notes"] =
      latest->notes ? json::Record(truncate_release_notes(*latest->notes)) : json::Record(nullptr);
  r["error"] = nullptr;
  return r;
}

}  // namespace

std::string_view current_version() { return VORN_VERSION; }
std::string_view feed_url() {
  // The static string keeps the returned view valid for later callers.
  static const std::string url = "https://" + std::string(VORN_UPDATE_FEED_HOST) + std::string(kFeedPath);
  return url;
}

// Splits at dots first and looks for a dash inside each part, so "1-a.2-b.3" gives 1, 2, 3 with
// tag "a". In "1.0.0-beta.2" the tag is just "beta", because the fourth part is not read.
Version parse_version(std::string_view text) {
  Version v;
  uint32_t* fields[] = {&v.major, &v.minor, &v.patch};
  size_t start = 0;
  // `start` may equal the size after a trailing dot; the part is then empty and reads as 0.
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    size_t dash = part.find('-');
    if (dash != std::string_view::npos) {
      if (!v.tag) v.tag = std::string(part.substr(dash + 1));
      part = part.substr(0, dash);
    }
    *fields[i] = parse_number(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return v;
}

bool is_newer_version(std::string_view latest_text, std::string_view current_text) {
  Version latest = parse_version(latest_text);
  Version current = parse_version(current_text);
  if (latest.major != current.major) return latest.major > current.major;
  if (latest.minor != current.minor) return latest.minor > current.minor;
  if (latest.patch != current.patch) return latest.patch > current.patch;
  // The numbers are equal from here on. A running release is not replaced by its own pre-release,
  // so "0.9.0-rc" is not newer than "0.9.0".
  if (!current.tag) return false;
  if (!latest.tag) return true;  // the release follows its own pre-releases
  return *latest.tag > *current.tag;  // byte order; a longer tag beats its own prefix
}

std::string truncate_release_notes(std::string_view notes) {
  std::string_view trimmed = utf8::trim(notes);
  size_t chars = 0;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // Skips UTF-8 continuation bytes, so the limit counts code points and a cut falls only where a
    // character begins.
    if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
    // Reached at the start of character 501, so a text of exactly 500 is returned whole.
    if (chars == kNotesLimit) return std::string(trimmed.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(trimmed);
}

void check_for_update_async(std::string_view url, std::chrono::milliseconds timeout,
                            std::function<void(json::Record)> done, net::Client& client) {
  net::Request request;
  request.url = std::string(url);
  request.user_agent = "vorn/" + std::string(current_version());
  request.timeout = timeout;

  // The three handlers share ownership, which keeps the state alive after this function returns.
  // It has no lock, so the handlers of one request must not run at the same time.
  auto state = std::make_shared<FeedState>();
  net::Handlers handlers;
  handlers.on_head = [state](const net::Head& head) {
    state->head = head;
    state->head_done = true;
  };
  handlers.on_data = [state](std::string_view piece) {
    // Relies on on_head having stored the status before the first piece arrives.
    if (!is_success(state->head.status)) {
      // The status alone decides the answer; there is no reason to wait for an error page.
      state->stopped_for_status = true;
      return net::Take::Stop;
    }
    // Tested before appending, so the kept body never exceeds the cap; exactly 1048576 bytes still
    // pass.
    if (state->body.size() + piece.size() > kMaxFeedBytes) {
      state->too_large = true;
      return net::Take::Stop;
    }
    state->body.append(piece);
    return net::Take::Data;
  };
  handlers.on_done = [state, done = std::move(done)](Result<void> outcome) { done(answer_of(*state, outcome)); };
  client.start(std::move(request), std::move(handlers));
}

// Blocks until the callback has run, so it must not be called on the HTTP client's thread, which
// would be waiting for itself.
json::Record check_for_update(std::string_view url, std::chrono::milliseconds timeout) {
  std::promise<json::Record> answer;
  auto result = answer.get_future();
  check_for_update_async(url, timeout, [&answer](json::Record r) { answer.set_value(std::move(r)); });
  return result.get();
}

}  // namespace vorn::ipc::update

namespace vorn::ipc {
namespace {

// Up to five seconds of network, waited for by the HTTP client's own thread: the answer is
// deferred and no thread of either pool is held meanwhile.
Result<json::Record> update_check(Call& call) {
  auto reply = call.defer();
  update::check_for_update_async(update::feed_url(), std::chrono::seconds(5),
                                 [reply](json::Record r) { reply.answer(std::move(r)); });
  // Only a placeholder, since the page's answer goes through `reply`.
  return json::Record(nullptr);
}

const Command kCommands[] = {
    {"update_check", RunMode::Task, &update_check},
};

}  // namespace

std::span<const Command> update_commands() { return kCommands; }

}  // namespace vorn::ipc

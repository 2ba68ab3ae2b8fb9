#include "ipc/update.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>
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
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

struct LatestJson {
  std::string version;
  std::optional<std::string> download_url;
  std::optional<std::string> notes;
};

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

struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  bool head_done = false;
  bool has_location = false;
  long status = 0;
  bool stopped_for_status = false;
  bool too_large = false;
};

bool is_success(long status) { return status >= 200 && status < 300; }

// Notes when the head of the feed's own response is complete, so a failure afterwards is told
// apart as a failure to read the body rather than a failure to reach the server.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (utf8::starts_with_ascii_nocase(line, "http/")) {
    t->has_location = false;
  } else if (utf8::starts_with_ascii_nocase(line, "location:")) {
    t->has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // Interim answers, and redirects that the client goes on to follow, are not that head.
    bool followed = code >= 300 && code < 400 && t->has_location;
    if (code >= 200 && !followed) {
      t->head_done = true;
      t->status = code;
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->head_done && !is_success(t->status)) {
    // The status alone decides the answer; there is no reason to wait for an error page.
    t->stopped_for_status = true;
    return 0;
  }
  if (t->body.size() + size * count > kMaxFeedBytes) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, size * count);
  return size * count;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string_view current_version() { return VORN_VERSION; }
std::string_view feed_url() {
  static const std::string url = "https://" + std::string(VORN_UPDATE_FEED_HOST) + std::string(kFeedPath);
  return url;
}

Version parse_version(std::string_view text) {
  Version v;
  uint32_t* fields[] = {&v.major, &v.minor, &v.patch};
  size_t start = 0;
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
  if (!current.tag) return false;
  if (!latest.tag) return true;  // the release follows its own pre-releases
  return *latest.tag > *current.tag;  // byte order; a longer tag beats its own prefix
}

std::string truncate_release_notes(std::string_view notes) {
  std::string_view trimmed = utf8::trim(notes);
  size_t chars = 0;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
    if (chars == kNotesLimit) return std::string(trimmed.substr(0, i)) + "…";
    ++chars;
  }
  return std::string(trimmed);
}

json::Record check_for_update(std::string_view url, std::chrono::milliseconds timeout) {
  init_curl_once();
  Transfer t;
  t.curl = curl_easy_init();
  if (!t.curl) return failure("HTTP client 构建失败: curl_easy_init failed");
  struct Cleanup {
    CURL* c;
    ~Cleanup() { curl_easy_cleanup(c); }
  } cleanup{t.curl};

  char error_text[CURL_ERROR_SIZE] = {};
  std::string address(url);
  std::string agent = "vorn/" + std::string(current_version());
  curl_easy_setopt(t.curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  // A redirect is answered by its status: the feed lives at one fixed address.
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(t.curl);
  auto status_failure = [&](long status) {
    return failure(fmt("latest.json 返 {} {}", std::to_string(status), reason_phrase(status)));
  };
  if (t.stopped_for_status) return status_failure(t.status);
  if (t.too_large) return failure(fmt("解析 latest.json 失败: latest.json 超过 {} 字节", std::to_string(kMaxFeedBytes)));
  if (rc != CURLE_OK) {
    std::string cause = error_text[0] ? error_text : curl_easy_strerror(rc);
    if (!t.head_done) return failure(fmt("请求 latest.json 失败: {}", cause));
    if (!is_success(t.status)) return status_failure(t.status);
    return failure(fmt("解析 latest.json 失败: {}", cause));
  }
  long status = t.status;
  if (!t.head_done) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (!is_success(status)) return status_failure(status);

  auto doc = json::parse_strict(t.body);
  if (!doc) return failure(fmt("解析 latest.json 失败: {}", doc.error().message()));
  auto latest = read_latest(*doc);
  if (!latest) return failure(fmt("解析 latest.json 失败: {}", latest.error().message()));

  std::string version = latest->version;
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

}  // namespace vorn::ipc::update

namespace vorn::ipc {
namespace {

// Up to five seconds of network: the answer is deferred and the request waits on the blocking
// pool, never on a worker.
Result<json::Record> update_check(Call& call) {
  auto reply = call.defer();
  call.app().runtime().spawn_blocking([reply] { reply.answer(update::check_for_update(update::feed_url())); });
  return json::Record(nullptr);
}

const Command kCommands[] = {
    {"update_check", RunMode::Task, &update_check},
};

}  // namespace

std::span<const Command> update_commands() { return kCommands; }

}  // namespace vorn::ipc

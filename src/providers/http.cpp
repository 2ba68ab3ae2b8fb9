#include "providers/http.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/utf8.hpp"

namespace vorn::providers {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("vorn: libcurl could not be initialised\n", stderr);
      std::abort();
    }
  });
}

// Control characters in a header would let a crafted key or address add headers or split the
// request, so such a request is refused before anything is sent.
bool has_control(std::string_view text, bool allow_tab) {
  return std::any_of(text.begin(), text.end(), [allow_tab](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7f;
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// One exchange on its own multi handle, so the body can be pulled piece by piece from the
// reader's thread instead of being pushed through callbacks.
class Transfer {
 public:
  Transfer(CancelHandle cancel) : cancel_(std::move(cancel)) {}
  ~Transfer() {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<void> start(const HttpRequest& request, std::chrono::milliseconds timeout) {
    if (has_control(request.url, false)) return fail("the URL holds a control character");
    for (const auto& [name, value] : request.headers) {
      if (name.empty() || has_control(name, false) || name.find(':') != std::string::npos ||
          name.find(' ') != std::string::npos)
        return fail("invalid header name `" + name + "`");
      // The value may be a key: it is never put into the message.
      if (has_control(value, true)) return fail("the value of header `" + name + "` holds a control character");
    }
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      std::fputs("vorn: libcurl could not create a transfer\n", stderr);
      std::abort();
    }
    body_ = request.body;
    for (const auto& [name, value] : request.headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    // curl would otherwise wait for a 100-continue answer on larger bodies.
    headers_ = curl_slist_append(headers_, "Expect:");
    errbuf_[0] = 0;
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_multi_add_handle(multi_, easy_);

    while (!head_done_ && !finished_) {
      if (auto stopped = pump(Want::Head); !stopped) return stopped;
    }
    if (!head_done_) return std::unexpected(failure());
    return {};
  }

  uint16_t status() const { return static_cast<uint16_t>(status_); }
  const std::string& content_type() const { return content_type_; }

  Result<std::optional<std::string>> next_chunk() {
    while (incoming_.empty() && !finished_) {
      if (auto stopped = pump(Want::Data); !stopped) {
        finished_ = true;
        error_reported_ = true;
        return std::unexpected(std::move(stopped).error());
      }
    }
    if (!incoming_.empty()) return std::optional(std::exchange(incoming_, {}));
    if (result_ != CURLE_OK && !error_reported_) {
      error_reported_ = true;
      return std::unexpected(failure());
    }
    return std::optional<std::string>();
  }

 private:
  enum class Want { Head, Data };

  // Runs the transfer for at most a few tens of milliseconds, returning early once what the
  // caller waits for is there; fails when the exchange was cancelled.
  Result<void> pump(Want want) {
    if (cancel_ && cancel_->stopped()) {
      return fail(cancel_->cancel_requested() ? "the request was cancelled" : "the request ran past its deadline");
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    if (finished_ || (want == Want::Head ? head_done_ : !incoming_.empty())) return {};
    int wait_ms = 50;
    if (cancel_ && cancel_->deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*cancel_->deadline() -
                                                                        Cancellation::Clock::now());
      wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 50));
    }
    curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    return {};
  }

  Error failure() const {
    std::string text = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(result_));
    return Error(text);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      self->content_type_.clear();
    } else if (trim_ascii(line).empty()) {
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      // An interim 1xx head is followed by the real one.
      if (code >= 200) {
        self->status_ = code;
        self->head_done_ = true;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      if (lower(trim_ascii(line.substr(0, colon))) == "content-type")
        self->content_type_ = std::string(trim_ascii(line.substr(colon + 1)));
    }
    return size * count;
  }

  static size_t on_data(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    self->incoming_.append(data, size * count);
    return size * count;
  }

  CancelHandle cancel_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string body_;
  char errbuf_[CURL_ERROR_SIZE];
  long status_ = 0;
  std::string content_type_;
  std::string incoming_;
  bool head_done_ = false;
  bool finished_ = false;
  bool error_reported_ = false;
  CURLcode result_ = CURLE_OK;
};

class CurlBody final : public ResponseBody {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  Result<std::optional<std::string>> next_chunk() override { return transfer_->next_chunk(); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

std::string charset_of(std::string_view content_type) {
  std::string lowered = lower(content_type);
  auto at = lowered.find("charset=");
  if (at == std::string::npos) return "";
  std::string_view rest = std::string_view(lowered).substr(at + 8);
  if (auto end = rest.find(';'); end != std::string_view::npos) rest = rest.substr(0, end);
  rest = trim_ascii(rest);
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
  return std::string(rest);
}

// Converts from a declared charset; an unknown one, or a failed conversion, falls back to UTF-8.
std::string decode_charset(const std::string& bytes, const std::string& charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return utf8::decode_lossy(bytes);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8::decode_lossy(bytes);
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* outp = out.data();
  size_t out_left = out.size();
  size_t r = iconv(cd, &in, &in_left, &outp, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return utf8::decode_lossy(bytes);
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) { init_curl_once(); }

Result<HttpResponse> CurlHttpClient::post(const HttpRequest& request, CancelHandle cancel) const {
  auto transfer = std::make_unique<Transfer>(std::move(cancel));
  VORN_TRY_VOID(transfer->start(request, timeout_));
  HttpResponse response;
  response.status = transfer->status();
  response.content_type = transfer->content_type();
  response.body = std::make_unique<CurlBody>(std::move(transfer));
  return response;
}

std::string status_text(uint16_t status) {
  static constexpr std::pair<uint16_t, std::string_view> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
      {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases)
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  return std::to_string(status) + " <unknown status code>";
}

std::string read_body_text(ResponseBody& body, std::string_view content_type) {
  std::string bytes;
  while (true) {
    auto chunk = body.next_chunk();
    if (!chunk) return "";
    if (!*chunk) break;
    bytes += **chunk;
  }
  return decode_charset(bytes, charset_of(content_type));
}

}  // namespace vorn::providers

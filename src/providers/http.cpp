/*
 * Bridges the callback-driven net client to response bodies that a reader pulls from.
 * start_exchange sends the POST and installs handlers that fill a Channel; ChannelBody empties it,
 * and one mutex guards what they share. The blocking post waits on the channel for the head, while
 * post_async leaves its continuation there for the handlers to run. Callbacks, cancel() and
 * resume() are called with the mutex released, because the code they reach may lock it again. The
 * remaining helpers turn a finished body into UTF-8 text.
 */
#include "providers/http.hpp"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include "core/utf8.hpp"

namespace vorn::providers {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 can be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// How much of a streamed body may wait for its reader before the transfer is paused.
constexpr size_t kBufferedLimit = 256 * 1024;

// What the client's thread hands to the reader of one exchange: the head, then the body in
// pieces. The buffer is bounded: past its limit the transfer pauses until the reader catches up.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  CancelHandle cancel;
  // Set once start() has returned and cleared when the exchange ends, so it can be null at either
  // side; users copy it under the lock and test it.
  std::shared_ptr<net::Exchange> exchange;
  bool head_done = false;
  net::Head head;
  std::string buffered;
  bool paused = false;
  bool done = false;
  std::optional<std::string> failure;
  // Makes a failure come out of next_chunk() once; it is not repeated by later calls.
  bool failure_reported = false;
  // One-shot: whoever takes it empties it under the lock, then calls it after unlocking.
  std::function<void()> waiter;
  HttpClient::PostDone on_head;  // the asynchronous post's continuation, until it has run

  static bool success(uint16_t status) { return status >= 200 && status <= 299; }

  // An explicit cancellation takes precedence over the deadline in the text. Without a cancel
  // handle there is never a reason to stop.
  std::optional<std::string> stopped_text() const {
    if (!cancel || !cancel->stopped()) return std::nullopt;
    return std::string(cancel->cancel_requested() ? "the request was cancelled" : "the request ran past its deadline");
  }
};

class ChannelBody final : public ResponseBody {
 public:
  explicit ChannelBody(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  // Dropping the body ends a transfer still in progress. After on_done the pointer is already
  // cleared, so a finished exchange is not cancelled.
  ~ChannelBody() override {
    std::shared_ptr<net::Exchange> exchange;
    {
      std::lock_guard lock(channel_->mutex);
      exchange = channel_->exchange;
    }
    if (exchange) exchange->cancel("the response was dropped");
  }

  Result<std::optional<std::string>> next_chunk() override {
    Channel& c = *channel_;
    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&] { return !c.buffered.empty() || c.done || c.stopped_text(); });
    // A stop is looked at before the buffer, so a cancelled reader gets the failure even while
    // bytes are waiting.
    if (auto stopped = c.stopped_text(); stopped && !c.failure_reported) {
      c.failure_reported = true;
      c.done = true;
      auto exchange = c.exchange;
      lock.unlock();
      if (exchange) exchange->cancel(*stopped);
      return fail(*stopped);
    }
    if (!c.buffered.empty()) {
      // Takes everything buffered at once, so a chunk may join several network pieces. Clearing
      // the pause flag in the same locked step means one pause leads to one resume().
      std::string piece = std::exchange(c.buffered, {});
      bool resume = std::exchange(c.paused, false);
      auto exchange = c.exchange;
      lock.unlock();
      if (resume && exchange) exchange->resume();
      return std::optional(std::move(piece));
    }
    // Reached only with an empty buffer: if "abc" arrives and the connection then breaks, the
    // reader gets "abc", then the failure, then the end of the body.
    if (c.failure && !c.failure_reported) {
      c.failure_reported = true;
      return fail(*c.failure);
    }
    return std::optional<std::string>();
  }

  bool ready() const override {
    std::lock_guard lock(channel_->mutex);
    return !channel_->buffered.empty() || channel_->done || channel_->stopped_text();
  }

  void when_ready(std::function<void()> wake) override {
    {
      std::lock_guard lock(channel_->mutex);
      // Testing and storing the waiter under one lock closes the gap in which on_data could add
      // bytes between the two and leave the reader asleep.
      if (channel_->buffered.empty() && !channel_->done && !channel_->stopped_text()) {
        channel_->waiter = std::move(wake);
        return;
      }
    }
    wake();
  }

 private:
  std::shared_ptr<Channel> channel_;
};

// Starts the exchange; the channel's on_head (when set) runs once the head of a success has
// arrived, or once the whole answer is in for any other status, or when the exchange fails first.
std::shared_ptr<Channel> start_exchange(net::Client& client, const HttpRequest& request,
                                        std::chrono::milliseconds timeout, CancelHandle cancel,
                                        HttpClient::PostDone on_head) {
  auto channel = std::make_shared<Channel>();
  channel->cancel = cancel;
  // Must be in place before start(), since handlers may run on the client's thread before that
  // call returns.
  channel->on_head = std::move(on_head);

  net::Request r;
  r.method = net::Method::Post;
  r.url = request.url;
  r.headers = request.headers;
  r.body = request.body;
  r.timeout = timeout;
  if (cancel) {
    r.stop_check = [cancel]() -> std::optional<std::string> {
      if (!cancel->stopped()) return std::nullopt;
      return std::string(cancel->cancel_requested() ? "the request was cancelled" : "the request ran past its deadline");
    };
  }

  // Hands the response (a body over the channel, or `failure`) to an asynchronous caller, once;
  // called without the channel's lock. A body is made only for that caller: dropping one ends
  // the exchange.
  auto deliver = [](const std::shared_ptr<Channel>& c, std::optional<Error> failure) {
    HttpClient::PostDone done;
    HttpResponse response;
    {
      std::lock_guard lock(c->mutex);
      // Both on_head and on_done may call this; emptying the slot under the lock makes the second
      // call find nothing and return.
      done = std::exchange(c->on_head, {});
      response.status = c->head.status;
      response.content_type = c->head.content_type;
    }
    if (!done) return;
    if (failure) return done(std::unexpected(std::move(*failure)));
    response.body = std::make_unique<ChannelBody>(c);
    done(std::move(response));
  };

  net::Handlers handlers;
  handlers.on_head = [channel, deliver](const net::Head& head) {
    {
      std::lock_guard lock(channel->mutex);
      channel->head_done = true;
      channel->head = head;
    }
    channel->changed.notify_all();
    // A 200 is delivered now and its body streamed, while a 404 waits for on_done so that its body
    // is complete.
    if (Channel::success(head.status)) deliver(channel, std::nullopt);
  };
  handlers.on_data = [channel](std::string_view piece) {
    std::function<void()> waiter;
    {
      std::lock_guard lock(channel->mutex);
      // Only a success is streamed to a reader that may fall behind; an error page is read whole
      // before anyone looks at it.
      if (Channel::success(channel->head.status) && channel->buffered.size() >= kBufferedLimit) {
        channel->paused = true;
        return net::Take::Pause;
      }
      channel->buffered.append(piece);
      waiter = std::exchange(channel->waiter, {});
    }
    channel->changed.notify_all();
    if (waiter) waiter();
    return net::Take::Data;
  };
  handlers.on_done = [channel, deliver](Result<void> outcome) {
    std::function<void()> waiter;
    bool head_done;
    {
      std::lock_guard lock(channel->mutex);
      channel->done = true;
      if (!outcome) channel->failure = outcome.error().message();
      head_done = channel->head_done;
      waiter = std::exchange(channel->waiter, {});
      channel->exchange.reset();
    }
    channel->changed.notify_all();
    if (waiter) waiter();
    // Without a head there is no response to give, so even a clean end becomes an error. With one,
    // this delivers non-success answers; a success was handed over earlier, and its late failure
    // reaches the reader through next_chunk().
    if (!head_done) deliver(channel, outcome ? Error("the answer ended before its head") : outcome.error());
    else deliver(channel, std::nullopt);
  };
  auto exchange = client.start(std::move(r), std::move(handlers));
  std::lock_guard lock(channel->mutex);
  // The exchange may already have ended, and on_done has then done its clearing; storing the
  // pointer now would keep a finished exchange in the channel.
  if (!channel->done) channel->exchange = std::move(exchange);
  return channel;
}

// For 'text/html; Charset="GBK"; x=1' the lowered text after "charset=" is cut at the semicolon,
// trimmed and unquoted, giving "gbk". Returns "" when nothing is declared.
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
  // Reserves four output bytes per input byte plus 16, so 100 bytes get 416. Should the result
  // still not fit, iconv reports failure and the lossy path is taken.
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

CurlHttpClient::CurlHttpClient(std::chrono::milliseconds timeout, net::Client& client)
    : timeout_(timeout), client_(client) {}

Result<HttpResponse> CurlHttpClient::post(const HttpRequest& request, CancelHandle cancel) const {
  auto channel = start_exchange(client_, request, timeout_, cancel, nullptr);
  std::unique_lock lock(channel->mutex);
  channel->changed.wait(lock, [&] { return channel->head_done || channel->done || channel->stopped_text(); });
  // Once the head is in, the response is returned even if a stop or failure has followed; the body
  // then reports it.
  if (!channel->head_done) {
    if (auto stopped = channel->stopped_text(); stopped && !channel->done) {
      auto exchange = channel->exchange;
      lock.unlock();
      if (exchange) exchange->cancel(*stopped);
      return fail(*stopped);
    }
    return fail(channel->failure.value_or("the answer ended before its head"));
  }
  HttpResponse response;
  response.status = channel->head.status;
  response.content_type = channel->head.content_type;
  lock.unlock();
  response.body = std::make_unique<ChannelBody>(channel);
  return response;
}

void CurlHttpClient::post_async(const HttpRequest& request, CancelHandle cancel, PostDone done) const {
  // The returned channel can be dropped because the handlers hold their own references to it.
  start_exchange(client_, request, timeout_, std::move(cancel), std::move(done));
}

std::string read_body_text(ResponseBody& body, std::string_view content_type) {
  std::string bytes;
  while (true) {
    auto chunk = body.next_chunk();
    if (!chunk) return "";
    if (!*chunk) break;
    bytes += **chunk;
  }
  // Decoding waits for the whole body, since a multi-byte character may be split between chunks.
  return decode_charset(bytes, charset_of(content_type));
}

}  // namespace vorn::providers

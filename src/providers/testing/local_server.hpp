#pragma once
// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port for tests of the real client. It
// records every request (method, path, headers in order, body bytes) and answers each with the
// next scripted reply: raw bytes written in steps, optionally with pauses, optionally holding the
// connection open afterwards without a word.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::providers::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    }
    return "";
  }
};

struct Reply {
  struct Step {
    std::string bytes;
    std::chrono::milliseconds pause_before{0};
  };
  std::vector<Step> steps;
  bool hold_open = false;  // after the steps, stay silent until the client leaves

  // A streamed answer: head without a length (the body ends when the connection closes), then
  // each piece as its own write, `gap` apart.
  static Reply stream(std::vector<std::string> pieces, std::chrono::milliseconds gap = {}, int status = 200) {
    Reply r;
    r.steps.push_back({"HTTP/1.1 " + std::to_string(status) +
                       " OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"});
    for (auto& p : pieces) r.steps.push_back({std::move(p), gap});
    return r;
  }
  // A complete answer with a length.
  static Reply status(int code, std::string reason, std::string body,
                      std::string content_type = "application/json") {
    Reply r;
    r.steps.push_back({"HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + content_type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                       body});
    return r;
  }
  // A body announced longer than what is sent before the connection closes.
  static Reply cut_short(std::string sent, size_t announced) {
    Reply r;
    r.steps.push_back({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                       std::to_string(announced) + "\r\n\r\n" + sent});
    return r;
  }
  static Reply silence() {
    Reply r;
    r.hold_open = true;
    return r;
  }
};

class LocalServer {
 public:
  LocalServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    if (::listen(listen_fd_, 16) != 0) throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LocalServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : handlers_) t.join();
    ::close(listen_fd_);
  }

  std::string base_url(std::string_view path = "/v1") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Replies are used in order; when none is left, the last one is repeated.
  void push(Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }

  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads until `pred` holds on the buffer, the peer closes or the server stops.
  template <class Pred>
  bool read_until(int fd, std::string& buf, Pred pred) {
    char tmp[8192];
    while (!pred(buf)) {
      if (stop_) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string buf;
    if (!read_until(fd, buf, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; })) {
      ::close(fd);
      return;
    }
    size_t head_end = buf.find("\r\n\r\n");
    RecordedRequest req;
    std::string head = buf.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t content_length = 0;
    for (size_t pos = line_end + 2; line_end != std::string::npos && pos < head.size();) {
      size_t next = head.find("\r\n", pos);
      std::string line = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      std::string lowered = name;
      for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lowered == "content-length") content_length = std::stoul(value);
      req.headers.emplace_back(std::move(name), std::move(value));
      if (next == std::string::npos) break;
      pos = next + 2;
    }
    size_t body_start = head_end + 4;
    read_until(fd, buf, [&](const std::string& b) { return b.size() >= body_start + content_length; });
    req.body = buf.substr(body_start, content_length);

    Reply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(req));
      if (!replies_.empty()) {
        last_reply_ = std::move(replies_.front());
        replies_.pop_front();
      }
      reply = last_reply_;
      changed_.notify_all();
    }
    for (const auto& step : reply.steps) {
      if (step.pause_before.count() > 0 && !pause(fd, step.pause_before)) break;
      if (::send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (reply.hold_open) {
      std::string ignored;
      read_until(fd, ignored, [](const std::string&) { return false; });
    }
    ::close(fd);
  }

  // Waits, but gives up early when the server stops.
  bool pause(int, std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> handlers_;  // touched only by the acceptor until it is joined
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Reply> replies_;
  Reply last_reply_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace vorn::providers::testing

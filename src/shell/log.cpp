#include "shell/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/paths.hpp"

namespace vorn::shell {

namespace {
constexpr size_t kLargestLogFile = 40000;

// A log file that keeps one earlier file when it reaches its limit. The library's own file sinks
// open with fopen and so leak the descriptor into every program we start (the system opener, the
// WebKit processes, the shells); this one opens close-on-exec, every time it reopens too.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogFileSink(std::filesystem::path path, size_t limit) : path_(std::move(path)), limit_(limit) {
    if (!reopen()) throw spdlog::spdlog_ex("cannot open " + path_.string(), errno);
  }
  ~LogFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (size_ > 0 && size_ + line.size() > limit_) rotate();
    if (fd_ < 0) return;
    write_all(line.data(), line.size());
  }
  void flush_() override {}  // every line goes straight to the file

 private:
  bool reopen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    size_ = end > 0 ? static_cast<size_t>(end) : 0;
    return true;
  }

  void rotate() {
    auto earlier = path_;
    earlier.replace_extension(".1" + path_.extension().string());
    std::error_code ec;
    std::filesystem::rename(path_, earlier, ec);
    // Should the rename fail, start the file over rather than grow past the limit.
    if (ec) std::filesystem::resize_file(path_, 0, ec);
    reopen();
  }

  void write_all(const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a full disk loses log lines, never the program
      data += n;
      size -= static_cast<size_t>(n);
      size_ += static_cast<size_t>(n);
    }
  }

  std::filesystem::path path_;
  size_t limit_;
  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace

Result<std::filesystem::path> log_dir() {
  auto base = paths::app_support_dir();
  if (!base) return fail("找不到 HOME 目录");
  return *base / "com.vorn.app" / "logs";
}

Result<void> init_logging() {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  Result<void> outcome;
  auto dir = log_dir();
  if (!dir) {
    outcome = std::unexpected(dir.error());
  } else {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    try {
      sinks.push_back(std::make_shared<LogFileSink>(*dir / "vorn.log", kLargestLogFile));
    } catch (const spdlog::spdlog_ex& e) {
      outcome = fail(std::string("打开日志文件失败: ") + e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("vorn", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  return outcome;
}

}  // namespace vorn::shell

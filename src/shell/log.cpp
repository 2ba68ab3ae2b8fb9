#include "shell/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/paths.hpp"

namespace vorn::shell {

namespace {
constexpr size_t kLargestLogFile = 40000;
}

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
      // One earlier file is kept when the current one reaches the limit.
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>((*dir / "vorn.log").string(),
                                                                             kLargestLogFile, 1));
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

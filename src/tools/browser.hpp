#pragma once
// The five browser tools: their names, descriptions, schemas and risks. Their work goes through
// the embedded browser's state in ToolContext::browser; without it they answer with the
// "no browser tab" error.
#include <memory>
#include <vector>

#include "tools/tool.hpp"

namespace vorn::tools {

// browser_snapshot, browser_navigate, browser_click, browser_fill, browser_eval. `browser`, when
// given, lets browser_navigate ask only for origins that no tab has open; without it every
// navigation asks.
std::vector<std::shared_ptr<const Tool>> make_browser_tools(std::shared_ptr<browser::BrowserState> browser = nullptr);

inline constexpr std::string_view kNoBrowserTab = "浏览器面板未打开或无 active tab；用户需先打开浏览器";

}  // namespace vorn::tools

#pragma once
// The one seam through which the browser's commands and tools reach the native webviews of its
// tabs, by tab id. The window implementation hands each operation to the main thread; the fake
// shell stands behind the same implementation in tests.
//
// Thread rules: every function may be called from any thread except the window's main thread.
// Operations whose answer the caller needs (create, navigate, evaluate) wait for the main thread
// a bounded time; the others are handed over and not awaited. None waits for a page to react.
#include <functional>
#include <string>

#include "core/error.hpp"

namespace vorn::browser {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The isolated script world of this program's page scripts, and the name of the message handler
// that exists only in it. A page's own scripts (and its frames) cannot see either.
inline constexpr const char* kScriptWorld = "vorn";
inline constexpr const char* kTabHandler = "vornTab";

// The script world a script runs in: the page's own, or the isolated world where this program's
// scripts and the tab's message handler live, out of the page's reach.
enum class World { Page, Isolated };

class WebviewHost {
 public:
  virtual ~WebviewHost() = default;

  // Whether any window exists that a tab can be placed in.
  virtual bool has_window() = 0;

  // Adds a child webview of the main window (or of the first window when there is no "main").
  // `init_script` runs in the isolated world at the start of every top-level document.
  virtual Result<void> create(const std::string& label, const std::string& url, Rect bounds,
                              const std::string& init_script) = 0;
  virtual Result<void> close(const std::string& label) = 0;
  virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
  virtual Result<void> set_bounds(const std::string& label, Rect bounds) = 0;
  virtual Result<void> set_visible(const std::string& label, bool visible) = 0;
  // Hands `script` to the page. The result is the hand-over; `done`, if given, later gets the
  // script's value as JSON text, or the exception's message, on some other thread.
  virtual Result<void> eval(const std::string& label, const std::string& script, World world,
                            std::function<void(Result<std::string>)> done) = 0;
};

}  // namespace vorn::browser

#pragma once
// Failures are values. An Error carries a chain of messages, outermost first; an IPC answer
// shows only the outermost one, logs may show the whole chain.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // The system's text for an errno value, in the form the Parts quote for I/O causes:
  // "No such file or directory (os error 2)".
  static Error from_errno(int err);

  // Adds an outer message; the current outermost becomes its cause.
  Error wrap(std::string outer) const& {
    Error e = *this;
    e.chain_.insert(e.chain_.begin(), std::move(outer));
    return e;
  }
  Error wrap(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }

  const std::string& message() const { return chain_.front(); }
  const std::vector<std::string>& chain() const { return chain_; }
  // "outer: cause: root cause", for logs and for texts that embed a cause.
  std::string chain_text() const;

 private:
  std::vector<std::string> chain_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail_errno(int err) { return std::unexpected<Error>(Error::from_errno(err)); }

// "<strerror> (os error N)".
std::string os_error_text(int err);

// Fills the "{}" placeholders of a fixed message text from left to right; text put in is never
// scanned again, so a value holding "{}" stays as it is.
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values);
template <class... Values>
std::string fmt(std::string_view pattern, const Values&... values) {
  return format_text(pattern, {std::string_view(values)...});
}

}  // namespace vorn

// Propagates a failure out of the enclosing function returning a Result.
#define VORN_TRY(var, expr)                                   \
  auto var##_result_ = (expr);                                \
  if (!var##_result_) return std::unexpected(std::move(var##_result_).error()); \
  auto var = std::move(*var##_result_)

#define VORN_TRY_VOID(expr)                                   \
  do {                                                        \
    auto vorn_try_result_ = (expr);                           \
    if (!vorn_try_result_) return std::unexpected(std::move(vorn_try_result_).error()); \
  } while (0)

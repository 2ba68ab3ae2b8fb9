#include "shell/shell.hpp"

namespace vorn::shell {

namespace {
constexpr std::string_view kScriptHead = "window.__vorn_event&&window.__vorn_event(";
constexpr std::string_view kScriptTail = ");";
}  // namespace

std::string event_script(std::string_view event, const json::Record& payload) {
  std::string script(kScriptHead);
  script += json::dump(json::Record(std::string(event)));
  script += ',';
  script += json::dump(payload);
  script += kScriptTail;
  return script;
}

std::string events_as_json(std::string_view scripts, const std::vector<size_t>& ends) {
  std::string list = "[";
  list.reserve(scripts.size() + 2);
  size_t begin = 0;
  for (size_t end : ends) {
    // Between the head and the tail of its script an event is already `"name",payload`.
    const size_t from = begin + kScriptHead.size();
    const size_t to = end - kScriptTail.size();
    if (list.size() > 1) list += ',';
    list += '[';
    list.append(scripts.substr(from, to - from));
    list += ']';
    begin = end;
  }
  list += ']';
  return list;
}

}  // namespace vorn::shell

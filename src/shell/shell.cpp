#include "shell/shell.hpp"

namespace vorn::shell {

std::string event_script(std::string_view event, const json::Record& payload) {
  std::string script = "window.__vorn_event&&window.__vorn_event(";
  script += json::dump(json::Record(std::string(event)));
  script += ',';
  script += json::dump(payload);
  script += ");";
  return script;
}

}  // namespace vorn::shell

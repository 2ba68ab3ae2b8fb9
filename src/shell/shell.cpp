#include "shell/shell.hpp"

namespace vorn::shell {

std::string event_entry(std::string_view event, const json::Record& payload) {
  std::string entry = "[";
  entry += json::dump(json::Record(std::string(event)));
  entry += ',';
  entry += json::dump(payload);
  entry += ']';
  return entry;
}

}  // namespace vorn::shell

#include <cstdio>

#include "app/cli.hpp"

namespace vorn::app {

// Project initialisation arrives with the project store; until then say so plainly.
int cli_init(const std::vector<std::string>&) {
  std::fputs("vorn init: 尚未实现\n", stderr);
  return 1;
}

}  // namespace vorn::app

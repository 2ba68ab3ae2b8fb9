// Process entry. The command line is answered before anything of the application exists: the
// window (GTK, WebKit and every area behind the router) lives in a module loaded only when the
// window opens, so `vorn --version` and `vorn init` cost a plain process start.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return vorn::app::dispatch(args);
}

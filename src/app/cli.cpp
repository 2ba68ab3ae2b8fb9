/*
 * Chooses what the process does from its first argument alone; apart from `init`, which receives
 * the arguments after it, the command-line answers ignore the rest.
 */
#include "app/cli.hpp"

#include <cstdio>
#include <string_view>

namespace vorn::app {
namespace {

void write_line(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int dispatch(const std::vector<std::string>& args) {
  // run_app does not return, so args[1] exists below.
  if (args.size() < 2) run_app(args);
  const std::string& first = args[1];
  if (first == "--version" || first == "-V") {
    write_line(stdout, "vorn 0.9.0");
    return 0;
  }
  if (first == "init") return cli_init(std::vector<std::string>(args.begin() + 2, args.end()));
  if (first == "doctor") {
    write_line(stderr, "vorn doctor: 尚未实现");
    return 2;
  }
  // "--" and "--help" pass on to the window, while "", "-" and "-v" are refused.
  if (first.size() < 2 || first.compare(0, 2, "--") != 0) {
    write_line(stderr, "未知子命令：" + first);
    return 2;
  }
  run_app(args);
}

}  // namespace vorn::app
